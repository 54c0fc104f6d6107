// Script objects: creation and finalization, maps and slot vectors, the
// native property operations (lookup with resolve hooks, define, get, set,
// attributes, delete), the property cache, enumeration and access checks,
// and the Object and With classes with Object.prototype's methods.
#include "script/engine/object.h"
#include "script/engine/number.h"

#include "script/builtins/js_array.h"
#include "script/builtins/js_string_class.h"

#include "platform/heap.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/bytecode.h"
#include "script/engine/debug.h"
#include "script/engine/script.h"

#include <algorithm>
#include <cstring>

namespace {

// The message lookup passed with each numbered report made here, so the helpers below need only a
// number and at most one argument.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// The largest slot vector, header word included, that lives in the collector's heap. reallocSlots
// and JsObject_freeSlots both decide against this bound through the slot count alone, so it must
// stay fixed while vectors exist.
constexpr std::size_t kGcVectorLimit = JsGc_maxThingSize;

// Reaches the tables built by JsObject_buildModuleBlock through the runtime. The result is null
// for a null context, for a runtime without module tables, and before the block is built or after
// it is freed; the getters for ops and classes pass that null on.
JsObjectModuleBlock* objectBlock(JsContext* cx)
{
    ModuleTables* tables = cx != nullptr ? cx->runtime->moduleTables : nullptr;
    return tables != nullptr ? static_cast<JsObjectModuleBlock*>(tables->slots[ModuleSlot_object]) : nullptr;
}

// The version number sits in the low twelve bits of cx->version; the mask drops whatever is stored
// above them, so comparisons such as 120 or 130 see the bare number.
int languageVersion(const JsContext* cx)
{
    return cx->version & 0xFFF;
}

// Version 0 counts with 130 and later. The answer decides, for example, whether a write to a
// read-only property is silently ignored or reported, and whether deleting a permanent property
// yields false or an error.
bool isEcmaVersion(const JsContext* cx)
{
    int v = languageVersion(cx);
    return v == 0 || v >= 130;
}

// A null hook and the shared stub mean the same here: there is nothing to call. Testing both lets
// callers skip the call without normalising the class tables first.
bool isStub(JsPropertyOp op)
{
    return op == nullptr || op == Js_propertyStub;
}

// The id handed to getters and setters: the short id when the node has one.
JsValue userId(const JsPropertyNode* node, JsId id)
{
    return (node->flags & JsNode_hasShortId) != 0 ? JsValue_fromInt(node->shortId) : JsId_toValue(id);
}

// Whether the node's value may be read from or written to a slot of the scope's owner. JsSlot_none
// marks a property without storage, and a number at or past firstFreeSlot has been given back, so
// neither may index the vector.
bool slotInScope(const JsPropertyNode* node, const JsScope* scope)
{
    return node->slot != JsSlot_none && node->slot < scope->map.firstFreeSlot;
}

// Reports and returns false, so that a failing path can report and leave in one return statement.
bool reportNumber(JsContext* cx, unsigned number)
{
    Js_reportErrorNumber(cx, kLookup, nullptr, number);
    return false;
}

// Like reportNumber, with one UTF-16 argument for the message; callers with nothing to insert pass
// an empty text.
bool reportNumberUtf16(JsContext* cx, unsigned number, const char16_t* argument)
{
    Js_reportErrorNumberUtf16(cx, kLookup, nullptr, number, argument);
    return false;
}

// A strict warning; true when the run may go on.
bool strictWarning(JsContext* cx, unsigned number, const char16_t* argument)
{
    return Js_reportErrorFlagsNumberUtf16(cx, JsReport_warning | JsReport_strict, kLookup, nullptr, number, argument);
}

// Tells from the slot count alone where a vector lives, counting the header word in front of it.
// No separate flag is kept, so the count stored at slots[-1] has to match the size that was really
// allocated, or JsObject_freeSlots would pick the wrong owner.
bool isVectorOnHeap(std::uint32_t count)
{
    return (std::size_t{count} + 1) * sizeof(JsValue) > kGcVectorLimit;
}

// The vector behind allocSlots and the silent shrink of freeSlot.
JsValue* reallocSlots(JsContext* cx, JsValue* old, std::uint32_t n, bool report)
{
    // One extra word in front of the slots holds their count. Callers get a pointer just past it,
    // so slots[-1] is the count and slots - 1 is the address to free or reallocate.
    std::size_t newBytes = (std::size_t{n} + 1) * sizeof(JsValue);
    // Read before any reallocation: Js_realloc may move or release the old block, and the count is
    // needed afterwards to know which slots are new.
    std::uint32_t oldCount = old != nullptr ? static_cast<std::uint32_t>(old[-1]) : 0;
    bool oldHeap = old != nullptr && isVectorOnHeap(oldCount);
    JsContext* reportTo = report ? cx : nullptr;
    JsValue* block = nullptr;
    bool copied = false;
    // Three cases: a small vector comes from the collector, whatever the old one was; a heap
    // vector that stays large is resized in place or moved by Js_realloc, which keeps its
    // contents; a small vector that grows past the limit gets a fresh heap block and is copied
    // below.
    if (newBytes <= kGcVectorLimit) {
        block = static_cast<JsValue*>(JsGc_newThing(cx, JsGcKind_private, newBytes));
    } else if (oldHeap) {
        block = static_cast<JsValue*>(Js_realloc(reportTo, old - 1, newBytes));
        copied = true;
    } else {
        block = static_cast<JsValue*>(Js_realloc(reportTo, nullptr, newBytes));
    }
    // On failure the old vector is untouched and still belongs to the object, so JsObject_freeSlot
    // can ignore a failed shrink.
    if (block == nullptr)
        return nullptr;
    // When growing, every old slot is copied; when shrinking, just the first n. An old heap block
    // is freed by hand here, while an old collector block is simply dropped for the collector to
    // reclaim.
    if (old != nullptr && !copied) {
        std::uint32_t keep = oldCount < n ? oldCount : n;
        std::memcpy(block + 1, old, std::size_t{keep} * sizeof(JsValue));
        if (oldHeap)
            Js_free(cx, old - 1);
    }
    // New slots start as void, so code that reads the whole vector, such as the marking of an
    // object that shares a scope, finds no uninitialised words. When shrinking, oldCount is not
    // below n and the loop does nothing.
    for (std::uint32_t i = oldCount; i < n; ++i)
        block[1 + i] = JsValue_void;
    block[0] = n;
    return block + 1;
}

// Gives a lookup result back through the holder's own operations. A missing holder, node or
// release operation is accepted, so callers can use it on the miss path too.
void dropProperty(JsContext* cx, JsObject* holder, JsPropertyNode* node)
{
    if (holder != nullptr && node != nullptr && holder->map->ops->releaseProperty != nullptr)
        holder->map->ops->releaseProperty(cx, holder, node);
}

JsPropertyCache* cacheOf(JsContext* cx)
{
    return &cx->runtime->propertyCache;
}

// The cache is direct-mapped: one entry per index, with no probing. The shift drops low address
// bits that alignment makes alike, and the mask works as a modulo as long as the table size is a
// power of two.
std::size_t cacheIndex(const JsObject* object, JsId id)
{
    return ((reinterpret_cast<std::uintptr_t>(object) >> 3) ^ id) & (JsPropertyCache_size - 1);
}

}  // namespace

// ===========================================================================
// Ids and the property cache

JsValue JsId_toValue(JsId id)
{
    // Integer ids and integer values have the same bit pattern, so the id is returned unchanged.
    // Object ids unwrap to the object, and the rest are atoms whose key is the value.
    if (JsId_isInt(id))
        return id;
    if (JsId_isObject(id))
        return JsValue_fromObject(JsId_toObject(id));
    return JsAtom_key(JsId_toAtom(id));
}

// Enters a node, or forgets one when node is null. Forgetting clears the entry just when it holds
// this very object and id, because another property may have taken the same index since.
void JsPropertyCache_fill(JsPropertyCache* cache, JsObject* object, JsId id, JsPropertyNode* node)
{
    if (cache->disabled)
        return;
    JsPropertyCacheEntry& entry = cache->table[cacheIndex(object, id)];
    if (node == nullptr) {
        if (entry.object == object && entry.node != nullptr && entry.node->id == id)
            entry = {};
        return;
    }
    entry = {object, node};
    cache->empty = false;
}

// A hit needs the same object and a node with the same id. The test reads entry.node->id, so an
// entry has to leave the cache before its node is removed; JsObject_deleteProperty and
// JsObject_clear keep that order.
JsPropertyNode* JsPropertyCache_test(const JsPropertyCache* cache, JsObject* object, JsId id)
{
    if (cache->disabled || cache->empty)
        return nullptr;
    const JsPropertyCacheEntry& entry = cache->table[cacheIndex(object, id)];
    return entry.object == object && entry.node != nullptr && entry.node->id == id ? entry.node : nullptr;
}

void JsPropertyCache_flush(JsPropertyCache* cache)
{
    // Repeated flushes of an unused cache cost nothing.
    if (cache->empty)
        return;
    std::memset(cache->table, 0, sizeof cache->table);
    cache->empty = true;
}

// ===========================================================================
// Stubs

bool Js_propertyStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}

bool Js_enumerateStub(JsContext*, JsObject*)
{
    return true;
}

bool Js_resolveStub(JsContext*, JsObject*, JsValue)
{
    return true;
}

bool Js_convertStub(JsContext* cx, JsObject* object, JsType hint, JsValue* vp)
{
    // A valueOf that throws or fails ends the conversion: its exception
    // stays pending (or its error was reported) for the caller.
    return JsObject_tryValueOf(cx, object, hint, vp);
}

void Js_finalizeStub(JsContext*, JsObject*) {}

// ===========================================================================
// Maps and slots

bool JsObject_opsAreNative(JsContext*, const JsObjectOps* ops)
{
    // Operations count as native when they create maps with JsObject_createMap, not when they are
    // the native table itself. The With table uses the same function, so With objects count as
    // native too, and their maps may be cast to JsScope.
    return ops != nullptr && ops->newMap == JsObject_createMap;
}

bool JsObject_isNative(JsContext* cx, const JsObject* object)
{
    return object->map != nullptr && JsObject_opsAreNative(cx, object->map->ops);
}

// Sets up the map part of a scope. The capacity starts at the default count, which JsObject_create
// then allocates. Without a class, free slots begin at 3, after the prototype, parent and class
// slots.
void JsObject_initMap(JsObjectMap* map, std::uintptr_t referenceCount, const JsObjectOps* ops, const JsClass* cls)
{
    map->referenceCount = referenceCount;
    map->ops = ops;
    map->slotCapacity = JsObject_defaultSlotCount;
    map->firstFreeSlot = cls != nullptr ? JsClass_freeSlotBase(cls) : 3;
}

JsObjectMap* JsObject_holdMap(JsContext*, JsObjectMap* map)
{
    ++map->referenceCount;
    return map;
}

// Releases one reference: null when that was the last one and the map is gone, otherwise the map.
// When the scope's owner leaves while others still share it, scope->object becomes null, so that
// JsObject_mark no longer looks to a dead owner to walk the nodes.
JsObjectMap* JsObject_dropMap(JsContext* cx, JsObjectMap* map, JsObject* object)
{
    if (--map->referenceCount > 0) {
        if (JsObject_opsAreNative(cx, map->ops)) {
            auto* scope = reinterpret_cast<JsScope*>(map);
            if (scope->object == object)
                scope->object = nullptr;
        }
        return map;
    }
    map->ops->destroyMap(cx, map);
    return nullptr;
}

// Returns the map embedded in a new scope. Other code casts the map pointer back to JsScope, which
// relies on the map being the scope's first member.
JsObjectMap* JsObject_createMap(JsContext* cx, std::uintptr_t referenceCount, const JsObjectOps* ops,
                                const JsClass* cls, JsObject* object)
{
    JsScope* scope = JsScope_new(cx, referenceCount, ops, cls, object);
    return scope != nullptr ? &scope->map : nullptr;
}

void JsObject_destroyMap(JsContext* cx, JsObjectMap* map)
{
    JsScope_destroy(cx, reinterpret_cast<JsScope*>(map));
}

JsValue* JsObject_allocSlots(JsContext* cx, JsValue* old, std::uint32_t n)
{
    return reallocSlots(cx, old, n, true);
}

// Vectors within the collector's size limit are left for the collector; larger ones are freed
// here, from the header word in front. Null is accepted.
void JsObject_freeSlots(JsContext* cx, JsValue* slots)
{
    if (slots != nullptr && isVectorOnHeap(static_cast<std::uint32_t>(slots[-1])))
        Js_free(cx, slots - 1);
}

// Hands out the next free slot number, growing the vector when the map is full. The map's counters
// describe the object's vector, so the object should own the scope it allocates for.
bool JsObject_allocSlot(JsContext* cx, JsObject* object, std::uint32_t* slotp)
{
    JsObjectMap* map = object->map;
    // When no slot has been taken yet, the slots the class reserves per object are skipped first.
    // With a base of 5 and a hook answering 2, the first property gets slot 7.
    const JsClass* cls = JsObject_getClass(object);
    if (map->firstFreeSlot == JsClass_freeSlotBase(cls) && cls->reserveSlots != nullptr)
        map->firstFreeSlot += cls->reserveSlots(cx, object);
    // A vector grown for reserved slots while the object shared a map is
    // larger than a new scope says: never shrink it by "growing".
    if (map->slotCapacity < JsObject_slotCount(object))
        map->slotCapacity = JsObject_slotCount(object);
    // Growth is by half, rounded up, so repeated additions do not reallocate each time: at
    // firstFreeSlot 5 and capacity 5 the new capacity is 5 + 3 = 8, and slot 5 is handed out.
    if (map->firstFreeSlot >= map->slotCapacity) {
        std::uint32_t n = map->firstFreeSlot + (map->firstFreeSlot + 1) / 2;
        JsValue* slots = JsObject_allocSlots(cx, object->slots, n);
        if (slots == nullptr)
            return false;
        object->slots = slots;
        map->slotCapacity = n;
    }
    *slotp = map->firstFreeSlot++;
    return true;
}

// Voids the slot so that it holds nothing alive. The number is reusable just when it was the
// highest in use; a slot freed in the middle stays a hole below firstFreeSlot.
void JsObject_freeSlot(JsContext* cx, JsObject* object, std::uint32_t slot)
{
    JsObjectMap* map = object->map;
    object->slots[slot] = JsValue_void;
    if (map->firstFreeSlot == slot + 1)
        map->firstFreeSlot = slot;
    // Shrinks once less than half the vector is used, keeping half as much again as spare so that
    // the next additions do not grow it at once. With capacity 32 and firstFreeSlot 15 the new
    // size is 15 + 7 = 22, if that is above the default count, which is the floor.
    if (map->slotCapacity > JsObject_defaultSlotCount && map->firstFreeSlot < map->slotCapacity / 2) {
        std::uint32_t n = map->firstFreeSlot + map->firstFreeSlot / 2;
        if (n < JsObject_defaultSlotCount)
            n = JsObject_defaultSlotCount;
        // A failed shrink keeps the larger vector: nothing to report.
        JsValue* slots = reallocSlots(cx, object->slots, n, false);
        if (slots != nullptr) {
            object->slots = slots;
            map->slotCapacity = n;
        }
    }
}

const JsObjectOps* JsObject_getNativeOps(JsContext* cx)
{
    JsObjectModuleBlock* block = objectBlock(cx);
    return block != nullptr ? &block->nativeOps : nullptr;
}

const JsClass* JsObject_getObjectClass(JsContext* cx)
{
    JsObjectModuleBlock* block = objectBlock(cx);
    return block != nullptr ? &block->objectClass : nullptr;
}

