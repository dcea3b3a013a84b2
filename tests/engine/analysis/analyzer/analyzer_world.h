// The world of an Analyzer test: the own engine in a local live-engine list, fed as the processor
// feeds it (ring write, block-clock stamp, timeline advance) from a scripted host at 120 BPM in
// 4/4, and an analyzer whose display clock reads the world's scripted time. Single-threaded.
#pragma once

#include "engine/analysis/analyzer/analyzer.h"
#include "engine/analysis/frame_decoder.h"
#include "engine/engine.h"
#include "engine/host_transport.h"
#include "engine/live_engines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace kelmar::engine::analysis::testing
{

struct AnalyzerWorld
{
    // The sample of a channel at a frame.
    using Signal = std::function<float(int channel, std::uint64_t frame)>;

    explicit AnalyzerWorld(double sampleRate = 48000.0) : rate(sampleRate)
    {
        engine->sampleRate.store(rate);
        live.add(engine);
        analyzer.setClock([this] { return nanos; });
        host.tempo = 120.0;
        play();
    }

    // frames in blocks at the real pace.
    void feed(std::uint64_t frames, std::int32_t blockFrames = 480)
    {
        std::vector<float> l(static_cast<std::size_t>(blockFrames));
        std::vector<float> r(l.size());
        const float* planes[] = {l.data(), r.data()};
        for (std::uint64_t done = 0; done < frames;)
        {
            const auto n = static_cast<std::int32_t>(
                std::min<std::uint64_t>(frames - done, static_cast<std::uint64_t>(blockFrames)));
            const std::uint64_t first = engine->ring.newest();
            for (std::int32_t i = 0; i < n; ++i)
            {
                l[static_cast<std::size_t>(i)] = signal(0, first + static_cast<std::uint64_t>(i));
                r[static_cast<std::size_t>(i)] = signal(1, first + static_cast<std::uint64_t>(i));
            }
            nanos += static_cast<std::uint64_t>(n * 1e9 / rate);
            engine->ring.write(planes, 2, n);
            engine->blockClock.publish({engine->ring.newest(), nanos, true});
            engine->timeline.advance(host, n, rate);
            if (host.ppqValid)
                host.ppq += n * host.tempo / (rate * 60.0);
            done += static_cast<std::uint64_t>(n);
        }
    }

    // seconds of audio fed, with a frame asked for after every block as the worker would.
    std::optional<DecodedFrame> run(double seconds, std::int32_t blockFrames = 480)
    {
        std::optional<DecodedFrame> last;
        const auto total = static_cast<std::uint64_t>(std::llround(seconds * rate));
        for (std::uint64_t done = 0; done < total; done += static_cast<std::uint64_t>(blockFrames))
        {
            feed(static_cast<std::uint64_t>(blockFrames), blockFrames);
            if (std::optional<DecodedFrame> f = frame())
                last = std::move(f);
        }
        return last;
    }

    void play()
    {
        host.playing = true;
        host.ppqValid = true;
        host.tempoValid = true;
        host.timeSigValid = true;
    }

    void stop()
    {
        host.playing = false;
        host.ppqValid = false;
    }

    void set(SettingId id, double value) { engine->setSetting(id, value); }

    std::optional<DecodedFrame> frame()
    {
        if (!analyzer.nextFrame(bytes))
            return std::nullopt;
        return decodeFrame(bytes);
    }

    static Signal sine(double amplitude, double hz, double sampleRate)
    {
        return [=](int, std::uint64_t n)
        {
            return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz *
                                                           static_cast<double>(n) / sampleRate));
        };
    }

    double rate;
    Signal signal = [](int, std::uint64_t) { return 0.0f; };
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    LiveEngines live;
    std::uint64_t nanos = 1'000'000'000;
    HostTransport host;
    Analyzer analyzer{engine, live};
    std::vector<std::uint8_t> bytes;
};

} // namespace kelmar::engine::analysis::testing
