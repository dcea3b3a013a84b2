// The page session through a protocol client that speaks to it as the page does: message texts in,
// through the one parse, and the texts posted back through the web view's transport out, over a
// real engine and analyzer.
#include "editor/page_messages.h"
#include "editor/page_session.h"
#include "editor/webview/fake_web_view.h"
#include "editor/webview/web_view_transport.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/engine.h"
#include "engine/live_engines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using engine::SettingId;
using nlohmann::json;

// The view is 1000 wide at pixel ratio 1, which makes 1000 columns for the analyzer.
constexpr const char* kHello =
    R"({"type":"hello","protocolVersion":23,"viewWidth":1000,"pixelRatio":1})";

// This is compared as text, so order and number format count: the JSON library sorts members by
// name, writes a double with its .0 (48000.0) and an integer without (2). The native flags are
// absent because they are off by default. A new setting or a changed default has to be entered
// here as well.
constexpr const char* kDefaultSnapshot =
    R"({"inputChannels":2,"protocolVersion":23,"sampleRate":48000.0,"settings":{)"
    R"("align":"on","autoFreeze":"on","beatDivision":"regular","beatSpan":"oneBar",)"
    R"("channelViews":["left","right"],"compare":"off","compareLane":"sum",)"
    R"("concertPitch":440.0,"displayMode":"single","freeSpan":4.0,"gridDensity":"medium",)"
    R"("gridType":"grid","hoverReadout":"off","laneChannel":"mid","laneLabels":"on",)"
    R"("meter":"off","readoutSource":"mid","timeBase":"beats","traceShape":"line",)"
    R"("triggerHoldOff":0.0,"triggerHysteresis":0.01,"triggerLevel":0.0,"triggerMode":"auto",)"
    R"("triggerPosition":0.1,"triggerSlope":"rising","triggerSource":"mid","triggerSpan":1.0,)"
    R"("verticalScale":0.0,"viewLayout":"stacked"},"type":"snapshot"})";

// The page's end: sends texts as the editor core routes them, reads what was posted since the
// last read.
class PageSessionTest : public ::testing::Test
{
protected:
    // The engine must be on the live list for the analyzer to find it as a track and build its
    // lane.
    PageSessionTest() { live.add(engine); }

    // Text that does not parse is dropped before the session sees it, so a test notices it only as
    // a missing answer.
    void send(const std::string& text)
    {
        if (const std::optional<json> message = parsePageMessage(text))
            session.handleMessage(*message);
    }

    // Hands out each posted text once: it copies from the read mark to the end and moves the mark.
    // Calling it just to discard what is there is fine, but a second call in a row gives an empty
    // list.
    std::vector<std::string> texts()
    {
        std::vector<std::string> fresh(view.messages.begin() + static_cast<long>(read),
                                       view.messages.end());
        read = view.messages.size();
        return fresh;
    }

    // Uses up the unread texts, as texts() does. A text that is not JSON makes the parse throw,
    // which fails the test.
    std::vector<json> received()
    {
        std::vector<json> parsed;
        for (const std::string& text : texts())
            parsed.push_back(json::parse(text));
        return parsed;
    }

    // Uses up the unread texts too, so call either this or received() for the same answers, not
    // both.
    std::vector<std::string> types()
    {
        std::vector<std::string> names;
        for (const json& m : received())
            names.push_back(m.at("type").get<std::string>());
        return names;
    }

    // The snapshot is read and dropped, so the next read holds only what the test itself caused.
    void open()
    {
        send(kHello);
        texts();
    }

    // What the frame worker would do before the next tick.
    void buildLanes() { analyzer.updateLanes(engine->settings()); }

    // The member has the name of the namespace. Before :: the compiler looks only for namespaces
    // and types, so engine::Engine still works inside the class. Keep the order of the members:
    // analyzer is built from engine and live, and session from the engine, the analyzer and the
    // transport.
    std::shared_ptr<engine::Engine> engine = std::make_shared<engine::Engine>();
    engine::LiveEngines live;
    engine::analysis::Analyzer analyzer{engine, live};
    testing::FakeWebView view;
    WebViewTransport transport{view};
    PageSession session{*engine, analyzer, transport};
    // Index of the first message in view.messages that no test has read yet.
    std::size_t read = 0;
};

