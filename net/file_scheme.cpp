// The File scheme: file URLs mapped to folders by host, buffered read and
// write windows over platform files, directory listings and queries.
#include <cstdint>
#include <cstring>

#include "net/vfs_internal.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/ustr.h"

namespace {

// Serves file URLs: a URL becomes a platform path, the path an open PalFile, and this state hangs
// on the handle until close frees it. One buffer serves both directions. Reading keeps its unread
// bytes in [position, end), with filePos as the file offset just behind end; writing gathers fill
// bytes, which flush sends on. Every window handed out must be given back, by consume after a read
// or by commit after a write, before the next read, write, tell or seek, which refuse while it is
// out.
struct FileStream {
    PalFile* file;           // file or directory listing
    std::uint8_t* buffer;    // shared by reading and writing, null until used
    std::size_t capacity;
    std::size_t end;         // reading: valid bytes in buffer
    std::size_t position;    // reading: next unread byte
    std::size_t fill;        // writing: bytes filled
    std::size_t windowStart; // writing: where the window out begins
    std::uint64_t size;      // answer of control code 0
    int readAhead;           // each refill reads 4096 bytes more than asked
    unsigned refills;        // refills since the buffer was last dropped
    int filePosKnown;        // filePos is the file's position (saves a system call per tell)
    int positional;          // reading a file that seeks: reads at filePos, seeks cost no system call
    std::uint64_t filePos;
    int dirty;               // the buffer holds written bytes not yet in the file
    std::uint32_t attributeWord;
};

// Has to stay a multiple of 4: write rounds fill up to 4, and the rounded value must not pass the
// capacity, or the room left would wrap around.
constexpr std::size_t k_writeBuffer = 4096;

// A stream read from start to end is refilled in growing blocks behind the
// windows its caller asks for: the first refills read what is asked, later
// ones double up to 256 KiB, so a long file costs a few large reads instead
// of one small read per window, and a short one keeps a small buffer.
constexpr unsigned k_exactRefills = 4;
constexpr std::size_t k_largestRefill = 256 * 1024;

// Smallest buffer content a refill aims for; 0 leaves the caller's wish alone. Counts 0 to 3 give
// 0, 4 gives 8192, 5 gives 16384, 8 gives 131072, and from 9 on it stays at 262144.
inline std::size_t refillBlock(unsigned refills)
{
    if (refills < k_exactRefills)
        return 0;
    unsigned shift = refills - k_exactRefills;
    return shift >= 5 ? k_largestRefill : std::size_t{8192} << shift;
}
// Kept in the handle's flags, not in FileStream, and shared by read and write windows, so at most
// one window of either sort is out.
constexpr std::uint32_t k_windowOut = VfsOpen_windowOut;

inline FileStream* streamOf(VfsHandle* handle)
{
    return static_cast<FileStream*>(handle->state);
}

// Next multiple of 4, or n itself when it is one: 5 gives 8, 8 gives 8.
inline std::size_t roundUp4(std::size_t n)
{
    return (n + 3) & ~static_cast<std::size_t>(3);
}

// Writes the gathered bytes and moves filePos past them. The buffer is marked empty before the
// write, so a failure is reported once and the same bytes are not sent again by a later tell or
// close. After a failure the real position is uncertain, so filePosKnown is cleared and the next
// tell asks the platform.
ErrorNumber flush(FileStream* s)
{
    if (!s->dirty)
        return 0;
    std::size_t n = s->fill;
    s->dirty = 0;
    s->fill = 0;
    if (n == 0)
        return 0;
    ErrorNumber err = PalFile_write(s->file, s->buffer, n);
    s->filePos += n;
    if (err != 0)
        s->filePosKnown = 0;
    return err;
}

// Forgets the content as well as the memory, so callers must have nothing dirty in it; write
// checks that first.
void dropBuffer(FileStream* s)
{
    Heap_free(s->buffer);
    s->buffer = nullptr;
    s->capacity = s->end = s->position = s->fill = 0;
}

// Folder of a host, "" for root; null for an unknown host.
const char* hostFolder(const char16_t* host, bool* isLocalhost)
{
    *isLocalhost = false;
    if (UStr_compare(host, u"root") == 0)
        return "";
    const char* name = nullptr;
    if (UStr_compare(host, u"localhost") == 0) {
        name = "NIMBO_DIRECTORY";
        *isLocalhost = true;
    } else if (UStr_compare(host, u"home") == 0) {
        name = "NIMBO_FSROOT";
    } else if (UStr_compare(host, u"resource") == 0) {
        name = "NIMBO_DIRECTORY_RO";
    } else {
        // Null must stay distinct from "": mapUrl takes "" to mean that no folder is put in front
        // of the path.
        return nullptr;
    }
    const char* value = Pal_getenv(name);
    return value != nullptr ? value : "";
}

// New path of a decoded path ('\\' counts as '/') with "." and ".." resolved:
// "/" followed by the segments. Sets *outside when ".." would climb above the
// start; null then, or when memory fails.
char16_t* canonicalise(const char16_t* path, bool* outside)
{
    *outside = false;
    std::size_t n = UStr_len(path);
    // Two extra units are enough: one for the terminator and one for a leading '/' that the input
    // may lack. "a/b" (3 units) becomes "/a/b" plus the terminator, 5 units.
    auto* result = static_cast<char16_t*>(Heap_alloc((n + 2) * sizeof(char16_t)));
    if (result == nullptr)
        return nullptr;
    auto isSlash = [](char16_t c) { return c == u'/' || c == u'\\'; };
    std::size_t out = 0;  // result[0, out) so far, without a final '/'
    const char16_t* in = path;
    while (*in != 0) {
        while (isSlash(*in))
            ++in;
        const char16_t* seg = in;
        while (*in != 0 && !isSlash(*in))
            ++in;
        std::size_t k = static_cast<std::size_t>(in - seg);
        // An empty segment turns up only when the path ends in slashes, since runs of them were
        // skipped above.
        if (k == 0 || (k == 1 && seg[0] == u'.'))
            continue;
        // Takes back the last segment written. For "/a/b/../c" the result holds "/a/b" with out 4;
        // the loop stops at out 3, the step after it leaves 2, that is "/a", and "c" then makes
        // "/a/c".
        if (k == 2 && seg[0] == u'.' && seg[1] == u'.') {
            if (out == 0) {
                Heap_free(result);
                *outside = true;
                return nullptr;
            }
            // Needs no lower bound: whenever out is above 0, result[0] is a '/'.
            while (result[out - 1] != u'/')
                --out;
            --out;  // the '/' before the dropped segment
            continue;
        }
        result[out++] = u'/';
        std::memcpy(result + out, seg, k * sizeof(char16_t));
        out += k;
    }
    // Nothing is left of paths such as "", "/" or "/a/..", which all name the start itself.
    if (out == 0)
        result[out++] = u'/';
    result[out] = 0;
    return result;
}

// Picks the folder from the host, resolves the path on its own and only then joins the two, so
// ".." is judged against the folder's top and cannot eat into the folder's name. With folder
// "/data/" the path "/a/../b" gives "/data/b". On success the caller owns *path and frees it with
// Heap_free; on failure it stays null.
ErrorNumber mapUrl(const Url* url, char16_t** path)
{
    *path = nullptr;
    if (url == nullptr || url->authority == nullptr)
        return Err_vfsCannotServe;
    bool isLocalhost = false;
    // An empty host ("file:///etc/hosts", as every program on this system
    // writes a file URL) is the host "root".
    const char* folder = url->authority[0] == 0 ? "" : hostFolder(url->authority, &isLocalhost);
    if (folder == nullptr)
        return Err_vfsUnknownHost;
    char16_t* decoded = nullptr;
    if (!Url_getPart(url, UrlPart_path, &decoded) || decoded == nullptr)
        return Err_outOfMemory;
    bool outside = false;
    char16_t* canonical = canonicalise(decoded, &outside);
    Heap_free(decoded);
    // canonicalise returns null for two reasons, and outside tells them apart.
    if (canonical == nullptr)
        return outside ? Err_vfsOutsideRoot : Err_outOfMemory;
    decoded = canonical;
    std::size_t fn = std::strlen(folder);
    // The canonical path brings its own leading '/', so the folder's trailing ones go; a folder of
    // slashes alone ends up as no folder.
    while (fn > 0 && folder[fn - 1] == '/')
        --fn;
    if (fn == 0) {
        *path = decoded;
        return 0;
    }
    // The device folder is made on first use.
    if (isLocalhost)
        (void)PalFile_makeDirectories(folder);
    // Only the first fn bytes are converted, which leaves the trimmed slashes out.
    char16_t* prefix = PalFile_nameToUtf16(folder, fn);
    if (prefix == nullptr) {
        Heap_free(decoded);
        return Err_outOfMemory;
    }
    std::size_t pn = UStr_len(prefix);
    // A path of "/" names the folder itself.
    std::size_t dn = (decoded[0] == u'/' && decoded[1] == 0) ? 0 : UStr_len(decoded);
    auto* joined = static_cast<char16_t*>(Heap_alloc((pn + dn + 1) * sizeof(char16_t)));
    if (joined != nullptr) {
        std::memcpy(joined, prefix, pn * sizeof(char16_t));
        std::memcpy(joined + pn, decoded, dn * sizeof(char16_t));
        joined[pn + dn] = 0;
    }
    // Both parts are released whether or not the joined buffer could be had.
    Heap_free(prefix);
    Heap_free(decoded);
    if (joined == nullptr)
        return Err_outOfMemory;
    *path = joined;
    return 0;
}

// ---------------------------------------------------------------------------
// Slots

ErrorNumber FileScheme_openPath(VfsHandle* handle, char16_t* path, std::uint32_t flags, std::uint32_t* effective,
                                EngineContext* ctx)
{
    // Takes over path and frees it on every way out, so callers must not touch it afterwards. The
    // zeroed memory is the valid start state: no buffer, nothing dirty, filePos 0 and no refills
    // counted.
    auto* s = static_cast<FileStream*>(Heap_calloc(1, sizeof(FileStream)));
    if (s == nullptr) {
        Heap_free(path);
        return Err_outOfMemory;
    }
    ErrorNumber err = PalFile_open(ctx, &s->file, path, flags & 15u);
    Heap_free(path);
    if (err != 0) {
        Heap_free(s);
        return err;
    }
    s->readAhead = (flags & VfsOpen_readAhead) ? 1 : 0;
    // Reading and writing start at 0; appending starts at the end. A file
    // read that can seek (not a pipe) is read at positions of its own.
    s->filePosKnown = (flags & VfsOpen_append) == 0 && (flags & VfsOpen_directory) == 0;
    std::uint64_t at = 0;
    // The tell is a probe: its success marks a file with positions. It runs only for plain
    // reading, and its result is not kept, because filePos already starts at 0.
    s->positional = (flags & 15u) == VfsOpen_read && PalFile_tell(s->file, &at) == 0;
    handle->state = s;
    *effective = flags;
    return 0;
}

ErrorNumber FileScheme_open(VfsHandle* handle, const Url* url, std::uint32_t flags, std::uint32_t* effective,
                            EngineContext* ctx)
{
    *effective = 0;
    char16_t* path = nullptr;
    ErrorNumber err = FileScheme_mapHost(url, &path, ctx);
    if (err != 0)
        return err;
    // openPath now owns path, so nothing is freed here even if it fails.
    return FileScheme_openPath(handle, path, flags, effective, ctx);
}

// Releases everything even when a step fails and returns the first error in this order: window
// still out, flush, platform close. A handle without state gives 0, so closing twice does no harm.
ErrorNumber FileScheme_close(VfsHandle* handle)
{
    FileStream* s = streamOf(handle);
    if (s == nullptr)
        return 0;
    // Must come before the buffer is freed and the file closed; bytes already committed are
    // written even if a window is still out.
    ErrorNumber flushed = flush(s);
    ErrorNumber err = (handle->flags & k_windowOut) ? Err_vfsWindowOut : flushed;
    handle->flags &= ~k_windowOut;
    Heap_free(s->buffer);
    ErrorNumber closed = PalFile_close(s->file);
    if (err == 0)
        err = closed;
    Heap_free(s);
    handle->state = nullptr;
    return err;
}

// The window holds all unread bytes, so it may be longer than maximum, or shorter when the file
// yields less. Length 0 means that nothing was buffered and the read added nothing. The caller may
// read the window until it consumes it.
ErrorNumber FileScheme_read(VfsHandle* handle, std::size_t maximum, const std::uint8_t** window,
                            std::size_t* length)
{
    *window = nullptr;
    *length = 0;
    if (handle->flags & k_windowOut)
        return Err_vfsWindowOut;
    FileStream* s = streamOf(handle);
    std::size_t buffered = s->end - s->position;
    std::size_t wanted = maximum;
    // With read-ahead the refill fetches Vfs_maxWindow new bytes on top of the unread ones, or
    // more if the block below is larger.
    if (s->readAhead && buffered < maximum)
        wanted = buffered + Vfs_maxWindow;
    // A maximum of 0 still tries for one byte when nothing is buffered, so the window shows
    // whether data follows.
    if (wanted == 0)
        wanted = 1;
    // The block size matters only when the file must be read anyway. On the fifth refill, with
    // nothing buffered and maximum 100, wanted grows to 8192, and later small windows are served
    // from memory.
    if (buffered < wanted) {
        std::size_t block = refillBlock(s->refills);
        if (wanted < block)
            wanted = block;
    }
    if (s->buffer == nullptr) {
        s->buffer = static_cast<std::uint8_t*>(Heap_alloc(wanted));
        if (s->buffer == nullptr)
            return Err_outOfMemory;
        s->capacity = wanted;
        s->end = s->position = 0;
    } else if (s->capacity < wanted) {
        auto* bigger = static_cast<std::uint8_t*>(Heap_alloc(wanted));
        if (bigger == nullptr)
            return Err_outOfMemory;  // the old buffer and its bytes stay
        // Only the unread bytes move over, to the front; consumed ones are lost, so a later seek
        // back cannot use them.
        std::memcpy(bigger, s->buffer + s->position, buffered);
        Heap_free(s->buffer);
        s->buffer = bigger;
        s->capacity = wanted;
        s->position = 0;
        s->end = buffered;
    }
    ErrorNumber err = 0;
    if (buffered < wanted) {
        // The capacity is at least wanted here, so moving the unread bytes to the front always
        // makes room. With capacity 8192, position 8000 and wanted 8192 the 192 unread bytes go to
        // offset 0 and 8000 new ones fit behind them.
        if (s->position + wanted > s->capacity) {
            std::memmove(s->buffer, s->buffer + s->position, buffered);
            s->position = 0;
            s->end = buffered;
        }
        std::size_t count = wanted - buffered;
        // Stops at 9, where refillBlock has reached its largest block, so the counter cannot
        // overflow on a long file.
        if (s->refills < k_exactRefills + 5)
            ++s->refills;
        // count goes in as the room to fill and comes back as the bytes received, which is why end
        // and filePos advance by it afterwards.
        err = s->positional ? PalFile_readAt(s->file, s->filePos, s->buffer + s->end, &count)
                            : PalFile_read(s->file, s->buffer + s->end, &count);
        s->end += count;
        s->filePos += count;
        if (err != 0)
            s->filePosKnown = 0;
        if (err != 0)
            return err;
    }
    *window = s->buffer + s->position;
    *length = s->end - s->position;
    // Set only on success, so a failed read leaves no window to give back.
    handle->flags |= k_windowOut;
    return 0;
}

// Gives the window back and drops its first count bytes; the rest opens the next window. Of a
// window of 100 bytes, consume(30) leaves 70, consume(0) leaves all 100, and a count above 100 is
// taken as 100.
ErrorNumber FileScheme_consume(VfsHandle* handle, std::size_t count)
{
    if ((handle->flags & k_windowOut) == 0)
        return Err_vfsNoWindow;
    FileStream* s = streamOf(handle);
    std::size_t rest = s->end - s->position;
    s->position += count < rest ? count : rest;
    handle->flags &= ~k_windowOut;
    return 0;
}

// Distinguishes a call made with a window out from one that is merely not offered.
ErrorNumber FileScheme_unsupported(VfsHandle* handle, std::uintptr_t* out)
{
    if (out != nullptr)
        *out = 0;
    return (handle->flags & k_windowOut) ? Err_vfsWindowOut : Err_vfsNoOperation;
}

// Hands out free buffer space for the caller to fill; commit then says how much was used. The room
// may be more or less than maximum and is at most 4096, so callers must go by *room and loop for
// longer data.
ErrorNumber FileScheme_write(VfsHandle* handle, std::size_t maximum, std::uint8_t** window, std::size_t* room)
{
    *window = nullptr;
    *room = 0;
    if (handle->flags & k_windowOut)
        return Err_vfsWindowOut;
    FileStream* s = streamOf(handle);
    // Pending bytes go to the file only when the room behind them is too small. With fill 4090 the
    // window would start at 4092 with 4 bytes of room, so a maximum of 100 flushes first and then
    // gets the whole buffer.
    if (s->dirty && s->capacity - roundUp4(s->fill) < maximum) {
        ErrorNumber err = flush(s);
        if (err != 0)
            return err;
    }
    // A buffer that reading left in another size is replaced by one of the write size, but not
    // while it holds unwritten bytes.
    if (s->buffer != nullptr && s->capacity != k_writeBuffer && !s->dirty)
        dropBuffer(s);
    if (s->buffer == nullptr) {
        s->buffer = static_cast<std::uint8_t*>(Heap_alloc(k_writeBuffer));
        if (s->buffer == nullptr)
            return Err_outOfMemory;
        s->capacity = k_writeBuffer;
    }
    if (!s->dirty)
        s->fill = 0;
    // Windows start at a multiple of 4, which can leave a gap of up to 3 bytes after the last
    // committed byte. With fill 5 the window starts at 8 and has 4088 bytes of room.
    s->windowStart = roundUp4(s->fill);
    *window = s->buffer + s->windowStart;
    *room = s->capacity - s->windowStart;
    handle->flags |= k_windowOut;
    return 0;
}

// Takes count bytes of the window into the buffer; the file sees them only at the next flush, from
// write, tell, seek or close. The window is given back even when count is too large, in which case
// none of its bytes are kept.
ErrorNumber FileScheme_commit(VfsHandle* handle, std::size_t count)
{
    if ((handle->flags & k_windowOut) == 0)
        return Err_vfsNoWindow;
    handle->flags &= ~k_windowOut;
    FileStream* s = streamOf(handle);
    if (count > s->capacity - s->windowStart)
        return Err_badArgument;
    // memmove, because the ranges overlap once count exceeds the gap: with fill 5 and window start
    // 8, a commit of 10 moves bytes 8 to 17 down to 5 to 14.
    if (s->windowStart != s->fill)  // close the rounding gap
        std::memmove(s->buffer + s->fill, s->buffer + s->windowStart, count);
    s->fill += count;
    if (count != 0)
        s->dirty = 1;
    return 0;
}

ErrorNumber FileScheme_readDir(VfsHandle* handle, const char16_t** name)
{
    return PalFile_nextEntrySkipDots(streamOf(handle)->file, name);
}

// The caller's position, not the file's: pending writes are flushed so that filePos counts them,
// then the unread bytes are taken off. After a first refill of 8192 bytes with 100 consumed, 8192
// - 8092 gives 100.
ErrorNumber FileScheme_tell(VfsHandle* handle, std::uint64_t* position)
{
    *position = 0;
    if (handle->flags & k_windowOut)
        return Err_vfsWindowOut;
    FileStream* s = streamOf(handle);
    ErrorNumber err = flush(s);
    if (err != 0)
        return err;
    std::uint64_t at = s->filePos;
    // The case after opening for append or after a failed transfer; the platform is asked once and
    // the answer is kept.
    if (!s->filePosKnown) {
        err = PalFile_tell(s->file, &at);
        if (err != 0)
            return err;
        s->filePos = at;
        s->filePosKnown = 1;
    }
    *position = at - (s->end - s->position);
    return 0;
}

// Tries the cheap ways first: no move, then a move inside the buffer, and only then a real jump
// that discards the buffered bytes.
ErrorNumber FileScheme_seek(VfsHandle* handle, std::uint32_t low, std::uint32_t high)
{
    if (handle->flags & k_windowOut)
        return Err_vfsWindowOut;
    FileStream* s = streamOf(handle);
    std::uint64_t current = 0;
    ErrorNumber err = FileScheme_tell(handle, &current);  // flushes pending writes
    if (err != 0)
        return err;
    std::uint64_t target = (static_cast<std::uint64_t>(high) << 32) | low;
    if (target == current)
        return 0;
    std::size_t unread = s->end - s->position;
    // Strictly less: a target right behind the last buffered byte is not in the buffer and goes
    // the long way.
    if (target > current && target - current < unread) {
        s->position += static_cast<std::size_t>(target - current);
        return 0;
    }
    // Consumed bytes stay in front of position until a refill moves them out, so short steps back
    // need no read. With position 300 and current 1300, a target of 1100 sets position to 100.
    if (target < current && current - target <= s->position) {
        s->position -= static_cast<std::size_t>(current - target);
        return 0;
    }
    s->end = s->position = 0;  // the buffer stays for the next read
    s->refills = 0;            // a jump starts small refills again
    // Only the offset is noted, and the next refill reads there. The target is not compared with
    // the file's size, but it must fit a signed 64-bit offset.
    if (s->positional) {
        if (target > static_cast<std::uint64_t>(INT64_MAX))
            return Err_fileSeek;
        s->filePos = target;
        return 0;
    }
    err = PalFile_seek(s->file, low, high);
    // Trusted only if the seek worked; otherwise the next tell replaces it with the platform's
    // answer.
    s->filePos = target;
    s->filePosKnown = err == 0;
    return err;
}

// Answers that are pointers, such as the size, point into the stream's own state: they are valid
// until close, and asking again overwrites them.
ErrorNumber FileScheme_control(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer)
{
    FileStream* s = streamOf(handle);
    switch (code) {
    case VfsControl_size: {
        ErrorNumber err = PalFile_size(s->file, &s->size);
        if (err != 0)
            return err;
        answer->size = &s->size;
        return 0;
    }
    case VfsControl_mimeType:
        return Vfs_mimeTypeOf(handle, &answer->text, nullptr);
    case VfsControl_charset:
        // Succeeds with null: no charset is known for a file.
        answer->text = nullptr;
        return 0;
    case VfsControl_modified:
        // The platform keeps no attribute word for streams.
        s->attributeWord = 0;
        // The word is filled in although the code is refused, so the answer points to a 0 even
        // beside the error.
        answer->word = &s->attributeWord;
        return Err_vfsBadControl;
    case VfsControl_kind: {
        // A directory handle is told apart by the platform's entry kind, where 2 selects the
        // system directory; other handles take their kind from the MIME type lookup.
        if (handle->flags & VfsOpen_directory) {
            std::uint32_t kind = 0;
            ErrorNumber err = PalFile_entryKind(s->file, &kind);
            if (err != 0)
                return err;
            answer->value = kind == 2 ? DocKind_systemDirectory : DocKind_directory;
            return 0;
        }
        std::uint32_t kind = 0;
        ErrorNumber err = Vfs_mimeTypeOf(handle, nullptr, &kind);
        if (err == 0)
            answer->value = kind;
        return err;
    }
    // Accepted without an answer; the caller's VfsAnswer is left untouched.
    case 10:
        return 0;
    default:
        return Err_vfsBadControl;
    }
}

ErrorNumber FileScheme_noOption(VfsHandle*, std::uint32_t, std::uintptr_t)
{
    return Err_vfsBadOption;
}

ErrorNumber FileScheme_makeDirectory(const Url* url, EngineContext* ctx)
{
    char16_t* path = nullptr;
    ErrorNumber err = FileScheme_mapHost(url, &path, ctx);
    if (err != 0)
        return err;
    err = PalFile_makeDirectory(path, 0);
    Heap_free(path);
    return err;
}

ErrorNumber FileScheme_delete(EngineContext* ctx, const Url* url)
{
    char16_t* path = nullptr;
    ErrorNumber err = FileScheme_mapHost(url, &path, ctx);
    if (err != 0)
        return err;
    err = PalFile_delete(ctx, path);
    Heap_free(path);
    return err;
}

// Maps both URLs and calls op with the two paths.
template <typename Op>
ErrorNumber withTwoPaths(EngineContext* ctx, const Url* url, const Url* other, Op op)
{
    // Both start as null because both are released below however far the mapping got; op runs only
    // when both URLs could be mapped.
    char16_t* from = nullptr;
    char16_t* to = nullptr;
    ErrorNumber err = FileScheme_mapHost(url, &from, ctx);
    if (err == 0)
        err = FileScheme_mapHost(other, &to, ctx);
    if (err == 0)
        err = op(from, to);
    Heap_free(from);
    Heap_free(to);
    return err;
}

ErrorNumber FileScheme_rename(EngineContext* ctx, const Url* url, const Url* newUrl)
{
    return withTwoPaths(ctx, url, newUrl,
                        [ctx](const char16_t* a, const char16_t* b) { return PalFile_rename(ctx, a, b); });
}

ErrorNumber FileScheme_copy(EngineContext* ctx, const Url* url, const Url* target)
{
    return withTwoPaths(ctx, url, target,
                        [ctx](const char16_t* a, const char16_t* b) { return PalFile_copy(ctx, a, b); });
}

// Works on the URL without opening a stream. Only kind 10 is served, and *value is already 0 when
// the kind is refused or the mapping fails.
ErrorNumber FileScheme_attributes(const Url* url, std::uint32_t kind, std::uint32_t* value, EngineContext* ctx)
{
    *value = 0;
    if (kind != 10)
        return Err_vfsBadControl;
    char16_t* path = nullptr;
    ErrorNumber err = FileScheme_mapHost(url, &path, ctx);
    if (err != 0)
        return err;
    err = PalFile_attributes(path, value);
    Heap_free(path);
    return err;
}

}  // namespace

ErrorNumber FileScheme_mapHost(const Url* url, char16_t** path, EngineContext*)
{
    // mapUrl writes to *path before it checks anything else, so a null pointer has to be stopped
    // here.
    if (path == nullptr)
        return Err_nullArgument;
    return mapUrl(url, path);
}

// The table through which the stream layer reaches the functions above. Designated initialisers
// must follow the order in which VfsScheme declares its members, so a new slot goes in at its
// declared place.
const VfsScheme FileScheme_record = {
    .name = "File",
    .flags = 0,
    .makeDirectory = FileScheme_makeDirectory,
    .open = FileScheme_open,
    .close = FileScheme_close,
    .read = FileScheme_read,
    .consume = FileScheme_consume,
    .reserved = FileScheme_unsupported,
    .write = FileScheme_write,
    .commit = FileScheme_commit,
    .readDir = FileScheme_readDir,
    .tell = FileScheme_tell,
    .seek = FileScheme_seek,
    .control = FileScheme_control,
    .setOption = FileScheme_noOption,
    .remove = FileScheme_delete,
    .rename = FileScheme_rename,
    .attributes = FileScheme_attributes,
    .copy = FileScheme_copy,
};
