/*
 * Checks the level summary kept per block against statistics taken straight from the samples. A
 * block set is configured with a length and a block size, filled by update through a reader, then
 * queried over ranges that join whole stored blocks with freshly read part blocks. The tests also
 * fix what a failed read does: it spoils one query, but a failed update spoils the blocks until
 * the next configure.
 */
#include "engine/analysis/meter_test_support.h"
#include "engine/analysis/meters/level_blocks.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::levelReader;
using testing::monoSource;
using testing::noise;
using testing::VectorSource;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(LevelStatsTest, SkipsNonFiniteValuesAndCountsThem)
{
    const std::vector<float> x{0.5f, -2.0f, kNaN, kInf, -kInf, 1.0f};
    const LevelStats s = levelStats(x);
    EXPECT_EQ(s.peak, 2.0f);
    // The three finite squares and their sum, 5.25, are exact in binary, so plain equality holds;
    // the peak is the size of -2.
    EXPECT_EQ(s.sumSquares, 0.25 + 4.0 + 1.0);
    EXPECT_EQ(s.invalid, 3u);

    const LevelStats empty = levelStats({});
    EXPECT_EQ(empty.peak, 0.0f);
    EXPECT_EQ(empty.sumSquares, 0.0);
    EXPECT_EQ(empty.invalid, 0u);
}

// Any range, whole blocks or not, measures what the samples give directly.
TEST(LevelBlocksTest, QueriesEqualTheDirectStatisticsForEveryBlockSize)
{
    // At block size 480 the odd values fall on a block's first sample (480), inside a block (2411)
    // and on the last sample of the short final block (4999).
    std::vector<float> x = noise(5000, 7);
    x[0] = kNaN;
    x[480] = kInf;
    x[2411] = kNaN;
    x[4999] = 3.0f;
    const VectorSource source = monoSource(x);
    const LevelReader reader = levelReader(source, ChannelView::left);
    std::mt19937 rng(11);
    for (const std::uint64_t blockSize : {0u, 1u, 7u, 480u, 6000u})
    {
        LevelBlocks blocks;
        blocks.configure(x.size(), blockSize);
        ASSERT_TRUE(blocks.update(0, x.size(), reader));
        for (int i = 0; i < 40; ++i)
        {
            std::uint64_t from = rng() % x.size();
            // The end may lie up to 99 past the data or before from; such ranges must be clipped
            // or count as empty.
            std::uint64_t to = rng() % (x.size() + 100);
            if (i == 0)
            {
                from = 0;
                to = x.size();
            }
            const LevelQuery q = blocks.query(from, to, reader);
            const std::uint64_t end = std::min<std::uint64_t>(to, x.size());
            const LevelStats want =
                levelStats(from < end ? std::span<const float>(x.data() + from, end - from)
                                      : std::span<const float>());
            ASSERT_TRUE(q.valid);
            EXPECT_EQ(q.peak, want.peak) << blockSize << ": " << from << "-" << to;
            // Adding block sums rounds differently from adding samples one by one, so only this
            // field gets a tolerance.
            EXPECT_NEAR(q.sumSquares, want.sumSquares, 1e-9 * (1.0 + want.sumSquares));
            EXPECT_EQ(q.invalid, want.invalid);
        }
    }
}

TEST(LevelBlocksTest, UpdateRecomputesOnlyTheTouchedBlocks)
{
    VectorSource source = monoSource(std::vector<float>(1000, 0.25f));
    const LevelReader reader = levelReader(source, ChannelView::left);
    LevelBlocks blocks;
    blocks.configure(1000, 100);
    ASSERT_TRUE(blocks.update(0, 1000, reader));
    // The reader sees the edited samples at once, but the stored blocks keep the old values until
    // an update covers them: 250 lies in block 2, 999 in block 9.
    source.channels[0][250] = -4.0f;
    source.channels[0][999] = kNaN;
    ASSERT_TRUE(blocks.update(250, 251, reader));
    EXPECT_EQ(blocks.blocks()[2].peak, 4.0f);
    EXPECT_EQ(blocks.blocks()[9].invalid, 0);      // not updated yet
    ASSERT_TRUE(blocks.update(999, 5000, reader)); // clipped to total
    EXPECT_EQ(blocks.blocks()[9].invalid, 1);
    EXPECT_TRUE(blocks.update(500, 500, reader));
}

TEST(LevelBlocksTest, FailedReadsMakeTheResultNotValid)
{
    VectorSource source = monoSource(noise(1000, 3));
    const LevelReader reader = levelReader(source, ChannelView::left);
    LevelBlocks blocks;
    EXPECT_FALSE(blocks.query(0, 10, reader).valid); // never configured
    blocks.configure(1000, 100);
    ASSERT_TRUE(blocks.update(0, 1000, reader));
    source.broken = true;
    EXPECT_TRUE(blocks.query(100, 300, reader).valid); // whole blocks need no read
    // Starting at 150 splits block 1, so its second half must be read.
    EXPECT_FALSE(blocks.query(150, 300, reader).valid);
    EXPECT_TRUE(blocks.valid());
    EXPECT_FALSE(blocks.update(0, 10, reader));
    EXPECT_FALSE(blocks.valid());
    source.broken = false;
    // A working source does not revive the blocks; only configure does.
    EXPECT_FALSE(blocks.update(0, 10, reader));
    EXPECT_FALSE(blocks.query(100, 300, reader).valid);
    blocks.configure(1000, 100);
    EXPECT_TRUE(blocks.update(0, 1000, reader));
}

} // namespace
} // namespace kelmar::engine::analysis
