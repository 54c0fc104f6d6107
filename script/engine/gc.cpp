// The garbage collector: cells in per-size arenas, an explicit mark stack
// (with a rescan of flagged arenas when the stack cannot grow), finalizers,
// free-list rebuilding, and the static character ranges.
#include "script/engine/gc.h"

#include "platform/heap.h"
#include "script/engine/atom.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"
#include "script/engine/debug.h"
#include "script/engine/interp.h"
#include "script/engine/script.h"

#include <chrono>
#include <cstring>

namespace {

// Roots are keyed by the address of the variable that holds a value, not by the value, so the
// variable may change between collections without touching the table.
struct RootEntry {
    DoubleHashEntryHeader header;
    const void* address;
    const char* name;
};

// Bytes left unused at the start of each page, where the page header lives. A power-of-two cell
// size would divide the page with no remainder, so one whole cell is given up. Other sizes use the
// remainder: were the page 4096 bytes, 48-byte cells would leave 4096 % 48 = 16. Either way the
// last cell ends exactly at the page end.
std::size_t pageGap(std::size_t size)
{
    return (size & (size - 1)) == 0 ? size : JsGc_pageSize % size;
}

// The extra page is slack: the pages must start on a page boundary, and rounding up can cost as
// much as a page less one byte.
std::size_t arenaBlockBytes()
{
    return sizeof(JsGcArena) + JsGc_pageSize + JsGc_pagesPerArena * JsGc_pageSize + JsGc_flagsPerArena;
}

// One past the last page, which is also where the arena's flag bytes begin.
std::uint8_t* arenaEnd(const JsGcArena* arena)
{
    return arena->firstPage + JsGc_pagesPerArena * JsGc_pageSize;
}

// Carves one heap block into the arena record, its aligned pages and its flag bytes, so freeing
// the arena pointer releases all of it. The arena becomes the head of its class list and the one
// cells are bumped from. Returns null without reporting; JsGc_newThing decides whether to collect
// or to raise the error.
JsGcArena* newArena(JsRuntime* rt, unsigned classIndex)
{
    auto* block = static_cast<std::uint8_t*>(Heap_alloc(arenaBlockBytes()));
    if (block == nullptr)
        return nullptr;
    auto* arena = reinterpret_cast<JsGcArena*>(block);
    auto start = reinterpret_cast<std::uintptr_t>(block + sizeof(JsGcArena));
    // Page alignment is what lets a cell address be masked down to its page header.
    start = (start + JsGc_pageSize - 1) & ~(std::uintptr_t{JsGc_pageSize} - 1);
    arena->firstPage = reinterpret_cast<std::uint8_t*>(start);
    arena->flags = arenaEnd(arena);
    std::memset(arena->flags, 0, JsGc_flagsPerArena);
    arena->thingSize = (classIndex + 1) * JsGc_cellUnit;
    arena->classIndex = classIndex;
    arena->markDelayed = false;
    constexpr std::size_t flagsPerPage = JsGc_pageSize / JsGc_cellUnit;
    // Each page header points at its own section of the flag bytes, one byte per cell unit, so a
    // lookup needs only the offset inside the page.
    for (std::size_t p = 0; p < JsGc_pagesPerArena; ++p) {
        auto* header = reinterpret_cast<JsGcPageHeader*>(arena->firstPage + p * JsGc_pageSize);
        header->arena = arena;
        header->flags = arena->flags + p * flagsPerPage;
    }
    arena->bump = arena->firstPage + pageGap(arena->thingSize);
    JsGcSizeClass& sc = rt->gcClasses[classIndex];
    arena->next = sc.arenas;
    sc.arenas = arena;
    sc.current = arena;
    return arena;
}

// The next cell position at or after p that lies wholly inside a page, or
// null past the arena.
std::uint8_t* fitCell(const JsGcArena* arena, std::uint8_t* p)
{
    std::size_t size = arena->thingSize;
    for (;;) {
        if (p >= arenaEnd(arena))
            return nullptr;
        auto offset = static_cast<std::size_t>(p - arena->firstPage) % JsGc_pageSize;
        if (offset == 0) {
            // At a page start the header is in the way. The gap is never zero, so the next turn of
            // the loop sees a non-zero offset and tests the fit.
            p += pageGap(size);
            continue;
        }
        if (offset + size <= JsGc_pageSize)
            return p;
        // The cell would cross the page end, so move to the next page; the loop then skips that
        // page's gap or finds the end of the arena.
        p += JsGc_pageSize - offset;
    }
}

// Calls fn(cell, flagByte) for every cell handed out so far, in address order:
// page by page, the cells that lie wholly inside the page after its gap (the
// positions fitCell gives), with the flag byte stepping alongside.
template <typename Fn>
void forEachCell(JsGcArena* arena, Fn&& fn)
{
    const std::size_t size = arena->thingSize;
    const std::size_t gap = pageGap(size);
    const std::size_t step = size / JsGc_cellUnit;
    // Cells past bump were never handed out and their contents are not initialised, so the walk
    // has to stop there.
    std::uint8_t* const bump = arena->bump;
    for (std::uint8_t* page = arena->firstPage; page < arenaEnd(arena) && page < bump; page += JsGc_pageSize) {
        // A cell owns the flag byte of its first unit only, so the pointer starts after the gap
        // and moves by the cell's size in units.
        std::uint8_t* flags = reinterpret_cast<JsGcPageHeader*>(page)->flags + gap / JsGc_cellUnit;
        std::uint8_t* const pageEnd = page + JsGc_pageSize;
        for (std::uint8_t* p = page + gap; p + size <= pageEnd && p < bump; p += size, flags += step)
            fn(p, flags);
    }
}

// Gives null when the tables or the collector's block are absent; the sweep then frees cells
// without calling finalizers.
JsGcFinalizer* finalizersOf(ModuleTables* tables)
{
    auto* block = tables != nullptr ? static_cast<JsGcModuleBlock*>(tables->slots[ModuleSlot_collector]) : nullptr;
    return block != nullptr ? block->finalizers : nullptr;
}

// ---------------------------------------------------------------------------
// Marking

bool growMarkStack(JsRuntime* rt)
{
    // Starts at 1024 entries and doubles, cut to the limit if one is set. With a limit of 1500 the
    // sizes are 1024, then 1500; the next call computes 1500 again, sees no growth and returns
    // false. A failure leaves the old array and capacity in use.
    std::size_t capacity = rt->gcMarkStackCapacity == 0 ? 1024 : rt->gcMarkStackCapacity * 2;
    if (rt->gcMarkStackLimit != 0 && capacity > rt->gcMarkStackLimit)
        capacity = rt->gcMarkStackLimit;
    if (capacity <= rt->gcMarkStackCapacity || capacity > Heap_maxRequest / sizeof(void*))
        return false;
    auto* grown = static_cast<void**>(Heap_realloc(rt->gcMarkStack, capacity * sizeof(void*)));
    if (grown == nullptr)
        return false;
    rt->gcMarkStack = grown;
    rt->gcMarkStackCapacity = capacity;
    return true;
}

// Carries only the two pointers. The stack, its depth and the draining flag are in the runtime, so
// a Marker made by a nested JsGc_markThing call continues the same work.
struct Marker {
    JsContext* cx;
    JsRuntime* rt;

