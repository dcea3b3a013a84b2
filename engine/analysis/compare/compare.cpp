/*
 * Finds the time offsets of the shown tracks against the own track and builds from them the lists
 * of parts that the compare lane adds up. prepare chooses at most one lane to search,
 * startAlignment hands the two signals to the finder, and stepAlignment advances the search in
 * bounded steps until it can store a result, with a shift kernel when the search was refined.
 * alignForFrame then rebuilds the part lists from the stored results, while advance can do the
 * stepping ahead of it. Results and kernels are keyed by track id but parts carry lane indexes, so
 * trackOf translates between them.
 */
#include "engine/analysis/compare/compare.h"

#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/sample_count.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kDifferenceMode = 1.0;
constexpr double kOn = 1.0;
// A shift kernel is kept while the new fractional lag lies this close to its own.
constexpr double kKernelTolerance = 1e-4;

double valueOf(const Settings& settings, SettingId id)
{
    return settings.values[static_cast<std::size_t>(id)];
}

bool differenceOf(const Settings& settings)
{
    return valueOf(settings, SettingId::compareLane) == kDifferenceMode;
}

bool alignOf(const Settings& settings)
{
    // The align setting counts only in the difference mode; elsewhere it is ignored even when on.
    return differenceOf(settings) && valueOf(settings, SettingId::align) == kOn;
}

// The setting as stored; a value that names no channel keeps one code of its own.
std::uint8_t laneChannelCode(const Settings& settings)
{
    const double v = valueOf(settings, SettingId::laneChannel);
    // The range is tested before the cast because converting a double that does not fit is
    // undefined. NaN fails the comparison and becomes 255, as -1 does, while 3.7 becomes 3.
    return v >= 0.0 && v < 255.0 ? static_cast<std::uint8_t>(v) : std::uint8_t{255};
}

[[noreturn]] void missingLane()
{
    throw std::out_of_range("invalid map<K, T> key");
}

std::int64_t periodOf(double sampleRate, double seconds)
{
    // Never negative, so callers may cast the period to unsigned.
    return std::max<std::int64_t>(samplesIn(sampleRate, seconds), 0);
}

std::int64_t signedPosition(std::uint64_t position)
{
    // Positions beyond the signed range are held at its maximum instead of wrapping to negative
    // ones.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(position, INT64_MAX));
}

