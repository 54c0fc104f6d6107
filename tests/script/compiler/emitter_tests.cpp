// The code generator: instruction sequences of small programs against
// expected listings, source-note encoding, jump widening and the 24-bit atom
// forms on generated scripts, and whole real scripts (Debian's JavaScript
// libraries, node's modules) that must compile or fail with a number.
#include "engine_fixture.h"
#include "tests/support/alloc_failure.h"
#include "script/compiler/emitter.h"
#include "script/compiler/token_stream.h"
#include "script/engine/bytecode.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

struct Report {
    unsigned number;
    unsigned flags;
    unsigned line = 0;
    std::string fileName;
};
thread_local std::vector<Report>* t_reports = nullptr;

void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back({report->errorNumber, report->flags, report->line,
                              report->fileName != nullptr ? report->fileName : ""});
}

JsClass makeGlobalClass()
{
    JsClass cls{};
    cls.name = u"global";
    cls.addProperty = cls.delProperty = cls.getProperty = cls.setProperty = Js_propertyStub;
    cls.enumerate = Js_enumerateStub;
    cls.resolve = Js_resolveStub;
    cls.convert = Js_convertStub;
    cls.finalize = Js_finalizeStub;
    return cls;
}
const JsClass kGlobalClass = makeGlobalClass();

std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

void appendLine(void* data, const char* line)
{
    // Drop the "offset:line  " prefix: the listing is the instructions.
    const char* p = std::strchr(line, ':');
    p = p != nullptr ? p + 1 : line;
    while (*p == ' ')
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    while (*p == ' ')
        ++p;
    std::string* out = static_cast<std::string*>(data);
    out->append(p);
    out->push_back('\n');
}

class Emitter : public ScriptEngineFixture {
public:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startEngine());
        JsCompiler_install(rt);
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
        ASSERT_TRUE(Js_addRootWithName(cx, &global, "test global"));
    }
    void TearDown() override
    {
        for (JsScript* s : scripts)
            JsScript_destroy(cx, s);
        Js_removeRoot(cx, &global);
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }

    JsScript* compile(const std::string& text)
    {
        reports.clear();
        std::u16string source = u16(text);
        JsScript* script = JsCompiler_compileScript(cx, global, nullptr, source.data(), source.size(), "t.js", 1);
        if (script != nullptr)
            scripts.push_back(script);
        return script;
    }

    static std::string listing(JsContext* cx, JsScript* script)
    {
        std::string out;
        EXPECT_TRUE(JsBytecode_disassemble(cx, script, appendLine, &out));
        return out;
    }

    // Runs source as a global script and checks its result as text.
    void expectResult(const char* source, const char* expected)
    {
        std::u16string text = u16(source);
        JsValue rval = JsValue_void;
        ASSERT_TRUE(Js_evaluateUtf16(cx, global, text.data(), text.size(), "t.js", 1, &rval)) << source;
        JsString* s = JsString_fromValue(cx, rval);
        ASSERT_NE(s, nullptr) << source;
        EXPECT_EQ(std::u16string(JsString_chars(s), JsString_length(s)), u16(expected)) << source;
    }

    // The first function among the script's atoms.
    JsScript* functionScript(JsScript* script)
    {
        for (std::uint32_t i = 0; i < script->atomCount; ++i) {
            JsValue key = JsAtom_key(script->atomVector[i]);
            if (JsValue_isObject(key) && key != JsValue_null) {
                JsFunction* fun = JsFunction_ofObject(cx, JsValue_toObject(key));
                if (fun != nullptr && fun->script != nullptr)
                    return fun->script;
            }
        }
        return nullptr;
    }

    // The notes as "offset type operands" lines.
    static std::string notes(const JsScript* script)
    {
        std::string out;
        unsigned offset = 0;
        for (const std::uint8_t* note = JsScript_notes(script); *note != 0; note += JsSourceNote_length(note)) {
            unsigned type = JsSourceNote_type(note);
            offset += JsSourceNote_delta(note);
            if (type == JsNote_xdelta)
                continue;
            out += std::to_string(offset) + " " + SourceNoteSpecTable[type].name;
            for (unsigned i = 0; i < JsSourceNote_arity(type); ++i)
                out += " " + std::to_string(JsSourceNote_getOffset(note, i));
            out += "\n";
        }
        return out;
    }

    bool warned(unsigned number) const
    {
        for (const Report& r : reports) {
            if (r.number == number)
                return true;
        }
        return false;
    }

    JsObject* global = nullptr;
    std::vector<Report> reports;
    std::vector<JsScript*> scripts;
};

