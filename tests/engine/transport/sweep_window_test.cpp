/*
 * Checks where a sweep window lies on the frame axis and in musical time, and how one window
 * carries on from the last. A stamp ties a frame to a position in quarter notes; from it,
 * sweepWindowAt places a window that ends at the given frame, lasts one span and names one
 * boundary of the span's grid. continueSweepWindow then compares that window with the previous one
 * and with the image already drawn, and answers whether to start afresh and which part of the old
 * cycle the new one covers.
 */
#include "engine/transport/sweep_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace kelmar::engine
{
namespace
{

using protocol::BeatSpan;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kFrame = 1'000'000;

// A stamp at frame kFrame with the given position, tempo and signature.
MusicalStamp stampAt(double ppq, double tempo = 120.0, std::int32_t numerator = 4,
                     std::int32_t denominator = 4)
{
    MusicalStamp s;
    s.samplePos = kFrame;
    s.ppq = ppq;
    s.seconds = 100.0;
    s.tempo = tempo;
    s.numerator = numerator;
    s.denominator = denominator;
    return s;
}

// The boundary that startPpq names lies at start + offset (within the rounding of the window's
// length and end), and startSeconds is its time.
void expectConsistent(const MusicalStamp& stamp, const SweepWindow& w, double rate)
{
    const double boundaryFrame = static_cast<double>(w.start + w.offset);
    EXPECT_NEAR(stamp.frameAt(w.startPpq, rate), boundaryFrame, 1.5)
        << "startPpq " << w.startPpq << " start " << w.start << " offset " << w.offset;
    EXPECT_DOUBLE_EQ(w.startSeconds, stamp.secondsAt(w.startPpq));
    // The grid is counted from position 0, so the boundary has to be a whole number of spans from
    // there: 6.0 with a span of 2.0 gives 3 cycles.
    const double cycles = w.startPpq / w.spanQuarterNotes;
    EXPECT_NEAR(cycles, std::round(cycles), 1e-6);
}

struct WindowCase
{
    BeatSpan span;
    std::int32_t numerator;
    std::uint64_t maxLength;
    double ppq; // at the window's end
    std::uint64_t length;
    double spanQ;
    bool reduced;
    double startQ;
    std::int64_t offset;
    double progress;
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << "span " << static_cast<int>(c.span) << " in " << c.numerator << "/4, max " << c.maxLength
        << ", ppq " << c.ppq;
}

class SweepWindowAtTest : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P(SweepWindowAtTest, PlacesTheWindow)
{
    // At 6.5 in 4/4 the bar began at 4.0, which is 2.5 quarter notes or 60,000 frames before the
    // end. In a window of 96,000 frames that leaves an offset of 36,000 and a progress of 2.5 / 4
    // = 0.625.
    const WindowCase& c = GetParam();
    const MusicalStamp stamp = stampAt(c.ppq, 120.0, c.numerator);
    const auto w = sweepWindowAt(stamp, kFrame, kRate, c.span, c.maxLength);
    ASSERT_TRUE(w.has_value());
    // A bar of 96,000 frames with at most 50,000 allowed is halved to 48,000. With at most 1,000
    // it is divided by 96, and the span shrinks with it to 4 / 96 = 1/24 quarter notes.
    EXPECT_EQ(w->length, c.length);
    // For the sixteen bars the unsigned difference wraps; the cast turns it into the start of
    // -536,000.
    EXPECT_EQ(w->start, static_cast<std::int64_t>(kFrame - c.length));
    EXPECT_NEAR(w->spanQuarterNotes, c.spanQ, 1e-12);
    EXPECT_EQ(w->reduced, c.reduced);
    EXPECT_NEAR(w->startPpq, c.startQ, 1e-9);
    EXPECT_EQ(w->offset, c.offset);
    EXPECT_NEAR(w->progress, c.progress, 1e-12);
    EXPECT_EQ(w->barQuarterNotes, c.numerator);
    expectConsistent(stamp, *w, kRate);
}

// 120 qpm at 48 kHz: 24,000 frames per quarter note.
INSTANTIATE_TEST_SUITE_P(Examples, SweepWindowAtTest,
                         ::testing::Values(WindowCase{BeatSpan::oneBar, 4, kMaxSweepLength, 6.5,
                                                      96000, 4.0, false, 4.0, 36000, 0.625},
                                           WindowCase{BeatSpan::oneBar, 4, 50000, 6.5, 48000, 2.0,
                                                      true, 6.0, 36000, 0.25},
                                           WindowCase{BeatSpan::oneBar, 4, 1000, 6.5 + 0.5 / 24.0,
                                                      1000, 1.0 / 24.0, true, 6.5, 500, 0.5},
                                           WindowCase{BeatSpan::thirdBar, 3, kMaxSweepLength, 2.25,
                                                      24000, 1.0, false, 2.0, 18000, 0.25},
                                           WindowCase{BeatSpan::sixteenBars, 4, kMaxSweepLength,
                                                      70.0, 1536000, 64.0, false, 64.0, 1392000,
                                                      0.09375}));

TEST(SweepWindowTest, StartsBeforeFrameZeroEarlyInTheCapture)
{
    MusicalStamp stamp; // frame 0 at ppq 0
    const auto w = sweepWindowAt(stamp, 10000, kRate, BeatSpan::oneBar, kMaxSweepLength);
    ASSERT_TRUE(w.has_value());
    // The bar that ends at frame 10,000 reaches back 86,000 frames before the capture, and the
    // boundary at frame 0 sits that far into the window.
    EXPECT_EQ(w->start, -86000);
    EXPECT_EQ(w->offset, 86000);
    EXPECT_EQ(w->startPpq, 0.0);
    EXPECT_NEAR(w->progress, 1.0 - 86000.0 / 96000.0, 1e-12);
}

// On a boundary the window is the whole span before it, and its start must be named as such.
TEST(SweepWindowTest, OnASpanBoundaryNamesTheWindowsOwnStart)
{
    MusicalStamp stamp; // frame 0 at ppq 0, 120 qpm
    for (std::uint64_t bar = 1; bar <= 4; ++bar)
    {
        // Exactly on a boundary two answers are possible: progress 0 of the bar to come or 1 of
        // the bar just ended. The latter is required, with the boundary at the window's start: for
        // bar 2 the window runs from 96,000 to 192,000 and startPpq is 4.0, not 8.0.
        const auto w = sweepWindowAt(stamp, bar * 96000, kRate, BeatSpan::oneBar, kMaxSweepLength);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->start, static_cast<std::int64_t>((bar - 1) * 96000));
        EXPECT_EQ(w->offset, 0);
        EXPECT_EQ(w->progress, 1.0);
        EXPECT_EQ(w->startPpq, 4.0 * static_cast<double>(bar - 1));
        EXPECT_EQ(w->startSeconds, 2.0 * static_cast<double>(bar - 1));
    }
}

TEST(SweepWindowTest, StaysConsistentAroundBoundariesAtAwkwardTempos)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        for (const double tempo : {137.0, 93.3, 174.0})
        {
            const MusicalStamp stamp = stampAt(3.7, tempo, 7, 8);
            for (const BeatSpan span : {BeatSpan::sixthBar, BeatSpan::oneBar, BeatSpan::threeBars})
            {
                const double spanQ = beatSpanQuarterNotes(span, stamp.quarterNotesPerBar());
                for (int boundary = 3; boundary < 6; ++boundary)
                {
                    const double at = stamp.frameAt(spanQ * boundary, rate);
                    // Two frames on each side cover the step where the named boundary changes from
                    // the window's start to one near its end, and where rounding could pick the
                    // wrong one.
                    for (int delta = -2; delta <= 2; ++delta)
                    {
                        const auto frame = static_cast<std::uint64_t>(std::llround(at) + delta);
                        const auto w = sweepWindowAt(stamp, frame, rate, span, kMaxSweepLength);
                        ASSERT_TRUE(w.has_value());
                        SCOPED_TRACE(testing::Message()
                                     << rate << " Hz, " << tempo << " qpm, frame " << frame);
                        expectConsistent(stamp, *w, rate);
                        EXPECT_GE(w->offset, 0);
                        EXPECT_LT(w->offset, static_cast<std::int64_t>(w->length));
                    }
                }
            }
        }
    }
}

