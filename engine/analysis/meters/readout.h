// Readout: the record of one measurement of a run of samples: sample peak, RMS and the invalid
// count always, true peak, DC offset, loudness and correlation when the meter measured them.
// A plain value, made on the frame worker thread and copied freely.
#pragma once

#include <cstdint>
#include <limits>

namespace kelmar::engine::analysis
{

struct Readout
{
    // A value that could not be measured is NaN, never 0.
    static constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

    float peak = kNone;        // largest absolute finite sample of the readout view
    float rms = kNone;         // root of the mean square of those finite samples
    float truePeak = kNone;    // largest of peak and the inter-sample peaks
    float dcOffset = kNone;    // mean of the finite samples
    float loudness = kNone;    // gated loudness, LUFS
    float correlation = kNone; // of left and right, in [-1, 1]
    std::uint32_t invalid = 0; // non-finite samples
    bool valid = true;         // false when the samples were not readable: never cache or store it
};

} // namespace kelmar::engine::analysis
