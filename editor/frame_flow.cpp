/*
 * Decides on each worker step whether to render or just poll, and passes frame bytes between
 * threads through vectors guarded by one mutex. Outside native mode a page request leads to a
 * render, a swap into pageFrame_ and a posted flush that sends it. In native mode a deadline
 * request fills nativeFrame_ for the layer to take, and pageFrame_ gets a copy that is flushed
 * once the page has asked and pageCopyDue agrees. Rendering, reporting and sending run outside the
 * mutex, so they do not hold up the layer's calls.
 */
#include "editor/frame_flow.h"

#include "engine/capture/monotonic_nanos.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelmar::editor
{
namespace
{

using engine::analysis::FrameFlag;
using engine::analysis::kFrameHeaderFields;
using engine::analysis::kFrameHeaderSize;

constexpr std::uint64_t kPageCopyInterval = 100'000'000; // ns

// How long after since now is: 0 when since lies ahead (a clock replaced meanwhile).
constexpr std::uint64_t elapsedSince(std::uint64_t since, std::uint64_t now) noexcept
{
    // Unsigned subtraction would wrap: since 500 and now 300 gives 0 here, not a huge interval.
    return now - std::min(since, now);
}

bool renders(FrameSource& analyzer, std::vector<std::uint8_t>& out) noexcept
{
    try
    {
        return analyzer.nextFrame(out);
    }
    catch (...)
    {
        return false;
    }
}

void polls(FrameSource& analyzer) noexcept
{
    try
    {
        analyzer.poll();
    }
    catch (...)
    {
    }
}

} // namespace

FrameFlow::FrameFlow(FrameSource& analyzer, UiDispatcher& dispatcher, Send send)
    : analyzer_(analyzer), dispatcher_(dispatcher), send_(std::move(send)),
      clock_(engine::monotonicNanos)
{
}

void FrameFlow::step()
{
    bool native = false;
    bool wanted = false;
    {
        // The flags are copied so that the render below runs unlocked; requests and mode changes
        // may arrive while it does.
        std::lock_guard lock(mutex_);
        native = nativeMode_;
        wanted = native ? nativeWants_ : pageWants_;
    }

    if (!native)
    {
        if (!wanted)
        {
            polls(analyzer_);
            return;
        }
        // A render without a frame leaves pageWants_ set, so the next step tries again.
        if (!renders(analyzer_, renderBuffer_))
            return;
        {
            std::lock_guard lock(mutex_);
            pageWants_ = false;
            pageFrame_.swap(renderBuffer_);
        }
        dispatcher_.post([this] { flush(); });
        return;
    }

    if (wanted)
    {
        const bool rendered = renders(analyzer_, renderBuffer_);
        std::shared_ptr<const Report> report;
        std::uint64_t elapsed = 0;
        {
            std::lock_guard lock(mutex_);
            if (rendered)
            {
                nativeWants_ = false;
                // The swap hands the previous native buffer back for the next render. A finished
                // frame the layer has not taken yet is replaced by the newer one.
                nativeFrame_.swap(renderBuffer_);
                nativeReady_ = true;
                // Copied, not swapped, because the layer and the page both need these bytes.
                pageFrame_.assign(nativeFrame_.begin(), nativeFrame_.end());
                pageFresh_ = true;
                // report_ is null until callbacks are set, and the function in it may be empty.
                // With a deadline at 1000 and the clock at 1400 the report gets 400.
                if (reportPending_ && report_ && *report_)
                {
                    elapsed = elapsedSince(deadlineTime_, clock_());
                    report = report_;
                }
            }
            // A failed render leaves the request open, but the render that finally answers it
            // no longer measures from its deadline.
            reportPending_ = false;
        }
        if (report)
            (*report)(elapsed);
    }
    else
    {
        polls(analyzer_);
    }

    bool give = false;
    {
        std::lock_guard lock(mutex_);
        // A request whose copy is not due yet stays set, and later steps test it again with the
        // newest frame by then.
        if (pageWants_ && pageFresh_ && pageCopyDue(clock_()))
        {
            pageWants_ = false;
            give = true;
        }
    }
    if (give)
        dispatcher_.post([this] { flush(); });
}

bool FrameFlow::pageCopyDue(std::uint64_t now) const noexcept
{
    // A frame too short for a header has nothing to compare; it goes out as it is.
    if (!hasLastSent_ || pageFrame_.size() < kFrameHeaderSize)
        return true;
    // Frozen frames skip the interval. The size test above must come first, since this reads a
    // header byte.
    if (engine::analysis::hasFlag(pageFrame_[1], FrameFlag::frozen))
        return true;
    // Fields with a nonzero everyFrame are left out, as they would make each copy look new. A
    // difference in another field sends the copy at once; otherwise it waits until 100 ms have
    // passed since the last one.
    for (const auto& field : kFrameHeaderFields)
    {
        if (field.everyFrame == 0 &&
            std::memcmp(pageFrame_.data() + field.offset, lastSentHeader_.data() + field.offset,
                        field.size) != 0)
            return true;
    }
    return elapsedSince(lastSentTime_, now) >= kPageCopyInterval;
}

void FrameFlow::requestPageFrame()
{
    std::lock_guard lock(mutex_);
    pageWants_ = true;
}

void FrameFlow::requestNativeFrame(std::uint64_t lateNanoseconds)
{
    std::lock_guard lock(mutex_);
    if (!nativeWants_)
    {
        const std::uint64_t now = clock_();
        // With the clock at 1000 and a lateness of 300 the deadline is 700; a lateness beyond the
        // clock's value gives 0 instead of wrapping.
        deadlineTime_ = now - std::min(lateNanoseconds, now);
        reportPending_ = true;
    }
    nativeWants_ = true;
}

bool FrameFlow::takeNativeFrame(std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    if (!nativeReady_)
        return false;
    nativeFrame_.swap(bytes);
    nativeReady_ = false;
    return true;
}

void FrameFlow::setNativeMode(bool on)
{
    std::lock_guard lock(mutex_);
    // pageWants_ and nativeReady_ are left alone, so a page request survives the switch and a
    // finished native frame can still be taken.
    nativeMode_ = on;
    nativeWants_ = false;
    reportPending_ = false;
    hasLastSent_ = false;
}

void FrameFlow::setPacingCallbacks(Report report, Clock clock)
{
    auto shared = std::make_shared<const Report>(std::move(report));
    Clock replacement = clock ? std::move(clock) : Clock(engine::monotonicNanos);
    std::lock_guard lock(mutex_);
    report_ = std::move(shared);
    clock_ = std::move(replacement);
}

void FrameFlow::flush() noexcept
{
    {
        std::lock_guard lock(mutex_);
        sendBuffer_.swap(pageFrame_);
        pageFrame_.clear();
        pageFresh_ = false;
        if (sendBuffer_.size() >= kFrameHeaderSize)
        {
            std::copy_n(sendBuffer_.begin(), kFrameHeaderSize, lastSentHeader_.begin());
            lastSentTime_ = clock_();
            hasLastSent_ = true;
        }
    }
    // Two flushes can be posted before the first one runs; the second then finds nothing and sends
    // nothing.
    if (sendBuffer_.empty())
        return;
    // An exception leaving this noexcept function would end the process. A frame that fails to
    // send is dropped, though its header already counts as the last sent.
    try
    {
        send_(sendBuffer_);
    }
    catch (...)
    {
    }
    sendBuffer_.clear();
}

} // namespace kelmar::editor