// Expected listings of small programs (the main cases of names, numbers,
// logical chains, try/finally and switches).
TEST_F(Emitter, Listings)
{
    struct Case {
        const char* source;
        bool inFunction;  // list the first function instead of the script
        const char* expected;
    };
    const Case cases[] = {
        {"function f(a, b) { var y, x; x = 1; }", true,
         "getLocal 0\npopValue\ngetLocal 1\npopValue\npushOne\nsetLocal 1\npopValue\n"},
        {"function f() { var x; with (o) x = 1; }", true,
         "getLocal 0\npopValue\ngetName \"o\"\npushWithScope\nfindNameScope \"x\"\npushOne\nassignName \"x\"\n"
         "popValue\npopWithScope\n"},
        {"function f() { return arguments.length + arguments[3] + arguments[-1] + arguments[65536]; }", true,
         "getArgumentsLength\ngetArgumentsElement 3\naddValues\npushArguments\npushNumberConstant -1\n"
         "getElement\naddValues\npushArguments\npushInteger24 65536\ngetElement\naddValues\nreturnTopValue\n"},
        {"x = [0, 1, 65535, 65536, 16777216, -1, 1.5];", false,
         "findNameScope \"x\"\ngetName \"Array\"\npushBaseObject\nbeginInitialiser\n"
         "pushZero\npushZero\ninitialiseElement\npushOne\npushOne\ninitialiseElement\n"
         "pushInteger16 2\npushInteger16 65535\ninitialiseElement\n"
         "pushInteger16 3\npushInteger24 65536\ninitialiseElement\n"
         "pushInteger16 4\npushNumberConstant 16777216\ninitialiseElement\n"
         "pushInteger16 5\npushNumberConstant -1\ninitialiseElement\n"
         "pushInteger16 6\npushNumberConstant 1.5\ninitialiseElement\nendInitialiser\nassignName \"x\"\npopToResult\n"},
        {"p || q && r;", false, "getName \"p\"\norJump 15\ngetName \"q\"\nandJump 15\ngetName \"r\"\npopToResult\n"},
        {"(p && q) || r;", false,
         "getName \"p\"\nandJump 9\ngetName \"q\"\nparenthesisMarker\norJump 16\ngetName \"r\"\npopToResult\n"},
        {"function f() { try { return x; } finally { g(); } }", true,
         "tryBlockMarker\ngetName \"x\"\nstoreReturnValue\ncallFinally 21\nreturnStoredValue\ncallFinally 21\n"
         "jump 32\nresetStack 0\ncallFinally 21\nfinallyBlockMarker\ngetName \"g\"\npushBaseObject\n"
         "callFunction 0\npopValue\nreturnFromFinally\nnoOperation\n"},
        {"function f() { for (;;) { try { } finally { break; } } }", true,
         "noOperation\ntryBlockMarker\ncallFinally 14\njump 21\nresetStack 0\ncallFinally 14\n"
         "finallyBlockMarker\npopTwo\njump 24\nreturnFromFinally\nnoOperation\njump 1\n"},
        {"switch (x) { case 1: a; case 2: case 3: b; break; case 5: default: c; }", false,
         "getName \"x\"\njumpByTable default 31 low 1 high 5 1:20 2:24 3:24 5:31\ngetName \"a\"\npopToResult\n"
         "getName \"b\"\npopToResult\njump 35\ngetName \"c\"\npopToResult\n"},
        {"switch (x) { case 1: case 100: case 'a': }", false,
         "getName \"x\"\njumpByLookup default 20 pairs 3 1:20 100:20 \"a\":20\n"},
        {"switch (x) { case f(): a; default: b; }", false,
         "getName \"x\"\ncaseChainMarker\ngetName \"f\"\npushBaseObject\ncallFunction 0\ncaseJump 17\n"
         "defaultJump 21\ngetName \"a\"\npopToResult\ngetName \"b\"\npopToResult\n"},
        {"switch (x) {}", false, "getName \"x\"\njumpByTable default 10 low 0 high -1\n"},
        {"var a, b = 2;", false,
         "declareVariable \"a\"\ndeclareVariable \"b\"\ngetName \"a\"\npopValue\nfindNameScope \"b\"\n"
         "pushInteger16 2\nassignName \"b\"\npopValue\n"},
        {"function f() { delete f(); delete g; var g; }", true,
         "getName \"f\"\npushBaseObject\ncallFunction 0\npopValue\npushTrue\npopValue\npushFalse\npopValue\n"
         "getLocal 0\npopValue\n"},
    };
    for (const Case& c : cases) {
        JsScript* script = compile(c.source);
        ASSERT_NE(script, nullptr) << c.source;
        if (c.inFunction) {
            script = functionScript(script);
            ASSERT_NE(script, nullptr) << c.source;
        }
        EXPECT_EQ(listing(cx, script), c.expected) << c.source;
        EXPECT_FALSE(warned(16)) << c.source;
    }
}

