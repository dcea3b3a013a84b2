// SampleReader: how an envelope reads samples. Given a start position (in the envelope's sample
// coordinates) and a span, it fills the span and answers true, or answers false when the samples
// cannot be read. A non-owning reference: the callable must outlive the call it is passed to.
#pragma once

#include "engine/analysis/function_ref.h"

#include <cstdint>
#include <span>

namespace kelmar::engine::analysis
{

using SampleReader = FunctionRef<bool(std::uint64_t start, std::span<float> out)>;

// The most samples an envelope reads in one call, besides the refinement margins.
inline constexpr std::uint64_t kEnvelopeReadChunk = 16384;

} // namespace kelmar::engine::analysis
