// The parser and the constant folder: folded trees of small programs, error
// numbers as a table, strict warnings, limits (clauses, arguments, nesting),
// then real scripts: Debian's JavaScript libraries, node's modules and the
// sputnik conformance tests. Regular-expression literals are still refused
// by the scanner, so the real-text tests replace each one by a string
// literal of the same length before parsing again.
#include "engine_fixture.h"
#include "script/compiler/parser.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "tests/support/shared_data.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// Holds the three fields of an engine report that the tests look at, copied by value so that
// nothing points back into the JsErrorReport once the reporter has returned.
struct Report {
    unsigned number;
    unsigned flags;
    unsigned line;
};
// recordReport gets no pointer to the test, so it finds the running fixture's vector here. It is
// null outside a fixture's SetUp and TearDown, and a report made then is dropped.
thread_local std::vector<Report>* t_reports = nullptr;

// Installed as the context's error reporter by SetUp. Errors and warnings go into one list in the
// order they are reported; parse16 separates them later by the warning flag.
void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back({report->errorNumber, report->flags, report->line});
}

JsClass makeGlobalClass()
{
    // The value initialization zeroes every member that is not set below, so only the name and the
    // stub hooks differ from null.
    JsClass cls{};
    cls.name = u"global";
    cls.addProperty = cls.delProperty = cls.getProperty = cls.setProperty = Js_propertyStub;
    cls.enumerate = Js_enumerateStub;
    cls.resolve = Js_resolveStub;
    cls.convert = Js_convertStub;
    cls.finalize = Js_finalizeStub;
    return cls;
}
// Has static storage because SetUp hands its address to JsObject_create, so the class outlives the
// objects made from it.
const JsClass kGlobalClass = makeGlobalClass();

// Widens byte by byte without decoding, so it is for ASCII sources only. Where char is signed, a
// byte of 0x80 or above would turn into 0xFF80 or above; file contents go through utf8ToUtf16
// instead.
std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Decodes UTF-8 by taking the sequence length from the lead byte and then adding six bits per
// following byte. E2 82 AC, for example, starts as cp 2 with extra 2, becomes 0x82 and then
// 0x20AC. A damaged file still gives some text instead of an error.
std::u16string utf8ToUtf16(const std::string& bytes)
{
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i++]);
        unsigned cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A continuation byte with no lead byte before it becomes one U+FFFD, and decoding goes on
        // with the next byte.
        if (c >= 0x80 && c < 0xC0) {
            cp = 0xFFFD;
            extra = 0;
        } else if (extra > 0) {
            // Keeps only the payload bits of the lead byte: the mask is 0x1F for one following
            // byte, 0x0F for two and 0x07 for three.
            cp = c & (0x3Fu >> extra);
        }
        // The bound on i keeps a sequence that is cut off at the end of the input from reading
        // past it.
        for (int k = 0; k < extra && i < bytes.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3Fu);
        // Three following bytes can carry up to 0x1FFFFF, and the surrogate split below only works
        // up to 0x10FFFF.
        if (cp > 0x10FFFF)
            cp = 0xFFFD;
        // Code points above 0xFFFF need a surrogate pair. U+1F600 becomes 0xF600 after the
        // subtraction, which gives 0xD83D and 0xDC00 + 0x200 = 0xDE00.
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

// Text callback for JsParser_dumpTree; data is the std::string to extend. The explicit length
// means that the text needs no terminator.
void appendSink(const char* text, std::size_t length, void* data)
{
    static_cast<std::string*>(data)->append(text, length);
}

// Dumps each folded statement into the hook data (a std::string).
bool dumpStatement(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    JsParser_dumpTree(cx, node, 0, appendSink, cg->hookData);
    return true;
}

// What one parse gave, copied out of the token stream and the report list so that it stays valid
// after the stream is closed and the arena released. An error of 0 with ok false means that the
// parse failed without reporting an error.
struct Outcome {
    bool ok = false;
    unsigned error = 0;       // the first error's number
    unsigned errorLine = 0;
    unsigned errorColumn = 0;  // of the current token (wraps at 65536)
    std::vector<unsigned> warnings;
    std::string tree;
    // Where the scanner refused a regular-expression literal (error 203).
    unsigned regExpLine = 0;
    // Columns within regExpLine, counted from 0, with the end exclusive. They are not wrapped,
    // unlike errorColumn, so maskRegExp can use them as offsets from the start of the line.
    unsigned regExpBegin = 0;
    unsigned regExpEnd = 0;
};

