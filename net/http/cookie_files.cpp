// The cookie files: the block file of cookie texts, the index and the policy
// text, their readers over bytes, and where they live in the device folder.
#include "net/http/cookie_files.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/pal_thread.h"
#include "runtime/str.h"

// The file is four magic bytes followed by equal blocks, each a k_header header plus payload
// bytes, and a record is a chain of linked blocks. There are two modes: while not held, every
// operation reads the whole file and a change replaces it at once; while held, image stands in for
// the file. image is non-null exactly while held is true.
struct BlockFile {
    char* path;            // local path, UTF-8
    std::uint32_t payload; // bytes of data per block
    PalLock lock;          // chain operations run one at a time
    // While held, the file's bytes live here and chain operations change
    // them in memory; BlockFile_flush writes them (dirty) as one file.
    std::uint8_t* image;
    std::size_t imageSize;
    bool held;
    // Set by storeBytes and cleared by a successful flush, so a failed flush leaves the changes in
    // memory for another try.
    bool dirty;
};

namespace {

// Each block starts with three 32-bit numbers: the bytes used at offset 0, the next block at 4 and
// the previous block at 8. BlockFile_none marks a missing link.
constexpr std::uint32_t k_header = 12;

// Reads a little-endian number byte by byte, so p needs no alignment and the host's byte order
// does not matter. The bytes 2C 01 00 00 give 300.
std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Counts whole blocks only. With a payload of 100 a block takes 112 bytes, so a size of 340 gives
// 3 blocks and 339 gives 2. Sizes under 4 are handled apart because the unsigned subtraction would
// wrap.
std::uint64_t blockCount(std::size_t size, std::uint32_t payload)
{
    return size < 4 ? 0 : (size - 4) / (k_header + payload);
}

// The whole data file, or null when it cannot be read or has another magic.
// A missing file, or one too short to hold the magic, reads as the magic
// alone: the first write makes it.
std::uint8_t* readFile(const char* path, std::size_t* size, bool* outOfMemory = nullptr)
{
    std::uint8_t* data = nullptr;
    ErrorNumber err = CookieFiles_readWhole(path, BlockFile_maxFile, &data, size);
    if (outOfMemory != nullptr)
        *outOfMemory = err == Err_outOfMemory;
    if (err != 0)
        return nullptr;
    if (data == nullptr || *size < 4) {
        Heap_free(data);
        // Five bytes are the magic and a closing zero; the size reported stays 4, so the result
        // holds no blocks.
        if ((data = static_cast<std::uint8_t*>(Heap_alloc(5))) != nullptr)
            std::memcpy(data, "Cook", 5);
        else if (outOfMemory != nullptr)
            *outOfMemory = true;
        *size = 4;
        // Null here when the allocation failed, although *size is already 4, so callers must test
        // the pointer.
        return data;
    }
    if (std::memcmp(data, "Cook", 4) != 0) {
        Heap_free(data);
        return nullptr;
    }
    return data;
}

}  // namespace

// A path that is missing, not a regular file or cannot be opened gives Err_none with *data null,
// while an empty file gives a one-byte buffer with size 0. On success the caller owns the buffer
// and frees it with Heap_free; on failure *data stays null.
ErrorNumber CookieFiles_readWhole(const char* path, std::size_t limit, std::uint8_t** data, std::size_t* size)
{
    *data = nullptr;
    *size = 0;
    if (!PalFile_isRegularFile(path))
        return Err_none;
    PalFile* file = nullptr;
    if (ErrorNumber opened = PalFile_openPath(nullptr, &file, path, 1); opened != 0)
        return opened == Err_outOfMemory ? opened : Err_none;
    std::uint64_t total = 0;
    ErrorNumber err = PalFile_size(file, &total);
    // Checked before the allocation, so the limit also bounds how much memory a large file can
    // claim.
    if (err == 0 && total > limit)
        err = Err_fileSize;
    std::uint8_t* buffer = nullptr;
    if (err == 0 && (buffer = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(total) + 1))) == nullptr)
        err = Err_outOfMemory;
    // Goes in as the number of bytes wanted and comes back as the number read; a short read counts
    // as Err_fileSize rather than passing as a shorter file.
    std::size_t got = static_cast<std::size_t>(total);
    if (err == 0 && total > 0 && (err = PalFile_read(file, buffer, &got)) == 0 && got != total)
        err = Err_fileSize;
    (void)PalFile_close(file);
    if (err != 0) {
        Heap_free(buffer);
        return err;
    }
    buffer[total] = 0;
    *data = buffer;
    *size = static_cast<std::size_t>(total);
    return Err_none;
}

