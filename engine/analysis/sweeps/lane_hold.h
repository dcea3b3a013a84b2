// LaneHold: one lane's copy of its engine's recent capture for the frozen multi display, with the
// musical stamp and sample rate of the moment it was taken. Positions are absolute, as in the
// engine's ring. Frame worker thread only.
#pragma once

#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"
#include "engine/transport/musical_stamp.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine
{
class Engine;
}

namespace kelmar::engine::analysis
{

class LaneHold final : public SampleSource
{
public:
    // Copies the last n frames that the engine's ring holds before end (or before its newest
    // frame, as HoldBuffer::capture chooses): raw, the engine's own channels; else the one
    // channel of view, read with scratch (grown as needed). False, with nothing held, when a
    // read or an allocation fails.
    bool capture(const Engine& engine, protocol::ChannelView view, std::uint64_t n,
                 std::vector<float>& scratch, bool raw, std::optional<std::uint64_t> end);
    // Holds nothing and gives the samples' memory back.
    void release() noexcept;

    std::uint64_t newest() const noexcept override { return heldEnd_; }
    std::uint64_t oldest() const noexcept override { return heldStart_; }
    // A held channel within [heldStart, heldEnd).
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override;

    bool valid() const noexcept { return valid_; }
    // The engine's channel count for a raw capture, else 1.
    std::int32_t channels() const noexcept { return channels_; }
    protocol::ChannelView view() const noexcept { return view_; }
    // The held samples are the engine's own channels (a raw capture, or a mono engine), so that
    // every view can be read from them.
    bool allViews() const noexcept { return allViews_; }
    std::uint64_t heldStart() const noexcept { return heldStart_; }
    std::uint64_t heldEnd() const noexcept { return heldEnd_; }
    const MusicalStamp& stamp() const noexcept { return stamp_; }
    // The stamp in force at the held end, once the caller has found it in the timeline.
    void setStamp(const MusicalStamp& stamp) noexcept { stamp_ = stamp; }
    double sampleRate() const noexcept { return sampleRate_; }

private:
    std::vector<float> samples_; // planar: channel c at c * (heldEnd - heldStart)
    std::int32_t channels_ = 1;
    protocol::ChannelView view_ = protocol::ChannelView::mid;
    bool allViews_ = false;
    std::uint64_t heldStart_ = 0;
    std::uint64_t heldEnd_ = 0;
    MusicalStamp stamp_;
    double sampleRate_ = 0.0;
    bool valid_ = false;
};

} // namespace kelmar::engine::analysis
