// The frame worker's hand-off and the native frame path, each beside its baseline:
// - WorkerWake: from PeriodicWorker::wake to the start of the task's run, beside the same
//   hand-off through a bare condition variable (CondVarHandOff). Manual time is the latency of
//   one hand-off; the counter median_us is the median over the run's iterations.
// - NativePath: one native frame of 16 lanes of 3,840 min/max columns: the layer's request, the
//   worker's step (the stand-in's write of the frame, the page copy), the layer's take, and the
//   page's flush when a copy is due. StandInWrite is the stand-in's write alone, Memcpy one copy
//   of the same bytes; the flow's own cost is NativePath - StandInWrite.
#include "editor/event_loop.h"
#include "editor/frame_flow.h"
#include "editor/frame_source.h"
#include "editor/periodic_worker.h"
#include "editor/ui_dispatcher.h"
#include "engine/analysis/frame_header.h"
#include "engine/capture/monotonic_nanos.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using kelmar::editor::EventLoop;
using kelmar::editor::FrameFlow;
using kelmar::editor::FrameSource;
using kelmar::editor::PeriodicWorker;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kHourMicroseconds = 3'600'000'000;
constexpr std::size_t kFrameSize = kelmar::engine::analysis::kFrameHeaderSize + 16 * 3840 * 2 * 4;

std::int64_t nanosNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Runs one hand-off per iteration: handOff() must make the other thread store its start time in
// started and then bump runs.
template <typename HandOff>
void measureHandOffs(benchmark::State& state, std::atomic<std::int64_t>& started,
                     std::atomic<int>& runs, HandOff handOff)
{
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    for (auto _ : state)
    {
        const int before = runs.load(std::memory_order_acquire);
        // Let the other thread settle into its wait.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        const std::int64_t t0 = nanosNow();
        handOff();
        while (runs.load(std::memory_order_acquire) == before)
        {
        }
        const double seconds = static_cast<double>(started.load() - t0) * 1e-9;
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
    }
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2] * 1e6;
}

void WorkerWake(benchmark::State& state)
{
    std::atomic<std::int64_t> started{0};
    std::atomic<int> runs{0};
    PeriodicWorker worker(
        [&]
        {
            started.store(nanosNow());
            runs.fetch_add(1, std::memory_order_release);
        },
        kHourMicroseconds);
    while (runs.load() == 0)
    {
    }
    measureHandOffs(state, started, runs, [&] { worker.wake(); });
}
BENCHMARK(WorkerWake)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

void CondVarHandOff(benchmark::State& state)
{
    std::atomic<std::int64_t> started{0};
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
    bool stop = false;
    std::thread waiter(
        [&]
        {
            std::unique_lock lock(mutex);
            for (;;)
            {
                condition.wait(lock, [&] { return signalled || stop; });
                if (stop)
                    return;
                signalled = false;
                started.store(nanosNow());
                runs.fetch_add(1, std::memory_order_release);
            }
        });
    measureHandOffs(state, started, runs,
                    [&]
                    {
                        {
                            std::lock_guard lock(mutex);
                            signalled = true;
                        }
                        condition.notify_one();
                    });
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    condition.notify_one();
    waiter.join();
}
BENCHMARK(CondVarHandOff)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

// Writes the same full frame each time, as an analyzer writes its frame into the reused buffer.
class FullFrames final : public FrameSource
{
public:
    FullFrames() : frame_(kFrameSize, 0x3c) { frame_[1] = 0; }

    bool nextFrame(std::vector<std::uint8_t>& out) override
    {
        out.resize(frame_.size());
        std::memcpy(out.data(), frame_.data(), frame_.size());
        return true;
    }
    void poll() override {}

private:
    std::vector<std::uint8_t> frame_;
};

void NativePath(benchmark::State& state)
{
    EventLoop loop;
    std::unique_ptr<kelmar::editor::UiDispatcher> dispatcher =
        kelmar::editor::createLoopUiDispatcher();
    FullFrames analyzer;
    FrameFlow* self = nullptr;
    std::size_t pageBytes = 0;
    FrameFlow flow(analyzer, *dispatcher,
                   [&](std::span<const std::uint8_t> bytes)
                   {
                       pageBytes += bytes.size();
                       self->requestPageFrame();
                   });
    self = &flow;
    flow.setPacingCallbacks([](std::uint64_t ns) { benchmark::DoNotOptimize(ns); },
                            kelmar::engine::monotonicNanos);
    flow.setNativeMode(true);
    flow.requestPageFrame();
    std::vector<std::uint8_t> layerFrame;
    for (auto _ : state)
    {
        flow.requestNativeFrame(0);
        flow.step();
        benchmark::DoNotOptimize(flow.takeNativeFrame(layerFrame));
        loop.runPending();
    }
    benchmark::DoNotOptimize(pageBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameSize));
}
BENCHMARK(NativePath);

void StandInWrite(benchmark::State& state)
{
    FullFrames analyzer;
    std::vector<std::uint8_t> out;
    for (auto _ : state)
    {
        analyzer.nextFrame(out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameSize));
}
BENCHMARK(StandInWrite);

void Memcpy(benchmark::State& state)
{
    std::vector<std::uint8_t> from(kFrameSize, 0x3c);
    std::vector<std::uint8_t> to(kFrameSize);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), kFrameSize);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameSize));
}
BENCHMARK(Memcpy);

} // namespace
