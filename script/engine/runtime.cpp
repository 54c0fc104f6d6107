// Runtime and contexts: creation and destruction, roots and collection
// requests, local and temporary roots, the resolving guard, error reports
// and the compile/execute entries.
#include "script/engine/runtime.h"

#include <algorithm>

#include "platform/config.h"
#include "platform/context.h"
#include "script/engine/atom.h"
#include "script/engine/gc.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/dtoa.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"
#include "script/engine/debug.h"
#include "script/engine/interp.h"
#include "script/engine/script.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Stands for "no scope is open" in scopeMark. JsContext_pushLocalRoot refuses to push when
// rootCount has reached this number, so the highest index it can hand out is one less and no real
// mark entry collides with it.
constexpr std::uint32_t k_noScopeMark = 0xFFFFFFFFu;

// The cast turns the address of a context's links back into the context, which holds only while
// links is the first member of JsContext. The list head inside the runtime is not part of a
// context, so callers must compare against it before using the result.
JsContext* contextOf(JsContextLinks* links)
{
    return reinterpret_cast<JsContext*>(links);
}

// The runtime's shared NaN and infinities: locked doubles.
bool initNumberConstants(JsContext* cx)
{
    // The values are stored one at a time as they are made. If a later allocation fails, the
    // earlier ones stay in the runtime and finishNumberConstants unlocks them when the failed
    // context is torn down.
    JsRuntime* rt = cx->runtime;
    double* nan = JsGc_newDouble(cx, std::numeric_limits<double>::quiet_NaN(), JsGcFlag_locked);
    if (nan == nullptr)
        return false;
    std::uint64_t allOnes = 0x7FFFFFFFFFFFFFFFull;  // every mantissa bit set
    // Overwrites the cell in place, so the shared NaN has one fixed bit pattern (sign clear, all
    // other bits set) instead of whichever quiet NaN the library supplies.
    std::memcpy(nan, &allOnes, sizeof *nan);
    rt->nanValue = JsValue_fromDoublePointer(nan);
    double* negative = JsGc_newDouble(cx, -std::numeric_limits<double>::infinity(), JsGcFlag_locked);
    if (negative == nullptr)
        return false;
    rt->negativeInfinityValue = JsValue_fromDoublePointer(negative);
    double* positive = JsGc_newDouble(cx, std::numeric_limits<double>::infinity(), JsGcFlag_locked);
    if (positive == nullptr)
        return false;
    rt->positiveInfinityValue = JsValue_fromDoublePointer(positive);
    return true;
}

// Undoes the locking from initNumberConstants so that the last collection can take the cells. A
// zero slot was never filled, because the runtime starts zeroed, and resetting to zero makes a
// second call harmless.
void finishNumberConstants(JsRuntime* rt)
{
    for (JsValue* v : {&rt->nanValue, &rt->negativeInfinityValue, &rt->positiveInfinityValue}) {
        if (*v != 0)
            JsGc_unlockThing(rt, JsValue_toPointer(*v));
        *v = 0;
    }
}

}  // namespace

std::size_t Js_heapLimitSetting(EngineContext* ctx)
{
    // The setting is read as a signed number, so a negative value also falls under the minimum
    // below and yields the default. For example, 65535 is replaced by the default while 65536 is
    // accepted as given.
    std::int32_t limit = PalConfig_getInt(ctx, ctx != nullptr ? ctx->config : nullptr, u"Core", u"ScriptHeapLimit",
                                          static_cast<std::int32_t>(Js_defaultHeapLimit));
    // Below a few arenas nothing useful runs: take the default instead.
    if (limit < (1 << 16))
        return Js_defaultHeapLimit;
    return static_cast<std::size_t>(limit);
}

ModuleTables* Js_buildModuleTables()
{
    return ModuleTables_build();
}

void Js_freeModuleTables(ModuleTables* tables)
{
    ModuleTables_free(tables);
}

bool Js_initSmallBlockPool(ModuleTables* tables)
{
    return tables != nullptr && SmallBlockPool_setUp(tables);
}

void Js_destroySmallBlockPool(ModuleTables* tables)
{
    // The order matters from here on: the pool is torn down last because the two caches still hold
    // blocks that belong to it.
    if (tables == nullptr)
        return;
    // The caches give their blocks back to the pool.
    JsDtoa_releaseCache(tables);
    JsString_freeBytesCache(tables);
    SmallBlockPool_tearDown(tables);
}

namespace {

// Builds a runtime inside the given tables. On failure it returns null and leaves the tables to
// the caller, whatever owned says, so they are not freed twice.
JsRuntime* createRuntime(ModuleTables* tables, bool owned, std::size_t maxBytes)
{
    auto* rt = static_cast<JsRuntime*>(Js_tablesAlloc(tables, sizeof(JsRuntime)));
    if (rt == nullptr)
        return nullptr;
    // Zero filling lets Js_destroyRuntime run on a half-built runtime: propertyTreeReady reads
    // false and the pointers read null until their step has succeeded.
    std::memset(static_cast<void*>(rt), 0, sizeof *rt);
    // The context list is circular with the runtime's own links as its head. An empty list is a
    // head that points at itself, which is the test used for the first and the last context.
    rt->contextList.next = rt->contextList.previous = &rt->contextList;
    rt->moduleTables = tables;
    rt->ownsModuleTables = owned;
    if (rt->moduleTables->slots[ModuleSlot_collector] == nullptr || !JsGc_init(rt, maxBytes)) {
        rt->ownsModuleTables = false;  // the caller frees what it made
        Js_destroyRuntime(rt);
        return nullptr;
    }
    rt->atomState.runtime = rt;
    if (!JsPropertyTree_init(tables, &rt->propertyTree)) {
        rt->ownsModuleTables = false;
        Js_destroyRuntime(rt);
        return nullptr;
    }
    // Set only after the tree exists, since Js_destroyRuntime uses it to decide whether there is a
    // tree to finish.
    rt->propertyTreeReady = true;
    JsPropertyCache_flush(&rt->propertyCache);
    JsDebug_initLists(rt);
    JsObject_installScopeHooks(rt->moduleTables);
    return rt;
}

}  // namespace

