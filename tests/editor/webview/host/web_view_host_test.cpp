/*
 * Drives the Windows web view without a browser: fakes stand for the window system and the
 * WebView2 runtime, and the tests play the browser's part. Constructing a view requests an
 * environment; the tests then deliver that environment, deliver the controller, and fire the
 * events the view subscribed to. What the view did is read from records in the fakes, which
 * outlive it and so also show what its destruction undid. The last tests call the restart budget
 * and the text, key and script helpers directly.
 */
#include "editor/webview/host/host_messages.h"
#include "editor/webview/host/restart_budget.h"
#include "editor/webview/host/utf16.h"
#include "editor/webview/host/web_view_host.h"
#include "host_fakes.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using namespace testing;

// The view is built on first use, so a test can set up the fakes beforehand. It is declared after
// platform and runtime and is therefore destroyed before them, while its teardown still calls
// them.
class WebViewWinTest : public ::testing::Test
{
protected:
    WebViewWin& view()
    {
        if (!view_)
            view_ = std::make_unique<WebViewWin>(
                platform, runtime, parent(), 800, 400,
                [this](WebView&, std::string_view text) { messages.emplace_back(text); },
                [this](WebView&) { ++frameRequests; });
        return *view_;
    }
    static WindowHandle parent()
    {
        static int window = 0;
        return reinterpret_cast<WindowHandle>(&window);
    }
    // Created, with controller and start page.
    WebViewWin& started()
    {
        // The view must exist first, because its constructor makes the request that start()
        // answers.
        view();
        runtime.start();
        return *view_;
    }
    FakeCoreWebView& core() { return runtime.core(); }
    FakeController& controller() { return *runtime.controller; }

    FakeHostPlatform platform;
    FakeRuntime runtime;
    std::unique_ptr<WebViewWin> view_;
    std::vector<std::string> messages;
    int frameRequests = 0;
};

TEST_F(WebViewWinTest, StartsWebView2InTheParentsDpiContextAndLoadsTheStartPage)
{
    view();
    EXPECT_EQ(platform.pins, 1);
    EXPECT_EQ(platform.createdIn, platform.parentContext);
    EXPECT_EQ(platform.threadContext, 17) << "the thread's context comes back";
    ASSERT_TRUE(runtime.scheme);
    EXPECT_EQ(runtime.scheme->scheme, u"kelmar");
    EXPECT_TRUE(runtime.scheme->treatAsSecure && runtime.scheme->hasAuthorityComponent);
    EXPECT_EQ(runtime.scheme->allowedOrigin, u"kelmar://ui");
    EXPECT_EQ(runtime.userDataFolder,
              u"C:\\Users\\u\\AppData\\Local\\Kelmar Audio\\Vantorel\\WebView2-1");
    EXPECT_TRUE(platform.variables.empty()) << "a per-monitor-aware host sets no variable";

    // Messages and scripts before the page exists.
    view().postMessage(R"({"type":"about"})");
    // \xC3\xA9 is a valid é and \xFF is not UTF-8, so the page gets the é and one U+FFFD. Both
    // messages wait in a queue until the start page is navigated to.
    view().postMessage("caf\xC3\xA9 \xFF");
    // Unlike a message, an evaluation is not queued: without a page its callback gets an empty
    // string at once.
    bool evaluated = false;
    view().evaluate("1",
                    [&](std::string value)
                    {
                        evaluated = true;
                        EXPECT_EQ(value, "");
                    });
    EXPECT_TRUE(evaluated) << "answered before the call returns";

    runtime.deliverEnvironment();
    ASSERT_TRUE(runtime.environment->optionsBackground);
    EXPECT_EQ(*runtime.environment->optionsBackground, (BackgroundColour{255, 0x1C, 0x1C, 0x20}));
    runtime.deliverController();
    EXPECT_EQ(controller().bounds, (Bounds{0, 0, 800, 400}));
    EXPECT_EQ(controller().detectScale, false);
    EXPECT_EQ(controller().externalDrop, false);
    EXPECT_EQ(controller().scale, 1.0);
    const std::map<std::string, bool> off = {
        {"acceleratorKeys", false}, {"autofill", false},         {"contextMenus", false},
        {"devTools", false},        {"passwordAutosave", false}, {"pinchZoom", false},
        {"statusBar", false},       {"swipeNavigation", false},  {"zoomControl", false}};
    EXPECT_EQ(core().settingsObject->set, off);
    EXPECT_EQ(core().scripts, (std::vector<std::u16string>{std::u16string(kFocusAndKeyScript),
                                                           std::u16string(kPointerHoldScript)}));
    EXPECT_EQ(core().filters, (std::vector<std::u16string>{u"kelmar://*"}));
    EXPECT_EQ(core().added,
              (std::vector<std::string>{"resource", "message", "navigationStarting",
                                        "navigationCompleted", "newWindow", "processFailed"}));
    // The queued messages follow the start page's navigation, in order.
    EXPECT_EQ(core().calls, (std::vector<std::string>{"navigate", "post", "post"}));
    EXPECT_EQ(core().navigations[0], u"kelmar://ui/index.html");
    EXPECT_EQ(core().posted[0], u"{\"type\":\"about\"}");
    EXPECT_EQ(core().posted[1], u"caf\u00e9 \uFFFD");
    view().postMessage("now");
    EXPECT_EQ(core().posted.back(), u"now");
}

