// The RegExp class and the statics properties of its constructor.
#include "script/builtins/regexp_class.h"

#include "script/engine/atom.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

#include <cmath>
#include <cstring>

namespace {

// Implements RegExp objects as a thin layer over reference-counted compiled regexps. An object
// keeps its compiled regexp in its private pointer and lastIndex in reserved slot 0; compileMethod
// swaps the first and resets the second. exec, test and calling the object all run through
// execWorker, which picks the input and start, runs the match and stores the new lastIndex. The
// statics hooks read the context's record of the last match. The class and its property lists live
// in a module block that must be built before JsRegExp_initClass runs.
constexpr JsErrorLookup kLookup = JsContext_lookupErrorMessage;
// The message number reported when compile gets flags together with a RegExp object.
constexpr unsigned kErrorFlagsWithRegExp = 165;

// Null when the tables or the block are absent; JsRegExp_getClass and JsRegExp_initClass both test
// for that.
JsRegExpClassBlock* classBlock(ModuleTables* tables)
{
    return tables != nullptr ? static_cast<JsRegExpClassBlock*>(tables->slots[ModuleSlot_regExp]) : nullptr;
}

// Null is ruled out before the class is read, since it has no object behind it. The class is
// compared by address, so it has to be this runtime's own RegExp class.
bool isRegExpObject(JsContext* cx, JsValue v)
{
    return JsValue_isObject(v) && v != JsValue_null && JsObject_getClass(JsValue_toObject(v)) == JsRegExp_getClass(cx);
}

// Gives null for an object of another class as well as for a RegExp with nothing compiled, so the
// property hook can treat both alike.
JsRegExp* regExpOf(JsContext* cx, JsObject* obj)
{
    if (obj == nullptr || JsObject_getClass(obj) != JsRegExp_getClass(cx))
        return nullptr;
    return static_cast<JsRegExp*>(Js_getPrivate(cx, obj));
}

// The source with a backslash before every "/" that is first or does not
// follow a backslash; the same string when there is none.
JsString* escapeSlashes(JsContext* cx, JsString* source)
{
    const char16_t* chars = JsString_chars(source);
    std::size_t n = JsString_length(source);
    // The first pass counts the backslashes to add, so the buffer can be sized exactly: "a/b" has
    // n 3 and extra 1 and takes 5 units with the final 0. The second pass has to use the same
    // test.
    std::size_t extra = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (chars[i] == u'/' && (i == 0 || chars[i - 1] != u'\\'))
            ++extra;
    }
    if (extra == 0)
        return source;
    auto* buffer = static_cast<char16_t*>(Js_alloc(cx, (n + extra + 1) * sizeof(char16_t)));
    if (buffer == nullptr)
        return nullptr;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (chars[i] == u'/' && (i == 0 || chars[i - 1] != u'\\'))
            buffer[k++] = u'\\';
        buffer[k++] = chars[i];
    }
    buffer[k] = 0;
    JsString* escaped = JsString_newFromChars(cx, buffer, k, 0);
    // On success the string takes over the buffer; it is freed here only when no string was made.
    if (escaped == nullptr)
        Js_free(cx, buffer);
    return escaped;
}