TEST_F(PageSessionTest, AGoodHelloSendsTheDefaultSnapshot)
{
    send(kHello);
    EXPECT_EQ(texts(), std::vector<std::string>{kDefaultSnapshot});
    EXPECT_TRUE(session.helloDone());
    EXPECT_EQ(analyzer.takeCommands().columns, 1000u);
    // This is the second take, so taking the commands does not clear the reset count: one good
    // hello leaves it at 1.
    EXPECT_EQ(analyzer.takeCommands().resetCount, 1u);
}

TEST_F(PageSessionTest, HellosAreGoodOnlyForTheNumber23)
{
    struct Case
    {
        const char* version; // the member's JSON text, or nullptr for none
        const char* named;   // the version the error names; nullptr for a good hello
    };
    // The version is compared as a number, so 23.0 and 2.3e1 are as good as 23, while the string
    // "23" is not. A wrong number is named in the error, anything else is "unknown". Whole numbers
    // are written out up to 9007199254740991, which is 2^53 - 1; from 2^53 on they appear in the
    // form of a double.
    const Case cases[] = {
        {"23", nullptr},
        {"23.0", nullptr},
        {"2.3e1", nullptr},
        {"\"23\"", "unknown"},
        {"22", "22"},
        {"-5", "-5"},
        {"22.5", "22.5"},
        {"1e20", "1e+20"},
        {"9007199254740991", "9007199254740991"},
        {"9007199254740992", "9.007199254740992e+15"},
        {"18446744073709551615", "1.8446744073709552e+19"},
        {"null", "unknown"},
        {"true", "unknown"},
        {"[23]", "unknown"},
        {nullptr, "unknown"},
    };
    // All cases share one session and the good ones come first, so the first bad version also has
    // to close a session that is open.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version ? c.version : "missing");
        // The object is left open here; the closing brace is added on sending, after the optional
        // version member.
        std::string hello = R"({"type":"hello")";
        if (c.version)
            hello += std::string(R"(,"protocolVersion":)") + c.version;
        send(hello + "}");
        const std::vector<std::string> posted = texts();
        ASSERT_EQ(posted.size(), 1u);
        if (c.named == nullptr)
        {
            EXPECT_TRUE(session.helloDone());
            EXPECT_EQ(json::parse(posted[0]).at("type"), "snapshot");
        }
        else
        {
            EXPECT_FALSE(session.helloDone());
            EXPECT_EQ(posted[0],
                      std::string(R"({"code":"protocolMismatch","message":"The UI speaks )"
                                  R"(protocol version )") +
                          c.named + R"(; the engine speaks version 23.","type":"error"})");
        }
    }
}

TEST_F(PageSessionTest, ABadHelloClosesTheSessionUntilTheNextGoodOne)
{
    open();
    send(R"({"type":"hello","protocolVersion":22})");
    EXPECT_EQ(types(), std::vector<std::string>{"error"});
    send(R"({"type":"setSetting","name":"meter","value":"on"})");
    send(R"({"type":"freeze","frozen":true})");
    // A change made on the engine's side would normally go out with the next sync; the closed
    // session stays silent.
    engine->setSetting(SettingId::triggerLevel, 0.5);
    session.sync();
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(engine->settings().value(SettingId::meter), 0.0);
    EXPECT_FALSE(analyzer.takeCommands().frozen);

    send(kHello);
    const std::vector<json> reopened = received();
    ASSERT_EQ(reopened.size(), 1u);
    // The value set while the session was closed reaches the page in the new snapshot, not as a
    // separate message.
    EXPECT_EQ(reopened[0].at("settings").at("triggerLevel"), 0.5);
    session.sync();
    EXPECT_TRUE(texts().empty()) << "the snapshot filled the cache";
}

TEST_F(PageSessionTest, EveryGoodHelloForgetsTheGenerationsSent)
{
    buildLanes();
    // A lane set of 0 would mean that no lanes were built, and the checks below would have nothing
    // to find.
    const std::uint32_t laneSet = analyzer.lanes().laneSet;
    ASSERT_NE(laneSet, 0u);
    // The second round is the one that matters: the lane set and track list are the same as
    // before, yet both are sent again. Lanes follow the snapshot at once, while tracks wait for
    // the next sync.
    for (int k = 0; k < 2; ++k)
    {
        send(kHello);
        const std::vector<json> posted = received();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0].at("type"), "snapshot");
        EXPECT_EQ(posted[1].at("type"), "lanes");
        EXPECT_EQ(posted[1].at("laneSet"), laneSet);
        EXPECT_EQ(types(), std::vector<std::string>{});
        session.sync();
        EXPECT_EQ(types(), std::vector<std::string>{"tracks"});
    }
}

