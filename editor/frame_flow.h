// FrameFlow: decides when the analyzer renders a frame and where its bytes go: to the page, one
// frame per frame request, and in native mode to the native trace layer at its deadlines, with
// thinned copies for the page. step: the frame worker; requestPageFrame, setNativeMode,
// setPacingCallbacks and the posted flush: the UI thread; requestNativeFrame and takeNativeFrame:
// the layer's scheduler thread, under its core lock (core lock first, then the flow's mutex).
#pragma once

#include "editor/frame_source.h"
#include "editor/ui_dispatcher.h"
#include "engine/analysis/frame_header.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kelmar::editor
{

class FrameFlow
{
public:
    using Send = std::function<void(std::span<const std::uint8_t> bytes)>;
    // A native frame's render time in ns, from its deadline to its finish.
    using Report = std::function<void(std::uint64_t nanoseconds)>;
    using Clock = std::function<std::uint64_t()>;

    // Neither the analyzer nor the dispatcher is owned; both outlive the flow's last step and
    // last posted flush. send runs on the UI thread.
    FrameFlow(FrameSource& analyzer, UiDispatcher& dispatcher, Send send);

    FrameFlow(const FrameFlow&) = delete;
    FrameFlow& operator=(const FrameFlow&) = delete;

    // One turn of the frame worker: renders what is wanted (or polls), hands native frames to the
    // layer, and posts a flush when the page is to get a frame. An analyzer that throws counts as
    // one with nothing new. Throws only when the flush cannot be posted.
    void step();

    // The page holds a frame request; the caller then wakes the worker.
    void requestPageFrame();

    // The layer's deadline passed lateNanoseconds ago; a second request before the frame is
    // rendered keeps the first deadline. The caller then wakes the worker. Constant time.
    void requestNativeFrame(std::uint64_t lateNanoseconds);

    // Swaps the newest finished native frame into bytes and answers true; false (bytes untouched)
    // when none was finished since the last take. The caller's old vector becomes the flow's
    // storage. Constant time.
    bool takeNativeFrame(std::vector<std::uint8_t>& bytes);

    // Native traces started (true) or lost their graphics (false): the native request, the
    // pending report and the last-sent header are cleared, so the page's next copy goes out at
    // once.
    void setNativeMode(bool on);

    // report receives the native render times; clock replaces the flow's clock (monotonicNanos
    // at first, and again when clock is empty).
    void setPacingCallbacks(Report report, Clock clock);

private:
    // The page copy of the native stream's newest frame is due (under mutex_).
    bool pageCopyDue(std::uint64_t now) const noexcept;
    // UI thread, from the posted closure.
    void flush() noexcept;

    FrameSource& analyzer_;
    UiDispatcher& dispatcher_;
    Send send_;

    std::mutex mutex_;
    bool pageWants_ = false;
    bool nativeMode_ = false;
    bool nativeWants_ = false;
    bool nativeReady_ = false;
    std::uint64_t deadlineTime_ = 0;
    bool reportPending_ = false;
    // Shared, so that the worker can call the report outside the lock while the UI thread
    // replaces it.
    std::shared_ptr<const Report> report_;
    Clock clock_;
    bool pageFresh_ = false;
    bool hasLastSent_ = false;
    std::array<std::uint8_t, engine::analysis::kFrameHeaderSize> lastSentHeader_{};
    std::uint64_t lastSentTime_ = 0;
    std::vector<std::uint8_t> nativeFrame_;
    std::vector<std::uint8_t> pageFrame_;
    // The frame worker's, outside the lock.
    std::vector<std::uint8_t> renderBuffer_;
    // The UI thread's, outside the lock.
    std::vector<std::uint8_t> sendBuffer_;
};

} // namespace kelmar::editor
