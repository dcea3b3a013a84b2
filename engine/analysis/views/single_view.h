// SingleView: the frames of the single display, one trace per shown channel view of the own track,
// over a placed window or over the beats sweep that it keeps in its own image, with the
// incremental envelopes and readout blocks that keep those frames cheap. Frame worker thread only.
#pragma once

#include "engine/analysis/column_envelope.h"
#include "engine/analysis/crop.h"
#include "engine/analysis/hold_control.h"
#include "engine/analysis/level_blocks.h"
#include "engine/analysis/meter_blocks.h"
#include "engine/analysis/point_buffer.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/scrolling_envelope.h"
#include "engine/analysis/sweep_image.h"
#include "engine/analysis/sweep_placer.h"
#include "engine/analysis/track_readouts.h"
#include "engine/analysis/window.h"
#include "engine/beat_span.h"
#include "engine/channel_view.h"
#include "engine/engine.h"
#include "engine/sample_source.h"
#include "engine/settings.h"
#include "engine/sweep_window.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

class SingleView
{
public:
    // The part of the sweep image that a window shows, as fractions of the image.
    struct Shown
    {
        SweepWindow window;
        double rangeStart = 0.0;
        double rangeEnd = 1.0;
    };

    // Everything referenced belongs to the analyzer and must outlive the view. sweepBeatSpan is
    // the beat span the sweep was last drawn with, which this view updates.
    SingleView(const Engine& engine, const ReadCounters& counters, PointBuffer& points,
               TrackReadouts& readouts, const HoldControl& hold, SweepPlacer& placer,
               protocol::BeatSpan& sweepBeatSpan);

    // Renders the frame of window w (drawLength samples from its start) of source into out. In
    // the beats time base (w.synced) the traces come from the sweep image, of which the window
    // then spans the whole. False, with out not a new frame, when there is nothing to draw, a
    // read fails, the source does not hold a direct window, or the readout blocks cannot be made.
    bool render(const SampleSource& source, const Settings& settings, double sampleRate,
                const Window& w, std::uint64_t drawLength, std::uint64_t columns,
                protocol::ChannelView triggerView, std::vector<std::uint8_t>& out);

    // Brings the sweep up to position (live) or to the held capture (frozen) and answers the
    // window to show; none when no window can be made or the image cannot be drawn.
    std::optional<Shown> placeSweep(std::uint64_t position, double sampleRate,
                                    protocol::BeatSpan beatSpan);
    // Draws the live audio up to position into the sweep between frames; false when it fails.
    bool advanceSweep(std::uint64_t position, protocol::BeatSpan beatSpan);
    // After a freeze: draws the held audio that the image has not seen yet, at the image's length.
    void catchUpToHold();
    // Forgets the sweep and frees its image.
    void dropSweep();

    // Makes the next frame build every envelope and the sweep's readout blocks anew, as a view
    // that has drawn nothing yet would.
    void rebuildNextFrame() noexcept;

    const SweepImage& image() const noexcept { return image_; }
    // The cuts of the last synced frame, in crop positions, ascending.
    std::span<const std::uint64_t> cuts() const noexcept { return cuts_; }
    const std::optional<SweepWindow>& lastWindow() const noexcept { return lastWindow_; }
    // The scrolling envelope of a view, for the count of columns it computed.
    const ScrollingEnvelope& scrolling(protocol::ChannelView v) const noexcept
    {
        return scrolling_[static_cast<std::size_t>(v)];
    }

private:
    struct LayoutKey
    {
        std::uint64_t cropStart = 0;
        std::int32_t channels = 0;
        std::uint8_t views = 0;

        bool operator==(const LayoutKey&) const = default;
    };

    struct BlockKey
    {
        std::uint64_t length = 0;
        std::uint64_t blockSize = 0;
        std::int32_t channels = 0;
        protocol::ChannelView view = protocol::ChannelView::left;
        double rate = 0.0;

        bool operator==(const BlockKey&) const = default;
    };

    bool renderFrame(const SampleSource& source, const Settings& settings, double sampleRate,
                     const Window& w, std::uint64_t drawLength, std::uint64_t columns,
                     protocol::ChannelView triggerView, std::vector<std::uint8_t>& out);
    void collectCuts(const Window& w, const Crop& crop, std::uint64_t drawLength);
    bool sweepTrace(protocol::ChannelView v, const Crop& crop, std::uint64_t columns,
                    std::int32_t channels, std::uint8_t views, bool layoutUnchanged,
                    FrameHeaderValues& header);
    bool directTrace(const SampleSource& source, protocol::ChannelView v, const Crop& crop,
                     std::uint64_t first, std::uint64_t drawLength, std::uint64_t columns,
                     std::int32_t channels, FrameHeaderValues& header);
    bool updateBlocks(double sampleRate, std::int32_t channels, protocol::ChannelView view,
                      const Settings& settings);
    std::optional<SweepWindow> drawLive(std::uint64_t position, double sampleRate,
                                        protocol::BeatSpan beatSpan);
    std::span<float> scratchFor(std::size_t n);

    const Engine& engine_;
    const ReadCounters& counters_;
    PointBuffer& points_;
    TrackReadouts& readouts_;
    const HoldControl& hold_;
    SweepPlacer& placer_;
    protocol::BeatSpan& sweepBeatSpan_;

    SweepImage image_{2};
    std::optional<SweepWindow> lastWindow_;
    std::array<ColumnEnvelope, 4> columns_;
    std::array<ScrollingEnvelope, 4> scrolling_;
    LayoutKey layout_;
    // The channel count the scrolling envelopes' columns were read with.
    std::int32_t scrollingChannels_ = 0;
    LevelBlocks levels_;
    BlockKey levelKey_;
    MeterBlocks meters_;
    BlockKey meterKey_;
    std::vector<std::uint64_t> cuts_;
    std::vector<float> read_;
    std::vector<float> scratch_;
    std::vector<float> mixScratch_;
};

} // namespace kelmar::engine::analysis