// Makes a runtime with its own tables and small block pool, both of which Js_destroyRuntime later
// releases. If the pool or the runtime can't be made, both are released here and null is returned.
JsRuntime* Js_createRuntime(std::size_t maxBytes)
{
    ModuleTables* tables = ModuleTables_build();
    if (tables == nullptr)
        return nullptr;
    JsRuntime* rt = SmallBlockPool_setUp(tables) ? createRuntime(tables, true, maxBytes) : nullptr;
    if (rt == nullptr) {
        Js_destroySmallBlockPool(tables);
        ModuleTables_free(tables);
    }
    return rt;
}

// Makes a runtime on tables the caller keeps owning. The pool is set up only if the tables have
// none yet, and destroying this runtime leaves both the pool and the tables in place.
JsRuntime* Js_createRuntimeOn(ModuleTables* tables, std::size_t maxBytes)
{
    if (tables == nullptr)
        return nullptr;
    if (tables->slots[ModuleSlot_smallBlocks] == nullptr && !SmallBlockPool_setUp(tables))
        return nullptr;
    return createRuntime(tables, false, maxBytes);
}

void Js_destroyRuntime(JsRuntime* rt)
{
    if (rt == nullptr)
        return;
    // Both values are copied out first because the runtime is freed before they are used. The
    // runtime's memory comes from these tables, so the tables have to go last.
    ModuleTables* tables = rt->moduleTables;
    const bool owned = rt->ownsModuleTables;
    JsAtom_finishState(&rt->atomState);
    JsGc_finish(rt);
    JsScript_freeFileNames(rt);
    if (rt->propertyTreeReady)
        JsPropertyTree_finish(&rt->propertyTree);
    Js_tablesFree(tables, rt);
    if (owned) {
        Js_destroySmallBlockPool(tables);
        ModuleTables_free(tables);
    }
}

JsGcCallback Js_setGcCallback(JsContext* cx, JsGcCallback callback)
{
    JsGcCallback previous = cx->runtime->gcCallback;
    cx->runtime->gcCallback = callback;
    return previous;
}

// ---------------------------------------------------------------------------
// Contexts

JsContext* Js_newContext(JsRuntime* rt, std::size_t stackChunkSize)
{
    auto* cx = static_cast<JsContext*>(Js_allocForRuntime(rt, sizeof(JsContext)));
    if (cx == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(cx), 0, sizeof *cx);
    cx->runtime = rt;
    // Must be read before the context is linked in, as the list is no longer empty afterwards.
    bool first = rt->contextList.next == &rt->contextList;
    // One thread runs the engine: the state is never 1 or 3 here.
    if (rt->state == JsRuntime_down)
        rt->state = JsRuntime_starting;
    // Appends the context at the tail, just before the list head. With an empty list both
    // neighbours are the head itself, so the same four assignments serve the first context too.
    cx->links.previous = rt->contextList.previous;
    cx->links.next = &rt->contextList;
    rt->contextList.previous->next = &cx->links;
    rt->contextList.previous = &cx->links;
    cx->version = 0;
    // The same pair that JsContext_setVersionWord picks for a version number other than 120,
    // matching the version 0 set above.
    cx->looseEqualOp = 18;
    cx->looseNotEqualOp = 19;
    JsArena_initPool(rt->moduleTables, &cx->stackPool, "stack", stackChunkSize, sizeof(JsValue));
    JsArena_initPool(rt->moduleTables, &cx->tempPool, "temp", 1024, 8);
    JsArena_initPool(rt->moduleTables, &cx->regExpPool, "RegExpPool", JsRegExp_matchArenaSize, 4);
    cx->throwing = false;
    cx->exception = JsValue_void;
    // By now the context is linked and its three pools are initialised, which is what
    // Js_destroyContextWithMode expects to undo. Earlier than this, that call would unlink through
    // null pointers.
    if (!JsRegExpStatics_init(cx, &cx->regExpStatics)) {
        Js_destroyContextWithMode(cx, 0);
        return nullptr;
    }
    if (first) {
        // The atom table can outlive the last context: teardown keeps it while atoms are still
        // live. In that case the static names are registered again in the existing table instead
        // of building a new one.
        bool ok = rt->atomState.table != nullptr ? JsAtom_registerStaticNames(cx, &rt->atomState)
                                                 : JsAtom_initState(cx, &rt->atomState);
        // The keyword atoms are the compiler's: it links them on its first
        // token stream of the runtime (JsTokenizer_newStream).
        ok = ok && JsScript_initFileNameTable(rt) && initNumberConstants(cx) && JsString_initEmptyString(cx);
        // A failed first context is also the last one in the list, so destroying it runs the full
        // shutdown and sets the state back to down. The next Js_newContext then starts over as the
        // first.
        if (!ok) {
            Js_destroyContextWithMode(cx, 0);
            return nullptr;
        }
        rt->state = JsRuntime_up;
    }
    return cx;
}

