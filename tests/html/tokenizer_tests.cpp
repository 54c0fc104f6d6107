// The tokenizer's states seen through token dumps and through the spans it
// hands to the dispatcher: tags and attributes, comments, marked and
// conditional sections, raw text, the end of input, C1 units, long runs and
// input cut at every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "html/html_tokenizer.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"
#include "token_test_util.h"

namespace {

// ---------------------------------------------------------------------------
// Token dumps of small inputs

struct DumpCase {
    // Each suite's name lambda turns this into the test's name suffix, so it must be unique within
    // its suite and hold only letters, digits and underscores.
    const char* id;
    // Becomes a std::string through its const char* constructor, so a case cannot contain a NUL
    // byte.
    const char* in;
    const char* out;  // token lines, '\n'-separated
};

// Holds no state. The suites below share the one TEST_P body, so a new case needs only a new
// DumpCase entry.
class TokenDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(TokenDump, Tokens)
{
    // joinLines ends each line with '\n', so the expected text of a case must end with one too,
    // and "" means that no token came out. A failure inside dumpTokens shows up as an extra "error
    // N" line and so fails the comparison.
    EXPECT_EQ(joinLines(dumpTokens(GetParam().in)), GetParam().out) << GetParam().in;
}

// Markup that never completes gives no line: in missingQuoteSwallowsTheRest the quote stays open
// to the end of input, so even the later <b> is part of the value and the dump is empty. "(cut)"
// marks a tag ended by the next '<' instead of '>'. White space ahead of the first token is
// dropped, while the "\n" after the doctype is kept as text.
INSTANTIATE_TEST_SUITE_P(
    Tags, TokenDump,
    ::testing::Values(
        DumpCase{"unquoted", "<a href=x>", "start \"a\" \"href\"=\"x\"\n"},
        DumpCase{"noValue", "<a href>", "start \"a\" \"href\"\n"},
        DumpCase{"emptyValue", "<a href=>", "start \"a\" \"href\"=\"\"\n"},
        DumpCase{"quotes", "<a b='c d' e=\"f'g\" h=i j>",
                 "start \"a\" \"b\"=\"c d\" \"e\"=\"f'g\" \"h\"=\"i\" \"j\"\n"},
        DumpCase{"caseKept", "<A HREF=X>", "start \"A\" \"HREF\"=\"X\"\n"},
        DumpCase{"spacesAroundEquals", "<a href = \"x\" >", "start \"a\" \"href\"=\"x\"\n"},
        DumpCase{"lessThanInQuotedValue", "<a title=\"x<y\">z", "start \"a\" \"title\"=\"x<y\"\ntext \"z\"\n"},
        DumpCase{"missingQuoteSwallowsTheRest", "<a title=\"x>y<b>z", ""},
        DumpCase{"cutOffByLessThan", "<p <b>", "start \"p\" (cut)\nstart \"b\"\n"},
        DumpCase{"cutOffInAttribute", "<p a<b>", "start \"p\" \"a\" (cut)\nstart \"b\"\n"},
        DumpCase{"selfClosed", "<br/>", "start \"br\" /\n"},
        DumpCase{"selfClosedAfterSpace", "<br />", "start \"br\" /\n"},
        DumpCase{"slashDropsNextUnit", "<br/x>", "start \"br\"\n"},
        DumpCase{"selfClosedAfterBareAttribute", "<input checked />", "start \"input\" \"checked\" /\n"},
        DumpCase{"bareAttributeBeforeEnd", "<a href >", "start \"a\" \"href\"\n"},
        DumpCase{"endTag", "</P>", "end \"P\"\n"},
        DumpCase{"valueDecoded", "<a title=\"a&amp;b&lt;c\" x=&copy;>",
                 "start \"a\" \"title\"=\"a&b<c\" \"x\"=\"©\"\n"},
        DumpCase{"lessThanIsText", "a < b <3 <", "text \"a < b <3 <\"\n"},
        DumpCase{"lessThanBeforeTag", "<<b>", "text \"<\"\nstart \"b\"\n"},
        DumpCase{"textDecoded", "x &amp; &#65;&#x1F600;", "text \"x & A😀\"\n"},
        DumpCase{"doctype", "<!DOCTYPE html>\n<p>", "start \"!DOCTYPE\" \"html\"\ntext \"\\n\"\nstart \"p\"\n"},
        DumpCase{"xmlDeclaration", "<?xml version=\"1.0\"?><p>", "start \"?xml\" \"version\"=\"1.0\"\nstart \"p\"\n"},
        DumpCase{"leadingSpaceDropped", "  \n<p>", "start \"p\"\n"},
        DumpCase{"unfinishedTagKeepsTextBefore", "a<b c=\"d", "text \"a\"\n"}),
    [](const ::testing::TestParamInfo<DumpCase>& caseInfo) { return std::string(caseInfo.param.id); });

// An unclosed comment is not an error. For "a<!-- b > c" the input is taken up again after the
// first '>', giving the text " c"; for "a<!-- b" there is no '>' to resume at, and the rest is
// dropped. One dash opens a comment only in some contexts: "<!- a" does, "<!-x>" stays text.
INSTANTIATE_TEST_SUITE_P(
    Comments, TokenDump,
    ::testing::Values(
        DumpCase{"simple", "a<!-- c -->b", "text \"a\"\ncomment \" c \"\ntext \"b\"\n"},
        DumpCase{"dashesInside", "<!-- a -- b -->", "comment \" a -- b \"\n"},
        DumpCase{"dashDashThenOther", "<!-- a --x-->", "comment \" a --x\"\n"},
        DumpCase{"empty", "<!---->", "comment \"\"\n"},
        DumpCase{"greaterThanInside", "<!-- a > b -->", "comment \" a > b \"\n"},
        DumpCase{"bangDashSpaceOpens", "<!- a -->", "comment \" a \"\n"},
        DumpCase{"bangDashLetterIsText", "<!-x>", "text \"<!-x>\"\n"},
        DumpCase{"unclosedResumesAfterGreaterThan", "a<!-- b > c", "text \"a\"\ntext \" c\"\n"},
        DumpCase{"unclosedWithoutGreaterThanDropped", "a<!-- b", "text \"a\"\n"},
        DumpCase{"notTextOfRawElement", "<title>a<!-- b -->c</title>",
                 "start \"title\"\nraw \"a<!-- b -->c\"\nend \"title\"\n"}),
    [](const ::testing::TestParamInfo<DumpCase>& caseInfo) { return std::string(caseInfo.param.id); });

// A section comes out as a start line, raw content and an end line, with the words of a condition
// listed as attributes: "[if IE 5]" gives "IE" and "5]". In cdataThreeBrackets the "]]]>" does not
// close the section, so the raw text runs on to the later "]]>". With spaces around the keyword
// the content is ordinary text instead of raw.
INSTANTIATE_TEST_SUITE_P(
    Sections, TokenDump,
    ::testing::Values(
        DumpCase{"cdata", "<![CDATA[a<b>]]>c", "start \"![CDATA\"\nraw \"a<b>\"\nend \"]]\"\ntext \"c\"\n"},
        DumpCase{"cdataThreeBrackets", "<![CDATA[a]]]>b]]>",
                 "start \"![CDATA\"\nraw \"a]]]>b\"\nend \"]]\"\n"},
        DumpCase{"conditionalComment", "<!--[if IE 5]>x<![endif]-->y",
                 "start \"!--[if\" \"IE\" \"5]\"\nraw \"x\"\nend \"![endif]--\"\ntext \"y\"\n"},
        DumpCase{"conditionalComparison", "<!--[if lt IE 5.5]><p><![endif]-->",
                 "start \"!--[if\" \"lt\" \"IE\" \"5.5]\"\nraw \"<p>\"\nend \"![endif]--\"\n"},
        DumpCase{"downlevelRevealed", "<![if !IE]>y<![endif]>",
                 "start \"![if\" \"!IE]\"\nraw \"y\"\nend \"![endif\"\n"},
        DumpCase{"ignoreSection", "<![IGNORE[a]]>", "start \"![IGNORE\"\nraw \"a\"\nend \"]]\"\n"},
        DumpCase{"spaceBeforeKeywordIsInTheName", "<![ IGNORE [a]]>",
                 "start \"![ IGNORE\"\ntext \"a\"\nend \"]]\"\n"},
        DumpCase{"keywordBracketThenOtherIsComment", "<![x]y-->z", "comment \"x]y\"\ntext \"z\"\n"}),
    [](const ::testing::TestParamInfo<DumpCase>& caseInfo) { return std::string(caseInfo.param.id); });

// Raw content ends only at the end tag of the element that opened it, and references in it stay
// undecoded. When that end tag never comes, as in "<title>a<b>c", the element gets an implied end
// and its content is read a second time as markup, which is why <b> then appears as a tag.
INSTANTIATE_TEST_SUITE_P(
    RawText, TokenDump,
    ::testing::Values(
        DumpCase{"script", "<script>if (a<b) x=\"</p>\";</script>",
                 "start \"script\"\nraw \"if (a<b) x=\\\"</p>\\\";\"\nend \"script\"\n"},
        DumpCase{"selfClosedScriptStaysOpen", "<script src=x />a</script>b",
                 "start \"script\" \"src\"=\"x\" /\nraw \"a\"\nend \"script\"\ntext \"b\"\n"},
        DumpCase{"entitiesNotDecodedInRaw", "<style>a&amp;b</style>",
                 "start \"style\"\nraw \"a&amp;b\"\nend \"style\"\n"},
        DumpCase{"unclosedReadAgainAsMarkup", "<title>a<b>c",
                 "start \"title\"\nend \"title\" (implied)\ntext \"a\"\nstart \"b\"\ntext \"c\"\n"},
        DumpCase{"otherEndTagStaysText", "<textarea></b></textarea>",
                 "start \"textarea\"\nraw \"</b>\"\nend \"textarea\"\n"}),
    [](const ::testing::TestParamInfo<DumpCase>& caseInfo) { return std::string(caseInfo.param.id); });

// The third argument 0 selects the Latin-1 input. Byte 0x93 becomes U+201C, 0x94 becomes U+201D
// and 0x80 becomes U+20AC, while 0x81 has no Windows-1252 character and gives U+FFFD.
TEST(TokenDumpC1, UnitsFrom127To159ReadAsWindows1252)
{
    // Latin-1 input keeps bytes 0x80-0x9F as C1 units; the tokenizer maps them.
    EXPECT_EQ(joinLines(dumpTokens("\x93q\x94 \x80 \x81", {}, 0)), "text \"\u201Cq\u201D \u20AC \uFFFD\"\n");
    // Attribute values go through the same mapping: 0x96 becomes the en dash U+2013.
    EXPECT_EQ(joinLines(dumpTokens("<a t=\"\x96\">", {}, 0)), "start \"a\" \"t\"=\"\u2013\"\n");
}

// Names, values and comments longer than the tokenizer's yield step (256
// units), with a C1 unit and the unit that ends them on each side of a step
// boundary: the C1 unit is read as Windows-1252 wherever it falls, and the
// run ends at its own delimiter, never at the boundary.
TEST(TokenDumpC1, LongRunsEndAtTheirDelimiterAcrossTheYieldStep)
{
    // One kind of run with its surroundings. The input is before + run + after, and the single
    // expected line is lineBefore + run as UTF-8 + lineAfter.
    struct Case {
        const char* id;
        // For tagName and attributeName this already holds the first letter of the name, so the
        // generated run continues that name and the same letter ends lineBefore.
        const char* before;  // markup before the run
        const char* after;   // markup after it, starting with its delimiter
        const char* lineBefore;
        const char* lineAfter;
    } cases[] = {
        {"doubleQuoted", "<a t=\"", "\" u=v>", "start \"a\" \"t\"=\"", "\" \"u\"=\"v\""},
        {"singleQuoted", "<a t='", "'>", "start \"a\" \"t\"=\"", "\""},
        {"doubleQuotedKeepsOtherQuote", "<a t=\"'", "'\">", "start \"a\" \"t\"=\"'", "'\""},
        {"unquoted", "<a t=", " u>", "start \"a\" \"t\"=\"", "\" \"u\""},
        {"unquotedAtGreaterThan", "<a t=", ">", "start \"a\" \"t\"=\"", "\""},
        {"tagName", "<a", " u=v>", "start \"a", "\" \"u\"=\"v\""},
        {"tagNameSelfClosed", "<a", "/>", "start \"a", "\" /"},
        {"attributeName", "<a n", "=v>", "start \"a\" \"n", "\"=\"v\""},
        {"attributeNameBare", "<a n", " m>", "start \"a\" \"n", "\" \"m\""},
        {"comment", "<!--", "-x->-->", "comment \"", "-x->\""},
        {"commentGreaterThan", "<!--", ">-->", "comment \"", ">\""},
    };
    for (const Case& c : cases) {
        // Covers 16 units on each side of 256. The markup before a run is at most 7 units long, so
        // the boundary is met whether the step counts from the run or from the start of the
        // markup.
        for (std::size_t length = 240; length <= 272; ++length) {
            // The C1 unit sits in the middle of the run or just before its end.
            for (std::size_t c1 : {length / 2, length - 1}) {
                std::string run(length, 'x');
                run[c1] = '\x93';
                std::string expected(length, 'x');
                // The expected line is UTF-8, so the one input byte is replaced by the three bytes
                // of U+201C and the string grows by two.
                expected.replace(c1, 1, "\u201C");
                std::string in = std::string(c.before) + run + c.after;
                // The whole input is one token. A run split at the step boundary would give more
                // lines, or a shorter name or value, and fail either way.
                std::vector<std::string> want = {std::string(c.lineBefore) + expected + c.lineAfter};
                EXPECT_EQ(dumpTokens(in, {}, 0), want) << c.id << " length " << length << " C1 at " << c1;
                // The same with the input cut inside the run.
                EXPECT_EQ(dumpTokens(in, {std::strlen(c.before) + c1}, 0), want)
                    << c.id << " cut, length " << length << " C1 at " << c1;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Spans as the dispatcher receives them

struct SpanRecorder {
    // One entry for each tag: the span of the tag's name, then its attributes, then the
    // terminating span.
    std::vector<std::vector<HtmlAttrSpan>> tags;
    std::vector<int> modes;
    // Only the latest tag's text, copied when the tag is dispatched and so after its values were
    // decoded in the buffer.
    std::u16string lastTagText;
};

// Stands in for the dispatcher: it copies what the tokenizer found, then marks the tag as
// consumed. Returning 0 lets the run continue.
ErrorNumber recordTag(EngineContext*, HtmlParser* parser, HtmlInput* in, int mode)
{
    auto* r = static_cast<SpanRecorder*>(parser->hookData);
    // spans[0] is the tag's name, lastSpan the index of the last attribute, and one terminator
    // follows. The end of the range is exclusive, hence + 2: with 5000 attributes lastSpan is 5000
    // and 5002 spans are copied.
    r->tags.emplace_back(parser->spans, parser->spans + parser->lastSpan + 2);
    r->modes.push_back(mode);
    r->lastTagText.assign(in->buffer + in->tagStart, in->buffer + in->tagEnd);
    // Moves both starts past the tag, so that the next text run and the next tag begin after it.
    in->textStart = in->tagStart = in->tagEnd;
    return 0;
}
// Text is accepted and dropped, as these tests look at tags only.
ErrorNumber ignoreText(HtmlParser*, char16_t*, std::size_t) { return 0; }

// The inputs of the TokenizerSpans tests hold no comments and no raw text elements, so only the
// tag and text hooks are filled in. A test that adds such markup has to look at the null entries
// first.
constexpr HtmlParserHooks k_recordHooks = {
    .handleTag = recordTag, .flushText = ignoreText, .comment = nullptr, .restart = nullptr, .startTag = nullptr,
    .endTag = nullptr};

// Runs the tokenizer directly on UTF-16 units, without the byte decoding that dumpTokens goes
// through. GoogleTest builds a new fixture for each test, so parser and recorder start fresh.
class TokenizerSpans : public ::testing::Test {
protected:
    void SetUp() override
    {
        parser.hooks = &k_recordHooks;
        parser.hookData = &recorder;
        ASSERT_EQ(HtmlTokenizer_init(&parser), 0u);
    }
    void TearDown() override
    {
        // Releases what the tokenizer holds first. The input buffer was allocated by the test
        // itself, so it is freed separately.
        HtmlTokenizer_free(&parser);
        Heap_free(parser.input.buffer);
    }
    // Call it once per test: it replaces the buffer pointer without freeing an earlier buffer and
    // does not reset the other positions of the input. The ASSERTs in it leave only this helper,
    // not the calling test.
    void run(const std::u16string& text)
    {
        HtmlInput& in = parser.input;
        // Heap_alloc takes bytes, while capacity and writeEnd count UTF-16 units. The buffer has
        // room for one unit more than the text, and writeEnd leaves that unit out of the input.
        in.buffer = static_cast<char16_t*>(Heap_alloc((text.size() + 1) * sizeof(char16_t)));
        ASSERT_NE(in.buffer, nullptr);
        text.copy(in.buffer, text.size());
        in.capacity = text.size() + 1;
        in.writeEnd = text.size();
        in.commentRecovery = HtmlInput_noPosition;
        int exhausted = 0;
        ASSERT_EQ(HtmlTokenizer_run(nullptr, &in, &parser, &exhausted), 0u);
    }
    HtmlParser parser{};
    SpanRecorder recorder;
};

TEST_F(TokenizerSpans, NameAndAttributeOffsetsFromTheTagStart)
{
    // Offsets count from the '<', not from the buffer, which the leading "xx" makes visible. In
    // "<a href=x t>" the name is at 1, href at 3, its value at 8 and t at 10.
    run(u"xx<a href=x t>");
    ASSERT_EQ(recorder.tags.size(), 1u);
    const auto& s = recorder.tags[0];
    EXPECT_EQ(s[0].nameOffset, 1);
    EXPECT_EQ(s[0].nameLength, 1);
    EXPECT_EQ(s[0].valueOffset, -1);
    EXPECT_EQ(s[1].nameOffset, 3);
    EXPECT_EQ(s[1].nameLength, 4);
    EXPECT_EQ(s[1].valueOffset, 8);
    EXPECT_EQ(s[1].valueLength, 1);
    EXPECT_EQ(s[2].nameOffset, 10);
    EXPECT_EQ(s[2].valueOffset, -1);  // no value
    EXPECT_EQ(s[2].valueLength, 0);
    EXPECT_EQ(s[3].nameOffset, -1);   // ends the list
    EXPECT_EQ(recorder.modes[0], HtmlTag_closed);
    // The text includes the '>', so tagEnd lies one past it.
    EXPECT_EQ(recorder.lastTagText, u"<a href=x t>");
}

TEST_F(TokenizerSpans, EmptyValueAtGreaterThanAndDecodedLength)
{
    run(u"<a href=><b v=\"a&amp;b\">");
    ASSERT_EQ(recorder.tags.size(), 2u);
    // An empty value has a real offset with length 0, whereas an attribute without a value has
    // offset -1. This is how the two are told apart.
    EXPECT_EQ(recorder.tags[0][1].valueOffset, 8);  // the offset of the '>'
    EXPECT_EQ(recorder.tags[0][1].valueLength, 0);
    EXPECT_EQ(recorder.tags[1][1].valueOffset, 6);
    EXPECT_EQ(recorder.tags[1][1].valueLength, 3);  // "a&b", decoded in place
    // Decoding shrinks "a&amp;b" from 7 units to 3 within the buffer. The value keeps its offset
    // 6, so offset and length must be read together.
    EXPECT_EQ(recorder.lastTagText.substr(6, 3), u"a&b");
}

TEST_F(TokenizerSpans, ModesOfCutAndSelfClosedTags)
{
    // "<p " is cut off by the next '<', "<br/>" closes itself, and in "<i/x>" the slash is not
    // followed by '>', so the tag counts as an ordinary closed one.
    run(u"<p <br/><i/x>");
    ASSERT_EQ(recorder.modes, (std::vector<int>{HtmlTag_cutOff, HtmlTag_selfClosed, HtmlTag_closed}));
}

TEST_F(TokenizerSpans, ManyAttributesGrowTheArray)
{
    // The names cycle through "aa" to "az", so each repeats many times. Duplicates are not merged
    // at this level: all 5000 attributes must arrive.
    std::u16string tag = u"<a";
    for (int i = 0; i < 5000; ++i)
        tag += u" a" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"=1";
    tag += u">";
    run(tag);
    ASSERT_EQ(recorder.tags.size(), 1u);
    // The tag's name, 5000 attributes and the terminator.
    EXPECT_EQ(recorder.tags[0].size(), 5002u);
    EXPECT_EQ(recorder.tags[0][5000].nameLength, 2);
    EXPECT_EQ(recorder.tags[0][5000].valueLength, 1);
    EXPECT_EQ(recorder.tags[0][5001].nameOffset, -1);
    EXPECT_GE(parser.spanCapacity, parser.lastSpan);
}

TEST_F(TokenizerSpans, StateAndSpansSurviveBetweenWindows)
{
    // The machine keeps its state in the parser: a tag may span two runs.
    HtmlInput& in = parser.input;
    std::u16string text = u"<a href=\"xy\">";
    // The buffer is exactly as long as the text, with no spare unit after the '>'.
    in.buffer = static_cast<char16_t*>(Heap_alloc(text.size() * sizeof(char16_t)));
    ASSERT_NE(in.buffer, nullptr);
    text.copy(in.buffer, text.size());
    in.capacity = text.size();
    in.commentRecovery = HtmlInput_noPosition;
    int exhausted = 0;
    // Each run sees one unit more than the last. The first 12 runs stop inside the tag, and only
    // the 13th, which brings the '>', can dispatch it.
    for (std::size_t end = 1; end <= text.size(); ++end) {
        in.writeEnd = end;
        ASSERT_EQ(HtmlTokenizer_run(nullptr, &in, &parser, &exhausted), 0u);
    }
    // Exactly one dispatch shows that no partial tag was handed out and none was repeated.
    ASSERT_EQ(recorder.tags.size(), 1u);
    EXPECT_EQ(recorder.tags[0][1].valueLength, 2);
}

// ---------------------------------------------------------------------------
// Lengths beyond 16 bits and cut input

TEST(TokenDumpLong, LongValuesAndRunsStayWhole)
{
    // Both lengths exceed 65535, so a 16-bit offset or length would wrap. No limit is passed, so
    // dumpTokens leaves the dump's own limit in place.
    std::string value(100000, 'v');
    std::string text(70000, 't');
    auto lines = dumpTokens("<a title=\"" + value + "\">" + text + "</a>");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "start \"a\" \"title\"=\"" + value + "\"");
    EXPECT_EQ(lines[1], "text \"" + text + "\"");
    EXPECT_EQ(lines[2], "end \"a\"");
}

TEST(TokenDumpLong, DeepOpenCountsDoNotWrap)
{
    // None of the tags is closed, so more than 65535 elements of one name are open at the end.
    std::string many;
    for (int i = 0; i < 70000; ++i)
        many += "<b>";
    EXPECT_EQ(dumpTokens(many).size(), 70000u);
}

TEST(TokenDumpLong, TextLongerThanTheBufferIsSplitBetweenCharacters)
{
    // Past the buffer's limit a text run goes out in pieces: never inside a
    // reference or a surrogate pair, and together they are the whole text.
    std::string in;
    std::string expected;
    // Each round adds 10 UTF-16 units, 30000 in all against a limit of 4096. The "c" is a separate
    // literal because a hex escape takes in every hex digit after it, and "\x80c" would be read as
    // one escape.
    for (int i = 0; i < 3000; ++i) {
        in += "ab&amp;\xF0\x9F\x98\x80" "c";
        expected += "ab&😀c";
    }
    std::vector<std::string> lines = dumpTokens(in + "<p>", {}, 1, 4096);
    // At least three text pieces besides the <p>, which shows that the text really was split.
    ASSERT_GT(lines.size(), 3u);
    ASSERT_EQ(lines.back(), "start \"p\"");
    std::string joined;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].rfind("text \"", 0), 0u) << lines[i];
        // Strips the six characters of the opening text " and the closing quote, seven in all. The
        // sample text contains no quotes, so nothing else in a piece differs from the plain text.
        joined += lines[i].substr(6, lines[i].size() - 7);
    }
    // Compared with EXPECT_TRUE so that a failure prints two sizes instead of two strings of 24000
    // bytes.
    EXPECT_TRUE(joined == expected) << "the pieces differ from the whole text (" << joined.size() << " bytes against "
                                    << expected.size() << ")";
}

TEST(TokenDumpLong, MarkupLongerThanTheBufferFails)
{
    std::string value(20000, 'v');
    // An attribute value, a comment and raw content, each of 20000 units against a limit of 4096.
    // Unlike plain text these cannot go out in pieces, so the run ends with an error.
    for (const std::string& in : {"x<a title=\"" + value + "\">", "x<!--" + value + "-->", "<script>" + value}) {
        std::vector<std::string> lines = dumpTokens(in, {}, 1, 4096);
        ASSERT_FALSE(lines.empty());
        // Only the last line is checked, because tokens completed before the long one, such as the
        // text "x", may come first.
        EXPECT_EQ(lines.back(), "error " + std::to_string(Err_htmlMarkupTooLong)) << in.substr(0, 12);
    }
    // Below the limit the same markup passes.
    EXPECT_EQ(dumpTokens("<a title=\"" + value + "\">", {}, 1, 65536).size(), 1u);
}

// A small page with every kind of token, multi-byte characters and references.
const char k_smallPage[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n"
    "<html><head><title>Caf\xC3\xA9 &amp; more</title>\n"
    "<script>if (a < b && c) { d = \"</p>\"; }</script>\n"
    "<!--[if IE 6]><link rel=x><![endif]-->\n"
    "</head><body bgcolor=white>\n"
    "<!-- a comment -- with dashes -->\n"
    "<p class='x y' id=p1>na\xC3\xAFve &copy2000 &#x1F600; \xE2\x82\xAC <b>bold<br/></b>\n"
    "<a href=\"?a=1&amp;b=2\" title=\"x<y\">link</a> a < b <3\n"
    "<![CDATA[raw ]] text]]>\n"
    "<textarea>\n<b>not a tag</b></textarea>\n"
    "<p <i>cut</i> \xF0\x9F\x98\x80 end</body></html>\n";

TEST(TokenDumpCut, EveryByteCutGivesTheSameTokens)
{
    std::string page = k_smallPage;
    std::vector<std::string> whole = dumpTokens(page);
    // Makes sure that the comparison below is not between two nearly empty dumps.
    ASSERT_GT(whole.size(), 30u);
    // Cuts from 1 to size - 1 keep both pieces non-empty. They also fall inside multi-byte
    // characters, references and delimiters such as "-->".
    for (std::size_t cut = 1; cut < page.size(); ++cut)
        ASSERT_EQ(dumpTokens(page, {cut}), whole) << "cut at byte " << cut;
}

TEST(TokenDumpCut, ByteByByteGivesTheSameTokens)
{
    std::string page = k_smallPage;
    std::vector<std::size_t> cuts;
    // dumpTokens adds the final cut at the end of the input itself, so each feed carries exactly
    // one byte.
    for (std::size_t i = 1; i < page.size(); ++i)
        cuts.push_back(i);
    EXPECT_EQ(dumpTokens(page, cuts), dumpTokens(page));
}

TEST(TokenDumpAllocation, EveryFailureReturns1AndLeavesNothing)
{
    // The Nth allocation fails, N = 1, 2, ... until a run sees no failure:
    // each failing run ends with error 1 and frees what it made.
    std::string page = k_smallPage;
    std::vector<std::string> whole = dumpTokens(page);
    std::vector<std::string> last;
    long failing = AllocFailure_loop(
        [&] {
            // The two cuts give three feeds, so allocations can fail between pieces as well as in
            // the first one.
            last = dumpTokens(page, {100, 300});
            // Tells the loop the outcome of the run: 1 if the last line is an error, otherwise 0.
            // The || binds tighter than the ?:, so an empty dump also counts as success.
            return last.empty() || last.back().rfind("error ", 0) != 0 ? 0u : 1u;
        },
        [&](const AllocFailureStep& step) {
            AllocFailure_expectClean(step);
            // The final run has no injected failure, and its last line is an ordinary token.
            if (step.injected) {
                EXPECT_EQ(last.back(), "error 1") << "failing allocation " << step.n;
            }
        });
    EXPECT_GT(failing, 2);
    // last now holds the result of the final run, which must equal the dump made before any
    // failure was injected.
    EXPECT_EQ(last, whole);
}

TEST(TokenDumpCut, RandomMarkupGivesTheSameTokensAtEveryCut)
{
    // Inputs made of the units the states act on: every cut of each gives
    // the tokens of the whole input, and no input fails.
    const char alphabet[] = "<>!-[]&#;\"'/=? \naAbpx1\x93\xC3\xA9";
    // A fixed seed gives the same 400 inputs on every execution, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat with short periods, so 15 of the upper bits are
        // used, giving 0 to 32767.
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 400; ++round) {
        std::string in;
        // Lengths run from 8 to 63 bytes.
        std::size_t length = 8 + next() % 56;
        // The - 1 leaves out the terminating NUL of the array.
        for (std::size_t i = 0; i < length; ++i)
            in += alphabet[next() % (sizeof alphabet - 1)];
        std::vector<std::string> whole = dumpTokens(in, {}, 0);
        // An empty dump is allowed, since random markup may never complete a token. An error line
        // is not.
        ASSERT_TRUE(whole.empty() || whole.back().rfind("error", 0) != 0) << in;
        for (std::size_t cut = 1; cut < in.size(); ++cut)
            ASSERT_EQ(dumpTokens(in, {cut}, 0), whole) << "input \"" << in << "\" cut at " << cut;
    }
}

}  // namespace
