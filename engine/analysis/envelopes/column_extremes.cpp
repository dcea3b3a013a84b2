#include "engine/analysis/envelopes/column_extremes.h"

#include "engine/analysis/cpu_features.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(KELMAR_HAS_AVX2_PATHS)
#include <immintrin.h>
#endif

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// "v < m ? v : m" keeps m when v is NaN, and maps onto the vector min/max instructions.
inline float lower(float v, float m) noexcept
{
    return v < m ? v : m;
}
inline float higher(float v, float m) noexcept
{
    return v > m ? v : m;
}

std::int64_t firstIndexOf(std::span<const float> x, std::size_t from, std::size_t to,
                          float value) noexcept
{
    for (std::size_t i = from; i < to; ++i)
        if (x[i] == value)
            return static_cast<std::int64_t>(i);
    return -1;
}

// The answer once the ordered extremes are known and the first position holding each lies in
// [minFrom, minTo) and [maxFrom, maxTo). The value is the sample itself, so that of two equal
// zeros the first one's sign is kept.
ColumnExtremes answer(std::span<const float> x, float min, float max, std::size_t minFrom,
                      std::size_t minTo, std::size_t maxFrom, std::size_t maxTo) noexcept
{
    if (!(min <= max))
        return {kNaN, kNaN, -1, -1};
    const std::int64_t minIndex = firstIndexOf(x, minFrom, minTo, min);
    const std::int64_t maxIndex = firstIndexOf(x, maxFrom, maxTo, max);
    return {x[static_cast<std::size_t>(minIndex)], x[static_cast<std::size_t>(maxIndex)], minIndex,
            maxIndex};
}

ColumnExtremes scalarExtremes(std::span<const float> x) noexcept
{
    float min = kInf;
    float max = -kInf;
    for (const float v : x)
    {
        min = lower(v, min);
        max = higher(v, max);
    }
    return answer(x, min, max, 0, x.size(), 0, x.size());
}

// Block starts are kept in 32-bit lanes; longer spans are cut into pieces of this size.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// The vector paths take blocks of samples in ascending order, the last block overlapping its
// predecessor so that no scalar tail remains. Each lane keeps its running extreme and the start
// of the block in which that extreme last strictly improved. The first position holding the
// overall extreme then lies in the earliest such block among the lanes that reached it, so one
// block is searched at the end instead of the whole span. A lane never improves on an infinite
// start value, so an extreme of +inf (min) or -inf (max) is searched over the whole span.
// MINPS and MAXPS answer their second operand when either is NaN, and the running extremes are
// never NaN: a NaN sample leaves them as they were.

#if defined(__SSE2__) || defined(_M_X64)
constexpr std::size_t kSseBlock = 16;

inline __m128 select(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Spans of at least kSseBlock samples, at most kPiece.
ColumnExtremes sseExtremes(std::span<const float> x) noexcept
{
    const float* p = x.data();
    const std::size_t n = x.size();
    __m128 mn = _mm_set1_ps(kInf);
    __m128 mx = _mm_set1_ps(-kInf);
    __m128 mnAt = _mm_setzero_ps(); // block starts, as 32-bit integers
    __m128 mxAt = _mm_setzero_ps();
    const auto step = [&](std::size_t b) noexcept
    {
        __m128 lo = mn;
        __m128 hi = mx;
        for (std::size_t k = 0; k < kSseBlock; k += 4)
        {
            const __m128 v = _mm_loadu_ps(p + b + k);
            lo = _mm_min_ps(v, lo);
            hi = _mm_max_ps(v, hi);
        }
        const __m128 at = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(b)));
        mnAt = select(_mm_cmplt_ps(lo, mn), at, mnAt);
        mxAt = select(_mm_cmpgt_ps(hi, mx), at, mxAt);
        mn = lo;
        mx = hi;
    };
    std::size_t b = 0;
    for (; b + kSseBlock <= n; b += kSseBlock)
        step(b);
    if (b < n)
        step(n - kSseBlock);

    alignas(16) float mins[4];
    alignas(16) float maxs[4];
    alignas(16) std::int32_t minAts[4];
    alignas(16) std::int32_t maxAts[4];
    _mm_store_ps(mins, mn);
    _mm_store_ps(maxs, mx);
    _mm_store_si128(reinterpret_cast<__m128i*>(minAts), _mm_castps_si128(mnAt));
    _mm_store_si128(reinterpret_cast<__m128i*>(maxAts), _mm_castps_si128(mxAt));
    float min = mins[0];
    float max = maxs[0];
    for (std::size_t l = 1; l < 4; ++l)
    {
        min = lower(mins[l], min);
        max = higher(maxs[l], max);
    }
    if (!(min <= max))
        return {kNaN, kNaN, -1, -1};
    std::size_t minFrom = 0;
    std::size_t minTo = n;
    std::size_t maxFrom = 0;
    std::size_t maxTo = n;
    if (min != kInf)
    {
        minFrom = n;
        for (std::size_t l = 0; l < 4; ++l)
            if (mins[l] == min)
                minFrom = std::min(minFrom, static_cast<std::size_t>(minAts[l]));
        minTo = minFrom + kSseBlock;
    }
    if (max != -kInf)
    {
        maxFrom = n;
        for (std::size_t l = 0; l < 4; ++l)
            if (maxs[l] == max)
                maxFrom = std::min(maxFrom, static_cast<std::size_t>(maxAts[l]));
        maxTo = maxFrom + kSseBlock;
    }
    return answer(x, min, max, minFrom, minTo, maxFrom, maxTo);
}
#endif

