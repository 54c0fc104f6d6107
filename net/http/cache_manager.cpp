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
#include "platform/pal_file.h"
#include "platform/pal_time.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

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
    if (e->budget != nullptr && e->budget->releaseStorage != nullptr)
        e->budget->releaseStorage(e);
    Url_destroy(e->spillFile);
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

// An entry charged to the file budget leaves the cache when evicted.
void evictToNothing(CacheEntry* e)
{
    detach(e);
}

// ---- The file budget: spill files ----
//
// An evicted memory entry moves to a spill file of the device folder when it
// fits the file budget. That budget's limit is 0 (nothing raises it), so
// only an entry without data ever moves; the files live for the run of the
// program and are deleted when their entry goes.

constexpr std::uint32_t k_spillTries = 100;

// The URL of the next spill file: the "File.cache" path of section "Paths"
// with a '/' added, the counter (raised first) in lower-case hexadecimal and
// ".dat". Null when memory fails.
Url* FileCache_newFileUrl(CacheManager* m)
{
    EngineContext* ctx = m->ctx;
    char16_t* folder = ctx != nullptr && ctx->config != nullptr
                           ? PalConfig_getString(ctx, ctx->config, u"Paths", u"File.cache", u"file://localhost/nimbo_dir/")
                           : UStr_dup(u"file://localhost/nimbo_dir/");
    if (folder == nullptr)
        return nullptr;
    const std::size_t n = UStr_len(folder);
    char name[16];
    int length = Format_snprintf(name, sizeof name, "%x.dat", ++m->spillCounter);
    auto* text = static_cast<char16_t*>(Heap_alloc((n + 2 + static_cast<std::size_t>(length)) * sizeof(char16_t)));
    Url* url = nullptr;
    if (text != nullptr) {
        std::memcpy(text, folder, n * sizeof(char16_t));
        std::size_t at = n;
        if (n == 0 || folder[n - 1] != u'/')
            text[at++] = u'/';
        for (int i = 0; i < length; ++i)
            text[at++] = static_cast<char16_t>(name[i]);
        text[at] = 0;
        url = Url_create(text);
    }
    Heap_free(text);
    Heap_free(folder);
    return url;
}

// Gives the entry a new empty spill file (nothing when it has one): names
// whose file exists are skipped, up to 100 of them. The folder is made when
// missing. The error of the last creation, or 1.
ErrorNumber FileCache_createFile(CacheEntry* e)
{
    if (e->spillFile != nullptr)
        return Err_none;
    CacheManager* m = e->manager;
    ErrorNumber err = Err_vfsCannotOpen;
    for (std::uint32_t i = 0; i < k_spillTries; ++i) {
        Url* url = FileCache_newFileUrl(m);
        if (url == nullptr)
            return Err_outOfMemory;
        VfsHandle* h = nullptr;
        if (Vfs_open(url, VfsOpen_read, &h, nullptr, m->ctx) == Err_none) {
            (void)Vfs_close(h);  // left by an earlier run: never read back, never overwritten
            Url_destroy(url);
            continue;
        }
        err = Vfs_open(url, VfsOpen_write, &h, nullptr, m->ctx);
        if (err != Err_none) {
            // The folder may not exist yet.
            Url* folder = Url_resolveText(m->ctx, u".", url);
            char16_t* path = nullptr;
            if (folder != nullptr && Vfs_localPath(m->ctx, folder, &path) == Err_none) {
                char* name = PalFile_nameToUtf8(path);
                if (name != nullptr)
                    (void)PalFile_makeDirectories(name);
                Heap_free(name);
            }
            Heap_free(path);
            Url_destroy(folder);
            err = Vfs_open(url, VfsOpen_write, &h, nullptr, m->ctx);
        }
        if (err == Err_none)
            err = Vfs_close(h);
        if (err != Err_none) {
            Url_destroy(url);
            return err;
        }
        e->spillFile = url;
        return Err_none;
    }
    return err;
}

ErrorNumber fileReserve(CacheEntry*, std::size_t, std::size_t)
{
    return Err_none;  // a spill file grows as it is written
}

void fileReleaseStorage(CacheEntry* e)
{
    if (e->spillFile != nullptr) {
        (void)Vfs_delete(e->manager->ctx, e->spillFile);
        Url_destroy(e->spillFile);
        e->spillFile = nullptr;
    }
    Heap_free(e->data);
    e->data = nullptr;
    Heap_free(e->readCopy);
    e->readCopy = nullptr;
    e->capacity = 0;
    e->used = 0;
}