TEST_F(PageSessionTest, MessagesBeforeAGoodHelloAndNativeToPageTypesAreIgnored)
{
    // The trailing underscore keeps the array from hiding texts(), which is called further down.
    const char* texts_[] = {
        R"({"type":"setSetting","name":"meter","value":"on"})",
        R"({"type":"viewport","viewWidth":500,"pixelRatio":1})",
        R"({"type":"freeze","frozen":true})",
        R"({"type":"pan","seconds":1})",
        R"({"type":"arm"})",
        R"({"type":"view","start":0.25,"end":0.5})",
        R"({"type":"showTracks","ids":[5]})",
        R"({"type":"previewFix","on":true})",
    };
    for (const char* text : texts_)
        send(text);
    session.sync();
    EXPECT_TRUE(texts().empty());
    // Equal to a default-made value: not one of the messages above reached the analyzer.
    EXPECT_EQ(analyzer.takeCommands(), engine::analysis::Commands{});
    EXPECT_EQ(engine->settings(), engine::defaultSettings());
    EXPECT_TRUE(engine->shownTracks().empty());

    open();
    // Each message also carries the name and value of a valid setting, so a type wrongly handled
    // as setSetting would give itself away by an echo.
    for (const char* type : {"snapshot", "stateChanged", "error", "lanes", "tracks",
                             "nativeGraphicsLost", "about", "resize", "contact", "nonsense"})
        send(std::string(R"({"type":")") + type + R"(","name":"meter","value":"on"})");
    EXPECT_TRUE(texts().empty());
}

TEST_F(PageSessionTest, OnlyStrictObjectsWithAStringTypeParse)
{
    // Unknown members and outer blanks are accepted. Comments, a second value after the object and
    // numbers too large for a double, such as 1e400, are refused. The last case is an ordinary
    // literal because a raw string would not turn \xff into the byte that makes the text invalid
    // UTF-8.
    const struct
    {
        const char* text;
        bool taken;
    } cases[] = {
        {R"({"type":"arm"})", true},
        {R"(  {"type":"arm","x":[1,{"y":null}]}  )", true},
        {R"({"type":"arm"} // a comment)", false},
        {R"(/* c */ {"type":"arm"})", false},
        {R"({"type":"arm"} {})", false},
        {R"({"type":"arm","x":1e400})", false},
        {R"({"type":"arm","x":-1e400})", false},
        {R"({"type":7})", false},
        {R"({"kind":"arm"})", false},
        {R"(["arm"])", false},
        {R"("arm")", false},
        {"", false},
        {"{\"type\":\"a\xff\"}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePageMessage(c.text).has_value(), c.taken) << c.text;
}

TEST_F(PageSessionTest, ViewportsRoundTheClampedProduct)
{
    open();
    // The product is rounded and then held within 1 to 16384: 800.4 * 1.25 = 1000.5 gives 1001.
    // 1e200 * 1e200 overflows to infinity and gives 16384; 1e-300 * 1e-300 underflows to 0 and
    // still gives 1. The sign is therefore judged on each member and not on the product, and a
    // zero, negative, missing or non-number member drops the message.
    const struct
    {
        const char* members;
        std::uint64_t columns; // 0: ignored, the 1000 of the hello stays
    } cases[] = {
        {R"("viewWidth":800.4,"pixelRatio":1.25)", 1001},
        {R"("viewWidth":20000,"pixelRatio":1)", 16384},
        {R"("viewWidth":1e200,"pixelRatio":1e200)", 16384},
        {R"("viewWidth":1e300,"pixelRatio":2)", 16384},
        {R"("viewWidth":0.001,"pixelRatio":0.001)", 1},
        {R"("viewWidth":1e-300,"pixelRatio":1e-300)", 1},
        {R"("viewWidth":640,"pixelRatio":1.5)", 960},
        {R"("viewWidth":0,"pixelRatio":1)", 0},
        {R"("viewWidth":800,"pixelRatio":-1)", 0},
        {R"("viewWidth":800)", 0},
        {R"("pixelRatio":1)", 0},
        {R"("viewWidth":"800","pixelRatio":1)", 0},
        {R"("viewWidth":800,"pixelRatio":null)", 0},
    };
    for (const auto& c : cases)
    {
        // Set anew for each case, so an ignored message reads 1000 and not the result of the case
        // before.
        analyzer.setColumns(1000);
        send(std::string(R"({"type":"viewport",)") + c.members + "}");
        EXPECT_EQ(analyzer.takeCommands().columns, c.columns == 0 ? 1000u : c.columns) << c.members;
    }
    EXPECT_TRUE(texts().empty());
}

TEST_F(PageSessionTest, ShowTracksPassesTheUnsignedIntegersOn)
{
    open();
    engine->setShownTracks({9});
    // The rows build on each other. Entries that are not unsigned integers are skipped and the
    // rest keep their order, so the first row gives 3 and 7. The largest 64-bit value arrives
    // unchanged, which a double could not carry. A missing or non-array member leaves the list of
    // the second row in place, while an empty array clears it.
    const struct
    {
        const char* ids; // the member's JSON text, or nullptr for none
        std::vector<std::uint64_t> shown;
    } cases[] = {
        {"[3, -1, 2.5, \"4\", 7]", {3, 7}},
        {"[18446744073709551615, null, true, [1], 0]", {18446744073709551615u, 0}},
        {nullptr, {18446744073709551615u, 0}},
        {"5", {18446744073709551615u, 0}},
        {"[]", {}},
    };
    for (const auto& c : cases)
    {
        std::string text = R"({"type":"showTracks")";
        if (c.ids)
            text += std::string(R"(,"ids":)") + c.ids;
        send(text + "}");
        EXPECT_EQ(engine->shownTracks(), c.shown) << (c.ids ? c.ids : "missing");
    }
}

TEST_F(PageSessionTest, CommandsActOnlyWithMembersOfTheirKind)
{
    open();
    // There is no conversion between kinds: 1 is not true and "0.5" is not a number. A view with
    // one bad end is dropped whole, so the good start is not applied by itself.
    for (const char* text : {
             R"({"type":"freeze","frozen":1})",
             R"({"type":"freeze"})",
             R"({"type":"pan","seconds":"2"})",
             R"({"type":"view","start":0.25})",
             R"({"type":"view","start":0.25,"end":"0.5"})",
             R"({"type":"previewFix","on":"true"})",
         })
        send(text);
    EXPECT_EQ(analyzer.takeCommands().viewEnd, 1.0);
    engine::analysis::Commands expected = analyzer.takeCommands();
    EXPECT_FALSE(expected.frozen);
    EXPECT_FALSE(expected.previewFix);

    send(R"({"type":"freeze","frozen":true})");
    send(R"({"type":"pan","seconds":2})");
    send(R"({"type":"arm"})");
    send(R"({"type":"view","start":0.25,"end":0.5})");
    send(R"({"type":"previewFix","on":true})");
    // One take holds the effect of all five messages; they are gathered until the analyzer's
    // commands are taken.
    const engine::analysis::Commands c = analyzer.takeCommands();
    EXPECT_TRUE(c.frozen);
    EXPECT_EQ(c.panSeconds, 2.0);
    EXPECT_TRUE(c.arm);
    EXPECT_EQ(c.viewStart, 0.25);
    EXPECT_EQ(c.viewEnd, 0.5);
    EXPECT_TRUE(c.previewFix);
    EXPECT_TRUE(texts().empty());
}

TEST_F(PageSessionTest, AKnownSettingIsAlwaysEchoedWithTheEngineValue)
{
    open();
    // Order matters, as the rows share one engine. The first sets triggerLevel to 0.5, and the
    // next three, with a missing, a wrong-kind and an out-of-range value, are answered with that
    // same 0.5. Channel views come back in the engine's order, whatever order the page used, and
    // an empty list changes nothing. A name must match exactly, so "Meter" gets no answer.
    const struct
    {
        const char* members;
        const char* echo; // the exact answer, or nullptr for none
    } cases[] = {
        {R"("name":"triggerLevel","value":0.5)",
         R"({"name":"triggerLevel","type":"stateChanged","value":0.5})"},
        {R"("name":"triggerLevel")",
         R"({"name":"triggerLevel","type":"stateChanged","value":0.5})"},
        {R"("name":"triggerLevel","value":"0.25")",
         R"({"name":"triggerLevel","type":"stateChanged","value":0.5})"},
        {R"("name":"triggerLevel","value":1.5)",
         R"({"name":"triggerLevel","type":"stateChanged","value":0.5})"},
        {R"("name":"concertPitch","value":442)",
         R"({"name":"concertPitch","type":"stateChanged","value":442.0})"},
        {R"("name":"beatSpan","value":"twoBars")",
         R"({"name":"beatSpan","type":"stateChanged","value":"twoBars"})"},
        {R"("name":"beatSpan","value":5)",
         R"({"name":"beatSpan","type":"stateChanged","value":"twoBars"})"},
        {R"("name":"channelViews","value":["side","left"])",
         R"({"name":"channelViews","type":"stateChanged","value":["left","side"]})"},
        {R"("name":"channelViews","value":[])",
         R"({"name":"channelViews","type":"stateChanged","value":["left","side"]})"},
        {R"("name":"viewLayout","value":null)",
         R"({"name":"viewLayout","type":"stateChanged","value":"stacked"})"},
        {R"("name":"Meter","value":"on")", nullptr},
        {R"("name":7,"value":"on")", nullptr},
        {R"("value":"on")", nullptr},
    };
    for (const auto& c : cases)
    {
        send(std::string(R"({"type":"setSetting",)") + c.members + "}");
        const std::vector<std::string> posted = texts();
        if (c.echo)
            EXPECT_EQ(posted, std::vector<std::string>{c.echo}) << c.members;
        else
            EXPECT_TRUE(posted.empty()) << c.members;
    }
    // A list of views is held as a single number: left with side is 9.
    EXPECT_EQ(engine->settings().value(SettingId::channelViews), 9.0);
    session.sync();
    EXPECT_TRUE(texts().empty()) << "the echoes updated the cache";
}

TEST_F(PageSessionTest, ASyncSendsTheSettingsTheHostLoadedInIdOrder)
{
    open();
    // A second engine serves only to make a saved state, which is then loaded the way a host
    // would.
    engine::Engine saved;
    saved.setSetting(SettingId::meter, 1.0);
    saved.setSetting(SettingId::verticalScale, -12.0);
    saved.setSetting(SettingId::triggerLevel, 0.25);
    engine->loadState(saved.saveState());

    session.sync();
    // The settings were made in the order meter, verticalScale, triggerLevel, and the answers come
    // in another: neither that order nor the alphabet decides. Settings equal to what the snapshot
    // already told the page are not sent.
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           R"({"name":"verticalScale","type":"stateChanged","value":-12.0})",
                           R"({"name":"triggerLevel","type":"stateChanged","value":0.25})",
                           R"({"name":"meter","type":"stateChanged","value":"on"})"}));
    session.sync();
    EXPECT_TRUE(texts().empty());
}

