// A resize must never make readers wait: it makes and zeroes the new storage before it takes the
// storage mutex and frees the old one after releasing it. This program replaces the array forms
// of operator new and delete: while a ring is being probed, every large block that is allocated or
// freed first runs a read of that ring on another thread, which must complete meanwhile. The wait
// is bounded so that a reader blocked by the resize fails the test instead of hanging it.
#include "engine/capture/capture_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <malloc.h>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace
{

constexpr std::size_t kLargeBlock = std::size_t{1} << 20; // bytes; rings here take 8 and 16 MiB

struct Probe
{
    std::atomic<kelmar::engine::CaptureRing*> ring{nullptr};
    std::atomic<bool> failAllocation{false};
    std::atomic<int> completed{0};
    std::atomic<int> blocked{0};
    std::atomic<int> wrongData{0};
    std::mutex lateMutex;
    std::vector<std::thread> late; // blocked readers, joined once the resize has returned
};

Probe probe;
thread_local bool inProbe = false;

// Frames 0 … 63 hold their own index.
void checkReaders(std::size_t size)
{
    kelmar::engine::CaptureRing* ring = probe.ring.load();
    if (ring == nullptr || size < kLargeBlock || inProbe)
    {
        return;
    }
    inProbe = true;
    std::promise<void> read;
    std::future<void> done = read.get_future();
    std::thread reader(
        [ring, read = std::move(read)]() mutable
        {
            std::array<float, 64> out{};
            // Before the swap the old frames are still there; after it the read may answer false.
            if (ring->read(0, 0, out))
            {
                for (std::size_t i = 0; i < out.size(); ++i)
                {
                    if (out[i] != static_cast<float>(i))
                    {
                        probe.wrongData.fetch_add(1);
                        break;
                    }
                }
            }
            ring->oldest();
            read.set_value();
        });
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
    {
        probe.completed.fetch_add(1);
        reader.join();
    }
    else
    {
        probe.blocked.fetch_add(1);
        const std::lock_guard lock(probe.lateMutex);
        probe.late.push_back(std::move(reader));
    }
    inProbe = false;
}

void joinLateReaders()
{
    const std::lock_guard lock(probe.lateMutex);
    for (std::thread& reader : probe.late)
    {
        reader.join();
    }
    probe.late.clear();
}

void* allocate(std::size_t size)
{
    checkReaders(size);
    if (size >= kLargeBlock && probe.failAllocation.load())
    {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
        return p;
    }
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    if (p != nullptr)
    {
#ifdef _WIN32
        checkReaders(_msize(p));
#else
        checkReaders(malloc_usable_size(p));
#endif
    }
    std::free(p);
}

} // namespace

void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

namespace kelmar::engine
{
namespace
{

void writeIndices(CaptureRing& ring)
{
    std::array<float, 64> frames{};
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        frames[i] = static_cast<float>(i);
    }
    const float* channels[] = {frames.data(), frames.data()};
    ring.write(channels, 2, 64);
}

TEST(CaptureRingResize, ReadersGoOnWhileTheStorageIsMadeAndFreed)
{
    CaptureRing ring(std::uint64_t{1} << 20);
    writeIndices(ring);
    probe.ring.store(&ring);
    ring.resize(std::uint64_t{1} << 21);
    probe.ring.store(nullptr);
    joinLateReaders();

    EXPECT_EQ(probe.blocked.load(), 0);
    EXPECT_EQ(probe.completed.load(), 2) << "one read while allocating, one while freeing";
    EXPECT_EQ(probe.wrongData.load(), 0);
    EXPECT_EQ(ring.capacity(), std::uint64_t{1} << 21);
    EXPECT_EQ(ring.oldest(), 64u);
}

TEST(CaptureRingResize, AFailedAllocationKeepsTheStorageAndItsFrames)
{
    CaptureRing ring(std::uint64_t{1} << 20);
    writeIndices(ring);
    probe.failAllocation.store(true);
    EXPECT_THROW(ring.resize(std::uint64_t{1} << 21), std::bad_alloc);
    probe.failAllocation.store(false);

    EXPECT_EQ(ring.capacity(), std::uint64_t{1} << 20);
    EXPECT_EQ(ring.oldest(), 0u);
    std::array<float, 64> out{};
    ASSERT_TRUE(ring.read(1, 0, out));
    EXPECT_EQ(out[63], 63.0f);
    writeIndices(ring);
    EXPECT_EQ(ring.newest(), 128u);
    ASSERT_TRUE(ring.read(0, 64, out));
    EXPECT_EQ(out[5], 5.0f);
}

} // namespace
} // namespace kelmar::engine
