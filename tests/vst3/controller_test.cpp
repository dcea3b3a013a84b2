/*
 * Plays the host's part against the Controller and its Editor views, using the SDK's host classes,
 * small fakes and an EditorWorld in place of the real platform. Channel attributes are merged into
 * the controller's kept info, and a token message connects the controller to an engine in the
 * process-wide registry, which then receives that info. Views come from createView or are built
 * directly, are attached to a made-up window and are measured through what they ask of the frame
 * and send to the page. A view's size depends on the world's scale, so tests set that before they
 * attach.
 */
#include "editor/editor_core_world.h"
#include "engine/engine.h"
#include "engine/engine_registry.h"
#include "vst3/controller.h"
#include "vst3/editor.h"
#include "vst3/engine_token.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar::vst3
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using editor::testing::EditorWorld;

// Widens each char to one UTF-16 unit, which is right for ASCII only.
std::u16string utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// One setChannelContextInfos call: the attributes given, unset ones left out.
struct Announce
{
    // Unset is not the same as empty or zero: an empty name is still written to the list, and a
    // test depends on that.
    std::optional<std::string> name = std::nullopt;
    std::optional<int64> colour = std::nullopt;
    std::optional<int64> index = std::nullopt;
    std::optional<int64> nameSpace = std::nullopt;
};

IPtr<HostAttributeList> attributes(const Announce& a)
{
    // owned() adopts the reference that new starts with; a plain IPtr from the pointer would add a
    // second one and leak the list.
    IPtr<HostAttributeList> list = owned(new HostAttributeList());
    if (a.name)
        list->setString(ChannelContext::kChannelNameKey,
                        reinterpret_cast<const TChar*>(utf16(*a.name).c_str()));
    if (a.colour)
        list->setInt(ChannelContext::kChannelColorKey, *a.colour);
    if (a.index)
        list->setInt(ChannelContext::kChannelIndexKey, *a.index);
    if (a.nameSpace)
        list->setInt(ChannelContext::kChannelIndexNamespaceOrderKey, *a.nameSpace);
    return list;
}

// Without a token the message still has the right ID but lacks the attribute. The registry's u64
// travels as int64 with the same bits.
IPtr<HostMessage> tokenMessage(std::optional<int64> token)
{
    IPtr<HostMessage> message = owned(new HostMessage());
    message->setMessageID(kEngineTokenMessageId);
    if (token)
        message->getAttributes()->setInt(kEngineTokenAttribute, *token);
    return message;
}

