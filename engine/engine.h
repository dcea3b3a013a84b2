// Engine: one per plug-in instance, the meeting point of the audio thread (which captures into the
// ring, the timeline and the block clock, lock-free), the host thread (set-up, state, track info),
// the editor's UI thread (settings) and the frame workers of every open editor (which read it).
// Made with shared ownership and never copied; the registries hold weak references to it.
#pragma once

#include "engine/capture/capture_ring.h"
#include "engine/channel_info.h"
#include "engine/settings/saved_editor_size.h"
#include "engine/settings/settings.h"
#include "engine/transport/block_clock.h"
#include "engine/transport/timeline.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::engine
{

class Engine
{
public:
    static constexpr std::uint64_t kRingFrames = 1u << 20;

    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Settings, under the settings mutex.
    Settings settings() const;
    // Replaces all values without validation.
    void setSettings(const Settings& settings);
    // Stores a valid value and answers true; keeps the old value and answers false otherwise.
    // Throws std::out_of_range for an id beyond the table.
    bool setSetting(SettingId id, double value);

    // Track info, shown tracks and editor size, under the info mutex.
    ChannelInfo channelInfo() const;
    // Counts a revision when the info differs from the stored one.
    void setChannelInfo(ChannelInfo info);
    std::vector<std::uint64_t> shownTracks() const;
    // Counts a revision when the ids differ from the stored ones, order included.
    void setShownTracks(std::vector<std::uint64_t> ids);
    // Removes every shown id that listed lacks, keeping the order of the rest, and counts a
    // revision when any went. One step under the info mutex, so that ids stored meanwhile are
    // kept. Answers the revision of the ids it leaves.
    std::uint64_t pruneShownTracks(std::vector<std::uint64_t> listed);
    std::optional<SavedEditorSize> editorSize() const;
    void setEditorSize(std::optional<SavedEditorSize> size);

    // The saved state: JSON text of the settings and the editor size. Takes the info mutex and the
    // settings mutex one after the other, never both.
    std::string saveState() const;
    // Loads a saved state of any version; text that cannot be parsed gives the defaults, and a
    // state without a usable editor size clears the stored one.
    void loadState(std::string_view text);

    CaptureRing ring;
    // Written on the host's thread, read without a lock by the UI thread and the frame workers.
    std::atomic<double> sampleRate{48000.0};
    std::atomic<std::int32_t> inputChannels{2};

private:
    mutable std::mutex settingsMutex_;
    Settings settings_;

public:
    Timeline timeline;
    BlockClock blockClock;

private:
    mutable std::mutex infoMutex_;
    ChannelInfo channelInfo_;

public:
    // Incremented under the info mutex, read without it.
    std::atomic<std::uint64_t> channelInfoRevision{0};

private:
    std::vector<std::uint64_t> shownTracks_;

public:
    std::atomic<std::uint64_t> shownTracksRevision{0};

private:
    std::optional<SavedEditorSize> editorSize_;
};

} // namespace kelmar::engine
