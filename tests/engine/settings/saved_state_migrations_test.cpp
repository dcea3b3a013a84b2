/*
 * Pins down how settings saved by versions 1 to 6 are brought to the current version 7. The first
 * test runs each migration step alone on a bare settings object, so a wrong result points at one
 * step. The others pass whole documents to parseSavedState, which picks the first step from the
 * document's version, runs the later ones in order and then reads the result into Settings. There,
 * a key or value the current version does not know leaves the default in place, which shows that a
 * step was rightly not run.
 */
#include "engine/settings/saved_state.h"
#include "engine/settings/saved_state_migrations.h"
#include "engine/settings_printing.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace kelmar::engine
{
namespace
{

using nlohmann::json;

struct MigrationCase
{
    // Rewrites the settings object in place; it gets the inner object, not the whole document with
    // its version.
    void (*migrate)(json&);
    const char* before;
    // Must be written as dump() prints it, without spaces and with the keys in alphabetical order,
    // or the text comparison fails.
    const char* after;
};

// Compares the dumped text, so that a number must keep its JSON type (2.5 stays 2.5, 4 stays 4).
TEST(SavedStateMigrations, EachStepRewritesTheSettingsObject)
{
    // The version 2 step splits "timeSpan" in two. A span of 1 still becomes "triggerSpan", while
    // 2.5 becomes "freeSpan", and "seconds" turns into "trigger" or "free" to match. Trigger mode
    // "free" overrides this: the time base is free even for 0.02, so "freeSpan" is raised to 0.1,
    // "triggerSpan" keeps 0.02 and the mode becomes "auto". The version 4 step counts four beats
    // to a bar, so "oneBeat" becomes "quarterBar", and anything shorter ends at "eighthBar".
    // Values that a step does not recognise, by type or by letter case, pass through unchanged.
    const MigrationCase cases[] = {
        {migrateFromV1, R"({})", R"({"timeBase":"seconds"})"},
        {migrateFromV1, R"({"timeBase":"beats"})", R"({"timeBase":"beats"})"},
        {migrateFromV1, R"({"timeBase":null})", R"({"timeBase":null})"},

        {migrateFromV2, R"({"timeBase":"seconds","timeSpan":2.5,"triggerMode":"normal"})",
         R"({"freeSpan":2.5,"timeBase":"free","triggerMode":"normal"})"},
        {migrateFromV2, R"({"timeBase":"seconds","timeSpan":0.02,"triggerMode":"free"})",
         R"({"freeSpan":0.1,"timeBase":"free","triggerMode":"auto","triggerSpan":0.02})"},
        {migrateFromV2, R"({"timeBase":"seconds","timeSpan":0.5})",
         R"({"timeBase":"trigger","triggerSpan":0.5})"},
        {migrateFromV2, R"({"timeSpan":1})", R"({"triggerSpan":1.0})"},
        {migrateFromV2, R"({"timeSpan":4})", R"({"freeSpan":4.0})"},
        {migrateFromV2, R"({"timeSpan":0.0005})", R"({"triggerSpan":0.0005})"},
        // A span outside the old range, or not a number, counts as one second.
        {migrateFromV2, R"({"timeSpan":4.5,"timeBase":"seconds"})",
         R"({"timeBase":"trigger","triggerSpan":1.0})"},
        {migrateFromV2, R"({"timeSpan":0.0001})", R"({"triggerSpan":1.0})"},
        {migrateFromV2, R"({"timeSpan":"2"})", R"({"triggerSpan":1.0})"},
        {migrateFromV2, R"({})", R"({"triggerSpan":1.0})"},
        // Spans already present are kept; another time base is left alone.
        {migrateFromV2, R"({"freeSpan":2,"timeBase":"beats","timeSpan":3,"triggerSpan":0.3})",
         R"({"freeSpan":2,"timeBase":"beats","triggerSpan":0.3})"},
        {migrateFromV2, R"({"triggerMode":"free","triggerSpan":0.2})",
         R"({"freeSpan":1.0,"triggerMode":"auto","triggerSpan":0.2})"},

        {migrateFromV3, R"({"displayMode":"compare"})",
         R"({"compare":"on","displayMode":"multi"})"},
        {migrateFromV3, R"({"compare":"off","displayMode":"single"})",
         R"({"compare":"off","displayMode":"single"})"},
        {migrateFromV3, R"({"displayMode":["compare"]})", R"({"displayMode":["compare"]})"},

        {migrateFromV4, R"({"beatSpan":"sixteenthBeat"})", R"({"beatSpan":"eighthBar"})"},
        {migrateFromV4, R"({"beatSpan":"eighthBeat"})", R"({"beatSpan":"eighthBar"})"},
        {migrateFromV4, R"({"beatSpan":"quarterBeat"})", R"({"beatSpan":"eighthBar"})"},
        {migrateFromV4, R"({"beatSpan":"halfBeat"})", R"({"beatSpan":"eighthBar"})"},
        {migrateFromV4, R"({"beatSpan":"oneBeat"})", R"({"beatSpan":"quarterBar"})"},
        {migrateFromV4, R"({"beatSpan":"twoBeats"})", R"({"beatSpan":"halfBar"})"},
        {migrateFromV4, R"({"beatSpan":"fourBars"})", R"({"beatSpan":"fourBars"})"},
        {migrateFromV4, R"({"beatSpan":"OneBeat"})", R"({"beatSpan":"OneBeat"})"},
        {migrateFromV4, R"({"beatSpan":5})", R"({"beatSpan":5})"},

        {migrateFromV5, R"({"gridDensity":"coarse","gridLevel":3,"gridTime":"fine"})",
         R"({"gridDensity":"fine"})"},
        {migrateFromV5, R"({"gridTime":7})", R"({"gridDensity":7})"},
        {migrateFromV5, R"({"gridDensity":"coarse","gridLevel":1})", R"({"gridDensity":"coarse"})"},

        {migrateFromV6, R"({"group":3,"meter":"on"})", R"({"meter":"on"})"},
        {migrateFromV6, R"({"meter":"on"})", R"({"meter":"on"})"},
    };
    for (const MigrationCase& c : cases)
    {
        // Parsed anew for each case, since the step changes the object it is given.
        json settings = json::parse(c.before);
        c.migrate(settings);
        EXPECT_EQ(settings.dump(), c.after) << c.before;
    }
}

struct DocumentCase
{
    const char* document;
    // The defaults with the listed values laid over them. Enumerations are held as numbers: for
    // timeBase, 0 is "trigger", 1 is "beats" and 2 is "free".
    Settings settings;
};

TEST(ParseSavedState, BringsEachOlderVersionUpToDate)
{
    using enum SettingId;
    // The first document passes through all the steps: version 1 adds "timeBase": "seconds", then
    // version 2 turns the span of 2.5 into freeSpan 2.5 with time base "free", hence 2.0. Later
    // documents also carry keys or values that were retired before their version, and these must
    // not be migrated. At version 4, "compare" is no longer a display mode, so displayMode stays
    // at its default, whereas at version 3 it still switches compare on. Version 8 is newer than
    // the current one and is still read, with its unknown keys skipped.
    const DocumentCase cases[] = {
        // Without a version a document is a version 1 document.
        {R"({"settings": {"timeSpan": 2.5, "triggerMode": "normal"}})",
         defaultsWith({{freeSpan, 2.5}, {timeBase, 2.0}, {triggerMode, 1.0}})},
        {R"({"version": 1, "settings": {"timeSpan": 0.25, "displayMode": "compare",
             "beatSpan": "halfBeat", "gridTime": "coarse", "gridLevel": 2, "group": 1}})",
         defaultsWith({{triggerSpan, 0.25},
                       {timeBase, 0.0},
                       {displayMode, 1.0},
                       {compare, 1.0},
                       {beatSpan, 0.0},
                       {gridDensity, 0.0}})},
        {R"({"version": 2, "settings": {"timeSpan": 0.02, "timeBase": "seconds",
             "triggerMode": "free"}})",
         defaultsWith({{triggerSpan, 0.02}, {freeSpan, 0.1}, {timeBase, 2.0}, {triggerMode, 0.0}})},
        // From version 3 on, "timeSpan" is no longer read.
        {R"({"version": 3, "settings": {"displayMode": "compare", "timeSpan": 0.5}})",
         defaultsWith({{displayMode, 1.0}, {compare, 1.0}})},
        {R"({"version": 4, "settings": {"beatSpan": "oneBeat", "displayMode": "compare"}})",
         defaultsWith({{beatSpan, 2.0}})},
        {R"({"version": 4, "settings": {"beatSpan": "fourBars"}})",
         defaultsWith({{beatSpan, 8.0}})},
        {R"({"version": 5, "settings": {"gridTime": "fine", "gridDensity": "coarse",
             "beatSpan": "oneBeat"}})",
         defaultsWith({{gridDensity, 2.0}})},
        {R"({"version": 6, "settings": {"group": 2, "gridTime": "fine", "gridDensity": "coarse"}})",
         defaultsWith({{gridDensity, 0.0}})},
        {R"({"version": 7, "settings": {"gridTime": "fine", "gridDensity": "coarse",
             "timeSpan": 2, "displayMode": "compare", "meter": "on"}})",
         defaultsWith({{gridDensity, 0.0}, {meter, 1.0}})},
        {R"({"version": 8, "settings": {"timeSpan": 2, "futureSetting": 1, "meter": "on"}})",
         defaultsWith({{meter, 1.0}})},
    };
    for (const DocumentCase& c : cases)
        EXPECT_EQ(parseSavedState(c.document).settings, c.settings) << c.document;
}

