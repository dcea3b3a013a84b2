/*
 * Turns one window of audio into a frame of points with a header and readouts. A synced window is
 * drawn from a circular sweep image, which placeSweep, advanceSweep and catchUpToHold keep filled;
 * a column-aligned free-running one goes through scrolling envelopes, and other windows are read
 * straight from the source. The image's dirty ranges feed both the column envelopes and the
 * readout blocks, so they are cleared only once both are up to date. Stored keys tell what the
 * cached envelopes and blocks were built for, and a key that no longer matches forces a full
 * rebuild.
 */
#include "engine/analysis/views/single_view.h"

#include "engine/analysis/column_extremes.h"
#include "engine/read_view.h"
#include "engine/setting_schema.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;

// Beyond this a window start is no position any source could hold.
constexpr double kMaxStart = 9.0e18;

// The remainder is never negative for b above 0, where % takes the sign of a: floorMod(-3, 10) is
// 7.
std::int64_t floorMod(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

std::uint8_t settingByte(const Settings& settings, SettingId id) noexcept
{
    return static_cast<std::uint8_t>(settings.values[static_cast<std::size_t>(id)]);
}

ChannelView settingView(const Settings& settings, SettingId id) noexcept
{
    return ChannelView{settingByte(settings, id)};
}

// Bit n of a views mask stands for the view with index n, so a mask of 5 shows views 0 and 2.
bool shows(std::uint8_t mask, ChannelView v) noexcept
{
    return (mask & (1u << static_cast<unsigned>(v))) != 0;
}

} // namespace

SingleView::SingleView(const Engine& engine, const ReadCounters& counters, PointBuffer& points,
                       TrackReadouts& readouts, const HoldControl& hold, SweepPlacer& placer,
                       protocol::BeatSpan& sweepBeatSpan)
    : engine_(engine), counters_(counters), points_(points), readouts_(readouts), hold_(hold),
      placer_(placer), sweepBeatSpan_(sweepBeatSpan)
{
}

// The buffer only grows, and every call hands out the same memory from its start. A span from an
// earlier call is therefore overwritten by the next user, and is no longer valid once a larger
// request has resized the buffer.
std::span<float> SingleView::scratchFor(std::size_t n)
{
    if (mixScratch_.size() < n)
        mixScratch_.resize(n);
    return std::span(mixScratch_).first(n);
}

// Draws from the live ring up to position, as mid. The length stays at its default of 0, so the
// image follows the window's own length and a new sweep starts when the two drift too far apart.
std::optional<SweepWindow> SingleView::drawLive(std::uint64_t position, double sampleRate,
                                                protocol::BeatSpan beatSpan)
{
    const std::int32_t channels = engine_.inputChannels.load(std::memory_order_relaxed);
    return placer_.windowTo(image_, engine_.ring, channels, ChannelView::mid, engine_.timeline,
                            engine_.timeline.current(), position, sampleRate, beatSpan);
}

