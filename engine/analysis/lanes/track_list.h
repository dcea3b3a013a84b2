// TrackRecord, LaneList and TrackList: the tracks of the multi display as the page sees them,
// built by Lanes on the frame worker and copied out to the UI thread under the Lanes mutex.
// Plain data; a list's generation goes up whenever its content changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{

struct TrackRecord
{
    std::uint64_t id = 0;                // the track's LiveEngines id
    std::string name;                    // UTF-8, may be empty
    std::optional<std::uint32_t> colour; // 0xRRGGBB; none when the host gave none
    bool own = false;                    // the track of the instance whose editor this is
    std::uint32_t instance = 0;          // 0, or the 1-based rank among tracks of one order or name

    friend bool operator==(const TrackRecord&, const TrackRecord&) = default;
};

// The shown tracks in track-list order.
struct LaneList
{
    std::uint32_t laneSet = 0; // generation; 0 until a list was built
    std::vector<TrackRecord> records;
};

// Every listed track in track-list order, with its shown flag.
struct TrackList
{
    struct Entry
    {
        TrackRecord record;
        bool shown = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::uint32_t generation = 0; // 0 until a list was built
    std::vector<Entry> entries;
};

} // namespace kelmar::engine::analysis