TEST_F(WebViewWinTest, ADpiUnawareHostSetsTheHostingModeForTheCreationOnly)
{
    platform.parentAwareness = DpiAwareness::unaware;
    // The two turns cover a variable that was absent and one that was present but empty. The view
    // has to put back exactly what it found, so the first ends with nullopt and the second with an
    // empty string.
    for (const bool existed : {false, true})
    {
        if (existed)
            platform.variables[std::u16string(kHostingModeVariable)] = u"";
        std::optional<std::u16string> during;
        // The hook samples the variable inside the creation call, the only time the override is in
        // force. It refers to this turn's local, so each turn installs its own before building the
        // view.
        runtime.onCreate = [&] { during = platform.environmentVariable(kHostingModeVariable); };
        view_.reset();
        view();
        EXPECT_EQ(during, std::u16string(kWindowToVisual));
        EXPECT_EQ(platform.environmentVariable(kHostingModeVariable),
                  existed ? std::optional<std::u16string>(u"") : std::nullopt);
        EXPECT_TRUE(runtime.userDataFolder.ends_with(u"WebView2-1-Unaware"));
    }
    // The folder's suffix follows the parent's DPI awareness: none for a per-monitor-aware host,
    // -Unaware and -SystemAware for the other two tested. Without an application data folder the
    // result is empty.
    platform.parentAwareness = DpiAwareness::systemAware;
    EXPECT_TRUE(
        WebViewWin::userDataFolder(platform, parent()).ends_with(u"WebView2-1-SystemAware"));
    platform.appData.reset();
    EXPECT_EQ(WebViewWin::userDataFolder(platform, parent()), u"");
}

TEST_F(WebViewWinTest, OnlyThePagesOwnDocumentsLoadAndNoWindowOpens)
{
    started();
    for (const std::u16string uri :
         {u"kelmar://ui", u"about:blank", u"https://kelmar.audio/", u"kelmar://uix/index.html"})
        EXPECT_TRUE(core().onNavigationStarting(uri)) << "cancelled";
    EXPECT_FALSE(core().onNavigationStarting(u"kelmar://ui/index.html"));
    EXPECT_TRUE(core().onNewWindow()) << "handled";
}

TEST_F(WebViewWinTest, EvaluateAnswersStringValuesOnly)
{
    started();
    struct Case
    {
        HResult hr;
        std::optional<std::u16string> json;
        std::string value;
    };
    // Results arrive as JSON text. Only a complete JSON string is unquoted and passed on; a
    // number, an object, broken or absent text gives an empty string. The last case has a valid
    // string, so its empty answer comes from the failed result code alone.
    const Case cases[] = {{kOk, u"\"hi \u00e9\"", "hi \xC3\xA9"},
                          {kOk, u"42", ""},
                          {kOk, u"{\"a\":1}", ""},
                          {kOk, u"\"unterminated", ""},
                          {kOk, std::nullopt, ""},
                          {kFail, u"\"failed\"", ""}};
    for (const Case& c : cases)
    {
        std::optional<std::string> got;
        view().evaluate("x", [&](std::string value) { got = value; });
        core().finishScript(c.hr, c.json);
        EXPECT_EQ(got, c.value);
    }
}

