/*
 * Exercises how a Compare schedules lag searches between the own track and the other tracks, and
 * what it derives from their results. A CompareWorld supplies the lanes and settings; prepare()
 * names the lane whose search should start, align() or startAlignment() runs it, and
 * failAlignment() records a start that could not run. Results are stored by track id, and
 * buildTriples() and buildPartLists() must run after them to turn them into readouts and parts.
 * Positions are sample counts at 48 kHz, passed in by hand, so 24,000 means 0.5 s and each timing
 * can be tested to the exact sample. Lanes are looked up by id because the own track's index is
 * not assumed.
 */
#include "engine/analysis/compare/compare_world.h"
#include "engine/analysis/vector_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::CompareWorld;

// Value of the compareLane setting that selects the difference mode; the tests write 0.0 for the
// sum mode.
constexpr double kDifference = 1.0;

// The same seed gives the same samples again, so a pair made from two seeds is unrelated yet
// repeatable.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(n);
    for (float& x : out)
        x = dist(gen);
    return out;
}

// A broadband signal that can be read at any fractional time: sines from 100 Hz to 12 kHz with
// scattered phases.
double broadband(double t)
{
    // The highest sine is 100 + 250 * 47 = 11,850 Hz, well below half the 48 kHz rate. A
    // fractional delay is therefore exact here: the formula is evaluated at the shifted time and
    // nothing is interpolated.
    double sum = 0.0;
    for (int k = 0; k < 48; ++k)
    {
        const double f = 100.0 + 250.0 * k;
        sum += std::sin(2.0 * std::numbers::pi * f * t / 48000.0 + 0.7 * k * k);
    }
    // Keeps the sum of 48 unit sines within 48 * 0.05 = 2.4.
    return 0.05 * sum;
}

// Normalised correlation at lag 0, with no mean removed. b must be at least as long as a, and a
// silent input gives 0 / 0, a NaN.
double correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// B is A delayed by `delay` samples and scaled by `gain`.
struct DelayedPair
{
    std::vector<float> a;
    std::vector<float> b;
};

// A positive delay makes B late: b[i] is the signal at time i - delay, so with delay 3 the value
// of a[0] turns up in b[3]. A gain of -1 inverts B.
DelayedPair delayedPair(std::size_t n, double delay, double gain)
{
    DelayedPair p{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i)
    {
        p.a[i] = static_cast<float>(broadband(static_cast<double>(i)));
        p.b[i] = static_cast<float>(gain * broadband(static_cast<double>(i) - delay));
    }
    return p;
}

// Each lane owns three consecutive floats: correlation, offset in samples and polarity. Lane 2 is
// read from elements 6 to 8.
std::vector<float> tripleOf(const Compare& c, std::uint64_t lane)
{
    return {c.triples.begin() + static_cast<std::ptrdiff_t>(3 * lane),
            c.triples.begin() + static_cast<std::ptrdiff_t>(3 * lane + 3)};
}

// The own track is the reference and has no search against itself, so its correlation and offset
// are NaN and its polarity is 0. NaN compares unequal even to itself, hence isnan instead of
// EXPECT_EQ.
void expectOwnTriple(const Compare& c, std::uint64_t own)
{
    const std::vector<float> t = tripleOf(c, own);
    EXPECT_TRUE(std::isnan(t[0]) && std::isnan(t[1]));
    EXPECT_EQ(t[2], 0.0f);
}

