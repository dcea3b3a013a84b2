// libFuzzer target for the "traceView" parser: any bytes must parse without a crash or a
// sanitizer report; a record that comes out must pass a check of every rule made directly on the
// message, and written back as a message and parsed again it must give the same record.
#include "editor/traces/trace_view.h"
#include "editor/traces/trace_view_messages.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kelmar::editor;
using nlohmann::json;

namespace
{

// Ends the process on a broken rule, which libFuzzer reports as a crash together with the input.
// Unlike assert, the check stays in force when NDEBUG is defined.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Both the kind and the key are tested before at(), so a missing key ends in the same abort as any
// other broken rule. The reference points into the message, which has to outlive it.
const json& field(const json& object, const char* key)
{
    require(object.is_object() && object.contains(key));
    return object.at(key);
}

// Integers are compared by their text, which is the same whatever the storage.
template <typename Int>
void requireInteger(const json& value, Int expected)
{
    // A float such as 3.0 is refused by the kind test. Comparing text also avoids a cast that
    // could wrap: 18446744073709551615 read as a signed 64-bit integer would be -1 and would match
    // a wrongly stored -1.
    require(value.is_number_integer() && value.dump() == std::to_string(expected));
}

// Hands back the message's own number, so that the caller's range checks judge the input and not
// the record made from it. An integer is accepted too: 0 in the text equals 0.0 in the record.
double requireNumber(const json& value, double expected)
{
    require(value.is_number());
    const double number = value.get<double>();
    // The finiteness test is needed beside the comparison, because two equal infinities would pass
    // the comparison alone.
    require(std::isfinite(number) && number == expected);
    return number;
}

template <typename Enum, std::size_t N>
void requireName(const json& value, const std::array<std::string_view, N>& options, Enum expected)
{
    // An enumerator's value is its position in the option table. The bound is tested first because
    // it guards the array access; a negative value would turn into a huge index and fail there.
    const auto index = static_cast<std::size_t>(expected);
    require(index < N && value.is_string() && value.get<std::string>() == options[index]);
}

void requireColour(const json& value, const Colour& colour)
{
    require(value.is_array() && value.size() == 4);
    const float channels[] = {colour.red, colour.green, colour.blue, colour.alpha};
    for (std::size_t i = 0; i < 4; ++i)
    {
        require(value[i].is_number());
        const double number = value[i].get<double>();
        // The range is judged on the double, before narrowing. A channel of 1.00000001 becomes
        // exactly 1.0f as a float, so a test made after the cast would let it through.
        require(number >= 0.0 && number <= 1.0 && static_cast<float>(number) == channels[i]);
    }
}

void requireColours(const json& value, const std::vector<Colour>& colours)
{
    // The sizes must agree before the loop, since indexing a const JSON array past its end is
    // undefined.
    require(value.is_array() && value.size() == colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        requireColour(value[i], colours[i]);
}

// Restates the parser's rules on the raw message and compares each value with the record, so an
// error in the parser is not repeated here. A rule changed in the parser has to be changed here as
// well. The "type" key and unknown keys are not looked at.
void check(const json& m, const TraceView& v)
{
    using namespace kelmar::engine;
    const double start = requireNumber(field(m, "viewStart"), v.viewStart);
    const double end = requireNumber(field(m, "viewEnd"), v.viewEnd);
    // The start must be strictly below the end, so an empty range such as 0.25 to 0.25 is a
    // violation.
    require(0.0 <= start && start < end && end <= 1.0);
    const double width = requireNumber(field(m, "lineWidth"), v.lineWidth);
    require(width > 0.0 && width <= 64.0);
    requireNumber(field(m, "verticalScaleDb"), v.verticalScaleDb);

    requireName(field(m, "layout"), kViewLayoutOptions, v.layout);
    requireName(field(m, "traceShape"), kTraceShapeOptions, v.traceShape);
    require(field(m, "dim").is_boolean() && field(m, "dim").get<bool>() == v.dim);

    const json& highlight = field(m, "highlight");
    // No highlight is written as an explicit null; the key itself must still be there, as field()
    // demands.
    if (!v.highlight)
    {
        require(highlight.is_null());
    }
    else
    {
        // Exactly one key is allowed, so an object with both "view" and "lane" fails. Which key is
        // expected follows from the alternative the record holds.
        require(highlight.is_object() && highlight.size() == 1);
        if (const auto* view = std::get_if<kelmar::protocol::ChannelView>(&*v.highlight))
            requireName(field(highlight, "view"), kChannelViewOptions, *view);
        else
            requireInteger(field(highlight, "lane"), std::get<std::int64_t>(*v.highlight));
    }

    // The bounds are tested on the record, and the text comparison after it carries them over to
    // the message.
    require(v.emptyFrameLanes >= 1 && v.emptyFrameLanes <= 4);
    requireInteger(field(m, "emptyFrameLanes"), v.emptyFrameLanes);

    requireColours(field(m, "viewColours"),
                   std::vector<Colour>(v.viewColours.begin(), v.viewColours.end()));

    const json& sets = field(m, "laneSets");
    // An empty list is allowed here and for the lanes inside a set; only the upper limits, 16 sets
    // and 17 lanes, are fixed.
    require(sets.is_array() && sets.size() <= 16 && sets.size() == v.laneSets.size());
    for (std::size_t i = 0; i < v.laneSets.size(); ++i)
    {
        const TraceView::LaneSet& set = v.laneSets[i];
        requireInteger(field(sets[i], "laneSet"), set.laneSet);
        const json& lanes = field(sets[i], "lanes");
        require(lanes.is_array() && lanes.size() <= 17 && lanes.size() == set.lanes.size());
        for (std::size_t j = 0; j < set.lanes.size(); ++j)
        {
            requireInteger(field(lanes[j], "id"), set.lanes[j].id);
            requireColour(field(lanes[j], "colour"), set.lanes[j].colour);
            const json& own = field(lanes[j], "own");
            require(own.is_boolean() && own.get<bool>() == set.lanes[j].own);
        }
    }

    // Unlike the lane sets, this list must hold at least one colour.
    require(!v.fallbackColours.empty() && v.fallbackColours.size() <= 64);
    requireColours(field(m, "fallbackColours"), v.fallbackColours);

    requireColour(field(m, "sumColour"), v.sumColour);
    requireColour(field(m, "screen"), v.screen);
    requireColour(field(m, "grid"), v.grid);
    requireColour(field(m, "axis"), v.axis);
    requireColour(field(m, "cursor"), v.cursor);
    requireColour(field(m, "cancellation"), v.cancellation);
    requireColour(field(m, "gained"), v.gained);
    requireColour(field(m, "lost"), v.lost);

    const json& grid = field(m, "gridChoice");
    requireName(field(grid, "type"), kGridTypeOptions, v.gridChoice.type);
    requireName(field(grid, "time"), kGridDensityOptions, v.gridChoice.time);
    requireName(field(grid, "level"), kGridDensityOptions, v.gridChoice.level);
    requireName(field(grid, "division"), kBeatDivisionOptions, v.gridChoice.division);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // With exceptions turned off, a syntax error gives a discarded value, so malformed bytes end
    // the run quietly.
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded())
        return 0;
    // A refusal is accepted without question: the target catches records that should not have come
    // out, not valid messages wrongly refused. The unit tests cover that side.
    const std::optional<TraceView> view = parseTraceView(message);
    if (!view)
        return 0;
    check(message, *view);

    // Goes through text so that the second parse sees numbers in the kinds the JSON parser
    // assigns, not those the writer stored.
    const std::string written = kelmar::editor::testing::traceViewMessage(*view).dump();
    const json reread = json::parse(written, nullptr, false);
    require(!reread.is_discarded());
    // Both sides are optionals, so a written message that is refused compares unequal and aborts
    // too.
    require(parseTraceView(reread) == view);
    return 0;
}
