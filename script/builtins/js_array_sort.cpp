// Array.prototype.sort: the existing elements are copied into a value
// vector that the collector sees, merge-sorted (fewer comparisons, each of
// which may call a script function), and written back in front of the
// holes. Two comparators: plain string comparison when every element is a
// string and no comparator function is given, and the general one (holes
// and undefined last, the script's function or the values' string forms).
// JsArray_heapSort stays for native callers that sort records in place.
#include "script/builtins/js_array.h"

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

constexpr unsigned kNotAnObject = 12;

struct ArrayCompareArgs {
    JsContext* cx;
    JsValue function;   // null without a comparator function
    JsValue* scratch;   // a rooted value slot
    std::uint32_t status;
    JsRepeatedCall* call;  // the comparator's call, set up once per sort
};

int sortCompareStrings(const void* a, const void* b, void*)
{
    std::intptr_t d = JsString_compare(JsValue_toString(*static_cast<const JsValue*>(a)),
                                       JsValue_toString(*static_cast<const JsValue*>(b)));
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Strings without a comparator function: equal strings cannot be told
// apart and the comparison calls nothing and allocates nothing, so the order
// that any sort gives is the one the heap sort gives. The units of every
// string are looked up once and the values sorted by them, which touches far
// less memory than comparing through the string records. False after an
// out-of-memory report (the vector untouched).
bool sortStringsDirectly(JsContext* cx, JsValue* vector, std::size_t count)
{
    // The first eight units of each string ride along in the key, packed
    // so that comparing the words compares the units (a missing unit packs
    // as 0 and sorts first, as a shorter string does): most comparisons end
    // there without touching the strings' memory.
    struct Key {
        std::uint64_t head[2];
        const char16_t* chars;
        std::size_t length;
        JsValue value;
    };
    auto* keys = static_cast<Key*>(Js_alloc(cx, (count + 1) * sizeof(Key)));
    if (keys == nullptr)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        JsString* s = JsValue_toString(vector[i]);
        const char16_t* chars = JsString_chars(s);
        std::size_t length = JsString_length(s);
        Key key{{0, 0}, chars, length, vector[i]};
        for (std::size_t k = 0; k < 8 && k < length; ++k)
            key.head[k / 4] |= std::uint64_t{chars[k]} << (48 - 16 * (k % 4));
        keys[i] = key;
    }
    std::sort(keys, keys + count, [](const Key& a, const Key& b) {
        if (a.head[0] != b.head[0])
            return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1])
            return a.head[1] < b.head[1];
        // Equal heads: a unit 0 there may be a real one or a missing one,
        // so the full comparison decides.
        std::size_t n = a.length < b.length ? a.length : b.length;
        for (std::size_t i = 0; i < n; ++i) {
            if (a.chars[i] != b.chars[i])
                return a.chars[i] < b.chars[i];
        }
        return a.length < b.length;
    });
    for (std::size_t i = 0; i < count; ++i)
        vector[i] = keys[i].value;
    Js_free(cx, keys);
    return true;
}

