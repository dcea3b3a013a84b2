// Steady native running allocates nothing: every global operator new of this program is counted
// while the flow renders native frames of a full multi-lane display, the layer takes them and the
// page gets its copies, after a warm-up that gives every buffer its capacity.
#include "editor/event_loop.h"
#include "editor/frame_flow.h"
#include "editor/ui_dispatcher.h"
#include "scripted_frame_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace kelmar::editor
{
namespace
{

using testing::Bytes;
using testing::frameBytes;
using testing::FrameSpec;

// 16 lanes of 3,840 min/max columns.
constexpr std::size_t kFrameSize = engine::analysis::kFrameHeaderSize + 16 * 3840 * 2 * 4;

TEST(FrameFlowAllocation, NativeRendersWithPageCopiesAllocateNothingAfterWarmUp)
{
    EventLoop loop;
    std::unique_ptr<UiDispatcher> dispatcher = createLoopUiDispatcher();
    testing::ScriptedFrameSource analyzer;
    FrameFlow* flowOf = nullptr;
    int pageFrames = 0;
    FrameFlow flow(analyzer, *dispatcher,
                   [&](std::span<const std::uint8_t> bytes)
                   {
                       pageFrames += bytes.size() == kFrameSize;
                       flowOf->requestPageFrame(); // the page asks for the next one at once
                   });
    flowOf = &flow;
    std::uint64_t now = 1'000'000'000;
    std::uint64_t reported = 0;
    flow.setPacingCallbacks([&](std::uint64_t ns) { reported += ns; }, [&] { return now; });
    flow.setNativeMode(true);
    flow.requestPageFrame();

    // Frames prepared up front: the cursor moves in each, every tenth is frozen, every
    // twenty-fifth changes a slow field.
    std::vector<Bytes> frames;
    for (int i = 0; i < 50; ++i)
    {
        FrameSpec spec{.flags = static_cast<std::uint8_t>(i % 10 == 0 ? 0x02 : 0),
                       .viewStart = i % 25 == 0 ? 1.0 : 0.0,
                       .cursor = i / 50.0,
                       .size = kFrameSize};
        frames.push_back(frameBytes(spec));
    }

    Bytes layerFrame;
    int taken = 0;
    auto render = [&](int i)
    {
        analyzer.next.swap(frames[static_cast<std::size_t>(i) % frames.size()]);
        flow.requestNativeFrame(1000);
        now += 5'000'000;
        flow.step();
        taken += flow.takeNativeFrame(layerFrame);
        loop.runPending();
        analyzer.next.swap(frames[static_cast<std::size_t>(i) % frames.size()]);
    };
    for (int i = 0; i < 20; ++i)
        render(i);

    allocations.store(0);
    pageFrames = 0;
    taken = 0;
    counting.store(true);
    for (int i = 0; i < 1000; ++i)
        render(i);
    counting.store(false);

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(taken, 1000);
    EXPECT_GT(pageFrames, 100); // frozen and changed frames, and one every 100 ms
    EXPECT_LT(pageFrames, 1000);
    EXPECT_GT(reported, 0u);

    // The counter itself works.
    counting.store(true);
    delete new int(1);
    counting.store(false);
    EXPECT_EQ(allocations.load(), 1);
}

} // namespace
} // namespace kelmar::editor