// Appends count bytes to the entry's spill file in write windows.
ErrorNumber fileAppend(CacheEntry* e, const std::uint8_t* data, std::size_t count)
{
    ERR_TRY(FileCache_createFile(e));
    VfsHandle* h = nullptr;
    ERR_TRY(Vfs_open(e->spillFile, VfsOpen_append, &h, nullptr, e->manager->ctx));
    ErrorNumber err = Err_none;
    std::size_t done = 0;
    while (err == Err_none && done < count) {
        std::size_t piece = count - done < Vfs_maxWindow ? count - done : Vfs_maxWindow;
        std::uint8_t* window = nullptr;
        std::size_t room = 0;
        if ((err = Vfs_write(h, piece, &window, &room)) != Err_none)
            break;
        if (room < piece)
            piece = room;
        std::memcpy(window, data + done, piece);
        if ((err = Vfs_commit(h, piece)) == Err_none) {
            done += piece;
            e->used += piece;
        }
    }
    ErrorNumber closed = Vfs_close(h);
    return err != Err_none ? err : closed;
}

// A fresh copy of at most count bytes from the stream's position.
ErrorNumber fileWindow(CacheEntry* e, CacheStream* s, std::size_t count, std::size_t* length,
                       const std::uint8_t** data)
{
    *length = 0;
    *data = nullptr;
    if (e->spillFile == nullptr || s->position >= e->used)
        return Err_none;
    std::size_t wanted = e->used - static_cast<std::size_t>(s->position);
    if (wanted > count)
        wanted = count;
    if (wanted > Vfs_maxWindow)
        wanted = Vfs_maxWindow;
    auto* copy = static_cast<std::uint8_t*>(Heap_alloc(wanted > 0 ? wanted : 1));
    if (copy == nullptr)
        return Err_outOfMemory;
    VfsHandle* h = nullptr;
    ErrorNumber err = Vfs_open(e->spillFile, VfsOpen_read | VfsOpen_randomAccess, &h, nullptr, e->manager->ctx);
    if (err == Err_none)
        err = Vfs_seek(h, static_cast<std::uint32_t>(s->position), static_cast<std::uint32_t>(s->position >> 32));
    std::size_t got = 0;
    while (err == Err_none && got < wanted) {
        const std::uint8_t* window = nullptr;
        std::size_t n = 0;
        if ((err = Vfs_read(h, wanted - got, &window, &n)) != Err_none || n == 0) {
            if (err == Err_none)
                err = Vfs_consume(h, 0);
            break;
        }
        if (n > wanted - got)
            n = wanted - got;
        std::memcpy(copy + got, window, n);
        got += n;
        err = Vfs_consume(h, n);
    }
    ErrorNumber closed = Vfs_close(h);
    if (err == Err_none)
        err = closed;
    if (err != Err_none) {
        Heap_free(copy);
        return err;
    }
    Heap_free(e->readCopy);
    e->readCopy = copy;
    *data = copy;
    *length = got;
    return Err_none;
}

void fileFreeWindow(CacheEntry*) {}

void fileTrim(CacheManager* m, std::uint64_t* amount, CacheEntry* kept)
{
    std::uint64_t wanted = *amount;
    std::uint64_t freed = 0;
    CacheEntry* e = m->oldest;
    while (e != nullptr && freed < wanted) {
        if (e != kept && e->references == 0 && e->budget == &m->file) {
            freed += e->charged;
            uncharge(e);
            detach(e);
            e = m->oldest;
            continue;
        }
        e = e->next;
    }
    *amount = freed;
}

// The eviction of a memory entry: to a spill file when it fits the file
// budget, else out of the cache. An error leaves the entry where it was.
ErrorNumber FileCache_moveToFile(CacheEntry* e)
{
    CacheManager* m = e->manager;
    CacheBudget* file = &m->file;
    if (e->used > file->limit) {
        detach(e);
        return Err_none;
    }
    if (file->used + e->used > file->limit) {
        std::uint64_t excess = file->used + e->used - file->limit;
        file->trim(m, &excess, e);
    }
    if (e->spillFile != nullptr || file->used + e->used > file->limit) {
        detach(e);
        return Err_none;
    }
    ERR_TRY(FileCache_createFile(e));
    std::uint8_t* data = e->data;
    const std::size_t held = e->used;
    e->used = 0;
    ErrorNumber err = held != 0 ? fileAppend(e, data, held) : Err_none;
    if (err != Err_none) {
        (void)Vfs_delete(m->ctx, e->spillFile);
        Url_destroy(e->spillFile);
        e->spillFile = nullptr;
        e->used = held;
        return err;
    }
    Heap_free(data);
    e->data = nullptr;
    e->capacity = 0;
    e->budget = file;
    e->evict = evictToNothing;
    e->charged = e->used;
    file->used += e->used;
    pushNewest(m, e);
    return Err_none;
}

void evictToFile(CacheEntry* e)
{
    if (e->spillFile != nullptr || FileCache_moveToFile(e) != Err_none)
        detach(e);  // a spill file that cannot be written: the entry goes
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
    e->evict = e->budget == &m->memory ? evictToFile : evictToNothing;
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
                            memoryAppend, memoryWindow,               memoryFreeWindow, evictToFile,
                            memoryTrim};
    // The file budget keeps its limit of 0: only entries without data move
    // to spill files.
    m->file = CacheBudget{0, 0, fileReserve, fileReleaseStorage, fileAppend, fileWindow, fileFreeWindow,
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
    e->evict = evictToFile;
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
