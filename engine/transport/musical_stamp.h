// MusicalStamp: the host's transport at one frame (the first frame of an audio block), with the
// helpers that extrapolate it at its tempo to nearby frames and positions. Plain data; the
// helpers are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kelmar::engine
{

struct MusicalStamp
{
    std::uint64_t samplePos = 0; // capture count of the block's first frame
    double ppq = 0.0;            // quarter notes
    double seconds = 0.0;
    double tempo = 120.0;    // quarter notes per minute
    bool tempoKnown = false; // the host has given a valid tempo at least once
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    bool playing = false;   // the host plays and gives a musical position in this block
    bool hasPlayed = false; // playing in this block or any earlier one

    // Quarter-note position of a frame, extrapolated at this stamp's tempo. The frame may lie
    // before samplePos.
    double ppqAt(std::uint64_t frame, double rate) const noexcept
    {
        const auto frames = static_cast<double>(static_cast<std::int64_t>(frame - samplePos));
        return frames * tempo / (rate * 60.0) + ppq;
    }

    // The (fractional) frame at which the position q is reached at this stamp's tempo.
    double frameAt(double q, double rate) const noexcept
    {
        return static_cast<double>(samplePos) + (q - ppq) * 60.0 * rate / tempo;
    }

    double secondsAt(double q) const noexcept { return (q - ppq) * 60.0 / tempo + seconds; }

    double quarterNotesPerBar() const noexcept
    {
        return static_cast<double>(numerator) * 4.0 / static_cast<double>(denominator);
    }

    bool operator==(const MusicalStamp&) const = default;
};

static_assert(sizeof(MusicalStamp) == 48);
static_assert(std::is_trivially_copyable_v<MusicalStamp>);

} // namespace kelmar::engine
