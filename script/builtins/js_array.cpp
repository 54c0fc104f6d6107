// The Array class: the index rule, the self-kept "length", the constructor,
// join and its three callers, and the generic methods reverse, push, pop,
// shift, unshift, splice, concat and slice (sort: js_array_sort.cpp).
//
// Lengths and moved positions are computed in 64 bits: a result beyond
// 4294967295 is error 152 instead of a length that wraps round and deletes
// every element. Loops over index ranges visit only the elements that exist
// when the property tables can say which (so a sparse array with a length
// of four billion is handled at once), and call the branch callback every
// few thousand steps otherwise.
#include "script/builtins/js_array.h"

#include "script/engine/atom.h"
#include "script/engine/chained_hash.h"
#include "script/engine/class_api.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// reportBadLength raises it in two cases: a value that is no valid length, and a result that would
// pass the limit.
constexpr unsigned kBadLength = 152;
// Ranges up to this size are walked index by index, as written; larger
// ones through the property tables when they can be.
constexpr std::uint64_t kWalkLimit = 8192;
// Bit in the object's sharp-table entry, set while a plain or locale join of that object runs. A
// nested join that meets it gives the empty string, which ends the recursion of an array that
// contains itself.
constexpr std::uintptr_t kSharpBusy = 2;
// Bit set in source mode once the object's label has been written. A later visit in the same pass
// then writes the label alone and not the contents again.
constexpr std::uintptr_t kSharpPrinted = 1;

bool arrayAddProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool arrayConvert(JsContext* cx, JsObject* obj, JsType type, JsValue* vp);

std::uint32_t arrayMark(JsContext* cx, JsObject* obj, void*)
{
    JsDense_mark(cx, obj);
    return 0;
}

void arrayFinalize(JsContext* cx, JsObject* obj)
{
    JsDense_finalize(cx, obj);
}

// Elements live in a dense vector while they can (object.h).
const JsClass kArrayClass = [] {
    JsClass c{};
    c.name = u"Array";
    c.flags = JsClass_denseElements | JsClass_reservedSlots(1);
    c.mark = arrayMark;
    // This hook keeps "length" above the highest index: it runs for a newly added property and
    // raises the length when the new index lies at or past it.
    c.addProperty = arrayAddProperty;
    c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = arrayConvert;
    c.finalize = arrayFinalize;
    return c;
}();
// Both names must stand for one value, or a hole stored under one name would be taken for an
// ordinary element where the other is tested.
static_assert(JsArray_holeMarker == JsDense_hole);

// The last column counts the spare slots after the arguments that a method uses as scratch.
// reverse takes argv[argc] and argv[argc + 1], so it asks for 2; shift and slice take argv[argc]
// and ask for 1. A method that starts to use such a slot must raise its number here, or it writes
// past its arguments.
const JsFunctionSpec kArrayMethods[] = {
    {u"toSource", JsArray_toSource, 0, 0, 0},
    {u"toString", JsArray_toString, 0, 0, 0},
    {u"toLocaleString", JsArray_toLocaleString, 0, 0, 0},
    {u"join", JsArray_join, 1, JsFun_generic, 0},
    {u"reverse", JsArray_reverse, 0, JsFun_generic, 2},
    {u"sort", JsArray_sort, 1, JsFun_generic, 2},
    {u"push", JsArray_push, 1, JsFun_generic, 0},
    {u"pop", JsArray_pop, 0, JsFun_generic, 0},
    {u"shift", JsArray_shift, 0, JsFun_generic, 1},
    {u"unshift", JsArray_unshift, 1, JsFun_generic, 1},
    {u"splice", JsArray_splice, 2, JsFun_generic, 1},
    {u"concat", JsArray_concat, 1, JsFun_generic, 1},
    {u"slice", JsArray_slice, 2, JsFun_generic, 1},
    {nullptr, nullptr, 0, 0, 0},
};

// The low 12 bits of the version are compared, so flags above them make no difference. Under 120
// several results differ: Array(3) holds the element 3, push returns the last item pushed, and
// splice of a single element returns that element and not an array.
bool isVersion120(JsContext* cx)
{
    return (cx->version & 0xFFF) == 120;
}

bool reportBadLength(JsContext* cx)
{
    Js_reportErrorNumber(cx, kLookup, nullptr, kBadLength);
    return false;
}

JsId lengthId(JsContext* cx)
{
    return JsId_fromAtom(cx->runtime->atomState.lengthAtom);
}

// Element reads and writes take a dense array's vector when they can.
bool getElement(JsContext* cx, JsObject* obj, std::uint64_t index, JsValue* vp)
{
    // A false from JsDense_get is not a failure. It means that the vector has no answer, and the
    // read goes on through the property operations. The bound comes first because only an index up
    // to JsValue_intMax fits an integer id.
    if (index <= static_cast<std::uint64_t>(JsValue_intMax) &&
        JsDense_get(obj, JsId_fromInt(static_cast<std::intptr_t>(index)), vp))
        return true;
    JsId id = 0;
    return JsArray_indexToId(cx, index, &id) && obj->map->ops->readProperty(cx, obj, id, vp);
}

bool setElement(JsContext* cx, JsObject* obj, std::uint64_t index, JsValue v)
{
    if (index <= static_cast<std::uint64_t>(JsValue_intMax)) {
        bool stored = false;
        // Two outcomes are kept apart here: a false return is an error to pass on, while true with
        // stored still false means that the vector did not take the element and the general write
        // must do it.
        if (!JsDense_set(cx, obj, JsId_fromInt(static_cast<std::intptr_t>(index)), v, &stored))
            return false;
        if (stored)
            return true;
    }
    JsId id = 0;
    return JsArray_indexToId(cx, index, &id) && obj->map->ops->writeProperty(cx, obj, id, &v);
}

bool deleteElement(JsContext* cx, JsObject* obj, std::uint64_t index)
{
    JsId id = 0;
    JsValue ignored = JsValue_void;
    return JsArray_indexToId(cx, index, &id) && obj->map->ops->removeProperty(cx, obj, id, &ignored);
}

// Reads element index when it exists: *existsp says whether it did.
bool getExistingElement(JsContext* cx, JsObject* obj, std::uint64_t index, bool* existsp, JsValue* vp)
{
    JsId id = 0;
    // Zero stands for "absent", so this relies on no real id being zero, that of index 0 included.
    // The lookup follows the prototype chain, so an inherited element counts as existing.
    if (!JsArray_indexToExistingId(cx, obj, index, &id))
        return false;
    *existsp = id != 0;
    *vp = JsValue_void;
    return id == 0 || obj->map->ops->readProperty(cx, obj, id, vp);
}

// Moves element from to position to: set when it exists, deleted when not.
bool moveElement(JsContext* cx, JsObject* obj, std::uint64_t from, std::uint64_t to, JsValue* scratch)
{
    bool exists = false;
    if (!getExistingElement(cx, obj, from, &exists, scratch))
        return false;
    // The delete keeps holes as holes. Moving the hole at 1 in [a, , c] up to 2 must remove c;
    // without the delete the old value would stay at the target. An inherited source element
    // becomes an own element of the target position.
    return exists ? setElement(cx, obj, to, *scratch) : deleteElement(cx, obj, to);
}

