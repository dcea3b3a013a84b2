/*
 * Checks which "traceView" messages become a record and what the record then holds. Most tests
 * take a fresh copy of the shared valid message, change one place through a JSON pointer and ask
 * parseTraceView for a verdict on the whole, so a refusal can be put down to that one change.
 * Edits that stand for page input go through text first; those about how a number is stored are
 * passed directly, because text would lose the difference. The last test calls the smaller readers
 * by themselves.
 */
#include "editor/traces/trace_view.h"
#include "editor/traces/trace_view_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using nlohmann::json;
using testing::throughText;
using testing::traceViewMessage;
using testing::validTraceViewMessage;

// The parentheses matter: the vector is converted to an array of count elements, where braces
// could be taken as a list holding one value.
json repeat(const json& element, std::size_t count)
{
    return json(std::vector<json>(count, element));
}

// Compares the record with the literals in kValidTraceView, then takes it through the writer and
// the parser once more. Colours are compared with float literals because the record stores floats:
// 0.4 in the text must become 0.4f.
TEST(ParseTraceViewTest, ReadsEveryFieldOfAValidMessage)
{
    const std::optional<TraceView> view = parseTraceView(validTraceViewMessage());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->viewStart, 0.25);
    EXPECT_EQ(view->viewEnd, 0.75);
    EXPECT_EQ(view->layout, ViewLayout::stacked);
    EXPECT_EQ(view->traceShape, TraceShape::filled);
    EXPECT_EQ(view->verticalScaleDb, -12.5);
    EXPECT_TRUE(view->dim);
    // The explicit 64-bit type selects the lane alternative of the highlight. The negative number
    // shows that lanes are not limited to zero and up.
    EXPECT_EQ(view->highlight, TraceView::Highlight{std::int64_t{-100}});
    EXPECT_EQ(view->lineWidth, 1.5);
    EXPECT_EQ(view->emptyFrameLanes, 2u);
    EXPECT_EQ(view->viewColours[3], (Colour{0.5f, 0.5f, 0.5f, 0.75f}));
    ASSERT_EQ(view->laneSets.size(), 2u);
    EXPECT_EQ(view->laneSets[0].laneSet, 7u);
    ASSERT_EQ(view->laneSets[0].lanes.size(), 2u);
    EXPECT_EQ(view->laneSets[0].lanes[1], (TraceView::Lane{12, {0.4f, 0.5f, 0.6f, 1.0f}, false}));
    EXPECT_TRUE(view->laneSets[0].lanes[0].own);
    EXPECT_TRUE(view->laneSets[1].lanes.empty());
    EXPECT_EQ(view->fallbackColours.size(), 2u);
    EXPECT_EQ(view->screen, (Colour{0.05f, 0.05f, 0.06f, 1.0f}));
    EXPECT_EQ(view->lost, (Colour{0.9f, 0.2f, 0.2f, 0.5f}));
    EXPECT_EQ(view->gridChoice,
              (TraceView::GridChoice{GridType::ticks, GridDensity::fine, GridDensity::coarse,
                                     BeatDivision::triplets}));

    // Written back in the page's form, the record reads the same.
    EXPECT_EQ(parseTraceView(throughText(traceViewMessage(*view))), view);
}

