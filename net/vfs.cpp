// The stream layer: scheme choice, opening, and one checking wrapper per
// operation slot of the scheme records.
#include "net/vfs.h"

#include <atomic>

#include "net/vfs_internal.h"
#include "platform/heap.h"
#include "platform/pal_file.h"

namespace {

// The scheme records by their fixed index. About, File and Mem are this
// layer's own; Http, Mime and Cache are registered on each engine's stream
// layer by the modules above it (Vfs_registerScheme). An empty slot holds a
// record without operations, so that every wrapper below answers 769 for it.
constexpr VfsScheme k_unregistered = {.name = "", .flags = 0};

// The order must match VfsSchemeIndex, because schemeAt indexes this table directly: File sits at
// 1 and Mem at 3, while 2, 4 and 5 hold the empty record until a module registers its own.
constexpr const VfsScheme* k_ownSchemes[VfsScheme_none] = {
    &AboutScheme_record, &FileScheme_record, &k_unregistered, &MemScheme_record, &k_unregistered, &k_unregistered,
};

// The engine's record at index; this layer's own records for a context
// without a stream layer.
inline const VfsScheme* schemeAt(const EngineContext* ctx, std::uint32_t index)
{
    // index is not checked here, so callers pass a value below VfsScheme_none. The entry is never
    // null once Vfs_init has run, which is why callers use the result without a test.
    if (ctx == nullptr || ctx->vfs == nullptr)
        return k_ownSchemes[index];
    // The acquire load pairs with the exchange in Vfs_registerScheme: a thread that sees a newly
    // registered pointer also sees the record's contents.
    return __atomic_load_n(&ctx->vfs->schemes[index], __ATOMIC_ACQUIRE);
}

const char16_t k_octetStream[] = u"application/octet-stream";

// The record for an open handle, looked up anew on each operation. The wrappers turn the null for
// an index of 6 or more into Err_vfsNoOperation, the same answer as for an empty slot.
inline const VfsScheme* schemeOf(const VfsHandle* handle)
{
    return handle->schemeIndex < VfsScheme_none ? schemeAt(handle->context, handle->schemeIndex) : nullptr;
}

// A new handle over a clone of url; null when memory fails.
VfsHandle* newHandle(const Url* url, EngineContext* ctx)
{
    // Zeroed memory gives state null, flags 0 and kind 0, so the MIME type counts as not yet
    // guessed. The fields set below are those whose starting value is not zero.
    auto* handle = static_cast<VfsHandle*>(Heap_calloc(1, sizeof(VfsHandle)));
    if (handle == nullptr)
        return nullptr;
    // The handle needs its own clone because openThrough may drop the binding and change the load
    // flags; the caller's url must stay as it was. A null url is allowed and leaves handle->url
    // null, as for memory streams.
    if (url != nullptr && (handle->url = Url_clone(url)) == nullptr) {
        Heap_free(handle);
        return nullptr;
    }
    handle->mimeType = k_octetStream;
    handle->schemeIndex = VfsScheme_none;
    handle->context = ctx;
    return handle;
}

// Frees the handle and its URL but not the scheme's private state, so that must already be
// released, by the scheme's close or by its failed open.
void freeHandle(VfsHandle* handle)
{
    if (handle == nullptr)
        return;
    Url_destroy(handle->url);
    Heap_free(handle);
}

// Which open slot an open goes through.
enum class OpenSlot { plain, withData };

// Three words handed unread to the openWithData slot; the plain open slot never receives them.
struct OpenData {
    std::uintptr_t a, b, c;
};

ErrorNumber callOpen(const VfsScheme* scheme, OpenSlot slot, VfsHandle* handle, std::uint32_t flags,
                     std::uint32_t* effective, EngineContext* ctx, const OpenData& data)
{
    // A scheme without openWithData gives an error rather than falling back to open, so the
    // caller's data is never dropped silently. Both slots get the handle's own URL clone, not the
    // URL the caller passed.
    if (slot == OpenSlot::withData) {
        if (scheme->openWithData == nullptr)
            return Err_vfsNoOperation;
        return scheme->openWithData(handle, handle->url, flags, effective, ctx, data.a, data.b, data.c);
    }
    if (scheme->open == nullptr)
        return Err_vfsNoOperation;
    return scheme->open(handle, handle->url, flags, effective, ctx);
}

// Common path of the URL opens: clone the URL into a handle, choose a record index, call the open
// slot, and retry once if the bound object lacks the URL. The handle reaches *out only after full
// success. A forced value of VfsScheme_none means that no scheme is imposed.
ErrorNumber openThrough(const Url* url, std::uint32_t flags, VfsHandle** out, std::uint32_t* effective,
                        EngineContext* ctx, OpenSlot slot, const OpenData& data,
                        std::uint32_t forced = VfsScheme_none)
{
    // The outputs are cleared before url is checked, so a caller finds a null handle and flags 0
    // after every later failure.
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (effective != nullptr)
        *effective = 0;
    if (url == nullptr)
        return Err_nullArgument;
    VfsHandle* handle = newHandle(url, ctx);
    if (handle == nullptr)
        return Err_outOfMemory;
    std::uint32_t index = 0;
    ErrorNumber err = 0;
    // The order is forced index, then binding, then the URL's own scheme. An http URL bound to
    // index 4 therefore opens on Mime, while the same URL without a binding opens on Http at 2.
    if (forced != VfsScheme_none)
        index = forced;
    else if (handle->url->binding != nullptr)
        index = handle->url->binding->schemeIndex;
    else
        err = Vfs_pickScheme(handle->url, &index);
    // A forced or bound index has not passed through Vfs_pickScheme, and schemeAt would read
    // beyond its six entries for 6 or more.
    if (err == 0 && index >= 6)
        err = Err_vfsNoScheme;
    // A local receives the flags, so the scheme gets a valid pointer even when the caller passed
    // null for effective, and the caller's value stays 0 if the open fails.
    std::uint32_t got = 0;
    if (err == 0) {
        // Set before the call so that schemeOf already finds the record if the scheme works on the
        // handle during its open.
        handle->schemeIndex = index;
        err = callOpen(schemeAt(ctx, index), slot, handle, flags, &got, ctx, data);
        if (err == Err_vfsOpenUnbound) {
            // The bound object does not hold the URL: open it on its own
            // scheme, without the cookies of its site (an archive document
            // keeps the archive's origin).
            handle->state = nullptr;
            // The binding must go before Vfs_pickScheme runs, which would otherwise choose Mime
            // again for a URL bound there. Only the handle's clone changes.
            Url_setBinding(handle->url, nullptr);
            // The flag is added to those already set, so the cache mode and other load flags still
            // hold for the second attempt.
            Url_setLoadFlags(handle->url, Url_getLoadFlags(handle->url) | UrlLoad_noCookies);
            err = Vfs_pickScheme(handle->url, &index);
            // No range check is needed here, since Vfs_pickScheme answers 0 only with an index
            // below 6. The second open's result is final: another Err_vfsOpenUnbound goes back to
            // the caller.
            if (err == 0) {
                handle->schemeIndex = index;
                err = callOpen(schemeAt(ctx, index), slot, handle, flags, &got, ctx, data);
            }
        }
    }
    // The scheme's close is not called after a failed open, so an open slot must release whatever
    // it allocated before it returns an error.
    if (err != 0) {
        freeHandle(handle);
        return err;
    }
    // This replaces anything the scheme wrote to handle->flags during its open; the modes that
    // later calls check are the ones it reported through effective.
    handle->flags = got;
    if (effective != nullptr)
        *effective = got;
    *out = handle;
    return 0;
}

// Either bit is enough for writing: the mask is 6, so flags 3 (read and append) give 2 and pass,
// while flags 1 give 0 and are refused.
constexpr std::uint32_t k_writeModes = VfsOpen_append | VfsOpen_write;

}  // namespace

