// The PDF lexer, the keyword hash, the real parser and the name table, on
// bytes in memory: each case reads every object of an input and compares
// their printed forms (an error prints as E and its number).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pdf/pdf_doc.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_print.h"
#include "pdf/pdf_tables.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// A document with a name table and, optionally, one cross-reference
// section: enough for the lexer to intern names and look references up.
class LexerDoc {
public:
    LexerDoc()
    {
        doc_ = static_cast<PdfDoc*>(Heap_calloc(1, sizeof(PdfDoc)));
        doc_->names = PdfNames_create();
        doc_->sectionTail = &doc_->sections;
    }
    ~LexerDoc()
    {
        PdfObject_emptyPool(doc_);
        PdfNames_free(doc_->names);
        Heap_free(doc_);
    }
    // Objects first..first+count-1, generation 0, in use except those in free.
    void addSection(std::uint32_t first, std::uint32_t count, std::uint32_t freeNumber = 0xFFFFFFFF)
    {
        section_.first = first;
        section_.count = count;
        entries_.assign(count, PdfXrefEntry{});
        for (std::uint32_t i = 0; i < count; ++i) {
            entries_[i].number = first + i;
            entries_[i].flags = first + i == freeNumber ? 0 : PdfXref_inUse;
        }
        section_.entries = entries_.data();
        doc_->sections = &section_;
    }
    PdfDoc* get() { return doc_; }

private:
    PdfDoc* doc_;
    PdfXrefSection section_{};
    std::vector<PdfXrefEntry> entries_;
};

// Every object of input, printed and joined by " | ", errors as "E<number>";
// reading stops at the end or after an error that leaves the lexer in its
// error state.
std::string lexAll(PdfDoc* doc, const std::string& input)
{
    Stream* source = Stream_memory(input.data(), input.size());
    PdfLexer* lexer = nullptr;
    EXPECT_EQ(PdfLexer_create(&lexer, source), 0u);
    std::string out;
    for (int guard = 0; guard < 200; ++guard) {
        PdfObject object{};
        int more = 0;
        ErrorNumber e = PdfLexer_next(doc, lexer, &object, &more);
        if (e == 0 && more == 0)
            break;
        if (!out.empty())
            out += " | ";
        if (e != 0) {
            out += "E" + std::to_string(e);
            if (e != Err_pdfNotKeyword)
                break;
            continue;
        }
        PdfObject_print(&object, &out);
        PdfObject_freeContents(&object, 0);
    }
    PdfLexer_free(lexer);
    Stream_close(source);
    return out;
}

struct LexCase {
    const char* id;
    std::string input;
    const char* printed;
};

class Lexing : public testing::TestWithParam<LexCase> {};

TEST_P(Lexing, ReadsTheObjectsOfTheInput)
{
    LexerDoc doc;
    doc.addSection(10, 5, 13);  // objects 10 to 14; 13 is free
    EXPECT_EQ(lexAll(doc.get(), GetParam().input), GetParam().printed);
}

const std::string k_tinyReal = "." + std::string(38, '0') + "1";

