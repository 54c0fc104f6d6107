// Glyph caches. Each cache is one heap block: this header, the bucket heads
// (and one more slot heading the unused entries), the entries, and an arena
// of packed items whose free blocks form an address-ordered list. Nothing is
// allocated per item; eviction compares only the heads of the chains.
#include "fonts/glyph_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/heap.h"
#include "runtime/mathutil.h"

struct GlyphCache {
    std::uint32_t stamp;        // the next use stamp
    std::uint32_t bucketCount;  // a power of two
    std::uint32_t* buckets;     // chain heads (entry index + 1, 0 = none), then the unused list's head
    std::uint32_t entryCount;
    std::uint8_t* entries;      // entryCount records of entryStride bytes
    std::uint32_t entryStride;
    std::uint32_t keySize;
    std::uint32_t freeHead;     // offset of the first free block, kNone when none
    std::uint32_t arenaSize;
    std::uint8_t* arena;
    std::size_t bytes;
    std::uint32_t entriesInUse;
};

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The fixed part of an entry; the key follows it.
struct EntryHead {
    std::uint32_t next;   // entry index + 1 of the next in the chain, 0 = none
    std::uint32_t block;  // offset of the item in the arena
    std::uint32_t size;   // bytes of the block
    std::uint32_t stamp;
};
static_assert(sizeof(EntryHead) == 16);

// A free block of the arena, at its own start.
struct FreeBlock {
    std::uint32_t next;  // offset of the next free block (higher address), kNone = last
    std::uint32_t size;
};

inline EntryHead* entryAt(const GlyphCache* c, std::uint32_t index)
{
    return reinterpret_cast<EntryHead*>(c->entries + static_cast<std::size_t>(index) * c->entryStride);
}

inline const void* keyOf(const EntryHead* e)
{
    return e + 1;
}

inline FreeBlock* freeAt(const GlyphCache* c, std::uint32_t offset)
{
    return reinterpret_cast<FreeBlock*>(c->arena + offset);
}

inline std::uint32_t bucketOf(const GlyphCache* c, std::uint32_t key)
{
    std::uint32_t v = key;
    v ^= v >> 16;
    v ^= v >> 8;
    return (v * 0x9E3779B9u) & (c->bucketCount - 1);
}

// Gives a block back: inserted in address order and merged with the free
// blocks it touches.
void releaseBlock(GlyphCache* c, std::uint32_t offset, std::uint32_t size)
{
    std::uint32_t prev = kNone, next = c->freeHead;
    while (next != kNone && next < offset) {
        prev = next;
        next = freeAt(c, next)->next;
    }
    FreeBlock* b = freeAt(c, offset);
    b->size = size;
    b->next = next;
    if (next != kNone && offset + size == next) {
        b->size += freeAt(c, next)->size;
        b->next = freeAt(c, next)->next;
    }
    if (prev == kNone) {
        c->freeHead = offset;
        return;
    }
    FreeBlock* p = freeAt(c, prev);
    if (prev + p->size == offset) {
        p->size += b->size;
        p->next = b->next;
    } else {
        p->next = offset;
    }
}

// Unlinks entry index (found after link slot *link) and makes it unused.
void evictAt(GlyphCache* c, std::uint32_t* link, std::uint32_t index)
{
    EntryHead* e = entryAt(c, index);
    *link = e->next;
    releaseBlock(c, e->block, e->size);
    e->next = c->buckets[c->bucketCount];
    c->buckets[c->bucketCount] = index + 1;
    --c->entriesInUse;
}

// Evicts the chain head with the smallest stamp (the lowest bucket on a
// tie). False when every chain is empty.
bool evictOldest(GlyphCache* c)
{
    std::uint32_t best = kNone, bestStamp = 0;
    for (std::uint32_t b = 0; b < c->bucketCount; ++b) {
        std::uint32_t head = c->buckets[b];
        if (head == 0)
            continue;
        std::uint32_t stamp = entryAt(c, head - 1)->stamp;
        if (best == kNone || stamp < bestStamp) {
            best = b;
            bestStamp = stamp;
        }
    }
    if (best == kNone)
        return false;
    evictAt(c, &c->buckets[best], c->buckets[best] - 1);
    return true;
}

// Takes size bytes from the first free block that holds them: its last
// bytes, or the whole block. kNone when no block is large enough.
std::uint32_t takeBlock(GlyphCache* c, std::uint32_t size)
{
    std::uint32_t prev = kNone;
    for (std::uint32_t at = c->freeHead; at != kNone; prev = at, at = freeAt(c, at)->next) {
        FreeBlock* b = freeAt(c, at);
        if (b->size < size)
            continue;
        if (b->size > size) {
            b->size -= size;
            return at + b->size;
        }
        if (prev == kNone)
            c->freeHead = b->next;
        else
            freeAt(c, prev)->next = b->next;
        return at;
    }
    return kNone;
}

}  // namespace

