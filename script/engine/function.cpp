// Functions: records and function objects, the Function class and its
// hooks, Function.prototype's methods and the Function constructor.
#include "script/engine/function.h"

#include "script/builtins/js_array.h"

#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/script.h"

#include <cmath>
#include <cstring>

namespace {

// Implements script functions on a shared record, JsFunction, that one or more function objects
// point to through their private slot. JsFunction_new makes a record and links its first object;
// JsFunction_cloneObject links further objects to the same record, and the reference count decides
// when the compiled script goes. The class hooks compute properties such as length and caller from
// the record and the running frames, and make prototype objects on demand. Call and apply settle
// the callee first, then share one path that pushes a stack segment and invokes it. The module
// block holds the class descriptors and must be built before JsFunction_initClass runs.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// Gives null for a null context or when the runtime has no module tables, so the class getters
// below can answer null in turn.
JsFunctionModuleBlock* functionBlock(JsContext* cx)
{
    ModuleTables* tables = cx != nullptr ? cx->runtime->moduleTables : nullptr;
    return tables != nullptr ? static_cast<JsFunctionModuleBlock*>(tables->slots[ModuleSlot_function]) : nullptr;
}

// Compares class addresses, so a function is recognised only by the Function class in the block of
// this context's runtime. The null test comes first because JsValue_isObject alone does not rule
// out null, and JsObject_getClass needs a real object.
bool isFunctionObject(JsContext* cx, JsValue v)
{
    return JsValue_isObject(v) && v != JsValue_null &&
           JsObject_getClass(JsValue_toObject(v)) == JsFunction_getClass(cx);
}

// Supplies the type word for error messages. Null has no case of its own and falls through to
// "object".
const char16_t* valueTypeName(JsContext* cx, JsValue v)
{
    if (v == JsValue_void)
        return u"undefined";
    if (JsValue_isString(v))
        return u"string";
    if (JsValue_isNumber(v))
        return u"number";
    if (JsValue_isBoolean(v))
        return u"boolean";
    return isFunctionObject(cx, v) ? u"function" : u"object";
}

// The first object linked becomes fun->object, the one handed out when only the record is known.
// Later clones leave it alone and just raise the count, unless finalization has cleared it, in
// which case the next one linked takes its place. Every link must be matched by one
// JsFunction_finalize.
void linkObject(JsContext* cx, JsFunction* fun, JsObject* object)
{
    if (fun->object == nullptr)
        fun->object = object;
    Js_setPrivate(cx, object, fun);
    ++fun->references;
}

}  // namespace

const JsClass* JsFunction_getClass(JsContext* cx)
{
    JsFunctionModuleBlock* block = functionBlock(cx);
    return block != nullptr ? &block->functionClass : nullptr;
}

const JsClass* JsFunction_getArgumentsClass(JsContext* cx)
{
    JsFunctionModuleBlock* block = functionBlock(cx);
    return block != nullptr ? &block->argumentsClass : nullptr;
}

const JsClass* JsFunction_getCallClass(JsContext* cx)
{
    JsFunctionModuleBlock* block = functionBlock(cx);
    return block != nullptr ? &block->callClass : nullptr;
}

// Null means either that the object is not of the Function class or that it is one without a
// record yet, as JsFunction_construct can meet. Callers that dereference the result must rule out
// both.
JsFunction* JsFunction_ofObject(JsContext* cx, JsObject* object)
{
    if (object == nullptr || JsObject_getClass(object) != JsFunction_getClass(cx))
        return nullptr;
    return static_cast<JsFunction*>(Js_getPrivate(cx, object));
}

