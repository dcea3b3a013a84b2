// A small reader of binary frames for tests: decodes every header field through the layout table
// and splits the payload into traces and compare triples. Rejects what a real reader rejects: a
// short frame, a payload shorter than the header announces, a compared frame without lanes.
#pragma once

#include "engine/analysis/frame_header.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kelmar::engine::analysis::testing
{

// Holds copies of everything it decodes, so a frame stays valid after the caller writes the next
// one into the same byte buffer.
struct DecodedFrame
{
    FrameHeaderValues header;
    std::vector<std::vector<float>> traces; // channel-view traces, then lane traces
    std::vector<float> triples;             // compare triples, 3 floats per shown track
};

// Searches the table by the whole name, and throws on an unknown one so that a mistyped name ends
// the test instead of reading some other field.
inline const FrameHeaderField& headerField(std::string_view name)
{
    for (const FrameHeaderField& f : kFrameHeaderFields)
        if (std::string_view(f.name, f.nameLength) == name)
            return f;
    throw std::invalid_argument("no such header field");
}

// The field's bytes as a little-endian unsigned integer.
inline std::uint64_t headerBits(std::span<const std::uint8_t> frame, std::string_view name)
{
    const FrameHeaderField& f = headerField(name);
    std::uint64_t bits = 0;
    // Each byte is widened to 64 bits before the shift, which reaches 56 for an 8-byte field;
    // bytes 03 00 00 00 give 3. Nothing here checks the frame's length, so the caller must pass at
    // least a full header.
    for (std::size_t i = 0; i < f.size; ++i)
        bits |= std::uint64_t{frame[f.offset + i]} << (8 * i);
    return bits;
}

// Reinterprets the bits rather than converting the number: 0x3F800000 becomes 1.0f. Meant for
// 4-byte fields, since the cast drops the upper half of a wider one.
inline float headerF32(std::span<const std::uint8_t> frame, std::string_view name)
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(headerBits(frame, name)));
}

inline double headerF64(std::span<const std::uint8_t> frame, std::string_view name)
{
    return std::bit_cast<double>(headerBits(frame, name));
}

inline std::optional<DecodedFrame> decodeFrame(std::span<const std::uint8_t> frame)
{
    // Must come before any field is read, and keeps the size subtraction further down from
    // wrapping below zero.
    if (frame.size() < kFrameHeaderSize)
        return std::nullopt;

    DecodedFrame d;
    FrameHeaderValues& h = d.header;
    const auto u8 = [&](std::string_view n)
    { return static_cast<std::uint8_t>(headerBits(frame, n)); };
    const auto u32 = [&](std::string_view n)
    { return static_cast<std::uint32_t>(headerBits(frame, n)); };
    const auto f32 = [&](std::string_view n) { return headerF32(frame, n); };
    const auto f64 = [&](std::string_view n) { return headerF64(frame, n); };

    h.mode = static_cast<FrameMode>(u8("mode"));
    h.flags = u8("flags");
    h.views = u8("views");
    h.laneCount = u8("laneCount");
    h.pointCount = u32("pointCount");
    h.startFraction = f32("startFraction");
    h.peak = f32("peak");
    h.rms = f32("rms");
    h.truePeak = f32("truePeak");
    h.dcOffset = f32("dcOffset");
    h.loudness = f32("loudness");
    h.correlation = f32("correlation");
    h.cursor = f64("cursor");
    h.cycleStart = f64("cycleStart");
    h.spanQuarterNotes = f32("spanQuarterNotes");
    h.barQuarterNotes = f32("barQuarterNotes");
    h.cycleSeconds = f64("cycleSeconds");
    h.viewStart = f64("viewStart");
    h.viewEnd = f64("viewEnd");
    h.visibleSamples = f32("visibleSamples");
    h.gridColumn = f64("gridColumn");
    h.laneSet = u32("laneSet");
    h.sumGain = f32("sumGain");
    h.fixedGain = f32("fixedGain");
    // Takes four bytes in the frame but one in the struct, so just the low byte is kept.
    h.compareLane = static_cast<std::uint8_t>(u32("compareLane"));
    h.nullDepth = f32("nullDepth");
    h.panReach = f32("panReach");
    h.invalidSamples = u32("invalidSamples");
    h.invalidLanes = u32("invalidLanes");
    h.sampleRate = f32("sampleRate");
    h.spanSeconds = f32("spanSeconds");
    h.readoutView = static_cast<protocol::ChannelView>(u32("readoutView"));
    h.triggerView = static_cast<protocol::ChannelView>(u32("triggerView"));
    h.triggerPosition = f32("triggerPosition");
    h.pointsPerSample = u32("pointsPerSample");

    const bool compared = hasFlag(h.flags, FrameFlag::compared);
    // Without this, laneCount - 1u would wrap for zero lanes and announce billions of triple
    // floats.
    if (compared && h.laneCount == 0)
        return std::nullopt;

    // In 64 bits no announced length can wrap: at most 259 traces of 2^33 floats each.
    const std::uint64_t traceCount =
        static_cast<std::uint64_t>(std::popcount(h.views)) + h.laneCount;
    const std::uint64_t traceFloats =
        std::uint64_t{h.pointCount} * (h.mode == FrameMode::minMax ? 2u : 1u);
    // One triple for each lane after the first: three lanes give 6 floats.
    const std::uint64_t tripleFloats = compared ? 3u * (h.laneCount - 1u) : 0u;
    const std::uint64_t floats = traceCount * traceFloats + tripleFloats;
    // Counts whole floats, so one to three stray bytes do not complete a value; surplus payload is
    // accepted.
    if ((frame.size() - kFrameHeaderSize) / 4 < floats)
        return std::nullopt;

    std::size_t at = kFrameHeaderSize;
    // Reads at a shared position without a bounds check, relying on the length test above. The top
    // byte is cast before its shift by 24, which could otherwise run into the sign bit of int.
    const auto next = [&]
    {
        const float v = std::bit_cast<float>(
            static_cast<std::uint32_t>(frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 |
                                       static_cast<std::uint32_t>(frame[at + 3]) << 24));
        at += 4;
        return v;
    };
    for (std::uint64_t t = 0; t < traceCount; ++t)
    {
        std::vector<float>& trace = d.traces.emplace_back();
        trace.reserve(traceFloats);
        for (std::uint64_t i = 0; i < traceFloats; ++i)
            trace.push_back(next());
    }
    // Must follow the trace loop, because both advance the same position and the triples lie last.
    for (std::uint64_t i = 0; i < tripleFloats; ++i)
        d.triples.push_back(next());
    return d;
}

} // namespace kelmar::engine::analysis::testing
