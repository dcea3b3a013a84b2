// UTF-16 to UTF-8 conversion for the strings that the host hands over (track names, bus names).
// A pure function, callable from any thread except the audio thread (it allocates).
#pragma once

#include <pluginterfaces/vst/vsttypes.h>

#include <cstddef>
#include <string>

namespace kelmar::vst3
{

// Converts up to maxUnits UTF-16 units of text, stopping early at a 0 unit. A surrogate that is
// not part of a pair becomes U+FFFD. Null text gives an empty string.
std::string toUtf8(const Steinberg::Vst::TChar* text, std::size_t maxUnits);

} // namespace kelmar::vst3
