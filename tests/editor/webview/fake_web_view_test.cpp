#include "editor/webview/fake_web_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kelmar::editor
{
namespace
{

using testing::FakeWebView;
using Bytes = FakeWebView::Bytes;

// The fake keeps the frame endpoint's rules, which the editor's frame flow relies on.
TEST(FakeWebViewTest, HoldsOneFrameRequestAndOnePendingFrame)
{
    int heard = 0;
    FakeWebView view({},
                     [&](WebView& from)
                     {
                         EXPECT_EQ(&from, &view);
                         ++heard;
                     });

    // Two requests without a frame: the first ends empty, the second is held.
    view.pageRequestsFrame();
    view.pageRequestsFrame();
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(view.responses, std::vector<Bytes>{Bytes{}});
    EXPECT_TRUE(view.requestHeld());
    const std::vector<std::uint8_t> first{1};
    view.sendFrame(first);
    EXPECT_EQ(view.responses.back(), first);
    EXPECT_FALSE(view.requestHeld());

    // Two frames without a request: the second replaces the first and answers the next request
    // at once, which the editor still hears of.
    const std::vector<std::uint8_t> second{2};
    const std::vector<std::uint8_t> third{3, 3};
    view.sendFrame(second);
    view.sendFrame(third);
    EXPECT_EQ(view.pendingFrame(), third);
    view.pageRequestsFrame();
    EXPECT_EQ(view.responses.back(), third);
    EXPECT_EQ(view.responses.size(), 3u);
    EXPECT_FALSE(view.pendingFrame());
    EXPECT_FALSE(view.requestHeld());
    EXPECT_EQ(heard, 3);
    EXPECT_EQ(view.frames.size(), 3u);
}

TEST(FakeWebViewTest, DeliversPageMessagesAndKeepsTheNativeSetup)
{
    std::vector<std::string> received;
    FakeWebView view([&](WebView&, std::string_view text) { received.emplace_back(text); });
    view.pageMessage("{\"type\":\"hello\"}");
    EXPECT_EQ(received, std::vector<std::string>{"{\"type\":\"hello\"}"});

    NativeTraceSetup setup;
    setup.callbacks.frameBarcode = true;
    EXPECT_FALSE(view.startNativeTraces(setup));
    EXPECT_FALSE(view.setup);
    view.acceptNativeTraces = true;
    EXPECT_TRUE(view.startNativeTraces(setup));
    ASSERT_TRUE(view.setup);
    EXPECT_TRUE(view.setup->callbacks.frameBarcode);
    view.stopNativeTraces();
    EXPECT_FALSE(view.setup);
    EXPECT_EQ(view.nativeStarts, 2);
    EXPECT_EQ(view.nativeStops, 1);
}

} // namespace
} // namespace kelmar::editor
