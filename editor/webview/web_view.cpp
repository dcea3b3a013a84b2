/*
 * Default native-trace calls that refuse or do nothing, for web views without a layer.
 */
#include "editor/webview/web_view.h"

namespace kelmar::editor
{

bool WebView::startNativeTraces(const NativeTraceSetup&)
{
    return false;
}

void WebView::stopNativeTraces() {}

void WebView::setTraceView(const TraceView&) {}

} // namespace kelmar::editor
