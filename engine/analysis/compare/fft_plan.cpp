#include "engine/analysis/compare/fft_plan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

// VANTOREL_PORTABLE_ONLY builds the portable code alone, so that a test can compare it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !defined(VANTOREL_PORTABLE_ONLY)
#include <immintrin.h>
#define KELMAR_FFT_AVX 1
#define KELMAR_AVX __attribute__((target("avx")))
#endif

// Every path performs each butterfly with the same float operations in the same order, so the
// results do not depend on the order in which butterflies run. The vector path enables AVX only,
// never FMA: a fused multiply-add would round differently from the plain transcription.

namespace kelmar::engine::analysis
{
namespace
{

// Stages whose groups fit in these blocks (in complex points, 8 bytes each) run block by block:
// the first within L1, the next within L2; the remaining stages stream over the whole array.
constexpr std::uint32_t kL1Bits = 11;
constexpr std::uint32_t kL2Bits = 15;
// The bit reversal moves tiles of 2^kTileBits by 2^kTileBits points (a cache line per row).
constexpr std::uint32_t kTileBits = 5;
constexpr std::uint64_t kTile = std::uint64_t{1} << kTileBits;

struct Twiddles
{
    const float* cosine;
    const float* sine;
    float sign; // the direction: +1 forward, -1 inverse
};

inline void butterfly(float* re, float* im, std::uint64_t top, std::uint64_t bottom, float wr,
                      float wi) noexcept
{
    const float xr = re[bottom];
    const float xi = im[bottom];
    const float tr = xr * wr - xi * wi;
    const float ti = xi * wr + xr * wi;
    re[bottom] = re[top] - tr;
    im[bottom] = im[top] - ti;
    re[top] = re[top] + tr;
    im[top] = im[top] + ti;
}

// The stage of half span h over len points (a multiple of 2h).
void stagePortable(float* re, float* im, std::uint64_t len, std::uint64_t h,
                   const Twiddles& t) noexcept
{
    const float* c = t.cosine + (h - 1);
    const float* s = t.sine + (h - 1);
    for (std::uint64_t g = 0; g < len; g += 2 * h)
        for (std::uint64_t k = 0; k < h; ++k)
            butterfly(re, im, g + k, g + h + k, c[k], t.sign * s[k]);
}

// The stages of half spans h and 2h together, over len points (a multiple of 4h).
void stagePairPortable(float* re, float* im, std::uint64_t len, std::uint64_t h,
                       const Twiddles& t) noexcept
{
    const float* c1 = t.cosine + (h - 1);
    const float* s1 = t.sine + (h - 1);
    const float* c2 = t.cosine + (2 * h - 1);
    const float* s2 = t.sine + (2 * h - 1);
    for (std::uint64_t g = 0; g < len; g += 4 * h)
        for (std::uint64_t k = 0; k < h; ++k)
        {
            const std::uint64_t x0 = g + k;
            const std::uint64_t x1 = x0 + h;
            const std::uint64_t x2 = x1 + h;
            const std::uint64_t x3 = x2 + h;
            const float w1r = c1[k];
            const float w1i = t.sign * s1[k];
            butterfly(re, im, x0, x1, w1r, w1i);
            butterfly(re, im, x2, x3, w1r, w1i);
            butterfly(re, im, x0, x2, c2[k], t.sign * s2[k]);
            butterfly(re, im, x1, x3, c2[h + k], t.sign * s2[h + k]);
        }
}

struct Portable
{
    // Stages 1 ... 3 (half spans 1, 2, 4) over len points, a multiple of 8.
    static void firstStages(float* re, float* im, std::uint64_t len, const Twiddles& t) noexcept
    {
        stagePortable(re, im, len, 1, t);
        stagePairPortable(re, im, len, 2, t);
    }
    static void stage(float* re, float* im, std::uint64_t len, std::uint64_t h,
                      const Twiddles& t) noexcept
    {
        stagePortable(re, im, len, h, t);
    }
    static void stagePair(float* re, float* im, std::uint64_t len, std::uint64_t h,
                          const Twiddles& t) noexcept
    {
        stagePairPortable(re, im, len, h, t);
    }
};

#ifdef KELMAR_FFT_AVX

KELMAR_AVX inline void butterfly8(__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 wr,
                                  __m256 wi) noexcept
{
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(br, wr), _mm256_mul_ps(bi, wi));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(bi, wr), _mm256_mul_ps(br, wi));
    br = _mm256_sub_ps(ar, tr);
    bi = _mm256_sub_ps(ai, ti);
    ar = _mm256_add_ps(ar, tr);
    ai = _mm256_add_ps(ai, ti);
}

