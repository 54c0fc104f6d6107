// CSS tokenizer: token selection cases, modes, real style sheets against
// golden dumps (from text and from streams read in tiny windows), declared
// and guessed character sets, and hostile input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "css/css_tokenizer.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/ustr.h"
#include "tests/css/css_support.h"
#include "tests/support/alloc_failure.h"

namespace {

// Runs the CSS tokenizer over text and streams and compares readable token dumps. Setting up a
// tokenizer already reads the first token, so the loops here look at the current token first, stop
// at CssTok_end and only then call Css_nextToken. Mode fields changed between calls affect the
// tokens read after that, never the current one. Stream tests go through CssStreamTest, whose read
// hook cuts reads short according to the global g_windowLimit, and the real sheets must give the
// same dump from text, from cut reads and from full reads.
struct TokenCase {
    const char* id;
    const char* in;
    const char* out;  // lines joined by " | "
    bool selectorMode = false;
};

// Turns a dump with one token per line into the notation of the case table, so stream results can
// be written the same way: two lines A and B become "A | B".
std::string joined(const std::string& dump)
{
    std::string out;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        if (!out.empty())
            out += " | ";
        out += line;
    }
    return out;
}

std::string dumpMode(const std::string& text, bool selectorMode)
{
    std::u16string source = TestStr_u16(text);
    CssTokenizer t;
    if (CssTokenizer_initText(&t, nullptr, source.data(), source.size(), selectorMode, nullptr) != 0)
        return "SETUP FAILED";
    std::string out;
    // Bounds the loop in case the tokenizer stops advancing. The dump then lacks its END and the
    // comparison fails instead of the test hanging.
    for (int guard = 0; guard < 10000; ++guard) {
        if (!out.empty())
            out += " | ";
        out += tokenLine(&t);
        if (t.token == CssTok_end)
            break;
        // The 0 keeps whitespace as S tokens, which the expected texts rely on to show where
        // spaces were seen.
        Css_nextToken(&t, 0);
    }
    CssTokenizer_final(&t);
    return out;
}

class TokenCases : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenCases, Dump)
{
    const TokenCase& c = GetParam();
    EXPECT_EQ(dumpMode(c.in, c.selectorMode), c.out) << c.in;
}

