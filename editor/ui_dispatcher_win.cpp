// The UI dispatcher on Windows: a message-only window of the UI thread carries the wake-up
// message WM_APP + 1 and the timers of the repeating closures (timer id = index + 1).
#include "editor/ui_dispatch_core.h"
#include "editor/ui_dispatcher.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <windows.h>

namespace kelmar::editor
{
namespace
{

constexpr UINT kWakeUpMessage = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"KelmarVantorelUiDispatcher";

// The plug-in module's own handle, found from an address inside it: the host's process handle
// would name a module that does not hold the window procedure.
HINSTANCE pluginModule() noexcept
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&pluginModule), &module);
    return module;
}

class UiDispatcherWin final : public UiDispatcher
{
public:
    explicit UiDispatcherWin(WakeUpFault wakeUpFails)
        : wakeUpFails_(std::move(wakeUpFails)), core_([this] { return sendWakeUp(); })
    {
        const HINSTANCE instance = pluginModule();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        // A second registration fails because the class exists; the existing class serves.
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
        // Without a window, a wake-up would become a thread message in the host's own queue and
        // the timers would never reach us.
        if (window_ == nullptr)
            throw std::runtime_error("the UI dispatcher's window cannot be created");
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~UiDispatcherWin() override
    {
        // Messages that still arrive go to DefWindowProcW; the window's timers end with it.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }

    UiDispatcherWin(const UiDispatcherWin&) = delete;
    UiDispatcherWin& operator=(const UiDispatcherWin&) = delete;

    void post(Closure closure) override { core_.post(std::move(closure)); }

    void every(std::int32_t intervalMilliseconds, Closure closure) override
    {
        const std::size_t id = core_.addRepeating(std::move(closure));
        SetTimer(window_, id, static_cast<UINT>(std::max(intervalMilliseconds, 0)), nullptr);
    }

private:
    bool sendWakeUp() const
    {
        if (wakeUpFails_ && wakeUpFails_())
            return false;
        return PostMessageW(window_, kWakeUpMessage, 0, 0) != 0;
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<UiDispatcherWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr)
        {
            if (message == kWakeUpMessage)
            {
                self->core_.wakeUp();
                return 0;
            }
            if (message == WM_TIMER && self->core_.timer(static_cast<std::size_t>(wParam)))
                return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    WakeUpFault wakeUpFails_;
    UiDispatchCore core_;
};

} // namespace

std::unique_ptr<UiDispatcher> createUiDispatcher(WakeUpFault wakeUpFails)
{
    return std::make_unique<UiDispatcherWin>(std::move(wakeUpFails));
}

} // namespace kelmar::editor