INSTANTIATE_TEST_SUITE_P(
    Pdf, Lexing,
    testing::Values(
        LexCase{"reference", "12 0 R", "12 0 R"},
        LexCase{"referenceToMissingObject", "99 0 R 5", "99 0 R | 5"},
        LexCase{"referenceToFreeObjectIsNull", "13 0 R", "null"},
        LexCase{"integersBeforeKeywordStartingWithR", "12 0 RG", "12 | 0 | RG"},
        LexCase{"badReference", "12 R", "12 | E7251"},
        LexCase{"threeIntegers", "1 2 3", "1 | 2 | 3"},
        LexCase{"integerThenReal", "1 2.5", "1 | 2.5"},
        LexCase{"longRunOfNumbers", "1 2 3 4 5 6 7 8 9 10 11 re",
                "1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | re"},
        LexCase{"referencesInARow", "10 0 R 11 0 R 12 0 R", "10 0 R | 11 0 R | 12 0 R"},
        LexCase{"leadingPlusIsInvalid", "+5", "E7251"},
        LexCase{"fractionsWithoutIntegerPart", "-.5 .5 5.", "-0.5 | 0.5 | 5.0"},
        LexCase{"realBelowTheFloatRangeIsZero", k_tinyReal, "0.0"},
        LexCase{"negativeSaturates", "-99999999999", "-2147483648"},
        LexCase{"unsignedWrapsToItsBitPattern", "4294967292 99999999999", "-4 | -1"},
        LexCase{"lineFeedInStringDropped", "(a\nb)", "(ab)"},
        LexCase{"escapedLineFeedDropped", "(a\\\nb)", "(ab)"},
        LexCase{"escapedCarriageReturnAndLineFeedDropped", "(a\\\r\nb)", "(ab)"},
        LexCase{"octalEscape", "(\\101\\0612)", "(A12)"},
        LexCase{"carriageReturnKept", "(a\rb)", "(a\\rb)"},
        LexCase{"balancedParentheses", "(a(b)c)", "(a\\(b\\)c)"},
        LexCase{"unknownEscapeKeepsTheByte", "(\\q\\n)", "(q\\n)"},
        LexCase{"hexStringOddDigit", "<4 1 4>", "(A@)"},
        LexCase{"hexStringBadDigit", "<4G>", "E7251"},
        LexCase{"nameEscape", "/A#42", "/AB"},
        LexCase{"nameBadEscapeDropsHash", "/A#G", "/AG"},
        LexCase{"nameOneHexDigit", "/A#4G", "/A#04G"},
        LexCase{"nameEndsAtParenthesis", "/A(x)", "/A | (x)"},
        LexCase{"formFeedBelongsToName", "/A\fB", "/A#0CB"},
        LexCase{"keywordsAndConstants", "truncate true false null BT", "truncate | true | false | null | BT"},
        LexCase{"notKeywords", "truncates if 5", "E7235 | E7235 | 5"},
        LexCase{"nestedContainers", "<< /K [1 (x) <</N /V>>] /E [] >>", "<</K [1 (x) <</N /V>>] /E []>>"},
        LexCase{"duplicateKeysKept", "<</A 1 /A 2>>", "<</A 1 /A 2>>"},
        LexCase{"comments", "% first\n5 %second\n6", "5 | 6"},
        LexCase{"arrayOpenAtEnd", "[1 2", "E7251"},
        LexCase{"arrayEndOutsideArray", "]", "E7251"},
        LexCase{"dictionaryEndInArray", "[1 >> ]", "E7251"},
        LexCase{"dictionaryValueMissing", "<</A>>", "E7251"},
        LexCase{"dictionaryKeyNotName", "<<1 2>>", "E7251"},
        LexCase{"nulByteBetweenTokens", std::string("1\0" "2", 3), "1 | E7251"},
        LexCase{"notStreamKeyword", "<</A 1>> startxref", "<</A 1>> | E7235"}),
    [](const testing::TestParamInfo<LexCase>& p) { return std::string(p.param.id); });

// A dictionary followed by stream: the data starts after CR LF, or at the
// byte after the keyword when no line end follows.
TEST(PdfLexer, StreamDataOffsetFollowsTheKeywordsLineEnd)
{
    struct Case {
        std::string input;
        std::uint32_t offset;
    };
    for (const Case& c : {Case{"<</Length 3>>stream\r\nabc", 21}, Case{"<</Length 3>>stream\nabc", 20},
                          Case{"<</Length 3>>stream abc", 19}, Case{"<<>>  % c\nstream\rabc", 17}}) {
        LexerDoc doc;
        Stream* source = Stream_memory(c.input.data(), c.input.size());
        PdfLexer* lexer = nullptr;
        ASSERT_EQ(PdfLexer_create(&lexer, source), 0u);
        PdfObject object{};
        int more = 0;
        ASSERT_EQ(PdfLexer_next(doc.get(), lexer, &object, &more), 0u) << c.input;
        ASSERT_EQ(object.kind, PdfKind_stream) << c.input;
        EXPECT_EQ(object.value.stream->offset, c.offset) << c.input;
        PdfObject_freeContents(&object, 0);
        PdfLexer_free(lexer);
        Stream_close(source);
    }
}

// The kinds behind the printed references: Indirect with the entry when a
// section holds the object, UnResolved with the pair when none does.
TEST(PdfLexer, ReferencesPointAtTheirEntryOrKeepTheirNumbers)
{
    LexerDoc doc;
    doc.addSection(10, 5);
    const std::string input = "11 0 R 20 3 R";
    Stream* source = Stream_memory(input.data(), input.size());
    PdfLexer* lexer = nullptr;
    ASSERT_EQ(PdfLexer_create(&lexer, source), 0u);
    PdfObject a{};
    PdfObject b{};
    int more = 0;
    ASSERT_EQ(PdfLexer_next(doc.get(), lexer, &a, &more), 0u);
    ASSERT_EQ(PdfLexer_next(doc.get(), lexer, &b, &more), 0u);
    ASSERT_EQ(a.kind, PdfKind_indirect);
    EXPECT_EQ(a.value.entry->number, 11u);
    ASSERT_EQ(b.kind, PdfKind_unresolved);
    EXPECT_EQ(b.value.ref.number, 20u);
    EXPECT_EQ(b.value.ref.generation, 3u);
    PdfLexer_free(lexer);
    Stream_close(source);
}

