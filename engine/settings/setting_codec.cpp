/*
 * Converts a setting between its stored double and JSON by the kind in its schema entry. For
 * enumerations and flags the double is an index or a bit mask over spec.options, while the JSON
 * holds option names. Reading checks JSON types and names but not numeric ranges, which are left
 * to the caller.
 */
#include "engine/settings/setting_codec.h"

#include "engine/settings/settings.h"

#include <string>

namespace kelmar::engine
{

nlohmann::json settingToJson(SettingId id, double x)
{
    const SettingSpec& spec = settingSpec(id);
    // The default stands in for an invalid value, since the enumeration case indexes the options
    // with x unchecked.
    if (!isValidSetting(id, x))
        x = spec.defaultValue;
    switch (spec.kind)
    {
    case SettingKind::number:
        return nlohmann::json(x);
    case SettingKind::enumeration:
        return nlohmann::json(std::string(spec.options[static_cast<std::uint64_t>(x)]));
    case SettingKind::flags:
    {
        // Bit i stands for options[i]: 5, binary 101, writes options 0 and 2, and 0 writes an
        // empty array.
        const auto bits = static_cast<std::int64_t>(x);
        nlohmann::json names = nlohmann::json::array();
        for (std::size_t i = 0; i < spec.options.size(); ++i)
        {
            if ((bits >> i) & 1)
                names.push_back(std::string(spec.options[i]));
        }
        return names;
    }
    }
    return nlohmann::json(x);
}

std::optional<double> settingFromJson(SettingId id, const nlohmann::json& json)
{
    const SettingSpec& spec = settingSpec(id);
    switch (spec.kind)
    {
    case SettingKind::number:
        if (!json.is_number())
            return std::nullopt;
        return json.get<double>();
    case SettingKind::enumeration:
        if (const auto index = optionIndexOf(spec, json))
            return static_cast<double>(*index);
        return std::nullopt;
    case SettingKind::flags:
    {
        if (!json.is_array())
            return std::nullopt;
        std::int64_t bits = 0;
        for (const nlohmann::json& element : json)
        {
            const auto index = optionIndexOf(spec, element);
            // One unknown name or non-string element rejects the whole array, so a partial set of
            // flags is never returned.
            if (!index)
                return std::nullopt;
            // Repeated names do no harm: options 2, 0 and 2 give 4 | 1 | 4 = 5.
            bits |= std::int64_t{1} << *index;
        }
        return static_cast<double>(bits);
    }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> optionIndexOf(const SettingSpec& spec, const nlohmann::json& json)
{
    if (!json.is_string())
        return std::nullopt;
    const auto& name = json.get_ref<const std::string&>();
    for (std::size_t i = 0; i < spec.options.size(); ++i)
    {
        if (spec.options[i] == name)
            return i;
    }
    return std::nullopt;
}

} // namespace kelmar::engine
