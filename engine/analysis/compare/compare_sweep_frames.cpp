/*
 * Produces the compare lane of a sweep frame, with appendComparison running the numbered steps in
 * order. It first settles the alignment from stretches of two lanes' images, then keys the kept
 * block levels and counts the jobs that share the frame's refresh budget. Only then are the levels
 * refreshed, the gains or null depth measured from them, the cuts collected and the envelope drawn
 * with those cuts. The steps pass their data through the Compare object, so a later step relies on
 * the keys, levels and cuts that an earlier one left there.
 */
#include "engine/analysis/compare/block_statistics.h"
#include "engine/analysis/compare/compare_frames.h"
#include "engine/analysis/compare/compare_signals.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/lanes/lane.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/meters/meter_blocks.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/engine.h"

#include <algorithm>
#include <cmath>

namespace kelmar::engine::analysis
{
namespace
{

std::int64_t signedOf(std::uint64_t v) noexcept
{
    return static_cast<std::int64_t>(v);
}

// If lo is above hi the result is hi, a case in which std::clamp would be undefined.
std::int64_t clampSigned(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept
{
    return std::min(std::max(v, lo), hi);
}

bool levelsFor(const LevelBlocks& levels, std::uint64_t total, std::uint64_t block) noexcept
{
    return levels.valid() && levels.total() == total &&
           levels.blockSize() == std::max<std::uint64_t>(block, 1);
}

// How far a change of one image sample reaches into a sum through the parts' shifts and taps.
Reach sweepReach(const PartsReach& r) noexcept
{
    // The sides swap: an output at i that reads up to i + 3 is touched by a change 3 samples ahead
    // of it, so highest becomes before. The casts need lowest at or below 0 and highest at or
    // above 0, or they wrap to huge values.
    return {static_cast<std::uint64_t>(r.highest), static_cast<std::uint64_t>(-r.lowest)};
}

// A kept generation chains on when it was stored in this or the previous sweep frame.
bool chained(std::uint64_t generation, std::uint64_t frameCounter) noexcept
{
    // Generation 0 stands for nothing stored. In frame 42 a generation of 41 or 42 chains and 40
    // does not, because the changes of frame 41 were then never applied. Adding 1 on the left
    // avoids subtracting from a frame counter of 0.
    return generation != 0 && generation + 1 >= frameCounter;
}

template <typename Key>
bool needsWork(const KeptLevels<Key>& kept, std::uint64_t total, std::uint64_t block,
               std::uint64_t frameCounter)
{
    // Levels not configured for this total and block count as no job here. Configured ones count
    // when a refresh is unfinished, when a frame was skipped, or when the parts they were built
    // from differ from the current ones.
    return kept.configuredFor(total, block) &&
           (kept.pending != 0 || !chained(kept.generation, frameCounter) ||
            !(kept.current == kept.kept));
}

// Step 3: the stretch's samples of a lane's image; a stretch that begins before 0 continues from
// the image's end, where the sweep wraps.
void readStretch(Compare& c, std::uint64_t lane, std::uint64_t length, const SignalWindow& stretch,
                 std::span<float> out)
{
    // A stretch starting at -100 with 400 samples and an image length of 1000 reads 100 samples
    // from 900 and the other 300 from 0. The length must be at least the wrapped count, or length
    // - wrapped underflows.
    const auto wrapped = static_cast<std::size_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(-stretch.start, 0), signedOf(out.size())));
    if (wrapped > 0)
        c.readLaneSweep(lane, length, length - wrapped, out.first(wrapped));
    if (wrapped < out.size())
        c.readLaneSweep(lane, length,
                        static_cast<std::uint64_t>(std::max<std::int64_t>(stretch.start, 0)),
                        out.subspan(wrapped));
}

// Step 5: every lane that a shifted part of the statistics list reads keeps its own levels
// under that shift; the others lose theirs.
void keyLaneLevels(Compare& c, std::span<const SumPart> statistics, std::uint64_t length,
                   std::uint64_t block)
{
    const std::size_t shown = c.lanes.shownIds().size();
    c.keyedLanes.assign(shown, 0);
    for (std::size_t i = 0; i < shown; ++i)
    {
        Lane& lane = shownLane(c, i);
        KeptLevels<ShiftKey>& kept = lane.shiftLevels;
        const auto part = std::find_if(
            statistics.begin(), statistics.end(),
            [&](const SumPart& p) { return p.lane == i && (p.shift != 0 || p.fraction != 0.0f); });
        if (part != statistics.end())
        {
            // Only current is set here. The difference from kept is what needsWork later sees as a
            // changed shift, so kept must stay as it is until the levels are refreshed.
            kept.current = {length, part->shift, part->fraction, part->aligned};
            c.keyedLanes[i] = 1;
            // The lane's own levels are the shifted ones' best start: a shift moves few blocks.
            if (!kept.configuredFor(length, block) && levelsFor(lane.levels, length, block))
                kept.levels = lane.levels;
            continue;
        }
        // With generation 0 the chain is broken, so a lane that gets a shift again later counts as
        // needing work instead of passing off its old blocks as up to date.
        kept.current = {};
        kept.kept = {};
        kept.generation = 0;
        kept.cursor = 0;
        kept.pending = 0;
    }
}

// Step 8: the sums' ranges over the visible [first, end) and the results measured from the kept
// statistics.
void measure(Compare& c, std::span<const SumPart> statistics, const CropRun& run,
             std::uint64_t length, std::uint64_t cursor, std::uint64_t block, bool difference)
{
    // Must follow the refresh of the kept levels in the same frame, as the block energies below
    // are taken from them. Each mode writes its own results and leaves the other mode's values
    // alone.
    c.buildTriples();
    const PartsReach reach = partsReach(statistics);
    sweepStatisticsRanges(run.first, run.end, length, cursor, reach, c.plainRanges,
                          c.shiftedRanges);
    // With no shift and no taps the difference reads nothing beyond its own position, so it can
    // use the plain range, which has no gap at the write cursor.
    const bool shifted = reach.lowest != 0 || reach.highest != 0;

    if (difference)
    {
        c.collectBlockEnergies(shifted ? c.shiftedRanges : c.plainRanges, length, block,
                               c.partsDifference, c.differenceLevels, c.differencePartEnergies,
                               c.partSpans, c.differenceSumEnergies);
        c.nullDepth =
            static_cast<float>(nullDepthDb(c.differencePartEnergies, c.differenceSumEnergies, block,
                                           c.referencePart(c.partsDifference)));
    }
    else
    {
        // The plain sum reads its lanes unshifted and covers the whole visible range. The signed
        // sum leaves out the samples whose reads would leave the image or cross the cursor, so the
        // two gains may cover slightly different samples.
        c.collectBlockEnergies(c.plainRanges, length, block, c.partsPlain, c.plainLevels,
                               c.plainPartEnergies, c.partSpans, c.plainSumEnergies);
        c.sumGain = static_cast<float>(sumGainDb(c.plainPartEnergies, c.plainSumEnergies, block));
        c.collectBlockEnergies(c.shiftedRanges, length, block, c.partsSigned, c.signedLevels,
                               c.signedPartEnergies, c.partSpans, c.signedSumEnergies);
        c.fixedGain =
            static_cast<float>(sumGainDb(c.signedPartEnergies, c.signedSumEnergies, block));
    }
    c.resultsAt = c.ownEngine.ring.newest();
    c.resultsFinal = true;
}

// Step 9: the sweep's write cursor, and every lane's cuts and patch edges, in crop positions.
void collectCuts(Compare& c, const Crop& crop, std::uint64_t length, std::uint64_t cursor)
{
    // The cursor repeats with the compared length, but each lane's marks repeat with its own
    // image's length. An image of length 0 adds nothing, since sweepCuts ignores a period of 0.
    c.cuts.clear();
    sweepCuts(signedOf(cursor), crop, length, c.cuts);
    for (std::size_t i = 0; i < c.lanes.shownIds().size(); ++i)
    {
        const SweepImage& image = shownLane(c, i).image;
        const std::uint64_t period = image.length();
        for (const std::uint64_t at : image.cuts())
            sweepCuts(signedOf(at), crop, period, c.cuts);
        if (image.hasPatch())
        {
            sweepCuts(signedOf(image.patchStart()), crop, period, c.cuts);
            sweepCuts(signedOf(image.patchStart() + image.patchLength()), crop, period, c.cuts);
        }
    }
    // Each sweepCuts call appends its own ascending run and lanes often share a position, so the
    // list is sorted before unique, which removes only neighbouring duplicates.
    std::sort(c.cuts.begin(), c.cuts.end());
    c.cuts.erase(std::unique(c.cuts.begin(), c.cuts.end()), c.cuts.end());
}

// The inputs of one drawEnvelope call. It refers to the crop and the part list without owning
// them, so it must not outlive them, and appendComparison fills it by position, so the field order
// matters.
struct EnvelopeDraw
{
    const Crop& crop;
    CropRun run;
    std::uint64_t length = 0;
    std::uint64_t columns = 0;
    std::span<const SumPart> list;
    bool fullRedraw = false;
    Compare::SweepKey key;
    Reach reach; // of a change of one image sample into the shown list
};

// Step 10: the compare lane's envelope over the crop, redrawn whole, where the images changed,
// and by rolling through it after the list changed.
void drawEnvelope(Compare& c, const EnvelopeDraw& d)
{
    const std::uint64_t n = d.run.n;
    const std::uint64_t L = d.length;
    const auto reader = [&](std::uint64_t q, std::span<float> out)
    { return c.sweepPartReader(d.list, L, d.run.base + signedOf(q), out); };
    ColumnEnvelope& envelope = c.sweepEnvelope;
    bool good = true;
    // Decided before the stored keys and generation are overwritten below. Redrawing only the
    // changed ranges is enough when the last drawing was at most one frame ago and used the same
    // parts.
    const bool incremental = !d.fullRedraw && chained(c.sweepPartKeys.generation, c.frameCounter) &&
                             c.sweepPartKeys.keys == c.drawnKeys;
    c.sweepPartKeys.keys = c.drawnKeys;
    c.sweepPartKeys.generation = c.frameCounter;
    c.windowKey.stored = false;
    if (d.fullRedraw)
    {
        envelope.configure(n, d.columns, false, d.crop.lead, d.crop.tail);
        good = envelope.update(0, n, reader, c.cuts);
        c.sweepKey = d.key;
        c.sweepRefreshAt = 0;
        c.sweepRefreshLeft = 0;
    }
    else if (incremental)
    {
        // Moves an image position to a crop position, the same mapping that sweepCuts uses for its
        // cuts.
        const std::int64_t move = signedOf(d.crop.margin) - signedOf(d.crop.start);
        const std::int64_t total = signedOf(n);
        for (const DirtyRange& r : c.pendingRanges)
        {
            const std::int64_t from = signedOf(r.from) - signedOf(d.reach.before) + move;
            const std::int64_t to = signedOf(r.to) + signedOf(d.reach.after) + move;
            // The image wraps: a change near one end shows near the other in a wide view.
            for (const std::int64_t wrap : {-signedOf(L), std::int64_t{0}, signedOf(L)})
            {
                // With L = 1000, margin 50 and start 0, a change at 990 to 1000 lands at 1040 to
                // 1050, past a crop of 200 samples; the wrap by -1000 puts it at 40 to 50, in the
                // left margin.
                const std::int64_t a = std::max<std::int64_t>(from + wrap, 0);
                const std::int64_t b = std::min(to + wrap, total);
                if (a < b)
                    good = envelope.update(static_cast<std::uint64_t>(a),
                                           static_cast<std::uint64_t>(b), reader, c.cuts) &&
                           good;
            }
        }
    }
    else
    {
        // The list changed or a frame was skipped, so every sample is stale. The whole length is
        // queued and drawn in shares over the coming frames, while the old envelope stays visible
        // where the refresh has not reached.
        c.sweepRefreshLeft = n;
        c.sweepRefreshAt = 0;
    }

    // An empty crop must not reach the modulo by n below.
    if (n == 0)
    {
        c.sweepRefreshAt = 0;
        c.sweepRefreshLeft = 0;
    }
    else if (c.sweepRefreshLeft > 0)
    {
        std::uint64_t weight = 0;
        for (const SumPart& p : d.list)
            weight += p.taps ? 4 : 1;
        // The share shrinks with the number of jobs and with the cost of the list: two jobs and a
        // list of one part with taps and one without, weight 5, give a tenth of kRefreshBudget.
        // The floor of 1 keeps a refresh advancing however small the share gets.
        const std::uint64_t budget = std::max<std::uint64_t>(
            1, Compare::kRefreshBudget /
                   std::max<std::uint64_t>(1, c.pendingLanes + c.comparePending) /
                   std::max<std::uint64_t>(1, weight));
        std::uint64_t take = std::min(budget, c.sweepRefreshLeft);
        c.sweepRefreshLeft -= take;
        std::uint64_t at = c.sweepRefreshAt % n;
        while (take > 0)
        {
            const std::uint64_t piece = std::min(take, n - at);
            // The update stands before the && so that it still runs after an earlier piece has
            // failed.
            good = envelope.update(at, at + piece, reader, c.cuts) && good;
            take -= piece;
            at = (at + piece) % n;
        }
        c.sweepRefreshAt = at;
    }

    if (!good)
    {
        // Zeros for this frame and the whole lane again in the next, as a lane's envelope does.
        envelope.configure(n, d.columns, false, d.crop.lead, d.crop.tail);
        // The cleared key no longer matches the next frame's, which is what turns on fullRedraw
        // there; the queued refresh is dropped because that redraw covers it.
        c.sweepKey = {};
        c.sweepRefreshAt = 0;
        c.sweepRefreshLeft = 0;
    }
}

} // namespace

