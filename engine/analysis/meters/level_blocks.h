// LevelBlocks: per-block peak and energy summaries of a run of samples (positions 0 ... total-1 of
// the owner's source), so that peak and RMS of any range are measured from whole blocks and only
// its partial edge blocks are read again. Used on the frame worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

struct LevelStats
{
    float peak = 0.0f;         // largest absolute finite value, 0 when none
    double sumSquares = 0.0;   // of the finite values
    std::uint32_t invalid = 0; // non-finite values
};

// The summary of a span of floats.
LevelStats levelStats(std::span<const float> samples) noexcept;

struct LevelBlock
{
    float peak = 0.0f;
    double sumSquares = 0.0;
    std::int32_t invalid = 0;
};

struct LevelQuery
{
    float peak = 0.0f;
    double sumSquares = 0.0;
    std::uint32_t invalid = 0;
    bool valid = true; // false when the samples were not readable
};

// Fills out with the samples from a position; false when the owner's source does not hold them.
using LevelReader = std::function<bool(std::uint64_t position, std::span<float> out)>;

class LevelBlocks
{
public:
    // Zeroed blocks for total samples; a block size of 0 counts as 1.
    void configure(std::uint64_t total, std::uint64_t blockSize);
    // Recomputes the blocks that [from, to) touches; a failed read makes the blocks not valid.
    bool update(std::uint64_t from, std::uint64_t to, const LevelReader& reader);
    // Peak, sum of squares and invalid count of [from, to), to clipped to total.
    LevelQuery query(std::uint64_t from, std::uint64_t to, const LevelReader& reader);

    std::uint64_t total() const noexcept { return total_; }
    std::uint64_t blockSize() const noexcept { return blockSize_; }
    bool valid() const noexcept { return valid_; }
    std::span<const LevelBlock> blocks() const noexcept { return blocks_; }

private:
    bool readScratch(std::uint64_t position, std::uint64_t count, const LevelReader& reader);

    std::uint64_t total_ = 0;
    std::uint64_t blockSize_ = 1;
    bool valid_ = false;
    std::vector<LevelBlock> blocks_;
    std::vector<float> scratch_;
};

} // namespace kelmar::engine::analysis
