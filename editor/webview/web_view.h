// WebView: the web view that shows the editor page inside the host's editor window, as the editor
// core sees it. createWebView makes the platform's one implementation. Every call, and both
// callbacks given to createWebView, run on the host's UI thread.
#pragma once

#include "editor/traces/trace_view.h"
#include "editor/webview/native_trace_setup.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#if defined(_WIN32)
struct HWND__;
#endif

namespace kelmar::editor
{

// The host's parent window: an HWND on Windows.
#if defined(_WIN32)
using WindowHandle = HWND__*;
#else
using WindowHandle = void*;
#endif

class WebView
{
public:
    virtual ~WebView() = default;

    // The web view's size in pixels of the parent window.
    virtual void resize(int width, int height) = 0;
    // Device pixels per logical pixel of the editor.
    virtual void setScale(double scale) = 0;
    // A JSON message for the page, as UTF-8 text; it travels as a string message.
    virtual void postMessage(std::string_view text) = 0;
    // A binary frame for the page's frame request: it answers the held request, or else waits as
    // the one pending frame (a newer frame replaces it).
    virtual void sendFrame(std::span<const std::uint8_t> bytes) = 0;
    virtual WindowHandle parentWindow() const = 0;
    // Runs a UTF-8 script in the page; done gets the result as JSON text.
    virtual void evaluate(std::string_view script, std::function<void(std::string)> done) = 0;

    // Starts the native trace layer beneath the page. False when this web view cannot host one;
    // the page then draws the traces itself.
    virtual bool startNativeTraces(const NativeTraceSetup& setup);
    virtual void stopNativeTraces();
    // The page's newest "traceView", for the native layer.
    virtual void setTraceView(const TraceView& view);

protected:
    WebView() = default;
    WebView(const WebView&) = default;
    WebView& operator=(const WebView&) = default;
};

// Every text message of the page that is not one of the web view's own tags.
using PageMessageHandler = std::function<void(WebView& view, std::string_view text)>;
// Every frame request of the page, also one answered at once by a pending frame.
using FrameRequestHandler = std::function<void(WebView& view)>;

// The web view on parent, width × height pixels. Never fails by result: a web view that cannot
// start shows why in the editor area.
std::unique_ptr<WebView> createWebView(WindowHandle parent, int width, int height,
                                       PageMessageHandler onMessage,
                                       FrameRequestHandler onFrameRequested);

} // namespace kelmar::editor
