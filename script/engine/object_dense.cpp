// Dense elements: the vector an array keeps its index properties in while
// they are plain and close together, and the turn to property records when
// they stop being so (object.h describes the forms).
#include "script/engine/object.h"

#include "script/builtins/js_array.h"
#include "script/engine/runtime.h"

#include <algorithm>
#include <cstring>

namespace {

// True when object->slots really has a place for the node's value: the node was given a slot, and
// that slot lies below the first free one of the scope's map. Callers test this before they index
// object->slots with node->slot.
bool slotInScope(const JsPropertyNode* node, const JsScope* scope)
{
    return node->slot != JsSlot_none && node->slot < scope->map.firstFreeSlot;
}

// Bytes for the header plus capacity values. Widening capacity to size_t first keeps the product
// from wrapping in 32 bits.
std::size_t vectorBytes(std::uint32_t capacity)
{
    return offsetof(JsDenseElements, values) + std::size_t{capacity} * sizeof(JsValue);
}

// Stores the vector's address with its low bit set as a tag, which relies on the block's alignment
// leaving that bit zero. It must run after each reallocation, since the block may have moved.
void setVector(JsObject* object, JsDenseElements* dense)
{
    object->slots[JsDense_slot] = reinterpret_cast<JsValue>(dense) | 1;
}

// The length a "length" slot holds (an integer or a collected double).
double lengthOf(JsValue v)
{
    if (JsValue_isInt(v))
        return static_cast<double>(JsValue_toInt(v));
    if (JsValue_isDouble(v))
        return *JsValue_toDoublePointer(v);
    return 0;
}

// Drops trailing holes so that the last element, when any, exists.
void trimHoles(JsDenseElements* dense)
{
    // Example: with values a, hole, hole the count goes 3, 2, 1 and holes goes 2, 1, 0. A vector
    // of holes alone ends with both at 0.
    while (dense->count > 0 && dense->values[dense->count - 1] == JsDense_hole) {
        --dense->count;
        --dense->holes;
    }
}

}  // namespace

// Returning true with *storedp false means the element cannot live in the vector and the caller
// has to store it another way; false means that memory ran out while growing. The prototype chain
// is not looked at here, so JsDense_set checks it first.
bool JsDense_store(JsContext* cx, JsObject* object, std::uint32_t index, JsValue v, bool* storedp)
{
    *storedp = false;
    if (!JsObject_isDense(object) || index > static_cast<std::uint32_t>(JsValue_intMax))
        return true;
    JsScope* scope = JsObject_scope(object);
    // An object still using another object's scope, or one whose scope is sealed, is left
    // untouched here.
    if (scope->object != object || (scope->flags & JsScope_sealed) != 0)
        return true;
    JsDenseElements* dense = JsObject_denseElements(object);
    if (dense != nullptr && index < dense->count) {
        // Filling a hole makes it an element, so the hole count drops before the value is
        // overwritten.
        if (dense->values[index] == JsDense_hole)
            --dense->holes;
        dense->values[index] = v;
        // The value replaced may have been the last reference to something, so the collector is
        // told there may be garbage.
        cx->runtime->gcPoke = true;
        *storedp = true;
        return true;
    }
    std::uint32_t lengthSlot = 0;
    if (dense != nullptr) {
        lengthSlot = dense->lengthSlot;
    } else {
        // The vector keeps "length"'s slot: an object without one (still
        // being made) stores its elements as records.
        JsPropertyNode* node = JsScope_lookup(cx, scope, JsId_fromAtom(cx->runtime->atomState.lengthAtom));
        if (node == nullptr || !slotInScope(node, scope))
            return true;
        lengthSlot = node->slot;
    }
    std::uint32_t count = dense != nullptr ? dense->count : 0;
    double length = lengthOf(object->slots[lengthSlot]);
    // Two ways to stay dense: the index lies less than the gap limit past the count, or it lies
    // inside a length already set that is itself within the presized limit. The sum is done in 64
    // bits so that a large count cannot wrap.
    bool fits = std::uint64_t{index} < std::uint64_t{count} + JsDense_gapLimit ||
                (index < length && length <= JsDense_presizedLimit);
    if (!fits)
        return true;
    std::uint32_t capacity = dense != nullptr ? dense->capacity : 0;
    if (index >= capacity) {
        // Growth doubles, with a floor of 8 and room for the index at least: capacity 8 and index
        // 8 give 16, capacity 8 and index 100 give 101, and a first store at 0 gives 8.
        std::uint64_t grown = std::max<std::uint64_t>({std::uint64_t{index} + 1, std::uint64_t{capacity} * 2, 8});
        grown = std::min<std::uint64_t>(grown, static_cast<std::uint64_t>(JsValue_intMax) + 1);
        auto* bigger = static_cast<JsDenseElements*>(Js_realloc(cx, dense, vectorBytes(static_cast<std::uint32_t>(grown))));
        if (bigger == nullptr)
            return false;
        // A new block's header is uninitialised, so it is filled before dense->count is read
        // below; a regrown block keeps its old header.
        if (dense == nullptr) {
            bigger->count = 0;
            bigger->holes = 0;
            bigger->lengthSlot = lengthSlot;
        }
        dense = bigger;
        dense->capacity = static_cast<std::uint32_t>(grown);
        setVector(object, dense);
    }
    // The slots between the old count and the index were never written or hold stale values, so
    // they become holes before the count takes them in.
    for (std::uint32_t i = dense->count; i < index; ++i)
        dense->values[i] = JsDense_hole;
    // Uses the old count, so it must come before the count is updated: count 3 and index 6 add 3
    // holes and leave a count of 7. An append adds none.
    dense->holes += index - dense->count;
    dense->values[index] = v;
    dense->count = index + 1;
    // Length only moves up here; filling an index inside a presized array leaves it alone.
    if (index >= length)
        object->slots[lengthSlot] = JsValue_fromInt(static_cast<std::intptr_t>(index) + 1);
    cx->runtime->gcPoke = true;
    *storedp = true;
    return true;
}

