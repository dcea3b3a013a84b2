// KeptLevels: per-block level statistics of a compared sum over a sweep image, kept across sweep
// frames: updated where the lane images changed while the parts stay the same from one frame to
// the next, else refreshed by rolling through the image, the old blocks staying usable meanwhile.
// The key says which sum the statistics belong to. Frame worker thread only.
#pragma once

#include "engine/analysis/compare/compare_signals.h"
#include "engine/analysis/meters/level_blocks.h"
#include "engine/analysis/sweeps/sweep_image.h"

#include <cstdint>
#include <span>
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
    // The samples of rolling refresh shared per frame among the refresh jobs.
    static constexpr std::uint64_t kRollingBudget = 0x200000;

    LevelBlocks levels;
    std::uint64_t cursor = 0;     // next position of the rolling refresh
    std::uint64_t pending = 0;    // samples still to refresh
    Key current;                  // the key of the sum as it stands; the caller sets it
    Key kept;                     // the key the levels were last brought up to date for
    std::uint64_t generation = 0; // the frame counter of that, 0 for none

    // Brings the levels of the sum that reader reads (positions 0 ... total - 1) up to date for
    // sweep frame frameCounter. Configured for total and blockSize, the levels follow the changed
    // ranges widened by reach while the key holds from the previous frame; otherwise every sample
    // is refreshed by rolling, at most 0x200000 / jobs / weight a frame. Anything else rebuilds
    // them whole. True when they were rebuilt or still had samples to refresh.
    bool refresh(std::uint64_t total, std::uint64_t blockSize, std::uint64_t frameCounter,
                 std::span<const DirtyRange> ranges, Reach reach, std::uint64_t jobs,
                 std::uint64_t weight, const LevelReader& reader);

    // The levels hold blocks of blockSize over total samples.
    bool configuredFor(std::uint64_t total, std::uint64_t blockSize) const noexcept;
};

extern template struct KeptLevels<SumKey>;
extern template struct KeptLevels<ShiftKey>;

} // namespace kelmar::engine::analysis
