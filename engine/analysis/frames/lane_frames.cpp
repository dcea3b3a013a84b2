/*
 * Draws one trace per shown lane into a single frame, in two ways. renderWindow reads a time
 * window of samples, moving each lane to the own track's musical moment through sameMomentFrame,
 * and either scrolls kept columns on or reads the crop anew. drawSweep draws from the lanes'
 * circular sweep images and redraws what changed, plus a budgeted share of older work. Both gather
 * the traces in points_, let compare_ add to or take over the drawing, and write header and points
 * last. States, envelopes and dirty ranges survive between frames, so both forget them when an
 * exception cuts a frame short.
 */
#include "engine/analysis/frames/lane_frames.h"

#include "engine/analysis/envelopes/column_extremes.h"
#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/frame_header.h"
#include "engine/capture/read_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
// The compiler's 128-bit integer, for a product that may not fit 64 bits; __extension__ keeps
// pedantic builds from warning about it.
__extension__ typedef unsigned __int128 Wide;

// Beyond this a lane frame is no position any capture could hold; it also keeps the signed
// offsets of a read far from overflow.
constexpr double kMaxFrame = 4611686018427387904.0; // 2^62

// The rolling refresh of the sweep envelopes shared by all pending jobs, per frame.
constexpr std::uint64_t kRefreshBudget = 0x200000;

// a mod b into [0, b), also for a negative a (b > 0).
std::int64_t floorMod(std::int64_t a, std::int64_t b) noexcept
{
    // The remainder takes the sign of a in C++: -3 % 10 is -3, which becomes 7.
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

std::int64_t signedOf(std::uint64_t x) noexcept
{
    return static_cast<std::int64_t>(x);
}

// Where a lane is read from in this frame.
struct LaneRead
{
    const SampleSource* source = nullptr;
    std::int32_t channels = 1;
    ChannelView view = ChannelView::left;
    std::uint64_t start = 0;
    // Set when a held lane cannot be shown at this rate or view; its source is then not read, and
    // readLane fills in zeros and NaNs instead.
    bool unusable = false;
};

} // namespace

// Goes from the own frame to its quarter-note position and from there to the lane's frame. A
// result that is not finite, or lies at or before the lane's start, becomes 0. The upper limit is
// tested before the conversion, because casting a double beyond the integer's range is undefined.
std::uint64_t sameMomentFrame(const MusicalStamp& ownStamp, const MusicalStamp& laneStamp,
                              std::uint64_t frame, double rate) noexcept
{
    const double at = laneStamp.frameAt(ownStamp.ppqAt(frame, rate), rate);
    if (!std::isfinite(at) || at <= 0.0)
        return 0;
    const double rounded = std::round(at);
    return rounded >= kMaxFrame ? static_cast<std::uint64_t>(kMaxFrame)
                                : static_cast<std::uint64_t>(rounded);
}

// Sorts by start and merges in place, so that no sample is redrawn twice. Ranges that merely touch
// are joined as well: {4, 6}, {0, 4}, {9, 10} becomes {0, 6}, {9, 10}.
void normalizeRanges(std::vector<DirtyRange>& ranges)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const DirtyRange& a, const DirtyRange& b) { return a.from < b.from; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        if (kept > 0 && ranges[i].from <= ranges[kept - 1].to)
            ranges[kept - 1].to = std::max(ranges[kept - 1].to, ranges[i].to);
        else
            ranges[kept++] = ranges[i];
    }
    ranges.resize(kept);
}

// Samples one job may redraw in this frame. Three pending jobs get 2097152 / 3 = 699050 each, or
// 174762 with fractional taps, whose samples are given a quarter of the budget. The floor of 1
// keeps a refresh moving however many jobs there are.
std::uint64_t rollingRefreshBudget(std::uint64_t pendingJobs, bool fractionalTaps) noexcept
{
    std::uint64_t budget = kRefreshBudget / std::max<std::uint64_t>(1, pendingJobs);
    if (fractionalTaps)
        budget /= 4;
    return std::max<std::uint64_t>(1, budget);
}

LaneFrames::LaneFrames(const Engine& ownEngine, const ReadCounters& counters, PointBuffer& points,
                       TrackReadouts& readouts, const HoldControl& hold, Lanes& lanes,
                       Compare& compare)
    : ownEngine_(ownEngine), counters_(counters), points_(points), readouts_(readouts), hold_(hold),
      lanes_(lanes), compare_(compare)
{
}

// The index counts states_, which leaves out null lanes, so it can differ from the position in the
// shown list. The pointer holds until matchStates next rebuilds the states.
const ScrollingEnvelope* LaneFrames::scrolling(std::size_t i) const noexcept
{
    return i < states_.size() ? &states_[i].scroll : nullptr;
}

// A valid key marks the columns as drawn under a compare part; render forgets such columns as soon
// as a frame without comparison meets them.
void LaneFrames::setScrollKey(std::size_t i, const ScrollKey& key) noexcept
{
    if (i < states_.size())
        states_[i].scrollKey = key;
}

