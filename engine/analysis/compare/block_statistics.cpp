/*
 * Sums energies and products of float samples, picks the blocks in which a comparison means
 * something, and turns the energies of those blocks into dB figures. The sums cover whole groups
 * of lanes, with AVX where the processor has it and a portable loop otherwise, and shared code
 * then adds the remaining samples one by one. The dB functions first let selectBlocks mark the
 * blocks where at least two series carry energy and then total those blocks alone. Both code paths
 * must keep the same lane layout and fold order, or results would differ between machines.
 */
#include "engine/analysis/compare/block_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

// VANTOREL_PORTABLE_ONLY builds the portable code alone, so that a test can compare it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !defined(VANTOREL_PORTABLE_ONLY)
#include <immintrin.h>
#define KELMAR_SUMS_AVX 1
// The attribute compiles single functions for AVX while the rest of the file keeps the build's
// base instruction set, so these functions may run only after hasAvx() has answered true.
#define KELMAR_AVX __attribute__((target("avx")))
#endif

// Every sum runs in fixed lanes (element i in lane i mod 8, mod 16 for energies), folded in one
// fixed order, then the remainder in sequence: the portable and the vector code give the same
// values. The vector code enables AVX only, never FMA, which would round products differently.

namespace kelmar::engine::analysis
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// These are energy ratios: 1e-6 is 60 dB below the strongest block, and 0.01 is 20 dB below the
// largest series of the same block. The silence bound grows with the block, to 4.8e-7 for 480
// samples.
constexpr double kRelativeFloor = 1e-6;
constexpr double kSilencePerSample = 1e-9;
constexpr double kSecondShare = 0.01;
constexpr std::uint64_t kLanes = 8;
// Energies run in sixteen lanes, lanes l and l + 8 added first.
constexpr std::uint64_t kEnergyLanes = 16;

// Lanes l and l + 4, then l and l + 2, then the two halves: the order of four-wide vectors.
template <typename T>
double foldLanes(const std::array<T, kLanes>& l) noexcept
{
    // Each lane is widened before the first addition, so float lanes are folded in double just as
    // the AVX overload for float lanes does.
    const auto d = [&](std::size_t i) { return static_cast<double>(l[i]); };
    return ((d(0) + d(4)) + (d(2) + d(6))) + ((d(1) + d(5)) + (d(3) + d(7)));
}

// v - v is 0 only for a finite v.
inline bool finite(float v) noexcept
{
    // An infinity or a NaN gives NaN here, which equals nothing. This needs IEEE arithmetic: build
    // options that assume finite values would let the compiler reduce the test to true.
    return v - v == 0.0f;
}

std::vector<std::span<const double>> spansOf(std::span<const std::vector<double>> series)
{
    // The spans view the vectors without copying them, so the series must outlive the result and
    // keep their size.
    return {series.begin(), series.end()};
}

#ifdef KELMAR_SUMS_AVX

bool hasAvx() noexcept
{
    // The processor is asked once, on the first call; later calls read the stored answer.
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

KELMAR_AVX double foldAvx(__m256d low, __m256d high) noexcept
{
    // low holds lanes 0 to 3 and high lanes 4 to 7. This adds l and l + 4, the next line l and l +
    // 2, and the last the two halves, which is the order of foldLanes; another order could round
    // differently.
    const __m256d s = _mm256_add_pd(low, high);
    const __m128d t = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    return _mm_cvtsd_f64(t) + _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
}

KELMAR_AVX double foldAvx(__m256 lanes) noexcept
{
    return foldAvx(_mm256_cvtps_pd(_mm256_castps256_ps128(lanes)),
                   _mm256_cvtps_pd(_mm256_extractf128_ps(lanes, 1)));
}

// The finite lanes of v, the others 0.
KELMAR_AVX __m256 finiteOnly(__m256 v, __m256 mask) noexcept
{
    return _mm256_and_ps(v, mask);
}

KELMAR_AVX __m256 finiteMask(__m256 v) noexcept
{
    // The ordered comparison is false for NaN, so a non-finite lane gets an all-zero mask, and the
    // AND in finiteOnly turns it into +0.
    return _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_setzero_ps(), _CMP_EQ_OQ);
}

