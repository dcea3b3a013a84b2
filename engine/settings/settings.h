// Settings: the 29 user choices of an instance as doubles indexed by SettingId (a number as itself,
// an option as its index, a set of flags as the integer whose bit i stands for option i). A plain
// value type; the Engine guards its live copy with its settings mutex.
#pragma once

#include "engine/settings/setting_schema.h"

#include <array>

namespace kelmar::engine
{

namespace detail
{
constexpr std::array<double, kSettingCount> schemaDefaults()
{
    std::array<double, kSettingCount> values{};
    for (const SettingSpec& spec : kSettingSchema)
        values[static_cast<std::size_t>(spec.id)] = spec.defaultValue;
    return values;
}
} // namespace detail

struct Settings
{
    // Starts at the defaults. Written directly only by whole-state replacement, which does not
    // validate; single values go through set.
    std::array<double, kSettingCount> values = detail::schemaDefaults();

    // An id above 28 throws std::out_of_range ("invalid array<T, N> subscript").
    double value(SettingId id) const;
    // Stores x when isValidSetting(id, x); false, with the old value kept, otherwise.
    bool set(SettingId id, double x);

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Each row's defaultValue at its id.
Settings defaultSettings() noexcept;

// x is finite, within [minimum, maximum], and integral for options and flags.
bool isValidSetting(SettingId id, double x);

} // namespace kelmar::engine