// Live, this draws up to position and shows the whole window, 0 to 1. On hold position is not
// used: continueSweepWindow decides from the held stamp and the last window whether the image is
// drawn afresh or only a part of it is patched, and that part is what the answer shows.
std::optional<SingleView::Shown> SingleView::placeSweep(std::uint64_t position, double sampleRate,
                                                        protocol::BeatSpan beatSpan)
{
    try
    {
        if (!hold_.holding())
        {
            const std::optional<SweepWindow> window = drawLive(position, sampleRate, beatSpan);
            if (!window)
                return std::nullopt;
            // Stored only after a successful draw, since the hold paths go on from this window and
            // this beat span.
            lastWindow_ = window;
            sweepBeatSpan_ = beatSpan;
            return Shown{*window, 0.0, 1.0};
        }

        const HoldBuffer& held = hold_.buffer();
        const std::int32_t channels = engine_.inputChannels.load(std::memory_order_relaxed);
        const std::optional<SweepStep> step = continueSweepWindow(
            hold_.heldStamp(), hold_.heldEnd(), sampleRate, beatSpan, lastWindow_, image_.length());
        if (!step)
            return std::nullopt;
        if (step->restart)
        {
            // Forced and with length 0, so the held audio gets a new image as long as the step's
            // window, even where the present image would have fitted.
            if (!image_.update(held, step->window, true, channels, 0, ChannelView::mid))
                return std::nullopt;
            lastWindow_ = step->window;
        }
        else
        {
            // The step's fractions become image positions by rounding: 0.25 to 0.5 of a
            // 48000-sample image is the part [12000, 24000). lastWindow_ stays as it is, because
            // the image under the patch still belongs to it.
            const auto length = static_cast<double>(image_.length());
            image_.placeWindow(held, hold_.heldStamp(), hold_.heldEnd(), sampleRate, beatSpan,
                               channels, ChannelView::mid,
                               static_cast<std::uint64_t>(std::llround(length * step->from)),
                               static_cast<std::uint64_t>(std::llround(length * step->to)));
        }
        return Shown{step->window, step->from, step->to};
    }
    catch (const std::exception&) // a beat span that names none, or no memory for the walk
    {
        return std::nullopt;
    }
}