TEST_F(WebViewWinTest, ResourcesComeFromTheTableAndFramesAreLongPolled)
{
    started();
    const auto page = core().request(u"kelmar://ui/index.html");
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->reason, u"OK");
    EXPECT_TRUE(page->headers.starts_with(u"Content-Type: text/html"));
    EXPECT_FALSE(page->body.empty());
    const auto missing = core().request(u"kelmar://ui/missing.txt");
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->reason, u"Not Found");
    EXPECT_TRUE(missing->body.empty());
    EXPECT_EQ(missing->headers, u"Content-Type: text/plain\r\nCache-Control: no-store\r\n"
                                u"Content-Security-Policy: " +
                                    std::u16string(kContentSecurityPolicy));
    EXPECT_EQ(kContentSecurityPolicy.size(), 235u);

    // Two requests without a frame: the first ends empty, the second waits.
    const auto first = core().request(u"kelmar://ui/frame");
    // The query does not keep the path from matching. One request is held at a time, so this one
    // pushes out the first, which is ended with an empty body.
    const auto second = core().request(u"kelmar://ui/frame?t=123");
    EXPECT_EQ(frameRequests, 2);
    EXPECT_TRUE(first->responded);
    EXPECT_TRUE(first->body.empty());
    EXPECT_EQ(first->deferralTaken->completed, 1);
    EXPECT_FALSE(second->responded);
    const std::vector<std::uint8_t> frame = {1, 2, 3};
    view().sendFrame(frame);
    EXPECT_EQ(second->body, frame);
    EXPECT_TRUE(second->headers.starts_with(u"Content-Type: application/octet-stream"));
    EXPECT_EQ(second->deferralTaken->completed, 1);
    EXPECT_FALSE(view().holdsFrameRequest());

    // Two frames without a request: the newer answers the next request at once.
    view().sendFrame(std::vector<std::uint8_t>{4});
    // Only the newest unsent frame is kept: {5, 6} overwrites {4}, and the third request takes it
    // without being held.
    view().sendFrame(std::vector<std::uint8_t>{5, 6});
    const auto third = core().request(u"kelmar://ui/frame");
    EXPECT_EQ(third->body, (std::vector<std::uint8_t>{5, 6}));
    EXPECT_EQ(frameRequests, 3) << "still asks for the next frame";
    EXPECT_FALSE(view().holdsFrameRequest());

    // A held request is completed without a response when the view goes.
    const auto held = core().request(u"kelmar://ui/frame");
    // The deferral must still be completed exactly once, or the request would stay open in the
    // browser.
    view_.reset();
    EXPECT_FALSE(held->responded);
    EXPECT_EQ(held->deferralTaken->completed, 1);
}

TEST_F(WebViewWinTest, PageMessagesFromTheUiOriginReachTheCoreUnlessTagged)
{
    started();
    const FakeLayer* layer = nullptr;
    view().startNativeTraces({});
    layer = platform.layer;

    // A bare origin without a path, an absent source and a foreign origin are dropped before they
    // can mark the page ready.
    core().message(u"{\"type\":\"hello\"}", u"kelmar://ui");
    core().message(u"{\"type\":\"hello\"}", std::nullopt);
    core().message(u"{\"type\":\"hello\"}", u"https://kelmar.audio/");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(view().pageReady());

    core().message(std::nullopt); // not a string: ready all the same
    EXPECT_TRUE(view().pageReady());
    EXPECT_EQ(layer->pageReady, (std::vector<bool>{true}));
    core().message(u"{\"type\":\"hello\",\"name\":\"\u00e9\"}");
    core().message(u"kelmarFocu");
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"type\":\"hello\",\"name\":\"\xC3\xA9\"}",
                                                  "kelmarFocu"}));

    struct Focus
    {
        std::u16string text;
        bool editable;
    };
    // Only a value of exactly 1 means an editable field. Going back to 1 before each false case
    // makes every false a real change and not a leftover.
    for (const Focus& f : {Focus{u"kelmarFocus:1", true}, Focus{u"kelmarFocus:10", false},
                           Focus{u"kelmarFocus:1", true}, Focus{u"kelmarFocus:", false},
                           Focus{u"kelmarFocus:1", true}, Focus{u"kelmarFocus:0", false}})
    {
        core().message(f.text);
        EXPECT_EQ(view().editableFocus(), f.editable) << std::string(f.text.begin(), f.text.end());
    }
    for (const char16_t* hold : {u"kelmarHold:start", u"kelmarHold:end", u"kelmarHold:stop"})
        core().message(hold);
    EXPECT_EQ(messages.size(), 2u) << "the web view's own tags stay with it";
}

