// "traceView" messages for the tests and the fuzzer: one small valid message as text, and the
// message that a record is written back as (the page's form of it).
#pragma once

#include "editor/traces/trace_view.h"
#include "engine/settings/setting_schema.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace kelmar::editor::testing
{

// The tests depend on these exact values and on the number of keys, so an edit here means an edit
// there. It covers a negative lane, a set without lanes, and channels such as 0.1 that have no
// exact binary form.
inline constexpr std::string_view kValidTraceView = R"({
  "type": "traceView",
  "viewStart": 0.25, "viewEnd": 0.75, "layout": "stacked", "traceShape": "filled",
  "verticalScaleDb": -12.5, "dim": true, "highlight": {"lane": -100}, "lineWidth": 1.5,
  "emptyFrameLanes": 2,
  "viewColours": [[1, 0, 0, 1], [0, 1, 0, 1], [0, 0, 1, 1], [0.5, 0.5, 0.5, 0.75]],
  "laneSets": [
    {"laneSet": 7, "lanes": [{"id": 3, "colour": [0.1, 0.2, 0.3, 1], "own": true},
                             {"id": 12, "colour": [0.4, 0.5, 0.6, 1], "own": false}]},
    {"laneSet": 8, "lanes": []}
  ],
  "fallbackColours": [[0.9, 0.8, 0.7, 1], [0.25, 0.25, 0.25, 0.5]],
  "sumColour": [1, 1, 0, 1], "screen": [0.05, 0.05, 0.06, 1], "grid": [1, 1, 1, 0.1],
  "axis": [1, 1, 1, 0.25], "cursor": [1, 1, 1, 0.5], "cancellation": [0, 0.8, 0.4, 0.3],
  "gained": [0.2, 0.9, 0.2, 0.5], "lost": [0.9, 0.2, 0.2, 0.5],
  "gridChoice": {"type": "ticks", "time": "fine", "level": "coarse", "division": "triplets"}
})";

// Parses anew on each call, so a test may edit its copy without touching another's.
inline nlohmann::json validTraceViewMessage()
{
    return nlohmann::json::parse(kValidTraceView);
}

// The message as the page would send it: through text, so that every number has the kind that
// parsing gives it.
inline nlohmann::json throughText(const nlohmann::json& message)
{
    // For example, a signed 3 comes back as an unsigned integer, while 4.0 is written as "4.0" and
    // stays a float. NaN and infinity are written as null, so a test of those must skip this step.
    return nlohmann::json::parse(message.dump());
}

// Widening a float to double is exact, and the text keeps enough digits to restore that double, so
// narrowing it again gives the same channel. The list becomes a four-element array in the order
// red, green, blue, alpha.
inline nlohmann::json colourMessage(const Colour& c)
{
    return {double{c.red}, double{c.green}, double{c.blue}, double{c.alpha}};
}

inline nlohmann::json traceViewMessage(const TraceView& view)
{
    using nlohmann::json;
    // The enumerator's value indexes the option table without a bounds check, so the record must
    // hold only values that the table covers. The fuzzer's check() establishes this before it
    // calls here.
    const auto name = [](std::span<const std::string_view> options, auto value)
    { return std::string(options[static_cast<std::size_t>(value)]); };
    // The JSON library turns a braced list into an object when each element is a pair starting
    // with a string; one element of another shape would make the whole list an array.
    json message = {
        {"type", "traceView"},
        {"viewStart", view.viewStart},
        {"viewEnd", view.viewEnd},
        {"layout", name(engine::kViewLayoutOptions, view.layout)},
        {"traceShape", name(engine::kTraceShapeOptions, view.traceShape)},
        {"verticalScaleDb", view.verticalScaleDb},
        {"dim", view.dim},
        {"lineWidth", view.lineWidth},
        {"emptyFrameLanes", view.emptyFrameLanes},
        {"sumColour", colourMessage(view.sumColour)},
        {"screen", colourMessage(view.screen)},
        {"grid", colourMessage(view.grid)},
        {"axis", colourMessage(view.axis)},
        {"cursor", colourMessage(view.cursor)},
        {"cancellation", colourMessage(view.cancellation)},
        {"gained", colourMessage(view.gained)},
        {"lost", colourMessage(view.lost)},
        {"gridChoice",
         {{"type", name(engine::kGridTypeOptions, view.gridChoice.type)},
          {"time", name(engine::kGridDensityOptions, view.gridChoice.time)},
          {"level", name(engine::kGridDensityOptions, view.gridChoice.level)},
          {"division", name(engine::kBeatDivisionOptions, view.gridChoice.division)}}},
    };
    // Three forms are possible: null for no highlight, or an object with the single key "view" or
    // "lane". The parser refuses an object with both keys and one with neither.
    if (!view.highlight)
        message["highlight"] = nullptr;
    else if (const auto* channel = std::get_if<protocol::ChannelView>(&*view.highlight))
        message["highlight"] = {{"view", name(engine::kChannelViewOptions, *channel)}};
    else
        message["highlight"] = {{"lane", std::get<std::int64_t>(*view.highlight)}};

    message["viewColours"] = json::array();
    for (const Colour& colour : view.viewColours)
        message["viewColours"].push_back(colourMessage(colour));
    // Set to an array explicitly, because a record without lane sets would otherwise leave null
    // here instead of [], and the parser would refuse the message.
    message["laneSets"] = json::array();
    for (const TraceView::LaneSet& set : view.laneSets)
    {
        // Starts as an array for the same reason: a set may have no lanes.
        json lanes = json::array();
        for (const TraceView::Lane& lane : set.lanes)
            lanes.push_back(
                {{"id", lane.id}, {"colour", colourMessage(lane.colour)}, {"own", lane.own}});
        message["laneSets"].push_back({{"laneSet", set.laneSet}, {"lanes", std::move(lanes)}});
    }
    // The order of the colours is kept, since records are compared element by element.
    message["fallbackColours"] = json::array();
    for (const Colour& colour : view.fallbackColours)
        message["fallbackColours"].push_back(colourMessage(colour));
    return message;
}

} // namespace kelmar::editor::testing