    // Marks thing; queues it for its children when it can have any. The
    // stack depth lives in the runtime so that marks made by object and
    // class hooks while a drain runs join the same stack.
    void mark(void* thing)
    {
        if (thing == nullptr)
            return;
        // The mark bit is set before the thing is queued, so cycles end and a thing is scanned at
        // most once per marking pass.
        std::uint8_t* flags = JsGc_getThingFlags(thing);
        if ((*flags & JsGcFlag_marked) != 0)
            return;
        *flags |= JsGcFlag_marked;
        unsigned kind = *flags & JsGcFlag_kindMask;
        // Any dependent string holds its base, also one made immutable (an
        // atom's key may be a substring).
        if (kind != JsGcKind_object && !(JsGcKind_isString(kind) && kind < JsGcKind_externalString &&
                                         JsString_isDependent(static_cast<JsString*>(thing))))
            return;
        std::size_t& depth = rt->gcMarkDepth;
        if ((rt->gcMarkStackLimit != 0 && depth >= rt->gcMarkStackLimit) ||
            (depth == rt->gcMarkStackCapacity && !growMarkStack(rt))) {
            // No room: scan it in a later pass over its arena.
            *flags |= JsGcFlag_delayed;
            // The arena is flagged and counted once however many of its cells are delayed; drain
            // uses the count to know whether a pass over the arenas is needed.
            JsGcArena* arena = reinterpret_cast<JsGcPageHeader*>(reinterpret_cast<std::uintptr_t>(thing) &
                                                                 ~(std::uintptr_t{JsGc_pageSize} - 1))
                                   ->arena;
            if (!arena->markDelayed) {
                arena->markDelayed = true;
                ++rt->gcDelayedArenas;
            }
            return;
        }
        rt->gcMarkStack[depth++] = thing;
    }

    void markValue(JsValue v)
    {
        if (JsValue_isGcThing(v))
            mark(JsValue_toPointer(v));
    }

