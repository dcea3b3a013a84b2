// FakeWebView: a WebView for the editor tests. It records what the editor sends (messages,
// frames, size, scale, scripts, trace views, native-trace calls), plays the page through the two
// callbacks given at creation, and keeps the frame endpoint's state: at most one held frame
// request and one pending frame, never both. Single-threaded, like the UI thread it stands for.
#pragma once

#include "editor/webview/web_view.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmar::editor::testing
{

class FakeWebView final : public WebView
{
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit FakeWebView(PageMessageHandler onMessage = {},
                         FrameRequestHandler onFrameRequested = {}, WindowHandle parent = nullptr)
        : onMessage_(std::move(onMessage)), onFrameRequested_(std::move(onFrameRequested)),
          parent_(parent)
    {
    }

    // The page's side.

    // A text message from the page.
    void pageMessage(std::string_view text)
    {
        if (onMessage_)
            onMessage_(*this, text);
    }

    // A frame request from the page: an older held request ends with an empty response, a
    // pending frame answers at once, and the editor hears of every request.
    void pageRequestsFrame()
    {
        if (held_)
            responses.emplace_back();
        held_ = true;
        if (pending_)
        {
            responses.push_back(std::move(*pending_));
            pending_.reset();
            held_ = false;
        }
        ++frameRequests;
        if (onFrameRequested_)
            onFrameRequested_(*this);
    }

    bool requestHeld() const { return held_; }
    const std::optional<Bytes>& pendingFrame() const { return pending_; }

    // WebView.

    void resize(int w, int h) override
    {
        width = w;
        height = h;
        ++resizes;
    }
    void setScale(double s) override { scale = s; }
    void postMessage(std::string_view text) override { messages.emplace_back(text); }
    void sendFrame(std::span<const std::uint8_t> bytes) override
    {
        frames.emplace_back(bytes.begin(), bytes.end());
        if (held_)
        {
            responses.push_back(frames.back());
            held_ = false;
        }
        else
        {
            pending_ = frames.back();
        }
    }
    WindowHandle parentWindow() const override { return parent_; }
    void evaluate(std::string_view script, std::function<void(std::string)> done) override
    {
        scripts.emplace_back(script);
        evaluations.push_back(std::move(done));
    }
    bool startNativeTraces(const NativeTraceSetup& s) override
    {
        ++nativeStarts;
        if (!acceptNativeTraces)
            return false;
        setup = s;
        return true;
    }
    void stopNativeTraces() override
    {
        ++nativeStops;
        setup.reset();
    }
    void setTraceView(const TraceView& view) override { traceViews.push_back(view); }

    // What the editor did.
    std::vector<std::string> messages;
    std::vector<Bytes> frames;    // every frame sent
    std::vector<Bytes> responses; // the bodies the page's frame requests ended with, in order
    int frameRequests = 0;
    int width = 0;
    int height = 0;
    int resizes = 0;
    double scale = 0.0;
    std::vector<std::string> scripts;
    std::vector<std::function<void(std::string)>> evaluations; // call one to answer its script
    std::vector<TraceView> traceViews;
    int nativeStarts = 0;
    int nativeStops = 0;

    // Whether startNativeTraces succeeds; while it runs, the setup it was given.
    bool acceptNativeTraces = false;
    std::optional<NativeTraceSetup> setup;

private:
    PageMessageHandler onMessage_;
    FrameRequestHandler onFrameRequested_;
    WindowHandle parent_;
    bool held_ = false;
    std::optional<Bytes> pending_;
};

} // namespace kelmar::editor::testing