// Takes a ready object in funObj, whose parent slot is then overwritten, or makes one when it is
// null. The low three bits of flags are property attributes and are masked off here;
// JsFunction_define uses them. The cast then keeps bits 3 to 7 only, and nargs is cut to 16 bits.
JsFunction* JsFunction_new(JsContext* cx, JsObject* funObj, JsNative native, unsigned nargs, unsigned flags,
                           JsObject* parent, JsAtom* name)
{
    if (funObj == nullptr) {
        funObj = JsObject_create(cx, JsFunction_getClass(cx), nullptr, parent);
        if (funObj == nullptr)
            return nullptr;
    } else {
        funObj->slots[JsSlot_parent] = JsValue_fromObject(parent);
    }
    // Allocating the record can run the collector, so the function object is rooted across it. The
    // root lives on this stack frame and has to be popped on the failure path too, which is why
    // the null test waits until after the pop.
    JsTempValueRoot root{};
    root.count = -1;
    root.value = JsValue_fromObject(funObj);
    JsContext_pushTempRoot(cx, &root);
    auto* fun = static_cast<JsFunction*>(JsGc_newThing(cx, JsGcKind_private, sizeof(JsFunction)));
    if (fun != nullptr) {
        *fun = {};
        fun->native = native;
        fun->nargs = static_cast<std::uint16_t>(nargs);
        fun->flags = static_cast<std::uint8_t>(flags & ~7u);
        fun->name = name;
        linkObject(cx, fun, funObj);
    }
    JsContext_popTempRoot(cx, &root);
    // Without a record the object is useless, so the newborn slot stops holding it and the
    // collector may take it.
    if (fun == nullptr)
        cx->newborn[JsGcKind_object] = JsValue_null;
    return fun;
}

// The clone shares the record, and so the native, script and name, but has its own parent. funObj
// must already have a record, because linkObject dereferences it unchecked. It is also passed as
// the clone's prototype.
JsObject* JsFunction_cloneObject(JsContext* cx, JsObject* funObj, JsObject* parent)
{
    JsObject* clone = JsObject_create(cx, JsFunction_getClass(cx), funObj, parent);
    if (clone == nullptr)
        return nullptr;
    linkObject(cx, JsFunction_ofObject(cx, funObj), clone);
    return clone;
}

// Splits flags in two: the low three bits become attributes of the property, the rest go into the
// record. With flags 13, the property gets 13 & 7 = 5 and the record 8. obj is both the parent of
// the function and the holder of the property.
JsFunction* JsFunction_define(JsContext* cx, JsObject* obj, JsAtom* name, JsNative native, unsigned nargs,
                              unsigned flags)
{
    JsFunction* fun = JsFunction_new(cx, nullptr, native, nargs, flags, obj, name);
    if (fun == nullptr)
        return nullptr;
    if (!obj->map->ops->defineProperty(cx, obj, JsId_fromAtom(name), JsValue_fromObject(fun->object), nullptr,
                                       nullptr, flags & 7u, nullptr))
        return nullptr;
    return fun;
}

// Bit 0 of flags picks between the two message numbers; the other bits have no effect here.
void JsFunction_reportNotFunction(JsContext* cx, JsValue v, unsigned flags)
{
    Js_reportErrorNumberUtf16(cx, kLookup, nullptr, (flags & 1) != 0 ? 23 : 22, valueTypeName(cx, v));
}

// Conversion works on the local copy, so *vp keeps the caller's value and the error names the type
// of the original, not of what defaultValue made of it. A failing defaultValue returns null
// without a second report.
JsFunction* JsFunction_fromValue(JsContext* cx, JsValue* vp, unsigned flags)
{
    JsValue v = *vp;
    if (isFunctionObject(cx, v))
        return JsFunction_ofObject(cx, JsValue_toObject(v));
    if (JsValue_isObject(v) && v != JsValue_null) {
        JsObject* object = JsValue_toObject(v);
        if (!object->map->ops->defaultValue(cx, object, JsType_function, &v))
            return nullptr;
        if (isFunctionObject(cx, v))
            return JsFunction_ofObject(cx, JsValue_toObject(v));
    }
    JsFunction_reportNotFunction(cx, *vp, flags);
    return nullptr;
}

// A value that is already a function object comes back as itself, so a clone keeps its own
// identity and parent. Only a converted value is replaced by the record's first object, which is
// then also stored in *vp.
JsObject* JsFunction_objectFromValue(JsContext* cx, JsValue* vp, unsigned flags)
{
    if (isFunctionObject(cx, *vp))
        return JsValue_toObject(*vp);
    JsFunction* fun = JsFunction_fromValue(cx, vp, flags);
    if (fun == nullptr || fun->object == nullptr)
        return nullptr;
    *vp = JsValue_fromObject(fun->object);
    return fun->object;
}

// ===========================================================================
// Class hooks

