// Byte streams over URL stream handles: creation, the random-access buffer,
// the sequential window reader, and the controls both modes share.
#include "net/vfs_stream.h"

#include <cstdint>
#include <cstring>

#include "platform/heap.h"

namespace {

struct VfsStream {
    Stream base;
    std::uint64_t windowStart;   // sequential: position of the window's first byte
    VfsHandle* handle;
    std::size_t capacity;        // random: bytes allocated in buffer
    std::size_t loaded;          // random: bytes read into buffer
    std::uint8_t* buffer;        // random: everything read so far
    const std::uint8_t* window;  // sequential: the handle's window held, or null
    std::size_t windowLength;    // sequential
    int closeHandle;
    int ended;                   // random: the handle gave an empty window
};
static_assert(offsetof(VfsStream, base) == 0);

inline VfsStream* of(Stream* s)
{
    return reinterpret_cast<VfsStream*>(s);
}

// ---- controls of both modes --------------------------------------------------

ErrorNumber urlControl(VfsStream* v, int code, void* argument)
{
    switch (code) {
    case StreamControl_stopTransfer: {
        ErrorNumber err = Vfs_setOption(v->handle, 3, 0);
        return (err == Err_vfsNoOperation || err == Err_vfsBadOption) ? Err_streamBadControl : err;
    }
    case StreamControl_inMemory: {
        if (argument == nullptr)
            return Err_nullArgument;
        std::uint32_t flags = 0;
        (void)Vfs_getOpenFlags(v->handle, &flags);
        *static_cast<std::uint32_t*>(argument) = (flags & VfsOpen_inMemory) ? 1 : 0;
        return 0;
    }
    case StreamControl_size: {
        if (argument == nullptr)
            return Err_nullArgument;
        auto* out = static_cast<std::uint64_t*>(argument);
        *out = 0;
        if (v->ended) {
            // The data has ended: its length is known better than any claim.
            *out = v->loaded;
            return 0;
        }
        VfsAnswer answer;
        ErrorNumber err = Vfs_control(v->handle, VfsControl_size, &answer);
        if (err != 0)
            return err;
        *out = answer.size != nullptr ? *answer.size : 0;
        if (*out != 0)
            v->base.size = *out;
        return 0;
    }
    case StreamControl_finalUrl: {
        if (argument == nullptr)
            return Err_nullArgument;
        auto* out = static_cast<Url**>(argument);
        *out = nullptr;
        const Url* url = nullptr;
        (void)Vfs_getFinalUrl(v->handle, &url);
        if (url == nullptr)  // a handle over a memory block has no URL
            return Err_streamBadControl;
        *out = Url_clone(url);
        return *out != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
    }
    case StreamControl_setCallback: {
        if (argument == nullptr)
            return Err_nullArgument;
        const auto* callback = static_cast<const StreamDataCallback*>(argument);
        ErrorNumber err = Vfs_setCallback(v->handle, callback->function, callback->data);
        // A scheme that never reports arrivals has nothing to set.
        return err == Err_vfsNoOperation ? ErrorNumber{0} : err;
    }
    default:
        return Err_streamBadControl;
    }
}

// ---- random mode: one growing buffer -----------------------------------------

// Makes room for need bytes; false when memory fails or need cannot be met.
bool grow(VfsStream* v, std::size_t need)
{
    if (need <= v->capacity)
        return true;
    std::size_t capacity = v->capacity;
    if (capacity == 0) {
        std::uint64_t announced = v->base.size;
        capacity = announced == 0 ? Vfs_maxWindow
                                  : static_cast<std::size_t>(announced < StreamVfs_firstBufferCap
                                                                 ? announced
                                                                 : StreamVfs_firstBufferCap);
    }
    while (capacity < need) {
        if (capacity > SIZE_MAX / 2)
            return false;
        capacity *= 2;
    }
    auto* grown = static_cast<std::uint8_t*>(Heap_realloc(v->buffer, capacity));
    if (grown == nullptr)
        return false;
    v->buffer = grown;
    v->capacity = capacity;
    return true;
}

// The content has ended: the buffer shrinks to the bytes loaded, which are
// now the size.
void endContent(VfsStream* v)
{
    v->ended = 1;
    v->base.size = v->loaded;
    if (v->loaded == 0) {
        Heap_free(v->buffer);
        v->buffer = nullptr;
        v->capacity = 0;
    } else if (v->loaded < v->capacity) {
        auto* shrunk = static_cast<std::uint8_t*>(Heap_realloc(v->buffer, v->loaded));
        if (shrunk != nullptr) {
            v->buffer = shrunk;
            v->capacity = v->loaded;
        }
    }
}

// Reads the handle until target bytes are loaded or the data ends. Errors of
// the handle or of memory are stored in the error field. The cursor keeps its
// offset; end follows the bytes loaded.
void readAhead(VfsStream* v, std::uint64_t target)
{
    Stream* s = &v->base;
    std::size_t offset = v->buffer != nullptr ? static_cast<std::size_t>(s->cursor - v->buffer) : 0;
    while (s->error == 0 && !v->ended && v->loaded < target) {
        std::uint64_t left = target - v->loaded;
        std::size_t ask = left < Vfs_maxWindow ? static_cast<std::size_t>(left) : Vfs_maxWindow;
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ErrorNumber err = Vfs_read(v->handle, ask, &window, &length);
        if (err != 0) {
            s->error = err;
            break;
        }
        if (length == 0) {  // only an empty window ends the data
            err = Vfs_consume(v->handle, 0);
            if (err != 0)
                s->error = err;
            endContent(v);
            break;
        }
        std::size_t take = length < Vfs_maxWindow ? length : Vfs_maxWindow;
        if (!grow(v, v->loaded + take)) {
            (void)Vfs_consume(v->handle, 0);
            s->error = Err_outOfMemory;
            break;
        }
        std::memcpy(v->buffer + v->loaded, window, take);
        v->loaded += take;
        err = Vfs_consume(v->handle, take);
        if (err != 0)
            s->error = err;
    }
    if (offset > v->loaded)
        offset = v->loaded;
    s->cursor = v->buffer + offset;
    s->end = v->buffer + v->loaded;
}

int randomFill(Stream* s, int)
{
    VfsStream* v = of(s);
    if (s->error != 0)
        return -1;
    readAhead(v, static_cast<std::uint64_t>(v->loaded) + Vfs_maxWindow);
    if (s->cursor == s->end)
        return -1;
    return *s->cursor++;
}

ErrorNumber randomSeek(Stream* s, std::uint32_t position)
{
    VfsStream* v = of(s);
    if (position > v->loaded) {
        // A little beyond the position, but not past an announced size that
        // covers it (the announcement may still be wrong either way).
        std::uint64_t target = static_cast<std::uint64_t>(position) + Vfs_maxWindow;
        if (s->size >= position && s->size < target)
            target = s->size;
        readAhead(v, target);
    }
    std::size_t at = position < v->loaded ? position : v->loaded;
    s->cursor = v->buffer + at;
    s->end = v->buffer + v->loaded;
    return 0;
}

ErrorNumber randomControl(Stream* s, int code, void* argument)
{
    VfsStream* v = of(s);
    if (code == StreamControl_position) {
        if (argument == nullptr)
            return Err_nullArgument;
        *static_cast<std::uint32_t*>(argument) =
            v->buffer != nullptr ? static_cast<std::uint32_t>(s->cursor - v->buffer) : 0;
        return 0;
    }
    return urlControl(v, code, argument);
}

void randomClose(Stream* s)
{
    VfsStream* v = of(s);
    if (v->closeHandle)
        (void)Vfs_close(v->handle);
    Heap_free(v->buffer);
    Heap_free(v);
}

// ---- sequential mode: the handle's own windows -------------------------------

int sequentialFail(VfsStream* v, ErrorNumber err)
{
    v->base.error = err;
    v->base.cursor = v->base.end = nullptr;
    v->window = nullptr;
    v->windowLength = 0;
    return -1;
}

int sequentialFill(Stream* s, int)
{
    VfsStream* v = of(s);
    if (s->error != 0)
        return -1;
    if (v->window != nullptr) {
        std::size_t n = v->windowLength;
        v->window = nullptr;
        v->windowLength = 0;
        v->windowStart += n;
        ErrorNumber err = Vfs_consume(v->handle, n);
        if (err != 0)
            return sequentialFail(v, err);
    }
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ErrorNumber err = Vfs_read(v->handle, Vfs_maxWindow, &window, &length);
    if (err != 0)
        return sequentialFail(v, err);
    if (length == 0) {  // only an empty window ends the data
        s->cursor = s->end = nullptr;
        err = Vfs_consume(v->handle, 0);
        return err != 0 ? sequentialFail(v, err) : -1;
    }
    v->window = window;
    v->windowLength = length;
    s->cursor = window + 1;
    s->end = window + length;
    return window[0];
}

ErrorNumber sequentialSeek(Stream* s, std::uint32_t position)
{
    VfsStream* v = of(s);
    if (v->window != nullptr) {
        // Inside the window held (or just past it): only the cursor moves.
        if (position >= v->windowStart && position - v->windowStart <= v->windowLength) {
            s->cursor = v->window + (position - v->windowStart);
            s->end = v->window + v->windowLength;
            return 0;
        }
        v->window = nullptr;
        v->windowLength = 0;
        s->cursor = s->end = nullptr;
        ErrorNumber err = Vfs_consume(v->handle, 0);
        if (err != 0)
            return err;
    }
    s->cursor = s->end = nullptr;
    ErrorNumber err = Vfs_seek(v->handle, position, 0);
    if (err == 0)
        v->windowStart = position;
    return err;
}

ErrorNumber sequentialControl(Stream* s, int code, void* argument)
{
    VfsStream* v = of(s);
    if (code == StreamControl_position) {
        if (argument == nullptr)
            return Err_nullArgument;
        std::uint64_t at = v->windowStart;
        if (v->window != nullptr)
            at += static_cast<std::uint64_t>(s->cursor - v->window);
        *static_cast<std::uint32_t*>(argument) = static_cast<std::uint32_t>(at);
        return 0;
    }
    return urlControl(v, code, argument);
}

void sequentialClose(Stream* s)
{
    VfsStream* v = of(s);
    if (v->window != nullptr)
        (void)Vfs_consume(v->handle, v->windowLength);
    if (v->closeHandle)
        (void)Vfs_close(v->handle);
    Heap_free(v);
}

}  // namespace

