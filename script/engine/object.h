// Script objects: the object record {map, slots}, class records and their
// property tables, the 24-slot object-operation table, maps and slot vectors, the
// native property operations, the property cache, and the Object and With
// classes (object.cpp holds JsObject_ and the tables; class_api.cpp the Js_
// class and property interface).
#pragma once

#include "script/engine/gc.h"
#include "script/engine/runtime.h"
#include "script/engine/scope.h"
#include "script/engine/value.h"

#include <cstddef>
#include <cstdint>

struct JsAtom;
struct JsFunction;
struct JsObjectOps;

// ---------------------------------------------------------------------------
// Class records

using JsEnumerateOp = bool (*)(JsContext* cx, JsObject* object);
using JsResolveOp = bool (*)(JsContext* cx, JsObject* object, JsValue id);
// The long form: *objp receives the object the property was defined on.
using JsNewResolveOp = bool (*)(JsContext* cx, JsObject* object, JsValue id, unsigned flags, JsObject** objp);
using JsConvertOp = bool (*)(JsContext* cx, JsObject* object, JsType hint, JsValue* vp);
using JsFinalizeOp = void (*)(JsContext* cx, JsObject* object);
using JsGetObjectOps = const JsObjectOps* (*)(JsContext* cx, const JsClass* cls);
using JsCheckAccessOp = bool (*)(JsContext* cx, JsObject* object, JsValue id, unsigned mode, JsValue* vp);
using JsNative = bool (*)(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
using JsHasInstanceOp = bool (*)(JsContext* cx, JsObject* object, JsValue v, bool* bp);
using JsMarkOp = std::uint32_t (*)(JsContext* cx, JsObject* object, void* arg);
using JsReserveSlotsOp = std::uint32_t (*)(JsContext* cx, JsObject* object);
using JsObjectOp = JsObject* (*)(JsContext* cx, JsObject* object);

// A class: its name, flags and hooks. Lives in a module's tables block and
// outlives its objects.
struct JsClass {
    const char16_t* name;
    std::uint32_t flags;
    JsPropertyOp addProperty;
    JsPropertyOp delProperty;
    JsPropertyOp getProperty;
    JsPropertyOp setProperty;
    JsEnumerateOp enumerate;
    JsResolveOp resolve;  // JsNewResolveOp with JsClass_newResolve
    JsConvertOp convert;
    JsFinalizeOp finalize;
    JsGetObjectOps getObjectOps;
    JsCheckAccessOp checkAccess;
    JsNative call;
    JsNative construct;
    void* xdrObject;  // no serialisation: always null
    JsHasInstanceOp hasInstance;
    JsMarkOp mark;
    JsReserveSlotsOp reserveSlots;
};

// A class with JsClass_extended: two more hooks after the standard words.
struct JsExtendedClass {
    JsClass base;
    JsObjectOp outerObject;
    JsObjectOp innerObject;
};

enum : std::uint32_t {
    JsClass_hasPrivate = 1u << 0,
    JsClass_newEnumerate = 1u << 1,
    JsClass_newResolve = 1u << 2,
    JsClass_shareAllProperties = 1u << 4,
    JsClass_newResolveGetsStart = 1u << 5,
    JsClass_constructPrototype = 1u << 6,
    JsClass_extended = 1u << 16,
};
constexpr std::uint32_t JsClass_reservedSlotsShift = 8;
constexpr std::uint32_t JsClass_reservedSlotsMask = 0xFF;
constexpr std::uint32_t JsClass_reservedSlots(std::uint32_t n)
{
    return (n & JsClass_reservedSlotsMask) << JsClass_reservedSlotsShift;
}
constexpr std::uint32_t JsClass_reservedCount(const JsClass* cls)
{
    return (cls->flags >> JsClass_reservedSlotsShift) & JsClass_reservedSlotsMask;
}
// The first slot a class's objects keep property values in.
constexpr std::uint32_t JsClass_freeSlotBase(const JsClass* cls)
{
    return ((cls->flags & JsClass_hasPrivate) != 0 ? 4u : 3u) + JsClass_reservedCount(cls);
}

// Property attributes and native flags.
enum : unsigned {
    JsProp_enumerate = 0x01,
    JsProp_readOnly = 0x02,
    JsProp_permanent = 0x04,
    JsProp_exported = 0x08,
    JsProp_getter = 0x10,  // the getter word holds a function object
    JsProp_setter = 0x20,  // likewise for the setter
    // JsProp_shared (0x40) lives in scope.h
};

constexpr unsigned JsProp_sharedPermanent = 0x44;  // shared (0x40) and permanent

// Converts between hook signatures stored in one class word (resolve and
// enumerate have two forms chosen by class flags).
template <typename To, typename From>
To JsHook_cast(From hook)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(hook));
}

