// LaneFrames: the multi display's frames, one trace per shown lane in the lanes' order, every lane
// read over the same musical stretch as the own track's window (from its ring, or from its hold
// while frozen); with compare active the lanes are drawn plainly. The beats time base's lane
// sweeps write no frame here yet. Frame worker thread only.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/envelopes/scrolling_envelope.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/placement/window.h"
#include "engine/capture/channel_view.h"
#include "engine/engine.h"
#include "engine/transport/musical_stamp.h"
#include "engine/capture/sample_source.h"
#include "engine/settings/settings.h"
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

class LaneFrames
{
public:
    // The compare part the compare frames last drew a lane's scroll under; a valid key makes the
    // next plain frame restart that lane's scrolling columns.
    struct ScrollKey
    {
        std::int64_t shift = 0;
        float gain = 1.0f;
        float fraction = 0.0f;
        bool valid = false;
    };

    // Everything referenced belongs to the analyzer and must outlive the lane frames.
    LaneFrames(const Engine& ownEngine, const ReadCounters& counters, PointBuffer& points,
               TrackReadouts& readouts, const HoldControl& hold, const Lanes& lanes);

    // The trigger and free time bases: every lane over window w of the own source (span samples
    // drawn from its start). True when the frame is written; false only when something threw.
    bool renderWindow(const SampleSource& own, const Window& w, std::uint64_t span,
                      double sampleRate, const Settings& settings, const Commands& commands,
                      std::vector<std::uint8_t>& out);

    // The beats time base: every lane's sweep image over [from, to) of the own one. Not drawn
    // yet: answers false and writes nothing.
    bool drawSweep(const Settings& /*settings*/, const Commands& /*commands*/,
                   const SweepWindow& /*window*/, double /*from*/, double /*to*/,
                   std::uint32_t /*laneSet*/, std::vector<std::uint8_t>& /*out*/)
    {
        return false;
    }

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

    const Engine& ownEngine_;
    const ReadCounters& counters_;
    PointBuffer& points_;
    TrackReadouts& readouts_;
    const HoldControl& hold_;
    const Lanes& lanes_;

    protocol::ChannelView lastLaneChannel_ = protocol::ChannelView::mid;
    std::vector<LaneState> states_;
    std::vector<LaneState> previous_;
    std::vector<float> laneSamples_;
    std::vector<float> laneScratch_;
    std::uint64_t scrollSamplesRead_ = 0;
};

} // namespace kelmar::engine::analysis
