// The cache manager and its entries: the least-recently-used list, reference
// counts with charging to the budgets, pending destruction outside the lock,
// filling an entry from its source, and the cache streams (CacheManager_,
// CacheEntry_ apart from the freshness functions, CacheStream_).
#include <cstring>

#include "net/http/cache.h"
#include "net/http/http_client.h"
#include "net/vfs_internal.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal_time.h"

namespace {

// First buffer of an entry whose size is not declared.
constexpr std::size_t k_firstReserve = std::size_t{1} << 10;
// A declared size is reserved at once only up to this; beyond it the buffer
// grows with the bytes that really arrive, so that a hostile Content-Length
// reserves nothing it does not send.
constexpr std::size_t k_largestFirstReserve = 16u * 1024 * 1024;
// Positions of cache streams are 32-bit: an entry holds at most 4 GiB - 1.
constexpr std::uint64_t k_largestEntry = 0xFFFFFFFFull;

bool listed(const CacheEntry* e)
{
    return e->next != e;
}

void unlink(CacheManager* m, CacheEntry* e)
{
    if (!listed(e))
        return;
    if (e->previous != nullptr)
        e->previous->next = e->next;
    else
        m->oldest = e->next;
    if (e->next != nullptr)
        e->next->previous = e->previous;
    else
        m->newest = e->previous;
    e->next = e->previous = e;
}

void pushNewest(CacheManager* m, CacheEntry* e)
{
    unlink(m, e);
    e->previous = m->newest;
    e->next = nullptr;
    if (m->newest != nullptr)
        m->newest->next = e;
    else
        m->oldest = e;
    m->newest = e;
}

void uncharge(CacheEntry* e)
{
    if (e->budget != nullptr && e->charged != 0) {
        e->budget->used = e->budget->used >= e->charged ? e->budget->used - e->charged : 0;
        e->charged = 0;
    }
}

void releaseLocked(CacheEntry* e);

// Takes the entry out of the list and its budget and queues it for
// destruction (manager lock held).
void detach(CacheEntry* e)
{
    CacheManager* m = e->manager;
    uncharge(e);
    unlink(m, e);
    if (CacheEntry* older = e->older; older != nullptr) {
        e->older = nullptr;
        releaseLocked(older);
    }
    if (e->budget != nullptr && e->budget->releaseStorage != nullptr)
        e->budget->releaseStorage(e);
    // Pending entries are chained through previous (next stays the entry
    // itself: not listed).
    e->previous = m->pending;
    m->pending = e;
}

void releaseLocked(CacheEntry* e)
{
    if (e->references == 0)
        return;
    if (--e->references != 0)
        return;
    CacheBudget* budget = e->budget;
    // The answer to a request with a body is never looked up again: it is
    // not kept.
    if (e->url != nullptr && listed(e) && e->superseded == 0 && budget != nullptr && budget->limit != 0 &&
        e->used <= budget->limit && (Url_partsPresent(e->url) & UrlPart_body) == 0) {
        if (budget->used + e->used > budget->limit) {
            std::uint64_t excess = budget->used + e->used - budget->limit;
            budget->trim(e->manager, &excess, e);
        }
        e->charged = e->used;
        budget->used += e->used;
        pushNewest(e->manager, e);
        return;
    }
    detach(e);
}

void destroyEntry(CacheEntry* e)
{
    if (e->ops != nullptr && e->ops->destroyHook != nullptr)
        e->ops->destroyHook(e);
    PalLock_destroy(&e->lock);
    Heap_free(e->ifNoneMatch);
    Heap_free(e->entityTag);
    Heap_free(e->mimeType);
    Heap_free(e->charset);
    Heap_free(e->fileName);
    if (e->certSummary != nullptr) {
        for (const char16_t* text : e->certSummary->detail)
            Heap_free(const_cast<char16_t*>(text));
        Heap_free(e->certSummary);
    }
    Url_destroy(e->url);
    Url_destroy(e->spillFile);
    if (e->budget != nullptr && e->budget->releaseStorage != nullptr)
        e->budget->releaseStorage(e);
    Heap_free(e->data);
    Heap_free(e->readCopy);
    Heap_free(e);
}

// Destroys the entries queued while the lock was held (call without it).
void destroyPending(CacheManager* m)
{
    for (;;) {
        PalLock_enter(&m->lock);
        CacheEntry* e = m->pending;
        if (e != nullptr)
            m->pending = e->previous;
        PalLock_leave(&m->lock);
        if (e == nullptr)
            return;
        destroyEntry(e);
    }
}

// ---- The memory budget ----

ErrorNumber memoryReserve(CacheEntry* e, std::size_t size, std::size_t minimum)
{
    auto* grown = static_cast<std::uint8_t*>(Heap_realloc(e->data, size));
    if (grown == nullptr && minimum < size) {
        size = minimum;
        grown = static_cast<std::uint8_t*>(Heap_realloc(e->data, size));
    }
    if (grown == nullptr)
        return Err_outOfMemory;
    e->data = grown;
    e->capacity = size;
    return Err_none;
}

void memoryReleaseStorage(CacheEntry* e)
{
    Heap_free(e->data);
    e->data = nullptr;
    e->capacity = 0;
    e->used = 0;
}

ErrorNumber memoryAppend(CacheEntry* e, const std::uint8_t* data, std::size_t count)
{
    std::memcpy(e->data + e->used, data, count);
    e->used += count;
    return Err_none;
}

ErrorNumber memoryWindow(CacheEntry* e, CacheStream* s, std::size_t count, std::size_t* length,
                         const std::uint8_t** data)
{
    *length = 0;
    *data = nullptr;
    if (s->position >= e->used)
        return Err_none;
    std::size_t held = e->used - static_cast<std::size_t>(s->position);
    if (e->shared == 0) {
        // A single reader works straight in the entry's buffer.
        *data = e->data + s->position;
        *length = held;
        return Err_none;
    }
    // Another stream's fill may move the buffer: each reader gets a copy.
    if (s->windowCopy == nullptr &&
        (s->windowCopy = static_cast<std::uint8_t*>(Heap_alloc(Vfs_maxWindow))) == nullptr)
        return Err_outOfMemory;
    std::size_t n = held < count ? held : count;
    if (n > Vfs_maxWindow)
        n = Vfs_maxWindow;
    std::memcpy(s->windowCopy, e->data + s->position, n);
    *data = s->windowCopy;
    *length = n;
    return Err_none;
}

void memoryFreeWindow(CacheEntry*) {}

// An evicted entry would move to a spill file when it fits the file budget;
// that budget's limit is 0, so it is destroyed.
void evictToNothing(CacheEntry* e)
{
    detach(e);
}

void memoryTrim(CacheManager* m, std::uint64_t* amount, CacheEntry* kept)
{
    std::uint64_t wanted = *amount;
    std::uint64_t freed = 0;
    CacheEntry* e = m->oldest;
    while (e != nullptr && freed < wanted) {
        if (e != kept && e->references == 0 && e->budget == &m->memory && e->spillFile == nullptr) {
            freed += e->charged;
            uncharge(e);
            e->evict(e);
            // Evicting may release another entry and reorder the list: the
            // walk starts again from the oldest.
            e = m->oldest;
            continue;
        }
        e = e->next;
    }
    *amount = freed;
}

void fileTrim(CacheManager*, std::uint64_t* amount, CacheEntry*)
{
    *amount = 0;
}

void chooseBudget(CacheEntry* e)
{
    CacheManager* m = e->manager;
    PalLockGuard guard(&m->lock);
    // Spill files only take entries of a known size that fits the file budget
    // and is at least half the memory budget; with the file limit at 0 every
    // entry stays in memory.
    if (m->file.limit != 0 && e->declaredSize != 0 && e->declaredSize <= m->file.limit &&
        e->declaredSize >= m->memory.limit / 2 && e->data == nullptr)
        e->budget = &m->file;
    else
        e->budget = &m->memory;
    e->evict = evictToNothing;
}

// ---- Entry operations ----

void opInit(CacheEntry* e)
{
    e->source = nullptr;
    e->ops = e->manager->ops;
}

void opCloseSource(CacheEntry* e)
{
    if (e->source != nullptr) {
        (void)Vfs_close(e->source);
        e->source = nullptr;
    }
}

void opDestroyHook(CacheEntry* e)
{
    opCloseSource(e);
}

ErrorNumber opPrepareWindow(CacheEntry*)
{
    return Err_none;
}

CacheEntry* opEntryOfWindow(CacheEntry* e)
{
    return e;
}

ErrorNumber opSetDataCallback(CacheEntry* e, VfsDataCallback function, void* data)
{
    if (e->source == nullptr)
        return Err_vfsNoOperation;
    return Vfs_setCallback(e->source, function, data);
}

ErrorNumber opDeclaredSize(CacheEntry* e, std::uint64_t* size)
{
    *size = e->declaredSize;
    return e->declaredSize == 0 ? Err_fileSize : Err_none;
}

std::uint32_t opStateBits(CacheEntry*)
{
    return 15;
}

constexpr CacheEntryOps k_entryOps = {
    opInit,          opDestroyHook,     CacheEntry_openSource, CacheEntry_finishOpen,
    opPrepareWindow, CacheEntry_fill,   opCloseSource,         opEntryOfWindow,
    opSetDataCallback, opDeclaredSize,  opStateBits,
};

std::int64_t systemNow()
{
    return PalTime_nowSeconds();
}

}  // namespace

