// MIME archives and the Mime scheme: the archive record over its source
// stream, the parse of the whole source into a part tree, part URLs and their
// lookup, the choice of the root part, and the scheme that opens a part as a
// memory stream of its decoded bytes.
#include "net/mime/mime_archive.h"

#include <cstddef>
#include <cstring>

#include "net/mime/mime.h"
#include "net/vfs.h"
#include "net/vfs_internal.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

// The code turns a source stream into a tree of parts once, at open, and later answers URL lookups
// and part opens from that tree. One record ties it together: bound URLs point at its first
// member, the reference count decides when it dies, and its lock covers the count, the source and
// the source's position. Parsing either keeps decoded bodies in the tree or leaves only offset and
// length, in which case opening a part seeks back into the source and decodes then. Root
// selection, URL matching and part opening share the same part URL text, so a URL handed out for
// the root finds that part again. Once a part is open, its stream is served by the memory scheme.
static_assert(offsetof(MimeArchive, binding) == 0);

namespace {

void bindingAddRef(UrlBinding* binding)
{
    // The cast holds because the binding sits at offset 0 of the record, which the assertion above
    // enforces. The address of this function also serves as the mark by which
    // MimeArchive_fromBinding recognises an archive.
    MimeArchive_addRef(reinterpret_cast<MimeArchive*>(binding));
}

void bindingRelease(UrlBinding* binding)
{
    MimeArchive_release(reinterpret_cast<MimeArchive*>(binding));
}

// A growing byte buffer of the parse: the bytes the parser has not used yet.
struct Pending {
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;

    ~Pending() { Heap_free(data); }

    bool append(const std::uint8_t* bytes, std::size_t n)
    {
        // An empty append succeeds without touching the buffer, so the final, empty window can go
        // through here even when nothing was ever allocated.
        if (n == 0)
            return true;
        if (length + n > capacity) {
            // Capacity starts at 8192 and doubles until the new bytes fit: a first append of 10000
            // bytes allocates 16384. On failure the old buffer and length stay as they were, and
            // the destructor still frees them.
            std::size_t grown = capacity == 0 ? 8192 : capacity;
            while (grown < length + n)
                grown *= 2;
            auto* more = static_cast<std::uint8_t*>(Heap_realloc(data, grown));
            if (more == nullptr)
                return false;
            data = more;
            capacity = grown;
        }
        std::memcpy(data + length, bytes, n);
        length += n;
        return true;
    }