// Resolve flags handed to long-form resolve hooks.
enum : unsigned {
    JsResolve_qualified = 1,
    JsResolve_assigning = 2,
    JsResolve_detecting = 4,
    JsResolve_declaring = 8,
    JsResolve_className = 16,
};

// Spec tables end with an entry whose name is null.
struct JsPropertySpec {
    const char16_t* name;
    std::int8_t shortId;
    std::uint8_t attributes;
    JsPropertyOp getter;
    JsPropertyOp setter;
};

enum : unsigned { JsFun_generic = 8, JsFun_lambda = 8 };

struct JsFunctionSpec {
    const char16_t* name;
    JsNative call;
    std::uint8_t nargs;
    std::uint8_t flags;  // attribute bits 0-2, JsFun_generic
    std::uint16_t extra;
};

struct JsConstDoubleSpec {
    double value;
    const char16_t* name;
    std::uint8_t attributes;  // 0: read-only and permanent
};

// Stubs for hooks a class does not need.
bool Js_propertyStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool Js_enumerateStub(JsContext* cx, JsObject* object);
bool Js_resolveStub(JsContext* cx, JsObject* object, JsValue id);
// Tries valueOf quietly and succeeds whatever came of it.
bool Js_convertStub(JsContext* cx, JsObject* object, JsType hint, JsValue* vp);
void Js_finalizeStub(JsContext* cx, JsObject* object);

// ---------------------------------------------------------------------------
// Object operations

using JsEnumerateAction = int;  // 0 start, 1 next, 2 end
enum : int { JsEnumerate_start = 0, JsEnumerate_next = 1, JsEnumerate_end = 2 };