// ---------------------------------------------------------------------------
// Manager

CacheManager* CacheManager_of(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->vfs == nullptr)
        return nullptr;
    return static_cast<CacheManager*>(ctx->vfs->cacheManager);
}

ErrorNumber CacheManager_build(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->vfs == nullptr)
        return Err_nullArgument;
    if (ctx->vfs->cacheManager != nullptr)
        return Err_none;
    auto* m = static_cast<CacheManager*>(Heap_calloc(1, sizeof(CacheManager)));
    if (m == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &m->lock);
    if (err != 0) {
        Heap_free(m);
        return err;
    }
    m->ctx = ctx;
    m->ops = &k_entryOps;
    m->memory = CacheBudget{0,           CacheManager_defaultMaxSize, memoryReserve,    memoryReleaseStorage,
                            memoryAppend, memoryWindow,               memoryFreeWindow, evictToNothing,
                            memoryTrim};
    // The file budget keeps its limit of 0: nothing is ever charged to it.
    m->file = CacheBudget{0, 0, memoryReserve, memoryReleaseStorage, memoryAppend, memoryWindow, memoryFreeWindow,
                          evictToNothing, fileTrim};
    m->chooseBudget = chooseBudget;
    m->now = systemNow;
    ctx->vfs->cacheManager = m;
    return Err_none;
}

