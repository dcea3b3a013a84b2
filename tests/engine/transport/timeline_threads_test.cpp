/*
 * Runs one writer against several reader threads on a shared Timeline and BlockClock, and counts
 * every stamp that looks wrong. The writer publishes each block to the clock and then advances the
 * timeline, while the readers poll the current stamp, the clock and the history until the done
 * flag is set. Each field of a stamp follows from its block number, so a reader can check a stamp
 * alone, without a lock or a copy of what was written. Threads report through atomic counters, and
 * the expectations on them run after the readers have been joined.
 */
#include "engine/transport/block_clock.h"
#include "engine/transport/timeline.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kelmar::engine
{
namespace
{

constexpr double kRate = 48000.0;
constexpr std::int32_t kBlock = 64;
constexpr int kBlocks = 100000;
constexpr int kReaders = 3;

// Block k plays at ppq k with a tempo, a signature and seconds all derived from k, so that a
// reader can tell a stamp whose fields come from two different blocks.
HostTransport blockTransport(int k)
{
    // For k = 205 this gives tempo 65, numerator 3 (205 % 7 is 2) and 102.5 seconds. The tempo
    // repeats after 100 blocks and the numerator after 7, so neighbouring blocks differ in both.
    HostTransport h;
    h.playing = true;
    h.ppqValid = true;
    h.ppq = k;
    h.tempoValid = true;
    h.tempo = 60.0 + k % 100;
    h.timeSigValid = true;
    h.numerator = 1 + k % 7;
    h.denominator = 4;
    h.secondsValid = true;
    h.seconds = 0.5 * k;
    return h;
}

bool whole(const MusicalStamp& s)
{
    // The ppq is the block number, and the other fields are recomputed from it. Block 205 must
    // start at sample 205 * 64 = 13120.
    const double k = s.ppq;
    const auto block = static_cast<std::uint64_t>(k);
    return k == std::floor(k) && s.samplePos == block * kBlock && s.tempo == 60.0 + block % 100 &&
           s.numerator == static_cast<std::int32_t>(1 + block % 7) && s.denominator == 4 &&
           s.seconds == 0.5 * k && s.playing && s.hasPlayed && s.tempoKnown;
}

bool whole(const BlockStamp& s)
{
    // The clock carries the frame count at the end of a block: after the first block frames is 64,
    // nanos 1007 and realtime true.
    const std::uint64_t block = s.frames / kBlock;
    return s.frames % kBlock == 0 && s.nanos == block * 1000 + 7 && s.realtime == (block % 2 == 1);
}

TEST(TimelineThreadsTest, ReadersNeverSeeATornStampWhileTheTempoChangesEveryBlock)
{
    Timeline timeline;
    BlockClock clock;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<std::uint64_t> historyReads{0};
    std::atomic<int> readersRunning{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
    {
        readers.emplace_back(
            [&, r]
            {
                readersRunning.fetch_add(1);
                std::array<MusicalStamp, Timeline::kHistorySlots> out{};
                std::uint64_t lastCurrent = 0;
                std::uint64_t lastClock = 0;
                for (std::uint64_t i = 0; !done.load(std::memory_order_acquire); ++i)
                {
                    const MusicalStamp now = timeline.current();
                    // Until the first advance the stamp has no tempo and would fail whole(), so
                    // only its position is checked then.
                    const bool started = now.tempoKnown;
                    // An equal position is fine, since a reader may poll many times within one
                    // block; only a step backwards counts.
                    if ((started && !whole(now)) || now.samplePos < lastCurrent)
                    {
                        failures.fetch_add(1);
                    }
                    lastCurrent = now.samplePos;

                    if (const auto stamp = clock.read())
                    {
                        if (!whole(*stamp) || stamp->frames < lastClock)
                        {
                            failures.fetch_add(1);
                        }
                        lastClock = stamp->frames;
                    }

                    // Readers ask for different depths, so some walk into slots being reused.
                    const std::uint64_t frame =
                        now.samplePos -
                        std::min<std::uint64_t>(now.samplePos, (i * 97 + r) % 20000);
                    // The frame lies up to 19999 samples back, about 312 blocks. The std::min
                    // stops the unsigned subtraction from wrapping below zero near the start.
                    const std::size_t n = timeline.history(frame, out);
                    for (std::size_t j = 0; j < n; ++j)
                    {
                        if (!whole(out[j]) || (j > 0 && out[j].samplePos <= out[j - 1].samplePos))
                        {
                            failures.fetch_add(1);
                        }
                    }
                    if (n > 0)
                    {
                        historyReads.fetch_add(1, std::memory_order_relaxed);
                        // A full result may begin after the frame, because older stamps no longer
                        // fit; a shorter one has to reach back to it.
                        if (out[0].samplePos > frame && n < out.size())
                        {
                            failures.fetch_add(1); // the frame is not covered
                        }
                    }
                }
            });
    }

    // Starting a thread can take longer than all the blocks (under Wine, or on a busy machine):
    // the writer begins once every reader runs.
    while (readersRunning.load() < kReaders)
    {
        std::this_thread::yield();
    }
    for (int k = 0; k < kBlocks; ++k)
    {
        const auto frames = static_cast<std::uint64_t>(k + 1) * kBlock;
        clock.publish({frames, (frames / kBlock) * 1000 + 7, (k + 1) % 2 == 1});
        timeline.advance(blockTransport(k), kBlock, kRate);
    }
    // Pairs with the acquire load in the readers' loop condition.
    done.store(true, std::memory_order_release);
    for (std::thread& t : readers)
    {
        t.join();
    }

    EXPECT_EQ(failures.load(), 0);
    // Without this the test could pass although no reader ever got a history stamp to check.
    EXPECT_GT(historyReads.load(), 0u);
    EXPECT_TRUE(whole(timeline.current()));
    std::array<MusicalStamp, Timeline::kHistorySlots> out{};
    // Far more blocks were played than there are slots, so asking from frame 0 fills the whole
    // array.
    EXPECT_EQ(timeline.history(0, out), Timeline::kHistorySlots);
}

} // namespace
} // namespace kelmar::engine