ErrorNumber GlyphCache_create(std::uint32_t kind, std::int64_t n, GlyphCache** out)
{
    *out = nullptr;
    if (n <= 0)
        return 0;
    // Settings beyond a gigabyte are taken as a gigabyte: arena offsets are
    // 32-bit and a setting must not ask for an absurd block.
    const std::uint64_t bytes = std::min<std::uint64_t>(n < 1024 ? static_cast<std::uint64_t>(n) * 1024 : n,
                                                        std::uint64_t{1} << 30);
    std::uint64_t entries, buckets, keySize;
    if (kind == GlyphCache_paths) {
        const std::uint64_t share = bytes * 154 / 1024;
        entries = share / 24;
        buckets = MathUtil_highestPow2(static_cast<std::uint32_t>(share / 96));
        keySize = sizeof(GlyphPathKey);
    } else {
        const std::uint64_t share = bytes * 384 / 1024;
        entries = share / 48;
        buckets = MathUtil_highestPow2(static_cast<std::uint32_t>(entries / 4));
        keySize = sizeof(GlyphMaskKey);
    }
    const std::uint64_t stride = sizeof(EntryHead) + keySize;
    const std::uint64_t head = (sizeof(GlyphCache) + 7) & ~std::uint64_t{7};
    const std::uint64_t bucketBytes = ((buckets + 1) * 4 + 7) & ~std::uint64_t{7};
    const std::uint64_t arenaAt = head + bucketBytes + entries * stride;
    if (entries == 0 || arenaAt + 16 > bytes)
        return 0;
    auto* block = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(bytes)));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* c = reinterpret_cast<GlyphCache*>(block);
    *c = {};
    c->bytes = static_cast<std::size_t>(bytes);
    c->bucketCount = static_cast<std::uint32_t>(buckets);
    c->buckets = reinterpret_cast<std::uint32_t*>(block + head);
    c->entryCount = static_cast<std::uint32_t>(entries);
    c->entries = block + head + bucketBytes;
    c->entryStride = static_cast<std::uint32_t>(stride);
    c->keySize = static_cast<std::uint32_t>(keySize);
    c->arena = block + arenaAt;
    c->arenaSize = static_cast<std::uint32_t>((bytes - arenaAt) & ~std::uint64_t{7});
    std::memset(c->buckets, 0, bucketBytes);
    std::memset(c->entries, 0, static_cast<std::size_t>(entries * stride));
    for (std::uint32_t i = 0; i < c->entryCount; ++i)
        entryAt(c, i)->next = i + 1 < c->entryCount ? i + 2 : 0;
    c->buckets[c->bucketCount] = 1;
    c->freeHead = 0;
    *freeAt(c, 0) = {kNone, c->arenaSize};
    *out = c;
    return 0;
}

void GlyphCache_free(GlyphCache* cache)
{
    Heap_free(cache);
}

void* GlyphCache_lookup(GlyphCache* cache, const void* key, std::uint32_t hashKey)
{
    if (cache == nullptr)
        return nullptr;
    for (std::uint32_t at = cache->buckets[bucketOf(cache, hashKey)]; at != 0;) {
        EntryHead* e = entryAt(cache, at - 1);
        if (std::memcmp(keyOf(e), key, cache->keySize) == 0) {
            e->stamp = cache->stamp++;
            return cache->arena + e->block;
        }
        at = e->next;
    }
    return nullptr;
}

void* GlyphCache_reserve(GlyphCache* cache, const void* key, std::uint32_t hashKey, std::size_t size)
{
    if (cache == nullptr || size >= cache->arenaSize || size == 0 || (size & 7) != 0)
        return nullptr;
    const auto n = static_cast<std::uint32_t>(size);
    std::uint32_t block;
    while ((block = takeBlock(cache, n)) == kNone) {
        if (!evictOldest(cache))
            return nullptr;  // cannot happen: an empty arena is one free block
    }
    if (cache->buckets[cache->bucketCount] == 0)
        evictOldest(cache);
    const std::uint32_t index = cache->buckets[cache->bucketCount] - 1;
    EntryHead* e = entryAt(cache, index);
    cache->buckets[cache->bucketCount] = e->next;
    e->next = 0;
    e->block = block;
    e->size = n;
    e->stamp = cache->stamp++;
    std::memcpy(e + 1, key, cache->keySize);
    std::uint32_t* link = &cache->buckets[bucketOf(cache, hashKey)];
    while (*link != 0)
        link = &entryAt(cache, *link - 1)->next;
    *link = index + 1;
    ++cache->entriesInUse;
    return cache->arena + block;
}

void GlyphCache_purge(GlyphCache* cache, const FontEntry* entry)
{
    if (cache == nullptr)
        return;
    for (std::uint32_t b = 0; b < cache->bucketCount; ++b) {
        std::uint32_t* link = &cache->buckets[b];
        while (*link != 0) {
            const std::uint32_t index = *link - 1;
            const EntryHead* e = entryAt(cache, index);
            FontEntry* owner;
            std::memcpy(&owner, keyOf(e), sizeof owner);  // both key records start with the entry
            if (owner == entry)
                evictAt(cache, link, index);
            else
                link = &entryAt(cache, index)->next;
        }
    }
}

GlyphCacheInfo GlyphCache_info(const GlyphCache* cache)
{
    GlyphCacheInfo info{};
    if (cache == nullptr)
        return info;
    info.bytes = cache->bytes;
    info.entryCount = cache->entryCount;
    info.entriesInUse = cache->entriesInUse;
    info.bucketCount = cache->bucketCount;
    info.arenaSize = cache->arenaSize;
    for (std::uint32_t at = cache->freeHead; at != kNone; at = freeAt(cache, at)->next) {
        info.arenaFree += freeAt(cache, at)->size;
        ++info.freeBlocks;
    }
    return info;
}
