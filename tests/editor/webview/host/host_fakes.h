// Test doubles of the web view host's ports: a WebView2 runtime whose completions wait until the
// test delivers them (as the UI thread's message loop would), a controller and core web view that
// record every call and let the test raise their events, resource requests with deferrals, and a
// window system that records the host window's life.
#pragma once

#include "editor/webview/host/host_platform.h"
#include "editor/webview/host/webview2_port.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmar::editor::testing
{

using namespace webview2;

// Settings are kept by name in one map, so a missing key means that the host never set it or that
// the setter was refused. The void setters always record; those returning bool go through put.
struct FakeSettings final : Settings
{
    void putIsStatusBarEnabled(bool v) override { set["statusBar"] = v; }
    void putIsZoomControlEnabled(bool v) override { set["zoomControl"] = v; }
    void putAreDefaultContextMenusEnabled(bool v) override { set["contextMenus"] = v; }
    void putAreDevToolsEnabled(bool v) override { set["devTools"] = v; }
    bool putAreBrowserAcceleratorKeysEnabled(bool v) override { return put("acceleratorKeys", v); }
    bool putIsGeneralAutofillEnabled(bool v) override { return put("autofill", v); }
    bool putIsPasswordAutosaveEnabled(bool v) override { return put("passwordAutosave", v); }
    bool putIsPinchZoomEnabled(bool v) override { return put("pinchZoom", v); }
    bool putIsSwipeNavigationEnabled(bool v) override { return put("swipeNavigation", v); }

    // With newer false the call returns false and records nothing, as a runtime without that
    // interface would answer. The host must cope with the refusal.
    bool put(const std::string& name, bool v)
    {
        if (!newer)
            return false;
        set[name] = v;
        return true;
    }

    bool newer = true; // the runtime offers the newer settings interfaces
    std::map<std::string, bool> set;
};

// A count and not a flag, so a test can tell a deferral completed twice from one completed once.
struct FakeDeferral final : Deferral
{
    void complete() override { ++completed; }
    int completed = 0;
};

struct FakeRequest final : ResourceRequest
{
    explicit FakeRequest(std::u16string u) : address(std::move(u)) {}

    std::u16string uri() override { return address; }
    // The bytes and texts are copied, so the caller's buffers may go away after the call. A second
    // answer overwrites the first.
    void respond(std::span<const std::uint8_t> b, std::int32_t s, std::u16string_view r,
                 std::u16string_view h) override
    {
        responded = true;
        body.assign(b.begin(), b.end());
        status = s;
        reason = r;
        headers = h;
    }
    // Each call makes a new deferral and only the newest stays reachable here. A null
    // deferralTaken means that the handler never asked for one.
    std::shared_ptr<Deferral> deferral() override
    {
        deferralTaken = std::make_shared<FakeDeferral>();
        return deferralTaken;
    }

    std::u16string address;
    bool responded = false;
    std::vector<std::uint8_t> body;
    std::int32_t status = 0;
    std::u16string reason;
    std::u16string headers;
    std::shared_ptr<FakeDeferral> deferralTaken;
};

// An empty content stands for a page message that was not a string.
struct FakeMessage final : WebMessage
{
    FakeMessage(std::optional<std::u16string> s, std::optional<std::u16string> t)
        : from(std::move(s)), content(std::move(t))
    {
    }
    std::optional<std::u16string> source() override { return from; }
    std::optional<std::u16string> text() override { return content; }
    std::optional<std::u16string> from;
    std::optional<std::u16string> content;
};

// The test fills in the fields, passes the key to the controller's onKey and then reads handled to
// see whether the host consumed it.
struct FakeKey final : AcceleratorKey
{
    KeyEventKind kind() override { return k; }
    std::uint32_t virtualKey() override { return vk; }
    std::int32_t lParam() override { return l; }
    void putHandled(bool h) override { handled = h; }

    KeyEventKind k = KeyEventKind::keyDown;
    std::uint32_t vk = 0;
    std::int32_t l = 0;
    bool handled = false;
};

// Each event has one handler slot, which a later registration replaces. Tests raise an event by
// calling the stored function, so the host must have registered first; calling an empty
// std::function throws.
struct FakeCoreWebView final : CoreWebView
{
    std::shared_ptr<Settings> settings() override { return settingsObject; }
    void addScriptToExecuteOnDocumentCreated(std::u16string_view s) override
    {
        scripts.emplace_back(s);
    }
    void addWebResourceRequestedFilter(std::u16string_view f) override { filters.emplace_back(f); }
    void navigate(std::u16string_view uri) override
    {
        // Navigations and posts share this list, so their relative order can be checked; the texts
        // themselves go into separate lists.
        calls.push_back("navigate");
        navigations.emplace_back(uri);
    }
    void postWebMessageAsString(std::u16string_view text) override
    {
        calls.push_back("post");
        posted.emplace_back(text);
    }
    HResult executeScript(std::u16string_view script,
                          std::function<void(HResult, std::optional<std::u16string>)> done) override
    {
        // The script is recorded even when scriptStart makes the call fail. In that case the
        // completion is dropped and must not be expected later. On success it takes the single
        // scriptDone slot, replacing one still waiting there.
        executed.emplace_back(script);
        if (!succeeded(scriptStart))
            return scriptStart;
        scriptDone = std::move(done);
        return kOk;
    }
    Token
    addWebResourceRequested(std::function<void(const std::shared_ptr<ResourceRequest>&)> h) override
    {
        onResource = std::move(h);
        return add("resource");
    }
    Token addWebMessageReceived(std::function<void(WebMessage&)> h) override
    {
        onMessage = std::move(h);
        return add("message");
    }
    Token addNavigationStarting(std::function<bool(std::u16string_view)> h) override
    {
        onNavigationStarting = std::move(h);
        return add("navigationStarting");
    }
    Token addNavigationCompleted(std::function<void(bool)> h) override
    {
        onNavigationCompleted = std::move(h);
        return add("navigationCompleted");
    }
    Token addNewWindowRequested(std::function<bool()> h) override
    {
        onNewWindow = std::move(h);
        return add("newWindow");
    }
    Token addProcessFailed(std::function<void(ProcessFailedKind)> h) override
    {
        onProcessFailed = std::move(h);
        return add("processFailed");
    }
    // The name is looked up by token, and at throws for a token that was never given out. The
    // handler function stays in its slot, so a test can still raise the event after removal and
    // see how the host reacts.
    void remove(Token token) override { removed.push_back(handlers.at(token)); }

    // Tokens count up from 1 across all events: if resource is registered first and message
    // second, they get 1 and 2. The added and removed lists can then be compared by name.
    Token add(const std::string& name)
    {
        handlers[++lastToken] = name;
        added.push_back(name);
        return lastToken;
    }

    // A message from the page.
    void message(std::optional<std::u16string> text,
                 std::optional<std::u16string> source = u"kelmar://ui/index.html")
    {
        // The message lives only for this call, so a handler must take what it needs before it
        // returns.
        FakeMessage m(std::move(source), std::move(text));
        onMessage(m);
    }
    // The request is returned after the handler has run, so the test can see at once whether it
    // was answered or deferred, and can follow a deferred one to its end.
    std::shared_ptr<FakeRequest> request(std::u16string uri)
    {
        auto r = std::make_shared<FakeRequest>(std::move(uri));
        onResource(r);
        return r;
    }

    std::shared_ptr<FakeSettings> settingsObject = std::make_shared<FakeSettings>();
    std::vector<std::u16string> scripts;
    std::vector<std::u16string> filters;
    std::vector<std::u16string> navigations;
    std::vector<std::u16string> posted;
    std::vector<std::string> calls;
    std::function<void(HResult, std::optional<std::u16string>)> scriptDone;
    // Completes the newest script; its completion may start the next one.
    void finishScript(HResult hr, std::optional<std::u16string> result)
    {
        // The slot is emptied before the call. Clearing it afterwards would erase the completion
        // that a script started from within done had just stored there.
        auto done = std::exchange(scriptDone, {});
        done(hr, std::move(result));
    }
    std::vector<std::u16string> executed;
    HResult scriptStart = kOk;
    std::function<void(const std::shared_ptr<ResourceRequest>&)> onResource;
    std::function<void(WebMessage&)> onMessage;
    std::function<bool(std::u16string_view)> onNavigationStarting;
    std::function<void(bool)> onNavigationCompleted;
    std::function<bool()> onNewWindow;
    std::function<void(ProcessFailedKind)> onProcessFailed;
    std::map<Token, std::string> handlers;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    Token lastToken = 0;
};

// Records the last value of most properties but the whole history of visibility changes. The
// optional fields separate a property never set from one set to false or zero.
struct FakeController final : Controller
{
    std::shared_ptr<CoreWebView> coreWebView() override { return core; }
    void putBounds(Bounds b) override { bounds = b; }
    void putIsVisible(bool v) override { visible.push_back(v); }
    void close() override { ++closed; }
    Token addAcceleratorKeyPressed(std::function<void(AcceleratorKey&)> h) override
    {
        onKey = std::move(h);
        // A fixed token is enough for the one key handler. It differs from the initial
        // removedKeyToken of 0, so a test can tell that the host removed the handler with the
        // token it was given.
        return 77;
    }
    void removeAcceleratorKeyPressed(Token t) override { removedKeyToken = t; }
    bool putDefaultBackgroundColour(BackgroundColour c) override
    {
        background = c;
        return true;
    }
    bool putShouldDetectMonitorScaleChanges(bool d) override
    {
        detectScale = d;
        return true;
    }
    bool putAllowExternalDrop(bool a) override
    {
        externalDrop = a;
        return true;
    }
    bool putRasterizationScale(double s) override
    {
        scale = s;
        return true;
    }

    std::shared_ptr<FakeCoreWebView> core = std::make_shared<FakeCoreWebView>();
    std::optional<Bounds> bounds;
    std::vector<bool> visible;
    int closed = 0;
    std::function<void(AcceleratorKey&)> onKey;
    Token removedKeyToken = 0;
    std::optional<BackgroundColour> background;
    std::optional<bool> detectScale;
    std::optional<bool> externalDrop;
    std::optional<double> scale;
};

// Creation only stores the completion; the runtime's deliverController calls it later. At most one
// creation can wait, since both ways of creating share the pending slot.
struct FakeEnvironment final : Environment
{
    bool createControllerWithOptions(ParentWindow, BackgroundColour background,
                                     ControllerCompletion done) override
    {
        // A refusal keeps neither the colour nor the completion, so a host that wants a controller
        // must then call createController, which plainCreation reveals.
        if (!withOptions)
            return false;
        optionsBackground = background;
        pending = std::move(done);
        return true;
    }
    void createController(ParentWindow, ControllerCompletion done) override
    {
        plainCreation = true;
        pending = std::move(done);
    }

    bool withOptions = true;
    std::optional<BackgroundColour> optionsBackground;
    bool plainCreation = false;
    ControllerCompletion pending;
};

// Plays the two asynchronous steps of starting up. The controller and its core exist from the
// beginning, so a test can configure them before delivery or inspect them afterwards.
struct FakeRuntime final : Runtime
{
    bool offersSchemeRegistration() override { return schemes; }
    HResult createEnvironment(std::u16string_view folder,
                              const std::optional<SchemeRegistration>& s,
                              EnvironmentCompletion done) override
    {
        userDataFolder = folder;
        scheme = s;
        // The hook runs inside the call, after the arguments are recorded and before anything is
        // returned. A test can use it to capture state that holds only during creation, such as
        // environment variables.
        if (onCreate)
            onCreate();
        // If immediate is a failure code, the completion is discarded and the host learns of the
        // failure from the return value alone; deliverEnvironment must not be called then.
        if (succeeded(immediate))
            pending = std::move(done);
        return immediate;
    }

    // The message loop delivers the environment, then the controller.
    void deliverEnvironment(HResult hr = kOk)
    {
        auto done = std::exchange(pending, {});
        // A failed delivery hands over a null environment together with the code.
        done(hr, succeeded(hr) ? environment : nullptr);
    }
    void deliverController(HResult hr = kOk)
    {
        // The completion is in the environment, so this works only after the host has received the
        // environment and asked it for a controller. Otherwise the slot is empty and the call
        // throws.
        auto done = std::exchange(environment->pending, {});
        done(hr, succeeded(hr) ? controller : nullptr);
    }
    // Relies on the host asking for its controller while the environment completion runs, since
    // nothing happens between the two deliveries.
    void start()
    {
        deliverEnvironment();
        deliverController();
    }
    FakeCoreWebView& core() { return *controller->core; }

    bool schemes = true;
    HResult immediate = kOk;
    std::function<void()> onCreate;
    std::u16string userDataFolder;
    std::optional<SchemeRegistration> scheme;
    EnvironmentCompletion pending;
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
};

// Keeps every value it was given in order, so tests can check both the final state and how often
// the host repeated a call. For views only the number is kept.
struct FakeLayer final : TraceLayer
{
    void setBounds(int w, int h, double s) override { bounds.push_back({w, h, s}); }
    void setHostVisible(bool v) override { hostVisible.push_back(v); }
    void setPageReady(bool r) override { pageReady.push_back(r); }
    void setView(const TraceView&) override { ++views; }

    struct Size
    {
        int width;
        int height;
        double scale;
        bool operator==(const Size&) const = default;
    };
    std::vector<Size> bounds;
    std::vector<bool> hostVisible;
    std::vector<bool> pageReady;
    int views = 0;
    // The counter lives outside the layer so that it can still be read once the layer is gone.
    // Null means that nobody is counting.
    int* destroyed = nullptr;
    ~FakeLayer() override
    {
        if (destroyed)
            ++*destroyed;
    }
};

// A pointer in physical pixels that the test moves and presses.
struct FakePointer final : PointerControl
{
    PointerPoint position() override { return at; }
    bool primaryButtonDown() override { return down; }
    double now() override { return time; }
    void hideCursor() override { ++hidden; }
    void showCursor() override { ++shown; }
    void beginHold() override { calls.push_back("begin"); }
    void endHold() override { calls.push_back("end"); }
    // The new place is also stored as the current one, so the next position() reports it, as with
    // a real pointer that was moved.
    void moveTo(PointerPoint p) override
    {
        moves.push_back(p);
        at = p;
    }

    // The button starts pressed, so a test can begin in the middle of a drag. Time stands still
    // until the test changes it.
    PointerPoint at{300, 200};
    bool down = true;
    double time = 1.0;
    int hidden = 0;
    int shown = 0;
    // Holds the begin and end calls in order, which shows whether each hold was closed.
    std::vector<std::string> calls;
    std::vector<PointerPoint> moves;
};

// Equality compares all three parts, so a test can match the posted keys against a whole expected
// list.
struct PostedKey
{
    KeyMessage message;
    std::uint64_t wParam;
    std::int64_t lParam;
    bool operator==(const PostedKey&) const = default;
};

// Most answers come from plain fields that the test sets, and most calls leave their mark in
// others. Window arguments are ignored, because there is a single window.
struct FakeHostPlatform final : HostPlatform
{
    void pinModule() override { ++pins; }
    DpiContext windowDpiContext(WindowHandle) override { return parentContext; }
    DpiContext threadDpiContext() override { return threadContext; }
    DpiContext setThreadDpiContext(DpiContext c) override
    {
        // The previous context is returned so that the caller can put it back. From 17, setting 18
        // returns 17, and setting 17 again returns 18 and leaves the thread as it was.
        return std::exchange(threadContext, c);
    }
    DpiAwareness awareness(DpiContext) override { return parentAwareness; }
    std::optional<std::u16string> environmentVariable(std::u16string_view name) override
    {
        const auto it = variables.find(std::u16string(name));
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    }
    void setEnvironmentVariable(std::u16string_view name,
                                const std::optional<std::u16string>& value) override
    {
        // An empty optional removes the variable, so restoring one that was unset before makes it
        // unset again and not an empty string.
        if (value)
            variables[std::u16string(name)] = *value;
        else
            variables.erase(std::u16string(name));
    }
    std::optional<std::u16string> localAppDataFolder() override { return appData; }
    WindowHandle createHostWindow(WindowHandle, int w, int h, HostWindowEvents& e) override
    {
        // The pointer is borrowed from the host, and tests raise window events through it. It is
        // valid from creation until destroyHostWindow clears it.
        events = &e;
        size = {w, h};
        // The thread's context is captured at this moment, since the host may switch back right
        // afterwards. A test can then see that the window was created in 18 and not in the initial
        // 17.
        createdIn = threadContext;
        // The address of a member serves as a handle that is not null and differs between
        // platforms; it is never used as a real window.
        return reinterpret_cast<WindowHandle>(&window);
    }
    void destroyHostWindow(WindowHandle) override
    {
        events = nullptr;
        ++destroyed;
    }
    void setWindowPos(WindowHandle, int w, int h) override { size = {w, h}; }
    void setWindowText(WindowHandle, std::u16string_view t) override { text = t; }
    std::u16string windowText(WindowHandle) override { return text; }
    void invalidate(WindowHandle) override { ++invalidated; }
    void setClipChildren(WindowHandle, bool c) override { clipChildren = c; }
    bool isWindowVisible(WindowHandle) override { return visible; }
    bool isRootIconic(WindowHandle) override { return iconic; }
    // Timers are only recorded and never fire by themselves. Each entry pairs the id with its
    // interval in milliseconds.
    void setTimer(WindowHandle, unsigned id, unsigned ms) override { timers.push_back({id, ms}); }
    void killTimer(WindowHandle, unsigned id) override { killed.push_back(id); }
    int clientWidth(WindowHandle) override { return clientPixels; }
    PointerControl& pointer() override { return mouse; }
    bool shiftHeld() override { return shift; }
    // The offset keeps the result different from the input, so 30 becomes 130 and a test notices
    // if the host passes on the unmapped code.
    std::uint32_t mapVirtualKey(std::uint32_t code) override { return code + 100; }
    void postKeyMessage(WindowHandle, KeyMessage m, std::uint64_t w, std::int64_t l) override
    {
        keys.push_back({m, w, l});
    }
    std::int64_t steadyNanos() override { return now; }
    std::unique_ptr<TraceLayer> createTraceLayer(WindowHandle, const NativeTraceSetup&) override
    {
        auto made = std::make_unique<FakeLayer>();
        // The layer counts its destruction in this platform, so the platform must outlive each
        // layer that it made.
        made->destroyed = &layersDestroyed;
        // Ownership goes to the caller and this pointer only observes the newest layer. It is not
        // cleared when the layer dies, so look at layersDestroyed before using it late in a test.
        layer = made.get();
        return made;
    }

    int window = 0;
    int pins = 0;
    // The parent and thread contexts start out different, so a switch from one to the other shows
    // up in createdIn.
    DpiContext parentContext = 18;
    DpiContext threadContext = 17;
    DpiContext createdIn = 0;
    DpiAwareness parentAwareness = DpiAwareness::perMonitorAware;
    std::map<std::u16string, std::u16string> variables;
    std::optional<std::u16string> appData = u"C:\\Users\\u\\AppData\\Local";
    HostWindowEvents* events = nullptr;
    std::pair<int, int> size;
    int destroyed = 0;
    std::u16string text;
    int invalidated = 0;
    std::optional<bool> clipChildren;
    bool visible = true;
    bool iconic = false;
    std::vector<unsigned> killed;
    std::vector<std::pair<unsigned, unsigned>> timers;
    int clientPixels = 800;
    FakePointer mouse;
    bool shift = false;
    std::vector<PostedKey> keys;
    // The clock moves only when the test writes here, which makes timing results exact.
    std::int64_t now = 0;
    FakeLayer* layer = nullptr;
    int layersDestroyed = 0;
};

} // namespace kelmar::editor::testing
