/*
 * Builds one compare frame for a window: the traces of the shown lanes, the trace of their sum or
 * difference, then the comparison results and readouts, written out behind one header.
 * renderCompare sets the order: an alignment search is started or advanced first, then the sum
 * job, then drawing, because each stage reads the part lists and results the earlier ones leave in
 * Compare. The lanes are drawn before the compare lane, which reuses their samples from
 * drawnSamples when the parts match. Scrolling frames go through cached envelopes, other frames
 * through raw runs reduced by points.
 */
#include "engine/analysis/compare/compare_frames.h"

#include "engine/analysis/envelopes/column_extremes.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/lanes/lane.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/sample_count.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/engine.h"
#include "engine/settings/setting_schema.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kelmar::engine::analysis
{
namespace
{

// The product of a column index and a sample count can exceed 64 bits, so it is formed in 128 bits
// before the division.
__extension__ typedef unsigned __int128 Wide;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::int64_t signedOf(std::uint64_t v) noexcept
{
    // Values above the signed maximum wrap to negative ones, which the modular position arithmetic
    // below relies on.
    return static_cast<std::int64_t>(v);
}

std::int64_t clampSigned(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept
{
    // Should lo exceed hi, the result is hi; std::clamp would be undefined there.
    return std::min(std::max(v, lo), hi);
}

std::size_t indexOf(std::int64_t v) noexcept
{
    return static_cast<std::size_t>(v);
}

// A scrolling layout puts absolute column gridAnchor at the window's first sample.
std::uint64_t anchorSamples(const Window& w) noexcept
{
    // The quotient is rounded down: gridAnchor 3 with 1000 samples over 300 columns gives 10. A
    // layout without columns gives 0 instead of dividing by zero.
    return w.layoutColumns == 0
               ? 0
               : static_cast<std::uint64_t>(Wide{w.gridAnchor} * w.layoutSamples / w.layoutColumns);
}

// Step 3: a search of lane against the own lane over the stretch of the mode, or a failed entry
// when the stretch is empty or a source does not hold it.
void startWindowAlignment(Compare& c, std::uint64_t lane, const CropRun& run, double rate,
                          std::uint64_t newest, bool difference)
{
    const std::uint64_t own = c.ownLane();
    // The difference takes its stretch from differenceWindow for this pair of lanes; the sum uses
    // the visible samples of the crop.
    const SignalWindow stretch = difference ? c.differenceWindow(own, lane, rate)
                                            : Compare::visibleWindow(run.first, run.end, rate);
    const std::uint64_t length = stretch.length();
    if (length > 0)
    {
        c.signalA.resize(length);
        c.signalB.resize(length);
        // readLane adds each lane's own offset, so the same index in signalA and signalB means the
        // same moment of the frame. A partly held stretch counts as unread, since its padding
        // would otherwise enter the search as signal.
        const bool ownRead = c.readLane(own, stretch.start, c.signalA);
        const bool laneRead = c.readLane(lane, stretch.start, c.signalB);
        if (ownRead && laneRead)
        {
            const AlignmentParameters p = c.alignmentParameters(rate);
            c.startAlignment(lane, p.maxLag, p.blockLength, p.refine, newest);
            return;
        }
    }
    // The failure is recorded with the current position and rate, so the lane gets an entry even
    // though no search ran.
    c.failAlignment(lane, newest, rate);
}

// Step 5: the sum job over the visible samples of this frame.
void setUpSumJob(Compare& c, const CropRun& run, std::uint64_t span, std::uint64_t newest,
                 double rate, bool difference)
{
    // The reach is how far the signed parts' shifts and taps read before and after a position; it
    // decides which samples all of them can supply.
    const PartsReach reach = partsReach(c.partsSigned);
    SumJob& job = c.sums;
    // The run may begin in the margin before the window, so the start is raised to 0. The end is
    // kept at or above it, which makes an empty stretch a length of 0 and not a huge unsigned
    // number.
    const std::int64_t first = std::max<std::int64_t>(run.first, 0);
    const std::int64_t end = std::max(run.end, first);
    job.pending = true;
    job.startedAt = newest;
    job.start = static_cast<std::uint64_t>(first);
    job.length = static_cast<std::uint64_t>(end - first);
    // Narrows the range so that shifted reads stay within [0, span). With first 0, end 1000, span
    // 1000 and a reach of -5 to 8, it becomes [5, 992). A reach wider than the stretch leaves an
    // empty range.
    job.shiftedStart = std::max(first, -reach.lowest);
    job.shiftedEnd = std::max(job.shiftedStart, std::min(end, signedOf(span) - reach.highest));
    job.endBound = signedOf(span);
    job.blockLength = c.alignmentParameters(rate).blockLength;
    job.parts = difference ? c.partsDifference : c.partsPlain;
    job.signedParts = c.partsSigned;
    job.validStart = 0;
    job.validEnd = job.length;
    job.difference = difference;
    job.reference = c.referencePart(job.parts);
    job.progress = 0;
    job.phase = 0;
    job.levelsStarted = false;
    job.alignmentChanged = false;

    // The lanes' needs follow the list that will be mixed: a difference reads through its own
    // parts, whose reach can differ from the signed ones.
    const PartsReach needed = difference ? partsReach(c.partsDifference) : reach;
    // The larger of both directions is used for each lane, whichever way its part is shifted.
    const std::int64_t r = std::max(-needed.lowest, needed.highest);
    job.laneOffsets.clear();
    job.laneNeeds.clear();
    for (const CompareSource& s : c.sources)
    {
        job.laneOffsets.push_back(s.offset);
        // The oldest source sample the job may touch in this lane. Offset 500, first 0 and r 8
        // give 492; a source whose oldest sample is 600 gives 600, and a negative position gives
        // 0.
        const std::int64_t earliest = s.offset + first - r;
        const std::uint64_t oldest = s.source != nullptr ? s.source->oldest() : 0;
        job.laneNeeds.push_back(
            std::max(oldest, earliest > 0 ? static_cast<std::uint64_t>(earliest) : 0));
    }
    job.trackIds.clear();
    for (const SumPart& part : c.partsPlain)
        job.trackIds.push_back(c.trackOf(part.lane));
    // Unfinished results that belong to another set of tracks are blanked here, because this same
    // frame still writes these three values to its header.
    if (!c.resultsFinal && job.trackIds != c.resultIds)
        c.sumGain = c.fixedGain = c.nullDepth = kNaN;
}

protocol::ChannelView laneView(Compare& c, std::uint64_t lane)
{
    // The own lane follows the view chosen in the settings; another lane has to map the lane
    // channel onto its own channels.
    if (lane == c.ownLane())
        return c.lanes.channelView(c.settings);
    return shownLane(c, lane).viewFor(laneChannelOf(c.settings));
}

// Step 6: every shown lane, through the part it is compared with.
void drawLanes(Compare& c, FrameHeaderValues& header, const Window& window, std::uint64_t span,
               const Crop& crop, const CropRun& run, bool scrolling, const Commands& commands)
{
    const ScrollLayout layout{window.layoutSamples, window.layoutColumns};
    const std::uint64_t anchor = anchorSamples(window);
    // Lead and tail are cut to the run's length in turn, so the visible part below never leaves
    // the buffer: n 100, lead 10 and tail 20 leave 70 samples.
    const std::uint64_t lead = std::min(crop.lead, run.n);
    const std::uint64_t visible = run.n - lead - std::min(crop.tail, run.n - lead);
    if (c.laneScrolls.size() != c.sources.size())
        throw std::out_of_range("invalid map<K, T> key");
    // What each lane was drawn from is kept until the compare lane is composed. The outer resize
    // keeps the inner buffers, so their storage is reused from frame to frame.
    c.drawnSamples.resize(c.sources.size());
    c.drawnParts.assign(c.sources.size(), SumPart{});
    c.drawnRanges.assign(c.sources.size(), PartRange{});
    for (std::size_t i = 0; i < c.sources.size(); ++i)
    {
        const CompareSource& source = c.sources[i];
        const SumPart part = c.partFor(i);
        ScrollingEnvelope& scroll = *c.laneScrolls[i].envelope;
        ScrollKey& drawn = *c.laneScrolls[i].key;
        const ScrollKey key{part.shift, part.gain, part.fraction, true};
        // Cached columns were computed through the old shift, gain and fraction, so a change in
        // one of them makes all of this lane's columns stale.
        if (!(drawn == key))
        {
            scroll.forget();
            drawn = key;
        }
        if (scrolling)
        {
            // Modular: a lane whose capture began after the own one's has its origin below 0.
            const std::uint64_t origin = static_cast<std::uint64_t>(source.offset) - anchor;
            const auto reader = [&](std::uint64_t at, std::span<float> samples)
            {
                // The lane-relative position, modular for the same reason.
                const auto position =
                    static_cast<std::int64_t>(at - static_cast<std::uint64_t>(source.offset));
                // An unaligned part is drawn as the lane stands, without its shift or gain.
                if (!part.aligned)
                    return c.readLane(i, position, samples);
                // readPart adds to its output and leaves what it cannot reach untouched, so the
                // buffer has to start as silence.
                std::fill(samples.begin(), samples.end(), 0.0f);
                const PartRange r = c.readPart(source, source.offset, part, position, samples);
                // A partly reached block is reported as incomplete, so that the envelope can tell
                // it from a fully read one.
                return r.from == 0 && r.to == samples.size();
            };
            const std::span<const float> values =
                scroll.update(origin, window.gridAnchor, layout, reader);
            // Bit i stands for lane i; the compare lane's own bit is derived from these after all
            // lanes are drawn.
            if (scroll.hasInvalid())
                header.invalidLanes |= 1u << i;
            header.mode = FrameMode::minMax;
            c.points.points.insert(c.points.points.end(), values.begin(), values.end());
            continue;
        }

        // This frame does not extend the cached columns, so the next scrolling frame has to start
        // them anew.
        scroll.forget();
        c.drawnSamples[i].resize(run.n);
        c.drawnParts[i] = part;
        // A plain lane counts as readable over the whole run; an aligned one replaces this with
        // the range readPart reports.
        c.drawnRanges[i] = {0, run.n};
        const std::span<float> samples(c.drawnSamples[i]);
        if (part.aligned)
        {
            std::fill(samples.begin(), samples.end(), 0.0f);
            const PartRange r = c.readPart(source, source.offset, part, run.base, samples);
            c.drawnRanges[i] = r;
            // Inside the window what the part cannot reach is silence, as for a plain lane;
            // outside it (the interpolation margins) a gap.
            const std::int64_t inside = clampSigned(-run.base, 0, signedOf(run.n));
            const std::int64_t past =
                clampSigned(signedOf(span) - run.base, inside, signedOf(run.n));
            const auto gap = [&](std::int64_t from, std::int64_t to)
            {
                // Samples the part did reach keep their values even in the margins, so
                // interpolation at the window's border can use real neighbours.
                for (std::int64_t q = from; q < to; ++q)
                    if (static_cast<std::uint64_t>(q) < r.from ||
                        static_cast<std::uint64_t>(q) >= r.to)
                        samples[indexOf(q)] = kNaN;
            };
            gap(0, inside);
            gap(past, signedOf(run.n));
        }
        else
        {
            c.readLaneWindow(source.source, static_cast<std::int32_t>(source.channels),
                             laneView(c, i), source.offset, signedOf(span), run.base, samples,
                             source.absent);
        }
        // The check covers the visible samples alone, since the margins may hold NaN on purpose.
        if (hasNonFinite(std::span<const float>(samples).subspan(lead, visible)))
            header.invalidLanes |= 1u << i;
        header.mode = c.points.appendMinMax(samples, crop, commands.columns);
    }
}

// The compare lane's window part [lo, hi) of the run from the lanes as this frame drew them,
// when every part of the list reads its lane as the lane was drawn (the same shift and taps, a
// gain of the same size): what composeCompareLane gives, without filtering the lanes again. False
// when a part is not drawn so.
bool composeFromDrawn(Compare& c, std::span<const SumPart> list, std::uint64_t lo, std::uint64_t hi,
                      std::span<float> out)
{
    // All parts are checked before out is written, so a false return leaves it untouched for
    // composeCompareLane. An unaligned part with a shift is refused because drawLanes draws such a
    // lane without the shift.
    for (const SumPart& p : list)
    {
        if (p.lane >= c.drawnSamples.size() || c.drawnSamples[p.lane].size() < hi)
            return false;
        const SumPart& d = c.drawnParts[p.lane];
        if (d.aligned != p.aligned || d.shift != p.shift || d.fraction != p.fraction ||
            d.taps != p.taps || std::abs(d.gain) != std::abs(p.gain) || d.gain == 0.0f ||
            (!p.aligned && (p.shift != 0 || c.sources[p.lane].absent)))
            return false;
    }
    std::fill(out.begin(), out.end(), 0.0f);
    // Where every aligned part could read, as composeCompareLane intersects them.
    std::uint64_t from = lo;
    // The range shrinks to what all aligned parts reach. With [lo, hi) = [4, 1004) and a part read
    // over [10, 990), from is 10 and to is 990, so out keeps [6, 986).
    std::uint64_t to = hi;
    for (const SumPart& p : list)
    {
        // The gains differ at most in sign, so the drawn samples turn into the part's exactly.
        const float sign = c.drawnParts[p.lane].gain == p.gain ? 1.0f : -1.0f;
        // The drawn buffer covers the whole run while out starts at lo, hence the offset.
        const float* drawn = c.drawnSamples[p.lane].data() + lo;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += sign * drawn[i];
        if (p.aligned)
        {
            const PartRange r = c.drawnRanges[p.lane];
            from = std::max(from, std::clamp(r.from, lo, hi));
            to = std::max(from, std::min(to, std::clamp(r.to, lo, hi)));
        }
    }
    // Outside the common range some parts are missing, and the sum of the remaining ones would
    // pass for a real mix, so it is replaced by silence.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from - lo), 0.0f);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(to - lo), out.end(), 0.0f);
    return true;
}

// Step 8: the compare lane over the same window.
void drawCompareLane(Compare& c, FrameHeaderValues& header, const Window& window,
                     std::uint64_t startFrame, std::uint64_t span, const Crop& crop,
                     const CropRun& run, bool scrolling, const Commands& commands,
                     std::span<const SumPart> list)
{
    // The key describes the parts that are mixed, so a new shift, gain or mode invalidates the
    // cached compare columns just as a new span or column count does.
    c.drawnKeys.clear();
    c.partKeys(list, c.drawnKeys);
    Compare::WindowKey& key = c.windowKey;
    if (!(key.stored && key.span == span && key.columns == commands.columns &&
          key.keys == c.drawnKeys))
    {
        c.scrollEnvelope.forget();
        key.stored = true;
        key.span = span;
        key.columns = commands.columns;
        key.keys = c.drawnKeys;
        // The next sweep frame draws the compare lane afresh.
        c.sweepPartKeys.keys.clear();
        c.sweepPartKeys.generation = 0;
    }

    if (scrolling)
    {
        // May wrap below 0 like the lanes' origins; the reader casts the position back to signed
        // before using it.
        const std::uint64_t origin = startFrame - anchorSamples(window);
        const auto reader = [&](std::uint64_t at, std::span<float> samples)
        {
            // The reader gets absolute own positions and subtracts startFrame itself; span tells
            // it where the window ends.
            return c.compareLaneReader(list, signedOf(startFrame), signedOf(span),
                                       static_cast<std::int64_t>(at), samples);
        };
        const std::span<const float> values = c.scrollEnvelope.update(
            origin, window.gridAnchor, {window.layoutSamples, window.layoutColumns}, reader);
        header.mode = FrameMode::minMax;
        c.points.points.insert(c.points.points.end(), values.begin(), values.end());
        return;
    }

    c.scrollEnvelope.forget();
    c.windowBuffer.resize(run.n);
    const std::span<float> samples(c.windowBuffer);
    const auto n = signedOf(run.n);
    // [lo, hi) is the part of the run that lies in the window; the samples around it are
    // interpolation margins.
    const std::int64_t lo = clampSigned(-run.base, 0, n);
    const std::int64_t hi = clampSigned(signedOf(span) - run.base, lo, n);
    const std::span<float> inside = samples.subspan(indexOf(lo), indexOf(hi - lo));
    // Reusing the drawn lanes saves reading and filtering them again. It depends on drawLanes
    // having run for this same crop in this frame.
    if (!composeFromDrawn(c, list, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi),
                          inside))
        c.composeCompareLane(list, run.base + lo, inside);
    // In the margins, unreachable samples become NaN and not silence, so interpolation does not
    // bend the trace towards 0 at the window's border.
    c.edgeCompareLane(list, run.base, samples.first(indexOf(lo)));
    c.edgeCompareLane(list, run.base + hi, samples.subspan(indexOf(hi)));
    header.mode = c.points.appendMinMax(samples, crop, commands.columns);
}

} // namespace

CropRun cropRun(const Crop& crop) noexcept
{
    CropRun run;
    // Signed, because the margin may reach before the window. Start 0, end 1020 and margin, lead
    // and tail of 10 give base -10, visible [0, 1000) and n 1020.
    run.base = signedOf(crop.start) - signedOf(crop.margin);
    run.first = run.base + signedOf(crop.lead);
    run.end = signedOf(crop.end) - signedOf(crop.margin) - signedOf(crop.tail);
    run.n = crop.end - crop.start;
    return run;
}

RangeKey windowRangeKey(std::uint64_t span, const Window& window) noexcept
{
    RangeKey key;
    key.viewStart = window.viewStart;
    key.viewEnd = window.viewEnd;
    // Without a sample the counts stay at their defaults, and the clamp below would get an upper
    // bound under its lower one.
    if (span < 1)
        return key;
    // Clamped in double, so that a fraction far outside [0, 1] converts to a count in range; one
    // that is not finite counts as 0.
    const double s = static_cast<double>(span);
    const auto finite = [](double x) { return std::isfinite(x) ? x : 0.0; };
    // The start is at most the last sample and the end at least one past the start, so the range
    // is never empty. Span 1000 with fractions 0.25 and 0.5 gives 250 and 501.
    const double a = std::clamp(std::floor(s * finite(window.cropStart)), 0.0, s - 1.0);
    const double b = std::min(s, std::max(a + 1.0, std::ceil(s * finite(window.cropEnd)) + 1.0));
    key.first = static_cast<std::uint64_t>(a);
    key.second = static_cast<std::uint64_t>(b);
    key.third = span;
    return key;
}

bool resultsDue(std::uint64_t newest, std::uint64_t resultsAt, double rate) noexcept
{
    // Truncated, not rounded.
    const double tenth = std::trunc(rate * 0.1);
    const std::uint64_t period =
        tenth > 0.0 && tenth < 9.0e18 ? static_cast<std::uint64_t>(tenth) : 0;
    // The first test also guards the unsigned subtraction, which would wrap after the capture
    // restarted.
    return newest < resultsAt || newest - resultsAt >= period;
}

bool differenceMode(const Settings& settings) noexcept
{
    // The setting is a number; a value other than exactly 1 selects the sum.
    return settings.values[static_cast<std::size_t>(SettingId::compareLane)] == 1.0;
}

const std::vector<SumPart>& shownParts(const Compare& compare, bool difference,
                                       bool previewFix) noexcept
{
    // The preview has no effect on the difference. The returned reference points into compare and
    // shows later changes to its lists.
    if (difference)
        return compare.partsDifference;
    return previewFix ? compare.partsSigned : compare.partsPlain;
}

Lane& shownLane(Compare& compare, std::uint64_t lane)
{
    Lane* found = compare.lanes.lane(compare.trackOf(lane));
    if (found == nullptr)
        throw std::out_of_range("invalid map<K, T> key");
    return *found;
}

void appendComparisonValues(Compare& compare, FrameHeaderValues& header)
{
    std::vector<float>& points = compare.points.points;
    points.insert(points.end(), compare.triples.begin(), compare.triples.end());
    header.flags |= FrameFlag::compared;
    header.sumGain = compare.sumGain;
    header.fixedGain = compare.fixedGain;
    // Taken from the mode the results were made in, which can lag behind the current setting while
    // a new job runs.
    header.compareLane = compare.resultDifference ? 1 : 0;
    header.nullDepth = compare.nullDepth;
}

// The header is a copy: the steps below fill it in, and it is serialized at the very end, once the
// counts, flags and readouts are known.
bool Compare::renderCompare(FrameHeaderValues header, const Window& window,
                            std::uint64_t startFrame, std::uint64_t span, const Crop& crop,
                            std::uint64_t pointsPerSample, bool scrolling, double rate,
                            const Commands& commands, std::vector<std::uint8_t>& out)
{
    const bool differenceLane = differenceMode(settings);
    const std::uint64_t newest = ownEngine.ring.newest();
    const bool held = hold.holding();
    const std::size_t shown = sources.size();
    const std::uint64_t own = ownLane();
    // The own lane serves as the alignment reference and the readouts' source, so a frame without
    // it cannot be built.
    if (own >= shown)
        throw std::out_of_range("invalid map<K, T> key");

    // 1.-3.
    const CropRun run = cropRun(crop);
    // Yields a lane that needs a new alignment search, or nothing when no search has to start.
    const std::optional<std::uint64_t> candidate =
        prepare(header.laneSet, windowRangeKey(span, window), newest, startFrame);
    if (candidate)
        startWindowAlignment(*this, *candidate, run, rate, newest, differenceLane);

    // 4.
    const bool changed = alignForFrame(rate);

    // 5.
    if (sums.pending && sourcesMoved())
        sums.pending = false;
    // While the display is held, finished results are not renewed by the passing of time, but a
    // changed alignment or unfinished results still are.
    if (changed || !resultsFinal || (!held && resultsDue(newest, resultsAt, rate)))
    {
        // The running job is not restarted here; it is told that the alignments changed beneath
        // it.
        if (changed && sums.pending)
            sums.alignmentChanged = true;
        buildTriples();
        if (!sums.pending && !frozenMoved)
            setUpSumJob(*this, run, span, newest, rate, differenceLane);
    }
    // The job advances in steps spread over frames, which bounds the work one frame takes on.
    if (sums.pending && !advanced)
        stepSums();

    // 6.-8.
    points.points.clear();
    drawLanes(*this, header, window, span, crop, run, scrolling, commands);
    // Needs the bits of all lanes, so it comes after drawLanes.
    header.invalidLanes |= compareLaneInvalidBit(header.invalidLanes);
    drawCompareLane(*this, header, window, startFrame, span, crop, run, scrolling, commands,
                    shownParts(*this, differenceLane, commands.previewFix));

    // 9.
    header.laneCount = static_cast<std::uint8_t>(shown + 1);
    if (scrolling)
        header.pointCount = static_cast<std::uint32_t>(window.layoutColumns);
    else
        header.pointCount =
            static_cast<std::uint32_t>(header.mode == FrameMode::minMax ? commands.columns : run.n);
    points.upsampleRaw(header, shown + 1, crop, pointsPerSample,
                       [](std::uint64_t) { return std::span<const std::uint64_t>(); });

    // 10.
    appendComparisonValues(*this, header);

    // 11. The own track's readouts, on the lane channel's view.
    const CompareSource& ownSource = sources[own];
    const protocol::ChannelView view = lanes.channelView(settings);
    const ViewRange range{window.viewStart, window.viewEnd};
    // When nothing relevant changed, the measurement is skipped and store below writes the
    // remembered readout.
    if (ownSource.source != nullptr && readouts.needsUpdate(newest, view, range, settings, held))
    {
        const SampleRange r = TrackReadouts::readoutRange(crop, span);
        // The readout range counts from the window's start; adding startFrame turns it into
        // positions in the own source.
        const Readout readout =
            readouts.measure(*ownSource.source, static_cast<std::int32_t>(ownSource.channels), view,
                             startFrame + r.start, startFrame + r.end, rate, settings);
        readouts.remember(readout, newest, view, range);
    }
    readouts.store(header, settings, held);
    header.write(points.points, out);
    return true;
}

} // namespace kelmar::engine::analysis
