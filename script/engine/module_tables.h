// Per-engine module tables (the engine's only home for what would otherwise be
// static tables), the small-block allocator behind engine memory, and the
// engine allocator over a context or over a given record of tables. Nothing
// here is per thread or per process: every caller names its tables.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsContext;
struct SmallBlockPool;

// Slots of ModuleTables, in the order the builders run.
enum ModuleSlot : unsigned {
    ModuleSlot_smallBlocks = 0,
    ModuleSlot_api = 1,
    ModuleSlot_array = 2,
    ModuleSlot_atom = 3,
    ModuleSlot_boolean = 4,
    ModuleSlot_context = 5,
    ModuleSlot_date = 6,
    ModuleSlot_doubleHash = 7,
    ModuleSlot_numberConversion = 8,
    ModuleSlot_function = 9,
    ModuleSlot_collector = 10,
    ModuleSlot_chainedHash = 11,
    ModuleSlot_interpreter = 12,
    ModuleSlot_math = 13,
    ModuleSlot_number = 14,
    ModuleSlot_object = 15,
    ModuleSlot_opcode = 16,
    ModuleSlot_regExp = 17,
    ModuleSlot_scanner = 18,
    ModuleSlot_scope = 19,
    ModuleSlot_script = 20,
    ModuleSlot_string = 21,
    ModuleSlot_count = 22,
};

// One block per engine module; slot 0 holds the engine's SmallBlockPool.
struct ModuleTables {
    void* slots[ModuleSlot_count];
};

// Allocation and free functions handed to the builders and frees.
using ModuleBlockAlloc = void* (*)(std::size_t n);
using ModuleBlockFree = void (*)(void* block);

// A module's builder (allocates its zeroed block through alloc, stores it in
// its own slot and fills it; false on failure) and its free (hands its slot's
// block to free). A null builder builds nothing; a null free frees nothing.
struct ModuleTableEntry {
    bool (*build)(ModuleTables* tables, ModuleBlockAlloc alloc);
    void (*free)(ModuleTables* tables, ModuleBlockFree free);
};

// The engine's builders, one per slot (slot 0 unused: the small-block pool is
// set up by whoever makes the engine's memory).
extern const ModuleTableEntry ModuleTables_engineModules[ModuleSlot_count];

// The block allocator given to builders: a zeroed heap block, or null.
void* ModuleTables_callocBlock(std::size_t n);

// Builds the record: the zeroed record, then slots 1 to 21 in slot order. The
// first failing builder stops the run; what was built is freed and the result
// is null. The caller owns the record (ModuleTables_free).
[[nodiscard]] ModuleTables* ModuleTables_build();
// The same with another set of modules (tests, reduced engines).
[[nodiscard]] ModuleTables* ModuleTables_buildFrom(const ModuleTableEntry* modules);
// Frees the blocks in the engine's free order (9, 2, 3, 5, 6, 8, 11 to 21, 4,
// 7, 10, 1) and the record. Slot 0 is left alone: destroy the small-block pool
// first. Null is ignored.
void ModuleTables_free(ModuleTables* tables);
void ModuleTables_freeFrom(ModuleTables* tables, const ModuleTableEntry* modules);
// The slot order in which ModuleTables_free runs the frees.
extern const unsigned char ModuleTables_freeOrder[ModuleSlot_count - 1];

// ---------------------------------------------------------------------------
// Small blocks

// Chunk of blocks: this header, then blocksPerChunk blocks of blockSize bytes.
struct SmallBlockChunk {
    SmallBlockChunk* next;   // next older chunk
    unsigned char* firstBlock;
    unsigned char* bump;     // first block never handed out
    unsigned char* end;
    void* freeList;          // returned blocks; each one's first word links on
    std::uintptr_t liveCount;
    std::uintptr_t age;      // creation number: newer chunks have higher ones
    std::uintptr_t inRoomHeap;  // 1 while the pool's room heap holds it
};

// The chunk list alone would make every free and many allocations walk all
// chunks; two indexes over it keep both at O(log chunks) with the same
// choices: the chunks sorted by address (to find a block's chunk) and a heap
// of the chunks with room ordered by age (newest on top, the chunk a walk
// from the newest would stop at).
// One entry of the address index: the chunk's first block, and the chunk.
struct SmallBlockIndexEntry {
    std::uintptr_t start;
    SmallBlockChunk* chunk;
};