// Half spans 1, 2 and 4 on 16 points at a time: the pairs of each stage are gathered into two
// vectors by shuffles, which move values without changing them.
KELMAR_AVX void firstStagesAvx(float* re, float* im, std::uint64_t len, const Twiddles& t) noexcept
{
    const __m256 sign = _mm256_set1_ps(t.sign);
    const float* c = t.cosine;
    const float* s = t.sine;
    const __m256 w1r = _mm256_set1_ps(c[0]);
    const __m256 w1i = _mm256_mul_ps(sign, _mm256_set1_ps(s[0]));
    const __m256 w2r = _mm256_setr_ps(c[1], c[2], c[1], c[2], c[1], c[2], c[1], c[2]);
    const __m256 w2i =
        _mm256_mul_ps(sign, _mm256_setr_ps(s[1], s[2], s[1], s[2], s[1], s[2], s[1], s[2]));
    const __m256 w3r = _mm256_setr_ps(c[3], c[4], c[5], c[6], c[3], c[4], c[5], c[6]);
    const __m256 w3i =
        _mm256_mul_ps(sign, _mm256_setr_ps(s[3], s[4], s[5], s[6], s[3], s[4], s[5], s[6]));
    for (std::uint64_t g = 0; g < len; g += 16)
    {
        __m256 r0 = _mm256_loadu_ps(re + g);
        __m256 r1 = _mm256_loadu_ps(re + g + 8);
        __m256 i0 = _mm256_loadu_ps(im + g);
        __m256 i1 = _mm256_loadu_ps(im + g + 8);

        __m256 ar = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
        __m256 br = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
        __m256 ai = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0));
        __m256 bi = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 1, 3, 1));
        butterfly8(ar, ai, br, bi, w1r, w1i);
        r0 = _mm256_unpacklo_ps(ar, br);
        r1 = _mm256_unpackhi_ps(ar, br);
        i0 = _mm256_unpacklo_ps(ai, bi);
        i1 = _mm256_unpackhi_ps(ai, bi);

        ar = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0));
        br = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
        ai = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0));
        bi = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2));
        butterfly8(ar, ai, br, bi, w2r, w2i);
        r0 = _mm256_shuffle_ps(ar, br, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm256_shuffle_ps(ar, br, _MM_SHUFFLE(3, 2, 3, 2));
        i0 = _mm256_shuffle_ps(ai, bi, _MM_SHUFFLE(1, 0, 1, 0));
        i1 = _mm256_shuffle_ps(ai, bi, _MM_SHUFFLE(3, 2, 3, 2));

        ar = _mm256_permute2f128_ps(r0, r1, 0x20);
        br = _mm256_permute2f128_ps(r0, r1, 0x31);
        ai = _mm256_permute2f128_ps(i0, i1, 0x20);
        bi = _mm256_permute2f128_ps(i0, i1, 0x31);
        butterfly8(ar, ai, br, bi, w3r, w3i);
        _mm256_storeu_ps(re + g, _mm256_permute2f128_ps(ar, br, 0x20));
        _mm256_storeu_ps(re + g + 8, _mm256_permute2f128_ps(ar, br, 0x31));
        _mm256_storeu_ps(im + g, _mm256_permute2f128_ps(ai, bi, 0x20));
        _mm256_storeu_ps(im + g + 8, _mm256_permute2f128_ps(ai, bi, 0x31));
    }
}

