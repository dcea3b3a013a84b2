/*
 * Pins down the grid behind the traces stage by stage: the candidate step lengths, the pair chosen
 * for a visible span, the positions of the time lines, the decibel lines that fit a row, and then
 * their conversion to whole pixels and coloured bands. The early stages use small inputs worked
 * out by hand, so when several tests fail, the earliest stage is the place to start. The last test
 * runs the same functions over a JSON table that is loaded once. Lines are compared by index, so a
 * change of order fails as well as a change of position.
 */
#include "editor/traces/geometry/grid_geometry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using engine::analysis::FrameFlag;
using nlohmann::json;

// The cases the page's grid canvas answers too.
const json& sharedCases()
{
    // Parsed once, at the first call. With exceptions turned off, a missing or malformed file
    // gives a discarded value instead of a throw; that is not an object, so the test reading the
    // table stops at its first assertion with a clear message.
    static const json table = []
    {
        std::ifstream file(VANTOREL_FIXTURE_DIR "/grid_cases.json");
        return json::parse(file, nullptr, false);
    }();
    return table;
}

// Any name other than coarse and fine gives medium.
GridDensity densityOf(const json& name)
{
    const std::string n = name.get<std::string>();
    return n == "coarse" ? GridDensity::coarse
           : n == "fine" ? GridDensity::fine
                         : GridDensity::medium;
}

// Halves from until a value is at or below 1/1024, and includes that value: 0.25 gives the nine
// values 1/4, 1/8 .. 1/1024. Halving a double here is exact, so the lists can be compared with ==.
std::vector<double> powersDown(double from)
{
    std::vector<double> values;
    for (double x = from;; x /= 2.0)
    {
        values.push_back(x);
        if (x <= 1.0 / 1024.0)
            return values;
    }
}

TEST(GridGeometryTest, StepCandidatesRunFromSixteenBarsToTheSmallestSubdivision)
{
    // In quarter notes, for a bar of four: sixteen bars, four bars, one bar, one quarter note,
    // then the halvings.
    std::vector<double> fourFour = {64.0, 16.0, 4.0, 1.0};
    for (const double x : powersDown(0.25))
        fourFour.push_back(x);
    EXPECT_EQ(gridStepCandidates(4.0, BeatDivision::regular), fourFour);

    // A bar of one quarter note is not listed twice.
    std::vector<double> oneOne = {16.0, 4.0, 1.0};
    for (const double x : powersDown(0.25))
        oneOne.push_back(x);
    EXPECT_EQ(gridStepCandidates(1.0, BeatDivision::regular), oneOne);

    // A bar of three gives 48, 12, 3 and 1 first, so index 4 is the first triplet step. Halving
    // 1/3 never lands on 1/1024: it goes from 1/768 to 1/1536. The end of the list is therefore
    // bracketed: the last step is at or below the limit, the one before it still above.
    const std::vector<double> triplets = gridStepCandidates(3.0, BeatDivision::triplets);
    EXPECT_EQ(triplets[4], 1.0 / 3.0);
    EXPECT_LE(triplets.back(), 1.0 / 1024.0);
    EXPECT_GT(triplets[triplets.size() - 2], 1.0 / 1024.0);
}

TEST(GridGeometryTest, StepsFollowTheVisibleSpanAndTheDensity)
{
    struct Case
    {
        std::string name;
        double span, bar;
        GridDensity density;
        BeatDivision division;
        double widthCss;
        // The distance between neighbouring lines, then between strong ones, both in quarter
        // notes: {1, 4} is a line on each beat and a strong one on each bar of four.
        TimeGridSteps steps;
    };
    const Case cases[] = {
        {"four bars", 16, 4, GridDensity::medium, BeatDivision::regular, 1000, {1, 4}},
        {"ten bars", 40, 4, GridDensity::medium, BeatDivision::regular, 1000, {4, 16}},
        {"half a bar", 2, 4, GridDensity::medium, BeatDivision::regular, 1000, {0.25, 1}},
        {"triplets", 3, 4, GridDensity::medium, BeatDivision::triplets, 1000, {1.0 / 3.0, 1}},
        {"coarse", 16, 4, GridDensity::coarse, BeatDivision::regular, 1000, {4, 16}},
        {"fine", 16, 4, GridDensity::fine, BeatDivision::regular, 1000, {0.25, 1}},
        // 0.25 / 16 × 400 = 6.25 px apart: too close.
        {"fine but narrow", 16, 4, GridDensity::fine, BeatDivision::regular, 400, {1, 4}},
    };
    // The span is in quarter notes and the width in CSS pixels, so neighbouring lines lie step /
    // span × width apart. The fine case has 0.25 / 16 × 1000 = 15.6 px and keeps its step; at a
    // width of 400 the same step is given up for the next coarser pair.
    for (const Case& c : cases)
        EXPECT_EQ(chooseGridSteps(c.span, c.bar, {c.density, c.division, c.widthCss}), c.steps)
            << c.name;
}

