/*
 * Writes known values into a CaptureRing and checks what it gives back: the values, the range of
 * frames it says it holds, and its answer to reads outside that range. Expected values are
 * computed from a frame's absolute number, counted from the ring's first write, so nothing has to
 * be remembered between writing and checking. Each test builds its own ring and runs on one
 * thread. The last test covers captureFramesFor, which turns a sample rate into a capacity.
 */
#include "engine/capture/capture_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace kelmar::engine
{
namespace
{

// Every frame of every channel carries its own value, so a sample that lands in the wrong slot, or
// a stale slot read as current, shows.
float pattern(std::uint64_t frame, int channel)
{
    // The largest result, 99999.75, is exact in a float, so tests can compare with ==. Values
    // repeat every 100000 frames, but a slot left from one lap earlier still differs: in the ring
    // of 2^20 frames the remainder shifts by 48576.
    return static_cast<float>(frame % 100000) + (channel == 0 ? 0.25f : 0.75f);
}

// write() takes no position and appends, so `from` must equal ring.newest(), or later checks
// compare against the wrong frames. `frames` must not be negative, since it becomes a vector size.
void writePattern(CaptureRing& ring, std::uint64_t from, std::int32_t frames)
{
    std::vector<float> left(static_cast<std::size_t>(frames));
    std::vector<float> right(left.size());
    for (std::size_t j = 0; j < left.size(); ++j)
    {
        left[j] = pattern(from + j, 0);
        right[j] = pattern(from + j, 1);
    }
    const float* channels[] = {left.data(), right.data()};
    ring.write(channels, 2, frames);
}

// An empty result means the read was refused, but a read of n = 0 looks the same, so zero-length
// cases must call read() directly. The -1 fill matches no pattern value and exposes samples that a
// successful read left unwritten.
std::vector<float> readOrEmpty(const CaptureRing& ring, int channel, std::uint64_t start,
                               std::size_t n)
{
    std::vector<float> out(n, -1.0f);
    if (!ring.read(channel, start, out))
    {
        return {};
    }
    return out;
}

// ASSERT_* returns from this helper only; the calling test carries on after a failure here.
void expectPattern(const CaptureRing& ring, std::uint64_t start, std::size_t n)
{
    for (int channel = 0; channel < 2; ++channel)
    {
        const std::vector<float> out = readOrEmpty(ring, channel, start, n);
        ASSERT_EQ(out.size(), n) << "read failed: channel " << channel << " start " << start;
        for (std::size_t i = 0; i < n; ++i)
        {
            ASSERT_EQ(out[i], pattern(start + i, channel))
                << "channel " << channel << " frame " << start + i;
        }
    }
}

TEST(CaptureRing, StartsEmpty)
{
    const CaptureRing ring(16);
    EXPECT_EQ(ring.newest(), 0u);
    EXPECT_EQ(ring.oldest(), 0u);
    EXPECT_EQ(ring.capacity(), 16u);
    std::array<float, 1> one{};
    EXPECT_FALSE(ring.read(0, 0, one));
    // An empty range starting at newest() counts as held, even in a ring that has no frames.
    EXPECT_TRUE(ring.read(0, 0, std::span<float>{}));
}

TEST(CaptureRing, BlocksOfAnySizeLandAtTheirFrames)
{
    // Sizes that fit, fill, straddle the end of the ring, and exceed its capacity.
    for (const std::int32_t block : {1, 3, 7, 16, 17, 40})
    {
        SCOPED_TRACE(block);
        CaptureRing ring(16);
        std::uint64_t total = 0;
        for (int i = 0; i < 5; ++i)
        {
            writePattern(ring, total, block);
            total += static_cast<std::uint64_t>(block);
            ASSERT_EQ(ring.newest(), total);
            // The comparison keeps the unsigned subtraction from wrapping while the ring is not
            // yet full. With blocks of 7 the totals 7 and 14 give 0, and 21 gives 5; a single
            // block of 40 gives 24, so only its last 16 frames remain.
            const std::uint64_t oldest = total > 16 ? total - 16 : 0;
            ASSERT_EQ(ring.oldest(), oldest);
            expectPattern(ring, oldest, total - oldest);
        }
    }
}

TEST(CaptureRing, MissingAndNullChannelsStoreZerosAndExtraChannelsAreIgnored)
{
    CaptureRing ring(8);
    writePattern(ring, 0, 8);

    // The next 8 frames overwrite every slot, so a zero proves a store, not an untouched slot.
    std::vector<float> ones(8, 1.0f);
    std::vector<float> twos(8, 2.0f);
    std::vector<float> threes(8, 3.0f);
    const float* oneChannel[] = {ones.data()};
    // The count of 1 covers channel 0 only, so channel 1 must get zeros for frames 8 to 11.
    ring.write(oneChannel, 1, 4);
    const float* nullLeft[] = {nullptr, twos.data(), threes.data()};
    ring.write(nullLeft, 3, 4);

    const std::vector<float> left = readOrEmpty(ring, 0, 8, 8);
    const std::vector<float> right = readOrEmpty(ring, 1, 8, 8);
    EXPECT_EQ(left, (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(right, (std::vector<float>{0, 0, 0, 0, 2, 2, 2, 2}));

    // The cast names the sample type: write() also accepts double, and a bare nullptr would not
    // tell which is meant.
    ring.write(static_cast<const float* const*>(nullptr), 2, 8);
    EXPECT_EQ(readOrEmpty(ring, 0, 16, 8), std::vector<float>(8, 0.0f));
}

TEST(CaptureRing, WriteOfNoFramesChangesNothing)
{
    CaptureRing ring(8);
    writePattern(ring, 0, 5);
    std::vector<float> ones(4, 1.0f);
    const float* channels[] = {ones.data(), ones.data()};
    for (const std::int32_t frames : {0, -1, std::numeric_limits<std::int32_t>::min()})
    {
        ring.write(channels, 2, frames);
        EXPECT_EQ(ring.newest(), 5u);
    }
    // Continuing at frame 5 shows that the refused writes moved neither the count nor the place of
    // the next store.
    writePattern(ring, 5, 3);
    expectPattern(ring, 0, 8);
}

TEST(CaptureRing, DoubleSamplesAreStoredAsFloat)
{
    CaptureRing ring(8);
    // -1e-50 is too small for a float and becomes negative zero, which equals 0.0f, hence the
    // separate signbit check. 1e300 is too large and becomes infinity.
    const std::vector<double> left{0.1, -1e-50, 1e300, std::nan("")};
    const std::vector<double> right{1.0 / 3.0, 0.0, -1e300, 2.5};
    const double* channels[] = {left.data(), right.data()};
    ring.write(channels, 2, 4);

    const std::vector<float> l = readOrEmpty(ring, 0, 0, 4);
    const std::vector<float> r = readOrEmpty(ring, 1, 0, 4);
    // A refused read yields an empty vector, so the sizes must be asserted before indexing.
    ASSERT_EQ(l.size(), 4u);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(l[0], 0.1f);
    EXPECT_EQ(l[1], 0.0f);
    EXPECT_TRUE(std::signbit(l[1]));
    EXPECT_EQ(l[2], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(l[3]));
    EXPECT_EQ(r[0], static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(r[2], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(r[3], 2.5f);
}

struct ReadCase
{
    std::uint64_t written;
    std::int32_t channel;
    std::uint64_t start;
    std::size_t n;
    bool held;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case
// instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << "written " << c.written << ", channel " << c.channel << ", start " << c.start << ", n "
        << c.n;
}

// Unsigned wraparound makes kMinus(3) equal 2^64 - 3. Adding a length of 4 gives 1, which lies
// inside 0 to 5, so a check of the end alone would accept the range.
constexpr std::uint64_t kMinus(std::uint64_t frames)
{
    return std::uint64_t{0} - frames;
}

class CaptureRingRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(CaptureRingRead, AnswersWhetherTheRangeIsHeld)
{
    const ReadCase c = GetParam();
    CaptureRing ring(16);
    writePattern(ring, 0, static_cast<std::int32_t>(c.written));
    std::vector<float> out(c.n, -1.0f);
    // When a refusal is expected, only the answer is checked, not what the buffer holds
    // afterwards.
    ASSERT_EQ(ring.read(c.channel, c.start, out), c.held);
    if (c.held)
    {
        for (std::size_t i = 0; i < c.n; ++i)
        {
            ASSERT_EQ(out[i], pattern(c.start + i, c.channel));
        }
    }
}

// Both ends of a range matter: start 3 with n 17 ends at 20 but begins one frame too early, while
// start 19 with n 2 runs one past the end. An empty range is accepted at 20, the newest count, and
// refused at 21.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CaptureRingRead,
    testing::Values(
        // 20 frames in a ring of 16: frames 4 ... 19 are held.
        ReadCase{20, 0, 4, 16, true}, ReadCase{20, 1, 10, 10, true}, ReadCase{20, 0, 3, 1, false},
        ReadCase{20, 0, 3, 17, false}, ReadCase{20, 0, 19, 2, false}, ReadCase{20, 0, 20, 1, false},
        ReadCase{20, 0, 20, 0, true}, ReadCase{20, 0, 21, 0, false},
        // Odd starts and ends, across the end of the ring and within one pair of frames.
        ReadCase{20, 1, 5, 15, true}, ReadCase{20, 0, 7, 2, true}, ReadCase{20, 1, 9, 1, true},
        // Starts that stand for negative frames; the sums start + n wrap back into the held range.
        ReadCase{5, 0, kMinus(3), 4, false}, ReadCase{5, 0, kMinus(1), 1, false},
        ReadCase{5, 1, kMinus(4), 9, false}, ReadCase{5, 0, kMinus(1), 0, false},
        ReadCase{5, 0, 0, 5, true},
        // Channels other than 0 and 1.
        ReadCase{20, 2, 10, 4, false}, ReadCase{20, -1, 10, 4, false},
        ReadCase{20, std::numeric_limits<std::int32_t>::min(), 10, 4, false}));

TEST(CaptureRing, OldestFollowsAFullRing)
{
    constexpr std::uint64_t capacity = std::uint64_t{1} << 20;
    CaptureRing ring(capacity);
    // 256 full blocks of 4096 fill the ring exactly; the last pass writes the remaining 10 frames,
    // which push out frames 0 to 9.
    for (std::uint64_t total = 0; total < capacity + 10; total += 4096)
    {
        writePattern(
            ring, total,
            static_cast<std::int32_t>(std::min<std::uint64_t>(4096, capacity + 10 - total)));
    }
    EXPECT_EQ(ring.newest(), capacity + 10);
    EXPECT_EQ(ring.oldest(), 10u);
    std::array<float, 1> one{};
    EXPECT_FALSE(ring.read(0, 9, one));
    expectPattern(ring, 10, 100);
}

TEST(CaptureRing, ResizeToTheSameCapacityKeepsTheFrames)
{
    CaptureRing ring(16);
    writePattern(ring, 0, 12);
    ring.resize(16);
    EXPECT_EQ(ring.oldest(), 0u);
    expectPattern(ring, 0, 12);
}

TEST(CaptureRing, ResizeDropsTheFramesAndKeepsCounting)
{
    CaptureRing ring(16);
    writePattern(ring, 0, 12);
    ring.resize(32);
    EXPECT_EQ(ring.capacity(), 32u);
    EXPECT_EQ(ring.newest(), 12u);
    // Oldest equal to newest means that nothing is held, though the count goes on from 12.
    EXPECT_EQ(ring.oldest(), 12u);
    std::array<float, 1> one{};
    EXPECT_FALSE(ring.read(0, 11, one));

    writePattern(ring, 12, 40);
    EXPECT_EQ(ring.newest(), 52u);
    // 12 + 40 = 52 frames counted, less the capacity of 32, leaves 20 as the oldest.
    EXPECT_EQ(ring.oldest(), 20u);
    expectPattern(ring, 20, 32);

    // Back to a smaller ring: the new storage starts at the count of the resize.
    ring.resize(8);
    // The count reaches 55, and 55 - 8 would give 47, but frames 47 to 51 were never stored in the
    // new storage, so oldest() must stay at 52.
    writePattern(ring, 52, 3);
    EXPECT_EQ(ring.oldest(), 52u);
    expectPattern(ring, 52, 3);
    EXPECT_FALSE(ring.read(0, 51, one));
}

// Seven eighths of 2^20 is 917504 frames. At 215883 Hz, 4.25 seconds take 917502.75 frames and
// fit; at 215884 Hz they take 917507 and need the larger size. The result stops at 2^21 even for
// 768000 Hz, where that span would not fit, and NaN, zero and negative rates give the smaller
// size.
TEST(CaptureFramesFor, HoldsFourAndAQuarterSecondsInSevenEighths)
{
    constexpr std::uint64_t small = std::uint64_t{1} << 20;
    constexpr std::uint64_t large = std::uint64_t{1} << 21;
    const struct
    {
        double rate;
        std::uint64_t frames;
    } cases[] = {
        {48000.0, small},
        {192000.0, small},
        {215883.0, small},
        {215884.0, large},
        {384000.0, large},
        {768000.0, large},
        {std::numeric_limits<double>::infinity(), large},
        {0.0, small},
        {-1.0, small},
        {-std::numeric_limits<double>::infinity(), small},
        {std::numeric_limits<double>::quiet_NaN(), small},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(captureFramesFor(c.rate), c.frames) << c.rate;
    }
}

} // namespace
} // namespace kelmar::engine
