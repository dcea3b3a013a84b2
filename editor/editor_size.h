// EditorSize: the editor's size model. The wanted size in logical pixels is what the user settled
// on and what the engine saves; the model turns it into physical pixels at a DPI scale and decides
// which sizes the host reports are the user's. UI thread only.
#pragma once

#include "engine/settings/saved_editor_size.h"

#include <cstdint>
#include <optional>

namespace kelmar::editor
{

inline constexpr double kMinEditorWidth = 1040.0;
inline constexpr double kMinEditorHeight = 500.0;
inline constexpr double kMaxEditorSide = 16384.0;

struct PixelSize
{
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// ceil(x × scale − 1e-6), saturated to the int range: hosts may report any size, and the model
// keeps what they report. NaN gives 0.
std::int32_t toPixels(double x, double scale) noexcept;

struct EditorSize
{
    double wantedWidth = 1040.0;
    double wantedHeight = 580.0;
    PixelSize requested;
    bool requestAdopt = false;
    bool requestPending = false;
    double previousScale = 1.0;
    bool previousScaleValid = false;
    bool contentHeightKnown = false;

    // A size was asked of the host.
    void request(PixelSize pixels, bool adopt) noexcept;
    // The host gave pixels; true when the wanted size changed.
    bool accept(PixelSize pixels, double scale, double content) noexcept;
    // pixels become the wanted size; true when it changed.
    bool adopt(PixelSize pixels, double scale, double content) noexcept;
    // The wanted size at scale, never lower than the content.
    PixelSize pixels(double scale, double content) const noexcept;
};

// 1040 × 580 without a saved size; a saved one clamped to [1040, 16384] × [500, 16384].
EditorSize initialEditorSize(const std::optional<engine::SavedEditorSize>& saved) noexcept;

} // namespace kelmar::editor
