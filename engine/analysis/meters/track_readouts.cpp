/*
 * Turns a span of samples into one readout and decides when the last one may stand for the current
 * frame. For a plain window the path is needsUpdate, readoutRange, measure, remember, then store,
 * which also saves the settings that the next needsUpdate compares. measure takes one of three
 * routes: level statistics alone with the meter off, blocks built for one call for an old range,
 * or blocks kept between calls for a recent one. Sweep images instead use updateLevels and
 * updateMeters, driven by their dirty ranges. The readers share one scratch buffer, so reads
 * through one object must not overlap.
 */
#include "engine/analysis/meters/track_readouts.h"

#include <algorithm>
#include <cmath>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;

// The samples after the range that a plain window's true peak may read.
constexpr std::uint64_t kReadAhead = 7;
// The samples before the recent blocks' origin that their first inter-sample values may read.
constexpr std::uint64_t kLookBehind = 5;
// Beyond this a count of samples is no count any source could hold.
constexpr double kMaxCount = 9.0e18;

// Differs from a plain Readout{}, which has NaN values but counts as valid, so remember caches
// that one and ignores this one.
Readout notValid() noexcept
{
    Readout r;
    r.valid = false;
    return r;
}

// x truncated to a count of samples; 0 for a value that is not a positive number.
std::uint64_t truncatedCount(double x) noexcept
{
    if (!(x > 0.0))
    {
        return 0;
    }
    // The cap of 9.0e18 lies below 2^63, because converting a double that the integer type cannot
    // hold is undefined.
    return x < kMaxCount ? static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(kMaxCount);
}

// round(rate * seconds), halves away from zero; 0 for a rate that is not a positive number.
std::uint64_t roundedCount(double rate, double seconds) noexcept
{
    const double x = rate * seconds;
    if (!(x > 0.0))
    {
        return 0;
    }
    // llround returns a signed 64-bit value, which the cap also fits. 44100 Hz for 0.125 s is
    // 5512.5 and gives 5513.
    return x < kMaxCount ? static_cast<std::uint64_t>(std::llround(x))
                         : static_cast<std::uint64_t>(kMaxCount);
}

// A position computed in double, clamped to [0, limit]; NaN counts as 0.
std::uint64_t clampedPosition(double x, std::uint64_t limit) noexcept
{
    if (!(x > 0.0))
    {
        return 0;
    }
    if (x >= static_cast<double>(limit))
    {
        return limit;
    }
    // A large limit can round up when converted to double, so an x below that double may still
    // exceed the limit itself; min catches this.
    return std::min(static_cast<std::uint64_t>(x), limit);
}

// Never shrinks, so a buffer may be longer than the current request and its size says nothing
// about the samples in use.
void growTo(std::vector<float>& buffer, std::size_t n)
{
    if (buffer.size() < n)
    {
        buffer.resize(n);
    }
}

} // namespace

bool meterOn(const Settings& settings) noexcept
{
    return settings.values[static_cast<std::size_t>(SettingId::meter)] == 1.0;
}

TrackReadouts::TrackReadouts(const Engine& engine, const ReadCounters& counters)
    : engine_(engine), counters_(counters)
{
}

bool TrackReadouts::needsUpdate(std::uint64_t newest, ChannelView view, ViewRange range,
                                const Settings& settings, bool frozen) const noexcept
{
    if (frozen || storedFrozen_ || !cacheValid_ || view != view_ || !settingsValid_)
    {
        return true;
    }
    for (std::size_t i = 0; i < kSettingCount; ++i)
    {
        // A NaN setting equals nothing, not even itself, so it forces a new measurement on each
        // call.
        if (!(settings.values[i] == settings_[i]))
        {
            return true;
        }
    }
    if (!(range.viewStart == viewStart_) || !(range.viewEnd == viewEnd_))
    {
        return true;
    }
    // Has to come before the subtraction below, which is unsigned and would wrap if the position
    // had gone back.
    if (newest < measuredAt_)
    {
        return true;
    }
    const double rate = engine_.sampleRate.load(std::memory_order_relaxed);
    // At 48000 Hz the cache holds until 4800 new samples have arrived. A rate that is not positive
    // gives a threshold of 0, so the readout is then measured again on each call.
    return newest - measuredAt_ >= truncatedCount(rate * 0.1);
}

