/*
 * Holds the saved-state writer to an exact text and the reader to its rules for damaged input.
 * Writing replaces values that are not valid by their defaults, and reading what was written must
 * give back equal settings and editor size. Reading fails at two levels: text that is not a JSON
 * object with a settings object yields only defaults and no size, while one bad member inside a
 * sound document costs just that member. Most reading tests set "meter" to "on", which differs
 * from the default, to show whether the settings were loaded at all.
 */
#include "engine/settings/saved_state.h"
#include "engine/settings_printing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kelmar::engine
{
namespace
{

// NaN fails every ordered comparison, so a range check written as "below minimum or above maximum"
// would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keys are in alphabetical order, numbers are written as doubles (4.0, not 4), enumerations by
// name and flags as an array of names. A new setting or a changed default has to be entered here
// as well.
const std::string kDefaultDocument = R"({
  "settings": {
    "align": "on",
    "autoFreeze": "on",
    "beatDivision": "regular",
    "beatSpan": "oneBar",
    "channelViews": [
      "left",
      "right"
    ],
    "compare": "off",
    "compareLane": "sum",
    "concertPitch": 440.0,
    "displayMode": "single",
    "freeSpan": 4.0,
    "gridDensity": "medium",
    "gridType": "grid",
    "hoverReadout": "off",
    "laneChannel": "mid",
    "laneLabels": "on",
    "meter": "off",
    "readoutSource": "mid",
    "timeBase": "beats",
    "traceShape": "line",
    "triggerHoldOff": 0.0,
    "triggerHysteresis": 0.01,
    "triggerLevel": 0.0,
    "triggerMode": "auto",
    "triggerPosition": 0.1,
    "triggerSlope": "rising",
    "triggerSource": "mid",
    "triggerSpan": 1.0,
    "verticalScale": 0.0,
    "viewLayout": "stacked"
  },
  "version": 7
})";

TEST(WriteSavedState, WritesTheDefaultDocumentByteForByte)
{
    EXPECT_EQ(writeSavedState(defaultSettings(), std::nullopt), kDefaultDocument);
}

TEST(WriteSavedState, PutsTheEditorSizeFirst)
{
    // "editor" sorts before "settings", so it opens the document. substr(2) drops the opening
    // brace and newline of the default text, which the new head already supplies.
    const std::string expected = "{\n"
                                 "  \"editor\": {\n"
                                 "    \"height\": 580.0,\n"
                                 "    \"width\": 1040.0\n"
                                 "  },\n" +
                                 kDefaultDocument.substr(2);
    EXPECT_EQ(writeSavedState(defaultSettings(), SavedEditorSize{1040.0, 580.0}), expected);
}

TEST(WriteSavedState, WritesUnvalidatedValuesAsTheirDefaults)
{
    // One kind of bad value per setting: no number for flags, an index far beyond the options, a
    // negative index, and a finite number out of range. As each falls back to its default, the
    // output equals the default document.
    const Settings broken = defaultsWith({{SettingId::channelViews, kNaN},
                                          {SettingId::beatSpan, 4e9},
                                          {SettingId::meter, -1.0},
                                          {SettingId::freeSpan, 1e300}});
    EXPECT_EQ(writeSavedState(broken, std::nullopt), kDefaultDocument);
}

TEST(SavedState, WritingAndReadingGivesBackTheSameState)
{
    // Together these two put each setting at both ends of its range, so a setting added to the
    // schema is covered without a change here.
    Settings minima = defaultSettings();
    Settings maxima = defaultSettings();
    for (const SettingSpec& spec : kSettingSchema)
    {
        minima.values[static_cast<std::size_t>(spec.id)] = spec.minimum;
        maxima.values[static_cast<std::size_t>(spec.id)] = spec.maximum;
    }
    // Fractions such as 0.0123456789 have no exact binary form, so they come back equal only if
    // enough digits are written. The value 9 is 8 + 1: two flags that are not neighbours.
    const Settings mixed = defaultsWith({{SettingId::triggerSpan, 0.0123456789},
                                         {SettingId::verticalScale, -17.25},
                                         {SettingId::channelViews, 9.0},
                                         {SettingId::triggerLevel, -0.3},
                                         {SettingId::concertPitch, 432.1}});
    const struct
    {
        Settings settings;
        std::optional<SavedEditorSize> size;
    } cases[] = {
        {defaultSettings(), std::nullopt},
        {minima, SavedEditorSize{1040.0, 500.0}},
        {maxima, SavedEditorSize{16384.0, 16384.0}},
        {mixed, SavedEditorSize{1234.5, 678.0625}},
    };
    for (const auto& c : cases)
    {
        const SavedState state = parseSavedState(writeSavedState(c.settings, c.size));
        EXPECT_EQ(state.settings, c.settings);
        EXPECT_EQ(state.editorSize, c.size);
    }
}

struct BadDocumentCase
{
    const char* name;
    // A std::string, because one case holds a NUL byte. That case passes its length, 39, since a
    // plain C string would end at the NUL.
    std::string text;
};

