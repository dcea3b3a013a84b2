// The plug-in view over the fake web view while audio runs: attached then removed, and attached
// then released without removed. Under ThreadSanitizer neither leaves a running thread or a
// closure that reaches the destroyed view.
#include "editor/editor_core_world.h"
#include "engine/engine_registry.h"
#include "vst3/controller.h"
#include "vst3/engine_token.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <chrono>

namespace kelmar::vst3
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

void* parentWindow()
{
    static int window = 0;
    return &window;
}

TEST(ControllerViewThreadsTest, RemovedAndUnremovedViewsLeaveNothingRunning)
{
    editor::testing::EditorWorld world;
    world.acceptNativeTraces = true;
    const std::uint64_t token = engine::registerEngine(world.engine);
    IPtr<Controller> controller = owned(new Controller(world.platform()));
    IPtr<HostMessage> message = owned(new HostMessage());
    message->setMessageID(kEngineTokenMessageId);
    message->getAttributes()->setInt(kEngineTokenAttribute, static_cast<int64>(token));
    ASSERT_EQ(controller->notify(message), kResultOk);
    editor::testing::AudioThread audio(*world.engine);

    for (const bool remove : {true, false})
    {
        IPtr<IPlugView> view = owned(controller->createView("editor"));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->attached(parentWindow(), kPlatformTypeHWND), kResultOk);
        world.read = 0;
        world.view->pageMessage(editor::testing::kHello);
        for (int i = 0; i < 5; ++i)
            world.view->pageRequestsFrame();
        EXPECT_TRUE(world.runUntil([&] { return !world.view->responses.empty(); }));
        if (remove)
        {
            EXPECT_EQ(view->removed(), kResultOk);
        }
    }
    world.loop.runOnce(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    controller->terminate();
    engine::unregisterEngine(token);
}

} // namespace
} // namespace kelmar::vst3
