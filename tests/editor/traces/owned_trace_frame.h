// A trace frame over storage of its own, for the tests that draw or plan frames: view traces,
// then lanes, each stride × points floats, filled from value(trace, point) (both values of a
// min/max pair).
#pragma once

#include "editor/traces/trace_frame.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelmar::editor::testing
{

struct OwnedTraceFrame
{
    OwnedTraceFrame(engine::analysis::FrameMode mode, std::uint32_t points,
                    std::vector<protocol::ChannelView> viewList, std::size_t laneCount,
                    const std::function<float(std::size_t, std::size_t)>& value)
        : views(std::move(viewList)), lanes(laneCount)
    {
        header.mode = mode;
        header.pointCount = points;
        const std::size_t each = stride() * points;
        values.resize((views.size() + lanes) * each);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = value(i / each, (i % each) / stride());
    }

    std::size_t stride() const { return header.raw() ? 1 : 2; }

    // The first value of point p of trace t.
    float* point(std::size_t trace, std::size_t p)
    {
        return values.data() + (trace * header.pointCount + p) * stride();
    }

    // Views into values, which must outlive it.
    TraceFrame frame() const
    {
        TraceFrame f = header;
        const std::size_t each = stride() * header.pointCount;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
        for (std::size_t t = 0; t < views.size(); ++t)
            f.views.push({views[t], FloatSpan(bytes + 4 * each * t, each)});
        f.lanes = LaneTraces(bytes + 4 * each * views.size(), lanes, each);
        return f;
    }

    TraceFrame header;
    std::vector<protocol::ChannelView> views;
    std::size_t lanes = 0;
    std::vector<float> values;
};

} // namespace kelmar::editor::testing
