// The world of a lane-frames test: an analyzer over the own engine and other tracks in a local
// live-engine list, all fed as the processor feeds them (ring write, block stamp, timeline
// advance) from one host transport at 120 BPM. Each track began capturing `delay` own frames
// after the own one; every track hears a one-sample click on every beat on its left channel (so
// that the mid view shows it at half height), or its own signal. Single-threaded.
#pragma once

#include "engine/analysis/analyzer/analyzer.h"
#include "engine/analysis/frame_decoder.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::engine::analysis::testing
{

struct LaneFramesWorld
{
    struct Track
    {
        std::shared_ptr<Engine> engine;
        std::uint64_t delay = 0;
        double rate = 48000.0;
        // The left channel at own frame g; the clicks when empty.
        std::function<float(std::uint64_t g)> signal;
    };

    static constexpr double kRate = 48000.0;
    static constexpr std::uint64_t kBeatFrames = 24000; // 120 BPM at 48 kHz

    LaneFramesWorld()
    {
        own()->sampleRate.store(kRate);
        own()->setChannelInfo({"own", std::nullopt, 0});
        live.add(own());
        analyzer.setClock([this] { return nanos; });
        host.playing = true;
        host.ppqValid = true;
        host.tempoValid = true;
        host.timeSigValid = true;
        host.tempo = 120.0;
    }

    std::shared_ptr<Engine> own() const { return tracks.front().engine; }

    // Another track, listed after the own one; shown with show().
    std::shared_ptr<Engine> add(std::uint64_t delay, double rate = kRate)
    {
        auto engine = std::make_shared<Engine>();
        engine->sampleRate.store(rate);
        // Named by the number alone: GCC 12 warns falsely on a concatenation here at -O3.
        engine->setChannelInfo(
            {std::to_string(tracks.size()), std::nullopt, static_cast<int>(tracks.size())});
        live.add(engine);
        tracks.push_back({engine, delay, rate, {}});
        return engine;
    }

    void show()
    {
        std::vector<std::uint64_t> ids;
        for (const EngineListing& listing : live.snapshot())
            if (listing.engine != own())
                ids.push_back(listing.id);
        analyzer.showTracks(ids);
    }

    // frames own frames in blocks at the real pace, to every track that has begun capturing.
    void feed(std::uint64_t frames, std::uint64_t blockFrames = 480)
    {
        std::vector<float> samples(blockFrames);
        const std::vector<float> silence(blockFrames, 0.0f);
        for (std::uint64_t done = 0; done < frames; done += blockFrames)
        {
            const std::uint64_t end = global + blockFrames;
            for (const Track& t : tracks)
            {
                const std::uint64_t from = std::max(global, t.delay);
                if (from >= end)
                    continue;
                const auto n = static_cast<std::int32_t>(end - from);
                for (std::int32_t i = 0; i < n; ++i)
                    samples[static_cast<std::size_t>(i)] =
                        t.signal ? t.signal(from + i) : sampleAt(from + i);
                const float* planes[] = {samples.data(), silence.data()};
                HostTransport at = host;
                at.ppq = static_cast<double>(from) / static_cast<double>(kBeatFrames);
                t.engine->ring.write(planes, 2, n);
                t.engine->blockClock.publish({t.engine->ring.newest(), nanos, true});
                t.engine->timeline.advance(at, n, t.rate);
            }
            nanos += static_cast<std::uint64_t>(static_cast<double>(blockFrames) * 1e9 / kRate);
            global = end;
        }
    }

    // The sample every track hears at own frame g.
    static float sampleAt(std::uint64_t g) { return g % kBeatFrames == 0 ? 1.0f : 0.0f; }

    void set(SettingId id, double value) { own()->setSetting(id, value); }

    std::optional<DecodedFrame> frame()
    {
        if (!analyzer.nextFrame(bytes))
            return std::nullopt;
        return decodeFrame(bytes);
    }

    // The newest frame after feeding blocks until one comes (at most a second).
    std::optional<DecodedFrame> nextFrame()
    {
        for (int k = 0; k < 100; ++k)
        {
            if (std::optional<DecodedFrame> f = frame())
                return f;
            feed(480);
        }
        return std::nullopt;
    }

    std::vector<Track> tracks{{std::make_shared<Engine>(), 0, kRate, {}}};
    LiveEngines live;
    std::uint64_t nanos = 1'000'000'000;
    std::uint64_t global = 0;
    HostTransport host;
    Analyzer analyzer{tracks.front().engine, live};
    std::vector<std::uint8_t> bytes;
};

} // namespace kelmar::engine::analysis::testing