const VfsScheme* Vfs_scheme(const EngineContext* ctx, std::uint32_t index)
{
    // An index in range whose scheme is not registered yields the record without operations, not
    // null, so callers must still test each slot.
    return index < VfsScheme_none ? schemeAt(ctx, index) : nullptr;
}

ErrorNumber Vfs_registerScheme(EngineContext* ctx, std::uint32_t index, const VfsScheme* record)
{
    if (record == nullptr || ctx == nullptr)
        return Err_nullArgument;
    // About, File and Mem are fixed by this layer and cannot be replaced.
    if (index != VfsScheme_http && index != VfsScheme_mime && index != VfsScheme_cache)
        return Err_badArgument;
    if (ctx->vfs == nullptr)
        return Err_notFound;
    // The address of k_unregistered marks a free slot. The exchange succeeds only from that state,
    // so of two modules competing for one index exactly one wins. On failure expected holds the
    // record found there, which makes registering the same record twice succeed.
    const VfsScheme* expected = &k_unregistered;
    if (__atomic_compare_exchange_n(&ctx->vfs->schemes[index], &expected, record, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE) ||
        expected == record)
        return Err_none;
    return Err_slotTaken;
}

// ---------------------------------------------------------------------------
// Start and stop

ErrorNumber Vfs_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    auto* state = static_cast<VfsState*>(Heap_calloc(1, sizeof(VfsState)));
    if (state == nullptr)
        return Err_outOfMemory;
    // The file layer starts before the state is attached to the context, so a failure can free the
    // state without anything else having seen it.
    ErrorNumber err = PalFile_start(state);
    if (err != 0) {
        PalFile_emptyHook(state);
        Heap_free(state);
        return err;
    }
    PalFile_emptyHook(state);
    // Each entry must be filled, because the zeroed table holds null pointers and schemeAt's
    // callers read through its result. The state is attached only afterwards.
    for (std::uint32_t i = 0; i < VfsScheme_none; ++i)
        state->schemes[i] = k_ownSchemes[i];
    ctx->vfs = state;
    return 0;
}

