// The native grid beneath the traces: time lines (even divisions, or musical lines locked to bars
// and beats), level lines at fixed dB steps in every row and a zero line in every row, in device
// pixels, and the band rectangles the renderer draws them with. The numbers are the page grid's,
// so that both sides draw the same lines. Pure functions, called on the render thread.
#pragma once

#include "editor/traces/geometry/band.h"
#include "editor/traces/geometry/trace_placement.h"
#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kelmar::editor
{

// Lines every step quarter notes, strong where they fall on a multiple of strongEvery.
struct TimeGridSteps
{
    double step = 1.0;
    double strongEvery = 4.0;

    bool operator==(const TimeGridSteps&) const = default;
};

struct TimeGridOptions
{
    GridDensity density = GridDensity::medium;
    BeatDivision division = BeatDivision::regular;
    double widthCss = 0.0; // the screen's width in page pixels
};

// position: 0..1 across the shown view.
struct TimeLine
{
    double position = 0.0;
    bool strong = false;

    bool operator==(const TimeLine&) const = default;
};

// A step of dB dB is drawn at the level 10^(-dB/20) of full scale above and below a row's centre.
struct LevelStep
{
    double dB = 0.0;
    bool strong = false;

    bool operator==(const LevelStep&) const = default;
};

struct GridLines
{
    struct Vertical
    {
        double x = 0.0;
        bool strong = false;
        bool operator==(const Vertical&) const = default;
    };
    struct Horizontal
    {
        double y = 0.0; // device pixel rows from the top
        bool axis = false;
        bool operator==(const Horizontal&) const = default;
    };

    double lineWidth = 1.0; // device pixels
    std::vector<Vertical> timeLines;
    std::vector<Horizontal> levelLines;
};

struct GridLineOptions
{
    GridType type = GridType::grid;
    GridDensity levelDensity = GridDensity::medium;
    std::uint32_t timeDivisions = 10;
    // Musical lines replace the divisions when present, even when empty.
    std::optional<std::vector<TimeLine>> timeLines;
};

// Step lengths in quarter notes, strictly decreasing, down to 1/1024.
std::vector<double> gridStepCandidates(double barQuarterNotes, BeatDivision division);

TimeGridSteps chooseGridSteps(double visibleQuarterNotes, double barQuarterNotes,
                              const TimeGridOptions& options);

// The musical lines of the shown part [start, end) of a window of spanQuarterNotes that starts at
// cycleStart; none without a span or a bar.
std::vector<TimeLine> musicalTimeLines(double cycleStart, double spanQuarterNotes,
                                       double barQuarterNotes, ShownRange shown,
                                       const TimeGridOptions& options);

std::uint32_t timeDivisions(GridDensity density) noexcept;

// Integer steps of 3 dB (0 = full scale, up to 4) whose lines lie at least gap pixels apart on a
// half row of pixels pixels, for the first of sizes that fits.
std::vector<int> spacedLevelSteps(double pixels, double gap, std::initializer_list<int> sizes);

// halfHeight: half a row in page pixels.
std::vector<LevelStep> levelGridSteps(double halfHeight, GridDensity density);

GridLines gridLines(std::uint32_t width, std::uint32_t height, std::size_t rowCount, double scale,
                    const GridLineOptions& options);

// The renderer's grid pass: time lines first, then level and zero lines. frame may be null (no
// frame shown); traceCount: the traces the draw has (view and lane traces).
std::vector<Band> gridBands(const TraceFrame* frame, const TraceView& view, std::size_t traceCount,
                            std::uint32_t width, std::uint32_t height, double scale);

} // namespace kelmar::editor
