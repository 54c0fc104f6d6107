// Regular expressions below the RegExp class: compile errors by number, the
// program of small patterns, char sets (ranges, escapes, case variants),
// the matcher over a table of patterns (groups in alternations, lookaheads,
// empty iterations, back references, lazy quantifiers), the statics, the
// branch callback and the matcher's memory cap, and failing allocations.
#include "engine_fixture.h"
#include "script/engine/class_api.h"
#include "script/engine/gc.h"
#include "script/engine/js_char_info.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"
#include "script/engine/runtime.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// Points at the running fixture's reports vector, because the reporter below is a plain function
// with no fixture to reach. SetUp sets it and TearDown clears it.
thread_local std::vector<unsigned>* t_reports = nullptr;

// Keeps only the error number. Message and context are dropped, so the tests compare numbers and
// not wording.
void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    // A report that arrives while no fixture is attached is ignored, since there is no vector to
    // write to.
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

// Runs an engine per test and turns the C-style regexp calls into values that are easy to compare.
// compile() and exec() share one rooted slot, keep, and the compiled records are released together
// in TearDown.
class RegExpEngine : public ScriptEngineFixture {
protected:
    void SetUp() override
    {
        // Names EngineFixture and not the direct base, so the engine start is the explicit call on
        // the next line.
        EngineFixture::SetUp();
        // A fatal failure inside startEngine() leaves only that function. The macro makes SetUp
        // return as well, so the lines below don't use a cx that was never set up.
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        // Roots the address of keep, not its present value. Assigning another string to keep later
        // changes what is protected without a new root call.
        ASSERT_TRUE(Js_addRoot(cx, &keep));
    }
    // Undoes SetUp in reverse. Records and the root need a live cx, so they go before
    // stopEngine(), and t_reports is cleared after it so that reports during shutdown still have a
    // place to land.
    void TearDown() override
    {
        // There is one entry per successful compile, so a record handed out twice by the cache is
        // also released twice.
        for (JsRegExp* re : compiled)
            JsRegExp_release(cx, re);
        Js_removeRoot(cx, &keep);
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }
    // Passes the length explicitly, so a text with U+0000 in it keeps its full size. The result
    // isn't rooted here: callers put it into keep before they allocate again.
    JsString* str(const std::u16string& s)
    {
        JsString* string = JsString_newCopyN(cx, s.data(), s.size(), 0);
        EXPECT_NE(string, nullptr);
        return string;
    }
    // Compiles (the pattern string is kept alive by keep); null on failure
    // with the reported number in lastError().
    JsRegExp* compile(const std::u16string& pattern, unsigned flags = 0, bool flat = false)
    {
        // Forgets earlier reports, so lastError() speaks of this compile alone.
        reports.clear();
        JsString* p = str(pattern);
        keep = JsValue_fromString(p);
        strings.push_back(p);
        JsRegExp* re = JsRegExp_compile(cx, nullptr, p, flags, flat);
        // Only successes are recorded, so TearDown never releases a null record.
        if (re != nullptr)
            compiled.push_back(re);
        return re;
    }
    // Gives the newest number if several were reported, and 0 if nothing was reported since the
    // last clear.
    unsigned lastError() const { return reports.empty() ? 0 : reports.back(); }

    // The outcome of one exec(). groups[0] is the pattern's group 1. A nullopt entry took no part
    // in the match, while an empty string is a group that matched nothing, and the tests tell the
    // two apart.
    struct Result {
        bool matched = false;
        std::u16string whole;
        // The position just after the match, as the matcher leaves it. The start is index minus
        // whole.size().
        std::size_t index = 0;
        std::vector<std::optional<std::u16string>> groups;
    };
    // Copies the text out of the statics. Null chars become an empty string, so a caller that must
    // tell an unset group from an empty one has to look at the span's start first, as exec() does.
    std::u16string span(JsRegExpSpan s)
    {
        JsSubString sub = JsRegExpStatics_spanText(cx, &cx->regExpStatics, s);
        return sub.chars == nullptr ? u"" : std::u16string(sub.chars, sub.length);
    }
    // Runs one match and copies the statics into a Result at once, because the next successful
    // match overwrites them.
    Result exec(JsRegExp* re, const std::u16string& text, std::size_t start = 0)
    {
        Result r;
        JsString* s = str(text);
        keep = JsValue_fromString(s);
        std::size_t index = start;
        JsValue result = JsValue_void;
        // A return of false means an error, which no caller of exec() expects. A plain mismatch
        // returns true with a result other than JsValue_true, and then the default Result is
        // handed back. The index goes in as the start position and comes out as the end of the
        // match.
        EXPECT_TRUE(JsRegExp_execute(cx, re, s, &index, true, &result));
        if (result != JsValue_true)
            return r;
        r.matched = true;
        r.index = index;
        JsRegExpStatics* res = &cx->regExpStatics;
        r.whole = span(res->lastMatch);
        // Groups count from 1 in the statics, so i = 1 fills groups[0].
        for (std::uint32_t i = 1; i <= re->parenCount; ++i) {
            JsRegExpSpan g = JsRegExpStatics_paren(res, i);
            if (g.start == JsRegExpSpan_none)
                r.groups.emplace_back(std::nullopt);
            else
                r.groups.emplace_back(span(g));
        }
        return r;
    }

    // The one rooted slot. It holds whichever string was stored last: compile() puts the pattern
    // there and exec() replaces it with the text.
    JsValue keep = JsValue_null;
    std::vector<JsString*> strings;
    // Each entry stands for one reference that TearDown gives back.
    std::vector<JsRegExp*> compiled;
    std::vector<unsigned> reports;
};