void CacheManager_destroy(EngineContext* ctx)
{
    CacheManager* m = CacheManager_of(ctx);
    if (m == nullptr)
        return;
    PalLock_enter(&m->lock);
    while (m->oldest != nullptr)
        detach(m->oldest);
    PalLock_leave(&m->lock);
    destroyPending(m);
    PalLock_destroy(&m->lock);
    Heap_free(m);
    ctx->vfs->cacheManager = nullptr;
}

void CacheManager_setMaxSize(EngineContext* ctx)
{
    CacheManager* m = CacheManager_of(ctx);
    if (m == nullptr)
        return;
    std::int32_t limit = static_cast<std::int32_t>(CacheManager_defaultMaxSize);
    if (ctx->config != nullptr)
        limit = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_CacheMaxSize", limit);
    PalLock_enter(&m->lock);
    m->memory.limit = limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
    if (m->memory.used > m->memory.limit) {
        std::uint64_t excess = m->memory.used - m->memory.limit;
        m->memory.trim(m, &excess, nullptr);
    }
    PalLock_leave(&m->lock);
    destroyPending(m);
}

CacheEntry* CacheManager_findEntry(CacheManager* m, const Url* url)
{
    if (m == nullptr || url == nullptr || (Url_partsPresent(url) & UrlPart_body) != 0)
        return nullptr;
    CacheEntry* best = nullptr;
    for (CacheEntry* e = m->oldest; e != nullptr; e = e->next) {
        // A superseded entry is being replaced: it serves nobody new.
        if (e->superseded != 0 || e->url == nullptr || !Url_equals(e->url, url))
            continue;
        if (best == nullptr || e->date > best->date)
            best = e;
    }
    return best;
}