// Close all handles first. Afterwards schemeAt falls back to this layer's own table, where Http,
// Mime and Cache are empty, so Vfs_close would free such a handle without reaching its scheme's
// close.
void Vfs_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->vfs == nullptr)
        return;
    PalFile_emptyHook(ctx->vfs);
    Heap_free(ctx->vfs);
    // Makes a repeated call return at the check above. Registrations are lost with the state and
    // must be made again after another Vfs_init.
    ctx->vfs = nullptr;
}

ErrorNumber Vfs_readSettings(EngineContext*)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Opening and closing

ErrorNumber Vfs_open(const Url* url, std::uint32_t flags, VfsHandle** handle, std::uint32_t* effective,
                     EngineContext* ctx)
{
    return openThrough(url, flags, handle, effective, ctx, OpenSlot::plain, OpenData{0, 0, 0});
}

ErrorNumber Vfs_openCached(const Url* url, std::uint32_t flags, VfsHandle** handle, std::uint32_t* effective,
                           EngineContext* ctx, std::uint32_t)
{
    // An unbound URL opens on the Cache scheme, whose open (the cache
    // manager's) reads the cache mode from the URL's load flags; without a
    // cache manager on the context it opens on its own scheme.
    if (url != nullptr && url->binding == nullptr && ctx != nullptr && ctx->vfs != nullptr &&
        ctx->vfs->cacheManager != nullptr && schemeAt(ctx, VfsScheme_cache)->open != nullptr)
        return openThrough(url, flags, handle, effective, ctx, OpenSlot::plain, OpenData{0, 0, 0}, VfsScheme_cache);
    // Bound URLs come here too, so they go to their binding's scheme and bypass the cache. A null
    // url also takes this way and gets its error and cleared outputs from openThrough.
    return Vfs_open(url, flags, handle, effective, ctx);
}

ErrorNumber Vfs_openWithData(const Url* url, std::uint32_t flags, VfsHandle** handle, std::uint32_t* effective,
                             EngineContext* ctx, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c)
{
    // No index is forced, so an unbound URL goes straight to its own scheme even when the context
    // has a cache manager.
    return openThrough(url, flags, handle, effective, ctx, OpenSlot::withData, OpenData{a, b, c});
}

ErrorNumber Vfs_openMemory(const void* data, std::size_t length, int owned, std::uint32_t flags,
                           VfsHandle** handle, std::uint32_t* effective, EngineContext* ctx)
{
    if (effective != nullptr)
        *effective = 0;
    if (handle == nullptr) {
        // The caller gave up an owned block on calling, so the returns that come before the Mem
        // scheme takes over must free it here.
        if (owned)
            Heap_free(const_cast<void*>(data));
        return Err_nullArgument;
    }
    *handle = nullptr;
    VfsHandle* h = newHandle(nullptr, ctx);
    if (h == nullptr) {
        if (owned)
            Heap_free(const_cast<void*>(data));
        return Err_outOfMemory;
    }
    h->schemeIndex = VfsScheme_mem;
    std::uint32_t got = 0;
    // From this call on, data and its ownership are the Mem scheme's concern. The failure path
    // below frees only the handle and must not free data as well.
    ErrorNumber err = MemScheme_openBlock(ctx, h, data, length, owned, flags, &got);
    if (err != 0) {
        freeHandle(h);
        return err;
    }
    h->flags = got;
    if (effective != nullptr)
        *effective = got;
    *handle = h;
    return 0;
}