// Finds the samples that the statistics may use. With length 1000, reach -5 to 10, the whole image
// visible and the cursor at 400, plain is 0 to 1000 and shifted is 5 to 390 and 405 to 990: sample
// 390 would already read 400, and 404 would still read 399. Clamping both pieces into a to b keeps
// them ordered, so a piece with no room comes out empty, not reversed.
void sweepStatisticsRanges(std::int64_t first, std::int64_t end, std::uint64_t length,
                           std::uint64_t cursor, PartsReach reach, std::vector<DirtyRange>& plain,
                           std::vector<DirtyRange>& shifted)
{
    const std::int64_t lo = reach.lowest;
    const std::int64_t hi = reach.highest;
    const std::int64_t L = signedOf(length);
    first = std::max<std::int64_t>(first, 0);
    end = std::max(end, first);
    const std::int64_t a = std::max(first, -lo);
    const std::int64_t b = std::max(a, std::min(end, L - hi));
    const auto range = [](std::int64_t s, std::int64_t e) {
        return DirtyRange{static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(e)};
    };
    shifted.clear();
    if (cursor <= length)
    {
        // Samples whose shifted reads would cross the write cursor are left out.
        const std::int64_t at = signedOf(cursor);
        shifted.push_back(range(a, clampSigned(std::max<std::int64_t>(at - hi, 0), a, b)));
        shifted.push_back(range(clampSigned(std::min(at - lo, L), a, b), b));
    }
    else
    {
        // A cursor beyond the length lies outside the image and splits nothing.
        shifted.push_back(range(a, b));
    }
    plain.assign(1, range(first, end));
}

