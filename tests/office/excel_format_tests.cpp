// Number and date formatting of cell values: the built-in formats, format
// codes (sections, decimals, thousands, percentages, fractions, scientific,
// conditions, colours), the General format's column cut, and date serials
// with both date systems and the Japanese eras.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "office/excel/number_format.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"

namespace {

// Turns the formatter's UTF-16 into UTF-8 so that results compare with plain string literals.
// Units are taken one at a time, so a character needs at most three bytes; null gives an empty
// string, the same as empty text.
std::string utf8(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        const char32_t c = *text;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: U+5E74 becomes E5 B9 B4, the bytes the expected
            // texts spell out for the year sign.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 (of the Basic Multilingual Plane) to UTF-16.
std::u16string widen(const char* text)
{
    // Null and "" both come back empty here, so a caller that must tell a missing code from an
    // empty one has to look at its own pointer.
    std::u16string out;
    if (text == nullptr)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // The lead byte alone decides how far to step and the bytes after it are not checked, so the
    // input must hold whole sequences. E5 B9 B4 gives 5 << 12 | 0x39 << 6 | 0x34 = 0x5E74.
    while (*p != 0) {
        if (*p < 0x80) {
            out += char16_t(*p++);
        } else if ((*p & 0xE0) == 0xC0) {
            out += char16_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        } else {
            out += char16_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        }
    }
    return out;
}

// Holds copies only, so a test can use it after the formatter's own text has been freed.
struct Formatted {
    std::string text;
    // Compared with 0 and 1 only: a flag that the section used names a colour, not the colour
    // itself.
    std::uint32_t colour = 0;
    ErrorNumber error = 0;
};

// Formats one double and hands back its text as UTF-8. The defaults are a cell that shows zeros,
// in English, in a column 8 * 256 wide; at that width General has room for eight characters, so
// 1234567.891 comes out as "1234567.".
Formatted formatNumber(std::uint16_t index, const char* code, double x, std::uint32_t flags = SheetFormat_showZeros,
                       const char* locale = "en-us", std::uint16_t width = 8 * 256)
{
    // Must outlive the call below, which gets a pointer into it.
    const std::u16string wide = widen(code);
    SheetString out{};
    Formatted result;
    // A null code stays null instead of becoming "", because the two mean different things:
    // without a code the index alone picks the format. Index 3 groups thousands with its code
    // "#,##0" but gives "1235" for 1234.6 without one.
    result.error = SheetFormat_formatValue(index, code != nullptr ? wide.c_str() : nullptr, SheetValue_number, &x,
                                           flags, &out, nullptr, width, locale);
    result.text = utf8(out.text);
    result.colour = out.colour;
    // The text made for a number belongs to the caller, so it is freed here, after the copy above
    // has been taken.
    Heap_free(out.text);
    return result;
}

// One row of the format table: a number, the format applied to it and the text the cell must show.
struct Case {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* id;
    std::uint16_t index;
    const char* code;  // the number format's code, as the workbook stores it
    // For dates the whole part counts days and the fraction is the time of day: 45000.75 is 15
    // March 2023, 0.75 * 24 = 18:00. Likewise 0.0423611111 is 1 hour 1 minute, which mm:ss shows
    // as "01:00" and [h]:mm:ss as "1:01:00".
    double value;
    const char* locale;
    const char* expected;
};

class FormatCase : public ::testing::TestWithParam<Case> {};

// Checks the text alone and leaves the width at its default, which is why the General rows show
// cut digits or a run of # signs.
TEST_P(FormatCase, RendersAsTheFormatSays)
{
    const Case& c = GetParam();
    EXPECT_EQ(formatNumber(c.index, c.code, c.value, SheetFormat_showZeros, c.locale).text, c.expected) << c.id;
}

const Case k_cases[] = {
    {"fixed2", 2, "0.00", 1234.5678, "en-us", "1234.57"},
    {"grouped2", 4, "#,##0.00", 1234.5678, "en-us", "1,234.57"},
    {"grouped0", 3, "#,##0", 1234567.6, "en-us", "1,234,568"},
    {"groupedNegative", 3, "#,##0", -1234.6, "en-us", "-1,235"},
    {"groupedWithoutCode", 3, nullptr, 1234.6, "en-us", "1235"},
    {"percent0", 9, "0%", 0.256, "en-us", "26%"},
    {"percent2", 10, "0.00%", 0.256, "en-us", "25.60%"},
    {"scientific", 11, "0.00E+00", 12345.678, "en-us", "1.23E+04"},
    {"fractionThird", 12, "# ?/?", 0.333, "en-us", " 1/3"},
    {"fractionHalf", 12, "# ?/?", 1.5, "en-us", "1 1/2"},
    {"fractionTwoAndAHalf", 12, "# ?/?", 2.5, "en-us", "2 1/2"},
    {"fractionWhole", 12, "# ?/?", 2.99, "en-us", "3"},
    {"fractionNegative", 12, "# ?/?", -0.5, "en-us", " - 1/2"},
    {"fraction100", 13, "# ?\?/?\?", 0.75, "en-us", "  3/4"},
    {"fraction100Pi", 13, "# ?\?/?\?", 3.14159, "en-us", "3  1/7"},
    {"fraction100Half", 13, "# ?\?/?\?", 2.5, "en-us", "2  1/2"},
    {"dateDMY", 14, "m/d/yy", 40000, "en-us", "06/07/2009"},
    {"dateJapanese", 14, "m/d/yy", 40000, "ja-jp", "2009/7/6"},
    {"dateDMonY", 15, "d-mmm-yy", 40000, "en-us", "6-Jul-2009"},
    {"dateDMon", 16, "d-mmm", 40000, "en-us", "6-Jul"},
    {"dateMonY", 17, "mmm-yy", 40000, "en-us", "Jul-09"},
    {"timeNoonAmPm", 18, "h:mm AM/PM", 0.5, "en-us", "12:00 PM"},
    {"timeMidnightAmPm", 18, "h:mm AM/PM", 0.0, "en-us", "12:00 AM"},
    {"timeNoonSeconds", 19, "h:mm:ss AM/PM", 0.5, "en-us", "12:00:00 PM"},
    {"timeEvening", 19, "h:mm:ss AM/PM", 0.75, "en-us", "6:00:00 PM"},
    {"time24", 20, "h:mm", 0.75, "en-us", "18:00"},
    {"time24Seconds", 21, "h:mm:ss", 0.7500115740740741, "en-us", "18:00:01"},
    {"dateTime", 22, "m/d/yy h:mm", 40000.5, "en-us", "06/07/09 12:00"},
    {"dateTimeJapanese", 22, "m/d/yy h:mm", 40000.5, "ja-jp", "2009/07/06 12:00"},
    {"dateMDY", 30, nullptr, 40000, "en-us", "07/06/09"},
    {"dateKanji", 31, nullptr, 40000, "en-us", "2009\xE5\xB9\xB4" "7\xE6\x9C\x88" "6\xE6\x97\xA5"},
    // A workbook written outside East Asia gives indices 23-36 and 50-58
    // codes of its own (a spreadsheet program numbers its formats from 50):
    // the file's code wins over the table's East Asian dates.
    {"ownCodeAt50", 50, "[$$-409]#,##0.00", 1234.5, "en-us", "$1,234.50"},
    {"ownCodeAt58", 58, "0.0", 2.26, "en-us", "2.3"},
    {"ownCodeAt31", 31, "0%", 0.5, "en-us", "50%"},
    {"minutesSeconds", 45, "mm:ss", 0.0423611111, "en-us", "01:00"},
    {"hoursOver", 46, "[h]:mm:ss", 0.0423611111, "en-us", "1:01:00"},
    {"hoursNone", 46, "[h]:mm:ss", 0.000706018518, "en-us", "01:01"},
    {"accountingNegative", 39, "#,##0.00_);(#,##0.00)", -1234.5, "en-us", "(1,234.50)"},
    {"accountingPositive", 39, "#,##0.00_);(#,##0.00)", 1234.5, "en-us", "1,234.50"},
    {"accountingJapanese", 39, "#,##0.00_);(#,##0.00)", -1234.5, "ja-jp", "-1,234.50"},
    {"accountingRedJapanese", 40, "#,##0.00_);[Red](#,##0.00)", -1234.5, "ja-jp", "-1,234.50"},
    {"engineering", 48, "##0.0E+0", 12345, "en-us", "12.3E+3"},
    {"engineeringSmall", 48, "##0.0E+0", 123, "en-us", "123.0E+0"},
    {"currencyBuiltin", 7, "$#,##0.00_);($#,##0.00)", -1234.5, "en-us", "($1,234.50)"},
    {"currencyBuiltinPositive", 5, "$#,##0_);($#,##0)", 1234.4, "en-us", "$1,234"},
    {"customDecimals", 164, "#,##0.000", 1234.5, "en-us", "1,234.500"},
    {"customNegativeSection", 164, "0.00;(0.00)", -1234.5, "en-us", "(1234.50)"},
    {"customNegativeNoSection", 164, "0.00", -2.5, "en-us", "-2.50"},
    {"customFixedDenominator", 164, "# ?/8", 0.375, "en-us", " 3/8"},
    {"customFixedDenominatorWhole", 164, "# ?/8", 2.375, "en-us", "2 3/8"},
    {"customFixedNegative", 164, "# ?/8", -0.375, "en-us", " -3/8"},
    {"customDenominatorNoMark", 164, "# 0/8", 0.375, "en-us", "0"},
    {"customFractionTen", 164, "# ?/?", 0.2, "en-us", " 1/5"},
    {"customFractionOneMark", 164, "# ?/?", 2.5, "en-us", "2 1/2"},
    {"customFractionTwoMarks", 164, "# ?\?/?\?", 2.5, "en-us", "2  1/2"},
    {"customFractionThreeMarks", 164, "# ?\?\?/?\?\?", 0.25, "en-us", "   1/4"},
    {"customPercent", 164, "0.0%", 0.05, "en-us", "5.0%"},
    {"customCurrencyTag", 164, "[$EUR-407] #,##0.00", 1234.5, "en-us", "EUR1,234.50"},
    {"customQuoted", 164, "0.0 \"kg\"", 12.26, "en-us", "12.3kg"},
    {"customEscaped", 164, "\\$0", 5, "en-us", "$5"},
    {"customScientific", 164, "0.00E+00", 1e10, "en-us", "1.00E+10"},
    {"customScientificSmall", 164, "0.000E+00", 0.000123, "en-us", "1.230E-04"},
    {"customZeroSection", 164, "0.00;-0.00;\"zero\"", 0, "en-us", "zero "},
    {"customZeroNoText", 164, "0.00;-0.00;0.0", 0, "en-us", "0.00"},
    {"customZeroTwoSections", 164, "0.0;(0.0)", 0, "en-us", "0.0"},
    // An empty section hides the numbers that take it.
    {"emptySectionsPositive", 164, ";;;", 5, "en-us", ""},
    {"emptySectionsNegative", 164, ";;;", -5, "en-us", ""},
    {"emptySectionsZero", 164, ";;;", 0, "en-us", ""},
    {"emptyNegativeSection", 164, "0;;", -5, "en-us", ""},
    {"emptyQuotedSections", 164, "\"\";\"\";\"\";\"\"", 5, "en-us", ""},
    {"emptyQuotedNegativeSection", 164, "0;\"\";\"\"", -5, "en-us", ""},
    {"emptyNegativeSectionPositive", 164, "0;;", 5, "en-us", "5"},
    {"emptyZeroSection", 164, "\"A\"0;\"B\"0;", 0, "en-us", ""},
    {"emptyZeroSectionNegative", 164, "\"A\"0;\"B\"0;", -5, "en-us", "B5"},
    {"quotedSemicolonsPartNothing", 164, "0;\";;\"", 0, "en-us", "0"},
    {"emptySecondSectionOfTwo", 164, "0.0;", 0, "en-us", "0.0"},
    {"customPadded", 164, "00000", 42, "en-us", "00042"},
    {"customConditionElse", 164, "[>100]0000;00", 7, "en-us", "07"},
    {"customGeneral", 164, "General", 0.5, "en-us", "0.5"},
    {"customManyDecimals", 164, "0.000000000000000000", 1.5, "en-us", "1.500000000000000000"},
    {"dateIso", 164, "yyyy-mm-dd", 45000, "en-us", "2023-03-15"},
    {"dateLong", 164, "dddd d mmmm yyyy", 45000, "en-us", "Wednesday 15 March 2023"},
    {"dateShortDay", 164, "ddd dd/mm/yy", 45000, "en-us", "Wd 15/03/23"},
    {"dateMonthLetter", 164, "mmmmm", 45000, "en-us", "M"},
    {"timeTwelve", 164, "hh:mm AM/PM", 45000.75, "en-us", "06:00 PM"},
    {"timeSeconds", 164, "hh:mm:ss", 45000.7500115740740741, "en-us", "18:00:01"},
    {"dateQuoted", 164, "yyyy\"\xE5\xB9\xB4\"", 45000, "en-us", "2023\xE5\xB9\xB4"},
    {"dateTooLong", 164, "dddd dddd dddd dddd", 45000, "en-us", "Wednesday Wednesday  "},
    {"weekdayChinese", 164, "aaaa", 45000, "zh-cn", "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x89"},
    {"eraHeisei", 164, "ggge", 32540, "en-us", "\xE5\xB9\xB3\xE6\x88\x90" "1"},
    {"eraShowa", 164, "ggge", 32515, "en-us", "\xE6\x98\xAD\xE5\x92\x8C" "64"},
    {"eraReiwa", 164, "ggge", 43586, "en-us", "\xE4\xBB\xA4\xE5\x92\x8C" "1"},
    {"eraLastHeisei", 164, "ge", 43585, "en-us", "H31"},
    {"eraReiwaInitial", 164, "ge", 45000, "en-us", "R5"},
    {"generalHalf", 0, "General", 0.5, "en-us", "0.5"},
    {"generalNegative", 0, "General", -0.25, "en-us", "-0.25"},
    {"generalCut", 0, "General", 1234567.891, "en-us", "1234567."},
    {"generalTooWide", 0, "General", 123456789012.0, "en-us", "#########"},
    {"generalExponent", 0, "General", 1.5e20, "en-us", "1.5E+20"},
    {"generalNoCode", 200, nullptr, 42.5, "en-us", "42.5"},
};

// Names the tests by row id instead of by position, so adding a row in the middle doesn't rename
// those after it.
INSTANTIATE_TEST_SUITE_P(Formats, FormatCase, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.id); });

