// Fuzz target: the script scanner, parser and code generator: the input
// (UTF-8) as one stream of tokens to its end or first error, then parsed and
// folded as a program, then compiled whole into a script, with one script
// runtime and context for the whole run.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "script/compiler/parser.h"
#include "script/compiler/emitter.h"
#include "script/engine/class_api.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"

namespace {

void quietReport(JsContext*, const char*, JsErrorReport*) {}

// Statement hook for the code generator: it keeps nothing and returns true, so it never refuses a
// statement itself.
bool dropStatement(JsContext*, JsCodeGenerator*, JsParseNode*)
{
    return true;
}

JsClass globalClass()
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
const JsClass kGlobalClass = globalClass();

// Decodes UTF-8 loosely: a byte that starts no valid sequence stands for itself.
std::u16string toUtf16(const std::uint8_t* data, std::size_t size)
{
    std::u16string out;
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c = data[i];
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n > 1 && i + n <= size) {
            // The lead byte's payload mask narrows with length: 0x1F, 0x0F and 0x07 for two, three
            // and four bytes.
            std::uint32_t v = c & (0x3F >> (n - 1));
            bool ok = true;
            for (std::size_t k = 1; k < n; k++) {
                ok = ok && (data[i + k] & 0xC0) == 0x80;
                v = (v << 6) | (data[i + k] & 0x3F);
            }
            // A four-byte form can carry values above 0x10FFFF, which no surrogate pair can
            // express; its lead byte is then kept alone and decoding resumes at the next byte.
            if (ok && v <= 0x10FFFF) {
                if (v >= 0x10000) {
                    // Splits the value into a high and a low surrogate: 0x1F600 less 0x10000 is
                    // 0xF600, giving 0xD83D and 0xDE00.
                    out += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
                    out += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
                } else {
                    out += static_cast<char16_t>(v);
                }
                i += n;
                continue;
            }
        }
        out += static_cast<char16_t>(c);
        i++;
    }
    return out;
}

JsContext* scriptContext()
{
    // Runtime and context are built once and kept, but no global object is made here; each input
    // gets its own further down, so one script's definitions are not left on the next one's
    // global.
    static JsContext* cx = [] {
        JsRuntime* rt = Js_createRuntime(Js_defaultHeapLimit);
        FUZZ_CHECK(rt != nullptr);
        JsContext* c = Js_newContext(rt, 8192);
        FUZZ_CHECK(c != nullptr);
        Js_setErrorReporter(c, quietReport);
        return c;
    }();
    return cx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    JsContext* cx = scriptContext();
    const std::u16string text = toUtf16(data, size);

    void* mark = JsArena_mark(&cx->tempPool);
    if (JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), "fuzz", 1, nullptr); ts != nullptr) {
        // No parser drives this first pass, so the loop itself tells the scanner whether an
        // operand may come next. In script that decides whether a slash opens a regular expression
        // or divides. The start of the text expects an operand.
        ts->flags |= JsStream_operandExpected;
        for (int guard = 0; guard < 1000000; guard++) {
            int type = JsTokenizer_getToken(cx, ts);
            if (type == TokError || type == TokEnd)
                break;
            // These tokens can end an operand, so a slash after them divides: in "a / b" the name
            // clears the flag. After "=" the flag is set, and "/b/" can be read as a regular
            // expression.
            bool operandEnds = type == TokName || type == TokNumber || type == TokString || type == TokRightParen ||
                               type == TokRightBracket || type == TokRightBrace || type == TokValueKeyword ||
                               type == TokIncrement || type == TokDecrement;
            if (operandEnds)
                ts->flags &= ~JsStream_operandExpected;
            else
                ts->flags |= JsStream_operandExpected;
        }
        JsTokenizer_closeStream(cx, ts);
    }
    // Gives back in one step what the scan took from the pool; the stream is closed first, while
    // its memory is still valid.
    JsArena_release(&cx->tempPool, mark);

    JsObject* global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
    if (global == nullptr || !Js_initStandardClasses(cx, global))
        return 0;
    // The earlier mark was spent by its release, so the parse takes a new one.
    mark = JsArena_mark(&cx->tempPool);
    if (JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), "fuzz", 1, nullptr); ts != nullptr) {
        JsCodeGenerator cg;
        // The result of the compile is ignored, since a syntax error is an ordinary outcome here.
        JsCodeGenerator_init(&cg, dropStatement, nullptr);
        (void)JsParser_compileTokenStream(cx, global, ts, &cg);
        JsTokenizer_closeStream(cx, ts);
    }
    JsArena_release(&cx->tempPool, mark);
    // The whole compile: parse, emit and make a script.
    if (JsScript* script = JsCompiler_compileScript(cx, global, nullptr, text.data(), text.size(), "fuzz", 1))
        JsScript_destroy(cx, script);
    // The context outlives this input, so a full collection runs each time to keep dead globals
    // and scripts from piling up.
    Js_gc(cx);
    return 0;
}