// Every pair of binary operators from | to * groups as the language's
// binding strengths say, the same strength from the left: "a P b Q c" gives
// the code of "(a P b) Q c" or of "a P (b Q c)" (less the parenthesis
// marker). "in" is no operator in a for head's initialiser outside
// brackets, calls and functions.
TEST_F(Emitter, BinaryOperatorsGroupByStrength)
{
    struct Operator {
        const char* text;
        int strength;
    };
    const Operator operators[] = {
        {"|", 1},  {"^", 2},  {"&", 3},  {"==", 4},  {"!=", 4},  {"===", 4},         {"!==", 4},
        {"<", 5},  {">", 5},  {"<=", 5}, {">=", 5},  {"in", 5},  {"instanceof", 5}, {"<<", 6},
        {">>", 6}, {">>>", 6}, {"+", 7}, {"-", 7},   {"*", 8},   {"/", 8},          {"%", 8},
    };
    auto code = [&](const std::string& source) {
        JsScript* script = compile(source);
        EXPECT_NE(script, nullptr) << source;
        std::string out = script != nullptr ? listing(cx, script) : "";
        for (std::size_t at; (at = out.find("parenthesisMarker\n")) != std::string::npos;)
            out.erase(at, 18);
        return out;
    };
    for (const Operator& p : operators) {
        for (const Operator& q : operators) {
            const std::string first = std::string(" ") + p.text + " ", second = std::string(" ") + q.text + " ";
            const std::string plain = "x = a" + first + "b" + second + "c;";
            const std::string grouped = p.strength >= q.strength ? "x = (a" + first + "b)" + second + "c;"
                                                                 : "x = a" + first + "(b" + second + "c);";
            EXPECT_EQ(code(plain), code(grouped)) << plain;
        }
    }
    // Four operands: a chain of one strength stays one list, left to right.
    EXPECT_EQ(code("x = a - b + c - d * e;"), code("x = ((a - b) + c) - (d * e);"));
    EXPECT_EQ(code("x = a | b & c ^ d == e < f << g + h * i;"),
              code("x = a | ((b & c) ^ (d == (e < (f << (g + (h * i))))));"));
    // "in" in a for head's initialiser.
    EXPECT_EQ(compile("for (x = a in b; x; ) ;"), nullptr);
    EXPECT_TRUE(warned(117));
    EXPECT_EQ(compile("for (x = a < b in c; x; ) ;"), nullptr);
    for (const char* source : {"for (x = (a in b); x; ) ;", "for (x = [a in b], y = f(c in d); x; ) ;",
                               "for (x = function () { return a in b; }; x; ) ;", "for (var x = a in b) ;",
                               "for (x = a ? b in c : d; x; ) ;", "x = a in b in c;"})
        EXPECT_NE(compile(source), nullptr) << source;
    // A missing operand is reported where it is missing.
    EXPECT_EQ(compile("x = a * (b + c;"), nullptr);
    EXPECT_TRUE(warned(108));
}

// Notes of small programs: line notes, the for and while shapes, the try
// notes of a guarded catch.
TEST_F(Emitter, NotesAndTryNotes)
{
    JsScript* script = compile("a;\nb;\n\n\nc;\n" + std::string(200, '\n') + "d;\n\ne;\n");
    ASSERT_NE(script, nullptr);
    // newline for one line, setline for a jump of three, two newlines for
    // two lines at 128 or beyond.
    EXPECT_EQ(notes(script), "4 newline\n8 setline 5\n12 setline 206\n16 newline\n16 newline\n");

    script = compile("try { a(); } catch (e if e > 1) { b(); } catch (e) { c(); }");
    ASSERT_NE(script, nullptr);
    ASSERT_NE(script->tryNotes, nullptr);
    // One note {S, A - S, A} and the terminator; no catch-all handler.
    EXPECT_EQ(script->tryNotes[0].start, 1);
    EXPECT_EQ(script->tryNotes[0].length, 11);
    EXPECT_EQ(script->tryNotes[0].catchStart, 12);
    EXPECT_EQ(script->tryNotes[1].catchStart, 0);
    EXPECT_EQ(script->tryNotes[1].length, static_cast<std::int32_t>(script->length));
    std::string list = listing(cx, script);
    EXPECT_NE(list.find("resumeThrowing\npopWithScope\nnoOperation"), std::string::npos) << list;
    EXPECT_EQ(list.find("throwValue"), std::string::npos) << list;

    script = compile("for (;;) {}");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(listing(cx, script), "noOperation\njump 1\n");
    EXPECT_EQ(notes(script), "0 for 0 0 0\n");

    script = compile("a;");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->tryNotes, nullptr);
}

// Note encoding: "xdelta" splitting, three-byte operands, joining with a
// prolog that has no notes.
TEST_F(Emitter, NoteEncoding)
{
    ArenaPool code;
    ArenaPool note;
    JsArena_initPool(tables_, &code, "code", 1024, 1);
    JsArena_initPool(tables_, &note, "note", 1024, 1);
    JsCodeGenerator cg;
    ASSERT_TRUE(JsCodeGenerator_init(cx, &cg, &code, &note, nullptr, 1, nullptr));
    auto pad = [&](int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_GE(JsEmitter_emit1(cx, &cg, JsOp_noOperation), 0);
    };
    pad(8);
    ASSERT_EQ(JsSourceNote_new(cx, &cg, JsNote_hidden), 1);
    EXPECT_EQ(cg.mainSection.noteBytes[0], 0xC8);  // xdelta 8
    EXPECT_EQ(cg.mainSection.noteBytes[1], JsNote_hidden << 3);
    pad(70);
    ASSERT_EQ(JsSourceNote_new(cx, &cg, JsNote_hidden), 3);
    EXPECT_EQ(cg.mainSection.noteBytes[2], 0xC0 | 63);
    EXPECT_EQ(cg.mainSection.noteBytes[3], (JsNote_hidden << 3) | 7);
    std::int32_t index = JsSourceNote_newWithOperands(cx, &cg, JsNote_switch, 5, 6);
    ASSERT_EQ(index, 4);
    ASSERT_GE(JsSourceNote_new(cx, &cg, JsNote_hidden), 0);
    EXPECT_EQ(cg.mainSection.noteCount, 8u);
    ASSERT_TRUE(JsSourceNote_setOffset(cx, &cg, index, 0, 128));
    EXPECT_EQ(cg.mainSection.noteCount, 10u);
    const std::uint8_t expected[] = {0x80, 0x00, 0x80, 6, JsNote_hidden << 3};
    EXPECT_EQ(std::memcmp(cg.mainSection.noteBytes + 5, expected, sizeof expected), 0);
    EXPECT_EQ(JsSourceNote_getOffset(cg.mainSection.noteBytes + index, 1), 6u);
    EXPECT_FALSE(JsSourceNote_setOffset(cx, &cg, index, 1, 0x800000));
    EXPECT_TRUE(warned(17));
    JsCodeGenerator_finish(cx, &cg);
    JsArena_finishPool(&code);
    JsArena_finishPool(&note);

    // The first main note absorbs the 9-byte prolog, which has no notes.
    JsScript* script = compile("var a, b, c; x;");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(notes(script), "9 var\n12 pcdelta 4\n16 pcdelta 4\n");
}

