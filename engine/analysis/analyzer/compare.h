// Compare: the multi display's comparison of the shown tracks, as far as the frame road reads it:
// whether it is active and which of its jobs still want frames. Its alignment and sum jobs come
// later; until then nothing is pending and it never asks for a redraw. Frame worker thread only.
#pragma once

namespace kelmar::engine::analysis
{

class Compare
{
public:
    // The frame road decides this before every multi-display frame.
    bool active = false;

    // Forgets what the last frame marked as done.
    void clearFrameMarks() noexcept {}

    bool alignmentPending() const noexcept { return false; }
    bool alignmentRunning() const noexcept { return false; }
    bool burst() const noexcept { return false; }
    // The sums are not final yet.
    bool resultsPending() const noexcept { return false; }
    bool sumJobPending() const noexcept { return false; }

    // Runs a budget of the running job; true when the picture changed.
    bool advance(double /*sampleRate*/) noexcept { return false; }
    bool needsRedraw() const noexcept { return false; }
};

} // namespace kelmar::engine::analysis
