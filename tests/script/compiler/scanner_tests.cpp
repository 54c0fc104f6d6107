// Token streams, the scanner and compile-error reports: tables of small texts,
// then real script files (Debian's JavaScript libraries, the lexical part of
// the sputnik suite, node's own modules) that must scan without a crash.
#include "engine_fixture.h"
#include "script/compiler/token_stream.h"
#include "script/builtins/regexp_class.h"
#include "script/engine/bytecode.h"
#include "script/engine/atom.h"
#include "script/engine/js_string.h"
#include "script/engine/runtime.h"
#include "tests/support/shared_data.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// Runs the token scanner over small literal texts, random texts and script files, and compares
// token types, positions, texts and error numbers. The fixture opens a stream over its own copy of
// the text, reads tokens until a type of zero or below, then closes the stream and gives back its
// temporary pool space; tests that inspect the stream itself take the same steps by hand. Errors
// and warnings arrive through a reporter that appends to the fixture's report vector. That vector
// keeps growing across scans, so a test clears it before a scan whose reports it wants to count.
struct Report {
    unsigned number;
    unsigned flags;
    unsigned line;
    std::string token;
};
// The reporter callback has no parameter through which to reach the fixture, so SetUp points this
// at the running fixture's vector and TearDown sets it back to null. While it is null, reports are
// dropped.
thread_local std::vector<Report>* t_reports = nullptr;

// Copies the fields out of the report, so the vector holds nothing that points back into it. A
// null token text becomes an empty string.
void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back({report->errorNumber, report->flags, report->line,
                              report->token != nullptr ? report->token : ""});
}

// Widens unit by unit without decoding, so it is right for ASCII only. Texts with other characters
// are written as u"" literals and go through scan16.
std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Any unit from 128 up becomes a question mark, and so does a whole atom whose key is not a
// string. Comparing texts is therefore exact for ASCII alone.
std::string atomText(JsAtom* atom)
{
    JsValue key = JsAtom_key(atom);
    if (!JsValue_isString(key))
        return "?";
    JsString* s = JsValue_toString(key);
    const char16_t* chars = JsString_chars(s);
    std::string out;
    for (std::size_t i = 0; i < JsString_length(s); ++i)
        out += chars[i] < 128 ? static_cast<char>(chars[i]) : '?';
    return out;
}

// A copy of one token that stays valid after its stream is closed. The column is the zero-based
// index of the token's first unit in its line.
struct Tok {
    int type;
    unsigned line;
    unsigned column;
    std::string text;  // name/string atom, or number
    double number;
};

class Scanner : public ScriptEngineFixture {
public:
    void SetUp() override
    {
        // Calls the base EngineFixture directly and then starts the engine itself. If the start
        // fails fatally, SetUp returns here, before cx is used.
        EngineFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
    }
    void TearDown() override
    {
        // The engine stops while t_reports still points at the vector, so a report raised during
        // shutdown has somewhere to go.
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }
    // The mark is taken before the stream exists, so that close can give back what the stream
    // takes from the pool. There is one mark and one source, so a second open before close would
    // overwrite both.
    JsTokenStream* open(const std::u16string& text)
    {
        mark = JsArena_mark(&cx->tempPool);
        // The stream is handed a pointer into this member, which keeps the units alive even when
        // the caller passed a temporary.
        source = text;
        return JsTokenizer_newStream(cx, source.data(), source.size(), "test.js", 1, nullptr);
    }
    // The stream is closed before the pool is released, because the release takes back the pool
    // memory allocated since open.
    void close(JsTokenStream* ts)
    {
        JsTokenizer_closeStream(cx, ts);
        JsArena_release(&cx->tempPool, mark);
    }
    // Every token up to the end or an error.
    std::vector<Tok> scan(const std::string& text, std::uint32_t flags = 0)
    {
        return scan16(u16(text), flags);
    }
    std::vector<Tok> scan16(const std::u16string& text, std::uint32_t flags = 0)
    {
        std::vector<Tok> out;
        JsTokenStream* ts = open(text);
        if (ts == nullptr)
            return out;  // out of memory (reported)
        // The flags go in before the first token is read, so JsStream_operandExpected already
        // decides how a leading slash is scanned.
        ts->flags |= flags;
        // The bound keeps a scanner that never reaches its end from hanging the test. A list cut
        // off this way does not finish with TokEnd.
        for (int i = 0; i < 100000; ++i) {
            int type = JsTokenizer_getToken(cx, ts);
            JsToken* tp = JsTokenStream_current(ts);
            Tok t{type, tp->begin.line, tp->begin.index, "", 0};
            // The token type decides which part of value is read: the number for numbers and both
            // sharp tokens, the atom for names, strings and the keyword types. For other tokens
            // text stays empty and number stays 0.
            if (type == TokNumber || type == TokSharpDefine || type == TokSharpUse)
                t.number = tp->value.number;
            else if (type == TokName || type == TokString || (type >= TokValueKeyword && type != TokSharpDefine))
                t.text = type > 0 && tp->value.s.atom != nullptr ? atomText(tp->value.s.atom) : "";
            // The token is stored before the end test, so the list includes the closing TokEnd or
            // TokError. A text with one number therefore gives two entries.
            out.push_back(t);
            if (type <= 0)
                break;
        }
        close(ts);
        return out;
    }
    std::vector<int> types(const std::string& text, std::uint32_t flags = 0)
    {
        std::vector<int> out;
        for (const Tok& t : scan(text, flags))
            out.push_back(t.type);
        return out;
    }

