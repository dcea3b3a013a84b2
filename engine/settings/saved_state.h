// The saved state: the JSON text that the host stores for an instance, holding the 29 settings
// and, when known, the editor size. The reader brings older versions up to date and never throws.
// Pure functions, called on the host's thread.
#pragma once

#include "engine/settings/saved_editor_size.h"
#include "engine/settings/settings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kelmar::engine
{

inline constexpr int kSavedStateVersion = 7;

struct SavedState
{
    Settings settings = defaultSettings();
    std::optional<SavedEditorSize> editorSize;
};

// The document {"editor"?, "settings", "version": 7}, indented by 2, keys sorted, no final newline.
// Throws only std::bad_alloc.
std::string writeSavedState(const Settings& settings,
                            const std::optional<SavedEditorSize>& editorSize);

// The settings and size that text holds. Text that is not a document with an object "settings"
// gives the defaults and no size; a member that is missing or invalid keeps its default.
SavedState parseSavedState(std::string_view text) noexcept;

// {width, height} when document["editor"] is an object with two numbers of those names.
std::optional<SavedEditorSize> readSavedEditorSize(const nlohmann::json& document);

} // namespace kelmar::engine
