// The least-recently-used store behind the engine-wide image cache: budget,
// order, pins.
#include "runtime/lru_store.h"

#include "platform/config.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

// Keeps cached entries in a doubly linked list ordered by use and evicts from the oldest end when
// a new entry would exceed the byte budget. The store hangs off the context and is reference
// counted: acquire creates or shares it, release frees it with the last reference. An entry is
// initialised, inserted with its size, touched on use, and pinned while it must stay. A nonzero
// size marks an entry as linked, and used is the sum of those sizes; both change under the store's
// lock.
struct LruStore {
    std::uint32_t references;
    PalLock lock;
    std::size_t used;
    std::size_t budget;
    LruEntry* oldest;  // least recently used
    LruEntry* newest;  // most recently used
};

namespace {

// Takes the entry's bytes off used and zeroes its size, marking it as out of the store. A caller
// that relinks the entry must save the size first.
void unlink(LruStore* c, LruEntry* e)
{
    if (e->previous != nullptr) {
        e->previous->next = e->next;
    } else {
        c->oldest = e->next;
    }
    if (e->next != nullptr) {
        e->next->previous = e->previous;
    } else {
        c->newest = e->previous;
    }
    e->next = e->previous = nullptr;
    c->used -= e->size;
    e->size = 0;
}

// Links only; the caller has to set the size and add it to used, or the accounting no longer
// matches the list.
void append(LruStore* c, LruEntry* e)
{
    e->previous = c->newest;
    e->next = nullptr;
    if (c->newest != nullptr) {
        c->newest->next = e;
    } else {
        c->oldest = e;
    }
    c->newest = e;
}

}  // namespace

ErrorNumber LruStore_acquire(EngineContext* ctx)
{
    if (ctx == nullptr) return Err_nullArgument;
    if (ctx->imageCache != nullptr) {
        ctx->imageCache->references++;
        return 0;
    }
    // Zeroed memory gives an empty list and used = 0. The store is published in the context only
    // once its lock works, so a failed call leaves imageCache null and a later one can try again.
    auto* c = static_cast<LruStore*>(Heap_calloc(1, sizeof(LruStore)));
    if (c == nullptr) return Err_outOfMemory;
    ErrorNumber e = PalLock_init(ctx, &c->lock);
    if (e != 0) {
        Heap_free(c);
        return e;
    }
    std::int32_t budget = LruStore_defaultBudget;
    if (ctx->config != nullptr) {
        budget = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_Image_Cache_Bytes", LruStore_defaultBudget);
        // A negative setting would become a huge size_t in the cast below. Zero is kept, and then
        // every insert of a new entry is refused.
        if (budget < 0) budget = LruStore_defaultBudget;
    }
    c->budget = static_cast<std::size_t>(budget);
    c->references = 1;
    ctx->imageCache = c;
    return 0;
}

void LruStore_release(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->imageCache == nullptr) return;
    LruStore* c = ctx->imageCache;
    if (--c->references > 0) return;
    PalLock_destroy(&c->lock);
    Heap_free(c);
    ctx->imageCache = nullptr;
}

void LruStore_initEntry(LruEntry* entry, LruRelease release)
{
    if (entry == nullptr) return;
    entry->next = entry->previous = nullptr;
    entry->size = 0;
    entry->pinCount = 0;
    entry->release = release;
}

