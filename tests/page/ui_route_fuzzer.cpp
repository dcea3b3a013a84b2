// libFuzzer target for routeUiUri: for any bytes the route must be the one that a plain reading of
// the URI gives. Frame only for the path "frame", a row only for "kelmar://ui/" and that row's path
// (index.html also for "kelmar://ui" and "kelmar://ui/"), each followed by nothing, a query or a
// fragment; notFound for everything else. The sanitizers catch any read outside the input.
#include "page/assets/ui_route.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kelmar::editor;

namespace
{

// uri is prefix followed by nothing or by a "?" or "#" and anything.
bool isTarget(std::string_view uri, std::string_view prefix)
{
    if (!uri.starts_with(prefix))
        return false;
    const std::string_view tail = uri.substr(prefix.size());
    return tail.empty() || tail.front() == '?' || tail.front() == '#';
}

UiRoute expectedRoute(std::string_view uri)
{
    if (isTarget(uri, "kelmar://ui/frame"))
        return {UiRoute::Kind::frame, nullptr};
    for (const EmbeddedAsset& row : embeddedAssets())
    {
        const bool start = row.path == "index.html" &&
                           (isTarget(uri, "kelmar://ui") || isTarget(uri, "kelmar://ui/"));
        if (start || (uri.starts_with("kelmar://ui/") && isTarget(uri.substr(12), row.path)))
            return {UiRoute::Kind::asset, &row};
    }
    return {UiRoute::Kind::notFound, nullptr};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view uri(reinterpret_cast<const char*>(data), size);
    const UiRoute route = routeUiUri(uri);
    const UiRoute expected = expectedRoute(uri);
    if (route.kind != expected.kind || route.asset != expected.asset)
        std::abort();
    return 0;
}
