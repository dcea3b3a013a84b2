/*
 * Works out where grid lines go and turns them into coloured rectangles. gridBands drives it: it
 * finds the row count, asks musicalTimeLines for bar-locked lines when the frame is synced and has
 * a tempo, and passes the options to gridLines, which snaps every line to device pixels. Step
 * lengths in quarter notes come from chooseGridSteps, which picks from the sorted list of
 * gridStepCandidates, and level lines come from levelGridSteps, which keeps only steps that lie
 * far enough apart. Spacing is judged in page pixels while positions are in device pixels, so the
 * scale is divided out before each spacing test.
 */
#include "editor/traces/geometry/grid_geometry.h"

#include "editor/traces/geometry/lane_rows.h"

#include <algorithm>
#include <cmath>

namespace kelmar::editor
{
namespace
{

constexpr double kSmallest = 1.0 / 1024.0;
// Used relative to the step when candidates are compared, but as an absolute amount for line
// positions and strong beats.
constexpr double kTolerance = 1e-6;
// The most multiples of a step that the musical lines visit.
constexpr std::size_t kMostTimeLines = 4096;
// A level step is 3 dB; the grid reaches 12 dB below full scale.
constexpr int kLastStep = 4;

double stepLevel(double dB) noexcept
{
    return std::pow(10.0, -dB / 20.0);
}

double beatSubdivision(BeatDivision division) noexcept
{
    return division == BeatDivision::triplets ? 1.0 / 3.0 : 0.25;
}

// The smallest candidate above x by more than the tolerance, or 4x.
double nextAbove(const std::vector<double>& candidates, double x) noexcept
{
    // The list is strictly decreasing, so the first hit from the back is the smallest one above x.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (*it - x > kTolerance * x)
            return *it;
    return 4.0 * x;
}

// The largest candidate below x by more than the tolerance.
std::optional<double> nextBelow(const std::vector<double>& candidates, double x) noexcept
{
    for (const double c : candidates)
        if (x - c > kTolerance * x)
            return c;
    return std::nullopt;
}

} // namespace

std::vector<double> gridStepCandidates(double barQuarterNotes, BeatDivision division)
{
    std::vector<double> values;
    // A bar that is not a positive number (no tempo map) contributes no bar lengths.
    if (barQuarterNotes > 0.0 && std::isfinite(barQuarterNotes))
        values = {16.0 * barQuarterNotes, 4.0 * barQuarterNotes, barQuarterNotes};
    values.push_back(1.0);
    // The value is stored before the test, so the list ends with the first one at or below the
    // limit: 1/1024 for quarters, 1/1536 for triplets.
    for (double x = beatSubdivision(division);; x /= 2.0)
    {
        values.push_back(x);
        if (x <= kSmallest)
            break;
    }
    // Bar lengths can fall between or below the beat values, so the list is sorted before
    // neighbours are compared. A bar of 1 quarter note gives 16, 4, 1 and a second 1, which is
    // dropped.
    std::sort(values.begin(), values.end(), std::greater<>());
    std::vector<double> candidates;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (i == 0 || values[i - 1] - values[i] > kTolerance * values[i])
            candidates.push_back(values[i]);
    return candidates;
}

TimeGridSteps chooseGridSteps(double visibleQuarterNotes, double barQuarterNotes,
                              const TimeGridOptions& options)
{
    const double e = visibleQuarterNotes;
    const double b = barQuarterNotes;
    const bool triplets = options.division == BeatDivision::triplets;
    const std::vector<double> candidates = gridStepCandidates(b, options.division);

    // The medium step: one line per bar from 8 visible bars up, one per quarter note from one bar
    // up, and a subdivision of the beat below that.
    double c = e >= 8.0 * b ? b : e >= b ? 1.0 : beatSubdivision(options.division);
    // Shortens the step until at least four fit in view or the limit is reached. With 0.5 quarter
    // notes visible, 0.25 becomes 0.125 and stays. Triplets go from 1 to 1/3, since 1/2 is not on
    // their list.
    while (e < 4.0 * c && c > kSmallest)
        c = triplets && std::fabs(c - 1.0) < kTolerance ? 1.0 / 3.0 : c / 2.0;
    double strong = 1.0;
    if (triplets && c < 0.999999)
        strong = nextAbove(candidates, c);
    else if (e >= 8.0 * b)
        strong = 4.0 * b;
    else if (e >= b)
        strong = b;
    else if (c < 0.25)
        strong = 0.25;

    // Coarse moves one candidate up and fine one down from the medium step. For 16 visible quarter
    // notes in bars of 4, medium is 1 with strong lines every 4, coarse is 4 with strong every 16,
    // and regular fine is 0.25 with strong every 1.
    if (options.density == GridDensity::coarse)
    {
        const double step = nextAbove(candidates, c);
        return {step, nextAbove(candidates, step)};
    }
    if (options.density == GridDensity::fine)
    {
        const std::optional<double> t = nextBelow(candidates, c);
        // Only when its lines stay at least 8 page pixels apart.
        if (t && *t / e * options.widthCss >= 8.0)
            return {*t, nextAbove(candidates, *t)};
    }
    // Fine also ends here when no shorter candidate exists or its lines would be too close.
    return {c, strong};
}

std::vector<TimeLine> musicalTimeLines(double cycleStart, double spanQuarterNotes,
                                       double barQuarterNotes, ShownRange shown,
                                       const TimeGridOptions& options)
{
    std::vector<TimeLine> lines;
    // Written as negated comparisons so that NaN is turned away too.
    if (!(spanQuarterNotes > 0.0) || !(barQuarterNotes > 0.0))
        return lines;
    const double o = cycleStart + shown.start * spanQuarterNotes;
    const double s = (shown.end - shown.start) * spanQuarterNotes;
    const TimeGridSteps steps = chooseGridSteps(s, barQuarterNotes, options);
    // The steps follow the bar, not the screen: a span of very many bars (or an infinite one)
    // would give more lines than the widest screen has room for, and far from zero k + 1 may
    // equal k. Either way the walk gives up and draws no musical lines, as the page's grid does.
    std::size_t visited = 0;
    // Starts at the first multiple above the left edge and computes each position as k times the
    // step, so no rounding error builds up. From 2.5 with a step of 1 the first line is at 3.
    // Lines on either edge of the view are left out.
    for (double k = std::floor(o / steps.step) + 1.0; k * steps.step < o + s - kTolerance; k += 1.0)
    {
        if (++visited > kMostTimeLines)
            return {};
        const double t = k * steps.step;
        if (t > o + kTolerance)
        {
            const double beats = t / steps.strongEvery;
            // Strong when the position is a whole multiple of strongEvery, within the tolerance:
            // with 4, position 8 gives 2 and is strong, 9 gives 2.25 and is not.
            lines.push_back({(t - o) / s, std::fabs(beats - std::round(beats)) < kTolerance});
        }
    }
    return lines;
}

std::uint32_t timeDivisions(GridDensity density) noexcept
{
    switch (density)
    {
    case GridDensity::coarse:
        return 5;
    case GridDensity::fine:
        return 20;
    case GridDensity::medium:
        break;
    }
    return 10;
}

std::vector<int> spacedLevelSteps(double pixels, double gap, std::initializer_list<int> sizes)
{
    // Past the last step the level is 0, the row's centre, so the lowest line must also keep its
    // distance from the zero line.
    const auto level = [](int k) { return k > kLastStep ? 0.0 : stepLevel(3.0 * k); };
    for (const int z : sizes)
    {
        // A size of zero or less would keep the loop below from ever getting past the last step.
        if (z <= 0)
            continue;
        std::vector<int> steps;
        bool spaced = true;
        for (int k = 0; k <= kLastStep && spaced; k += z)
        {
            steps.push_back(k);
            // On 40 pixels with a gap of 8, size 1 fails between 9 and 12 dB, which lie about 4
            // pixels apart; size 2 passes with about 10 and gives steps 0, 2 and 4.
            spaced = (level(k) - level(k + z)) * pixels >= gap;
        }
        if (spaced)
            return steps;
    }
    // No size fits, but the full-scale line alone still clears the zero line.
    if (pixels >= gap)
        return {0};
    return {};
}

std::vector<LevelStep> levelGridSteps(double halfHeight, GridDensity density)
{
    constexpr double kGap = 8.0;
    constexpr double kSubGap = 6.0;
    std::vector<LevelStep> steps;
    if (density == GridDensity::coarse)
    {
        for (const int k : spacedLevelSteps(halfHeight, kGap, {2}))
            steps.push_back({3.0 * k, false});
        return steps;
    }
    const std::vector<int> n = spacedLevelSteps(halfHeight, kGap, {1, 2});
    if (density != GridDensity::fine)
    {
        for (const int k : n)
            steps.push_back({3.0 * k, false});
        return steps;
    }
    // Single dB lines are added only when every 3 dB step is shown; with size 2 the neighbours are
    // 6 dB apart.
    const bool allFive = n.size() == kLastStep + 1;
    for (const int k : n)
    {
        steps.push_back({3.0 * k, true});
        if (!allFive || k >= kLastStep)
            continue;
        bool apart = true;
        // All three 1 dB gaps of this interval must be wide enough. Gaps shrink with depth, so at
        // a half height of 100 the intervals from 0 and 3 dB are split and the deeper ones are
        // not.
        for (int d = 3 * k; d < 3 * k + 3; ++d)
            apart = apart && (stepLevel(d) - stepLevel(d + 1)) * halfHeight >= kSubGap;
        if (apart)
        {
            steps.push_back({3.0 * k + 1.0, false});
            steps.push_back({3.0 * k + 2.0, false});
        }
    }
    return steps;
}

GridLines gridLines(std::uint32_t width, std::uint32_t height, std::size_t rowCount, double scale,
                    const GridLineOptions& options)
{
    GridLines grid;
    grid.lineWidth = std::max(1.0, std::round(scale));
    // Odd widths sit on pixel centres.
    const double f = std::fmod(grid.lineWidth, 2.0) / 2.0;
    const auto w = static_cast<double>(width);
    const auto h = static_cast<double>(height);
    const std::vector<LaneRow> rows = laneRows(rowCount, ViewLayout::stacked, false);

    if (options.type == GridType::grid)
    {
        const auto vertical = [&](double position, bool strong) {
            grid.timeLines.push_back({std::floor(w * position + 0.5) + f, strong});
        };
        if (options.timeLines)
        {
            for (const TimeLine& line : *options.timeLines)
                vertical(line.position, line.strong);
        }
        else
        {
            const std::uint32_t n = options.timeDivisions;
            // Runs from 1 to n - 1, so the picture's edges get no line, and an n of 0 or 1 gives
            // none.
            for (std::uint32_t i = 1; i < n; ++i)
                vertical(static_cast<double>(i) / n, false);
        }
        for (const LaneRow& row : rows)
        {
            // The clip range of 2 covers the height, hence the factor 0.5: 800 device pixels, a
            // half height of 1 and a scale of 2 give 200 page pixels.
            const double halfPagePixels = h * row.halfHeight * 0.5 / std::max(scale, 1.0);
            for (const LevelStep& step : levelGridSteps(halfPagePixels, options.levelDensity))
                for (const double sign : {1.0, -1.0})
                {
                    const double level = sign * stepLevel(step.dB) * row.halfHeight + row.center;
                    grid.levelLines.push_back(
                        {std::floor((1.0 - level) * 0.5 * h + 0.5) + f, step.strong});
                }
        }
    }
    // Outside the type test, so the zero lines are there for every grid type.
    for (const LaneRow& row : rows)
        grid.levelLines.push_back({std::floor((1.0 - row.center) * 0.5 * h + 0.5) + f, true});
    return grid;
}

std::vector<Band> gridBands(const TraceFrame* frame, const TraceView& view, std::size_t traceCount,
                            std::uint32_t width, std::uint32_t height, double scale)
{
    constexpr std::size_t kMostTraces = 16;
    const std::size_t traces = std::min(traceCount, kMostTraces);
    // Without traces the row count comes from the view, so an empty stacked picture still shows
    // its rows.
    std::size_t rowCount = view.layout == ViewLayout::stacked ? view.emptyFrameLanes : 1;
    if (traces > 0)
        rowCount = laneRows(traces, view.layout, frame != nullptr && frame->compared()).size();

    const TraceView::GridChoice& choice = view.gridChoice;
    GridLineOptions options;
    options.type = choice.type;
    options.levelDensity = choice.level;
    options.timeDivisions = timeDivisions(choice.time);
    using engine::analysis::FrameFlag;
    using engine::analysis::hasFlag;
    if (frame != nullptr && hasFlag(frame->flags, FrameFlag::synced) &&
        !hasFlag(frame->flags, FrameFlag::noTempo))
    {
        const TimeGridOptions time{choice.time, choice.division,
                                   static_cast<double>(width) / std::max(scale, 1.0)};
        // Once set, even an empty result replaces the even divisions, so a walk that gave up
        // leaves no time lines.
        options.timeLines =
            musicalTimeLines(frame->cycleStart, frame->spanQuarterNotes, frame->barQuarterNotes,
                             {view.viewStart, view.viewEnd}, time);
    }
    const GridLines grid = gridLines(width, height, rowCount, scale, options);

    std::vector<Band> bands;
    bands.reserve(grid.timeLines.size() + grid.levelLines.size());
    const auto half = static_cast<float>(grid.lineWidth / 2.0);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    for (const GridLines::Vertical& line : grid.timeLines)
    {
        Band band;
        band.left = static_cast<float>(line.x) - half;
        band.right = static_cast<float>(line.x) + half;
        band.bottom = 0.0f;
        band.top = h;
        band.colour = line.strong ? view.axis : view.grid;
        band.softX = 1;
        bands.push_back(band);
    }
    for (const GridLines::Horizontal& line : grid.levelLines)
    {
        Band band;
        band.left = 0.0f;
        band.right = w;
        // Line positions count from the top, bands from the bottom: y 20.5 in a height of 100 with
        // half 0.5 gives 79 to 80.
        band.bottom = h - static_cast<float>(line.y) - half;
        band.top = h - static_cast<float>(line.y) + half;
        band.colour = line.axis ? view.axis : view.grid;
        band.softY = 1;
        bands.push_back(band);
    }
    return bands;
}

} // namespace kelmar::editor
