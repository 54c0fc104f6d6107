// The Boolean class, truth values of script values, and the engine's
// conversion interface (type codes, typeof, Js_convertValue).
#include "script/engine/number.h"

#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// A Boolean object keeps its truth value in the JsSlot_private slot, which is why the class
// carries JsClass_hasPrivate. JsBool_construct, JsBool_newObject and JsBool_initClass write that
// slot; the three methods below read it back once Js_instanceOf has checked the class. The
// remaining hooks are the engine's stubs.
const JsClass kBooleanClass = [] {
    JsClass c{};
    c.name = u"Boolean";
    c.flags = JsClass_hasPrivate;
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}();

// Produces text that would rebuild the object when evaluated, and hands over to JsObject_toSource
// when the slot holds no boolean.
bool booleanToSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kBooleanClass, argv))
        return false;
    JsValue v = JsObject_getSlot(cx, obj, JsSlot_private);
    if (!JsValue_isBoolean(v))
        return JsObject_toSource(cx, obj, argc, argv, rval);
    // The longest result, "(new Boolean(false))", has 20 characters, so it fits with its
    // terminator. The name is UTF-16 text and therefore needs "%hs"; a longer class name would
    // need a larger buffer.
    char text[32];
    int n = JsPrintf_snprintf(text, sizeof text, "(new %hs(%s))", kBooleanClass.name,
                              JsValue_toBoolean(v) ? "true" : "false");
    JsString* s = Js_newStringFromBytes(cx, text, static_cast<std::size_t>(n));
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

bool booleanToString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kBooleanClass, argv))
        return false;
    JsValue v = JsObject_getSlot(cx, obj, JsSlot_private);
    if (!JsValue_isBoolean(v))
        return JsObject_toString(cx, obj, argc, argv, rval);
    JsString* s = JsBool_booleanToString(cx, JsValue_toBoolean(v));
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

// Unlike its two neighbours this returns the slot as it stands, without testing for a boolean.
bool booleanValueOf(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kBooleanClass, argv))
        return false;
    *rval = JsObject_getSlot(cx, obj, JsSlot_private);
    return true;
}

