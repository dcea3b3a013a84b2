// Timeline: the host's musical position per audio block and a history of its last 256 changes
// (tempo, signature, rate, jumps of position). The audio thread is the only writer (`advance`);
// any thread may read (`current`, `history`) through sequence locks, without blocking the writer.
#pragma once

#include "engine/transport/host_transport.h"
#include "engine/transport/musical_stamp.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelmar::engine
{

class Timeline
{
public:
    static constexpr std::size_t kHistorySlots = 256;

    // Audio thread, once per block: the stamp of the block's first frame. A block without frames
    // or with a rate that is not finite and positive is ignored; a position, seconds value or
    // tempo that is not finite counts as not given. No lock, no allocation.
    void advance(const HostTransport& host, std::int32_t frames, double rate) noexcept;

    // The newest block's stamp (a default stamp before the first block).
    MusicalStamp current() const noexcept;

    // The stamps that cover frame and everything after it, oldest first, as far as out and the
    // history recorded at the current sample rate reach; answers how many were written.
    std::size_t history(std::uint64_t frame, std::span<MusicalStamp> out) const noexcept;

private:
    // A MusicalStamp held as atomics of each field's natural width, so that a reader racing the
    // writer reads a mix it can detect through the sequence, never a data race.
    struct SharedStamp
    {
        std::atomic<std::uint64_t> samplePos{0};
        std::atomic<double> ppq{0.0};
        std::atomic<double> seconds{0.0};
        std::atomic<double> tempo{120.0};
        std::atomic<bool> tempoKnown{false};
        std::atomic<std::int32_t> numerator{4};
        std::atomic<std::int32_t> denominator{4};
        std::atomic<bool> playing{false};
        std::atomic<bool> hasPlayed{false};

        void store(const MusicalStamp& stamp) noexcept;
        MusicalStamp load() const noexcept;
    };

    struct alignas(64) Slot
    {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> index{0};
        SharedStamp stamp;
    };

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
    static_assert(sizeof(Slot) == 64);
    static_assert((kHistorySlots & (kHistorySlots - 1)) == 0);

    bool needsAppend(const MusicalStamp& stamp, double rate) noexcept;
    void append(const MusicalStamp& stamp) noexcept;

    // Touched by the writer alone.
    MusicalStamp previous_;
    std::uint64_t totalFrames_ = 0;
    bool hasPrevious_ = false;
    bool hasPlayed_ = false;
    MusicalStamp lastAppended_;
    double historyRate_ = 0.0;

    std::array<Slot, kHistorySlots> slots_;
    std::atomic<std::uint64_t> count_{0};      // stamps ever appended; slot = index & 255
    std::atomic<std::uint64_t> firstValid_{0}; // first history index at the current rate
    std::atomic<std::uint64_t> currentSequence_{0};
    SharedStamp current_;
};

} // namespace kelmar::engine
