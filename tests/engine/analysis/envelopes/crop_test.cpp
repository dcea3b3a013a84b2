/*
 * Pins down which samples of a run a view needs, with worked numbers for views inside, across and
 * outside the run. The parameterized test feeds cropSpan and compares the crop field by field; the
 * later tests cover the choice between columns and upsampling built on top of it, and the number
 * of points drawn per sample.
 */
#include "engine/analysis/envelopes/crop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace kelmar::engine::analysis
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct CropCase
{
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    double span, base, viewStart, viewEnd;
    std::uint64_t margin;
    bool useMargin;
    Crop expected; // pointsPerSample stays 1
};

// googletest finds this by argument lookup when it prints a parameter; without it the struct would
// appear as raw bytes.
void PrintTo(const CropCase& c, std::ostream* os)
{
    *os << c.name;
}

class CropSpan : public ::testing::TestWithParam<CropCase>
{
};

TEST_P(CropSpan, GivesTheCrop)
{
    const CropCase& c = GetParam();
    // start + startFraction is the view's first position. In insideWithoutMargins that is 0.5 +
    // 0.25 * 100 = 25.5; the crop starts 7 samples before 25, at 18, which leaves a fraction of
    // 7.5. A span below one sample or an infinite one gives an all-zero crop.
    const Crop got = cropSpan(c.span, c.base, c.viewStart, c.viewEnd, c.margin, c.useMargin);
    EXPECT_EQ(got.start, c.expected.start);
    EXPECT_EQ(got.end, c.expected.end);
    EXPECT_THAT(got.startFraction, ::testing::NanSensitiveDoubleEq(c.expected.startFraction));
    EXPECT_THAT(got.visible, ::testing::NanSensitiveDoubleEq(c.expected.visible));
    EXPECT_EQ(got.lead, c.expected.lead);
    EXPECT_EQ(got.tail, c.expected.tail);
    EXPECT_EQ(got.margin, c.expected.margin);
}

// Crop fields: start, end, startFraction, visible, lead, tail, margin.
INSTANTIATE_TEST_SUITE_P(
    Views, CropSpan,
    ::testing::Values(
        CropCase{"wholeWithMargins", 100, 0, 0, 1, 7, true, {0, 114, 7, 100, 7, 7, 7}},
        CropCase{"insideWithoutMargins", 100, 0.5, 0.25, 0.5, 7, false, {18, 59, 7.5, 25, 7, 7, 0}},
        CropCase{"belowOneSample", 0.5, 0, 0, 1, 7, true, {0, 0, 0, 0, 0, 0, 0}},
        CropCase{"notFinite",
                 std::numeric_limits<double>::infinity(),
                 0,
                 0,
                 1,
                 7,
                 true,
                 {0, 0, 0, 0, 0, 0, 0}},
        CropCase{"leftOfTheRun", 100, -30, 0, 0.5, 7, false, {0, 28, -30, 50, 0, 7, 0}},
        CropCase{"wholeViewLeftOfTheRun", 100, -200, 0, 0.5, 7, true, {0, 15, -193, 50, 7, 7, 7}},
        CropCase{"rightOfTheRun", 100, 250, 0, 0.5, 7, false, {92, 100, 158, 50, 7, 0, 0}},
        CropCase{"fractionalSpan", 100.5, 0, 0, 1, 7, false, {0, 100, 0, 100.5, 0, 0, 0}},
        CropCase{"nanViewStart", 100, 0, kNaN, 0.5, 7, false, {0, 58, kNaN, kNaN, 0, 7, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CropForColumns, ChoosesColumnsOrUpsampling)
{
    // 1000 columns for 480 samples is about 2.08 per sample, rounded up to 3 and then lifted to
    // the least value, 4.
    const Crop up = cropForColumns(480, 0, 0, 1, 1000, true);
    EXPECT_EQ(up.margin, kUpsampleMargin);
    EXPECT_EQ(up.lead, 16u);
    EXPECT_EQ(up.end, 480u + 32u);
    EXPECT_EQ(up.pointsPerSample, 4u);

    const Crop columns = cropForColumns(480, 0, 0, 1, 100, true);
    EXPECT_EQ(columns.margin, kColumnMargin);
    EXPECT_EQ(columns.end, 480u + 14u);
    EXPECT_EQ(columns.pointsPerSample, 1u);

    // Exactly as many samples as columns still draws raw samples; margins inside the run.
    const Crop inside = cropForColumns(480, 0, 0.5, 1, 240, false);
    // The view covers samples 240 to 480. There are 16 samples to its left inside the run, but
    // none to its right, hence a tail of 0.
    EXPECT_EQ(inside.margin, 0u);
    EXPECT_EQ(inside.lead, 16u);
    EXPECT_EQ(inside.tail, 0u);
    EXPECT_EQ(inside.pointsPerSample, 4u);
}

TEST(PointsPerSample, IsCeilOfColumnsPerSampleClampedToFourToSixteen)
{
    // The ratios here are 0.4, 10 and 100 columns per sample, giving 4, 10 and 16. A sample count
    // that is zero, negative or NaN gives 1.
    EXPECT_EQ(pointsPerSample(1000, 400), 4u);
    EXPECT_EQ(pointsPerSample(100, 1000), 10u);
    EXPECT_EQ(pointsPerSample(10, 1000), 16u);
    EXPECT_EQ(pointsPerSample(0, 1000), 1u);
    EXPECT_EQ(pointsPerSample(-3, 1000), 1u);
    EXPECT_EQ(pointsPerSample(kNaN, 1000), 1u);
}

} // namespace
} // namespace kelmar::engine::analysis
