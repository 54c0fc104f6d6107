// The class, object and property interface (Js_ functions over the object
// operations): class set-up, property and function tables, private and reserved slots,
// properties by name and index, methods and generic twins, standard classes.
#include "script/engine/class_api.h"

#include "script/builtins/regexp_class.h"
#include "script/builtins/js_array.h"
#include "script/builtins/js_string_class.h"
#include "script/engine/number.h"

#include "script/engine/atom.h"
#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/script.h"
#include "script/builtins/js_date.h"
#include "script/builtins/js_math.h"

#include <cmath>
#include <cstring>

namespace {

// Turns names and indexes into property ids and hands them to the operation table of the object's
// map (obj->map->ops), so that each kind of object supplies its own behaviour. A name is atomized
// first, either copied or left in registered static text, and a null atom ends the call as a
// failure. Js_initClass ties the parts together: it creates the prototype, binds the class name,
// links constructor and prototype, and then runs the tables, whose generic methods look that link
// up again. Private data and reserved slots skip names and are addressed by slot number. Failure
// travels back as false or null.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// Any negative length, not just -1, has the name measured up to its NUL; 0 stands for the empty
// name and is not measured.
std::size_t nameLength(const char16_t* name, std::ptrdiff_t length)
{
    return length < 0 ? JsString_utf16Length(name) : static_cast<std::size_t>(length);
}

// A static name is atomized without copying: it is registered as static text.
JsAtom* atomizeStatic(JsContext* cx, const char16_t* name, std::ptrdiff_t length)
{
    // The registered range takes in the unit after the name, which is the NUL of a terminated one:
    // a four-letter name registers five units. Text that is already registered is not added again,
    // so repeated set-up with the same tables goes straight to the atom.
    std::size_t n = nameLength(name, length);
    if (!JsGc_isStaticChars(cx->runtime, name) && !JsGc_addStaticStringRange(cx->runtime, name, n + 1)) {
        // Not registrable (overlap or memory): a copy does as well.
        return JsAtom_atomizeChars(cx, name, n, 0);
    }
    // With JsAtom_noCopy the atom keeps using the caller's characters, so they must stay in place
    // and unchanged for as long as the atom can be reached.
    return JsAtom_atomizeChars(cx, name, n, JsAtom_noCopy);
}

// Element ids are tagged integers and need no atom. The integer id has the same bits as the
// integer value, which is why a value can be returned where an id is wanted.
JsValue idOfIndex(std::int32_t index)
{
    return JsValue_fromInt(index);
}

}  // namespace

// ===========================================================================
// Classes