TEST_F(PageSessionTest, ASyncSendsASnapshotWhenTheAudioFormatChanged)
{
    open();
    // The setting and the sample rate change before the same sync. The snapshot carries both, so
    // no stateChanged follows for the meter.
    engine->setSetting(SettingId::meter, 1.0);
    engine->sampleRate.store(96000.0);
    session.sync();
    std::vector<json> posted = received();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].at("type"), "snapshot");
    EXPECT_EQ(posted[0].at("sampleRate"), 96000.0);
    EXPECT_EQ(posted[0].at("settings").at("meter"), "on");
    session.sync();
    EXPECT_TRUE(texts().empty());

    engine->inputChannels.store(1);
    session.sync();
    posted = received();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].at("inputChannels"), 1);

    // NaN compares unequal even to itself, so each sync sees a changed format and sends a snapshot
    // again. The texts still parse, because the JSON library writes NaN as null.
    engine->sampleRate.store(std::numeric_limits<double>::quiet_NaN());
    for (int tick = 0; tick < 2; ++tick)
    {
        session.sync();
        EXPECT_EQ(types(), std::vector<std::string>{"snapshot"}) << "a NaN never equals";
    }
}

TEST_F(PageSessionTest, TracksAndLanesFollowTheirGenerations)
{
    engine->setChannelInfo({"own", std::nullopt, 0});
    auto other = std::make_shared<engine::Engine>();
    other->setChannelInfo({"bass", 0x336699u, 1});
    live.add(other);
    open();
    // A sync does not build the track list itself; until updateLanes() has run there is nothing to
    // send.
    session.sync();
    EXPECT_TRUE(texts().empty()) << "no list was built yet";

    buildLanes();
    session.sync();
    // Tracks go out before lanes. The colour is a plain decimal number: 0x336699 is 3368601. The
    // plugin's own track is shown without being asked for, and the other one has no lane yet. The
    // lane set number is taken from the analyzer, since the test does not fix its value.
    EXPECT_EQ(texts(),
              (std::vector<std::string>{
                  R"({"tracks":[{"colour":null,"id":1,"instance":0,"name":"own","own":true,)"
                  R"("shown":true},{"colour":3368601,"id":2,"instance":0,"name":"bass",)"
                  R"("own":false,"shown":false}],"type":"tracks"})",
                  R"({"laneSet":)" + std::to_string(analyzer.lanes().laneSet) +
                      R"(,"lanes":[{"colour":null,"id":1,"instance":0,"name":"own",)"
                      R"("own":true}],"type":"lanes"})"}));
    session.sync();
    EXPECT_TRUE(texts().empty());

    // The message only changes the engine's list; the page hears of it after the lanes are rebuilt
    // and synced. Only id 2 is named, yet two lanes result, as the own lane stays.
    send(R"({"type":"showTracks","ids":[2]})");
    buildLanes();
    session.sync();
    const std::vector<json> posted = received();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].at("tracks").at(1).at("shown"), true);
    EXPECT_EQ(posted[1].at("lanes").size(), 2u);
    EXPECT_EQ(posted[1].at("laneSet"), analyzer.lanes().laneSet);
}

