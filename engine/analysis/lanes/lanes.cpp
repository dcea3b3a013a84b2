/*
 * Keeps one Lane per shown track and moves its playhead, image and hold forward on each pass of
 * the frame worker. update compares a key of revisions, lets sync rebuild the lane set when one
 * has changed, and then lets holdAll capture or release the holds. place draws the own lane first,
 * because mappedPosition derives the other lanes' positions from the own one, and it stores the
 * span that catchUpToHold reads later. renderHeldView draws from the holds that update took and
 * needs images as long as the own one, which snapSweepLength helps to bring about. update must
 * come before place, since without an own lane place draws nothing.
 */
#include "engine/analysis/lanes/lanes.h"

#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/engine.h"
#include "engine/transport/clock_loop.h"
#include "engine/transport/display_clock.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace kelmar::engine::analysis
{
namespace
{

// The value of the timeBase setting that stands for beats; holdAll compares it exactly.
constexpr double kBeats = 1.0;
// Outside the beats time base a lane's hold covers the longest free span and its pan room.
constexpr double kHoldSeconds = 5.25;

// Counts outside 1 to 2 are pulled in: 0 gives 1 and 6 gives 2.
std::int32_t sourceChannels(const Engine& engine) noexcept
{
    return std::clamp(engine.inputChannels.load(std::memory_order_relaxed), 1, 2);
}

double rateOf(const Engine& engine) noexcept
{
    return engine.sampleRate.load(std::memory_order_relaxed);
}

// Rounds to whole frames: 5.25 s at 48000 Hz gives 252000. The negated test sends NaN to 0 along
// with zero and negative values, and the upper bound keeps the cast within the range of the
// integer type.
std::uint64_t framesIn(double seconds, double rate) noexcept
{
    const double frames = std::round(seconds * rate);
    if (!(frames > 0.0))
    {
        return 0;
    }
    return frames < 9.0e18 ? static_cast<std::uint64_t>(frames) : UINT64_MAX;
}

// llround(length x fraction), within [0, length]; a fraction that is not a number gives 0.
std::uint64_t imagePosition(std::uint64_t length, double fraction) noexcept
{
    if (!(fraction > 0.0))
    {
        return 0;
    }
    if (fraction >= 1.0)
    {
        return length;
    }
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(length) * fraction));
}

// The next generation of a list; 0 is kept for "never built".
std::uint32_t nextGeneration(std::uint32_t generation) noexcept
{
    return generation == UINT32_MAX ? 1 : generation + 1;
}

} // namespace

// Only the own engine is held by shared ownership. The other five arguments are kept as references
// and must outlive this object.
Lanes::Lanes(std::shared_ptr<Engine> ownEngine, LiveEngines& liveEngines, HoldControl& holdControl,
             DisplayClock& displayClock, SweepPlacer& sweepPlacer, protocol::BeatSpan& sweepSpan)
    : ownEngine_(std::move(ownEngine)), liveEngines_(liveEngines), holdControl_(holdControl),
      displayClock_(displayClock), sweepPlacer_(sweepPlacer), sweepSpan_(sweepSpan)
{
}

std::uint64_t Lanes::update(const Settings& settings)
{
    // Read before sync takes its snapshot: a change that lands in between makes the next key
    // differ and causes one more sync, where the reverse order could lose it.
    const SyncKey key{liveEngines_.stats(),
                      ownEngine_->channelInfoRevision.load(std::memory_order_relaxed),
                      ownEngine_->shownTracksRevision.load(std::memory_order_relaxed)};
    if (!syncKey_ || *syncKey_ != key)
    {
        sync(key);
    }
    // Runs even when the key is unchanged, because neither the freeze state nor the own channel
    // count is part of it.
    holdAll(settings);
    return ownId_;
}