    void drop(std::size_t n)
    {
        // Dropping everything keeps the allocation for the next append. Otherwise the tail moves
        // to the front: with 10 bytes held and 7 dropped, the last 3 become the first 3.
        if (n >= length) {
            length = 0;
            return;
        }
        std::memmove(data, data + n, length - n);
        length -= n;
    }
};

// Parses the whole source into the archive's tree. Only an empty window ends
// the source; the bytes the parser holds back (an unfinished line) are kept
// here and handed again with the next window, so that a line that arrives in
// pieces is seen whole.
ErrorNumber parseSource(MimeArchive* archive, bool keepBodies, EngineContext* ctx)
{
    // The lock is held for the whole parse because the loop moves the source's position, which
    // decodeFromSource also moves under this lock.
    PalLockGuard guard(&archive->lock);
    MimeParser* parser = MimeParser_new(&archive->root, keepBodies);
    if (parser == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Vfs_seek(archive->source, 0, 0);
    if (err == Err_vfsNoOperation)
        err = Err_none;  // a sequential source is read from where it stands: its start
    Pending pending;
    // The source offset of the first byte handed to the parser, not of the current window. If a
    // 100-byte window is used up to 90, offset becomes 90 and the 10 bytes left are pending; the
    // next 100-byte window is then parsed as 110 bytes starting at offset 90.
    std::uint64_t offset = 0;
    while (err == Err_none) {
        if ((err = PalThread_stopRequested(ctx)) != Err_none)
            break;
        const std::uint8_t* window = nullptr;
        std::size_t n = 0;
        if ((err = Vfs_read(archive->source, Vfs_maxWindow, &window, &n)) != Err_none)
            break;
        const bool final = n == 0;
        const std::uint8_t* data = window;
        std::size_t length = n;
        // The window is parsed in place when nothing is held back, which avoids a copy. Leftover
        // bytes force the new window to be joined behind them, and the final call takes this path
        // too so that it hands over whatever is still pending.
        if (pending.length != 0 || final) {
            if (!pending.append(window, n)) {
                (void)Vfs_consume(archive->source, 0);
                err = Err_outOfMemory;
                break;
            }
            data = pending.data;
            length = pending.length;
        }
        std::size_t used = 0;
        err = MimeMultipart_parse(data, length, &used, offset, final ? 1 : 0, parser, ctx);
        // Checked after each parse call, so the limit itself is still accepted: 10000 parts pass
        // and 10001 are refused.
        if (err == Err_none && parser->partCounter > MimeArchive_maxParts)
            err = Err_mimeTooManyParts;
        if (err != Err_none) {
            (void)Vfs_consume(archive->source, 0);
            break;
        }
        // This must advance by what the parser used, not by the window size, or the part offsets
        // recorded for later decoding would be shifted by the held-back bytes.
        offset += used;
        if (data == window) {
            // The window was handed alone: what the parser left is kept.
            if (used < n && !pending.append(window + used, n - used)) {
                (void)Vfs_consume(archive->source, 0);
                err = Err_outOfMemory;
                break;
            }
        } else {
            // Here the window was already appended to the pending bytes, so only the used front
            // has to go; appending the remainder again would duplicate it.
            pending.drop(used);
        }
        // The whole window is consumed even when the parser used less, since the rest now lives in
        // pending. Every successful read in this loop is answered by one consume, with a count of
        // 0 on the failing paths.
        if ((err = Vfs_consume(archive->source, n)) != Err_none || final)
            break;
    }
    // Only the parser goes; the tree it built hangs on archive->root. After an error
    // MimeArchive_open releases the archive, and the partial tree goes with it.
    MimeParser_free(parser);
    return err;
}

// ---------------------------------------------------------------------------
// Part URLs

// The part URL parsed, backslashes read as '/'. *url null when the text gives
// none.
ErrorNumber partUrlParsed(const MimePart* part, Url** url, EngineContext* ctx)
{
    *url = nullptr;
    char16_t* text = nullptr;
    ERR_TRY(MimeArchive_partUrl(part, &text, ctx));
    // The change is made before parsing so that a location such as "images\a.png" compares equal
    // to a URL written with "images/a.png".
    for (char16_t* c = text; c != nullptr && *c != 0; ++c) {
        if (*c == u'\\')
            *c = u'/';
    }
    *url = Url_create(text);
    Heap_free(text);
    return *url != nullptr ? Err_none : Err_outOfMemory;
}

// The scheme of the URL looked for, not that of the part, picks the comparison. For a file URL the
// query is left out as well as the fragment; for the others the query still counts.
bool partMatches(const Url* partUrl, const Url* url)
{
    // The fragment never names a different part.
    const std::uint32_t mask = Url_getScheme(url) == UrlScheme_file ? (UrlPart_scheme | UrlPart_path)
                                                                     : (UrlPart_whole & ~UrlPart_fragment);
    return Url_compare(partUrl, url, mask) == 0;
}

// The "start" parameter of a multipart/related part as a URL: a Content-ID in
// angle brackets names its "cid:" URL. *url null when there is none.
ErrorNumber startUrl(const MimePart* part, Url** url, EngineContext* ctx)
{
    *url = nullptr;
    char* value = nullptr;
    ERR_TRY(Mime_getParameterChecked(part, MimeHeader_contentType, MimeParam_start, &value));
    if (value == nullptr)
        return Err_none;
    char16_t* text = nullptr;
    ErrorNumber err = Mime_decodeHeaderText(value, &text, ctx);
    Heap_free(value);
    // Text that decodes to null returns without an error and with *url null, so findRoot goes on
    // as if there were no "start" parameter.
    if (err != Err_none || text == nullptr)
        return err;
    std::size_t n = UStr_len(text);
    if (n >= 2 && text[0] == u'<' && text[n - 1] == u'>') {
        // Dropping two brackets and adding four characters and a terminator gives n + 3 units. For
        // "<a@b>", n is 5: "cid:" fills units 0 to 3, "a@b" units 4 to 6, and the terminator goes
        // to unit 7, which is n + 2.
        auto* cid = static_cast<char16_t*>(Heap_alloc((n + 3) * sizeof(char16_t)));
        if (cid == nullptr) {
            Heap_free(text);
            return Err_outOfMemory;
        }
        std::memcpy(cid, u"cid:", 4 * sizeof(char16_t));
        std::memcpy(cid + 4, text + 1, (n - 2) * sizeof(char16_t));
        cid[n + 2] = 0;
        Heap_free(text);
        text = cid;
    }
    *url = Url_create(text);
    Heap_free(text);
    return *url != nullptr ? Err_none : Err_outOfMemory;
}

// The root of part by the rules of the archive (MimeArchive_rootUrl). The
// search only goes down the tree, so it ends within the tree's depth.
ErrorNumber findRoot(MimePart* part, const char* preferred, MimePart** root, EngineContext* ctx)
{
    *root = nullptr;
    // For a multipart the candidates are tried in order: the "start" part of a related multipart,
    // or its "type" parameter when there is no start, then the preferred type, then the children
    // one by one. A message has no candidates of its own and goes straight to its children.
    if (part->majorType == MimeMajor_multipart) {
        MimePart* chosen = nullptr;
        if (part->subtype == MimeSub_related) {
            Url* start = nullptr;
            ERR_TRY(startUrl(part, &start, ctx));
            if (start != nullptr) {
                ErrorNumber err = MimeArchive_findPart(part, start, &chosen, ctx);
                Url_destroy(start);
                ERR_TRY(err);
                // MimeArchive_findPart tests the part it is given as well, so a start URL can
                // match this multipart. Recursing into it again would never end.
                if (chosen == part)
                    chosen = nullptr;  // a part cannot start itself
            } else {
                char* type = nullptr;
                ERR_TRY(Mime_getParameterChecked(part, MimeHeader_contentType, MimeParam_type, &type));
                if (type != nullptr) {
                    ErrorNumber err = MimeArchive_findByType(part, type, &chosen);
                    Heap_free(type);
                    ERR_TRY(err);
                }
            }
        }
        // This also catches a start URL that matched nothing and a type that no part has; neither
        // ends the search.
        if (chosen == nullptr && preferred != nullptr)
            ERR_TRY(MimeArchive_findByType(part, preferred, &chosen));
        if (chosen != nullptr) {
            if (chosen->majorType != MimeMajor_multipart) {
                *root = chosen;
                return Err_none;
            }
            // A chosen multipart is searched by the same rules. If it yields nothing, control
            // falls through to the plain walk over all the children instead of failing.
            ERR_TRY(findRoot(chosen, preferred, root, ctx));
            if (*root != nullptr)
                return Err_none;
        }
    } else if (part->majorType != MimeMajor_message) {
        *root = part->majorType == MimeMajor_unknown ? nullptr : part;
        // A leaf of unknown major type gives a null root without an error, which lets the caller's
        // loop move on to the next sibling.
        return Err_none;
    }
    for (MimePart* child = part->firstChild; child != nullptr; child = child->nextSibling) {
        ERR_TRY(findRoot(child, preferred, root, ctx));
        if (*root != nullptr)
            return Err_none;
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// The Mime scheme

// The effective flags a part stream reports.
constexpr std::uint32_t k_partModes = VfsOpen_read | VfsOpen_append | VfsOpen_write | VfsOpen_directory;

// Decodes the part's body from the source into a new buffer. The caller holds
// the archive's lock.
ErrorNumber decodeFromSource(MimeArchive* archive, const MimePart* part, std::uint8_t** out, std::size_t* outLength)
{
    *out = nullptr;
    *outLength = 0;
    std::uint64_t estimate = MimePart_decodedSizeEstimate(part);
    if (estimate > (std::uint64_t{1} << 31))
        return Err_outOfMemory;  // no part body of 2 GiB is held in memory
    // The spare 5 bytes match the loop's demand for at least 5 free bytes before each decode call,
    // so a body that fits its estimate need not grow the buffer early.
    std::size_t capacity = static_cast<std::size_t>(estimate) + 5;
    auto* buffer = static_cast<std::uint8_t*>(Heap_alloc(capacity));
    if (buffer == nullptr)
        return Err_outOfMemory;
    MimeStreamDecoder decode = MimePart_decoderFor(part);
    // The seek takes the 64-bit offset as two halves: 0x100000010 is passed as low 0x10 and high
    // 1.
    ErrorNumber err = Vfs_seek(archive->source, static_cast<std::uint32_t>(part->offset),
                               static_cast<std::uint32_t>(part->offset >> 32));
    // Counts encoded bytes still to be read, while used counts decoded bytes written. The two
    // advance at different rates, so neither can stand in for the other.
    std::uint64_t left = part->length;
    std::size_t used = 0;
    while (err == Err_none && left > 0) {
        // With a capacity of 1000 and 996 bytes used only 4 are free, so the buffer grows to 1100
        // before the decoder runs.
        if (capacity - used < 5) {
            auto* more = static_cast<std::uint8_t*>(Heap_realloc(buffer, capacity + 100));
            if (more == nullptr) {
                err = Err_outOfMemory;
                break;
            }
            buffer = more;
            capacity += 100;
        }
        const std::uint8_t* window = nullptr;
        std::size_t n = 0;
        // The request is capped at the encoded bytes left, and a longer window is cut down below,
        // so that the decoder never sees the boundary or the part that follows.
        std::size_t asked = left < Vfs_maxWindow ? static_cast<std::size_t>(left) : Vfs_maxWindow;
        if ((err = Vfs_read(archive->source, asked, &window, &n)) != Err_none)
            break;
        if (n == 0)
            break;  // the source ended early: what was decoded stays
        if (n > asked)
            n = asked;
        std::size_t consumed = 0, produced = 0;
        err = decode(window, n, buffer + used, capacity - used, &consumed, &produced);
        if (err == Err_none)
            err = Vfs_consume(archive->source, consumed);
        else
            (void)Vfs_consume(archive->source, 0);
        used += produced;
        left -= consumed;
        // A decoder that takes nothing would be handed the same bytes forever. The loop ends
        // instead, and what was decoded so far is returned as a success.
        if (consumed == 0)
            break;
    }
    if (err != Err_none) {
        Heap_free(buffer);
        return err;
    }
    *out = buffer;
    *outLength = used;
    return Err_none;
}

// Sets the stream's MIME type and character-set options from the part.
ErrorNumber setPartOptions(VfsHandle* handle, const MimePart* part)
{
    const VfsScheme* mem = &MemScheme_record;
    char* type = nullptr;
    // A missing header leaves the option unset and is no error. Option 1 receives the content type
    // and option 2 the character set, both widened to UTF-16 first.
    ERR_TRY(Mime_getHeaderChecked(part, MimeHeader_contentType, &type));
    if (type != nullptr) {
        char16_t* text = UStr_dupNarrow(type);
        Heap_free(type);
        if (text == nullptr)
            return Err_outOfMemory;
        (void)mem->setOption(handle, 1, reinterpret_cast<std::uintptr_t>(text));
    }
    char* charset = nullptr;
    ERR_TRY(Mime_getParameterChecked(part, MimeHeader_contentType, MimeParam_charset, &charset));
    if (charset != nullptr) {
        char16_t* text = UStr_dupNarrow(charset);
        Heap_free(charset);
        if (text == nullptr)
            return Err_outOfMemory;
        (void)mem->setOption(handle, 2, reinterpret_cast<std::uintptr_t>(text));
    }
    return Err_none;
}

// Finds the part under the lock, decodes it there if its body was not kept, and opens the result
// as a memory block on the same handle. A URL without an archive binding gives Err_vfsCannotOpen,
// while one that names no part gives Err_vfsOpenUnbound.
ErrorNumber MimeArchive_openPart(VfsHandle* handle, const Url* url, std::uint32_t flags, std::uint32_t* effective,
                                 EngineContext* ctx)
{
    if (effective != nullptr)
        *effective = 0;
    MimeArchive* archive = url != nullptr ? MimeArchive_fromBinding(url->binding) : nullptr;
    if (archive == nullptr)
        return Err_vfsCannotOpen;
    MimePart* part = nullptr;
    std::uint8_t* decoded = nullptr;
    std::size_t decodedLength = 0;
    {
        PalLockGuard guard(&archive->lock);
        // A released source refuses new opens even for parts whose bodies are already in the tree.
        if (archive->source == nullptr)
            return Err_vfsCannotOpen;
        ERR_TRY(MimeArchive_findPart(archive->root, url, &part, ctx));
        if (part == nullptr)
            return Err_vfsOpenUnbound;
        // Decoding has to stay inside the lock because it seeks and reads the shared source; two
        // opens at once would otherwise move each other's position. If the body is absent and the
        // source does not seek, the part opens as an empty block.
        if (part->body == nullptr && archive->decodeAtOpen)
            ERR_TRY(decodeFromSource(archive, part, &decoded, &decodedLength));
    }
    ErrorNumber err = Err_none;
    // The argument after the length tells who owns the block: 0 for a body that the tree keeps, 1
    // for the freshly decoded buffer, which the stream takes over.
    if (part->body != nullptr)
        err = MemScheme_openBlock(ctx, handle, part->body, part->bodyLength, 0, flags & k_partModes, effective);
    else
        err = MemScheme_openBlock(ctx, handle, decoded, decodedLength, 1, flags & k_partModes, effective);
    if (err != Err_none)
        return err;  // an owned buffer is freed by the failed open
    // The stream is already open at this point, so a failure must close it, which also disposes of
    // an owned buffer, and must take back the reported flags.
    if ((err = setPartOptions(handle, part)) != Err_none) {
        (void)MemScheme_record.close(handle);
        if (effective != nullptr)
            *effective = 0;
        return err;
    }
    return Err_none;
}

// MemScheme_openBlock set up this very handle, so the calls below pass it on unchanged; only
// mimeControl answers one code by itself.
ErrorNumber mimeClose(VfsHandle* handle)
{
    return MemScheme_record.close(handle);
}

ErrorNumber mimeRead(VfsHandle* handle, std::size_t maximum, const std::uint8_t** window, std::size_t* length)
{
    return MemScheme_record.read(handle, maximum, window, length);
}

ErrorNumber mimeConsume(VfsHandle* handle, std::size_t count)
{
    return MemScheme_record.consume(handle, count);
}

ErrorNumber mimeTell(VfsHandle* handle, std::uint64_t* position)
{
    return MemScheme_record.tell(handle, position);
}

ErrorNumber mimeSeek(VfsHandle* handle, std::uint32_t low, std::uint32_t high)
{
    return MemScheme_record.seek(handle, low, high);
}

ErrorNumber mimeControl(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer)
{
    // A part is never a secure connection, whatever the archive came over.
    static const std::uint32_t k_notSecure = 0;
    if (code == VfsControl_secure) {
        // The answer carries a pointer, so the value is static and outlives the call.
        answer->word = &k_notSecure;
        return Err_none;
    }
    return MemScheme_record.control(handle, code, answer);
}

ErrorNumber mimeDuplicate(VfsHandle* old, VfsHandle* copy)
{
    return MemScheme_record.duplicate(old, copy);
}

// The URL handed out still belongs to the archive and must not be freed by the caller. It is null,
// with Err_none, when the source gave no final URL.
ErrorNumber MimeScheme_boundUrl(UrlBinding* binding, const Url** url)
{
    *url = nullptr;
    MimeArchive* archive = MimeArchive_fromBinding(binding);
    if (archive == nullptr)
        return Err_badArgument;
    *url = archive->sourceUrl;
    return Err_none;
}

// Closes the source while references to the archive remain. The tree stays, so part URLs can still
// be looked up, but opening one fails from then on. Clearing the pointer and closing under the
// lock keeps this from cutting into a decode in progress.
void MimeScheme_releaseSource(UrlBinding* binding)
{
    MimeArchive* archive = MimeArchive_fromBinding(binding);
    if (archive == nullptr)
        return;
    VfsHandle* source = nullptr;
    {
        PalLockGuard guard(&archive->lock);
        source = archive->source;
        archive->source = nullptr;
        (void)Vfs_close(source);
    }
}

const VfsScheme k_mimeScheme = {
    .name = "Mime",
    .flags = 0,
    .open = MimeArchive_openPart,
    .close = mimeClose,
    .read = mimeRead,
    .consume = mimeConsume,
    .tell = mimeTell,
    .seek = mimeSeek,
    .control = mimeControl,
    .duplicate = mimeDuplicate,
    .boundUrl = MimeScheme_boundUrl,
    .releaseSource = MimeScheme_releaseSource,
};

}  // namespace

// ---------------------------------------------------------------------------
// Archive life

ErrorNumber MimeArchive_open(EngineContext* ctx, VfsHandle* source, MimeArchive** out)
{
    if (out == nullptr) {
        (void)Vfs_close(source);
        return Err_nullArgument;
    }
    *out = nullptr;
    if (source == nullptr)
        return Err_nullArgument;
    // Zeroed memory matters: if a later step fails, MimeArchive_release runs on a record whose
    // root and sourceUrl may still be null.
    auto* archive = static_cast<MimeArchive*>(Heap_calloc(1, sizeof(MimeArchive)));
    if (archive == nullptr) {
        (void)Vfs_close(source);
        return Err_outOfMemory;
    }
    // Until the lock exists MimeArchive_release cannot be used, because it enters the lock; this
    // path therefore frees the record and closes the source by hand.
    if (ErrorNumber err = PalLock_init(ctx, &archive->lock); err != Err_none) {
        Heap_free(archive);
        (void)Vfs_close(source);
        return err;
    }
    archive->binding = UrlBinding{bindingAddRef, bindingRelease, VfsScheme_mime};
    archive->references = 1;
    // From here on the archive owns the source, and a single release undoes everything.
    archive->source = source;
    archive->context = ctx;
    // The result of the call below is ignored and flags starts at 0, so a source that reports no
    // flags is treated as one that cannot seek.
    std::uint32_t flags = 0;
    (void)Vfs_getOpenFlags(source, &flags);
    archive->decodeAtOpen = (flags & VfsOpen_randomAccess) != 0 ? 1 : 0;
    // A stream that cannot be read again (network data, or any source that
    // does not seek) leaves its parts' bodies decoded in the tree.
    const bool keepBodies = archive->decodeAtOpen == 0;
    ErrorNumber err = Err_none;
    const Url* final = nullptr;
    (void)Vfs_getFinalUrl(source, &final);
    // No final URL is fine and leaves sourceUrl null; only a failed clone counts as out of memory.
    if (final != nullptr && (archive->sourceUrl = Url_clone(final)) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none)
        err = parseSource(archive, keepBodies, ctx);
    if (err != Err_none) {
        MimeArchive_release(archive);
        return err;
    }
    *out = archive;
    return Err_none;
}

void MimeArchive_addRef(MimeArchive* archive)
{
    if (archive == nullptr)
        return;
    PalLockGuard guard(&archive->lock);
    ++archive->references;
}

void MimeArchive_release(MimeArchive* archive)
{
    if (archive == nullptr)
        return;
    // Entered and left by hand rather than by a guard, because the lock lives in the record freed
    // below and a guard would leave it after that.
    PalLock_enter(&archive->lock);
    std::uint32_t left = --archive->references;
    PalLock_leave(&archive->lock);
    if (left != 0)
        return;
    MimePart_free(archive->root);
    Url_destroy(archive->sourceUrl);
    (void)Vfs_close(archive->source);
    PalLock_destroy(&archive->lock);
    Heap_free(archive);
}

MimeArchive* MimeArchive_fromBinding(UrlBinding* binding)
{
    // Bindings of other kinds are told apart by their addRef pointer, before anything past the
    // binding is read.
    if (binding == nullptr || binding->addRef != bindingAddRef)
        return nullptr;
    return reinterpret_cast<MimeArchive*>(binding);
}

// ---------------------------------------------------------------------------
// Parts and URLs

ErrorNumber MimeArchive_partUrl(const MimePart* part, char16_t** text, EngineContext* ctx)
{
    *text = nullptr;
    char* value = nullptr;
    ERR_TRY(Mime_getHeaderChecked(part, MimeHeader_contentLocation, &value));
    if (value != nullptr) {
        ErrorNumber err = Mime_decodeHeaderText(value, text, ctx);
        Heap_free(value);
        // A location that decodes to null without an error falls through to the Content-ID.
        if (err != Err_none || *text != nullptr)
            return err;
    }
    ERR_TRY(Mime_getHeaderChecked(part, MimeHeader_contentId, &value));
    if (value != nullptr) {
        std::size_t n = std::strlen(value);
        const char* id = value;
        // The closing bracket is overwritten and the opening one skipped through id. Value keeps
        // the start of the allocation, which is what has to be freed.
        if (n >= 2 && value[0] == '<' && value[n - 1] == '>') {
            value[n - 1] = 0;
            ++id;
        }
        char16_t* decoded = nullptr;
        ErrorNumber err = Mime_decodeHeaderText(id, &decoded, ctx);
        Heap_free(value);
        ERR_TRY(err);
        if (decoded != nullptr) {
            std::size_t m = UStr_len(decoded);
            *text = static_cast<char16_t*>(Heap_alloc((m + 5) * sizeof(char16_t)));
            if (*text == nullptr) {
                Heap_free(decoded);
                return Err_outOfMemory;
            }
            std::memcpy(*text, u"cid:", 4 * sizeof(char16_t));
            std::memcpy(*text + 4, decoded, (m + 1) * sizeof(char16_t));
            Heap_free(decoded);
            return Err_none;
        }
    }
    // The prefix has 9 characters and a 64-bit number at most 20 digits, so 32 bytes hold the text
    // and its terminator. Part number 7 becomes "cid:Nimbo7".
    char name[32];
    Format_snprintf(name, sizeof name, "cid:Nimbo%lu", static_cast<unsigned long>(part->number));
    *text = UStr_dupNarrow(name);
    return *text != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber MimeArchive_findPart(MimePart* part, const Url* url, MimePart** found, EngineContext* ctx)
{
    *found = nullptr;
    if (url == nullptr)
        return Err_none;
    // Depth first without recursion: the tree may be as deep as the parser allows.
    for (MimePart* p = part; p != nullptr;) {
        Url* partUrl = nullptr;
        // The URL is built anew for each part visited, and a failure here ends the whole search,
        // even if a later part would have matched.
        ERR_TRY(partUrlParsed(p, &partUrl, ctx));
        bool match = partMatches(partUrl, url);
        Url_destroy(partUrl);
        if (match) {
            *found = p;
            return Err_none;
        }
        if (p->firstChild != nullptr) {
            p = p->firstChild;
            continue;
        }
        // Climbs until a sibling is found, but never above the starting part, which keeps the
        // search inside the subtree. For a root with children A and B, and A1 under A, the order
        // is root, A, A1, B; from B the climb reaches the root and the loop ends.
        while (p != part && p->nextSibling == nullptr)
            p = p->parent;
        p = p == part ? nullptr : p->nextSibling;
    }
    return Err_none;
}

ErrorNumber MimeArchive_findByType(MimePart* part, const char* prefix, MimePart** found)
{
    *found = nullptr;
    if (part == nullptr || prefix == nullptr)
        return Err_none;
    const std::size_t n = std::strlen(prefix);
    for (MimePart* child = part->firstChild; child != nullptr; child = child->nextSibling) {
        char* type = nullptr;
        ERR_TRY(Mime_getHeaderChecked(child, MimeHeader_contentType, &type));
        // Only the first n bytes are compared, so "text/html" also matches "text/html;
        // charset=utf-8". An empty prefix matches the first child that has a Content-Type.
        bool match = type != nullptr && std::strncmp(type, prefix, n) == 0;
        Heap_free(type);
        if (match) {
            *found = child;
            return Err_none;
        }
    }
    // Runs only after no direct child matched. With a multipart/alternative holding text/html,
    // followed by a text/html sibling, the sibling is found first although it comes later in the
    // source.
    for (MimePart* child = part->firstChild; child != nullptr; child = child->nextSibling) {
        ERR_TRY(MimeArchive_findByType(child, prefix, found));
        if (*found != nullptr)
            return Err_none;
    }
    return Err_none;
}

ErrorNumber MimeArchive_rootUrl(MimeArchive* archive, Url** url, const char* preferredType, EngineContext* ctx)
{
    *url = nullptr;
    if (archive == nullptr || archive->root == nullptr)
        return Err_vfsNoRootPart;
    MimePart* root = nullptr;
    ERR_TRY(findRoot(archive->root, preferredType, &root, ctx));
    if (root == nullptr)
        return Err_vfsNoRootPart;
    Url* made = nullptr;
    ERR_TRY(partUrlParsed(root, &made, ctx));
    // A location without a scheme cannot be opened: no usable root.
    std::uint32_t index = 0;
    // The index is not used; the call only checks that some scheme would take the URL. A relative
    // location such as "page.htm" ends here.
    if (Url_getScheme(made) == UrlScheme_none || Vfs_pickScheme(made, &index) != Err_none) {
        Url_destroy(made);
        return Err_vfsNoRootPart;
    }
    // Bound last, so the rejected URLs above are destroyed without ever having been tied to the
    // archive.
    Url_setBinding(made, &archive->binding);
    *url = made;
    return Err_none;
}

int MimeArchive_bindUrl(Url* url, EngineContext* ctx)
{
    if (url == nullptr || url->binding == nullptr)
        return 0;
    MimeArchive* archive = MimeArchive_fromBinding(url->binding);
    MimePart* part = nullptr;
    // A lookup that failed says nothing about whether the part exists, so the binding stays. A
    // binding that is not an archive's skips the lookup, leaves part null and is removed below.
    if (archive != nullptr && MimeArchive_findPart(archive->root, url, &part, ctx) != Err_none)
        return 0;
    if (part != nullptr)
        return 1;
    Url_setBinding(url, nullptr);
    return 0;
}

const VfsScheme* MimeScheme_record()
{
    return &k_mimeScheme;
}

ErrorNumber MimeArchive_registerScheme(EngineContext* ctx)
{
    return Vfs_registerScheme(ctx, VfsScheme_mime, &k_mimeScheme);
}
