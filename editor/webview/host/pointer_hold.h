// The endless value drag of the page's number fields: while the page holds the pointer, it is
// hidden and put back in place at every step, so it never reaches a screen edge, and the vertical
// travel since the hold began is reported back to the page, one report in flight at a time.
// PointerControl is the pointer as the drag sees it; ScaledPointer turns screen pixels into page
// pixels. UI thread only.
#pragma once

#include <functional>
#include <memory>

namespace kelmar::editor
{

struct PointerPoint
{
    double x = 0.0;
    double y = 0.0;

    bool operator==(const PointerPoint&) const = default;
};

class PointerControl
{
public:
    virtual ~PointerControl() = default;
    virtual PointerPoint position() = 0;
    virtual bool primaryButtonDown() = 0;
    virtual double now() = 0; // seconds
    virtual void hideCursor() = 0;
    virtual void showCursor() = 0;
    virtual void beginHold() = 0;
    virtual void endHold() = 0;
    virtual void moveTo(PointerPoint point) = 0;
};

// inner's coordinates divided by scale (device pixels per page pixel); moves go back rounded.
class ScaledPointer final : public PointerControl
{
public:
    explicit ScaledPointer(PointerControl& inner, double scale = 1.0) noexcept
        : inner_(inner), scale_(scale)
    {
    }

    void setScale(double scale) noexcept { scale_ = scale; }
    double scale() const noexcept { return scale_; }

    PointerPoint position() override;
    bool primaryButtonDown() override { return inner_.primaryButtonDown(); }
    double now() override { return inner_.now(); }
    void hideCursor() override { inner_.hideCursor(); }
    void showCursor() override { inner_.showCursor(); }
    void beginHold() override { inner_.beginHold(); }
    void endHold() override { inner_.endHold(); }
    void moveTo(PointerPoint point) override;

private:
    PointerControl& inner_;
    double scale_;
};

class PointerHold
{
public:
    // report (travel in page pixels, positive downwards; fine; done, to call once the page has
    // the report).
    using Report = std::function<void(double travel, bool fine, std::function<void()> done)>;

    PointerHold(PointerControl& control, Report report);
    ~PointerHold();

    PointerHold(const PointerHold&) = delete;
    PointerHold& operator=(const PointerHold&) = delete;

    void setStartPosition(PointerPoint point) noexcept;
    // Begins at the start position, only while the primary button is down.
    void begin();
    void move(double dy, bool fine, double now);
    void endIfReleased();
    // Shows the pointer again where the hold began.
    void end();

    bool active() const noexcept { return active_; }
    double travel() const noexcept { return travel_; }

private:
    void send();

    PointerControl& control_;
    Report report_;
    PointerPoint start_;
    bool hasStart_ = false;
    PointerPoint anchor_;
    bool active_ = false;
    double startTime_ = 0.0;
    double travel_ = 0.0;
    bool fine_ = false;
    int inFlight_ = 0;
    bool pending_ = false;
    // The current hold's reports count while it holds true; a done keeps only a weak reference.
    std::shared_ptr<bool> alive_;
};

} // namespace kelmar::editor