    void* mark = nullptr;
    // Holds the text of the open stream and must not change until close.
    std::u16string source;
    std::vector<Report> reports;
};

TEST_F(Scanner, StreamLineEndsAndChunks)
{
    // CR, CR LF, U+2028 and U+2029 each end one line.
    std::u16string text = u"a\rb\r\nc\u2028d\u2029e";
    std::vector<Tok> toks = scan16(text);
    // Five names and the closing TokEnd.
    ASSERT_EQ(toks.size(), 6u);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(toks[i].type, TokName);
        EXPECT_EQ(toks[i].line, i + 1);
        EXPECT_EQ(toks[i].column, 0u);
    }
    // A 300-unit line ending in U+2028: chunks of 255 and 46, columns run on.
    std::u16string longLine(300, u' ');
    // x is at index 0, y at 299, the U+2028 at 300, and w starts the next line. The first chunk
    // takes units 0 to 254, the second units 255 to 300, which makes 46 with the line end.
    longLine[0] = u'x';
    longLine[299] = u'y';
    longLine += u"\u2028w";
    JsTokenStream* ts = open(longLine);
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokName);
    EXPECT_EQ(ts->lineLength, 255u);
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokName);
    // y is unit 44 of the second chunk, and 255 + 44 = 299: the column counts from the start of
    // the line, not of the chunk.
    EXPECT_EQ(JsTokenStream_current(ts)->begin.index, 299u);
    EXPECT_EQ(ts->lineLength, 46u);
    // The U+2028 that ended the line is stored as a plain line feed, so 46 units include it at
    // index 45.
    EXPECT_EQ(ts->lineStorage[45], u'\n');
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokName);
    EXPECT_EQ(JsTokenStream_current(ts)->begin.line, 2u);
    EXPECT_EQ(JsTokenStream_current(ts)->begin.index, 0u);
    close(ts);
    // A U+FEFF inside a string is dropped.
    toks = scan16(u"'a\uFEFFb'");
    EXPECT_EQ(toks[0].text, "ab");
}

