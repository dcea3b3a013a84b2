/*
 * Keeps a planar two-channel copy of a source's recent frames under their absolute positions. The
 * capacity is both the limit of a copy and the distance between the rows, so setCapacity has to
 * succeed before capture can hold anything; read then serves requests inside the held range.
 */
#include "engine/analysis/sweeps/hold_buffer.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kelmar::engine::analysis
{

bool HoldBuffer::setCapacity(std::uint64_t n)
{
    // An unchanged size returns before clear(), so frames already held stay readable.
    if (n == capacity_ && samples_.size() == 2 * n)
    {
        return true;
    }
    clear();
    capacity_ = 0;
    samples_ = {};
    // Tested by division because 2 * n could wrap to a small, allocatable size.
    if (n > samples_.max_size() / 2)
    {
        return false;
    }
    try
    {
        // A new vector rather than a resize, so that a smaller capacity gives its memory back.
        samples_ = std::vector<float>(2 * n, 0.0f);
    }
    catch (const std::exception&) // std::bad_alloc, or std::length_error for an impossible size
    {
        return false;
    }
    capacity_ = n;
    return true;
}

std::uint64_t HoldBuffer::holdLength(double rate) const noexcept
{
    const double frames = rate * 4.25;
    // The negated test also catches NaN, which fails each comparison.
    if (!(frames > 0.0))
    {
        return 0;
    }
    if (frames >= static_cast<double>(capacity_))
    {
        return capacity_;
    }
    return static_cast<std::uint64_t>(std::lround(frames));
}

bool HoldBuffer::capture(const SampleSource& source, std::uint64_t n,
                         std::optional<std::uint64_t> end)
{
    const std::uint64_t oldest = source.oldest();
    const std::uint64_t newest = source.newest();
    // With frames 100 to 500 held, an end of 300 is used as it is; 100 or 600 falls back to 500.
    const std::uint64_t e = end && oldest < *end && *end <= newest ? *end : newest;
    const std::uint64_t k = e > oldest ? std::min({n, e - oldest, capacity_}) : 0;
    // Emptied before the rows are overwritten, so a read that fails halfway cannot leave old
    // positions over new samples.
    clear();
    for (std::int32_t c = 0; c < 2; ++c)
    {
        const std::span<float> row(samples_.data() + c * capacity_, k);
        if (!source.read(c, e - k, row))
        {
            return false;
        }
    }
    heldStart_ = e - k;
    heldEnd_ = e;
    return true;
}

void HoldBuffer::clear() noexcept
{
    heldStart_ = 0;
    heldEnd_ = 0;
}

bool HoldBuffer::read(std::int32_t channel, std::uint64_t start, std::span<float> out) const
{
    if (channel < 0 || channel > 1 || start < heldStart_ || start > heldEnd_ ||
        out.size() > heldEnd_ - start)
    {
        return false;
    }
    const float* row = samples_.data() + static_cast<std::uint64_t>(channel) * capacity_;
    std::copy_n(row + (start - heldStart_), out.size(), out.begin());
    return true;
}

} // namespace kelmar::engine::analysis
