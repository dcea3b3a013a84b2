// The page protocol's vocabulary: the message types, the one parse of a page's text, and the
// builders of every message the native side sends. Pure functions, callable from any thread; the
// editor core and the page session call them on the UI thread.
#pragma once

#include "engine/analysis/lanes/track_list.h"
#include "engine/settings/setting_schema.h"
#include "engine/settings/settings.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::editor
{

inline constexpr int kProtocolVersion = 23;

// The index is the type's number.
inline constexpr std::array<std::string_view, 19> kPageMessageTypes{"hello",
                                                                    "snapshot",
                                                                    "setSetting",
                                                                    "stateChanged",
                                                                    "error",
                                                                    "viewport",
                                                                    "freeze",
                                                                    "pan",
                                                                    "arm",
                                                                    "view",
                                                                    "lanes",
                                                                    "tracks",
                                                                    "showTracks",
                                                                    "previewFix",
                                                                    "resize",
                                                                    "traceView",
                                                                    "nativeGraphicsLost",
                                                                    "about",
                                                                    "contact"};

enum class PageMessageType : std::uint8_t
{
    hello = 0,
    snapshot = 1,
    setSetting = 2,
    stateChanged = 3,
    error = 4,
    viewport = 5,
    freeze = 6,
    pan = 7,
    arm = 8,
    view = 9,
    lanes = 10,
    tracks = 11,
    showTracks = 12,
    previewFix = 13,
    resize = 14,
    traceView = 15,
    nativeGraphicsLost = 16,
    about = 17,
    contact = 18,
};

// The type whose name equals the text byte for byte; none for any other text.
std::optional<PageMessageType> pageMessageTypeOf(std::string_view name) noexcept;

// Whether the native side sends this type (and so ignores it from the page).
bool isNativeToPage(PageMessageType type) noexcept;

// A page's message: strict JSON (no comments) that parses into an object whose "type" is a string.
// None for anything else, a number literal beyond the double range included. Never throws but
// std::bad_alloc.
std::optional<nlohmann::json> parsePageMessage(std::string_view text);

// The member as a double when it is a JSON number with a finite value; none when it is missing,
// of another kind, or not finite. message need not be an object.
std::optional<double> finiteMember(const nlohmann::json& message, std::string_view key);
// The member when it is a JSON true or false; none otherwise.
std::optional<bool> booleanMember(const nlohmann::json& message, std::string_view key);

// How an error names the page's protocol version: a whole number below 2^53 in magnitude as plain
// digits ("22", "-5"), another finite number as the JSON writer writes a double ("22.5",
// "1e+20"), anything else (missing, a string, ...) "unknown".
std::string protocolVersionText(const nlohmann::json* version);

// The native-to-page messages, each with its "type".
struct SnapshotContent
{
    engine::Settings settings;
    double sampleRate = 0.0;
    std::int32_t inputChannels = 0;
    bool nativeTraces = false; // adds "nativeTraces" and "nativeGraphicsLost"
    bool nativeGraphicsLost = false;
    bool frameBarcode = false; // adds "frameBarcode"
};
nlohmann::json snapshotMessage(const SnapshotContent& content);
nlohmann::json stateChangedMessage(engine::SettingId id, double value);
nlohmann::json lanesMessage(const engine::analysis::LaneList& lanes);
nlohmann::json tracksMessage(const engine::analysis::TrackList& tracks);
nlohmann::json nativeGraphicsLostMessage();
nlohmann::json aboutMessage();
// A hello that is not good: version is the hello's protocolVersion member, null when missing.
nlohmann::json protocolMismatchMessage(const nlohmann::json* version);
// A hello while the editor has no engine.
nlohmann::json engineUnavailableMessage();

} // namespace kelmar::editor