TEST_F(PageSessionTest, LostGraphicsAreToldWhenOpenAndCarriedBySnapshots)
{
    session.setNativeTraces(true);
    // Before a hello the loss is remembered but not sent; the next snapshot reports it.
    session.onNativeGraphicsLost();
    EXPECT_TRUE(texts().empty());
    send(kHello);
    json snapshot = received().at(0);
    EXPECT_EQ(snapshot.at("nativeTraces"), true);
    EXPECT_EQ(snapshot.at("nativeGraphicsLost"), true);
    EXPECT_FALSE(snapshot.contains("frameBarcode"));

    // With the session open the page is told at once by a short message, without a new snapshot.
    session.onNativeGraphicsLost();
    EXPECT_EQ(texts(), std::vector<std::string>{R"({"type":"nativeGraphicsLost"})"});
}

TEST_F(PageSessionTest, SnapshotsCarryTheNativeFlagsOnlyWhenOn)
{
    send(kHello);
    json snapshot = received().at(0);
    // The lost-graphics member depends on native traces: it is absent while they are off, and
    // present below with the value false once they are on.
    EXPECT_FALSE(snapshot.contains("nativeTraces"));
    EXPECT_FALSE(snapshot.contains("nativeGraphicsLost"));

    session.setNativeTraces(true);
    session.setFrameBarcode(true);
    // A good hello on an open session brings a fresh snapshot, which shows the flags set since the
    // first.
    send(kHello);
    snapshot = received().at(0);
    EXPECT_EQ(snapshot.at("nativeTraces"), true);
    EXPECT_EQ(snapshot.at("nativeGraphicsLost"), false);
    EXPECT_EQ(snapshot.at("frameBarcode"), true);
}

TEST(PageMessagesTest, TheEditorCoresMessagesHaveTheirTexts)
{
    // The version is part of the compared text, so a new version number has to be entered here
    // too.
    EXPECT_EQ(aboutMessage().dump(), R"({"contact":true,"type":"about","version":"0.12.2"})");
    EXPECT_EQ(engineUnavailableMessage().dump(),
              R"({"code":"engineUnavailable","message":"The editor cannot reach the plugin's )"
              R"(engine.","type":"error"})");
    // The index in the name table is the enum's value, so a new message type must take the same
    // place in both lists; a swapped pair fails here.
    for (std::size_t i = 0; i < kPageMessageTypes.size(); ++i)
        EXPECT_EQ(pageMessageTypeOf(kPageMessageTypes[i]), static_cast<PageMessageType>(i));
    // Type names are matched with their exact case.
    EXPECT_FALSE(pageMessageTypeOf("Hello"));
}

} // namespace
} // namespace kelmar::editor