SampleRange TrackReadouts::readoutRange(const Crop& crop, std::uint64_t limit) noexcept
{
    // In double: with margins, a view at the run's first sample puts start - margin below 0.
    const double x =
        static_cast<double>(crop.start) - static_cast<double>(crop.margin) + crop.startFraction;
    // Rounding both edges up picks the whole samples inside the half-open view. With start 100,
    // margin 10, fraction 0.5 and 20 visible, x is 90.5 and the range is [91, 111), which is 20
    // samples.
    const std::uint64_t start = clampedPosition(std::ceil(x), limit);
    const std::uint64_t end = clampedPosition(std::ceil(x + crop.visible), limit);
    // An end that falls before start, as when the visible length is NaN and end becomes 0, yields
    // an empty range instead of a reversed one.
    return {start, std::max(start, end)};
}

bool TrackReadouts::readInto(const SampleSource& source, std::int32_t channels, ChannelView view,
                             std::uint64_t start, std::span<float> out)
{
    growTo(scratch_, out.size());
    return counters_.read(source, channels, view, start, out, scratch_);
}

MeterReader TrackReadouts::meterReader(const SampleSource& source, std::int32_t channels,
                                       ChannelView view, std::int64_t origin)
{
    // The reader holds this object and the source by reference, so it must not outlive either of
    // them.
    return [this, &source, channels, view, origin](std::int64_t offset, std::span<float> v,
                                                   std::span<float> c1, std::span<float> c2)
    {
        // Offsets are signed because warm-up and look-behind lie before the origin: with origin
        // 1000, offset -5 reads position 995.
        const std::int64_t position = offset + origin;
        if (position < 0)
        {
            return false;
        }
        const auto at = static_cast<std::uint64_t>(position);
        growTo(scratch_, std::max(v.size(), c1.size()));
        // An empty span skips its read, so a caller can ask for the view or the channels alone.
        // The first failed read ends the chain, and the spans after it are not filled.
        return (v.empty() || counters_.read(source, channels, view, at, v, scratch_)) &&
               (c1.empty() ||
                counters_.read(source, channels, ChannelView::left, at, c1, scratch_)) &&
               (c2.empty() ||
                counters_.read(source, channels, ChannelView::right, at, c2, scratch_));
    };
}

LevelReader TrackReadouts::statsReader(const SampleSource& source, std::int32_t channels,
                                       ChannelView view)
{
    return [this, &source, channels, view](std::uint64_t position, std::span<float> out)
    { return readInto(source, channels, view, position, out); };
}

