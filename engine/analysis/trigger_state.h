// TriggerState: the trigger search over the newest samples of the trigger view, and what it keeps
// from one frame to the next (the last trigger point, the single shot's arming). One per window
// placer, frame worker thread only; find allocates nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace kelmar::engine::analysis
{

// The triggerMode setting's options, by index.
enum class TriggerMode : std::uint8_t
{
    automatic = 0, // free-runs at the newest samples when nothing triggers for a while
    normal = 1,    // shows nothing new until a trigger is found
    single = 2,    // fires once, then waits to be armed again
};

struct TriggerParams
{
    double level = 0.0;      // the crossing level
    double hysteresis = 0.0; // how far below the level (above it when falling) arms the search
    bool falling = false;    // search the falling slope, as a rising one of the negated signal
    double holdOff = 0.0;    // samples after an accepted point in which no other is accepted
    double position = 0.0;   // fraction of the window before the trigger point
    double endMargin = 16.0; // samples a window must end before the newest sample
};

struct TriggerHit
{
    bool none = true;   // nothing to show
    double start = 0.0; // first sample position of the window
    double triggerAt = std::numeric_limits<double>::quiet_NaN(); // when triggered
    bool triggered = false;                                      // a trigger point was found
    bool fired = false; // the single shot fired with this hit
};

struct TriggerReadRange
{
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// The samples a trigger search reads: the last ceil(max(minimum, span) + span) + 1 before newest,
// or from oldest when the source holds fewer.
TriggerReadRange triggerReadRange(std::uint64_t oldest, std::uint64_t newest, double span,
                                  double minimum) noexcept;

class TriggerState
{
public:
    // Searches samples, whose first is at position spanStart, for the latest crossing that a
    // window of span samples can show (hold-off counted from the last accepted point), and
    // answers the window's start. Non-finite samples are skipped. In auto mode, after
    // max(minimum, span) samples without a new point, the window runs at the newest samples.
    TriggerHit find(std::span<const float> samples, std::uint64_t spanStart, double span,
                    double minimum, const TriggerParams& params, TriggerMode mode) noexcept;

    double lastTrigger = 0.0; // the last trigger point stored, while hasLast
    bool hasLast = false;
    bool singleArmed = true; // a single-shot trigger may fire
};

} // namespace kelmar::engine::analysis