const JsObjectOps* JsObject_getWithOps(JsContext* cx)
{
    JsObjectModuleBlock* block = objectBlock(cx);
    return block != nullptr ? &block->withOps : nullptr;
}

const JsClass* JsObject_getWithClass(JsContext* cx)
{
    JsObjectModuleBlock* block = objectBlock(cx);
    return block != nullptr ? &block->withClass : nullptr;
}

// ===========================================================================
// Creation and finalization

namespace {

// Whether objects of two classes can use one scope: the same class, or the same private and
// reserved slot layout with the same reserveSlots hook. Otherwise a slot number in a shared scope
// could mean a property for one class and a reserved slot for the other.
bool classesShareMaps(const JsClass* a, const JsClass* b)
{
    constexpr std::uint32_t kLayout = JsClass_hasPrivate | (JsClass_reservedSlotsMask << JsClass_reservedSlotsShift);
    return a == b || ((a->flags & kLayout) == (b->flags & kLayout) && a->reserveSlots == b->reserveSlots);
}

}  // namespace

namespace {

// The atom of the class's name, from the runtime's short list when the
// class was seen since the last collection.
JsAtom* classNameAtom(JsContext* cx, const JsClass* cls)
{
    // The list is keyed by the class's address and searched in order. A hit avoids atomizing the
    // name again, which matters because JsObject_create asks for it whenever it is given no
    // prototype.
    JsRuntime* rt = cx->runtime;
    for (unsigned i = 0; i < JsRuntime_classNameCacheSize; ++i) {
        if (rt->classNameKeys[i] == cls)
            return rt->classNameAtoms[i];
    }
    JsAtom* name = JsAtom_atomizeCharsZ(cx, cls->name, 0);
    // A collection under way may still sweep the atom: nothing is kept then.
    if (name == nullptr || rt->gcRunning)
        return name;
    // Newest first: the oldest entry leaves.
    for (unsigned i = JsRuntime_classNameCacheSize - 1; i > 0; --i) {
        rt->classNameKeys[i] = rt->classNameKeys[i - 1];
        rt->classNameAtoms[i] = rt->classNameAtoms[i - 1];
    }
    rt->classNameKeys[0] = cls;
    rt->classNameAtoms[0] = name;
    return name;
}

}  // namespace

// Makes an object that shares its prototype's scope when it can, and otherwise gets a map of its
// own. Sharing means that a new object costs no scope until its first own property, when
// JsScope_getMutable gives it one.
JsObject* JsObject_create(JsContext* cx, const JsClass* cls, JsObject* proto, JsObject* parent)
{
    if (cls == nullptr)
        cls = JsObject_getObjectClass(cx);
    if (cls == nullptr) {
        Js_reportError(cx, "the object module's tables are missing");
        return nullptr;
    }
    // Without a prototype, the class's own is looked up by name, then Object.prototype. Both
    // lookups may succeed with null, as while the first classes are being set up, and the object
    // is then made without a prototype.
    if (proto == nullptr) {
        JsAtom* name = classNameAtom(cx, cls);
        if (name == nullptr || !JsObject_getClassPrototype(cx, parent, name, &proto))
            return nullptr;
        if (proto == nullptr &&
            !JsObject_getClassPrototype(cx, parent, cx->runtime->atomState.objectAtom, &proto))
            return nullptr;
    }
    const JsObjectOps* ops = cls->getObjectOps != nullptr ? cls->getObjectOps(cx, cls) : JsObject_getNativeOps(cx);
    auto* object = static_cast<JsObject*>(JsGc_newThing(cx, JsGcKind_object, sizeof(JsObject)));
    if (object == nullptr)
        return nullptr;
    // From here until the end, allocations and hooks may start a collection while the new object,
    // its prototype and its parent are known just to local variables, so each gets a temporary
    // root. The count of -1 goes with a root that holds a single value.
    JsTempValueRoot root{};
    root.count = -1;
    root.value = JsValue_fromObject(object);
    JsContext_pushTempRoot(cx, &root);
    // The prototype and parent stay reachable through the object's slots
    // only once they exist: keep them in the newborn roots meanwhile.
    JsTempValueRoot protoRoot{};
    protoRoot.count = -1;
    protoRoot.value = JsValue_fromObject(proto);
    JsContext_pushTempRoot(cx, &protoRoot);
    JsTempValueRoot parentRoot{};
    parentRoot.count = -1;
    parentRoot.value = JsValue_fromObject(parent);
    JsContext_pushTempRoot(cx, &parentRoot);

    JsObject* result = nullptr;
    JsObjectMap* map = nullptr;
    std::uint32_t nslots = JsObject_defaultSlotCount;
    // Sharing needs the same operations table as well as the same slot layout, since the table
    // hangs off the map. The parent is taken over from the prototype in this branch alone; an
    // object with its own map keeps a null parent if it was given none.
    if (proto != nullptr && proto->map != nullptr && proto->map->ops == ops &&
        classesShareMaps(JsObject_getClass(proto), cls)) {
        if (parent == nullptr)
            parent = JsObject_getParentSlot(proto);
        map = JsObject_holdMap(cx, proto->map);
    } else {
        map = ops->newMap(cx, 1, ops, cls, object);
        // A map's creator may ask for another capacity than the default, and the vector has to
        // match what the map says.
        if (map != nullptr)
            nslots = map->slotCapacity;
    }
    if (map != nullptr) {
        object->map = map;
        JsValue* slots = JsObject_allocSlots(cx, nullptr, nslots);
        // The map reference taken above is given back and the pointer cleared, so that
        // JsObject_finalize, when the collector reaches this half-made object, returns at its
        // first test.
        if (slots == nullptr) {
            JsObject_dropMap(cx, map, object);
            object->map = nullptr;
        } else {
            slots[JsSlot_proto] = JsValue_fromObject(proto);
            slots[JsSlot_parent] = JsValue_fromObject(parent);
            // The class pointer is stored with its low bit set, which keeps it from looking like
            // an object reference to code that inspects slot values.
            slots[JsSlot_class] = reinterpret_cast<JsValue>(cls) | 1;
            object->slots = slots;
            result = object;
        }
    }
    // The creation hook runs while the three roots are still in place. Raising gcKeepAtoms around
    // it keeps atoms from being collected if the hook allocates.
    if (result != nullptr && cx->runtime->objectHook != nullptr) {
        ++cx->runtime->gcKeepAtoms;
        cx->runtime->objectHook(cx, result, true, cx->runtime->objectHookData);
        --cx->runtime->gcKeepAtoms;
    }
    // Roots are popped in the reverse order of their pushes.
    JsContext_popTempRoot(cx, &parentRoot);
    JsContext_popTempRoot(cx, &protoRoot);
    JsContext_popTempRoot(cx, &root);
    // After the pops nothing else refers to the new object, so the newborn root holds it until the
    // caller stores it or another object is made. On failure the entry becomes null.
    cx->newborn[JsGcKind_object] = JsValue_fromObject(result);
    return result;
}

void JsObject_finalize(JsContext* cx, JsObject* object)
{
    // A map without operations is a bare record made outside the object
    // layer (tests, benchmarks): nothing of it is ours to release.
    if (object->map == nullptr || object->map->ops == nullptr)
        return;
    // The hook and the class finalizer run first because they need the slots: the class itself is
    // read from there. The map and the vector go afterwards.
    if (object->slots != nullptr) {
        if (cx->runtime->objectHook != nullptr)
            cx->runtime->objectHook(cx, object, false, cx->runtime->objectHookData);
        const JsClass* cls = JsObject_getClass(object);
        if (cls->finalize != nullptr)
            cls->finalize(cx, object);
    }
    JsObject_dropMap(cx, object->map, object);
    object->map = nullptr;
    JsObject_freeSlots(cx, object->slots);
    object->slots = nullptr;
}

// ===========================================================================
// Prototype and parent, marking, clearing, slots

bool JsObject_setProtoOrParent(JsContext* cx, JsObject* object, std::uint32_t slot, JsObject* target)
{
    // Walks the chain that starts at target before anything changes. If it reaches the object, the
    // link would close a loop and later chain walks would not end: with b already inheriting from
    // a, making b the prototype of a finds a on the way and is refused with a report.
    for (JsObject* at = target; at != nullptr; at = JsValue_toObject(at->slots[slot])) {
        if (at == object)
            return reportNumberUtf16(cx, 36, slot == JsSlot_proto ? u"__proto__" : u"__parent__");
    }
    if (slot == JsSlot_proto && JsObject_isNative(cx, object)) {
        JsObject* old = JsObject_getProto(object);
        // An object may share a scope just with its own prototype. When that prototype changes,
        // the object either moves to the new prototype's scope, if that one has the same class and
        // is native, or gets a scope of its own.
        if (old != nullptr && old->map == object->map) {
            // The object still shares the old prototype's scope.
            if (target != nullptr && JsObject_isNative(cx, target) &&
                JsObject_getClass(target) == JsObject_getClass(old)) {
                if (target->map != object->map) {
                    // The new map is held before the old one is dropped, and the object's pointer
                    // is replaced last, so that it does not point at a released map in between.
                    JsObjectMap* held = JsObject_holdMap(cx, target->map);
                    JsObject_dropMap(cx, object->map, object);
                    object->map = held;
                }
            } else if (JsScope_getMutable(cx, object) == nullptr) {
                return false;
            }
        }
    }
    object->slots[slot] = JsValue_fromObject(target);
    return true;
}

// Marks what the scope's nodes refer to, lets the class mark its own data, and returns how many of
// the object's slots count.
std::uint32_t JsObject_mark(JsContext* cx, JsObject* object, void* arg)
{
    JsScope* scope = JsObject_scope(object);
    // After a deletion from the middle, removed nodes can still hang on the parent chain. Looking
    // the id up and comparing the node tells live ones from leftovers, here and in JsObject_clear
    // and JsObject_enumerate.
    bool middle = (scope->flags & JsScope_middleDelete) != 0;
    // An object sharing its prototype's scope leaves the nodes to the
    // owner once the owner is marked (its marking walks them in this same
    // phase): a prototype's methods are not walked again for every object
    // made from it. A scope whose owner died has no one else to walk it.
    JsPropertyNode* first = scope->lastProp;
    JsObject* owner = scope->object;
    if (owner != nullptr && owner != object && owner->slots != nullptr && owner->map == &scope->map &&
        (*JsGc_getThingFlags(owner) & JsGcFlag_marked) != 0)
        first = nullptr;
    for (JsPropertyNode* node = first; node != nullptr; node = node->parent) {
        if (middle && JsScope_lookup(cx, scope, node->id) != node)
            continue;
        node->flags |= JsNode_mark;
        if (JsId_isAtom(node->id))
            JsGc_markAtom(cx, JsId_toAtom(node->id));
        else if (JsId_isObject(node->id))
            JsGc_markThing(cx, JsId_toObject(node->id));
        // Getter and setter function objects live only in the node.
        if ((node->attributes & JsProp_getter) != 0 && node->getter != nullptr)
            JsGc_markThing(cx, reinterpret_cast<void*>(node->getter));
        if ((node->attributes & JsProp_setter) != 0 && node->setter != nullptr)
            JsGc_markThing(cx, reinterpret_cast<void*>(node->setter));
    }
    const JsClass* cls = JsObject_getClass(object);
    if (cls->mark != nullptr)
        cls->mark(cx, object, arg);
    // The owner's slots past firstFreeSlot are unused, so the count stops there, or at the
    // capacity if that is lower. For an object that shares the scope those counters describe
    // another vector, so its whole vector counts.
    if (scope->object == object)
        return scope->map.firstFreeSlot < scope->map.slotCapacity ? scope->map.firstFreeSlot
                                                                  : scope->map.slotCapacity;
    return JsObject_slotCount(object);
}

// Empties an object back to its fixed slots. An object that shares its prototype's scope has no
// own properties, and clearing the scope would empty the prototype, so it returns at once.
void JsObject_clear(JsContext* cx, JsObject* object)
{
    JsScope* scope = JsObject_scope(object);
    if (scope->object != object)
        return;
    bool middle = (scope->flags & JsScope_middleDelete) != 0;
    // Cache entries go first, because finding them needs the ids in the nodes that JsScope_clear
    // is about to release.
    for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent) {
        if (!middle || JsScope_lookup(cx, scope, node->id) == node)
            JsPropertyCache_fill(cacheOf(cx), object, node->id, nullptr);
    }
    JsScope_clear(cx, scope);
    JsDense_finalize(cx, object);
    std::uint32_t base = JsClass_freeSlotBase(JsObject_getClass(object));
    std::uint32_t count = JsObject_slotCount(object);
    // Voids from the top down to the class's base, which leaves the prototype, parent, class and
    // other fixed slots in place. The smaller of capacity and real vector size bounds the loop.
    for (std::uint32_t i = scope->map.slotCapacity < count ? scope->map.slotCapacity : count; i > base; --i)
        object->slots[i - 1] = JsValue_void;
    scope->map.firstFreeSlot = base;
}

// A slot the vector does not reach yet reads as void, since reserved slots get storage just when
// they are first written.
JsValue JsObject_getSlot(JsContext*, JsObject* object, std::uint32_t slot)
{
    return slot < JsObject_slotCount(object) ? object->slots[slot] : JsValue_void;
}

bool JsObject_setSlot(JsContext* cx, JsObject* object, std::uint32_t slot, JsValue v)
{
    JsScope* scope = JsObject_scope(object);
    bool owns = scope->object == object;
    if (slot >= JsObject_slotCount(object)) {
        const JsClass* cls = JsObject_getClass(object);
        // The vector grows to exactly the base plus what the class reserves for this object. With
        // a base of 5 and 2 reserved, slot 6 is accepted and slot 7 is refused with a report.
        std::uint32_t n = JsClass_freeSlotBase(cls);
        if (cls->reserveSlots != nullptr)
            n += cls->reserveSlots(cx, object);
        // Slot numbers come from callers that checked them against the
        // reserved count; refuse one beyond it rather than write past the end.
        if (slot >= n)
            return reportNumber(cx, 166);
        JsValue* slots = JsObject_allocSlots(cx, object->slots, n);
        if (slots == nullptr)
            return false;
        object->slots = slots;
        // The map's capacity describes its owner's vector, so an object that shares the scope
        // leaves it alone. JsObject_allocSlot catches up with the larger vector later, once the
        // object has its own scope.
        if (owns)
            scope->map.slotCapacity = n;
    }
    // Moves the first free slot past this one, so that JsObject_allocSlot will not give the same
    // slot to a property.
    if (owns && slot >= scope->map.firstFreeSlot)
        scope->map.firstFreeSlot = slot + 1;
    object->slots[slot] = v;
    return true;
}

// ===========================================================================
// Native property operations

JsId JsObject_checkStringIndex(JsId id)
{
    if (!JsId_isAtom(id) || id == 0)
        return id;
    JsValue key = JsAtom_key(JsId_toAtom(id));
    if (!JsValue_isString(key))
        return id;
    JsString* s = JsValue_toString(key);
    const char16_t* cp = JsString_chars(s);
    std::size_t length = JsString_length(s);
    bool negative = length > 0 && cp[0] == u'-';
    if (negative) {
        ++cp;
        --length;
    }
    // Past ten digits no number can fit a tagged integer, and the first character has to be a
    // digit. Rejecting here also keeps ordinary names cheap, since most of them fail on the first
    // character.
    if (length == 0 || length >= 11 || cp[0] < u'0' || cp[0] > u'9')
        return id;
    // A leading zero is not canonical: "07" has to remain a name of its own, distinct from 7.
    if (cp[0] == u'0' && length != 1)
        return id;
    std::uint32_t value = 0;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (cp[i] < u'0' || cp[i] > u'9')
            return id;
        previous = value;
        value = value * 10 + static_cast<std::uint32_t>(cp[i] - u'0');
    }
    // The range test uses the value before the last digit, since ten digits can wrap 32 bits.
    // "1073741823" gives previous 107374182 and last 3 and is converted; "1073741824" ends in 4
    // and stays an atom. "4294967296" wraps to 0, but its previous value 429496729 is too large,
    // so it stays an atom as well.
    std::uint32_t last = static_cast<std::uint32_t>(cp[length - 1] - u'0');
    if (!(previous < 107374182u || (previous == 107374182u && last <= 3)))
        return id;
    auto n = static_cast<std::intptr_t>(value);
    return JsId_fromInt(negative ? -n : n);
}