// Joins the configured folder and file name into a file URL and lets Vfs_localPath turn it into a
// local path. The caller frees the result; null means that some step failed.
char* CookieFiles_path(EngineContext* ctx, const char16_t* name, const char16_t* defaultName)
{
    PalConfig* config = ctx != nullptr ? ctx->config : nullptr;
    char16_t* folder = PalConfig_getString(ctx, config, u"Paths", u"Cookies", u"nimbo_dir/");
    char16_t* file = PalConfig_getString(ctx, config, u"Paths", name, defaultName);
    char* folder8 = folder != nullptr ? PalFile_nameToUtf8(folder) : nullptr;
    char* file8 = file != nullptr ? PalFile_nameToUtf8(file) : nullptr;
    Heap_free(folder);
    Heap_free(file);
    char* result = nullptr;
    if (folder8 != nullptr && file8 != nullptr) {
        const char* f = folder8;
        // The format below already supplies the slash after the host, so one leading separator is
        // dropped here.
        if (*f == '/' || *f == '\\')
            f++;
        std::size_t n = std::strlen(f);
        const bool slash = n > 0 && (f[n - 1] == '/' || f[n - 1] == '\\');
        // The fixed prefix takes 17 characters, the optional slash 1 and the closing zero 1, so 20
        // leaves one byte spare.
        std::size_t size = 20 + n + std::strlen(file8);
        char* text = static_cast<char*>(Heap_alloc(size));
        if (text != nullptr) {
            // The folder "nimbo_dir/" already ends in a slash and gets no second one; an empty
            // folder gets none either, as the slash after the host serves.
            std::snprintf(text, size, "file://localhost/%s%s%s", f, slash || n == 0 ? "" : "/", file8);
            char16_t* wide = PalFile_nameToUtf16(text, std::strlen(text));
            Url* url = wide != nullptr ? Url_create(wide) : nullptr;
            char16_t* local = nullptr;
            if (url != nullptr && Vfs_localPath(ctx, url, &local) == 0 && local != nullptr)
                result = PalFile_nameToUtf8(local);
            Heap_free(local);
            Url_destroy(url);
            Heap_free(wide);
            Heap_free(text);
        }
    }
    Heap_free(folder8);
    Heap_free(file8);
    return result;
}

// Tells whether a regular file is there that the block file code would not accept as its own. A
// missing file is not foreign, and neither is one shorter than the magic, which readFile treats as
// empty.
bool CookieFiles_isForeign(const char* path)
{
    if (path == nullptr || !PalFile_isRegularFile(path))
        return false;
    // Read without the engine heap, so that a failing allocation never makes
    // a good file look foreign.
    std::FILE* f = std::fopen(path, "rb");
    // A file that exists but cannot be opened counts as foreign, since its contents are unknown.
    if (f == nullptr)
        return true;
    char magic[4] = {};
    const std::size_t n = std::fread(magic, 1, 4, f);
    bool foreign = n == 4 && std::memcmp(magic, "Cook", 4) != 0;
    if (!foreign && std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        // ftell reports failure as a negative number, which must be caught before the cast makes
        // it a huge unsigned one. A file of exactly BlockFile_maxFile bytes still passes, as it
        // does in CookieFiles_readWhole.
        foreign = size < 0 || static_cast<unsigned long>(size) > BlockFile_maxFile;
    }
    std::fclose(f);
    return foreign;
}

// Writes first and creates the parent folder only if that fails, then tries once more. The data
// stays the caller's in every case.
ErrorNumber CookieFiles_replace(const char* path, const void* data, std::size_t size)
{
    if (path == nullptr)
        return Err_fileWrite;
    if (PalFile_replaceWhole(path, data, size) == 0)
        return Err_none;
    // The folder is made on the first write (mode 0700).
    char* folder = Str_dup(path);
    if (folder == nullptr)
        return Err_outOfMemory;
    char* cut = std::strrchr(folder, '/');
    ErrorNumber err = Err_fileWrite;
    // For "/a/b/c" the folder made is "/a/b". A path with no slash, or with only a leading one,
    // has no folder to make and keeps Err_fileWrite.
    if (cut != nullptr && cut != folder) {
        *cut = 0;
        if (PalFile_makeDirectories(folder) == 0)
            err = PalFile_replaceWhole(path, data, size);
    }
    Heap_free(folder);
    return err;
}

