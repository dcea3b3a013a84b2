#include "engine/analysis/meters/true_peak.h"

#include "engine/analysis/cpu_features.h"

#include <array>
#include <cfloat>
#include <cmath>

namespace kelmar::engine::analysis
{
namespace
{

constexpr std::int64_t kTaps = 12;

// The phases run side by side in the lanes
// of one vector, from a table laid out tap by tap; each lane adds its products in the order of the
// taps, as a plain loop would. Four samples at a time share each row of the table.
// A 256-bit vector passed by value travels differently in AVX code and in baseline code, so every
// helper that takes or gives one is forced inline into its caller and never called across the two
// targets; the compiler's note on that difference then concerns no call here.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef double Phases2 __attribute__((vector_size(16)));
typedef double Phases4 __attribute__((vector_size(32)));

template <typename V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(double);

template <typename V>
using TapRows = std::array<V, kTaps>;

template <typename V>
[[gnu::always_inline]] inline V splat(double x) noexcept
{
    V v{};
    for (std::size_t p = 0; p < kLanes<V>; ++p)
    {
        v[p] = x;
    }
    return v;
}

// Row k holds tap k of every phase of the plan, lane p for phase p; lanes past the plan are 0.
template <typename V>
[[gnu::always_inline]] inline TapRows<V> tapRows(const TruePeakPlan& plan) noexcept
{
    TapRows<V> rows{};
    for (std::size_t k = 0; k < kTaps; ++k)
    {
        for (std::size_t p = 0; p < plan.count && p < kLanes<V>; ++p)
        {
            rows[k][p] = kTruePeakTable[plan.phases[p]][k];
        }
    }
    return rows;
}

template <std::size_t N, typename V>
[[gnu::always_inline]] inline double largest(V acc) noexcept
{
    double m = std::abs(acc[0]);
    for (std::size_t p = 1; p < N; ++p)
    {
        const double a = std::abs(acc[p]);
        // A NaN in phase 0 stays: every phase reads the same samples.
        m = a > m ? a : m;
    }
    return m <= DBL_MAX ? m : 0.0;
}

template <std::size_t N, typename V>
[[gnu::always_inline]] inline void truePeakLanes(const TapRows<V>& rows, const float* x,
                                                 std::int64_t count, double* out) noexcept
{
    constexpr std::int64_t kTile = 4;
    std::int64_t j = 0;
    for (; j + kTile <= count; j += kTile)
    {
        // The tile's samples as doubles once, so that each product broadcasts from memory.
        double w[kTile + kTaps - 1];
        for (std::int64_t i = 0; i < kTile + kTaps - 1; ++i)
        {
            w[i] = static_cast<double>(x[j + i]);
        }
        V acc[kTile] = {};
        for (std::int64_t k = 0; k < kTaps; ++k)
        {
            const V row = rows[static_cast<std::size_t>(k)];
            for (std::int64_t t = 0; t < kTile; ++t)
            {
                acc[t] += row * splat<V>(w[t + kTaps - 1 - k]);
            }
        }
        for (std::int64_t t = 0; t < kTile; ++t)
        {
            out[j + t] = largest<N>(acc[t]);
        }
    }
    for (; j < count; ++j)
    {
        V acc{};
        for (std::int64_t k = 0; k < kTaps; ++k)
        {
            acc += rows[static_cast<std::size_t>(k)] * splat<V>(x[j + kTaps - 1 - k]);
        }
        out[j] = largest<N>(acc);
    }
}

template <std::size_t N>
void truePeakBaseline(const TruePeakPlan& plan, const float* x, std::int64_t count,
                      double* out) noexcept
{
    if constexpr (N <= 2)
    {
        truePeakLanes<N>(tapRows<Phases2>(plan), x, count, out);
    }
    else
    {
        truePeakLanes<N>(tapRows<Phases4>(plan), x, count, out);
    }
}

#if defined(KELMAR_HAS_AVX2_PATHS)
// Three or four phases fill one 256-bit vector; fewer gain nothing over the baseline.
template <std::size_t N>
__attribute__((target("avx2"))) void truePeakAvx2(const TruePeakPlan& plan, const float* x,
                                                  std::int64_t count, double* out) noexcept
{
    truePeakLanes<N>(tapRows<Phases4>(plan), x, count, out);
}
#endif

template <std::size_t N>
void truePeakDispatch(const TruePeakPlan& plan, const float* x, std::int64_t count,
                      double* out) noexcept
{
#if defined(KELMAR_HAS_AVX2_PATHS)
    if constexpr (N > 2)
    {
        if (cpuHasAvx2())
        {
            truePeakAvx2<N>(plan, x, count, out);
            return;
        }
    }
#endif
    truePeakBaseline<N>(plan, x, count, out);
}

} // namespace

void truePeakValues(const TruePeakPlan& plan, const float* x, std::int64_t count,
                    double* out) noexcept
{
    switch (plan.count)
    {
    case 1:
        truePeakDispatch<1>(plan, x, count, out);
        break;
    case 2:
        truePeakDispatch<2>(plan, x, count, out);
        break;
    case 3:
        truePeakDispatch<3>(plan, x, count, out);
        break;
    default:
        truePeakDispatch<4>(plan, x, count, out);
        break;
    }
}

bool truePeakValuesOn(TruePeakPath path, const TruePeakPlan& plan, const float* x,
                      std::int64_t count, double* out) noexcept
{
    const auto run = [&](auto kernel) noexcept
    {
        switch (plan.count)
        {
        case 1:
            kernel.template operator()<1>();
            break;
        case 2:
            kernel.template operator()<2>();
            break;
        case 3:
            kernel.template operator()<3>();
            break;
        default:
            kernel.template operator()<4>();
            break;
        }
    };
    switch (path)
    {
    case TruePeakPath::baseline:
        run([&]<std::size_t N>() noexcept { truePeakBaseline<N>(plan, x, count, out); });
        return true;
    case TruePeakPath::avx2:
#if defined(KELMAR_HAS_AVX2_PATHS)
        if (!cpuHasAvx2())
            return false;
        run(
            [&]<std::size_t N>() noexcept
            {
                if constexpr (N > 2)
                    truePeakAvx2<N>(plan, x, count, out);
                else
                    truePeakBaseline<N>(plan, x, count, out);
            });
        return true;
#else
        return false;
#endif
    }
    return false;
}

TruePeakPlan TruePeakPlan::forRate(double sampleRate) noexcept
{
    if (sampleRate < 96000.0)
    {
        return {{0, 1, 2, 3}, 4};
    }
    if (sampleRate < 192000.0)
    {
        return {{0, 2, 0, 0}, 2};
    }
    return {};
}

} // namespace kelmar::engine::analysis
