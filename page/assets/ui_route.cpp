#include "page/assets/ui_route.h"

namespace kelmar::editor
{

UiRoute routeUiUri(std::string_view uri) noexcept
{
    constexpr std::string_view origin = "kelmar://ui";
    if (!uri.starts_with(origin))
        return {};
    std::string_view rest = uri.substr(origin.size());
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    else if (!rest.empty() && rest.front() != '?' && rest.front() != '#')
        return {}; // another authority that begins with "ui", such as kelmar://uiX
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));

    // Before the lookup, so that no stored file can ever shadow the endpoint.
    if (path == "frame")
        return {UiRoute::Kind::frame, nullptr};
    const EmbeddedAsset* asset = findAsset(path.empty() ? std::string_view("index.html") : path);
    if (asset == nullptr)
        return {};
    return {UiRoute::Kind::asset, asset};
}

} // namespace kelmar::editor
