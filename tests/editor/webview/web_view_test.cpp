/*
 * Checks the parts of the web view interface that do not need a Windows browser control. A minimal
 * subclass shows the defaults of the base class, a recording fake shows what the transport turns a
 * JSON message or a frame into, and outside Windows the view from createWebView is shown to be
 * inert.
 */
#include "editor/webview/fake_web_view.h"
#include "editor/webview/web_view.h"
#include "editor/webview/web_view_transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using testing::FakeWebView;

// A web view that implements only what every web view must.
class PlainWebView final : public WebView
{
public:
    void resize(int, int) override {}
    void setScale(double) override {}
    void postMessage(std::string_view) override {}
    void sendFrame(std::span<const std::uint8_t>) override {}
    WindowHandle parentWindow() const override { return nullptr; }
    void evaluate(std::string_view, std::function<void(std::string)>) override {}
};

TEST(WebViewTest, ABaseWebViewHostsNoNativeTraces)
{
    PlainWebView view;
    // The calls go through the base class, whose own versions have to refuse a setup without
    // running its callbacks.
    WebView& base = view;
    int calls = 0;
    NativeTraceSetup setup;
    setup.callbacks.graphicsLost = [&] { ++calls; };
    setup.callbacks.requestFrame = [&](std::uint64_t) { ++calls; };
    EXPECT_FALSE(base.startNativeTraces(setup));
    base.setTraceView(TraceView{});
    base.stopNativeTraces();
    EXPECT_EQ(calls, 0);
}

TEST(WebViewTransportTest, SendsCompactUtf8TextAndFramesUnchanged)
{
    FakeWebView view;
    WebViewTransport transport(view);
    struct Case
    {
        nlohmann::json message;
        std::string text;
    };
    // Keys come out in alphabetical order, whatever order they are written in, because
    // nlohmann::json keeps its objects sorted; list therefore precedes type.
    const Case cases[] = {
        {{{"type", "about"}, {"list", {1, 2.5, nullptr}}, {"nested", {{"b", true}}}},
         R"({"list":[1,2.5,null],"nested":{"b":true},"type":"about"})"},
        // Non-ASCII as itself, not as a \u escape.
        {{{"name", "Caf\xC3\xA9"}}, "{\"name\":\"Caf\xC3\xA9\"}"},
        // A byte that is not UTF-8 becomes U+FFFD; the rest of the string stays.
        {{{"name", "a\xFF"
                   "b"}},
         "{\"name\":\"a\xEF\xBF\xBD"
         "b\"}"},
        {{{"text", "line\n\"quoted\"\t\x01"}}, R"({"text":"line\n\"quoted\"\t\u0001"})"},
    };
    for (const Case& c : cases)
    {
        transport.send(c.message);
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back(), c.text);
    }
    EXPECT_EQ(view.messages.size(), std::size(cases));

    // The zero bytes show that the frame travels by its length and does not stop at a zero. An
    // empty frame is passed on as well and not dropped.
    const std::vector<std::uint8_t> frame{0, 1, 0xFF, 0};
    transport.sendFrame(frame);
    transport.sendFrame({});
    ASSERT_EQ(view.frames.size(), 2u);
    EXPECT_EQ(view.frames[0], frame);
    EXPECT_TRUE(view.frames[1].empty());
}

#if !defined(_WIN32)
TEST(WebViewTest, TheLinuxWebViewShowsNothingAndNeverCallsBack)
{
    // The address of marker serves as the parent handle and has to come back unchanged. One
    // counter covers the message, frame and evaluate callbacks, so even evaluate must leave its
    // callback uncalled.
    int marker = 0;
    int callbacks = 0;
    const std::unique_ptr<WebView> view = createWebView(
        &marker, 1040, 580, [&](WebView&, std::string_view) { ++callbacks; },
        [&](WebView&) { ++callbacks; });
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWindow(), &marker);
    view->resize(10, 10);
    view->setScale(2.0);
    view->postMessage("{\"type\":\"about\"}");
    view->sendFrame({});
    view->evaluate("1", [&](std::string) { ++callbacks; });
    EXPECT_FALSE(view->startNativeTraces({}));
    EXPECT_EQ(callbacks, 0);
}
#endif

} // namespace
} // namespace kelmar::editor
