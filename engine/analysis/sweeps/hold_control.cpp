/*
 * Runs the two halves of a freeze. autoFreeze watches the transport once per frame and raises or
 * clears the freeze command, while captureAndFreeze copies the ring and puts the display on that
 * copy. They keep separate flags: frozen_ stands for the copy being shown, autoFrozen_ for a
 * command raised here, and neither implies the other.
 */
#include "engine/analysis/sweeps/hold_control.h"

#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/engine.h"
#include "engine/transport/display_clock.h"

#include <algorithm>
#include <utility>

namespace kelmar::engine::analysis
{
namespace
{

constexpr double kOn = 1.0;
constexpr double kBeats = 1.0;

bool isOn(const Settings& settings, SettingId id)
{
    return settings.value(id) == kOn;
}

bool inBeats(const Settings& settings)
{
    return settings.value(SettingId::timeBase) == kBeats;
}

protocol::BeatSpan beatSpanOf(const Settings& settings)
{
    const double v = settings.value(SettingId::beatSpan);
    // NaN, negative and too large values fall back to one bar; the cast below is therefore in
    // range and drops a fraction.
    if (!(v >= 0.0 && v < static_cast<double>(kBeatSpanBars.size())))
    {
        return protocol::BeatSpan::oneBar;
    }
    return protocol::BeatSpan{static_cast<std::uint8_t>(v)};
}

} // namespace

HoldControl::HoldControl(std::shared_ptr<Engine> engine, FreezeCommand& analyzer,
                         DisplayClock& clock, SweepPlacer& placer)
    : engine_(std::move(engine)), analyzer_(analyzer), clock_(clock), placer_(placer)
{
}

bool HoldControl::captureAndFreeze(double rate, std::uint64_t n, std::optional<std::uint64_t> end)
{
    const std::uint64_t capacity = engine_->ring.capacity();
    if (!buffer_.setCapacity(capacity))
    {
        return false;
    }
    const MusicalStamp current = engine_->timeline.current();
    // The writer begins to overwrite the ring's oldest frames as soon as it commits a block: a
    // copy of the whole ring fails its check at high rates (where 4.25 s fill it). The last
    // eighth is the writer's margin, 0.34 s at 768 kHz.
    const std::uint64_t usable = capacity - capacity / 8;
    // For a ring of 400000 frames usable is 350000. At 48000 Hz the hold length is 204000, so n =
    // 300000 gives 300000 and n = 380000 gives 350000.
    const std::uint64_t length = std::min(std::max(buffer_.holdLength(rate), n), usable);
    if (!buffer_.capture(engine_->ring, length, end))
    {
        return false;
    }
    heldRate_ = rate;
    heldEnd_ = buffer_.heldEnd();
    heldStamp_ = placer_.stampAt(engine_->timeline, heldEnd_, current);
    frozen_ = true;
    analyzer_.freeze(true);
    return true;
}

void HoldControl::autoFreeze(const Settings& settings, Commands& commands)
{
    const bool playing = engine_->timeline.current().playing;
    if (isOn(settings, SettingId::autoFreeze))
    {
        // A freeze lifted elsewhere ends the automatic state too; otherwise a later freeze by hand
        // would be released at the next start.
        if (!commands.frozen)
        {
            autoFrozen_ = false;
            releasePending_ = false;
        }
        if (lastKnown_ && lastPlaying_ && !playing)
        {
            if (!commands.frozen)
            {
                analyzer_.freeze(true);
                commands.frozen = true;
                autoFrozen_ = true;
            }
            else
            {
                // A stop during a pending release cancels it but leaves autoFrozen_ set, so the
                // next start can arm the release again.
                releasePending_ = false;
            }
        }
        else if (lastKnown_ && !lastPlaying_ && playing && autoFrozen_)
        {
            if (inBeats(settings))
            {
                // The newest frame at the restart is the mark that the display clock has to reach.
                releaseAt_ = engine_->ring.newest();
                releasePending_ = true;
            }
            else
            {
                releaseNow(commands);
            }
        }
    }
    else
    {
        // With the setting off, a present automatic freeze stays, but counts as made by hand from
        // now on.
        autoFrozen_ = false;
        releasePending_ = false;
    }
    lastPlaying_ = playing;
    lastKnown_ = true;
    if (releasePending_)
    {
        checkRelease(settings, commands);
    }
}

void HoldControl::checkRelease(const Settings& settings, Commands& commands)
{
    if (!releasePending_)
    {
        return;
    }
    if (clock_.positionFor(beatSpanOf(settings)) < releaseAt_)
    {
        return;
    }
    releaseNow(commands);
}

void HoldControl::releaseNow(Commands& commands)
{
    // The store and the frame's own copy are both changed, so the current frame already runs
    // unfrozen.
    analyzer_.freeze(false);
    commands.frozen = false;
    commands.panSeconds = 0.0;
    autoFrozen_ = false;
    releasePending_ = false;
}

} // namespace kelmar::engine::analysis
