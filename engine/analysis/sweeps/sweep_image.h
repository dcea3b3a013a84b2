// SweepImage: the picture of a beat-locked sweep, a circular image that new audio is drawn into
// where its musical time falls in the current SweepWindow, with a patch laid over it, at most 8
// dirty ranges and the cuts where the picture is not continuous. Frame worker thread only.
#pragma once

#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"
#include "engine/transport/beat_span.h"
#include "engine/transport/musical_stamp.h"
#include "engine/transport/sweep_window.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// A range [from, to) of image positions.
struct DirtyRange
{
    std::uint64_t from = 0;
    std::uint64_t to = 0;

    bool operator==(const DirtyRange&) const = default;
};

class SweepImage final : public SampleSource
{
public:
    static constexpr std::size_t kMaxDirty = 8;
    // The most samples copied from the source in one read.
    static constexpr std::uint64_t kChunk = 16384;

    // channels: 1 (a view of the source) or more (the source's own channels); at least 1.
    explicit SweepImage(std::int32_t channels);

    // Draws the source's frames since the last update into the image, where the window places
    // them: source frame s goes to (s - (window.start + window.offset)) mod length. The present
    // image is kept when length (not 0) equals its length or the window's length lies within
    // 1/1024 of it, unless force is set or the view differs; otherwise a new, zeroed image (a new
    // sweep) is started, length long, or as long as the window when length is 0. One channel is
    // read as view with the source's channel count; more channels are read one by one. A failed
    // read, or an image that cannot be allocated (more than kMaxSweepLength samples per channel,
    // or no memory), leaves an empty image (length 0) and answers false; the next update then
    // starts a new sweep.
    bool update(const SampleSource& source, const SweepWindow& window, bool force,
                std::int32_t sourceChannels, std::uint64_t length, protocol::ChannelView view);

    // Adds [from, to) to the dirty list: it grows the last entry when from lies within it; a
    // ninth entry collapses the list to the whole image. Nothing for an empty range.
    void markDirty(std::uint64_t from, std::uint64_t to) noexcept;

    // Empties the image and gives its memory back; the next update starts a new sweep.
    void reset() noexcept;

    // Removes the patch, marking its range dirty.
    void clearPatch() noexcept;
    // Lays the first samples of other's image over this one from at (as far as either reaches),
    // in place of the present patch. No patch when the channel counts differ or at is not inside
    // the image.
    void setPatch(const SweepImage& other, std::uint64_t at);
    // Draws the part [from, to) of the image from the window that sweepWindowAt gives for stamp at
    // frame `at`, as a patch. Without anything to draw (an empty part, the whole image, or an
    // image whose sweep is complete) the patch is removed. True when the patch was made or kept,
    // or when a patch was removed (the picture changed).
    bool placeWindow(const SampleSource& source, const MusicalStamp& stamp, std::uint64_t at,
                     double rate, protocol::BeatSpan span, std::int32_t sourceChannels,
                     protocol::ChannelView view, std::uint64_t from, std::uint64_t to);

    // SampleSource: positions [0, length) of the image, the patch's samples where it lies.
    std::uint64_t newest() const noexcept override { return length_; }
    std::uint64_t oldest() const noexcept override { return 0; }
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override;

    std::int32_t channels() const noexcept { return channels_; }
    // Samples per channel; 0 when there is no image.
    std::uint64_t length() const noexcept { return length_; }
    // The source position up to which the image has been drawn.
    std::uint64_t written() const noexcept { return written_; }
    // Samples drawn since the image was last cleared.
    std::uint64_t filled() const noexcept { return filled_; }
    // The sweep has gone once around the image.
    bool complete() const noexcept { return filled_ >= length_; }
    // The view the image was last started with; none after a reset.
    std::optional<protocol::ChannelView> view() const noexcept { return view_; }

    // Image positions where the picture is not continuous: first the write head, then the
    // start of every write that followed a gap and has not been overwritten since.
    std::span<const std::uint64_t> cuts() const noexcept { return cuts_; }

    // The ranges changed since the list was last emptied.
    std::span<const DirtyRange> dirty() const noexcept { return {dirty_.data(), dirtyCount_}; }
    void clearDirty() noexcept { dirtyCount_ = 0; }

    bool hasPatch() const noexcept { return patchLength_ > 0; }
    std::uint64_t patchStart() const noexcept { return patchStart_; }
    std::uint64_t patchLength() const noexcept { return patchLength_; }
    // The patch's own sweep was complete.
    bool patchComplete() const noexcept { return patchComplete_; }

private:
    bool startSweep(std::uint64_t length, protocol::ChannelView view);
    bool draw(const SampleSource& source, std::int64_t from, std::int64_t end, std::int64_t origin,
              std::int32_t sourceChannels, protocol::ChannelView view);
    void placeCuts(std::int64_t from, std::int64_t end, std::int64_t origin);
    void fail() noexcept;

    std::int32_t channels_;
    std::vector<float> image_; // planar: channel c at c * length
    std::uint64_t length_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t filled_ = 0;
    std::vector<std::uint64_t> cuts_;
    std::array<DirtyRange, kMaxDirty> dirty_{};
    std::size_t dirtyCount_ = 0;
    std::vector<float> patch_; // planar: channel c at c * patchLength
    std::uint64_t patchStart_ = 0;
    std::uint64_t patchLength_ = 0;
    bool patchComplete_ = false;
    std::vector<float> mixScratch_;
    std::optional<protocol::ChannelView> view_;
};

} // namespace kelmar::engine::analysis
