// The Cache scheme record: the open of Vfs_openCached (lookup, freshness,
// revalidation or a new fetch) and the slots of a handle reading a cache
// entry, which pull the entry's source on the reader's thread in steps of
// 1024 bytes ahead of what the reader asks for (CacheManager_open,
// CacheScheme_).
#include "net/http/cache.h"
#include "platform/heap.h"

namespace {

// Open flags the cache ignores: random access, read ahead, cached copy as
// is, and the loaders' bit 0x100000.
constexpr std::uint32_t k_ignoredFlags = 0x100000u | VfsOpen_cachedAsIs | VfsOpen_readAhead | VfsOpen_randomAccess;
// What a Cache handle reports: read, random access, held in memory.
constexpr std::uint32_t k_infoFlags = 0x40000011u;

// Valid only between a successful open or duplicate, which fill the state, and cacheClose, which
// nulls it. Most slots use the result without a null check.
CacheStream* streamOf(VfsHandle* handle)
{
    return static_cast<CacheStream*>(handle->state);
}

// The mark sits on the handle, so each handle has at most one window out: cacheRead sets it and
// cacheConsume clears it. Read, tell, seek and CacheScheme_fetchToEnd refuse to run in between.
bool windowOut(const VfsHandle* handle)
{
    return (handle->flags & VfsOpen_windowOut) != 0;
}

// Replaces the handle's URL with a copy of the entry's when they differ
// (the final URL after redirects). 1.
ErrorNumber updateUrl(VfsHandle* handle, const CacheEntry* e)
{
    // Both comparisons must agree before the copy is skipped. An entry without a URL leaves the
    // handle's own in place.
    if (e->url == nullptr || (handle->url != nullptr && Url_equals(handle->url, e->url) &&
                              Url_compare(handle->url, e->url, UrlPart_whole) == 0))
        return Err_none;
    // Cloned before the old URL is destroyed, so that a failed allocation leaves the handle with
    // the URL it had.
    Url* copy = Url_clone(e->url);
    if (copy == nullptr)
        return Err_outOfMemory;
    Url_destroy(handle->url);
    handle->url = copy;
    return Err_none;
}

// A stop asked while a window was out takes effect now: the source closes and
// the entry, holding only part of the resource, is not kept.
void endStoppedFetch(CacheEntry* e)
{
    // The caller holds the entry's lock. The mark is cleared first, so one stop request closes the
    // source once.
    if (e->stop != 0) {
        e->stop = 0;
        CacheEntry_endSource(e, 0);
    }
}

ErrorNumber cacheOpen(VfsHandle* handle, const Url* url, std::uint32_t flags, std::uint32_t* effective,
                      EngineContext* ctx)
{
    return CacheManager_open(handle, url, flags, effective, ctx);
}

ErrorNumber cacheClose(VfsHandle* handle)
{
    CacheStream* s = streamOf(handle);
    handle->state = nullptr;
    if (s != nullptr) {
        CacheEntry* e = s->entry;
        {
            // The inner block ends the guard before the stream is destroyed, because the lock is
            // part of the entry that the stream refers to.
            PalLockGuard guard(&e->lock);
            endStoppedFetch(e);
        }
        CacheStream_destroy(s);
    }
    // A window still out is reported as an error, but the stream is gone by then: the handle
    // counts as closed either way.
    return windowOut(handle) ? Err_vfsWindowOut : Err_none;
}

ErrorNumber cacheRead(VfsHandle* handle, std::size_t n, const std::uint8_t** window, std::size_t* length)
{
    *window = nullptr;
    *length = 0;
    ERR_TRY(PalThread_stopRequested(handle->context));
    if (windowOut(handle))
        return Err_vfsWindowOut;
    CacheStream* s = streamOf(handle);
    CacheEntry* e = nullptr;
    ERR_TRY(CacheStream_entry(s, &e));
    PalLockGuard guard(&e->lock);
    std::uint64_t wanted = s->position + n;
    // Rounds the target up to a whole step. At position 1000 with n 100, wanted is 1100 and
    // becomes 2048.
    wanted = (wanted + CacheScheme_readStep - 1) / CacheScheme_readStep * CacheScheme_readStep;
    ERR_TRY(e->ops->fill(e, wanted, 0));
    // A fetch that ended in error still delivers what arrived before it. With 3000 bytes used, a
    // reader at 2048 passes this check and one at 3000 gets the error.
    if (s->position >= e->used && e->endError != 0)
        return e->endError;
    ERR_TRY(e->budget->window(e, s, n, length, window));
    // Set only once the window exists, so a failed read leaves nothing to consume.
    handle->flags |= VfsOpen_windowOut;
    return Err_none;
}

ErrorNumber cacheConsume(VfsHandle* handle, std::size_t n)
{
    if (!windowOut(handle))
        return Err_vfsNoWindow;
    CacheStream* s = streamOf(handle);
    CacheEntry* e = s->entry;
    PalLockGuard guard(&e->lock);
    // The step is cut to the bytes held: at position 2000 with 3000 used, consuming 1500 moves to
    // 3000. The comparison also keeps the unsigned subtraction from wrapping.
    std::uint64_t left = e->used > s->position ? e->used - s->position : 0;
    s->position += n < left ? n : left;
    e->budget->freeWindow(e);
    handle->flags &= ~static_cast<std::uint32_t>(VfsOpen_windowOut);
    // Comes after the window is given back, since a stop is put off for as long as the reader may
    // be using those bytes.
    endStoppedFetch(e);
    return Err_none;
}

ErrorNumber cacheTell(VfsHandle* handle, std::uint64_t* position)
{
    *position = 0;
    if (windowOut(handle))
        return Err_vfsWindowOut;
    *position = streamOf(handle)->position;
    return Err_none;
}

ErrorNumber cacheSeek(VfsHandle* handle, std::uint32_t low, std::uint32_t high)
{
    // Positions of 4 GiB and above are refused.
    if (high != 0)
        return Err_fileSeek;
    if (windowOut(handle))
        return Err_vfsWindowOut;
    CacheStream* s = streamOf(handle);
    CacheEntry* e = s->entry;
    PalLockGuard guard(&e->lock);
    // Asks for one byte past the target, to learn whether the resource reaches that far. The cast
    // comes before the addition, so that 0xFFFFFFFF does not wrap to 0.
    ERR_TRY(e->ops->fill(e, static_cast<std::uint64_t>(low) + 1, 0));
    // The end itself is a valid target: with 500 bytes used, 500 is accepted and 501 fails,
    // leaving the position as it was.
    if (low > e->used)
        return Err_fileSeek;
    s->position = low;
    return Err_none;
}

// Answers point at the entry's own fields and are not copies, so they must not be used after the
// entry is gone.
ErrorNumber cacheControl(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer)
{
    CacheEntry* e = streamOf(handle)->entry;
    PalLockGuard guard(&e->lock);
    switch (code) {
    case VfsControl_size:
        answer->size = &e->declaredSize;
        return Err_none;
    case VfsControl_mimeType:
        answer->text = e->mimeType;
        return Err_none;
    case VfsControl_charset:
        answer->text = e->charset;
        return Err_none;
    case VfsControl_modified:
        answer->word = &e->lastModifiedWord;
        return Err_none;
    case VfsControl_secure:
        answer->word = &e->certStatus;
        return Err_none;
    case VfsControl_certificate:
        answer->pointer = e->certSummary;
        return Err_none;
    case VfsControl_fullSize:
        // A size of 0 counts as not known yet, so the source is pulled first, which can take as
        // long as the transfer. VfsControl_size answers at once, even with 0.
        if (e->declaredSize == 0)
            ERR_TRY(e->ops->fill(e, 0, 1));
        answer->size = &e->declaredSize;
        return Err_none;
    case VfsControl_fileName:
        answer->text = e->fileName;
        return Err_none;
    default:
        return Err_vfsNoOperation;
    }
}

ErrorNumber cacheSetOption(VfsHandle* handle, std::uint32_t code, std::uintptr_t)
{
    CacheEntry* e = streamOf(handle)->entry;
    PalLockGuard guard(&e->lock);
    // The mark set for a window out is acted on by endStoppedFetch, from cacheConsume or
    // cacheClose.
    if (code == 3) {
        // Stop the fetch: at once, or when the window out is given back.
        if (windowOut(handle))
            e->stop = 1;
        else
            CacheEntry_endSource(e, 0);
        return Err_none;
    }
    if (code == 16)
        return updateUrl(handle, e);
    return Err_vfsBadOption;
}

ErrorNumber cacheDuplicate(VfsHandle* old, VfsHandle* copy)
{
    CacheStream* s = streamOf(old);
    CacheEntry* e = s->entry;
    {
        // References are added under the manager's lock, as in CacheManager_open, and not under
        // the entry's.
        PalLockGuard guard(&e->manager->lock);
        CacheEntry_addRef(e);
    }
    CacheStream* twin = nullptr;
    // On success the twin takes over the reference added above; on failure it is given back here.
    // Position and callbacks of the old stream are not carried over.
    ErrorNumber err = CacheStream_create(e, s->openFlags, &twin);
    if (err != 0) {
        CacheEntry_release(e);
        return err;
    }
    copy->state = twin;
    return Err_none;
}

// Registered with the stream as its data, it looks up the reader's callback at each call, so
// clearing the stream's field is enough to silence it.
ErrorNumber forwardData(void* data, std::uint64_t aboutToRead, std::uint64_t expected)
{
    auto* s = static_cast<CacheStream*>(data);
    return s->dataCallback != nullptr ? s->dataCallback(s->dataCallbackData, aboutToRead, expected) : Err_none;
}

ErrorNumber cacheDataCallback(VfsHandle* handle, VfsDataCallback function, void* data)
{
    CacheStream* s = streamOf(handle);
    CacheEntry* e = s->entry;
    PalLockGuard guard(&e->lock);
    // The first callback stays: a later one is dropped, yet the call reports success.
    if (s->dataCallback != nullptr)
        return Err_none;
    s->dataCallback = function;
    s->dataCallbackData = data;
    if (function == nullptr || e->source == nullptr)
        return Err_none;
    ErrorNumber err = e->ops->setDataCallback(e, forwardData, s);
    // A source that has no such operation is no failure; the callback just stays on the stream.
    if (err == Err_vfsNoOperation)
        return Err_none;
    // Undone so that a later call is not turned away by the check for an existing callback.
    if (err != 0) {
        s->dataCallback = nullptr;
        s->dataCallbackData = nullptr;
    }
    return err;
}

constexpr VfsScheme k_cacheScheme = {
    .name = "Cache",
    .flags = 0,
    // Reached only through Vfs_openCached: no URL picks this scheme.
    .open = cacheOpen,
    .close = cacheClose,
    .read = cacheRead,
    .consume = cacheConsume,
    .tell = cacheTell,
    .seek = cacheSeek,
    .control = cacheControl,
    .setOption = cacheSetOption,
    .duplicate = cacheDuplicate,
    .dataCallback = cacheDataCallback,
};

}  // namespace