namespace {

// A body of count "x;" statements (4 bytes each) and tail.
std::string repeated(int count, const std::string& tail)
{
    std::string body;
    body.reserve(static_cast<std::size_t>(count) * 2 + tail.size());
    for (int i = 0; i < count; ++i)
        body += "x;";
    return body + tail;
}

}  // namespace

// Jump widening on generated scripts.
TEST_F(Emitter, Widening)
{
    // 32767 bytes forward stays short; 32768 widens.
    JsScript* script = compile("if (c) {" + repeated(8191, "") + "}");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->code[3], JsOp_jumpIfFalse);
    EXPECT_EQ(JsBytecode_s16(script->code + 4), 32767);
    script = compile("if (c) {" + repeated(8190, "-x;") + "}");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->code[3], JsOp_jumpIfFalseWide);
    EXPECT_EQ(JsBytecode_s32(script->code + 4), 32768 + 2);

    // A 40,000-byte loop body inside a try statement, then more code: the
    // jumps widen and lines and try notes follow the moved code.
    std::string text = "try { while (c) {\n" + repeated(10000, "\n") + "} } catch (e) { y; }\nz;\n";
    script = compile(text);
    ASSERT_NE(script, nullptr);
    std::string list = listing(cx, script);
    EXPECT_NE(list.find("jumpIfFalseWide"), std::string::npos);
    EXPECT_NE(list.find("jumpWide 1\n"), std::string::npos) << list.substr(list.size() - 400);
    // The loop: tryBlockMarker at 0, getName c at 1, jumpIfFalseWide at 4.
    ASSERT_EQ(script->code[4], JsOp_jumpIfFalseWide);
    std::int32_t exit = 4 + JsBytecode_s32(script->code + 5);
    ASSERT_EQ(script->code[exit - 5], JsOp_jumpWide);
    EXPECT_EQ(exit - 5 + JsBytecode_s32(script->code + exit - 4), 1);
    // z is on line 4 and is the last statement.
    const std::uint8_t* last = script->code + script->length - 4;
    EXPECT_EQ(*last, JsOp_getName);
    EXPECT_EQ(JsScript_pcToLineNumber(cx, script, last), 4u);
    ASSERT_NE(script->tryNotes, nullptr);
    const JsTryNote& tn = script->tryNotes[0];
    EXPECT_EQ(tn.start, 1);
    EXPECT_EQ(script->code[tn.start + tn.length - 3], JsOp_jump) << "the jump past the catch block ends the range";
    EXPECT_EQ(script->code[tn.catchStart], JsOp_resetStack);
    // The "while" note's distance still reaches the backward jump.
    std::string n = notes(script);
    EXPECT_NE(n.find("4 while " + std::to_string(exit - 5 - 4)), std::string::npos) << n.substr(0, 200);

    // A table switch with one far case: every entry takes four bytes.
    script = compile("switch (v) { case 1: a; case 2: " + repeated(9000, "") + " case 3: b; }");
    ASSERT_NE(script, nullptr);
    ASSERT_EQ(script->code[3], JsOp_jumpByTableWide);
    list = listing(cx, script);
    EXPECT_NE(list.find("low 1 high 3 1:"), std::string::npos);
    std::size_t n3 = list.find(" 3:");
    ASSERT_NE(n3, std::string::npos);
    long target = std::stol(list.substr(n3 + 3));
    EXPECT_EQ(script->code[target], JsOp_getName);
    EXPECT_EQ(script->code[target + 3], JsOp_popToResult);
    EXPECT_EQ(target + 4, static_cast<long>(script->length));
}

// The 24-bit atom forms from the 65,537th atom on.
TEST_F(Emitter, WideAtomIndexes)
{
    std::string text;
    text.reserve(65536 * 8);
    for (int i = 0; i < 65536; ++i)
        text += "a" + std::to_string(i) + ";";
    text += "x = y;";
    JsScript* script = compile(text);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->atomCount, 65538u);
    std::string list = listing(cx, script);
    std::size_t at = list.rfind("a65535");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(list.substr(list.find('\n', at) + 1),
              "popToResult\nfindNameScope24 \"x\"\nfindNameScope24 \"y\"\ngetElement\nsetElement\npopToResult\n");
}