// Lists the tracks, publishes the lists, then builds the new lane set aside and swaps it in at the
// end. Lanes of tracks that stay shown are moved over with their state, not rebuilt.
void Lanes::sync(SyncKey key)
{
    std::vector<EngineListing> listings = liveEngines_.snapshot();
    auto own =
        std::find_if(listings.begin(), listings.end(),
                     [this](const EngineListing& l) { return l.engine.get() == ownEngine_.get(); });
    if (own == listings.end())
    {
        // Not registered: listed first with id 0, and held without sharing ownership, as the
        // analyzer owns it anyway.
        ChannelInfo info = ownEngine_->channelInfo();
        EngineListing listing{std::shared_ptr<Engine>(std::shared_ptr<Engine>(), ownEngine_.get()),
                              std::move(info.name),
                              info.colour,
                              info.order,
                              0,
                              0};
        listings.insert(listings.begin(), std::move(listing));
        // The insert invalidates own, so it is set again.
        own = listings.begin();
    }
    const std::uint64_t ownId = own->id;

    std::vector<std::uint64_t> listed(listings.size());
    std::transform(listings.begin(), listings.end(), listed.begin(),
                   [](const EngineListing& l) { return l.id; });
    // The revision that the pruned ids carry: a prune alone does not cause another sync, and
    // ids stored after it do.
    key.shownTracksRevision = ownEngine_->pruneShownTracks(std::move(listed));

    // Sorted for the binary search below; the order of the lanes comes from the listings, not from
    // the stored ids.
    std::vector<std::uint64_t> ticked = ownEngine_->shownTracks();
    std::sort(ticked.begin(), ticked.end());

    std::vector<TrackList::Entry> entries;
    entries.reserve(listings.size());
    std::vector<TrackRecord> records;
    // These point into listings, which must not grow or be reordered from here on.
    std::vector<const EngineListing*> shown;
    std::size_t others = 0;
    for (const EngineListing& listing : listings)
    {
        const bool isOwn = listing.id == ownId;
        bool isShown = isOwn;
        // The cap is applied in track-list order and leaves the own track out of the count: with
        // 20 others ticked, the first 14 are shown and the remaining 6 are listed with isShown
        // false.
        if (!isOwn && others < kMaxOthers &&
            std::binary_search(ticked.begin(), ticked.end(), listing.id))
        {
            isShown = true;
            ++others;
        }
        TrackRecord record{listing.id, listing.name, listing.colour, isOwn, listing.instance};
        if (isShown)
        {
            records.push_back(record);
            shown.push_back(&listing);
        }
        entries.push_back({std::move(record), isShown});
    }
    storeLists(std::move(records), std::move(entries));

    // Both flags are taken before the loop, which empties lanes_ as it moves lanes out.
    const bool frozen = holdControl_.holding();
    const bool hadLanes = !lanes_.empty();
    LaneMap next;
    std::vector<std::uint64_t> shownIds;
    shownIds.reserve(shown.size());
    std::vector<Lane*> shownLanes;
    shownLanes.reserve(shown.size());
    try
    {
        for (const EngineListing* listing : shown)
        {
            std::unique_ptr<Lane> lane;
            // Only the owning pointer moves, so the Lane keeps its address, image and hold.
            // Erasing the entry leaves in lanes_ just the lanes that are no longer shown.
            if (auto kept = lanes_.find(listing->id); kept != lanes_.end())
            {
                lane = std::move(kept->second);
                lanes_.erase(kept);
            }
            else
            {
                const bool isOwn = listing->id == ownId;
                lane = std::make_unique<Lane>(listing->engine, wantedChannels(isOwn));
                // A track added during a freeze has no hold from the moment the others were
                // captured, so holdAll must not give it a later one. When there were no lanes
                // before, all are captured together and the flag stays false.
                lane->joinedFrozen = frozen && hadLanes && !isOwn;
            }
            lane->engine = listing->engine;
            shownIds.push_back(listing->id);
            shownLanes.push_back(lane.get());
            next.emplace(listing->id, std::move(lane));
        }
    }
    catch (...) // no memory: the lanes taken out are gone, so the next update builds afresh
    {
        // ownId_ keeps its value, but place and renderHeldView then find no lane under it and
        // return false. With the key reset, the next update syncs whatever the revisions say.
        lanes_.clear();
        shownIds_.clear();
        shownLanes_.clear();
        syncKey_.reset();
        throw;
    }
    // The lanes left behind go here, on the frame worker, outside every lock: a lane may hold the
    // last reference to a vanished track's engine.
    lanes_.swap(next);
    // Ids and lanes change together, since loops elsewhere use one index for both.
    shownIds_.swap(shownIds);
    shownLanes_.swap(shownLanes);
    ownId_ = ownId;
    syncKey_ = key;
}

