/*
 * Decides which stretch of audio a frame shows and returns it as a Window in sample positions. A
 * free-running window follows the write position directly, a triggered one follows a hit found in
 * freshly read samples, and a frozen one is anchored in the held capture by the last live window.
 * The placers do not record what they return: recordWindow has to be called with the finished
 * window, because the next placement falls back on that state when no trigger hits or the display
 * is frozen.
 */
#include "engine/analysis/window_placer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace kelmar::engine::analysis
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounds half away from zero to a count of samples: 0 below one half or for NaN, saturating far
// above any count.
std::uint64_t roundToCount(double x) noexcept
{
    // The negated comparison also catches NaN, which fails every ordering test.
    if (!(x > 0.0))
        return 0;
    // 2^63 is about 9.22e18, and llround has no defined result beyond that, so larger values are
    // cut off first.
    if (x >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::uint64_t>(std::llround(x));
}

// The setting is compared exactly, so values other than 1 and 2, NaN included, select automatic.
TriggerMode triggerModeOf(double value) noexcept
{
    if (value == 1.0)
        return TriggerMode::normal;
    if (value == 2.0)
        return TriggerMode::single;
    return TriggerMode::automatic;
}

// The beats frame's window: every default, synced.
Window syncedDefault()
{
    Window w;
    w.synced = true;
    return w;
}

} // namespace

// Places b samples in c columns so that the window ends on the last column complete at p, and the
// start therefore moves only by whole columns. With p = 1000, b = 300 and c = 100, d is 333, the
// first column is 233 and the window covers samples 699 to 999; the sample after that waits until
// its column is full.
ColumnPlacement columnLayout(std::uint64_t p, std::uint64_t b, std::uint64_t c) noexcept
{
    c = std::max<std::uint64_t>(c, 1);
    // With at least one column per sample there is no grid to align to, and the window simply ends
    // at p.
    if (c >= b)
    {
        const std::uint64_t length = std::min(p, b);
        return {p - length, length, 0, false};
    }
    // ceil(c × (p + 1) / b) - 1 split at whole multiples of b, so that no product exceeds c × b.
    const std::uint64_t q = p / b;
    const std::uint64_t r = p % b + 1; // p + 1 = q × b + r, 1 <= r <= b
    const std::uint64_t d = c * q + (c * r + b - 1) / b - 1;
    // Fewer than c columns are complete yet, so the window starts at sample 0 and holds only
    // those: p = 100 in the example above gives d = 33 and a length of 99.
    if (d < c)
        return {0, b * d / c, 0, false};
    const std::uint64_t first = d - c;
    const std::uint64_t start = first / c * b + first % c * b / c;
    return {start, b, first, true};
}

FreeWindow placeFreeWindow(Window window, const Commands& commands, std::uint64_t position,
                           const SampleSource& source)
{
    const double span = window.span;
    const std::uint64_t whole = roundToCount(span);
    // At least one sample, because columnLayout divides by this count.
    const std::uint64_t visible =
        std::max<std::uint64_t>(1, roundToCount((commands.viewEnd - commands.viewStart) * span));
    window.position = static_cast<double>(position);
    std::uint64_t length = 0;

    if (commands.columns < visible)
    {
        const std::uint64_t right = roundToCount((1.0 - commands.viewEnd) * span);
        // The samples hidden to the right of the view are taken off the position, limited to it so
        // that the unsigned difference cannot wrap. The layout then covers just the visible part,
        // which is why the crop is the whole window.
        const ColumnPlacement layout =
            columnLayout(position - std::min(right, position), visible, commands.columns);
        window.start = static_cast<double>(layout.start);
        window.columnAligned = layout.aligned;
        window.layoutSamples = visible;
        window.layoutColumns = std::max<std::uint64_t>(commands.columns, 1);
        window.gridAnchor = layout.firstColumn;
        window.cropStart = 0.0;
        window.cropEnd = 1.0;
        window.cropFixed = true;
        length = layout.length;
    }
    else
    {
        // Signed: a window that reaches back before sample 0 starts there.
        const double p = static_cast<double>(position);
        // With less audio than the span, the view fractions apply to the samples that exist.
        const double m = std::min(p, static_cast<double>(whole));
        const double base = p - m;
        const double g = base + m * commands.viewStart;
        const double h = base + m * commands.viewEnd;
        // Takes a margin of whole samples around the view and lets the crop mark the exact edges.
        // For position 5000, span 1000 and a view of 0.25 to 0.5, g is 4250 and h is 4500, so with
        // enough audio the window runs from 4249 to 4502 and the crop from 1/253 to 251/253.
        const double start = std::max(std::floor(g) - 1.0, base);
        const double end =
            std::min(std::ceil(h) + 2.0, static_cast<double>(std::max(position, source.newest())));
        length = end > start ? static_cast<std::uint64_t>(end - start) : 0;
        window.start = start;
        if (length > 0)
        {
            window.cropStart = (g - start) / static_cast<double>(length);
            window.cropEnd = (h - start) / static_cast<double>(length);
        }
        window.cropFixed = true;
    }
    return {window, length};
}