JsObject* Js_initClass(JsContext* cx, JsObject* obj, JsObject* parentProto, const JsClass* clasp, JsNative constructor,
                       unsigned nargs, const JsPropertySpec* ps, const JsFunctionSpec* fs,
                       const JsPropertySpec* staticPs, const JsFunctionSpec* staticFs)
{
    JsAtom* atom = atomizeStatic(cx, clasp->name, -1);
    if (atom == nullptr)
        return nullptr;
    JsObject* proto = JsObject_create(cx, clasp, parentProto, obj);
    if (proto == nullptr)
        return nullptr;
    // proto is held only by a local variable while the calls below allocate and may collect, so it
    // is rooted until the single exit at the bottom. From here on, failures must break out of the
    // block and not return, or the root would stay pushed.
    JsTempValueRoot protoRoot{};
    protoRoot.count = -1;
    protoRoot.value = JsValue_fromObject(proto);
    JsContext_pushTempRoot(cx, &protoRoot);
    JsId id = JsId_fromAtom(atom);
    JsObject* ctor = nullptr;
    bool named = false;
    bool ok = false;
    do {
        // A class without a constructor binds its name directly to the prototype. ctor then equals
        // proto, so the static tables further down land on the same object as the instance ones.
        if (constructor == nullptr) {
            if (!obj->map->ops->defineProperty(cx, obj, id, JsValue_fromObject(proto), nullptr, nullptr, 0, nullptr))
                break;
            // named records that obj now carries the class name. A failure before this point
            // leaves obj alone; a later one has to take the name off again.
            named = true;
            ctor = proto;
        } else {
            JsFunction* fun = JsFunction_define(cx, obj, atom, constructor, nargs, 0);
            if (fun == nullptr)
                break;
            named = true;
            // Tells the function which class its construct calls are to make. It is set before the
            // internal construct call below, which already runs this constructor.
            fun->constructedClass = clasp;
            ctor = fun->object;
            // Classes with this flag want their prototype initialised like an instance, so the
            // constructor is run once with proto as its this and no arguments.
            if ((clasp->flags & JsClass_constructPrototype) != 0) {
                JsValue rval = JsValue_void;
                if (!JsInterp_internalCall(cx, proto, JsValue_fromObject(ctor), JsInvoke_constructing, 0, nullptr,
                                           &rval))
                    break;
                // A constructor may answer with an object of its own instead of filling in the one
                // it was given. That object then becomes the prototype, and the root must follow
                // it, since the root still holds the old one.
                if (JsValue_isObject(rval) && rval != JsValue_null && JsValue_toObject(rval) != proto) {
                    proto = JsValue_toObject(rval);
                    protoRoot.value = rval;
                }
            }
            // Links the pair in both directions before the tables run. Js_defineFunctions finds
            // the constructor through the prototype's "constructor" property when a method is
            // generic, so the order matters.
            if (!JsObject_setClassPrototype(cx, ctor, proto, JsProp_readOnly | JsProp_permanent))
                break;
            // Holds when the class being set up is that of function objects itself: the
            // constructor is then an instance of its own class, and its prototype slot is pointed
            // at the prototype just made.
            if (JsObject_getClass(ctor) == clasp)
                ctor->slots[JsSlot_proto] = JsValue_fromObject(proto);
        }
        // Prototype tables come first, then the static ones on the constructor. A null table is
        // skipped, and the first failure stops the rest.
        if ((ps != nullptr && !Js_defineProperties(cx, proto, ps)) ||
            (fs != nullptr && !Js_defineFunctions(cx, proto, fs)) ||
            (staticPs != nullptr && !Js_defineProperties(cx, ctor, staticPs)) ||
            (staticFs != nullptr && !Js_defineFunctions(cx, ctor, staticFs)))
            break;
        ok = true;
    } while (false);
    // Undoes the binding so that scripts do not find a half-built class under the name. The
    // outcome of the removal is ignored because the call is failing already.
    if (!ok && named) {
        JsValue ignored = JsValue_void;
        (void)obj->map->ops->removeProperty(cx, obj, id, &ignored);
    }
    JsContext_popTempRoot(cx, &protoRoot);
    return ok ? proto : nullptr;
}

// The class must match exactly; the prototype chain is not consulted. With a null argv a mismatch
// is silent, which suits callers that only want to test.
bool Js_instanceOf(JsContext* cx, JsObject* obj, const JsClass* clasp, JsValue* argv)
{
    if (obj != nullptr && JsObject_getClass(obj) == clasp)
        return true;
    if (argv != nullptr) {
        // argv[-2] holds the callee, whose private data is its JsFunction; that supplies the
        // method name for the message. A callee that is no object, or has no private data, gives
        // an empty name.
        JsFunction* fun = JsValue_isObject(argv[-2]) && argv[-2] != JsValue_null
                              ? static_cast<JsFunction*>(Js_getPrivate(cx, JsValue_toObject(argv[-2])))
                              : nullptr;
        Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 8, clasp->name,
                                  fun != nullptr ? Js_getFunctionName(fun) : u"",
                                  obj != nullptr ? JsObject_getClass(obj)->name : u"");
    }
    return false;
}