int sortCompare(const void* pa, const void* pb, void* arg)
{
    auto* args = static_cast<ArrayCompareArgs*>(arg);
    JsContext* cx = args->cx;
    JsValue a = *static_cast<const JsValue*>(pa);
    JsValue b = *static_cast<const JsValue*>(pb);
    JsValue special = 0;
    bool hasSpecial = true;
    if (a == JsArray_holeMarker || b == JsArray_holeMarker)
        special = JsArray_holeMarker;
    else if (a == JsValue_void || b == JsValue_void)
        special = JsValue_void;
    else
        hasSpecial = false;
    if (hasSpecial) {
        if (a == b)
            return 0;
        return a == special ? 1 : -1;
    }
    if (args->function != JsValue_null) {
        JsValue callArgs[2] = {a, b};
        JsValue result = JsValue_void;
        if (!JsInterp_callRepeated(cx, args->call, callArgs, &result)) {
            args->status = 0;
            return -1;
        }
        if (JsValue_isInt(result)) {
            std::intptr_t i = JsValue_toInt(result);
            return i < 0 ? -1 : (i > 0 ? 1 : 0);
        }
        double d = 0;
        if (!JsNumber_fromValue(cx, result, &d)) {
            args->status = 0;
            return -1;
        }
        if (std::isnan(d) || d == 0)
            return 0;
        return d > 0 ? 1 : -1;
    }
    if (a == b)
        return 0;
    JsString* sa = JsString_fromValue(cx, a);
    if (sa == nullptr) {
        args->status = 0;
        return -1;
    }
    *args->scratch = JsValue_fromString(sa);
    JsString* sb = JsString_fromValue(cx, b);
    if (sb == nullptr) {
        args->status = 0;
        return -1;
    }
    std::intptr_t d = JsString_compare(sa, sb);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// A merge sort of values[0 .. n-1] through scratch (n words, rooted by the
// caller like values): about n log2 n comparisons where the heap sort makes
// twice that, which matters when each one calls a script function. Stable.
void mergeSort(JsValue* values, JsValue* scratch, std::size_t n, ArrayCompareArgs* args)
{
    constexpr std::size_t kRun = 4;
    // Runs of kRun by insertion, then merges of doubling width. Each pass
    // moves the data between the two vectors; a final copy brings it home.
    for (std::size_t lo = 0; lo < n; lo += kRun) {
        std::size_t hi = std::min(n, lo + kRun);
        for (std::size_t i = lo + 1; i < hi; ++i) {
            JsValue v = values[i];
            std::size_t j = i;
            while (j > lo && sortCompare(&values[j - 1], &v, args) > 0) {
                values[j] = values[j - 1];
                --j;
            }
            values[j] = v;
        }
    }
    JsValue* from = values;
    JsValue* to = scratch;
    for (std::size_t width = kRun; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            std::size_t mid = std::min(n, lo + width);
            std::size_t hi = std::min(n, lo + 2 * width);
            std::size_t i = lo, j = mid, k = lo;
            // Already in order: one comparison instead of a merge.
            if (mid < hi && sortCompare(&from[mid - 1], &from[mid], args) <= 0) {
                std::memcpy(to + lo, from + lo, (hi - lo) * sizeof(JsValue));
                continue;
            }
            while (i < mid && j < hi)
                to[k++] = sortCompare(&from[j], &from[i], args) < 0 ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != values)
        std::memcpy(values, from, n * sizeof(JsValue));
}

struct HeapSortState {
    unsigned char* vector;
    std::size_t size;
    void* pivot;
    JsArrayComparator cmp;
    void* arg;
    bool words;
};

// Position k of a range of hi elements: 1 is the last element, k >= 2 is
// element k - 2.
void* at(const HeapSortState& s, std::size_t k, std::size_t hi)
{
    std::size_t index = k == 1 ? hi - 1 : k - 2;
    return s.vector + index * s.size;
}

void copyElement(const HeapSortState& s, void* to, const void* from)
{
    if (s.words)
        *static_cast<JsValue*>(to) = *static_cast<const JsValue*>(from);
    else
        std::memcpy(to, from, s.size);
}

void sift(const HeapSortState& s, bool building, std::size_t lo, std::size_t hi)
{
    if (lo == 1) {
        std::size_t j = 2;
        if (2 < hi && s.cmp(at(s, 2, hi), at(s, 3, hi), s.arg) < 0)
            j = 3;
        if ((building || hi == 2) && s.cmp(at(s, 1, hi), at(s, j, hi), s.arg) >= 0)
            return;
        copyElement(s, s.pivot, at(s, 1, hi));
        copyElement(s, at(s, 1, hi), at(s, j, hi));
        lo = j;
    } else {
        copyElement(s, s.pivot, at(s, lo, hi));
    }
    while (lo <= hi / 2) {
        std::size_t j = 2 * lo;
        if (j < hi && s.cmp(at(s, j, hi), at(s, j + 1, hi), s.arg) < 0)
            ++j;
        if (s.cmp(s.pivot, at(s, j, hi), s.arg) >= 0)
            break;
        copyElement(s, at(s, lo, hi), at(s, j, hi));
        lo = j;
    }
    copyElement(s, at(s, lo, hi), s.pivot);
}

}  // namespace

void JsArray_heapSort(void* vector, std::size_t n, void* scratch, std::size_t size, JsArrayComparator cmp, void* arg)
{
    if (n < 2)
        return;
    HeapSortState s{static_cast<unsigned char*>(vector), size, scratch, cmp, arg,
                    size == sizeof(JsValue) && (cmp == sortCompare || cmp == sortCompareStrings)};
    for (std::size_t lo = n / 2; lo >= 1; --lo)
        sift(s, true, lo, n);
    while (n > 2) {
        --n;
        sift(s, false, 1, n);
    }
}

