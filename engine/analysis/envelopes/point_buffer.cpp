/*
 * Holds a frame's traces end to end in points, first as columns or plain samples, then with the
 * raw ones interpolated. Appending comes first and reports the mode it ended in; upsampleRaw then
 * works on the assembled payload and moves the header's values along with it. The scratch vectors
 * are members so that their capacity carries over between calls.
 */
#include "engine/analysis/envelopes/point_buffer.h"

#include "engine/analysis/envelopes/column_envelope.h"

namespace kelmar::engine::analysis
{

PointBuffer::PointBuffer() : upsampler_(kUpsamplingKernel) {}

FrameMode PointBuffer::appendMinMax(std::span<const float> samples, const Crop& crop,
                                    std::uint64_t columns)
{
    const bool raw = buildColumns(samples, crop.lead, crop.tail, columns, scratch_, refiner_);
    points.insert(points.end(), scratch_.begin(), scratch_.end());
    return raw ? FrameMode::raw : FrameMode::minMax;
}

void PointBuffer::upsampleRaw(FrameHeaderValues& header, std::uint64_t traces, const Crop& crop,
                              std::uint64_t pointsPerSample, TraceCuts cutsFor)
{
    const std::uint64_t n = header.pointCount;
    // A factor of 1 still leaves work when margins were read: the traces are then only trimmed.
    if (header.mode != FrameMode::raw || n == 0 ||
        (pointsPerSample <= 1 && crop.lead == 0 && crop.tail == 0))
        return;

    // The header's pointCount describes every trace of the frame: upsampling only some of them,
    // or none, would make it disagree with the payload.
    if (points.size() / n < traces)
        return;
    upsampled_.clear();
    for (std::uint64_t t = 0; t < traces; ++t)
    {
        // trace views points, which therefore stays untouched until the swap.
        const auto trace = std::span<const float>(points).subspan(t * n, n);
        upsampleTrace(upsampler_, trace, crop.lead, crop.tail, pointsPerSample, trace_, cutsFor(t));
        upsampled_.insert(upsampled_.end(), trace_.begin(), trace_.end());
    }
    upsampled_.insert(upsampled_.end(), points.begin() + static_cast<std::ptrdiff_t>(traces * n),
                      points.end());
    points.swap(upsampled_);

    header.pointCount =
        static_cast<std::uint32_t>(upsampledLength(n, crop.lead, crop.tail, pointsPerSample));
    header.pointsPerSample = pointsPerSample == 0 ? 1 : static_cast<std::uint32_t>(pointsPerSample);
    // Point 0 is now the sample after the lead: 16.25 with a lead of 16 becomes 0.25.
    header.startFraction = static_cast<float>(crop.startFraction - static_cast<double>(crop.lead));
}

} // namespace kelmar::engine::analysis
