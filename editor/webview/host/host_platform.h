// HostPlatform: the window-system calls of the web view host, as a port of our own: the module
// pin, DPI contexts, environment variables, the local application-data folder, the host child
// window with its timers and failure text, key messages to the host's window, the pointer and the
// Shift key, the steady clock, and the native trace layer beneath the page. UI thread only.
#pragma once

#include "editor/traces/trace_view.h"
#include "editor/webview/host/pointer_hold.h"
#include "editor/webview/native_trace_setup.h"
#include "editor/webview/web_view.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::editor
{

enum class DpiAwareness : std::uint8_t
{
    unaware,
    systemAware,
    perMonitorAware,
};

// A DPI awareness context; 0 is none.
using DpiContext = std::intptr_t;

enum class KeyMessage : std::uint8_t
{
    keyDown,
    keyUp,
    systemKeyDown,
    systemKeyUp,
};

// What the host window's procedure hands back to its web view.
class HostWindowEvents
{
public:
    // WM_TIMER: 1 polls the visibility, 2 steps the pointer hold.
    virtual void onTimer(unsigned id) = 0;

protected:
    ~HostWindowEvents() = default;
};

// The native trace layer as the web view drives it.
class TraceLayer
{
public:
    virtual ~TraceLayer() = default;
    virtual void setBounds(int width, int height, double scale) = 0;
    virtual void setHostVisible(bool visible) = 0;
    virtual void setPageReady(bool ready) = 0;
    virtual void setView(const TraceView& view) = 0;
};

class HostPlatform
{
public:
    virtual ~HostPlatform() = default;

    // The module stays loaded until the process ends.
    virtual void pinModule() = 0;

    virtual DpiContext windowDpiContext(WindowHandle window) = 0;
    virtual DpiContext threadDpiContext() = 0;
    // Answers the previous context (0 when the call failed).
    virtual DpiContext setThreadDpiContext(DpiContext context) = 0;
    virtual DpiAwareness awareness(DpiContext context) = 0;

    // nullopt when the variable is not set; an empty value is a value.
    virtual std::optional<std::u16string> environmentVariable(std::u16string_view name) = 0;
    // nullopt removes the variable.
    virtual void setEnvironmentVariable(std::u16string_view name,
                                        const std::optional<std::u16string>& value) = 0;
    // FOLDERID_LocalAppData; nullopt when it cannot be read.
    virtual std::optional<std::u16string> localAppDataFolder() = 0;

    // The visible child window of parent that holds WebView2 and the layer, with the dark class
    // brush, its events routed to events and timer 1 running every 250 ms.
    virtual WindowHandle createHostWindow(WindowHandle parent, int width, int height,
                                          HostWindowEvents& events) = 0;
    // Unroutes the events first, then destroys the window.
    virtual void destroyHostWindow(WindowHandle host) = 0;
    // Position 0, 0; no z-order change, no activation.
    virtual void setWindowPos(WindowHandle host, int width, int height) = 0;
    // The failure text painted centred in the window; empty for none.
    virtual void setWindowText(WindowHandle host, std::u16string_view text) = 0;
    virtual std::u16string windowText(WindowHandle host) = 0;
    // The whole window, erased.
    virtual void invalidate(WindowHandle host) = 0;
    virtual void setClipChildren(WindowHandle host, bool clip) = 0;
    virtual bool isWindowVisible(WindowHandle host) = 0;
    // Whether the root window of window is minimised.
    virtual bool isRootIconic(WindowHandle window) = 0;
    virtual void setTimer(WindowHandle host, unsigned id, unsigned milliseconds) = 0;
    virtual void killTimer(WindowHandle host, unsigned id) = 0;
    // The width of host's client area in physical pixels, whatever the thread's DPI awareness.
    virtual int clientWidth(WindowHandle host) = 0;

    // The screen's pointer in physical pixels, for the endless value drag.
    virtual PointerControl& pointer() = 0;
    virtual bool shiftHeld() = 0;

    // MapVirtualKeyW (code, MAPVK_VK_TO_VSC).
    virtual std::uint32_t mapVirtualKey(std::uint32_t code) = 0;
    // PostMessageW: never waits for the window.
    virtual void postKeyMessage(WindowHandle window, KeyMessage message, std::uint64_t wParam,
                                std::int64_t lParam) = 0;

    virtual std::int64_t steadyNanos() = 0;

    // The native trace layer, a child of host; null where the platform has none.
    virtual std::unique_ptr<TraceLayer> createTraceLayer(WindowHandle host,
                                                         const NativeTraceSetup& setup) = 0;
};

} // namespace kelmar::editor
