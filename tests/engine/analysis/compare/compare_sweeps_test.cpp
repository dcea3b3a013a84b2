/*
 * Checks how Compare mixes the images of three sweeping lanes, and what it builds on that mix:
 * lane copies, kept levels, block energies and the reads for a drawn lane. The fixture draws noise
 * into ring images and gives lanes 1 and 2 fractional kernels; reference() computes the same mix
 * slowly in double as the yardstick. nextFrame draws on and then hands the images' dirty ranges to
 * the Compare. Copies and levels are updated after that, and clearDirty comes last, so that each
 * frame sees its own changes only.
 */
#include "engine/analysis/compare/compare_sums_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::noise;
using testing::SumsWorld;

constexpr std::uint64_t kLength = 4000;
// An image is 40 whole blocks, short enough for the sweeps to wrap many times within a test.
constexpr std::uint64_t kBlock = 100;

// Three lanes drawn as sweeps of kLength; in the difference mode with align on, lane 1 is aligned
// 5.3 samples late and lane 2 9.3 samples early (fractional kernels), the own lane plain.
struct Sweeps : ::testing::Test
{
    Sweeps()
    {
        world.settings.set(SettingId::compareLane, 1.0);
        world.settings.set(SettingId::align, 1.0);
        for (std::uint64_t i = 0; i < 3; ++i)
            signals.push_back(noise(200000, static_cast<std::uint32_t>(i + 1)));
        keep(1, 5, 0.3f);
        // A shift is a whole lag plus a positive fraction, so 9.3 samples early is -10 + 0.7, just
        // as 5.3 late is 5 + 0.3.
        keep(2, -10, 0.7f);
        // Has to follow the settings and kernels above: the parts take their shifts and taps from
        // them.
        world.compare.buildPartLists();
        for (std::uint64_t i = 0; i < 3; ++i)
            world.draw(i, signals[i], kLength, drawn);
        // The first drawing marks changes of its own, which would otherwise mix with those a test
        // makes.
        clearDirty();
    }

    // Puts a kernel in place directly, without running an alignment. The taps cover the fraction
    // only; the whole lag is applied as the part's shift.
    void keep(std::uint64_t lane, std::int64_t lag, float fraction)
    {
        auto taps = std::make_shared<std::vector<float>>();
        world.compare.kernelMaker.buildSingle(fraction, *taps);
        world.compare.shiftKernels[world.compare.trackOf(lane)] = {lag, fraction, false, taps};
    }

    void clearDirty()
    {
        for (std::uint64_t i = 0; i < 3; ++i)
            world.lane(i).image.clearDirty();
    }

    std::vector<float> image(std::uint64_t lane)
    {
        // The samples come in image order, not in time order. With 6,500 frames drawn, position
        // 2,499 holds the newest frame, 6,499, and position 2,500 the oldest, 2,500.
        std::vector<float> x(world.lane(lane).image.length());
        EXPECT_TRUE(world.lane(lane).image.read(0, 0, x));
        return x;
    }