// A stage of half span h >= 8.
KELMAR_AVX void stageAvx(float* re, float* im, std::uint64_t len, std::uint64_t h,
                         const Twiddles& t) noexcept
{
    const __m256 sign = _mm256_set1_ps(t.sign);
    const float* c = t.cosine + (h - 1);
    const float* s = t.sine + (h - 1);
    for (std::uint64_t g = 0; g < len; g += 2 * h)
        for (std::uint64_t k = 0; k < h; k += 8)
        {
            const __m256 wr = _mm256_loadu_ps(c + k);
            const __m256 wi = _mm256_mul_ps(sign, _mm256_loadu_ps(s + k));
            float* r0 = re + g + k;
            float* i0 = im + g + k;
            __m256 ar = _mm256_loadu_ps(r0);
            __m256 ai = _mm256_loadu_ps(i0);
            __m256 br = _mm256_loadu_ps(r0 + h);
            __m256 bi = _mm256_loadu_ps(i0 + h);
            butterfly8(ar, ai, br, bi, wr, wi);
            _mm256_storeu_ps(r0, ar);
            _mm256_storeu_ps(i0, ai);
            _mm256_storeu_ps(r0 + h, br);
            _mm256_storeu_ps(i0 + h, bi);
        }
}

// The stages of half spans h >= 8 and 2h together.
KELMAR_AVX void stagePairAvx(float* re, float* im, std::uint64_t len, std::uint64_t h,
                             const Twiddles& t) noexcept
{
    const __m256 sign = _mm256_set1_ps(t.sign);
    const float* c1 = t.cosine + (h - 1);
    const float* s1 = t.sine + (h - 1);
    const float* c2 = t.cosine + (2 * h - 1);
    const float* s2 = t.sine + (2 * h - 1);
    for (std::uint64_t g = 0; g < len; g += 4 * h)
        for (std::uint64_t k = 0; k < h; k += 8)
        {
            float* r = re + g + k;
            float* i = im + g + k;
            __m256 r0 = _mm256_loadu_ps(r);
            __m256 i0 = _mm256_loadu_ps(i);
            __m256 r1 = _mm256_loadu_ps(r + h);
            __m256 i1 = _mm256_loadu_ps(i + h);
            __m256 r2 = _mm256_loadu_ps(r + 2 * h);
            __m256 i2 = _mm256_loadu_ps(i + 2 * h);
            __m256 r3 = _mm256_loadu_ps(r + 3 * h);
            __m256 i3 = _mm256_loadu_ps(i + 3 * h);
            const __m256 w1r = _mm256_loadu_ps(c1 + k);
            const __m256 w1i = _mm256_mul_ps(sign, _mm256_loadu_ps(s1 + k));
            butterfly8(r0, i0, r1, i1, w1r, w1i);
            butterfly8(r2, i2, r3, i3, w1r, w1i);
            butterfly8(r0, i0, r2, i2, _mm256_loadu_ps(c2 + k),
                       _mm256_mul_ps(sign, _mm256_loadu_ps(s2 + k)));
            butterfly8(r1, i1, r3, i3, _mm256_loadu_ps(c2 + h + k),
                       _mm256_mul_ps(sign, _mm256_loadu_ps(s2 + h + k)));
            _mm256_storeu_ps(r, r0);
            _mm256_storeu_ps(i, i0);
            _mm256_storeu_ps(r + h, r1);
            _mm256_storeu_ps(i + h, i1);
            _mm256_storeu_ps(r + 2 * h, r2);
            _mm256_storeu_ps(i + 2 * h, i2);
            _mm256_storeu_ps(r + 3 * h, r3);
            _mm256_storeu_ps(i + 3 * h, i3);
        }
}

struct Avx
{
    static void firstStages(float* re, float* im, std::uint64_t len, const Twiddles& t) noexcept
    {
        firstStagesAvx(re, im, len, t);
    }
    static void stage(float* re, float* im, std::uint64_t len, std::uint64_t h,
                      const Twiddles& t) noexcept
    {
        stageAvx(re, im, len, h, t);
    }
    static void stagePair(float* re, float* im, std::uint64_t len, std::uint64_t h,
                          const Twiddles& t) noexcept
    {
        stagePairAvx(re, im, len, h, t);
    }
};

bool hasAvx() noexcept
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

#endif

// The cross-spectrum terms at k and at its mirror n - k, from Z[k] = (x, y) and
// Z[n - k] = (u, v).
inline void crossTerm(float u, float v, float x, float y, float& w, float& z) noexcept
{
    w = (u - x) * (y - v) + (v + y) * (u + x);
    z = (u - x) * (u + x) - (v + y) * (y - v);
}

