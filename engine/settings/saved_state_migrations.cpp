#include "engine/settings/saved_state_migrations.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kelmar::engine
{
namespace
{
bool isString(const nlohmann::json& settings, std::string_view key, std::string_view text)
{
    const auto member = settings.find(key);
    return member != settings.end() && member->is_string() &&
           member->get_ref<const std::string&>() == text;
}
} // namespace

void migrateFromV1(nlohmann::json& settings)
{
    if (!settings.contains("timeBase"))
        settings["timeBase"] = "seconds";
}

void migrateFromV2(nlohmann::json& settings)
{
    // Version 2 had one span for the trigger and the free-running display alike, in the range of
    // today's shortest trigger span to today's longest free span.
    constexpr double kOldMinimumSpan = 0.0005;
    constexpr double kOldMaximumSpan = 4.0;
    constexpr double kTriggerMaximumSpan = 1.0;
    constexpr double kFreeMinimumSpan = 0.1;
    constexpr double kFreeMaximumSpan = 4.0;

    double span = 1.0;
    if (const auto member = settings.find("timeSpan");
        member != settings.end() && member->is_number())
    {
        const double value = member->get<double>();
        if (value >= kOldMinimumSpan && value <= kOldMaximumSpan)
            span = value;
    }
    const bool wasFree = isString(settings, "triggerMode", "free");
    const bool useFree = wasFree || span > kTriggerMaximumSpan;

    if (span <= kTriggerMaximumSpan && !settings.contains("triggerSpan"))
        settings["triggerSpan"] = span;
    if (useFree && !settings.contains("freeSpan"))
        settings["freeSpan"] = std::clamp(span, kFreeMinimumSpan, kFreeMaximumSpan);
    if (isString(settings, "timeBase", "seconds"))
        settings["timeBase"] = useFree ? "free" : "trigger";
    if (wasFree)
        settings["triggerMode"] = "auto";
    settings.erase("timeSpan");
}

void migrateFromV3(nlohmann::json& settings)
{
    if (isString(settings, "displayMode", "compare"))
    {
        settings["displayMode"] = "multi";
        settings["compare"] = "on";
    }
}

void migrateFromV4(nlohmann::json& settings)
{
    // Spans shorter than a bar were counted in beats; each maps to the nearest bar span that is not
    // longer, and the shortest bar span stands for all that are shorter still.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kRenames{{
        {"sixteenthBeat", "eighthBar"},
        {"eighthBeat", "eighthBar"},
        {"quarterBeat", "eighthBar"},
        {"halfBeat", "eighthBar"},
        {"oneBeat", "quarterBar"},
        {"twoBeats", "halfBar"},
    }};
    for (const auto& [oldName, newName] : kRenames)
    {
        if (isString(settings, "beatSpan", oldName))
        {
            settings["beatSpan"] = newName;
            return;
        }
    }
}

void migrateFromV5(nlohmann::json& settings)
{
    if (const auto member = settings.find("gridTime"); member != settings.end())
    {
        nlohmann::json density = *member;
        settings["gridDensity"] = std::move(density);
    }
    settings.erase("gridTime");
    settings.erase("gridLevel");
}

void migrateFromV6(nlohmann::json& settings)
{
    settings.erase("group");
}

} // namespace kelmar::engine
