// WebViewWin: the web view that hosts WebView2 in a child window of the host's editor window. It
// creates the environment and the controller, serves the page under the "kelmar" scheme with the
// frame long-poll, queues messages until the page exists, forwards keys, holds the pointer for
// the page's endless value drags, hands the area beneath
// the page to the native trace layer, and shows a failure text when WebView2 cannot start, the
// page cannot load or a browser process exits. It reaches WebView2 and the window system through
// ports, so its logic runs anywhere. UI thread only: construction, every call, every WebView2
// completion and event, the timers and destruction.
#pragma once

#include "editor/webview/host/host_platform.h"
#include "editor/webview/host/pointer_hold.h"
#include "editor/webview/host/restart_budget.h"
#include "editor/webview/host/webview2_port.h"
#include "editor/webview/web_view.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kelmar::editor
{

class WebViewWin final : public WebView, private HostWindowEvents
{
public:
    // Never fails by result: a WebView2 failure ends in a failure text.
    WebViewWin(HostPlatform& platform, webview2::Runtime& runtime, WindowHandle parent, int width,
               int height, PageMessageHandler onMessage, FrameRequestHandler onFrameRequested);
    ~WebViewWin() override;

    WebViewWin(const WebViewWin&) = delete;
    WebViewWin& operator=(const WebViewWin&) = delete;

    void resize(int width, int height) override;
    void setScale(double scale) override;
    void postMessage(std::string_view text) override;
    void sendFrame(std::span<const std::uint8_t> bytes) override;
    WindowHandle parentWindow() const override { return parent_; }
    void evaluate(std::string_view script, std::function<void(std::string)> done) override;
    bool startNativeTraces(const NativeTraceSetup& setup) override;
    void stopNativeTraces() override;
    void setTraceView(const TraceView& view) override;

    // State as the failure paths and the page channel leave it.
    bool failed() const noexcept { return failed_; }
    bool pageReady() const noexcept { return pageReady_; }
    bool pageLoaded() const noexcept { return pageLoaded_; }
    bool editableFocus() const noexcept { return editableFocus_; }
    bool holdsFrameRequest() const noexcept { return heldRequest_ != nullptr; }
    bool holdsPointer() const noexcept { return pointerHold_ && pointerHold_->active(); }
    WindowHandle hostWindow() const noexcept { return host_; }

    // Where the user-data folder of a parent of this DPI awareness lies; empty without the local
    // application-data folder.
    static std::u16string userDataFolder(HostPlatform& platform, WindowHandle parent);

private:
    // What the creation completions hold instead of this object: null once it is gone.
    struct Link
    {
        WebViewWin* view = nullptr;
    };

    void onTimer(unsigned id) override;

    void environmentCreated(std::shared_ptr<webview2::Environment> environment);
    void controllerCreated(std::shared_ptr<webview2::Controller> controller);
    void applySettings();
    void addHandlers();
    webview2::BackgroundColour backgroundColour() const noexcept;
    void navigateToStartPage();
    void pollVisibility();
    void placeHost();

    void onWebResourceRequested(const std::shared_ptr<webview2::ResourceRequest>& request);
    void holdFrameRequest(const std::shared_ptr<webview2::ResourceRequest>& request);
    void answerHeldRequest(std::span<const std::uint8_t> body);
    // Completes the held request, if any, without a response.
    void dropHeldRequest();

    void onWebMessageReceived(webview2::WebMessage& message);
    void forwardKey(std::u16string_view rest);
    void onAcceleratorKeyPressed(webview2::AcceleratorKey& key);

    double pageScale();
    void startPointerHold();
    void stepPointerHold();
    void endPointerHold();
    void reportTravel(double travel, bool fine, std::function<void()> done);

    void onNavigationCompleted(bool isSuccess);
    void onProcessFailed(webview2::ProcessFailedKind kind);
    void showStartFailure(webview2::HResult hr);
    void showFailure(std::u16string_view text);
    void setPageNotReady();

    HostPlatform& platform_;
    webview2::Runtime& runtime_;
    WindowHandle parent_;
    WindowHandle host_ = nullptr;
    std::unique_ptr<TraceLayer> layer_;
    bool pageReady_ = false;
    int width_;
    int height_;
    double scale_ = 1.0;
    bool hostVisible_ = true;
    bool pageLoaded_ = false;
    bool failed_ = false;
    PageMessageHandler onMessage_;
    FrameRequestHandler onFrameRequested_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<webview2::Environment> environment_;
    std::shared_ptr<webview2::Controller> controller_;
    std::shared_ptr<webview2::CoreWebView> coreView_;
    std::vector<webview2::Token> tokens_; // the core view's handlers, in the order added
    webview2::Token acceleratorToken_ = 0;
    RestartBudget restartBudget_;
    bool editableFocus_ = false;
    std::deque<std::u16string> pendingMessages_;
    std::shared_ptr<webview2::ResourceRequest> heldRequest_;
    std::shared_ptr<webview2::Deferral> heldDeferral_;
    std::vector<std::uint8_t> pendingFrame_;
    bool pendingFramePresent_ = false;
    ScaledPointer scaledPointer_;
    PointerPoint anchor_; // page pixels, where the pointer is put back at every step
    std::unique_ptr<PointerHold> pointerHold_;
};

} // namespace kelmar::editor
