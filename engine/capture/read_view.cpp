/*
 * Turns a request for one view into one or two channel reads. The padded forms clip the range to
 * what the source reports as held, prefill the output with the padding value, then pass the
 * overlap to the plain read. The source can move on between those steps, so a read within the
 * clipped range may still fail.
 */
#include "engine/capture/read_view.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace kelmar::engine
{
namespace
{

constexpr float kQuietNan = std::bit_cast<float>(std::uint32_t{0x7FC00000});

} // namespace

bool readView(const SampleSource& source, std::int32_t channels, protocol::ChannelView view,
              std::uint64_t start, std::span<float> out, std::span<float> scratch)
{
    using protocol::ChannelView;
    // Checked before the mono shortcut, so the empty-mask result ChannelView{8} fails on a mono
    // source too.
    if (static_cast<std::uint8_t>(view) > static_cast<std::uint8_t>(ChannelView::side))
    {
        return false;
    }
    if (channels < 2 || view == ChannelView::left)
    {
        return source.read(0, start, out);
    }
    if (view == ChannelView::right)
    {
        return source.read(1, start, out);
    }
    if (scratch.size() < out.size())
    {
        return false;
    }
    const std::span<float> right = scratch.first(out.size());
    // If the second read fails, out already holds left samples, so callers must discard it on
    // false.
    if (!source.read(0, start, out) || !source.read(1, start, right))
    {
        return false;
    }
    // With L = 0.5 and R = 0.25, mid gives 0.375 and side 0.125.
    const float k = view == ChannelView::mid ? 1.0f : -1.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        out[i] = (k * right[i] + out[i]) * 0.5f;
    }
    return true;
}

bool readViewZeroPadded(const SampleSource& source, std::int32_t channels,
                        protocol::ChannelView view, std::uint64_t start, std::span<float> out,
                        std::span<float> scratch)
{
    const std::uint64_t end = start + out.size();
    // For start 100, 50 frames and held frames [120, 140), lo is 120 and hi 140: out[20] to
    // out[39] are read. Without overlap lo equals hi.
    const std::uint64_t lo = std::min(end, std::max(start, source.oldest()));
    const std::uint64_t hi = std::min(end, std::max(lo, source.newest()));
    std::fill(out.begin(), out.end(), 0.0f);
    if (lo < hi && !readView(source, channels, view, lo, out.subspan(lo - start, hi - lo), scratch))
    {
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
    return lo == start && hi == end;
}

void readViewNanPadded(const SampleSource& source, std::int32_t channels,
                       protocol::ChannelView view, std::int64_t start, std::span<float> out,
                       std::span<float> scratch)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const auto count = static_cast<std::int64_t>(out.size());
    // Saturates, since signed overflow would be undefined.
    const std::int64_t end = start > kMax - count ? kMax : start + count;
    const std::int64_t lo =
        std::min(end, std::max(start, static_cast<std::int64_t>(source.oldest())));
    const std::int64_t hi = std::min(end, std::max(lo, static_cast<std::int64_t>(source.newest())));
    std::fill(out.begin(), out.end(), kQuietNan);
    // A range wholly before frame 0 clamps both bounds to end, so lo is never negative inside this
    // branch.
    if (lo < hi)
    {
        const std::span<float> part =
            out.subspan(static_cast<std::size_t>(lo - start), static_cast<std::size_t>(hi - lo));
        if (!readView(source, channels, view, static_cast<std::uint64_t>(lo), part, scratch))
        {
            std::fill(part.begin(), part.end(), kQuietNan);
        }
    }
}

} // namespace kelmar::engine
