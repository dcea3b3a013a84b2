// EditorCore: the platform-neutral middle of the editor. It builds and tears
// down the editor's parts in a fixed order, keeps the size model across DPI
// changes, routes the page's messages and runs the 100 ms tick. Every call,
// callback and posted closure runs on the UI thread, except the native layer's
// requestFrame and takeFrame (its scheduler thread, under its core lock).
#pragma once

#include "editor/editor_size.h"
#include "editor/frame_source.h"
#include "editor/periodic_worker.h"
#include "editor/ui_dispatcher.h"
#include "editor/webview/transport.h"
#include "editor/webview/web_view.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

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

class DisplayPacer;
class FrameFlow;
class PageSession;

// The maker's contact page, a setting of the build.
std::string_view contactPageAddress() noexcept;

// VANTOREL_FRAME_BARCODE is exactly "1".
bool frameBarcodeEnabled() noexcept;

// What the editor core reaches of the platform; the defaults are the real ones,
// tests swap in fakes.
struct EditorPlatform
{
    using MakeWebView = std::function<std::unique_ptr<WebView>(
        WindowHandle parent, int width, int height, PageMessageHandler onMessage,
        FrameRequestHandler onFrameRequested)>;
    using MakeDispatcher = std::function<std::unique_ptr<UiDispatcher>()>;
    using MakeWorker =
        std::function<std::unique_ptr<PeriodicWorker>(PeriodicWorker::Task, std::uint64_t)>;

    MakeWebView createWebView;
    MakeDispatcher createUiDispatcher;
    MakeWorker createWorker;
    std::function<double(WindowHandle)> windowScale;
    std::function<void(std::string_view)> openUrl;

    static EditorPlatform real();
};

class EditorCore
{
public:
    explicit EditorCore(std::shared_ptr<engine::Engine> engine,
                        EditorPlatform platform = EditorPlatform::real());
    ~EditorCore();

    EditorCore(const EditorCore&) = delete;
    EditorCore& operator=(const EditorCore&) = delete;

    // Builds the editor on parent; an attached core is detached first. False when
    // a part could not be made: everything made is torn down again.
    bool attach(WindowHandle parent) noexcept;
    void detach() noexcept;

    // The host gave the view this size.
    void onSize(std::int32_t pixelWidth, std::int32_t pixelHeight) noexcept;
    // Before attach, with the new parent: true when the scale changed (the pixel
    // size with it).
    bool rescaleForParent(WindowHandle window) noexcept;

    std::int32_t toPixels(double logical) const noexcept;
    std::int32_t contentHeight() const;

    // The web view's message callback.
    void onPageMessage(std::string_view text) noexcept;
    // The 100 ms tick (the dispatcher's timer runs it).
    void tick() noexcept;

    // Asks the host to resize the view; installed by the plug-in view.
    std::function<void(std::int32_t width, std::int32_t height)> onResizeRequest;

    double logicalWidth() const noexcept { return logicalWidth_; }
    double logicalHeight() const noexcept { return logicalHeight_; }
    std::int32_t pixelWidth() const noexcept { return pixelWidth_; }
    std::int32_t pixelHeight() const noexcept { return pixelHeight_; }
    double scale() const noexcept { return scale_; }
    const EditorSize& size() const noexcept { return size_; }
    bool nativeTracesActive() const noexcept { return nativeTracesActive_; }

private:
    void attachSteps(WindowHandle parent);
    void startNativeTraces();
    void onFrameRequested() noexcept;
    void onNativeGraphicsLost() noexcept;
    void openContactPage() noexcept;
    void requestResize(PixelSize pixels, bool adopt);
    bool refreshScale();
    void handleResize(const nlohmann::json& message);
    void runTick();

    EditorPlatform platform_;
    WindowHandle parent_ = nullptr;
    double scale_ = 1.0;
    EditorSize size_;
    double logicalWidth_ = 0.0;
    double logicalHeight_ = 0.0;
    std::int32_t pixelWidth_ = 0;
    std::int32_t pixelHeight_ = 0;
    std::int32_t lastContentHeight_ = 500;
    std::shared_ptr<engine::Engine> engine_;
    std::unique_ptr<WebView> webView_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<UiDispatcher> dispatcher_;
    std::unique_ptr<FrameFlow> frameFlow_;
    std::unique_ptr<PageSession> pageSession_;
    std::unique_ptr<engine::analysis::Analyzer> analyzer_;
    std::unique_ptr<FrameSource> frames_; // the analyzer as the flow sees it
    std::unique_ptr<DisplayPacer> pacer_;
    bool nativeTracesActive_ = false;
    std::unique_ptr<PeriodicWorker> worker_;
    // The worker as the layer's scheduler thread reaches it; null while there is
    // none.
    std::atomic<PeriodicWorker*> layerWorker_{nullptr};
};

} // namespace kelmar::editor
