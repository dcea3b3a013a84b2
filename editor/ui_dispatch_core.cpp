#include "editor/ui_dispatch_core.h"

#include <utility>

namespace kelmar::editor
{
namespace
{

// A throwing closure must not unwind through the host's message loop, nor keep the closures
// after it from running; an empty one is a caller's fault that throws here too.
void runCaught(const UiDispatchCore::Closure& closure) noexcept
{
    try
    {
        closure();
    }
    catch (...)
    {
    }
}

} // namespace

UiDispatchCore::UiDispatchCore(SendWakeUp sendWakeUp) : sendWakeUp_(std::move(sendWakeUp)) {}

void UiDispatchCore::post(Closure closure)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(closure));
        if (wakeUpOutstanding_)
            return;
        wakeUpOutstanding_ = true;
    }
    bool sent = false;
    try
    {
        sent = sendWakeUp_();
    }
    catch (...)
    {
    }
    if (!sent)
    {
        std::lock_guard lock(mutex_);
        wakeUpOutstanding_ = false;
    }
}

std::size_t UiDispatchCore::addRepeating(Closure closure)
{
    repeating_.push_back(std::move(closure));
    return repeating_.size();
}

void UiDispatchCore::wakeUp() noexcept
{
    {
        std::lock_guard lock(mutex_);
        wakeUpOutstanding_ = false;
    }
    drain();
}

bool UiDispatchCore::timer(std::size_t id) noexcept
{
    if (id == 0 || id > repeating_.size())
        return false;
    bool stranded = false;
    {
        std::lock_guard lock(mutex_);
        stranded = !wakeUpOutstanding_ && !queue_.empty();
    }
    if (stranded)
        drain();
    runCaught(repeating_[id - 1]);
    return true;
}

void UiDispatchCore::drain() noexcept
{
    // The batch is a local, not a member: a closure may run a nested message loop (a modal
    // dialog, a shell call) that drains again.
    std::vector<Closure> batch;
    batch.swap(spare_);
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
    }
    for (const Closure& closure : batch)
        runCaught(closure);
    batch.clear();
    if (batch.capacity() > spare_.capacity())
        spare_.swap(batch);
}

} // namespace kelmar::editor