// Fills out with the samples from start + offset on, split where the window [0, span) begins and
// ends. With span 100, offset -3 and 110 samples, a is 3 and b is 103: 3 samples of head, 100 of
// middle, 7 of tail. Head and tail are margins, where missing data becomes NaN instead of silence,
// so that a kernel can tell it from real samples.
void LaneFrames::readLane(const SampleSource& source, std::int32_t channels, ChannelView view,
                          std::uint64_t start, std::uint64_t span, std::int64_t offset,
                          std::span<float> out, std::span<float> scratch, bool unusable) const
{
    const auto n = static_cast<std::int64_t>(out.size());
    // Both bounds are clamped to [0, n] with a <= b, so the three parts cover out exactly even
    // when the window lies wholly to one side of it.
    const std::int64_t a = std::min(std::max(-offset, std::int64_t{0}), n);
    const std::int64_t b = std::min(std::max(static_cast<std::int64_t>(span) - offset, a), n);
    // Signed, because the head may begin before frame 0. The middle begins at or after start, so
    // its cast back to unsigned holds.
    const std::int64_t first = static_cast<std::int64_t>(start) + offset;
    const auto at = [](std::int64_t k) { return static_cast<std::size_t>(k); };

    const std::span<float> head = out.first(at(a));
    const std::span<float> middle = out.subspan(at(a), at(b - a));
    const std::span<float> tail = out.subspan(at(b));
    if (unusable)
    {
        std::fill(head.begin(), head.end(), FrameHeaderValues::kNaN);
        std::fill(middle.begin(), middle.end(), 0.0f);
        std::fill(tail.begin(), tail.end(), FrameHeaderValues::kNaN);
        return;
    }
    if (!head.empty())
        readViewNanPadded(source, channels, view, first, head, scratch);
    // Missing data inside the window reads as silence; whether it was all held does not matter.
    if (!middle.empty())
        counters_.readPadded(source, channels, view, static_cast<std::uint64_t>(first + a), middle,
                             scratch);
    if (!tail.empty())
        readViewNanPadded(source, channels, view, first + b, tail, scratch);
}

// Carries the scroll state of a lane over to this frame when both its id and its address match, so
// an id that now belongs to another Lane object starts afresh. Null lanes get no state. The order
// becomes that of the shown lanes, and states nobody claimed are dropped at the end.
void LaneFrames::matchStates()
{
    std::swap(previous_, states_);
    states_.clear();
    const std::vector<std::uint64_t>& ids = lanes_.shownIds();
    const std::vector<Lane*>& shown = lanes_.shownLanes();
    for (std::size_t i = 0; i < ids.size() && i < shown.size(); ++i)
    {
        if (shown[i] == nullptr)
            continue;
        const auto kept =
            std::find_if(previous_.begin(), previous_.end(),
                         [&](const LaneState& s) { return s.id == ids[i] && s.lane == shown[i]; });
        if (kept != previous_.end())
        {
            states_.push_back(std::move(*kept));
            // The entry has been moved from. Clearing its key keeps a later lane from matching the
            // empty shell.
            kept->lane = nullptr;
            kept->id = 0;
        }
        else
        {
            states_.emplace_back();
            states_.back().id = ids[i];
            states_.back().lane = shown[i];
        }
    }
    previous_.clear();
}

// The entry point for a time window; it turns an exception from render into false.
bool LaneFrames::renderWindow(const SampleSource& own, const Window& w, std::uint64_t span,
                              double sampleRate, const Settings& settings, const Commands& commands,
                              std::vector<std::uint8_t>& out)
{
    try
    {
        return render(own, w, span, sampleRate, settings, commands, out);
    }
    catch (...) // no memory for a buffer, or a source that threw
    {
        // A scroll cut short keeps no columns that the next frame could take for whole.
        for (LaneState& s : states_)
            s.scroll.forget();
        compare_.scrollEnvelope.forget();
        // These entries point into states_, which the next frame rebuilds.
        compare_.laneScrolls.clear();
        return false;
    }
}

