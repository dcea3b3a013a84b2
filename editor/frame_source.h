// FrameSource: what the frame flow asks of the analyzer, on the frame worker thread only. The
// analyzer implements it; tests drive the flow with a scripted one.
#pragma once

#include <cstdint>
#include <vector>

namespace kelmar::editor
{

class FrameSource
{
public:
    virtual ~FrameSource() = default;

    // Writes a new frame into out, reusing its capacity; false when nothing changed since the last
    // frame (out's contents are then unspecified).
    virtual bool nextFrame(std::vector<std::uint8_t>& out) = 0;

    // Keeps the sweeps moving while no frame is wanted; writes no frame.
    virtual void poll() = 0;
};

} // namespace kelmar::editor
