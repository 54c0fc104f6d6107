// Compile entries: text to scripts and function bodies, the hand-over of a
// finished code generator to a script, and the compiler's registration with
// the runtime.
#include "script/compiler/emitter.h"

#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/object.h"
#include "script/engine/scope.h"

#include <cstring>

// Turns source text into scripts and function bodies, and publishes these entries in a hook table
// that the runtime points to. An entry marks the temporary arena, opens a token stream, lets the
// parser drive code generation, closes the stream and releases the arena to its mark. A finished
// generator is copied into one script: prolog code, main code behind it, then the source notes,
// with atoms, file name, principals and try notes attached. The tree emitter uses the same
// hand-over for function bodies. Failure gives null or false, and a half-built script is
// destroyed.
JsScript* JsScript_newFromCodeGenerator(JsContext* cx, JsCodeGenerator* cg, JsFunction*)
{
    auto mainLength = static_cast<std::uint32_t>(cg->mainSection.codeNext - cg->mainSection.codeStart);
    auto prologLength = static_cast<std::uint32_t>(cg->prologSection.codeNext - cg->prologSection.codeStart);
    std::uint32_t noteBytes = JsSourceNote_finalCount(cg);
    std::uint32_t tryCount = 0;
    // When try notes were recorded, room is requested for one entry more than their number, so
    // three notes give a tryCount of 4. Without notes the count stays 0.
    if (cg->tryNotesBase != nullptr && cg->tryNotesNext > cg->tryNotesBase)
        tryCount = static_cast<std::uint32_t>(cg->tryNotesNext - cg->tryNotesBase) + 1;
    JsScript* script = JsScript_new(cx, prologLength + mainLength, noteBytes, tryCount);
    if (script == nullptr)
        return nullptr;
    // Prolog and main code share one allocation. With 6 prolog bytes and 20 main bytes, main is
    // code + 6 and the requested code length is 26.
    script->main = script->code + prologLength;
    if (prologLength > 0)
        std::memcpy(script->code, cg->prologSection.codeStart, prologLength);
    if (mainLength > 0)
        std::memcpy(script->main, cg->mainSection.codeStart, mainLength);
    script->globalVarCount = cg->parse.globalVarCount;
    JsAtomMap map{};
    if (!JsAtom_initMap(cx, &map, &cg->atoms)) {
        JsScript_destroy(cx, script);
        return nullptr;
    }
    script->atomVector = map.vector;
    script->atomCount = static_cast<std::uint32_t>(map.length);
    if (cg->fileName != nullptr) {
        script->fileName = JsScript_saveFileName(cx, cg->fileName);
        if (script->fileName == nullptr) {
            JsScript_destroy(cx, script);
            return nullptr;
        }
    }
    script->lineNumber = cg->firstLineNumber;
    script->depth = cg->maxDepth;
    // The script keeps its own pointer to the principals, so it must count as a holder. Without
    // the increment another holder's release could free them while the script still refers to
    // them.
    if (cg->principals != nullptr) {
        script->principals = cg->principals;
        cg->principals->referenceCount++;
    }
    // The notes are written directly behind the bytecode, into the noteBytes measured at the top.
    // No note may be added to the generator between that measurement and this call.
    if (!JsSourceNote_finishTaking(cx, cg, script->code + script->length)) {
        JsScript_destroy(cx, script);
        return nullptr;
    }
    if (script->tryNotes != nullptr)
        JsTryNote_finishTaking(cx, cg, script->tryNotes);
    return script;
}

namespace {

constexpr std::size_t kArenaSize = 1024;

}  // namespace