// ---------------------------------------------------------------------------
// The block file

namespace {

// The file's bytes as a new buffer (the held image copied, or the file read).
std::uint8_t* loadBytes(BlockFile* file, std::size_t* size, bool* outOfMemory = nullptr)
{
    if (outOfMemory != nullptr)
        *outOfMemory = false;
    if (!file->held)
        return readFile(file->path, size, outOfMemory);
    // A copy rather than the image itself, so an operation that fails halfway leaves the held
    // image as it was.
    auto* copy = static_cast<std::uint8_t*>(Heap_alloc(file->imageSize + 1));
    if (copy == nullptr) {
        if (outOfMemory != nullptr)
            *outOfMemory = true;
        return nullptr;
    }
    std::memcpy(copy, file->image, file->imageSize);
    copy[file->imageSize] = 0;
    *size = file->imageSize;
    return copy;
}

// Takes data (size bytes) as the file's new bytes: the held image, or the
// file replaced at once. 0 or the write's error.
ErrorNumber storeBytes(BlockFile* file, std::uint8_t* data, std::size_t size)
{
    // data belongs to this function from here on, whether it succeeds or not: it is freed after
    // the write or becomes the image. Callers must not touch it afterwards.
    if (!file->held) {
        ErrorNumber err = CookieFiles_replace(file->path, data, size);
        Heap_free(data);
        return err;
    }
    Heap_free(file->image);
    file->image = data;
    file->imageSize = size;
    file->dirty = true;
    return Err_none;
}

}  // namespace

// Loads the file into memory so that a run of chain operations costs one read and one write. Holds
// are not counted: a second call just returns true, and a single BlockFile_letGo ends the hold.
// False means the file could not be read or has another magic, and the file then stays in direct
// mode.
bool BlockFile_hold(BlockFile* file)
{
    if (file == nullptr)
        return false;
    PalLockGuard guard(&file->lock);
    if (file->held)
        return true;
    std::size_t size = 0;
    std::uint8_t* data = readFile(file->path, &size);
    if (data == nullptr)
        return false;
    file->image = data;
    file->imageSize = size;
    file->held = true;
    file->dirty = false;
    return true;
}

// Writes the held image and keeps holding it. With nothing held or nothing changed it returns
// Err_none without touching the disk.
ErrorNumber BlockFile_flush(BlockFile* file)
{
    if (file == nullptr)
        return Err_none;
    PalLockGuard guard(&file->lock);
    if (!file->held || !file->dirty)
        return Err_none;
    ErrorNumber err = CookieFiles_replace(file->path, file->image, file->imageSize);
    if (err == Err_none)
        file->dirty = false;
    return err;
}

// Writes pending changes, then drops the image and returns to direct mode. The result of that
// write is not reported here; BlockFile_flush reports it.
void BlockFile_letGo(BlockFile* file)
{
    if (file == nullptr)
        return;
    PalLockGuard guard(&file->lock);
    if (!file->held)
        return;
    if (file->dirty)
        (void)CookieFiles_replace(file->path, file->image, file->imageSize);
    Heap_free(file->image);
    file->image = nullptr;
    file->imageSize = 0;
    file->held = false;
    file->dirty = false;
}

// Follows a chain through bytes in memory and joins the used parts. Returns 0 with a buffer the
// caller frees, -1 for a damaged chain or -2 when memory fails. Starting at BlockFile_none is an
// empty chain: 0 with *bytes null.
int BlockFile_chainOfBytes(const std::uint8_t* data, std::size_t size, std::uint32_t payload, std::uint32_t first,
                           char** bytes, std::size_t* length)
{
    *bytes = nullptr;
    *length = 0;
    if (first == BlockFile_none)
        return 0;
    const std::uint64_t blocks = blockCount(size, payload);
    char* out = static_cast<char*>(Heap_alloc(1));
    if (out == nullptr)
        return -2;
    out[0] = 0;
    std::size_t n = 0;
    std::uint32_t at = first;
    // A chain has no more links than the file has blocks: more is a loop.
    for (std::uint64_t steps = 0;; steps++) {
        // With 3 blocks linked 0, 1, 0 and so on, steps 0 to 2 are read and step 3 gives -1. The
        // test on at also keeps the header read below inside the data.
        if (at >= blocks || steps >= blocks) {
            Heap_free(out);
            return -1;
        }
        // With a payload of 100, block 2 starts at 4 + 2 * 112 = 228.
        const std::uint8_t* h = data + 4 + static_cast<std::uint64_t>(at) * (k_header + payload);
        const std::uint32_t used = get32(h), next = get32(h + 4);
        // A used count above the payload would copy bytes of the following block or past the end,
        // and the record limit bounds the growth of out.
        if (used > payload || next == at || n + used > BlockFile_maxRecord) {
            Heap_free(out);
            return -1;
        }
        // The extra byte keeps the result zero-terminated after every block. When the call fails
        // the old buffer is still owned here and must be freed.
        char* grown = static_cast<char*>(Heap_realloc(out, n + used + 1));
        if (grown == nullptr) {
            Heap_free(out);
            return -2;
        }
        out = grown;
        std::memcpy(out + n, h + k_header, used);
        n += used;
        out[n] = 0;
        if (next == BlockFile_none)
            break;
        at = next;
    }
    *bytes = out;
    *length = n;
    return 0;
}

