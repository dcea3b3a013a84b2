// DisplayPacer: picks the vertical blanks at which the native trace layer starts a frame, sets the
// frame's deadline from the measured refresh rate and render times, and gives the analyzer a clock
// that stands at that deadline. tick, halt, pause, reset: the layer's threads under its core lock;
// noteRenderTime and pacedNow: the frame worker, lock-free (no lock, no allocation, no wait).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelmar::editor
{

// The answer of a tick: renderNow means this vertical blank starts a new content frame, and the
// layer arms its deadline timer delay seconds after the vertical blank.
struct PacerTick
{
    bool renderNow = false;
    double delay = 0.0;
};

// Every how many refreshes a content frame starts: without a previous value max(1, ceil(rate /
// 95)); with one, the previous value clamped to [max(1, ceil(rate / 96.9)), max(1, ceil(rate /
// 93.1))], so a rate wobbling near a boundary keeps its divider. A rate that is not finite and
// positive gives the previous value, or 1.
std::uint32_t refreshDivider(double rate, std::optional<std::uint32_t> previous) noexcept;

class DisplayPacer
{
public:
    // refreshRate: the display's nominal rate in Hz; one that is not finite and positive counts
    // as 60.
    explicit DisplayPacer(double refreshRate) noexcept;

    DisplayPacer(const DisplayPacer&) = delete;
    DisplayPacer& operator=(const DisplayPacer&) = delete;

    // At every vertical blank. displayTime: when the frame presented now reaches the screen (the
    // next vertical blank); vblankTime: the vertical blank being handled; both in seconds. nowNs:
    // the tick's time on the monotonic clock. A tick whose displayTime or vblankTime is not finite
    // measures nothing and leaves the display lead and the deadline alone, so that one bad stamp
    // cannot poison the estimates or the analyzer's clock; it still counts as a refresh.
    PacerTick tick(double displayTime, double vblankTime, std::uint64_t nowNs) noexcept;

    // Seconds between ticks: the median interval of the measured display times, or before a
    // measurement divider / refreshRate.
    double frameInterval() const noexcept;

    // The analyzer's clock in ns: nowNs, held back to the current frame's deadline while vertical
    // blanks keep coming (a deadline is valid and the last tick lies less than 4 frame intervals
    // back). Never goes backwards. Frame worker; safe against a concurrent tick.
    std::uint64_t pacedNow(std::uint64_t nowNs) noexcept;

    // How long a frame took to render, in ns; the slowest report between two ticks counts. Any
    // thread, lock-free.
    void noteRenderTime(std::uint64_t ns) noexcept;

    // Graphics are lost: no deadline from now on, and pacedNow follows the real clock.
    void halt() noexcept;
    // The layer stopped running: no deadline until the next tick, which starts measuring
    // intervals afresh.
    void pause() noexcept;
    // The display's refresh rate changed: measurements and the lead start over. The render
    // times, the render target, the frame interval, the newest deadline and the analyzer's clock
    // stay. A rate that is not finite and positive keeps the current one.
    void reset(double refreshRate) noexcept;

    // 1 / refreshRate once the rate has been measured, 0 before (the renderer's refresh interval).
    double measuredPeriod() const noexcept { return measuredPeriod_; }

    // State for the layer and for tests; the layer's threads only.
    double refreshRate() const noexcept { return refreshRate_; }
    std::uint32_t divider() const noexcept { return divider_; }
    double renderTarget() const noexcept { return renderTarget_; }
    std::uint64_t deadlineNs() const noexcept { return deadlineNs_; }
    std::uint64_t frameIntervalNs() const noexcept { return frameIntervalNs_; }
    bool deadlineValid() const noexcept { return deadlineValid_; }

private:
    // The last N values; median is the element at count / 2 of the sorted values.
    template <std::size_t N>
    struct Ring
    {
        std::array<double, N> values{};
        std::size_t count = 0;
        std::size_t next = 0;

        void push(double value) noexcept;
        void clear() noexcept { count = next = 0; }
        double median() const noexcept;
        double max() const noexcept;
    };

    // Stores deadlineValid_, deadlineNs_, lastTickNs_ and frameIntervalNs_ into the shared copy
    // that pacedNow reads.
    void publish() noexcept;

    double refreshRate_;
    std::uint32_t divider_;
    double lastDisplayTime_ = 0.0;
    bool hasLastDisplayTime_ = false;
    Ring<15> refreshPeriods_;
    Ring<15> tickIntervals_;
    double leadMax_ = 0.0;
    std::int32_t leadCount_ = 0;
    double lead_ = 0.0;
    bool leadValid_ = false;
    std::int32_t refreshCount_ = 0;
    bool lastRendered_ = false;
    bool halted_ = false;
    Ring<60> renderTimes_;
    double renderTarget_ = 0.004;
    std::uint64_t deadlineNs_ = 0;
    std::uint64_t lastTickNs_ = 0;
    std::uint64_t frameIntervalNs_ = 0;
    double measuredPeriod_ = 0.0;
    bool deadlineValid_ = false;

    // In ns + 1, so that a render time of 0 differs from none (0). Raised by compare-and-swap,
    // taken by exchange.
    std::atomic<std::uint64_t> renderTimeMax_{0};

    // The four values that pacedNow reads, under a sequence lock whose one writer at a time is
    // the holder of the layer's core lock: an odd sequence marks a store in progress.
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<bool> sharedDeadlineValid_{false};
    std::atomic<std::uint64_t> sharedDeadlineNs_{0};
    std::atomic<std::uint64_t> sharedLastTickNs_{0};
    std::atomic<std::uint64_t> sharedFrameIntervalNs_{0};

    // The last value pacedNow answered; atomic so that a second reader stays monotonic too.
    std::atomic<std::uint64_t> pacedMax_{0};

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
};

} // namespace kelmar::editor
