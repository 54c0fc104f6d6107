// nimbo jsdis [--quiet] FILE: compiles a script file (UTF-8) and prints the
// script and every function in it: disassembly with source lines, source
// notes and try notes. --quiet compiles and prints nothing but errors and warnings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/emitter.h"
#include "script/engine/bytecode.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"
#include "tools/nimbo/script_support.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Prints warnings at once but only stores an error, which disassembleText prints when the compile
// yields no script. A lastError of 0 means none so far, so the first error is kept and later ones
// are dropped.
void report(JsContext* cx, const char*, JsErrorReport* r)
{
    NimboScriptRun* run = NimboScript_runOf(cx);
    if ((r->flags & JsReport_warning) != 0) {
        std::fprintf(stderr, "warning %s at line %u\n", NimboScriptError_text(r->errorNumber).c_str(), r->line);
        return;
    }
    if (run->lastError == 0) {
        run->lastError = r->errorNumber;
        run->lastLine = r->line;
    }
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

// Receives the disassembly line by line from JsBytecode_disassemble and adds the newline.
void printLine(void*, const char* line)
{
    std::printf("%s\n", line);
}

// Walks the notes up to the terminating zero byte. Each note holds only its distance from the one
// before, so the offsets are summed: deltas 3, 0 and 5 print as 3, 3 and 8.
void printNotes(const JsScript* script)
{
    std::printf("notes:\n");
    unsigned offset = 0;
    for (const std::uint8_t* note = JsScript_notes(script); *note != 0; note += JsSourceNote_length(note)) {
        unsigned type = JsSourceNote_type(note);
        offset += JsSourceNote_delta(note);
        std::printf("  %05u %s", offset, SourceNoteSpecTable[type].name);
        for (unsigned i = 0; i < JsSourceNote_arity(type); ++i)
            std::printf(" %u", JsSourceNote_getOffset(note, i));
        std::printf("\n");
    }
}

// Prints one script, then recurses into the functions found among its atoms, so an outer script
// comes before its inner ones. The seen list is shared by the whole recursion: a script reached
// twice is printed once, and a cycle ends.
void printScript(JsContext* cx, JsScript* script, const char* title, std::vector<JsScript*>* seen)
{
    for (JsScript* s : *seen) {
        if (s == script)
            return;
    }
    seen->push_back(script);
    auto prolog = static_cast<unsigned>(script->main - script->code);
    std::printf("%s (line %u, %u bytes, prolog %u, depth %u, atoms %u)\n", title, script->lineNumber, script->length,
                prolog, script->depth, script->atomCount);
    JsBytecode_disassemble(cx, script, printLine, nullptr);
    printNotes(script);
    if (script->tryNotes != nullptr) {
        std::printf("try notes:\n");
        // The table carries no count; an entry whose catchStart is 0 ends it.
        for (const JsTryNote* tn = script->tryNotes; tn->catchStart != 0; ++tn)
            std::printf("  start %d length %d catch %d\n", tn->start, tn->length, tn->catchStart);
    }
    std::printf("\n");
    for (std::uint32_t i = 0; i < script->atomCount; ++i) {
        JsValue key = JsAtom_key(script->atomVector[i]);
        // Atoms also hold names and other constants, so only object keys go on. Null is ruled out
        // by its own test, which keeps a null object from reaching JsFunction_ofObject.
        if (!JsValue_isObject(key) || key == JsValue_null)
            continue;
        JsFunction* fun = JsFunction_ofObject(cx, JsValue_toObject(key));
        // Objects that are not functions, and functions without a script, have no bytecode to
        // print.
        if (fun == nullptr || fun->script == nullptr)
            continue;
        std::string name = "function";
        if (fun->name != nullptr) {
            const char* printable = JsAtom_toPrintable(cx, fun->name);
            if (printable != nullptr)
                name += std::string(" ") + printable;
        }
        printScript(cx, fun->script, name.c_str(), seen);
    }
}

int disassembleText(JsContext* cx, const std::u16string& text, const char* path)
{
    NimboScriptRun* run = NimboScript_runOf(cx);
    JsObject* global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
    if (global == nullptr || !Js_initStandardClasses(cx, global)) {
        std::fprintf(stderr, "nimbo jsdis: the script engine could not start\n");
        return 1;
    }
    // The root is registered by the address of the local variable, so the collector sees the
    // global object as live during the compile. Each path after this point must reach
    // Js_removeRoot with the same address before the function returns.
    if (!Js_addRootWithName(cx, &global, "jsdis global"))
        return 1;
    // Clears whatever setting up the standard classes may have reported; otherwise report would
    // keep that error and ignore the one from the compile.
    run->lastError = 0;
    JsScript* script = Js_compileUtf16Script(cx, global, text.data(), text.size(), path, 1);
    int status = 0;
    if (script == nullptr) {
        if (run->lastError == JsError_regExpUnsupported)
            std::fprintf(stderr, "nimbo jsdis: %s:%u: error %u (regular-expression literals are not supported yet)\n",
                         path, run->lastLine, run->lastError);
        else
            std::fprintf(stderr, "nimbo jsdis: %s:%u: error %s\n", path, run->lastLine, NimboScriptError_text(run->lastError).c_str());
        status = 1;
    } else {
        if (!run->quiet) {
            std::vector<JsScript*> seen;
            printScript(cx, script, "script", &seen);
        }
        // Must come after printing, since printScript reads the script and its atoms in place.
        JsScript_destroy(cx, script);
    }
    std::fflush(stdout);
    Js_removeRoot(cx, &global);
    return status;
}

}  // namespace

// Recognises --quiet only as the first argument and shifts it away before handing the rest on. The
// run object outlives the call to NimboScript_runFile, and both report and disassembleText get at
// it through NimboScript_runOf.
int Verb_jsdis(int argc, char** argv)
{
    NimboScriptRun run;
    if (argc > 0 && std::strcmp(argv[0], "--quiet") == 0) {
        run.quiet = true;
        --argc;
        ++argv;
    }
    return NimboScript_runFile("jsdis", argc, argv, report, &run, disassembleText);
}
