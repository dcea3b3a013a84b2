/*
 * Runs the trace geometry helpers against a table of JSON rows, loaded once, and against a few
 * pictures built in code. A table row gives arguments and expected results; where it has a frame,
 * the frame's bytes are built, parsed and handed to the helper, and the answer is compared value
 * by value. A parsed frame holds spans into its bytes, so the bytes must outlive it. Other tests
 * check properties instead of tabled results: reads at odd addresses, agreement between two
 * algorithms, and storage kept from call to call.
 */
#include "editor/traces/geometry/cancellation_highlight.h"
#include "editor/traces/geometry/difference_bands.h"
#include "editor/traces/geometry/frame_barcode.h"
#include "editor/traces/geometry/lane_colours.h"
#include "editor/traces/geometry/lane_rows.h"
#include "editor/traces/geometry/trace_placement.h"
#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_geometry_cases.h"
#include "editor/traces/trace_geometry_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using testing::frameBytes;
using testing::json;
using testing::number;

const json& cases()
{
    // Loaded on the first call and then shared, so references into the table stay valid for the
    // whole run.
    static const json table = testing::loadCases(VANTOREL_TRACE_GEOMETRY_CASES);
    return table;
}

// A table of rows that is lost or empty must not pass.
const json& rows(const char* function)
{
    // Static because the function returns a reference. As an empty array it also gives the
    // caller's loop zero rounds after the failure is recorded.
    static const json none = json::array();
    // at() throws on a missing key, so contains() is asked first: a missing function then shows up
    // as a named failure, not as an exception.
    const json& table = cases().contains(function) ? cases().at(function) : none;
    EXPECT_FALSE(table.empty()) << "no rows for " << function;
    return table;
}

std::string label(const json& row)
{
    // A row without a name is identified by its whole JSON text.
    return row.contains("name") ? row.at("name").get<std::string>() : row.dump();
}

// Compares with a tolerance that is absolute up to magnitude 1 and relative above it: an expected
// 0.5 allows 1e-9, an expected 3000 allows 3e-6.
void expectNumber(double actual, const json& expected, const char* what)
{
    const double e = number(expected);
    // NaN equals nothing, itself included, and the difference of two equal infinities is NaN, so
    // neither could pass EXPECT_NEAR; both need a branch of their own.
    if (std::isnan(e))
        EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual << ", not NaN";
    else if (std::isinf(e))
        EXPECT_EQ(actual, e) << what;
    else
        EXPECT_NEAR(actual, e, 1e-9 * std::max(1.0, std::fabs(e))) << what;
}

// f32 results against the table's value as f32.
void expectFloat(float actual, const json& expected, const char* what)
{
    // The table's double is rounded to f32 first, so the comparison below can be exact. Infinities
    // need no separate branch here, since equal ones compare equal.
    const auto e = static_cast<float>(number(expected));
    if (std::isnan(e))
        EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual << ", not NaN";
    else
        EXPECT_EQ(actual, e) << what;
}

// Keeps a frame together with the bytes its spans point into. Moving a Frame keeps the vector's
// storage and so the spans; a copy's spans would still point into the source's bytes.
struct Frame
{
    std::vector<std::uint8_t> bytes;
    TraceFrame frame;
};

Frame parsed(const json& row)
{
    Frame f{frameBytes(cases(), row.at("frame")), {}};
    // Parses the stored bytes, not a temporary, so that the spans stay valid in the returned
    // Frame.
    const std::optional<TraceFrame> frame = parseTraceFrame(f.bytes);
    EXPECT_TRUE(frame) << "the row's frame does not parse";
    // A function that returns a value cannot use ASSERT_TRUE, so after a failed parse the test
    // goes on with a default frame instead of dereferencing an empty optional.
    if (frame)
        f.frame = *frame;
    return f;
}

ViewLayout layoutOf(const json& row)
{
    // Any text other than "stacked" reads as overlaid.
    return row.at("layout") == "stacked" ? ViewLayout::stacked : ViewLayout::overlaid;
}

ShownRange shownOf(const json& row)
{
    return {number(row.at("shown")[0]), number(row.at("shown")[1])};
}