// Empty settings make the version visible through timeBase alone. Only the version 1 step adds the
// key, as "seconds", which the next step turns into "trigger" (0.0). From version 2 on the key
// stays absent and the default 1.0 remains; the triggerSpan of 1.0 that version 2 adds equals its
// default.
TEST(ParseSavedState, ReadsTheVersionAsAnIntegerOrElseAsOne)
{
    // Every migration from version 1 on turns a missing "timeBase" into "trigger"; a current
    // document keeps the default, "beats".
    const struct
    {
        // Raw JSON text, so that the type can vary too: 7.0 and "7" are not integers and count as
        // version 1. The large values guard against narrowing: 4294967297 is 2^32 + 1 and would
        // become 1 in 32 bits, and 18446744073709551615 would become -1 as a signed 64-bit number.
        // Both must count as newer than the current version.
        const char* version;
        double timeBase;
    } cases[] = {
        {"7", 1.0},           {"6", 1.0},
        {"2", 1.0},           {"1", 0.0},
        {"0", 0.0},           {"-5", 0.0},
        {"-4294967295", 0.0}, {"4294967297", 1.0},
        {"4294967299", 1.0},  {"18446744073709551615", 1.0},
        {"7.0", 0.0},         {"\"7\"", 0.0},
        {"true", 0.0},        {"null", 0.0},
    };
    for (const auto& c : cases)
    {
        const std::string document =
            std::string(R"({"settings": {}, "version": )") + c.version + "}";
        EXPECT_EQ(parseSavedState(document).settings,
                  defaultsWith({{SettingId::timeBase, c.timeBase}}))
            << c.version;
    }
}

} // namespace
} // namespace kelmar::engine
