/*
 * Runs the lanes under four threads at once to check that a tick made by the UI is neither lost
 * nor brought back while the worker prunes ids of removed tracks. The outcome is judged mainly
 * after the threads end, because the interleaving differs from run to run. The end has an order:
 * the host thread's last round lets the UI loop finish, and only after both are joined are the
 * worker and the audio thread stopped. One last update on the main thread then settles the ticks
 * before they are compared.
 */
#include "engine/analysis/hold_control_support.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/capture/monotonic_nanos.h"
#include "engine/live_engines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using namespace std::chrono_literals;

std::shared_ptr<Engine> makeEngine(const std::string& name, std::int32_t order)
{
    auto engine = std::make_shared<Engine>();
    engine->ring.resize(1u << 12);
    engine->setChannelInfo({name, std::nullopt, order});
    return engine;
}

// An audio thread feeds three engines, a host thread adds, removes and renames tracks, a UI
// thread ticks tracks and reads the lists (picking ids as the page does, from the track list,
// plus ids that have vanished), and a frame worker updates and places the lanes and freezes now
// and then. At the end the stored ticks are the last ones less the vanished tracks.
TEST(LanesThreads, TicksSurviveTheLaneSyncsOfAChangingTrackList)
{
    LiveEngines live;
    auto own = std::make_shared<Engine>();
    own->ring.resize(1u << 14); // small holds: every freeze copies 7/8 of each ring
    own->setChannelInfo({"own", std::nullopt, 0});
    const auto a = makeEngine("a", 1);
    const auto b = makeEngine("b", 2);
    for (const auto& engine : {own, a, b})
    {
        live.add(engine);
    }
    DisplayClock clock{own};
    SweepPlacer placer;
    testing::RecordingFreeze analyzer;
    HoldControl control{own, analyzer, clock, placer};
    protocol::BeatSpan span = protocol::BeatSpan::quarterBar;
    // Built from the objects above and declared after them, so it is destroyed before they are.
    Lanes lanes{own, live, control, clock, placer, span};

    std::atomic<bool> stop{false};
    std::atomic<bool> hostDone{false};
    std::mutex vanishedMutex;
    std::vector<std::uint64_t> vanished;
    // Needs no lock: only the UI thread writes it, and the main thread reads it after joining that
    // thread.
    std::vector<std::uint64_t> lastTicks;
    std::vector<std::shared_ptr<Engine>> transient; // the host thread's; live to the end

    std::thread audio(
        [&]
        {
            std::vector<float> samples(256, 0.25f);
            const float* planes[] = {samples.data(), samples.data()};
            HostTransport host{true, true, 0.0, true, 120.0};
            while (!stop.load())
            {
                for (const auto& engine : {own, a, b})
                {
                    engine->ring.write(planes, 2, 256);
                    // Published after the write, so that newest already counts the block the clock
                    // is told about.
                    engine->blockClock.publish({engine->ring.newest(), monotonicNanos(), true});
                    engine->timeline.advance(host, 256, 48000.0);
                }
                // Moves on once per round, after all three engines have had the same position, so
                // their timelines agree. A block of 256 frames at 120 beats per minute is about
                // 0.0107 quarter notes.
                host.ppq += 256 * 120.0 / (48000.0 * 60.0);
                std::this_thread::sleep_for(1ms);
            }
        });

    std::thread hostThread(
        [&]
        {
            for (int i = 0; i < 16; ++i)
            {
                transient.push_back(makeEngine("t" + std::to_string(i), 10 + i % 7));
                live.add(transient.back());
                (i % 2 == 0 ? a : b)
                    ->setChannelInfo(
                        {"renamed " + std::to_string(i), 0x102030, i % 2 == 0 ? 1 : 2});
                // From the fifth round on, each round removes the oldest track, so 12 of the 16
                // vanish and four are still listed at the end.
                if (transient.size() > 4)
                {
                    // The id is looked up while the engine is still listed, since the listing is
                    // where it comes from.
                    std::uint64_t id = 0;
                    for (const EngineListing& listing : live.snapshot())
                    {
                        id = listing.engine == transient.front() ? listing.id : id;
                    }
                    live.remove(*transient.front());
                    transient.erase(transient.begin());
                    // The id is recorded only after the removal, so whatever the UI picks from
                    // vanished is already gone from the live list and has to be pruned.
                    const std::lock_guard lock(vanishedMutex);
                    vanished.push_back(id);
                }
                std::this_thread::sleep_for(4ms);
            }
            hostDone.store(true);
        });

    std::thread ui(
        [&]
        {
            // A fixed seed repeats the sequence of random numbers; the track lists it is applied
            // to still depend on timing.
            std::mt19937 random(7);
            while (!hostDone.load())
            {
                std::vector<std::uint64_t> ticks;
                for (const TrackList::Entry& entry : lanes.trackList().entries)
                {
                    if (random() % 3 != 0)
                    {
                        ticks.push_back(entry.record.id);
                    }
                }
                {
                    const std::lock_guard lock(vanishedMutex);
                    if (!vanished.empty())
                    {
                        ticks.push_back(vanished[random() % vanished.size()]);
                    }
                }
                if (!ticks.empty())
                {
                    ticks.push_back(ticks.front()); // a duplicate
                }
                lanes.showTracks(ticks);
                lastTicks = ticks;
                const LaneList laneList = lanes.laneList();
                EXPECT_LE(laneList.records.size(), 15u);
                // At most one, not exactly one: the UI may read the list before the worker's first
                // update, when it has no records yet.
                EXPECT_LE(std::count_if(laneList.records.begin(), laneList.records.end(),
                                        [](const TrackRecord& r) { return r.own; }),
                          1);
                std::this_thread::sleep_for(200us);
            }
        });

    std::thread worker(
        [&]
        {
            Settings settings;
            for (int frame = 0; !stop.load(); ++frame)
            {
                lanes.update(settings);
                lanes.place(settings, span, false);
                // Freezes at frames 20, 60, 100 and so on and releases at each multiple of 40, so
                // syncs run both with and without holds.
                if (frame % 40 == 20)
                {
                    control.captureAndFreeze(48000.0, 0, std::nullopt);
                }
                else if (frame % 40 == 0)
                {
                    control.stopHolding();
                }
                std::this_thread::sleep_for(500us);
            }
        });

    hostThread.join();
    ui.join();
    stop.store(true);
    worker.join();
    audio.join();

    // The worker's next frame.
    lanes.update(Settings{});
    // Rebuilds what should be stored from the last ticks: vanished ids are left out and a repeated
    // id keeps its first place, in the order the UI gave them.
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t id : lastTicks)
    {
        const bool gone = std::find(vanished.begin(), vanished.end(), id) != vanished.end();
        if (!gone && std::find(expected.begin(), expected.end(), id) == expected.end())
        {
            expected.push_back(id);
        }
    }
    // Makes sure that tracks did vanish; without that the comparison below would not test pruning.
    EXPECT_FALSE(vanished.empty());
    EXPECT_EQ(own->shownTracks(), expected);
    ASSERT_NE(lanes.lane(lanes.ownId()), nullptr);
    EXPECT_EQ(lanes.shownIds().front(), lanes.ownId());
}

} // namespace
} // namespace kelmar::engine::analysis