bool JsDense_set(JsContext* cx, JsObject* object, JsId id, JsValue v, bool* storedp)
{
    *storedp = false;
    if (!JsId_isInt(id) || JsValue_toInt(id) < 0 || !JsObject_isDense(object))
        return true;
    // An element the object already has hides whatever its prototypes hold, so it is overwritten
    // without walking the chain.
    if (JsDense_overwrite(cx, object, id, v)) {
        *storedp = true;
        return true;
    }
    // When a prototype may have the id, this returns true with *storedp still false, so the caller
    // can take the general path.
    return !JsDense_protoChainLacks(cx, object, id) ||
           JsDense_store(cx, object, static_cast<std::uint32_t>(JsValue_toInt(id)), v, storedp);
}

bool JsDense_remove(JsContext* cx, JsObject* object, JsId id)
{
    JsValue ignored = JsValue_void;
    // False means nothing was removed: the id is no element of the vector, or the scope is sealed.
    if (!JsDense_get(object, id, &ignored) || (JsObject_scope(object)->flags & JsScope_sealed) != 0)
        return false;
    JsDenseElements* dense = JsObject_denseElements(object);
    dense->values[JsValue_toInt(id)] = JsDense_hole;
    ++dense->holes;
    // Removing the last element can expose older holes: a, hole, b without b shrinks from count 3
    // to count 1.
    trimHoles(dense);
    cx->runtime->gcPoke = true;
    return true;
}

// Turns each element into a property record and then drops the vector. False leaves the elements
// in the vector, still dense.
bool JsObject_makeSparse(JsContext* cx, JsObject* object)
{
    if (!JsObject_isDense(object))
        return true;
    JsDenseElements* dense = JsObject_denseElements(object);
    if (dense == nullptr) {
        object->slots[JsDense_slot] = JsValue_false;
        return true;
    }
    JsScope* scope = JsScope_getMutable(cx, object);
    if (scope == nullptr)
        return false;
    const JsClass* cls = JsObject_getClass(object);
    unsigned attributes = JsProp_enumerate | ((cls->flags & JsClass_shareAllProperties) != 0 ? unsigned{JsProp_shared} : 0u);
    // Each element is in both forms until the last is added, so that a
    // failure can take the records back off (newest first, which needs no
    // memory) and leave the object as it was.
    for (std::uint32_t i = 0; i < dense->count; ++i) {
        if (dense->values[i] == JsDense_hole)
            continue;
        JsId id = JsId_fromInt(static_cast<std::intptr_t>(i));
        JsPropertyNode* node =
            JsScope_addProperty(cx, scope, id, cls->getProperty, cls->setProperty, JsSlot_none, attributes, 0, 0);
        if (node == nullptr) {
            // Starts below i, whose own record was never added, and skips holes, which got none.
            for (std::uint32_t k = i; k-- > 0;) {
                if (dense->values[k] != JsDense_hole)
                    (void)JsScope_removeProperty(cx, scope, JsId_fromInt(static_cast<std::intptr_t>(k)));
            }
            return false;
        }
        if (slotInScope(node, scope))
            object->slots[node->slot] = dense->values[i];
    }
    // The slot gives up the pointer before the block is freed, so the object never refers to freed
    // memory.
    object->slots[JsDense_slot] = JsValue_false;
    Js_free(cx, dense);
    return true;
}

