// No build here has a web view to host the page (a Linux host offers no window the editor takes,
// and the WebView2 host needs an SDK these builds lack): createWebView makes one that shows nothing
// and never calls back, so that the editor and the module link and run without a page.
#include "editor/webview/web_view.h"

namespace kelmar::editor
{
namespace
{

class BlankWebView final : public WebView
{
public:
    explicit BlankWebView(WindowHandle parent) noexcept : parent_(parent) {}

    void resize(int, int) override {}
    void setScale(double) override {}
    void postMessage(std::string_view) override {}
    void sendFrame(std::span<const std::uint8_t>) override {}
    WindowHandle parentWindow() const override { return parent_; }
    void evaluate(std::string_view, std::function<void(std::string)>) override {}

private:
    WindowHandle parent_;
};

} // namespace

std::unique_ptr<WebView> createWebView(WindowHandle parent, int, int, PageMessageHandler,
                                       FrameRequestHandler)
{
    return std::make_unique<BlankWebView>(parent);
}

} // namespace kelmar::editor