TEST(GridGeometryTest, MusicalLinesFallOnTheBeatsInsideTheShownView)
{
    const TimeGridOptions options{GridDensity::medium, BeatDivision::regular, 1000};
    // Four bars of 4/4 from quarter note 2: beats at 3 .. 17, bar lines at 4, 8, 12, 16.
    const std::vector<TimeLine> lines = musicalTimeLines(2.0, 16.0, 4.0, {0.0, 1.0}, options);
    // The view runs from 2 to 18 and the beats 3 to 17 lie inside it, which makes 15. Positions
    // are fractions of the shown view: beat 3 is at (3 - 2) / 16, beat 17 at (17 - 2) / 16.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_DOUBLE_EQ(lines[0].position, 1.0 / 16.0);
    EXPECT_FALSE(lines[0].strong);
    EXPECT_TRUE(lines[1].strong);
    EXPECT_DOUBLE_EQ(lines.back().position, 15.0 / 16.0);
    // The right half of a window from quarter note -8: no line on the view's own edges.
    const std::vector<TimeLine> half = musicalTimeLines(-8.0, 32.0, 4.0, {0.5, 1.0}, options);
    // The window runs from -8 to 24, so its right half shows 8 to 24. Beats 9 to 23 remain, as 8
    // and 24 are the edges. Positions refer to the shown half, not to the window: beat 9 is at (9
    // - 8) / 16.
    ASSERT_EQ(half.size(), 15u);
    EXPECT_DOUBLE_EQ(half[0].position, 1.0 / 16.0);
    EXPECT_TRUE(half[3].strong); // quarter note 12

    // An empty span or a negative bar length has no lines; neither may reach a division or a loop
    // that relies on a positive length.
    EXPECT_TRUE(musicalTimeLines(0.0, 0.0, 4.0, {0.0, 1.0}, options).empty());
    EXPECT_TRUE(musicalTimeLines(0.0, 16.0, -1.0, {0.0, 1.0}, options).empty());
    // A position so far out that a beat has no precision left still ends.
    EXPECT_LE(musicalTimeLines(1e17, 16.0, 4.0, {0.0, 1.0}, options).size(), 16u);
    // More than 4096 lines (a float frame field can even be infinite) give none rather than a
    // walk without end: 4097 bars of one line each are too many, 4096 are drawn.
    const double infinite = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(musicalTimeLines(0.0, infinite, 4.0, {0.0, 1.0}, options).empty());
    EXPECT_TRUE(musicalTimeLines(0.0, 1e30, 4.0, {0.0, 1.0}, options).empty());
    EXPECT_TRUE(musicalTimeLines(0.0, 16.0, 1e-30, {0.0, 1.0}, options).empty());
    // 4098 bars have 4097 bar lines strictly inside the view, one over the limit. The 4097 bars of
    // the next check have 4096, because the lines on the two edges are not counted.
    EXPECT_TRUE(musicalTimeLines(0.0, 4097.0 * 4.0 + 4.0, 4.0, {0.0, 1.0}, options).empty());
    EXPECT_EQ(musicalTimeLines(0.0, 4097.0 * 4.0, 4.0, {0.0, 1.0}, options).size(), 4096u);
}