TEST(SweepWindowTest, NoWindowWhenItWouldBeEmptyOrUndefined)
{
    const MusicalStamp stamp = stampAt(1.0);
    // A limit of zero frames leaves nothing to reduce the span to, so the answer is an empty
    // optional, as for a rate that is not positive or is NaN.
    EXPECT_FALSE(sweepWindowAt(stamp, kFrame, kRate, BeatSpan::oneBar, 0).has_value());
    EXPECT_FALSE(sweepWindowAt(stamp, kFrame, 0.0, BeatSpan::oneBar, kMaxSweepLength));
    EXPECT_FALSE(sweepWindowAt(stamp, kFrame, -kRate, BeatSpan::oneBar, kMaxSweepLength));
    EXPECT_FALSE(sweepWindowAt(stamp, kFrame, std::nan(""), BeatSpan::oneBar, kMaxSweepLength));
}

TEST(SweepWindowTest, SpanBeyondSixteenBarsThrows)
{
    // The cast makes a value past the last span. That throws, unlike a bad rate or limit, which
    // merely gives no window.
    const auto invalid = static_cast<BeatSpan>(12);
    EXPECT_THROW(beatSpanQuarterNotes(invalid, 4.0), std::out_of_range);
    EXPECT_THROW(sweepWindowAt(stampAt(1.0), kFrame, kRate, invalid, kMaxSweepLength),
                 std::out_of_range);
    EXPECT_DOUBLE_EQ(beatSpanQuarterNotes(BeatSpan::sixthBar, 3.0), 0.5);
}

