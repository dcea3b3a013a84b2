// Placeholders of the sum statistics, the compared signals' readers and the compare frames until
// they are built: nothing is measured, nothing can be read and no compare frame is written.
#include "engine/analysis/compare/compare.h"

#include <algorithm>
#include <limits>

namespace kelmar::engine::analysis
{

bool Compare::stepSums()
{
    sums.pending = false;
    return false;
}

template <typename Key>
bool Compare::updateSumStats(KeptLevels<Key>& /*kept*/, std::span<const SumPart> /*parts*/,
                             Reach /*reach*/, std::uint64_t /*total*/, std::uint64_t /*blockSize*/,
                             std::uint64_t /*jobs*/)
{
    return false;
}

template bool Compare::updateSumStats<SumKey>(KeptLevels<SumKey>&, std::span<const SumPart>, Reach,
                                              std::uint64_t, std::uint64_t, std::uint64_t);
template bool Compare::updateSumStats<ShiftKey>(KeptLevels<ShiftKey>&, std::span<const SumPart>,
                                                Reach, std::uint64_t, std::uint64_t, std::uint64_t);

void Compare::collectBlockEnergies(std::span<const DirtyRange> /*ranges*/, std::uint64_t /*length*/,
                                   std::uint64_t /*blockLength*/, std::span<const SumPart> parts,
                                   const KeptLevels<SumKey>& /*kept*/,
                                   std::vector<std::vector<double>>& partEnergies,
                                   std::vector<std::span<const float>>& spans,
                                   std::vector<double>& sumEnergies)
{
    partEnergies.assign(parts.size(), {});
    spans.clear();
    sumEnergies.clear();
}

void Compare::mixParts(std::span<const SumPart> /*parts*/, std::uint64_t /*length*/,
                       std::uint64_t /*position*/, std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
}

void Compare::readLaneSweep(std::uint64_t /*lane*/, std::uint64_t /*length*/,
                            std::uint64_t /*position*/, std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
}

void Compare::prepareLaneCopy(std::uint64_t /*lane*/, std::uint64_t /*length*/, Reach /*reach*/,
                              std::uint64_t /*chunk*/)
{
}

bool Compare::sweepPartReader(std::span<const SumPart> /*parts*/, std::uint64_t /*length*/,
                              std::int64_t /*position*/, std::span<float> out)
{
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    return false;
}

bool Compare::readLane(std::uint64_t /*lane*/, std::int64_t /*position*/, std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    return false;
}

bool Compare::addScaledPart(LaneReader /*reader*/, const SumPart& /*part*/, std::int64_t /*start*/,
                            std::int64_t /*endBound*/, std::span<float> /*out*/)
{
    return false;
}

PartRange Compare::readPart(const CompareSource& /*source*/, std::int64_t /*laneOffset*/,
                            const SumPart& /*part*/, std::int64_t /*start*/,
                            std::span<float> /*out*/)
{
    return {};
}

bool Compare::composeCompareLane(std::span<const SumPart> /*parts*/, std::int64_t /*position*/,
                                 std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    return false;
}

void Compare::edgeCompareLane(std::span<const SumPart> /*parts*/, std::int64_t /*position*/,
                              std::span<float> out)
{
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
}

bool Compare::readLaneWindow(const SampleSource* /*source*/, std::int32_t /*channels*/,
                             protocol::ChannelView /*view*/, std::int64_t /*sourceOffset*/,
                             std::int64_t /*bound*/, std::int64_t /*position*/,
                             std::span<float> out, bool /*fillNaN*/)
{
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    return false;
}

bool Compare::compareLaneReader(std::span<const SumPart> /*parts*/, std::int64_t /*origin*/,
                                std::int64_t /*limit*/, std::int64_t /*position*/,
                                std::span<float> out)
{
    std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
    return false;
}

} // namespace kelmar::engine::analysis