TEST(GridGeometryTest, LevelStepsKeepTheirLinesApart)
{
    EXPECT_EQ(timeDivisions(GridDensity::coarse), 5u);
    EXPECT_EQ(timeDivisions(GridDensity::medium), 10u);
    EXPECT_EQ(timeDivisions(GridDensity::fine), 20u);

    using Steps = std::vector<int>;
    EXPECT_EQ(spacedLevelSteps(20, 8, {1, 2}), Steps{0}) << "neither list fits a 40 px row";
    EXPECT_EQ(spacedLevelSteps(7, 8, {1, 2}), Steps{}) << "nor the full-scale lines a 14 px one";
    // Consecutive steps draw closer: 0, 2, 4 needs (10^(-6/20) - 10^(-12/20)) × p >= 8, p > 32;
    // all five need (10^(-9/20) - 10^(-12/20)) × p >= 8, p >= 77.3.
    EXPECT_EQ(spacedLevelSteps(32, 8, {1, 2}), Steps{0});
    // 0.25 × 33 = 8.25 px between steps 2 and 4 is just enough, while 32 px falls a hair short of
    // 8.
    EXPECT_EQ(spacedLevelSteps(33, 8, {1, 2}), (Steps{0, 2, 4}));
    EXPECT_EQ(spacedLevelSteps(77, 8, {1, 2}), (Steps{0, 2, 4}));
    EXPECT_EQ(spacedLevelSteps(78, 8, {1, 2}), (Steps{0, 1, 2, 3, 4}));

    const std::vector<LevelStep> medium = levelGridSteps(100, GridDensity::medium);
    ASSERT_EQ(medium.size(), 5u);
    EXPECT_EQ(medium[4], (LevelStep{12.0, false}));
    EXPECT_EQ(levelGridSteps(100, GridDensity::coarse).size(), 3u);
    // Fine: strong 3 dB steps with 1 dB steps between them where those are 6 px apart.
    const std::vector<LevelStep> fine = levelGridSteps(100, GridDensity::fine);
    // The nine lines are 0 to 6 dB in steps of one, then 9 and 12. The narrowest 1 dB gap that
    // still passes, from 5 to 6 dB, is 6.1 px.
    ASSERT_EQ(fine.size(), 9u);
    EXPECT_EQ(fine[0], (LevelStep{0.0, true}));
    EXPECT_EQ(fine[1], (LevelStep{1.0, false}));
    EXPECT_EQ(fine[2], (LevelStep{2.0, false}));
    EXPECT_EQ(fine[3], (LevelStep{3.0, true}));
    EXPECT_EQ(fine[6], (LevelStep{6.0, true}));
    // (10^(-6/20) - 10^(-7/20)) × 100 = 5.4: none from 6 dB down.
    EXPECT_EQ(fine[7], (LevelStep{9.0, true}));
    EXPECT_EQ(fine.back(), (LevelStep{12.0, true}));
}