bool LaneFrames::render(const SampleSource& own, const Window& w, std::uint64_t span, double rate,
                        const Settings& settings, const Commands& commands,
                        std::vector<std::uint8_t>& out)
{
    // 1. The own window's first whole sample and the moment it shows.
    const bool frozen = hold_.holding();
    const double floorStart = std::floor(w.start);
    // The whole part of the start selects the sample and the fraction goes to the crop. A negative
    // start becomes 0, and the limit comes before the cast, which must not see a value that is out
    // of range.
    const std::uint64_t startFrame =
        floorStart > 0.0 ? static_cast<std::uint64_t>(std::min(floorStart, kMaxFrame)) : 0;
    // While frozen, the held stamp belongs to the held samples; the running timeline has moved on
    // since.
    const MusicalStamp ownStamp = frozen ? hold_.heldStamp() : ownEngine_.timeline.current();
    const std::int32_t ownChannels = ownEngine_.inputChannels.load(std::memory_order_relaxed);

    // 2. The crop, shared by every lane.
    const Crop crop = cropForColumns(static_cast<double>(span), w.start - floorStart, w.cropStart,
                                     w.cropEnd, commands.columns, true);
    const std::uint64_t n = crop.end - crop.start;
    // n counts the crop's margins too. The sample buffer has exactly this size, as readLane takes
    // the count from it, while the scratch buffer just grows.
    laneSamples_.resize(n);
    if (laneScratch_.size() < n)
        laneScratch_.resize(n);

    matchStates();
    const ChannelView laneView = lanes_.channelView(settings);

    // 3. The header. The span in seconds is the whole window's, as in the single display, so
    // that the page's time labels agree between the two.
    FrameHeaderValues header;
    header.mode = FrameMode::raw;
    if (w.triggered)
        header.flags |= FrameFlag::triggered;
    if (frozen)
        header.flags |= FrameFlag::frozen;
    if (w.freeRunning)
        header.flags |= FrameFlag::freeRunning;
    if (w.limited)
        header.flags |= FrameFlag::limited;
    header.views = 0;
    // Counts the states and not the shown list, since null lanes draw no trace and the header must
    // agree with the points.
    header.laneCount = static_cast<std::uint8_t>(states_.size());
    header.startFraction = static_cast<float>(crop.startFraction - static_cast<double>(crop.lead));
    header.viewStart = w.viewStart;
    header.viewEnd = w.viewEnd;
    header.visibleSamples = static_cast<float>(crop.visible);
    header.laneSet = lanes_.laneSet();
    header.panReach = static_cast<float>(w.panReach);
    header.sampleRate = static_cast<float>(rate);
    header.spanSeconds = static_cast<float>(w.span / rate);
    header.readoutView = laneView;
    header.triggerView = laneView;
    // The trigger's place as a fraction of the span, counted from triggerRef: 1500 against 1000 in
    // a span of 2000 gives 0.25. Without a finite trigger the field stays NaN.
    if (std::isfinite(w.triggerAt))
        header.triggerPosition = static_cast<float>((w.triggerAt - w.triggerRef) / w.span);

    // 4. The free-running layout that reuses the columns of the last frame.
    const bool scrolling =
        w.freeRunning && w.columnAligned && w.cropStart == 0.0 && w.cropEnd == 1.0;
    // Left at NaN in other frames, so a grid column is given just while the columns really move.
    if (scrolling && !frozen)
        header.gridColumn = static_cast<double>(w.gridAnchor);

    // 5. Columns read in another lane channel are no longer those to show.
    const ChannelView laneChannel = laneChannelOf(settings);
    if (laneChannel != lastLaneChannel_)
    {
        for (LaneState& s : states_)
            s.scroll.forget();
        compare_.scrollEnvelope.forget();
        lastLaneChannel_ = laneChannel;
    }

    // 6.-8. One trace per lane, each read at the own window's musical moment.
    points_.points.clear();
    const ScrollLayout layout{w.layoutSamples, w.layoutColumns};
    // The anchor column's distance in samples from column 0: column 300 of a layout with 48000
    // samples in 800 columns gives 18000. The product is formed in 128 bits before the division,
    // and a layout without columns gives 0 instead of dividing by it.
    const auto anchorSamples = static_cast<std::uint64_t>(
        w.layoutColumns == 0 ? Wide{0} : Wide{w.gridAnchor} * w.layoutSamples / w.layoutColumns);
    const std::uint64_t ownId = lanes_.ownId();
    compare_.sources.clear();
    compare_.laneScrolls.clear();
    for (std::size_t i = 0; i < states_.size(); ++i)
    {
        LaneState& state = states_[i];
        const Lane* lane = state.lane;
        LaneRead read;
        if (state.id == ownId)
        {
            // The own lane needs no stamp conversion: it is read from the given source at the
            // window's own first frame.
            read = {&own, ownChannels, laneView, startFrame, false};
        }
        else
        {
            const Engine& engine = *lane->engine;
            const LaneHold& held = lane->hold;
            read.view = lane->viewFor(laneChannel);
            MusicalStamp laneStamp;
            if (frozen)
            {
                read.source = &held;
                read.channels = held.channels();
                laneStamp = held.stamp();
                // A lane that joined while frozen holds nothing; a hold at another rate or of
                // another view would show the wrong samples.
                read.unusable = !held.valid() || held.sampleRate() != rate ||
                                (!held.allViews() && held.view() != read.view);
            }
            else
            {
                read.source = &engine.ring;
                read.channels = engine.inputChannels.load(std::memory_order_relaxed);
                laneStamp = engine.timeline.current();
            }
            // For an unusable hold this is just a placeholder position, as its samples are not
            // read.
            read.start = read.unusable ? held.heldEnd()
                                       : sameMomentFrame(ownStamp, laneStamp, startFrame, rate);
        }

        // Columns read from another view or channel count (a track that went mono) are stale, and
        // so are those a compare frame drew under a part, for a plain frame.
        if ((state.scrollKey.valid && !compare_.active) || read.view != state.view ||
            read.channels != state.channels)
        {
            state.scroll.forget();
            state.scrollKey.valid = false;
            // Recorded together with the forget, so the columns drawn from here on are matched
            // against the view and channels they were read with.
            state.view = read.view;
            state.channels = read.channels;
        }

        // 7. The comparison draws every lane itself, through the part it compares it with.
        if (compare_.active)
        {
            // Both lists grow by one entry per state, so an index means the same lane in either of
            // them and in states_.
            compare_.sources.push_back({read.source, static_cast<std::int64_t>(read.start),
                                        static_cast<std::uint32_t>(read.channels), read.unusable});
            compare_.laneScrolls.push_back({&state.scroll, &state.scrollKey});
            continue;
        }

        if (scrolling)
        {
            // Modular: a lane that began capturing later than the own one has an origin "below
            // zero", and only wrapping keeps its columns on the own layout.
            const std::uint64_t origin = read.start - anchorSamples;
            const auto reader = [&](std::uint64_t at, std::span<float> samples)
            {
                if (read.unusable)
                    return false;
                scrollSamplesRead_ += samples.size();
                // The scroll chooses the length of a read, which can exceed the crop that the
                // scratch buffer was sized for.
                if (laneScratch_.size() < samples.size())
                    laneScratch_.resize(samples.size());
                return counters_.read(*read.source, read.channels, read.view, at, samples,
                                      std::span(laneScratch_).first(samples.size()));
            };
            const std::span<const float> values =
                state.scroll.update(origin, w.gridAnchor, layout, reader);
            // The bit is the trace's position in this frame, not the lane's id.
            if (state.scroll.hasInvalid())
                header.invalidLanes |= 1u << i;
            header.mode = FrameMode::minMax;
            points_.points.insert(points_.points.end(), values.begin(), values.end());
            continue;
        }

        // Columns are not kept up to date on this path, so a later scrolling frame has to start
        // over.
        state.scroll.forget();
        // The offset turns negative when the margin reaches before the window: a crop start of 0
        // with a margin of 16 reads from 16 samples earlier, and readLane treats those as head.
        readLane(*read.source, read.channels, read.view, read.start, span,
                 static_cast<std::int64_t>(crop.start) - static_cast<std::int64_t>(crop.margin),
                 laneSamples_, std::span(laneScratch_).first(n), read.unusable);
        const std::uint64_t lead = std::min(crop.lead, n);
        // Subtracting in steps keeps the unsigned count from wrapping: with n 10, lead 4 and tail
        // 8, the tail is cut to 6 and nothing is shown. NaNs in the margins therefore do not mark
        // the lane invalid.
        const std::uint64_t shown = n - lead - std::min(crop.tail, n - lead);
        if (hasNonFinite(std::span<const float>(laneSamples_).subspan(lead, shown)))
            header.invalidLanes |= 1u << i;
        header.mode = points_.appendMinMax(laneSamples_, crop, commands.columns);
    }

    if (compare_.active)
    {
        // The comparison takes over from here, points and output included, so the count,
        // upsampling and readouts below are for plain frames.
        const bool written =
            compare_.renderCompare(header, w, startFrame, span, crop, crop.pointsPerSample,
                                   scrolling, rate, commands, out);
        compare_.laneScrolls.clear(); // they point into this frame's states
        return written;
    }

    // 9. The point count, and raw traces upsampled (a window has no cuts).
    if (scrolling)
        header.pointCount = static_cast<std::uint32_t>(w.layoutColumns);
    else
        header.pointCount =
            static_cast<std::uint32_t>(header.mode == FrameMode::minMax ? commands.columns : n);
    points_.upsampleRaw(header, states_.size(), crop, crop.pointsPerSample,
                        [](std::uint64_t) { return std::span<const std::uint64_t>(); });

    // 10. The own track's readouts, on the lane channel's view.
    const std::uint64_t newest = ownEngine_.ring.newest();
    const ViewRange range{w.viewStart, w.viewEnd};
    if (readouts_.needsUpdate(newest, laneView, range, settings, frozen))
    {
        const SampleRange r = TrackReadouts::readoutRange(crop, span);
        const Readout readout = readouts_.measure(own, ownChannels, laneView, startFrame + r.start,
                                                  startFrame + r.end, rate, settings);
        readouts_.remember(readout, newest, laneView, range);
    }
    // Runs in frames without a new measurement too, which then carry the remembered readout.
    readouts_.store(header, settings, frozen);

    // 11.
    header.write(points_.points, out);
    return true;
}