// The part after "+" is the fraction in 65536ths, rounded per digit. The expected values fit the
// weights 6554, 655, 66 and 7 for the first four digits: 0.5 gives 5*6554 = 32770, and 0.25 gives
// 13108 + 3275 = 16383, not the exact 16384. Four nines add up to 58986 + 5895 + 594 + 63 = 65538,
// more than a whole unit, and a fifth digit adds nothing. Correcting the rounding in the tokenizer
// would therefore change these cases and the golden dumps that contain fractions.
const TokenCase kTokenCases[] = {
    // Units count only directly after the number and as the whole name.
    {"unitAfterNumber", "12px", "LENGTH_PX 12+0 | END"},
    {"unitAfterSpace", "12 px", "NUMBER 12+0 | S | IDENT \"px\" | END"},
    {"zeroSolid", "0 solid", "NUMBER 0+0 | S | IDENT \"solid\" | END"},
    {"numberThenFamily", "1.2 sans-serif", "NUMBER 1+13108 | S | IDENT \"sans-serif\" | END"},
    {"unitPrefixOfName", "5pxx", "DIMENSION \"pxx\" 5+0 | END"},
    {"secondsNotPrefix", "2solid", "DIMENSION \"solid\" 2+0 | END"},
    {"unitsCaseless", "2S 3KHz 4Grad", "TIME_S 2+0 | S | FREQ_KHZ 3+0 | S | ANGLE_GRAD 4+0 | END"},
    {"allUnits", "1em 1ex 1cm 1mm 1in 1pt 1pc 1deg 1rad 1ms 1hz 1%",
     "EMS 1+0 | S | EXS 1+0 | S | LENGTH_CM 1+0 | S | LENGTH_MM 1+0 | S | LENGTH_IN 1+0 | S | LENGTH_PT 1+0 | S | "
     "LENGTH_PC 1+0 | S | ANGLE_DEG 1+0 | S | ANGLE_RAD 1+0 | S | TIME_MS 1+0 | S | FREQ_HZ 1+0 | S | "
     "PERCENTAGE 1+0 | END"},
    {"selectorDigits", "12px", "IDENT \"12px\" | END", true},
    {"fractions", "1.5em 0.25 .5", "EMS 1+32770 | S | NUMBER 0+16383 | S | NUMBER 0+32770 | END"},
    {"fifthDigitIgnored", "0.99999", "NUMBER 0+65538 | END"},
    {"pointWithoutDigit", "3.", "'3' | END"},
    {"pointAlone", ".x", "'.' | IDENT \"x\" | END"},
    {"dimension", "12foo", "DIMENSION \"foo\" 12+0 | END"},
    {"numberThenIdent", "12 foo", "NUMBER 12+0 | S | IDENT \"foo\" | END"},
    {"vendorPrefix", "-moz-box", "'-' | IDENT \"moz-box\" | END"},
    {"symbols", "<!-- --> ~= |=", "CDO | S | CDC | S | INCLUDES | S | DASHMATCH | END"},
    {"atRules", "@IMPORT @page @Media @charset @font-face",
     "IMPORT_SYM | S | PAGE_SYM | S | MEDIA_SYM | S | CHARSET_SYM | S | FONT_FACE_SYM | END"},
    {"unknownAt", "@foo", "'@' | IDENT \"foo\" | END", true},
    {"important", "!  Important", "IMPORTANT_SYM | END"},
    {"bangOther", "!x y", "'!' | S | IDENT \"y\" | END"},
    {"strings", "'a b' \"c'd\" ''", "STRING \"a b\" | S | STRING \"c'd\" | S | STRING \"\" | END"},
    {"stringBrokenByLine", "'ab\ncd'", "''' | IDENT \"cd\" | ''' | END"},
    {"stringContinued", "'ab\\\ncd' 'x\\\r\ny'", "STRING \"abcd\" | S | STRING \"xy\" | END"},
    {"stringUnterminated", "\"abc", "'\"' | END"},
    {"stringEscapes", "'a\\'b\\\\c'", "STRING \"a'b\\u005cc\" | END"},
    {"uriQuoted", "url( \"a b\" )", "URI \"a b\" | END"},
    {"uriUnquoted", "URL(x.png)", "URI \"x.png\" | END"},
    {"uriSpaceInside", "url(a b) c", "URI \"a\" | S | IDENT \"c\" | END"},
    {"uriEmpty", "url()", "URI \"\" | END"},
    {"uriUnclosed", "url(abc", "END"},
    {"uriStopsAtBrace", "url(a b;c", "URI \"a\" | IDENT \"c\" | END"},
    {"hexEscapesAreLiteral", "a\\41", "IDENT \"a41\" | END"},
    {"escapedSpace", "a\\ b", "IDENT \"a b\" | END"},
    {"backslashAlone", "\\\n", "'\\u005c' | S | END"},
    {"hash", "#fff #a-b_c", "HASH \"#fff\" | S | HASH \"#a-b_c\" | END"},
    {"hashWithoutName", "# x", "'#' | IDENT \"x\" | END"},
    {"function", "rect(1px)", "FUNCTION \"rect\" | LENGTH_PX 1+0 | ')' | END"},
    {"rgb", "RGB(1,2,3)", "RGB_FUNCTION | NUMBER 1+0 | ',' | NUMBER 2+0 | ',' | NUMBER 3+0 | ')' | END"},
    {"comments", "/* x */a/**/b /* open", "IDENT \"a\" | IDENT \"b\" | S | END"},
    {"singleCharacters", "{;}:", "'{' | ';' | '}' | ':' | END"},
    {"wideNames", "caf\u00e9", "IDENT \"caf\\u00e9\" | END"},
};

INSTANTIATE_TEST_SUITE_P(Css, TokenCases, testing::ValuesIn(kTokenCases),
                         caseName);

