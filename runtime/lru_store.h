// A least-recently-used store with a byte budget: entries are evicted through
// their own release functions. The engine keeps one, the engine-wide image
// cache in ctx->imageCache, shared by the gradient tables and decoded images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct LruEntry;

// Called by the cache, under its lock, when it evicts the entry.
using LruRelease = void (*)(EngineContext* ctx, LruEntry* entry);

// The header every cached entry begins with.
struct LruEntry {
    LruEntry* next;      // towards the most recently used end
    LruEntry* previous;  // towards the least recently used end
    std::size_t size;           // bytes counted; 0 when not in the cache
    std::uint32_t pinCount;     // pinned entries are never evicted
    LruRelease release;
};

constexpr std::int32_t LruStore_defaultBudget = 0x600000;

// Creates the cache on the first call (budget from the setting
// "Torvex_Image_Cache_Bytes", default 0x600000), else adds a reference.
// 1 when out of memory, or the lock's error.
[[nodiscard]] ErrorNumber LruStore_acquire(EngineContext* ctx);
// Drops a reference; at zero frees the cache. Null context ignored.
void LruStore_release(EngineContext* ctx);
// Clears the header and stores the release function.
void LruStore_initEntry(LruEntry* entry, LruRelease release);
// 1 when the entry is in the cache afterwards (already there, or appended at
// the most recently used end after evicting unpinned entries from the least
// recently used end as needed); 0 when it is larger than the budget or the
// unpinned entries cannot make room (nothing is evicted then).
int LruStore_insert(EngineContext* ctx, LruEntry* entry, std::size_t size);
// Unlinks a cached entry and clears its size; others are ignored.
void LruStore_remove(EngineContext* ctx, LruEntry* entry);
// Moves a cached entry to the most recently used end; null ignored.
void LruStore_touch(EngineContext* ctx, LruEntry* entry);
void LruStore_pin(EngineContext* ctx, LruEntry* entry);
void LruStore_unpin(EngineContext* ctx, LruEntry* entry);
// Holds the cache's lock (re-entrant: every call above may be made while it
// is held, which lets an owner keep its own entries' pins and sizes in step
// with its own lock). Null context or no cache: nothing.
void LruStore_lock(EngineContext* ctx);
void LruStore_unlock(EngineContext* ctx);
// Re-accounts an entry at the end of a use: nothing (1) unless the entry has
// exactly one pin (the caller's); size 0 removes it (0); another size than
// the one counted removes and inserts it again (the insert's answer); the
// same size moves it to the most recently used end (1).
int LruStore_update(EngineContext* ctx, LruEntry* entry, std::size_t size);
// Bytes counted and the budget (0 when there is no cache).
std::size_t LruStore_usedBytes(EngineContext* ctx);
std::size_t LruStore_budget(EngineContext* ctx);
