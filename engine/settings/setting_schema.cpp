/*
 * Checks the settings table while compiling and gives bounds-checked access to its rows. A row
 * that breaks the rules stops the build, so settingSpec can index by id alone, without a search.
 */
#include "engine/settings/setting_schema.h"

#include <stdexcept>

namespace kelmar::engine
{
namespace
{
consteval bool tableIsConsistent()
{
    for (std::size_t i = 0; i < kSettingSchema.size(); ++i)
    {
        const SettingSpec& spec = kSettingSchema[i];
        if (static_cast<std::size_t>(spec.id) != i || spec.key.empty())
            return false;
        // Negated so that a NaN bound or default fails too.
        if (!(spec.minimum <= spec.defaultValue && spec.defaultValue <= spec.maximum))
            return false;
        const std::size_t count = spec.options.size();
        switch (spec.kind)
        {
        case SettingKind::number:
            if (count != 0)
                return false;
            break;
        // An empty list fails as well, since count - 1 wraps to the largest size_t.
        case SettingKind::enumeration:
            // Every index in range names an option.
            if (spec.minimum != 0 || spec.maximum != static_cast<double>(count - 1))
                return false;
            break;
        // The maximum is the set with every bit on: four options give (1 << 4) - 1 = 15.
        case SettingKind::flags:
            // Bits of a set are shifted into a signed 64-bit integer.
            if (count == 0 || count > 62 || spec.maximum != static_cast<double>((1LL << count) - 1))
                return false;
            break;
        }
    }
    return true;
}
static_assert(tableIsConsistent(), "kSettingSchema rows must match their ids and option lists");
} // namespace

const SettingSpec& settingSpec(SettingId id)
{
    const auto index = static_cast<std::size_t>(id);
    if (index >= kSettingSchema.size())
        throw std::out_of_range("invalid array<T, N> subscript");
    return kSettingSchema[index];
}

} // namespace kelmar::engine