// 100,000 nested arrays (and dictionaries) are refused at the depth bound
// with every level freed, instead of recursing off the stack.
TEST(PdfLexer, DeepNestingIsRefusedCleanly)
{
    LexerDoc doc;
    EXPECT_EQ(lexAll(doc.get(), std::string(100000, '[')), "E" + std::to_string(Err_pdfTooDeep));
    std::string dicts;
    for (int i = 0; i < 100000; ++i)
        dicts += "<</A ";
    EXPECT_EQ(lexAll(doc.get(), dicts), "E" + std::to_string(Err_pdfTooDeep));
    // The bound itself still reads.
    std::string deepest = std::string(PdfObject_maxDepth, '[') + std::string(PdfObject_maxDepth, ']');
    EXPECT_EQ(lexAll(doc.get(), deepest).substr(0, 4), "[[[[");
}

// Strings and names longer than 65536 bytes are malformed; shorter ones
// grow the token buffer, which the page trim shrinks back.
TEST(PdfLexer, LongTokensGrowTheBufferUpToTheLimit)
{
    LexerDoc doc;
    std::string longest = "(" + std::string(65535, 'x') + ")";
    std::string printed = lexAll(doc.get(), longest);
    EXPECT_EQ(printed.size(), 65537u);
    EXPECT_EQ(lexAll(doc.get(), "(" + std::string(70000, 'x') + ")"), "E7251");
    EXPECT_EQ(lexAll(doc.get(), "/" + std::string(70000, 'n')), "E7251");
    EXPECT_EQ(lexAll(doc.get(), std::string(5000, '7')), "E7251");  // Number too big!
}

TEST(PdfLexer, EveryKeywordIsFoundAtItsIndexAndNothingElseIs)
{
    for (int i = 0; i < PdfLexer_keywordCount; ++i) {
        const char* word = PdfLexer_keywordText(i);
        ASSERT_NE(word, nullptr);
        EXPECT_EQ(PdfLexer_lookupKeyword(word, std::strlen(word)), i) << word;
    }
    for (const char* other : {"EI", "if", "R", "trailer", "xref", "obj", "Tjx", "SCNx", "ceilings", "Do1", ""})
        EXPECT_EQ(PdfLexer_lookupKeyword(other, std::strlen(other)), -1) << other;
    EXPECT_EQ(PdfLexer_lookupKeyword("RG", 2), 47);
    EXPECT_EQ(PdfLexer_lookupKeyword("cvr", 3), 17);
    EXPECT_EQ(PdfLexer_lookupKeyword("sc", 2), 14);
}

TEST(PdfLexer, RealParserKeepsSevenDigitsAndTheFloatRange)
{
    struct Case {
        const char* text;
        float value;
    };
    for (const Case& c : {Case{"0.5", 0.5f}, Case{"-12.25", -12.25f}, Case{"  007.", 7.0f},
                          Case{"1234567.891", 1234567.0f}, Case{"123456789012", 1.234567e11f},
                          Case{"1e5", 1.0f}, Case{"-", 0.0f}}) {
        EXPECT_FLOAT_EQ(PdfLexer_parseReal(c.text), c.value) << c.text;
    }
    std::string huge = std::string("9") + std::string(45, '0');
    EXPECT_EQ(PdfLexer_parseReal(huge.c_str()), 3.40282347e38f);
    EXPECT_EQ(PdfLexer_parseReal(("-" + huge).c_str()), -3.40282347e38f);
}

// startxref's offset, a match with '*', and the word that was no keyword
// read again by the match (how the trailer keyword ends the subsections).
TEST(PdfLexer, MatchAndReadIntFindTheFileStructure)
{
    LexerDoc doc;
    const std::string input = "startxref\n  1234\n%%EOF\n1 0 obj 5 trailer <<>>";
    Stream* source = Stream_memory(input.data(), input.size());
    PdfLexer* lexer = nullptr;
    ASSERT_EQ(PdfLexer_create(&lexer, source), 0u);
    std::uint32_t offset = 0;
    EXPECT_EQ(PdfLexer_match(lexer, "startxref"), 0u);
    EXPECT_EQ(PdfLexer_readInt(lexer, &offset), 0u);
    EXPECT_EQ(offset, 1234u);
    EXPECT_EQ(PdfLexer_match(lexer, "*obj"), 0u);
    PdfObject object{};
    int more = 0;
    EXPECT_EQ(PdfLexer_next(doc.get(), lexer, &object, &more), 0u);
    EXPECT_EQ(object.value.integer, 5);
    EXPECT_EQ(PdfLexer_next(doc.get(), lexer, &object, &more), ErrorNumber{Err_pdfNotKeyword});
    EXPECT_EQ(PdfLexer_match(lexer, "trailer"), 0u);
    EXPECT_NE(PdfLexer_match(lexer, "xref"), 0u);
    PdfLexer_free(lexer);
    Stream_close(source);
}