TEST(GridGeometryTest, LinesAreWholePixelsWideAndOnPixelCentresWhenOdd)
{
    struct Case
    {
        double scale, lineWidth, offset;
    };
    // The scale is rounded to a whole line width of at least 1 px. An odd width is centred on a
    // half pixel: 1 px at 250.5 covers 250 to 251 exactly. An even width is centred on a pixel
    // edge: 2 px at 250 covers 249 to 251. Otherwise the line would be blurred over partly covered
    // pixels.
    for (const Case c : {Case{1.0, 1.0, 0.5}, Case{1.5, 2.0, 0.0}, Case{2.0, 2.0, 0.0},
                         Case{2.5, 3.0, 0.5}, Case{0.5, 1.0, 0.5}})
    {
        const GridLines grid = gridLines(1000, 500, 1, c.scale, {});
        EXPECT_EQ(grid.lineWidth, c.lineWidth) << c.scale;
        ASSERT_FALSE(grid.levelLines.empty());
        // The zero line of one row, at the middle.
        EXPECT_EQ(grid.levelLines.back().y, 250.0 + c.offset) << c.scale;
    }
    const GridLines fine =
        gridLines(1000, 500, 1, 1.0, {GridType::grid, GridDensity::medium, 20, std::nullopt});
    // Twenty divisions of 50 px have 19 lines between them, as the outer edges get none.
    ASSERT_EQ(fine.timeLines.size(), 19u);
    EXPECT_EQ(fine.timeLines[0].x, 50.5);

    // Without a grid, only the zero line of each row.
    for (const GridType type : {GridType::none, GridType::ticks})
    {
        const GridLines bare =
            gridLines(1000, 400, 2, 1.0, {type, GridDensity::medium, 10, std::nullopt});
        EXPECT_TRUE(bare.timeLines.empty());
        ASSERT_EQ(bare.levelLines.size(), 2u);
        EXPECT_EQ(bare.levelLines[0].y, 100.5);
        EXPECT_EQ(bare.levelLines[1].y, 300.5);
        EXPECT_TRUE(bare.levelLines[0].axis);
    }
    // A 40 px row (half height 20 px): only the lines at full scale, then the zero line.
    const GridLines rows = gridLines(1000, 400, 10, 1.0, {});
    // Ten rows give two full-scale lines and one zero line each. The level lines of all rows come
    // first, so the zero lines start at index 20 and are painted over them.
    ASSERT_EQ(rows.levelLines.size(), 30u);
    EXPECT_EQ(rows.levelLines[0].y, 0.5);
    EXPECT_EQ(rows.levelLines[1].y, 40.5);
    EXPECT_EQ(rows.levelLines[20].y, 20.5);
    // Musical lines replace the divisions, also when there are none.
    GridLineOptions musical;
    // An engaged but empty list differs from std::nullopt: it means musical lines that happen to
    // be none, so the ten divisions must not come back.
    musical.timeLines = std::vector<TimeLine>{};
    EXPECT_TRUE(gridLines(1000, 400, 1, 1.0, musical).timeLines.empty());
}

TEST(GridGeometryTest, BandsDrawTimeLinesThenLevelLinesInTheViewsColours)
{
    TraceView view;
    view.grid = {0.2f, 0.2f, 0.2f, 1.0f};
    view.axis = {0.5f, 0.5f, 0.5f, 1.0f};
    view.layout = ViewLayout::stacked;
    view.emptyFrameLanes = 2;

    // No frame: the empty lanes' rows, ten divisions.
    const std::vector<Band> empty = gridBands(nullptr, view, 0, 1000, 400, 1.0);
    const GridLines lines = gridLines(1000, 400, 2, 1.0, {});
    ASSERT_EQ(empty.size(), lines.timeLines.size() + lines.levelLines.size());
    EXPECT_EQ(empty[0], (Band{100.0f, 101.0f, 0.0f, 400.0f, view.grid, 1, 0, 0, 0.0f}));
    // Bands measure height up from the bottom edge, grid lines down from the top. The last zero
    // line, at y = 300.5 of 400, is therefore centred on 99.5 and covers 99 to 100.
    const Band& zero = empty.back();
    EXPECT_EQ(zero, (Band{0.0f, 1000.0f, 99.0f, 100.0f, view.axis, 0, 1, 0, 0.0f}));

    // A synced frame of four bars: musical lines, strong on the bars.
    TraceFrame frame;
    frame.flags = FrameFlag::synced | FrameFlag::triggered;
    frame.cycleStart = 0.0;
    frame.spanQuarterNotes = 16.0;
    frame.barQuarterNotes = 4.0;
    const std::vector<Band> synced = gridBands(&frame, view, 1, 1600, 400, 1.0);
    ASSERT_GE(synced.size(), 15u);
    // 1600 px for 16 quarter notes puts a beat every 100 px. Index 0 is beat 1; index 3 is beat 4,
    // a bar line, and so takes the axis colour.
    EXPECT_EQ(synced[0].left, 100.0f);
    EXPECT_EQ(synced[0].colour, view.grid);
    EXPECT_EQ(synced[3].colour, view.axis);
    // Without a tempo the divisions stand in.
    frame.flags = frame.flags | FrameFlag::noTempo;
    // The first of ten divisions of 1600 px, instead of the first beat at 100.
    EXPECT_EQ(gridBands(&frame, view, 1, 1600, 400, 1.0)[0].left, 160.0f);
    // The traces decide the rows: three stacked lanes.
    const std::vector<Band> three = gridBands(&frame, view, 3, 1600, 600, 1.0);
    // Three rows of 200 px, although emptyFrameLanes is still 2. The lowest zero line is centred
    // 99.5 px above the bottom edge, so its upper side is at 100.
    EXPECT_EQ(three.back().top, 100.0f);
}

