/*
 * Decides on each call how much of the level blocks to reread. A new total or block size rebuilds
 * everything; otherwise changed ranges are updated at once, or a full rolling pass is queued, and
 * each call then works off part of that queue.
 */
#include "engine/analysis/compare/kept_levels.h"

#include <algorithm>

namespace kelmar::engine::analysis
{

template <typename Key>
bool KeptLevels<Key>::configuredFor(std::uint64_t total, std::uint64_t blockSize) const noexcept
{
    return levels.valid() && levels.total() == total &&
           levels.blockSize() == std::max<std::uint64_t>(blockSize, 1);
}

template <typename Key>
bool KeptLevels<Key>::refresh(std::uint64_t total, std::uint64_t blockSize,
                              std::uint64_t frameCounter, std::span<const DirtyRange> ranges,
                              Reach reach, std::uint64_t jobs, std::uint64_t weight,
                              const LevelReader& reader)
{
    if (!configuredFor(total, blockSize))
    {
        levels.configure(total, blockSize);
        levels.update(0, total, reader);
        kept = current;
        generation = frameCounter;
        cursor = 0;
        pending = 0;
        return true;
    }

    // A skipped frame may have missed changes, so only the directly following frame updates.
    const bool incremental = generation != 0 && generation + 1 >= frameCounter && current == kept;
    kept = current;
    generation = frameCounter;
    if (incremental)
    {
        for (const DirtyRange& r : ranges)
        {
            const std::uint64_t from = r.from > reach.before ? r.from - reach.before : 0;
            const std::uint64_t to =
                r.to >= total ? total : r.to + std::min(reach.after, total - r.to);
            if (from < to)
                levels.update(from, to, reader);
        }
    }
    else
    {
        // The cursor stays put: total samples from any start, wrapping at the end, cover each
        // position once.
        pending = total;
    }

    const std::uint64_t c = pending;
    if (total == 0)
    {
        cursor = 0;
        pending = 0;
        return c != 0;
    }
    // With 4 jobs of weight 2 this is 262144 samples. A share of zero is raised to 1 below, so the
    // pass still finishes.
    const std::uint64_t share =
        kRollingBudget / std::max<std::uint64_t>(1, jobs) / std::max<std::uint64_t>(1, weight);
    std::uint64_t take = std::min(c, std::max<std::uint64_t>(1, share));
    pending = c - take;
    cursor %= total;
    while (take > 0)
    {
        const std::uint64_t length = std::min(take, total - cursor);
        levels.update(cursor, cursor + length, reader);
        cursor = (cursor + length) % total;
        take -= length;
    }
    return c != 0;
}

template struct KeptLevels<SumKey>;
template struct KeptLevels<ShiftKey>;

} // namespace kelmar::engine::analysis
