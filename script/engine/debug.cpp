// The scripted-caller walk, frame principals and the (empty) trap and
// watchpoint lists of the runtime.
#include "script/engine/debug.h"

#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/script.h"

namespace {

// The lists are circular through a head of two words {next, previous}.
struct ListLinks {
    ListLinks* next;
    ListLinks* previous;
};

ListLinks* head(void* (&words)[2])
{
    return reinterpret_cast<ListLinks*>(&words[0]);
}

}  // namespace

JsFrame* JsDebug_getScriptedCaller(JsContext* cx, JsFrame* fp)
{
    if (fp == nullptr)
        fp = cx->frame;
    if (fp == nullptr)
        return nullptr;
    for (fp = fp->down; fp != nullptr; fp = fp->down) {
        if (fp->script != nullptr)
            return fp;
    }
    return nullptr;
}

JsPrincipals* JsDebug_framePrincipals(JsContext*, JsFrame* fp)
{
    // No runtime principals hook is installed in this system: the script's.
    return fp->script != nullptr ? fp->script->principals : nullptr;
}

JsPrincipals* JsDebug_evalFramePrincipals(JsContext* cx, JsFrame*, JsFrame* caller)
{
    JsPrincipals* p = nullptr;  // the hook's answer for the callee: none here
    if (caller == nullptr)
        return p;
    JsPrincipals* q = JsDebug_framePrincipals(cx, caller);
    if (p != nullptr && q != nullptr && q->subsume != nullptr && q->subsume(q, p))
        return p;
    return q;
}

JsTrap* JsDebug_findTrap(JsRuntime*, JsScript*, const std::uint8_t*)
{
    // Nothing places traps, and the compiler never writes the trap opcode.
    return nullptr;
}

int JsDebug_handleTrap(JsContext* cx, JsScript* script, const std::uint8_t* pc, JsValue*)
{
    return JsDebug_findTrap(cx->runtime, script, pc) != nullptr ? 1 : 0;
}

void JsDebug_clearScriptTraps(JsContext*, JsScript*) {}

void JsDebug_clearAllTraps(JsContext* cx)
{
    JsDebug_initLists(cx->runtime);
}

JsWatchPoint* JsDebug_findWatchPoint(JsRuntime*, JsScope*, JsId)
{
    return nullptr;
}

JsPropertyNode* JsDebug_findWatchedProperty(JsRuntime*, JsScope*, JsId)
{
    return nullptr;
}

bool JsDebug_clearAllWatchPoints(JsContext* cx)
{
    JsDebug_initLists(cx->runtime);
    return true;
}

void JsDebug_markWatchedProperties(JsRuntime*) {}

void JsDebug_initLists(JsRuntime* rt)
{
    head(rt->trapList)->next = head(rt->trapList)->previous = head(rt->trapList);
    head(rt->watchPointList)->next = head(rt->watchPointList)->previous = head(rt->watchPointList);
}
