// The world of a Compare test: the lanes' world (real engines in a local live-engine list, fed
// block by block from one host transport, the real Lanes and HoldControl) with the analyzer's
// readers and a Compare over them, active over the shown tracks. Single-threaded.
#pragma once

#include "engine/analysis/compare/compare.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/lanes/lanes_world.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/read_counters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::engine::analysis::testing
{

struct CompareWorld : LanesWorld
{
    // others tracks besides the own one, all shown, each with a ring of 2^20 frames.
    explicit CompareWorld(int others)
    {
        settings.set(SettingId::displayMode, 1.0);
        settings.set(SettingId::compare, 1.0);
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < others; ++i)
        {
            tracks.push_back(add("t" + std::to_string(i), i + 1, false, false));
            ids.push_back(idOf(tracks.back()));
        }
        lanes.showTracks(ids);
        ownId = lanes.update(settings);
        compare.active = true;
    }

    // The lane index of a track id.
    std::uint64_t laneOf(std::uint64_t id) const
    {
        const std::vector<std::uint64_t>& shown = lanes.shownIds();
        return static_cast<std::uint64_t>(std::find(shown.begin(), shown.end(), id) -
                                          shown.begin());
    }

    // A window frame's prepare over the range key {0, 1, 2, view}.
    std::optional<std::uint64_t> prepare(std::uint64_t ownNewest, double viewEnd = 1.0,
                                         std::uint64_t windowStart = 0)
    {
        return compare.prepare(lanes.laneSet(), {0, 1, 2, 0.0, viewEnd}, ownNewest, windowStart);
    }

    // Starts a search of lane over signals a (own) and b and runs it to its end.
    void align(std::uint64_t lane, std::vector<float> a, std::vector<float> b,
               std::uint64_t startedAt)
    {
        const AlignmentParameters p = compare.alignmentParameters(rate);
        compare.signalA = std::move(a);
        compare.signalB = std::move(b);
        compare.startAlignment(lane, p.maxLag, p.blockLength, p.refine, startedAt);
        while (!compare.stepAlignment(rate))
        {
        }
    }

    // Blocks of every engine's channels from functions of the global frame: the own engine gets
    // ownSignal(frame), the other tracks other(index, frame).
    void feedSignals(int count, const std::function<float(std::uint64_t)>& ownSignal,
                     const std::function<float(std::size_t, std::uint64_t)>& other,
                     std::int32_t blockFrames = 512)
    {
        std::vector<float> samples(static_cast<std::size_t>(blockFrames));
        const float* planes[] = {samples.data(), samples.data()};
        for (int k = 0; k < count; ++k)
        {
            nanos += static_cast<std::uint64_t>(blockFrames * 1e9 / rate);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = ownSignal(global + i);
            feed(*this->own, planes, blockFrames, host);
            for (std::size_t t = 0; t < tracks.size(); ++t)
            {
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = other(t, global + i);
                feed(*tracks[t], planes, blockFrames, host);
            }
            clock.observe(rate);
            global += static_cast<std::uint64_t>(blockFrames);
        }
    }

    // The mid view of an engine's ring over [start, start + n).
    std::vector<float> ringSamples(const Engine& engine, std::uint64_t start, std::uint64_t n)
    {
        std::vector<float> out(n);
        std::vector<float> scratch(n);
        EXPECT_TRUE(counters.read(engine.ring, 2, protocol::ChannelView::mid, start, out, scratch));
        return out;
    }

    std::vector<std::shared_ptr<Engine>> tracks;
    std::uint64_t ownId = 0;
    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts{*own, counters};
    Compare compare{*own, lanes, control, counters, points, readouts, settings};
};

} // namespace kelmar::engine::analysis::testing
