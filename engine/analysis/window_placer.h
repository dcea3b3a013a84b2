// WindowPlacer: places a frame's Window for the trigger time base (searching the newest samples of
// the trigger view), for a frozen display (panning inside the held samples), and, through
// placeFreeWindow, for the free time base (a scrolling layout on whole columns). One per analyzer,
// frame worker thread only.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/trigger_state.h"
#include "engine/analysis/window.h"
#include "engine/channel_view.h"
#include "engine/engine.h"
#include "engine/sample_source.h"
#include "engine/settings.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

struct ColumnPlacement
{
    std::uint64_t start = 0;       // first sample of the window
    std::uint64_t length = 0;      // samples in the window
    std::uint64_t firstColumn = 0; // absolute index of the window's first column
    bool aligned = false;          // the window is whole columns of the layout
};

// The scrolling layout of samples b on c columns (0 taken as 1), column j covering samples
// floor(j × b / c) up to floor((j + 1) × b / c) from sample 0: the c whole columns before the one
// that holds sample p, which is still filling. When c ≥ b, or before c whole columns exist, the
// newest samples up to p from sample 0 on, not aligned. Exact in integers for c ≤ 16,384.
ColumnPlacement columnLayout(std::uint64_t position, std::uint64_t samples,
                             std::uint64_t columns) noexcept;

struct FreeWindow
{
    Window window;
    std::uint64_t length = 0; // samples the renderer draws from window.start
};

// The free time base's window ending at position: on whole columns when there are fewer columns
// than visible samples (consecutive frames then share columns), else the raw samples of the view
// with one sample before and two after for interpolation, never past max(position, newest).
FreeWindow placeFreeWindow(Window window, const Commands& commands, std::uint64_t position,
                           const SampleSource& source);

struct TriggeredWindow
{
    Window window;
    bool fired = false; // a single-shot trigger fired: the caller freezes the display
};

class WindowPlacer
{
public:
    // The live source is the engine's ring, read with its channel count; hold is the held copy
    // that a frozen display pans in. All three must outlive the placer.
    WindowPlacer(const Engine& engine, const ReadCounters& counters, const SampleSource& hold);

    // The trigger time base's window of window.span samples (the other fields as made by the
    // caller) for the display position. When nothing triggers: the newest samples after a synced
    // or free-running previous window, the previous window's start when redraw is set, else none.
    // None as well when the trigger view cannot be read.
    std::optional<TriggeredWindow> placeTriggered(Window window, const Settings& settings,
                                                  double sampleRate, std::uint64_t position,
                                                  protocol::ChannelView triggerView, bool redraw);

    // The frozen display's window inside the held samples, anchored where the last live window
    // showed, panned back by commands.panSeconds (NaN taken as 0) and at most 4 s before the held
    // end. A last live window of the beats time base counts as none: its positions are those of
    // a sweep image, not of the capture.
    Window placeFrozen(Window window, const Settings& settings, const Commands& commands,
                       double sampleRate) const;

    // The previous window (and with alsoLive the last live one) becomes the beats default.
    void reset(bool alsoLive);
    // Keeps the window of a built frame as the previous one, and as the last live one when the
    // display was not frozen.
    void recordWindow(const Window& window, bool frozen);
    // The single-shot trigger may fire again.
    void armSingleShot() noexcept { trigger_.singleArmed = true; }

    const std::optional<Window>& previousWindow() const noexcept { return previous_; }
    const std::optional<Window>& lastLiveWindow() const noexcept { return lastLive_; }
    const TriggerState& trigger() const noexcept { return trigger_; }

private:
    // The trigger view's samples of range, read only past what the last read left in samples_
    // (captured samples never change; the ring's check covers what is read now). Empty optional
    // when the read fails or no memory can be had.
    std::optional<std::span<const float>> readTriggerView(TriggerReadRange range,
                                                          protocol::ChannelView view);

    const Engine& engine_;
    const ReadCounters& counters_;
    const SampleSource& hold_;
    TriggerState trigger_;
    std::optional<Window> lastLive_;
    std::optional<Window> previous_;
    // samples_ holds the view's samples [readFrom_, readTo_) of a source of readChannels_
    // channels from readOffset_ on, while readValid_.
    std::vector<float> samples_;
    std::vector<float> scratch_;
    std::size_t readOffset_ = 0;
    std::uint64_t readFrom_ = 0;
    std::uint64_t readTo_ = 0;
    protocol::ChannelView readView_ = protocol::ChannelView::left;
    std::int32_t readChannels_ = 0;
    bool readValid_ = false;
};

} // namespace kelmar::engine::analysis
