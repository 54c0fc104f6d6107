// nimbo jsparse FILE: parses a script file (UTF-8) as a program and prints
// the folded tree of each top-level statement (node type, arity, op, atom or
// number, positions), or the number of the error that stopped the parse.
#include <cstdio>
#include <string>

#include "script/compiler/parser.h"
#include "script/engine/class_api.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "tools/nimbo/error_text.h"
#include "tools/nimbo/script_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Parses a script and prints the tree of each top-level statement. parseText gives the code
// generator printStatement as its hook, and the trees go through printSink to standard output.
// report shares the NimboScriptRun with parseText: it keeps an error's number and line there, and
// parseText prints them once the parse has failed. Warnings go straight to standard error and
// leave the run untouched.
void report(JsContext* cx, const char*, JsErrorReport* r)
{
    NimboScriptRun* run = NimboScript_runOf(cx);
    if ((r->flags & JsReport_warning) != 0) {
        std::fprintf(stderr, "warning %s at line %u\n", NimboScriptError_text(r->errorNumber).c_str(), r->line);
        return;
    }
    // The first error is kept, and later ones do not replace it; 0 stands for no error yet.
    if (run->lastError == 0) {
        run->lastError = r->errorNumber;
        run->lastLine = r->line;
    }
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
    NimboScriptRun* run = NimboScript_runOf(cx);
    JsObject* global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
    if (global == nullptr || !Js_initStandardClasses(cx, global)) {
        std::fprintf(stderr, "nimbo jsparse: the script engine could not start\n");
        return 1;
    }
    // Taken before the stream is made, so the release below also drops what the stream and the
    // parse took from the pool.
    void* mark = JsArena_mark(&cx->tempPool);
    JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), path, 1, nullptr);
    if (ts == nullptr)
        return 1;
    JsCodeGenerator cg;
    JsCodeGenerator_init(&cg, printStatement, nullptr);
    // report keeps only the first error, so one left from setting up the standard classes would
    // hide the parse error.
    run->lastError = 0;
    bool ok = JsParser_compileTokenStream(cx, global, ts, &cg);
    JsTokenizer_closeStream(cx, ts);
    JsArena_release(&cx->tempPool, mark);
    // Flushed first, so the trees already printed come before the error message when both outputs
    // share a terminal.
    std::fflush(stdout);
    if (!ok) {
        std::fprintf(stderr, "nimbo jsparse: %s:%u: error %s\n", path, run->lastLine, NimboScriptError_text(run->lastError).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int Verb_jsparse(int argc, char** argv)
{
    NimboScriptRun run;
    return NimboScript_runFile("jsparse", argc, argv, report, &run, parseText);
}
