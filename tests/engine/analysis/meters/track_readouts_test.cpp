/*
 * Checks TrackReadouts on sources addressed by absolute sample number: which samples a view
 * covers, what measuring them gives, when a frame has to measure again and what reaches the frame
 * header. Measurements with the meter on are compared with freshMeasurement, so the recent blocks
 * kept between calls may save reads but not change an answer. A frame calls needsUpdate, then
 * measure and remember if the answer is yes, and store in either case, because store also records
 * the settings and frozen state that the next needsUpdate compares with. An invalid readout passes
 * through remember without replacing the cached one.
 */
#include "engine/analysis/meter_test_support.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/sweeps/hold_buffer.h"
#include "engine/analysis/track_readouts_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::expectAgrees;
using testing::freshMeasurement;
using testing::noise;
using testing::RingFeeder;
using testing::VectorSource;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Settings are numbers indexed by SettingId: on is stored as 1.0 and off as 0.0, and the other
// values keep their defaults.
Settings withMeter(bool on)
{
    Settings s;
    s.values[static_cast<std::size_t>(SettingId::meter)] = on ? 1.0 : 0.0;
    return s;
}

// GoogleTest builds a new fixture for each test, so no cached readout or recent block carries over
// from one test to the next.
class TrackReadoutsTest : public ::testing::Test
{
protected:
    Engine engine;
    ReadCounters counters;
    TrackReadouts readouts{engine, counters};
    const Settings meterOff = withMeter(false);
    const Settings meterOnSettings = withMeter(true);
};

TEST(MeterOnTest, IsTheMeterSettingOn)
{
    EXPECT_TRUE(meterOn(withMeter(true)));
    EXPECT_FALSE(meterOn(withMeter(false)));
    // Default settings leave the meter off, so a test that needs it has to turn it on.
    EXPECT_FALSE(meterOn(Settings{}));
}