std::string printed(const char* format, double x)
{
    // Room for the longest text asked for: the largest double printed with %.0f has 309 digits.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, format, x);
    return buffer;
}

// The digits of fixed, scientific and General formats are printf's: the
// exact binary value rounded to nearest, ties to even. Decimal ties that are
// exact in binary (0.125, 2.5), values a hair either side of a tie (1.005,
// 2.675), the largest exact integers; subnormals and the largest double by
// the formats that print them whole (a fixed text longer than the
// formatter's 99 characters is cut there).
TEST(Format, DigitsRoundAsPrintfDoes)
{
    // 1e15 + 0.5 is exact in a double and so a true tie, which goes to the even 1000000000000000.
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so the literal itself already
    // rounds to 2^53.
    const double ordinary[] = {0.125, 0.375, 2.5,     0.5,     1.5,     1.005,         1.015,
                               2.675, 9.995, 0.045,   1.0 / 3, 2.0 / 3, 1e-7,          123456789.125,
                               4503599627370497.0,    9007199254740993.0, 1e15 + 0.5, 1e22};
    for (const double magnitude : ordinary) {
        for (const double x : {magnitude, -magnitude}) {
            // The expected text for "0.000" is the minus followed by the rounded magnitude, so the
            // sign stays even when no digit does: -1e-7 must show "-0.000".
            const std::string sign = x < 0 ? "-" : "";
            SCOPED_TRACE(printed("%.17g", x));
            // Ties show here: 0.5 gives "0", 1.5 and 2.5 both give "2", and -0.5 keeps its sign as
            // "-0".
            EXPECT_EQ(formatNumber(1, "0", x).text, printed("%.0f", x));
            EXPECT_EQ(formatNumber(164, "0.000", x).text, sign + printed("%.3f", magnitude));
            EXPECT_EQ(formatNumber(164, "0.00E+00", x).text, printed("%.2E", x));
            // General is compared at 15 significant digits, so the column is made 255 characters
            // wide; at the default width 1.0 / 3 would be cut to fit before its digits could be
            // compared.
            EXPECT_EQ(formatNumber(0, nullptr, x, SheetFormat_showZeros, "en-us", 255 * 256).text,
                      printed("%.15G", x));
        }
    }
    for (const double x : {5e-324, -2.2250738585072014e-308, 1.7976931348623157e308, -1e300}) {
        SCOPED_TRACE(printed("%.17g", x));
        // The minus counts towards the 99 characters, so -1e300 keeps 98 digits. Texts that are
        // shorter, such as the "0" of 5e-324, pass through substr whole.
        EXPECT_EQ(formatNumber(1, "0", x).text, printed("%.0f", x).substr(0, 99));
        // Exponents take a third digit when they need it: 5e-324 prints as "4.94E-324".
        EXPECT_EQ(formatNumber(164, "0.00E+00", x).text, printed("%.2E", x));
    }
}

