// ScrollingEnvelope: min/max columns of a trace laid out on absolute columns (the free-running
// scrolling layout). While the window moves by whole columns under the same origin and layout, the
// columns that stay in view are reused and only those that scrolled in are computed. Frame worker
// thread only; an envelope is one trace's state.
#pragma once

#include "engine/analysis/envelopes/extreme_refiner.h"
#include "engine/analysis/sample_reader.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// The layout ratio: absolute column j begins at origin + floor(j * samples / columns). A window
// shows columns of them, from its first absolute column.
struct ScrollLayout
{
    std::uint64_t samples = 0;
    std::uint64_t columns = 0;

    bool operator==(const ScrollLayout&) const = default;
};

class ScrollingEnvelope
{
public:
    // The 2 * layout.columns values (min, max per column) of the window whose first absolute
    // column is first. Columns that cannot be read are NaN (gaps); so are all columns from the
    // first one whose read failed. Reads at most 16384 samples plus 7 on each side per call.
    std::span<const float> update(std::uint64_t origin, std::uint64_t first, ScrollLayout layout,
                                  SampleReader reader);

    // Whether one of the computed columns holds a non-finite sample.
    bool hasInvalid() const noexcept;

    // Drops the columns kept for reuse: the next update computes every column.
    void forget() noexcept { kept_ = 0; }

    std::uint64_t computed() const noexcept { return computed_; } // from column 0, reused included
    std::uint64_t kept() const noexcept { return kept_; }

private:
    std::uint64_t columnStart(std::uint64_t absoluteColumn) const noexcept;

    std::uint64_t origin_ = 0;
    std::uint64_t first_ = 0;
    ScrollLayout layout_;
    std::uint64_t kept_ = 0;
    std::uint64_t computed_ = 0;
    std::vector<float> values_;
    std::vector<std::uint8_t> invalid_;
    std::vector<float> scratch_;
    ExtremeRefiner refiner_;
};

} // namespace kelmar::engine::analysis