// Numbers the views first and the lanes after them: with 2 views, index 1 is the second view and
// index 3 is lanes[1]. The index must be below the two counts together.
FloatSpan traceOf(const TraceFrame& frame, std::size_t index)
{
    return index < frame.views.size() ? frame.views[index].values
                                      : frame.lanes[index - frame.views.size()];
}

void expectRows(const std::vector<LaneRow>& actual, const json& expected)
{
    // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test carries
    // on with its next statement.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        expectNumber(actual[i].center, expected[i][0], "center");
        expectNumber(actual[i].halfHeight, expected[i][1], "halfHeight");
    }
}

void expectValues(const std::vector<double>& actual, const json& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        expectNumber(actual[i], expected[i], ("value " + std::to_string(i)).c_str());
}

// Checks interleaved lo and hi values against a list of pairs: 3 expected points need 6 floats,
// and point 2 sits in floats 4 and 5.
void expectPairs(std::span<const float> actual, const json& expected)
{
    ASSERT_EQ(actual.size(), 2 * expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const std::string at = "point " + std::to_string(i);
        expectFloat(actual[2 * i], expected[i][0], (at + " lo").c_str());
        expectFloat(actual[2 * i + 1], expected[i][1], (at + " hi").c_str());
    }
}

// Flattens pairs into the interleaved form that expectPairs reads: [[1, 2], [3, 4]] becomes 1, 2,
// 3, 4.
std::vector<float> pairs(const json& values)
{
    std::vector<float> out;
    for (const json& pair : values)
        for (const json& v : pair)
            out.push_back(static_cast<float>(number(v)));
    return out;
}

Colour colourOf(const json& value)
{
    return {value[0].get<float>(), value[1].get<float>(), value[2].get<float>(),
            value[3].get<float>()};
}

// The parts of a TraceView that the lane queries read.
TraceView traceViewOf(const json& value)
{
    // Fields not set below keep their defaults, so a lane query that starts to read another field
    // needs it filled in here and in the table.
    TraceView view;
    for (const json& set : value.at("laneSets"))
    {
        // The reference stays valid while the set is filled, because the next emplace_back comes
        // only in the next round.
        TraceView::LaneSet& s = view.laneSets.emplace_back();
        s.laneSet = set.at("laneSet").get<std::uint32_t>();
        for (const json& lane : set.at("lanes"))
            s.lanes.push_back({lane.at("id").get<std::int64_t>(), colourOf(lane.at("colour")),
                               lane.at("own").get<bool>()});
    }
    for (const json& colour : value.at("fallbackColours"))
        view.fallbackColours.push_back(colourOf(colour));
    view.sumColour = colourOf(value.at("sumColour"));
    // A highlight names a lane by id or a view by name, and the lane wins if both are there. With
    // neither key the view keeps its default highlight.
    const json& highlight = value.at("highlight");
    if (highlight.contains("lane"))
        view.highlight = highlight.at("lane").get<std::int64_t>();
    else if (highlight.contains("view"))
    {
        const std::string name = highlight.at("view").get<std::string>();
        // Names other than left, right and mid all give index 3, so a misspelt name in the table
        // is not reported.
        const std::uint8_t index = name == "left" ? 0 : name == "right" ? 1 : name == "mid" ? 2 : 3;
        view.highlight = protocol::ChannelView{index};
    }
    return view;
}