#if defined(KELMAR_HAS_AVX2_PATHS)
constexpr std::size_t kAvxBlock = 32;

__attribute__((target("avx2"))) inline __m256 hmin8(__m256 v) noexcept
{
    v = _mm256_min_ps(v, _mm256_permute2f128_ps(v, v, 1));
    v = _mm256_min_ps(v, _mm256_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_min_ps(v, _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

__attribute__((target("avx2"))) inline __m256 hmax8(__m256 v) noexcept
{
    v = _mm256_max_ps(v, _mm256_permute2f128_ps(v, v, 1));
    v = _mm256_max_ps(v, _mm256_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_max_ps(v, _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The smallest block start among the lanes whose extreme equals the overall one e.
__attribute__((target("avx2"))) inline std::size_t firstBlock(__m256 lanes, __m256 e,
                                                              __m256i at) noexcept
{
    const __m256i none = _mm256_set1_epi32(0x7FFFFFFF);
    __m256i s = _mm256_castps_si256(_mm256_blendv_ps(
        _mm256_castsi256_ps(none), _mm256_castsi256_ps(at), _mm256_cmp_ps(lanes, e, _CMP_EQ_OQ)));
    s = _mm256_min_epi32(s, _mm256_permute2x128_si256(s, s, 1));
    s = _mm256_min_epi32(s, _mm256_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm256_min_epi32(s, _mm256_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::size_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(s)));
}

// The first position in the block of kAvxBlock samples at p holding e; the block holds one.
__attribute__((target("avx2"))) inline std::size_t firstEqual(const float* p, __m256 e) noexcept
{
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < kAvxBlock; k += 8)
    {
        const __m256 eq = _mm256_cmp_ps(_mm256_loadu_ps(p + k), e, _CMP_EQ_OQ);
        mask |= static_cast<std::uint32_t>(_mm256_movemask_ps(eq)) << k;
    }
    return static_cast<std::size_t>(std::countr_zero(mask));
}

// One block of kAvxBlock samples at p, starting at position b.
__attribute__((target("avx2"))) inline void avxStep(const float* p, std::size_t b, __m256& mn,
                                                    __m256& mx, __m256i& mnAt,
                                                    __m256i& mxAt) noexcept
{
    __m256 lo = mn;
    __m256 hi = mx;
    for (std::size_t k = 0; k < kAvxBlock; k += 8)
    {
        const __m256 v = _mm256_loadu_ps(p + k);
        lo = _mm256_min_ps(v, lo);
        hi = _mm256_max_ps(v, hi);
    }
    const __m256i at = _mm256_set1_epi32(static_cast<int>(b));
    mnAt = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(mnAt), _mm256_castsi256_ps(at),
                                                _mm256_cmp_ps(lo, mn, _CMP_LT_OQ)));
    mxAt = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(mxAt), _mm256_castsi256_ps(at),
                                                _mm256_cmp_ps(hi, mx, _CMP_GT_OQ)));
    mn = lo;
    mx = hi;
}

// Spans of at least kAvxBlock samples, at most kPiece.
// The running extremes of one set of blocks and where each lane last improved.
struct AvxLanes
{
    __m256 mn;
    __m256 mx;
    __m256i mnAt;
    __m256i mxAt;
};

__attribute__((target("avx2"))) inline AvxLanes startLanes() noexcept
{
    return {_mm256_set1_ps(kInf), _mm256_set1_ps(-kInf), _mm256_setzero_si256(),
            _mm256_setzero_si256()};
}

__attribute__((target("avx2"))) inline void avxStep(const float* p, std::size_t b,
                                                    AvxLanes& l) noexcept
{
    avxStep(p + b, b, l.mn, l.mx, l.mnAt, l.mxAt);
}

// The smallest block start of two sets among the lanes that reached e.
__attribute__((target("avx2"))) inline std::size_t firstBlockOf(__m256 a, __m256i aAt, __m256 b,
                                                                __m256i bAt, __m256 e) noexcept
{
    return std::min(firstBlock(a, e, aAt), firstBlock(b, e, bAt));
}

// Spans of at least kAvxBlock samples, at most kPiece. Alternate blocks go to two sets of lanes,
// so that the chains of minima and maxima of two blocks run at once; each set still takes its
// blocks in ascending order.
__attribute__((target("avx2"))) ColumnExtremes avxExtremes(std::span<const float> x) noexcept
{
    const float* p = x.data();
    const std::size_t n = x.size();
    AvxLanes even = startLanes();
    AvxLanes odd = startLanes();
    std::size_t b = 0;
    for (; b + 2 * kAvxBlock <= n; b += 2 * kAvxBlock)
    {
        avxStep(p, b, even);
        avxStep(p, b + kAvxBlock, odd);
    }
    if (b + kAvxBlock <= n)
    {
        avxStep(p, b, even);
        b += kAvxBlock;
    }
    if (b < n)
        avxStep(p, n - kAvxBlock, odd);

    const __m256 lowest = hmin8(_mm256_min_ps(even.mn, odd.mn));
    const __m256 highest = hmax8(_mm256_max_ps(even.mx, odd.mx));
    const float min = _mm256_cvtss_f32(lowest);
    const float max = _mm256_cvtss_f32(highest);
    if (!(min <= max))
        return {kNaN, kNaN, -1, -1};
    std::size_t minIndex = 0;
    std::size_t maxIndex = 0;
    if (min != kInf)
    {
        const std::size_t from = firstBlockOf(even.mn, even.mnAt, odd.mn, odd.mnAt, lowest);
        minIndex = from + firstEqual(p + from, lowest);
    }
    else
    {
        minIndex = static_cast<std::size_t>(firstIndexOf(x, 0, n, min));
    }
    if (max != -kInf)
    {
        const std::size_t from = firstBlockOf(even.mx, even.mxAt, odd.mx, odd.mxAt, highest);
        maxIndex = from + firstEqual(p + from, highest);
    }
    else
    {
        maxIndex = static_cast<std::size_t>(firstIndexOf(x, 0, n, max));
    }
    return {p[minIndex], p[maxIndex], static_cast<std::int64_t>(minIndex),
            static_cast<std::int64_t>(maxIndex)};
}

#endif

using Path = ColumnExtremes (*)(std::span<const float>) noexcept;

// The path for one piece of at most kPiece samples.
ColumnExtremes bestExtremes(std::span<const float> x) noexcept
{
#if defined(KELMAR_HAS_AVX2_PATHS)
    if (cpuHasAvx2() && x.size() >= kAvxBlock)
        return avxExtremes(x);
#endif
#if defined(__SSE2__) || defined(_M_X64)
    if (x.size() >= kSseBlock)
        return sseExtremes(x);
#endif
    return scalarExtremes(x);
}

// Pieces short enough for 32-bit block starts, joined in order: the earlier piece keeps ties. A
// last piece shorter than the path's block (shortest) is scanned in scalar code.
ColumnExtremes joinedExtremes(std::span<const float> x, Path path, std::size_t shortest) noexcept
{
    ColumnExtremes e = path(x.first(std::min(kPiece, x.size())));
    for (std::size_t at = kPiece; at < x.size(); at += kPiece)
    {
        const std::span<const float> part = x.subspan(at, std::min(kPiece, x.size() - at));
        const ColumnExtremes piece = part.size() < shortest ? scalarExtremes(part) : path(part);
        const auto offset = static_cast<std::int64_t>(at);
        if (piece.minIndex >= 0 && (e.minIndex < 0 || piece.min < e.min))
        {
            e.min = piece.min;
            e.minIndex = piece.minIndex + offset;
        }
        if (piece.maxIndex >= 0 && (e.maxIndex < 0 || piece.max > e.max))
        {
            e.max = piece.max;
            e.maxIndex = piece.maxIndex + offset;
        }
    }
    return e;
}

} // namespace

