// Transport: the sender of JSON messages and frame bytes to the editor page, as the editor core
// sees it. UI thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>

namespace kelmar::editor
{

class Transport
{
public:
    virtual ~Transport() = default;

    virtual void send(const nlohmann::json& message) = 0;
    virtual void sendFrame(std::span<const std::uint8_t> bytes) = 0;

protected:
    Transport() = default;
    Transport(const Transport&) = default;
    Transport& operator=(const Transport&) = default;
};

} // namespace kelmar::editor