// The shared body of exec, test and call. With test set, a match gives true instead of a result
// array; no match gives null in both cases. *rval is left as it was when the object has no
// compiled regexp.
bool execWorker(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, bool test, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, JsRegExp_getClass(cx), argv))
        return false;
    JsRegExp* re = static_cast<JsRegExp*>(Js_getPrivate(cx, obj));
    if (re == nullptr)
        return true;
    // Converting the argument can run script, and that script may compile this object anew and
    // release its regexp. The extra reference keeps re alive until the release at the end.
    JsRegExp_hold(re);
    bool global = (re->flags & JsRegExp_global) != 0;
    double lastIndex = 0;
    // lastIndex is read for a global regexp only; the others start at 0.
    bool ok = !global || JsRegExp_getLastIndex(cx, obj, &lastIndex);
    JsString* input = nullptr;
    if (ok) {
        if (argc >= 1) {
            input = JsString_fromValue(cx, argv[0]);
            ok = input != nullptr;
            // The converted string replaces the argument, so argv refers to it during the match.
            if (ok)
                argv[0] = JsValue_fromString(input);
        } else {
            // Without an argument the input is RegExp.input, as the last match or a script's
            // assignment left it. If that is no string, the error names the pattern and its flags.
            JsValue saved = JsRegExpStatics_get(cx)->input;
            if (JsValue_isString(saved)) {
                input = JsValue_toString(saved);
            } else {
                Js_reportErrorNumberUtf16(cx, kLookup, nullptr, JsError_reNoInput, JsString_chars(re->source),
                                          global ? u"g" : u"", (re->flags & JsRegExp_ignoreCase) != 0 ? u"i" : u"",
                                          (re->flags & JsRegExp_multiline) != 0 ? u"m" : u"");
                ok = false;
            }
        }
    }
    if (ok) {
        // A start equal to the length is allowed, since an empty match can still succeed there.
        // With input "abc", 3 is tried, while 4 gives null and sets lastIndex back to 0 for the
        // next call.
        if (lastIndex < 0 || lastIndex > static_cast<double>(JsString_length(input))) {
            ok = JsRegExp_setLastIndex(cx, obj, 0);
            *rval = JsValue_null;
        } else {
            // Hold the input while the match runs (it may be the statics'
            // input, which a match replaces).
            JsTempValueRoot root{};
            // A count of -1 goes with the single value in root.value; a root over an array gives
            // its length instead.
            root.count = -1;
            root.value = JsValue_fromString(input);
            JsContext_pushTempRoot(cx, &root);
            std::size_t index = static_cast<std::size_t>(lastIndex);
            // index is the start on entry and the end of the match afterwards, which is where a
            // global regexp goes on next time. After a failed search lastIndex returns to 0.
            ok = JsRegExp_execute(cx, re, input, &index, test, rval);
            if (ok && global)
                ok = JsRegExp_setLastIndex(cx, obj, *rval == JsValue_null ? 0 : static_cast<double>(index));
            JsContext_popTempRoot(cx, &root);
        }
    }
    JsRegExp_release(cx, re);
    return ok;
}

}  // namespace

// ===========================================================================
// Module block

bool JsRegExp_buildTables(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsRegExpClassBlock*>(alloc(sizeof(JsRegExpClassBlock)));
    if (block == nullptr)
        return false;
    // From here classBlock finds the block, and JsRegExp_getClass gives the address of the class
    // inside it.
    tables->slots[ModuleSlot_regExp] = block;
    JsClass& c = block->regExpClass;
    c.name = u"RegExp";
    // The one reserved slot is slot 0, where lastIndex is kept.
    c.flags = JsClass_hasPrivate | JsClass_reservedSlots(1);
    c.addProperty = Js_propertyStub;
    c.delProperty = Js_propertyStub;
    c.getProperty = JsRegExp_getProperty;
    c.setProperty = JsRegExp_setProperty;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = JsRegExp_finalize;
    c.call = JsRegExp_call;
    c.mark = JsRegExp_mark;
    // The negative numbers are the ids that JsRegExp_getProperty and JsRegExp_setProperty receive,
    // so a change here must be made there too.
    const JsPropertySpec instance[] = {
        {u"source", -1, 70, nullptr, nullptr},    {u"global", -2, 70, nullptr, nullptr},
        {u"ignoreCase", -3, 70, nullptr, nullptr}, {u"lastIndex", -4, 68, nullptr, nullptr},
        {u"multiline", -5, 70, nullptr, nullptr},
    };
    // The size copied comes from the local list, so a longer list also needs a longer array in
    // JsRegExpClassBlock.
    std::memcpy(block->instanceSpecs, instance, sizeof instance);
    const JsFunctionSpec methods[] = {
        {u"toSource", JsRegExp_toString, 0, 0, 0}, {u"toString", JsRegExp_toString, 0, 0, 0},
        {u"compile", JsRegExp_compileMethod, 1, 0, 0}, {u"exec", JsRegExp_exec, 1, 0, 0},
        {u"test", JsRegExp_test, 1, 0, 0},
    };
    std::memcpy(block->methodSpecs, methods, sizeof methods);
    JsPropertyOp get = JsRegExpStatics_getProperty, set = JsRegExpStatics_setProperty;
    // These ids are numbered apart from the instance ones: -2 is multiline here but global there.
    // $1 to $9 have ids 0 to 8, and the getter adds 1 to get the group. The entries that cannot be
    // set name the getter in the setter's place, so a write reaching it would put the current text
    // back into *vp.
    const JsPropertySpec statics[] = {
        {u"input", -1, 65, get, set},       {u"multiline", -2, 65, get, set},  {u"lastMatch", -3, 67, get, get},
        {u"lastParen", -4, 67, get, get},   {u"leftContext", -5, 67, get, get}, {u"rightContext", -6, 67, get, get},
        {u"$1", 0, 67, get, get},           {u"$2", 1, 67, get, get},           {u"$3", 2, 67, get, get},
        {u"$4", 3, 67, get, get},           {u"$5", 4, 67, get, get},           {u"$6", 5, 67, get, get},
        {u"$7", 6, 67, get, get},           {u"$8", 7, 67, get, get},           {u"$9", 8, 67, get, get},
    };
    std::memcpy(block->staticSpecs, statics, sizeof statics);
    return true;
}

