/*
 * Checks how one view (a channel, or half the sum or difference of two) is read from a source that
 * holds only a range of frames. The plain read fails as a whole, while the padded reads fill what
 * is not held with NaN or zero. A fake source computes each sample from its frame number, so a
 * shifted read shows as a wrong value. One table of ranges drives both padded reads, and the last
 * test repeats the NaN case on a real ring.
 */
#include "engine/capture/capture_ring.h"
#include "engine/capture/read_view.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace kelmar::engine
{
namespace
{

using protocol::ChannelView;

// A source that holds frames [oldest, newest) of two channels, and can be told to fail a channel.
class FakeSource final : public SampleSource
{
public:
    FakeSource(std::uint64_t oldestFrame, std::uint64_t newestFrame)
        : first(oldestFrame), end(newestFrame)
    {
    }

    // The channels differ in offset and slope, so swapped channels or a wrong frame change the
    // result. At frame 3 left is about 3.3 and right about -5.3, which makes mid about -1 and side
    // about 4.3.
    static float left(std::uint64_t frame) { return 0.3f + static_cast<float>(frame); }
    static float right(std::uint64_t frame) { return 0.7f - 2.0f * static_cast<float>(frame); }

    std::uint64_t newest() const override { return end; }
    std::uint64_t oldest() const override { return first; }
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override
    {
        // The test of start against end must come before the subtraction, which would otherwise
        // wrap. Comparing the size with end - start also avoids forming start + size: over [0,
        // 10), a read of 3 at 8 is refused because 3 > 2. An empty read at end succeeds.
        if (channel == failing || channel < 0 || channel > 1 || start < first || start > end ||
            out.size() > end - start)
        {
            return false;
        }
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            out[i] = channel == 0 ? left(start + i) : right(start + i);
        }
        return true;
    }

    // The default matches no valid channel, so nothing fails until a test sets it.
    std::int32_t failing = -1;

private:
    std::uint64_t first;
    std::uint64_t end;
};

bool isQuietNan(float x)
{
    // Compares bits because NaN never equals itself, and because this accepts one pattern only:
    // positive, quiet and with no payload.
    return std::bit_cast<std::uint32_t>(x) == 0x7FC00000u;
}

TEST(ReadView, ReadsEachViewInSinglePrecision)
{
    const FakeSource source(0, 10);
    // The expected values are computed in float too and compared for equality, so a sum carried in
    // double and rounded at the end could differ in the last bit.
    const struct
    {
        ChannelView view;
        float (*expected)(std::uint64_t);
    } cases[] = {
        {ChannelView::left, [](std::uint64_t f) { return FakeSource::left(f); }},
        {ChannelView::right, [](std::uint64_t f) { return FakeSource::right(f); }},
        {ChannelView::mid,
         [](std::uint64_t f) { return (FakeSource::right(f) + FakeSource::left(f)) * 0.5f; }},
        {ChannelView::side,
         [](std::uint64_t f) { return (-FakeSource::right(f) + FakeSource::left(f)) * 0.5f; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.view));
        std::vector<float> out(6);
        // Longer than the output, which is allowed; only a shorter one makes the read fail.
        std::vector<float> scratch(8);
        ASSERT_TRUE(readView(source, 2, c.view, 3, out, scratch));
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            EXPECT_EQ(out[i], c.expected(3 + i));
        }
    }
}

TEST(ReadView, MonoSourceReadsChannelZeroForEveryView)
{
    FakeSource source(0, 10);
    // Any read of the second channel now fails, so success shows that channel 0 alone was used.
    source.failing = 1;
    for (const ChannelView view :
         {ChannelView::left, ChannelView::right, ChannelView::mid, ChannelView::side})
    {
        std::vector<float> out(4);
        // The empty scratch is enough here, as there is no second channel to combine.
        ASSERT_TRUE(readView(source, 1, view, 2, out, {})) << int(view);
        EXPECT_EQ(out[0], FakeSource::left(2));
        EXPECT_EQ(out[3], FakeSource::left(5));
    }
}

TEST(ReadView, FailsForAFailedChannelAShortScratchOrNoView)
{
    std::vector<float> out(4);
    std::vector<float> scratch(4);
    // Side needs both channels, so the failure of either one must fail the read.
    for (const std::int32_t failing : {0, 1})
    {
        FakeSource source(0, 10);
        source.failing = failing;
        EXPECT_FALSE(readView(source, 2, ChannelView::side, 0, out, scratch)) << failing;
    }
    const FakeSource source(0, 10);
    std::vector<float> shortScratch(3);
    EXPECT_FALSE(readView(source, 2, ChannelView::mid, 0, out, shortScratch));
    // What lowestView gives for an empty mask.
    EXPECT_FALSE(readView(source, 2, protocol::lowestView(0), 0, out, scratch));
    // A mono source gives channel 0 for the four real views, but still refuses a value beyond
    // them.
    EXPECT_FALSE(readView(source, 1, ChannelView{4}, 0, out, scratch));
}

// A requested range, the range the source holds, and the split expected in the output: before
// padded frames, then held real ones, then n - before - held padded ones. Starting at -100 with
// 300 frames over [0, 150) gives 100, 150 and 50.
struct PaddedCase
{
    std::int64_t start;
    std::size_t n;
    std::uint64_t oldest;
    std::uint64_t newest;
    std::size_t before; // padded frames before the held part
    std::size_t held;
};

void PrintTo(const PaddedCase& c, std::ostream* os)
{
    *os << "start " << c.start << ", n " << c.n << " over [" << c.oldest << ", " << c.newest << ")";
}

