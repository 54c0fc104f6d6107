// Glyph caches: fixed memory budgets of converted glyph paths and of glyph
// coverage masks, each one heap block holding its buckets, its entries and
// an arena of packed items, with least-recently-used eviction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct FontEntry;

enum : std::uint32_t {
    GlyphCache_paths = 0,  // compacted glyph outlines, any size and transform
    GlyphCache_masks = 1,  // coverage masks for one transform, size and resolution
};

// Key of the path cache: the glyph of one font entry.
struct GlyphPathKey {
    FontEntry* entry;
    std::uint32_t glyph;
    std::uint32_t zero;  // keeps the whole record comparable byte for byte
};

// Key of the mask cache. glyph is a glyph id, or for a decoration line its
// length and thickness (above 0xFFFF, never a glyph id).
struct GlyphMaskKey {
    FontEntry* entry;
    std::uint64_t glyph;
    std::int32_t a, b, c, d;    // the paint transform without translation
    std::int32_t scale;         // design units per inch at the run's size
    std::uint32_t resolution;   // of the surface
};

// The cache record; it heads its own block (see glyph_cache.cpp).
struct GlyphCache;

// Counts for tests and tools.
struct GlyphCacheInfo {
    std::size_t bytes;            // the whole block
    std::uint32_t entryCount;     // entries the cache has
    std::uint32_t entriesInUse;
    std::uint32_t bucketCount;
    std::uint32_t arenaSize;      // bytes for packed items
    std::uint32_t arenaFree;      // of them, free
    std::uint32_t freeBlocks;     // pieces the free bytes are in
};

// Makes a cache of the given kind for the setting value n: n x 1024 bytes
// when n < 1024, else n bytes; n <= 0, or a size too small to hold one
// item, gives no cache (*out null, success). 1 when out of memory.
[[nodiscard]] ErrorNumber GlyphCache_create(std::uint32_t kind, std::int64_t n, GlyphCache** out);
// Frees the block; null accepted.
void GlyphCache_free(GlyphCache* cache);
// The packed item stored under key (the record of the cache's kind), with
// its use stamp refreshed; null when absent or without a cache. hashKey:
// the glyph id for paths, glyph + a + d for masks.
void* GlyphCache_lookup(GlyphCache* cache, const void* key, std::uint32_t hashKey);
// Room for an item of size bytes (a multiple of 8) stored under key: the
// least recently used entries are evicted until it fits. The caller packs
// the item into the returned block (8-byte aligned) before anything else
// touches the cache. Null when the cache cannot hold the item (size not
// below the arena) or there is no cache.
void* GlyphCache_reserve(GlyphCache* cache, const void* key, std::uint32_t hashKey, std::size_t size);
// Evicts every entry of the font entry.
void GlyphCache_purge(GlyphCache* cache, const FontEntry* entry);
// Bytes an item of n packed bytes takes in an arena.
inline std::size_t GlyphCache_blockSize(std::size_t n)
{
    return (n + 7) & ~std::size_t{7};
}
// Counts of the cache (zeros without one).
GlyphCacheInfo GlyphCache_info(const GlyphCache* cache);