// Null has three causes that the caller cannot tell apart: a null object, a class without
// JsClass_hasPrivate, and a slot that was not set or holds a null pointer.
void* Js_getPrivate(JsContext*, JsObject* obj)
{
    if (obj == nullptr || (JsObject_getClass(obj)->flags & JsClass_hasPrivate) == 0)
        return nullptr;
    JsValue v = obj->slots[JsSlot_private];
    // Js_setPrivate stores the pointer with its lowest bit set, and this takes the bit off again:
    // 0x1001 in the slot comes back as 0x1000.
    return v == JsValue_void ? nullptr : reinterpret_cast<void*>(v & ~JsValue{1});
}

// Fails without a report when the object is null or its class has no private slot.
bool Js_setPrivate(JsContext*, JsObject* obj, void* data)
{
    if (obj == nullptr || (JsObject_getClass(obj)->flags & JsClass_hasPrivate) == 0)
        return false;
    // The set bit makes the word look like an integer value, so the collector does not follow it
    // as an engine pointer. It also means data must be at least two-byte aligned: an odd address
    // would lose its low bit on reading.
    obj->slots[JsSlot_private] = reinterpret_cast<JsValue>(data) | 1;
    return true;
}

// Combines the class check with the read. Null can therefore mean a wrong class, reported if argv
// was given, or an instance that has no private data yet.
void* Js_getInstancePrivate(JsContext* cx, JsObject* obj, const JsClass* clasp, JsValue* argv)
{
    return Js_instanceOf(cx, obj, clasp, argv) ? Js_getPrivate(cx, obj) : nullptr;
}

JsObject* Js_getConstructor(JsContext* cx, JsObject* proto)
{
    JsValue v = JsValue_void;
    if (!proto->map->ops->readProperty(cx, proto, JsId_fromAtom(cx->runtime->atomState.constructorAtom), &v))
        return nullptr;
    // The property is an ordinary one that may hold any value, so it has to be a non-null object
    // of the function class before it is handed out. A failed read returns earlier, without adding
    // error 9.
    if (!JsValue_isObject(v) || v == JsValue_null ||
        JsObject_getClass(JsValue_toObject(v)) != JsFunction_getClass(cx)) {
        Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 9, JsObject_getClass(proto)->name);
        return nullptr;
    }
    return JsValue_toObject(v);
}

// ===========================================================================
// Objects

JsObject* Js_newObject(JsContext* cx, const JsClass* clasp, JsObject* proto, JsObject* parent)
{
    return JsObject_create(cx, clasp, proto, parent);
}