void JsRegExp_freeTables(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_regExp]);
    // Clearing the slot makes classBlock answer null instead of a freed block.
    tables->slots[ModuleSlot_regExp] = nullptr;
}

const JsClass* JsRegExp_getClass(JsContext* cx)
{
    JsRegExpClassBlock* block = classBlock(cx->runtime->moduleTables);
    return block != nullptr ? &block->regExpClass : nullptr;
}

JsObject* JsRegExp_initClass(JsContext* cx, JsObject* global)
{
    JsRegExpClassBlock* block = classBlock(cx->runtime->moduleTables);
    if (block == nullptr) {
        Js_reportError(cx, "%s: the RegExp tables are not built", "RegExp");
        return nullptr;
    }
    JsObject* proto = Js_initClass(cx, global, nullptr, &block->regExpClass, JsRegExp_construct, 2,
                                   block->instanceSpecs, block->methodSpecs, block->staticSpecs, nullptr);
    if (proto == nullptr)
        return nullptr;
    JsObject* ctor = Js_getConstructor(cx, proto);
    // The aliases go on the constructor, since the statics are its properties. The chain stops at
    // the first failure.
    bool ok = ctor != nullptr && Js_aliasProperty(cx, ctor, u"input", u"$_") &&
              Js_aliasProperty(cx, ctor, u"multiline", u"$*") && Js_aliasProperty(cx, ctor, u"lastMatch", u"$&") &&
              Js_aliasProperty(cx, ctor, u"lastParen", u"$+") && Js_aliasProperty(cx, ctor, u"leftContext", u"$`") &&
              Js_aliasProperty(cx, ctor, u"rightContext", u"$'");
    if (ok) {
        // Laid out like a native call: callee, this, then the arguments. Passing vector + 2 makes
        // argv[-2] and argv[-1] valid. With argc 0 the prototype gets the empty pattern.
        JsValue vector[3] = {JsValue_fromObject(ctor), JsValue_fromObject(proto), JsValue_void};
        JsValue rval = JsValue_void;
        ok = JsRegExp_compileMethod(cx, proto, 0, vector + 2, &rval);
    }
    // Takes RegExp off the global again, so that scripts do not meet a half-defined class.
    if (!ok) {
        (void)Js_deleteProperty(cx, global, "RegExp");
        return nullptr;
    }
    return proto;
}

// ===========================================================================
// Objects for the engine

JsObject* JsRegExp_newObjectFromChars(JsContext* cx, const JsRegExpReporter* reporter, const char16_t* chars,
                                      std::size_t length, unsigned flags)
{
    JsString* source = JsString_newCopyN(cx, chars, length, 0);
    if (source == nullptr)
        return nullptr;
    // The new string is referred to by nothing else yet, so it is rooted while compiling and
    // creating the object allocate.
    JsTempValueRoot root{};
    root.count = -1;
    root.value = JsValue_fromString(source);
    JsContext_pushTempRoot(cx, &root);
    JsObject* obj = nullptr;
    JsRegExp* re = JsRegExp_compile(cx, reporter, source, flags, false);
    if (re != nullptr) {
        obj = JsObject_create(cx, JsRegExp_getClass(cx), nullptr, nullptr);
        // Until the private pointer is set, the reference belongs to this function and must be
        // released on failure.
        if (obj == nullptr || !Js_setPrivate(cx, obj, re)) {
            JsRegExp_release(cx, re);
            obj = nullptr;
        } else if (!JsRegExp_setLastIndex(cx, obj, 0)) {
            obj = nullptr;
        }
    }
    JsContext_popTempRoot(cx, &root);
    return obj;
}

