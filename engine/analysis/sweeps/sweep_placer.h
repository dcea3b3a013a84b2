// SweepPlacer: walks the host's timeline so that a sweep that crosses a tempo, signature or
// position change is drawn piece by piece, each piece with the window in force at its moment.
// One per analyzer, with a scratch of 256 stamps (the whole history); frame worker thread only.
#pragma once

#include "engine/analysis/function_ref.h"
#include "engine/analysis/sweeps/sweep_image.h"
#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"
#include "engine/transport/beat_span.h"
#include "engine/transport/musical_stamp.h"
#include "engine/transport/sweep_window.h"
#include "engine/transport/timeline.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kelmar::engine::analysis
{

class SweepPlacer
{
public:
    // Called for each change of the timeline that a walk crosses: the stamp in force before
    // it, and the frame at which the next stamp takes over.
    using Boundary = FunctionRef<void(const MusicalStamp& stamp, std::uint64_t boundary)>;
    // The image length to draw a window at; 0 for the window's own length.
    using SweepLength = FunctionRef<std::uint64_t(const SweepWindow& window)>;

    // The stamp in force at frame; fallback when the history holds fewer than two stamps from
    // frame on (a single stamp says no more than the current one).
    MusicalStamp stampAt(const Timeline& timeline, std::uint64_t frame,
                         const MusicalStamp& fallback);

    // Calls back, in order, for every change after from and at or before to; answers the stamp
    // in force at to (current when the history is empty).
    MusicalStamp walk(const Timeline& timeline, std::uint64_t from, std::uint64_t to,
                      const MusicalStamp& current, Boundary callback);

    // The drawing walk: from max(the source's oldest frame, the image's written position) to
    // `to`, each change crossed draws the image up to it with the window of the stamp before it
    // (not forced); then the window at `to`, from the stamp in force there, draws the rest. The
    // answer is that last window; none when a window cannot be made or an update fails, and the
    // walk stops at the first failure, so that no later piece starts a new sweep.
    std::optional<SweepWindow> windowTo(SweepImage& image, const SampleSource& source,
                                        std::int32_t sourceChannels, protocol::ChannelView view,
                                        const Timeline& timeline, const MusicalStamp& current,
                                        std::uint64_t to, double rate, protocol::BeatSpan span,
                                        SweepLength length);
    // As above, every window drawn at one length (0: each window's own).
    std::optional<SweepWindow> windowTo(SweepImage& image, const SampleSource& source,
                                        std::int32_t sourceChannels, protocol::ChannelView view,
                                        const Timeline& timeline, const MusicalStamp& current,
                                        std::uint64_t to, double rate, protocol::BeatSpan span,
                                        std::uint64_t length = 0);

private:
    std::array<MusicalStamp, Timeline::kHistorySlots> scratch_{};
};

// sweepWindowAt at most kMaxSweepLength long, with none for a span that names no beat span.
std::optional<SweepWindow> sweepWindowFor(const MusicalStamp& stamp, std::uint64_t frame,
                                          double rate, protocol::BeatSpan span) noexcept;

} // namespace kelmar::engine::analysis
