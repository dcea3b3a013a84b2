/*
 * Keeps an instance's settings under one mutex and its track info, shown track ids and editor size
 * under another, and hands out copies so that no caller holds a reference into guarded state.
 * Track info and shown ids carry revision counters that move only on a real change, so a reader
 * can compare numbers without taking the lock. Saving and loading go through the same accessors.
 */
#include "engine/engine.h"

#include "engine/settings/saved_state.h"

#include <algorithm>
#include <utility>

namespace kelmar::engine
{

Engine::Engine() : ring(kRingFrames), settings_(defaultSettings()) {}

Settings Engine::settings() const
{
    const std::lock_guard lock(settingsMutex_);
    return settings_;
}

void Engine::setSettings(const Settings& settings)
{
    const std::lock_guard lock(settingsMutex_);
    settings_ = settings;
}

bool Engine::setSetting(SettingId id, double value)
{
    const std::lock_guard lock(settingsMutex_);
    return settings_.set(id, value);
}

ChannelInfo Engine::channelInfo() const
{
    const std::lock_guard lock(infoMutex_);
    return channelInfo_;
}

void Engine::setChannelInfo(ChannelInfo info)
{
    const std::lock_guard lock(infoMutex_);
    // Equal info returns before the counter moves, so a repeated identical call does not look like
    // a change.
    if (info == channelInfo_)
        return;
    channelInfo_ = std::move(info);
    channelInfoRevision.fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::uint64_t> Engine::shownTracks() const
{
    const std::lock_guard lock(infoMutex_);
    return shownTracks_;
}

void Engine::setShownTracks(std::vector<std::uint64_t> ids)
{
    const std::lock_guard lock(infoMutex_);
    if (ids == shownTracks_)
        return;
    shownTracks_ = std::move(ids);
    shownTracksRevision.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t Engine::pruneShownTracks(std::vector<std::uint64_t> listed)
{
    // Sorted for the binary search below, before locking, since listed is this call's own copy.
    // With shown ids {7, 3, 9} and listed {9, 7}, the ids left are {7, 9} and removed is 1.
    std::sort(listed.begin(), listed.end());
    const std::lock_guard lock(infoMutex_);
    const std::size_t removed =
        std::erase_if(shownTracks_, [&](std::uint64_t id)
                      { return !std::binary_search(listed.begin(), listed.end(), id); });
    if (removed > 0)
    {
        shownTracksRevision.fetch_add(1, std::memory_order_relaxed);
    }
    // Read while the mutex is still held, so the number belongs to exactly the ids left here.
    return shownTracksRevision.load(std::memory_order_relaxed);
}

std::optional<SavedEditorSize> Engine::editorSize() const
{
    const std::lock_guard lock(infoMutex_);
    return editorSize_;
}

void Engine::setEditorSize(std::optional<SavedEditorSize> size)
{
    const std::lock_guard lock(infoMutex_);
    editorSize_ = size;
}

std::string Engine::saveState() const
{
    const std::optional<SavedEditorSize> size = editorSize();
    return writeSavedState(settings(), size);
}

void Engine::loadState(std::string_view text)
{
    // Parsing ends before either mutex is taken, so other threads wait only for the assignments.
    const SavedState parsed = parseSavedState(text);
    setSettings(parsed.settings);
    setEditorSize(parsed.editorSize);
}

} // namespace kelmar::engine
