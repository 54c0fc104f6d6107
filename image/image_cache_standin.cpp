// The engine-wide image cache: budget, least-recently-used order, pins.
#include "image/image_cache_standin.h"

#include "platform/config.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

// The list runs from oldest to newest through the headers embedded in the entries, so the cache
// allocates nothing per entry. An entry is linked exactly when its size is not 0, and used is the
// sum of the linked sizes; insert keeps it within the budget.
struct ImageCache {
    std::uint32_t references;
    PalLock lock;
    std::size_t used;
    std::size_t budget;
    ImageCacheEntry* oldest;  // least recently used
    ImageCacheEntry* newest;  // most recently used
};

namespace {

// Also takes the entry's bytes off the total and clears its size, so a caller that links it again
// must save the size first.
void unlink(ImageCache* c, ImageCacheEntry* e)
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

// Only links; the caller sets the size and adds it to used, or the total drifts.
void append(ImageCache* c, ImageCacheEntry* e)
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

ErrorNumber ImageCache_acquire(EngineContext* ctx)
{
    if (ctx == nullptr) return Err_nullArgument;
    if (ctx->imageCache != nullptr) {
        ctx->imageCache->references++;
        return 0;
    }
    auto* c = static_cast<ImageCache*>(Heap_calloc(1, sizeof(ImageCache)));
    if (c == nullptr) return Err_outOfMemory;
    ErrorNumber e = PalLock_init(ctx, &c->lock);
    // The cache is published in the context only once its lock works, so a failure leaves the
    // context as it was.
    if (e != 0) {
        Heap_free(c);
        return e;
    }
    std::int32_t budget = ImageCache_defaultBudget;
    if (ctx->config != nullptr) {
        budget = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_Image_Cache_Bytes", ImageCache_defaultBudget);
        // Negative settings fall back to the default. A setting of 0 is kept, and every insert is
        // then refused.
        if (budget < 0) budget = ImageCache_defaultBudget;
    }
    c->budget = static_cast<std::size_t>(budget);
    c->references = 1;
    ctx->imageCache = c;
    return 0;
}

void ImageCache_release(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->imageCache == nullptr) return;
    ImageCache* c = ctx->imageCache;
    if (--c->references > 0) return;
    PalLock_destroy(&c->lock);
    Heap_free(c);
    ctx->imageCache = nullptr;
}

void ImageCache_initEntry(ImageCacheEntry* entry, ImageCacheRelease release)
{
    if (entry == nullptr) return;
    entry->next = entry->previous = nullptr;
    entry->size = 0;
    entry->pinCount = 0;
    entry->release = release;
}

int ImageCache_insert(EngineContext* ctx, ImageCacheEntry* entry, std::size_t size)
{
    if (ctx == nullptr || ctx->imageCache == nullptr || entry == nullptr) return 0;
    ImageCache* c = ctx->imageCache;
    PalLockGuard guard(&c->lock);
    // An entry already cached keeps its old size and its place; the new size is ignored.
    if (entry->size != 0) return 1;
    // Size 0 marks an entry as not cached, so an empty one cannot be stored.
    if (size == 0 || size > c->budget) return 0;
    // Find out first whether evicting unpinned entries can make room, so
    // that a refused insert evicts nothing.
    std::size_t freeable = c->budget - c->used;
    // With a budget of 100 and 90 used, a size of 30 starts at 10 freeable and needs 20 more from
    // unpinned entries.
    for (ImageCacheEntry* e = c->oldest; e != nullptr && freeable < size; e = e->next) {
        if (e->pinCount == 0) freeable += e->size;
    }
    if (freeable < size) return 0;
    ImageCacheEntry* e = c->oldest;
    while (c->used + size > c->budget && e != nullptr) {
        // The successor is read first because the release function may free the entry.
        ImageCacheEntry* n = e->next;
        if (e->pinCount == 0) {
            // Unlinked before its release, so the list and the total are already right when the
            // memory goes.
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

void ImageCache_remove(EngineContext* ctx, ImageCacheEntry* entry)
{
    if (ctx == nullptr || ctx->imageCache == nullptr || entry == nullptr) return;
    ImageCache* c = ctx->imageCache;
    PalLockGuard guard(&c->lock);
    if (entry->size != 0) unlink(c, entry);
}

void ImageCache_touch(EngineContext* ctx, ImageCacheEntry* entry)
{
    if (ctx == nullptr || ctx->imageCache == nullptr || entry == nullptr) return;
    ImageCache* c = ctx->imageCache;
    PalLockGuard guard(&c->lock);
    if (entry->size == 0 || c->newest == entry) return;
    // Saved because unlink clears the size and subtracts it; both are restored after the append.
    const std::size_t size = entry->size;
    unlink(c, entry);
    append(c, entry);
    entry->size = size;
    c->used += size;
}

void ImageCache_pin(EngineContext* ctx, ImageCacheEntry* entry)
{
    if (entry == nullptr) return;
    PalLockGuard guard(ctx != nullptr && ctx->imageCache != nullptr ? &ctx->imageCache->lock : nullptr);
    // The count is kept even without a cache, so pins and unpins stay balanced.
    entry->pinCount++;
}

void ImageCache_unpin(EngineContext* ctx, ImageCacheEntry* entry)
{
    if (entry == nullptr) return;
    PalLockGuard guard(ctx != nullptr && ctx->imageCache != nullptr ? &ctx->imageCache->lock : nullptr);
    // Stops at 0, since the unsigned count would otherwise wrap and pin the entry for good.
    if (entry->pinCount > 0) entry->pinCount--;
}

std::size_t ImageCache_usedBytes(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->imageCache == nullptr) return 0;
    PalLockGuard guard(&ctx->imageCache->lock);
    return ctx->imageCache->used;
}

std::size_t ImageCache_budget(EngineContext* ctx)
{
    // Read without the lock, as the budget is set only when the cache is created.
    return ctx == nullptr || ctx->imageCache == nullptr ? 0 : ctx->imageCache->budget;
}