// A vector lets one expectation compare all four edges and print them when they differ.
std::vector<int32> edges(const ViewRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

// The address of a static gives a parent that is not null, but it is no real window handle.
void* parentWindow()
{
    static int window = 0;
    return &window;
}

// A host frame that records the sizes asked for; it may answer by calling onSize itself, with a
// size of its own choosing, as Ardour does.
class RecordingFrame : public FObject, public IPlugFrame
{
public:
    std::vector<ViewRect> asked;
    bool callsOnSize = false;
    ViewRect granted{0, 0, 1200, 900};
    tresult answer = kResultOk;

    // With callsOnSize the view is re-entered before its own resizeView call has returned. The
    // size passed on is granted, whatever was asked, and answer is returned in both modes.
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        asked.push_back(*rect);
        if (callsOnSize)
            view->onSize(&granted);
        return answer;
    }

    // These SDK macros supply queryInterface and the reference count through FObject, so the frame
    // can be held in an IPtr like a host object.
    OBJ_METHODS(RecordingFrame, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IPlugFrame)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// An attribute list that throws on reading an integer. Reading a string only reports failure, so
// the exception comes from the integer attributes.
class ThrowingList : public FObject, public IAttributeList
{
public:
    tresult PLUGIN_API setInt(AttrID, int64) override { return kResultOk; }
    tresult PLUGIN_API getInt(AttrID, int64&) override { throw std::runtime_error("host"); }
    tresult PLUGIN_API setFloat(AttrID, double) override { return kResultOk; }
    tresult PLUGIN_API getFloat(AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString(AttrID, const TChar*) override { return kResultOk; }
    tresult PLUGIN_API getString(AttrID, TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary(AttrID, const void*, uint32) override { return kResultOk; }
    tresult PLUGIN_API getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }

    OBJ_METHODS(ThrowingList, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IAttributeList)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

class ControllerTest : public ::testing::Test
{
protected:
    ControllerTest() : controller(owned(new Controller(world.platform())))
    {
        // The registry outlives the test, so the destructor has to take the entry out again.
        token = engine::registerEngine(world.engine);
    }
    ~ControllerTest() override { engine::unregisterEngine(token); }

    // The IPtr adopts the reference that createView returns. When it is the last one, the view is
    // destroyed as the IPtr goes out of scope.
    IPtr<IPlugView> view()
    {
        IPtr<IPlugView> made = owned(controller->createView("editor"));
        EXPECT_TRUE(made);
        return made;
    }

    // Declared before controller, whose initialiser calls world.platform(). Members are destroyed
    // in reverse order, so the controller also goes before the world.
    EditorWorld world;
    std::uint64_t token = 0;
    IPtr<Controller> controller;
};

// The calls are made in order on one controller; expected is the kept info after the last of them.
struct InfoCase
{
    const char* what;
    std::vector<Announce> calls;
    engine::ChannelInfo expected;
};

// The order is namespace * 100000 + index: 1 and 4 give 100004, and a later namespace 5 joins the
// kept index 3 to 500003. Namespace 21474 with index 83647 is exactly 2147483647, while 21475 with
// 0 is 2147500000 and wraps to -2147467296. Of the colour only the low 24 bits stay, so 0xFF336699
// becomes 0x336699 with or without sign extension.
TEST_F(ControllerTest, MergesEachAnnouncementIntoTheKeptInfo)
{
    const std::string longName(300, 'x');
    const std::vector<InfoCase> cases = {
        {"colour alone drops alpha", {{.colour = 0xFF336699}}, {"", 0x336699, std::nullopt}},
        {"sign-extended colour",
         {{.colour = static_cast<int32>(0xFF336699u)}},
         {"", 0x336699, std::nullopt}},
        {"colour keeps name and order",
         {{.name = "Bass", .index = 4, .nameSpace = 1}, {.colour = 0xFF336699}},
         {"Bass", 0x336699, 100004}},
        {"index then namespace",
         {{.index = 3, .nameSpace = 2}, {.nameSpace = 5}},
         {"", {}, 500003}},
        {"namespace alone makes no order", {{.nameSpace = 5}}, {"", {}, std::nullopt}},
        {"index alone", {{.index = 7}}, {"", {}, 7}},
        {"empty name keeps the old", {{.name = "Scope"}, {.name = ""}}, {"Scope", {}, {}}},
        {"a long name keeps 255 units", {{.name = longName}}, {std::string(255, 'x'), {}, {}}},
        {"the order wraps to 32 bits", {{.index = 0, .nameSpace = 21475}}, {"", {}, -2147467296}},
        {"the largest order that fits",
         {{.index = 83647, .nameSpace = 21474}},
         {"", {}, 2147483647}},
    };
    for (const InfoCase& c : cases)
    {
        // A new controller for each case, because info kept from the one before would be merged
        // into this one.
        IPtr<Controller> fresh = owned(new Controller(world.platform()));
        for (const Announce& a : c.calls)
            ASSERT_EQ(fresh->setChannelContextInfos(attributes(a)), kResultOk) << c.what;
        // Fatal, since the next line dereferences the optional.
        ASSERT_TRUE(fresh->channelInfo()) << c.what;
        EXPECT_EQ(*fresh->channelInfo(), c.expected) << c.what;
    }
    EXPECT_EQ(controller->setChannelContextInfos(nullptr), kInvalidArgument);
    // The fixture's controller has had only the null list, which must not leave even an empty info
    // behind.
    EXPECT_FALSE(controller->channelInfo());
}

TEST_F(ControllerTest, InfoReachesTheEngineBeforeAndAfterTheToken)
{
    ASSERT_EQ(controller->setChannelContextInfos(attributes({.name = "Scope", .index = 1})),
              kResultOk);
    // The controller already keeps the info, but without a token it has no engine to give it to.
    EXPECT_EQ(world.engine->channelInfo(), engine::ChannelInfo{});
    ASSERT_EQ(controller->notify(tokenMessage(static_cast<int64>(token))), kResultOk);
    EXPECT_EQ(controller->engine(), world.engine);
    // The token alone brings the info kept so far to the engine; the host does not have to
    // announce it again.
    EXPECT_EQ(world.engine->channelInfo(), (engine::ChannelInfo{"Scope", {}, 1}));
    ASSERT_EQ(controller->setChannelContextInfos(attributes({.colour = 0x80FF0000})), kResultOk);
    // Once connected, a new announcement goes straight on to the engine, merged: the name and
    // order stay and 0x80FF0000 loses its top byte.
    EXPECT_EQ(world.engine->channelInfo(), (engine::ChannelInfo{"Scope", 0xFF0000, 1}));
}

TEST_F(ControllerTest, ATokenWithoutAnEngineLeavesNone)
{
    ASSERT_EQ(controller->notify(tokenMessage(static_cast<int64>(token))), kResultOk);
    // A message without the token, or a list-less one, changes nothing.
    EXPECT_EQ(controller->notify(tokenMessage(std::nullopt)), kResultOk);
    EXPECT_EQ(controller->engine(), world.engine);

    auto expired = std::make_shared<engine::Engine>();
    const std::uint64_t gone = engine::registerEngine(expired);
    // Drops the only owner while the entry stays registered, so the token is known but its engine
    // is gone.
    expired.reset();
    for (const std::uint64_t stale : {gone, token + 1})
    {
        ASSERT_EQ(controller->notify(tokenMessage(static_cast<int64>(stale))), kResultOk);
        // A token that leads nowhere also disconnects the engine set earlier; the controller does
        // not hold on to the old one.
        EXPECT_FALSE(controller->engine());
    }
    engine::unregisterEngine(gone);

    // The token's int64 bits are the registry's u64, also above the int64 range.
    IPtr<Controller> other = owned(new Controller(world.platform()));
    ASSERT_EQ(other->notify(tokenMessage(static_cast<int64>(token))), kResultOk);
    EXPECT_EQ(other->engine(), world.engine);
    other->terminate();
    // terminate() lets go of the engine.
    EXPECT_FALSE(other->engine());

    // A view made now has no engine and says so to the page.
    IPtr<IPlugView> made = view();
    ASSERT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
    // The page's hello sets off the answer: first the about message, then the error.
    world.view->pageMessage(editor::testing::kHello);
    EXPECT_EQ(world.types(), (std::vector<std::string>{"about", "error"}));
    EXPECT_NE(world.view->messages.back().find("\"engineUnavailable\""), std::string::npos);
    EXPECT_EQ(made->removed(), kResultOk);
}

TEST_F(ControllerTest, OtherMessagesGoToTheBase)
{
    IPtr<HostMessage> text = owned(new HostMessage());
    text->setMessageID("Somebody else's");
    // Compared with what a bare ComponentBase answers, so the test does not fix the SDK's own
    // result code.
    EXPECT_EQ(controller->notify(text), ComponentBase().notify(text));
    EXPECT_EQ(controller->notify(nullptr), kInvalidArgument);
}

TEST_F(ControllerTest, AnswersItsInterfacesAndViewsOnlyForEditor)
{
    // FUnknownPtr asks through queryInterface, as a host would, and releases the result itself.
    // The cast chooses the base through which the question is put.
    FUnknownPtr<ChannelContext::IInfoListener> listener(
        static_cast<IEditController*>(controller.get()));
    EXPECT_TRUE(listener);
    EXPECT_TRUE(controller->isTypeOf("EditController"));
    EXPECT_EQ(controller->setComponentState(nullptr), kResultOk);
    // The name must match exactly: another case, an empty name and a trailing space are each
    // refused.
    for (const char* name : {"Editor", "", "editor "})
        EXPECT_EQ(controller->createView(name), nullptr) << name;
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    EXPECT_TRUE(view());
}

TEST_F(ControllerTest, AThrowingHostListIsAnInternalError)
{
    IPtr<ThrowingList> list = owned(new ThrowingList());
    // The exception from getInt must end inside the controller, since the host calls through a
    // binary interface that has only result codes.
    EXPECT_EQ(controller->setChannelContextInfos(list), kInternalError);
    // The failed read leaves no partly merged info.
    EXPECT_FALSE(controller->channelInfo());
}

TEST_F(ControllerTest, TheViewAttachesOnlyToHwnd)
{
    int views = 0;
    editor::EditorPlatform counting = world.platform();
    // The capture copies the original function before the assignment replaces it. Calling
    // counting.createWebView inside the lambda instead would make it call itself.
    counting.createWebView = [&views, make = counting.createWebView](auto&&... args)
    {
        ++views;
        return make(std::forward<decltype(args)>(args)...);
    };
    // Built directly and without an engine, so that the counting platform is used in place of the
    // fixture's.
    IPtr<IPlugView> made = owned(new Editor(nullptr, counting));
    EXPECT_EQ(made->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    EXPECT_EQ(made->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(made->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(made->attached(parentWindow(), kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(made->attached(nullptr, kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(made->attached(parentWindow(), nullptr), kResultFalse);
    // A wrong type, a missing parent and a missing type are all turned down before a web view is
    // created.
    EXPECT_EQ(views, 0);
    EXPECT_EQ(made->canResize(), kResultTrue);
    EXPECT_EQ(made->onSize(nullptr), kInvalidArgument);
    EXPECT_EQ(made->checkSizeConstraint(nullptr), kInvalidArgument);

    ASSERT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
    // A second attach without removed builds the editor again.
    ASSERT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
    // One web view for each successful attach.
    EXPECT_EQ(views, 2);
    EXPECT_EQ(made->removed(), kResultOk);
}

TEST_F(ControllerTest, AFailedAttachIsAnInternalError)
{
    editor::EditorPlatform failing = world.platform();
    // Makes the attach fail part way, after its arguments have been accepted.
    failing.createWebView = [](auto&&...) -> std::unique_ptr<editor::WebView>
    { throw std::runtime_error("no web view"); };
    IPtr<Editor> made = owned(new Editor(nullptr, failing));
    // The exception becomes a result code. made then goes out of scope, so a view whose attach
    // failed must also be destroyed without trouble.
    EXPECT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kInternalError);
}

TEST_F(ControllerTest, SizeConstraintWidensAtTheWindowScale)
{
    world.scale = 1.5;
    IPtr<IPlugView> made = view();
    ASSERT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
    // 1000 by 400 is too small on both axes. The expected minimum of 1560 by 750 at scale 1.5 is
    // 1040 by 500 at scale 1. The left and top edges stay, so right becomes 1570 and bottom 770.
    ViewRect rect(10, 20, 1010, 420);
    ASSERT_EQ(made->checkSizeConstraint(&rect), kResultOk);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.getWidth(), 1560);
    EXPECT_EQ(rect.getHeight(), 750);
    // Larger sizes stay; a corner near the end of the range saturates.
    ViewRect large(0, 0, 3000, 2000);
    ASSERT_EQ(made->checkSizeConstraint(&large), kResultOk);
    EXPECT_EQ(edges(large), edges(ViewRect(0, 0, 3000, 2000)));
    // Only 100 units are left before the int32 limit, so adding the minimum width or height would
    // overflow. The far edges stop at the limit, and the rectangle ends up smaller than the
    // minimum.
    const int32 far = std::numeric_limits<int32>::max() - 100;
    ViewRect corner(far, far, far, far);
    ASSERT_EQ(made->checkSizeConstraint(&corner), kResultOk);
    EXPECT_EQ(corner.right, std::numeric_limits<int32>::max());
    EXPECT_EQ(corner.bottom, std::numeric_limits<int32>::max());
    made->removed();
}

TEST_F(ControllerTest, AResizeIsAppliedOnceWhetherOrNotTheHostCallsOnSize)
{
    // The first pass has the host call onSize from within resizeView, the second leaves it to the
    // view.
    for (const bool hostCalls : {true, false})
    {
        SCOPED_TRACE(hostCalls);
        // Set back before the view is made, because the first pass leaves the scale at 1.5.
        world.scale = 1.0;
        IPtr<RecordingFrame> frame = owned(new RecordingFrame());
        frame->callsOnSize = hostCalls;
        IPtr<IPlugView> made = view();
        ViewRect before;
        made->getSize(&before);
        ASSERT_EQ(made->setFrame(frame), kResultOk);
        world.scale = 1.5; // the parent's scale differs from the view's: attach asks for a size
        ASSERT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
        // Exactly one request, so a nested onSize with another size does not start a second round.
        ASSERT_EQ(frame->asked.size(), 1u);
        // 3 / 2 is the change of scale from 1.0 to 1.5 in whole numbers.
        EXPECT_EQ(frame->asked[0].getWidth(), before.getWidth() * 3 / 2);
        ViewRect now;
        made->getSize(&now);
        // The host's own onSize is the last word; without it the view applies what it asked.
        EXPECT_EQ(edges(now), edges(hostCalls ? frame->granted : frame->asked[0]));
        // The web view has to follow the size that the view reports, whichever side set it.
        EXPECT_EQ(world.view->width, now.getWidth());
        made->removed();
    }
    world.scale = 1.0;
    IPtr<RecordingFrame> refusing = owned(new RecordingFrame());
    // This host turns the request down and does not call onSize.
    refusing->answer = kResultFalse;
    refusing->callsOnSize = false;
    IPtr<IPlugView> made = view();
    ViewRect before;
    made->getSize(&before);
    made->setFrame(refusing);
    world.scale = 2.0;
    ASSERT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
    ViewRect now;
    made->getSize(&now);
    // The attach still succeeds, but the view keeps its old size, because applying a refused one
    // would make it differ from the host's window.
    EXPECT_EQ(edges(now), edges(before));
    made->removed();
}

TEST_F(ControllerTest, AViewReleasedWithoutRemovedTearsDown)
{
    ASSERT_EQ(controller->notify(tokenMessage(static_cast<int64>(token))), kResultOk);
    // Declared outside the inner block, so it outlives the view and the engine is still in use
    // while the view is torn down.
    editor::testing::AudioThread audio(*world.engine);
    {
        IPtr<IPlugView> made = view();
        ASSERT_EQ(made->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
        world.view->pageMessage(editor::testing::kHello);
        // Waits for a first message to the page, so that the view is really working when its last
        // reference goes at the closing brace, without a call to removed().
        world.runUntil([&] { return !world.view->messages.empty(); });
    }
    // Nothing of the view is left to run: the loop has no closure that reaches it.
    world.loop.runOnce(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
}

// farEdge(near, size) adds the two and clamps to the int32 range: 10 and 100 give 110, and max - 5
// plus 100 stays at max. Sizes may be negative, so min + 5 with -100 stops at min.
TEST(EditorEdgeTest, FarEdgeSaturates)
{
    constexpr int32 top = std::numeric_limits<int32>::max();
    constexpr int32 bottom = std::numeric_limits<int32>::min();
    EXPECT_EQ(farEdge(10, 100), 110);
    EXPECT_EQ(farEdge(top - 5, 100), top);
    EXPECT_EQ(farEdge(bottom + 5, -100), bottom);
    EXPECT_EQ(farEdge(-50, 20), -30);
}

} // namespace
} // namespace kelmar::vst3
