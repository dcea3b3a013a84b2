/*
 * Dispatches parsed page messages to the engine and the analyzer, and sends the page what it needs
 * to mirror their state. A session starts closed: a hello with the right version sends a snapshot
 * and opens it, and until then other messages and sync do nothing. The send methods record what
 * they sent in the cache and the last-sent numbers. sync compares the engine and the analyzer with
 * those records and sends the differences, so a value already echoed to the page is not sent
 * twice.
 */
#include "editor/page_session.h"

#include "editor/page_messages.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/engine.h"
#include "engine/settings/setting_codec.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelmar::editor
{

namespace
{
constexpr double kMaxColumns = 16384.0;
}

PageSession::PageSession(engine::Engine& engine, engine::analysis::Analyzer& analyzer,
                         Transport& transport) noexcept
    : engine_(&engine), analyzer_(&analyzer), transport_(&transport)
{
}

void PageSession::handleMessage(const nlohmann::json& message)
{
    if (!message.is_object())
        return;
    const auto typeMember = message.find("type");
    if (typeMember == message.end() || !typeMember->is_string())
        return;
    const auto type = pageMessageTypeOf(typeMember->get_ref<const std::string&>());
    if (!type)
        return;
    // Handled ahead of the open check, since a hello is what opens the session; a page that
    // reloads sends another and starts over.
    if (*type == PageMessageType::hello)
    {
        handleHello(message);
        return;
    }
    if (!helloDone_)
        return;
    switch (*type)
    {
    case PageMessageType::setSetting:
        handleSetSetting(message);
        break;
    case PageMessageType::viewport:
        handleViewport(message);
        break;
    case PageMessageType::freeze:
        if (const auto frozen = booleanMember(message, "frozen"))
            analyzer_->freeze(*frozen);
        break;
    case PageMessageType::pan:
        if (const auto seconds = finiteMember(message, "seconds"))
            analyzer_->pan(*seconds);
        break;
    case PageMessageType::arm:
        analyzer_->arm();
        break;
    case PageMessageType::view:
    {
        // Both ends are needed; a message with just one leaves the view as it was.
        const auto start = finiteMember(message, "start");
        const auto end = finiteMember(message, "end");
        if (start && end)
            analyzer_->setView(*start, *end);
        break;
    }
    case PageMessageType::showTracks:
        handleShowTracks(message);
        break;
    case PageMessageType::previewFix:
        if (const auto on = booleanMember(message, "on"))
            analyzer_->setPreviewFix(*on);
        break;
    // Types with no case here, such as snapshot or resize, are dropped without a reply.
    default:
        break;
    }
}

void PageSession::handleHello(const nlohmann::json& message)
{
    const auto version = finiteMember(message, "protocolVersion");
    // Compared as doubles: 23 and 23.0 both pass, while 22.5, the string "23" or a missing member
    // is a mismatch.
    if (!version || *version != kProtocolVersion)
    {
        // A bad hello also closes a session that was open, so sync falls silent until a good one
        // comes.
        helloDone_ = false;
        const auto member = message.find("protocolVersion");
        transport_->send(protocolMismatchMessage(member == message.end() ? nullptr : &*member));
        return;
    }
    // The size is optional in a hello: without a usable one the column count stays as it is and
    // the handshake goes on.
    handleViewport(message);
    analyzer_->reset();
    sendSnapshot();
    // Forgets what an earlier page was given, so that lanes and tracks go out again even if their
    // numbers have not moved since. The tracks follow at the next sync.
    lastLaneSet_ = 0;
    lastTracksGeneration_ = 0;
    helloDone_ = true;
    sendLanes();
}

void PageSession::handleViewport(const nlohmann::json& message)
{
    const auto width = finiteMember(message, "viewWidth");
    const auto ratio = finiteMember(message, "pixelRatio");
    if (!width || !ratio || !(*width > 0.0) || !(*ratio > 0.0))
        return;
    // Clamped before rounding: the product of two finite numbers may be infinite or beyond any
    // integer type, and rounding such a value is undefined.
    const double columns = std::clamp(*width * *ratio, 1.0, kMaxColumns);
    analyzer_->setColumns(static_cast<std::uint64_t>(std::llround(columns)));
}

void PageSession::handleSetSetting(const nlohmann::json& message)
{
    const auto name = message.find("name");
    if (name == message.end() || !name->is_string())
        return;
    const std::string& key = name->get_ref<const std::string&>();
    const auto spec = std::find_if(engine::kSettingSchema.begin(), engine::kSettingSchema.end(),
                                   [&](const engine::SettingSpec& s) { return s.key == key; });
    if (spec == engine::kSettingSchema.end())
        return;
    // A missing or undecodable value changes nothing, but the reply below still goes out, so the
    // page can drop a value that was not taken.
    if (const auto value = message.find("value"); value != message.end())
    {
        if (const auto decoded = engine::settingFromJson(spec->id, *value))
            engine_->setSetting(spec->id, *decoded);
    }
    // Read back from the engine instead of echoing the message, so the page and the cache hold the
    // value in effect.
    sendStateChanged(spec->id, engine_->settings().value(spec->id));
}

void PageSession::handleShowTracks(const nlohmann::json& message)
{
    const auto ids = message.find("ids");
    if (ids == message.end() || !ids->is_array())
        return;
    std::vector<std::uint64_t> list;
    for (const nlohmann::json& element : *ids)
    {
        // Keeps 7 but skips -1, 7.0 and "7"; an array with no usable id still passes on an empty
        // list.
        if (element.is_number_unsigned())
            list.push_back(element.get<std::uint64_t>());
    }
    analyzer_->showTracks(list);
}

void PageSession::sendSnapshot()
{
    SnapshotContent content;
    content.settings = engine_->settings();
    content.sampleRate = engine_->sampleRate.load();
    content.inputChannels = engine_->inputChannels.load();
    content.nativeTraces = nativeTraces_;
    content.nativeGraphicsLost = nativeGraphicsLost_;
    content.frameBarcode = frameBarcode_;
    transport_->send(snapshotMessage(content));
    // Recorded after the send: if it throws, the old records stand and a later sync of an open
    // session still sees the difference.
    sampleRate_ = content.sampleRate;
    inputChannels_ = content.inputChannels;
    cache_ = content.settings.values;
    cacheValid_ = true;
}

void PageSession::sendStateChanged(engine::SettingId id, double value)
{
    transport_->send(stateChangedMessage(id, value));
    if (!cacheValid_)
    {
        cache_ = engine::defaultSettings().values;
        cacheValid_ = true;
    }
    // The cache is indexed by the setting's id, as sync reads it.
    cache_[static_cast<std::size_t>(id)] = value;
}

void PageSession::sendLanes()
{
    const engine::analysis::LaneList lanes = analyzer_->lanes();
    // Any different number counts as new, even a lower one; 0 means there is nothing to send yet.
    if (lanes.laneSet == 0 || lanes.laneSet == lastLaneSet_)
        return;
    transport_->send(lanesMessage(lanes));
    lastLaneSet_ = lanes.laneSet;
}

void PageSession::sendTracks()
{
    const engine::analysis::TrackList tracks = analyzer_->tracks();
    if (tracks.generation == 0 || tracks.generation == lastTracksGeneration_)
        return;
    transport_->send(tracksMessage(tracks));
    lastTracksGeneration_ = tracks.generation;
}

void PageSession::sync()
{
    if (!helloDone_)
        return;
    const double rate = engine_->sampleRate.load();
    // Written so that a NaN on either side counts as a change.
    if (!(rate == sampleRate_) || engine_->inputChannels.load() != inputChannels_)
    {
        sendSnapshot();
    }
    else
    {
        // One copy serves the whole loop, so all the values compared come from the same moment.
        const engine::Settings settings = engine_->settings();
        for (const engine::SettingSpec& spec : engine::kSettingSchema)
        {
            const double value = settings.value(spec.id);
            // Compares with what the page was last told, so a setting changed and restored between
            // two syncs sends nothing.
            if (!cacheValid_ || !(cache_[static_cast<std::size_t>(spec.id)] == value))
                sendStateChanged(spec.id, value);
        }
    }
    sendTracks();
    sendLanes();
}

void PageSession::onNativeGraphicsLost()
{
    // Set even while closed, so that the snapshot of the next good hello can carry it.
    nativeGraphicsLost_ = true;
    if (helloDone_)
        transport_->send(nativeGraphicsLostMessage());
}

} // namespace kelmar::editor
