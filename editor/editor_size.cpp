/*
 * Turns logical sizes into physical pixels and tells the sizes a host reports apart: answers to
 * the editor's own requests, repeats of what the model already wants, and sizes the user chose.
 * request records what was asked, accept compares a report with that record and with the model's
 * own results, and adopt stores a new wanted size.
 */
#include "editor/editor_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::editor
{

std::int32_t toPixels(double x, double scale) noexcept
{
    // Subtracting 1e-6 keeps rounding noise from adding a pixel: a product a hair above 1144 stays
    // 1144, while 501 × 1.25 = 626.25 still becomes 627.
    const double v = std::ceil(x * scale - 1e-6);
    // NaN passes through clamp unchanged, and casting it to an integer is undefined.
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

void EditorSize::request(PixelSize pixels, bool adopt) noexcept
{
    requested = pixels;
    requestAdopt = adopt;
    requestPending = true;
}

bool EditorSize::accept(PixelSize pixels, double scale, double content) noexcept
{
    // The pending flag stays set on a match, so the same size reported twice is still read as the
    // answer to the request.
    if (requestPending && pixels == requested)
        return requestAdopt && adopt(pixels, scale, content);
    const double h = std::max(content, wantedHeight);
    if (pixels == PixelSize{toPixels(wantedWidth, scale), toPixels(h, scale)})
        return false;
    // After a move from scale 1.0 to 1.5 a host may still report 1040 × 580; that is the old size,
    // not a choice by the user.
    if (previousScaleValid &&
        pixels == PixelSize{toPixels(wantedWidth, previousScale), toPixels(h, previousScale)})
        return false;
    if (!contentHeightKnown)
        return false;
    requestPending = false;
    return adopt(pixels, scale, content);
}

bool EditorSize::adopt(PixelSize pixels, double scale, double content) noexcept
{
    const double width = std::max(kMinEditorWidth, pixels.width / scale);
    // A height the content forces is not taken as a wish: with content 700 and wanted 580, a
    // report of 700 at scale 1 keeps 580, while 800 becomes the wanted height.
    const double height = pixels.height > toPixels(content, scale)
                              ? pixels.height / scale
                              : std::min(content, wantedHeight);
    if (width == wantedWidth && height == wantedHeight)
        return false;
    wantedWidth = width;
    wantedHeight = height;
    return true;
}

PixelSize EditorSize::pixels(double scale, double content) const noexcept
{
    return {toPixels(wantedWidth, scale), toPixels(std::max(content, wantedHeight), scale)};
}

EditorSize initialEditorSize(const std::optional<engine::SavedEditorSize>& saved) noexcept
{
    EditorSize size;
    if (saved)
    {
        // A NaN saved side would pass the clamp; it opens at the smallest size instead.
        size.wantedWidth = std::isnan(saved->width)
                               ? kMinEditorWidth
                               : std::clamp(saved->width, kMinEditorWidth, kMaxEditorSide);
        size.wantedHeight = std::isnan(saved->height)
                                ? kMinEditorHeight
                                : std::clamp(saved->height, kMinEditorHeight, kMaxEditorSide);
    }
    return size;
}

} // namespace kelmar::editor