void Js_destroyContext(JsContext* cx)
{
    Js_destroyContextWithMode(cx, 2);
}

// Mode 2 collects, mode 1 collects if it seems worthwhile and mode 0 does not collect. The mode
// counts only while other contexts remain; the last context shuts down the runtime's shared state
// and collects in every mode.
void Js_destroyContextWithMode(JsContext* cx, int mode)
{
    JsRuntime* rt = cx->runtime;
    cx->links.previous->next = cx->links.next;
    cx->links.next->previous = cx->links.previous;
    // Computed after unlinking, so an empty list means that this was the last context.
    bool last = rt->contextList.next == &rt->contextList;
    JsRegExpStatics_finish(cx, &cx->regExpStatics);
    JsArena_finishPool(&cx->regExpPool);
    if (last) {
        rt->state = JsRuntime_stopping;
        // Pinned atoms, the locked number constants, the empty string, the debugger's traps and
        // watchpoints and the regexp cache are let go before the final collection, so that they
        // don't keep things alive through it.
        JsAtom_unpinAll(&rt->atomState);
        finishNumberConstants(rt);
        if (rt->emptyString != nullptr)
            JsString_finishEmptyString(cx);
        JsDebug_clearAllTraps(cx);
        JsDebug_clearAllWatchPoints(cx);
        JsRegExp_flushCache(cx);
    }
    if (last) {
        JsGc_forceCollect(cx, JsGc_lastContext);
        // Collects again for as long as gcPoke is still set after a round, since one round can
        // leave more to free for the next.
        while (rt->gcPoke)
            JsGc_collect(cx, JsGc_lastContext);
        // With atoms still alive the table is kept, and the next first context takes it over in
        // Js_newContext.
        if (rt->atomState.liveAtoms == 0)
            JsAtom_freeState(cx, &rt->atomState);
        rt->state = JsRuntime_down;
    } else if (mode == 2) {
        Js_gc(cx);
    } else if (mode == 1) {
        Js_maybeGc(cx);
    }
    // The pools, the resolving table and the local roots are released after the collection, which
    // still takes this context as its argument.
    JsArena_finishPool(&cx->stackPool);
    JsArena_finishPool(&cx->tempPool);
    Js_free(cx, cx->lastMessage);
    Js_free(cx, cx->throwSiteFile);
    if (cx->resolvingTable != nullptr)
        JsDoubleHash_destroyTable(cx->resolvingTable);
    if (JsLocalRootStack* stack = cx->localRootStack) {
        // The first chunk is embedded in the stack structure, so the loop stops there and that
        // chunk is freed together with the stack.
        for (JsLocalRootChunk* chunk = stack->topChunk; chunk != &stack->firstChunk;) {
            JsLocalRootChunk* down = chunk->down;
            Js_runtimeFree(rt, chunk);
            chunk = down;
        }
        Js_runtimeFree(rt, stack);
    }
    Js_runtimeFree(rt, cx);
}

// Start with *iterp null; each call returns the next context and stores it in *iterp, then null at
// the end, after which another call would start over. The context in *iterp must still be linked,
// because the step reads its links: fetch the next one before destroying the current.
JsContext* JsContext_iterate(JsRuntime* rt, JsContext** iterp)
{
    JsContextLinks* links = *iterp != nullptr ? (*iterp)->links.next : rt->contextList.next;
    JsContext* cx = links == &rt->contextList ? nullptr : contextOf(links);
    *iterp = cx;
    return cx;
}

void* Js_getContextPrivate(JsContext* cx)
{
    return cx->data;
}

void Js_setContextPrivate(JsContext* cx, void* data)
{
    cx->data = data;
}

void Js_setGlobalObject(JsContext* cx, JsObject* object)
{
    cx->globalObject = object;
}

// The low 12 bits are the version number and the high 4 bits are flags, which the comparison masks
// off. For example, 0x1078 is version 120 with the flag 0x1000 set, and it selects operators 72
// and 73 for loose equality.
void JsContext_setVersionWord(JsContext* cx, std::uint16_t version)
{
    cx->version = version;
    bool strict = (version & 0xFFF) == 120;
    cx->looseEqualOp = strict ? 72 : 18;
    cx->looseNotEqualOp = strict ? 73 : 19;
}

int Js_setVersion(JsContext* cx, int version)
{
    int old = cx->version & 0xFFF;
    // Replaces the number but keeps the flag bits: going from 0x1000 to version 120 stores 0x1078.
    // The returned old version comes without its flags.
    if (version != old)
        JsContext_setVersionWord(cx, static_cast<std::uint16_t>((cx->version & 0xF000) | (version & 0xFFF)));
    return old;
}

// Replaces the whole option set rather than adding to it, so to change one option start from the
// current set. The xml option is mirrored in version bit 0x1000; the version number is untouched,
// so the equality operators stay valid.
std::uint32_t Js_setOptions(JsContext* cx, std::uint32_t options)
{
    std::uint32_t old = cx->options;
    cx->options = options;
    if ((options & JsOption_xml) != 0)
        cx->version |= 0x1000;
    else
        cx->version &= static_cast<std::uint16_t>(~0x1000);
    return old;
}

