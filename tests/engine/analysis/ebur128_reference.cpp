// The meter's integrated loudness and true peak beside libebur128's. libebur128 starts its filters
// cold at the first sample, so the meter runs here without lookback and without prime. It keeps a
// gating block when its energy is >= a gate, where the meter asks for >: no signal below puts a
// block's energy exactly on a gate, so the two agree to rounding. The true peaks differ by the
// interpolators (libebur128 designs its own filter, the meter takes Annex 2's phases): within
// 0.2 dB for material band-limited to 20 kHz. Above 48 kHz, white noise reaching up to the
// Nyquist frequency lies outside the band Annex 2's filter was designed for, and the two differ
// by up to 0.4 dB there; the noise at those rates is therefore band-limited, as recordings are.
#include "engine/analysis/meter_test_support.h"
#include "engine/analysis/meters/meter_blocks.h"

#include <gtest/gtest.h>

#include <ebur128.h>
#include <memory>
#include <string>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::meterReader;
using testing::sine;
using testing::stereoSource;
using testing::VectorSource;

struct Reference
{
    double loudness = 0.0; // -inf when no block passes the gates
    double truePeakLeft = 0.0;
};

Reference measureWithEbur128(const VectorSource& source, double rate)
{
    const auto destroy = [](ebur128_state* s) { ebur128_destroy(&s); };
    std::unique_ptr<ebur128_state, decltype(destroy)> state(
        ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        destroy);
    const std::vector<float>& l = source.channels[0];
    const std::vector<float>& r = source.channels[1];
    std::vector<float> interleaved(l.size() * 2);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        interleaved[2 * i] = l[i];
        interleaved[2 * i + 1] = r[i];
    }
    EXPECT_EQ(ebur128_add_frames_float(state.get(), interleaved.data(), l.size()), EBUR128_SUCCESS);
    Reference out;
    EXPECT_EQ(ebur128_loudness_global(state.get(), &out.loudness), EBUR128_SUCCESS);
    EXPECT_EQ(ebur128_true_peak(state.get(), 0, &out.truePeakLeft), EBUR128_SUCCESS);
    return out;
}

std::vector<float> scaled(std::vector<float> x, double gain)
{
    for (float& v : x)
    {
        v = static_cast<float>(v * gain);
    }
    return x;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> x;
    for (const std::vector<float>& p : parts)
    {
        x.insert(x.end(), p.begin(), p.end());
    }
    return x;
}

std::vector<float> mixed(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> x = a;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        x[i] += b[i];
    }
    return x;
}

// Four one-pole low passes at 20 kHz above 48 kHz; unchanged at and below.
std::vector<float> recorded(std::vector<float> x, double rate)
{
    if (rate <= 48000.0)
    {
        return x;
    }
    const double a = std::exp(-2.0 * std::numbers::pi * 20000.0 / rate);
    for (int pass = 0; pass < 4; ++pass)
    {
        double y = 0.0;
        for (float& v : x)
        {
            y = (1.0 - a) * v + a * y;
            v = static_cast<float>(y);
        }
    }
    return x;
}

struct Case
{
    std::string name;
    VectorSource source;
};

// At the highest rate fewer and shorter cases, which are long enough there.
std::vector<Case> signalsAt(double rate, bool few)
{
    const double scale = few ? 0.5 : 1.0;
    const auto seconds = [&](double s) { return static_cast<std::size_t>(s * scale * rate); };
    const auto noise = [&](std::size_t n, std::uint32_t seed, double amplitude = 0.3)
    { return recorded(testing::noise(n, seed, amplitude), rate); };
    const std::size_t n = seconds(2.0);
    const std::vector<float> tone = sine(n, 997.0, rate, 0.5);
    const std::vector<float> bass = sine(n, 60.0, rate, 0.7, 0.3);
    const std::vector<float> treble = sine(n, 9000.0, rate, 0.2);
    const std::vector<float> hiss = noise(n, 17, 0.2);
    const std::vector<float> silence(seconds(1.0), 0.0f);
    // Programme-like: sections at different levels, some under the relative gate.
    std::vector<float> left =
        joined({scaled(mixed(bass, hiss), 0.8), scaled(noise(seconds(0.9), 4), 0.01), silence,
                scaled(mixed(tone, treble), 1.1)});
    std::vector<float> right =
        joined({scaled(mixed(tone, hiss), 0.6), scaled(noise(seconds(0.9), 5), 0.02), silence,
                scaled(mixed(bass, treble), 0.9)});
    std::vector<Case> cases;
    cases.push_back({"programme", stereoSource(std::move(left), std::move(right))});
    cases.push_back({"sine", stereoSource(tone, sine(n, 997.0, rate, 0.5, 1.0))});
    if (few)
    {
        return cases;
    }
    cases.push_back({"noise", stereoSource(noise(n, 1), noise(n, 2, 0.05))});
    cases.push_back({"low and high tones", stereoSource(bass, treble)});
    cases.push_back({"gated silence", stereoSource(joined({silence, scaled(hiss, 0.5), silence}),
                                                   joined({silence, scaled(tone, 0.3), silence}))});
    cases.push_back({"near the absolute gate",
                     stereoSource(scaled(noise(n, 8), 3e-4), scaled(noise(n, 9), 1e-4))});
    cases.push_back(
        {"silence", stereoSource(std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f))});
    return cases;
}

TEST(Ebur128ReferenceTest, IntegratedLoudnessAndTruePeakAgree)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 384000.0})
    {
        for (const Case& c : signalsAt(rate, rate > 200000.0))
        {
            const std::string where = c.name + " at " + std::to_string(rate);
            const std::uint64_t total = c.source.newest();
            MeterBlocks meter;
            meter.configure(total, meterBlockSize(rate), rate, 2, 0,
                            static_cast<std::int64_t>(total));
            const MeterReader reader = meterReader(c.source, ChannelView::left, 0);
            ASSERT_TRUE(meter.update(0, total, {}, reader)) << where;
            const Readout ours = meter.query(0, total, {}, reader);
            const Reference theirs = measureWithEbur128(c.source, rate);

            if (std::isinf(theirs.loudness))
            {
                EXPECT_TRUE(std::isnan(ours.loudness)) << where << ": " << ours.loudness;
            }
            else
            {
                EXPECT_NEAR(ours.loudness, theirs.loudness, 1e-4) << where;
            }
            if (theirs.truePeakLeft == 0.0)
            {
                EXPECT_EQ(ours.truePeak, 0.0f) << where;
            }
            else
            {
                EXPECT_NEAR(20.0 * std::log10(ours.truePeak / theirs.truePeakLeft), 0.0, 0.2)
                    << where;
            }
        }
    }
}

} // namespace
} // namespace kelmar::engine::analysis
