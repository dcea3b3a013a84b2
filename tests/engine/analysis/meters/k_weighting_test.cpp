#include "engine/analysis/meters/k_weighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kelmar::engine::analysis
{
namespace
{

TEST(KWeightingTest, DesignAt48kHzMatchesTheRecommendationsTable)
{
    const KWeighting w = KWeighting::forRate(48000.0);
    EXPECT_NEAR(w.stage1.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR(w.stage1.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR(w.stage1.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR(w.stage1.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(w.stage1.a2, 0.73248077421585, 1e-12);
    EXPECT_EQ(w.stage2.b0, 1.0);
    EXPECT_EQ(w.stage2.b1, -2.0);
    EXPECT_EQ(w.stage2.b2, 1.0);
    EXPECT_NEAR(w.stage2.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(w.stage2.a2, 0.99007225036621, 1e-12);
}

// The design follows the analogue response at every rate (the bilinear transform bends it a little
// near 1 kHz at high rates): a 1 kHz tone gains about +0.69 dB, a very low one is removed, a high
// one lifted by about +4 dB.
TEST(KWeightingTest, SteadyStateGainIsAboutTheSameAtEveryRate)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
    {
        const auto gainDb = [&](double frequency)
        {
            const KWeighting w = KWeighting::forRate(rate);
            KWeightingState s{};
            double in = 0.0;
            double out = 0.0;
            const auto n = static_cast<int>(rate); // one second; the first half settles
            for (int i = 0; i < n; ++i)
            {
                const double x = std::sin(2.0 * std::numbers::pi * frequency * i / rate);
                const double y = w.process(x, s);
                if (i >= n / 2)
                {
                    in += x * x;
                    out += y * y;
                }
            }
            return 10.0 * std::log10(out / in);
        };
        EXPECT_NEAR(gainDb(997.0), 0.691, 0.04) << rate;
        EXPECT_LT(gainDb(5.0), -20.0) << rate;
        EXPECT_NEAR(gainDb(10000.0), 4.0, 0.1) << rate;
    }
}

} // namespace
} // namespace kelmar::engine::analysis