// A date or time picture is told by any of its marks, anywhere in the code,
// or by the month and day signs together.
TEST(Format, DateCodesAreToldByTheirMarks)
{
    // Capitals count as well as small letters, a mark in a later section is enough ("0.00;yy"),
    // and a locale tag in front doesn't hide the marks behind it.
    for (const char* code : {"hh:mm", "HH", "[$-409]dd", "mm:ss", "MM", "yy", "ge.m.d", "d/m", "aaa", "m/d",
                             "0.00;yy", "\xE5\xB9\xB4m\xE6\x9C\x88" "d\xE6\x97\xA5"})
        EXPECT_TRUE(SheetFormat_isDateCode(widen(code).c_str())) << code;
    // Near misses of the marks above: a single h, y or g, two a's, or a month or day sign alone.
    // The separator matters too, since "d/m" is a date and "d-m" is not, and the d inside [Red]
    // must not count as a day.
    for (const char* code : {"", "0.00", "#,##0_);[Red](#,##0)", "h", "m", "d-m", "aa", "g", "General",
                             "0\xE6\x9C\x88", "\xE6\x97\xA5", "hm", "y"})
        EXPECT_FALSE(SheetFormat_isDateCode(widen(code).c_str())) << code;
    // A cell without a format code is not a date by its code, so null answers false and needs no
    // check by the caller.
    EXPECT_FALSE(SheetFormat_isDateCode(nullptr));
}

