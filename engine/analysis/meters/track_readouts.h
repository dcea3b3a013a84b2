// TrackReadouts: the analyzer's one readout object. It decides whether the cached readout of the
// shown span can be reused, measures a plain window of a SampleSource (the recent history
// incrementally, older ranges once per call), keeps the block summaries of a sweep image up to
// date and copies the result into the frame header. Frame worker thread only.
#pragma once

#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/frame_header.h"
#include "engine/analysis/meters/level_blocks.h"
#include "engine/analysis/meters/meter_blocks.h"
#include "engine/analysis/meters/readout.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/sweeps/sweep_image.h"
#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"
#include "engine/engine.h"
#include "engine/settings/settings.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// The setting "meter" is "on".
bool meterOn(const Settings& settings) noexcept;

// The page's view range, as fractions of the window.
struct ViewRange
{
    double viewStart = 0.0;
    double viewEnd = 1.0;
};

// Absolute sample positions [start, end) of a measurement.
struct SampleRange
{
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const SampleRange&) const = default;
};

class TrackReadouts
{
public:
    // engine: only its sample rate is read. Both must outlive this object.
    TrackReadouts(const Engine& engine, const ReadCounters& counters);

    // Whether the cached readout must be measured again: while frozen and in the frame after a
    // freeze, without a cached readout, for another view, view range or settings, when the
    // capture went back, or once 0.1 s of new audio arrived since the cached measurement.
    bool needsUpdate(std::uint64_t newest, protocol::ChannelView view, ViewRange range,
                     const Settings& settings, bool frozen) const noexcept;

    // The samples that the crop's view shows, clamped to [0, limit].
    static SampleRange readoutRange(const Crop& crop, std::uint64_t limit) noexcept;

    // The readout of [start, end) of the view of a source with the given channel count. Not
    // valid when the source does not hold the whole range (before its oldest, past its newest,
    // or a failed read). With the meter on, a range within the recent 4.375 s is measured from
    // blocks that follow the source's newest sample; an older one from scratch.
    Readout measure(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
                    std::uint64_t start, std::uint64_t end, double sampleRate,
                    const Settings& settings);

    // Peak, RMS and invalid count of [start, end) from level blocks; not valid when the blocks
    // are not, or the range reaches past their total. The meter values are NaN.
    static Readout peakAndRms(LevelBlocks& levels, std::uint64_t start, std::uint64_t end,
                              const LevelReader& reader);

    // Bring the summaries of an image up to date with its dirty ranges, or rebuild them whole
    // with reconfigure (also when they are not valid, as after a failed update). Every dirty
    // range is tried; true only when all succeeded. The dirty list is left to the caller.
    bool updateLevels(LevelBlocks& levels, const SweepImage& image, protocol::ChannelView view,
                      std::int32_t channels, bool reconfigure, std::uint64_t blockSize);
    bool updateMeters(MeterBlocks& meters, const SweepImage& image, protocol::ChannelView view,
                      std::int32_t channels, bool reconfigure, std::uint64_t blockSize,
                      double sampleRate);

    // The image's cuts and the edges of its patch, ascending, each once; valid until the next
    // call that reads cuts.
    std::span<const std::uint64_t> sortedCuts(const SweepImage& image);

    // Caches a valid readout, measured when the own capture's newest position was newest;
    // ignores one that is not valid.
    void remember(const Readout& readout, std::uint64_t newest, protocol::ChannelView view,
                  ViewRange range) noexcept;

    // With a cached readout: writes it into the header (peak, rms, truePeak, dcOffset, loudness,
    // correlation, invalidSamples, readoutView) and keeps the settings and the frozen flag for
    // needsUpdate. Without one the header keeps what the caller put there.
    void store(FrameHeaderValues& header, const Settings& settings, bool frozen) noexcept;

    // Readers through the shared ReadCounters and scratch; a reader must not outlive the source.
    // The meter reader's position 0 is the absolute position origin; it reads the view, channel
    // 1 as the left view and channel 2 as the right view, and fails before position 0.
    MeterReader meterReader(const SampleSource& source, std::int32_t channels,
                            protocol::ChannelView view, std::int64_t origin);
    LevelReader statsReader(const SampleSource& source, std::int32_t channels,
                            protocol::ChannelView view);

    const Readout& cached() const noexcept { return cached_; }

private:
    Readout measureFar(const SampleSource& source, std::int32_t channels,
                       protocol::ChannelView view, std::uint64_t start, std::uint64_t end,
                       std::uint64_t newest, std::uint64_t oldest, double sampleRate);
    Readout measureRecent(const SampleSource& source, std::int32_t channels,
                          protocol::ChannelView view, std::uint64_t start, std::uint64_t end,
                          std::uint64_t newest, std::uint64_t oldest, double sampleRate);
    // Moves the recent blocks' origin towards wantedOrigin by whole blocks and measures the new
    // samples; false when they must be rebuilt instead.
    bool shiftRecent(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
                     std::uint64_t start, std::uint64_t newest, std::uint64_t oldest,
                     std::uint64_t wantedOrigin);
    bool readInto(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
                  std::uint64_t start, std::span<float> out);

    const Engine& engine_;
    const ReadCounters& counters_;

    Readout cached_;
    std::uint64_t measuredAt_ = 0;
    protocol::ChannelView view_ = protocol::ChannelView::mid;
    bool cacheValid_ = false;
    double viewStart_ = 0.0;
    double viewEnd_ = 1.0;
    std::array<double, kSettingCount> settings_{};
    bool settingsValid_ = false;
    bool storedFrozen_ = false;

    // Blocks over the recent history of the measured source: block 0 at recentOrigin_.
    MeterBlocks recentMeters_;
    std::uint64_t recentOrigin_ = 0;
    protocol::ChannelView recentView_ = protocol::ChannelView::mid;
    std::int32_t recentChannels_ = 0;
    MeterBlocks farMeters_;

    std::vector<float> window_;
    std::vector<std::uint64_t> cuts_;
    std::vector<float> scratch_;
};

} // namespace kelmar::engine::analysis
