// TraceView: the page's "traceView" message as a record, everything about the native picture that
// the binary frame does not carry (view range, layout, shape, scale, highlight, line width,
// colours, grid). parseTraceView is all or nothing and never throws; it runs on the UI thread, and
// the record is a value that the layer copies for its render thread.
#pragma once

#include "engine/capture/channel_view.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace kelmar::editor
{

// Straight (not premultiplied) colour, each channel finite and within [0, 1].
struct Colour
{
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;

    bool operator==(const Colour&) const = default;
};

// The values follow the option lists of the settings of the same names.
enum class ViewLayout : std::uint8_t
{
    overlaid = 0,
    stacked = 1,
};

enum class TraceShape : std::uint8_t
{
    line = 0,
    filled = 1,
};

enum class GridType : std::uint8_t
{
    none = 0,
    ticks = 1,
    grid = 2,
};

enum class GridDensity : std::uint8_t
{
    coarse = 0,
    medium = 1,
    fine = 2,
};

enum class BeatDivision : std::uint8_t
{
    regular = 0,
    triplets = 1,
};

struct TraceView
{
    // The trace under the pointer: a view of the single display or a page lane id.
    using Highlight = std::variant<protocol::ChannelView, std::int64_t>;

    struct Lane
    {
        std::int64_t id = 0; // the track id
        Colour colour;
        bool own = false; // the editor's own track
        bool operator==(const Lane&) const = default;
    };

    struct LaneSet
    {
        std::uint32_t laneSet = 0; // the generation of the lane set the colours belong to
        std::vector<Lane> lanes;   // at most kMaxLanes
        bool operator==(const LaneSet&) const = default;
    };

    struct GridChoice
    {
        GridType type = GridType::grid;
        GridDensity time = GridDensity::medium;
        GridDensity level = GridDensity::medium;
        BeatDivision division = BeatDivision::regular;
        bool operator==(const GridChoice&) const = default;
    };

    static constexpr std::size_t kMaxLaneSets = 16;
    static constexpr std::size_t kMaxLanes = 17;
    static constexpr std::size_t kMaxFallbackColours = 64;

    double viewStart = 0.0; // left edge, a fraction of the frame's span, >= 0
    double viewEnd = 1.0;   // right edge, <= 1 and > viewStart
    ViewLayout layout = ViewLayout::overlaid;
    TraceShape traceShape = TraceShape::line;
    double verticalScaleDb = 0.0;
    bool dim = false; // the page waits for its engine
    std::optional<Highlight> highlight;
    double lineWidth = 1.0;              // device pixels, (0, 64]
    std::uint32_t emptyFrameLanes = 1;   // lanes laid out while no frame is shown, 1 to 4
    std::array<Colour, 4> viewColours;   // left, right, mid, side
    std::vector<LaneSet> laneSets;       // at most kMaxLaneSets
    std::vector<Colour> fallbackColours; // 1 to kMaxFallbackColours, for undescribed lanes
    Colour sumColour;
    Colour screen;
    Colour grid;
    Colour axis;
    Colour cursor;
    Colour cancellation;
    Colour gained;
    Colour lost;
    GridChoice gridChoice;

    bool operator==(const TraceView&) const = default;
};

// The whole "traceView" message; keys other than the record's are ignored. Empty when the value
// is not an object or any key is missing or invalid: nothing is clamped or defaulted.
std::optional<TraceView> parseTraceView(const nlohmann::json& message) noexcept;

// The key's value when it is a number (integer or floating point) that is finite as a double.
std::optional<double> readFiniteNumber(const nlohmann::json& object, std::string_view key) noexcept;

struct EnumKey
{
    std::uint8_t index = 0; // position of the name in the option list
    bool found = false;
};

// The key holds a string equal (case-sensitive) to one of options.
EnumKey readEnumKey(const nlohmann::json& object, std::string_view key,
                    std::span<const std::string_view> options) noexcept;

// readEnumKey into an enumeration whose values are the option positions; out is left alone when
// the key is not found.
template <typename Enum>
bool readEnumKey(Enum& out, const nlohmann::json& object, std::string_view key,
                 std::span<const std::string_view> options) noexcept
{
    const EnumKey read = readEnumKey(object, key, options);
    if (read.found)
    {
        out = Enum{read.index};
    }
    return read.found;
}

// An array of exactly 4 numbers, each finite and within [0, 1] as a double (checked before the
// f32 store, so 1.0000001 is refused even though it is 1.0 as f32).
std::optional<Colour> readColour(const nlohmann::json& value) noexcept;
std::optional<Colour> readColourKey(const nlohmann::json& object, std::string_view key) noexcept;

} // namespace kelmar::editor