TEST(CompareScheduling, NewTracksBackToBackThenTheDueOnesByStartThrottledUnlessBursting)
{
    CompareWorld world(4);
    world.play();
    world.blocks(1);
    Compare& c = world.compare;
    const std::uint64_t own = world.laneOf(world.ownId);
    // Runs a whole search inside one call. What it finds is irrelevant here; only the start
    // position it records matters for the order that follows.
    const auto quick = [&](std::uint64_t lane, std::uint64_t at)
    { world.align(lane, noise(512, 1), noise(512, 2), at); };

    // New tracks go in lane order, without the throttle.
    std::vector<std::uint64_t> order;
    // Leaves the four tracks with starts of 1000, 2000, 3000 and 4000, which decide who is oldest
    // further down.
    for (std::uint64_t at = 1000; at <= 4000; at += 1000)
    {
        const std::optional<std::uint64_t> lane = world.prepare(at);
        ASSERT_TRUE(lane.has_value()) << "at " << at;
        EXPECT_EQ(c.alignmentPending, at < 4000) << "more new tracks wait";
        order.push_back(*lane);
        quick(*lane, at);
    }
    std::vector<std::uint64_t> others;
    for (std::uint64_t i = 0; i < 5; ++i)
        if (i != own)
            others.push_back(i);
    EXPECT_EQ(order, others);
    EXPECT_FALSE(c.burst) << "playing: the first frame's re-key does not burst";

    // The earliest recheck falls at 1000 + 24,000 = 25,000, so 4100 is too soon for all four. By
    // 30,000 even the track started at 4000 is due, since 28,000 has passed.
    EXPECT_EQ(world.prepare(4100), std::nullopt);
    EXPECT_FALSE(c.alignmentPending) << "nothing is due before 0.5 s";

    // All due: the oldest start goes first; the next waits 0.1 s of own capture.
    EXPECT_EQ(world.prepare(30000), others[0]);
    EXPECT_TRUE(c.alignmentPending);
    quick(others[0], 30000);
    // The throttle counts from the last start: 30,000 + 4800 = 34,800, so this call is one sample
    // early and the next one just in time.
    EXPECT_EQ(world.prepare(34799), std::nullopt);
    EXPECT_TRUE(c.alignmentPending) << "due but throttled";
    EXPECT_EQ(world.prepare(34800), others[1]);
    quick(others[1], 34800);

    // A running search survives frames and a range change of the difference mode...
    EXPECT_EQ(world.prepare(40000), others[2]);
    c.signalA = noise(512, 3);
    c.signalB = noise(512, 4);
    // Started but not stepped, so the job stays active and the following frames meet a search in
    // progress.
    c.startAlignment(others[2], 4, 1, false, 40000);
    // The track started at 4000 is due and the throttle has run out, but a running search keeps
    // another from being handed out.
    EXPECT_EQ(world.prepare(50000), std::nullopt);
    EXPECT_TRUE(c.job.active && c.alignmentPending);
    world.settings.set(SettingId::compareLane, kDifference);
    world.prepare(50000); // the mode's own re-key drops it
    EXPECT_FALSE(c.job.active);
    // Starts the search again in the new mode, so the next check sees the effect of a range change
    // alone.
    c.startAlignment(others[2], 4, 1, false, 50000);
    EXPECT_EQ(world.prepare(50000, 0.5), std::nullopt);
    EXPECT_TRUE(c.job.active) << "a new range keeps the difference mode's search";
    EXPECT_EQ(c.alignments.size(), 4u) << "and its entries";

    // ...and drops on a re-key, which makes every track due and, while stopped, bursts: the
    // oldest starts first (the dropped search's track kept its start of 3000).
    world.host.playing = false;
    // Feeds a block after the transport stops, so the stopped state is in place before the mode
    // change re-keys the searches.
    world.blocks(1);
    world.settings.set(SettingId::compareLane, 0.0);
    EXPECT_EQ(world.prepare(50001), others[2]);
    EXPECT_FALSE(c.job.active);
    EXPECT_TRUE(c.burst);
    quick(others[2], 50001);
    // The starts now stand at 3000, 4000, 30,000 and 34,800 for others[2], [3], [0] and [1], which
    // is the order the burst follows. The calls lie one sample apart, far inside the 4800 of the
    // throttle.
    EXPECT_EQ(world.prepare(50002), others[3]) << "no throttle while bursting";
    quick(others[3], 50002);
    EXPECT_EQ(world.prepare(50003), others[0]);
    quick(others[0], 50003);
    EXPECT_EQ(world.prepare(50004), others[1]);
    EXPECT_FALSE(c.burst || c.alignmentPending) << "the last due track ends the burst";
}

// Covers the two retry rules for a search that could not start. Live, the retry waits for a short
// period and also for the throttle; frozen, where positions do not advance, a count of attempts
// limits it instead.
TEST(CompareScheduling, FailedStartsRetryAfter50msLiveAndAtOnceTwiceWhileFrozen)
{
    CompareWorld world(1);
    world.play();
    world.blocks(2);
    Compare& c = world.compare;
    const std::uint64_t other = 1 - world.laneOf(world.ownId);
    const std::uint64_t id = world.lanes.shownIds()[other];

    ASSERT_EQ(world.prepare(10000), other);
    c.alignments[id].result.related = true; // an older result, which a failed start keeps
    // Records the attempt without touching the stored result, and sets the short recheck period of
    // 2400 samples, 50 ms.
    c.failAlignment(other, 10000, world.rate);
    EXPECT_TRUE(c.alignments.at(id).result.related);
    EXPECT_EQ(c.alignments.at(id).recheckPeriod, 2400);
    // Two limits apply after the failure at 10,000: the track is due at 10,000 + 2400 = 12,400,
    // and the throttle ends at 10,000 + 4800 = 14,800. The later one decides, and alignmentPending
    // tells the two waits apart.
    EXPECT_EQ(world.prepare(12399), std::nullopt);
    EXPECT_FALSE(c.alignmentPending);
    EXPECT_EQ(world.prepare(12400), std::nullopt) << "due, but 0.1 s after the last start";
    EXPECT_TRUE(c.alignmentPending);
    EXPECT_EQ(world.prepare(14800), other);

    ASSERT_TRUE(world.control.captureAndFreeze(world.rate, 1024, std::nullopt));
    // The position stays at 20,000 throughout, so the retries cannot come from elapsed time. The
    // first two failures keep the burst going and the third ends it.
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        ASSERT_EQ(world.prepare(20000), other) << "attempt " << attempt;
        c.failAlignment(other, 20000, world.rate);
        EXPECT_EQ(c.alignments.at(id).attempts, attempt);
        EXPECT_EQ(c.burst, attempt < 3);
    }
    EXPECT_EQ(world.prepare(900000), std::nullopt) << "frozen: no time passes";
    EXPECT_EQ(world.prepare(900000, 0.5), other) << "a re-key retries";
    c.failAlignment(other, 900000, world.rate);
    // Releasing the hold brings the throttle back. The last failure was at 900,000, so the retry
    // comes at 904,800, and the attempt count is 0 again.
    world.control.stopHolding();
    EXPECT_EQ(world.prepare(900000, 0.5), std::nullopt) << "playing: the throttle holds";
    EXPECT_TRUE(c.alignmentPending);
    EXPECT_EQ(world.prepare(904800, 0.5), other) << "the release retries";
    EXPECT_EQ(c.alignments.at(id).attempts, 0);
}

