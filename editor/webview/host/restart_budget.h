// RestartBudget: how often the web view may reload its page after the render process exited: at
// most three times within any 60 seconds. UI thread only.
#pragma once

#include <cstdint>
#include <deque>

namespace kelmar::editor
{

class RestartBudget
{
public:
    // now: the steady clock in ns. True, and the restart counted, while fewer than three allowed
    // restarts lie within the last 60 s (one exactly 60 s old still counts).
    bool allow(std::int64_t now);

private:
    std::deque<std::int64_t> restarts_; // oldest first
};

} // namespace kelmar::editor
