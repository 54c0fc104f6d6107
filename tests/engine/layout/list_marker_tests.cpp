// List marker text: every numbering style at the edges of its range, the
// measuring call, the length cap and the labels of paged and unpaged flows.
#include <gtest/gtest.h>

#include <string>

#include "engine/document/property.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/list_marker.h"
#include "platform/heap.h"

namespace {

// Numbers are turned into list marker text and compared with expected strings, first style by
// style from a table, then through the counters of a layout context. The helper here formats each
// number twice, once into a buffer and once with a null one, so every table row also checks that
// measuring and writing agree on the length. Two further tests cover measuring by itself and the
// end of the buffer. The last one pushes counters onto a context, counts them up and reads the
// label with paging off and on.
std::u16string format(std::int32_t n, std::uint32_t style)
{
    char16_t buffer[ListMarker_maxLength];
    std::uint32_t length = ListMarker_format(n, style, buffer);
    EXPECT_EQ(ListMarker_format(n, style, nullptr), length) << "measuring differs for " << n;
    // The returned length bounds the string, not a terminator, so a number without a marker gives
    // an empty string.
    return std::u16string(buffer, length);
}

struct MarkerCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* id;
    std::int32_t number;
    std::uint32_t style;
    std::u16string text;
};

const std::u16string mmm = u"mmm";
// The cap limits the thousands to 49 + 3 = 52. The longest rest below 1000 is 888, dccclxxxviii,
// with 12 letters, and 52 + 12 gives 64, the length at which the alphabetic rows stop too.
// INT32_MAX therefore keeps its rest of 647, dcxlvii, behind 52 thousands.
const std::u16string cap(49, u'm');  // the extra thousands the cap leaves room for

