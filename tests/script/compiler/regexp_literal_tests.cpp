// Every regular-expression literal of Debian's libjs-prototype,
// libjs-scriptaculous, libjs-mootools and libjs-openlayers, read by the
// scanner and run over its own file's text, finds what nodejs finds
// (tests/script/compiler/regexp_oracle.js walks the same literals there).
#include "engine_fixture.h"
#include "script/builtins/regexp_class.h"
#include "script/compiler/token_stream.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/regexp.h"
#include "script/engine/runtime.h"
#include "tests/support/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// Discards each report, so scanning library text that stops in mid-token or fails to scan adds no
// noise to the test output.
void quietReport(JsContext*, const char*, JsErrorReport*) {}

// Value-initialises the class first, so any member not set here stays zero or null. The name
// pointer is stored as given, so it has to outlive the class; a string literal does.
JsClass plainClass(const char16_t* name)
{
    JsClass c{};
    c.name = name;
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}
// Lives at namespace scope because SetUp hands its address to the engine, which needs the class
// for as long as the global object exists.
const JsClass kGlobalClass = plainClass(u"global");

// A file that cannot be opened yields an empty string, not an error.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing root gives an empty list, and an iteration error ends the walk with what was found so
// far, since the error_code overloads do not throw.
std::vector<std::filesystem::path> jsFiles(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec))
        return out;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".js")
            out.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the order of files, and so of failures, the
    // same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

std::string jsonString(const char16_t* chars, std::size_t n)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = chars[i];
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // An escape takes six characters and the terminator, so eight bytes are enough for any
            // 16-bit unit.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out + "\"";
}

class RegExpLiterals : public ScriptEngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // A fatal assertion inside a helper only returns from that helper; this wrapper stops
        // SetUp too, before cx is used.
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, quietReport);
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        cx->globalObject = global;
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
    }
    void TearDown() override
    {
        stopEngine();
        EngineFixture::TearDown();
    }

    // The regexps of the literals of a text, in order, without repeats.
    std::vector<JsRegExp*> literals(const std::u16string& text, std::vector<JsValue>* keep)
    {
        std::vector<JsRegExp*> out;
        // Flags are part of the key, so /a/ and /a/i both stay while a second /a/ is dropped.
        std::set<std::pair<std::u16string, unsigned>> seen;
        void* mark = JsArena_mark(&cx->tempPool);
        JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), "literal", 1, nullptr);
        if (ts == nullptr)
            return out;
        // A slash is ambiguous to a scanner without a parser: it opens a regexp where an operand
        // may stand and divides elsewhere. A script starts where an operand may stand.
        ts->flags |= JsStream_operandExpected;
        for (;;) {
            int type = JsTokenizer_getToken(cx, ts);
            // Zero or a negative type ends the scan, and the literals collected until then are
            // still returned.
            if (type <= 0)
                break;
            if (type == TokRegExp) {
                JsObject* obj = JsValue_toObject(JsAtom_key(JsTokenStream_current(ts)->value.s.atom));
                auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, obj));
                std::u16string source(JsString_chars(re->source), JsString_length(re->source));
                if (seen.insert({source, re->flags}).second) {
                    // keep and out grow together: the raw JsRegExp pointers in out belong to the
                    // objects in keep, which the caller roots.
                    keep->push_back(JsValue_fromObject(obj));
                    out.push_back(re);
                }
            }
            // After one of these tokens an operand is complete, so in "a / b" the slash divides,
            // while after "=" or "(" it starts a literal.
            bool operandEnds = type == TokName || type == TokNumber || type == TokString || type == TokRightParen ||
                               type == TokRightBracket || type == TokRightBrace || type == TokValueKeyword ||
                               type == TokIncrement || type == TokDecrement || type == TokRegExp;
            if (operandEnds)
                ts->flags &= ~JsStream_operandExpected;
            else
                ts->flags |= JsStream_operandExpected;
        }
        JsTokenizer_closeStream(cx, ts);
        JsArena_release(&cx->tempPool, mark);
        return out;
    }

    // The walk of regexp_oracle.js, here.
    std::string walk(JsRegExp* re, JsString* text)
    {
        std::size_t length = JsString_length(text);
        std::vector<std::string> found;
        for (std::size_t index = 0; index <= length && found.size() < 200;) {
            JsValue result = JsValue_null;
            // The call moves index past the match, which is how the loop advances. "failed" never
            // equals a line that begins with a count, so an engine error shows up as a difference.
            if (!JsRegExp_execute(cx, re, text, &index, true, &result))
                return "failed";
            if (result != JsValue_true)
                break;
            // Captures are read from the context's statics, which the next execution overwrites,
            // so they are turned into text at once.
            const JsRegExpStatics* res = &cx->regExpStatics;
            std::string groups;
            for (std::uint32_t g = 1; g <= re->parenCount; ++g) {
                JsRegExpSpan span = JsRegExpStatics_paren(res, g);
                if (g > 1)
                    groups += ',';
                // -1 marks a group that took no part, as distinct from one that matched the empty
                // string, which gives 0.
                groups += span.start == JsRegExpSpan_none ? "-1" : std::to_string(span.length);
            }
            found.push_back(std::to_string(res->lastMatch.start) + "+" + std::to_string(res->lastMatch.length) + "[" +
                            groups + "]");
            // An empty match leaves index where it was; without this step the same match would be
            // found again until the cap.
            if (res->lastMatch.length == 0)
                ++index;
        }
        std::string line = std::to_string(found.size()) + " ";
        for (std::size_t i = 0; i < found.size(); ++i)
            line += (i > 0 ? " " : "") + found[i];
        return line;
    }

    JsObject* global = nullptr;
};

