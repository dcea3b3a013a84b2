// MeterBlocks: per-block meter summaries of a run of samples (positions 0 ... total-1 of the
// owner's source), with the K-weighting filter states at each block's start, so that a range is
// measured following ITU-R BS.1770-4 (sample peak, RMS, invalid samples, true peak, DC offset,
// gated loudness, stereo correlation) from whole blocks, and any block can be recomputed alone
// when its samples change. Used on the frame worker thread only.
#pragma once

#include "engine/analysis/meters/k_weighting.h"
#include "engine/analysis/meters/readout.h"
#include "engine/analysis/meters/true_peak.h"

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace kelmar::engine::analysis
{

// The block size of every meter and level summary of the readouts: 10 ms, at least 1 sample.
std::uint64_t meterBlockSize(double sampleRate) noexcept;

// Fills, from a position relative to the owner's position 0 (negative before it), the readout
// view, channel 1 and channel 2, each only when its span is not empty; false when the samples are
// not held.
using MeterReader = std::function<bool(std::int64_t position, std::span<float> view,
                                       std::span<float> channel1, std::span<float> channel2)>;

// Sums over one block's samples.
struct MeterBlock
{
    float peak = 0.0f;           // largest absolute finite readout-view sample
    double sumSquares = 0.0;     // of the finite readout-view samples
    double sum = 0.0;            // of the finite readout-view samples
    std::int32_t invalid = 0;    // readout-view samples that are not finite
    float truePeak = 0.0f;       // largest inter-sample value at a sample other than the last
    float truePeakTail = 0.0f;   // the inter-sample value at the last sample, which reaches past it
    double energy = 0.0;         // of the K-weighted samples, over the block and the channels
    double sumLL = 0.0;          // sums over the samples where both channels are finite
    double sumRR = 0.0;          //
    double sumLR = 0.0;          //
    std::int32_t invalidAny = 0; // samples where the view or a measured channel is not finite
    KWeightingState state1{};    // filter states of channel 1 at the block's first sample
    KWeightingState state2{};    // and of channel 2
};

class MeterBlocks
{
public:
    MeterBlocks();

    // Zeroed blocks for total samples of the given channel count (clamped to 1 or 2). Samples
    // may be read from lookback (at most 0) up to readEnd (at least total). A block size of 0
    // counts as 1.
    void configure(std::uint64_t total, std::uint64_t blockSize, double sampleRate,
                   std::uint32_t channels, std::int64_t lookback, std::int64_t readEnd);
    // Runs the filters over up to warmUp samples before position 0, into block 0's start states.
    bool prime(std::uint64_t warmUp, const MeterReader& reader);
    // Recomputes the blocks that [from, to) changed and carries the filter states after them.
    bool update(std::uint64_t from, std::uint64_t to, std::span<const std::uint64_t> cuts,
                const MeterReader& reader);
    // Drops the first dropBlocks blocks (position 0 moves to the start of the next) and measures
    // the samples up to newTotal that were not covered before.
    bool shift(std::uint64_t dropBlocks, std::uint64_t newTotal, std::int64_t lookback,
               std::int64_t readEnd, const MeterReader& reader);
    // The measurement of [from, to), to clipped to total. cuts: ascending positions of the first
    // samples after discontinuities, across which no inter-sample value is taken.
    Readout query(std::uint64_t from, std::uint64_t to, std::span<const std::uint64_t> cuts,
                  const MeterReader& reader);
    // Empties everything and marks the blocks not valid until they are configured again.
    void clear() noexcept;

    // The summary of [from, to) within the block that starts at blockStart, from the filter states
    // at blockStart, which are left at to. energyOnly: only summary.energy is recomputed.
    bool summarize(std::uint64_t blockStart, std::uint64_t from, std::uint64_t to,
                   std::span<const std::uint64_t> cuts, const MeterReader& reader,
                   MeterBlock& summary, KWeightingState& state1, KWeightingState& state2,
                   bool energyOnly);

    std::uint64_t total() const noexcept { return total_; }
    std::uint64_t blockSize() const noexcept { return blockSize_; }
    double sampleRate() const noexcept { return sampleRate_; }
    std::uint32_t channels() const noexcept { return channels_; }
    std::int64_t lookback() const noexcept { return lookback_; }
    std::int64_t readEnd() const noexcept { return readEnd_; }
    bool valid() const noexcept { return valid_; }
    const KWeighting& weighting() const noexcept { return weighting_; }
    const TruePeakPlan& truePeakPlan() const noexcept { return plan_; }
    std::span<const MeterBlock> blocks() const noexcept { return blocks_; }

private:
    std::int64_t blockStart(std::uint64_t block) const noexcept;
    std::int64_t blockEnd(std::uint64_t block) const noexcept;
    bool read(std::int64_t lo, std::int64_t hi, bool withView, const MeterReader& reader);
    void summarizeRead(std::int64_t start, std::int64_t from, std::int64_t to,
                       std::span<const std::uint64_t> cuts, MeterBlock& summary,
                       KWeightingState& state1, KWeightingState& state2, bool energyOnly) noexcept;
    bool energyAt(std::int64_t position, const MeterReader& reader, double& energy);

    struct CorrelationSums
    {
        double sumLL;
        double sumRR;
        double sumLR;
        double length;
    };

    std::uint64_t total_ = 0;
    std::uint64_t blockSize_ = 1;
    double sampleRate_ = 0.0;
    std::uint32_t channels_ = 1;
    std::int64_t lookback_ = 0;
    std::int64_t readEnd_ = 0;
    bool valid_ = false;
    KWeighting weighting_;
    TruePeakPlan plan_;
    std::vector<MeterBlock> blocks_;
    // The samples of [readStart_, readStart_ + their size) of the last read.
    std::vector<float> view_;
    std::vector<float> channel1_;
    std::vector<float> channel2_;
    std::int64_t readStart_ = 0;
    std::vector<double> prefix_; // energy of the blocks before each block
    // Scratch: inter-sample values; and for a query the correlation sums of each block, the
    // gating positions with their cumulative energies and the gating blocks' mean energies.
    std::vector<double> interSample_;
    std::vector<CorrelationSums> correlation_;
    std::vector<std::pair<std::int64_t, double>> cumulative_;
    std::vector<double> gating_;
};

} // namespace kelmar::engine::analysis
