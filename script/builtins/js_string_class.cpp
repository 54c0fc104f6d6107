// The String class: string objects (the string in the private slot; indexed
// characters through the resolve and enumerate hooks, "length" through
// getProperty), String.prototype's methods and String.fromCharCode.
#include "script/builtins/js_string_class.h"
#include "script/builtins/string_regexp.h"

#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_char_info.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/quote.h"
#include "script/engine/runtime.h"
#include "script/engine/scope.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// These three class hooks are declared ahead because kStringClass names them and plainSlotNative
// compares getters with the first. They share one source, the string that the object converts to.
// The getter answers the length, the enumerate hook defines every indexed character at once, and
// the resolve hook defines a single character when it is looked up.
bool stringGetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool stringEnumerate(JsContext* cx, JsObject* obj);
bool stringResolve(JsContext* cx, JsObject* obj, JsValue id, unsigned flags, JsObject** objp);

// The lambda zero-fills the class first, so hooks not set here stay null.
const JsClass kStringClass = [] {
    JsClass c{};
    c.name = u"String";
    c.flags = JsClass_hasPrivate | JsClass_newResolve;
    c.addProperty = c.delProperty = c.setProperty = Js_propertyStub;
    c.getProperty = stringGetProperty;
    c.enumerate = stringEnumerate;
    // stringResolve takes five parameters, more than the field's type declares, hence the cast.
    // JsClass_newResolve in the flags goes with this longer form; the flag and the signature have
    // to change together.
    c.resolve = JsHook_cast<JsResolveOp>(stringResolve);
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}();

// Only the low twelve bits of the version are compared, so higher bits set in cx->version do not
// affect the answer.
bool isVersion120(JsContext* cx)
{
    return (cx->version & 0xFFF) == 120;
}

// True when the current frame was entered through new. Without a frame the answer is false, so the
// caller acts as in a plain call.
bool constructing(JsContext* cx)
{
    return cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0;
}

// The this value as a string, stored back into argv[-1] so that it stays
// rooted; null after a report.
JsString* thisString(JsContext* cx, JsObject* obj, JsValue* argv)
{
    // A string this is returned at once, with no conversion and no store, as argv[-1] holds it
    // already.
    JsValue self = argv[-1];
    if (JsValue_isString(self))
        return JsValue_toString(self);
    // Null passes the object test, so it is compared separately. Null and non-object values give
    // way to obj when there is one; any other object is converted as it stands.
    if (!JsValue_isObject(self) || self == JsValue_null)
        self = obj != nullptr ? JsValue_fromObject(obj) : self;
    // Converting an object can run its toString, so callers do this before they read lengths or
    // character pointers.
    JsString* s = JsString_fromValue(cx, self);
    if (s != nullptr)
        argv[-1] = JsValue_fromString(s);
    return s;
}

// ToInteger of a value (NaN 0, infinities kept).
bool toInteger(JsContext* cx, JsValue v, double* dp)
{
    // An int value is its own integer part, so it skips the number conversion, which can fail.
    if (JsValue_isInt(v)) {
        *dp = static_cast<double>(JsValue_toInt(v));
        return true;
    }
    // Callers rely on the result not being NaN: their range tests and casts to size_t would let
    // one through. Infinities do come back, so each caller limits the value before casting it.
    double d = 0;
    if (!JsNumber_fromValue(cx, v, &d))
        return false;
    *dp = JsNumber_doubleToInteger(d);
    return true;
}

// Lets a method pass a string-creating call straight in. A null string means that the call failed,
// and it becomes a false return with rval untouched.
bool setString(JsString* s, JsValue* rval)
{
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

// The one-unit string at index i defined on obj (enumerable, read-only,
// permanent).
bool defineCharAt(JsContext* cx, JsObject* obj, JsString* s, std::size_t i)
{
    // The arguments after s are the start and the length, so for "abc" and i = 1 the unit is "b".
    // The caller must have checked that i is below the length.
    JsString* unit = JsString_newDependent(cx, s, i, 1, 0);
    if (unit == nullptr)
        return false;
    // The property goes in through the object's own operations under an integer id, the same kind
    // of id that stringResolve receives, so a later lookup of that index can find it.
    return obj->map->ops->defineProperty(cx, obj, JsId_fromInt(static_cast<std::intptr_t>(i)), JsValue_fromString(unit),
                                         nullptr, nullptr, JsProp_enumerate | JsProp_readOnly | JsProp_permanent,
                                         nullptr);
}

bool stringGetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    // A true return with *vp untouched keeps the value the property already has. This is why
    // plainSlotNative can accept this getter on a method: for an atom id it does nothing.
    if (!JsId_isInt(id))
        return true;
    JsString* s = JsString_fromValue(cx, JsValue_fromObject(obj));
    if (s == nullptr)
        return false;
    // -1 is the id that kStringProperties gives to "length". Other integer ids, the character
    // indexes, keep their stored value.
    if (JsValue_toInt(id) == -1)
        *vp = JsValue_fromInt(static_cast<std::intptr_t>(JsString_length(s)));
    return true;
}