TEST(ParseSavedState, TextThatIsNotAStateGivesTheDefaultsAndNoSize)
{
    // Could exhaust the stack of a reader that recurses once per bracket.
    const std::string deep(200000, '[');
    // Nothing may be salvaged from these. Several contain a readable "meter": "on" before the
    // fault, and two have a complete editor size but no settings object, yet the defaults and no
    // size are expected. 1e400 exceeds the largest double, about 1.8e308, and so spoils the whole
    // document, unlike 1e300 in the next test, which is a valid number merely out of range.
    const BadDocumentCase cases[] = {
        {"empty", ""},
        {"null", "null"},
        {"array", R"([{"settings": {"meter": "on"}}])"},
        {"number", "7"},
        {"not json", "meter = on"},
        {"no settings", R"({"editor": {"width": 1100, "height": 600}, "version": 7})"},
        {"settings a string", R"({"editor": {"width": 1100, "height": 600}, "settings": "on"})"},
        {"settings an array", R"({"settings": [{"meter": "on"}]})"},
        {"settings null", R"({"settings": null})"},
        {"truncated", R"({"settings": {"meter": "on"})"},
        {"trailing text", R"({"settings": {"meter": "on"}} x)"},
        {"comment", R"(/* saved */ {"settings": {"meter": "on"}})"},
        {"number overflow", R"({"settings": {"meter": "on", "freeSpan": 1e400}})"},
        {"invalid UTF-8", "{\"settings\": {\"meter\": \"on\", \"x\": \"\xff\xfe\"}}"},
        {"cut UTF-8 sequence", "{\"settings\": {\"meter\": \"on\", \"x\": \"\xe2\x82\"}}"},
        {"NUL in a string", std::string("{\"settings\": {\"meter\": \"on\", \"x\": \"\0\"}}", 39)},
        {"deep unclosed nesting", R"({"settings": {"meter": "on", "x": )" + deep},
    };
    for (const BadDocumentCase& c : cases)
    {
        const SavedState state = parseSavedState(c.text);
        EXPECT_EQ(state.settings, defaultSettings()) << c.name;
        EXPECT_EQ(state.editorSize, std::nullopt) << c.name;
    }
}

TEST(ParseSavedState, InvalidMembersKeepTheirDefaultsAndTheOthersLoad)
{
    // Each kind of setting gets the wrong JSON type: a string for a number, a bare name where
    // flags need an array, an array or a number for an enumeration. Names are matched by exact
    // case, so "Grid" is refused. The three valid members lie among the bad ones, so reading has
    // to go on after a failure.
    const SavedState state = parseSavedState(R"({"version": 7, "settings": {
        "meter": "on",
        "freeSpan": "2",
        "channelViews": "left",
        "triggerSource": ["left"],
        "beatSpan": 5,
        "triggerLevel": null,
        "compare": true,
        "verticalScale": {},
        "concertPitch": 1e300,
        "triggerSpan": -1e-300,
        "gridType": "Grid",
        "laneChannel": "side",
        "triggerHoldOff": 0.25,
        "unknown": "on",
        "version": 3
    }})");
    EXPECT_EQ(state.settings, defaultsWith({{SettingId::meter, 1.0},
                                            {SettingId::laneChannel, 3.0},
                                            {SettingId::triggerHoldOff, 0.25}}));
}

TEST(ParseSavedState, ReadsHugeAndDeeplyNestedDocuments)
{
    // Balanced brackets, so unlike the unclosed run above this is valid JSON: the unknown "x" is
    // skipped and the "meter" behind it still loads.
    const std::string nesting = std::string(10000, '[') + std::string(10000, ']');
    const std::string deep =
        R"({"version": 7, "settings": {"x": )" + nesting + R"(, "meter": "on"}})";
    EXPECT_EQ(parseSavedState(deep).settings, defaultsWith({{SettingId::meter, 1.0}}));

    // 1 MiB, used twice: once beside "settings" and once inside it, so unknown members are skipped
    // at both levels.
    const std::string padding(1 << 20, 'a');
    const std::string large = R"({"editor": {"width": 1200, "height": 700}, "pad": ")" + padding +
                              R"(", "version": 7, "settings": {"meter": "on", "pad": ")" + padding +
                              R"("}})";
    const SavedState state = parseSavedState(large);
    EXPECT_EQ(state.settings, defaultsWith({{SettingId::meter, 1.0}}));
    EXPECT_EQ(state.editorSize, (SavedEditorSize{1200.0, 700.0}));
}

// Only the shape is checked here, not the range: a height of -3 or a width of 1e300 is returned as
// it stands, so a caller cannot take the result for a usable size. A missing or non-numeric member
// discards both, and a root that is not an object gives no size.
TEST(ReadSavedEditorSize, NeedsTwoNumbersInAnEditorObject)
{
    const struct
    {
        const char* document;
        std::optional<SavedEditorSize> size;
    } cases[] = {
        {R"({"editor": {"width": 1040, "height": 580}})", SavedEditorSize{1040.0, 580.0}},
        {R"({"editor": {"width": 1100.5, "height": -3}})", SavedEditorSize{1100.5, -3.0}},
        {R"({"editor": {"width": 1e300, "height": 0}})", SavedEditorSize{1e300, 0.0}},
        {R"({"editor": {"width": "1040", "height": 580}})", std::nullopt},
        {R"({"editor": {"width": 1040, "height": null}})", std::nullopt},
        {R"({"editor": {"width": 1040}})", std::nullopt},
        {R"({"editor": [1040, 580]})", std::nullopt},
        {R"({"editor": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"editor": {"width": 1040, "height": 580}}])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readSavedEditorSize(nlohmann::json::parse(c.document)), c.size) << c.document;
}

} // namespace
} // namespace kelmar::engine
