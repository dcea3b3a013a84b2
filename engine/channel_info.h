// ChannelInfo: the host's description of the track an instance sits on (name, colour, order), as
// the controller hands it to the engine. Plain data; copied in and out under the engine's info
// mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelmar::engine
{

struct ChannelInfo
{
    std::string name;                    // UTF-8
    std::optional<std::uint32_t> colour; // 0xRRGGBB, alpha dropped
    std::optional<std::int32_t> order; // "channel index namespace order" x 100000 + "channel index"

    friend bool operator==(const ChannelInfo&, const ChannelInfo&) = default;
};

} // namespace kelmar::engine
