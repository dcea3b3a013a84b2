#include "editor/traces/layer/display_pacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::editor
{
namespace
{

constexpr std::size_t kMeasuredPeriods = 15;
constexpr std::int32_t kLeadTicks = 30;
constexpr double kMinRenderTarget = 0.004;
constexpr double kRenderMargin = 0.003;
constexpr double kRenderTargetStep = 0.00025;

bool isRate(double rate) noexcept
{
    return std::isfinite(rate) && rate > 0.0;
}

// ceil(rate / perSecond), at least 1, saturated to the divider's range.
std::uint32_t dividerFor(double rate, double perSecond) noexcept
{
    const double divider = std::ceil(rate / perSecond);
    if (!(divider >= 1.0))
    {
        return 1;
    }
    if (divider >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(divider);
}

// How many refreshes a ratio of an interval to the period stands for: rounded half away from
// zero, at least 1, saturated so that absurd stamps cannot overflow the refresh count.
std::int32_t refreshesIn(double ratio) noexcept
{
    const double refreshes = std::round(ratio);
    if (!(refreshes >= 1.0))
    {
        return 1;
    }
    if (refreshes >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(refreshes);
}

// A non-negative amount of ns, rounded half away from zero and saturated; NaN gives 0.
std::uint64_t nanosOf(double ns) noexcept
{
    const double rounded = std::round(ns);
    if (!(rounded > 0.0))
    {
        return 0;
    }
    // 2^64, the first double above the range.
    if (rounded >= 18446744073709551616.0)
    {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(rounded);
}

// nowNs + seconds, where seconds may be negative: computed as a signed offset so that a deadline
// before nowNs stays before it, floored at 0 and saturated at the top of the clock.
std::uint64_t offsetNanos(std::uint64_t nowNs, double seconds) noexcept
{
    const double ns = std::round(seconds * 1e9);
    if (ns >= 0.0)
    {
        const std::uint64_t ahead = nanosOf(ns);
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - nowNs;
        return ahead > room ? std::numeric_limits<std::uint64_t>::max() : nowNs + ahead;
    }
    const std::uint64_t back = nanosOf(-ns);
    return back >= nowNs ? 0 : nowNs - back;
}

} // namespace

std::uint32_t refreshDivider(double rate, std::optional<std::uint32_t> previous) noexcept
{
    if (!isRate(rate))
    {
        return previous.value_or(1);
    }
    if (!previous)
    {
        return dividerFor(rate, 95.0);
    }
    // 2 % each side of 95 frames per second.
    return std::clamp(*previous, dividerFor(rate, 96.9), dividerFor(rate, 93.1));
}

template <std::size_t N>
void DisplayPacer::Ring<N>::push(double value) noexcept
{
    values[next] = value;
    next = (next + 1) % N;
    count = std::min(count + 1, N);
}

template <std::size_t N>
double DisplayPacer::Ring<N>::median() const noexcept
{
    if (count == 0)
    {
        return 0.0;
    }
    std::array<double, N> sorted = values;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
    return sorted[count / 2];
}

template <std::size_t N>
double DisplayPacer::Ring<N>::max() const noexcept
{
    return *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
}

DisplayPacer::DisplayPacer(double refreshRate) noexcept
    : refreshRate_(isRate(refreshRate) ? refreshRate : 60.0),
      divider_(refreshDivider(refreshRate_, std::nullopt))
{
}

PacerTick DisplayPacer::tick(double displayTime, double vblankTime, std::uint64_t nowNs) noexcept
{
    const double period = 1.0 / refreshRate_;
    const bool stamped = std::isfinite(displayTime) && std::isfinite(vblankTime);

    std::int32_t refreshes = 1;
    if (stamped)
    {
        const double interval = displayTime - lastDisplayTime_;
        if (hasLastDisplayTime_ && interval > 0.0)
        {
            refreshes = refreshesIn(interval / period);
            refreshPeriods_.push(interval / refreshes);
            tickIntervals_.push(interval);
            if (refreshPeriods_.count == kMeasuredPeriods)
            {
                // Stamps a denormal apart would make the rate infinite; such a rate is no
                // measurement.
                const double rate = 1.0 / refreshPeriods_.median();
                if (isRate(rate))
                {
                    refreshRate_ = rate;
                    divider_ = refreshDivider(rate, divider_);
                    measuredPeriod_ = 1.0 / rate;
                }
            }
            frameIntervalNs_ = nanosOf(tickIntervals_.median() * 1e9);
        }
        lastDisplayTime_ = displayTime;
        hasLastDisplayTime_ = true;

        if (!leadValid_)
        {
            leadMax_ = std::max(displayTime - vblankTime, leadMax_);
            if (++leadCount_ == kLeadTicks)
            {
                lead_ = leadMax_;
                leadValid_ = true;
            }
        }
    }

    const double interval = frameInterval();

    const std::uint64_t slowest = renderTimeMax_.exchange(0, std::memory_order_acquire);
    if (slowest != 0)
    {
        renderTimes_.push(static_cast<double>(slowest - 1) / 1e9);
    }
    if (renderTimes_.count != 0)
    {
        double target = std::max(renderTimes_.max() + kRenderMargin, kMinRenderTarget);
        target = std::min(target, interval);
        renderTarget_ = std::clamp(target, renderTarget_ - kRenderTargetStep,
                                   renderTarget_ + kRenderTargetStep);
    }

    double delay = std::max(0.0, interval - renderTarget_);
    if (stamped && leadValid_ && !halted_)
    {
        // A display time further ahead than any of the measured ones does not lengthen the delay;
        // a shorter one brings the deadline forward, before nowNs if need be.
        const double shortfall = std::min(0.0, (displayTime - vblankTime) - lead_);
        const double early = delay + shortfall;
        delay = std::max(0.0, early);
        deadlineNs_ = std::max(deadlineNs_, offsetNanos(nowNs, early));
        lastTickNs_ = nowNs;
        deadlineValid_ = true;
    }
    publish();

    refreshCount_ = lastRendered_ ? 0
                                  : static_cast<std::int32_t>(std::min<std::int64_t>(
                                        std::int64_t{refreshCount_} + refreshes,
                                        std::numeric_limits<std::int32_t>::max()));
    const std::int32_t covered =
        tickIntervals_.count != 0 ? refreshesIn(tickIntervals_.median() / period) : 1;
    const bool renderNow = std::int64_t{refreshCount_} + covered >= std::int64_t{divider_};
    lastRendered_ = renderNow;
    return {renderNow, delay};
}

double DisplayPacer::frameInterval() const noexcept
{
    if (frameIntervalNs_ != 0)
    {
        return static_cast<double>(frameIntervalNs_) / 1e9;
    }
    return static_cast<double>(divider_) / refreshRate_;
}

std::uint64_t DisplayPacer::pacedNow(std::uint64_t nowNs) noexcept
{
    bool valid = false;
    std::uint64_t deadline = 0;
    std::uint64_t lastTick = 0;
    std::uint64_t interval = 0;
    for (;;)
    {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1) != 0)
        {
            continue;
        }
        valid = sharedDeadlineValid_.load(std::memory_order_acquire);
        deadline = sharedDeadlineNs_.load(std::memory_order_acquire);
        lastTick = sharedLastTickNs_.load(std::memory_order_acquire);
        interval = sharedFrameIntervalNs_.load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before)
        {
            break;
        }
    }

    std::uint64_t paced = nowNs;
    if (valid)
    {
        const double window = static_cast<double>(interval) * 4.0;
        const double since = static_cast<double>(nowNs - std::min(lastTick, nowNs));
        if (window <= 0.0 || since < window)
        {
            paced = std::min(paced, deadline);
        }
    }

    std::uint64_t previous = pacedMax_.load(std::memory_order_relaxed);
    while (paced > previous &&
           !pacedMax_.compare_exchange_weak(previous, paced, std::memory_order_relaxed))
    {
    }
    return std::max(previous, paced);
}

void DisplayPacer::noteRenderTime(std::uint64_t ns) noexcept
{
    // ns + 1 wraps to "none" for the one value that has no successor; keep it at the top.
    const std::uint64_t stamp = ns == std::numeric_limits<std::uint64_t>::max() ? ns : ns + 1;
    std::uint64_t current = renderTimeMax_.load(std::memory_order_relaxed);
    while (stamp > current &&
           !renderTimeMax_.compare_exchange_weak(current, stamp, std::memory_order_release,
                                                 std::memory_order_relaxed))
    {
    }
}

void DisplayPacer::halt() noexcept
{
    halted_ = true;
    deadlineValid_ = false;
    publish();
}

void DisplayPacer::pause() noexcept
{
    deadlineValid_ = false;
    hasLastDisplayTime_ = false;
    publish();
}

void DisplayPacer::reset(double refreshRate) noexcept
{
    refreshPeriods_.clear();
    tickIntervals_.clear();
    hasLastDisplayTime_ = false;
    if (isRate(refreshRate))
    {
        refreshRate_ = refreshRate;
    }
    divider_ = refreshDivider(refreshRate_, divider_);
    measuredPeriod_ = 0.0;
    leadMax_ = 0.0;
    leadCount_ = 0;
    leadValid_ = false;
    deadlineValid_ = false;
    publish();
}

// A sequence lock with the holder of the layer's core lock as its one writer: the sequence turns
// odd, every field is stored with release (none can become visible before the odd sequence), and
// the even sequence is stored with release. pacedNow loads the sequence and the fields with
// acquire, so its second load of the sequence cannot move above them, and takes the copy only
// when both loads agree and are even.
void DisplayPacer::publish() noexcept
{
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    sharedDeadlineValid_.store(deadlineValid_, std::memory_order_release);
    sharedDeadlineNs_.store(deadlineNs_, std::memory_order_release);
    sharedLastTickNs_.store(lastTickNs_, std::memory_order_release);
    sharedFrameIntervalNs_.store(frameIntervalNs_, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}

} // namespace kelmar::editor
