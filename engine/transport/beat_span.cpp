/*
 * Turns a beat span into quarter notes by scaling its length in bars: thirdBar at 3 quarter notes
 * per bar gives 1.
 */
#include "engine/transport/beat_span.h"

#include <cstddef>
#include <stdexcept>

namespace kelmar::engine
{

double beatSpanQuarterNotes(protocol::BeatSpan span, double quarterNotesPerBar)
{
    const auto index = static_cast<std::size_t>(span);
    if (index >= kBeatSpanBars.size())
    {
        throw std::out_of_range("invalid array<T, N> subscript");
    }
    return quarterNotesPerBar * kBeatSpanBars[index];
}

} // namespace kelmar::engine