// Reads the file once only to check that it can serve as a block file; the bytes are dropped and
// nothing is written. Null for a null name, a zero payload, a file readFile rejects, or failing
// memory or lock.
BlockFile* BlockFile_open(const char* name, std::uint32_t payload, EngineContext* ctx)
{
    char* path = name != nullptr && payload != 0 ? Str_dup(name) : nullptr;
    if (path == nullptr)
        return nullptr;
    std::size_t size = 0;
    std::uint8_t* data = readFile(path, &size);
    auto* file = data != nullptr ? static_cast<BlockFile*>(Heap_alloc(sizeof(BlockFile))) : nullptr;
    Heap_free(data);
    if (file == nullptr) {
        Heap_free(path);
        return nullptr;
    }
    // Heap_alloc gives raw memory, so the object is constructed in place before its lock is set
    // up.
    new (file) BlockFile{path, payload, {}, nullptr, 0, false, false};
    if (PalLock_init(ctx, &file->lock) != 0) {
        Heap_free(path);
        Heap_free(file);
        return nullptr;
    }
    return file;
}

void BlockFile_close(BlockFile* file)
{
    if (file == nullptr)
        return;
    // Must come before the lock is destroyed, because it takes the lock and writes changes still
    // waiting.
    BlockFile_letGo(file);
    PalLock_destroy(&file->lock);
    Heap_free(file->path);
    Heap_free(file);
}

// Stores bytes as a new chain and returns its first block number, which is what the read and free
// functions take. BlockFile_none stands for every failure, and also for an empty or oversized
// record.
std::uint32_t BlockFile_writeChain(BlockFile* file, const void* bytes, std::size_t length)
{
    if (file == nullptr || length == 0 || length > BlockFile_maxRecord)
        return BlockFile_none;
    PalLockGuard guard(&file->lock);
    std::size_t size = 0;
    std::uint8_t* data = loadBytes(file, &size);
    if (data == nullptr)
        return BlockFile_none;
    const std::uint32_t payload = file->payload, stride = k_header + payload;
    const std::uint64_t blocks = blockCount(size, payload);
    // Rounds up: 250 bytes with a payload of 100 need 3 blocks.
    const std::size_t needed = (length + payload - 1) / payload;
    // The free blocks first, in order, then new ones at the end.
    std::uint32_t* chosen = static_cast<std::uint32_t*>(Heap_alloc(needed * sizeof(std::uint32_t)));
    std::size_t have = 0;
    for (std::uint64_t i = 0; chosen != nullptr && i < blocks && have < needed; i++) {
        const std::uint8_t* h = data + 4 + i * stride;
        // The mark of a free block, as BlockFile_freeChain leaves it. A block of a written chain
        // never looks like this, because each one has at least one used byte.
        if (get32(h) == 0 && get32(h + 4) == BlockFile_none && get32(h + 8) == BlockFile_none)
            chosen[have++] = static_cast<std::uint32_t>(i);
    }
    const std::uint64_t extra = needed - have;
    // Block numbers must stay below BlockFile_none, which would otherwise read as the end of a
    // chain.
    if (chosen == nullptr || blocks + extra >= BlockFile_none ||
        4 + (blocks + extra) * stride > BlockFile_maxFile) {
        Heap_free(chosen);
        Heap_free(data);
        return BlockFile_none;
    }
    const std::size_t newSize = static_cast<std::size_t>(4 + (blocks + extra) * stride);
    auto* grown = static_cast<std::uint8_t*>(Heap_realloc(data, newSize));
    if (grown == nullptr) {
        Heap_free(chosen);
        Heap_free(data);
        return BlockFile_none;
    }
    data = grown;
    // Bytes after the last whole block (a cut write) are dropped.
    for (std::uint64_t i = 0; i < extra; i++)
        chosen[have++] = static_cast<std::uint32_t>(blocks + i);
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t k = 0; k < needed; k++) {
        std::uint8_t* h = data + 4 + static_cast<std::uint64_t>(chosen[k]) * stride;
        // Every block but the last is full: 250 bytes split into 100, 100 and 50.
        const std::size_t used = k + 1 < needed ? payload : length - k * payload;
        put32(h, static_cast<std::uint32_t>(used));
        // For chosen blocks 1, 4 and 5, block 4 gets 5 as its next and 1 as its previous block;
        // the two ends of the chain get BlockFile_none.
        put32(h + 4, k + 1 < needed ? chosen[k + 1] : BlockFile_none);
        put32(h + 8, k > 0 ? chosen[k - 1] : BlockFile_none);
        std::memcpy(h + k_header, in + k * payload, used);
        // Clears the rest of the payload, as newly grown memory is not zeroed and would otherwise
        // reach the file.
        std::memset(h + k_header + used, 0, payload - used);
    }
    const std::uint32_t first = chosen[0];
    Heap_free(chosen);
    return storeBytes(file, data, newSize) == 0 ? first : BlockFile_none;
}

