// Apart from the editor core, so that programs that bring their own platform parts (the tests)
// link without the platform's web view.
#include "editor/editor_core.h"
#include "editor/window_scale.h"

#include <utility>

namespace kelmar::editor
{

EditorPlatform EditorPlatform::real()
{
    EditorPlatform p;
    p.createWebView = [](WindowHandle parent, int width, int height, PageMessageHandler onMessage,
                         FrameRequestHandler onFrameRequested)
    {
        return editor::createWebView(parent, width, height, std::move(onMessage),
                                     std::move(onFrameRequested));
    };
    p.createUiDispatcher = [] { return editor::createUiDispatcher(); };
    p.createWorker = [](PeriodicWorker::Task task, std::uint64_t period)
    { return std::make_unique<PeriodicWorker>(std::move(task), period); };
    p.windowScale = [](WindowHandle window) { return editor::windowScale(window); };
    p.openUrl = [](std::string_view address) { editor::openUrl(address); };
    return p;
}

} // namespace kelmar::editor
