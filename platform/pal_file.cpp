// Files and directory listings over POSIX descriptors and directory streams.
#include "platform/pal_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "platform/pal_thread.h"

// Gives the engine files, directory listings and path operations over POSIX calls. UTF-16 paths
// pass through systemPath, which relies on the name conversions to bring back the bytes of names
// that are not UTF-8. A PalFile holds either a descriptor or a directory stream, so reading,
// writing and listing first check that they got the right kind; PalFile_close ends both. The
// functions that store whole contents write plain files through a temporary file and a rename, so
// a reader sees the old contents or the new.
struct PalFile {
    int fd;                 // -1 for a listing
    DIR* dir;               // null for a file
    int ended;              // the listing has given its last name
    char16_t* lastName;     // returned last, owned here
    EngineContext* owner;
};

// ---------------------------------------------------------------------------
// Names

char16_t* PalFile_nameToUtf16(const char* bytes, std::size_t length)
{
    if (bytes == nullptr)
        return nullptr;
    if (length > (Heap_maxRequest / sizeof(char16_t)) - 1)
        return nullptr;
    // Every byte gives at most one code unit, every 4-byte sequence two.
    auto* out = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0, o = 0;
    while (i < length) {
        unsigned char c = s[i];
        std::uint32_t cp = 0;
        std::size_t n = 0;
        // The lead byte gives the length of the sequence and its first bits. 0xC0, 0xC1, anything
        // above 0xF4 and a continuation byte cannot start a valid sequence, so they leave n at 0.
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1Fu;
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0Fu;
            n = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07u;
            n = 4;
        }
        // A sequence cut off by the end of the input is not valid, so no byte past length is read.
        bool valid = n != 0 && i + n <= length;
        for (std::size_t k = 1; valid && k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // Three-byte forms below 0x800 and four-byte forms below 0x10000 are overlong, and
        // surrogates have no UTF-8 form. Accepting them would let two different byte names become
        // one text, and the way back could not restore the bytes.
        if (valid && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            valid = false;
        if (!valid) {
            // A stray byte becomes a lone low surrogate that PalFile_nameToUtf8 turns back into
            // the same byte: 0xE9 gives 0xDCE9. ASCII bytes are always valid, so c is at least
            // 0x80 here. Just one byte is passed over, and decoding starts afresh at the next.
            out[o++] = static_cast<char16_t>(0xDC00 + c);
            i += 1;
            continue;
        }
        // U+1F600 leaves 0xF600 after the subtraction, which gives 0xD800 + 0x3D = 0xD83D and
        // 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[o++] = static_cast<char16_t>(cp);
        }
        i += n;
    }
    out[o] = 0;
    return out;
}