bool JsFunction_getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    // Integer ids are either the negative ids set in the module block's propertySpecs or, from 0
    // up, argument positions. Other ids pass with *vp untouched.
    if (!JsId_isInt(id))
        return true;
    std::intptr_t slot = JsValue_toInt(id);
    JsFunction* fun = JsFunction_ofObject(cx, obj);
    // Length is also answered for an object that merely inherits from a function: the nearest
    // function on its prototype chain supplies the record. The other ids do not search and leave
    // *vp alone.
    if (fun == nullptr && slot == -3) {
        for (JsObject* at = JsObject_getProto(obj); at != nullptr && fun == nullptr; at = JsObject_getProto(at))
            fun = JsFunction_ofObject(cx, at);
    }
    if (fun == nullptr)
        return true;
    // The innermost running frame of this function (eval and debugger
    // frames stand for the function frame they run in).
    JsFrame* active = cx->frame;
    while (active != nullptr &&
           (active->function != fun || (active->flags & (JsFrame_evalCode | JsFrame_debugger)) != 0))
        active = active->down;
    // The low 12 bits are the version number proper. Zero is grouped with 130 and later, here and
    // in JsFunction_construct.
    int version = cx->version & 0xFFF;
    switch (slot) {
    case -7: {
        // The function that called it; frames of call and apply are passed.
        *vp = JsValue_null;
        // A frame flagged callOrApply was pushed by invokeWith, so the frame below it belongs to
        // call or apply itself. If g runs f.call(o), the walk steps from f's frame to call's
        // frame, and the frame under that, g's, is the caller. A caller without a function or
        // argv, such as top-level code, leaves null.
        JsFrame* fp = active;
        while (fp != nullptr && (fp->flags & JsFrame_callOrApply) != 0 && fp->down != nullptr)
            fp = fp->down;
        JsFrame* caller = fp != nullptr ? fp->down : nullptr;
        if (caller != nullptr && caller->function != nullptr && caller->argv != nullptr)
            *vp = caller->argv[-2];
        break;
    }
    case -6: {
        JsValue key = fun->name != nullptr ? JsAtom_key(fun->name) : JsValue_void;
        *vp = JsValue_isString(key) ? key : JsValue_fromString(Js_getEmptyString(cx));
        break;
    }
    case -5:
        *vp = JsValue_fromInt(fun->nargs);
        break;
    // For a two-parameter function running with three arguments, version 120 reads 3, while
    // version 0 or 150 reads 2. Outside a call all versions read 2.
    case -3:
        // The old versions answer the actual count of a running call.
        if (version != 0 && version < 130 && active != nullptr)
            *vp = JsValue_fromInt(static_cast<std::intptr_t>(active->argc));
        else
            *vp = JsValue_fromInt(fun->nargs);
        break;
    // The warning is issued before the value is set, and a false from it fails the read. When the
    // function is not running the answer is null.
    case -1:
        if (!Js_reportErrorFlagsNumberUtf16(cx, JsReport_warning | JsReport_strict, kLookup, nullptr, 158,
                                            u"arguments"))
            return false;
        *vp = JsValue_null;
        if (active != nullptr)
            return JsFunction_getArgumentsValue(cx, active, vp);
        break;
    // Reads like f[0] give the argument of the innermost running call, limited to the declared
    // parameters. Unknown negative ids fall through here too and change nothing.
    default:
        if (slot >= 0 && active != nullptr && slot < fun->nargs)
            *vp = active->argv[slot];
        break;
    }
    return true;
}

// Looking up prototype makes the lookup call JsFunction_resolve, so the lazily made property
// exists before the keys are listed. The result itself is not needed and the lookup is released at
// once.
bool JsFunction_enumerate(JsContext* cx, JsObject* obj)
{
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!obj->map->ops->lookupProperty(cx, obj, JsId_fromAtom(cx->runtime->atomState.prototypeAtom), &holder, &node))
        return false;
    JsObject_dropProperty(cx, holder, node);
    return true;
}