bool indexListAdd(JsContext* cx, JsIndexList* list, std::uint32_t index)
{
    // The capacity runs 16, 32, 64 and so on. When the allocation fails, the old block stays in
    // the list and the caller has to free it.
    if (list->count == list->capacity) {
        std::size_t grown = list->capacity < 16 ? 16 : list->capacity * 2;
        auto* items = static_cast<std::uint32_t*>(Js_realloc(cx, list->items, grown * sizeof(std::uint32_t)));
        if (items == nullptr)
            return false;
        list->items = items;
        list->capacity = grown;
    }
    list->items[list->count++] = index;
    return true;
}

// Visits the indices of [begin, end) that may matter, in ascending or
// descending order: the existing ones (and their images shifted by the
// given offsets, for moves) when the property tables can tell, otherwise
// every index. visit(index) returns false to stop with failure.
template <typename Visit>
bool forEachIndex(JsContext* cx, JsObject* obj, std::uint64_t begin, std::uint64_t end, bool descending,
                  std::int64_t shift, Visit visit)
{
    // Setting a longer length arrives here with begin above end, as there is nothing to delete.
    // Without this test the unsigned difference below would wrap to a huge range.
    if (end <= begin)
        return true;
    std::uint64_t steps = 0;
    if (end - begin > kWalkLimit) {
        JsIndexList list{};
        bool usable = false;
        std::uint64_t lo = begin, hi = end;
        // For a move, the table scan must cover the targets too. With shift 2 over [0, 10000) it
        // covers [0, 10002); with shift -2 over [50, 10000) it starts at 48.
        if (shift > 0) {
            hi = end + static_cast<std::uint64_t>(shift);
        } else if (shift < 0) {
            std::uint64_t back = static_cast<std::uint64_t>(-shift);
            lo = begin > back ? begin - back : 0;
        }
        // The cap keeps collected indices below JsArray_maxLength, so they fit the 32-bit items of
        // the list.
        if (!JsArray_collectIndices(cx, obj, lo, std::min<std::uint64_t>(hi, JsArray_maxLength), &list, &usable))
            return false;
        if (usable) {
            // Sources that exist, and sources whose target exists.
            std::size_t n = list.count;
            // With shift 2, an element at 7 adds source 5. If 5 is a hole, the visit deletes 7,
            // which a walk over existing sources alone would miss. n is fixed before the loop
            // because the additions go to the end of the same list; they must not be shifted
            // again.
            for (std::size_t i = 0; i < n && shift != 0; ++i) {
                std::int64_t source = static_cast<std::int64_t>(list.items[i]) - shift;
                if (source >= static_cast<std::int64_t>(begin) && source < static_cast<std::int64_t>(end) &&
                    !indexListAdd(cx, &list, static_cast<std::uint32_t>(source))) {
                    JsIndexList_free(cx, &list);
                    return false;
                }
            }
            // The collected indices come in table order, and one index can appear several times,
            // through a prototype or as an added source. Sorting and dropping duplicates gives one
            // visit per index, in the order that moves depend on.
            std::sort(list.items, list.items + list.count);
            std::size_t unique = static_cast<std::size_t>(std::unique(list.items, list.items + list.count) - list.items);
            bool ok = true;
            for (std::size_t k = 0; ok && k < unique; ++k) {
                std::uint64_t index = list.items[descending ? unique - 1 - k : k];
                // The scan was widened to take in targets, so the list can hold indices that are
                // no sources; they are passed over. The list is a snapshot: an element that script
                // adds during the walk is not visited, and one that it removes is found missing by
                // the visits that test for existence.
                if (index < begin || index >= end)
                    continue;
                ok = JsArray_branchStep(cx, &steps) && visit(index);
            }
            JsIndexList_free(cx, &list);
            return ok;
        }
    }
    // The plain walk serves short ranges and objects whose tables cannot be relied on. It may take
    // billions of steps, so the branch step is what lets such a loop be stopped.
    for (std::uint64_t k = 0; k < end - begin; ++k) {
        std::uint64_t index = descending ? end - 1 - k : begin + k;
        if (!JsArray_branchStep(cx, &steps) || !visit(index))
            return false;
    }
    return true;
}

// The integer argument clamped as splice and slice clamp their positions.
bool relativePosition(JsContext* cx, JsValue v, std::uint64_t length, std::uint64_t* posp)
{
    // For length 5, -2 becomes 3, -9 becomes 0 and 9 becomes 5. The result is therefore between 0
    // and length, both included, and callers can subtract it from the length without wrapping.
    double d = 0;
    if (!JsNumber_fromValue(cx, v, &d))
        return false;
    d = JsNumber_doubleToInteger(d);
    if (d < 0) {
        d += static_cast<double>(length);
        if (d < 0)
            d = 0;
    } else if (d > static_cast<double>(length)) {
        d = static_cast<double>(length);
    }
    *posp = static_cast<std::uint64_t>(d);
    return true;
}

// ---------------------------------------------------------------------------
// Class hooks and the length property

bool valueIsIndex(JsValue v, std::uint32_t* indexp);

// Class hooks receive ids in their value form (an atom's string).
bool arrayAddProperty(JsContext* cx, JsObject* obj, JsId id, JsValue*)
{
    std::uint32_t index = 0;
    // Names that are no index, "length" itself among them, leave the length alone. This also lets
    // JsArray_initObject define "length" without this hook reading it before it exists.
    if (!valueIsIndex(id, &index))
        return true;
    std::uint32_t length = 0;
    if (!JsArray_getLength(cx, obj, &length))
        return false;
    if (index < length)
        return true;
    // On an array of length 3, adding element 7 sets the length to 8. The highest index is
    // 4294967294, so index + 1 still fits the length limit.
    return JsArray_setLength(cx, obj, std::uint64_t{index} + 1);
}

bool arrayConvert(JsContext* cx, JsObject* obj, JsType type, JsValue* vp)
{
    if (!isVersion120(cx))
        return JsObject_tryValueOf(cx, obj, type, vp);
    // Under version 120, types other than number and boolean leave *vp as the caller set it and
    // still report success. A number is the array's length, and a boolean tells whether the array
    // has a length above zero.
    if (type != JsType_number && type != JsType_boolean)
        return true;
    std::uint32_t length = 0;
    if (!JsArray_getLength(cx, obj, &length))
        return false;
    if (type == JsType_boolean) {
        *vp = JsValue_fromBoolean(length > 0);
        return true;
    }
    return JsArray_indexToValue(cx, length, vp);
}

// Its address matters as much as its action: plainLengthSlot compares a property's getter with it
// to tell whether the length slot may be read directly. For an array the class hook called here is
// the stub.
bool lengthGetter(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    return JsObject_getClass(obj)->getProperty(cx, obj, id, vp);
}

// Runs when "length" is written, and drops the elements at or past the new length. The old length
// is still readable here, because the new value is handed back through vp and not yet stored.
bool lengthSetter(JsContext* cx, JsObject* obj, JsId, JsValue* vp)
{
    std::uint32_t newLength = 0;
    if (!JsArray_valueToLength(cx, *vp, &newLength))
        return false;
    std::uint32_t oldLength = 0;
    if (!JsArray_getLength(cx, obj, &oldLength))
        return false;
    if (JsObject_isDense(obj)) {
        // The scope holds no elements while the vector does.
        JsDense_truncate(cx, obj, newLength);
        // The checked number replaces what was assigned, so a length given as the text "5" is kept
        // as the integer 5. plainLengthSlot needs an integer in the slot.
        return JsArray_indexToValue(cx, newLength, vp);
    }
    // Deletes from the top down: cutting length 10 to 4 removes 9, then 8, down to 4. A longer new
    // length gives an empty range and deletes nothing.
    if (!forEachIndex(cx, obj, newLength, oldLength, true, 0,
                      [&](std::uint64_t index) { return deleteElement(cx, obj, index); }))
        return false;
    return JsArray_indexToValue(cx, newLength, vp);
}