const VfsScheme* CacheScheme_record()
{
    return &k_cacheScheme;
}

CacheEntry* CacheScheme_entry(VfsHandle* handle)
{
    // The scheme is checked before the cast, as another scheme's state is no CacheStream. The
    // entry returned carries no added reference.
    if (handle == nullptr || handle->schemeIndex != VfsScheme_cache || handle->state == nullptr)
        return nullptr;
    return streamOf(handle)->entry;
}

ErrorNumber CacheManager_open(VfsHandle* handle, const Url* url, std::uint32_t flags, std::uint32_t* infoFlags,
                              EngineContext* ctx)
{
    if (infoFlags != nullptr)
        *infoFlags = 0;
    // Once the ignored flags are masked out, plain reading must be all that remains.
    if ((flags & ~k_ignoredFlags) != VfsOpen_read)
        return Err_vfsNoOperation;
    CacheManager* m = CacheManager_of(ctx);
    if (m == nullptr || url == nullptr)
        return Err_nullArgument;
    // The open flag overrides the load mode in the URL's own flags.
    std::uint32_t mode = (flags & VfsOpen_cachedAsIs) != 0 ? UrlLoad_cachedAsIs : (Url_getLoadFlags(url) & UrlLoad_modeMask);
    CacheEntry* found = nullptr;
    int fresh = 0;
    int usable = 0;
    {
        // Lookup, reference and freshness check share one hold of the lock, so the entry cannot be
        // dropped between being found and being referenced.
        PalLockGuard guard(&m->lock);
        found = CacheManager_findEntry(m, url);
        if (found != nullptr) {
            CacheEntry_addRef(found);
            CacheEntry_checkFresh(m, found, &fresh, &usable, mode);
        }
    }
    CacheEntry* e = found;
    if (found == nullptr || fresh == 0) {
        ErrorNumber err = CacheEntry_create(m, url, &e, m->ops);
        if (err != 0) {
            CacheEntry_release(found);
            return err;
        }
        // From here the new entry owns the reference to the stale one, so the later error paths
        // release only e.
        if (found != nullptr && (err = CacheEntry_setValidators(m, found, e, usable)) != 0) {
            CacheEntry_release(e);  // releases found with it
            return err;
        }
        // The result of openSource is not tested here but handed to finishOpen, which gets the
        // address of e and may put another entry there. Code below must use e, not found.
        err = e->ops->finishOpen(&e, e->ops->openSource(e));
        if (err != 0) {
            CacheEntry_release(e);
            return err;
        }
    }
    CacheStream* s = nullptr;
    ErrorNumber err = updateUrl(handle, e);
    if (err == 0)
        err = CacheStream_create(e, flags, &s);
    if (err != 0) {
        CacheEntry_release(e);
        return err;
    }
    // Set last, so a failed open never leaves a stream on the handle. The stream now holds the
    // reference to e.
    handle->state = s;
    if (infoFlags != nullptr)
        *infoFlags = k_infoFlags;
    return Err_none;
}