JsObject* Js_defineObject(JsContext* cx, JsObject* obj, const char16_t* name, const JsClass* clasp, JsObject* proto,
                          unsigned attrs)
{
    if (name == nullptr)
        return nullptr;
    // obj becomes the child's parent as well as the holder of the property.
    JsObject* child = JsObject_create(cx, clasp, proto, obj);
    if (child == nullptr)
        return nullptr;
    if (!Js_definePropertyStaticName(cx, obj, name, -1, JsValue_fromObject(child), nullptr, nullptr, attrs)) {
        // The newborn slot keeps a fresh object alive until something refers to it. The property
        // was not made, so the slot is cleared and no longer holds on to the child.
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    return child;
}

JsObject* Js_getParent(JsContext*, JsObject* obj)
{
    JsObject* parent = JsObject_getParentSlot(obj);
    // A parent whose map is gone is treated as no parent, so callers can use the map of whatever
    // they receive.
    return parent != nullptr && parent->map != nullptr ? parent : nullptr;
}

// Drives the object's enumerate operation through start, next and end, collecting ids in a growing
// array. The caller owns the array, which may have more room than its length says.
JsIdArray* Js_enumerate(JsContext* cx, JsObject* obj)
{
    // state belongs to the enumerate operation. A null state means there is nothing to close,
    // either because the walk has not begun or because it has run to its end.
    JsValue state = JsValue_null;
    JsId count = 0;
    if (!obj->map->ops->enumerate(cx, obj, JsEnumerate_start, &state, &count))
        return nullptr;
    JsIdArray* ids = nullptr;
    // Shared exit for failures: an open enumeration is ended so that its state can be released,
    // then the ids collected so far are freed.
    auto fail = [&]() -> JsIdArray* {
        if (state != JsValue_null)
            obj->map->ops->enumerate(cx, obj, JsEnumerate_end, &state, nullptr);
        Js_free(cx, ids);
        return nullptr;
    };
    if (!JsId_isInt(count))
        return fail();
    // The count from the start step is only a hint. A count below 1 gives room for 8 ids, and a
    // ninth id then doubles the room to 16.
    std::intptr_t capacity = JsValue_toInt(count) < 1 ? 8 : JsValue_toInt(count);
    ids = static_cast<JsIdArray*>(Js_alloc(cx, sizeof(JsIdArray) + std::size_t(capacity) * sizeof(JsId)));
    if (ids == nullptr)
        return fail();
    ids->length = 0;
    for (;;) {
        JsId id = 0;
        if (!obj->map->ops->enumerate(cx, obj, JsEnumerate_next, &state, &id))
            return fail();
        // The end shows in state, not in the id, so this test must come before the id is stored.
        if (state == JsValue_null)
            break;
        if (ids->length == capacity) {
            capacity *= 2;
            auto* grown = static_cast<JsIdArray*>(
                Js_realloc(cx, ids, sizeof(JsIdArray) + std::size_t(capacity) * sizeof(JsId)));
            if (grown == nullptr)
                return fail();
            // ids is replaced only after the growth succeeded; until then it names the old block,
            // which is the one fail has to free.
            ids = grown;
        }
        ids->ids[ids->length++] = id;
    }
    return ids;
}

// ===========================================================================
// Properties

bool Js_defineNamedProperty(JsContext* cx, JsObject* obj, JsAtom* atom, JsValue value, JsPropertyOp getter,
                            JsPropertyOp setter, unsigned attrs, unsigned flags, int shortId)
{
    JsId id = JsId_fromAtom(atom);
    // Flags and a short id can be recorded only in a native object's property nodes. For other
    // objects they are dropped, and the definition goes through the object's own operation.
    if (flags != 0 && JsObject_isNative(cx, obj))
        return JsObject_defineNativeProperty(cx, obj, id, value, getter, setter, attrs, flags, shortId, nullptr);
    return obj->map->ops->defineProperty(cx, obj, id, value, getter, setter, attrs, nullptr);
}

bool Js_defineProperty(JsContext* cx, JsObject* obj, const char16_t* name, std::ptrdiff_t length, JsValue value,
                       JsPropertyOp getter, JsPropertyOp setter, unsigned attrs)
{
    JsAtom* atom = JsAtom_atomizeChars(cx, name, nameLength(name, length), 0);
    return atom != nullptr && Js_defineNamedProperty(cx, obj, atom, value, getter, setter, attrs, 0, 0);
}

bool Js_definePropertyStaticName(JsContext* cx, JsObject* obj, const char16_t* name, std::ptrdiff_t length,
                                 JsValue value, JsPropertyOp getter, JsPropertyOp setter, unsigned attrs)
{
    JsAtom* atom = atomizeStatic(cx, name, length);
    return atom != nullptr && Js_defineNamedProperty(cx, obj, atom, value, getter, setter, attrs, 0, 0);
}

// Defines each entry with an undefined value, leaving the behaviour to its getter and setter. The
// short id is stored with the property so that one accessor can serve several names. The table
// ends at a null name, and entries made before a failure remain.
bool Js_defineProperties(JsContext* cx, JsObject* obj, const JsPropertySpec* ps)
{
    for (; ps->name != nullptr; ++ps) {
        JsAtom* atom = atomizeStatic(cx, ps->name, -1);
        if (atom == nullptr || !Js_defineNamedProperty(cx, obj, atom, JsValue_void, ps->getter, ps->setter,
                                                        ps->attributes, JsNode_hasShortId, ps->shortId))
            return false;
    }
    return true;
}

bool Js_defineConstDoubles(JsContext* cx, JsObject* obj, const JsConstDoubleSpec* cds)
{
    for (; cds->name != nullptr; ++cds) {
        JsValue v;
        double d = cds->value;
        // Whole numbers in the tagged range are stored as integers, so 10.0 becomes the integer
        // 10. Negative zero equals 0 but must keep its sign, so it goes to the heap as a double
        // along with fractions, infinities, NaN and larger numbers.
        if (std::isfinite(d) && d == std::floor(d) && !(d == 0 && std::signbit(d)) &&
            d >= static_cast<double>(JsValue_intMin) && d <= static_cast<double>(JsValue_intMax)) {
            v = JsValue_fromInt(static_cast<std::intptr_t>(d));
        } else {
            double* p = JsGc_newDouble(cx, d, 0);
            if (p == nullptr)
                return false;
            v = JsValue_fromDoublePointer(p);
        }
        // Zero attributes select the constant's default, read-only and permanent; a table
        // therefore cannot ask for a property with no attributes at all.
        unsigned attrs = cds->attributes != 0 ? cds->attributes : JsProp_readOnly | JsProp_permanent;
        if (!Js_definePropertyStaticName(cx, obj, cds->name, -1, v, nullptr, nullptr, attrs))
            return false;
    }
    return true;
}

bool Js_aliasProperty(JsContext* cx, JsObject* obj, const char16_t* name, const char16_t* alias)
{
    JsAtom* atom = JsAtom_atomizeCharsZ(cx, name, 0);
    if (atom == nullptr)
        return false;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!obj->map->ops->lookupProperty(cx, obj, JsId_fromAtom(atom), &holder, &node))
        return false;
    if (node == nullptr) {
        Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 1, name);
        return false;
    }
    // The alias is a second node on the same object that shares the slot, accessors and short id
    // of the first, so a write through either name shows under both. This needs an own property of
    // a native object; an inherited one is refused with error 10.
    if (holder == obj && JsObject_isNative(cx, obj)) {
        JsAtom* aliasAtom = atomizeStatic(cx, alias, -1);
        bool ok = aliasAtom != nullptr &&
                  JsObject_addNativeProperty(cx, obj, JsId_fromAtom(aliasAtom), node->getter, node->setter,
                                             node->slot, node->attributes, node->flags | JsNode_alias,
                                             node->shortId) != nullptr;
        // The found node is released only after its fields were copied into the alias. Both ways
        // out after a hit have to release it.
        JsObject_dropProperty(cx, holder, node);
        return ok;
    }
    JsObject_dropProperty(cx, holder, node);
    Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 10, alias, name, JsObject_getClass(obj)->name);
    return false;
}

