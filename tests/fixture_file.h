// The fixtures under tests/fixtures, which the page's tests read too: both sides are held to the
// same files. Read by the test's own thread.
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace kelmar::testing
{

// The fixture's JSON, object keys in file order.
inline nlohmann::ordered_json readFixture(const std::string& name)
{
    std::ifstream in(std::string(VANTOREL_FIXTURE_DIR) + "/" + name);
    if (!in)
        throw std::runtime_error("cannot open fixture " + name);
    return nlohmann::ordered_json::parse(in);
}

} // namespace kelmar::testing