// Gives each test a fresh engine with a global object and the standard classes, and offers ways to
// parse text and look at the result. The report list always belongs to the latest parse, because
// parse16 clears it first.
class Parser : public ScriptEngineFixture {
public:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Stops SetUp when the engine did not start, since everything below needs cx.
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        // The global object has to exist before Js_initStandardClasses, which is given it as the
        // place for the standard classes.
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
    }
    void TearDown() override
    {
        // The engine stops while t_reports is still set, so that a report made during the shutdown
        // lands in a live vector.
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }

    // Runs one whole compile: opens a stream over the text, parses it with a generator whose hook
    // only dumps, then copies error, positions and warnings into the Outcome. With dump false the
    // hook is null and the tree stays empty, which suits the huge and the real inputs.
    Outcome parse16(const std::u16string& text, std::uint32_t options = 0, bool dump = true)
    {
        Outcome out;
        reports.clear();
        Js_setOptions(cx, options);
        // What is taken from the temporary pool after this mark is given back at the end of the
        // function, so many parses in one test don't pile up memory. Anything needed later must be
        // copied into out before that.
        void* mark = JsArena_mark(&cx->tempPool);
        JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), "test.js", 1, nullptr);
        if (ts == nullptr)
            return out;
        JsCodeGenerator cg;
        JsCodeGenerator_init(&cg, dump ? dumpStatement : nullptr, &out.tree);
        out.ok = JsParser_compileTokenStream(cx, global, ts, &cg);
        if (!out.ok && reports.size() > 0) {
            // Warnings may stand in the list before the error that ended the parse, so the search
            // goes to the first report without the warning flag.
            for (const Report& r : reports) {
                if ((r.flags & JsReport_warning) == 0) {
                    out.error = r.number;
                    out.errorLine = r.line;
                    break;
                }
            }
            // Must be read before the stream is closed, because the current token belongs to it.
            out.errorColumn = JsTokenStream_current(ts)->begin.index;
            if (out.error == JsError_regExpUnsupported) {
                JsToken* tp = JsTokenStream_current(ts);
                out.regExpLine = out.errorLine;
                // The end comes from the reading position and the begin from the end minus the
                // token's length. The cast makes the length right even when the 16-bit column
                // wrapped inside the token: a begin of 65530 and an end of 4 give 10.
                out.regExpEnd = unwrappedEnd(ts);
                out.regExpBegin = out.regExpEnd - static_cast<std::uint16_t>(tp->end.index - tp->begin.index);
            }
        }
        // Warnings are collected for successful parses too, which is what the strict tests check.
        for (const Report& r : reports) {
            if ((r.flags & JsReport_warning) != 0)
                out.warnings.push_back(r.number);
        }
        JsTokenizer_closeStream(cx, ts);
        JsArena_release(&cx->tempPool, mark);
        // Back to no options, so that tests which call the parser directly on this context are not
        // affected by an earlier strict parse.
        Js_setOptions(cx, 0);
        return out;
    }
    // Shorthand for short ASCII sources; it always dumps the tree.
    Outcome parse(const std::string& text, std::uint32_t options = 0) { return parse16(u16(text), options); }

    // Parses real text, replacing each refused regular-expression literal by
    // a string literal of the same length (so positions stay): first every
    // literal a plain token scan finds, then any the parse still meets.
    Outcome parseMasked(std::u16string text)
    {
        // Masks most literals in one pass; without it each literal would cost a complete parse in
        // the loop below.
        maskScannedRegExps(&text);
        // Each round masks the one literal that stopped the parse, so the next round gets past it.
        // The count bounds the work on a text with very many such literals.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            Outcome out = parse16(text, 0, false);
            if (out.error != JsError_regExpUnsupported)
                return out;
            // When the reported position does not hold a literal that can be masked, the text is
            // unchanged and another parse would stop at the same place, so the error 203 outcome
            // is returned.
            if (!maskRegExp(&text, lineStarts(text), out.regExpLine, out.regExpBegin, out.regExpEnd))
                return out;
        }
        return parse16(text, 0, false);
    }

    // The column after the current token without the 16-bit wrap of token
    // positions (long minified lines).
    static unsigned unwrappedEnd(const JsTokenStream* ts)
    {
        // Characters taken from the line buffer but pushed back again are not part of the token,
        // hence the subtraction. With linePosition 70000, next 25 past base and one character
        // pushed back, the result is 70024.
        return ts->linePosition + static_cast<unsigned>(ts->lineBuffer.next - ts->lineBuffer.base) - ts->ungetCount;
    }

    // Gives the offset of each line's first character, indexed by line number. Entry 0 is only a
    // filler, so entry 1 is the first line; "a\r\nb" gives 0, 0, 3.
    static std::vector<std::size_t> lineStarts(const std::u16string& text)
    {
        std::vector<std::size_t> starts{0, 0};  // lines count from 1
        for (std::size_t at = 0; at < text.size(); ++at) {
            char16_t c = text[at];
            // A CR followed by LF is one line end, which is counted at the LF. Counting both would
            // shift the number of every later line.
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                continue;
            if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029)
                starts.push_back(at + 1);
        }
        return starts;
    }

    // Overwrites the literal at the given line and columns with a string literal of equal length,
    // so /a"b/ becomes "xxx" in quotes. Filling the inside with x removes quotes and backslashes
    // that would upset the string. Returns false and leaves the text alone if the position does
    // not fit.
    static bool maskRegExp(std::u16string* text, const std::vector<std::size_t>& starts, unsigned line,
                           unsigned begin, unsigned end)
    {
        if (line == 0 || line >= starts.size())
            return false;
        std::size_t at = starts[line];
        // The limit is the start of the next line, or the end of the text for the last line, so a
        // wrong length can't spill into another line.
        std::size_t lineEnd = line + 1 < starts.size() ? starts[line + 1] : text->size();
        std::size_t length = end - begin;
        std::size_t p = at + begin;
        // The range test comes before the character is read, so p is inside the text by then. The
        // slash confirms that the computed column is right, and a length below 2 has no room for
        // both quotes.
        if (p >= lineEnd || (*text)[p] != '/' || p + length > lineEnd || length < 2)
            return false;
        (*text)[p] = '"';
        for (std::size_t k = 1; k + 1 < length; ++k)
            (*text)[p + k] = 'x';
        (*text)[p + length - 1] = '"';
        return true;
    }

    // One token scan (an operand is expected after anything but an operand's
    // end) that masks every regular-expression literal it meets.
    void maskScannedRegExps(std::u16string* text)
    {
        struct Span {
            unsigned line, begin, end;
        };
        // Positions are only gathered during the scan. The stream was opened on the text's own
        // buffer, so the text is changed after the stream has been closed.
        std::vector<Span> spans;
        {
            reports.clear();
            void* mark = JsArena_mark(&cx->tempPool);
            JsTokenStream* ts = JsTokenizer_newStream(cx, text->data(), text->size(), "scan.js", 1, nullptr);
            if (ts == nullptr)
                return;
            // At the start of a program a slash can only begin a regular expression, not a
            // division.
            ts->flags |= JsStream_operandExpected;
            for (;;) {
                std::size_t before = reports.size();
                int type = JsTokenizer_getToken(cx, ts);
                JsToken* tp = JsTokenStream_current(ts);
                if (type == TokError) {
                    // Comparing the size makes sure that the last report came from this very
                    // token. Without it, an error that reports nothing could be mistaken for an
                    // earlier refused literal, or back() could be called on an empty list.
                    if (reports.size() > before && reports.back().number == JsError_regExpUnsupported) {
                        unsigned end = unwrappedEnd(ts);
                        spans.push_back({reports.back().line,
                                         end - static_cast<std::uint16_t>(tp->end.index - tp->begin.index), end});
                        // Clearing the error flag lets the scan go on behind the literal. The
                        // literal itself is an operand, so a slash right after it, as in /a/ / 2,
                        // must be read as division.
                        ts->flags &= ~(JsStream_error | JsStream_operandExpected);
                        continue;
                    }
                    // Any other error ends the scan. Literals beyond this point are left to the
                    // parse loop in parseMasked.
                    break;
                }
                if (type == TokEnd)
                    break;
                // The scanner can't tell division from a literal by itself; the parser normally
                // tells it. Here the previous token decides: in a / b the name makes the slash a
                // division, in (/b/) the parenthesis makes it a literal. After a closing
                // parenthesis or brace it is taken as division, so the literal in if (x)
                // /b/.test(y) is left to the parse loop in parseMasked.
                bool operandEnds = type == TokName || type == TokNumber || type == TokString ||
                                   type == TokRightParen || type == TokRightBracket || type == TokRightBrace ||
                                   type == TokValueKeyword || type == TokIncrement || type == TokDecrement;
                if (operandEnds)
                    ts->flags &= ~JsStream_operandExpected;
                else
                    ts->flags |= JsStream_operandExpected;
            }
            JsTokenizer_closeStream(cx, ts);
            JsArena_release(&cx->tempPool, mark);
            // Drops the refusals recorded by the scan, which say nothing about the parse that
            // follows.
            reports.clear();
        }
        if (spans.empty())
            return;
        // One table serves all spans, since masking changes neither the length of the text nor its
        // line ends.
        std::vector<std::size_t> starts = lineStarts(*text);
        for (const Span& span : spans)
            maskRegExp(text, starts, span.line, span.begin, span.end);
    }

    JsObject* global = nullptr;
    // Filled through t_reports. Tests may read it after a parse, up to the next one.
    std::vector<Report> reports;
};