TEST_F(WebViewWinTest, KeysOutsideTextFieldsGoToTheHostsWindow)
{
    started();
    const std::uint32_t scan = 165; // the fake maps a code to code + 100
    core().message(u"kelmarKey:d:65");
    core().message(u"kelmarKey:dr:65");
    core().message(u"kelmarKey:u:65");
    core().message(u"kelmarKey:ur:65");
    core().message(u"kelmarKey:d:65x");
    core().message(u"kelmarKey:d: 13");
    // The scan code sits at bit 16, here 165 << 16, over a repeat count of 1. A repeated press
    // adds bit 30, a release adds bits 30 and 31, so ur gives the same value as u. Text after the
    // digits and a leading space are accepted: 65x posts 65, and " 13" posts 13 with scan code
    // 113.
    const std::int64_t s = static_cast<std::int64_t>(scan) << 16;
    EXPECT_EQ(platform.keys, (std::vector<PostedKey>{{KeyMessage::keyDown, 65, s | 1},
                                                     {KeyMessage::keyDown, 65, s | 0x40000001},
                                                     {KeyMessage::keyUp, 65, s | 0xC0000001},
                                                     {KeyMessage::keyUp, 65, s | 0xC0000001},
                                                     {KeyMessage::keyDown, 65, s | 1},
                                                     {KeyMessage::keyDown, 13, (113 << 16) | 1}}));
    // Codes outside 1 to 255, a missing number, an empty direction and a missing colon are refused
    // without posting, so the count stays at six.
    for (const char16_t* bad :
         {u"kelmarKey:d:0", u"kelmarKey:d:256", u"kelmarKey:d:", u"kelmarKey::65", u"kelmarKey:",
          u"kelmarKey:d65", u"kelmarKey:d:-65"})
        core().message(bad);
    EXPECT_EQ(platform.keys.size(), 6u);

    // WebView2's accelerator keys, as the control gives them.
    FakeKey key;
    key.k = KeyEventKind::systemKeyDown;
    key.vk = 18;
    key.l = -0x7FFFFFFF;
    controller().onKey(key);
    EXPECT_TRUE(key.handled);
    EXPECT_EQ(platform.keys.back(), (PostedKey{KeyMessage::systemKeyDown, 18, -0x7FFFFFFF}));
    // With a text field focused, neither path forwards keys.
    core().message(u"kelmarFocus:1");
    FakeKey typed;
    controller().onKey(typed);
    EXPECT_FALSE(typed.handled);
    EXPECT_EQ(platform.keys.size(), 7u);
}

TEST_F(WebViewWinTest, NativeTracesMakeThePageTransparentAboveTheirLayer)
{
    started();
    view().setTraceView({}); // no layer: nothing
    view().stopNativeTraces();
    EXPECT_EQ(platform.clipChildren, true);
    EXPECT_EQ(platform.invalidated, 1);

    view().setScale(1.5);
    EXPECT_TRUE(view().startNativeTraces({}));
    // This pointer is good only until the next startNativeTraces, which destroys the layer; later
    // checks read platform.layer again.
    FakeLayer* first = platform.layer;
    EXPECT_EQ(first->bounds.back(), (FakeLayer::Size{800, 400, 1.5}));
    // Turning child clipping off and giving the page background alpha 0 go together: a page with
    // an opaque background would cover the layer below it.
    EXPECT_EQ(platform.clipChildren, false);
    EXPECT_EQ(controller().background, (BackgroundColour{0, 0, 0, 0}));
    view().setTraceView({});
    EXPECT_EQ(first->views, 1);
    view().resize(1000, 500);
    EXPECT_EQ(first->bounds.back(), (FakeLayer::Size{1000, 500, 1.5}));
    EXPECT_EQ(platform.size, (std::pair{1000, 500}));
    EXPECT_EQ(controller().bounds, (Bounds{0, 0, 1000, 500}));

    EXPECT_TRUE(view().startNativeTraces({}));
    EXPECT_EQ(platform.layersDestroyed, 1) << "the second replaces the first";
    // The poll hides and shows the layer and the control.
    platform.iconic = true;
    platform.events->onTimer(1);
    EXPECT_EQ(platform.layer->hostVisible.back(), false);
    EXPECT_EQ(controller().visible.back(), false);
    platform.iconic = false;
    platform.events->onTimer(1);
    EXPECT_EQ(controller().visible.back(), true);
    view().stopNativeTraces();
    EXPECT_EQ(platform.layersDestroyed, 2);
}