// One entry of the room heap: the chunk's age (kept here so that sifting
// touches no chunk header), and the chunk.
struct SmallBlockRoomEntry {
    std::uintptr_t age;
    SmallBlockChunk* chunk;
};

struct SmallBlockPool {
    std::uintptr_t blockSize;
    std::uintptr_t blocksPerChunk;
    SmallBlockChunk* chunks;  // newest first
    SmallBlockIndexEntry* byAddress;  // chunkCount entries, by start
    SmallBlockRoomEntry* withRoom;    // roomCount entries, a max-heap by age
    std::uintptr_t chunkCount;
    std::uintptr_t roomCount;
    std::uintptr_t indexCapacity;  // entries each index has room for
    std::uintptr_t nextAge;
    // Bytes handed out and not yet freed: blockSize for each small block,
    // the size asked for each heap block. The script heap limit counts it.
    std::uintptr_t liveBytes;
};

// Block size and blocks per chunk of the engine's pool. The block holds the
// same small records as a 24-byte block does on 32-bit machines.
constexpr std::size_t SmallBlock_engineBlockSize = 48;
constexpr std::size_t SmallBlock_engineBlocksPerChunk = 512;

// A new pool without chunks, or null. blockSize is rounded up to a multiple
// of the pointer size; 0 for either argument gives null.
[[nodiscard]] SmallBlockPool* SmallBlockPool_create(std::size_t blockSize, std::size_t blocksPerChunk);
// Requests above blockSize go to the heap, each behind a header that keeps
// its size (SmallBlockPool_sizeOf). Null when memory runs out.
[[nodiscard]] void* SmallBlockPool_alloc(SmallBlockPool* pool, std::size_t n);
// The bytes block counts in liveBytes: blockSize for a small block, the size
// asked for a heap block; 0 for null.
std::size_t SmallBlockPool_sizeOf(const SmallBlockPool* pool, const void* block);
// Accepts null and heap blocks the pool handed out.
void SmallBlockPool_free(SmallBlockPool* pool, void* block);
// Null block allocates; n = 0 frees and gives null; on failure gives null and
// the old block stays.
[[nodiscard]] void* SmallBlockPool_realloc(SmallBlockPool* pool, void* block, std::size_t n);
// Frees every chunk and the record; null is ignored.
void SmallBlockPool_destroy(SmallBlockPool* pool);
// Creates the engine's pool (48-byte blocks, 512 per chunk) in slot 0; false
// when it cannot be had.
[[nodiscard]] bool SmallBlockPool_setUp(ModuleTables* tables);
// Destroys slot 0's pool and clears the slot.
void SmallBlockPool_tearDown(ModuleTables* tables);

// ---------------------------------------------------------------------------
// Engine memory

// Engine memory from the small-block pool of the context's runtime's tables.
// A count of 0 counts as 1. Every block counts in the pool's live bytes and
// so in the script heap of the runtimes on those tables (Js_heapBytes). The
// request must fit under the runtime's limit (no collection runs here). Null
// when it does not fit, memory runs out or there is no context; out of memory
// is reported on the context.
[[nodiscard]] void* Js_alloc(JsContext* cx, std::size_t n);
// Null block allocates; on failure null and the old block stays (reported).
// The growth must fit as for Js_alloc.
[[nodiscard]] void* Js_realloc(JsContext* cx, void* block, std::size_t n);
// Null block or context is ignored.
void Js_free(JsContext* cx, void* block);

// Engine memory of code that works on the tables without a context (hash
// tables, arena pools, scopes, number conversion): from the tables' pool,
// counted in its live bytes, checked against no limit and reported nowhere.
// A count of 0 counts as 1. Null when the tables or their pool are missing or
// memory runs out; a failed realloc leaves the old block as it was.
[[nodiscard]] void* Js_tablesAlloc(ModuleTables* tables, std::size_t n);
[[nodiscard]] void* Js_tablesRealloc(ModuleTables* tables, void* block, std::size_t n);
// Null block or tables is ignored.
void Js_tablesFree(ModuleTables* tables, void* block);
// A copy of text in the same memory, or null.
[[nodiscard]] char* Js_tablesStrdup(ModuleTables* tables, const char* text);
