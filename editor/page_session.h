// PageSession: the native end of the page protocol for one editor with an engine. It holds the
// handshake, answers the page's setting and view messages, echoes every setting it is asked to
// change with the value in effect, and at each 100 ms sync tells the page what changed in the
// engine. UI thread only; it takes no lock of its own (the engine and the analyzer take theirs).
#pragma once

#include "editor/webview/transport.h"
#include "engine/settings/settings.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

namespace kelmar::engine
{
class Engine;
}
namespace kelmar::engine::analysis
{
class Analyzer;
}

namespace kelmar::editor
{

class PageSession
{
public:
    // None of the three is owned; all outlive the session.
    PageSession(engine::Engine& engine, engine::analysis::Analyzer& analyzer,
                Transport& transport) noexcept;

    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    // A page message as parsePageMessage gives it. "hello" always acts; the setting and view
    // messages only while the session is open; a message whose required member is absent or of
    // another kind is ignored. Throws only what allocation and the transport throw.
    void handleMessage(const nlohmann::json& message);

    // The 100 ms tick: a snapshot when the sample rate or the channel count changed, else one
    // "stateChanged" per changed setting in id order; then "tracks", then "lanes". Nothing while
    // closed.
    void sync();

    // The native layer lost its graphics: told at once while open, and carried by every later
    // snapshot.
    void onNativeGraphicsLost();

    // Native traces run for this editor (never cleared); later snapshots announce them.
    void setNativeTraces(bool on) noexcept { nativeTraces_ = on; }
    void setFrameBarcode(bool on) noexcept { frameBarcode_ = on; }

    // A good hello came and no bad one since.
    bool helloDone() const noexcept { return helloDone_; }

private:
    void handleHello(const nlohmann::json& message);
    void handleViewport(const nlohmann::json& message);
    void handleSetSetting(const nlohmann::json& message);
    void handleShowTracks(const nlohmann::json& message);
    void sendSnapshot();
    void sendStateChanged(engine::SettingId id, double value);
    void sendLanes();
    void sendTracks();

    engine::Engine* engine_;
    engine::analysis::Analyzer* analyzer_;
    Transport* transport_;
    bool helloDone_ = false;
    std::array<double, engine::kSettingCount> cache_{}; // what the page was last told
    bool cacheValid_ = false;
    std::uint32_t lastLaneSet_ = 0;          // 0 = none sent
    std::uint32_t lastTracksGeneration_ = 0; // 0 = none sent
    double sampleRate_ = 0.0;                // as last sent in a snapshot
    std::int32_t inputChannels_ = 0;         //
    bool nativeTraces_ = false;
    bool frameBarcode_ = false;
    bool nativeGraphicsLost_ = false;
};

} // namespace kelmar::editor