bool isShown(const std::vector<std::uint64_t>& ids, std::uint64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

std::optional<PartShift> partShift(const SumPart& part) noexcept
{
    if (!part.aligned)
        return std::nullopt;
    return PartShift{part.shift, part.gain, part.fraction};
}

PartsReach partsReach(std::span<const SumPart> parts) noexcept
{
    PartsReach reach;
    for (const SumPart& p : parts)
    {
        // A kernel of 2h taps reaches h - 1 samples before its shift and h after it: 16 taps at
        // shift 5 span -2 to 13. A part without taps reaches its shift alone.
        const auto h = static_cast<std::int64_t>(p.taps ? p.taps->size() / 2 : 0);
        reach.lowest = std::min(reach.lowest, h > 0 ? p.shift - h + 1 : p.shift);
        reach.highest = std::max(reach.highest, p.shift + h);
    }
    return reach;
}

Compare::Compare(const Engine& engine, Lanes& shown, const HoldControl& holdControl,
                 const ReadCounters& readCounters, PointBuffer& pointBuffer,
                 TrackReadouts& trackReadouts, const Settings& frameSettings)
    : ownEngine(engine), lanes(shown), hold(holdControl), counters(readCounters),
      points(pointBuffer), readouts(trackReadouts), settings(frameSettings)
{
}

std::uint64_t Compare::trackOf(std::uint64_t lane) const
{
    const std::vector<std::uint64_t>& ids = lanes.shownIds();
    if (lane >= ids.size())
        missingLane();
    return ids[lane];
}

std::uint64_t Compare::ownLane() const noexcept
{
    const std::vector<std::uint64_t>& ids = lanes.shownIds();
    // When the own track is not shown this is the number of lanes, an index that equals no lane,
    // so loops comparing against it treat every lane as another track.
    return static_cast<std::uint64_t>(
        std::distance(ids.begin(), std::find(ids.begin(), ids.end(), lanes.ownId())));
}

// Returns the lane whose offset should be searched next, or nothing. It first drops what a changed
// key or range makes stale, then forgets hidden tracks, and picks a lane only if no search is
// running.
std::optional<std::uint64_t> Compare::prepare(std::uint32_t shownSet, const RangeKey& range,
                                              std::uint64_t ownNewest, std::uint64_t start)
{
    const bool nowFrozen = hold.holding();
    const std::uint8_t channel = laneChannelCode(settings);
    const bool nowDifference = differenceOf(settings);

    const bool sameKey = shownSet == laneSet && nowFrozen == frozen && channel == laneChannel &&
                         nowDifference == difference;
    const bool sameRange = sameKey && range.first == rangeKey.first &&
                           range.second == rangeKey.second && range.third == rangeKey.third &&
                           range.viewStart == rangeKey.viewStart &&
                           range.viewEnd == rangeKey.viewEnd;

    // Offsets found on another channel say nothing about this one.
    if (!sameRange && channel != laneChannel)
    {
        alignments.clear();
        shiftKernels.clear();
        resultIds.clear();
        laneChannel = channel;
    }

    // A live window moves on by itself, so a new start matters only while the display is held.
    const bool moved = sameRange && nowFrozen && start != windowStart;
    frozenMoved = false;
    if (!sameRange || moved)
    {
        // The difference mode keeps its offsets over a new range: the tracks did not move.
        if (!(nowDifference && sameKey))
        {
            // Period 0 makes an entry due at once, but its old result stays in use until a new
            // search replaces it. Clearing attempts grants a held capture its full number of
            // retries again.
            for (auto& [id, entry] : alignments)
            {
                entry.recheckPeriod = 0;
                entry.attempts = 0;
            }
            burst = nowFrozen || !ownEngine.timeline.current().playing;
            job.active = false;
        }
        laneSet = shownSet;
        frozen = nowFrozen;
        laneChannel = channel;
        difference = nowDifference;
        rangeKey = range;
        windowStart = start;
        resultsFinal = false;
        sums.pending = false;
        // A moved held window gives up this call. The new start is stored above, so the next call
        // with the same start goes on to choose a lane.
        if (moved)
        {
            frozenMoved = true;
            alignmentPending = true;
            return std::nullopt;
        }
    }

    const std::vector<std::uint64_t>& ids = lanes.shownIds();
    std::erase_if(alignments, [&](const auto& item) { return !isShown(ids, item.first); });
    std::erase_if(shiftKernels, [&](const auto& item) { return !isShown(ids, item.first); });

    // The finder holds one search at a time; its result must be stored before another lane can
    // start.
    if (job.active)
    {
        alignmentPending = true;
        return std::nullopt;
    }

    std::optional<std::uint64_t> winner;
    bool winnerNew = false;
    std::uint64_t winnerStartedAt = 0;
    std::uint64_t count = 0;
    if (active)
    {
        const std::uint64_t own = lanes.ownId();
        for (std::uint64_t i = 0; i < ids.size(); ++i)
        {
            if (ids[i] == own)
                continue;
            const auto it = alignments.find(ids[i]);
            if (it == alignments.end())
            {
                // A lane never measured wins over every recheck, and the first of them is kept.
                // Among rechecks the one started longest ago wins: of 900 and 400, the lane with
                // 400.
                ++count;
                if (!winnerNew)
                {
                    winner = i;
                    winnerNew = true;
                }
                continue;
            }
            const AlignmentEntry& e = it->second;
            // A live entry with period 24000 started at 100000 is due from 124000. A newest
            // position below startedAt means that the capture restarted; testing it first also
            // keeps the unsigned subtraction from wrapping. While held, only period 0 is due.
            const bool due = e.recheckPeriod <= 0 ||
                             (!nowFrozen && (ownNewest < e.startedAt ||
                                             ownNewest - e.startedAt >=
                                                 static_cast<std::uint64_t>(e.recheckPeriod)));
            if (!due)
                continue;
            ++count;
            if (!winnerNew && (!winner || e.startedAt < winnerStartedAt))
            {
                winner = i;
                winnerStartedAt = e.startedAt;
            }
        }
    }

    const auto throttle = static_cast<std::uint64_t>(periodOf(ownEngine.sampleRate.load(), 0.1));
    // A capture that restarted below the last start counts as time enough.
    const bool rested = ownNewest < lastStartAt || ownNewest - lastStartAt >= throttle;
    // New lanes and bursts pass the throttle, which spaces out the rechecks alone.
    if (winner && (winnerNew || burst || rested))
    {
        // count includes the winner, so work stays pending, and a burst goes on, only while
        // another lane is due.
        alignmentPending = count > 1;
        burst = burst && count > 1;
        lastStartAt = ownNewest;
        return winner;
    }
    alignmentPending = winner.has_value();
    burst = burst && winner.has_value();
    return std::nullopt;
}

void Compare::startAlignment(std::uint64_t lane, std::uint64_t maxLag, std::uint64_t blockLength,
                             bool refine, std::uint64_t startedAt)
{
    // Looked up before the signals are moved, so that an invalid lane throws with signalA and
    // signalB intact.
    const std::uint64_t id = trackOf(lane);
    // The finder's previous signals come back to the callers, so that searches of one length
    // reuse the same storage.
    std::vector<float> a = std::exchange(signalA, std::move(finder.a));
    std::vector<float> b = std::exchange(signalB, std::move(finder.b));
    // signalA and signalB must have been filled before this call. Afterwards they hold the
    // finder's old buffers, whose contents are stale and need overwriting.
    finder.start(std::move(a), std::move(b), maxLag, blockLength, refine);
    job = {refine, id, true, startedAt};
}

bool Compare::stepAlignment(double sampleRate)
{
    if (!job.active)
        return false;
    if (!finder.step(kAlignmentBudget))
    {
        alignmentPending = true;
        return false;
    }
    // The next recheck counts from the position at which this search started, not from where it
    // ended. A stored result also sets the failed attempts back to 0.
    alignments[job.trackId] = {finder.result, job.refine, job.startedAt, periodOf(sampleRate, 0.5),
                               0};
    if (job.refine)
        keepShiftKernel(job.trackId, finder.result);
    job.active = false;
    return true;
}

void Compare::keepShiftKernel(std::uint64_t trackId, const LagResult& result)
{
    const double lambda = result.fractionalLag;
    // The bound lies below 2^63, about 9.22e18, so the conversion to a 64-bit integer further down
    // stays defined.
    if (!result.related || !std::isfinite(lambda) || std::abs(lambda) > 9.0e18)
    {
        shiftKernels.erase(trackId);
        return;
    }
    // floor, not truncation, keeps the fraction in 0 to 1 for negative lags too: -2.25 becomes lag
    // -3 and fraction 0.75.
    const double whole = std::floor(lambda);
    auto lag = static_cast<std::int64_t>(whole);
    auto fraction = static_cast<float>(lambda - whole);
    // A fraction just below 1 may round up to 1 in float: that is the next whole sample.
    if (fraction >= 1.0f)
    {
        ++lag;
        fraction = 0.0f;
    }
    const auto it = shiftKernels.find(trackId);
    // Lag and fraction are compared as a sum, so a tiny change across a whole sample still counts
    // as equal: 2 + 0.99998 against 3.00001 differs by 0.00003 and keeps the kernel. Keeping it
    // leaves shift and fraction unchanged in the part keys.
    if (it != shiftKernels.end() && it->second.inverted == result.inverted &&
        std::abs(static_cast<double>(it->second.fraction) + static_cast<double>(it->second.lag) -
                 lambda) <= kKernelTolerance)
        return;
    ShiftKernel kernel{lag, fraction, result.inverted, nullptr};
    if (fraction > 0.0f)
    {
        // New taps go into a new vector because parts built earlier may still share the old one;
        // rewriting it would change them midway.
        auto taps = std::make_shared<std::vector<float>>();
        kernelMaker.buildSingle(fraction, *taps);
        kernel.taps = std::move(taps);
    }
    shiftKernels.insert_or_assign(trackId, std::move(kernel));
}

bool Compare::alignForFrame(double sampleRate)
{
    bool changed = false;
    if (advanced)
    {
        // advance has already stepped the search, so its outcome is taken over once and the finder
        // is not stepped again.
        changed = alignedInAdvance;
        alignedInAdvance = false;
    }
    else
    {
        changed = stepAlignment(sampleRate);
    }
    // Built after the step, so that an offset found just now already shapes this frame's parts.
    buildPartLists();
    followMode();
    return changed;
}

bool Compare::advance(double sampleRate)
{
    advanced = true;
    bool changed = false;
    if (job.active && stepAlignment(sampleRate))
    {
        alignedInAdvance = true;
        changed = true;
        // The sums under way were begun with the earlier offsets; the flag records that these have
        // changed since.
        if (sums.pending)
            sums.alignmentChanged = true;
    }
    // stepSums stands first in the expression so that it runs even when changed is already true.
    if (sums.pending)
        changed = stepSums() || changed;
    return changed;
}

bool Compare::needsRedraw() const
{
    if (sweepRefreshLeft > 0 || plainLevels.pending > 0 || signedLevels.pending > 0 ||
        differenceLevels.pending > 0)
        return true;
    const Lanes::LaneMap& map = lanes.lanes();
    for (const std::uint64_t id : lanes.shownIds())
    {
        const auto it = map.find(id);
        if (it == map.end() || it->second == nullptr)
            missingLane();
    }
    return false;
}

void Compare::buildPartLists()
{
    partsPlain.clear();
    partsSigned.clear();
    partsDifference.clear();
    if (!active)
        return;
    const std::vector<std::uint64_t>& ids = lanes.shownIds();
    const std::uint64_t own = ownLane();
    for (std::uint64_t i = 0; i < ids.size(); ++i)
    {
        // Plain parts add every track as it is. Signed parts carry the whole lag and the polarity
        // found, and difference parts keep the own track at +1 and subtract the others.
        partsPlain.push_back({i, 0, 1.0f, 0.0f, nullptr, false});
        SumPart signedPart{i, 0, 1.0f, 0.0f, nullptr, false};
        if (const auto it = alignments.find(ids[i]); it != alignments.end())
        {
            signedPart.shift = it->second.result.lag;
            signedPart.gain = it->second.result.inverted ? -1.0f : 1.0f;
        }
        partsSigned.push_back(signedPart);
        partsDifference.push_back(i == own ? SumPart{i, 0, 1.0f, 0.0f, nullptr, false}
                                           : alignedPart(i, -1.0f));
    }
}

SumPart Compare::partFor(std::uint64_t lane) const
{
    if (active && lane != ownLane())
        return alignedPart(lane, 1.0f);
    return {lane, 0, 1.0f, 0.0f, nullptr, false};
}

SumPart Compare::alignedPart(std::uint64_t lane, float baseGain) const
{
    if (alignOf(settings))
    {
        if (const auto it = shiftKernels.find(trackOf(lane)); it != shiftKernels.end())
        {
            const ShiftKernel& k = it->second;
            // An inverted track flips the gain: subtracted with base gain -1 it enters at +1,
            // which cancels it against the own track. Only parts made here are marked aligned, the
            // mark that partShift asks for.
            return {lane, k.lag, k.inverted ? -baseGain : baseGain, k.fraction, k.taps, true};
        }
    }
    return {lane, 0, baseGain, 0.0f, nullptr, false};
}

void Compare::buildTriples()
{
    const std::vector<std::uint64_t>& ids = lanes.shownIds();
    // Three floats per lane: correlation at lag 0, lag, and polarity, so lane 2 occupies 6 to 8.
    // NaN, NaN and 0 mean nothing is known, which is also what the own lane keeps.
    triples.assign(3 * ids.size(), kNaN);
    for (std::size_t i = 0; i < ids.size(); ++i)
        triples[3 * i + 2] = 0.0f;
    if (!active)
        return;
    const std::uint64_t own = ownLane();
    for (std::uint64_t i = 0; i < ids.size(); ++i)
    {
        const auto it = alignments.find(ids[i]);
        if (i == own || it == alignments.end())
            continue;
        const AlignmentEntry& e = it->second;
        const LagResult& r = e.result;
        triples[3 * i] = r.hasZeroLagCorrelation ? static_cast<float>(r.zeroLagCorrelation) : kNaN;
        // The correlation is reported even for unrelated signals, but a lag and a polarity only
        // when the finder judged them related.
        if (r.related)
        {
            triples[3 * i + 1] =
                e.refine ? static_cast<float>(r.fractionalLag) : static_cast<float>(r.lag);
            triples[3 * i + 2] = r.inverted ? -1.0f : 1.0f;
        }
    }
}

void Compare::followMode()
{
    const bool alignNow = alignOf(settings);
    // Switching align restarts the sums but leaves the last figures standing; switching the mode
    // below also clears them to NaN, as they would describe another quantity.
    if (alignNow != alignActive)
    {
        alignActive = alignNow;
        resultsFinal = false;
        sums.pending = false;
    }
    const bool nowDifference = differenceOf(settings);
    if (nowDifference != resultDifference)
    {
        resultDifference = nowDifference;
        resultsFinal = false;
        sumGain = fixedGain = nullDepth = kNaN;
        sums.pending = false;
    }
}

bool Compare::sourcesMoved() const
{
    const std::size_t n = std::min(sources.size(), sums.laneNeeds.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        const CompareSource& s = sources[i];
        // laneNeeds holds the oldest position the running sums still read. A source whose oldest
        // position equals it still has that sample; one past it has lost it.
        if (!s.absent && s.source != nullptr && s.source->oldest() > sums.laneNeeds[i])
            return true;
    }
    return false;
}

std::uint64_t Compare::referencePart(std::span<const SumPart> parts) const
{
    const std::uint64_t own = lanes.ownId();
    for (std::size_t k = 0; k < parts.size(); ++k)
        if (trackOf(parts[k].lane) == own)
            return k;
    // Without the own track the result is out of range, an index for which nullDepthDb answers
    // NaN.
    return parts.size();
}

void Compare::partKeys(std::span<const SumPart> parts, std::vector<PartKey>& keys) const
{
    // Appends without clearing, so several lists can share one vector. The key names the track,
    // not the lane, and so survives a reordering of lanes.
    for (const SumPart& p : parts)
        keys.push_back({trackOf(p.lane), p.shift, p.gain, p.fraction});
}

std::uint32_t Compare::compareLaneInvalidBit(std::uint32_t invalidLanes) const noexcept
{
    const std::size_t n = lanes.shownIds().size();
    // From 32 lanes on there is no bit left for the compare lane, and the shift below would be
    // undefined.
    if (!active || n >= 32)
        return 0;
    const std::uint32_t laneBits = (std::uint32_t{1} << n) - 1;
    // The compare lane takes the bit after the last shown lane: with 3 lanes and lane 1 invalid,
    // 0b010 gives 0b1000.
    return (invalidLanes & laneBits) != 0 ? std::uint32_t{1} << n : 0;
}

AlignmentParameters Compare::alignmentParameters(double sampleRate) const noexcept
{
    const bool refine = differenceOf(settings);
    const std::int64_t block = samplesIn(sampleRate, 0.01);
    return {static_cast<std::uint64_t>(periodOf(sampleRate, refine ? 0.25 : 0.01)),
            block > 1 ? static_cast<std::uint64_t>(block) : 1, refine};
}

// The stretch both sources hold, in positions relative to the lanes, cut to its newest 8 seconds.
// With live sources at 0 to 8000 (offset 0) and 1000 to 9000 (offset 500), the starts are 1000 and
// 1500 and the ends 8000 and 8500, which gives 1500 to 8000.
SignalWindow Compare::differenceWindow(std::uint64_t ownIndex, std::uint64_t lane,
                                       double sampleRate) const
{
    if (ownIndex >= sources.size() || lane >= sources.size())
        missingLane();
    const bool live = !hold.holding();
    std::int64_t start = INT64_MIN;
    std::int64_t end = INT64_MAX;
    for (const std::uint64_t i : {ownIndex, lane})
    {
        const CompareSource& s = sources[i];
        if (s.absent || s.source == nullptr)
            return {};
        // Signed: a lane-relative position before the window's start is negative.
        const std::int64_t oldest = signedPosition(s.source->oldest());
        const std::int64_t newest = std::max(oldest, signedPosition(s.source->newest()));
        // A live source gives up its oldest eighth, since those samples are the next to be
        // overwritten while a search is being prepared.
        const std::int64_t margin = live ? (newest - oldest) / 8 : 0;
        start = std::max(start, oldest + margin - s.offset);
        end = std::min(end, newest - s.offset);
    }
    const std::int64_t longest = periodOf(sampleRate, 8.0);
    const std::int64_t first = std::max(start, end - longest);
    // Without an overlap the window is empty instead of reversed.
    return {first, std::max(first, end)};
}

SignalWindow Compare::visibleWindow(std::int64_t first, std::int64_t end,
                                    double sampleRate) noexcept
{
    const std::int64_t length =
        std::min(std::max<std::int64_t>(end - first, 0), periodOf(sampleRate, 8.0));
    return {end - length, end};
}

SignalWindow Compare::sweepWindow(std::uint64_t length, std::int64_t first, std::int64_t end,
                                  double sampleRate) const noexcept
{
    std::int64_t w = std::min(signedPosition(length), periodOf(sampleRate, 8.0));
    const std::int64_t cursor = signedPosition(cursorIndex);
    // The newest samples sit just behind the write cursor; while it is out of view the visible
    // part is compared, as the difference mode does behind a cursor anywhere in the image.
    std::int64_t stretchEnd = cursor;
    // With length 1000, a view of 200 to 900 and the cursor at 600, the window is -400 to 600; its
    // start may be negative. A cursor at 950 is out of view, and outside the difference mode the
    // window becomes 200 to 900.
    if (!((cursor > first && cursor < end) || (differenceOf(settings) && cursorIndex <= length)))
    {
        stretchEnd = end;
        w = std::min(w, std::max<std::int64_t>(end - first, 0));
    }
    return {stretchEnd - w, stretchEnd};
}

void Compare::failAlignment(std::uint64_t lane, std::uint64_t ownNewest, double sampleRate)
{
    // Creates the entry if there is none, so a failed lane no longer counts as new and stops
    // passing the throttle on each frame.
    AlignmentEntry& e = alignments[trackOf(lane)];
    e.recheckPeriod = periodOf(sampleRate, 0.05);
    e.startedAt = ownNewest;
    if (hold.holding())
    {
        ++e.attempts;
        // A held capture is retried at once until the attempts run out. The positive period set
        // above then stays, and prepare does not find the entry due again while the display is
        // held.
        if (e.attempts < kFrozenRetries)
        {
            e.recheckPeriod = 0;
            alignmentPending = true;
            burst = true;
        }
    }
}

} // namespace kelmar::engine::analysis