TEST(TraceGeometryCasesTest, ParseTraceFrame)
{
    for (const json& row : rows("parseTraceFrame"))
    {
        SCOPED_TRACE(label(row));
        const std::vector<std::uint8_t> bytes = frameBytes(cases(), row.at("frame"));
        const std::optional<TraceFrame> frame = parseTraceFrame(bytes);
        const json& expect = row.at("expect");
        // A null expectation means that the parser must refuse these bytes.
        ASSERT_EQ(frame.has_value(), !expect.is_null());
        // A refused frame has no fields to compare, and its null expectation has none to look up.
        if (!frame)
            continue;
        const TraceFrame& f = *frame;
        // Span positions are tabled in floats from the payload's start, 152 bytes into the frame:
        // a span that begins at byte 160 has offset (160 - 152) / 4 = 2. This works because the
        // spans point into the buffer itself and hold no copy.
        const std::uint8_t* payload = bytes.data() + 152;
        const auto offsetOf = [&](FloatSpan s)
        { return static_cast<std::size_t>(s.bytes() - payload) / 4; };

        ASSERT_EQ(f.views.size(), expect.at("views").size());
        for (std::size_t i = 0; i < f.views.size(); ++i)
        {
            // A view's entry lists its id, its offset and its length in that order; a lane's entry
            // below has only offset and length.
            EXPECT_EQ(static_cast<int>(f.views[i].view), expect["views"][i][0]);
            EXPECT_EQ(offsetOf(f.views[i].values), expect["views"][i][1]);
            EXPECT_EQ(f.views[i].values.size(), expect["views"][i][2]);
        }
        ASSERT_EQ(f.lanes.size(), expect.at("lanes").size());
        for (std::size_t i = 0; i < f.lanes.size(); ++i)
        {
            EXPECT_EQ(offsetOf(f.lanes[i]), expect["lanes"][i][0]);
            EXPECT_EQ(f.lanes[i].size(), expect["lanes"][i][1]);
        }

        // Header fields are compared only where the row lists them, so a row can be limited to the
        // fields it is about. The key goes into the message, because the calls share these lines.
        const auto integer = [&](const char* key, std::uint64_t actual)
        {
            if (expect.contains(key))
            {
                EXPECT_EQ(actual, expect.at(key).get<std::uint64_t>()) << key;
            }
        };
        const auto real = [&](const char* key, double actual)
        {
            if (expect.contains(key))
                expectNumber(actual, expect.at(key), key);
        };
        integer("mode", static_cast<std::uint64_t>(f.mode));
        integer("flags", f.flags);
        integer("pointCount", f.pointCount);
        integer("laneSet", f.laneSet);
        integer("pointsPerSample", f.pointsPerSample);
        real("startFraction", f.startFraction);
        real("cycleStart", f.cycleStart);
        real("spanQuarterNotes", f.spanQuarterNotes);
        real("barQuarterNotes", f.barQuarterNotes);
        real("viewStart", f.viewStart);
        real("viewEnd", f.viewEnd);
        real("visibleSamples", f.visibleSamples);
        real("sampleRate", f.sampleRate);
        real("cursor", f.cursor);
        real("gridColumn", f.gridColumn);
        if (expect.contains("difference"))
        {
            EXPECT_EQ(f.difference, expect.at("difference").get<bool>());
        }
    }
}

// The render thread hands over whatever buffer holds the frame: no alignment may be assumed.
TEST(TraceGeometryCasesTest, ReadsFramesAtAnyAlignment)
{
    for (const std::vector<std::uint8_t>& bytes : testing::everyFrame(cases()))
    {
        // Three spare bytes in front move the floats off their 4-byte boundaries.
        std::vector<std::uint8_t> shifted(bytes.size() + 3);
        std::copy(bytes.begin(), bytes.end(), shifted.begin() + 3);
        const std::optional<TraceFrame> aligned = parseTraceFrame(bytes);
        // The subspan leaves the padding out, so the parser gets the same bytes and the same
        // length as before and only the address differs.
        const std::optional<TraceFrame> odd =
            parseTraceFrame(std::span(shifted).subspan(3, bytes.size()));
        ASSERT_EQ(aligned.has_value(), odd.has_value());
        if (!aligned)
            continue;
        ASSERT_EQ(aligned->lanes.size(), odd->lanes.size());
        for (std::size_t l = 0; l < aligned->lanes.size(); ++l)
            for (std::size_t i = 0; i < aligned->lanes[l].size(); ++i)
            {
                const float a = aligned->lanes[l][i];
                const float b = odd->lanes[l][i];
                // The same bits must be read both ways; NaN is allowed for separately because it
                // never equals itself.
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)));
            }
        // Takes the reads through a helper as well, so that one which assumes aligned floats is
        // exercised too. Only the number of runs is compared.
        EXPECT_EQ(cancellationRuns(*aligned, ViewLayout::overlaid, {0, 1}).size(),
                  cancellationRuns(*odd, ViewLayout::overlaid, {0, 1}).size());
    }
}

