// libFuzzer target for the trace-frame parser: any bytes, read in place and again one byte off
// their alignment, must parse without a sanitizer report; a frame that comes out must have every
// trace inside the bytes at its announced length, and every geometry helper must take it.
#include "editor/traces/trace_geometry_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kelmar::editor::testing::checkEveryHelper;
    if (checkEveryHelper(std::span(data, size)) != nullptr)
        std::abort();
    std::vector<std::uint8_t> shifted(size + 1);
    std::copy(data, data + size, shifted.begin() + 1);
    if (checkEveryHelper(std::span(shifted).subspan(1)) != nullptr)
        std::abort();
    return 0;
}