void JsDense_truncate(JsContext* cx, JsObject* object, std::uint32_t newCount)
{
    JsDenseElements* dense = JsObject_denseElements(object);
    if (dense == nullptr || newCount >= dense->count)
        return;
    // Holes being cut off leave the hole count while the old count still bounds them.
    for (std::uint32_t i = newCount; i < dense->count; ++i)
        dense->holes -= dense->values[i] == JsDense_hole ? 1 : 0;
    dense->count = newCount;
    trimHoles(dense);
    cx->runtime->gcPoke = true;
    // A vector left mostly empty gives its room back (kept when that fails).
    if (dense->capacity > 64 && dense->count < dense->capacity / 4) {
        std::uint32_t fitted = std::max<std::uint32_t>(dense->count * 2, 8);
        auto* smaller = static_cast<JsDenseElements*>(Js_realloc(cx, dense, vectorBytes(fitted)));
        if (smaller != nullptr) {
            smaller->capacity = fitted;
            setVector(object, smaller);
        }
    }
}

// True only when no prototype can supply the id. Anything that cannot be settled by looking, such
// as a non-native prototype or a class whose resolve hook might define the property on demand,
// counts as possibly having it.
bool JsDense_protoChainLacks(JsContext* cx, JsObject* object, JsId id)
{
    for (JsObject* proto = JsObject_getProto(object); proto != nullptr; proto = JsObject_getProto(proto)) {
        if (!JsObject_isNative(cx, proto))
            return false;
        const JsClass* cls = JsObject_getClass(proto);
        if ((cls->resolve != nullptr && cls->resolve != Js_resolveStub) || (cls->flags & JsClass_newResolve) != 0)
            return false;
        JsValue ignored = JsValue_void;
        if (JsDense_get(proto, id, &ignored) || JsScope_lookup(cx, JsObject_scope(proto), id) != nullptr)
            return false;
    }
    return true;
}

// Puts array indexes first in numeric order and leaves the other ids behind them in their given
// order: b, 10, a, 2 becomes 2, 10, b, a.
void JsDense_orderIds(JsId* ids, std::size_t count)
{
    std::uint32_t index = 0;
    auto isIndex = [&](JsId id) { return JsArray_idIsIndex(id, &index); };
    JsId* named = std::stable_partition(ids, ids + count, isIndex);
    std::stable_sort(ids, named, [](JsId a, JsId b) {
        std::uint32_t ia = 0, ib = 0;
        JsArray_idIsIndex(a, &ia);
        JsArray_idIsIndex(b, &ib);
        return ia < ib;
    });
}

void JsDense_mark(JsContext* cx, JsObject* object)
{
    JsDenseElements* dense = JsObject_denseElements(object);
    if (dense == nullptr)
        return;
    // Stops at count, because the slots beyond it up to capacity may be uninitialised.
    for (std::uint32_t i = 0; i < dense->count; ++i) {
        if (JsValue_isGcThing(dense->values[i]))
            JsGc_markValue(cx, dense->values[i]);
    }
}

void JsDense_finalize(JsContext* cx, JsObject* object)
{
    JsDenseElements* dense = JsObject_denseElements(object);
    if (dense == nullptr)
        return;
    object->slots[JsDense_slot] = JsValue_void;
    Js_free(cx, dense);
}
