// ComparedCopy: a lane image as its compare part shifts it and interpolates it through its
// fractional-delay taps (gain 1), kept for one sweep frame around the changed ranges so that the
// compared sums of that frame read it instead of filtering again. Frame worker thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace kelmar::engine::analysis
{

struct ComparedCopy
{
    // A copy covers at most this many samples; wider changes are read directly.
    static constexpr std::uint64_t kMaxSamples = 0x20000;

    std::uint64_t generation = 0; // the frame counter it was made at; 0: not valid
    std::int64_t shift = 0;
    float fraction = 0.0f;
    std::uint64_t length = 0;    // the image length it was made for
    std::uint64_t copyStart = 0; // image position of samples[0]
    std::vector<float> samples;
};

} // namespace kelmar::engine::analysis
