// BeatSpan: the musical spans of the beats time base, from an eighth of a bar to sixteen bars, in
// the option order of the setting "beatSpan". Constants and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace kelmar::protocol
{

enum class BeatSpan : std::uint8_t
{
    eighthBar = 0,
    sixthBar = 1,
    quarterBar = 2,
    thirdBar = 3,
    halfBar = 4,
    oneBar = 5,
    twoBars = 6,
    threeBars = 7,
    fourBars = 8,
    sixBars = 9,
    eightBars = 10,
    sixteenBars = 11,
};

} // namespace kelmar::protocol

namespace kelmar::engine
{

// The length of each BeatSpan in bars, indexed by its value.
inline constexpr std::array<double, 12> kBeatSpanBars{0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.5, 1.0,
                                                      2.0,   3.0,       4.0,  6.0,       8.0, 16.0};

// The span in quarter notes at the given bar length. A value above sixteenBars throws
// std::out_of_range.
double beatSpanQuarterNotes(protocol::BeatSpan span, double quarterNotesPerBar);

} // namespace kelmar::engine
