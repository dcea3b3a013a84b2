// The Windows trace layer: a child window below the web view, a DirectComposition tree showing a
// flip-model swap chain in the page's trace area, and its vblank and render scheduler threads.
// Created and destroyed on the UI thread.
#pragma once

#include "editor/traces/layer/trace_layer_win.h"
#include "editor/traces/layer/win/layer_renderer.h"
#include "editor/webview/native_trace_setup.h"

#include <memory>

struct HWND__;

namespace kelmar::editor
{

// A layer in parent (the web view's host window). A layer whose window or composition cannot be
// built stays inert and reports lost graphics once the page is ready; null only without a pacer.
std::unique_ptr<TraceLayerWin> createTraceLayer(HWND__* parent, DisplayPacer* pacer,
                                                TraceLayerCallbacks callbacks,
                                                LayerRendererFactory renderers);

} // namespace kelmar::editor
