#include "engine/analysis/trigger_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kelmar::engine::analysis
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr std::size_t kBlock = 32;

// A sample count from a length in samples: ceil, and 0 for a length that is not a number.
std::uint64_t countFor(double samples) noexcept
{
    constexpr double kMax = 18446744073709549568.0; // the largest double below 2^64
    if (!(samples > 0.0))
        return 0;
    return samples >= kMax ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(std::ceil(samples));
}

// The search's state over one call, every value already multiplied by the slope's sign, so that
// a falling trigger is searched as a rising one of the negated signal.
struct Search
{
    double sign;
    double level;
    double armBelow; // a sample at or below it arms the search
    double origin;   // the position of sample 0
    double earliest; // the first acceptable trigger point
    double latest;   // the last acceptable trigger point
    double holdOff;  // at least 1e-9, so that a point is never accepted twice
    double best;     // the latest accepted point, while known
    bool known;
    bool armed;
};

// The smallest float at or above x, and the largest at or below it (NaN stays NaN).
float floatAtOrAbove(double x) noexcept
{
    const auto f = static_cast<float>(x);
    return static_cast<double>(f) < x ? std::nextafter(f, kInf) : f;
}
float floatAtOrBelow(double x) noexcept
{
    const auto f = static_cast<float>(x);
    return static_cast<double>(f) > x ? std::nextafter(f, -kInf) : f;
}

// The per-sample tests of the search, made on the raw float samples with thresholds that give
// exactly the answers of the comparisons in double: for a float x and a double t, x >= t holds
// when x >= the smallest float at or above t, x <= t when x <= the largest float at or below t.
struct Tests
{
    bool falling;
    float level; // rising: the level rounded up; falling: the negated level rounded down
    float arm;   // rising: armBelow rounded down; falling: the negated armBelow rounded up

    explicit Tests(const Search& k) noexcept
        : falling(k.sign < 0), level(falling ? floatAtOrBelow(-k.level) : floatAtOrAbove(k.level)),
          arm(falling ? floatAtOrAbove(-k.armBelow) : floatAtOrBelow(k.armBelow))
    {
    }

    static bool finite(float x) noexcept { return std::fabs(x) <= kMaxFloat; }
    bool reaches(float x) const noexcept { return falling ? x <= level : x >= level; }
    bool below(float x) const noexcept { return falling ? x > level : x < level; }
    bool arms(float x) const noexcept { return falling ? x >= arm : x <= arm; }
};

// Bit i of each mask: the test on sample i of a block.
struct Masks
{
    std::uint32_t arms;    // finite and at or below the arming threshold
    std::uint32_t reaches; // finite and at or above the level
    std::uint32_t below;   // finite and below the level
};

Masks scalarMasks(const float* p, std::size_t n, const Tests& t) noexcept
{
    Masks m{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
    {
        if (!Tests::finite(p[i]))
            continue;
        m.arms |= static_cast<std::uint32_t>(t.arms(p[i])) << i;
        m.reaches |= static_cast<std::uint32_t>(t.reaches(p[i])) << i;
        m.below |= static_cast<std::uint32_t>(t.below(p[i])) << i;
    }
    return m;
}

#if defined(__SSE2__) || defined(_M_X64)
// Ordered comparisons: false for NaN, as in double.
Masks blockMasks(const float* p, const Tests& t) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 largest = _mm_set1_ps(kMaxFloat);
    const __m128 level = _mm_set1_ps(t.level);
    const __m128 arm = _mm_set1_ps(t.arm);
    Masks m{0, 0, 0};
    for (std::size_t b = 0; b < kBlock; b += 4)
    {
        const __m128 v = _mm_loadu_ps(p + b);
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
        const __m128 reaches = t.falling ? _mm_cmple_ps(v, level) : _mm_cmpge_ps(v, level);
        const __m128 below = t.falling ? _mm_cmpgt_ps(v, level) : _mm_cmplt_ps(v, level);
        const __m128 arms = t.falling ? _mm_cmpge_ps(v, arm) : _mm_cmple_ps(v, arm);
        m.arms |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_and_ps(finite, arms))) << b;
        m.reaches |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_and_ps(finite, reaches))) << b;
        m.below |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_and_ps(finite, below))) << b;
    }
    return m;
}
#else
Masks blockMasks(const float* p, const Tests& t) noexcept
{
    return scalarMasks(p, kBlock, t);
}
#endif

