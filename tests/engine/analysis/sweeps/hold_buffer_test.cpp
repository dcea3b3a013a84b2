/*
 * Tests the two holds that copy a stretch of recent audio: HoldBuffer from a plain source, and
 * LaneHold from an engine's ring together with its stamp and sample rate. The sources are ramps
 * whose samples are their own frame numbers, so a copy that is shifted, cut short or taken from
 * the wrong channel shows up as a wrong value. A capacity has to be set before HoldBuffer can hold
 * frames, and each capture replaces what was held before.
 */
#include "engine/analysis/sweeps/hold_buffer.h"
#include "engine/analysis/sweeps/lane_hold.h"
#include "engine/analysis/vector_source.h"
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::VectorSource;

// Channel 0 holds the frame's index, channel 1 its negative.
float left(std::uint64_t frame)
{
    // A float holds integers exactly up to 2^24, far above the frame numbers used here, so samples
    // can be compared for equality.
    return static_cast<float>(frame);
}
float right(std::uint64_t frame)
{
    return -static_cast<float>(frame);
}

// Frames [first, first + n).
VectorSource rampSource(std::uint64_t first, std::uint64_t n)
{
    std::vector<float> l(n);
    std::vector<float> r(n);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        l[i] = left(first + i);
        r[i] = right(first + i);
    }
    return VectorSource({l, r}, first);
}

// Reads the whole held range in one call and compares each sample with the value expected for its
// absolute frame number, so that both the length of the hold and its place in the stream are
// checked.
void expectHeld(const SampleSource& hold, std::int32_t channel, float (*expected)(std::uint64_t))
{
    std::vector<float> out(hold.newest() - hold.oldest());
    ASSERT_TRUE(hold.read(channel, hold.oldest(), out));
    for (std::uint64_t i = 0; i < out.size(); ++i)
    {
        ASSERT_EQ(out[i], expected(hold.oldest() + i)) << "frame " << hold.oldest() + i;
    }
}

TEST(HoldBufferTest, CapturesTheFramesBeforeTheEndWithinTheSourceAndTheCapacity)
{
    // The source holds frames [1000, 1500); the buffer has room for 300.
    const VectorSource source = rampSource(1000, 500);
    struct Case
    {
        std::uint64_t n;
        std::optional<std::uint64_t> end;
        std::uint64_t heldStart, heldEnd;
    };
    // The held length is the least of n, the capacity and the frames between the oldest one and
    // the end. In the last row that is min(1000, 300, 1100 - 1000) = 100.
    const Case cases[] = {
        {100, std::nullopt, 1400, 1500},  // up to the newest frame
        {100, 1250, 1150, 1250},          // up to the end asked for
        {100, 1500, 1400, 1500},          // an end at the newest frame is within the source
        {100, 900, 1400, 1500},           // an end older than the oldest frame: the newest
        {100, 1000, 1400, 1500},          // an end at the oldest frame holds nothing before it
        {100, 1600, 1400, 1500},          // an end past the newest frame
        {1000, std::nullopt, 1200, 1500}, // no more than the capacity
        {1000, 1100, 1000, 1100},         // no more than the source holds
    };
    // One buffer serves all rows, so a row also shows that nothing of the previous capture is left
    // behind.
    HoldBuffer hold;
    ASSERT_TRUE(hold.setCapacity(300));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.end ? static_cast<long long>(*c.end) : -1);
        ASSERT_TRUE(hold.capture(source, c.n, c.end));
        EXPECT_EQ(hold.oldest(), c.heldStart);
        EXPECT_EQ(hold.newest(), c.heldEnd);
        expectHeld(hold, 0, left);
        expectHeld(hold, 1, right);
    }
}

