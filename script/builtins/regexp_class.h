// The RegExp class: constructor, compile, exec, test, toString and toSource,
// the instance properties (source, global, ignoreCase, lastIndex,
// multiline), calling a RegExp object like a function, the constructor's
// statics of the last match (input, multiline, lastMatch, lastParen,
// leftContext, rightContext, $1 to $9 and the "$" aliases), and the regexp
// objects of literals with their per-global clones.
#pragma once

#include "script/engine/class_api.h"
#include "script/engine/module_tables.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"

#include <cstddef>
#include <cstdint>

// The regexp module block (slot 17).
struct JsRegExpClassBlock {
    JsClass regExpClass;
    JsPropertySpec instanceSpecs[6];
    JsFunctionSpec methodSpecs[6];
    JsPropertySpec staticSpecs[16];
};

bool JsRegExp_buildTables(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsRegExp_freeTables(ModuleTables* tables, ModuleBlockFree free);

const JsClass* JsRegExp_getClass(JsContext* cx);
// Defines RegExp on global; the prototype (holding the empty pattern), or
// null after a report (the global's "RegExp" is deleted again).
JsObject* JsRegExp_initClass(JsContext* cx, JsObject* global);

// The object of a regexp literal: the characters compiled with the flag
// bits (errors go to reporter when given); null after a report.
JsObject* JsRegExp_newObjectFromChars(JsContext* cx, const JsRegExpReporter* reporter, const char16_t* chars,
                                      std::size_t length, unsigned flags);
// A new RegExp object with parent that shares object's compiled regexp,
// lastIndex 0; null after a report.
JsObject* JsRegExp_cloneObject(JsContext* cx, JsObject* object, JsObject* parent);
// lastIndex (reserved slot 0) as a number, and storing one.
bool JsRegExp_getLastIndex(JsContext* cx, JsObject* object, double* index);
bool JsRegExp_setLastIndex(JsContext* cx, JsObject* object, double index);

// Natives and hooks of the class.
bool JsRegExp_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsRegExp_compileMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsRegExp_exec(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsRegExp_test(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsRegExp_toString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsRegExp_call(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsRegExp_getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsRegExp_setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsRegExpStatics_getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool JsRegExpStatics_setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
void JsRegExp_finalize(JsContext* cx, JsObject* obj);
std::uint32_t JsRegExp_mark(JsContext* cx, JsObject* obj, void* arg);