WindowPlacer::WindowPlacer(const Engine& engine, const ReadCounters& counters,
                           const SampleSource& hold)
    : engine_(engine), counters_(counters), hold_(hold)
{
}

std::optional<TriggeredWindow>
WindowPlacer::placeTriggered(Window window, const Settings& settings, double sampleRate,
                             std::uint64_t position, protocol::ChannelView triggerView, bool redraw)
{
    const CaptureRing& live = engine_.ring;
    const double span = window.span;
    const double minimum = 0.1 * sampleRate;
    const std::uint64_t oldest = live.oldest();
    const TriggerReadRange range = triggerReadRange(oldest, live.newest(), span, minimum);
    const std::optional<std::span<const float>> samples = readTriggerView(range, triggerView);
    if (!samples)
        return std::nullopt;

    const TriggerParams params{
        settings.value(SettingId::triggerLevel),
        settings.value(SettingId::triggerHysteresis),
        settings.value(SettingId::triggerSlope) == 1.0,
        settings.value(SettingId::triggerHoldOff) * sampleRate,
        settings.value(SettingId::triggerPosition),
        16.0,
    };
    const TriggerHit hit = trigger_.find(*samples, range.from, span, minimum, params,
                                         triggerModeOf(settings.value(SettingId::triggerMode)));

    bool fired = false;
    if (hit.none)
    {
        // After a beats or free-running frame, or a reset, there is no triggered picture to keep,
        // so the newest span is shown untriggered.
        if (previous_ && (previous_->synced || previous_->freeRunning))
        {
            window.start = static_cast<double>(range.to) - span;
            window.triggered = false;
        }
        else if (redraw && previous_)
        {
            window.start = previous_->start;
            window.triggered = previous_->triggered;
            window.triggerAt = previous_->triggerAt;
        }
        else
        {
            // Without a hit or a request to redraw there is no new window.
            return std::nullopt;
        }
    }
    else
    {
        window.triggered = hit.triggered;
        window.start = hit.triggered ? hit.start : static_cast<double>(position) - span;
        window.triggerAt = hit.triggered ? hit.triggerAt : kNaN;
        fired = hit.fired;
    }
    // An untriggered window gets a nominal trigger point too, replacing the NaN above, since
    // placeFrozen may anchor on it.
    if (!window.triggered)
        window.triggerAt = window.start + settings.value(SettingId::triggerPosition) * span;
    window.triggerRef = window.start;
    return TriggeredWindow{window, fired};
}

