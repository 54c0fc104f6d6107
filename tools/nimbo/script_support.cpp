// Set-up shared by the script verbs (jstokens, jsparse, jsdis).
#include "tools/nimbo/script_support.h"

#include <cstdio>

#include "platform/error.h"
#include "script/compiler/emitter.h"
#include "script/engine/module_tables.h"
#include "tools/nimbo/verb_support.h"

int NimboScript_runFile(const char* verb, int argc, char** argv, JsErrorReporter report,
                        int (*body)(JsContext* cx, const std::u16string& text, const char* path))
{
    if (argc != 1)
        return NimboArg_bad(verb, "takes one script FILE");
    std::FILE* file = std::fopen(argv[0], "rb");
    if (file == nullptr)
        return NimboInput_reportOpen(verb, argv[0], Err_fileRead);
    std::string bytes;
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0)
        bytes.append(chunk, n);
    std::fclose(file);
    ModuleTables* tables = ModuleTables_build();
    if (tables == nullptr || !SmallBlockPool_setUp(tables)) {
        ModuleTables_free(tables);
        std::fprintf(stderr, "nimbo %s: the script engine could not start\n", verb);
        return 1;
    }
    ModuleTables* previous = ModuleTables_setCurrent(tables);
    int status = 1;
    JsRuntime* rt = Js_createRuntime(Js_defaultHeapLimit);
    if (rt != nullptr)
        JsCompiler_install(rt);
    JsContext* cx = rt != nullptr ? Js_newContext(rt, 8192) : nullptr;
    if (cx != nullptr) {
        Js_setErrorReporter(cx, report);
        status = body(cx, NimboText_toUtf16(bytes.data(), bytes.size()), argv[0]);
        Js_destroyContext(cx);
    } else {
        std::fprintf(stderr, "nimbo %s: the script engine could not start\n", verb);
    }
    Js_destroyRuntime(rt);
    Js_destroySmallBlockPool();
    ModuleTables_setCurrent(previous);
    ModuleTables_free(tables);
    return status;
}
