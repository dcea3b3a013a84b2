// The compared signals' geometry: how far a changed sample reaches through the parts' shifts and
// taps. Plain data for the frame worker thread.
#pragma once

#include <cstdint>

namespace kelmar::engine::analysis
{

// How far a change of one image sample reaches into a compared sum: the outputs from `before`
// samples ahead of it to `after` samples behind it read it.
struct Reach
{
    std::uint64_t before = 0;
    std::uint64_t after = 0;

    bool operator==(const Reach&) const = default;
};

} // namespace kelmar::engine::analysis