void Lanes::storeLists(std::vector<TrackRecord> lanes, std::vector<TrackList::Entry> tracks)
{
    const std::lock_guard lock(mutex_);
    // The test for 0 makes the first list count as new even if it equals the empty default.
    // Otherwise equal content keeps its generation, so a sync that changes nothing visible does
    // not raise it.
    if (laneList_.laneSet == 0 || laneList_.records != lanes)
    {
        laneList_.records = std::move(lanes);
        laneList_.laneSet = nextGeneration(laneList_.laneSet);
    }
    // A copy for the frame worker, which reads it without the mutex.
    laneSet_ = laneList_.laneSet;
    if (trackList_.generation == 0 || trackList_.entries != tracks)
    {
        trackList_.entries = std::move(tracks);
        trackList_.generation = nextGeneration(trackList_.generation);
    }
}

// Other tracks get one channel whatever their input; the own one gets two as soon as it has more
// than one.
std::int32_t Lanes::wantedChannels(bool own) const noexcept
{
    return own && ownEngine_->inputChannels.load(std::memory_order_relaxed) > 1 ? 2 : 1;
}

// While unfrozen, adapts the lanes to their channel counts and lets go of old holds. While frozen,
// captures each lane that has no hold yet and did not join during the freeze.
void Lanes::holdAll(const Settings& settings)
{
    const bool beats = settings.values[static_cast<std::size_t>(SettingId::timeBase)] == kBeats;
    const bool frozen = holdControl_.holding();
    const protocol::ChannelView laneChannel = laneChannelOf(settings);
    const std::int32_t ownChannels = wantedChannels(true);
    for (std::size_t i = 0; i < shownLanes_.size(); ++i)
    {
        const std::uint64_t id = shownIds_[i];
        const std::int32_t wanted = id == ownId_ ? ownChannels : 1;
        // Rebuilding discards the lane's image and hold, so a changed channel count waits until
        // the freeze ends.
        if (!frozen && shownLanes_[i]->image.channels() != wanted)
        {
            std::unique_ptr<Lane>& slot = lanes_.at(id);
            slot = std::make_unique<Lane>(std::move(slot->engine), wanted);
            // shownLanes_ holds plain pointers, and the old Lane is gone once the slot is
            // assigned.
            shownLanes_[i] = slot.get();
        }
        Lane& lane = *shownLanes_[i];
        if (!frozen)
        {
            // Clearing the flag lets the next freeze capture this lane like the others.
            lane.joinedFrozen = false;
            if (lane.hold.valid())
            {
                lane.hold.release();
            }
            continue;
        }
        // A valid hold stays as it is for the whole freeze; a lane whose hold is still invalid is
        // tried again at the next update.
        if (lane.hold.valid() || lane.joinedFrozen)
        {
            continue;
        }
        const Engine& engine = *lane.engine;
        const std::uint64_t capacity = engine.ring.capacity();
        // At most seven eighths of the ring are asked for, for example 57344 of 65536 frames.
        std::uint64_t length = capacity - capacity / 8;
        std::optional<std::uint64_t> end;
        // With a loop-driven clock, the hold ends at the position last placed, where the picture
        // stopped; otherwise end stays empty and is left to capture.
        if (beats && lane.lastWindow && displayClock_.loop().fromLoop)
        {
            end = lane.position;
        }
        else if (!beats)
        {
            length = std::min(length, framesIn(kHoldSeconds, rateOf(engine)));
        }
        if (lane.hold.capture(engine, lane.viewFor(laneChannel), length, holdScratch_, id == ownId_,
                              end) &&
            beats)
        {
            // The stamp must match the held end before catchUpToHold runs, which hands it to the
            // walk and later serves renderHeldView.
            lane.hold.setStamp(
                sweepPlacer_.stampAt(engine.timeline, lane.hold.heldEnd(), lane.hold.stamp()));
            catchUpToHold(lane, settings);
        }
    }
}

