// Trace envelopes: the min/max pass over a large capture against the memory-bandwidth limit, the
// incremental and scrolling envelopes, and windowed-sinc upsampling.
#include "engine/analysis/envelopes/column_envelope.h"
#include "engine/analysis/envelopes/column_extremes.h"
#include "engine/analysis/envelopes/scrolling_envelope.h"
#include "engine/analysis/envelopes/sinc_kernel.h"

#include <benchmark/benchmark.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace
{

using namespace kelmar::engine::analysis;

// 8 Mi floats make 32 MiB, and over kColumns that is exactly 512 samples a column. The count stays
// under 2^24, so the index that capture() converts to float is exact for each sample.
constexpr std::size_t kSamples = 8 * 1024 * 1024;
constexpr std::uint64_t kColumns = 16384;

// Built on the first call and shared by reference afterwards, so the benchmarks read the same
// samples. They fetch it ahead of their timed loops, which keeps the cost of the sines and the
// noise out of the results.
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
    // A start of any size folds into the capture; only this first chunk can begin away from index
    // 0.
    std::size_t at = start % x.size();
    for (std::size_t done = 0; done < out.size();)
    {
        // A chunk ends at the end of the request or of the capture, whichever comes first. With
        // start 8388600 and 20 values wanted, it copies 8, then 12 from the front. A request
        // longer than the capture goes round again, and an empty one copies nothing.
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
    // Counts the bytes read, once per pass, as the min/max benchmarks do, so the rates compare
    // directly. The bytes that the copy writes are not in the figure.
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
            // Multiplying before dividing makes the end of column j equal the beginning of column
            // j + 1, so no sample is skipped or read twice. The product stays below 2^37, well
            // inside 64 bits.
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

// Columns of a window as the screen draws it: state.range(0) samples into state.range(1) columns,
// about 100 samples a column for a 4.25 s window at 48 kHz on a wide screen.
template <typename ColumnPass>
void runColumns(benchmark::State& state, ColumnPass pass)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto columns = static_cast<std::uint64_t>(state.range(1));
    // first(n) needs n to be at most kSamples; the largest registered n is 1,632,000.
    const auto x = std::span(capture()).first(n);
    std::vector<float> out(2 * columns);
    for (auto _ : state)
    {
        for (std::uint64_t j = 0; j < columns; ++j)
        {
            // Column widths differ by at most one sample when the division is uneven: 204,000
            // samples in 2,048 columns give 0 to 99, then 99 to 199. With more columns than
            // samples, some spans would be empty.
            const std::size_t begin = j * n / columns;
            const std::size_t end = (j + 1) * n / columns;
            // The pass must write its minimum and then its maximum, two floats, into the slot of
            // column j.
            pass(x.subspan(begin, end - begin), out.data() + 2 * j);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n * sizeof(float)));
}

// The reference: the values alone, in SSE2 lanes (the x86-64 baseline), no indices.
void plainMinMax(std::span<const float> x, float* out)
{
    std::size_t i = 0;
    // Starting from the infinities lets any finite sample replace them. An empty span, or one of
    // NaNs alone, gives +inf as the minimum and -inf as the maximum.
    float mn = std::numeric_limits<float>::infinity();
    float mx = -mn;
#if defined(__SSE2__)
    // Two accumulators for each extreme make two independent chains, so one min or max need not
    // wait for the previous one to finish.
    __m128 mn0 = _mm_set1_ps(mn);
    __m128 mn1 = mn0;
    __m128 mx0 = _mm_set1_ps(mx);
    __m128 mx1 = mx0;
    for (; i + 8 <= x.size(); i += 8)
    {
        const __m128 v0 = _mm_loadu_ps(x.data() + i);
        const __m128 v1 = _mm_loadu_ps(x.data() + i + 4);
        // The running value goes second because _mm_min_ps and _mm_max_ps return their second
        // operand when either is NaN. A NaN sample thus leaves the extremes as they were, as the
        // comparisons in the scalar tail do.
        mn0 = _mm_min_ps(v0, mn0);
        mn1 = _mm_min_ps(v1, mn1);
        mx0 = _mm_max_ps(v0, mx0);
        mx1 = _mm_max_ps(v1, mx1);
    }
    mn0 = _mm_min_ps(mn0, mn1);
    mx0 = _mm_max_ps(mx0, mx1);
    // Folds four lanes to one: lanes 2 and 3 onto 0 and 1, then lane 1 onto 0. For the minimum,
    // {4, 1, 3, 2} becomes {3, 1, ...} and then 1.
    mn0 = _mm_min_ps(mn0, _mm_movehl_ps(mn0, mn0));
    mx0 = _mm_max_ps(mx0, _mm_movehl_ps(mx0, mx0));
    mn0 = _mm_min_ss(mn0, _mm_shuffle_ps(mn0, mn0, 1));
    mx0 = _mm_max_ss(mx0, _mm_shuffle_ps(mx0, mx0, 1));
    mn = _mm_cvtss_f32(mn0);
    mx = _mm_cvtss_f32(mx0);
#endif
    // Takes the up to 7 samples left over by the lanes, or the whole span from i = 0 when SSE2 is
    // not compiled in.
    for (; i < x.size(); ++i)
    {
        mn = x[i] < mn ? x[i] : mn;
        mx = x[i] > mx ? x[i] : mx;
    }
    out[0] = mn;
    out[1] = mx;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same reference in AVX2 lanes, beside columnExtremes' AVX2 path.
__attribute__((target("avx2"))) void plainMinMaxAvx2(std::span<const float> x, float* out)
{
    std::size_t i = 0;
    float mn = std::numeric_limits<float>::infinity();
    float mx = -mn;
    __m256 mn0 = _mm256_set1_ps(mn);
    __m256 mn1 = mn0;
    __m256 mx0 = _mm256_set1_ps(mx);
    __m256 mx1 = mx0;
    // The wider step leaves a longer scalar tail: of 398 samples, 384 go through the lanes and 14
    // through the tail, against 392 and 6 in plainMinMax.
    for (; i + 16 <= x.size(); i += 16)
    {
        const __m256 v0 = _mm256_loadu_ps(x.data() + i);
        const __m256 v1 = _mm256_loadu_ps(x.data() + i + 8);
        mn0 = _mm256_min_ps(v0, mn0);
        mn1 = _mm256_min_ps(v1, mn1);
        mx0 = _mm256_max_ps(v0, mx0);
        mx1 = _mm256_max_ps(v1, mx1);
    }
    mn0 = _mm256_min_ps(mn0, mn1);
    mx0 = _mm256_max_ps(mx0, mx1);
    // Joins the upper 128-bit half to the lower one, after which the fold is the one in
    // plainMinMax.
    __m128 lo = _mm_min_ps(_mm256_castps256_ps128(mn0), _mm256_extractf128_ps(mn0, 1));
    __m128 hi = _mm_max_ps(_mm256_castps256_ps128(mx0), _mm256_extractf128_ps(mx0, 1));
    lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo));
    hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
    lo = _mm_min_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    hi = _mm_max_ss(hi, _mm_shuffle_ps(hi, hi, 1));
    mn = _mm_cvtss_f32(lo);
    mx = _mm_cvtss_f32(hi);
    for (; i < x.size(); ++i)
    {
        mn = x[i] < mn ? x[i] : mn;
        mx = x[i] > mx ? x[i] : mx;
    }
    out[0] = mn;
    out[1] = mx;
}

