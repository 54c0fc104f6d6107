// Line-break opportunities in Latin, CJK and Thai text.
#include <gtest/gtest.h>

#include <cstdint>

#include "fonts/line_break.h"

namespace {

struct BreakCase {
    const char* id;
    const char16_t* text;
    std::uint32_t index;
    int found;             // the function's result
    std::uint32_t answer;  // index afterwards
    std::uint32_t length = 0xFFFFFFFFu;  // LineBreak_next's bound (the default: none but the text's end)
};

// Thai sample: กิน (consonant, vowel sign above, consonant), ข้าว (consonant,
// tone mark, vowels), ที่ (consonant, vowel sign, tone mark).
constexpr char16_t thai[] = u"\u0E01\u0E34\u0E19\u0E02\u0E49\u0E32\u0E27\u0E17\u0E35\u0E48";

const BreakCase previousCases[] = {
    {"latinInsideWord", u"hello brave world", 8, 1, 5},
    {"latinOnSpace", u"hello brave world", 5, 1, 5},
    {"latinFirstWordNoSpace", u"hello brave world", 3, 0, 3},
    {"latinAtEnd", u"hello brave world", 17, 1, 11},
    {"latinTabIsSpace", u"one\ttwo", 5, 1, 3},
    {"noBreakSpaceJoins", u"10\u00A0km long", 4, 0, 4},
    {"greekAndCyrillicJoin", u"\u03B1\u03B2 \u0436\u0437\u0438", 5, 1, 2},
    {"cjkEveryIndex", u"\u65E5\u672C\u8A9E\u306E\u6587", 3, 1, 3},
    {"cjkAfterLatinWord", u"\u65E5\u672Cabc", 4, 1, 2},
    {"latinAfterCjk", u"ab\u4E2Dcd", 4, 1, 3},
    {"thaiConsonant", thai, 3, 1, 3},
    {"thaiToneMarkMovesBeforeConsonant", thai, 4, 1, 3},
    {"thaiVowelAfterToneMark", thai, 5, 1, 5},
    {"thaiStackedMarks", thai, 9, 1, 7},
    {"thaiMarkAtStart", u"\u0E48\u0E01", 0, 0, 0},
    {"generalPunctuationBreaks", u"word\u2014word", 6, 1, 5},
};

const BreakCase nextCases[] = {
    {"latinIndexZeroToSpace", u"hello brave world", 0, 1, 5},
    {"latinLastWordToEnd", u"world", 0, 0, 5},
    {"latinFromSpaceStays", u"hello brave", 5, 1, 5},
    {"noBreakSpaceJoins", u"10\u00A0km long", 0, 1, 5},
    {"cjkReturnsAtOnce", u"\u65E5\u672C\u8A9E", 2, 1, 2},
    {"cjkIndexZero", u"\u65E5\u672C\u8A9E", 0, 1, 0},
    {"latinThenCjk", u"abc\u65E5\u672C", 0, 1, 3},
    {"thaiAfterConsonantStays", thai, 3, 1, 3},
    {"thaiSkipsMarksAfterToneMark", u"\u0E01\u0E48\u0E33x", 2, 1, 3},
    {"thaiMarksToEnd", u"\u0E01\u0E48\u0E49", 2, 0, 3},
    {"emptyText", u"", 0, 0, 0},
    // The bound ends the text: a word is not followed past it.
    {"boundInsideWord", u"hello brave", 0, 0, 3, 3},
    {"boundAtIndex", u"hello", 2, 0, 2, 2},
    {"boundAfterWord", u"hello brave", 0, 1, 5, 8},
    {"thaiMarksStopAtBound", u"\u0E01\u0E48\u0E33x", 2, 0, 3, 3},
};

class LineBreakPrevious : public ::testing::TestWithParam<BreakCase> {};
class LineBreakNext : public ::testing::TestWithParam<BreakCase> {};

TEST_P(LineBreakPrevious, FindsOpportunity)
{
    const BreakCase& c = GetParam();
    std::uint32_t index = c.index;
    EXPECT_EQ(LineBreak_previous(c.text, &index), c.found);
    EXPECT_EQ(index, c.answer);
}

TEST_P(LineBreakNext, MovesOverWord)
{
    const BreakCase& c = GetParam();
    std::uint32_t index = c.index;
    EXPECT_EQ(LineBreak_next(c.text, c.length, &index), c.found);
    EXPECT_EQ(index, c.answer);
}

std::string caseName(const ::testing::TestParamInfo<BreakCase>& info)
{
    return info.param.id;
}

INSTANTIATE_TEST_SUITE_P(Table, LineBreakPrevious, ::testing::ValuesIn(previousCases), caseName);
INSTANTIATE_TEST_SUITE_P(Table, LineBreakNext, ::testing::ValuesIn(nextCases), caseName);

// The run of one direction at the start of text: Latin words and digits
// against right-to-left text up to their last strong character (the
// neutrals before Hebrew take the base), Hebrew against left-to-right
// text, neutrals at the start joining the run the text before went on.
TEST(LineBreakDirection, RunsOfOneDirection)
{
    struct {
        const char16_t* text;
        bool rtl, continuing;
        std::uint32_t length;
        bool opposite;
    } cases[] = {
        {u"abc def \u05E9\u05DC", true, false, 7, true},
        {u"abc def", true, false, 7, true},
        {u"42 \u05E9", true, false, 2, true},
        {u"\u05E9\u05DC abc", true, false, 3, false},
        {u" \u05E9 abc", true, false, 3, false},
        {u"abc \u05E9\u05DC\u05D5 def", false, false, 4, false},
        {u"\u05E9\u05DC \u05D5 def", false, false, 4, true},
        {u"abc\u00A0def. ", false, false, 9, false},
        {u" tail.", true, false, 1, false},
        {u" tail.", true, true, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case of length " << c.length);
        std::uint32_t n = 0;
        while (c.text[n] != 0)
            ++n;
        bool opposite = !c.opposite;
        EXPECT_EQ(LineBreak_directionRun(c.text, n, c.rtl, c.continuing, &opposite), c.length);
        EXPECT_EQ(opposite, c.opposite);
    }
}

// No-break spaces and letters join a word; spaces, hyphens and the letters
// of scripts written without spaces do not.
TEST(LineBreakDirection, JoinsWords)
{
    EXPECT_TRUE(LineBreak_joins(u'a'));
    EXPECT_TRUE(LineBreak_joins(u'\u00A0'));
    EXPECT_TRUE(LineBreak_joins(u'\u05E9'));
    EXPECT_FALSE(LineBreak_joins(u' '));
    EXPECT_FALSE(LineBreak_joins(u'-'));
    EXPECT_FALSE(LineBreak_joins(u'\u4E00'));
}

}  // namespace