    void scanChildren(void* thing)
    {
        // Only objects and dependent strings are queued, so a thing that is not an object is a
        // string whose one child is its base.
        unsigned kind = *JsGc_getThingFlags(thing) & JsGcFlag_kindMask;
        if (kind != JsGcKind_object) {
            mark(static_cast<JsString*>(thing)->base);
            return;
        }
        auto* object = static_cast<JsObject*>(thing);
        // An object without a map or slots has nothing to scan; a new cell has its first two words
        // cleared and can be reached before it is filled in.
        if (object->map == nullptr || object->slots == nullptr)
            return;
        // The object's mark operation marks what its scope and class hold and
        // gives the number of slots to scan; maps without operations are the
        // bare records of tests.
        std::size_t count;
        if (object->map->ops != nullptr && object->map->ops->mark != nullptr)
            count = object->map->ops->mark(cx, object, nullptr);
        else
            count = object->map->slotCapacity < object->map->firstFreeSlot ? object->map->slotCapacity
                                                                           : object->map->firstFreeSlot;
        // The word before the slots holds the length of the vector. The count from the map or the
        // hook is cut to it, so the scan cannot run past the allocation.
        JsValue vectorCount = object->slots[-1];
        if (count > vectorCount)
            count = vectorCount;
        // A vector is a collector cell only if it fits in one together with its count word, and
        // the cell then starts at that word. A larger one has no page header, so looking up its
        // flags would read unrelated memory.
        if ((vectorCount + 1) * sizeof(JsValue) <= JsGc_maxThingSize)
            mark(object->slots - 1);
        for (std::size_t i = 0; i < count; ++i)
            markValue(object->slots[i]);
    }

    // Scans until the stack and the delayed arenas are empty. A nested
    // drain (a hook marking while one runs) only pushes: the outer one
    // scans, so deep graphs never recurse.
    void drain()
    {
        if (rt->gcDraining)
            return;
        rt->gcDraining = true;
        std::size_t& depth = rt->gcMarkDepth;
        for (;;) {
            // Popping before the scan frees the entry for the children that the scan pushes.
            while (depth > 0)
                scanChildren(rt->gcMarkStack[--depth]);
            // Both sources of work are empty, so everything reachable from what was marked so far
            // has been scanned.
            if (rt->gcDelayedArenas == 0) {
                rt->gcDraining = false;
                return;
            }
            ++rt->gcDelayedMarkRuns;
            for (JsGcSizeClass& sc : rt->gcClasses) {
                for (JsGcArena* arena = sc.arenas; arena != nullptr; arena = arena->next) {
                    if (!arena->markDelayed)
                        continue;
                    // Cleared before the cells are visited: scanning may delay more cells in this
                    // same arena, which flags and counts it again for the next round. The rounds
                    // end because a marked cell is not delayed a second time.
                    arena->markDelayed = false;
                    --rt->gcDelayedArenas;
                    forEachCell(arena, [&](std::uint8_t* cell, std::uint8_t* flags) {
                        if ((*flags & JsGcFlag_delayed) == 0)
                            return;
                        *flags &= static_cast<std::uint8_t>(~JsGcFlag_delayed);
                        scanChildren(cell);
                        // Emptying the stack after each delayed cell gives the next one the full
                        // room, so fewer children have to be delayed in turn.
                        while (depth > 0)
                            scanChildren(rt->gcMarkStack[--depth]);
                    });
                }
            }
        }
    }
};


// Drops the low three bits, which are the same for addresses aligned to eight bytes, and folds in
// the bits from 35 up, so that addresses differing only in their high part still hash apart.
JsDoubleHashNumber rootHashKey(DoubleHashTable*, const void* key)
{
    auto k = reinterpret_cast<std::uintptr_t>(key);
    return static_cast<JsDoubleHashNumber>(k >> 3) ^ static_cast<JsDoubleHashNumber>(k >> 35);
}

const DoubleHashOps* rootOps()
{
    static constexpr DoubleHashOps ops = {
        JsDoubleHash_defaultAllocTable, JsDoubleHash_defaultFreeTable,  JsDoubleHash_defaultGetKey,
        rootHashKey,                    JsDoubleHash_defaultMatchEntry, JsDoubleHash_defaultMoveEntry,
        JsDoubleHash_defaultClearEntry, JsDoubleHash_defaultFinalize,   nullptr,
    };
    return &ops;
}

}  // namespace

// ===========================================================================

bool JsGc_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    // Kinds that get no entry below keep what alloc left in the block, and the sweep calls any
    // entry that is not null.
    auto* block = static_cast<JsGcModuleBlock*>(alloc(sizeof(JsGcModuleBlock)));
    if (block == nullptr)
        return false;
    block->finalizers[JsGcKind_object] = [](JsContext* cx, void* thing) {
        JsObject_finalize(cx, static_cast<JsObject*>(thing));
    };
    block->finalizers[JsGcKind_string] = JsString_finalizeHook;
    block->finalizers[JsGcKind_mutableString] = JsString_finalizeHook;
    block->finalizers[JsGcKind_roomString] = JsString_finalizeHook;
    block->finalizers[JsGcKind_mutableRoomString] = JsString_finalizeHook;
    tables->slots[ModuleSlot_collector] = block;
    return true;
}

