/*
 * Measures a drag as vertical travel from a fixed anchor and passes the sum to a report callback.
 * The caller sets a start position, calls begin and feeds steps to move until the button is up or
 * end is called. While a report is unanswered, further steps add to the travel and mark it
 * pending; the callback's done then sends the newest sum.
 */
#include "editor/webview/host/pointer_hold.h"

#include <cmath>
#include <utility>

namespace kelmar::editor
{

PointerPoint ScaledPointer::position()
{
    const PointerPoint p = inner_.position();
    return {p.x / scale_, p.y / scale_};
}

void ScaledPointer::moveTo(PointerPoint point)
{
    inner_.moveTo({std::round(point.x * scale_), std::round(point.y * scale_)});
}

PointerHold::PointerHold(PointerControl& control, Report report)
    : control_(control), report_(std::move(report)), alive_(std::make_shared<bool>(true))
{
}

PointerHold::~PointerHold()
{
    end();
    *alive_ = false;
}

void PointerHold::setStartPosition(PointerPoint point) noexcept
{
    start_ = point;
    hasStart_ = true;
}

void PointerHold::begin()
{
    if (active_ || !hasStart_ || !control_.primaryButtonDown())
        return;
    anchor_ = start_;
    hasStart_ = false;
    active_ = true;
    // The pointer may have left the start before the hold begins: a start at y 100 and a pointer
    // at 103 give a first travel of 3.
    travel_ = control_.position().y - anchor_.y;
    startTime_ = control_.now();
    fine_ = false;
    control_.hideCursor();
    control_.beginHold();
    send();
}

void PointerHold::move(double dy, bool fine, double now)
{
    // A NaN step is not 0: it is added, and the page sees it.
    if (!active_ || now <= startTime_ || (dy == 0.0 && fine == fine_))
        return;
    fine_ = fine;
    travel_ += dy;
    if (inFlight_ < 1)
        send();
    else
        pending_ = true;
}

void PointerHold::send()
{
    pending_ = false;
    ++inFlight_;
    if (!report_)
        return;
    report_(travel_, fine_,
            [this, token = std::weak_ptr<bool>(alive_)]
            {
                const std::shared_ptr<bool> alive = token.lock();
                if (!alive || !*alive)
                    return;
                --inFlight_;
                // Moves made meanwhile go out as one report of the newest travel.
                if (inFlight_ == 0 && pending_)
                    send();
            });
}

void PointerHold::endIfReleased()
{
    if (active_ && !control_.primaryButtonDown())
        end();
}

void PointerHold::end()
{
    if (!active_)
        return;
    active_ = false;
    *alive_ = false;
    // A fresh token for the next hold: a late done of the ended one finds its own token false or
    // gone and cannot lower the new count.
    alive_ = std::make_shared<bool>(true);
    inFlight_ = 0;
    pending_ = false;
    const PointerPoint p = control_.position();
    // A pointer still within one pixel of the anchor on both axes is not moved.
    if (std::fabs(p.x - anchor_.x) >= 1.0 || std::fabs(p.y - anchor_.y) >= 1.0)
        control_.moveTo(anchor_);
    control_.endHold();
    control_.showCursor();
}

} // namespace kelmar::editor