TEST(HoldBufferTest, ReadsOnlyTheHeldRangeOfItsTwoChannels)
{
    HoldBuffer hold;
    ASSERT_TRUE(hold.setCapacity(64));
    // Asks for 64 frames of a source that has 20, so the hold is [10, 30).
    ASSERT_TRUE(hold.capture(rampSource(10, 20), 64, std::nullopt));
    std::vector<float> out(5);
    EXPECT_TRUE(hold.read(1, 25, out));
    EXPECT_EQ(out.back(), right(29));
    EXPECT_FALSE(hold.read(0, 26, out)); // one past the held end
    EXPECT_FALSE(hold.read(0, 9, out));
    EXPECT_FALSE(hold.read(2, 10, out));
    EXPECT_FALSE(hold.read(-1, 10, out));
    // The start plus five frames wraps round to 4 in 64 bits, so a range check that adds before it
    // compares would accept this read.
    EXPECT_FALSE(hold.read(0, std::numeric_limits<std::uint64_t>::max(), out));
}

TEST(HoldBufferTest, AFailedReadOrANewCapacityLeavesNothingHeld)
{
    VectorSource source = rampSource(0, 100);
    HoldBuffer hold;
    ASSERT_TRUE(hold.setCapacity(50));
    ASSERT_TRUE(hold.capture(source, 50, std::nullopt));
    source.broken = true;
    // The earlier hold was good, but a failed capture does not fall back to it: the range becomes
    // empty, with both ends at 0.
    EXPECT_FALSE(hold.capture(source, 50, std::nullopt));
    EXPECT_EQ(hold.oldest(), 0u);
    EXPECT_EQ(hold.newest(), 0u);

    source.broken = false;
    ASSERT_TRUE(hold.capture(source, 50, std::nullopt));
    ASSERT_TRUE(hold.setCapacity(50)); // the same capacity keeps the hold
    EXPECT_EQ(hold.newest(), 100u);
    ASSERT_TRUE(hold.setCapacity(60));
    EXPECT_EQ(hold.newest(), 0u);
    EXPECT_EQ(hold.capacity(), 60u);
}

TEST(HoldBufferTest, AnImpossibleCapacityFailsAndHoldsNothing)
{
    HoldBuffer hold;
    ASSERT_TRUE(hold.setCapacity(50));
    ASSERT_TRUE(hold.capture(rampSource(0, 100), 50, std::nullopt));
    // Twice the first value is 2^63 - 2 samples, more than can be allocated. Twice the second
    // wraps to 0, which would pass for a tiny buffer if the product were not guarded.
    for (const std::uint64_t n : {std::numeric_limits<std::uint64_t>::max() / 4,
                                  std::uint64_t{1} << 63}) // twice which is 0 in 64 bits
    {
        EXPECT_FALSE(hold.setCapacity(n));
        EXPECT_EQ(hold.capacity(), 0u);
        EXPECT_EQ(hold.newest(), 0u);
    }
    // With no capacity a capture still succeeds, and holds an empty range.
    EXPECT_TRUE(hold.capture(rampSource(0, 100), 50, std::nullopt));
    EXPECT_EQ(hold.newest() - hold.oldest(), 0u);
}

TEST(HoldBufferTest, HoldLengthIsFourAndAQuarterSecondsWithinTheCapacity)
{
    struct Case
    {
        std::uint64_t capacity;
        double rate;
        std::uint64_t length;
    };
    // 48,000 * 4.25 = 204,000 fits, while 768,000 * 4.25 = 3,264,000 is cut to the capacity of
    // 2^21 = 2,097,152. Rates that are zero, negative or not a number give 0, and an infinite one
    // gives the capacity; neither of the last two may reach a conversion to an integer, which C++
    // leaves undefined for them.
    const Case cases[] = {
        {1u << 20, 48000.0, 204000},
        {1u << 20, 44100.0, 187425},
        {1u << 21, 384000.0, 1632000},
        {1u << 21, 768000.0, 1u << 21},
        {1u << 20, 0.0, 0},
        {1u << 20, -48000.0, 0},
        {1u << 20, std::nan(""), 0},
        {1u << 20, HUGE_VAL, 1u << 20},
    };
    for (const Case& c : cases)
    {
        HoldBuffer hold;
        ASSERT_TRUE(hold.setCapacity(c.capacity));
        EXPECT_EQ(hold.holdLength(c.rate), c.length) << c.rate;
    }
}

