// The world of a SingleView test: an engine fed as the processor feeds it (ring, block clock,
// timeline) with a signal of the test's choosing, a display clock on a scripted time source, the
// analyzer's parts that the view references, and frame(), which plays the analyzer's single
// display road from the window to the record of the window. Single-threaded, no real time.
#pragma once

#include "engine/analysis/frame_decoder.h"
#include "engine/analysis/hold_control_support.h"
#include "engine/analysis/views/single_view.h"
#include "engine/analysis/window_placer.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmar::engine::analysis::testing
{

struct ViewRig
{
    // The sample of a channel at a frame.
    using Signal = std::function<float(int channel, std::uint64_t frame)>;

    explicit ViewRig(double sampleRate = 48000.0) : rate(sampleRate)
    {
        engine->sampleRate.store(rate);
        clock.setTimeSource([this] { return nanos; });
        commands.columns = 2000;
        host.tempo = 120.0;
    }

    // count blocks of blockFrames at the real pace, each observed by the display clock.
    void feed(std::uint64_t frames, std::int32_t blockFrames = 4800)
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
            clock.observe(rate);
            if (host.ppqValid)
                host.ppq += n * host.tempo / (rate * 60.0);
            done += static_cast<std::uint64_t>(n);
        }
    }

    void play()
    {
        host.playing = true;
        host.ppqValid = true;
        host.tempoValid = true;
    }

    void set(SettingId id, double value) { settings.set(id, value); }

    double setting(SettingId id) const { return settings.values[static_cast<std::size_t>(id)]; }

    // The analyzer's road for one single-display frame, from the window's defaults to its record.
    // position: where a beats sweep is drawn to (else the display clock's position for the span).
    std::optional<DecodedFrame> frame(std::optional<std::uint64_t> position = std::nullopt)
    {
        return frameOf(view, position);
    }

    // The same road for another view over this rig's engine and hold.
    std::optional<DecodedFrame> frameOf(SingleView& target,
                                        std::optional<std::uint64_t> position = std::nullopt)
    {
        const bool holding = control.holding();
        const double r = holding ? control.heldRate() : engine->sampleRate.load();
        const auto base = static_cast<int>(setting(SettingId::timeBase));
        const bool beats = base == 1;
        const bool free = base == 2;
        const std::int32_t channels = engine->inputChannels.load();
        const auto views = protocol::viewsForChannels(
            static_cast<std::uint8_t>(setting(SettingId::channelViews)), channels);

        Window w;
        w.freeRunning = free;
        if (!beats)
        {
            const double seconds = setting(free ? SettingId::freeSpan : SettingId::triggerSpan);
            const std::uint64_t c = holding ? control.buffer().capacity() : engine->ring.capacity();
            std::uint64_t usable = c - c / 8;
            if (holding)
                usable =
                    std::min(usable, control.buffer().heldEnd() - control.buffer().heldStart());
            w.limited = static_cast<std::uint64_t>(std::llround(seconds * r)) > usable;
            w.span = w.limited ? static_cast<double>(usable) : seconds * r;
        }
        std::uint64_t drawLength = static_cast<std::uint64_t>(std::llround(w.span));
        const SampleSource* source =
            holding ? static_cast<const SampleSource*>(&control.buffer()) : &engine->ring;
        const std::uint64_t newest = engine->ring.newest();
        const auto span = static_cast<protocol::BeatSpan>(setting(SettingId::beatSpan));

        if (beats)
        {
            const std::uint64_t p =
                holding ? control.heldEnd() : position.value_or(clock.positionFor(span));
            const std::optional<SingleView::Shown> shown = target.placeSweep(p, r, span);
            if (!shown)
                return std::nullopt;
            const SweepImage& image = target.image();
            w.start = 0.0;
            w.span = static_cast<double>(image.length());
            drawLength = image.length();
            w.rangeStart = shown->rangeStart;
            w.rangeEnd = shown->rangeEnd;
            w.limited = shown->window.reduced;
            w.synced = true;
            w.freeRunning = false;
            w.cursor = shown->window.progress;
            w.cycleStart = shown->window.startPpq;
            w.spanQuarterNotes = shown->window.spanQuarterNotes;
            w.barQuarterNotes = shown->window.barQuarterNotes;
            w.cycleSeconds = shown->window.startSeconds;
            w.partial = !(image.complete() || (image.hasPatch() && image.patchComplete()));
            source = &image;
        }
        else if (holding)
        {
            w = windows.placeFrozen(w, settings, commands, r);
        }
        else if (free)
        {
            const FreeWindow placed = placeFreeWindow(w, commands, newest, *source);
            w = placed.window;
            drawLength = placed.length;
        }
        else
        {
            const auto trigger = protocol::pickView(
                static_cast<protocol::ChannelView>(setting(SettingId::triggerSource)), views);
            const std::optional<TriggeredWindow> placed =
                windows.placeTriggered(w, settings, r, newest, trigger, true);
            if (!placed)
                return std::nullopt;
            w = placed->window;
        }
        w.viewStart = commands.viewStart;
        w.viewEnd = commands.viewEnd;
        if (!w.cropFixed)
        {
            w.cropStart = w.rangeStart + commands.viewStart * (w.rangeEnd - w.rangeStart);
            w.cropEnd = w.rangeStart + commands.viewEnd * (w.rangeEnd - w.rangeStart);
        }
        const auto triggerView = protocol::pickView(
            static_cast<protocol::ChannelView>(setting(SettingId::triggerSource)), views);
        if (!target.render(*source, settings, r, w, drawLength, commands.columns, triggerView,
                           bytes))
            return std::nullopt;
        windows.recordWindow(w, holding);
        window = w;
        length = drawLength;
        return decodeFrame(bytes);
    }

    // Freezes on the newest capture as the analyzer does (in the beats time base at the display
    // clock's position, then the sweep catches up).
    bool freeze()
    {
        const std::uint64_t c = engine->ring.capacity();
        const bool beats = setting(SettingId::timeBase) == 1.0;
        std::optional<std::uint64_t> end;
        std::uint64_t n = c - c / 8;
        if (beats)
            end = clock.positionFor(static_cast<protocol::BeatSpan>(setting(SettingId::beatSpan)));
        else
            n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(std::llround(4.25 * rate)));
        if (!control.captureAndFreeze(rate, n, end))
            return false;
        if (beats)
            view.catchUpToHold();
        return true;
    }

    double rate;
    Signal signal = [](int, std::uint64_t) { return 0.0f; };
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    std::uint64_t nanos = 1'000'000'000;
    DisplayClock clock{engine};
    SweepPlacer placer;
    RecordingFreeze analyzer;
    HoldControl control{engine, analyzer, clock, placer};
    HostTransport host;
    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts{*engine, counters};
    protocol::BeatSpan sweepSpan = protocol::BeatSpan::oneBar;
    SingleView view{*engine, counters, points, readouts, control, placer, sweepSpan};
    WindowPlacer windows{*engine, counters, control.buffer()};
    Settings settings;
    Commands commands;
    std::vector<std::uint8_t> bytes;
    Window window;            // the window of the last frame
    std::uint64_t length = 0; // its drawLength
};

} // namespace kelmar::engine::analysis::testing
