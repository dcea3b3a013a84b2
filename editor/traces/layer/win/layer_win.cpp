/*
 * Puts the trace layer on screen through a disabled child window, a DirectComposition tree and a
 * Direct3D 11 swap chain. LayerWin lives on the UI thread and passes the host's calls to its
 * control, which comes back through LayerWindowPort to place, compose and show the window. Two
 * threads share one State with it: the vblank thread signals an event at each tick, and the render
 * thread waits on that event, draws and presents. News for the UI thread travels as messages
 * posted to the child window. Destruction has a fixed order: shut the core down, stop the threads,
 * detach the window, drop the composition objects, then destroy the window.
 */
#include "editor/traces/layer/win/layer_win.h"

#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/layer_shared.h"
#include "editor/traces/layer/layer_surface.h"
#include "editor/traces/layer/render_scheduler.h"
#include "editor/traces/layer/trace_layer_control.h"
#include "editor/traces/layer/vblank_loop.h"
#include "engine/capture/monotonic_nanos.h"

// The per-window DPI calls came with Windows 10 1607.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0A00
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// After windows.h, which they need.
#include <d3d11.h>
#include <dcomp.h>
#include <dxgi1_3.h>
#include <mutex>
#include <optional>
#include <wrl/client.h>

namespace kelmar::editor
{
namespace
{

using Microsoft::WRL::ComPtr;

constexpr wchar_t kClassName[] = L"KelmarVantorelTraceLayer";
constexpr UINT kGraphicsLostMessage = WM_APP + 1;
constexpr UINT kMonitorChangedMessage = WM_APP + 2;
constexpr DWORD kThreadEndWait = 2000;      // ms per thread at destruction
constexpr LONGLONG kSwapChainWait = -20000; // 2 ms, relative, in 100 ns units
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which older SDK headers lack.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// The graphics entry points, loaded when first needed: a system without them gets an inert
// layer instead of a module that cannot load.
struct GraphicsEntryPoints
{
    decltype(&D3D11CreateDevice) createDevice = nullptr;
    decltype(&CreateDXGIFactory1) createFactory = nullptr;
    decltype(&DCompositionCreateDevice2) createComposition = nullptr;
};

// Gives null when the library or the function is missing, so callers test the pointer before use.
// The library is searched for in the system directory only and stays loaded, because the returned
// pointer is used for the rest of the process.
template <typename Function>
Function entryPoint(const wchar_t* library, const char* name) noexcept
{
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return nullptr;
    // Through the generic function pointer type, which any function pointer converts from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const GraphicsEntryPoints& graphics() noexcept
{
    // The UI, render and vblank threads all come here; a local static is initialised once even
    // when they arrive together. A null entry is kept as well, so a missing library is not looked
    // for again.
    static const GraphicsEntryPoints entries{
        entryPoint<decltype(&D3D11CreateDevice)>(L"d3d11.dll", "D3D11CreateDevice"),
        entryPoint<decltype(&CreateDXGIFactory1)>(L"dxgi.dll", "CreateDXGIFactory1"),
        entryPoint<decltype(&DCompositionCreateDevice2)>(L"dcomp.dll",
                                                         "DCompositionCreateDevice2")};
    return entries;
}

HINSTANCE moduleInstance() noexcept
{
    HMODULE module = nullptr;
    // Looks the module up by an address inside it, which gives the DLL holding this code rather
    // than the host's executable. The reference count is left alone, so there is nothing to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleInstance), &module);
    return module;
}

HANDLE createTimer() noexcept
{
    // Systems that do not know the high-resolution flag refuse it, and an ordinary timer takes
    // over with coarser timing. Both kinds reset themselves once a wait has taken them, so one
    // expiry wakes one wait.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    return timer ? timer : CreateWaitableTimerW(nullptr, FALSE, nullptr);
}

void armTimer(HANDLE timer, LONGLONG relative) noexcept
{
    LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units, and the zero period below makes the timer
    // fire once. Arming a timer that is still pending replaces its due time.
    due.QuadPart = relative;
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

void closeHandle(HANDLE& handle) noexcept
{
    if (handle)
        CloseHandle(handle);
    // Clearing the caller's handle makes a second call do nothing, which the clean-up paths rely
    // on when they run more than once.
    handle = nullptr;
}

// Sets the calling thread's DPI awareness context for one scope.
class ThreadDpiScope
{
public:
    explicit ThreadDpiScope(DPI_AWARENESS_CONTEXT context) noexcept
        : previous_(SetThreadDpiAwarenessContext(context))
    {
    }
    ~ThreadDpiScope()
    {
        // Null means that the switch was refused, so the thread still has its old context and
        // there is nothing to restore.
        if (previous_)
            SetThreadDpiAwarenessContext(previous_);
    }
    ThreadDpiScope(const ThreadDpiScope&) = delete;
    ThreadDpiScope& operator=(const ThreadDpiScope&) = delete;

private:
    DPI_AWARENESS_CONTEXT previous_;
};

// What the layer and its two threads share; also the core's surface through LayerSurface. The
// render objects belong to the render thread, the output to the vblank thread.
class State final : public SchedulerPort, public VblankPort, public SurfacePort
{
public:
    // The surface and the core need each other: the core takes the surface by reference here, and
    // attach gives the surface the core once both exist. Failures to create a handle are not
    // reported here; handlesValid tells the layer afterwards.
    State(DisplayPacer& pacer, TraceLayerCallbacks callbacks, LayerRendererFactory renderers)
        : surface(shared, *this), core(pacer, std::move(callbacks), surface, coreConfig()),
          renderers_(std::move(renderers))
    {
        surface.attach(core);
        // Manual reset, unlike the events below: once set it stays set, so both threads and each
        // later wait see the stop. The others release one wait per signal, and a signal set before
        // the wait begins is kept for it.
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        vblankEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        controlEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        activateEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        deadlineTimer = createTimer();
        waitTimer = createTimer();
    }

    // Runs on whichever thread drops the last reference, which can be a worker that outlived the
    // layer. No other thread uses the render objects or the output by then, so they are released
    // without a lock.
    ~State()
    {
        releaseRenderObjects();
        output_.Reset();
        for (HANDLE* handle :
             {&stopEvent, &vblankEvent, &controlEvent, &activateEvent, &deadlineTimer, &waitTimer})
            closeHandle(*handle);
    }

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    bool handlesValid() const noexcept
    {
        // Each handle matters, since WaitForMultipleObjects fails as a whole when one handle in
        // its array is invalid.
        return stopEvent && vblankEvent && controlEvent && activateEvent && deadlineTimer &&
               waitTimer;
    }

    void setLayerWindow(HWND window) noexcept
    {
        const std::lock_guard lock(windowLock);
        layerWindow = window;
    }

    // SchedulerPort
    Wake wait() override
    {
        // The order is the priority: when several are signalled, the wait reports the lowest
        // index. Stop comes first, and a due deadline is handled before a new vertical blank. Only
        // the reported auto-reset object is reset, so the others are still signalled for the next
        // wait.
        const HANDLE handles[] = {stopEvent, deadlineTimer, vblankEvent, controlEvent};
        switch (WaitForMultipleObjects(4, handles, FALSE, INFINITE))
        {
        case WAIT_OBJECT_0:
            return Wake::stop;
        case WAIT_OBJECT_0 + 1:
            return Wake::deadline;
        case WAIT_OBJECT_0 + 2:
            return Wake::vblank;
        case WAIT_OBJECT_0 + 3:
            return Wake::control;
        default:
            return Wake::failed;
        }
    }
    double now() override { return static_cast<double>(engine::monotonicNanos()) / 1e9; }
    // due is a positive count of 100 ns units from now; the minus sign makes it relative. A delay
    // of 5 ms arrives as 50000 and is armed as -50000.
    void armDeadline(std::int64_t due) override { armTimer(deadlineTimer, -due); }
    void cancelDeadline() override { CancelWaitableTimer(deadlineTimer); }
    void activate() override { SetEvent(activateEvent); }

    // VblankPort
    void waitForActivation() override
    {
        const HANDLE handles[] = {stopEvent, activateEvent};
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    }
    MonitorId windowMonitor() override
    {
        // Held across the monitor lookup, so the UI thread cannot clear and destroy the window
        // between the test and the call.
        const std::lock_guard lock(windowLock);
        if (!layerWindow)
            return 0;
        return reinterpret_cast<MonitorId>(
            MonitorFromWindow(layerWindow, MONITOR_DEFAULTTONEAREST));
    }
    bool findOutput(MonitorId monitor, double& rate) override;
    void releaseOutput() override { output_.Reset(); }
    // A missing output counts as a failed wait, on which VblankLoop falls back to its timer.
    bool waitForVBlank() override { return output_ && SUCCEEDED(output_->WaitForVBlank()); }
    void waitForStop(int milliseconds) override
    {
        // Waiting on the stop event instead of sleeping lets destruction cut the fallback tick
        // short.
        WaitForSingleObject(stopEvent, static_cast<DWORD>(milliseconds));
    }
    void postWindowMoved() override { post(kMonitorChangedMessage); }
    void signalVblank() override { SetEvent(vblankEvent); }

    // SurfacePort
    bool createDeviceAndSwapChain(int width, int height) override;
    void releaseDevice() override { releaseRenderObjects(); }
    Wait waitForSwapChain() override
    {
        // Bounds the wait to 2 ms, so a swap chain that is still busy cannot hold up the render
        // thread. The stop event comes first in the array and wins when the chain is ready too.
        armTimer(waitTimer, kSwapChainWait);
        const HANDLE handles[] = {stopEvent, frameLatencyWaitable, waitTimer};
        const DWORD r = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        CancelWaitableTimer(waitTimer);
        switch (r)
        {
        case WAIT_OBJECT_0:
            return Wait::stopped;
        case WAIT_OBJECT_0 + 1:
            return Wait::ready;
        case WAIT_OBJECT_0 + 2:
            return Wait::timedOut;
        default:
            return Wait::failed;
        }
    }
    void releaseTarget() override
    {
        // ResizeBuffers fails while anything still refers to a back buffer. The view is one such
        // reference and its binding in the context is another, so both have to go before a resize.
        targetView_.Reset();
        if (context_)
            context_->ClearState();
    }
    bool resizeBuffers(int width, int height) override
    {
        // Zero buffers and the unknown format keep the present count and format. The waitable flag
        // has to be repeated, because a resize may not drop a flag that the chain was created
        // with.
        return SUCCEEDED(swapChain_->ResizeBuffers(
            0, static_cast<UINT>(width), static_cast<UINT>(height), DXGI_FORMAT_UNKNOWN,
            DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT));
    }
    bool createTarget() override
    {
        // One view of buffer 0 serves until the next resize: with a flip-model chain in Direct3D
        // 11, index 0 stands for the current back buffer after each present.
        ComPtr<ID3D11Texture2D> buffer;
        if (FAILED(swapChain_->GetBuffer(0, __uuidof(ID3D11Texture2D), &buffer)))
            return false;
        return SUCCEEDED(device_->CreateRenderTargetView(buffer.Get(), nullptr, &targetView_));
    }
    bool draw(int width, int height, const RenderParams& params, double ratio) override
    {
        // Passes on the renderer's answer, where true means that drawing failed. Without a view
        // the result is also true and the renderer is not called, since it takes the view by
        // reference.
        return params.view == nullptr ||
               renderer_->draw(context_.Get(), targetView_.Get(), width, height, params.frame,
                               *params.view, ratio, params.barcode);
    }
    bool deviceIntact() override { return device_->GetDeviceRemovedReason() == S_OK; }
    // The sync interval of 1 ties the present to a vertical blank. Success codes such as
    // DXGI_STATUS_OCCLUDED count as presented.
    bool present() override { return SUCCEEDED(swapChain_->Present(1, 0)); }
    void notifyUi() override { post(kGraphicsLostMessage); }

    // The order of these three matters: members are built from top to bottom and destroyed in
    // reverse, so the surface exists before the core that refers to it and outlives it.
    LayerShared shared;
    LayerSurface surface;
    TraceLayerCore core;

    HANDLE stopEvent = nullptr;
    HANDLE vblankEvent = nullptr;
    HANDLE controlEvent = nullptr;
    HANDLE activateEvent = nullptr;
    HANDLE deadlineTimer = nullptr;
    HANDLE waitTimer = nullptr;

    // Posts from the vblank thread and notifyUi stop once destruction has begun.
    std::mutex windowLock;
    HWND layerWindow = nullptr;

    // The UI thread in setBounds and destruction, the render thread when it sets the content.
    std::mutex compositionLock;
    ComPtr<IDCompositionDesktopDevice> compositionDevice;
    ComPtr<IDCompositionTarget> target;
    // The root carries the scale from device pixels to parent-window units; the child below it
    // carries the sub-pixel offset, the rounded clip and the swap chain.
    ComPtr<IDCompositionVisual2> rootVisual;
    ComPtr<IDCompositionVisual2> childVisual;
    ComPtr<IDCompositionRectangleClip> clip;

private:
    static TraceLayerCore::Config coreConfig()
    {
        TraceLayerCore::Config config;
        config.deviceFailureWindow = 5.0;
        // Nanoseconds from the same clock as now(), which gives them in seconds.
        config.clock = [] { return engine::monotonicNanos(); };
        return config;
    }

    void post(UINT message) noexcept
    {
        // The lock keeps the window from being destroyed between the test and the post.
        // PostMessageW does not wait for the UI thread, so holding the lock here cannot block on
        // it. Once the window is cleared, messages are dropped.
        const std::lock_guard lock(windowLock);
        if (layerWindow)
            PostMessageW(layerWindow, message, 0, 0);
    }

    void releaseRenderObjects() noexcept
    {
        // Whatever was made from the device goes before the device itself. The waitable handle
        // belongs to the application and needs its own close. Each member ends up empty, so
        // calling this with no device, or twice, does nothing.
        targetView_.Reset();
        renderer_.reset();
        closeHandle(frameLatencyWaitable);
        swapChain_.Reset();
        context_.Reset();
        device_.Reset();
    }

    LayerRendererFactory renderers_;
    // The render thread's.
    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<IDXGISwapChain2> swapChain_;
    ComPtr<ID3D11RenderTargetView> targetView_;
    std::unique_ptr<LayerRenderer> renderer_;
    HANDLE frameLatencyWaitable = nullptr;
    // The vblank thread's.
    ComPtr<IDXGIOutput> output_;
};

bool State::findOutput(MonitorId monitor, double& rate)
{
    // The old output is dropped first, so a failed search leaves none held and the caller's rate
    // as it was.
    output_.Reset();
    if (!graphics().createFactory)
        return false;
    // A factory lists the adapters and outputs present when it was created, so each search makes a
    // new one to see monitors that have been attached since.
    ComPtr<IDXGIFactory1> factory;
    if (FAILED(graphics().createFactory(__uuidof(IDXGIFactory1), &factory)))
        return false;
    ComPtr<IDXGIAdapter1> adapter;
    // Stops at the first adapter that has the wanted output, because the break below leaves the
    // inner loop only. Passing the address of a ComPtr releases what it held from the turn before.
    for (UINT a = 0; !output_ && SUCCEEDED(factory->EnumAdapters1(a, &adapter)); ++a)
    {
        ComPtr<IDXGIOutput> candidate;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, &candidate)); ++o)
        {
            DXGI_OUTPUT_DESC description{};
            if (SUCCEEDED(candidate->GetDesc(&description)) &&
                reinterpret_cast<MonitorId>(description.Monitor) == monitor)
            {
                output_ = candidate;
                DEVMODEW mode{};
                static_assert(sizeof(DEVMODEW) == 220);
                mode.dmSize = sizeof mode;
                // Frequencies of 0 and 1 stand for the hardware's default rather than a real rate,
                // so they leave rate untouched.
                if (EnumDisplaySettingsW(description.DeviceName, ENUM_CURRENT_SETTINGS, &mode) &&
                    mode.dmDisplayFrequency > 1)
                    rate = mode.dmDisplayFrequency;
                break;
            }
        }
    }
    return output_ != nullptr;
}

// Builds everything in local variables and moves it into the members near the end, so a step that
// fails before then leaves the present device and swap chain in place. Runs on the render thread.
bool State::createDeviceAndSwapChain(int width, int height)
{
    if (!graphics().createDevice)
        return false;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    bool created = false;
    // Tries the graphics hardware first and then WARP, the software rasteriser, so that machines
    // without a usable GPU driver can still draw.
    for (const D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP})
    {
        if (SUCCEEDED(graphics().createDevice(nullptr, type, nullptr,
                                              D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2,
                                              D3D11_SDK_VERSION, &device, nullptr, &context)))
        {
            created = true;
            break;
        }
    }
    if (!created)
        return false;