void CacheManager_counts(CacheManager* m, std::uint32_t* listedCount, std::uint64_t* charged)
{
    std::uint32_t n = 0;
    PalLock_enter(&m->lock);
    for (CacheEntry* e = m->oldest; e != nullptr; e = e->next)
        n++;
    if (charged != nullptr)
        *charged = m->memory.used;
    PalLock_leave(&m->lock);
    if (listedCount != nullptr)
        *listedCount = n;
}

// ---------------------------------------------------------------------------
// Entries

ErrorNumber CacheEntry_create(CacheManager* m, const Url* url, CacheEntry** out, const CacheEntryOps* ops)
{
    *out = nullptr;
    auto* e = static_cast<CacheEntry*>(Heap_calloc(1, sizeof(CacheEntry)));
    if (e == nullptr)
        return Err_outOfMemory;
    if (url != nullptr && (e->url = Url_clone(url)) == nullptr) {
        Heap_free(e);
        return Err_outOfMemory;
    }
    if (ErrorNumber err = PalLock_init(m->ctx, &e->lock); err != 0) {
        Url_destroy(e->url);
        Heap_free(e);
        return err;
    }
    e->manager = m;
    e->ops = ops;
    ops->init(e);
    e->next = e->previous = e;
    e->references = 1;
    e->ifModifiedSince = -1;
    e->requestTime = m->now();
    e->responseTime = e->date = e->lastModified = e->ageAtResponse = e->lifetime = -1;
    e->budget = &m->memory;
    e->evict = evictToNothing;
    *out = e;
    return Err_none;
}

void CacheEntry_addRef(CacheEntry* e)
{
    if (e->references++ == 0)
        uncharge(e);
}

void CacheEntry_release(CacheEntry* e)
{
    if (e == nullptr)
        return;
    CacheManager* m = e->manager;
    PalLock_enter(&m->lock);
    releaseLocked(e);
    PalLock_leave(&m->lock);
    destroyPending(m);
}

ErrorNumber CacheEntry_append(CacheEntry* e, const std::uint8_t* data, std::size_t count)
{
    ErrorNumber result = Err_none;
    if (e->declaredSize != 0 && e->used + count > e->declaredSize) {
        count = e->used < e->declaredSize ? static_cast<std::size_t>(e->declaredSize - e->used) : 0;
        result = Err_vfsMoreThanDeclared;
    }
    if (count == 0)
        return result;
    if (e->used + count > k_largestEntry)
        return Err_cacheEntryTooLarge;
    std::size_t needed = e->used + count;
    if (needed > e->capacity) {
        std::size_t size = 0;
        if (e->data == nullptr) {
            size = e->declaredSize != 0 ? static_cast<std::size_t>(e->declaredSize) : k_firstReserve;
            if (size > k_largestFirstReserve)
                size = k_largestFirstReserve;
        } else {
            size = e->capacity * 2;
        }
        if (size < needed)
            size = needed;
        ERR_TRY(e->budget->reserve(e, size, needed));
    }
    ERR_TRY(e->budget->append(e, data, count));
    return result;
}

