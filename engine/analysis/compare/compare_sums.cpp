// The sum statistics: the window frames' budgeted sum job (summing gains or null depth over the
// lanes' sources), and the sweep frames' kept per-block levels of the compared sums with the
// block energies drawn from them.
#include "engine/analysis/compare/block_statistics.h"
#include "engine/analysis/compare/compare.h"
#include "engine/analysis/lanes/lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::engine::analysis
{

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A part read through taps costs this many plain reads in the rolling refresh's share.
constexpr std::uint64_t kTapWeight = 4;

void keyOf(const Compare& compare, std::span<const SumPart> parts, std::uint64_t total, SumKey& key)
{
    key.imageLength = total;
    key.parts.clear();
    compare.partKeys(parts, key.parts);
}

void keyOf(const Compare&, std::span<const SumPart> parts, std::uint64_t total, ShiftKey& key)
{
    key = {total, 0, 0.0f, false};
    if (!parts.empty())
        key = {total, parts.front().shift, parts.front().fraction, parts.front().aligned};
}

// The sum job's shifted buffer of a signed part: zeros where the part reads before lane position
// 0 or at or past the job's bound, else the lane's samples times the gain. The same as adding the
// part to zeros (addScaledPart), without a pass over the zeros and a copy.
template <typename Reader>
void readShiftedPart(const SumJob& job, const SumPart& p, std::vector<float>& shifted,
                     const Reader& readAt)
{
    const std::int64_t n = std::max<std::int64_t>(0, job.shiftedEnd - job.shiftedStart);
    shifted.resize(static_cast<std::size_t>(n));
    const std::int64_t q = job.shiftedStart + p.shift;
    const std::int64_t lead = std::min(std::max<std::int64_t>(0, -q), n);
    // Room below the bound, without overflowing for a far bound.
    std::int64_t room = 0;
    if (job.endBound > q)
        room = q >= 0 || job.endBound < std::numeric_limits<std::int64_t>::max() + q
                   ? job.endBound - q
                   : n;
    const std::int64_t k = std::clamp(room, lead, n);
    std::fill(shifted.begin(), shifted.begin() + lead, 0.0f);
    std::fill(shifted.begin() + k, shifted.end(), 0.0f);
    const std::span<float> piece(shifted.data() + lead, static_cast<std::size_t>(k - lead));
    if (piece.empty())
        return;
    readAt(p.lane, q + lead, piece);
    if (p.gain != 1.0f)
        for (float& v : piece)
            v *= p.gain;
}

} // namespace

bool Compare::stepSums()
{
    return stepSums(kSumBudget);
}

bool Compare::sumJobFits() const noexcept
{
    const std::size_t n = sources.size();
    const auto inside = [n](const SumPart& p) { return p.lane < n; };
    return sums.laneOffsets.size() == n && sums.laneNeeds.size() == n &&
           std::all_of(sums.parts.begin(), sums.parts.end(), inside) &&
           (sums.difference ||
            (sums.signedParts.size() == sums.parts.size() &&
             std::all_of(sums.signedParts.begin(), sums.signedParts.end(), inside)));
}