// Reads in binary mode, so line ends arrive as they are in the file. A file that can't be opened
// gives an empty string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Collects the .js files below root, at any depth. A root that does not exist gives an empty list,
// which the callers take as a reason to skip.
std::vector<std::filesystem::path> jsFiles(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec))
        return out;
    // The overloads with an error code don't throw; an error while walking ends the loop and keeps
    // the files found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".js")
            out.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes runs and their messages repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------------------
// Trees

TEST_F(Parser, FoldedTrees)
{
    // Some rows show what must not be folded. x + 1 + 2 keeps its numbers apart, because x may be
    // a string, and then the sum is a concatenation from left to right. if (0) { var v; } keeps
    // its dead branch because the declaration counts even if the branch never runs, while if (0)
    // f(); shrinks to an empty statement.
    struct Case {
        const char* source;
        // The exact dump, one line per node and two more spaces per level: token kind, arity,
        // opcode, value and source range. The range is line:column with columns from 0 and an
        // exclusive end.
        const char* tree;
    };
    // The folded values follow the language's arithmetic. "a" + 1 + 2 goes left to right and gives
    // "a12", but 1 + 2 + "a" gives "3a". 1 << 33 uses only the low five bits of the count, so it
    // shifts by 1 and gives 2. -1 >>> 0 is unsigned, 4294967295. -5 % 3 takes the sign of the
    // dividend, and 1 / -0 gives -Infinity only if the folder keeps negative zero.
    const Case cases[] = {
        {"x - y - z", "semicolon unary op 0 @1:0-1:9\n"
                      "  minus list op 28 count 3 flags 0 @1:0-1:9\n"
                      "    name name op 59 \"x\" @1:0-1:1\n"
                      "    name name op 59 \"y\" @1:4-1:5\n"
                      "    name name op 59 \"z\" @1:8-1:9\n"},
        {"\"a\" + 1 + 2", "semicolon unary op 0 @1:0-1:11\n  string nullary op 61 \"a12\" @1:0-1:11\n"},
        {"1 + 2 + \"a\"", "semicolon unary op 0 @1:0-1:11\n  string nullary op 61 \"3a\" @1:0-1:11\n"},
        {"x + 1 + 2", "semicolon unary op 0 @1:0-1:9\n"
                      "  plus list op 27 count 3 flags 2 @1:0-1:9\n"
                      "    name name op 59 \"x\" @1:0-1:1\n"
                      "    number nullary op 60 1 @1:4-1:5\n"
                      "    number nullary op 60 2 @1:8-1:9\n"},
        {"-1 >>> 0", "semicolon unary op 0 @1:0-1:8\n  number nullary op 60 4294967295 @1:0-1:8\n"},
        {"1 << 33", "semicolon unary op 0 @1:0-1:7\n  number nullary op 60 2 @1:0-1:7\n"},
        {"1 + 2 * 3", "semicolon unary op 0 @1:0-1:9\n  number nullary op 60 7 @1:0-1:9\n"},
        {"if (0) f(); else g();", "semicolon unary op 0 @1:0-1:20\n"
                                  "  lp list op 58 count 1 flags 0 @1:17-1:20\n"
                                  "    name name op 59 \"g\" @1:17-1:18\n"},
        {"if (0 / 0) f(); else g();", "semicolon unary op 0 @1:0-1:24\n"
                                      "  lp list op 58 count 1 flags 0 @1:21-1:24\n"
                                      "    name name op 59 \"g\" @1:21-1:22\n"},
        {"if (0) f();", "semicolon unary op 0 @1:0-1:10\n"},
        {"if (0) { var v; }", "if ternary op 0 @1:0-1:15\n"
                              "  number nullary op 60 0 @1:4-1:5\n"
                              "  lc list op 0 count 1 flags 0 @1:7-1:15\n"
                              "    var list op 127 count 1 flags 4 @1:9-1:14\n"
                              "      name name op 59 \"v\" attrs 4 @1:13-1:14\n"
                              "  (null)\n"},
        {"0 ? a : b", "semicolon unary op 0 @1:0-1:9\n  name name op 59 \"b\" @1:0-1:9\n"},
        {"this ? a : b", "semicolon unary op 0 @1:0-1:12\n"
                         "  question ternary op 0 @1:0-1:12\n"
                         "    primary nullary op 65 @1:0-1:4\n"
                         "    name name op 59 \"a\" @1:7-1:8\n"
                         "    name name op 59 \"b\" @1:11-1:12\n"},
        {"for (var i = 0 in o);", "for binary op 0 @1:0-1:21\n"
                                  "  in binary op 0 @1:15-1:19\n"
                                  "    var list op 127 count 1 flags 12 @1:5-1:14\n"
                                  "      name name op 109 \"i\" attrs 4 @1:9-1:14\n"
                                  "        number nullary op 60 0 @1:13-1:14\n"
                                  "    name name op 59 \"o\" @1:18-1:19\n"
                                  "  semicolon unary op 0 @1:20-1:21\n"},
        {"x || y || z", "semicolon unary op 0 @1:0-1:11\n"
                        "  or binary op 68 @1:0-1:11\n"
                        "    name name op 59 \"x\" @1:0-1:1\n"
                        "    or binary op 68 @1:5-1:11\n"
                        "      name name op 59 \"y\" @1:5-1:6\n"
                        "      name name op 59 \"z\" @1:10-1:11\n"},
        {"~5, !0, !2, -(3), 5 % 0, -5 % 3, \"3\" - 1, 1 / -0",
         "semicolon unary op 0 @1:0-1:48\n"
         "  comma list op 0 count 8 flags 0 @1:0-1:48\n"
         "    number nullary op 60 -6 @1:0-1:2\n"
         "    primary nullary op 67 @1:4-1:6\n"
         "    primary nullary op 66 @1:8-1:10\n"
         "    unary unary op 34 @1:12-1:16\n"
         "      rp unary op 0 @1:13-1:16\n"
         "        number nullary op 60 3 @1:14-1:15\n"
         "    number nullary op 60 NaN @1:18-1:23\n"
         "    number nullary op 60 -2 @1:25-1:31\n"
         "    number nullary op 60 2 @1:33-1:40\n"
         "    number nullary op 60 -Infinity @1:42-1:48\n"},
        {"o[\"p\"]; f()++;", "semicolon unary op 0 @1:0-1:6\n"
                             "  dot name op 53 \"p\" @1:0-1:6\n"
                             "    name name op 59 \"o\" @1:0-1:1\n"
                             "semicolon unary op 0 @1:8-1:13\n"
                             "  increment unary op 49 @1:8-1:13\n"
                             "    lp list op 132 count 1 flags 0 @1:8-1:11\n"
                             "      name name op 59 \"f\" @1:8-1:9\n"},
        {"[,]; #1=[#1#];", "semicolon unary op 0 @1:0-1:3\n"
                           "  rb list op 0 count 1 flags 16 @1:0-1:3\n"
                           "    comma nullary op 0 @1:1-1:2\n"
                           "semicolon unary op 0 @1:8-1:13\n"
                           "  rb list op 0 count 2 flags 0 @1:8-1:13\n"
                           "    sharpdef unary op 0 #1 @1:5-1:8\n"
                           "    sharpuse nullary op 0 #1 @1:9-1:12\n"},
    };
    for (const Case& c : cases) {
        Outcome out = parse(c.source);
        EXPECT_TRUE(out.ok) << c.source << " error " << out.error;
        EXPECT_EQ(out.tree, c.tree) << c.source;
    }
}

