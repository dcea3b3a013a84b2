// What the two compare frame builders (the window frames' and the sweep frames') share: the
// visible part of a crop as run positions, the list the compare lane mixes, when the results are
// due again, the lane behind an index, and the frame's compare values. Frame worker thread only.
#pragma once

#include "engine/analysis/compare/compare.h"
#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/frame_header.h"
#include "engine/analysis/placement/window.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

class Lane;

// The samples a crop reads as positions of the run it reads from (the margins lie before 0 and
// after the run's end): n samples from base on, of which [first, end) are visible.
struct CropRun
{
    std::int64_t base = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::uint64_t n = 0;
};

CropRun cropRun(const Crop& crop) noexcept;

// The counts of a window frame's range key: the crop's fractions of the span as whole samples
// {a, b, span}, {0, 0, 0} below one sample, with the window's view fractions.
RangeKey windowRangeKey(std::uint64_t span, const Window& window) noexcept;

// Whether the results are due again: trunc(rate x 0.1) own frames passed since they were made,
// or the own capture started anew below them.
bool resultsDue(std::uint64_t newest, std::uint64_t resultsAt, double rate) noexcept;

// Whether the compare lane shows the difference (else the sum).
bool differenceMode(const Settings& settings) noexcept;

// The list the compare lane mixes: the difference, the sum with the found offsets and
// polarities applied (the page's preview of the fix), or the sum of the tracks as they stand.
const std::vector<SumPart>& shownParts(const Compare& compare, bool difference,
                                       bool previewFix) noexcept;

// The lane of the lane index; std::out_of_range "invalid map<K, T> key" for an index beyond the
// shown lanes or a shown id without a lane.
Lane& shownLane(Compare& compare, std::uint64_t lane);

// The ranges of a sweep frame's statistics over the visible [first, end) of an image of length:
// plain, the visible samples; shifted, those whose reads through parts of that reach stay inside
// the image and off the write cursor (when it lies in the image).
void sweepStatisticsRanges(std::int64_t first, std::int64_t end, std::uint64_t length,
                           std::uint64_t cursor, PartsReach reach, std::vector<DirtyRange>& plain,
                           std::vector<DirtyRange>& shifted);

// After the traces: the triples, the compared flag and the compare header values.
void appendComparisonValues(Compare& compare, FrameHeaderValues& header);

} // namespace kelmar::engine::analysis
