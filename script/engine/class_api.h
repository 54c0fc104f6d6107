// The class, object and property interface that host code and the built-in
// classes use: Js_initClass and the property and function tables, private and reserved slots,
// named properties, elements, methods with their generic twins, and the
// standard classes of a global object.
#pragma once

#include "script/engine/object.h"

#include <cstddef>
#include <cstdint>

// Ids of an enumeration, engine memory ((length - 1) * id + header).
struct JsIdArray {
    std::intptr_t length;
    JsId ids[1];
};

// The new prototype, or null after a report; see the object module's
// classes for what each argument does. Any table may be null.
JsObject* Js_initClass(JsContext* cx, JsObject* obj, JsObject* parentProto, const JsClass* clasp, JsNative constructor,
                       unsigned nargs, const JsPropertySpec* ps, const JsFunctionSpec* fs,
                       const JsPropertySpec* staticPs, const JsFunctionSpec* staticFs);
// True when obj is of clasp; otherwise error 8 when argv is given.
bool Js_instanceOf(JsContext* cx, JsObject* obj, const JsClass* clasp, JsValue* argv);
void* Js_getPrivate(JsContext* cx, JsObject* obj);
bool Js_setPrivate(JsContext* cx, JsObject* obj, void* data);
void* Js_getInstancePrivate(JsContext* cx, JsObject* obj, const JsClass* clasp, JsValue* argv);
// proto's "constructor" when it is a function object; else error 9, null.
JsObject* Js_getConstructor(JsContext* cx, JsObject* proto);

JsObject* Js_newObject(JsContext* cx, const JsClass* clasp, JsObject* proto, JsObject* parent);
JsObject* Js_defineObject(JsContext* cx, JsObject* obj, const char16_t* name, const JsClass* clasp, JsObject* proto,
                          unsigned attrs);
JsObject* Js_getParent(JsContext* cx, JsObject* obj);
// The ids obj's enumerate operation yields; null on failure. Free with Js_free.
JsIdArray* Js_enumerate(JsContext* cx, JsObject* obj);

// Names are UTF-16; a length of -1 means NUL-terminated.
bool Js_defineProperty(JsContext* cx, JsObject* obj, const char16_t* name, std::ptrdiff_t length, JsValue value,
                       JsPropertyOp getter, JsPropertyOp setter, unsigned attrs);
// The same for a name in static storage (not copied).
bool Js_definePropertyStaticName(JsContext* cx, JsObject* obj, const char16_t* name, std::ptrdiff_t length,
                                 JsValue value, JsPropertyOp getter, JsPropertyOp setter, unsigned attrs);
bool Js_defineNamedProperty(JsContext* cx, JsObject* obj, JsAtom* atom, JsValue value, JsPropertyOp getter,
                            JsPropertyOp setter, unsigned attrs, unsigned flags, int shortId);
bool Js_defineProperties(JsContext* cx, JsObject* obj, const JsPropertySpec* ps);
bool Js_defineConstDoubles(JsContext* cx, JsObject* obj, const JsConstDoubleSpec* cds);
bool Js_aliasProperty(JsContext* cx, JsObject* obj, const char16_t* name, const char16_t* alias);
bool Js_lookupUtf16Property(JsContext* cx, JsObject* obj, const char16_t* name, std::ptrdiff_t length,
                            JsObject** objp, JsPropertyNode** propp);
bool Js_getProperty(JsContext* cx, JsObject* obj, const char* name, JsValue* vp);
bool Js_getUtf16Property(JsContext* cx, JsObject* obj, const char16_t* name, JsValue* vp);
bool Js_setUtf16Property(JsContext* cx, JsObject* obj, const char16_t* name, JsValue* vp);
bool Js_deleteProperty(JsContext* cx, JsObject* obj, const char* name);
bool Js_deletePropertyWithResult(JsContext* cx, JsObject* obj, const char* name, JsValue* rval);

bool Js_getElement(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* vp);
bool Js_setElement(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* vp);
bool Js_lookupElement(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* vp);
bool Js_deleteElement(JsContext* cx, JsObject* obj, std::int32_t index);
bool Js_deleteElementWithResult(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* rval);
// A new array (JsArray_newObject); null after a report.
JsObject* Js_newArrayObject(JsContext* cx, std::int32_t length, JsValue* vector);

// Error 166 for an index beyond the class's reserved slots.
bool Js_getReservedSlot(JsContext* cx, JsObject* obj, std::uint32_t index, JsValue* vp);
bool Js_setReservedSlot(JsContext* cx, JsObject* obj, std::uint32_t index, JsValue v);

bool Js_defineFunctions(JsContext* cx, JsObject* obj, const JsFunctionSpec* fs);
JsFunction* Js_defineFunction(JsContext* cx, JsObject* obj, const char16_t* name, JsNative call, unsigned nargs,
                              unsigned attrs);
// The native of a generic method's static twin: the first argument is this.
bool Js_callGenericMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
JsObject* Js_getFunctionObject(JsFunction* fun);
// "anonymous" for a function without a name.
const char16_t* Js_getFunctionName(JsFunction* fun);
const char* Js_getFunctionNameBytes(JsContext* cx, JsFunction* fun);

// "undefined", Function and Object (and With), then the built-in classes as
// their modules land. False at the first failure.
bool Js_initStandardClasses(JsContext* cx, JsObject* obj);
// Function.prototype, or null.
JsObject* Js_initFunctionAndObjectClasses(JsContext* cx, JsObject* obj);
