#include "vst3/utf8.h"

#include <cstdint>

namespace kelmar::vst3
{
namespace
{

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

void append(std::string& out, char32_t c)
{
    const auto byte = [&out](char32_t b) { out.push_back(static_cast<char>(b)); };
    if (c < 0x80)
    {
        byte(c);
    }
    else if (c < 0x800)
    {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
    else
    {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string toUtf8(const Steinberg::Vst::TChar* text, std::size_t maxUnits)
{
    std::string out;
    if (text == nullptr)
    {
        return out;
    }
    for (std::size_t i = 0; i < maxUnits && text[i] != 0; ++i)
    {
        const char32_t unit = static_cast<std::uint16_t>(text[i]);
        if (isHighSurrogate(unit) && i + 1 < maxUnits &&
            isLowSurrogate(static_cast<std::uint16_t>(text[i + 1])))
        {
            const char32_t low = static_cast<std::uint16_t>(text[++i]);
            append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        }
        else if (isHighSurrogate(unit) || isLowSurrogate(unit))
        {
            append(out, kReplacement);
        }
        else
        {
            append(out, unit);
        }
    }
    return out;
}

} // namespace kelmar::vst3
