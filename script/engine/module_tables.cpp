// Module tables, the small-block allocator and the context-free engine
// allocator over them.
#include "script/engine/module_tables.h"

#include "platform/heap.h"
#include "script/engine/chained_hash.h"
#include "script/engine/double_hash.h"
#include "script/engine/scope.h"
#include "script/engine/script.h"
#include "script/engine/runtime.h"
#include "script/engine/gc.h"
#include "script/engine/atom.h"
#include "script/engine/js_string.h"
#include "script/engine/interp.h"
#include "script/engine/dtoa.h"
#include "script/engine/function.h"
#include "script/engine/object.h"
#include "script/builtins/js_date.h"
#include "script/builtins/regexp_class.h"

#include <cstring>

// Builds and frees the per-runtime table of engine modules, and hands out engine memory from a
// pool kept in that table's first slot. Requests that fit a fixed block size are served from
// chunks, and larger ones become separate heap blocks with a size header. A free finds the owning
// chunk through an index sorted by address, while an allocation takes the newest chunk with room
// from a max-heap keyed by age. The Js_ functions on top add the heap limit, malloc accounting and
// error reports. The pool has to be set up in the tables before they can allocate.
const ModuleTableEntry ModuleTables_engineModules[ModuleSlot_count] = {
    /* smallBlocks */ {nullptr, nullptr},
    /* api */ {nullptr, nullptr},
    /* array */ {nullptr, nullptr},
    /* atom */ {JsAtom_buildModuleBlock, JsAtom_freeModuleBlock},
    /* boolean */ {nullptr, nullptr},
    /* context */ {nullptr, nullptr},
    /* date */ {JsDate_buildTables, JsDate_freeTables},
    /* doubleHash */ {JsDoubleHash_buildModuleBlock, JsDoubleHash_freeModuleBlock},
    /* numberConversion */ {JsDtoa_buildTables, JsDtoa_freeTables},
    /* function */ {JsFunction_buildModuleBlock, JsFunction_freeModuleBlock},
    /* collector */ {JsGc_buildModuleBlock, JsGc_freeModuleBlock},
    /* chainedHash */ {JsHash_buildModuleBlock, JsHash_freeModuleBlock},
    /* interpreter */ {JsInterp_buildModuleBlock, JsInterp_freeModuleBlock},
    /* math */ {nullptr, nullptr},
    /* number */ {nullptr, nullptr},
    /* object */ {JsObject_buildModuleBlock, JsObject_freeModuleBlock},
    /* opcode */ {nullptr, nullptr},  // the opcode module keeps no block
    /* regExp */ {JsRegExp_buildTables, JsRegExp_freeTables},
    /* scanner */ {nullptr, nullptr},
    /* scope */ {JsScope_buildModuleBlock, JsScope_freeModuleBlock},
    /* script */ {JsScript_buildModuleBlock, JsScript_freeModuleBlock},
    /* string */ {JsString_buildModuleBlock, JsString_freeModuleBlock},
};
// The API, Array, Boolean, context, Math and Number modules keep their
// class records and method tables as constants, so their slots stay empty.
// The scanner's block (JsScanner_buildModuleBlock) belongs to the compiler,
// which this layer does not link: the keyword table then is the compiler's
// constant copy (JsKeywordTable_get).

// The function module's block goes first: its classes refer to the others'.
const unsigned char ModuleTables_freeOrder[ModuleSlot_count - 1] = {
    9, 2, 3, 5, 6, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 4, 7, 10, 1,
};

// Module blocks come straight from the heap, zeroed, and not from the small-block pool, whose slot
// the build loop skips. That is why ModuleTables_freeFrom passes Heap_free as their matching
// release function.
void* ModuleTables_callocBlock(std::size_t n)
{
    return Heap_calloc(1, n);
}

// Runs the build functions in slot order, so one may rely only on the blocks of lower slots.
// Returns null after undoing everything when one of them fails.
ModuleTables* ModuleTables_buildFrom(const ModuleTableEntry* modules)
{
    auto* tables = static_cast<ModuleTables*>(Heap_calloc(1, sizeof(ModuleTables)));
    if (tables == nullptr)
        return nullptr;
    for (unsigned slot = 1; slot < ModuleSlot_count; ++slot) {
        if (modules[slot].build != nullptr && !modules[slot].build(tables, ModuleTables_callocBlock)) {
            // The free functions run for the whole table here, including slots whose build was not
            // reached. Those slots are still null from the zeroed allocation, so a free function
            // has to cope with an empty slot.
            ModuleTables_freeFrom(tables, modules);
            return nullptr;
        }
    }
    return tables;
}

