/*
 * Builds the display frames of one engine from its settings, the stored commands and either the
 * live ring or a held capture. nextFrame installs a waiting clock and calls buildFrame, which
 * freezes or releases first, then makes a status frame, a lanes frame of beat sweeps or a single
 * window, and answers false when there is nothing new to draw. poll moves the beat sweeps on
 * between frames, so that the next frame finds them placed. Commands cross threads under
 * commandMutex and a new clock under clockMutex; the drawing state has no lock here, so nextFrame
 * and poll must not overlap.
 */
#include "engine/analysis/analyzer/analyzer.h"

#include "engine/analysis/compare/compare.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/frame_header.h"
#include "engine/analysis/frames/lane_frames.h"
#include "engine/analysis/lanes/lane.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/placement/window.h"
#include "engine/analysis/placement/window_placer.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/analysis/views/single_view.h"
#include "engine/capture/channel_view.h"
#include "engine/engine.h"
#include "engine/transport/beat_span.h"
#include "engine/transport/display_clock.h"
#include "engine/transport/sweep_window.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

namespace kelmar::engine::analysis
{
namespace
{

// Settings are stored as doubles and compared exactly with these values: the first two with
// timeBase, then triggerMode, displayMode and compare. A time base that equals neither kBeats nor
// kFree is drawn as a triggered window.
constexpr double kBeats = 1.0;
constexpr double kFree = 2.0;
constexpr double kAuto = 0.0;
constexpr double kMulti = 1.0;
constexpr double kOn = 1.0;

// The longest capture a freeze outside the beats time base takes: the 4 s span and a margin.
constexpr double kFreezeSeconds = 4.25;
// Windows shorter than this are shown at the newest frame: smoothing them only adds lag.
constexpr double kShortestSmoothedSeconds = 0.02;

double valueOf(const Settings& settings, SettingId id)
{
    return settings.values[static_cast<std::size_t>(id)];
}

protocol::BeatSpan beatSpanOf(const Settings& settings)
{
    // The negated test also catches NaN, so the cast below sees only values inside the table. The
    // cast truncates: 0.7 gives the span with value 0.
    const double v = valueOf(settings, SettingId::beatSpan);
    if (!(v >= 0.0 && v < static_cast<double>(kBeatSpanBars.size())))
        return protocol::BeatSpan::oneBar;
    return protocol::BeatSpan{static_cast<std::uint8_t>(v)};
}

protocol::ChannelView viewOf(const Settings& settings, SettingId id)
{
    // As in beatSpanOf, NaN and values outside 0 to 4 fall back, here to mid, before the narrowing
    // cast.
    const double v = valueOf(settings, id);
    if (!(v >= 0.0 && v < 4.0))
        return protocol::ChannelView::mid;
    return protocol::ChannelView{static_cast<std::uint8_t>(v)};
}

std::uint64_t roundedSamples(double x)
{
    // Zero, negative values and NaN all give 0, which keeps a negative result from wrapping to a
    // huge unsigned count.
    return x > 0.0 ? static_cast<std::uint64_t>(std::llround(x)) : 0;
}

} // namespace

// Works out how many samples a window may use and whether the wanted span had to be cut to that.
// Example for a multi hold of capacity 262144 at 48000 Hz: seven eighths are 229376, 4.25 s are
// 204000, so the spare is 25376. That is less than one second, so all of it becomes the reserve
// and 204000 stay usable, or heldLength if that is smaller. At 96000 Hz the spare is negative, the
// reserve is an eighth, 28672, and 200704 stay usable.
WindowSpan windowSpan(const WindowSpanInput& in) noexcept
{
    WindowSpan out;
    std::uint64_t usable = in.capacity - in.capacity / 8;
    if (in.holding)
    {
        std::uint64_t reserve = 0;
        if (in.multi)
        {
            // Signed: the difference is negative where 4.25 s fill more than the hold.
            const std::int64_t spare =
                static_cast<std::int64_t>(usable) - std::llround(kFreezeSeconds * in.sampleRate);
            if (spare > 0)
                reserve =
                    std::min(roundedSamples(in.sampleRate), static_cast<std::uint64_t>(spare));
            else
                reserve = static_cast<std::uint64_t>(static_cast<double>(usable) * 0.125);
        }
        usable = std::min(usable - std::min(reserve, usable), in.heldLength);
    }
    out.usable = usable;
    // In the beats time base span keeps its default, because buildFrame takes the length from the
    // sweep image. Otherwise the limit is tested on the rounded count while the span keeps its
    // fraction: 0.0101 s at 44100 Hz stays 445.41 samples.
    if (!in.beats)
    {
        const double wanted = in.spanSeconds * in.sampleRate;
        out.limited = roundedSamples(wanted) > usable;
        out.span = out.limited ? static_cast<double>(usable) : wanted;
    }
    return out;
}

struct Analyzer::Impl final : FreezeCommand
{
    // Remembers whether a status frame was the last thing shown and in which frozen state, so that
    // statusFrame does not repeat it. buildFrame clears sent as soon as it gets past the
    // unknown-tempo case.
    struct StatusMemo
    {
        bool frozen = false;
        bool sent = false;
    };