// ---------------------------------------------------------------------------
// Join

enum class JoinMode { plain, locale, source };

// Spare units a finished join may keep without giving them back.
constexpr std::size_t kJoinSlack = 4096;

// A growing UTF-16 text, doubled as it grows and handed to the string.
struct JoinText {
    JsContext* cx;
    // Owned by this struct until JsString_newFromChars succeeds. There is no destructor, so a
    // failing path that may hold a buffer must call release().
    char16_t* chars = nullptr;
    // Units written so far, without the terminator. joinWorker writes that at chars[length], so
    // the capacity must exceed the length at the end.
    std::size_t length = 0;
    std::size_t capacity = 0;

    bool reserve(std::uint64_t more)
    {
        // Computed in 64 bits so that a large request cannot wrap. The margin of 4 above the
        // string limit matches the 4 spare units that append and the element loop ask for beyond
        // their text.
        std::uint64_t need = std::uint64_t{length} + more;
        if (need > JsString_maxLength + 4) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        if (need <= capacity)
            return true;
        std::uint64_t grown = capacity < 64 ? 64 : capacity;
        // Starting from 64 units or the present capacity, so a first need of 70 gives 128.
        // Doubling keeps the total copying in proportion to the final length.
        while (grown < need)
            grown *= 2;
        // Near the script heap's limit: half the room left, or what is needed.
        if (!Js_heapHasRoom(cx->runtime, static_cast<std::size_t>(grown - capacity) * sizeof(char16_t)))
            grown = std::max(need, capacity + Js_heapRoom(cx->runtime) / (2 * sizeof(char16_t)));
        auto* bigger = static_cast<char16_t*>(Js_realloc(cx, chars, static_cast<std::size_t>(grown) * sizeof(char16_t)));
        if (bigger == nullptr)
            return false;
        chars = bigger;
        capacity = static_cast<std::size_t>(grown);
        return true;
    }
    void put(const char16_t* units, std::size_t n)
    {
        // Room is not checked here, so the caller must have reserved it. The test for zero avoids
        // memcpy with a null pointer, which is undefined even when nothing is copied.
        if (n != 0)
            std::memcpy(chars + length, units, n * sizeof(char16_t));
        length += n;
    }
    bool append(const char16_t* units, std::size_t n) { return reserve(n + 4) && (put(units, n), true); }
    // Room for exactly n more units (and the terminator), for a text whose
    // length is known before it is written.
    bool reserveExact(std::uint64_t n)
    {
        std::uint64_t need = std::uint64_t{length} + n + 1;
        if (need > JsString_maxLength + 4) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        if (need <= capacity)
            return true;
        auto* bigger = static_cast<char16_t*>(Js_realloc(cx, chars, static_cast<std::size_t>(need) * sizeof(char16_t)));
        if (bigger == nullptr)
            return false;
        chars = bigger;
        capacity = static_cast<std::size_t>(need);
        return true;
    }
    void release()
    {
        if (chars != nullptr)
            Js_free(cx, chars);
        chars = nullptr;
    }
};