ErrorNumber Vfs_duplicate(VfsHandle* handle, VfsHandle** copy)
{
    if (copy == nullptr)
        return Err_nullArgument;
    *copy = nullptr;
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->duplicate == nullptr)
        return Err_vfsNoOperation;
    if ((handle->flags & VfsOpen_read) == 0)
        return Err_vfsWrongMode;
    VfsHandle* h = newHandle(handle->url, handle->context);
    if (h == nullptr)
        return Err_outOfMemory;
    // A window that is out belongs to the original handle only. Flags 0x10011 become 0x11 in the
    // copy, which can then read and close without a consume it never owed.
    h->flags = handle->flags & ~static_cast<std::uint32_t>(VfsOpen_windowOut);
    h->schemeIndex = handle->schemeIndex;
    // Kind and MIME type are copied together, so a type already found for the original is not
    // guessed again from the URL.
    h->kind = handle->kind;
    h->mimeType = handle->mimeType;
    // The copy's state is still null here; the scheme's duplicate has to fill it, and to clean up
    // after itself on failure, since close is not called for the copy.
    ErrorNumber err = scheme->duplicate(handle, h);
    if (err != 0) {
        freeHandle(h);
        return err;
    }
    *copy = h;
    return 0;
}

ErrorNumber Vfs_close(VfsHandle* handle)
{
    if (handle == nullptr)
        return 0;
    const VfsScheme* scheme = schemeOf(handle);
    // The error is only a report. The handle is freed in any case, so the caller must not use it
    // again or retry the close.
    ErrorNumber err = (scheme != nullptr && scheme->close != nullptr) ? scheme->close(handle) : 0;
    freeHandle(handle);
    return err;
}

// ---------------------------------------------------------------------------
// Windows

ErrorNumber Vfs_read(VfsHandle* handle, std::size_t maximum, const std::uint8_t** window, std::size_t* length)
{
    // The outputs are cleared before any further check, so an error found in this layer never
    // leaves an old window in the caller's variables.
    if (window == nullptr || length == nullptr)
        return Err_nullArgument;
    *window = nullptr;
    *length = 0;
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->read == nullptr)
        return Err_vfsNoOperation;
    if ((handle->flags & VfsOpen_read) == 0)
        return Err_vfsWrongMode;
    // 4096 itself is allowed; 4097 is refused before the scheme is asked.
    if (maximum > Vfs_maxWindow)
        return Err_vfsWindowTooLarge;
    ErrorNumber err = scheme->read(handle, maximum, window, length);
    // The hook is loaded once into a local, so the null test and the call use the same pointer
    // even if another thread changes it in between.
    VfsReadHook hook = handle->context != nullptr ? __atomic_load_n(&handle->context->vfsReadHook, __ATOMIC_ACQUIRE)
                                                  : nullptr;
    if (err != 0 || hook == nullptr)
        return err;
    // The hook works on a copy, so its answer can be compared with the true length. With a window
    // of 1000 bytes, 200 is accepted and becomes *length, while 1200 ends in Err_badArgument.
    std::size_t granted = *length;
    err = hook(handle, maximum, &granted);
    if (err == 0 && granted <= *length) {
        *length = granted;
        return 0;
    }
    if (err == 0)
        err = Err_badArgument;  // a hook cannot lengthen a window
    // The scheme has already handed out a window that the caller will not receive. Consuming 0
    // bytes returns it without moving the position, so the stream is not left waiting for a
    // consume.
    if (scheme->consume != nullptr)
        (void)scheme->consume(handle, 0);
    *window = nullptr;
    *length = 0;
    return err;
}

void Vfs_setReadHook(EngineContext* ctx, VfsReadHook hook)
{
    // ctx must not be null. The release store pairs with the acquire load in Vfs_read.
    __atomic_store_n(&ctx->vfsReadHook, hook, __ATOMIC_RELEASE);
}