bool stringEnumerate(JsContext* cx, JsObject* obj)
{
    // Under version 120 the indexes are not defined here, so enumeration does not add them.
    // stringResolve has no such test and still answers a direct lookup.
    if (isVersion120(cx))
        return true;
    JsString* s = JsString_fromValue(cx, JsValue_fromObject(obj));
    if (s == nullptr)
        return true;
    // The converted string may be referenced from nowhere else, so it is recorded as the context's
    // newborn string before defineCharAt starts to allocate.
    cx->newborn[JsGcKind_string] = JsValue_fromString(s);
    std::size_t n = JsString_length(s);
    for (std::size_t i = 0; i < n; ++i) {
        if (!defineCharAt(cx, obj, s, i))
            return false;
    }
    return true;
}

bool stringResolve(JsContext* cx, JsObject* obj, JsValue id, unsigned flags, JsObject** objp)
{
    // Names other than integers are left to the ordinary lookup. An assignment is passed over too,
    // so writing to an index does not first create the read-only character there.
    if (!JsValue_isInt(id) || (flags & JsResolve_assigning) != 0)
        return true;
    JsString* s = JsString_fromValue(cx, JsValue_fromObject(obj));
    if (s == nullptr)
        return true;
    cx->newborn[JsGcKind_string] = JsValue_fromString(s);
    std::intptr_t i = JsValue_toInt(id);
    // The sign is tested before the cast, since a negative i would turn into a huge size_t.
    // Leaving *objp alone with a true return means that nothing was resolved: for "abc", index 3
    // ends here and index 2 is defined.
    if (i < 0 || static_cast<std::size_t>(i) >= JsString_length(s))
        return true;
    if (!defineCharAt(cx, obj, s, static_cast<std::size_t>(i)))
        return false;
    *objp = obj;
    return true;
}

// A new flat string over an 8-bit text followed by units.
JsString* flatFrom(JsContext* cx, const char16_t* a, std::size_t na, const char16_t* b, std::size_t nb,
                   const char16_t* c, std::size_t nc)
{
    std::size_t n = na + nb + nc;
    // The limit is tested before the allocation, so the byte count (n + 1) * 2 is formed only for
    // a permitted length.
    if (n > JsString_maxLength) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    auto* chars = static_cast<char16_t*>(Js_alloc(cx, (n + 1) * sizeof(char16_t)));
    if (chars == nullptr)
        return nullptr;
    char16_t* p = chars;
    // The three pieces are copied in order, with p moving past each one. A piece of length 0 is
    // skipped, so memcpy is not called for it.
    for (auto [src, len] : {std::pair{a, na}, std::pair{b, nb}, std::pair{c, nc}}) {
        if (len != 0)
            std::memcpy(p, src, len * sizeof(char16_t));
        p += len;
    }
    *p = 0;
    // On success the new string takes over chars; on failure the buffer still belongs to this
    // function and has to be freed here. The other builders in the file follow the same rule.
    JsString* s = JsString_newFromChars(cx, chars, n, 0);
    if (s == nullptr)
        Js_free(cx, chars);
    return s;
}

// Maps every unit of s with map into a new flat string.
template <typename Map>
bool mapCase(JsContext* cx, JsString* s, Map map, JsValue* rval)
{
    // One unit gives exactly one unit, so the result has the length of s: "Ab" needs three units,
    // two for text and one for the terminator. A mapping that lengthens the text cannot be
    // expressed through map.
    std::size_t n = JsString_length(s);
    // src points into s across the allocation below, so s must stay reachable. The callers ensure
    // this by getting it from thisString, which leaves it in argv[-1].
    const char16_t* src = JsString_chars(s);
    auto* chars = static_cast<char16_t*>(Js_alloc(cx, (n + 1) * sizeof(char16_t)));
    if (chars == nullptr)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        chars[i] = map(src[i]);
    chars[n] = 0;
    JsString* result = JsString_newFromChars(cx, chars, n, 0);
    if (result == nullptr) {
        Js_free(cx, chars);
        return false;
    }
    *rval = JsValue_fromString(result);
    return true;
}

// Positions of charAt and charCodeAt: -1 when out of range.
bool charPosition(JsContext* cx, JsString* s, unsigned argc, JsValue* argv, std::intptr_t* posp)
{
    // A missing argument leaves d at 0 and selects the first character. The range test is done on
    // doubles, so an infinity or a very large number becomes -1 and is not cast. With length 3,
    // 2.9 gives 2, 3 gives -1 and -1 gives -1.
    double d = 0;
    if (argc > 0 && !toInteger(cx, argv[0], &d))
        return false;
    *posp = d < 0 || d >= static_cast<double>(JsString_length(s)) ? -1 : static_cast<std::intptr_t>(d);
    return true;
}

// Expects lo <= hi and a d that is not NaN, because NaN fails both comparisons and would be
// returned unchanged. Infinities end at the nearer bound.
double clampDouble(double d, double lo, double hi)
{
    return d < lo ? lo : (d > hi ? hi : d);
}