TEST_F(RegExpEngine, CompileErrorsByNumber)
{
    // The two counts of a quantifier fail separately: a{70000} has the oversized number as its
    // minimum and reports 47, a{1,70000} has it as its maximum and reports 48. With both in range
    // but in the wrong order, a{2,1} reports 49.
    struct Case {
        const char16_t* pattern;
        unsigned error;
    } cases[] = {
        {u"a{2,1}", 49}, {u"a{70000}", 47}, {u"a{1,70000}", 48}, {u"{1}", 46},   {u"x**", 46},
        {u"^*", 46},     {u"\\b+", 46},     {u"[a-Z]", 57},      {u"[a-\\d]", 57}, {u"[", 55},
        {u"a[bc", 55},   {u"(a", 54},       {u"(?=a", 54},       {u"a)", 62},     {u")", 62},
        {u"a\\", 56},    {u"a|*", 46},      {u"(*)", 46},
        // The same faults after a run of plain characters.
        {u"abc{2,1}", 49}, {u"abc**", 46}, {u"abc{1}*", 46}, {u"ab(c", 54}, {u"abc)", 62}, {u"ab[c", 55},
        {u"abc\\", 56}, {u"abc|*", 46}, {u"abc|d{70000}", 47},
    };
    for (const Case& c : cases) {
        // The pattern is streamed as UTF-8 so that a failing row can be found in the output.
        EXPECT_EQ(compile(c.pattern), nullptr) << TestStr_utf8(c.pattern);
        EXPECT_EQ(lastError(), c.error) << TestStr_utf8(c.pattern);
    }
    // Accepted oddities.
    for (const char16_t* ok : {u"a{,5}", u"x*?", u"a{1", u"{", u"a{1,}", u"[Z-a]", u"[\\d-z]", u"]", u"}",
                               u"a||b", u"()", u"(?:)", u"(|)"}) {
        // [Z-a] compiles because Z (0x5A) lies below a (0x61), while [a-Z] in the table above runs
        // backwards. The brace forms without a complete count, such as a{,5} and a{1, are no
        // quantifiers and so cannot be bad ones.
        EXPECT_NE(compile(ok), nullptr) << TestStr_utf8(ok);
        EXPECT_EQ(lastError(), 0u) << TestStr_utf8(ok);
    }
    // Flags text.
    JsString* p = str(u"x");
    // Rooted before the flags string is allocated, as that allocation could start a collection.
    keep = JsValue_fromString(p);
    JsString* flags = str(u"gx");
    reports.clear();
    // The valid g in front doesn't help: the unknown x makes the whole flags text fail.
    EXPECT_EQ(JsRegExp_compileWithFlags(cx, nullptr, p, flags, false), nullptr);
    EXPECT_EQ(lastError(), 58u);
    // A repeated letter is accepted and sets the same bit again, so "mgig" gives the three flags
    // once each.
    JsRegExp* re = JsRegExp_compileWithFlags(cx, nullptr, p, str(u"mgig"), false);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->flags, JsRegExp_global | JsRegExp_ignoreCase | JsRegExp_multiline);
    // This record did not come from compile(), so TearDown doesn't know of it and it is released
    // by hand.
    JsRegExp_release(cx, re);
}

// Pins the group limit from both sides: 65535 groups are refused with 139, and 65534 compile and
// also run.
TEST_F(RegExpEngine, TooManyGroupsAndTooDeep)
{
    std::u16string groups;
    for (int i = 0; i < 65535; ++i)
        groups += u"()";
    EXPECT_EQ(compile(groups), nullptr);
    EXPECT_EQ(lastError(), 139u);
    std::u16string most;
    for (int i = 0; i < 65534; ++i)
        most += u"()";
    JsRegExp* re = compile(most);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->parenCount, 65534u);
    Result r = exec(re, u"x");
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.groups.size(), 65534u);
    // The last group sits at position 65533 and did take part, so it holds an empty string and not
    // nullopt.
    EXPECT_EQ(r.groups[65533], std::optional<std::u16string>(u""));
}

// Checks the bytes the compiler emits. A change to the opcode layout has to be made here too, even
// if the patterns still match the same texts.
TEST_F(RegExpEngine, ProgramsOfSmallPatterns)
{
    JsRegExp* re = compile(u"");
    ASSERT_NE(re, nullptr);
    // An empty pattern needs nothing but the end opcode, so it matches at once.
    EXPECT_EQ(re->programLength, 1u);
    EXPECT_EQ(re->program[0], JsReOp_end);
    // An alternation's table: per alternative its first-unit test and the
    // offset of its body, then the end kind; the bodies follow.
    re = compile(u"ab|xc|(?:y|)d");
    ASSERT_NE(re, nullptr);
    // Each row is a kind byte, two units with the high byte first, and two offset bytes. An
    // alternative with one possible first unit repeats it. The third can begin with y, or with d
    // when its inner group matches empty, so it fills both places.
    const std::uint8_t chain[] = {JsReOp_altChain,
                                  JsReFirst_units, 0, 'a', 0, 'a', 0, 0,
                                  JsReFirst_units, 0, 'x', 0, 'x', 0, 0,
                                  JsReFirst_units, 0, 'y', 0, 'd', 0, 0,
                                  JsReFirst_end};
    ASSERT_GT(re->programLength, sizeof chain);
    for (std::size_t i = 0; i < sizeof chain; ++i) {
        // Compares the opcode, the first-unit tests and the closing end kind. The offset bytes are
        // skipped, so the zeros in the table above are only place holders.
        if (i == 0 || (i - 1) % JsRegExp_chainEntryBytes < JsRegExp_firstBytes || i + 1 == sizeof chain) {
            EXPECT_EQ(re->program[i], chain[i]) << i;
        }
    }
    // The low byte of the first entry's offset, counted from the offset field itself. With the
    // seven-byte rows above it passes its own 2 bytes, two more entries (14) and the end kind (1),
    // and lands 17 further on at the first body.
    EXPECT_EQ(re->program[1 + JsRegExp_firstBytes + 1], 2 * JsRegExp_chainEntryBytes + 1 + 2);
    // The whole pattern's test joins its alternatives'.
    EXPECT_EQ(re->first[0], JsReFirst_bits);
    re = compile(u"ab|ac", JsRegExp_ignoreCase);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->program[0], JsReOp_altChain);
    // Without regard to case even a single letter gets a bitmap that admits wide units, not the
    // form with two units.
    EXPECT_EQ(re->program[1], JsReFirst_bitsOrWide);
    re = compile(u"a|[bc]|\\1|()");
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->program[1], JsReFirst_units);
    EXPECT_EQ(re->program[1 + JsRegExp_chainEntryBytes], JsReFirst_bits);
    // A back reference to a group that has not matched yet matches empty, and so does (), so
    // neither alternative can rule out a position by its first unit. One such alternative is
    // enough to make the whole pattern's test "any" as well.
    EXPECT_EQ(re->program[1 + 2 * JsRegExp_chainEntryBytes], JsReFirst_any);
    EXPECT_EQ(re->program[1 + 3 * JsRegExp_chainEntryBytes], JsReFirst_any);
    EXPECT_EQ(re->first[0], JsReFirst_any);
    re = compile(u"x*?");
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->program[0], JsReOp_lazyStar);
    re = compile(u"abc");
    ASSERT_NE(re, nullptr);
    // The run holds no characters of its own. Its operands 0 and 3 fit the start and length of
    // "abc" in the pattern's source.
    const std::uint8_t run[] = {JsReOp_sourceRun, 0, 3, JsReOp_end};
    ASSERT_EQ(re->programLength, sizeof run);
    EXPECT_EQ(std::memcmp(re->program, run, sizeof run), 0);
    re = compile(u"\u0100");
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->program[0], JsReOp_wideChar);
    // Four equal class texts share one set.
    re = compile(u"[ab][ab][cd][ab]");
    ASSERT_NE(re, nullptr);
    // [ab] appears three times and [cd] once, which leaves two sets.
    EXPECT_EQ(re->charSetCount, 2u);
    // Compact indexes.
    std::uint8_t buffer[8];
    // The values sit on both sides of 2^7 and 2^14 and at both ends of the 32-bit range, where an
    // encoding of varying length is most easily off by one.
    for (std::uint32_t n : {0u, 127u, 128u, 16383u, 16384u, 0xFFFFFFFFu}) {
        std::uint8_t* end = JsRegExp_writeCompactIndex(buffer, n);
        // The length function must agree with the writer, and the reader must stop at the byte
        // where the writer stopped. Otherwise the operands that follow would be read from the
        // wrong place.
        EXPECT_EQ(static_cast<unsigned>(end - buffer), JsRegExp_compactIndexLength(n));
        std::uint32_t back = 0;
        EXPECT_EQ(JsRegExp_readCompactIndex(buffer, &back), end);
        EXPECT_EQ(back, n);
    }
}

