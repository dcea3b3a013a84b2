/*
 * Replays scripted block arrivals against a ClockLoop and checks the frame positions it answers.
 * LoopSim turns time into ticks: it picks the newest stamp that has arrived, passes it to observe
 * and then asks position for an answer, in that order. Until goodUpdates reaches kLockUpdates the
 * answer is simply the newest frame; after that the loop can answer a smoothed position that
 * trails by lag frames. Gaps, large errors, rate changes and offline stamps end the lock and are
 * counted in restarts. Some tests feed the loop directly, without ticks.
 */
#include "engine/clock_simulation.h"
#include "engine/transport/clock_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kelmar::engine
{
namespace
{

using testing::kMillis;
using testing::kStartNanos;
using testing::Script;

constexpr double kMaxLagSeconds = 0.125;

// What the loop said at one moment, copied out because the loop's own fields change with later
// ticks. Times are in nanoseconds, positions and lag in frames.
struct Tick
{
    std::uint64_t now;
    std::uint64_t newest;
    std::uint64_t answer;
    bool fromLoop;
    double lag;
    std::uint32_t goodUpdates;
};

// Plays a script against a ClockLoop: at each display tick the loop observes the newest stamp
// that has arrived and answers a position, as the display clock does.
class LoopSim
{
public:
    explicit LoopSim(Script script) : script_(std::move(script)) {}

    // One tick at now, which must not lie before the previous tick.
    Tick tick(std::uint64_t now)
    {
        // Several stamps may fall due in one tick and only the last is kept: with 32-frame blocks
        // at 96 kHz about three arrive each millisecond. The stamps must be in order of time,
        // since the scan stops at the first one still to come.
        while (next_ < script_.stamps.size() && script_.stamps[next_].nanos <= now)
        {
            latest_ = script_.stamps[next_++];
        }
        // Runs at every tick, even when the stamp is unchanged or none has arrived yet, so a
        // repeated stamp must not count as another update.
        loop.observe(latest_, script_.rate);
        const std::uint64_t newest = latest_ ? latest_->frames : 0;
        const std::uint64_t answer = loop.position(now, newest, kMaxLagSeconds);
        return {now, newest, answer, loop.fromLoop, loop.lag, loop.goodUpdates};
    }

    // Ticks every step from `from` up to (excluding) `until`.
    std::vector<Tick> run(std::uint64_t from, std::uint64_t until, std::uint64_t step = kMillis)
    {
        std::vector<Tick> ticks;
        for (std::uint64_t now = from; now < until; now += step)
        {
            ticks.push_back(tick(now));
        }
        return ticks;
    }

    ClockLoop loop;

private:
    Script script_;
    std::size_t next_ = 0;
    std::optional<BlockStamp> latest_;
};

std::uint64_t at(double seconds)
{
    return kStartNanos + static_cast<std::uint64_t>(seconds * 1e9);
}

// Every answer within the newest frame, and never behind the one before.
void expectMonotonicWithinNewest(const std::vector<Tick>& ticks)
{
    std::uint64_t last = 0;
    for (const Tick& t : ticks)
    {
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_LE(t.answer, t.newest) << "at " << t.now;
        ASSERT_GE(t.answer, last) << "at " << t.now;
        last = t.answer;
    }
}

TEST(StallThresholdTest, IsFourBlocksAndAtLeast50Milliseconds)
{
    EXPECT_EQ(stallThreshold(0.0), 50e6);
    // Four blocks of 10 ms are only 40 ms, so the floor of 50 ms applies; four of 20 ms are 80 ms
    // and exceed it.
    EXPECT_EQ(stallThreshold(10e6), 50e6);
    EXPECT_EQ(stallThreshold(20e6), 80e6);
}

TEST(ClockLoopTest, AnswersNewestUntilLockedAfter16Updates)
{
    LoopSim sim(Script{}.blocks(200, 512));
    EXPECT_EQ(sim.tick(kStartNanos - kMillis).answer, 0u); // before the first block
    const std::vector<Tick> ticks = sim.run(kStartNanos, at(1.0));
    // Remembers that the loop has locked, so that a later fall below kLockUpdates fails, and so
    // that a run that never locks does not pass.
    bool locked = false;
    for (const Tick& t : ticks)
    {
        if (t.goodUpdates < ClockLoop::kLockUpdates)
        {
            EXPECT_EQ(t.answer, t.newest);
            EXPECT_FALSE(t.fromLoop);
            EXPECT_FALSE(locked) << "unlocked again at " << t.now;
        }
        else
        {
            // The 17th block brings the 16th update: the first block only starts the loop.
            EXPECT_GE(t.newest, 17u * 512u);
            EXPECT_TRUE(t.fromLoop);
            locked = true;
        }
    }
    EXPECT_TRUE(locked);
    EXPECT_EQ(sim.loop.restarts, 0u);
}

TEST(ClockLoopTest, SteadyBlocksSettleOneBlockAndHalfAMillisecondBehind)
{
    LoopSim sim(Script{}.blocks(400, 512));
    const std::vector<Tick> ticks = sim.run(kStartNanos, at(4.0));
    expectMonotonicWithinNewest(ticks);
    const Tick& last = ticks.back();
    EXPECT_NEAR(last.lag, 512.0 + 24.0, 1.0);
    EXPECT_TRUE(last.fromLoop);

    // Between two blocks the answer keeps moving: about 48 frames a millisecond.
    for (std::size_t i = ticks.size() - 100; i < ticks.size(); ++i)
    {
        const double step = static_cast<double>(ticks[i].answer - ticks[i - 1].answer);
        EXPECT_NEAR(step, 48.0, 1.0) << "at " << ticks[i].now;
        EXPECT_LT(ticks[i].answer, ticks[i].newest);
    }
}

TEST(ClockLoopTest, AGapRestartsTheLoop)
{
    // 60 ms without a block: beyond max(50 ms, 4 blocks of 10.7 ms).
    LoopSim sim(Script{}.blocks(100, 512).pause(60 * kMillis).blocks(100, 512));
    const double blockSeconds = 512 / 48000.0;
    std::vector<Tick> ticks = sim.run(kStartNanos, at(100 * blockSeconds));
    ASSERT_TRUE(ticks.back().fromLoop);
    const std::uint64_t lastBefore = sim.loop.lastNanos;
    const std::uint64_t firstAfter = lastBefore + 60 * kMillis + 10'666'667;

    for (const Tick& t : sim.run(ticks.back().now + kMillis, at(2.1)))
    {
        ticks.push_back(t);
        // The loop must give up by itself once 50 ms have passed, with no new block to tell it so.
        if (t.now < firstAfter && t.now - lastBefore > 50 * kMillis)
        {
            EXPECT_EQ(t.answer, t.newest) << "stalled stream at " << t.now;
            EXPECT_FALSE(t.fromLoop) << "stalled stream at " << t.now;
        }
        // The first block after the gap only starts the loop again and 16 more must follow, so no
        // lock is possible within these 16 block times.
        if (t.now >= firstAfter && t.now < firstAfter + 16 * 10'666'667)
        {
            EXPECT_EQ(t.answer, t.newest) << "relocking at " << t.now;
            EXPECT_FALSE(t.fromLoop);
        }
    }
    EXPECT_EQ(sim.loop.restarts, 1u);
    EXPECT_TRUE(ticks.back().fromLoop);
    expectMonotonicWithinNewest(ticks);
}

struct ErrorCase
{
    std::uint64_t blockFrames;
    double lateMillis; // how late one block arrives after the loop has locked
    bool restarts;
};

class ClockLoopErrorTest : public ::testing::TestWithParam<ErrorCase>
{
};

// The allowed error is max(5 ms, 2 blocks): 5 ms for 64 frames (1.3 ms), 21.3 ms for 512.
TEST_P(ClockLoopErrorTest, ALargeErrorRestarts)
{
    const ErrorCase& c = GetParam();
    const auto late = static_cast<std::int64_t>(c.lateMillis * 1e6);
    Script script;
    script.blocks(300, c.blockFrames).blocks(1, c.blockFrames, 1, [&](int) { return late; });
    ClockLoop loop;
    // All stamps but the last go straight to observe, so none is skipped as a tick could do, and
    // the late one can be judged by itself.
    for (std::size_t i = 0; i + 1 < script.stamps.size(); ++i)
    {
        loop.observe(script.stamps[i], script.rate);
    }
    // Without a lock first, the low goodUpdates checked below would say nothing about the late
    // block.
    ASSERT_GE(loop.goodUpdates, ClockLoop::kLockUpdates);
    loop.observe(script.stamps.back(), script.rate);
    EXPECT_EQ(loop.restarts, c.restarts ? 1u : 0u);
    EXPECT_EQ(loop.goodUpdates < ClockLoop::kLockUpdates, c.restarts);
}

// Each pair brackets its limit: two blocks of 64 frames are 2.7 ms, so 5 ms applies and lies
// between 4.5 and 5.5; two of 512 are 21.3 ms, between 20 and 22.5.
INSTANTIATE_TEST_SUITE_P(Errors, ClockLoopErrorTest,
                         ::testing::Values(ErrorCase{64, 4.5, false}, ErrorCase{64, 5.5, true},
                                           ErrorCase{512, 20.0, false},
                                           ErrorCase{512, 22.5, true}));

TEST(ClockLoopTest, BlocksLongerThanTheAllowedLagAnswerNewest)
{
    Script script;
    script.rate = 44100.0;
    LoopSim sim(script.blocks(40, 8192)); // 0.186 s each
    const std::vector<Tick> ticks = sim.run(kStartNanos, at(7.0), 5 * kMillis);
    // The loop does gather enough updates here, so the answers stay at the newest frame because a
    // lag of one block, 0.186 s, exceeds the 0.125 s allowed.
    EXPECT_GE(sim.loop.goodUpdates, ClockLoop::kLockUpdates);
    EXPECT_EQ(sim.loop.restarts, 0u);
    for (const Tick& t : ticks)
    {
        EXPECT_EQ(t.answer, t.newest);
        EXPECT_FALSE(t.fromLoop);
    }
}

TEST(ClockLoopTest, NonRealtimeStampsAreNeverSmoothed)
{
    Script script;
    script.blocks(100, 512).blocks(100, 512, 1, {}, false);
    LoopSim sim(script);
    const std::vector<Tick> realtime = sim.run(kStartNanos, at(100 * 512 / 48000.0));
    ASSERT_TRUE(realtime.back().fromLoop);
    const std::vector<Tick> offline =
        sim.run(realtime.back().now + kMillis, at(200 * 512 / 48000.0));
    for (std::size_t i = 10; i < offline.size(); ++i) // from the first offline stamp on
    {
        EXPECT_EQ(offline[i].answer, offline[i].newest);
        EXPECT_FALSE(offline[i].fromLoop);
    }
    EXPECT_FALSE(sim.loop.running);
    EXPECT_EQ(sim.loop.restarts, 1u); // the stop counts
    EXPECT_EQ(sim.loop.lag, 0.0);
}

TEST(ClockLoopTest, LagRisesAtMostATenthOfASecondPerSecondAndFallsByHalf)
{
    LoopSim sim(Script{}.blocks(1000, 512));
    std::vector<Tick> ticks = sim.run(kStartNanos, at(2.0));
    const double settled = ticks.back().lag;
    ASSERT_NEAR(settled, 536.0, 1.0);

    // A lane asks for 0.05 s more at every tick: the lag climbs 4.8 frames per millisecond.
    const double raised = settled + 2400.0;
    double lag = settled;
    std::uint64_t now = ticks.back().now;
    // 2400 frames at 4.8 a tick take 500 ticks, so 800 leave time to arrive at the target exactly.
    for (int i = 0; i < 800; ++i)
    {
        now += kMillis;
        // Set before each tick because a request does not last: once the next loop stops asking,
        // the lag falls.
        sim.loop.lagRequest = raised;
        const double next = sim.tick(now).lag;
        EXPECT_LE(next - lag, 0.1 * 48000.0 * 0.001 + 1e-9);
        EXPECT_LE(next, raised);
        lag = next;
    }
    EXPECT_EQ(lag, raised);

    // Without requests the target is the windows' 536 again: down by half a lag per second.
    for (int i = 0; i < 3000; ++i)
    {
        now += kMillis;
        const double next = sim.tick(now).lag;
        EXPECT_GE(next, lag - 0.5 * lag * 0.001 - 1e-9);
        EXPECT_LE(next, lag);
        EXPECT_GE(next, settled - 1.0);
        lag = next;
    }
    // 2936 frames times 0.9995 to the power of 3000 is about 655, still above 536, so the fall has
    // not yet met its target.
    EXPECT_NEAR(lag, raised * std::pow(1.0 - 0.5 * 0.001, 3000), 1.0);

    // A long pause between answers counts as 0.1 s at most; the lag never exceeds 0.125 s.
    sim.tick(now + 500 * kMillis);
    now += 500 * kMillis;
    sim.loop.lagRequest = 1e6;
    const double before = sim.loop.lag;
    // 0.9 s have passed since the last answer, but only 0.1 s counts: at most 480 frames up
    // instead of 4320.
    EXPECT_LE(sim.tick(now + 900 * kMillis).lag - before, 0.1 * 48000.0 * 0.1 + 1e-9);
    for (int i = 1; i <= 3000; ++i)
    {
        sim.loop.lagRequest = 1e6;
        sim.tick(now + 900 * kMillis + i * kMillis);
    }
    EXPECT_EQ(sim.loop.lag, kMaxLagSeconds * 48000.0);
}

// One block 3 ms late (144 frames at 48 kHz, well within the allowed error) asks for a lag of
// 512 + 144 + 24 frames: before lock it seeds the lag, after lock it holds it for 0.5 to 1 s.
constexpr double kLateTarget = 512.0 + 144.0 + 24.0;

std::function<std::int64_t(int)> late(std::int64_t nanos)
{
    return [=](int) { return nanos; };
}

TEST(ClockLoopTest, TheLagStartsAtTheLargestTargetBeforeLock)
{
    Script script;
    script.blocks(10, 512).blocks(1, 512, 1, late(3 * kMillis)).blocks(100, 512);
    LoopSim sim(script);
    for (const Tick& t : sim.run(kStartNanos, at(1.0)))
    {
        // Only the first locked answer matters: a lag that had to climb from 536 would need about
        // 30 ms to reach 680.
        if (t.fromLoop)
        {
            EXPECT_NEAR(t.lag, kLateTarget, 2.0) << "first locked answer at " << t.now;
            return;
        }
    }
    FAIL() << "never locked";
}

TEST(ClockLoopTest, TheLagWindowsForgetALateBlockWithinASecond)
{
    Script script;
    script.blocks(200, 512).blocks(1, 512, 1, late(3 * kMillis)).blocks(300, 512);
    const std::uint64_t lateArrival = script.stamps[200].nanos;
    LoopSim sim(script);
    sim.run(kStartNanos, lateArrival + 100 * kMillis);
    EXPECT_NEAR(sim.loop.lag, kLateTarget, 3.0) << "the lag follows the late block";
    // The raised lag may be held for 1 s and then needs about 0.5 s to fall from 680 to 536, so
    // 2.5 s is enough.
    sim.run(lateArrival + 100 * kMillis, lateArrival + 2500 * kMillis);
    EXPECT_NEAR(sim.loop.lag, 536.0, 3.0) << "the late block is still remembered";
}

TEST(ClockLoopTest, RateChangeRestartsAndClearsTheLag)
{
    ClockLoop loop;
    Script at48;
    at48.blocks(100, 512);
    std::uint64_t now = 0;
    for (const BlockStamp& s : at48.stamps)
    {
        loop.observe(s, 48000.0);
        now = s.nanos + kMillis;
        loop.position(now, s.frames, kMaxLagSeconds);
    }
    ASSERT_GT(loop.lag, 500.0);
    ASSERT_TRUE(loop.fromLoop);

    // 441 frames in 10 ms fit 44.1 kHz exactly, so the timing itself gives the loop no cause to
    // restart; the changed rate does.
    const BlockStamp next{at48.frames + 441, now + 9 * kMillis, true};
    loop.observe(next, 44100.0);
    EXPECT_EQ(loop.restarts, 1u);
    EXPECT_EQ(loop.sampleRate, 44100.0);
    EXPECT_EQ(loop.lag, 0.0);
    EXPECT_EQ(loop.lagWindows[0], 0.0);
    EXPECT_EQ(loop.lagWindows[1], 0.0);
    EXPECT_FALSE(loop.lagStarted);
    EXPECT_EQ(loop.position(next.nanos + kMillis, next.frames, kMaxLagSeconds), next.frames);
}

TEST(ClockLoopTest, InvalidRatesStopTheLoop)
{
    for (const double rate : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()})
    {
        ClockLoop loop;
        loop.observe(BlockStamp{512, kStartNanos, true}, 48000.0);
        ASSERT_TRUE(loop.running);
        EXPECT_FALSE(loop.track(BlockStamp{1024, kStartNanos + 10 * kMillis, true}, rate));
        EXPECT_FALSE(loop.running) << rate;
        EXPECT_EQ(loop.restarts, 1u);
    }
}

struct JitterCase
{
    const char* name;
    double rate;
    std::uint64_t blockFrames;
    int burst;                               // blocks delivered together
    std::function<std::int64_t(int)> offset; // per delivery, nanoseconds
};

// GoogleTest finds this through argument-dependent lookup and prints the name; otherwise it would
// show the parameter as raw bytes.
void PrintTo(const JitterCase& c, std::ostream* os)
{
    *os << c.name;
}

std::function<std::int64_t(int)> uniformJitter(double millis, unsigned seed)
{
    return [=](int group)
    {
        // A generator seeded anew from the group number makes each delay depend on that number and
        // the seed alone, so it repeats whatever the order of calls.
        std::mt19937 random(seed + static_cast<unsigned>(group));
        std::uniform_real_distribution<double> spread(0.0, millis * 1e6);
        return static_cast<std::int64_t>(spread(random));
    };
}

class ClockLoopJitterTest : public ::testing::TestWithParam<JitterCase>
{
};

// However the host delivers its blocks, once locked the display moves on smoothly at the
// stream's rate and is never held at the newest frame.
TEST_P(ClockLoopJitterTest, StaysLockedAndSmooth)
{
    const JitterCase& c = GetParam();
    Script script;
    script.rate = c.rate;
    const int blocks = static_cast<int>(6.0 * c.rate / static_cast<double>(c.blockFrames));
    // Cut to whole deliveries: at 48 kHz, 6 s of 128-frame blocks are 2250, and bursts of 4 leave
    // 2248.
    script.blocks(blocks - blocks % c.burst, c.blockFrames, c.burst, c.offset);
    LoopSim sim(script);
    // Ends before the script does, so the end of the stream is not taken for a stall.
    const std::vector<Tick> ticks = sim.run(kStartNanos, at(5.5));
    expectMonotonicWithinNewest(ticks);
    EXPECT_EQ(sim.loop.restarts, 0u);

    const double perTick = c.rate / 1000.0;
    // The first 2 s are left out to let the lag settle. After that each step must stay within a
    // quarter of the nominal one: 36 to 60 frames at 48 kHz.
    for (std::size_t i = 2000; i < ticks.size(); ++i)
    {
        const Tick& t = ticks[i];
        ASSERT_TRUE(t.fromLoop) << "at " << t.now;
        ASSERT_LT(t.answer, t.newest) << "held at the newest frame at " << t.now;
        const double step = static_cast<double>(t.answer - ticks[i - 1].answer);
        ASSERT_NEAR(step, perTick, 0.25 * perTick) << "at " << t.now;
    }
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, ClockLoopJitterTest,
    ::testing::Values(JitterCase{"steady512At48k", 48000.0, 512, 1, {}},
                      JitterCase{"jitter2msOn512", 48000.0, 512, 1, uniformJitter(2.0, 1)},
                      JitterCase{"pairsOf256", 48000.0, 256, 2, {}},
                      JitterCase{"burstsOf4x128Jittered", 48000.0, 128, 4, uniformJitter(1.0, 7)},
                      JitterCase{"burstsOf8x64At96k", 96000.0, 64, 8, {}},
                      JitterCase{"jitter4msOn1024At44k", 44100.0, 1024, 1, uniformJitter(4.0, 3)},
                      JitterCase{"small32At96k", 96000.0, 32, 1, uniformJitter(0.3, 5)}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace kelmar::engine