namespace {

// Whether the class's resolve hook would do nothing for id: a function
// resolves only "prototype", a String object only its character indexes.
// Reading a method off a string or a name through a function's locals asks
// these hooks about other ids all the time; skipping them (and the guard
// around them) changes nothing but the cost.
bool resolveIgnores(JsContext* cx, const JsClass* cls, JsId id)
{
    if (cls->resolve == JsHook_cast<JsResolveOp>(JsFunction_resolve))
        return id != JsId_fromAtom(cx->runtime->atomState.prototypeAtom);
    if (cls == JsString_getClass())
        return !JsId_isInt(id);
    return false;
}

}  // namespace

bool JsObject_lookupProperty(JsContext* cx, JsObject* object, JsId id, JsObject** holderp, JsPropertyNode** nodep)
{
    return JsObject_lookupPropertyWithFlags(cx, object, id, 0, holderp, nodep);
}

bool JsObject_lookupPropertyWithFlags(JsContext* cx, JsObject* object, JsId id, unsigned flags, JsObject** holderp,
                                      JsPropertyNode** nodep)
{
    // Normalised first, because scopes, dense vectors and the cache are all keyed by the canonical
    // id.
    id = JsObject_checkStringIndex(id);
    JsObject* start = object;
    JsObject* obj = object;
    // One turn for each object on the prototype chain: dense element, own scope, resolve hook,
    // then the prototype. The chain has no loops, since JsObject_setProtoOrParent refuses them. A
    // miss is success with null results; false means that something failed.
    for (;;) {
        // A dense element has no record to hand out: the object turns sparse.
        JsValue element = JsValue_void;
        if (JsDense_get(obj, id, &element) && !JsObject_makeSparse(cx, obj))
            return false;
        JsScope* scope = JsObject_scope(obj);
        // Just a scope the object owns is searched. In a shared scope the properties belong to the
        // prototype, which the next turn reaches and then names as the holder.
        JsPropertyNode* node = scope->object == obj ? JsScope_lookup(cx, scope, id) : nullptr;
        JsObject* holder = obj;
        if (node == nullptr) {
            const JsClass* cls = JsObject_getClass(obj);
            if (cls->resolve != nullptr && cls->resolve != Js_resolveStub && !resolveIgnores(cx, cls, id)) {
                // The hook may look up the same id on the same object. The key marks this pair as
                // being resolved, so the inner lookup sees no entry and answers "not found"
                // instead of calling the hook again without end.
                JsResolveKey key{obj, id};
                JsResolveEntry* entry = nullptr;
                if (!JsContext_startResolving(cx, &key, 1, &entry))
                    return false;
                if (entry == nullptr) {
                    // This very lookup is resolving the id now.
                    *holderp = nullptr;
                    *nodep = nullptr;
                    return true;
                }
                bool ok;
                // Classes with the newer hook get flags and can name the object that now holds the
                // property. The flags are derived from the instruction being run, unless the
                // caller already asked for a class name.
                if ((cls->flags & JsClass_newResolve) != 0) {
                    unsigned resolveFlags = flags;
                    JsFrame* fp = cx->frame;
                    if ((flags & JsResolve_className) == 0 && fp != nullptr && fp->pc != nullptr) {
                        // The instruction being run says how the name is used.
                        std::uint32_t format = OpcodeSpecTable[*fp->pc].format;
                        if ((format & JsOpMode_mask) != 0 && (format & JsOpMode_mask) != JsOpMode_name)
                            resolveFlags |= JsResolve_qualified;
                        if ((format & JsOpFlag_assigning) != 0 || (fp->flags & JsFrame_assigning) != 0)
                            resolveFlags |= JsResolve_assigning;
                        else if (fp->script != nullptr &&
                                 JsObject_isDetecting(cx, fp->pc + JsBytecode_instructionLength(
                                                                         fp->pc, fp->script->code + fp->script->length)))
                            resolveFlags |= JsResolve_detecting;
                        if ((format & JsOpFlag_declaring) != 0)
                            resolveFlags |= JsResolve_declaring;
                    }
                    // obj2 carries data both ways: on entry the object the lookup began at, if the
                    // class asks for it, and on return the object that received the property, or
                    // null when nothing was resolved.
                    JsObject* obj2 = (cls->flags & JsClass_newResolveGetsStart) != 0 ? start : nullptr;
                    auto hook = JsHook_cast<JsNewResolveOp>(cls->resolve);
                    // The id's atom may be referenced from nowhere but this call while the hook
                    // allocates, so atoms are kept until it returns.
                    ++cx->runtime->gcKeepAtoms;
                    ok = hook(cx, obj, JsId_toValue(id), resolveFlags, &obj2);
                    --cx->runtime->gcKeepAtoms;
                    JsContext_stopResolving(cx, &key, 1, nullptr);
                    if (!ok)
                        return false;
                    if (obj2 != nullptr) {
                        // The hook may have defined the property on another object than obj, so
                        // the search goes to that object's own scope and the holder changes with
                        // it. If the node is not there, the walk goes on to the prototype.
                        if (JsObject_isNative(cx, obj2)) {
                            JsScope* scope2 = JsObject_scope(obj2);
                            if (scope2->object == obj2) {
                                node = JsScope_lookup(cx, scope2, id);
                                holder = obj2;
                            }
                        } else {
                            // An object with foreign operations answers for itself. When it finds
                            // nothing, the walk continues with obj's prototype.
                            if (!obj2->map->ops->lookupProperty(cx, obj2, id, holderp, nodep))
                                return false;
                            if (*nodep != nullptr)
                                return true;
                        }
                    }
                } else {
                    ok = cls->resolve(cx, obj, JsId_toValue(id));
                    JsContext_stopResolving(cx, &key, 1, nullptr);
                    if (!ok)
                        return false;
                    // Fetched again, because the hook may have defined a property and so given obj
                    // a scope of its own in place of the shared one.
                    scope = JsObject_scope(obj);
                    if (scope->object == obj)
                        node = JsScope_lookup(cx, scope, id);
                }
            }
        }
        if (node != nullptr) {
            *holderp = holder;
            *nodep = node;
            return true;
        }
        JsObject* proto = JsObject_getProto(obj);
        if (proto == nullptr) {
            *holderp = nullptr;
            *nodep = nullptr;
            return true;
        }
        // A prototype with other operations has no scope to search, so the rest of the chain is
        // left to its own lookup.
        if (!JsObject_isNative(cx, proto))
            return proto->map->ops->lookupProperty(cx, proto, id, holderp, nodep);
        obj = proto;
    }
}

// Adds a node and nothing more: class defaults for getter and setter, the addProperty hook, the
// initial value and the property cache are all left out, unlike in JsObject_defineNativeProperty.
JsPropertyNode* JsObject_addNativeProperty(JsContext* cx, JsObject* object, JsId id, JsPropertyOp getter,
                                           JsPropertyOp setter, std::uint32_t slot, unsigned attributes,
                                           unsigned flags, int shortId)
{
    id = JsObject_checkStringIndex(id);
    // Returns the object's own scope, replacing a shared one, and null when that fails. The
    // object's map may be another one afterwards, so scope pointers taken earlier must not be
    // used.
    JsScope* scope = JsScope_getMutable(cx, object);
    if (scope == nullptr)
        return nullptr;
    return JsScope_addProperty(cx, scope, id, getter, setter, slot, attributes, flags, shortId);
}

// The scope may answer with a different node than the one passed in, so callers must go on with
// the returned node. The cache entry is refilled for the same reason.
JsPropertyNode* JsObject_changeNativeAttributes(JsContext* cx, JsObject* object, JsPropertyNode* node,
                                                unsigned attributes, unsigned mask, JsPropertyOp getter,
                                                JsPropertyOp setter)
{
    JsScope* scope = JsScope_getMutable(cx, object);
    if (scope == nullptr)
        return nullptr;
    JsPropertyNode* changed = JsScope_changePropertyAttributes(cx, scope, node, attributes, mask, getter, setter);
    if (changed != nullptr)
        JsPropertyCache_fill(cacheOf(cx), object, changed->id, changed);
    return changed;
}

namespace {

// For an index id on a dense object: a plain property goes into the vector
// when it fits there (*storedp), anything else first turns the object
// sparse so that the record path that follows may add it.
bool storeIndexProperty(JsContext* cx, JsObject* object, JsId id, JsValue v, bool plain, bool* storedp)
{
    *storedp = false;
    std::uint32_t index = 0;
    // Nothing to do for objects that are already sparse and for ids that are not indexes; both
    // take the record path, with *storedp false.
    if (!JsObject_isDense(object) || !JsArray_idIsIndex(id, &index))
        return true;
    // Two results are kept apart: a false return is a failure, while success with *storedp false
    // means that the vector did not take the element. In that case, and for properties that are
    // not plain, the object turns sparse.
    if (plain && JsId_isInt(id) && !JsDense_store(cx, object, index, v, storedp))
        return false;
    return *storedp || JsObject_makeSparse(cx, object);
}

// The addProperty hook after a node was added: a failure removes the node.
bool callAddHook(JsContext* cx, JsObject* object, JsScope* scope, JsId id, JsPropertyNode* node, JsValue* vp)
{
    const JsClass* cls = JsObject_getClass(object);
    if (isStub(cls->addProperty))
        return true;
    // The hook works on a copy, so *vp changes just when it succeeds.
    JsValue value = *vp;
    if (!cls->addProperty(cx, object, userId(node, id), &value)) {
        (void)JsScope_removeProperty(cx, scope, id);
        return false;
    }
    // A hook may replace the value it is shown. The caller has already stored the first one, so
    // the slot is rewritten when the two differ.
    if (value != *vp && slotInScope(node, scope))
        object->slots[node->slot] = value;
    *vp = value;
    return true;
}

}  // namespace

bool JsObject_defineNativeProperty(JsContext* cx, JsObject* object, JsId id, JsValue value, JsPropertyOp getter,
                                   JsPropertyOp setter, unsigned attributes, unsigned flags, int shortId,
                                   JsPropertyNode** nodep)
{
    id = JsObject_checkStringIndex(id);
    const JsClass* cls = JsObject_getClass(object);
    // A dense vector holds bare values: no accessors, no attributes but enumerable, no flags. A
    // caller that wants the node back also rules it out, because an element has no node to hand
    // over.
    bool plain = isStub(getter) && isStub(setter) && attributes == JsProp_enumerate && flags == 0 &&
                 nodep == nullptr && (cls->flags & JsClass_shareAllProperties) == 0;
    bool stored = false;
    if (!storeIndexProperty(cx, object, id, value, plain, &stored))
        return false;
    if (stored)
        return true;
    // A null getter or setter asks for the class's default. This comes after the dense test, which
    // looks at what the caller passed.
    if (getter == nullptr)
        getter = cls->getProperty;
    if (setter == nullptr)
        setter = cls->setProperty;
    JsScope* scope = JsScope_getMutable(cx, object);
    if (scope == nullptr)
        return false;
    if ((cls->flags & JsClass_shareAllProperties) != 0)
        attributes |= JsProp_shared;
    // JsSlot_none leaves the choice of slot to the scope. Properties that end up without one are
    // passed over by the slotInScope test below.
    JsPropertyNode* node =
        JsScope_addProperty(cx, scope, id, getter, setter, JsSlot_none, attributes, flags, shortId);
    if (node == nullptr)
        return false;
    // The value is in its slot before the addProperty hook runs, so the hook finds the property
    // complete. The cache is filled last, when nothing can remove the node any more.
    if (slotInScope(node, scope))
        object->slots[node->slot] = value;
    if (!callAddHook(cx, object, scope, id, node, &value))
        return false;
    JsPropertyCache_fill(cacheOf(cx), object, id, node);
    if (nodep != nullptr)
        *nodep = node;
    return true;
}

bool JsObject_defineProperty(JsContext* cx, JsObject* object, JsId id, JsValue value, JsPropertyOp getter,
                             JsPropertyOp setter, unsigned attributes, JsPropertyNode** nodep)
{
    return JsObject_defineNativeProperty(cx, object, id, value, getter, setter, attributes, 0, 0, nodep);
}

// *vp comes in with the slot's value, or void, and is left as it is when there is no getter.
bool JsObject_callGetter(JsContext* cx, JsObject* object, JsPropertyNode* node, JsValue* vp)
{
    // With this attribute the getter field holds a script function object instead of a native
    // hook, so it is called through the interpreter. Casting it to a native function and calling
    // it would jump into an object.
    if ((node->attributes & JsProp_getter) != 0)
        return JsInterp_internalGetOrSet(cx, object, node->id, reinterpret_cast<JsValue>(node->getter), 4, 0,
                                         nullptr, vp);
    if (node->getter == nullptr)
        return true;
    // Some operations substitute the object that hooks see, as the With table does with the object
    // it stands for. A null answer is a failure.
    JsObject* self = object->map->ops->getThisObject != nullptr ? object->map->ops->getThisObject(cx, object)
                                                                 : object;
    if (self == nullptr)
        return false;
    return node->getter(cx, self, userId(node, node->id), vp);
}

bool JsObject_callSetter(JsContext* cx, JsObject* object, JsPropertyNode* node, JsValue* vp)
{
    if ((node->attributes & JsProp_setter) != 0)
        return JsInterp_internalGetOrSet(cx, object, node->id, reinterpret_cast<JsValue>(node->setter), 8, 1, vp,
                                         vp);
    // A property with a script getter but no script setter refuses the write with a report; it
    // must not fall through to the field below as if it held a native setter.
    if ((node->attributes & JsProp_getter) != 0)
        return reportNumber(cx, 160);
    if (node->setter == nullptr)
        return true;
    JsObject* self = object->map->ops->getThisObject != nullptr ? object->map->ops->getThisObject(cx, object)
                                                                 : object;
    if (self == nullptr)
        return false;
    return node->setter(cx, self, userId(node, node->id), vp);
}

void JsObject_dropProperty(JsContext* cx, JsObject* holder, JsPropertyNode* node)
{
    dropProperty(cx, holder, node);
}

