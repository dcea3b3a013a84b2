// Window: where in the shown source a frame looks, with what a renderer needs to know about how it
// was placed (trigger point, free-running layout, beats sweep, frozen pan reach, crop). Plain data,
// made and read on the frame worker thread.
#pragma once

#include <cstdint>
#include <limits>

namespace kelmar::engine::analysis
{

// Positions and spans are in samples of the source being shown; fractions are of the window.
struct Window
{
    double start = 0.0; // first sample position of the window
    double span = 0.0;  // length of the window in samples; the caller sets the window length
    // Trigger time base: the trigger point, or start + span × triggerPosition when none was found;
    // NaN in the free time base.
    double triggerAt = std::numeric_limits<double>::quiet_NaN();
    double triggerRef = 0.0;    // the start triggerAt is measured from (while frozen: unpanned)
    bool triggered = false;     // the window shows a trigger point found by the search
    bool freeRunning = false;   // the free time base is in use (set by the caller)
    double position = 0.0;      // the position (end) for which a free window was placed
    bool cropFixed = false;     // the placer set cropStart and cropEnd itself
    bool columnAligned = false; // the window lies on whole columns of the scrolling layout
    std::uint64_t layoutSamples = 0; // scrolling layout: samples per layoutColumns columns
    std::uint64_t layoutColumns = 1; // scrolling layout: the number of columns
    std::uint64_t gridAnchor = 0;    // scrolling layout: absolute index of the first column
    bool synced = false;             // beats time base
    bool limited = false;            // the requested span was cut to the usable history
    double cursor = -1.0;            // beats: the sweep's write position as a fraction
    double cycleStart = 0.0;         // beats: quarter-note position of the cycle start
    double spanQuarterNotes = 0.0;   // beats: window length in quarter notes
    double barQuarterNotes = 0.0;    // beats: quarter notes per bar
    double cycleSeconds = 0.0;       // beats: host seconds at the cycle start
    bool partial = false;            // part of the window cannot be shown yet
    double rangeStart = 0.0;         // the drawable part of the window
    double rangeEnd = 1.0;           //
    double cropStart = 0.0;          // the part to draw
    double cropEnd = 1.0;            //
    double viewStart = 0.0;          // the page's view fractions
    double viewEnd = 1.0;            //
    double panReach = 0.0;           // frozen: seconds by which the window can still be panned back
};

} // namespace kelmar::engine::analysis
