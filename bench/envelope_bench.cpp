// Trace envelopes: the min/max pass over a large capture against the memory-bandwidth limit, the
// incremental and scrolling envelopes, and windowed-sinc upsampling.
#include "engine/analysis/column_envelope.h"
#include "engine/analysis/column_extremes.h"
#include "engine/analysis/scrolling_envelope.h"
#include "engine/analysis/sinc_kernel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <vector>

namespace
{

using namespace kelmar::engine::analysis;

constexpr std::size_t kSamples = 8 * 1024 * 1024;
constexpr std::uint64_t kColumns = 16384;

const std::vector<float>& capture()
{
    static const std::vector<float> x = []
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        std::vector<float> v(kSamples);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::sin(0.001f * static_cast<float>(i)) + noise(rng);
        return v;
    }();
    return x;
}

// Reads the capture as if it repeated forever.
const auto readWrapped = [](std::uint64_t start, std::span<float> out)
{
    const std::vector<float>& x = capture();
    std::size_t at = start % x.size();
    for (std::size_t done = 0; done < out.size();)
    {
        const std::size_t n = std::min(out.size() - done, x.size() - at);
        std::memcpy(out.data() + done, x.data() + at, n * sizeof(float));
        done += n;
        at = 0;
    }
    return true;
};

void BM_MemcpyScan(benchmark::State& state)
{
    const std::vector<float>& x = capture();
    std::vector<float> copy(x.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), x.data(), x.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(x.size() * sizeof(float)));
}
BENCHMARK(BM_MemcpyScan)->Unit(benchmark::kMillisecond);

void BM_MinMaxColumns(benchmark::State& state)
{
    const std::vector<float>& x = capture();
    std::vector<float> out(2 * kColumns);
    for (auto _ : state)
    {
        for (std::uint64_t j = 0; j < kColumns; ++j)
        {
            const std::size_t begin = j * x.size() / kColumns;
            const std::size_t end = (j + 1) * x.size() / kColumns;
            const ColumnExtremes e = columnExtremes(std::span(x).subspan(begin, end - begin));
            out[2 * j] = e.min;
            out[2 * j + 1] = e.max;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(x.size() * sizeof(float)));
}
BENCHMARK(BM_MinMaxColumns)->Unit(benchmark::kMillisecond);

void BM_BuildColumnsRefined(benchmark::State& state)
{
    const std::vector<float>& x = capture();
    ExtremeRefiner refiner;
    std::vector<float> out;
    for (auto _ : state)
    {
        buildColumns(x, 7, 7, kColumns, out, refiner);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(x.size() * sizeof(float)));
}
BENCHMARK(BM_BuildColumnsRefined)->Unit(benchmark::kMillisecond);

void BM_HasNonFinite(benchmark::State& state)
{
    const std::vector<float>& x = capture();
    for (auto _ : state)
        benchmark::DoNotOptimize(hasNonFinite(x));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(x.size() * sizeof(float)));
}
BENCHMARK(BM_HasNonFinite)->Unit(benchmark::kMillisecond);

// A change of 1,000 samples in the middle of an 8 M-sample run of 16,384 columns.
void BM_ColumnEnvelopeChange1000(benchmark::State& state)
{
    ColumnEnvelope envelope;
    envelope.configure(kSamples, kColumns, true, 7, 7);
    envelope.update(0, kSamples, readWrapped, {});
    std::uint64_t from = kSamples / 2;
    for (auto _ : state)
    {
        envelope.update(from, from + 1000, readWrapped, {});
        from = (from + 7919) % (kSamples - 1000);
    }
    benchmark::DoNotOptimize(envelope.values().data());
}
BENCHMARK(BM_ColumnEnvelopeChange1000)->Unit(benchmark::kMicrosecond);

// A window of 2,048 columns over 2^20 samples moving by k columns a frame.
void BM_ScrollColumns(benchmark::State& state)
{
    const auto k = static_cast<std::uint64_t>(state.range(0));
    const ScrollLayout layout{1u << 20, 2048};
    ScrollingEnvelope envelope;
    std::uint64_t first = 0;
    envelope.update(0, first, layout, readWrapped);
    for (auto _ : state)
    {
        first += k;
        benchmark::DoNotOptimize(envelope.update(0, first, layout, readWrapped).data());
    }
}
BENCHMARK(BM_ScrollColumns)->Arg(1)->Arg(16)->Arg(128)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_UpsampleTrace(benchmark::State& state)
{
    const auto P = static_cast<std::uint64_t>(state.range(0));
    const std::vector<float>& x = capture();
    const auto samples = std::span(x).first(1000 + 32);
    SincKernel kernel(kUpsamplingKernel);
    std::vector<float> out;
    for (auto _ : state)
    {
        upsampleTrace(kernel, samples, 16, 16, P, out, {});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_UpsampleTrace)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

} // namespace
