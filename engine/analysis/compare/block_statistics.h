// Block statistics of the compare analyses: energies and inner products of float spans, the
// activity test of one signal's block energies, the block selection over several signals, and
// the summing gain and null depth in dB. Plain functions for the frame worker thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// The sum of x^2 in double over the finite samples (non-finite ones count 0).
double energy(std::span<const float> x) noexcept;

// out[i] = x[i] where it is finite, else 0.
void copyFinite(const float* x, std::uint64_t n, float* out) noexcept;

struct PairSums
{
    double aa = 0.0; // sum of x^2
    double bb = 0.0; // sum of y^2
    double ab = 0.0; // sum of x * y
};

// The sums in double over the pairs where both x[i] and y[i] are finite.
PairSums pairSums(const float* x, const float* y, std::uint64_t n) noexcept;

// Sum of w[i] * x[i] for i < n: float products in eight float lanes over the largest multiple of
// 8, then the lanes and the remainder added in double.
double innerProduct(const float* w, const float* x, std::uint64_t n) noexcept;

// out[i * stride] = innerProduct(w, x + i, taps) for i < count, in float, the same values
// computed several at a time.
void innerProducts(const float* w, std::uint64_t taps, const float* x, std::uint64_t count,
                   std::uint64_t stride, float* out) noexcept;

// active[i]: block i's energy E[i] > 1e-6 * max(E) and E[i] > 1e-9 * blockLength.
void activeBlocks(std::span<const double> energies, std::uint64_t blockLength,
                  std::vector<bool>& active);

// selected[i]: over the series' energies at block i, the largest exceeds 1e-6 times the largest
// of all blocks, and the second largest is at least 1 % of the largest and exceeds
// 1e-9 * blockLength. The series have one value per block; the shortest sets the block count.
void selectBlocks(std::span<const std::span<const double>> series, std::uint64_t blockLength,
                  std::vector<bool>& selected);

// 10 log10 of the sum's energy over the parts' energies on the blocks selected over the parts:
// 0.0 with fewer than 2 parts, NaN when no block is selected or the parts' energy is not
// positive, -inf for a perfect cancellation.
double sumGainDb(std::span<const std::vector<double>> partEnergies,
                 std::span<const double> sumEnergies, std::uint64_t blockLength);

// 10 log10 of the sum's energy over the reference part's, on the blocks selected over the
// reference and the largest of the other parts: NaN with fewer than 2 parts, a reference out of
// range, no block selected or a reference energy that is not positive.
double nullDepthDb(std::span<const std::vector<double>> partEnergies,
                   std::span<const double> sumEnergies, std::uint64_t blockLength,
                   std::uint64_t reference);

} // namespace kelmar::engine::analysis
