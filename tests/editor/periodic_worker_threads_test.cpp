// The periodic worker's runs: wakes coalesce into one run, a period of 0 runs back to back, one
// too long for the clock runs only when woken, a throwing task does not end the worker, and the
// destructor waits for a run in progress and starts no other.
#include "editor/periodic_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelmar::editor
{
namespace
{

using namespace std::chrono_literals;

constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();
// Far longer than any test runs: such a worker runs again only when woken.
constexpr std::uint64_t kHourMicroseconds = 3'600'000'000;

// Counts the task's runs; a run can be held at its start until released.
class Runs
{
public:
    void run()
    {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
    }

    void hold()
    {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }

    void release()
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    // True once count runs have started, waiting at most 10 s.
    bool reach(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return started_ >= count; });
    }

    int started()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    bool holding_ = false;
};

TEST(PeriodicWorker, WakesDuringARunYieldExactlyOneMoreRun)
{
    Runs runs;
    runs.hold();
    PeriodicWorker worker([&] { runs.run(); }, kHourMicroseconds);
    ASSERT_TRUE(runs.reach(1));
    worker.wake();
    worker.wake();
    worker.wake();
    runs.release();
    ASSERT_TRUE(runs.reach(2));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.started(), 2);
}

TEST(PeriodicWorker, AWakeDuringTheWaitEndsItAtOnce)
{
    Runs runs;
    PeriodicWorker worker([&] { runs.run(); }, kHourMicroseconds);
    ASSERT_TRUE(runs.reach(1));
    worker.wake();
    EXPECT_TRUE(runs.reach(2));
}

TEST(PeriodicWorker, APeriodOfZeroRunsBackToBack)
{
    Runs runs;
    PeriodicWorker worker([&] { runs.run(); }, 0);
    EXPECT_TRUE(runs.reach(1000));
}

TEST(PeriodicWorker, APeriodTooLongForTheClockRunsOnceThenOnlyOnWake)
{
    Runs runs;
    {
        PeriodicWorker worker([&] { runs.run(); }, kForever);
        ASSERT_TRUE(runs.reach(1));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(runs.started(), 1);
        worker.wake();
        ASSERT_TRUE(runs.reach(2));
        // The destructor ends the wait at once; a hang here fails the test by its timeout.
    }
    EXPECT_EQ(runs.started(), 2);
}

TEST(PeriodicWorker, AThrowingTaskLeavesTheWorkerRunning)
{
    Runs runs;
    PeriodicWorker worker(
        [&]
        {
            runs.run();
            throw std::runtime_error("task");
        },
        kHourMicroseconds);
    ASSERT_TRUE(runs.reach(1));
    worker.wake();
    EXPECT_TRUE(runs.reach(2));
}

TEST(PeriodicWorker, DestructionWaitsForTheRunningTaskAndStartsNoOther)
{
    Runs runs;
    runs.hold();
    auto worker = std::make_unique<PeriodicWorker>([&] { runs.run(); }, 0);
    ASSERT_TRUE(runs.reach(1));
    std::atomic<bool> destroyed{false};
    std::thread owner(
        [&]
        {
            worker.reset();
            destroyed = true;
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(destroyed);
    runs.release();
    owner.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(runs.started(), 1);
}

} // namespace
} // namespace kelmar::editor