// Reads through dense elements, then the prototype chain, then the class's getProperty hook for
// names that were not found. *vp is void for a missing property unless that hook fills it in.
bool JsObject_getProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    id = JsObject_checkStringIndex(id);
    if (JsDense_get(object, id, vp))
        return true;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!JsObject_lookupProperty(cx, object, id, &holder, &node))
        return false;
    if (node == nullptr) {
        *vp = JsValue_void;
        const JsClass* cls = JsObject_getClass(object);
        // The class hook can supply a value for a property that has no record.
        if (!isStub(cls->getProperty) && !cls->getProperty(cx, object, JsId_toValue(id), vp))
            return false;
        JsFrame* fp = cx->frame;
        // The strict warning is limited to a script's own property and element reads, and is left
        // out when the code that follows just tests the result. If the report returns false, the
        // read fails.
        if ((cx->options & JsOption_strict) != 0 && *vp == JsValue_void && fp != nullptr && fp->pc != nullptr &&
            fp->script != nullptr && (*fp->pc == JsOp_getProperty || *fp->pc == JsOp_getElement)) {
            // An undefined property that is more than tested gets a warning.
            const std::uint8_t* next =
                fp->pc + JsBytecode_instructionLength(fp->pc, fp->script->code + fp->script->length);
            if (!JsObject_isDetecting(cx, next) &&
                !Js_reportErrorFlagsNumberUtf16(cx, JsReport_warning | JsReport_strict, kLookup, nullptr, 162, u""))
                return false;
        }
        return true;
    }
    // A foreign holder cannot be read through its slots. The node is released first, since the
    // holder looks the id up again for itself.
    if (!JsObject_isNative(cx, holder)) {
        dropProperty(cx, holder, node);
        return holder->map->ops->readProperty(cx, holder, id, vp);
    }
    std::uint32_t slot = node->slot;
    if (slot != JsSlot_none) {
        *vp = holder->slots[slot];
        // A null getter marks a plain data property, and the slot's value is the answer.
        if (node->getter == nullptr)
            return true;
    } else {
        *vp = JsValue_void;
    }
    // The getter is called for the object the read began at, not for the holder, so an inherited
    // accessor sees the real receiver.
    if (!JsObject_callGetter(cx, object, node, vp))
        return false;
    // The getter may have run script that deleted the property or changed the scope. The value is
    // written back and cached just when the holder still owns its scope and the same node is still
    // found there.
    JsScope* scope = JsObject_scope(holder);
    if (scope->object == holder && slotInScope(node, scope) && JsScope_lookup(cx, scope, node->id) == node) {
        holder->slots[slot] = *vp;
        JsPropertyCache_fill(cacheOf(cx), holder, id, node);
    }
    return true;
}

// Writes over an existing dense element first. Otherwise an own property is updated, an inherited
// one is shadowed by a new own property or passed to its setter, and a missing one is added.
bool JsObject_setProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    id = JsObject_checkStringIndex(id);
    if (JsDense_overwrite(cx, object, id, *vp))
        return true;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!JsObject_lookupProperty(cx, object, id, &holder, &node))
        return false;
    // A property found on a foreign holder is treated as missing, so the write creates one on this
    // object.
    if (node != nullptr && !JsObject_isNative(cx, holder)) {
        dropProperty(cx, holder, node);
        node = nullptr;
    }
    const JsClass* cls = JsObject_getClass(object);
    unsigned attributes = JsProp_enumerate;
    unsigned flags = 0;
    int shortId = 0;
    JsPropertyOp getter = cls->getProperty;
    JsPropertyOp setter = cls->setProperty;
    if (node != nullptr) {
        // A read-only property stops the write even when it is inherited. Under version 0 or 130
        // and later the write is dropped and counts as success; older versions report it.
        if ((node->attributes & JsProp_readOnly) != 0) {
            if (isEcmaVersion(cx))
                return true;
            return reportNumberUtf16(cx, 19, u"");
        }
        JsScope* scope = JsObject_scope(holder);
        if ((scope->flags & JsScope_sealed) != 0 && scope->object == object)
            return reportNumberUtf16(cx, 19, u"");
        if (holder != object) {
            // An inherited shared property has no slot to shadow. Its setter runs for this object
            // and nothing is added, which is how a setter kept on a prototype serves the objects
            // made from it.
            if ((node->attributes & JsProp_shared) != 0)
                return JsObject_callSetter(cx, object, node, vp);
            // A property with a short id passes its getter, setter and short id on to the
            // shadowing copy, because its hooks recognise the property by that number. Other
            // inherited properties get the class's defaults.
            if ((node->flags & JsNode_hasShortId) != 0) {
                flags = JsNode_hasShortId;
                shortId = node->shortId;
                getter = node->getter;
                setter = node->setter;
            }
            node = nullptr;
        }
    }
    if (node == nullptr) {
        JsScope* scope = JsObject_scope(object);
        if (scope->object == object && (scope->flags & JsScope_sealed) != 0)
            return reportNumberUtf16(cx, 19, u"");
        bool stored = false;
        // A new index on a dense object goes into the vector if it fits. A copied short id makes
        // the property more than plain, and then the object turns sparse.
        if (!storeIndexProperty(cx, object, id, *vp, flags == 0, &stored))
            return false;
        if (stored)
            return true;
        scope = JsScope_getMutable(cx, object);
        if (scope == nullptr)
            return false;
        if ((cls->flags & JsClass_shareAllProperties) != 0)
            attributes |= JsProp_shared;
        node = JsScope_addProperty(cx, scope, id, getter, setter, JsSlot_none, attributes, flags, shortId);
        if (node == nullptr)
            return false;
        // The property starts as void, and the addProperty hook is shown void too. The real value
        // follows below, through the same path as a write to an existing property, so the setter
        // sees it.
        if (slotInScope(node, scope))
            object->slots[node->slot] = JsValue_void;
        JsValue added = JsValue_void;
        if (!callAddHook(cx, object, scope, id, node, &added))
            return false;
        JsPropertyCache_fill(cacheOf(cx), object, id, node);
    }
    std::uint32_t slot = node->slot;
    // No setter means a plain store. gcPoke is raised because overwriting a slot may have dropped
    // the last reference to something.
    if (slot != JsSlot_none && node->setter == nullptr) {
        cx->runtime->gcPoke = true;
        object->slots[slot] = *vp;
        return true;
    }
    if (!JsObject_callSetter(cx, object, node, vp))
        return false;
    // As in JsObject_getProperty, the setter may have removed the property or replaced the scope,
    // so the node is looked up again before *vp, which the setter may have changed, is stored.
    JsScope* scope = JsObject_scope(object);
    if (scope->object == object && slotInScope(node, scope) && JsScope_lookup(cx, scope, node->id) == node) {
        cx->runtime->gcPoke = true;
        object->slots[slot] = *vp;
    }
    return true;
}

// With a node the caller has already done the lookup and releases it itself; without one it is
// looked up and released here. A missing property gives 0 and success, and a dense element counts
// as enumerable and nothing else.
bool JsObject_getAttributes(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp)
{
    JsObject* holder = object;
    bool looked = false;
    JsValue element = JsValue_void;
    if (node == nullptr && JsDense_get(object, JsObject_checkStringIndex(id), &element)) {
        *attrsp = JsProp_enumerate;
        return true;
    }
    if (node == nullptr) {
        if (!JsObject_lookupProperty(cx, object, id, &holder, &node))
            return false;
        if (node == nullptr) {
            *attrsp = 0;
            return true;
        }
        looked = true;
        if (!JsObject_isNative(cx, holder)) {
            bool ok = holder->map->ops->getAttributes(cx, holder, id, node, attrsp);
            dropProperty(cx, holder, node);
            return ok;
        }
    }
    *attrsp = node->attributes;
    if (looked)
        dropProperty(cx, holder, node);
    return true;
}

// Follows the same node convention as JsObject_getAttributes. A missing property is success with
// nothing changed. The change applies to the holder, so for an inherited property it is the
// prototype's record that is altered.
bool JsObject_setAttributes(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp)
{
    JsObject* holder = object;
    bool looked = false;
    if (node == nullptr) {
        if (!JsObject_lookupProperty(cx, object, id, &holder, &node))
            return false;
        if (node == nullptr)
            return true;
        looked = true;
        if (!JsObject_isNative(cx, holder)) {
            bool ok = holder->map->ops->setAttributes(cx, holder, id, node, attrsp);
            dropProperty(cx, holder, node);
            return ok;
        }
    }
    JsPropertyNode* changed = JsObject_changeNativeAttributes(
        cx, holder, node, *attrsp & ~unsigned{JsProp_getter | JsProp_setter}, 0, node->getter, node->setter);
    if (looked)
        dropProperty(cx, holder, node);
    return changed != nullptr;
}

bool JsObject_deleteProperty(JsContext* cx, JsObject* object, JsId id, JsValue* rval)
{
    // The preset result is what deleting a missing property gives: true under version 0 or 130 and
    // later, void under the others. Class hooks may replace it.
    bool ecma = isEcmaVersion(cx);
    *rval = ecma ? JsValue_true : JsValue_void;
    id = JsObject_checkStringIndex(id);
    JsValue element = JsValue_void;
    // Dense elements have no record, so they are handled before the lookup, which would turn the
    // object sparse. The class hook still gets its chance to fail the deletion.
    if (JsDense_get(object, id, &element)) {
        const JsClass* cls = JsObject_getClass(object);
        if (!isStub(cls->delProperty) && !cls->delProperty(cx, object, JsId_toValue(id), rval))
            return false;
        (void)JsDense_remove(cx, object, id);
        return true;
    }
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!JsObject_lookupProperty(cx, object, id, &holder, &node))
        return false;
    const JsClass* cls = JsObject_getClass(object);
    if (node == nullptr || holder != object) {
        // Properties both shared and permanent on a prototype count as the object's own, as in
        // JsObject_hasOwnPropertyThrough. Deleting one through the object therefore gives false,
        // as for an own permanent property.
        if (node != nullptr && JsObject_isNative(cx, holder) &&
            (node->attributes & JsProp_sharedPermanent) == JsProp_sharedPermanent) {
            *rval = JsValue_false;
            dropProperty(cx, holder, node);
            return true;
        }
        dropProperty(cx, holder, node);
        // Nothing of the object's own is removed here, but the class hook is still told of the
        // deletion and may set the result or fail.
        return isStub(cls->delProperty) || cls->delProperty(cx, object, JsId_toValue(id), rval);
    }
    if ((node->attributes & JsProp_permanent) != 0) {
        dropProperty(cx, holder, node);
        if (ecma) {
            *rval = JsValue_false;
            return true;
        }
        return reportNumberUtf16(cx, 37, u"");
    }
    // The hook runs before the removal, while the property still exists; if it fails, the property
    // stays.
    if (!isStub(cls->delProperty) && !cls->delProperty(cx, object, userId(node, id), rval)) {
        dropProperty(cx, holder, node);
        return false;
    }
    JsScope* scope = JsObject_scope(object);
    // Removing a property that has a slot may free what the slot referred to, so the collector is
    // told that there may be something to find.
    if (slotInScope(node, scope))
        cx->runtime->gcPoke = true;
    // The cache entry has to go before the node does: both the fill and the test read the id out
    // of the cached node.
    JsPropertyCache_fill(cacheOf(cx), object, id, nullptr);
    bool ok = JsScope_removeProperty(cx, scope, id);
    dropProperty(cx, holder, node);
    return ok;
}

JsAtom* JsObject_hiddenAtom(JsContext* cx, JsAtom* atom)
{
    JsValue key = JsAtom_key(atom);
    if (!JsValue_isString(key))
        return nullptr;
    JsAtom* hidden = JsAtom_atomizeString(cx, JsValue_toString(key), JsAtom_hidden);
    if (hidden != nullptr && hidden->entry.value == nullptr)
        hidden->entry.value = atom;
    return hidden;
}

bool JsObject_addHiddenProperty(JsContext* cx, JsObject* object, JsId id, JsPropertyOp getter, JsPropertyOp setter,
                                std::uint32_t slot, unsigned attributes, unsigned flags, int shortId)
{
    if (!JsId_isAtom(id))
        return reportNumber(cx, 1);
    JsAtom* hidden = JsObject_hiddenAtom(cx, JsId_toAtom(id));
    if (hidden == nullptr)
        return false;
    return JsObject_addNativeProperty(cx, object, JsId_fromAtom(hidden), getter, setter, slot, attributes,
                                      flags | JsNode_hidden, shortId) != nullptr;
}

// Hidden properties are stored under atom ids alone, so other ids are answered with "not found" at
// once.
bool JsObject_lookupHiddenProperty(JsContext* cx, JsObject* object, JsId id, JsObject** holderp,
                                   JsPropertyNode** nodep)
{
    if (!JsId_isAtom(id)) {
        *holderp = nullptr;
        *nodep = nullptr;
        return true;
    }
    JsAtom* hidden = JsObject_hiddenAtom(cx, JsId_toAtom(id));
    if (hidden == nullptr)
        return false;
    return JsObject_lookupProperty(cx, object, JsId_fromAtom(hidden), holderp, nodep);
}

// Resolves a name along the scope chain: each object from start through its parents, and for each
// its whole prototype chain. *scopeObjp is the scope object the name was reached through and
// *holderp the object that has it; the two differ when the property is inherited.
bool JsObject_findPropertyFrom(JsContext* cx, JsObject* start, JsId id, JsObject** scopeObjp, JsObject** holderp,
                               JsPropertyNode** nodep)
{
    id = JsObject_checkStringIndex(id);
    JsObject* last = start;
    for (JsObject* obj = start; obj != nullptr; obj = JsObject_getParentSlot(obj)) {
        last = obj;
        if (JsObject_isNative(cx, obj)) {
            // The cache is asked in chain order, so a cached outer property cannot hide an inner
            // one. An entry covers a property that obj itself holds, which is why holder and scope
            // object are the same on a hit.
            JsPropertyNode* cached = JsPropertyCache_test(cacheOf(cx), obj, id);
            if (cached != nullptr) {
                *scopeObjp = obj;
                *holderp = obj;
                *nodep = cached;
                return true;
            }
        }
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        if (!obj->map->ops->lookupProperty(cx, obj, id, &holder, &node))
            return false;
        if (node != nullptr) {
            // Entered under the holder, not under obj, because the test compares the object that
            // owns the node. An inherited name is therefore still looked up the slow way through
            // obj.
            if (JsObject_isNative(cx, holder))
                JsPropertyCache_fill(cacheOf(cx), holder, id, node);
            *scopeObjp = obj;
            *holderp = holder;
            *nodep = node;
            return true;
        }
    }
    *scopeObjp = last;
    *holderp = nullptr;
    *nodep = nullptr;
    return true;
}

bool JsObject_findProperty(JsContext* cx, JsId id, JsObject** scopeObjp, JsObject** holderp, JsPropertyNode** nodep)
{
    JsObject* start = cx->frame != nullptr && cx->frame->scopeChain != nullptr ? cx->frame->scopeChain
                                                                               : cx->globalObject;
    return JsObject_findPropertyFrom(cx, start, id, scopeObjp, holderp, nodep);
}

// Gives the object that an assignment to a bare name should go to: the scope object where the name
// resolves, or else the outermost one. In strict mode the second case warns, and null is returned
// if the report says to stop.
JsObject* JsObject_findIdentifierBase(JsContext* cx, JsObject* start, JsId id)
{
    JsObject* scopeObj = nullptr;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!JsObject_findPropertyFrom(cx, start, id, &scopeObj, &holder, &node))
        return nullptr;
    if (node != nullptr) {
        dropProperty(cx, holder, node);
        return scopeObj;
    }
    if ((cx->options & JsOption_strict) != 0) {
        const char* name = JsId_isAtom(id) ? JsAtom_toPrintable(cx, JsId_toAtom(id)) : "";
        if (!Js_reportErrorFlagsNumber(cx, JsReport_warning | JsReport_strict, kLookup, nullptr, 156,
                                       name != nullptr ? name : ""))
            return nullptr;
    }
    return scopeObj;
}

