/*
 * Checks a power-of-two transform that works in place on separate real and imaginary arrays,
 * together with the cross spectrum taken from its output. Seeded random signals go through the
 * plan and then through an independent reference: FFTW within a relative error, and a plain loop
 * over the plan's own tables bit for bit. Because the plain loop reads those tables, it cannot
 * reveal a wrong table; the layout test and FFTW cover that side. The last test packs two real
 * signals into one complex transform and compares the accumulated products with directly summed
 * spectra.
 */
#include "engine/analysis/compare/fft_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fftw3.h>
#include <numbers>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

struct Signal
{
    std::vector<float> re;
    std::vector<float> im;
};

Signal randomSignal(std::uint64_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Signal s{std::vector<float>(n), std::vector<float>(n)};
    for (std::uint64_t i = 0; i < n; ++i)
    {
        s.re[i] = value(rng);
        s.im[i] = value(rng);
    }
    return s;
}

// The transform as written down: swaps by the bit-reversal table, then every stage in order.
void plainTransform(const FftPlan& plan, float* re, float* im, double direction)
{
    const std::uint64_t n = plan.size();
    for (std::uint64_t i = 0; i < n; ++i)
    {
        const std::uint64_t r = plan.bitReversal[i];
        // Each pair meets this loop twice, so swapping on the lower index alone keeps the second
        // visit from undoing the first. For n = 16, i = 1 swaps with 8, i = 8 is skipped, and 6 is
        // its own reversal and stays.
        if (i < r)
        {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    for (std::uint64_t b = 2; b <= n; b *= 2)
    {
        const std::uint64_t h = b / 2;
        for (std::uint64_t g = 0; g < n; g += b)
            for (std::uint64_t k = 0; k < h; ++k)
            {
                // The stages lie back to back, and a stage of span b owns h = b / 2 entries
                // starting at h - 1. For n = 16 the offsets are 0, 1, 3 and 7, which makes 15
                // entries in total.
                const float wr = plan.cosine[h - 1 + k];
                // The table stores negative sines, so direction 1 turns forward and -1 conjugates
                // the factor for the inverse.
                const float wi = static_cast<float>(direction) * plan.sine[h - 1 + k];
                const std::uint64_t top = g + k;
                const std::uint64_t bottom = g + h + k;
                // Both products are formed before re[bottom] and im[bottom] are overwritten, and
                // the bottom is written before the top because it needs the old top value.
                // Regrouping these float operations could change the last bits and fail the
                // bitwise comparison.
                const float tr = re[bottom] * wr - im[bottom] * wi;
                const float ti = im[bottom] * wr + re[bottom] * wi;
                re[bottom] = re[top] - tr;
                im[bottom] = im[top] - ti;
                re[top] += tr;
                im[top] += ti;
            }
    }
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // Comparing bytes tells 0.0 from -0.0, which == would not. The size check comes first so that
    // memcmp stays inside both arrays.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(FftPlan, TablesFollowTheirLayout)
{
    const FftPlan plan(16);
    ASSERT_EQ(plan.cosine.size(), 15u);
    ASSERT_EQ(plan.sine.size(), 15u);
    // The stage of span 8 starts at offset 3; entry 2 is the angle 2 pi 2 / 8.
    EXPECT_NEAR(plan.cosine[3 + 2], 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(plan.sine[3 + 2], -1.0f);
    EXPECT_FLOAT_EQ(plan.sine[3 + 1], static_cast<float>(-std::sqrt(0.5)));
    // Indices of 16 entries have four bits: 0001 reverses to 1000, 0110 stays as it is, and 1011
    // becomes 1101.
    EXPECT_EQ(plan.bitReversal[1], 8u);
    EXPECT_EQ(plan.bitReversal[6], 6u);
    EXPECT_EQ(plan.bitReversal[11], 13u);
}

TEST(FftPlan, ForwardMatchesFftwAndInverseRestoresTimesN)
{
    for (std::uint32_t bits = 1; bits <= 20; ++bits)
    {
        const std::uint64_t n = std::uint64_t{1} << bits;
        const FftPlan plan(n);
        const Signal input = randomSignal(n, bits);

        std::vector<fftw_complex> in(n);
        std::vector<fftw_complex> out(n);
        // The plan keeps the addresses of both arrays, so they must not be resized before it is
        // executed. Filling the input after planning also stays correct with planner flags that
        // overwrite the arrays.
        const fftw_plan reference = fftw_plan_dft_1d(static_cast<int>(n), in.data(), out.data(),
                                                     FFTW_FORWARD, FFTW_ESTIMATE);
        for (std::uint64_t i = 0; i < n; ++i)
        {
            in[i][0] = input.re[i];
            in[i][1] = input.im[i];
        }
        fftw_execute(reference);
        fftw_destroy_plan(reference);

        Signal x = input;
        plan.transform(x.re.data(), x.im.data(), 1.0);
        double error = 0.0;
        double power = 0.0;
        for (std::uint64_t i = 0; i < n; ++i)
        {
            // Squared differences are summed over the whole spectrum and divided by the reference
            // power, so the limit is relative and does not depend on n.
            error += std::norm(std::complex<double>(x.re[i] - out[i][0], x.im[i] - out[i][1]));
            power += std::norm(std::complex<double>(out[i][0], out[i][1]));
        }
        EXPECT_LE(std::sqrt(error / power), 1e-6) << "N " << n;

        // The inverse runs on the forward result and does not divide by n. For n = 2 the first
        // sample returns as (a + b) + (a - b) = 2a, hence the scale below.
        plan.transform(x.re.data(), x.im.data(), -1.0);
        error = 0.0;
        power = 0.0;
        const auto scale = static_cast<double>(n);
        for (std::uint64_t i = 0; i < n; ++i)
        {
            error += std::norm(
                std::complex<double>(x.re[i] - scale * input.re[i], x.im[i] - scale * input.im[i]));
            power += std::norm(std::complex<double>(scale * input.re[i], scale * input.im[i]));
        }
        EXPECT_LE(std::sqrt(error / power), 1e-6) << "N " << n;
    }
}

TEST(FftPlan, EqualsThePlainTranscriptionBitForBit)
{
    for (std::uint32_t bits = 1; bits <= 20; ++bits)
    {
        const std::uint64_t n = std::uint64_t{1} << bits;
        const FftPlan plan(n);
        for (const double direction : {1.0, -1.0})
        {
            Signal fast = randomSignal(n, 100 + bits);
            Signal plain = fast;
            plan.transform(fast.re.data(), fast.im.data(), direction);
            plainTransform(plan, plain.re.data(), plain.im.data(), direction);
            EXPECT_TRUE(sameBits(fast.re, plain.re)) << "N " << n << " direction " << direction;
            EXPECT_TRUE(sameBits(fast.im, plain.im)) << "N " << n << " direction " << direction;
        }
    }
}

TEST(FftPlan, CrossSpectrumOfTwoRealSignalsSharingOneTransform)
{
    for (const std::uint64_t n :
         {std::uint64_t{2}, std::uint64_t{16}, std::uint64_t{64}, std::uint64_t{4096}})
    {
        const Signal ab = randomSignal(n, 200 + static_cast<std::uint32_t>(n));
        Signal z = ab;
        const FftPlan plan(n);
        plan.transform(z.re.data(), z.im.data(), 1.0);
        // Starting from random values instead of zeros shows that the products are added to the
        // sums and do not replace them.
        const Signal start = randomSignal(n, 300);
        Signal sum = start;
        addCrossSpectrum(z.re.data(), z.im.data(), sum.re.data(), sum.im.data(), n);

        // Bit for bit the terms as written, and close to 4 conj(A) B of the separate spectra.
        Signal plain = start;
        for (std::uint64_t k = 0; k <= n / 2; ++k)
        {
            // The modulo sends k = 0 to itself. For n = 16, k = 3 pairs with 13, while 0 and 8 are
            // their own mirrors.
            const std::uint64_t m = (n - k) % n;
            const float u = z.re[m];
            const float v = z.im[m];
            const float x = z.re[k];
            const float y = z.im[k];
            // With x + iy at k and u + iv at its mirror, 2A is (x + u) + i(y - v) and 2B is (v +
            // y) + i(u - x); w and c are the real and imaginary parts of conj(2A) 2B.
            const float w = (u - x) * (y - v) + (v + y) * (u + x);
            const float c = (u - x) * (u + x) - (v + y) * (y - v);
            plain.re[k] += w;
            plain.im[k] += c;
            // Spectra of real signals are conjugate symmetric, so the mirror receives w and -c. A
            // bin that is its own mirror must be added once.
            if (m != k)
            {
                plain.re[m] += w;
                plain.im[m] -= c;
            }
        }
        EXPECT_TRUE(sameBits(sum.re, plain.re)) << "N " << n;
        EXPECT_TRUE(sameBits(sum.im, plain.im)) << "N " << n;
        // The direct sums below take n * n steps, so 4096 is checked for equal bits alone.
        if (n > 64)
            continue;
        for (std::uint64_t k = 0; k < n; ++k)
        {
            std::complex<double> ak = 0.0;
            std::complex<double> bk = 0.0;
            for (std::uint64_t j = 0; j < n; ++j)
            {
                // Reducing j * k modulo n keeps the angle within one turn and so limits its
                // rounding error.
                const double angle = -2.0 * std::numbers::pi * static_cast<double>(j * k % n) /
                                     static_cast<double>(n);
                ak += static_cast<double>(ab.re[j]) * std::polar(1.0, angle);
                bk += static_cast<double>(ab.im[j]) * std::polar(1.0, angle);
            }
            const std::complex<double> want = 4.0 * std::conj(ak) * bk;
            EXPECT_NEAR(sum.re[k] - start.re[k], want.real(), 1e-4 * static_cast<double>(n));
            EXPECT_NEAR(sum.im[k] - start.im[k], want.imag(), 1e-4 * static_cast<double>(n));
        }
    }
}

} // namespace
} // namespace kelmar::engine::analysis
