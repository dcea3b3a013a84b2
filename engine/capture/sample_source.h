// SampleSource: the abstract source of captured frames from which all drawing and measuring reads.
// Positions are absolute 64-bit frame counts (a sweep image counts from its own start). All
// operations are const and callable from any thread; implementations say what they guarantee.
#pragma once

#include <cstdint>
#include <span>

namespace kelmar::engine
{

class SampleSource
{
public:
    virtual ~SampleSource() = default;

    // One past the newest readable frame.
    virtual std::uint64_t newest() const = 0;
    // The oldest readable frame.
    virtual std::uint64_t oldest() const = 0;
    // Copies frames [start, start + out.size()) of one channel into out; false when any part of
    // that range is not held, and then the contents of out are not to be used.
    virtual bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const = 0;
};

} // namespace kelmar::engine
