/*
 * Joins an audio engine to a web page inside a host window and keeps frames, messages and sizes
 * moving between them. Attaching builds the web view, transport, UI timer, analyzer, frame flow
 * and worker in dependency order; detaching stops callbacks first and then frees the parts they
 * point to. The worker steps the frame flow, which takes frames from the analyzer for the page or,
 * while native traces run, for the native layer. Page messages and the tick lead to resize
 * requests to the host, and the size it grants comes back through onSize, which updates the pixel
 * and logical sizes together.
 */
#include "editor/editor_core.h"

#include "editor/frame_flow.h"
#include "editor/page_messages.h"
#include "editor/page_session.h"
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/trace_view.h"
#include "editor/webview/web_view_transport.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/capture/channel_view.h"
#include "engine/capture/monotonic_nanos.h"
#include "engine/engine.h"
#include "engine/live_engines.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>
#include <utility>

#ifndef VANTOREL_CONTACT_URL
#error "VANTOREL_CONTACT_URL is set by the build"
#endif

namespace kelmar::editor
{
namespace
{

constexpr std::int32_t kTickMilliseconds = 100;
constexpr std::uint64_t kWorkerPeriodMicroseconds = 2000;
constexpr double kDisplayRefreshRate = 60.0;

// Forwards the frame flow's calls to the analyzer. It keeps only a reference, so the analyzer must
// outlive it.
class AnalyzerFrames final : public FrameSource
{
public:
    explicit AnalyzerFrames(engine::analysis::Analyzer& analyzer) noexcept : analyzer_(analyzer) {}

