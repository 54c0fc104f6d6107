// The calls the object layer makes into the interpreter (frames, invoke,
// internal calls). XXX: frames/invoke: the stack-frame and invocation module
// replaces interp.cpp; until then every entry reports that the interpreter
// is not available and fails, never pretending a call ran.
#pragma once

#include "script/engine/runtime.h"
#include "script/engine/scope.h"

#include <cstdint>

struct JsObject;

enum : unsigned {
    JsInvoke_constructing = 1,
    JsInvoke_internal = 2,
    JsInvoke_skipCaller = 4,
};

// Stack space for count values from the context's "stack" pool; null on
// failure (reported). *markp gives it back through JsInterp_freeStack.
JsValue* JsInterp_allocStack(JsContext* cx, unsigned count, void** markp);
void JsInterp_freeStack(JsContext* cx, void* mark);
// Calls the callee in vp[0] with this vp[1] and argc arguments after them;
// the result replaces vp[0].
bool JsInterp_invokeVector(JsContext* cx, JsValue* vp, unsigned argc, unsigned flags);
bool JsInterp_internalCall(JsContext* cx, JsObject* object, JsValue fval, unsigned flags, unsigned argc,
                           JsValue* argv, JsValue* rval);
// mode 4 read, 8 write.
bool JsInterp_internalGetOrSet(JsContext* cx, JsObject* object, JsId id, JsValue fval, unsigned mode, unsigned argc,
                               JsValue* argv, JsValue* rval);
// Settles the this object of a native call into argv[-1].
bool JsInterp_computeThis(JsContext* cx, JsObject* thisp, JsValue* argv);
// Getter and setter stubs that mark formal arguments and variables.
bool JsInterp_getArgumentStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsInterp_setArgumentStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsInterp_getVariableStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsInterp_setVariableStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
