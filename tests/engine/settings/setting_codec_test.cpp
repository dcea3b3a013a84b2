/*
 * Runs settingFromJson and settingToJson over tables of cases, then checks that each undoes the
 * other. A setting's value is one double whatever its kind: a plain number, the index of an option
 * in its list, or a sum of bits for a set of flags. Decoding looks at the JSON form and gives an
 * empty optional on a mismatch, while encoding writes the default in place of an invalid value.
 * Two tests walk kSettingSchema and so cover new settings by themselves; the option names are
 * listed by hand.
 */
#include "engine/settings/setting_codec.h"
#include "engine/settings/settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar::engine
{
namespace
{

using nlohmann::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* keyOf(SettingId id)
{
    return kSettingSchema[static_cast<std::size_t>(id)].key.data();
}

struct DecodeCase
{
    SettingId id;
    const char* json;
    std::optional<double> value;
};

TEST(SettingFromJson, DecodesEachKindFromItsOwnJsonForm)
{
    const DecodeCase cases[] = {
        // Numbers take any JSON number and nothing else.
        {SettingId::concertPitch, "442", 442.0},
        {SettingId::concertPitch, "442.5", 442.5},
        {SettingId::verticalScale, "-12", -12.0},
        {SettingId::concertPitch, "18446744073709551615", 18446744073709551615.0},
        {SettingId::concertPitch, "1e300", 1e300},
        {SettingId::concertPitch, "\"442\"", std::nullopt},
        {SettingId::concertPitch, "true", std::nullopt},
        {SettingId::concertPitch, "null", std::nullopt},
        {SettingId::concertPitch, "[442]", std::nullopt},
        {SettingId::concertPitch, "{}", std::nullopt},
        // Options take only their exact name.
        {SettingId::beatSpan, "\"oneBar\"", 5.0},
        {SettingId::beatSpan, "\"sixteenBars\"", 11.0},
        {SettingId::beatSpan, "5", std::nullopt},
        {SettingId::beatSpan, "\"OneBar\"", std::nullopt},
        {SettingId::beatSpan, "\"oneBar \"", std::nullopt},
        {SettingId::meter, "\"on\"", 1.0},
        {SettingId::meter, "[\"on\"]", std::nullopt},
        {SettingId::meter, "true", std::nullopt},
        // Flags take an array of names, in any order, duplicates allowed.
        {SettingId::channelViews, "[\"left\", \"side\"]", 9.0},
        {SettingId::channelViews, "[\"side\", \"left\"]", 9.0},
        {SettingId::channelViews, "[\"mid\", \"mid\"]", 4.0},
        {SettingId::channelViews, "[\"left\", \"right\", \"mid\", \"side\"]", 15.0},
        {SettingId::channelViews, "[]", 0.0},
        {SettingId::channelViews, "[\"Left\"]", std::nullopt},
        {SettingId::channelViews, "[\"left\", 1]", std::nullopt},
        {SettingId::channelViews, "\"left\"", std::nullopt},
        {SettingId::channelViews, "3", std::nullopt},
    };
    // 18446744073709551615 has no exact double, but the parsed number and the literal both round
    // to 2^64, so the exact comparison still holds.
    for (const DecodeCase& c : cases)
        EXPECT_EQ(settingFromJson(c.id, json::parse(c.json)), c.value)
            << keyOf(c.id) << " " << c.json;
    // Decoding [] gives 0.0 although the set of views may not be empty: the codec judges form, and
    // isValidSetting has to judge the value afterwards.
    EXPECT_FALSE(isValidSetting(SettingId::channelViews, 0.0));
}

struct EncodeCase
{
    SettingId id;
    double value;
    const char* json;
};

TEST(SettingToJson, EncodesEachKindInItsOwnJsonForm)
{
    // Flag values add up bits in list order, left 1, right 2, mid 4 and side 8, so 9.0 is written
    // as left and side.
    const EncodeCase cases[] = {
        {SettingId::triggerPosition, 0.1, "0.1"},
        {SettingId::freeSpan, 4.0, "4.0"},
        {SettingId::verticalScale, -60.0, "-60.0"},
        {SettingId::triggerSpan, 0.0005, "0.0005"},
        {SettingId::meter, 1.0, "\"on\""},
        {SettingId::beatSpan, 11.0, "\"sixteenBars\""},
        {SettingId::channelViews, 9.0, "[\"left\",\"side\"]"},
        {SettingId::channelViews, 15.0, "[\"left\",\"right\",\"mid\",\"side\"]"},
        {SettingId::channelViews, 4.0, "[\"mid\"]"},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(settingToJson(c.id, c.value).dump(), c.json) << keyOf(c.id) << " " << c.value;
    EXPECT_TRUE(settingToJson(SettingId::concertPitch, 442.0).is_number_float());
}

TEST(SettingToJson, WritesAnInvalidValueAsTheDefault)
{
    // Whole-state replacement stores values unvalidated; none of them may index past a list.
    for (const SettingSpec& spec : kSettingSchema)
    {
        const json expected = settingToJson(spec.id, spec.defaultValue);
        // 1e300 fits no built-in integer type, so a value must pass the range check before it is
        // converted to an index; converting it first would be undefined behaviour.
        for (const double x :
             {kNaN, kInf, -kInf, 1e300, -1e300, 1e19, spec.minimum - 1.0, spec.maximum + 1.0})
            EXPECT_EQ(settingToJson(spec.id, x), expected) << spec.key << " " << x;
    }
    // Truncating 0.5 would give index 0, overlaid. Getting the default at index 1 shows that the
    // value was refused instead.
    EXPECT_EQ(settingToJson(SettingId::viewLayout, 0.5), "stacked");
    EXPECT_EQ(settingToJson(SettingId::channelViews, 0.0), json::parse(R"(["left","right"])"));
    EXPECT_EQ(settingToJson(SettingId::channelViews, 16.0), json::parse(R"(["left","right"])"));
    EXPECT_EQ(settingToJson(SettingId::triggerSpan, 0.0004).dump(), "1.0");
}

TEST(SettingCodec, DefaultsAndExtremesOfEverySettingSurviveTheTextForm)
{
    for (const SettingSpec& spec : kSettingSchema)
    {
        for (const double x : {spec.minimum, spec.maximum, spec.defaultValue})
        {
            const json reread = json::parse(settingToJson(spec.id, x).dump());
            // Exact equality is intended: the text must carry enough digits to restore the same
            // double, and both bounds must count as valid, or the default would come back in their
            // place.
            EXPECT_EQ(settingFromJson(spec.id, reread), x) << spec.key << " " << x;
        }
    }
}

TEST(SettingCodec, OptionNamesAreTheProtocolVocabulary)
{
    struct ListCase
    {
        SettingId id;
        std::vector<std::string> names;
    };
    // The position of a name is what its setting's number refers to, so moving a name changes the
    // meaning of existing numbers: oneBar is sixth in its list and therefore 5.0.
    const ListCase cases[] = {
        {SettingId::channelViews, {"left", "right", "mid", "side"}},
        {SettingId::triggerSource, {"left", "right", "mid", "side"}},
        {SettingId::readoutSource, {"left", "right", "mid", "side"}},
        {SettingId::laneChannel, {"left", "right", "mid", "side"}},
        {SettingId::viewLayout, {"overlaid", "stacked"}},
        {SettingId::traceShape, {"line", "filled"}},
        {SettingId::triggerMode, {"auto", "normal", "single"}},
        {SettingId::triggerSlope, {"rising", "falling"}},
        {SettingId::timeBase, {"trigger", "beats", "free"}},
        {SettingId::beatSpan,
         {"eighthBar", "sixthBar", "quarterBar", "thirdBar", "halfBar", "oneBar", "twoBars",
          "threeBars", "fourBars", "sixBars", "eightBars", "sixteenBars"}},
        {SettingId::autoFreeze, {"off", "on"}},
        {SettingId::displayMode, {"single", "multi"}},
        {SettingId::compare, {"off", "on"}},
        {SettingId::compareLane, {"sum", "difference"}},
        {SettingId::align, {"off", "on"}},
        {SettingId::laneLabels, {"off", "on"}},
        {SettingId::hoverReadout, {"off", "on"}},
        {SettingId::meter, {"off", "on"}},
        {SettingId::gridType, {"none", "ticks", "grid"}},
        {SettingId::gridDensity, {"coarse", "medium", "fine"}},
        {SettingId::beatDivision, {"regular", "triplets"}},
    };
    for (const ListCase& c : cases)
    {
        const SettingSpec& spec = settingSpec(c.id);
        // The loop runs over the names listed here, so without this check an option added at the
        // end of the schema's list would go unnoticed.
        ASSERT_EQ(spec.options.size(), c.names.size()) << spec.key;
        for (std::size_t i = 0; i < c.names.size(); ++i)
        {
            EXPECT_EQ(optionIndexOf(spec, json(c.names[i])), i) << spec.key << " " << c.names[i];
            // An enumeration holds the index itself, a flag set the bit at that index: sixteenBars
            // at index 11 is 11.0, but side at index 3 of channelViews is 8.0.
            if (spec.kind == SettingKind::enumeration)
                EXPECT_EQ(settingToJson(c.id, static_cast<double>(i)), c.names[i]) << spec.key;
            else
                EXPECT_EQ(settingToJson(c.id, static_cast<double>(1 << i)),
                          json::array({c.names[i]}));
        }
    }
    EXPECT_EQ(optionIndexOf(settingSpec(SettingId::meter), json(1)), std::nullopt);
    EXPECT_EQ(optionIndexOf(settingSpec(SettingId::concertPitch), json("on")), std::nullopt);
}

TEST(SettingCodec, RejectsAnIdPastTheTable)
{
    // 29 has to lie past the last row of the table, so it must be raised once the schema grows
    // beyond it.
    const auto id = static_cast<SettingId>(29);
    EXPECT_THROW(settingToJson(id, 0.0), std::out_of_range);
    EXPECT_THROW(settingFromJson(id, json(0.0)), std::out_of_range);
}

} // namespace
} // namespace kelmar::engine
