/*
 * Runs a table of UTF-16 texts, each with a unit limit, through toUtf8 and compares the bytes that
 * come back; a null pointer is checked apart from the table.
 */
#include "vst3/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmar::vst3
{
namespace
{

TEST(Utf8, ConvertsEachEncodingLengthAndStopsAtZeroOrTheLimit)
{
    struct Case
    {
        std::u16string text;
        // Counts UTF-16 units, not characters: the guitar emoji takes two, so a limit of 1 cuts
        // its pair in half.
        std::size_t maxUnits;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {u"Bass", 256, "Bass"},
        {u"Bass", 2, "Ba"},
        {std::u16string(u"Ba\0ss", 5), 5, "Ba"},
        {u"\u00E9\u20AC", 256, "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F3B8", 256, "\xF0\x9F\x8E\xB8"},
        // A pair cut by the limit, a lone low and a lone high surrogate become U+FFFD.
        {u"\U0001F3B8", 1, "\xEF\xBF\xBD"},
        {u"a\xDC00z", 256, "a\xEF\xBF\xBDz"},
        {u"a\xD800z", 256, "a\xEF\xBF\xBDz"},
        {u"", 256, ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(
            toUtf8(reinterpret_cast<const Steinberg::Vst::TChar*>(c.text.c_str()), c.maxUnits),
            c.expected);
    }
    EXPECT_EQ(toUtf8(nullptr, 256), "");
}

} // namespace
} // namespace kelmar::vst3