// Makes the prototype object at first use, so functions never used as constructors do not pay for
// one. *objp is set only when the property was really made; returning true without it means
// nothing was resolved. An assignment skips the work because the new value would replace the
// object anyway.
bool JsFunction_resolve(JsContext* cx, JsObject* obj, JsValue id, unsigned flags, JsObject** objp)
{
    JsAtomState& atoms = cx->runtime->atomState;
    if (id != JsAtom_key(atoms.prototypeAtom) || (flags & JsResolve_assigning) != 0)
        return true;
    JsFunction* fun = JsFunction_ofObject(cx, obj);
    if (fun == nullptr || fun->object == nullptr)
        return true;
    JsObject* parentProto = nullptr;
    // For a clone, the new prototype object inherits from the prototype of the record's first
    // object. Reading that property may in turn resolve it there.
    if (obj != fun->object) {
        JsValue pv = JsValue_void;
        if (!fun->object->map->ops->readProperty(cx, fun->object, JsId_fromAtom(atoms.prototypeAtom), &pv))
            return false;
        if (JsValue_isObject(pv) && pv != JsValue_null) {
            parentProto = JsValue_toObject(pv);
            // pv is only a local, so the newborn slot keeps the parent prototype reachable until
            // the new object refers to it.
            cx->newborn[JsGcKind_object] = pv;
        }
    }
    if (parentProto == nullptr && fun->name == atoms.objectAtom)
        return true;
    JsObject* proto = JsObject_create(cx, JsObject_getObjectClass(cx), parentProto, JsObject_getParentSlot(obj));
    if (proto == nullptr)
        return false;
    if (!JsObject_setClassPrototype(cx, obj, proto, JsProp_enumerate | JsProp_permanent)) {
        cx->newborn[JsGcKind_object] = JsValue_null;
        return false;
    }
    *objp = obj;
    return true;
}

// The function hint gives the object back unchanged, which is how a function passes through the
// conversions made with that hint. Other hints go to valueOf.
bool JsFunction_convert(JsContext* cx, JsObject* obj, JsType hint, JsValue* vp)
{
    if (hint == JsType_function) {
        *vp = JsValue_fromObject(obj);
        return true;
    }
    return JsObject_tryValueOf(cx, obj, hint, vp);
}

// Undoes one linkObject. The test for null covers objects that never got a record. If the first
// object dies before its clones, fun->object becomes null, so code using that field has to expect
// null even for a live record.
void JsFunction_finalize(JsContext* cx, JsObject* obj)
{
    auto* fun = static_cast<JsFunction*>(Js_getPrivate(cx, obj));
    if (fun == nullptr)
        return;
    if (fun->object == obj)
        fun->object = nullptr;
    if (fun->references > 0)
        --fun->references;
    // The last function object takes the compiled body with it.
    if (fun->references == 0 && fun->interpreted != 0 && fun->script != nullptr) {
        JsScript_destroy(cx, fun->script);
        fun->script = nullptr;
    }
}

// Tests whether the function's prototype object lies on v's prototype chain. A prototype property
// that holds a primitive or null is an error rather than a plain false.
bool JsFunction_hasInstance(JsContext* cx, JsObject* obj, JsValue v, bool* bp)
{
    JsValue pv = JsValue_void;
    if (!obj->map->ops->readProperty(cx, obj, JsId_fromAtom(cx->runtime->atomState.prototypeAtom), &pv))
        return false;
    if (JsValue_isObject(pv) && pv != JsValue_null)
        return JsObject_isDelegate(cx, JsValue_toObject(pv), v, bp);
    Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 135, u"");
    return false;
}

// The record is a collector allocation of its own, reached through the private slot, so every
// object must mark it along with the name and script it holds. Missing one would let it be freed
// under a live function.
std::uint32_t JsFunction_mark(JsContext* cx, JsObject* obj, void*)
{
    auto* fun = static_cast<JsFunction*>(Js_getPrivate(cx, obj));
    if (fun != nullptr) {
        JsGc_markThing(cx, fun);
        if (fun->name != nullptr)
            JsGc_markAtom(cx, fun->name);
        if (fun->interpreted != 0 && fun->script != nullptr)
            JsScript_mark(cx, fun->script);
    }
    return 0;
}

// The count comes from the record, so it varies between functions; an object without a record asks
// for none.
std::uint32_t JsFunction_reserveSlots(JsContext* cx, JsObject* obj)
{
    auto* fun = static_cast<JsFunction*>(Js_getPrivate(cx, obj));
    return fun != nullptr ? fun->regExpCount : 0;
}

// ===========================================================================
// Constructor and methods