// Clearing the slot makes finalizersOf return null, so a collection after this point would free
// cells without running their finalizers.
void JsGc_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_collector]);
    tables->slots[ModuleSlot_collector] = nullptr;
}

// The table itself, not a copy: a change made through it applies to the next sweep. Null when the
// block is not built.
JsGcFinalizer* JsGc_finalizers(JsRuntime* rt)
{
    return finalizersOf(rt->moduleTables);
}

bool JsGc_init(JsRuntime* rt, std::size_t maxBytes)
{
    for (JsGcSizeClass& sc : rt->gcClasses)
        sc = {};
    // Null ops stand for a root table that does not exist; JsGc_finish tests this and skips the
    // table after a failed init.
    if (!JsDoubleHash_init(rt->moduleTables, &rt->gcRoots, rootOps(), nullptr, sizeof(RootEntry), 256)) {
        rt->gcRoots.ops = nullptr;
        return false;
    }
    rt->gcLocks = nullptr;
    // The same number serves two limits: gcMaxBytes bounds the heap, while gcMaxMallocBytes bounds
    // what may be allocated between collections before JsGc_newThing collects ahead of taking an
    // unused cell.
    rt->gcMaxBytes = maxBytes;
    rt->gcMaxMallocBytes = maxBytes;
    return true;
}

// Tears down without a collection: object finalizers do not run here, only the string buffers are
// given back.
void JsGc_finish(JsRuntime* rt)
{
    for (JsGcSizeClass& sc : rt->gcClasses) {
        // Strings still alive (locked ones, a runtime torn down early) give
        // their buffers back before the cells go.
        for (JsGcArena* arena = sc.arenas; arena != nullptr; arena = arena->next) {
            forEachCell(arena, [&](std::uint8_t* cell, std::uint8_t* flags) {
                // A cell whose flag byte is exactly final was already swept, so its buffer must
                // not be released again.
                if (*flags != JsGcFlag_final && JsGcKind_isString(*flags & JsGcFlag_kindMask))
                    JsString_finalize(rt, reinterpret_cast<JsString*>(cell));
            });
        }
        for (JsGcArena* arena = sc.arenas; arena != nullptr;) {
            JsGcArena* next = arena->next;
            Heap_free(arena);
            arena = next;
        }
        sc = {};
    }
    if (rt->gcRoots.ops != nullptr) {
        JsDoubleHash_finish(&rt->gcRoots);
        rt->gcRoots.ops = nullptr;
    }
    Heap_free(rt->gcMarkStack);
    rt->gcMarkStack = nullptr;
    rt->gcMarkStackCapacity = 0;
    for (JsStaticRange* range = rt->staticRanges; range != nullptr;) {
        JsStaticRange* next = range->next;
        // Only the list node is freed; the characters it describes belong to whoever registered
        // them.
        Js_runtimeFree(rt, range);
        range = next;
    }
    rt->staticRanges = rt->staticRangesLast = nullptr;
}

// Masks the address to its page and indexes the page's flags by unit. With 16-byte units, a cell
// at page offset 96 has flag byte 6. The address must be the start of a cell: for anything else
// the result is a byte with no meaning.
std::uint8_t* JsGc_getThingFlags(const void* thing)
{
    auto address = reinterpret_cast<std::uintptr_t>(thing);
    std::uintptr_t page = address & ~(std::uintptr_t{JsGc_pageSize} - 1);
    return reinterpret_cast<JsGcPageHeader*>(page)->flags + (address - page) / JsGc_cellUnit;
}

// A range test over the arenas, so it also accepts addresses inside a cell, in a page gap or in a
// cell on the free list. Its cost grows with the number of arenas.
bool JsGc_isThing(JsRuntime* rt, const void* p)
{
    auto* b = static_cast<const std::uint8_t*>(p);
    for (JsGcSizeClass& sc : rt->gcClasses) {
        for (JsGcArena* arena = sc.arenas; arena != nullptr; arena = arena->next) {
            if (b >= arena->firstPage && b < arena->bump)
                return true;
        }
    }
    return false;
}

