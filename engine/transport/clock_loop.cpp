/*
 * Fits a line of time against frame count to the jittery block stamps and reads the frame for the
 * current time off it. observe feeds each stamp to track, which corrects or restarts loopTime and
 * period, then records the lag that the block's arrival called for. position extrapolates from the
 * last accepted stamp and subtracts a lag that slides towards the recorded peak, so it depends on
 * earlier observe calls. The restarts counter tells observe when track has begun afresh.
 */
#include "engine/transport/clock_loop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelmar::engine
{
namespace
{

constexpr double kNanosPerSecond = 1e9;
// Loop bandwidth in rad/s and damping of the second-order loop.
constexpr double kOmega = std::numbers::pi / 4.0;
constexpr double kDamping = std::numbers::sqrt2;
// An arrival this far from the loop's prediction restarts it: at least 5 ms, two blocks.
constexpr double kMinErrorNanos = 5e6;
// Lag targets carry half a millisecond more than the block's own spread.
constexpr double kLagMarginSeconds = 0.0005;
constexpr std::uint64_t kLagWindowNanos = 500'000'000;
// The lag rises by at most this many seconds of frames per second, and falls by half a second.
constexpr double kLagRisePerSecond = 0.1;
constexpr double kLagFallPerSecond = 0.5;
constexpr double kMaxStepSeconds = 0.1;

} // namespace

double stallThreshold(double blockNanos) noexcept
{
    // At 48 kHz, 512-frame blocks last 10.7 ms and get the 50 ms floor; 2048-frame blocks last
    // 42.7 ms and get 171 ms.
    return std::max(50'000'000.0, 4.0 * blockNanos);
}

void ClockLoop::start(const BlockStamp& stamp, double rate) noexcept
{
    sampleRate = rate;
    goodUpdates = 0;
    blockLag = 0.0;
    running = true;
    lastFrames = stamp.frames;
    lastNanos = stamp.nanos;
    blockNanos = 0.0;
    loopTime = static_cast<double>(stamp.nanos);
    period = kNanosPerSecond / rate;
}

void ClockLoop::restart(const BlockStamp& stamp, double rate) noexcept
{
    if (running)
    {
        ++restarts;
    }
    start(stamp, rate);
}

bool ClockLoop::stalled(std::uint64_t now) const noexcept
{
    return running &&
           static_cast<double>(now) - static_cast<double>(lastNanos) > stallThreshold(blockNanos);
}

bool ClockLoop::track(const BlockStamp& stamp, double rate) noexcept
{
    if (!(rate > 0.0) || !std::isfinite(rate) || !stamp.realtime)
    {
        if (running)
        {
            ++restarts;
        }
        running = false;
        goodUpdates = 0;
        blockLag = 0.0;
        return false;
    }
    if (!running)
    {
        start(stamp, rate);
        return true;
    }
    if (rate != sampleRate || stamp.frames < lastFrames)
    {
        restart(stamp, rate);
        return true;
    }
    // A stamp seen before must not count as an update, and n would be zero in the division below.
    if (stamp.frames == lastFrames)
    {
        return false;
    }

    const auto n = static_cast<double>(stamp.frames - lastFrames);
    const double expected = period * n;
    const double nanos = static_cast<double>(stamp.nanos);
    const double err = nanos - (loopTime + expected);
    if (nanos - static_cast<double>(lastNanos) > stallThreshold(expected) ||
        std::abs(err) > std::max(kMinErrorNanos, 2.0 * expected))
    {
        restart(stamp, rate);
        return true;
    }

    // Taken before loopTime moves, so it spans the whole block: a 512-frame block that arrives on
    // time gives 512.
    blockLag = (nanos - loopTime) / period;
    // The correction grows with the block's length: 512 frames at 48 kHz give w of about 0.0084,
    // so loopTime takes up about 1.2 % of err.
    const double w = kOmega * n / rate;
    loopTime = loopTime + expected + kDamping * w * err;
    period = period + w * w * err / n;
    lastFrames = stamp.frames;
    lastNanos = stamp.nanos;
    blockNanos = expected;
    ++goodUpdates;
    return true;
}

void ClockLoop::observe(const std::optional<BlockStamp>& stamp, double rate) noexcept
{
    if (!stamp)
    {
        return;
    }
    realtime = stamp->realtime;
    observedRate = rate;
    const bool changed = track(*stamp, rate);
    // A restart or stop makes lags measured on the old line meaningless, so they are cleared
    // before this stamp's own is added.
    if (restarts != seenRestarts)
    {
        seenRestarts = restarts;
        lag = 0.0;
        preLockMax = 0.0;
        lagStarted = false;
        lagWindows = {0.0, 0.0};
        windowStart = 0;
    }
    if (!changed)
    {
        return;
    }

    const double target = blockLag + kLagMarginSeconds * rate;
    if (goodUpdates < kLockUpdates)
    {
        preLockMax = std::max(preLockMax, target);
        return;
    }
    if (windowStart == 0)
    {
        windowStart = stamp->nanos;
    }
    else if (static_cast<std::int64_t>(stamp->nanos - windowStart) >=
             static_cast<std::int64_t>(kLagWindowNanos))
    {
        // Only the older window is cleared, so without a restart a peak stays in force for at
        // least half a second after its window ends.
        windowIndex = 1 - windowIndex;
        lagWindows[windowIndex] = 0.0;
        windowStart = stamp->nanos;
    }
    lagWindows[windowIndex] = std::max(lagWindows[windowIndex], target);
}

std::uint64_t ClockLoop::position(std::uint64_t now, std::uint64_t newest,
                                  double maxLagSeconds) noexcept
{
    const double maxLag = maxLagSeconds * observedRate;
    if (!realtime || goodUpdates < kLockUpdates || stalled(now) ||
        blockNanos / kNanosPerSecond > maxLagSeconds)
    {
        lastCall = {now, true};
        fromLoop = false;
        // Later loop answers hold here until the loop's frame catches up.
        lastPosition = newest;
        return newest;
    }

    double next = 0.0;
    if (!lagStarted)
    {
        lagStarted = true;
        next = std::min(maxLag, preLockMax);
    }
    else
    {
        double dt = 0.0;
        if (lastCall.valid && now > lastCall.nanos)
        {
            dt = std::min(kMaxStepSeconds,
                          static_cast<double>(now - lastCall.nanos) / kNanosPerSecond);
        }
        const double target =
            std::min(std::max({lagRequest, lagWindows[0], lagWindows[1]}), maxLag);
        lagRequest = 0.0;
        if (target > lag)
        {
            // Raising the lag by a tenth of the elapsed time slows the shown frame to about 90 %
            // speed instead of making it jump back.
            next = std::min(lag + kLagRisePerSecond * observedRate * dt, target);
        }
        else
        {
            // The fall is a share of the lag itself: 1000 frames become 950 after 0.1 s, if the
            // target is no higher.
            next = std::max(lag - kLagFallPerSecond * lag * dt, target);
        }
    }
    lag = std::min(maxLag, next);
    lastCall = {now, true};

    const double frame = std::max(0.0, std::floor((static_cast<double>(now) - loopTime) / period +
                                                  static_cast<double>(lastFrames) - lag));
    fromLoop = true;
    // Compared as doubles first: a frame at or past newest (or not a number) answers newest.
    std::uint64_t answer = newest;
    if (frame < static_cast<double>(newest))
    {
        const auto p = static_cast<std::uint64_t>(frame);
        // With a last answer of 900, a p of 880 answers 900; if newest has dropped to 500, the
        // answer is 500.
        answer = std::max(p, std::min(newest, lastPosition));
    }
    lastPosition = answer;
    return answer;
}

} // namespace kelmar::engine
