// The steps that bring the "settings" object of an older saved state up to the current version:
// migrateFromVn turns a version n object into a version n + 1 object, in place. Pure functions,
// called on the host's thread while a state loads; they may throw nlohmann::json errors.
#pragma once

#include <nlohmann/json.hpp>

namespace kelmar::engine
{

// Adds "timeBase": "seconds" when it is absent (version 1 always showed seconds).
void migrateFromV1(nlohmann::json& settings);
// Splits "timeSpan" into "triggerSpan" and "freeSpan" and resolves "seconds" and the "free"
// trigger mode into the trigger or free time base.
void migrateFromV2(nlohmann::json& settings);
// Turns the "compare" display mode into the multi display with compare on.
void migrateFromV3(nlohmann::json& settings);
// Renames the beat spans that were counted in beats to the bar spans that replaced them.
void migrateFromV4(nlohmann::json& settings);
// Moves "gridTime" to "gridDensity" and drops "gridLevel".
void migrateFromV5(nlohmann::json& settings);
// Drops "group".
void migrateFromV6(nlohmann::json& settings);

} // namespace kelmar::engine
