// A freeze at 768 kHz: the hold control's capture of 1,835,008 stereo frames (7/8 of the ring of
// 2^21) out of a full ring, beside the ring's reads of those frames and a plain memcpy of the
// same bytes. Items are frames; the time of one capture, against the frame worker's period of
// 2 ms, is the share of frames it delays.
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/engine.h"
#include "engine/transport/display_clock.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace
{

using kelmar::engine::captureFramesFor;
using kelmar::engine::DisplayClock;
using kelmar::engine::Engine;
using kelmar::engine::analysis::FreezeCommand;
using kelmar::engine::analysis::HoldControl;
using kelmar::engine::analysis::SweepPlacer;

constexpr double kRate = 768000.0;
constexpr std::uint64_t kHeld = 1835008;

class NoFreeze final : public FreezeCommand
{
public:
    void freeze(bool) override {}
};

// An engine at 768 kHz whose ring of 2^21 frames is full.
std::shared_ptr<Engine> fullEngine()
{
    auto engine = std::make_shared<Engine>();
    engine->sampleRate.store(kRate);
    engine->ring.resize(captureFramesFor(kRate));
    std::vector<float> block(4096, 0.5f);
    const float* channels[] = {block.data(), block.data()};
    while (engine->ring.newest() < engine->ring.capacity())
    {
        engine->ring.write(channels, 2, static_cast<std::int32_t>(block.size()));
    }
    return engine;
}

void BM_CaptureAndFreeze(benchmark::State& state)
{
    const std::shared_ptr<Engine> engine = fullEngine();
    DisplayClock clock(engine);
    SweepPlacer placer;
    NoFreeze analyzer;
    HoldControl control(engine, analyzer, clock, placer);
    for (auto _ : state)
    {
        if (!control.captureAndFreeze(kRate, 0, std::nullopt))
        {
            state.SkipWithError("capture failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHeld);
    state.SetBytesProcessed(state.iterations() * kHeld * 2 * std::int64_t{sizeof(float)});
}
BENCHMARK(BM_CaptureAndFreeze)->Unit(benchmark::kMillisecond);

// The ring's own validated reads of the same frames, which the capture is made of.
void BM_RingReads(benchmark::State& state)
{
    const std::shared_ptr<Engine> engine = fullEngine();
    std::vector<float> hold(2 * kHeld);
    const std::uint64_t start = engine->ring.newest() - kHeld;
    for (auto _ : state)
    {
        const bool read = engine->ring.read(0, start, std::span(hold).first(kHeld)) &&
                          engine->ring.read(1, start, std::span(hold).last(kHeld));
        benchmark::DoNotOptimize(read);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHeld);
    state.SetBytesProcessed(state.iterations() * kHeld * 2 * std::int64_t{sizeof(float)});
}
BENCHMARK(BM_RingReads)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state)
{
    const std::vector<float> ring(2 * (std::uint64_t{1} << 21), 0.5f);
    std::vector<float> hold(ring.size());
    for (auto _ : state)
    {
        std::memcpy(hold.data(), ring.data(), kHeld * sizeof(float));
        std::memcpy(hold.data() + hold.size() / 2, ring.data() + ring.size() / 2,
                    kHeld * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHeld);
    state.SetBytesProcessed(state.iterations() * kHeld * 2 * std::int64_t{sizeof(float)});
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

} // namespace