// Returns how many samples were copied, the largest multiple of 8 in n, so that the caller can go
// on from there: 16 for n = 21, with 5 left.
KELMAR_AVX std::uint64_t copyFiniteAvx(const float* x, std::uint64_t n, float* out) noexcept
{
    std::uint64_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
    {
        const __m256 v = _mm256_loadu_ps(x + i);
        _mm256_storeu_ps(out + i, finiteOnly(v, finiteMask(v)));
    }
    return i;
}

KELMAR_AVX __m256d squares(__m128 v) noexcept
{
    // The square of a float needs at most 48 significant bits and fits a double exactly, so
    // rounding enters through the additions alone.
    const __m256d d = _mm256_cvtps_pd(v);
    return _mm256_mul_pd(d, d);
}

// whole must be a multiple of 16, since each pass reads sixteen floats. a0 to a3 hold lanes 0-3,
// 4-7, 8-11 and 12-15, so adding a0 to a2 and a1 to a3 joins lanes l and l + 8 as the portable
// code does.
KELMAR_AVX double energyAvx(const float* x, std::uint64_t whole) noexcept
{
    __m256d a0 = _mm256_setzero_pd();
    __m256d a1 = a0;
    __m256d a2 = a0;
    __m256d a3 = a0;
    for (std::uint64_t i = 0; i < whole; i += kEnergyLanes)
    {
        const __m256 v0 = _mm256_loadu_ps(x + i);
        const __m256 v1 = _mm256_loadu_ps(x + i + 8);
        const __m256 k0 = finiteOnly(v0, finiteMask(v0));
        const __m256 k1 = finiteOnly(v1, finiteMask(v1));
        a0 = _mm256_add_pd(a0, squares(_mm256_castps256_ps128(k0)));
        a1 = _mm256_add_pd(a1, squares(_mm256_extractf128_ps(k0, 1)));
        a2 = _mm256_add_pd(a2, squares(_mm256_castps256_ps128(k1)));
        a3 = _mm256_add_pd(a3, squares(_mm256_extractf128_ps(k1, 1)));
    }
    return foldAvx(_mm256_add_pd(a0, a2), _mm256_add_pd(a1, a3));
}

KELMAR_AVX PairSums pairSumsAvx(const float* x, const float* y, std::uint64_t whole) noexcept
{
    __m256d aaLow = _mm256_setzero_pd();
    __m256d aaHigh = aaLow;
    __m256d bbLow = aaLow;
    __m256d bbHigh = aaLow;
    __m256d abLow = aaLow;
    __m256d abHigh = aaLow;
    for (std::uint64_t i = 0; i < whole; i += kLanes)
    {
        const __m256 xv = _mm256_loadu_ps(x + i);
        const __m256 yv = _mm256_loadu_ps(y + i);
        // One mask serves both signals: where x is infinite and y is 2, the pair adds nothing to
        // bb either, so all three sums cover the same pairs.
        const __m256 keep = _mm256_and_ps(finiteMask(xv), finiteMask(yv));
        const __m256 xk = finiteOnly(xv, keep);
        const __m256 yk = finiteOnly(yv, keep);
        const __m256d xl = _mm256_cvtps_pd(_mm256_castps256_ps128(xk));
        const __m256d xh = _mm256_cvtps_pd(_mm256_extractf128_ps(xk, 1));
        const __m256d yl = _mm256_cvtps_pd(_mm256_castps256_ps128(yk));
        const __m256d yh = _mm256_cvtps_pd(_mm256_extractf128_ps(yk, 1));
        aaLow = _mm256_add_pd(aaLow, _mm256_mul_pd(xl, xl));
        aaHigh = _mm256_add_pd(aaHigh, _mm256_mul_pd(xh, xh));
        bbLow = _mm256_add_pd(bbLow, _mm256_mul_pd(yl, yl));
        bbHigh = _mm256_add_pd(bbHigh, _mm256_mul_pd(yh, yh));
        abLow = _mm256_add_pd(abLow, _mm256_mul_pd(xl, yl));
        abHigh = _mm256_add_pd(abHigh, _mm256_mul_pd(xh, yh));
    }
    return {foldAvx(aaLow, aaHigh), foldAvx(bbLow, bbHigh), foldAvx(abLow, abHigh)};
}

