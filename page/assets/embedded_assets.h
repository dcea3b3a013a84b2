// EmbeddedAsset and embeddedAssets: the built editor page as the module stores it, a fixed table of
// its five files (the two fonts, the script, the style sheet, index.html) over constant data that
// lives as long as the module. The table is made at build time from the page build's output.
// Everything here is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kelmar::editor
{

// One stored file. All three views point into the module's constant data.
struct EmbeddedAsset
{
    std::string_view path;              // below "kelmar://ui/", no leading slash
    std::string_view mimeType;          // the response's Content-Type, verbatim
    std::span<const std::uint8_t> body; // the file's bytes, not NUL-terminated
};

// The five rows: the interface font, the monospaced font, the script, the style sheet, index.html.
std::span<const EmbeddedAsset> embeddedAssets() noexcept;

// The first row whose path has exactly these bytes (case-sensitive, nothing decoded or normalised);
// null when none has.
const EmbeddedAsset* findAsset(std::string_view path) noexcept;

} // namespace kelmar::editor