// The tag builder of the HTML methods: <open="param">string</close>.
bool tagify(JsContext* cx, JsObject* obj, JsValue* argv, const char* open, JsString* param, const char* close,
            JsValue* rval)
{
    // Any parameter was converted by tagifyWithParameter before this point, so when both
    // conversions run script, the one for the parameter runs first.
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    // A null close repeats the opening name. Methods whose opening text includes an attribute must
    // pass the bare tag name: "font color" opens and "font" closes.
    if (close == nullptr)
        close = open;
    // The sum is made in 64 bits, so long strings cannot wrap it before the limit test. For "hi"
    // in bold it is 1 + 2 + 2 + 3 + 1 + 1 = 10: nine units of <b>hi</b> and the terminator. A
    // parameter adds its length and three units for the equals sign and two quotes.
    std::size_t openLength = std::strlen(open);
    std::size_t closeLength = std::strlen(close);
    std::size_t paramLength = param != nullptr ? JsString_length(param) : 0;
    // "<" open [="param"] ">" string "</" close ">" and the terminator.
    std::uint64_t total = std::uint64_t{openLength} + 2 + (param != nullptr ? paramLength + 3 : 0) +
                          JsString_length(s) + 3 + closeLength + 1;
    if (total >= 0x7FFFFFFF) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    auto* chars = static_cast<char16_t*>(Js_alloc(cx, total * sizeof(char16_t)));
    if (chars == nullptr)
        return false;
    std::size_t j = 0;
    // Both helpers append at the shared index j without a bounds check. They rely on total having
    // counted each piece, so a change to the output format needs the same change in the sum above.
    // The cast to unsigned char prevents sign extension when a byte is widened.
    auto put8 = [&](const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            chars[j++] = static_cast<unsigned char>(text[i]);
    };
    auto put16 = [&](JsString* text) {
        std::size_t n = JsString_length(text);
        if (n != 0)
            std::memcpy(chars + j, JsString_chars(text), n * sizeof(char16_t));
        j += n;
    };
    chars[j++] = u'<';
    put8(open, openLength);
    if (param != nullptr) {
        chars[j++] = u'=';
        chars[j++] = u'"';
        put16(param);  // a quote in the parameter is copied as it is
        chars[j++] = u'"';
    }
    chars[j++] = u'>';
    put16(s);
    chars[j++] = u'<';
    chars[j++] = u'/';
    put8(close, closeLength);
    chars[j++] = u'>';
    // The terminator is written at j without advancing it, so j is the string's length, one less
    // than total.
    chars[j] = 0;
    JsString* result = JsString_newFromChars(cx, chars, j, 0);
    if (result == nullptr) {
        Js_free(cx, chars);
        return false;
    }
    *rval = JsValue_fromString(result);
    return true;
}

bool tagifyWithParameter(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, const char* open,
                         const char* close, JsValue* rval)
{
    // argc is not consulted: argv[0] is read in any case. The four methods that come through here
    // are declared with one argument in kStringMethods, and a new one has to be declared in the
    // same way.
    JsString* param = JsString_fromValue(cx, argv[0]);
    if (param == nullptr)
        return false;
    // Storing the converted string back keeps it rooted while tagify converts this and allocates.
    argv[0] = JsValue_fromString(param);
    return tagify(cx, obj, argv, open, param, close, rval);
}

// Defines a native with no parameter. A null close reaches tagify, which then uses the open text
// for both tags.
#define JS_TAG_METHOD(name, open, close)                                                          \
    bool name(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)              \
    {                                                                                             \
        return tagify(cx, obj, argv, open, nullptr, close, rval);                                 \
    }
// Defines a native that puts its first argument into the opening tag in quotes, as in <font
// color="red">x</font>.
#define JS_TAG_PARAM_METHOD(name, open, close)                                                    \
    bool name(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)         \
    {                                                                                             \
        return tagifyWithParameter(cx, obj, argc, argv, open, close, rval);                       \
    }

JS_TAG_METHOD(stringItalics, "i", nullptr)
JS_TAG_METHOD(stringFixed, "tt", nullptr)
JS_TAG_PARAM_METHOD(stringFontcolor, "font color", "font")
JS_TAG_PARAM_METHOD(stringAnchor, "a name", "a")
JS_TAG_METHOD(stringStrike, "strike", nullptr)
JS_TAG_METHOD(stringSmall, "small", nullptr)
JS_TAG_METHOD(stringBig, "big", nullptr)
JS_TAG_METHOD(stringBlink, "blink", nullptr)
JS_TAG_METHOD(stringSup, "sup", nullptr)
JS_TAG_METHOD(stringSub, "sub", nullptr)

