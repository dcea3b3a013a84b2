// LayerShared: what the native trace layer's UI thread, render scheduler and vblank thread share
// besides the core: the run request, the vertical-blank timing and the surface size. Every field
// is atomic or under sizeLock, so any of the three threads may touch it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kelmar::editor
{

struct SurfaceSize
{
    int width = 0;
    int height = 0;
    double devicePixelsPerPagePixel = 1.0;
};

struct LayerShared
{
    // -1 nothing asked, 0 stop, 1 run. UI thread -> scheduler, exchanged to -1 when read.
    std::atomic<int> runRequest{-1};
    // Seconds of the performance counter. Vblank thread -> scheduler; each is read after the
    // vblank event that follows its store, so acquire/release suffices.
    std::atomic<double> lastVblankTime{0.0};
    std::atomic<double> refreshRate{60.0};
    // Bumped when the vertical blanks' timing starts over (a new output, real blanks again).
    std::atomic<std::uint64_t> timingGeneration{0};
    std::atomic<bool> realVblank{true};
    // Scheduler -> vblank thread: whether vertical blanks are wanted.
    std::atomic<bool> isRunning{false};
    std::atomic<bool> stopping{false};

    SurfaceSize surfaceSize() const
    {
        const std::lock_guard lock(sizeLock);
        return size;
    }
    void setSurfaceSize(const SurfaceSize& value)
    {
        const std::lock_guard lock(sizeLock);
        size = value;
    }

private:
    // Written by the UI thread, read by the render thread.
    mutable std::mutex sizeLock;
    SurfaceSize size;
};

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

} // namespace kelmar::editor