void addCrossTerms(const float* re, const float* im, float* sumRe, float* sumIm, std::uint64_t n,
                   std::uint64_t from, std::uint64_t to) noexcept
{
    for (std::uint64_t k = from; k < to; ++k)
    {
        const std::uint64_t mirror = (n - k) & (n - 1);
        float w = 0.0f;
        float z = 0.0f;
        crossTerm(re[mirror], im[mirror], re[k], im[k], w, z);
        sumRe[k] += w;
        sumIm[k] += z;
        if (mirror != k)
        {
            sumRe[mirror] += w;
            sumIm[mirror] -= z;
        }
    }
}

#ifdef KELMAR_FFT_AVX

KELMAR_AVX inline __m256 reversed(__m256 v) noexcept
{
    return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 1), _MM_SHUFFLE(0, 1, 2, 3));
}

// Eight k at a time from k = 1, while their mirrors lie wholly above them; the rest in sequence.
KELMAR_AVX std::uint64_t addCrossTermsAvx(const float* re, const float* im, float* sumRe,
                                          float* sumIm, std::uint64_t n) noexcept
{
    std::uint64_t k = 1;
    for (; 2 * k + 14 < n; k += 8)
    {
        const std::uint64_t m = n - k - 7;
        const __m256 u = reversed(_mm256_loadu_ps(re + m));
        const __m256 v = reversed(_mm256_loadu_ps(im + m));
        const __m256 x = _mm256_loadu_ps(re + k);
        const __m256 y = _mm256_loadu_ps(im + k);
        const __m256 d = _mm256_sub_ps(u, x);
        const __m256 s = _mm256_add_ps(u, x);
        const __m256 e = _mm256_sub_ps(y, v);
        const __m256 t = _mm256_add_ps(v, y);
        const __m256 w = _mm256_add_ps(_mm256_mul_ps(d, e), _mm256_mul_ps(t, s));
        const __m256 z = _mm256_sub_ps(_mm256_mul_ps(d, s), _mm256_mul_ps(t, e));
        _mm256_storeu_ps(sumRe + k, _mm256_add_ps(_mm256_loadu_ps(sumRe + k), w));
        _mm256_storeu_ps(sumIm + k, _mm256_add_ps(_mm256_loadu_ps(sumIm + k), z));
        _mm256_storeu_ps(sumRe + m, _mm256_add_ps(_mm256_loadu_ps(sumRe + m), reversed(w)));
        _mm256_storeu_ps(sumIm + m, _mm256_sub_ps(_mm256_loadu_ps(sumIm + m), reversed(z)));
    }
    return k;
}

#endif

// Stages from ... to (stage s has half span 2^(s - 1)) over len points, two at a time.
template <typename Kernels>
void runStages(float* re, float* im, std::uint64_t len, std::uint32_t from, std::uint32_t to,
               const Twiddles& t) noexcept
{
    std::uint32_t s = from;
    for (; s + 1 <= to; s += 2)
        Kernels::stagePair(re, im, len, std::uint64_t{1} << (s - 1), t);
    if (s == to)
        Kernels::stage(re, im, len, std::uint64_t{1} << (s - 1), t);
}

// All stages of a transform of 2^bits >= 16 points, blocked so that the early stages run on
// data that stays in the caches.
template <typename Kernels>
void butterflies(float* re, float* im, std::uint32_t bits, const Twiddles& t) noexcept
{
    const std::uint64_t n = std::uint64_t{1} << bits;
    const std::uint32_t l1Bits = std::min(bits, kL1Bits);
    const std::uint32_t l2Bits = std::min(bits, kL2Bits);
    const std::uint64_t l1 = std::uint64_t{1} << l1Bits;
    const std::uint64_t l2 = std::uint64_t{1} << l2Bits;
    for (std::uint64_t outer = 0; outer < n; outer += l2)
    {
        for (std::uint64_t inner = outer; inner < outer + l2; inner += l1)
        {
            Kernels::firstStages(re + inner, im + inner, l1, t);
            runStages<Kernels>(re + inner, im + inner, l1, 4, l1Bits, t);
        }
        runStages<Kernels>(re + outer, im + outer, l2, l1Bits + 1, l2Bits, t);
    }
    runStages<Kernels>(re, im, n, l2Bits + 1, bits, t);
}