const JsPropertySpec kStringProperties[] = {
    {u"length", -1, JsProp_readOnly | JsProp_permanent | JsProp_shared, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// match, search, replace and split are defined by the regular-expression
// module (JsString_definePatternMethods).
const JsFunctionSpec kStringMethods[] = {
    {u"quote", JsString_quote, 0, JsFun_generic, 0},
    {u"toSource", JsString_toSource, 0, 0, 0},
    {u"toString", JsString_toString, 0, 0, 0},
    {u"valueOf", JsString_valueOf, 0, 0, 0},
    {u"substring", JsString_substring, 2, JsFun_generic, 0},
    {u"toLowerCase", JsString_toLowerCase, 0, JsFun_generic, 0},
    {u"toUpperCase", JsString_toUpperCase, 0, JsFun_generic, 0},
    {u"charAt", JsString_charAt, 1, JsFun_generic, 0},
    {u"charCodeAt", JsString_charCodeAt, 1, JsFun_generic, 0},
    {u"indexOf", JsString_indexOf, 1, JsFun_generic, 0},
    {u"lastIndexOf", JsString_lastIndexOf, 1, JsFun_generic, 0},
    {u"toLocaleLowerCase", JsString_toLocaleLowerCase, 0, JsFun_generic, 0},
    {u"toLocaleUpperCase", JsString_toLocaleUpperCase, 0, JsFun_generic, 0},
    {u"localeCompare", JsString_localeCompare, 1, JsFun_generic, 0},
    {u"substr", JsString_substr, 2, JsFun_generic, 0},
    {u"concat", JsString_concatMethod, 0, JsFun_generic, 0},
    {u"slice", JsString_slice, 0, JsFun_generic, 0},
    {u"bold", JsString_bold, 0, 0, 0},
    {u"italics", stringItalics, 0, 0, 0},
    {u"fixed", stringFixed, 0, 0, 0},
    {u"fontsize", JsString_fontsize, 1, 0, 0},
    {u"fontcolor", stringFontcolor, 1, 0, 0},
    {u"link", JsString_link, 1, 0, 0},
    {u"anchor", stringAnchor, 1, 0, 0},
    {u"strike", stringStrike, 0, 0, 0},
    {u"small", stringSmall, 0, 0, 0},
    {u"big", stringBig, 0, 0, 0},
    {u"blink", stringBlink, 0, 0, 0},
    {u"sup", stringSup, 0, 0, 0},
    {u"sub", stringSub, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// These go to Js_initClass as static methods, so they belong to the constructor and not to
// String.prototype.
const JsFunctionSpec kStringStaticMethods[] = {
    {u"fromCharCode", JsString_fromCharCode, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

// ---------------------------------------------------------------------------
// Class

const JsClass* JsString_getClass()
{
    // Its address is the identity of the class: class tests in this file compare against this
    // pointer, so a copy would not be recognised.
    return &kStringClass;
}

// Nothing here roots s before it reaches the private slot, and creating the object allocates, so
// the caller has to keep s reachable. A failed store also gives null, and the half-made object is
// dropped.
JsObject* JsString_newObject(JsContext* cx, JsString* s)
{
    JsObject* obj = JsObject_create(cx, &kStringClass, nullptr, nullptr);
    if (obj == nullptr || !JsObject_setSlot(cx, obj, JsSlot_private, JsValue_fromString(s)))
        return nullptr;
    return obj;
}

namespace {

// The native function held in a plain slot of the String object proto's own
// scope under id; null for anything else (a getter of the script's own would
// run on the read, so a property with one never counts).
JsFunction* plainSlotNative(JsContext* cx, JsObject* proto, JsId id, JsValue* vp)
{
    // Only the scope of proto itself is searched, not its prototype chain, so callers check first
    // that proto owns its scope. The getter test admits no getter or the class's own one. The slot
    // must also lie below the first free one before proto->slots is indexed.
    JsScope* scope = JsObject_scope(proto);
    JsPropertyNode* node = JsScope_lookup(cx, scope, id);
    if (node == nullptr || (node->attributes & JsProp_getter) != 0 ||
        (node->getter != nullptr && node->getter != stringGetProperty) || node->slot == JsSlot_none ||
        node->slot >= scope->map.firstFreeSlot)
        return nullptr;
    JsValue v = proto->slots[node->slot];
    if (!JsValue_isObject(v) || v == JsValue_null)
        return nullptr;
    JsObject* fobj = JsValue_toObject(v);
    // The class test has to come before the object is read as a function. Interpreted functions
    // are then refused, so a caller may read fun->native from what is returned.
    if (JsObject_getClass(fobj) != JsFunction_getClass(cx))
        return nullptr;
    JsFunction* fun = JsFunction_ofFunctionObject(fobj);
    if (fun == nullptr || fun->interpreted != 0)
        return nullptr;
    *vp = v;
    return fun;
}

// Whether the String object proto's toString is the class's own native:
// while it is, converting a String object gives its wrapped string.
bool builtInToString(JsContext* cx, JsObject* proto)
{
    JsValue toString = JsValue_void;
    // The test is on the native's address, not on the property's presence. Once a script assigns
    // its own function to String.prototype.toString, this turns false and both shortcuts below
    // give way to the ordinary conversion.
    JsFunction* converter =
        plainSlotNative(cx, proto, JsId_fromAtom(cx->runtime->atomState.toStringAtom), &toString);
    return converter != nullptr && converter->native == JsString_toString;
}

}  // namespace

// Null means that the shortcut does not apply, not that an error was reported; the caller then has
// to convert in the ordinary way.
JsString* JsString_plainObjectValue(JsContext* cx, JsObject* obj)
{
    // Reading a method off a string value wraps the string in a fresh String
    // object, and String.prototype's methods convert that object back: the
    // conversion looks toString up and calls it. For a wrapper nobody
    // changed the answer is the wrapped string, read here directly.
    if (JsObject_getClass(obj) != &kStringClass || JsObject_ownsScope(obj) || !JsObject_isNative(cx, obj))
        return nullptr;
    // The object has no scope of its own, so toString would come from its prototype. That
    // prototype must be a native String object with its own scope, and its toString the built-in
    // one; otherwise the real conversion could give another answer.
    JsObject* proto = JsObject_getProto(obj);
    if (proto == nullptr || JsObject_getClass(proto) != &kStringClass || !JsObject_ownsScope(proto) ||
        !JsObject_isNative(cx, proto) || !builtInToString(cx, proto))
        return nullptr;
    JsValue v = JsObject_getSlot(cx, obj, JsSlot_private);
    return JsValue_isString(v) ? JsValue_toString(v) : nullptr;
}

bool JsString_takesStringThis(JsNative native)
{
    // A native belongs here only if it can work from a string this without a String object.
    // toString, valueOf and toSource are absent because they check the class through Js_instanceOf
    // and read the private slot of obj, which a bare string does not have.
    static const JsNative kNatives[] = {
        JsString_charAt,      JsString_charCodeAt,  JsString_substring,   JsString_substr,
        JsString_slice,       JsString_indexOf,     JsString_lastIndexOf, JsString_match,
        JsString_replace,     JsString_search,      JsString_split,       JsString_toLowerCase,
        JsString_toUpperCase, JsString_concatMethod, JsString_quote,      JsString_localeCompare,
        JsString_toLocaleLowerCase, JsString_toLocaleUpperCase,
    };
    for (JsNative candidate : kNatives) {
        if (candidate == native)
            return true;
    }
    return false;
}


// Finds a method for a string value without creating a wrapper object. A false return means
// failure; true with *found false means that the caller must take the ordinary path. *vp is
// written only when *found becomes true.
bool JsString_findValueMethod(JsContext* cx, JsId id, JsValue* vp, bool* found)
{
    *found = false;
    // A String object made for the read would own only its characters and
    // length, both answered by the class's hooks on integer ids.
    if (!JsId_isAtom(id) || id == JsId_fromAtom(cx->runtime->atomState.lengthAtom))
        return true;
    JsObject* proto = nullptr;
    if (!JsObject_getPrototypeOfClass(cx, &kStringClass, &proto))
        return false;
    // If the prototype is not a native String object with its own scope, its slots cannot be read
    // directly. That is no error, so the result is just not found.
    if (proto == nullptr || JsObject_getClass(proto) != &kStringClass || !JsObject_ownsScope(proto) ||
        !JsObject_isNative(cx, proto))
        return true;
    JsValue method = JsValue_void;
    JsFunction* fun = plainSlotNative(cx, proto, id, &method);
    // A method a script has put in place, or a native outside the list, is left to the ordinary
    // path, which supplies a real String object as this.
    if (fun == nullptr || !JsString_takesStringThis(fun->native))
        return true;
    // These natives convert a String object this through its toString: the
    // string itself is what that gives only while toString is the built-in.
    if (!builtInToString(cx, proto))
        return true;
    *vp = method;
    *found = true;
    return true;
}

// The order matters: the class must exist before its prototype can get a private string, and the
// pattern methods are added to that same prototype last. Any failure gives null, and what was
// already defined on global is not taken back.
JsObject* JsString_initClass(JsContext* cx, JsObject* global)
{
    if (!Js_defineFunctions(cx, global, JsString_globalFunctionSpecs()))
        return nullptr;
    JsObject* proto = Js_initClass(cx, global, nullptr, &kStringClass, JsString_construct, 1, kStringProperties,
                                   kStringMethods, nullptr, kStringStaticMethods);
    if (proto == nullptr)
        return nullptr;
    // The prototype is itself a String object and holds the empty string. If the runtime has none
    // yet, the slot gets null, and toString and toSource then fall back to the Object versions,
    // because the slot holds no string.
    JsString* empty = cx->runtime->emptyString;
    if (!JsObject_setSlot(cx, proto, JsSlot_private, empty != nullptr ? JsValue_fromString(empty) : JsValue_null))
        return nullptr;
    if (!JsString_definePatternMethods(cx, proto))
        return nullptr;
    return proto;
}

// Serves both new String(x) and String(x). Under new, the string goes into the private slot of obj
// and rval is not written; in a plain call the primitive string itself is the result.
bool JsString_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = nullptr;
    // The count is tested, not the value, so String(undefined) converts its argument while
    // String() gives the empty string.
    if (argc > 0) {
        s = JsString_fromValue(cx, argv[0]);
        if (s == nullptr)
            return false;
        argv[0] = JsValue_fromString(s);
    } else {
        s = cx->runtime->emptyString;
    }
    if (constructing(cx))
        return JsObject_setSlot(cx, obj, JsSlot_private, JsValue_fromString(s));
    *rval = JsValue_fromString(s);
    return true;
}

// ---------------------------------------------------------------------------
// Conversions

bool JsString_quote(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    // If this cannot be converted, the quoting is skipped and the failure is passed on. setString
    // does the same when the quoting fails.
    JsString* s = thisString(cx, obj, argv);
    return s != nullptr && setString(JsQuote_quoteString(cx, s, u'"'), rval);
}

// Gives source text that builds an equal object: for ab the result is (new String("ab")). It works
// only on a String object, unlike quote, which accepts any this that converts to a string.
bool JsString_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kStringClass, argv))
        return false;
    JsValue v = JsObject_getSlot(cx, obj, JsSlot_private);
    // A slot without a string has nothing to quote, so the Object version answers.
    if (!JsValue_isString(v))
        return JsObject_toSource(cx, obj, argc, argv, rval);
    JsString* quoted = JsQuote_quoteString(cx, JsValue_toString(v), u'"');
    if (quoted == nullptr)
        return false;
    char prefix[16];
    // With the class name String the prefix is 12 characters, which fits both 16-element buffers.
    // A longer name in kStringClass would need larger ones. The copy in wide has no terminator, as
    // flatFrom is given the length.
    int n = JsPrintf_snprintf(prefix, sizeof prefix, "(new %hs(", kStringClass.name);
    char16_t wide[16];
    for (int i = 0; i < n; ++i)
        wide[i] = static_cast<unsigned char>(prefix[i]);
    return setString(flatFrom(cx, wide, static_cast<std::size_t>(n), JsString_chars(quoted), JsString_length(quoted),
                              u"))", 2),
                     rval);
}

// Returns the wrapped string itself, without a copy. builtInToString and the shortcuts that depend
// on it assume exactly this result, so a change here has to be carried into
// JsString_plainObjectValue.
bool JsString_toString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kStringClass, argv))
        return false;
    JsValue v = JsObject_getSlot(cx, obj, JsSlot_private);
    if (!JsValue_isString(v))
        return JsObject_toString(cx, obj, argc, argv, rval);
    *rval = v;
    return true;
}

