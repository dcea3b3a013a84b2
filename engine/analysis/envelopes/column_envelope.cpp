/*
 * Reduces a run of samples to a refined min and max per column, or keeps the samples themselves
 * when there are too few to reduce. configure() fixes the layout and clears the values, after
 * which update() maps a changed range to the columns it affects, reads them in groups with a
 * margin on each side and stores each pair again. The margins let refinement look past a column's
 * edges. A failed read blocks further updates until configure() runs again. buildColumns() applies
 * the same column boundaries and storage step to samples already in memory.
 */
#include "engine/analysis/envelopes/column_envelope.h"

#include "engine/analysis/envelopes/column_extremes.h"

#include <algorithm>

namespace kelmar::engine::analysis
{
namespace
{

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kReach = ExtremeRefiner::kReach;
constexpr std::uint64_t kNoCut = ~std::uint64_t{0};

// floor(a * b / c) without overflow of the product.
std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept
{
    // The quotient fits 64 bits as long as a <= c, which holds for the column numbers passed here.
    return static_cast<std::uint64_t>(Wide{a} * b / c);
}

// One column's refined extremes from the samples scratch[begin, end), stored at out.
void storeColumn(std::span<const float> scratch, std::uint64_t begin, std::uint64_t end,
                 std::span<const std::uint64_t> cuts, ExtremeRefiner& refiner, float* out) noexcept
{
    const ColumnExtremes e = columnExtremes(scratch.subspan(begin, end - begin));
    float min = e.min;
    float max = e.max;
    // A negative index means the column has no ordered extremes, as when all its samples are NaN;
    // the pair is then stored unrefined. Otherwise the indices are moved from the column to the
    // whole scratch span, so the refiner can see the neighbouring samples.
    if (e.minIndex >= 0)
    {
        const auto offset = static_cast<std::int64_t>(begin);
        refineExtremes(refiner, scratch, e.minIndex + offset, e.maxIndex + offset, cuts, min, max);
    }
    out[0] = min;
    out[1] = max;
}

} // namespace

void ColumnEnvelope::configure(std::uint64_t total, std::uint64_t columns, bool trackInvalid,
                               std::uint64_t lead, std::uint64_t tail)
{
    total_ = total;
    columns_ = columns;
    lead_ = std::min(total, lead);
    // Lead takes precedence when the margins exceed the run: total 100, lead 80, tail 50 leave
    // tail 20 and nothing visible.
    tail_ = std::min(total - lead_, tail);
    visible_ = total - lead_ - tail_;
    trackInvalid_ = trackInvalid;
    // Depends on columns_ and visible_, so both must be set before this call.
    const bool columned = columnMode();
    values_.assign(columned ? 2 * columns : total, 0.0f);
    invalid_.assign(columned && trackInvalid ? columns : 0, 0);
    invalidCount_ = 0;
    valid_ = true;
}

std::uint64_t ColumnEnvelope::columnStart(std::uint64_t column) const noexcept
{
    return lead_ + mulDiv(column, visible_, columns_);
}

std::uint64_t ColumnEnvelope::columnOf(std::uint64_t sample) const noexcept
{
    // The last column j with floor(j * visible / columns) <= sample - lead.
    const Wide scaled = Wide{sample - lead_ + 1} * columns_;
    // A rounded-up division, minus one. With 10 visible samples, 4 columns and no lead, the
    // columns start at 0, 2, 5 and 7; sample 5 gives (24 + 9) / 10 - 1 = 2, and sample 4 gives (20
    // + 9) / 10 - 1 = 1. The sample must not lie before the lead.
    return static_cast<std::uint64_t>((scaled + visible_ - 1) / visible_) - 1;
}

bool ColumnEnvelope::update(std::uint64_t from, std::uint64_t to, SampleReader reader,
                            std::span<const std::uint64_t> cuts)
{
    if (!valid_)
        return false;
    to = std::min(total_, to);
    if (from >= to)
        return true;

    if (!columnMode())
    {
        for (std::uint64_t at = from; at < to; at += kEnvelopeReadChunk)
        {
            const std::uint64_t n = std::min(kEnvelopeReadChunk, to - at);
            if (!reader(at, std::span(values_).subspan(at, n)))
            {
                valid_ = false;
                return false;
            }
        }
        return true;
    }

    // A change also moves the refinement of columns up to 7 samples away. from < 7 must not
    // wrap, or a change near the start would never be redrawn.
    const std::uint64_t lo = std::max(lead_, from >= kReach ? from - kReach : 0);
    const std::uint64_t hi = std::min(total_ - tail_, to + kReach);
    // A change deep inside a margin touches no column: with lead 10, a change of [0, 3) reaches
    // only up to 10.
    if (lo >= hi)
        return true;
    const std::uint64_t lastColumn = columnOf(hi - 1);

    for (std::uint64_t column = columnOf(lo); column <= lastColumn;)
    {
        const std::uint64_t begin = columnStart(column);
        std::uint64_t next = column + 1;
        // Adds whole neighbouring columns while the group fits one read chunk. The first column is
        // in regardless, so the loop always advances.
        while (next <= lastColumn && columnStart(next + 1) - begin <= kEnvelopeReadChunk)
            ++next;
        const std::uint64_t end = columnStart(next);

        const std::uint64_t readStart = begin - std::min(kReach, begin);
        // The margin shrinks at the ends of the run, but may extend into lead and tail.
        const std::uint64_t readEnd = end + std::min(kReach, total_ - end);
        scratch_.resize(readEnd - readStart);
        if (!reader(readStart, scratch_))
        {
            valid_ = false;
            return false;
        }
        relativeCuts_.clear();
        // Cuts arrive as positions in the run and are rebased to the scratch buffer, dropping
        // those outside this read.
        for (const std::uint64_t c : cuts)
            if (c != kNoCut && c >= readStart && c < readEnd)
                relativeCuts_.push_back(c - readStart);

        for (std::uint64_t q = column; q < next; ++q)
        {
            const std::uint64_t cb = columnStart(q) - readStart;
            const std::uint64_t ce = columnStart(q + 1) - readStart;
            storeColumn(scratch_, cb, ce, relativeCuts_, refiner_, values_.data() + 2 * q);
            if (trackInvalid_)
            {
                const std::uint8_t mark =
                    hasNonFinite(std::span<const float>(scratch_).subspan(cb, ce - cb)) ? 1 : 0;
                // Swaps the column's old mark for the new one, so the count stays equal to the
                // number of marked columns however often a column is refreshed.
                invalidCount_ = invalidCount_ - invalid_[q] + mark;
                invalid_[q] = mark;
            }
        }
        column = next;
    }
    return true;
}

bool ColumnEnvelope::hasInvalid() const noexcept
{
    if (!valid_ || !trackInvalid_)
        return false;
    // Column mode answers from the count and ignores the margins; raw mode scans all stored
    // samples, margins included.
    return columnMode() ? invalidCount_ != 0 : analysis::hasNonFinite(values_);
}

bool buildColumns(std::span<const float> x, std::uint64_t lead, std::uint64_t tail,
                  std::uint64_t columns, std::vector<float>& out, ExtremeRefiner& refiner)
{
    const std::uint64_t n = x.size();
    const std::uint64_t a = std::min(n, lead);
    const std::uint64_t visible = n - a - std::min(n - a, tail);
    if (!(columns > 0 && columns < visible))
    {
        out.assign(x.begin(), x.end());
        return true;
    }
    out.resize(2 * columns);
    for (std::uint64_t j = 0; j < columns; ++j)
    {
        const std::uint64_t begin = a + mulDiv(j, visible, columns);
        const std::uint64_t end = a + mulDiv(j + 1, visible, columns);
        // Passes all of x, so refinement at the outer columns can use margin samples, and passes
        // no cuts.
        storeColumn(x, begin, end, {}, refiner, out.data() + 2 * j);
    }
    return false;
}

} // namespace kelmar::engine::analysis
