// The page keeps its own copy of the settings table; both copies are held to one fixture, so that
// neither can drift from the other without a failing test.
#include "engine/settings/setting_codec.h"
#include "engine/settings/setting_schema.h"
#include "engine/settings/settings.h"
#include "fixture_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmar::engine
{
namespace
{

using kelmar::testing::readFixture;

const char* kindName(SettingKind kind)
{
    switch (kind)
    {
    case SettingKind::number:
        return "number";
    case SettingKind::enumeration:
        return "enum";
    case SettingKind::flags:
        return "flags";
    }
    return "?";
}

TEST(SettingFixtures, SchemaRowsAreTheTable)
{
    const auto rows = readFixture("setting_schema.json");
    ASSERT_EQ(rows.size(), kSettingSchema.size());
    for (std::size_t i = 0; i < kSettingSchema.size(); ++i)
    {
        const SettingSpec& spec = kSettingSchema[i];
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(spec.key));
        EXPECT_EQ(row.at("key").get<std::string>(), spec.key);
        EXPECT_EQ(row.at("kind").get<std::string>(), kindName(spec.kind));
        EXPECT_EQ(row.at("minimum").get<double>(), spec.minimum);
        EXPECT_EQ(row.at("maximum").get<double>(), spec.maximum);
        EXPECT_EQ(row.at("defaultValue").get<double>(), spec.defaultValue);
        EXPECT_EQ(row.at("logarithmic").get<bool>(), spec.logarithmic);
        EXPECT_EQ(row.at("options").get<std::vector<std::string>>(),
                  std::vector<std::string>(spec.options.begin(), spec.options.end()));
    }
}

// What a snapshot of a fresh engine carries: every default in its JSON form, in table order.
TEST(SettingFixtures, DefaultsAreTheDefaultSettingsInJsonForm)
{
    const auto defaults = readFixture("default_settings.json");
    const Settings settings = defaultSettings();
    ASSERT_EQ(defaults.size(), kSettingSchema.size());
    auto entry = defaults.begin();
    for (const SettingSpec& spec : kSettingSchema)
    {
        SCOPED_TRACE(std::string(spec.key));
        EXPECT_EQ(entry.key(), spec.key);
        EXPECT_EQ(nlohmann::json(entry.value()), settingToJson(spec.id, settings.value(spec.id)));
        ++entry;
    }
}

} // namespace
} // namespace kelmar::engine