struct ContinueCase
{
    const char* name;
    BeatSpan previousSpan;
    double previousPpq; // the previous window ends where the stamp has this position
    double previousTempo;
    BeatSpan span;
    double ppq;
    double tempo;
    bool hasPrevious;
    bool hasImage;
    // from and to bound the part of the previous span's cycle that the new one covers; 0 and 1 are
    // the whole of it and also go with a restart.
    double from;
    double to;
    bool restart;
};

void PrintTo(const ContinueCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContinueSweepWindowTest : public ::testing::TestWithParam<ContinueCase>
{
};

TEST_P(ContinueSweepWindowTest, Continues)
{
    const ContinueCase& c = GetParam();
    const MusicalStamp before = stampAt(c.previousPpq, c.previousTempo);
    const auto previous = sweepWindowAt(before, kFrame, kRate, c.previousSpan, kMaxSweepLength);
    ASSERT_TRUE(previous.has_value());
    const MusicalStamp now = stampAt(c.ppq, c.tempo);
    // An image length of 0 stands for no image, which restarts the sweep even though a previous
    // window exists.
    const auto step = continueSweepWindow(now, kFrame, kRate, c.span,
                                          c.hasPrevious ? previous : std::optional<SweepWindow>{},
                                          c.hasImage ? previous->length : 0);
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->window, sweepWindowAt(now, kFrame, kRate, c.span, kMaxSweepLength));
    EXPECT_DOUBLE_EQ(step->from, c.from);
    EXPECT_DOUBLE_EQ(step->to, c.to);
    EXPECT_EQ(step->restart, c.restart);
}