    // The sum of the parts at image positions [b, b + n), in double, with aligned parts' seam
    // crossings set to 0.
    std::vector<double> reference(std::span<const SumPart> parts, std::int64_t b, std::size_t n)
    {
        std::vector<double> out(n, 0.0);
        const auto L = static_cast<std::int64_t>(kLength);
        for (const SumPart& p : parts)
        {
            const std::vector<float> x = image(p.lane);
            // Reads past either end count as 0 and do not wrap round to the other end.
            const auto at = [&](std::int64_t k)
            { return k >= 0 && k < L ? static_cast<double>(x[static_cast<std::size_t>(k)]) : 0.0; };
            // Half the tap count. The taps read from q - h + 1 to q + h, so 32 taps reach 15
            // samples back and 16 ahead.
            const std::int64_t h = p.taps ? static_cast<std::int64_t>(p.taps->size() / 2) : 0;
            for (std::size_t i = 0; i < n; ++i)
            {
                const std::int64_t q = b + static_cast<std::int64_t>(i) + p.shift;
                double v = 0.0;
                if (p.taps)
                    for (std::int64_t k = 0; k < 2 * h; ++k)
                        v += (*p.taps)[static_cast<std::size_t>(k)] * at(q - h + 1 + k);
                else
                    v = at(q);
                out[i] += p.gain * v;
            }
        }
        // This needs a second pass after all parts are added: one aligned part that crosses the
        // seam sets the whole sum to 0 there, not just its own share.
        const auto cursor = static_cast<std::int64_t>(world.compare.cursorIndex);
        for (const SumPart& p : parts)
        {
            if (!p.aligned)
                continue;
            const std::int64_t h = p.taps ? static_cast<std::int64_t>(p.taps->size() / 2) : 0;
            // lo is how far the part reads back and hi how far ahead, neither below 0. Lane 1,
            // shift 5 with 32 taps, gives lo = 10 and hi = 21; lane 2, shift -10, gives 25 and 6.
            const std::int64_t lo = std::max<std::int64_t>(0, -(p.shift - h + (p.taps ? 1 : 0)));
            const std::int64_t hi = std::max<std::int64_t>(0, p.shift + h);
            for (std::size_t i = 0; i < n; ++i)
            {
                const std::int64_t o = b + static_cast<std::int64_t>(i);
                // Zeroed are the first lo and last hi positions of the image and the stretch round
                // the cursor, where newest and oldest samples meet. With the cursor at 2,500, lane
                // 1 blanks [2479, 2510). A cursor beyond the image has no such stretch.
                if ((o >= 0 && o < lo) || (o >= L - hi && o < L) ||
                    (L >= cursor && o >= cursor - hi && o < cursor + lo))
                    out[i] = 0.0;
            }
        }
        return out;
    }