// The lookup operation is a parameter so that the caller can choose whose search is used. It may
// go up the prototype chain, so the holder then decides what counts as own.
bool JsObject_hasOwnPropertyThrough(JsContext* cx, JsObject* object, JsLookupOp lookup, JsValue idValue,
                                    JsValue* rval)
{
    JsId id = 0;
    if (!Js_valueToId(cx, idValue, &id))
        return false;
    JsValue element = JsValue_void;
    if (JsDense_get(object, id, &element)) {
        *rval = JsValue_true;
        return true;
    }
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!lookup(cx, object, id, &holder, &node))
        return false;
    bool own = false;
    if (node != nullptr) {
        const JsClass* cls = JsObject_getClass(object);
        // Three ways to be own: the object is the holder; the object is the outer object that
        // stands in front of the holder; or the holder has the same class and the property is both
        // shared and permanent, which is kept once on the prototype but appears on each object.
        if (holder == object) {
            own = true;
        } else if ((cls->flags & JsClass_extended) != 0 &&
                   reinterpret_cast<const JsExtendedClass*>(cls)->outerObject != nullptr &&
                   reinterpret_cast<const JsExtendedClass*>(cls)->outerObject(cx, holder) == object) {
            own = true;
        } else if (JsObject_isNative(cx, holder) && JsObject_getClass(holder) == cls) {
            own = (node->attributes & JsProp_sharedPermanent) == JsProp_sharedPermanent;
        }
        dropProperty(cx, holder, node);
    }
    *rval = JsValue_fromBoolean(own);
    return true;
}

// Whether the code at pc does no more than test the value just read. For o.p == null the next
// instruction pushes null and a loose comparison follows, so the answer is true; o.p === null
// gives false, as just the loose forms are accepted after null.
bool JsObject_isDetecting(JsContext* cx, const std::uint8_t* pc)
{
    JsFrame* fp = cx->frame;
    if (fp == nullptr || fp->script == nullptr || pc == nullptr)
        return false;
    JsScript* script = fp->script;
    const std::uint8_t* end = script->code + script->length;
    while (pc < end) {
        std::size_t length = JsBytecode_instructionLength(pc, end);
        // An instruction that cannot be measured ends the scan; stepping by zero would loop
        // forever.
        if (length == 0)
            return false;
        JsOp op = static_cast<JsOp>(*pc);
        if ((OpcodeSpecTable[op].format & JsOpFlag_detecting) != 0)
            return true;
        const std::uint8_t* next = pc + length;
        if (op == JsOp_pushNull)
            return next < end && (*next == JsOp_looseEqual || *next == JsOp_looseNotEqual);
        // The name undefined may be followed by loose or strict comparisons alike. The atom index
        // comes out of the bytecode, so it is checked against the script's table before use.
        if (op == JsOp_getName) {
            unsigned index = JsBytecode_u16(pc + 1);
            if (index >= script->atomCount || script->atomVector == nullptr ||
                script->atomVector[index] != cx->runtime->atomState.typeAtoms[JsType_void] || next >= end)
                return false;
            return *next == JsOp_looseEqual || *next == JsOp_looseNotEqual || *next == JsOp_strictEqual ||
                   *next == JsOp_strictNotEqual;
        }
        // Parenthesis markers are stepped over, so (o.p) is judged like o.p; any other instruction
        // is a real use.
        if (op != JsOp_parenthesisMarker)
            return false;
        pc = next;
    }
    return false;
}

// Turns a lookup result into a value without running getters: void for not found, the slot's value
// where a native holder has one, and true for a property that exists but has no slot to read. The
// node is released here, so the caller must not use it again.
JsValue Js_lookupResultValue(JsContext* cx, JsObject* holder, JsPropertyNode* node)
{
    if (node == nullptr)
        return JsValue_void;
    JsValue v = JsValue_true;
    if (JsObject_isNative(cx, holder) && node->slot != JsSlot_none &&
        node->slot < JsObject_scope(holder)->map.firstFreeSlot)
        v = holder->slots[node->slot];
    dropProperty(cx, holder, node);
    return v;
}

// Integers are already ids. Everything else goes through its string form and an atom, and index
// texts are turned back into integers, so "7" and 7 give the same id.
bool Js_valueToId(JsContext* cx, JsValue v, JsId* idp)
{
    if (JsValue_isInt(v)) {
        *idp = v;
        return true;
    }
    JsAtom* atom = JsValue_isString(v) ? JsAtom_atomizeString(cx, JsValue_toString(v), 0)
                                       : JsAtom_valueToStringAtom(cx, v);
    if (atom == nullptr)
        return false;
    *idp = JsObject_checkStringIndex(JsId_fromAtom(atom));
    return true;
}

// ===========================================================================
// Enumeration, access, default values, calls

namespace {

// A header followed by ids in one block. newIdVector allocates room for length ids on top of the
// struct, which already counts one, so an empty vector is valid too.
struct JsIdVector {
    std::intptr_t length;
    JsId ids[1];
};

// State of one running enumeration: the ids copied at the start and the position among them.
// States form a runtime-wide list for JsObject_markEnumerators; back points at whichever pointer
// leads here, list head or neighbour, so unlinking needs no search.
struct NativeEnumerator {
    std::uintptr_t next;
    JsIdVector* vector;
    NativeEnumerator* link;
    NativeEnumerator** back;
};

// Sets the length but leaves the ids unset; the caller has to fill them all before the vector can
// be reached from the runtime's list.
JsIdVector* newIdVector(JsContext* cx, std::size_t length)
{
    auto* vector = static_cast<JsIdVector*>(Js_alloc(cx, sizeof(JsIdVector) + length * sizeof(JsId)));
    if (vector != nullptr)
        vector->length = static_cast<std::intptr_t>(length);
    return vector;
}

}  // namespace

// Works in three actions on a state kept in *statep. The start copies the ids of the object's own
// enumerable properties, so later changes to the object do not disturb the walk; inherited ones
// are not included.
bool JsObject_enumerate(JsContext* cx, JsObject* object, JsEnumerateAction action, JsValue* statep, JsId* idp)
{
    const JsClass* cls = JsObject_getClass(object);
    if ((cls->flags & JsClass_newEnumerate) != 0) {
        using NewEnumerate = bool (*)(JsContext*, JsObject*, JsEnumerateAction, JsValue*, JsId*);
        return JsHook_cast<NewEnumerate>(cls->enumerate)(cx, object, action, statep, idp);
    }
    JsRuntime* rt = cx->runtime;
    switch (action) {
    case JsEnumerate_start: {
        // The class hook runs before the properties are counted, so that what it defines on the
        // object is enumerated too.
        if (cls->enumerate != nullptr && !cls->enumerate(cx, object))
            return false;
        JsScope* scope = JsObject_scope(object);
        std::size_t count = 0;
        bool owns = scope->object == object;
        bool middle = (scope->flags & JsScope_middleDelete) != 0;
        // Used for both counting and filling, so the two passes agree. Aliases are left out, and
        // so are deleted nodes that still hang on the chain.
        auto wanted = [&](JsPropertyNode* node) {
            return (node->attributes & JsProp_enumerate) != 0 && (node->flags & JsNode_alias) == 0 &&
                   (!middle || JsScope_lookup(cx, scope, node->id) == node);
        };
        if (owns) {
            for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent)
                count += wanted(node) ? 1 : 0;
        }
        // Dense elements come first, in index order.
        JsDenseElements* dense = JsObject_denseElements(object);
        // Holes are not properties. With values 5, hole, 7 the count is 3 and holes is 1, so two
        // ids are written, 0 and 2, and the loop stops when it has found both.
        std::size_t elements = dense != nullptr ? dense->count - dense->holes : 0;
        count += elements;
        JsIdVector* vector = newIdVector(cx, count);
        if (vector == nullptr)
            return false;
        for (std::uint32_t i = 0, k = 0; k < elements; ++i) {
            if (dense->values[i] != JsDense_hole)
                vector->ids[k++] = JsId_fromInt(static_cast<std::intptr_t>(i));
        }
        if (owns) {
            // The chain runs from the newest property to the oldest, so the vector is filled from
            // its end to give the order of addition. With two elements and properties a then b,
            // count is 4: b goes to index 3 and a to index 2.
            std::size_t fill = count;
            for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent) {
                if (wanted(node))
                    vector->ids[--fill] = node->id;
            }
        }
        // An array that has turned sparse keeps its indexes as ordinary records in order of
        // addition, so they are put in order here; a dense one already has them in front.
        if ((cls->flags & JsClass_denseElements) != 0 && dense == nullptr)
            JsDense_orderIds(vector->ids, count);
        auto* state = static_cast<NativeEnumerator*>(Js_alloc(cx, sizeof(NativeEnumerator)));
        if (state == nullptr) {
            Js_free(cx, vector);
            return false;
        }
        // The new state becomes the head of the runtime's list, and the old head's back pointer
        // moves to the new state's link field.
        auto** head = reinterpret_cast<NativeEnumerator**>(&rt->nativeEnumerators);
        *state = {0, vector, *head, head};
        if (*head != nullptr)
            (*head)->back = &state->link;
        *head = state;
        *statep = reinterpret_cast<JsValue>(state) | 1;
        // The start can also report how many ids there are; JsObject_getCount uses this without
        // stepping through them.
        if (idp != nullptr)
            *idp = JsId_fromInt(static_cast<std::intptr_t>(count));
        return true;
    }
    case JsEnumerate_next: {
        // Each step hands out one id. Past the last one it falls through to the end action, which
        // frees the state and sets *statep to null; that null, not the id, tells the caller that
        // the walk is over.
        auto* state = reinterpret_cast<NativeEnumerator*>(*statep & ~JsValue{1});
        if (state->next < static_cast<std::uintptr_t>(state->vector->length)) {
            *idp = state->vector->ids[state->next++];
            return true;
        }
        [[fallthrough]];
    }
    case JsEnumerate_end: {
        auto* state = reinterpret_cast<NativeEnumerator*>(*statep & ~JsValue{1});
        if (state != nullptr) {
            *state->back = state->link;
            if (state->link != nullptr)
                state->link->back = state->back;
            Js_free(cx, state->vector);
            Js_free(cx, state);
        }
        *statep = JsValue_null;
        return true;
    }
    default:
        return true;
    }
}

// The copied ids may be the last references to their atoms or objects, for instance after a
// property was deleted during the walk, so the collector has to mark them from here.
void JsObject_markEnumerators(JsContext* cx)
{
    for (auto* state = static_cast<NativeEnumerator*>(cx->runtime->nativeEnumerators); state != nullptr;
         state = state->link) {
        for (std::intptr_t i = 0; i < state->vector->length; ++i) {
            JsId id = state->vector->ids[i];
            if (JsId_isAtom(id))
                JsGc_markAtom(cx, JsId_toAtom(id));
            else if (JsId_isObject(id))
                JsGc_markThing(cx, JsId_toObject(id));
        }
    }
}

bool JsObject_checkAccess(JsContext* cx, JsObject* object, JsId id, unsigned mode, JsValue* vp, unsigned* attrsp)
{
    // Bit 8 means a write; the low three bits choose the subject: 0 the prototype slot, 1 the
    // parent slot, anything else the property id. JsObject_getSlotProperty relies on the first two
    // being equal to the slot numbers.
    bool writing = (mode & 8) != 0;
    unsigned kind = mode & 7;
    JsObject* holder = object;
    if (kind == 0) {
        if (!writing)
            *vp = object->slots[JsSlot_proto];
        *attrsp = JsProp_permanent;
    } else if (kind == 1) {
        *vp = object->slots[JsSlot_parent];
        *attrsp = JsProp_readOnly | JsProp_permanent;
    } else {
        JsPropertyNode* node = nullptr;
        if (!JsObject_lookupProperty(cx, object, id, &holder, &node))
            return false;
        if (node == nullptr) {
            if (!writing)
                *vp = JsValue_void;
            *attrsp = 0;
            // For a property that does not exist there is no holder, so just the object's own
            // class is asked.
            const JsClass* cls = JsObject_getClass(object);
            return cls->checkAccess == nullptr || cls->checkAccess(cx, object, JsId_toValue(id), mode, vp);
        }
        if (!JsObject_isNative(cx, holder)) {
            dropProperty(cx, holder, node);
            return holder->map->ops->checkAccess(cx, holder, id, mode, vp, attrsp);
        }
        *attrsp = node->attributes;
        // For a write, *vp is the caller's value and must stay as it is. For a read the slot is
        // taken directly, without running a getter.
        if (!writing)
            *vp = slotInScope(node, JsObject_scope(holder)) ? holder->slots[node->slot] : JsValue_void;
        dropProperty(cx, holder, node);
    }
    // The holder's class decides if it has a hook, otherwise the runtime-wide one; with neither,
    // access is granted.
    const JsClass* holderClass = JsObject_getClass(holder);
    if (holderClass->checkAccess != nullptr)
        return holderClass->checkAccess(cx, holder, JsId_toValue(id), mode, vp);
    if (cx->runtime->checkObjectAccess != nullptr)
        return cx->runtime->checkObjectAccess(cx, holder, JsId_toValue(id), mode, vp);
    return true;
}

namespace {

const char16_t* typeName(JsType type)
{
    static constexpr const char16_t* kNames[] = {u"primitive type", u"object", u"function",
                                                 u"string",         u"number", u"boolean"};
    return type >= 0 && type <= JsType_boolean ? kNames[type] : u"";
}

}  // namespace

// "[object Class]" of the this object (argv[-1], else object).
static bool classNameText(JsContext* cx, JsObject* object, JsValue* argv, JsValue* rval);

// Converts an object to a primitive. v starts as the object itself and is replaced when a method
// or hook produces something, so "still an object" means that nothing has worked so far. Null has
// the object tag but counts as a primitive, hence the separate tests.
bool JsObject_defaultValue(JsContext* cx, JsObject* object, JsType hint, JsValue* vp)
{
    const JsClass* cls = JsObject_getClass(object);
    JsValue v = JsValue_fromObject(object);
    // For a string, toString is tried first and the class's convert hook after it; for other hints
    // the order is reversed.
    if (hint == JsType_string) {
        if (!JsObject_tryMethod(cx, object, cx->runtime->atomState.toStringAtom, 0, nullptr, &v))
            return false;
        if (JsValue_isObject(v) && v != JsValue_null) {
            if (cls->convert != nullptr && !cls->convert(cx, object, hint, &v))
                return false;
        }
        if (JsValue_isObject(v) && v != JsValue_null && languageVersion(cx) == 120) {
            // Version 1.2 names the class instead of failing.
            JsValue self = JsValue_fromObject(object);
            // Laid out like a native call's arguments, so that argv[-1] is the this object for
            // classNameText.
            JsValue argv[2] = {JsValue_void, self};
            return classNameText(cx, object, argv + 2, vp);
        }
    } else {
        if (cls->convert != nullptr && !cls->convert(cx, object, hint, &v))
            return false;
        if (JsValue_isObject(v) && v != JsValue_null) {
            JsObject* o = JsValue_toObject(v);
            // When an object or function is wanted, an object result is final. A function also
            // satisfies the object hint; a plain object does not satisfy the function hint and
            // goes on to toString.
            bool isFunction = JsObject_getClass(o) == JsFunction_getClass(cx);
            JsType type = isFunction ? JsType_function : JsType_object;
            if (type == hint || (hint == JsType_object && isFunction)) {
                *vp = v;
                return true;
            }
            if (!JsObject_tryMethod(cx, object, cx->runtime->atomState.toStringAtom, 0, nullptr, &v))
                return false;
        }
    }
    if (!JsValue_isObject(v) || v == JsValue_null) {
        *vp = v;
        return true;
    }
    // Nothing gave a primitive: the error is reported, and *vp gets the object itself back instead
    // of a half-converted value.
    Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 38, hint == JsType_string ? cls->name : u"", typeName(hint));
    *vp = JsValue_fromObject(object);
    return false;
}