TEST_F(WebViewWinTest, FailuresShowTheirTextsAndRenderExitsReloadWithinTheBudget)
{
    // At once, and in a completion.
    runtime.immediate = static_cast<HResult>(0x80070002u);
    view();
    EXPECT_TRUE(view().failed());
    EXPECT_TRUE(platform.text.starts_with(u"This plugin needs the Microsoft Edge WebView2"));
    view_.reset();
    runtime.immediate = kOk;
    view();
    runtime.deliverEnvironment(static_cast<HResult>(0x80070005u));
    EXPECT_EQ(platform.text.substr(0, platform.text.find(u'\n')),
              u"The editor could not start (WebView2 error 0x80070005).");
    view_.reset();

    started();
    // A load failure before any success, cleared by a later success.
    core().onNavigationCompleted(false);
    EXPECT_EQ(platform.text, kLoadFailureText);
    EXPECT_EQ(controller().visible.back(), false);
    core().onNavigationCompleted(true);
    EXPECT_EQ(platform.text, u"");
    EXPECT_EQ(controller().visible.back(), true);
    core().onNavigationCompleted(false);
    EXPECT_FALSE(view().failed()) << "a loaded page stays";

    // Render process exits at 0, 10, 20 s reload; one at 59 s does not.
    core().message(u"kelmarFocus:1");
    // A focused field and a held frame request are set up so that the exit has something to clear:
    // the dead page can neither keep keys nor receive a frame.
    const auto held = core().request(u"kelmar://ui/frame");
    for (const std::int64_t at : {0LL, 10LL, 20LL})
    {
        platform.now = at * 1'000'000'000;
        core().onProcessFailed(ProcessFailedKind::renderProcessExited);
        EXPECT_FALSE(view().failed()) << at;
        EXPECT_FALSE(view().pageReady());
    }
    EXPECT_EQ(core().navigations.size(), 4u);
    EXPECT_FALSE(view().editableFocus());
    EXPECT_EQ(held->deferralTaken->completed, 1);
    EXPECT_FALSE(held->responded);
    // At 59 s the exits at 0, 10 and 20 s are all younger than 60 s, so the budget is spent and
    // the text appears in place of a fourth reload.
    platform.now = 59'000'000'000;
    core().onProcessFailed(ProcessFailedKind::renderProcessExited);
    EXPECT_EQ(platform.text, kKeepsFailingText);
    core().onProcessFailed(ProcessFailedKind::other);
    core().onProcessFailed(ProcessFailedKind::browserProcessExited);
    EXPECT_EQ(platform.text, kBrowserExitedText);

    view_.reset();
    // Each subscription has to be undone, as a handler left behind would call into a destroyed
    // view. The null events pointer shows that the timer can no longer reach it either.
    EXPECT_EQ(core().removed, core().added);
    EXPECT_EQ(controller().removedKeyToken, 77);
    EXPECT_GE(controller().closed, 1);
    EXPECT_EQ(platform.events, nullptr);
}

TEST_F(WebViewWinTest, LateCompletionsAfterTheViewWentDoNothing)
{
    view();
    view_.reset();
    // The completion outlives the view that asked for it and must notice that the view has gone
    // before using it.
    runtime.deliverEnvironment();
    EXPECT_FALSE(runtime.environment->pending) << "no controller was asked for";

    view();
    runtime.deliverEnvironment();
    view_.reset();
    // Here the controller arrives with no view to own it, so the completion itself hides and
    // closes it.
    runtime.deliverController();
    EXPECT_EQ(controller().visible, (std::vector<bool>{false}));
    EXPECT_EQ(controller().closed, 1);

    // Without options the plain creation stands in.
    runtime.environment->withOptions = false;
    // A new controller keeps the records of the closed one out of the last check, where the
    // background is set on the controller because there are no creation options to carry it.
    runtime.controller = std::make_shared<FakeController>();
    started();
    EXPECT_TRUE(runtime.environment->plainCreation);
    EXPECT_EQ(controller().background, (BackgroundColour{255, 0x1C, 0x1C, 0x20}));
}

