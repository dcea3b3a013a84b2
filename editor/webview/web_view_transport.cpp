/*
 * Turns each JSON message into one compact text, replacing invalid UTF-8 instead of throwing on
 * it, and passes frame bytes on.
 */
#include "editor/webview/web_view_transport.h"

#include <string>

namespace kelmar::editor
{

void WebViewTransport::send(const nlohmann::json& message)
{
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    view_->postMessage(text);
}

void WebViewTransport::sendFrame(std::span<const std::uint8_t> bytes)
{
    view_->sendFrame(bytes);
}

} // namespace kelmar::editor
