// A sweep image's update of one display frame of audio (1/60 s at 384 kHz) into an eight-bar
// image, beside a plain memcpy of the same bytes into an image of the same size at the same
// advancing positions. Items are frames.
#include "engine/analysis/sweeps/sweep_image.h"
#include "engine/capture/capture_ring.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using kelmar::engine::CaptureRing;
using kelmar::engine::SampleSource;
using kelmar::engine::SweepWindow;
using kelmar::engine::analysis::SweepImage;
using kelmar::protocol::ChannelView;

constexpr double kRate = 384000.0;
constexpr std::uint64_t kRing = std::uint64_t{1} << 21;
constexpr std::uint64_t kFrame = 6400;            // 1/60 s at 384 kHz
constexpr std::uint64_t kEightBars = 16 * 384000; // at 120 quarter notes per minute
constexpr std::uint64_t kHalf = kRing / 2;

// A capture ring full of audio that a sweep can follow forever: position s reads the ring's
// committed frame s mod kHalf, through the ring's own validated read.
class EndlessRing final : public SampleSource
{
public:
    EndlessRing() : ring_(kRing)
    {
        std::vector<float> block(4096);
        for (std::size_t i = 0; i < block.size(); ++i)
        {
            block[i] = static_cast<float>(i) * 1e-4f;
        }
        const float* channels[] = {block.data(), block.data()};
        while (ring_.newest() < kRing)
        {
            ring_.write(channels, 2, static_cast<std::int32_t>(block.size()));
        }
    }

    std::uint64_t newest() const override { return ~std::uint64_t{0} >> 2; }
    std::uint64_t oldest() const override { return 0; }
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override
    {
        return ring_.read(channel, start % kHalf, out);
    }

private:
    CaptureRing ring_;
};

SweepWindow windowEndingAt(std::uint64_t frame)
{
    SweepWindow w;
    w.length = kEightBars;
    w.start = static_cast<std::int64_t>(frame) - static_cast<std::int64_t>(kEightBars);
    return w;
}

void updateFrames(benchmark::State& state, std::int32_t channels, ChannelView view)
{
    const EndlessRing source;
    SweepImage image(channels);
    std::uint64_t end = kFrame;
    image.update(source, windowEndingAt(end), false, 2, 0, view);
    for (auto _ : state)
    {
        end += kFrame;
        image.clearDirty();
        if (!image.update(source, windowEndingAt(end), false, 2, 0, view))
        {
            state.SkipWithError("update failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
    state.SetBytesProcessed(state.iterations() * kFrame * channels * std::int64_t{sizeof(float)});
}

// Both channels of the source into a stereo image.
void BM_UpdateStereo(benchmark::State& state)
{
    updateFrames(state, 2, ChannelView::left);
}
BENCHMARK(BM_UpdateStereo);

// The mid view into a one-channel image: two channels read, one written.
void BM_UpdateMid(benchmark::State& state)
{
    updateFrames(state, 1, ChannelView::mid);
}
BENCHMARK(BM_UpdateMid);

// The floor: the same bytes of a stereo frame copied from a ring-sized source into an
// image-sized destination at the same advancing positions.
void BM_MemcpySameBytes(benchmark::State& state)
{
    std::vector<float> ring(2 * kRing, 0.25f);
    std::vector<float> image(2 * kEightBars);
    std::uint64_t end = kFrame;
    for (auto _ : state)
    {
        const std::uint64_t from = end % kEightBars;
        const std::uint64_t source = end % kHalf;
        for (std::uint64_t c = 0; c < 2; ++c)
        {
            for (std::uint64_t done = 0; done < kFrame;)
            {
                const std::uint64_t at = (from + done) % kEightBars;
                const std::uint64_t s = (source + done) % kRing;
                const std::uint64_t n = std::min({kFrame - done, kEightBars - at, kRing - s});
                std::memcpy(image.data() + c * kEightBars + at, ring.data() + c * kRing + s,
                            n * sizeof(float));
                done += n;
            }
        }
        end += kFrame;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
    state.SetBytesProcessed(state.iterations() * kFrame * 2 * std::int64_t{sizeof(float)});
}
BENCHMARK(BM_MemcpySameBytes);

} // namespace