TEST_F(RegExpEngine, OffsetsBeyondSixteenBitsReachTheirTargets)
{
    // An alternation of 20,000 words spans some 400 KB of program: the
    // jumps out of its first alternatives go far.
    std::u16string words;
    // Even numbers get a w and odd ones a v: w0z, v1z, w2z and so on. The closing z keeps w2 from
    // matching as the beginning of w20z.
    for (int i = 0; i < 20000; ++i)
        words += (i > 0 ? u"|" : u"") + TestStr_u16((i % 2 == 0 ? "w" : "v") + std::to_string(i) + "z");
    JsRegExp* re = compile(u"^(?:" + words + u")+!");
    ASSERT_NE(re, nullptr) << lastError();
    EXPECT_GT(re->programLength, 65536u);
    EXPECT_GT(re->farOffsetCount, 0u);
    EXPECT_EQ(exec(re, u"w0z!").whole, u"w0z!");
    EXPECT_EQ(exec(re, u"v19999zw0zv10001z!").whole, u"v19999zw0zv10001z!");
    // 10000 is even, so the list has w10000z but no v10000z, and the anchored pattern fails after
    // two good words.
    EXPECT_FALSE(exec(re, u"v19999zw0zv10000z!").matched);
    re = compile(u"(" + words + u")(" + words + u")");
    ASSERT_NE(re, nullptr) << lastError();
    Result r = exec(re, u"..w0zv19999z..");
    EXPECT_EQ(r.whole, u"w0zv19999z");
    ASSERT_EQ(r.groups.size(), 2u);
    EXPECT_EQ(r.groups[1], std::optional<std::u16string>(u"v19999z"));

    // A first alternative, a quantifier's child and a lookahead's body each
    // longer than 64 KB.
    std::u16string digits;
    // Each escape takes at least one byte of program, so 70,000 of them exceed the 65,536 that
    // sixteen bits can span.
    for (int i = 0; i < 70000; ++i)
        digits += u"\\d";
    std::u16string many(70000, u'7');
    struct Case {
        std::u16string pattern;
        std::u16string text;
        // Null asks for a match of the whole text and an empty string for no match. This differs
        // from MatchCase below, where null means no match.
        const char16_t* whole;
    } cases[] = {
        {u"(?:" + digits + u"|x)y", u"xy", u"xy"},
        {u"(?:" + digits + u"|x)y", many + u"y", nullptr},
        {u"(?:" + digits + u")*y", u"y", u"y"},
        {u"(?:" + digits + u")?y", many + u"y", nullptr},
        {u"(?=" + digits + u")7", many, u"7"},
        {u"(?=" + digits + u")7", u"7", u""},
        {u"(?!" + digits + u")7", u"7", u"7"},
    };
    // For "xy" the first alternative fails on x, and the matcher has to jump over its whole long
    // body to reach the second one. The rows with 70,000 sevens go through that body instead and
    // need the jump at its end.
    for (const Case& c : cases) {
        re = compile(c.pattern);
        ASSERT_NE(re, nullptr) << lastError();
        Result got = exec(re, c.text);
        if (c.whole == nullptr) {
            // Matches the whole text.
            EXPECT_TRUE(got.matched) << c.text.size();
            EXPECT_EQ(got.whole.size(), c.text.size());
        } else if (*c.whole == 0) {
            EXPECT_FALSE(got.matched);
        } else {
            EXPECT_EQ(got.whole, c.whole);
        }
    }
}