// Unlike toString, this has no fallback: it returns whatever the private slot holds, even when
// that is not a string.
bool JsString_valueOf(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kStringClass, argv))
        return false;
    *rval = JsObject_getSlot(cx, obj, JsSlot_private);
    return true;
}

// ---------------------------------------------------------------------------
// Case mapping and comparison. No context installs locale hooks, so the
// locale forms are the plain ones.

bool JsString_toLowerCase(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    // mapCase builds a new string even when no unit changes, so the result is not the same string
    // object as this.
    JsString* s = thisString(cx, obj, argv);
    return s != nullptr && mapCase(cx, s, JsChar_toLower, rval);
}

bool JsString_toUpperCase(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    return s != nullptr && mapCase(cx, s, JsChar_toUpper, rval);
}

bool JsString_toLocaleLowerCase(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return JsString_toLowerCase(cx, obj, argc, argv, rval);
}

bool JsString_toLocaleUpperCase(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return JsString_toUpperCase(cx, obj, argc, argv, rval);
}

// Without an argument the answer is 0, as for equal strings; the argument is not taken as
// undefined. Otherwise the result of JsString_compare is returned as a number.
bool JsString_localeCompare(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    if (argc == 0) {
        *rval = JsValue_fromInt(0);
        return true;
    }
    JsString* that = JsString_fromValue(cx, argv[0]);
    if (that == nullptr)
        return false;
    // Keeps the converted argument rooted, as s already is through argv[-1].
    argv[0] = JsValue_fromString(that);
    return JsNumber_newValue(cx, static_cast<double>(JsString_compare(s, that)), rval);
}

