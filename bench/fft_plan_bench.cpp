// Our forward FFT beside FFTW's float split-array plan (FFTW_MEASURE) on the same data, at the
// sizes that the lag search uses: 2^14 and 2^16 at 48 kHz, 2^19 and 2^20 at 384 and 768 kHz.
#include "engine/analysis/compare/fft_plan.h"

#include <benchmark/benchmark.h>

#include <fftw3.h>
#include <random>
#include <vector>

namespace
{

using kelmar::engine::analysis::FftPlan;

struct Data
{
    std::vector<float> re;
    std::vector<float> im;
};

Data randomData(std::uint64_t n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Data d{std::vector<float>(n), std::vector<float>(n)};
    for (std::uint64_t i = 0; i < n; ++i)
    {
        d.re[i] = value(rng);
        d.im[i] = value(rng);
    }
    return d;
}

// Each iteration transforms the same data again: the values grow by a factor N per pass, and
// after a few passes they stop being finite, so the data is restored outside the timing.
void BM_FftPlanForward(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const FftPlan plan(n);
    const Data input = randomData(n);
    Data x = input;
    for (auto _ : state)
    {
        plan.transform(x.re.data(), x.im.data(), 1.0);
        benchmark::DoNotOptimize(x.re.data());
        state.PauseTiming();
        x = input;
        state.ResumeTiming();
    }
}

void BM_FftwSplitForward(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    auto* re = fftwf_alloc_real(n);
    auto* im = fftwf_alloc_real(n);
    fftwf_iodim dim{static_cast<int>(n), 1, 1};
    const fftwf_plan plan =
        fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
    const Data input = randomData(n);
    std::copy(input.re.begin(), input.re.end(), re);
    std::copy(input.im.begin(), input.im.end(), im);
    for (auto _ : state)
    {
        fftwf_execute_split_dft(plan, re, im, re, im);
        benchmark::DoNotOptimize(re);
        state.PauseTiming();
        std::copy(input.re.begin(), input.re.end(), re);
        std::copy(input.im.begin(), input.im.end(), im);
        state.ResumeTiming();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(re);
    fftwf_free(im);
}

} // namespace

BENCHMARK(BM_FftPlanForward)
    ->Arg(1 << 14)
    ->Arg(1 << 16)
    ->Arg(1 << 19)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwSplitForward)
    ->Arg(1 << 14)
    ->Arg(1 << 16)
    ->Arg(1 << 19)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
