// The world of an EditorCore test: fake platform parts (the fake web view, the portable loop's
// dispatcher, a settable window scale, a recorded browser), an engine in the process-wide list,
// and an audio thread that feeds it as the processor does. The test's thread is the UI thread.
#pragma once

#include "editor/editor_core.h"
#include "editor/event_loop.h"
#include "editor/webview/fake_web_view.h"
#include "engine/capture/monotonic_nanos.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmar::editor::testing
{

// Feeds a 440 Hz sine in 480-frame blocks at about the real pace until destroyed.
class AudioThread
{
public:
    explicit AudioThread(engine::Engine& engine) : engine_(engine), thread_([this] { run(); }) {}
    ~AudioThread()
    {
        stop_.store(true);
        thread_.join();
    }

    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

private:
    void run()
    {
        engine::HostTransport host;
        std::vector<float> l(480);
        std::vector<float> r(480);
        const float* planes[] = {l.data(), r.data()};
        std::uint64_t frame = 0;
        while (!stop_.load())
        {
            for (std::size_t i = 0; i < l.size(); ++i, ++frame)
                l[i] = r[i] =
                    static_cast<float>(0.5 * std::sin(frame * 2.0 * 3.14159265 * 440.0 / 48000.0));
            engine_.ring.write(planes, 2, 480);
            engine_.blockClock.publish({engine_.ring.newest(), engine::monotonicNanos(), true});
            engine_.timeline.advance(host, 480, 48000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    engine::Engine& engine_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct EditorWorld
{
    EditorWorld() { engine::liveEngines().add(engine); }
    ~EditorWorld() { engine::liveEngines().remove(*engine); }

    EditorPlatform platform()
    {
        EditorPlatform p = EditorPlatform::real();
        p.createWebView = [this](WindowHandle parent, int width, int height,
                                 PageMessageHandler onMessage, FrameRequestHandler onFrameRequested)
        {
            auto made = std::make_unique<FakeWebView>(std::move(onMessage),
                                                      std::move(onFrameRequested), parent);
            made->width = width;
            made->height = height;
            made->acceptNativeTraces = acceptNativeTraces;
            view = made.get();
            return made;
        };
        p.createUiDispatcher = [] { return createLoopUiDispatcher(); };
        p.createWorker = [this](PeriodicWorker::Task task, std::uint64_t period)
        {
            if (failWorker)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::make_unique<PeriodicWorker>(std::move(task), period);
        };
        p.windowScale = [this](WindowHandle) { return scale; };
        p.openUrl = [this](std::string_view address) { opened.emplace_back(address); };
        return p;
    }

    // The messages posted since the last call, parsed.
    std::vector<nlohmann::json> received()
    {
        std::vector<nlohmann::json> fresh;
        for (; read < view->messages.size(); ++read)
            fresh.push_back(nlohmann::json::parse(view->messages[read]));
        return fresh;
    }
    std::vector<std::string> types()
    {
        std::vector<std::string> names;
        for (const nlohmann::json& m : received())
            names.push_back(m.at("type").get<std::string>());
        return names;
    }

    // Runs the loop until done answers true, for at most ten seconds.
    bool runUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            loop.runOnce(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        }
        return true;
    }

    EventLoop loop;
    std::shared_ptr<engine::Engine> engine = std::make_shared<engine::Engine>();
    FakeWebView* view = nullptr; // the newest made; destroyed with the core's
    std::size_t read = 0;
    double scale = 1.0;
    bool failWorker = false;
    bool acceptNativeTraces = false;
    std::vector<std::string> opened;
};

inline constexpr const char* kHello =
    R"({"type":"hello","protocolVersion":23,"viewWidth":1000,"pixelRatio":1})";

} // namespace kelmar::editor::testing