// Calls a method by name if there is one. When the property is missing, cannot be read or is a
// primitive, *rval is untouched and the result is true, which is how JsObject_defaultValue notices
// that no conversion took place.
bool JsObject_tryMethod(JsContext* cx, JsObject* object, JsAtom* atom, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Conversion methods can trigger further conversions, so the stack is checked before each
    // call.
    if (!JsInterp_checkStackGuard(cx))
        return false;
    // Looking the method up is quiet: a failed get counts as no method.
    // The method itself runs with the reporter in place, so that an error
    // it reports is seen rather than lost while its failure unwinds.
    JsErrorReporter reporter = Js_setErrorReporter(cx, nullptr);
    JsValue fval = JsValue_void;
    // A getter that throws leaves an exception pending; it is cleared because the failed read just
    // means that there is no method.
    if (!object->map->ops->readProperty(cx, object, JsId_fromAtom(atom), &fval))
        Js_clearPendingException(cx);
    Js_setErrorReporter(cx, reporter);
    bool ok = true;
    if (JsValue_isObject(fval) && fval != JsValue_null)
        ok = JsInterp_internalCall(cx, object, fval, 0, argc, argv, rval);
    return ok;
}

bool JsObject_tryValueOf(JsContext* cx, JsObject* object, JsType type, JsValue* rval)
{
    // The type names past "primitive type" are the runtime's standard type
    // atoms: no need to atomize them again for every conversion.
    JsAtom* name = type > JsType_void && type <= JsType_boolean && cx->runtime->atomState.typeAtoms[type] != nullptr
                       ? cx->runtime->atomState.typeAtoms[type]
                       : JsAtom_atomizeCharsZ(cx, typeName(type), 0);
    if (name == nullptr)
        return false;
    // valueOf receives the wanted type as text, for example "number" when a number is wanted.
    JsValue argv[1] = {JsAtom_key(name)};
    return JsObject_tryMethod(cx, object, cx->runtime->atomState.valueOfAtom, 1, argv, rval);
}

namespace {

// The report names the caller's position: the current (native) frame is
// parked on the dormant chain while its caller is current.
void reportNotFunctionFromCaller(JsContext* cx, JsValue v, unsigned flags)
{
    JsFrame* fp = cx->frame;
    JsFrame* caller = fp != nullptr ? fp->down : nullptr;
    if (caller == nullptr) {
        JsFunction_reportNotFunction(cx, v, flags);
        return;
    }
    // Parking keeps the frame reachable from the context while cx->frame skips it. The steps
    // afterwards undo this in order: the frame becomes current again, it leaves the dormant list,
    // and its link is cleared.
    fp->dormantLink = cx->dormantFrames;
    cx->dormantFrames = fp;
    cx->frame = caller;
    JsFunction_reportNotFunction(cx, v, flags);
    cx->frame = fp;
    cx->dormantFrames = fp->dormantLink;
    fp->dormantLink = nullptr;
}

}  // namespace

// Arguments follow the native call layout: argv[-2] is the callee and argv[-1] the this object.
// The callee's class decides, not that of the object parameter, which is merely handed on.
bool JsObject_call(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    const JsClass* cls = JsObject_getClass(JsValue_toObject(argv[-2]));
    if (cls->call == nullptr) {
        reportNotFunctionFromCaller(cx, argv[-2], 0);
        return false;
    }
    return cls->call(cx, object, argc, argv, rval);
}

bool JsObject_callAsConstructor(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    const JsClass* cls = JsObject_getClass(JsValue_toObject(argv[-2]));
    if (cls->construct == nullptr) {
        reportNotFunctionFromCaller(cx, argv[-2], 1);
        return false;
    }
    return cls->construct(cx, object, argc, argv, rval);
}

// A class without the hook cannot stand on the right of instanceof, so this is a reported error
// and not a false answer.
bool JsObject_hasInstance(JsContext* cx, JsObject* object, JsValue v, bool* bp)
{
    const JsClass* cls = JsObject_getClass(object);
    if (cls->hasInstance != nullptr)
        return cls->hasInstance(cx, object, v, bp);
    return reportNumberUtf16(cx, 31, u"");
}

// Starts at the value's prototype, so an object is not a delegate of itself. Primitives and null
// give false without a failure.
bool JsObject_isDelegate(JsContext*, JsObject* object, JsValue v, bool* bp)
{
    *bp = false;
    if (!JsValue_isObject(v) || v == JsValue_null)
        return true;
    for (JsObject* at = JsObject_getProto(JsValue_toObject(v)); at != nullptr; at = JsObject_getProto(at)) {
        if (at == object) {
            *bp = true;
            break;
        }
    }
    return true;
}

// Null and void succeed with a null object, so callers have to test the result as well as the
// return value; JsObject_fromValueNonNull does this for those that need an object.
bool JsObject_fromValue(JsContext* cx, JsValue v, JsObject** objp)
{
    if (v == JsValue_null || v == JsValue_void) {
        *objp = nullptr;
        return true;
    }
    if (JsValue_isObject(v)) {
        JsObject* object = JsValue_toObject(v);
        JsValue converted = v;
        // The object may convert itself into another one. If it yields a primitive instead, that
        // result is dropped and the original object is used.
        if (!object->map->ops->defaultValue(cx, object, JsType_object, &converted))
            return false;
        *objp = JsValue_isObject(converted) ? JsValue_toObject(converted) : object;
        return true;
    }
    JsObject* wrapper = nullptr;
    if (JsValue_isNumber(v)) {
        wrapper = JsNumber_newObject(cx, JsValue_isInt(v) ? static_cast<double>(JsValue_toInt(v))
                                                         : *JsValue_toDoublePointer(v));
    } else if (JsValue_isBoolean(v)) {
        wrapper = JsBool_newObject(cx, JsValue_toBoolean(v));
    } else {
        // What is left after objects, numbers and booleans is treated as a string.
        wrapper = JsString_newObject(cx, JsValue_toString(v));
    }
    if (wrapper == nullptr)
        return false;
    *objp = wrapper;
    return true;
}

JsObject* JsObject_fromValueNonNull(JsContext* cx, JsValue v)
{
    JsObject* object = nullptr;
    if (!JsObject_fromValue(cx, v, &object))
        return nullptr;
    if (object == nullptr)
        Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 39, u"");
    return object;
}

namespace {

// The global object the constructor of a class name is looked up on
// (JsObject_findConstructor's start): null when there is none.
JsObject* constructorScopeOf(JsContext* cx, JsObject* start)
{
    JsObject* obj = start;
    if (obj == nullptr && cx->frame != nullptr)
        obj = cx->frame->scopeChain;
    if (obj == nullptr)
        obj = cx->globalObject;
    if (obj == nullptr)
        return nullptr;
    // Follows parents to the outermost object, which is the global that holds the class
    // constructors.
    while (JsObject* parent = JsObject_getParentSlot(obj))
        obj = parent;
    return obj;
}

}  // namespace

// A name that is not bound gives void and success; false is kept for failures. The value is read
// straight from the slot, so no getter runs, and a property without a slot counts as void.
bool JsObject_findConstructor(JsContext* cx, JsObject* start, JsAtom* name, JsValue* vp)
{
    *vp = JsValue_void;
    JsObject* obj = constructorScopeOf(cx, start);
    if (obj == nullptr)
        return true;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    JsId id = JsId_fromAtom(name);
    // On a native global the className flag tells resolve hooks that a class constructor is
    // wanted, which also keeps the lookup from deriving flags from the current instruction.
    bool ok = JsObject_isNative(cx, obj)
                  ? JsObject_lookupPropertyWithFlags(cx, obj, id, JsResolve_className, &holder, &node)
                  : obj->map->ops->lookupProperty(cx, obj, id, &holder, &node);
    if (!ok)
        return false;
    if (node != nullptr) {
        if (JsObject_isNative(cx, holder) && slotInScope(node, JsObject_scope(holder)))
            *vp = holder->slots[node->slot];
        dropProperty(cx, holder, node);
    }
    return true;
}

namespace {

// Mixes the global and the name into one index, folding higher bits down before the mask, which
// needs a power-of-two size. Different pairs can share an entry, so the caller must compare both
// keys.
JsClassProtoCacheEntry& classProtoEntry(JsRuntime* rt, JsObject* global, JsAtom* name)
{
    std::uintptr_t key = (reinterpret_cast<std::uintptr_t>(global) >> 4) ^ (reinterpret_cast<std::uintptr_t>(name) >> 3);
    return rt->classProtoCache[(key ^ (key >> 7)) & (JsRuntime_classProtoCacheSize - 1)];
}

// A property of the object's own scope whose value is its slot: its node,
// else null. getterFree: a read through the object gets the slot as it is
// (no getter but the class's, which leaves names alone for functions).
JsPropertyNode* ownSlotNode(JsContext* cx, JsObject* obj, JsId id, bool getterFree)
{
    if (!JsObject_isNative(cx, obj) || !JsObject_ownsScope(obj))
        return nullptr;
    JsScope* scope = JsObject_scope(obj);
    JsPropertyNode* node = JsScope_lookup(cx, scope, id);
    if (node == nullptr || !slotInScope(node, scope) || (node->attributes & JsProp_getter) != 0)
        return nullptr;
    if (getterFree && node->getter != nullptr && node->getter != Js_propertyStub &&
        node->getter != JsObject_getClass(obj)->getProperty)
        return nullptr;
    return node;
}

// The prototype through the entry, when the global still binds the name to
// the entry's constructor through the entry's node.
bool cachedClassPrototype(JsContext* cx, const JsClassProtoCacheEntry& entry, JsObject* global, JsAtom* name,
                          JsObject** protop)
{
    if (entry.global != global || entry.name != name || entry.global == nullptr)
        return false;
    JsPropertyNode* node = ownSlotNode(cx, global, JsId_fromAtom(name), false);
    // The node comparison comes first: entry.node is not null once filled, so a name that is no
    // longer bound leaves before node->slot is read. The constructor's slots are read below just
    // because the global is then known to refer to it still.
    if (node != entry.node || global->slots[node->slot] != JsValue_fromObject(entry.constructor))
        return false;
    // The prototype property cannot change from a script; native code that
    // stores another value into its slot is seen too.
    if (entry.constructor->slots[entry.prototypeSlot] != JsValue_fromObject(entry.prototype))
        return false;
    *protop = entry.prototype;
    return true;
}

// Keeps the lookup's result when both parts are checked at each use: the
// global's own property of the name, read from its slot as the constructor
// lookup reads it, and the constructor's read-only, permanent prototype
// property, whose slot no getter stands in front of.
void fillClassProtoEntry(JsContext* cx, JsClassProtoCacheEntry& entry, JsObject* global, JsAtom* name,
                         JsObject* ctor, JsObject* proto)
{
    JsPropertyNode* node = ownSlotNode(cx, global, JsId_fromAtom(name), false);
    if (node == nullptr || global->slots[node->slot] != JsValue_fromObject(ctor))
        return;
    JsPropertyNode* protoNode = ownSlotNode(cx, ctor, JsId_fromAtom(cx->runtime->atomState.prototypeAtom), true);
    constexpr unsigned fixed = JsProp_readOnly | JsProp_permanent;
    if (protoNode == nullptr || (protoNode->attributes & fixed) != fixed ||
        ctor->slots[protoNode->slot] != JsValue_fromObject(proto))
        return;
    entry = {global, name, node, ctor, proto, protoNode->slot};
}

}  // namespace

bool JsObject_getPrototypeOfClass(JsContext* cx, const JsClass* cls, JsObject** protop)
{
    *protop = nullptr;
    JsAtom* name = classNameAtom(cx, cls);
    return name != nullptr && JsObject_getClassPrototype(cx, nullptr, name, protop);
}

// Finds the prototype for a class name, from the cache or by reading the constructor's prototype
// property. True with a null *protop means that there is none, and JsObject_create then falls back
// to Object.prototype.
bool JsObject_getClassPrototype(JsContext* cx, JsObject* start, JsAtom* name, JsObject** protop)
{
    *protop = nullptr;
    JsObject* global = constructorScopeOf(cx, start);
    JsRuntime* rt = cx->runtime;
    if (global != nullptr && !rt->gcRunning) {
        JsClassProtoCacheEntry& entry = classProtoEntry(rt, global, name);
        if (cachedClassPrototype(cx, entry, global, name, protop)) {
            // The slow path leaves the prototype in the newborn root, so a cache hit does the same
            // and callers get an equally protected result.
            cx->newborn[JsGcKind_object] = JsValue_fromObject(*protop);
            return true;
        }
    }
    JsValue v = JsValue_void;
    if (!JsObject_findConstructor(cx, start, name, &v))
        return false;
    if (JsValue_isObject(v) && v != JsValue_null) {
        JsObject* ctor = JsValue_toObject(v);
        // Just a function counts as a constructor here; a global that was overwritten with some
        // other object gives no prototype.
        if (JsObject_getClass(ctor) == JsFunction_getClass(cx)) {
            JsValue proto = JsValue_void;
            if (!ctor->map->ops->readProperty(cx, ctor, JsId_fromAtom(cx->runtime->atomState.prototypeAtom), &proto))
                return false;
            if (JsValue_isObject(proto) && proto != JsValue_null) {
                cx->newborn[JsGcKind_object] = proto;
                *protop = JsValue_toObject(proto);
                if (global != nullptr && !rt->gcRunning)
                    fillClassProtoEntry(cx, classProtoEntry(rt, global, name), global, name, ctor, *protop);
            }
        }
    }
    return true;
}

namespace {

bool checkCtorAccess(JsContext* cx, JsObject* object, JsId, JsValue* vp, unsigned mode)
{
    unsigned attrs = 0;
    return object->map->ops->checkAccess(cx, object, JsId_fromAtom(cx->runtime->atomState.constructorAtom), mode,
                                         vp, &attrs);
}

// Getter of the constructor property on prototypes: reading it passes the access check first, and
// checkAccess puts the slot's value into *vp.
bool getConstructor(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    return checkCtorAccess(cx, object, id, vp, 4);
}

// The write form passes bit 8, so checkAccess leaves the new value in *vp alone and the hooks
// decide whether it may be stored.
bool setConstructor(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    return checkCtorAccess(cx, object, id, vp, 8);
}

}  // namespace

// Links the two objects to each other: ctor.prototype with the caller's attributes, and
// proto.constructor with none, so the latter is not enumerated. Null is not accepted for either
// object, as both are reached through their maps.
bool JsObject_setClassPrototype(JsContext* cx, JsObject* ctor, JsObject* proto, unsigned attributes)
{
    JsAtomState& atoms = cx->runtime->atomState;
    return ctor->map->ops->defineProperty(cx, ctor, JsId_fromAtom(atoms.prototypeAtom), JsValue_fromObject(proto),
                                          Js_propertyStub, Js_propertyStub, attributes, nullptr) &&
           proto->map->ops->defineProperty(cx, proto, JsId_fromAtom(atoms.constructorAtom),
                                           JsValue_fromObject(ctor), getConstructor, setConstructor, 0, nullptr);
}