// Takes a cell from the free list, else from unused arena space, else collects once and tries
// again. The result is rooted before it is returned. Running out of memory is reported, while a
// call during a collection or for too large a size gives null without a report.
void* JsGc_newThing(JsContext* cx, unsigned flags, std::size_t size)
{
    JsRuntime* rt = cx->runtime;
    // Finalizers and mark hooks run in this state. A cell made now could miss marking and be swept
    // at once.
    if (rt->gcRunning)
        return nullptr;
    if (size == 0)
        size = 1;
    if (size > JsGc_maxThingSize)
        return nullptr;
    // Rounds up to whole units: a size of exactly one unit is class 0, one byte more is class 1.
    // From here on size means the full cell, which the bump and the byte counts rely on.
    unsigned classIndex = static_cast<unsigned>((size + JsGc_cellUnit - 1) / JsGc_cellUnit - 1);
    size = (classIndex + 1) * JsGc_cellUnit;
    JsGcSizeClass& sc = rt->gcClasses[classIndex];
    bool collected = false;
    if (rt->gcStressInterval != 0 && ++rt->gcStressCount >= rt->gcStressInterval) {
        // Stress testing: a full collection before every Nth allocation
        // finds values the engine forgot to root.
        rt->gcStressCount = 0;
        // JsGc_collect returns without working unless the poke is set.
        rt->gcPoke = true;
        JsGc_collect(cx, JsGc_lastDitch);
    }
    // Engine memory is refused, not collected for, once the script heap's
    // limit is reached: here, where a collection may run, the heap is
    // collected early once it is half full and an eighth of the limit was
    // allocated since the last collection, so garbage does not hold the
    // room a live request needs.
    if (!rt->gcRunning && Js_heapBytes(rt) > rt->gcMaxBytes / 2 &&
        rt->gcMallocBytes >= rt->gcMaxBytes / 8) {
        // With a limit of 64 MB, this is reached above 32 MB in use once 8 MB or more has been
        // allocated since the last collection.
        rt->gcPoke = true;
        JsGc_collect(cx, JsGc_lastDitch);
    }
    std::uint8_t* thing = nullptr;
    std::uint8_t* flagp = nullptr;
    for (;;) {
        // Free cells were threaded by rebuildFreeLists: word 0 is the next cell, word 1 the
        // address of the cell's flag byte, which saves the page lookup. Reusing one is not checked
        // against the limits.
        if (sc.freeList != nullptr) {
            thing = static_cast<std::uint8_t*>(sc.freeList);
            sc.freeList = reinterpret_cast<void**>(thing)[0];
            flagp = static_cast<std::uint8_t*>(reinterpret_cast<void**>(thing)[1]);
            break;
        }
        // Fresh space needs room for the cell and its flag bytes. If much was allocated since the
        // last collection, one is run first; after it, only the room counts.
        if (Js_heapHasRoom(rt, size + size / JsGc_cellUnit) &&
            (collected || rt->gcMallocBytes < rt->gcMaxMallocBytes)) {
            JsGcArena* arena = sc.current;
            // Only the current arena is tried, since holes in the others are on the free list.
            std::uint8_t* p = arena != nullptr ? fitCell(arena, arena->bump) : nullptr;
            if (p == nullptr) {
                arena = newArena(rt, classIndex);
                p = arena != nullptr ? fitCell(arena, arena->bump) : nullptr;
            }
            if (p != nullptr) {
                thing = p;
                arena->bump = p + size;
                flagp = JsGc_getThingFlags(thing);
                break;
            }
        }
        // A collection has already been tried inside this loop, so another would not help.
        if (collected) {
            Js_reportOutOfMemory(cx);
            return nullptr;
        }
        rt->gcPoke = true;
        JsGc_collect(cx, JsGc_lastDitch);
        collected = true;
    }
    unsigned kind = flags & JsGcFlag_kindMask;
    // The cell's words are cleared before it is rooted: marking may look.
    reinterpret_cast<void**>(thing)[0] = nullptr;
    reinterpret_cast<void**>(thing)[1] = nullptr;
    *flagp = static_cast<std::uint8_t>(flags);
    if (cx->localRootStack != nullptr) {
        // If the root cannot be recorded, the cell goes back as final, and the next rebuild puts
        // it on the free list. The byte counts are not yet raised, so nothing has to be undone.
        if (JsContext_pushLocalRoot(cx, cx->localRootStack, reinterpret_cast<JsValue>(thing)) < 0) {
            *flagp = JsGcFlag_final;
            return nullptr;
        }
    } else {
        // One newborn is held per kind: the next allocation of the same kind replaces it. A caller
        // has to make the thing reachable before then.
        cx->newborn[kind] = reinterpret_cast<JsValue>(thing);
    }
    // Counts the cell plus its flag bytes, so a cell of four units adds its size and 4. The sweep
    // subtracts by the same formula, and the two must stay equal or the totals drift.
    if (kind == JsGcKind_private)
        rt->gcPrivateBytes += size + size / JsGc_cellUnit;
    else
        rt->gcBytes += size + size / JsGc_cellUnit;
    return thing;
}

// extraFlags go into the flag byte beside the kind. A null from the allocation is passed on.
double* JsGc_newDouble(JsContext* cx, double d, unsigned extraFlags)
{
    auto* p = static_cast<double*>(JsGc_newThing(cx, JsGcKind_double | extraFlags, sizeof(double)));
    if (p != nullptr)
        *p = d;
    return p;
}

// ---------------------------------------------------------------------------
// Roots