bool Compare::stepSums(std::uint64_t budget)
{
    SumJob& sum = sums;
    // A source that moved past what the job needs, or a lane set that is no longer the job's.
    if (sourcesMoved() || !sumJobFits())
    {
        sum.pending = false;
        return false;
    }
    // Only sized: a running SumLevels views the inner vectors' samples.
    laneBuffers.resize(sources.size());
    shiftedBuffers.resize(sources.size());
    // Costs are charged after the work: the budget stops at 0 instead of wrapping around.
    const auto charge = [&budget](std::uint64_t cost) { budget -= std::min(budget, cost); };
    const protocol::ChannelView view = laneChannelOf(settings);
    // The job reads at the offsets it was set up with, for which its needs were recorded; the
    // sources' own offsets move on with every frame.
    const auto readAt = [&](std::uint64_t lane, std::int64_t position, std::span<float> out)
    { return readSourcePadded(sources[lane], view, position + sum.laneOffsets[lane], out); };
    const auto start = static_cast<std::int64_t>(sum.start);
    while (sum.pending)
    {
        if (budget == 0)
            return false;
        if (sum.progress < sum.parts.size())
        {
            const SumPart& p = sum.parts[sum.progress];
            ++sum.progress;
            std::vector<float>& buffer = laneBuffers[p.lane];
            std::vector<float>& shifted = shiftedBuffers[p.lane];
            std::uint64_t cost = 0;
            if (p.aligned)
            {
                buffer.assign(sum.length, 0.0f);
                const PartRange r =
                    readPart(sources[p.lane], sum.laneOffsets[p.lane], p, start, buffer);
                sum.validStart = std::max(sum.validStart, r.from);
                sum.validEnd = std::max(sum.validStart, std::min(sum.validEnd, r.to));
                shifted.clear();
                cost = 3 * sum.length;
            }
            else
            {
                buffer.resize(sum.length);
                readAt(p.lane, start, buffer);
                if (sum.difference)
                {
                    for (float& v : buffer)
                        v *= p.gain;
                    shifted.clear();
                }
                else
                {
                    readShiftedPart(sum, sum.signedParts[sum.progress - 1], shifted, readAt);
                }
            }
            charge(cost + buffer.size() + shifted.size());
            continue;
        }
        if (!sum.levelsStarted)
        {
            if (sum.difference)
                for (const SumPart& p : sum.parts)
                {
                    std::vector<float>& buffer = laneBuffers[p.lane];
                    const std::size_t lo = std::min<std::size_t>(sum.validStart, buffer.size());
                    const std::size_t hi = std::clamp<std::size_t>(sum.validEnd, lo, buffer.size());
                    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(lo),
                              0.0f);
                    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(hi), buffer.end(), 0.0f);
                }
            std::vector<std::span<const float>>& spans = sum.phase == 0 ? plainSpans : signedSpans;
            std::vector<std::vector<float>>& buffers =
                sum.phase == 0 ? laneBuffers : shiftedBuffers;
            spans.clear();
            for (const SumPart& p : sum.parts)
                spans.emplace_back(buffers[p.lane]);
            sum.levels.start(spans, sum.blockLength);
            sum.levelsStarted = true;
        }
        const std::uint64_t before = sum.levels.work;
        const bool done = sum.levels.step(budget);
        charge(sum.levels.work - before);
        if (!done)
            continue;
        sum.levelsStarted = false;
        const auto g = static_cast<float>(sum.levels.sumGain);
        if (sum.difference)
        {
            sumGain = fixedGain = kNaN;
            nullDepth = static_cast<float>(sum.levels.nullDepth(sum.reference));
        }
        else if (sum.phase == 0)
        {
            // The shifted buffers were read in the same pass: the signed sum follows at once.
            sum.plainGain = g;
            sum.phase = 1;
            continue;
        }
        else
        {
            sumGain = sum.plainGain;
            fixedGain = g;
            nullDepth = kNaN;
        }
        resultIds = sum.trackIds;
        sum.pending = false;
        resultsFinal = !sum.alignmentChanged;
        resultsAt = sum.startedAt;
        return true;
    }
    return false;
}

template <typename Key>
bool Compare::updateSumStats(KeptLevels<Key>& kept, std::span<const SumPart> parts, Reach reach,
                             std::uint64_t total, std::uint64_t blockSize, std::uint64_t jobs)
{
    keyOf(*this, parts, total, kept.current);
    std::uint64_t weight = 0;
    for (const SumPart& p : parts)
        weight += p.taps ? kTapWeight : 1;
    const LevelReader reader = [&](std::uint64_t position, std::span<float> out)
    {
        mixParts(parts, total, position, out);
        return true;
    };
    return kept.refresh(total, blockSize, frameCounter, pendingRanges, reach, jobs, weight, reader);
}

