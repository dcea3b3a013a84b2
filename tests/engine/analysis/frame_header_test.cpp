/*
 * Pins the binary form of an analysis frame: a handwritten list of offsets is held against the
 * layout table, and headers are written to bytes and read back through the test decoder. The
 * decoder finds fields through that same table, so a round trip alone would miss a change made to
 * writer and table together; the literal offsets and byte values cover that. Further tests fix the
 * payload length each kind of frame announces, the single NaN pattern, the reuse of the output
 * vector and the contents of a status frame.
 */
#include "engine/analysis/frame_decoder.h"
#include "engine/analysis/frame_header.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::decodeFrame;
using testing::headerBits;
using testing::headerField;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row of the layout, written out by hand so that the test does not derive its expectation from
// the table it checks. The rows leave no gaps: each offset is the previous offset plus its size,
// ending at 148 + 4 = 152.
struct ExpectedRow
{
    const char* name;
    std::size_t offset;
    std::size_t size;
    // Set for cursor, gridColumn and startFraction, the three fields that
    // EveryFrameFieldsAreTheOnlyOnesThatMove changes between two writes.
    std::uint8_t everyFrame;
};

TEST(FrameHeaderFields, MatchTheWireLayout)
{
    const ExpectedRow expected[] = {
        {"mode", 0, 1, 0},
        {"flags", 1, 1, 0},
        {"views", 2, 1, 0},
        {"laneCount", 3, 1, 0},
        {"pointCount", 4, 4, 0},
        {"viewStart", 8, 8, 0},
        {"viewEnd", 16, 8, 0},
        {"cycleStart", 24, 8, 0},
        {"cycleSeconds", 32, 8, 0},
        {"cursor", 40, 8, 1},
        {"gridColumn", 48, 8, 1},
        {"startFraction", 56, 4, 1},
        {"peak", 60, 4, 0},
        {"rms", 64, 4, 0},
        {"spanQuarterNotes", 68, 4, 0},
        {"barQuarterNotes", 72, 4, 0},
        {"visibleSamples", 76, 4, 0},
        {"laneSet", 80, 4, 0},
        {"sumGain", 84, 4, 0},
        {"fixedGain", 88, 4, 0},
        {"panReach", 92, 4, 0},
        {"invalidSamples", 96, 4, 0},
        {"invalidLanes", 100, 4, 0},
        {"sampleRate", 104, 4, 0},
        {"spanSeconds", 108, 4, 0},
        {"readoutView", 112, 4, 0},
        {"triggerView", 116, 4, 0},
        {"triggerPosition", 120, 4, 0},
        {"pointsPerSample", 124, 4, 0},
        {"compareLane", 128, 4, 0},
        {"nullDepth", 132, 4, 0},
        {"truePeak", 136, 4, 0},
        {"dcOffset", 140, 4, 0},
        {"loudness", 144, 4, 0},
        {"correlation", 148, 4, 0},
    };
    // Stops the test on a different count, because the loop indexes both arrays with one index.
    // Rows are compared by position, so reordering the table fails too.
    ASSERT_EQ(kFrameHeaderFields.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        const FrameHeaderField& f = kFrameHeaderFields[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(std::string(f.name, f.nameLength), expected[i].name);
        // The name must also end at its stated length, so that code reading it as a C string and
        // code using nameLength see the same text.
        EXPECT_EQ(std::strlen(f.name), f.nameLength);
        EXPECT_EQ(f.offset, expected[i].offset);
        EXPECT_EQ(f.size, expected[i].size);
        EXPECT_EQ(f.everyFrame, expected[i].everyFrame);
    }
}

// Every field a distinct value, so that a field stored at another's offset shows.
FrameHeaderValues distinctHeader()
{
    FrameHeaderValues h;
    h.mode = FrameMode::raw;
    h.flags = FrameFlag::triggered | FrameFlag::limited;
    // Two bits set mean two traces; with three raw points each, this header announces six floats,
    // and the tests that decode or inspect a payload pass six.
    h.views = 0b0101;
    h.laneCount = 0;
    h.pointCount = 3;
    h.startFraction = 1.25f;
    h.peak = 0.5f;
    h.rms = 0.25f;
    h.truePeak = 0.75f;
    h.dcOffset = -0.125f;
    h.loudness = -23.5f;
    h.correlation = 0.875f;
    h.cursor = 0.3125;
    h.cycleStart = 16.5;
    h.spanQuarterNotes = 8.0f;
    h.barQuarterNotes = 4.0f;
    h.cycleSeconds = 12.75;
    h.viewStart = 0.125;
    h.viewEnd = 0.625;
    h.visibleSamples = 480.5f;
    h.gridColumn = 123456789.0;
    h.laneSet = 77;
    h.sumGain = 0.5f;
    h.fixedGain = 2.0f;
    h.compareLane = 1;
    h.nullDepth = -42.0f;
    h.panReach = 3.5f;
    h.invalidSamples = 11;
    // Has bits in two different bytes, so a field cut down to its low byte would come back as 1.
    h.invalidLanes = 0x8001;
    h.sampleRate = 48000.0f;
    h.spanSeconds = 0.02f;
    h.readoutView = ChannelView::side;
    h.triggerView = ChannelView::mid;
    h.triggerPosition = 0.375f;
    h.pointsPerSample = 4;
    return h;
}

TEST(FrameHeaderWrite, DecodesFieldByField)
{
    const FrameHeaderValues h = distinctHeader();
    // Two traces laid end to end. The second is the first negated, so a split at the wrong place
    // or a swapped order shows in the values.
    const std::vector<float> points = {1, 2, 3, -1, -2, -3};
    std::vector<std::uint8_t> frame;
    h.write(points, frame);

    // 152 header bytes and 24 payload bytes. A wrong size ends the test before the field
    // comparisons, which would then say little.
    ASSERT_EQ(frame.size(), kFrameHeaderSize + 4 * points.size());
    const auto d = decodeFrame(frame);
    ASSERT_TRUE(d.has_value());
    // The values are compared exactly, which works because the bits are copied without rounding
    // and no field set in distinctHeader is NaN, which would differ even from itself.
    const FrameHeaderValues& g = d->header;
    EXPECT_EQ(g.mode, h.mode);
    EXPECT_EQ(g.flags, h.flags);
    EXPECT_EQ(g.views, h.views);
    EXPECT_EQ(g.laneCount, h.laneCount);
    EXPECT_EQ(g.pointCount, h.pointCount);
    EXPECT_EQ(g.startFraction, h.startFraction);
    EXPECT_EQ(g.peak, h.peak);
    EXPECT_EQ(g.rms, h.rms);
    EXPECT_EQ(g.truePeak, h.truePeak);
    EXPECT_EQ(g.dcOffset, h.dcOffset);
    EXPECT_EQ(g.loudness, h.loudness);
    EXPECT_EQ(g.correlation, h.correlation);
    EXPECT_EQ(g.cursor, h.cursor);
    EXPECT_EQ(g.cycleStart, h.cycleStart);
    EXPECT_EQ(g.spanQuarterNotes, h.spanQuarterNotes);
    EXPECT_EQ(g.barQuarterNotes, h.barQuarterNotes);
    EXPECT_EQ(g.cycleSeconds, h.cycleSeconds);
    EXPECT_EQ(g.viewStart, h.viewStart);
    EXPECT_EQ(g.viewEnd, h.viewEnd);
    EXPECT_EQ(g.visibleSamples, h.visibleSamples);
    EXPECT_EQ(g.gridColumn, h.gridColumn);
    EXPECT_EQ(g.laneSet, h.laneSet);
    EXPECT_EQ(g.sumGain, h.sumGain);
    EXPECT_EQ(g.fixedGain, h.fixedGain);
    EXPECT_EQ(g.compareLane, h.compareLane);
    EXPECT_EQ(g.nullDepth, h.nullDepth);
    EXPECT_EQ(g.panReach, h.panReach);
    EXPECT_EQ(g.invalidSamples, h.invalidSamples);
    EXPECT_EQ(g.invalidLanes, h.invalidLanes);
    EXPECT_EQ(g.sampleRate, h.sampleRate);
    EXPECT_EQ(g.spanSeconds, h.spanSeconds);
    EXPECT_EQ(g.readoutView, h.readoutView);
    EXPECT_EQ(g.triggerView, h.triggerView);
    EXPECT_EQ(g.triggerPosition, h.triggerPosition);
    EXPECT_EQ(g.pointsPerSample, h.pointsPerSample);

    ASSERT_EQ(d->traces.size(), 2u);
    EXPECT_EQ(d->traces[0], (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(d->traces[1], (std::vector<float>{-1, -2, -3}));
}

TEST(FrameHeaderWrite, StoresLittleEndianBytes)
{
    std::vector<std::uint8_t> frame;
    // Looks at raw bytes at literal offsets instead of using the decoder, so a byte-order mistake
    // shared by writer and decoder cannot cancel out. The first float is the one inspected; the
    // zeros fill up the announced six.
    distinctHeader().write(std::vector<float>{1.0f, 0, 0, 0, 0, 0}, frame);

    const auto bytesAt = [&](std::size_t offset, std::size_t n)
    { return std::vector<std::uint8_t>(frame.begin() + offset, frame.begin() + offset + n); };
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(bytesAt(0, 4), (Bytes{0x01, 0x11, 0x05, 0x00})); // mode, flags, views, laneCount
    EXPECT_EQ(bytesAt(4, 4), (Bytes{0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytesAt(112, 4), (Bytes{0x03, 0x00, 0x00, 0x00}));      // readoutView side, widened
    EXPECT_EQ(bytesAt(128, 4), (Bytes{0x01, 0x00, 0x00, 0x00}));      // compareLane difference
    EXPECT_EQ(bytesAt(16, 8), (Bytes{0, 0, 0, 0, 0, 0, 0xE4, 0x3F})); // 0.625
    EXPECT_EQ(bytesAt(152, 4), (Bytes{0x00, 0x00, 0x80, 0x3F}));      // 1.0f
}

TEST(FrameHeaderWrite, SizesTheVectorExactlyAndReusesItsStorage)
{
    const FrameHeaderValues h;
    // Starts larger than any frame written into it here, the biggest being 152 + 800 = 952 bytes.
    // Growing and shrinking therefore stay within the capacity, and the data pointer must not
    // change.
    std::vector<std::uint8_t> frame(4000, 0xAB);
    const std::uint8_t* storage = frame.data();

    h.write({}, frame);
    EXPECT_EQ(frame.size(), kFrameHeaderSize);

    const std::vector<float> points(200, 0.5f);
    h.write(points, frame);
    EXPECT_EQ(frame.size(), kFrameHeaderSize + 800);
    h.write(std::span(points).first(10), frame);
    EXPECT_EQ(frame.size(), kFrameHeaderSize + 40);
    EXPECT_EQ(frame.data(), storage);

    // The opposite case: ten bytes cannot hold the frame, so the writer has to enlarge the vector
    // itself.
    std::vector<std::uint8_t> grown(10, 0xAB);
    h.write(points, grown);
    EXPECT_EQ(grown.size(), kFrameHeaderSize + 800);
}

TEST(FrameHeaderWrite, WritesEveryNaNWithOneBitPattern)
{
    // These patterns differ from the expected one in sign, quiet bit or low bits: the first is
    // negative and quiet, the second positive and signalling, the third a negative signalling
    // double.
    const float negativeNaN = std::bit_cast<float>(0xFFC00001u);
    const float signallingNaN = std::bit_cast<float>(0x7F800001u);
    const double oddNaN = std::bit_cast<double>(0xFFF0000000000123ull);

    FrameHeaderValues a;
    a.peak = negativeNaN;
    a.rms = signallingNaN;
    a.gridColumn = oddNaN;
    // The comparison of whole frames needs peak, rms and gridColumn to be NaN by default, since
    // they are the fields set to odd NaNs in the other header.
    FrameHeaderValues b; // default quiet NaNs
    std::vector<std::uint8_t> fa;
    std::vector<std::uint8_t> fb;
    a.write(std::vector<float>{negativeNaN, signallingNaN}, fa);
    b.write(std::vector<float>{kNaN, kNaN}, fb);

    // Compares bytes, because NaN values compare unequal even when their bits agree.
    EXPECT_EQ(fa, fb);
    EXPECT_EQ(headerBits(fa, "peak"), 0x7FC00000u);
    EXPECT_EQ(headerBits(fa, "gridColumn"), 0x7FF8000000000000ull);
    // The top byte of the second payload float, which begins at 156. It was written from the
    // signalling NaN, so this shows that the payload is normalised as well as the header.
    EXPECT_EQ(fa[152 + 4 + 3], 0x7F);
    EXPECT_EQ(fa[152 + 4 + 2], 0xC0);
}

TEST(FrameHeaderWrite, EveryFrameFieldsAreTheOnlyOnesThatMove)
{
    FrameHeaderValues h = distinctHeader();
    std::vector<std::uint8_t> before;
    h.write({}, before);
    // Each new value differs from the one in distinctHeader, for instance 0.3125 becoming 0.9, so
    // the stored bytes must change.
    h.cursor = 0.9;
    h.gridColumn = std::numeric_limits<double>::quiet_NaN();
    h.startFraction = -3.0f;
    std::vector<std::uint8_t> after;
    h.write({}, after);

    for (const FrameHeaderField& f : kFrameHeaderFields)
    {
        const bool same = std::equal(before.begin() + f.offset, before.begin() + f.offset + f.size,
                                     after.begin() + f.offset);
        // Checks both directions: an unmarked field must keep its bytes and a marked one must
        // differ. Marking another field in the table therefore also means changing it above.
        EXPECT_EQ(same, f.everyFrame == 0) << std::string(f.name, f.nameLength);
    }
}

struct PayloadCase
{
    const char* name;
    FrameMode mode;
    std::uint8_t views;
    std::uint8_t laneCount;
    bool compared;
    std::uint32_t pointCount;
    std::size_t floats; // the payload the header announces
    std::size_t traces;
    std::size_t triples; // floats of compare triples
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const PayloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class FramePayload : public ::testing::TestWithParam<PayloadCase>
{
};

TEST_P(FramePayload, DecoderNeedsExactlyTheAnnouncedFloats)
{
    const PayloadCase& c = GetParam();
    FrameHeaderValues h;
    h.mode = c.mode;
    h.views = c.views;
    h.laneCount = c.laneCount;
    h.pointCount = c.pointCount;
    if (c.compared)
        h.flags = FrameFlag::compared | FrameFlag::freeRunning;

    // Numbered from 0, so the last float tells its own position: with 36 floats the last triple
    // must end in 35, which proves that the triples were read from the end of the payload.
    std::vector<float> points(c.floats);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<float>(i);
    std::vector<std::uint8_t> frame;
    h.write(points, frame);
    const auto d = decodeFrame(frame);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->traces.size(), c.traces);
    EXPECT_EQ(d->triples.size(), c.triples);
    if (c.triples > 0)
    {
        EXPECT_EQ(d->triples.back(), static_cast<float>(c.floats - 1));
    }

    frame.push_back(0); // bytes beyond the payload are ignored
    EXPECT_TRUE(decodeFrame(frame).has_value());
    if (c.floats > 0)
    {
        // Rewrites the frame one float short while the header still announces the full length. The
        // empty case is left out, as it has no float to remove and the subtraction would wrap.
        h.write(std::span(points).first(c.floats - 1), frame);
        EXPECT_FALSE(decodeFrame(frame).has_value());
    }
}

// The float counts follow from traces times floats per trace, plus triples: two min/max views of
// 100 points need 2 * 200 = 400, three compared raw lanes of 10 points 3 * 10 + 6 = 36, and two
// compared min/max lanes of 5 points 2 * 10 + 3 = 23. The lambda turns each name into part of a
// test name, so names must be unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, FramePayload,
    ::testing::Values(PayloadCase{"empty", FrameMode::raw, 0, 0, false, 0, 0, 0, 0},
                      PayloadCase{"minMaxTwoViews", FrameMode::minMax, 0b11, 0, false, 100, 400, 2,
                                  0},
                      PayloadCase{"rawTwoViews", FrameMode::raw, 0b11, 0, false, 100, 200, 2, 0},
                      PayloadCase{"comparedThreeLanes", FrameMode::raw, 0, 3, true, 10, 36, 3, 6},
                      PayloadCase{"comparedMinMax", FrameMode::minMax, 0, 2, true, 5, 23, 2, 3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FrameDecoder, RejectsMalformedFrames)
{
    std::vector<std::uint8_t> frame;
    FrameHeaderValues h;
    h.write({}, frame);
    // Leaves 151 bytes, one less than the smallest frame the decoder accepts.
    frame.pop_back();
    EXPECT_FALSE(decodeFrame(frame).has_value()) << "shorter than a header";

    h.flags = FrameFlag::compared | FrameFlag::freeRunning;
    h.write({}, frame);
    EXPECT_FALSE(decodeFrame(frame).has_value()) << "compared without lanes";

    // 2^31 min/max pairs announce 2^32 floats: a 32-bit length would wrap to 0.
    h.flags = 0;
    // The compared flag had to be cleared first; otherwise the check for missing lanes would
    // reject the frame before its length is looked at.
    h.mode = FrameMode::minMax;
    h.views = 0b1;
    h.pointCount = 0x80000000u;
    h.write({}, frame);
    EXPECT_FALSE(decodeFrame(frame).has_value()) << "announced length wraps in 32 bits";
}

TEST(StatusFrame, CarriesOnlyTheStatus)
{
    std::vector<std::uint8_t> frame;
    // Two different views are passed so that swapping readoutView and triggerView would show.
    statusFrameHeader(true, 44100.0f, 9, ChannelView::side, ChannelView::right).write({}, frame);
    ASSERT_EQ(frame.size(), kFrameHeaderSize);
    const auto d = decodeFrame(frame);
    ASSERT_TRUE(d.has_value());
    const FrameHeaderValues& h = d->header;

    EXPECT_EQ(h.mode, FrameMode::raw);
    EXPECT_EQ(h.flags, FrameFlag::synced | FrameFlag::noTempo | FrameFlag::frozen);
    EXPECT_EQ(h.views, 0);
    EXPECT_EQ(h.laneCount, 0);
    EXPECT_EQ(h.pointCount, 0u);
    EXPECT_EQ(h.startFraction, 0.0f);
    // These fields are tested with isnan because an equality check against NaN would fail even on
    // the right value.
    for (const float v : {h.peak, h.rms, h.truePeak, h.dcOffset, h.loudness, h.correlation,
                          h.nullDepth, h.triggerPosition})
        EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(h.cursor, -1.0);
    EXPECT_EQ(h.cycleStart, 0.0);
    EXPECT_EQ(h.cycleSeconds, 0.0);
    EXPECT_EQ(h.spanQuarterNotes, 0.0f);
    EXPECT_EQ(h.barQuarterNotes, 0.0f);
    EXPECT_EQ(h.viewStart, 0.0);
    EXPECT_EQ(h.viewEnd, 1.0);
    EXPECT_EQ(h.visibleSamples, 0.0f);
    EXPECT_TRUE(std::isnan(h.gridColumn));
    EXPECT_EQ(h.laneSet, 9u);
    EXPECT_EQ(h.sumGain, 0.0f);
    EXPECT_EQ(h.fixedGain, 0.0f);
    EXPECT_EQ(h.compareLane, 0);
    EXPECT_EQ(h.panReach, 0.0f);
    EXPECT_EQ(h.invalidSamples, 0u);
    EXPECT_EQ(h.invalidLanes, 0u);
    EXPECT_EQ(h.sampleRate, 44100.0f);
    EXPECT_EQ(h.spanSeconds, 0.0f);
    EXPECT_EQ(h.readoutView, ChannelView::side);
    EXPECT_EQ(h.triggerView, ChannelView::right);
    EXPECT_EQ(h.pointsPerSample, 1u);

    // The first argument decides just the frozen flag; the other two flags stay set when it is
    // false.
    EXPECT_EQ(statusFrameHeader(false, 48000.0f, 0, ChannelView::left, ChannelView::left).flags,
              FrameFlag::synced | FrameFlag::noTempo);
}

} // namespace
} // namespace kelmar::engine::analysis
