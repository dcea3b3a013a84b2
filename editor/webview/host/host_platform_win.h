// The window-system port on Win32: the host child window of class "KelmarVantorelWebViewHost"
// with its dark brush, timers and centred failure text, DPI contexts, environment variables, the
// local application-data folder and key messages. UI thread only.
#pragma once

#include "editor/webview/host/host_platform.h"

#include <memory>

namespace kelmar::editor
{

std::unique_ptr<HostPlatform> createWin32HostPlatform();

} // namespace kelmar::editor