    bool nextFrame(std::vector<std::uint8_t>& out) override { return analyzer_.nextFrame(out); }
    void poll() override { analyzer_.poll(); }

private:
    engine::analysis::Analyzer& analyzer_;
};

} // namespace

std::string_view contactPageAddress() noexcept
{
    return VANTOREL_CONTACT_URL;
}

// Only the exact value "1" turns the barcode on; an unset variable or a value such as "true"
// leaves it off.
bool frameBarcodeEnabled() noexcept
{
    const char* value = std::getenv("VANTOREL_FRAME_BARCODE");
    return value && std::string_view(value) == "1";
}

EditorCore::EditorCore(std::shared_ptr<engine::Engine> engine, EditorPlatform platform)
    : platform_(std::move(platform)), engine_(std::move(engine))
{
    // The scale comes first because toPixels below reads it. No window exists yet, so the platform
    // is asked with a null handle.
    scale_ = platform_.windowScale(nullptr);
    size_ = initialEditorSize(engine_ ? engine_->editorSize() : std::nullopt);
    logicalWidth_ = size_.wantedWidth;
    logicalHeight_ = size_.wantedHeight;
    pixelWidth_ = toPixels(logicalWidth_);
    pixelHeight_ = toPixels(logicalHeight_);
}

EditorCore::~EditorCore()
{
    // Called explicitly so that the parts go in detach's order rather than in the order of the
    // members.
    detach();
}

// Any exception from the steps ends in a full detach, so a failed attach leaves no half-built
// parts behind and can be tried again.
bool EditorCore::attach(WindowHandle parent) noexcept
{
    // A second attach would otherwise replace parts under the earlier worker and
    // layer.
    if (webView_)
        detach();
    try
    {
        attachSteps(parent);
        return true;
    }
    catch (...)
    {
        detach();
        return false;
    }
}

void EditorCore::attachSteps(WindowHandle parent)
{
    parent_ = parent;
    // Makes the next tick work out the content height afresh, even if it equals the last one.
    size_.contentHeightKnown = false;
    webView_ = platform_.createWebView(
        parent, pixelWidth_, pixelHeight_,
        [this](WebView&, std::string_view text) { onPageMessage(text); },
        [this](WebView&) { onFrameRequested(); });
    webView_->setScale(scale_);
    transport_ = std::make_unique<WebViewTransport>(*webView_);
    dispatcher_ = platform_.createUiDispatcher();
    dispatcher_->every(kTickMilliseconds, [this] { tick(); });
    // Without an engine the page still loads and the tick still runs, but there is no session: the
    // page's hello is answered with the engine-unavailable message.
    if (!engine_)
        return;
    analyzer_ = std::make_unique<engine::analysis::Analyzer>(engine_, engine::liveEngines());
    frames_ = std::make_unique<AnalyzerFrames>(*analyzer_);
    frameFlow_ = std::make_unique<FrameFlow>(*frames_, *dispatcher_,
                                             [this](std::span<const std::uint8_t> bytes)
                                             {
                                                 if (transport_)
                                                     transport_->sendFrame(bytes);
                                             });
    pageSession_ = std::make_unique<PageSession>(*engine_, *analyzer_, *transport_);
    pageSession_->setFrameBarcode(frameBarcodeEnabled());
    // Before the worker, so that the paced clock is in place before its first
    // step.
    startNativeTraces();
    // The worker holds a bare pointer to the frame flow, so it must be destroyed before the flow
    // is.
    FrameFlow* flow = frameFlow_.get();
    worker_ = platform_.createWorker([flow] { flow->step(); }, kWorkerPeriodMicroseconds);
    layerWorker_.store(worker_.get(), std::memory_order_release);
}

// Offers the web view a native trace layer. If it declines, the pacer is dropped and the analyzer,
// frame flow and session keep their page settings, so frames go to the page as before.
void EditorCore::startNativeTraces()
{
    pacer_ = std::make_unique<DisplayPacer>(kDisplayRefreshRate);
    FrameFlow* flow = frameFlow_.get();
    NativeTraceSetup setup;
    setup.pacer = pacer_.get();
    setup.callbacks.requestFrame = [this, flow](std::uint64_t lateNs)
    {
        try
        {
            // The request is recorded before the wake, so that the woken step finds it.
            flow->requestNativeFrame(lateNs);
            // Null until attach has made the worker, and when it could not.
            if (PeriodicWorker* worker = layerWorker_.load(std::memory_order_acquire))
                worker->wake();
        }
        catch (...)
        {
        }
    };
    setup.callbacks.takeFrame = [flow](std::vector<std::uint8_t>& bytes)
    {
        try
        {
            return flow->takeNativeFrame(bytes);
        }
        catch (...)
        {
            return false;
        }
    };
    setup.callbacks.graphicsLost = [this] { onNativeGraphicsLost(); };
    setup.callbacks.frameBarcode = frameBarcodeEnabled();
    nativeTracesActive_ = webView_->startNativeTraces(setup);
    if (!nativeTracesActive_)
    {
        pacer_.reset();
        return;
    }
    // Both the clock and the pacing callback keep this bare pointer, so detach frees the frame
    // flow and the analyzer before the pacer.
    DisplayPacer* pacer = pacer_.get();
    analyzer_->setClock([pacer] { return pacer->pacedNow(engine::monotonicNanos()); });
    flow->setPacingCallbacks([pacer](std::uint64_t ns) { pacer->noteRenderTime(ns); },
                             [] { return engine::monotonicNanos(); });
    flow->setNativeMode(true);
    pageSession_->setNativeTraces(true);
}

// Also works on a partly built or already detached editor, since resetting an empty pointer does
// nothing. The native layer stops first because its callbacks use the frame flow and the worker;
// the web view goes after the transport that refers to it.
void EditorCore::detach() noexcept
{
    if (webView_)
    {
        try
        {
            webView_->stopNativeTraces();
        }
        catch (...)
        {
        }
    }
    // Cleared before the worker is destroyed, so that a later load finds null instead of a
    // dangling pointer.
    layerWorker_.store(nullptr, std::memory_order_release);
    worker_.reset();
    dispatcher_.reset();
    pageSession_.reset();
    frameFlow_.reset();
    transport_.reset();
    frames_.reset();
    analyzer_.reset();
    pacer_.reset();
    nativeTracesActive_ = false;
    webView_.reset();
    size_.contentHeightKnown = false;
    parent_ = nullptr;
}

void EditorCore::onFrameRequested() noexcept
{
    try
    {
        if (frameFlow_)
            frameFlow_->requestPageFrame();
        if (worker_)
            worker_->wake();
    }
    catch (...)
    {
    }
}

// Sends frames back to the page and tells the session, so that the picture can go on without the
// native layer.
void EditorCore::onNativeGraphicsLost() noexcept
{
    try
    {
        if (frameFlow_)
            frameFlow_->setNativeMode(false);
        if (pageSession_)
            pageSession_->onNativeGraphicsLost();
    }
    catch (...)
    {
    }
}

void EditorCore::openContactPage() noexcept
{
    try
    {
        if (platform_.openUrl)
            platform_.openUrl(contactPageAddress());
    }
    catch (...)
    {
    }
}

// A hello is answered here and then also handed to the session. Resize, contact and traceView
// messages end here; other types go to the session, or are dropped when there is none. Exceptions,
// such as one from a type that is not a string, drop the message.
void EditorCore::onPageMessage(std::string_view text) noexcept
{
    try
    {
        const std::optional<nlohmann::json> message = parsePageMessage(text);
        if (!message)
            return;
        const std::string& type = message->at("type").get_ref<const std::string&>();
        if (type == "hello")
        {
            if (transport_)
                transport_->send(aboutMessage());
        }
        else if (type == "resize")
        {
            handleResize(*message);
            return;
        }
        else if (type == "contact")
        {
            if (dispatcher_)
                dispatcher_->post([this] { openContactPage(); });
            return;
        }
        else if (type == "traceView")
        {
            const std::optional<TraceView> view = parseTraceView(*message);
            if (view && nativeTracesActive_ && webView_)
                webView_->setTraceView(*view);
            return;
        }
        if (pageSession_)
            pageSession_->handleMessage(*message);
        else if (type == "hello" && transport_)
            transport_->send(engineUnavailableMessage());
    }
    catch (...)
    {
    }
}

void EditorCore::handleResize(const nlohmann::json& message)
{
    const std::optional<double> width = finiteMember(message, "width");
    const std::optional<double> height = finiteMember(message, "height");
    if (!width || !height || !onResizeRequest)
        return;
    const double w = std::clamp(*width, kMinEditorWidth, kMaxEditorSide);
    // The upper limit is tested first, then the content height acts as the minimum. A content
    // height above kMaxEditorSide therefore still wins over a smaller request.
    const double h = *height > kMaxEditorSide
                         ? kMaxEditorSide
                         : std::max(static_cast<double>(contentHeight()), *height);
    requestResize({toPixels(w), toPixels(h)}, true);
}

void EditorCore::requestResize(PixelSize pixels, bool adopt)
{
    if (!onResizeRequest)
        return;
    // Noted before the callback, so that the request is already in place if the host calls onSize
    // from inside it.
    size_.request(pixels, adopt);
    onResizeRequest(pixels.width, pixels.height);
}

std::int32_t EditorCore::toPixels(double logical) const noexcept
{
    return editor::toPixels(logical, scale_);
}

// The least height, in logical units, that fits the rows shown. It needs the analyzer for the lane
// count, so before attach it is just the floor.
std::int32_t EditorCore::contentHeight() const
{
    constexpr std::int32_t floor = static_cast<std::int32_t>(kMinEditorHeight);
    if (!engine_ || !analyzer_)
        return floor;
    const engine::Settings settings = engine_->settings();
    if (settings.value(engine::SettingId::viewLayout) == 0.0)
        return floor;
    std::int32_t rows = 0;
    if (settings.value(engine::SettingId::displayMode) == 1.0)
    {
        const auto lanes = static_cast<std::int32_t>(analyzer_->lanes().records.size());
        // The compare lane adds a row only when there are at least two lanes to compare.
        rows = lanes + (settings.value(engine::SettingId::compare) != 0.0 && lanes > 1 ? 1 : 0);
    }
    else
    {
        const auto mask =
            static_cast<std::uint8_t>(settings.value(engine::SettingId::channelViews));
        rows = std::popcount(protocol::viewsForChannels(mask, engine_->inputChannels.load()));
    }
    // Seven lanes and a compare lane make 8 rows: 84 + 40 * 8 = 404, used unless the floor is
    // higher.
    return std::max(floor, 84 + 40 * rows);
}

void EditorCore::tick() noexcept
{
    try
    {
        runTick();
    }
    catch (...)
    {
    }
}

void EditorCore::runTick()
{
    if (pageSession_)
    {
        pageSession_->sync();
        const std::int32_t content = contentHeight();
        // The host is asked only when the content height changes or is not yet known, so a host
        // that refuses is not asked again on every tick.
        if (!size_.contentHeightKnown || content != lastContentHeight_)
        {
            lastContentHeight_ = content;
            size_.contentHeightKnown = true;
            const PixelSize px = size_.pixels(scale_, content);
            if (px != PixelSize{pixelWidth_, pixelHeight_} && onResizeRequest)
            {
                size_.request(px, false);
                onResizeRequest(px.width, px.height);
            }
        }
    }
    if (webView_ && refreshScale())
    {
        // The logical size is kept and only the pixels follow the new scale; the stored pixel size
        // waits for onSize.
        const PixelSize px{toPixels(logicalWidth_), toPixels(logicalHeight_)};
        if (px != PixelSize{pixelWidth_, pixelHeight_})
            requestResize(px, false);
    }
}

// Returns true only when the scale changed. The old scale is saved in size_ before it is
// overwritten.
bool EditorCore::refreshScale()
{
    if (!parent_)
        return false;
    const double s = platform_.windowScale(parent_);
    if (s == scale_)
        return false;
    size_.previousScale = scale_;
    size_.previousScaleValid = true;
    scale_ = s;
    if (webView_)
        webView_->setScale(s);
    return true;
}

// Takes the window from the caller, so it works before attach has set a parent. Unlike
// refreshScale it updates the pixel size at once and does not tell the web view.
bool EditorCore::rescaleForParent(WindowHandle window) noexcept
{
    try
    {
        const double s = platform_.windowScale(window);
        if (s == scale_)
            return false;
        size_.previousScale = scale_;
        size_.previousScaleValid = true;
        scale_ = s;
        pixelWidth_ = toPixels(logicalWidth_);
        pixelHeight_ = toPixels(logicalHeight_);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void EditorCore::onSize(std::int32_t pixelWidth, std::int32_t pixelHeight) noexcept
{
    try
    {
        // The scale must be current before the divisions below: 1200 pixels at a scale of 1.5 are
        // 800 logical units, but at a stale 1.0 they would be stored as 1200.
        refreshScale();
        pixelWidth_ = pixelWidth;
        pixelHeight_ = pixelHeight;
        logicalWidth_ = pixelWidth / scale_;
        logicalHeight_ = pixelHeight / scale_;
        // accept runs first, so the size model is updated even without an engine; the wanted size
        // is saved only when it returns true.
        if (size_.accept({pixelWidth, pixelHeight}, scale_, contentHeight()) && engine_)
            engine_->setEditorSize(engine::SavedEditorSize{size_.wantedWidth, size_.wantedHeight});
        // Hosts size a view before attaching it: then only the model changes.
        if (webView_)
            webView_->resize(pixelWidth, pixelHeight);
    }
    catch (...)
    {
    }
}

} // namespace kelmar::editor