bool Js_lookupUtf16Property(JsContext* cx, JsObject* obj, const char16_t* name, std::ptrdiff_t length,
                            JsObject** objp, JsPropertyNode** propp)
{
    JsAtom* atom = atomizeStatic(cx, name, length);
    return atom != nullptr && obj->map->ops->lookupProperty(cx, obj, JsId_fromAtom(atom), objp, propp);
}

// Narrow-name form: the bytes are atomized by length, and the read then takes the same path as for
// UTF-16 names.
bool Js_getProperty(JsContext* cx, JsObject* obj, const char* name, JsValue* vp)
{
    JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
    return atom != nullptr && obj->map->ops->readProperty(cx, obj, JsId_fromAtom(atom), vp);
}

bool Js_getUtf16Property(JsContext* cx, JsObject* obj, const char16_t* name, JsValue* vp)
{
    JsAtom* atom = JsAtom_atomizeCharsZ(cx, name, 0);
    return atom != nullptr && obj->map->ops->readProperty(cx, obj, JsId_fromAtom(atom), vp);
}

bool Js_setUtf16Property(JsContext* cx, JsObject* obj, const char16_t* name, JsValue* vp)
{
    JsAtom* atom = JsAtom_atomizeCharsZ(cx, name, 0);
    return atom != nullptr && obj->map->ops->writeProperty(cx, obj, JsId_fromAtom(atom), vp);
}

