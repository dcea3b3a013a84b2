/*
 * Checks block levels that are kept from frame to frame and updated from a sample reader, by
 * comparing them with levels built from scratch. ShiftedImage supplies the samples and counts how
 * many are read, so the tests can tell a small update from a full one. The tests set the current
 * key first and then call refresh with rising frame numbers. They cover changed ranges, a gradual
 * roll after a new key or a skipped frame, and a new block size or an empty image.
 */
#include "engine/analysis/compare/kept_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

// A shifted image as a compared sum would read it: output i is image[i + shift], 0 outside.
struct ShiftedImage
{
    std::vector<float> image;
    std::int64_t shift = 0;
    std::uint64_t reads = 0; // samples read

    LevelReader reader()
    {
        // The lambda holds a pointer to this object, so the object must outlive it and later edits
        // of image or shift are seen by the next read.
        return [this](std::uint64_t position, std::span<float> out)
        {
            reads += out.size();
            for (std::size_t i = 0; i < out.size(); ++i)
            {
                // The index is signed because a negative shift can point before the image:
                // position 0 with shift -37 gives -37 and reads as 0.
                const std::int64_t at = static_cast<std::int64_t>(position + i) + shift;
                out[i] = at >= 0 && at < static_cast<std::int64_t>(image.size())
                             ? image[static_cast<std::size_t>(at)]
                             : 0.0f;
            }
            return true;
        };
    }

    Reach reach() const
    {
        // A changed image sample shows up at its own index minus the shift. With shift 250, sample
        // 1000 appears at output 750, which is 250 earlier; with shift -37 it appears at 1037,
        // which is 37 later.
        return {shift > 0 ? static_cast<std::uint64_t>(shift) : 0,
                shift > 0 ? 0 : static_cast<std::uint64_t>(-shift)};
    }
};

std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = value(rng);
    return x;
}

void expectSameBlocks(const LevelBlocks& got, const LevelBlocks& want)
{
    // A different block count ends the helper here, before the loop could index past the shorter
    // list.
    ASSERT_EQ(got.blocks().size(), want.blocks().size());
    for (std::size_t b = 0; b < want.blocks().size(); ++b)
    {
        EXPECT_EQ(got.blocks()[b].peak, want.blocks()[b].peak) << "block " << b;
        EXPECT_EQ(got.blocks()[b].sumSquares, want.blocks()[b].sumSquares) << "block " << b;
        EXPECT_EQ(got.blocks()[b].invalid, want.blocks()[b].invalid) << "block " << b;
    }
}

LevelBlocks full(ShiftedImage& s, std::uint64_t total, std::uint64_t blockSize)
{
    LevelBlocks levels;
    levels.configure(total, blockSize);
    // One update over the whole range gives the reference. It also adds to s.reads, so a read
    // count has to be checked before this helper runs.
    levels.update(0, total, s.reader());
    return levels;
}

constexpr std::uint64_t kTotal = 6000;
constexpr std::uint64_t kBlock = 100;

TEST(KeptLevels, FollowsChangedRangesThroughTheShiftWhileTheKeyHolds)
{
    for (const std::int64_t shift : {std::int64_t{-37}, std::int64_t{0}, std::int64_t{250}})
    {
        ShiftedImage s{noise(kTotal, 1), shift};
        KeptLevels<ShiftKey> kept;
        kept.current = {kTotal, shift, 0.0f, true};
        EXPECT_TRUE(kept.refresh(kTotal, kBlock, 1, {}, s.reach(), 1, 1, s.reader()));

        std::mt19937 rng(7);
        for (std::uint64_t frame = 2; frame < 30; ++frame)
        {
            std::uniform_int_distribution<std::uint64_t> at(0, kTotal - 1);
            const std::uint64_t from = at(rng);
            // The length is 1 to 300 samples, cut at the end of the image: from = 5990 gives at
            // most 10.
            const std::uint64_t to = std::min(kTotal, from + at(rng) % 300 + 1);
            for (std::uint64_t i = from; i < to; ++i)
                s.image[i] = static_cast<float>(frame) * 0.01f;
            const DirtyRange changed[] = {{from, to}};
            s.reads = 0;
            EXPECT_FALSE(kept.refresh(kTotal, kBlock, frame, changed, s.reach(), 1, 1, s.reader()));
            // Even 550 samples, the longest change plus the largest reach, touch at most 7 blocks
            // of 100, far below the limit of 3000.
            EXPECT_LT(s.reads, kTotal / 2); // the changed blocks, not the image
            expectSameBlocks(kept.levels, full(s, kTotal, kBlock));
        }
    }
}

