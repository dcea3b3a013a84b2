/*
 * Backs the platform factory with the dispatcher over the thread's EventLoop.
 */
#include "editor/ui_dispatcher.h"

#include <utility>

namespace kelmar::editor
{

std::unique_ptr<UiDispatcher> createUiDispatcher(WakeUpFault wakeUpFails)
{
    return createLoopUiDispatcher(std::move(wakeUpFails));
}

} // namespace kelmar::editor
