// HoldControl: the single display's freeze: the capture into its HoldBuffer with the stamp, end
// and rate of that moment, and the automatic freeze and release as the host's transport stops and
// starts. One per analyzer; frame worker thread only.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/sweeps/hold_buffer.h"
#include "engine/settings/settings.h"
#include "engine/transport/musical_stamp.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kelmar::engine
{
class DisplayClock;
class Engine;
} // namespace kelmar::engine

namespace kelmar::engine::analysis
{

class SweepPlacer;

// Where a freeze is raised and cleared: the analyzer's command store, which the page writes too.
class FreezeCommand
{
public:
    virtual ~FreezeCommand() = default;
    // frozen = v; unfreezing also ends a pan.
    virtual void freeze(bool frozen) = 0;
};

class HoldControl
{
public:
    HoldControl(std::shared_ptr<Engine> engine, FreezeCommand& analyzer, DisplayClock& clock,
                SweepPlacer& placer);

    // Captures the last max(holdLength(rate), n) frames of the own ring before end (or before
    // its newest frame), at most 7/8 of the ring so that the writer cannot overtake the copy,
    // and freezes the display on them. False, with the display as it was, when the hold cannot
    // be sized or read.
    bool captureAndFreeze(double rate, std::uint64_t n, std::optional<std::uint64_t> end);

    // Once per frame, with the frame's settings and its copy of the commands: freezes when the
    // host stops playing and the setting autoFreeze is on, and releases such a freeze when the
    // host plays again; in the beats time base the release waits until the display clock shows
    // what was captured at that moment. A freeze by hand is never released here.
    void autoFreeze(const Settings& settings, Commands& commands);
    // Releases a pending automatic release once the display clock's position for the beat span
    // reaches the restart position.
    void checkRelease(const Settings& settings, Commands& commands);
    // Unfreezes the display and its pan, in the analyzer and in commands.
    void releaseNow(Commands& commands);

    // The display shows the hold.
    bool holding() const noexcept { return frozen_; }
    // The display no longer shows the hold (the commands are no longer frozen).
    void stopHolding() noexcept { frozen_ = false; }

    const HoldBuffer& buffer() const noexcept { return buffer_; }
    // The stamp in force at the held end, the held end and the rate of the capture.
    const MusicalStamp& heldStamp() const noexcept { return heldStamp_; }
    std::uint64_t heldEnd() const noexcept { return heldEnd_; }
    double heldRate() const noexcept { return heldRate_; }

    // The present freeze was made by the automatic freeze.
    bool autoFrozen() const noexcept { return autoFrozen_; }
    bool releasePending() const noexcept { return releasePending_; }
    std::uint64_t releaseAt() const noexcept { return releaseAt_; }

private:
    std::shared_ptr<Engine> engine_;
    FreezeCommand& analyzer_;
    DisplayClock& clock_;
    SweepPlacer& placer_;
    HoldBuffer buffer_;
    bool frozen_ = false;
    bool lastPlaying_ = false;
    bool lastKnown_ = false;
    bool autoFrozen_ = false;
    std::uint64_t releaseAt_ = 0;
    bool releasePending_ = false;
    MusicalStamp heldStamp_;
    std::uint64_t heldEnd_ = 0;
    double heldRate_ = 0.0;
};

} // namespace kelmar::engine::analysis