bool Compare::appendComparison(FrameHeaderValues& header, const Crop& crop, std::uint64_t length,
                               std::uint64_t columns, bool previewFix, std::uint64_t cursor,
                               double rate)
{
    const bool differenceLane = differenceMode(settings);
    const AlignmentParameters alignment = alignmentParameters(rate);
    const std::uint64_t block = meterBlockSize(rate);
    const std::uint64_t newest = ownEngine.ring.newest();
    const bool held = hold.holding();
    const std::size_t shown = lanes.shownIds().size();
    const std::uint64_t own = ownLane();
    if (own >= shown)
        throw std::out_of_range("invalid map<K, T> key");

    // 1.-3.
    const CropRun run = cropRun(crop);
    // The key's positions are unsigned, so a visible range that begins before the image is cut at
    // 0 first.
    const RangeKey range{static_cast<std::uint64_t>(std::max<std::int64_t>(run.first, 0)),
                         static_cast<std::uint64_t>(std::max<std::int64_t>(run.end, 0)), length,
                         0.0, 1.0};
    if (const std::optional<std::uint64_t> candidate = prepare(header.laneSet, range, newest, 0))
    {
        const SignalWindow stretch = sweepWindow(length, run.first, run.end, rate);
        const std::uint64_t w = stretch.length();
        // Without samples no search can start, so the candidate is settled as failed instead.
        if (w == 0)
        {
            failAlignment(*candidate, newest, rate);
        }
        else
        {
            // An image that cannot be read reads as zeros: that search ends unrelated and is
            // due again like any other.
            signalA.resize(w);
            signalB.resize(w);
            readStretch(*this, own, length, stretch, signalA);
            readStretch(*this, *candidate, length, stretch, signalB);
            startAlignment(*candidate, alignment.maxLag, alignment.blockLength, alignment.refine,
                           newest);
        }
    }

    // 4.
    const bool changed = alignForFrame(rate);

    // 5.-6.
    for (auto [kept, parts] :
         {std::pair{&plainLevels, &partsPlain}, std::pair{&signedLevels, &partsSigned},
          std::pair{&differenceLevels, &partsDifference}})
    {
        // The keys of all three sums are brought up to date before the jobs are counted, since
        // needsWork compares current with kept.
        kept->current.imageLength = length;
        kept->current.parts.clear();
        partKeys(*parts, kept->current.parts);
    }
    const std::vector<SumPart>& statistics = differenceLane ? partsDifference : partsSigned;
    keyLaneLevels(*this, statistics, length, block);
    const std::vector<SumPart>& list = shownParts(*this, differenceLane, previewFix);
    drawnKeys.clear();
    partKeys(list, drawnKeys);
    const std::uint64_t n = run.n;
    // The envelope's lead and tail are compared after clamping to the n samples: with n = 100,
    // lead 30 and tail 90, the tail compared is 70.
    const std::uint64_t lead = std::min(crop.lead, n);
    const SweepKey key{length, crop.start, crop.end, columns};
    const bool fullRedraw =
        !(sweepKey == key && sweepEnvelope.valid() && sweepEnvelope.total() == n &&
          sweepEnvelope.columns() == columns && sweepEnvelope.lead() == lead &&
          sweepEnvelope.tail() == std::min(crop.tail, n - lead));

    // The count must be complete before the first refresh, because each refresh, and the rolling
    // redraw in drawEnvelope, divides its budget by it. A full redraw is not counted, as it takes
    // no share.
    comparePending = 0;
    if (differenceLane)
        comparePending += needsWork(differenceLevels, length, block, frameCounter) ? 1 : 0;
    else
        comparePending += (needsWork(plainLevels, length, block, frameCounter) ? 1 : 0) +
                          (needsWork(signedLevels, length, block, frameCounter) ? 1 : 0);
    for (std::size_t i = 0; i < shown; ++i)
        if (keyedLanes[i] != 0 &&
            needsWork(shownLane(*this, i).shiftLevels, length, block, frameCounter))
            ++comparePending;
    if (!fullRedraw && (sweepRefreshLeft != 0 || !chained(sweepPartKeys.generation, frameCounter) ||
                        !(sweepPartKeys.keys == drawnKeys)))
        ++comparePending;

    // 7.
    const std::uint64_t jobs = pendingLanes + comparePending;
    // The signed sum and its lanes' shifted levels use the largest lag on both sides, not the
    // reach of the current shifts.
    const Reach sumReach{alignment.maxLag, alignment.maxLag};
    bool statsChanged = false;
    if (differenceLane)
    {
        statsChanged = updateSumStats(differenceLevels, partsDifference,
                                      sweepReach(partsReach(partsDifference)), length, block, jobs);
    }
    else
    {
        statsChanged = updateSumStats(plainLevels, partsPlain, Reach{}, length, block, jobs);
        // The call comes first so that the || cannot skip it when the plain levels have already
        // changed.
        statsChanged = updateSumStats(signedLevels, partsSigned, sumReach, length, block, jobs) ||
                       statsChanged;
    }
    for (const SumPart& part : statistics)
    {
        // The bound is tested first because keyedLanes has one entry for each shown lane.
        if (part.lane >= shown || keyedLanes[part.lane] == 0)
            continue;
        onePart.assign(1, part);
        const Reach reach = differenceLane ? sweepReach(partsReach(onePart)) : sumReach;
        statsChanged = updateSumStats(shownLane(*this, part.lane).shiftLevels, onePart, reach,
                                      length, block, jobs) ||
                       statsChanged;
    }

    // 8.
    if (changed || statsChanged || !resultsFinal || (!held && resultsDue(newest, resultsAt, rate)))
        measure(*this, statistics, run, length, cursor, block, differenceLane);

    // 9.-10.
    collectCuts(*this, crop, length, cursor);
    // Stays zero for the plain list, where a changed sample alters only the output at its own
    // position.
    Reach reach;
    if (differenceLane)
        reach = sweepReach(partsReach(partsDifference));
    else if (previewFix)
        reach = sumReach;
    drawEnvelope(*this, {crop, run, length, columns, list, fullRedraw, key, reach});

    // 11.
    const std::span<const float> values = sweepEnvelope.values();
    // The envelope's values follow the points already in the buffer, and the lane count includes
    // the compare lane after the shown ones.
    points.points.insert(points.points.end(), values.begin(), values.end());
    header.laneCount = static_cast<std::uint8_t>(shown + 1);
    appendComparisonValues(*this, header);
    return true;
}

} // namespace kelmar::engine::analysis
