// The world of a Lanes test: the own engine and other tracks in a local live-engine list, fed as
// the processor feeds them (ring write, block stamp, timeline advance) from one host transport,
// with the analyzer's display clock on a scripted time source. Single-threaded, no real time.
#pragma once

#include "engine/analysis/hold_control_support.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/live_engines.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmar::engine::analysis::testing
{

struct LanesWorld
{
    explicit LanesWorld(double sampleRate = 48000.0, bool registerOwn = true) : rate(sampleRate)
    {
        own->sampleRate.store(rate);
        own->setChannelInfo({"own", std::nullopt, 0});
        clock.setTimeSource([this] { return nanos; });
        if (registerOwn)
        {
            live.add(own);
        }
    }

    // A track on the host's mixer at order; a small ring unless the test reads far back.
    std::shared_ptr<Engine> add(const std::string& name, std::int32_t order, bool smallRing = true,
                                bool feed = true)
    {
        auto engine = std::make_shared<Engine>();
        engine->sampleRate.store(rate);
        if (smallRing)
        {
            engine->ring.resize(1u << 12);
        }
        engine->setChannelInfo({name, std::nullopt, order});
        live.add(engine);
        if (feed)
        {
            fed.push_back(engine);
        }
        return engine;
    }

    std::uint64_t idOf(const std::shared_ptr<Engine>& engine) const
    {
        for (const EngineListing& listing : live.snapshot())
        {
            if (listing.engine == engine)
            {
                return listing.id;
            }
        }
        return 0;
    }

    // count blocks to every fed engine at the real pace, each observed by the display clock. A
    // sample is 1 on every beat of the host's transport (frame `global` is quarter note
    // global / beatFrames) and 0 elsewhere.
    void blocks(int count, std::int32_t blockFrames = 512)
    {
        std::vector<float> samples(static_cast<std::size_t>(blockFrames));
        const float* planes[] = {samples.data(), samples.data()};
        const double beatFrames = rate * 60.0 / host.tempo;
        for (int k = 0; k < count; ++k)
        {
            for (std::size_t i = 0; i < samples.size(); ++i)
            {
                const double g = static_cast<double>(global + i);
                samples[i] = std::fmod(g, beatFrames) == 0.0 ? 1.0f : 0.0f;
            }
            nanos += static_cast<std::uint64_t>(blockFrames * 1e9 / rate);
            host.ppq = static_cast<double>(global) / beatFrames;
            for (const std::shared_ptr<Engine>& engine : fed)
            {
                feed(*engine, planes, blockFrames, host);
            }
            clock.observe(rate);
            global += static_cast<std::uint64_t>(blockFrames);
        }
    }

    // One block to one engine, stamped now.
    void feed(Engine& engine, const float* const* planes, std::int32_t frames,
              const HostTransport& transport)
    {
        engine.ring.write(planes, 2, frames);
        engine.blockClock.publish({engine.ring.newest(), nanos, true});
        engine.timeline.advance(transport, frames, rate);
    }

    void play()
    {
        host.playing = true;
        host.ppqValid = true;
        host.tempoValid = true;
    }

    Settings with(SettingId id, double value) const
    {
        Settings s = settings;
        s.set(id, value);
        return s;
    }

    double rate;
    LiveEngines live;
    std::shared_ptr<Engine> own = std::make_shared<Engine>();
    std::vector<std::shared_ptr<Engine>> fed{own};
    std::uint64_t nanos = 1'000'000'000;
    std::uint64_t global = 0;
    HostTransport host;
    DisplayClock clock{own};
    SweepPlacer placer;
    RecordingFreeze analyzer;
    HoldControl control{own, analyzer, clock, placer};
    protocol::BeatSpan span = protocol::BeatSpan::oneBar;
    Settings settings;
    Lanes lanes{own, live, control, clock, placer, span};
};

} // namespace kelmar::engine::analysis::testing