// Sharp variables beyond the 16-bit operand are refused with error 143.
TEST_F(Emitter, SharpNumbers)
{
    EXPECT_NE(compile("x = #65535=[1, #65535#];"), nullptr);
    EXPECT_EQ(compile("x = #65536=[1];"), nullptr);
    EXPECT_TRUE(warned(143));
    EXPECT_EQ(compile("x = #0=[#65536#];"), nullptr);
    EXPECT_TRUE(warned(143));
}

// Compile-time constants, nested functions and the compile entries.
TEST_F(Emitter, ConstantsFunctionsAndEntries)
{
    JsScript* script = compile("const K = 3; switch (x) { case K: }");
    ASSERT_NE(script, nullptr);
    EXPECT_NE(listing(cx, script).find("jumpByTable default 22 low 3 high 3 3:22"), std::string::npos)
        << listing(cx, script);
    EXPECT_NE(notes(script).find("label"), std::string::npos) << notes(script);

    script = compile("function f() { function g() {} return g; }");
    ASSERT_NE(script, nullptr);
    JsScript* f = functionScript(script);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code[0], JsOp_storeLocalFunction);
    EXPECT_EQ(script->code[0], JsOp_declareFunction);

    // The engine's entries reach the compiler.
    std::u16string text = u"var q = 1;";
    JsScript* entry = Js_compileUtf16Script(cx, global, text.data(), text.size(), "e.js", 7);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->lineNumber, 7u);
    EXPECT_STREQ(entry->fileName, "e.js");
    JsScript_destroy(cx, entry);
    const char* args[] = {"a", "b"};
    std::u16string body = u"return a + b;";
    JsFunction* fun = Js_compileUtf16Function(cx, global, "add", 2, args, body.data(), body.size(), "e.js", 1);
    ASSERT_NE(fun, nullptr);
    ASSERT_NE(fun->script, nullptr);
    EXPECT_EQ(listing(cx, fun->script), "getArgument 0\ngetArgument 1\naddValues\nreturnTopValue\n");

    // The Function constructor: parameter texts joined with commas.
    auto str = [&](const char16_t* chars) {
        return JsValue_fromString(JsString_newCopyN(cx, chars, std::char_traits<char16_t>::length(chars), 0));
    };
    JsValue vec[5] = {JsValue_null, JsValue_null, str(u"a, b"), str(u"c"), str(u"return a + b + c;")};
    JsValue rval = JsValue_void;
    ASSERT_TRUE(JsFunction_construct(cx, nullptr, 3, vec + 2, &rval));
    fun = JsFunction_ofObject(cx, JsValue_toObject(rval));
    ASSERT_NE(fun, nullptr);
    EXPECT_EQ(fun->nargs, 3u);
    ASSERT_NE(fun->script, nullptr);
    EXPECT_EQ(listing(cx, fun->script),
              "getArgument 0\ngetArgument 1\naddValues\ngetArgument 2\naddValues\nreturnTopValue\n");
    reports.clear();
    JsValue bad[4] = {JsValue_null, JsValue_null, str(u"a b"), str(u"")};
    EXPECT_FALSE(JsFunction_construct(cx, nullptr, 2, bad + 2, &rval));
    EXPECT_TRUE(warned(20));

    // A syntax error is a numbered error, no script.
    EXPECT_EQ(compile("if ("), nullptr);
    EXPECT_FALSE(reports.empty());
}

// What script text run through the engine's entries sees of the pieces
// around the compiler: white space of number conversions, the argument of
// Function.prototype.toString, the principals eval code runs with, and the
// place of a report made while a script runs.
bool reportsWithoutSource(JsContext* cx, JsObject*, unsigned, JsValue*, JsValue*)
{
    JsTokenizer_reportCompileError(cx, nullptr, JsReport_error, 20);
    return false;
}

JsPrincipals* g_pagePrincipals = nullptr;
JsPrincipals* findPagePrincipals(JsContext*, JsObject*) { return g_pagePrincipals; }