// ---------------------------------------------------------------------------
// Character access

bool JsString_charAt(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    std::intptr_t pos = 0;
    if (s == nullptr || !charPosition(cx, s, argc, argv, &pos))
        return false;
    // Out of range gives the runtime's shared empty string, not undefined and not an error.
    if (pos < 0) {
        *rval = JsValue_fromString(cx->runtime->emptyString);
        return true;
    }
    return setString(JsString_newDependent(cx, s, static_cast<std::size_t>(pos), 1, 0), rval);
}

// Takes its position by the same rule as charAt but answers NaN when it is out of range. Within
// range it gives the 16-bit unit as an int, so "A" at 0 gives 65; the halves of a surrogate pair
// are returned one at a time.
bool JsString_charCodeAt(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    std::intptr_t pos = 0;
    if (s == nullptr || !charPosition(cx, s, argc, argv, &pos))
        return false;
    *rval = pos < 0 ? cx->runtime->nanValue : JsValue_fromInt(JsString_chars(s)[pos]);
    return true;
}

// ---------------------------------------------------------------------------
// Searching

std::intptr_t JsString_searchHorspool(const char16_t* text, std::size_t textLength, const char16_t* pattern,
                                      std::size_t m, std::size_t start)
{
    // The table holds how far the window may move for each unit below 256. Its entries are bytes,
    // so m must be from 1 to 255. Units that do not occur among the first m - 1 pattern units move
    // it by the whole length m.
    std::uint8_t skip[256];
    std::memset(skip, static_cast<int>(m), sizeof skip);
    // For "abc" this sets a to 2 and b to 1, and c keeps 3. The last unit is left out, since it
    // would give a move of 0 and the search would not advance. A repeated unit keeps the value of
    // its last occurrence, the smallest move.
    for (std::size_t k = 0; k + 1 < m; ++k) {
        char16_t unit = pattern[k];
        // -2 tells the caller that the table cannot hold this pattern and that nothing was
        // searched; it differs from -1, not found. The last unit is not tested, because it is only
        // compared and gets no entry.
        if (unit >= 256)
            return -2;
        skip[unit] = static_cast<std::uint8_t>(m - 1 - k);
    }
    // i is the text position under the pattern's last unit, and comparison runs backward from it.
    // For "abc" in "xxabc", i = 2 sees a and moves by 2; at i = 4 all three units match and the
    // result is 2.
    for (std::size_t i = start + m - 1; i < textLength;) {
        std::size_t t = i;
        std::size_t p = m - 1;
        while (text[t] == pattern[p]) {
            if (p == 0)
                return static_cast<std::intptr_t>(t);
            --t;
            --p;
        }
        char16_t unit = text[i];
        // The move depends on the unit under the window's end, wherever the mismatch was. A unit
        // of 256 or more cannot occur among the first m - 1 pattern units, as those were refused
        // above, so the window may pass it completely.
        i += unit < 256 ? skip[unit] : m;
    }
    return -1;
}

