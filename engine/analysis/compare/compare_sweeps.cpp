// The sweep frames' readers of the compared signals: parts mixed from the lane images (through a
// lane's compared copy where one fits), the copies themselves, and the reader through which an
// aligned lane is drawn, which reads around the image where the sweep wraps.
#include "engine/analysis/compare/compare.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/read_counters.h"
#include "engine/engine.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kelmar::engine::analysis
{

namespace
{

// Fills a wrapped range that cannot be read, keeping it distinct from the 0.0 used for positions
// outside the image.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Needs lo <= hi. Callers clamp a range's end with its already clamped start as lo, so the end
// cannot fall before the start.
std::int64_t clampTo(std::int64_t x, std::int64_t lo, std::int64_t hi) noexcept
{
    return std::min(std::max(x, lo), hi);
}

std::size_t at(std::int64_t i) noexcept
{
    return static_cast<std::size_t>(i);
}

// A one-channel image holds the lane channel's view; a wider one the engine's own channels.
std::int32_t imageChannels(const Lane& lane) noexcept
{
    return lane.image.channels() == 1 ? 1 : lane.engine->inputChannels.load();
}

// The copy must come from this frame, match the part's shift and fraction, and cover the whole
// request. The bounds are tested by subtraction so that unsigned values cannot wrap: with
// copyStart 100 and 50 samples, b = 120 leaves room for n up to 30.
bool copyServes(const ComparedCopy& copy, const SumPart& p, std::uint64_t frame, std::uint64_t L,
                std::uint64_t b, std::uint64_t n) noexcept
{
    return copy.generation != 0 && copy.generation == frame && copy.shift == p.shift &&
           copy.fraction == p.fraction && copy.length == L && b >= copy.copyStart &&
           b - copy.copyStart <= copy.samples.size() &&
           n <= copy.samples.size() - (b - copy.copyStart);
}

} // namespace

// Throws when the index maps to no lane, so callers use the reference without a null check.
Lane& Compare::laneAt(std::uint64_t lane) const
{
    Lane* found = lanes.lane(trackOf(lane));
    if (found == nullptr)
        throw std::out_of_range("invalid map<K, T> key");
    return *found;
}

// Yields silence when the image has another length or the read fails; the fill also overwrites
// whatever a failed read left in out.
void Compare::readLaneSweep(std::uint64_t lane, std::uint64_t length, std::uint64_t position,
                            std::span<float> out)
{
    const Lane& l = laneAt(lane);
    if (l.image.length() == length &&
        counters.read(l.image, imageChannels(l), lanes.channelView(settings), position, out,
                      grow(readScratch, out.size())))
        return;
    std::fill(out.begin(), out.end(), 0.0f);
}

// Accepts a range that hangs over either end of the image and leaves zeros there. With first = -3,
// 8 samples and length 4, lo is 3 and hi is 7, so image positions 0 to 3 land in out[3] to out[6].
void Compare::readImageRange(std::uint64_t lane, std::uint64_t length, std::int64_t first,
                             std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    const auto n = static_cast<std::int64_t>(out.size());
    const std::int64_t lo = clampTo(-first, 0, n);
    const std::int64_t hi = clampTo(static_cast<std::int64_t>(length) - first, lo, n);
    if (lo < hi)
        readLaneSweep(lane, length, static_cast<std::uint64_t>(first + lo),
                      out.subspan(at(lo), at(hi - lo)));
}

void Compare::mixParts(std::span<const SumPart> parts, std::uint64_t length, std::uint64_t position,
                       std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    const auto b = static_cast<std::int64_t>(position);
    const auto n = static_cast<std::int64_t>(out.size());
    for (const SumPart& p : parts)
    {
        const ComparedCopy& copy = laneAt(p.lane).comparedCopy;
        // Only parts with taps have copies. The copy was filtered at gain 1, so the part's gain is
        // applied here.
        if (p.taps && copyServes(copy, p, frameCounter, length, position, out.size()))
        {
            const float* from = copy.samples.data() + (position - copy.copyStart);
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] += from[i] * p.gain;
            continue;
        }
        const std::int64_t h = p.halfTaps();
        // The filter for position x reads x + shift - h + 1 to x + shift + h, hence 2h - 1 extra
        // samples. With b = 100, shift 10, h = 4 and 8 outputs, it reads 15 samples, 107 to 121.
        const std::int64_t first = p.taps ? b + p.shift - h + 1 : b + p.shift;
        const std::uint64_t m = out.size() + (p.taps ? static_cast<std::uint64_t>(2 * h - 1) : 0);
        const std::span<float> samples = grow(mixScratch, m);
        readImageRange(p.lane, length, first, samples);
        addFiltered(p.tapValues(), samples, p.gain, out);
    }
    // An aligned part whose window crosses a seam of the sweep would mix samples that were never
    // neighbours: the image's two ends, and the two sides of the write cursor.
    const auto L = static_cast<std::int64_t>(length);
    const auto cursor = static_cast<std::int64_t>(cursorIndex);
    // Takes sweep positions and zeroes only what falls inside this request, so the result is the
    // same however the sweep is split into reads.
    const auto clear = [&](std::int64_t from, std::int64_t to)
    {
        from = std::max(from, b);
        to = std::min(to, b + n);
        if (from < to)
            std::fill(out.begin() + (from - b), out.begin() + (to - b), 0.0f);
    };
    // Runs after all parts are summed, because it zeroes the whole mix: a part added later would
    // fill the gaps again.
    for (const SumPart& p : parts)
    {
        if (!p.aligned)
            continue;
        const std::int64_t h = p.halfTaps();
        // lo and hi are how far the window reaches before and after a position. Shift -10 with h =
        // 4 gives lo = 13 and hi = 0, so positions 0 to 12 are cleared; position 12 would still
        // read image position -1.
        const std::int64_t lo = std::max<std::int64_t>(0, -(p.taps ? p.shift - h + 1 : p.shift));
        const std::int64_t hi = std::max<std::int64_t>(0, p.taps ? p.shift + h : p.shift);
        clear(0, lo);
        clear(L - hi, L);
        if (L >= cursor)
            clear(cursor - hi, cursor + lo);
    }
}