TEST(TraceGeometryCasesTest, BarcodeCells)
{
    for (const json& row : rows("barcodeCells"))
    {
        SCOPED_TRACE(label(row));
        const BarcodeCells cells = barcodeCells(row.at("number").get<std::uint16_t>());
        // The table writes cells as 0 and 1; comparing with 1 turns them into the bools that the
        // cells hold.
        for (std::size_t i = 0; i < cells.size(); ++i)
            EXPECT_EQ(cells[i], row.at("expect")[i] == 1) << "cell " << i;
    }
}

TEST(TraceGeometryCasesTest, PlaceBarcode)
{
    for (const json& row : rows("placeBarcode"))
    {
        SCOPED_TRACE(label(row));
        const BarcodePlacement p =
            placeBarcode(number(row["width"]), number(row["height"]), number(row["scale"]));
        expectNumber(p.left, row["expect"][0], "left");
        expectNumber(p.top, row["expect"][1], "top");
        expectNumber(p.cell, row["expect"][2], "cell");
    }
}

TEST(TraceGeometryCasesTest, LaneRows)
{
    for (const json& row : rows("laneRows"))
    {
        SCOPED_TRACE(label(row));
        expectRows(laneRows(row["count"], layoutOf(row), row["compared"]), row["expect"]);
    }
    for (const json& row : rows("traceLaneRows"))
    {
        SCOPED_TRACE(label(row));
        const std::vector<LaneRow> traces =
            traceLaneRows(row["count"], layoutOf(row), row["compared"]);
        expectRows(traces, row["expect"]);
        // The query for a single row must agree with the list exactly, not just within a
        // tolerance, so that callers of either one get the same row.
        for (std::size_t i = 0; i < traces.size(); ++i)
            EXPECT_EQ(traceLaneRow(i, traces.size(), layoutOf(row), row["compared"]), traces[i]);
    }
}

TEST(TraceGeometryCasesTest, DrawOrder)
{
    for (const json& row : rows("drawOrder"))
    {
        SCOPED_TRACE(label(row));
        // A null in the table stays an empty optional, meaning no highlight, which differs from
        // highlighting index 0.
        std::optional<std::size_t> highlight;
        if (!row["highlight"].is_null())
            highlight = row["highlight"].get<std::size_t>();
        const DrawOrder order = drawOrder(row["count"], layoutOf(row), row["compared"], highlight);
        const json& expect = row["expect"];
        EXPECT_EQ(order.order, expect["order"].get<std::vector<std::size_t>>());
        ASSERT_EQ(order.dimmed.size(), expect["dimmed"].size());
        ASSERT_EQ(order.translucent.size(), expect["translucent"].size());
        for (std::size_t i = 0; i < order.dimmed.size(); ++i)
        {
            EXPECT_EQ(order.dimmed[i], expect["dimmed"][i] == 1) << "dimmed " << i;
            EXPECT_EQ(order.translucent[i], expect["translucent"][i] == 1) << "translucent " << i;
        }
    }
}

TEST(TraceGeometryCasesTest, PointTimeAndPlacement)
{
    for (const json& row : rows("pointTime"))
    {
        SCOPED_TRACE(label(row));
        const Frame f = parsed(row);
        const double time = pointTime(f.frame, number(row["index"]));
        expectNumber(time, row["expect"][0], "time");
        // Uses the time just computed, not the tabled one, so an error in pointTime can fail both
        // checks.
        expectNumber(clipX(time, shownOf(row)), row["expect"][1], "clip x");
    }
    for (const json& row : rows("tracePlacement"))
    {
        SCOPED_TRACE(label(row));
        // The temporary Frame lives until the end of this statement, so its bytes outlast the
        // call. The placement is kept afterwards, but no span of the frame may be.
        const TracePlacement p = tracePlacement(parsed(row).frame, shownOf(row));
        expectFloat(p.offset, row["expect"][0], "offset");
        expectFloat(p.positions, row["expect"][1], "positions");
        expectFloat(p.frameLeft, row["expect"][2], "frameLeft");
        expectFloat(p.frameScale, row["expect"][3], "frameScale");
    }
}

