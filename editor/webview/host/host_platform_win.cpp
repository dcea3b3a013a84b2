/*
 * Carries out the host's window-system calls with Win32. The host window keeps the address of its
 * HostWindowEvents in its user data: createHostWindow stores it, hostWindowProc reads it for
 * timers 1 and 2, and destroyHostWindow clears it before the window goes. The window's text
 * doubles as the failure text, and while it is not empty hostWindowProc paints it through
 * paintErrorText. Client width and pointer positions are handled inside a PhysicalPixels scope, so
 * they do not depend on the calling thread's DPI context.
 */
#include "editor/webview/host/host_platform_win.h"

#include "engine/capture/monotonic_nanos.h"

// The per-window DPI calls came with Windows 10 1607.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0A00
#undef _WIN32_WINNT
// Has to be set before windows.h, which uses it to decide which functions it declares.
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// After windows.h, which they need.
#include <cmath>
#include <knownfolders.h>
#include <shlobj.h>
#include <string>

namespace kelmar::editor
{
namespace
{

constexpr wchar_t kClassName[] = L"KelmarVantorelWebViewHost";

// On Windows wchar_t and char16_t are both 16 bits wide, so units are copied one for one and
// surrogate pairs stay whole. The copy also supplies the terminating null that a string_view need
// not have.
std::wstring wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

std::u16string narrowUnits(const wchar_t* text, std::size_t length)
{
    return std::u16string(text, text + length);
}

// Finds the module that contains this very function, which in a plug-in is the DLL and not the
// host's executable. The reference count is left alone, so there is nothing to release.
HINSTANCE moduleInstance() noexcept
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleInstance), &module);
    return module;
}

HBRUSH windowBrush() noexcept
{
    // Process-wide and never deleted: windows of any editor may still paint with it.
    static const HBRUSH brush = CreateSolidBrush(RGB(0x1C, 0x1C, 0x20));
    return brush;
}

// The failure text, centred across and in height, in the system's message font. Throws only
// while reading the text, before painting begins.
void paintErrorText(HWND host)
{
    // The text is read before BeginPaint because its allocation can throw, and an exception after
    // that point would skip EndPaint and the release of the font.
    const int length = GetWindowTextLengthW(host);
    // One unit more than the text, for the null that GetWindowTextW writes; the resize below drops
    // it again.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(host, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(host, &paint);
    RECT client;
    GetClientRect(host, &client);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // Eleven 4-byte fields and five LOGFONTW of 92 bytes make 504. That includes
    // iPaddedBorderWidth, which older target versions leave out, and cbSize tells the system which
    // layout it is given.
    static_assert(sizeof(NONCLIENTMETRICSW) == 504);
    HFONT font = nullptr;
    // Asks for the metrics at the window's own DPI, so the font fits its monitor. If this fails,
    // font stays null and the text is drawn in the device context's default font.
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                   GetDpiForWindow(host)))
        font = CreateFontIndirectW(&metrics.lfMessageFont);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetTextColor(dc, RGB(0xF5, 0xF5, 0xF7));
    SetBkMode(dc, TRANSPARENT);
    RECT measured = client;
    // DT_CALCRECT draws nothing and only sets measured to the size of the wrapped text. DT_VCENTER
    // works for single lines only, so the height is centred by hand.
    DrawTextW(dc, text.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
    RECT placed = client;
    // In a client area 400 high, text 60 high starts at 170. Text higher than the window gets a
    // negative top and is cut equally at both ends.
    placed.top = (client.bottom - (measured.bottom - measured.top)) / 2;
    DrawTextW(dc, text.c_str(), -1, &placed, DT_WORDBREAK | DT_CENTER);
    // The font must be out of the device context before it is deleted, so the old one is selected
    // back first.
    if (old)
        SelectObject(dc, old);
    if (font)
        DeleteObject(font);
    EndPaint(host, &paint);
}

LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null while CreateWindowExW is still running and again after destroyHostWindow has cleared
    // it; timer messages then fall through to the default procedure.
    auto* events = reinterpret_cast<HostWindowEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_TIMER && events && (wParam == 1 || wParam == 2))
    {
        // An exception must not leave a window procedure, since its caller is the system. A failed
        // tick is dropped, and the timer keeps running.
        try
        {
            events->onTimer(static_cast<unsigned>(wParam));
        }
        catch (...)
        {
        }
        return 0;
    }
    if (message == WM_PAINT && GetWindowTextLengthW(window) > 0)
    {
        // Without memory for the text the window is painted plain, so that it is still validated.
        try
        {
            paintErrorText(window);
            return 0;
        }
        catch (...)
        {
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Runs its scope per-monitor aware (version 2), so that positions are physical pixels.
class PhysicalPixels
{
public:
    // The switch applies to the calling thread alone and lasts until the destructor, so the object
    // has to be a named local.
    PhysicalPixels() noexcept
        : previous_(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    {
    }
    ~PhysicalPixels()
    {
        // Null means that the switch failed and the thread's context was never changed. Otherwise
        // the earlier context returns, which lets scopes nest.
        if (previous_)
            SetThreadDpiAwarenessContext(previous_);
    }
    PhysicalPixels(const PhysicalPixels&) = delete;
    PhysicalPixels& operator=(const PhysicalPixels&) = delete;

private:
    DPI_AWARENESS_CONTEXT previous_;
};

// The Windows pointer in physical screen pixels.
class PointerControlWin final : public PointerControl
{
public:
    PointerPoint position() override
    {
        // In a DPI-unaware thread Windows would scale the answer: at 150 percent, physical 1500
        // would read as 1000.
        const PhysicalPixels physical;
        POINT p{};
        GetCursorPos(&p);
        return {static_cast<double>(p.x), static_cast<double>(p.y)};
    }
    bool primaryButtonDown() override
    {
        // GetAsyncKeyState reads the physical buttons and knows nothing of the user's swap
        // setting, so the primary one is chosen here.
        const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
        // The top bit means down at this moment; the mask leaves out the low bit, which tells of
        // an earlier press.
        return (GetAsyncKeyState(button) & 0x8000) != 0;
    }
    double now() override
    {
        LARGE_INTEGER count;
        LARGE_INTEGER frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        // Seconds as a double: a count of 25000000 at a frequency of 10000000 is 2.5.
        return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
    }
    // ShowCursor moves a counter and does not set a state, so each hide needs exactly one show to
    // undo it.
    void hideCursor() override { ShowCursor(FALSE); }
    void showCursor() override { ShowCursor(TRUE); }
    void beginHold() override {}
    void endHold() override {}
    void moveTo(PointerPoint point) override
    {
        // Uses the same units as position, so a point read there and passed back here lands on the
        // same pixel.
        const PhysicalPixels physical;
        SetCursorPos(static_cast<int>(std::lround(point.x)),
                     static_cast<int>(std::lround(point.y)));
    }
};

class Win32HostPlatform final : public HostPlatform
{
public:
    void pinModule() override
    {
        // The address of hostWindowProc picks out this module. The window class is not
        // unregistered here and goes on pointing at that procedure, so the code has to stay in
        // memory.
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&hostWindowProc), &module);
    }

    DpiContext windowDpiContext(WindowHandle window) override
    {
        return reinterpret_cast<DpiContext>(GetWindowDpiAwarenessContext(window));
    }
    DpiContext threadDpiContext() override
    {
        return reinterpret_cast<DpiContext>(GetThreadDpiAwarenessContext());
    }
    DpiContext setThreadDpiContext(DpiContext context) override
    {
        return reinterpret_cast<DpiContext>(
            SetThreadDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)));
    }
    DpiAwareness awareness(DpiContext context) override
    {
        switch (
            GetAwarenessFromDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)))
        {
        case DPI_AWARENESS_UNAWARE:
            return DpiAwareness::unaware;
        case DPI_AWARENESS_SYSTEM_AWARE:
            return DpiAwareness::systemAware;
        // Also takes in the invalid answer, so a context that Windows does not recognise counts as
        // per-monitor aware.
        default:
            return DpiAwareness::perMonitorAware;
        }
    }

    std::optional<std::u16string> environmentVariable(std::u16string_view name) override
    {
        const std::wstring key = wide(name);
        // With no buffer the call answers the size including the null: 4 for "abc" and 1 for an
        // empty value. That leaves 0 for a variable that cannot be read.
        const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
        if (size == 0)
            return std::nullopt;
        std::wstring value(size, L'\0');
        const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), size);
        // This time the length is without the null, 3 for "abc", so success is always below size.
        // If the value grew between the two calls, the answer is the larger size needed, and an
        // empty string is returned.
        return narrowUnits(value.data(), length < size ? length : 0);
    }
    void setEnvironmentVariable(std::u16string_view name,
                                const std::optional<std::u16string>& value) override
    {
        const std::wstring key = wide(name);
        if (value)
            SetEnvironmentVariableW(key.c_str(), wide(*value).c_str());
        else
            SetEnvironmentVariableW(key.c_str(), nullptr);
    }
    std::optional<std::u16string> localAppDataFolder() override
    {
        PWSTR path = nullptr;
        std::optional<std::u16string> folder;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path)
            folder = narrowUnits(path, wcslen(path));
        // Runs after a failure too, as the shell function asks; a null path is ignored. The folder
        // has its own copy by now.
        CoTaskMemFree(path);
        return folder;
    }

    WindowHandle createHostWindow(WindowHandle parent, int width, int height,
                                  HostWindowEvents& events) override
    {
        const HINSTANCE instance = moduleInstance();
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = hostWindowProc;
        windowClass.hInstance = instance;
        windowClass.hbrBackground = windowBrush();
        windowClass.lpszClassName = kClassName;
        // A repeated registration fails harmlessly.
        RegisterClassExW(&windowClass);
        // The size is in the units of the calling thread's DPI context, as no PhysicalPixels scope
        // is opened here.
        HWND host = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                                    0, width, height, parent, nullptr, instance, nullptr);
        if (!host)
            return nullptr;
        // The window keeps only the address, so events has to live until destroyHostWindow is
        // called.
        SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&events));
        // With no callback given, ticks arrive as WM_TIMER in hostWindowProc.
        SetTimer(host, 1, 250, nullptr);
        return host;
    }
    void destroyHostWindow(WindowHandle host) override
    {
        if (!host)
            return;
        // DestroyWindow sends messages to the procedure before it returns. Clearing the pointer
        // first keeps them from reaching an owner that may itself be closing down. The window's
        // timers end with it.
        SetWindowLongPtrW(host, GWLP_USERDATA, 0);
        DestroyWindow(host);
    }
    void setWindowPos(WindowHandle host, int width, int height) override
    {
        SetWindowPos(host, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void setWindowText(WindowHandle host, std::u16string_view text) override
    {
        SetWindowTextW(host, wide(text).c_str());
    }
    std::u16string windowText(WindowHandle host) override
    {
        const int length = GetWindowTextLengthW(host);
        if (length <= 0)
            return {};
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const int read = GetWindowTextW(host, text.data(), length + 1);
        // The count actually copied is used, because GetWindowTextLengthW may report more than the
        // text holds.
        return narrowUnits(text.data(), static_cast<std::size_t>(read > 0 ? read : 0));
    }
    // TRUE has the background erased first, so an earlier failure text does not show through the
    // new one.
    void invalidate(WindowHandle host) override { InvalidateRect(host, nullptr, TRUE); }
    void setClipChildren(WindowHandle host, bool clip) override
    {
        // The style is read and written back so that only this one bit changes. With it set, the
        // window's own painting leaves out the areas of its children.
        LONG_PTR style = GetWindowLongPtrW(host, GWL_STYLE);
        style =
            clip ? (style | WS_CLIPCHILDREN) : (style & ~static_cast<LONG_PTR>(WS_CLIPCHILDREN));
        SetWindowLongPtrW(host, GWL_STYLE, style);
    }
    bool isWindowVisible(WindowHandle host) override { return IsWindowVisible(host) != FALSE; }
    bool isRootIconic(WindowHandle window) override
    {
        // A child window is not iconic itself when its top-level window is minimised, so the root
        // is asked.
        return IsIconic(GetAncestor(window, GA_ROOT)) != FALSE;
    }
    void setTimer(WindowHandle host, unsigned id, unsigned milliseconds) override
    {
        SetTimer(host, id, milliseconds, nullptr);
    }
    void killTimer(WindowHandle host, unsigned id) override { KillTimer(host, id); }
    int clientWidth(WindowHandle host) override
    {
        const PhysicalPixels physical;
        RECT client{};
        GetClientRect(host, &client);
        return client.right - client.left;
    }

    PointerControl& pointer() override { return pointer_; }
    // The result is a signed short whose top bit means down now, so a held key reads as negative.
    bool shiftHeld() override { return GetAsyncKeyState(VK_SHIFT) < 0; }

    std::uint32_t mapVirtualKey(std::uint32_t code) override
    {
        return MapVirtualKeyW(code, MAPVK_VK_TO_VSC);
    }
    void postKeyMessage(WindowHandle window, KeyMessage message, std::uint64_t wParam,
                        std::int64_t lParam) override
    {
        // Stands for keyDown, whose case changes nothing. The system variants are the messages
        // Windows uses for keys pressed with Alt.
        UINT id = WM_KEYDOWN;
        switch (message)
        {
        case KeyMessage::keyDown:
            break;
        case KeyMessage::keyUp:
            id = WM_KEYUP;
            break;
        case KeyMessage::systemKeyDown:
            id = WM_SYSKEYDOWN;
            break;
        case KeyMessage::systemKeyUp:
            id = WM_SYSKEYUP;
            break;
        }
        PostMessageW(window, id, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    }

    std::int64_t steadyNanos() override
    {
        return static_cast<std::int64_t>(engine::monotonicNanos());
    }

    // The native trace layer is not part of this build.
    std::unique_ptr<TraceLayer> createTraceLayer(WindowHandle, const NativeTraceSetup&) override
    {
        return nullptr;
    }

private:
    PointerControlWin pointer_;
};

} // namespace

// The class has no name outside this source, so callers get it through this function and use it as
// a HostPlatform.
std::unique_ptr<HostPlatform> createWin32HostPlatform()
{
    return std::make_unique<Win32HostPlatform>();
}

} // namespace kelmar::editor