TEST(KeptLevels, RollsThroughAllSamplesAfterAKeyChangeOrASkippedFrame)
{
    // 0x200000 / 2 jobs / weight 1024: 1024 samples a frame.
    const std::uint64_t jobs = 2;
    const std::uint64_t weight = 1024;
    ShiftedImage s{noise(kTotal, 2), 0};
    KeptLevels<ShiftKey> kept;
    kept.current = {kTotal, 0, 0.0f, false};
    std::uint64_t frame = 1;
    kept.refresh(kTotal, kBlock, frame, {}, s.reach(), jobs, weight, s.reader());

    // The key changes: the roll starts.
    s.shift = 5;
    kept.current.shift = 5;
    const LevelBlocks before = kept.levels;
    EXPECT_TRUE(kept.refresh(kTotal, kBlock, ++frame, {}, s.reach(), jobs, weight, s.reader()));
    EXPECT_EQ(kept.pending, kTotal - 1024);
    EXPECT_EQ(kept.cursor, 1024u);
    // The blocks that the roll has not reached keep their old values meanwhile.
    EXPECT_EQ(kept.levels.blocks()[30].sumSquares, before.blocks()[30].sumSquares);

    // A skipped frame may have missed changes: the roll starts again from where it is.
    s.image = noise(kTotal, 9);
    // The frame number goes from 2 to 4 and no changed range is passed, although the whole image
    // is new. The gap alone has to restart the full count, while the cursor moves on from 1024 to
    // 2048.
    frame += 2;
    EXPECT_TRUE(kept.refresh(kTotal, kBlock, frame, {}, s.reach(), jobs, weight, s.reader()));
    EXPECT_EQ(kept.pending, kTotal - 1024);
    EXPECT_EQ(kept.cursor, 2048u);

    // The count starts at 1 for the refresh above. That one left 4976 samples, which take five
    // more calls of up to 1024, and the cursor ends at 2048 + 4976 - 6000 = 1024.
    std::uint64_t rolled = 1;
    while (kept.refresh(kTotal, kBlock, ++frame, {}, s.reach(), jobs, weight, s.reader()))
        ++rolled;
    EXPECT_EQ(rolled, 6u); // ceil(6000 / 1024) frames
    EXPECT_EQ(kept.pending, 0u);
    EXPECT_EQ(kept.cursor, 1024u); // once around from where it restarted, wrapping at the end
    expectSameBlocks(kept.levels, full(s, kTotal, kBlock));
}

TEST(KeptLevels, ANewGeometryRebuildsAtOnceAndAnEmptyImageClearsTheRoll)
{
    ShiftedImage s{noise(kTotal, 3), 0};
    KeptLevels<SumKey> kept;
    kept.current = {kTotal, {{1, 0, 1.0f, 0.0f}, {2, 0, -1.0f, 0.0f}}};
    kept.refresh(kTotal, kBlock, 1, {}, {}, 1, 1, s.reader());
    kept.current.parts[1].gain = 1.0f; // a change of the key starts a roll
    // 0x200000 / 1 job / weight 2048 is again 1024 samples, too few to finish 6000 in this call.
    kept.refresh(kTotal, kBlock, 2, {}, {}, 1, 2048, s.reader());
    EXPECT_GT(kept.pending, 0u);

    // The block size changes in the middle of the roll. The old blocks no longer fit, so the
    // levels must be complete after this one call and nothing may stay pending.
    EXPECT_TRUE(kept.refresh(kTotal, 48, 3, {}, {}, 1, 2048, s.reader()));
    EXPECT_EQ(kept.pending, 0u);
    EXPECT_EQ(kept.cursor, 0u);
    expectSameBlocks(kept.levels, full(s, kTotal, 48));
    EXPECT_EQ(kept.generation, 3u);

    kept.refresh(0, 48, 4, {}, {}, 1, 1, s.reader());
    // The key changes while the image is empty. There is nothing to roll through, so refresh
    // answers false and both counters stay at 0.
    kept.current.parts.pop_back();
    EXPECT_FALSE(kept.refresh(0, 48, 5, {}, {}, 1, 1, s.reader()));
    EXPECT_EQ(kept.cursor, 0u);
    EXPECT_EQ(kept.pending, 0u);
}

} // namespace
} // namespace kelmar::engine::analysis