// The arming over four samples: index (armed << 8) | (arms << 4) | crosses, answer (armed after
// the fourth sample << 4) | the samples that cross. A crossing needs the search armed before its
// sample and disarms it; a sample that arms leaves it armed, also right after a crossing.
constexpr std::array<std::uint8_t, 512> kArming = []
{
    std::array<std::uint8_t, 512> table{};
    for (unsigned index = 0; index < 512; ++index)
    {
        bool armed = (index >> 8) != 0;
        unsigned crossed = 0;
        for (unsigned i = 0; i < 4; ++i)
        {
            const bool crosses = ((index >> i) & 1u) != 0;
            const bool arms = ((index >> (4 + i)) & 1u) != 0;
            if (armed && crosses)
            {
                crossed |= 1u << i;
                armed = false;
            }
            armed = armed || arms;
        }
        table[index] = static_cast<std::uint8_t>((armed ? 16u : 0u) | crossed);
    }
    return table;
}();

// Samples [from, from + n) of x, n at most one block, with masks clear past n (where the lookups
// then change nothing): the crossings are found from the masks and the arming alone, then weighed
// in order against the window and the hold-off.
void scan(const float* x, std::size_t from, std::size_t n, const Masks& m, Search& k,
          const Tests& t) noexcept
{
    // The first sample of x has no previous value.
    const bool before = from > 0 && Tests::finite(x[from - 1]) && t.below(x[from - 1]);
    const std::uint32_t previousBelow = (m.below << 1) | (before ? 1u : 0u);
    const std::uint32_t crosses = m.reaches & previousBelow;
    std::uint32_t crossed = 0;
    unsigned armed = k.armed ? 1u : 0u;
    for (std::size_t i = 0; i < n; i += 4)
    {
        const unsigned entry =
            kArming[(armed << 8) | (((m.arms >> i) & 15u) << 4) | ((crosses >> i) & 15u)];
        crossed |= static_cast<std::uint32_t>(entry & 15u) << i;
        armed = entry >> 4;
    }
    k.armed = armed != 0;

    while (crossed != 0)
    {
        const std::size_t i = from + static_cast<std::size_t>(std::countr_zero(crossed));
        crossed &= crossed - 1u;
        const double c = k.sign * static_cast<double>(x[i]);
        const double e = k.sign * static_cast<double>(x[i - 1]);
        const double f = k.origin + static_cast<double>(i - 1) + (k.level - e) / (c - e);
        if (k.earliest <= f && f <= k.latest && (!k.known || f >= k.best + k.holdOff))
        {
            k.best = f;
            k.known = true;
        }
    }
}

struct Range
{
    float min; // NaN never wins; infinities take part
    float max;
};

#if defined(__SSE2__) || defined(_M_X64)
// MINPS and MAXPS answer their second operand when either is NaN, so NaN never wins.
Range blockRange(const float* p) noexcept
{
    __m128 mn0 = _mm_set1_ps(kInf);
    __m128 mn1 = mn0;
    __m128 mx0 = _mm_set1_ps(-kInf);
    __m128 mx1 = mx0;
    for (std::size_t b = 0; b < kBlock; b += 8)
    {
        const __m128 v0 = _mm_loadu_ps(p + b);
        const __m128 v1 = _mm_loadu_ps(p + b + 4);
        mn0 = _mm_min_ps(v0, mn0);
        mn1 = _mm_min_ps(v1, mn1);
        mx0 = _mm_max_ps(v0, mx0);
        mx1 = _mm_max_ps(v1, mx1);
    }
    __m128 mn = _mm_min_ps(mn0, mn1);
    __m128 mx = _mm_max_ps(mx0, mx1);
    mn = _mm_min_ps(mn, _mm_shuffle_ps(mn, mn, _MM_SHUFFLE(1, 0, 3, 2)));
    mx = _mm_max_ps(mx, _mm_shuffle_ps(mx, mx, _MM_SHUFFLE(1, 0, 3, 2)));
    mn = _mm_min_ps(mn, _mm_shuffle_ps(mn, mn, _MM_SHUFFLE(2, 3, 0, 1)));
    mx = _mm_max_ps(mx, _mm_shuffle_ps(mx, mx, _MM_SHUFFLE(2, 3, 0, 1)));
    return {_mm_cvtss_f32(mn), _mm_cvtss_f32(mx)};
}
#else
Range blockRange(const float* p) noexcept
{
    Range r{kInf, -kInf};
    for (std::size_t i = 0; i < kBlock; ++i)
    {
        r.min = p[i] < r.min ? p[i] : r.min;
        r.max = p[i] > r.max ? p[i] : r.max;
    }
    return r;
}
#endif