TEST_F(WebViewWinTest, AHeldPointerReportsItsTravelOneReportAtATime)
{
    started();
    FakePointer& mouse = platform.mouse;
    mouse.down = false;
    core().message(u"kelmarHold:start");
    EXPECT_FALSE(view().holdsPointer()) << "the button is already up";
    EXPECT_TRUE(platform.timers.empty());
    EXPECT_EQ(mouse.hidden, 0);

    mouse.down = true;
    // A hold starts timer 2 with a 10 ms period, hides the pointer and reports a travel of zero at
    // once. That first report stays unfinished through the moves below.
    core().message(u"kelmarHold:start");
    ASSERT_TRUE(view().holdsPointer());
    EXPECT_EQ(platform.timers, (std::vector<std::pair<unsigned, unsigned>>{{2, 10}}));
    EXPECT_EQ(mouse.hidden, 1);
    core().message(u"kelmarHold:start"); // while active: nothing
    ASSERT_EQ(core().executed.size(), 1u);
    EXPECT_EQ(core().executed[0], u"window.kelmarPointerHold?.onTravel?.(0 / 1000, false)");

    // Ten steps of 3 px while the first report is in flight: one report of the whole travel.
    for (int i = 0; i < 10; ++i)
    {
        // Each tick adds the 3 px offset to the travel and moves the pointer back to (300, 200),
        // so ten ticks sum to 30. The script carries the travel in thousandths, hence 30000.
        mouse.at.y += 3;
        mouse.time += 0.01;
        platform.events->onTimer(2);
        EXPECT_EQ(mouse.at, (PointerPoint{300, 200})) << "put back at the anchor";
    }
    EXPECT_EQ(core().executed.size(), 1u);
    // Completing the first report sends the accumulated travel at once, without waiting for a
    // tick.
    core().finishScript(kOk, std::nullopt);
    ASSERT_EQ(core().executed.size(), 2u);
    EXPECT_EQ(core().executed[1], u"window.kelmarPointerHold?.onTravel?.(30000 / 1000, false)");
    core().finishScript(kFail, std::nullopt); // a failed script completes all the same

    // No move and no change of Shift: nothing; Shift alone: the same travel, fine.
    mouse.time += 0.01;
    platform.events->onTimer(2);
    EXPECT_EQ(core().executed.size(), 2u);
    platform.shift = true;
    platform.events->onTimer(2);
    ASSERT_EQ(core().executed.size(), 3u);
    EXPECT_EQ(core().executed[2], u"window.kelmarPointerHold?.onTravel?.(30000 / 1000, true)");
    core().finishScript(kOk, std::nullopt);

    // A script that cannot start completes at once: the next move reports.
    core().scriptStart = kFail;
    mouse.at.y = 200 - 28;
    platform.events->onTimer(2);
    mouse.at.y = 200 - 1;
    platform.events->onTimer(2);
    ASSERT_EQ(core().executed.size(), 5u);
    EXPECT_EQ(core().executed[3], u"window.kelmarPointerHold?.onTravel?.(2000 / 1000, true)");
    EXPECT_EQ(core().executed[4], u"window.kelmarPointerHold?.onTravel?.(1000 / 1000, true)");

    // Released half a pixel from the anchor: left there, shown again.
    mouse.at.x = 300.5;
    mouse.down = false;
    const std::size_t moves = mouse.moves.size();
    platform.events->onTimer(2);
    EXPECT_FALSE(view().holdsPointer());
    EXPECT_EQ(platform.killed.back(), 2u);
    EXPECT_EQ(mouse.moves.size(), moves);
    EXPECT_EQ(mouse.shown, 1);
    EXPECT_EQ(mouse.calls, (std::vector<std::string>{"begin", "end"}));

    // "end" a pixel away puts it back; a report in flight when the view goes is ignored.
    core().scriptStart = kOk;
    mouse.down = true;
    mouse.at = {300, 200};
    core().message(u"kelmarHold:start");
    ASSERT_TRUE(view().holdsPointer());
    mouse.at = {301, 200};
    core().message(u"kelmarHold:end");
    EXPECT_EQ(mouse.at, (PointerPoint{300, 200}));
    core().message(u"kelmarHold:start");
    // The three shows come from the release, the end message and this destruction. The completion
    // called last belongs to a view that has gone.
    view_.reset();
    EXPECT_EQ(mouse.shown, 3) << "the view's end shows the pointer";
    core().finishScript(kOk, std::nullopt);
}

