// The window frames' readers of the compared signals: lanes read from their sources at the
// frame's offsets, parts shifted, filtered and scaled, and the compare lane composed from them.
#include "engine/analysis/compare/compare.h"
#include "engine/analysis/lanes/lane.h"
#include "engine/analysis/read_counters.h"
#include "engine/capture/read_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::engine::analysis
{

namespace
{

// Marks a gap. NaN survives addition and scaling, so one part's gap becomes a gap in the whole
// sum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// No bound: every position a part reaches may be read.
constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();

std::int64_t clampTo(std::int64_t x, std::int64_t lo, std::int64_t hi) noexcept
{
    // With lo above hi the result is hi.
    return std::min(std::max(x, lo), hi);
}

// a - b, saturated: bounds and positions may lie far apart.
std::int64_t minus(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t d = 0;
    // Subtraction overflows only when the signs differ, so the sign of b tells the direction. The
    // unbounded end minus -5 stays at the maximum; wrapped, it would turn negative and drop the
    // part.
    if (__builtin_sub_overflow(a, b, &d))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return d;
}

std::size_t at(std::int64_t i) noexcept
{
    return static_cast<std::size_t>(i);
}

bool allFinite(std::span<const float> x) noexcept
{
    // An empty span counts as finite, so a missing margin does not make a read incomplete.
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

std::span<float> Compare::grow(std::vector<float>& buffer, std::uint64_t count)
{
    // The buffer never shrinks and old contents stay, so callers must overwrite what they take.
    // The span is valid until the next growth of the same buffer, which is why nested readers use
    // separate scratch buffers.
    if (buffer.size() < count)
        buffer.resize(count);
    return {buffer.data(), count};
}

bool Compare::readSourcePadded(const CompareSource& s, protocol::ChannelView view,
                               std::int64_t position, std::span<float> out)
{
    // A lane without a source reads as silence but reports false, so callers can tell it from
    // recorded silence.
    if (s.absent || s.source == nullptr)
    {
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
    const auto n = static_cast<std::int64_t>(out.size());
    // Samples before source position 0. Position -3 with 8 outputs gives 3 zeros, then 5 samples
    // read from position 0.
    const std::int64_t lead = clampTo(-position, 0, n);
    // The padded read zeroes whatever it does not hold; only what lies before 0 is left here.
    std::fill(out.begin(), out.begin() + lead, 0.0f);
    // The whole block lies before the source's start; that is complete only when nothing was asked
    // for.
    if (lead == n)
        return n == 0;
    const std::span<float> held = out.subspan(at(lead));
    const bool whole = counters.readPadded(*s.source, static_cast<std::int32_t>(s.channels), view,
                                           static_cast<std::uint64_t>(position + lead), held,
                                           grow(readScratch, held.size()));
    return whole && lead == 0;
}

bool Compare::readLane(std::uint64_t lane, std::int64_t position, std::span<float> out)
{
    if (lane >= sources.size())
    {
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
    const CompareSource& s = sources[lane];
    // Positions are relative to the frame; the lane's offset turns them into positions in its own
    // source.
    return readSourcePadded(s, laneChannelOf(settings), position + s.offset, out);
}

bool Compare::addScaledPart(LaneReader reader, const SumPart& p, std::int64_t start,
                            std::int64_t endBound, std::span<float> out)
{
    const auto n = static_cast<std::int64_t>(out.size());
    // Only outputs whose shifted position lies in [0, endBound) are touched. Start 0, shift -3 and
    // 8 outputs give lead 3, so 5 samples are read from 0 and added to outputs 3 to 7.
    const std::int64_t q = start + p.shift;
    const std::int64_t lead = std::max<std::int64_t>(0, -q);
    const std::int64_t k = std::min(minus(endBound, q), n);
    // Nothing of the part falls into the block, so nothing is missing either.
    if (lead >= k)
        return true;
    const std::span<float> samples = grow(partScratch, at(k - lead));
    const bool ok = reader(q + lead, samples);
    // Added even after an incomplete read; the result then carries whatever the reader padded.
    for (std::int64_t i = lead; i < k; ++i)
        out[at(i)] += samples[at(i - lead)] * p.gain;
    return ok;
}

PartRange Compare::readPart(const CompareSource& source, std::int64_t laneOffset, const SumPart& p,
                            std::int64_t start, std::span<float> out)
{
    if (source.absent || source.source == nullptr)
        return {0, 0};
    const auto n = static_cast<std::int64_t>(out.size());
    const std::int64_t h = p.halfTaps();
    // An output is filtered from 2h samples, from h - 1 before its shifted position to h after it.
    const std::int64_t first = p.taps ? p.shift - h + 1 : p.shift;
    const std::int64_t g = first + laneOffset + start;
    const auto oldest = static_cast<std::int64_t>(source.source->oldest());
    const auto newest = static_cast<std::int64_t>(source.source->newest());
    // Keeps outputs whose taps all lie in held samples. With taps, h 16, shift 5, offset 1000,
    // start 0, 512 outputs, oldest 0 and newest 1400, g is 990 and the range is [0, 379): output
    // 378 reads up to sample 1399, the last one held.
    const std::int64_t from = clampTo(oldest - g, 0, n);
    const std::int64_t to = clampTo(newest - (h + p.shift) - start - laneOffset, from, n);
    const PartRange range{static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to)};
    if (from >= to)
        return range;
    // One source sample per output, and 2h - 1 more for the taps' reach.
    const std::uint64_t count = static_cast<std::uint64_t>(to - from) +
                                (p.taps ? static_cast<std::uint64_t>(2 * h - 1) : 0);
    const std::span<float> samples = grow(partScratch, count);
    // The source can fail to deliver despite the range check; the part then counts as unread and
    // out stays as it was.
    if (!counters.read(*source.source, static_cast<std::int32_t>(source.channels),
                       laneChannelOf(settings), static_cast<std::uint64_t>(g + from), samples,
                       grow(readScratch, count)))
        return {0, 0};
    // Adds into the range and leaves the rest alone, so several parts can share one output.
    addFiltered(p.tapValues(), samples, p.gain, out.subspan(at(from), at(to - from)));
    return range;
}

bool Compare::composeCompareLane(std::span<const SumPart> parts, std::int64_t position,
                                 std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    // [d, e) is where all aligned parts could read. Ranges [10, 512) and [0, 379) leave [10, 379);
    // e is kept at or above d, so disjoint ranges end up empty.
    std::uint64_t d = 0;
    std::uint64_t e = out.size();
    bool complete = true;
    for (const SumPart& p : parts)
    {
        if (p.aligned)
        {
            const PartRange r =
                p.lane < sources.size()
                    ? readPart(sources[p.lane], sources[p.lane].offset, p, position, out)
                    : PartRange{};
            d = std::max(d, r.from);
            e = std::max(d, std::min(e, r.to));
            continue;
        }
        const auto reader = [this, &p](std::int64_t from, std::span<float> samples)
        { return readLane(p.lane, from, samples); };
        // The part is added before the flag is consulted, so an earlier incomplete part does not
        // stop later ones from being mixed.
        complete = addScaledPart(reader, p, position, kUnbounded, out) && complete;
    }
    if (d == 0 && e == out.size())
        return complete;
    // A sum that lacks some of its aligned parts is not the compared signal, so it is silenced and
    // the block reported as incomplete.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(d), 0.0f);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(e), out.end(), 0.0f);
    return false;
}

void Compare::edgeCompareLane(std::span<const SumPart> parts, std::int64_t position,
                              std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    const std::span<float> scratch = grow(edgeScratch, out.size());
    // Each part is built separately in the scratch buffer, so its gaps can be marked before it
    // joins the sum.
    for (const SumPart& p : parts)
    {
        const CompareSource* s = p.lane < sources.size() ? &sources[p.lane] : nullptr;
        if (p.aligned)
        {
            // readPart adds, and the scratch still holds the previous part.
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            const PartRange r =
                s != nullptr ? readPart(*s, s->offset, p, position, scratch) : PartRange{};
            std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(r.from), kNaN);
            std::fill(scratch.begin() + static_cast<std::ptrdiff_t>(r.to), scratch.end(), kNaN);
        }
        else if (s == nullptr || s->absent || s->source == nullptr || p.shift != 0)
        {
            // A part that cannot be read here turns the whole edge into a gap, since the sum would
            // be wrong without it.
            std::fill(scratch.begin(), scratch.end(), kNaN);
        }
        else
        {
            readViewNanPadded(*s->source, static_cast<std::int32_t>(s->channels),
                              laneChannelOf(settings), position + s->offset, scratch,
                              grow(readScratch, scratch.size()));
            for (float& v : scratch)
                v *= p.gain;
        }
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += scratch[i];
    }
}

bool Compare::compareLaneReader(std::span<const SumPart> parts, std::int64_t origin,
                                std::int64_t limit, std::int64_t position, std::span<float> out)
{
    const auto n = static_cast<std::int64_t>(out.size());
    // Makes the position relative to the window. Origin 1000, limit 500, position 990 and 600
    // outputs give a -10, d 10 and k 510: a head of 10, the 500 window samples and a tail of 90.
    const std::int64_t a = position - origin;
    const std::int64_t d = clampTo(-a, 0, n);
    const std::int64_t k = clampTo(minus(limit, a), d, n);
    const bool complete = composeCompareLane(parts, a + d, out.subspan(at(d), at(k - d)));
    const std::span<float> head = out.first(at(d));
    const std::span<float> tail = out.subspan(at(k));
    if (!head.empty())
        edgeCompareLane(parts, a, head);
    if (!tail.empty())
        edgeCompareLane(parts, a + k, tail);
    // Gaps in the edges count as incomplete too, besides those composeCompareLane reports.
    return complete && allFinite(head) && allFinite(tail);
}

bool Compare::readLaneWindow(const SampleSource* source, std::int32_t channels,
                             protocol::ChannelView view, std::int64_t sourceOffset,
                             std::int64_t bound, std::int64_t position, std::span<float> out,
                             bool fillNaN)
{
    const auto n = static_cast<std::int64_t>(out.size());
    // Splits the output at the window's borders: before h and from k on are margins, where unheld
    // samples become NaN; between them they become silence.
    const std::int64_t h = clampTo(-position, 0, n);
    const std::int64_t k = clampTo(minus(bound, position), h, n);
    const std::span<float> head = out.first(at(h));
    const std::span<float> tail = out.subspan(at(k));
    for (const auto& [piece, first] : {std::pair{head, position}, std::pair{tail, position + k}})
    {
        if (piece.empty())
            continue;
        if (fillNaN || source == nullptr)
            std::fill(piece.begin(), piece.end(), kNaN);
        else
            readViewNanPadded(*source, channels, view, sourceOffset + first, piece,
                              grow(readScratch, piece.size()));
    }
    // A temporary source, so that the window part shares the zero-padded read. A negative channel
    // count is raised to 0 before it turns unsigned.
    const CompareSource s{source, sourceOffset, static_cast<std::uint32_t>(std::max(channels, 0)),
                          source == nullptr};
    // The result speaks for the window part alone; gaps in the margins do not affect it.
    return readSourcePadded(s, view, sourceOffset + position + h, out.subspan(at(h), at(k - h)));
}

} // namespace kelmar::engine::analysis