TEST_F(Emitter, EngineEntriesAndTheRunningScript)
{
    auto number = [&](const char16_t* text, double* out) {
        JsValue rval = JsValue_void;
        if (!Js_evaluateUtf16(cx, global, text, std::char_traits<char16_t>::length(text), "n.js", 1, &rval))
            return false;
        return Js_valueToNumber(cx, rval, out);
    };
    // White space is the character table's: U+3000 and the line separators
    // are, U+1680 (not in the table's Unicode) is not.
    double d = 0;
    ASSERT_TRUE(number(u"Number('\\u3000 12\\u2028\\t')", &d));
    EXPECT_EQ(d, 12);
    ASSERT_TRUE(number(u"Number('\\u1680 12')", &d));
    EXPECT_TRUE(std::isnan(d));

    // toString converts its argument (the indent) although the text is empty.
    ASSERT_TRUE(number(u"var n = 0; (function () {}).toString({valueOf: function () { n++; return 2; }}); n", &d));
    EXPECT_EQ(d, 1);
    EXPECT_FALSE(number(u"(function () {}).toSource({valueOf: function () { throw 3; }})", &d));
    Js_clearPendingException(cx);

    // With a principals finder, eval code takes its caller's principals (and
    // passes the check against the scope's); without them it is refused.
    JsPrincipals page{};
    page.referenceCount = 1;
    page.destroy = [](JsContext*, JsPrincipals*) {};
    page.subsume = [](JsPrincipals*, JsPrincipals*) { return true; };
    g_pagePrincipals = &page;
    rt->findObjectPrincipals = findPagePrincipals;
    std::u16string text = u"eval('20 + 22')";
    reports.clear();
    JsScript* script = Js_compileUtf16ScriptForPrincipals(cx, global, &page, text.data(), text.size(), "p.js", 1);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->principals, &page);
    JsValue rval = JsValue_void;
    EXPECT_TRUE(Js_executeScript(cx, global, script, &rval));
    EXPECT_TRUE(JsValue_isInt(rval) && JsValue_toInt(rval) == 42) << reports.size();
    JsScript_destroy(cx, script);
    // The same text without principals is refused (146).
    reports.clear();
    script = Js_compileUtf16Script(cx, global, text.data(), text.size(), "p.js", 1);
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(Js_executeScript(cx, global, script, &rval));
    EXPECT_TRUE(warned(146));
    JsScript_destroy(cx, script);
    rt->findObjectPrincipals = nullptr;
    g_pagePrincipals = nullptr;
    EXPECT_EQ(page.referenceCount, 1u);

    // A report without a source takes the place of the running script.
    ASSERT_NE(Js_defineFunction(cx, global, u"reportHere", reportsWithoutSource, 0, 0), nullptr);
    reports.clear();
    std::u16string run = u"var a = 1;\n\nreportHere();";
    EXPECT_FALSE(Js_evaluateUtf16(cx, global, run.data(), run.size(), "r.js", 10, &rval));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().number, 20u);
    EXPECT_EQ(reports.back().line, 12u);
    EXPECT_EQ(reports.back().fileName, "r.js");
}

// String methods convert their this (a String object when called on a
// string value) through its toString; the shortcut that reads an untouched
// wrapper's string must give way to every toString a script put in reach.
// Conversions to numbers call valueOf with the hint's type name.
TEST_F(Emitter, ConversionsCallTheToStringAndValueOfInReach)
{
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"'abc'.charAt(1) + 'xy'.substring(1) + 'q'.charCodeAt(0) + new String('k').charAt(0)", "by113k"},
        // Replaced on the prototype, then put back.
        {"var saved = String.prototype.toString;"
         "String.prototype.toString = function () { return 'TU'; };"
         "var r = 'abc'.charAt(1) + 'abc'.length; String.prototype.toString = saved; r",
         "U2"},
        // The object's own.
        {"var s = new String('abc'); s.toString = function () { return 'zz'; }; String.prototype.charAt.call(s, 0)",
         "z"},
        // Another prototype, plain or itself a String object with its own.
        {"var s = new String('abc'); s.__proto__ = {__proto__: String.prototype, toString: function () { return 'PQ'; }};"
         "String.prototype.charAt.call(s, 1)",
         "Q"},
        {"var p = new String('zz'); p.toString = function () { return 'RS'; };"
         "var s = new String('abc'); s.__proto__ = p; String.prototype.charAt.call(s, 1)",
         "S"},
        {"'abc'.charAt(2)", "c"},
        // valueOf hears the hint's type name, standard atom or not.
        {"var seen = []; var o = {valueOf: function (t) { seen.push(t); return 1; }};"
         "var f = function () {}; f.valueOf = function (t) { seen.push('f:' + t); return 2; };"
         "var r = [o * 2, o + 1, o < 3, f * 1, o == 1]; seen.join() + ' ' + r.join()",
         "number,primitive type,number,f:number,primitive type 2,2,true,2,true"},
    };
    for (const Case& c : cases)
        expectResult(c.source, c.expected);
}

// An object initialiser is new Object() as the language has it: the
// built-in constructor's object (its properties in order, past the first
// slot vector), a replaced Object called instead; new Object with an
// argument converts it.
TEST_F(Emitter, InitialisersMakeTheirObjectThroughObject)
{
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"var o = {a: 1, b: 2, c: 3, d: 4, e: 5, f: 6}; var s = '';"
         "for (var k in o) s += k + o[k]; s",
         "a1b2c3d4e5f6"},
        {"var o = {x: 1}, n = new Object(), p = Object();"
         "[o.constructor === Object, n.constructor === Object, p.constructor === Object, typeof o.hasOwnProperty,"
         " o.hasOwnProperty('x'), n.hasOwnProperty('x')].join()",
         "true,true,true,function,true,false"},
        {"var o = {d: 1, d: 2}; o.d", "2"},
        {"var saved = Object; Object = function () { this.marked = 'made'; };"
         "var p = {q: 1}, n = new Object(); Object = saved; var r = {q: 2};"
         "[p.marked, p.q, n.marked, r.marked, r.q].join()",
         "made,1,made,,2"},
        {"var w = new Object(5), t = new Object('ab'); typeof w + w.valueOf() + t.length", "object52"},
    };
    for (const Case& c : cases)
        expectResult(c.source, c.expected);
}

