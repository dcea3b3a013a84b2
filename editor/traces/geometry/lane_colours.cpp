/*
 * Matches the page's lane descriptions to the traces of a frame by position. pick first decides
 * which lane set applies and whether it fits the frame at all; entry then gives the colour, id and
 * own mark for one index under that decision. The list builders and the index queries go through
 * the same pair, so an index found by a query names the same lane as in the lists.
 */
#include "editor/traces/geometry/lane_colours.h"

namespace kelmar::editor
{

namespace
{

constexpr Colour kMissingColour{1.0f, 1.0f, 1.0f, 1.0f};

// Which entries laneColourEntries gives, worked out without building the list.
struct Pick
{
    // Points into the view's laneSets, so a Pick must not outlive the view or a change to that
    // list.
    const TraceView::LaneSet* set = nullptr;
    bool sum = false;      // the compare lane's entry follows the set's lanes
    bool fallback = false; // the entries are fallback colours instead
    std::size_t count = 0;
};

Pick pick(const TraceView& view, const TraceFrame& frame) noexcept
{
    Pick p;
    for (const TraceView::LaneSet& set : view.laneSets)
    {
        if (set.laneSet == frame.laneSet)
        {
            p.set = &set;
            break;
        }
        // The strict comparison keeps the first of equal sets; an exact match further on still
        // replaces this choice.
        if (p.set == nullptr || set.laneSet > p.set->laneSet)
            p.set = &set;
    }
    const std::size_t described = p.set == nullptr ? 0 : p.set->lanes.size();
    p.sum = frame.compared() && described > 0;
    p.count = described + (p.sum ? 1 : 0);
    // One missing or extra lane drops the whole set, because positions could no longer be trusted:
    // 3 described lanes plus the sum against 3 traces gives 3 fallbacks.
    if (p.count != frame.lanes.size())
    {
        p.fallback = true;
        p.count = frame.lanes.size();
    }
    return p;
}

LaneColour entry(const TraceView& view, const Pick& p, std::size_t i) noexcept
{
    if (p.fallback)
    {
        const std::vector<Colour>& fallbacks = view.fallbackColours;
        return {fallbacks.empty() ? kMissingColour : fallbacks[i % fallbacks.size()], false, 0,
                false};
    }
    // set is not null here: without a set, pick either chooses fallbacks or leaves a count of 0,
    // and callers keep i below count.
    if (i < p.set->lanes.size())
    {
        const TraceView::Lane& lane = p.set->lanes[i];
        return {lane.colour, lane.own, lane.id, true};
    }
    return {view.sumColour, false, 0, false};
}

} // namespace

void laneColourEntries(const TraceView& view, const TraceFrame& frame,
                       std::vector<LaneColour>& out) noexcept
{
    const Pick p = pick(view, frame);
    out.resize(p.count);
    for (std::size_t i = 0; i < p.count; ++i)
        out[i] = entry(view, p, i);
}

std::vector<LaneColour> laneColourEntries(const TraceView& view, const TraceFrame& frame) noexcept
{
    std::vector<LaneColour> out;
    laneColourEntries(view, frame, out);
    return out;
}

void laneColourList(const TraceView& view, const TraceFrame& frame,
                    std::vector<Colour>& out) noexcept
{
    const Pick p = pick(view, frame);
    out.resize(p.count);
    for (std::size_t i = 0; i < p.count; ++i)
        out[i] = entry(view, p, i).colour;
}

std::vector<Colour> laneColourList(const TraceView& view, const TraceFrame& frame) noexcept
{
    std::vector<Colour> out;
    laneColourList(view, frame, out);
    return out;
}

std::optional<std::size_t> highlightedLaneIndex(const TraceView& view,
                                                const TraceFrame& frame) noexcept
{
    if (!view.highlight)
        return std::nullopt;
    if (const auto* channel = std::get_if<protocol::ChannelView>(&*view.highlight))
    {
        // A view highlight gives an index into frame.views, a lane highlight one into the lane
        // traces, so the caller must know which kind it asked for.
        for (std::size_t i = 0; i < frame.views.size(); ++i)
            if (frame.views[i].view == *channel)
                return i;
        return std::nullopt;
    }
    const std::int64_t id = std::get<std::int64_t>(*view.highlight);
    const Pick p = pick(view, frame);
    for (std::size_t i = 0; i < p.count; ++i)
    {
        const LaneColour e = entry(view, p, i);
        // The sum and fallback entries carry id 0, so without the present test a highlighted id of
        // 0 would match them.
        if (e.present && e.id == id)
            return i;
    }
    return std::nullopt;
}

std::size_t ownLaneIndex(const TraceView& view, const TraceFrame& frame) noexcept
{
    const Pick p = pick(view, frame);
    for (std::size_t i = 0; i < p.count; ++i)
        if (entry(view, p, i).own)
            return i;
    // Also the result for fallback entries, which are never marked own, and for a frame without
    // lanes, where 0 is not a valid index.
    return 0;
}

} // namespace kelmar::editor