// Draws what lies between the image's last written frame and the end of the hold, reading from the
// hold instead of the ring, so that the frozen image reaches the held end.
void Lanes::catchUpToHold(Lane& lane, const Settings& settings)
{
    // Nothing has been drawn yet, so there is no sweep to continue.
    if (lane.image.length() == 0 || !lane.lastWindow)
    {
        return;
    }
    const LaneHold& hold = lane.hold;
    // Frames before the held start cannot be read: with the image written to 1000 and the hold
    // starting at 1500, drawing begins at 1500.
    const std::uint64_t from = std::max(lane.image.written(), hold.heldStart());
    const std::uint64_t to = hold.heldEnd();
    const double rate = hold.sampleRate();
    const protocol::BeatSpan span = sweepSpan_;
    const protocol::ChannelView view = lane.viewFor(laneChannelOf(settings));
    // Keeps the image's present length and asks for no redraw, so the sweep already on screen is
    // continued.
    const auto draw = [&](const MusicalStamp& stamp, std::uint64_t frame)
    {
        const std::optional<SweepWindow> window = sweepWindowFor(stamp, frame, rate, span);
        const bool drew = window && lane.image.update(hold, *window, false, hold.channels(),
                                                      lane.image.length(), view);
        return drew ? window : std::nullopt;
    };
    const MusicalStamp last = sweepPlacer_.walk(
        lane.engine->timeline, from, to, hold.stamp(),
        [&](const MusicalStamp& stamp, std::uint64_t boundary) { draw(stamp, boundary); });
    // The walk draws up to each boundary; this draws the rest under the last stamp, and only its
    // window becomes lastWindow.
    if (const std::optional<SweepWindow> window = draw(last, to))
    {
        lane.lastWindow = window;
    }
}

bool Lanes::place(const Settings& settings, protocol::BeatSpan span, bool force)
{
    // Kept for catchUpToHold, which runs from update and gets no span of its own.
    sweepSpan_ = span;
    const protocol::ChannelView view = laneChannelOf(settings);
    Lane* own = lane(ownId_);
    if (own == nullptr)
    {
        return false;
    }
    bool drew = false;
    // Must come before the loop: it stores own->position, which mappedPosition translates for the
    // other lanes.
    placeLane(ownId_, *own, displayClock_.positionFor(span), span, view, force, drew);
    for (std::size_t i = 0; i < shownLanes_.size(); ++i)
    {
        if (shownIds_[i] != ownId_)
        {
            Lane& other = *shownLanes_[i];
            placeLane(shownIds_[i], other, mappedPosition(other, *own), span, view, force, drew);
        }
    }
    return drew;
}

