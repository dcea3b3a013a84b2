/*
 * Splits the stretch of audio still to be drawn at the timeline's changes and hands the pieces to
 * SweepImage::update in order of time. walk finds the pieces, sweepWindowFor turns the stamp
 * before each boundary into a window, and windowTo joins the two and draws the last piece itself.
 * stampAt and walk fill the same scratch array, and a walk's callback gets a reference into it, so
 * the callback must call neither on the same placer.
 */
#include "engine/analysis/sweeps/sweep_placer.h"

namespace kelmar::engine::analysis
{

std::optional<SweepWindow> sweepWindowFor(const MusicalStamp& stamp, std::uint64_t frame,
                                          double rate, protocol::BeatSpan span) noexcept
{
    if (static_cast<std::size_t>(span) >= kBeatSpanBars.size())
    {
        return std::nullopt;
    }
    return sweepWindowAt(stamp, frame, rate, span, kMaxSweepLength);
}

MusicalStamp SweepPlacer::stampAt(const Timeline& timeline, std::uint64_t frame,
                                  const MusicalStamp& fallback)
{
    const std::size_t count = timeline.history(frame, scratch_);
    if (count < 2)
    {
        return fallback;
    }
    // The history begins with the stamp that covers frame, when it reaches back that far.
    std::size_t inForce = 0;
    // Stops at the last stamp at or before frame: with stamps at 0, 100 and 200, frame 150 gets
    // the one at 100.
    while (inForce + 1 < count && scratch_[inForce + 1].samplePos <= frame)
    {
        ++inForce;
    }
    return scratch_[inForce];
}

MusicalStamp SweepPlacer::walk(const Timeline& timeline, std::uint64_t from, std::uint64_t to,
                               const MusicalStamp& current, Boundary callback)
{
    const std::size_t count = timeline.history(from, scratch_);
    if (count == 0)
    {
        return current;
    }
    std::size_t inForce = 0;
    for (std::size_t j = 1; j < count && scratch_[j].samplePos <= to; ++j)
    {
        // A change at or before from only moves the stamp in force. With from 100, to 300 and
        // stamps at 0, 100, 250 and 400, the one callback gets the stamp at 100 with boundary 250.
        if (scratch_[j].samplePos > from)
        {
            callback(scratch_[j - 1], scratch_[j].samplePos);
        }
        inForce = j;
    }
    return scratch_[inForce];
}

std::optional<SweepWindow>
SweepPlacer::windowTo(SweepImage& image, const SampleSource& source, std::int32_t sourceChannels,
                      protocol::ChannelView view, const Timeline& timeline,
                      const MusicalStamp& current, std::uint64_t to, double rate,
                      protocol::BeatSpan span, SweepLength length)
{
    const std::uint64_t from = std::max(source.oldest(), image.written());
    bool failed = false;
    const MusicalStamp last = walk(
        timeline, from, to, current,
        [&](const MusicalStamp& stamp, std::uint64_t boundary)
        {
            if (failed)
            {
                return;
            }
            const std::optional<SweepWindow> window = sweepWindowFor(stamp, boundary, rate, span);
            // A piece for which no window can be made does not count as a failure; its frames fall
            // to the next update.
            failed = window &&
                     !image.update(source, *window, false, sourceChannels, length(*window), view);
        });
    if (failed)
    {
        return std::nullopt;
    }
    const std::optional<SweepWindow> window = sweepWindowFor(last, to, rate, span);
    if (!window || !image.update(source, *window, false, sourceChannels, length(*window), view))
    {
        return std::nullopt;
    }
    return window;
}

std::optional<SweepWindow>
SweepPlacer::windowTo(SweepImage& image, const SampleSource& source, std::int32_t sourceChannels,
                      protocol::ChannelView view, const Timeline& timeline,
                      const MusicalStamp& current, std::uint64_t to, double rate,
                      protocol::BeatSpan span, std::uint64_t length)
{
    const auto fixed = [length](const SweepWindow&) { return length; };
    return windowTo(image, source, sourceChannels, view, timeline, current, to, rate, span, fixed);
}

} // namespace kelmar::engine::analysis