bool Js_deletePropertyWithResult(JsContext* cx, JsObject* obj, const char* name, JsValue* rval)
{
    JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
    return atom != nullptr && obj->map->ops->removeProperty(cx, obj, JsId_fromAtom(atom), rval);
}

// The return value says only that the operation did not fail. A caller that needs its result value
// has to use Js_deletePropertyWithResult.
bool Js_deleteProperty(JsContext* cx, JsObject* obj, const char* name)
{
    JsValue ignored = JsValue_void;
    return Js_deletePropertyWithResult(cx, obj, name, &ignored);
}

bool Js_getElement(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* vp)
{
    return obj->map->ops->readProperty(cx, obj, idOfIndex(index), vp);
}

bool Js_setElement(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* vp)
{
    return obj->map->ops->writeProperty(cx, obj, idOfIndex(index), vp);
}

// Uses the lookup operation instead of readProperty, and Js_lookupResultValue turns the holder and
// node into a value. *vp is left alone when the lookup fails.
bool Js_lookupElement(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* vp)
{
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!obj->map->ops->lookupProperty(cx, obj, idOfIndex(index), &holder, &node))
        return false;
    *vp = Js_lookupResultValue(cx, holder, node);
    return true;
}

bool Js_deleteElementWithResult(JsContext* cx, JsObject* obj, std::int32_t index, JsValue* rval)
{
    return obj->map->ops->removeProperty(cx, obj, idOfIndex(index), rval);
}

bool Js_deleteElement(JsContext* cx, JsObject* obj, std::int32_t index)
{
    JsValue ignored = JsValue_void;
    return Js_deleteElementWithResult(cx, obj, index, &ignored);
}

JsObject* Js_newArrayObject(JsContext* cx, std::int32_t length, JsValue* vector)
{
    return JsArray_newObject(cx, static_cast<std::uint32_t>(length), vector);
}

// ===========================================================================
// Reserved slots

namespace {

// Turns a class-relative reserved index into an object slot number, or reports error 166.
bool reservedSlotIndex(JsContext* cx, JsObject* obj, std::uint32_t index, std::uint32_t* slotp)
{
    const JsClass* cls = JsObject_getClass(obj);
    std::uint32_t limit = JsClass_reservedCount(cls);
    // The hook is asked only when the index lies beyond the count fixed in the class, since it can
    // grant extra slots to this particular object. With 2 fixed slots and 3 from the hook, indexes
    // 0 to 4 are valid.
    if (index >= limit && cls->reserveSlots != nullptr)
        limit += cls->reserveSlots(cx, obj);
    if (index >= limit) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 166);
        return false;
    }
    *slotp = index + ((cls->flags & JsClass_hasPrivate) != 0 ? 4 : 3);
    return true;
}

}  // namespace

// An object whose operations have no getSlot reads as undefined and still succeeds; the index is
// checked first in either case.
bool Js_getReservedSlot(JsContext* cx, JsObject* obj, std::uint32_t index, JsValue* vp)
{
    std::uint32_t slot = 0;
    if (!reservedSlotIndex(cx, obj, index, &slot))
        return false;
    *vp = obj->map->ops->getSlot != nullptr ? obj->map->ops->getSlot(cx, obj, slot) : JsValue_void;
    return true;
}

bool Js_setReservedSlot(JsContext* cx, JsObject* obj, std::uint32_t index, JsValue v)
{
    std::uint32_t slot = 0;
    if (!reservedSlotIndex(cx, obj, index, &slot))
        return false;
    // Without a setSlot operation the value is dropped and the call still reports success.
    return obj->map->ops->setSlot == nullptr || obj->map->ops->setSlot(cx, obj, slot, v);
}

// ===========================================================================
// Methods

