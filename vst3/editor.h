// Editor: the plug-in view on a Windows HWND. It owns the editor core, hands it the host's attach,
// remove and size calls, and asks the host's frame for another size when the core wants one.
// Host UI thread; no exception leaves any of its calls.
#pragma once

#include "editor/editor_core.h"

#include <public.sdk/source/common/pluginview.h>

#include <cstdint>
#include <memory>

namespace kelmar::engine
{
class Engine;
}

namespace kelmar::vst3
{

class Editor : public Steinberg::CPluginView
{
public:
    // May throw (the core's parts); the controller answers null then.
    explicit Editor(std::shared_ptr<engine::Engine> engine,
                    editor::EditorPlatform platform = editor::EditorPlatform::real());

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) SMTG_OVERRIDE;
    // kInternalError when the core could not be built on parent (it has unwound).
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API removed() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canResize() SMTG_OVERRIDE;
    // Widens to the smallest size the page can lay out; there is no maximum.
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) SMTG_OVERRIDE;

    const editor::EditorCore& core() const noexcept { return core_; }

private:
    // The core's pixel size at the current rectangle's corner.
    Steinberg::ViewRect pixelRect() const noexcept;
    void requestHostResize(std::int32_t width, std::int32_t height) noexcept;
    // Asks the frame for rect; when the host grants it without calling onSize, calls it here.
    void resizeThroughFrame(Steinberg::ViewRect rect);

    editor::EditorCore core_;
    bool sizeHandled_ = false;
};

// left + extent, saturated to the int32 range.
Steinberg::int32 farEdge(Steinberg::int32 start, std::int64_t extent) noexcept;

} // namespace kelmar::vst3
