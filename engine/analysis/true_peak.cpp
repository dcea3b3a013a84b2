/*
 * Chooses the true-peak plan by sample rate: four indices below 96 kHz, two below 192 kHz,
 * otherwise the default.
 */
#include "engine/analysis/true_peak.h"

namespace kelmar::engine::analysis
{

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
