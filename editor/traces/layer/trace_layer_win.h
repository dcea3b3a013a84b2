// TraceLayerWin: the native trace layer as the web view's host drives it on Windows: the page's
// view, the web view's bounds, whether the page is ready and whether the host window is visible.
// Created, called and destroyed on the UI thread.
#pragma once

#include "editor/traces/trace_view.h"

namespace kelmar::editor
{

class TraceLayerWin
{
public:
    virtual ~TraceLayerWin() = default;
    virtual void setView(const TraceView& view) = 0;
    // width, height: the web view's size in pixels of the parent window; scale: its scale.
    virtual void setBounds(int width, int height, double scale) = 0;
    virtual void setPageReady(bool ready) = 0;
    virtual void setHostVisible(bool visible) = 0;
};

} // namespace kelmar::editor
