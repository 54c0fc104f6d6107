// Stand-ins for the interpreter's calls until the frames and invocation
// module exists. XXX: frames/invoke: replaced by that module.
#include "script/engine/interp.h"

#include "script/engine/arena.h"
#include "script/engine/object.h"

namespace {

bool notAvailable(JsContext* cx, const char* what)
{
    Js_reportError(cx, "%s: the script interpreter is not available", what);
    return false;
}

}  // namespace

JsValue* JsInterp_allocStack(JsContext* cx, unsigned count, void** markp)
{
    *markp = JsArena_mark(&cx->stackPool);
    auto* values = static_cast<JsValue*>(JsArena_allocate(&cx->stackPool, std::size_t{count} * sizeof(JsValue)));
    if (values == nullptr)
        Js_reportOutOfMemory(cx);
    return values;
}

void JsInterp_freeStack(JsContext* cx, void* mark)
{
    JsArena_release(&cx->stackPool, mark);
}

bool JsInterp_invokeVector(JsContext* cx, JsValue*, unsigned, unsigned)
{
    return notAvailable(cx, "invoke");
}

bool JsInterp_internalCall(JsContext* cx, JsObject*, JsValue, unsigned, unsigned, JsValue*, JsValue*)
{
    return notAvailable(cx, "call");
}

bool JsInterp_internalGetOrSet(JsContext* cx, JsObject*, JsId, JsValue, unsigned, unsigned, JsValue*, JsValue*)
{
    return notAvailable(cx, "getter or setter call");
}

bool JsInterp_computeThis(JsContext* cx, JsObject* thisp, JsValue* argv)
{
    // A null this is the global object until frames can settle it.
    if (thisp == nullptr)
        thisp = cx->globalObject;
    if (thisp != nullptr && thisp->map->ops->getThisObject != nullptr)
        thisp = thisp->map->ops->getThisObject(cx, thisp);
    argv[-1] = JsValue_fromObject(thisp);
    return true;
}

bool JsInterp_getArgumentStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool JsInterp_setArgumentStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool JsInterp_getVariableStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool JsInterp_setVariableStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