// Eight outputs at a time, each with its eight lanes in one register.
KELMAR_AVX std::uint64_t innerProductsAvx(const float* w, std::uint64_t whole, const float* x,
                                          std::uint64_t count, std::uint64_t stride,
                                          float* out) noexcept
{
    // whole must be a multiple of 8. The result is the number of outputs written, a multiple of 8
    // too; for 20 outputs it is 16, and the caller computes the other 4.
    std::uint64_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = a0;
        __m256 a2 = a0;
        __m256 a3 = a0;
        __m256 a4 = a0;
        __m256 a5 = a0;
        __m256 a6 = a0;
        __m256 a7 = a0;
        // Output i + k uses the window that starts k samples later, so a3 pairs w[j] with x[i + j
        // + 3]. The loads overlap and are unaligned.
        const float* p = x + i;
        for (std::uint64_t j = 0; j < whole; j += kLanes)
        {
            const __m256 wv = _mm256_loadu_ps(w + j);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j + 1)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j + 2)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j + 3)));
            a4 = _mm256_add_ps(a4, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j + 4)));
            a5 = _mm256_add_ps(a5, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j + 5)));
            a6 = _mm256_add_ps(a6, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j + 6)));
            a7 = _mm256_add_ps(a7, _mm256_mul_ps(wv, _mm256_loadu_ps(p + j + 7)));
        }
        // Outputs lie stride floats apart and the floats between them are left alone, so several
        // kernels can interleave their results in one buffer.
        float* o = out + i * stride;
        o[0] = static_cast<float>(foldAvx(a0));
        o[stride] = static_cast<float>(foldAvx(a1));
        o[2 * stride] = static_cast<float>(foldAvx(a2));
        o[3 * stride] = static_cast<float>(foldAvx(a3));
        o[4 * stride] = static_cast<float>(foldAvx(a4));
        o[5 * stride] = static_cast<float>(foldAvx(a5));
        o[6 * stride] = static_cast<float>(foldAvx(a6));
        o[7 * stride] = static_cast<float>(foldAvx(a7));
    }
    return i;
}

#endif

} // namespace

void copyFinite(const float* x, std::uint64_t n, float* out) noexcept
{
    std::uint64_t i = 0;
#ifdef KELMAR_SUMS_AVX
    if (hasAvx())
        i = copyFiniteAvx(x, n, out);
#endif
    for (; i < n; ++i)
        out[i] = finite(x[i]) ? x[i] : 0.0f;
}

double energy(std::span<const float> x) noexcept
{
    const std::uint64_t n = x.size();
    // For 35 samples whole is 32: two passes of sixteen lanes, then three samples added in
    // sequence.
    const std::uint64_t whole = n - n % kEnergyLanes;
    const auto square = [](float v)
    { return finite(v) ? static_cast<double>(v) * static_cast<double>(v) : 0.0; };
    double sum = 0.0;
#ifdef KELMAR_SUMS_AVX
    if (hasAvx())
    {
        sum = energyAvx(x.data(), whole);
    }
    else
#endif
    {
        std::array<double, kEnergyLanes> lanes{};
        for (std::uint64_t i = 0; i < whole; i += kEnergyLanes)
            for (std::uint64_t l = 0; l < kEnergyLanes; ++l)
                lanes[l] += square(x[i + l]);
        std::array<double, kLanes> halves;
        for (std::uint64_t l = 0; l < kLanes; ++l)
            halves[l] = lanes[l] + lanes[l + kLanes];
        sum = foldLanes(halves);
    }
    for (std::uint64_t i = whole; i < n; ++i)
        sum += square(x[i]);
    return sum;
}

