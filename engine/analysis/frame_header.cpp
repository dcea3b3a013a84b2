/*
 * Turns an in-memory frame header and its points into the bytes of one frame, and builds the
 * header of a status frame. write sizes the output, then stores the members at offsets that
 * offsetOf looks up in kFrameHeaderFields during compilation, so no search is left at run time.
 * Floats and doubles pass through wireBits, which folds NaNs into one pattern, before
 * storeLittleEndian splits the words into bytes. The points follow the header in one loop.
 */
#include "engine/analysis/frame_header.h"

#include <bit>
#include <cstring>

namespace kelmar::engine::analysis
{
namespace
{

constexpr std::uint32_t kFloatNaNBits = 0x7FC00000u;
constexpr std::uint64_t kDoubleNaNBits = 0x7FF8000000000000ull;

// The wire offset of a field, checked against the table at compile time: an unknown name or a
// size that differs from the stored type does not compile.
consteval std::size_t offsetOf(std::string_view name, std::size_t size)
{
    for (const FrameHeaderField& f : kFrameHeaderFields)
    {
        if (std::string_view(f.name, f.nameLength) == name)
        {
            // Reaching a throw stops the consteval call from being a constant expression, which is
            // what turns a misspelt name or a wrong size into a compile error.
            if (f.size != size)
                throw "field size differs from the stored type";
            return f.offset;
        }
    }
    throw "no such header field";
}

template <typename Bits>
void storeLittleEndian(std::uint8_t* p, Bits bits) noexcept
{
    // Shifting gives the same bytes on a machine of either byte order: 0x11223344 is stored as 44
    // 33 22 11.
    for (std::size_t i = 0; i < sizeof(Bits); ++i)
        p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::uint32_t wireBits(float v) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t>(v);
    // With the sign bit masked off, infinity is exactly 0x7F800000 and a NaN is anything above it,
    // so both infinities and negative zero keep their bits.
    return (bits & 0x7FFFFFFFu) > 0x7F800000u ? kFloatNaNBits : bits;
}

std::uint64_t wireBits(double v) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull ? kDoubleNaNBits : bits;
}

struct HeaderWriter
{
    std::uint8_t* base;

    void u8(std::size_t offset, std::uint8_t v) const noexcept { base[offset] = v; }
    void u32(std::size_t offset, std::uint32_t v) const noexcept
    {
        storeLittleEndian(base + offset, v);
    }
    void f32(std::size_t offset, float v) const noexcept
    {
        storeLittleEndian(base + offset, wireBits(v));
    }
    void f64(std::size_t offset, double v) const noexcept
    {
        storeLittleEndian(base + offset, wireBits(v));
    }
};

} // namespace

void FrameHeaderValues::write(std::span<const float> points, std::vector<std::uint8_t>& out) const
{
    // resize keeps the old bytes and zero-fills new ones; it never reallocates while the
    // capacity suffices, shrinking included.
    out.resize(kFrameHeaderSize + 4 * points.size());
    // Taken after the resize, which may move the storage.
    const HeaderWriter w{out.data()};

    w.u8(offsetOf("mode", 1), static_cast<std::uint8_t>(mode));
    w.u8(offsetOf("flags", 1), flags);
    w.u8(offsetOf("views", 1), views);
    w.u8(offsetOf("laneCount", 1), laneCount);
    w.u32(offsetOf("pointCount", 4), pointCount);
    w.f64(offsetOf("viewStart", 8), viewStart);
    w.f64(offsetOf("viewEnd", 8), viewEnd);
    w.f64(offsetOf("cycleStart", 8), cycleStart);
    w.f64(offsetOf("cycleSeconds", 8), cycleSeconds);
    w.f64(offsetOf("cursor", 8), cursor);
    w.f64(offsetOf("gridColumn", 8), gridColumn);
    w.f32(offsetOf("startFraction", 4), startFraction);
    w.f32(offsetOf("peak", 4), peak);
    w.f32(offsetOf("rms", 4), rms);
    w.f32(offsetOf("spanQuarterNotes", 4), spanQuarterNotes);
    w.f32(offsetOf("barQuarterNotes", 4), barQuarterNotes);
    w.f32(offsetOf("visibleSamples", 4), visibleSamples);
    w.u32(offsetOf("laneSet", 4), laneSet);
    w.f32(offsetOf("sumGain", 4), sumGain);
    w.f32(offsetOf("fixedGain", 4), fixedGain);
    w.f32(offsetOf("panReach", 4), panReach);
    w.u32(offsetOf("invalidSamples", 4), invalidSamples);
    w.u32(offsetOf("invalidLanes", 4), invalidLanes);
    w.f32(offsetOf("sampleRate", 4), sampleRate);
    w.f32(offsetOf("spanSeconds", 4), spanSeconds);
    w.u32(offsetOf("readoutView", 4), static_cast<std::uint32_t>(readoutView));
    w.u32(offsetOf("triggerView", 4), static_cast<std::uint32_t>(triggerView));
    w.f32(offsetOf("triggerPosition", 4), triggerPosition);
    w.u32(offsetOf("pointsPerSample", 4), pointsPerSample);
    // compareLane is held in one byte but takes four on the wire; the u32 parameter widens it.
    w.u32(offsetOf("compareLane", 4), compareLane);
    w.f32(offsetOf("nullDepth", 4), nullDepth);
    w.f32(offsetOf("truePeak", 4), truePeak);
    w.f32(offsetOf("dcOffset", 4), dcOffset);
    w.f32(offsetOf("loudness", 4), loudness);
    w.f32(offsetOf("correlation", 4), correlation);

    // One pass over the points: canonical NaNs, little-endian words.
    std::uint8_t* dst = out.data() + kFrameHeaderSize;
    for (const float v : points)
    {
        const std::uint32_t bits = wireBits(v);
        // A little-endian machine already holds the word in wire order, so its four bytes are
        // copied as they are.
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(dst, &bits, 4);
        else
            storeLittleEndian(dst, bits);
        dst += 4;
    }
}

// Starts from the default header, so the readouts stay NaN, the cursor -1, and pointCount and
// laneCount 0. The flags are 8 | 128 = 136, or 138 with the frozen bit.
FrameHeaderValues statusFrameHeader(bool frozen, float sampleRate, std::uint32_t laneSet,
                                    protocol::ChannelView readoutView,
                                    protocol::ChannelView triggerView) noexcept
{
    FrameHeaderValues h;
    h.mode = FrameMode::raw;
    h.flags = FrameFlag::synced | FrameFlag::noTempo;
    if (frozen)
        h.flags |= FrameFlag::frozen;
    h.sampleRate = sampleRate;
    h.laneSet = laneSet;
    h.readoutView = readoutView;
    h.triggerView = triggerView;
    return h;
}

} // namespace kelmar::engine::analysis