// The bit-reversal permutation of one array, tile by tile: point (a, m, c), with a and c of
// kTileBits bits each, goes to (rev c, rev m, rev a), so each tile of rows a and columns c lands
// transposed in the tile of rev m. A tile is transposed while it is read, so that it is written
// back row by row.
void reverseTiled(float* x, std::uint32_t bits, const std::vector<std::uint32_t>& rev) noexcept
{
    const std::uint32_t rowShift = bits - kTileBits;
    const std::uint64_t rowStride = std::uint64_t{1} << rowShift;
    const std::uint64_t middles = std::uint64_t{1} << (bits - 2 * kTileBits);
    std::array<std::uint32_t, kTile> tileRev;
    for (std::uint64_t i = 0; i < kTile; ++i)
        tileRev[i] = rev[i] >> rowShift;

    using Tile = std::array<float, kTile * kTile>;
    Tile first;
    Tile second;
    // tile[rev c][rev a] = x at (a, m, c).
    const auto load = [&](Tile& tile, std::uint64_t m)
    {
        for (std::uint64_t a = 0; a < kTile; ++a)
        {
            const float* row = x + a * rowStride + m * kTile;
            float* column = tile.data() + tileRev[a];
            for (std::uint64_t c = 0; c < kTile; ++c)
                column[tileRev[c] * kTile] = row[c];
        }
    };
    const auto store = [&](const Tile& tile, std::uint64_t m)
    {
        for (std::uint64_t r = 0; r < kTile; ++r)
            std::copy_n(tile.data() + r * kTile, kTile, x + r * rowStride + m * kTile);
    };
    for (std::uint64_t m = 0; m < middles; ++m)
    {
        const std::uint64_t mirrored = rev[m * kTile] >> kTileBits;
        if (mirrored < m)
            continue;
        load(first, m);
        if (mirrored != m)
        {
            load(second, mirrored);
            store(second, m);
        }
        store(first, mirrored);
    }
}

void reverseSwaps(float* re, float* im, std::uint64_t n,
                  const std::vector<std::uint32_t>& rev) noexcept
{
    for (std::uint64_t i = 0; i < n; ++i)
        if (i < rev[i])
        {
            std::swap(re[i], re[rev[i]]);
            std::swap(im[i], im[rev[i]]);
        }
}

} // namespace

FftPlan::FftPlan(std::uint64_t size)
    : n(size), bits(static_cast<std::uint32_t>(std::countr_zero(size)))
{
    cosine.resize(n - 1);
    sine.resize(n - 1);
    for (std::uint64_t h = 1; h < n; h *= 2)
        for (std::uint64_t i = 0; i < h; ++i)
        {
            const double angle =
                2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(2 * h);
            cosine[h - 1 + i] = static_cast<float>(std::cos(angle));
            sine[h - 1 + i] = static_cast<float>(-std::sin(angle));
        }
    bitReversal.resize(n);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        std::uint32_t r = 0;
        for (std::uint32_t b = 0; b < bits; ++b)
            r |= static_cast<std::uint32_t>((i >> b) & 1u) << (bits - 1 - b);
        bitReversal[i] = r;
    }
}

void FftPlan::transform(float* re, float* im, double direction) const noexcept
{
    const Twiddles t{cosine.data(), sine.data(), static_cast<float>(direction)};
    if (bits >= 2 * kTileBits)
    {
        reverseTiled(re, bits, bitReversal);
        reverseTiled(im, bits, bitReversal);
    }
    else
        reverseSwaps(re, im, n, bitReversal);
    if (bits < 4)
    {
        runStages<Portable>(re, im, n, 1, bits, t);
        return;
    }
#ifdef KELMAR_FFT_AVX
    if (hasAvx())
    {
        butterflies<Avx>(re, im, bits, t);
        return;
    }
#endif
    butterflies<Portable>(re, im, bits, t);
}

void addCrossSpectrum(const float* re, const float* im, float* sumRe, float* sumIm,
                      std::uint64_t n) noexcept
{
    addCrossTerms(re, im, sumRe, sumIm, n, 0, 1);
    std::uint64_t k = 1;
#ifdef KELMAR_FFT_AVX
    if (hasAvx())
        k = addCrossTermsAvx(re, im, sumRe, sumIm, n);
#endif
    addCrossTerms(re, im, sumRe, sumIm, n, k, n / 2 + 1);
}

} // namespace kelmar::engine::analysis