    // Walks from the device to its adapter and on to the factory that adapter came from, so that
    // the device and the swap chain belong to the same DXGI factory.
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> adapter;
    ComPtr<IDXGIFactory2> factory;
    if (FAILED(device.As(&dxgiDevice)) || FAILED(dxgiDevice->GetAdapter(&adapter)) ||
        FAILED(adapter->GetParent(__uuidof(IDXGIFactory2), &factory)))
        return false;

    DXGI_SWAP_CHAIN_DESC1 description{};
    description.Width = static_cast<UINT>(width);
    description.Height = static_cast<UINT>(height);
    description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    description.Stereo = FALSE;
    description.SampleDesc = {1, 0};
    description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    description.BufferCount = 2;
    // Chains for composition accept only stretch scaling and a flip-model swap effect; the flip
    // model in turn needs at least two buffers and no multisampling. With premultiplied alpha, the
    // renderer has to write colours already multiplied by their alpha.
    description.Scaling = DXGI_SCALING_STRETCH;
    description.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    description.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
    description.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
    ComPtr<IDXGISwapChain1> chain;
    ComPtr<IDXGISwapChain2> chain2;
    // A latency of 1 lets one frame queue at most, so the waitable object becomes ready only when
    // the chain can take the next one.
    if (FAILED(
            factory->CreateSwapChainForComposition(device.Get(), &description, nullptr, &chain)) ||
        FAILED(chain.As(&chain2)) || FAILED(chain2->SetMaximumFrameLatency(1)))
        return false;

