/*
 * Reads and writes setting values through the schema: set stores a value only after isValidSetting
 * accepts it against the row's bounds and kind.
 */
#include "engine/settings/settings.h"

#include <cmath>

namespace kelmar::engine
{

double Settings::value(SettingId id) const
{
    return values[static_cast<std::size_t>(settingSpec(id).id)];
}

bool Settings::set(SettingId id, double x)
{
    if (!isValidSetting(id, x))
        return false;
    values[static_cast<std::size_t>(id)] = x;
    return true;
}

Settings defaultSettings() noexcept
{
    return Settings{};
}

bool isValidSetting(SettingId id, double x)
{
    const SettingSpec& spec = settingSpec(id);
    // NaN needs the isfinite test, as both comparisons are false for it.
    if (!std::isfinite(x) || x < spec.minimum || x > spec.maximum)
        return false;
    return spec.kind == SettingKind::number || std::floor(x) == x;
}

} // namespace kelmar::engine