    // Members are built in the order of their declaration, not of this list. The command mutex and
    // commands come before hold, which receives *this as its FreezeCommand, and engine, counters
    // and points come before the objects that take them. Keep that order when adding members.
    Impl(std::shared_ptr<Engine> own, LiveEngines& live)
        : engine(std::move(own)), readouts(*engine, counters), clock(engine),
          hold(engine, *this, clock, placer),
          lanes(engine, live, hold, clock, placer, sweepBeatSpan),
          compare(*engine, lanes, hold, counters, points, readouts, settings),
          laneFrames(*engine, counters, points, readouts, hold, lanes, compare),
          single(*engine, counters, points, readouts, hold, placer, sweepBeatSpan),
          windows(*engine, counters, hold.buffer())
    {
    }

    void freeze(bool frozen) override
    {
        // The mutex is not recursive. The worker therefore copies the commands and lets go of the
        // lock before it calls into hold, which can come back here through FreezeCommand.
        const std::lock_guard lock(commandMutex);
        commands.frozen = frozen;
        if (!frozen)
            commands.panSeconds = 0.0;
    }

    Commands takeCommands()
    {
        const std::lock_guard lock(commandMutex);
        Commands copy = commands;
        // Arming is a one-time request, so taking it clears it. The other commands are lasting
        // state and stay for the following frames; resetCount is compared with the last key
        // instead of being cleared.
        commands.arm = false;
        return copy;
    }

    // The worker installs a clock handed over by the UI thread, so that no read of the clock
    // overlaps its replacement.
    void installClock()
    {
        std::optional<TimeSource> next;
        {
            // The lock covers only the swap, which also leaves pendingClock empty, so each clock
            // is installed once and the UI thread does not wait for the installation.
            const std::lock_guard lock(clockMutex);
            next.swap(pendingClock);
        }
        if (next)
            clock.setTimeSource(std::move(*next));
    }

    std::uint64_t updateLanes(const Settings& s)
    {
        // The lanes are updated first because the count of shown lanes decides the next step:
        // comparing needs at least two, so with one lane shown compare stays inactive even when
        // its setting is on.
        const std::uint64_t ownId = lanes.update(s);
        compare.active = valueOf(s, SettingId::displayMode) == kMulti &&
                         valueOf(s, SettingId::compare) == kOn && lanes.shownIds().size() >= 2;
        return ownId;
    }

    // [channel count, rate bits] of the own engine, then of every shown lane's in multi display.
    void collectSources(bool multi)
    {
        sources.clear();
        sources.push_back(static_cast<std::uint64_t>(engine->inputChannels.load()));
        // The bit pattern lets the rate share one integer vector with the channel count and makes
        // the comparison exact. A lane that comes or goes changes the vector's length and so
        // counts as a change too.
        sources.push_back(std::bit_cast<std::uint64_t>(engine->sampleRate.load()));
        if (!multi)
            return;
        for (const Lane* lane : lanes.shownLanes())
        {
            if (lane != nullptr)
            {
                sources.push_back(static_cast<std::uint64_t>(lane->engine->inputChannels.load()));
                sources.push_back(std::bit_cast<std::uint64_t>(lane->engine->sampleRate.load()));
            }
        }
    }

    // Judges the sources gathered by the latest collectSources call, so that call must come first.
    // During a hold the answer is false, since a held picture does not depend on the live engines.
    bool sourcesChanged() const { return !hold.holding() && sources != lastSources; }

