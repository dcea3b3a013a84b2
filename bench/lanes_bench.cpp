// The multi display's per-frame lane upkeep with 15 shown tracks: an update with nothing changed
// beside the live-engine stats read it is built on (the goal: at most 1.5 times the stats alone),
// and a sync of the 15 tracks, once keeping the lanes and once making them afresh.
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/display_clock.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

using kelmar::engine::DisplayClock;
using kelmar::engine::Engine;
using kelmar::engine::LiveEngines;
using kelmar::engine::Settings;
using kelmar::engine::analysis::FreezeCommand;
using kelmar::engine::analysis::HoldControl;
using kelmar::engine::analysis::Lanes;
using kelmar::engine::analysis::SweepPlacer;

class NoFreeze final : public FreezeCommand
{
public:
    void freeze(bool) override {}
};

// The own track and 14 others, all shown.
struct World
{
    World()
    {
        own->setChannelInfo({"own", std::nullopt, 0});
        live.add(own);
        for (int i = 1; i <= 14; ++i)
        {
            auto engine = std::make_shared<Engine>();
            engine->ring.resize(1u << 12);
            engine->setChannelInfo({"track " + std::to_string(i), 0x336699, i});
            live.add(engine);
            others.push_back(engine);
        }
        for (const auto& listing : live.snapshot())
        {
            ids.push_back(listing.id);
        }
        lanes.showTracks(ids);
        lanes.update(settings);
    }

    LiveEngines live;
    std::shared_ptr<Engine> own = std::make_shared<Engine>();
    std::vector<std::shared_ptr<Engine>> others;
    std::vector<std::uint64_t> ids;
    DisplayClock clock{own};
    SweepPlacer placer;
    NoFreeze analyzer;
    HoldControl control{own, analyzer, clock, placer};
    kelmar::protocol::BeatSpan span = kelmar::protocol::BeatSpan::oneBar;
    Lanes lanes{own, live, control, clock, placer, span};
    Settings settings;
};

void statsAlone(benchmark::State& state)
{
    World world;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(world.live.stats());
    }
}
BENCHMARK(statsAlone);

void updateUnchanged(benchmark::State& state)
{
    World world;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(world.lanes.update(world.settings));
    }
}
BENCHMARK(updateUnchanged);

// The ticks change order (a new revision) while the lists stay the same.
void sync15Tracks(benchmark::State& state)
{
    World world;
    std::vector<std::uint64_t> reversed(world.ids.rbegin(), world.ids.rend());
    bool flip = false;
    for (auto _ : state)
    {
        world.own->setShownTracks(flip ? world.ids : reversed);
        flip = !flip;
        benchmark::DoNotOptimize(world.lanes.update(world.settings));
    }
}
BENCHMARK(sync15Tracks);

void sync15FreshLanes(benchmark::State& state)
{
    World world;
    for (auto _ : state)
    {
        world.lanes.dropLanes();
        benchmark::DoNotOptimize(world.lanes.update(world.settings));
    }
}
BENCHMARK(sync15FreshLanes);

} // namespace
