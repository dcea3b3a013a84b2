/*
 * Copies one engine's recent frames, either as its own channels or mixed down to one view, and
 * serves them under their ring positions. capture gathers everything in locals and sets valid_
 * last, so read refuses until a capture has succeeded. The held length is also the distance
 * between rows.
 */
#include "engine/analysis/sweeps/lane_hold.h"

#include "engine/capture/read_view.h"
#include "engine/engine.h"

#include <algorithm>
#include <exception>

namespace kelmar::engine::analysis
{

bool LaneHold::capture(const Engine& engine, protocol::ChannelView view, std::uint64_t n,
                       std::vector<float>& scratch, bool raw, std::optional<std::uint64_t> end)
{
    release();
    const MusicalStamp stamp = engine.timeline.current();
    const double rate = engine.sampleRate.load(std::memory_order_relaxed);
    const std::int32_t engineChannels =
        std::clamp(engine.inputChannels.load(std::memory_order_relaxed), 1, 2);
    const std::uint64_t oldest = engine.ring.oldest();
    const std::uint64_t newest = engine.ring.newest();
    const std::uint64_t e = end && oldest < *end && *end <= newest ? *end : newest;
    // k is 0 for an empty ring; the capture can then still succeed, with an empty range.
    const std::uint64_t k = e > oldest ? std::min(n, e - oldest) : 0;
    const std::int32_t channels = raw ? engineChannels : 1;

    bool ok = true;
    try
    {
        samples_.resize(static_cast<std::uint64_t>(channels) * k);
        if (raw)
        {
            // Rows are exactly k apart: with k = 1000, channel 1 starts at sample 1000, the same
            // offset that read derives from the held range.
            for (std::int32_t c = 0; c < channels && ok; ++c)
            {
                ok = engine.ring.read(c, e - k, std::span(samples_).subspan(c * k, k));
            }
        }
        else
        {
            if (scratch.size() < k)
            {
                scratch.resize(k);
            }
            // channels is 1 here, so samples_ is exactly the k samples that the view fills.
            ok = readView(engine.ring, engineChannels, view, e - k, samples_, scratch);
        }
    }
    catch (const std::exception&) // std::bad_alloc, or std::length_error for an impossible size
    {
        ok = false;
    }
    if (!ok)
    {
        // samples_ may be resized or partly filled by now, so the hold is emptied again.
        release();
        return false;
    }
    channels_ = channels;
    view_ = view;
    allViews_ = raw || engineChannels < 2;
    heldStart_ = e - k;
    heldEnd_ = e;
    stamp_ = stamp;
    sampleRate_ = rate;
    valid_ = true;
    return true;
}

void LaneHold::release() noexcept
{
    samples_ = {};
    heldStart_ = 0;
    heldEnd_ = 0;
    valid_ = false;
}

bool LaneHold::read(std::int32_t channel, std::uint64_t start, std::span<float> out) const
{
    // start is checked against heldEnd_ before the subtraction, which could otherwise wrap.
    if (!valid_ || channel < 0 || channel >= channels_ || start < heldStart_ || start > heldEnd_ ||
        out.size() > heldEnd_ - start)
    {
        return false;
    }
    const std::uint64_t held = heldEnd_ - heldStart_;
    const float* row = samples_.data() + static_cast<std::uint64_t>(channel) * held;
    std::copy_n(row + (start - heldStart_), out.size(), out.begin());
    return true;
}

} // namespace kelmar::engine::analysis
