/*
 * Keeps one trace's min/max pairs between frames and computes only what the last frame did not
 * settle. Each update shifts the reusable columns to the front, then reads the rest in chunks of
 * whole columns with a margin on both sides, scans each column and refines its extremes. Columns
 * refined without their full right margin are shown but not kept, so a later update computes them
 * again.
 */
#include "engine/analysis/envelopes/scrolling_envelope.h"

#include "engine/analysis/envelopes/column_extremes.h"

#include <algorithm>
#include <limits>

namespace kelmar::engine::analysis
{
namespace
{

// Column number times sample count may pass 2^64, so the product is formed in 128 bits before the
// division.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kReach = ExtremeRefiner::kReach;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

// With 10 samples over 4 columns the starts are 0, 2, 5, 7 and 10 after the origin. A column ends
// where the next one starts, so no sample is lost or counted twice.
std::uint64_t ScrollingEnvelope::columnStart(std::uint64_t absoluteColumn) const noexcept
{
    return origin_ +
           static_cast<std::uint64_t>(Wide{absoluteColumn} * layout_.samples / layout_.columns);
}

std::span<const float> ScrollingEnvelope::update(std::uint64_t origin, std::uint64_t first,
                                                 ScrollLayout layout, SampleReader reader)
{
    const std::uint64_t count = layout.columns;
    std::uint64_t reused = 0;
    // With first_ 100 and 50 columns kept, a window starting at 103 drops 3 and reuses 47. A
    // window that moved left, or past the kept columns, reuses none.
    if (origin == origin_ && layout == layout_ && first >= first_ && first - first_ < kept_)
    {
        const std::uint64_t d = first - first_;
        reused = kept_ - d;
        std::copy(values_.begin() + static_cast<std::ptrdiff_t>(2 * d),
                  values_.begin() + static_cast<std::ptrdiff_t>(2 * kept_), values_.begin());
        std::copy(invalid_.begin() + static_cast<std::ptrdiff_t>(d),
                  invalid_.begin() + static_cast<std::ptrdiff_t>(kept_), invalid_.begin());
    }
    // Set after the comparison above, which needs the old values, and before columnStart, which
    // reads the new ones.
    origin_ = origin;
    first_ = first;
    layout_ = layout;
    values_.resize(2 * count);
    invalid_.resize(count);

    // Counted from column 0 with the reused columns, so that what is kept now is reusable by
    // the next frame, and every frame computes only the columns that scrolled in.
    std::uint64_t done = reused;
    std::uint64_t notKeptFrom = count;
    while (done < count)
    {
        const std::uint64_t j0 = first + done;
        const std::uint64_t begin = columnStart(j0);
        // Starts at 1, so a column wider than the chunk limit is still read in one piece.
        std::uint64_t take = 1;
        while (done + take < count && columnStart(j0 + take + 1) - begin <= kEnvelopeReadChunk)
            ++take;

        const std::uint64_t lead = std::min(begin, kReach);
        std::uint64_t end = 0;
        bool read = false;
        // A failed read is tried again with half the columns, for instance 40, 20, 10, 5, 2, 1, to
        // reach those that lie before the end of the readable samples.
        for (;;)
        {
            end = columnStart(j0 + take);
            scratch_.resize(lead + (end - begin) + kReach);
            if (reader(begin, std::span(scratch_).subspan(lead, end - begin)))
            {
                read = true;
                break;
            }
            if (take == 1)
                break;
            take /= 2;
        }
        if (!read)
            break;

        // A margin that cannot be read becomes NaN, which keeps the refiner from interpolating
        // over it.
        const std::span<float> before = std::span(scratch_).first(lead);
        if (!reader(begin - lead, before))
            std::fill(before.begin(), before.end(), kNaN);
        const std::span<float> after = std::span(scratch_).last(kReach);
        const bool afterRead = reader(end, after);
        if (!afterRead)
            std::fill(after.begin(), after.end(), kNaN);

        for (std::uint64_t q = 0; q < take; ++q)
        {
            const std::uint64_t cb = columnStart(j0 + q) - begin + lead;
            const std::uint64_t ce = columnStart(j0 + q + 1) - begin + lead;
            const std::span<const float> samples =
                std::span<const float>(scratch_).subspan(cb, ce - cb);
            const ColumnExtremes e = columnExtremes(samples);
            float min = e.min;
            float max = e.max;
            if (e.minIndex >= 0)
            {
                // Indices from columnExtremes count from the column's start; the refiner gets the
                // whole chunk, so that a peak at a column's edge sees its neighbours.
                const auto offset = static_cast<std::int64_t>(cb);
                refineExtremes(refiner_, scratch_, e.minIndex + offset, e.maxIndex + offset, {},
                               min, max);
            }
            const std::uint64_t column = done + q;
            values_[2 * column] = min;
            values_[2 * column + 1] = max;
            invalid_[column] = hasNonFinite(samples) ? 1 : 0;
            // A column whose refinement reached the unread samples after the chunk is redrawn
            // once they can be read.
            if (!afterRead && notKeptFrom == count && ce + (kReach - 1) >= scratch_.size() - kReach)
                notKeptFrom = column;
        }
        done += take;
        if (!afterRead)
            break;
    }

    computed_ = done;
    // Columns from notKeptFrom on are valid output for this frame only.
    kept_ = std::min(computed_, notKeptFrom);
    std::fill(values_.begin() + static_cast<std::ptrdiff_t>(2 * done), values_.end(), kNaN);
    std::fill(invalid_.begin() + static_cast<std::ptrdiff_t>(done), invalid_.end(), 0);
    return values_;
}

bool ScrollingEnvelope::hasInvalid() const noexcept
{
    return std::any_of(invalid_.begin(), invalid_.begin() + static_cast<std::ptrdiff_t>(computed_),
                       [](std::uint8_t m) { return m != 0; });
}

} // namespace kelmar::engine::analysis
