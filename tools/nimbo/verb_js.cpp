// nimbo js [--timeout S] [--stress N] [--status] FILE...: runs script files
// (UTF-8) in turn, each in a fresh runtime and context (version 140, like the
// script host's) with the standard classes and print. A reported error or
// an uncaught exception prints "FILE:LINE: error N (script: NAME) MEANING"
// (and the value thrown) on standard error; the
// timeout (seconds of processor time the script's thread spends, so that a
// loaded machine or a slow build stops no working script) stops a runaway
// script through the branch callback; --stress
// collects before every Nth allocation; --status adds a line
// "@@ FILE pass" or "@@ FILE fail" per file on standard output (the
// conformance runner reads them). A FILE may be a URL or - (standard input).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/config.h"
#include "platform/context.h"
#include "script/engine/class_api.h"
// The compiler registers its entries with each runtime.
#include "script/compiler/emitter.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "script/dom/script_host.h"
#include "tools/nimbo/page_scripts.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

struct RunState {
    const char* path = nullptr;
    bool failed = false;
    bool stopped = false;
    double timeout = 0;
    double deadline = 0;
    unsigned branches = 0;
};

// Seconds of processor time the calling thread has used.
double threadSeconds()
{
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The run of a context: its private data.
RunState* runOf(JsContext* cx)
{
    return static_cast<RunState*>(Js_getContextPrivate(cx));
}

// The value an uncaught exception threw, in words: a string in quotes, a
// number, boolean, null or undefined as the language writes it, an object
// by its class (its own string form may run script code, which a report
// does not run again).
std::string thrownValue(JsContext* cx, JsValue value)
{
    if (JsValue_isNull(value))
        return "null";
    if (JsValue_isVoid(value))
        return "undefined";
    if (JsValue_isBoolean(value))
        return JsValue_toBoolean(value) ? "true" : "false";
    if (JsValue_isString(value)) {
        JsString* s = JsValue_toString(value);
        return std::string("\"").append(NimboText_toUtf8(JsString_chars(s), JsString_length(s))).append("\"");
    }
    if (JsValue_isNumber(value)) {
        JsString* s = JsString_fromValue(cx, value);
        return s != nullptr ? NimboText_toUtf8(JsString_chars(s), JsString_length(s)) : "a number";
    }
    if (JsValue_isObject(value)) {
        const JsClass* cls = JsObject_getClass(JsValue_toObject(value));
        return "an object of class " + NimboText_toUtf8(cls != nullptr ? cls->name : u"?");
    }
    return "a value";
}

// "FILE:LINE: error N (script: NAME) MEANING", and what an uncaught
// exception threw.
void report(JsContext* cx, const char*, JsErrorReport* r)
{
    RunState* run = runOf(cx);
    if ((r->flags & JsReport_warning) != 0)
        return;
    run->failed = true;
    std::string text = NimboScriptError_text(r->errorNumber);
    // The exception stays pending until its report is delivered.
    if (r->errorNumber == JsError_uncaughtException && (r->flags & JsReport_exception) != 0)
        text.append(": thrown ").append(thrownValue(cx, cx->exception));
    std::fprintf(stderr, "%s:%u: error %s\n", r->fileName != nullptr ? r->fileName : run->path, r->line,
                 text.c_str());
}

bool branchCallback(JsContext* cx, void*)
{
    RunState* run = runOf(cx);
    // Every 256 backward jumps and returns the garbage is collected when it
    // has grown enough since the last collection (as a host does between
    // runs; a long loop would otherwise fill fresh memory up to the heap
    // limit, and a check only every few thousand jumps let a loop making
    // objects run a megabyte past the mark), and every 4096 the clock is
    // read.
    ++run->branches;
    if ((run->branches & 255) != 0)
        return true;
    Js_maybeGc(cx);
    if ((run->branches & 4095) != 0)
        return true;
    if (run->timeout <= 0)
        return true;
    if (threadSeconds() < run->deadline)
        return true;
    run->stopped = true;
    return false;
}

bool print(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    std::string line;
    for (unsigned i = 0; i < argc; ++i) {
        JsString* s = JsString_fromValue(cx, argv[i]);
        if (s == nullptr)
            return false;
        argv[i] = JsValue_fromString(s);
        if (i > 0)
            line += ' ';
        line += NimboText_toUtf8(JsString_chars(s), JsString_length(s));
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    *rval = JsValue_void;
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

// Runs one file in a runtime and context of its own; true when it ran to
// the end without an error or an uncaught exception.
bool runFile(const char* path, const std::string& bytes, std::size_t heapLimit, unsigned stress, RunState* run)
{
    std::u16string text = NimboText_toUtf16(bytes.data(), bytes.size());
    JsRuntime* rt = Js_createRuntime(heapLimit);
    JsContext* cx = rt != nullptr ? Js_newContext(rt, 8192) : nullptr;
    if (cx == nullptr) {
        Js_destroyRuntime(rt);
        std::fprintf(stderr, "nimbo js: %s: the script engine could not start\n", path);
        return false;
    }
    rt->gcStressInterval = stress;
    JsCompiler_install(rt);
    bool ok = false;
    {
        Js_setContextPrivate(cx, run);
        Js_setErrorReporter(cx, report);
        Js_setVersion(cx, 140);
        Js_setBranchCallback(cx, branchCallback);
        JsObject* global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        if (global != nullptr)
            Js_setGlobalObject(cx, global);
        if (global != nullptr && Js_initStandardClasses(cx, global) &&
            Js_defineFunction(cx, global, u"print", print, 0, 0) != nullptr) {
            JsValue rval = JsValue_void;
            run->deadline = threadSeconds() + run->timeout;
            ok = Js_evaluateUtf16(cx, global, text.data(), text.size(), path, 1, &rval);
            if (!ok && run->stopped)
                std::fprintf(stderr, "%s: stopped after %g seconds of processor time\n", path, run->timeout);
            else if (!ok && !run->failed)
                std::fprintf(stderr, "%s: failed without a report\n", path);
        } else if (!run->failed) {
            std::fprintf(stderr, "nimbo js: %s: the standard classes could not be made\n", path);
        }
        Js_destroyContext(cx);
    }
    Js_destroyRuntime(rt);
    return ok && !run->failed;
}

// js --page PAGE SCRIPT: the page loads with its own scripts, then the
// script runs in the page's window as one of its own would.
int runOnPage(const char* page, const char* script)
{
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start("js", &ctx, &loop) != 0)
        return 1;
    NimboPageScripts told{"js", page};
    int status = NimboPageScripts_start(ctx, &told, true);
    std::string bytes;
    if (status == 0)
        status = NimboInput_readAll(ctx, "js", script, &bytes);
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    if (status == 0) {
        if (ErrorNumber err = Umo_Document_create(ctx, &document, &root); err != 0)
            status = NimboError_report("js", "making a document", err);
    }
    if (status == 0) {
        if (ErrorNumber err = NimboDocument_loadInto(ctx, page, document, root); err != 0)
            status = NimboError_report("js", (std::string("loading ") + page).c_str(), err);
    }
    if (status == 0 && ScriptHost_scriptDocumentOf(document) == nullptr) {
        std::fprintf(stderr, "nimbo js: %s: the page runs no scripts (it is not an HTML page)\n", page);
        status = 1;
    }
    if (status == 0) {
        told.page = script;
        std::u16string text = NimboText_toUtf16(bytes.data(), bytes.size());
        ErrorNumber err = ScriptHost_runScript(ctx, text.data(), text.size(), document);
        if (err == ScriptErr_scriptFailed) {
            // Its error was told above (or it was stopped as a runaway).
            std::fprintf(stderr, "nimbo js: %s failed\n", script);
            status = 1;
        } else if (err != 0) {
            status = NimboError_report("js", (std::string("running ") + script).c_str(), err);
        }
    }
    if (document != nullptr) {
        Umo_Node_release(document, root);
        Umo_Document_close(document);
    }
    NimboEngine_stop(ctx, loop);
    return status;
}

}  // namespace

int Verb_js(int argc, char** argv)
{
    if (argc > 0 && std::strcmp(argv[0], "--page") == 0) {
        if (argc != 3)
            return NimboArg_bad("js", "--page takes a PAGE and one SCRIPT file");
        return runOnPage(argv[1], argv[2]);
    }
    double timeout = 0;
    long long stress = 0;
    bool status = false;
    int first = 0;
    for (; first < argc; ++first) {
        const char* a = argv[first];
        if (std::strcmp(a, "--timeout") == 0 && first + 1 < argc) {
            long long seconds = 0;
            if (!NimboArg_integer("js", "S", argv[++first], 1, 86400, &seconds))
                return 2;
            timeout = static_cast<double>(seconds);
        } else if (std::strcmp(a, "--stress") == 0 && first + 1 < argc) {
            if (!NimboArg_integer("js", "N", argv[++first], 1, 1000000, &stress))
                return 2;
        } else if (std::strcmp(a, "--status") == 0) {
            status = true;
        } else if (a[0] == '-' && a[1] == '-') {
            return NimboArg_bad("js", "unknown option '%s'", a);
        } else {
            break;
        }
    }
    if (first >= argc)
        return NimboArg_bad("js", "give one or more script FILEs");

    EngineContext settings{};
    PalConfig* config = PalConfig_open(&settings, u"Torvex Browser");
    settings.config = config;
    std::size_t heapLimit = Js_heapLimitSetting(config != nullptr ? &settings : nullptr);
    PalConfig_close(&settings, config);

    // Files, URLs and standard input are read through the stream layer;
    // its network part starts only when a URL is given (a run of local
    // scripts would otherwise read the cookie files and the navigator's
    // settings for nothing).
    bool local = true;
    for (int i = first; i < argc; ++i)
        local = local && (std::strcmp(argv[i], "-") == 0 || NimboArg_isPlainPath(argv[i]));
    EngineContext streams;
    if (ErrorNumber err = local ? NimboStreams_startFiles(&streams) : NimboStreams_start(&streams); err != 0) {
        NimboStreams_stop(&streams);
        return NimboError_report("js", "starting the stream layer", err);
    }
    int exitStatus = 0;
    for (int i = first; i < argc; ++i) {
        RunState run;
        run.path = argv[i];
        run.timeout = timeout;
        std::string bytes;
        bool passed;
        if (NimboInput_readAll(&streams, "js", argv[i], &bytes) != 0) {
            passed = false;
        } else {
            passed = runFile(argv[i], bytes, heapLimit, static_cast<unsigned>(stress), &run);
        }
        if (!passed)
            exitStatus = 1;
        if (status) {
            std::printf("@@ %s %s\n", argv[i], passed ? "pass" : "fail");
        }
        std::fflush(stdout);
    }
    NimboStreams_stop(&streams);
    return exitStatus;
}
