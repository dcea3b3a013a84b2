// Helpers shared by the envelope tests: seeded test signals and NaN-aware comparison of traces.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace kelmar::engine::analysis::testing
{

// Equal value for value, NaN equal to NaN; reports the first difference.
inline ::testing::AssertionResult sameTrace(std::span<const float> got, std::span<const float> want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " vs " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        const bool same = std::isnan(got[i]) ? std::isnan(want[i]) : got[i] == want[i];
        if (!same)
            return ::testing::AssertionFailure()
                   << "at " << i << ": " << got[i] << " vs " << want[i];
    }
    return ::testing::AssertionSuccess();
}

// A mix of smooth tones, noise, and now and then a NaN or an infinity.
inline std::vector<float> testSignal(std::mt19937_64& rng, std::size_t n, double oddRate = 0.002)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double f1 = 0.001 + 0.05 * unit(rng);
    const double f2 = 0.1 + 0.3 * unit(rng);
    const double noise = 0.3 * unit(rng);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i);
        double v = std::sin(2 * std::numbers::pi * f1 * t) +
                   0.3 * std::sin(2 * std::numbers::pi * f2 * t) + noise * (unit(rng) - 0.5);
        const double odd = unit(rng);
        if (odd < oddRate / 2)
            v = std::numeric_limits<double>::quiet_NaN();
        else if (odd < oddRate * 3 / 4)
            v = std::numeric_limits<double>::infinity();
        else if (odd < oddRate)
            v = -std::numeric_limits<double>::infinity();
        x[i] = static_cast<float>(v);
    }
    return x;
}

} // namespace kelmar::engine::analysis::testing
