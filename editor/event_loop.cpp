/*
 * Runs posted messages, receiver wake-ups and repeating timers on one thread, a single item per
 * runOnce call, with queued items ahead of due timers. post, postWakeUp and quit change shared
 * state under the mutex and then signal, which ends the wait inside runOnce; run and runPending
 * loop around it. Callbacks run with the mutex released, so they may post, quit or change timers
 * without deadlock.
 */
#include "editor/event_loop.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kelmar::editor
{
namespace
{

thread_local EventLoop* currentLoop = nullptr;

// No single wait runs longer than this, so that a far deadline is never handed to a clock
// conversion that could overflow; a wait that ends early simply waits again.
constexpr auto kLongestWait = std::chrono::hours(1);

} // namespace

EventLoop::EventLoop()
{
    if (currentLoop != nullptr)
        throw std::logic_error("the thread already runs an event loop");
    currentLoop = this;
}

EventLoop::~EventLoop()
{
    currentLoop = nullptr;
}

EventLoop* EventLoop::current() noexcept
{
    return currentLoop;
}

void EventLoop::post(Message message)
{
    {
        std::lock_guard lock(mutex_);
        queued_.push_back({nullptr, std::move(message)});
    }
    wakeUp_.notify_one();
}

void EventLoop::postWakeUp(Receiver& receiver)
{
    {
        std::lock_guard lock(mutex_);
        queued_.push_back({&receiver, {}});
    }
    wakeUp_.notify_one();
}

// Entries are blanked rather than erased, so next_ and the queue's order stay valid. A blanked
// entry also has an empty message, so runOnce takes it and calls nothing.
void EventLoop::removeReceiver(Receiver& receiver) noexcept
{
    std::lock_guard lock(mutex_);
    for (std::size_t i = next_; i < queued_.size(); ++i)
    {
        if (queued_[i].receiver == &receiver)
            queued_[i].receiver = nullptr;
    }
}

unsigned EventLoop::startTimer(std::chrono::milliseconds interval, Message onTimer)
{
    const Clock::duration period = std::max(interval, std::chrono::milliseconds(1));
    const unsigned id = nextTimerId_++;
    timers_.emplace(
        id, Timer{period, Clock::now() + period, std::make_shared<Message>(std::move(onTimer))});
    return id;
}

void EventLoop::stopTimer(unsigned id) noexcept
{
    timers_.erase(id);
}

bool EventLoop::runOnce(Clock::time_point until)
{
    std::unique_lock lock(mutex_);
    for (;;)
    {
        // Tested before the queue, so messages still waiting when quit is called stay queued for a
        // later run.
        if (quitting_)
            return false;
        if (next_ < queued_.size())
        {
            // The item leaves the queue before the unlock: its handler may post and reallocate the
            // vector, or throw, and the item is still not run twice.
            Queued item = std::move(queued_[next_++]);
            if (next_ == queued_.size())
            {
                queued_.clear();
                next_ = 0;
            }
            lock.unlock();
            if (item.receiver != nullptr)
                item.receiver->onWakeUp();
            else if (item.message)
                item.message();
            return true;
        }
        const Clock::time_point now = Clock::now();
        auto soonest =
            std::min_element(timers_.begin(), timers_.end(),
                             [](auto& a, auto& b) { return a.second.due < b.second.due; });
        // The until bound lets runPending end: it passes one fixed time, so a 1 ms timer with a 2
        // ms handler is not picked up again and again.
        if (soonest != timers_.end() && soonest->second.due <= std::min(now, until))
        {
            // Rescheduled from now and before the call: a 100 ms timer handled 250 ms late runs
            // once, then again 100 ms later. The callback may erase its own entry, so soonest is
            // not used after the unlock.
            soonest->second.due = now + soonest->second.interval;
            std::shared_ptr<Message> onTimer = soonest->second.onTimer;
            lock.unlock();
            (*onTimer)();
            return true;
        }
        if (now >= until)
            return false;
        Clock::time_point wakeAt = std::min(until, now + kLongestWait);
        if (soonest != timers_.end())
            wakeAt = std::min(wakeAt, soonest->second.due);
        wakeUp_.wait_until(lock, wakeAt);
    }
}

void EventLoop::runPending()
{
    const Clock::time_point now = Clock::now();
    while (runOnce(now))
    {
    }
}

void EventLoop::run()
{
    while (runOnce(Clock::time_point::max()))
    {
    }
    // Clearing the flag lets run be called again; a quit that came before run makes that run
    // return at once.
    std::lock_guard lock(mutex_);
    quitting_ = false;
}

void EventLoop::quit()
{
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wakeUp_.notify_one();
}

} // namespace kelmar::editor