TEST_F(RegExpEngine, CharSetsHoldWhatTheirTextSays)
{
    // Each unit of in must be matched by the class and each unit of out must not. Both strings end
    // at their first U+0000, so that unit needs a check of its own, as [\0] gets after the loop.
    struct Case {
        const char16_t* pattern;
        unsigned flags;
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"[Z-a]", 0, u"Z[\\]^_`a", u"@bYzA"},
        // Case variants member by member: no "@", and the bitmap holds "z".
        {u"[Z-a]", JsRegExp_ignoreCase, u"Z[\\]^_`azA", u"@bBY"},
        {u"[\\d-z]", 0, u"0123456789-z", u"ay:"},
        {u"[\\xg]", 0, u"\\g", u"x"},
        {u"[\\x4g]", 0, u"\\4g", u"x"},
        {u"[\\x41]", 0, u"A", u"x4"},
        {u"[\\101]", 0, u"A", u"1"},
        {u"[\\400]", 0, u" 0", u"4"},
        {u"[]", 0, u"", u"a\u0000"},
        {u"[\\0]", 0, u"", u"\u00000"},
        {u"[^]", 0, u"a\n\u2028\u0000", u""},
        {u"[a-z]", JsRegExp_ignoreCase, u"aQzZ", u"@[`{"},
        {u"[k]", JsRegExp_ignoreCase, u"kK", u"\u212A"},
        {u"[\\s]", 0, u" \t\u00A0\u3000", u"a"},
        {u"[^\\s]", 0, u"a\uFFFF", u" \u3000"},
        {u"[\\w-]", 0, u"aZ_9-", u"\u00E9 "},
        {u"[\\W]", 0, u" \u00E9", u"a_"},
        {u"[\\D]", 0, u"a\uFFFF", u"5"},
        {u"[\\cJ\\c1]", 0, u"\n\u0011", u"c1\\"},
        {u"[\\ca]", 0, u"\u0001", u"a"},
        {u"[\\c]", 0, u"\\c", u"\u0003"},
        {u"[a\\-z]", 0, u"a-z", u"b"},
        {u"[a-]", 0, u"a-", u"b"},
        {u"[\\u00e9-\\u00ea]", JsRegExp_ignoreCase, u"\u00e9\u00c9\u00ea\u00ca", u"e"},
        {u"[\\]]", 0, u"]", u"\\"},
    };
    // Octal escapes stop before they exceed a byte: [\400] reads \40, which is the space, and then
    // the digit 0 as a second member, so the 4 is not in the set.
    for (const Case& c : cases) {
        // Anchored on both sides, so a text of one unit matches exactly when the class holds that
        // unit.
        std::u16string pattern = std::u16string(u"^") + c.pattern + u"$";
        JsRegExp* re = compile(pattern, c.flags);
        ASSERT_NE(re, nullptr) << TestStr_utf8(c.pattern);
        for (const char16_t* p = c.in; *p != 0; ++p)
            EXPECT_TRUE(exec(re, std::u16string(1, *p)).matched) << TestStr_utf8(c.pattern) << " holds " << int(*p);
        for (const char16_t* p = c.out; *p != 0; ++p)
            EXPECT_FALSE(exec(re, std::u16string(1, *p)).matched)
                << TestStr_utf8(c.pattern) << " lacks " << int(*p);
    }
    // "[\0]" also holds nothing when the text has a U+0000.
    JsRegExp* re = compile(u"[\\0]");
    ASSERT_NE(re, nullptr);
    EXPECT_FALSE(exec(re, std::u16string(1, u'\0')).matched);
    // size is the last unit the set covers, not a count. A class escape makes the set span all
    // UTF-16 units, whatever its highest member is.
    EXPECT_EQ(compile(u"[\\s]")->charSets[0].size, 0xFFFF);
    // Case mappings never cross the ASCII boundary.
    EXPECT_EQ(JsRegExp_upcase(u'\u017F'), u'\u017F');  // long s would become "S"
    EXPECT_EQ(JsRegExp_downcase(u'\u212A'), u'\u212A');  // Kelvin would become "k"
    // Both é and É lie outside ASCII, so this mapping is allowed.
    EXPECT_EQ(JsRegExp_upcase(u'\u00E9'), u'\u00C9');
}

// The class escapes fill their sets range by range; every unit of the whole
// UTF-16 range must land on the side the character table gives it, also
// beside other members.
TEST_F(RegExpEngine, ClassEscapeSetsHoldExactlyTheirUnits)
{
    auto space = [](char16_t u) { return JsChar_isSpace(u); };
    // Spelled out by hand and limited to ASCII, so the expectation does not come from the code
    // under test.
    auto word = [](char16_t u) {
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
    };
    struct Case {
        const char16_t* pattern;
        int escape;  // 0 \s, 1 \S, 2 \w, 3 \W
        char16_t extra;  // a member besides the escape, or 0
    } cases[] = {
        {u"[\\s]", 0, 0}, {u"[\\S]", 1, 0}, {u"[\\w]", 2, 0}, {u"[\\W]", 3, 0},
        {u"[ \\S]", 1, u' '}, {u"[\\Sx]", 1, u'x'}, {u"[\\W_]", 3, u'_'}, {u"[\\u3000\\W]", 3, 0x3000},
    };
    for (const Case& c : cases) {
        JsRegExp* re = compile(c.pattern);
        ASSERT_NE(re, nullptr) << TestStr_utf8(c.pattern);
        JsCharSet* set = &re->charSets[0];
        // No match has run on this record, so the set is built here before the loop reads its
        // bits.
        ASSERT_TRUE(JsRegExp_buildCharSet(cx, re, set));
        // The counter is wider than a unit because size can be 0xFFFF: a 16-bit counter would wrap
        // to 0 and the loop would not end.
        for (std::uint32_t u = 0; u <= set->size; ++u) {
            char16_t unit = static_cast<char16_t>(u);
            // Escapes 0 and 1 ask the space test and 2 and 3 the word test, and the odd ones want
            // the opposite answer. For \W (3) the unit "a" gives true == false, so it must be
            // absent.
            bool want = c.escape < 2 ? space(unit) == (c.escape == 0) : word(unit) == (c.escape == 2);
            want = want || (c.extra != 0 && unit == c.extra);
            // One bit per unit, lowest bit first: "_" is 95, found in byte 11 at bit 7.
            bool has = (set->bits[u >> 3] & (1u << (u & 7))) != 0;
            // Stops at the first wrong unit, as a bad range could otherwise print thousands of
            // failures.
            ASSERT_EQ(has, want) << TestStr_utf8(c.pattern) << " unit " << u;
        }
    }
}

// One row of the table below. groups needs an entry for each group of the pattern, because the
// test compares the sizes before the contents.
struct MatchCase {
    const char16_t* pattern;
    unsigned flags;
    const char16_t* text;
    std::size_t start;
    const char16_t* whole;  // null: no match
    std::vector<const char16_t*> groups;  // null: took no part
};

