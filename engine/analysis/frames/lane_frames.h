// LaneFrames: the multi display's frames, one trace per shown lane in the lanes' order. In the
// trigger and free time bases every lane is read over the same musical stretch as the own track's
// window (from its ring, or from its hold while frozen); in the beats time base every lane is
// drawn from its own sweep image, incrementally, within a fixed refresh budget per frame, and the
// sweep frame is handed to the comparison when compare is active. Frame worker thread only.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/compare/compare.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/envelopes/scrolling_envelope.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/placement/window.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"
#include "engine/engine.h"
#include "engine/settings/settings.h"
#include "engine/transport/musical_stamp.h"
#include "engine/transport/sweep_window.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// The frame of a lane (stamp laneStamp) that shows the musical moment of own frame frame (stamp
// ownStamp), both at rate: rounded half away from zero, at least 0 and at most 2^62. A moment
// that is not finite (a host's NaN position, no tempo) gives 0.
std::uint64_t sameMomentFrame(const MusicalStamp& ownStamp, const MusicalStamp& laneStamp,
                              std::uint64_t frame, double rate) noexcept;

// Sorts the ranges by start and merges each into the previous one when it starts at or before
// the previous end.
void normalizeRanges(std::vector<DirtyRange>& ranges);

// The samples of rolling envelope refresh one lane may take in a frame: 2^21 shared among the
// pending lane and compare jobs, a quarter for a lane read through fractional-delay taps, at
// least 1.
std::uint64_t rollingRefreshBudget(std::uint64_t pendingJobs, bool fractionalTaps) noexcept;

class LaneFrames
{
public:
    // The compare part the compare frames last drew a lane's scroll under; a valid key makes the
    // next plain frame restart that lane's scrolling columns.
    using ScrollKey = analysis::ScrollKey;

    // Everything referenced belongs to the analyzer and must outlive the lane frames.
    LaneFrames(const Engine& ownEngine, const ReadCounters& counters, PointBuffer& points,
               TrackReadouts& readouts, const HoldControl& hold, Lanes& lanes, Compare& compare);

    // The trigger and free time bases: every lane over window w of the own source (span samples
    // drawn from its start). True when the frame is written; false only when something threw.
    bool renderWindow(const SampleSource& own, const Window& w, std::uint64_t span,
                      double sampleRate, const Settings& settings, const Commands& commands,
                      std::vector<std::uint8_t>& out);

    // The beats time base: every lane's sweep image, over the part [from, to) of the own image
    // (fractions) that the page's view refers to, for the own sweep window `sweep`. Consumes the
    // images' dirty lists. A lane whose image length is not the own one's draws zeros; a failed
    // read draws zeros for a frame and the whole lane again in the next. True when the frame is
    // written; false when the own image is empty or something threw (every lane is then drawn
    // anew next time).
    bool drawSweep(const Settings& settings, const Commands& commands, const SweepWindow& sweep,
                   double from, double to, std::uint32_t laneSet, std::vector<std::uint8_t>& out);

    // out[k] = the view's sample at start + offset + k. Inside the window [start, start + span)
    // a sample the source lacks is 0; outside it (the interpolation margins) NaN. An unusable
    // lane reads nothing: zeros inside, NaN outside. scratch holds at least out.size() floats.
    void readLane(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
                  std::uint64_t start, std::uint64_t span, std::int64_t offset,
                  std::span<float> out, std::span<float> scratch, bool unusable) const;

    // The scrolling state of the lane at index i of the last frame, for its reuse count.
    const ScrollingEnvelope* scrolling(std::size_t i) const noexcept;
    // Samples the scrolling layouts have read so far, over all lanes (only grows): a frame that
    // reuses the kept columns reads only those that scrolled in.
    std::uint64_t scrollSamplesRead() const noexcept { return scrollSamplesRead_; }
    // Set by the compare frames after drawing lane i's scroll under a compare part.
    void setScrollKey(std::size_t i, const ScrollKey& key) noexcept;

private:
    struct LaneState
    {
        std::uint64_t id = 0;
        const Lane* lane = nullptr;
        ScrollingEnvelope scroll;
        ScrollKey scrollKey;
        // What the scroll's columns were read with.
        protocol::ChannelView view = protocol::ChannelView::mid;
        std::int32_t channels = 0;
    };

    // One state per shown lane, in shown order; a lane that is new (or another object under an
    // old id) starts empty.
    void matchStates();
    bool render(const SampleSource& own, const Window& w, std::uint64_t span, double sampleRate,
                const Settings& settings, const Commands& commands, std::vector<std::uint8_t>& out);
    bool sweepFrame(const Settings& settings, const Commands& commands, const SweepWindow& sweep,
                    double from, double to, std::uint32_t laneSet, std::vector<std::uint8_t>& out);
    // Lane i's cuts in crop positions, ascending, into laneCuts_[i].
    void collectSweepCuts(std::size_t i, const Lane& lane, const SumPart& part, const Crop& crop);
    // Brings lane i's envelope up to date over the crop; false when a read failed.
    bool drawLaneSweep(std::size_t i, Lane& lane, const SumPart& part, const Crop& crop,
                       std::uint64_t columns, protocol::ChannelView laneChannel);
    // Own-lane readouts over the sweep, from its meter or level blocks.
    void sweepReadouts(Lane& own, const Crop& crop, const Settings& settings,
                       const Commands& commands, double rate, std::uint64_t block, bool frozen,
                       FrameHeaderValues& header);
    std::span<float> sweepScratch(std::size_t n);

    const Engine& ownEngine_;
    const ReadCounters& counters_;
    PointBuffer& points_;
    TrackReadouts& readouts_;
    const HoldControl& hold_;
    Lanes& lanes_;
    Compare& compare_;

    protocol::ChannelView lastLaneChannel_ = protocol::ChannelView::mid;
    std::vector<LaneState> states_;
    std::vector<LaneState> previous_;
    std::vector<float> laneSamples_;
    std::vector<float> laneScratch_;
    std::uint64_t scrollSamplesRead_ = 0;

    // The sweep road's: the cuts of each lane in crop positions (kept for the upsampling), the
    // changed ranges of one lane, and the read scratch of the envelopes.
    std::vector<std::vector<std::uint64_t>> laneCuts_;
    std::vector<DirtyRange> rangeScratch_;
    std::vector<float> sweepScratch_;
};

} // namespace kelmar::engine::analysis
