// The connection-point message by which a processor hands its engine to its controller: the
// message id and its one integer attribute, the processor's engine token (its 64 bits as int64).
#pragma once

namespace kelmar::vst3
{

inline constexpr const char* kEngineTokenMessageId = "KelmarEngineToken";
inline constexpr const char* kEngineTokenAttribute = "token";

} // namespace kelmar::vst3