// Rings of 2^20 at 48 kHz with the own window late in the capture: the common stretch begins
// before the window, which only signed positions express.
TEST(CompareScheduling, TheDifferenceModesWindowReachesBeforeTheWindowStart)
{
    CompareWorld world(1);
    world.settings.set(SettingId::compareLane, kDifference);
    Compare& c = world.compare;
    const std::uint64_t own = world.laneOf(world.ownId);
    // Holds 2,000,000 - 951,424 = 1,048,576 readable frames, exactly 2^20. The other source has
    // the same amount at different positions: 1,500,000 - 451,424.
    testing::VectorSource ownSource({std::vector<float>(2'000'000, 0.25f)});
    ownSource.setOldest(951'424);
    testing::VectorSource otherSource({std::vector<float>(1'500'000, 0.25f)});
    otherSource.setOldest(451'424);
    c.sources.assign(2, {});
    // The second field is the ring position of the window start, so window positions are relative
    // to it. Both sources end 48,000 after it (2,000,000 - 1,952,000 and 1,500,000 - 1,452,000),
    // and 48,000 - 384,000 gives the expected start of -336,000.
    c.sources[own] = {&ownSource, 1'952'000, 1, false};
    c.sources[1 - own] = {&otherSource, 1'452'000, 1, false};

    const SignalWindow w = c.differenceWindow(own, 1 - own, world.rate);
    EXPECT_EQ(w, (SignalWindow{-336'000, 48'000}));
    EXPECT_EQ(w.length(), 384'000u) << "8 s";

    // The sum job's needs: a source whose oldest frame moved past them.
    c.sums.laneNeeds.assign(2, 0);
    // A need equal to the oldest frame is still met. Moving the oldest frame on by one sample is
    // enough to report that the source has moved.
    c.sums.laneNeeds[own] = 951'424;
    c.sums.laneNeeds[1 - own] = 451'424;
    EXPECT_FALSE(c.sourcesMoved());
    otherSource.setOldest(451'425);
    EXPECT_TRUE(c.sourcesMoved());

    c.sources[1 - own].absent = true;
    EXPECT_FALSE(c.sourcesMoved()) << "an absent lane is not read";
    EXPECT_EQ(c.differenceWindow(own, 1 - own, world.rate).length(), 0u);
    EXPECT_THROW(c.differenceWindow(own, 2, world.rate), std::out_of_range);
}

// Checks which stretch of the image a search reads. It ends at the sweep cursor and may start
// below 0, meaning it wraps into the previous pass; where the cursor is of no use, the visible
// range is taken instead.
TEST(CompareScheduling, SweepAndVisibleWindows)
{
    CompareWorld world(1);
    Compare& c = world.compare;
    struct Row
    {
        bool difference;
        std::uint64_t cursor;
        std::int64_t first;
        std::int64_t end;
        SignalWindow expected;
    };
    // An image of 96,000 samples (2 s) with the view [24,000, 72,000).
    const Row rows[] = {
        {false, 48'000, 24'000, 72'000, {-48'000, 48'000}}, // behind the cursor, wrapping
        {false, 24'000, 24'000, 72'000, {24'000, 72'000}},  // the cursor at the view's edge
        {true, 10'000, 24'000, 72'000, {-86'000, 10'000}},  // any cursor in difference mode
        {true, 96'001, 24'000, 72'000, {24'000, 72'000}},   // a cursor past the image
    };
    for (const Row& r : rows)
    {
        world.settings.set(SettingId::compareLane, r.difference ? kDifference : 0.0);
        c.cursorIndex = r.cursor;
        // Traced for the first row: the cursor at 48,000 minus the image length of 96,000 gives a
        // start of -48,000. In the third row 10,000 - 96,000 gives -86,000, although that cursor
        // lies outside the view.
        EXPECT_EQ(c.sweepWindow(96'000, r.first, r.end, world.rate), r.expected)
            << r.difference << " " << r.cursor;
    }
    // The image is longer than the 8 s limit of 384,000 samples, so the window starts at 116,000
    // and does not wrap.
    c.cursorIndex = 500'000;
    EXPECT_EQ(c.sweepWindow(1'000'000, 0, 1'000'000, world.rate),
              (SignalWindow{500'000 - 384'000, 500'000}));
    EXPECT_EQ(Compare::visibleWindow(-1000, 500'000, world.rate),
              (SignalWindow{500'000 - 384'000, 500'000}));
    // A range whose end lies before its start gives an empty window, not a huge unsigned length.
    EXPECT_EQ(Compare::visibleWindow(10, 5, world.rate).length(), 0u);

    world.settings.set(SettingId::compareLane, 0.0);
    const AlignmentParameters sum = c.alignmentParameters(world.rate);
    world.settings.set(SettingId::compareLane, kDifference);
    const AlignmentParameters diff = c.alignmentParameters(world.rate);
    // At 48 kHz the sum mode searches 10 ms either way and the difference mode 250 ms; blocks are
    // 10 ms long in both.
    EXPECT_EQ(sum.maxLag, 480u);
    EXPECT_EQ(diff.maxLag, 12'000u);
    EXPECT_EQ(sum.blockLength, 480u);
    EXPECT_TRUE(diff.refine && !sum.refine);
    // A rate that is not a number must still give a block of at least one sample.
    EXPECT_EQ(c.alignmentParameters(std::numeric_limits<double>::quiet_NaN()).blockLength, 1u);
}

// The tracks' rings fed block by block: the other track is the own one delayed by 10 samples.
TEST(CompareResults, ADelayedTrackInSumModeGivesItsLagAndShiftsItsSignedPart)
{
    CompareWorld world(1);
    world.play();
    const auto ownSignal = [](std::uint64_t f) { return static_cast<float>(broadband(f)); };
    const auto late = [](std::size_t, std::uint64_t f)
    { return static_cast<float>(broadband(static_cast<double>(f) - 10.0)); };
    // 40 blocks of 512 frames add 20,480 frames per track, far below the 8 s window limit and the
    // ring size, so the window below can start at 0.
    world.feedSignals(40, ownSignal, late);
    Compare& c = world.compare;
    const std::uint64_t own = world.laneOf(world.ownId);
    const std::uint64_t other = 1 - own;

    const std::uint64_t newest = world.own->ring.newest();
    const std::optional<std::uint64_t> lane = world.prepare(newest);
    ASSERT_EQ(lane, other);
    const SignalWindow w = Compare::visibleWindow(0, static_cast<std::int64_t>(newest), world.rate);
    const std::vector<float> a =
        world.ringSamples(*world.own, static_cast<std::uint64_t>(w.start), w.length());
    const std::vector<float> b =
        world.ringSamples(*world.tracks[0], static_cast<std::uint64_t>(w.start), w.length());
    world.align(other, a, b, newest);
    c.buildTriples();
    c.buildPartLists();

    const std::vector<float> t = tripleOf(c, other);
    // The first value describes the tracks as they stand, at lag 0, and not the higher match after
    // shifting. The offset next to it is exactly 10 because the sum mode does not refine to
    // fractions.
    EXPECT_NEAR(t[0], correlation(a, b), 1e-4);
    EXPECT_EQ(t[1], 10.0f);
    EXPECT_EQ(t[2], 1.0f);
    expectOwnTriple(c, own);
    EXPECT_EQ(c.partsSigned[other].shift, 10);
    EXPECT_EQ(c.partsSigned[other].gain, 1.0f);
    EXPECT_EQ(c.partsPlain[other].shift, 0);
    EXPECT_FALSE(c.partFor(other).aligned) << "the sum mode draws lanes plainly";
    EXPECT_TRUE(c.signalA.empty()) << "the finder's previous (empty) vectors come back";
}

// Follows one polarity of -1 through the lists. The signed part carries it as its gain, while the
// difference part multiplies it by the -1 that subtracts the track.
TEST(CompareResults, AnInvertedTrackIsFlippedInTheSignedAndAlignedDifferenceParts)
{
    CompareWorld world(1);
    Compare& c = world.compare;
    const std::uint64_t own = world.laneOf(world.ownId);
    const std::uint64_t other = 1 - own;
    const DelayedPair p = delayedPair(8192, 3.0, -1.0);

    world.align(other, p.a, p.b, 100);
    c.buildPartLists();
    c.buildTriples();
    EXPECT_EQ(tripleOf(c, other)[2], -1.0f);
    EXPECT_EQ(c.partsSigned[other].gain, -1.0f);
    EXPECT_EQ(c.partsSigned[other].shift, 3);
    EXPECT_TRUE(c.shiftKernels.empty()) << "the sum mode does not refine";

    world.settings.set(SettingId::compareLane, kDifference);
    // Only 100 samples have passed since the last start, but the mode change makes the track due
    // again, and with no playback there is no throttle to wait for.
    ASSERT_EQ(world.prepare(200), other);
    world.align(other, p.a, p.b, 200);
    ASSERT_EQ(c.shiftKernels.size(), 1u);
    c.buildPartLists();
    // Subtracting gives -1 and the inverted polarity another -1, so the aligned gain is -1 * -1 =
    // 1. With align off the polarity is ignored and the plain -1 of the subtraction remains.
    EXPECT_EQ(c.partsDifference[other].gain, 1.0f) << "align on: -1 flipped";
    EXPECT_TRUE(c.partsDifference[other].aligned);
    EXPECT_EQ(c.partsDifference[own].gain, 1.0f);
    EXPECT_EQ(c.partsSigned[other].gain, -1.0f);
    // The drawn part is not subtracted, so its gain is the polarity alone and differs in sign from
    // the difference part of the same lane.
    const SumPart drawn = c.partFor(other);
    EXPECT_TRUE(drawn.aligned);
    EXPECT_EQ(drawn.gain, -1.0f) << "drawn with its polarity corrected";
    EXPECT_EQ(partShift(drawn), (PartShift{drawn.shift, -1.0f, drawn.fraction}));

    world.settings.set(SettingId::align, 0.0);
    c.buildPartLists();
    EXPECT_EQ(c.partsDifference[other].gain, -1.0f) << "align off";
    EXPECT_FALSE(c.partsDifference[other].aligned);
    EXPECT_FALSE(c.partFor(other).aligned);
    EXPECT_EQ(partShift(c.partFor(other)), std::nullopt);
}

TEST(CompareResults, SwitchingTheModeInvalidatesTheResultsAndTheDifferenceModeRefines)
{
    CompareWorld world(1);
    Compare& c = world.compare;
    const std::uint64_t other = 1 - world.laneOf(world.ownId);
    const DelayedPair p = delayedPair(16384, 10.5, 1.0);
    // Settles on the sum mode first, so the next call sees a real change of mode. The values set
    // after it stand in for finished results.
    c.followMode();
    c.sumGain = 3.0f;
    c.fixedGain = 3.0f;
    c.resultsFinal = true;

    world.settings.set(SettingId::compareLane, kDifference);
    c.followMode();
    EXPECT_TRUE(std::isnan(c.sumGain) && std::isnan(c.fixedGain) && std::isnan(c.nullDepth));
    EXPECT_TRUE(c.resultDifference && c.alignActive);
    EXPECT_FALSE(c.resultsFinal);

    ASSERT_EQ(world.prepare(100), other);
    world.align(other, p.a, p.b, 100);
    c.buildTriples();
    const float offset = tripleOf(c, other)[1];
    // Half a sample cannot be expressed by a whole lag, so this passes only if the difference mode
    // refined the peak to within 1/32 of a sample.
    EXPECT_NEAR(offset, 10.5f, 1.0f / 32.0f);
    EXPECT_NE(offset, std::round(offset));

    // Align off alone leaves the gains but not their finality.
    c.nullDepth = -40.0f;
    c.resultsFinal = true;
    // Plants a running sum job, to show that switching align off also drops work begun with the
    // old parts.
    c.sums.pending = true;
    world.settings.set(SettingId::align, 0.0);
    c.followMode();
    EXPECT_EQ(c.nullDepth, -40.0f);
    EXPECT_FALSE(c.resultsFinal || c.sums.pending || c.alignActive);
}

// Another lane channel means other signals, so old results no longer apply: entries, kernels and
// result ids are cleared and each track counts as new.
TEST(CompareResults, ALaneChannelChangeSearchesAllAgainNewFirst)
{
    CompareWorld world(2);
    Compare& c = world.compare;
    const std::uint64_t own = world.laneOf(world.ownId);
    std::vector<std::uint64_t> others;
    for (std::uint64_t i = 0; i < 3; ++i)
        if (i != own)
            others.push_back(i);
    for (const std::uint64_t lane : others)
    {
        ASSERT_EQ(world.prepare(100), lane);
        world.align(lane, noise(512, 5), noise(512, 6), 100);
    }
    // Filler entries; their only purpose is to be gone after the channel change.
    c.resultIds = {1, 2};
    c.shiftKernels[world.lanes.shownIds()[others[0]]] = {};

    world.settings.set(SettingId::laneChannel, 0.0);
    EXPECT_EQ(world.prepare(100), others[0]);
    EXPECT_TRUE(c.alignments.empty() && c.shiftKernels.empty() && c.resultIds.empty());
    world.align(others[0], noise(512, 5), noise(512, 6), 100);
    // A period of 0 makes this track due at once, at the same position. That puts a due track and
    // a new one in competition in the next call.
    c.alignments.at(world.lanes.shownIds()[others[0]]).recheckPeriod = 0;
    EXPECT_EQ(world.prepare(100), others[1]) << "the new track before the due one";
    world.align(others[1], noise(512, 5), noise(512, 6), 100);
    EXPECT_EQ(world.prepare(100), others[0]);
}

TEST(CompareResults, NoSearchInTheFrameWhereAFrozenViewMoved)
{
    CompareWorld world(1);
    world.blocks(4);
    Compare& c = world.compare;
    const std::uint64_t other = 1 - world.laneOf(world.ownId);
    ASSERT_TRUE(world.control.captureAndFreeze(world.rate, 1024, std::nullopt));
    ASSERT_EQ(world.prepare(100, 1.0, 0), other);
    c.failAlignment(other, 100, world.rate); // due again at once while frozen

    // The window start moves from 0 to 64, so the due search is held back for this frame only. The
    // next call passes 64 again, counts as still, and may search.
    EXPECT_EQ(world.prepare(100, 1.0, 64), std::nullopt);
    EXPECT_TRUE(c.frozenMoved && c.alignmentPending);
    EXPECT_EQ(world.prepare(100, 1.0, 64), other) << "the next frame searches";
    EXPECT_FALSE(c.frozenMoved);
}

// Plants one inverted track with a fractional lag and one upright track with a whole lag, then
// compares how each list turns them into shift, gain and taps.
TEST(CompareParts, PartListsAndTheirReach)
{
    CompareWorld world(2);
    world.settings.set(SettingId::compareLane, kDifference);
    Compare& c = world.compare;
    const std::vector<std::uint64_t>& ids = world.lanes.shownIds();
    const std::uint64_t own = world.laneOf(world.ownId);
    const std::uint64_t a = own == 0 ? 1 : 0;
    // The three lane indices add up to 0 + 1 + 2 = 3, so this is the lane that is neither own nor
    // a.
    const std::uint64_t b = 3 - own - a;
    // The fine lag of -37.4 splits into the whole shift -38 and a fraction of 0.6, rounding down
    // so that the fraction stays positive. The other track's 7.0 has no fraction and gets no taps.
    c.alignments[ids[a]].result = {true, 0.5, true, -38, true, -37.4};
    c.keepShiftKernel(ids[a], c.alignments[ids[a]].result);
    c.alignments[ids[b]].result = {true, 0.9, true, 7, false, 7.0};
    c.keepShiftKernel(ids[b], c.alignments[ids[b]].result);
    c.buildPartLists();

    struct Row
    {
        const char* list;
        const std::vector<SumPart>& parts;
        std::uint64_t lane;
        std::int64_t shift;
        float gain;
        bool taps;
        bool aligned;
    };
    const Row rows[] = {
        {"plain", c.partsPlain, a, 0, 1.0f, false, false},
        {"plain", c.partsPlain, b, 0, 1.0f, false, false},
        {"signed", c.partsSigned, a, -38, -1.0f, false, false},
        {"signed", c.partsSigned, b, 7, 1.0f, false, false},
        {"signed", c.partsSigned, own, 0, 1.0f, false, false},
        {"difference", c.partsDifference, own, 0, 1.0f, false, false},
        {"difference", c.partsDifference, a, -38, 1.0f, true, true},
        {"difference", c.partsDifference, b, 7, -1.0f, false, true},
    };
    for (const Row& r : rows)
    {
        ASSERT_EQ(r.parts.size(), 3u);
        const SumPart& p = r.parts[r.lane];
        EXPECT_EQ(p.lane, r.lane);
        EXPECT_EQ(p.shift, r.shift) << r.list << " " << r.lane;
        EXPECT_EQ(p.gain, r.gain) << r.list << " " << r.lane;
        EXPECT_EQ(p.taps != nullptr, r.taps) << r.list << " " << r.lane;
        EXPECT_EQ(p.aligned, r.aligned) << r.list << " " << r.lane;
    }
    EXPECT_NEAR(c.partsDifference[a].fraction, 0.6f, 1e-5f);
    EXPECT_EQ(c.partsDifference[a].taps->size(), 32u);

    EXPECT_EQ(partsReach(c.partsPlain), (PartsReach{0, 0}));
    EXPECT_EQ(partsReach(c.partsSigned), (PartsReach{-38, 7}));
    const SumPart fractional[] = {c.partsDifference[a]};
    // The 32 taps reach 15 samples below the shift, and -38 - 15 = -53. The upper end is 0 because
    // a reach includes the unshifted position even when the shifts are all negative.
    EXPECT_EQ(partsReach(fractional), (PartsReach{-53, 0})) << "sweep Reach {0, 53}";
    EXPECT_EQ(partsReach(c.partsDifference), (PartsReach{-53, 7}));
    EXPECT_EQ(partsReach({}), (PartsReach{0, 0}));

    // Finds the index of the own track's part. If the span lacks it, the span's size comes back,
    // so callers must compare with the size before indexing.
    EXPECT_EQ(c.referencePart(c.partsDifference), own);
    EXPECT_EQ(c.referencePart(std::span(c.partsDifference).subspan(own + 1)),
              c.partsDifference.size() - own - 1);
    std::vector<PartKey> keys;
    c.partKeys(c.partsSigned, keys);
    ASSERT_EQ(keys.size(), 3u);
    // Keys hold the track id and not the lane index, so they go on naming the same track if the
    // lanes are reordered.
    EXPECT_EQ(keys[a], (PartKey{ids[a], -38, -1.0f, 0.0f}));

    c.active = false;
    c.buildPartLists();
    EXPECT_TRUE(c.partsPlain.empty() && c.partsSigned.empty() && c.partsDifference.empty());
    EXPECT_FALSE(c.partFor(a).aligned);
}

// Kernels are stored under a track id; 7 is an arbitrary key that needs no lane.
TEST(CompareParts, ShiftKernelsAreKeptReplacedOrErased)
{
    CompareWorld world(1);
    Compare& c = world.compare;
    const auto related = [](double lag, bool inverted)
    { return LagResult{true, 0.5, true, std::llround(lag), inverted, lag}; };

    c.keepShiftKernel(7, related(-37.4, false));
    // A copy, because later calls overwrite the map's entry and the checks need the first taps
    // pointer for comparison.
    const ShiftKernel first = c.shiftKernels.at(7);
    EXPECT_EQ(first.lag, -38);
    EXPECT_NEAR(first.fraction, 0.6f, 1e-6f);
    ASSERT_NE(first.taps, nullptr);

    // The fraction moves from 0.6 to 0.59991, a change of 0.00009, so the existing taps are reused
    // instead of computed again.
    c.keepShiftKernel(7, related(-37.40009, false));
    EXPECT_EQ(c.shiftKernels.at(7).taps, first.taps) << "within 1e-4: kept";
    c.keepShiftKernel(7, related(-37.4, true));
    EXPECT_NE(c.shiftKernels.at(7).taps, first.taps) << "the polarity changed";
    EXPECT_TRUE(c.shiftKernels.at(7).inverted);
    c.keepShiftKernel(7, related(-37.3, true));
    EXPECT_NEAR(c.shiftKernels.at(7).fraction, 0.7f, 1e-6f);
    c.keepShiftKernel(7, related(12.0, true));
    EXPECT_EQ(c.shiftKernels.at(7).lag, 12);
    EXPECT_EQ(c.shiftKernels.at(7).taps, nullptr) << "a whole lag needs no taps";
    // Rounding down gives -1 with a fraction of 1 - 1e-12, which becomes 1.0 as a float. It has to
    // carry into the lag, giving 0 with fraction 0, to keep fractions below 1.
    c.keepShiftKernel(7, related(-1e-12, false));
    EXPECT_EQ(c.shiftKernels.at(7).lag, 0) << "a fraction that rounds to 1 is the next sample";
    EXPECT_EQ(c.shiftKernels.at(7).fraction, 0.0f);

    // A result without a relation removes the entry, so no kernel from an earlier search is left
    // to be applied.
    c.keepShiftKernel(7, LagResult{});
    EXPECT_TRUE(c.shiftKernels.empty());
}

TEST(CompareParts, NeedsRedrawAndTheCompareLanesInvalidBit)
{
    CompareWorld world(14);
    Compare& c = world.compare;
    ASSERT_EQ(world.lanes.shownIds().size(), 15u);
    EXPECT_FALSE(c.needsRedraw());
    // Raises one counter and puts it back to 0, so each check shows that this counter alone asks
    // for a redraw.
    const auto pending = [&](std::uint64_t& counter)
    {
        counter = 1;
        const bool redraw = c.needsRedraw();
        counter = 0;
        return redraw;
    };
    EXPECT_TRUE(pending(c.sweepRefreshLeft));
    EXPECT_TRUE(pending(c.plainLevels.pending));
    EXPECT_TRUE(pending(c.signedLevels.pending));
    EXPECT_TRUE(pending(c.differenceLevels.pending));

    EXPECT_EQ(c.compareLaneInvalidBit(0), 0u);
    // The 15 track lanes use bits 0 to 14 and the compare lane takes bit 15. A changed track lane
    // invalidates the compare lane too, but bit 15 alone must not trigger itself.
    EXPECT_EQ(c.compareLaneInvalidBit(1u << 14), 1u << 15);
    EXPECT_EQ(c.compareLaneInvalidBit(1u << 15), 0u) << "the compare lane's own bit";
    c.active = false;
    EXPECT_EQ(c.compareLaneInvalidBit(1), 0u);
}

TEST(CompareParts, AShownIdWithoutALaneOrALaneBeyondTheShownOnesIsOutOfRange)
{
    CompareWorld world(1);
    world.settings.set(SettingId::compareLane, kDifference);
    Compare& c = world.compare;
    // Returns the exception's text so that the wording is compared as well as the type. This
    // wording is that of std::map::at in Microsoft's standard library.
    const auto text = [](auto&& call)
    {
        try
        {
            call();
        }
        catch (const std::out_of_range& e)
        {
            return std::string(e.what());
        }
        return std::string("no throw");
    };
    // The world has two lanes, 0 and 1, so 2 is the first index beyond them.
    EXPECT_EQ(text([&] { c.partFor(2); }), "invalid map<K, T> key");
    EXPECT_EQ(text([&] { c.startAlignment(5, 1, 1, false, 0); }), "invalid map<K, T> key");
    const SumPart beyond[] = {{2, 0, 1.0f, 0.0f, nullptr, false}};
    std::vector<PartKey> keys;
    EXPECT_EQ(text([&] { c.partKeys(beyond, keys); }), "invalid map<K, T> key");
    EXPECT_FALSE(c.job.active);

    // The shown ids remain while their lanes are gone, a state that must throw until update()
    // builds the lanes again.
    world.lanes.dropLanes();
    EXPECT_EQ(text([&] { c.needsRedraw(); }), "invalid map<K, T> key");
    world.lanes.update(world.settings);
    EXPECT_FALSE(c.needsRedraw()) << "the lanes are back";
}

// Two pairs of vectors trade places between Compare and its finder: startAlignment() hands over
// the filled pair and returns the previous one. From the third search of the same length on,
// resize() finds enough capacity.
TEST(CompareParts, SearchesOfOneLengthReuseTheSignalVectors)
{
    CompareWorld world(1);
    Compare& c = world.compare;
    const std::uint64_t other = 1 - world.laneOf(world.ownId);
    const auto start = [&]
    {
        c.signalA.resize(4096);
        c.signalB.resize(4096);
        std::fill(c.signalA.begin(), c.signalA.end(), 0.25f);
        std::fill(c.signalB.begin(), c.signalB.end(), 0.25f);
        // Taken before the call, since afterwards signalA and signalB are the finder's former
        // vectors.
        const float* given[] = {c.signalA.data(), c.signalB.data()};
        c.startAlignment(other, 16, 64, false, 0);
        EXPECT_EQ(c.finder.a.data(), given[0]);
        EXPECT_EQ(c.finder.b.data(), given[1]);
    };
    start();
    const float* first[] = {c.finder.a.data(), c.finder.b.data()};
    start();
    EXPECT_EQ(c.signalA.data(), first[0]) << "the first search's vectors come back";
    EXPECT_EQ(c.signalB.data(), first[1]);
    EXPECT_GE(c.signalA.capacity(), 4096u);
}

// One advance() is one frame's share of work. It sets advanced even when idle, while its return
// value and alignedInAdvance tell whether a search was worked on.
TEST(CompareParts, AdvanceStepsTheSearchAndMarksTheFrame)
{
    CompareWorld world(1);
    Compare& c = world.compare;
    const std::uint64_t other = 1 - world.laneOf(world.ownId);
    EXPECT_FALSE(c.advance(world.rate));
    EXPECT_TRUE(c.advanced);
    EXPECT_FALSE(c.alignedInAdvance);

    c.signalA = noise(1024, 8);
    // Identical signals match perfectly at lag 0, so the search is sure to find them related.
    c.signalB = c.signalA;
    c.startAlignment(other, 16, 64, false, 5);
    // A sum job waits at the same time, and the search must still get its turn in this frame.
    c.sums.pending = true;
    EXPECT_TRUE(c.advance(world.rate));
    EXPECT_TRUE(c.alignedInAdvance);
    EXPECT_FALSE(c.job.active);
    const AlignmentEntry& e = c.alignments.at(world.lanes.shownIds()[other]);
    // The entry keeps the position passed to startAlignment(), not the one where the search ended.
    // Success sets the normal period of 24,000 samples, 0.5 s, in contrast to 2400 after a failed
    // start.
    EXPECT_EQ(e.startedAt, 5u);
    EXPECT_EQ(e.recheckPeriod, 24000);
    EXPECT_TRUE(e.result.related);
}

} // namespace
} // namespace kelmar::engine::analysis
