// The binary frame: a 152-byte little-endian header followed by f32 points. FrameHeaderValues is
// the in-memory header that the frame roads fill; write() lays out a whole frame into a reused
// byte vector. Plain data and pure functions: callable from any thread on its own data.
#pragma once

#include "engine/capture/channel_view.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace kelmar::engine::analysis
{

enum class FrameMode : std::uint8_t
{
    minMax = 0, // each point is a pair (min, max)
    raw = 1,    // each point is one value
};

// The bits of the header's flags byte.
enum class FrameFlag : std::uint8_t
{
    triggered = 1,   // the window shows a trigger point that the search found
    frozen = 2,      // the display shows held data
    freeRunning = 4, // the free time base is in use
    synced = 8,      // locked to the host's musical position
    limited = 16,    // the requested span or beat span was cut to fit
    compared = 32,   // a compare lane and its triples are carried
    partial = 64,    // a sweep image is not yet filled over its whole length
    noTempo = 128,   // beats time base without a known host tempo
};

constexpr std::uint8_t operator|(FrameFlag a, FrameFlag b) noexcept
{
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr std::uint8_t operator|(std::uint8_t bits, FrameFlag f) noexcept
{
    return static_cast<std::uint8_t>(bits | static_cast<std::uint8_t>(f));
}

constexpr std::uint8_t& operator|=(std::uint8_t& bits, FrameFlag f) noexcept
{
    bits = bits | f;
    return bits;
}

constexpr bool hasFlag(std::uint8_t bits, FrameFlag f) noexcept
{
    return (bits & static_cast<std::uint8_t>(f)) != 0;
}

// One row of the wire layout. everyFrame marks the fields that change with every frame while the
// picture moves; the frame flow ignores them when it decides whether a header changed.
struct FrameHeaderField
{
    const char* name;
    std::size_t nameLength;
    std::size_t offset;
    std::size_t size;
    std::uint8_t everyFrame;
};

inline constexpr std::size_t kFrameHeaderSize = 152;

namespace detail
{
consteval FrameHeaderField field(std::string_view name, std::size_t offset, std::size_t size,
                                 std::uint8_t everyFrame = 0)
{
    return {name.data(), name.size(), offset, size, everyFrame};
}
} // namespace detail

// The header in wire order.
inline constexpr std::array<FrameHeaderField, 35> kFrameHeaderFields = {{
    detail::field("mode", 0, 1),
    detail::field("flags", 1, 1),
    detail::field("views", 2, 1),
    detail::field("laneCount", 3, 1),
    detail::field("pointCount", 4, 4),
    detail::field("viewStart", 8, 8),
    detail::field("viewEnd", 16, 8),
    detail::field("cycleStart", 24, 8),
    detail::field("cycleSeconds", 32, 8),
    detail::field("cursor", 40, 8, 1),
    detail::field("gridColumn", 48, 8, 1),
    detail::field("startFraction", 56, 4, 1),
    detail::field("peak", 60, 4),
    detail::field("rms", 64, 4),
    detail::field("spanQuarterNotes", 68, 4),
    detail::field("barQuarterNotes", 72, 4),
    detail::field("visibleSamples", 76, 4),
    detail::field("laneSet", 80, 4),
    detail::field("sumGain", 84, 4),
    detail::field("fixedGain", 88, 4),
    detail::field("panReach", 92, 4),
    detail::field("invalidSamples", 96, 4),
    detail::field("invalidLanes", 100, 4),
    detail::field("sampleRate", 104, 4),
    detail::field("spanSeconds", 108, 4),
    detail::field("readoutView", 112, 4),
    detail::field("triggerView", 116, 4),
    detail::field("triggerPosition", 120, 4),
    detail::field("pointsPerSample", 124, 4),
    detail::field("compareLane", 128, 4),
    detail::field("nullDepth", 132, 4),
    detail::field("truePeak", 136, 4),
    detail::field("dcOffset", 140, 4),
    detail::field("loudness", 144, 4),
    detail::field("correlation", 148, 4),
}};

namespace detail
{
consteval bool headerLayoutIsDense()
{
    std::size_t next = 0;
    for (const FrameHeaderField& f : kFrameHeaderFields)
    {
        if (f.offset != next || f.offset % f.size != 0)
            return false;
        next += f.size;
    }
    return next == kFrameHeaderSize;
}
} // namespace detail

static_assert(detail::headerLayoutIsDense(),
              "header fields must be contiguous, aligned to their size and fill 152 bytes");

// The in-memory header. A default-constructed one carries the "not measured" values: NaN
// readouts, cursor -1, the whole window in view, one point per sample.
struct FrameHeaderValues
{
    static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

    FrameMode mode = FrameMode::minMax;
    std::uint8_t flags = 0; // FrameFlag bits
    std::uint8_t views = 0; // ChannelView bits (1 << view)
    std::uint8_t laneCount = 0;
    std::uint32_t pointCount = 0;

    float startFraction = 0.0f;
    float peak = kNaN;
    float rms = kNaN;
    float truePeak = kNaN;
    float dcOffset = kNaN;
    float loudness = kNaN;
    float correlation = kNaN;

    double cursor = -1.0;
    double cycleStart = 0.0;
    float spanQuarterNotes = 0.0f;
    float barQuarterNotes = 0.0f;
    double cycleSeconds = 0.0;
    double viewStart = 0.0;
    double viewEnd = 1.0;
    float visibleSamples = 0.0f;
    double gridColumn = std::numeric_limits<double>::quiet_NaN();

    std::uint32_t laneSet = 0;
    float sumGain = 0.0f;
    float fixedGain = 0.0f;
    std::uint8_t compareLane = 0; // 0 sum, 1 difference
    float nullDepth = kNaN;
    float panReach = 0.0f;
    std::uint32_t invalidSamples = 0;
    std::uint32_t invalidLanes = 0;
    float sampleRate = 0.0f;
    float spanSeconds = 0.0f;
    protocol::ChannelView readoutView = protocol::ChannelView::left;
    protocol::ChannelView triggerView = protocol::ChannelView::left;
    float triggerPosition = kNaN;
    std::uint32_t pointsPerSample = 1;

    // Sizes out to exactly 152 + 4 * points.size() bytes and fills it: the header, then the
    // points. Every NaN is stored as one bit pattern, so equal values give equal bytes. Allocates
    // only when out lacks the capacity.
    void write(std::span<const float> points, std::vector<std::uint8_t>& out) const;
};

// The header of the status frame, sent in the beats time base while the host gives no tempo.
FrameHeaderValues statusFrameHeader(bool frozen, float sampleRate, std::uint32_t laneSet,
                                    protocol::ChannelView readoutView,
                                    protocol::ChannelView triggerView) noexcept;

} // namespace kelmar::engine::analysis
