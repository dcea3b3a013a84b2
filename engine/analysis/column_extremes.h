// columnExtremes and hasNonFinite: the two scans behind every min/max column, written so that the
// compiler vectorises them (lanes of eight or more, blocks of 64). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>

namespace kelmar::engine::analysis
{

struct ColumnExtremes
{
    float min;
    float max;
    std::int64_t minIndex; // first position holding min; -1 when none
    std::int64_t maxIndex; // first position holding max; -1 when none
};

// The extremes of the ordered values of x: NaN never wins a comparison, infinities take part.
// {NaN, NaN, -1, -1} when x holds no ordered value.
ColumnExtremes columnExtremes(std::span<const float> x) noexcept;

// Whether some value of x is infinite or NaN.
bool hasNonFinite(std::span<const float> x) noexcept;

} // namespace kelmar::engine::analysis
