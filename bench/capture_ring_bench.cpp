// The audio thread's write of a 512-frame stereo block, beside a plain memcpy of the same bytes
// into a ring of the same size, and a reader's copy out of the ring. Items are frames.
#include "engine/capture/capture_ring.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using kelmar::engine::CaptureRing;

constexpr std::uint64_t kCapacity = std::uint64_t{1} << 20;
constexpr std::int32_t kBlock = 512;

template <typename Sample>
void writeBlocks(benchmark::State& state)
{
    CaptureRing ring(kCapacity);
    std::vector<Sample> left(kBlock);
    std::vector<Sample> right(kBlock);
    for (std::int32_t j = 0; j < kBlock; ++j)
    {
        left[j] = static_cast<Sample>(j) * Sample(0.001);
        right[j] = -left[j];
    }
    const Sample* channels[] = {left.data(), right.data()};
    for (auto _ : state)
    {
        ring.write(channels, 2, kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetBytesProcessed(state.iterations() * kBlock * 2 * std::int64_t{sizeof(float)});
}

void BM_WriteFloat(benchmark::State& state)
{
    writeBlocks<float>(state);
}
BENCHMARK(BM_WriteFloat);

void BM_WriteDouble(benchmark::State& state)
{
    writeBlocks<double>(state);
}
BENCHMARK(BM_WriteDouble);

// The floor for the write: the same bytes copied into two planar buffers of the ring's size, at
// the same advancing positions.
void BM_MemcpySameBytes(benchmark::State& state)
{
    std::vector<float> ring(2 * kCapacity);
    std::vector<float> left(kBlock, 0.25f);
    std::vector<float> right(kBlock, -0.25f);
    std::uint64_t position = 0;
    for (auto _ : state)
    {
        std::memcpy(ring.data() + position, left.data(), kBlock * sizeof(float));
        std::memcpy(ring.data() + kCapacity + position, right.data(), kBlock * sizeof(float));
        position = (position + kBlock) & (kCapacity - 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetBytesProcessed(state.iterations() * kBlock * 2 * std::int64_t{sizeof(float)});
}
BENCHMARK(BM_MemcpySameBytes);

// Blocks of state.range(0) stereo frames into a ring of state.range(1) frames, beside memcpy of
// the same bytes into planar buffers of the same size at the same positions. A ring of 2^24
// frames (128 MiB) never has the slots it writes in any cache; one of 2^14 (128 KiB) keeps them
// all in L2.
void BM_WriteRing(benchmark::State& state)
{
    const auto block = static_cast<std::int32_t>(state.range(0));
    CaptureRing ring(static_cast<std::uint64_t>(state.range(1)));
    std::vector<float> left(static_cast<std::size_t>(block), 0.25f);
    std::vector<float> right(static_cast<std::size_t>(block), -0.25f);
    const float* channels[] = {left.data(), right.data()};
    for (auto _ : state)
    {
        ring.write(channels, 2, block);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * block * 2 * std::int64_t{sizeof(float)});
}

void BM_MemcpyRing(benchmark::State& state)
{
    const auto block = static_cast<std::size_t>(state.range(0));
    const auto capacity = static_cast<std::size_t>(state.range(1));
    std::vector<float> ring(2 * capacity);
    std::vector<float> left(block, 0.25f);
    std::vector<float> right(block, -0.25f);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::memcpy(ring.data() + position, left.data(), block * sizeof(float));
        std::memcpy(ring.data() + capacity + position, right.data(), block * sizeof(float));
        position = (position + block) & (capacity - 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block) * 2 *
                            std::int64_t{sizeof(float)});
}

void ringPairs(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t capacity : {std::int64_t{1} << 24, std::int64_t{1} << 14})
        for (const std::int64_t block : {64, 512, 4096})
            b->Args({block, capacity});
}
BENCHMARK(BM_WriteRing)->Apply(ringPairs);
BENCHMARK(BM_MemcpyRing)->Apply(ringPairs);

// A reader's copy of the newest frames of one channel, the frame worker's common case.
void BM_Read(benchmark::State& state)
{
    CaptureRing ring(kCapacity);
    std::vector<float> block(kBlock, 0.5f);
    const float* channels[] = {block.data(), block.data()};
    for (std::uint64_t total = 0; total < kCapacity + kBlock / 2; total += kBlock)
    {
        ring.write(channels, 2, kBlock);
    }
    std::vector<float> out(static_cast<std::size_t>(state.range(0)));
    const std::uint64_t start = ring.newest() - out.size();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ring.read(0, start, out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Read)->Arg(512)->Arg(4096)->Arg(65536);

} // namespace
