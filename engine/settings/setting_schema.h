// The table of the 29 user settings: key, kind, bounds, default and option names of each. The keys
// and option names are the vocabulary of the page protocol and of the saved state. Constant data,
// readable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelmar::engine
{

// The settings in table order; the value is the row's position in kSettingSchema.
enum class SettingId : std::uint8_t
{
    triggerSpan = 0,
    freeSpan = 1,
    verticalScale = 2,
    channelViews = 3,
    viewLayout = 4,
    traceShape = 5,
    triggerMode = 6,
    triggerSource = 7,
    readoutSource = 8,
    triggerSlope = 9,
    triggerLevel = 10,
    triggerHysteresis = 11,
    triggerHoldOff = 12,
    triggerPosition = 13,
    timeBase = 14,
    beatSpan = 15,
    autoFreeze = 16,
    displayMode = 17,
    compare = 18,
    compareLane = 19,
    align = 20,
    laneLabels = 21,
    laneChannel = 22,
    hoverReadout = 23,
    meter = 24,
    concertPitch = 25,
    gridType = 26,
    gridDensity = 27,
    beatDivision = 28,
};

inline constexpr std::size_t kSettingCount = 29;

enum class SettingKind : std::uint8_t
{
    number = 0,      // any finite value in range
    enumeration = 1, // an option index (the name "enum" is taken by the language)
    flags = 2,       // a bit set of options, bit i for option i
};

// Option lists; an option's index is its position. One shared copy each, so that every parser of
// these names reads the same list.
inline constexpr std::array<std::string_view, 4> kChannelViewOptions{"left", "right", "mid",
                                                                     "side"};
inline constexpr std::array<std::string_view, 2> kViewLayoutOptions{"overlaid", "stacked"};
inline constexpr std::array<std::string_view, 2> kTraceShapeOptions{"line", "filled"};
inline constexpr std::array<std::string_view, 3> kTriggerModeOptions{"auto", "normal", "single"};
inline constexpr std::array<std::string_view, 2> kTriggerSlopeOptions{"rising", "falling"};
inline constexpr std::array<std::string_view, 3> kTimeBaseOptions{"trigger", "beats", "free"};
inline constexpr std::array<std::string_view, 12> kBeatSpanOptions{
    "eighthBar", "sixthBar",  "quarterBar", "thirdBar", "halfBar",   "oneBar",
    "twoBars",   "threeBars", "fourBars",   "sixBars",  "eightBars", "sixteenBars"};
inline constexpr std::array<std::string_view, 2> kToggleOptions{"off", "on"};
inline constexpr std::array<std::string_view, 2> kDisplayModeOptions{"single", "multi"};
inline constexpr std::array<std::string_view, 2> kCompareLaneOptions{"sum", "difference"};
inline constexpr std::array<std::string_view, 3> kGridTypeOptions{"none", "ticks", "grid"};
inline constexpr std::array<std::string_view, 3> kGridDensityOptions{"coarse", "medium", "fine"};
inline constexpr std::array<std::string_view, 2> kBeatDivisionOptions{"regular", "triplets"};

struct SettingSpec
{
    SettingId id;         // equal to the row's position
    std::string_view key; // the setting's name in JSON
    SettingKind kind;
    double minimum;
    double maximum;
    double defaultValue;
    bool logarithmic;                          // the page steps these on a log scale
    std::span<const std::string_view> options; // empty for numbers
};

namespace detail
{
constexpr SettingSpec number(SettingId id, std::string_view key, double minimum, double maximum,
                             double defaultValue, bool logarithmic = false)
{
    return {id, key, SettingKind::number, minimum, maximum, defaultValue, logarithmic, {}};
}

constexpr SettingSpec choice(SettingId id, std::string_view key, SettingKind kind, double minimum,
                             double maximum, double defaultValue,
                             std::span<const std::string_view> options)
{
    return {id, key, kind, minimum, maximum, defaultValue, false, options};
}
} // namespace detail

inline constexpr std::array<SettingSpec, kSettingCount> kSettingSchema{{
    detail::number(SettingId::triggerSpan, "triggerSpan", 0.0005, 1, 1, true),
    detail::number(SettingId::freeSpan, "freeSpan", 0.1, 4, 4, true),
    detail::number(SettingId::verticalScale, "verticalScale", -60, 6, 0),
    detail::choice(SettingId::channelViews, "channelViews", SettingKind::flags, 1, 15, 3,
                   kChannelViewOptions),
    detail::choice(SettingId::viewLayout, "viewLayout", SettingKind::enumeration, 0, 1, 1,
                   kViewLayoutOptions),
    detail::choice(SettingId::traceShape, "traceShape", SettingKind::enumeration, 0, 1, 0,
                   kTraceShapeOptions),
    detail::choice(SettingId::triggerMode, "triggerMode", SettingKind::enumeration, 0, 2, 0,
                   kTriggerModeOptions),
    detail::choice(SettingId::triggerSource, "triggerSource", SettingKind::enumeration, 0, 3, 2,
                   kChannelViewOptions),
    detail::choice(SettingId::readoutSource, "readoutSource", SettingKind::enumeration, 0, 3, 2,
                   kChannelViewOptions),
    detail::choice(SettingId::triggerSlope, "triggerSlope", SettingKind::enumeration, 0, 1, 0,
                   kTriggerSlopeOptions),
    detail::number(SettingId::triggerLevel, "triggerLevel", -1, 1, 0),
    detail::number(SettingId::triggerHysteresis, "triggerHysteresis", 0, 0.5, 0.01),
    detail::number(SettingId::triggerHoldOff, "triggerHoldOff", 0, 1, 0),
    detail::number(SettingId::triggerPosition, "triggerPosition", 0, 1, 0.1),
    detail::choice(SettingId::timeBase, "timeBase", SettingKind::enumeration, 0, 2, 1,
                   kTimeBaseOptions),
    detail::choice(SettingId::beatSpan, "beatSpan", SettingKind::enumeration, 0, 11, 5,
                   kBeatSpanOptions),
    detail::choice(SettingId::autoFreeze, "autoFreeze", SettingKind::enumeration, 0, 1, 1,
                   kToggleOptions),
    detail::choice(SettingId::displayMode, "displayMode", SettingKind::enumeration, 0, 1, 0,
                   kDisplayModeOptions),
    detail::choice(SettingId::compare, "compare", SettingKind::enumeration, 0, 1, 0,
                   kToggleOptions),
    detail::choice(SettingId::compareLane, "compareLane", SettingKind::enumeration, 0, 1, 0,
                   kCompareLaneOptions),
    detail::choice(SettingId::align, "align", SettingKind::enumeration, 0, 1, 1, kToggleOptions),
    detail::choice(SettingId::laneLabels, "laneLabels", SettingKind::enumeration, 0, 1, 1,
                   kToggleOptions),
    detail::choice(SettingId::laneChannel, "laneChannel", SettingKind::enumeration, 0, 3, 2,
                   kChannelViewOptions),
    detail::choice(SettingId::hoverReadout, "hoverReadout", SettingKind::enumeration, 0, 1, 0,
                   kToggleOptions),
    detail::choice(SettingId::meter, "meter", SettingKind::enumeration, 0, 1, 0, kToggleOptions),
    detail::number(SettingId::concertPitch, "concertPitch", 400, 500, 440),
    detail::choice(SettingId::gridType, "gridType", SettingKind::enumeration, 0, 2, 2,
                   kGridTypeOptions),
    detail::choice(SettingId::gridDensity, "gridDensity", SettingKind::enumeration, 0, 2, 1,
                   kGridDensityOptions),
    detail::choice(SettingId::beatDivision, "beatDivision", SettingKind::enumeration, 0, 1, 0,
                   kBeatDivisionOptions),
}};

// The row of id; an id above 28 throws std::out_of_range ("invalid array<T, N> subscript"), as
// every operation that takes a SettingId does.
const SettingSpec& settingSpec(SettingId id);

} // namespace kelmar::engine