// Block by block; a block whose extremes can neither arm the search (while it is not armed) nor
// reach the level (while it is) changes nothing and is passed over, so the answer is the plain
// sample-by-sample reading's, bit for bit.
void scanBlocks(std::span<const float> x, Search& k) noexcept
{
    const Tests tests(k);
    const float* p = x.data();
    const std::size_t n = x.size();
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
    {
        const Range r = blockRange(p + i);
        const double high = k.sign > 0 ? static_cast<double>(r.max) : -static_cast<double>(r.min);
        const double low = k.sign > 0 ? static_cast<double>(r.min) : -static_cast<double>(r.max);
        if (k.armed ? high < k.level : low > k.armBelow)
            continue;
        scan(p, i, kBlock, blockMasks(p + i, tests), k, tests);
    }
    if (i < n)
        scan(p, i, n - i, scalarMasks(p + i, n - i, tests), k, tests);
}

// How many leading samples can matter: a crossing at sample i lies at or after
// origin + (i - 1) (the same sum the search makes, and rounding keeps it monotonic), so the
// samples from the first i at which that passes latest on can hold no acceptable crossing, and
// the arming there is never used.
std::size_t samplesThatMatter(std::size_t n, const Search& k) noexcept
{
    const double reach = k.latest - k.origin;
    if (!(reach < static_cast<double>(n)))
        return n; // also when latest is not a number: then nothing is accepted anyway
    const auto after = [&](std::size_t i)
    { return k.origin + static_cast<double>(i - 1) > k.latest; };
    std::size_t i = reach < 0.0 ? 1 : static_cast<std::size_t>(reach) + 1;
    while (i > 1 && after(i - 1))
        --i;
    while (i < n && !after(i))
        ++i;
    return std::min(i, n);
}

} // namespace

TriggerReadRange triggerReadRange(std::uint64_t oldest, std::uint64_t newest, double span,
                                  double minimum) noexcept
{
    const std::uint64_t reach = countFor(std::max(minimum, span) + span);
    const std::uint64_t n = reach == std::numeric_limits<std::uint64_t>::max() ? reach : reach + 1;
    const std::uint64_t held = newest > oldest ? newest - oldest : 0;
    return {n < held ? newest - n : std::min(oldest, newest), newest};
}

TriggerHit TriggerState::find(std::span<const float> samples, std::uint64_t spanStart, double span,
                              double minimum, const TriggerParams& params,
                              TriggerMode mode) noexcept
{
    const double origin = static_cast<double>(spanStart);
    if (hasLast && lastTrigger < origin)
        hasLast = false;

    const double n = static_cast<double>(samples.size());
    const double pre = span * params.position;
    Search k{};
    k.sign = params.falling ? -1.0 : 1.0;
    k.level = k.sign * params.level;
    k.armBelow = k.level - params.hysteresis;
    k.origin = origin;
    k.earliest = origin + pre;
    k.latest = (origin + n) - (span - pre) - params.endMargin;
    k.holdOff = std::max(1e-9, params.holdOff);
    k.best = lastTrigger;
    k.known = hasLast;
    k.armed = false;
    scanBlocks(samples.first(samplesThatMatter(samples.size(), k)), k);

    if (k.known && (!hasLast || k.best > lastTrigger))
    {
        lastTrigger = k.best;
        hasLast = true;
        if (mode != TriggerMode::single || singleArmed)
        {
            const bool fired = mode == TriggerMode::single;
            if (fired)
                singleArmed = false;
            return {false, k.best - pre, k.best, true, fired};
        }
        return {};
    }

    if (mode == TriggerMode::automatic)
    {
        const double quiet = hasLast ? k.latest - lastTrigger : n;
        if (quiet >= std::max(minimum, span))
            return {false, (origin + n) - span, kNaN, false, false};
    }
    return {};
}

} // namespace kelmar::engine::analysis