// x = 1 on one line and ; on the next: the ; ends the first statement.
TEST_F(Parser, AutomaticSemicolons)
{
    EXPECT_TRUE(parse("x = 1\ny = 2").ok);
    Outcome out = parse("x = 1\n; y = 2");
    EXPECT_TRUE(out.ok);
    // Each of the two assignments dumps four lines. If the ; on the second line were taken as a
    // statement of its own, it would add another line.
    EXPECT_EQ(std::count(out.tree.begin(), out.tree.end(), '\n') - 0, 8);
    // The line break keeps ++ from being a postfix operator of x, so it belongs to y.
    EXPECT_TRUE(parse("x\n++y").ok);
    // No semicolon is needed after the closing parenthesis of do-while, even with another
    // statement on the same line.
    EXPECT_TRUE(parse("do x++; while (y) z()").ok);
    EXPECT_TRUE(parse("a = function () { return 1 }\nb = 2").ok);
}

// ---------------------------------------------------------------------------
// Errors

TEST_F(Parser, ErrorNumbers)
{
    struct Case {
        const char* source;
        // The plain number of the first report that is not a warning. Numbers are used instead of
        // names so that a renumbering of the errors shows up here.
        unsigned error;
    };
    // Many rows sit next to an accepted form in the list further down. continue L fails with 123
    // when L labels a plain block, while break L is fine there; a const clashes with a later var
    // of the same name, but two vars don't. In the throw row the line break ends the statement
    // before any expression, hence the syntax error 133.
    const Case cases[] = {
        {"x = 1 y = 2", 109},
        {"a; }", 133},
        {"L: { continue L; }", 123},
        {"continue;", 123},
        {"break;", 122},
        {"L: L: ;", 126},
        {"break M;", 121},
        {"return", 124},
        {"return 1;", 124},
        {"1 = 2", 129},
        {"x + y = z", 129},
        {"1++", 130},
        {"++(a + b)", 130},
        {"#1=5", 134},
        {"#1=#2=[]", 134},
        {"const k; var k;", 155},
        {"function f(a) { const a; }", 164},
        {"for (var i, j in o);", 117},
        {"for (const k in o);", 117},
        {"for (1 in o);", 117},
        {"({(a): 1})", 131},
        {"if x", 74},
        {"if (x", 75},
        {"switch (x) { default: ; default: ; }", 114},
        {"switch (x) { y; }", 116},
        {"try { }", 98},
        {"try { } catch (e) { } catch (f) { }", 118},
        {"catch (e) { }", 119},
        {"finally { }", 120},
        {"throw\n1", 133},
        {"o.", 77},
        {"a[1", 78},
        {"f(1 2)", 104},
        {"[1 2]", 105},
        {"({a 1})", 106},
        {"({a: 1 b: 2})", 107},
        {"(1", 108},
        {"a ? b", 103},
        {"var 1;", 102},
        {"var x += 1;", 128},
        {"function (", 70},
        {"function f(a b) {}", 71},
        {"function f() }", 72},
        {"function f() { ", 73},
        {"function f", 69},
        {"{ a;", 101},
        {"with x", 99},
        {"import a;", 113},
        {"import a.*.b;", 113},
        {"export 1;", 79},
        {"var x = /re(/;", 54},
    };
    for (const Case& c : cases) {
        Outcome out = parse(c.source);
        EXPECT_FALSE(out.ok) << c.source;
        EXPECT_EQ(out.error, c.error) << c.source;
    }
    // Accepted neighbours of the cases above.
    for (const char* source : {"L: { break L; }", "L: while (1) { continue L; }", "L: M: for (;;) continue L;",
                               "const k; var j;", "function f(a) { var a; }", "function f(a, a) {}",
                               "var x; var x;", "function f() { if (t) { function g() {} } var g; }",
                               "export *; export a, b; import a.b, a[\"c\"], a.*;", "#1=x", "({a: 1,})",
                               "({1: 2, \"b\": 3})", "new F; new F()(); new new F()()"}) {
        Outcome out = parse(source);
        EXPECT_TRUE(out.ok) << source << " error " << out.error;
    }
}