// Grows when needed and does not shrink. A span handed out earlier is no longer good once a larger
// request has moved the buffer.
std::span<float> LaneFrames::sweepScratch(std::size_t n)
{
    if (sweepScratch_.size() < n)
        sweepScratch_.resize(n);
    return std::span(sweepScratch_).first(n);
}

// The entry point for a sweep; it turns an exception from sweepFrame into false.
bool LaneFrames::drawSweep(const Settings& settings, const Commands& commands,
                           const SweepWindow& sweep, double from, double to, std::uint32_t laneSet,
                           std::vector<std::uint8_t>& out)
{
    try
    {
        return sweepFrame(settings, commands, sweep, from, to, laneSet, out);
    }
    catch (...) // no memory for a buffer, or a source that threw
    {
        // Half-drawn envelopes and blocks are not to be refreshed from here on: all anew.
        for (Lane* lane : lanes_.shownLanes())
        {
            if (lane == nullptr)
                continue;
            lane->envelope.invalidate();
            lane->refreshAt = lane->refreshLeft = 0;
            lane->levels = LevelBlocks{};
            lane->meters.clear();
        }
        return false;
    }
}

// Lists the crop positions where this lane's image jumps, so that upsampling draws a straight line
// there. With an image of 1000 samples, a margin of 16, a crop start of 0 and no shift, a cut at
// 990 lands at 6 and again at 1006 if the crop is that long.
void LaneFrames::collectSweepCuts(std::size_t i, const Lane& lane, const SumPart& part,
                                  const Crop& crop)
{
    std::vector<std::uint64_t>& cuts = laneCuts_[i];
    cuts.clear();
    const SweepImage& image = lane.image;
    const std::uint64_t length = image.length();
    if (length == 0)
        return;
    const auto period = signedOf(length);
    const auto n = signedOf(crop.end - crop.start);
    // Image position c lies at crop position c - shift - crop.start + crop.margin, and again
    // every image length after it: the crop may reach round the image's seam.
    const std::int64_t toCrop = signedOf(crop.margin) - signedOf(crop.start) - part.shift;
    const auto add = [&](std::uint64_t c)
    {
        for (std::int64_t p = floorMod(signedOf(c % length) + toCrop % period, period); p < n;
             p += period)
            if (p > 0)
                cuts.push_back(static_cast<std::uint64_t>(p));
    };
    for (const std::uint64_t c : image.cuts())
        add(c);
    if (image.hasPatch())
    {
        // A patch joins samples from different passes, so both its edges are jumps. The end may
        // equal the image length; add takes it modulo the length.
        add(image.patchStart());
        add(image.patchStart() + image.patchLength());
    }
    // The repeats of several cuts interleave, and a patch edge can coincide with a recorded cut.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
}

