// Commands: what the page asked of the next frames (viewport, freeze, pan, single-shot arm, view
// range, compare preview, reset count). The analyzer keeps the live copy under its command mutex,
// written from the UI thread; the frame worker builds each frame from a copy. Plain data.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kelmar::engine::analysis
{

struct Commands
{
    std::uint64_t columns = 0;    // trace columns; 0 until the page has sent its viewport
    bool frozen = false;          // the display shows the hold
    double panSeconds = 0.0;      // how far a frozen capture is panned back; 0 when unfrozen
    bool arm = false;             // the single-shot trigger may fire again; cleared when taken
    double viewStart = 0.0;       // the shown part of the window, as fractions of it
    double viewEnd = 1.0;         //
    bool previewFix = false;      // the compare lane shows the sum with the found offsets applied
    std::uint64_t resetCount = 0; // raised by a reset, so that the next frame is rebuilt

    bool operator==(const Commands&) const = default;
};

static_assert(std::is_trivially_copyable_v<Commands>);

} // namespace kelmar::engine::analysis
