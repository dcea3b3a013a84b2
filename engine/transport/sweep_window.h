// SweepWindow: a window of captured frames locked to the host's beat grid, ending at a given
// frame, and the step from one such window to the next as the beat span changes. Pure functions
// of a MusicalStamp; any thread.
#pragma once

#include "engine/transport/beat_span.h"
#include "engine/transport/musical_stamp.h"

#include <cstdint>
#include <optional>

namespace kelmar::engine
{

struct SweepWindow
{
    std::int64_t start = 0;   // first frame; negative while less than a window is captured
    std::uint64_t length = 0; // frames
    std::int64_t offset = 0;  // frames from start to the last span boundary strictly inside
    double progress = 1.0;    // 1 - offset / length: the part of the span past that boundary
    bool reduced = false;     // the span was shortened to fit the length limit
    double startPpq = 0.0;    // quarter-note position of the boundary at start + offset
    double spanQuarterNotes = 0.0;
    double barQuarterNotes = 0.0;
    double startSeconds = 0.0; // position of that boundary in seconds

    bool operator==(const SweepWindow&) const = default;
};

struct SweepStep
{
    SweepWindow window;
    double from = 0.0;   // the part of the previous window that the new one covers, as fractions
    double to = 1.0;     // of the previous window
    bool restart = true; // the new window does not continue the previous one
};

// The longest window continueSweepWindow places: 2^23 frames.
inline constexpr std::uint64_t kMaxSweepLength = std::uint64_t{1} << 23;

// The window of the span that ends at frame (exclusive), phased by the span grid of the stamp's
// quarter-note position; the span steps down (and is finally cut) to fit maxLength. None when it
// would be empty. A span above sixteenBars throws std::out_of_range.
std::optional<SweepWindow> sweepWindowAt(const MusicalStamp& stamp, std::uint64_t frame,
                                         double rate, protocol::BeatSpan span,
                                         std::uint64_t maxLength);

// The window at frame (at most kMaxSweepLength long) and how it continues the previous window,
// of which an image of imageLength frames was drawn.
std::optional<SweepStep> continueSweepWindow(const MusicalStamp& stamp, std::uint64_t frame,
                                             double rate, protocol::BeatSpan span,
                                             const std::optional<SweepWindow>& previous,
                                             std::uint64_t imageLength);

} // namespace kelmar::engine