// Brings one lane's envelope up to date. If its shape or place no longer fits, it is configured
// and drawn whole; otherwise the changed ranges are redrawn, followed by a share of the pending
// refresh. The caller makes sure that the image has the own length and the crop is not empty, on
// which the modulo steps depend. False means that some read failed.
bool LaneFrames::drawLaneSweep(std::size_t i, Lane& lane, const SumPart& part, const Crop& crop,
                               std::uint64_t columns, ChannelView laneChannel)
{
    const SweepImage& image = lane.image;
    const std::uint64_t length = image.length();
    const std::uint64_t n = crop.end - crop.start;
    const auto period = signedOf(length);
    // A mono image has one channel whatever the engine's input has become since.
    const std::int32_t channels =
        image.channels() == 1 ? 1 : lane.engine->inputChannels.load(std::memory_order_relaxed);
    const ChannelView view = lane.viewFor(laneChannel);
    const std::span<const std::uint64_t> cuts = laneCuts_[i];

    // Crop position q shows image position q + crop.start - crop.margin, round the circular
    // image: the left margin of a view at the image's start shows the image's end.
    const std::int64_t toImage = signedOf(crop.start) - signedOf(crop.margin);
    // Serves a read in pieces that end at the image's seam. With length 1000, crop start 0 and
    // margin 16, a read of 32 at q 0 takes 984 to 1000 and then 0 to 16.
    const auto reader = [&](std::uint64_t q, std::span<float> samples)
    {
        auto at = static_cast<std::uint64_t>(floorMod(signedOf(q) + toImage, period));
        std::size_t done = 0;
        while (done < samples.size())
        {
            const auto piece = static_cast<std::size_t>(
                std::min<std::uint64_t>(samples.size() - done, length - at));
            if (!counters_.read(image, channels, view, at, samples.subspan(done, piece),
                                sweepScratch(piece)))
                return false;
            done += piece;
            at = 0;
        }
        return true;
    };

    ColumnEnvelope& envelope = lane.envelope;
    // The envelope knows sizes but not where its crop begins. Panning can keep all the sizes and
    // move just the start, hence the separate envelopeStart.
    if (!(envelope.valid() && envelope.total() == n && envelope.columns() == columns &&
          envelope.lead() == crop.lead && envelope.tail() == crop.tail &&
          lane.envelopeStart == crop.start))
    {
        envelope.configure(n, columns, false, crop.lead, crop.tail);
        lane.envelopeStart = crop.start;
        // The whole crop is drawn at once here, so nothing is left for the rolling refresh.
        lane.refreshAt = lane.refreshLeft = 0;
        return envelope.update(0, n, reader, cuts);
    }

    // The changed samples, widened by how far the part's shift and taps carry a change, in crop
    // positions and again one image length either side (the image wraps).
    rangeScratch_.assign(image.dirty().begin(), image.dirty().end());
    if (part.aligned)
    {
        // Under an aligned part this lane's trace also depends on the own image, so the own
        // changes are redrawn here too.
        rangeScratch_.insert(rangeScratch_.end(), compare_.ownRanges.begin(),
                             compare_.ownRanges.end());
        normalizeRanges(rangeScratch_);
    }
    const SumPart parts[] = {part};
    const PartsReach reach = part.aligned ? partsReach(parts) : PartsReach{};
    const auto total = signedOf(n);
    bool good = true;
    for (const DirtyRange& d : rangeScratch_)
    {
        // A sample affects the outputs whose taps reach it, so the reach is subtracted: with
        // highest 16, lowest -15 and toImage 0, a change of 100 to 110 redraws 84 to 125.
        const std::int64_t a = signedOf(d.from) - reach.highest - toImage;
        const std::int64_t b = signedOf(d.to) - reach.lowest - toImage;
        // With period 1000 and toImage -16, a change at 990 to 1000 lies at 1006 to 1016 and one
        // turn back at 6 to 16; a crop of 1032 shows both.
        for (const std::int64_t turn : {-period, std::int64_t{0}, period})
        {
            const std::int64_t lo = std::max<std::int64_t>(a + turn, 0);
            const std::int64_t hi = std::min<std::int64_t>(b + turn, total);
            // The update stands left of the && so that it still runs after an earlier range has
            // failed.
            if (lo < hi)
                good = envelope.update(static_cast<std::uint64_t>(lo),
                                       static_cast<std::uint64_t>(hi), reader, cuts) &&
                       good;
        }
    }

    // The rolling refresh that redraws the envelope under a new part, a budget at a time.
    const std::uint64_t budget =
        rollingRefreshBudget(compare_.pendingLanes + compare_.comparePending, part.taps != nullptr);
    // What the budget does not cover stays in refreshLeft, and refreshAt remembers where to go on
    // in the next frame.
    std::uint64_t take = std::min(budget, lane.refreshLeft);
    lane.refreshLeft -= take;
    std::uint64_t at = lane.refreshAt % n;
    while (take > 0)
    {
        // Pieces stop at the end of the crop: with n 1000, at 900 and 300 to take, 900 to 1000 is
        // drawn and then 0 to 200.
        const std::uint64_t piece = std::min(take, n - at);
        good = envelope.update(at, at + piece, reader, cuts) && good;
        at = (at + piece) % n;
        take -= piece;
    }
    lane.refreshAt = at;
    return good;
}