// Uses the result codes of BlockFile_chainOfBytes, with -1 also for an unreadable file. An empty
// chain gives 0 even when file is null.
int BlockFile_readChain(BlockFile* file, std::uint32_t first, char** bytes, std::size_t* length)
{
    *bytes = nullptr;
    *length = 0;
    if (first == BlockFile_none)
        return 0;
    if (file == nullptr)
        return -1;
    PalLockGuard guard(&file->lock);
    std::size_t size = 0;
    bool outOfMemory = false;
    // The held image is read in place, without a copy, because the lock stays taken until the
    // bytes have been joined. Only a buffer read from disk is freed below.
    std::uint8_t* data = file->held ? file->image : readFile(file->path, &size, &outOfMemory);
    if (file->held)
        size = file->imageSize;
    if (data == nullptr)
        return outOfMemory ? -2 : -1;
    int result = BlockFile_chainOfBytes(data, size, file->payload, first, bytes, length);
    if (!file->held)
        Heap_free(data);
    return result;
}

// Reads the chain in full, so a damaged one counts as having no data, and so does one that cannot
// be read for lack of memory.
int BlockFile_hasData(BlockFile* file, std::uint32_t first)
{
    char* bytes = nullptr;
    std::size_t length = 0;
    int ok = BlockFile_readChain(file, first, &bytes, &length) == 0 && length > 0;
    Heap_free(bytes);
    return ok ? 1 : 0;
}

// Marks each block of the chain as free and wipes its payload. The file keeps its size, and
// BlockFile_writeChain reuses the blocks.
void BlockFile_freeChain(BlockFile* file, std::uint32_t first)
{
    if (file == nullptr || first == BlockFile_none)
        return;
    PalLockGuard guard(&file->lock);
    std::size_t size = 0;
    std::uint8_t* data = loadBytes(file, &size);
    if (data == nullptr)
        return;
    const std::uint32_t stride = k_header + file->payload;
    const std::uint64_t blocks = blockCount(size, file->payload);
    bool changed = false;
    std::uint32_t at = first;
    for (std::uint64_t steps = 0; at < blocks && steps < blocks; steps++) {
        std::uint8_t* h = data + 4 + static_cast<std::uint64_t>(at) * stride;
        // Taken before the header is overwritten, as the link is gone afterwards.
        const std::uint32_t next = get32(h + 4);
        const bool wasFree = get32(h) == 0 && next == BlockFile_none && get32(h + 8) == BlockFile_none;
        // Freeing a chain twice therefore changes nothing and causes no write. It also ends a
        // loop: in 0, 1, 0 the third visit finds block 0 already free.
        if (wasFree)
            break;
        put32(h, 0);
        put32(h + 4, BlockFile_none);
        put32(h + 8, BlockFile_none);
        std::memset(h + k_header, 0, file->payload);
        changed = true;
        if (next == at)
            break;
        at = next;
    }
    if (changed)
        (void)storeBytes(file, data, size);
    else
        Heap_free(data);
}