// Takes UTF-16 directly, for characters that are awkward in a narrow literal. skip reaches only
// Css_nextToken; the first token is read during set-up, before it can apply.
std::string dumpU16(const std::u16string& source, bool skip = false)
{
    CssTokenizer t;
    if (CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 0, nullptr) != 0)
        return "SETUP FAILED";
    std::string out;
    for (int guard = 0; guard < 100000; ++guard) {
        if (!out.empty())
            out += " | ";
        out += tokenLine(&t);
        if (t.token == CssTok_end)
            break;
        Css_nextToken(&t, skip);
    }
    CssTokenizer_final(&t);
    return out;
}

TEST(CssTokenizer, ByteOrderMarkIsWhitespace)
{
    EXPECT_EQ(dumpU16(u"\uFEFFa"), "S | IDENT \"a\" | END");
}

TEST(CssTokenizer, SkippingWhitespaceDropsSpaceAndComments)
{
    // Line breaks, tabs and the comment vanish together with the spaces, yet the words on either
    // side stay separate tokens.
    EXPECT_EQ(dumpU16(u"a  /* c */ b\n\t12 foo", true),
              "IDENT \"a\" | IDENT \"b\" | NUMBER 12+0 | IDENT \"foo\" | END");
}

TEST(CssTokenizer, ModesForOneToken)
{
    std::u16string source = u"00ff00 fff";
    CssTokenizer t;
    ASSERT_EQ(CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 0, nullptr), 0u);
    // The set-up already read "00ff00" as a number with a unit-less name.
    EXPECT_EQ(tokenLine(&t), "DIMENSION \"ff00\" 0+0");
    CssTokenizer_final(&t);

    // The leading x is there for the set-up to read, which leaves time to switch the mode before
    // 00ff00 is reached.
    source = u"x 00ff00 abc;";
    ASSERT_EQ(CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 0, nullptr), 0u);
    // In this mode the digits form a colour without a "#", where the default mode above saw a
    // number followed by a name.
    t.hexColourMode = 1;
    Css_nextToken(&t, 1);
    EXPECT_EQ(tokenLine(&t), "HASH \"00ff00\"");
    t.hexColourMode = 0;
    // Must be set before the call that reads the address, and is cleared before the next token so
    // that the semicolon is read normally.
    t.importMode = 1;
    Css_nextToken(&t, 1);
    t.importMode = 0;
    EXPECT_EQ(tokenLine(&t), "RAW_URL \"abc\"");
    Css_nextToken(&t, 1);
    // The raw address ended before the semicolon, which is still there as a token of its own.
    EXPECT_EQ(t.token, u';');
    CssTokenizer_final(&t);
}

TEST(CssTokenizer, OwnedTextsAreTerminated)
{
    std::u16string source = u"a\\62 c";
    CssTokenizer t;
    ASSERT_EQ(CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 0, nullptr), 0u);
    ASSERT_EQ(t.token, CssTok_ident);
    // The escape removes a character from the name, so the token can't simply point into the
    // source; a capacity above 0 marks text held in the tokenizer's own buffer.
    ASSERT_GT(t.text.capacity, 0u);
    // Constructing from the bare pointer reads up to the null character, so this also checks that
    // the buffer is terminated. The digits stay as they are: a\62 becomes a62.
    EXPECT_EQ(std::u16string(t.text.data), u"a62");
    CssTokenizer_final(&t);
}

// ---------------------------------------------------------------------------
// Hostile input: clear results, bounded work, never a crash.

struct Counted {
    int tokens = 0;
    std::uint32_t longest = 0;
    std::uint32_t lastToken = 0;
    ErrorNumber error = 0;
};

// Counts the tokens before CssTok_end, so lastToken is the last real token, or 0 if there was
// none. The loop has no bound of its own and relies on the tokenizer reaching its end.
Counted countTokens(const std::u16string& source, bool selectorMode = false)
{
    Counted counted;
    CssTokenizer t;
    if (CssTokenizer_initText(&t, nullptr, source.data(), source.size(), selectorMode, nullptr) != 0) {
        counted.error = t.error;
        return counted;
    }
    while (t.token != CssTok_end) {
        ++counted.tokens;
        if (t.text.length > counted.longest)
            counted.longest = t.text.length;
        counted.lastToken = t.token;
        Css_nextToken(&t, 0);
    }
    // Copied out before the tokenizer is finalised.
    counted.error = t.error;
    CssTokenizer_final(&t);
    return counted;
}

