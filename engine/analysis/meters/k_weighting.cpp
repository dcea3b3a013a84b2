#include "engine/analysis/meters/k_weighting.h"

#include <cmath>

namespace kelmar::engine::analysis
{

KWeighting KWeighting::forRate(double sampleRate) noexcept
{
    // BS.1770's filters as analogue prototypes: the shelf at f0 = 1681.974 Hz with a gain of
    // 3.99984 dB, the high pass at f0 = 38.135 Hz; the constants below are pi * f0, Q, the gain
    // as 10^(G / 20) and the shelf's band-gain exponent.
    KWeighting w;
    {
        const double k = std::tan(5284.078578647628 / sampleRate);
        const double q = 0.7071752369554196;
        const double vh = std::pow(10.0, 0.19999219269866736);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        w.stage1.b0 = (vh + vb * k / q + k * k) / a0;
        w.stage1.b1 = 2.0 * (k * k - vh) / a0;
        w.stage1.b2 = (vh - vb * k / q + k * k) / a0;
        w.stage1.a1 = 2.0 * (k * k - 1.0) / a0;
        w.stage1.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan(119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        w.stage2.b0 = 1.0;
        w.stage2.b1 = -2.0;
        w.stage2.b2 = 1.0;
        w.stage2.a1 = 2.0 * (k * k - 1.0) / a0;
        w.stage2.a2 = (1.0 - k / q + k * k) / a0;
    }
    return w;
}

} // namespace kelmar::engine::analysis