TEST_F(RegExpEngine, MatchTable)
{
    const unsigned i = JsRegExp_ignoreCase, m = JsRegExp_multiline;
    // Groups are reset when a loop begins another iteration: (z)((a+)?(b+)?(c))* ends with "ac",
    // so the b group is unset although an earlier round had matched "bbb". A start past the end is
    // cut to the text's length, so $ matches "abc" from 99.
    const MatchCase cases[] = {
        {u"a*", 0, u"bbb", 0, u"", {}},
        {u"(a)|b", 0, u"b", 0, u"b", {nullptr}},
        {u"(a*)*", 0, u"b", 0, u"", {nullptr}},
        {u"(a|ab)(x|bxd)(d*)", 0, u"abxd", 0, u"abxd", {u"a", u"bxd", u""}},
        {u"a(?=b)", 0, u"ab", 0, u"a", {}},
        {u"a(?!b)", 0, u"ab", 0, nullptr, {}},
        {u"a(?!b)", 0, u"ac", 0, u"a", {}},
        {u"(?=(a))", 0, u"a", 0, u"", {u"a"}},
        {u"(?!(a)b)a", 0, u"ac", 0, u"a", {nullptr}},
        {u"^b", 0, u"a\nb", 0, nullptr, {}},
        {u"^b", m, u"a\nb", 0, u"b", {}},
        {u"a$", m, u"a\u2028b", 0, u"a", {}},
        {u"\\d", 0, u"x\u0663", 0, u"\u0663", {}},
        {u"[\\d]", 0, u"x\u0663", 0, nullptr, {}},
        {u"\\w", 0, u"\u00E9", 0, nullptr, {}},
        {u"[a-z]", i, u"Q", 0, u"Q", {}},
        {u"k", i, u"K", 0, u"K", {}},
        {u"abc", i, u"xABC", 0, u"ABC", {}},
        {u"\u00e9t\u00e9", i, u"\u00c9T\u00c9", 0, u"\u00c9T\u00c9", {}},
        {u"$", 0, u"abc", 99, u"", {}},
        {u"b", 0, u"abcb", 2, u"b", {}},
        {u"(a)\\1", 0, u"aa", 0, u"aa", {u"a"}},
        {u"(a)\\1", i, u"aA", 0, u"aA", {u"a"}},
        {u"\\1(a)", 0, u"a", 0, u"a", {u"a"}},
        {u"\\2(a)", 0, u"\u0002a", 0, u"\u0002a", {u"a"}},
        {u"\\0400", 0, u"x  0", 0, u" ", {}},
        {u"\\8", 0, u"a\\8", 0, u"\\8", {}},
        {u"\\x4g", 0, u"x4g", 0, u"x4g", {}},
        {u"\\xg", 0, u"xg", 0, u"xg", {}},
        {u"\\x4", 0, u"\u0004", 0, u"\u0004", {}},
        {u"\\u00e9", 0, u"\u00e9", 0, u"\u00e9", {}},
        {u"\\cJ", 0, u"\n", 0, u"\n", {}},
        {u"\\c1", 0, u"\\c1", 0, u"\\c1", {}},
        {u"a{,5}", 0, u"a{,5}", 0, u"a{,5}", {}},
        {u"a{2,3}", 0, u"aaaa", 0, u"aaa", {}},
        {u"a{2,3}?", 0, u"aaaa", 0, u"aa", {}},
        {u"a{2}", 0, u"a", 0, nullptr, {}},
        {u"a{0}b", 0, u"ab", 0, u"b", {}},
        {u"a*?b", 0, u"aab", 0, u"aab", {}},
        {u"<.*?>", 0, u"<a><b>", 0, u"<a>", {}},
        {u"<.*>", 0, u"<a><b>", 0, u"<a><b>", {}},
        {u"(a+)+b", 0, u"aaab", 0, u"aaab", {u"aaa"}},
        {u"(\\w+)\\s(\\w+)", 0, u"John Smith", 0, u"John Smith", {u"John", u"Smith"}},
        {u"(z)((a+)?(b+)?(c))*", 0, u"zaacbbbcac", 0, u"zaacbbbcac", {u"z", u"ac", u"a", nullptr, u"c"}},
        {u"(.)*", 0, u"ab", 0, u"ab", {u"b"}},
        {u"(?:a|b)*c", 0, u"ababc", 0, u"ababc", {}},
        {u"x|y|z", 0, u"az", 0, u"z", {}},
        {u"(x)|(y)|(z)", 0, u"y", 0, u"y", {nullptr, u"y", nullptr}},
        {u"a||b", 0, u"b", 0, u"", {}},
        {u"\\bfoo\\b", 0, u"a foo.", 0, u"foo", {}},
        {u"\\Boo", 0, u"foo", 0, u"oo", {}},
        {u"[^a-c]+", 0, u"abcdef", 0, u"def", {}},
        {u"(a*)b\\1+", 0, u"baaaac", 0, u"b", {u""}},
        {u"(?=(a+))a*b\\1", 0, u"baaabac", 0, u"aba", {u"a"}},
        {u"(.*?)a(?!(a+)b\\2c)\\2(.*)", 0, u"baaabaac", 0, u"baaabaac", {u"ba", nullptr, u"abaac"}},
        {u"(a)|\\1b", 0, u"b", 0, u"b", {nullptr}},
        {u"^(?:a+|b)*$", 0, u"aab", 0, u"aab", {}},
        {u"(a?)*?b", 0, u"aab", 0, u"aab", {u"a"}},
        {u"(?:)*x", 0, u"x", 0, u"x", {}},
        {u".", 0, u"\r\nx", 0, u"x", {}},
        {u"\\s+", 0, u"a \t\u00a0b", 0, u" \t\u00a0", {}},
        {u"[\\s\\S]", 0, u"\n", 0, u"\n", {}},
        // Loops over one unit give back one unit at a time.
        {u"\\w*(\\d)x", 0, u"a1x", 0, u"a1x", {u"1"}},
        {u"([^?#]*)(#.*)?$", 0, u"a?b#c", 0, u"b#c", {u"b", u"#c"}},
        {u"[a-c]{2,3}c", 0, u"abcc", 0, u"abcc", {}},
        {u"x*(y)?x", 0, u"xxyx", 0, u"xxyx", {u"y"}},
        {u"(?:(q)\\w)*\\w*(q)z", 0, u"qaqqz", 0, u"qaqqz", {u"q", u"q"}},
        {u"a.{0,2}(b)?b", 0, u"abbbb", 0, u"abbbb", {u"b"}},
        {u"a\\d{3,}b", 0, u"a12b a123b", 0, u"a123b", {}},
        {u"\\d{3,}5", 0, u"125", 0, nullptr, {}},
    };
    // A lookahead is not entered again for a shorter match. For (?=(a+))a*b\1 on "baaabac" the
    // starts at 1 and 2 capture "aaa" and "aa", which don't follow the b. Only the start at 3
    // captures a single "a" and gives "aba".
    for (const MatchCase& c : cases) {
        JsRegExp* re = compile(c.pattern, c.flags);
        ASSERT_NE(re, nullptr) << TestStr_utf8(c.pattern);
        Result r = exec(re, c.text, c.start);
        std::string label = TestStr_utf8(c.pattern) + " on " + TestStr_utf8(c.text);
        if (c.whole == nullptr) {
            EXPECT_FALSE(r.matched) << label;
            continue;
        }
        ASSERT_TRUE(r.matched) << label;
        EXPECT_EQ(TestStr_utf8(r.whole), TestStr_utf8(c.whole)) << label;
        // Fatal on purpose: the loop below indexes both lists with the same number.
        ASSERT_EQ(r.groups.size(), c.groups.size()) << label;
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            // An unset group must be nullopt and not merely empty. In the other branch a missing
            // group is compared as "(none)", so it shows up as a readable mismatch.
            if (c.groups[g] == nullptr)
                EXPECT_FALSE(r.groups[g].has_value()) << label << " group " << g + 1;
            else
                EXPECT_EQ(TestStr_utf8(r.groups[g].value_or(u"(none)")), TestStr_utf8(c.groups[g]))
                    << label << " group " << g + 1;
        }
    }
}

