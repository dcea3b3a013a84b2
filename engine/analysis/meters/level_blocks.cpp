/*
 * Answers peak and energy queries over a range of samples without reading all of them. configure
 * lays out fixed-size blocks, update fills their statistics through the reader, and query combines
 * whole blocks with samples read afresh at the edges. A failed read in update makes the table
 * invalid, and update and query then refuse until configure runs again.
 */
#include "engine/analysis/meters/level_blocks.h"

#include <algorithm>
#include <cmath>

namespace kelmar::engine::analysis
{

namespace
{

// Reads go in chunks of about this many samples.
constexpr std::uint64_t kChunkSamples = 16384;

void combine(LevelQuery& into, float peak, double sumSquares, std::uint32_t invalid) noexcept
{
    into.peak = std::max(into.peak, peak);
    into.sumSquares += sumSquares;
    into.invalid += invalid;
}

} // namespace

// Non-finite samples are only counted, so one NaN cannot spoil the peak or the sum. Squares are
// summed in double to keep small ones from vanishing in a long sum.
LevelStats levelStats(std::span<const float> samples) noexcept
{
    LevelStats stats;
    for (const float x : samples)
    {
        if (std::isfinite(x))
        {
            stats.peak = std::max(stats.peak, std::abs(x));
            stats.sumSquares += static_cast<double>(x) * x;
        }
        else
        {
            ++stats.invalid;
        }
    }
    return stats;
}

void LevelBlocks::configure(std::uint64_t total, std::uint64_t blockSize)
{
    total_ = total;
    blockSize_ = std::max<std::uint64_t>(blockSize, 1);
    // Rounds up: 1000 samples in blocks of 256 give 4 blocks, the last with 232 samples.
    blocks_.assign(total / blockSize_ + (total % blockSize_ != 0 ? 1 : 0), LevelBlock{});
    valid_ = true;
}

bool LevelBlocks::readScratch(std::uint64_t position, std::uint64_t count,
                              const LevelReader& reader)
{
    // The buffer only grows, so callers must use the count they asked for and not its size.
    if (scratch_.size() < count)
    {
        scratch_.resize(count);
    }
    return reader(position, std::span<float>(scratch_.data(), count));
}

// Recomputes every block the range touches, in full: with blocks of 256, the range 300 to 600
// reads samples 256 to 767. An empty range succeeds without a read.
bool LevelBlocks::update(std::uint64_t from, std::uint64_t to, const LevelReader& reader)
{
    if (!valid_)
    {
        return false;
    }
    to = std::min(to, total_);
    if (from >= to)
    {
        return true;
    }
    // Blocks of 256 are read 64 at a time; a block larger than a chunk is read whole.
    const std::uint64_t chunkBlocks = std::max<std::uint64_t>(1, kChunkSamples / blockSize_);
    const std::uint64_t last = (to - 1) / blockSize_;
    for (std::uint64_t first = from / blockSize_; first <= last; first += chunkBlocks)
    {
        const std::uint64_t end = std::min(first + chunkBlocks, last + 1);
        const std::uint64_t start = first * blockSize_;
        const std::uint64_t count = std::min(end * blockSize_, total_) - start;
        if (!readScratch(start, count, reader))
        {
            // Earlier chunks are already replaced and later ones are not, so the table can no
            // longer be relied on.
            valid_ = false;
            return false;
        }
        for (std::uint64_t b = first; b < end; ++b)
        {
            const std::uint64_t offset = (b - first) * blockSize_;
            const LevelStats stats = levelStats(std::span<const float>(
                scratch_.data() + offset, std::min(blockSize_, count - offset)));
            blocks_[b] = {stats.peak, stats.sumSquares, static_cast<std::int32_t>(stats.invalid)};
        }
    }
    return true;
}

LevelQuery LevelBlocks::query(std::uint64_t from, std::uint64_t to, const LevelReader& reader)
{
    LevelQuery result;
    if (!valid_)
    {
        result.valid = false;
        return result;
    }
    to = std::min(to, total_);
    std::uint64_t position = from;
    while (position < to)
    {
        const std::uint64_t block = position / blockSize_;
        const std::uint64_t blockStart = block * blockSize_;
        const std::uint64_t blockEnd = std::min(blockStart + blockSize_, total_);
        const std::uint64_t clipEnd = std::min(blockEnd, to);
        // blockEnd is cut at total_, so a short last block counts as whole too. With 1000 samples
        // in blocks of 256, a query from 300 to 1000 reads 300 to 511 and takes two blocks from
        // the table.
        if (position == blockStart && clipEnd == blockEnd)
        {
            const LevelBlock& b = blocks_[block];
            combine(result, b.peak, b.sumSquares, static_cast<std::uint32_t>(b.invalid));
        }
        else
        {
            const std::uint64_t count = clipEnd - position;
            if (!readScratch(position, count, reader))
            {
                // Drops the partial result; the table itself stays valid, as only this query
                // failed.
                result = LevelQuery{};
                result.valid = false;
                return result;
            }
            const LevelStats stats = levelStats(std::span<const float>(scratch_.data(), count));
            combine(result, stats.peak, stats.sumSquares, stats.invalid);
        }
        position = clipEnd;
    }
    return result;
}

} // namespace kelmar::engine::analysis