// Filters the changed region once per frame for mixParts to reuse. The copy is invalidated first
// and stamped last, so every early return leaves mixParts filtering directly.
void Compare::prepareLaneCopy(std::uint64_t lane, std::uint64_t length, Reach reach,
                              std::uint64_t chunk)
{
    Lane& l = laneAt(lane);
    ComparedCopy& copy = l.comparedCopy;
    copy.generation = 0;
    const SumPart part = partFor(lane);
    if (!part.taps)
        return;
    // Starts as an empty span, which widen grows to one span around all changes; with no ranges e
    // stays at or above f and no copy is made.
    std::uint64_t e = length;
    std::uint64_t f = 0;
    const auto widen = [&](const DirtyRange& r)
    {
        e = std::min(e, r.from);
        f = std::max(f, r.to);
    };
    std::for_each(l.image.dirty().begin(), l.image.dirty().end(), widen);
    std::for_each(ownRanges.begin(), ownRanges.end(), widen);
    if (e >= f)
        return;
    // Widens the span by the reach and a chunk on each side, stopping at the image ends. For e =
    // 5000, f = 6000, chunk 1024 and a reach of 3 before and 4 after, the copy runs from 3973 to
    // 7028, 3055 samples.
    const std::uint64_t from = chunk + reach.before < e ? e - chunk - reach.before : 0;
    const std::uint64_t m = std::min(length, f + reach.after + chunk) - from;
    if (m > ComparedCopy::kMaxSamples)
        return;
    const std::int64_t h = part.halfTaps();
    const std::span<float> samples = grow(mixScratch, m + static_cast<std::uint64_t>(2 * h - 1));
    // Must start the window exactly as mixParts does, or copied and directly filtered samples
    // would be offset from each other.
    readImageRange(lane, length, static_cast<std::int64_t>(from) + part.shift - h + 1, samples);
    copy.samples.assign(m, 0.0f);
    addFiltered(*part.taps, samples, 1.0f, copy.samples);
    copy.shift = part.shift;
    copy.fraction = part.fraction;
    copy.length = length;
    copy.copyStart = from;
    copy.generation = frameCounter;
}

// Splits the request at the image ends: the inside is mixed, the rest wrapped. Position -2 with 10
// samples and length 6 gives d = 2 and e = 8. It returns true even when the wrapped ends are NaN.
bool Compare::sweepPartReader(std::span<const SumPart> parts, std::uint64_t length,
                              std::int64_t position, std::span<float> out)
{
    const auto n = static_cast<std::int64_t>(out.size());
    const std::int64_t d = clampTo(-position, 0, n);
    const std::int64_t e = clampTo(static_cast<std::int64_t>(length) - position, d, n);
    if (d < e)
        mixParts(parts, length, static_cast<std::uint64_t>(position + d),
                 out.subspan(at(d), at(e - d)));
    readWrapped(parts, length, position, out.first(at(d)));
    readWrapped(parts, length, position + e, out.subspan(at(e)));
    return true;
}

// Wraps only if every part is unfiltered, not aligned and has an image of this length; one part
// that fails turns the whole range into NaN, including sums already added.
void Compare::readWrapped(std::span<const SumPart> parts, std::uint64_t length,
                          std::int64_t position, std::span<float> out)
{
    if (out.empty())
        return;
    std::fill(out.begin(), out.end(), 0.0f);
    const auto L = static_cast<std::int64_t>(length);
    bool ok = length > 0;
    for (const SumPart& p : parts)
    {
        const Lane& lane = laneAt(p.lane);
        ok = ok && !p.taps && !p.aligned && lane.image.length() == length;
        if (!ok)
            break;
        // Each part reads its own sample at position + shift, around the image.
        const std::span<float> samples = grow(partScratch, out.size());
        // The remainder keeps the sign of a negative position, so L is added before the second
        // one: -3 with L = 10 becomes 7. A zero length has already left the loop.
        std::int64_t from = ((position + p.shift) % L + L) % L;
        // Later passes restart at 0, so a range longer than the image repeats it: from 7 with L =
        // 10, 15 samples are read as 3, 10 and 2.
        for (std::size_t done = 0; done < out.size() && ok; from = 0)
        {
            const std::size_t count = std::min<std::size_t>(out.size() - done, at(L - from));
            ok = counters.read(lane.image, imageChannels(lane), lanes.channelView(settings),
                               static_cast<std::uint64_t>(from), samples.subspan(done, count),
                               grow(readScratch, count));
            done += count;
        }
        for (std::size_t i = 0; i < out.size() && ok; ++i)
            out[i] += samples[i] * p.gain;
    }
    if (!ok)
        std::fill(out.begin(), out.end(), kNaN);
}

} // namespace kelmar::engine::analysis
