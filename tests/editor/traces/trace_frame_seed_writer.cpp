// Writes every frame of the shared table of trace geometry cases as one file each, to seed the
// trace-frame fuzzer: trace_frame_seed_writer CASES.json DIRECTORY.
#include "editor/traces/trace_geometry_cases.h"

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: trace_frame_seed_writer CASES.json DIRECTORY\n";
        return 2;
    }
    try
    {
        const auto cases = kelmar::editor::testing::loadCases(argv[1]);
        std::size_t index = 0;
        for (const std::vector<std::uint8_t>& frame : kelmar::editor::testing::everyFrame(cases))
        {
            std::ofstream out(std::string(argv[2]) + "/frame_" + std::to_string(index++),
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(frame.data()),
                      static_cast<std::streamsize>(frame.size()));
            if (!out)
                return 1;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