class ReadViewPadded : public testing::TestWithParam<PaddedCase>
{
};

TEST_P(ReadViewPadded, NanPadsWhatTheSourceDoesNotHold)
{
    const PaddedCase c = GetParam();
    const FakeSource source(c.oldest, c.newest);
    // Filled with a value that is neither padding nor an expected sample, so a sample left
    // unwritten is caught.
    std::vector<float> out(c.n, 5.0f);
    std::vector<float> scratch(c.n);
    readViewNanPadded(source, 2, ChannelView::mid, c.start, out, scratch);
    for (std::size_t i = 0; i < c.n; ++i)
    {
        if (i >= c.before && i < c.before + c.held)
        {
            // The signed sum is formed only inside the held part, where it cannot be negative.
            // Outside it, the row that starts at kMax - 5 would overflow from i = 6 on.
            const auto frame = static_cast<std::uint64_t>(c.start + static_cast<std::int64_t>(i));
            ASSERT_EQ(out[i], (FakeSource::right(frame) + FakeSource::left(frame)) * 0.5f) << i;
        }
        else
        {
            ASSERT_TRUE(isQuietNan(out[i])) << i;
        }
    }
}

TEST_P(ReadViewPadded, ZeroPadsWhatTheSourceDoesNotHold)
{
    const PaddedCase c = GetParam();
    if (c.start < 0)
    {
        return; // the zero-padded read takes unsigned starts
    }
    const auto start = static_cast<std::uint64_t>(c.start);
    const FakeSource source(c.oldest, c.newest);
    std::vector<float> out(c.n, 5.0f);
    std::vector<float> scratch(c.n);
    const bool whole = readViewZeroPadded(source, 2, ChannelView::left, start, out, scratch);
    // True only when every requested frame was held: starting at 40 over [50, 150), ten of twenty
    // samples are real, yet the answer is false. The empty row counts as whole.
    EXPECT_EQ(whole, c.held == c.n);
    for (std::size_t i = 0; i < c.n; ++i)
    {
        const bool inHeld = i >= c.before && i < c.before + c.held;
        ASSERT_EQ(out[i], inHeld ? FakeSource::left(start + i) : 0.0f) << i;
    }
}

// Used for a request of 10 frames from kMax - 5, whose end, start + n, does not fit in a signed
// 64-bit value. It must come out as all padding.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(Ranges, ReadViewPadded,
                         testing::Values(PaddedCase{-100, 300, 0, 150, 100,
                                                    150}, // before frame 0 and past newest
                                         PaddedCase{10, 20, 0, 150, 0, 20},   // wholly held
                                         PaddedCase{40, 20, 50, 150, 10, 10}, // half before oldest
                                         PaddedCase{140, 20, 50, 150, 0, 10}, // half past newest
                                         PaddedCase{160, 20, 50, 150, 0, 0},  // wholly past newest
                                         PaddedCase{-30, 20, 0, 150, 0, 0}, // wholly before frame 0
                                         PaddedCase{0, 0, 0, 150, 0, 0},    // empty request
                                         PaddedCase{kMax - 5, 10, 0, 150, 0, 0}));

TEST(ReadViewPadded, FailedReadPadsTheHeldPartToo)
{
    FakeSource source(0, 150);
    source.failing = 1;
    std::vector<float> out(20, 5.0f);
    std::vector<float> scratch(20);
    // Frames 140 to 149 are held and 150 to 159 are not. With the right channel failing, the first
    // ten must be padded as well, not left at 5 or filled from left alone.
    readViewNanPadded(source, 2, ChannelView::side, 140, out, scratch);
    for (const float x : out)
    {
        ASSERT_TRUE(isQuietNan(x));
    }

    // Refilled so that the NaNs of the first read cannot stand in for a write by the second.
    // Frames 10 to 29 are all held, so false can only come from the failed channel.
    std::fill(out.begin(), out.end(), 5.0f);
    EXPECT_FALSE(readViewZeroPadded(source, 2, ChannelView::side, 10, out, scratch));
    EXPECT_EQ(out, std::vector<float>(20, 0.0f));
}

// With nothing to read nothing is missing, so the answer is true both before the oldest frame and
// past the newest.
TEST(ReadViewPadded, ZeroPaddedEmptyRequestIsWhole)
{
    const FakeSource source(50, 150);
    EXPECT_TRUE(readViewZeroPadded(source, 2, ChannelView::left, 0, {}, {}));
    EXPECT_TRUE(readViewZeroPadded(source, 2, ChannelView::left, 1000, {}, {}));
}

TEST(ReadViewPadded, ReadsACaptureRingBeforeItsFirstFrame)
{
    CaptureRing ring(64);
    std::vector<float> left(30, 0.5f);
    std::vector<float> right(30, -0.25f);
    const float* channels[] = {left.data(), right.data()};
    ring.write(channels, 2, 30);

    // Forty frames from -5 leave five before frame 0, thirty held and five past the newest. Side
    // is (0.5 + 0.25) / 2 = 0.375, exact in float.
    std::vector<float> out(40);
    std::vector<float> scratch(40);
    readViewNanPadded(ring, 2, ChannelView::side, -5, out, scratch);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        if (i >= 5 && i < 35)
        {
            ASSERT_EQ(out[i], 0.375f) << i;
        }
        else
        {
            ASSERT_TRUE(isQuietNan(out[i])) << i;
        }
    }
}

} // namespace
} // namespace kelmar::engine
