/*
 * Drives a whole EditorCore against a fake view, platform and event loop, with a real engine
 * behind it in all but one case. Page messages and frame requests go in through the view, host
 * sizes through onSize, and periodic work through tick; the tests then look at what was sent to
 * the page, asked of the host or saved in the engine. Replies that depend on the worker come
 * later, so those tests pump the loop with runUntil, while the rest check the result right after
 * the call.
 */
#include "editor/editor_core.h"
#include "editor/traces/trace_view_messages.h"
#include "editor_core_world.h"
#include "engine/analysis/frame_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using engine::SettingId;
using nlohmann::json;
using testing::EditorWorld;
using testing::kHello;

// Null removes the variable, which is a different case from an empty value where the platform can
// tell them apart.
void setBarcodeVariable(const char* value)
{
#if defined(_WIN32)
    // The Windows runtime removes a variable that is set to an empty string, so the empty and the
    // unset case are the same there.
    _putenv_s("VANTOREL_FRAME_BARCODE", value ? value : "");
#else
    if (value)
        setenv("VANTOREL_FRAME_BARCODE", value, 1);
    else
        unsetenv("VANTOREL_FRAME_BARCODE");
#endif
}

WindowHandle parentWindow()
{
    return testing::fakeParent();
}

// EditorWorld is a base and not a member because bases are constructed first: core's initialiser
// already uses its engine and platform.
class EditorCoreTest : public ::testing::Test, protected EditorWorld
{
protected:
    EditorCoreTest()
    {
        // Only records the request. The host's answer comes when a test calls onSize, so each test
        // chooses whether the size is granted, changed or left open.
        core.onResizeRequest = [this](std::int32_t w, std::int32_t h) {
            resizeRequests.push_back({w, h});
        };
    }

    EditorCore core{engine, platform()};
    std::vector<PixelSize> resizeRequests;
};

TEST_F(EditorCoreTest, ThePageTalksToTheEngineAndGetsFrames)
{
    engine->setSetting(SettingId::timeBase, 2); // free: frames move without a playing host
    testing::AudioThread audio(*engine);
    ASSERT_TRUE(core.attach(parentWindow()));
    EXPECT_EQ(view->parentWindow(), parentWindow());
    EXPECT_EQ(view->width, 1040);
    EXPECT_EQ(view->height, 580);
    EXPECT_EQ(view->scale, 1.0);
    EXPECT_EQ(view->nativeStarts, 1); // always tried; this view cannot

    view->pageMessage(kHello);
    const std::vector<json> hello = received();
    // Lanes may already follow the first two messages, so the count is a lower bound; the lanes
    // check further down looks at this batch too.
    ASSERT_GE(hello.size(), 2u);
    // The whole message is compared, the version included, so a new version number needs a change
    // here.
    EXPECT_EQ(hello[0], json::parse(R"({"type":"about","version":"0.12.2","contact":true})"));
    EXPECT_EQ(hello[1].at("type"), "snapshot");
    EXPECT_FALSE(hello[1].contains("nativeTraces"));
    view->pageMessage(R"({"type":"setSetting","name":"meter","value":"on"})");
    EXPECT_EQ(received(), std::vector<json>{json::parse(
                              R"({"type":"stateChanged","name":"meter","value":"on"})")});

    for (int i = 0; i < 3; ++i)
    {
        view->pageRequestsFrame();
        // Round i waits for response i + 1, so the frame decoded below is the answer to this
        // request and back() never meets an empty list.
        ASSERT_TRUE(runUntil([&] { return view->responses.size() > static_cast<std::size_t>(i); }));
        const std::optional<engine::analysis::testing::DecodedFrame> frame =
            engine::analysis::testing::decodeFrame(view->responses.back());
        ASSERT_TRUE(frame);
        EXPECT_FALSE(frame->traces.empty());
    }
    // A second engine serves only to produce a saved state that differs from the running one. It
    // repeats the free time base, so that the loaded state agrees with the running engine on it.
    engine::Engine saved;
    saved.setSetting(SettingId::timeBase, 2);
    saved.setSetting(SettingId::displayMode, 1);
    saved.setSetting(SettingId::triggerLevel, 0.5);
    engine->loadState(saved.saveState());
    // Loading a state sends nothing by itself; the page hears of the changed settings at the next
    // tick.
    EXPECT_TRUE(received().empty());
    core.tick();
    const std::vector<json> synced = received();
    // Searched for and not compared as a whole, because the other changed settings are reported in
    // the same batch.
    EXPECT_NE(
        std::find(synced.begin(), synced.end(),
                  json::parse(R"({"type":"stateChanged","name":"triggerLevel","value":0.5})")),
        synced.end());
    // The multi display's lanes go out at a tick once the worker built them for a frame.
    view->pageRequestsFrame();
    const auto hasLanes = [](const std::vector<json>& sent)
    {
        return std::any_of(sent.begin(), sent.end(),
                           [](const json& m) { return m.at("type") == "lanes"; });
    };
    // received() hands out each message once, so lanes that came with an earlier batch must be
    // counted here or the wait below could miss them.
    bool lanes = hasLanes(hello) || hasLanes(synced);
    ASSERT_TRUE(runUntil(
        [&]
        {
            core.tick();
            // The flag is sticky for the same reason: a batch that held the lanes is gone in the
            // next round.
            return lanes = lanes || hasLanes(received());
        }));

    core.detach();
    view = nullptr;
    core.onPageMessage(kHello); // detached: dropped without a transport
    core.tick();
}