// Without the showZeros flag a zero gives one space whatever its format, ahead of a zero section's
// own text and of dates. With the flag, serial 0 under a date format is a real day, 31 December
// 1899.
TEST(Format, ZeroWithZerosHiddenIsOneSpace)
{
    EXPECT_EQ(formatNumber(164, "0.00;-0.00;\"zero\"", 0, 0).text, " ");
    EXPECT_EQ(formatNumber(14, "m/d/yy", 0, 0).text, " ");
    EXPECT_EQ(formatNumber(15, "d-mmm-yy", 0, SheetFormat_showZeros).text, "31-Dec-1899");
}

// The flag comes from the section the value picks, not from the code as a whole: "0;[Red]-0" sets
// it for -3 and leaves it clear for 3.
TEST(Format, ColourFlagFollowsTheSection)
{
    EXPECT_EQ(formatNumber(164, "0;[Red]-0", -3).colour, 1u);
    EXPECT_EQ(formatNumber(164, "0;[Red]-0", -3).text, "-3");
    EXPECT_EQ(formatNumber(164, "0;[Red]-0", 3).colour, 0u);
    // Blue sets the same 1 as Red.
    EXPECT_EQ(formatNumber(164, "[Blue]0", 3).colour, 1u);
    EXPECT_EQ(formatNumber(38, "#,##0_);[Red](#,##0)", -1234).colour, 1u);
    // Index 38 writes the negative with a minus although its code has parentheses; index 39 in
    // English does show them.
    EXPECT_EQ(formatNumber(38, "#,##0_);[Red](#,##0)", -1234).text, "-1,234");
    EXPECT_EQ(formatNumber(38, "#,##0_);[Red](#,##0)", 1234).colour, 0u);
}