// '*' skips at most PdfLexer_maxSkip bytes: an offset that points into
// data far from any obj fails at once instead of reading on to the end.
TEST(PdfLexer, MatchSkipsABoundedRun)
{
    for (int junk : {PdfLexer_maxSkip, PdfLexer_maxSkip + 1, 100000}) {
        SCOPED_TRACE(junk);
        const std::string input = std::string(static_cast<std::size_t>(junk), 'x') + "obj 5";
        Stream* source = Stream_memory(input.data(), input.size());
        PdfLexer* lexer = nullptr;
        ASSERT_EQ(PdfLexer_create(&lexer, source), 0u);
        if (junk <= PdfLexer_maxSkip) {
            EXPECT_EQ(PdfLexer_match(lexer, "*obj"), 0u);
        } else {
            EXPECT_EQ(PdfLexer_match(lexer, "*obj"), ErrorNumber{Err_pdfMalformed});
            EXPECT_LT(PdfLexer_tell(lexer), static_cast<std::uint32_t>(PdfLexer_maxSkip) + 8);
        }
        PdfLexer_free(lexer);
        Stream_close(source);
    }
}

// Seeks to the end and by a distance count from the base like every other
// seek; a source that cannot say where a position lies (only joined
// content streams can) answers its error and zeros.
TEST(PdfLexer, SeeksFromTheEndAndByADistance)
{
    LexerDoc doc;
    const std::string input = "junk%PDF-1.4 11 22 33";
    Stream* source = Stream_memory(input.data(), input.size());
    PdfLexer* lexer = nullptr;
    ASSERT_EQ(PdfLexer_create(&lexer, source), 0u);
    PdfLexer_setBase(lexer, 4);
    PdfObject object{};
    int more = 0;
    ASSERT_EQ(PdfLexer_seekEnd(lexer), 0u);
    EXPECT_EQ(PdfLexer_tell(lexer), input.size() - 4);
    EXPECT_EQ(PdfLexer_next(doc.get(), lexer, &object, &more), 0u);
    EXPECT_EQ(more, 0);
    ASSERT_EQ(PdfLexer_seekRelative(lexer, -5), 0u);
    EXPECT_EQ(PdfLexer_next(doc.get(), lexer, &object, &more), 0u);
    EXPECT_EQ(object.value.integer, 22);
    EXPECT_EQ(PdfLexer_seekRelative(lexer, -100), ErrorNumber{Err_pdfMalformed});
    ASSERT_EQ(PdfLexer_seek(lexer, 9), 0u);
    EXPECT_EQ(PdfLexer_next(doc.get(), lexer, &object, &more), 0u);
    EXPECT_EQ(object.value.integer, 11);
    std::uint32_t offset = 7;
    std::uint32_t number = 7;
    std::uint32_t generation = 7;
    EXPECT_NE(PdfLexer_sourceInfo(lexer, &offset, &number, &generation), 0u);
    EXPECT_EQ(offset + number + generation, 0u);
    PdfLexer_free(lexer);
    Stream_close(source);
}

TEST(PdfNames, InterningSharesOneTextAndMovesFoundNamesToTheFront)
{
    PdfNames* names = PdfNames_create();
    ASSERT_NE(names, nullptr);
    const char* a = PdfNames_internText(names, "Type");
    EXPECT_EQ(PdfNames_intern(names, "Type/xyz", 4), a);
    EXPECT_STREQ(a, "Type");
    // Names sharing a's chain, found until one is further down it.
    std::uint32_t chain = PdfNames_chainOf("Type", 4);
    std::vector<std::string> mates;
    for (int i = 0; mates.size() < 2 && i < 200000; ++i) {
        std::string candidate = "N" + std::to_string(i);
        if (PdfNames_chainOf(candidate.data(), candidate.size()) == chain)
            mates.push_back(candidate);
    }
    ASSERT_EQ(mates.size(), 2u);
    const char* b = PdfNames_internText(names, mates[0].c_str());
    const char* c = PdfNames_internText(names, mates[1].c_str());
    EXPECT_EQ(reinterpret_cast<const char*>(names->chains[chain] + 1), c);
    EXPECT_EQ(PdfNames_internText(names, "Type"), a);
    EXPECT_EQ(reinterpret_cast<const char*>(names->chains[chain] + 1), a);  // moved to the front
    EXPECT_EQ(PdfNames_internText(names, mates[0].c_str()), b);
    PdfNames_free(names);
}

}  // namespace
