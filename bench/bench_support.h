// What the frame benchmarks share: a frame's share of the frame worker's 2 ms period, and the
// multi display's world of fifteen tracks, each with its own tone in noise, fed as the processor
// feeds them on one transport, under an analyzer of the first track showing the others as lanes.
#pragma once

#include "engine/analysis/analyzer/analyzer.h"
#include "engine/capture/capture_ring.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace kelmar::bench
{

// Items are frames; share_of_2ms is the time an item takes as a share of the worker's period.
inline void reportShareOf2ms(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["share_of_2ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct LanesWorld
{
    static constexpr int kTracks = 15;

    // block: frames per fed block; the rings are sized for the rate.
    LanesWorld(double sampleRate, std::size_t blockFrames, std::uint64_t columns)
        : rate(sampleRate), block(blockFrames)
    {
        using engine::Engine;
        for (int t = 0; t < kTracks; ++t)
        {
            auto track = std::make_shared<Engine>();
            track->sampleRate.store(rate);
            track->ring.resize(engine::captureFramesFor(rate));
            track->setChannelInfo({std::to_string(t), std::nullopt, t});
            live.add(track);
            engines.push_back(track);
        }
        host.playing = host.ppqValid = host.tempoValid = host.timeSigValid = true;
        host.tempo = 120.0;
        analyzer = std::make_unique<engine::analysis::Analyzer>(engines[0], live);
        analyzer->setClock([this] { return nanos; });
        analyzer->setColumns(columns);
        engines[0]->setSetting(engine::SettingId::displayMode, 1.0);
        std::vector<std::uint64_t> ids;
        for (const engine::EngineListing& listing : live.snapshot())
            if (listing.engine != engines[0])
                ids.push_back(listing.id);
        analyzer->showTracks(ids);
        left.resize(block);
        right.resize(block);
    }

    void feed(std::uint64_t frames)
    {
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const float* planes[] = {left.data(), right.data()};
        for (std::uint64_t done = 0; done < frames; done += block)
        {
            nanos += static_cast<std::uint64_t>(static_cast<double>(block) * 1e9 / rate);
            for (std::size_t e = 0; e < engines.size(); ++e)
            {
                engine::Engine& track = *engines[e];
                const double hz = 110.0 * static_cast<double>(e + 1);
                const std::uint64_t first = track.ring.newest();
                for (std::size_t i = 0; i < block; ++i)
                {
                    const double t = static_cast<double>(first + i) / rate;
                    left[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * t)) +
                              noise(rng);
                    right[i] = left[i] * 0.5f + noise(rng);
                }
                track.ring.write(planes, 2, static_cast<std::int32_t>(block));
                track.blockClock.publish({track.ring.newest(), nanos, true});
                track.timeline.advance(host, static_cast<std::int32_t>(block), rate);
            }
            host.ppq += static_cast<double>(block) * host.tempo / (rate * 60.0);
        }
    }

    double rate;
    std::size_t block;
    std::vector<std::shared_ptr<engine::Engine>> engines;
    engine::LiveEngines live;
    engine::HostTransport host;
    std::uint64_t nanos = 1'000'000'000;
    std::unique_ptr<engine::analysis::Analyzer> analyzer;
    std::vector<std::uint8_t> out;
    std::vector<float> left;
    std::vector<float> right;
    std::mt19937 rng{7};
};

} // namespace kelmar::bench
