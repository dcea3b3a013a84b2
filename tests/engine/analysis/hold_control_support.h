// The world of a HoldControl test: an engine fed as the processor feeds it (ring, block clock,
// timeline), a display clock on a scripted time source, and a freeze command that keeps the
// analyzer's command store and records every call. Single-threaded, no real time.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/engine.h"
#include "engine/transport/display_clock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelmar::engine::analysis::testing
{

class RecordingFreeze final : public FreezeCommand
{
public:
    void freeze(bool frozen) override
    {
        calls.push_back(frozen);
        live.frozen = frozen;
        if (!frozen)
        {
            live.panSeconds = 0.0;
        }
    }

    Commands live;
    std::vector<bool> calls;
};

struct HoldWorld
{
    explicit HoldWorld(double sampleRate = 48000.0) : rate(sampleRate)
    {
        engine->sampleRate.store(rate);
        clock.setTimeSource([this] { return nanos; });
    }

    // count blocks of blockFrames at the real pace, each observed by the display clock; frame s
    // holds s in channel 0 and -s in channel 1 (exact while s < 2^24).
    void blocks(int count, std::int32_t blockFrames = 512)
    {
        std::vector<float> l(static_cast<std::size_t>(blockFrames));
        std::vector<float> r(l.size());
        const float* planes[] = {l.data(), r.data()};
        for (int k = 0; k < count; ++k)
        {
            const std::uint64_t first = engine->ring.newest();
            for (std::size_t i = 0; i < l.size(); ++i)
            {
                l[i] = static_cast<float>(first + i);
                r[i] = -l[i];
            }
            nanos += static_cast<std::uint64_t>(blockFrames * 1e9 / rate);
            engine->ring.write(planes, 2, blockFrames);
            engine->blockClock.publish({engine->ring.newest(), nanos, true});
            engine->timeline.advance(host, blockFrames, rate);
            clock.observe(rate); // as the frame worker does between blocks
            if (host.ppqValid)
            {
                host.ppq += blockFrames * host.tempo / (rate * 60.0);
            }
        }
    }

    void play(bool playing)
    {
        host.playing = playing;
        host.ppqValid = playing;
        host.tempoValid = true;
    }

    double rate;
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    std::uint64_t nanos = 1'000'000'000;
    DisplayClock clock{engine};
    SweepPlacer placer;
    RecordingFreeze analyzer;
    HoldControl control{engine, analyzer, clock, placer};
    HostTransport host;
};

} // namespace kelmar::engine::analysis::testing
