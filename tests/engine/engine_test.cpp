/*
 * Checks the state that an Engine keeps beside its ring: settings, channel info, shown tracks and
 * editor size. Setters compare before they store, and a revision rises by one only when the new
 * value differs. Loading a saved state replaces the settings and the editor size as a whole, so
 * nothing from before the load remains. Each test, or row of a table, builds its own engine,
 * because revisions count on from earlier calls.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace kelmar::engine
{
namespace
{

TEST(Engine, StartsWithDefaults)
{
    Engine engine;
    // 1,048,576 frames, about 21.8 seconds at the default rate.
    EXPECT_EQ(engine.ring.capacity(), 1u << 20);
    EXPECT_EQ(engine.sampleRate.load(), 48000.0);
    EXPECT_EQ(engine.inputChannels.load(), 2);
    EXPECT_EQ(engine.settings(), defaultSettings());
    EXPECT_EQ(engine.channelInfo(), ChannelInfo{});
    EXPECT_TRUE(engine.shownTracks().empty());
    EXPECT_FALSE(engine.editorSize().has_value());
}

TEST(Engine, ChannelInfoRevisionCountsRealChangesOnly)
{
    Engine engine;
    engine.setChannelInfo({"Bass", std::nullopt, 100001});
    EXPECT_EQ(engine.channelInfoRevision.load(), 1u);

    engine.setChannelInfo({"Bass", std::nullopt, 100001});
    EXPECT_EQ(engine.channelInfoRevision.load(), 1u);

    engine.setChannelInfo({"Bass", 0x000000, 100001}); // none -> black is a change
    EXPECT_EQ(engine.channelInfoRevision.load(), 2u);
    engine.setChannelInfo({"Bass", 0x000000, std::nullopt});
    EXPECT_EQ(engine.channelInfoRevision.load(), 3u);
    // Names are compared with regard to case, so this counts.
    engine.setChannelInfo({"bass", 0x000000, std::nullopt});
    EXPECT_EQ(engine.channelInfoRevision.load(), 4u);
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(engine.channelInfo(), (ChannelInfo{"bass", 0x000000, std::nullopt}));
}

TEST(Engine, ShownTracksRevisionCountsOrderedChanges)
{
    Engine engine;
    engine.setShownTracks({3, 5});
    EXPECT_EQ(engine.shownTracksRevision.load(), 1u);
    engine.setShownTracks({3, 5});
    EXPECT_EQ(engine.shownTracksRevision.load(), 1u);
    // The same ids in another order are a different list, so the revision rises.
    engine.setShownTracks({5, 3});
    EXPECT_EQ(engine.shownTracksRevision.load(), 2u);
    engine.setShownTracks({});
    EXPECT_EQ(engine.shownTracksRevision.load(), 3u);
    EXPECT_TRUE(engine.shownTracks().empty());
}

// The kept ids stay in the order shown, not the order listed: {5, 3, 7} against {7, 3, 11} leaves
// {3, 7}, and 11 is not added. Removing several ids at once raises the revision by one, from the 1
// that setShownTracks left to 2.
TEST(Engine, PruneKeepsListedIdsInOrderAndCountsOnlyARemoval)
{
    struct Row
    {
        const char* name;
        std::vector<std::uint64_t> listed;
        std::vector<std::uint64_t> kept;
        std::uint64_t revision;
    };
    const Row rows[] = {
        {"all listed", {9, 7, 5, 3, 1}, {5, 3, 7}, 1},
        {"some gone", {7, 3, 11}, {3, 7}, 2},
        {"none listed", {}, {}, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Engine engine;
        engine.setShownTracks({5, 3, 7});
        EXPECT_EQ(engine.pruneShownTracks(row.listed), row.revision);
        EXPECT_EQ(engine.shownTracks(), row.kept);
        EXPECT_EQ(engine.shownTracksRevision.load(), row.revision);
    }
}

TEST(Engine, SetSettingStoresOnlyValidValues)
{
    Engine engine;
    EXPECT_TRUE(engine.setSetting(SettingId::verticalScale, -12.0));
    EXPECT_EQ(engine.settings().value(SettingId::verticalScale), -12.0);

    // A refused value is not clamped to the nearest valid one; the -12 stored before stays.
    EXPECT_FALSE(engine.setSetting(SettingId::verticalScale, 7.0));
    EXPECT_FALSE(engine.setSetting(SettingId::verticalScale, std::nan("")));
    EXPECT_EQ(engine.settings().value(SettingId::verticalScale), -12.0);
}

// An unknown id is treated differently from a bad value: it throws to the caller, where a bad
// value just returns false.
TEST(Engine, SetSettingOfAnUnknownIdThrowsWithTheLockReleased)
{
    Engine engine;
    try
    {
        engine.setSetting(static_cast<SettingId>(29), 0.0);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "invalid array<T, N> subscript");
    }
    EXPECT_TRUE(engine.setSetting(SettingId::verticalScale, 1.0)); // the mutex is free again
}

TEST(Engine, StateRoundTripsEverySettingAndTheEditorSize)
{
    Engine source;
    Settings settings = defaultSettings();
    // The maximum is a valid value that differs from the default wherever the default is lower, so
    // a setting lost in saving would come back as its default and show in the comparison.
    for (const SettingSpec& spec : kSettingSchema)
        settings.set(spec.id, spec.maximum);
    source.setSettings(settings);
    // Both sizes have fractions that a double holds exactly, so rounding to whole numbers on the
    // way would be noticed.
    source.setEditorSize(SavedEditorSize{1234.5, 678.25});

    Engine target;
    target.loadState(source.saveState());
    EXPECT_EQ(target.settings(), settings);
    ASSERT_TRUE(target.editorSize().has_value());
    EXPECT_EQ(target.editorSize()->width, 1234.5);
    EXPECT_EQ(target.editorSize()->height, 678.25);
    // Saving what was loaded must give the same state again, so repeated saves and loads do not
    // drift.
    EXPECT_EQ(target.saveState(), source.saveState());
}

TEST(Engine, StateWithoutEditorClearsTheSize)
{
    Engine engine;
    engine.setEditorSize(SavedEditorSize{1040, 580});
    engine.setSetting(SettingId::verticalScale, -6.0);

    Engine plain;
    // The plain engine never had an editor size, so its state carries none. Loading must clear the
    // old size and not keep it as if the state had nothing to say.
    engine.loadState(plain.saveState());
    EXPECT_FALSE(engine.editorSize().has_value());
    EXPECT_EQ(engine.settings(), defaultSettings());
}

TEST(Engine, UnparsableStateLoadsTheDefaults)
{
    Engine engine;
    engine.setSetting(SettingId::verticalScale, -6.0);
    engine.setEditorSize(SavedEditorSize{1040, 580});
    // The text breaks off inside the settings. Neither the -3 that can already be read nor the -6
    // set earlier may survive: a failed parse resets everything, including the editor size.
    engine.loadState("{\"settings\": {\"verticalScale\": -3");
    EXPECT_EQ(engine.settings(), defaultSettings());
    EXPECT_FALSE(engine.editorSize().has_value());
}

} // namespace
} // namespace kelmar::engine