JsObject* JsRegExp_cloneObject(JsContext* cx, JsObject* object, JsObject* parent)
{
    JsObject* clone = JsObject_create(cx, JsRegExp_getClass(cx), nullptr, parent);
    if (clone == nullptr) {
        // On each failure the newborn slot is emptied, so that it does not keep the unfinished
        // clone.
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    JsRegExp* re = regExpOf(cx, object);
    if (re != nullptr) {
        if (!Js_setPrivate(cx, clone, re)) {
            cx->newborn[JsGcKind_object] = JsValue_null;
            return nullptr;
        }
        // The clone needs a reference of its own, since its finalizer and the original's each
        // release one.
        JsRegExp_hold(re);
    }
    if (!JsRegExp_setLastIndex(cx, clone, 0)) {
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    return clone;
}

// False when the slot cannot be read or its value does not convert to a number.
bool JsRegExp_getLastIndex(JsContext* cx, JsObject* object, double* index)
{
    JsValue v = JsValue_void;
    return Js_getReservedSlot(cx, object, 0, &v) && JsNumber_fromValue(cx, v, index);
}

bool JsRegExp_setLastIndex(JsContext* cx, JsObject* object, double index)
{
    JsValue v = JsValue_void;
    return JsNumber_newValue(cx, index, &v) && Js_setReservedSlot(cx, object, 0, v);
}

// ===========================================================================
// Natives

bool JsRegExp_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    bool constructing = cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0;
    if (!constructing) {
        if (argc >= 1 && isRegExpObject(cx, argv[0]) && (argc < 2 || argv[1] == JsValue_void)) {
            *rval = argv[0];
            return true;
        }
        obj = JsObject_create(cx, JsRegExp_getClass(cx), nullptr, nullptr);
        if (obj == nullptr)
            return false;
        *rval = JsValue_fromObject(obj);
    }
    return JsRegExp_compileMethod(cx, obj, argc, argv, rval);
}

// Gives obj a new compiled regexp, from nothing, from another RegExp or from text. The new one is
// complete before the old one is touched, so a pattern that fails to compile leaves the object as
// it was.
bool JsRegExp_compileMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, JsRegExp_getClass(cx), argv))
        return false;
    JsRegExp* re = nullptr;
    if (argc == 0 || argv[0] == JsValue_void) {
        // No pattern, or an undefined one, is the empty pattern.
        JsString* flags = nullptr;
        if (argc >= 2 && argv[1] != JsValue_void) {
            flags = JsString_fromValue(cx, argv[1]);
            if (flags == nullptr)
                return false;
            argv[1] = JsValue_fromString(flags);
        }
        re = JsRegExp_compileWithFlags(cx, nullptr, cx->runtime->emptyString, flags, false);
    } else if (isRegExpObject(cx, argv[0])) {
        // A RegExp pattern brings its own flags, so separate ones are an error unless they are
        // undefined.
        if (argc >= 2 && argv[1] != JsValue_void) {
            Js_reportErrorNumber(cx, kLookup, nullptr, kErrorFlagsWithRegExp);
            return false;
        }
        JsRegExp* other = static_cast<JsRegExp*>(Js_getPrivate(cx, JsValue_toObject(argv[0])));
        if (other == nullptr)
            return false;
        // Compiles the source again instead of sharing the record. As other is read before
        // anything is released, an object can be compiled from itself.
        re = JsRegExp_compile(cx, nullptr, other->source, other->flags, false);
    } else {
        JsString* source = JsString_fromValue(cx, argv[0]);
        if (source == nullptr)
            return false;
        argv[0] = JsValue_fromString(source);
        JsString* flags = nullptr;
        if (argc >= 2 && argv[1] != JsValue_void) {
            flags = JsString_fromValue(cx, argv[1]);
            if (flags == nullptr)
                return false;
            argv[1] = JsValue_fromString(flags);
        }
        // With its slashes escaped, the source can stand between slashes in toString: "a/b" prints
        // as /a\/b/.
        JsString* escaped = escapeSlashes(cx, source);
        if (escaped == nullptr)
            return false;
        argv[0] = JsValue_fromString(escaped);
        re = JsRegExp_compileWithFlags(cx, nullptr, escaped, flags, false);
    }
    if (re == nullptr)
        return false;
    // Read only now, because converting the arguments may have run script that replaced the
    // object's regexp.
    JsRegExp* old = static_cast<JsRegExp*>(Js_getPrivate(cx, obj));
    if (!Js_setPrivate(cx, obj, re)) {
        JsRegExp_release(cx, re);
        return false;
    }
    if (old != nullptr)
        JsRegExp_release(cx, old);
    // A position from the old pattern means nothing for the new one.
    if (!JsRegExp_setLastIndex(cx, obj, 0))
        return false;
    *rval = JsValue_fromObject(obj);
    return true;
}