// A null locale must give what "en-us" gives. 40000 is 6 July 2009, so index 14 puts the day first
// here, although its code reads m/d/yy.
TEST(Format, WorkbookWithoutLocaleFormatsAsEnglish)
{
    EXPECT_EQ(formatNumber(14, "m/d/yy", 40000, SheetFormat_showZeros, nullptr).text, "06/07/2009");
    EXPECT_EQ(formatNumber(39, nullptr, -1.5, SheetFormat_showZeros, nullptr).text, "(1.50)");
}

// The value pointer's type follows the kind: uint32 for a boolean, int32 for an integer, a pointer
// to a char pointer for text. A mismatch compiles silently, because one parameter takes them all.
TEST(Format, PlainValues)
{
    // Reused by the calls below, so its text is freed after a result has been compared and before
    // the next call overwrites the pointer.
    SheetString out{};
    const std::uint32_t yes = 1;
    ASSERT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_boolean, &yes, 0, &out, nullptr, 2048, "en-us"), 0u);
    EXPECT_EQ(utf8(out.text), "TRUE");
    Heap_free(out.text);
    const std::int32_t integer = -42;
    ASSERT_EQ(SheetFormat_formatValue(0, u"General", SheetValue_integer, &integer, 0, &out, nullptr, 2048, "en-us"),
              0u);
    EXPECT_EQ(utf8(out.text), "-42");
    Heap_free(out.text);
    // A variable and not a bare literal, because the call takes the address of the pointer.
    const char* error = "#N/A";
    ASSERT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_text, &error, 0, &out, nullptr, 2048, "en-us"), 0u);
    EXPECT_EQ(utf8(out.text), "#N/A");
    Heap_free(out.text);
    // A kind the formatter doesn't know is not an error: it returns 0 and a fixed text, which is
    // freed like the others.
    ASSERT_EQ(SheetFormat_formatValue(0, nullptr, 9, &integer, 0, &out, nullptr, 2048, "en-us"), 0u);
    EXPECT_EQ(utf8(out.text), "unsupport");
    Heap_free(out.text);
    ASSERT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_none, &integer, 0, &out, nullptr, 2048, "en-us"), 0u);
    // The pointer still held the text freed just above, so null here shows that the call itself
    // clears the output for an empty cell.
    EXPECT_EQ(out.text, nullptr);
    // A missing value or a missing output is reported as an error, unlike the unknown kind above.
    EXPECT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_number, nullptr, 0, &out, nullptr, 2048, "en-us"),
              Err_nullArgument);
    EXPECT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_number, &integer, 0, nullptr, nullptr, 2048, "en-us"),
              Err_nullArgument);
}

