/*
 * Reads a JSON message into a TraceView, accepting it whole or not at all. parseTraceView wraps
 * parse, which fills a local view field by field through small readers and gives up at the first
 * missing, mistyped or out-of-range value. Those readers look keys up with member and report
 * failure by an empty optional or false, so a half-filled view never leaves parse. The colour,
 * number and enum readers at the end also work alone on any JSON value.
 */
#include "editor/traces/trace_view.h"

#include "engine/settings/setting_schema.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace kelmar::editor
{
namespace
{

using nlohmann::json;

// The value of key in object; null when object is not an object or lacks the key.
const json* member(const json& object, std::string_view key) noexcept
{
    if (!object.is_object())
    {
        return nullptr;
    }
    // The pointer refers into object itself, so it is good only while object lives unchanged.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Integers go by their JSON value, not by how the library stores them: a non-negative integer read
// from text is stored unsigned, a negative one signed, and one made in C++ from a signed type is
// signed whatever its sign. A value outside the target's range is refused, never wrapped: as i64
// 2^64 - 1 would read as -1, the page's id of an undescribed lane.
std::optional<std::int64_t> readInteger(const json& value) noexcept
{
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // as well. Floating-point numbers fail both tests, so 3.0 is refused even though it is whole.
    if (value.is_number_unsigned())
    {
        const auto number = value.get<std::uint64_t>();
        // 2^63 - 1 still passes and 2^63 is the first value refused.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
    {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// The counterpart of readInteger for values that may not be negative: a signed 5 made in C++ is
// accepted, while -1 is refused instead of turning into 2^64 - 1.
std::optional<std::uint64_t> readUnsigned(const json& value) noexcept
{
    if (value.is_number_unsigned())
    {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer())
    {
        const auto number = value.get<std::int64_t>();
        if (number < 0)
        {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

// Only JSON true and false count; 0, 1 and strings are refused. On failure out keeps its old
// value.
bool readBool(bool& out, const json& object, std::string_view key) noexcept
{
    const json* value = member(object, key);
    if (value == nullptr || !value->is_boolean())
    {
        return false;
    }
    out = value->get<bool>();
    return true;
}

// Every element of array through readColour into out, which is cleared first.
bool readColours(std::vector<Colour>& out, const json& array)
{
    out.clear();
    out.reserve(array.size());
    for (const json& element : array)
    {
        const std::optional<Colour> colour = readColour(element);
        if (!colour)
        {
            return false;
        }
        out.push_back(*colour);
    }
    return true;
}

// Tells three cases apart: a missing key is an error, null means nothing is highlighted, and an
// object names either one view or one lane.
bool readHighlight(std::optional<TraceView::Highlight>& out, const json& message) noexcept
{
    const json* highlight = member(message, "highlight");
    if (highlight == nullptr)
    {
        return false;
    }
    if (highlight->is_null())
    {
        out.reset();
        return true;
    }
    // Exactly one key is allowed, so an object with both "view" and "lane" is refused rather than
    // one of them silently winning.
    if (!highlight->is_object() || highlight->size() != 1)
    {
        return false;
    }
    if (highlight->contains("view"))
    {
        protocol::ChannelView view{};
        if (!readEnumKey(view, *highlight, "view", engine::kChannelViewOptions))
        {
            return false;
        }
        out = view;
        return true;
    }
    const json* lane = member(*highlight, "lane");
    if (lane == nullptr)
    {
        return false;
    }
    const std::optional<std::int64_t> id = readInteger(*lane);
    if (!id)
    {
        return false;
    }
    // The id is not compared with the lane sets, and negative ids such as -1 are accepted too.
    out = *id;
    return true;
}

bool readLane(TraceView::Lane& out, const json& lane) noexcept
{
    const json* id = member(lane, "id");
    if (id == nullptr)
    {
        return false;
    }
    const std::optional<std::int64_t> number = readInteger(*id);
    const std::optional<Colour> colour = readColourKey(lane, "colour");
    // readBool comes last and writes out.own only when it succeeds, so a lane that fails any of
    // the three reads leaves out untouched.
    if (!number || !colour || !readBool(out.own, lane, "own"))
    {
        return false;
    }
    out.id = *number;
    out.colour = *colour;
    return true;
}

// Replaces out with the sets in message order; sets with the same number are all kept. On failure
// out may hold the sets read so far, which is harmless only because parse then drops the whole
// view.
bool readLaneSets(std::vector<TraceView::LaneSet>& out, const json& message)
{
    const json* sets = member(message, "laneSets");
    // The limit is tested before reserve, so the size of the message cannot drive the allocation.
    // The lane limit below does the same for resize.
    if (sets == nullptr || !sets->is_array() || sets->size() > TraceView::kMaxLaneSets)
    {
        return false;
    }
    out.clear();
    out.reserve(sets->size());
    for (const json& set : *sets)
    {
        const json* generation = member(set, "laneSet");
        const json* lanes = member(set, "lanes");
        if (generation == nullptr || lanes == nullptr || !lanes->is_array() ||
            lanes->size() > TraceView::kMaxLanes)
        {
            return false;
        }
        const std::optional<std::uint64_t> number = readUnsigned(*generation);
        // A frame carries its laneSet as 32 bits. Without this test 2^32 would be cast to 0 and
        // pass for another set's number.
        if (!number || *number > std::numeric_limits<std::uint32_t>::max())
        {
            return false;
        }
        TraceView::LaneSet& read = out.emplace_back();
        read.laneSet = static_cast<std::uint32_t>(*number);
        // The lanes are sized up front and filled in place, so index runs exactly over the
        // elements of the JSON array.
        read.lanes.resize(lanes->size());
        std::size_t index = 0;
        for (const json& lane : *lanes)
        {
            if (!readLane(read.lanes[index++], lane))
            {
                return false;
            }
        }
    }
    return true;
}

// Stops at the first choice that is missing or unknown, which can leave the earlier fields of out
// already written.
bool readGridChoice(TraceView::GridChoice& out, const json& message) noexcept
{
    const json* choice = member(message, "gridChoice");
    return choice != nullptr && choice->is_object() &&
           readEnumKey(out.type, *choice, "type", engine::kGridTypeOptions) &&
           readEnumKey(out.time, *choice, "time", engine::kGridDensityOptions) &&
           readEnumKey(out.level, *choice, "level", engine::kGridDensityOptions) &&
           readEnumKey(out.division, *choice, "division", engine::kBeatDivisionOptions);
}

std::optional<TraceView> parse(const json& message)
{
    if (!message.is_object())
    {
        return std::nullopt;
    }
    TraceView view;

    const std::optional<double> viewStart = readFiniteNumber(message, "viewStart");
    const std::optional<double> viewEnd = readFiniteNumber(message, "viewEnd");
    const std::optional<double> verticalScaleDb = readFiniteNumber(message, "verticalScaleDb");
    const std::optional<double> lineWidth = readFiniteNumber(message, "lineWidth");
    if (!viewStart || !viewEnd || !verticalScaleDb || !lineWidth)
    {
        return std::nullopt;
    }
    // The view is a part of the range 0 to 1 with a width above zero: 0.25 to 0.75 passes, 0.5 to
    // 0.5 does not. verticalScaleDb has no such limit and need only be finite.
    if (!(0.0 <= *viewStart && *viewStart < *viewEnd && *viewEnd <= 1.0) ||
        !(0.0 < *lineWidth && *lineWidth <= 64.0))
    {
        return std::nullopt;
    }
    view.viewStart = *viewStart;
    view.viewEnd = *viewEnd;
    view.verticalScaleDb = *verticalScaleDb;
    view.lineWidth = *lineWidth;

    if (!readEnumKey(view.layout, message, "layout", engine::kViewLayoutOptions) ||
        !readBool(view.dim, message, "dim") ||
        !readEnumKey(view.traceShape, message, "traceShape", engine::kTraceShapeOptions) ||
        !readHighlight(view.highlight, message))
    {
        return std::nullopt;
    }

    const json* emptyFrameLanes = member(message, "emptyFrameLanes");
    if (emptyFrameLanes == nullptr)
    {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> lanes = readUnsigned(*emptyFrameLanes);
    if (!lanes || *lanes < 1 || *lanes > 4)
    {
        return std::nullopt;
    }
    view.emptyFrameLanes = static_cast<std::uint32_t>(*lanes);

    const json* viewColours = member(message, "viewColours");
    // The count must match the fixed array exactly. That keeps index++ below in bounds and leaves
    // no entry at its default.
    if (viewColours == nullptr || !viewColours->is_array() ||
        viewColours->size() != view.viewColours.size())
    {
        return std::nullopt;
    }
    std::size_t index = 0;
    for (const json& element : *viewColours)
    {
        const std::optional<Colour> colour = readColour(element);
        if (!colour)
        {
            return std::nullopt;
        }
        view.viewColours[index++] = *colour;
    }

    if (!readLaneSets(view.laneSets, message))
    {
        return std::nullopt;
    }

    const json* fallback = member(message, "fallbackColours");
    // Unlike laneSets, this list may not be empty, so an accepted view has at least one fallback
    // colour.
    if (fallback == nullptr || !fallback->is_array() || fallback->empty() ||
        fallback->size() > TraceView::kMaxFallbackColours ||
        !readColours(view.fallbackColours, *fallback))
    {
        return std::nullopt;
    }

    // Pairs each key with the field it fills, so the loop writes straight into view. All eight are
    // required; a further colour needs only another row.
    const std::pair<std::string_view, Colour*> colours[] = {
        {"sumColour", &view.sumColour}, {"screen", &view.screen},
        {"grid", &view.grid},           {"axis", &view.axis},
        {"cursor", &view.cursor},       {"cancellation", &view.cancellation},
        {"gained", &view.gained},       {"lost", &view.lost},
    };
    for (const auto& [key, out] : colours)
    {
        const std::optional<Colour> colour = readColourKey(message, key);
        if (!colour)
        {
            return std::nullopt;
        }
        *out = *colour;
    }

    if (!readGridChoice(view.gridChoice, message))
    {
        return std::nullopt;
    }
    return view;
}

} // namespace

std::optional<TraceView> parseTraceView(const nlohmann::json& message) noexcept
{
    // The function is noexcept, so an exception leaving it would end the program. The vectors
    // grown in readColours and readLaneSets are what can run out of memory.
    try
    {
        return parse(message);
    }
    catch (...)
    {
        // Only allocation can throw here; the message is dropped like an invalid one.
        return std::nullopt;
    }
}

std::optional<double> readFiniteNumber(const nlohmann::json& object, std::string_view key) noexcept
{
    // Integers are accepted here as well as floating-point values, and come back as double.
    const json* value = member(object, key);
    if (value == nullptr || !value->is_number())
    {
        return std::nullopt;
    }
    const auto number = value->get<double>();
    if (!std::isfinite(number))
    {
        return std::nullopt;
    }
    return number;
}

// Gives the position of the matching name in options, so the order of the table decides the
// result: the third name yields index 2. Names must match exactly, including case. The index is
// narrowed to 8 bits, so a table may hold at most 256 names.
EnumKey readEnumKey(const nlohmann::json& object, std::string_view key,
                    std::span<const std::string_view> options) noexcept
{
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string())
    {
        return {};
    }
    // Taken by reference because a copy could allocate, and so throw inside a noexcept function.
    const std::string& name = value->get_ref<const std::string&>();
    for (std::size_t index = 0; index < options.size(); ++index)
    {
        if (name == options[index])
        {
            return {static_cast<std::uint8_t>(index), true};
        }
    }
    return {};
}

std::optional<Colour> readColour(const nlohmann::json& value) noexcept
{
    // The length test also bounds index for the four-element array below.
    if (!value.is_array() || value.size() != 4)
    {
        return std::nullopt;
    }
    std::array<float, 4> channels{};
    std::size_t index = 0;
    for (const json& element : value)
    {
        if (!element.is_number())
        {
            return std::nullopt;
        }
        const auto number = element.get<double>();
        // NaN would slip through both comparisons, hence the separate finiteness test. Both ends
        // are allowed, so [1, 0.5, 0, 1] is a valid colour.
        if (!std::isfinite(number) || number < 0.0 || number > 1.0)
        {
            return std::nullopt;
        }
        channels[index++] = static_cast<float>(number);
    }
    return Colour{channels[0], channels[1], channels[2], channels[3]};
}

// A missing key and a malformed colour give the same empty result, so callers cannot tell them
// apart.
std::optional<Colour> readColourKey(const nlohmann::json& object, std::string_view key) noexcept
{
    const json* value = member(object, key);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return readColour(*value);
}

} // namespace kelmar::editor
