// NativeTraceSetup and TraceLayerCallbacks: what the editor core hands the native trace layer,
// through the web view, when native traces start. The layer copies the setup; the threads that
// call each callback are given beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kelmar::editor
{

class DisplayPacer;

struct TraceLayerCallbacks
{
    // Ask the frame worker for the next frame; the argument is how late the deadline timer fired,
    // in ns. The layer's render-scheduler thread, under the layer's core lock: it may take only
    // the frame-flow mutex, never anything the UI thread holds while calling into the layer.
    std::function<void(std::uint64_t lateNs)> requestFrame;
    // Swap the newest finished frame into the vector; true when it now holds a new frame. The same
    // thread, under the same lock.
    std::function<bool(std::vector<std::uint8_t>& frame)> takeFrame;
    // The layer has lost its graphics for good. The UI thread, once, outside the layer's lock.
    std::function<void()> graphicsLost;
    // Draw the frame barcode cells.
    bool frameBarcode = false;
};

struct NativeTraceSetup
{
    // Owned by the editor core and deleted only after the layer has stopped; the layer uses it.
    DisplayPacer* pacer = nullptr;
    TraceLayerCallbacks callbacks;
};

} // namespace kelmar::editor
