/*
 * Draws a frame of traces over a grid through a graphics port, redrawing as little of the traces
 * as the frame allows. drawPicture gathers traces and rectangles, obtains the targets and uploads
 * the data before it starts drawing. Coverage is then drawn with one colour channel per trace,
 * coloured into a layer that is kept between calls, and the layer is laid over the grid with the
 * cursor and barcode on top. record_ describes what the layer holds, so it must be invalidated
 * whenever the layer's content can no longer be relied on.
 */
#include "editor/traces/render/trace_renderer.h"

#include "editor/traces/geometry/difference_bands.h"
#include "editor/traces/geometry/frame_barcode.h"
#include "editor/traces/geometry/grid_geometry.h"
#include "editor/traces/geometry/lane_colours.h"
#include "editor/traces/geometry/trace_placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kelmar::editor
{
namespace
{

constexpr std::array<TargetId, 4> kNoTextures{};

Float4 float4(const Colour& c) noexcept
{
    return {c.red, c.green, c.blue, c.alpha};
}

BlendMode channelMax(std::size_t channel) noexcept
{
    // Relies on the four channel modes being consecutive from maxRed, in the order compositePixel
    // reads the channels.
    return static_cast<BlendMode>(static_cast<std::size_t>(BlendMode::maxRed) + channel % 4);
}

template <typename T>
std::span<const std::byte> bytesOf(const T& value) noexcept
{
    // The span only refers to value, so value has to outlive the port call that takes it.
    return std::as_bytes(std::span<const T, 1>(&value, 1));
}

std::size_t coverageTargetCount(std::size_t n) noexcept
{
    // One target holds four traces, rounded up: 4 traces need one, 5 need two. Zero traces still
    // give one.
    return std::max<std::size_t>(1, (n + 3) / 4);
}

} // namespace

TraceRenderer::~TraceRenderer()
{
    // The targets and buffers belong to the port, so it has to outlive this object.
    for (Target& target : coverage_)
        release(target);
    release(bandTarget_);
    release(layer_);
    release(scratch_);
    port_.releaseBuffer(BufferSlot::values);
    port_.releaseBuffer(BufferSlot::bands);
}

bool TraceRenderer::draw(std::uint32_t width, std::uint32_t height, const TraceFrame* frame,
                         const TraceView& view, double scale, const FrameBarcode* barcode) noexcept
{
    try
    {
        // false means the picture was drawn, true that it was not. upload and the ensure methods
        // answer the other way round, with true for success.
        return drawPicture(width, height, frame, view, scale, barcode);
    }
    catch (...)
    {
        // Out of memory while gathering geometry: nothing reached the picture yet, and the layer
        // may be half redrawn, so it is drawn whole next time.
        record_.valid = false;
        port_.bindTarget(kNoTarget);
        return true;
    }
}

void TraceRenderer::collectTraces(const TraceFrame* frame, const TraceView& view)
{
    // Both lists are filled in step, so colours_[i] belongs to traces_[i]. They are emptied first,
    // so without a frame no trace of an earlier call remains.
    traces_.clear();
    colours_.clear();
    if (frame == nullptr)
        return;
    // Lanes take precedence: a frame that has them does not show its views.
    if (!frame->lanes.empty())
    {
        laneColourList(view, *frame, laneColours_);
        for (std::size_t i = 0; i < frame->lanes.size() && i < kMostTraces; ++i)
        {
            traces_.push_back(frame->lanes[i]);
            // A lane without an entry in the colour list is drawn white instead of reading past
            // the list.
            colours_.push_back(i < laneColours_.size() ? laneColours_[i]
                                                       : Colour{1.0f, 1.0f, 1.0f, 1.0f});
        }
        return;
    }
    for (const ViewTrace& trace : frame->views)
    {
        traces_.push_back(trace.values);
        colours_.push_back(view.viewColours[static_cast<std::size_t>(trace.view) % 4]);
    }
}

void TraceRenderer::collectBands(const TraceFrame* frame, const TraceView& view,
                                 std::uint32_t width, std::uint32_t height, double scale,
                                 const FrameBarcode* barcode)
{
    const double w = width;
    const double h = height;
    // The order in bandList_ is a contract with drawPicture, which draws it by ranges: grid first,
    // then cancellation, then cursor and barcode. gridCount_ and cancellationCount_ mark the
    // borders, so a new kind of rectangle must go into the right stretch. collectTraces has to run
    // first, as the grid depends on the number of traces.
    bandList_ = gridBands(frame, view, traces_.size(), width, height, scale);
    gridCount_ = bandList_.size();
    runs_.clear();
    if (frame != nullptr)
        cancellationRuns(*frame, view.layout, {view.viewStart, view.viewEnd}, runs_,
                         cancellationScratch_);
    for (const ClipRect& run : runs_)
    {
        Band band;
        // The runs come in clip units from -1 to 1; on an 800-pixel width, x0 = 0.5 becomes 1.5 /
        // 2 * 800 = 600.
        band.left = static_cast<float>((run.x0 + 1.0) / 2.0 * w);
        band.right = static_cast<float>((run.x1 + 1.0) / 2.0 * w);
        band.bottom = static_cast<float>((run.y0 + 1.0) / 2.0 * h);
        band.top = static_cast<float>((run.y1 + 1.0) / 2.0 * h);
        band.colour = view.cancellation;
        band.softX = 1;
        bandList_.push_back(band);
    }
    cancellationCount_ = runs_.size();

    // keep and whole of 1 make plain_ a fade that changes nothing. dimmed_ starts as a copy, and
    // the view's dimming and the cursor change it independently, so the two can multiply: 0.45 *
    // 0.5 = 0.225 of the contrast right of the cursor.
    plain_ = {float4(view.screen), 0.0f, static_cast<float>(width), 1.0f, 1.0f};
    dimmed_ = plain_;
    if (view.dim)
        dimmed_.whole = 0.45f;
    const bool hasCursor =
        frame != nullptr &&
        engine::analysis::hasFlag(frame->flags, engine::analysis::FrameFlag::synced) &&
        frame->cursor >= 0.0;
    if (hasCursor)
    {
        // f is the cursor's place in the visible stretch, 0 at its left end and 1 at its right.
        // Dimming applies for f below 1, even when the cursor lies left of the view, while the
        // line itself needs f from 0 to 1.
        const double f = (frame->cursor - view.viewStart) / (view.viewEnd - view.viewStart);
        const PixelSpan span = cursorSpan(f, w, scale);
        if (f < 1.0)
        {
            dimmed_.from = static_cast<float>(span.left);
            dimmed_.keep = 0.5f;
        }
        if (f >= 0.0 && f <= 1.0)
        {
            Band cursor;
            cursor.left = static_cast<float>(span.left);
            cursor.right = static_cast<float>(span.right);
            cursor.bottom = 0.0f;
            cursor.top = static_cast<float>(h);
            cursor.colour = view.cursor;
            cursor.softX = 1;
            cursor.linearCoverage = 1;
            cursor.softness = 1.5f;
            bandList_.push_back(cursor);
        }
    }
    if (barcode != nullptr)
    {
        const BarcodePlacement p = placeBarcode(w, h, scale);
        // The number is reduced to its low 16 bits to fit its row, so 65537 shows as 1. The
        // frame's code takes the second row.
        const std::array<BarcodeCells, 2> rows = {
            barcodeCells(static_cast<std::uint16_t>(barcode->number % 65536)),
            barcodeCells(barcode->code)};
        for (std::size_t r = 0; r < rows.size(); ++r)
        {
            for (std::size_t k = 0; k < rows[r].size(); ++k)
            {
                Band cell;
                cell.left = static_cast<float>(p.left + 4.0 * static_cast<double>(k));
                cell.right = cell.left + 4.0f;
                // The placement counts from the top and bands count from the bottom. With h = 400
                // and p.top = 10, the first row spans 386 to 390 and the second 382 to 386.
                cell.bottom = static_cast<float>(h - (p.top + 4.0 * static_cast<double>(r + 1)));
                cell.top = static_cast<float>(h - (p.top + 4.0 * static_cast<double>(r)));
                cell.colour =
                    rows[r][k] ? Colour{1.0f, 1.0f, 1.0f, 1.0f} : Colour{0.0f, 0.0f, 0.0f, 1.0f};
                bandList_.push_back(cell);
            }
        }
    }
}

bool TraceRenderer::upload(const TraceFrame* frame, std::size_t n)
{
    valueBits_.clear();
    starts_.clear();
    for (std::size_t i = 0; i < n; ++i)
    {
        // The traces lie end to end in one buffer, and starts_ counts values, not bytes: traces of
        // 100 and 60 values start at 0 and 100, and the difference data follows at 160. The shader
        // constants use these starts as first.
        starts_.push_back(static_cast<std::uint32_t>(valueBits_.size()));
        const FloatSpan trace = traces_[i];
        const std::size_t at = valueBits_.size();
        valueBits_.resize(at + trace.size());
        // The floats are copied as bits, which preserves the NaNs and infinities that mark gaps.
        if (!trace.empty())
            std::memcpy(valueBits_.data() + at, trace.bytes(), 4 * trace.size());
    }
    differenceStart_ = static_cast<std::uint32_t>(valueBits_.size());
    if (frame != nullptr && !difference_.empty())
    {
        const std::size_t at = valueBits_.size();
        valueBits_.resize(at + difference_.size());
        std::memcpy(valueBits_.data() + at, difference_.data(), 4 * difference_.size());
    }
    const std::span<const std::byte> values = std::as_bytes(std::span(valueBits_));
    const std::span<const std::byte> bands = std::as_bytes(std::span(bandList_));
    // Growing a buffer replaces it, so both are sized before anything is written.
    if (!ensureBuffer(BufferSlot::values, values_, values.size(), 4) ||
        !ensureBuffer(BufferSlot::bands, bands_, bands.size(), sizeof(Band)))
        return false;
    if (!values.empty() && !port_.writeBuffer(BufferSlot::values, values))
        return false;
    return bands.empty() || port_.writeBuffer(BufferSlot::bands, bands);
}

bool TraceRenderer::drawPicture(std::uint32_t width, std::uint32_t height, const TraceFrame* frame,
                                const TraceView& view, double scale, const FrameBarcode* barcode)
{
    collectTraces(frame, view);
    // A missing frame or one without points gives n = 0: the trace passes are skipped, but grid
    // and barcode are still drawn.
    const std::size_t n = frame != nullptr && frame->pointCount > 0 ? traces_.size() : 0;
    if (!ensureCoverageTargets(width, height, coverageTargetCount(n)))
        return true;
    difference_.clear();
    if (frame != nullptr && !frame->lanes.empty())
        differenceBands(*frame, ownLaneIndex(view, *frame), difference_);
    const bool bands = !difference_.empty() && n > 0;
    if (bands && !ensureBandTarget(width, height))
        return true;
    RedrawPlan plan;
    if (n > 0)
    {
        // This must come before planRedraw: a layer of a new size invalidates record_, and the
        // plan has to see that.
        if (!ensureLayerTarget(width, height))
            return true;
        plan = planRedraw(record_, *frame, view, width, height, scale);
    }
    else
    {
        // The layer is not updated in this call, so the next frame with traces must not build on
        // it.
        record_.valid = false;
    }
    const bool keeps = n > 0 && !plan.full;
    // The second layer target is created when a shift first needs it. Testing its id is enough,
    // because ensureLayerTarget releases it whenever the size changes.
    if (keeps && plan.shift != 0 && scratch_.id == kNoTarget &&
        !ensureTarget(scratch_, width, height, TargetFormat::bgra8))
        return true;
    // The last steps that can end the call early; the pipeline begins after them, so a failed
    // upload leaves the layer and its record as they were.
    collectBands(frame, view, width, height, scale, barcode);
    if (!upload(frame, n))
        return true;

    port_.beginPipeline(width, height);
    const bool redraws = n > 0 && (plan.full || plan.rangeCount > 0);
    if (n > 0)
        drawTraceCoverage(*frame, view, plan, width, height, n);
    if (bands)
        drawBandCoverage(*frame, view, plan, width, height, n);
    if (keeps && plan.shift > 0 && plan.shift < width)
    {
        // The part of the old picture still in view is copied to the other target, and the swap
        // makes that copy the layer: with width 800 and shift 30, the 770 columns from 30 on
        // survive. It must precede compositeIntoLayer, whose ranges refer to the shifted picture.
        // A shift of a whole width or more leaves nothing to copy.
        const auto s = static_cast<std::uint32_t>(plan.shift);
        port_.copyColumns(layer_.id, scratch_.id, s, width - s, height);
        std::swap(layer_, scratch_);
    }
    if (n > 0)
    {
        // Without ranges to redraw, the layer is already right and is used as it stands.
        if (redraws)
        {
            port_.bindTarget(layer_.id);
            if (plan.full)
                port_.clear(layer_.id, {0.0f, 0.0f, 0.0f, 0.0f});
            compositeIntoLayer(plan, height);
        }
        // Recorded once the layer matches this frame, as the next plan is made against it.
        rememberDrawn(record_, *frame, view, width, height, scale);
    }

    port_.bindTarget(kPictureTarget);
    const Colour& s = view.screen;
    // The clear writes its value without blending, so the colour is multiplied by its alpha here.
    port_.clear(kPictureTarget, {s.red * s.alpha, s.green * s.alpha, s.blue * s.alpha, s.alpha});
    port_.setBlend(BlendMode::straightOver);
    drawBandRange(width, height, 0, gridCount_, plain_);
    drawBandRange(width, height, gridCount_, cancellationCount_, dimmed_);
    if (n > 0)
    {
        port_.setBlend(BlendMode::premultipliedOver);
        // The dimming is applied while the layer is laid on the picture and is not stored in it,
        // so a moving cursor does not force the traces to be redrawn.
        const LayerConstants layer{dimmed_};
        port_.updateConstants(ConstantSlot::layer, bytesOf(layer));
        const std::array<TargetId, 4> textures = {layer_.id, kNoTarget, kNoTarget, kNoTarget};
        port_.draw(Program::layer, textures, 3, 1);
        port_.setBlend(BlendMode::straightOver);
    }
    const std::size_t over = gridCount_ + cancellationCount_;
    // The cursor and barcode come last and use plain_, so the dimming does not touch them.
    drawBandRange(width, height, over, bandList_.size() - over, plain_);
    port_.bindTarget(kNoTarget);
    return false;
}

TraceUniforms TraceRenderer::traceConstantsBase(const TraceFrame& frame, const TraceView& view,
                                                std::uint32_t width, std::uint32_t height) const
{
    // Sets what the traces of a frame have in common. The callers fill in center, halfHeight,
    // first and firstPoint for each draw, and drawBandCoverage also overrides the style.
    const TracePlacement placement = tracePlacement(frame, {view.viewStart, view.viewEnd});
    const LineStyle style = lineStyle(frame, placement, view.traceShape, view.lineWidth, width);
    TraceUniforms u;
    u.count = static_cast<std::int32_t>(std::min<std::uint32_t>(frame.pointCount, 0x7fffffff));
    u.stride = frame.raw() ? 1 : 2;
    u.offset = placement.offset;
    u.positions = placement.positions;
    u.frameLeft = placement.frameLeft;
    u.frameScale = placement.frameScale;
    // Decibels become an amplitude that pixelY divides by: 0 dB gives 1, and -20 dB gives 0.1,
    // which draws values ten times as tall.
    u.scale = static_cast<float>(std::pow(10.0, view.verticalScaleDb / 20.0));
    u.lineHalf = style.lineHalf;
    u.dotEvery = style.dotEvery;
    u.dotRadius = static_cast<float>(style.dotRadius);
    u.fill = view.traceShape == TraceShape::filled ? 1 : 0;
    u.thin = 0;
    u.canvasX = static_cast<float>(width);
    u.canvasY = static_cast<float>(height);
    u.piecePad = 0.75f;
    return u;
}

template <typename Pass>
void TraceRenderer::redrawBound(const RedrawPlan& plan, std::uint32_t height, Pass&& pass)
{
    for (std::size_t r = 0; r < plan.rangeCount; ++r)
    {
        const RedrawRange& range = plan.ranges[r];
        // The columns are 64-bit in the plan and are capped to what the scissor can hold.
        const ScissorRect rect{
            static_cast<std::uint32_t>(std::min<std::uint64_t>(range.left, 0xffffffffu)), 0,
            static_cast<std::uint32_t>(std::min<std::uint64_t>(range.right, 0xffffffffu)), height};
        port_.setScissor(&rect);
        port_.setBlend(BlendMode::replace);
        // Clears the range by drawing zeros with the replacing blend, as a plain clear would wipe
        // the target outside the scissor too. The blend stays at replace, so pass has to set its
        // own before drawing, and the caller must have bound the target.
        port_.draw(Program::constant, kNoTextures, 3, 1);
        pass(range);
    }
    // A scissor left set would clip the draws that follow.
    port_.setScissor(nullptr);
}

void TraceRenderer::updateTraceConstants(const TraceUniforms& u) noexcept
{
    const TraceConstants constants{u};
    port_.updateConstants(ConstantSlot::trace, bytesOf(constants));
}

void TraceRenderer::updateComposite(const CompositeUniforms& u) noexcept
{
    const CompositeConstants constants{u};
    port_.updateConstants(ConstantSlot::composite, bytesOf(constants));
}

void TraceRenderer::drawTraceCoverage(const TraceFrame& frame, const TraceView& view,
                                      const RedrawPlan& plan, std::uint32_t width,
                                      std::uint32_t height, std::size_t n)
{
    traceLaneRows(n, view.layout, frame.compared(), rows_);
    drawOrder(n, view.layout, frame.compared(), highlightedLaneIndex(view, frame), order_);
    const Float4 screen = float4(view.screen);
    traceComposite_ = {};
    for (std::size_t s = 0; s < n; ++s)
    {
        // Slot s is the place in the drawing order and i the trace in it. The colours are stored
        // by slot, as compositePixel stacks the slots in turn and the last ends up on top.
        const std::size_t i = order_.order[s];
        Float4 c = i < colours_.size() ? float4(colours_[i]) : Float4{1.0f, 1.0f, 1.0f, 1.0f};
        // Dimming moves the colour towards the screen and leaves alpha alone: a channel of 1 over
        // a screen of 0 becomes 0.35. Translucency lowers alpha instead, so what lies beneath
        // shows through.
        if (order_.dimmed[i])
            c = {screen.x + 0.35f * (c.x - screen.x), screen.y + 0.35f * (c.y - screen.y),
                 screen.z + 0.35f * (c.z - screen.z), c.w};
        if (order_.translucent[i])
            c.w *= 0.65f;
        traceComposite_.colours[s] = c;
    }
    traceComposite_.traces = static_cast<std::int32_t>(n);
    traceComposite_.attachments = static_cast<std::int32_t>(coverageTargetCount(n));
    traceComposite_.fade = plain_;
    if (!(plan.full || plan.rangeCount > 0))
        return;

    TraceUniforms u = traceConstantsBase(frame, view, width, height);
    const bool differenceLane = !difference_.empty();
    const auto drawSlots = [&](std::size_t t, std::uint64_t firstPoint, std::uint64_t instances)
    {
        // Target t holds slots 4t to 4t + 3, one per channel, matching how compositePixel finds
        // them.
        for (std::size_t s = 4 * t; s < std::min(4 * t + 4, n); ++s)
        {
            const std::size_t i = order_.order[s];
            // When difference bands exist, they replace the last trace, and drawBandCoverage draws
            // them in its lane. The slot keeps its colour, but its channel stays at the cleared
            // zero and adds nothing.
            if (differenceLane && i == n - 1)
                continue;
            u.center = static_cast<float>(rows_[i].center);
            u.halfHeight = static_cast<float>(rows_[i].halfHeight);
            u.first = starts_[i];
            u.firstPoint = static_cast<std::int32_t>(firstPoint);
            // Taking the maximum means that overlapping parts and joints of one trace do not add
            // up to darker spots.
            port_.setBlend(channelMax(s % 4));
            updateTraceConstants(u);
            port_.draw(Program::trace, kNoTextures, kTraceVertices,
                       static_cast<std::uint32_t>(instances));
        }
    };
    for (std::size_t t = 0; t < coverageTargetCount(n); ++t)
    {
        port_.bindTarget(coverage_[t].id);
        if (plan.full)
        {
            port_.clear(coverage_[t].id, {0.0f, 0.0f, 0.0f, 0.0f});
            drawSlots(t, 0, frame.pointCount);
        }
        else
        {
            // Outside the ranges the coverage stays from earlier frames and may be out of place.
            // That does no harm, because compositeIntoLayer is limited to the same ranges.
            redrawBound(plan, height,
                        [&](const RedrawRange& range)
                        { drawSlots(t, range.firstPoint, range.pointCount); });
        }
    }
}

void TraceRenderer::drawBandCoverage(const TraceFrame& frame, const TraceView& view,
                                     const RedrawPlan& plan, std::uint32_t width,
                                     std::uint32_t height, std::size_t n)
{
    const Float4 screen = float4(view.screen);
    const std::size_t own = ownLaneIndex(view, frame);
    const Float4 ownColour =
        own < colours_.size() ? float4(colours_[own]) : Float4{1.0f, 1.0f, 1.0f, 1.0f};
    bandComposite_ = {};
    // The first channel shows the trace's own colour at 40 percent of its contrast to the screen,
    // the second what was lost and the third what was gained.
    bandComposite_.colours[0] = {screen.x + 0.4f * (ownColour.x - screen.x),
                                 screen.y + 0.4f * (ownColour.y - screen.y),
                                 screen.z + 0.4f * (ownColour.z - screen.z), ownColour.w};
    bandComposite_.colours[1] = float4(view.lost);
    bandComposite_.colours[2] = float4(view.gained);
    bandComposite_.traces = 3;
    bandComposite_.attachments = 1;
    bandComposite_.fade = plain_;
    if (!(plan.full || plan.rangeCount > 0))
        return;

    TraceUniforms u = traceConstantsBase(frame, view, width, height);
    // The difference data is low and high pairs even when the frame itself is raw, so the stride
    // from the base cannot be kept.
    u.stride = 2;
    u.lineHalf = 0.5f;
    u.dotEvery = 0;
    u.fill = 0;
    const LaneRow row = traceLaneRow(n - 1, n, view.layout, frame.compared());
    u.center = static_cast<float>(row.center);
    u.halfHeight = static_cast<float>(row.halfHeight);
    // Two bands share the lost channel and two the gained one; as they merge by maximum, an
    // overlap is not counted twice.
    static constexpr std::array<std::size_t, kDifferenceBandCount> kChannels = {0, 1, 1, 2, 2};
    const auto drawBands = [&](std::uint64_t firstPoint, std::uint64_t instances)
    {
        for (std::size_t k = 0; k < kDifferenceBandCount; ++k)
        {
            // Each band takes two values per point, one band after another: with 500 points, band
            // 3 starts 3000 values after differenceStart_.
            u.first = differenceStart_ + static_cast<std::uint32_t>(2 * k * frame.pointCount);
            // The bands after the first may shrink to no height where there is no difference; thin
            // fades them out there instead of leaving a line.
            u.thin = k == 0 ? 0 : 1;
            u.firstPoint = static_cast<std::int32_t>(firstPoint);
            port_.setBlend(channelMax(kChannels[k]));
            updateTraceConstants(u);
            port_.draw(Program::trace, kNoTextures, kTraceVertices,
                       static_cast<std::uint32_t>(instances));
        }
    };
    port_.bindTarget(bandTarget_.id);
    if (plan.full)
    {
        port_.clear(bandTarget_.id, {0.0f, 0.0f, 0.0f, 0.0f});
        drawBands(0, frame.pointCount);
    }
    else
    {
        redrawBound(plan, height,
                    [&](const RedrawRange& range)
                    { drawBands(range.firstPoint, range.pointCount); });
    }
}

void TraceRenderer::compositeIntoLayer(const RedrawPlan& plan, std::uint32_t height)
{
    const auto pass = [&]
    {
        port_.setBlend(BlendMode::straightOver);
        // The bands go in first, so the traces lie over them. Both draws use the same constant
        // slot, so each update has to come right before its own draw.
        if (!difference_.empty())
        {
            updateComposite(bandComposite_);
            // The shader takes four textures, so the one target fills the other places; with
            // attachments at 1, compositePixel ignores the repeats.
            const std::array<TargetId, 4> band = {bandTarget_.id, bandTarget_.id, bandTarget_.id,
                                                  bandTarget_.id};
            port_.draw(Program::composite, band, 3, 1);
        }
        updateComposite(traceComposite_);
        std::array<TargetId, 4> textures{};
        // Places without a target get the first one for the same reason.
        for (std::size_t t = 0; t < textures.size(); ++t)
            textures[t] = coverage_[t].id != kNoTarget ? coverage_[t].id : coverage_[0].id;
        port_.draw(Program::composite, textures, 3, 1);
    };
    // For a full plan the caller has already cleared the whole layer; otherwise redrawBound clears
    // each range before it is painted.
    if (plan.full)
        pass();
    else
        redrawBound(plan, height, [&](const RedrawRange&) { pass(); });
}

void TraceRenderer::drawBandRange(std::uint32_t width, std::uint32_t height, std::size_t first,
                                  std::size_t count, const Fade& fade)
{
    if (count == 0)
        return;
    BandConstants constants;
    constants.u.canvas = {static_cast<float>(width), static_cast<float>(height)};
    // The start of the range travels in the constants, and each band is one instance of six
    // vertices.
    constants.u.first = static_cast<std::uint32_t>(first);
    constants.u.unused = 0;
    constants.u.fade = fade;
    port_.updateConstants(ConstantSlot::band, bytesOf(constants));
    port_.draw(Program::band, kNoTextures, 6, static_cast<std::uint32_t>(count));
}

bool TraceRenderer::ensureTarget(Target& target, std::uint32_t width, std::uint32_t height,
                                 TargetFormat format)
{
    // The format is not compared, so a given target must be requested with the same format each
    // time.
    if (target.id != kNoTarget && target.width == width && target.height == height)
        return true;
    release(target);
    target.id = port_.createTarget(width, height, format);
    if (target.id == kNoTarget)
        return false;
    target.width = width;
    target.height = height;
    return true;
}

void TraceRenderer::release(Target& target) noexcept
{
    if (target.id != kNoTarget)
        port_.releaseTarget(target.id);
    // Resetting the record makes a second release do nothing.
    target = {};
}

bool TraceRenderer::ensureCoverageTargets(std::uint32_t width, std::uint32_t height,
                                          std::size_t count)
{
    for (Target& target : coverage_)
    {
        if (target.id != kNoTarget && (target.width != width || target.height != height))
        {
            // One wrong size drops the whole set, so the targets that exist share one size.
            for (Target& each : coverage_)
                release(each);
            break;
        }
    }
    for (std::size_t t = 0; t < count && t < coverage_.size(); ++t)
    {
        if (coverage_[t].id == kNoTarget &&
            !ensureTarget(coverage_[t], width, height, TargetFormat::rgba8))
        {
            // A failure part way gives up the others too, and the next call starts again from
            // none.
            for (Target& each : coverage_)
                release(each);
            return false;
        }
    }
    return true;
}

bool TraceRenderer::ensureBandTarget(std::uint32_t width, std::uint32_t height)
{
    return ensureTarget(bandTarget_, width, height, TargetFormat::rgba8);
}

bool TraceRenderer::ensureLayerTarget(std::uint32_t width, std::uint32_t height)
{
    if (layer_.id != kNoTarget && layer_.width == width && layer_.height == height)
        return true;
    // A new target does not hold the old picture, so the record goes; the scratch target goes with
    // it so that the pair can be swapped without a size check.
    record_.valid = false;
    release(scratch_);
    return ensureTarget(layer_, width, height, TargetFormat::bgra8);
}

bool TraceRenderer::ensureBuffer(BufferSlot slot, Buffer& buffer, std::size_t bytes,
                                 std::size_t stride)
{
    const std::size_t need = std::max<std::size_t>(256, bytes);
    if (buffer.capacity >= need)
        return true;
    port_.releaseBuffer(slot);
    // Zeroed before creation, so after a failure the next call tries again instead of trusting a
    // buffer that is gone.
    buffer.capacity = 0;
    // Half as much again is reserved so that slowly growing data does not recreate the buffer each
    // time, rounded up to whole elements: 1000 bytes at stride 48 give 1500, then 32 elements or
    // 1536 bytes. The buffer does not shrink.
    const std::size_t elements = (need * 3 / 2 + stride - 1) / stride;
    if (!port_.createBuffer(slot, elements, stride))
        return false;
    buffer.capacity = elements * stride;
    return true;
}

} // namespace kelmar::editor
