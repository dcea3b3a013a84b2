// ClockLoop: turns the per-block stamps of a BlockClock into a smooth estimate of the frame that
// plays "now". A second-order delay-locked loop maps nanoseconds to frames; a lag estimator keeps
// the answer far enough behind the newest frame that the next block has always arrived before it
// is shown. Plain data (the multi display's lanes read and raise the lag state); one thread only,
// a fixed amount of arithmetic per call, no allocation.
#pragma once

#include "engine/transport/block_clock.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kelmar::engine
{

// How long after its last block a stream counts as stalled: four blocks, at least 50 ms.
double stallThreshold(double blockNanos) noexcept;

struct ClockLoop
{
    struct Call
    {
        std::uint64_t nanos = 0;
        bool valid = false;
    };

    // The loop is locked, and its answers smoothed, from this many updates after a start.
    static constexpr std::uint32_t kLockUpdates = 16;

    // One loop step; true when the loop started, restarted or updated. A rate that is not finite
    // and positive, or a stamp that is not realtime, stops the loop.
    bool track(const BlockStamp& stamp, double rate) noexcept;
    // Tracks the stamp (none before the engine's first block) and updates the lag estimate.
    void observe(const std::optional<BlockStamp>& stamp, double rate) noexcept;
    // The frame to show at now: the loop's frame less the lag, never past newest and, while the
    // capture goes on, never behind the last answer; newest itself where smoothing cannot work.
    std::uint64_t position(std::uint64_t now, std::uint64_t newest, double maxLagSeconds) noexcept;
    // Counts a restart when running, then starts at the stamp.
    void restart(const BlockStamp& stamp, double rate) noexcept;
    bool stalled(std::uint64_t now) const noexcept;

    bool running = false;
    double sampleRate = 0.0;       // rate of the running loop
    std::uint64_t lastFrames = 0;  // capture count of the last accepted stamp
    std::uint64_t lastNanos = 0;   // nanoseconds of the last accepted stamp
    double blockNanos = 0.0;       // expected duration of the last accepted block
    double loopTime = 0.0;         // filtered time (ns) of frame lastFrames
    double period = 0.0;           // filtered nanoseconds per frame
    std::uint32_t goodUpdates = 0; // updates since the last start
    double blockLag = 0.0;         // frames between the previous loop time and this block's arrival
    std::uint64_t restarts = 0;    // restarts and stops
    bool realtime = false;         // the last observed stamp came from realtime processing
    double observedRate = 0.0;
    std::uint64_t seenRestarts = 0;     // restarts when the lag state was last cleared
    double lag = 0.0;                   // smoothed lag in frames
    double lagRequest = 0.0;            // one-shot lag target in frames, consumed by position
    double preLockMax = 0.0;            // largest lag target before lock
    std::array<double, 2> lagWindows{}; // largest lag targets of two alternating windows
    std::uint64_t windowIndex = 0;      // the window being filled
    std::uint64_t windowStart = 0;      // nanoseconds at which it began; 0: none yet
    bool lagStarted = false;            // the smoothed lag has been seeded
    Call lastCall;                      // time of the last position answer
    std::uint64_t lastPosition = 0;
    bool fromLoop = false; // the last answer came from the loop, not the newest frame

private:
    void start(const BlockStamp& stamp, double rate) noexcept;
};

} // namespace kelmar::engine