bool JsFunction_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Called as a function (no constructing frame): make the object here.
    bool constructing = cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0;
    // Under new, the object already made for the call is reused. Otherwise a fresh one is made and
    // returned through *rval.
    if (!constructing || obj == nullptr || JsObject_getClass(obj) != JsFunction_getClass(cx)) {
        obj = JsObject_create(cx, JsFunction_getClass(cx), nullptr, nullptr);
        if (obj == nullptr)
            return false;
        *rval = JsValue_fromObject(obj);
    }
    // An object that already has a record is left as it is, so constructing over it cannot replace
    // its body.
    if (JsFunction_ofObject(cx, obj) != nullptr)
        return true;
    // argv[-2] is the callee, the Function constructor itself. The new function takes that
    // object's parent as its scope, not the scope of the code calling it, and falls back to the
    // global object.
    JsObject* parent = JsValue_isObject(argv[-2]) && argv[-2] != JsValue_null
                           ? JsObject_getParentSlot(JsValue_toObject(argv[-2]))
                           : cx->globalObject;
    int version = cx->version & 0xFFF;
    JsAtom* name = version == 0 || version >= 130 ? cx->runtime->atomState.anonymousAtom : nullptr;
    JsFunction* fun = JsFunction_new(cx, obj, nullptr, 0, JsFun_lambda, parent, name);
    if (fun == nullptr)
        return false;
    if (cx->runtime->compiler == nullptr) {
        Js_reportError(cx, "%s: the script compiler is not available", "Function");
        return false;
    }
    // Every argument but the last is a parameter text; they are joined with
    // commas. The converted strings go back into argv for the collector.
    std::size_t paramsLength = 0;
    // Writing i + 1 < argc rather than i < argc - 1 keeps argc 0 from wrapping round. Each text is
    // counted with one extra unit for a comma: for Function("a", "b", "return a") the total is 4,
    // the buffer gets 5 units, and the joined "a,b" fills 3.
    for (unsigned i = 0; i + 1 < argc; ++i) {
        JsString* s = Js_valueToString(cx, argv[i]);
        if (s == nullptr)
            return false;
        argv[i] = JsValue_fromString(s);
        paramsLength += JsString_length(s) + 1;
    }
    JsString* body = nullptr;
    if (argc > 0) {
        body = Js_valueToString(cx, argv[argc - 1]);
        if (body == nullptr)
            return false;
        argv[argc - 1] = JsValue_fromString(body);
    }
    auto* params = static_cast<char16_t*>(Js_alloc(cx, (paramsLength + 1) * sizeof(char16_t)));
    if (params == nullptr)
        return false;
    std::size_t at = 0;
    for (unsigned i = 0; i + 1 < argc; ++i) {
        JsString* s = JsValue_toString(argv[i]);
        if (at > 0)
            params[at++] = u',';
        std::memcpy(params + at, JsString_chars(s), JsString_length(s) * sizeof(char16_t));
        at += JsString_length(s);
    }
    const char* fileName = nullptr;
    unsigned line = 0;
    // The nearest frame that runs a script supplies the file name and line for the compiled text;
    // native frames, such as this constructor's own, are passed over. With none, the compiler gets
    // null and 0.
    for (JsFrame* fp = cx->frame; fp != nullptr; fp = fp->down) {
        if (fp->script != nullptr && fp->pc != nullptr) {
            fileName = fp->script->fileName;
            line = JsScript_pcToLineNumber(cx, fp->script, fp->pc);
            break;
        }
    }
    const char16_t* bodyChars = body != nullptr ? JsString_chars(body) : u"";
    std::size_t bodyLength = body != nullptr ? JsString_length(body) : 0;
    bool ok = cx->runtime->compiler->compileFunctionText(cx, fun, params, at, bodyChars, bodyLength, fileName, line);
    // The buffer is released whatever the result, so the compiler must not keep a pointer into it.
    Js_free(cx, params);
    return ok;
}

namespace {

// A this value that is not a function gets one chance through its class's convert hook. The result
// is written to argv[-1], where it stays in the caller's argument area, and is tested again. A
// function object without a record succeeds with *rval untouched.
bool toStringCommon(JsContext* cx, unsigned argc, JsValue* argv, JsValue* rval, const char16_t* method)
{
    JsValue self = argv[-1];
    if (!isFunctionObject(cx, self)) {
        if (JsValue_isObject(self) && self != JsValue_null) {
            JsObject* object = JsValue_toObject(self);
            const JsClass* cls = JsObject_getClass(object);
            if (cls->convert != nullptr && !cls->convert(cx, object, JsType_function, &argv[-1]))
                return false;
            self = argv[-1];
        }
        if (!isFunctionObject(cx, self)) {
            Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 8, u"Function", method, valueTypeName(cx, self));
            return false;
        }
    }
    if (JsFunction_ofObject(cx, JsValue_toObject(self)) == nullptr)
        return true;
    // The indent is ToUint32 of the argument (which may run its valueOf and
    // throw); it changes nothing while the source text is empty.
    std::uint32_t indent = 0;
    if (argc > 0 && !JsNumber_valueToUint32(cx, argv[0], &indent))
        return false;
    (void)indent;
    // Functions keep no source text: both methods give the empty string.
    *rval = JsValue_fromString(Js_getEmptyString(cx));
    return true;
}