    // Gathers what, apart from new audio and the sources, calls for another drawing when it
    // differs from the last frame.
    RenderKey keyFor(const Commands& c, std::uint32_t laneSet) const
    {
        RenderKey key;
        key.settings = settings.values;
        key.columns = c.columns;
        key.panSeconds = c.panSeconds;
        // This is the actual hold, not the command: after a failed capture c.frozen is true while
        // nothing is held.
        key.frozen = hold.holding();
        key.viewStart = c.viewStart;
        key.viewEnd = c.viewEnd;
        key.laneSet = laneSet;
        key.previewFix = c.previewFix;
        key.resetCount = c.resetCount;
        return key;
    }

    // Without a stored key everything counts as changed; the catch blocks clear keyStored to force
    // this after an exception.
    bool keyChanged(const RenderKey& key) const { return !keyStored || !(key == lastKey); }

    bool statusFrame(const Commands& c, bool multi, double rate, std::vector<std::uint8_t>& out);
    void redrawHeldImages(std::uint64_t ownId, Lane& own, protocol::ChannelView laneView,
                          bool& changed);
    bool restartHeldSweeps(std::uint64_t ownId, protocol::BeatSpan span,
                           protocol::ChannelView laneView);
    bool buildLanesFrame(const Commands& c, std::vector<std::uint8_t>& out);
    bool buildFrame(std::vector<std::uint8_t>& out);
    bool nextFrame(std::vector<std::uint8_t>& out);
    void poll();

    std::mutex commandMutex;
    Commands commands;
    // Set when neither settings, commands nor audio called for the frame being built. With compare
    // active, nextFrame then drops the frame if its bytes equal lastFrame.
    bool unchanged = false;
    std::vector<std::uint8_t> lastFrame;
    std::shared_ptr<Engine> engine;
    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts;
    DisplayClock clock;
    SweepPlacer placer;
    HoldControl hold;
    protocol::BeatSpan sweepBeatSpan = protocol::BeatSpan::oneBar;
    Lanes lanes;
    Compare compare;
    LaneFrames laneFrames;
    SingleView single;
    WindowPlacer windows;
    StatusMemo statusMemo;
    std::vector<std::uint64_t> positions;
    std::vector<std::uint64_t> lastPositions;
    std::vector<std::uint64_t> sources;
    std::vector<std::uint64_t> lastSources;
    RenderKey lastKey;
    bool keyStored = false;
    std::uint64_t lastSweepPosition = 0;
    // Carries the result of a lane placement made in poll over to the next lanes frame.
    bool lanesPending = false;
    std::uint64_t lastPolledTotal = 0;
    Settings settings;

