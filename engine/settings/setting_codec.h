// The JSON form of one setting's value, shared by the page protocol and the saved state: a number
// as itself, an option as its name, a set of flags as an array of names. Pure functions, callable
// from any thread; an id above 28 throws std::out_of_range ("invalid array<T, N> subscript").
#pragma once

#include "engine/settings/setting_schema.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace kelmar::engine
{

// The JSON form of x. A value that isValidSetting rejects is written as the setting's default, so
// that unvalidated stores can never make the writer index past an option list.
nlohmann::json settingToJson(SettingId id, double x);

// The value that json stands for, not yet validated; none for a wrong JSON type or an unknown name.
std::optional<double> settingFromJson(SettingId id, const nlohmann::json& json);

// The position of the first option whose name equals the JSON string byte for byte; none for
// anything else.
std::optional<std::uint64_t> optionIndexOf(const SettingSpec& spec, const nlohmann::json& json);

} // namespace kelmar::engine