Readout TrackReadouts::measure(const SampleSource& source, std::int32_t channels, ChannelView view,
                               std::uint64_t start, std::uint64_t end, double sampleRate,
                               const Settings& settings)
{
    // Tested before the source's bounds, so an empty range gives a valid readout of NaN values
    // wherever it lies.
    if (start >= end)
    {
        return Readout{};
    }
    // Both bounds are taken once and handed down, so the block limits and the checks below work
    // from the same figures.
    const std::uint64_t newest = source.newest();
    const std::uint64_t oldest = source.oldest();
    // A range the source no longer holds at its start is as unreadable as one past its newest:
    // the recent blocks' origin would lie after start and their query would read nothing.
    if (end > newest || start < oldest)
    {
        return notValid();
    }

    if (!meterOn(settings))
    {
        // Nothing moves these blocks along with the source while the meter is off, so they are
        // dropped rather than kept.
        recentMeters_.clear();
        farMeters_.clear();
        const std::uint64_t n = end - start;
        growTo(window_, n);
        const std::span<float> samples(window_.data(), n);
        if (!readInto(source, channels, view, start, samples))
        {
            return notValid();
        }
        const LevelStats stats = levelStats(samples);
        Readout r;
        r.invalid = stats.invalid;
        // With no finite sample the division would be by zero, so peak and RMS stay NaN. With 4
        // samples, 1 of them invalid and a sum of squares of 0.75, the RMS is sqrt(0.75 / 3) =
        // 0.5.
        if (stats.invalid < n)
        {
            r.peak = stats.peak;
            r.rms = static_cast<float>(
                std::sqrt(stats.sumSquares / static_cast<double>(n - stats.invalid)));
        }
        return r;
    }

    const std::uint64_t keep = roundedCount(sampleRate, 4.25);
    const std::uint64_t slack = roundedCount(sampleRate, 0.125);
    // The distance runs from the start of the range to the newest sample, not to its end. At 48000
    // Hz the limit is 204000 + 6000 = 210000 samples. A start inside the slack still uses the
    // recent blocks, since measureRecent lengthens its history to reach it.
    if (newest - start > keep + slack)
    {
        return measureFar(source, channels, view, start, end, newest, oldest, sampleRate);
    }
    return measureRecent(source, channels, view, start, end, newest, oldest, sampleRate);
}

Readout TrackReadouts::measureFar(const SampleSource& source, std::int32_t channels,
                                  ChannelView view, std::uint64_t start, std::uint64_t end,
                                  std::uint64_t newest, std::uint64_t oldest, double sampleRate)
{
    const std::uint64_t n = end - start;
    const std::uint64_t warm = roundedCount(sampleRate, 0.1);
    // Warm-up is up to 0.1 s before the range, cut to what the source still holds. At 48000 Hz
    // with start 10000 and oldest 8000 it is 2000 samples, not 4800.
    const std::uint64_t v = start > oldest ? std::min(warm, start - oldest) : 0;
    const MeterReader reader =
        meterReader(source, channels, view, static_cast<std::int64_t>(start));
    // The reader's origin is start, so block positions run from 0 to n. The last two arguments
    // extend that by the warm-up before it and by at most 7 samples after it, fewer when the
    // source ends sooner.
    farMeters_.configure(n, meterBlockSize(sampleRate), sampleRate, channels > 1 ? 2 : 1,
                         -static_cast<std::int64_t>(v),
                         static_cast<std::int64_t>(n + std::min(newest - end, kReadAhead)));
    if (!farMeters_.prime(v, reader) || !farMeters_.update(0, n, {}, reader))
    {
        return notValid();
    }
    return farMeters_.query(0, n, {}, reader);
}

bool TrackReadouts::shiftRecent(const SampleSource& source, std::int32_t channels, ChannelView view,
                                std::uint64_t start, std::uint64_t newest, std::uint64_t oldest,
                                std::uint64_t wantedOrigin)
{
    const std::uint64_t origin = recentOrigin_;
    const std::uint64_t blockSize = recentMeters_.blockSize();
    const std::uint64_t covered = origin + recentMeters_.total();
    // The division rounds down, so the new origin does not pass the wanted one. From origin 1000
    // with blocks of 480 and 2500 wanted, 3 blocks go and the origin becomes 2440.
    std::uint64_t drop = wantedOrigin > origin ? (wantedOrigin - origin) / blockSize : 0;
    // Rounding down can leave the origin before the oldest held sample. One more block is enough,
    // because the wanted origin is never below oldest: with oldest 2450 the example moves on to
    // 2920.
    if (origin + drop * blockSize < oldest)
    {
        ++drop;
    }
    const std::uint64_t newOrigin = origin + drop * blockSize;
    // An origin after start would make the query's unsigned offsets wrap, and one at or past
    // covered would keep no block. Nothing has been changed yet at this point.
    if (newOrigin > start || newOrigin >= covered)
    {
        return false;
    }
    // Set before the shift is known to succeed. If it fails, the caller rebuilds the blocks and
    // sets the origin anew.
    recentOrigin_ = newOrigin;
    const auto newTotal = static_cast<std::int64_t>(newest - newOrigin);
    const std::uint64_t behind = newOrigin > oldest ? newOrigin - oldest : 0;
    return recentMeters_.shift(
        drop, newest - newOrigin, -static_cast<std::int64_t>(std::min(behind, kLookBehind)),
        newTotal, meterReader(source, channels, view, static_cast<std::int64_t>(newOrigin)));
}

