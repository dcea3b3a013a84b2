/*
 * Carries the host's view calls to the editor core and the core's size wishes to the host's frame.
 * The core asks through onResizeRequest, the frame may answer by calling onSize, and onSize stores
 * the rectangle and tells the core. Attaching first fits the core to the parent's scale, then
 * builds it on the window, and last asks the frame for the changed size. Edges are computed in 64
 * bits and saturated, so extreme rectangles do not overflow.
 */
#include "vst3/editor.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelmar::vst3
{

using namespace Steinberg;

namespace
{

// In logical units; checkSizeConstraint converts it with the core's current scale before comparing
// it with pixels.
constexpr double kMinimumLogicalWidth = 1040.0;

bool isHwnd(FIDString type) noexcept
{
    return type != nullptr && std::strcmp(type, kPlatformTypeHWND) == 0;
}

// right - left without overflow.
std::int64_t extent(int32 from, int32 to) noexcept
{
    // From -2147483648 to 2147483647 the result is 4294967295, which an int32 could not hold.
    return static_cast<std::int64_t>(to) - from;
}

int32 saturate(std::int64_t value) noexcept
{
    return static_cast<int32>(std::clamp<std::int64_t>(value, std::numeric_limits<int32>::min(),
                                                       std::numeric_limits<int32>::max()));
}

} // namespace

int32 farEdge(int32 start, std::int64_t extent) noexcept
{
    // A start of 2147483000 with an extent of 1000 stops at 2147483647 instead of wrapping to a
    // negative edge.
    return saturate(static_cast<std::int64_t>(start) + extent);
}

Editor::Editor(std::shared_ptr<engine::Engine> engine, editor::EditorPlatform platform)
    : CPluginView(nullptr), core_(std::move(engine), std::move(platform))
{
    core_.onResizeRequest = [this](std::int32_t width, std::int32_t height)
    { requestHostResize(width, height); };
    rect = pixelRect();
}

ViewRect Editor::pixelRect() const noexcept
{
    return ViewRect(rect.left, rect.top, farEdge(rect.left, core_.toPixels(core_.logicalWidth())),
                    farEdge(rect.top, core_.toPixels(core_.logicalHeight())));
}

void Editor::resizeThroughFrame(ViewRect wanted)
{
    if (plugFrame == nullptr)
        return;
    // Cleared before the call because the host may call onSize from inside resizeView. The flag is
    // then set and the size is not applied twice; if the host refuses, the rectangle and the core
    // stay as they were.
    sizeHandled_ = false;
    if (plugFrame->resizeView(this, &wanted) == kResultOk && !sizeHandled_)
        onSize(&wanted);
}

void Editor::requestHostResize(std::int32_t width, std::int32_t height) noexcept
{
    try
    {
        resizeThroughFrame(
            ViewRect(rect.left, rect.top, farEdge(rect.left, width), farEdge(rect.top, height)));
    }
    catch (...)
    {
    }
}

tresult PLUGIN_API Editor::isPlatformTypeSupported(FIDString type)
{
    return isHwnd(type) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Editor::attached(void* parent, FIDString type)
{
    if (parent == nullptr || !isHwnd(type))
        return kResultFalse;
    try
    {
        const auto window = static_cast<editor::WindowHandle>(parent);
        const bool changed = core_.rescaleForParent(window);
        // Taken after the rescale so that it holds the size at the parent's scale.
        const ViewRect wanted = pixelRect();
        if (!core_.attach(window))
            return kInternalError;
        const tresult result = CPluginView::attached(parent, type);
        // The frame is asked only once the view is attached, and its answer does not alter the
        // result of attaching.
        if (changed)
            resizeThroughFrame(wanted);
        return result;
    }
    catch (...)
    {
        return kInternalError;
    }
}

tresult PLUGIN_API Editor::removed()
{
    // The core leaves the parent window before the base class forgets it.
    core_.detach();
    return CPluginView::removed();
}

tresult PLUGIN_API Editor::onSize(ViewRect* newSize)
{
    if (newSize == nullptr)
        return kInvalidArgument;
    sizeHandled_ = true;
    rect = *newSize;
    core_.onSize(saturate(extent(newSize->left, newSize->right)),
                 saturate(extent(newSize->top, newSize->bottom)));
    return kResultOk;
}

tresult PLUGIN_API Editor::canResize()
{
    return kResultTrue;
}

tresult PLUGIN_API Editor::checkSizeConstraint(ViewRect* wanted)
{
    if (wanted == nullptr)
        return kInvalidArgument;
    try
    {
        // Each extent is raised to its minimum when smaller, negative ones from swapped edges
        // included. Only the right and bottom edges then move, so the top left corner stays where
        // the host put it.
        const std::int64_t width = std::max<std::int64_t>(extent(wanted->left, wanted->right),
                                                          core_.toPixels(kMinimumLogicalWidth));
        const std::int64_t height = std::max<std::int64_t>(extent(wanted->top, wanted->bottom),
                                                           core_.toPixels(core_.contentHeight()));
        wanted->right = farEdge(wanted->left, width);
        wanted->bottom = farEdge(wanted->top, height);
        return kResultOk;
    }
    catch (...)
    {
        return kInternalError;
    }
}

} // namespace kelmar::vst3