bool JsGc_addRoot(JsRuntime* rt, void* address, const char* name)
{
    auto* entry = reinterpret_cast<RootEntry*>(JsDoubleHash_operate(&rt->gcRoots, address, JsDoubleHash_add));
    if (entry == nullptr)
        return false;
    entry->address = address;
    entry->name = name;
    return true;
}

bool JsGc_addRootWithName(JsContext* cx, void* address, const char* name)
{
    if (!JsGc_addRoot(cx->runtime, address, name)) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    return true;
}

bool JsGc_removeRoot(JsRuntime* rt, void* address)
{
    (void)JsDoubleHash_operate(&rt->gcRoots, address, JsDoubleHash_remove);
    // What the root held may now be garbage, so the next collection must not return early.
    rt->gcPoke = true;
    return true;
}

bool JsGc_isRoot(JsRuntime* rt, void* address)
{
    return JsDoubleHash_isLive(JsDoubleHash_operate(&rt->gcRoots, address, JsDoubleHash_lookup));
}

// The lock is a single bit, not a count: one call releases the thing however often it was locked.
bool JsGc_unlockThing(JsRuntime* rt, void* thing)
{
    if (thing == nullptr)
        return true;
    std::uint8_t* flags = JsGc_getThingFlags(thing);
    *flags &= static_cast<std::uint8_t>(~JsGcFlag_locked);
    rt->gcPoke = true;
    return true;
}

// ---------------------------------------------------------------------------
// Marking entry points (used by mark hooks during a collection)

void JsGc_markThing(JsContext* cx, void* thing)
{
    Marker marker{cx, cx->runtime};
    marker.mark(thing);
    marker.drain();
}

void JsGc_markValue(JsContext* cx, JsValue v)
{
    if (JsValue_isGcThing(v))
        JsGc_markThing(cx, JsValue_toPointer(v));
}

void JsGc_markAtom(JsContext* cx, JsAtom* atom)
{
    while (atom != nullptr && (atom->flags & JsAtom_marked) == 0) {
        atom->flags |= JsAtom_marked;
        JsGc_markValue(cx, JsAtom_key(atom));
        // A hidden atom's value field points to the atom it hides, so the whole chain is kept
        // alive. An atom already marked ends the walk.
        atom = (atom->flags & JsAtom_hidden) != 0 ? static_cast<JsAtom*>(atom->entry.value) : nullptr;
    }
}

