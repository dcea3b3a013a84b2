/*
 * Checks how ReadCounters picks a channel or mixes one view out of a small stereo source, and
 * which frame ranges it refuses or pads. The expected samples follow by hand from the four frames
 * of stereo(), so the rows also fix the mixing formulas. The last test pins the defaults of
 * Commands.
 */
#include "engine/analysis/commands.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/vector_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::VectorSource;

// Frames 10 ... 13 of a stereo source.
VectorSource stereo()
{
    return VectorSource({{1, 2, 3, 4}, {5, 6, 7, 8}}, 10);
}

TEST(ReadCountersTest, ReadsEachViewAndFailsOutsideTheSource)
{
    const VectorSource source = stereo();
    const ReadCounters counters;
    std::vector<float> out(2);
    std::vector<float> scratch(2);
    struct Case
    {
        ChannelView view;
        std::int32_t channels;
        std::vector<float> expected;
    };
    // Frames 11 and 12 hold 2, 3 on the left and 6, 7 on the right: mid is the half sum, (2 + 6) /
    // 2 = 4, and side the half difference, (2 - 6) / 2 = -2.
    const Case cases[] = {
        {ChannelView::left, 2, {2, 3}},  {ChannelView::right, 2, {6, 7}},
        {ChannelView::mid, 2, {4, 5}},   {ChannelView::side, 2, {-2, -2}},
        {ChannelView::right, 1, {2, 3}}, // a mono source reads channel 0 for every view
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(counters.read(source, c.channels, c.view, 11, out, scratch));
        EXPECT_EQ(out, c.expected) << static_cast<int>(c.view);
    }
    // The source holds [10, 14): frame 9 lies before it, and two frames from 13 run one past its
    // end.
    EXPECT_FALSE(counters.read(source, 2, ChannelView::left, 9, out, scratch));
    EXPECT_FALSE(counters.read(source, 2, ChannelView::left, 13, out, scratch));
}

TEST(ReadCountersTest, PaddedReadsZeroWhatTheSourceDoesNotHold)
{
    const VectorSource source = stereo();
    const ReadCounters counters;
    std::vector<float> out(4, 9.0f);
    std::vector<float> scratch(4);
    EXPECT_FALSE(counters.readPadded(source, 2, ChannelView::mid, 12, out, scratch));
    // Frames 12 and 13 mix to 5 and 6. The zeros have to be written, since out starts as nines.
    EXPECT_EQ(out, (std::vector<float>{5, 6, 0, 0}));
    EXPECT_TRUE(counters.readPadded(source, 2, ChannelView::left, 10, out, scratch));
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4}));
}

TEST(CommandsTest, StartsWithNothingAskedAndTheWholeViewShown)
{
    const Commands c;
    EXPECT_EQ(c.columns, 0u);
    EXPECT_FALSE(c.frozen);
    EXPECT_EQ(c.panSeconds, 0.0);
    EXPECT_FALSE(c.arm);
    EXPECT_EQ(c.viewStart, 0.0);
    EXPECT_EQ(c.viewEnd, 1.0);
    EXPECT_FALSE(c.previewFix);
    EXPECT_EQ(c.resetCount, 0u);
}

} // namespace
} // namespace kelmar::engine::analysis
