// TraceFrame: a binary frame as the native trace layer reads it, the header block it draws from
// plus views of the trace data inside the caller's frame bytes (nothing is copied, so the bytes
// must outlive the TraceFrame). parseTraceFrame is the one check of the bytes; it runs on the
// render thread each time the layer draws and is pure, so any thread may call it.
#pragma once

#include "engine/analysis/frame_header.h"
#include "engine/capture/channel_view.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>

namespace kelmar::editor
{

static_assert(std::endian::native == std::endian::little,
              "trace data is read in place from the little-endian frame");

// A run of f32 values inside frame bytes. The bytes hold no float objects and may sit at any
// alignment, so every value is read by copying its four bytes.
class FloatSpan
{
public:
    constexpr FloatSpan() noexcept = default;
    constexpr FloatSpan(const std::uint8_t* bytes, std::size_t size) noexcept
        : bytes_(bytes), size_(size)
    {
    }

    float operator[](std::size_t i) const noexcept
    {
        float value;
        std::memcpy(&value, bytes_ + 4 * i, sizeof value);
        return value;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The first byte of the values (the byte just past the previous trace when empty).
    const std::uint8_t* bytes() const noexcept { return bytes_; }

private:
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

struct ViewTrace
{
    protocol::ChannelView view = protocol::ChannelView::left;
    FloatSpan values;
};

// The channel-view traces of a frame: at most one per view, in view order.
class ViewTraces
{
public:
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    const ViewTrace& operator[](std::size_t i) const noexcept { return items_[i]; }
    const ViewTrace* begin() const noexcept { return items_.data(); }
    const ViewTrace* end() const noexcept { return items_.data() + count_; }

    void push(const ViewTrace& trace) noexcept { items_[count_++] = trace; }

private:
    std::array<ViewTrace, 4> items_{};
    std::size_t count_ = 0;
};

// The lane traces of a frame: count traces of the same length laid end to end.
class LaneTraces
{
public:
    class Iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = FloatSpan;
        using difference_type = std::ptrdiff_t;

        Iterator(const LaneTraces* lanes, std::size_t index) noexcept : lanes_(lanes), index_(index)
        {
        }
        FloatSpan operator*() const noexcept { return (*lanes_)[index_]; }
        Iterator& operator++() noexcept
        {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept { return index_ == other.index_; }

    private:
        const LaneTraces* lanes_;
        std::size_t index_;
    };

    constexpr LaneTraces() noexcept = default;
    constexpr LaneTraces(const std::uint8_t* bytes, std::size_t count,
                         std::size_t floatsEach) noexcept
        : bytes_(bytes), count_(count), floatsEach_(floatsEach)
    {
    }

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    FloatSpan operator[](std::size_t i) const noexcept
    {
        return FloatSpan(bytes_ + 4 * floatsEach_ * i, floatsEach_);
    }
    FloatSpan back() const noexcept { return (*this)[count_ - 1]; }
    Iterator begin() const noexcept { return Iterator(this, 0); }
    Iterator end() const noexcept { return Iterator(this, count_); }

private:
    const std::uint8_t* bytes_ = nullptr;
    std::size_t count_ = 0;
    std::size_t floatsEach_ = 0;
};

// The header fields that the drawing reads, copied from the frame, and the traces. mode is minMax
// only for a mode byte of 0: any other value is read as raw.
struct TraceFrame
{
    engine::analysis::FrameMode mode = engine::analysis::FrameMode::minMax;
    std::uint8_t flags = 0; // FrameFlag bits
    std::uint32_t pointCount = 0;
    std::uint32_t laneSet = 0;
    float startFraction = 0.0f;
    double cycleStart = 0.0;
    float spanQuarterNotes = 0.0f;
    float barQuarterNotes = 0.0f;
    double viewStart = 0.0;
    double viewEnd = 1.0;
    float visibleSamples = 0.0f;
    float sampleRate = 0.0f;
    std::uint32_t pointsPerSample = 1;
    bool difference = false; // the compare lane is the difference lane
    double cursor = -1.0;
    double gridColumn = 0.0;
    ViewTraces views;
    LaneTraces lanes; // with the compared flag the last one is the compare lane

    bool raw() const noexcept { return mode != engine::analysis::FrameMode::minMax; }
    bool compared() const noexcept
    {
        return engine::analysis::hasFlag(flags, engine::analysis::FrameFlag::compared);
    }
};

// Empty when the bytes are shorter than the header or than the payload the header announces
// (traces and, with the compared flag, the compare triples); bytes past that are ignored. No value
// is checked: non-finite values are gaps for the drawing.
std::optional<TraceFrame> parseTraceFrame(std::span<const std::uint8_t> bytes) noexcept;

} // namespace kelmar::editor
