/*
 * Runs a WebView2 page in a host child window and carries messages, frames, keys and pointer drags
 * between page and editor. Start-up is a chain: the constructor makes the window and asks for an
 * environment, whose completion asks for a controller, whose completion installs the handlers and
 * loads the start page. Until then posted messages queue up and scripts answer with an empty
 * string. A frame request is held open until a frame comes, or one frame is stored until it is
 * requested. Start-up completions reach the view through a shared link that the destructor clears.
 */
#include "editor/webview/host/web_view_host.h"

#include "editor/webview/host/host_messages.h"
#include "editor/webview/host/utf16.h"
#include "page/assets/ui_route.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace kelmar::editor
{
namespace
{

using webview2::HResult;

constexpr unsigned kVisibilityTimer = 1;
constexpr unsigned kPointerHoldTimer = 2;
constexpr unsigned kPointerHoldStepMs = 10;
constexpr std::u16string_view kFrameType = u"application/octet-stream";

// Runs its scope in a DPI awareness context and restores the thread's previous one.
class ScopedThreadDpiContext
{
public:
    ScopedThreadDpiContext(HostPlatform& platform, DpiContext context)
        : platform_(platform), previous_(platform.setThreadDpiContext(context))
    {
    }
    ~ScopedThreadDpiContext()
    {
        // A previous context of 0 means there is nothing to restore.
        if (previous_ != 0)
            platform_.setThreadDpiContext(previous_);
    }
    ScopedThreadDpiContext(const ScopedThreadDpiContext&) = delete;
    ScopedThreadDpiContext& operator=(const ScopedThreadDpiContext&) = delete;

private:
    HostPlatform& platform_;
    DpiContext previous_;
};

// Sets an environment variable for its scope; an absent one is removed again.
class ScopedEnvironmentVariable
{
public:
    // The old value is read in the initialiser list, before the body overwrites the variable.
    ScopedEnvironmentVariable(HostPlatform& platform, std::u16string_view name,
                              std::u16string_view value)
        : platform_(platform), name_(name), previous_(platform.environmentVariable(name))
    {
        platform_.setEnvironmentVariable(name_, std::u16string(value));
    }
    ~ScopedEnvironmentVariable() { platform_.setEnvironmentVariable(name_, previous_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    HostPlatform& platform_;
    std::u16string name_;
    std::optional<std::u16string> previous_;
};

// WebView2's completions and events return into its message loop: nothing may unwind there.
template <typename F>
void guarded(F&& f) noexcept
{
    try
    {
        f();
    }
    catch (...)
    {
    }
}

void makeResourceResponse(webview2::ResourceRequest& request, std::span<const std::uint8_t> body,
                          std::u16string_view contentType, std::int32_t status)
{
    request.respond(body, status, status == 200 ? u"OK" : u"Not Found",
                    responseHeaders(contentType));
}

// Widens each char as it stands, which is right for bytes below 0x80 alone; text that may hold
// more goes through utf8ToWide.
std::u16string asciiToWide(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace

// platform and runtime are kept by reference and must outlive the view. A failed start does not
// throw for the HRESULT: the object stays usable and its host window shows the failure text.
WebViewWin::WebViewWin(HostPlatform& platform, webview2::Runtime& runtime, WindowHandle parent,
                       int width, int height, PageMessageHandler onMessage,
                       FrameRequestHandler onFrameRequested)
    : platform_(platform), runtime_(runtime), parent_(parent), width_(width), height_(height),
      onMessage_(std::move(onMessage)), onFrameRequested_(std::move(onFrameRequested)),
      link_(std::make_shared<Link>(Link{this})), scaledPointer_(platform.pointer(), 1.0)
{
    platform_.pinModule();
    // The hold works in page pixels through scaledPointer_; the scale of 1.0 is a placeholder
    // until startPointerHold sets the measured one.
    pointerHold_ = std::make_unique<PointerHold>(
        scaledPointer_, [this](double travel, bool fine, std::function<void()> done)
        { reportTravel(travel, fine, std::move(done)); });
    {
        // A Win32 window takes its DPI awareness from the thread that creates it, so the thread
        // enters the parent's context for this block.
        const ScopedThreadDpiContext dpi(platform_, platform_.windowDpiContext(parent_));
        host_ = platform_.createHostWindow(parent_, width_, height_, *this);
    }

    std::optional<webview2::SchemeRegistration> scheme;
    if (runtime_.offersSchemeRegistration())
        scheme = webview2::SchemeRegistration{u"kelmar", true, true, std::u16string(kUiOrigin)};
    const std::u16string folder = userDataFolder(platform_, parent_);

    // A DPI-unaware host gets its WebView2 drawn through a visual, which scales it correctly.
    std::optional<ScopedEnvironmentVariable> hostingMode;
    if (platform_.awareness(platform_.windowDpiContext(parent_)) == DpiAwareness::unaware)
        hostingMode.emplace(platform_, kHostingModeVariable, kWindowToVisual);
    const HResult hr = runtime_.createEnvironment(
        folder, scheme,
        [link = link_](HResult result, std::shared_ptr<webview2::Environment> environment)
        {
            guarded(
                [&]
                {
                    if (link->view == nullptr)
                        return;
                    // A success code without an environment counts as a failure too and is shown
                    // as kFail.
                    if (!webview2::succeeded(result) || !environment)
                        link->view->showStartFailure(webview2::succeeded(result) ? webview2::kFail
                                                                                 : result);
                    else
                        link->view->environmentCreated(std::move(environment));
                });
        });
    // The variable belongs to the whole process, so it is put back as soon as the call returns
    // rather than at the end of the constructor.
    hostingMode.reset();
    if (!webview2::succeeded(hr))
        showStartFailure(hr);
}

// The order matters. The link is cleared first, so a start-up completion arriving from now on
// finds no view. The hold ends while the host window and its timer still exist, and a held request
// is completed while the browser is still open. The handlers, which capture this, are removed
// before the controller closes, and the window goes after the layer and controller placed in it.
WebViewWin::~WebViewWin()
{
    link_->view = nullptr;
    endPointerHold();
    dropHeldRequest();
    if (coreView_)
        for (const webview2::Token token : tokens_)
            coreView_->remove(token);
    layer_.reset();
    if (controller_)
    {
        controller_->removeAcceleratorKeyPressed(acceleratorToken_);
        controller_->putIsVisible(false);
        controller_->close();
    }
    platform_.destroyHostWindow(host_);
    pointerHold_.reset();
}

// WebView2 processes with the same user data folder share one browser process, so hosts of
// different DPI awareness get different folders: a per-monitor host uses the plain name and the
// others add a suffix. Without a local application-data folder the result is empty.
std::u16string WebViewWin::userDataFolder(HostPlatform& platform, WindowHandle parent)
{
    const std::optional<std::u16string> base = platform.localAppDataFolder();
    if (!base)
        return {};
    std::u16string folder = *base + u"\\Kelmar Audio\\Vantorel\\WebView2-1";
    switch (platform.awareness(platform.windowDpiContext(parent)))
    {
    case DpiAwareness::unaware:
        folder += u"-Unaware";
        break;
    case DpiAwareness::systemAware:
        folder += u"-SystemAware";
        break;
    case DpiAwareness::perMonitorAware:
        break;
    }
    return folder;
}

webview2::BackgroundColour WebViewWin::backgroundColour() const noexcept
{
    // Transparent over the native traces, else the editor's dark grey.
    return layer_ ? webview2::BackgroundColour{0, 0, 0, 0}
                  : webview2::BackgroundColour{255, 0x1C, 0x1C, 0x20};
}

void WebViewWin::environmentCreated(std::shared_ptr<webview2::Environment> environment)
{
    environment_ = std::move(environment);
    // Read before the next line switches the thread. The completion can run after this scope has
    // ended, and it sets this context before doing anything else.
    const DpiContext captured = platform_.threadDpiContext();
    const ScopedThreadDpiContext dpi(platform_, platform_.windowDpiContext(parent_));
    // Captures the link and not this, because the editor may close before the controller arrives.
    // The platform is captured by reference and is used even then, so it must outlive the
    // completion.
    auto done = [link = link_, captured, &platform = platform_](
                    HResult result, std::shared_ptr<webview2::Controller> controller)
    {
        guarded(
            [&]
            {
                platform.setThreadDpiContext(captured);
                if (link->view == nullptr)
                {
                    // Too late: the editor closed; no browser window may linger.
                    if (controller)
                    {
                        controller->putIsVisible(false);
                        controller->close();
                    }
                    return;
                }
                if (!webview2::succeeded(result) || !controller)
                    link->view->showStartFailure(webview2::succeeded(result) ? webview2::kFail
                                                                             : result);
                else
                    link->view->controllerCreated(std::move(controller));
            });
    };
    // done is not moved here: if this call returns false, the plain createController still needs
    // it. That path passes no colour, and controllerCreated sets it for both.
    if (!environment_->createControllerWithOptions(host_, backgroundColour(), done))
        environment_->createController(host_, std::move(done));
}

// The scripts, the request filter and the handlers go in before the navigation. A document-created
// script runs in documents made after it was added, and the start page itself is served by the
// resource handler, so navigating earlier would miss both.
void WebViewWin::controllerCreated(std::shared_ptr<webview2::Controller> controller)
{
    const ScopedThreadDpiContext dpi(platform_, platform_.windowDpiContext(parent_));
    controller_ = std::move(controller);
    coreView_ = controller_->coreWebView();
    controller_->putDefaultBackgroundColour(backgroundColour());
    // The scale comes from setScale alone; with detection on, WebView2 would change it by itself
    // when the window moves to another monitor.
    controller_->putShouldDetectMonitorScaleChanges(false);
    controller_->putAllowExternalDrop(false);
    controller_->putRasterizationScale(scale_);
    if (layer_)
        layer_->setBounds(width_, height_, scale_);
    {
        const ScopedThreadDpiContext placed(platform_, platform_.windowDpiContext(parent_));
        placeHost();
    }
    // Taken as visible first, so that the poll makes a call only if the window turns out to be
    // hidden or minimised.
    hostVisible_ = true;
    pollVisibility();
    if (!coreView_)
        return;
    applySettings();
    acceleratorToken_ = controller_->addAcceleratorKeyPressed(
        [this](webview2::AcceleratorKey& key) { guarded([&] { onAcceleratorKeyPressed(key); }); });
    coreView_->addScriptToExecuteOnDocumentCreated(kFocusAndKeyScript);
    coreView_->addScriptToExecuteOnDocumentCreated(kPointerHoldScript);
    coreView_->addWebResourceRequestedFilter(kSchemeFilter);
    addHandlers();
    navigateToStartPage();
    for (const std::u16string& message : pendingMessages_)
        coreView_->postWebMessageAsString(message);
    // They went out in the order they were queued; from here on postMessage sends directly.
    pendingMessages_.clear();
}

void WebViewWin::applySettings()
{
    const std::shared_ptr<webview2::Settings> settings = coreView_->settings();
    if (!settings)
        return;
    settings->putIsStatusBarEnabled(false);
    settings->putIsZoomControlEnabled(false);
    settings->putIsGeneralAutofillEnabled(false);
    settings->putIsPasswordAutosaveEnabled(false);
    settings->putIsPinchZoomEnabled(false);
    settings->putIsSwipeNavigationEnabled(false);
    settings->putAreDefaultContextMenusEnabled(false);
    settings->putAreDevToolsEnabled(false);
    settings->putAreBrowserAcceleratorKeysEnabled(false);
}

void WebViewWin::addHandlers()
{
    // These handlers can hold a plain this because the destructor removes them by the stored
    // tokens.
    tokens_.push_back(coreView_->addWebResourceRequested(
        [this](const std::shared_ptr<webview2::ResourceRequest>& request)
        { guarded([&] { onWebResourceRequested(request); }); }));
    tokens_.push_back(
        coreView_->addWebMessageReceived([this](webview2::WebMessage& message)
                                         { guarded([&] { onWebMessageReceived(message); }); }));
    // Only the page's own documents load; every other navigation is cancelled.
    tokens_.push_back(
        coreView_->addNavigationStarting([](std::u16string_view uri) { return !isUiUri(uri); }));
    tokens_.push_back(coreView_->addNavigationCompleted(
        [this](bool ok) { guarded([&] { onNavigationCompleted(ok); }); }));
    // No window opens and nothing is navigated.
    tokens_.push_back(coreView_->addNewWindowRequested([] { return true; }));
    tokens_.push_back(coreView_->addProcessFailed([this](webview2::ProcessFailedKind kind)
                                                  { guarded([&] { onProcessFailed(kind); }); }));
}

void WebViewWin::navigateToStartPage()
{
    // Cleared before navigating, so that a failure of this load shows the failure text instead of
    // being taken for a later navigation.
    pageLoaded_ = false;
    if (coreView_)
        coreView_->navigate(kStartPage);
}

// Gives the window, the browser and the trace layer the same size. Callers enter the parent's DPI
// context first, so that the sizes are read in the parent's pixels.
void WebViewWin::placeHost()
{
    platform_.setWindowPos(host_, width_, height_);
    if (controller_)
        controller_->putBounds({0, 0, width_, height_});
    if (layer_)
        layer_->setBounds(width_, height_, scale_);
}

void WebViewWin::onTimer(unsigned id)
{
    if (id == kVisibilityTimer)
        pollVisibility();
    else if (id == kPointerHoldTimer)
        stepPointerHold();
}

void WebViewWin::pollVisibility()
{
    // A minimised top-level window still counts as visible in Win32, hence the separate test of
    // the root.
    const bool visible = platform_.isWindowVisible(host_) && !platform_.isRootIconic(parent_);
    if (layer_)
        layer_->setHostVisible(visible);
    // The layer is told at each poll, the controller on a change. Before there is a controller the
    // state is not stored; controllerCreated sets it and polls again.
    if (visible == hostVisible_ || !controller_)
        return;
    hostVisible_ = visible;
    // After a failure the browser stays hidden even when the window reappears, since it would
    // cover the failure text.
    controller_->putIsVisible(visible && !failed_);
}

void WebViewWin::resize(int width, int height)
{
    // Stored even before there is a controller; controllerCreated places the browser from these
    // values.
    width_ = width;
    height_ = height;
    const ScopedThreadDpiContext dpi(platform_, platform_.windowDpiContext(parent_));
    placeHost();
}

void WebViewWin::setScale(double scale)
{
    scale_ = scale;
    if (controller_)
        controller_->putRasterizationScale(scale);
    if (layer_)
        layer_->setBounds(width_, height_, scale_);
}

void WebViewWin::postMessage(std::string_view text)
{
    std::u16string wide = utf8ToWide(text);
    if (coreView_)
        coreView_->postWebMessageAsString(wide);
    else
        pendingMessages_.push_back(std::move(wide));
}

// done gets the script's result if that is a string, and an empty string for other types, errors
// or a missing page. WebView2 returns results as JSON: a script yielding abc arrives as "abc" in
// quotes and is answered without them, while 42 is answered with an empty string.
void WebViewWin::evaluate(std::string_view script, std::function<void(std::string)> done)
{
    if (!coreView_)
    {
        if (done)
            done({});
        return;
    }
    // Shared, because both the completion and the path for a script that did not start need the
    // callback.
    auto shared = std::make_shared<std::function<void(std::string)>>(std::move(done));
    const HResult started = coreView_->executeScript(
        utf8ToWide(script),
        [shared](HResult hr, std::optional<std::u16string> result)
        {
            guarded(
                [&]
                {
                    const std::function<void(std::string)>& answer = *shared;
                    if (!answer)
                        return;
                    std::string value;
                    if (webview2::succeeded(hr) && result)
                    {
                        // Parsing with exceptions off turns malformed JSON into a discarded value,
                        // which is not a string and leaves the answer empty.
                        const nlohmann::json parsed =
                            nlohmann::json::parse(wideToUtf8(*result), nullptr, false);
                        if (parsed.is_string())
                            value = parsed.get<std::string>();
                    }
                    answer(std::move(value));
                });
        });
    // A script that cannot start still answers, so that nobody waits for it.
    if (!webview2::succeeded(started) && *shared)
        (*shared)({});
}

bool WebViewWin::startNativeTraces(const NativeTraceSetup& setup)
{
    // The old layer goes before the new one is made, so the host window does not carry two at
    // once.
    layer_.reset();
    layer_ = platform_.createTraceLayer(host_, setup);
    // A platform without a layer leaves the traces to the page.
    if (!layer_)
        return false;
    layer_->setBounds(width_, height_, scale_);
    layer_->setHostVisible(hostVisible_);
    // The page becomes transparent over the layer's window.
    platform_.setClipChildren(host_, false);
    platform_.invalidate(host_);
    // backgroundColour looks at layer_, so this has to follow the assignment above to get the
    // transparent colour.
    if (controller_)
        controller_->putDefaultBackgroundColour(backgroundColour());
    return true;
}

void WebViewWin::stopNativeTraces()
{
    layer_.reset();
    platform_.setClipChildren(host_, true);
    platform_.invalidate(host_);
}

void WebViewWin::setTraceView(const TraceView& view)
{
    if (layer_)
        layer_->setView(view);
}

// Assets and unknown paths are answered on the spot; a frame request may stay open after this
// handler returns.
void WebViewWin::onWebResourceRequested(const std::shared_ptr<webview2::ResourceRequest>& request)
{
    const UiRoute route = routeUiUri(wideToUtf8(request->uri()));
    switch (route.kind)
    {
    case UiRoute::Kind::asset:
        makeResourceResponse(*request, route.asset->body, asciiToWide(route.asset->mimeType), 200);
        break;
    case UiRoute::Kind::notFound:
        makeResourceResponse(*request, {}, u"text/plain", 404);
        break;
    case UiRoute::Kind::frame:
        holdFrameRequest(request);
        break;
    }
}

// At most one request is held. It is stored before onFrameRequested_ runs, so a sendFrame made
// from inside that callback finds it and answers it directly.
void WebViewWin::holdFrameRequest(const std::shared_ptr<webview2::ResourceRequest>& request)
{
    // An older request ends with an empty frame.
    if (heldRequest_)
        answerHeldRequest({});
    heldRequest_ = request;
    // The deferral keeps the request open once the handler has returned; without it WebView2 would
    // take the request as finished and a later answer would be lost.
    heldDeferral_ = request->deferral();
    if (pendingFramePresent_)
    {
        const std::vector<std::uint8_t> frame = std::exchange(pendingFrame_, {});
        // A flag of its own, because an empty vector can be a real frame: sendFrame accepts zero
        // bytes.
        pendingFramePresent_ = false;
        answerHeldRequest(frame);
    }
    // Every request asks for the next frame, also one a pending frame answered: the next frame
    // is made while the page draws this one.
    if (onFrameRequested_)
        onFrameRequested_(*this);
}

// Needs a held request, which both callers make sure of. The response is set before the deferral
// completes, as completing it is what releases the request to the page.
void WebViewWin::answerHeldRequest(std::span<const std::uint8_t> body)
{
    makeResourceResponse(*heldRequest_, body, kFrameType, 200);
    dropHeldRequest();
}

// Also ends a request without giving it a response, as on teardown or after the render process
// exited. With nothing held it does nothing.
void WebViewWin::dropHeldRequest()
{
    if (heldDeferral_)
        heldDeferral_->complete();
    heldRequest_.reset();
    heldDeferral_.reset();
}

void WebViewWin::sendFrame(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    if (heldRequest_)
    {
        answerHeldRequest(copy);
        return;
    }
    // One slot: a second frame sent before the next request replaces the first, so the page gets
    // the newest.
    pendingFrame_ = std::move(copy);
    pendingFramePresent_ = true;
}

// Messages from other sources are dropped. Those with a focus, key or hold tag are used up here,
// and the rest reach onMessage_ as UTF-8.
void WebViewWin::onWebMessageReceived(webview2::WebMessage& message)
{
    const ScopedThreadDpiContext dpi(platform_, platform_.windowDpiContext(parent_));
    const std::optional<std::u16string> source = message.source();
    if (!source || !isUiUri(*source))
        return;
    // The first message from the page's own documents marks it ready, even one that carries no
    // text.
    if (!pageReady_)
    {
        pageReady_ = true;
        if (layer_)
            layer_->setPageReady(true);
    }
    const std::optional<std::u16string> text = message.text();
    if (!text)
        return;
    const std::u16string_view t = *text;
    if (t.starts_with(kFocusTag))
    {
        // Anything but "1" after the tag clears the focus flag, which onAcceleratorKeyPressed
        // reads.
        editableFocus_ = t.substr(kFocusTag.size()) == u"1";
        return;
    }
    if (t.starts_with(kKeyTag))
    {
        forwardKey(t.substr(kKeyTag.size()));
        return;
    }
    if (t.starts_with(kHoldTag))
    {
        // A second start during a hold is ignored, which keeps the first anchor. Unknown hold
        // messages end here too and do not reach the editor.
        if (t == u"kelmarHold:start" && !holdsPointer())
            startPointerHold();
        else if (t == u"kelmarHold:end")
            endPointerHold();
        return;
    }
    if (onMessage_)
        onMessage_(*this, wideToUtf8(t));
}

// Takes keys that the page's script sends as text, while onAcceleratorKeyPressed takes those
// WebView2 raises itself. Text that does not parse is dropped. The virtual key is mapped through
// the platform to build the lParam a Win32 key message carries.
void WebViewWin::forwardKey(std::u16string_view rest)
{
    const std::optional<ForwardedKey> key = parseForwardedKey(rest);
    if (!key)
        return;
    const std::uint32_t lParam = forwardedKeyLParam(*key, platform_.mapVirtualKey(key->code));
    platform_.postKeyMessage(parent_, key->down ? KeyMessage::keyDown : KeyMessage::keyUp,
                             key->code, lParam);
}

void WebViewWin::onAcceleratorKeyPressed(webview2::AcceleratorKey& key)
{
    // A text field keeps its keys.
    if (editableFocus_)
        return;
    // Stays a key-down for the kinds keyDown and other.
    KeyMessage message = KeyMessage::keyDown;
    switch (key.kind())
    {
    case webview2::KeyEventKind::keyUp:
        message = KeyMessage::keyUp;
        break;
    case webview2::KeyEventKind::systemKeyDown:
        message = KeyMessage::systemKeyDown;
        break;
    case webview2::KeyEventKind::systemKeyUp:
        message = KeyMessage::systemKeyUp;
        break;
    case webview2::KeyEventKind::keyDown:
    case webview2::KeyEventKind::other:
        break;
    }
    const std::uint32_t vk = key.virtualKey();
    const std::int64_t lParam = key.lParam();
    // Marked as handled so that the browser does not act on a key the parent window is about to
    // get.
    key.putHandled(true);
    platform_.postKeyMessage(parent_, message, vk, lParam);
}

// Device pixels per page pixel. A client width of 1200 for a width_ of 800 at scale_ 1 gives 1200
// * 1 / 800 = 1.5. The division is done in double, so a width_ of 0 gives infinity or NaN, which
// the test below turns away.
double WebViewWin::pageScale()
{
    const double scale = static_cast<double>(platform_.clientWidth(host_)) * scale_ / width_;
    // A host window without a width yet measures nothing; without a usable scale either, the
    // drag counts device pixels rather than dividing by zero.
    if (std::isfinite(scale) && scale > 0.0)
        return scale;
    return std::isfinite(scale_) && scale_ > 0.0 ? scale_ : 1.0;
}

void WebViewWin::startPointerHold()
{
    const double s = pageScale();
    // Set before the hold begins, since its start position and later readings must use the same
    // scale. It stays fixed for the whole drag.
    scaledPointer_.setScale(s);
    const PointerPoint physical = platform_.pointer().position();
    const PointerPoint p{physical.x / s, physical.y / s};
    pointerHold_->setStartPosition(p);
    pointerHold_->begin();
    // begin refuses when the button is already up, as after a quick click; then no timer is
    // started.
    if (pointerHold_->active())
    {
        // This anchor follows where the pointer lands after each step, while PointerHold keeps its
        // own at the start for the final move back.
        anchor_ = p;
        platform_.setTimer(host_, kPointerHoldTimer, kPointerHoldStepMs);
    }
}

// Runs at each tick of the hold timer: ends the hold if the button is up, measures the distance
// from the anchor, puts the pointer back and passes the distance on.
void WebViewWin::stepPointerHold()
{
    if (pointerHold_->active())
        pointerHold_->endIfReleased();
    if (!pointerHold_->active())
    {
        platform_.killTimer(host_, kPointerHoldTimer);
        return;
    }
    PointerControl& pointer = platform_.pointer();
    const double s = scaledPointer_.scale();
    const PointerPoint q = pointer.position();
    const double x = q.x / s;
    const double y = q.y / s;
    // At scale 1.5 an anchor at device y 300 is page y 200; a pointer at 306 reads as 204, so dy
    // is 4.
    const double dy = y - anchor_.y;
    // Back to the anchor, which then is where the pointer actually landed.
    if (!(x == anchor_.x && y == anchor_.y))
    {
        pointer.moveTo({std::round(anchor_.x * s), std::round(anchor_.y * s)});
        // Read back because rounding or a screen edge can put the pointer elsewhere; taking the
        // intended anchor would count that difference as travel at the next tick.
        const PointerPoint landed = pointer.position();
        anchor_ = {landed.x / s, landed.y / s};
    }
    // Called even when the pointer stood still, so that pressing or releasing Shift alone is still
    // reported.
    pointerHold_->move(dy, platform_.shiftHeld(), pointer.now());
}

void WebViewWin::endPointerHold()
{
    if (!holdsPointer())
        return;
    // The timer stops here instead of at its next tick, so no step runs for a hold that is over.
    platform_.killTimer(host_, kPointerHoldTimer);
    pointerHold_->end();
}

// Each path must call done: PointerHold sends nothing more while a report is unanswered, and the
// drag would stall in the page.
void WebViewWin::reportTravel(double travel, bool fine, std::function<void()> done)
{
    const std::string script = travelScript(travel, fine);
    if (!coreView_)
    {
        done();
        return;
    }
    const HResult started =
        coreView_->executeScript(utf8ToWide(script), [done](HResult, std::optional<std::u16string>)
                                 { guarded([&] { done(); }); });
    if (!webview2::succeeded(started))
        done();
}

void WebViewWin::onNavigationCompleted(bool isSuccess)
{
    if (isSuccess)
    {
        pageLoaded_ = true;
        // A load that succeeds after a failure takes the text away and shows the browser again,
        // unless the window itself is hidden.
        if (failed_)
        {
            failed_ = false;
            platform_.setWindowText(host_, {});
            platform_.invalidate(host_);
            if (controller_)
                controller_->putIsVisible(hostVisible_);
        }
        return;
    }
    // A failed later navigation leaves a loaded page alone.
    if (!pageLoaded_)
        showFailure(kLoadFailureText);
}

// A browser exit is shown as a failure at once. A render process exit clears what belonged to the
// lost document and reloads the start page as long as the restart budget allows.
void WebViewWin::onProcessFailed(webview2::ProcessFailedKind kind)
{
    switch (kind)
    {
    case webview2::ProcessFailedKind::browserProcessExited:
        endPointerHold();
        showFailure(kBrowserExitedText);
        return;
    case webview2::ProcessFailedKind::renderProcessExited:
        pageLoaded_ = false;
        endPointerHold();
        setPageNotReady();
        // The document that asked for this frame is gone, so the request is ended without one.
        dropHeldRequest();
        // Otherwise the reloaded page's first request would be answered with a frame stored for
        // the old one.
        pendingFrame_.clear();
        pendingFramePresent_ = false;
        // The field that had the focus went with the page; a flag left true would keep accelerator
        // keys from the parent window.
        editableFocus_ = false;
        if (restartBudget_.allow(platform_.steadyNanos()))
            navigateToStartPage();
        else
            showFailure(kKeepsFailingText);
        return;
    case webview2::ProcessFailedKind::other:
        return;
    }
}

void WebViewWin::showStartFailure(HResult hr)
{
    showFailure(startFailureText(hr));
}

// The text belongs to the host window, so the browser above it is hidden first. It works without a
// controller too, as when start-up fails.
void WebViewWin::showFailure(std::u16string_view text)
{
    failed_ = true;
    if (controller_)
        controller_->putIsVisible(false);
    setPageNotReady();
    platform_.setWindowText(host_, text);
    platform_.invalidate(host_);
}

void WebViewWin::setPageNotReady()
{
    // The next message from the page sets it again and tells the layer.
    pageReady_ = false;
    if (layer_)
        layer_->setPageReady(false);
}

} // namespace kelmar::editor
