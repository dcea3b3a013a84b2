// SavedEditorSize: the editor's logical size in CSS pixels, kept by the Engine under its info mutex
// and saved with the state. Plain data; the editor clamps it when it adopts it.
#pragma once

namespace kelmar::engine
{

struct SavedEditorSize
{
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const SavedEditorSize&, const SavedEditorSize&) = default;
};

} // namespace kelmar::engine