// Properties made on first use: a function's prototype, a String object's
// characters, a caller's locals seen from a closure; lookups of other names
// pass the lazy hooks by.
TEST_F(Emitter, LazyPropertiesResolveOnFirstUse)
{
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"function F() {} F.prototype.k = 'p'; new F().k + typeof F.prototype + typeof F.prototypes", "pobjectundefined"},
        {"function G() {} var g = new G(); (g instanceof G) + ',' + (G.prototype.constructor === G)", "true,true"},
        {"var s = new String('xyz'); s[2] + s.length + ('q' in s) + (1 in s) + (5 in s) + 'xyz'[0]",
         "z3falsetruefalsex"},
        {"function outer(a) { var b = 'B'; return function () { return a + b + typeof c + typeof outer; }; }"
         "outer('A')()",
         "ABundefinedfunction"},
    };
    for (const Case& c : cases)
        expectResult(c.source, c.expected);
}

// Regular-expression literals: a function counts its literals as clone
// slots, global code uses the literal's atom index; a run keeps one object
// per literal and function object, parented to the running global object.
TEST_F(Emitter, RegExpLiteralsHaveCloneSlotsAndOneObjectPerGlobal)
{
    JsScript* script = compile("function f() { return [/a/g, /b/]; } var r = f(), s = f(); var t = /t/;");
    ASSERT_NE(script, nullptr);
    JsScript* fs = functionScript(script);
    ASSERT_NE(fs, nullptr);
    JsFunction* f = nullptr;
    std::vector<std::uint16_t> indexes;
    for (std::uint32_t i = 0; i < script->atomCount; ++i) {
        JsValue key = JsAtom_key(script->atomVector[i]);
        if (!JsValue_isObject(key) || key == JsValue_null)
            continue;
        JsObject* obj = JsValue_toObject(key);
        if (JsFunction_ofObject(cx, obj) != nullptr) {
            f = JsFunction_ofObject(cx, obj);
        } else if (auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, obj)); re != nullptr) {
            EXPECT_EQ(re->cloneIndex, i);  // global code: the atom index
            EXPECT_LT(re->cloneIndex, script->globalVarCount);
        }
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->regExpCount, 2u);
    for (std::uint32_t i = 0; i < fs->atomCount; ++i) {
        JsValue key = JsAtom_key(fs->atomVector[i]);
        if (JsValue_isObject(key) && key != JsValue_null) {
            auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, JsValue_toObject(key)));
            ASSERT_NE(re, nullptr);
            indexes.push_back(re->cloneIndex);
        }
    }
    EXPECT_EQ(indexes, (std::vector<std::uint16_t>{0, 1}));

    // Two global objects run the same script.
    JsObject* other = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Js_addRootWithName(cx, &other, "other global"));
    // A global object of its own (a new object takes its prototype's parent).
    other->slots[JsSlot_parent] = JsValue_null;
    ASSERT_TRUE(Js_initStandardClasses(cx, other));
    JsObject* literal[2][3] = {};
    JsObject* globals[2] = {global, other};
    for (int g = 0; g < 2; ++g) {
        JsValue rval = JsValue_void;
        ASSERT_TRUE(Js_executeScript(cx, globals[g], script, &rval));
        JsValue r = JsValue_void, s = JsValue_void, t = JsValue_void;
        ASSERT_TRUE(Js_getProperty(cx, globals[g], "r", &r));
        ASSERT_TRUE(Js_getProperty(cx, globals[g], "s", &s));
        ASSERT_TRUE(Js_getProperty(cx, globals[g], "t", &t));
        for (int k = 0; k < 2; ++k) {
            JsValue re = JsValue_void, se = JsValue_void;
            ASSERT_TRUE(Js_getElement(cx, JsValue_toObject(r), k, &re));
            ASSERT_TRUE(Js_getElement(cx, JsValue_toObject(s), k, &se));
            EXPECT_EQ(re, se) << "one object per literal and function object";
            literal[g][k] = JsValue_toObject(re);
            EXPECT_EQ(JsObject_getParentSlot(literal[g][k]), globals[g]);
        }
        EXPECT_NE(literal[g][0], literal[g][1]);
        literal[g][2] = JsValue_toObject(t);
        EXPECT_EQ(JsObject_getParentSlot(literal[g][2]), globals[g]);
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(literal[0][k], literal[1][k]) << k;
    Js_removeRoot(cx, &other);
}

// Every allocation of a compile failing in turn: each failed run reports and
// makes no script; nothing crashes or leaks past the pools.
TEST_F(Emitter, FailingAllocations)
{
    std::string text = "var a = 1, b; function f(x) { try { return g(x); } finally { h(); } }\n"
                       "for (var k in o) { switch (k) { case 1: break; case 'z': continue; default: b++; } }\n"
                       "with (o) { a = [1, {p: 2}, 3].length; }\n";
    for (int i = 0; i < 30; ++i)
        text += "v" + std::to_string(i) + " = " + std::to_string(i * 1.5) + ";";
    auto op = [&]() -> ErrorNumber {
        JsScript* script = compile(text);
        if (script == nullptr)
            return 1;
        scripts.pop_back();
        JsScript_destroy(cx, script);
        return 0;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        if (step.injected) {
            EXPECT_FALSE(reports.empty() && step.error != 0) << "run " << step.n;
        } else {
            EXPECT_EQ(step.error, 0) << "run " << step.n;
        }
        EXPECT_EQ(cx->frame, nullptr);
        EXPECT_EQ(rt->gcKeepAtoms, 0u);
    });
    EXPECT_GT(failed, 0);
    Js_gc(cx);
}