// The decimal text of a tagged integer into digits (12 units suffice);
// returns its length.
std::size_t intText(std::intptr_t value, char16_t* digits)
{
    char16_t reversed[12];
    std::size_t n = 0;
    // Subtracting from zero in unsigned arithmetic gives the right magnitude even for the most
    // negative value, whose signed negation would overflow.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Digits come out lowest first and are turned round below: -305 yields 5, 0, 3, then "-305"
    // with length 4. Testing at the end makes zero give "0" and not an empty text.
    do {
        reversed[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (value < 0)
        digits[length++] = u'-';
    while (n > 0)
        digits[length++] = reversed[--n];
    return length;
}

// The length of a plain join of a dense array whose elements are all
// integers, strings, undefined, null or holes (texts that need no call and
// make no string), or -1 for any other: the text is then made in one
// block of the right size, not grown by doubling.
std::int64_t plainJoinLength(const JsDenseElements* dense, std::uint32_t length, std::size_t sepLength)
{
    // Separators are counted from the array's length and not from the vector's count, as missing
    // elements at the end have separators too. [1, "ab"] with length 4 and "," needs 3 + 1 + 2 = 6
    // units, for "1,ab,,".
    std::uint64_t total = length > 0 ? std::uint64_t{length - 1} * sepLength : 0;
    char16_t digits[12];
    // The sum is a forecast: a hole can read an inherited value when the join reaches it. The
    // element loop therefore still reserves before it writes, and a wrong forecast costs a
    // reallocation and nothing more.
    for (std::uint32_t i = 0; i < dense->count; ++i) {
        JsValue v = dense->values[i];
        if (JsValue_isInt(v))
            total += intText(JsValue_toInt(v), digits);
        else if (JsValue_isString(v))
            total += JsString_length(JsValue_toString(v));
        else if (v != JsValue_void && v != JsValue_null && v != JsDense_hole)
            return -1;
    }
    return static_cast<std::int64_t>(total);
}

// The text of one element, or null after a report.
JsString* elementText(JsContext* cx, JsValue v, JoinMode mode, JsValue* scratch)
{
    // In source mode undefined and null are spelled out by JsString_valueToSource, except under
    // version 120, where they are empty as in the other modes.
    if ((mode != JoinMode::source || isVersion120(cx)) && (v == JsValue_void || v == JsValue_null))
        return cx->runtime->emptyString;
    if (mode == JoinMode::locale) {
        // A primitive has to become an object before its method can be called. scratch is a rooted
        // slot of joinWorker; the new object may have no other holder while the script method
        // runs.
        JsObject* object = nullptr;
        if (!JsObject_fromValue(cx, v, &object))
            return nullptr;
        if (object != nullptr) {
            *scratch = JsValue_fromObject(object);
            if (!JsObject_tryMethod(cx, object, cx->runtime->atomState.toLocaleStringAtom, 0, nullptr, &v))
                return nullptr;
        }
        return JsString_fromValue(cx, v);
    }
    if (mode == JoinMode::source)
        return JsString_valueToSource(cx, v);
    return JsString_fromValue(cx, v);
}

bool joinWorker(JsContext* cx, JsObject* obj, JsString* separator, JoinMode mode, JsValue* rval)
{
    // Joining an element that is itself an array comes back into this function, so deep nesting
    // must stop before the native stack runs out.
    if (!JsInterp_checkStackGuard(cx))
        return false;
    std::uint32_t length = 0;
    if (!JsArray_getLength(cx, obj, &length))
        return false;
    std::size_t sepLength = JsString_length(separator);
    // A text with length - 1 separators would pass the string limit.
    if (length > 1 && std::uint64_t{length - 1} * sepLength > JsString_maxLength) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    JsString* label = nullptr;
    ChainedHashEntry* entry = JsObject_enterSharp(cx, obj, mode == JoinMode::source, &label);
    if (entry == nullptr)
        return false;
    auto word = [&]() { return reinterpret_cast<std::uintptr_t>(entry->value); };
    auto setWord = [&](std::uintptr_t w) { entry->value = reinterpret_cast<void*>(w); };
    bool entered = (word() & kSharpPrinted) == 0;  // the depth was raised
    // Once the entry has been taken, each exit has to undo the raised depth. The one return that
    // does not call this is for an object already printed, where entered is false and the call
    // would do nothing.
    auto leave = [&]() {
        if (entered)
            JsObject_leaveSharp(cx);
    };
    JoinText text{cx};
    // Values and texts made on the way stay rooted until the end.
    JsValue roots[5] = {label != nullptr ? JsValue_fromString(label) : JsValue_void, JsValue_void, JsValue_void,
                        JsValue_void, JsValue_fromString(separator)};
    // The slots hold the label, the current element, its text, the object that elementText
    // converts, and the separator. The root points into this stack frame, so it must be popped
    // before each return below.
    JsTempValueRoot root{};
    root.count = 5;
    root.array = roots;
    JsContext_pushTempRoot(cx, &root);
    bool ok = true;
    if (mode == JoinMode::source) {
        // The object's contents were already written under this label, so the label is the whole
        // text. On the first labelled visit the label goes in front of the opening bracket and the
        // bit is set before any element is read, so that a cycle finds it.
        if ((word() & kSharpPrinted) != 0) {
            JsContext_popTempRoot(cx, &root);
            *rval = JsValue_fromString(label);
            return true;
        }
        if (label != nullptr) {
            setWord(word() | kSharpPrinted);
            ok = text.append(JsString_chars(label), JsString_length(label));
        }
        ok = ok && text.append(u"[", 1);
    } else {
        // With a = [1, a], the inner join of a finds the busy bit and gives "", so the outer
        // result is "1,". The array of length 0 also ends here, before a buffer is made.
        if ((word() & kSharpBusy) != 0 || length == 0) {
            leave();
            JsContext_popTempRoot(cx, &root);
            *rval = JsValue_fromString(cx->runtime->emptyString);
            return true;
        }
        setWord(word() | kSharpBusy);
    }
    // With an empty separator, holes add nothing to a plain text: a very
    // sparse array is read only where it has elements.
    JsIndexList list{};
    bool sparse = false;
    // A class with its own getProperty hook could supply values for indices that are not in the
    // tables, so the shortcut is kept to classes that use the stub.
    if (ok && mode != JoinMode::source && sepLength == 0 && length > kWalkLimit &&
        JsObject_getClass(obj)->getProperty == Js_propertyStub) {
        ok = JsArray_collectIndices(cx, obj, 0, length, &list, &sparse);
        if (sparse) {
            std::sort(list.items, list.items + list.count);
            list.count = static_cast<std::size_t>(std::unique(list.items, list.items + list.count) - list.items);
        }
    }
    if (ok && !sparse && mode == JoinMode::plain) {
        const JsDenseElements* dense = JsObject_denseElements(obj);
        // The 4 extra units match what the loop asks for beyond each element. For [1, 2, 3] with
        // ",", the forecast is 5 and 10 units are reserved; the last element starts at length 3
        // and asks for 1 + 1 + 4 more, which is 9, so nothing is reallocated.
        std::int64_t exact = dense != nullptr ? plainJoinLength(dense, length, sepLength) : -1;
        if (exact >= 0)
            ok = text.reserveExact(static_cast<std::uint64_t>(exact) + 4);
    }
    // Starts as null and not undefined, because an undefined last element is what calls for the
    // extra comma after the loop.
    JsValue last = JsValue_null;
    std::uint64_t steps = 0;
    std::uint64_t visits = sparse ? list.count : length;
    for (std::uint64_t k = 0; ok && k < visits; ++k) {
        std::uint32_t i = sparse ? list.items[k] : static_cast<std::uint32_t>(k);
        ok = JsArray_branchStep(cx, &steps);
        JsValue v = JsValue_void;
        ok = ok && getElement(cx, obj, i, &v);
        if (!ok)
            break;
        // Rooted before its text is made: the value may come from a getter and be held nowhere
        // else, and making the text can run script and the collector.
        roots[1] = v;
        last = v;
        if (JsValue_isInt(v) && mode != JoinMode::locale) {
            // An integer's text is its decimal digits in every mode but the
            // locale one: written in place, without a string per element.
            char16_t digits[12];
            std::size_t n = intText(JsValue_toInt(v), digits);
            ok = text.reserve(std::uint64_t{i > 0 ? sepLength : 0} + n + 4);
            if (!ok)
                break;
            if (i > 0)
                text.put(JsString_chars(separator), sepLength);
            text.put(digits, n);
            continue;
        }
        JsString* t = elementText(cx, v, mode, &roots[3]);
        ok = t != nullptr;
        if (!ok)
            break;
        roots[2] = JsValue_fromString(t);
        std::size_t n = JsString_length(t);
        ok = text.reserve(std::uint64_t{i > 0 ? sepLength : 0} + n + 4);
        if (!ok)
            break;
        if (i > 0)
            text.put(JsString_chars(separator), sepLength);
        text.put(JsString_chars(t), n);
    }
    JsIndexList_free(cx, &list);
    if (ok && mode == JoinMode::source) {
        // Under version 120 an undefined element writes no text. [1, undefined] would read "[1,
        // ]", a literal of length 1; the added separator makes it "[1, , ]", of length 2.
        if (length > 0 && last == JsValue_void)
            ok = text.append(u", ", 2);
        ok = ok && text.append(u"]", 1);
    }
    // Cleared on failure as well, or a later join that finds the same entry would take the array
    // for one still being joined and return "". It comes before leave(), while the entry is still
    // held.
    if (mode != JoinMode::source)
        setWord(word() & ~kSharpBusy);
    leave();
    JsContext_popTempRoot(cx, &root);
    // A sparse walk that found no elements has written nothing and has no buffer, yet the
    // terminator below needs one unit.
    if (ok && text.chars == nullptr)
        ok = text.reserve(1);
    if (!ok) {
        text.release();
        return false;
    }
    text.chars[text.length] = 0;
    // The string keeps the buffer: give back what doubling left over (up to
    // half of a long text).
    if (text.capacity - text.length > kJoinSlack) {
        auto* fitted = static_cast<char16_t*>(Js_realloc(cx, text.chars, (text.length + 1) * sizeof(char16_t)));
        if (fitted == nullptr) {
            text.release();
            return false;
        }
        text.chars = fitted;
        text.capacity = text.length + 1;
    }
    JsString* s = JsString_newFromChars(cx, text.chars, text.length, 0);
    if (s == nullptr) {
        text.release();
        return false;
    }
    *rval = JsValue_fromString(s);
    return true;
}

JsString* staticText(JsContext* cx, const char16_t* text)
{
    return JsString_newCopyZ(cx, text, 0);
}

// argv[-1] holds the this value. An object there wins, then the obj that was passed in, and only
// without either is a primitive converted. The separate null test is needed because null also
// passes JsValue_isObject. The conversion can fail, so callers test for a null result.
JsObject* thisObject(JsContext* cx, JsObject* obj, JsValue* argv)
{
    if (JsValue_isObject(argv[-1]) && argv[-1] != JsValue_null)
        return JsValue_toObject(argv[-1]);
    if (obj != nullptr)
        return obj;
    return JsObject_fromValueNonNull(cx, argv[-1]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Index rule and conversions

namespace {

// A decimal text without leading zeros below 4294967295.
bool stringIsIndex(JsString* s, std::uint32_t* indexp)
{
    std::size_t n = JsString_length(s);
    const char16_t* c = JsString_chars(s);
    // "0" is an index but "01" is a plain name, because an index has one spelling. 4294967295 has
    // ten digits, so longer texts are turned away before they are added up.
    if (n == 0 || n > 10 || c[0] < u'0' || c[0] > u'9' || (c[0] == u'0' && n > 1))
        return false;
    // Ten digits can reach 9999999999, which would wrap in 32 bits and pass for a small index.
    // "4294967294" is the highest text accepted.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (c[i] < u'0' || c[i] > u'9')
            return false;
        value = value * 10 + (c[i] - u'0');
    }
    if (value >= JsArray_maxLength)
        return false;
    *indexp = static_cast<std::uint32_t>(value);
    return true;
}

// The same rule for the value form of an id that class hooks receive.
bool valueIsIndex(JsValue v, std::uint32_t* indexp)
{
    if (JsValue_isInt(v)) {
        std::intptr_t i = JsValue_toInt(v);
        if (i < 0)
            return false;
        *indexp = static_cast<std::uint32_t>(i);
        return true;
    }
    return JsValue_isString(v) && stringIsIndex(JsValue_toString(v), indexp);
}

}  // namespace

bool JsArray_idIsIndex(JsId id, std::uint32_t* indexp)
{
    if (JsId_isInt(id))
        return valueIsIndex(id, indexp);
    // A zero id is excluded by hand: it can look like an atom id, and following it would read a
    // null atom. An atom's key need not be a string either, which the last test covers.
    if (!JsId_isAtom(id) || id == 0)
        return false;
    JsValue key = JsAtom_key(JsId_toAtom(id));
    return JsValue_isString(key) && stringIsIndex(JsValue_toString(key), indexp);
}

bool JsArray_indexToValue(JsContext* cx, std::uint64_t index, JsValue* vp)
{
    if (index <= static_cast<std::uint64_t>(JsValue_intMax)) {
        *vp = JsValue_fromInt(static_cast<std::intptr_t>(index));
        return true;
    }
    return JsNumber_newDouble(cx, static_cast<double>(index), vp);
}

// Past JsValue_intMax an element is named by the atom of its decimal text, so one index has one
// id. That atom is not rooted here; reverse and pop raise gcKeepAtoms while they work with such
// large indices.
bool JsArray_indexToId(JsContext* cx, std::uint64_t index, JsId* idp)
{
    if (index <= static_cast<std::uint64_t>(JsValue_intMax)) {
        *idp = JsId_fromInt(static_cast<std::intptr_t>(index));
        return true;
    }
    JsString* text = JsNumber_toString(cx, static_cast<double>(index));
    if (text == nullptr)
        return false;
    JsAtom* atom = JsAtom_atomizeString(cx, text, 0);
    if (atom == nullptr)
        return false;
    *idp = JsId_fromAtom(atom);
    return true;
}

bool JsArray_hasProperty(JsContext* cx, JsObject* obj, JsId id, bool* existsp)
{
    JsValue element = JsValue_void;
    if (JsDense_get(obj, id, &element)) {
        *existsp = true;
        return true;
    }
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!obj->map->ops->lookupProperty(cx, obj, id, &holder, &node))
        return false;
    *existsp = node != nullptr;
    // A property that was found comes back held and must be dropped on its holder, which can be a
    // prototype and not obj itself.
    if (node != nullptr)
        JsObject_dropProperty(cx, holder, node);
    return true;
}

bool JsArray_indexToExistingId(JsContext* cx, JsObject* obj, std::uint64_t index, JsId* idp)
{
    JsId id = 0;
    bool exists = false;
    if (!JsArray_indexToId(cx, index, &id) || !JsArray_hasProperty(cx, obj, id, &exists))
        return false;
    *idp = exists ? id : 0;
    return true;
}

bool JsArray_valueToLength(JsContext* cx, JsValue v, std::uint32_t* lengthp)
{
    if (JsValue_isInt(v)) {
        std::intptr_t i = JsValue_toInt(v);
        if (i < 0)
            return reportBadLength(cx);
        *lengthp = static_cast<std::uint32_t>(i);
        return true;
    }
    double d = 0;
    if (!JsNumber_fromValue(cx, v, &d))
        return reportBadLength(cx);
    // Written as a negated range so that NaN, which fails both comparisons, is refused. 3.0 gives
    // 3, while 2.5 and -1 are errors.
    if (!(d >= 0 && d <= 4294967295.0) || std::trunc(d) != d)
        return reportBadLength(cx);
    *lengthp = static_cast<std::uint32_t>(d);
    return true;
}

bool JsArray_getLength(JsContext* cx, JsObject* obj, std::uint32_t* lengthp)
{
    JsValue v = JsValue_void;
    if (!obj->map->ops->readProperty(cx, obj, lengthId(cx), &v))
        return false;
    // The cast takes a negative integer modulo 2^32, so an object whose length is -1 counts as
    // 4294967295 long. Unlike JsArray_valueToLength, this reports no bad length, because the
    // generic methods accept objects with an arbitrary "length".
    if (JsValue_isInt(v)) {
        *lengthp = static_cast<std::uint32_t>(JsValue_toInt(v));
        return true;
    }
    return JsNumber_valueToUint32(cx, v, lengthp);
}

bool JsArray_setLength(JsContext* cx, JsObject* obj, std::uint64_t length)
{
    if (length > JsArray_maxLength)
        return reportBadLength(cx);
    JsValue v = JsValue_void;
    // On an array the write runs lengthSetter, which deletes the elements past the new length. On
    // another object it is a plain property write, so the methods that shorten must delete the
    // leftovers themselves.
    return JsArray_indexToValue(cx, length, &v) && obj->map->ops->writeProperty(cx, obj, lengthId(cx), &v);
}

bool JsArray_initElements(JsContext* cx, JsObject* obj, std::size_t count, JsValue* vector)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!setElement(cx, obj, i, vector[i]))
            return false;
    }
    return true;
}