ErrorNumber Vfs_consume(VfsHandle* handle, std::size_t count)
{
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->consume == nullptr)
        return Err_vfsNoOperation;
    if ((handle->flags & VfsOpen_read) == 0)
        return Err_vfsWrongMode;
    // count is not compared with the window here, as this layer does not remember the window's
    // length; the check is left to the scheme.
    return scheme->consume(handle, count);
}

ErrorNumber Vfs_write(VfsHandle* handle, std::size_t maximum, std::uint8_t** window, std::size_t* room)
{
    if (window == nullptr || room == nullptr)
        return Err_nullArgument;
    *window = nullptr;
    *room = 0;
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->write == nullptr)
        return Err_vfsNoOperation;
    if ((handle->flags & k_writeModes) == 0)
        return Err_vfsWrongMode;
    if (maximum > Vfs_maxWindow)
        return Err_vfsWindowTooLarge;
    return scheme->write(handle, maximum, window, room);
}

ErrorNumber Vfs_commit(VfsHandle* handle, std::size_t count)
{
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->commit == nullptr)
        return Err_vfsNoOperation;
    if ((handle->flags & k_writeModes) == 0)
        return Err_vfsWrongMode;
    // Only the general limit is checked here. Whether count fits the room given by Vfs_write is
    // for the scheme to judge.
    if (count > Vfs_maxWindow)
        return Err_vfsWindowTooLarge;
    return scheme->commit(handle, count);
}

ErrorNumber Vfs_readDir(VfsHandle* handle, const char16_t** name)
{
    if (name == nullptr)
        return Err_nullArgument;
    *name = nullptr;
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->readDir == nullptr)
        return Err_vfsNoOperation;
    // A stream opened as a directory is recognised by its effective flags, those the scheme
    // reported, not by those the caller asked for.
    if ((handle->flags & VfsOpen_directory) == 0)
        return Err_vfsWrongMode;
    return scheme->readDir(handle, name);
}

ErrorNumber Vfs_tell(VfsHandle* handle, std::uint64_t* position)
{
    if (position == nullptr)
        return Err_nullArgument;
    *position = 0;
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->tell == nullptr)
        return Err_vfsNoOperation;
    // Unlike reading and writing, tell and seek need no particular open mode; having the slot is
    // enough.
    return scheme->tell(handle, position);
}

ErrorNumber Vfs_seek(VfsHandle* handle, std::uint32_t low, std::uint32_t high)
{
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->seek == nullptr)
        return Err_vfsNoOperation;
    return scheme->seek(handle, low, high);
}

// ---------------------------------------------------------------------------
// Information

ErrorNumber Vfs_control(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer)
{
    if (answer == nullptr)
        return Err_nullArgument;
    answer->pointer = nullptr;
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->control == nullptr)
        return Err_vfsNoOperation;
    ErrorNumber err = scheme->control(handle, code, answer);
    // Only the two answers that mean the scheme does not know the code lead to the second query.
    // Any other error, such as a failed fetch, is returned as it is.
    if (code == VfsControl_fullSize && (err == Err_vfsNoOperation || err == Err_vfsBadControl)) {
        // The first query may have written to the answer before failing, so it is cleared again.
        answer->pointer = nullptr;
        err = scheme->control(handle, VfsControl_size, answer);
    }
    return err;
}

ErrorNumber Vfs_setOption(VfsHandle* handle, std::uint32_t code, std::uintptr_t value)
{
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->setOption == nullptr)
        return Err_vfsNoOperation;
    return scheme->setOption(handle, code, value);
}

ErrorNumber Vfs_getHeader(VfsHandle* handle, const char* name, const char** value)
{
    if (value == nullptr)
        return Err_nullArgument;
    *value = nullptr;
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->header == nullptr)
        return Err_vfsNoOperation;
    return scheme->header(handle, name, value);
}

ErrorNumber Vfs_getFinalUrl(VfsHandle* handle, const Url** url)
{
    if (url == nullptr)
        return 0;
    *url = nullptr;
    if (handle == nullptr)
        return 0;
    const VfsScheme* scheme = schemeOf(handle);
    // The scheme gets a chance to update the handle first, so handle->url must be read after this
    // call. The result is ignored because a scheme that refuses the option still has a valid URL
    // to give.
    if (scheme != nullptr && scheme->setOption != nullptr)
        (void)scheme->setOption(handle, 16, 0);
    *url = handle->url;
    return 0;
}