namespace {

void markAtomKey(void* thing, void* arg)
{
    JsGc_markThing(static_cast<JsContext*>(arg), thing);
}

// Reads the variable as it is now, and returns next so that the enumeration goes on and leaves the
// entry in place.
unsigned markRoot(DoubleHashTable*, DoubleHashEntryHeader* header, std::uint32_t, void* arg)
{
    auto* entry = reinterpret_cast<RootEntry*>(header);
    JsGc_markValue(static_cast<JsContext*>(arg), *static_cast<const JsValue*>(entry->address));
    return JsDoubleHash_next;
}

// Marks what acx holds on to, while marking is the context the collection runs on and is passed to
// the hooks.
void markContext(JsContext* marking, JsContext* acx)
{
    JsInterp_markFrames(marking, acx);
    if (acx->globalObject != nullptr)
        JsGc_markThing(marking, acx->globalObject);
    for (JsValue v : acx->newborn)
        JsGc_markValue(marking, v);
    JsObject_markSharpTable(marking, acx);
    if (acx->lastAtom != nullptr)
        JsGc_markAtom(marking, acx->lastAtom);
    JsGc_markValue(marking, acx->lastInternalResult);
    // The exception slot counts only while an exception is pending; a leftover value does not keep
    // its thing alive.
    if (acx->throwing)
        JsGc_markValue(marking, acx->exception);
    if (acx->localRootStack != nullptr)
        JsContext_markLocalRoots(marking, acx->localRootStack);
    for (JsTempValueRoot* root = acx->tempValueRoots; root != nullptr; root = root->previous) {
        // A negative count means the record holds one value in place; otherwise it points to an
        // array of that many values, and zero marks nothing.
        if (root->count < 0) {
            JsGc_markValue(marking, root->value);
        } else {
            for (std::intptr_t i = 0; i < root->count; ++i)
                JsGc_markValue(marking, root->array[i]);
        }
    }
}

// Survivors lose their mark bit for the next pass; the other cells are finalized and flagged as
// final. Cell contents are left alone here, so a finalizer can still look at another dead cell,
// because the free list is threaded only after all finalizers have run.
void finalizeAndSweep(JsContext* cx)
{
    JsRuntime* rt = cx->runtime;
    JsGcFinalizer* finalizers = finalizersOf(rt->moduleTables);
    for (JsGcSizeClass& sc : rt->gcClasses) {
        for (JsGcArena* arena = sc.arenas; arena != nullptr; arena = arena->next) {
            std::size_t size = arena->thingSize;
            forEachCell(arena, [&](std::uint8_t* cell, std::uint8_t* flags) {
                // Copied first: the kind is needed for the byte counts after the flag byte has
                // been overwritten.
                std::uint8_t f = *flags;
                if ((f & JsGcFlag_marked) != 0) {
                    *flags = static_cast<std::uint8_t>(f & ~JsGcFlag_marked);
                    return;
                }
                // Final cells are free already, and locked ones stay although nothing marked them.
                if ((f & (JsGcFlag_final | JsGcFlag_locked)) != 0)
                    return;
                unsigned kind = f & JsGcFlag_kindMask;
                JsGcFinalizer finalizer = finalizers != nullptr ? finalizers[kind] : nullptr;
                // Done before the finalizer, while the string is still intact.
                if (kind >= JsGcKind_externalString)
                    JsString_removeCachedBytes(rt, reinterpret_cast<JsString*>(cell));
                if (finalizer != nullptr) {
                    *flags = static_cast<std::uint8_t>(f | JsGcFlag_final);
                    finalizer(cx, cell);
                }
                *flags = JsGcFlag_final;
                if (kind == JsGcKind_private)
                    rt->gcPrivateBytes -= size + size / JsGc_cellUnit;
                else
                    rt->gcBytes -= size + size / JsGc_cellUnit;
            });
        }
    }
}

// Threads the final cells of each class into a new list in arena order and gives wholly free
// arenas back to the heap. It overwrites the first two words of each free cell, so it must follow
// the sweep.
void rebuildFreeLists(JsRuntime* rt)
{
    for (JsGcSizeClass& sc : rt->gcClasses) {
        sc.freeList = nullptr;
        void** tail = &sc.freeList;
        JsGcArena** link = &sc.arenas;
        while (JsGcArena* arena = *link) {
            // Remembers where this arena's cells begin in the list, so that they can be cut off
            // again if the arena is freed.
            void** arenaHead = tail;
            std::size_t used = 0;
            std::size_t freeCells = 0;
            forEachCell(arena, [&](std::uint8_t* cell, std::uint8_t* flags) {
                ++used;
                if (*flags != JsGcFlag_final)
                    return;
                ++freeCells;
                auto** words = reinterpret_cast<void**>(cell);
                // Stored here so that JsGc_newThing gets the flag byte without computing it.
                words[1] = flags;
                *tail = cell;
                tail = &words[0];
            });
            *tail = nullptr;
            if (used > 0 && freeCells == used) {
                // Wholly free: its cells leave the list and the arena goes.
                tail = arenaHead;
                *tail = nullptr;
                *link = arena->next;
                // The arena is already unlinked, so the list head is a different arena or null,
                // not the one about to be freed.
                if (sc.current == arena)
                    sc.current = sc.arenas;
                Heap_free(arena);
                continue;
            }
            link = &arena->next;
        }
        if (sc.current == nullptr)
            sc.current = sc.arenas;
    }
}

}  // namespace

void JsGc_collect(JsContext* cx, unsigned flags)
{
    JsRuntime* rt = cx->runtime;
    if (rt->state != JsRuntime_up && (flags & JsGc_lastContext) == 0)
        return;
    // The callback may refuse the collection, except for the last context. It can also see begin
    // with no end after it, since the checks below may still return.
    if (rt->gcCallback != nullptr && !rt->gcCallback(cx, JsGc_begin) && (flags & JsGc_lastContext) == 0)
        return;
    if (!rt->gcPoke)
        return;
    rt->gcPoke = false;
    // A nested call, for example from a finalizer, only raises the level; the running collection
    // sees that at the end of its pass and makes another.
    if (++rt->gcLevel > 1)
        return;
    auto started = std::chrono::steady_clock::now();
    rt->gcRunning = true;
    // Cached nodes may die: the cache stays off and empty for the collection.
    JsPropertyCache_flush(&rt->propertyCache);
    rt->propertyCache.disabled = true;
    // Atoms may die: the class names' atoms are looked up afresh after.
    for (const JsClass*& key : rt->classNameKeys)
        key = nullptr;
    for (JsClassProtoCacheEntry& entry : rt->classProtoCache)
        entry = {};
    // These caches are not marked, so entries left in them could point to swept things.
    for (JsAtomTwinEntry& entry : rt->atomTwinCache)
        entry = {};
    if (rt->gcKeepAtoms != 0)
        flags |= JsGc_keepAtoms;
    rt->gcMallocBytes = 0;
    const std::size_t heapBefore = Js_heapBytes(rt);
    for (;;) {
        ++rt->gcNumber;
        JsDoubleHash_enumerate(&rt->gcRoots, markRoot, cx);
        JsRegExp_markCache(cx);
        JsAtom_markAll(&rt->atomState, flags, markAtomKey, cx);
        JsContext* iter = nullptr;
        while (JsContext* acx = JsContext_iterate(rt, &iter))
            markContext(cx, acx);
        JsObject_markEnumerators(cx);
        JsScript_markFileNames(rt, flags);
        JsDebug_markWatchedProperties(rt);
        if (rt->gcCallback != nullptr)
            rt->gcCallback(cx, JsGc_markEnd);
        // Atoms go before their key cells are swept, while the keys can still be read.
        JsAtom_sweep(&rt->atomState);
        finalizeAndSweep(cx);
        JsScript_sweepFileNames(rt);
        // After the finalizers: dead objects' scopes are gone, live ones
        // marked their nodes.
        if (rt->propertyTreeReady)
            JsPropertyTree_sweep(&rt->propertyTree);
        rebuildFreeLists(rt);
        if (rt->gcCallback != nullptr)
            rt->gcCallback(cx, JsGc_finalizeEnd);
        // A nested request or a new poke, such as a finalizer removing a root, may have left fresh
        // garbage, so the whole mark and sweep is repeated.
        if (rt->gcLevel < 2 && !rt->gcPoke)
            break;
        rt->gcLevel = 1;
        rt->gcPoke = false;
    }
    rt->gcLevel = 0;
    rt->gcLastBytes = Js_heapBytes(rt);
    // True when a little more than seven eighths of the heap survived. From 800 bytes, 707 left
    // gives 101 > 100, while 700 left gives 100 > 100, which is false.
    rt->gcMostlyLive = rt->gcLastBytes / 7 > heapBefore / 8;
    rt->gcRunning = false;
    rt->propertyCache.disabled = false;
    double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    if (micros > rt->gcLongestMicros)
        rt->gcLongestMicros = micros;
    // gcRunning is already off, so this callback can allocate, unlike the ones made during the
    // passes.
    if (rt->gcCallback != nullptr)
        rt->gcCallback(cx, JsGc_end);
}