bool JsString_indexOf(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    // argv[0] is read whatever argc is; the method is declared with one argument in
    // kStringMethods.
    JsString* pattern = JsString_fromValue(cx, argv[0]);
    if (pattern == nullptr)
        return false;
    argv[0] = JsValue_fromString(pattern);
    std::size_t n = JsString_length(s);
    std::size_t m = JsString_length(pattern);
    std::size_t start = 0;
    if (argc >= 2) {
        double d = 0;
        if (!toInteger(cx, argv[1], &d))
            return false;
        // Clamping before the cast makes a negative start 0 and a start beyond the end n,
        // infinities included.
        start = static_cast<std::size_t>(clampDouble(d, 0, static_cast<double>(n)));
    }
    // An empty pattern is found at the clamped start: in "abc" with start 9 the answer is 3. It
    // has to be answered here, since both searches below read the pattern's first or last unit.
    if (m == 0) {
        *rval = JsValue_fromInt(static_cast<std::intptr_t>(start));
        return true;
    }
    const char16_t* text = JsString_chars(s);
    const char16_t* pat = JsString_chars(pattern);
    std::intptr_t found = -2;
    // The table is built only for a text of at least 512 units. The bounds on m keep it within the
    // byte entries, so raising 255 would break the table. The test is on the whole length n, not
    // on what remains after start.
    if (m >= 2 && m <= 255 && n >= 512)
        found = JsString_searchHorspool(text, n, pat, m, start);
    if (found == -2) {
        found = -1;
        // j counts the units matched at i, and a mismatch moves i by one and starts over. Reaching
        // the end of the text during a partial match ends the search, because later starts have
        // even less text left. This loop also runs when the table search returned -2.
        for (std::size_t i = start, j = 0; i + j < n;) {
            if (text[i + j] == pat[j]) {
                if (++j == m) {
                    found = static_cast<std::intptr_t>(i);
                    break;
                }
            } else {
                ++i;
                j = 0;
            }
        }
    }
    *rval = JsValue_fromInt(found);
    return true;
}

bool JsString_lastIndexOf(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    JsString* pattern = JsString_fromValue(cx, argv[0]);
    if (pattern == nullptr)
        return false;
    argv[0] = JsValue_fromString(pattern);
    std::size_t n = JsString_length(s);
    std::size_t m = JsString_length(pattern);
    std::intptr_t i = static_cast<std::intptr_t>(n);
    if (argc >= 2) {
        double d = 0;
        // NaN has to be told apart from 0 here, so toInteger, which turns it into 0, is not used.
        // A start that is not a number leaves i at the end and the whole string is searched; a
        // real 0 permits a match only at 0.
        if (!JsNumber_fromValue(cx, argv[1], &d))
            return false;
        if (!std::isnan(d))
            i = static_cast<std::intptr_t>(clampDouble(JsNumber_doubleToInteger(d), 0, static_cast<double>(n)));
    }
    if (m == 0) {
        *rval = JsValue_fromInt(i);
        return true;
    }
    const char16_t* text = JsString_chars(s);
    const char16_t* pat = JsString_chars(pattern);
    std::intptr_t found = -1;
    // i is signed so that it can drop to -1 and end the loop. It starts as high as n, so the
    // bounds test must come before the read of text. For "ab" in "abab", i = 4 and 3 fail and i =
    // 2 matches.
    for (std::size_t j = 0; i >= 0;) {
        if (static_cast<std::size_t>(i) + j < n && text[i + j] == pat[j]) {
            if (++j == m) {
                found = i;
                break;
            }
        } else {
            --i;
            j = 0;
        }
    }
    *rval = JsValue_fromInt(found);
    return true;
}

// ---------------------------------------------------------------------------
// Slicing

bool JsString_substring(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    if (argc == 0) {
        *rval = JsValue_fromString(s);
        return true;
    }
    // The positions stay doubles until both are within 0 and length, so an infinite argument is
    // limited before the cast to size_t.
    double length = static_cast<double>(JsString_length(s));
    double begin = 0;
    if (!toInteger(cx, argv[0], &begin))
        return false;
    begin = clampDouble(begin, 0, length);
    double end = length;
    if (argc > 1) {
        if (!toInteger(cx, argv[1], &end))
            return false;
        end = clampDouble(end, 0, length);
        // Ends in the wrong order are exchanged: "hello" with 4 and 1 gives the same as 1 and 4,
        // "ell". Under version 120 they are not, and the result is empty. In both cases end -
        // begin is not negative, which the cast below needs.
        if (end < begin) {
            if (isVersion120(cx)) {
                end = begin;
            } else {
                double t = end;
                end = begin;
                begin = t;
            }
        }
    }
    return setString(JsString_newDependent(cx, s, static_cast<std::size_t>(begin),
                                           static_cast<std::size_t>(end - begin), 0),
                     rval);
}

