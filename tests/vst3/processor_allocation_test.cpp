// The audio thread must not allocate: every global operator new of this program is counted while
// `process` runs, after a first call that may warm up whatever the host's first block touches.
// The same operators can refuse large blocks, to show what a failed ring allocation does.
#include "engine/engine_registry.h"
#include "vst3/processor.h"
#include "vst3_test_host.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

// Operator new can run before main, during static initialization. These atomics have constant
// initializers, so they are ready by then.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
// While set, blocks of a ring's size cannot be allocated.
std::atomic<bool> refusingLarge{false};
// 1 MiB. Smaller requests still succeed while large ones are refused, so ordinary objects can be
// made during the failure test.
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

// Shared path of the unaligned forms. A request is counted before it can be refused, so a refused
// one counts too. Threads are not told apart: an allocation from another thread during the window
// is counted as well.
void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
    {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (refusingLarge.load(std::memory_order_relaxed) && size >= kLargeBlock)
    {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, but operator new must return a usable pointer for size 0, so one
    // byte is requested instead.
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting.load(std::memory_order_relaxed))
    {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (refusingLarge.load(std::memory_order_relaxed) && size >= kLargeBlock)
    {
        throw std::bad_alloc();
    }
    const auto a = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc requires. For 100
    // bytes at alignment 64: (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
    {
        return p;
    }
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
// `allocate` reports failure by throwing, and an exception leaving a noexcept function would end
// the program, so it becomes null here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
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
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
// The standard library's nothrow aligned forms call these two by default, so they go through the
// same counter.
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
// malloc and aligned_alloc memory are both released with free, so the delete forms below need
// neither the size nor the alignment.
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
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace kelmar::vst3
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Returns how many allocations 200 `process` calls made. The block and context are built before
// counting starts, so their own memory stays out of the result.
template <typename Sample>
int allocationsWhileProcessing(Processor& processor)
{
    test::AudioBlock<Sample> block(2, 256);
    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                    ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    context.tempo = 128.0;
    context.timeSigNumerator = 3;
    context.timeSigDenominator = 4;
    context.sampleRate = 48000.0;
    block.data.processContext = &context;
    EXPECT_EQ(processor.process(block.data), kResultOk);

    // The count is cleared before the flag goes up, so nothing from an earlier run is carried
    // over.
    allocations.store(0);
    counting.store(true);
    for (int i = 0; i < 200; ++i)
    {
        // At 128 BPM, 256 frames cover about 0.011 quarter notes, so a step of 0.5 makes the
        // position jump between blocks.
        context.projectTimeMusic = i * 0.5;
        // The tempo changes at i = 50, 100 and 150, to 178, 228 and 278 BPM, and holds its value
        // in between.
        context.tempo = i % 50 == 0 ? 128.0 + i : context.tempo;
        // Runs through the four silence combinations of two channels: none, left, right, both.
        block.inputBus.silenceFlags = static_cast<uint64>(i % 4);
        block.data.processContext = i % 7 == 0 ? nullptr : &context;
        // The result is not checked here, because a failing expectation would allocate its message
        // and be counted.
        processor.process(block.data);
    }
    counting.store(false);
    return allocations.load();
}

TEST(ProcessorAllocation, ProcessAllocatesNothingAfterTheFirstBlock)
{
    // The SDK's host application does not count references: it lives on the stack.
    HostApplication host;
    IPtr<Processor> processor = owned(new Processor());
    ASSERT_EQ(processor->initialize(&host), kResultOk);
    ProcessSetup setup{kRealtime, kSample64, 256, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);

    EXPECT_EQ(allocationsWhileProcessing<float>(*processor), 0);
    EXPECT_EQ(allocationsWhileProcessing<double>(*processor), 0);

    // The counter itself works: the same program counts an allocation made while counting.
    counting.store(true);
    // The double run left the count at 0, so this one allocation must bring it to exactly 1.
    delete new int(1);
    counting.store(false);
    EXPECT_EQ(allocations.load(), 1);

    processor->setActive(false);
    processor->terminate();
}

// Connects a temporary peer, reads the token from the first message and looks the engine up.
// Returns null when no message or no token arrived. The caller's shared_ptr keeps the engine alive
// on its own.
std::shared_ptr<engine::Engine> connectedEngine(Processor& processor)
{
    IPtr<test::RecordingPeer> peer = owned(new test::RecordingPeer());
    EXPECT_EQ(processor.connect(peer), kResultOk);
    if (peer->received.empty() || !peer->received[0].token)
    {
        return nullptr;
    }
    return engine::findEngine(static_cast<std::uint64_t>(*peer->received[0].token));
}

TEST(ProcessorAllocation, AFailedRingResizeAnswersAnInternalErrorAndKeepsTheLastGoodSetup)
{
    HostApplication host;
    IPtr<Processor> processor = owned(new Processor());
    ASSERT_EQ(processor->initialize(&host), kResultOk);
    std::shared_ptr<engine::Engine> engine = connectedEngine(*processor);
    ASSERT_TRUE(engine);
    ProcessSetup good{kRealtime, kSample32, 256, 96000.0};
    ASSERT_EQ(processor->setupProcessing(good), kResultOk);

    // The refusal covers this one setup call. At 384 kHz the ring has to grow from 1048576 to
    // 2097152 frames, so the allocation fails and the call must answer with a result code instead
    // of an exception.
    refusingLarge.store(true);
    ProcessSetup large{kRealtime, kSample32, 256, 384000.0};
    EXPECT_EQ(processor->setupProcessing(large), kInternalError);
    refusingLarge.store(false);
    EXPECT_EQ(engine->ring.capacity(), std::uint64_t{1} << 20);
    EXPECT_EQ(engine->sampleRate.load(), 96000.0);

    // The kept setup is still the good one: the engine made after a terminate runs at it.
    processor->terminate();
    ASSERT_EQ(processor->initialize(&host), kResultOk);
    engine = connectedEngine(*processor);
    ASSERT_TRUE(engine);
    // A fresh engine without a kept setup would run at 48000, and one that kept the failed setup
    // at 384000.
    EXPECT_EQ(engine->sampleRate.load(), 96000.0);
    processor->terminate();
}

} // namespace
} // namespace kelmar::vst3