template bool Compare::updateSumStats<SumKey>(KeptLevels<SumKey>&, std::span<const SumPart>, Reach,
                                              std::uint64_t, std::uint64_t, std::uint64_t);
template bool Compare::updateSumStats<ShiftKey>(KeptLevels<ShiftKey>&, std::span<const SumPart>,
                                                Reach, std::uint64_t, std::uint64_t, std::uint64_t);

void Compare::collectBlockEnergies(std::span<const DirtyRange> ranges, std::uint64_t length,
                                   std::uint64_t blockLength, std::span<const SumPart> parts,
                                   const KeptLevels<SumKey>& kept,
                                   std::vector<std::vector<double>>& partEnergies,
                                   std::vector<std::span<const double>>& spans,
                                   std::vector<double>& sumEnergies)
{
    partEnergies.resize(parts.size());
    for (std::vector<double>& e : partEnergies)
        e.clear();
    sumEnergies.clear();
    const std::uint64_t a = std::max<std::uint64_t>(blockLength, 1);
    const bool usable = kept.configuredFor(length, a);
    partLevels.clear();
    for (const SumPart& p : parts)
    {
        // A shifted part's blocks are its lane's levels as the part shifts them; an unshifted
        // one's are the lane's own, which the lane frames keep over its image.
        const Lane& lane = laneAt(p.lane);
        const LevelBlocks& levels =
            p.shift != 0 || p.fraction != 0.0f ? lane.shiftLevels.levels : lane.levels;
        const bool fits = levels.valid() && levels.total() == length && levels.blockSize() == a;
        partLevels.push_back(fits ? &levels : nullptr);
    }
    for (const DirtyRange& r : ranges)
    {
        const std::uint64_t b = r.from;
        const std::uint64_t c = std::min(r.to, length);
        if (b >= c)
            continue;
        const std::uint64_t first = (b + a - 1) / a; // the first whole block
        const std::uint64_t end = c / a;             // one past the last whole block
        if (first >= end)
        {
            measureDirect(parts, length, b, c, partEnergies, sumEnergies);
            continue;
        }
        if (b < first * a)
            measureDirect(parts, length, b, first * a, partEnergies, sumEnergies);
        for (std::uint64_t j = first; j < end; ++j)
        {
            if (usable && kept.levels.blocks()[j].invalid != 0)
            {
                measureDirect(parts, length, j * a, j * a + a, partEnergies, sumEnergies);
                continue;
            }
            sumEnergies.push_back(usable ? kept.levels.blocks()[j].sumSquares : 0.0);
            for (std::size_t i = 0; i < parts.size(); ++i)
                partEnergies[i].push_back(
                    partLevels[i] != nullptr ? partLevels[i]->blocks()[j].sumSquares : 0.0);
        }
        if (end * a < c)
            measureDirect(parts, length, end * a, c, partEnergies, sumEnergies);
    }
    spans.assign(partEnergies.begin(), partEnergies.end());
}

void Compare::measureDirect(std::span<const SumPart> parts, std::uint64_t length,
                            std::uint64_t from, std::uint64_t to,
                            std::vector<std::vector<double>>& partEnergies,
                            std::vector<double>& sumEnergies)
{
    const std::span<float> sum = grow(sumSamples, to - from);
    const std::span<float> part = grow(partSamples, to - from);
    mixParts(parts, length, from, sum);
    sumEnergies.push_back(energy(sum));
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        // The part alone; not through onePart, which the caller's parts may be.
        mixParts(parts.subspan(i, 1), length, from, part);
        double e = 0.0;
        for (std::size_t k = 0; k < part.size(); ++k)
            if (std::isfinite(sum[k]))
                e += static_cast<double>(part[k]) * part[k];
        partEnergies[i].push_back(e);
    }
}

} // namespace kelmar::engine::analysis
