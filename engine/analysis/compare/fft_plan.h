// FftPlan: the tables of a radix-2 complex FFT of one power-of-two size, and the in-place
// transform of split real and imaginary float arrays. Used on the frame worker thread by the lag
// search; a plan and its arrays are one thread's.
#pragma once

#include <cstdint>
#include <vector>

namespace kelmar::engine::analysis
{

class FftPlan
{
public:
    // Tables for size (a power of two, at least 2).
    explicit FftPlan(std::uint64_t size = 2);

    std::uint64_t size() const noexcept { return n; }

    // In place over size() points: direction +1.0 is the forward transform
    // X[k] = sum x[n] e^(-2 pi i k n / N), -1.0 the inverse without the 1/N factor.
    // Every result equals, bit for bit, the plain decimation-in-time transcription (bit-reversal
    // swaps, then the butterflies stage by stage in float), whichever code path runs it.
    void transform(float* re, float* im, double direction) const noexcept;

    // Stage by stage: the stage of span b = 2, 4, ..., N keeps its b / 2 entries at offset
    // b / 2 - 1, cos(2 pi i / b) and -sin(2 pi i / b), computed in double and stored as float.
    std::vector<float> cosine;
    std::vector<float> sine;
    // Entry i is i with its log2 N low bits reversed.
    std::vector<std::uint32_t> bitReversal;

private:
    std::uint64_t n = 0;
    std::uint32_t bits = 0;
};

// Two real signals a and b transformed together as a + ib into (re, im) of n points: adds
// 4 conj(A[k]) B[k] of their separate spectra to (sumRe, sumIm) at every k.
void addCrossSpectrum(const float* re, const float* im, float* sumRe, float* sumIm,
                      std::uint64_t n) noexcept;

} // namespace kelmar::engine::analysis
