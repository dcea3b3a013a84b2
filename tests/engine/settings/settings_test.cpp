/*
 * Checks which values isValidSetting accepts and how a Settings object stores them. Validity comes
 * from a setting's bounds and, for options and flags, from the value being whole; set applies the
 * same rule and keeps the old value when it refuses. An id past kSettingSchema is treated
 * differently: it throws instead of answering false.
 */
#include "engine/settings/settings.h"
#include "engine/settings_printing.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace kelmar::engine
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ValidityCase
{
    SettingId id;
    double value;
    bool valid;
};

TEST(IsValidSetting, AppliesBoundsAndIntegrality)
{
    // Bounds are inclusive, so the cases sit at an edge and just past it: triggerSpan takes 0.0005
    // but not 0.0004, and beatSpan, with twelve options numbered from 0, takes 11.0 but not 12.0.
    const ValidityCase cases[] = {
        {SettingId::triggerSpan, 0.0004, false},
        {SettingId::triggerSpan, 0.0005, true},
        {SettingId::triggerSpan, 1.0, true},
        {SettingId::triggerSpan, 1.0000001, false},
        {SettingId::freeSpan, 0.0999, false},
        {SettingId::freeSpan, 4.0, true},
        {SettingId::verticalScale, 6.5, false},
        {SettingId::verticalScale, 6.0, true},
        {SettingId::verticalScale, -60.0, true},
        {SettingId::verticalScale, -60.5, false},
        {SettingId::triggerLevel, -1.0, true},
        {SettingId::triggerHysteresis, 0.25, true},
        {SettingId::concertPitch, 442.0, true},
        {SettingId::concertPitch, 399.99, false},
        // Options and flags must be whole numbers.
        {SettingId::viewLayout, 0.5, false},
        {SettingId::viewLayout, 1.0, true},
        {SettingId::viewLayout, 2.0, false},
        {SettingId::beatSpan, 11.0, true},
        {SettingId::beatSpan, 12.0, false},
        {SettingId::beatSpan, -1.0, false},
        // Every non-empty set of views is valid; the empty set is not.
        {SettingId::channelViews, 0.0, false},
        {SettingId::channelViews, 1.0, true},
        {SettingId::channelViews, 9.0, true},
        {SettingId::channelViews, 15.0, true},
        {SettingId::channelViews, 16.0, false},
        {SettingId::channelViews, 2.5, false},
    };
    for (const ValidityCase& c : cases)
    {
        EXPECT_EQ(isValidSetting(c.id, c.value), c.valid)
            << kSettingSchema[static_cast<std::size_t>(c.id)].key << " " << c.value;
    }
}

TEST(IsValidSetting, RejectsNonFiniteValuesAndAcceptsDefaultsForEverySetting)
{
    for (const SettingSpec& spec : kSettingSchema)
    {
        EXPECT_TRUE(isValidSetting(spec.id, spec.defaultValue)) << spec.key;
        // NaN compares false with both bounds, so a check only for being too small or too large
        // would accept it.
        for (const double x : {kNaN, kInf, -kInf})
            EXPECT_FALSE(isValidSetting(spec.id, x)) << spec.key << " " << x;
    }
}

TEST(Settings, DefaultsAreTheSchemaDefaults)
{
    const Settings settings = defaultSettings();
    EXPECT_EQ(settings.value(SettingId::triggerSpan), 1.0);
    // 3.0 is bits 1 and 2 together, the first two channel views.
    EXPECT_EQ(settings.value(SettingId::channelViews), 3.0);
    EXPECT_EQ(settings.value(SettingId::triggerHysteresis), 0.01);
    EXPECT_EQ(settings.value(SettingId::beatSpan), 5.0);
    EXPECT_EQ(settings.value(SettingId::concertPitch), 440.0);
    EXPECT_EQ(settings.value(SettingId::beatDivision), 0.0);
    EXPECT_EQ(Settings{}, settings);
}

TEST(Settings, SetStoresOnlyValidValues)
{
    Settings settings = defaultSettings();
    EXPECT_TRUE(settings.set(SettingId::beatSpan, 11.0));
    EXPECT_EQ(settings.value(SettingId::beatSpan), 11.0);

    for (const double x : {12.0, 4.5, kNaN})
    {
        EXPECT_FALSE(settings.set(SettingId::beatSpan, x)) << x;
        EXPECT_EQ(settings.value(SettingId::beatSpan), 11.0);
    }
    // Comparing the whole object shows that neither the accepted call nor the refused ones touched
    // another setting.
    EXPECT_EQ(settings, defaultsWith({{SettingId::beatSpan, 11.0}}));
}

TEST(Settings, EveryOperationRejectsAnIdPastTheTable)
{
    Settings settings = defaultSettings();
    for (const auto raw : {29, 255})
    {
        const auto id = static_cast<SettingId>(raw);
        // EXPECT_THROW checks only the type, so the catch is written out to compare the message
        // too. That text is the array's own, which ties the exception to the table lookup rather
        // than to some other check.
        const auto expectOutOfRange = [&](auto&& call)
        {
            try
            {
                call();
                ADD_FAILURE() << "no exception for id " << raw;
            }
            catch (const std::out_of_range& error)
            {
                EXPECT_EQ(std::string(error.what()), "invalid array<T, N> subscript");
            }
        };
        expectOutOfRange([&] { settingSpec(id); });
        expectOutOfRange([&] { settings.value(id); });
        expectOutOfRange([&] { settings.set(id, 0.0); });
        expectOutOfRange([&] { isValidSetting(id, 0.0); });
    }
    // set must throw before it writes anything, so the object still equals the defaults after both
    // ids.
    EXPECT_EQ(settings, defaultSettings());
}

} // namespace
} // namespace kelmar::engine