TEST(TraceGeometryCasesTest, LineStyleAndCursor)
{
    for (const json& row : rows("lineStyle"))
    {
        SCOPED_TRACE(label(row));
        // Only frameScale comes from the row; the other placement fields keep their defaults.
        TracePlacement placement;
        placement.frameScale = static_cast<float>(number(row["frameScale"]));
        const TraceShape shape = row["shape"] == "filled" ? TraceShape::filled : TraceShape::line;
        const LineStyle s = lineStyle(parsed(row).frame, placement, shape, number(row["lineWidth"]),
                                      number(row["width"]));
        expectFloat(s.lineHalf, row["expect"][0], "lineHalf");
        EXPECT_EQ(s.dotEvery, row["expect"][1].get<std::int32_t>());
        expectNumber(s.dotRadius, row["expect"][2], "dotRadius");
    }
    for (const json& row : rows("cursorSpan"))
    {
        SCOPED_TRACE(label(row));
        const PixelSpan span =
            cursorSpan(number(row["fraction"]), number(row["width"]), number(row["scale"]));
        expectNumber(span.left, row["expect"][0], "left");
        expectNumber(span.right, row["expect"][1], "right");
    }
}

// The dot interval is an i32 for the shader: an upsampling factor past its range stays positive.
TEST(TraceGeometryTest, DotIntervalStaysPositive)
{
    TraceFrame frame;
    frame.mode = engine::analysis::FrameMode::raw;
    frame.pointsPerSample = 0xFFFFFFFFu;
    frame.visibleSamples = 1.0f;
    // Cast straight to i32, 0xFFFFFFFF would become -1. The expected answer is the largest i32,
    // 2147483647.
    EXPECT_EQ(lineStyle(frame, {}, TraceShape::line, 1.0, 3000.0).dotEvery, 0x7FFFFFFF);
}

TEST(TraceGeometryCasesTest, SlidingExtremes)
{
    for (const char* function : {"slidingMax", "slidingMin"})
        for (const json& row : rows(function))
        {
            SCOPED_TRACE(std::string(function) + " " + label(row));
            std::vector<double> values;
            for (const json& v : row["values"])
                values.push_back(number(v));
            const std::size_t radius = row["radius"];
            // Compares with a std::string so that the text is compared and not the addresses of
            // two literals.
            expectValues(function == std::string("slidingMax") ? slidingMax(values, radius)
                                                               : slidingMin(values, radius),
                         row["expect"]);
        }
}

// The envelope closes with a block algorithm; on finite values it must give exactly what the
// sliding extremes give, for every radius from none to past the trace.
TEST(TraceGeometryTest, EnvelopeClosingMatchesTheSlidingExtremes)
{
    // The fixed seed repeats the same values from run to run, so a failure can be reproduced.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    // The radii sit around the places where windows meet the trace's ends: n - 1 is the smallest
    // that reaches across the whole trace, n and n + 5 go past it. For n = 1, n - 1 is 0 and does
    // not wrap.
    for (const std::size_t n : {1u, 2u, 7u, 100u, 1000u})
        for (const std::size_t radius : {std::size_t{0}, std::size_t{1}, std::size_t{2},
                                         std::size_t{3}, std::size_t{10}, n - 1, n, n + 5})
        {
            SCOPED_TRACE("n " + std::to_string(n) + ", radius " + std::to_string(radius));
            std::vector<float> values(n);
            std::vector<double> work(n);
            for (std::size_t i = 0; i < n; ++i)
            {
                values[i] = level(rng);
                // Magnitudes, since the envelope ignores sign. Widening a float to double is
                // exact, which lets the results be compared with EXPECT_EQ.
                work[i] = std::fabs(values[i]);
            }
            TraceFrame frame;
            frame.mode = engine::analysis::FrameMode::raw;
            frame.pointCount = static_cast<std::uint32_t>(n);
            frame.pointsPerSample = 1;
            // Divided by 80 this gives radius + 0.5, for example 840 / 80 = 10.5 for radius 10.
            // Half a step from the nearest whole numbers, rounding cannot tip the radius to its
            // neighbour.
            frame.sampleRate = 80.0f * static_cast<float>(radius) + 40.0f; // radius + 0.5 s
            // The span takes a byte address but counts in floats, and it reads values in place, so
            // the vector must not be resized while the span is in use.
            const FloatSpan trace(reinterpret_cast<const std::uint8_t*>(values.data()), n);
            // Confirms that the sample rate really gave the radius meant, capped at the trace
            // length: for n = 7, radius 12 becomes 7. Otherwise the comparison below would set two
            // different radii against each other.
            ASSERT_EQ(highlightRadius(frame), std::min(radius, n));
            // The maximum runs first and the minimum over its result, which fills narrow dips: 1,
            // 0, 1 with radius 1 becomes 1, 1, 1. In the other order it would widen them.
            EXPECT_EQ(highlightEnvelope(frame, trace),
                      slidingMin(slidingMax(work, radius), radius));
        }
}