// Converts this (argv[-1]) for call and apply; false after a report.
bool settleCallee(JsContext* cx, JsValue* argv, const char16_t* method)
{
    if (JsValue_isObject(argv[-1]) && argv[-1] != JsValue_null) {
        JsObject* self = JsValue_toObject(argv[-1]);
        if (!self->map->ops->defaultValue(cx, self, JsType_function, &argv[-1]))
            return false;
    }
    if (isFunctionObject(cx, argv[-1]))
        return true;
    JsString* s = JsString_fromValue(cx, argv[-1]);
    if (s == nullptr)
        return false;
    Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 8, u"Function", method, JsString_chars(s));
    return false;
}

// Arguments come from args when it is not null, otherwise from elements 0 to argc - 1 of
// arrayLike. *rval is written only on success.
bool invokeWith(JsContext* cx, JsValue fval, JsObject* thisObj, unsigned argc, const JsValue* args,
                JsObject* arrayLike, JsValue* rval)
{
    // The call goes on a rooted stack segment above the current frame, as
    // the interpreter would push it, and runs through invoke.
    JsFrame* fp = cx->frame;
    JsFrame blank{};
    // Pushing and invoking need a current frame, so a call made with none gets an empty one. It
    // lives on this function's stack, so cx->frame must be cleared again before returning, on
    // failure as well.
    if (fp == nullptr) {
        blank.returnValue = JsValue_void;
        fp = cx->frame = &blank;
    }
    void* mark = nullptr;
    // The segment holds the callee, the this value and then the arguments, hence argc + 2. After
    // the call, slot 0 holds the result instead of the callee, so it has to be read before the
    // pop.
    JsValue* vp = JsStack_push(cx, std::size_t{argc} + 2, &mark);
    bool ok = vp != nullptr;
    if (ok) {
        vp[0] = fval;
        vp[1] = JsValue_fromObject(thisObj);
        for (unsigned i = 0; i < argc && ok; ++i) {
            if (args != nullptr) {
                vp[2 + i] = args[i];
            } else {
                // Fetching an element can run a getter or the collector, so the slot first gets a
                // valid value instead of whatever the stack held.
                vp[2 + i] = JsValue_void;
                ok = Js_getElement(cx, arrayLike, static_cast<std::int32_t>(i), &vp[2 + i]);
            }
        }
        if (ok) {
            ok = JsInterp_invokeOnSegment(cx, vp, argc, JsFrame_internalCall | JsFrame_callOrApply);
            if (ok)
                *rval = vp[0];
        }
        JsStack_pop(cx, mark);
    }
    if (fp == &blank)
        cx->frame = nullptr;
    return ok;
}

}  // namespace

bool JsFunction_toString(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return toStringCommon(cx, argc, argv, rval, u"toString");
}

bool JsFunction_toSource(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return toStringCommon(cx, argc, argv, rval, u"toSource");
}

// For f.call(o, 1, 2), argc is 3: o becomes this and the two values from argv + 1 are passed on.
// With no arguments the count is 0, thisObj stays null and argv + 1 is never read.
bool JsFunction_call(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!settleCallee(cx, argv, u"call"))
        return false;
    JsObject* thisObj = nullptr;
    if (argc > 0 && !JsObject_fromValue(cx, argv[0], &thisObj))
        return false;
    return invokeWith(cx, argv[-1], thisObj, argc > 0 ? argc - 1 : 0, argv + 1, nullptr, rval);
}