TEST(CssTokenizerHostile, MegabyteIdentifier)
{
    std::u16string source(1 << 20, u'a');
    Counted c = countTokens(source);
    EXPECT_EQ(c.tokens, 1);
    EXPECT_EQ(c.longest, 1u << 20);
    EXPECT_EQ(c.error, 0u);

    // Escapes force an owned copy that grows by doubling.
    std::u16string escaped;
    // Each pair of backslash and b yields one character, so with the leading a the token has
    // 524288 + 1 characters.
    for (int i = 0; i < (1 << 19); ++i)
        escaped += u"\\b";
    c = countTokens(u"a" + escaped);
    EXPECT_EQ(c.tokens, 1);
    EXPECT_EQ(c.longest, (1u << 19) + 1);
}

TEST(CssTokenizerHostile, UnterminatedStringsAndComments)
{
    std::u16string big(1 << 20, u'x');
    Counted c = countTokens(u"'" + big);
    EXPECT_EQ(c.tokens, 1);  // the quote alone
    EXPECT_EQ(c.lastToken, u'\'');
    c = countTokens(u"a /*" + big);
    EXPECT_EQ(c.tokens, 2);  // a and the space; the comment eats the rest
    // An address that is never closed gives no token at all: the set-up already stands at the end.
    c = countTokens(u"url(" + big);
    EXPECT_EQ(c.tokens, 0);
    // The line break ends the broken string, of which only the quote is reported; the quote after
    // the break is the second token.
    c = countTokens(u"'" + big + u"\n'");
    EXPECT_EQ(c.tokens, 2);
}

TEST(CssTokenizerHostile, DeepNestingIsFlat)
{
    // The opening brackets are never matched by the right closing ones. With 200000 of each of
    // three characters, every one must come out as its own token, 600000 in all.
    std::u16string source(200000, u'{');
    source += std::u16string(200000, u'(');
    source += std::u16string(200000, u'}');
    Counted c = countTokens(source, true);
    EXPECT_EQ(c.tokens, 600000);
    EXPECT_EQ(c.error, 0u);
}

TEST(CssTokenizerHostile, HugeNumbersWrapAndControlCharacters)
{
    // Only the number of tokens is checked; the value of a number this long is left open.
    std::u16string digits(100000, u'9');
    Counted c = countTokens(digits + u"px");
    EXPECT_EQ(c.tokens, 1);
    std::u16string controls;
    for (char16_t ch = 0; ch < 0x20; ++ch)
        controls += ch;
    // The space between the two surrogate halves keeps them from forming a pair, and the text ends
    // in a backslash with nothing to escape. Exact tokens are not pinned, only that there are some
    // and that no error is set.
    controls += u"\xD800 \xDC00 \\";
    c = countTokens(controls);
    EXPECT_GT(c.tokens, 0);
    EXPECT_EQ(c.error, 0u);
}

TEST(CssTokenizerHostile, OutOfMemoryEndsTheTokens)
{
    std::u16string source = u"a\\62 c d";
    CssTokenizer t;
    ASSERT_EQ(CssTokenizer_initText(&t, nullptr, u"x", 1, 0, nullptr), 0u);
    CssTokenizer_final(&t);
    AllocFailure_arm(2, true);  // the copy of the text succeeds, the escape's copy fails
    ErrorNumber error = CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 0, nullptr);
    EXPECT_TRUE(AllocFailure_disarm());
    EXPECT_EQ(error, Err_outOfMemory);
    EXPECT_EQ(t.token, CssTok_end);
    // After the failure the tokenizer stays at its end: further calls return 0 and change nothing,
    // so a caller's token loop stops by itself. It is still finalised, although set-up failed.
    EXPECT_EQ(Css_nextToken(&t, 0), 0);
    EXPECT_EQ(t.token, CssTok_end);
    CssTokenizer_final(&t);
}

// ---------------------------------------------------------------------------
// Streams and real style sheets

std::size_t g_windowLimit = 0;

