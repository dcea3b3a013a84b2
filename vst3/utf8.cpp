/*
 * Measures the host's text, then hands that many units to the shared UTF-16 converter.
 */
#include "vst3/utf8.h"

#include "editor/webview/host/utf16.h"

#include <string_view>

namespace kelmar::vst3
{

static_assert(sizeof(Steinberg::Vst::TChar) == sizeof(char16_t), "TChar holds UTF-16 units");

std::string toUtf8(const Steinberg::Vst::TChar* text, std::size_t maxUnits)
{
    if (text == nullptr)
    {
        return {};
    }
    std::size_t length = 0;
    // The bound is tested first, so a full array without a 0 unit is not overrun.
    while (length < maxUnits && text[length] != 0)
    {
        ++length;
    }
    return editor::wideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

} // namespace kelmar::vst3