// Answers from the own lane's meter or level blocks, which sweepFrame updates while drawing the
// lanes, so it has to run after that loop. Which of the two is asked depends on meterOn.
void LaneFrames::sweepReadouts(Lane& own, const Crop& crop, const Settings& settings,
                               const Commands& commands, double rate, std::uint64_t block,
                               bool frozen, FrameHeaderValues& header)
{
    const SweepImage& image = own.image;
    const std::uint64_t length = image.length();
    const std::int32_t channels =
        image.channels() == 1 ? 1 : ownEngine_.inputChannels.load(std::memory_order_relaxed);
    const ChannelView view = lanes_.channelView(settings);
    const std::uint64_t newest = ownEngine_.ring.newest();
    const ViewRange range{commands.viewStart, commands.viewEnd};
    if (readouts_.needsUpdate(newest, view, range, settings, frozen))
    {
        const SampleRange r = TrackReadouts::readoutRange(crop, length);
        MeterBlocks& meters = own.meters;
        LevelBlocks& levels = own.levels;
        const bool on = meterOn(settings);
        // Blocks that are not made for this image leave the remembered readout as it was.
        if (on && meters.valid() && meters.total() == length && meters.blockSize() == block &&
            meters.sampleRate() == rate &&
            meters.channels() == static_cast<std::uint32_t>(std::min(channels, 2)))
        {
            const MeterReader reader = readouts_.meterReader(image, channels, view, 0);
            const Readout readout =
                meters.query(r.start, r.end, readouts_.sortedCuts(image), reader);
            readouts_.remember(readout, newest, view, range);
        }
        else if (!on && levels.valid() && levels.total() == length && levels.blockSize() == block)
        {
            const Readout readout = TrackReadouts::peakAndRms(
                levels, r.start, r.end, readouts_.statsReader(image, channels, view));
            readouts_.remember(readout, newest, view, range);
        }
    }
    readouts_.store(header, settings, frozen);
}

