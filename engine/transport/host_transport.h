// HostTransport: the host's transport for one audio block, as the processor reads it from the
// block's process context; the Timeline turns it into a MusicalStamp. Plain data, built and
// consumed on the audio thread.
#pragma once

#include <cstdint>

namespace kelmar::engine
{

// Each value counts only when its flag is set (and, for the Timeline, only when it is finite); the
// defaults are what a block without a process context gives.
struct HostTransport
{
    bool playing = false;
    bool ppqValid = false;
    double ppq = 0.0; // quarter notes
    bool tempoValid = false;
    double tempo = 120.0; // quarter notes per minute
    bool timeSigValid = false;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    bool secondsValid = false;
    double seconds = 0.0;
};

} // namespace kelmar::engine