void BM_PlainMinMaxAvx2Columns(benchmark::State& state)
{
    // plainMinMaxAvx2 is compiled for AVX2 whatever the build's baseline, so it may run only after
    // this check; on a CPU without AVX2 its instructions would fault.
    if (!__builtin_cpu_supports("avx2"))
    {
        state.SkipWithError("no AVX2");
        return;
    }
    runColumns(state, plainMinMaxAvx2);
}
#endif

void BM_ColumnExtremesSse2Columns(benchmark::State& state)
{
    runColumns(state,
               [](std::span<const float> x, float* out)
               {
                   // Names the path, so SSE2 can be measured even on a machine where
                   // columnExtremes would take AVX2.
                   ColumnExtremes e{};
                   columnExtremesOn(ExtremesPath::sse2, x, e);
                   out[0] = e.min;
                   out[1] = e.max;
               });
}

void BM_PlainMinMaxColumns(benchmark::State& state)
{
    runColumns(state, plainMinMax);
}

void BM_ColumnExtremesColumns(benchmark::State& state)
{
    runColumns(state,
               [](std::span<const float> x, float* out)
               {
                   const ColumnExtremes e = columnExtremes(x);
                   out[0] = e.min;
                   out[1] = e.max;
               });
}

void BM_BuildColumnsRefinedWindow(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto columns = static_cast<std::uint64_t>(state.range(1));
    const auto x = std::span(capture()).first(n);
    // The refiner and the output live across iterations, so storage they have grown can be reused
    // instead of being allocated in each pass.
    ExtremeRefiner refiner;
    std::vector<float> out;
    for (auto _ : state)
    {
        buildColumns(x, 0, 0, columns, out, refiner);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n * sizeof(float)));
}

// Each pair is samples, then columns, the order in which runColumns reads them. The pairs come to
// about 100, 199, 398 and 797 samples a column.
void columnPairs(benchmark::internal::Benchmark* b)
{
    b->Args({204000, 2048})->Args({204000, 1024})->Args({204000, 512})->Args({1632000, 2048});
}
BENCHMARK(BM_PlainMinMaxColumns)->Apply(columnPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnExtremesColumns)->Apply(columnPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnExtremesSse2Columns)->Apply(columnPairs)->Unit(benchmark::kMicrosecond);
#if defined(__GNUC__) && defined(__x86_64__)
BENCHMARK(BM_PlainMinMaxAvx2Columns)->Apply(columnPairs)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_BuildColumnsRefinedWindow)->Args({204000, 1024})->Unit(benchmark::kMicrosecond);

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
    // The capture holds finite values only, so no early find can shorten the scan and the byte
    // count below holds.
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
    // Fills the whole envelope before timing, so the loop measures changes to an existing one.
    envelope.update(0, kSamples, readWrapped, {});
    std::uint64_t from = kSamples / 2;
    for (auto _ : state)
    {
        envelope.update(from, from + 1000, readWrapped, {});
        // The step moves the change to other columns and other offsets within them: 7919 is 15
        // columns of 512 and 239 samples. A change therefore touches 2 or 3 columns. The modulus
        // keeps from + 1000 below kSamples.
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
    // The first window is built outside the timing, so each timed update follows an earlier one.
    // At k = 2048 the window moves by its full width and shares no column with the last.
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
    // Items are output values, not input samples, so the rates for different P compare the cost of
    // one value. The size is read after the loop, once upsampleTrace has filled out.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_UpsampleTrace)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

} // namespace
