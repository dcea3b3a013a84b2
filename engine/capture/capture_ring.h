// CaptureRing: the last few seconds of an instance's input, two planar float channels in a
// power-of-two ring. The audio thread is the one writer (`write`, `newest`: lock-free, no
// allocation); any thread may read, and a read checks afterwards that the writer did not overwrite
// what it copied. `resize` runs on the host thread while processing is inactive.
#pragma once

#include "engine/capture/sample_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace kelmar::engine
{

class CaptureRing final : public SampleSource
{
public:
    // capacity: frames, a power of two, at least 2. Throws std::bad_alloc when the storage cannot
    // be made.
    explicit CaptureRing(std::uint64_t capacity);
    ~CaptureRing() override;

    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // Audio thread only. Stores frameCount frames of channels[0] and channels[1]; a missing channel
    // or a null channel pointer is stored as zeros, channels beyond the second are ignored.
    void write(const float* const* channels, std::int32_t channelCount,
               std::int32_t frameCount) noexcept;
    void write(const double* const* channels, std::int32_t channelCount,
               std::int32_t frameCount) noexcept;

    // The count of frames completely written. Any thread; the class is final, so a call through a
    // CaptureRing needs no virtual dispatch.
    std::uint64_t newest() const noexcept override
    {
        return committed.load(std::memory_order_acquire);
    }
    std::uint64_t oldest() const override;
    // False for a channel other than 0 or 1, a range not wholly committed, older than one capacity
    // or before the current storage, and for a copy that the writer overtook.
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override;

    std::uint64_t capacity() const;
    // Host thread, only while the audio thread does not write. A new capacity drops the frames held
    // (oldest becomes newest) and keeps the count going; on std::bad_alloc the old storage stays.
    // Readers never wait for the new storage to be made or the old one to be freed.
    void resize(std::uint64_t capacity);

private:
    struct Storage;

    template <typename Sample>
    void writeFrom(const Sample* const* channels, std::int32_t channelCount,
                   std::int32_t frameCount) noexcept;
    std::shared_ptr<Storage> currentStorage() const;

    mutable std::mutex storageMutex;
    std::shared_ptr<Storage> storage;
    Storage* writerStorage = nullptr;
    std::uint64_t writerTotal = 0;
    std::atomic<std::uint64_t> pendingEnd{0};
    std::atomic<std::uint64_t> committed{0};

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

// The ring capacity for a sample rate: 2^20 frames, doubled until 7/8 of it holds 4.25 s at
// min(rate, 384 kHz). A rate that is not above 0 (or NaN) keeps 2^20.
std::uint64_t captureFramesFor(double sampleRate) noexcept;

} // namespace kelmar::engine
