// The windowed font file reader over a file or data in memory.
#include "fonts/font_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fonts/font.h"
#include "platform/heap.h"

namespace {

constexpr std::size_t minimumRead = 512;
constexpr std::size_t maximumRead = 4096;
constexpr std::uint64_t maximumWholeFile = 64u << 20;  // larger files stay on disk

// The one place bytes come from: makes [position, position + n) of the file
// available in the read window, reading at least 512 bytes when it must go
// to the file. Fewer bytes than n are left when the file ends early.
// XXX: reads the file directly until font files are opened through the
// stream layer.
ErrorNumber fetch(FontStream* r, std::uint64_t position, std::size_t n)
{
    if (position >= r->readStart && position + n <= r->readStart + r->readLength && r->readData != nullptr)
        return 0;
    if (r->memory != nullptr) {
        r->readData = r->memory;
        r->readStart = 0;
        r->readLength = static_cast<std::size_t>(r->fileSize);
        return 0;
    }
    if (!r->isOpen || r->fd < 0)
        return Err_fontNoData;
    std::size_t want = n > minimumRead ? n : minimumRead;
    if (want < maximumRead && n <= maximumRead)
        want = maximumRead;
    if (r->bufferCapacity < want) {
        std::uint8_t* grown = static_cast<std::uint8_t*>(Heap_realloc(r->buffer, want));
        if (grown == nullptr)
            return Err_outOfMemory;
        r->buffer = grown;
        r->bufferCapacity = want;
    }
    std::size_t got = 0;
    while (got < want) {
        ssize_t k = pread(r->fd, r->buffer + got, want - got, static_cast<off_t>(position + got));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    r->readData = r->buffer;
    r->readStart = position;
    r->readLength = got;
    return got == 0 ? Err_fontNoData : 0;
}

// The bytes [pos, pos + n) of the window, checked.
ErrorNumber take(FontStream* r, std::size_t n, const std::uint8_t** bytes)
{
    if (r->windowPos + n > r->windowLength)
        return Err_fontReadBeyond;
    std::uint64_t position = r->windowStart + r->windowPos;
    ErrorNumber e = fetch(r, position, n);
    if (e != 0)
        return e;
    if (position < r->readStart || position + n > r->readStart + r->readLength)
        return Err_fontNoData;
    *bytes = r->readData + (position - r->readStart);
    r->windowPos += n;
    return 0;
}

// Reads the whole file of an open reader into memory; from then on the
// reader serves its windows from there. Nothing changes when the file
// cannot be read whole.
void readWholeFile(FontStream* r)
{
    r->readWhole = 0;
    if (r->fileSize == 0 || r->fileSize > maximumWholeFile)
        return;
    std::size_t size = static_cast<std::size_t>(r->fileSize);
    std::uint8_t* data = static_cast<std::uint8_t*>(Heap_alloc(size));
    if (data == nullptr)
        return;
    std::size_t got = 0;
    while (got < size) {
        ssize_t k = pread(r->fd, data + got, size - got, static_cast<off_t>(got));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    if (got != size) {
        Heap_free(data);
        return;
    }
    r->wholeFile = data;
    r->memory = data;
    r->readData = nullptr;
    r->readLength = 0;
}

}  // namespace

void FontStream_setReadWhole(FontStream* reader)
{
    if (reader != nullptr && reader->path != nullptr && reader->memory == nullptr)
        reader->readWhole = 1;
}

ErrorNumber FontStream_create(EngineContext*, const char* path, const void* memory, std::uint64_t length,
                              std::int32_t byteOrder, FontStream** out)
{
    *out = nullptr;
    FontStream* r = static_cast<FontStream*>(Heap_calloc(1, sizeof(FontStream)));
    if (r == nullptr)
        return Err_outOfMemory;
    r->fd = -1;
    r->byteOrder = byteOrder;
    if (path != nullptr) {
        std::size_t n = std::strlen(path);
        r->path = static_cast<char*>(Heap_alloc(n + 1));
        if (r->path == nullptr) {
            Heap_free(r);
            return Err_outOfMemory;
        }
        std::memcpy(r->path, path, n + 1);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            FontStream_destroy(r);
            return Err_fontNoData;
        }
        r->fileSize = static_cast<std::uint64_t>(st.st_size);
        ::close(fd);
    } else {
        r->memory = static_cast<const std::uint8_t*>(memory);
        r->fileSize = memory != nullptr ? length : 0;
    }
    *out = r;
    return 0;
}

void FontStream_destroy(FontStream* reader)
{
    if (reader == nullptr)
        return;
    FontStream_close(reader);
    Heap_free(reader->wholeFile);
    Heap_free(reader->buffer);
    Heap_free(reader->path);
    Heap_free(reader);
}

ErrorNumber FontStream_open(FontStream* reader)
{
    if (reader->isOpen)
        return 0;
    if (reader->path != nullptr && reader->wholeFile == nullptr) {
        int fd = ::open(reader->path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Err_fontNoData;
        reader->fd = fd;
        if (reader->readWhole)
            readWholeFile(reader);
    }
    reader->isOpen = 1;
    return 0;
}

void FontStream_close(FontStream* reader)
{
    if (reader == nullptr)
        return;
    if (reader->fd >= 0)
        ::close(reader->fd);
    reader->fd = -1;
    reader->isOpen = 0;
    if (reader->memory == nullptr) {
        reader->readData = nullptr;
        reader->readLength = 0;
    }
}

ErrorNumber FontStream_beginWindow(FontStream* reader, std::uint64_t start, std::uint64_t length)
{
    FontStream_endWindow(reader);
    ErrorNumber e = FontStream_open(reader);
    if (e != 0)
        return e;
    if (start > reader->fileSize || length > reader->fileSize - start)
        return Err_fontWindowBeyond;
    reader->windowStart = start;
    reader->windowLength = length;
    reader->windowPos = 0;
    return 0;
}

ErrorNumber FontStream_setWindowLength(FontStream* reader, std::uint64_t length)
{
    if (length > reader->fileSize - reader->windowStart)
        return Err_fontWindowBeyond;
    reader->windowLength = length;
    return 0;
}

ErrorNumber FontStream_readU8(FontStream* reader, std::uint8_t* value)
{
    *value = 0;
    const std::uint8_t* p;
    ErrorNumber e = take(reader, 1, &p);
    if (e == 0)
        *value = p[0];
    return e;
}

ErrorNumber FontStream_readU16(FontStream* reader, std::uint16_t* value)
{
    *value = 0;
    const std::uint8_t* p;
    ErrorNumber e = take(reader, 2, &p);
    if (e != 0)
        return e;
    *value = reader->byteOrder == FontStream_littleEndian ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                                                          : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    return 0;
}

ErrorNumber FontStream_readU32(FontStream* reader, std::uint32_t* value)
{
    *value = 0;
    const std::uint8_t* p;
    ErrorNumber e = take(reader, 4, &p);
    if (e != 0)
        return e;
    if (reader->byteOrder == FontStream_littleEndian)
        *value = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    else
        *value = static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    return 0;
}

ErrorNumber FontStream_read(FontStream* reader, void* destination, std::size_t n)
{
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    if (reader->windowPos + n > reader->windowLength)
        return Err_fontReadBeyond;
    while (n > 0) {
        std::size_t chunk = n < maximumRead ? n : maximumRead;
        const std::uint8_t* p;
        ErrorNumber e = take(reader, chunk, &p);
        if (e != 0)
            return e;
        std::memcpy(out, p, chunk);
        out += chunk;
        n -= chunk;
    }
    return 0;
}

ErrorNumber FontStream_skip(FontStream* reader, std::uint64_t n)
{
    if (n > reader->windowLength - reader->windowPos)
        return Err_fontSkipBeyond;
    reader->windowPos += n;
    return 0;
}

ErrorNumber FontStream_seekInWindow(FontStream* reader, std::uint64_t offset)
{
    if (offset > reader->windowLength)
        return Err_fontSkipBeyond;
    reader->windowPos = offset;
    return 0;
}

void FontStream_endWindow(FontStream* reader)
{
    reader->windowLength = 0;
    reader->windowPos = 0;
}

std::uint64_t FontStream_left(const FontStream* reader)
{
    return reader->windowLength - reader->windowPos;
}
