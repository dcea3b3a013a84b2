// ChannelView: which signal of a stereo capture a trace or readout shows. A view mask is an 8-bit
// set with bit (1 << view) for each view; the order matches the option names of the settings
// channelViews, triggerSource, readoutSource and laneChannel. The mask helpers are pure functions,
// callable from any thread.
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

// The lowest view in mask; ChannelView{8}, which names no view, when the mask is empty.
constexpr ChannelView lowestView(std::uint8_t mask) noexcept
{
    std::uint8_t view = 0;
    while (view < 8 && (mask & (1u << view)) == 0)
    {
        ++view;
    }
    return ChannelView{view};
}

// view when the mask holds it, else the lowest view of the mask.
constexpr ChannelView pickView(ChannelView view, std::uint8_t mask) noexcept
{
    const auto index = static_cast<std::uint8_t>(view);
    if (index < 8 && (mask & (1u << index)) != 0)
    {
        return view;
    }
    return lowestView(mask);
}

// A mono capture has only the left view.
constexpr std::uint8_t viewsForChannels(std::uint8_t mask, std::int32_t channels) noexcept
{
    return channels < 2 ? std::uint8_t{1} : mask;
}

// Mid alone when the mask holds mid, else side alone when it holds side, else the mask.
constexpr std::uint8_t midOrSideView(std::uint8_t mask) noexcept
{
    if ((mask & 0b0100) != 0)
    {
        return 0b0100;
    }
    if ((mask & 0b1000) != 0)
    {
        return 0b1000;
    }
    return mask;
}

} // namespace kelmar::protocol
