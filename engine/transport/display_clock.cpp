/*
 * Supplies a ClockLoop with the engine's block stamps, the sample rate and the current time, and
 * returns its answers. now relies on an earlier observe, whereas positionFor observes by itself;
 * both build on the loop's last answer, which resetTo overwrites.
 */
#include "engine/transport/display_clock.h"

#include "engine/capture/monotonic_nanos.h"
#include "engine/engine.h"

#include <utility>

namespace kelmar::engine
{
namespace
{

constexpr double kMaxLagSeconds = 0.125;
// Spans shorter than this are drawn from the newest frame: the loop's lag would exceed them.
constexpr double kShortestSmoothedSpanSeconds = 0.02;

} // namespace

DisplayClock::DisplayClock(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), timeSource_(monotonicNanos)
{
}

void DisplayClock::observe(double rate) noexcept
{
    loop_.observe(engine_->blockClock.read(), rate);
}

std::uint64_t DisplayClock::now(std::uint64_t newest)
{
    return loop_.position(timeSource_(), newest, kMaxLagSeconds);
}

std::uint64_t DisplayClock::positionFor(protocol::BeatSpan span)
{
    observe(engine_->sampleRate.load(std::memory_order_relaxed));
    const std::uint64_t newest = engine_->ring.newest();
    const MusicalStamp stamp = engine_->timeline.current();
    // An eighth of a 4/4 bar is 0.5 quarter notes, at a tempo of 120 thus 0.5 * 60 / 120 = 0.25 s.
    const double spanSeconds =
        beatSpanQuarterNotes(span, stamp.quarterNotesPerBar()) * 60.0 / stamp.tempo;
    if (spanSeconds < kShortestSmoothedSpanSeconds)
    {
        return resetTo(newest);
    }
    return loop_.position(timeSource_(), newest, kMaxLagSeconds);
}

std::uint64_t DisplayClock::resetTo(std::uint64_t frame)
{
    // Recording the time as well keeps the next lag step from counting the span before this call.
    loop_.lastCall = {timeSource_(), true};
    loop_.fromLoop = false;
    loop_.lastPosition = frame;
    return frame;
}

void DisplayClock::setTimeSource(TimeSource source)
{
    timeSource_ = std::move(source);
}

} // namespace kelmar::engine