// With a null engine the page still gets an answer to hello, so it can show why nothing works.
// Other messages, well formed or not, draw no reply.
TEST(EditorCoreWithoutEngineTest, AnswersHelloWithAboutAndEngineUnavailable)
{
    EditorWorld world;
    EditorCore core(nullptr, world.platform());
    ASSERT_TRUE(core.attach(parentWindow()));
    // Native traces are not even tried here, unlike in a core with an engine, where the count is
    // 1.
    EXPECT_EQ(world.view->nativeStarts, 0);
    for (const char* text : {R"({"type":"setSetting","name":"meter","value":"on"})",
                             R"({"type":"viewport","columns":500})", "not json"})
        world.view->pageMessage(text);
    EXPECT_TRUE(world.received().empty());
    world.view->pageMessage(kHello);
    EXPECT_EQ(world.types(), (std::vector<std::string>{"about", "error"}));
    // Comparing the text works because nlohmann::json keeps object keys sorted, which puts code
    // before message and type.
    EXPECT_EQ(
        world.view->messages.back(),
        R"({"code":"engineUnavailable","message":"The editor cannot reach the plugin's engine.","type":"error"})");
    // The height falls back to the minimum, since there are no settings to count rows from.
    EXPECT_EQ(core.contentHeight(), 500);
    core.tick();
    EXPECT_TRUE(world.received().empty());
}

TEST_F(EditorCoreTest, ContactOpensTheBrowserFromAPostedClosure)
{
    ASSERT_TRUE(core.attach(parentWindow()));
    view->pageMessage(R"({"type":"contact"})");
    // The message handler only posts the work; the browser opens when the loop runs, outside the
    // view's callback.
    EXPECT_TRUE(opened.empty());
    loop.runPending();
    EXPECT_EQ(opened, std::vector<std::string>{std::string(contactPageAddress())});
    // The comparison above would pass for any address, even an empty one, as both sides come from
    // the same function; the length pins it a little further.
    EXPECT_EQ(contactPageAddress().size(), 24u);
    EXPECT_TRUE(received().empty());
}

// Hello is sent first and the view's start of native traces was refused, so the refusal is what
// drops the message.
TEST_F(EditorCoreTest, TraceViewsAreDroppedWhileNativeTracesNeverStarted)
{
    ASSERT_TRUE(core.attach(parentWindow()));
    view->pageMessage(kHello);
    view->pageMessage(testing::kValidTraceView);
    EXPECT_TRUE(view->traceViews.empty());
}

TEST_F(EditorCoreTest, ResizeAsksForTheClampedSizeAndAdoptsItWhenGranted)
{
    ASSERT_TRUE(core.attach(parentWindow()));
    core.tick(); // the first tick asks for nothing: 1040 × 580 is the current size
    EXPECT_TRUE(resizeRequests.empty());

    struct Case
    {
        const char* text;
        std::optional<PixelSize> asked;
    };
    // Sizes are clamped to 1040 × 500 and 16384, and fractions round up, 1200.5 to 1201. A message
    // with a missing or non-numeric side is ignored whole, not filled in from the current size.
    const Case cases[] = {
        {R"({"type":"resize","width":900,"height":300})", PixelSize{1040, 500}},
        {R"({"type":"resize","width":20000,"height":20000})", PixelSize{16384, 16384}},
        {R"({"type":"resize","width":1200.5,"height":600})", PixelSize{1201, 600}},
        {R"({"type":"resize","width":1200})", std::nullopt},
        {R"({"type":"resize","width":"1200","height":600})", std::nullopt},
    };
    for (const Case& c : cases)
    {
        resizeRequests.clear();
        view->pageMessage(c.text);
        if (c.asked)
            EXPECT_EQ(resizeRequests, std::vector<PixelSize>{*c.asked}) << c.text;
        else
            EXPECT_TRUE(resizeRequests.empty()) << c.text;
    }

    // Asked again because later cases in the table replaced the first request; the grant must
    // answer the latest one.
    view->pageMessage(R"({"type":"resize","width":900,"height":300})");
    core.onSize(1040, 500);
    // A resize the page asked for counts as the user's wish, so its grant is saved in the engine.
    EXPECT_EQ(engine->editorSize(), (engine::SavedEditorSize{1040, 500}));
    EXPECT_EQ(view->width, 1040);
    EXPECT_EQ(view->height, 500);
    EXPECT_EQ(core.logicalHeight(), 500);
}

TEST_F(EditorCoreTest, TheFirstTickAsksForTheWantedSize)
{
    // The host sized the view before attach; that size is not the user's.
    core.onSize(1200, 700);
    ASSERT_TRUE(core.attach(parentWindow()));
    core.tick();
    EXPECT_EQ(resizeRequests, (std::vector<PixelSize>{{1040, 580}}));
    // This grants a request the editor made on its own, so the size is taken over but not saved as
    // the user's, as the last check shows.
    core.onSize(1040, 580);
    resizeRequests.clear();
    core.tick(); // the content height is known and unchanged
    EXPECT_TRUE(resizeRequests.empty());
    EXPECT_FALSE(engine->editorSize());
}

TEST_F(EditorCoreTest, AMoveToAnotherScaleKeepsTheLogicalSize)
{
    ASSERT_TRUE(core.attach(parentWindow()));
    core.tick();
    // The core notices a new scale at its next tick and asks for the same logical size in new
    // pixels: 1040 × 1.5 = 1560 and 580 × 1.5 = 870.
    scale = 1.5;
    core.tick();
    EXPECT_EQ(resizeRequests, (std::vector<PixelSize>{{1560, 870}}));
    EXPECT_EQ(view->scale, 1.5);
    // The host still reports the size at 96 DPI, then grants the new one: neither is a user's.
    core.onSize(1040, 580);
    core.onSize(1560, 870);
    EXPECT_FALSE(engine->editorSize());
    EXPECT_EQ(core.logicalWidth(), 1040);
    // A drag afterwards is.
    core.onSize(1800, 900);
    // Saved in logical units: 1800 / 1.5 = 1200 and 900 / 1.5 = 600.
    EXPECT_EQ(engine->editorSize(), (engine::SavedEditorSize{1200, 600}));
}

TEST_F(EditorCoreTest, ContentHeightFollowsTheStackedRows)
{
    ASSERT_TRUE(core.attach(parentWindow()));
    struct Case
    {
        double layout, mode, views, compare;
        std::int32_t channels;
        std::int32_t height;
    };
    // Each case ends at the floor of 500, because so few rows need less: four views take 84 + 40 ×
    // 4 = 244.
    const Case cases[] = {
        {0, 0, 15, 0, 2, 500}, // overlaid
        {1, 0, 15, 0, 2, 500}, // 4 views: 244
        {1, 0, 15, 0, 1, 500}, // mono: the left view alone
        {1, 1, 3, 1, 2, 500},  // multi without lanes
    };
    for (const Case& c : cases)
    {
        engine->setSetting(SettingId::viewLayout, c.layout);
        engine->setSetting(SettingId::displayMode, c.mode);
        engine->setSetting(SettingId::channelViews, c.views);
        engine->setSetting(SettingId::compare, c.compare);
        engine->inputChannels.store(c.channels);
        EXPECT_EQ(core.contentHeight(), c.height);
    }
}

// Twelve shown tracks and the compare row: 84 + 40 × 13.
TEST_F(EditorCoreTest, ContentHeightCountsTheShownLanesAndTheCompareRow)
{
    std::vector<std::shared_ptr<engine::Engine>> others;
    // Eleven engines here and the fixture's own make the twelve tracks.
    for (int i = 0; i < 11; ++i)
    {
        others.push_back(std::make_shared<engine::Engine>());
        others.back()->setChannelInfo({"track " + std::to_string(i), std::nullopt, i + 1});
        engine::liveEngines().add(others.back());
    }
    std::vector<std::uint64_t> shown;
    for (const engine::EngineListing& listing : engine::liveEngines().snapshot())
        shown.push_back(listing.id);
    engine->setShownTracks(shown);
    engine->setSetting(SettingId::viewLayout, 1);
    engine->setSetting(SettingId::displayMode, 1);
    engine->setSetting(SettingId::compare, 1);
    testing::AudioThread audio{*engine};

    ASSERT_TRUE(core.attach(parentWindow()));
    view->pageMessage(kHello);
    // Lanes count only once the worker has built them for a frame, so each round asks for another
    // frame until the height reaches 604.
    EXPECT_TRUE(runUntil(
        [&]
        {
            view->pageRequestsFrame();
            return core.contentHeight() == 604;
        }));
    engine->setSetting(SettingId::compare, 0);
    // Dropping the compare row needs no new frame: the setting is read at the call, and 604 - 40 =
    // 564.
    EXPECT_EQ(core.contentHeight(), 564);
    core.detach();
    // The list of live engines is shared by the whole process, so these must leave it before other
    // tests count tracks.
    for (const auto& other : others)
        engine::liveEngines().remove(*other);
}

TEST_F(EditorCoreTest, OnSizeWhileDetachedUpdatesTheModelOnly)
{
    core.onSize(1300, 700);
    EXPECT_EQ(core.pixelWidth(), 1300);
    EXPECT_EQ(core.logicalWidth(), 1300);
    EXPECT_FALSE(engine->editorSize()); // before the first tick nothing is adopted
    ASSERT_TRUE(core.attach(parentWindow()));
    // The size reported before attach is what the new view is created with.
    EXPECT_EQ(view->width, 1300);
    core.detach();
    view = nullptr;
    core.onSize(1400, 800);
    EXPECT_EQ(core.logicalHeight(), 800);
}

TEST_F(EditorCoreTest, AHugeHostSizeSurvivesAMoveToAHigherScale)
{
    ASSERT_TRUE(core.attach(parentWindow()));
    core.tick();
    core.onSize(2'000'000'000, 2'000'000'000);
    EXPECT_EQ(engine->editorSize(), (engine::SavedEditorSize{2e9, 2e9}));
    scale = 1.5;
    resizeRequests.clear();
    core.tick();
    // 2e9 × 1.5 = 3e9 does not fit an int32, so both sides are asked for at its maximum instead of
    // wrapping to a negative size.
    EXPECT_EQ(resizeRequests, (std::vector<PixelSize>{{std::numeric_limits<std::int32_t>::max(),
                                                       std::numeric_limits<std::int32_t>::max()}}));
}

// Attaching again without a detach replaces the view. The frame asked of the first view is not
// waited for, and it must not keep the second from getting its own.
TEST_F(EditorCoreTest, ASecondAttachStartsAfresh)
{
    testing::AudioThread audio(*engine);
    ASSERT_TRUE(core.attach(parentWindow()));
    view->pageMessage(kHello);
    view->pageRequestsFrame();
    ASSERT_TRUE(core.attach(parentWindow()));
    // The new view has its own message list, so reading starts over from its beginning.
    read = 0;
    view->pageMessage(kHello);
    EXPECT_EQ(types().front(), "about");
    view->pageRequestsFrame();
    EXPECT_TRUE(runUntil([&] { return !view->responses.empty(); }));
}

// A failed attach must undo what it had already built, or the second attach would meet leftovers
// of the first.
TEST_F(EditorCoreTest, AWorkerThatCannotStartLeavesNothingRunning)
{
    failWorker = true;
    acceptNativeTraces = true;
    EXPECT_FALSE(core.attach(parentWindow()));
    // The view was torn down with the rest; the next attach builds everything again.
    failWorker = false;
    ASSERT_TRUE(core.attach(parentWindow()));
    // The count belongs to the new view, so it is 1 whatever happened to the view of the failed
    // attach.
    EXPECT_EQ(view->nativeStarts, 1);
    EXPECT_TRUE(core.nativeTracesActive());
}

TEST_F(EditorCoreTest, AThrowingResizeHandlerStaysInTheCore)
{
    ASSERT_TRUE(core.attach(parentWindow()));
    // The handler keeps throwing through all three calls below. An exception that left the core
    // would end the test as a failure, so reaching the last line is the result.
    core.onResizeRequest = [](std::int32_t, std::int32_t) { throw std::bad_alloc(); };
    view->pageMessage(R"({"type":"resize","width":1200,"height":600})");
    core.onSize(1500, 900);
    core.tick();
    SUCCEED();
}

TEST(FrameBarcodeTest, OnlyExactlyOneSwitchesItOn)
{
    struct Case
    {
        const char* value; // nullptr: unset
        bool on;
    };
    const Case cases[] = {{"1", true},   {"", false},     {"0", false},
                          {"1 ", false}, {"true", false}, {nullptr, false}};
    // The cases change the variable within one process, so this also requires that each call reads
    // the environment anew: a value cached from the first case would stay on.
    for (const Case& c : cases)
    {
        setBarcodeVariable(c.value);
        EXPECT_EQ(frameBarcodeEnabled(), c.on) << (c.value ? c.value : "unset");
    }
    // Leaves the variable unset for later tests, whichever case stands last in the table.
    setBarcodeVariable(nullptr);
}

} // namespace
} // namespace kelmar::editor