ErrorNumber CacheScheme_fetchToEnd(VfsHandle* handle)
{
    if (windowOut(handle))
        return Err_vfsWindowOut;
    CacheEntry* e = streamOf(handle)->entry;
    PalLockGuard guard(&e->lock);
    return e->ops->fill(e, 0, 1);
}

ErrorNumber CacheScheme_setStateCallback(VfsHandle* handle, void (*function)(std::uint32_t, void*, std::uint32_t),
                                         void* data, std::uint32_t mask)
{
    CacheStream* s = streamOf(handle);
    s->stateCallback = function;
    s->stateData = data;
    s->stateMask = mask;
    // A new callback is told at once of the low four bits it asked for: mask 0x15 gives calls with
    // 1 and 4, while 16 is stored but not announced.
    if (function != nullptr)
        for (std::uint32_t bit = 1; bit <= 8; bit <<= 1)
            if ((15 & mask & bit) != 0)
                function(0, data, bit);
    return Err_none;
}

ErrorNumber CacheScheme_bytesAvailable(VfsHandle* handle, std::uint64_t* count)
{
    CacheStream* s = streamOf(handle);
    CacheEntry* e = s->entry;
    PalLockGuard guard(&e->lock);
    *count = 0;
    std::uint64_t size = 0;
    // Counted from the declared size and not from the bytes held, so data still to be fetched is
    // included: size 500 at position 200 gives 300.
    ERR_TRY(e->ops->declaredSize(e, &size));
    *count = size > s->position ? size - s->position : 0;
    return Err_none;
}

std::uint32_t CacheScheme_stateBits(VfsHandle* handle)
{
    return streamOf(handle)->entry->ops->stateBits(streamOf(handle)->entry);
}