    std::unique_ptr<LayerRenderer> renderer;
    // An exception from the factory must not leave the render thread. An empty factory, a throwing
    // one and one that returns null all end in the same failure below.
    try
    {
        if (renderers_)
            renderer = renderers_(device.Get());
    }
    catch (...)
    {
    }
    if (!renderer)
        return false;

    {
        // The layer's destruction resets the visuals under this lock. A render thread that
        // outlives it finds childVisual null here and gives up instead of using a released tree.
        // The commit makes the visual show the new chain.
        const std::lock_guard lock(compositionLock);
        if (!childVisual || FAILED(childVisual->SetContent(chain2.Get())) ||
            FAILED(compositionDevice->Commit()))
            return false;
    }

    // The old chain is released only now that the visual refers to the new one. This also closes
    // the old waitable handle before the last step fetches its successor.
    releaseRenderObjects();
    device_ = std::move(device);
    context_ = std::move(context);
    swapChain_ = std::move(chain2);
    renderer_ = std::move(renderer);
    frameLatencyWaitable = swapChain_->GetFrameLatencyWaitableObject();
    return frameLatencyWaitable != nullptr && frameLatencyWaitable != INVALID_HANDLE_VALUE;
}

DWORD WINAPI renderSchedulerThread(void* parameter)
{
    // Takes over the heap-allocated reference made by startThread, so State lives at least until
    // this routine returns, even if the layer has gone by then.
    const std::unique_ptr<std::shared_ptr<State>> holder(
        static_cast<std::shared_ptr<State>*>(parameter));
    State& state = **holder;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    RenderScheduler(state.shared, state.core, state.surface, state).run();
    return 0;
}