JsFunction* Js_defineFunction(JsContext* cx, JsObject* obj, const char16_t* name, JsNative call, unsigned nargs,
                              unsigned attrs)
{
    JsAtom* atom = atomizeStatic(cx, name, -1);
    return atom != nullptr ? JsFunction_define(cx, obj, atom, call, nargs, attrs) : nullptr;
}

// Defines each table entry on obj, and for generic entries also a twin on obj's constructor that
// takes this as its first argument. The table must outlive the functions, because twins keep a
// pointer to their entry.
bool Js_defineFunctions(JsContext* cx, JsObject* obj, const JsFunctionSpec* fs)
{
    JsObject* ctor = nullptr;
    for (; fs->name != nullptr; ++fs) {
        // JsFun_generic directs only this loop and is masked out of the attributes handed on.
        unsigned flags = fs->flags & ~unsigned{JsFun_generic};
        if ((fs->flags & JsFun_generic) != 0) {
            // The constructor is looked up at the first generic entry and reused, so tables
            // without generic methods also work on objects that have no constructor.
            if (ctor == nullptr) {
                ctor = Js_getConstructor(cx, obj);
                if (ctor == nullptr)
                    return false;
            }
            // The twin declares one argument more than the method, for the explicit this: a method
            // of 2 gets a twin of 3.
            JsFunction* twin = Js_defineFunction(cx, ctor, fs->name, Js_callGenericMethod, fs->nargs + 1u, flags);
            if (twin == nullptr)
                return false;
            twin->extra = fs->extra;
            // Stores the entry's address in the twin's first reserved slot, tagged like private
            // data so that it passes for an integer. Js_callGenericMethod takes the tag off to
            // find the native to run.
            if (!Js_setReservedSlot(cx, twin->object, 0, reinterpret_cast<JsValue>(fs) | 1))
                return false;
        }
        JsFunction* fun = Js_defineFunction(cx, obj, fs->name, fs->call, fs->nargs, flags);
        if (fun == nullptr)
            return false;
        fun->extra = fs->extra;
    }
    return true;
}

bool Js_callGenericMethod(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsValue specValue = JsValue_void;
    if (!Js_getReservedSlot(cx, JsValue_toObject(argv[-2]), 0, &specValue))
        return false;
    const auto* fs = reinterpret_cast<const JsFunctionSpec*>(specValue & ~JsValue{1});
    JsObject* thisObj = nullptr;
    // A missing, primitive or null first argument is converted to an object here, and the call
    // fails if there is none for it. The converted object is put back into argv[0], so that the
    // move below carries it along.
    if (argc == 0 || !JsValue_isObject(argv[0]) || argv[0] == JsValue_null) {
        thisObj = JsObject_fromValueNonNull(cx, argc > 0 ? argv[0] : JsValue_void);
        if (thisObj == nullptr)
            return false;
        if (argc > 0)
            argv[0] = JsValue_fromObject(thisObj);
    } else {
        thisObj = JsValue_toObject(argv[0]);
    }
    // The first argument takes the place of this: move the vector down by one.
    unsigned moved = fs->nargs + 1u > argc ? fs->nargs + 1u : argc;
    // argv[-1] is the place of this. For a method of one argument called with a, b, c, three words
    // move: a becomes this, b and c become arguments 0 and 1, and the native sees a count of 2.
    // Moving at least nargs + 1 words also shifts the places of declared but omitted arguments.
    // Ascending order is needed because the ranges overlap.
    for (unsigned i = 0; i < moved; ++i)
        argv[static_cast<std::ptrdiff_t>(i) - 1] = argv[i];
    if (!JsInterp_computeThisOfVector(cx, thisObj, argv))
        return false;
    // this is read back from argv[-1], not taken from thisObj, because computeThisOfVector has the
    // final say on it.
    return fs->call(cx, JsValue_toObject(argv[-1]), argc > 0 ? argc - 1 : 0, argv, rval);
}

JsObject* Js_getFunctionObject(JsFunction* fun)
{
    return fun->object;
}

