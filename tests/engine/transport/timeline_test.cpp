/*
 * Feeds a Timeline blocks of host transport data and checks the stamp it holds for the newest
 * block and the history it records. advance() takes the host's position on the first block and
 * while the host plays, and otherwise runs on from the previous stamp at that stamp's tempo,
 * ignoring values that are not usable. The history gains an entry when a block changes the tempo,
 * the signature or the position beyond what running on predicts, so a steady run costs a single
 * stamp. Frames are counted across all valid blocks, and readers ask the history for the stamps
 * that cover a frame and those after it.
 */
#include "engine/transport/sweep_window.h"
#include "engine/transport/timeline.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace kelmar::engine
{
namespace
{

constexpr double kRate = 48000.0;
constexpr std::int32_t kBlock = 480; // 0.01 s, 0.02 quarter notes at 120

HostTransport playingAt(double ppq, double tempo = 120.0)
{
    HostTransport h;
    h.playing = true;
    h.ppqValid = true;
    h.ppq = ppq;
    h.tempoValid = true;
    h.tempo = tempo;
    h.timeSigValid = true;
    return h;
}

class TimelineTest : public ::testing::Test
{
protected:
    std::vector<MusicalStamp> historyFrom(std::uint64_t frame, std::size_t capacity = 512)
    {
        // history() fills the buffer and returns how many stamps it wrote, so the resize that
        // follows cuts off the unused rest.
        std::vector<MusicalStamp> out(capacity);
        out.resize(timeline.history(frame, out));
        return out;
    }

    // The default capacity of 512 exceeds the 256 stamps a timeline keeps, so the count is not cut
    // short by the buffer.
    std::size_t historySize() { return historyFrom(0).size(); }

    Timeline timeline;
};

TEST_F(TimelineTest, EmptyTimelineHasDefaultStampAndNoHistory)
{
    EXPECT_EQ(timeline.current(), MusicalStamp{});
    EXPECT_EQ(historySize(), 0u);
    EXPECT_EQ(historyFrom(std::numeric_limits<std::uint64_t>::max()).size(), 0u);
}

TEST_F(TimelineTest, WithoutTempoRunsAt120InFourFourFromZero)
{
    for (int k = 0; k < 10; ++k)
    {
        timeline.advance(HostTransport{}, kBlock, kRate);
        const MusicalStamp s = timeline.current();
        // A stamp marks the start of its block: the first is at frame 0 and the tenth at 9 * 480 =
        // 4,320, not at the block's end.
        EXPECT_EQ(s.samplePos, static_cast<std::uint64_t>(k * kBlock));
        EXPECT_NEAR(s.ppq, 0.02 * k, 1e-12);
        EXPECT_NEAR(s.seconds, 0.01 * k, 1e-12);
        EXPECT_EQ(s.tempo, 120.0);
        EXPECT_FALSE(s.tempoKnown);
        EXPECT_EQ(s.numerator, 4);
        EXPECT_EQ(s.denominator, 4);
        EXPECT_FALSE(s.playing);
        EXPECT_FALSE(s.hasPlayed);
    }
    EXPECT_EQ(historySize(), 1u); // only the first block, which sets the history's rate
}

TEST_F(TimelineTest, FirstPlayAppendsAndStoppingExtrapolatesWithoutAppending)
{
    for (int k = 0; k < 4; ++k)
    {
        timeline.advance(HostTransport{}, kBlock, kRate);
    }
    // Running on would give 0.08 here, so 16.0 is a jump and gets its own entry, at frame 4 * 480
    // = 1,920.
    timeline.advance(playingAt(16.0), kBlock, kRate);
    MusicalStamp s = timeline.current();
    EXPECT_EQ(s.ppq, 16.0);
    EXPECT_TRUE(s.playing);
    EXPECT_TRUE(s.hasPlayed);
    EXPECT_TRUE(s.tempoKnown);
    std::vector<MusicalStamp> h = historyFrom(0);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1].samplePos, 4u * kBlock);
    EXPECT_EQ(h[1].ppq, 16.0);

    for (int k = 1; k <= 5; ++k)
    {
        // These blocks carry no position or tempo; the stamp moves on by 0.02 quarter notes each
        // at the tempo last given. hasPlayed and tempoKnown stay set once they were, whereas
        // playing follows the block.
        timeline.advance(HostTransport{}, kBlock, kRate);
        s = timeline.current();
        EXPECT_NEAR(s.ppq, 16.0 + 0.02 * k, 1e-12);
        EXPECT_FALSE(s.playing);
        EXPECT_TRUE(s.hasPlayed);
        EXPECT_TRUE(s.tempoKnown);
    }
    EXPECT_EQ(historySize(), 2u);
}

