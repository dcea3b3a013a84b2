// TraceLayerLayout: where the native trace layer's window and drawing surface sit over the page's
// trace area, from the web view's size and scale and the parent's client size in physical pixels.
// The page's fixed layout (margins, toolbar, status bar, minimum width, corner radius, border)
// is mirrored here. Pure; the UI thread calls it.
#pragma once

namespace kelmar::editor
{

// Device pixels unless said otherwise.
struct TraceLayerLayout
{
    int x = 0; // the layer window's rectangle in the parent window's client coordinates
    int y = 0;
    int width = 1;
    int height = 1;
    int surfaceWidth = 1; // the drawing surface
    int surfaceHeight = 1;
    float offsetX = 0.0f; // where the surface starts inside the layer window (sub-pixel rest)
    float offsetY = 0.0f;
    double windowUnitsPerDevicePixel = 1.0; // parent-window units per device pixel
    float radius = 0.0f;                    // the corner radius
    double devicePixelsPerPagePixel = 1.0;  // a multiple of 1/96
    bool visible = false;                   // the trace area is at least 1 device pixel high

    bool operator==(const TraceLayerLayout&) const = default;
};

// width: the web view's width in parent-window units; clientWidth and clientHeight: the parent's
// client area in physical pixels; scale: the web view's scale. All must be positive.
TraceLayerLayout computeTraceLayout(int width, int clientWidth, int clientHeight,
                                    double scale) noexcept;

} // namespace kelmar::editor