PairSums pairSums(const float* x, const float* y, std::uint64_t n) noexcept
{
    const std::uint64_t whole = n - n % kLanes;
    PairSums sums;
#ifdef KELMAR_SUMS_AVX
    if (hasAvx())
    {
        sums = pairSumsAvx(x, y, whole);
    }
    else
#endif
    {
        std::array<double, kLanes> aa{};
        std::array<double, kLanes> bb{};
        std::array<double, kLanes> ab{};
        for (std::uint64_t i = 0; i < whole; i += kLanes)
            for (std::uint64_t l = 0; l < kLanes; ++l)
            {
                // A pair counts with both values or not at all, the same rule as the AVX mask;
                // zeros stand in for a dropped pair.
                const bool keep = finite(x[i + l]) && finite(y[i + l]);
                const double xv = keep ? static_cast<double>(x[i + l]) : 0.0;
                const double yv = keep ? static_cast<double>(y[i + l]) : 0.0;
                aa[l] += xv * xv;
                bb[l] += yv * yv;
                ab[l] += xv * yv;
            }
        sums = {foldLanes(aa), foldLanes(bb), foldLanes(ab)};
    }
    for (std::uint64_t i = whole; i < n; ++i)
    {
        const bool keep = finite(x[i]) && finite(y[i]);
        const double xv = keep ? static_cast<double>(x[i]) : 0.0;
        const double yv = keep ? static_cast<double>(y[i]) : 0.0;
        sums.aa += xv * xv;
        sums.bb += yv * yv;
        sums.ab += xv * yv;
    }
    return sums;
}

double innerProduct(const float* w, const float* x, std::uint64_t n) noexcept
{
    // Unlike the sums above, this one multiplies and accumulates in float and does not filter, so
    // a non-finite sample reaches the result. Callers that may hold such samples can pass them
    // through copyFinite first.
    std::array<float, kLanes> lanes{};
    const std::uint64_t whole = n - n % kLanes;
    for (std::uint64_t i = 0; i < whole; i += kLanes)
        for (std::uint64_t l = 0; l < kLanes; ++l)
            lanes[l] += w[i + l] * x[i + l];
    double sum = foldLanes(lanes);
    for (std::uint64_t i = whole; i < n; ++i)
        sum += static_cast<double>(w[i]) * static_cast<double>(x[i]);
    return sum;
}

// With count and taps above 0, x must have count + taps - 1 readable samples, since the last
// output starts at x + count - 1.
void innerProducts(const float* w, std::uint64_t taps, const float* x, std::uint64_t count,
                   std::uint64_t stride, float* out) noexcept
{
    std::uint64_t i = 0;
#ifdef KELMAR_SUMS_AVX
    // The remainder taps beyond the last multiple of 8 are added in sequence below.
    if (hasAvx() && taps % kLanes == 0)
        i = innerProductsAvx(w, taps, x, count, stride, out);
#endif
    for (; i < count; ++i)
        out[i * stride] = static_cast<float>(innerProduct(w, x + i, taps));
}

void activeBlocks(std::span<const double> energies, std::uint64_t blockLength,
                  std::vector<bool>& active)
{
    // A NaN energy neither raises top nor passes the comparisons below. When every energy is 0,
    // top stays 0 and no block is active, as both tests are strict.
    double top = 0.0;
    for (const double e : energies)
        top = std::max(top, e);
    const double silence = kSilencePerSample * static_cast<double>(blockLength);
    active.assign(energies.size(), false);
    for (std::size_t i = 0; i < energies.size(); ++i)
        active[i] = energies[i] > kRelativeFloor * top && energies[i] > silence;
}