char* PalFile_nameToUtf8(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    std::size_t units = 0;
    while (text[units] != 0)
        ++units;
    // A unit needs at most three bytes, and a surrogate pair, which is two units, takes four, so
    // units * 3 + 1 bounds the result.
    if (units > Heap_maxRequest / 3 - 1)
        return nullptr;
    auto* out = static_cast<char*>(Heap_alloc(units * 3 + 1));
    if (out == nullptr)
        return nullptr;
    std::size_t o = 0;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t cp = text[i];
        // At the last unit text[i + 1] is the terminating zero and fails the test. Pairs are tried
        // first, so that a low surrogate with a high one before it is not taken for a kept byte.
        if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {  // bytes below 0x80 are never kept this way
            out[o++] = static_cast<char>(cp - 0xDC00);  // a byte kept from a non-UTF-8 name
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out[o++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            out[o++] = static_cast<char>(0xC0 | (cp >> 6));
            out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out[o++] = static_cast<char>(0xE0 | (cp >> 12));
            out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out[o++] = static_cast<char>(0xF0 | (cp >> 18));
            out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    out[o] = '\0';
    return out;
}

namespace {

// System path of a UTF-16 path: UTF-8, '\' made '/'. Null when memory fails
// or the name cannot be a system name.
char* systemPath(const char16_t* path)
{
    char* bytes = PalFile_nameToUtf8(path);
    if (bytes == nullptr)
        return nullptr;
    for (char* p = bytes; *p != '\0'; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

ErrorNumber PalFile_start(void*)
{
    return 0;
}

void PalFile_emptyHook(void*) {}

ErrorNumber PalFile_open(EngineContext* owner, PalFile** file, const char16_t* path, std::uint32_t mode)
{
    if (file == nullptr)
        return Err_nullArgument;
    *file = nullptr;
    if (path == nullptr)
        return Err_vfsCannotOpen;
    char* name = systemPath(path);
    if (name == nullptr)
        return Err_outOfMemory;
    auto* f = static_cast<PalFile*>(Heap_calloc(1, sizeof(PalFile)));
    if (f == nullptr) {
        Heap_free(name);
        return Err_outOfMemory;
    }
    // The zeroed record would hold descriptor 0, standard input, and PalFile_close after a failed
    // open would close it.
    f->fd = -1;
    f->owner = owner;
    bool ok = false;
    // Opened without blocking, so that a pipe without a peer cannot hang the
    // caller; reads and writes block as usual afterwards.
    switch (mode & 15u) {
    // The low four bits of mode alone choose the case; a value without one leaves ok false and
    // ends in Err_vfsCannotOpen.
    case PalFile_modeRead: {
        f->fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        // A directory can be opened for reading too, so it is turned away here instead of failing
        // at the first read.
        ok = f->fd >= 0 && ::fstat(f->fd, &st) == 0 && !S_ISDIR(st.st_mode);
        break;
    }
    case PalFile_modeAppend:
        // O_APPEND is not set: the position is moved to the end once, and PalFile_seek can still
        // move it for later writes. A pipe has no position, so it fails to open in this mode.
        f->fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        ok = f->fd >= 0 && ::lseek(f->fd, 0, SEEK_END) >= 0;
        break;
    case PalFile_modeWrite:
        f->fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        ok = f->fd >= 0;
        break;
    case PalFile_modeDirectory:
        f->dir = ::opendir(name);
        ok = f->dir != nullptr;
        break;
    default:
        break;
    }
    Heap_free(name);
    if (ok && f->fd >= 0) {
        int flags = ::fcntl(f->fd, F_GETFL);
        ok = flags >= 0 && ::fcntl(f->fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    if (!ok) {
        PalFile_close(f);
        return Err_vfsCannotOpen;
    }
    *file = f;
    return 0;
}

ErrorNumber PalFile_close(PalFile* file)
{
    if (file == nullptr)
        return 0;
    if (file->fd >= 0)
        ::close(file->fd);
    if (file->dir != nullptr)
        ::closedir(file->dir);
    Heap_free(file->lastName);
    Heap_free(file);
    return 0;
}

// ---------------------------------------------------------------------------
// Reading, writing, position

namespace {

// Reads up to want bytes at the file's position (offset < 0) or at offset,
// going on after short reads: callers treat a short answer as the end of the
// file, so the request is filled.
ErrorNumber fillRead(PalFile* file, unsigned char* p, std::size_t want, std::int64_t offset, std::size_t* count)
{
    std::size_t got = 0;
    while (got < want) {
        // read moves the file position and pread leaves it alone, so PalFile_readAt does not
        // disturb a run of PalFile_read calls.
        ssize_t n = offset < 0 ? ::read(file->fd, p + got, want - got)
                               : ::pread(file->fd, p + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Err_fileRead;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    *count = got;
    // The count is set before this, so the bytes are delivered even when the result reports a stop
    // request.
    return PalThread_stopRequested(file->owner);
}

}  // namespace

ErrorNumber PalFile_read(PalFile* file, void* buffer, std::size_t* count)
{
    if (count == nullptr)
        return Err_nullArgument;
    std::size_t want = *count;
    *count = 0;
    if (file == nullptr || file->fd < 0 || (buffer == nullptr && want != 0))
        return Err_fileRead;
    return fillRead(file, static_cast<unsigned char*>(buffer), want, -1, count);
}

ErrorNumber PalFile_readAt(PalFile* file, std::uint64_t offset, void* buffer, std::size_t* count)
{
    if (count == nullptr)
        return Err_nullArgument;
    std::size_t want = *count;
    *count = 0;
    // The last test keeps offset + want within the signed 64-bit range. A larger offset would turn
    // negative in the cast below, and fillRead would take it for a read at the current position.
    if (file == nullptr || file->fd < 0 || (buffer == nullptr && want != 0) ||
        offset > static_cast<std::uint64_t>(INT64_MAX) - want)
        return Err_fileRead;
    return fillRead(file, static_cast<unsigned char*>(buffer), want, static_cast<std::int64_t>(offset), count);
}

ErrorNumber PalFile_write(PalFile* file, const void* data, std::size_t n)
{
    if (file == nullptr || file->fd < 0 || (data == nullptr && n != 0))
        return Err_fileWrite;
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(file->fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return Err_fileWrite;
        }
        if (w == 0)
            return Err_fileWrite;
        done += static_cast<std::size_t>(w);
    }
    return PalThread_stopRequested(file->owner);
}

ErrorNumber PalFile_tell(PalFile* file, std::uint64_t* position)
{
    if (position == nullptr)
        return Err_nullArgument;
    *position = 0;
    if (file == nullptr || file->fd < 0)
        return Err_fileSeek;
    off_t at = ::lseek(file->fd, 0, SEEK_CUR);
    if (at < 0)
        return Err_fileSeek;
    *position = static_cast<std::uint64_t>(at);
    return 0;
}

ErrorNumber PalFile_seek(PalFile* file, std::uint32_t low, std::uint32_t high)
{
    if (file == nullptr || file->fd < 0)
        return Err_fileSeek;
    // high 1 and low 5 give 4294967301. Above the signed range the cast to off_t would come out
    // negative, so such targets are refused.
    std::uint64_t target = (static_cast<std::uint64_t>(high) << 32) | low;
    if (target > static_cast<std::uint64_t>(INT64_MAX))
        return Err_fileSeek;
    if (::lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return Err_fileSeek;
    return 0;
}

ErrorNumber PalFile_size(PalFile* file, std::uint64_t* size)
{
    if (size == nullptr)
        return Err_nullArgument;
    *size = 0;
    struct stat st;
    if (file == nullptr || file->fd < 0 || ::fstat(file->fd, &st) != 0 || st.st_size < 0)
        return Err_fileSize;
    *size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

// ---------------------------------------------------------------------------
// Directory listings

ErrorNumber PalFile_nextEntry(PalFile* listing, const char16_t** name)
{
    if (name == nullptr)
        return Err_nullArgument;
    *name = nullptr;
    if (listing == nullptr || listing->dir == nullptr)
        return Err_fileDirectory;
    // One name is kept per listing, so a name given out is valid until the next call on the
    // listing or its closing.
    Heap_free(listing->lastName);
    listing->lastName = nullptr;
    // Once the end was met, later calls answer a null name again without reading.
    if (listing->ended)
        return 0;
    // readdir gives null both at the end and on an error; errno, cleared before the call, tells
    // them apart.
    errno = 0;
    struct dirent* entry = ::readdir(listing->dir);
    if (entry == nullptr) {
        if (errno != 0)
            return Err_fileDirectory;
        listing->ended = 1;
        return 0;
    }
    listing->lastName = PalFile_nameToUtf16(entry->d_name, std::strlen(entry->d_name));
    if (listing->lastName == nullptr)
        return Err_outOfMemory;
    *name = listing->lastName;
    return 0;
}

ErrorNumber PalFile_nextEntrySkipDots(PalFile* listing, const char16_t** name)
{
    for (;;) {
        ErrorNumber err = PalFile_nextEntry(listing, name);
        if (err != 0 || *name == nullptr)
            return err;
        const char16_t* n = *name;
        // Matches . and .. alone: .a fails at the second unit and ... at the third.
        bool dots = n[0] == u'.' && (n[1] == 0 || (n[1] == u'.' && n[2] == 0));
        if (!dots)
            return 0;
    }
}

ErrorNumber PalFile_entryKind(PalFile* file, std::uint32_t* kind)
{
    if (kind == nullptr)
        return Err_nullArgument;
    *kind = (file != nullptr && file->dir != nullptr) ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Operations on paths

ErrorNumber PalFile_attributes(const char16_t* path, std::uint32_t* attributes)
{
    if (attributes == nullptr)
        return Err_nullArgument;
    *attributes = 0;
    if (path == nullptr)
        return Err_notFound;
    char* name = systemPath(path);
    if (name == nullptr)
        return Err_outOfMemory;
    struct stat st;
    ErrorNumber err = 0;
    // stat follows links, so the bits describe the target, and a dangling link is Err_notFound.
    if (::stat(name, &st) != 0) {
        // These three mean that the path names nothing; other errors, such as a folder that may
        // not be searched, leave open whether the file exists.
        err = (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) ? Err_notFound : Err_vfsCannotOpen;
    } else {
        std::uint32_t bits = 0;
        if (S_ISDIR(st.st_mode))
            bits |= PalFile_attrDirectory;
        else if (!S_ISREG(st.st_mode))
            bits |= PalFile_attrSystem;
        // access asks whether this process may write, rather than reading the mode bits, so it
        // also notices a read-only file system.
        if (::access(name, W_OK) != 0)
            bits |= PalFile_attrReadOnly;
        *attributes = bits;
    }
    Heap_free(name);
    return err;
}

ErrorNumber PalFile_delete(EngineContext*, const char16_t* path)
{
    char* name = systemPath(path);
    if (name == nullptr)
        return path == nullptr ? Err_fileDelete : Err_outOfMemory;
    ErrorNumber err = ::unlink(name) == 0 ? 0 : Err_fileDelete;
    Heap_free(name);
    return err;
}

ErrorNumber PalFile_rename(EngineContext*, const char16_t* path, const char16_t* newPath)
{
    char* from = systemPath(path);
    char* to = systemPath(newPath);
    ErrorNumber err;
    if (from == nullptr || to == nullptr)
        err = (path == nullptr || newPath == nullptr) ? Err_fileRename : Err_outOfMemory;
    else
        err = ::rename(from, to) == 0 ? 0 : Err_fileRename;
    Heap_free(from);
    Heap_free(to);
    return err;
}

ErrorNumber PalFile_copy(EngineContext*, const char16_t*, const char16_t*)
{
    return Err_fileCopy;
}

ErrorNumber PalFile_makeDirectory(const char16_t*, std::uint32_t)
{
    return Err_vfsNoOperation;
}

// Builds the path one folder at a time in a copy that is cut at each slash: for /a/b it makes /a,
// then /a/b. Folders made before a failure are left behind.
ErrorNumber PalFile_makeDirectories(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return Err_vfsCannotOpen;
    struct stat existing;
    if (::stat(path, &existing) == 0)
        return S_ISDIR(existing.st_mode) ? 0 : Err_vfsCannotOpen;
    std::size_t n = std::strlen(path);
    auto* copy = static_cast<char*>(Heap_alloc(n + 1));
    if (copy == nullptr)
        return Err_outOfMemory;
    std::memcpy(copy, path, n + 1);
    ErrorNumber err = 0;
    // Starts at 1 so that a leading slash is not cut to an empty name, and runs to n so that the
    // terminator ends the last part.
    for (std::size_t i = 1; i <= n && err == 0; ++i) {
        if (copy[i] != '/' && copy[i] != '\0')
            continue;
        char saved = copy[i];
        copy[i] = '\0';
        // EEXIST is expected for upper folders and when another process makes the same one
        // meanwhile. It also comes when a plain file has the name, which the stat at the end
        // catches.
        if (::mkdir(copy, 0700) != 0 && errno != EEXIST)
            err = Err_vfsCannotOpen;
        copy[i] = saved;
    }
    struct stat st;
    if (err == 0 && (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)))
        err = Err_vfsCannotOpen;
    Heap_free(copy);
    return err;
}

ErrorNumber PalFile_openPath(EngineContext* owner, PalFile** file, const char* path, std::uint32_t mode)
{
    if (file != nullptr)
        *file = nullptr;
    if (file == nullptr || path == nullptr)
        return Err_vfsCannotOpen;
    char16_t* wide = PalFile_nameToUtf16(path, std::strlen(path));
    if (wide == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalFile_open(owner, file, wide, mode);
    Heap_free(wide);
    return err;
}

bool PalFile_isRegularFile(const char* path)
{
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

char* PalFile_currentDirectory()
{
    char* cwd = ::getcwd(nullptr, 0);  // system allocation
    if (cwd == nullptr)
        return nullptr;
    std::size_t n = std::strlen(cwd) + 1;
    // Copied to the engine heap, so that the caller can release it with Heap_free; the system's
    // own block goes back through free.
    auto* copy = static_cast<char*>(Heap_alloc(n));
    if (copy != nullptr)
        std::memcpy(copy, cwd, n);
    std::free(cwd);
    return copy;
}

namespace {

// Writes all n bytes to fd, again after an interruption or a short write.
bool writeAll(int fd, const void* data, std::size_t n)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// O_APPEND puts each write at what is then the end, so appends by several local processes do not
// overwrite one another. After a failure part of the data may already be in the file.
bool PalFile_appendPath(const char* path, const void* data, std::size_t n)
{
    if (path == nullptr)
        return false;
    int fd;
    do
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, data, n);
    ::close(fd);
    return ok;
}

namespace {

// Creates or truncates the file at path (mode 0666 less the umask) and
// writes the n bytes into it: 0, 780 when it cannot be created, 783 when
// writing or closing fails.
ErrorNumber createAndWrite(const char* path, const void* data, std::size_t n)
{
    int fd;
    do
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Err_vfsCannotOpen;
    bool ok = writeAll(fd, data, n);
    // close can be the first to report a failed write, for one on network file systems.
    if (::close(fd) != 0)
        ok = false;
    return ok ? Err_none : Err_fileWrite;
}

}  // namespace

ErrorNumber PalFile_writeWhole(const char* path, const void* data, std::size_t n)
{
    if (path == nullptr || (data == nullptr && n > 0))
        return Err_fileWrite;
    // A name that is not a plain file (a device, a pipe, a link) is written
    // through as it is: a rename would replace it instead.
    struct stat st;
    // lstat looks at the link itself, so a link counts as not plain even when it leads to a plain
    // file; a missing name goes on below.
    if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return createAndWrite(path, data, n);
    // path.PID.partial: two processes writing one name never share a
    // temporary file.
    char suffix[32];
    // In process 4242, a.txt goes through a.txt.4242.partial. It sits in the same folder, since
    // rename cannot cross file systems.
    const int suffixLength = std::snprintf(suffix, sizeof suffix, ".%ld.partial", static_cast<long>(::getpid()));
    const std::size_t length = std::strlen(path);
    char* temp = static_cast<char*>(Heap_alloc(length + static_cast<std::size_t>(suffixLength) + 1));
    if (temp == nullptr)
        return Err_outOfMemory;
    std::memcpy(temp, path, length);
    std::memcpy(temp + length, suffix, static_cast<std::size_t>(suffixLength) + 1);
    ErrorNumber err = createAndWrite(temp, data, n);
    if (err == Err_none && ::rename(temp, path) != 0)
        err = Err_fileWrite;
    // Err_vfsCannotOpen means that no temporary file was opened, so there is nothing to remove; a
    // failed write, close or rename leaves one.
    if (err == Err_fileWrite)
        (void)::unlink(temp);
    Heap_free(temp);
    return err;
}

// Stores contents for the owner alone, through the temporary name path.new. A step runs only when
// those before it succeeded, and the rename comes last, so the old file stays until the new one
// has been flushed.
ErrorNumber PalFile_replaceWhole(const char* path, const void* data, std::size_t n)
{
    if (path == nullptr)
        return Err_fileWrite;
    const std::size_t length = std::strlen(path);
    char* temp = static_cast<char*>(Heap_alloc(length + 8));
    if (temp == nullptr)
        return Err_outOfMemory;
    std::memcpy(temp, path, length);
    std::memcpy(temp + length, ".new", 5);
    int fd;
    do
        fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    bool ok = fd >= 0;
    // A file left by an earlier run with wider rights gets the owner's only.
    if (ok)
        ok = ::fchmod(fd, 0600) == 0;
    if (ok)
        ok = writeAll(fd, data, n);
    if (ok)
        ok = ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(temp, path) == 0;
    if (!ok && fd >= 0)
        (void)::unlink(temp);
    Heap_free(temp);
    return ok ? Err_none : Err_fileWrite;
}

namespace {
// Atomic, because the hook may be set while another thread is replacing a file; null runs nothing.
std::atomic<void (*)(int)> g_replaceStepHook{nullptr};

void replaceStep(int step)
{
    if (auto hook = g_replaceStepHook.load(std::memory_order_acquire); hook != nullptr)
        hook(step);
}
}  // namespace

void PalFile_setReplaceStepHook(void (*hook)(int step))
{
    g_replaceStepHook.store(hook, std::memory_order_release);
}

// Works like PalFile_replaceWhole, but the caller names the temporary file, which must be on the
// same file system as path. The hook hears steps 0 to 2 after creating, writing and closing,
// whether they worked or not, and step 3 only once the new file is in place.
ErrorNumber PalFile_replaceThrough(const char* path, const char* tempPath, const void* data, std::size_t n)
{
    if (path == nullptr || tempPath == nullptr || (data == nullptr && n > 0))
        return Err_fileWrite;
    int fd;
    do
        fd = ::open(tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    bool ok = fd >= 0;
    if (ok)
        ok = ::fchmod(fd, 0600) == 0;
    replaceStep(0);
    if (ok)
        ok = writeAll(fd, data, n);
    replaceStep(1);
    // The bytes reach the disk before the name does: a rename that lands
    // first could leave an empty or partial file under the old name.
    if (ok)
        ok = ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    replaceStep(2);
    if (ok)
        ok = ::rename(tempPath, path) == 0;
    if (!ok) {
        if (fd >= 0)
            (void)::unlink(tempPath);
        return Err_fileWrite;
    }
    replaceStep(3);
    // The rename itself is made durable by flushing the folder.
    const char* slash = std::strrchr(path, '/');
    // For /x/a the length is 2. For /a it is 0, and a bare name has no slash; the branches below
    // turn these into the root and the current folder.
    std::size_t folderLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
    char* folder = static_cast<char*>(Heap_alloc(folderLength + 2));
    if (folder == nullptr)
        return Err_none;  // the file is in place; only its durability is left to the system
    if (slash == nullptr)
        std::memcpy(folder, ".", 2);
    else if (folderLength == 0)
        std::memcpy(folder, "/", 2);
    else {
        std::memcpy(folder, path, folderLength);
        folder[folderLength] = 0;
    }
    int dirFd;
    do
        dirFd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dirFd < 0 && errno == EINTR);
    // Failures here are ignored: the new contents are already under the name, and an error result
    // would say otherwise.
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        (void)::close(dirFd);
    }
    Heap_free(folder);
    return Err_none;
}