// Does what a new expression does, for native callers: find the constructor by class name, make
// the object, run the constructor on it and accept its result.
JsObject* JsObject_construct(JsContext* cx, const JsClass* cls, JsObject* proto, JsObject* parent, unsigned argc,
                             JsValue* argv)
{
    JsTempValueRoot argsRoot{};
    argsRoot.count = static_cast<std::intptr_t>(argc);
    argsRoot.array = argv;
    JsContext_pushTempRoot(cx, &argsRoot);
    JsTempValueRoot ctorRoot{};
    ctorRoot.count = -1;
    ctorRoot.value = JsValue_void;
    JsContext_pushTempRoot(cx, &ctorRoot);
    JsObject* result = nullptr;
    // The loop runs once; break serves as the common way out, so that both roots are popped on
    // each path.
    do {
        JsAtom* name = JsAtom_atomizeCharsZ(cx, cls->name, 0);
        if (name == nullptr)
            break;
        JsValue ctorValue = JsValue_void;
        if (!JsObject_findConstructor(cx, parent, name, &ctorValue))
            break;
        if (!JsValue_isObject(ctorValue) || ctorValue == JsValue_null) {
            JsFunction_reportNotFunction(cx, ctorValue, 1);
            break;
        }
        ctorRoot.value = ctorValue;
        JsObject* ctor = JsValue_toObject(ctorValue);
        // Defaults come from the constructor: its parent, and below its prototype property, so the
        // object belongs to the same global as the constructor.
        if (parent == nullptr)
            parent = JsObject_getParentSlot(ctor);
        if (proto == nullptr) {
            JsValue pv = JsValue_void;
            if (!ctor->map->ops->readProperty(cx, ctor, JsId_fromAtom(cx->runtime->atomState.prototypeAtom), &pv))
                break;
            if (JsValue_isObject(pv))
                proto = JsValue_toObject(pv);
        }
        JsObject* made = JsObject_create(cx, cls, proto, parent);
        if (made == nullptr)
            break;
        JsValue rval = JsValue_void;
        if (!JsInterp_internalCall(cx, made, ctorValue, JsFrame_constructing, argc, argv, &rval))
            break;
        // A constructor that returns a primitive or null keeps the object made for it.
        if (!JsValue_isObject(rval) || rval == JsValue_null) {
            result = made;
            break;
        }
        // A constructor may hand back another object, but of the same class
        // (and initialised, where the class keeps its state in the private).
        JsObject* other = JsValue_toObject(rval);
        bool needsPrivate = (cls->flags & (JsClass_hasPrivate | JsClass_constructPrototype)) ==
                            (JsClass_hasPrivate | JsClass_constructPrototype);
        if (JsObject_getClass(other) != cls || (needsPrivate && Js_getPrivate(cx, other) == nullptr)) {
            Js_reportErrorNumberUtf16(cx, kLookup, nullptr, 202, cls->name);
            break;
        }
        result = other;
    } while (false);
    JsContext_popTempRoot(cx, &ctorRoot);
    JsContext_popTempRoot(cx, &argsRoot);
    // After a failure the newborn root would still hold the half-constructed object; clearing it
    // lets the collector take it.
    if (result == nullptr)
        cx->newborn[JsGcKind_object] = JsValue_null;
    return result;
}

// ===========================================================================
// Object and With classes

namespace {

// Index of the one slot that the With class reserves, right after its private slot. It has to
// follow the flags given to withClass in JsObject_buildModuleBlock.
constexpr std::uint32_t kWithDepthSlot = 4;

// With table slots that go to the prototype when there is one.
JsObject* withTarget(JsObject* object)
{
    return JsObject_getProto(object);
}

// A With object puts its prototype on the scope chain, so its operations forward to that object's
// table. The holder found is then the target or something it inherits from, not the With object,
// and cache entries are made under that holder.
bool withLookup(JsContext* cx, JsObject* object, JsId id, JsObject** holderp, JsPropertyNode** nodep)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->lookupProperty(cx, proto, id, holderp, nodep)
                            : JsObject_lookupProperty(cx, object, id, holderp, nodep);
}
bool withGet(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->readProperty(cx, proto, id, vp)
                            : JsObject_getProperty(cx, object, id, vp);
}
bool withSet(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->writeProperty(cx, proto, id, vp)
                            : JsObject_setProperty(cx, object, id, vp);
}
bool withGetAttributes(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->getAttributes(cx, proto, id, node, attrsp)
                            : JsObject_getAttributes(cx, object, id, node, attrsp);
}
bool withSetAttributes(JsContext* cx, JsObject* object, JsId id, JsPropertyNode* node, unsigned* attrsp)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->setAttributes(cx, proto, id, node, attrsp)
                            : JsObject_setAttributes(cx, object, id, node, attrsp);
}
bool withDelete(JsContext* cx, JsObject* object, JsId id, JsValue* rval)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->removeProperty(cx, proto, id, rval)
                            : JsObject_deleteProperty(cx, object, id, rval);
}
bool withDefaultValue(JsContext* cx, JsObject* object, JsType hint, JsValue* vp)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->defaultValue(cx, proto, hint, vp)
                            : JsObject_defaultValue(cx, object, hint, vp);
}
bool withEnumerate(JsContext* cx, JsObject* object, JsEnumerateAction action, JsValue* statep, JsId* idp)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->enumerate(cx, proto, action, statep, idp)
                            : JsObject_enumerate(cx, object, action, statep, idp);
}
bool withCheckAccess(JsContext* cx, JsObject* object, JsId id, unsigned mode, JsValue* vp, unsigned* attrsp)
{
    JsObject* proto = withTarget(object);
    return proto != nullptr ? proto->map->ops->checkAccess(cx, proto, id, mode, vp, attrsp)
                            : JsObject_checkAccess(cx, object, id, mode, vp, attrsp);
}
// A function called by a bare name found through a with statement gets the statement's object as
// its this, so the With object itself is not shown to scripts. A target with its own substitution
// is asked in turn.
JsObject* withThisObject(JsContext* cx, JsObject* object)
{
    JsObject* proto = withTarget(object);
    if (proto == nullptr)
        return object;
    return proto->map->ops->getThisObject != nullptr ? proto->map->ops->getThisObject(cx, proto) : proto;
}

const JsObjectOps* withOpsHook(JsContext* cx, const JsClass*)
{
    return JsObject_getWithOps(cx);
}

// getThisObject stays null, which callers read as "the object itself". JsObject_opsAreNative
// recognises a table by the newMap entry set here.
JsObjectOps nativeOpsTable()
{
    JsObjectOps ops{};
    ops.newMap = JsObject_createMap;
    ops.destroyMap = JsObject_destroyMap;
    ops.lookupProperty = JsObject_lookupProperty;
    ops.defineProperty = JsObject_defineProperty;
    ops.readProperty = JsObject_getProperty;
    ops.writeProperty = JsObject_setProperty;
    ops.getAttributes = JsObject_getAttributes;
    ops.setAttributes = JsObject_setAttributes;
    ops.removeProperty = JsObject_deleteProperty;
    ops.defaultValue = JsObject_defaultValue;
    ops.enumerate = JsObject_enumerate;
    ops.checkAccess = JsObject_checkAccess;
    ops.call = JsObject_call;
    ops.construct = JsObject_callAsConstructor;
    ops.hasInstance = JsObject_hasInstance;
    ops.setPrototype = JsObject_setProtoOrParent;
    ops.setParent = JsObject_setProtoOrParent;
    ops.mark = JsObject_mark;
    ops.clear = JsObject_clear;
    ops.getSlot = JsObject_getSlot;
    ops.setSlot = JsObject_setSlot;
    return ops;
}

JsObjectOps withOpsTable()
{
    JsObjectOps ops{};
    // The same map functions as in the native table, so With objects have real scopes and count as
    // native.
    ops.newMap = JsObject_createMap;
    ops.destroyMap = JsObject_destroyMap;
    ops.lookupProperty = withLookup;
    // Definitions are not forwarded: they go to the With object's own scope and not to the object
    // it stands for.
    ops.defineProperty = JsObject_defineProperty;
    ops.readProperty = withGet;
    ops.writeProperty = withSet;
    ops.getAttributes = withGetAttributes;
    ops.setAttributes = withSetAttributes;
    ops.removeProperty = withDelete;
    ops.defaultValue = withDefaultValue;
    ops.enumerate = withEnumerate;
    ops.checkAccess = withCheckAccess;
    ops.getThisObject = withThisObject;
    ops.setPrototype = JsObject_setProtoOrParent;
    ops.setParent = JsObject_setProtoOrParent;
    ops.mark = JsObject_mark;
    ops.clear = JsObject_clear;
    return ops;
}

// A class whose hooks all do nothing special. call, construct and hasInstance stay null, so
// JsObject_call and JsObject_callAsConstructor report such objects as not being functions.
JsClass stubClass(const char16_t* name, std::uint32_t flags)
{
    JsClass cls{};
    cls.name = name;
    cls.flags = flags;
    cls.addProperty = cls.delProperty = cls.getProperty = cls.setProperty = Js_propertyStub;
    cls.enumerate = Js_enumerateStub;
    cls.resolve = Js_resolveStub;
    cls.convert = Js_convertStub;
    cls.finalize = Js_finalizeStub;
    return cls;
}

// ---- scope hooks

JsPropertyTree* hookTree(JsContext* cx)
{
    return &cx->runtime->propertyTree;
}
void hookReadOnly(JsContext* cx, JsScope*)
{
    reportNumberUtf16(cx, 19, u"");
}
// Adds to the byte count kept on the runtime; with no context there is no runtime to charge, so
// the call is ignored.
void hookCountMalloc(JsContext* cx, std::size_t bytes)
{
    if (cx != nullptr)
        cx->runtime->gcMallocBytes += bytes;
}
std::uint32_t hookAtomNumber(JsId atom)
{
    return JsId_toAtom(atom)->number;
}
JsObjectMap* hookGetMap(JsObject* object)
{
    return object->map;
}
void hookSetMap(JsObject* object, JsObjectMap* map)
{
    object->map = map;
}
const JsClass* hookGetClass(JsContext*, JsObject* object)
{
    return JsObject_getClass(object);
}
bool hookHasWatchpoint(JsContext* cx, JsObject* object, JsId id)
{
    return JsDebug_findWatchPoint(cx->runtime, JsObject_scope(object), id) != nullptr;
}
// The setter is handed back unchanged, so a watched property keeps its own setter.
JsPropertyOp hookWrapWatchpoint(JsContext*, JsId, unsigned, JsPropertyOp setter)
{
    return setter;
}

}  // namespace

// Scopes reach maps, slots, atoms and error reports through this table. It has to be installed
// before the first scope is made, since a scope's creation and slot allocation already depend on
// it.
void JsObject_installScopeHooks(ModuleTables* tables)
{
    JsScopeHooks hooks{};
    hooks.propertyTree = hookTree;
    hooks.reportOutOfMemory = Js_reportOutOfMemory;
    hooks.reportReadOnly = hookReadOnly;
    hooks.countMallocBytes = hookCountMalloc;
    hooks.atomNumber = hookAtomNumber;
    hooks.initMap = JsObject_initMap;
    hooks.getMap = hookGetMap;
    hooks.setMap = hookSetMap;
    hooks.getClass = hookGetClass;
    hooks.holdMap = JsObject_holdMap;
    hooks.dropMap = JsObject_dropMap;
    hooks.allocSlot = JsObject_allocSlot;
    hooks.freeSlot = JsObject_freeSlot;
    hooks.hasWatchpoint = hookHasWatchpoint;
    hooks.wrapWatchpointSetter = hookWrapWatchpoint;
    hooks.propertyStub = Js_propertyStub;
    JsScope_setHooks(tables, &hooks);
}

// Builds the tables that objectBlock hands out, so it has to run before the first JsObject_create.
// The block is entered into its module slot when it is complete; if the allocation fails, the slot
// is not touched.
bool JsObject_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsObjectModuleBlock*>(alloc(sizeof(JsObjectModuleBlock)));
    if (block == nullptr)
        return false;
    block->nativeOps = nativeOpsTable();
    block->objectClass = stubClass(u"Object", 0);
    // The numbers 0 and 1 are short ids equal to the prototype and parent slot numbers; the shared
    // getter and setter take the slot from them. Shared and permanent together make both
    // properties count as own on each plain object.
    block->propertySpecs[0] = {u"__proto__", 0, JsProp_sharedPermanent, JsObject_getSlotProperty,
                               JsObject_setSlotProperty};
    block->propertySpecs[1] = {u"__parent__", 1, JsProp_readOnly | JsProp_sharedPermanent,
                               JsObject_getSlotProperty, JsObject_setSlotProperty};
    block->propertySpecs[2] = {u"__count__", 0, JsProp_permanent, JsObject_getCount, JsObject_getCount};
    // An empty entry ends each list.
    block->propertySpecs[3] = {};
    block->methodSpecs[0] = {u"toSource", JsObject_toSource, 0, 0, 4};
    block->methodSpecs[1] = {u"toString", JsObject_toString, 0, 0, 4};
    block->methodSpecs[2] = {u"toLocaleString", JsObject_toLocaleString, 0, 0, 4};
    block->methodSpecs[3] = {u"valueOf", JsObject_valueOf, 0, 0, 0};
    block->methodSpecs[4] = {u"eval", JsObject_eval, 1, 0, 0};
    block->methodSpecs[5] = {u"hasOwnProperty", JsObject_hasOwnProperty, 1, 0, 0};
    block->methodSpecs[6] = {u"isPrototypeOf", JsObject_isPrototypeOfMethod, 1, 0, 0};
    block->methodSpecs[7] = {u"propertyIsEnumerable", JsObject_propertyIsEnumerable, 1, 0, 0};
    block->methodSpecs[8] = {};
    block->withOps = withOpsTable();
    block->withClass = stubClass(u"With", JsClass_hasPrivate | JsClass_reservedSlots(1));
    // This hook is what gives With objects the forwarding table; without it JsObject_create would
    // use the native one.
    block->withClass.getObjectOps = withOpsHook;
    tables->slots[ModuleSlot_object] = block;
    return true;
}

void JsObject_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_object]);
    // Cleared after the free, so that objectBlock gives null afterwards instead of a dangling
    // pointer.
    tables->slots[ModuleSlot_object] = nullptr;
}

// Object comes first, because the prototype made for With looks for Object.prototype to inherit
// from. The module block must already exist: it is used here without a test.
JsObject* JsObject_initObjectClass(JsContext* cx, JsObject* global)
{
    JsObjectModuleBlock* block = objectBlock(cx);
    JsObject* proto = Js_initClass(cx, global, nullptr, &block->objectClass, JsObject_objectConstructor, 1,
                                   block->propertySpecs, block->methodSpecs, nullptr, nullptr);
    if (proto == nullptr)
        return nullptr;
    if (Js_initClass(cx, global, nullptr, &block->withClass, JsObject_withConstructor, 0, nullptr, nullptr, nullptr,
                     nullptr) == nullptr)
        return nullptr;
    // The global eval is the same function object as Object.prototype.eval, read from there and
    // defined on the global with no attributes.
    JsValue evalValue = JsValue_void;
    JsId evalId = JsId_fromAtom(cx->runtime->atomState.evalAtom);
    if (!proto->map->ops->readProperty(cx, proto, evalId, &evalValue) ||
        !global->map->ops->defineProperty(cx, global, evalId, evalValue, nullptr, nullptr, 0, nullptr))
        return nullptr;
    return proto;
}

bool JsObject_objectConstructor(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* result = nullptr;
    // Object(5) gives a Number wrapper and Object(o) gives the object that o converts to; null,
    // undefined or no argument leave result null, and an empty object is returned below.
    if (argc > 0 && !JsObject_fromValue(cx, argv[0], &result))
        return false;
    if (result == nullptr) {
        // A constructing frame already made the object; a plain call makes one.
        bool constructing = cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0;
        if (constructing && object != nullptr) {
            result = object;
        } else {
            result = JsObject_create(cx, JsObject_getObjectClass(cx), nullptr, nullptr);
            if (result == nullptr)
                return false;
        }
    }
    *rval = JsValue_fromObject(result);
    return true;
}

