// ColumnEnvelope: the min/max columns of one trace over a fixed run of samples, refreshed
// incrementally where the samples changed; buildColumns: the same envelope of a whole span in one
// go. Frame worker thread only; an envelope is one trace's state.
#pragma once

#include "engine/analysis/envelopes/extreme_refiner.h"
#include "engine/analysis/sample_reader.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

class ColumnEnvelope
{
public:
    // A run of total samples, margins included, drawn as columns over the samples between lead
    // and tail. Column mode when 0 < columns < visible samples (a min, max pair per column), else
    // raw mode (the samples themselves). Values start at zero; call update over the whole run.
    void configure(std::uint64_t total, std::uint64_t columns, bool trackInvalid,
                   std::uint64_t lead, std::uint64_t tail);

    // Refreshes what depends on the samples [from, to) of the run: in column mode every column
    // whose samples, or whose refinement's reach of 7 samples, touch them. Reads at most 16384
    // samples plus the refinement margins per reader call. A failed read leaves the envelope
    // invalid until the next configure; false then, and whenever it is invalid.
    bool update(std::uint64_t from, std::uint64_t to, SampleReader reader,
                std::span<const std::uint64_t> cuts);

    // Whether the trace holds a non-finite sample (only when configured with trackInvalid).
    bool hasInvalid() const noexcept;

    // Marks the envelope not valid (its values stay as they are) until the next configure.
    void invalidate() noexcept { valid_ = false; }

    bool valid() const noexcept { return valid_; }
    bool columnMode() const noexcept { return columns_ > 0 && columns_ < visible_; }
    std::uint64_t total() const noexcept { return total_; }
    std::uint64_t columns() const noexcept { return columns_; }
    std::uint64_t lead() const noexcept { return lead_; }
    std::uint64_t tail() const noexcept { return tail_; }
    // 2 * columns values (min, max per column) in column mode, else the total samples.
    std::span<const float> values() const noexcept { return values_; }

private:
    std::uint64_t columnStart(std::uint64_t column) const noexcept;
    std::uint64_t columnOf(std::uint64_t sample) const noexcept;

    std::uint64_t total_ = 0;
    std::uint64_t columns_ = 0;
    std::uint64_t lead_ = 0;
    std::uint64_t tail_ = 0;
    std::uint64_t visible_ = 0;
    bool valid_ = false;
    bool trackInvalid_ = false;
    std::vector<float> values_;
    std::vector<float> scratch_;
    std::vector<std::uint64_t> relativeCuts_;
    ExtremeRefiner refiner_;
    std::vector<std::uint8_t> invalid_; // per column, column mode with trackInvalid only
    std::uint64_t invalidCount_ = 0;
};

// The envelope of x without lead and tail in one go: when 0 < columns < visible samples, out gets
// 2 * columns values (refined min, max per column) and the answer is false; otherwise out gets
// all of x, margins included, and the answer is true (copied raw).
bool buildColumns(std::span<const float> x, std::uint64_t lead, std::uint64_t tail,
                  std::uint64_t columns, std::vector<float>& out, ExtremeRefiner& refiner);

} // namespace kelmar::engine::analysis
