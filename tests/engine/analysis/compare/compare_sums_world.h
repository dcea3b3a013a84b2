// The world of a compare sums test: the own lane and `others` further lanes built by a Lanes over
// local engines, a Compare over them, window sources that the test fills from vectors, and lane
// images drawn from vectors as a sweep draws them. Single-threaded.
#pragma once

#include "engine/analysis/compare/compare.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/lanes/lanes_world.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/vector_source.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace kelmar::engine::analysis::testing
{

inline std::vector<float> noise(std::size_t n, std::uint32_t seed, float level = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-level, level);
    std::vector<float> x(n);
    for (float& v : x)
        v = value(rng);
    return x;
}

inline std::vector<float> sine(std::size_t n, double hz, double rate, double delay = 0.0)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(
            std::sin(2.0 * std::numbers::pi * hz * (static_cast<double>(i) - delay) / rate));
    return x;
}

struct SumsWorld : LanesWorld
{
    explicit SumsWorld(std::size_t others)
    {
        own->inputChannels.store(1);
        std::vector<std::uint64_t> ids;
        for (std::size_t i = 0; i < others; ++i)
        {
            const auto engine = add(std::to_string(i + 1), static_cast<std::int32_t>(i + 1));
            engine->inputChannels.store(1);
            ids.push_back(idOf(engine));
        }
        own->setShownTracks(ids);
        lanes.update(settings);
        compare.active = true;
    }

    Lane& lane(std::uint64_t index) { return *lanes.lane(lanes.shownIds().at(index)); }

    // Window sources: lane i reads vector x from source position `at` (lane offset `offset`).
    void setSource(std::uint64_t i, std::vector<float> x, std::uint64_t at = 0,
                   std::int64_t offset = 0)
    {
        windowSources.resize(lanes.shownIds().size());
        windowSources[i] = std::make_unique<VectorSource>(std::vector<std::vector<float>>{x}, at);
        compare.sources.resize(windowSources.size());
        compare.sources[i] = {windowSources[i].get(), offset, 1, false};
    }
    VectorSource& source(std::uint64_t i) { return *windowSources[i]; }

    // Draws frames [from, to) of x (x[s] at frame s) into lane i's image of length L, as a sweep
    // whose span starts at frame 0 draws them: frame s at image position s mod L.
    void draw(std::uint64_t i, const std::vector<float>& x, std::uint64_t L, std::uint64_t to)
    {
        VectorSource source({x});
        source.setNewest(to);
        SweepWindow w;
        w.length = L;
        w.start = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(L);
        const auto l = static_cast<std::int64_t>(L);
        w.offset = ((-w.start) % l + l) % l;
        lane(i).image.update(source, w, false, 1, L, protocol::ChannelView::left);
    }

    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts{*own, counters};
    Compare compare{*own, lanes, control, counters, points, readouts, settings};
    std::vector<std::unique_ptr<VectorSource>> windowSources;
};

} // namespace kelmar::engine::analysis::testing
