// Placeholders of the compare frames until they are built: no compare frame is written.
#include "engine/analysis/compare/compare.h"

#include <algorithm>
#include <limits>

namespace kelmar::engine::analysis
{

bool Compare::renderCompare(FrameHeaderValues /*header*/, const Window& /*window*/,
                            std::uint64_t /*startFrame*/, std::uint64_t /*span*/,
                            const Crop& /*crop*/, std::uint64_t /*pointsPerSample*/,
                            bool /*scrolling*/, double /*rate*/, const Commands& /*commands*/,
                            std::vector<std::uint8_t>& /*out*/)
{
    return false;
}

bool Compare::appendComparison(FrameHeaderValues& /*header*/, const Crop& /*crop*/,
                               std::uint64_t /*length*/, std::uint64_t /*columns*/,
                               bool /*previewFix*/, std::uint64_t /*cursor*/, double /*rate*/)
{
    return false;
}

} // namespace kelmar::engine::analysis
