/*
 * Maps a frame of the own capture to another lane's frame at the same musical moment, and settles
 * which channel view a lane is read with. The anchor carries its offset and a count of far results
 * from call to call, so its answer depends on earlier calls as well as on the stamps passed in.
 */
#include "engine/analysis/lanes/lane.h"

#include "engine/engine.h"

#include <cmath>
#include <utility>

namespace kelmar::engine::analysis
{
namespace
{

// Frames beyond this are no capture position; kept well inside int64 so that the offset and
// mapped frame sums below cannot overflow.
constexpr double kFrameLimit = 4611686018427387904.0; // 2^62

bool isFrame(double x) noexcept
{
    return std::isfinite(x) && std::abs(x) <= kFrameLimit;
}

// |a - b| without signed overflow.
std::uint64_t distance(std::int64_t a, std::int64_t b) noexcept
{
    // Unsigned subtraction wraps, so operands of opposite sign still give the true gap.
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a >= b ? ua - ub : ub - ua;
}

} // namespace

std::optional<std::int64_t> LaneAnchor::map(const MusicalStamp& stampB, const MusicalStamp& stampA,
                                            double rateB, double rateA,
                                            std::uint64_t frameB) noexcept
{
    const double ratio = rateA / rateB;
    const double laneFrameOfStamp = stampB.frameAt(stampA.ppq, rateB) * ratio;
    const double scaledFrameB = static_cast<double>(frameB) * ratio;
    const double samplePos = static_cast<double>(stampA.samplePos);
    // Checked as doubles first, so that no integer step below can overflow.
    if (!(ratio > 0.0) || !isFrame(laneFrameOfStamp) || !isFrame(scaledFrameB) ||
        !isFrame(samplePos) || !isFrame(samplePos - laneFrameOfStamp))
    {
        return invalidate();
    }
    const std::int64_t next =
        static_cast<std::int64_t>(stampA.samplePos) - std::llround(laneFrameOfStamp);
    // One millisecond of lane frames: 48 at 48000 Hz.
    const double tolerance = std::round(rateA * 0.001);
    // With a tolerance of 48, an offset moving from 1000 to 1040 is adopted at once; a move to
    // 5000 is held for 100 calls and adopted on the 101st. One near result resets the count.
    if (valid && static_cast<double>(distance(next, offset)) > tolerance && run < kFarRuns)
    {
        ++run;
    }
    else
    {
        offset = next;
        valid = true;
        run = 0;
    }
    // Each term may reach 2^62, so their sum could leave int64.
    if (!isFrame(static_cast<double>(offset) + scaledFrameB))
    {
        return invalidate();
    }
    return offset + std::llround(scaledFrameB);
}

std::nullopt_t LaneAnchor::invalidate() noexcept
{
    // The stale offset stays but is ignored: the next usable call adopts its own without waiting.
    valid = false;
    run = 0;
    return std::nullopt;
}

Lane::Lane(std::shared_ptr<Engine> laneEngine, std::int32_t channels)
    : engine(std::move(laneEngine)), image(channels)
{
}

protocol::ChannelView Lane::viewFor(protocol::ChannelView view) const noexcept
{
    return engine->inputChannels.load(std::memory_order_relaxed) >= 2 ? view
                                                                      : protocol::ChannelView::left;
}

protocol::ChannelView laneChannelOf(const Settings& settings) noexcept
{
    const double v = settings.values[static_cast<std::size_t>(SettingId::laneChannel)];
    // Negated so that NaN also falls back to mid; fractions truncate, 2.7 to 2.
    if (!(v >= 0.0 && v < 4.0))
    {
        return protocol::ChannelView::mid;
    }
    return protocol::ChannelView{static_cast<std::uint8_t>(v)};
}

} // namespace kelmar::engine::analysis
