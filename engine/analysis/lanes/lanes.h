// Lanes: the multi display's shown tracks. It turns the live engines and the shown ids stored in
// the own engine into one Lane per shown track, keeps each lane's sweep image drawn in the beats
// time base, captures every lane into its hold while the display is frozen, and maps the other
// instances' playheads onto the own display clock. The frame worker thread calls everything but
// laneList, trackList (Lanes mutex) and showTracks (own engine's info mutex), which the UI thread
// calls too; other engines are read only through their lock-free readers.
#pragma once

#include "engine/analysis/lanes/lane.h"
#include "engine/analysis/lanes/track_list.h"
#include "engine/capture/channel_view.h"
#include "engine/live_engines.h"
#include "engine/settings/settings.h"
#include "engine/transport/beat_span.h"
#include "engine/transport/sweep_window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine
{
class DisplayClock;
class Engine;
} // namespace kelmar::engine

namespace kelmar::engine::analysis
{

class HoldControl;
class SweepPlacer;

class Lanes
{
public:
    // At most this many tracks besides the own one are shown.
    static constexpr std::size_t kMaxOthers = 14;

    using LaneMap = std::map<std::uint64_t, std::unique_ptr<Lane>>;

    // sweepSpan: the analyzer's current beat span, which place writes.
    Lanes(std::shared_ptr<Engine> ownEngine, LiveEngines& liveEngines, HoldControl& holdControl,
          DisplayClock& displayClock, SweepPlacer& sweepPlacer, protocol::BeatSpan& sweepSpan);

    // Brings the lane set up to date (a sync when a track, its info or the shown ids changed),
    // then captures or releases the holds; answers the own track's id.
    std::uint64_t update(const Settings& settings);
    // Places every lane's sweep window for the current moment, the own lane at the display
    // clock's position and the others at the same musical moment; true when an image was drawn.
    bool place(const Settings& settings, protocol::BeatSpan span, bool force);
    // Redraws the visible part [viewStart, viewEnd) (fractions of the own image) of the held
    // lanes; true when an image changed.
    bool renderHeldView(protocol::BeatSpan span, double viewStart, double viewEnd,
                        const Settings& settings);
    // The sweep length lane id is drawn at: the own lane's when the two differ by rounding only.
    std::uint64_t snapSweepLength(std::uint64_t id, const SweepWindow& window) const noexcept;
    // The setting laneChannel when the own engine has 2 or more input channels, else left.
    protocol::ChannelView channelView(const Settings& settings) const noexcept;
    // Outside the multi display: every lane goes and the next update syncs. No id may be looked
    // up before that update.
    void dropLanes() noexcept;

    // Copies, under the Lanes mutex; any thread.
    LaneList laneList() const;
    TrackList trackList() const;
    // The page's shown ids (UI thread): duplicates dropped, first occurrences kept in order.
    void showTracks(std::span<const std::uint64_t> ids);

    // Frame worker thread.
    const LaneMap& lanes() const noexcept { return lanes_; }
    Lane* lane(std::uint64_t id) noexcept;
    const Lane* lane(std::uint64_t id) const noexcept;
    // The shown ids, own included, in track-list order.
    const std::vector<std::uint64_t>& shownIds() const noexcept { return shownIds_; }
    // The lanes of shownIds, in its order, without a lookup.
    const std::vector<Lane*>& shownLanes() const noexcept { return shownLanes_; }
    std::uint64_t ownId() const noexcept { return ownId_; }
    // The LaneList generation, read without the mutex.
    std::uint32_t laneSet() const noexcept { return laneSet_; }

private:
    struct SyncKey
    {
        LiveEngineStats stats;
        std::uint64_t ownInfoRevision = 0;
        std::uint64_t shownTracksRevision = 0;

        friend bool operator==(const SyncKey&, const SyncKey&) = default;
    };

    void sync(SyncKey key);
    void storeLists(std::vector<TrackRecord> lanes, std::vector<TrackList::Entry> tracks);
    void holdAll(const Settings& settings);
    void catchUpToHold(Lane& lane, const Settings& settings);
    void placeLane(std::uint64_t id, Lane& lane, std::uint64_t position, protocol::BeatSpan span,
                   protocol::ChannelView view, bool force, bool& drew);
    std::uint64_t mappedPosition(Lane& lane, const Lane& own);
    std::int32_t wantedChannels(bool own) const noexcept;

    std::shared_ptr<Engine> ownEngine_;
    LiveEngines& liveEngines_;
    HoldControl& holdControl_;
    DisplayClock& displayClock_;
    SweepPlacer& sweepPlacer_;
    protocol::BeatSpan& sweepSpan_;

    LaneMap lanes_;
    std::vector<std::uint64_t> shownIds_;
    std::vector<Lane*> shownLanes_; // the lanes of shownIds_, in its order; none after dropLanes
    std::uint64_t ownId_ = 0;
    std::optional<SyncKey> syncKey_;
    std::uint32_t laneSet_ = 0;

    mutable std::mutex mutex_; // guards laneList_ and trackList_ only
    LaneList laneList_;
    TrackList trackList_;

    std::vector<float> holdScratch_;
};

} // namespace kelmar::engine::analysis
