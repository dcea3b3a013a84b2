/*
 * Checks that the level and meter summaries of a wrapping sweep image, brought up to date from its
 * dirty ranges alone, match summaries rebuilt from scratch. Samples flow from a VectorSource
 * through SweepImage::update, may get a patch laid over them, and then feed TrackReadouts, which
 * fills the LevelBlocks and MeterBlocks that the two expectSame helpers compare. The blocks have
 * to be updated before clearDirty, since the dirty ranges tell them which samples changed. Smaller
 * tests pin the order of the cuts, the recovery after a failed update and the peak and RMS path
 * without the meter.
 */
#include "engine/analysis/meter_test_support.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/track_readouts_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::expectAgrees;
using testing::noise;
using testing::VectorSource;

// A window ending at frame whose span boundaries lie at multiples of length.
SweepWindow windowAt(std::uint64_t frame, std::uint64_t length)
{
    SweepWindow w;
    w.length = length;
    // Signed, since a frame below length puts the start before sample 0: frame 3000 with length
    // 4000 starts at -1000.
    w.start = static_cast<std::int64_t>(frame) - static_cast<std::int64_t>(length);
    const auto l = static_cast<std::int64_t>(length);
    // The offset is the distance from start to the next multiple of length. C++ remainders keep
    // the sign of the dividend, so l is added before the second %: start 700 with l 800 gives -700
    // + 800 = 100, and 700 + 100 = 800.
    w.offset = ((-w.start) % l + l) % l;
    return w;
}

void expectSameLevels(const LevelBlocks& got, const LevelBlocks& want, const std::string& where)
{
    // ASSERT returns from this helper alone: unequal counts skip the indexing below, but the
    // calling test goes on.
    ASSERT_EQ(got.blocks().size(), want.blocks().size()) << where;
    for (std::size_t b = 0; b < got.blocks().size(); ++b)
    {
        const LevelBlock& g = got.blocks()[b];
        const LevelBlock& w = want.blocks()[b];
        EXPECT_TRUE(g.peak == w.peak && g.sumSquares == w.sumSquares && g.invalid == w.invalid)
            << where << ", level block " << b;
    }
}

// Every sum of the raw samples exactly; the K-weighted energy, whose filter states were carried
// only so far after each change, within 1e-6 relative.
void expectSameMeters(const MeterBlocks& got, const MeterBlocks& want, const std::string& where)
{
    ASSERT_EQ(got.blocks().size(), want.blocks().size()) << where;
    for (std::size_t b = 0; b < got.blocks().size(); ++b)
    {
        const MeterBlock& g = got.blocks()[b];
        const MeterBlock& w = want.blocks()[b];
        EXPECT_TRUE(g.peak == w.peak && g.sumSquares == w.sumSquares && g.sum == w.sum &&
                    g.invalid == w.invalid && g.truePeak == w.truePeak &&
                    g.truePeakTail == w.truePeakTail && g.sumLL == w.sumLL && g.sumRR == w.sumRR &&
                    g.sumLR == w.sumLR && g.invalidAny == w.invalidAny)
            << where << ", meter block " << b;
        // The added 1e-12 keeps a tolerance when the wanted energy is zero, where the relative
        // part vanishes.
        EXPECT_NEAR(g.energy, w.energy, 1e-6 * std::abs(w.energy) + 1e-12)
            << where << ", meter block " << b;
    }
}

