// Colour names and the strict CSS and lenient HTML colour rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "css/colour_names.h"
#include "tests/css/css_support.h"

namespace {

// Feeds the same UTF-16 text to the strict and the lenient colour parser and compares both results
// as eight hex digits, red first and alpha last. The table rows drive one parameterised test. The
// other tests walk the name table by index and check the lookup and hex helpers directly.
std::string hex(const Colour& c)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
    return text;
}

struct ColourCase {
    const char* id;
    const char* in;
    const char* css;   // null: no colour
    const char* html;  // always a colour
};

class ColourCases : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourCases, CssAndHtml)
{
    const ColourCase& c = GetParam();
    std::u16string text = TestStr_u16(c.in);
    // An odd starting value that matches no row, so a parser that reports a colour without writing
    // it fails the comparison.
    Colour colour{1, 2, 3, 4};
    int found = Colour_parseCss(text.data(), text.size(), &colour);
    if (c.css == nullptr) {
        EXPECT_EQ(found, 0) << c.in;
    } else {
        EXPECT_EQ(found ? hex(colour) : "none", c.css) << c.in;
    }
    Colour html{1, 2, 3, 4};
    Colour_parseHtml(text.data(), text.size(), &html);
    EXPECT_EQ(hex(html), c.html) << c.in;
}

// The html column shows the lenient rules: in "red1" the r counts as 0 and zeros fill up to six
// digits, giving 0ed100. Three digits are doubled for CSS only, so "#08f" is 0088ff there but
// black in HTML. Names missing from the table, such as "grey", are read as digits too: 00e0, then
// 00.
const ColourCase kColourCases[] = {
    {"nameLower", "red", "ff0000ff", "ff0000ff"},
    {"nameUpper", "RED", "ff0000ff", "ff0000ff"},
    {"nameMixed", "Red", "ff0000ff", "ff0000ff"},
    {"nameWithDigit", "red1", nullptr, "0ed100ff"},
    {"shortHash", "#fff", "ffffffff", "000000ff"},
    {"shortBare", "fff", "ffffffff", "000000ff"},
    {"shortExpanded", "#08f", "0088ffff", "000000ff"},
    {"fourDigits", "#ffff", nullptr, "ffff00ff"},
    {"fiveDigits", "#12345", nullptr, "123450ff"},
    {"sixDigits", "#1a2B3c", "1a2b3cff", "1a2b3cff"},
    {"sixBare", "ff0000", "ff0000ff", "ff0000ff"},
    {"sevenDigits", "#1234567", nullptr, "234567ff"},
    {"longNonHexStart", "zz12345678", nullptr, "001234ff"},
    {"nonHexAsZero", "#zz0000", nullptr, "000000ff"},
    {"emptyHash", "#", nullptr, "000000ff"},
    {"systemColour", "ButtonFace", "e8e8e8ff", "e8e8e8ff"},
    {"seaGreen", "mediumseagreen", "3cb371ff", "3cb371ff"},
    {"turquoise", "darkturquoise", "00ced1ff", "00ced1ff"},
    {"noSlateGray", "slategray", nullptr, "00a0e0ff"},
    {"noGrey", "grey", nullptr, "00e000ff"},
    {"prefixOfName", "rebecca", nullptr, "0ebeccff"},
    {"longestName", "lightgoldenrodyellow", "fafad2ff", "fafad2ff"},
};

// The ids become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Css, ColourCases, testing::ValuesIn(kColourCases),
                         caseName);

TEST(ColourNames, EveryNameFoundInAnyCase)
{
    int system = 0;
    for (int i = 0; i < ColourName_count; ++i) {
        std::uint32_t rgb = 0;
        const char* name = Colour_nameAt(i, &rgb);
        ASSERT_NE(name, nullptr);
        std::string upper(name);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& spelling : {std::string(name), upper}) {
            std::u16string text = TestStr_u16(spelling);
            // Starts with alpha 0, so the check for 255 below proves that the lookup writes alpha
            // as well.
            Colour colour{};
            ASSERT_EQ(Colour_lookupName(text.data(), text.size(), &colour), 1) << spelling;
            EXPECT_EQ((std::uint32_t{colour.r} << 16) | (colour.g << 8) | colour.b, rgb) << spelling;
            EXPECT_EQ(colour.a, 255);
        }
        // A match at position 0 is a prefix test; each name adds 0 or 1.
        system += std::string(name).find("button") == 0 || std::string(name).find("threed") == 0;
    }
    EXPECT_EQ(system, 9);
    EXPECT_EQ(Colour_nameAt(ColourName_count, nullptr), nullptr);
}

TEST(ColourNames, FirstCharacterMustBeALetter)
{
    // Shared by the three failing lookups; the 7 must survive them all, since a miss may not touch
    // the output.
    Colour colour{7, 7, 7, 7};
    EXPECT_EQ(Colour_lookupName(u"#red", 4, &colour), 0);
    EXPECT_EQ(Colour_lookupName(u"1red", 4, &colour), 0);
    EXPECT_EQ(Colour_lookupName(u"", 0, &colour), 0);
    EXPECT_EQ(colour.r, 7);
}

TEST(ColourNames, HexHelpers)
{
    EXPECT_EQ(Colour_hexDigit(u'7'), 7);
    EXPECT_EQ(Colour_hexDigit(u'b'), 11);
    EXPECT_EQ(Colour_hexDigit(u'F'), 15);
    // A character that is no hex digit gives 0, the same answer as "0".
    EXPECT_EQ(Colour_hexDigit(u'g'), 0);
    EXPECT_EQ(Colour_hexDigit(u'\u0141'), 10);  // the low 8 bits are "A"
    // 12 * 16 + 8.
    EXPECT_EQ(Colour_hexByte(u"c8"), 200);
    EXPECT_EQ(Colour_isDigit(u'0'), 1);
    EXPECT_EQ(Colour_isDigit(u'a'), 0);
}

}  // namespace
