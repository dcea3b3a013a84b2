// UiDispatcher: carries closures from any thread onto the UI thread (the host window's thread) and
// runs closures there at a fixed interval. post: any thread; every, creation and destruction: the
// UI thread. Destruction drops the closures still queued without running them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kelmar::editor
{

class UiDispatcher
{
public:
    using Closure = std::function<void()>;

    virtual ~UiDispatcher() = default;

    // Queues the closure to run on the UI thread from its message loop, never inside this call,
    // after every closure posted before it. Any thread.
    virtual void post(Closure closure) = 0;

    // Runs the closure every intervalMilliseconds on the UI thread, as long as the dispatcher
    // lives. UI thread only, a repeating closure included.
    virtual void every(std::int32_t intervalMilliseconds, Closure closure) = 0;
};

// Asked before each wake-up message is sent; true makes that send fail as a full message queue
// does. Tests only; empty in the program.
using WakeUpFault = std::function<bool()>;

// The UI thread's dispatcher: on Windows over a message-only window of the calling thread, else
// over the calling thread's EventLoop. Throws std::runtime_error when neither can be had.
std::unique_ptr<UiDispatcher> createUiDispatcher(WakeUpFault wakeUpFails = {});

// The dispatcher over the calling thread's EventLoop, on every platform; the loop must outlive
// it. Throws std::runtime_error when the thread runs no EventLoop.
std::unique_ptr<UiDispatcher> createLoopUiDispatcher(WakeUpFault wakeUpFails = {});

} // namespace kelmar::editor
