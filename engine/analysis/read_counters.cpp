/*
 * Passes both kinds of read on to the free view readers with arguments and result unchanged, so
 * the choice of method alone decides whether samples that the source does not hold fail the read
 * or come back as zeros.
 */
#include "engine/analysis/read_counters.h"

#include "engine/capture/read_view.h"

namespace kelmar::engine::analysis
{

bool ReadCounters::read(const SampleSource& source, std::int32_t channels,
                        protocol::ChannelView view, std::uint64_t start, std::span<float> out,
                        std::span<float> scratch) const
{
    return readView(source, channels, view, start, out, scratch);
}

bool ReadCounters::readPadded(const SampleSource& source, std::int32_t channels,
                              protocol::ChannelView view, std::uint64_t start, std::span<float> out,
                              std::span<float> scratch) const
{
    return readViewZeroPadded(source, channels, view, start, out, scratch);
}

} // namespace kelmar::engine::analysis