// A string cell is converted in place instead of being copied: the result points at the caller's
// own characters. It is therefore not passed to Heap_free, unlike the texts made for numbers.
TEST(Format, StringKeepsItsTextWithTheYenSignInJapanese)
{
    // Has to be a writable array, since the conversion changes it. 0x80 is the euro sign's byte in
    // Windows-1252 and comes out as U+20AC.
    char16_t text[] = u"C:\\dir \x80";
    SheetString string{text, 0, nullptr, 0, 0};
    SheetString out{};
    ASSERT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_string, &string, 0, &out, nullptr, 2048, "en-us"), 0u);
    EXPECT_EQ(out.text, text);
    EXPECT_EQ(utf8(out.text), "C:\\dir \xE2\x82\xAC");
    // Works on the array as the first call left it, with the euro sign already converted; what the
    // Japanese locale adds is the backslash turned into U+00A5.
    ASSERT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_string, &string, 0, &out, nullptr, 2048, "ja-jp"), 0u);
    EXPECT_EQ(utf8(out.text), "C:\xC2\xA5" "dir \xE2\x82\xAC");
}

// Months are written 1 to 12 here, while DateParts counts them from 0, hence the + 1 in the
// comparison. Weekdays run from 0 for Sunday.
struct DateCase {
    double serial;
    std::uint32_t flags;
    int year, month, day, weekday;
};

