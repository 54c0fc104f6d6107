// Arena pools over the engine allocator.
#include "script/engine/arena.h"

#include "script/engine/module_tables.h"

#include <cstring>

namespace {

// Serves bump allocations from a chain of heap blocks and frees them in bulk. An allocation
// advances avail in the current arena; when the room is short, JsArena_allocate moves along the
// chain or links a new block. A request above arenaSize gets a block to itself, and the word
// before its base holds the address of the link that points to it, so resizing or freeing needs no
// walk. Code that moves or unlinks an arena must therefore also repair that word in the arena
// after it. Releasing finds the arena holding the mark and frees those behind it.
constexpr std::uintptr_t kWord = sizeof(void*);

std::uintptr_t alignUp(std::uintptr_t address, std::uintptr_t mask)
{
    // With mask 7, 13 becomes 20 & ~7 = 16, while 16 stays 16.
    return (address + mask) & ~mask;
}

// Header, back-pointer area and slack of an oversized arena: one pointer plus
// the distance between the mask and a word's mask, then mask bytes of slack.
std::uintptr_t oversizedHeader(const ArenaPool* pool)
{
    std::uintptr_t mask = pool->mask;
    // With 8-byte words and mask 7 the distance is 0, so the header takes 32 + 8 + 0 + 7 = 47
    // bytes.
    std::uintptr_t distance = mask > kWord - 1 ? mask - (kWord - 1) : (kWord - 1) - mask;
    return sizeof(JsArena) + kWord + distance + mask;
}

std::uintptr_t oversizedBase(const ArenaPool* pool, std::uintptr_t block)
{
    // Rounds down, which the slack in the header allows for. A block at 4096 with a 47-byte header
    // gives 4143 & ~7 = 4136, leaving 4128 to 4135 for the back-pointer.
    return (block + oversizedHeader(pool)) & ~(pool->mask | (kWord - 1));
}

JsArena** backPointer(std::uintptr_t base)
{
    return reinterpret_cast<JsArena**>(base - kWord);
}

void setBackPointer(std::uintptr_t base, JsArena** link)
{
    *backPointer(base) = reinterpret_cast<JsArena*>(link);
}

bool isOversized(const ArenaPool* pool, const JsArena* a)
{
    // Judged by the bytes in use, not by the capacity, so avail must be up to date when this is
    // asked.
    return a->avail - a->base > pool->arenaSize;
}

// The arena whose next word is link (the pool's first counts).
JsArena* arenaOfLink(JsArena** link)
{
    static_assert(offsetof(JsArena, next) == 0);
    return reinterpret_cast<JsArena*>(link);
}

void freeArenasAfter(ArenaPool* pool, JsArena* a)
{
    JsArena* next = a->next;
    // The chain is cut here, but pool->current is not touched: callers reset it, since it may name
    // a freed arena.
    a->next = nullptr;
    while (next != nullptr) {
        JsArena* following = next->next;
        Js_tablesFree(pool->tables, next);
        next = following;
    }
}

}  // namespace

void JsArena_initPool(ModuleTables* tables, ArenaPool* pool, const char*, std::size_t arenaSize, std::size_t alignment)
{
    std::size_t align = alignment == 0 ? 8 : 1;
    // An alignment of 12 doubles up to 16, giving mask 15.
    while (align < alignment)
        align <<= 1;
    pool->mask = align - 1;
    // Base, limit and avail coincide, so a request above zero bytes never fits here. A mark taken
    // in the empty pool equals this address, and releasing to it frees the whole chain.
    std::uintptr_t empty = alignUp(reinterpret_cast<std::uintptr_t>(&pool->first + 1), pool->mask);
    pool->first.next = nullptr;
    pool->first.base = pool->first.limit = pool->first.avail = empty;
    pool->current = &pool->first;
    pool->arenaSize = arenaSize;
    pool->tables = tables;
}