TEST_F(RegExpEngine, FirstUnitScansStopAtTheEarliestStart)
{
    // The scan for a start passes over units the pattern cannot begin with:
    // one or two units, a bitmap of narrow units, and a
    // bitmap that takes every wide unit. Starts at the first and last unit,
    // after the start index, and none at all.
    const unsigned i = JsRegExp_ignoreCase;
    // kind is the first-unit test the pattern should compile to. at is where the match begins, not
    // where it ends.
    struct Case {
        const char16_t* pattern;
        unsigned flags;
        unsigned kind;
        const char16_t* text;
        std::size_t start;
        long at;  // -1: no match
    } cases[] = {
        {u"q", 0, JsReFirst_units, u"q", 0, 0},
        {u"q", 0, JsReFirst_units, u"abcq", 0, 3},
        {u"q", 0, JsReFirst_units, u"qbcq", 1, 3},
        {u"q", 0, JsReFirst_units, u"abc", 0, -1},
        {u"q", 0, JsReFirst_units, u"qqq", 3, -1},
        {u"qz|Q", 0, JsReFirst_units, u"aqQZ", 0, 2},
        {u"qz", i, JsReFirst_bitsOrWide, u"a\u0100qQZ", 0, 3},
        {u"[d-f]x", 0, JsReFirst_bits, u"\u0100abdfx", 0, 4},
        {u"[d-f]", 0, JsReFirst_bits, u"\u0100\u0164abc", 0, -1},
        {u"[d-f]", 0, JsReFirst_bits, u"abce", 0, 3},
        {u"[^a-c]", 0, JsReFirst_bitsOrWide, u"abc\u0100", 0, 3},
        {u"[^a-c]", 0, JsReFirst_bitsOrWide, u"abcab", 0, -1},
        {u"[^a-c]", 0, JsReFirst_bitsOrWide, u"dab", 1, -1},
    };
    for (const Case& c : cases) {
        JsRegExp* re = compile(c.pattern, c.flags);
        ASSERT_NE(re, nullptr) << TestStr_utf8(c.pattern);
        // Checked before the match, so that a row cannot pass by way of another kind of scan than
        // the one it is there for.
        EXPECT_EQ(re->first[0], c.kind) << TestStr_utf8(c.pattern);
        Result r = exec(re, c.text, c.start);
        std::string label = TestStr_utf8(c.pattern) + " on " + TestStr_utf8(c.text);
        if (c.at < 0) {
            EXPECT_FALSE(r.matched) << label;
            continue;
        }
        ASSERT_TRUE(r.matched) << label;
        EXPECT_EQ(static_cast<long>(r.index - r.whole.size()), c.at) << label;
    }
}

// An alternation runs the alternatives whose first-unit test admits the unit
// at the position, in order, backtracking to the next admitted one: tests
// of either of two units, of a bitmap, of a bitmap with every wide unit, of
// one wide unit, and none (an alternative that may match empty), at the
// text's end too.
TEST_F(RegExpEngine, AlternativesRunWhereTheirFirstUnitAdmits)
{
    const unsigned i = JsRegExp_ignoreCase;
    struct Case {
        const char16_t* pattern;
        unsigned flags;
        const char16_t* text;
        const char16_t* whole;  // null: no match
    } cases[] = {
        {u"a|(?:q|Q)z", 0, u"Qz", u"Qz"},
        {u"a|(?:q|Q)z", 0, u"qz", u"qz"},
        {u"p|kx", i, u"Kx", u"Kx"},
        {u"p|kx", i, u"kx", u"kx"},
        {u"p|kx", 0, u"Kx", nullptr},
        {u"(?:k|kx)y", i, u"KXY", u"KXY"},
        {u"a|[d-f]y", 0, u"ey", u"ey"},
        {u"a|[d-f]y", 0, u"\u0100y", nullptr},
        {u"a|[^a-c]z", 0, u"\u0100z", u"\u0100z"},
        {u"a|[^a-c]z", 0, u"bz", nullptr},
        {u"a|[d-f]y|\u0100", 0, u"\u0100", u"\u0100"},
        {u"^(?:a|b|)", 0, u"c", u""},
        {u"^(?:a|b|)$", 0, u"", u""},
        {u"^(?:a|b)", 0, u"", nullptr},
        {u"x(?:a|b)", 0, u"x", nullptr},
    };
    // (?:k|kx)y on "KXY" enters k first, fails to find y at X, and must come back for kx. At the
    // text's end there is no unit to test, so x(?:a|b) fails on "x" while the empty alternative of
    // ^(?:a|b|)$ still runs.
    for (const Case& c : cases) {
        JsRegExp* re = compile(c.pattern, c.flags);
        ASSERT_NE(re, nullptr) << TestStr_utf8(c.pattern);
        Result r = exec(re, c.text);
        std::string label = TestStr_utf8(c.pattern) + " on " + TestStr_utf8(c.text);
        EXPECT_EQ(r.matched, c.whole != nullptr) << label;
        // Rows without a match have no text to compare, and a disagreement was already reported
        // above.
        if (r.matched && c.whole != nullptr) {
            EXPECT_EQ(TestStr_utf8(r.whole), TestStr_utf8(c.whole)) << label;
        }
    }
}

