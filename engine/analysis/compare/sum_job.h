// SumJob: the window frames' measurement of the compared sum (summing gains or null depth), set
// up by a frame and advanced within a budget per frame. Plain data for the frame worker thread.
#pragma once

#include "engine/analysis/compare/sum_levels.h"
#include "engine/analysis/compare/sum_part.h"

#include <cstdint>
#include <vector>

namespace kelmar::engine::analysis
{

// The window frames' budgeted measurement of the compared sum.
struct SumJob
{
    bool pending = false;
    std::uint64_t startedAt = 0;
    std::uint64_t start = 0; // lane-relative; each lane adds its offset
    std::uint64_t length = 0;
    std::int64_t shiftedStart = 0;
    std::int64_t shiftedEnd = 0;
    std::vector<std::int64_t> laneOffsets; // the sources' offsets, in lane order
    std::vector<std::uint64_t> laneNeeds;
    std::vector<std::uint64_t> trackIds;
    std::vector<SumPart> parts;
    std::vector<SumPart> signedParts;
    std::uint64_t validStart = 0;
    std::uint64_t validEnd = 0;
    bool difference = false;
    std::uint64_t reference = 0;
    std::uint64_t progress = 0;
    std::int32_t phase = 0;
    bool levelsStarted = false;
    SumLevels levels;
    float plainGain = 0.0f;
    std::int64_t endBound = 0;
    std::uint64_t blockLength = 1;
    bool alignmentChanged = false;
};

} // namespace kelmar::engine::analysis