ErrorNumber Stream_openVfs(VfsHandle* handle, Stream** stream, int random, int closeHandle)
{
    auto fail = [&](ErrorNumber err) {
        if (closeHandle)
            (void)Vfs_close(handle);
        return err;
    };
    if (stream == nullptr)
        return fail(Err_nullArgument);
    *stream = nullptr;
    if (handle == nullptr)
        return Err_nullArgument;

    std::uint64_t size = 0;
    VfsAnswer answer;
    if (Vfs_control(handle, VfsControl_size, &answer) == 0 && answer.size != nullptr)
        size = *answer.size;
    std::uint32_t flags = 0;
    ErrorNumber err = Vfs_getOpenFlags(handle, &flags);
    if (err != 0)
        return fail(err);
    // A handle that seeks itself serves random access without a copy;
    // network data is strictly sequential whatever it claims.
    bool handleSeeks = (flags & VfsOpen_randomAccess) != 0 && (flags & VfsOpen_network) == 0;
    bool buffered = random && !handleSeeks;

    auto* v = static_cast<VfsStream*>(Heap_calloc(1, sizeof(VfsStream)));
    if (v == nullptr)
        return fail(Err_outOfMemory);
    v->handle = handle;
    v->closeHandle = closeHandle ? 1 : 0;
    v->base.size = size;
    if (buffered) {
        v->base.fill = randomFill;
        v->base.seek = randomSeek;
        v->base.close = randomClose;
        v->base.control = randomControl;
        if (size == 0) {
            // Unknown size: load everything now, so the size is known.
            readAhead(v, UINT64_MAX);
            if (v->base.error != 0) {
                err = v->base.error;
                Heap_free(v->buffer);
                Heap_free(v);
                return fail(err);
            }
        }
    } else {
        v->base.fill = sequentialFill;
        v->base.seek = sequentialSeek;
        v->base.close = sequentialClose;
        v->base.control = sequentialControl;
    }
    *stream = &v->base;
    return 0;
}
