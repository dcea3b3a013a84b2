// Compare: the multi display's comparison of the shown tracks, as far as the frame road and the
// lane frames read it: whether it is active, which of its jobs still want frames, the parts the
// lanes are drawn through and the sweep frames' bookkeeping. Its alignment and sum jobs and the
// compare lane come later; until then every part is plain, nothing is pending, it never asks for
// a redraw and it adds nothing to a frame. Frame worker thread only.
#pragma once

#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/frame_header.h"
#include "engine/analysis/lanes/lane.h"
#include "engine/analysis/sweeps/sweep_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// How one lane enters a compared signal, and so how it is drawn.
struct SumPart
{
    std::size_t lane = 0;
    std::int64_t shift = 0;
    float gain = 1.0f;
    float fraction = 0.0f;
    std::shared_ptr<const std::vector<float>> taps; // fractional-delay taps, none without
    bool aligned = false;
};

// How far a change of one image sample reaches into a drawing through a part's shift and taps.
struct Reach
{
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

// The key of an aligned part; none for a plain one.
inline std::optional<PartKey> partShift(const SumPart& part)
{
    if (!part.aligned)
        return std::nullopt;
    return PartKey{part.shift, part.gain, part.fraction};
}

// The lowest start and highest end offset, around 0, that the parts read.
struct PartsReach
{
    std::int64_t lowestStart = 0;
    std::int64_t highestEnd = 0;
};

inline PartsReach partsReach(std::span<const SumPart> parts)
{
    PartsReach r;
    for (const SumPart& p : parts)
    {
        const auto h = static_cast<std::int64_t>(p.taps ? p.taps->size() / 2 : 0);
        r.lowestStart = std::min(r.lowestStart, h > 0 ? p.shift - h + 1 : p.shift);
        r.highestEnd = std::max(r.highestEnd, p.shift + h);
    }
    return r;
}

class Compare
{
public:
    // The frame road decides this before every multi-display frame.
    bool active = false;

    // Forgets what the last frame marked as done.
    void clearFrameMarks() noexcept {}

    bool alignmentPending() const noexcept { return false; }
    bool alignmentRunning() const noexcept { return false; }
    bool burst() const noexcept { return false; }
    // The sums are not final yet.
    bool resultsPending() const noexcept { return false; }
    bool sumJobPending() const noexcept { return false; }

    // Runs a budget of the running job; true when the picture changed.
    bool advance(double /*sampleRate*/) noexcept { return false; }
    bool needsRedraw() const noexcept { return false; }

    // The part lane index `lane` is drawn through.
    SumPart partFor(std::size_t lane) const noexcept
    {
        SumPart part;
        part.lane = lane;
        return part;
    }

    // The sweep frames' hand-over: the compare lane's invalid bit, the compare lane with its
    // triples and header values, and its cuts in crop positions.
    std::uint32_t compareLaneInvalidBit(std::uint32_t /*invalidLanes*/,
                                        std::size_t /*laneCount*/) const noexcept
    {
        return 0;
    }
    void appendComparison(FrameHeaderValues& /*header*/, const Crop& /*crop*/, std::uint64_t /*L*/,
                          std::uint64_t /*columns*/, bool /*previewFix*/,
                          std::uint64_t /*cursorIndex*/, double /*rate*/)
    {
    }
    std::span<const std::uint64_t> cuts() const noexcept { return {}; }

    // Written by every sweep frame: the sweep's write position in own-image samples, the image
    // ranges changed since the last sweep frame's statistics, the own image's changed ranges of
    // this frame, a frame count, and the lane and compare refresh jobs that share the budget.
    std::uint64_t cursorIndex = 0;
    std::vector<DirtyRange> pendingRanges;
    std::vector<DirtyRange> ownRanges;
    std::uint64_t frameCounter = 0;
    std::uint64_t pendingLanes = 0;
    std::uint64_t comparePending = 0;
};

} // namespace kelmar::engine::analysis