struct AppendCase
{
    const char* name;
    HostTransport second; // the block after a playing block at ppq 0, tempo 120, 4/4
    bool appends;
};

HostTransport withTempo(double tempo)
{
    // 0.02 is where the first block leads at 120 qpm, so the tempo is the one thing that differs
    // and an entry can only come from it.
    return playingAt(0.02, tempo);
}

HostTransport withSignature(std::int32_t numerator, std::int32_t denominator)
{
    HostTransport h = playingAt(0.02);
    h.numerator = numerator;
    h.denominator = denominator;
    return h;
}

HostTransport withSeconds(double seconds)
{
    HostTransport h = playingAt(0.02);
    h.secondsValid = true;
    h.seconds = seconds;
    return h;
}

HostTransport stopped()
{
    HostTransport h;
    h.tempoValid = true;
    return h;
}

void PrintTo(const AppendCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimelineAppendTest : public ::testing::TestWithParam<AppendCase>
{
};

TEST_P(TimelineAppendTest, AppendsOnlyOnChange)
{
    Timeline timeline;
    timeline.advance(playingAt(0.0), kBlock, kRate);
    timeline.advance(GetParam().second, kBlock, kRate);
    std::array<MusicalStamp, 4> out{};
    // The first block makes an entry in each case, so 2 means the second block added one. The
    // tempo limit is 120 / 1024 = 0.117 qpm: 120.1 stays inside, 120.2 and 119.8 do not. For the
    // position, half a frame of deviation passes and two frames count as a jump.
    EXPECT_EQ(timeline.history(0, out), GetParam().appends ? 2u : 1u);
}

// One frame at 120 qpm and 48 kHz is 1 / 24000 quarter notes.
INSTANTIATE_TEST_SUITE_P(
    Triggers, TimelineAppendTest,
    ::testing::Values(AppendCase{"steady", playingAt(0.02), false},
                      AppendCase{"tempoWithinOnePart1024", withTempo(120.1), false},
                      AppendCase{"tempoBeyondOnePart1024", withTempo(120.2), true},
                      AppendCase{"tempoDown", withTempo(119.8), true},
                      AppendCase{"numerator", withSignature(3, 4), true},
                      AppendCase{"denominator", withSignature(4, 8), true},
                      AppendCase{"halfFrameOff", playingAt(0.02 + 0.5 / 24000.0), false},
                      AppendCase{"twoFramesOff", playingAt(0.02 + 2.0 / 24000.0), true},
                      AppendCase{"jumpBack", playingAt(0.0), true},
                      AppendCase{"stopOnly", stopped(), false},
                      AppendCase{"secondsOnly", withSeconds(99.0), false}),
    [](const auto& param) { return std::string(param.param.name); });

struct PositionCase
{
    const char* name;
    std::vector<HostTransport> blocks; // of kBlock frames each
    double ppq;                        // of the last block's stamp
    double seconds;
    double tempo;
    bool playing;
};

HostTransport withPositionAndSeconds(HostTransport h, double ppq, double seconds)
{
    h.ppqValid = true;
    h.ppq = ppq;
    h.secondsValid = true;
    h.seconds = seconds;
    return h;
}

HostTransport stoppedWithTempo(double tempo)
{
    HostTransport h;
    h.tempoValid = true;
    h.tempo = tempo;
    return h;
}

TEST_F(TimelineTest, IgnoresATempoThatIsNotFiniteAndPositive)
{
    for (const double tempo : {std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 0.0, -120.0})
    {
        Timeline t;
        t.advance(stoppedWithTempo(tempo), kBlock, kRate);
        // The second block is what shows the tempo used, since its position is where the first one
        // led: 0.02 means 120 qpm.
        t.advance(stoppedWithTempo(tempo), kBlock, kRate);
        const MusicalStamp s = t.current();
        EXPECT_EQ(s.tempo, 120.0) << tempo;
        EXPECT_FALSE(s.tempoKnown) << tempo;
        EXPECT_NEAR(s.ppq, 0.02, 1e-12) << tempo;
    }
}

void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimelinePositionTest : public ::testing::TestWithParam<PositionCase>
{
};

TEST_P(TimelinePositionTest, TakesOrExtrapolatesThePosition)
{
    const PositionCase& c = GetParam();
    Timeline timeline;
    for (const HostTransport& h : c.blocks)
    {
        timeline.advance(h, kBlock, kRate);
    }
    const MusicalStamp s = timeline.current();
    // In the stopped case the stamps are 4.0 at 60 qpm, then 4.0 + 0.01 at 240, then 4.01 + 0.04 =
    // 4.05. A block's tempo thus governs the way from its own start to the next stamp, not the way
    // to itself.
    EXPECT_DOUBLE_EQ(s.ppq, c.ppq);
    // Seconds run on only when the position does: a playing block that gives none keeps 10.0
    // rather than moving to 10.01.
    EXPECT_DOUBLE_EQ(s.seconds, c.seconds);
    EXPECT_EQ(s.tempo, c.tempo);
    EXPECT_EQ(s.playing, c.playing);
}

// A block of 480 frames lasts 0.01 s: 0.01 quarter notes at 60 qpm, 0.04 at 240.
INSTANTIATE_TEST_SUITE_P(
    Positions, TimelinePositionTest,
    ::testing::Values(PositionCase{"firstStoppedBlockTakesTheHostsPosition",
                                   {withPositionAndSeconds(HostTransport{}, 7.5, 3.25)},
                                   7.5,
                                   3.25,
                                   120.0,
                                   false},
                      PositionCase{
                          "playingWithoutSecondsKeepsThePreviousSeconds",
                          {withPositionAndSeconds(playingAt(0.0), 0.0, 10.0), playingAt(0.02)},
                          0.02,
                          10.0,
                          120.0,
                          true},
                      PositionCase{"stoppedRunsOnAtThePreviousBlocksTempo",
                                   {withPositionAndSeconds(playingAt(4.0, 60.0), 4.0, 2.0),
                                    stoppedWithTempo(240.0), stoppedWithTempo(240.0)},
                                   4.0 + 0.01 + 0.04,
                                   2.02,
                                   240.0,
                                   false}),
    [](const auto& param) { return std::string(param.param.name); });

struct NonFiniteCase
{
    const char* name;
    double ppq; // both given with their flags set
    double seconds;
    // The first block, stopped: what is not finite counts as not given (0).
    double firstPpq, firstSeconds;
    // A block after one that played at ppq 8 and 4 s: a position that is not finite stops the
    // stamp from playing, and the block runs on from the previous one (0.02 quarter notes, 0.01 s).
    bool playing;
    double ppq2, seconds2;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimelineNonFiniteTest : public ::testing::TestWithParam<NonFiniteCase>
{
};

TEST_P(TimelineNonFiniteTest, APositionThatIsNotFiniteCountsAsNotGiven)
{
    const NonFiniteCase& c = GetParam();
    HostTransport given;
    given.ppqValid = true;
    given.ppq = c.ppq;
    given.secondsValid = true;
    given.seconds = c.seconds;

    Timeline first;
    // The host is not playing yet, and a first block has no stamp to run on from, so each value
    // stands alone: a NaN ppq gives 0 while the 2.5 s beside it are kept.
    first.advance(given, kBlock, kRate);
    EXPECT_EQ(first.current().ppq, c.firstPpq);
    EXPECT_EQ(first.current().seconds, c.firstSeconds);

    Timeline later;
    later.advance(withPositionAndSeconds(playingAt(8.0), 8.0, 4.0), kBlock, kRate);
    // Now the same values come from a playing host. Without a finite ppq the whole block counts as
    // stopped, so even finite seconds of 2.5 are passed over and 4.0 runs on to 4.01. With ppq 9.0
    // but no finite seconds the block plays and its seconds stay at 4.0.
    given.playing = true;
    later.advance(given, kBlock, kRate);
    const MusicalStamp s = later.current();
    EXPECT_EQ(s.playing, c.playing);
    EXPECT_DOUBLE_EQ(s.ppq, c.ppq2);
    EXPECT_DOUBLE_EQ(s.seconds, c.seconds2);

    // Stopped blocks and the windows placed on them stay finite.
    for (Timeline* t : {&first, &later})
    {
        // A NaN or infinity that got into a stamp would spread to the stopped blocks after it, as
        // each position builds on the previous one; one more block and a window placed at its end
        // would show it.
        t->advance(HostTransport{}, kBlock, kRate);
        const MusicalStamp stopped = t->current();
        const auto window = sweepWindowAt(stopped, stopped.samplePos + kBlock, kRate,
                                          protocol::BeatSpan::oneBar, 1u << 23);
        ASSERT_TRUE(window.has_value());
        EXPECT_TRUE(std::isfinite(window->startPpq));
        EXPECT_TRUE(std::isfinite(window->startSeconds));
    }
}

constexpr double kNaNPosition = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfPosition = std::numeric_limits<double>::infinity();

// NaN makes ordered comparisons false while the infinities pass some of them, so a range check
// alone could let one kind through; each kind has its own rows.
INSTANTIATE_TEST_SUITE_P(
    Values, TimelineNonFiniteTest,
    ::testing::Values(
        NonFiniteCase{"nanPpq", kNaNPosition, 2.5, 0.0, 2.5, false, 8.02, 4.01},
        NonFiniteCase{"infPpq", kInfPosition, 2.5, 0.0, 2.5, false, 8.02, 4.01},
        NonFiniteCase{"minusInfPpq", -kInfPosition, 2.5, 0.0, 2.5, false, 8.02, 4.01},
        NonFiniteCase{"nanSeconds", 9.0, kNaNPosition, 9.0, 0.0, true, 9.0, 4.0},
        NonFiniteCase{"infSeconds", 9.0, kInfPosition, 9.0, 0.0, true, 9.0, 4.0},
        NonFiniteCase{"minusInfSeconds", 9.0, -kInfPosition, 9.0, 0.0, true, 9.0, 4.0},
        NonFiniteCase{"nanBoth", kNaNPosition, kNaNPosition, 0.0, 0.0, false, 8.02, 4.01},
        NonFiniteCase{"infBoth", kInfPosition, kInfPosition, 0.0, 0.0, false, 8.02, 4.01},
        NonFiniteCase{"minusInfBoth", -kInfPosition, -kInfPosition, 0.0, 0.0, false, 8.02, 4.01}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(TimelineTest, TempoKnownAloneAppendsNothing)
{
    timeline.advance(HostTransport{}, kBlock, kRate);
    HostTransport h;
    h.tempoValid = true;
    timeline.advance(h, kBlock, kRate);
    EXPECT_TRUE(timeline.current().tempoKnown);
    EXPECT_EQ(historySize(), 1u);
}

TEST_F(TimelineTest, IgnoresInvalidSignatures)
{
    timeline.advance(withSignature(6, 8), kBlock, kRate);
    HostTransport invalidFlag = withSignature(7, 8);
    invalidFlag.timeSigValid = false;
    for (const HostTransport& h : {withSignature(3, 0), withSignature(-3, 4), withSignature(0, 4),
                                   withSignature(7, -8), invalidFlag})
    {
        // A refused signature leaves 6/8 in place and does not fall back to 4/4. The last one is
        // well formed and refused for its flag alone.
        timeline.advance(h, kBlock, kRate);
        EXPECT_EQ(timeline.current().numerator, 6);
        EXPECT_EQ(timeline.current().denominator, 8);
    }
}

TEST_F(TimelineTest, IgnoresBlocksWithoutFramesOrWithInvalidRate)
{
    timeline.advance(playingAt(2.0), kBlock, kRate);
    const MusicalStamp before = timeline.current();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<std::int32_t, double> cases[] = {
        {0, kRate}, {-5, kRate}, {kBlock, 0.0}, {kBlock, -kRate}, {kBlock, nan}, {kBlock, inf}};
    for (const auto& [frames, rate] : cases)
    {
        timeline.advance(playingAt(8.0), frames, rate);
        EXPECT_EQ(timeline.current(), before) << frames << " frames at " << rate;
    }
    EXPECT_EQ(historySize(), 1u);
    timeline.advance(HostTransport{}, kBlock, kRate);
    // The next block starts at 480: the six refused calls added no frames, not even those that
    // gave 480 with a bad rate.
    EXPECT_EQ(timeline.current().samplePos, static_cast<std::uint64_t>(kBlock));
}

TEST_F(TimelineTest, RateChangeHidesOlderStamps)
{
    for (int k = 0; k < 5; ++k)
    {
        timeline.advance(playingAt(k, 100.0 + 10 * k), 441, 44100.0);
    }
    ASSERT_EQ(historySize(), 5u);
    for (int k = 0; k < 5; ++k)
    {
        timeline.advance(playingAt(10 + k, 100.0 + 10 * k), 480, 48000.0);
        // Read after each append, since old entries must stay hidden while new ones come in.
        // Frames go on across the change: the first stamp at 48 kHz is at 5 * 441 = 2,205.
        const std::vector<MusicalStamp> h = historyFrom(0);
        ASSERT_EQ(h.size(), static_cast<std::size_t>(k + 1));
        EXPECT_EQ(h.front().samplePos, 5u * 441u) << "a stamp recorded at 44.1 kHz came back";
    }
}

TEST_F(TimelineTest, KeepsTheNewest256Stamps)
{
    for (int k = 0; k < 300; ++k)
    {
        timeline.advance(playingAt(k), kBlock, kRate); // each block jumps: one append each
    }
    const std::vector<MusicalStamp> h = historyFrom(0, 300);
    ASSERT_EQ(h.size(), 256u);
    for (std::size_t i = 0; i < h.size(); ++i)
    {
        // With 300 entries and room for 256 the oldest 44 are dropped, and the rest come oldest
        // first: index 0 holds ppq 44, index 255 holds 299.
        EXPECT_EQ(h[i].ppq, static_cast<double>(44 + i));
    }
}

TEST_F(TimelineTest, HistoryCoversTheFrameAndAfter)
{
    timeline.advance(playingAt(0.0, 100.0), 1024, kRate);
    timeline.advance(playingAt(1.0, 110.0), 1024, kRate);
    timeline.advance(playingAt(2.0, 130.0), 1024, kRate);
    const auto positions = [&](std::uint64_t frame, std::size_t capacity)
    {
        std::vector<std::uint64_t> result;
        for (const MusicalStamp& s : historyFrom(frame, capacity))
        {
            result.push_back(s.samplePos);
        }
        return result;
    };
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(positions(0, 8), (V{0, 1024, 2048}));
    EXPECT_EQ(positions(1024, 8), (V{1024, 2048}));
    // Frame 1,500 has no stamp of its own; the one at 1,024 covers it and so comes first.
    EXPECT_EQ(positions(1500, 8), (V{1024, 2048}));
    EXPECT_EQ(positions(1'000'000, 8), (V{2048}));
    // With too little room the oldest entries go, even though the one for frame 0 was asked for.
    EXPECT_EQ(positions(0, 2), (V{1024, 2048}));
    std::array<MusicalStamp, 1> one{};
    EXPECT_EQ(timeline.history(0, std::span<MusicalStamp>(one).first(0)), 0u);
}

TEST(MusicalStampTest, ExtrapolatesOnBothSidesOfTheStamp)
{
    MusicalStamp s;
    s.samplePos = 96000;
    s.ppq = 8.0;
    s.seconds = 4.0;
    // A quarter note is 24,000 frames at the default 120 qpm: frame 72,000 lies one before the
    // stamp, 108,000 half of one after it.
    EXPECT_DOUBLE_EQ(s.ppqAt(72000, kRate), 7.0);
    EXPECT_DOUBLE_EQ(s.ppqAt(108000, kRate), 8.5);
    EXPECT_DOUBLE_EQ(s.frameAt(7.0, kRate), 72000.0);
    EXPECT_DOUBLE_EQ(s.secondsAt(6.0), 3.0);
    s.numerator = 6;
    s.denominator = 8;
    // Eighths count half a quarter note each: 6 * 4 / 8 = 3.
    EXPECT_DOUBLE_EQ(s.quarterNotesPerBar(), 3.0);
}

} // namespace
} // namespace kelmar::engine
