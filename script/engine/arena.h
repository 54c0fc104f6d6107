// Arena pools: bump allocation through a chain of heap blocks, given back in
// bulk by releasing to a mark or finishing the pool.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModuleTables;

// Header at the start of every arena's heap block.
struct JsArena {
    JsArena* next;          // following arena, or null (must stay first)
    std::uintptr_t base;    // first usable byte
    std::uintptr_t limit;   // one past the heap block
    std::uintptr_t avail;   // free pointer: base..avail is in use
};

// Embedded in its owner. first has no capacity; its next starts the chain.
struct ArenaPool {
    JsArena first;
    JsArena* current;
    std::uintptr_t arenaSize;
    std::uintptr_t mask;    // alignment - 1
    ModuleTables* tables;   // whose engine memory the arenas are
};

// Sets up an empty pool (no allocation) whose arenas come from the engine
// memory of tables. alignment is rounded up to a power of two, 0 meaning 8.
// The label is for the reader only; the pool keeps none.
void JsArena_initPool(ModuleTables* tables, ArenaPool* pool, const char* label, std::size_t arenaSize,
                      std::size_t alignment);

// Slow path of allocation: nb bytes (used as given), or null when memory runs
// out or the block size would overflow. Leaves the pool as it was on failure.
[[nodiscard]] void* JsArena_allocate(ArenaPool* pool, std::size_t nb);
// A block of size + incr bytes holding the first size bytes of p (a new place
// unless p owns an oversized arena, which is resized), or null with p intact.
[[nodiscard]] void* JsArena_grow(ArenaPool* pool, void* p, std::size_t size, std::size_t incr);
// Resizes the arena that p occupies alone (an oversized block, or the whole
// current arena) to hold size + incr bytes; null with everything intact.
[[nodiscard]] void* JsArena_reallocate(ArenaPool* pool, void* p, std::size_t size, std::size_t incr);
// Gives back everything allocated after mark; a mark no arena holds changes
// nothing.
void JsArena_release(ArenaPool* pool, void* mark);
// The same, searching for the mark from start, the pool's current arena when
// the mark was taken (JsArena_markArena). Nested users (a compiler releasing
// after each inner function over pools of thousands of arenas) so release
// without a walk from the first arena. start must still be in the pool: no
// allocation older than the mark was resized or freed since.
void JsArena_releaseFrom(ArenaPool* pool, JsArena* start, void* mark);
// Gives back p, which must be the last allocation of its arena or an
// oversized block.
void JsArena_freeAllocation(ArenaPool* pool, void* p, std::size_t size);
// Frees every arena; the pool is as after JsArena_initPool.
void JsArena_finishPool(ArenaPool* pool);

// The smallest k with 2^k >= n (0 for 0 and 1).
std::uint32_t Js_ceilingLog2(std::uint32_t n);

inline std::size_t JsArena_align(const ArenaPool* pool, std::size_t size)
{
    return (size + pool->mask) & ~static_cast<std::size_t>(pool->mask);
}

// The current arena's free pointer: allocations made after it are given back
// by JsArena_release.
inline void* JsArena_mark(const ArenaPool* pool)
{
    return reinterpret_cast<void*>(pool->current->avail);
}
inline JsArena* JsArena_markArena(const ArenaPool* pool)
{
    return pool->current;
}

// Fast path of allocation: one comparison and a bump in the current arena.
inline void* JsArena_allocateInline(ArenaPool* pool, std::size_t size)
{
    if (size > SIZE_MAX - pool->mask)
        return nullptr;
    std::size_t nb = JsArena_align(pool, size);
    JsArena* a = pool->current;
    if (nb <= a->limit && a->avail <= a->limit - nb) {
        std::uintptr_t p = a->avail;
        a->avail = p + nb;
        return reinterpret_cast<void*>(p);
    }
    return JsArena_allocate(pool, nb);
}

// Fast path of growing a buffer: in place when p is the last allocation of
// the current arena and the arena has room.
inline void* JsArena_growInline(ArenaPool* pool, void* p, std::size_t size, std::size_t incr)
{
    JsArena* a = pool->current;
    auto address = reinterpret_cast<std::uintptr_t>(p);
    if (incr > SIZE_MAX - pool->mask - size)
        return nullptr;
    if (a->avail == address + JsArena_align(pool, size)) {
        std::size_t nb = JsArena_align(pool, size + incr);
        if (nb <= a->limit && address <= a->limit - nb) {
            a->avail = address + nb;
            return p;
        }
        if (address == a->base)
            return JsArena_reallocate(pool, p, size, incr);
    }
    return JsArena_grow(pool, p, size, incr);
}