// The 1900 system counts a 29 February 1900 that never was, as serial 60, so that year has 366
// days and weekdays before 1 March 1900 fall one behind the real ones: serial 1 is a Sunday here,
// though the day was a Monday. From serial 61 on, dates and weekdays agree with the calendar. With
// the date1904 flag, serial 0 is 1 January 1904, a Friday.
TEST(DateSerial, SplitsIntoTheSpreadsheetCalendar)
{
    const DateCase cases[] = {
        {1, 0, 1900, 1, 1, 0},            {0, 0, 1899, 12, 31, 6},         {59, 0, 1900, 2, 28, 2},
        {60, 0, 1900, 2, 29, 3},          {61, 0, 1900, 3, 1, 4},          {366, 0, 1900, 12, 31, 1},
        {367, 0, 1901, 1, 1, 2},          {31, SheetFormat_date1904, 1904, 2, 1, 1},
        {0, SheetFormat_date1904, 1904, 1, 1, 5}, {45000, 0, 2023, 3, 15, 3},  {65535, 0, 2079, 6, 4, 0},
        // Day numbers past 16 bits and below zero keep their dates.
        {65536, 0, 2079, 6, 5, 1},        {80000, 0, 2119, 1, 11, 3},      {2958465, 0, 9999, 12, 31, 5},
        {-1, 0, 1899, 12, 30, 5},         {-700, 0, 1898, 1, 30, 6},
    };
    for (const DateCase& c : cases) {
        DateParts parts;
        DateSerial_split(c.serial, c.flags, &parts);
        EXPECT_EQ(parts.year, c.year) << c.serial;
        EXPECT_EQ(parts.month + 1, c.month) << c.serial;
        EXPECT_EQ(parts.day, c.day) << c.serial;
        EXPECT_EQ(parts.weekday, c.weekday) << c.serial;
    }
    DateParts parts;
    // 0.99999999 of a day is 86399.999 seconds, which rounds up to midnight. The carry must reach
    // the date as well: day 1 of January 1900 at hour 0, not hour 24 of 31 December.
    DateSerial_split(0.99999999, 0, &parts);
    EXPECT_EQ(parts.day, 1);
    EXPECT_EQ(parts.hour, 0);
    // The parts are not compared; these two calls only have to return. Converting such a double
    // straight to an integer would be undefined behaviour, so the limit has to be applied first.
    DateSerial_split(1e300, 0, &parts);  // clamped, no overflow
    DateSerial_split(-1e300, 0, &parts);
    // Serials from the table above, taken through the whole formatter to show that it splits dates
    // the same way, negative days and the 1904 flag included.
    EXPECT_EQ(formatNumber(15, "d-mmm-yy", 80000).text, "11-Jan-2119");
    EXPECT_EQ(formatNumber(15, "d-mmm-yy", -1).text, "30-Dec-1899");
    EXPECT_EQ(formatNumber(15, "d-mmm-yy", 31, SheetFormat_showZeros | SheetFormat_date1904).text, "1-Feb-1904");
}

// Eras are numbered backwards from the newest: 1 is Reiwa, 2 Heisei, 3 Showa, 4 Taisho, 5 Meiji.
// The rows stand on both sides of a change of era, which falls on a day and not at New Year:
// 43585, 30 April 2019, is Heisei 2019 - 1989 + 1 = 31, and the next day is Reiwa 1.
TEST(DateSerial, JapaneseEras)
{
    struct EraCase {
        double serial;
        int era, year;
    } const cases[] = {
        {43586, 1, 1}, {43585, 2, 31}, {32516, 2, 1}, {32515, 3, 64}, {9856, 3, 1}, {9855, 4, 15},
        {4595, 4, 1},  {4594, 5, 45},  {1, 5, 33},
    };
    for (const EraCase& c : cases) {
        DateParts parts;
        DateSerial_split(c.serial, 0, &parts);
        std::int32_t year = 0;
        EXPECT_EQ(DateSerial_japaneseEra(&parts, &year), c.era) << c.serial;
        EXPECT_EQ(year, c.year) << c.serial;
    }
    // Filled in by hand: only the year is set, and 1850 lies before the oldest era known here, so
    // the answer is 0 for no era.
    DateParts early{};
    early.year = 1850;
    std::int32_t year = 0;
    EXPECT_EQ(DateSerial_japaneseEra(&early, &year), 0);
}

// The value and the output are made inside the lambda so that a repeated run starts clean.
TEST(Format, SurvivesEveryAllocationFailure)
{
    AllocFailure_loop([]() -> ErrorNumber {
        const double x = 1234.5;
        SheetString out{};
        const ErrorNumber error =
            SheetFormat_formatValue(164, u"#,##0.00", SheetValue_number, &x, 1, &out, nullptr, 2048, "en-us");
        // Reached after a failed call too, so the output starts zeroed and the error is kept aside
        // until the text has been released.
        Heap_free(out.text);
        return error;
    });
}

}  // namespace
