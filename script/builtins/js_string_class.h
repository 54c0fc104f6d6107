// The String class (string objects, their indexed characters and length,
// String.prototype's methods, String.fromCharCode) and the global string
// functions escape, unescape, uneval and the four URI functions.
#pragma once

#include "script/engine/object.h"
#include "script/engine/value.h"

#include <cstddef>
#include <cstdint>

struct JsClass;
struct JsContext;
struct JsObject;
struct JsString;
struct JsFunctionSpec;

// Defines the global string functions, then the String class, on global;
// the prototype (itself a String object holding the empty string), or null
// after a report.
JsObject* JsString_initClass(JsContext* cx, JsObject* global);
const JsClass* JsString_getClass();
// A new String object wrapping s; null after a report.
JsObject* JsString_newObject(JsContext* cx, JsString* s);
// The string that converting obj to a string gives, when that is known
// without running anything: obj is a String object with no properties of its
// own whose prototype is a String object owning an unchanged built-in
// toString. Null otherwise (the caller converts the slow way); never reports.
JsString* JsString_plainObjectValue(JsContext* cx, JsObject* obj);

// True for the String.prototype natives that read their this only through
// argv[-1] converted to a string: they may be called with the string value
// itself as this (argv[-1] a string, obj null) instead of a String object
// made for the call.
bool JsString_takesStringThis(JsNative native);
// The method a property read of id on a string value finds, when it is one
// of those natives held in a plain slot of String.prototype itself: *found
// true and *vp the function. Otherwise *found false and the caller reads the
// property through a String object as usual. False only after a report.
bool JsString_findValueMethod(JsContext* cx, JsId id, JsValue* vp, bool* found);

// The pattern methods match, search, replace and split come from the
// regular-expression module (JsString_definePatternMethods, string_regexp.h),
// which JsString_initClass calls on String.prototype.

// Natives (engine signature).
bool JsString_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_quote(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_toString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_valueOf(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_substring(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_toLowerCase(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_toUpperCase(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_toLocaleLowerCase(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_toLocaleUpperCase(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_localeCompare(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_charAt(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_charCodeAt(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_indexOf(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_lastIndexOf(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_substr(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_concatMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_slice(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_fromCharCode(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_bold(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_fontsize(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_link(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);

// The Boyer-Moore-Horspool search of indexOf: the first match at or after
// start, -1 for none, -2 when a pattern unit before the last is 256 or more.
std::intptr_t JsString_searchHorspool(const char16_t* text, std::size_t textLength, const char16_t* pattern,
                                      std::size_t m, std::size_t start);

// Global string functions.
bool JsString_escape(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_unescape(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_uneval(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_encodeURI(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_encodeURIComponent(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_decodeURI(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_decodeURIComponent(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
// The Window methods of the same names call these unchanged.
bool JsGlobal_escape(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsGlobal_unescape(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);

// Appends n units to a flat string whose buffer this function made (none
// at first): whole blocks of 64 units, terminated. Out of memory (reported)
// when the length would reach 2^30 units; the string is then unchanged.
bool JsString_appendToBuffer(JsContext* cx, JsString* s, const char16_t* units, std::size_t n);

// UTF-8 of one code point (1 to 6 bytes); the byte count.
int JsString_encodeUtf8Char(std::uint8_t* bytes, std::uint32_t value);
// The value of an n-byte sequence; overlong forms, U+FFFE and U+FFFF give
// U+FFFD.
std::uint32_t JsString_decodeUtf8Char(const std::uint8_t* bytes, int n);

// The global function specs (escape ... encodeURIComponent), null-ended.
const JsFunctionSpec* JsString_globalFunctionSpecs();