TEST(GridGeometryTest, TheNativeGridDrawsThePagesLines)
{
    const json& table = sharedCases();
    ASSERT_TRUE(table.is_object()) << "grid_cases.json is missing or broken";
    // An empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(table.at("levelSteps").empty());
    for (const json& c : table.at("levelSteps"))
    {
        const std::vector<int> strides = c.at("strides").get<std::vector<int>>();
        std::vector<int> steps;
        // The strides are passed as a braced list, whose length is fixed in the source, so lists
        // of one and of two each need their own call.
        if (strides.size() == 1)
            steps = spacedLevelSteps(c.at("pixels"), c.at("gap"), {strides[0]});
        else
            steps = spacedLevelSteps(c.at("pixels"), c.at("gap"), {strides[0], strides[1]});
        EXPECT_EQ(steps, c.at("steps").get<std::vector<int>>()) << c.dump();
    }
    for (const json& c : table.at("gridLevelSteps"))
    {
        std::vector<LevelStep> expected;
        for (const json& step : c.at("steps"))
            expected.push_back({step.at(0).get<double>(), step.at(1).get<bool>()});
        EXPECT_EQ(levelGridSteps(c.at("halfHeight"), densityOf(c.at("density"))), expected)
            << c.dump();
    }
    ASSERT_FALSE(table.at("gridLines").empty());
    for (const json& c : table.at("gridLines"))
    {
        const std::string name = c.at("name").get<std::string>();
        const std::string type = c.at("type").get<std::string>();
        GridLineOptions options;
        options.type = type == "none"    ? GridType::none
                       : type == "ticks" ? GridType::ticks
                                         : GridType::grid;
        options.levelDensity = densityOf(c.at("density"));
        // One density in the table sets both the level lines and the number of time divisions.
        options.timeDivisions = timeDivisions(options.levelDensity);
        // Without the key the option stays unset and the divisions are drawn; with it, even an
        // empty list replaces them.
        if (c.contains("musicalLines"))
        {
            options.timeLines.emplace();
            for (const json& line : c.at("musicalLines"))
                options.timeLines->push_back({line.at(0).get<double>(), line.at(1).get<bool>()});
        }
        const GridLines grid =
            gridLines(c.at("width"), c.at("height"), c.at("rows"), c.at("ratio"), options);
        EXPECT_EQ(grid.lineWidth, c.at("lineWidth").get<double>()) << name;
        const auto expectLines = [&](const auto& lines, const json& want, const char* what)
        {
            // A failed ASSERT returns only from this lambda. That keeps the loop from indexing
            // past the shorter list, and the other list of the case is still compared.
            ASSERT_EQ(lines.size(), want.size()) << name << ": " << what;
            for (std::size_t i = 0; i < lines.size(); ++i)
            {
                const double position = [&]
                {
                    // Time lines have x and strong, level lines y and axis. The choice is made at
                    // compile time, which works because lines is a generic parameter: the branch
                    // naming the absent member is not instantiated.
                    if constexpr (requires { lines[i].x; })
                        return lines[i].x;
                    else
                        return lines[i].y;
                }();
                const bool mark = [&]
                {
                    if constexpr (requires { lines[i].strong; })
                        return lines[i].strong;
                    else
                        return lines[i].axis;
                }();
                // Positions may differ by rounding, hence the tolerance; the count, the order and
                // the marks must match exactly.
                EXPECT_NEAR(position, want[i].at(0).get<double>(), 1e-9)
                    << name << ": " << what << " " << i;
                EXPECT_EQ(mark, want[i].at(1).get<bool>()) << name << ": " << what << " " << i;
            }
        };
        expectLines(grid.timeLines, c.at("timeLines"), "time line");
        expectLines(grid.levelLines, c.at("levelLines"), "level line");
    }
}

} // namespace
} // namespace kelmar::editor
