// The true-peak interpolator: kTruePeakTable, the four phases of ITU-R BS.1770-4 Annex 2's
// 48-tap interpolating filter, and TruePeakPlan, the phases a sample rate needs. Plain constant
// data, usable from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace kelmar::engine::analysis
{

// Phase p estimates the signal p/4 of a sample period after the window's centre. Applied to the
// twelve samples i-5 ... i+6 as sum over k of kTruePeakTable[p][k] * x[i + 6 - k].
inline constexpr std::array<std::array<double, 12>, 4> kTruePeakTable{{
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
     0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
     0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
     0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
     0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
     0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
     0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
     0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
     0.0109863281250, 0.0017089843750},
}};

struct TruePeakPlan
{
    std::array<std::uint64_t, 4> phases{}; // indexes into kTruePeakTable
    std::uint64_t count = 0;               // phases in use; 0: the true peak is the sample peak

    // Four times oversampling below 96 kHz, twice below 192 kHz, none from there on: the rate is
    // then as dense as the annex's 4 x 48 kHz.
    static TruePeakPlan forRate(double sampleRate) noexcept;
};

// out[j] = the largest over the plan's phases p of |sum over k of kTruePeakTable[p][k] *
// x[j + 11 - k]| for j in [0, count), or 0 when that window holds a non-finite sample (every
// coefficient is non-zero, so the sum is then not finite; a finite window of floats cannot
// overflow a double). x holds count + 11 samples. Real-time safe.
void truePeakValues(const TruePeakPlan& plan, const float* x, std::int64_t count,
                    double* out) noexcept;

// The instruction-set paths behind truePeakValues, each giving the same values.
enum class TruePeakPath
{
    baseline, // the build's own vectors (SSE2 on x86-64)
    avx2,     // on machines that have AVX2
};

// truePeakValues by one path, for tests and benchmarks: false when this build or machine has no
// such path.
bool truePeakValuesOn(TruePeakPath path, const TruePeakPlan& plan, const float* x,
                      std::int64_t count, double* out) noexcept;

} // namespace kelmar::engine::analysis
