#include "engine/transport/sweep_window.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kelmar::engine
{

std::optional<SweepWindow> sweepWindowAt(const MusicalStamp& stamp, std::uint64_t frame,
                                         double rate, protocol::BeatSpan span,
                                         std::uint64_t maxLength)
{
    const double framesPerQuarter = rate * 60.0 / stamp.tempo;
    const double bar = stamp.quarterNotesPerBar();
    const double limit = static_cast<double>(maxLength);

    auto index = static_cast<std::size_t>(span);
    double spanQ = beatSpanQuarterNotes(span, bar);
    bool reduced = false;
    while (spanQ * framesPerQuarter > limit && index > 0)
    {
        --index;
        spanQ = bar * kBeatSpanBars[index];
        reduced = true;
    }
    if (spanQ * framesPerQuarter > limit)
    {
        spanQ = limit / framesPerQuarter;
        reduced = true;
    }

    // Below one half the length rounds to 0: no window. NaN (a rate or tempo that is not a
    // number) and lengths that do not fit a signed frame count give none either.
    const double exactLength = spanQ * framesPerQuarter;
    if (!(exactLength >= 0.5) || exactLength >= 0x1p62)
    {
        return std::nullopt;
    }

    SweepWindow window;
    window.length = static_cast<std::uint64_t>(std::llround(exactLength));
    window.start = static_cast<std::int64_t>(frame - window.length);
    window.reduced = reduced;
    window.spanQuarterNotes = spanQ;
    window.barQuarterNotes = bar;

    double startQ = std::floor(stamp.ppqAt(frame, rate) / spanQ) * spanQ;
    const double alignedExact = stamp.frameAt(startQ, rate);
    std::int64_t offset = 0;
    if (std::isfinite(alignedExact) && std::abs(alignedExact) < 0x1p62)
    {
        const auto aligned = static_cast<std::uint64_t>(std::llround(alignedExact));
        offset = static_cast<std::int64_t>(aligned - static_cast<std::uint64_t>(window.start));
    }
    const auto length = static_cast<std::int64_t>(window.length);
    if (offset > 0 && offset < length)
    {
        window.offset = offset;
        window.progress = 1.0 - static_cast<double>(offset) / static_cast<double>(length);
    }
    else
    {
        // A boundary at the window's end (the frame lies exactly on the grid) means the window
        // is the whole span before it: name the boundary at the window's start, so that start,
        // startPpq and startSeconds describe the same window.
        if (offset >= length)
        {
            startQ -= spanQ;
        }
        window.offset = 0;
        window.progress = 1.0;
    }
    window.startPpq = startQ;
    window.startSeconds = stamp.secondsAt(startQ);
    return window;
}

std::optional<SweepStep> continueSweepWindow(const MusicalStamp& stamp, std::uint64_t frame,
                                             double rate, protocol::BeatSpan span,
                                             const std::optional<SweepWindow>& previous,
                                             std::uint64_t imageLength)
{
    const std::optional<SweepWindow> window =
        sweepWindowAt(stamp, frame, rate, span, kMaxSweepLength);
    if (!window)
    {
        return std::nullopt;
    }
    SweepStep step{*window, 0.0, 1.0, true};
    if (!previous || imageLength == 0)
    {
        return step;
    }

    const double spanQ = window->spanQuarterNotes;
    const double previousQ = previous->spanQuarterNotes;
    const std::uint64_t hi = std::max(window->length, imageLength);
    const std::uint64_t lo = std::min(window->length, imageLength);
    if (hi - lo <= hi / 1024 && std::abs(spanQ - previousQ) < 1e-9)
    {
        step.restart = false;
        return step;
    }
    if (previousQ > spanQ)
    {
        // The shorter span continues the sweep when it tiles the previous one and its window
        // lies inside it.
        const double ratio = previousQ / spanQ;
        const double d = (window->startPpq - previous->startPpq) / previousQ;
        const double part = spanQ / previousQ;
        if (std::abs(ratio - std::round(ratio)) <= 1e-9 && d >= -1e-9 && d + part <= 1.000000001)
        {
            step.from = std::clamp(d, 0.0, 1.0);
            step.to = std::clamp(d + part, 0.0, 1.0);
            step.restart = false;
        }
    }
    return step;
}

} // namespace kelmar::engine