bool JsString_substr(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    if (argc == 0) {
        *rval = JsValue_fromString(s);
        return true;
    }
    double length = static_cast<double>(JsString_length(s));
    double begin = 0;
    if (!toInteger(cx, argv[0], &begin))
        return false;
    // A negative start counts from the end and stops at 0 if it reaches further back: for "hello",
    // -3 gives 2 and -9 gives 0.
    if (begin < 0) {
        begin += length;
        if (begin < 0)
            begin = 0;
    } else if (begin > length) {
        begin = length;
    }
    double end = length;
    if (argc > 1) {
        double count = 0;
        if (!toInteger(cx, argv[1], &count))
            return false;
        // The second argument is a count, not a position. A negative count gives an empty string,
        // and the end is limited to length, so an infinite count means the rest. "hello" with -3
        // and 2 takes positions 2 to 4, "ll".
        if (count < 0)
            count = 0;
        end = begin + count;
        if (end > length)
            end = length;
    }
    return setString(JsString_newDependent(cx, s, static_cast<std::size_t>(begin),
                                           static_cast<std::size_t>(end - begin), 0),
                     rval);
}

bool JsString_slice(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    if (argc == 0) {
        *rval = JsValue_fromString(s);
        return true;
    }
    double length = static_cast<double>(JsString_length(s));
    double begin = 0;
    if (!toInteger(cx, argv[0], &begin))
        return false;
    if (begin < 0) {
        begin += length;
        if (begin < 0)
            begin = 0;
    } else if (begin > length) {
        begin = length;
    }
    double end = length;
    if (argc > 1) {
        if (!toInteger(cx, argv[1], &end))
            return false;
        // Unlike in substr, the second argument is a position, and it may also count from the end:
        // "hello" with -3 and -1 runs from 2 to 4 and gives "ll".
        if (end < 0) {
            end += length;
            if (end < 0)
                end = 0;
        } else if (end > length) {
            end = length;
        }
        // Ends in the wrong order are not exchanged as in substring: "hello" with 3 and 1 gives an
        // empty string. The test must follow the adjustment of end, because a negative end is only
        // comparable after length has been added.
        if (end < begin)
            end = begin;
    }
    return setString(JsString_newDependent(cx, s, static_cast<std::size_t>(begin),
                                           static_cast<std::size_t>(end - begin), 0),
                     rval);
}

bool JsString_concatMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* s = thisString(cx, obj, argv);
    if (s == nullptr)
        return false;
    // Arguments are converted and joined one at a time, so a failing conversion ends the call
    // before later arguments are converted. With no arguments the loop does not run and this, as a
    // string, is the result.
    for (unsigned i = 0; i < argc; ++i) {
        JsString* next = JsString_fromValue(cx, argv[i]);
        if (next == nullptr)
            return false;
        // The converted piece is stored back so that it is rooted while JsString_concat allocates.
        argv[i] = JsValue_fromString(next);
        s = JsString_concat(cx, s, next);
        if (s == nullptr)
            return false;
        // The growing result stays rooted in the result slot.
        *rval = JsValue_fromString(s);
    }
    *rval = JsValue_fromString(s);
    return true;
}

// ---------------------------------------------------------------------------
// HTML wrappers (bold, fontsize and link named; the rest share the builder)

bool JsString_bold(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    return tagify(cx, obj, argv, "b", nullptr, nullptr, rval);
}

bool JsString_fontsize(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // The attribute is part of the opening text, so the closing name is given separately: for the
    // parameter 7 the result is <font size="7">...</font>.
    return tagifyWithParameter(cx, obj, argc, argv, "font size", "font", rval);
}

bool JsString_link(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return tagifyWithParameter(cx, obj, argc, argv, "a href", "a", rval);
}

// ---------------------------------------------------------------------------
// String.fromCharCode

bool JsString_fromCharCode(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    // No arguments give an empty string, made without allocating a buffer here.
    if (argc == 0) {
        return setString(JsString_newCopyN(cx, u"", 0, 0), rval);
    }
    // argc is widened before 1 is added, so the sum is not computed in unsigned.
    auto* chars = static_cast<char16_t*>(Js_alloc(cx, (std::size_t{argc} + 1) * sizeof(char16_t)));
    if (chars == nullptr)
        return false;
    for (unsigned i = 0; i < argc; ++i) {
        std::uint16_t unit = 0;
        // The conversion keeps the value modulo 65536, so 65601 gives 65, "A". A code above 65535
        // therefore does not become a surrogate pair. A conversion can fail after earlier units
        // are written, and the buffer, not yet owned by a string, has to be freed.
        if (!JsNumber_valueToUint16(cx, argv[i], &unit)) {
            Js_free(cx, chars);
            return false;
        }
        chars[i] = unit;
    }
    chars[argc] = 0;
    JsString* s = JsString_newFromChars(cx, chars, argc, 0);
    if (s == nullptr) {
        Js_free(cx, chars);
        return false;
    }
    *rval = JsValue_fromString(s);
    return true;
}
