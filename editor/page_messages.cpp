/*
 * Translates between the page's JSON and the engine's settings and track records. Incoming text
 * goes through parsePageMessage, its type name through pageMessageTypeOf, and its fields through
 * finiteMember and booleanMember, which answer nullopt for unusable input. Outgoing messages are
 * built by one function per kind, each starting from the shared helper that sets the type, and are
 * returned as JSON values for the caller to send. The functions keep no state between calls.
 */
#include "editor/page_messages.h"

#include "engine/settings/setting_codec.h"

#include <cmath>
#include <string>

namespace kelmar::editor
{

namespace
{

using nlohmann::json;

// The enum value is the index into kPageMessageTypes, so the enum and the table must keep the same
// order; pageMessageTypeOf relies on it in the other direction.
json message(PageMessageType type)
{
    return json{{"type", kPageMessageTypes[static_cast<std::size_t>(type)]}};
}

// Shared by the lanes and tracks messages, so a change here alters both. A record without a colour
// still carries the key, with null as its value.
json trackObject(const engine::analysis::TrackRecord& record)
{
    return json{{"id", record.id},
                {"name", record.name},
                {"colour", record.colour ? json(*record.colour) : json(nullptr)},
                {"own", record.own},
                {"instance", record.instance}};
}

json errorMessage(std::string_view code, std::string text)
{
    json m = message(PageMessageType::error);
    m["code"] = code;
    m["message"] = std::move(text);
    return m;
}

} // namespace

std::optional<PageMessageType> pageMessageTypeOf(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < kPageMessageTypes.size(); ++i)
    {
        // The match is exact, including case; an unknown name falls through to nullopt.
        if (kPageMessageTypes[i] == name)
            return static_cast<PageMessageType>(i);
    }
    return std::nullopt;
}

// A new outgoing type needs its own case here, or the default reports it as not sent by the native
// side.
bool isNativeToPage(PageMessageType type) noexcept
{
    switch (type)
    {
    case PageMessageType::snapshot:
    case PageMessageType::stateChanged:
    case PageMessageType::error:
    case PageMessageType::lanes:
    case PageMessageType::tracks:
    case PageMessageType::nativeGraphicsLost:
    case PageMessageType::about:
        return true;
    default:
        return false;
    }
}

std::optional<json> parsePageMessage(std::string_view text)
{
    // Without exceptions and without comments; the parser reports a number that overflows a
    // double as an error, so such a text is dropped with the rest.
    json parsed = json::parse(text.begin(), text.end(), nullptr, false, false);
    // A failed parse yields a discarded value, which is not an object, so this one test drops
    // broken text as well as valid JSON such as [1] or 5.
    if (!parsed.is_object())
        return std::nullopt;
    const auto type = parsed.find("type");
    if (type == parsed.end() || !type->is_string())
        return std::nullopt;
    // The type is known to be a string here, but not to be a known name; that takes
    // pageMessageTypeOf.
    return parsed;
}

// A missing key, a wrong type and a non-finite number all give nullopt, so callers have one
// failure to handle. Text is not converted: "12" is refused.
std::optional<double> finiteMember(const json& message, std::string_view key)
{
    if (!message.is_object())
        return std::nullopt;
    const auto it = message.find(key);
    if (it == message.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<bool> booleanMember(const json& message, std::string_view key)
{
    if (!message.is_object())
        return std::nullopt;
    const auto it = message.find(key);
    // Numbers do not stand in for booleans: 1 gives nullopt, not true.
    if (it == message.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// For example 3 and 3.0 both give "3", 2.5 gives "2.5", and a missing version or one sent as text
// gives "unknown".
std::string protocolVersionText(const json* version)
{
    if (version == nullptr || !version->is_number())
        return "unknown";
    const double value = version->get<double>();
    if (!std::isfinite(value))
        return "unknown";
    constexpr double kExact = 9007199254740992.0; // 2^53: every whole number below is exact
    // The bound also keeps the cast within the 64-bit range: 1e300 is whole too, but goes to the
    // JSON number format below.
    if (std::floor(value) == value && std::fabs(value) < kExact)
        return std::to_string(static_cast<std::int64_t>(value));
    return json(value).dump();
}

json snapshotMessage(const SnapshotContent& content)
{
    json settings = json::object();
    // Walking the schema puts each of its settings into the snapshot, so a setting added there
    // reaches the page without a change here.
    for (const engine::SettingSpec& spec : engine::kSettingSchema)
        settings[spec.key] = engine::settingToJson(spec.id, content.settings.value(spec.id));
    json m = message(PageMessageType::snapshot);
    m["protocolVersion"] = kProtocolVersion;
    m["settings"] = std::move(settings);
    m["sampleRate"] = content.sampleRate;
    m["inputChannels"] = content.inputChannels;
    // These keys are left out rather than sent as false, and nativeGraphicsLost travels only
    // together with nativeTraces.
    if (content.nativeTraces)
    {
        m["nativeTraces"] = true;
        m["nativeGraphicsLost"] = content.nativeGraphicsLost;
    }
    if (content.frameBarcode)
        m["frameBarcode"] = true;
    return m;
}

// Uses the same key and conversion as the snapshot, so the page can read a setting's value the
// same way in both messages.
json stateChangedMessage(engine::SettingId id, double value)
{
    json m = message(PageMessageType::stateChanged);
    m["name"] = engine::settingSpec(id).key;
    m["value"] = engine::settingToJson(id, value);
    return m;
}

json lanesMessage(const engine::analysis::LaneList& lanes)
{
    // Starting from an explicit array makes an empty lane list go out as [] and not as null.
    json records = json::array();
    for (const engine::analysis::TrackRecord& record : lanes.records)
        records.push_back(trackObject(record));
    json m = message(PageMessageType::lanes);
    m["laneSet"] = lanes.laneSet;
    m["lanes"] = std::move(records);
    return m;
}

json tracksMessage(const engine::analysis::TrackList& tracks)
{
    json entries = json::array();
    for (const engine::analysis::TrackList::Entry& entry : tracks.entries)
    {
        // Each entry is the lane form of the record plus the shown flag.
        json track = trackObject(entry.record);
        track["shown"] = entry.shown;
        entries.push_back(std::move(track));
    }
    json m = message(PageMessageType::tracks);
    m["tracks"] = std::move(entries);
    return m;
}

json nativeGraphicsLostMessage()
{
    return message(PageMessageType::nativeGraphicsLost);
}

json aboutMessage()
{
    json m = message(PageMessageType::about);
    m["version"] = VANTOREL_VERSION;
    m["contact"] = true;
    return m;
}

// version may be null when the page sent none; the sentence then says "unknown" in its place.
json protocolMismatchMessage(const json* version)
{
    return errorMessage("protocolMismatch", "The UI speaks protocol version " +
                                                protocolVersionText(version) +
                                                "; the engine speaks version " +
                                                std::to_string(kProtocolVersion) + ".");
}

json engineUnavailableMessage()
{
    return errorMessage("engineUnavailable", "The editor cannot reach the plugin's engine.");
}

} // namespace kelmar::editor