// Draws the frame in an order that matters: the own changes are copied and the pending refreshes
// counted first, then lanes are drawn and their dirty lists cleared, then the comparison and the
// readouts use the results. Unlike render, it gives up when a shown lane is null, as the lane
// index must match in the shown list, the parts and the cuts.
bool LaneFrames::sweepFrame(const Settings& settings, const Commands& commands,
                            const SweepWindow& sweep, double from, double to, std::uint32_t laneSet,
                            std::vector<std::uint8_t>& out)
{
    // 1.-2. The crop of the view over the own image, shared by every lane.
    Lane* own = lanes_.lane(lanes_.ownId());
    if (own == nullptr)
        return false;
    const std::uint64_t L = own->image.length();
    const double span = to - from;
    const std::uint64_t columns = commands.columns;
    // The view is a fraction of the part [from, to] of the image: with from 0.25, to 0.75 and a
    // view of 0 to 0.5, the crop spans 0.25 to 0.5 of the image.
    const Crop crop = cropForColumns(static_cast<double>(L), 0.0, from + span * commands.viewStart,
                                     from + span * commands.viewEnd, columns, true);
    const std::uint64_t n = crop.end - crop.start;
    const std::vector<Lane*>& shown = lanes_.shownLanes();
    if (n == 0 || std::find(shown.begin(), shown.end(), nullptr) != shown.end())
        return false;

    // 3. The rate the image was drawn at.
    const bool frozen = hold_.holding();
    // A held image keeps the rate it was captured at, even if the engine has switched since.
    const double rate = frozen && own->hold.valid()
                            ? own->hold.sampleRate()
                            : ownEngine_.sampleRate.load(std::memory_order_relaxed);
    const std::uint64_t block = meterBlockSize(rate);
    const ChannelView laneChannel = laneChannelOf(settings);
    const ChannelView laneView = lanes_.channelView(settings);

    // 4. The header.
    points_.points.clear();
    FrameHeaderValues header;
    header.mode = FrameMode::raw;
    header.flags |= FrameFlag::synced;
    if (frozen)
        header.flags |= FrameFlag::frozen;
    if (sweep.reduced)
        header.flags |= FrameFlag::limited;
    header.views = 0;
    header.laneCount = static_cast<std::uint8_t>(shown.size());
    header.startFraction = static_cast<float>(crop.startFraction - static_cast<double>(crop.lead));
    header.cursor = sweep.progress;
    header.cycleStart = sweep.startPpq;
    header.cycleSeconds = sweep.startSeconds;
    header.spanQuarterNotes = static_cast<float>(sweep.spanQuarterNotes);
    header.barQuarterNotes = static_cast<float>(sweep.barQuarterNotes);
    header.viewStart = commands.viewStart;
    header.viewEnd = commands.viewEnd;
    header.visibleSamples = static_cast<float>(crop.visible);
    header.laneSet = laneSet;
    header.sampleRate = static_cast<float>(rate);
    header.spanSeconds = 0.0f;
    header.readoutView = laneView;
    header.triggerView = laneView;

    // 5. The comparison's bookkeeping of this sweep frame.
    laneCuts_.resize(shown.size());
    compare_.pendingRanges.clear();
    ++compare_.frameCounter;
    const double cursor = static_cast<double>(L) * (from + span * sweep.progress);
    // The cursor in image samples: length 48000, from 0, to 0.5 and progress 0.5 give 12000. A
    // negative or NaN position fails the test and becomes 0.
    compare_.cursorIndex = cursor > 0.0 ? static_cast<std::uint64_t>(std::llround(cursor)) : 0;
    // A copy, because the own image's dirty list is cleared once that lane is drawn, while lanes
    // drawn after it still need these ranges.
    compare_.ownRanges.assign(own->image.dirty().begin(), own->image.dirty().end());
    compare_.pendingLanes = 0;

    // 6. A lane drawn under another part than last time is refreshed over the whole crop.
    Reach widest;
    for (std::size_t i = 0; i < shown.size(); ++i)
    {
        Lane& lane = *shown[i];
        const SumPart part = compare_.partFor(i);
        if (part.aligned)
        {
            const SumPart one[] = {part};
            const PartsReach r = partsReach(one);
            widest.before = std::max(widest.before, static_cast<std::uint64_t>(r.highest));
            widest.after = std::max(widest.after, static_cast<std::uint64_t>(-r.lowest));
        }
        const std::optional<PartShift> key = partShift(part);
        // The key stands for the part the envelope was last drawn under. The old drawing stays
        // visible and is replaced piece by piece, starting at crop position 0.
        if (key != lane.partKey)
        {
            lane.partKey = key;
            lane.refreshAt = 0;
            lane.refreshLeft = n;
        }
        // Counted for all lanes before the first is drawn, so that the lanes divide the refresh
        // budget by the same number.
        if (lane.refreshLeft > 0)
            ++compare_.pendingLanes;
    }

    // 7. The lanes' compared copies around this frame's changes, which the lane drawings and
    // the compare statistics share. Compare's own refresh jobs share the budget; without compare
    // there are none.
    const std::uint64_t chunk = std::max(block, columns > 0 ? n / columns + 1 : 0) + 7;
    // Runs before the loop below starts to clear the images' dirty lists.
    for (std::size_t i = 0; i < shown.size(); ++i)
        compare_.prepareLaneCopy(i, L, widest, chunk);
    if (!compare_.active)
        compare_.comparePending = 0;

    // 8. Every lane's trace from its image.
    bool partial = false;
    for (std::size_t i = 0; i < shown.size(); ++i)
    {
        Lane& lane = *shown[i];
        SweepImage& image = lane.image;
        const SumPart part = compare_.partFor(i);
        collectSweepCuts(i, lane, part, crop);
        ColumnEnvelope& envelope = lane.envelope;
        bool good = true;
        if (image.length() == L)
        {
            good = drawLaneSweep(i, lane, part, crop, columns, laneChannel);

            const std::int32_t channels =
                image.channels() == 1 ? 1
                                      : lane.engine->inputChannels.load(std::memory_order_relaxed);
            const ChannelView view = lane.viewFor(laneChannel);
            const bool levelsFit =
                lane.levels.valid() && lane.levels.total() == L && lane.levels.blockSize() == block;
            // Levels are kept for each fitting lane, as the invalid bits below come from them;
            // meter blocks are kept for the own lane alone.
            readouts_.updateLevels(lane.levels, image, view, channels, !levelsFit, block);
            if (&lane == own)
            {
                const MeterBlocks& m = lane.meters;
                if (!meterOn(settings))
                    lane.meters.clear();
                else
                    readouts_.updateMeters(
                        lane.meters, image, view, channels,
                        !(m.valid() && m.total() == L && m.blockSize() == block &&
                          m.sampleRate() == rate &&
                          m.channels() == static_cast<std::uint32_t>(std::min(channels, 2))),
                        block, rate);
            }

            // Invalid samples in the blocks that the view covers.
            if (lane.levels.valid())
            {
                const std::span<const LevelBlock> blocks = lane.levels.blocks();
                const auto count = signedOf(blocks.size());
                const auto b = signedOf(block);
                // The range of blocks touched by the view, rounded outwards. With block 480, start
                // 1000, end 3032 and margin, lead and tail of 16, the view is 1000 to 3000: first
                // is 1000 / 480 = 2 and last is 3479 / 480 = 7. A block that is partly in view
                // counts as a whole.
                const std::int64_t first = std::clamp<std::int64_t>(
                    (signedOf(crop.start) - signedOf(crop.margin) + signedOf(crop.lead)) / b, 0,
                    count);
                const std::int64_t last = std::clamp<std::int64_t>(
                    (signedOf(crop.end) - 1 + b - signedOf(crop.margin) - signedOf(crop.tail)) / b,
                    first, count);
                for (std::int64_t k = first; k < last; ++k)
                {
                    if (blocks[static_cast<std::size_t>(k)].invalid > 0)
                    {
                        header.invalidLanes |= 1u << i;
                        break;
                    }
                }
            }

            // An image still being filled does not count as partial when a completed patch covers
            // for it.
            if (image.filled() < image.length() && !(image.hasPatch() && image.patchComplete()))
                partial = true;
            if (compare_.active)
                compare_.pendingRanges.insert(compare_.pendingRanges.end(), image.dirty().begin(),
                                              image.dirty().end());
            // Comes after the drawing, the blocks and the copy into pendingRanges, all of which
            // work from the changes of this frame.
            image.clearDirty();
        }
        else
        {
            // Not snapped to the own length: nothing of it lines up with the other lanes.
            if (lane.levels.valid() && lane.levels.total() == L && lane.levels.blockSize() == block)
            {
                // With the blocks gone the condition fails next time, so the full range is
                // reported once and not in every frame.
                lane.levels = LevelBlocks{};
                if (compare_.active)
                    compare_.pendingRanges.push_back({0, L});
            }
            good = false;
        }
        // 8.4. Zeros this frame and the whole lane again next time.
        if (!good)
        {
            // configure gives the envelope this frame's size, so the trace still fills its place
            // among the points; invalidate makes the check in drawLaneSweep fail next time, which
            // draws everything.
            envelope.configure(n, columns, false, crop.lead, crop.tail);
            envelope.invalidate();
            lane.refreshAt = lane.refreshLeft = 0;
        }

        // 8.5.
        header.mode = envelope.columnMode() ? FrameMode::minMax : FrameMode::raw;
        header.pointCount = static_cast<std::uint32_t>(envelope.columnMode() ? columns : n);
        const std::span<const float> values = envelope.values();
        points_.points.insert(points_.points.end(), values.begin(), values.end());
    }

    // 9.
    normalizeRanges(compare_.pendingRanges);
    if (partial)
        header.flags |= FrameFlag::partial;

    // 10. The comparison adds its lane, its triples and its header values.
    if (compare_.active)
    {
        // Needs the bits of all lanes, so it has to follow the loop above.
        header.invalidLanes |= compare_.compareLaneInvalidBit(header.invalidLanes);
        compare_.appendComparison(header, crop, L, columns, commands.previewFix,
                                  compare_.cursorIndex, rate);
    }

    // 11. Raw traces upsampled, never across a lane's cuts.
    points_.upsampleRaw(header, header.laneCount, crop, crop.pointsPerSample,
                        [this](std::uint64_t trace)
                        {
                            // Traces past the shown lanes come from the comparison and have its
                            // cuts. laneCount is passed after appendComparison, so it includes
                            // what that step added.
                            return trace < laneCuts_.size()
                                       ? std::span<const std::uint64_t>(laneCuts_[trace])
                                       : std::span<const std::uint64_t>(compare_.cuts);
                        });

    // 12. The own track's readouts over the sweep.
    sweepReadouts(*own, crop, settings, commands, rate, block, frozen, header);
    header.write(points_.points, out);
    return true;
}

} // namespace kelmar::engine::analysis