// Draws the lane up to position, piece by piece across timeline changes. drew is only ever set to
// true here, so one variable can collect the result over all lanes.
void Lanes::placeLane(std::uint64_t id, Lane& lane, std::uint64_t position, protocol::BeatSpan span,
                      protocol::ChannelView view, bool force, bool& drew)
{
    if (position == lane.position && lane.lastWindow && !force)
    {
        return;
    }
    const Engine& engine = *lane.engine;
    const double rate = rateOf(engine);
    const std::int32_t channels = sourceChannels(engine);
    const protocol::ChannelView laneView = lane.viewFor(view);
    // Every change of the timeline crossed since the image was last drawn draws its piece with
    // the window in force before it; the first failure ends the walk, so that no later piece
    // starts a new sweep.
    bool failed = false;
    // Starts where the image ends, or at the oldest frame the ring still has if that is later:
    // written 1000 and oldest 4000 start at 4000.
    const MusicalStamp last = sweepPlacer_.walk(
        engine.timeline, std::max(lane.image.written(), engine.ring.oldest()), position,
        engine.timeline.current(),
        [&](const MusicalStamp& stamp, std::uint64_t boundary)
        {
            if (failed)
            {
                return;
            }
            const std::optional<SweepWindow> window = sweepWindowFor(stamp, boundary, rate, span);
            // A piece without a window is skipped and does not count as a failure; only a refused
            // image update does.
            failed = window && !lane.image.update(engine.ring, *window, false, channels,
                                                  snapSweepLength(id, *window), laneView);
        });
    const std::optional<SweepWindow> window =
        failed ? std::nullopt : sweepWindowFor(last, position, rate, span);
    if (window)
    {
        const std::uint64_t length = snapSweepLength(id, *window);
        // True when the length was borrowed from the own lane and the image does not have it yet:
        // a window of 96000 snapped to 96001 redraws an image of 96000 once, then no more. For the
        // own lane it is always false.
        const bool redraw = length != window->length && length != lane.image.length();
        if (lane.image.update(engine.ring, *window, redraw, channels, length, laneView))
        {
            lane.lastWindow = window;
            drew = true;
        }
    }
    // Stored even if nothing was drawn; mappedPosition uses it to keep the next position from
    // stepping back.
    lane.position = position;
}

// Translates the own lane's position into this engine's frames through the lane's anchor, and
// falls back to the newest frame when that is impossible. On the way it reports to the display
// clock's loop how much lag this track would need.
std::uint64_t Lanes::mappedPosition(Lane& lane, const Lane& own)
{
    const Engine& engine = *lane.engine;
    const std::uint64_t newest = engine.ring.newest();
    const double rateA = rateOf(engine);
    const double rateB = rateOf(*ownEngine_);
    const MusicalStamp stampB = ownEngine_->timeline.current();
    const MusicalStamp stampA = engine.timeline.current();
    ClockLoop& loop = displayClock_.loop();
    const std::uint64_t now = displayClock_.timeSource()();
    // Without a running clock and two transports that have played there is nothing to align, so
    // the anchor is dropped too.
    if (loop.stalled(now) || !stampB.hasPlayed || !stampA.hasPlayed)
    {
        lane.anchor.valid = false;
        return newest;
    }
    const std::optional<std::int64_t> mapped =
        lane.anchor.map(stampB, stampA, rateB, rateA, own.position);
    if (!mapped)
    {
        return newest;
    }

    if (const std::optional<BlockStamp> block = engine.blockClock.read())
    {
        // Read again after the block stamp, and subtracted as doubles: a stamp ahead of the clock
        // gives a small negative age instead of wrapping around.
        const double age =
            static_cast<double>(displayClock_.timeSource()()) - static_cast<double>(block->nanos);
        if (age <= stallThreshold(loop.blockNanos))
        {
            // Signed, in own frames: negative when the mapped moment is already captured.
            const double excess =
                (static_cast<double>(*mapped) - static_cast<double>(newest)) / (rateA / rateB);
            // The low bit of windowIndex picks one of two slots, which keeps the largest lag seen.
            // lagRequest below grows only when frames are missing.
            double& window = loop.lagWindows[loop.windowIndex & 1];
            window = std::max(window, loop.lag + excess);
            if (excess > 0.0)
            {
                loop.lagRequest = std::max(loop.lagRequest, loop.lag + excess);
            }
        }
    }

    // Frames past the newest are not captured yet, so the lane waits there.
    if (*mapped > 0 && static_cast<std::uint64_t>(*mapped) > newest)
    {
        return newest;
    }
    const std::uint64_t m = *mapped > 0 ? static_cast<std::uint64_t>(*mapped) : 0;
    // The playhead does not step back for small errors in the mapping: 4980 after 5000 stays at
    // 5000. If the newest frame itself lies below the old position, the result is at most that
    // frame.
    return std::max(m, std::min(newest, lane.position));
}