ModuleTables* ModuleTables_build()
{
    return ModuleTables_buildFrom(ModuleTables_engineModules);
}

void ModuleTables_freeFrom(ModuleTables* tables, const ModuleTableEntry* modules)
{
    if (tables == nullptr)
        return;
    // The order lists slots 1 to 21 and leaves out slot 0, the small-block pool. The pool has its
    // own SmallBlockPool_tearDown, which has to run before the tables are released because it
    // finds the pool through them.
    for (unsigned slot : ModuleTables_freeOrder) {
        if (modules[slot].free != nullptr)
            modules[slot].free(tables, Heap_free);
    }
    Heap_free(tables);
}

void ModuleTables_free(ModuleTables* tables)
{
    ModuleTables_freeFrom(tables, ModuleTables_engineModules);
}

// ===========================================================================
// Small blocks

SmallBlockPool* SmallBlockPool_create(std::size_t blockSize, std::size_t blocksPerChunk)
{
    // Dividing the limit avoids computing blockSize * blocksPerChunk, which could wrap around. The
    // size is rounded up to pointer size afterwards (20 becomes 24 with 8-byte pointers), so
    // SmallBlockPool_alloc checks the product again.
    if (blockSize == 0 || blocksPerChunk == 0 || blockSize > Heap_maxRequest / blocksPerChunk)
        return nullptr;
    auto* pool = static_cast<SmallBlockPool*>(Heap_calloc(1, sizeof(SmallBlockPool)));
    if (pool == nullptr)
        return nullptr;
    // A free block holds a link word, and blocks after the first must stay
    // aligned for the records put into them.
    pool->blockSize = (blockSize + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
    pool->blocksPerChunk = blocksPerChunk;
    return pool;
}

namespace {

// Room is either a returned block on the free list or an untouched tail between bump and end. The
// heap of chunks with room must hold exactly the chunks for which this is true.
bool hasRoom(const SmallBlockChunk* chunk)
{
    return chunk->freeList != nullptr || chunk->bump < chunk->end;
}

// --- the heap of chunks with room, newest on top

void siftUp(SmallBlockPool* pool, std::uintptr_t slot)
{
    // The entry is held aside while smaller parents move down into the gap, and is written once at
    // its final slot.
    SmallBlockRoomEntry moving = pool->withRoom[slot];
    while (slot > 0) {
        std::uintptr_t parent = (slot - 1) / 2;
        if (pool->withRoom[parent].age >= moving.age)
            break;
        pool->withRoom[slot] = pool->withRoom[parent];
        slot = parent;
    }
    pool->withRoom[slot] = moving;
}

// Counterpart of siftUp: the larger child moves up until neither child is newer than the held
// entry. Picking the larger one keeps it a valid parent for its sibling.
void siftDown(SmallBlockPool* pool, std::uintptr_t slot)
{
    SmallBlockRoomEntry moving = pool->withRoom[slot];
    for (;;) {
        std::uintptr_t child = 2 * slot + 1;
        if (child >= pool->roomCount)
            break;
        if (child + 1 < pool->roomCount && pool->withRoom[child + 1].age > pool->withRoom[child].age)
            ++child;
        if (pool->withRoom[child].age <= moving.age)
            break;
        pool->withRoom[slot] = pool->withRoom[child];
        slot = child;
    }
    pool->withRoom[slot] = moving;
}

void addRoom(SmallBlockPool* pool, SmallBlockChunk* chunk)
{
    // No capacity check is needed: a chunk appears here at most once, and reserveIndexes gives
    // this heap as many entries as the address index.
    std::uintptr_t slot = pool->roomCount++;
    pool->withRoom[slot] = {chunk->age, chunk};
    chunk->inRoomHeap = 1;
    siftUp(pool, slot);
}

void removeRoomAt(SmallBlockPool* pool, std::uintptr_t slot)
{
    pool->withRoom[slot].chunk->inRoomHeap = 0;
    std::uintptr_t last = --pool->roomCount;
    if (slot == last)
        return;
    pool->withRoom[slot] = pool->withRoom[last];
    // The last entry may come from another branch and be newer than its new parent, so it can have
    // to move either way. With ages 10, 5, 9, 4, 3, 8, 7, removing slot 3 puts age 7 below age 5,
    // and it must go up.
    if (slot > 0 && pool->withRoom[(slot - 1) / 2].age < pool->withRoom[slot].age)
        siftUp(pool, slot);
    else
        siftDown(pool, slot);
}

// An emptied chunk leaves the heap: rare enough for a search.
void removeRoom(SmallBlockPool* pool, SmallBlockChunk* chunk)
{
    for (std::uintptr_t slot = 0; slot < pool->roomCount; ++slot) {
        if (pool->withRoom[slot].chunk == chunk) {
            removeRoomAt(pool, slot);
            return;
        }
    }
}

// --- the chunks by address

// The first index entry whose chunk starts above address.
std::uintptr_t upperBound(const SmallBlockPool* pool, std::uintptr_t address)
{
    // Without branches on the comparisons: frees come in no order, so every
    // branch would be a coin toss.
    const SmallBlockIndexEntry* base = pool->byAddress;
    // Binary search over the sorted start addresses. For starts 100, 200, 300, 400, 500 and
    // address 350, base moves to 300, then stays as 400 is too high; the result is 2 + 1 = 3, the
    // entry for 400.
    std::uintptr_t n = pool->chunkCount;
    if (n == 0)
        return 0;
    while (n > 1) {
        std::uintptr_t half = n / 2;
        base = base[half].start <= address ? base + half : base;
        n -= half;
    }
    return static_cast<std::uintptr_t>(base - pool->byAddress) + (base->start <= address ? 1 : 0);
}

// The chunk holding block, or null for a heap block.
SmallBlockChunk* findChunk(const SmallBlockPool* pool, const void* block)
{
    auto address = reinterpret_cast<std::uintptr_t>(block);
    std::uintptr_t above = upperBound(pool, address);
    if (above == 0)
        return nullptr;
    SmallBlockChunk* chunk = pool->byAddress[above - 1].chunk;
    // The entry below only proves that the chunk starts at or before the address. A heap block may
    // lie in the gap behind that chunk, so the end must be checked too.
    return address < reinterpret_cast<std::uintptr_t>(chunk->end) ? chunk : nullptr;
}

// Room in both indexes for one more chunk; false when it cannot be had.
bool reserveIndexes(SmallBlockPool* pool)
{
    if (pool->chunkCount < pool->indexCapacity)
        return true;
    // Capacity goes 8, 16, 32 and so on, which keeps the copying cheap per added chunk. On failure
    // the old indexes stay in place and usable.
    std::uintptr_t capacity = pool->indexCapacity < 8 ? 8 : 2 * pool->indexCapacity;
    constexpr std::size_t perChunk = sizeof(SmallBlockIndexEntry) + sizeof(SmallBlockRoomEntry);
    if (capacity > Heap_maxRequest / perChunk)
        return false;
    auto* both = static_cast<SmallBlockIndexEntry*>(Heap_alloc(capacity * perChunk));
    if (both == nullptr)
        return false;
    // Both indexes share one allocation, with the room heap behind the address entries. Its offset
    // depends on the capacity, so the two parts are copied separately, and freeing byAddress
    // releases both.
    auto* room = reinterpret_cast<SmallBlockRoomEntry*>(both + capacity);
    if (pool->byAddress != nullptr) {
        std::memcpy(both, pool->byAddress, pool->chunkCount * sizeof(SmallBlockIndexEntry));
        std::memcpy(room, pool->withRoom, pool->roomCount * sizeof(SmallBlockRoomEntry));
    }
    Heap_free(pool->byAddress);
    pool->byAddress = both;
    pool->withRoom = room;
    pool->indexCapacity = capacity;
    return true;
}

// A heap block of the pool: this header, then the caller's bytes (the
// header keeps the heap's 16-byte alignment).
struct alignas(16) HeapBlockHeader {
    std::size_t size;
};
static_assert(sizeof(HeapBlockHeader) == 16);

HeapBlockHeader* headerOf(void* block)
{
    return static_cast<HeapBlockHeader*>(block) - 1;
}

void* allocHeapBlock(SmallBlockPool* pool, std::size_t n)
{
    // Keeps the sum of header and payload from exceeding the heap's limit or wrapping around.
    if (n > Heap_maxRequest - sizeof(HeapBlockHeader))
        return nullptr;
    auto* header = static_cast<HeapBlockHeader*>(Heap_alloc(sizeof(HeapBlockHeader) + n));
    if (header == nullptr)
        return nullptr;
    header->size = n;
    // Only the caller's bytes count as live, not the header; freeHeapBlock subtracts the same
    // figure.
    pool->liveBytes += n;
    return header + 1;
}

void freeHeapBlock(SmallBlockPool* pool, void* block)
{
    HeapBlockHeader* header = headerOf(block);
    pool->liveBytes -= header->size;
    Heap_free(header);
}

// Takes a block back into its chunk, and releases the chunk once its last live block is gone,
// unless it is the newest. Keeping that one spares a new chunk for each allocation when a single
// block is repeatedly taken and returned.
void freeChunkBlock(SmallBlockPool* pool, SmallBlockChunk* chunk, void* block)
{
    pool->liveBytes -= pool->blockSize;
    // Has to be read before the block joins the free list, since after that the chunk has room in
    // any case.
    bool wasFull = !hasRoom(chunk);
    if (--chunk->liveCount == 0 && chunk != pool->chunks) {
        // The emptied chunk leaves the list and both indexes.
        SmallBlockChunk** link = &pool->chunks;
        while (*link != chunk)
            link = &(*link)->next;
        *link = chunk->next;
        // Start addresses are unique, so the entry just below the upper bound of the chunk's own
        // start is its own.
        std::uintptr_t at = upperBound(pool, reinterpret_cast<std::uintptr_t>(chunk->firstBlock)) - 1;
        std::memmove(pool->byAddress + at, pool->byAddress + at + 1,
                     (pool->chunkCount - at - 1) * sizeof(SmallBlockIndexEntry));
        --pool->chunkCount;
        // A chunk of a single block was full until now and so is not in the heap.
        if (chunk->inRoomHeap != 0)
            removeRoom(pool, chunk);
        Heap_free(chunk);
        return;
    }
    // The link to the next free block overwrites the block's first bytes; the caller's contents
    // are gone from here on.
    std::memcpy(block, &chunk->freeList, sizeof(void*));
    chunk->freeList = block;
    if (wasFull)
        addRoom(pool, chunk);
}

}  // namespace

// Returns uninitialized memory of at least n bytes, or null without a report. A small request
// costs a whole block in liveBytes, whatever its n.
void* SmallBlockPool_alloc(SmallBlockPool* pool, std::size_t n)
{
    if (n > pool->blockSize)
        return allocHeapBlock(pool, n);
    if (pool->roomCount > 0) {
        // The newest chunk with room: where a walk from the newest stops.
        SmallBlockChunk* chunk = pool->withRoom[0].chunk;
        // Returned blocks are reused before the untouched tail is cut further.
        void* block = chunk->freeList;
        if (block != nullptr) {
            std::memcpy(&chunk->freeList, block, sizeof(void*));
        } else {
            block = chunk->bump;
            chunk->bump += pool->blockSize;
        }
        ++chunk->liveCount;
        pool->liveBytes += pool->blockSize;
        // The chunk came from the top of the heap, so slot 0 is still its place.
        if (!hasRoom(chunk))
            removeRoomAt(pool, 0);
        return block;
    }
    std::size_t blocksBytes = pool->blockSize * pool->blocksPerChunk;
    // Index space is secured before the chunk is allocated, so once the chunk exists nothing
    // further can fail and nothing has to be undone.
    if (blocksBytes > Heap_maxRequest - sizeof(SmallBlockChunk) || !reserveIndexes(pool))
        return nullptr;
    auto* chunk = static_cast<SmallBlockChunk*>(Heap_alloc(sizeof(SmallBlockChunk) + blocksBytes));
    if (chunk == nullptr)
        return nullptr;
    chunk->firstBlock = reinterpret_cast<unsigned char*>(chunk + 1);
    chunk->end = chunk->firstBlock + blocksBytes;
    // The first block goes to the caller at once, so the tail begins with the second.
    chunk->bump = chunk->firstBlock + pool->blockSize;
    chunk->freeList = nullptr;
    chunk->liveCount = 1;
    chunk->age = pool->nextAge++;
    chunk->inRoomHeap = 0;
    chunk->next = pool->chunks;
    pool->chunks = chunk;
    std::uintptr_t at = upperBound(pool, reinterpret_cast<std::uintptr_t>(chunk->firstBlock));
    std::memmove(pool->byAddress + at + 1, pool->byAddress + at,
                 (pool->chunkCount - at) * sizeof(SmallBlockIndexEntry));
    pool->byAddress[at] = {reinterpret_cast<std::uintptr_t>(chunk->firstBlock), chunk};
    ++pool->chunkCount;
    // With one block per chunk the new chunk is already full and must stay out of the heap.
    if (hasRoom(chunk))
        addRoom(pool, chunk);
    pool->liveBytes += pool->blockSize;
    return chunk->firstBlock;
}

// Gives the usable size: the full block size for a chunk block, even if less was requested, and
// the exact requested size for a heap block.
std::size_t SmallBlockPool_sizeOf(const SmallBlockPool* pool, const void* block)
{
    if (block == nullptr)
        return 0;
    if (findChunk(pool, block) != nullptr)
        return pool->blockSize;
    return headerOf(const_cast<void*>(block))->size;
}

void SmallBlockPool_free(SmallBlockPool* pool, void* block)
{
    if (block == nullptr)
        return;
    // A pointer found in no chunk is taken for a heap block and the header in front of it is read,
    // so only blocks of this same pool may be passed.
    SmallBlockChunk* chunk = findChunk(pool, block);
    if (chunk == nullptr)
        freeHeapBlock(pool, block);
    else
        freeChunkBlock(pool, chunk, block);
}

// Resizes a block, keeping its contents up to the smaller size. When it returns null for a nonzero
// n, the old block is still valid and still the caller's.
void* SmallBlockPool_realloc(SmallBlockPool* pool, void* block, std::size_t n)
{
    if (block == nullptr)
        return SmallBlockPool_alloc(pool, n);
    if (n == 0) {
        SmallBlockPool_free(pool, block);
        return nullptr;
    }
    SmallBlockChunk* chunk = findChunk(pool, block);
    if (chunk == nullptr) {
        if (n > Heap_maxRequest - sizeof(HeapBlockHeader))
            return nullptr;
        HeapBlockHeader* header = headerOf(block);
        // Read now, because the old header may no longer exist after the reallocation. A heap
        // block stays one even when shrunk to a size that would fit a chunk.
        const std::size_t old = header->size;
        header = static_cast<HeapBlockHeader*>(Heap_realloc(header, sizeof(HeapBlockHeader) + n));
        if (header == nullptr)
            return nullptr;
        header->size = n;
        pool->liveBytes = pool->liveBytes - old + n;
        return header + 1;
    }
    if (n <= pool->blockSize)
        return block;
    void* bigger = allocHeapBlock(pool, n);
    if (bigger == nullptr)
        return nullptr;
    // The whole block is copied since the size originally requested is not recorded; n is larger
    // than blockSize here, so it fits.
    std::memcpy(bigger, block, pool->blockSize);
    freeChunkBlock(pool, chunk, block);
    return bigger;
}

// Releases the chunks with all blocks in them, plus the indexes. Larger heap blocks are on no
// list, so their owners must free them beforehand.
void SmallBlockPool_destroy(SmallBlockPool* pool)
{
    if (pool == nullptr)
        return;
    SmallBlockChunk* chunk = pool->chunks;
    while (chunk != nullptr) {
        SmallBlockChunk* next = chunk->next;
        Heap_free(chunk);
        chunk = next;
    }
    Heap_free(pool->byAddress);
    Heap_free(pool);
}

bool SmallBlockPool_setUp(ModuleTables* tables)
{
    SmallBlockPool* pool = SmallBlockPool_create(SmallBlock_engineBlockSize, SmallBlock_engineBlocksPerChunk);
    // Stored even when null: the allocation functions then find no pool and return null.
    tables->slots[ModuleSlot_smallBlocks] = pool;
    return pool != nullptr;
}

void SmallBlockPool_tearDown(ModuleTables* tables)
{
    if (tables == nullptr)
        return;
    SmallBlockPool_destroy(static_cast<SmallBlockPool*>(tables->slots[ModuleSlot_smallBlocks]));
    // Clearing the slot makes a second call harmless and turns later frees through these tables
    // into no-ops.
    tables->slots[ModuleSlot_smallBlocks] = nullptr;
}

// ===========================================================================
// Engine memory

namespace {

SmallBlockPool* poolOfTables(ModuleTables* tables)
{
    return tables != nullptr ? static_cast<SmallBlockPool*>(tables->slots[ModuleSlot_smallBlocks]) : nullptr;
}

SmallBlockPool* poolOf(const JsRuntime* rt)
{
    return rt != nullptr ? poolOfTables(rt->moduleTables) : nullptr;
}

}  // namespace

// Allocates without checking the heap limit, raising gcMallocBytes or reporting failure. The bytes
// still enter the pool's liveBytes and so reduce what Js_heapRoom gives to others.
void* Js_tablesAlloc(ModuleTables* tables, std::size_t n)
{
    SmallBlockPool* pool = poolOfTables(tables);
    return pool != nullptr ? SmallBlockPool_alloc(pool, n == 0 ? 1 : n) : nullptr;
}

void* Js_tablesRealloc(ModuleTables* tables, void* block, std::size_t n)
{
    SmallBlockPool* pool = poolOfTables(tables);
    // A size of 0 becomes 1, because the pool would otherwise free the block and return null,
    // which looks like a failed allocation.
    return pool != nullptr ? SmallBlockPool_realloc(pool, block, n == 0 ? 1 : n) : nullptr;
}

void Js_tablesFree(ModuleTables* tables, void* block)
{
    SmallBlockPool* pool = poolOfTables(tables);
    if (pool != nullptr)
        SmallBlockPool_free(pool, block);
}

char* Js_tablesStrdup(ModuleTables* tables, const char* text)
{
    const std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(Js_tablesAlloc(tables, n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

// Adds collector bytes, private bytes and the pool's live bytes, the total that is held against
// gcMaxBytes.
std::size_t Js_heapBytes(const JsRuntime* rt)
{
    const SmallBlockPool* pool = poolOf(rt);
    return rt->gcBytes + rt->gcPrivateBytes + (pool != nullptr ? pool->liveBytes : 0);
}

std::size_t Js_heapRoom(const JsRuntime* rt)
{
    const std::size_t used = Js_heapBytes(rt);
    // Usage can pass the limit, for example through Js_tablesAlloc, and the unsigned subtraction
    // would then wrap to a huge amount of room.
    return used < rt->gcMaxBytes ? rt->gcMaxBytes - used : 0;
}

bool Js_heapHasRoom(const JsRuntime* rt, std::size_t n)
{
    return n <= Js_heapRoom(rt);
}

// Allocates under the heap limit but leaves reporting to the caller, as Js_alloc does with its
// context.
void* Js_allocForRuntime(JsRuntime* rt, std::size_t n)
{
    SmallBlockPool* pool = poolOf(rt);
    if (pool == nullptr)
        return nullptr;
    if (n == 0)
        n = 1;
    if (!Js_heapHasRoom(rt, n))
        return nullptr;
    rt->gcMallocBytes += n;
    return SmallBlockPool_alloc(pool, n);
}

void Js_runtimeFree(JsRuntime* rt, void* block)
{
    SmallBlockPool* pool = poolOf(rt);
    if (pool != nullptr)
        SmallBlockPool_free(pool, block);
}

void* Js_alloc(JsContext* cx, std::size_t n)
{
    // No collection here: callers hold things only their own frames know
    // of (a new cell being rooted, a string whose characters are copied).
    // The collector runs early instead, from JsGc_newThing, once the heap
    // is half full.
    if (cx == nullptr)
        return nullptr;
    void* p = Js_allocForRuntime(cx->runtime, n);
    if (p == nullptr)
        Js_reportOutOfMemory(cx);
    return p;
}

// Only growth is checked against the limit and added to gcMallocBytes. With 64-byte blocks, going
// from 10 to 40 bytes counts nothing, as the old size reads as 64, while going on to 100 counts
// 36. A null block has size 0 and is charged in full.
void* Js_realloc(JsContext* cx, void* block, std::size_t n)
{
    SmallBlockPool* pool = poolOf(cx != nullptr ? cx->runtime : nullptr);
    if (pool == nullptr)
        return nullptr;
    if (n == 0)
        n = 1;
    const std::size_t old = SmallBlockPool_sizeOf(pool, block);
    if (n > old && !Js_heapHasRoom(cx->runtime, n - old)) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    void* p = SmallBlockPool_realloc(pool, block, n);
    if (p == nullptr)
        Js_reportOutOfMemory(cx);
    else if (n > old)
        cx->runtime->gcMallocBytes += n - old;
    return p;
}

void Js_free(JsContext* cx, void* block)
{
    if (cx != nullptr)
        Js_runtimeFree(cx->runtime, block);
}