// Read hook that only ever shortens a read. Lengths cycle from 1 up to the limit, so 7 gives 1, 2,
// ... 7, 1 and so on, and cuts fall at varying places in the tokens. turn is not reset between
// tests, so where a cycle starts depends on the reads before it. Returning 0 lets the read
// proceed.
ErrorNumber limitWindows(VfsHandle*, std::size_t, std::size_t* length)
{
    static std::size_t turn = 0;
    // A limit of 0 switches the cutting off, and a length of 0 or 1 can't be cut further.
    if (g_windowLimit > 0 && *length > 1) {
        std::size_t limit = 1 + (turn++ % g_windowLimit);
        if (*length > limit)
            *length = limit;
    }
    return 0;
}

class CssStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(Vfs_init(&ctx_), 0u);
        // Installed for each test of the fixture, but without effect until a test sets
        // g_windowLimit.
        Vfs_setReadHook(&ctx_, limitWindows);
    }
    void TearDown() override
    {
        // The limit is a global and would otherwise carry over to the next test when one ends
        // early.
        g_windowLimit = 0;
        Vfs_final(&ctx_);
        Pal_final(&ctx_);
    }

    VfsHandle* open(const std::string& bytes, const char16_t* charset = nullptr)
    {
        // The stream reads from a heap copy, so it does not depend on the caller's string, which
        // is often a temporary.
        void* copy = Heap_alloc(bytes.size() + 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        VfsHandle* h = nullptr;
        EXPECT_EQ(Vfs_openMemory(copy, bytes.size(), 1, VfsOpen_read, &h, nullptr, &ctx_), 0u);
        if (h != nullptr && charset != nullptr) {
            // The option value is an integer that carries a pointer to a duplicated name. It has
            // to be set before a tokenizer starts on the handle, since set-up already reads and
            // decodes.
            EXPECT_EQ(Vfs_setOption(h, 2, reinterpret_cast<std::uintptr_t>(UStr_dup(charset))), 0u);
        }
        return h;
    }

    std::string dumpStream(const std::string& bytes, bool sheetModes, const char16_t* charset = nullptr)
    {
        VfsHandle* h = open(bytes, charset);
        if (h == nullptr)
            return "OPEN FAILED";
        CssTokenizer t;
        CssTokenizer_initStream(&t, &ctx_, h, sheetModes, nullptr);
        std::string out = dumpTokensOf(&t, sheetModes);
        // Closing the handle is left to the test, after the tokenizer has read all it needs.
        EXPECT_EQ(Vfs_close(h), 0u);
        return out;
    }

    EngineContext ctx_{};
};

struct Sheet {
    const char* golden;
    const char* path;
};

// The paths belong to installed documentation packages, so the golden dumps are tied to the
// contents of those files.
const Sheet kSheets[] = {
    {"apache-manual.tokens", "/usr/share/doc/apache2-doc/manual/style/css/manual.css"},
    {"apache-prettify.tokens", "/usr/share/doc/apache2-doc/manual/style/css/prettify.css"},
    {"python-basic.tokens", "/usr/share/doc/python3.11/html/_static/basic.css"},
    {"python-pydoctheme.tokens", "/usr/share/doc/python3.11/html/_static/pydoctheme.css"},
};

// Fails only when the file can't be opened; an empty file gives true and an empty string. Binary
// mode keeps line ends as they are.
bool readFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

// Plays the part of the parser by switching modes at the braces. In "p{12px}" the p is read in
// selector mode; the mode is changed while "{" is the current token, so 12px is already read as a
// length. dumpTokensOf has to switch at the same points, because both dumps are compared with one
// golden file.
std::string dumpSheetText(const std::u16string& source)
{
    CssTokenizer t;
    if (CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 1, nullptr) != 0)
        return "SETUP FAILED";
    std::string out;
    int depth = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        out += tokenLine(&t) + "\n";
        if (t.token == CssTok_end)
            break;
        if (t.token == '{')
            ++depth;
        // A stray closing brace must not take the depth below 0: the mode test asks for exactly 0,
        // so selector mode would stay off at the top level.
        if (t.token == '}' && depth > 0)
            --depth;
        t.selectorMode = depth == 0 ? 1 : 0;
        Css_nextToken(&t, 0);
    }
    CssTokenizer_final(&t);
    return out;
}