TEST_F(Parser, StrictWarningsOnlyUnderTheOption)
{
    // Each source is legal, so the number names a warning and the parse itself has to succeed with
    // and without the option.
    struct Case {
        const char* source;
        unsigned warning;
    };
    // Number 110 covers functions that return a value on one path and none on another: a bare
    // return after return 1, a switch without default, a loop that may not run. The same finding
    // in a function without a name has its own number, 157.
    const Case cases[] = {
        {"function x() {} var x;", 155},
        {"function f(a, a) {}", 111},
        {"function f(a) { var a; }", 127},
        {"if (x = y) ;", 112},
        {"({a: 1,})", 161},
        {"function f() { return 1; return; }", 110},
        {"function f(x) { switch (x) { case 1: return 1; } }", 110},
        {"function f(x) { while (x) { return 1; } }", 110},
        {"a = function (x) { if (x) return 1; else g(); }", 157},
    };
    for (const Case& c : cases) {
        Outcome quiet = parse(c.source);
        EXPECT_TRUE(quiet.ok) << c.source;
        EXPECT_TRUE(quiet.warnings.empty()) << c.source;
        Outcome strict = parse(c.source, JsOption_strict);
        EXPECT_TRUE(strict.ok) << c.source;
        // Looks anywhere in the list, so a row does not depend on whether the source causes
        // further warnings.
        EXPECT_NE(std::find(strict.warnings.begin(), strict.warnings.end(), c.warning), strict.warnings.end())
            << c.source;
    }
    // No warning where the function always returns, or the test compares.
    for (const char* source : {"function f(x) { if (x) return 1; }", "if (x = y == z) ;",
                               "function f(x) { switch (x) { case 1: return 1; default: return 2; } }",
                               "function f() { try { return 1; } finally { } }"}) {
        // In if (x = y == z) the assigned value is itself a comparison, so the condition does not
        // draw the warning for a mistyped equality test.
        Outcome strict = parse(source, JsOption_strict);
        EXPECT_TRUE(strict.ok) << source;
        EXPECT_TRUE(strict.warnings.empty()) << source;
    }
    // A var after a var is no redeclaration to warn about.
    EXPECT_TRUE(parse("var x; var x;", JsOption_strict).warnings.empty());
    // Warnings become errors under option 2.
    Outcome out = parse("function x() {} var x;", JsOption_strict | JsOption_warningsAsErrors);
    // The source is the first row of the table above, where it only warned. parse16 puts a report
    // into error only if it lacks the warning flag, so this also checks that the flag is gone.
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, 155u);
}

// Version 120 (and other old versions) rewrite an assignment condition into
// an equality test with the version's operator.
TEST_F(Parser, OldVersionsRewriteAssignmentConditions)
{
    // The version belongs to the context, so it is set back right after the parse and before the
    // first ASSERT, which could leave the test early.
    Js_setVersion(cx, 120);
    Outcome out = parse("if (x = y) ;");
    Js_setVersion(cx, 0);
    ASSERT_TRUE(out.ok);
    // The leading spaces are part of the check: two put the equality node directly under the if,
    // four in the next check put x directly under the equality.
    EXPECT_NE(out.tree.find("  equality binary op 72"), std::string::npos) << out.tree;
    EXPECT_NE(out.tree.find("    name name op 59 \"x\""), std::string::npos) << out.tree;
}