// Keeps the image up to date without answering anything to show. It makes the same live draw as
// placeSweep but does not look at the hold, so the caller must not use it during one: live audio
// would be drawn into the held picture.
bool SingleView::advanceSweep(std::uint64_t position, protocol::BeatSpan beatSpan)
{
    try
    {
        const double rate = engine_.sampleRate.load(std::memory_order_relaxed);
        const std::optional<SweepWindow> window = drawLive(position, rate, beatSpan);
        if (!window)
            return false;
        lastWindow_ = window;
        sweepBeatSpan_ = beatSpan;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Draws what came between the last live draw and the held end, from the hold's own buffer, so that
// the frozen picture reaches the moment of the hold. Without an image or a last window there is
// nothing to finish.
void SingleView::catchUpToHold()
{
    if (image_.length() == 0 || !lastWindow_)
        return;
    try
    {
        const std::int32_t channels = engine_.inputChannels.load(std::memory_order_relaxed);
        // Passing the image's present length keeps this image whatever length the window works out
        // at. With 0, a tempo change just before the hold could start a new, zeroed sweep and lose
        // the picture.
        const std::optional<SweepWindow> window = placer_.windowTo(
            image_, hold_.buffer(), channels, ChannelView::mid, engine_.timeline, hold_.heldStamp(),
            hold_.heldEnd(), hold_.heldRate(), sweepBeatSpan_, image_.length());
        if (window)
            lastWindow_ = window;
    }
    catch (const std::exception&)
    {
    }
}

// Puts default keys in place of those the next frame compares with, and makes the scrolling
// envelopes forget their columns. The sweep image itself is kept, so only what is derived from it
// is built again.
void SingleView::rebuildNextFrame() noexcept
{
    layout_ = LayoutKey{};
    levelKey_ = BlockKey{};
    meterKey_ = BlockKey{};
    for (ScrollingEnvelope& e : scrolling_)
        e.forget();
}

void SingleView::dropSweep()
{
    if (image_.length() == 0)
        return;
    image_.reset();
    // The last window goes with the image, as it would otherwise describe a picture that is gone;
    // catchUpToHold and placeSweep both go on from it.
    lastWindow_.reset();
}

// Turns every exception into false. out is handed on only in renderFrame's last step, so a frame
// given up before that leaves it as it was.
bool SingleView::render(const SampleSource& source, const Settings& settings, double sampleRate,
                        const Window& w, std::uint64_t drawLength, std::uint64_t columns,
                        ChannelView triggerView, std::vector<std::uint8_t>& out)
{
    try
    {
        return renderFrame(source, settings, sampleRate, w, drawLength, columns, triggerView, out);
    }
    catch (...) // no memory for a buffer, or a source that threw
    {
        return false;
    }
}

// Lists the crop positions where the picture breaks: the cursor, the image's cuts and both ends of
// the patch. A window position becomes a crop position by adding margin and taking away
// crop.start: with margin 4 and start 100, position 150 becomes 54.
void SingleView::collectCuts(const Window& w, const Crop& crop, std::uint64_t drawLength)
{
    cuts_.clear();
    const auto total = static_cast<std::int64_t>(crop.end - crop.start);
    const std::int64_t shift =
        static_cast<std::int64_t>(crop.margin) - static_cast<std::int64_t>(crop.start);
    // Every crop position at which the window position repeats with the period.
    const auto add = [&](std::int64_t windowPosition, std::uint64_t period)
    {
        if (period == 0)
            return;
        const auto p = static_cast<std::int64_t>(period);
        // The margins can show the same place twice, a period apart: with period 1000, shift 4 and
        // total 1008, position 998 gives cuts at 2 and 1002. Position 0 is left out, since no
        // sample of the crop comes before it for a cut to part it from.
        for (std::int64_t c = floorMod(windowPosition + shift, p); c < total; c += p)
            if (c >= 1)
                cuts_.push_back(static_cast<std::uint64_t>(c));
    };

    // The cursor is a fraction of the range, and the result a fraction of the window: range 0 to
    // 1, cursor 0.25 and drawLength 48000 put the cut at 12000. A negative or non-finite place
    // adds none.
    const double at = w.rangeStart + (w.rangeEnd - w.rangeStart) * w.cursor;
    if (at >= 0.0 && std::isfinite(at))
        add(std::llround(at * static_cast<double>(drawLength)), drawLength);
    const std::uint64_t length = image_.length();
    for (const std::uint64_t c : image_.cuts())
        add(static_cast<std::int64_t>(c), length);
    if (image_.hasPatch())
    {
        add(static_cast<std::int64_t>(image_.patchStart()), length);
        add(static_cast<std::int64_t>(image_.patchStart() + image_.patchLength()), length);
    }
    // The same place can come in twice, for instance from the cursor and the image's write head.
    // unique drops only neighbours, so the sort has to come first.
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
}

// Appends one view's trace, read from the circular image through that view's envelope. While the
// layout and the envelope's geometry hold, only the dirty ranges are updated; otherwise the whole
// crop is read. After a false answer the caller must void layout_, because the envelope may be
// only partly updated.
bool SingleView::sweepTrace(ChannelView v, const Crop& crop, std::uint64_t columns,
                            std::int32_t channels, std::uint8_t views, bool layoutUnchanged,
                            FrameHeaderValues& header)
{
    const std::uint64_t length = image_.length();
    if (length == 0)
        return false;
    const auto period = static_cast<std::int64_t>(length);
    // The reverse of the shift in collectCuts: added to a crop position it gives the image
    // position before wrapping. It is negative when the margin reaches back past the image's
    // start.
    const std::int64_t toImage =
        static_cast<std::int64_t>(crop.start) - static_cast<std::int64_t>(crop.margin);
    // Crop positions map round the circular image; a read stops at the image's end.
    const auto reader = [&](std::uint64_t p, std::span<float> out)
    {
        std::uint64_t at =
            static_cast<std::uint64_t>(floorMod(static_cast<std::int64_t>(p) + toImage, period));
        std::size_t done = 0;
        while (done < out.size())
        {
            // A read that crosses the image's end is split there and goes on at 0: with length
            // 1000, 30 samples from 990 are read as 10 and then 20.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, length - at));
            if (!counters_.read(image_, channels, v, at, out.subspan(done, n), scratchFor(n)))
                return false;
            done += n;
            at = 0;
        }
        return true;
    };

    ColumnEnvelope& envelope = columns_[static_cast<std::size_t>(v)];
    const std::uint64_t total = crop.end - crop.start;
    const bool tracked = shows(protocol::midOrSideView(views), v);
    // The layout key is made from the crop's start, the channels and the views, so the crop's
    // length, columns and margins have to be compared here as well.
    if (layoutUnchanged && envelope.valid() && envelope.total() == total &&
        envelope.columns() == columns && envelope.lead() == crop.lead &&
        envelope.tail() == crop.tail)
    {
        const auto end = static_cast<std::int64_t>(total);
        for (const DirtyRange& d : image_.dirty())
        {
            // Dirty ranges are image positions, and the crop's margins can show them one turn
            // earlier or later. With period 1000 and toImage -4, the range [990, 1000) lies at
            // [994, 1004), and the turn of -1000 puts it at [-6, 4), clipped to [0, 4) in the left
            // margin.
            for (const std::int64_t turn : {-period, std::int64_t{0}, period})
            {
                const std::int64_t from =
                    std::max<std::int64_t>(static_cast<std::int64_t>(d.from) - toImage + turn, 0);
                const std::int64_t to =
                    std::min<std::int64_t>(static_cast<std::int64_t>(d.to) - toImage + turn, end);
                if (from < to && !envelope.update(static_cast<std::uint64_t>(from),
                                                  static_cast<std::uint64_t>(to), reader, cuts_))
                    return false;
            }
        }
    }
    else
    {
        envelope.configure(total, columns, tracked, crop.lead, crop.tail);
        if (!envelope.update(0, total, reader, cuts_))
            return false;
    }

    const std::span<const float> values = envelope.values();
    if (envelope.columnMode())
    {
        if (envelope.hasInvalid())
            header.invalidLanes |= 1u;
        header.mode = FrameMode::minMax;
    }
    else
    {
        // The envelope's own check would also see the margins, which are not drawn.
        const std::uint64_t lead = std::min(crop.lead, total);
        // Each margin is limited to what is left, so the unsigned subtraction cannot wrap: total
        // 10 with lead 6 and tail 6 leaves 0 shown.
        const std::uint64_t shown = total - lead - std::min(crop.tail, total - lead);
        if (tracked && hasNonFinite(values.subspan(lead, shown)))
            header.invalidLanes |= 1u;
        header.mode = FrameMode::raw;
    }
    // Traces lie one after another in order of view index, so points_ must be emptied once per
    // frame and not per view.
    points_.points.insert(points_.points.end(), values.begin(), values.end());
    return true;
}

// Reads one view in up to three pieces: before the window, inside it and after it. A failed read
// inside ends the frame, while the margins go through readViewNanPadded and cannot fail it, as
// they may reach past what the source holds.
bool SingleView::directTrace(const SampleSource& source, ChannelView v, const Crop& crop,
                             std::uint64_t first, std::uint64_t drawLength, std::uint64_t columns,
                             std::int32_t channels, FrameHeaderValues& header)
{
    const std::uint64_t n = crop.end - crop.start;
    read_.resize(n);
    const std::span<float> buffer(read_);
    // Signed: the margin before the window's first sample may lie before frame 0.
    const std::int64_t s0 = static_cast<std::int64_t>(first) +
                            static_cast<std::int64_t>(crop.start) -
                            static_cast<std::int64_t>(crop.margin);
    const std::int64_t s1 = s0 + static_cast<std::int64_t>(n);
    const auto lo = static_cast<std::int64_t>(first);
    const auto hi = static_cast<std::int64_t>(first + drawLength);
    // With first 100, drawLength 50, crop.start 0, margin 4 and n 58, s0 is 96 and s1 is 154, so
    // the inside is [100, 150) with 4 samples on either side.
    const std::int64_t inFrom = std::clamp(s0, lo, hi);
    const std::int64_t inTo = std::clamp(s1, inFrom, hi);

    // Clamping into the crop first keeps the index within the buffer, also when the crop lies
    // wholly before or after the window.
    const auto at = [&](std::int64_t position)
    { return static_cast<std::size_t>(std::clamp(position, s0, s1) - s0); };
    if (inFrom > s0)
    {
        const std::span<float> before = buffer.subspan(0, at(inFrom));
        readViewNanPadded(source, channels, v, s0, before, scratchFor(before.size()));
    }
    if (inTo > inFrom)
    {
        const std::span<float> inside = buffer.subspan(at(inFrom), at(inTo) - at(inFrom));
        if (!counters_.read(source, channels, v, static_cast<std::uint64_t>(inFrom), inside,
                            scratchFor(inside.size())))
            return false;
    }
    if (s1 > inTo)
    {
        // When the crop starts past the window's end, inTo lies before s0, and max makes the read
        // begin at the buffer's first position.
        const std::size_t from = at(std::max(inTo, s0));
        const std::span<float> after = buffer.subspan(from);
        readViewNanPadded(source, channels, v, std::max(inTo, s0), after, scratchFor(after.size()));
    }

    // The margins are left out of the check, since their NaN padding says nothing about the window
    // itself.
    const std::uint64_t lead = std::min(crop.lead, n);
    const std::uint64_t shown = n - lead - std::min(crop.tail, n - lead);
    // One invalid view is enough: the others need not be scanned.
    if ((header.invalidLanes & 1u) == 0 &&
        hasNonFinite(std::span<const float>(read_).subspan(lead, shown)))
        header.invalidLanes |= 1u;
    header.mode = points_.appendMinMax(read_, crop, columns);
    return true;
}

// Brings the level blocks, and with the meter on the meter blocks, up to date with the image for
// the readouts of step 10. Each key is stored only after its update succeeded, so it describes the
// last one that worked.
bool SingleView::updateBlocks(double sampleRate, std::int32_t channels, ChannelView view,
                              const Settings& settings)
{
    const std::uint64_t blockSize = meterBlockSize(sampleRate);
    const std::uint64_t length = image_.length();
    // The rate is left at 0.0 because updateLevels does not take it; only the block size derived
    // from it matters here.
    const BlockKey levelKey{length, blockSize, channels, view, 0.0};
    const bool levelsAnew = !levels_.valid() || !(levelKey == levelKey_);
    if (!readouts_.updateLevels(levels_, image_, view, channels, levelsAnew, blockSize))
        return false;
    levelKey_ = levelKey;
    if (!meterOn(settings))
    {
        // While the meter is off, dirty ranges are cleared without reaching the meter blocks, so
        // these are emptied rather than kept out of date.
        meters_.clear();
        return true;
    }
    const BlockKey meterKey{length, blockSize, std::min(channels, 2), ChannelView::left,
                            sampleRate};
    // levelsAnew already covers a changed length, block size, view or channel count. What the
    // meter key adds is the sample rate, which would go unnoticed if it changed while the block
    // size stayed the same.
    const bool metersAnew = levelsAnew || !meters_.valid() || !(meterKey == meterKey_);
    if (!readouts_.updateMeters(meters_, image_, view, channels, metersAnew, blockSize, sampleRate))
        return false;
    meterKey_ = meterKey;
    return true;
}

// The order of the steps matters: the cuts must be known before the envelopes use them, the blocks
// must be updated before the dirty list is cleared, and the header must be filled before it is
// written.
bool SingleView::renderFrame(const SampleSource& source, const Settings& settings,
                             double sampleRate, const Window& w, std::uint64_t drawLength,
                             std::uint64_t columns, ChannelView triggerView,
                             std::vector<std::uint8_t>& out)
{
    // A start that is not a finite position has no first sample.
    if (!(std::fabs(w.start) < kMaxStart) || drawLength == 0 || columns == 0)
        return false;

    // 1. The window's first whole sample and the views this capture can show.
    const std::int32_t channels = engine_.inputChannels.load(std::memory_order_relaxed);
    // A start of 10.25 gives first 10 and frac 0.25; a start below 0 gives first 0.
    const double floorStart = std::floor(w.start);
    const std::uint64_t first = floorStart > 0.0 ? static_cast<std::uint64_t>(floorStart) : 0;
    const double frac = w.start - floorStart;
    const std::uint8_t views =
        protocol::viewsForChannels(settingByte(settings, SettingId::channelViews), channels);
    const bool frozen = hold_.holding();

    // 2. The crop: min/max columns with the refinement's margin, or raw samples with the
    // upsampler's.
    const Crop crop = cropForColumns(static_cast<double>(drawLength), frac, w.cropStart, w.cropEnd,
                                     columns, true);
    if (crop.end <= crop.start)
        return false;
    // The margin is what tells the two kinds of crop apart. This flag only picks the factor for
    // step 9; header.mode is set by the traces themselves.
    const bool raw = crop.margin == kUpsampleMargin;

    // 3. The header.
    FrameHeaderValues header;
    header.mode = FrameMode::raw;
    header.flags = 0;
    if (w.triggered)
        header.flags |= FrameFlag::triggered;
    if (frozen)
        header.flags |= FrameFlag::frozen;
    if (w.freeRunning)
        header.flags |= FrameFlag::freeRunning;
    if (w.synced)
        header.flags |= FrameFlag::synced;
    if (w.limited)
        header.flags |= FrameFlag::limited;
    if (w.partial)
        header.flags |= FrameFlag::partial;
    header.views = views;
    // The points begin lead samples before the shown part, so the fraction is moved back by as
    // much: 0.25 with a lead of 4 becomes -3.75.
    header.startFraction = static_cast<float>(crop.startFraction - static_cast<double>(crop.lead));
    header.cursor = w.cursor;
    header.cycleStart = w.cycleStart;
    header.spanQuarterNotes = static_cast<float>(w.spanQuarterNotes);
    header.barQuarterNotes = static_cast<float>(w.barQuarterNotes);
    header.cycleSeconds = w.cycleSeconds;
    header.viewStart = w.viewStart;
    header.viewEnd = w.viewEnd;
    header.panReach = static_cast<float>(w.panReach);
    header.visibleSamples = static_cast<float>(crop.visible);
    header.sampleRate = static_cast<float>(sampleRate);
    // A synced window has its length in quarter notes, so the seconds stay 0; otherwise 9600
    // samples at 48000 Hz give 0.2.
    header.spanSeconds = w.synced ? 0.0f : static_cast<float>(w.span / sampleRate);
    header.readoutView = protocol::pickView(settingView(settings, SettingId::readoutSource), views);
    header.triggerView = triggerView;
    // A fraction of the span counted from triggerRef: a trigger at 1500 with reference 1000 and
    // span 2000 gives 0.25. Without a trigger triggerAt is NaN and the header keeps its default.
    if (std::isfinite(w.triggerAt))
        header.triggerPosition = static_cast<float>((w.triggerAt - w.triggerRef) / w.span);
    points_.points.clear();

    // 4. The free-running layout that reuses the columns of the last frame.
    const bool scrolling =
        w.freeRunning && w.columnAligned && !w.synced && w.cropStart == 0.0 && w.cropEnd == 1.0;
    if (scrolling && !frozen)
        header.gridColumn = static_cast<double>(w.gridAnchor);

    // 5. Cuts, where no refinement or upsampling may reach across.
    cuts_.clear();
    if (w.synced)
        collectCuts(w, crop, drawLength);

    // 6. What the envelopes were built for.
    const LayoutKey layout{crop.start, channels, views};
    const bool layoutUnchanged = layout == layout_;
    // The scrolling envelopes carry columns over from frame to frame, so a frame drawn another
    // way, or a new channel count, must make them forget. The 0 stored after such a frame keeps
    // the next scrolling one from matching.
    if (!scrolling || channels != scrollingChannels_)
    {
        for (ScrollingEnvelope& e : scrolling_)
            e.forget();
    }
    scrollingChannels_ = scrolling ? channels : 0;

    // 7. One trace per shown view.
    std::uint64_t traces = 0;
    for (std::uint8_t index = 0; index < 4; ++index)
    {
        const auto v = ChannelView{index};
        if (!shows(views, v))
            continue;
        ++traces;
        if (w.synced)
        {
            // Envelopes already configured for this crop must not pass for the old layout's.
            if (!sweepTrace(v, crop, columns, channels, views, layoutUnchanged, header))
            {
                layout_ = LayoutKey{};
                return false;
            }
        }
        else if (scrolling)
        {
            const auto reader = [&](std::uint64_t start, std::span<float> samples) {
                return counters_.read(source, channels, v, start, samples,
                                      scratchFor(samples.size()));
            };
            // Works from the grid anchor and the layout's own counts, not from crop and columns,
            // which is why pointCount below follows layoutColumns in this case.
            const std::span<const float> values = scrolling_[index].update(
                0, w.gridAnchor, {w.layoutSamples, w.layoutColumns}, reader);
            if (scrolling_[index].hasInvalid())
                header.invalidLanes |= 1u;
            header.mode = FrameMode::minMax;
            points_.points.insert(points_.points.end(), values.begin(), values.end());
        }
        else
        {
            // The source must hold the whole window: first 1000 and drawLength 500 need oldest at
            // most 1000 and newest at least 1500.
            if (first < source.oldest() || source.newest() < first + drawLength)
                return false;
            if (!directTrace(source, v, crop, first, drawLength, columns, channels, header))
                return false;
        }
    }
    // The count is per trace. In raw mode it includes the margins, which are still among the
    // points at this stage.
    if (scrolling)
        header.pointCount = static_cast<std::uint32_t>(w.layoutColumns);
    else
        header.pointCount = static_cast<std::uint32_t>(
            header.mode == FrameMode::minMax ? columns : crop.end - crop.start);

    // 8. The sweep's readout blocks; the dirty list has now served both them and the envelopes.
    if (w.synced)
    {
        if (!updateBlocks(sampleRate, channels, header.readoutView, settings))
        {
            layout_ = LayoutKey{};
            return false;
        }
        image_.clearDirty();
        // Stored only now, because a layout kept from a failed frame would let the next one
        // refresh just the dirty ranges of envelopes that were never filled.
        layout_ = layout;
    }
    else
    {
        layout_ = LayoutKey{};
    }

    // 9. Raw traces upsampled, never across a cut.
    const std::span<const std::uint64_t> cuts = cuts_;
    // The callback ignores its argument: all views are drawn at the same crop positions and share
    // one list of cuts.
    points_.upsampleRaw(header, traces, crop, raw ? crop.pointsPerSample : 1,
                        [cuts](std::uint64_t) { return cuts; });

    // 10. Readouts, measured again only when the cached ones no longer hold.
    const std::uint64_t newest = engine_.ring.newest();
    const ViewRange range{w.viewStart, w.viewEnd};
    if (readouts_.needsUpdate(newest, header.readoutView, range, settings, frozen))
    {
        // The range counts from the window's first sample. Synced readouts use it directly as
        // image positions, while measuring the source has to add first.
        const SampleRange r = TrackReadouts::readoutRange(crop, drawLength);
        Readout readout;
        // This choice must match updateBlocks: with the meter off the meter blocks were cleared,
        // and only the level blocks can answer.
        if (w.synced && meterOn(settings))
        {
            const MeterReader reader =
                readouts_.meterReader(image_, channels, header.readoutView, 0);
            readout = meters_.query(r.start, r.end, readouts_.sortedCuts(image_), reader);
        }
        else if (w.synced)
        {
            readout = TrackReadouts::peakAndRms(
                levels_, r.start, r.end,
                readouts_.statsReader(image_, channels, header.readoutView));
        }
        else
        {
            readout = readouts_.measure(source, channels, header.readoutView, first + r.start,
                                        first + r.end, sampleRate, settings);
        }
        readouts_.remember(readout, newest, header.readoutView, range);
    }
    // Runs on every frame, measured or not, because the header is new each time and needs the
    // cached readouts copied in.
    readouts_.store(header, settings, frozen);

    // 11.
    header.write(points_.points, out);
    return true;
}

} // namespace kelmar::engine::analysis
