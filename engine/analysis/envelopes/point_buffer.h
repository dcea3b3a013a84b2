// PointBuffer: the payload of the frame being built, one per analyzer. Traces are appended as
// min/max columns or raw samples; raw traces are then upsampled in place. Frame worker thread only.
#pragma once

#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/envelopes/extreme_refiner.h"
#include "engine/analysis/envelopes/sinc_kernel.h"
#include "engine/analysis/frame_header.h"
#include "engine/analysis/function_ref.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// The cuts of trace t, as positions in that trace's samples.
using TraceCuts = FunctionRef<std::span<const std::uint64_t>(std::uint64_t trace)>;

class PointBuffer
{
public:
    PointBuffer();

    // Appends the envelope of samples (a crop's samples, margins included) over columns: min/max
    // pairs, or all the samples when the crop holds no more visible samples than columns.
    FrameMode appendMinMax(std::span<const float> samples, const Crop& crop, std::uint64_t columns);

    // Upsamples the first traces raw traces of header.pointCount points each by pointsPerSample,
    // dropping the crop's margins, and keeps what followed them (the compare triples). Updates
    // the header's pointCount, pointsPerSample and startFraction. Does nothing unless the header
    // is raw with points, the points hold all the traces and there is something to do, so the
    // header always describes the payload.
    void upsampleRaw(FrameHeaderValues& header, std::uint64_t traces, const Crop& crop,
                     std::uint64_t pointsPerSample, TraceCuts cutsFor);

    std::vector<float> points;

private:
    std::vector<float> scratch_;
    ExtremeRefiner refiner_;
    SincKernel upsampler_;
    std::vector<float> trace_;
    std::vector<float> upsampled_;
};

static_assert(kUpsamplingKernel.halfWidth == kUpsampleMargin,
              "the crop reads as many samples beyond the view as the upsampler's half width");

} // namespace kelmar::engine::analysis