int LruStore_insert(EngineContext* ctx, LruEntry* entry, std::size_t size)
{
    if (ctx == nullptr || ctx->imageCache == nullptr || entry == nullptr) return 0;
    LruStore* c = ctx->imageCache;
    PalLockGuard guard(&c->lock);
    // An entry already linked keeps its old size and position, even if the size passed differs;
    // LruStore_update handles a changed size.
    if (entry->size != 0) return 1;
    if (size == 0 || size > c->budget) return 0;
    // Find out first whether evicting unpinned entries can make room, so
    // that a refused insert evicts nothing.
    std::size_t freeable = c->budget - c->used;
    // With budget 100 and used 90 held by A (30, pinned), B (40) and C (20), a request for 45
    // starts at 10 free, skips A and reaches 50 at B. The eviction below then drops B alone,
    // leaving used at 50 and, after the append, 95.
    for (LruEntry* e = c->oldest; e != nullptr && freeable < size; e = e->next) {
        if (e->pinCount == 0) freeable += e->size;
    }
    if (freeable < size) return 0;
    LruEntry* e = c->oldest;
    while (c->used + size > c->budget && e != nullptr) {
        // The successor is read first because unlink clears the entry's links and its release
        // function may free it.
        LruEntry* n = e->next;
        if (e->pinCount == 0) {
            // Unlinked before the callback, so the release function sees size 0 and a call to
            // LruStore_remove from it does nothing.
            unlink(c, e);
            if (e->release != nullptr) e->release(ctx, e);
        }
        e = n;
    }
    append(c, entry);
    entry->size = size;
    c->used += size;
    return 1;
}

void LruStore_remove(EngineContext* ctx, LruEntry* entry)
{
    if (ctx == nullptr || ctx->imageCache == nullptr || entry == nullptr) return;
    LruStore* c = ctx->imageCache;
    PalLockGuard guard(&c->lock);
    if (entry->size != 0) unlink(c, entry);
}

void LruStore_touch(EngineContext* ctx, LruEntry* entry)
{
    if (ctx == nullptr || ctx->imageCache == nullptr || entry == nullptr) return;
    LruStore* c = ctx->imageCache;
    PalLockGuard guard(&c->lock);
    if (entry->size == 0 || c->newest == entry) return;
    // unlink zeroes the size and subtracts it from used, so both are restored after the append.
    const std::size_t size = entry->size;
    unlink(c, entry);
    append(c, entry);
    entry->size = size;
    c->used += size;
}

// Counts the pin whether or not the entry is in the store, so it can be pinned before it is
// inserted.
void LruStore_pin(EngineContext* ctx, LruEntry* entry)
{
    if (entry == nullptr) return;
    PalLockGuard guard(ctx != nullptr && ctx->imageCache != nullptr ? &ctx->imageCache->lock : nullptr);
    entry->pinCount++;
}

void LruStore_unpin(EngineContext* ctx, LruEntry* entry)
{
    if (entry == nullptr) return;
    PalLockGuard guard(ctx != nullptr && ctx->imageCache != nullptr ? &ctx->imageCache->lock : nullptr);
    // Stops at zero; the unsigned count would otherwise wrap and leave the entry pinned.
    if (entry->pinCount > 0) entry->pinCount--;
}

std::size_t LruStore_usedBytes(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->imageCache == nullptr) return 0;
    PalLockGuard guard(&ctx->imageCache->lock);
    return ctx->imageCache->used;
}

std::size_t LruStore_budget(EngineContext* ctx)
{
    return ctx == nullptr || ctx->imageCache == nullptr ? 0 : ctx->imageCache->budget;
}

void LruStore_lock(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->imageCache != nullptr) PalLock_enter(&ctx->imageCache->lock);
}

void LruStore_unlock(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->imageCache != nullptr) PalLock_leave(&ctx->imageCache->lock);
}

// The lock is held across the nested calls, which enter it again, so no other thread can act
// between the remove and the insert. If the insert is refused, the entry stays out of the store
// and the result is 0.
int LruStore_update(EngineContext* ctx, LruEntry* entry, std::size_t size)
{
    if (ctx == nullptr || ctx->imageCache == nullptr || entry == nullptr) return 0;
    PalLockGuard guard(&ctx->imageCache->lock);
    if (entry->pinCount != 1) return 1;
    if (size == 0) {
        LruStore_remove(ctx, entry);
        return 0;
    }
    if (entry->size != size) {
        LruStore_remove(ctx, entry);
        return LruStore_insert(ctx, entry, size);
    }
    LruStore_touch(ctx, entry);
    return 1;
}