bool JsRegExp_exec(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return execWorker(cx, obj, argc, argv, false, rval);
}

bool JsRegExp_test(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!execWorker(cx, obj, argc, argv, true, rval))
        return false;
    // The matcher answers null for no match, but test has to give a boolean.
    if (*rval == JsValue_null)
        *rval = JsValue_false;
    return true;
}

bool JsRegExp_call(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    // argv[-2] is the callee, the RegExp object that was called; the object passed as this is
    // ignored.
    JsObject* callee = JsValue_isObject(argv[-2]) ? JsValue_toObject(argv[-2]) : nullptr;
    return execWorker(cx, callee, argc, argv, false, rval);
}

// Serves toSource as well. The text is the source between slashes, then the flags in the order g,
// i, m.
bool JsRegExp_toString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, JsRegExp_getClass(cx), argv))
        return false;
    JsRegExp* re = static_cast<JsRegExp*>(Js_getPrivate(cx, obj));
    if (re == nullptr) {
        *rval = JsValue_fromString(cx->runtime->emptyString);
        return true;
    }
    std::size_t sourceLength = JsString_length(re->source);
    // An empty source would print as //, which starts a comment in script, so "(?:)" stands in for
    // it.
    const char16_t* text = sourceLength != 0 ? JsString_chars(re->source) : u"(?:)";
    std::size_t textLength = sourceLength != 0 ? sourceLength : 4;
    unsigned flagCount = ((re->flags & JsRegExp_global) != 0) + ((re->flags & JsRegExp_ignoreCase) != 0) +
                         ((re->flags & JsRegExp_multiline) != 0);
    // Sized by the text written: the empty source is written "(?:)".
    std::size_t length = textLength + 2 + flagCount;
    // One unit more than the text, for the final 0. The source a\/b with flags g and i takes 4 + 2
    // + 2 = 8 units and a buffer of 9.
    auto* buffer = static_cast<char16_t*>(Js_alloc(cx, (length + 1) * sizeof(char16_t)));
    if (buffer == nullptr)
        return false;
    std::size_t k = 0;
    buffer[k++] = u'/';
    std::memcpy(buffer + k, text, textLength * sizeof(char16_t));
    k += textLength;
    buffer[k++] = u'/';
    if ((re->flags & JsRegExp_global) != 0)
        buffer[k++] = u'g';
    if ((re->flags & JsRegExp_ignoreCase) != 0)
        buffer[k++] = u'i';
    if ((re->flags & JsRegExp_multiline) != 0)
        buffer[k++] = u'm';
    buffer[k] = 0;
    JsString* s = JsString_newFromChars(cx, buffer, k, 0);
    if (s == nullptr) {
        Js_free(cx, buffer);
        return false;
    }
    *rval = JsValue_fromString(s);
    return true;
}

// ===========================================================================
// Hooks

