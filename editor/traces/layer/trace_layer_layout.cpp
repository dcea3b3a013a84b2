#include "editor/traces/layer/trace_layer_layout.h"

#include <algorithm>
#include <cmath>

namespace kelmar::editor
{
namespace
{

// The page's fixed layout, in page pixels.
constexpr double kMargin = 8.0;
constexpr double kToolbarHeight = 48.0;
constexpr double kStatusBarHeight = 34.0;
constexpr double kMinimumPageWidth = 1040.0;
constexpr double kCornerRadius = 10.0;
constexpr double kPagePixelsPerInch = 96.0;

// The client size snapped up to whole page pixels, in single precision as the page's engine
// computes it, so that both agree on the last device pixel.
int snapToPagePixels(int size, float ratio) noexcept
{
    const float reciprocal = 1.0f / ratio;
    const auto pagePixels = static_cast<int>(std::ceil(static_cast<float>(size) * reciprocal));
    return static_cast<int>(std::ceil(static_cast<float>(pagePixels) * ratio));
}

} // namespace

TraceLayerLayout computeTraceLayout(int width, int clientWidth, int clientHeight,
                                    double scale) noexcept
{
    const double a = width;
    const double b = clientWidth;
    // At least one step: a client far narrower than the web view would round to 0 and divide by
    // it.
    const double e =
        std::max(std::round(b * kPagePixelsPerInch * scale / a), 1.0) / kPagePixelsPerInch;
    const double k = scale / e;

    const double border = std::max(std::floor(e + 1e-9), 1.0);
    const double left = std::floor(kMargin * e + 0.5) + border;
    const double top = std::floor(kToolbarHeight * e + 0.5) + border;

    const double pageWidth = snapToPagePixels(clientWidth, static_cast<float>(e));
    const double pageHeight = snapToPagePixels(clientHeight, static_cast<float>(e));
    const double right = std::floor(std::max(kMinimumPageWidth * e, pageWidth) - kMargin * e + 0.5);
    const double bottom = std::floor(pageHeight - kStatusBarHeight * e + 0.5);

    TraceLayerLayout layout;
    layout.x = static_cast<int>(std::floor(left * k + 1e-6));
    layout.y = static_cast<int>(std::floor(top * k + 1e-6));
    layout.width = std::max(1, static_cast<int>(std::ceil((right - border) * k - 1e-6)) - layout.x);
    layout.height =
        std::max(1, static_cast<int>(std::ceil((bottom - border) * k - 1e-6)) - layout.y);
    layout.offsetX = static_cast<float>(left - layout.x / k);
    layout.offsetY = static_cast<float>(top - layout.y / k);
    layout.surfaceWidth = std::max(1, static_cast<int>(right - border - left));
    layout.surfaceHeight = std::max(1, static_cast<int>(bottom - border - top));
    layout.radius = static_cast<float>(kCornerRadius * e - border);
    layout.windowUnitsPerDevicePixel = k;
    layout.devicePixelsPerPagePixel = e;
    layout.visible = bottom - border - top >= 1.0;
    return layout;
}

} // namespace kelmar::editor