void* JsArena_allocate(ArenaPool* pool, std::size_t nb)
{
    JsArena* a = pool->current;
    // Testing nb against limit first keeps limit - nb from wrapping below zero.
    while (nb > a->limit || a->avail > a->limit - nb) {
        if (a->next != nullptr) {
            a = a->next;
            pool->current = a;
            continue;
        }
        bool oversized = nb > pool->arenaSize;
        // The extra mask bytes let base be rounded up with arenaSize bytes still left behind it.
        std::size_t header = oversized ? oversizedHeader(pool) : sizeof(JsArena) + pool->mask;
        std::size_t payload = oversized ? nb : pool->arenaSize;
        if (payload > SIZE_MAX - header)
            return nullptr;
        std::size_t blockSize = header + payload;
        void* block = Js_tablesAlloc(pool->tables, blockSize);
        if (block == nullptr)
            return nullptr;
        auto* fresh = static_cast<JsArena*>(block);
        auto address = reinterpret_cast<std::uintptr_t>(block);
        fresh->next = nullptr;
        fresh->limit = address + blockSize;
        if (oversized) {
            fresh->base = oversizedBase(pool, address);
            setBackPointer(fresh->base, &a->next);
        } else {
            fresh->base = alignUp(address + sizeof(JsArena), pool->mask);
        }
        fresh->avail = fresh->base;
        // Linked only once its header is complete; the loop test then runs again and succeeds on
        // the fresh arena.
        a->next = fresh;
        a = fresh;
        pool->current = a;
    }
    std::uintptr_t p = a->avail;
    a->avail = p + nb;
    return reinterpret_cast<void*>(p);
}

void* JsArena_grow(ArenaPool* pool, void* p, std::size_t size, std::size_t incr)
{
    if (size > pool->arenaSize)
        return JsArena_reallocate(pool, p, size, incr);
    if (incr > SIZE_MAX - pool->mask - size)
        return nullptr;
    std::size_t nb = JsArena_align(pool, size + incr);
    JsArena* a = pool->current;
    void* fresh;
    if (nb <= a->limit && a->avail <= a->limit - nb) {
        fresh = reinterpret_cast<void*>(a->avail);
        a->avail += nb;
    } else {
        fresh = JsArena_allocate(pool, nb);
        if (fresh == nullptr)
            return nullptr;
    }
    // Only the old contents are copied. The added bytes are uninitialised, and the old place stays
    // occupied until a release.
    std::memcpy(fresh, p, size);
    return fresh;
}

void* JsArena_reallocate(ArenaPool* pool, void* p, std::size_t size, std::size_t incr)
{
    JsArena** link;
    if (size > pool->arenaSize) {
        link = reinterpret_cast<JsArena**>(*backPointer(reinterpret_cast<std::uintptr_t>(p)));
    } else {
        // An ordinary arena has no back-pointer, so the link to the current arena is searched for;
        // p must be that arena's base.
        link = &pool->first.next;
        while (*link != pool->current) {
            if (*link == nullptr)
                return nullptr;
            link = &(*link)->next;
        }
    }
    JsArena* a = *link;
    // Reallocation keeps bytes at their offset in the block, but the right offset can change. With
    // mask 7 and an 8-aligned block, an ordinary payload starts at 32 and an oversized one at 40.
    std::uintptr_t oldOffset = a->base - reinterpret_cast<std::uintptr_t>(a);
    std::size_t header = oversizedHeader(pool);
    if (incr > SIZE_MAX - pool->mask - size)
        return nullptr;
    std::size_t nb = JsArena_align(pool, size + incr);
    if (nb > SIZE_MAX - header)
        return nullptr;
    std::size_t blockSize = header + nb;
    auto* moved = static_cast<JsArena*>(Js_tablesRealloc(pool->tables, a, blockSize));
    if (moved == nullptr)
        return nullptr;
    auto address = reinterpret_cast<std::uintptr_t>(moved);
    if (moved != a) {
        if (pool->current == a)
            pool->current = moved;
        // The following arena's back-pointer still names the next field in the old block.
        if (moved->next != nullptr && isOversized(pool, moved->next))
            setBackPointer(moved->next->base, &moved->next);
        *link = moved;
    }
    std::uintptr_t base = oversizedBase(pool, address);
    moved->limit = address + blockSize;
    moved->avail = base + nb;
    if (base - address != oldOffset)
        std::memmove(reinterpret_cast<void*>(base), reinterpret_cast<void*>(address + oldOffset), size);
    moved->base = base;
    // Must follow the move of the payload: this word can overlap the payload's old first bytes.
    setBackPointer(base, link);
    return reinterpret_cast<void*>(base);
}