bool JsArray_initObject(JsContext* cx, JsObject* obj, std::uint32_t length, JsValue* vector)
{
    JsValue v = JsValue_void;
    // "length" must be defined before the elements, because the add hook reads it for each new
    // index. It already has its final value here, so storing the vector does not move it. A null
    // vector gives an array with a length and no elements.
    if (!JsArray_indexToValue(cx, length, &v) ||
        !obj->map->ops->defineProperty(cx, obj, lengthId(cx), v, lengthGetter, lengthSetter, JsProp_permanent,
                                       nullptr))
        return false;
    return vector == nullptr || JsArray_initElements(cx, obj, length, vector);
}

void JsIndexList_free(JsContext* cx, JsIndexList* list)
{
    if (list->items != nullptr)
        Js_free(cx, list->items);
    *list = JsIndexList{};
}

bool JsArray_collectIndices(JsContext* cx, JsObject* obj, std::uint64_t begin, std::uint64_t end, JsIndexList* list,
                            bool* usable)
{
    *usable = false;
    list->count = 0;
    // The whole chain is checked before anything is collected. A non-native object or one with a
    // resolve hook can have elements that no table lists, so the answer is "not usable". That
    // returns true, as it is no error, and the caller must look at *usable.
    for (JsObject* o = obj; o != nullptr; o = JsObject_getProto(o)) {
        if (!JsObject_isNative(cx, o))
            return true;
        const JsClass* cls = JsObject_getClass(o);
        if (cls->resolve != Js_resolveStub || (cls->flags & JsClass_newResolve) != 0)
            return true;
    }
    // Prototypes are included because existence tests see inherited elements too. The list is
    // therefore unsorted and can hold duplicates; the callers sort it.
    for (JsObject* o = obj; o != nullptr; o = JsObject_getProto(o)) {
        if (JsDenseElements* dense = JsObject_denseElements(o)) {
            for (std::uint64_t i = begin; i < end && i < dense->count; ++i) {
                if (dense->values[i] != JsDense_hole && !indexListAdd(cx, list, static_cast<std::uint32_t>(i))) {
                    JsIndexList_free(cx, list);
                    return false;
                }
            }
        }
        // An object without a scope of its own has no properties of its own to list; the owner of
        // the scope is visited in its own turn along the chain.
        if (!JsObject_ownsScope(o))
            continue;
        JsScope* scope = JsObject_scope(o);
        for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent) {
            std::uint32_t index = 0;
            if ((node->flags & JsNode_hidden) != 0 || !JsArray_idIsIndex(node->id, &index) || index < begin ||
                index >= end)
                continue;
            // The chain can still hold a node that is no longer the scope's current one for its
            // id, so a node counts only when a lookup leads back to it.
            if (JsScope_lookup(cx, scope, node->id) != node)
                continue;
            if (!indexListAdd(cx, list, index)) {
                JsIndexList_free(cx, list);
                return false;
            }
        }
    }
    *usable = true;
    return true;
}

