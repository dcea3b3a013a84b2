/*
 * Answers whether AVX2 code may run, asking the processor once and keeping the result.
 */
#include "engine/analysis/cpu_features.h"

namespace kelmar::engine::analysis
{

bool cpuHasAvx2() noexcept
{
#if defined(KELMAR_HAS_AVX2_PATHS)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
#else
    return false;
#endif
}

} // namespace kelmar::engine::analysis