Readout TrackReadouts::measureRecent(const SampleSource& source, std::int32_t channels,
                                     ChannelView view, std::uint64_t start, std::uint64_t end,
                                     std::uint64_t newest, std::uint64_t oldest, double sampleRate)
{
    const std::uint64_t blockSize = meterBlockSize(sampleRate);
    const std::uint32_t meterChannels = channels > 1 ? 2 : 1;
    const std::uint64_t history = std::max(roundedCount(sampleRate, 4.25), newest - start);
    // History is at least newest - start, so the wanted origin is never after start. The
    // comparison keeps the subtraction from wrapping early in a capture: with newest 100000 and a
    // history of 204000 the origin falls back to oldest.
    const std::uint64_t wanted = std::max(oldest, newest > history ? newest - history : 0);

    const std::uint64_t covered = recentOrigin_ + recentMeters_.total();
    // Blocks that reach past the source's newest sample (a hold that ends before the live ring
    // they were measured on) would have their edges read where the source holds nothing.
    const bool reusable = recentMeters_.valid() && recentMeters_.blockSize() == blockSize &&
                          recentMeters_.sampleRate() == sampleRate &&
                          recentMeters_.channels() == meterChannels && recentView_ == view &&
                          recentChannels_ == channels && covered <= newest;
    // The order matters: shiftRecent changes the blocks and their origin, so it may run only once
    // they are known to match and to overlap the wanted history.
    if (!(reusable && wanted < covered &&
          shiftRecent(source, channels, view, start, newest, oldest, wanted)))
    {
        const std::uint64_t total = newest - wanted;
        const std::uint64_t warm = std::min(roundedCount(sampleRate, 0.1), wanted - oldest);
        // Unlike in measureFar there is no read-ahead, because these blocks already end at the
        // newest sample.
        recentMeters_.configure(total, blockSize, sampleRate, meterChannels,
                                -static_cast<std::int64_t>(warm), static_cast<std::int64_t>(total));
        recentOrigin_ = wanted;
        recentView_ = view;
        recentChannels_ = channels;
        const MeterReader reader =
            meterReader(source, channels, view, static_cast<std::int64_t>(wanted));
        if (!recentMeters_.prime(warm, reader) || !recentMeters_.update(0, total, {}, reader))
        {
            // Partly measured blocks must not be taken up by the next call's reuse test.
            recentMeters_.clear();
            return notValid();
        }
    }
    // The origin is read from the member again, as a shift may have placed it before the wanted
    // one.
    return recentMeters_.query(
        start - recentOrigin_, end - recentOrigin_, {},
        meterReader(source, channels, view, static_cast<std::int64_t>(recentOrigin_)));
}

Readout TrackReadouts::peakAndRms(LevelBlocks& levels, std::uint64_t start, std::uint64_t end,
                                  const LevelReader& reader)
{
    // Comes before the check of the blocks, so an empty range is valid even when they are not.
    if (start >= end)
    {
        return Readout{};
    }
    // A range past the summarised run is not held, as a window's range past its source's newest.
    if (!levels.valid() || end > levels.total())
    {
        return notValid();
    }
    const LevelQuery q = levels.query(start, end, reader);
    if (!q.valid)
    {
        return notValid();
    }
    const std::uint64_t n = end - start;
    Readout r;
    r.invalid = q.invalid;
    if (q.invalid < n)
    {
        r.peak = q.peak;
        r.rms = static_cast<float>(std::sqrt(q.sumSquares / static_cast<double>(n - q.invalid)));
    }
    return r;
}