// Drops this context's newborns and last atom first, so things held only there are collected.
// Other contexts keep theirs.
void JsGc_forceCollect(JsContext* cx, unsigned flags)
{
    for (JsValue& v : cx->newborn)
        v = 0;
    cx->lastAtom = nullptr;
    cx->runtime->gcPoke = true;
    JsGc_collect(cx, flags);
}

// ---------------------------------------------------------------------------
// Static character ranges

bool JsGc_addStaticStringRange(JsRuntime* rt, const char16_t* start, std::size_t length)
{
    if (rt == nullptr)
        return false;
    const char16_t* end = start + length;
    JsStaticRange* previous = nullptr;
    JsStaticRange* node = rt->staticRanges;
    // A range at or past the end of the last one needs no walk.
    if (rt->staticRangesLast != nullptr && start >= rt->staticRangesLast->start + rt->staticRangesLast->length) {
        previous = rt->staticRangesLast;
        node = nullptr;
    } else {
        // Stops at the first range that ends after start. One that ends exactly at start becomes
        // previous, so the join below can extend it.
        while (node != nullptr && node->start + node->length <= start) {
            previous = node;
            node = node->next;
        }
    }
    if (node != nullptr && node->start <= start)
        return end <= node->start + node->length;
    // The new range begins before node but runs into it.
    if (node != nullptr && end > node->start)
        return false;
    if (previous != nullptr && previous->start + previous->length == start) {
        previous->length += length;
        // The new range closed the gap: with [0, 10) and [15, 20), adding [10, 15) leaves the
        // single range [0, 20).
        if (node != nullptr && previous->start + previous->length == node->start) {
            previous->length += node->length;
            previous->next = node->next;
            if (rt->staticRangesLast == node)
                rt->staticRangesLast = previous;
            Js_runtimeFree(rt, node);
        }
        return true;
    }
    if (node != nullptr && end == node->start) {
        node->start = start;
        node->length += length;
        return true;
    }
    auto* fresh = static_cast<JsStaticRange*>(Js_allocForRuntime(rt, sizeof(JsStaticRange)));
    if (fresh == nullptr)
        return false;
    fresh->start = start;
    fresh->length = length;
    fresh->next = node;
    if (previous != nullptr)
        previous->next = fresh;
    else
        rt->staticRanges = fresh;
    if (node == nullptr)
        rt->staticRangesLast = fresh;
    return true;
}

bool JsGc_isStaticChars(const JsRuntime* rt, const void* address)
{
    if (rt == nullptr || rt->staticRangesLast == nullptr)
        return false;
    auto* p = static_cast<const char16_t*>(address);
    if (p >= rt->staticRangesLast->start + rt->staticRangesLast->length)
        return false;
    for (const JsStaticRange* node = rt->staticRanges; node != nullptr; node = node->next) {
        // In sorted order the first range ending after p is the only one that can hold it, so its
        // start decides: with [0, 10) and [20, 30), p = 15 stops at the second and gives false.
        if (node->start + node->length > p)
            return p >= node->start;
    }
    return false;
}