TEST_F(RegExpLiterals, DebianLibrariesMatchAsNodejsDoes)
{
    if (std::system("node -e 0 > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "nodejs is not installed";
    const char* roots[] = {"/usr/share/javascript/prototype", "/usr/share/javascript/scriptaculous",
                           "/usr/share/javascript/mootools", "/usr/share/javascript/openlayers"};
    // The process id keeps concurrent runs from overwriting each other's files.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("regexp-oracle-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::size_t files = 0, literalCount = 0, differences = 0;
    for (const char* root : roots) {
        for (const auto& path : jsFiles(root)) {
            // The first 12,000 units of the file: enough text for every
            // literal, and a bounded time for those that search it whole
            // from every position.
            std::u16string text = TestStr_u16(readFile(path));
            std::size_t cut = std::min<std::size_t>(text.size(), 12000);
            // Backs off when the cut would split a surrogate pair: if text[12000] is a low
            // surrogate, the text ends at 11999 units, before its high half.
            while (cut > 0 && cut < text.size() && text[cut] >= 0xDC00 && text[cut] <= 0xDFFF)
                --cut;
            text.resize(cut);
            std::vector<JsValue> keep;
            JsTempValueRoot keepRoot{};
            std::vector<JsRegExp*> list = literals(text, &keep);
            if (list.empty())
                continue;
            JsString* subject = JsString_newCopyN(cx, text.data(), text.size(), 0);
            ASSERT_NE(subject, nullptr);
            keep.push_back(JsValue_fromString(subject));
            keepRoot.count = static_cast<std::intptr_t>(keep.size());
            // The root points into the vector's own storage, so keep must not grow from here until
            // the root is popped.
            keepRoot.array = keep.data();
            JsContext_pushTempRoot(cx, &keepRoot);
            ++files;
            std::ofstream listFile(folder / "list");
            for (JsRegExp* re : list) {
                std::string flags;
                if ((re->flags & JsRegExp_ignoreCase) != 0)
                    flags += 'i';
                if ((re->flags & JsRegExp_multiline) != 0)
                    flags += 'm';
                // One literal per line: flags, a tab, the JSON source. /a\d/i becomes i, a tab and
                // "a\\d".
                listFile << flags << '\t' << jsonString(JsString_chars(re->source), JsString_length(re->source))
                         << '\n';
            }
            // Closing flushes the buffered text, which node has to see in full.
            listFile.close();
            std::ofstream textFile(folder / "text", std::ios::binary);
            textFile << TestStr_utf8(text);
            textFile.close();
            std::string command = "node " + std::string(NIMBO_REGEXP_ORACLE) + " '" + (folder / "list").string() +
                                  "' '" + (folder / "text").string() + "' > '" + (folder / "out").string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::istringstream expected(readFile(folder / "out"));
            for (JsRegExp* re : list) {
                std::string want;
                // Lines pair up with literals by position, in list order. A missing line leaves
                // want empty, which no result of walk equals, so it counts as a difference.
                std::getline(expected, want);
                ++literalCount;
                std::string got = walk(re, subject);
                if (got != want) {
                    ++differences;
                    // Non-fatal, so the remaining literals are still compared.
                    ADD_FAILURE() << path << ": /" << TestStr_utf8(std::u16string(JsString_chars(re->source),
                                                                               JsString_length(re->source)))
                                  << "/\n  engine: " << got.substr(0, 300) << "\n  nodejs: " << want.substr(0, 300);
                }
            }
            JsContext_popTempRoot(cx, &keepRoot);
        }
    }
    std::filesystem::remove_all(folder);
    std::printf("%zu files, %zu literals, %zu differences\n", files, literalCount, differences);
    // Only files with at least one literal are counted, so zero means nothing was compared, and
    // the test is skipped instead of passing.
    if (files == 0)
        GTEST_SKIP() << "install libjs-prototype, libjs-scriptaculous, libjs-mootools, libjs-openlayers";
}

}  // namespace