// Names, strings, comments and white space are read in runs straight from
// the line: wherever a line's 255-unit chunk ends inside them, and with
// format controls (dropped) or pushed-back units among them, they give the
// tokens, texts, lines and columns of a unit-by-unit read.
TEST_F(Scanner, RunsAcrossChunkEndsAndFormatControls)
{
    // The range moves the chunk end through the whole first line. With a lead of 230 the CR is
    // unit 254, the last of the chunk, and its LF falls outside; with 255 the name begins the
    // second chunk; with 262 the chunk ends in the leading white space.
    for (unsigned lead = 230; lead <= 262; ++lead) {
        std::u16string text(lead, u' ');
        // A tab among the spaces shows that white space runs accept both, and that a tab counts as
        // one column, since the name must still start at column lead.
        text[lead / 2] = u'\t';
        text += u"name_$1 'str ing' /* c* \r\n**/ x // tail\n y";
        std::vector<Tok> toks = scan16(text);
        ASSERT_EQ(toks.size(), 5u) << lead;
        EXPECT_EQ(toks[0].type, TokName);
        EXPECT_EQ(toks[0].text, "name_$1") << lead;
        EXPECT_EQ(toks[0].line, 1u);
        EXPECT_EQ(toks[0].column, lead);
        EXPECT_EQ(toks[1].type, TokString);
        EXPECT_EQ(toks[1].text, "str ing") << lead;
        // Seven units of name and one space come before the opening quote.
        EXPECT_EQ(toks[1].column, lead + 8);
        EXPECT_EQ(toks[2].text, "x") << lead;
        EXPECT_EQ(toks[2].line, 2u) << lead;
        // The second line starts with the end of the comment, so the two stars, the slash and a
        // space take columns 0 to 3.
        EXPECT_EQ(toks[2].column, 4u) << lead;
        EXPECT_EQ(toks[3].text, "y") << lead;
        EXPECT_EQ(toks[3].line, 3u) << lead;
        EXPECT_EQ(toks[4].type, TokEnd);
    }
    // A name or string longer than a chunk is whole.
    std::string longName(600, 'n');
    // A digit past the first chunk end must continue the name, not start a number. The second copy
    // begins at column 601, so the chunk ends fall at other places in it.
    longName[299] = '7';
    EXPECT_EQ(scan(longName + " " + longName)[1].text, longName);
    EXPECT_EQ(scan("'" + longName + "'")[0].text, longName);
    // Format controls inside names, strings and comments are dropped.
    std::vector<Tok> toks = scan16(u"ab\u200Dcd 'e\u200Ef' /* \u200C */ g // \uFEFF\nh");
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[0].text, "abcd");
    EXPECT_EQ(toks[1].text, "ef");
    EXPECT_EQ(toks[2].text, "g");
    EXPECT_EQ(toks[3].text, "h");
    EXPECT_EQ(toks[3].line, 2u);
    // Units given back ("<!" not a comment opener) are read again before the line.
    EXPECT_EQ(types("a<!-b"), (std::vector<int>{TokName, TokRelational, TokUnary, TokMinus, TokName, TokEnd}));
    // Two letters follow the units given back, so a wrong order among the units would show in the
    // text as well as in the token types.
    toks = scan("a<!bc");
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[3].text, "bc");
}

TEST_F(Scanner, PeekSameLineAndErrors)
{
    JsTokenStream* ts = open(u"a\nb");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokName);
    // The peek had to read the line feed to see it, so the line number is already 2 although the
    // token is pushed back.
    EXPECT_EQ(JsTokenizer_peekTokenSameLine(cx, ts), TokEndOfLine);
    EXPECT_EQ(ts->lineNumber, 2u);
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokName);  // the pushed-back line feed is skipped
    EXPECT_EQ(JsTokenStream_current(ts)->begin.line, 2u);
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokEnd);
    // Reading past the end is allowed and gives TokEnd again.
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokEnd);
    close(ts);
    // Peeking over a pushed-back unit line feed keeps the line number.
    ts = open(u"a\n");
    JsTokenizer_getToken(cx, ts);
    unsigned line = ts->lineNumber;
    EXPECT_EQ(JsTokenizer_peekChar(ts), '\n');
    // A peeked line feed goes back as a unit, and the count must not keep the step made while
    // reading it, or the later real read would count that line twice.
    EXPECT_EQ(ts->lineNumber, line);
    close(ts);
    // After an error only TokError, and ungetToken does nothing.
    ts = open(u"a @ b");
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokName);
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokError);
    // After an error there is no token to give back. A lookahead of 1 here would let the next read
    // return something other than TokError.
    JsTokenizer_ungetToken(ts);
    EXPECT_EQ(ts->lookahead, 0u);
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokError);
    close(ts);
    // TokError was returned twice but reported once: the repeated read sees the stream's error
    // state and adds no report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, 144u);
    // The token text of the report runs from the offending unit to the end of the line.
    EXPECT_EQ(reports[0].token, "@ b");
    EXPECT_EQ(reports[0].line, 1u);
}

