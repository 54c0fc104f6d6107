// Set-up shared by the script verbs (jstokens, jsparse, jsdis).
#include "tools/nimbo/script_support.h"

#include <cstdio>

#include "platform/context.h"
#include "platform/error.h"
#include "script/compiler/emitter.h"
#include "tools/nimbo/verb_support.h"

// Runs one script file for a verb. The stream layer is up only while the text is read; a runtime
// and context are then made for the verb's body and destroyed after it. The run is stored in the
// context before the body starts, so body and error reporter can both fetch it from the context
// alone.
NimboScriptRun* NimboScript_runOf(JsContext* cx)
{
    return static_cast<NimboScriptRun*>(Js_getContextPrivate(cx));
}

int NimboScript_runFile(const char* verb, int argc, char** argv, JsErrorReporter report, NimboScriptRun* run,
                        int (*body)(JsContext* cx, const std::u16string& text, const char* path))
{
    if (argc != 1)
        return NimboArg_bad(verb, "takes one script FILE");
    // A file, a URL or standard input, through the stream layer.
    std::string bytes;
    EngineContext streams;
    ErrorNumber err = NimboStreams_start(&streams);
    int read = err == 0 ? NimboInput_readAll(&streams, verb, argv[0], &bytes) : 1;
    NimboStreams_stop(&streams);
    // Tested before read, which is also 1 when the start failed, so that this failure gets its own
    // message.
    if (err != 0)
        return NimboError_report(verb, "starting the stream layer", err);
    if (read != 0)
        return read;
    // Remains the result when no runtime or context could be made; otherwise the body's status
    // replaces it.
    int status = 1;
    JsRuntime* rt = Js_createRuntime(Js_defaultHeapLimit);
    if (rt != nullptr)
        JsCompiler_install(rt);
    JsContext* cx = rt != nullptr ? Js_newContext(rt, 8192) : nullptr;
    if (cx != nullptr) {
        Js_setContextPrivate(cx, run);
        Js_setErrorReporter(cx, report);
        status = body(cx, NimboText_toUtf16(bytes.data(), bytes.size()), argv[0]);
        Js_destroyContext(cx);
    } else {
        std::fprintf(stderr, "nimbo %s: the script engine could not start\n", verb);
    }
    Js_destroyRuntime(rt);
    return status;
}