JsScript* JsCompiler_compileScript(JsContext* cx, JsObject* obj, JsPrincipals* principals, const char16_t* chars,
                                   std::size_t length, const char* fileName, unsigned line)
{
    void* mark = JsArena_mark(&cx->tempPool);
    JsTokenStream* ts = JsTokenizer_newStream(cx, chars, length, fileName, line, principals);
    if (ts == nullptr)
        return nullptr;
    ArenaPool codePool;
    ArenaPool notePool;
    // Both pools are locals of this function and back the generator's code and notes. The script
    // copies what it needs, so they can be finished before the script is returned.
    JsArena_initPool(cx->runtime->moduleTables, &codePool, "code", kArenaSize, 1);
    JsArena_initPool(cx->runtime->moduleTables, &notePool, "note", kArenaSize, 1);
    JsCodeGenerator cg;
    JsScript* script = nullptr;
    if (JsCodeGenerator_init(cx, &cg, &codePool, &notePool, ts->fileName, ts->lineNumber, ts->principals)) {
        if (JsParser_compileTokenStream(cx, obj, ts, &cg))
            script = JsScript_newFromCodeGenerator(cx, &cg, nullptr);
    }
    // Closing the stream can fail after a script was already built. The script is then discarded,
    // so the caller sees a plain failure instead of a script from a bad stream.
    if (!JsTokenizer_closeStream(cx, ts) && script != nullptr) {
        JsScript_destroy(cx, script);
        script = nullptr;
    }
    JsCodeGenerator_finish(cx, &cg);
    JsArena_finishPool(&codePool);
    JsArena_finishPool(&notePool);
    JsArena_release(&cx->tempPool, mark);
    return script;
}

// The parser stores its result in fun, so no script is returned here. A failed close turns a
// successful parse into false.
bool JsCompiler_compileFunctionBody(JsContext* cx, JsFunction* fun, JsPrincipals* principals,
                                    const char16_t* chars, std::size_t length, const char* fileName, unsigned line)
{
    void* mark = JsArena_mark(&cx->tempPool);
    JsTokenStream* ts = JsTokenizer_newStream(cx, chars, length, fileName, line, principals);
    if (ts == nullptr)
        return false;
    bool ok = JsParser_compileFunctionBody(cx, ts, fun, nullptr, nullptr);
    if (!JsTokenizer_closeStream(cx, ts))
        ok = false;
    JsArena_release(&cx->tempPool, mark);
    return ok;
}

