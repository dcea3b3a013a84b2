#include "engine/analysis/hold_control_support.h"
#include "engine/capture/monotonic_nanos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::HoldWorld;

constexpr double kRate = 768000.0;
constexpr std::int32_t kBlock = 1024;

float sampleAt(std::uint64_t frame)
{
    return static_cast<float>(frame & 0xFFFFFF);
}

// The processor's work for one block of the ramp.
void writeBlock(Engine& engine, std::vector<float>& samples, const HostTransport& host)
{
    const std::uint64_t first = engine.ring.newest();
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        samples[i] = sampleAt(first + i);
    }
    const float* planes[] = {samples.data(), samples.data()};
    engine.ring.write(planes, 2, kBlock);
    engine.blockClock.publish(
        {engine.ring.newest(), static_cast<std::uint64_t>(monotonicNanos()), true});
    engine.timeline.advance(host, kBlock, kRate);
}

// A full ring of 2^21 frames at 768 kHz, and a writer that commits a block every 1.33 ms while
// the frame worker freezes: each hold of 7/8 of the ring is copied before the writer reaches it.
TEST(HoldControlThreadsTest, AFreezeAt768KilohertzSucceedsWhileTheWriterRuns)
{
    HoldWorld world(kRate);
    Engine& engine = *world.engine;
    engine.ring.resize(captureFramesFor(kRate));
    ASSERT_EQ(engine.ring.capacity(), std::uint64_t{1} << 21);
    std::vector<float> samples(kBlock);
    while (engine.ring.newest() < engine.ring.capacity() + kBlock)
    {
        writeBlock(engine, samples, world.host);
    }

    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            std::vector<float> block(kBlock);
            const auto period =
                std::chrono::nanoseconds(static_cast<long long>(kBlock * 1e9 / kRate));
            auto due = std::chrono::steady_clock::now();
            while (!stop.load(std::memory_order_relaxed))
            {
                writeBlock(engine, block, world.host);
                // A writer that was kept from running goes on at the real-time pace rather than
                // catching up in a burst, as an audio thread does.
                due = std::max(due + period, std::chrono::steady_clock::now());
                std::this_thread::sleep_until(due);
            }
        });

    // A capture that the writer overtakes fails and is retried at the next frame. On a loaded
    // machine under ThreadSanitizer one copy can take longer than the writer's margin now and
    // then; capturing the whole ring, the writer overtakes every one.
    int capturedCount = 0;
    for (int k = 0; k < 8; ++k)
    {
        const bool captured = world.control.captureAndFreeze(kRate, 0, std::nullopt);
        if (captured)
        {
            ++capturedCount;
            const HoldBuffer& hold = world.control.buffer();
            EXPECT_EQ(hold.newest() - hold.oldest(), 1835008u);
            std::vector<float> edge(1);
            for (const std::uint64_t at : {hold.oldest(), hold.newest() - 1})
            {
                ASSERT_TRUE(hold.read(1, at, edge));
                EXPECT_EQ(edge[0], sampleAt(at));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.store(true, std::memory_order_relaxed);
    writer.join();
    EXPECT_GE(capturedCount, 6);
}

} // namespace
} // namespace kelmar::engine::analysis