// A sort with a script comparator (set up once for the whole sort, with a
// Call object for the closures it makes) and a global replace with dollar
// forms, every allocation failing in turn: each failed run reports and
// leaves no frame and no stack segment behind.
TEST_F(Emitter, ScriptedSortAndGlobalReplaceUnderFailingAllocations)
{
    const std::u16string text =
        u"var a = [5, 3, 9, 1, 7, 3, 8, 2, 6, 4], kept = [];\n"
        u"a.sort(function (x, y) { if (kept.length < 2) kept.push(function () { return x; }); return x - y; });\n"
        u"var s = 'a1b22c333'.replace(/([a-z])(\\d+)/g, '[$2$1]');\n"
        u"a.join(',') + '|' + s + '|' + kept.length";
    auto op = [&]() -> ErrorNumber {
        reports.clear();
        JsValue rval = JsValue_void;
        if (!Js_evaluateUtf16(cx, global, text.data(), text.size(), "s.js", 1, &rval)) {
            Js_clearPendingException(cx);
            return 1;
        }
        if (!JsValue_isString(rval))
            return 2;
        JsString* got = JsValue_toString(rval);
        std::u16string out(JsString_chars(got), JsString_length(got));
        return out == u"1,2,3,3,4,5,6,7,8,9|[1a][22b][333c]|2" ? 0 : 2;
    };
    ASSERT_EQ(op(), 0u);
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        EXPECT_NE(step.error, 2) << "run " << step.n;
        if (!step.injected) {
            EXPECT_EQ(step.error, 0) << "run " << step.n;
        }
        EXPECT_EQ(cx->frame, nullptr) << "run " << step.n;
        EXPECT_EQ(cx->stackSegments, nullptr) << "run " << step.n;
    });
    EXPECT_GT(failed, 0);
    Js_gc(cx);
}

namespace {

std::vector<std::filesystem::path> scriptFiles(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        return files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".js")
            files.push_back(it->path());
    }
    return files;
}

std::u16string readUtf16(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string s = bytes.str();
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i++]);
        unsigned cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0) {
            cp = 0xFFFD;
            extra = 0;
        } else if (extra > 0) {
            cp = c & (0x3Fu >> extra);
        }
        for (int k = 0; k < extra && i < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
        if (cp > 0xFFFF) {
            cp = cp > 0x10FFFF ? 0xFFFD : cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace

// Debian's JavaScript libraries compile and never model a stack depth below
// zero. The minified OpenLayers builds use reserved words such as "default",
// "delete" and "in" as property names, which this language version refuses
// (error 131): they are counted apart, and only they may fail that way.
TEST_F(Emitter, DebianLibraries)
{
    const char* roots[] = {"/usr/share/javascript/prototype", "/usr/share/javascript/scriptaculous",
                           "/usr/share/javascript/mootools", "/usr/share/javascript/openlayers",
                           "/usr/share/javascript/dojo"};
    std::size_t compiled = 0;
    std::size_t reservedNames = 0;
    for (const char* root : roots) {
        std::vector<std::filesystem::path> files = scriptFiles(root);
        if (files.empty())
            GTEST_SKIP() << root << " is missing: install the libjs-* packages (scripts/install-deps.sh --tests)";
        for (const auto& path : files) {
            std::u16string text = readUtf16(path);
            reports.clear();
            JsScript* script =
                JsCompiler_compileScript(cx, global, nullptr, text.data(), text.size(), path.c_str(), 1);
            EXPECT_FALSE(warned(16)) << path;
            if (script != nullptr) {
                ++compiled;
                JsScript_destroy(cx, script);
                continue;
            }
            ASSERT_FALSE(reports.empty()) << path;
            if (reports.front().number == 131 && path.string().find("/openlayers/") != std::string::npos &&
                path.string().ends_with(".min.js")) {
                ++reservedNames;
                continue;
            }
            ADD_FAILURE() << path << ": error " << reports.front().number;
        }
        Js_gc(cx);
    }
    EXPECT_GT(compiled, 500u);
    std::printf("compiled %zu files, %zu use reserved words as names\n", compiled, reservedNames);
}

// node's module files compile or fail with a numbered error; never a crash.
TEST_F(Emitter, NodeModules)
{
    std::vector<std::filesystem::path> files = scriptFiles("/usr/lib/node_modules");
    if (files.empty())
        GTEST_SKIP() << "/usr/lib/node_modules is missing (nodejs)";
    std::size_t compiled = 0;
    for (const auto& path : files) {
        std::u16string text = readUtf16(path);
        reports.clear();
        JsScript* script = JsCompiler_compileScript(cx, global, nullptr, text.data(), text.size(), path.c_str(), 1);
        if (script != nullptr) {
            ++compiled;
            JsScript_destroy(cx, script);
        } else {
            EXPECT_FALSE(reports.empty()) << path;
        }
        if (compiled % 200 == 0)
            Js_gc(cx);
    }
    std::printf("compiled %zu of %zu files\n", compiled, files.size());
}

}  // namespace