TEST_F(Scanner, Numbers)
{
    // Covers the choice of base and rounding: 010 is octal and gives 8, while 08 has a digit that
    // is not octal, so it is read as decimal with warning 145. The hexadecimal 0x20000000000001 is
    // 2^53 + 1, which a double cannot hold; the tie goes to the even neighbour 9007199254740992.
    struct Case {
        const char* text;
        double value;
        int warning;  // 145 or 0
    } cases[] = {
        {"010", 8, 0}, {"08", 8, 145}, {"09.5", 9.5, 145}, {"0x1F", 31, 0}, {"0X1f", 31, 0},
        {"1e+5", 100000, 0}, {".5", 0.5, 0}, {"0.1", 0.1, 0}, {"1.5e-3", 0.0015, 0},
        {"0x20000000000001", 9007199254740992.0, 0}, {"123456789012345678901", 123456789012345678901.0, 0},
    };
    for (const Case& c : cases) {
        reports.clear();
        std::vector<Tok> toks = scan(c.text);
        ASSERT_EQ(toks.size(), 2u) << c.text;
        EXPECT_EQ(toks[0].type, TokNumber) << c.text;
        // This is an exact comparison, so the scanner has to round 0.1 or 1.5e-3 to the same
        // double as the C++ literal.
        EXPECT_EQ(toks[0].number, c.value) << c.text;
        EXPECT_EQ(toks[1].type, TokEnd);
        if (c.warning != 0) {
            ASSERT_EQ(reports.size(), 1u) << c.text;
            EXPECT_EQ(reports[0].number, 145u);
            EXPECT_EQ(reports[0].flags, JsReport_warning);
        } else {
            EXPECT_TRUE(reports.empty()) << c.text;
        }
    }
    // A number ends at the first unit that cannot continue it, and a name may follow at once
    // without an error.
    EXPECT_EQ(types("12abc"), (std::vector<int>{TokNumber, TokName, TokEnd}));
    EXPECT_EQ(types("."), (std::vector<int>{TokDot, TokEnd}));
    reports.clear();
    // An exponent needs at least one digit.
    EXPECT_EQ(types("1e"), (std::vector<int>{TokError}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, 136u);
    // With warnings made errors, 08 fails.
    Js_setOptions(cx, JsOption_warningsAsErrors);
    // The report for 08 is now an error, so the number token is replaced by TokError.
    EXPECT_EQ(types("08"), (std::vector<int>{TokError}));
}

TEST_F(Scanner, StringsAndNames)
{
    // The C++ literal doubles each backslash. The scanner sees an octal, a hexadecimal and a
    // Unicode escape, each for unit 65.
    EXPECT_EQ(scan("'\\101\\x41\\u0041'")[0].text, "AAA");
    // Octal 400 is 256, more than an octal escape may hold. The escape therefore stops after two
    // digits: octal 40 is 32, a space, and the last 0 is an ordinary character.
    EXPECT_EQ(scan("'\\400'")[0].text, " 0");
    // An escape without a meaning of its own gives the letter itself.
    EXPECT_EQ(scan("'\\q\\b\\t'")[0].text, "q\b\t");
    // A backslash before a line end joins the two lines and leaves nothing in the text; under
    // version 110, below, the line feed is kept.
    EXPECT_EQ(scan("\"a\\\nb\"")[0].text, "ab");
    Js_setVersion(cx, 110);
    EXPECT_EQ(scan("\"a\\\nb\"")[0].text, "a\nb");
    Js_setVersion(cx, 0);
    EXPECT_EQ(scan("a\\u0062c")[0].text, "abc");
    std::vector<Tok> escapedIf = scan("\\u0069f");
    // A word written with an escape is never matched as a keyword here: it has the text of if but
    // the type of a name.
    EXPECT_EQ(escapedIf[0].type, TokName);
    EXPECT_EQ(escapedIf[0].text, "if");
    EXPECT_EQ(types("a\\u0020"), (std::vector<int>{TokName, TokEnd}));
    reports.clear();
    EXPECT_EQ(types("\\x"), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 144u);
    reports.clear();
    // A bare line feed inside quotes ends the scan, even though a closing quote follows on the
    // next line.
    EXPECT_EQ(types("'abc\n'"), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 138u);
    // Non-ASCII letters start names; U+1680 is not white space here.
    EXPECT_EQ(scan16(u"\u00e9t\u00e9")[0].type, TokName);
}

TEST_F(Scanner, KeywordsByVersion)
{
    EXPECT_EQ(types("instanceof export if typeof"),
              (std::vector<int>{TokInstanceof, TokExport, TokIf, TokUnary, TokEnd}));
    // The keyword set depends on the version: at 120 instanceof is an ordinary name, and at 110
    // export is one too.
    Js_setVersion(cx, 120);
    EXPECT_EQ(types("instanceof export"), (std::vector<int>{TokName, TokExport, TokEnd}));
    Js_setVersion(cx, 110);
    EXPECT_EQ(types("instanceof export"), (std::vector<int>{TokName, TokName, TokEnd}));
    Js_setVersion(cx, 0);
    // goto: a name; strict warning 132 only under the strict option.
    reports.clear();
    EXPECT_EQ(types("goto"), (std::vector<int>{TokName, TokEnd}));
    EXPECT_TRUE(reports.empty());
    Js_setOptions(cx, JsOption_strict);
    EXPECT_EQ(types("goto"), (std::vector<int>{TokName, TokEnd}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, 132u);
    // The warning carries both flags, and the token is still a name, so the script can go on.
    EXPECT_EQ(reports[0].flags, JsReport_warning | JsReport_strict);
    Js_setOptions(cx, JsOption_strict | JsOption_warningsAsErrors);
    EXPECT_EQ(types("goto"), (std::vector<int>{TokError}));
    // Turning warnings into errors removes the warning flag and leaves the strict one. The earlier
    // report is still in the vector, so the last one is checked.
    EXPECT_EQ(reports.back().flags, JsReport_strict);
    Js_setOptions(cx, 0);
    std::vector<Tok> t = scan("true");
    EXPECT_EQ(t[0].type, TokValueKeyword);
}

TEST_F(Scanner, OperatorsCommentsAndHtmlComments)
{
    // Operators of one kind share a token type: both >>>= and <<= give TokAssign, and !== gives
    // TokEquality.
    EXPECT_EQ(types("a >>>= b !== c <<= d && e || f"),
              (std::vector<int>{TokName, TokAssign, TokName, TokEquality, TokName, TokAssign, TokName, TokLogicalAnd,
                                TokName, TokLogicalOr, TokName, TokEnd}));
    EXPECT_EQ(types("a /* x\n y */ b // c\n d"), (std::vector<int>{TokName, TokName, TokName, TokEnd}));
    reports.clear();
    EXPECT_EQ(types("a /* open"), (std::vector<int>{TokName, TokError}));
    EXPECT_EQ(reports.at(0).number, 140u);
    // An arrow at the start of a line hides the rest of that line, so only x remains. After an
    // operand, as in the next check, the same units are a decrement and a greater-than sign.
    EXPECT_EQ(types("<!-- hidden\n-->also\nx"), (std::vector<int>{TokName, TokEnd}));
    EXPECT_EQ(types("a-->b"), (std::vector<int>{TokName, TokDecrement, TokRelational, TokName, TokEnd}));
    EXPECT_EQ(types("a <! b"), (std::vector<int>{TokName, TokRelational, TokUnary, TokName, TokEnd}));
    // Without JsStream_operandExpected a slash is a division.
    EXPECT_EQ(types("a / b"), (std::vector<int>{TokName, TokDivide, TokName, TokEnd}));
}

TEST_F(Scanner, RegExpLiteralsBecomeRegExpObjects)
{
    reports.clear();
    // The slash inside the brackets belongs to the character class and does not end the literal.
    EXPECT_EQ(types("/a[/]b/g", JsStream_operandExpected), (std::vector<int>{TokRegExp, TokEnd}));
    EXPECT_TRUE(reports.empty());
    // The token's atom holds a RegExp object of the literal.
    JsTokenStream* ts = open(u16("/x\\/y/mi"));
    ASSERT_NE(ts, nullptr);
    ts->flags |= JsStream_operandExpected;
    EXPECT_EQ(JsTokenizer_getToken(cx, ts), TokRegExp);
    JsToken* tp = JsTokenStream_current(ts);
    EXPECT_EQ(tp->value.s.op, static_cast<std::uint32_t>(JsOp_pushRegExp));
    JsValue key = JsAtom_key(tp->value.s.atom);
    // Null is excluded separately before the value is used as an object.
    ASSERT_TRUE(JsValue_isObject(key) && key != JsValue_null);
    JsObject* literal = JsValue_toObject(key);
    // The class is compared first, because the private pointer below is read as a JsRegExp.
    EXPECT_EQ(JsObject_getClass(literal), JsRegExp_getClass(cx));
    auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, literal));
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->flags, JsRegExp_multiline | JsRegExp_ignoreCase);
    // The source keeps its escape: x, backslash, slash and y are 4 units, with the backslash at
    // index 1. The enclosing slashes and the flags are not part of it.
    EXPECT_EQ(JsString_length(re->source), 4u);
    EXPECT_EQ(JsString_chars(re->source)[1], u'\\');
    close(ts);
    // Pattern errors are the regexp compiler's, reported on the stream.
    reports.clear();
    EXPECT_EQ(types("/a**/", JsStream_operandExpected), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 46u);
    reports.clear();
    EXPECT_EQ(types("/[b-a]/", JsStream_operandExpected), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 57u);
    reports.clear();
    // The pattern is fine here; the letter after the closing slash is not a known flag.
    EXPECT_EQ(types("/a/x", JsStream_operandExpected), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 142u);
    reports.clear();
    // A line end before the closing slash leaves the literal unterminated.
    EXPECT_EQ(types("/a\n/", JsStream_operandExpected), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 141u);
}