void selectBlocks(std::span<const std::span<const double>> series, std::uint64_t blockLength,
                  std::vector<bool>& selected)
{
    std::size_t blocks = series.empty() ? 0 : series.front().size();
    for (const std::span<const double> s : series)
        blocks = std::min(blocks, s.size());
    // Gives the two largest energies of block i. For 4.0, 0.03 and 0.05 it returns 4.0 and 0.05,
    // and 0.05 passes the 1 % test against 0.04; without the third series 0.03 would fail it. Two
    // equal series give the same value twice, and a single series leaves second at 0, so it can
    // select nothing.
    const auto ranks = [&](std::size_t i)
    {
        double largest = 0.0;
        double second = 0.0;
        for (const std::span<const double> s : series)
        {
            const double v = s[i];
            if (v > largest)
            {
                second = largest;
                largest = v;
            }
            else if (v > second)
            {
                second = v;
            }
        }
        return std::array<double, 2>{largest, second};
    };
    // A first pass over the blocks is needed because the relative floor depends on the strongest
    // block of all series.
    double top = 0.0;
    for (std::size_t i = 0; i < blocks; ++i)
        top = std::max(top, ranks(i)[0]);
    const double silence = kSilencePerSample * static_cast<double>(blockLength);
    selected.assign(blocks, false);
    for (std::size_t i = 0; i < blocks; ++i)
    {
        const auto [largest, second] = ranks(i);
        selected[i] =
            largest > kRelativeFloor * top && second >= kSecondShare * largest && second > silence;
    }
}

// Compares with the parts' summed energy, which uncorrelated parts would reach at 0 dB. Two equal
// parts of energy 1 in phase sum to energy 4, and 4 / 2 gives about +3 dB.
double sumGainDb(std::span<const std::vector<double>> partEnergies,
                 std::span<const double> sumEnergies, std::uint64_t blockLength)
{
    if (partEnergies.size() < 2)
        return 0.0;
    std::vector<bool> selected;
    selectBlocks(spansOf(partEnergies), blockLength, selected);
    double parts = 0.0;
    double sum = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < selected.size() && i < sumEnergies.size(); ++i)
    {
        if (!selected[i])
            continue;
        any = true;
        // part[i] is in range because selected is as long as the shortest part.
        for (const std::vector<double>& part : partEnergies)
            parts += part[i];
        sum += sumEnergies[i];
    }
    // Written as a negation so that a NaN total is caught as well as 0.
    if (!any || !(parts > 0.0))
        return kNaN;
    return 10.0 * std::log10(sum / parts);
}

double nullDepthDb(std::span<const std::vector<double>> partEnergies,
                   std::span<const double> sumEnergies, std::uint64_t blockLength,
                   std::uint64_t reference)
{
    if (partEnergies.size() < 2 || reference >= partEnergies.size())
        return kNaN;
    const std::vector<double>& ref = partEnergies[reference];
    // Per block, the strongest part other than the reference. Where the other parts have no value
    // it stays 0, and selectBlocks then rejects the block for want of a second signal.
    std::vector<double> others(ref.size(), 0.0);
    for (std::size_t p = 0; p < partEnergies.size(); ++p)
    {
        if (p == reference)
            continue;
        for (std::size_t i = 0; i < others.size() && i < partEnergies[p].size(); ++i)
            others[i] = std::max(others[i], partEnergies[p][i]);
    }
    const std::array<std::span<const double>, 2> pair{ref, others};
    std::vector<bool> selected;
    selectBlocks(pair, blockLength, selected);
    double refSum = 0.0;
    double sum = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < selected.size() && i < sumEnergies.size(); ++i)
    {
        if (!selected[i])
            continue;
        any = true;
        refSum += ref[i];
        sum += sumEnergies[i];
    }
    if (!any || !(refSum > 0.0))
        return kNaN;
    // Relative to the reference alone: an equal part in phase gives 4 / 1, about +6 dB, and a sum
    // left with 1/10000 of the reference's energy gives -40 dB.
    return 10.0 * std::log10(sum / refSum);
}

} // namespace kelmar::engine::analysis
