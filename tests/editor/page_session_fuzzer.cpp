// libFuzzer target for the page session: the input, split into messages at line breaks, goes
// through the page-message parse into a session over a real engine and analyzer (no frames are
// built), with a sync after every tenth message. Every answer must be a native-to-page message,
// every engine setting valid, every known "setSetting" answered by exactly one echo of the engine's
// value, and nothing but a hello may answer before a good hello.
#include "editor/page_messages.h"
#include "editor/page_session.h"
#include "editor/webview/transport.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/settings/setting_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace kelmar;
using nlohmann::json;

namespace
{

class RecordingTransport final : public editor::Transport
{
public:
    void send(const json& message) override
    {
        texts.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    void sendFrame(std::span<const std::uint8_t>) override {}

    std::vector<std::string> texts;
};

// One engine list for the whole run: an engine's ring is too large to allocate per input.
struct World
{
    World()
    {
        other->ring.resize(1u << 12);
        other->setChannelInfo({"b\xff"
                               "ass",
                               0x336699u, 1});
        live.add(engine);
        live.add(other);
    }

    std::shared_ptr<engine::Engine> engine = std::make_shared<engine::Engine>();
    std::shared_ptr<engine::Engine> other = std::make_shared<engine::Engine>();
    engine::LiveEngines live;
    engine::analysis::Analyzer analyzer{engine, live};
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The texts sent from `from` on are native-to-page messages.
void checkSent(const RecordingTransport& transport, std::size_t from)
{
    for (std::size_t i = from; i < transport.texts.size(); ++i)
    {
        const json sent = json::parse(transport.texts[i], nullptr, false);
        check(sent.is_object());
        const auto type = sent.find("type");
        check(type != sent.end() && type->is_string());
        const auto known = editor::pageMessageTypeOf(type->get_ref<const std::string&>());
        check(known && editor::isNativeToPage(*known) && *known != editor::PageMessageType::about);
    }
}

std::optional<engine::SettingId> settingNamed(const json& message)
{
    const auto name = message.find("name");
    if (name == message.end() || !name->is_string())
        return std::nullopt;
    for (const engine::SettingSpec& spec : engine::kSettingSchema)
    {
        if (spec.key == name->get_ref<const std::string&>())
            return spec.id;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    world.engine->setSettings(engine::defaultSettings());
    world.engine->setShownTracks({});

    RecordingTransport transport;
    editor::PageSession session(*world.engine, world.analyzer, transport);
    session.setNativeTraces(size % 2 == 1);
    session.setFrameBarcode(size % 3 == 1);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t count = 0;
    for (std::size_t start = 0; start <= input.size();)
    {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;

        const bool wasOpen = session.helloDone();
        const std::size_t before = transport.texts.size();
        const std::optional<json> message = editor::parsePageMessage(line);
        if (message)
            session.handleMessage(*message);
        checkSent(transport, before);

        const std::string type = message ? message->at("type").get<std::string>() : "";
        if (!wasOpen && type != "hello")
            check(transport.texts.size() == before);
        if (wasOpen && type == "setSetting")
        {
            if (const auto id = settingNamed(*message))
            {
                check(transport.texts.size() == before + 1);
                const json echo = json::parse(transport.texts.back());
                check(echo.at("type") == "stateChanged");
                check(echo.at("name") == engine::settingSpec(*id).key);
                check(echo.at("value") ==
                      engine::settingToJson(*id, world.engine->settings().value(*id)));
            }
            else
            {
                check(transport.texts.size() == before);
            }
        }
        const engine::Settings settings = world.engine->settings();
        for (const engine::SettingSpec& spec : engine::kSettingSchema)
            check(engine::isValidSetting(spec.id, settings.value(spec.id)));

        if (++count % 10 == 0)
        {
            world.analyzer.updateLanes(settings);
            const bool open = session.helloDone();
            const std::size_t beforeSync = transport.texts.size();
            session.sync();
            checkSent(transport, beforeSync);
            if (!open)
                check(transport.texts.size() == beforeSync);
        }
    }
    return 0;
}
