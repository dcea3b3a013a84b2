// The instruction-set extensions that the hot loops may use beyond the build's baseline, read
// from the processor once. Any thread.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
// The hot loops hold AVX2 versions, compiled for that target alone and taken when the processor
// has it.
#define KELMAR_HAS_AVX2_PATHS 1
#endif

namespace kelmar::engine::analysis
{

// Whether this processor runs AVX2 code; false where the build holds no AVX2 paths.
bool cpuHasAvx2() noexcept;

} // namespace kelmar::engine::analysis
