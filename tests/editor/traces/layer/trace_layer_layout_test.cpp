/*
 * Checks how computeTraceLayout turns a page width, a client size and a scale into the place of
 * the trace window and the size of its surface. A table of cases goes through one parameterised
 * test, which compares the result field by field. The plain tests after it hold rules no single
 * row can show: the device ratio moves in fixed steps, extreme sizes stay finite, and a default
 * layout is one hidden pixel.
 */
#include "editor/traces/layer/trace_layer_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelmar::editor
{
namespace
{

// The width is in window units and the client size in device pixels. They differ when the parent
// is not DPI-aware, as 1040 against 1560.
struct LayoutCase
{
    // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    int width;
    int clientWidth;
    int clientHeight;
    double scale;
    TraceLayerLayout expected;
};

class TraceLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(TraceLayoutTest, PlacesTheTraceArea)
{
    const LayoutCase& c = GetParam();
    const TraceLayerLayout layout =
        computeTraceLayout(c.width, c.clientWidth, c.clientHeight, c.scale);
    const TraceLayerLayout& e = c.expected;
    EXPECT_EQ(layout.x, e.x);
    EXPECT_EQ(layout.y, e.y);
    EXPECT_EQ(layout.width, e.width);
    EXPECT_EQ(layout.height, e.height);
    EXPECT_EQ(layout.surfaceWidth, e.surfaceWidth);
    EXPECT_EQ(layout.surfaceHeight, e.surfaceHeight);
    // Offsets may come from scaling by a fraction such as 2/3, so they get a tolerance, while
    // whole-pixel fields must match exactly.
    EXPECT_NEAR(layout.offsetX, e.offsetX, 1e-5);
    EXPECT_NEAR(layout.offsetY, e.offsetY, 1e-5);
    EXPECT_NEAR(layout.windowUnitsPerDevicePixel, e.windowUnitsPerDevicePixel, 1e-12);
    EXPECT_FLOAT_EQ(layout.radius, e.radius);
    EXPECT_DOUBLE_EQ(layout.devicePixelsPerPagePixel, e.devicePixelsPerPagePixel);
    EXPECT_EQ(layout.visible, e.visible);
}

// In DpiUnawareParent the area starts at device pixel 13, which is 8.67 window units. The window
// starts at unit 8, device pixel 12, and the offset makes up the missing 1. Its 1024 units span
// 1536 device pixels, enough for that offset and the 1534 of the surface. In NoHeightLeft the
// borders need 84 pixels of the 80 there are, so the height stops at 1 and visible turns false.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLayoutTest,
    ::testing::Values(
        LayoutCase{"At100Percent",
                   1040,
                   1040,
                   580,
                   1.0,
                   {9, 49, 1022, 496, 1022, 496, 0.0f, 0.0f, 1.0, 9.0f, 1.0, true}},
        LayoutCase{"At125Percent",
                   1300,
                   1300,
                   725,
                   1.25,
                   {11, 61, 1278, 621, 1278, 621, 0.0f, 0.0f, 1.0, 11.5f, 1.25, true}},
        LayoutCase{"At150Percent",
                   1560,
                   1560,
                   870,
                   1.5,
                   {13, 73, 1534, 745, 1534, 745, 0.0f, 0.0f, 1.0, 14.0f, 1.5, true}},
        // The border grows with whole device pixels per page pixel.
        LayoutCase{"At200Percent",
                   2080,
                   2080,
                   1160,
                   2.0,
                   {18, 98, 2044, 992, 2044, 992, 0.0f, 0.0f, 1.0, 18.0f, 2.0, true}},
        // A DPI-unaware parent on a 150 % display: the window is in the parent's units, the
        // surface in device pixels, and the whole-unit position leaves a sub-pixel offset.
        LayoutCase{"DpiUnawareParent",
                   1040,
                   1560,
                   870,
                   1.0,
                   {8, 48, 1024, 498, 1534, 745, 1.0f, 1.0f, 2.0 / 3.0, 14.0f, 1.5, true}},
        // Narrower than the page's minimum width: the area is that of 1040, and the parent
        // clips the window.
        LayoutCase{"NarrowPage",
                   800,
                   800,
                   580,
                   1.0,
                   {9, 49, 1022, 496, 1022, 496, 0.0f, 0.0f, 1.0, 9.0f, 1.0, true}},
        LayoutCase{"NoHeightLeft",
                   1040,
                   1040,
                   80,
                   1.0,
                   {9, 49, 1022, 1, 1022, 1, 0.0f, 0.0f, 1.0, 9.0f, 1.0, false}}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) { return param.param.name; });

TEST(TraceLayout, RatioIsAWholeNumberOf96ths)
{
    // Client widths that give no whole step by themselves: 1337 / 1000 is 128.352 steps of 1/96.
    for (const int clientWidth : {1001, 1337, 1999, 2501})
    {
        const TraceLayerLayout layout = computeTraceLayout(1000, clientWidth, 700, 1.0);
        const double steps = layout.devicePixelsPerPagePixel * 96.0;
        EXPECT_DOUBLE_EQ(steps, std::round(steps)) << clientWidth;
        // The product equals the scale passed in, 1.0 here, so both fields must come from the same
        // stepped ratio.
        EXPECT_NEAR(layout.windowUnitsPerDevicePixel * layout.devicePixelsPerPagePixel, 1.0, 1e-12);
    }
}

TEST(TraceLayout, ClientFarNarrowerThanTheWebViewStaysFinite)
{
    // The ratio would round to 0; it stays at its smallest step instead of dividing by zero.
    const TraceLayerLayout layout = computeTraceLayout(1040, 1, 1, 1.0);
    // 1 / 1040 is only about 0.09 of a step.
    EXPECT_DOUBLE_EQ(layout.devicePixelsPerPagePixel, 1.0 / 96.0);
    EXPECT_TRUE(std::isfinite(layout.offsetX));
    EXPECT_TRUE(std::isfinite(layout.offsetY));
    EXPECT_GE(layout.width, 1);
    EXPECT_GE(layout.surfaceHeight, 1);
    EXPECT_FALSE(layout.visible);
}

TEST(TraceLayout, StartsAsOnePixelHidden)
{
    const TraceLayerLayout layout;
    EXPECT_EQ(layout, (TraceLayerLayout{0, 0, 1, 1, 1, 1, 0.0f, 0.0f, 1.0, 0.0f, 1.0, false}));
}

} // namespace
} // namespace kelmar::editor