ErrorNumber Vfs_getOpenFlags(VfsHandle* handle, std::uint32_t* flags)
{
    if (flags != nullptr)
        *flags = handle != nullptr ? handle->flags : 0;
    return 0;
}

ErrorNumber Vfs_setCallback(VfsHandle* handle, VfsDataCallback function, void* data)
{
    if (handle == nullptr)
        return Err_nullArgument;
    const VfsScheme* scheme = schemeOf(handle);
    if (scheme == nullptr || scheme->dataCallback == nullptr)
        return Err_vfsNoOperation;
    return scheme->dataCallback(handle, function, data);
}

ErrorNumber Vfs_mimeTypeOf(VfsHandle* handle, const char16_t** mimeType, std::uint32_t* kind)
{
    if (mimeType != nullptr)
        *mimeType = nullptr;
    if (kind != nullptr)
        *kind = 0;
    if (handle == nullptr)
        return Err_nullArgument;
    // The guess is made on first need and kept in the handle. If the extension gives no kind, kind
    // stays unknown and the next call looks again.
    if (handle->kind == DocKind_unknownYet) {
        char16_t* path = nullptr;
        if (!Url_getPart(handle->url, UrlPart_path, &path))
            return Err_outOfMemory;
        const char16_t* type = k_octetStream;
        handle->kind = Vfs_mimeFromExtension(path, &type);
        // The handle keeps this pointer without owning it, so it must be static text and must not
        // point into path, which is freed next.
        handle->mimeType = type;
        Heap_free(path);
    }
    if (mimeType != nullptr)
        *mimeType = handle->mimeType;
    if (kind != nullptr)
        *kind = handle->kind;
    return 0;
}

// ---------------------------------------------------------------------------
// URLs without opening

ErrorNumber Vfs_pickScheme(const Url* url, std::uint32_t* index)
{
    if (index == nullptr)
        return Err_nullArgument;
    *index = VfsScheme_none;
    if (url == nullptr)
        return Err_nullArgument;
    std::uint32_t parts = Url_partsPresent(url);
    std::uint32_t pick;
    switch (url->schemeId) {
    case UrlScheme_none:
        return Err_vfsCannotServe;
    case UrlScheme_http:
    case UrlScheme_https:
        // Both low bits must be set: parts 7 gives 3 and passes, parts 5 gives 1 and is refused.
        if ((parts & 3) != 3)
            return Err_vfsCannotServe;
        pick = VfsScheme_http;
        break;
    case UrlScheme_about:
        pick = VfsScheme_about;
        break;
    case UrlScheme_cid:
        *index = VfsScheme_mime;
        // Returns before the binding test, so a cid URL goes to Mime whether it is bound or not,
        // and none of its parts are required.
        return 0;
    case UrlScheme_file:
        // An empty host ("file:///path") stands for the host "root".
        if ((parts & 5) != 5 || url->authority == nullptr)
            return Err_vfsCannotServe;
        pick = VfsScheme_file;
        break;
    default:
        // An unknown scheme with all three low part bits gets Err_vfsNoScheme; with one missing,
        // as in parts 3, the URL itself counts as unusable.
        return (parts & 7) == 7 ? Err_vfsNoScheme : Err_vfsCannotServe;
    }
    // Only a Mime binding changes the choice; other bindings leave the URL's own scheme in place,
    // unlike in openThrough, which follows any binding. A bound URL still has to pass the part
    // checks above.
    if (url->binding != nullptr && url->binding->schemeIndex == VfsScheme_mime)
        pick = VfsScheme_mime;
    *index = pick;
    return 0;
}

ErrorNumber Vfs_getAttributes(EngineContext* ctx, const Url* url, std::uint32_t kind, std::uint32_t* value)
{
    if (value == nullptr)
        return Err_nullArgument;
    *value = 0;
    std::uint32_t index;
    ErrorNumber err = Vfs_pickScheme(url, &index);
    if (err != 0)
        return err;
    if (schemeAt(ctx, index)->attributes == nullptr)
        return Err_vfsNoOperation;
    // Looking the record up twice is sound while the layer is running, since a slot changes at
    // most once, from empty to registered, and so cannot lose the operation just tested.
    return schemeAt(ctx, index)->attributes(url, kind, value, ctx);
}