// Alphabetic styles repeat one letter: (n - 1) % 26 picks it and (n - 1) / 26 + 1 counts it, so 28
// gives "bb", and 3999 would give 154 times "u" but stops at 64. The ideographic rows drop the one
// before a thousand in the lowest four digits (11000) but write it in the group above (10000000).
// Zero is empty in the alphabetic and roman styles, while decimal keeps zero and the minus sign.
const MarkerCase markerCases[] = {
    {"decimal_0", 0, UmoKw_decimal, u"0"},
    {"decimal_1", 1, UmoKw_decimal, u"1"},
    {"decimal_3999", 3999, UmoKw_decimal, u"3999"},
    {"decimal_4000", 4000, UmoKw_decimal, u"4000"},
    {"decimal_max", INT32_MAX, UmoKw_decimal, u"2147483647"},
    {"decimal_negative_min", INT32_MIN, UmoKw_decimal, u"-2147483648"},
    {"leading_zero_0", 0, UmoKw_decimalLeadingZero, u"00"},
    {"leading_zero_7", 7, UmoKw_decimalLeadingZero, u"07"},
    {"leading_zero_12", 12, UmoKw_decimalLeadingZero, u"12"},
    {"leading_zero_max", INT32_MAX, UmoKw_decimalLeadingZero, u"2147483647"},
    {"lower_alpha_0", 0, UmoKw_lowerAlpha, u""},
    {"lower_alpha_1", 1, UmoKw_lowerAlpha, u"a"},
    {"lower_alpha_26", 26, UmoKw_lowerAlpha, u"z"},
    {"lower_alpha_27", 27, UmoKw_lowerAlpha, u"aa"},
    {"lower_alpha_28", 28, UmoKw_lowerAlpha, u"bb"},
    {"lower_alpha_53", 53, UmoKw_lowerAlpha, u"aaa"},
    {"lower_alpha_3999", 3999, UmoKw_lowerAlpha, std::u16string(64, u'u')},
    {"lower_latin_1", 1, UmoKw_lowerLatin, u"a"},
    {"upper_latin_28", 28, UmoKw_upperLatin, u"BB"},
    {"upper_alpha_4000", 4000, UmoKw_upperAlpha, std::u16string(64, u'V')},
    {"upper_alpha_max", INT32_MAX, UmoKw_upperAlpha, std::u16string(64, u'W')},
    {"lower_roman_0", 0, UmoKw_lowerRoman, u""},
    {"lower_roman_1", 1, UmoKw_lowerRoman, u"i"},
    {"lower_roman_1994", 1994, UmoKw_lowerRoman, u"mcmxciv"},
    {"lower_roman_3999", 3999, UmoKw_lowerRoman, u"mmmcmxcix"},
    {"lower_roman_4000", 4000, UmoKw_lowerRoman, u"mmmm"},
    {"lower_roman_4999", 4999, UmoKw_lowerRoman, u"mmmmcmxcix"},
    {"lower_roman_52999", 52999, UmoKw_lowerRoman, cap + mmm + u"cmxcix"},
    {"lower_roman_max", INT32_MAX, UmoKw_lowerRoman, cap + mmm + u"dcxlvii"},
    {"upper_roman_0", 0, UmoKw_upperRoman, u""},
    {"upper_roman_1", 1, UmoKw_upperRoman, u"I"},
    {"upper_roman_3999", 3999, UmoKw_upperRoman, u"MMMCMXCIX"},
    {"upper_roman_4000", 4000, UmoKw_upperRoman, u"MMMM"},
    {"cjk_0", 0, UmoKw_cjkIdeographic, u"\u0030"},
    {"cjk_negative", -5, UmoKw_cjkIdeographic, u""},
    {"cjk_1", 1, UmoKw_cjkIdeographic, u"\u4E00"},
    {"cjk_10", 10, UmoKw_cjkIdeographic, u"\u5341"},
    {"cjk_12", 12, UmoKw_cjkIdeographic, u"\u5341\u4E8C"},
    {"cjk_20", 20, UmoKw_cjkIdeographic, u"\u4E8C\u5341"},
    {"cjk_1000", 1000, UmoKw_cjkIdeographic, u"\u5343"},
    {"cjk_3999", 3999, UmoKw_cjkIdeographic, u"\u4E09\u5343\u4E5D\u767E\u4E5D\u5341\u4E5D"},
    {"cjk_4000", 4000, UmoKw_cjkIdeographic, u"\u56DB\u5343"},
    {"cjk_10000", 10000, UmoKw_cjkIdeographic, u"\u4E00\u4E07"},
    {"cjk_11000", 11000, UmoKw_cjkIdeographic, u"\u4E00\u4E07\u5343"},
    {"cjk_12345", 12345, UmoKw_cjkIdeographic,
     u"\u4E00\u4E07\u4E8C\u5343\u4E09\u767E\u56DB\u5341\u4E94"},
    {"cjk_100000", 100000, UmoKw_cjkIdeographic, u"\u5341\u4E07"},
    {"cjk_10000000", 10000000, UmoKw_cjkIdeographic, u"\u4E00\u5343\u4E07"},
    // 21 4748 3647: 二十一億 四千七百四十八萬 三千六百四十七
    {"cjk_max", INT32_MAX, UmoKw_cjkIdeographic,
     u"\u4E8C\u5341\u4E00\u5104\u56DB\u5343\u4E03\u767E\u56DB\u5341\u516B\u4E07\u4E09\u5343\u516D\u767E\u56DB\u5341"
     u"\u4E03"},
    {"leading_zero_1", 1, UmoKw_decimalLeadingZero, u"01"},
    {"leading_zero_3999", 3999, UmoKw_decimalLeadingZero, u"3999"},
    {"leading_zero_4000", 4000, UmoKw_decimalLeadingZero, u"4000"},
    {"lower_alpha_4000", 4000, UmoKw_lowerAlpha, std::u16string(64, u'v')},
    {"lower_alpha_max", INT32_MAX, UmoKw_lowerAlpha, std::u16string(64, u'w')},
    {"lower_latin_0", 0, UmoKw_lowerLatin, u""},
    {"lower_latin_3999", 3999, UmoKw_lowerLatin, std::u16string(64, u'u')},
    {"lower_latin_4000", 4000, UmoKw_lowerLatin, std::u16string(64, u'v')},
    {"lower_latin_max", INT32_MAX, UmoKw_lowerLatin, std::u16string(64, u'w')},
    {"upper_alpha_0", 0, UmoKw_upperAlpha, u""},
    {"upper_alpha_1", 1, UmoKw_upperAlpha, u"A"},
    {"upper_alpha_3999", 3999, UmoKw_upperAlpha, std::u16string(64, u'U')},
    {"upper_latin_0", 0, UmoKw_upperLatin, u""},
    {"upper_latin_1", 1, UmoKw_upperLatin, u"A"},
    {"upper_latin_3999", 3999, UmoKw_upperLatin, std::u16string(64, u'U')},
    {"upper_latin_4000", 4000, UmoKw_upperLatin, std::u16string(64, u'V')},
    {"upper_latin_max", INT32_MAX, UmoKw_upperLatin, std::u16string(64, u'W')},
    {"upper_roman_max", INT32_MAX, UmoKw_upperRoman, std::u16string(49, u'M') + u"MMMDCXLVII"},
    {"greek_is_decimal", 5, UmoKw_lowerGreek, u"5"},
    {"disc_is_decimal", 5, UmoKw_disc, u"5"},
};

