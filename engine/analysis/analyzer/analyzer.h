// Analyzer: one editor's analysis. The UI thread gives it the page's commands (under the command
// mutex); the frame worker asks it for the next binary frame, built only when something that
// shapes the picture changed. Each operation below names its thread.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/lanes/track_list.h"
#include "engine/live_engines.h"
#include "engine/setting_schema.h"
#include "engine/settings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kelmar::engine
{
class Engine;
}

namespace kelmar::engine::analysis
{

// Everything besides the audio that shapes a frame. Equal only when every field is equal, so a
// NaN on either side counts as a change.
struct RenderKey
{
    std::array<double, kSettingCount> settings{};
    std::uint64_t columns = 0;
    double panSeconds = 0.0;
    bool frozen = false; // the display shows the hold
    double viewStart = 0.0;
    double viewEnd = 1.0;
    std::uint32_t laneSet = 0; // 0 in the single display
    bool previewFix = false;
    std::uint64_t resetCount = 0;

    friend bool operator==(const RenderKey&, const RenderKey&) = default;
};

// The window's length in samples and whether it was cut to the history that can be shown.
struct WindowSpan
{
    double span = 0.0;        // samples; 0 in the beats time base, where the sweep decides
    bool limited = false;     //
    std::uint64_t usable = 0; // samples that can be shown
};

struct WindowSpanInput
{
    double spanSeconds = 0.0;
    double sampleRate = 0.0;
    std::uint64_t capacity = 0; // of the held buffer while holding, else of the ring
    bool holding = false;
    bool multi = false;
    std::uint64_t heldLength = 0; // held end minus held start
    bool beats = false;
};

// The span cut to the history that can be shown: 7/8 of the capacity (the rest is the writer's
// margin), and while frozen no more than the hold. The frozen multi display keeps a reserve of
// the hold for the other lanes' offsets: at most one second of what 4.25 s leave spare, else an
// eighth of it.
WindowSpan windowSpan(const WindowSpanInput& in) noexcept;

class Analyzer
{
public:
    using TimeSource = std::function<std::uint64_t()>;

    Analyzer(std::shared_ptr<Engine> engine, LiveEngines& liveEngines);
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // Frame worker. The next frame into out, or false when nothing changed or none can be made
    // (out is then not a new frame). Never throws.
    bool nextFrame(std::vector<std::uint8_t>& out);
    // Frame worker, when no frame is wanted: keeps the beats sweeps moving. Never throws.
    void poll();
    // Frame worker: nextFrame without the comparison with the last delivered frame; it lets
    // what a step throws pass.
    bool buildFrame(std::vector<std::uint8_t>& out);
    // Frame worker: a copy of the commands; the single-shot arm is taken by it.
    Commands takeCommands();
    // Frame worker: brings the lanes up to date and decides whether compare is active; answers
    // the own track's id.
    std::uint64_t updateLanes(const Settings& settings);
    // Frame worker: a shown engine's channel count or rate differs from the last frame's.
    bool sourcesChanged();

    // UI thread: the page's commands; freeze comes from the worker's HoldControl too.
    void setColumns(std::uint64_t columns);
    void freeze(bool frozen);
    // A negative pan is taken as 0; one that is not finite is ignored.
    void pan(double seconds);
    void arm();
    // Ignored unless 0 <= start, end <= 1 and end - start >= 1e-12, both finite.
    void setView(double start, double end);
    void setPreviewFix(bool previewFix);
    void reset();

    // UI thread: the multi display's shown ids and its lists.
    void showTracks(std::span<const std::uint64_t> ids);
    LaneList lanes() const;
    TrackList tracks() const;
    // UI thread. The worker takes the new clock at its next frame or poll; an empty function is
    // ignored.
    void setClock(TimeSource source);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kelmar::engine::analysis
