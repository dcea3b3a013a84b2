/*
 * Computes the energy per block of each part and of their sample-by-sample sum, in slices that the
 * caller paces. start() sizes the buffers, step() handles one part or the closing pass per turn,
 * and finish() turns the summed samples into block energies and the gain. The parts first go
 * through a quick path that gathers sum and energies together. If a sample is not finite, the work
 * starts over in two passes: one builds the sum and the mask of bad indices, the other takes the
 * energies through the complete mask.
 */
#include "engine/analysis/compare/sum_levels.h"

#include "engine/analysis/compare/block_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::engine::analysis
{

void SumLevels::start(std::span<const std::span<const float>> parts_, std::uint64_t blockLength_)
{
    parts.assign(parts_.begin(), parts_.end());
    blockLength = blockLength_;
    sampleCount = parts.empty() ? 0 : parts.front().size();
    progress = 0;
    sumGain = 0.0;
    work = 0;
    const bool shortPart =
        std::any_of(parts.begin(), parts.end(),
                    [&](std::span<const float> p) { return p.size() < sampleCount; });
    if (parts.size() < 2 || blockLength == 0 || shortPart)
    {
        partEnergies.clear();
        sumEnergies.clear();
        phase = Phase::done;
        return;
    }
    // With every span cut to sampleCount, the later loops can index any part by the same j without
    // a bounds check.
    for (std::span<const float>& p : parts)
        p = p.first(sampleCount);
    // Rounds up so that a short last block counts: 10 samples in blocks of 4 give 2 + 1 = 3
    // blocks.
    const std::uint64_t blocks =
        sampleCount / blockLength + (sampleCount % blockLength != 0 ? 1 : 0);
    sum.assign(sampleCount, 0.0);
    invalid.assign(sampleCount, 0);
    partEnergies.resize(parts.size());
    for (std::vector<double>& e : partEnergies)
        e.assign(blocks, 0.0);
    sumEnergies.assign(blocks, 0.0);
    phase = Phase::fast;
}

bool SumLevels::step(std::uint64_t budget)
{
    while (phase != Phase::done)
    {
        // Each item costs sampleCount, capped at what is left so the unsigned budget stops at 0
        // instead of wrapping. The budget is tested only after the item, so even a budget of 0
        // makes progress.
        budget -= std::min(sampleCount, budget);
        work += sampleCount;
        const bool allParts = progress == parts.size();
        switch (phase)
        {
        case Phase::fast:
            if (allParts)
            {
                finish();
                break;
            }
            // A non-finite sample restarts the parts on the masked path.
            ++progress;
            // progress moves on before this call because addPart may set it back to 0 for the
            // masked path; an increment afterwards would skip the first part there.
            addPart(parts[progress - 1], partEnergies[progress - 1]);
            break;
        case Phase::maskedSum:
            addMaskedPart(parts[progress]);
            if (++progress == parts.size())
            {
                progress = 0;
                phase = Phase::maskedEnergies;
            }
            break;
        case Phase::maskedEnergies:
            if (allParts)
            {
                finish();
                break;
            }
            maskedEnergies(parts[progress], partEnergies[progress]);
            ++progress;
            break;
        case Phase::done:
            break;
        }
        if (budget == 0)
            break;
    }
    return phase == Phase::done;
}

double SumLevels::nullDepth(std::uint64_t reference) const
{
    if (parts.size() < 2 || blockLength == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return nullDepthDb(partEnergies, sumEnergies, blockLength, reference);
}

void SumLevels::addPart(std::span<const float> x, std::vector<double>& energies)
{
    // x - x is 0 for every finite sample and NaN for the others.
    float detector = 0.0f;
    for (std::uint64_t block = 0; block < sumEnergies.size(); ++block)
    {
        const std::uint64_t s = block * blockLength;
        // The last block ends at the sample count: with 10 samples in blocks of 4, block 2 covers
        // 8 to 10.
        const std::uint64_t end = s + std::min(blockLength, sampleCount - s);
        double e = 0.0;
        for (std::uint64_t j = s; j < end; ++j)
        {
            const float v = x[j];
            sum[j] += v;
            e += static_cast<double>(v) * static_cast<double>(v);
            detector += v - v;
        }
        energies[block] = e;
    }
    // NaN compares unequal to 0, so one bad sample anywhere in the part triggers the restart. The
    // part energies need no clearing, since maskedEnergies overwrites them.
    if (detector != 0.0f)
    {
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(invalid.begin(), invalid.end(), 0);
        progress = 0;
        phase = Phase::maskedSum;
    }
}

void SumLevels::addMaskedPart(std::span<const float> x)
{
    for (std::uint64_t j = 0; j < sampleCount; ++j)
    {
        const float v = x[j];
        const bool finite = std::isfinite(v);
        invalid[j] |= finite ? 0 : 1;
        // A masked index may still hold the finite samples of other parts; the energy passes skip
        // it.
        sum[j] += finite ? v : 0.0f;
    }
}

void SumLevels::maskedEnergies(std::span<const float> x, std::vector<double>& energies) const
{
    for (std::uint64_t block = 0; block < sumEnergies.size(); ++block)
    {
        const std::uint64_t s = block * blockLength;
        const std::uint64_t end = s + std::min(blockLength, sampleCount - s);
        double e = 0.0;
        for (std::uint64_t j = s; j < end; ++j)
            if (invalid[j] == 0)
                e += static_cast<double>(x[j]) * static_cast<double>(x[j]);
        energies[block] = e;
    }
}

void SumLevels::finish()
{
    // Must be read before phase becomes done, as it decides whether the mask applies.
    const bool masked = phase == Phase::maskedEnergies;
    for (std::uint64_t block = 0; block < sumEnergies.size(); ++block)
    {
        const std::uint64_t s = block * blockLength;
        const std::uint64_t end = s + std::min(blockLength, sampleCount - s);
        double e = 0.0;
        for (std::uint64_t j = s; j < end; ++j)
            if (!masked || invalid[j] == 0)
                e += sum[j] * sum[j];
        sumEnergies[block] = e;
    }
    sumGain = sumGainDb(partEnergies, sumEnergies, blockLength);
    phase = Phase::done;
}

} // namespace kelmar::engine::analysis
