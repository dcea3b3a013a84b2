// SumLevels: a resumable per-block energy analysis of the sum of equal-length signals, ending in
// the summing gain in dB, with the null depth of any part over the kept energies. The samples
// stay the caller's. Plain data, used on the frame worker thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

class SumLevels
{
public:
    enum class Phase : std::uint8_t
    {
        fast,           // one pass per part, as long as every sample is finite
        maskedSum,      // again, with every index where a part is not finite left out
        maskedEnergies, //
        done,
    };

    // Takes the part spans, whose samples must stay valid and unchanged until done, over blocks
    // of blockLength samples. Fewer than 2 parts, blockLength 0 or a part shorter than the first
    // end at once with sumGain 0.0; longer parts are read up to the first one's length.
    void start(std::span<const std::span<const float>> parts, std::uint64_t blockLength);
    // Advances by about budget samples; at least one item (a part, or the final sum) per call.
    // True once done.
    bool step(std::uint64_t budget);
    // nullDepthDb of part reference over the kept energies; NaN with fewer than 2 parts or
    // blockLength 0. Meaningful once done.
    double nullDepth(std::uint64_t reference) const;

    std::vector<std::span<const float>> parts;
    std::uint64_t blockLength = 0;
    std::uint64_t sampleCount = 0;
    std::vector<double> sum;
    std::vector<std::uint8_t> invalid; // 1: some part is not finite at this index
    std::vector<std::vector<double>> partEnergies;
    std::vector<double> sumEnergies;
    Phase phase = Phase::done;
    std::uint64_t progress = 0; // the next part
    double sumGain = 0.0;       // 0.0 when the analysis was not possible
    std::uint64_t work = 0;     // work units spent, for the caller's own budget

private:
    void addPart(std::span<const float> x, std::vector<double>& energies);
    void addMaskedPart(std::span<const float> x);
    void maskedEnergies(std::span<const float> x, std::vector<double>& energies) const;
    void finish();
};

} // namespace kelmar::engine::analysis
