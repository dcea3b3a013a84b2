// HeadlessHostPlatform: the web view host's window system where there are no windows, as when
// the editor runs in a headless browser: a host window is a record of its size, text and
// timers, and its timers run through the UI thread's loop. The parent is per-monitor aware,
// there is no local application-data folder (the browser gets a temporary profile), no pointer
// to hold, no keys to post and no native trace layer. UI thread only.
#pragma once

#include "editor/webview/host/host_platform.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kelmar::editor::devtools
{

// The UI thread's repeating timers.
class UiTimers
{
public:
    virtual ~UiTimers() = default;
    // Answers the timer's id, never 0.
    virtual unsigned start(unsigned milliseconds, std::function<void()> onTimer) = 0;
    virtual void stop(unsigned id) noexcept = 0;
};

class HeadlessHostPlatform final : public HostPlatform
{
public:
    explicit HeadlessHostPlatform(UiTimers& timers);
    ~HeadlessHostPlatform() override;

    HeadlessHostPlatform(const HeadlessHostPlatform&) = delete;
    HeadlessHostPlatform& operator=(const HeadlessHostPlatform&) = delete;

    struct WindowRecord
    {
        WindowHandle parent = nullptr;
        int width = 0;
        int height = 0;
        std::u16string text;
        bool clipChildren = true;
        HostWindowEvents* events = nullptr;
        std::map<unsigned, unsigned> timers; // the window's timer id to the loop's
    };
    // The record of a live host window, else null.
    const WindowRecord* window(WindowHandle host) const;
    int liveWindows() const noexcept { return static_cast<int>(windows_.size()); }

    void pinModule() override {}
    DpiContext windowDpiContext(WindowHandle) override { return kPerMonitor; }
    DpiContext threadDpiContext() override { return threadContext_; }
    DpiContext setThreadDpiContext(DpiContext context) override;
    DpiAwareness awareness(DpiContext) override { return DpiAwareness::perMonitorAware; }
    std::optional<std::u16string> environmentVariable(std::u16string_view name) override;
    void setEnvironmentVariable(std::u16string_view name,
                                const std::optional<std::u16string>& value) override;
    std::optional<std::u16string> localAppDataFolder() override { return std::nullopt; }
    WindowHandle createHostWindow(WindowHandle parent, int width, int height,
                                  HostWindowEvents& events) override;
    void destroyHostWindow(WindowHandle host) override;
    void setWindowPos(WindowHandle host, int width, int height) override;
    void setWindowText(WindowHandle host, std::u16string_view text) override;
    std::u16string windowText(WindowHandle host) override;
    void invalidate(WindowHandle) override {}
    void setClipChildren(WindowHandle host, bool clip) override;
    bool isWindowVisible(WindowHandle host) override { return window(host) != nullptr; }
    bool isRootIconic(WindowHandle) override { return false; }
    void setTimer(WindowHandle host, unsigned id, unsigned milliseconds) override;
    void killTimer(WindowHandle host, unsigned id) override;
    int clientWidth(WindowHandle host) override;
    PointerControl& pointer() override { return pointer_; }
    bool shiftHeld() override { return false; }
    std::uint32_t mapVirtualKey(std::uint32_t) override { return 0; }
    void postKeyMessage(WindowHandle, KeyMessage, std::uint64_t, std::int64_t) override {}
    std::int64_t steadyNanos() override;
    std::unique_ptr<TraceLayer> createTraceLayer(WindowHandle, const NativeTraceSetup&) override
    {
        return nullptr;
    }

private:
    // A pointer that stays where it is and is never pressed, so no value drag begins.
    struct StillPointer final : PointerControl
    {
        PointerPoint position() override { return {}; }
        bool primaryButtonDown() override { return false; }
        double now() override;
        void hideCursor() override {}
        void showCursor() override {}
        void beginHold() override {}
        void endHold() override {}
        void moveTo(PointerPoint) override {}
    };

    static constexpr DpiContext kPerMonitor = -4;

    WindowRecord* find(WindowHandle host);

    UiTimers& timers_;
    DpiContext threadContext_ = kPerMonitor;
    std::map<WindowHandle, std::unique_ptr<WindowRecord>> windows_;
    StillPointer pointer_;
};

} // namespace kelmar::editor::devtools