// One edit of the valid message each, applied and sent through text as the page sends it.
TEST(ParseTraceViewTest, AcceptsOrRejectsTheWholeMessage)
{
    // The 64-bit limits go in as they are. The unsigned maximum must be refused as a lane or an
    // id, since a cast to a signed integer would turn it into -1.
    constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
    // The smallest valid lane, lane set and colour, used to fill lists to their limits. The copies
    // share one id, so the accepted cases with 17 lanes and 16 sets also show that duplicate ids
    // are allowed.
    const json lane = {{"id", 1}, {"colour", {0, 0, 0, 1}}, {"own", false}};
    const json laneSet = {{"laneSet", 1}, {"lanes", json::array()}};
    const json colour = {0, 0, 0, 1};
    struct Case
    {
        // Names the place in the valid message that is overwritten, such as "/laneSets/1/lanes"
        // for the lanes of the second set.
        std::string pointer;
        json value;
        bool accepted;
    };
    // Limits are tried on both sides: a line width of 64 passes and 64.5 fails, 64 fallback
    // colours pass and 65 fail. The end of 0.25 equals the unchanged start, so the range is empty.
    // For a set's number, 4294967295 is the largest 32-bit value, while 4294967301 is 2^32 + 5 and
    // would pass as 5 if it were cut to 32 bits. Whole floats such as 4.0 are refused where an
    // integer is required.
    const Case cases[] = {
        // The view range and the line width.
        {"/viewEnd", 0.25, false},
        {"/viewStart", -0.01, false},
        {"/viewEnd", 1.01, false},
        {"/viewStart", 0, true},
        {"/viewEnd", 1, true},
        {"/viewStart", "0", false},
        {"/lineWidth", 0, false},
        {"/lineWidth", -1, false},
        {"/lineWidth", 64.5, false},
        {"/lineWidth", 64, true},
        {"/verticalScaleDb", -1e308, true},
        {"/verticalScaleDb", nullptr, false},
        // Names: exact and case-sensitive, booleans only as booleans.
        {"/layout", "Stacked", false},
        {"/layout", "overlaid", true},
        {"/traceShape", "line", true},
        {"/traceShape", 1, false},
        {"/dim", 0, false},
        {"/gridChoice/type", "lines", false},
        {"/gridChoice/time", "medium", true},
        {"/gridChoice/division", "regular", true},
        {"/gridChoice", "grid", false},
        // The highlight.
        {"/highlight", nullptr, true},
        {"/highlight", {{"view", "mid"}}, true},
        {"/highlight", {{"view", "Mid"}}, false},
        {"/highlight", {{"view", 2}}, false},
        {"/highlight", {{"view", "mid"}, {"lane", 3}}, false},
        {"/highlight", json::object(), false},
        {"/highlight", {{"lane", 1.5}}, false},
        {"/highlight", {{"lane", "3"}}, false},
        {"/highlight", {{"track", 3}}, false},
        {"/highlight", {{"lane", kI64Max}}, true},
        {"/highlight", {{"lane", kI64Min}}, true},
        {"/highlight", {{"lane", kU64Max}}, false},
        {"/highlight", "mid", false},
        // Lanes to lay out without a frame: an integer from 1 to 4, not a float.
        {"/emptyFrameLanes", 0, false},
        {"/emptyFrameLanes", 1, true},
        {"/emptyFrameLanes", 4, true},
        {"/emptyFrameLanes", 5, false},
        {"/emptyFrameLanes", -1, false},
        {"/emptyFrameLanes", 2.5, false},
        {"/emptyFrameLanes", 4.0, false},
        // Colours.
        {"/sumColour", {0, 0, 0}, false},
        {"/sumColour", {0, 0, 0, 1, 1}, false},
        {"/sumColour", {0, 0, 1.0000001, 1}, false},
        {"/sumColour", {0, 0, -0.0000001, 1}, false},
        {"/sumColour", {0, "1", 0, 1}, false},
        {"/sumColour", {0, 1, 0, 1}, true},
        {"/sumColour", {0.0, 1.0, 0.0, 1.0}, true},
        {"/screen", {{"r", 0}}, false},
        {"/viewColours", repeat(colour, 3), false},
        {"/viewColours", repeat(colour, 5), false},
        {"/viewColours/2", {0, 0, 2, 1}, false},
        {"/fallbackColours", json::array(), false},
        {"/fallbackColours", repeat(colour, 64), true},
        {"/fallbackColours", repeat(colour, 65), false},
        {"/fallbackColours/1", {0, 0, 0}, false},
        // Lane sets and lanes.
        {"/laneSets", json::array(), true},
        {"/laneSets", repeat(laneSet, 16), true},
        {"/laneSets", repeat(laneSet, 17), false},
        {"/laneSets/1/lanes", repeat(lane, 17), true},
        {"/laneSets/1/lanes", repeat(lane, 18), false},
        {"/laneSets/1", json::array(), false},
        {"/laneSets/1/laneSet", 4294967295u, true},
        {"/laneSets/1/laneSet", 4294967301u, false},
        {"/laneSets/1/laneSet", -1, false},
        {"/laneSets/1/laneSet", 1.0, false},
        {"/laneSets/0/lanes/0/id", -5, true},
        {"/laneSets/0/lanes/0/id", kI64Max, true},
        {"/laneSets/0/lanes/0/id", kU64Max, false},
        {"/laneSets/0/lanes/0/id", 2.0, false},
        {"/laneSets/0/lanes/0/own", "true", false},
        {"/laneSets/0/lanes/0/colour", {0, 0, 0, 1.5}, false},
        // Keys the record does not have are no concern.
        {"/type", "somethingElse", true},
        {"/extra", {1, 2, 3}, true},
        {"/gridChoice/extra", 1, true},
        {"/laneSets/0/lanes/0/extra", 1, true},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case, so that edits do not add up.
        json message = validTraceViewMessage();
        // Indexing by pointer creates a key that is not there, which is how the cases with "extra"
        // add one.
        message[json::json_pointer(c.pointer)] = c.value;
        EXPECT_EQ(parseTraceView(throughText(message)).has_value(), c.accepted)
            << c.pointer << " = " << c.value.dump();
    }
}

