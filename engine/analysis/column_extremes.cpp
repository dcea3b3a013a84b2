/*
 * Finds the smallest and largest ordered values of a float column with their first positions, and
 * tests a column for infinities and NaN. Long columns are reduced block by block to a range,
 * noting the block in which each extreme last improved, and a scalar search from that block then
 * finds the exact index. Columns below 128 samples take one scalar pass and are searched from the
 * start. The SSE2 and the portable block scan share lane layout and comparisons, so a change to
 * one belongs in the other.
 */
#include "engine/analysis/column_extremes.h"

#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kLanes = 8;
constexpr std::size_t kBlock = 64;
constexpr std::size_t kBlockedFrom = 128;

// "v < m ? v : m" keeps m when v is NaN, and maps onto the vector min/max instructions.
inline float lower(float v, float m) noexcept
{
    return v < m ? v : m;
}
inline float higher(float v, float m) noexcept
{
    return v > m ? v : m;
}

struct Range
{
    float min;
    float max;
};

// The per-lane minima and maxima of a block folded into one range, lane 0 first.
Range foldLanes(const float* mn, const float* mx) noexcept
{
    Range r{mn[0], mx[0]};
    for (std::size_t l = 1; l < kLanes; ++l)
    {
        r.min = lower(mn[l], r.min);
        r.max = higher(mx[l], r.max);
    }
    return r;
}

#if defined(__SSE2__) || defined(_M_X64)
// MINPS and MAXPS answer their second operand when either is NaN: "v < m ? v : m" on four lanes.
Range blockRange(const float* p) noexcept
{
    __m128 mn0 = _mm_set1_ps(kInf);
    __m128 mn1 = mn0;
    __m128 mx0 = _mm_set1_ps(-kInf);
    __m128 mx1 = mx0;
    for (std::size_t b = 0; b < kBlock; b += kLanes)
    {
        const __m128 v0 = _mm_loadu_ps(p + b);
        const __m128 v1 = _mm_loadu_ps(p + b + 4);
        // The sample has to be the first operand: with the two swapped, a NaN sample would replace
        // the running minimum instead of being passed over.
        mn0 = _mm_min_ps(v0, mn0);
        mn1 = _mm_min_ps(v1, mn1);
        mx0 = _mm_max_ps(v0, mx0);
        mx1 = _mm_max_ps(v1, mx1);
    }
    float mn[kLanes];
    float mx[kLanes];
    _mm_storeu_ps(mn, mn0);
    _mm_storeu_ps(mn + 4, mn1);
    _mm_storeu_ps(mx, mx0);
    _mm_storeu_ps(mx + 4, mx1);
    return foldLanes(mn, mx);
}
#else
Range blockRange(const float* p) noexcept
{
    float mn[kLanes];
    float mx[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l)
    {
        mn[l] = kInf;
        mx[l] = -kInf;
    }
    for (std::size_t b = 0; b < kBlock; b += kLanes)
        for (std::size_t l = 0; l < kLanes; ++l)
        {
            mn[l] = lower(p[b + l], mn[l]);
            mx[l] = higher(p[b + l], mx[l]);
        }
    return foldLanes(mn, mx);
}
#endif

Range scalarRange(const float* p, std::size_t n) noexcept
{
    Range r{kInf, -kInf};
    for (std::size_t i = 0; i < n; ++i)
    {
        r.min = lower(p[i], r.min);
        r.max = higher(p[i], r.max);
    }
    return r;
}

// The comparison is by value, so 0.0 also finds -0.0 and a NaN element never matches.
std::int64_t firstIndexOf(std::span<const float> x, std::size_t from, float value) noexcept
{
    for (std::size_t i = from; i < x.size(); ++i)
        if (x[i] == value)
            return static_cast<std::int64_t>(i);
    return -1;
}

} // namespace

ColumnExtremes columnExtremes(std::span<const float> x) noexcept
{
    const std::size_t n = x.size();
    Range r{kInf, -kInf};
    // The block in which the overall extreme last improved holds its first occurrence.
    std::size_t minFrom = 0;
    std::size_t maxFrom = 0;
    if (n >= kBlockedFrom)
    {
        std::size_t b = 0;
        for (; b + kBlock <= n; b += kBlock)
        {
            const Range block = blockRange(x.data() + b);
            // Strictly less, so a later block with an equal minimum leaves minFrom at the earlier
            // one, where the first occurrence lies.
            if (block.min < r.min)
            {
                r.min = block.min;
                minFrom = b;
            }
            if (block.max > r.max)
            {
                r.max = block.max;
                maxFrom = b;
            }
        }
        // The last 1 to 63 samples: for n = 150 the blocks start at 0 and 64, and the rest is 22
        // samples from 128.
        if (b < n)
        {
            const Range rest = scalarRange(x.data() + b, n - b);
            if (rest.min < r.min)
            {
                r.min = rest.min;
                minFrom = b;
            }
            if (rest.max > r.max)
            {
                r.max = rest.max;
                maxFrom = b;
            }
        }
    }
    else
    {
        r = scalarRange(x.data(), n);
    }

    // An empty or all-NaN column still has min = +inf and max = -inf here. A column holding only
    // +inf has both at +inf and passes; its minFrom stayed 0, so the search still meets the first
    // one. Past this test both searches find a match, so neither index is -1 when used as a
    // subscript.
    if (!(r.min <= r.max))
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, -1, -1};
    }
    const std::int64_t minIndex = firstIndexOf(x, minFrom, r.min);
    const std::int64_t maxIndex = firstIndexOf(x, maxFrom, r.max);
    // The values are read back from x because 0.0 and -0.0 compare equal: the sign returned is
    // that of the first occurrence, whichever lane was folded first.
    return {x[static_cast<std::size_t>(minIndex)], x[static_cast<std::size_t>(maxIndex)], minIndex,
            maxIndex};
}

bool hasNonFinite(std::span<const float> x) noexcept
{
    // Magnitude above the largest finite float: the exponent bits are all set.
    constexpr std::uint32_t kExponent = 0x7F800000u;
    const std::size_t n = x.size();
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
    {
        // The flags of a block are gathered without a branch, and the early exit waits for the
        // block's end.
        std::uint32_t bits[kBlock];
        std::memcpy(bits, x.data() + i, sizeof bits);
        std::uint32_t any = 0;
        for (std::size_t l = 0; l < kBlock; ++l)
            any |= (bits[l] & kExponent) == kExponent ? 1u : 0u;
        if (any != 0)
            return true;
    }
    for (; i < n; ++i)
        if ((std::bit_cast<std::uint32_t>(x[i]) & kExponent) == kExponent)
            return true;
    return false;
}

} // namespace kelmar::engine::analysis
