// The UI dispatcher over the portable event loop: what runs when, in which order, and what a
// failed wake-up, a throwing closure or a destruction with closures queued leave behind.
#include "editor/event_loop.h"
#include "editor/ui_dispatch_core.h"
#include "editor/ui_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelmar::editor
{
namespace
{

using namespace std::chrono_literals;

// A UI thread: its loop, a dispatcher on it that counts (and can fail) its wake-up sends, and a
// log of what ran.
struct UiThread
{
    // Declared before the dispatcher because creating one needs a loop on this thread. Members are
    // destroyed in reverse order, so the loop also outlives the dispatcher.
    EventLoop loop;
    int wakeUpsSent = 0;
    int wakeUpsToFail = 0;
    // The callback returns true to make a send fail. With wakeUpsToFail at 1, the first send fails
    // and lowers it to 0, and later ones go through. Failed sends are counted in wakeUpsSent as
    // well.
    std::unique_ptr<UiDispatcher> dispatcher = createLoopUiDispatcher(
        [this]
        {
            ++wakeUpsSent;
            return wakeUpsToFail > 0 && wakeUpsToFail-- > 0;
        });
    std::string log;

    // The closure keeps a pointer to this object, so it must not run after the object is gone.
    UiDispatcher::Closure note(char c)
    {
        return [this, c] { log += c; };
    }
};

// The post comes before 'a' is logged, yet 'b' runs second: post() queues even on the UI thread
// and does not call the closure directly.
TEST(UiDispatcher, APostOnTheUiThreadRunsFromTheLoopAfterTheCurrentMessage)
{
    UiThread ui;
    ui.loop.post(
        [&]
        {
            ui.dispatcher->post(ui.note('b'));
            ui.log += 'a';
        });
    ui.loop.runPending();
    EXPECT_EQ(ui.log, "ab");
}

TEST(UiDispatcher, PostsBeforeTheWakeUpIsHandledShareOneWakeUpAndOneDrainInOrder)
{
    UiThread ui;
    ui.dispatcher->post(ui.note('a'));
    ui.dispatcher->post(ui.note('b'));
    ui.dispatcher->post(ui.note('c'));
    EXPECT_EQ(ui.wakeUpsSent, 1);
    // One step of the loop runs all three closures; the second call returns false because no
    // further message is waiting.
    ASSERT_TRUE(ui.loop.runOnce(EventLoop::Clock::now()));
    EXPECT_EQ(ui.log, "abc");
    EXPECT_FALSE(ui.loop.runOnce(EventLoop::Clock::now()));
}

// A drain takes only what was queued when it began. 'c' needs a second wake-up, so a closure that
// keeps posting itself cannot hold the loop in one drain.
TEST(UiDispatcher, AClosurePostedByARunningClosureRunsInTheNextDrain)
{
    UiThread ui;
    ui.dispatcher->post(
        [&]
        {
            ui.log += 'a';
            ui.dispatcher->post(ui.note('c'));
        });
    ui.dispatcher->post(ui.note('b'));
    ASSERT_TRUE(ui.loop.runOnce(EventLoop::Clock::now()));
    EXPECT_EQ(ui.log, "ab");
    EXPECT_EQ(ui.wakeUpsSent, 2);
    ui.loop.runPending();
    EXPECT_EQ(ui.log, "abc");
}

TEST(UiDispatcher, DestructionDropsQueuedClosuresUnrun)
{
    UiThread ui;
    ui.dispatcher->post(ui.note('a'));
    // The loop lives on, so running it afterwards shows that a wake-up left in it does not reach
    // the closures of the destroyed dispatcher.
    ui.dispatcher.reset();
    ui.loop.runPending();
    EXPECT_EQ(ui.log, "");
}

// An exception ends only the closure that threw it, both in a drain and in a repeating closure.
// The wait below ends only once 't' has been logged.
TEST(UiDispatcher, AThrowingOrEmptyClosureLeavesTheOthersRun)
{
    UiThread ui;
    ui.dispatcher->post(ui.note('a'));
    ui.dispatcher->post([] { throw std::runtime_error("closure"); });
    ui.dispatcher->post({});
    ui.dispatcher->post(ui.note('b'));
    ui.loop.runPending();
    EXPECT_EQ(ui.log, "ab");
    ui.dispatcher->every(1, [] { throw std::out_of_range("tick"); });
    ui.dispatcher->every(1, ui.note('t'));
    while (ui.log.size() < 3)
        ui.loop.runOnce(EventLoop::Clock::now() + 1s);
    EXPECT_EQ(ui.log, "abt");
}

// 'a' stays queued after the failed send, and the next post tries again. The count of 2 includes
// the failure, and the one drain that follows keeps the posting order.
TEST(UiDispatcher, AClosureWhoseWakeUpFailedRunsAtTheNextPost)
{
    UiThread ui;
    ui.wakeUpsToFail = 1;
    ui.dispatcher->post(ui.note('a'));
    ui.loop.runPending();
    EXPECT_EQ(ui.log, "");
    ui.dispatcher->post(ui.note('b'));
    EXPECT_EQ(ui.wakeUpsSent, 2);
    ui.loop.runPending();
    EXPECT_EQ(ui.log, "ab");
}

TEST(UiDispatcher, AClosureWhoseWakeUpFailedRunsAtTheNextTimer)
{
    UiThread ui;
    ui.dispatcher->every(1, ui.note('t'));
    ui.wakeUpsToFail = 1;
    ui.dispatcher->post(ui.note('a'));
    while (ui.log.empty())
        ui.loop.runOnce(EventLoop::Clock::now() + 1s);
    // The timer first drains the queue left behind, then runs its own closure, hence 'a' before
    // 't' in a single step.
    EXPECT_EQ(ui.log, "at");
}

TEST(UiDispatcher, RepeatingClosuresRunInTurnAndOneMayAddAnother)
{
    UiThread ui;
    int ticks = 0;
    ui.dispatcher->every(1,
                         [&]
                         {
                             // Adds the second closure while the first is running, so the store of
                             // repeating closures has to bear growing during a call. The first
                             // must go on ticking afterwards.
                             if (++ticks == 1)
                                 ui.dispatcher->every(1, ui.note('n'));
                         });
    while (ui.log.size() < 3)
        ui.loop.runOnce(EventLoop::Clock::now() + 1s);
    EXPECT_GE(ticks, 3);
}

TEST(UiDispatcher, PostsFromOtherThreadsRunOnTheUiThreadInEachThreadsOrder)
{
    UiThread ui;
    const std::thread::id uiThread = std::this_thread::get_id();
    int foreign = 0;
    std::string order;
    std::thread poster(
        [&]
        {
            for (char c : std::string("wxyz"))
                ui.dispatcher->post(
                    [&, c]
                    {
                        // Adds 1 for each closure that runs on a thread other than the UI thread.
                        foreign += std::this_thread::get_id() != uiThread;
                        order += c;
                    });
        });
    // All posts are finished before the loop runs, so the expected order does not depend on
    // timing.
    poster.join();
    ui.loop.runPending();
    EXPECT_EQ(order, "wxyz");
    EXPECT_EQ(foreign, 0);
}

// Ids start at 1 in the order of adding, so 0 and 3 match nothing here. The false result lets the
// caller pass a foreign timer on.
TEST(UiDispatchCore, TimerIdsOfNoRepeatingClosureAreNotOurs)
{
    UiDispatchCore core([] { return true; });
    std::string log;
    core.addRepeating([&] { log += '1'; });
    core.addRepeating([&] { log += '2'; });
    EXPECT_FALSE(core.timer(0));
    EXPECT_FALSE(core.timer(3));
    EXPECT_EQ(log, "");
    EXPECT_TRUE(core.timer(2));
    EXPECT_TRUE(core.timer(1));
    EXPECT_EQ(log, "21");
}

// The sender reports success, so a wake-up is on its way and the timer leaves 'a' to it. Only
// after a failed send does a timer drain the queue.
TEST(UiDispatchCore, ATimerLeavesAQueueWithAWakeUpOutstandingToTheWakeUp)
{
    UiDispatchCore core([] { return true; });
    std::string log;
    core.addRepeating([&] { log += 't'; });
    core.post([&] { log += 'a'; });
    EXPECT_TRUE(core.timer(1));
    EXPECT_EQ(log, "t");
    core.wakeUp();
    EXPECT_EQ(log, "ta");
}

TEST(EventLoop, OneLoopPerThreadAndTheDispatcherNeedsOne)
{
    EXPECT_EQ(EventLoop::current(), nullptr);
    EXPECT_THROW(createLoopUiDispatcher(), std::runtime_error);
    EventLoop loop;
    EXPECT_EQ(EventLoop::current(), &loop);
    EXPECT_THROW(EventLoop(), std::logic_error);
    // The current loop belongs to a thread: another thread sees none although this one has a loop.
    std::thread([] { EXPECT_EQ(EventLoop::current(), nullptr); }).join();
}

TEST(EventLoop, RunEndsAtQuitFromAnotherThread)
{
    EventLoop loop;
    bool ran = false;
    std::thread other(
        [&]
        {
            loop.post([&] { ran = true; });
            loop.quit();
        });
    // Must return even if quit() was called before run() began.
    loop.run();
    other.join();
    // The quit may come before or after the message; either way run returned, and the message
    // runs now if it did not.
    loop.runPending();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace kelmar::editor
