/*
 * Finds a stored page file by scanning the table in order and comparing whole paths.
 */
#include "page/assets/embedded_assets.h"

namespace kelmar::editor
{

const EmbeddedAsset* findAsset(std::string_view path) noexcept
{
    for (const EmbeddedAsset& asset : embeddedAssets())
    {
        if (asset.path == path)
            return &asset;
    }
    return nullptr;
}

} // namespace kelmar::editor
