// LiveEngines: every live engine of the process with its track id, so that the multi display can
// list and read the other instances' tracks. Ids count from 1 in the order engines are added and
// are never reused. Holds weak references only; an engine is never destroyed under its mutex.
// Callable from any thread except the audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::engine
{

class Engine;

// One track of a snapshot, with a copy of its engine's channel info.
struct EngineListing
{
    std::shared_ptr<Engine> engine;
    std::string name;
    std::optional<std::uint32_t> colour;
    std::optional<std::int32_t> order;
    std::uint64_t id = 0;
    // 0 when the track is told apart by its order or name, else its 1-based rank among the tracks
    // that share them.
    std::uint32_t instance = 0;
};

// A cheap signature of the track list: it changes whenever a snapshot could.
struct LiveEngineStats
{
    std::uint64_t generation = 0;
    std::uint64_t liveCount = 0;
    std::uint64_t channelInfoRevisionSum = 0;

    friend bool operator==(const LiveEngineStats&, const LiveEngineStats&) = default;
};

class LiveEngines
{
public:
    void add(const std::shared_ptr<Engine>& engine);
    void remove(const Engine& engine);

    // The live engines in track-list order: host order first (ascending), then by id.
    std::vector<EngineListing> snapshot() const;
    LiveEngineStats stats() const;

private:
    struct Entry
    {
        std::weak_ptr<Engine> engine;
        std::uint64_t id;
    };

    // Erases the expired entries and those of `also`. The engines it looked at go to `held`, which
    // the caller drops after releasing the mutex: the last reference to an engine may be one taken
    // here, and an engine (with its ring of several MiB) is never freed under the list mutex,
    // which every frame worker that lists tracks waits for.
    void eraseExpiredLocked(const Engine* also, std::vector<std::shared_ptr<Engine>>& held);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
    std::uint64_t generation_ = 0;
};

// The process-wide list.
LiveEngines& liveEngines();

} // namespace kelmar::engine
