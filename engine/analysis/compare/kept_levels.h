// KeptLevels: per-block level statistics of a compared sum over a sweep image, kept across sweep
// frames, with the keys that say which sum they belong to. Frame worker thread only.
#pragma once

#include "engine/analysis/meters/level_blocks.h"

#include <cstdint>
#include <vector>

namespace kelmar::engine::analysis
{

// One part of a compared sum as its statistics are keyed.
struct PartKey
{
    std::uint64_t trackId = 0;
    std::int64_t shift = 0;
    float gain = 1.0f;
    float fraction = 0.0f;

    bool operator==(const PartKey&) const = default;
};

// The key of a sum's statistics: the image length and its parts in order.
struct SumKey
{
    std::uint64_t imageLength = 0;
    std::vector<PartKey> parts;

    bool operator==(const SumKey&) const = default;
};

// The key of one lane's statistics as its compare part shifts it.
struct ShiftKey
{
    std::uint64_t imageLength = 0;
    std::int64_t shift = 0;
    float fraction = 0.0f;
    bool aligned = false;

    bool operator==(const ShiftKey&) const = default;
};

template <typename Key>
struct KeptLevels
{
    LevelBlocks levels;
    std::uint64_t cursor = 0;     // next position of the rolling refresh
    std::uint64_t pending = 0;    // samples still to refresh
    Key current;                  // the key of the sum as it stands
    Key kept;                     // the key the levels were last brought up to date for
    std::uint64_t generation = 0; // the frame counter of that, 0 for none
};

} // namespace kelmar::engine::analysis