    void expectMix(std::span<const SumPart> parts, std::uint64_t b, std::size_t n, const char* what)
    {
        // The filler makes any sample that mixParts leaves unwritten show up as a mismatch.
        std::vector<float> got(n, 9.0f);
        world.compare.mixParts(parts, kLength, b, got);
        const std::vector<double> want = reference(parts, static_cast<std::int64_t>(b), n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(got[i], want[i], 1e-5) << what << " at " << b + i;
    }

    // The next frame: sweeps drawn on by `frames`, the bookkeeping as the lane frames keep it.
    void nextFrame(std::uint64_t frames, std::uint64_t skip = 1)
    {
        drawn += frames;
        for (std::uint64_t i = 0; i < 3; ++i)
            world.draw(i, signals[i], kLength, drawn);
        Compare& c = world.compare;
        // A skip of 2 stands for a frame the Compare never saw, whose changes it therefore cannot
        // know.
        c.frameCounter += skip;
        // The position that is written next, and so the seam between newest and oldest samples:
        // 6,500 mod 4,000 = 2,500.
        c.cursorIndex = drawn % kLength;
        c.pendingRanges.clear();
        c.ownRanges.assign(world.lane(0).image.dirty().begin(), world.lane(0).image.dirty().end());
        // The lanes sweep together, so the same range is usually listed once for each lane; users
        // of the list have to cope with such repeats.
        for (std::uint64_t i = 0; i < 3; ++i)
            for (const DirtyRange& r : world.lane(i).image.dirty())
                c.pendingRanges.push_back(r);
    }

    SumsWorld world{2};
    std::vector<std::vector<float>> signals;
    std::uint64_t drawn = 6500; // once around and a bit: the cursor at 2500
};

TEST_F(Sweeps, MixingEqualsTheReferenceAcrossTheCursorAndBothImageEnds)
{
    world.compare.frameCounter = 3;
    world.compare.cursorIndex = 2500;
    const std::vector<SumPart>& difference = world.compare.partsDifference;
    // Without the aligned flag, the rule that blanks the seam would not be exercised by these
    // parts.
    ASSERT_TRUE(difference[1].aligned && difference[2].aligned);
    // Shifted but not aligned: these parts keep their samples across the cursor, unlike the
    // aligned one below with a whole shift.
    const std::vector<SumPart> plain{{1, -7, 1.0f, 0.0f, nullptr, false},
                                     {2, 12, -1.0f, 0.0f, nullptr, false}};
    const std::vector<SumPart> alignedWhole{{1, 6, 1.0f, 0.0f, nullptr, true}};
    // With 200 samples each, the stretches touch the image's start, its interior, the cursor at
    // 2,500 and its end, the last one running 50 positions past it.
    for (const std::uint64_t b :
         {std::uint64_t{0}, std::uint64_t{700}, std::uint64_t{2400}, kLength - 150})
    {
        expectMix(difference, b, 200, "difference parts");
        expectMix(plain, b, 200, "plain parts");
        expectMix(alignedWhole, b, 200, "aligned whole shift");
    }
}

TEST_F(Sweeps, ACompareCopyServesItsFrameOnlyAndAWideChangeGetsNone)
{
    Compare& c = world.compare;
    nextFrame(300); // image positions [2500, 2800) change
    // Enough for either shifted lane: lane 1 reads from 10 back to 21 ahead, lane 2 from 25 back
    // to 6 ahead.
    const Reach reach{25, 25};
    c.prepareLaneCopy(1, kLength, reach, 40);
    const ComparedCopy& copy = world.lane(1).comparedCopy;
    // The frame number is what makes a copy valid; in the next frame it no longer matches.
    EXPECT_EQ(copy.generation, c.frameCounter);
    // The changed range grows by the margin of 40 and the reach of 25 on both sides, to [2435,
    // 2865), which is 430 samples.
    EXPECT_EQ(copy.copyStart, 2500u - 40 - 25);
    EXPECT_EQ(copy.samples.size(), 300u + 2 * (40 + 25));
    c.prepareLaneCopy(0, kLength, reach, 40); // a plain part gets none
    EXPECT_EQ(world.lane(0).comparedCopy.generation, 0u);

    // Mixing through the copy gives what the direct reads give.
    const SumPart part = c.partsDifference[1];
    // Positions 2,450 to 2,649 make lane 1 read from 2,440 to 2,670, which lies wholly inside the
    // copy.
    std::vector<float> viaCopy(200);
    std::vector<float> direct(200);
    c.mixParts(std::span(&part, 1), kLength, 2450, viaCopy);
    // Makes the copy out of date, so the second mix has to read the image. Both ways put the same
    // samples through the same arithmetic, hence the exact comparison.
    world.lane(1).comparedCopy.generation = 0;
    c.mixParts(std::span(&part, 1), kLength, 2450, direct);
    EXPECT_EQ(viaCopy, direct);
    expectMix(c.partsDifference, 2450, 200, "after the copy");

    // Changes over more than 131,072 samples: no copy, and mixing reads directly.
    SumsWorld wide(2);
    wide.settings = world.settings;
    // The kernels are keyed by track id, so this relies on both worlds giving their lanes the same
    // ids.
    wide.compare.shiftKernels = world.compare.shiftKernels;
    wide.compare.buildPartLists();
    wide.draw(1, signals[1], 150000, 150000);
    wide.compare.frameCounter = 1;
    wide.compare.prepareLaneCopy(1, 150000, reach, 40);
    EXPECT_EQ(wide.lane(1).comparedCopy.generation, 0u);
    std::vector<float> got(64);
    const SumPart widePart = wide.compare.partsDifference[1];
    wide.compare.mixParts(std::span(&widePart, 1), 150000, 90000, got);
    double want = 0.0;
    for (std::size_t k = 0; k < 32; ++k)
        want += (*widePart.taps)[k] * signals[1][90000 + 5 - 15 + k];
    // Tap k reads position 90,000 + 5 - 15 + k, that is the lag of 5 and then 15 samples back to
    // the first tap. The sign is turned because lane 1 is subtracted in the difference.
    EXPECT_NEAR(got[0], -want, 1e-5);
}

// Over seeded sweep writes (across the cursor, wrapping at the image's end), with a skipped frame
// now and then, the kept levels equal levels computed afresh from the mixed parts whenever they
// have no refresh pending.
TEST_F(Sweeps, KeptLevelsFollowTheSweepsAsAFreshComputationWould)
{
    Compare& c = world.compare;
    const std::vector<SumPart> parts = c.partsDifference;
    const PartsReach r = partsReach(parts);
    // The two ends swap roles here: a sample read ahead affects mixed positions before it. With
    // reads from -25 to 21, a change at 1,000 alters the mix from 979 to 1,025.
    const Reach reach{static_cast<std::uint64_t>(r.highest), static_cast<std::uint64_t>(-r.lowest)};
    // Lane 2's part alone, whose levels are kept with the lane, is followed beside those of the
    // whole difference.
    const SumPart lanePart = c.partFor(2);
    const PartsReach lr = partsReach(std::span(&lanePart, 1));
    const Reach laneReach{static_cast<std::uint64_t>(lr.highest),
                          static_cast<std::uint64_t>(-lr.lowest)};
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::uint64_t> step(1, 900);
    int compared = 0;
    int rolled = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        // Frames 16, 33 and 50 follow a skipped one.
        const std::uint64_t skip = frame % 17 == 16 ? 2 : 1;
        nextFrame(step(rng), skip);
        // The copies carry the number of the current frame, so they are made after nextFrame and
        // before the levels that mix through them.
        for (std::uint64_t i = 0; i < 3; ++i)
            c.prepareLaneCopy(i, kLength, reach, 30);
        // Many jobs: the rolling refresh takes several frames.
        const bool sumBusy =
            c.updateSumStats(c.differenceLevels, parts, reach, kLength, kBlock, 400);
        c.updateSumStats(world.lane(2).shiftLevels, std::span(&lanePart, 1), laneReach, kLength,
                         kBlock, 400);
        rolled += sumBusy ? 1 : 0;
        // In whole numbers 2,097,152 / 400 = 5,242 and 5,242 / 9 = 582, which leaves 4,000 - 582 =
        // 3,418 samples pending after this call.
        if (skip == 2)
        {
            // A skipped frame: every sample is refreshed again, 2^21 / 400 jobs / weight 9 now.
            EXPECT_EQ(c.differenceLevels.pending, kLength - 2097152 / 400 / 9);
        }
        // Comes before the early continue, so that a frame without a comparison does not pass its
        // ranges on to the next one.
        clearDirty();
        // During a refresh some blocks may still hold values from before the skipped frame. The
        // lane's levels are updated in the same calls with the same job count, so this one check
        // stands for both.
        if (c.differenceLevels.pending != 0)
            continue;
        ++compared;
        for (const auto& [kept, mixed] :
             {std::pair{&c.differenceLevels.levels, std::span<const SumPart>(parts)},
              std::pair{&world.lane(2).shiftLevels.levels, std::span<const SumPart>(&lanePart, 1)}})
        {
            const std::span<const SumPart> list = mixed;
            LevelBlocks fresh;
            fresh.configure(kLength, kBlock);
            fresh.update(0, kLength,
                         [&](std::uint64_t at, std::span<float> out)
                         {
                             c.mixParts(list, kLength, at, out);
                             return true;
                         });
            ASSERT_EQ(kept->blocks().size(), fresh.blocks().size());
            for (std::size_t b = 0; b < fresh.blocks().size(); ++b)
            {
                // Exact, so the kept sums may not collect rounding drift from frame to frame.
                ASSERT_EQ(kept->blocks()[b].sumSquares, fresh.blocks()[b].sumSquares)
                    << "frame " << frame << " block " << b;
                ASSERT_EQ(kept->blocks()[b].peak, fresh.blocks()[b].peak);
            }
        }
    }
    // Guards against an empty pass: enough frames must really have been compared, and the refresh
    // must really have spread over several frames.
    EXPECT_GT(compared, 30);
    EXPECT_GT(rolled, 6);
}