TEST(TraceGeometryCasesTest, HighlightEnvelope)
{
    for (const json& row : rows("highlightEnvelope"))
    {
        SCOPED_TRACE(label(row));
        const Frame f = parsed(row);
        expectValues(highlightEnvelope(f.frame, traceOf(f.frame, row["trace"])), row["expect"]);
    }
}

TEST(TraceGeometryCasesTest, CancellationRuns)
{
    for (const json& row : rows("cancellationRuns"))
    {
        SCOPED_TRACE(label(row));
        const Frame f = parsed(row);
        const std::vector<ClipRect> runs = cancellationRuns(f.frame, layoutOf(row), shownOf(row));
        const json& expect = row["expect"];
        ASSERT_EQ(runs.size(), expect.size());
        for (std::size_t i = 0; i < runs.size(); ++i)
        {
            // The table lists both x values before both y values, not corner by corner.
            expectNumber(runs[i].x0, expect[i][0], "x0");
            expectNumber(runs[i].x1, expect[i][1], "x1");
            expectNumber(runs[i].y0, expect[i][2], "y0");
            expectNumber(runs[i].y1, expect[i][3], "y1");
        }
    }
}

TEST(TraceGeometryCasesTest, DifferenceBands)
{
    // The names are the table's keys. A new band needs an entry here and a larger factor in the
    // size check below.
    constexpr std::pair<const char*, DifferenceBand> kBands[] = {
        {"shared", DifferenceBand::shared},           {"lostAbove", DifferenceBand::lostAbove},
        {"lostBelow", DifferenceBand::lostBelow},     {"gainedAbove", DifferenceBand::gainedAbove},
        {"gainedBelow", DifferenceBand::gainedBelow},
    };
    for (const json& row : rows("differenceBands"))
    {
        SCOPED_TRACE(label(row));
        const Frame f = parsed(row);
        std::vector<float> bands = differenceBands(f.frame, row["lane"]);
        const json& expect = row["expect"];
        // An empty expectation means that the helper must return no bands at all. The row ends
        // here because there are no named bands to look up.
        if (expect.empty())
        {
            EXPECT_TRUE(bands.empty());
            continue;
        }
        // Five bands with a lo and a hi per point make 10 floats a point: 300 points need 3000.
        // The check comes before differenceBand takes its part by point count.
        ASSERT_EQ(bands.size(), 10 * std::size_t{f.frame.pointCount});
        for (const auto& [name, band] : kBands)
        {
            SCOPED_TRACE(name);
            expectPairs(differenceBand(bands, f.frame.pointCount, band), expect.at(name));
        }
    }
    for (const json& row : rows("fillNanGaps"))
    {
        SCOPED_TRACE(label(row));
        // Not const, because the gaps are filled in place; the shared band is only read.
        std::vector<float> band = pairs(row["band"]);
        const std::vector<float> shared = pairs(row["shared"]);
        fillNanGaps(band, shared, row["column"]);
        expectPairs(band, row["expect"]);
    }
}