// Four bars are 16 quarter notes, and 9.5 lies in the bar from 8 to 12: 8 / 16 = 0.5 to 12 / 16 =
// 0.75. At 12.0 the bar just ended still counts. A longer span, one that does not divide the old
// one (three bars in four) or a position in the next cycle (17.0, past 16) restarts. At 126 qpm
// the bar shrinks from 96,000 to about 91,429 frames, far beyond the 93.75 that 1/1024 allows,
// while 120.1 moves it by about 80.
INSTANTIATE_TEST_SUITE_P(
    Steps, ContinueSweepWindowTest,
    ::testing::Values(ContinueCase{"noPrevious", BeatSpan::oneBar, 5.0, 120, BeatSpan::oneBar, 5.5,
                                   120, false, true, 0, 1, true},
                      ContinueCase{"noImage", BeatSpan::oneBar, 5.0, 120, BeatSpan::oneBar, 5.5,
                                   120, true, false, 0, 1, true},
                      ContinueCase{"sameSpan", BeatSpan::oneBar, 5.0, 120, BeatSpan::oneBar, 5.5,
                                   120, true, true, 0, 1, false},
                      ContinueCase{"tempoWithinOnePart1024", BeatSpan::oneBar, 5.0, 120,
                                   BeatSpan::oneBar, 5.5, 120.1, true, true, 0, 1, false},
                      ContinueCase{"tempoChanged", BeatSpan::oneBar, 5.0, 120, BeatSpan::oneBar,
                                   5.5, 126, true, true, 0, 1, true},
                      ContinueCase{"fourBarsToOneBarInThirdBar", BeatSpan::fourBars, 9.0, 120,
                                   BeatSpan::oneBar, 9.5, 120, true, true, 0.5, 0.75, false},
                      ContinueCase{"fourBarsToOneBarOnThirdBarsEnd", BeatSpan::fourBars, 11.5, 120,
                                   BeatSpan::oneBar, 12.0, 120, true, true, 0.5, 0.75, false},
                      ContinueCase{"fourBarsToHalfBar", BeatSpan::fourBars, 1.0, 120,
                                   BeatSpan::halfBar, 3.0, 120, true, true, 0.125, 0.25, false},
                      ContinueCase{"oneBarToFourBars", BeatSpan::oneBar, 9.0, 120,
                                   BeatSpan::fourBars, 9.5, 120, true, true, 0, 1, true},
                      ContinueCase{"fourBarsToThreeBars", BeatSpan::fourBars, 9.0, 120,
                                   BeatSpan::threeBars, 9.5, 120, true, true, 0, 1, true},
                      ContinueCase{"fourBarsToOneBarInNextCycle", BeatSpan::fourBars, 9.0, 120,
                                   BeatSpan::oneBar, 17.0, 120, true, true, 0, 1, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The same span goes on only while the image drawn for the previous window is within 1/1024 of
// the new window's length, whatever length the previous window itself had.
TEST(ContinueSweepWindowTest, ComparesTheNewLengthWithTheDrawnImage)
{
    const MusicalStamp stamp = stampAt(5.5);
    const auto previous = sweepWindowAt(stamp, kFrame, kRate, BeatSpan::oneBar, kMaxSweepLength);
    ASSERT_TRUE(previous.has_value());
    ASSERT_EQ(previous->length, 96000u);
    // 1/1024 of 96,000 is 93.75 frames, so 93 either way goes on and 200 restarts.
    const struct
    {
        std::uint64_t imageLength;
        bool restart;
    } cases[] = {{96000, false},
                 {96000 - 93, false},
                 {96000 + 93, false},
                 {96000 - 200, true},
                 {96000 + 200, true}};
    for (const auto& c : cases)
    {
        // The previous window equals the new one in each case, so only the image length can bring
        // about the restart.
        const auto step =
            continueSweepWindow(stamp, kFrame, kRate, BeatSpan::oneBar, previous, c.imageLength);
        ASSERT_TRUE(step.has_value());
        EXPECT_EQ(step->restart, c.restart) << "image of " << c.imageLength << " frames";
    }
}

} // namespace
} // namespace kelmar::engine