void JsArena_release(ArenaPool* pool, void* mark)
{
    auto m = reinterpret_cast<std::uintptr_t>(mark);
    // Most marks lie in the current (last) arena: the compiler releases to
    // a mark after every function, over pools of thousands of arenas.
    JsArena* last = pool->current;
    // Unsigned subtraction checks both ends at once, as a mark below base wraps to a huge value.
    // Equality counts, because a mark taken at avail is valid.
    if (last != &pool->first && last->next == nullptr && m - last->base <= last->avail - last->base) {
        last->avail = alignUp(m, pool->mask);
        return;
    }
    for (JsArena* a = &pool->first; a != nullptr; a = a->next) {
        if (m - a->base <= a->avail - a->base) {
            a->avail = alignUp(m, pool->mask);
            if (a->next != nullptr) {
                freeArenasAfter(pool, a);
                pool->current = a;
            }
            return;
        }
    }
}

void JsArena_releaseFrom(ArenaPool* pool, JsArena* start, void* mark)
{
    auto m = reinterpret_cast<std::uintptr_t>(mark);
    for (JsArena* a = start; a != nullptr; a = a->next) {
        if (m - a->base <= a->avail - a->base) {
            a->avail = alignUp(m, pool->mask);
            if (a->next != nullptr) {
                freeArenasAfter(pool, a);
                pool->current = a;
            }
            return;
        }
    }
    // A mark that lies before start is still found, by the full search.
    JsArena_release(pool, mark);
}

void JsArena_freeAllocation(ArenaPool* pool, void* p, std::size_t size)
{
    auto address = reinterpret_cast<std::uintptr_t>(p);
    JsArena** link = nullptr;
    if (size <= pool->arenaSize) {
        // The end of the allocation identifies its arena: p at 1000 with size 20 and mask 7 ends
        // at 1024, which must equal some arena's avail.
        std::uintptr_t q = address + JsArena_align(pool, size);
        for (JsArena** at = &pool->first.next; *at != nullptr; at = &(*at)->next) {
            if ((*at)->avail == q) {
                if ((*at)->base != address) {
                    (*at)->avail = address;
                    return;
                }
                link = at;
                break;
            }
        }
        if (link == nullptr)
            return;
    } else {
        link = reinterpret_cast<JsArena**>(*backPointer(address));
    }
    JsArena* a = *link;
    // Steps back to the predecessor, which may be the pool's embedded first.
    if (pool->current == a)
        pool->current = arenaOfLink(link);
    *link = a->next;
    if (a->next != nullptr && isOversized(pool, a->next))
        setBackPointer(a->next->base, link);
    Js_tablesFree(pool->tables, a);
}

void JsArena_finishPool(ArenaPool* pool)
{
    if (pool->first.next != nullptr) {
        freeArenasAfter(pool, &pool->first);
        pool->current = &pool->first;
    }
}

std::uint32_t Js_ceilingLog2(std::uint32_t n)
{
    // Adds one for rounding up unless n is a power of two; the steps below add the floor. For 5
    // that is 1 + 2 = 3, for 8 it is 0 + 3.
    std::uint32_t log2 = (n & (n - 1)) != 0 ? 1 : 0;
    if ((n >> 16) != 0) {
        log2 += 16;
        n >>= 16;
    }
    if ((n >> 8) != 0) {
        log2 += 8;
        n >>= 8;
    }
    if ((n >> 4) != 0) {
        log2 += 4;
        n >>= 4;
    }
    if ((n >> 2) != 0) {
        log2 += 2;
        n >>= 2;
    }
    if (n > 1)
        log2 += 1;
    return log2;
}
