// Module tables, the small-block allocator and the context-free engine
// allocator over them.
#include "script/engine/module_tables.h"

#include "platform/heap.h"
#include "script/engine/chained_hash.h"
#include "script/engine/double_hash.h"
#include "script/engine/scope.h"

#include <cstring>

namespace {

// The calling thread's engine tables: the one process-wide word of the
// engine, set by whoever runs the engine on the thread.
constinit thread_local ModuleTables* t_moduleTables = nullptr;

}  // namespace

const ModuleTableEntry ModuleTables_engineModules[ModuleSlot_count] = {
    /* smallBlocks */ {nullptr, nullptr},
    /* api */ {nullptr, nullptr},
    /* array */ {nullptr, nullptr},
    /* atom */ {nullptr, nullptr},
    /* boolean */ {nullptr, nullptr},
    /* context */ {nullptr, nullptr},
    /* date */ {nullptr, nullptr},
    /* doubleHash */ {JsDoubleHash_buildModuleBlock, JsDoubleHash_freeModuleBlock},
    /* numberConversion */ {nullptr, nullptr},
    /* function */ {nullptr, nullptr},
    /* collector */ {nullptr, nullptr},
    /* chainedHash */ {JsHash_buildModuleBlock, JsHash_freeModuleBlock},
    /* interpreter */ {nullptr, nullptr},
    /* math */ {nullptr, nullptr},
    /* number */ {nullptr, nullptr},
    /* object */ {nullptr, nullptr},
    /* opcode */ {nullptr, nullptr},  // the opcode module keeps no block
    /* regExp */ {nullptr, nullptr},
    /* scanner */ {nullptr, nullptr},
    /* scope */ {JsScope_buildModuleBlock, JsScope_freeModuleBlock},
    /* script */ {nullptr, nullptr},
    /* string */ {nullptr, nullptr},
};
// XXX: the API, Array, atom, Boolean, context, Date, number conversion,
// function, collector, interpreter, Math, Number, object, RegExp, scanner,
// script and string modules add their builders here as they are written.

// The function module's block goes first: its classes refer to the others'.
const unsigned char ModuleTables_freeOrder[ModuleSlot_count - 1] = {
    9, 2, 3, 5, 6, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 4, 7, 10, 1,
};

void* ModuleTables_callocBlock(std::size_t n)
{
    return Heap_calloc(1, n);
}

