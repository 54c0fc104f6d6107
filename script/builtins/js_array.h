// The Array class: array objects (elements are ordinary properties keyed by
// index ids, "length" kept by the class's addProperty hook and a setter),
// Array.prototype's methods and sort, and the operations the engine uses to
// make and read arrays from native code.
#pragma once

#include "script/engine/scope.h"
#include "script/engine/value.h"

#include <cstddef>
#include <cstdint>

struct JsClass;
struct JsContext;
struct JsObject;

// The largest array length and the largest element index.
constexpr std::uint64_t JsArray_maxLength = 4294967295u;
// Loops over many indices call the context's branch callback once per this
// many steps, so that the host can stop a runaway script.
constexpr std::uint32_t JsArray_branchInterval = 4096;

JsObject* JsArray_initClass(JsContext* cx, JsObject* global);
// A new array of length elements, vector[i] (when given) as element i; null
// after a report (the newborn-object root is then cleared).
JsObject* JsArray_newObject(JsContext* cx, std::uint32_t length, JsValue* vector);
const JsClass* JsArray_getClass(JsContext* cx);
// "length" through the object's getProperty as ToUint32.
bool JsArray_getLength(JsContext* cx, JsObject* obj, std::uint32_t* lengthp);
bool JsArray_setLength(JsContext* cx, JsObject* obj, std::uint64_t length);
bool JsArray_initObject(JsContext* cx, JsObject* obj, std::uint32_t length, JsValue* vector);

// Whether id is an array index (0 to 4294967294) and which.
bool JsArray_idIsIndex(JsId id, std::uint32_t* indexp);
bool JsArray_indexToValue(JsContext* cx, std::uint64_t index, JsValue* vp);
bool JsArray_indexToId(JsContext* cx, std::uint64_t index, JsId* idp);
bool JsArray_hasProperty(JsContext* cx, JsObject* obj, JsId id, bool* existsp);
// The id of an existing element, 0 when the element does not exist.
bool JsArray_indexToExistingId(JsContext* cx, JsObject* obj, std::uint64_t index, JsId* idp);
// A length value (an integer from 0 to 4294967295); error 152 otherwise.
bool JsArray_valueToLength(JsContext* cx, JsValue v, std::uint32_t* lengthp);
// Stores vector[0 .. count-1] as elements 0 .. count-1 through setProperty.
bool JsArray_initElements(JsContext* cx, JsObject* obj, std::size_t count, JsValue* vector);

// The indices of obj's existing elements within [begin, end), ascending.
struct JsIndexList {
    std::uint32_t* items;
    std::size_t count;
    std::size_t capacity;
};
void JsIndexList_free(JsContext* cx, JsIndexList* list);
// Fills list from the property tables of obj and its prototypes when that
// gives the same answer as asking for each index (every object on the chain
// native and without a resolve hook); *usable says whether it did. False
// after a report (out of memory).
bool JsArray_collectIndices(JsContext* cx, JsObject* obj, std::uint64_t begin, std::uint64_t end, JsIndexList* list,
                            bool* usable);
// Called once per step of a long loop; false when the branch callback asks
// to stop.
bool JsArray_branchStep(JsContext* cx, std::uint64_t* steps);

// Natives (engine signature).
bool JsArray_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_toString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_toLocaleString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_join(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_reverse(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_sort(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_push(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_pop(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_shift(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_unshift(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_splice(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_concat(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsArray_slice(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);

// Sort: an in-place heap sort whose root is the last element of the range.
using JsArrayComparator = int (*)(const void* a, const void* b, void* arg);
void JsArray_heapSort(void* vector, std::size_t n, void* scratch, std::size_t size, JsArrayComparator cmp,
                      void* arg);
// The word that marks a missing element in a sort vector (no script value
// equals it).
constexpr JsValue JsArray_holeMarker = 22;
