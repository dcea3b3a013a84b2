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

// The instruction-set paths behind columnExtremes, each giving the same answer.
enum class ExtremesPath
{
    scalar,
    sse2, // spans of 16 samples or more
    avx2, // spans of 32 samples or more, on machines that have AVX2
};

// columnExtremes by one path, for tests and benchmarks: false when this build or machine has no
// such path or x is too short for it.
bool columnExtremesOn(ExtremesPath path, std::span<const float> x, ColumnExtremes& out) noexcept;

// Whether some value of x is infinite or NaN.
bool hasNonFinite(std::span<const float> x) noexcept;

} // namespace kelmar::engine::analysis
