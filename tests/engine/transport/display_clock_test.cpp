/*
 * Drives a DisplayClock from a simulated engine and checks which frame it gives the display to
 * show. Audio blocks and display queries share one injected time, so a run is repeatable and needs
 * no waiting. Each block goes into the ring, the block clock and the timeline, and the tests then
 * compare the clock's answer with the ring's newest frame. Until the loop has locked, and for
 * spans too short to smooth, the answer is that newest frame; otherwise it trails behind it.
 */
#include "engine/capture/monotonic_nanos.h"
#include "engine/clock_simulation.h"
#include "engine/engine.h"
#include "engine/transport/display_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelmar::engine
{
namespace
{

using protocol::BeatSpan;
using testing::kMillis;
using testing::kStartNanos;

constexpr double kRate = 48000.0;
constexpr std::int32_t kBlock = 512;

// An engine fed as the processor feeds it, and a display clock on an injected time source.
class DisplayClockTest : public ::testing::Test
{
protected:
    DisplayClockTest()
    {
        engine->sampleRate.store(kRate);
        // The source reads time on each call, so moving time advances the clock too.
        clock.setTimeSource([this] { return time; });
    }

    void setTempo(double qpm, std::int32_t numerator = 4, std::int32_t denominator = 4)
    {
        transport.tempoValid = true;
        transport.tempo = qpm;
        transport.timeSigValid = true;
        transport.numerator = numerator;
        transport.denominator = denominator;
    }

    // The audio thread's work for one block, arriving at time.
    void block()
    {
        engine->ring.write(static_cast<const float* const*>(nullptr), 0, kBlock);
        // Runs after the write, since newest() has to count this block already when it is paired
        // with its arrival time.
        engine->blockClock.publish({engine->ring.newest(), time, true});
        engine->timeline.advance(transport, kBlock, kRate);
    }

    // Blocks every 10.67 ms for the given time; the display asks for a position every
    // millisecond.
    template <typename Ask>
    void play(double seconds, Ask ask)
    {
        const std::uint64_t end = time + static_cast<std::uint64_t>(seconds * 1e9);
        // Held as a double because a block lasts 10,666,666.67 ns; a whole number would lose the
        // fraction and drift from the sample rate.
        double nextBlock = static_cast<double>(time);
        for (; time < end; time += kMillis)
        {
            // Blocks that are due arrive before the display asks, at the tick's time and so up to
            // a millisecond late: the block due at 10.67 ms is stamped 11 ms.
            while (nextBlock <= static_cast<double>(time))
            {
                block();
                nextBlock += kBlock * 1e9 / kRate;
            }
            ask();
        }
    }

    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    DisplayClock clock{engine};
    HostTransport transport;
    std::uint64_t time = kStartNanos;
};

TEST_F(DisplayClockTest, FollowsTheEnginesBlocks)
{
    clock.observe(kRate);
    EXPECT_EQ(clock.now(0), 0u); // before the first block
    std::uint64_t last = 0;
    int blocksBeforeLock = 0;
    play(2.0,
         [&]
         {
             clock.observe(kRate);
             const std::uint64_t newest = engine->ring.newest();
             const std::uint64_t answer = clock.now(newest);
             if (!clock.loop().fromLoop)
             {
                 EXPECT_EQ(answer, newest);
                 blocksBeforeLock = static_cast<int>(newest / kBlock);
             }
             EXPECT_LE(answer, newest);
             EXPECT_GE(answer, last);
             last = answer;
         });
    EXPECT_EQ(blocksBeforeLock, 16);
    EXPECT_TRUE(clock.loop().fromLoop);
    // One block and half a millisecond, plus up to a millisecond of arrival jitter: the blocks
    // are stamped at the display's millisecond ticks.
    EXPECT_GE(clock.loop().lag, 535.0);
    // One block of 512 frames and 24 frames for the half millisecond make 536; a millisecond of
    // jitter adds 48.
    EXPECT_LE(clock.loop().lag, 536.0 + 48.0);
}

struct SpanCase
{
    double tempo;
    std::int32_t numerator;
    std::int32_t denominator;
    BeatSpan span;
    bool smoothed; // the span lasts at least 20 ms
};

class DisplayClockSpanTest : public DisplayClockTest, public ::testing::WithParamInterface<SpanCase>
{
};

TEST_P(DisplayClockSpanTest, ShortSpansShowTheNewestFrame)
{
    const SpanCase& c = GetParam();
    setTempo(c.tempo, c.numerator, c.denominator);
    std::uint64_t answer = 0;
    // Only the span is passed in: the tempo and signature reach the clock through the engine's
    // timeline, which block() advances. At 1,600 qpm a 6/8 bar lasts 112.5 ms, so its quarter of
    // 28.1 ms is smoothed, while an eighth of a 3/8 bar lasts 7 ms and is not.
    play(1.0, [&] { answer = clock.positionFor(c.span); });
    const std::uint64_t newest = engine->ring.newest();
    EXPECT_EQ(clock.loop().fromLoop, c.smoothed);
    if (c.smoothed)
    {
        EXPECT_LT(answer, newest);
    }
    else
    {
        EXPECT_EQ(answer, newest);
        EXPECT_EQ(clock.loop().lastPosition, newest);
    }
}

// An eighth of a 4/4 bar: 0.25 s at 120 qpm, 20 ms at 1,500, 18.75 ms at 1,600.
INSTANTIATE_TEST_SUITE_P(Spans, DisplayClockSpanTest,
                         ::testing::Values(SpanCase{120.0, 4, 4, BeatSpan::eighthBar, true},
                                           SpanCase{1600.0, 4, 4, BeatSpan::eighthBar, false},
                                           SpanCase{1500.0, 4, 4, BeatSpan::eighthBar, true},
                                           SpanCase{1600.0, 4, 4, BeatSpan::sixthBar, true},
                                           SpanCase{1600.0, 6, 8, BeatSpan::quarterBar, true},
                                           SpanCase{1600.0, 3, 8, BeatSpan::eighthBar, false}));

TEST_F(DisplayClockTest, ResetToHoldsTheAnswerFromGoingBack)
{
    play(1.0,
         [&]
         {
             clock.observe(kRate);
             clock.now(engine->ring.newest());
         });
    ASSERT_TRUE(clock.loop().fromLoop);
    const std::uint64_t newest = engine->ring.newest();
    // The frame passed in becomes the floor for the answer that follows, and the loop no longer
    // supplies the position.
    EXPECT_EQ(clock.resetTo(newest), newest);
    EXPECT_FALSE(clock.loop().fromLoop);
    EXPECT_EQ(clock.loop().lastCall.nanos, time);
    clock.observe(kRate);
    EXPECT_EQ(clock.now(newest), newest); // the loop's own frame lies behind: held
}

TEST(DisplayClockSourceTest, DefaultsToTheMonotonicClockAndRejectsAnEmptySource)
{
    DisplayClock clock(std::make_shared<Engine>());
    const std::uint64_t before = monotonicNanos();
    const std::uint64_t reading = clock.timeSource()();
    EXPECT_GE(reading, before);
    EXPECT_LE(reading, monotonicNanos());
    clock.setTimeSource({});
    // Setting an empty function succeeds; calling it is what throws, so the error shows at the
    // first query.
    EXPECT_THROW(clock.now(0), std::bad_function_call);
    EXPECT_THROW(clock.positionFor(BeatSpan::oneBar), std::bad_function_call);
}

} // namespace
} // namespace kelmar::engine
