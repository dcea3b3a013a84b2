// Test scenes for the trace renderer: frames over storage of their own, a view with a plain
// palette, and a renderer drawing into the CPU port's picture.
#pragma once

#include "editor/traces/owned_trace_frame.h"
#include "editor/traces/render/cpu_gpu.h"
#include "editor/traces/render/trace_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace kelmar::editor::testing
{

using engine::analysis::FrameFlag;
using engine::analysis::FrameMode;
using protocol::ChannelView;

constexpr Colour kBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Colour kRed{1.0f, 0.0f, 0.0f, 1.0f};
constexpr Colour kGreen{0.0f, 1.0f, 0.0f, 1.0f};
constexpr Colour kBlue{0.0f, 0.0f, 1.0f, 1.0f};
constexpr Colour kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Colour kYellow{1.0f, 1.0f, 0.0f, 1.0f};
constexpr Colour kClear{0.0f, 0.0f, 0.0f, 0.0f};

// A frame of the scene; value(trace, point) gives both values of a min/max pair.
struct SceneFrame : OwnedTraceFrame
{
    using OwnedTraceFrame::OwnedTraceFrame;

    // Sets point p of trace t to [lo, hi].
    void set(std::size_t trace, std::size_t p, float lo, float hi)
    {
        point(trace, p)[0] = lo;
        point(trace, p)[1] = hi;
    }
};

// Black screen, red / green / blue / white views, and no grid to see (its colours clear).
inline TraceView sceneView()
{
    TraceView view;
    view.screen = kBlack;
    view.viewColours = {kRed, kGreen, kBlue, kWhite};
    view.fallbackColours = {kRed, kGreen, kWhite};
    view.sumColour = kBlue;
    view.cursor = kYellow;
    view.grid = kClear;
    view.axis = kClear;
    view.gridChoice.type = GridType::none;
    return view;
}

struct Pixel
{
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
};

struct Scene
{
    Scene(std::uint32_t w, std::uint32_t h) : width(w), height(h) {}

    bool draw(const TraceFrame* frame, const FrameBarcode* barcode = nullptr)
    {
        if (gpu.picture.width != width || gpu.picture.height != height)
            gpu.picture.resize(width, height);
        return renderer.draw(width, height, frame, view, scale, barcode);
    }

    // Column x, row y counted from the top.
    Pixel at(std::uint32_t x, std::uint32_t y) const
    {
        const std::uint8_t* p = gpu.picture.at(x, y);
        return {p[0], p[1], p[2], p[3]};
    }

    std::uint32_t width;
    std::uint32_t height;
    double scale = 1.0;
    TraceView view = sceneView();
    CpuGpu gpu;
    TraceRenderer renderer{gpu};
};

// 8-bit channels one conversion apart.
inline void expectNear(Pixel actual, Pixel expected, int tolerance = 2)
{
    EXPECT_NEAR(actual.red, expected.red, tolerance);
    EXPECT_NEAR(actual.green, expected.green, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue, tolerance);
    EXPECT_NEAR(actual.alpha, expected.alpha, tolerance);
}

} // namespace kelmar::editor::testing