class MarkerTable : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTable, formats)
{
    const MarkerCase& c = GetParam();
    EXPECT_EQ(format(c.number, c.style), c.text);
}

// Each row runs as a test of its own, for example ListMarker/MarkerTable.formats/cjk_12, so one
// wrong row does not hide the others.
INSTANTIATE_TEST_SUITE_P(ListMarker, MarkerTable, ::testing::ValuesIn(markerCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST(ListMarker, measuresWithoutWriting)
{
    EXPECT_EQ(ListMarker_format(1994, UmoKw_decimal, nullptr), 3u + 1u);
    // m, cm, xc and iv make 1 + 2 + 2 + 2 = 7 letters.
    EXPECT_EQ(ListMarker_format(1994, UmoKw_lowerRoman, nullptr), 7u);
}

TEST(ListMarker, neverWritesPastTheCap)
{
    // The eight extra elements catch an overrun inside the array, where the loop below can see it.
    char16_t buffer[ListMarker_maxLength + 8];
    for (auto& c : buffer)
        c = u'#';
    // The marks are set once for all four styles, so an overrun in one style also fails those
    // after it.
    for (std::uint32_t style : {UmoKw_lowerRoman, UmoKw_upperAlpha, UmoKw_cjkIdeographic, UmoKw_decimal}) {
        std::uint32_t n = ListMarker_format(INT32_MAX, style, buffer);
        EXPECT_LE(n, ListMarker_maxLength);
        for (std::size_t i = ListMarker_maxLength; i < std::size(buffer); ++i)
            EXPECT_EQ(buffer[i], u'#');
    }
}

std::u16string label(const LayoutContext* c, std::uint32_t style)
{
    char16_t* text = ListMarker_label(c, style);
    // The text is read up to its terminator and copied before it is freed. A null label becomes a
    // visible mismatch instead of a crash.
    std::u16string s = text != nullptr ? std::u16string(text) : u"(null)";
    Heap_free(text);
    return s;
}

TEST(ListMarker, labelOfPagedAndUnpagedFlows)
{
    LayoutContext* c = LayoutContext_create(nullptr);
    ASSERT_NE(c, nullptr);
    ListCounter outer{}, inner{};
    // Increments go to the counter pushed last, so the outer one must reach 2 before the inner one
    // is pushed and counted to 3.
    ListCounter_push(&outer, c);
    ListCounter_increment(c);
    ListCounter_increment(c);
    ListCounter_push(&inner, c);
    for (int i = 0; i < 3; ++i)
        ListCounter_increment(c);
    // Without paging only the innermost number shows.
    EXPECT_EQ(label(c, UmoKw_decimal), u"3. ");
    c->pageSettings->paged = 1;
    // With paging the numbers of both levels are joined from the outside in, and the style asked
    // for applies to each of them, as the roman label shows.
    EXPECT_EQ(label(c, UmoKw_decimal), u"2.3. ");
    EXPECT_EQ(label(c, UmoKw_upperRoman), u"II.III. ");
    // An inner list without items yet: the unpaged label falls back to the
    // first counter above 0.
    c->pageSettings->paged = 0;
    ListCounter empty{};
    // This counter stays at 0, so the label comes from the inner list's 3, the letter c.
    ListCounter_push(&empty, c);
    EXPECT_EQ(label(c, UmoKw_lowerAlpha), u"c. ");
    LayoutContext_free(c);
}

}  // namespace
