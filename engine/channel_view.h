// ChannelView: which signal of a stereo capture a trace or readout shows. A view mask is an 8-bit
// set with bit (1 << view) for each view; the order matches the option names of the settings
// channelViews, triggerSource, readoutSource and laneChannel.
#pragma once

#include <cstdint>

namespace kelmar::protocol
{

enum class ChannelView : std::uint8_t
{
    left = 0,
    right = 1,
    mid = 2,  // (L + R) / 2
    side = 3, // (L - R) / 2
};

} // namespace kelmar::protocol
