// Test helpers for Settings: readable failure output (each value under its key) and a builder of
// the defaults with a few values changed.
#pragma once

#include "engine/settings/saved_editor_size.h"
#include "engine/settings/settings.h"

#include <initializer_list>
#include <ostream>
#include <utility>

namespace kelmar::engine
{

inline void PrintTo(const Settings& settings, std::ostream* out)
{
    *out << "{";
    for (const SettingSpec& spec : kSettingSchema)
        *out << " " << spec.key << "=" << settings.values[static_cast<std::size_t>(spec.id)];
    *out << " }";
}

inline void PrintTo(const SavedEditorSize& size, std::ostream* out)
{
    *out << size.width << " x " << size.height;
}

// The defaults with the given values stored as they are, valid or not.
inline Settings defaultsWith(std::initializer_list<std::pair<SettingId, double>> changes)
{
    Settings settings = defaultSettings();
    for (const auto& [id, value] : changes)
        settings.values[static_cast<std::size_t>(id)] = value;
    return settings;
}

} // namespace kelmar::engine
