// WebViewTransport: the Transport of any WebView. Messages go as compact UTF-8 text (non-ASCII
// characters kept as they are, invalid UTF-8 replaced by U+FFFD) through WebView::postMessage,
// frames through WebView::sendFrame. UI thread; the web view must outlive the transport.
#pragma once

#include "editor/webview/transport.h"
#include "editor/webview/web_view.h"

namespace kelmar::editor
{

class WebViewTransport final : public Transport
{
public:
    explicit WebViewTransport(WebView& view) noexcept : view_(&view) {}

    // Throws only std::bad_alloc, and what the web view throws.
    void send(const nlohmann::json& message) override;
    void sendFrame(std::span<const std::uint8_t> bytes) override;

private:
    WebView* view_; // not owned
};

} // namespace kelmar::editor
