// KWeighting: the two-stage K-weighting filter of ITU-R BS.1770 (a high shelf, then the RLB high
// pass), designed for the actual sample rate by the bilinear transform. Plain data: any thread may
// design it; each channel runs it over its own KWeightingState.
#pragma once

#include <array>

namespace kelmar::engine::analysis
{

// Stage 1's two transposed direct form II states, then stage 2's two.
using KWeightingState = std::array<double, 4>;

struct KWeighting
{
    struct Stage
    {
        double b0 = 1.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
    };

    Stage stage1; // high shelf (the pre-filter)
    Stage stage2; // high pass; b0, b1, b2 are always 1, -2, 1

    static KWeighting forRate(double sampleRate) noexcept;

    // One sample through both stages; a non-finite sample must be replaced by 0 before.
    double process(double x, KWeightingState& s) const noexcept
    {
        // The terms that do not wait for y go first: it shortens the chain from sample to sample.
        const double y1 = stage1.b0 * x + s[0];
        s[0] = (stage1.b1 * x + s[1]) - stage1.a1 * y1;
        s[1] = stage1.b2 * x - stage1.a2 * y1;
        const double y = stage2.b0 * y1 + s[2];
        s[2] = (stage2.b1 * y1 + s[3]) - stage2.a1 * y;
        s[3] = stage2.b2 * y1 - stage2.a2 * y;
        return y;
    }
};

} // namespace kelmar::engine::analysis
