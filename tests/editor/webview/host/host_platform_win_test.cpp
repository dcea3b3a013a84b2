// The Win32 window-system port on a real window: the host child window, its timer, its failure
// text and painting, its style, key messages to the parent, environment variables and the DPI
// calls.
#include "editor/webview/host/host_platform_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <windows.h>

namespace kelmar::editor
{
namespace
{

// Sorts ticks by timer id: 1 counts as a poll and other ids go to a separate count, so a stray
// timer cannot pass for the poll.
struct CountingEvents final : HostWindowEvents
{
    void onTimer(unsigned id) override { id == 1 ? ++polls : ++others; }
    int polls = 0;
    int others = 0;
};

class Win32HostPlatformTest : public ::testing::Test
{
protected:
    Win32HostPlatformTest()
    {
        parent = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    // Destroying the parent also takes down a host window that a failed test left behind. This
    // body runs before the members are destroyed, so events still exists while the windows go.
    ~Win32HostPlatformTest() override { DestroyWindow(parent); }

    // Runs the thread's messages for a while.
    static void pump(std::chrono::milliseconds time)
    {
        // A null window filter takes the messages of all windows of this thread, the host child's
        // timer ticks included. The short sleep keeps the wait from spinning between batches.
        const auto end = std::chrono::steady_clock::now() + time;
        MSG message;
        while (std::chrono::steady_clock::now() < end)
        {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            Sleep(5);
        }
    }

    std::unique_ptr<HostPlatform> platform = createWin32HostPlatform();
    HWND parent = nullptr;
    CountingEvents events;
};

TEST_F(Win32HostPlatformTest, TheHostWindowPollsPaintsItsTextAndGoes)
{
    ASSERT_NE(parent, nullptr);
    WindowHandle host = platform->createHostWindow(parent, 300, 200, events);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(GetParent(host), parent);
    EXPECT_TRUE(platform->isWindowVisible(host));
    EXPECT_FALSE(platform->isRootIconic(parent));
    pump(std::chrono::milliseconds(700));
    EXPECT_GE(events.polls, 1) << "timer 1 runs every 250 ms";

    platform->setWindowPos(host, 400, 100);
    RECT rect;
    GetClientRect(host, &rect);
    EXPECT_EQ(rect.right, 400);
    EXPECT_EQ(rect.bottom, 100);

    platform->setWindowText(host, u"The editor could not load its page.\nClose and reopen it.");
    EXPECT_EQ(platform->windowText(host),
              u"The editor could not load its page.\nClose and reopen it.");
    platform->invalidate(host);
    // UpdateWindow sends WM_PAINT straight to the window procedure, so the painting code runs
    // here, before the text is cleared.
    UpdateWindow(host); // paints the text
    platform->setWindowText(host, u"");
    EXPECT_EQ(platform->windowText(host), u"");

    platform->setClipChildren(host, false);
    EXPECT_EQ(GetWindowLongPtrW(host, GWL_STYLE) & WS_CLIPCHILDREN, 0);
    platform->setClipChildren(host, true);
    EXPECT_NE(GetWindowLongPtrW(host, GWL_STYLE) & WS_CLIPCHILDREN, 0);

    platform->destroyHostWindow(host);
    EXPECT_FALSE(IsWindow(host));
    // The wait that follows is longer than one 250 ms period, so a timer that outlived its window
    // would change the count.
    const int polls = events.polls;
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(events.polls, polls);
}

TEST_F(Win32HostPlatformTest, KeysArePostedToTheParent)
{
    // The value carries repeat count 1 with bits 30 and 31 set, as a key release does. It is
    // compared as 32 bits below because LPARAM is wider in a 64-bit build.
    platform->postKeyMessage(parent, KeyMessage::keyUp, 65, 0xC0000001);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, parent, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYUP));
    EXPECT_EQ(message.wParam, 65u);
    EXPECT_EQ(static_cast<std::uint32_t>(message.lParam), 0xC0000001u);
}

TEST_F(Win32HostPlatformTest, EnvironmentVariablesAndDpiContexts)
{
    const std::u16string name = u"VANTOREL_HOST_PLATFORM_TEST";
    EXPECT_EQ(platform->environmentVariable(name), std::nullopt);
    // A variable set to nothing must read back as an empty string and not as unset. The final
    // nullopt removes it, which leaves the process environment as the first check found it.
    platform->setEnvironmentVariable(name, u"");
    EXPECT_EQ(platform->environmentVariable(name), std::u16string());
    platform->setEnvironmentVariable(name, u"value");
    EXPECT_EQ(platform->environmentVariable(name), u"value");
    platform->setEnvironmentVariable(name, std::nullopt);
    EXPECT_EQ(platform->environmentVariable(name), std::nullopt);

    const DpiContext thread = platform->threadDpiContext();
    EXPECT_NE(thread, 0);
    // The call returns the context it replaces, and setting that again keeps the change from
    // reaching later code on this thread.
    const DpiContext previous = platform->setThreadDpiContext(platform->windowDpiContext(parent));
    EXPECT_NE(previous, 0);
    platform->setThreadDpiContext(previous);
    EXPECT_TRUE(platform->localAppDataFolder().has_value());
}

} // namespace
} // namespace kelmar::editor