// An engine whose ring holds frames [0, frames) of the ramp, in one or two channels.
std::shared_ptr<Engine> rampEngine(std::uint64_t frames, std::int32_t channels)
{
    auto engine = std::make_shared<Engine>();
    engine->inputChannels.store(channels);
    engine->sampleRate.store(44100.0);
    std::vector<float> l(frames);
    std::vector<float> r(frames);
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        l[i] = left(i);
        r[i] = right(i);
    }
    // Both planes are always passed; the channel count tells the ring how many of them to take.
    const float* planes[] = {l.data(), r.data()};
    engine->ring.write(planes, channels, static_cast<std::int32_t>(frames));
    HostTransport transport;
    transport.tempoValid = true;
    transport.tempo = 90.0;
    // The timeline advances by the same number of frames as the ring, so that a stamp with this
    // tempo covers the frames just written.
    engine->timeline.advance(transport, static_cast<std::int32_t>(frames), 44100.0);
    return engine;
}

float mid(std::uint64_t)
{
    // Right is the negative of left, so their half sum cancels for every frame.
    return 0.0f;
}
float side(std::uint64_t frame)
{
    // The half difference, (f - (-f)) / 2 = f, has the same values as the left channel.
    return static_cast<float>(frame);
}

TEST(LaneHoldTest, CapturesRawChannelsOrOneViewWithTheEnginesStampAndRate)
{
    struct Case
    {
        std::int32_t engineChannels;
        bool raw;
        ChannelView view;
        std::int32_t channels;
        bool allViews;
        float (*channel0)(std::uint64_t);
    };
    // Raw stereo keeps both channels, from which any view can still be formed. Without raw, stereo
    // is mixed down to the one view asked for. A mono engine has a single channel that stands for
    // every view, so allViews is true there either way.
    const Case cases[] = {
        {2, true, ChannelView::side, 2, true, left},
        {2, false, ChannelView::mid, 1, false, mid},
        {2, false, ChannelView::side, 1, false, side},
        {2, false, ChannelView::right, 1, false, right},
        {1, false, ChannelView::side, 1, true, left},
        {1, true, ChannelView::mid, 1, true, left},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.view));
        const auto engine = rampEngine(1000, c.engineChannels);
        LaneHold hold;
        std::vector<float> scratch;
        ASSERT_TRUE(hold.capture(*engine, c.view, 300, scratch, c.raw, 900));
        EXPECT_TRUE(hold.valid());
        EXPECT_EQ(hold.channels(), c.channels);
        EXPECT_EQ(hold.allViews(), c.allViews);
        // The view asked for is remembered even when the raw channels are held.
        EXPECT_EQ(hold.view(), c.view);
        EXPECT_EQ(hold.heldStart(), 600u);
        EXPECT_EQ(hold.heldEnd(), 900u);
        EXPECT_EQ(hold.stamp().tempo, 90.0);
        EXPECT_EQ(hold.sampleRate(), 44100.0);
        expectHeld(hold, 0, c.channel0);
        if (c.channels == 2)
        {
            expectHeld(hold, 1, right);
        }
        std::vector<float> one(1);
        // Channels count from 0, so the channel count itself is the first invalid index.
        EXPECT_FALSE(hold.read(c.channels, 600, one));
    }
}

TEST(LaneHoldTest, AnEndOutsideTheRingCapturesUpToTheNewestAndReleaseEmptiesIt)
{
    const auto engine = rampEngine(1000, 2);
    LaneHold hold;
    std::vector<float> scratch;
    // No frame lies before an end of 0, so the capture runs up to the newest frame, and the 5,000
    // frames asked for shrink to the 1,000 in the ring.
    ASSERT_TRUE(hold.capture(*engine, ChannelView::left, 5000, scratch, false, 0));
    EXPECT_EQ(hold.heldStart(), 0u);
    EXPECT_EQ(hold.heldEnd(), 1000u);
    expectHeld(hold, 0, left);

    hold.release();
    EXPECT_FALSE(hold.valid());
    EXPECT_EQ(hold.newest(), 0u);
    std::vector<float> none(0);
    // After a release even a read of no samples fails, so a caller cannot take an empty success
    // for a valid hold.
    EXPECT_FALSE(hold.read(0, 0, none));
}

} // namespace
} // namespace kelmar::engine::analysis