std::optional<std::span<const float>> WindowPlacer::readTriggerView(TriggerReadRange range,
                                                                    protocol::ChannelView view)
{
    // The channel count is a plain value; a read that races a change of it reads a view that the
    // next frame corrects.
    const std::int32_t channels = engine_.inputChannels.load(std::memory_order_relaxed);
    const std::size_t count = range.to - range.from;
    // The last read is reusable when the new range starts inside it and ends no earlier. After a
    // read of 1000 to 5000, a range of 1200 to 5300 keeps 3800 samples and reads only 300.
    const bool reuse = readValid_ && view == readView_ && channels == readChannels_ &&
                       readFrom_ <= range.from && range.from <= readTo_ && readTo_ <= range.to;
    const std::size_t kept = reuse ? readTo_ - range.from : 0;
    std::size_t offset = reuse ? readOffset_ + (range.from - readFrom_) : 0;
    // Stays false on every early return, since the buffer may by then be moved or partly
    // overwritten.
    readValid_ = false;
    try
    {
        // Room for two reads, so that the kept samples move to the front only now and then.
        if (offset + count > samples_.size())
        {
            // The kept samples move before the resize, which preserves them at the front; source
            // and destination can overlap, hence memmove.
            if (kept > 0)
                std::memmove(samples_.data(), samples_.data() + offset, kept * sizeof(float));
            offset = 0;
            if (samples_.size() < count)
                samples_.resize(2 * count);
        }
        if (scratch_.size() < count - kept)
            scratch_.resize(count - kept);
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
    const std::span<float> fresh(samples_.data() + offset + kept, count - kept);
    if (!counters_.read(engine_.ring, channels, view, range.from + kept, fresh, scratch_))
        return std::nullopt;
    readValid_ = true;
    readOffset_ = offset;
    readFrom_ = range.from;
    readTo_ = range.to;
    readView_ = view;
    readChannels_ = channels;
    // The span points into samples_ and holds only until the next call.
    return std::span<const float>(samples_.data() + offset, count);
}

Window WindowPlacer::placeFrozen(Window window, const Settings& settings, const Commands& commands,
                                 double sampleRate) const
{
    const double heldStart = static_cast<double>(hold_.oldest());
    const double heldEnd = static_cast<double>(hold_.newest());
    const double span = window.span;
    const double fraction = settings.value(SettingId::triggerPosition);

    // A beats window counts its start and span in sweep-image samples and has no trigger point,
    // so it cannot anchor a window in the held capture.
    const Window* last = lastLive_ && !lastLive_->synced ? &*lastLive_ : nullptr;
    // Without a usable live window, the newest held span is shown.
    double anchor = heldEnd;
    double before = span;
    if (last && !last->freeRunning && !window.freeRunning)
    {
        // Keeps the trigger point at its set fraction of the window, even when the span has
        // changed since the freeze.
        anchor = last->triggerAt;
        before = span * fraction;
    }
    else if (last)
    {
        anchor = last->freeRunning ? last->position : last->start + last->span;
    }

    // Signed: early in the capture the 4 s reach lies before the held start.
    const double unpanned = anchor - before;
    const double earliest = std::max(heldStart, heldEnd - std::round(4.0 * sampleRate));
    // Panning reaches back 4 s from the held end, or to the reference itself if that is older. At
    // 48 kHz, with a held end of 480000 and a reference of 384000, low is 288000 and panReach is 2
    // s, so a pan of 3 s stops at 288000.
    const double low = std::max(std::min(unpanned, earliest), heldStart);
    // Never below low, as clamp requires, even when the span is longer than the capture.
    const double high = std::max(heldEnd - span, low);
    // A NaN would pass through clamp unchanged, so it counts as no pan.
    const double pan = std::isnan(commands.panSeconds) ? 0.0 : commands.panSeconds;

    window.triggerRef = std::clamp(unpanned, low, high);
    window.start = std::clamp(window.triggerRef - pan * sampleRate, low, high);
    window.panReach = std::max(0.0, (window.triggerRef - earliest) / sampleRate);
    window.triggered = last != nullptr && last->triggered;
    if (window.freeRunning)
        window.triggerAt = kNaN;
    else if (window.triggered)
        window.triggerAt = last->triggerAt;
    else
        window.triggerAt = window.triggerRef + span * fraction;
    return window;
}

// A synced previous window makes the next trigger miss show the newest audio; a synced live window
// leaves placeFrozen without an anchor.
void WindowPlacer::reset(bool alsoLive)
{
    previous_ = syncedDefault();
    if (alsoLive)
        lastLive_ = syncedDefault();
}

void WindowPlacer::recordWindow(const Window& window, bool frozen)
{
    previous_ = window;
    // Frozen frames leave the live window alone, so panning does not shift the anchor it is
    // measured from.
    if (!frozen)
        lastLive_ = window;
}

} // namespace kelmar::engine::analysis