std::span<const std::uint64_t> TrackReadouts::sortedCuts(const SweepImage& image)
{
    const std::span<const std::uint64_t> cuts = image.cuts();
    cuts_.assign(cuts.begin(), cuts.end());
    // The patch is drawn from another moment: its edges are discontinuities as well.
    if (image.hasPatch())
    {
        cuts_.push_back(image.patchStart());
        cuts_.push_back(image.patchStart() + image.patchLength());
    }
    // unique removes only neighbouring duplicates, so the sort must come first. Cuts 300 and 100
    // with a patch of 50 samples at 100 become 100, 150, 300.
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    return cuts_;
}

bool TrackReadouts::updateLevels(LevelBlocks& levels, const SweepImage& image, ChannelView view,
                                 std::int32_t channels, bool reconfigure, std::uint64_t blockSize)
{
    const LevelReader reader = statsReader(image, channels, view);
    // Blocks that a failed update left not valid would refuse every later update.
    if (reconfigure || !levels.valid())
    {
        levels.configure(image.length(), blockSize);
        return levels.update(0, image.length(), reader);
    }
    bool all = true;
    for (const DirtyRange& range : image.dirty())
    {
        // The update stands left of && so that it runs even after an earlier range failed; the
        // other way round, the remaining ranges would be skipped.
        all = levels.update(range.from, range.to, reader) && all;
    }
    return all;
}

bool TrackReadouts::updateMeters(MeterBlocks& meters, const SweepImage& image, ChannelView view,
                                 std::int32_t channels, bool reconfigure, std::uint64_t blockSize,
                                 double sampleRate)
{
    const MeterReader reader = meterReader(image, channels, view, 0);
    // The span points into cuts_, so sortedCuts must not be called again until the updates below
    // are done.
    const std::span<const std::uint64_t> cuts = sortedCuts(image);
    if (reconfigure || !meters.valid())
    {
        const auto length = static_cast<std::int64_t>(image.length());
        // The limits are the image's own ends, 0 and its length, so warm-up and read-ahead get
        // nothing from outside it. A source of 6 channels is metered as 2.
        meters.configure(image.length(), blockSize, sampleRate,
                         static_cast<std::uint32_t>(std::clamp(channels, 1, 2)), 0, length);
        return meters.update(0, image.length(), cuts, reader);
    }
    bool all = true;
    for (const DirtyRange& range : image.dirty())
    {
        all = meters.update(range.from, range.to, cuts, reader) && all;
    }
    return all;
}

void TrackReadouts::remember(const Readout& readout, std::uint64_t newest, ChannelView view,
                             ViewRange range) noexcept
{
    // The earlier readout stays together with the position, view and range it belongs to, so store
    // can still write it.
    if (!readout.valid)
    {
        return;
    }
    cached_ = readout;
    measuredAt_ = newest;
    view_ = view;
    viewStart_ = range.viewStart;
    viewEnd_ = range.viewEnd;
    cacheValid_ = true;
}

void TrackReadouts::store(FrameHeaderValues& header, const Settings& settings, bool frozen) noexcept
{
    if (!cacheValid_)
    {
        return;
    }
    settings_ = settings.values;
    settingsValid_ = true;
    storedFrozen_ = frozen;
    header.peak = cached_.peak;
    header.rms = cached_.rms;
    header.truePeak = cached_.truePeak;
    header.dcOffset = cached_.dcOffset;
    header.loudness = cached_.loudness;
    header.correlation = cached_.correlation;
    header.invalidSamples = cached_.invalid;
    // This is the view the cached values were measured on, which can differ from the one now
    // requested if the latest measurement was not valid.
    header.readoutView = view_;
}

} // namespace kelmar::engine::analysis