bool JsObject_withConstructor(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!strictWarning(cx, 158, u"With"))
        return false;
    bool constructing = cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0;
    // When there is no With object made for this call, one is created and returned. In a
    // constructing call the frame's object is filled in and *rval stays as it was.
    if (!constructing || object == nullptr || JsObject_getClass(object) != JsObject_getWithClass(cx)) {
        object = JsObject_newWithObject(cx, nullptr, nullptr, -1);
        if (object == nullptr)
            return false;
        *rval = JsValue_fromObject(object);
    }
    // The parent defaults to the scope chain of the current frame, so names not found on the
    // target are looked up where With was used. A second argument replaces it.
    JsObject* chain = cx->frame != nullptr && cx->frame->scopeChain != nullptr ? cx->frame->scopeChain
                                                                               : cx->globalObject;
    JsValue parent = JsValue_fromObject(chain);
    if (argc > 0) {
        JsObject* proto = nullptr;
        if (!JsObject_fromValue(cx, argv[0], &proto))
            return false;
        JsValue v = JsValue_fromObject(proto);
        // Goes through the property setter and not straight to the slot, so the access check and
        // the test for loops apply.
        if (!JsObject_setSlotProperty(cx, object, JsValue_fromInt(JsSlot_proto), &v))
            return false;
        if (argc > 1) {
            JsObject* p = nullptr;
            if (!JsObject_fromValue(cx, argv[1], &p))
                return false;
            parent = JsValue_fromObject(p);
        }
    }
    return JsObject_setSlotProperty(cx, object, JsValue_fromInt(JsSlot_parent), &parent);
}

JsObject* JsObject_newWithObject(JsContext* cx, JsObject* proto, JsObject* parent, int depth)
{
    const JsClass* cls = JsObject_getWithClass(cx);
    JsObject* object = JsObject_create(cx, cls, proto, parent);
    if (object == nullptr)
        return nullptr;
    // The private slot keeps the frame that made the object.
    object->slots[JsSlot_private] = reinterpret_cast<JsValue>(cx->frame) | 1;
    // The depth is stored as a tagged integer; callers outside a with statement, such as eval,
    // pass -1.
    object->slots[kWithDepthSlot] = JsValue_fromInt(depth);
    return object;
}

// Shared getter of __proto__ and __parent__. The id is the short id, which is at once the slot
// number and the access kind that checkAccess expects, so one number picks both the value and the
// check.
bool JsObject_getSlotProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    auto slot = static_cast<std::uint32_t>(JsValue_toInt(id));
    JsAtomState& atoms = cx->runtime->atomState;
    JsAtom* atom = slot == JsSlot_proto ? atoms.protoAtom : atoms.parentAtom;
    unsigned attrs = 0;
    return object->map->ops->checkAccess(cx, object, JsId_fromAtom(atom), slot, vp, &attrs);
}

bool JsObject_setSlotProperty(JsContext* cx, JsObject* object, JsId id, JsValue* vp)
{
    // Assigning a primitive is ignored without an error. Null has the object tag and goes on, so
    // it can cut the link.
    if (!JsValue_isObject(*vp))
        return true;
    auto slot = static_cast<std::uint32_t>(JsValue_toInt(id));
    JsObject* target = JsValue_toObject(*vp);
    if ((cx->options & JsOption_strict) != 0 && slot == JsSlot_parent && !strictWarning(cx, 158, u"__parent__"))
        return false;
    unsigned attrs = 0;
    // The write check gets a scratch value, so a hook that changes it does not alter the target.
    // The setPrototype or setParent operation below then refuses links that would close a loop.
    JsValue ignored = JsValue_void;
    if (!object->map->ops->checkAccess(cx, object, JsId_fromAtom(cx->runtime->atomState.protoAtom), 8, &ignored,
                                       &attrs))
        return false;
    return slot == JsSlot_proto ? object->map->ops->setPrototype(cx, object, slot, target)
                                : object->map->ops->setParent(cx, object, slot, target);
}

// Starts an enumeration just for the count it reports. It has to be ended too, since the state is
// linked into the runtime's list and owns memory; a failed start leaves the state null and there
// is nothing to end.
bool JsObject_getCount(JsContext* cx, JsObject* object, JsId, JsValue* vp)
{
    if ((cx->options & JsOption_strict) != 0 && !strictWarning(cx, 158, u"__count__"))
        return false;
    JsValue state = JsValue_null;
    JsId count = 0;
    bool ok = object->map->ops->enumerate(cx, object, JsEnumerate_start, &state, &count);
    if (ok)
        *vp = JsId_isInt(count) ? count : JsValue_fromInt(0);
    if (state != JsValue_null) {
        bool ended = object->map->ops->enumerate(cx, object, JsEnumerate_end, &state, nullptr);
        ok = ok && ended;
    }
    return ok;
}

// Without a finder the embedding uses no principals and access is granted. With one, a missing
// principal on either side or a missing subsume function refuses, so an unknown identity is not
// treated as allowed.
bool JsObject_checkPrincipalsAccess(JsContext* cx, JsObject* scope, void* principals, const char16_t* caller)
{
    JsPrincipalsFinder finder = cx->runtime->findObjectPrincipals;
    if (finder == nullptr)
        return true;
    auto* mine = static_cast<JsPrincipals*>(principals);
    JsPrincipals* theirs = finder(cx, scope);
    if (mine == nullptr || theirs == nullptr || mine->subsume == nullptr || !mine->subsume(mine, theirs))
        return reportNumberUtf16(cx, 146, caller);
    return true;
}

// Returns the scope to use, which may be the inner object of the one passed in, or null on
// failure; callers must go on with the result.
JsObject* JsObject_checkScopeChain(JsContext* cx, JsObject* scope, const char16_t* caller)
{
    auto innerHook = [](const JsObject* object) -> JsObjectOp {
        const JsClass* cls = JsObject_getClass(object);
        if ((cls->flags & JsClass_extended) == 0)
            return nullptr;
        return reinterpret_cast<const JsExtendedClass*>(cls)->innerObject;
    };
    if (scope == nullptr) {
        reportNumberUtf16(cx, 146, caller);
        return nullptr;
    }
    if (JsObjectOp inner = innerHook(scope)) {
        scope = inner(cx, scope);
        if (scope == nullptr)
            return nullptr;
    }
    // Each object on the chain that has an inner-object hook must be its own inner object. Code
    // bound to an outer object would otherwise follow whichever inner object is current later on.
    for (JsObject* at = scope; at != nullptr; at = JsObject_getParentSlot(at)) {
        if (JsObjectOp inner = innerHook(at)) {
            if (inner(cx, at) != at) {
                reportNumberUtf16(cx, 146, caller);
                return nullptr;
            }
        }
    }
    return scope;
}

// ---------------------------------------------------------------------------
// Object.prototype's methods

namespace {

// Natives can be called with a null object, and the this value then comes from argv[-1].
JsObject* thisObjectOf(JsValue* argv, JsObject* object)
{
    return object != nullptr ? object : JsValue_toObject(argv[-1]);
}

}  // namespace

bool JsObject_toString(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Language version 1.2 shows objects as their source text.
    if ((cx->version & 0xFFF) == 120)
        return JsObject_toSource(cx, object, argc, argv, rval);
    return classNameText(cx, object, argv, rval);
}

static bool classNameText(JsContext* cx, JsObject* object, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObjectOf(argv, object);
    if (self == nullptr)
        return reportNumberUtf16(cx, 39, u"");
    const char16_t* name = JsObject_getClass(self)->name;
    std::size_t nameLength = JsString_utf16Length(name);
    static constexpr char16_t kPrefix[] = u"[object ";
    // Eight characters for the prefix without its terminator. For the class name Array the length
    // is 8 + 5 + 1 = 14, the length of "[object Array]", and one more unit is allocated for the
    // NUL.
    constexpr std::size_t prefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;
    std::size_t length = prefixLength + nameLength + 1;
    auto* chars = static_cast<char16_t*>(Js_alloc(cx, (length + 1) * sizeof(char16_t)));
    if (chars == nullptr)
        return false;
    std::memcpy(chars, kPrefix, prefixLength * sizeof(char16_t));
    std::memcpy(chars + prefixLength, name, nameLength * sizeof(char16_t));
    chars[length - 1] = u']';
    chars[length] = 0;
    JsString* s = JsString_newFromChars(cx, chars, length, 0);
    // A successful string takes the buffer over; just on failure is it still ours to free.
    if (s == nullptr) {
        Js_free(cx, chars);
        return false;
    }
    *rval = JsValue_fromString(s);
    return true;
}

// Converts the this value with the ordinary string conversion, so an object's own toString decides
// the text.
bool JsObject_toLocaleString(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    JsString* s = JsString_fromValue(cx, argv[-1]);
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

bool JsObject_valueOf(JsContext*, JsObject* object, unsigned, JsValue* argv, JsValue* rval)
{
    *rval = JsValue_fromObject(thisObjectOf(argv, object));
    return true;
}

// Compiles and runs text in the caller's scope, in a scope passed as second argument, or, when
// called indirectly, with the this object put in front of the caller's scope. The caller's chains
// are changed for that last case and put back before returning.
bool JsObject_eval(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsFrame* fp = cx->frame;
    JsFrame* caller = JsDebug_getScriptedCaller(cx, fp);
    // The call is indirect when the script's current instruction is not the dedicated eval call,
    // for example when eval is reached through another name or as a method.
    bool indirect = caller != nullptr && caller->pc != nullptr && *caller->pc != JsOp_callEval;
    unsigned version = cx->version & 0xFFF;
    if (indirect && (version == 0 || version >= 130) &&
        !Js_reportErrorFlagsNumberUtf16(cx, JsReport_warning | JsReport_strict, kLookup, nullptr, 146, u"eval"))
        return false;
    // Anything but a string is returned as it is, so eval(42) gives 42.
    if (argc == 0 || !JsValue_isString(argv[0])) {
        *rval = argc > 0 ? argv[0] : JsValue_void;
        return true;
    }
    // The caller's local variables need an object before the text is compiled against its scope,
    // so a missing call object is made now.
    if (caller != nullptr && caller->variablesObject == nullptr && JsFunction_getCallObject(cx, caller, nullptr) == nullptr)
        return false;
    JsObject* scope = nullptr;
    if (argc >= 2) {
        if (!JsObject_fromValue(cx, argv[1], &scope))
            return false;
        // Storing the converted object back into the argument vector keeps it reachable during
        // compilation and execution.
        argv[1] = JsValue_fromObject(scope);
    }
    JsObject* thisObj = thisObjectOf(argv, object);
    JsObject* savedChain = nullptr;
    JsObject* savedVariables = nullptr;
    JsObject* with = nullptr;
    bool changed = false;
    bool ok = true;
    if (scope == nullptr) {
        if (indirect && thisObj != nullptr) {
            savedChain = caller->scopeChain;
            savedVariables = caller->variablesObject;
            // The this object goes in front of the chain by way of a With object, unless it is
            // already there. The early returns in this block come before either chain is changed,
            // so there is nothing to restore.
            if (thisObj != caller->scopeChain) {
                if (!JsObject_checkPrincipalsAccess(cx, thisObj, caller->script != nullptr ? caller->script->principals
                                                                                          : nullptr,
                                                    u"eval"))
                    return false;
                with = JsObject_newWithObject(cx, thisObj, caller->scopeChain, -1);
                if (with == nullptr)
                    return false;
                fp->scopeChain = caller->scopeChain = with;
                changed = true;
            }
            if (thisObj != caller->variablesObject) {
                // New variables declared by the text become properties of the this object.
                fp->variablesObject = caller->variablesObject = thisObj;
                changed = true;
            }
        }
        if (caller != nullptr)
            scope = caller->scopeChain;
    }
    JsScript* script = nullptr;
    if (scope != nullptr || caller == nullptr) {
        if (scope == nullptr)
            scope = cx->globalObject;
        scope = JsObject_checkScopeChain(cx, scope, u"eval");
    }
    // From here on a failure sets ok and falls through instead of returning, because the caller's
    // chains may have been swapped and must be restored at the end.
    if (scope == nullptr) {
        ok = false;
    } else {
        const char* fileName = nullptr;
        unsigned line = 0;
        // The text is given the caller's file name and current line, so that errors inside it
        // point at the eval call.
        if (caller != nullptr && caller->script != nullptr) {
            fileName = caller->script->fileName;
            line = JsScript_pcToLineNumber(cx, caller->script, caller->pc);
        }
        // Frames between this native's and the caller's run eval code: the
        // compiler looks through them for the function whose names it binds.
        for (JsFrame* at = fp; at != nullptr && at != caller; at = at->down)
            at->flags |= JsFrame_evalCode;
        JsString* text = JsValue_toString(argv[0]);
        const char16_t* chars = JsString_chars(text);
        // The text runs with the principals of the code that calls eval.
        JsPrincipals* principals = JsDebug_evalFramePrincipals(cx, fp, caller);
        script = chars != nullptr ? Js_compileUtf16ScriptForPrincipals(cx, scope, principals, chars,
                                                                       JsString_length(text), fileName, line)
                                  : nullptr;
        ok = script != nullptr;
        if (ok) {
            // Without a scope argument the code runs on the caller's chain as it is, not on the
            // object returned by JsObject_checkScopeChain, which served for compiling.
            if (argc < 2 && caller != nullptr)
                scope = caller->scopeChain;
            // Checked again for the compiled script's principals against the scope it is about to
            // run in, before any of it executes.
            ok = JsObject_checkPrincipalsAccess(cx, scope, script->principals, u"eval");
            if (ok)
                ok = JsInterp_execute(cx, scope, script, caller, JsFrame_evalCode, rval);
            // The script belongs to this call and is destroyed whether or not it ran.
            Js_destroyScript(cx, script);
        }
    }
    if (changed) {
        caller->scopeChain = savedChain;
        caller->variablesObject = savedVariables;
        // The With object's private slot holds a pointer to this frame. A closure made by the text
        // can keep the object alive after the frame is gone, so the pointer is cleared.
        if (with != nullptr)
            Js_setPrivate(cx, with, nullptr);
    }
    return ok;
}

// Uses the object's own lookup operation, so foreign objects and With objects answer through their
// tables. A missing argument is treated as undefined.
bool JsObject_hasOwnProperty(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObjectOf(argv, object);
    return JsObject_hasOwnPropertyThrough(cx, self, self->map->ops->lookupProperty,
                                          argc > 0 ? argv[0] : JsValue_void, rval);
}

bool JsObject_isPrototypeOfMethod(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    bool b = false;
    if (!JsObject_isDelegate(cx, thisObjectOf(argv, object), argc > 0 ? argv[0] : JsValue_void, &b))
        return false;
    *rval = JsValue_fromBoolean(b);
    return true;
}

bool JsObject_propertyIsEnumerable(JsContext* cx, JsObject* object, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObjectOf(argv, object);
    JsId id = 0;
    if (!Js_valueToId(cx, argc > 0 ? argv[0] : JsValue_void, &id))
        return false;
    JsValue element = JsValue_void;
    // Elements in a dense vector are enumerable by definition, and asking here avoids the lookup
    // that would turn the object sparse.
    if (JsDense_get(self, id, &element)) {
        *rval = JsValue_true;
        return true;
    }
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!self->map->ops->lookupProperty(cx, self, id, &holder, &node))
        return false;
    if (node == nullptr) {
        *rval = JsValue_false;
        return true;
    }
    // An inherited property gives false, except one that is shared and permanent on a native
    // holder, which counts as the object's own; for that one the real attribute is asked below.
    if (holder != self &&
        !(JsObject_isNative(cx, holder) &&
          (node->attributes & JsProp_sharedPermanent) == JsProp_sharedPermanent)) {
        dropProperty(cx, holder, node);
        *rval = JsValue_false;
        return true;
    }
    unsigned attrs = 0;
    // The node is passed along, so the holder answers without a second lookup, and it is released
    // afterwards here.
    bool ok = holder->map->ops->getAttributes(cx, holder, id, node, &attrs);
    dropProperty(cx, holder, node);
    if (ok)
        *rval = JsValue_fromBoolean((attrs & JsProp_enumerate) != 0);
    return ok;
}
