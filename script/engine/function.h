// Functions: the JsFunction record behind every function object, the
// Function class and its hooks, Function.prototype's toString, toSource,
// call and apply, and the Function constructor.
#pragma once

#include "script/engine/arguments.h"
#include "script/engine/object.h"

#include <cstdint>

struct JsAtom;
struct JsScript;

// A function: native or compiled; shared by the function objects (clones)
// whose private it is. A collector thing (private kind).
struct JsFunction {
    std::uint32_t references;  // function objects whose private this is
    JsObject* object;          // the first linked object; cleared at its finalization
    JsNative native;           // null for a compiled function
    JsScript* script;          // the compiled body when interpreted
    std::uint16_t nargs;
    std::uint16_t extra;
    std::uint16_t nvars;
    std::uint8_t flags;        // creation flags without the attribute bits; JsFun_lambda
    std::uint8_t interpreted;
    std::uint16_t regExpCount;
    JsAtom* name;              // null when anonymous
    const JsClass* constructedClass;
};

// A new function record (and object unless funObj is given); null on
// failure (reported, newborn object cleared).
JsFunction* JsFunction_new(JsContext* cx, JsObject* funObj, JsNative native, unsigned nargs, unsigned flags,
                           JsObject* parent, JsAtom* name);
JsObject* JsFunction_cloneObject(JsContext* cx, JsObject* funObj, JsObject* parent);
// Defines name on obj as a new native function (attributes: flags & 7).
JsFunction* JsFunction_define(JsContext* cx, JsObject* obj, JsAtom* name, JsNative native, unsigned nargs,
                              unsigned flags);
// The function of a value (objects through their default value); error 22,
// or 23 with flags bit 0 (constructing), and null otherwise.
JsFunction* JsFunction_fromValue(JsContext* cx, JsValue* vp, unsigned flags);
JsObject* JsFunction_objectFromValue(JsContext* cx, JsValue* vp, unsigned flags);
void JsFunction_reportNotFunction(JsContext* cx, JsValue v, unsigned flags);
const JsClass* JsFunction_getClass(JsContext* cx);
// The Arguments and Call class records.
const JsClass* JsFunction_getArgumentsClass(JsContext* cx);
const JsClass* JsFunction_getCallClass(JsContext* cx);
JsObject* JsFunction_initClass(JsContext* cx, JsObject* obj);
// The record of a Function-class object, or null.
JsFunction* JsFunction_ofObject(JsContext* cx, JsObject* object);
// The same for an object already known to be of the Function class: its
// private slot read in place (null before the record is set).
inline JsFunction* JsFunction_ofFunctionObject(JsObject* object)
{
    JsValue v = object->slots[JsSlot_private];
    return v == JsValue_void ? nullptr : reinterpret_cast<JsFunction*>(v & ~JsValue{1});
}

// The class hooks.
bool JsFunction_getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsFunction_enumerate(JsContext* cx, JsObject* obj);
bool JsFunction_resolve(JsContext* cx, JsObject* obj, JsValue id, unsigned flags, JsObject** objp);
bool JsFunction_convert(JsContext* cx, JsObject* obj, JsType hint, JsValue* vp);
void JsFunction_finalize(JsContext* cx, JsObject* obj);
bool JsFunction_hasInstance(JsContext* cx, JsObject* obj, JsValue v, bool* bp);
std::uint32_t JsFunction_mark(JsContext* cx, JsObject* obj, void* arg);
std::uint32_t JsFunction_reserveSlots(JsContext* cx, JsObject* obj);

// Natives of the constructor and Function.prototype.
// The constructor compiles its parameter list and body through the
// runtime's compiler (JsCompiler_install); without one it reports and fails.
bool JsFunction_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsFunction_toString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsFunction_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
// Both run through the interpreter's invoke on the current frame.
bool JsFunction_call(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
// More than JsFunction_maxArguments elements is error 45, not a truncation.
bool JsFunction_apply(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
constexpr std::uint32_t JsFunction_maxArguments = 65535;

struct JsFunctionModuleBlock {
    JsClass functionClass;
    JsClass argumentsClass;
    JsClass callClass;
    JsPropertySpec propertySpecs[6];
    JsFunctionSpec methodSpecs[5];
};
bool JsFunction_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsFunction_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);
