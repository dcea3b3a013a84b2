#include "engine/analysis/compare/block_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kelmar::engine::analysis
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRelativeFloor = 1e-6;
constexpr double kSilencePerSample = 1e-9;
constexpr double kSecondShare = 0.01;

std::vector<std::span<const double>> spansOf(std::span<const std::vector<double>> series)
{
    return {series.begin(), series.end()};
}

} // namespace

double energy(std::span<const float> x) noexcept
{
    double sum = 0.0;
    for (const float v : x)
        if (std::isfinite(v))
            sum += static_cast<double>(v) * static_cast<double>(v);
    return sum;
}

double innerProduct(const float* w, const float* x, std::uint64_t n) noexcept
{
    std::array<float, 8> lanes{};
    const std::uint64_t whole = n - n % 8;
    for (std::uint64_t i = 0; i < whole; i += 8)
        for (std::uint64_t l = 0; l < 8; ++l)
            lanes[l] += w[i + l] * x[i + l];
    double sum = 0.0;
    for (const float lane : lanes)
        sum += lane;
    for (std::uint64_t i = whole; i < n; ++i)
        sum += static_cast<double>(w[i]) * static_cast<double>(x[i]);
    return sum;
}

void activeBlocks(std::span<const double> energies, std::uint64_t blockLength,
                  std::vector<bool>& active)
{
    double top = 0.0;
    for (const double e : energies)
        top = std::max(top, e);
    const double silence = kSilencePerSample * static_cast<double>(blockLength);
    active.assign(energies.size(), false);
    for (std::size_t i = 0; i < energies.size(); ++i)
        active[i] = energies[i] > kRelativeFloor * top && energies[i] > silence;
}

void selectBlocks(std::span<const std::span<const double>> series, std::uint64_t blockLength,
                  std::vector<bool>& selected)
{
    std::size_t blocks = series.empty() ? 0 : series.front().size();
    for (const std::span<const double> s : series)
        blocks = std::min(blocks, s.size());
    const auto ranks = [&](std::size_t i)
    {
        double largest = 0.0;
        double second = 0.0;
        for (const std::span<const double> s : series)
        {
            const double v = s[i];
            if (v > largest)
            {
                second = largest;
                largest = v;
            }
            else if (v > second)
            {
                second = v;
            }
        }
        return std::array<double, 2>{largest, second};
    };
    double top = 0.0;
    for (std::size_t i = 0; i < blocks; ++i)
        top = std::max(top, ranks(i)[0]);
    const double silence = kSilencePerSample * static_cast<double>(blockLength);
    selected.assign(blocks, false);
    for (std::size_t i = 0; i < blocks; ++i)
    {
        const auto [largest, second] = ranks(i);
        selected[i] =
            largest > kRelativeFloor * top && second >= kSecondShare * largest && second > silence;
    }
}

double sumGainDb(std::span<const std::vector<double>> partEnergies,
                 std::span<const double> sumEnergies, std::uint64_t blockLength)
{
    if (partEnergies.size() < 2)
        return 0.0;
    std::vector<bool> selected;
    selectBlocks(spansOf(partEnergies), blockLength, selected);
    double parts = 0.0;
    double sum = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < selected.size() && i < sumEnergies.size(); ++i)
    {
        if (!selected[i])
            continue;
        any = true;
        for (const std::vector<double>& part : partEnergies)
            parts += part[i];
        sum += sumEnergies[i];
    }
    if (!any || !(parts > 0.0))
        return kNaN;
    return 10.0 * std::log10(sum / parts);
}

double nullDepthDb(std::span<const std::vector<double>> partEnergies,
                   std::span<const double> sumEnergies, std::uint64_t blockLength,
                   std::uint64_t reference)
{
    if (partEnergies.size() < 2 || reference >= partEnergies.size())
        return kNaN;
    const std::vector<double>& ref = partEnergies[reference];
    std::vector<double> others(ref.size(), 0.0);
    for (std::size_t p = 0; p < partEnergies.size(); ++p)
    {
        if (p == reference)
            continue;
        for (std::size_t i = 0; i < others.size() && i < partEnergies[p].size(); ++i)
            others[i] = std::max(others[i], partEnergies[p][i]);
    }
    const std::array<std::span<const double>, 2> pair{ref, others};
    std::vector<bool> selected;
    selectBlocks(pair, blockLength, selected);
    double refSum = 0.0;
    double sum = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < selected.size() && i < sumEnergies.size(); ++i)
    {
        if (!selected[i])
            continue;
        any = true;
        refSum += ref[i];
        sum += sumEnergies[i];
    }
    if (!any || !(refSum > 0.0))
        return kNaN;
    return 10.0 * std::log10(sum / refSum);
}

} // namespace kelmar::engine::analysis