// Locals: parameters and variables are hidden properties of the function's
// object, counted by the function record; heavyweight marking.
TEST_F(Parser, FunctionLocalsAndFlags)
{
    // The function record of the last function statement that the hook saw.
    JsFunction* seen = nullptr;
    // Statement hook that picks the function record out of a compiled declaration instead of
    // dumping it. Other statements pass through without effect.
    struct Hook {
        static bool take(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
        {
            if (node->type == TokFunction) {
                // The function object is the key of the atom in the node, and the record is
                // reached from that object.
                JsObject* object = JsValue_toObject(JsAtom_key(node->u.function.functionAtom));
                *static_cast<JsFunction**>(cg->hookData) = JsFunction_ofObject(cx, object);
                *reinterpret_cast<std::uint32_t*>(&node->offset) = node->u.function.bodyFlags;
            }
            return true;
        }
    };
    // Compiles like parse16 but with its own hook, and returns a copy of the parse context, whose
    // counters and flags the checks at the end of the test need after the stream is closed.
    auto compile = [&](const char* source) -> JsParseContext {
        // Cleared first, so that a source whose function never reaches the hook fails at the
        // ASSERT_NE and does not show the record of the previous source.
        seen = nullptr;
        std::u16string text = u16(source);
        void* mark = JsArena_mark(&cx->tempPool);
        JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), "t.js", 1, nullptr);
        JsCodeGenerator cg;
        JsCodeGenerator_init(&cg, Hook::take, &seen);
        EXPECT_TRUE(JsParser_compileTokenStream(cx, global, ts, &cg)) << source;
        JsTokenizer_closeStream(cx, ts);
        JsArena_release(&cx->tempPool, mark);
        return cg.parse;
    };
    compile("function f(a, b, a) { var x, y; function g() {} var x; }");
    ASSERT_NE(seen, nullptr);
    // The repeated name a still takes a place of its own, because arguments are passed by
    // position. The second var x, by contrast, adds no variable.
    EXPECT_EQ(seen->nargs, 3u);
    EXPECT_EQ(seen->nvars, 3u);  // x, y and g
    // Bit 0x80 is the heavyweight mark. An ordinary function declared at the top level of the body
    // does not set it.
    EXPECT_EQ(seen->flags & 0x80, 0);
    compile("function f() { eval(s); }");
    ASSERT_NE(seen, nullptr);
    // A direct call of eval can reach the locals by name, so the function is marked.
    EXPECT_EQ(seen->flags & 0x80, 0x80);
    compile("function f() { var arguments = 1; }");
    ASSERT_NE(seen, nullptr);
    // Declaring arguments takes no variable slot, but it marks the function as heavyweight.
    EXPECT_EQ(seen->nvars, 0u);
    EXPECT_EQ(seen->flags & 0x80, 0x80);
    compile("function f() { o.eval(s); (eval)(s); }");
    ASSERT_NE(seen, nullptr);
    // Neither a method that happens to be named eval nor a parenthesized (eval) counts as the
    // direct call that sets the mark.
    EXPECT_EQ(seen->flags & 0x80, 0);
    compile("function f() { if (t) { function g() {} } var g; }");
    ASSERT_NE(seen, nullptr);
    // A function declared inside a nested block sets the mark even though a var of the same name
    // follows.
    EXPECT_EQ(seen->flags & 0x80, 0x80);
    // Uses of declared top-level names, and those inside loops; not inside
    // with, nor of a catch variable, nor of undeclared names.
    JsParseContext pc = compile("var a, e; a; b; while (x) { a; } with (o) a; try {} catch (e) { e; }");
    // The two uses are the plain a; and the a inside the while loop, and only the latter is a
    // loopy use. b is undeclared, the a under with might be a property of o, and e in the catch
    // block is the catch variable.
    EXPECT_EQ(pc.globalUses, 2u);
    EXPECT_EQ(pc.loopyGlobalUses, 1u);
    EXPECT_EQ(pc.flags & JsParse_heavyweight, JsParse_heavyweight);  // the with statement
}

// Function-constructor bodies: statements go to the emit hook one at a time
// and text after a "}" that closes nothing is ignored (a hook makes the
// compile a parse-only check).
TEST_F(Parser, FunctionBodyEntry)
{
    // An empty function to compile into; the body's variables are then counted in its record.
    JsFunction* fun = JsFunction_new(cx, nullptr, nullptr, 0, 0, global, nullptr);
    ASSERT_NE(fun, nullptr);
    // Counts the statements handed over, through the int that hookData points to.
    struct Count {
        static bool take(JsContext*, JsCodeGenerator* cg, JsParseNode*)
        {
            ++*static_cast<int*>(cg->hookData);
            return true;
        }
    };
    // Compiles one text as the body of fun. It clears the reports first, so the checks after each
    // call see only that call's reports.
    auto run = [&](const char* source, int* statements) {
        reports.clear();
        std::u16string text = u16(source);
        void* mark = JsArena_mark(&cx->tempPool);
        JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), "body.js", 1, nullptr);
        bool ok = JsParser_compileFunctionBody(cx, ts, fun, Count::take, statements);
        JsTokenizer_closeStream(cx, ts);
        JsArena_release(&cx->tempPool, mark);
        return ok;
    };
    int statements = 0;
    // The hook sees the var and the return statement. The brace after them ends the body, so the
    // unbalanced text behind it is never parsed.
    EXPECT_TRUE(run("var a = 1; return a + 2; } ignored ) text", &statements));
    EXPECT_EQ(statements, 2);
    EXPECT_EQ(fun->nvars, 1u);
    EXPECT_TRUE(reports.empty());  // not "text after the program"
    statements = 0;
    EXPECT_FALSE(run("return 1 2", &statements));
    // The missing semicolon is found before the return statement is complete, so the hook is not
    // called for it.
    EXPECT_EQ(statements, 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().number, 109u);
    // These two check the state after a failed compile: the frame pushed for the body is gone, and
    // the count that keeps atoms from being collected is back at zero.
    EXPECT_EQ(cx->frame, nullptr);
    EXPECT_EQ(rt->gcKeepAtoms, 0u);
}

