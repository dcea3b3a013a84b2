// The UI dispatcher over the calling thread's EventLoop: the loop's wake-up stands for the
// window message WM_APP + 1, its timers for the window timers.
#include "editor/event_loop.h"
#include "editor/ui_dispatch_core.h"
#include "editor/ui_dispatcher.h"

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelmar::editor
{
namespace
{

// Joins the dispatch core to the loop: the core asks for a wake-up through sendWakeUp, the loop
// later calls onWakeUp, and that hands control back to the core. The loop is not owned and must
// outlive this object.
class LoopUiDispatcher final : public UiDispatcher, private EventLoop::Receiver
{
public:
    LoopUiDispatcher(EventLoop& loop, WakeUpFault wakeUpFails)
        : loop_(loop), wakeUpFails_(std::move(wakeUpFails)), core_([this] { return sendWakeUp(); })
    {
    }

    ~LoopUiDispatcher() override
    {
        // The timer closures and queued wake-ups both point at this object, so the loop must
        // forget them before the members go. stopTimer takes no lock, so destruction belongs on
        // the loop's thread.
        for (unsigned id : timers_)
            loop_.stopTimer(id);
        loop_.removeReceiver(*this);
    }

    void post(Closure closure) override { core_.post(std::move(closure)); }

    void every(std::int32_t intervalMilliseconds, Closure closure) override
    {
        const std::size_t id = core_.addRepeating(std::move(closure));
        timers_.push_back(loop_.startTimer(std::chrono::milliseconds(intervalMilliseconds),
                                           [this, id] { core_.timer(id); }));
    }

private:
    bool sendWakeUp()
    {
        // A false answer tells the core that no wake-up was queued; an empty fault function means
        // the wake-up is posted.
        if (wakeUpFails_ && wakeUpFails_())
            return false;
        loop_.postWakeUp(*this);
        return true;
    }

    void onWakeUp() noexcept override { core_.wakeUp(); }

    EventLoop& loop_;
    WakeUpFault wakeUpFails_;
    // Declared after loop_ and wakeUpFails_, which its callback uses, so it is built after them
    // and destroyed before them.
    UiDispatchCore core_;
    std::vector<unsigned> timers_;
};

} // namespace

std::unique_ptr<UiDispatcher> createLoopUiDispatcher(WakeUpFault wakeUpFails)
{
    EventLoop* loop = EventLoop::current();
    if (loop == nullptr)
        throw std::runtime_error("the UI thread runs no event loop");
    return std::make_unique<LoopUiDispatcher>(*loop, std::move(wakeUpFails));
}

} // namespace kelmar::editor
