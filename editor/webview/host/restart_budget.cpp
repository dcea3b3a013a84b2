/*
 * Keeps the times of allowed restarts in a queue, drops those past the window and refuses, without
 * recording, while three remain.
 */
#include "editor/webview/host/restart_budget.h"

namespace kelmar::editor
{

bool RestartBudget::allow(std::int64_t now)
{
    constexpr std::int64_t kWindowNs = 60'000'000'000;
    constexpr std::size_t kMostRestarts = 3;
    while (!restarts_.empty() && now - restarts_.front() > kWindowNs)
        restarts_.pop_front();
    if (restarts_.size() >= kMostRestarts)
        return false;
    restarts_.push_back(now);
    return true;
}

} // namespace kelmar::editor
