/*
 * Runs one audio thread, one frame worker and the test's own thread against a shared analyzer and
 * two engines. The audio thread alone writes the rings, block clocks, timelines and scripted time,
 * the worker alone asks for frames, and the test's thread sends commands and settings; atomics
 * carry the time, the stop flag and the frame count between them. After 420 steps of mixed
 * commands the display is put into a plain state and the test waits for a frame. The single
 * expectation covers delivery, while a data race would show through a crash or a tool such as
 * ThreadSanitizer.
 */
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/engine.h"
#include "engine/host_transport.h"
#include "engine/live_engines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

// An audio thread feeds the own engine and another track at the real pace of a scripted clock;
// the UI thread sends every page command, swaps the clock, ticks tracks, reads the lists and
// changes settings through every time base and display; the frame worker asks for frames and
// polls. Nothing may race, and frames keep coming.
TEST(AnalyzerThreads, PageCommandsClockAndListsMeetTheWorkerAndTheAudioThread)
{
    LiveEngines live;
    auto own = std::make_shared<Engine>();
    // Rings are sized and both engines listed before any thread starts, so no thread sees a ring
    // change its size.
    own->ring.resize(1u << 16);
    own->setChannelInfo({"own", std::nullopt, 0});
    auto other = std::make_shared<Engine>();
    other->ring.resize(1u << 14);
    other->setChannelInfo({"other", std::nullopt, 1});
    live.add(own);
    live.add(other);
    Analyzer analyzer{own, live};
    std::atomic<std::uint64_t> nanos{1'000'000'000};
    analyzer.setClock([&] { return nanos.load(); });
    analyzer.setColumns(400);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};

    std::thread audio(
        [&]
        {
            HostTransport host;
            host.playing = host.ppqValid = host.tempoValid = host.timeSigValid = true;
            std::vector<float> l(256);
            std::vector<float> r(256);
            const float* planes[] = {l.data(), r.data()};
            for (int block = 0; !stop.load(); ++block)
            {
                // The phase is taken from the ring's own frame count, which keeps the sine
                // continuous across blocks.
                const std::uint64_t first = own->ring.newest();
                for (std::size_t i = 0; i < l.size(); ++i)
                {
                    l[i] = static_cast<float>(0.5 *
                                              std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                       static_cast<double>(first + i) / 48000.0));
                    r[i] = -l[i];
                }
                // The state flips every 400 blocks, about 2.1 s of scripted time.
                host.playing = (block / 400) % 2 == 0; // stops now and then: automatic freezes
                // fetch_add returns the time before the step, so the step is added again to get
                // the time at the block's end. For 256 frames at 48 kHz it is 5333333 ns.
                const std::uint64_t now = nanos.fetch_add(256 * 1'000'000'000ull / 48000) +
                                          256 * 1'000'000'000ull / 48000;
                for (Engine* e : {own.get(), other.get()})
                {
                    e->ring.write(planes, 2, 256);
                    // The stamp pairs the newest frame with its time, so it must follow the write;
                    // read earlier, the count would be 256 frames behind.
                    e->blockClock.publish({e->ring.newest(), now, true});
                    e->timeline.advance(host, 256, 48000.0);
                }
                // Two quarter notes per second, moved on after the block so that the timeline gets
                // the position at the block's start.
                host.ppq += 256 * 2.0 / 48000.0;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });

    std::thread worker(
        [&]
        {
            std::vector<std::uint8_t> out;
            for (int k = 0; !stop.load(); ++k)
            {
                if (k % 3 == 0)
                    analyzer.poll();
                else if (analyzer.nextFrame(out))
                    ++frames;
                std::this_thread::yield();
            }
        });

    // Taken before the commands begin; zero means that the list did not hold a second track.
    const std::uint64_t otherId =
        analyzer.tracks().entries.size() > 1 ? analyzer.tracks().entries[1].record.id : 0;
    for (int k = 0; k < 420; ++k)
    {
        analyzer.setColumns(static_cast<std::uint64_t>(300 + k % 200));
        analyzer.setView(0.0, k % 5 == 0 ? 0.5 : 1.0);
        analyzer.freeze(k % 50 == 25);
        analyzer.pan(0.01 * (k % 7));
        if (k % 40 == 0)
            analyzer.arm();
        analyzer.setPreviewFix(k % 2 == 0);
        if (k % 60 == 0)
            analyzer.reset();
        if (k % 30 == 0)
            analyzer.setClock([&] { return nanos.load(); });
        // The shown set changes on nearly every step: even steps take the ids from the list just
        // read, steps 1, 5, 9 and so on use the remembered id, and steps 3, 7, 11 and so on show
        // no other track.
        const TrackList tracks = analyzer.tracks();
        std::vector<std::uint64_t> ids;
        for (const TrackList::Entry& e : tracks.entries)
            if (!e.record.own && k % 2 == 0)
                ids.push_back(e.record.id);
        if (ids.empty() && otherId != 0 && k % 4 == 1)
            ids.push_back(otherId);
        analyzer.showTracks(ids);
        (void)analyzer.lanes();
        // The three settings change every 20, 70 and 45 steps, so their combinations keep
        // shifting, and each display stays long enough to meet all three time bases.
        own->setSetting(SettingId::timeBase, static_cast<double>((k / 20) % 3));
        own->setSetting(SettingId::displayMode, static_cast<double>((k / 70) % 2));
        own->setSetting(SettingId::triggerMode, static_cast<double>((k / 45) % 3));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // After the storm, a plain trigger display delivers frames again.
    own->setSetting(SettingId::timeBase, 0.0);
    // Time base and display need setting here because step 419 leaves them at 2 and 1. The trigger
    // mode is not set: that step leaves it at 419 / 45 % 3 = 0, so another loop count could start
    // the wait in a different mode.
    own->setSetting(SettingId::displayMode, 0.0);
    analyzer.freeze(false);
    // Drops the frames counted so far, so that earlier ones cannot satisfy the wait.
    frames = 0;
    // The wait normally ends at the first frame; the deadline turns a stall into a failed
    // expectation instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag must be set before the joins, as both loops run until they see it, and the joins
    // must finish before the locals that the threads use by reference go away.
    stop = true;
    audio.join();
    worker.join();
    EXPECT_GT(frames.load(), 0);
}

} // namespace
} // namespace kelmar::engine::analysis