// The counter belongs to the caller's loop. The callback runs at each multiple of
// JsArray_branchInterval, and a false from it becomes the false that ends the loop and the method.
bool JsArray_branchStep(JsContext* cx, std::uint64_t* steps)
{
    if ((++*steps % JsArray_branchInterval) != 0 || cx->branchCallback == nullptr)
        return true;
    return cx->branchCallback(cx, nullptr);
}

// ---------------------------------------------------------------------------
// Class

const JsClass* JsArray_getClass(JsContext*)
{
    return &kArrayClass;
}

JsObject* JsArray_newObject(JsContext* cx, std::uint32_t length, JsValue* vector)
{
    JsObject* obj = JsObject_create(cx, &kArrayClass, nullptr, nullptr);
    if (obj == nullptr)
        return nullptr;
    if (!JsArray_initObject(cx, obj, length, vector)) {
        // Drops the newborn reference, so that the half-built array is not kept alive by it.
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    return obj;
}

JsObject* JsArray_initClass(JsContext* cx, JsObject* global)
{
    JsObject* proto =
        Js_initClass(cx, global, nullptr, &kArrayClass, JsArray_construct, 1, nullptr, kArrayMethods, nullptr, nullptr);
    // The prototype has the array class too, so the add hook and the array methods expect a
    // "length" on it as on other arrays.
    if (proto == nullptr || !JsArray_initObject(cx, proto, 0, nullptr))
        return nullptr;
    return proto;
}

bool JsArray_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Called without new, there is no fresh object to fill, so one is made here and returned
    // through rval. With new, obj is already that object.
    if (cx->frame == nullptr || (cx->frame->flags & JsFrame_constructing) == 0) {
        obj = JsObject_create(cx, &kArrayClass, nullptr, nullptr);
        if (obj == nullptr)
            return false;
        *rval = JsValue_fromObject(obj);
    }
    std::uint32_t length = 0;
    JsValue* vector = nullptr;
    // Array(3) has length 3 and no elements, Array("3") holds one string, and Array(2.5) is a
    // bad-length error. Under version 120 a single number is an element like any other argument.
    if (argc == 1 && !isVersion120(cx) && JsValue_isNumber(argv[0])) {
        if (!JsArray_valueToLength(cx, argv[0], &length))
            return false;
    } else if (argc > 0) {
        length = argc;
        vector = argv;
    }
    return JsArray_initObject(cx, obj, length, vector);
}

// ---------------------------------------------------------------------------
// Text

bool JsArray_join(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    if (self == nullptr)
        return false;
    JsString* separator = nullptr;
    if (argc == 0 || argv[0] == JsValue_void) {
        separator = staticText(cx, u",");
    } else {
        // The converted text replaces the argument, which keeps it rooted until joinWorker roots
        // it itself.
        separator = JsString_fromValue(cx, argv[0]);
        if (separator != nullptr)
            argv[0] = JsValue_fromString(separator);
    }
    return separator != nullptr && joinWorker(cx, self, separator, JoinMode::plain, rval);
}

bool JsArray_toString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kArrayClass, argv))
        return false;
    // Under version 120 the text is in source form, with brackets and ", ", so an array of 1 and 2
    // gives "[1, 2]" where other versions give "1,2".
    bool old = isVersion120(cx);
    JsString* separator = staticText(cx, old ? u", " : u",");
    return separator != nullptr && joinWorker(cx, obj, separator, old ? JoinMode::source : JoinMode::plain, rval);
}

bool JsArray_toLocaleString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kArrayClass, argv))
        return false;
    JsString* separator = staticText(cx, u",");
    return separator != nullptr && joinWorker(cx, obj, separator, JoinMode::locale, rval);
}

bool JsArray_toSource(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!Js_instanceOf(cx, obj, &kArrayClass, argv))
        return false;
    JsString* separator = staticText(cx, u", ");
    return separator != nullptr && joinWorker(cx, obj, separator, JoinMode::source, rval);
}

// ---------------------------------------------------------------------------
// Generic methods

bool JsArray_reverse(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    std::uint32_t length = 0;
    if (self == nullptr || !JsArray_getLength(cx, self, &length))
        return false;
    // The highest indices may then be named by atoms that nothing roots, and getters or setters
    // run by a swap can start a collection. The count must be lowered again on failure too, so
    // errors are passed on only after that.
    bool keepAtoms = length > (1u << 30);
    if (keepAtoms)
        ++cx->runtime->gcKeepAtoms;
    JsValue* first = &argv[argc];
    JsValue* second = &argv[argc + 1];
    std::uint64_t half = length / 2;
    // Pairs (i, length-1-i) with either element present; the low index of
    // each pair comes from its own index or from its mirror.
    JsIndexList list{};
    bool usable = false;
    bool ok = true;
    // Both elements are read before either is written, or the first write would destroy the second
    // value. A missing side becomes a delete on the other: in [a, b, , d], swapping 1 and 2 puts b
    // at 2 and leaves a hole at 1.
    auto swap = [&](std::uint64_t i) {
        std::uint64_t j = length - 1 - i;
        bool iExists = false, jExists = false;
        if (!getExistingElement(cx, self, i, &iExists, first) || !getExistingElement(cx, self, j, &jExists, second))
            return false;
        if (!(iExists ? setElement(cx, self, j, *first) : deleteElement(cx, self, j)))
            return false;
        return jExists ? setElement(cx, self, i, *second) : deleteElement(cx, self, i);
    };
    if (length > kWalkLimit) {
        ok = JsArray_collectIndices(cx, self, 0, length, &list, &usable);
        if (ok && usable) {
            // Each index is folded onto the low half: with length 10000, 9990 becomes 9. If 9
            // exists too, the duplicate is dropped below; otherwise the pair would be swapped
            // twice and end as it began. The middle of an odd length folds onto itself and is
            // skipped.
            for (std::size_t k = 0; k < list.count; ++k) {
                if (list.items[k] >= half)
                    list.items[k] = length - 1 - list.items[k];
            }
            std::sort(list.items, list.items + list.count);
            std::size_t unique = static_cast<std::size_t>(std::unique(list.items, list.items + list.count) - list.items);
            std::uint64_t steps = 0;
            for (std::size_t k = 0; ok && k < unique; ++k) {
                if (list.items[k] < half)
                    ok = JsArray_branchStep(cx, &steps) && swap(list.items[k]);
            }
        }
        JsIndexList_free(cx, &list);
    }
    if (ok && !usable) {
        std::uint64_t steps = 0;
        for (std::uint64_t i = 0; ok && i < half; ++i)
            ok = JsArray_branchStep(cx, &steps) && swap(i);
    }
    if (keepAtoms)
        --cx->runtime->gcKeepAtoms;
    if (!ok)
        return false;
    *rval = JsValue_fromObject(self);
    return true;
}