// ---------------------------------------------------------------------------
// Limits

TEST_F(Parser, SwitchClauseLimit)
{
    // Builds 65535 distinct clauses, case 0 to case 65534, the largest number that is accepted.
    // Adding case 65535 makes 65536 and must fail.
    std::string body;
    for (int i = 0; i < 65535; ++i)
        body += "case " + std::to_string(i) + ":";
    Outcome out = parse16(u16("switch (x) {" + body + "}"), 0, false);
    EXPECT_TRUE(out.ok) << out.error;
    out = parse16(u16("switch (x) {" + body + "case 65535: }"), 0, false);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, JsError_tooManyCases);
}

// The limit for arguments is 65535 too. Calls and constructor calls are tried separately, because
// each has its own error number.
TEST_F(Parser, ArgumentLimits)
{
    std::string args;
    for (int i = 0; i < 65535; ++i)
        args += i == 0 ? "0" : ",0";
    EXPECT_TRUE(parse16(u16("f(" + args + ")"), 0, false).ok);
    Outcome out = parse16(u16("f(" + args + ",0)"), 0, false);
    EXPECT_EQ(out.error, JsError_tooManyArguments);
    EXPECT_TRUE(parse16(u16("new F(" + args + ")"), 0, false).ok);
    out = parse16(u16("new F(" + args + ",0)"), 0, false);
    EXPECT_EQ(out.error, JsError_tooManyConstructorArguments);
    std::string params;
    // The names p0 to p65535 are all different, so the count alone, one above the limit, causes
    // the error. It is the same number that a call gives.
    for (int i = 0; i < 65536; ++i)
        params += (i == 0 ? "p" : ",p") + std::to_string(i);
    out = parse16(u16("function f(" + params + ") {}"), 0, false);
    EXPECT_EQ(out.error, JsError_tooManyArguments);
}

TEST_F(Parser, DeepNestingIsErrorTwentySix)
{
    // Each opener leads the parser into recursion by a different way: parenthesis, array, object
    // literal, unary operator and nested function. Nothing is ever closed, so without a depth
    // check the parser would run out of stack or reach the end of the text with some other error.
    for (const char* open : {"(", "[", "x={a:", "!", "function(){"}) {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += open;
        Outcome out = parse16(u16(text), 0, false);
        EXPECT_FALSE(out.ok) << open;
        EXPECT_EQ(out.error, JsError_tooMuchRecursion) << open;
    }
    // Blocks and if statements nest through the statement parser and not through expressions, so
    // they are tested as well.
    std::string blocks(100000, '{');
    EXPECT_EQ(parse16(u16(blocks), 0, false).error, JsError_tooMuchRecursion);
    std::string ifs;
    for (int i = 0; i < 100000; ++i)
        ifs += "if(1)";
    EXPECT_EQ(parse16(u16(ifs), 0, false).error, JsError_tooMuchRecursion);
}

// Every failing allocation during a compile fails it with a report, never a
// crash or a leak.
TEST_F(Parser, OutOfMemoryFailsCleanly)
{
    // A short source that still touches many allocating paths: a declaration with parameters and a
    // local, string folding to "x12", array and object literals, a conditional and calls.
    const char* source = "function f(a, b) { var s = 'x' + 1 + 2; return a ? [b, {c: 1}] : g(s); } f(1, 2);";
    // Round n makes the n-th allocation fail. Once n is larger than the number of allocations the
    // parse makes, nothing fails any more and the loop ends; 400 is only an upper bound.
    for (long n = 1; n < 400; ++n) {
        Outcome out;
        bool reached = false;
        {
            // Lives in an inner scope, so that allocations work normally again before the checks
            // run. reached() has to be asked before the object is gone.
            enginetest::FailNth fail(n);
            out = parse16(u16(source), 0, false);
            reached = fail.reached();
        }
        if (!reached) {
            EXPECT_TRUE(out.ok);
            break;
        }
        // A parse may survive a failed allocation, so success is accepted here. Only a failure has
        // to come with a report.
        if (!out.ok) {
            EXPECT_FALSE(reports.empty()) << n;
        }
    }
}

// ---------------------------------------------------------------------------
// Real text

TEST_F(Parser, DebianLibrariesParse)
{
    const char* roots[] = {"/usr/share/javascript/prototype", "/usr/share/javascript/scriptaculous",
                           "/usr/share/javascript/mootools", "/usr/share/javascript/openlayers",
                           "/usr/share/javascript/dojo"};
    std::size_t files = 0;
    for (const char* root : roots) {
        std::vector<std::filesystem::path> list = jsFiles(root);
        // A missing package drops only its own directory; the others are still tested.
        if (list.empty()) {
            std::printf("skipped %s: package not installed\n", root);
            continue;
        }
        for (const auto& path : list) {
            Outcome out = parseMasked(utf8ToUtf16(readFile(path)));
            ++files;
            // OpenLayers' minified builds drop the quotes of property names
            // such as "delete" and "in": reserved words there at this
            // language level (error 131).
            std::string name = path.filename().string();
            if (name.find(".min.js") != std::string::npos && path.string().find("openlayers") != std::string::npos) {
                EXPECT_TRUE(out.ok || out.error == 131u) << path << ": error " << out.error << " at " << out.errorLine << ":" << out.errorColumn;
                continue;
            }
            EXPECT_TRUE(out.ok) << path << ": error " << out.error << " at line " << out.errorLine;
        }
    }
    std::printf("%zu library files parsed\n", files);
    // The test counts as skipped only when not one of the packages supplied a file.
    if (files == 0)
        GTEST_SKIP() << "install libjs-prototype, libjs-scriptaculous, libjs-mootools, libjs-openlayers, "
                        "libjs-dojo-core";
}