TEST(TraceGeometryCasesTest, LaneColours)
{
    for (const json& row : rows("laneColours"))
    {
        SCOPED_TRACE(label(row));
        const TraceView view = traceViewOf(row["view"]);
        const Frame f = parsed(row);
        const json& expect = row["expect"];

        std::vector<LaneColour> entries;
        for (const json& e : expect["entries"])
            entries.push_back({colourOf(e["colour"]), e["own"].get<bool>(),
                               e["id"].get<std::int64_t>(), e["present"].get<bool>()});
        EXPECT_EQ(laneColourEntries(view, f.frame), entries);
        std::vector<Colour> colours;
        // The plain colour list has no column of its own in the table: it must equal the colours
        // of the expected entries, in the same order.
        for (const LaneColour& e : entries)
            colours.push_back(e.colour);
        EXPECT_EQ(laneColourList(view, f.frame), colours);

        const std::optional<std::size_t> highlighted = highlightedLaneIndex(view, f.frame);
        // Null means that no lane is highlighted, for which the optional must be empty. The own
        // lane below has no such case and is always an index.
        if (expect["highlighted"].is_null())
            EXPECT_FALSE(highlighted);
        else
            EXPECT_EQ(highlighted, expect["highlighted"].get<std::size_t>());
        EXPECT_EQ(ownLaneIndex(view, f.frame), expect["own"].get<std::size_t>());
    }
}

// Zero, negative and non-finite header values, and every frame of the table, run through every
// helper: nothing may crash, trap or come out of range (the sanitizer build checks the rest).
TEST(TraceGeometryCasesTest, EveryHelperTakesEveryFrame)
{
    EXPECT_FALSE(rows("badFrames").empty());
    // Bad header values must get through the parser. If it refused these frames, the helpers would
    // never meet such values and this test would prove nothing about them.
    for (const json& frame : rows("badFrames"))
        EXPECT_TRUE(parseTraceFrame(frameBytes(cases(), frame))) << frame.dump();
    for (const std::vector<std::uint8_t>& bytes : testing::everyFrame(cases()))
    {
        // Answers null when nothing is wrong and otherwise a text that names the fault. The
        // message on the next line is streamed only on failure, so a null is not printed.
        const char* fault = testing::checkEveryHelper(bytes);
        EXPECT_EQ(fault, nullptr) << fault;
    }
}

// The render thread keeps its outputs and scratch from picture to picture: a steady picture
// reuses their storage.
TEST(TraceGeometryTest, SteadyPicturesReuseTheirStorage)
{
    const std::vector<std::uint8_t> sum = frameBytes(cases(), "minMaxSumDips");
    const TraceFrame frame = *parseTraceFrame(sum);
    std::vector<ClipRect> runs;
    CancellationScratch scratch;
    cancellationRuns(frame, ViewLayout::overlaid, {0, 1}, runs, scratch);
    // Without runs both data pointers could be null and the comparison below would pass without
    // proving any reuse.
    ASSERT_FALSE(runs.empty());
    // Addresses are taken after the first call, which may allocate. The second call has the same
    // input and needs no more room, so a changed address means that the storage was replaced.
    const ClipRect* first = runs.data();
    const double* others = scratch.others.data();
    cancellationRuns(frame, ViewLayout::overlaid, {0, 1}, runs, scratch);
    EXPECT_EQ(runs.data(), first);
    EXPECT_EQ(scratch.others.data(), others);

    const json& difference = cases().at("differenceBands").at(1).at("frame");
    const std::vector<std::uint8_t> bytes = frameBytes(cases(), difference);
    const TraceFrame differenceFrame = *parseTraceFrame(bytes);
    std::vector<float> bands;
    // This overload fills the caller's vector instead of returning a new one, which is what lets
    // the second call reuse the storage.
    differenceBands(differenceFrame, 0, bands);
    const float* firstBands = bands.data();
    differenceBands(differenceFrame, 0, bands);
    EXPECT_EQ(bands.data(), firstBands);
}

} // namespace
} // namespace kelmar::editor
