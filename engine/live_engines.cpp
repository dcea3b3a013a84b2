/*
 * Keeps the process's engines as weak entries and turns them into a sorted, numbered track list.
 * add and remove also purge expired entries, while snapshot and stats merely skip them. Strong
 * references taken under the list mutex are moved into a local vector or the result, so none is
 * dropped while the mutex is held. A caller can compare stats to decide whether a new snapshot is
 * needed.
 */
#include "engine/live_engines.h"

#include "engine/engine.h"

#include <algorithm>

namespace kelmar::engine
{

namespace
{

// An order on just one side never matches, even when the names are equal. Two tracks with neither
// order nor name do not match either, so they stay unnumbered.
bool shareKey(const EngineListing& a, const EngineListing& b)
{
    if (a.order && b.order)
        return *a.order == *b.order;
    return !a.order && !b.order && !a.name.empty() && a.name == b.name;
}

void sortForTrackList(std::vector<EngineListing>& listings)
{
    std::sort(listings.begin(), listings.end(),
              [](const EngineListing& a, const EngineListing& b)
              {
                  if (a.order.has_value() != b.order.has_value())
                      return a.order.has_value();
                  if (a.order && *a.order != *b.order)
                      return *a.order < *b.order;
                  // Ids are unique, so this tie-break leaves no two listings equal, and tracks
                  // with the same order stay in the sequence they were added.
                  return a.id < b.id;
              });
}

void numberInstances(std::vector<EngineListing>& listings)
{
    for (std::size_t i = 0; i < listings.size(); ++i)
    {
        // Ranks follow the sorted list, so sorting must come first. Orders {5, 5, 8} give
        // instances 1, 2 and 0: the first 5 has a match only after it, the second has one before
        // it, and 8 has none.
        std::uint32_t before = 0;
        for (std::size_t j = 0; j < i; ++j)
            before += shareKey(listings[j], listings[i]) ? 1 : 0;
        if (before > 0)
        {
            listings[i].instance = before + 1;
            continue;
        }
        const bool after =
            std::any_of(listings.begin() + static_cast<std::ptrdiff_t>(i) + 1, listings.end(),
                        [&](const EngineListing& l) { return shareKey(l, listings[i]); });
        listings[i].instance = after ? 1 : 0;
    }
}

} // namespace

void LiveEngines::eraseExpiredLocked(const Engine* also, std::vector<std::shared_ptr<Engine>>& held)
{
    // Reserved first, so that no push below can throw halfway through the erase.
    held.reserve(entries_.size());
    std::erase_if(entries_,
                  [also, &held](const Entry& entry)
                  {
                      std::shared_ptr<Engine> engine = entry.engine.lock();
                      if (!engine)
                          return true;
                      const bool match = engine.get() == also;
                      held.push_back(std::move(engine));
                      return match;
                  });
}

void LiveEngines::add(const std::shared_ptr<Engine>& engine)
{
    std::vector<std::shared_ptr<Engine>> held; // released after the mutex
    // Locked after held is declared, because locals are destroyed in reverse order; swapping the
    // two lines would release the engines with the mutex still locked.
    const std::lock_guard lock(mutex_);
    eraseExpiredLocked(nullptr, held);
    entries_.push_back({engine, nextId_});
    ++nextId_;
    ++generation_;
}

void LiveEngines::remove(const Engine& engine)
{
    std::vector<std::shared_ptr<Engine>> held; // released after the mutex
    const std::lock_guard lock(mutex_);
    eraseExpiredLocked(&engine, held);
    // Counts even when no entry matched, so a new generation does not prove that a track went.
    ++generation_;
}

std::vector<EngineListing> LiveEngines::snapshot() const
{
    std::vector<EngineListing> listings;
    {
        const std::lock_guard lock(mutex_);
        listings.reserve(entries_.size());
        for (const Entry& entry : entries_)
            if (auto engine = entry.engine.lock())
                listings.push_back({std::move(engine), {}, {}, {}, entry.id, 0});
    }
    // The list mutex is released before any engine's info mutex is taken.
    for (EngineListing& listing : listings)
    {
        ChannelInfo info = listing.engine->channelInfo();
        listing.name = std::move(info.name);
        listing.colour = info.colour;
        listing.order = info.order;
    }
    sortForTrackList(listings);
    numberInstances(listings);
    return listings;
}

LiveEngineStats LiveEngines::stats() const
{
    std::vector<std::shared_ptr<Engine>> held; // released after the mutex
    const std::lock_guard lock(mutex_);
    held.reserve(entries_.size());
    LiveEngineStats stats{generation_, 0, 0};
    for (const Entry& entry : entries_)
    {
        if (auto engine = entry.engine.lock())
        {
            ++stats.liveCount;
            // setChannelInfo only raises a revision, so for an unchanged set of engines the sum
            // moves whenever one takes new info. liveCount shows an engine that expired without a
            // call to remove.
            stats.channelInfoRevisionSum +=
                engine->channelInfoRevision.load(std::memory_order_relaxed);
            held.push_back(std::move(engine));
        }
    }
    return stats;
}

LiveEngines& liveEngines()
{
    static LiveEngines list;
    return list;
}

} // namespace kelmar::engine
