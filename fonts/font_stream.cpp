// The windowed font file reader over the stream layer's read windows of a
// font file's URL, or over data in memory.
#include "fonts/font_stream.h"

#include <cstring>

#include "fonts/font.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"

namespace {

// Font files are read, and may be mapped, as documents are.
constexpr std::uint32_t k_openFlags = VfsOpen_read | VfsOpen_randomAccess;
constexpr std::uint64_t k_maximumWholeFile = 64u << 20;  // larger files stay on disk

// Gives the held read window back to the handle with count of its bytes
// consumed; the handle then reads on from there.
ErrorNumber giveBack(FontStream* r, std::size_t count)
{
    if (r->readData == nullptr || r->memory != nullptr)
        return 0;
    r->readData = nullptr;
    r->readLength = 0;
    r->handlePos = r->readStart + count;
    return Vfs_consume(r->handle, count);
}

// The one place bytes come from: makes the bytes at position available in
// the read window, as many of the n wanted as the window holds (at least
// one). A read window always asks for a whole 4096 bytes, so that
// neighbouring values and tables come from the same window; the handle is
// moved only when position is not where it reads on. Only an empty window
// ends the file (2319).
ErrorNumber fetch(FontStream* r, std::uint64_t position, std::size_t n)
{
    if (r->readData != nullptr && position >= r->readStart && position + n <= r->readStart + r->readLength)
        return 0;
    if (r->memory != nullptr) {
        r->readData = r->memory;
        r->readStart = 0;
        r->readLength = static_cast<std::size_t>(r->fileSize);
        return position < r->fileSize ? ErrorNumber{0} : ErrorNumber{Err_fontNoData};
    }
    if (!r->isOpen || r->handle == nullptr)
        return Err_fontNoData;
    ErrorNumber e = 0;
    if (r->readData != nullptr) {
        // Reading on inside or just past the window needs no seek.
        std::uint64_t keep = 0;
        if (position >= r->readStart && position - r->readStart <= r->readLength)
            keep = position - r->readStart;
        if ((e = giveBack(r, static_cast<std::size_t>(keep))) != 0)
            return e;
    }
    if (r->handlePos != position) {
        e = Vfs_seek(r->handle, static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(position >> 32));
        if (e != 0)
            return e;
        r->handlePos = position;
    }
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    if ((e = Vfs_read(r->handle, Vfs_maxWindow, &window, &length)) != 0)
        return e;
    r->readData = window;
    r->readStart = position;
    r->readLength = length;
    return length == 0 ? Err_fontNoData : 0;
}

// Copies the n bytes at position to out, across as many read windows as the
// stream layer hands out.
ErrorNumber copyOut(FontStream* r, std::uint64_t position, std::uint8_t* out, std::size_t n)
{
    while (n > 0) {
        ErrorNumber e = fetch(r, position, n);
        if (e != 0)
            return e;
        std::size_t available = static_cast<std::size_t>(r->readStart + r->readLength - position);
        std::size_t k = available < n ? available : n;
        std::memcpy(out, r->readData + (position - r->readStart), k);
        position += k;
        out += k;
        n -= k;
    }
    return 0;
}

// The n bytes (at most 4) at the read position, which moves past them: in
// the read window, or gathered when a value straddles two windows.
ErrorNumber take(FontStream* r, std::size_t n, const std::uint8_t** bytes)
{
    if (r->windowPos + n > r->windowLength)
        return Err_fontReadBeyond;
    std::uint64_t position = r->windowStart + r->windowPos;
    ErrorNumber e = fetch(r, position, n);
    if (e != 0)
        return e;
    if (position + n <= r->readStart + r->readLength) {
        *bytes = r->readData + (position - r->readStart);
    } else {
        if (r->memory != nullptr)
            return Err_fontNoData;
        if ((e = copyOut(r, position, r->scratch, n)) != 0)
            return e;
        *bytes = r->scratch;
    }
    r->windowPos += n;
    return 0;
}

// Reads the whole file of an open reader into memory through its handle;
// from then on the reader serves its windows from there. Nothing changes
// when the file cannot be read whole.
void readWholeFile(FontStream* r)
{
    r->readWhole = 0;
    if (r->fileSize == 0 || r->fileSize > k_maximumWholeFile)
        return;
    auto size = static_cast<std::size_t>(r->fileSize);
    auto* data = static_cast<std::uint8_t*>(Heap_alloc(size));
    if (data == nullptr)
        return;
    std::size_t got = 0;
    if (copyOut(r, 0, data, size) == 0)
        got = size;
    (void)giveBack(r, 0);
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
    if (reader != nullptr && reader->url != nullptr && reader->wholeFile == nullptr)
        reader->readWhole = 1;
}

ErrorNumber FontStream_createUrl(EngineContext* ctx, const Url* url, const void* memory, std::uint64_t length,
                                 std::int32_t byteOrder, FontStream** out)
{
    *out = nullptr;
    auto* r = static_cast<FontStream*>(Heap_calloc(1, sizeof(FontStream)));
    if (r == nullptr)
        return Err_outOfMemory;
    r->context = ctx;
    r->byteOrder = byteOrder;
    if (url == nullptr) {
        r->memory = static_cast<const std::uint8_t*>(memory);
        r->fileSize = memory != nullptr ? length : 0;
        *out = r;
        return 0;
    }
    r->url = Url_clone(url);
    if (r->url == nullptr) {
        Heap_free(r);
        return Err_outOfMemory;
    }
    ErrorNumber e = FontStream_open(r);
    if (e == 0) {
        VfsAnswer answer;
        e = Vfs_control(r->handle, VfsControl_size, &answer);
        r->fileSize = (e == 0 && answer.size != nullptr) ? *answer.size : 0;
    }
    FontStream_close(r);
    if (e != 0) {
        FontStream_destroy(r);
        return e;
    }
    *out = r;
    return 0;
}

ErrorNumber FontStream_create(EngineContext* ctx, const char* path, const void* memory, std::uint64_t length,
                              std::int32_t byteOrder, FontStream** out)
{
    *out = nullptr;
    if (path == nullptr)
        return FontStream_createUrl(ctx, nullptr, memory, length, byteOrder, out);
    Url* url = nullptr;
    ErrorNumber e = Url_fromSystemPath(path, &url);
    if (e == 0)
        e = FontStream_createUrl(ctx, url, nullptr, 0, byteOrder, out);
    Url_destroy(url);
    return e;
}

void FontStream_destroy(FontStream* reader)
{
    if (reader == nullptr)
        return;
    FontStream_close(reader);
    Url_destroy(reader->url);
    Heap_free(reader->wholeFile);
    Heap_free(reader);
}

ErrorNumber FontStream_open(FontStream* reader)
{
    if (reader->isOpen)
        return 0;
    if (reader->url != nullptr && reader->wholeFile == nullptr) {
        ErrorNumber e = Vfs_open(reader->url, k_openFlags, &reader->handle, nullptr, reader->context);
        if (e != 0)
            return e;
        reader->handlePos = 0;
        reader->readData = nullptr;
        reader->readLength = 0;
        reader->isOpen = 1;
        if (reader->readWhole) {
            readWholeFile(reader);
            if (reader->wholeFile != nullptr) {
                (void)Vfs_close(reader->handle);
                reader->handle = nullptr;
            }
        }
    }
    reader->isOpen = 1;
    return 0;
}

void FontStream_close(FontStream* reader)
{
    if (reader == nullptr)
        return;
    if (reader->handle != nullptr) {
        (void)giveBack(reader, 0);
        (void)Vfs_close(reader->handle);
        reader->handle = nullptr;
    }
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
    if (reader->windowPos + n > reader->windowLength)
        return Err_fontReadBeyond;
    ErrorNumber e = copyOut(reader, reader->windowStart + reader->windowPos, static_cast<std::uint8_t*>(destination), n);
    if (e == 0)
        reader->windowPos += n;
    return e;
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
