// EventLoop: a small message loop for a thread that has no host's loop to run the UI dispatcher
// on (off Windows, and in tests): messages posted from any thread and repeating timers, handled
// one at a time on the loop's thread. One per thread. post, postWakeUp and quit: any thread;
// everything else: the loop's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kelmar::editor
{

class EventLoop
{
public:
    using Message = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // What a wake-up is addressed to; it stays valid until removeReceiver.
    class Receiver
    {
    public:
        virtual void onWakeUp() noexcept = 0;

    protected:
        ~Receiver() = default;
    };

    // Binds the calling thread to this loop. Throws std::logic_error when the thread has one.
    EventLoop();
    // Unbinds the thread; messages and timers still pending are dropped.
    ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The calling thread's loop, or null.
    static EventLoop* current() noexcept;

    // Any thread. Queues the message behind every message posted before it.
    void post(Message message);
    // Any thread. Queues a wake-up for the receiver (one allocation-free message).
    void postWakeUp(Receiver& receiver);
    // The receiver's pending wake-ups are dropped; after this none reaches it.
    void removeReceiver(Receiver& receiver) noexcept;

    // The message runs every interval (at least 1 ms) from now on, until stopTimer. As with a
    // window timer, it runs only when no posted message waits, and a late timer runs once, not
    // once per interval missed. Answers the timer's id (never 0).
    unsigned startTimer(std::chrono::milliseconds interval, Message onTimer);
    void stopTimer(unsigned id) noexcept;

    // Handles one posted message, or else one timer due by now (and not after until), waiting
    // until then for one; false when none came or quit was called. A message's exception passes
    // through to the caller; the loop stays usable.
    bool runOnce(Clock::time_point until);
    // Handles every message, including those that they post, and the timers due now.
    void runPending();
    // Handles messages and timers until quit.
    void run();
    // Any thread: makes run return after the message it is handling.
    void quit();

private:
    struct Queued
    {
        Receiver* receiver = nullptr; // a wake-up when set, else message
        Message message;
    };
    struct Timer
    {
        Clock::duration interval;
        Clock::time_point due;
        std::shared_ptr<Message> onTimer; // shared so that a timer may stop itself while running
    };

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    // Under mutex_. Handled from next_ on; emptied (keeping capacity) once all are handled.
    std::vector<Queued> queued_;
    std::size_t next_ = 0;
    bool quitting_ = false;
    // The loop's thread only.
    std::map<unsigned, Timer> timers_;
    unsigned nextTimerId_ = 1;
};

} // namespace kelmar::editor
