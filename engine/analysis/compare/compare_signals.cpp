/*
 * Adds filtered or plain input into an output and lists where a sweep's start recurs inside a
 * crop. The two functions share no state, and both add to what the output span or cut list already
 * holds.
 */
#include "engine/analysis/compare/compare_signals.h"

#include "engine/analysis/compare/block_statistics.h"

#include <algorithm>
#include <array>

namespace kelmar::engine::analysis
{

namespace
{

constexpr std::uint64_t kFilterBlock = 512;

} // namespace

void addFiltered(std::span<const float> taps, std::span<const float> input, float gain,
                 std::span<float> out) noexcept
{
    if (taps.empty())
    {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += gain * input[i];
        return;
    }
    // The stack buffer takes the sums first, so no output length needs an allocation; 1000 outputs
    // run as 512 and then 488.
    std::array<float, kFilterBlock> block;
    for (std::uint64_t first = 0; first < out.size(); first += kFilterBlock)
    {
        const std::uint64_t count = std::min<std::uint64_t>(kFilterBlock, out.size() - first);
        innerProducts(taps.data(), taps.size(), input.data() + first, count, 1, block.data());
        for (std::uint64_t i = 0; i < count; ++i)
            out[first + i] += gain * block[i];
    }
}

void sweepCuts(std::int64_t offset, const Crop& crop, std::uint64_t period,
               std::vector<std::uint64_t>& cuts)
{
    if (period == 0 || crop.end <= crop.start)
        return;
    // Signed, with floor modulo: the sweep's start may lie before the crop's first sample.
    const auto p = static_cast<std::int64_t>(period);
    const std::int64_t at =
        static_cast<std::int64_t>(crop.margin) + offset - static_cast<std::int64_t>(crop.start);
    // Margin 10, offset 5, start 100 and period 40 give at = -85; the remainder -5 becomes 35, so
    // a crop of 100 samples gets cuts at 35 and 75.
    std::int64_t e = at % p;
    if (e < 0)
        e += p;
    const auto count = static_cast<std::int64_t>(crop.end - crop.start);
    for (; e < count; e += p)
        if (e > 0)
            cuts.push_back(static_cast<std::uint64_t>(e));
}

} // namespace kelmar::engine::analysis
