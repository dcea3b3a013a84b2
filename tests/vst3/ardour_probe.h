// The probe module's record (test-only, never in the real bundle): lines appended to the file
// VANTOREL_PROBE_FILE, whole and in order, from the probe's thread and the host's UI thread.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kelmar::vst3::probe
{

// Whether the host test asked for a record (VANTOREL_PROBE_FILE is set and not empty).
bool recording();

// Appends the parts as one line; does nothing without a record, and never throws.
void record(std::initializer_list<std::string_view> parts) noexcept;

} // namespace kelmar::vst3::probe
