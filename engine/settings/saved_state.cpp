#include "engine/settings/saved_state.h"

#include "engine/settings/saved_state_migrations.h"
#include "engine/settings/setting_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelmar::engine
{
namespace
{
using Migration = void (*)(nlohmann::json&);

// Indexed by the version a step starts from, minus one.
constexpr std::array<Migration, kSavedStateVersion - 1> kMigrations{
    migrateFromV1, migrateFromV2, migrateFromV3, migrateFromV4, migrateFromV5, migrateFromV6};

// The document's version in [1, kSavedStateVersion]. A missing, floating-point or string version
// counts as 1. Integers are clamped rather than narrowed, so that a huge version cannot wrap round
// to an old one and re-run the migrations on a current document.
int documentVersion(const nlohmann::json& document)
{
    const auto member = document.find("version");
    if (member == document.end())
        return 1;
    if (member->is_number_unsigned())
    {
        const auto version = member->get<std::uint64_t>();
        return static_cast<int>(
            std::clamp<std::uint64_t>(version, 1, static_cast<std::uint64_t>(kSavedStateVersion)));
    }
    if (member->is_number_integer())
    {
        const auto version = member->get<std::int64_t>();
        return static_cast<int>(std::clamp<std::int64_t>(version, 1, kSavedStateVersion));
    }
    return 1;
}

SavedState readDocument(std::string_view text)
{
    nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                                    /*ignore_comments=*/false);
    if (!document.is_object())
        return {};
    const auto settingsMember = document.find("settings");
    if (settingsMember == document.end() || !settingsMember->is_object())
        return {};
    nlohmann::json& settingsObject = *settingsMember;

    for (int version = documentVersion(document); version < kSavedStateVersion; ++version)
        kMigrations[static_cast<std::size_t>(version - 1)](settingsObject);

    SavedState state;
    for (const SettingSpec& spec : kSettingSchema)
    {
        const auto member = settingsObject.find(spec.key);
        if (member == settingsObject.end())
            continue;
        if (const auto value = settingFromJson(spec.id, *member))
            state.settings.set(spec.id, *value);
    }
    state.editorSize = readSavedEditorSize(document);
    return state;
}
} // namespace

std::string writeSavedState(const Settings& settings,
                            const std::optional<SavedEditorSize>& editorSize)
{
    nlohmann::json settingsObject = nlohmann::json::object();
    for (const SettingSpec& spec : kSettingSchema)
        settingsObject[std::string(spec.key)] = settingToJson(spec.id, settings.value(spec.id));

    nlohmann::json document = nlohmann::json::object();
    document["version"] = kSavedStateVersion;
    document["settings"] = std::move(settingsObject);
    if (editorSize)
    {
        nlohmann::json editor = nlohmann::json::object();
        editor["width"] = editorSize->width;
        editor["height"] = editorSize->height;
        document["editor"] = std::move(editor);
    }
    return document.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
}

SavedState parseSavedState(std::string_view text) noexcept
{
    // A state that cannot be read in full is not read at all: any failure, in parsing, migrating or
    // for want of memory, loads the defaults rather than part of the document.
    try
    {
        return readDocument(text);
    }
    catch (...)
    {
        return {};
    }
}

std::optional<SavedEditorSize> readSavedEditorSize(const nlohmann::json& document)
{
    if (!document.is_object())
        return std::nullopt;
    const auto editor = document.find("editor");
    if (editor == document.end() || !editor->is_object())
        return std::nullopt;
    const auto width = editor->find("width");
    const auto height = editor->find("height");
    if (width == editor->end() || height == editor->end() || !width->is_number() ||
        !height->is_number())
        return std::nullopt;
    return SavedEditorSize{width->get<double>(), height->get<double>()};
}

} // namespace kelmar::engine
