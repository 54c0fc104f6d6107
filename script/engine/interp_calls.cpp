// The call family of the bytecode loop (JsInterp_stepCall): calls through
// JsInterp_invoke (the loop makes inline frames for scripted callees itself
// and comes here for the rest), reference results, construction and the
// objects of initialisers, and arguments.
#include "script/engine/interp_internal.h"

#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/js_string.h"

namespace {

JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// Calls the function with the instruction's argument count from the loop's
// registers; false when it threw.
bool invokeFromLoop(JsContext* cx, JsInterpRegs& r)
{
    unsigned argc = JsBytecode_u16(r.pc + 1);
    r.fp->sp = r.sp;
    bool ok = JsInterp_invoke(cx, argc, 0);
    r.sp = r.fp->sp;
    if (!ok)
        return false;
    r.objReg = nullptr;
    return true;
}

// callFunction and callEval that the loop does not inline.
bool callThroughInvoke(JsContext* cx, JsInterpRegs& r)
{
    if (!invokeFromLoop(cx, r))
        return false;
    if (cx->secondResultSet) {
        // A native returned a reference: read the property it names.
        JsValue*& sp = r.sp;
        JsValue key = cx->secondResult;
        cx->secondResultSet = false;
        *sp++ = key;
        JsId id = 0;
        if (!JsInterp_keyToId(cx, key, &id))
            return false;
        JsObject* obj = nullptr;
        if (!JsInterp_toObjectInPlace(cx, &sp[-2], &obj))
            return false;
        JsValue v = JsValue_void;
        if (!obj->map->ops->readProperty(cx, obj, id, &v))
            return false;
        --sp;
        sp[-1] = v;
    }
    return true;
}

bool callAsReference(JsContext* cx, JsInterpRegs& r)
{
    if (!invokeFromLoop(cx, r))
        return false;
    if (!cx->secondResultSet) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 129);
        return false;
    }
    *r.sp++ = cx->secondResult;
    cx->secondResultSet = false;
    return true;
}

// constructObject, and beginInitialiser (the same with no arguments).
bool construct(JsContext* cx, JsInterpRegs& r)
{
    JsRuntime* rt = cx->runtime;
    unsigned argc = 0;
    if (r.op == JsOp_beginInitialiser)
        ++r.fp->sharpNesting;
    else
        argc = JsBytecode_u16(r.pc + 1);
    JsValue* vp = r.sp - (argc + 2);
    JsValue callee = vp[0];
    JsFunction* fun = nullptr;
    JsObject* calleeObj = JsInterp_isNonNullObject(callee) ? JsValue_toObject(callee) : nullptr;
    bool selfConstructing = calleeObj != nullptr && JsObject_getClass(calleeObj) != JsFunction_getClass(cx) &&
                            calleeObj->map->ops->construct != nullptr;
    if (!selfConstructing) {
        fun = JsFunction_fromValue(cx, &vp[0], 1);
        if (fun == nullptr)
            return false;
        callee = vp[0];
        calleeObj = JsInterp_isNonNullObject(callee) ? JsValue_toObject(callee) : nullptr;
    }
    const JsClass* cls = JsObject_getObjectClass(cx);
    JsObject* proto = nullptr;
    JsObject* parent = nullptr;
    if (calleeObj != nullptr) {
        if (!calleeObj->map->ops->readProperty(cx, calleeObj, JsId_fromAtom(rt->atomState.prototypeAtom), &vp[1]))
            return false;
        proto = JsInterp_isNonNullObject(vp[1]) ? JsValue_toObject(vp[1]) : nullptr;
        parent = JsObject_getParentSlot(calleeObj);
        if (JsObject_getClass(calleeObj) == JsFunction_getClass(cx)) {
            JsFunction* f = JsFunction_ofObject(cx, calleeObj);
            if (f != nullptr && f->constructedClass != nullptr)
                cls = f->constructedClass;
        }
    }
    JsObject* made = JsObject_create(cx, cls, proto, parent);
    if (made == nullptr)
        return false;
    vp[1] = JsValue_fromObject(made);
    if (argc == 0 && fun != nullptr && fun->interpreted == 0 && fun->native == JsObject_objectConstructor) {
        // The Object constructor without arguments gives the object made for
        // it (every initialiser of an object calls it): no frame for that.
        vp[0] = vp[1];
        r.sp = vp + 1;
        if (r.fp->script != nullptr && r.fp->stackBase != nullptr)
            vp[-static_cast<std::ptrdiff_t>(r.fp->script->depth)] = reinterpret_cast<JsValue>(r.pc);
        r.objReg = made;
        return true;
    }
    r.fp->sp = r.sp;
    bool ok = JsInterp_invoke(cx, argc, JsInvoke_constructing);
    r.sp = r.fp->sp;
    if (!ok) {
        cx->newborn[JsGcKind_object] = JsValue_null;
        return false;
    }
    if (JsInterp_isNonNullObject(vp[0])) {
        r.objReg = JsValue_toObject(vp[0]);
        return true;
    }
    unsigned version = cx->version & 0xFFF;
    if (fun == nullptr && (version == 0 || version >= 130)) {
        const char* text = JsString_valueToPrintable(cx, vp[0]);
        Js_reportErrorNumber(cx, kLookup, nullptr, 28, text != nullptr ? text : "");
        return false;
    }
    vp[0] = JsValue_fromObject(made);
    r.objReg = made;
    return true;
}

}  // namespace

bool JsInterp_stepCall(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    switch (r.op) {
    case JsOp_callFunction:
    case JsOp_callEval:
        return callThroughInvoke(cx, r);
    case JsOp_callAsReference:
        return callAsReference(cx, r);
    case JsOp_beginInitialiser:
    case JsOp_constructObject:
        return construct(cx, r);
    case JsOp_pushArguments: {
        JsValue v = JsValue_void;
        if (!JsFunction_getArgumentsValue(cx, fp, &v))
            return false;
        *r.sp++ = v;
        return true;
    }
    case JsOp_getArgumentsElement:
    case JsOp_getArgumentsLength: {
        // Read without making the arguments object where the frame allows.
        JsId id = r.op == JsOp_getArgumentsElement ? JsId_fromInt(JsBytecode_u16(r.pc + 1))
                                                   : JsId_fromAtom(cx->runtime->atomState.lengthAtom);
        JsObject* obj = nullptr;
        JsValue v = JsValue_void;
        if (!JsFunction_getArgumentsProperty(cx, fp, id, &obj, &v))
            return false;
        *r.sp++ = v;
        r.objReg = obj != nullptr ? obj : JsInterp_lazyArguments;
        return true;
    }
    default:
        return JsInterp_stepInvalid(cx, r);
    }
}
