// libFuzzer target for the saved-state reader: any bytes must load without a crash or a sanitizer
// report, to valid settings, and the state written back must read back to the same state.
#include "engine/settings/saved_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kelmar::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SavedState state = parseSavedState(text);
    for (const SettingSpec& spec : kSettingSchema)
    {
        if (!isValidSetting(spec.id, state.settings.value(spec.id)))
            std::abort();
    }

    const std::string written = writeSavedState(state.settings, state.editorSize);
    const SavedState reread = parseSavedState(written);
    if (reread.settings != state.settings || reread.editorSize != state.editorSize)
        std::abort();
    if (writeSavedState(reread.settings, reread.editorSize) != written)
        std::abort();
    return 0;
}
