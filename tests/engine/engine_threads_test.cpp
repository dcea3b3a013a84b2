// Adds, removes and drops engines on some threads while others list them, read their stats and
// change their track info, settings and state.
#include "engine/engine.h"
#include "engine/live_engines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmar::engine
{
namespace
{

constexpr int kAdders = 3;
// Every engine zeroes an 8 MiB ring, which ThreadSanitizer makes slow: few engines, many rounds.
constexpr int kEnginesPerAdder = 12;
constexpr int kReaderRounds = 300;

enum State : int
{
    unlisted,
    listed,
    removing,
    removed
};

TEST(LiveEnginesThreads, ListingsStayConsistentWhileEnginesComeAndGo)
{
    LiveEngines list;
    constexpr int kPool = kAdders * kEnginesPerAdder;
    std::vector<std::shared_ptr<Engine>> pool;
    for (int i = 0; i < kPool; ++i)
        pool.push_back(std::make_shared<Engine>());
    std::map<const Engine*, int> indexOf;
    for (int i = 0; i < kPool; ++i)
        indexOf[pool[i].get()] = i;
    std::array<std::atomic<int>, kPool> state{};

    std::mutex seenMutex;
    std::map<int, std::uint64_t> idOf; // pool index -> its track id, as first seen
    std::atomic<bool> failed{false};
    auto check = [&](bool ok)
    {
        if (!ok)
            failed.store(true);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kAdders; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int k = 0; k < kEnginesPerAdder; ++k)
                {
                    const int i = t * kEnginesPerAdder + k;
                    list.add(pool[i]);
                    state[i].store(listed);
                    // Engines that are dropped without being removed, as a crashed owner would
                    // leave them.
                    list.add(std::make_shared<Engine>());
                    if (k >= 2)
                    {
                        state[i - 2].store(removing);
                        list.remove(*pool[i - 2]);
                        state[i - 2].store(removed);
                    }
                }
            });
    threads.emplace_back(
        [&]
        {
            for (int round = 0; round < kReaderRounds; ++round)
            {
                std::array<int, kPool> before;
                for (int i = 0; i < kPool; ++i)
                    before[i] = state[i].load();
                const std::vector<EngineListing> listings = list.snapshot();
                std::array<bool, kPool> present{};
                std::vector<std::uint64_t> ids;
                for (const EngineListing& listing : listings)
                {
                    check(listing.engine != nullptr);
                    ids.push_back(listing.id);
                    const auto found = indexOf.find(listing.engine.get());
                    if (found == indexOf.end())
                        continue;
                    present[found->second] = true;
                    const std::lock_guard lock(seenMutex);
                    const auto [entry, inserted] = idOf.emplace(found->second, listing.id);
                    check(inserted || entry->second == listing.id);
                }
                std::sort(ids.begin(), ids.end());
                check(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
                for (int i = 0; i < kPool; ++i)
                {
                    if (before[i] == removed)
                        check(!present[i]);
                    if (before[i] == listed && state[i].load() == listed)
                        check(present[i]);
                }
            }
        });
    threads.emplace_back(
        [&]
        {
            LiveEngineStats last{};
            for (int round = 0; round < kReaderRounds * 4; ++round)
            {
                const LiveEngineStats now = list.stats();
                check(now.generation >= last.generation);
                last = now;
            }
        });
    threads.emplace_back(
        [&]
        {
            std::vector<std::uint64_t> lastRevision(kPool, 0);
            for (int round = 0; round < kReaderRounds; ++round)
            {
                const int i = round % kPool;
                Engine& engine = *pool[i];
                engine.setChannelInfo({"track", static_cast<std::uint32_t>(round), round});
                engine.setSetting(SettingId::verticalScale, -(round % 60));
                engine.setShownTracks({static_cast<std::uint64_t>(round)});
                check(!engine.saveState().empty());
                const std::uint64_t revision = engine.channelInfoRevision.load();
                check(revision >= lastRevision[i]);
                lastRevision[i] = revision;
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(failed.load());
    // Ids follow the order of adding, within each adding thread.
    for (int t = 0; t < kAdders; ++t)
    {
        std::uint64_t previous = 0;
        for (int k = 0; k < kEnginesPerAdder; ++k)
        {
            const auto seen = idOf.find(t * kEnginesPerAdder + k);
            if (seen == idOf.end())
                continue;
            EXPECT_GT(seen->second, previous);
            previous = seen->second;
        }
    }
    for (int t = 0; t < kAdders; ++t)
        for (int k = kEnginesPerAdder - 2; k < kEnginesPerAdder; ++k)
            list.remove(*pool[t * kEnginesPerAdder + k]);
    EXPECT_TRUE(list.snapshot().empty());
}

// Makes engines that check, while they are destroyed, that the list mutex is free: another thread
// must be able to read the list's stats meanwhile. An engine destroyed under the mutex would block
// that thread until the destructor returns; the wait is bounded so that the fault fails the test
// instead of hanging it.
class DestructionProbe
{
public:
    explicit DestructionProbe(LiveEngines& list) : list_(list) {}
    ~DestructionProbe()
    {
        for (std::thread& thread : late_)
            thread.join();
    }

    std::shared_ptr<Engine> make()
    {
        return std::shared_ptr<Engine>(new Engine(),
                                       [this](Engine* engine)
                                       {
                                           check();
                                           delete engine;
                                       });
    }

    int destroyed() const { return destroyed_.load(); }
    int underMutex() const { return underMutex_.load(); }

private:
    void check()
    {
        std::promise<void> listed;
        std::future<void> done = listed.get_future();
        std::thread reader(
            [this, listed = std::move(listed)]() mutable
            {
                list_.stats();
                listed.set_value();
            });
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        {
            reader.join();
        }
        else
        {
            underMutex_.fetch_add(1);
            const std::lock_guard lock(lateMutex_);
            late_.push_back(std::move(reader)); // it finishes once the mutex is released
        }
        destroyed_.fetch_add(1);
    }

    LiveEngines& list_;
    std::atomic<int> destroyed_{0};
    std::atomic<int> underMutex_{0};
    std::mutex lateMutex_;
    std::vector<std::thread> late_;
};

TEST(LiveEnginesThreads, NoEngineIsDestroyedUnderTheListMutex)
{
    LiveEngines list;
    DestructionProbe probe(list);
    {
        // The snapshot's references outlive its lock.
        auto engine = probe.make();
        list.add(engine);
        auto listings = list.snapshot();
        engine.reset();
        ASSERT_EQ(probe.destroyed(), 0);
    }
    ASSERT_EQ(probe.destroyed(), 1);

    // The owners drop engines that are still listed while other threads hold references taken
    // under the mutex: the stats, and the erasing in add and remove.
    constexpr int kDroppers = 2;
    constexpr int kEnginesPerDropper = 16;
    std::atomic<int> droppersDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kDroppers; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int k = 0; k < kEnginesPerDropper && probe.underMutex() == 0; ++k)
                {
                    auto engine = probe.make();
                    list.add(engine);
                    if (t == 1)
                        list.remove(*probe.make()); // erases (and locks) the other's entries
                    engine.reset();
                }
                droppersDone.fetch_add(1);
            });
    threads.emplace_back(
        [&]
        {
            while (droppersDone.load() < kDroppers)
                list.stats();
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(probe.underMutex(), 0);
    EXPECT_EQ(probe.destroyed(), 1 + kDroppers * kEnginesPerDropper + kEnginesPerDropper);
}

} // namespace
} // namespace kelmar::engine