struct JsObjectOps {
    JsObjectMap* (*newMap)(JsContext* cx, std::uintptr_t referenceCount, const JsObjectOps* ops, const JsClass* cls,
                           JsObject* object);
    void (*destroyMap)(JsContext* cx, JsObjectMap* map);
    bool (*lookupProperty)(JsContext* cx, JsObject* object, JsId id, JsObject** holderp, JsPropertyNode** nodep);
    bool (*defineProperty)(JsContext* cx, JsObject* object, JsId id, JsValue value, JsPropertyOp getter,
                           JsPropertyOp setter, unsigned attributes, JsPropertyNode** nodep);
    bool (*readProperty)(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
    bool (*writeProperty)(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
    bool (*getAttributes)(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp);
    bool (*setAttributes)(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp);
    bool (*removeProperty)(JsContext* cx, JsObject* object, JsId id, JsValue* rval);
    bool (*defaultValue)(JsContext* cx, JsObject* object, JsType hint, JsValue* vp);
    bool (*enumerate)(JsContext* cx, JsObject* object, JsEnumerateAction action, JsValue* statep, JsId* idp);
    bool (*checkAccess)(JsContext* cx, JsObject* object, JsId id, unsigned mode, JsValue* vp, unsigned* attrsp);
    JsObject* (*getThisObject)(JsContext* cx, JsObject* object);
    void (*releaseProperty)(JsContext* cx, JsObject* holder, JsPropertyNode* node);
    JsNative call;
    JsNative construct;
    void* spare16;
    bool (*hasInstance)(JsContext* cx, JsObject* object, JsValue v, bool* bp);
    bool (*setPrototype)(JsContext* cx, JsObject* object, std::uint32_t slot, JsObject* target);
    bool (*setParent)(JsContext* cx, JsObject* object, std::uint32_t slot, JsObject* target);
    std::uint32_t (*mark)(JsContext* cx, JsObject* object, void* arg);
    void (*clear)(JsContext* cx, JsObject* object);
    JsValue (*getSlot)(JsContext* cx, JsObject* object, std::uint32_t slot);
    bool (*setSlot)(JsContext* cx, JsObject* object, std::uint32_t slot, JsValue v);
};

// Fixed slots.
enum : std::uint32_t { JsSlot_proto = 0, JsSlot_parent = 1, JsSlot_class = 2, JsSlot_private = 3 };
constexpr std::uint32_t JsObject_defaultSlotCount = 5;

// ---------------------------------------------------------------------------
// Ids

constexpr bool JsId_isInt(JsId id) { return (id & 1) != 0; }
constexpr bool JsId_isAtom(JsId id) { return (id & 3) == 0; }
constexpr bool JsId_isObject(JsId id) { return (id & 3) == 2; }
constexpr JsId JsId_fromInt(std::intptr_t i) { return JsValue_fromInt(i); }
inline JsId JsId_fromAtom(JsAtom* atom) { return reinterpret_cast<JsId>(atom); }
inline JsAtom* JsId_toAtom(JsId id) { return reinterpret_cast<JsAtom*>(id); }
inline JsObject* JsId_toObject(JsId id) { return reinterpret_cast<JsObject*>(id & ~JsId{3}); }
// The id's value form handed to class hooks.
JsValue JsId_toValue(JsId id);

// ---------------------------------------------------------------------------
// The property cache (in the runtime)

void JsPropertyCache_fill(JsPropertyCache* cache, JsObject* object, JsId id, JsPropertyNode* node);
JsPropertyNode* JsPropertyCache_test(const JsPropertyCache* cache, JsObject* object, JsId id);
void JsPropertyCache_flush(JsPropertyCache* cache);

// ---------------------------------------------------------------------------
// Objects, maps and slots

inline const JsClass* JsObject_getClass(const JsObject* object)
{
    return reinterpret_cast<const JsClass*>(object->slots[JsSlot_class] & ~JsValue{1});
}
inline JsObject* JsObject_getProto(const JsObject* object)
{
    return JsValue_toObject(object->slots[JsSlot_proto]);
}
inline JsObject* JsObject_getParentSlot(const JsObject* object)
{
    return JsValue_toObject(object->slots[JsSlot_parent]);
}
inline JsScope* JsObject_scope(const JsObject* object)
{
    return reinterpret_cast<JsScope*>(object->map);
}
// The slot vector's count word.
inline std::uint32_t JsObject_slotCount(const JsObject* object)
{
    return static_cast<std::uint32_t>(object->slots[-1]);
}
// Whether the object's operations are the native table (or start like it).
bool JsObject_isNative(JsContext* cx, const JsObject* object);
bool JsObject_opsAreNative(JsContext* cx, const JsObjectOps* ops);
// Whether the object owns its (native) scope.
inline bool JsObject_ownsScope(const JsObject* object)
{
    return JsObject_scope(object)->object == object;
}

// A new object of cls (Object when null) with the prototype (the class's
// standard one when null) and parent; null on failure (reported). The object
// is the context's newborn object.
[[nodiscard]] JsObject* JsObject_create(JsContext* cx, const JsClass* cls, JsObject* proto, JsObject* parent);
// Called by the collector for a dead object.
void JsObject_finalize(JsContext* cx, JsObject* object);
void JsObject_initMap(JsObjectMap* map, std::uintptr_t referenceCount, const JsObjectOps* ops, const JsClass* cls);
JsObjectMap* JsObject_holdMap(JsContext* cx, JsObjectMap* map);
// Null when the last reference went (the map is destroyed).
JsObjectMap* JsObject_dropMap(JsContext* cx, JsObjectMap* map, JsObject* object);
// A vector of n slots (old copied and released; void beyond its count);
// null on failure (reported), old then untouched.
[[nodiscard]] JsValue* JsObject_allocSlots(JsContext* cx, JsValue* old, std::uint32_t n);
void JsObject_freeSlots(JsContext* cx, JsValue* slots);
[[nodiscard]] bool JsObject_allocSlot(JsContext* cx, JsObject* object, std::uint32_t* slotp);
void JsObject_freeSlot(JsContext* cx, JsObject* object, std::uint32_t slot);
const JsObjectOps* JsObject_getNativeOps(JsContext* cx);
const JsClass* JsObject_getObjectClass(JsContext* cx);
const JsObjectOps* JsObject_getWithOps(JsContext* cx);
const JsClass* JsObject_getWithClass(JsContext* cx);

// Native table slots 0, 1, 18 to 23.
JsObjectMap* JsObject_createMap(JsContext* cx, std::uintptr_t referenceCount, const JsObjectOps* ops,
                                const JsClass* cls, JsObject* object);
void JsObject_destroyMap(JsContext* cx, JsObjectMap* map);
// Slot 0 (prototype) or 1 (parent); error 36 on a cycle.
bool JsObject_setProtoOrParent(JsContext* cx, JsObject* object, std::uint32_t slot, JsObject* target);
std::uint32_t JsObject_mark(JsContext* cx, JsObject* object, void* arg);
void JsObject_clear(JsContext* cx, JsObject* object);
JsValue JsObject_getSlot(JsContext* cx, JsObject* object, std::uint32_t slot);
bool JsObject_setSlot(JsContext* cx, JsObject* object, std::uint32_t slot, JsValue v);

// ---------------------------------------------------------------------------
// Dense elements
//
// An object of a class with JsClass_denseElements (arrays) keeps its index
// properties 0 .. count-1 in one vector while it can: every such property
// plain (enumerable, writable, deletable, no getter or setter), none beyond
// a modest gap past the last. Absent ones are holes, read through the
// prototypes as before. The class's first reserved slot says which form the
// object is in: void (dense, no vector yet), the vector's address with bit 0
// set, or false (sparse: its index properties are ordinary property records,
// for good). While dense, the object's scope holds no index property; the
// native property operations read and write the vector, and anything the
// vector cannot say (attributes, getters, the node of a lookup) first turns
// the object sparse. The class's mark and finalize hooks call JsDense_mark
// and JsDense_finalize.

constexpr std::uint32_t JsClass_denseElements = 1u << 17;
constexpr std::uint32_t JsDense_slot = 3;
// The word of a hole (no script value equals it).
constexpr JsValue JsDense_hole = 22;
// Past the last element, a store may leave this many holes (or up to the
// length, for a length this small or below) before the object turns sparse.
constexpr std::uint32_t JsDense_gapLimit = 64;
constexpr std::uint32_t JsDense_presizedLimit = 1u << 20;

struct JsDenseElements {
    std::uint32_t count;       // elements 0 .. count-1 live in values
    std::uint32_t capacity;
    std::uint32_t lengthSlot;  // the slot of the object's "length"
    std::uint32_t holes;       // holes among values[0 .. count-1]
    JsValue values[1];
};

// Whether the object is in dense form (with or without a vector).
inline bool JsObject_isDense(const JsObject* object)
{
    return (JsObject_getClass(object)->flags & JsClass_denseElements) != 0 &&
           object->slots[JsDense_slot] != JsValue_false;
}
// The object's vector, null when it has none or is not dense.
inline JsDenseElements* JsObject_denseElements(const JsObject* object)
{
    if ((JsObject_getClass(object)->flags & JsClass_denseElements) == 0)
        return nullptr;
    JsValue word = object->slots[JsDense_slot];
    if ((word & 1) == 0 || word == JsValue_void)
        return nullptr;
    return reinterpret_cast<JsDenseElements*>(word & ~JsValue{1});
}
// The dense element id names, when present: *vp gets it.
inline bool JsDense_get(const JsObject* object, JsId id, JsValue* vp)
{
    if (!JsId_isInt(id))
        return false;
    JsDenseElements* dense = JsObject_denseElements(object);
    if (dense == nullptr)
        return false;
    std::intptr_t index = JsValue_toInt(id);
    if (index < 0 || static_cast<std::uintptr_t>(index) >= dense->count || dense->values[index] == JsDense_hole)
        return false;
    *vp = dense->values[index];
    return true;
}
// Overwrites an existing dense element; false when there is none.
inline bool JsDense_overwrite(JsContext* cx, JsObject* object, JsId id, JsValue v)
{
    if (!JsId_isInt(id))
        return false;
    JsDenseElements* dense = JsObject_denseElements(object);
    if (dense == nullptr)
        return false;
    std::intptr_t index = JsValue_toInt(id);
    if (index < 0 || static_cast<std::uintptr_t>(index) >= dense->count || dense->values[index] == JsDense_hole ||
        (JsObject_scope(object)->flags & JsScope_sealed) != 0)
        return false;
    dense->values[index] = v;
    cx->runtime->gcPoke = true;
    return true;
}
// Stores element index as a plain property when the dense form can hold it
// (growing the vector, and "length" past it): *storedp says whether it did;
// false after a report (out of memory). The caller has checked that no
// prototype has the property as something a plain store must not bypass.
bool JsDense_store(JsContext* cx, JsObject* object, std::uint32_t index, JsValue v, bool* storedp);
// The interpreter's and the array methods' store of element id on a dense
// object: an overwrite, or an addition when no prototype has the id
// (*storedp); otherwise the caller takes the property path.
bool JsDense_set(JsContext* cx, JsObject* object, JsId id, JsValue v, bool* storedp);
// Makes a hole of an existing element; false when there is none.
bool JsDense_remove(JsContext* cx, JsObject* object, JsId id);
// Turns a dense object sparse: each element becomes a property record.
// False after a report (out of memory), the object then unchanged.
bool JsObject_makeSparse(JsContext* cx, JsObject* object);
// Forgets the elements from newCount on (the length was set shorter).
void JsDense_truncate(JsContext* cx, JsObject* object, std::uint32_t newCount);
// Whether every prototype of object is native, resolves nothing and has no
// property named id: then a plain store of id on object bypasses nothing.
bool JsDense_protoChainLacks(JsContext* cx, JsObject* object, JsId id);
// Puts the index ids of a sparse object's enumeration first, by index, the
// other names after them in their order: the order of the dense form.
void JsDense_orderIds(JsId* ids, std::size_t count);
void JsDense_mark(JsContext* cx, JsObject* object);
void JsDense_finalize(JsContext* cx, JsObject* object);

// ---------------------------------------------------------------------------
// Native property operations

// Turns an atom id holding a decimal index (0 .. 2^30-1, "-0" is 0) into the
// integer id.
JsId JsObject_checkStringIndex(JsId id);
bool JsObject_lookupProperty(JsContext* cx, JsObject* object, JsId id, JsObject** holderp, JsPropertyNode** nodep);
bool JsObject_lookupPropertyWithFlags(JsContext* cx, JsObject* object, JsId id, unsigned flags, JsObject** holderp,
                                      JsPropertyNode** nodep);
bool JsObject_defineProperty(JsContext* cx, JsObject* object, JsId id, JsValue value, JsPropertyOp getter,
                             JsPropertyOp setter, unsigned attributes, JsPropertyNode** nodep);
bool JsObject_defineNativeProperty(JsContext* cx, JsObject* object, JsId id, JsValue value, JsPropertyOp getter,
                                   JsPropertyOp setter, unsigned attributes, unsigned flags, int shortId,
                                   JsPropertyNode** nodep);
bool JsObject_getProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsObject_setProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsObject_getAttributes(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp);
bool JsObject_setAttributes(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp);
bool JsObject_deleteProperty(JsContext* cx, JsObject* object, JsId id, JsValue* rval);
// Adds a node to the object's own scope; no hooks, no cache.
JsPropertyNode* JsObject_addNativeProperty(JsContext* cx, JsObject* object, JsId id, JsPropertyOp getter,
                                           JsPropertyOp setter, std::uint32_t slot, unsigned attributes,
                                           unsigned flags, int shortId);
JsPropertyNode* JsObject_changeNativeAttributes(JsContext* cx, JsObject* object, JsPropertyNode* node,
                                                unsigned attributes, unsigned mask, JsPropertyOp getter,
                                                JsPropertyOp setter);
// The hidden twin of a name atom (arguments and variables); null on failure.
JsAtom* JsObject_hiddenAtom(JsContext* cx, JsAtom* atom);
bool JsObject_addHiddenProperty(JsContext* cx, JsObject* object, JsId id, JsPropertyOp getter, JsPropertyOp setter,
                                std::uint32_t slot, unsigned attributes, unsigned flags, int shortId);
bool JsObject_lookupHiddenProperty(JsContext* cx, JsObject* object, JsId id, JsObject** holderp,
                                   JsPropertyNode** nodep);
// Name lookup along the scope chain from the current frame's (the global
// object without one). JsObject_findPropertyFrom takes the start.
bool JsObject_findProperty(JsContext* cx, JsId id, JsObject** scopeObjp, JsObject** holderp, JsPropertyNode** nodep);
bool JsObject_findPropertyFrom(JsContext* cx, JsObject* start, JsId id, JsObject** scopeObjp, JsObject** holderp,
                               JsPropertyNode** nodep);
JsObject* JsObject_findIdentifierBase(JsContext* cx, JsObject* start, JsId id);
using JsLookupOp = bool (*)(JsContext* cx, JsObject* object, JsId id, JsObject** holderp, JsPropertyNode** nodep);
bool JsObject_hasOwnPropertyThrough(JsContext* cx, JsObject* object, JsLookupOp lookup, JsValue idValue,
                                    JsValue* rval);
// Whether the code from pc (in the current frame's script) only tests the
// value just read (typeof, comparisons with null or undefined).
bool JsObject_isDetecting(JsContext* cx, const std::uint8_t* pc);
// Calls the node's getter or setter.
bool JsObject_callGetter(JsContext* cx, JsObject* object, JsPropertyNode* node, JsValue* vp);
bool JsObject_callSetter(JsContext* cx, JsObject* object, JsPropertyNode* node, JsValue* vp);
// Drops a looked-up property through the holder's releaseProperty.
void JsObject_dropProperty(JsContext* cx, JsObject* holder, JsPropertyNode* node);
// The value a lookup found: void when none, the slot's value for a native
// holder with a used slot, true otherwise; drops the property.
JsValue Js_lookupResultValue(JsContext* cx, JsObject* holder, JsPropertyNode* node);
// A value as a property id: integers stay, strings (and other values through
// their string) are atomized and checked for indices; false on failure.
bool Js_valueToId(JsContext* cx, JsValue v, JsId* idp);

// ---------------------------------------------------------------------------
// Default values, enumeration, access, calls (the native slots 9 to 17)

bool JsObject_enumerate(JsContext* cx, JsObject* object, JsEnumerateAction action, JsValue* statep, JsId* idp);
bool JsObject_checkAccess(JsContext* cx, JsObject* object, JsId id, unsigned mode, JsValue* vp, unsigned* attrsp);
// Converts to a primitive for the hint through toString or the class's
// convert hook (valueOf); error 38 when an object remains.
bool JsObject_defaultValue(JsContext* cx, JsObject* object, JsType hint, JsValue* vp);
// The callee (argv[-2])'s class call or construct hook; error 22 or 23
// without one.
bool JsObject_call(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_callAsConstructor(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_hasInstance(JsContext* cx, JsObject* object, JsValue v, bool* bp);
bool JsObject_isDelegate(JsContext* cx, JsObject* object, JsValue v, bool* bp);
// Null and undefined give a null object; numbers, booleans and strings a
// new Number, Boolean or String object.
bool JsObject_fromValue(JsContext* cx, JsValue v, JsObject** objp);
JsObject* JsObject_fromValueNonNull(JsContext* cx, JsValue v);
// Constructors and prototypes by class name, found on the top-level object
// above start (the global object when null).
bool JsObject_findConstructor(JsContext* cx, JsObject* start, JsAtom* name, JsValue* vp);
bool JsObject_getClassPrototype(JsContext* cx, JsObject* start, JsAtom* name, JsObject** protop);
// The prototype a new object of the class would get from the current scope
// (JsObject_create with no prototype and no parent), without the Object
// prototype fallback: null when the class has none there.
bool JsObject_getPrototypeOfClass(JsContext* cx, const JsClass* cls, JsObject** protop);
bool JsObject_setClassPrototype(JsContext* cx, JsObject* ctor, JsObject* proto, unsigned attributes);
// An object of cls made by running the class's constructor (found by the
// class name from parent) as a constructor; null after a report. Error 202
// when the constructor returns an object of another class.
JsObject* JsObject_construct(JsContext* cx, const JsClass* cls, JsObject* proto, JsObject* parent, unsigned argc,
                             JsValue* argv);
// Calls the method quietly (reporter off, a failed get forgotten); error 26
// when the native stack is nearly used up.
bool JsObject_tryMethod(JsContext* cx, JsObject* object, JsAtom* atom, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_tryValueOf(JsContext* cx, JsObject* object, JsType type, JsValue* rval);
void JsObject_markEnumerators(JsContext* cx);

// ---------------------------------------------------------------------------
// Object and With classes

JsObject* JsObject_initObjectClass(JsContext* cx, JsObject* global);
bool JsObject_objectConstructor(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_withConstructor(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
JsObject* JsObject_newWithObject(JsContext* cx, JsObject* proto, JsObject* parent, int depth);
bool JsObject_getSlotProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsObject_setSlotProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsObject_getCount(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsObject_checkPrincipalsAccess(JsContext* cx, JsObject* scope, void* principals, const char16_t* caller);
JsObject* JsObject_checkScopeChain(JsContext* cx, JsObject* scope, const char16_t* caller);

// Object.prototype's natives.
// toSource writes an object literal; objects reached twice are labelled
// #n= once and written #n# afterwards. toString gives "[object Class]"
// (the source text in language version 1.2).
bool JsObject_toSource(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_toString(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
// The open toSource pass's table for other classes' text writers (arrays):
// obj's entry (its word: the sharp number from bit 2, bit 0 once written
// with its label; bit 1 is free for the caller) and its label when it has a
// number; null after a report. At the outermost call numbering first labels
// every object the graph reaches twice. The depth is raised only for an
// object not yet written: leave it then with JsObject_leaveSharp.
struct ChainedHashEntry;
ChainedHashEntry* JsObject_enterSharp(JsContext* cx, JsObject* obj, bool numbering, JsString** labelp);
void JsObject_leaveSharp(JsContext* cx);
// The collector marks every object of acx's open toSource pass.
void JsObject_markSharpTable(JsContext* marking, JsContext* acx);
bool JsObject_toLocaleString(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_valueOf(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
// eval: a string compiles in the caller's scope (or the second argument's) and runs as eval code.
bool JsObject_eval(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_hasOwnProperty(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_isPrototypeOfMethod(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);
bool JsObject_propertyIsEnumerable(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval);

// Security principals, made by an embedding: three words of its own, a
// reference count (scripts hold one each), destroy (at count 0) and subsume.
struct JsPrincipals {
    void* words[3];
    std::uint32_t referenceCount;
    void (*destroy)(JsContext* cx, JsPrincipals* principals);
    bool (*subsume)(JsPrincipals* principals, JsPrincipals* other);
};

// The object module's block (slot 15), and the scope hooks it installs.
struct JsObjectModuleBlock {
    JsObjectOps nativeOps;
    JsClass objectClass;
    JsPropertySpec propertySpecs[4];
    JsFunctionSpec methodSpecs[9];
    JsObjectOps withOps;
    JsClass withClass;
};
bool JsObject_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsObject_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);
// Installs the object layer's scope hooks into the tables' scope block.
void JsObject_installScopeHooks(ModuleTables* tables);