const JsFunctionSpec kBooleanMethods[] = {
    {u"toSource", booleanToSource, 0, 0, 0},
    {u"toString", booleanToString, 0, 0, 0},
    {u"valueOf", booleanValueOf, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

// Writes the truth value of v to *bp. False is returned only when an object's defaultValue hook
// fails, and *bp is then left unwritten.
bool JsBool_fromValue(JsContext* cx, JsValue v, bool* bp)
{
    if (v == JsValue_null || v == JsValue_void) {
        *bp = false;
    } else if (JsValue_isObject(v)) {
        // Version 0 and versions from 130 up treat an object as true, even new Boolean(false).
        // From 1 to 129, say 120, the defaultValue hook is asked first: a boolean result counts as
        // itself, a result of another type as true.
        int version = cx->version & 0xFFF;
        if (version != 0 && version < 130) {
            JsObject* obj = JsValue_toObject(v);
            if (!obj->map->ops->defaultValue(cx, obj, JsType_boolean, &v))
                return false;
            *bp = JsValue_isBoolean(v) ? JsValue_toBoolean(v) : true;
        } else {
            *bp = true;
        }
    } else if (JsValue_isString(v)) {
        *bp = JsString_length(JsValue_toString(v)) != 0;
    } else if (JsValue_isInt(v)) {
        *bp = JsValue_toInt(v) != 0;
    } else if (JsValue_isDouble(v)) {
        // NaN needs its own test because NaN != 0 holds and would make it true. Negative zero
        // compares equal to 0 and comes out false.
        double d = *JsValue_toDoublePointer(v);
        *bp = !std::isnan(d) && d != 0;
    } else {
        *bp = JsValue_toBoolean(v);
    }
    return true;
}

// Returns the string of an atom held by the runtime, so no new string is made here. The result is
// null when that atom is not set.
JsString* JsBool_booleanToString(JsContext* cx, bool b)
{
    JsAtomState& atoms = cx->runtime->atomState;
    JsAtom* atom = b ? atoms.trueAtom : atoms.falseAtom;
    return atom != nullptr ? JsValue_toString(JsAtom_key(atom)) : nullptr;
}

JsObject* JsBool_newObject(JsContext* cx, bool b)
{
    JsObject* obj = JsObject_create(cx, &kBooleanClass, nullptr, nullptr);
    if (obj == nullptr || !JsObject_setSlot(cx, obj, JsSlot_private, JsValue_fromBoolean(b)))
        return nullptr;
    return obj;
}

const JsClass* JsBool_getClass()
{
    return &kBooleanClass;
}

// Serves both new Boolean(x) and plain Boolean(x). Under new the value goes into obj's slot and
// *rval is not touched; otherwise *rval receives the primitive. Without an argument the value is
// false.
bool JsBool_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    bool b = false;
    if (argc > 0 && !JsBool_fromValue(cx, argv[0], &b))
        b = false;
    JsValue v = JsValue_fromBoolean(b);
    if (cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0)
        return JsObject_setSlot(cx, obj, JsSlot_private, v);
    *rval = v;
    return true;
}

JsObject* JsBool_initClass(JsContext* cx, JsObject* global)
{
    JsObject* proto = Js_initClass(cx, global, nullptr, &kBooleanClass, JsBool_construct, 1, nullptr,
                                   kBooleanMethods, nullptr, nullptr);
    // The prototype gets a false of its own, so that code reading its slot finds a boolean there.
    if (proto == nullptr || !JsObject_setSlot(cx, proto, JsSlot_private, JsValue_false))
        return nullptr;
    return proto;
}

// ---------------------------------------------------------------------------
// The conversion interface

JsType Js_getValueType(JsContext* cx, JsValue v)
{
    if (v == JsValue_void)
        return JsType_void;
    if (JsValue_isNumber(v))
        return JsType_number;
    if (JsValue_isString(v))
        return JsType_string;
    if (JsValue_isBoolean(v))
        return JsType_boolean;
    // Null has to be settled before the object code below, which reads obj->map.
    if (v == JsValue_null)
        return JsType_object;
    JsObject* obj = JsValue_toObject(v);
    const JsObjectOps* ops = obj->map->ops;
    // For operation tables that are not native the class is not consulted; the table's call entry
    // decides alone.
    if (!JsObject_opsAreNative(cx, ops))
        return ops->call != nullptr ? JsType_function : JsType_object;
    const JsClass* cls = JsObject_getClass(obj);
    if (cls->call == nullptr)
        return cls == JsFunction_getClass(cx) ? JsType_function : JsType_object;
    // Of the classes with a call hook only regular expressions and scripts
    // are functions; host objects that can be called stay "object".
    bool regExp = cls->name != nullptr && std::u16string_view(cls->name) == u"RegExp";
    return regExp || cls == JsScript_getClass(cx) ? JsType_function : JsType_object;
}

const char16_t* Js_getTypeName(JsContext*, int type)
{
    // The type code is the index, so the order must match the JsType codes. A new code needs a
    // name here and a higher bound in the test below, which turns other codes into null.
    static const char16_t* const kNames[] = {u"undefined", u"object", u"function", u"string",
                                             u"number",    u"boolean", u"null",    u"xml"};
    return type >= 0 && type < 8 ? kNames[type] : nullptr;
}

bool Js_valueToObject(JsContext* cx, JsValue v, JsObject** objp)
{
    return JsObject_fromValue(cx, v, objp);
}

JsString* Js_valueToString(JsContext* cx, JsValue v)
{
    return JsString_fromValue(cx, v);
}

bool Js_valueToNumber(JsContext* cx, JsValue v, double* dp)
{
    return JsNumber_fromValue(cx, v, dp);
}

bool Js_valueToInt32(JsContext* cx, JsValue v, std::int32_t* ip)
{
    return JsNumber_valueToInt32(cx, v, ip);
}

bool Js_valueToBoolean(JsContext* cx, JsValue v, bool* bp)
{
    return JsBool_fromValue(cx, v, bp);
}

JsValue Js_getNaNValue(JsContext* cx)
{
    return cx->runtime->nanValue;
}

bool Js_convertValue(JsContext* cx, JsValue v, int type, JsValue* vp)
{
    switch (type) {
    case JsType_void:
        *vp = JsValue_void;
        return true;
    case JsType_object: {
        JsObject* obj = nullptr;
        if (!JsObject_fromValue(cx, v, &obj))
            return false;
        *vp = JsValue_fromObject(obj);
        return true;
    }
    // The helper works through vp, so v has to be stored there first. After a failure *vp has
    // therefore already been overwritten.
    case JsType_function:
        *vp = v;
        return JsFunction_objectFromValue(cx, vp, 0) != nullptr;
    case JsType_string: {
        JsString* s = JsString_fromValue(cx, v);
        if (s == nullptr)
            return false;
        *vp = JsValue_fromString(s);
        return true;
    }
    case JsType_number: {
        double d = 0;
        // Always a new double, even for an integral value.
        return JsNumber_fromValue(cx, v, &d) && JsNumber_newDouble(cx, d, vp);
    }
    case JsType_boolean: {
        bool b = false;
        if (!JsBool_fromValue(cx, v, &b))
            return false;
        *vp = JsValue_fromBoolean(b);
        return true;
    }
    default: {
        // Twelve bytes hold the longest int, "-2147483648", which is 11 characters and the
        // terminator.
        char text[12];
        JsPrintf_snprintf(text, sizeof text, "%d", type);
        Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 5, text);
        return false;
    }
    }
}