TEST_F(Sweeps, BlockEnergiesEqualADirectMeasurement)
{
    Compare& c = world.compare;
    // A sample that is not finite in lane 2: its blocks hold invalid samples.
    signals[2][drawn + 40] = std::nanf("");
    // Frame 6,540 lands at image position 2,540. Lane 2's 32 taps carry its NaN into the mixed
    // samples 2,534 to 2,565, all of them in block 25.
    nextFrame(100);
    const std::vector<SumPart> parts = c.partsDifference;
    const PartsReach r = partsReach(parts);
    const Reach reach{static_cast<std::uint64_t>(r.highest), static_cast<std::uint64_t>(-r.lowest)};
    // With a single job the share of the refresh exceeds the 4,000 samples of the image, so the
    // levels are complete after one call.
    c.updateSumStats(c.differenceLevels, parts, reach, kLength, kBlock, 1);
    // The lane frames keep a lane's own levels; its shifted ones follow its compare part.
    for (std::uint64_t i = 0; i < 3; ++i)
    {
        LevelBlocks& own = world.lane(i).levels;
        own.configure(kLength, kBlock);
        own.update(0, kLength,
                   [&](std::uint64_t at, std::span<float> out)
                   { return world.lane(i).image.read(0, at, out); });
        const SumPart p = c.partFor(i);
        const PartsReach pr = partsReach(std::span(&p, 1));
        c.updateSumStats(
            world.lane(i).shiftLevels, std::span(&p, 1),
            {static_cast<std::uint64_t>(pr.highest), static_cast<std::uint64_t>(-pr.lowest)},
            kLength, kBlock, 1);
    }
    const std::vector<DirtyRange> ranges{{37, 1290}, {2480, 2620}, {3950, 3999}, {10, 10}};
    std::vector<std::vector<double>> partEnergies;
    std::vector<std::span<const double>> spans;
    std::vector<double> sumEnergies;
    c.collectBlockEnergies(ranges, kLength, kBlock, parts, c.differenceLevels, partEnergies, spans,
                           sumEnergies);

    // Pieces: [37, 100), blocks 1 ... 11, [1200, 1290); [2480, 2500), blocks 25, [2600, 2620);
    // [3950, 3999).
    std::vector<DirtyRange> pieces{{37, 100}};
    for (std::uint64_t j = 1; j < 12; ++j)
        pieces.push_back({j * kBlock, j * kBlock + kBlock});
    pieces.insert(pieces.end(),
                  {{1200, 1290}, {2480, 2500}, {2500, 2600}, {2600, 2620}, {3950, 3999}});
    // Ranges are split at block borders: [37, 1290) gives 63 samples, 11 whole blocks and 90
    // samples. The empty range {10, 10} adds no piece, so 1 + 11 + 5 = 17 are expected.
    ASSERT_EQ(sumEnergies.size(), pieces.size());
    ASSERT_EQ(partEnergies.size(), 3u);
    ASSERT_EQ(spans.size(), 3u);
    for (std::size_t k = 0; k < pieces.size(); ++k)
    {
        const auto b = static_cast<std::int64_t>(pieces[k].from);
        const std::size_t n = pieces[k].to - pieces[k].from;
        const std::vector<double> sum = reference(parts, b, n);
        double want = 0.0;
        for (const double v : sum)
            want += std::isfinite(v) ? v * v : 0.0;
        EXPECT_NEAR(sumEnergies[k], want, 1e-5 * want + 1e-9) << "piece " << k;
        for (std::size_t p = 0; p < 3; ++p)
        {
            // Taken alone, a part is blanked only where it crosses the seam itself, not where
            // another part does.
            const std::vector<double> alone = reference(std::span(&parts[p], 1), b, n);
            double e = 0.0;
            // The sum decides which samples count, for the parts as well: where lane 2's NaN
            // spoils the sum, the finite samples of the other lanes are left out too, so all
            // energies cover the same samples.
            for (std::size_t i = 0; i < n; ++i)
                e += std::isfinite(sum[i]) ? alone[i] * alone[i] : 0.0;
            EXPECT_NEAR(partEnergies[p][k], e, 1e-5 * e + 1e-9) << "piece " << k << " part " << p;
            // The spans only point into partEnergies, which therefore has to outlive them
            // unchanged.
            EXPECT_EQ(spans[p].data(), partEnergies[p].data());
        }
    }
}

