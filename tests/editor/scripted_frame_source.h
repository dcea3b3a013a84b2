// ScriptedFrameSource: a FrameSource whose answers the test sets: whether nextFrame has a new
// frame and which bytes it writes, and whether nextFrame or poll throws; it counts the calls.
// Frames are built with frameBytes from a few header fields. One thread at a time.
#pragma once

#include "editor/frame_source.h"
#include "engine/analysis/frame_header.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace kelmar::editor::testing
{

using Bytes = std::vector<std::uint8_t>;

// The header fields that the frame flow looks at, and a payload.
struct FrameSpec
{
    std::uint8_t flags = 0;
    double viewStart = 0.0; // a field compared for changes
    double cursor = 0.25;   // the three fields that change with every frame
    double gridColumn = 3.0;
    float startFraction = 0.5f;
    std::size_t size = engine::analysis::kFrameHeaderSize + 64;
};

template <typename T>
void put(Bytes& bytes, std::size_t offset, T value)
{
    if (offset + sizeof(T) <= bytes.size())
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

inline Bytes frameBytes(const FrameSpec& spec)
{
    Bytes bytes(spec.size, 0x5a);
    put(bytes, 1, spec.flags);
    put(bytes, 8, spec.viewStart);
    put(bytes, 40, spec.cursor);
    put(bytes, 48, spec.gridColumn);
    put(bytes, 56, spec.startFraction);
    return bytes;
}

class ScriptedFrameSource final : public FrameSource
{
public:
    bool hasNew = true;
    Bytes next = frameBytes({});
    bool renderThrows = false;
    bool pollThrows = false;
    int renders = 0;
    int polls = 0;

    bool nextFrame(Bytes& out) override
    {
        ++renders;
        if (renderThrows)
            throw std::bad_alloc();
        if (!hasNew)
            return false;
        out.assign(next.begin(), next.end());
        return true;
    }

    void poll() override
    {
        ++polls;
        if (pollThrows)
            throw std::out_of_range("invalid map<K, T> key");
    }
};

} // namespace kelmar::editor::testing
