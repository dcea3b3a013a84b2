#include "editor/traces/layer/display_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace kelmar::editor
{
namespace
{

// The layer's scheduler ticks a 60 Hz display on a simulated clock while the frame worker reports
// render times and reads the analyzer's clock: every read sees one tick's deadline set whole, and
// the clock never goes backwards.
TEST(DisplayPacerThreadsTest, PacedNowNeverDecreasesWhileTicksRun)
{
    constexpr std::uint64_t kReads = 200'000;
    constexpr std::uint64_t kPeriodNs = 16'666'667;
    DisplayPacer pacer(60.0);
    std::atomic<std::uint64_t> clock{1'000'000'000};
    std::atomic<bool> done{false};
    std::uint64_t ticks = 0;

    std::thread scheduler(
        [&]
        {
            while (!done.load(std::memory_order_acquire) || ticks < 40)
            {
                const std::uint64_t now = 1'000'000'000 + ticks * kPeriodNs;
                clock.store(now, std::memory_order_release);
                const double at = static_cast<double>(now) / 1e9;
                // Now and then the layer pauses, and every 7th tick has a shorter display lead.
                if (ticks % 100 == 99)
                    pacer.pause();
                pacer.tick(at + (ticks % 7 == 0 ? 0.010 : 1.0 / 60.0), at, now);
                ++ticks;
            }
        });

    std::uint64_t last = 0;
    std::uint64_t backwards = 0;
    std::uint64_t ahead = 0;
    for (std::uint64_t read = 0; read < kReads; ++read)
    {
        const std::uint64_t now = clock.load(std::memory_order_acquire);
        pacer.noteRenderTime(3'000'000 + read % 5'000'000);
        const std::uint64_t asked = now + read % 20'000'000;
        const std::uint64_t paced = pacer.pacedNow(asked);
        backwards += paced < last;
        ahead += paced > std::max(asked, last);
        last = paced;
    }
    done.store(true, std::memory_order_release);
    scheduler.join();
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(ahead, 0u);
    EXPECT_TRUE(pacer.deadlineValid());
}

} // namespace
} // namespace kelmar::editor