TEST_F(Sweeps, ADrawnLaneReadsAroundTheImageOnlyWithoutFractionalParts)
{
    Compare& c = world.compare;
    c.frameCounter = 5;
    c.cursorIndex = 2500;
    const std::vector<float> x = image(1);
    const auto L = static_cast<std::int64_t>(kLength);
    const SumPart plain{1, -7, -1.0f, 0.0f, nullptr, false};
    const SumPart fractional = c.partFor(1);
    ASSERT_TRUE(fractional.taps);
    for (const std::int64_t position : {std::int64_t{-120}, L - 50})
    {
        // Inside the image the parts are mixed; outside it a plain part reads around it.
        const std::int64_t d = std::clamp<std::int64_t>(-position, 0, 200);
        // [d, e) is the part of the output that lies inside the image. For position -120 it is
        // [120, 200), for 3,950 it is [0, 50).
        const std::int64_t e = std::clamp<std::int64_t>(L - position, d, 200);
        std::vector<float> out(200);
        c.sweepPartReader(std::span(&plain, 1), kLength, position, out);
        const std::vector<double> mixed =
            reference(std::span(&plain, 1), position + d, static_cast<std::size_t>(e - d));
        for (std::int64_t i = 0; i < 200; ++i)
        {
            const float got = out[static_cast<std::size_t>(i)];
            // The remainder of a negative number is negative in C++, hence the added L: for
            // position -120 and i = 0, -127 becomes 3,873.
            const std::int64_t q = ((position + i - 7) % L + L) % L;
            if (i >= d && i < e)
                EXPECT_EQ(got, mixed[static_cast<std::size_t>(i - d)]) << position << " " << i;
            else
                EXPECT_EQ(got, -x[static_cast<std::size_t>(q)]) << position << " " << i;
        }

        // out still holds the plain part's samples, so the NaNs expected outside the image have to
        // be written by this call.
        c.sweepPartReader(std::span(&fractional, 1), kLength, position, out);
        const std::vector<double> inside =
            reference(std::span(&fractional, 1), position + d, static_cast<std::size_t>(e - d));
        for (std::int64_t i = 0; i < 200; ++i)
        {
            if (i >= d && i < e)
                EXPECT_NEAR(out[static_cast<std::size_t>(i)],
                            inside[static_cast<std::size_t>(i - d)], 1e-5);
            else
                EXPECT_TRUE(std::isnan(out[static_cast<std::size_t>(i)])) << position << " " << i;
        }
    }
}

TEST_F(Sweeps, ALaneThatIsNotShownRaisesTheMapsError)
{
    // The world has lanes 0 to 2 only, so lane 7 has no entry to be found.
    const SumPart beyond{7, 0, 1.0f, 0.0f, nullptr, false};
    std::vector<float> out(10);
    EXPECT_THROW(
        {
            try
            {
                // EXPECT_THROW checks the type alone; the inner catch checks the text and throws
                // on, so that the outer check still sees the exception.
                world.compare.mixParts(std::span(&beyond, 1), kLength, 0, out);
            }
            catch (const std::out_of_range& e)
            {
                // This is the wording of the Microsoft standard library's map::at; other standard
                // libraries word it differently.
                EXPECT_STREQ(e.what(), "invalid map<K, T> key");
                throw;
            }
        },
        std::out_of_range);
}

} // namespace
} // namespace kelmar::engine::analysis