// With flat set, the dot and the star lose their meaning and stand for themselves. Ignoring case
// still works, as "AB" finds "ab".
TEST_F(RegExpEngine, FlatPatternsMatchTheirTextLiterally)
{
    JsRegExp* re = compile(u"a.b*", 0, true);
    ASSERT_NE(re, nullptr);
    EXPECT_FALSE(exec(re, u"axbb").matched);
    EXPECT_EQ(exec(re, u"xa.b*").whole, u"a.b*");
    re = compile(u".", JsRegExp_ignoreCase, true);
    ASSERT_NE(re, nullptr);
    EXPECT_FALSE(exec(re, u"x").matched);
    EXPECT_TRUE(exec(re, u"x.").matched);
    re = compile(u"AB", JsRegExp_ignoreCase, true);
    EXPECT_TRUE(exec(re, u"xab").matched);
}

TEST_F(RegExpEngine, PatternTextCompiledAgainIsTheSameRecord)
{
    JsRegExp* first = compile(u"(\\w+)@([a-z]+)");
    ASSERT_NE(first, nullptr);
    // Nothing but the cache holds the pattern's text now: a collection
    // keeps it, and the record found again still matches.
    keep = JsValue_null;
    strings.clear();
    Js_gc(cx);
    // compile() makes a new string with the same characters, so the record has to be found by its
    // text and not by the string's address.
    JsRegExp* again = compile(u"(\\w+)@([a-z]+)");
    EXPECT_EQ(again, first);
    EXPECT_EQ(TestStr_utf8(std::u16string(JsString_chars(again->source), JsString_length(again->source))),
              "(\\w+)@([a-z]+)");
    Result r = exec(again, u"mail joe@example now");
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.whole, u"joe@example");
    // The same text with the same flags is the same record; anything else
    // is another one.
    struct Case {
        const char16_t* pattern;
        unsigned flags;
        bool flat;
    } cases[] = {
        {u"(\\w+)@([a-z]+)", JsRegExp_global, false},
        {u"(\\w+)@([a-z]+)", JsRegExp_ignoreCase, false},
        {u"(\\w+)@([a-z]+)", 0, true},
        {u"(\\w+)@([a-z]+) ", 0, false},
        {u"(\\w+)@([a-y]+)", 0, false},
    };
    // Each row differs from the first record in one thing: a flag, flat, or the text, down to a
    // trailing space. Compiling the row twice shows that it has an entry of its own.
    for (const Case& c : cases) {
        JsRegExp* re = compile(c.pattern, c.flags, c.flat);
        ASSERT_NE(re, nullptr) << TestStr_utf8(c.pattern);
        EXPECT_NE(re, first) << TestStr_utf8(c.pattern) << " " << c.flags << " " << c.flat;
        EXPECT_EQ(re->flags, c.flags);
        EXPECT_EQ(compile(c.pattern, c.flags, c.flat), re) << TestStr_utf8(c.pattern);
    }
    // A pattern that fails to compile is reported every time.
    for (int i = 0; i < 2; ++i) {
        // compile() clears the reports each time, so the second round passes only if the error is
        // reported anew and not remembered from the first.
        EXPECT_EQ(compile(u"a{2,1}"), nullptr);
        EXPECT_EQ(lastError(), JsError_reOutOfOrder);
    }
}

TEST_F(RegExpEngine, StaticsDescribeTheLastMatchAndSurviveTheirInput)
{
    JsRegExpStatics* res = &cx->regExpStatics;
    JsRegExp* re = compile(u"(b)(x)?");
    ASSERT_NE(re, nullptr);
    Result r = exec(re, u"abd");
    ASSERT_TRUE(r.matched);
    // The b lies at 1, and the index is the position after it.
    EXPECT_EQ(r.index, 2u);
    EXPECT_EQ(span(res->lastMatch), u"b");
    EXPECT_EQ(span(res->leftContext), u"a");
    EXPECT_EQ(span(res->rightContext), u"d");
    // The last group, (x)?, took no part, so lastParen is empty and does not fall back to "b".
    // parenCount still counts both groups.
    EXPECT_EQ(span(res->lastParen), u"");
    EXPECT_EQ(res->parenCount, 2);
    // A failed match leaves them alone.
    EXPECT_FALSE(exec(re, u"zzz").matched);
    EXPECT_EQ(span(res->lastMatch), u"b");
    // The input may be replaced and everything collected: the spans still
    // read the matched text.
    res->input = JsValue_null;
    keep = JsValue_null;
    // With input and keep cleared, neither the public field nor this test holds the text, so the
    // spans can only be read if the statics keep it alive by other means.
    Js_gc(cx);
    Js_gc(cx);
    EXPECT_EQ(span(res->lastMatch), u"b");
    EXPECT_EQ(span(res->leftContext), u"a");
    EXPECT_EQ(span(res->rightContext), u"d");
    // More than nine groups go to the further parens.
    std::u16string many;
    std::u16string text;
    // Group n captures the n-th letter: group 10 holds J and group 25 holds Y.
    for (int k = 0; k < 25; ++k) {
        many += u"(.)";
        text += static_cast<char16_t>(u'A' + k);
    }
    re = compile(many);
    ASSERT_NE(re, nullptr);
    r = exec(re, text);
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(r.groups[24], std::optional<std::u16string>(u"Y"));
    // Nine groups are kept directly, which leaves 25 - 9 = 16 for the growing part.
    EXPECT_GE(res->moreParenCapacity, 16);
    EXPECT_EQ(span(res->lastParen), u"Y");
    EXPECT_EQ(span(JsRegExpStatics_paren(res, 10)), u"J");
    // Asking for a group beyond the last gives an unset span, not an old or stray one.
    EXPECT_EQ(JsRegExpStatics_paren(res, 26).start, JsRegExpSpan_none);
}