ColumnExtremes columnExtremes(std::span<const float> x) noexcept
{
    return x.size() <= kPiece ? bestExtremes(x) : joinedExtremes(x, bestExtremes, 0);
}

bool columnExtremesOn(ExtremesPath path, std::span<const float> x, ColumnExtremes& out) noexcept
{
    switch (path)
    {
    case ExtremesPath::scalar:
        out = joinedExtremes(x, scalarExtremes, 0);
        return true;
    case ExtremesPath::sse2:
#if defined(__SSE2__) || defined(_M_X64)
        if (x.size() < kSseBlock)
            return false;
        out = joinedExtremes(x, sseExtremes, kSseBlock);
        return true;
#else
        return false;
#endif
    case ExtremesPath::avx2:
#if defined(KELMAR_HAS_AVX2_PATHS)
        if (!cpuHasAvx2() || x.size() < kAvxBlock)
            return false;
        out = joinedExtremes(x, avxExtremes, kAvxBlock);
        return true;
#else
        return false;
#endif
    }
    return false;
}

bool hasNonFinite(std::span<const float> x) noexcept
{
    // Magnitude above the largest finite float: the exponent bits are all set.
    constexpr std::uint32_t kExponent = 0x7F800000u;
    constexpr std::size_t kFiniteBlock = 64;
    const std::size_t n = x.size();
    std::size_t i = 0;
    for (; i + kFiniteBlock <= n; i += kFiniteBlock)
    {
        std::uint32_t bits[kFiniteBlock];
        std::memcpy(bits, x.data() + i, sizeof bits);
        std::uint32_t any = 0;
        for (std::size_t l = 0; l < kFiniteBlock; ++l)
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