TEST_F(Scanner, SharpVariablesAndLineDirectives)
{
    std::vector<Tok> t = scan("#1= #1#");
    EXPECT_EQ(t[0].type, TokSharpDefine);
    EXPECT_EQ(t[0].number, 1);
    EXPECT_EQ(t[1].type, TokSharpUse);
    reports.clear();
    // The number, 2 to the 23rd, is refused as too large.
    EXPECT_EQ(types("#8388608="), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 143u);
    reports.clear();
    // A sharp number must be followed by an equals sign or a second sharp.
    EXPECT_EQ(types("#1x"), (std::vector<int>{TokError}));
    EXPECT_EQ(reports.at(0).number, 144u);
    reports.clear();
    Js_setOptions(cx, JsOption_strict);
    EXPECT_EQ(types("#1="), (std::vector<int>{TokSharpDefine, TokEnd}));
    // The strict option adds a report, but the define token still comes through.
    EXPECT_EQ(reports.at(0).number, 158u);
    // "@line" only with option 32, and only when the line ends after it.
    const char* text = "//@line 100 \"other.js\"\nx";
    Js_setOptions(cx, 0);
    EXPECT_EQ(scan(text)[0].line, 2u);
    Js_setOptions(cx, JsOption_atLine);
    JsTokenStream* ts = open(u16(text));
    ASSERT_EQ(JsTokenizer_getToken(cx, ts), TokName);
    EXPECT_EQ(JsTokenStream_current(ts)->begin.line, 100u);
    // The name is read before close, while the stream still exists.
    EXPECT_STREQ(ts->fileName, "other.js");
    close(ts);
    // Text after the file name turns the directive into an ordinary comment, and x keeps its real
    // line.
    EXPECT_EQ(scan("//@line 100 \"other.js\" junk\nx")[0].line, 2u);
}