// Counts its calls through the context's private pointer, which the test aims at a local int, and
// asks the matcher to stop.
bool stopAtOnce(JsContext* cx, void*)
{
    ++*static_cast<int*>(Js_getContextPrivate(cx));
    return false;
}

bool keepGoing(JsContext* cx, void*)
{
    ++*static_cast<int*>(Js_getContextPrivate(cx));
    return true;
}

TEST_F(RegExpEngine, BranchCallbackStopsRunawayBacktracking)
{
    int calls = 0;
    // Set before a callback is installed, because both callbacks write through this pointer
    // without checking it.
    Js_setContextPrivate(cx, &calls);
    JsRegExp* re = compile(u"(a+)+b");
    ASSERT_NE(re, nullptr);
    // There is no b, so each way to cut the run of a's into pieces gets tried: 2^29 of them for 30
    // units from the first start alone. Without the callback this would run for a very long time.
    JsString* s = str(std::u16string(30, u'a'));
    keep = JsValue_fromString(s);
    Js_setBranchCallback(cx, stopAtOnce);
    reports.clear();
    std::size_t index = 0;
    JsValue result = JsValue_void;
    // Returns false like an error, but the reports stay empty, which is how a caller tells a stop
    // from a failure.
    EXPECT_FALSE(JsRegExp_execute(cx, re, s, &index, true, &result));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reports.empty());  // stopped, not failed
    // A callback that lets it go on is asked every 4096 backtracks.
    calls = 0;
    Js_setBranchCallback(cx, keepGoing);
    // Short enough to finish: 14 units give 2^13 = 8192 ways from the first start, and the later
    // starts add to that, so the callback is reached more than once.
    JsString* shorter = str(std::u16string(14, u'a'));
    keep = JsValue_fromString(shorter);
    EXPECT_TRUE(JsRegExp_execute(cx, re, shorter, &index, true, &result));
    // The search ran to its end without a match, which is a success with a null result.
    EXPECT_EQ(result, JsValue_null);
    EXPECT_GT(calls, 1);
    // The callback writes to calls, which is local to this test, so it is taken out before the
    // test returns.
    Js_setBranchCallback(cx, nullptr);
}

TEST_F(RegExpEngine, MatcherMemoryIsCappedAndReported)
{
    // Both alternatives may begin at every "a": each iteration keeps
    // backtrack entries until the cap.
    JsRegExp* re = compile(u"(?:a|ab)*c");
    ASSERT_NE(re, nullptr);
    JsString* s = str(std::u16string(1500000, u'a'));
    keep = JsValue_fromString(s);
    reports.clear();
    std::size_t index = 0;
    JsValue result = JsValue_void;
    // Reaching the cap is a real failure: it returns false and, unlike a stop by the callback,
    // also leaves a report.
    EXPECT_FALSE(JsRegExp_execute(cx, re, s, &index, true, &result));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), JsError_outOfMemory);
    // A plain star over a long run stays within the cap.
    re = compile(u"a*");
    s = str(std::u16string(1000000, u'a'));
    keep = JsValue_fromString(s);
    reports.clear();
    EXPECT_TRUE(JsRegExp_execute(cx, re, s, &index, true, &result));
    EXPECT_EQ(result, JsValue_true);
    // The star took the whole run in one match, so a million units alone don't exhaust the memory.
    // The entries kept for each choice do.
    EXPECT_EQ(index, 1000000u);
}

// Adds no behaviour. It gives the tests with failing allocations a suite name of their own.
class RegExpEngineFailing : public RegExpEngine {
protected:
    void SetUp() override { RegExpEngine::SetUp(); }
};

TEST_F(RegExpEngineFailing, CompileAndMatchUnderFailingAllocations)
{
    // The last has alternatives tested by a class's first units (a bitmap).
    const char16_t* patterns[] = {u"(a|b)*c[d-f]\\1", u"x(?=(y+))[\\s\\w]{2,}?$", u"([a-z]+)@([a-z]+)\\.com",
                                  u"(?:[^x]y|\\d+|(?:p|q)r)+z"};
    const char16_t* texts[] = {u"ababcdb", u"xyy z", u"mail joe@example.com now", u"xxay12prz"};
    for (std::size_t k = 0; k < 4; ++k) {
        // Both strings are made before failures are switched on, so the counted allocations belong
        // to compiling and matching.
        JsString* p = str(patterns[k]);
        JsString* t = str(texts[k]);
        // keep has room for one value only, so pattern and text are rooted together in this array
        // for all the runs below.
        JsValue both[2] = {JsValue_fromString(p), JsValue_fromString(t)};
        JsTempValueRoot root{};
        root.count = 2;
        root.array = both;
        JsContext_pushTempRoot(cx, &root);
        bool sawMatch = false;
        long failedRuns = 0;
        // Fails the first allocation, then the second, and so on. If a run needs 12, then n = 1 to
        // 12 each break one, and n = 13 is not reached and has to match. Should 399 tries not be
        // enough, sawMatch stays false and the test fails.
        for (long n = 1; n < 400; ++n) {
            bool ok = false;
            bool reached = false;
            {
                // Lives only in this inner block, so allocations made by the checks below are not
                // hit. reached() is read before the block ends.
                enginetest::FailNth fail(n);
                JsRegExp* re = JsRegExp_compile(cx, nullptr, p, 0, false);
                // A null record is a normal outcome when an allocation fails. Those runs have no
                // result to check, they only have to come back.
                if (re != nullptr) {
                    std::size_t index = 0;
                    JsValue result = JsValue_void;
                    ok = JsRegExp_execute(cx, re, t, &index, true, &result) && result == JsValue_true;
                    // Released whether or not the match worked, so failed runs don't pile up
                    // references.
                    JsRegExp_release(cx, re);
                }
                reached = fail.reached();
            }
            if (!reached) {
                EXPECT_TRUE(ok) << TestStr_utf8(patterns[k]);
                sawMatch = ok;
                break;
            }
            ++failedRuns;
        }
        EXPECT_TRUE(sawMatch) << TestStr_utf8(patterns[k]);
        // Guards the test itself: with hardly any failed runs the loop would have shown nothing
        // about the error paths.
        EXPECT_GT(failedRuns, 2) << TestStr_utf8(patterns[k]);
        // root and both are locals of this iteration, so the context must let go of them before
        // they disappear.
        JsContext_popTempRoot(cx, &root);
    }
}

}  // namespace
