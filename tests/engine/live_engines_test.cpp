/*
 * Checks how a LiveEngines list orders, numbers, counts and forgets engines, and how an
 * EngineRegistry maps tokens to them. Both hold weak references, so a test keeps a shared_ptr for
 * as long as an engine should be found and drops it to see the entry expire. The list tests read
 * their results back through snapshot(), whose listings own their engines while they exist, and
 * through stats(). Tests build a fresh list or registry, except the last one, which goes through
 * the process-wide registry.
 */
#include "engine/engine.h"
#include "engine/engine_registry.h"
#include "engine/live_engines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::engine
{
namespace
{

struct Track
{
    std::string name;
    // An engine without an order sorts after those that have one, and is numbered by its name
    // instead.
    std::optional<std::int32_t> order;
};

struct Listed
{
    std::string name;
    std::uint64_t id;
    // 0 for an engine that is alone in its group, else 1, 2, ... in listing order. Engines with an
    // order are grouped by equal order: "A" and "B", both at 7, become 1 and 2. Those without one
    // are grouped by equal name, except that empty names stay at 0.
    std::uint32_t instance;

    friend bool operator==(const Listed&, const Listed&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Listed& l)
    {
        return os << "{" << l.name << ", id " << l.id << ", instance " << l.instance << "}";
    }
};

struct ListingCase
{
    const char* label;
    std::vector<Track> tracks; // added in this order: ids 1, 2, ...
    std::vector<Listed> expected;
};

class ListingOrder : public testing::TestWithParam<ListingCase>
{
};

TEST_P(ListingOrder, SortsByHostOrderThenIdAndNumbersInstances)
{
    LiveEngines list;
    // Keeps the engines alive until the snapshot is taken, since the list itself would let them
    // expire.
    std::vector<std::shared_ptr<Engine>> engines;
    for (const Track& track : GetParam().tracks)
    {
        engines.push_back(std::make_shared<Engine>());
        engines.back()->setChannelInfo({track.name, std::nullopt, track.order});
        list.add(engines.back());
    }

    std::vector<Listed> listed;
    for (const EngineListing& listing : list.snapshot())
        listed.push_back({listing.name, listing.id, listing.instance});
    EXPECT_EQ(listed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingOrder,
    testing::Values(
        ListingCase{"same names without order",
                    {{"Bass", {}}, {"Bass", {}}, {"Drums", {}}},
                    {{"Bass", 1, 1}, {"Bass", 2, 2}, {"Drums", 3, 0}}},
        ListingCase{"equal host orders", {{"A", 7}, {"B", 7}}, {{"A", 1, 1}, {"B", 2, 2}}},
        ListingCase{"an order beside no order",
                    {{"Bass", {}}, {"Bass", 3}},
                    {{"Bass", 2, 0}, {"Bass", 1, 0}}},
        ListingCase{"empty names", {{"", {}}, {"", {}}}, {{"", 1, 0}, {"", 2, 0}}},
        ListingCase{"orders before none",
                    {{"none", {}}, {"late", 200000}, {"early", 5}},
                    {{"early", 3, 0}, {"late", 2, 0}, {"none", 1, 0}}},
        ListingCase{
            "negative order first", {{"a", 0}, {"b", -100000}}, {{"b", 2, 0}, {"a", 1, 0}}}),
    [](const testing::TestParamInfo<ListingCase>& param)
    {
        // GoogleTest accepts only letters, digits and underscores in these names, so "orders
        // before none" becomes "orders_before_none".
        std::string name = param.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(LiveEngines, IdsAreNeverReused)
{
    LiveEngines list;
    auto a = std::make_shared<Engine>();
    auto b = std::make_shared<Engine>();
    list.add(a);
    list.add(b);
    // An ASSERT, because indexing a shorter snapshot below would read past its end.
    ASSERT_EQ(list.snapshot().size(), 2u);
    EXPECT_EQ(list.snapshot()[0].id, 1u);
    EXPECT_EQ(list.snapshot()[1].id, 2u);

    list.remove(*a);
    list.remove(*b);
    EXPECT_TRUE(list.snapshot().empty());
    auto c = std::make_shared<Engine>();
    list.add(c);
    ASSERT_EQ(list.snapshot().size(), 1u);
    EXPECT_EQ(list.snapshot()[0].id, 3u);
}

TEST(LiveEngines, StatsFollowGenerationLivenessAndRevisions)
{
    LiveEngines list;
    auto a = std::make_shared<Engine>();
    auto b = std::make_shared<Engine>();
    list.add(a);
    list.add(b);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(list.stats(), (LiveEngineStats{2, 2, 0}));

    a->setChannelInfo({"Keys", 0x102030, 4});
    EXPECT_EQ(list.stats(), (LiveEngineStats{2, 2, 1}));

    b.reset(); // expired but not yet purged: no longer counted, no generation change
    EXPECT_EQ(list.stats(), (LiveEngineStats{2, 1, 1}));
    EXPECT_EQ(list.snapshot().size(), 1u);

    list.remove(*a);
    list.remove(*a); // nothing left to erase, the generation still moves
    // Two adds and two removes make generation 4. The revision count falls back to 0 because it
    // covers only engines that are still listed.
    EXPECT_EQ(list.stats(), (LiveEngineStats{4, 0, 0}));
}

TEST(LiveEngines, LastReferenceDroppedThroughASnapshotDestroysTheEngine)
{
    LiveEngines list;
    auto engine = std::make_shared<Engine>();
    std::weak_ptr<Engine> watch = engine;
    list.add(engine);
    {
        auto listings = list.snapshot();
        engine.reset();
        EXPECT_FALSE(watch.expired());
    } // the snapshot held the last reference
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(list.stats().liveCount, 0u);
    list.add(std::make_shared<Engine>()); // purges the expired entry without deadlock
    // The engine just added was a temporary that died at the end of that statement, so its entry
    // has expired too.
    EXPECT_EQ(list.snapshot().size(), 0u);
}

TEST(EngineRegistry, FindsRegisteredEnginesByToken)
{
    EngineRegistry registry;
    auto engine = std::make_shared<Engine>();
    const std::uint64_t token = registry.registerEngine(engine);
    EXPECT_NE(token, 0u);
    EXPECT_EQ(registry.findEngine(token), engine);
    EXPECT_EQ(registry.findEngine(0), nullptr);
    // Looked up while only one token exists, so the neighbouring value cannot belong to another
    // registration.
    EXPECT_EQ(registry.findEngine(token ^ 1), nullptr);

    // Registering the same engine again gives it a second, independent token; withdrawing the
    // first must leave this one working.
    const std::uint64_t second = registry.registerEngine(engine);
    EXPECT_NE(second, token);

    registry.unregisterEngine(token);
    EXPECT_EQ(registry.findEngine(token), nullptr);
    EXPECT_EQ(registry.findEngine(second), engine);

    engine.reset();
    EXPECT_EQ(registry.findEngine(second), nullptr); // the registry holds weak references only
}

TEST(EngineRegistry, ProcessWideFunctionsShareOneRegistry)
{
    auto engine = std::make_shared<Engine>();
    const std::uint64_t token = registerEngine(engine);
    EXPECT_EQ(EngineRegistry::instance().findEngine(token), engine);
    EXPECT_EQ(findEngine(token), engine);
    // The shared registry outlives this test, so the token is withdrawn here.
    unregisterEngine(token);
    EXPECT_EQ(findEngine(token), nullptr);
}

} // namespace
} // namespace kelmar::engine
