// The WebView2 operations the web view host uses, as a port of our own: environment and
// controller creation, the controller, the core web view with its events, resource requests with
// deferrals, and web messages. Strings are UTF-16, as WebView2 gives them. Every call, completion
// and event runs on the UI thread that created the web view; events and completions arrive
// through its message loop, never from inside a call. References are shared pointers; an object
// that is not offered by the runtime (an older interface) answers false or nullopt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelmar::editor::webview2
{

using HResult = std::int32_t;

constexpr bool succeeded(HResult hr) noexcept
{
    return hr >= 0;
}

inline constexpr HResult kOk = 0;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);

// COREWEBVIEW2_COLOR: the control's background.
struct BackgroundColour
{
    std::uint8_t a = 0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const BackgroundColour&) const = default;
};

struct Bounds
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool operator==(const Bounds&) const = default;
};

enum class ProcessFailedKind : std::uint8_t
{
    browserProcessExited,
    renderProcessExited,
    other, // unresponsive render process, exited frame or utility process, ...
};

enum class KeyEventKind : std::uint8_t
{
    keyDown,
    keyUp,
    systemKeyDown,
    systemKeyUp,
    other,
};

// One custom scheme registration of the environment options.
struct SchemeRegistration
{
    std::u16string scheme;
    bool treatAsSecure = false;
    bool hasAuthorityComponent = false;
    std::u16string allowedOrigin;
};

// The settings flags the host changes; absent ones belong to a settings interface the runtime
// lacks and are skipped.
struct Settings
{
    virtual ~Settings() = default;
    virtual void putIsStatusBarEnabled(bool) = 0;
    virtual void putIsZoomControlEnabled(bool) = 0;
    virtual void putAreDefaultContextMenusEnabled(bool) = 0;
    virtual void putAreDevToolsEnabled(bool) = 0;
    // ICoreWebView2Settings3 and later; false when the interface is missing.
    virtual bool putAreBrowserAcceleratorKeysEnabled(bool) = 0;
    virtual bool putIsGeneralAutofillEnabled(bool) = 0;
    virtual bool putIsPasswordAutosaveEnabled(bool) = 0;
    virtual bool putIsPinchZoomEnabled(bool) = 0;
    virtual bool putIsSwipeNavigationEnabled(bool) = 0;
};

struct Deferral
{
    virtual ~Deferral() = default;
    virtual void complete() = 0;
};

// The arguments of one web resource request; kept alive while held.
struct ResourceRequest
{
    virtual ~ResourceRequest() = default;
    // The request's URI; empty when it has none.
    virtual std::u16string uri() = 0;
    // CreateWebResourceResponse over a copy of body, then put_Response. A failed creation puts a
    // null response.
    virtual void respond(std::span<const std::uint8_t> body, std::int32_t status,
                         std::u16string_view reason, std::u16string_view headers) = 0;
    virtual std::shared_ptr<Deferral> deferral() = 0;
};

struct WebMessage
{
    virtual ~WebMessage() = default;
    // get_Source; nullopt when the call fails or the string is null.
    virtual std::optional<std::u16string> source() = 0;
    // TryGetWebMessageAsString; nullopt for a message that is not a string.
    virtual std::optional<std::u16string> text() = 0;
};

struct AcceleratorKey
{
    virtual ~AcceleratorKey() = default;
    virtual KeyEventKind kind() = 0;
    virtual std::uint32_t virtualKey() = 0;
    virtual std::int32_t lParam() = 0;
    virtual void putHandled(bool) = 0;
};

using Token = std::int64_t;

struct CoreWebView
{
    virtual ~CoreWebView() = default;
    virtual std::shared_ptr<Settings> settings() = 0;
    virtual void addScriptToExecuteOnDocumentCreated(std::u16string_view script) = 0;
    virtual void addWebResourceRequestedFilter(std::u16string_view uri) = 0;
    virtual void navigate(std::u16string_view uri) = 0;
    virtual void postWebMessageAsString(std::u16string_view text) = 0;
    // done: the error code and the result as JSON text (nullopt for a null result). A failed
    // HRESULT at once means done never runs.
    virtual HResult
    executeScript(std::u16string_view script,
                  std::function<void(HResult, std::optional<std::u16string>)> done) = 0;

    virtual Token addWebResourceRequested(
        std::function<void(const std::shared_ptr<ResourceRequest>&)> handler) = 0;
    virtual Token addWebMessageReceived(std::function<void(WebMessage&)> handler) = 0;
    // The handler answers whether to cancel the navigation to the URI.
    virtual Token addNavigationStarting(std::function<bool(std::u16string_view uri)> handler) = 0;
    virtual Token addNavigationCompleted(std::function<void(bool isSuccess)> handler) = 0;
    // The handler answers put_Handled.
    virtual Token addNewWindowRequested(std::function<bool()> handler) = 0;
    virtual Token addProcessFailed(std::function<void(ProcessFailedKind)> handler) = 0;
    virtual void remove(Token token) = 0;
};

struct Controller
{
    virtual ~Controller() = default;
    virtual std::shared_ptr<CoreWebView> coreWebView() = 0;
    virtual void putBounds(Bounds bounds) = 0;
    virtual void putIsVisible(bool visible) = 0;
    virtual void close() = 0;
    virtual Token addAcceleratorKeyPressed(std::function<void(AcceleratorKey&)> handler) = 0;
    virtual void removeAcceleratorKeyPressed(Token token) = 0;
    // ICoreWebView2Controller2 to 4; false when the runtime lacks the interface.
    virtual bool putDefaultBackgroundColour(BackgroundColour colour) = 0;
    virtual bool putShouldDetectMonitorScaleChanges(bool detect) = 0;
    virtual bool putAllowExternalDrop(bool allow) = 0;
    virtual bool putRasterizationScale(double scale) = 0;
};

// The window handle WebView2 parents its control to, as the port passes it along.
using ParentWindow = void*;

using ControllerCompletion = std::function<void(HResult, std::shared_ptr<Controller>)>;

struct Environment
{
    virtual ~Environment() = default;
    // Creation with options carrying the default background colour; false when the runtime
    // cannot create with options (ICoreWebView2Environment10 or the options interface missing),
    // and then nothing was started.
    virtual bool createControllerWithOptions(ParentWindow host, BackgroundColour background,
                                             ControllerCompletion done) = 0;
    virtual void createController(ParentWindow host, ControllerCompletion done) = 0;
};

using EnvironmentCompletion = std::function<void(HResult, std::shared_ptr<Environment>)>;

// CreateCoreWebView2EnvironmentWithOptions with the installed runtime. scheme is absent when the
// options lack ICoreWebView2EnvironmentOptions4. A failed HRESULT at once means done never runs.
struct Runtime
{
    virtual ~Runtime() = default;
    virtual bool offersSchemeRegistration() = 0;
    virtual HResult createEnvironment(std::u16string_view userDataFolder,
                                      const std::optional<SchemeRegistration>& scheme,
                                      EnvironmentCompletion done) = 0;
};

} // namespace kelmar::editor::webview2