namespace {

// The slot of a dense array's own "length" when that slot is the length as
// read and written: the array's own getter and setter (no watchpoint in
// front of them) and an integer value. False otherwise.
bool plainLengthSlot(JsContext* cx, JsObject* self, std::uint32_t* slotp, std::uint32_t* lengthp)
{
    // A shared scope, an unusual getter or setter, a slot out of range or a value that is no
    // integer makes this return false. That is not an error; push then takes its general path.
    if (!JsObject_isDense(self) || JsObject_getClass(self) != &kArrayClass || !JsObject_isNative(cx, self))
        return false;
    JsScope* scope = JsObject_scope(self);
    if (scope->object != self)
        return false;
    JsPropertyNode* node = JsScope_lookup(cx, scope, lengthId(cx));
    if (node == nullptr || node->getter != lengthGetter || node->setter != lengthSetter ||
        (node->attributes & (JsProp_getter | JsProp_setter)) != 0 || node->slot == JsSlot_none ||
        node->slot >= scope->map.firstFreeSlot)
        return false;
    JsValue v = self->slots[node->slot];
    if (!JsValue_isInt(v) || JsValue_toInt(v) < 0)
        return false;
    *slotp = node->slot;
    *lengthp = static_cast<std::uint32_t>(JsValue_toInt(v));
    return true;
}

}  // namespace

bool JsArray_push(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    if (self == nullptr)
        return false;
    std::uint32_t lengthSlot = 0;
    std::uint32_t length = 0;
    // The sum is bounded so that the ids of the new elements and the new length all fit tagged
    // integers.
    if (plainLengthSlot(cx, self, &lengthSlot, &length) &&
        std::uint64_t{length} + argc <= static_cast<std::uint64_t>(JsValue_intMax)) {
        // Elements that go into the vector move "length" with them: the
        // length is neither read nor written through the property when
        // all of them do.
        bool allStored = true;
        for (unsigned k = 0; k < argc && allStored; ++k) {
            bool stored = false;
            if (!JsDense_set(cx, self, JsId_fromInt(static_cast<std::intptr_t>(length + k)), argv[k], &stored))
                return false;
            // The inner loop stores this item and the rest and leaves k at argc, which ends the
            // outer loop as well. Items before k are already in the vector and are not written
            // again.
            if (!stored) {
                // This one and the rest the general way, then "length".
                for (; k < argc; ++k) {
                    if (!setElement(cx, self, std::uint64_t{length} + k, argv[k]))
                        return false;
                }
                allStored = false;
            }
        }
        std::uint64_t newLength = std::uint64_t{length} + argc;
        if (isVersion120(cx))
            *rval = argc > 0 ? argv[argc - 1] : JsValue_void;
        else
            *rval = JsValue_fromInt(static_cast<std::intptr_t>(newLength));
        // The slot is compared with the expected length and not taken on trust; if it differs, the
        // length is written through the property.
        if (allStored && self->slots[lengthSlot] == JsValue_fromInt(static_cast<std::intptr_t>(newLength)))
            return true;
        return JsArray_setLength(cx, self, newLength);
    }
    if (!JsArray_getLength(cx, self, &length))
        return false;
    std::uint64_t newLength = std::uint64_t{length} + argc;
    // Checked before the first write, so a push that is too long changes nothing. Under version
    // 120 the result is the last item: pushing 7 and 8 on length 3 returns 8 there and 5
    // otherwise.
    if (newLength > JsArray_maxLength)
        return reportBadLength(cx);
    for (unsigned k = 0; k < argc; ++k) {
        if (!setElement(cx, self, std::uint64_t{length} + k, argv[k]))
            return false;
    }
    if (isVersion120(cx))
        *rval = argc > 0 ? argv[argc - 1] : JsValue_void;
    else if (!JsArray_indexToValue(cx, newLength, rval))
        return false;
    return JsArray_setLength(cx, self, newLength);
}

bool JsArray_pop(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    std::uint32_t length = 0;
    if (self == nullptr || !JsArray_getLength(cx, self, &length))
        return false;
    // The zero is written back even so, which gives an object without a numeric "length" a proper
    // one. rval stays as the caller set it.
    if (length == 0)
        return JsArray_setLength(cx, self, 0);
    std::uint64_t index = length - 1;
    bool keepAtoms = index > static_cast<std::uint64_t>(JsValue_intMax);
    if (keepAtoms)
        ++cx->runtime->gcKeepAtoms;
    // The element is deleted explicitly, as an object that is no array has no length setter to do
    // it. The length is written only when both the read and the delete worked.
    bool ok = getElement(cx, self, index, rval) && deleteElement(cx, self, index);
    if (keepAtoms)
        --cx->runtime->gcKeepAtoms;
    return ok && JsArray_setLength(cx, self, index);
}

bool JsArray_shift(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    std::uint32_t length = 0;
    if (self == nullptr || !JsArray_getLength(cx, self, &length))
        return false;
    if (length == 0)
        return JsArray_setLength(cx, self, 0);
    if (!getElement(cx, self, 0, rval))
        return false;
    // Every index is written (a hole becomes an undefined element), so the
    // walk cannot skip holes; the branch callback can stop it.
    JsValue* scratch = &argv[argc];
    std::uint64_t steps = 0;
    for (std::uint64_t i = 1; i < length; ++i) {
        if (!JsArray_branchStep(cx, &steps) || !getElement(cx, self, i, scratch) ||
            !setElement(cx, self, i - 1, *scratch))
            return false;
    }
    // For [a, b, c] the loop has written b to 0 and c to 1; the second copy of c at 2 goes here,
    // and then the length becomes 2. The delete is what makes this right for objects other than
    // arrays.
    return deleteElement(cx, self, length - 1) && JsArray_setLength(cx, self, length - 1);
}

bool JsArray_unshift(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    std::uint32_t length = 0;
    if (self == nullptr || !JsArray_getLength(cx, self, &length))
        return false;
    if (argc > 0) {
        std::uint64_t newLength = std::uint64_t{length} + argc;
        if (newLength > JsArray_maxLength)
            return reportBadLength(cx);
        JsValue* scratch = &argv[argc];
        // Moves from the top down, because the targets lie above the sources: adding one item to
        // [a, b, c] moves 2 to 3, 1 to 2, then 0 to 1. In the other order a would overwrite b
        // before b was read.
        if (!forEachIndex(cx, self, 0, length, true, argc,
                          [&](std::uint64_t i) { return moveElement(cx, self, i, i + argc, scratch); }))
            return false;
        for (unsigned k = 0; k < argc; ++k) {
            if (!setElement(cx, self, k, argv[k]))
                return false;
        }
        if (!JsArray_setLength(cx, self, newLength))
            return false;
        // The new length is at most 4294967295, as checked above, so the cast loses nothing. With
        // no arguments the present length is returned and nothing is written.
        length = static_cast<std::uint32_t>(newLength);
    }
    return JsArray_indexToValue(cx, length, rval);
}

