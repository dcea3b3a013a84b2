#include "editor/periodic_worker.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace kelmar::editor
{
namespace
{

using Clock = std::chrono::steady_clock;

// now + period, saturating at the clock's end instead of wrapping into the past.
Clock::time_point deadlineAfter(Clock::time_point now, std::uint64_t periodMicroseconds) noexcept
{
    using Rep = Clock::rep;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    const std::uint64_t nanos =
        periodMicroseconds > largest / 1000 ? largest : periodMicroseconds * 1000;
    const Rep left = std::numeric_limits<Rep>::max() - now.time_since_epoch().count();
    if (nanos >= static_cast<std::uint64_t>(left))
        return Clock::time_point::max();
    return now + std::chrono::nanoseconds(static_cast<Rep>(nanos));
}

// No single wait runs longer than this, so that a far deadline is never handed to a clock
// conversion that could overflow; a wait that ends early simply waits again.
constexpr auto kLongestWait = std::chrono::hours(1);

} // namespace

PeriodicWorker::PeriodicWorker(Task task, std::uint64_t periodMicroseconds)
    : task_(std::move(task)), period_(periodMicroseconds)
{
    thread_ = std::thread([this] { runLoop(); });
}

PeriodicWorker::~PeriodicWorker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    condition_.notify_one();
    thread_.join();
}

void PeriodicWorker::wake()
{
    {
        std::lock_guard lock(mutex_);
        wake_ = true;
    }
    condition_.notify_one();
}

void PeriodicWorker::runLoop()
{
    std::unique_lock lock(mutex_);
    while (!stop_)
    {
        wake_ = false;
        lock.unlock();
        // An exception escaping the thread would end the process; the next run tries afresh.
        try
        {
            task_();
        }
        catch (...)
        {
        }
        lock.lock();
        const Clock::time_point deadline = deadlineAfter(Clock::now(), period_);
        for (;;)
        {
            if (stop_ || wake_)
                break;
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                break;
            condition_.wait_until(lock, std::min(deadline, now + kLongestWait));
        }
    }
}

} // namespace kelmar::editor
