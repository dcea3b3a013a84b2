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
__extension__ typedef unsigned __int128 Wide;

// Beyond this a lane frame is no position any capture could hold; it also keeps the signed
// offsets of a read far from overflow.
constexpr double kMaxFrame = 4611686018427387904.0; // 2^62

// Where a lane is read from in this frame.
struct LaneRead
{
    const SampleSource* source = nullptr;
    std::int32_t channels = 1;
    ChannelView view = ChannelView::left;
    std::uint64_t start = 0;
    bool unusable = false;
};

} // namespace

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

LaneFrames::LaneFrames(const Engine& ownEngine, const ReadCounters& counters, PointBuffer& points,
                       TrackReadouts& readouts, const HoldControl& hold, const Lanes& lanes)
    : ownEngine_(ownEngine), counters_(counters), points_(points), readouts_(readouts), hold_(hold),
      lanes_(lanes)
{
}

const ScrollingEnvelope* LaneFrames::scrolling(std::size_t i) const noexcept
{
    return i < states_.size() ? &states_[i].scroll : nullptr;
}

void LaneFrames::setScrollKey(std::size_t i, const ScrollKey& key) noexcept
{
    if (i < states_.size())
        states_[i].scrollKey = key;
}

void LaneFrames::readLane(const SampleSource& source, std::int32_t channels, ChannelView view,
                          std::uint64_t start, std::uint64_t span, std::int64_t offset,
                          std::span<float> out, std::span<float> scratch, bool unusable) const
{
    const auto n = static_cast<std::int64_t>(out.size());
    const std::int64_t a = std::min(std::max(-offset, std::int64_t{0}), n);
    const std::int64_t b = std::min(std::max(static_cast<std::int64_t>(span) - offset, a), n);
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
    const std::uint64_t startFrame =
        floorStart > 0.0 ? static_cast<std::uint64_t>(std::min(floorStart, kMaxFrame)) : 0;
    const MusicalStamp ownStamp = frozen ? hold_.heldStamp() : ownEngine_.timeline.current();
    const std::int32_t ownChannels = ownEngine_.inputChannels.load(std::memory_order_relaxed);

    // 2. The crop, shared by every lane.
    const Crop crop = cropForColumns(static_cast<double>(span), w.start - floorStart, w.cropStart,
                                     w.cropEnd, commands.columns, true);
    const std::uint64_t n = crop.end - crop.start;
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
    if (std::isfinite(w.triggerAt))
        header.triggerPosition = static_cast<float>((w.triggerAt - w.triggerRef) / w.span);

    // 4. The free-running layout that reuses the columns of the last frame.
    const bool scrolling =
        w.freeRunning && w.columnAligned && w.cropStart == 0.0 && w.cropEnd == 1.0;
    if (scrolling && !frozen)
        header.gridColumn = static_cast<double>(w.gridAnchor);

    // 5. Columns read in another lane channel are no longer those to show.
    const ChannelView laneChannel = laneChannelOf(settings);
    if (laneChannel != lastLaneChannel_)
    {
        for (LaneState& s : states_)
            s.scroll.forget();
        lastLaneChannel_ = laneChannel;
    }

    // 6.-8. One trace per lane, each read at the own window's musical moment.
    points_.points.clear();
    const ScrollLayout layout{w.layoutSamples, w.layoutColumns};
    const auto anchorSamples = static_cast<std::uint64_t>(
        w.layoutColumns == 0 ? Wide{0} : Wide{w.gridAnchor} * w.layoutSamples / w.layoutColumns);
    const std::uint64_t ownId = lanes_.ownId();
    for (std::size_t i = 0; i < states_.size(); ++i)
    {
        LaneState& state = states_[i];
        const Lane* lane = state.lane;
        LaneRead read;
        if (state.id == ownId)
        {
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
            read.start = read.unusable ? held.heldEnd()
                                       : sameMomentFrame(ownStamp, laneStamp, startFrame, rate);
        }

        // Columns read from another view or channel count (a track that went mono) are stale.
        if (state.scrollKey.valid || read.view != state.view || read.channels != state.channels)
        {
            state.scroll.forget();
            state.scrollKey.valid = false;
            state.view = read.view;
            state.channels = read.channels;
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
                if (laneScratch_.size() < samples.size())
                    laneScratch_.resize(samples.size());
                return counters_.read(*read.source, read.channels, read.view, at, samples,
                                      std::span(laneScratch_).first(samples.size()));
            };
            const std::span<const float> values =
                state.scroll.update(origin, w.gridAnchor, layout, reader);
            if (state.scroll.hasInvalid())
                header.invalidLanes |= 1u << i;
            header.mode = FrameMode::minMax;
            points_.points.insert(points_.points.end(), values.begin(), values.end());
            continue;
        }

        state.scroll.forget();
        readLane(*read.source, read.channels, read.view, read.start, span,
                 static_cast<std::int64_t>(crop.start) - static_cast<std::int64_t>(crop.margin),
                 laneSamples_, std::span(laneScratch_).first(n), read.unusable);
        const std::uint64_t lead = std::min(crop.lead, n);
        const std::uint64_t shown = n - lead - std::min(crop.tail, n - lead);
        if (hasNonFinite(std::span<const float>(laneSamples_).subspan(lead, shown)))
            header.invalidLanes |= 1u << i;
        header.mode = points_.appendMinMax(laneSamples_, crop, commands.columns);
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
    readouts_.store(header, settings, frozen);

    // 11.
    header.write(points_.points, out);
    return true;
}

} // namespace kelmar::engine::analysis