ModuleTables* ModuleTables_buildFrom(const ModuleTableEntry* modules)
{
    auto* tables = static_cast<ModuleTables*>(Heap_calloc(1, sizeof(ModuleTables)));
    if (tables == nullptr)
        return nullptr;
    for (unsigned slot = 1; slot < ModuleSlot_count; ++slot) {
        if (modules[slot].build != nullptr && !modules[slot].build(tables, ModuleTables_callocBlock)) {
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

ModuleTables* ModuleTables_get()
{
    return t_moduleTables;
}

ModuleTables* ModuleTables_setCurrent(ModuleTables* tables)
{
    ModuleTables* previous = t_moduleTables;
    t_moduleTables = tables;
    return previous;
}

// ===========================================================================
// Small blocks

SmallBlockPool* SmallBlockPool_create(std::size_t blockSize, std::size_t blocksPerChunk)
{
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

void* SmallBlockPool_alloc(SmallBlockPool* pool, std::size_t n)
{
    if (n > pool->blockSize)
        return Heap_alloc(n);
    for (SmallBlockChunk* chunk = pool->chunks; chunk != nullptr; chunk = chunk->next) {
        void* block = chunk->freeList;
        if (block != nullptr) {
            std::memcpy(&chunk->freeList, block, sizeof(void*));
        } else if (chunk->bump < chunk->end) {
            block = chunk->bump;
            chunk->bump += pool->blockSize;
        } else {
            continue;
        }
        ++chunk->liveCount;
        return block;
    }
    std::size_t blocksBytes = pool->blockSize * pool->blocksPerChunk;
    if (blocksBytes > Heap_maxRequest - sizeof(SmallBlockChunk))
        return nullptr;
    auto* chunk = static_cast<SmallBlockChunk*>(Heap_alloc(sizeof(SmallBlockChunk) + blocksBytes));
    if (chunk == nullptr)
        return nullptr;
    chunk->firstBlock = reinterpret_cast<unsigned char*>(chunk + 1);
    chunk->end = chunk->firstBlock + blocksBytes;
    chunk->bump = chunk->firstBlock + pool->blockSize;
    chunk->freeList = nullptr;
    chunk->liveCount = 1;
    chunk->next = pool->chunks;
    pool->chunks = chunk;
    return chunk->firstBlock;
}

namespace {

// The link that points to the chunk holding block, or null for a heap block.
SmallBlockChunk** findChunk(SmallBlockPool* pool, const void* block)
{
    auto address = reinterpret_cast<std::uintptr_t>(block);
    for (SmallBlockChunk** link = &pool->chunks; *link != nullptr; link = &(*link)->next) {
        SmallBlockChunk* chunk = *link;
        if (address >= reinterpret_cast<std::uintptr_t>(chunk->firstBlock) &&
            address < reinterpret_cast<std::uintptr_t>(chunk->end))
            return link;
    }
    return nullptr;
}

void freeChunkBlock(SmallBlockPool* pool, SmallBlockChunk** link, void* block)
{
    SmallBlockChunk* chunk = *link;
    if (--chunk->liveCount == 0 && chunk != pool->chunks) {
        *link = chunk->next;
        Heap_free(chunk);
        return;
    }
    std::memcpy(block, &chunk->freeList, sizeof(void*));
    chunk->freeList = block;
}

}  // namespace

void SmallBlockPool_free(SmallBlockPool* pool, void* block)
{
    if (block == nullptr)
        return;
    SmallBlockChunk** link = findChunk(pool, block);
    if (link == nullptr)
        Heap_free(block);
    else
        freeChunkBlock(pool, link, block);
}

void* SmallBlockPool_realloc(SmallBlockPool* pool, void* block, std::size_t n)
{
    if (block == nullptr)
        return SmallBlockPool_alloc(pool, n);
    if (n == 0) {
        SmallBlockPool_free(pool, block);
        return nullptr;
    }
    SmallBlockChunk** link = findChunk(pool, block);
    if (link == nullptr)
        return Heap_realloc(block, n);
    if (n <= pool->blockSize)
        return block;
    void* bigger = Heap_alloc(n);
    if (bigger == nullptr)
        return nullptr;
    std::memcpy(bigger, block, pool->blockSize);
    freeChunkBlock(pool, link, block);
    return bigger;
}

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
    Heap_free(pool);
}

bool SmallBlockPool_setUp(ModuleTables* tables)
{
    SmallBlockPool* pool = SmallBlockPool_create(SmallBlock_engineBlockSize, SmallBlock_engineBlocksPerChunk);
    tables->slots[ModuleSlot_smallBlocks] = pool;
    return pool != nullptr;
}

void SmallBlockPool_tearDown(ModuleTables* tables)
{
    if (tables == nullptr)
        return;
    SmallBlockPool_destroy(static_cast<SmallBlockPool*>(tables->slots[ModuleSlot_smallBlocks]));
    tables->slots[ModuleSlot_smallBlocks] = nullptr;
}

// ===========================================================================
// Engine memory

namespace {

SmallBlockPool* currentPool()
{
    ModuleTables* tables = t_moduleTables;
    return tables != nullptr ? static_cast<SmallBlockPool*>(tables->slots[ModuleSlot_smallBlocks]) : nullptr;
}

}  // namespace

void* Js_alloc(JsContext*, std::size_t n)
{
    SmallBlockPool* pool = currentPool();
    if (pool == nullptr)
        return nullptr;
    return SmallBlockPool_alloc(pool, n == 0 ? 1 : n);
}

void* Js_realloc(JsContext*, void* block, std::size_t n)
{
    SmallBlockPool* pool = currentPool();
    if (pool == nullptr)
        return nullptr;
    return SmallBlockPool_realloc(pool, block, n == 0 ? 1 : n);
}

void Js_free(JsContext*, void* block)
{
    SmallBlockPool* pool = currentPool();
    if (pool != nullptr)
        SmallBlockPool_free(pool, block);
}
