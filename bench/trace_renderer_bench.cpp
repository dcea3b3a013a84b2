// The trace renderer on the CPU port, for a picture of 1600 x 800 device pixels with 16 lanes
// of 1600 min/max columns (15 tracks and the compare lane), overlaid: a new frame every picture
// (all traces drawn again) and the same frame again (only the layer, grid and barcode). The CPU
// port stands in for Direct3D 11 on machines without it; these figures say how far it is from
// a display's refresh, not how fast the GPU draws.
#include "editor/traces/render/cpu_gpu.h"
#include "editor/traces/render/trace_renderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using namespace kelmar::editor;

constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 800;
constexpr std::uint32_t kColumns = 1600;
constexpr std::size_t kLanes = 16;

std::vector<float> laneValues(double phase)
{
    std::vector<float> values(kLanes * 2 * kColumns);
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        for (std::size_t c = 0; c < kColumns; ++c)
        {
            const double v = 0.6 * std::sin(0.02 * static_cast<double>(c) + phase + lane);
            values[(lane * kColumns + c) * 2] = static_cast<float>(v - 0.05);
            values[(lane * kColumns + c) * 2 + 1] = static_cast<float>(v + 0.05);
        }
    return values;
}

TraceFrame frameOver(const std::vector<float>& values)
{
    TraceFrame frame;
    frame.pointCount = kColumns;
    frame.flags = static_cast<std::uint8_t>(kelmar::engine::analysis::FrameFlag::compared);
    frame.lanes =
        LaneTraces(reinterpret_cast<const std::uint8_t*>(values.data()), kLanes, 2 * kColumns);
    return frame;
}

TraceView benchView()
{
    TraceView view;
    view.screen = {0.05f, 0.05f, 0.07f, 1.0f};
    view.grid = {0.3f, 0.3f, 0.3f, 1.0f};
    view.axis = {0.5f, 0.5f, 0.5f, 1.0f};
    view.fallbackColours = {{0.9f, 0.3f, 0.2f, 1.0f}, {0.2f, 0.8f, 0.4f, 1.0f}};
    return view;
}

void drawPictures(benchmark::State& state, bool newFrames)
{
    const std::vector<float> a = laneValues(0.0);
    const std::vector<float> b = laneValues(1.0);
    const TraceFrame first = frameOver(a);
    const TraceFrame second = frameOver(b);
    const TraceView view = benchView();
    const FrameBarcode barcode{1, 2};
    CpuGpu gpu;
    gpu.picture.resize(kWidth, kHeight);
    TraceRenderer renderer(gpu);
    bool flip = false;
    for (auto _ : state)
    {
        const TraceFrame& frame = newFrames && flip ? second : first;
        flip = !flip;
        benchmark::DoNotOptimize(renderer.draw(kWidth, kHeight, &frame, view, 1.0, &barcode));
    }
}

void BM_NewFrameEachPicture(benchmark::State& state)
{
    drawPictures(state, true);
}
BENCHMARK(BM_NewFrameEachPicture)->Unit(benchmark::kMillisecond);

void BM_SameFrameAgain(benchmark::State& state)
{
    drawPictures(state, false);
}
BENCHMARK(BM_SameFrameAgain)->Unit(benchmark::kMillisecond);

} // namespace
