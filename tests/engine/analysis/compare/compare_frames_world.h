// The world of a compare-frames test: an analyzer over the own engine and other tracks in a local
// live-engine list, all fed as the processor feeds them (ring write, block stamp, timeline
// advance) from one host transport at 120 BPM. Every track hears the same broadband signal (a sum
// of sines up to 16 kHz, so that any fractional delay of it is exact), each delayed by its own
// fractional lag, scaled by its gain and begun capturing `start` own frames after the own one; a
// track may hear NaN over a stretch of its frames. Both channels carry the signal, so every view
// shows it. Single-threaded.
#pragma once

#include "engine/analysis/analyzer/analyzer.h"
#include "engine/analysis/frame_decoder.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::engine::analysis::testing
{

// The broadband signal at time t (in samples at 48 kHz): 24 sines of equal level from 150 Hz to
// 16 kHz with fixed scattered phases, peak below 1.
inline double broadband(double t)
{
    constexpr int kSines = 24;
    struct Sine
    {
        double step; // radians per sample
        double phase;
    };
    static const std::array<Sine, kSines> sines = []
    {
        std::array<Sine, kSines> out{};
        for (int k = 0; k < kSines; ++k)
        {
            const double hz = 150.0 * std::pow(16000.0 / 150.0, k / (kSines - 1.0));
            out[static_cast<std::size_t>(k)] = {2.0 * std::numbers::pi * hz / 48000.0,
                                                2.0 * std::numbers::pi *
                                                    std::fmod(0.618034 * (k + 1) * (k + 3), 1.0)};
        }
        return out;
    }();
    double sum = 0.0;
    for (const Sine& s : sines)
        sum += std::sin(s.step * t + s.phase);
    return sum / (2.0 * kSines);
}

struct CompareFramesWorld
{
    struct Track
    {
        std::shared_ptr<Engine> engine;
        double lag = 0.0;        // the track hears the signal this many samples late
        float gain = 1.0f;       // -1: inverted
        std::uint64_t start = 0; // own frame at which the track begins capturing
        double rate = 48000.0;
        std::uint64_t nanFrom = 0; // own frames [nanFrom, nanTo) hear NaN
        std::uint64_t nanTo = 0;
    };

    static constexpr double kRate = 48000.0;
    static constexpr std::uint64_t kBeatFrames = 24000; // 120 BPM at 48 kHz

    static constexpr double kTrigger = 0.0;
    static constexpr double kBeats = 1.0;
    static constexpr double kFree = 2.0;

    CompareFramesWorld()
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
        set(SettingId::displayMode, 1.0);
        set(SettingId::compare, 1.0);
    }

    std::shared_ptr<Engine> own() const { return tracks.front().engine; }

    // Another track, listed after those before it; shown with show().
    Track& add(double lag, float gain = 1.0f, std::uint64_t start = 0, double rate = kRate)
    {
        auto engine = std::make_shared<Engine>();
        engine->sampleRate.store(rate);
        engine->setChannelInfo(
            {std::to_string(tracks.size()), std::nullopt, static_cast<int>(tracks.size())});
        live.add(engine);
        tracks.push_back({engine, lag, gain, start, rate});
        return tracks.back();
    }

    void show()
    {
        std::vector<std::uint64_t> ids;
        for (const EngineListing& listing : live.snapshot())
            if (listing.engine != own())
                ids.push_back(listing.id);
        analyzer.showTracks(ids);
    }

    // The track's sample at own frame g.
    static float sampleOf(const Track& t, std::uint64_t g)
    {
        if (g >= t.nanFrom && g < t.nanTo)
            return std::numeric_limits<float>::quiet_NaN();
        return t.gain * static_cast<float>(broadband(static_cast<double>(g) - t.lag));
    }

    // frames own frames in blocks at the real pace, to every track that has begun capturing.
    void feed(std::uint64_t frames, std::uint64_t blockFrames = 480)
    {
        std::vector<float> samples(blockFrames);
        for (std::uint64_t done = 0; done < frames; done += blockFrames)
        {
            const std::uint64_t end = global + blockFrames;
            for (const Track& t : tracks)
            {
                const std::uint64_t from = std::max(global, t.start);
                if (from >= end || !t.engine)
                    continue;
                const auto n = static_cast<std::int32_t>(end - from);
                for (std::int32_t i = 0; i < n; ++i)
                    samples[static_cast<std::size_t>(i)] = sampleOf(t, from + i);
                const float* planes[] = {samples.data(), samples.data()};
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

    void set(SettingId id, double value) { own()->setSetting(id, value); }

    std::optional<DecodedFrame> frame()
    {
        if (!analyzer.nextFrame(bytes))
            return std::nullopt;
        return decodeFrame(bytes);
    }

    // The next frame after feeding a block before each try (at most a second).
    std::optional<DecodedFrame> nextFrame(std::uint64_t blockFrames = 480)
    {
        for (int k = 0; k < 100; ++k)
        {
            feed(blockFrames);
            if (std::optional<DecodedFrame> f = frame())
                return f;
        }
        return std::nullopt;
    }

    // Frames until every other lane's triple says related and the header's statistics are known
    // (at most `seconds` of audio), then a further `after` seconds of frames, so that results
    // computed before the alignments are replaced; the last frame.
    std::optional<DecodedFrame> settled(double seconds = 4.0, double after = 0.5)
    {
        const auto tries = static_cast<int>(seconds * kRate / 480.0);
        for (int k = 0; k < tries; ++k)
        {
            std::optional<DecodedFrame> f = nextFrame();
            if (!f)
                continue;
            bool related = f->triples.size() == 3 * tracks.size();
            for (std::size_t i = 3; related && i < f->triples.size(); i += 3)
                related = f->triples[i + 2] != 0.0f;
            const FrameHeaderValues& h = f->header;
            const bool known = h.compareLane == 1
                                   ? !std::isnan(h.nullDepth)
                                   : !std::isnan(h.fixedGain) && !std::isnan(h.sumGain);
            if (related && known)
            {
                for (int j = 0; j < static_cast<int>(after * kRate / 480.0); ++j)
                    if (std::optional<DecodedFrame> later = nextFrame())
                        f = later;
                return f;
            }
        }
        return std::nullopt;
    }

    std::vector<Track> tracks{{std::make_shared<Engine>(), 0.0, 1.0f, 0, kRate}};
    LiveEngines live;
    std::uint64_t nanos = 1'000'000'000;
    std::uint64_t global = 0;
    HostTransport host;
    Analyzer analyzer{tracks.front().engine, live};
    std::vector<std::uint8_t> bytes;
};

} // namespace kelmar::engine::analysis::testing
