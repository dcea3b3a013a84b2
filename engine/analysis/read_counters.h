// ReadCounters: the analyzer's one sample reader, shared by reference by every reader of the
// analysis (placement, views, lanes, compare, readouts), so that all reads of a channel view go
// one way. It keeps no state. Frame worker thread only.
#pragma once

#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"

#include <cstdint>
#include <span>

namespace kelmar::engine::analysis
{

class ReadCounters
{
public:
    // The view's samples [start, start + out.size()) of a source with the given channel count, as
    // readView reads them (mid and side use scratch, at least out.size() floats, for channel 1);
    // false when the source does not hold the whole range.
    bool read(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
              std::uint64_t start, std::span<float> out, std::span<float> scratch) const;

    // As read, with zeros where the source holds nothing (readViewZeroPadded); true only when the
    // whole range was held and read.
    bool readPadded(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
                    std::uint64_t start, std::span<float> out, std::span<float> scratch) const;
};

} // namespace kelmar::engine::analysis
