// nimbo jsparse FILE: parses a script file (UTF-8) as a program and prints
// the folded tree of each top-level statement (node type, arity, op, atom or
// number, positions), or the number of the error that stopped the parse.
#include <cstdio>
#include <string>

#include "script/compiler/parser.h"
#include "script/engine/class_api.h"
#include "script/engine/module_tables.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "tools/nimbo/verbs.h"

namespace {

thread_local unsigned t_lastError = 0;
thread_local unsigned t_lastLine = 0;

void report(JsContext*, const char*, JsErrorReport* r)
{
    if ((r->flags & JsReport_warning) != 0) {
        std::fprintf(stderr, "warning %u at line %u\n", r->errorNumber, r->line);
        return;
    }
    if (t_lastError == 0) {
        t_lastError = r->errorNumber;
        t_lastLine = r->line;
    }
}

std::u16string utf8ToUtf16(const std::string& bytes)
{
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i++]);
        unsigned cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0) {
            cp = 0xFFFD;
            extra = 0;
        } else if (extra > 0) {
            cp = c & (0x3Fu >> extra);
        }
        for (int k = 0; k < extra && i < bytes.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3Fu);
        if (cp > 0x10FFFF)
            cp = 0xFFFD;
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

void printSink(const char* text, std::size_t length, void*)
{
    std::fwrite(text, 1, length, stdout);
}

bool printStatement(JsContext* cx, JsCodeGenerator*, JsParseNode* node)
{
    JsParser_dumpTree(cx, node, 0, printSink, nullptr);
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

int parseText(JsContext* cx, const std::u16string& text, const char* path)
{
    JsObject* global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
    if (global == nullptr || !Js_initStandardClasses(cx, global)) {
        std::fprintf(stderr, "nimbo jsparse: the script engine could not start\n");
        return 1;
    }
    void* mark = JsArena_mark(&cx->tempPool);
    JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), path, 1, nullptr);
    if (ts == nullptr)
        return 1;
    JsCodeGenerator cg;
    JsCodeGenerator_init(&cg, printStatement, nullptr);
    t_lastError = 0;
    bool ok = JsParser_compileTokenStream(cx, global, ts, &cg);
    JsTokenizer_closeStream(cx, ts);
    JsArena_release(&cx->tempPool, mark);
    std::fflush(stdout);
    if (!ok) {
        if (t_lastError == JsError_regExpUnsupported)
            std::fprintf(stderr, "nimbo jsparse: %s:%u: error %u (regular-expression literals are not supported yet)\n",
                         path, t_lastLine, t_lastError);
        else
            std::fprintf(stderr, "nimbo jsparse: %s:%u: error %u\n", path, t_lastLine, t_lastError);
        return 1;
    }
    return 0;
}

}  // namespace

int Verb_jsparse(int argc, char** argv)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: nimbo jsparse FILE\n");
        return 2;
    }
    FILE* file = std::fopen(argv[0], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "nimbo jsparse: cannot open %s\n", argv[0]);
        return 1;
    }
    std::string bytes;
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0)
        bytes.append(chunk, n);
    std::fclose(file);
    ModuleTables* tables = ModuleTables_build();
    if (tables == nullptr || !SmallBlockPool_setUp(tables)) {
        ModuleTables_free(tables);
        std::fprintf(stderr, "nimbo jsparse: the script engine could not start\n");
        return 1;
    }
    ModuleTables* previous = ModuleTables_setCurrent(tables);
    int status = 1;
    JsRuntime* rt = Js_createRuntime(Js_defaultHeapLimit);
    JsContext* cx = rt != nullptr ? Js_newContext(rt, 8192) : nullptr;
    if (cx != nullptr) {
        Js_setErrorReporter(cx, report);
        status = parseText(cx, utf8ToUtf16(bytes), argv[0]);
        Js_destroyContext(cx);
    } else {
        std::fprintf(stderr, "nimbo jsparse: the script engine could not start\n");
    }
    Js_destroyRuntime(rt);
    Js_destroySmallBlockPool();
    ModuleTables_setCurrent(previous);
    ModuleTables_free(tables);
    return status;
}
