// The command line: every option, unknown options, documents as paths and
// URLs, quotes, and "Invalid Command Line" only when memory runs out.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/cmdline.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"

namespace {

// Runs a table of command lines through CmdLine_parse and compares the returned record with the
// expected one, field by field. Separate tests check the tokenizer, a path below the home folder,
// and parsing under injected allocation failures. Each record belongs to the test that parsed it
// and is handed back with CmdLine_free. Results for paths depend on NIMBO_FSROOT, so it is set
// before such a result is checked.
struct Case {
    const char* id;
    const char16_t* text;
    const char16_t* document;  // null: none
    const char16_t* libs;
    const char16_t* fonts;
    const char16_t* start;
    const char16_t* img;
    // Bit 1 comes from -gx and bit 2 from -landscape, so both together give 3.
    std::uint32_t flags;
    // Nonzero when the text ends while an option still waits for its value: a lone -start leaves
    // 3.
    std::uint32_t pending;
};

// An unknown option does not swallow the next word, so in "-zoom 3" the 3 becomes the document.
// Paths have %, # and ? escaped (100%#1? gives 100%25%231%3F) but keep blanks, while a URL keeps
// its %20 and only has backslashes turned round.
const Case k_cases[] = {
    {"empty", u"", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {"every_option", u"-libs L -fonts F -start S -img I -gx -landscape", nullptr, u"L", u"F", u"S", u"I", 3, 0},
    {"unknown_option_ignored", u"-zoom 3", u"file://root/3", nullptr, nullptr, nullptr, nullptr, 0, 0},
    {"start_last_waits", u"-start", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 3},
    {"last_document_wins", u"/a.html /b.html", u"file://root/b.html", nullptr, nullptr, nullptr, nullptr, 0, 0},
    {"capitals_not_an_option", u"-LANDSCAPE /doc.txt", u"file://root/doc.txt", nullptr, nullptr, nullptr, nullptr, 0,
     0},
    {"flag_between_option_and_value", u"-start -gx page", nullptr, nullptr, nullptr, u"page", nullptr, 1, 0},
    {"quoted_path_with_blank", u"  \"/my docs/a b.txt\"\t-gx", u"file://root/my docs/a b.txt", nullptr, nullptr,
     nullptr, nullptr, 1, 0},
    {"http_url_kept", u"http:\\\\example.org\\a%20b", u"http://example.org/a%20b", nullptr, nullptr, nullptr, nullptr,
     0, 0},
    {"https_url_any_case", u"HTTPS://example.org/x", u"HTTPS://example.org/x", nullptr, nullptr, nullptr, nullptr, 0,
     0},
    {"path_escapes", u"/c/100%#1?.txt", u"file://root/c/100%25%231%3F.txt", nullptr, nullptr, nullptr, nullptr, 0, 0},
};

class CmdLineCase : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { setenv("NIMBO_FSROOT", "/home/someone", 1); }
};

void expectText(const char16_t* got, const char16_t* want, const char* what)
{
    if (want == nullptr)
        EXPECT_EQ(got, nullptr) << what;
    else
        EXPECT_EQ(TestStr_utf8(got), TestStr_utf8(want)) << what;
}

TEST_P(CmdLineCase, FillsTheRecord)
{
    const Case& c = GetParam();
    CmdLineOptions* o = CmdLine_parse(c.text);
    // Stops here on null, since the lines below dereference the record.
    ASSERT_NE(o, nullptr);
    expectText(o->document, c.document, "document");
    expectText(o->libs, c.libs, "libs");
    expectText(o->fonts, c.fonts, "fonts");
    expectText(o->start, c.start, "start");
    expectText(o->img, c.img, "img");
    EXPECT_EQ(o->flags, c.flags);
    EXPECT_EQ(o->pending, c.pending);
    CmdLine_free(o);
}

// The id becomes part of the test's name, so ids must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CmdLineCase, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.id); });

TEST(CmdLine, TokensCountAndCut)
{
    EXPECT_EQ(CmdLine_countTokens(nullptr), 0u);
    EXPECT_EQ(CmdLine_countTokens(u" \t "), 0u);
    EXPECT_EQ(CmdLine_countTokens(u"a \"b c\" d"), 3u);
    // A token is cut from a 255-unit copy: a longer word ends there and the
    // rest of it is the next token.
    std::u16string longWord(300, u'x');
    EXPECT_EQ(CmdLine_countTokens(longWord.c_str()), 2u);
    char16_t buffer[CmdLine_tokenUnits];
    const char16_t* rest = CmdLine_nextToken(longWord.c_str(), buffer);
    EXPECT_EQ(std::u16string(buffer).size(), 255u);
    // The cut loses nothing: 300 - 255 = 45 units remain.
    EXPECT_EQ(std::u16string(rest).size(), 45u);
}

TEST(CmdLine, PathUnderTheHomeFolderIsAHomeUrl)
{
    // Set again because this test does not use the fixture.
    setenv("NIMBO_FSROOT", "/home/someone", 1);
    CmdLineOptions* o = CmdLine_parse(u"/home/someone/Documents/x.pdf");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(TestStr_utf8(o->document), "file://home/Documents/x.pdf");
    CmdLine_free(o);
}

// Only a lack of memory makes the parse fail (the host then shows
// "Invalid Command Line"); nothing is left allocated.
TEST(CmdLine, FailsOnlyForLackOfMemory)
{
    long failed = AllocFailure_loop(
        [] {
            CmdLineOptions* o = CmdLine_parse(u"-start s -img i /a/b.html -gx");
            // The parse reports failure only as null, so it is turned into an error number for the
            // loop.
            ErrorNumber err = o == nullptr ? Err_outOfMemory : Err_none;
            CmdLine_free(o);
            return err;
        },
        [](const AllocFailureStep& step) { AllocFailure_expectClean(step); });
    // Zero would mean that no allocation failure ever reached the parse.
    EXPECT_GT(failed, 0);
}

}  // namespace
