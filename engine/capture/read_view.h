// Reads of a channel view (left, right, mid, side) from a SampleSource. The padded forms fill what
// the source does not hold with zeros (readouts) or NaN (traces, where NaN is drawn as a gap).
// Callable from any thread that may read the source; they allocate nothing.
#pragma once

#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"

#include <cstdint>
#include <span>

namespace kelmar::engine
{

// Frames [start, start + out.size()) of the view. A mono source (channels < 2) reads channel 0 for
// every view. Mid and side read channel 1 into scratch; false when scratch is shorter than out,
// for a value that names no view, and whenever the source's read fails.
bool readView(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
              std::uint64_t start, std::span<float> out, std::span<float> scratch);

// As readView, with zeros where the range lies outside [oldest, newest); true only when the whole
// range was held and read. A failed read leaves all of out zero.
bool readViewZeroPadded(const SampleSource& source, std::int32_t channels,
                        protocol::ChannelView view, std::uint64_t start, std::span<float> out,
                        std::span<float> scratch);

// As readView, with quiet NaN where the range lies outside [oldest, newest) (also before frame 0)
// or where the read fails.
void readViewNanPadded(const SampleSource& source, std::int32_t channels,
                       protocol::ChannelView view, std::int64_t start, std::span<float> out,
                       std::span<float> scratch);

} // namespace kelmar::engine
