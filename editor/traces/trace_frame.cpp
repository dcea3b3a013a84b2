/*
 * Turns the bytes of one frame into a TraceFrame by copying header fields from fixed offsets, then
 * walking the payload with a running offset counted in floats. The payload is laid out as view
 * traces, lane traces and, for a compared frame, triples. Each block is checked against the
 * available floats before a span over it is made.
 */
#include "editor/traces/trace_frame.h"

namespace kelmar::editor
{

namespace
{

using engine::analysis::FrameMode;
using engine::analysis::kFrameHeaderSize;

// Reads the little-endian value at a fixed header offset.
template <typename T>
T at(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

std::optional<TraceFrame> parseTraceFrame(std::span<const std::uint8_t> bytes) noexcept
{
    // Every header read below relies on this test, since at() checks no bounds itself.
    if (bytes.size() < kFrameHeaderSize)
        return std::nullopt;

    TraceFrame f;
    f.mode = at<std::uint8_t>(bytes, 0) == 0 ? FrameMode::minMax : FrameMode::raw;
    f.flags = at<std::uint8_t>(bytes, 1);
    const auto views = at<std::uint8_t>(bytes, 2);
    const auto laneCount = at<std::uint8_t>(bytes, 3);
    f.pointCount = at<std::uint32_t>(bytes, 4);
    f.viewStart = at<double>(bytes, 8);
    f.viewEnd = at<double>(bytes, 16);
    f.cycleStart = at<double>(bytes, 24);
    f.cursor = at<double>(bytes, 40);
    f.gridColumn = at<double>(bytes, 48);
    f.startFraction = at<float>(bytes, 56);
    f.spanQuarterNotes = at<float>(bytes, 68);
    f.barQuarterNotes = at<float>(bytes, 72);
    f.visibleSamples = at<float>(bytes, 76);
    f.laneSet = at<std::uint32_t>(bytes, 80);
    f.sampleRate = at<float>(bytes, 104);
    f.pointsPerSample = at<std::uint32_t>(bytes, 124);
    f.difference = at<std::uint32_t>(bytes, 128) == 1;

    // In 64 bits: in 32, a pointCount of 2^31 in min/max mode would need "0" floats per trace.
    const std::uint64_t available = (bytes.size() - kFrameHeaderSize) / 4;
    // A raw point takes one float and a min/max point two, so 100 points need 100 or 200.
    const std::uint64_t perTrace = std::uint64_t{f.pointCount} * (f.raw() ? 1u : 2u);
    std::uint64_t offset = 0;
    const std::uint8_t* payload = bytes.data() + kFrameHeaderSize;

    for (std::uint8_t bit = 0; bit < 4; ++bit)
    {
        if ((views & (1u << bit)) == 0)
            continue;
        if (offset + perTrace > available)
            return std::nullopt;
        f.views.push({protocol::ChannelView{bit}, FloatSpan(payload + 4 * offset, perTrace)});
        offset += perTrace;
    }

    const std::uint64_t laneFloats = perTrace * laneCount;
    if (offset + laneFloats > available)
        return std::nullopt;
    f.lanes = LaneTraces(payload + 4 * offset, laneCount, perTrace);
    offset += laneFloats;

    // Zero lanes are handled apart because laneCount - 1u would wrap. The triples are only
    // measured here; with three lanes, 6 floats must follow the last lane.
    const std::uint64_t tripleFloats = laneCount == 0 ? 0u : 3u * (laneCount - 1u);
    if (f.compared() && offset + tripleFloats > available)
        return std::nullopt;
    return f;
}

} // namespace kelmar::editor
