// PeriodicWorker: a thread of its own that runs one task over and over, a fixed period after the
// end of each run, or at once when woken; the editor's frame worker is one. wake: any thread;
// construction and destruction: the owner's thread. The task runs on the worker thread alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kelmar::editor
{

class PeriodicWorker
{
public:
    using Task = std::function<void()>;

    // Starts the thread, which runs the task at once. A period of 0 runs it back to back; one too
    // long for the clock runs it only when woken. Throws std::system_error when the thread
    // cannot be started.
    PeriodicWorker(Task task, std::uint64_t periodMicroseconds);
    // Ends the wait at once; a run in progress is finished first, and no further run starts.
    ~PeriodicWorker();

    PeriodicWorker(const PeriodicWorker&) = delete;
    PeriodicWorker& operator=(const PeriodicWorker&) = delete;

    // One more run as soon as the current one (if any) has ended, however many wakes arrive
    // meanwhile. Never waits for the task.
    void wake();

private:
    void runLoop();

    Task task_;
    std::uint64_t period_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool stop_ = false; // under mutex_
    bool wake_ = false; // under mutex_
    std::thread thread_;
};

} // namespace kelmar::editor