ErrorNumber Vfs_delete(EngineContext* ctx, const Url* url)
{
    std::uint32_t index;
    ErrorNumber err = Vfs_pickScheme(url, &index);
    if (err != 0)
        return err;
    if (schemeAt(ctx, index)->remove == nullptr)
        return Err_vfsNoOperation;
    return schemeAt(ctx, index)->remove(ctx, url);
}

ErrorNumber Vfs_localPath(EngineContext* ctx, const Url* url, char16_t** path)
{
    *path = nullptr;
    // The content of a bound URL comes from its bound object, so a file system path would not lead
    // to it.
    if (url == nullptr || url->binding != nullptr || Url_getScheme(url) != UrlScheme_file)
        return Err_vfsCannotServe;
    return FileScheme_mapHost(url, path, ctx);
}

ErrorNumber Vfs_rename(EngineContext* ctx, const Url* url, const Url* newUrl)
{
    std::uint32_t index;
    ErrorNumber err = Vfs_pickScheme(url, &index);
    if (err != 0)
        return err;
    if (schemeAt(ctx, index)->rename == nullptr)
        return Err_vfsNoOperation;
    // Only url chooses the scheme. newUrl is passed on as given, so whether it suits the same
    // scheme is for the rename slot to decide.
    return schemeAt(ctx, index)->rename(ctx, url, newUrl);
}

ErrorNumber Vfs_getBoundUrl(EngineContext* ctx, const Url* url, const Url** boundUrl)
{
    if (boundUrl == nullptr)
        return Err_nullArgument;
    *boundUrl = nullptr;
    if (url == nullptr || url->binding == nullptr)
        return 0;
    std::uint32_t index;
    ErrorNumber err = Vfs_pickScheme(url, &index);
    if (err != 0)
        return err;
    if (schemeAt(ctx, index)->boundUrl == nullptr)
        return Err_vfsNoOperation;
    // Reached only with a binding present, so the slot never receives null for it.
    return schemeAt(ctx, index)->boundUrl(url->binding, boundUrl);
}

void Vfs_releaseSource(EngineContext* ctx, const Url* url)
{
    if (url == nullptr || url->binding == nullptr)
        return;
    std::uint32_t index;
    // index is valid only when Vfs_pickScheme returned 0, so the order of the two tests matters.
    // With no result to return, a URL without a serving scheme or slot is passed over.
    if (Vfs_pickScheme(url, &index) == 0 && schemeAt(ctx, index)->releaseSource != nullptr)
        schemeAt(ctx, index)->releaseSource(url->binding);
}

std::uint32_t Vfs_isNetworkUrl(EngineContext* ctx, const Url* url)
{
    // XXX: net/mime: a bound URL that its archive does not hold counts as
    // not network here although its open falls back to its own scheme
    // (without cookies); asking the archive (MimeArchive_bindUrl, library
    // net_mime, which links this one) needs a VfsScheme slot that the Mime
    // scheme fills.
    if (url == nullptr || url->binding != nullptr)
        return 0;
    std::uint32_t index;
    if (Vfs_pickScheme(url, &index) != 0)
        return 0;
    // Until the Http module has registered, the empty record's flags of 0 make even an http URL
    // count as not network.
    return schemeAt(ctx, index)->flags;
}

std::uint32_t Vfs_isSecureNetworkUrl(EngineContext* ctx, const Url* url)
{
    // The first test also covers a null url, so it must stay ahead of the read of url->schemeId.
    return (Vfs_isNetworkUrl(ctx, url) != 0 && url->schemeId == UrlScheme_https) ? 1 : 0;
}

ErrorNumber Vfs_adjustConfiguredPath(char16_t**, EngineContext*)
{
    return 0;
}

int Vfs_mayOpenFromDocument(const Url* documentUrl, const Url* resourceUrl)
{
    // A null resource is allowed as well. Only the scheme ids are compared: an http document
    // asking for a file URL gets 0, a file document gets 1 whatever the two paths are.
    if (resourceUrl == nullptr || resourceUrl->schemeId != UrlScheme_file)
        return 1;
    return (documentUrl == nullptr || documentUrl->schemeId == UrlScheme_file) ? 1 : 0;
}