bool JsArray_splice(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (argc == 0)
        return true;
    JsObject* self = thisObject(cx, obj, argv);
    std::uint32_t length32 = 0;
    if (self == nullptr || !JsArray_getLength(cx, self, &length32))
        return false;
    std::uint64_t length = length32;
    std::uint64_t start = 0;
    if (!relativePosition(cx, argv[0], length, &start))
        return false;
    // With a start and no count, everything from start to the end is removed. A given count is cut
    // to the range from 0 to this value, so end cannot pass the length.
    std::uint64_t count = length - start;
    unsigned firstItem = 1;
    if (argc > 1) {
        double d = 0;
        if (!JsNumber_fromValue(cx, argv[1], &d))
            return false;
        d = JsNumber_doubleToInteger(d);
        if (d < 0)
            d = 0;
        if (d < static_cast<double>(count))
            count = static_cast<std::uint64_t>(d);
        firstItem = 2;
    }
    std::uint64_t end = start + count;
    unsigned items = argc - firstItem;
    JsValue* scratch = &argv[argc];
    // Version 120 returns a single removed element by itself, and for none it leaves rval
    // untouched. In the other cases the removed elements go into a new array, which rval keeps
    // alive from its creation.
    if (isVersion120(cx) && count == 1) {
        if (!getElement(cx, self, start, rval))
            return false;
    } else if (!isVersion120(cx) || count != 0) {
        JsObject* removed = JsArray_newObject(cx, 0, nullptr);
        if (removed == nullptr)
            return false;
        *rval = JsValue_fromObject(removed);
        if (!forEachIndex(cx, self, start, end, false, 0, [&](std::uint64_t i) {
                bool exists = false;
                if (!getExistingElement(cx, self, i, &exists, scratch))
                    return false;
                return !exists || setElement(cx, removed, i - start, *scratch);
            }))
            return false;
        // Holes are not copied, so when the removed range ends in holes the new array is still too
        // short; this gives it the full count.
        if (count > 0 && !JsArray_setLength(cx, removed, count))
            return false;
    }
    // More items than removed elements: the tail moves up, highest first. Inserting two items at 1
    // in an array of length 3 moves 2 to 4 and 1 to 3. When the numbers are equal, neither branch
    // runs and the items overwrite in place.
    if (items > count) {
        std::uint64_t delta = items - count;
        if (length + delta > JsArray_maxLength)
            return reportBadLength(cx);
        if (!forEachIndex(cx, self, end, length, true, static_cast<std::int64_t>(delta),
                          [&](std::uint64_t i) { return moveElement(cx, self, i, i + delta, scratch); }))
            return false;
        length += delta;
    } else if (items < count) {
        // The tail moves down, lowest first, so no element is overwritten before it is read. On
        // [a, b, c, d, e], removing 2 at 1 and inserting x gives end 3 and delta 1: 3 moves to 2,
        // 4 to 3, the length becomes 4, and the result is [a, x, d, e].
        std::uint64_t delta = count - items;
        if (!forEachIndex(cx, self, end, length, false, -static_cast<std::int64_t>(delta),
                          [&](std::uint64_t i) { return moveElement(cx, self, i, i - delta, scratch); }))
            return false;
        // The top delta elements are now left over. An array's length
        // setter deletes them; any other object keeps no such rule, so
        // they are deleted here, the highest first.
        if (JsObject_getClass(self) != &kArrayClass &&
            !forEachIndex(cx, self, length - delta, length, true, 0,
                          [&](std::uint64_t i) { return deleteElement(cx, self, i); }))
            return false;
        length -= delta;
    }
    // The items are written after the tail has moved; before that, their positions could still
    // hold elements that were yet to be moved.
    for (unsigned k = 0; k < items; ++k) {
        if (!setElement(cx, self, start + k, argv[firstItem + k]))
            return false;
    }
    return JsArray_setLength(cx, self, length);
}

bool JsArray_concat(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    if (self == nullptr)
        return false;
    JsObject* result = JsArray_newObject(cx, 0, nullptr);
    if (result == nullptr)
        return false;
    *rval = JsValue_fromObject(result);
    JsValue* scratch = &argv[argc];
    std::uint64_t n = 0;
    // Round 0 takes the this object and later rounds take the arguments, with n as the next free
    // position. [1] with the arguments [2, 3] and 4 takes n through 1, 3 and 4.
    for (unsigned k = 0; k <= argc; ++k) {
        JsValue v = k == 0 ? JsValue_fromObject(self) : argv[k - 1];
        // Only objects of the array class are spread out. Other values, array-like objects among
        // them, are added as one element.
        if (JsValue_isObject(v) && v != JsValue_null && JsObject_getClass(JsValue_toObject(v)) == &kArrayClass) {
            JsObject* source = JsValue_toObject(v);
            std::uint32_t length = 0;
            // The length is read without getLength so that the strict conversion applies: a value
            // that is no valid length is an error here and is not reduced modulo 2^32.
            if (!source->map->ops->readProperty(cx, source, lengthId(cx), scratch) ||
                !JsArray_valueToLength(cx, *scratch, &length))
                return false;
            if (n + length > JsArray_maxLength)
                return reportBadLength(cx);
            if (!forEachIndex(cx, source, 0, length, false, 0, [&](std::uint64_t i) {
                    bool exists = false;
                    if (!getExistingElement(cx, source, i, &exists, scratch))
                        return false;
                    return !exists || setElement(cx, result, n + i, *scratch);
                }))
                return false;
            n += length;
        } else {
            if (n + 1 > JsArray_maxLength)
                return reportBadLength(cx);
            if (!setElement(cx, result, n, v))
                return false;
            ++n;
        }
    }
    // Holes were skipped in the copies while n counted them, so holes at the end of the last
    // source show up only through this length.
    return JsArray_setLength(cx, result, n);
}

bool JsArray_slice(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsObject* self = thisObject(cx, obj, argv);
    std::uint32_t length = 0;
    if (self == nullptr || !JsArray_getLength(cx, self, &length))
        return false;
    JsObject* result = JsArray_newObject(cx, 0, nullptr);
    if (result == nullptr)
        return false;
    *rval = JsValue_fromObject(result);
    std::uint64_t begin = 0;
    std::uint64_t end = length;
    if (argc > 0 && !relativePosition(cx, argv[0], length, &begin))
        return false;
    if (argc > 1 && !relativePosition(cx, argv[1], length, &end))
        return false;
    // Crossed positions give an empty result, and end - begin below cannot wrap. With length 5,
    // the arguments -3 and -1 become 2 and 4, so elements 2 and 3 are copied to 0 and 1.
    if (begin > end)
        begin = end;
    JsValue* scratch = &argv[argc];
    if (!forEachIndex(cx, self, begin, end, false, 0, [&](std::uint64_t i) {
            bool exists = false;
            if (!getExistingElement(cx, self, i, &exists, scratch))
                return false;
            return !exists || setElement(cx, result, i - begin, *scratch);
        }))
        return false;
    // Sets the length even when the range ended in holes, which the copy left out.
    return JsArray_setLength(cx, result, end - begin);
}