void CacheEntry_trim(CacheEntry* e)
{
    if (e->data == nullptr || e->capacity == e->used || e->used == 0)
        return;
    auto* smaller = static_cast<std::uint8_t*>(Heap_realloc(e->data, e->used));
    if (smaller != nullptr) {
        e->data = smaller;
        e->capacity = e->used;
    }
}

void CacheEntry_endSource(CacheEntry* e, int keep)
{
    if (e->source == nullptr)
        return;
    e->ops->closeSource(e);
    e->declaredSize = e->used;
    CacheEntry_trim(e);
    CacheManager* m = e->manager;
    PalLock_enter(&m->lock);
    if (CacheEntry* older = e->older; older != nullptr) {
        e->older = nullptr;
        releaseLocked(older);
    }
    if (!keep)
        e->superseded = 1;
    pushNewest(m, e);
    PalLock_leave(&m->lock);
    destroyPending(m);
}

ErrorNumber CacheEntry_fill(CacheEntry* e, std::uint64_t wanted, int toEnd)
{
    // Bytes up to the declared size are not the end yet: the source is read
    // once more so that its end (an empty window) or its excess is seen.
    auto done = [&]() {
        if (toEnd)
            return false;
        if (e->declaredSize != 0 && e->used >= e->declaredSize)
            return false;
        return e->used >= wanted;
    };
    while (e->source != nullptr && !done()) {
        std::size_t ask = Vfs_maxWindow;
        if (e->declaredSize != 0 && e->used >= e->declaredSize)
            ask = 1;
        else if (!toEnd && wanted - e->used < ask)
            ask = static_cast<std::size_t>(wanted - e->used);
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ERR_TRY(Vfs_read(e->source, ask, &window, &length));
        if (length == 0) {
            // Only an empty window ends the source: a short one is just
            // what the source had at hand.
            (void)Vfs_consume(e->source, 0);
            CacheEntry_endSource(e, 1);
            break;
        }
        ErrorNumber err = CacheEntry_append(e, window, length);
        if (err == Err_vfsMoreThanDeclared) {
            // The declared bytes are held; the reader gets 827 after them
            // and the entry is not kept.
            (void)Vfs_consume(e->source, length);
            e->endError = err;
            CacheEntry_endSource(e, 0);
            break;
        }
        if (err != 0) {
            (void)Vfs_consume(e->source, 0);
            return err;
        }
        ERR_TRY(Vfs_consume(e->source, length));
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// Streams

ErrorNumber CacheStream_create(CacheEntry* e, std::uint32_t openFlags, CacheStream** out)
{
    *out = nullptr;
    auto* s = static_cast<CacheStream*>(Heap_calloc(1, sizeof(CacheStream)));
    if (s == nullptr)
        return Err_outOfMemory;
    s->entry = e;
    s->openFlags = openFlags;
    PalLockGuard guard(&e->lock);
    // A second stream makes the entry shared: windows become copies.
    if (e->streams != nullptr)
        e->shared = 1;
    s->next = e->streams;
    e->streams = s;
    *out = s;
    return Err_none;
}

void CacheStream_destroy(CacheStream* s)
{
    if (s == nullptr)
        return;
    CacheEntry* e = s->entry;
    {
        PalLockGuard guard(&e->lock);
        for (CacheStream** p = &e->streams; *p != nullptr; p = &(*p)->next) {
            if (*p == s) {
                *p = s->next;
                break;
            }
        }
        if (s->dataCallback != nullptr && e->source != nullptr)
            (void)Vfs_setCallback(e->source, nullptr, nullptr);
    }
    Heap_free(s->windowCopy);
    Heap_free(s);
    CacheEntry_release(e);
}

ErrorNumber CacheStream_entry(CacheStream* s, CacheEntry** entry)
{
    // A revalidation that kept the older data has already put the stream on
    // the older entry (CacheEntry_finishOpen).
    *entry = s->entry;
    return Err_none;
}