TEST_F(CssStreamTest, RealSheetsMatchGoldenDumps)
{
    // With this variable set, the golden file is replaced by the text dump before it is read. The
    // comparison with fromText then tells nothing, but the two stream comparisons still do.
    bool rewrite = std::getenv("NIMBO_REWRITE_GOLDEN") != nullptr;
    for (const Sheet& sheet : kSheets) {
        SCOPED_TRACE(sheet.path);
        std::string bytes;
        ASSERT_TRUE(readFile(sheet.path, &bytes)) << "missing; run scripts/install-deps.sh";
        std::string fromText = dumpSheetText(TestStr_u16(bytes));
        std::string goldenPath = std::string(NIMBO_CSS_GOLDEN_DIR) + "/" + sheet.golden;
        if (rewrite) {
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before it is read back below.
            std::ofstream(goldenPath, std::ios::binary) << fromText;
        }
        std::string golden;
        ASSERT_TRUE(readFile(goldenPath, &golden)) << goldenPath;
        EXPECT_EQ(fromText, golden);
        // The stream path, in windows of 1 to 7 bytes, gives the same tokens.
        g_windowLimit = 7;
        EXPECT_EQ(dumpStream(bytes, true), golden);
        g_windowLimit = 0;
        EXPECT_EQ(dumpStream(bytes, true), golden);
    }
}

// A declared character set decides first, then a byte-order mark or well-formed UTF-8, and
// ISO-8859-1 takes the rest. The UTF-16 input is given with its length of 6, since its zero bytes
// would end a plain C string.
TEST_F(CssStreamTest, DeclaredAndGuessedCharacterSets)
{
    // ISO-8859-1 declared: one byte per character.
    EXPECT_EQ(joined(dumpStream("caf\xE9 x", false, u"iso-8859-1")), "IDENT \"caf\\u00e9\" | S | IDENT \"x\" | END");
    // No declaration: well-formed UTF-8 reads as UTF-8, even cut by windows.
    g_windowLimit = 2;
    // The literal is split after \xBF and \xAC because the following a and b would otherwise count
    // as hex digits of the escape. The three bytes of U+20AC cannot fit a window of at most 2, so
    // the decoder has to carry a partial character over to the next read.
    EXPECT_EQ(joined(dumpStream("\xEF\xBB\xBF" "a\xE2\x82\xAC" "b url(\xC3\xA9)", false)),
              "S | IDENT \"a\\u20acb\" | S | URI \"\\u00e9\" | END");
    g_windowLimit = 0;
    // Anything else reads as ISO-8859-1, the lead bytes of no character
    // (F5 to F7) too.
    EXPECT_EQ(joined(dumpStream("\xE9t\xE9", false)), "IDENT \"\\u00e9t\\u00e9\" | END");
    EXPECT_EQ(joined(dumpStream("\xF5\x80\x80\x80z", false)), "IDENT \"\\u00f5\\u0080\\u0080\\u0080z\" | END");
    // A byte-order mark of UTF-16 (the mark itself is not text).
    EXPECT_EQ(joined(dumpStream(std::string("\xFF\xFEx\0\xE9\0", 6), false)), "IDENT \"x\\u00e9\" | END");
    // An unknown declared name reads as ISO-8859-1 too.
    EXPECT_EQ(joined(dumpStream("\xC3\xA9", false, u"no-such-set")), "IDENT \"\\u00c3\\u00a9\" | END");
}

TEST_F(CssStreamTest, LiteralsAcrossWindows)
{
    // One byte per read puts a window boundary inside every symbol of more than one character,
    // such as "-->" and "!important".
    g_windowLimit = 1;
    EXPECT_EQ(joined(dumpStream("@font-face !important url( 'x' ) rgb( -->", false)),
              "FONT_FACE_SYM | S | IMPORTANT_SYM | S | URI \"x\" | S | RGB_FUNCTION | S | CDC | END");
    // The input ends while @font-face is still a possible match. The characters taken so far must
    // be given back and read again as "@" and a name.
    EXPECT_EQ(joined(dumpStream("@font-fac", false)), "'@' | IDENT \"font-fac\" | END");
}

