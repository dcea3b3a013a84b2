// windowScale: the DPI scale of a window (1.0 = 96 DPI), or of the system for no window; openUrl:
// opens an address in the user's default browser. The UI thread; Windows answers from the
// system, other platforms 1.0 and nothing.
#pragma once

#include "editor/webview/web_view.h"

#include <string_view>

namespace kelmar::editor
{

double windowScale(WindowHandle window) noexcept;

// The address as UTF-8 text; the result is not reported.
void openUrl(std::string_view address) noexcept;

} // namespace kelmar::editor
