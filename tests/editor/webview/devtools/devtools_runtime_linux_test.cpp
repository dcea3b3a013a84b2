/*
 * Exercises the DevTools web view runtime, from pure address mapping up to real browser processes
 * that the tests kill. Browser results come back as closures posted to a test loop, and nothing is
 * delivered unless a test pumps that loop, so each step starts an operation and then runs the loop
 * until a flag or list shows the outcome. The port tests share a fixture that builds environment,
 * controller and view in that order, installs its handlers and only then navigates; the handlers
 * append to lists which the tests compare. The remaining tests put the whole host view on a
 * headless platform and watch its state and window text.
 */
#include "editor/webview/devtools/devtools_runtime.h"
#include "editor/webview/devtools/headless_host_platform.h"
#include "editor/webview/host/host_messages.h"
#include "editor/webview/host/utf16.h"
#include "editor/webview/host/web_view_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::editor::devtools
{
namespace
{

using namespace std::chrono_literals;
using webview2::HResult;

// The UI thread's loop as these tests run it: posted closures, and timers that never fire (the
// host's visibility poll has nothing to find here).
class TestLoop final : public UiTimers
{
public:
    // The returned closure keeps a pointer to this loop, so the loop must outlive whatever holds
    // the poster. Posting takes the mutex and wakes the waiter, which lets another thread post
    // while the test thread sleeps in runUntil.
    PostToUi poster()
    {
        return [this](std::function<void()> closure)
        {
            const std::lock_guard lock(mutex_);
            queued_.push_back(std::move(closure));
            wake_.notify_one();
        };
    }
    // Ids start at 1 and are never reused, so zero is never handed out. The callback is dropped.
    unsigned start(unsigned, std::function<void()>) override { return ++timers_; }
    void stop(unsigned) noexcept override {}

    // Runs closures until done answers true; false when the deadline passed first.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s)
    {
        // The deadline is fixed once for the whole call, so closures that arrive without
        // satisfying done do not extend it. It limits the waiting only: a closure already queued
        // still runs after the deadline.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done())
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_until(lock, deadline, [&] { return !queued_.empty(); }))
                return false;
            std::function<void()> next = std::move(queued_.front());
            queued_.pop_front();
            // The closure runs without the lock because it may post again, and the poster takes
            // the same non-recursive mutex. Holding it here would deadlock.
            lock.unlock();
            next();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queued_;
    unsigned timers_ = 0;
};

// Signal 0 delivers nothing and only checks that the process exists. A killed child that has not
// been waited for still exists as a zombie, so true also means that the process was reaped.
bool processGone(int pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The renderer processes in the browser's process group.
std::vector<int> renderers(int browser)
{
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        // Only directories named entirely in digits are processes; the check also keeps stoi from
        // throwing on names such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int pid = std::stoi(name);
        // The arguments in cmdline are separated by NUL bytes, so the whole file is read into a
        // string and searched by length. A process that ended since the listing gives an empty
        // line and drops out at the test below.
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)), {});
        if (::getpgid(pid) == browser && line.find("--type=renderer") != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// Each pair is checked in both directions, so the mapping must be reversible, with path, query and
// fragment carried over. Addresses outside the page scheme must map to themselves.
TEST(DevToolsUrls, OnlyThePageSchemeHasAStandIn)
{
    const struct
    {
        std::string page;
        std::string browser;
    } cases[] = {
        {"kelmar://ui/index.html", "http://kelmar.ui/index.html"},
        {"kelmar://ui/frame", "http://kelmar.ui/frame"},
        {"kelmar://ui/assets/index.js?x#y", "http://kelmar.ui/assets/index.js?x#y"},
        {"kelmar://ui/", "http://kelmar.ui/"},
        {"https://kelmar.audio/hi/", "https://kelmar.audio/hi/"},
        {"about:blank", "about:blank"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(toBrowserUrl(c.page), c.browser);
        EXPECT_EQ(fromBrowserUrl(c.browser), c.page);
    }
    // Near misses stay as they are.
    EXPECT_EQ(toBrowserUrl("kelmar://uix/a"), "kelmar://uix/a");
    EXPECT_EQ(fromBrowserUrl("http://kelmar.uix/a"), "http://kelmar.uix/a");
    EXPECT_EQ(fromBrowserUrl("https://kelmar.ui/a"), "https://kelmar.ui/a");
}

// The code 0x80070002 is the Windows result for a file that was not found. It must come back from
// createEnvironment itself, not through the completion.
TEST(DevToolsRuntime, AMissingBrowserFailsAtOnceAsAMissingRuntime)
{
    TestLoop loop;
    DevToolsRuntime runtime(loop.poster(), {"/nonexistent/vantorel-no-browser"});
    bool called = false;
    EXPECT_EQ(runtime.createEnvironment(u"", std::nullopt,
                                        [&](HResult, std::shared_ptr<webview2::Environment>)
                                        { called = true; }),
              static_cast<HResult>(0x80070002u));
    // Here false is the expected answer: the loop is pumped for a full second to show that the
    // completion is not also called after the synchronous failure.
    EXPECT_FALSE(loop.runUntil([&] { return called; }, 1s));

    // The view is checked straight after construction without running the loop, so the failure and
    // its text must already be in place when the constructor returns.
    HeadlessHostPlatform platform(loop);
    WebViewWin view(platform, runtime, nullptr, 400, 300, {}, {});
    EXPECT_TRUE(view.failed());
    EXPECT_EQ(platform.windowText(view.hostWindow()),
              startFailureText(static_cast<HResult>(0x80070002u)));
}

// The port over one page target, with a tiny site under the page's scheme whose "slow" address
// the test answers when it likes.
class DevToolsPortTest : public ::testing::Test
{
protected:
    // A fatal assertion in here makes the test framework skip the test body, so the tests can rely
    // on a loaded page and a non-null view.
    void SetUp() override
    {
        std::shared_ptr<webview2::Environment> environment;
        HResult hr = webview2::kFail;
        ASSERT_EQ(runtime.createEnvironment(u"", std::nullopt,
                                            [&](HResult r, std::shared_ptr<webview2::Environment> e)
                                            {
                                                hr = r;
                                                environment = std::move(e);
                                                done = true;
                                            }),
                  webview2::kOk);
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
        ASSERT_EQ(hr, webview2::kOk);
        // The flag is reused for the controller. Left true, the next runUntil would return before
        // the controller had arrived.
        done = false;
        ASSERT_TRUE(environment->createControllerWithOptions(
            nullptr, {255, 0x1C, 0x1C, 0x20},
            [&](HResult r, std::shared_ptr<webview2::Controller> c)
            {
                hr = r;
                controller = std::move(c);
                done = true;
            }));
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
        ASSERT_EQ(hr, webview2::kOk);
        controller->putBounds({0, 0, 800, 600});
        view = controller->coreWebView();
        // The filter and all handlers go in before navigate, since the index page itself is served
        // by the resource handler and its start and completion are counted by the tests.
        view->addWebResourceRequestedFilter(u"kelmar://*");
        view->addWebResourceRequested(
            [this](const std::shared_ptr<webview2::ResourceRequest>& request)
            {
                requested.push_back(wideToUtf8(request->uri()));
                const std::string body = request->uri() == u"kelmar://ui/index.html"
                                             ? "<!doctype html><title>t</title>"
                                             : "slow body";
                // The slow request is kept with its deferral and left unanswered. Both are stored
                // in one closure, so a test that sees held set can also use heldDeferral.
                if (request->uri() == u"kelmar://ui/slow")
                {
                    held = request;
                    heldDeferral = request->deferral();
                    return;
                }
                // The span points into the local body string, which is gone once the handler
                // returns.
                request->respond({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()},
                                 200, u"OK", u"Content-Type: text/html");
            });
        view->addNavigationStarting(
            [this](std::u16string_view uri)
            {
                // The address is recorded before the decision, so cancelled navigations are listed
                // too. Returning true cancels, which here means every address that isUiUri
                // rejects.
                starting.emplace_back(wideToUtf8(uri));
                return !isUiUri(uri);
            });
        view->addNavigationCompleted([this](bool ok) { completed.push_back(ok); });
        view->addWebMessageReceived(
            [this](webview2::WebMessage& message)
            {
                // Both lists grow together, so the same index in sources and texts belongs to one
                // message.
                sources.push_back(message.source());
                texts.push_back(message.text());
            });
        view->navigate(u"kelmar://ui/index.html");
        ASSERT_TRUE(loop.runUntil([&] { return !completed.empty(); }));
        ASSERT_EQ(completed, std::vector<bool>{true});
    }

    // The script's JSON result; nullopt when it did not answer.
    std::optional<std::string> run(std::u16string_view script)
    {
        // Waiting for the answer pumps the shared loop, so messages and requests may be handled
        // during this call as well. The result stays empty if the script could not start, timed
        // out or completed with a failure code.
        bool answered = false;
        std::optional<std::string> result;
        if (!webview2::succeeded(
                view->executeScript(script,
                                    [&](HResult hr, std::optional<std::u16string> text)
                                    {
                                        answered = true;
                                        if (webview2::succeeded(hr) && text)
                                            result = wideToUtf8(*text);
                                    })))
            return std::nullopt;
        if (!loop.runUntil([&] { return answered; }))
            return std::nullopt;
        return result;
    }

    // Members are destroyed in reverse order: the held request, view and controller go before the
    // runtime, and the loop goes last because the runtime's poster points into it.
    TestLoop loop;
    DevToolsRuntime runtime{loop.poster()};
    bool done = false;
    std::shared_ptr<webview2::Controller> controller;
    std::shared_ptr<webview2::CoreWebView> view;
    std::vector<std::string> requested;
    std::vector<std::string> starting;
    std::vector<bool> completed;
    std::vector<std::optional<std::u16string>> sources;
    std::vector<std::optional<std::u16string>> texts;
    std::shared_ptr<webview2::ResourceRequest> held;
    std::shared_ptr<webview2::Deferral> heldDeferral;
};

// A result that is undefined and a script that throws must both complete successfully with the
// text null; an empty optional would not equal it. The two lists checked first show that loading
// made exactly one request and one navigation.
TEST_F(DevToolsPortTest, ScriptsAnswerInJson)
{
    EXPECT_EQ(requested, std::vector<std::string>{"kelmar://ui/index.html"});
    EXPECT_EQ(starting, std::vector<std::string>{"kelmar://ui/index.html"});
    const struct
    {
        std::u16string script;
        std::string json;
    } cases[] = {
        {u"1 + 1", "2"},
        {u"'a\"b'", R"("a\"b")"},
        {u"({x: [1, null]})", R"({"x":[1,null]})"},
        {u"undefined", "null"},
        {u"throw new Error('no')", "null"},
        {u"document.title", R"("t")"},
        {u"typeof window.chrome.webview.postMessage", R"("function")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.script), c.json) << wideToUtf8(c.script);
}

TEST_F(DevToolsPortTest, MessagesGoBothWaysInOrder)
{
    // The assertion asks only whether the script answered, not whether its value was true; the
    // last postMessage yields undefined, which arrives as null.
    ASSERT_TRUE(run(u"window.got = []; chrome.webview.addEventListener('message', "
                    u"(e) => got.push(e.data)); chrome.webview.postMessage('one'); "
                    u"chrome.webview.postMessage({two: 2}); chrome.webview.postMessage('\u00e9')"));
    // Page messages are delivered separately from the script's answer, so they may still be on
    // their way when run returns.
    ASSERT_TRUE(loop.runUntil([&] { return texts.size() == 3; }));
    EXPECT_EQ(texts[0], u"one");
    EXPECT_EQ(texts[1], std::nullopt); // not a string
    EXPECT_EQ(texts[2], u"\u00e9");
    for (const auto& source : sources)
        EXPECT_EQ(source, u"kelmar://ui/index.html");

    view->postWebMessageAsString(u"first");
    view->postWebMessageAsString(u"second \"quoted\" \u2028");
    const std::optional<std::string> got = run(u"got");
    ASSERT_TRUE(got);
    // Parsing first makes the comparison independent of how the page escaped the quotes and the
    // line separator.
    EXPECT_EQ(nlohmann::json::parse(*got),
              nlohmann::json::array({"first", "second \"quoted\" \u2028"}));
}

TEST_F(DevToolsPortTest, ADeferredRequestWaitsForItsAnswerAndOthersAreCancelled)
{
    // The page reports each fetch's end as a message.
    const std::u16string fetchSlow =
        u"fetch('kelmar://ui/slow').then((r) => r.text()).then((t) => "
        u"chrome.webview.postMessage('got ' + t), () => chrome.webview.postMessage('failed'))";
    // The script must answer without waiting for the fetch promise, because the slow request is
    // answered only further down.
    ASSERT_TRUE(run(fetchSlow));
    ASSERT_TRUE(loop.runUntil([&] { return held != nullptr; }));
    EXPECT_EQ(run(u"1"), "1"); // a round trip to the page while the request waits
    EXPECT_TRUE(texts.empty());
    const std::string body = "late frame";
    // The answer has to be set before the deferral completes. Completing without one ends the
    // fetch in failure, as the second half of this test shows.
    held->respond({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, 200, u"OK",
                  u"Content-Type: application/octet-stream\r\nCache-Control: no-store");
    heldDeferral->complete();
    ASSERT_TRUE(loop.runUntil([&] { return texts.size() == 1; }));
    EXPECT_EQ(texts[0], u"got late frame");

    // A request that nobody answers fails rather than reaching a network.
    held.reset();
    // With held cleared beforehand, the wait below can only be met by the second request and its
    // new deferral.
    ASSERT_TRUE(run(fetchSlow));
    ASSERT_TRUE(loop.runUntil([&] { return held != nullptr; }));
    heldDeferral->complete();
    ASSERT_TRUE(loop.runUntil([&] { return texts.size() == 2; }));
    EXPECT_EQ(texts[1], u"failed");

    // Another site's document is cancelled where it starts; the page stays.
    view->navigate(u"https://kelmar.audio/hi/");
    // The first completion came from the fixture's own page load, so the cancelled navigation is
    // the second and reports false.
    ASSERT_TRUE(loop.runUntil([&] { return completed.size() == 2; }));
    EXPECT_EQ(completed[1], false);
    EXPECT_EQ(starting.back(), "https://kelmar.audio/hi/");
    EXPECT_EQ(run(u"document.title"), R"("t")");
}

TEST_F(DevToolsPortTest, AWindowThePageOpensGoesToItsHandler)
{
    int asked = 0;
    view->addNewWindowRequested(
        [&]
        {
            ++asked;
            return true;
        });
    // The trailing 1 gives the script a plain number as its result instead of the window object.
    // The handler may run after that answer, hence the separate wait.
    EXPECT_EQ(run(u"window.open('kelmar://ui/index.html'); 1"), "1");
    ASSERT_TRUE(loop.runUntil([&] { return asked == 1; }));
    // The page is still the one that asked.
    EXPECT_EQ(run(u"document.title"), R"("t")");
}

TEST(DevToolsRuntime, ABrowserThatExitsShowsItsFailureAndClosesCleanly)
{
    TestLoop loop;
    DevToolsRuntime runtime(loop.poster());
    HeadlessHostPlatform platform(loop);
    // The view is held by pointer so that it can be destroyed in mid-test, while the platform and
    // runtime are still there to be checked.
    auto view = std::make_unique<WebViewWin>(platform, runtime, nullptr, 400, 300,
                                             PageMessageHandler{}, FrameRequestHandler{});
    ASSERT_TRUE(loop.runUntil([&] { return view->pageLoaded(); }));
    const int pid = runtime.lastBrowserProcess();
    // This must hold before the kill: a pid of zero or below would make kill signal a whole group
    // of processes, possibly the test's own.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(loop.runUntil([&] { return view->failed(); }));
    EXPECT_EQ(platform.windowText(view->hostWindow()), kBrowserExitedText);
    view.reset();
    // Checked right after the view is gone, with no further pumping, so its destruction must leave
    // the browser reaped and not a zombie.
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(platform.liveWindows(), 0);
}

TEST(DevToolsRuntime, ARendererThatExitsIsReportedAndThePageComesBack)
{
    TestLoop loop;
    DevToolsRuntime runtime(loop.poster());
    HeadlessHostPlatform platform(loop);
    WebViewWin view(platform, runtime, nullptr, 400, 300, {}, {});
    ASSERT_TRUE(loop.runUntil([&] { return view.pageLoaded(); }));
    const std::vector<int> pages = renderers(runtime.lastBrowserProcess());
    ASSERT_FALSE(pages.empty());
    for (const int pid : pages)
        ::kill(pid, SIGKILL);
    // The loss has to be seen first. The page was already loaded, so waiting only for pageLoaded
    // would succeed at once and prove nothing about the reload.
    ASSERT_TRUE(loop.runUntil([&] { return !view.pageLoaded(); }));
    ASSERT_TRUE(loop.runUntil([&] { return view.pageLoaded(); }));
    EXPECT_FALSE(view.failed());
    EXPECT_EQ(platform.windowText(view.hostWindow()), u"");
}

} // namespace
} // namespace kelmar::editor::devtools