// ---------------------------------------------------------------------------
// Real text

std::u16string readUtf8(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        unsigned cp = c;
        // The lead byte tells how many bytes follow, and its remaining low bits start the code
        // point. For C3 A9, extra is 1, C3 & 1F is 3, and 3 shifted by 6 plus 29 hexadecimal gives
        // U+00E9. A continuation byte with no lead becomes U+FFFD.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0)
            extra = 0, cp = 0xFFFD;
        else if (extra > 0)
            cp = c & (0x3F >> extra);
        ++i;
        // The second condition stops at the end of a file cut off inside a character; the bits
        // gathered so far are then used.
        for (int k = 0; k < extra && i < bytes.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
        // Splits a code point above the 16-bit range into a surrogate pair: U+1F600 less 0x10000
        // is 0xF600, giving D83D and DE00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Scans a whole file; returns the error number or 0. A "/" after something
// that ends an operand is a division; elsewhere an operand is expected.
unsigned scanFile(Scanner* fixture, JsContext* cx, const std::filesystem::path& path, std::size_t* count)
{
    std::u16string text = readUtf8(path);
    fixture->reports.clear();
    JsTokenStream* ts = fixture->open(text);
    if (ts == nullptr)
        return 1;
    // A script may begin with a regular expression, so the first slash is read as an operand.
    ts->flags |= JsStream_operandExpected;
    int type;
    *count = 0;
    for (;;) {
        // Remembered so that the next test can tell that this very token added exactly one report.
        std::size_t before = fixture->reports.size();
        type = JsTokenizer_getToken(cx, ts);
        if (type == TokError && fixture->reports.size() == before + 1 &&
            fixture->reports.back().number == JsError_regExpUnsupported) {
            // The literal was read whole: go on after it.
            fixture->reports.pop_back();
            // The error state is sticky and would make every later read fail, so it is cleared by
            // hand. The operand flag goes too, because a literal has just ended and a slash after
            // it is a division.
            ts->flags &= ~(JsStream_error | JsStream_operandExpected);
            ++*count;
            continue;
        }
        if (type <= 0)
            break;
        ++*count;
        // The choice rests on the previous token alone, as the scanner has no parser behind it
        // here.
        bool operandEnds = type == TokName || type == TokNumber || type == TokString || type == TokRightParen ||
                           type == TokRightBracket || type == TokRightBrace || type == TokValueKeyword ||
                           type == TokIncrement || type == TokDecrement;
        if (operandEnds)
            ts->flags &= ~JsStream_operandExpected;
        else
            ts->flags |= JsStream_operandExpected;
    }
    fixture->close(ts);
    unsigned error = 0;
    // Warnings do not count. Of several errors, the last one's number is kept.
    for (const Report& r : fixture->reports) {
        if ((r.flags & JsReport_warning) == 0)
            error = r.number;
    }
    // The value 1 stands for a failure with no error report, and also for a stream that could not
    // be opened, so a caller never mistakes either for success.
    return type == TokError ? (error != 0 ? error : 1) : 0;
}

std::vector<std::filesystem::path> jsFiles(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // A missing root gives an empty list, which the tests take to mean that the package is not
    // installed.
    if (!std::filesystem::exists(root, ec))
        return out;
    // Uses the error_code forms throughout, so an unreadable directory ends the walk with the
    // files found so far and does not throw.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".js")
            out.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes runs and their output comparable.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Scanner, DebianLibrariesTokenise)
{
    const char* roots[] = {"/usr/share/javascript/prototype", "/usr/share/javascript/scriptaculous",
                           "/usr/share/javascript/mootools", "/usr/share/javascript/openlayers"};
    std::size_t files = 0;
    for (const char* root : roots) {
        std::vector<std::filesystem::path> list = jsFiles(root);
        if (list.empty()) {
            std::printf("skipped %s: package not installed\n", root);
            continue;
        }
        for (const auto& path : list) {
            std::size_t count = 0;
            unsigned error = scanFile(this, cx, path, &count);
            ++files;
            // These libraries must scan to the end without an error, and the next check catches a
            // file that yields no token at all.
            EXPECT_EQ(error, 0u) << path;
            EXPECT_GT(count, 0u) << path;
        }
    }
    // One installed package is enough for the test to count; it is skipped only when no file was
    // scanned.
    if (files == 0)
        GTEST_SKIP() << "install libjs-prototype, libjs-scriptaculous, libjs-mootools, libjs-openlayers";
}

TEST_F(Scanner, SputnikAndNodeFilesNeverCrash)
{
    std::filesystem::path sputnik =
        TestData_sharedDir() / "testdata" / "sputnik" / "tests" / "Conformance" / "07_Lexical_Conventions";
    std::vector<std::filesystem::path> list = jsFiles(sputnik);
    std::vector<std::filesystem::path> node = jsFiles("/usr/lib/node_modules");
    if (list.empty() && node.empty())
        GTEST_SKIP() << "neither the sputnik suite nor the nodejs package is present";
    if (node.empty())
        std::printf("skipped /usr/lib/node_modules: package nodejs not installed\n");
    list.insert(list.end(), node.begin(), node.end());
    std::size_t errors = 0;
    for (const auto& path : list) {
        std::size_t count = 0;
        unsigned error = scanFile(this, cx, path, &count);
        // Tokens, or one numbered error (newer regexp syntax such as
        // lookbehinds is refused by the regexp compiler).
        if (error != 0) {
            ++errors;
            // Below 132 only the range 46 to 62 is accepted, so scanFile's unnumbered failure, 1,
            // fails the test.
            bool regExpError = (error >= 46 && error <= 62) || error == 139 || error == 201;
            EXPECT_TRUE(error >= 132u || regExpError) << path << " error " << error;
        }
    }
    // Files with an accepted error are counted and printed but do not fail the test.
    std::printf("%zu files, %zu with a scanning error\n", list.size(), errors);
}

}  // namespace

namespace {

// Every failing allocation during a scan ends in TokError (reported), never a
// crash, a leak or a wrong token.
TEST_F(Scanner, OutOfMemoryEndsInError)
{
    std::string text = "var s = '" + std::string(300, 'x') + "'; name2 = 1.5e300;";
    std::vector<Tok> expected = scan(text);
    // var, s, =, the string, a semicolon, name2, =, the number, a semicolon and TokEnd.
    ASSERT_EQ(expected.size(), 10u);
    // Each round makes a later allocation fail, until a round finishes without reaching its
    // failure.
    for (long n = 1; n < 200; ++n) {
        reports.clear();
        std::vector<Tok> got;
        bool reached = false;
        {
            // The inner block ends the forced failure before the results are checked.
            enginetest::FailNth fail(n);
            got = scan(text);
            reached = fail.reached();
        }
        if (!reached) {
            // The scan needed fewer than n allocations, so nothing failed and the result must be
            // complete. Larger values of n would only repeat this.
            EXPECT_EQ(got.size(), expected.size());
            break;
        }
        if (got.empty()) {
            EXPECT_FALSE(reports.empty());  // the stream could not be opened
        } else if (got.back().type == TokError) {
            // Tokens before the failure must be the right ones; the last entry is the error itself
            // and is left out.
            for (std::size_t i = 0; i + 1 < got.size(); ++i)
                EXPECT_EQ(got[i].type, expected[i].type);
        } else {
            // The failing allocation was one the scanner could do without, so no token may be
            // missing.
            EXPECT_EQ(got.size(), expected.size());
        }
    }
}

}  // namespace

namespace {

// Random texts over the characters that steer the scanner, with random
// options and versions: each scan ends in TokEnd or one reported error.
TEST_F(Scanner, RandomTextsEndCleanly)
{
    static const char16_t alphabet[] = u"ab09x.eE+-/*<>!=&|^%~?:;,()[]{}#@\\u'\"\n\r \t0178\u2028\uFEFF\u00e9\u0300";
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::uint32_t seed = 20261214;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, and some draws below use
        // just the lowest bit, so the low eight are dropped.
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        // The length is 0 to 39; an empty text must still give TokEnd.
        std::size_t length = next() % 40;
        // The array size includes the terminating zero, and the subtraction keeps it out of the
        // draw.
        for (std::size_t i = 0; i < length; ++i)
            text += alphabet[next() % (sizeof alphabet / sizeof alphabet[0] - 1)];
        Js_setOptions(cx, (next() & 1) != 0 ? JsOption_atLine | JsOption_strict : 0);
        Js_setVersion(cx, (next() & 1) != 0 ? 110 : 0);
        reports.clear();
        std::vector<Tok> toks = scan16(text, (next() & 1) != 0 ? std::uint32_t{JsStream_operandExpected} : 0u);
        ASSERT_FALSE(toks.empty());
        std::size_t errors = 0;
        for (const Report& r : reports)
            errors += (r.flags & JsReport_warning) == 0 ? 1 : 0;
        // A failed scan must have exactly one error report; warnings may come in any number.
        if (toks.back().type == TokError)
            EXPECT_EQ(errors, 1u);
        else
            EXPECT_EQ(toks.back().type, TokEnd);
    }
}

}  // namespace
