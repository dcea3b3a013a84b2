/*
 * Divides the DPI Windows reports by 96 and hands addresses to the shell as UTF-16.
 */
#include "editor/window_scale.h"

// The per-window DPI calls came with Windows 10 1607.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0A00
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <string>

namespace kelmar::editor
{

double windowScale(WindowHandle window) noexcept
{
    UINT dpi = 96;
    // With no window, a DPI-unaware thread keeps 96; others take the system DPI.
    if (window)
        dpi = GetDpiForWindow(window);
    else if (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) !=
             DPI_AWARENESS_UNAWARE)
        dpi = GetDpiForSystem();
    // 144 DPI gives 1.5; zero, the answer for an invalid window, gives 1.0.
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

void openUrl(std::string_view address) noexcept
{
    try
    {
        if (address.empty())
            return;
        const int size = static_cast<int>(address.size());
        const int wide = MultiByteToWideChar(CP_UTF8, 0, address.data(), size, nullptr, 0);
        if (wide <= 0)
            return;
        // The measured length has no terminator, as size counts none; the string adds the null
        // that ShellExecuteW needs.
        std::wstring text(static_cast<std::size_t>(wide), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, address.data(), size, text.data(), wide);
        ShellExecuteW(nullptr, L"open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    catch (...)
    {
    }
}

} // namespace kelmar::editor