// imageChannels goes to the SweepImage constructor and to the update and reader calls, and these
// have to agree: claiming two channels of a one-channel image can make the reads fail.
struct SweepRun
{
    const char* name;
    std::int32_t imageChannels;
    ChannelView view;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of SweepRun.
void PrintTo(const SweepRun& c, std::ostream* os)
{
    *os << c.name;
}

class TrackReadoutsSweepTest : public ::testing::TestWithParam<SweepRun>
{
protected:
    // Members are initialised in declaration order, so engine and counters stand before the
    // readouts that take them.
    Engine engine;
    ReadCounters counters;
    TrackReadouts readouts{engine, counters};
    // A second instance does the full rebuilds, so that no state they leave can reach the updates
    // under test.
    TrackReadouts rebuilt{engine, counters};
};

// A sweep drawn piece by piece, wrapping round the image, with gaps (a jump of the source and
// history the source dropped) and patches laid over it: summaries kept up to date from the dirty
// ranges equal summaries rebuilt from the whole image.
TEST_P(TrackReadoutsSweepTest, UpdatesEqualARebuildAfterWrapsGapsAndPatches)
{
    constexpr double kRate = 8000.0;
    constexpr std::uint64_t kLength = 12000;
    const std::uint64_t blockSize = meterBlockSize(kRate);
    const auto [name, imageChannels, view] = GetParam();
    std::vector<float> left = noise(400000, 1);
    std::vector<float> right = noise(400000, 2);
    // The step of 7919 is shorter than kLength, so a full window of 12000 left samples past the
    // first NaN has at least one, and the invalid counts are exercised too.
    for (std::size_t i = 997; i < left.size(); i += 7919)
    {
        left[i] = std::numeric_limits<float>::quiet_NaN();
    }
    VectorSource source({left, right});
    SweepImage image(imageChannels);
    SweepImage patch(imageChannels);
    LevelBlocks levels;
    MeterBlocks meters;
    std::mt19937 rng(5);
    std::uint64_t newest = 3000;
    bool gaps = false;
    bool patches = false;
    for (int step = 0; step < 60; ++step)
    {
        const auto where = std::string(name) + " step " + std::to_string(step);
        const std::uint32_t event = rng() % 10;
        if (event == 0)
        {
            // At least a whole image length ahead, so the new window shares no sample with the one
            // that ended at the old newest.
            newest += kLength + rng() % kLength;
            gaps = true;
        }
        else if (event == 1)
        {
            // The source drops 50 to 549 samples that the image has not taken yet. newest lands
            // 600 to 3599 past written(), so at least 51 samples are left to draw after the gap.
            source.setOldest(image.written() + 50 + rng() % 500);
            newest = image.written() + 600 + rng() % 3000;
            gaps = true;
        }
        else
        {
            newest += 100 + rng() % 3000;
        }
        source.setNewest(newest);
        ASSERT_TRUE(image.update(source, windowAt(newest, kLength), false, 2, kLength, view))
            << where;
        if (rng() % 3 == 0)
        {
            const std::uint64_t patchLength = 500 + rng() % 4000;
            ASSERT_TRUE(patch.update(source, windowAt(newest - 1500, patchLength), true, 2,
                                     patchLength, view))
                << where;
            // The position is drawn from the whole image, so a patch of up to 4499 samples can
            // also run over the image's end.
            image.setPatch(patch, rng() % kLength);
            patches = patches || image.hasPatch();
        }

        // Only step 0 asks for a full build; later steps rely on the dirty ranges.
        ASSERT_TRUE(readouts.updateLevels(levels, image, view, imageChannels, step == 0, blockSize))
            << where;
        ASSERT_TRUE(
            readouts.updateMeters(meters, image, view, imageChannels, step == 0, blockSize, kRate))
            << where;
        LevelBlocks wholeLevels;
        MeterBlocks wholeMeters;
        ASSERT_TRUE(rebuilt.updateLevels(wholeLevels, image, view, imageChannels, true, blockSize));
        ASSERT_TRUE(
            rebuilt.updateMeters(wholeMeters, image, view, imageChannels, true, blockSize, kRate));
        // Cleared only after levels and meters have both used the ranges; clearing between the two
        // would leave the second with stale blocks.
        image.clearDirty();

        expectSameLevels(levels, wholeLevels, where);
        expectSameMeters(meters, wholeMeters, where);
        // Both queries get the same cuts and reader, so a difference can only come from the
        // blocks.
        const std::span<const std::uint64_t> cuts = readouts.sortedCuts(image);
        const MeterReader reader = readouts.meterReader(image, imageChannels, view, 0);
        expectAgrees(meters.query(0, kLength, cuts, reader),
                     wholeMeters.query(0, kLength, cuts, reader), where);
    }
    // Guards the random sequence: without a gap and a patch in it, the test would pass without
    // trying them.
    EXPECT_TRUE(gaps && patches);
}

INSTANTIATE_TEST_SUITE_P(Images, TrackReadoutsSweepTest,
                         ::testing::Values(SweepRun{"StereoImageMid", 2, ChannelView::mid},
                                           SweepRun{"ViewImageSide", 1, ChannelView::side}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SortedCutsTest, AreTheImageCutsAndThePatchEdgesAscending)
{
    Engine engine;
    ReadCounters counters;
    TrackReadouts readouts(engine, counters);
    VectorSource source({noise(5000, 1)});
    SweepImage image(1);
    source.setNewest(1000);
    // Positions are sample numbers modulo 800: this write covers samples 200 to 999 and ends at
    // position 200.
    ASSERT_TRUE(image.update(source, windowAt(1000, 800), false, 1, 800, ChannelView::left));
    source.setOldest(1300); // a gap: the next write starts a cut
    source.setNewest(1500);
    ASSERT_TRUE(image.update(source, windowAt(1500, 800), false, 1, 800, ChannelView::left));
    // The head at 700, the end of the first write at 200, the write after the gap at 500.
    SweepImage patch(1);
    ASSERT_TRUE(patch.update(source, windowAt(1500, 100), true, 1, 100, ChannelView::left));
    // The patch covers 600 to 700, and its end meets the head at 700; the shared cut is listed
    // once.
    image.setPatch(patch, 600);

    const std::span<const std::uint64_t> cuts = readouts.sortedCuts(image);
    EXPECT_EQ(std::vector<std::uint64_t>(cuts.begin(), cuts.end()),
              (std::vector<std::uint64_t>{200, 500, 600, 700}));
}

// Blocks that a failed update left not valid are rebuilt by the next update.
TEST(TrackReadoutsSweepFailureTest, AFailedUpdateAnswersFalseAndTheNextRebuilds)
{
    Engine engine;
    ReadCounters counters;
    TrackReadouts readouts(engine, counters);
    VectorSource source({noise(50000, 1)});
    SweepImage image(1);
    LevelBlocks levels;
    MeterBlocks meters;
    source.setNewest(3000);
    ASSERT_TRUE(image.update(source, windowAt(3000, 4000), false, 1, 4000, ChannelView::left));
    ASSERT_TRUE(readouts.updateLevels(levels, image, ChannelView::left, 1, true, 80));
    ASSERT_TRUE(readouts.updateMeters(meters, image, ChannelView::left, 1, true, 80, 8000.0));
    image.clearDirty();

    source.setNewest(3500);
    // These 500 new samples stay marked dirty through the failed updates, as clearDirty is not
    // called again.
    ASSERT_TRUE(image.update(source, windowAt(3500, 4000), false, 1, 4000, ChannelView::left));
    // Two channels claimed of a one-channel image: the reads of the right view fail.
    EXPECT_FALSE(readouts.updateLevels(levels, image, ChannelView::right, 2, false, 80));
    EXPECT_FALSE(readouts.updateMeters(meters, image, ChannelView::right, 2, false, 80, 8000.0));

    // The full flag stays false: the blocks themselves have to remember that they are not valid.
    ASSERT_TRUE(readouts.updateLevels(levels, image, ChannelView::left, 1, false, 80));
    ASSERT_TRUE(readouts.updateMeters(meters, image, ChannelView::left, 1, false, 80, 8000.0));
    LevelBlocks wholeLevels;
    MeterBlocks wholeMeters;
    ASSERT_TRUE(readouts.updateLevels(wholeLevels, image, ChannelView::left, 1, true, 80));
    ASSERT_TRUE(readouts.updateMeters(wholeMeters, image, ChannelView::left, 1, true, 80, 8000.0));
    expectSameLevels(levels, wholeLevels, "levels");
    expectSameMeters(meters, wholeMeters, "meters");
}

// A sweep's readout with the meter off: peak and RMS from the level blocks.
TEST(PeakAndRmsTest, MeasuresFromTheLevelBlocks)
{
    std::vector<float> x = noise(2000, 3);
    x[100] = std::numeric_limits<float>::quiet_NaN();
    const VectorSource source({x});
    const LevelReader reader = testing::levelReader(source, ChannelView::left);
    LevelBlocks levels;
    levels.configure(x.size(), 80);
    ASSERT_TRUE(levels.update(0, x.size(), reader));

    const LevelStats want = levelStats(std::span<const float>(x).subspan(50, 1900));
    // Neither 50 nor 1950 is a multiple of 80, so both ends cut a block: 0 to 80 and 1920 to 2000.
    const Readout r = TrackReadouts::peakAndRms(levels, 50, 1950, reader);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.peak, want.peak);
    // The divisor leaves out the one NaN. Adding block sums can round differently from a single
    // pass, so the RMS gets a few units of slack while the peak must be exact.
    EXPECT_FLOAT_EQ(r.rms, static_cast<float>(std::sqrt(want.sumSquares / (1900 - 1))));
    EXPECT_EQ(r.invalid, 1u);
    EXPECT_TRUE(std::isnan(r.truePeak) && std::isnan(r.loudness));

    const std::vector<float> nan(160, std::numeric_limits<float>::quiet_NaN());
    const VectorSource invalid({nan});
    const LevelReader invalidReader = testing::levelReader(invalid, ChannelView::left);
    LevelBlocks allInvalid;
    allInvalid.configure(nan.size(), 80);
    ASSERT_TRUE(allInvalid.update(0, nan.size(), invalidReader));
    const Readout none = TrackReadouts::peakAndRms(allInvalid, 10, 150, invalidReader);
    // valid says that the range could be measured, not that it has numbers: 140 NaN samples still
    // give a valid readout.
    EXPECT_TRUE(none.valid);
    EXPECT_TRUE(std::isnan(none.peak) && std::isnan(none.rms));
    EXPECT_EQ(none.invalid, 140u);

    EXPECT_TRUE(TrackReadouts::peakAndRms(levels, 70, 70, reader).valid);
    // One sample past the configured 2000 is refused, while the empty range above is accepted.
    EXPECT_FALSE(TrackReadouts::peakAndRms(levels, 1950, 2001, reader).valid);
    LevelBlocks unconfigured;
    EXPECT_FALSE(TrackReadouts::peakAndRms(unconfigured, 0, 10, reader).valid);
}

} // namespace
} // namespace kelmar::engine::analysis
