// The Windows UI dispatcher on its message-only window: one wake-up message however many posts,
// drains in posting order, timer messages of other ids left to DefWindowProcW, and a failed
// wake-up recovered at the next post or timer message.
#include "editor/ui_dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <windows.h>

namespace kelmar::editor
{
namespace
{

// Has to equal the message number the dispatcher posts, or dispatchWakeUps() would find nothing.
constexpr UINT kWakeUp = WM_APP + 1;

struct UiThread
{
    int wakeUpsToFail = 0;
    // Returning true makes a send fail; the counter stops at 0, after which sends go through.
    std::unique_ptr<UiDispatcher> dispatcher =
        createUiDispatcher([this] { return wakeUpsToFail > 0 && wakeUpsToFail-- > 0; });
    // Initialised after the dispatcher, whose creation makes the window. The search goes by class
    // name alone, so with two dispatchers alive it cannot tell which window belongs to which.
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"KelmarVantorelUiDispatcher", nullptr);
    std::string log;

    UiDispatcher::Closure note(char c)
    {
        return [this, c] { log += c; };
    }

    // Takes the queued wake-up messages off the thread's queue, dispatching each.
    int dispatchWakeUps()
    {
        int count = 0;
        MSG message;
        // The filter takes wake-ups of this window only and leaves timer messages queued. One
        // posted by a closure during the dispatch is picked up by the same loop and counted.
        while (PeekMessageW(&message, window, kWakeUp, kWakeUp, PM_REMOVE))
        {
            ++count;
            DispatchMessageW(&message);
        }
        return count;
    }

    void pump()
    {
        MSG message;
        // A null window takes messages for every window of this thread, timers included.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
};

TEST(UiDispatcherWin, APostOnTheUiThreadRunsFromTheMessageLoop)
{
    UiThread ui;
    ASSERT_NE(ui.window, nullptr);
    ui.dispatcher->post(ui.note('a'));
    EXPECT_EQ(ui.log, "");
    ui.pump();
    EXPECT_EQ(ui.log, "a");
}

// 'c' is posted during the first drain and therefore runs after 'b', in a drain of its own.
TEST(UiDispatcherWin, PostsBeforeTheWakeUpIsHandledShareOneWakeUpMessage)
{
    UiThread ui;
    ui.dispatcher->post(
        [&]
        {
            ui.log += 'a';
            ui.dispatcher->post(ui.note('c'));
        });
    ui.dispatcher->post(ui.note('b'));
    EXPECT_EQ(ui.dispatchWakeUps(), 2); // the second one was posted by the first drain
    EXPECT_EQ(ui.log, "abc");
}

TEST(UiDispatcherWin, TimerMessagesOfOtherIdsRunNothing)
{
    UiThread ui;
    // The long interval keeps real timers from firing during the test; the messages are sent by
    // hand instead. On the same thread SendMessageW calls the window procedure directly, so the
    // log can be checked at once.
    ui.dispatcher->every(1'000'000, ui.note('1'));
    ui.dispatcher->every(1'000'000, ui.note('2'));
    SendMessageW(ui.window, WM_TIMER, 0, 0);
    SendMessageW(ui.window, WM_TIMER, 3, 0);
    EXPECT_EQ(ui.log, "");
    SendMessageW(ui.window, WM_TIMER, 2, 0);
    SendMessageW(ui.window, WM_TIMER, 1, 0);
    EXPECT_EQ(ui.log, "21");
}

TEST(UiDispatcherWin, AWindowTimerRunsTheRepeatingClosure)
{
    UiThread ui;
    ui.dispatcher->every(1, ui.note('t'));
    MSG message;
    // GetMessageW blocks until a message arrives. It gives 0 for a quit message and -1 for an
    // error, and both end the loop.
    while (ui.log.empty() && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    EXPECT_EQ(ui.log, "t");
}

TEST(UiDispatcherWin, DestructionDropsQueuedClosuresUnrun)
{
    UiThread ui;
    ui.dispatcher->post(ui.note('a'));
    // Destroying the dispatcher while its wake-up is still undelivered must leave nothing for the
    // pump to run.
    ui.dispatcher.reset();
    ui.pump();
    EXPECT_EQ(ui.log, "");
}

TEST(UiDispatcherWin, AThrowingOrEmptyClosureLeavesTheOthersRun)
{
    UiThread ui;
    ui.dispatcher->post(ui.note('a'));
    ui.dispatcher->post([] { throw std::runtime_error("closure"); });
    ui.dispatcher->post({});
    ui.dispatcher->post(ui.note('b'));
    ui.pump();
    EXPECT_EQ(ui.log, "ab");
}

TEST(UiDispatcherWin, AClosureWhoseWakeUpFailedRunsAtTheNextPostOrTimer)
{
    UiThread ui;
    ui.dispatcher->every(1'000'000, ui.note('t'));
    ui.wakeUpsToFail = 1;
    ui.dispatcher->post(ui.note('a'));
    // A failed send puts no message in the queue, while 'a' stays with the dispatcher.
    EXPECT_EQ(ui.dispatchWakeUps(), 0);
    ui.dispatcher->post(ui.note('b'));
    // The wake-up of the second post drains both closures, the older first.
    EXPECT_EQ(ui.dispatchWakeUps(), 1);
    EXPECT_EQ(ui.log, "ab");

    ui.wakeUpsToFail = 1;
    ui.dispatcher->post(ui.note('c'));
    // With the send failed again, the timer message drains 'c' before its own closure logs 't'.
    SendMessageW(ui.window, WM_TIMER, 1, 0);
    EXPECT_EQ(ui.log, "abct");
}

// A window class name can be registered only once, so creating the second dispatcher must cope
// with the class being there already.
TEST(UiDispatcherWin, ASecondDispatcherOnTheSameThreadReusesTheClass)
{
    UiThread first;
    UiThread second;
    second.dispatcher->post(second.note('b'));
    first.dispatcher->post(first.note('a'));
    // One pump serves both dispatchers, since it takes messages for the whole thread. The logs are
    // joined by owner, so the result does not depend on which closure ran first.
    first.pump();
    EXPECT_EQ(first.log + second.log, "ab");
}

} // namespace
} // namespace kelmar::editor
