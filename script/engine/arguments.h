// Arguments and Call objects of running functions: made on first use, they
// read and write their frame while it runs and keep the values of its last
// moment once the frame ends and puts them.
#pragma once

#include "script/engine/object.h"

#include <cstdint>

struct JsFrame;

// The frame's arguments object (eval and debugger frames stand for the
// function frame below them), made on first use; null on failure.
JsObject* JsFunction_getArgumentsObject(JsContext* cx, JsFrame* fp);
// At frame exit: copies length and callee into own properties, frees the
// deleted-index bitmap and detaches the frame. True when there is none.
bool JsFunction_putArgumentsObject(JsContext* cx, JsFrame* fp);
// The frame's Call object (parent: the given one, else the callee's), made
// when absent; it becomes the frame's scope chain and variables object.
JsObject* JsFunction_getCallObject(JsContext* cx, JsFrame* fp, JsObject* parent);
// At frame exit: copies arguments and variables into the Call object, puts
// the arguments object and detaches the frame. True when there is none.
bool JsFunction_putCallObject(JsContext* cx, JsFrame* fp);
// The value of `arguments` in the frame.
bool JsFunction_getArgumentsValue(JsContext* cx, JsFrame* fp, JsValue* vp);
// arguments[id] (an index or "length") without making the object. *objp
// receives the object read from, or null.
bool JsFunction_getArgumentsProperty(JsContext* cx, JsFrame* fp, JsId id, JsObject** objp, JsValue* vp);
// Deleted indexes: an integer bit set below 32 arguments, else a bitmap in
// engine memory (false when it cannot be had, reported).
bool JsFunction_isArgDeleted(JsContext* cx, JsFrame* fp, std::uintptr_t index);
bool JsFunction_markArgDeleted(JsContext* cx, JsFrame* fp, std::uintptr_t index);
// Global "Call": the Call prototype, whose own prototype is null.
JsObject* JsFunction_initCallClass(JsContext* cx, JsObject* obj);

// Class hooks.
bool JsFunction_argsGetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsFunction_argsSetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsFunction_argsDelProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsFunction_argsResolve(JsContext* cx, JsObject* obj, JsValue id, unsigned flags, JsObject** objp);
bool JsFunction_argsEnumerate(JsContext* cx, JsObject* obj);
bool JsFunction_callGetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsFunction_callSetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsFunction_callResolve(JsContext* cx, JsObject* obj, JsValue id, unsigned flags, JsObject** objp);
bool JsFunction_callConvert(JsContext* cx, JsObject* obj, JsType hint, JsValue* vp);
bool JsFunction_callEnumerate(JsContext* cx, JsObject* obj);
// Getter and setter of a Call object's variable N (the short id).
bool JsFunction_getCallVariable(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsFunction_setCallVariable(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
// Fills the two class records of the function module's block.
void JsFunction_fillArgumentsAndCallClasses(JsClass* args, JsClass* call);
