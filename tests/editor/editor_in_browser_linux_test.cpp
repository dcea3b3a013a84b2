// The whole editor in a real browser: the editor core on its platform parts, with the web view
// host over headless Chromium, and the built page from the module's asset table.
#include "editor/editor_core.h"
#include "editor/event_loop.h"
#include "editor/webview/devtools/devtools_runtime.h"
#include "editor/webview/devtools/headless_host_platform.h"
#include "editor/webview/host/utf16.h"
#include "editor/webview/host/web_view_host.h"
#include "editor_core_world.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

namespace kelmar::editor
{
namespace
{

using engine::SettingId;
using nlohmann::json;
using namespace std::chrono_literals;

class LoopTimers final : public devtools::UiTimers
{
public:
    explicit LoopTimers(EventLoop& loop) : loop_(loop) {}
    unsigned start(unsigned milliseconds, std::function<void()> onTimer) override
    {
        return loop_.startTimer(std::chrono::milliseconds(milliseconds), std::move(onTimer));
    }
    void stop(unsigned id) noexcept override { loop_.stopTimer(id); }

private:
    EventLoop& loop_;
};

class EditorInBrowserTest : public ::testing::Test, protected testing::EditorWorld
{
protected:
    EditorInBrowserTest()
    {
        EditorPlatform p = platform();
        p.createWebView = [this](WindowHandle parent, int width, int height,
                                 PageMessageHandler onMessage, FrameRequestHandler onFrameRequested)
        {
            auto made =
                std::make_unique<WebViewWin>(host, runtime, parent, width, height,
                                             std::move(onMessage), std::move(onFrameRequested));
            browserView = made.get();
            return made;
        };
        core = std::make_unique<EditorCore>(engine, std::move(p));
    }

    // A browser on a loaded machine may take its time: a generous deadline, never a sleep.
    bool waitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            loop.runOnce(std::chrono::steady_clock::now() + 5ms);
        }
        return true;
    }

    // The page's answer to a script whose value is a string; nullopt when none came.
    std::optional<std::string> page(std::string_view script)
    {
        std::optional<std::string> answer;
        browserView->evaluate(script, [&](std::string value) { answer = std::move(value); });
        if (!waitFor([&] { return answer.has_value(); }))
            return std::nullopt;
        return answer;
    }
    json pageJson(std::string_view expression)
    {
        const std::optional<std::string> text =
            page("JSON.stringify(" + std::string(expression) + ")");
        return text ? json::parse(*text, nullptr, false) : json();
    }

    LoopTimers timers{loop};
    devtools::HeadlessHostPlatform host{timers};
    devtools::DevToolsRuntime runtime{[this](std::function<void()> f) { loop.post(std::move(f)); }};
    WebViewWin* browserView = nullptr; // destroyed with the core's web view
    std::unique_ptr<EditorCore> core;
};

TEST_F(EditorInBrowserTest, ThePageTalksToTheEngineAndDrawsItsFrames)
{
    engine->setSetting(SettingId::timeBase, 2);    // free: frames move without a playing host
    engine->setSetting(SettingId::displayMode, 1); // multi: the page gets lanes
    testing::AudioThread audio(*engine);
    ASSERT_TRUE(core->attach(testing::fakeParent()));
    ASSERT_NE(browserView, nullptr);

    // The page's own hello was answered with a snapshot, and its long-poll brings frames that it
    // decodes.
    ASSERT_TRUE(waitFor([&] { return browserView->pageReady() || browserView->failed(); }));
    ASSERT_FALSE(browserView->failed()) << wideToUtf8(host.windowText(browserView->hostWindow()));
    ASSERT_TRUE(waitFor([&] { return pageJson("kelmarDebug.frameCount").is_number(); }));
    ASSERT_TRUE(waitFor([&] { return pageJson("kelmarDebug.frameCount").get<int>() >= 2; }));
    EXPECT_EQ(pageJson("kelmarDebug.snapshot.type"), "snapshot");
    EXPECT_GT(pageJson("kelmarDebug.lastFrame.pointCount").get<int>(), 0);
    const int counted = pageJson("kelmarDebug.frameCount").get<int>();
    ASSERT_TRUE(
        waitFor([&] { return pageJson("kelmarDebug.frameCount").get<int>() >= counted + 3; }));
    EXPECT_EQ(pageJson("kelmarDebug.error ?? null"), json());
    EXPECT_EQ(browserView->hostWindow() ? host.window(browserView->hostWindow())->width : 0, 1040);

    // Saying hello again, the page hears about, snapshot and lanes through its message events.
    ASSERT_EQ(page("window.heard = []; chrome.webview.addEventListener('message', (e) => "
                   "heard.push(JSON.parse(e.data).type)); chrome.webview.postMessage(JSON."
                   "stringify(" +
                   std::string(testing::kHello) + ")); 'said'"),
              "said");
    const auto heard = [&](const char* type)
    {
        const json types = pageJson("heard");
        return types.is_array() && std::find(types.begin(), types.end(), type) != types.end();
    };
    EXPECT_TRUE(waitFor([&] { return heard("about") && heard("snapshot") && heard("lanes"); }))
        << pageJson("heard").dump();
    EXPECT_EQ(pageJson("heard")[0], "about");

    // Detached, the editor leaves no browser behind.
    const int browser = runtime.lastBrowserProcess();
    ASSERT_GT(browser, 0);
    core->detach();
    EXPECT_TRUE(::kill(browser, 0) != 0 && errno == ESRCH);
    EXPECT_EQ(host.liveWindows(), 0);
}

} // namespace
} // namespace kelmar::editor