bool JsArray_sort(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsValue function = JsValue_null;
    bool allStrings = true;
    if (argc > 0) {
        if (!JsValue_isObject(argv[0]) || argv[0] == JsValue_null) {
            Js_reportErrorNumber(cx, kLookup, nullptr, kNotAnObject);
            return false;
        }
        function = argv[0];
        allStrings = false;
    }
    JsObject* self = JsValue_isObject(argv[-1]) && argv[-1] != JsValue_null ? JsValue_toObject(argv[-1]) : obj;
    if (self == nullptr)
        self = JsObject_fromValueNonNull(cx, argv[-1]);
    std::uint32_t length = 0;
    if (self == nullptr || !JsArray_getLength(cx, self, &length))
        return false;
    *rval = JsValue_fromObject(self);
    if (length == 0)
        return true;

    // Only the elements that exist go into the vector: the holes end up
    // behind them whatever their number.
    JsIndexList list{};
    bool usable = false;
    // A dense array without holes hands over its vector whole (below); the
    // index list is for arrays whose elements are scattered.
    const JsDenseElements* whole = JsObject_denseElements(self);
    bool packed = whole != nullptr && whole->count == length && whole->holes == 0;
    if (length > 8192 && !packed && !JsArray_collectIndices(cx, self, 0, length, &list, &usable))
        return false;
    std::size_t capacity = usable ? list.count : length;
    if (capacity > static_cast<std::size_t>(JsValue_intMax)) {
        JsIndexList_free(cx, &list);
        Js_reportOutOfMemory(cx);
        return false;
    }
    if (usable) {
        std::sort(list.items, list.items + list.count);
        list.count = static_cast<std::size_t>(std::unique(list.items, list.items + list.count) - list.items);
        capacity = list.count;
    }
    // The values; the merge space is taken only when a merge sort runs (a
    // sort of strings alone needs none).
    auto* vector = static_cast<JsValue*>(Js_alloc(cx, (capacity + 1) * sizeof(JsValue)));
    if (vector == nullptr) {
        JsIndexList_free(cx, &list);
        return false;
    }
    std::memset(vector, 0, (capacity + 1) * sizeof(JsValue));
    JsTempValueRoot root{};
    root.count = 0;
    root.array = vector;
    JsContext_pushTempRoot(cx, &root);
    auto finish = [&](bool ok) {
        JsContext_popTempRoot(cx, &root);
        Js_free(cx, vector);
        JsIndexList_free(cx, &list);
        return ok;
    };

    std::size_t count = 0;
    std::uint64_t steps = 0;
    std::size_t candidates = usable ? list.count : length;
    if (packed) {
        // Every element is in the vector: no hole to read through the
        // prototypes.
        std::memcpy(vector, whole->values, std::size_t{length} * sizeof(JsValue));
        count = length;
        root.count = static_cast<std::intptr_t>(count);
        for (std::size_t k = 0; allStrings && k < count; ++k)
            allStrings = JsValue_isString(vector[k]);
        candidates = 0;
    }
    for (std::size_t k = 0; k < candidates; ++k) {
        std::uint64_t index = usable ? list.items[k] : k;
        JsId id = 0;
        if (!JsArray_branchStep(cx, &steps) || !JsArray_indexToExistingId(cx, self, index, &id))
            return finish(false);
        if (id == 0) {
            allStrings = false;
            continue;
        }
        if (!self->map->ops->readProperty(cx, self, id, &vector[count]))
            return finish(false);
        if (!JsValue_isString(vector[count]))
            allStrings = false;
        ++count;
        root.count = static_cast<std::intptr_t>(count);
    }
    if (count < length)
        allStrings = false;

    JsRepeatedCall call{};
    ArrayCompareArgs args{cx, function, &argv[argc], 1, &call};
    if (allStrings) {
        if (!sortStringsDirectly(cx, vector, count))
            return finish(false);
    } else {
        // count words of merge space, rooted like the values: they hold
        // values while comparator calls may collect.
        auto* scratch = static_cast<JsValue*>(Js_alloc(cx, (count + 1) * sizeof(JsValue)));
        if (scratch == nullptr)
            return finish(false);
        std::memset(scratch, 0, (count + 1) * sizeof(JsValue));
        JsTempValueRoot scratchRoot{};
        scratchRoot.count = static_cast<std::intptr_t>(count);
        scratchRoot.array = scratch;
        JsContext_pushTempRoot(cx, &scratchRoot);
        bool begun = function == JsValue_null ||
                     JsInterp_beginRepeatedCall(cx, &call, JsObject_getParentSlot(JsValue_toObject(function)),
                                                function, 2);
        if (begun)
            mergeSort(vector, scratch, count, &args);
        if (begun && function != JsValue_null)
            JsInterp_endRepeatedCall(cx, &call);
        JsContext_popTempRoot(cx, &scratchRoot);
        Js_free(cx, scratch);
        if (!begun)
            return finish(false);
    }
    if (args.status == 0)
        return finish(false);

    bool ok = JsArray_initElements(cx, self, count, vector);
    // The elements from count up are holes now: delete the ones that exist.
    JsIndexList tail{};
    bool tailUsable = false;
    bool deleted = true;
    if (length - count > 8192)
        deleted = JsArray_collectIndices(cx, self, count, length, &tail, &tailUsable);
    if (deleted && tailUsable) {
        std::sort(tail.items, tail.items + tail.count);
        std::size_t unique = static_cast<std::size_t>(std::unique(tail.items, tail.items + tail.count) - tail.items);
        for (std::size_t k = unique; deleted && k > 0; --k) {
            JsId id = 0;
            JsValue ignored = JsValue_void;
            deleted = JsArray_branchStep(cx, &steps) && JsArray_indexToId(cx, tail.items[k - 1], &id) &&
                      self->map->ops->removeProperty(cx, self, id, &ignored);
        }
    } else if (deleted) {
        for (std::uint64_t index = length; deleted && index > count; --index) {
            JsId id = 0;
            JsValue ignored = JsValue_void;
            deleted = JsArray_branchStep(cx, &steps) && JsArray_indexToId(cx, index - 1, &id) &&
                      self->map->ops->removeProperty(cx, self, id, &ignored);
        }
    }
    JsIndexList_free(cx, &tail);
    return finish(ok && deleted);
}
