// UiDispatchCore: the queue, wake-up and drain that every UiDispatcher shares; a platform's
// dispatcher only carries the wake-up message and the timer messages to it. post: any thread;
// the rest: the UI thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kelmar::editor
{

class UiDispatchCore
{
public:
    using Closure = std::function<void()>;
    // Sends one wake-up message to the UI thread; false when it could not be sent.
    using SendWakeUp = std::function<bool()>;

    explicit UiDispatchCore(SendWakeUp sendWakeUp);

    UiDispatchCore(const UiDispatchCore&) = delete;
    UiDispatchCore& operator=(const UiDispatchCore&) = delete;

    // Any thread. Queues the closure and sends a wake-up unless one is outstanding. A send that
    // fails leaves none outstanding, so the next post sends again and the next timer message
    // drains.
    void post(Closure closure);

    // UI thread. Keeps the closure for good, at an address that stays put when a running
    // repeating closure adds another; answers its timer id (index + 1).
    std::size_t addRepeating(Closure closure);

    // UI thread, on the wake-up message: runs the queued closures in posting order. A closure
    // posted meanwhile runs in a later drain.
    void wakeUp() noexcept;

    // UI thread, on a timer message. An id of no repeating closure (0, or above their count)
    // answers false: the message is not ours. Otherwise drains a queue that no wake-up will
    // reach, runs repeating closure id - 1, and answers true.
    bool timer(std::size_t id) noexcept;

private:
    void drain() noexcept;

    SendWakeUp sendWakeUp_;
    std::mutex mutex_;
    // Under mutex_: the closures posted since the last drain, and whether a wake-up message was
    // sent for them and has not been handled yet.
    std::vector<Closure> queue_;
    bool wakeUpOutstanding_ = false;
    // UI thread: storage for the next drain's batch, so that steady running allocates nothing.
    std::vector<Closure> spare_;
    std::deque<Closure> repeating_;
};

} // namespace kelmar::editor