bool JsRegExp_getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    // Names without an id, and unknown ids, leave *vp as it is and still succeed.
    if (!JsValue_isInt(id))
        return true;
    std::intptr_t tinyId = JsValue_toInt(id);
    // Answered before the regexp is looked up, as lastIndex does not depend on one.
    if (tinyId == -4)
        return Js_getReservedSlot(cx, obj, 0, vp);
    if (tinyId != -1 && tinyId != -2 && tinyId != -3 && tinyId != -5)
        return true;
    JsRegExp* re = regExpOf(cx, obj);
    if (re == nullptr)
        return true;
    switch (tinyId) {
    case -1: *vp = JsValue_fromString(re->source); break;
    case -2: *vp = JsValue_fromBoolean((re->flags & JsRegExp_global) != 0); break;
    case -3: *vp = JsValue_fromBoolean((re->flags & JsRegExp_ignoreCase) != 0); break;
    // Only -5, multiline, can reach the default, because the test above let no other id through.
    default: *vp = JsValue_fromBoolean((re->flags & JsRegExp_multiline) != 0); break;
    }
    return true;
}

bool JsRegExp_setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    // Writes to the other properties succeed without storing anything here.
    if (!JsValue_isInt(id) || JsValue_toInt(id) != -4)
        return true;
    double d = 0;
    if (!JsNumber_fromValue(cx, *vp, &d))
        return false;
    // The value is cut to an integer when it is stored, and *vp is changed too, so the writer sees
    // what was kept.
    d = JsNumber_doubleToInteger(d);
    if (!JsNumber_newValue(cx, d, vp))
        return false;
    return Js_setReservedSlot(cx, obj, 0, *vp);
}

// The statics belong to the context, so the object is not used. The text is copied out of the last
// match on each read.
bool JsRegExpStatics_getProperty(JsContext* cx, JsObject*, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    std::intptr_t tinyId = JsValue_toInt(id);
    JsRegExpStatics* res = JsRegExpStatics_get(cx);
    JsRegExpSpan span{JsRegExpSpan_none, 0};
    switch (tinyId) {
    case -1:
        *vp = JsValue_isString(res->input) ? res->input : JsValue_fromString(cx->runtime->emptyString);
        return true;
    case -2:
        *vp = JsValue_fromBoolean(res->multiline != 0);
        return true;
    case -3: span = res->lastMatch; break;
    case -4: span = res->lastParen; break;
    case -5: span = res->leftContext; break;
    case -6: span = res->rightContext; break;
    default:
        if (tinyId < 0)
            return true;
        // Id 0 is $1, so the group number is the id plus 1.
        span = JsRegExpStatics_paren(res, static_cast<std::uint32_t>(tinyId) + 1);
        break;
    }
    JsSubString text = JsRegExpStatics_spanText(cx, res, span);
    JsString* s = text.length == 0 ? cx->runtime->emptyString : JsString_newCopyN(cx, text.chars, text.length, 0);
    if (s == nullptr)
        return false;
    *vp = JsValue_fromString(s);
    return true;
}

bool JsRegExpStatics_setProperty(JsContext* cx, JsObject*, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    JsRegExpStatics* res = JsRegExpStatics_get(cx);
    switch (JsValue_toInt(id)) {
    case -1:
        // Converted before it is stored, since exec without an argument accepts only a string as
        // input.
        if (!JsValue_isString(*vp) && !Js_convertValue(cx, *vp, JsType_string, vp))
            return false;
        res->input = *vp;
        return true;
    case -2:
        if (!JsValue_isBoolean(*vp) && !Js_convertValue(cx, *vp, JsType_boolean, vp))
            return false;
        res->multiline = JsValue_toBoolean(*vp) ? 1 : 0;
        return true;
    default:
        return true;
    }
}

void JsRegExp_finalize(JsContext* cx, JsObject* obj)
{
    JsRegExp* re = static_cast<JsRegExp*>(Js_getPrivate(cx, obj));
    if (re != nullptr) {
        // The pointer is cleared before the release, so the object does not go on pointing at a
        // record that may be gone. Clones hold their own references and are not affected.
        Js_setPrivate(cx, obj, nullptr);
        JsRegExp_release(cx, re);
    }
}

// The source string hangs on the compiled record, which the collector does not reach by itself.
// Without this mark the string could be collected while the object still uses it.
std::uint32_t JsRegExp_mark(JsContext* cx, JsObject* obj, void*)
{
    JsRegExp* re = static_cast<JsRegExp*>(Js_getPrivate(cx, obj));
    if (re != nullptr && re->source != nullptr)
        Js_markGcThing(cx, re->source);
    return 0;
}