namespace {

JsFunction* compileFunction(JsContext* cx, JsObject* obj, JsPrincipals* principals, const char* name,
                            unsigned nargs, const char** argNames, const char16_t* chars, std::size_t length,
                            const char* fileName, unsigned line)
{
    JsAtom* nameAtom = nullptr;
    // A nameless function keeps a null atom, and the property definition at the end is then
    // skipped.
    if (name != nullptr) {
        nameAtom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        if (nameAtom == nullptr)
            return nullptr;
    }
    JsFunction* fun = JsFunction_new(cx, nullptr, nullptr, nargs, 0, obj, nameAtom);
    if (fun == nullptr)
        return nullptr;
    // Arguments become hidden properties of the function object, with the position as short id:
    // the first gets 0, the second 1. The emitter's name binding reads that id back as the
    // argument slot, so the order of argNames matters, and this must happen before the body is
    // compiled.
    for (unsigned i = 0; i < nargs; ++i) {
        JsAtom* arg = JsAtom_atomizeBytes(cx, argNames[i], std::strlen(argNames[i]), 0);
        if (arg == nullptr ||
            !JsObject_addHiddenProperty(cx, fun->object, JsId_fromAtom(arg), JsInterp_getArgumentStub,
                                        JsInterp_setArgumentStub, JsSlot_none, JsProp_sharedPermanent,
                                        JsNode_hasShortId, static_cast<int>(i)))
            return nullptr;
    }
    if (!JsCompiler_compileFunctionBody(cx, fun, principals, chars, length, fileName, line))
        return nullptr;
    // The property is defined after the body has compiled, so a syntax error in the body leaves
    // obj without a new binding.
    if (obj != nullptr && name != nullptr) {
        if (!obj->map->ops->defineProperty(cx, obj, JsId_fromAtom(nameAtom), JsValue_fromObject(fun->object),
                                           nullptr, nullptr, 1, nullptr))
            return nullptr;
    }
    return fun;
}

// The Function constructor's parameters: names separated by commas (error
// 20 otherwise; warning 111 under strict warnings for a repeated name; error
// 45 past 65535), then the body.
bool compileFunctionText(JsContext* cx, JsFunction* fun, const char16_t* params, std::size_t paramsLength,
                         const char16_t* body, std::size_t bodyLength, const char* fileName, unsigned line)
{
    void* mark = JsArena_mark(&cx->tempPool);
    JsTokenStream* ts = JsTokenizer_newStream(cx, params, paramsLength, fileName, line, nullptr);
    if (ts == nullptr)
        return false;
    bool ok = true;
    JsTokenType type = JsTokenizer_getToken(cx, ts);
    // An empty parameter text yields TokEnd at once and is valid, leaving nargs unchanged. A
    // trailing comma is not: after "a," the loop meets TokEnd where it needs a name and reports
    // error 20.
    if (type != TokEnd) {
        for (;;) {
            if (type != TokName) {
                if (type != TokError)
                    JsTokenizer_reportCompileError(cx, ts, JsReport_error, 20);
                ok = false;
                break;
            }
            JsAtom* name = JsTokenStream_current(ts)->value.s.atom;
            JsObject* holder = nullptr;
            JsPropertyNode* found = nullptr;
            if (!JsObject_lookupHiddenProperty(cx, fun->object, JsId_fromAtom(name), &holder, &found)) {
                ok = false;
                break;
            }
            // A property found on another holder, such as a prototype, does not make the parameter
            // a duplicate. Only one on the function object itself does.
            bool duplicate = found != nullptr && holder == fun->object;
            if (found != nullptr)
                JsObject_dropProperty(cx, holder, found);
            if (duplicate) {
                const char* printable = JsAtom_toPrintable(cx, name);
                if (printable == nullptr ||
                    !JsTokenizer_reportCompileError(cx, ts, JsReport_warning | JsReport_strict, 111, printable)) {
                    ok = false;
                    break;
                }
            }
            // Tested before adding, because nargs is also the new parameter's short id. The last
            // one accepted gets id 65534 and brings the count to 65535.
            if (fun->nargs >= 65535) {
                Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, JsError_tooManyArguments);
                ok = false;
                break;
            }
            if (!JsObject_addHiddenProperty(cx, fun->object, JsId_fromAtom(name), JsInterp_getArgumentStub,
                                            JsInterp_setArgumentStub, JsSlot_none, JsProp_sharedPermanent,
                                            JsNode_hasShortId | (duplicate ? static_cast<int>(JsNode_duplicate) : 0), fun->nargs)) {
                ok = false;
                break;
            }
            fun->nargs++;
            type = JsTokenizer_getToken(cx, ts);
            if (type == TokEnd)
                break;
            if (type != TokComma) {
                if (type != TokError)
                    JsTokenizer_reportCompileError(cx, ts, JsReport_error, 20);
                ok = false;
                break;
            }
            type = JsTokenizer_getToken(cx, ts);
        }
    }
    if (!JsTokenizer_closeStream(cx, ts))
        ok = false;
    JsArena_release(&cx->tempPool, mark);
    // The body is scanned from its own stream, after the parameter stream is closed and the arena
    // released. It relies on the parameters already being properties of fun, and is skipped when
    // they failed.
    return ok && JsCompiler_compileFunctionBody(cx, fun, nullptr, body, bodyLength, fileName, line);
}

constexpr JsCompilerHooks kHooks = {JsCompiler_compileScript, compileFunction, compileFunctionText};

}  // namespace

void JsCompiler_install(JsRuntime* rt)
{
    rt->compiler = &kHooks;
}
