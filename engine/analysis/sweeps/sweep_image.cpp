/*
 * Draws a moving window of samples into a fixed-length circular image, so that each update writes
 * just the new samples at their place in the cycle. update continues from written_ or starts a new
 * sweep, then draws and moves the cuts, the image positions where neighbouring samples do not
 * follow each other in time. A patch can be laid over part of the image; it is stored apart, and
 * read puts it on top. Changes to either are gathered as dirty ranges.
 */
#include "engine/analysis/sweeps/sweep_image.h"

#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/capture/read_view.h"

#include <algorithm>
#include <exception>

namespace kelmar::engine::analysis
{
namespace
{

// a mod length in [0, length), also for negative a: window starts and image origins lie before
// frame 0 until a whole window has been captured.
std::int64_t floorMod(std::int64_t a, std::int64_t length) noexcept
{
    const std::int64_t r = a % length;
    // The remainder takes the sign of a: -3 in a length of 10 gives -3, corrected to 7.
    return r < 0 ? r + length : r;
}

} // namespace

SweepImage::SweepImage(std::int32_t channels) : channels_(std::max(channels, 1)) {}

bool SweepImage::update(const SampleSource& source, const SweepWindow& window, bool force,
                        std::int32_t sourceChannels, std::uint64_t length,
                        protocol::ChannelView view)
{
    try
    {
        // A patch lasts until the next update at most; its range becomes dirty because the image
        // beneath shows again.
        clearPatch();
        const std::uint64_t hi = std::max(window.length, length_);
        const std::uint64_t lo = std::min(window.length, length_);
        // Small changes of window length keep the image: at 96000 the limit is 93 samples, so
        // 96050 continues a 96000 image and 97000 starts anew. A requested length equal to the
        // present one also keeps it, whatever the window's length.
        const bool keep =
            !force && view_ == view && ((length != 0 && length == length_) || hi - lo <= hi / 1024);
        if (!keep && !startSweep(length != 0 ? length : window.length, view))
        {
            fail();
            return false;
        }
        if (length_ == 0)
        {
            return true;
        }
        // Skips what is already drawn, what lies before the window and what the source no longer
        // holds. With 5000 written, a window from 4000 and an oldest frame of 5200, drawing starts
        // at 5200 and leaves a gap that placeCuts marks.
        const std::int64_t from = std::max({static_cast<std::int64_t>(written_), window.start,
                                            static_cast<std::int64_t>(source.oldest())});
        const std::int64_t end = window.start + static_cast<std::int64_t>(window.length);
        if (from >= end)
        {
            return true;
        }
        // The sample position that falls on image index 0.
        const std::int64_t origin = window.start + window.offset;
        if (!draw(source, from, end, origin, sourceChannels, view))
        {
            fail();
            return false;
        }
        written_ = static_cast<std::uint64_t>(end);
        filled_ += static_cast<std::uint64_t>(end - from);
        placeCuts(from, end, origin);
        return true;
    }
    catch (const std::exception&) // no memory for the image or its lists, or a failed source
    {
        fail();
        return false;
    }
}

bool SweepImage::startSweep(std::uint64_t length, protocol::ChannelView view)
{
    if (length > kMaxSweepLength)
    {
        return false;
    }
    view_ = view;
    // Stays 0 until the image has its new size, so an allocation that throws cannot leave a length
    // the rows do not match.
    length_ = 0;
    image_.assign(static_cast<std::uint64_t>(channels_) * length, 0.0f);
    if (channels_ == 1 && mixScratch_.size() < kChunk)
    {
        mixScratch_.resize(kChunk);
    }
    length_ = length;
    written_ = 0;
    filled_ = 0;
    cuts_.clear();
    dirtyCount_ = 0;
    markDirty(0, length_);
    return true;
}

bool SweepImage::draw(const SampleSource& source, std::int64_t from, std::int64_t end,
                      std::int64_t origin, std::int32_t sourceChannels, protocol::ChannelView view)
{
    const auto length = static_cast<std::int64_t>(length_);
    // What lies more than one image length before the end would be overwritten in this update.
    for (std::int64_t s = std::max(from, end - length); s < end;)
    {
        const std::int64_t at = floorMod(s - origin, length);
        // A piece stops at the image's end so that it never wraps. With length 1000 and origin 0,
        // samples 950 to 1100 go to 950 to 1000 and then to 0 to 100, if kChunk allows.
        const auto piece = static_cast<std::uint64_t>(
            std::min({static_cast<std::int64_t>(kChunk), end - s, length - at}));
        const auto position = static_cast<std::uint64_t>(at);
        const auto start = static_cast<std::uint64_t>(s);
        if (channels_ == 1)
        {
            const std::span<float> out(image_.data() + position, piece);
            if (!readView(source, sourceChannels, view, start, out, mixScratch_))
            {
                return false;
            }
        }
        else
        {
            for (std::int32_t c = 0; c < channels_; ++c)
            {
                const std::span<float> out(image_.data() + c * length_ + position, piece);
                if (!source.read(c, start, out))
                {
                    return false;
                }
            }
        }
        markDirty(position, position + piece);
        s += static_cast<std::int64_t>(piece);
    }
    return true;
}

void SweepImage::placeCuts(std::int64_t from, std::int64_t end, std::int64_t origin)
{
    const auto length = static_cast<std::int64_t>(length_);
    const std::int64_t written = end - from;
    const auto u = static_cast<std::uint64_t>(floorMod(from - origin, length));
    const auto head = static_cast<std::uint64_t>(floorMod(end - origin, length));
    // The front cut is the previous write position; starting exactly there continues it without a
    // new seam.
    const bool continues = !cuts_.empty() && cuts_.front() == u;
    // A full round has replaced each older sample, so the write position is the one seam left.
    if (written >= length)
    {
        cuts_.clear();
    }
    else
    {
        // Drops the cuts that were drawn over, by distance forward from u, which also works across
        // the image's end. With length 1000, a front cut at 300 and drawing from 350 to 400, the
        // cut at 300 stays, 350 is added and 400 goes to the front.
        std::erase_if(cuts_,
                      [&](std::uint64_t cut)
                      {
                          return floorMod(static_cast<std::int64_t>(cut) -
                                              static_cast<std::int64_t>(u),
                                          length) < written;
                      });
        if (!continues)
        {
            cuts_.push_back(u);
        }
    }
    // Removed first so that the new front does not appear twice.
    std::erase(cuts_, head);
    cuts_.insert(cuts_.begin(), head);
}

void SweepImage::fail() noexcept
{
    // A length of 0 is never within 1/1024 of a non-empty window, so the next such update starts a
    // new sweep.
    length_ = 0;
    written_ = 0;
    filled_ = 0;
    cuts_.clear();
    dirtyCount_ = 0;
    patchLength_ = 0;
}

void SweepImage::markDirty(std::uint64_t from, std::uint64_t to) noexcept
{
    if (from >= to)
    {
        return;
    }
    if (dirtyCount_ > 0)
    {
        DirtyRange& last = dirty_[dirtyCount_ - 1];
        // Pieces drawn in sequence grow one range: 0 to 100 followed by 100 to 150 becomes 0 to
        // 150. Only the last range is compared.
        if (last.from <= from && from <= last.to)
        {
            last.to = std::max(last.to, to);
            return;
        }
    }
    if (dirtyCount_ < kMaxDirty)
    {
        dirty_[dirtyCount_++] = {from, to};
        return;
    }
    // With the list full, one range over the whole image replaces it: more to redraw, but no
    // change is lost.
    dirty_[0] = {0, length_};
    dirtyCount_ = 1;
}

void SweepImage::reset() noexcept
{
    clearPatch();
    length_ = 0;
    written_ = 0;
    filled_ = 0;
    cuts_ = {};
    dirtyCount_ = 0;
    image_ = {};
    patch_ = {};
    mixScratch_ = {};
    view_.reset();
}

void SweepImage::clearPatch() noexcept
{
    if (patchLength_ > 0)
    {
        markDirty(patchStart_, patchStart_ + patchLength_);
    }
    patchStart_ = 0;
    patchLength_ = 0;
    patchComplete_ = false;
}

void SweepImage::setPatch(const SweepImage& other, std::uint64_t at)
{
    clearPatch();
    if (other.channels_ != channels_ || at >= length_)
    {
        return;
    }
    // Cut at the image's end: at 900 of 1000, a 300-sample image gives its first 100.
    const std::uint64_t n = std::min(length_ - at, other.length_);
    if (n == 0)
    {
        return;
    }
    try
    {
        patch_.resize(static_cast<std::uint64_t>(channels_) * n);
    }
    catch (const std::exception&)
    {
        return;
    }
    for (std::int32_t c = 0; c < channels_; ++c)
    {
        const float* row = other.image_.data() + c * other.length_;
        // The rows move from a spacing of other.length_ to one of n, which read relies on as
        // patchLength_.
        std::copy_n(row, n, patch_.data() + c * n);
    }
    patchStart_ = at;
    patchLength_ = n;
    patchComplete_ = other.complete();
    markDirty(at, at + n);
}

bool SweepImage::placeWindow(const SampleSource& source, const MusicalStamp& stamp,
                             std::uint64_t at, double rate, protocol::BeatSpan span,
                             std::int32_t sourceChannels, protocol::ChannelView view,
                             std::uint64_t from, std::uint64_t to)
{
    // The result is true when a patch is present afterwards or one was removed, so false means
    // there was none before or after.
    const bool had = hasPatch();
    if (from >= to || (from == 0 && to >= length_) || complete())
    {
        clearPatch();
        return had;
    }
    to = std::min(to, length_);
    // The same range keeps its patch without comparing stamp, position or span; update is what
    // makes it stale, by clearing it.
    if (had && patchStart_ == from && patchLength_ == to - from)
    {
        return true;
    }
    const std::optional<SweepWindow> window = sweepWindowFor(stamp, at, rate, span);
    // Drawn in a separate image of to - from samples, so a failed read cannot damage this one.
    SweepImage part(channels_);
    if (window && part.update(source, *window, true, sourceChannels, to - from, view))
    {
        setPatch(part, from);
        if (hasPatch())
        {
            return true;
        }
    }
    clearPatch();
    return had;
}

bool SweepImage::read(std::int32_t channel, std::uint64_t start, std::span<float> out) const
{
    if (channel < 0 || channel >= channels_ || start > length_ || out.size() > length_ - start)
    {
        return false;
    }
    const auto c = static_cast<std::uint64_t>(channel);
    std::copy_n(image_.data() + c * length_ + start, out.size(), out.begin());
    // A patch at 300 to 400 and a read of 350 to 450 overlap in 350 to 400: patch samples from 50
    // on replace the first 50 of out. Without a patch hi is 0 and nothing is copied.
    const std::uint64_t lo = std::max(start, patchStart_);
    const std::uint64_t hi = std::min(start + out.size(), patchStart_ + patchLength_);
    if (lo < hi)
    {
        std::copy_n(patch_.data() + c * patchLength_ + (lo - patchStart_), hi - lo,
                    out.begin() + static_cast<std::ptrdiff_t>(lo - start));
    }
    return true;
}

} // namespace kelmar::engine::analysis