JsBranchCallback Js_setBranchCallback(JsContext* cx, JsBranchCallback callback)
{
    JsBranchCallback previous = cx->branchCallback;
    cx->branchCallback = callback;
    return previous;
}

JsErrorReporter Js_setErrorReporter(JsContext* cx, JsErrorReporter reporter)
{
    JsErrorReporter previous = cx->errorReporter;
    cx->errorReporter = reporter;
    return previous;
}

// The copy includes the terminator and belongs to the caller. Null means that the allocation
// failed; text itself must not be null.
char* Js_strdup(JsContext* cx, const char* text)
{
    std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(Js_alloc(cx, n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

// ---------------------------------------------------------------------------
// Roots and collection

bool Js_addRoot(JsContext* cx, void* address)
{
    return JsGc_addRootWithName(cx, address, nullptr);
}

bool Js_addRootWithName(JsContext* cx, void* address, const char* name)
{
    return JsGc_addRootWithName(cx, address, name);
}

bool Js_removeRoot(JsContext* cx, void* address)
{
    return JsGc_removeRoot(cx->runtime, address);
}

bool Js_isRooted(JsContext* cx, void* address)
{
    return JsGc_isRoot(cx->runtime, address);
}

// Drops the context's hold on its most recently made things. A value that is reachable only
// through these slots may be collected afterwards, so root what is still needed first.
void Js_clearNewbornRoots(JsContext* cx)
{
    for (JsValue& v : cx->newborn)
        v = 0;
    cx->lastAtom = nullptr;
    cx->lastInternalResult = 0;
}

void Js_markGcThing(JsContext* cx, void* thing)
{
    JsGc_markThing(cx, thing);
}

void Js_gc(JsContext* cx)
{
    // A pool whose current arena is its first has nothing in use, so its memory can be returned
    // before collecting. A pool that is in use is left alone, since callers further up still point
    // into it.
    if (cx->stackPool.current == &cx->stackPool.first)
        JsArena_finishPool(&cx->stackPool);
    if (cx->tempPool.current == &cx->tempPool.first)
        JsArena_finishPool(&cx->tempPool);
    JsGc_forceCollect(cx, 0);
}

std::size_t Js_gcMinGrowth(const JsRuntime* rt)
{
    // The floor is capped at an eighth of the maximum heap so that a small heap still gets
    // collected before it is full. With a maximum of 65536 bytes the growth floor is at most 8192.
    return std::min(Js_gcGrowthFloor, rt->gcMaxBytes / 8);
}

bool Js_gcWorthwhile(const JsRuntime* rt)
{
    // The heap grows by half of what survived the last collection, and by at
    // least the floor: a collection costs as much as the live heap, so a small
    // live heap collected after every few kilobytes (a page script making
    // short strings in a loop) spent more on marking than on running.
    // The heap counted is all of it the collector can give back: cells,
    // slot vectors and the engine memory of scopes and strings. Counting the
    // cells alone let a loop of small objects (a 16-byte cell beside its
    // slots and scope) grow the heap fifteen times the cells' growth.
    // A heap the last collection found mostly alive (over seven eighths of
    // it) is being built up (a tree, a table): it may double before the next,
    // which saves marking it again and again while it grows; a heap making
    // garbage as well wants the tighter half.
    const std::size_t growth = std::max(rt->gcMostlyLive ? rt->gcLastBytes : rt->gcLastBytes / 2,
                                        Js_gcMinGrowth(rt));
    // Say 4 MB survived the last collection and the floor is smaller than 2 MB: the next one is
    // due above 6 MB, or above 8 MB if the heap was mostly live. A heap of up to 8192 bytes
    // doesn't trigger on size, but too much engine memory allocated triggers on its own.
    const std::size_t bytes = Js_heapBytes(rt);
    return (bytes > 8192 && bytes > rt->gcLastBytes + growth) || rt->gcMallocBytes > rt->gcMaxMallocBytes;
}

void Js_maybeGc(JsContext* cx)
{
    if (Js_gcWorthwhile(cx->runtime))
        Js_gc(cx);
}

// ---------------------------------------------------------------------------
// Local roots

std::intptr_t JsContext_pushLocalRoot(JsContext* cx, JsLocalRootStack* stack, JsValue value)
{
    // Returns the index of the new entry, or -1 on failure with the stack unchanged. Indexes run
    // on across chunks, so an entry's chunk and slot follow from dividing its index by the chunk
    // size.
    std::uint32_t n = stack->rootCount;
    if (n == 0xFFFFFFFFu) {
        Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 18);
        return -1;
    }
    std::uint32_t m = n % JsLocalRoot_chunkSize;
    // The top chunk is full when the count is a multiple of the chunk size. Zero is excluded
    // because the embedded first chunk is already there and empty.
    if (n != 0 && m == 0) {
        auto* chunk = static_cast<JsLocalRootChunk*>(Js_alloc(cx, sizeof(JsLocalRootChunk)));
        if (chunk == nullptr)
            return -1;
        chunk->down = stack->topChunk;
        stack->topChunk = chunk;
    }
    stack->rootCount = n + 1;
    stack->topChunk->roots[m] = value;
    return n;
}

namespace {

JsValue* localRootAt(JsLocalRootStack* stack, std::uint32_t index)
{
    // Finds the index of the top chunk's first entry, then walks down one chunk at a time. With
    // chunk size C and C + 5 entries, topBase is C; index 3 lies one chunk down, where topBase is
    // 0 and the slot is 3. The stack must not be empty.
    std::uint32_t topBase = (stack->rootCount - 1) / JsLocalRoot_chunkSize * JsLocalRoot_chunkSize;
    JsLocalRootChunk* chunk = stack->topChunk;
    while (index < topBase) {
        chunk = chunk->down;
        topBase -= JsLocalRoot_chunkSize;
    }
    return &chunk->roots[index - topBase];
}

}  // namespace

// Walks from the newest entry to the oldest and marks the values, skipping the scope mark entries,
// which hold the index of the enclosing mark. With marks at 0 and 3 and five entries, it marks 4,
// takes 0 from entry 3 as the next mark, marks 2 and 1, and reads -1 from entry 0.
void JsContext_markLocalRoots(JsContext* cx, JsLocalRootStack* stack)
{
    std::uint32_t mark = stack->scopeMark;
    std::uint32_t n = stack->rootCount;
    JsLocalRootChunk* chunk = stack->topChunk;
    // A count that is an exact multiple of the chunk size means a full top chunk, so the slot
    // position starts at the chunk size and not at 0.
    std::uint32_t m = n % JsLocalRoot_chunkSize == 0 && n != 0 ? JsLocalRoot_chunkSize : n % JsLocalRoot_chunkSize;
    while (n > 0) {
        --n;
        JsValue v = chunk->roots[--m];
        if (n == mark) {
            mark = static_cast<std::uint32_t>(JsValue_toInt(v));
        } else {
            JsGc_markValue(cx, v);
        }
        // Moves down only while entries remain, because the first chunk has nothing below it.
        if (m == 0 && n > 0) {
            chunk = chunk->down;
            m = JsLocalRoot_chunkSize;
        }
    }
}

// Opens a scope by pushing a mark entry; local roots pushed later belong to it until
// Js_leaveLocalRootScope. The stack is created on first use. On false no scope was opened, so
// there is none to leave.
bool Js_enterLocalRootScope(JsContext* cx)
{
    JsLocalRootStack* stack = cx->localRootStack;
    if (stack == nullptr) {
        stack = static_cast<JsLocalRootStack*>(Js_alloc(cx, sizeof(JsLocalRootStack)));
        if (stack == nullptr)
            return false;
        stack->scopeMark = k_noScopeMark;
        stack->rootCount = 0;
        stack->topChunk = &stack->firstChunk;
        stack->firstChunk.down = nullptr;
        cx->localRootStack = stack;
    }
    // The mark entry holds the enclosing scope's mark.
    std::intptr_t at = JsContext_pushLocalRoot(
        cx, stack, JsValue_fromInt(static_cast<std::int32_t>(stack->scopeMark == k_noScopeMark ? -1 : stack->scopeMark)));
    if (at < 0)
        return false;
    stack->scopeMark = static_cast<std::uint32_t>(at);
    return true;
}

// Drops all entries of the innermost scope, its mark included, and makes the enclosing scope
// current. Without an open scope it does nothing.
void Js_leaveLocalRootScope(JsContext* cx)
{
    JsLocalRootStack* stack = cx->localRootStack;
    if (stack == nullptr || stack->scopeMark == k_noScopeMark)
        return;
    std::uint32_t mark = stack->scopeMark;
    // Must be read before the loop, which removes the mark entry and may free the chunk that holds
    // it.
    std::intptr_t previous = JsValue_toInt(*localRootAt(stack, mark));
    while (stack->rootCount > mark) {
        --stack->rootCount;
        // The top chunk has just become empty when the count reaches a multiple of the chunk size.
        // At zero the empty chunk is the embedded one, which is not allocated on its own.
        if (stack->rootCount % JsLocalRoot_chunkSize == 0 && stack->rootCount != 0) {
            JsLocalRootChunk* chunk = stack->topChunk;
            stack->topChunk = chunk->down;
            Js_free(cx, chunk);
        }
    }
    stack->scopeMark = previous < 0 ? k_noScopeMark : static_cast<std::uint32_t>(previous);
    // The outermost scope is gone, so the stack is freed too and the next Js_enterLocalRootScope
    // makes a new one. The pointer in the context is cleared first, so that it doesn't refer to
    // freed memory.
    if (stack->rootCount == 0) {
        cx->localRootStack = nullptr;
        Js_free(cx, stack);
    }
}

// ---------------------------------------------------------------------------
// Resolving guard

namespace {

const void* resolveGetKey(DoubleHashTable*, DoubleHashEntryHeader* entry)
{
    return &reinterpret_cast<JsResolveEntry*>(entry)->key;
}

JsDoubleHashNumber resolveHashKey(DoubleHashTable*, const void* key)
{
    auto* k = static_cast<const JsResolveKey*>(key);
    // The shift drops the low address bits, which alignment leaves zero, before the id is mixed
    // in.
    return static_cast<JsDoubleHashNumber>((reinterpret_cast<std::uintptr_t>(k->object) >> 3) ^ k->id);
}

bool resolveMatch(DoubleHashTable*, const DoubleHashEntryHeader* entry, const void* key)
{
    auto* e = reinterpret_cast<const JsResolveEntry*>(entry);
    auto* k = static_cast<const JsResolveKey*>(key);
    return e->key.object == k->object && e->key.id == k->id;
}

const DoubleHashOps k_resolveOps = {
    JsDoubleHash_defaultAllocTable, JsDoubleHash_defaultFreeTable,  resolveGetKey,
    resolveHashKey,                 resolveMatch,                   JsDoubleHash_defaultMoveEntry,
    JsDoubleHash_defaultClearEntry, JsDoubleHash_defaultFinalize,   nullptr,
};

}  // namespace

namespace {

// Searches from the newest entry down. An entry with no flags is free and is skipped even if its
// old key matches, since slots below a live one keep their stale keys.
JsResolveEntry* findNested(JsContext* cx, const JsResolveKey* key)
{
    for (std::uint32_t i = cx->resolvingDepth; i-- > 0;) {
        JsResolveEntry& e = cx->resolvingNest[i];
        if (e.flags != 0 && e.key.object == key->object && e.key.id == key->id)
            return &e;
    }
    return nullptr;
}

// Tells by address whether an entry lives in the context's fixed array or in the hash table,
// because the two are released in different ways.
bool isNested(const JsContext* cx, const JsResolveEntry* entry)
{
    return entry >= cx->resolvingNest && entry < cx->resolvingNest + JsContext_resolvingNestSize;
}

}  // namespace

// Notes that a property is being resolved for the purpose given by flag. True with a null *entryp
// means that this is already under way, so the caller must not resolve again; false means out of
// memory. An entry handed out must be given back through JsContext_stopResolving.
bool JsContext_startResolving(JsContext* cx, const JsResolveKey* key, std::uint32_t flag, JsResolveEntry** entryp)
{
    JsResolveEntry* entry = findNested(cx, key);
    if (entry == nullptr && cx->resolvingTable != nullptr && cx->resolvingTable->entryCount != 0) {
        auto* found = reinterpret_cast<JsResolveEntry*>(JsDoubleHash_operate(cx->resolvingTable, key, JsDoubleHash_lookup));
        if (JsDoubleHash_isLive(&found->header))
            entry = found;
    }
    // A new key takes the slot at the top of the nest if there is room. Free slots below a live
    // one are not reused; once the nest is full, new keys go to the hash table.
    if (entry == nullptr && cx->resolvingDepth < JsContext_resolvingNestSize) {
        entry = &cx->resolvingNest[cx->resolvingDepth++];
        entry->flags = 0;
    }
    if (entry == nullptr) {
        if (cx->resolvingTable == nullptr) {
            cx->resolvingTable =
                JsDoubleHash_newTable(cx->runtime->moduleTables, &k_resolveOps, nullptr, sizeof(JsResolveEntry), 16);
            if (cx->resolvingTable == nullptr) {
                Js_reportOutOfMemory(cx);
                return false;
            }
        }
        entry = reinterpret_cast<JsResolveEntry*>(JsDoubleHash_operate(cx->resolvingTable, key, JsDoubleHash_add));
        if (entry == nullptr) {
            Js_reportOutOfMemory(cx);
            return false;
        }
    }
    // Flags for one key share an entry. With flag 1 set, asking for 1 again reports recursion,
    // while asking for 2 succeeds and leaves 3; the entry is then released only when both have
    // been stopped.
    if ((entry->flags & flag) != 0) {
        *entryp = nullptr;
        return true;
    }
    entry->key = *key;
    entry->flags |= flag;
    *entryp = entry;
    return true;
}

void JsContext_stopResolving(JsContext* cx, const JsResolveKey* key, std::uint32_t flag, JsResolveEntry* entry)
{
    // Callers may pass a null entry, in which case it is looked up by key, first in the nest and
    // then in the table.
    if (entry == nullptr)
        entry = findNested(cx, key);
    if (entry != nullptr && isNested(cx, entry)) {
        entry->flags &= ~flag;
        // Free entries at the top leave the nest; one below a live entry
        // stays in place (callers may hold the live one's address).
        while (cx->resolvingDepth > 0 && cx->resolvingNest[cx->resolvingDepth - 1].flags == 0)
            --cx->resolvingDepth;
        return;
    }
    DoubleHashTable* table = cx->resolvingTable;
    if (table == nullptr)
        return;
    if (entry == nullptr) {
        entry = reinterpret_cast<JsResolveEntry*>(JsDoubleHash_operate(table, key, JsDoubleHash_lookup));
        if (!JsDoubleHash_isLive(&entry->header))
            return;
    }
    entry->flags &= ~flag;
    if (entry->flags != 0)
        return;
    // The quick removal by address is used while removed slots number less than a quarter of the
    // capacity: fewer than 4 in a table of 16. Beyond that the removal goes through the table's
    // general operation, by key.
    if (table->removedCount < JsDoubleHash_capacity(table) / 4)
        JsDoubleHash_rawRemove(table, &entry->header);
    else
        (void)JsDoubleHash_operate(table, key, JsDoubleHash_remove);
}

bool JsContext_isResolving(const JsContext* cx)
{
    // A nonzero depth is enough to go by, because JsContext_stopResolving trims free entries from
    // the top, so the top one is live.
    return cx->resolvingDepth != 0 || (cx->resolvingTable != nullptr && cx->resolvingTable->entryCount != 0);
}

// ---------------------------------------------------------------------------
// Error reports

const void* JsContext_lookupErrorMessage(void*, const char*, unsigned)
{
    // There is no message for any number. JsContext_expandErrorArguments ignores the lookup it is
    // given and builds the text from the number.
    return nullptr;
}

namespace {

void deliverError(JsContext* cx, const char* message, JsErrorReport* report)
{
    if (message == nullptr)
        return;
    // The old message is freed before the new one is copied, so message must not be
    // cx->lastMessage itself. The reporter gets the context's own copy, and is not called if
    // copying fails.
    Js_tablesFree(cx->runtime->moduleTables, cx->lastMessage);
    cx->lastMessage = Js_tablesStrdup(cx->runtime->moduleTables, message);
    if (cx->lastMessage != nullptr && cx->errorReporter != nullptr)
        cx->errorReporter(cx, cx->lastMessage, report);
}

void fillFrameInfo(JsContext* cx, JsErrorReport* report)
{
    // The innermost frame that runs a script names the file and line;
    // outside scripts there are none.
    report->fileName = nullptr;
    report->line = 0;
    // Frames without a script or without a current position are passed over, so an error raised in
    // a native function is charged to the script that called it.
    for (JsFrame* fp = cx->frame; fp != nullptr; fp = fp->down) {
        if (fp->script != nullptr && fp->pc != nullptr) {
            report->fileName = fp->script->fileName;
            report->line = JsScript_pcToLineNumber(cx, fp->script, fp->pc);
            return;
        }
    }
    // An exception that no script caught is reported after its frames are
    // gone: it names the statement that threw it.
    if (report->errorNumber == JsError_uncaughtException && cx->throwSiteSet) {
        report->fileName = cx->throwSiteFile;
        report->line = cx->throwSiteLine;
    }
}

}  // namespace

bool JsContext_expandErrorArguments(JsContext* cx, JsErrorLookup, void*, unsigned number, char** message,
                                    JsErrorReport* report, bool* warning, bool, va_list)
{
    *warning = (report->flags & JsReport_warning) != 0;
    // A promoted warning loses its flag and *warning turns false, so the reporter sees an error
    // and JsContext_reportErrorNumberVA returns false to its caller.
    if (*warning && (cx->options & JsOption_warningsAsErrors) != 0) {
        report->flags &= ~JsReport_warning;
        *warning = false;
    }
    *message = JsPrintf_smprintf(cx->runtime->moduleTables, "No error message available for error number %d", static_cast<int>(number));
    return *message != nullptr;
}

void JsContext_reportErrorAgain(JsContext* cx, const char* message, JsErrorReport* report)
{
    if (report->errorNumber == JsError_uncaughtException)
        report->flags |= JsReport_exception;
    deliverError(cx, message, report);
}

bool JsContext_reportErrorNumberVA(JsContext* cx, unsigned flags, JsErrorLookup lookup, void* userRef,
                                   unsigned number, bool bytes, va_list arguments)
{
    // Returns true if the caller may go on, as after a warning, and false for an error or a
    // message that couldn't be built. A strict report with the strict option off is dropped and
    // counts as permission to go on.
    if ((flags & JsReport_strict) != 0 && (cx->options & JsOption_strict) == 0)
        return true;
    JsErrorReport report{};
    report.flags = flags;
    report.errorNumber = number;
    fillFrameInfo(cx, &report);
    char* message = nullptr;
    bool warning = false;
    if (!JsContext_expandErrorArguments(cx, lookup, userRef, number, &message, &report, &warning, bytes, arguments))
        return false;
    JsContext_reportErrorAgain(cx, message, &report);
    // Can be freed at once because deliverError gave the reporter a separate copy.
    Js_tablesFree(cx->runtime->moduleTables, message);
    return warning;
}

void Js_reportError(JsContext* cx, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char* message = JsPrintf_vsmprintf(cx->runtime->moduleTables, format, arguments);
    va_end(arguments);
    if (message == nullptr)
        return;
    // The zeroed report carries no flags and error number 0, so it is neither a warning nor an
    // uncaught exception.
    JsErrorReport report{};
    fillFrameInfo(cx, &report);
    JsContext_reportErrorAgain(cx, message, &report);
    Js_tablesFree(cx->runtime->moduleTables, message);
}

void Js_reportErrorNumber(JsContext* cx, JsErrorLookup lookup, void* userRef, unsigned number, ...)
{
    va_list arguments;
    va_start(arguments, number);
    JsContext_reportErrorNumberVA(cx, JsReport_error, lookup, userRef, number, true, arguments);
    va_end(arguments);
}

void Js_reportErrorNumberUtf16(JsContext* cx, JsErrorLookup lookup, void* userRef, unsigned number, ...)
{
    va_list arguments;
    va_start(arguments, number);
    JsContext_reportErrorNumberVA(cx, JsReport_error, lookup, userRef, number, false, arguments);
    va_end(arguments);
}

bool Js_reportErrorFlagsNumber(JsContext* cx, unsigned flags, JsErrorLookup lookup, void* userRef, unsigned number,
                               ...)
{
    va_list arguments;
    va_start(arguments, number);
    bool result = JsContext_reportErrorNumberVA(cx, flags, lookup, userRef, number, true, arguments);
    va_end(arguments);
    return result;
}

bool Js_reportErrorFlagsNumberUtf16(JsContext* cx, unsigned flags, JsErrorLookup lookup, void* userRef,
                                    unsigned number, ...)
{
    va_list arguments;
    va_start(arguments, number);
    bool result = JsContext_reportErrorNumberVA(cx, flags, lookup, userRef, number, false, arguments);
    va_end(arguments);
    return result;
}

void Js_reportOutOfMemory(JsContext* cx)
{
    if (cx == nullptr)
        return;
    // Calls the reporter directly with a constant text, since formatting and copying a message
    // would need the memory that has just run out. cx->lastMessage therefore keeps the previous
    // message.
    JsErrorReport report{};
    report.errorNumber = JsError_outOfMemory;
    fillFrameInfo(cx, &report);
    if (cx->errorReporter != nullptr)
        cx->errorReporter(cx, "Out of memory", &report);
}

void JsContext_reportNotDefined(JsContext* cx, const char* name)
{
    Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 1, name);
}

bool Js_isExceptionPending(JsContext* cx)
{
    return cx->throwing;
}

// Leaves the exception pending; call Js_clearPendingException to drop it. When nothing is pending,
// *vp is not written.
bool Js_getPendingException(JsContext* cx, JsValue* vp)
{
    if (!cx->throwing)
        return false;
    *vp = cx->exception;
    return true;
}

void Js_setPendingException(JsContext* cx, JsValue v)
{
    cx->throwing = true;
    cx->exception = v;
}

void Js_clearPendingException(JsContext* cx)
{
    cx->throwing = false;
    cx->exception = JsValue_void;
    // Forgets the throw site as well; otherwise a later uncaught exception could be reported with
    // the file and line of this one.
    cx->throwSiteSet = false;
}

// JsExn_reportUncaught lives beside the interpreter loop (interp_run.cpp).

void JsContext_finishOutermostCall(JsContext* cx, bool ok)
{
    // With a frame still active, the call was made from inside a script, and a failure is left
    // pending for that script to catch. Only the outermost entry reports it as uncaught.
    if (cx->frame != nullptr)
        return;
    cx->lastInternalResult = 0;
    if (!ok)
        JsExn_reportUncaught(cx);
}

// ---------------------------------------------------------------------------
// Compile and execute

JsScript* Js_compileUtf16Script(JsContext* cx, JsObject* obj, const char16_t* chars, std::size_t length,
                                 const char* fileName, unsigned line)
{
    return Js_compileUtf16ScriptForPrincipals(cx, obj, nullptr, chars, length, fileName, line);
}

JsScript* Js_compileUtf16ScriptForPrincipals(JsContext* cx, JsObject* obj, JsPrincipals* principals,
                                             const char16_t* chars, std::size_t length, const char* fileName,
                                             unsigned line)
{
    JsScript* script = nullptr;
    // The compiler is reached through a hook in the runtime that may be unset. The script then
    // stays null, which counts as a failure in the lines below just like a compile error.
    if (cx->runtime->compiler == nullptr)
        Js_reportError(cx, "%s: the script compiler is not available", "compile");
    else
        script = cx->runtime->compiler->compileScript(cx, obj, principals, chars, length, fileName, line);
    JsContext_finishOutermostCall(cx, script != nullptr);
    return script;
}

JsFunction* Js_compileUtf16Function(JsContext* cx, JsObject* obj, const char* name, unsigned nargs,
                                    const char** argNames, const char16_t* chars, std::size_t length,
                                    const char* fileName, unsigned line)
{
    JsFunction* fun = nullptr;
    // Handled as in Js_compileUtf16ScriptForPrincipals: without a compiler the error is reported
    // and the caller gets null.
    if (cx->runtime->compiler == nullptr)
        Js_reportError(cx, "%s: the script compiler is not available", "compile function");
    else
        fun = cx->runtime->compiler->compileFunction(cx, obj, nullptr, name, nargs, argNames, chars, length, fileName,
                                                     line);
    JsContext_finishOutermostCall(cx, fun != nullptr);
    return fun;
}

bool Js_executeScript(JsContext* cx, JsObject* obj, JsScript* script, JsValue* rval)
{
    bool ok = JsInterp_execute(cx, obj, script, nullptr, 0, rval);
    JsContext_finishOutermostCall(cx, ok);
    return ok;
}

bool Js_evaluateUtf16(JsContext* cx, JsObject* obj, const char16_t* chars, std::size_t length, const char* fileName,
                      unsigned line, JsValue* rval)
{
    std::uint32_t options = cx->options;
    // The option applies to the compile step alone. It is put back before the script runs, so
    // running code sees the caller's options and any change it makes to them is kept.
    cx->options |= JsOption_compileAndGo;
    JsScript* script = Js_compileUtf16Script(cx, obj, chars, length, fileName, line);
    cx->options = options;
    // A compile failure has already gone through JsContext_finishOutermostCall, so there is
    // nothing more to report.
    if (script == nullptr)
        return false;
    bool ok = Js_executeScript(cx, obj, script, rval);
    // The script was compiled for this one run, so it is destroyed whether or not the run
    // succeeded.
    JsScript_destroy(cx, script);
    return ok;
}

bool Js_callFunctionValue(JsContext* cx, JsObject* obj, JsValue callee, unsigned argc, JsValue* argv,
                         JsValue* rval)
{
    // A failure is reported here only if no script is running; otherwise the exception stays
    // pending for the calling script, and the caller has to pass the false on.
    bool ok = JsInterp_internalCall(cx, obj, callee, 0, argc, argv, rval);
    JsContext_finishOutermostCall(cx, ok);
    return ok;
}
