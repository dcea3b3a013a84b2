// TraceRenderer: draws one picture of the traces through a GpuPort, the same picture as the page's
// WebGL renderer plus the grid. Traces are composited into an offscreen layer that is kept between
// pictures; only what planRedraw says changed is drawn again, after the layer moved left for a
// scrolling display. Created, used and deleted on the layer's render thread; the port outlives it.
#pragma once

#include "editor/traces/geometry/band.h"
#include "editor/traces/geometry/cancellation_highlight.h"
#include "editor/traces/geometry/lane_rows.h"
#include "editor/traces/geometry/redraw_plan.h"
#include "editor/traces/layer/trace_layer_core.h"
#include "editor/traces/render/gpu_port.h"
#include "editor/traces/render/shader_constants.h"
#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelmar::editor
{

class TraceRenderer
{
public:
    static constexpr std::size_t kMostTraces = 16;
    static constexpr std::uint32_t kTraceVertices = 30; // five pieces of two triangles per point

    explicit TraceRenderer(GpuPort& port) noexcept : port_(port) {}
    ~TraceRenderer();
    TraceRenderer(const TraceRenderer&) = delete;
    TraceRenderer& operator=(const TraceRenderer&) = delete;

    // Draws into the port's picture target; true when the picture could not be drawn (a target,
    // buffer or mapping failed, or memory ran out), in which case the picture was not touched.
    // frame may be null (none shown yet), barcode null while it is off; scale is device pixels
    // per page pixel.
    bool draw(std::uint32_t width, std::uint32_t height, const TraceFrame* frame,
              const TraceView& view, double scale, const FrameBarcode* barcode) noexcept;

    const DrawnRecord& record() const noexcept { return record_; }
    // The composite constants of the last trace pass.
    const CompositeUniforms& traceComposite() const noexcept { return traceComposite_; }

private:
    struct Target
    {
        TargetId id = kNoTarget;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    struct Buffer
    {
        std::size_t capacity = 0; // bytes
    };

    bool drawPicture(std::uint32_t width, std::uint32_t height, const TraceFrame* frame,
                     const TraceView& view, double scale, const FrameBarcode* barcode);
    void collectTraces(const TraceFrame* frame, const TraceView& view);
    void collectBands(const TraceFrame* frame, const TraceView& view, std::uint32_t width,
                      std::uint32_t height, double scale, const FrameBarcode* barcode);
    bool upload(const TraceFrame* frame, std::size_t n);

    bool ensureCoverageTargets(std::uint32_t width, std::uint32_t height, std::size_t count);
    bool ensureBandTarget(std::uint32_t width, std::uint32_t height);
    bool ensureLayerTarget(std::uint32_t width, std::uint32_t height);
    bool ensureTarget(Target& target, std::uint32_t width, std::uint32_t height,
                      TargetFormat format);
    void release(Target& target) noexcept;
    bool ensureBuffer(BufferSlot slot, Buffer& buffer, std::size_t bytes, std::size_t stride);

    TraceUniforms traceConstantsBase(const TraceFrame& frame, const TraceView& view,
                                     std::uint32_t width, std::uint32_t height) const;
    // Clears and redraws the bound target as the plan says: all of it, or each range under a
    // scissor.
    template <typename Pass>
    void redrawBound(const RedrawPlan& plan, std::uint32_t height, Pass&& pass);
    void drawTraceCoverage(const TraceFrame& frame, const TraceView& view, const RedrawPlan& plan,
                           std::uint32_t width, std::uint32_t height, std::size_t n);
    void drawBandCoverage(const TraceFrame& frame, const TraceView& view, const RedrawPlan& plan,
                          std::uint32_t width, std::uint32_t height, std::size_t n);
    void compositeIntoLayer(const RedrawPlan& plan, std::uint32_t height);
    void drawBandRange(std::uint32_t width, std::uint32_t height, std::size_t first,
                       std::size_t count, const Fade& fade);
    void updateTraceConstants(const TraceUniforms& u) noexcept;
    void updateComposite(const CompositeUniforms& u) noexcept;

    GpuPort& port_;
    std::array<Target, 4> coverage_{};
    Target bandTarget_;
    Target layer_;
    Target scratch_;
    Buffer values_;
    Buffer bands_;
    DrawnRecord record_;

    // Reused from picture to picture, so steady pictures allocate nothing.
    std::vector<FloatSpan> traces_;
    std::vector<Colour> colours_;
    std::vector<Colour> laneColours_;
    std::vector<float> difference_;
    std::vector<std::uint32_t> starts_; // each trace's first float in the values
    std::uint32_t differenceStart_ = 0;
    std::vector<std::uint32_t> valueBits_;
    std::vector<Band> bandList_;
    std::size_t gridCount_ = 0;
    std::size_t cancellationCount_ = 0;
    std::vector<ClipRect> runs_;
    CancellationScratch cancellationScratch_;
    std::vector<LaneRow> rows_;
    DrawOrder order_;
    CompositeUniforms traceComposite_;
    CompositeUniforms bandComposite_;
    Fade plain_;
    Fade dimmed_;
};

} // namespace kelmar::editor
