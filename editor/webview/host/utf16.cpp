/*
 * Converts text between UTF-8 and UTF-16 in one forward pass that replaces malformed input instead
 * of failing. The decoders check the input and hand whole code points to the append helpers, which
 * check nothing themselves and so rely on getting no surrogate and nothing above U+10FFFF.
 */
#include "editor/webview/host/utf16.h"

#include <cstdint>

namespace kelmar::editor
{
namespace
{

constexpr char16_t kReplacement = 0xFFFD;

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000)
    {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    // U+1F600 leaves 0xF600 here: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
    // give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

void appendUtf8(std::string& out, char32_t c)
{
    const auto byte = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (c < 0x80)
        byte(c);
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

std::u16string utf8ToWide(std::string_view text)
{
    std::u16string out;
    // UTF-16 needs at most one unit per UTF-8 byte, so the string does not grow past this.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80)
        {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0;
        // The range the first continuation byte must fall in rules out overlong forms and
        // surrogates.
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms and leads above 0xF4 lie past U+10FFFF, so
        // they fall through to the replacement.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            c = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            c = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            c = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
        {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // k ends as the number of bytes used, at least 1, so the outer loop moves on. The byte
        // that broke the sequence is not used up: E2 82 41 stops at k = 2, gives one U+FFFD, and
        // 41 is then read as "A".
        std::size_t k = 1;
        for (; k < length && i + k < text.size(); ++k)
        {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
                break;
            c = (c << 6) | (b & 0x3F);
        }
        if (k == length)
            appendUtf16(out, c);
        else
            out.push_back(kReplacement); // the bytes read so far are one maximal invalid part
        i += k;
    }
    return out;
}

std::string wideToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        }
        else if (u >= 0xD800 && u <= 0xDFFF)
            appendUtf8(out, kReplacement);
        else
            appendUtf8(out, u);
    }
    return out;
}

} // namespace kelmar::editor
