// UiRoute and routeUiUri: what one request under the "kelmar" scheme asks for, the frame endpoint,
// a stored page file or nothing that exists. Only the exact URIs match: nothing is decoded or
// normalised. Pure and allocation-free; the web view host calls it on the UI thread.
#pragma once

#include "page/assets/embedded_assets.h"

#include <cstdint>
#include <string_view>

namespace kelmar::editor
{

struct UiRoute
{
    enum class Kind : std::uint8_t
    {
        frame = 0,
        asset = 1,
        notFound = 2,
    };

    Kind kind = Kind::notFound;
    const EmbeddedAsset* asset = nullptr; // the row when kind is asset, null otherwise
};

// uri: the request URI as UTF-8 bytes. Only "kelmar://ui" followed by nothing, "/", "?" or "#"
// leads anywhere; the path runs from there to the first "?" or "#". The path "frame" is the frame
// endpoint, the empty path is index.html, any other path must be a row's path.
UiRoute routeUiUri(std::string_view uri) noexcept;

} // namespace kelmar::editor