// jQuery 3.6 calls a method named catch, a reserved word after "." here.
TEST_F(Parser, JqueryStopsAtCatch)
{
    std::filesystem::path path = "/usr/share/javascript/jquery/jquery.js";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "install libjs-jquery";
    std::u16string text = utf8ToUtf16(readFile(path));
    Outcome out = parseMasked(text);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, JsError_noNameAfterDot);
    // The line holds ".catch".
    std::size_t at = 0;
    for (unsigned l = 1; l < out.errorLine && at < text.size(); ++at) {
        if (text[at] == '\n')
            ++l;
    }
    // If the last line has no newline, find returns npos and substr cuts the huge count down to
    // the end of the text.
    std::u16string line = text.substr(at, text.find(u'\n', at) - at);
    EXPECT_NE(line.find(u".catch"), std::u16string::npos) << out.errorLine;
}

TEST_F(Parser, NodeModulesGiveTreesOrNumberedErrors)
{
    std::vector<std::filesystem::path> list = jsFiles("/usr/lib/node_modules");
    if (list.empty())
        GTEST_SKIP() << "package nodejs not installed";
    std::size_t failed = 0;
    for (const auto& path : list) {
        Outcome out = parseMasked(utf8ToUtf16(readFile(path)));
        if (!out.ok) {
            ++failed;
            // Modern syntax may well stop the parser, which is no failure here. An error of 0 is
            // one, since it means that the parse failed without telling why.
            EXPECT_NE(out.error, 0u) << path;
        }
    }
    std::printf("%zu files, %zu stopped by a numbered error\n", list.size(), failed);
}

// Sputnik tests, assembled as the suite's runner did, parse unless marked
// negative.
TEST_F(Parser, SputnikConformanceParses)
{
    std::filesystem::path root = TestData_sharedDir() / "testdata" / "sputnik";
    std::vector<std::filesystem::path> list = jsFiles(root / "tests" / "Conformance");
    if (list.empty())
        GTEST_SKIP() << "the sputnik suite is not present at " << root << " (set NIMBO_SHARED_DIR)";
    std::string framework = readFile(root / "lib" / "framework.js");
    // Tests that use syntax this language level does not have or that the
    // suite itself marks wrongly.
    // The scanner reads regular-expression flags without escapes.
    // S15.5.4.8_A1_T1 declares "var __instance.lastIndexOf", a syntax error
    // that the suite does not mark negative.
    const std::set<std::string> known = {"S7.8.5_A3.1_T7.js", "S7.8.5_A3.1_T8.js", "S7.8.5_A3.1_T9.js",
                                         "S15.5.4.8_A1_T1.js"};
    std::size_t parsed = 0;
    std::size_t negative = 0;
    for (const auto& path : list) {
        std::string test = readFile(path);
        // The mark is searched for in the whole file, before the comment lines are removed, since
        // it may stand in them.
        if (test.find("@negative") != std::string::npos) {
            ++negative;
            continue;
        }
        // Drop the leading // comment lines.
        std::size_t start = 0;
        // Stops at the first line that does not start with //. A file that ends in such a line
        // without a newline leaves an empty test.
        while (start < test.size() && test.compare(start, 2, "//") == 0) {
            std::size_t nl = test.find('\n', start);
            start = nl == std::string::npos ? test.size() : nl + 1;
        }
        test = test.substr(start);
        // Puts the library file's text in place of the directive. The 10 is the length of
        // $INCLUDE(" and the 3 that of the closing "); part. The search starts again from the
        // beginning each time, so directives inside an included file are replaced as well.
        for (std::size_t at; (at = test.find("$INCLUDE(\"")) != std::string::npos;) {
            std::size_t close = test.find("\");", at);
            if (close == std::string::npos)
                break;
            std::string name = test.substr(at + 10, close - at - 10);
            test.replace(at, close + 3 - at, readFile(root / "lib" / name));
        }
        // The replacement does not contain the text searched for, so each of these loops ends once
        // the last occurrence is gone.
        for (const char* from : {"$ERROR(", "$FAIL("}) {
            for (std::size_t at; (at = test.find(from)) != std::string::npos;)
                test.replace(at, std::strlen(from), "testFailed(");
        }
        for (std::size_t at; (at = test.find("$PRINT(")) != std::string::npos;)
            test.replace(at, 7, "testPrint(");
        // The framework stands before the test, so the line numbers in failure messages count from
        // the top of this joined text and not from the test file.
        std::string source = "var strict_mode = false;\n" + framework + "\n" + test;
        Outcome out = parseMasked(utf8ToUtf16(source));
        std::string name = path.filename().string();
        // The known exceptions are still parsed, so a crash on them would show, but their result
        // is neither checked nor counted.
        if (known.count(name) != 0)
            continue;
        EXPECT_TRUE(out.ok) << path << ": error " << out.error << " at line " << out.errorLine;
        parsed += out.ok ? 1 : 0;
    }
    std::printf("%zu sputnik tests parsed, %zu negative ones skipped\n", parsed, negative);
}

}  // namespace