// Removes one key at a time, at the top level and inside the nested objects, and expects a refusal
// each time. Only the outer "type" may be absent.
TEST(ParseTraceViewTest, RejectsTheMessageWithoutAnyOneOfItsKeys)
{
    const json valid = validTraceViewMessage();
    std::vector<std::string> pointers;
    // The top-level keys are taken from the message itself, so a new one is covered without a
    // change to this loop; the nested ones are listed by hand below.
    for (const auto& [key, value] : valid.items())
    {
        if (key != "type")
            pointers.push_back("/" + key);
    }
    for (const char* key : {"type", "time", "level", "division"})
        pointers.push_back(std::string("/gridChoice/") + key);
    for (const char* key : {"laneSet", "lanes"})
        pointers.push_back(std::string("/laneSets/0/") + key);
    for (const char* key : {"id", "colour", "own"})
        pointers.push_back(std::string("/laneSets/0/lanes/0/") + key);
    // 21 top-level keys, 4 in the grid choice, 2 in a lane set and 3 in a lane. The count fails
    // when the valid message gains a key, as a reminder to look at these lists.
    ASSERT_EQ(pointers.size(), 30u);

    for (const std::string& pointer : pointers)
    {
        json message = valid;
        const json::json_pointer path(pointer);
        // The pointer is split into the containing object and the last name: "/gridChoice/time"
        // erases "time" from the object at "/gridChoice". For a top-level key the parent is the
        // whole message.
        message[path.parent_pointer()].erase(path.back());
        EXPECT_FALSE(parseTraceView(message)) << "without " << pointer;
    }
    // The parser does not read the outer "type", so a caller that must tell kinds of message apart
    // has to look at it itself. The "type" inside the grid choice is required.
    json untyped = valid;
    untyped.erase("type");
    EXPECT_TRUE(parseTraceView(untyped));
}

TEST(ParseTraceViewTest, RejectsAValueThatIsNotAnObject)
{
    // The last text wraps an object in an array, which must not be unwrapped.
    for (const char* text : {"null", "[]", "\"traceView\"", "3", "[{\"viewStart\": 0}]"})
    {
        EXPECT_FALSE(parseTraceView(json::parse(text))) << text;
    }
}

