#include "engine/capture/capture_ring.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kelmar::engine
{
namespace
{

// The slots are written by the audio thread while readers copy them, so every access is atomic;
// on x86 each is a plain load or store. Two frames of one channel share a 64-bit word (the even
// frame first in memory, as in a float array): the writer then makes half as many stores, which
// keeps it close to a memcpy of the block.
using Word = std::uint64_t;
static_assert(std::atomic_ref<Word>::is_always_lock_free);
static_assert(std::atomic_ref<Word>::required_alignment == alignof(Word));
static_assert(sizeof(Word) == 2 * sizeof(float));

// A reader that copied a slot which a newer write had already stored must then see that write's
// pendingEnd. The writer's slot stores release its pendingEnd store; the reader's slot loads are
// relaxed and an acquire fence follows the copy. GCC's ThreadSanitizer does not support fences, so
// under it each slot load acquires instead: slower, with the same guarantee.
//
// The writer stores whole runs of words with memcpy, whose wide stores cost what a copy costs,
// after a release fence that orders its pendingEnd store before them; on x86 each aligned word of
// such a store is written whole, and the readers' check catches any copy that overlapped it.
// ThreadSanitizer sees those stores as plain ones racing the readers' atomic loads, so under it
// every word is stored on its own with release, as it is for the single words at a block's edges.
#if defined(__SANITIZE_THREAD__) || defined(__has_feature)
#if defined(__SANITIZE_THREAD__)
#define KELMAR_RING_ATOMIC_WORDS 1
#elif __has_feature(thread_sanitizer)
#define KELMAR_RING_ATOMIC_WORDS 1
#endif
#endif

#if defined(KELMAR_RING_ATOMIC_WORDS)
constexpr std::memory_order kCopyLoad = std::memory_order_acquire;
void afterCopy() noexcept {}
void beforeRuns() noexcept {}
#else
constexpr std::memory_order kCopyLoad = std::memory_order_relaxed;
void afterCopy() noexcept
{
    std::atomic_thread_fence(std::memory_order_acquire);
}
void beforeRuns() noexcept
{
    std::atomic_thread_fence(std::memory_order_release);
}
#endif

} // namespace

struct CaptureRing::Storage
{
    Storage(std::uint64_t frames, std::uint64_t firstIndex)
        : capacity(frames), mask(frames - 1), startIndex(firstIndex), words(new Word[frames]())
    {
    }

    // Channel c holds capacity / 2 words; frame f lies in word (f & mask) / 2, half f & 1.
    Word* channel(std::int32_t c) const noexcept { return words.get() + c * (capacity / 2); }

    const std::uint64_t capacity;
    const std::uint64_t mask;
    const std::uint64_t startIndex;
    const std::unique_ptr<Word[]> words;
};

namespace
{

Word loadWord(Word& word, std::memory_order order) noexcept
{
    return std::atomic_ref<Word>(word).load(order);
}

void storeWord(Word& word, Word value) noexcept
{
    std::atomic_ref<Word>(word).store(value, std::memory_order_release);
}

Word pack(float even, float odd) noexcept
{
    const float pair[2] = {even, odd};
    Word word;
    std::memcpy(&word, pair, sizeof word);
    return word;
}

float half(Word word, std::uint64_t frame) noexcept
{
    float pair[2];
    std::memcpy(pair, &word, sizeof word);
    return pair[frame & 1];
}

template <typename Sample>
float sampleAt(const Sample* source, std::uint64_t j) noexcept
{
    return source == nullptr ? 0.0f : static_cast<float>(source[j]);
}

template <typename Sample>
void storePairs(Word* words, const Sample* source, std::uint64_t count) noexcept
{
    if (source == nullptr)
    {
        for (std::uint64_t j = 0; j < count; ++j)
        {
            storeWord(words[j], 0);
        }
        return;
    }
#if !defined(KELMAR_RING_ATOMIC_WORDS)
    if constexpr (std::is_same_v<Sample, float>)
    {
        std::memcpy(words, source, count * sizeof(Word));
        return;
    }
#endif
    // Atomic accesses are never vectorised; unrolling keeps these loops at the rate of the load and
    // store ports.
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
    for (std::uint64_t j = 0; j < count; ++j)
    {
        Word pair;
        if constexpr (std::is_same_v<Sample, float>)
        {
            std::memcpy(&pair, source + 2 * j, sizeof pair);
        }
        else
        {
            pair = pack(static_cast<float>(source[2 * j]), static_cast<float>(source[2 * j + 1]));
        }
        storeWord(words[j], pair);
    }
}

void loadPairs(Word* words, float* out, std::uint64_t count) noexcept
{
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
    for (std::uint64_t j = 0; j < count; ++j)
    {
        const Word pair = loadWord(words[j], kCopyLoad);
        std::memcpy(out + 2 * j, &pair, sizeof pair);
    }
}

// A frame that shares its word with a frame outside the block keeps that neighbour as it is: the
// writer is the only one who stores, so reading the word back is exact.
void storeHalf(Word& word, std::uint64_t frame, float value) noexcept
{
    const Word old = loadWord(word, std::memory_order_relaxed);
    storeWord(word, frame & 1 ? pack(half(old, 0), value) : pack(value, half(old, 1)));
}

// Frames [frame, frame + n) of one channel, as a head frame in an odd slot, runs of whole words
// that stop only at the end of the ring (so the inner loops index without the mask), and a tail
// frame in an even slot.
template <typename Sample>
void writeChannel(Word* words, std::uint64_t mask, std::uint64_t frame, const Sample* source,
                  std::uint64_t n) noexcept
{
    const std::uint64_t wordCount = mask / 2 + 1;
    std::uint64_t done = 0;
    if ((frame & 1) != 0)
    {
        storeHalf(words[(frame & mask) / 2], frame, sampleAt(source, 0));
        done = 1;
    }
    while (n - done >= 2)
    {
        const std::uint64_t word = ((frame + done) & mask) / 2;
        const std::uint64_t run = std::min((n - done) / 2, wordCount - word);
        storePairs(words + word, source == nullptr ? source : source + done, run);
        done += 2 * run;
    }
    if (done < n)
    {
        storeHalf(words[((frame + done) & mask) / 2], frame + done, sampleAt(source, done));
    }
}

void readChannel(Word* words, std::uint64_t mask, std::uint64_t frame, float* out,
                 std::uint64_t n) noexcept
{
    const std::uint64_t wordCount = mask / 2 + 1;
    std::uint64_t done = 0;
    if ((frame & 1) != 0 && n > 0)
    {
        out[0] = half(loadWord(words[(frame & mask) / 2], kCopyLoad), 1);
        done = 1;
    }
    while (n - done >= 2)
    {
        const std::uint64_t word = ((frame + done) & mask) / 2;
        const std::uint64_t run = std::min((n - done) / 2, wordCount - word);
        loadPairs(words + word, out + done, run);
        done += 2 * run;
    }
    if (done < n)
    {
        out[done] = half(loadWord(words[((frame + done) & mask) / 2], kCopyLoad), 0);
    }
}

} // namespace

CaptureRing::CaptureRing(std::uint64_t capacity)
    : storage(std::make_shared<Storage>(capacity, 0)), writerStorage(storage.get())
{
}

CaptureRing::~CaptureRing() = default;

void CaptureRing::write(const float* const* channels, std::int32_t channelCount,
                        std::int32_t frameCount) noexcept
{
    writeFrom(channels, channelCount, frameCount);
}

void CaptureRing::write(const double* const* channels, std::int32_t channelCount,
                        std::int32_t frameCount) noexcept
{
    writeFrom(channels, channelCount, frameCount);
}

template <typename Sample>
void CaptureRing::writeFrom(const Sample* const* channels, std::int32_t channelCount,
                            std::int32_t frameCount) noexcept
{
    if (frameCount <= 0)
    {
        return;
    }
    const std::uint64_t t = writerTotal;
    const auto n = static_cast<std::uint64_t>(frameCount);
    // Each slot store releases this store (or follows the release fence), so a reader that copied
    // any of the block's samples sees the new pendingEnd and fails its check.
    pendingEnd.store(t + n, std::memory_order_relaxed);
    beforeRuns();

    const Storage& s = *writerStorage;
    const Sample* sources[2] = {};
    for (std::int32_t c = 0; c < 2 && channels != nullptr && c < channelCount; ++c)
    {
        sources[c] = channels[c];
    }
#if !defined(KELMAR_RING_ATOMIC_WORDS)
    // The host's usual block: both channels, whole words, no wrap. Small blocks then cost little
    // more than the two copies.
    if constexpr (std::is_same_v<Sample, float>)
    {
        const std::uint64_t at = t & s.mask;
        if (((at | n) & 1) == 0 && at + n <= s.capacity && sources[0] != nullptr &&
            sources[1] != nullptr)
        {
            std::memcpy(s.channel(0) + at / 2, sources[0], n * sizeof(float));
            std::memcpy(s.channel(1) + at / 2, sources[1], n * sizeof(float));
            writerTotal = t + n;
            committed.store(t + n, std::memory_order_release);
            return;
        }
    }
#endif
    for (std::int32_t c = 0; c < 2; ++c)
    {
        writeChannel(s.channel(c), s.mask, t, sources[c], n);
    }

    writerTotal = t + n;
    committed.store(t + n, std::memory_order_release);
}

std::shared_ptr<CaptureRing::Storage> CaptureRing::currentStorage() const
{
    const std::lock_guard lock(storageMutex);
    return storage;
}

std::uint64_t CaptureRing::oldest() const
{
    const std::shared_ptr<Storage> s = currentStorage();
    const std::uint64_t k = committed.load(std::memory_order_acquire);
    const std::uint64_t overwritten = k > s->capacity ? k - s->capacity : 0;
    return std::max(overwritten, std::min(k, s->startIndex));
}

bool CaptureRing::read(std::int32_t channel, std::uint64_t start, std::span<float> out) const
{
    const std::uint64_t k = committed.load(std::memory_order_acquire);
    const std::shared_ptr<Storage> s = currentStorage();
    const std::uint64_t n = out.size();
    // Written without sums that could wrap: a start that stands for a negative frame is a huge
    // unsigned value and must fail here.
    if (static_cast<std::uint32_t>(channel) > 1 || start < s->startIndex || start > k ||
        n > k - start || k - start > s->capacity)
    {
        return false;
    }

    readChannel(s->channel(channel), s->mask, start, out.data(), n);

    afterCopy();
    return pendingEnd.load(std::memory_order_relaxed) - start <= s->capacity;
}

std::uint64_t CaptureRing::capacity() const
{
    return currentStorage()->capacity;
}

void CaptureRing::resize(std::uint64_t capacity)
{
    if (capacity == currentStorage()->capacity)
    {
        return;
    }
    // Readers take the storage mutex to copy the reference: making and zeroing the new storage
    // before it and freeing the old one after it keeps them from waiting milliseconds. The writer
    // does not run during a resize, so committed cannot move meanwhile.
    std::shared_ptr<Storage> other =
        std::make_shared<Storage>(capacity, committed.load(std::memory_order_acquire));
    {
        const std::lock_guard lock(storageMutex);
        storage.swap(other);
        writerStorage = storage.get();
    }
}

std::uint64_t captureFramesFor(double sampleRate) noexcept
{
    std::uint64_t capacity = std::uint64_t{1} << 20;
    if (sampleRate > 0.0)
    {
        const double need = std::min(sampleRate, 384000.0) * 4.25;
        while (need > static_cast<double>(capacity - (capacity >> 3)))
        {
            capacity <<= 1;
        }
    }
    return capacity;
}

} // namespace kelmar::engine