DWORD WINAPI vblankThread(void* parameter)
{
    const std::unique_ptr<std::shared_ptr<State>> holder(
        static_cast<std::shared_ptr<State>*>(parameter));
    State& state = **holder;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    VblankLoop(state.shared, state).run();
    return 0;
}

// A thread with its own reference to state; null when it could not start.
HANDLE startThread(LPTHREAD_START_ROUTINE routine, const std::shared_ptr<State>& state)
{
    // The new thread gets its own counted reference and deletes it when it ends. If no thread
    // starts, nobody else would free it, so it is deleted here.
    auto* reference = new std::shared_ptr<State>(state);
    HANDLE thread = CreateThread(nullptr, 0, routine, reference, 0, nullptr);
    if (!thread)
        delete reference;
    return thread;
}

LRESULT CALLBACK layerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class LayerWin final : public TraceLayerWin, private LayerWindowPort
{
public:
    LayerWin(HWND parent, DisplayPacer& pacer, TraceLayerCallbacks callbacks,
             LayerRendererFactory renderers)
        : parent_(parent),
          state_(std::make_shared<State>(pacer, std::move(callbacks), std::move(renderers)))
    {
        const HINSTANCE instance = moduleInstance();
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = layerWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kClassName;
        // A second layer in the same process finds the class already registered. That failure is
        // ignored, because CreateWindowExW then uses the existing class.
        RegisterClassExW(&windowClass);
        // The window starts hidden at 1 by 1 until the control places and shows it. It has no
        // redirection bitmap, as its pixels come from the composition tree alone, and being
        // disabled it takes no mouse or keyboard input.
        window_ =
            CreateWindowExW(WS_EX_NOREDIRECTIONBITMAP | WS_EX_NOPARENTNOTIFY, kClassName, L"",
                            WS_CHILD | WS_DISABLED, 0, 0, 1, 1, parent, nullptr, instance, nullptr);
        // The first step that fails skips the rest, so threads start only with a window, handles
        // and a composition tree. The control is created either way and is told the outcome, so
        // the public calls have an object to go to.
        const bool usable =
            window_ && state_->handlesValid() && createCompositionTree() && startThreads();
        control_.emplace(state_->core, state_->shared, static_cast<LayerWindowPort&>(*this),
                         usable);
    }

    ~LayerWin() override
    {
        State& state = *state_;
        // Comes before the stop signal, so that a thread still at work finds a core that does
        // nothing more. The flag is set before the event, so a thread woken by the event sees it.
        state.core.shutDown();
        state.shared.stopping.store(true, std::memory_order_release);
        if (state.stopEvent)
            SetEvent(state.stopEvent);
        // A thread stuck in a driver call is left to end alone, holding its own reference.
        for (HANDLE* thread : {&renderThread_, &vblankThread_})
        {
            // Blocks the UI thread for up to 2 s per thread, 4 s in all. Closing the handle
            // afterwards does not end a thread that is still running.
            if (*thread)
                WaitForSingleObject(*thread, kThreadEndWait);
            closeHandle(*thread);
        }
        // From here on State posts no messages and looks up no monitor, so the window can be
        // destroyed even if a thread is still running.
        state.setLayerWindow(nullptr);
        {
            const std::lock_guard lock(state.compositionLock);
            state.childVisual.Reset();
            state.clip.Reset();
            state.rootVisual.Reset();
            state.target.Reset();
            state.compositionDevice.Reset();
        }
        if (window_)
        {
            // Cleared first, so that no message handled during DestroyWindow can reach this
            // object.
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
        }
    }

    LayerWin(const LayerWin&) = delete;
    LayerWin& operator=(const LayerWin&) = delete;

    void setView(const TraceView& view) override { control_->setView(view); }
    void setBounds(int width, int height, double scale) override
    {
        control_->setBounds(width, height, scale);
    }
    void setPageReady(bool ready) override { control_->setPageReady(ready); }
    void setHostVisible(bool visible) override { control_->setHostVisible(visible); }

    void onMessage(UINT message) noexcept
    {
        if (message == kGraphicsLostMessage)
            control_->graphicsLostNotified();
        else if (message == kMonitorChangedMessage)
            control_->windowMoved();
    }

private:
    bool createCompositionTree() noexcept
    {
        State& state = *state_;
        const std::lock_guard lock(state.compositionLock);
        state.compositionDevice.Reset();
        if (!graphics().createComposition)
            return false;
        // The null rendering device keeps the tree independent of Direct3D: after a device failure
        // only the child's content is replaced. The calls run in order and stop at the first
        // failure, and nothing takes effect before the final commit.
        return SUCCEEDED(graphics().createComposition(nullptr, __uuidof(IDCompositionDesktopDevice),
                                                      &state.compositionDevice)) &&
               SUCCEEDED(
                   state.compositionDevice->CreateTargetForHwnd(window_, TRUE, &state.target)) &&
               SUCCEEDED(state.compositionDevice->CreateVisual(&state.rootVisual)) &&
               SUCCEEDED(state.compositionDevice->CreateVisual(&state.childVisual)) &&
               SUCCEEDED(state.compositionDevice->CreateRectangleClip(&state.clip)) &&
               SUCCEEDED(state.childVisual->SetClip(state.clip.Get())) &&
               SUCCEEDED(state.rootVisual->AddVisual(state.childVisual.Get(), FALSE, nullptr)) &&
               SUCCEEDED(state.target->SetRoot(state.rootVisual.Get())) &&
               SUCCEEDED(state.compositionDevice->Commit());
    }

    bool startThreads() noexcept
    {
        // The pointer and the window are set before the threads start, because either thread may
        // post at once and the vblank thread asks for the window's monitor on its first running
        // pass.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        state_->setLayerWindow(window_);
        renderThread_ = startThread(renderSchedulerThread, state_);
        if (renderThread_)
            vblankThread_ = startThread(vblankThread, state_);
        if (vblankThread_)
            return true;
        // Without both threads nothing would be drawn: the layer is inert, as without
        // composition.
        state_->shared.stopping.store(true, std::memory_order_release);
        // Wakes the render thread, which may already be waiting, so that it can be joined.
        // Clearing the window afterwards turns any later post into nothing.
        SetEvent(state_->stopEvent);
        if (renderThread_)
            WaitForSingleObject(renderThread_, kThreadEndWait);
        closeHandle(renderThread_);
        state_->setLayerWindow(nullptr);
        return false;
    }

    // LayerWindowPort
    ClientSize parentClientSize() override
    {
        // GetClientRect answers in the units of the calling thread's DPI context. Per-monitor
        // awareness gives the physical pixels that the layout computation expects, whatever
        // context the host runs in.
        const ThreadDpiScope scope(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        RECT client{};
        if (!GetClientRect(parent_, &client))
            return {};
        return {static_cast<int>(client.right - client.left),
                static_cast<int>(client.bottom - client.top)};
    }
    void placeWindow(const TraceLayerLayout& layout) override
    {
        // The layout's rectangle is in the parent window's own units, so the call has to run in
        // the parent's DPI context; in another one Windows would scale the numbers.
        const ThreadDpiScope scope(GetWindowDpiAwarenessContext(parent_));
        SetWindowPos(window_, HWND_BOTTOM, layout.x, layout.y, layout.width, layout.height,
                     SWP_NOACTIVATE);
    }
    void compose(const TraceLayerLayout& layout) override
    {
        State& state = *state_;
        const std::lock_guard lock(state.compositionLock);
        if (!state.compositionDevice)
            return;
        // Child offset and clip are in device pixels, and the root's scale turns them into window
        // units. With k = 0.8, a trace area starting at device pixel 14 lies at 11.2 units: the
        // window goes to 11, and the offset of 0.25 times 0.8 adds the missing 0.2.
        const auto k = static_cast<float>(layout.windowUnitsPerDevicePixel);
        D2D_MATRIX_3X2_F scale{};
        scale._11 = k;
        scale._22 = k;
        state.rootVisual->SetTransform(scale);
        state.childVisual->SetOffsetX(layout.offsetX);
        state.childVisual->SetOffsetY(layout.offsetY);
        IDCompositionRectangleClip& clip = *state.clip.Get();
        clip.SetLeft(0.0f);
        clip.SetTop(0.0f);
        clip.SetRight(static_cast<float>(layout.surfaceWidth));
        clip.SetBottom(static_cast<float>(layout.surfaceHeight));
        const float r = layout.radius;
        clip.SetTopLeftRadiusX(r);
        clip.SetTopLeftRadiusY(r);
        clip.SetTopRightRadiusX(r);
        clip.SetTopRightRadiusY(r);
        clip.SetBottomLeftRadiusX(r);
        clip.SetBottomLeftRadiusY(r);
        clip.SetBottomRightRadiusX(r);
        clip.SetBottomRightRadiusY(r);
        // Property changes are collected until here and then appear together, so no frame shows
        // the new offset with the old clip.
        state.compositionDevice->Commit();
    }
    void showWindow(bool show) override
    {
        const ThreadDpiScope scope(GetWindowDpiAwarenessContext(parent_));
        // SW_SHOWNA shows the window without activating it, so the host keeps the focus. The call
        // after it puts the window back below its siblings; its zeros are ignored because of the
        // no-move and no-size flags.
        ShowWindow(window_, show ? SW_SHOWNA : SW_HIDE);
        if (show)
            SetWindowPos(window_, HWND_BOTTOM, 0, 0, 0, 0,
                         SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    }
    // Wakes the render thread, whose wait then returns Wake::control.
    void signalControl() override { SetEvent(state_->controlEvent); }

    HWND parent_;
    HWND window_ = nullptr;
    std::shared_ptr<State> state_;
    HANDLE renderThread_ = nullptr;
    HANDLE vblankThread_ = nullptr;
    // Optional because it can be built only once the constructor knows whether the layer is
    // usable. Declared after state_, whose core and shared data it is given, so it is destroyed
    // first.
    std::optional<TraceLayerControl> control_;
};

LRESULT CALLBACK layerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kGraphicsLostMessage || message == kMonitorChangedMessage)
    {
        // The user data is null before startThreads has run and once destruction has cleared it;
        // such messages go to the default procedure.
        if (auto* layer = reinterpret_cast<LayerWin*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        {
            layer->onMessage(message);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

// Null comes back only for a missing pacer. When the window, the graphics libraries or the threads
// fail, the caller still gets a layer, one whose control was told that it is not usable.
std::unique_ptr<TraceLayerWin> createTraceLayer(HWND__* parent, DisplayPacer* pacer,
                                                TraceLayerCallbacks callbacks,
                                                LayerRendererFactory renderers)
{
    if (!pacer)
        return nullptr;
    return std::make_unique<LayerWin>(parent, *pacer, std::move(callbacks), std::move(renderers));
}

} // namespace kelmar::editor