    std::mutex clockMutex; // guards pendingClock
    std::optional<TimeSource> pendingClock;
};

// Stands in for the sweep while the beats time base has no known tempo. It goes out once and is
// repeated only when the frozen state, the sources or the key change.
bool Analyzer::Impl::statusFrame(const Commands& c, bool multi, double rate,
                                 std::vector<std::uint8_t>& out)
{
    std::uint32_t laneSet = 0;
    if (multi)
    {
        updateLanes(settings);
        laneSet = lanes.laneSet();
    }
    collectSources(multi);
    const bool frozen = hold.holding();
    const RenderKey key = keyFor(c, laneSet);
    if (statusMemo.sent && statusMemo.frozen == frozen && !sourcesChanged() && !keyChanged(key))
        return false;

    statusMemo = {frozen, true};
    lastKey = key;
    keyStored = true;
    // During a hold lastSources keeps the live state from before it, so a rate change that happens
    // meanwhile shows up as a change after the release.
    if (!frozen)
        lastSources = sources;
    windows.reset(false);

    protocol::ChannelView readoutView = protocol::ChannelView::left;
    protocol::ChannelView triggerView = protocol::ChannelView::left;
    if (multi)
    {
        readoutView = triggerView = lanes.channelView(settings);
    }
    else
    {
        const auto views = protocol::viewsForChannels(
            static_cast<std::uint8_t>(valueOf(settings, SettingId::channelViews)),
            engine->inputChannels.load());
        readoutView = protocol::pickView(viewOf(settings, SettingId::readoutSource), views);
        triggerView = protocol::pickView(viewOf(settings, SettingId::triggerSource), views);
    }
    statusFrameHeader(frozen, static_cast<float>(rate), laneSet, readoutView, triggerView)
        .write({}, out);
    return true;
}

namespace
{

bool serves(const LaneHold& hold, protocol::ChannelView view)
{
    // A hold taken for one view can draw only that view; one with all views can draw any.
    return hold.valid() && (hold.allViews() || hold.view() == view);
}

} // namespace

// The frozen lanes whose image no longer shows their hold in the lane view (the view changed, or
// the own image's length moved away from theirs) are drawn again from it, or emptied when the
// hold lacks that view.
void Analyzer::Impl::redrawHeldImages(std::uint64_t ownId, Lane& own,
                                      protocol::ChannelView laneView, bool& changed)
{
    // Taken before the own image is redrawn, because the stale test for the other lanes asks
    // whether that redraw changed its length. This is also why the own lane must go first.
    const std::uint64_t ownLength = own.image.length();
    const auto redraw = [&](std::uint64_t id, Lane& lane)
    {
        if (!lane.lastWindow)
            return;
        const protocol::ChannelView v = lane.viewFor(laneView);
        const std::uint64_t snapped = lanes.snapSweepLength(id, *lane.lastWindow);
        // If the own image goes from 96000 to 48000, a lane still at 96000 whose snapped length is
        // now 48000 is stale and redrawn. A lane already at its snapped length, or with an empty
        // image, is not.
        const bool stale = id != ownId && own.image.length() != ownLength &&
                           lane.image.length() > 0 && lane.image.length() != snapped;
        if (lane.image.view() == v && !stale)
            return;
        if (serves(lane.hold, v))
        {
            lane.image.update(lane.hold, *lane.lastWindow, true, lane.hold.channels(), snapped, v);
            changed = true;
        }
        else if (lane.image.length() > 0)
        {
            lane.image.reset();
            changed = true;
        }
    };
    redraw(ownId, own);
    for (const std::uint64_t id : lanes.shownIds())
        if (Lane* lane = lanes.lane(id); lane != nullptr && id != ownId)
            redraw(id, *lane);
}

// A held sweep that does not continue the drawn one starts every lane's image anew from its
// hold; a lane without a window at its hold is left as it is.
bool Analyzer::Impl::restartHeldSweeps(std::uint64_t ownId, protocol::BeatSpan span,
                                       protocol::ChannelView laneView)
{
    bool changed = false;
    const auto restart = [&](std::uint64_t id, Lane& lane)
    {
        if (!lane.hold.valid())
            return;
        const std::optional<SweepWindow> w = sweepWindowAt(
            lane.hold.stamp(), lane.hold.heldEnd(), lane.hold.sampleRate(), span, kMaxSweepLength);
        if (!w)
            return;
        const protocol::ChannelView v = lane.viewFor(laneView);
        if (serves(lane.hold, v))
        {
            // If the update fails, the lane keeps its former window and does not count as changed,
            // so lastWindow is not moved to a sweep the image does not show.
            if (!lane.image.update(lane.hold, *w, true, lane.hold.channels(),
                                   lanes.snapSweepLength(id, *w), v))
                return;
        }
        else
        {
            lane.image.reset();
        }
        lane.lastWindow = w;
        changed = true;
    };
    // The own lane is handled apart from the shown ones, so it restarts even when it is not among
    // them, and is skipped below so that it restarts just once.
    if (Lane* own = lanes.lane(ownId))
        restart(ownId, *own);
    for (const std::uint64_t id : lanes.shownIds())
        if (Lane* lane = lanes.lane(id); lane != nullptr && id != ownId)
            restart(id, *lane);
    return changed;
}

bool Analyzer::Impl::buildLanesFrame(const Commands& c, std::vector<std::uint8_t>& out)
{
    const Settings& s = settings;
    const std::uint64_t ownId = updateLanes(s);
    Lane* own = lanes.lane(ownId);
    const std::uint32_t laneSet = lanes.laneSet();
    single.dropSweep();
    const protocol::BeatSpan span = beatSpanOf(s);
    const protocol::ChannelView laneView = laneChannelOf(s);
    // Lanes that poll has already placed may report nothing new to the place call below. The flag
    // makes this frame draw them all the same.
    const bool pending = lanesPending;
    lanesPending = false;
    if (own == nullptr)
        return false;

    const bool held = hold.holding();
    std::optional<SweepWindow> window = own->lastWindow;
    double from = 0.0;
    double to = 1.0;
    bool changed = false;
    if (held && own->hold.valid())
    {
        redrawHeldImages(ownId, *own, laneView, changed);
        // The step compares the hold's end with the window and length drawn so far. No step means
        // no frame. A restart rebuilds the images and keeps the full 0 to 1; otherwise from and to
        // are set to the stretch the step gives.
        const std::optional<SweepStep> step =
            continueSweepWindow(own->hold.stamp(), own->hold.heldEnd(), own->hold.sampleRate(),
                                span, own->lastWindow, own->image.length());
        if (!step)
            return false;
        if (step->restart)
        {
            // The call stands left of || so that it runs even when changed is already true. It
            // replaces own->lastWindow, so the copy in window has to be read again afterwards.
            changed = restartHeldSweeps(ownId, span, laneView) || changed;
            window = own->lastWindow;
        }
        else
        {
            window = step->window;
            from = step->from;
            to = step->to;
            changed = lanes.renderHeldView(span, from, to, s) || changed;
        }
    }
    else if (!held)
    {
        const bool settingsChanged = !keyStored || s.values != lastKey.settings;
        changed = lanes.place(s, span, settingsChanged) || pending;
        window = own->lastWindow;
    }
    if (!window)
        return false;

    collectSources(true);
    const bool moved = !held && sourcesChanged();
    const RenderKey key = keyFor(c, laneSet);
    if (changed || moved || keyChanged(key))
    {
        unchanged = false;
    }
    else
    {
        // With nothing new in the lanes, only compare can still ask for a drawing: when an
        // alignment waits and no job runs, when the running job's advance reports something to
        // show, or when finished results need a redraw.
        unchanged = true;
        bool draw = false;
        if (compare.active && compare.alignmentPending && !compare.job.active)
            draw = true;
        else if (compare.active)
            draw = compare.job.active ? compare.advance(engine->sampleRate.load())
                                      : compare.needsRedraw();
        if (!draw)
            return false;
    }

    if (!laneFrames.drawSweep(s, c, *window, from, to, laneSet, out))
        return false;
    // The bookkeeping from here on follows a successful drawing. After a failed one the old key
    // stays, so the same change is found and tried again.
    windows.reset(!held);
    if (!held)
        lastSources = sources;
    lastKey = key;
    keyStored = true;
    return true;
}

bool Analyzer::Impl::buildFrame(std::vector<std::uint8_t>& out)
{
    compare.advanced = false;
    compare.alignedInAdvance = false;
    unchanged = false;
    clock.observe(engine->sampleRate.load());

    Commands c = takeCommands();
    // A reset (a new page) or a frame that went wrong: nothing incremental is trusted.
    if (!keyStored || c.resetCount != lastKey.resetCount)
        single.rebuildNextFrame();
    settings = engine->settings();
    const Settings& s = settings;
    // Runs before the freeze step, so that step sees the hold and the commands as autoFreeze
    // leaves them.
    hold.autoFreeze(s, c);
    if (c.arm)
        windows.armSingleShot();

    const double base = valueOf(s, SettingId::timeBase);
    const bool beats = base == kBeats;
    const bool free = base == kFree;
    const bool multi = valueOf(s, SettingId::displayMode) == kMulti;
    const protocol::BeatSpan span = beatSpanOf(s);

    if (c.frozen && !hold.holding())
    {
        const double engineRate = engine->sampleRate.load();
        const std::uint64_t capacity = engine->ring.capacity();
        // The capture takes at most seven eighths of the ring, and outside the beats time base at
        // most 4.25 s: of 524288 samples at 48000 Hz, 458752 are cut to 204000. A single beat
        // sweep is captured up to the clock's display position; the other cases pass no end.
        std::uint64_t n = capacity - capacity / 8;
        std::optional<std::uint64_t> end;
        if (beats && !multi)
            end = clock.positionFor(span);
        else if (!beats)
            n = std::min(n, roundedSamples(kFreezeSeconds * engineRate));
        // A failed capture leaves the command frozen: the next frame tries again.
        if (!hold.captureAndFreeze(engineRate, n, end))
            return false;
        // The lanes draw their own holds; the single display's sweep goes with them.
        if (beats && !multi)
            single.catchUpToHold();
    }
    else if (!c.frozen)
    {
        hold.stopHolding();
    }
    const bool holding = hold.holding();

    // A held picture keeps the rate it was captured at, even if the engine's rate has changed
    // since.
    const double rate = holding ? hold.heldRate() : engine->sampleRate.load();
    // Nothing can be drawn without a width. The test comes after the freeze step, so a freeze
    // still captures its audio while the column count is zero.
    if (c.columns == 0)
        return false;

    const MusicalStamp& stamp = holding ? hold.heldStamp() : engine->timeline.current();
    if (beats && !stamp.tempoKnown)
        return statusFrame(c, multi, rate, out);
    statusMemo.sent = false;

    if (multi)
    {
        updateLanes(s);
        if (beats)
            return buildLanesFrame(c, out);
    }
    else
    {
        // The single display uses no lanes. Clearing compare.active also ends the comparison of
        // frame bytes in nextFrame.
        lanes.dropLanes();
        compare.active = false;
    }

    const std::uint64_t heldLength = hold.buffer().heldEnd() - hold.buffer().heldStart();
    const WindowSpan ws = windowSpan({
        .spanSeconds = valueOf(s, free ? SettingId::freeSpan : SettingId::triggerSpan),
        .sampleRate = rate,
        .capacity = holding ? hold.buffer().capacity() : engine->ring.capacity(),
        .holding = holding,
        .multi = multi,
        .heldLength = heldLength,
        .beats = beats,
    });

    const bool live = !beats && !holding;
    const std::uint64_t newest = engine->ring.newest();
    clock.observe(engine->sampleRate.load());
    // At 48000 Hz the limit of 0.02 s is 960 samples. A live window of 480 samples takes the
    // newest position and resets the clock to it; one of 960 or more takes the clock's position.
    std::uint64_t position = newest;
    if (live && ws.span >= kShortestSmoothedSeconds * rate)
        position = clock.now(newest);
    else if (live)
        clock.resetTo(newest);

    const std::optional<Window>& previous = windows.previousWindow();
    // In auto mode a display whose last window found no trigger runs freely too. Such windows
    // count as moved when the clock's position changes, triggered ones when the newest sample
    // does.
    const bool freeRunningWindow = free || (valueOf(s, SettingId::triggerMode) == kAuto &&
                                            previous && !previous->triggered && !previous->synced);
    positions.clear();
    positions.push_back(freeRunningWindow ? position : newest);
    if (multi)
        for (const Lane* lane : lanes.shownLanes())
            if (lane != nullptr)
                positions.push_back(lane->engine->ring.newest());
    // Holds and beat sweeps count as changed here; their own branches below decide whether there
    // is anything to draw.
    const bool positionsChanged = !live || positions != lastPositions;
    collectSources(multi);
    const RenderKey key = keyFor(c, multi ? lanes.laneSet() : 0);

    bool dirty = keyChanged(key) || sourcesChanged();
    if (!dirty)
    {
        unchanged = holding || !positionsChanged;
        // Compare may need a frame although no setting or source changed. A waiting alignment asks
        // for one when new audio arrives or during a burst, and unfinished results do when no sums
        // are pending. While work is under way, advance does a part of it and tells whether to
        // draw.
        if (compare.active)
        {
            if ((compare.alignmentPending && !compare.job.active &&
                 (positionsChanged || compare.burst)) ||
                (!compare.resultsFinal && !compare.sums.pending))
                dirty = true;
            else if (compare.job.active || compare.sums.pending)
                dirty = compare.advance(engine->sampleRate.load());
        }
    }
    if (live && !dirty && !positionsChanged && previous && !previous->synced)
        return false;

    Window w;
    w.span = ws.span;
    w.limited = ws.limited;
    w.freeRunning = free;
    std::uint64_t drawLength = roundedSamples(ws.span);
    // The casts give both branches one common pointer type. The beats branch replaces the source
    // with the sweep image.
    const SampleSource* source = holding ? static_cast<const SampleSource*>(&hold.buffer())
                                         : static_cast<const SampleSource*>(&engine->ring);
    const auto views =
        protocol::viewsForChannels(static_cast<std::uint8_t>(valueOf(s, SettingId::channelViews)),
                                   engine->inputChannels.load());
    const protocol::ChannelView triggerView =
        protocol::pickView(viewOf(s, SettingId::triggerSource), views);
    bool fired = false;
    std::uint64_t sweepPosition = lastSweepPosition;

    if (beats)
    {
        // Only the single display gets here, as multi beats returned through buildLanesFrame. An
        // unmoved position with nothing dirty needs no frame.
        const std::uint64_t p = holding ? hold.heldEnd() : clock.positionFor(span);
        if (!dirty && p == lastSweepPosition)
            return false;
        const std::optional<SingleView::Shown> shown = single.placeSweep(p, rate, span);
        if (!shown)
            return false;
        const SweepImage& image = single.image();
        // The image contains just this sweep, so the window starts at 0 and spans its whole
        // length, in place of the span from windowSpan.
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
        // The sweep counts as whole when the image is complete, or when its patch is.
        w.partial = !(image.complete() || (image.hasPatch() && image.patchComplete()));
        sweepPosition = p;
        source = &image;
    }
    else if (holding)
    {
        if (!dirty)
            return false;
        w = windows.placeFrozen(w, s, c, rate);
    }
    else if (free)
    {
        const FreeWindow placed = placeFreeWindow(w, c, position, *source);
        w = placed.window;
        drawLength = placed.length;
    }
    else
    {
        // In multi display the trigger is searched in the lanes' common view, in single display in
        // the chosen trigger source.
        const protocol::ChannelView view = multi ? lanes.channelView(s) : triggerView;
        const std::optional<TriggeredWindow> placed =
            windows.placeTriggered(w, s, rate, position, view, dirty);
        if (!placed)
            return false;
        w = placed->window;
        fired = placed->fired;
    }
    if (!std::isfinite(w.start))
        return false;

    w.viewStart = c.viewStart;
    w.viewEnd = c.viewEnd;
    if (!w.cropFixed)
    {
        // The view is a fraction of the window's range: a range of 0.2 to 1.0 with a view of 0.25
        // to 0.75 is cropped to 0.4 to 0.8. A placement that fixes its crop keeps it.
        w.cropStart = w.rangeStart + c.viewStart * (w.rangeEnd - w.rangeStart);
        w.cropEnd = w.rangeStart + c.viewEnd * (w.rangeEnd - w.rangeStart);
    }

    const bool rendered =
        multi ? laneFrames.renderWindow(*source, w, drawLength, rate, s, c, out)
              : single.render(*source, s, rate, w, drawLength, c.columns, triggerView, out);
    if (!rendered)
        return false;

    windows.recordWindow(w, holding);
    // As in statusFrame, live positions and sources are not overwritten during a hold.
    if (!holding)
    {
        lastPositions = positions;
        lastSources = sources;
    }
    lastKey = key;
    keyStored = true;
    lastSweepPosition = sweepPosition;

    if (fired)
    {
        // Without a hold the shot would scroll out of the ring unseen: the next frame freezes
        // as a freeze from the page would.
        if (!hold.captureAndFreeze(rate, 0, std::nullopt))
            freeze(true);
        // The frame just drawn already shows the shot, so the hold taken for it must not look like
        // a change of the key on the next frame.
        lastKey.frozen = hold.holding();
    }
    return true;
}

bool Analyzer::Impl::nextFrame(std::vector<std::uint8_t>& out)
{
    try
    {
        installClock();
        if (!buildFrame(out))
            return false;
        if (compare.active)
        {
            // A redraw made for compare alone can come out the same as before, and is then not
            // sent again. Without compare the copy is cleared, so a later compare frame is not
            // measured against an old one.
            if (unchanged && out == lastFrame)
                return false;
            lastFrame = out;
        }
        else
        {
            lastFrame.clear();
        }
        return true;
    }
    catch (...)
    {
        // Whatever was half done, the next frame is built anew.
        keyStored = false;
        return false;
    }
}

void Analyzer::Impl::poll()
{
    try
    {
        installClock();
        clock.observe(engine->sampleRate.load());
        // A local copy, so the settings member stays that of the last built frame.
        const Settings s = engine->settings();
        if (hold.releasePending())
        {
            // Whatever checkRelease writes into these commands is thrown away; the stored commands
            // are not touched through them.
            Commands scratch;
            hold.checkRelease(s, scratch);
        }
        if (hold.holding() || valueOf(s, SettingId::timeBase) != kBeats)
            return;
        const bool multi = valueOf(s, SettingId::displayMode) == kMulti;
        const protocol::BeatSpan span = beatSpanOf(s);
        // In multi display the newest positions of all lanes are added up, so one advancing lane
        // is enough to move the total. An equal total is taken as no new audio and ends the poll.
        std::uint64_t total = 0;
        if (multi)
        {
            updateLanes(s);
            for (const auto& [id, lane] : lanes.lanes())
                total += lane->engine->ring.newest();
        }
        else
        {
            total = engine->ring.newest();
        }
        if (total == lastPolledTotal)
            return;
        lastPolledTotal = total;
        if (!multi)
        {
            single.advanceSweep(clock.positionFor(span), span);
            return;
        }
        const bool settingsChanged = !keyStored || s.values != lastKey.settings;
        // place runs first whatever the flag says, and a change from an earlier poll stays noted
        // until buildLanesFrame takes it.
        lanesPending = lanes.place(s, span, settingsChanged) || lanesPending;
    }
    catch (...)
    {
        keyStored = false;
    }
}

Analyzer::Analyzer(std::shared_ptr<Engine> engine, LiveEngines& liveEngines)
    : impl_(std::make_unique<Impl>(std::move(engine), liveEngines))
{
}

Analyzer::~Analyzer() = default;

bool Analyzer::nextFrame(std::vector<std::uint8_t>& out)
{
    return impl_->nextFrame(out);
}

void Analyzer::poll()
{
    impl_->poll();
}

bool Analyzer::buildFrame(std::vector<std::uint8_t>& out)
{
    return impl_->buildFrame(out);
}

Commands Analyzer::takeCommands()
{
    return impl_->takeCommands();
}

std::uint64_t Analyzer::updateLanes(const Settings& settings)
{
    return impl_->updateLanes(settings);
}

bool Analyzer::sourcesChanged()
{
    // Gathers the sources anew, with the display mode of the last built frame, because the
    // comparison reads what was gathered last.
    impl_->collectSources(valueOf(impl_->settings, SettingId::displayMode) == kMulti);
    return impl_->sourcesChanged();
}

void Analyzer::setColumns(std::uint64_t columns)
{
    const std::lock_guard lock(impl_->commandMutex);
    impl_->commands.columns = columns;
}

void Analyzer::freeze(bool frozen)
{
    impl_->freeze(frozen);
}

void Analyzer::pan(double seconds)
{
    // A value that is not finite leaves the stored pan alone, while a negative one is raised to 0.
    if (!std::isfinite(seconds))
        return;
    const double stored = std::max(0.0, seconds);
    const std::lock_guard lock(impl_->commandMutex);
    impl_->commands.panSeconds = stored;
}

void Analyzer::arm()
{
    const std::lock_guard lock(impl_->commandMutex);
    impl_->commands.arm = true;
}

void Analyzer::setView(double start, double end)
{
    // The last test also refuses a reversed or empty view. A refused call keeps the earlier view,
    // and one lock around both writes keeps the worker from pairing a new start with an old end.
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0.0 || end > 1.0 ||
        end - start < 1e-12)
        return;
    const std::lock_guard lock(impl_->commandMutex);
    impl_->commands.viewStart = start;
    impl_->commands.viewEnd = end;
}

void Analyzer::setPreviewFix(bool previewFix)
{
    const std::lock_guard lock(impl_->commandMutex);
    impl_->commands.previewFix = previewFix;
}

void Analyzer::reset()
{
    const std::lock_guard lock(impl_->commandMutex);
    // A counter, not a flag: it differs from the last key until a frame has been drawn with it, so
    // an attempt that draws nothing does not lose the reset.
    ++impl_->commands.resetCount;
}

void Analyzer::showTracks(std::span<const std::uint64_t> ids)
{
    impl_->lanes.showTracks(ids);
}

LaneList Analyzer::lanes() const
{
    return impl_->lanes.laneList();
}

TrackList Analyzer::tracks() const
{
    return impl_->lanes.trackList();
}

void Analyzer::setClock(TimeSource source)
{
    if (!source)
        return;
    const std::lock_guard lock(impl_->clockMutex);
    // The clock waits here until the next nextFrame or poll installs it; a second call before then
    // replaces the first.
    impl_->pendingClock = std::move(source);
}

} // namespace kelmar::engine::analysis