// want is half open, so {26, 51} holds 25 samples and {20, 20} none. No sample at or past limit
// may be in it.
struct RangeCase
{
    const char* name;
    Crop crop;
    std::uint64_t limit;
    SampleRange want;
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadoutRangeTest : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(ReadoutRangeTest, IsTheViewedSamplesClampedToTheLimit)
{
    EXPECT_EQ(TrackReadouts::readoutRange(GetParam().crop, GetParam().limit), GetParam().want);
}

// Converting NaN to an integer is undefined in C++, so a start that is not a number needs an
// answer of its own: the empty range {0, 0}.
Crop nanCrop()
{
    Crop c = cropSpan(100, 0, 0, 1, 7, true);
    c.startFraction = std::numeric_limits<double>::quiet_NaN();
    return c;
}

// In the zoomed cases 0.25 and 0.5 of 100 samples, plus 0.5, make 25.5 and 50.5, wanted as 26 and
// 51. A limit of 40 cuts the end, and a limit of 20 pulls both ends to 20, which gives an empty
// range and not a reversed one. With -30 the run ends at 70 and the part before sample 0 is cut
// off; the margin of 7 adds nothing to the range.
INSTANTIATE_TEST_SUITE_P(
    Crops, ReadoutRangeTest,
    ::testing::Values(
        // The default view with margins: start - margin is below 0.
        RangeCase{"WholeRunWithMargins", cropSpan(100, 0, 0, 1, 7, true), 100, {0, 100}},
        RangeCase{"ZoomedWithoutMargins", cropSpan(100, 0.5, 0.25, 0.5, 7, false), 100, {26, 51}},
        RangeCase{"EndPastTheLimit", cropSpan(100, 0.5, 0.25, 0.5, 7, false), 40, {26, 40}},
        RangeCase{"StartPastTheLimit", cropSpan(100, 0.5, 0.25, 0.5, 7, false), 20, {20, 20}},
        RangeCase{"LeftOfTheRun", cropSpan(100, -30, 0, 1, 7, true), 100, {0, 70}},
        RangeCase{"NotANumber", nanCrop(), 100, {0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// Without the meter a window is one pass of levelStats over the view's samples.
TEST_F(TrackReadoutsTest, MeterOffEqualsLevelStatsOfTheView)
{
    std::vector<float> left = noise(3000, 1);
    std::vector<float> right = noise(3000, 2);
    // The source starts at 5000, so these are samples 5510, 6200 and 7999, all inside the measured
    // range [5500, 8000). The left view meets two of them and the right view one, so each view has
    // an invalid sample to report.
    left[510] = kNaN;
    right[1200] = kInf;
    left[2999] = -kInf;
    const VectorSource source({left, right}, 5000);
    for (const ChannelView view :
         {ChannelView::left, ChannelView::right, ChannelView::mid, ChannelView::side})
    {
        std::vector<float> samples(2500);
        std::vector<float> scratch(2500);
        ASSERT_TRUE(readView(source, 2, view, 5500, samples, scratch));
        const LevelStats want = levelStats(samples);
        const Readout r = readouts.measure(source, 2, view, 5500, 8000, 48000.0, meterOff);
        const auto where = "view " + std::to_string(static_cast<int>(view));
        EXPECT_TRUE(r.valid) << where;
        EXPECT_EQ(r.peak, want.peak) << where;
        // Compared exactly, since measure is to make the same pass over the same samples. Invalid
        // samples are left out of the sum and of the count it is divided by.
        EXPECT_EQ(r.rms, static_cast<float>(std::sqrt(want.sumSquares / (2500 - want.invalid))))
            << where;
        EXPECT_EQ(r.invalid, want.invalid) << where;
        EXPECT_GT(r.invalid, 0u) << where;
        // NaN marks a value that was not measured, which a zero could not be told apart from.
        EXPECT_TRUE(std::isnan(r.truePeak) && std::isnan(r.dcOffset) && std::isnan(r.loudness) &&
                    std::isnan(r.correlation))
            << where;
    }

    const VectorSource invalid({{kNaN, kInf, -kInf, kNaN}});
    const Readout none = readouts.measure(invalid, 1, ChannelView::left, 0, 4, 48000.0, meterOff);
    // Infinities count as invalid just as NaN does, so no sample is left to measure, yet the
    // readout is valid.
    EXPECT_TRUE(none.valid);
    EXPECT_TRUE(std::isnan(none.peak) && std::isnan(none.rms));
    EXPECT_EQ(none.invalid, 4u);

    // An empty range differs from an all-invalid one in its invalid count: 0 here, 4 above.
    const Readout empty = readouts.measure(invalid, 1, ChannelView::left, 3, 3, 48000.0, meterOff);
    EXPECT_TRUE(empty.valid);
    EXPECT_TRUE(std::isnan(empty.peak));
    EXPECT_EQ(empty.invalid, 0u);
}

// A live view over a ring that advances in blocks: the readout follows the newest sample through
// the recent blocks, older ranges take the one-shot path, and every result agrees with a fresh
// measurement of the same range.
TEST_F(TrackReadoutsTest, MeterOnAgreesWithAFreshMeasurementOverLiveSequences)
{
    // The small ring holds less than the recent history, so the blocks start at its oldest.
    const struct
    {
        std::uint32_t seed;
        // At 16 kHz the recent 4.375 s are 70000 samples: 1 << 17 = 131072 has room for them, 1 <<
        // 15 = 32768 has not.
        std::uint64_t capacity;
    } runs[] = {{1, 1u << 17}, {2, 1u << 17}, {3, 1u << 15}};
    for (const auto [seed, capacity] : runs)
    {
        CaptureRing ring(capacity);
        double rate = 16000.0;
        RingFeeder feeder(ring, seed, rate);
        std::mt19937 rng(seed);
        // Starting with 32000 samples keeps the unsigned subtractions from newest below from going
        // under 0.
        feeder.write(2 * 16000);
        ChannelView view = ChannelView::mid;
        std::int32_t channels = 2;
        double zoom = 2.0; // seconds shown
        for (int step = 0; step < 70; ++step)
        {
            const auto where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            // Writes 0 to 5 blocks of 128 to 1151 samples. With none, the same audio is measured
            // again, perhaps under another view or zoom.
            for (std::uint32_t blocks = rng() % 6; blocks > 0; --blocks)
            {
                feeder.write(128 + rng() % 1024);
            }
            // Of 20 values one changes the rate, one the view, one the channel count and three the
            // zoom. The other fourteen change nothing, so the recent blocks get runs of steady
            // steps to be carried through.
            const std::uint32_t event = rng() % 20;
            if (event == 0)
            {
                // The block size is derived from the rate, so blocks built at the old rate must
                // not be mixed with new ones.
                rate = rate == 16000.0 ? 12000.0 : 16000.0;
                feeder.setRate(rate);
            }
            else if (event == 1)
            {
                view = ChannelView{static_cast<std::uint8_t>(rng() % 4)};
            }
            else if (event == 2)
            {
                // Switches between 1 and 2.
                channels = 3 - channels;
            }
            else if (event < 6)
            {
                zoom = 0.02 + 4.0 * std::uniform_real_distribution<double>()(rng);
            }

            const std::uint64_t newest = ring.newest();
            const std::uint64_t oldest = ring.oldest();
            // The length of the recent history in samples: 70000 at 16 kHz and 52500 at 12 kHz.
            const auto keep = static_cast<std::uint64_t>(std::llround(rate * 4.375));
            std::uint64_t start = 0;
            std::uint64_t end = 0;
            const std::uint32_t kind = rng() % 10;
            // An old range: start is at most newest - keep - 2, before the recent history. The
            // condition keeps the modulus above 0. As end is at most 2 s after start and keep is
            // 4.375 s, end stays below newest. The small ring never holds enough for this branch.
            if (kind == 0 && newest - oldest > keep + 1)
            {
                start = oldest + rng() % (newest - keep - 1 - oldest);
                end = start + 1 + rng() % static_cast<std::uint64_t>(rate * 2.0);
            }
            else
            {
                // The view ends less than 0.05 s behind the newest sample, so its end also falls
                // inside blocks and not just at the end of the audio.
                end = newest - rng() % static_cast<std::uint64_t>(rate * 0.05);
                const auto shown = static_cast<std::uint64_t>(zoom * rate);
                // The held length is compared before subtracting: the numbers are unsigned, and a
                // view longer than the held audio would otherwise start before the oldest sample
                // or wrap below 0.
                start = kind == 1 || end - oldest < shown ? oldest : end - shown;
            }
            const Readout got =
                readouts.measure(ring, channels, view, start, end, rate, meterOnSettings);
            ASSERT_TRUE(got.valid) << where;
            expectAgrees(got, freshMeasurement(ring, channels, view, start, end, rate), where);
        }
    }
}

// Every read of a steady step lies in the new audio or in a block that the range's edges or its
// gating blocks' edges cut, all of which lie on a 0.1 s grid from the range's start.
TEST_F(TrackReadoutsTest, SteadyStepReadsOnlyTheNewAudioAndTheEdgeBlocks)
{
    constexpr double kRate = 48000.0;
    constexpr std::uint64_t kBlock = 480;
    constexpr std::uint64_t kStep = 4800;
    // Falling 123 samples short of 4 s puts the start inside a block: 480000 - 191877 = 288123,
    // which is 123 past a multiple of 480, while the end lies on a block edge.
    constexpr std::uint64_t kShown = 4 * 48000 - 123;
    VectorSource source({noise(14 * 48000, 1), noise(14 * 48000, 2)});
    std::uint64_t newest = 10 * 48000;
    source.setNewest(newest);
    ASSERT_TRUE(
        readouts
            .measure(source, 2, ChannelView::mid, newest - kShown, newest, kRate, meterOnSettings)
            .valid);

    // The whole read has to lie in [lo, hi), not just its start.
    const auto within = [](const VectorSource::Read& r, std::uint64_t lo, std::uint64_t hi)
    { return r.start >= lo && r.start + r.size <= hi; };
    const auto steadyStep = [&](const std::string& where)
    {
        const std::uint64_t before = newest;
        newest += kStep;
        source.setNewest(newest);
        const std::uint64_t start = newest - kShown;
        // Empties the log, so that only the reads of the next measure are checked.
        source.reads.clear();
        const Readout r =
            readouts.measure(source, 2, ChannelView::mid, start, newest, kRate, meterOnSettings);
        // With an empty log the loop below would pass without checking anything.
        ASSERT_FALSE(source.reads.empty());
        for (const VectorSource::Read& read : source.reads)
        {
            // The new audio, with room for two blocks and 5 samples before the old newest one, 965
            // samples in all.
            bool allowed = within(read, before - 2 * kBlock - 5, newest);
            // The grid points run from start in steps of 4800; the 191877 samples shown have 40 of
            // them. Around each, a read may reach one block and a few samples to either side.
            for (std::uint64_t p = start; p <= newest && !allowed; p += kStep)
            {
                allowed = within(read, p - kBlock - 5, p + kBlock + 7);
            }
            EXPECT_TRUE(allowed) << where << ": read " << read.start << " + " << read.size;
        }
        // The fresh measurement reads the same source, so it comes after the log has been checked.
        expectAgrees(r, freshMeasurement(source, 2, ChannelView::mid, start, newest, kRate), where);
    };

    steadyStep("first step");
    // The first step starts from blocks built in one go, the second from blocks that a step has
    // already carried forward.
    steadyStep("second step");

    // An old range is measured on its own and leaves the recent blocks as they were.
    const std::uint64_t farStart = newest - 9 * 48000;
    // The range is [57600, 105600) with newest at 489600, far before the recent history, whose
    // 210000 samples start at 279600.
    const std::uint64_t farEnd = farStart + 48000;
    source.reads.clear();
    const Readout far =
        readouts.measure(source, 2, ChannelView::mid, farStart, farEnd, kRate, meterOnSettings);
    for (const VectorSource::Read& read : source.reads)
    {
        // Reads may begin up to 0.1 s before the range but end within 7 samples after it.
        EXPECT_TRUE(within(read, farStart - 4800, farEnd + 7))
            << "far read " << read.start << " + " << read.size;
    }
    expectAgrees(far, freshMeasurement(source, 2, ChannelView::mid, farStart, farEnd, kRate),
                 "far");
    // This passes only if the recent blocks survived: rebuilding them would read audio between the
    // allowed places.
    steadyStep("step after the old range");

    // Turning the meter off drops the recent blocks: the next step reads the whole history.
    readouts.measure(source, 2, ChannelView::mid, newest - kShown, newest, kRate, meterOff);
    newest += kStep;
    source.setNewest(newest);
    source.reads.clear();
    readouts.measure(source, 2, ChannelView::mid, newest - kShown, newest, kRate, meterOnSettings);
    std::uint64_t read = 0;
    for (const VectorSource::Read& r : source.reads)
    {
        read += r.size;
    }
    // A total of at least the shown length shows that nothing was reused.
    EXPECT_GE(read, kShown);
}

// A 48 kHz ring holds 21.8 s; a range older than the recent 4.375 s is measured on its own.
TEST_F(TrackReadoutsTest, OldRangesAgreeWithAFreshMeasurement)
{
    constexpr double kRate = 48000.0;
    CaptureRing ring(captureFramesFor(kRate));
    RingFeeder feeder(ring, 3, kRate);
    for (int i = 0; i < 2400; ++i)
    {
        feeder.write(512); // 25.6 s: the ring has wrapped
    }
    const std::uint64_t newest = ring.newest();
    const std::uint64_t oldest = ring.oldest();
    // Guards the setup: had the ring dropped nothing, the range at the oldest sample would just
    // start at sample 0.
    ASSERT_GT(oldest, 0u);
    // The recent 4.375 s are 210000 samples, so the first range starts just one sample too early
    // for them while its end lies well inside. The last two ranges test the other limit: the
    // source holds no sample, or only three, before their start.
    const struct
    {
        const char* name;
        std::uint64_t start;
        std::uint64_t end;
    } ranges[] = {
        {"just past the recent history", newest - 210001, newest - 100000},
        {"ten seconds back", newest - 480000, newest - 288000},
        {"at the oldest sample", oldest, oldest + 96000},
        {"a few samples after the oldest", oldest + 3, oldest + 20000},
    };
    for (const auto& range : ranges)
    {
        for (const std::int32_t channels : {1, 2})
        {
            const auto where = std::string(range.name) + ", channels " + std::to_string(channels);
            const Readout got = readouts.measure(ring, channels, ChannelView::mid, range.start,
                                                 range.end, kRate, meterOnSettings);
            ASSERT_TRUE(got.valid) << where;
            // Loudness needs a whole gating block of 0.4 s, which is 19200 samples; the shortest
            // range here has 19997.
            EXPECT_FALSE(std::isnan(got.loudness)) << where;
            expectAgrees(
                got,
                freshMeasurement(ring, channels, ChannelView::mid, range.start, range.end, kRate),
                where);
        }
    }
}

// A renderer's calling order over the own ring, frozen into a hold and thawed: a live view is
// measured once per 0.1 s of new audio, a frozen one every frame (also panned back, while the ring
// goes on), and the first frame after the freeze once more.
TEST_F(TrackReadoutsTest, FramesMeasureWhileFrozenOnTheHoldAndOnceAfter)
{
    constexpr double kRate = 48000.0;
    constexpr std::uint64_t kShown = 4 * 48000;
    // needsUpdate is given no rate, so its 0.1 s has to come from the engine's.
    engine.sampleRate.store(kRate);
    RingFeeder feeder(engine.ring, 4, kRate);
    feeder.write(6 * 48000);
    HoldBuffer hold;
    ASSERT_TRUE(hold.setCapacity(engine.ring.capacity()));
    const ViewRange range{0.0, 1.0};
    int measured = 0;
    const auto frame = [&](const SampleSource& source, bool frozen, std::uint64_t panBack)
    {
        // newest is the live ring's even while the hold is shown, and needsUpdate and remember get
        // the same number, so the next frame's difference counts only audio that came after this
        // one.
        const std::uint64_t newest = engine.ring.newest();
        if (readouts.needsUpdate(newest, ChannelView::mid, range, meterOnSettings, frozen))
        {
            // The range ends by the source that is shown: the hold's newest sample stands still
            // while the ring's moves on.
            const std::uint64_t end = source.newest() - panBack;
            const Readout r = readouts.measure(source, 2, ChannelView::mid, end - kShown, end,
                                               kRate, meterOnSettings);
            expectAgrees(r, freshMeasurement(source, 2, ChannelView::mid, end - kShown, end, kRate),
                         "frame " + std::to_string(measured));
            readouts.remember(r, newest, ChannelView::mid, range);
            ++measured;
        }
        FrameHeaderValues header;
        // Called in each frame, measured or not, because it records whether this frame was frozen.
        readouts.store(header, meterOnSettings, frozen);
        EXPECT_EQ(header.loudness, readouts.cached().loudness);
    };

    for (int i = 0; i < 6; ++i)
    {
        feeder.write(2400);
        frame(engine.ring, false, 0);
    }
    // Each frame adds 2400 samples, 0.05 s. Frame 0 has no readout yet, and frames 2 and 4 each
    // complete 4800 samples since the last measurement, which makes 3.
    EXPECT_EQ(measured, 3);

    ASSERT_TRUE(hold.capture(engine.ring, hold.holdLength(kRate), std::nullopt));
    measured = 0;
    for (std::uint64_t i = 0; i < 4; ++i)
    {
        feeder.write(2400);
        frame(hold, true, i * 1000);
    }
    // All four frames measure, though each adds only 2400 samples, half of what a live view needs.
    EXPECT_EQ(measured, 4);

    measured = 0;
    frame(engine.ring, false, 0);
    // No audio was written since the last frozen frame, so only the end of the freeze can have
    // caused this measurement; the next frame, with nothing changed, makes none.
    EXPECT_EQ(measured, 1);
    frame(engine.ring, false, 0);
    EXPECT_EQ(measured, 1);
}

// A freeze may hold the capture up to a position before the newest one (the display clock's, in
// the beats time base), so the recent blocks measured on the live ring reach past the hold's end.
TEST_F(TrackReadoutsTest, AHoldEndingBeforeTheRecentBlocksIsMeasured)
{
    constexpr double kRate = 48000.0;
    constexpr std::uint64_t kShown = 4 * 48000;
    RingFeeder feeder(engine.ring, 5, kRate);
    feeder.write(6 * 48000);
    const std::uint64_t newest = engine.ring.newest();
    ASSERT_TRUE(readouts
                    .measure(engine.ring, 2, ChannelView::mid, newest - kShown, newest, kRate,
                             meterOnSettings)
                    .valid);
    HoldBuffer hold;
    ASSERT_TRUE(hold.setCapacity(engine.ring.capacity()));
    // The hold ends at 288000 - 5003 = 282997, which is no multiple of 480, so it also ends inside
    // a block.
    ASSERT_TRUE(hold.capture(engine.ring, hold.holdLength(kRate), newest - 5003));
    // The first pass meets the state left by the live ring, the second the state left by the hold
    // itself, and the third a view moved back by 700 samples.
    for (const std::uint64_t panBack : {0u, 0u, 700u})
    {
        const std::uint64_t end = hold.newest() - panBack;
        expectAgrees(
            readouts.measure(hold, 2, ChannelView::mid, end - kShown, end, kRate, meterOnSettings),
            freshMeasurement(hold, 2, ChannelView::mid, end - kShown, end, kRate),
            "held, panned back " + std::to_string(panBack));
    }
    // Back on the ring, the blocks have to cover the 5003 samples that the hold lacked as well as
    // these 4800 new ones.
    feeder.write(4800);
    const std::uint64_t live = engine.ring.newest();
    expectAgrees(readouts.measure(engine.ring, 2, ChannelView::mid, live - kShown, live, kRate,
                                  meterOnSettings),
                 freshMeasurement(engine.ring, 2, ChannelView::mid, live - kShown, live, kRate),
                 "live again");
}

struct UpdateCase
{
    const char* name;
    // Gets the arguments of needsUpdate by reference, set to what was just remembered and stored,
    // and alters the one under test.
    std::function<void(std::uint64_t& newest, ChannelView& view, ViewRange& range,
                       Settings& settings, bool& frozen)>
        change;
    bool want;
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

// TestWithParam would bring a second ::testing::Test base beside the fixture's; WithParamInterface
// adds only the parameter.
class NeedsUpdateTest : public TrackReadoutsTest, public ::testing::WithParamInterface<UpdateCase>
{
};

// From a readout measured and stored at newest 100000 (48 kHz), one condition changed.
TEST_P(NeedsUpdateTest, AnswersForEachCondition)
{
    engine.sampleRate.store(48000.0);
    Settings stored;
    stored.values[static_cast<std::size_t>(SettingId::verticalScale)] = 2.0;
    const ViewRange measuredRange{0.25, 0.75};
    // A false answer needs both calls: remember keeps newest, view and range, and store keeps the
    // settings and the frozen state.
    readouts.remember(Readout{}, 100000, ChannelView::side, measuredRange);
    FrameHeaderValues header;
    readouts.store(header, stored, false);

    std::uint64_t newest = 100000;
    ChannelView view = ChannelView::side;
    ViewRange range = measuredRange;
    Settings settings = stored;
    bool frozen = false;
    GetParam().change(newest, view, range, settings, frozen);
    EXPECT_EQ(readouts.needsUpdate(newest, view, range, settings, frozen), GetParam().want);
}

// Captured by value, since the returned function is kept in UpdateCase::change after this call has
// ended.
constexpr auto kSetting = [](SettingId id, double x)
{
    return [id, x](std::uint64_t&, ChannelView&, ViewRange&, Settings& s, bool&)
    { s.values[static_cast<std::size_t>(id)] = x; };
};

// At 48000 Hz the threshold is 4800 samples, so 4799 more are not enough. A newest that went back
// counts as a change even by 1. The view range is compared without tolerance: 0.2500001 differs
// from 0.25. The beatDivision case relies on the default being other than 1.0, since the stored
// settings leave it untouched.
INSTANTIATE_TEST_SUITE_P(
    Conditions, NeedsUpdateTest,
    ::testing::Values(
        UpdateCase{"NothingChanged", [](auto&, auto&, auto&, auto&, auto&) {}, false},
        UpdateCase{"LessThanATenthOfASecond",
                   [](auto& n, auto&, auto&, auto&, auto&) { n += 4799; }, false},
        UpdateCase{"ATenthOfASecond", [](auto& n, auto&, auto&, auto&, auto&) { n += 4800; }, true},
        UpdateCase{"CaptureWentBack", [](auto& n, auto&, auto&, auto&, auto&) { n -= 1; }, true},
        UpdateCase{"Frozen", [](auto&, auto&, auto&, auto&, bool& f) { f = true; }, true},
        UpdateCase{"OtherView",
                   [](auto&, ChannelView& v, auto&, auto&, auto&) { v = ChannelView::mid; }, true},
        UpdateCase{"ViewStart",
                   [](auto&, auto&, ViewRange& r, auto&, auto&) { r.viewStart = 0.2500001; }, true},
        UpdateCase{"ViewEnd", [](auto&, auto&, ViewRange& r, auto&, auto&) { r.viewEnd = 1.0; },
                   true},
        UpdateCase{"ASetting", kSetting(SettingId::verticalScale, 2.5), true},
        UpdateCase{"TheLastSetting", kSetting(SettingId::beatDivision, 1.0), true},
        UpdateCase{"ASettingNotANumber",
                   kSetting(SettingId::meter, std::numeric_limits<double>::quiet_NaN()), true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TrackReadoutsTest, NeedsUpdateUntilAReadoutIsCachedAndStored)
{
    const Settings settings;
    EXPECT_TRUE(readouts.needsUpdate(0, ChannelView::mid, {}, settings, false));
    readouts.remember(Readout{}, 0, ChannelView::mid, {});
    // remember alone is not enough, because no settings have been stored yet to compare with.
    EXPECT_TRUE(readouts.needsUpdate(0, ChannelView::mid, {}, settings, false));
    FrameHeaderValues header;
    readouts.store(header, settings, false);
    EXPECT_FALSE(readouts.needsUpdate(0, ChannelView::mid, {}, settings, false));

    // A stored value that is not a number never equals itself.
    Settings odd;
    odd.values[0] = std::numeric_limits<double>::quiet_NaN();
    readouts.store(header, odd, false);
    EXPECT_TRUE(readouts.needsUpdate(0, ChannelView::mid, {}, odd, false));
}

TEST_F(TrackReadoutsTest, FrozenFramesAndTheFirstFrameAfterMeasureAgain)
{
    const Settings settings;
    FrameHeaderValues header;
    readouts.remember(Readout{}, 0, ChannelView::mid, {});
    readouts.store(header, settings, true);
    EXPECT_TRUE(readouts.needsUpdate(0, ChannelView::mid, {}, settings, true));
    readouts.store(header, settings, true);
    // The view is live again, but the last stored frame was frozen, so its readout may belong to
    // held audio. One live store ends this.
    EXPECT_TRUE(readouts.needsUpdate(0, ChannelView::mid, {}, settings, false));
    readouts.store(header, settings, false);
    EXPECT_FALSE(readouts.needsUpdate(0, ChannelView::mid, {}, settings, false));
}

TEST_F(TrackReadoutsTest, StoreWritesTheCachedReadoutOnly)
{
    FrameHeaderValues header;
    header.peak = 0.5f;
    readouts.store(header, Settings{}, false);
    // Nothing is cached yet, so store leaves the header as it was instead of writing empty values.
    EXPECT_EQ(header.peak, 0.5f);

    // The values all differ, so two fields swapped in store would show.
    const Readout r{0.25f, 0.125f, 0.3f, -0.01f, -23.0f, 0.75f, 17, true};
    readouts.remember(r, 42, ChannelView::side, {});
    readouts.store(header, Settings{}, false);
    EXPECT_EQ(header.peak, r.peak);
    EXPECT_EQ(header.rms, r.rms);
    EXPECT_EQ(header.truePeak, r.truePeak);
    EXPECT_EQ(header.dcOffset, r.dcOffset);
    EXPECT_EQ(header.loudness, r.loudness);
    EXPECT_EQ(header.correlation, r.correlation);
    EXPECT_EQ(header.invalidSamples, 17u);
    EXPECT_EQ(header.readoutView, ChannelView::side);
}

// A range the source does not hold gives a readout that is not valid; the cached readout stays
// and is what the header shows.
TEST_F(TrackReadoutsTest, ErrorsKeepTheCachedReadout)
{
    constexpr double kRate = 48000.0;
    // Holds [100000, 300000).
    VectorSource source({noise(200000, 1), noise(200000, 2)}, 100000);
    const Readout good =
        readouts.measure(source, 2, ChannelView::mid, 250000, 300000, kRate, meterOnSettings);
    ASSERT_TRUE(good.valid);
    readouts.remember(good, 300000, ChannelView::mid, {});

    // With newest at 300000 the recent 210000 samples begin at 90000. The first range starts right
    // there, 10000 samples before the oldest one held.
    const struct
    {
        const char* name;
        std::uint64_t start;
        std::uint64_t end;
        bool broken;
        bool meter;
    } failures[] = {
        // Within the recent history, so the recent blocks would start after the range.
        {"start before the oldest sample", 90000, 150000, false, true},
        {"start before the oldest sample, meter off", 90000, 150000, false, false},
        {"end past the newest sample", 250000, 300001, false, true},
        {"broken source", 250000, 300000, true, true},
        {"broken source, meter off", 250000, 300000, true, false},
        {"broken source, old range", 100000, 120000, true, true},
    };
    for (const auto& f : failures)
    {
        // The flag stays on the source, so it is set anew for each case.
        source.broken = f.broken;
        const Readout r = readouts.measure(source, 2, ChannelView::mid, f.start, f.end, kRate,
                                           f.meter ? meterOnSettings : meterOff);
        EXPECT_FALSE(r.valid) << f.name;
        // Passes left instead of mid, so an invalid readout that replaced the cached one would
        // show in readoutView.
        readouts.remember(r, 300000, ChannelView::left, {});
        FrameHeaderValues header;
        readouts.store(header, Settings{}, false);
        EXPECT_EQ(header.peak, good.peak) << f.name;
        EXPECT_EQ(header.loudness, good.loudness) << f.name;
        EXPECT_EQ(header.readoutView, ChannelView::mid) << f.name;
    }

    // The failed rebuild left nothing behind: the next measurement is whole again.
    source.broken = false;
    expectAgrees(
        readouts.measure(source, 2, ChannelView::mid, 250000, 300000, kRate, meterOnSettings),
        freshMeasurement(source, 2, ChannelView::mid, 250000, 300000, kRate), "after the errors");
}

} // namespace
} // namespace kelmar::engine::analysis