std::uint64_t Lanes::snapSweepLength(std::uint64_t id, const SweepWindow& window) const noexcept
{
    const Lane* own = lane(ownId_);
    if (id == ownId_ || own == nullptr)
    {
        return window.length;
    }
    const std::uint64_t ownLength = own->image.length();
    if (ownLength == 0)
    {
        return window.length;
    }
    const std::uint64_t hi = std::max(window.length, ownLength);
    const std::uint64_t d = hi - std::min(window.length, ownLength);
    // For an own length of 96000, the tolerance near it is 93 frames: 96050 snaps to 96000, while
    // 96200 stays. The test for 1 serves lengths below 1024, where the division gives 0.
    return d <= 1 || d <= hi / 1024 ? ownLength : window.length;
}

// Places the visible part in each lane whose hold is valid and whose image is as long as the own
// one. The positions a and b are counted in own image frames, so a lane of another length cannot
// use them and loses its patch.
bool Lanes::renderHeldView(protocol::BeatSpan span, double viewStart, double viewEnd,
                           const Settings& settings)
{
    const Lane* own = lane(ownId_);
    if (own == nullptr)
    {
        return false;
    }
    const std::uint64_t length = own->image.length();
    const std::uint64_t a = imagePosition(length, viewStart);
    const std::uint64_t b = imagePosition(length, viewEnd);
    const protocol::ChannelView laneChannel = laneChannelOf(settings);
    bool changed = false;
    for (auto& [id, slot] : lanes_)
    {
        Lane& lane = *slot;
        const LaneHold& hold = lane.hold;
        if (hold.valid() && lane.image.length() == length)
        {
            // placeWindow stands left of the || so that it runs for every such lane, even after
            // one has changed.
            changed =
                lane.image.placeWindow(hold, hold.stamp(), hold.heldEnd(), hold.sampleRate(), span,
                                       hold.channels(), lane.viewFor(laneChannel), a, b) ||
                changed;
        }
        else if (lane.image.hasPatch())
        {
            lane.image.clearPatch();
            changed = true;
        }
    }
    return changed;
}

protocol::ChannelView Lanes::channelView(const Settings& settings) const noexcept
{
    return ownEngine_->inputChannels.load(std::memory_order_relaxed) >= 2
               ? laneChannelOf(settings)
               : protocol::ChannelView::left;
}

// The plain pointers go before the lanes they point to. shownIds_ and ownId_ keep their old
// values, but the loops here run over shownLanes_ and so do nothing.
void Lanes::dropLanes() noexcept
{
    shownLanes_.clear();
    lanes_.clear();
    syncKey_.reset();
}

LaneList Lanes::laneList() const
{
    const std::lock_guard lock(mutex_);
    return laneList_;
}

TrackList Lanes::trackList() const
{
    const std::lock_guard lock(mutex_);
    return trackList_;
}

// Sorts places instead of ids so that the given order survives: 7, 3, 7, 5 has its places sorted
// to 1, 3, 0, 2, place 2 is dropped, and 7, 3, 5 is stored.
void Lanes::showTracks(std::span<const std::uint64_t> ids)
{
    // Sorted by id, then by place: the first of each run of equal ids is its first occurrence.
    std::vector<std::size_t> order(ids.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b)
              { return ids[a] != ids[b] ? ids[a] < ids[b] : a < b; });
    std::vector<bool> keep(ids.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k)
    {
        keep[order[k]] = k == 0 || ids[order[k]] != ids[order[k - 1]];
    }
    std::vector<std::uint64_t> unique;
    unique.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        if (keep[i])
        {
            unique.push_back(ids[i]);
        }
    }
    // The lanes themselves change only when the frame worker next runs update.
    ownEngine_->setShownTracks(std::move(unique));
}

// Gives null for an id without a lane, as for every id after dropLanes.
Lane* Lanes::lane(std::uint64_t id) noexcept
{
    const auto found = lanes_.find(id);
    return found != lanes_.end() ? found->second.get() : nullptr;
}

const Lane* Lanes::lane(std::uint64_t id) const noexcept
{
    const auto found = lanes_.find(id);
    return found != lanes_.end() ? found->second.get() : nullptr;
}

} // namespace kelmar::engine::analysis
