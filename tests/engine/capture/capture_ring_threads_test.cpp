#include "engine/capture/capture_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kelmar::engine
{
namespace
{

constexpr std::uint64_t kCapacity = 1024;

// Exact in float: 22 bits of frame and two of channel.
float pattern(std::uint64_t frame, int channel)
{
    return static_cast<float>(frame & 0x3FFFFF) + (channel == 0 ? 0.25f : 0.75f);
}

struct ReaderTally
{
    std::uint64_t held = 0;
    std::uint64_t refused = 0;
    std::uint64_t mismatches = 0;
};

// One writer with random block sizes (now and then more than the whole ring) against readers that
// copy at the oldest frame, where the writer keeps overwriting, and just behind the newest frame.
// A read that answers true must hold exactly what was written there.
TEST(CaptureRingThreads, EveryReadThatAnswersTrueMatchesWhatWasWritten)
{
    constexpr int kReadsPerReader = 20000;
    // Past the usual count a reader goes on until it has seen what it is there to see (near the
    // oldest frame a refusal, near the newest frame a read that holds), to this bound.
    constexpr int kMaxReadsPerReader = 1000000;
    constexpr int kReaders = 4;
    CaptureRing ring(kCapacity);
    std::atomic<int> readersStarted{0};
    std::atomic<int> readersFinished{0};
    std::uint64_t blocksWritten = 0;

    std::thread writer(
        [&]
        {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> blockSize(1, 300);
            std::vector<float> floats[2] = {std::vector<float>(1500), std::vector<float>(1500)};
            std::vector<double> doubles[2] = {std::vector<double>(1500), std::vector<double>(1500)};
            std::uint64_t total = 0;
            while (readersStarted.load(std::memory_order_acquire) < kReaders)
            {
                std::this_thread::yield();
            }
            while (readersFinished.load(std::memory_order_acquire) < kReaders)
            {
                const int n = random() % 100 == 0 ? 1500 : blockSize(random);
                const bool asDouble = random() % 2 == 0;
                for (int c = 0; c < 2; ++c)
                {
                    for (int j = 0; j < n; ++j)
                    {
                        floats[c][j] = pattern(total + j, c);
                        doubles[c][j] = pattern(total + j, c);
                    }
                }
                if (asDouble)
                {
                    const double* channels[] = {doubles[0].data(), doubles[1].data()};
                    ring.write(channels, 2, n);
                }
                else
                {
                    const float* channels[] = {floats[0].data(), floats[1].data()};
                    ring.write(channels, 2, n);
                }
                total += static_cast<std::uint64_t>(n);
                ++blocksWritten;
            }
        });

    std::vector<ReaderTally> tallies(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
    {
        readers.emplace_back(
            [&, r]
            {
                const bool nearOldest = r % 2 == 0;
                std::mt19937 random(100 + r);
                std::uniform_int_distribution<std::uint64_t> length(1, 256);
                std::uniform_int_distribution<std::uint64_t> offset(0, 8);
                std::vector<float> out(256);
                ReaderTally& tally = tallies[r];
                readersStarted.fetch_add(1, std::memory_order_release);
                // Start once the ring is full, so that the oldest frame is being overwritten.
                while (ring.newest() < 2 * kCapacity)
                {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kMaxReadsPerReader; ++i)
                {
                    const bool seen = nearOldest ? tally.refused > 0 : tally.held > 0;
                    if (i >= kReadsPerReader && seen)
                    {
                        break;
                    }
                    const std::uint64_t n = length(random);
                    const int channel = i % 2;
                    const std::uint64_t skip = offset(random);
                    std::uint64_t start = 0;
                    if (nearOldest)
                    {
                        start = ring.oldest() + skip;
                    }
                    else
                    {
                        const std::uint64_t newest = ring.newest();
                        start = newest > n + skip ? newest - n - skip : 0;
                    }
                    const std::span<float> part(out.data(), n);
                    if (!ring.read(channel, start, part))
                    {
                        ++tally.refused;
                        continue;
                    }
                    ++tally.held;
                    for (std::uint64_t j = 0; j < n; ++j)
                    {
                        if (part[j] != pattern(start + j, channel))
                        {
                            ++tally.mismatches;
                            break;
                        }
                    }
                }
                readersFinished.fetch_add(1, std::memory_order_release);
            });
    }
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    writer.join();

    EXPECT_GT(blocksWritten, 0u);
    for (int r = 0; r < kReaders; ++r)
    {
        SCOPED_TRACE(r % 2 == 0 ? "near oldest" : "near newest");
        EXPECT_EQ(tallies[r].mismatches, 0u);
        EXPECT_GT(r % 2 == 0 ? tallies[r].refused : tallies[r].held, 0u);
    }
}

} // namespace
} // namespace kelmar::engine