TEST_F(CssStreamTest, ReadFailureEndsTheInput)
{
    // The token being read when the stream fails is dropped rather than
    // handed out cut short.
    VfsHandle* h = open("abc def");
    CssTokenizer t;
    // Static so that the lambda can use it without a capture, which it may not have if it is to
    // convert to a plain function pointer. The reset below keeps a repeated run from starting with
    // an old count.
    static int reads;
    reads = 0;
    // Replaces the fixture's hook. The first read delivers at most "ab" and the second fails with
    // 777, so "abc" is never complete and set-up ends at CssTok_end.
    Vfs_setReadHook(&ctx_, [](VfsHandle*, std::size_t, std::size_t* length) -> ErrorNumber {
        if (*length > 2)
            *length = 2;
        return ++reads > 1 ? 777u : 0u;
    });
    CssTokenizer_initStream(&t, &ctx_, h, 0, nullptr);
    EXPECT_EQ(t.token, CssTok_end);
    EXPECT_EQ(t.error, 777u);
    EXPECT_EQ(Css_nextToken(&t, 0), 0);
    EXPECT_EQ(t.token, CssTok_end);
    CssTokenizer_final(&t);
    EXPECT_EQ(Vfs_close(h), 0u);
}

// Stands in for the HTML side's character-entity decoder: "&lt;" only.
std::size_t decodeLt(char16_t* text, std::size_t length)
{
    // Decodes in place: out never overtakes i, because an entity of four characters becomes one.
    // "&lt;!-- a" shrinks from 9 characters to 6, and the return value is the new length.
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (i + 4 <= length && std::u16string(text + i, 4) == u"&lt;") {
            text[out++] = u'<';
            // Together with the loop's own step this passes over all four characters.
            i += 3;
        } else {
            text[out++] = text[i];
        }
    }
    return out;
}

TEST(CssTokenizer, EntitiesDecodedInTheCopy)
{
    std::u16string source = u"&lt;!-- a";
    CssTokenizer t;
    // "<!--" exists only after decoding, so reading CssTok_cdo as the first token shows that the
    // decoder ran before any token was read.
    ASSERT_EQ(CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 1, decodeLt), 0u);
    EXPECT_EQ(t.token, CssTok_cdo);
    Css_nextToken(&t, 1);
    EXPECT_EQ(tokenLine(&t), "IDENT \"a\"");
    CssTokenizer_final(&t);
}

TEST_F(CssStreamTest, EntitiesDecodedInEachWindow)
{
    VfsHandle* h = open("&lt;!-- a");
    CssTokenizer t;
    // decodeLt recognises an entity only when it lies whole in the text it is given. The window
    // limit stays 0 here, so the hook does not cut the entity apart.
    CssTokenizer_initStream(&t, &ctx_, h, 1, decodeLt);
    EXPECT_EQ(t.token, CssTok_cdo);
    CssTokenizer_final(&t);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(CssStreamTest, MegabyteIdentifierAcrossWindows)
{
    std::string bytes(1 << 20, 'a');
    bytes += " 'unterminated";
    VfsHandle* h = open(bytes);
    CssTokenizer t;
    CssTokenizer_initStream(&t, &ctx_, h, 0, nullptr);
    EXPECT_EQ(t.token, CssTok_ident);
    EXPECT_EQ(t.text.length, 1u << 20);
    // Skips the space and meets the unterminated string, reported as its quote alone. Its text is
    // used up with it, so the next token is the end, and this counts as no error.
    Css_nextToken(&t, 1);
    EXPECT_EQ(t.token, u'\'');
    Css_nextToken(&t, 1);
    EXPECT_EQ(t.token, CssTok_end);
    EXPECT_EQ(t.error, 0u);
    CssTokenizer_final(&t);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST(CssTokenizer, NulCharacterIsNoEnd)
{
    std::u16string source = u"a";
    // Added as a character because a zero inside the literal would cut it short. dumpU16 passes
    // the size along, and the tokenizer must go by that size: the zero becomes a token shown as
    // U+FFFD, and b is still read.
    source += char16_t(0);
    source += u"b";
    EXPECT_EQ(dumpU16(source), "IDENT \"a\" | '\\ufffd' | IDENT \"b\" | END");
}

}  // namespace