// Values made in C++ rather than parsed: an integer kept signed though not negative is an
// integer like any other, and numbers that text cannot carry are refused.
TEST(ParseTraceViewTest, JudgesNumbersByValueWhateverTheirStorage)
{
    // Passed to the parser without throughText, which would turn the signed 3 into an unsigned one
    // and defeat the test.
    json message = validTraceViewMessage();
    message["emptyFrameLanes"] = std::int64_t{3};
    message["laneSets"][0]["laneSet"] = std::int32_t{9};
    message["highlight"] = {{"lane", std::uint64_t{5}}};
    // Four storage kinds in one colour: each channel is judged by its value alone.
    message["sumColour"] = {std::int64_t{1}, std::uint64_t{0}, 0.5f, 1};
    const std::optional<TraceView> view = parseTraceView(message);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->emptyFrameLanes, 3u);
    EXPECT_EQ(view->laneSets[0].laneSet, 9u);
    EXPECT_EQ(view->highlight, TraceView::Highlight{std::int64_t{5}});
    EXPECT_EQ(view->sumColour, (Colour{1.0f, 0.0f, 0.5f, 1.0f}));

    // These would become null in text and be refused for that reason, so they are handed over as
    // doubles to reach the finiteness test itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The -2 is the counterpart of the signed 3 above: signed storage is accepted, a negative
    // value is not.
    const std::pair<const char*, json> refused[] = {
        {"/viewStart", nan},         {"/viewEnd", inf},
        {"/verticalScaleDb", -inf},  {"/lineWidth", nan},
        {"/grid", {0, nan, 0, 1}},   {"/emptyFrameLanes", std::int64_t{-2}},
        {"/dim", json::binary({1})},
    };
    for (const auto& [pointer, value] : refused)
    {
        json edited = validTraceViewMessage();
        edited[json::json_pointer(pointer)] = value;
        EXPECT_FALSE(parseTraceView(edited)) << pointer;
    }
}

TEST(TraceViewReadersTest, ReadNumbersNamesAndColours)
{
    const json object = json::parse(R"({"a": 2, "b": -2.5, "c": "x", "d": "filled", "e": true})");
    EXPECT_EQ(readFiniteNumber(object, "a"), 2.0);
    EXPECT_EQ(readFiniteNumber(object, "b"), -2.5);
    EXPECT_FALSE(readFiniteNumber(object, "c"));
    // A boolean is not taken as 0 or 1.
    EXPECT_FALSE(readFiniteNumber(object, "e"));
    EXPECT_FALSE(readFiniteNumber(object, "missing"));
    // Looking up a key in something other than an object gives an empty result and does not throw.
    EXPECT_FALSE(readFiniteNumber(json::array({2}), "a"));

    // The index is the position of the name in the table, so "filled" gives 1. Reordering the
    // option table would change what the index means.
    const EnumKey shape = readEnumKey(object, "d", engine::kTraceShapeOptions);
    EXPECT_TRUE(shape.found);
    EXPECT_EQ(shape.index, 1);
    EXPECT_FALSE(readEnumKey(object, "c", engine::kTraceShapeOptions).found);
    EXPECT_FALSE(readEnumKey(object, "a", engine::kTraceShapeOptions).found);
    GridType type = GridType::ticks;
    // "filled" is a trace shape and not a grid type, so the lookup fails, and a failed lookup must
    // leave the caller's variable as it was.
    EXPECT_FALSE(readEnumKey(type, object, "d", engine::kGridTypeOptions));
    EXPECT_EQ(type, GridType::ticks);

    EXPECT_EQ(readColour(json::parse("[0, 1, 0, 1]")), (Colour{0.0f, 1.0f, 0.0f, 1.0f}));
    // Just above 1, and refused rather than clamped.
    EXPECT_FALSE(readColour(json::parse("[0, 1, 0, 1.0000001]")));
    EXPECT_FALSE(readColour(json::parse("[0, 1, 0]")));
    EXPECT_FALSE(readColour(json::parse("[0, 1, 0, null]")));
    EXPECT_FALSE(readColour(json::parse("{\"0\": 0}")));
    EXPECT_FALSE(readColourKey(object, "missing"));
}

} // namespace
} // namespace kelmar::editor