const char16_t* Js_getFunctionName(JsFunction* fun)
{
    if (fun->name == nullptr)
        return u"anonymous";
    // An atom's key need not be a string, so the type is checked before the characters are taken.
    JsValue key = JsAtom_key(fun->name);
    return JsValue_isString(key) ? JsString_chars(JsValue_toString(key)) : u"anonymous";
}

const char* Js_getFunctionNameBytes(JsContext* cx, JsFunction* fun)
{
    if (fun->name == nullptr)
        return "anonymous";
    JsValue key = JsAtom_key(fun->name);
    const char* bytes = JsValue_isString(key) ? JsString_getBytes(cx, JsValue_toString(key)) : nullptr;
    // A failed conversion to bytes also falls back to the fixed text, so callers can print the
    // result without a null check.
    return bytes != nullptr ? bytes : "anonymous";
}

// ===========================================================================
// Standard classes

JsObject* Js_initFunctionAndObjectClasses(JsContext* cx, JsObject* obj)
{
    // The first object set up on a context becomes its global object; later calls leave that
    // choice in place.
    if (cx->globalObject == nullptr)
        cx->globalObject = obj;
    JsAtomState& atoms = cx->runtime->atomState;
    JsResolveKey key{obj, JsId_fromAtom(atoms.functionAtom)};
    bool resolving = false;
    // While a name is being resolved, setting up these classes could start the same resolution
    // again. Marking Function, or Object if Function is already marked, breaks that cycle.
    if (JsContext_isResolving(cx)) {
        JsResolveEntry* entry = nullptr;
        if (!JsContext_startResolving(cx, &key, 1, &entry))
            return nullptr;
        if (entry == nullptr) {
            // Function is being resolved on obj already: guard Object instead.
            key.id = JsId_fromAtom(atoms.objectAtom);
            if (!JsContext_startResolving(cx, &key, 1, &entry))
                return nullptr;
        }
        // A null entry means both names were marked by someone else. Only a mark made here may be
        // removed below, and key still names the one that was made.
        resolving = entry != nullptr;
    }
    JsObject* funProto = JsFunction_initClass(cx, obj);
    JsObject* objProto = funProto != nullptr ? JsObject_initObjectClass(cx, obj) : nullptr;
    if (objProto != nullptr) {
        // Function.prototype was created before Object.prototype existed, so its prototype link is
        // filled in now. obj gets the same link only if it has no prototype yet.
        funProto->slots[JsSlot_proto] = JsValue_fromObject(objProto);
        if (obj->slots[JsSlot_proto] == JsValue_null)
            obj->slots[JsSlot_proto] = JsValue_fromObject(objProto);
    }
    if (resolving)
        JsContext_stopResolving(cx, &key, 1, nullptr);
    return objProto != nullptr ? funProto : nullptr;
}

bool Js_initStandardClasses(JsContext* cx, JsObject* obj)
{
    // The name is permanent but not read-only, so it cannot be deleted though it can be assigned.
    JsAtom* undefinedAtom = cx->runtime->atomState.typeAtoms[JsType_void];
    if (!obj->map->ops->defineProperty(cx, obj, JsId_fromAtom(undefinedAtom), JsValue_void, nullptr, nullptr,
                                       JsProp_permanent, nullptr))
        return false;
    // Function and Object come first because the later constructors are functions and rely on
    // those prototypes. The chain stops at the first failure and leaves the classes already set up
    // on obj.
    return Js_initFunctionAndObjectClasses(cx, obj) != nullptr && JsFunction_initCallClass(cx, obj) != nullptr &&
           JsArray_initClass(cx, obj) != nullptr && JsBool_initClass(cx, obj) != nullptr &&
           JsMath_init(cx, obj) != nullptr && JsNumber_initClass(cx, obj) != nullptr &&
           JsString_initClass(cx, obj) != nullptr && JsRegExp_initClass(cx, obj) != nullptr &&
           JsScript_initClass(cx, obj) != nullptr && JsDate_initClass(cx, obj) != nullptr;
}
