// The engine-wide image cache: a byte budget and a least-recently-used list
// of entries that the cache evicts through their own release functions.
// Only the cache of the image service lives here for now.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct ImageCacheEntry;

// Called by the cache, under its lock, when it evicts the entry.
using ImageCacheRelease = void (*)(EngineContext* ctx, ImageCacheEntry* entry);

// The header every cached entry begins with.
struct ImageCacheEntry {
    ImageCacheEntry* next;      // towards the most recently used end
    ImageCacheEntry* previous;  // towards the least recently used end
    std::size_t size;           // bytes counted; 0 when not in the cache
    std::uint32_t pinCount;     // pinned entries are never evicted
    ImageCacheRelease release;
};

constexpr std::int32_t ImageCache_defaultBudget = 0x600000;

// Creates the cache on the first call (budget from the setting
// "Torvex_Image_Cache_Bytes", default 0x600000), else adds a reference.
// 1 when out of memory, or the lock's error.
[[nodiscard]] ErrorNumber ImageCache_acquire(EngineContext* ctx);
// Drops a reference; at zero frees the cache. Null context ignored.
void ImageCache_release(EngineContext* ctx);
// Clears the header and stores the release function.
void ImageCache_initEntry(ImageCacheEntry* entry, ImageCacheRelease release);
// 1 when the entry is in the cache afterwards (already there, or appended at
// the most recently used end after evicting unpinned entries from the least
// recently used end as needed); 0 when it is larger than the budget or the
// unpinned entries cannot make room (nothing is evicted then).
int ImageCache_insert(EngineContext* ctx, ImageCacheEntry* entry, std::size_t size);
// Unlinks a cached entry and clears its size; others are ignored.
void ImageCache_remove(EngineContext* ctx, ImageCacheEntry* entry);
// Moves a cached entry to the most recently used end; null ignored.
void ImageCache_touch(EngineContext* ctx, ImageCacheEntry* entry);
void ImageCache_pin(EngineContext* ctx, ImageCacheEntry* entry);
void ImageCache_unpin(EngineContext* ctx, ImageCacheEntry* entry);
// Bytes counted and the budget (0 when there is no cache).
std::size_t ImageCache_usedBytes(EngineContext* ctx);
std::size_t ImageCache_budget(EngineContext* ctx);