bool JsFunction_apply(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (argc == 0)
        return JsFunction_call(cx, obj, 0, argv, rval);
    if (!settleCallee(cx, argv, u"apply"))
        return false;
    JsObject* arrayLike = nullptr;
    std::uint64_t length = 0;
    // Null and undefined count as no list, giving a call with zero arguments. Anything else must
    // be an arguments object or an array; a primitive gets a null class and is refused.
    if (argc >= 2 && argv[1] != JsValue_null && argv[1] != JsValue_void) {
        const JsClass* cls = JsValue_isObject(argv[1]) ? JsObject_getClass(JsValue_toObject(argv[1])) : nullptr;
        if (cls != JsFunction_getArgumentsClass(cx) && cls != JsArray_getClass(cx)) {
            Js_reportErrorNumber(cx, kLookup, nullptr, 154);
            return false;
        }
        arrayLike = JsValue_toObject(argv[1]);
        std::uint32_t length32 = 0;
        if (!JsArray_getLength(cx, arrayLike, &length32))
            return false;
        length = length32;
    }
    JsObject* thisObj = nullptr;
    if (!JsObject_fromValue(cx, argv[0], &thisObj))
        return false;
    // Passing fewer arguments than the array holds would run the callee on
    // a silently shortened list: refuse instead.
    if (length > JsFunction_maxArguments) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 45);
        return false;
    }
    return invokeWith(cx, argv[-1], thisObj, static_cast<unsigned>(length), nullptr, arrayLike, rval);
}

// The block is dereferenced without a test, so JsFunction_buildModuleBlock must have succeeded for
// this runtime first.
JsObject* JsFunction_initClass(JsContext* cx, JsObject* obj)
{
    JsFunctionModuleBlock* block = functionBlock(cx);
    JsObject* proto = Js_initClass(cx, obj, nullptr, &block->functionClass, JsFunction_construct, 1,
                                   block->propertySpecs, block->methodSpecs, nullptr, nullptr);
    if (proto == nullptr)
        return nullptr;
    // Function.prototype is itself a function (of no arguments, no name).
    // XXX: interpreter: it should get a new empty script (JsScript_new) and
    // count as interpreted, as the loop now runs scripts; it still has no
    // body, so calling it gives undefined all the same, but it answers as a
    // native where a scripted function is asked for.
    if (JsFunction_new(cx, proto, nullptr, 0, 0, obj, nullptr) == nullptr) {
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    return proto;
}

// ===========================================================================
// Module block

bool JsFunction_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsFunctionModuleBlock*>(alloc(sizeof(JsFunctionModuleBlock)));
    if (block == nullptr)
        return false;
    JsClass& fc = block->functionClass;
    fc.name = u"Function";
    // The newResolve flag goes with the cast of the resolve hook below: JsFunction_resolve takes
    // flags and objp beyond the plain resolve form, and the engine passes them only for classes
    // with this flag.
    fc.flags = JsClass_hasPrivate | JsClass_newResolve | JsClass_reservedSlots(2);
    fc.addProperty = fc.delProperty = fc.setProperty = Js_propertyStub;
    fc.getProperty = JsFunction_getProperty;
    fc.enumerate = JsFunction_enumerate;
    fc.resolve = JsHook_cast<JsResolveOp>(JsFunction_resolve);
    fc.convert = JsFunction_convert;
    fc.finalize = JsFunction_finalize;
    fc.hasInstance = JsFunction_hasInstance;
    fc.mark = JsFunction_mark;
    fc.reserveSlots = JsFunction_reserveSlots;
    JsFunction_fillArgumentsAndCallClasses(&block->argumentsClass, &block->callClass);
    // These negative ids are the case labels of JsFunction_getProperty, so the two must change
    // together. They stay below zero to keep clear of argument positions. The empty last entry
    // ends the list, as no count is passed along; the method list ends the same way.
    block->propertySpecs[0] = {u"arguments", -1, JsProp_permanent, nullptr, nullptr};
    block->propertySpecs[1] = {u"arity", -5, JsProp_permanent, nullptr, nullptr};
    block->propertySpecs[2] = {u"caller", -7, JsProp_permanent, nullptr, nullptr};
    block->propertySpecs[3] = {u"length", -3, JsProp_readOnly | JsProp_sharedPermanent, nullptr, nullptr};
    block->propertySpecs[4] = {u"name", -6, JsProp_permanent, nullptr, nullptr};
    block->propertySpecs[5] = {};
    block->methodSpecs[0] = {u"toSource", JsFunction_toSource, 0, 0, 0};
    block->methodSpecs[1] = {u"toString", JsFunction_toString, 1, 0, 0};
    block->methodSpecs[2] = {u"apply", JsFunction_apply, 2, 0, 0};
    block->methodSpecs[3] = {u"call", JsFunction_call, 1, 0, 0};
    block->methodSpecs[4] = {};
    tables->slots[ModuleSlot_function] = block;
    return true;
}

// Clearing the slot makes functionBlock answer null afterwards instead of a dangling pointer.
void JsFunction_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_function]);
    tables->slots[ModuleSlot_function] = nullptr;
}