// ---------------------------------------------------------------------------
// Index and policies

ErrorNumber CookieIndex_parse(const std::uint8_t* data, std::size_t size, CookieIndexEntry** entries,
                              std::uint32_t* count)
{
    *entries = nullptr;
    *count = 0;
    // An empty index is valid and gives no entries, with *entries left null.
    if (size == 0)
        return Err_none;
    // An entry takes 20 bytes, so 60 bytes are 3 entries while 50 count as damage. The upper bound
    // keeps the count within 32 bits.
    if (size % 20 != 0 || size / 20 >= 0x10000000u)
        return Err_cookieIndexDamaged;
    const std::size_t n = size / 20;
    auto* out = static_cast<CookieIndexEntry*>(Heap_alloc(n * sizeof(CookieIndexEntry)));
    if (out == nullptr)
        return Err_outOfMemory;
    for (std::size_t i = 0; i < n; i++) {
        const std::uint8_t* p = data + 20 * i;
        // Five little-endian numbers fill the fields in their declared order; their values are not
        // checked here.
        out[i] = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
    }
    *entries = out;
    *count = static_cast<std::uint32_t>(n);
    return Err_none;
}

// Calls visit for each line made of a policy word, blanks and a host. "BLOCK example.com" gives
// policy 1 and a length of 11. host points into text and is not zero-terminated, so visit must go
// by length; blanks at the end of a line stay part of the host.
void CookiePolicies_parse(const char* text, std::size_t size,
                          void (*visit)(void* data, int policy, const char* host, std::size_t length), void* data)
{
    std::size_t i = 0;
    while (i < size) {
        while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            i++;
        std::size_t end = i;
        while (end < size && text[end] != '\r' && text[end] != '\n')
            end++;
        const char* line = text + i;
        const std::size_t n = end - i;
        int policy = 0;
        std::size_t word = 0;
        // The length test keeps the comparison inside the line and requires something after the
        // word.
        if (n > 5 && Str_compareNoCaseN(line, "BLOCK", 5) == 0)
            policy = 1, word = 5;
        else if (n > 7 && Str_compareNoCaseN(line, "CONFIRM", 7) == 0)
            policy = 2, word = 7;
        if (policy != 0 && line[0] != '#') {
            std::size_t h = word;
            while (h < n && (line[h] == ' ' || line[h] == '\t'))
                h++;
            // The word must stand alone: "BLOCKED x" is not a rule.
            if (h > word && h < n)
                visit(data, policy, line + h, n - h);
        }
        // Stops on the line break, which the blank skipping at the top of the loop then passes
        // over together with empty lines and indentation.
        i = end;
    }
}

std::uint32_t Cookie_serverHash(const char* domain)
{
    static constexpr const char* k_generic[] = {"com", "edu", "net", "org",  "gov", "mil",    "int",
                                                "aero", "biz", "coop", "info", "museum", "name", "pro"};
    const std::size_t n = std::strlen(domain);
    const char* suffix = domain;
    if (n >= 4) {
        int needed = 3;
        for (const char* top : k_generic) {
            const std::size_t t = std::strlen(top);
            // The dot must stand right before the name, so "examplecom" does not match. The length
            // test comes first because n - t - 1 would wrap for a domain as short as the name.
            if (n > t && domain[n - t - 1] == '.' && Str_compareNoCaseN(domain + n - t, top, t) == 0)
                needed = 2;
        }
        int dots = 0;
        std::size_t at = n;
        // Walks back from the end and stops before index 0, so a leading dot is not counted as a
        // separator.
        while (at > 1 && dots < needed) {
            at--;
            if (domain[at] == '.')
                dots++;
        }
        // at rests on the dot before the wanted labels. With one dot fewer, as in "example.com" or
        // ".example.com", the whole domain is used without its leading dot.
        if (dots == needed)
            suffix = domain + at + 1;
        else if (dots == needed - 1)
            suffix = domain[0] == '.' ? domain + 1 : domain;
    }
    std::uint32_t h = 0;
    // Bytes of 0x80 and above are sign-extended explicitly, so the result does not depend on
    // whether char is signed. Overflow wraps at 32 bits, and "ab" gives 97 * 31 + 98 = 3105.
    // Letter case counts here, unlike in the suffix test above.
    for (const char* p = suffix; *p != 0; p++)
        h = h * 31 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    return h;
}
