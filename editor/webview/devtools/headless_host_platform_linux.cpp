/*
 * Stands in for a window system with records kept in a map, where a window's handle is the address
 * of its own heap record. A call that takes a handle looks it up first, and for an unknown one
 * does nothing or answers an empty value. Timers go through two ids: the window's id maps to the
 * id the UI loop gave, and the loop's callback finds the record again before it calls the window's
 * events. createHostWindow starts timer 1, and destroyHostWindow or the destructor stops whatever
 * timers remain.
 */
#include "editor/webview/devtools/headless_host_platform.h"
#include "editor/webview/host/utf16.h"

#include <chrono>
#include <cstdlib>
#include <utility>

namespace kelmar::editor::devtools
{

HeadlessHostPlatform::HeadlessHostPlatform(UiTimers& timers) : timers_(timers) {}

HeadlessHostPlatform::~HeadlessHostPlatform()
{
    // The loop's callbacks hold this object's address, so they have to be stopped before it goes.
    for (const auto& [handle, record] : windows_)
        for (const auto& [id, loopId] : record->timers)
            timers_.stop(loopId);
}

const HeadlessHostPlatform::WindowRecord* HeadlessHostPlatform::window(WindowHandle host) const
{
    const auto it = windows_.find(host);
    return it == windows_.end() ? nullptr : it->second.get();
}

HeadlessHostPlatform::WindowRecord* HeadlessHostPlatform::find(WindowHandle host)
{
    const auto it = windows_.find(host);
    return it == windows_.end() ? nullptr : it->second.get();
}

DpiContext HeadlessHostPlatform::setThreadDpiContext(DpiContext context)
{
    // Answers the context that was in force, so that a caller can set it back afterwards; the
    // first call answers kPerMonitor.
    return std::exchange(threadContext_, context);
}

std::optional<std::u16string> HeadlessHostPlatform::environmentVariable(std::u16string_view name)
{
    const char* value = std::getenv(wideToUtf8(name).c_str());
    // Null means not set. A variable set to nothing gives an empty string here, which is passed on
    // as a value.
    if (value == nullptr)
        return std::nullopt;
    return utf8ToWide(value);
}

void HeadlessHostPlatform::setEnvironmentVariable(std::u16string_view name,
                                                  const std::optional<std::u16string>& value)
{
    const std::string key = wideToUtf8(name);
    if (value)
        ::setenv(key.c_str(), wideToUtf8(*value).c_str(), 1);
    else
        ::unsetenv(key.c_str());
}

WindowHandle HeadlessHostPlatform::createHostWindow(WindowHandle parent, int width, int height,
                                                    HostWindowEvents& events)
{
    auto record = std::make_unique<WindowRecord>();
    record->parent = parent;
    record->width = width;
    record->height = height;
    record->events = &events;
    // Taken before the move, which hands over ownership but leaves the record at the same address.
    // It is never null and is unique among live windows.
    const auto handle = reinterpret_cast<WindowHandle>(record.get());
    // Has to come before setTimer, which finds the record by its handle and would otherwise do
    // nothing.
    windows_.emplace(handle, std::move(record));
    // The visibility poll, as the real host window starts it.
    setTimer(handle, 1, 250);
    return handle;
}

void HeadlessHostPlatform::destroyHostWindow(WindowHandle host)
{
    WindowRecord* record = find(host);
    if (record == nullptr)
        return;
    record->events = nullptr;
    // Stops the loop's timers directly, since killTimer would erase from the map being walked.
    // None may outlive the record: a later window could get the same address, and an old callback
    // would then reach it.
    for (const auto& [id, loopId] : record->timers)
        timers_.stop(loopId);
    windows_.erase(host);
}

void HeadlessHostPlatform::setWindowPos(WindowHandle host, int width, int height)
{
    if (WindowRecord* record = find(host))
    {
        record->width = width;
        record->height = height;
    }
}

void HeadlessHostPlatform::setWindowText(WindowHandle host, std::u16string_view text)
{
    if (WindowRecord* record = find(host))
        record->text = text;
}

std::u16string HeadlessHostPlatform::windowText(WindowHandle host)
{
    const WindowRecord* record = find(host);
    return record ? record->text : std::u16string();
}

void HeadlessHostPlatform::setClipChildren(WindowHandle host, bool clip)
{
    if (WindowRecord* record = find(host))
        record->clipChildren = clip;
}

void HeadlessHostPlatform::setTimer(WindowHandle host, unsigned id, unsigned milliseconds)
{
    WindowRecord* record = find(host);
    if (record == nullptr)
        return;
    // A second start under the same id replaces the first. Without this the map entry would be
    // overwritten and the old loop timer could no longer be stopped.
    killTimer(host, id);
    // The timer finds its window again each time: it may be gone by then.
    record->timers[id] = timers_.start(milliseconds,
                                       [this, host, id]
                                       {
                                           WindowRecord* r = find(host);
                                           if (r != nullptr && r->events != nullptr)
                                               r->events->onTimer(id);
                                       });
}

void HeadlessHostPlatform::killTimer(WindowHandle host, unsigned id)
{
    WindowRecord* record = find(host);
    if (record == nullptr)
        return;
    const auto it = record->timers.find(id);
    // An id that is not running is no error; setTimer relies on this for its first start.
    if (it == record->timers.end())
        return;
    timers_.stop(it->second);
    record->timers.erase(it);
}

int HeadlessHostPlatform::clientWidth(WindowHandle host)
{
    const WindowRecord* record = find(host);
    return record ? record->width : 0;
}

std::int64_t HeadlessHostPlatform::steadyNanos()
{
    // The same clock as StillPointer::now, in whole nanoseconds: 1500000000 here is 1.5 there.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double HeadlessHostPlatform::StillPointer::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace kelmar::editor::devtools
