#include "engine/transport/timeline.h"

#include <algorithm>
#include <cmath>

namespace kelmar::engine
{

// Sequence locks: the writer makes the sequence odd, stores every field with release ordering
// (so no field store becomes visible before the odd sequence), then stores the even sequence with
// release. A reader loads the sequence with acquire, the fields with acquire (so the second load
// of the sequence cannot move above them), and accepts the copy when both loads agree and are
// even. Release stores and acquire loads cost nothing extra on x86 and need no standalone fence.

void Timeline::SharedStamp::store(const MusicalStamp& s) noexcept
{
    samplePos.store(s.samplePos, std::memory_order_release);
    ppq.store(s.ppq, std::memory_order_release);
    seconds.store(s.seconds, std::memory_order_release);
    tempo.store(s.tempo, std::memory_order_release);
    tempoKnown.store(s.tempoKnown, std::memory_order_release);
    numerator.store(s.numerator, std::memory_order_release);
    denominator.store(s.denominator, std::memory_order_release);
    playing.store(s.playing, std::memory_order_release);
    hasPlayed.store(s.hasPlayed, std::memory_order_release);
}

MusicalStamp Timeline::SharedStamp::load() const noexcept
{
    MusicalStamp s;
    s.samplePos = samplePos.load(std::memory_order_acquire);
    s.ppq = ppq.load(std::memory_order_acquire);
    s.seconds = seconds.load(std::memory_order_acquire);
    s.tempo = tempo.load(std::memory_order_acquire);
    s.tempoKnown = tempoKnown.load(std::memory_order_acquire);
    s.numerator = numerator.load(std::memory_order_acquire);
    s.denominator = denominator.load(std::memory_order_acquire);
    s.playing = playing.load(std::memory_order_acquire);
    s.hasPlayed = hasPlayed.load(std::memory_order_acquire);
    return s;
}

void Timeline::advance(const HostTransport& host, std::int32_t frames, double rate) noexcept
{
    // `rate <= 0` alone would let NaN through, and a NaN rate turns every position into NaN.
    if (frames <= 0 || !std::isfinite(rate) || rate <= 0.0)
    {
        return;
    }

    MusicalStamp s = previous_;
    s.samplePos = totalFrames_;
    if (host.tempoValid && std::isfinite(host.tempo) && host.tempo > 0.0)
    {
        s.tempo = host.tempo;
        s.tempoKnown = true;
    }
    if (host.timeSigValid && host.numerator > 0 && host.denominator > 0)
    {
        s.numerator = host.numerator;
        s.denominator = host.denominator;
    }
    // A position that is not finite counts as not given, like a tempo that is not: it would stay
    // in every later stopped block and poison each window and frame computed from it.
    const bool ppqGiven = host.ppqValid && std::isfinite(host.ppq);
    const bool secondsGiven = host.secondsValid && std::isfinite(host.seconds);
    if (host.playing && ppqGiven)
    {
        s.playing = true;
        s.ppq = host.ppq;
        s.seconds = secondsGiven ? host.seconds : previous_.seconds;
    }
    else if (hasPrevious_)
    {
        // Stopped: the position keeps running at the last tempo.
        s.playing = false;
        const auto d = static_cast<double>(totalFrames_ - previous_.samplePos);
        s.ppq = previous_.ppq + d * previous_.tempo / (rate * 60.0);
        s.seconds = previous_.seconds + d / rate;
    }
    else
    {
        s.playing = false;
        s.ppq = ppqGiven ? host.ppq : 0.0;
        s.seconds = secondsGiven ? host.seconds : 0.0;
    }
    hasPlayed_ = hasPlayed_ || s.playing;
    s.hasPlayed = hasPlayed_;

    totalFrames_ += static_cast<std::uint64_t>(frames);
    hasPrevious_ = true;
    previous_ = s;

    const std::uint64_t sequence = currentSequence_.load(std::memory_order_relaxed);
    currentSequence_.store(sequence + 1, std::memory_order_relaxed);
    current_.store(s);
    currentSequence_.store(sequence + 2, std::memory_order_release);

    if (needsAppend(s, rate))
    {
        append(s);
    }
}

bool Timeline::needsAppend(const MusicalStamp& s, double rate) noexcept
{
    const MusicalStamp& last = lastAppended_;
    if (rate != historyRate_)
    {
        // Stored before the stamp's count, so a reader that sees the new count also sees this.
        firstValid_.store(count_.load(std::memory_order_relaxed), std::memory_order_release);
        historyRate_ = rate;
        return true;
    }
    if (s.numerator != last.numerator || s.denominator != last.denominator ||
        s.hasPlayed != last.hasPlayed)
    {
        return true;
    }
    if (std::abs(s.tempo - last.tempo) > std::max(s.tempo, last.tempo) / 1024.0)
    {
        return true;
    }
    // Where the last appended stamp predicts this block's position, in frames.
    const double drift = (s.ppq - last.ppq) * 60.0 * rate / last.tempo +
                         static_cast<double>(last.samplePos) - static_cast<double>(s.samplePos);
    return std::abs(drift) > 1.0;
}

void Timeline::append(const MusicalStamp& s) noexcept
{
    const std::uint64_t count = count_.load(std::memory_order_relaxed);
    Slot& slot = slots_[count & (kHistorySlots - 1)];
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    slot.index.store(count, std::memory_order_release);
    slot.stamp.store(s);
    slot.sequence.store(sequence + 2, std::memory_order_release);
    count_.store(count + 1, std::memory_order_release);
    lastAppended_ = s;
}

MusicalStamp Timeline::current() const noexcept
{
    for (;;)
    {
        const std::uint64_t before = currentSequence_.load(std::memory_order_acquire);
        if ((before & 1) != 0)
        {
            continue;
        }
        const MusicalStamp copy = current_.load();
        if (currentSequence_.load(std::memory_order_relaxed) == before)
        {
            return copy;
        }
    }
}

std::size_t Timeline::history(std::uint64_t frame, std::span<MusicalStamp> out) const noexcept
{
    if (out.empty())
    {
        return 0;
    }
    for (;;)
    {
        // count before firstValid: a count that includes a stamp of a new rate brings that rate's
        // firstValid with it, so the walk never mixes two rates.
        const std::uint64_t count = count_.load(std::memory_order_acquire);
        const std::uint64_t firstValid = firstValid_.load(std::memory_order_acquire);
        const std::uint64_t lowest =
            std::max(count > kHistorySlots ? count - kHistorySlots : 0, firstValid);

        std::size_t copied = 0;
        bool torn = false;
        for (std::uint64_t index = count; index > lowest && copied < out.size();)
        {
            --index;
            const Slot& slot = slots_[index & (kHistorySlots - 1)];
            const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
            const std::uint64_t slotIndex = slot.index.load(std::memory_order_acquire);
            const MusicalStamp stamp = slot.stamp.load();
            const std::uint64_t after = slot.sequence.load(std::memory_order_relaxed);
            if ((before & 1) != 0 || before != after || slotIndex != index)
            {
                torn = true;
                break;
            }
            out[copied++] = stamp;
            if (stamp.samplePos <= frame)
            {
                break;
            }
        }
        if (!torn)
        {
            std::reverse(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(copied));
            return copied;
        }
    }
}

} // namespace kelmar::engine