TEST_F(WebViewWinTest, AHoldWithoutAUsableScaleCountsDevicePixels)
{
    started();
    FakePointer& mouse = platform.mouse;
    mouse.down = true;
    // Dividing by such a scale would give no usable travel, so it counts as 1 and 3 px become 3000
    // thousandths.
    for (const double scale : {0.0, std::numeric_limits<double>::quiet_NaN()})
    {
        view().setScale(scale);
        core().executed.clear();
        core().message(u"kelmarHold:start");
        ASSERT_TRUE(view().holdsPointer());
        mouse.at.y += 3;
        mouse.time += 0.01;
        platform.events->onTimer(2);
        EXPECT_EQ(mouse.at, (PointerPoint{300, 200})) << scale;
        // Finishing a report starts the next one, which stores a new scriptDone; the copy keeps
        // the running callback from being overwritten during its own call.
        auto first = core().scriptDone;
        first(kOk, std::nullopt);
        ASSERT_EQ(core().executed.size(), 2u) << scale;
        EXPECT_EQ(core().executed[1], u"window.kelmarPointerHold?.onTravel?.(3000 / 1000, false)");
        auto second = core().scriptDone;
        second(kOk, std::nullopt);
        // Without this end the next turn's start would be ignored, as a hold would already be
        // active.
        core().message(u"kelmarHold:end");
    }
}

TEST(RestartBudgetTest, AllowsThreeRestartsInAnySixtySeconds)
{
    constexpr std::int64_t s = 1'000'000'000;
    RestartBudget budget;
    EXPECT_TRUE(budget.allow(0));
    EXPECT_TRUE(budget.allow(10 * s));
    EXPECT_TRUE(budget.allow(20 * s));
    EXPECT_FALSE(budget.allow(59 * s));
    // The first restart leaves the window only when it is older than 60 s. At 61 s the restarts at
    // 10 and 20 s remain and a third fits; at 62 s those three are still there, so the next is
    // refused.
    EXPECT_FALSE(budget.allow(60 * s)) << "exactly 60 s still counts the first";
    EXPECT_TRUE(budget.allow(61 * s)) << "the refusals were not recorded";
    EXPECT_FALSE(budget.allow(62 * s));
}

TEST(HostTextTest, ConversionsAndKeyMessages)
{
    EXPECT_EQ(utf8ToWide(""), u"");
    EXPECT_EQ(utf8ToWide("a\xF0\x9F\x8E\xB5z"), u"a\U0001F3B5z");
    // The count of U+FFFD follows the bytes: C0 can start nothing, and ED cannot be followed by
    // A0, so every byte there is replaced alone. E2 82 is a valid beginning cut off, so the two
    // bytes share one.
    EXPECT_EQ(utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD") << "overlong";
    EXPECT_EQ(utf8ToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "a surrogate";
    EXPECT_EQ(utf8ToWide("\xE2\x82"), u"\uFFFD") << "cut short";
    EXPECT_EQ(wideToUtf8(u"\U0001F3B5\u00e9"), "\xF0\x9F\x8E\xB5\xC3\xA9");
    EXPECT_EQ(wideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");

    EXPECT_EQ(startFailureText(static_cast<HResult>(0x80070003u)),
              startFailureText(static_cast<HResult>(0x80070002u)));
    EXPECT_EQ(parseForwardedKey(u"x:65"), (ForwardedKey{false, false, 65})) << "any other is up";
    EXPECT_EQ(parseForwardedKey(u"d:+255"), (ForwardedKey{true, false, 255}));
    EXPECT_EQ(parseForwardedKey(u"d:99999999999999999999"), std::nullopt);

    // Travel is rounded to whole thousandths: 1234.5 becomes 1235, and -0.4 becomes 0 without a
    // minus sign.
    EXPECT_EQ(travelScript(1.2345, false),
              "window.kelmarPointerHold?.onTravel?.(1235 / 1000, false)");
    EXPECT_EQ(travelScript(-0.0004, true), "window.kelmarPointerHold?.onTravel?.(0 / 1000, true)");
    EXPECT_EQ(travelScript(-2.5, true), "window.kelmarPointerHold?.onTravel?.(-2500 / 1000, true)");
}

} // namespace
} // namespace kelmar::editor
