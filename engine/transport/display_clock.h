// DisplayClock: the analyzer's playhead. It follows one engine's block clock with a ClockLoop and
// answers the capture frame to show at the current time, or the newest frame where smoothing
// cannot work. Only the frame worker of the editor that owns it calls it; no lock, no allocation.
#pragma once

#include "engine/transport/beat_span.h"
#include "engine/transport/clock_loop.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kelmar::engine
{

class Engine;

class DisplayClock
{
public:
    using TimeSource = std::function<std::uint64_t()>;

    // Follows engine's block clock; the time source is monotonicNanos.
    explicit DisplayClock(std::shared_ptr<Engine> engine);

    // Feeds the loop with the engine's newest block stamp.
    void observe(double rate) noexcept;
    // The frame to show now, at most 0.125 s behind newest.
    std::uint64_t now(std::uint64_t newest);
    // The frame to show for a beat span: observes first, and answers the newest frame for spans
    // shorter than 20 ms at the current tempo.
    std::uint64_t positionFor(protocol::BeatSpan span);
    // Makes frame the last answer (for windows too short to smooth) and answers it.
    std::uint64_t resetTo(std::uint64_t frame);
    // Replaces the time source, which must not be empty (now and positionFor would throw
    // std::bad_function_call).
    void setTimeSource(TimeSource source);

    // The multi display's lanes read the loop and raise its lag, and read the time source.
    ClockLoop& loop() noexcept { return loop_; }
    const ClockLoop& loop() const noexcept { return loop_; }
    const TimeSource& timeSource() const noexcept { return timeSource_; }

private:
    std::shared_ptr<Engine> engine_;
    ClockLoop loop_;
    TimeSource timeSource_;
};

} // namespace kelmar::engine
