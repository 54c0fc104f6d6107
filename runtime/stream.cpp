// Byte streams: the common operations and the memory, lookahead,
// concatenation and shared-reader stream kinds.
#include "runtime/stream.h"

#include <cstring>

#include "platform/heap.h"

// ---- common operations -----------------------------------------------------

ErrorNumber Stream_takeError(Stream* s)
{
    if (s == nullptr)
        return 0;
    // Reading clears the error, so a second call returns 0. Wrapping streams use this to move an
    // error from the inner stream to themselves.
    ErrorNumber e = s->error;
    s->error = 0;
    return e;
}

ErrorNumber Stream_seek(Stream* s, std::uint32_t position)
{
    if (s == nullptr)
        return Err_nullArgument;
    // A null seek marks a stream that cannot seek; Stream_concat leaves it so.
    if (s->seek == nullptr)
        return Err_streamCannotSeek;
    return s->seek(s, position);
}

void Stream_close(Stream* s)
{
    if (s != nullptr && s->close != nullptr)
        s->close(s);
}

ErrorNumber Stream_control(Stream* s, int code, void* argument)
{
    if (s == nullptr)
        return Err_nullArgument;
    if (s->control == nullptr)
        return Err_streamBadControl;
    return s->control(s, code, argument);
}

std::ptrdiff_t Stream_refill(Stream* s, int noWait)
{
    // Unread bytes are reported without calling fill, which would replace the window.
    if (s->cursor != s->end)
        return s->end - s->cursor;
    for (;;) {
        int c = s->fill(s, noWait);
        if (c >= 0) {
            // fill returns the first new byte with the cursor already past it. Stepping back keeps
            // that byte unread, so a fill of 10 bytes reports 10.
            s->cursor--;
            return s->end - s->cursor;
        }
        // Both the end and an error arrive as -1 and return 0; Stream_takeError tells them apart.
        if (c == -1)
            return 0;
        // Other negative results mean no byte yet: report that when the caller will not wait,
        // otherwise ask again.
        if (noWait)
            return -2;
    }
}

std::uint64_t Stream_size(Stream* s)
{
    if (s == nullptr)
        return 0;
    // A stored 0 stands for unknown, so the control call is tried. An empty memory stream comes
    // this way too and still yields 0, as memoryControl refuses the code.
    if (s->size != 0)
        return s->size;
    std::uint64_t size = 0;
    if (Stream_control(s, StreamControl_size, &size) != 0)
        return 0;
    return size;
}

std::uint64_t Stream_sizeOf(Stream* s)
{
    return Stream_size(s);
}

// ---- memory stream ---------------------------------------------------------

namespace {

// Reads the caller's bytes in place, so they must outlive the stream. The start is kept in data
// because the cursor moves and seeking counts from the start.
struct MemoryStream {
    Stream base;
    const std::uint8_t* data;
};
// The callbacks receive a Stream pointer and cast it back to the whole structure, which needs base
// at offset 0.
static_assert(offsetof(MemoryStream, base) == 0);

int memoryFill(Stream*, int)
{
    // The window spans all the data from the start, so an empty window is the end; no error is
    // set.
    return -1;
}

ErrorNumber memorySeek(Stream* s, std::uint32_t position)
{
    auto* m = reinterpret_cast<MemoryStream*>(s);
    // A position equal to the size is accepted and leaves an empty window.
    if (position > s->size)
        return Err_streamSeekBeyondEnd;
    s->cursor = m->data + position;
    return 0;
}

ErrorNumber memoryControl(Stream*, int code, void* argument)
{
    if (code == StreamControl_inMemory && argument != nullptr) {
        *static_cast<std::uint32_t*>(argument) = 1;
        return 0;
    }
    return Err_streamBadControl;
}

void memoryClose(Stream* s)
{
    // Frees the stream structure only; the bytes stay with the caller.
    Heap_free(s);
}

}  // namespace

Stream* Stream_memory(const void* data, std::size_t length)
{
    if (data == nullptr && length != 0)
        return nullptr;
    auto* m = static_cast<MemoryStream*>(Heap_calloc(1, sizeof(MemoryStream)));
    if (m == nullptr)
        return nullptr;
    m->data = static_cast<const std::uint8_t*>(data);
    m->base.fill = memoryFill;
    m->base.seek = memorySeek;
    m->base.size = length;
    m->base.close = memoryClose;
    m->base.control = memoryControl;
    m->base.cursor = m->data;
    m->base.end = m->data + length;
    return &m->base;
}

// ---- lookahead stream ------------------------------------------------------

namespace {

// Has two modes. Normally the window is the inner stream's own buffer, read without copying. When
// more contiguous bytes are wanted than that buffer holds, they are gathered in own and inOwn is
// set until the next fill or seek returns to the inner window.
struct LookaheadStream {
    Stream base;
    Stream* inner;
    std::uint8_t* own;         // own buffer, used only to make bytes contiguous
    std::size_t ownCapacity;
    int inOwn;                 // cursor and end point into the own buffer
    int closeInner;
};
static_assert(offsetof(LookaheadStream, base) == 0);

// While reading in the inner stream's buffer, the inner's cursor follows ours.
void lookaheadSyncInner(LookaheadStream* l)
{
    // In the other mode the inner cursor already stands past the copied bytes and must not be
    // touched.
    if (!l->inOwn)
        l->inner->cursor = l->base.cursor;
}

void lookaheadTakeInner(LookaheadStream* l)
{
    l->base.cursor = l->inner->cursor;
    l->base.end = l->inner->end;
    l->inOwn = 0;
}

int lookaheadFill(Stream* s, int noWait)
{
    auto* l = reinterpret_cast<LookaheadStream*>(s);
    // An error sticks: reading stays stopped until Stream_takeError clears it.
    if (s->error != 0)
        return -1;
    // Without this step the inner stream would hand out bytes already read here.
    lookaheadSyncInner(l);
    Stream* inner = l->inner;
    // After own-buffer mode the inner window may still hold bytes that follow the copied ones, so
    // they go first.
    int c = inner->cursor != inner->end ? *inner->cursor++ : inner->fill(inner, noWait);
    lookaheadTakeInner(l);
    if (c == -1)
        s->error = Stream_takeError(inner);
    return c;
}

ErrorNumber lookaheadSeek(Stream* s, std::uint32_t position)
{
    auto* l = reinterpret_cast<LookaheadStream*>(s);
    lookaheadSyncInner(l);
    ErrorNumber e = Stream_seek(l->inner, position);
    // On failure the current window is kept, so reading can go on from the old place.
    if (e == 0)
        lookaheadTakeInner(l);
    return e;
}

ErrorNumber lookaheadControl(Stream* s, int code, void* argument)
{
    auto* l = reinterpret_cast<LookaheadStream*>(s);
    if (l->inner->control == nullptr)
        return Err_streamBadControl;
    lookaheadSyncInner(l);
    ErrorNumber e = l->inner->control(l->inner, code, argument);
    // The inner stream counts the copied bytes as read, so the unread ones are taken off: inner
    // position 100 with 30 unread in own gives 70.
    if (e == 0 && code == StreamControl_position && l->inOwn && argument != nullptr)
        *static_cast<std::uint32_t*>(argument) -= std::uint32_t(s->end - s->cursor);
    return e;
}

void lookaheadClose(Stream* s)
{
    auto* l = reinterpret_cast<LookaheadStream*>(s);
    // An inner stream left open then continues after the last byte read through its window. Unread
    // bytes in the own buffer are not given back.
    lookaheadSyncInner(l);
    if (l->closeInner)
        Stream_close(l->inner);
    Heap_free(l->own);
    Heap_free(l);
}

}  // namespace

Stream* Stream_lookahead(Stream* inner, int closeInner)
{
    if (inner == nullptr)
        return nullptr;
    auto* l = static_cast<LookaheadStream*>(Heap_calloc(1, sizeof(LookaheadStream)));
    if (l == nullptr) {
        // With closeInner set, the inner stream is taken over even when this call fails for
        // memory.
        if (closeInner)
            Stream_close(inner);
        return nullptr;
    }
    l->inner = inner;
    l->closeInner = closeInner;
    l->base.fill = lookaheadFill;
    // Passing on the missing seek lets Stream_seek answer Err_streamCannotSeek here as well.
    l->base.seek = inner->seek != nullptr ? lookaheadSeek : nullptr;
    l->base.size = inner->size;
    l->base.close = lookaheadClose;
    l->base.control = lookaheadControl;
    // Bytes the inner stream has already buffered are read first. Its cursor lags behind from now
    // on, so it should not be read directly while this stream is in use.
    l->base.cursor = inner->cursor;
    l->base.end = inner->end;
    return &l->base;
}

std::size_t Stream_lookaheadEnsure(Stream* s, std::size_t n)
{
    // The fill function identifies the stream kind. Other kinds offer only their present window,
    // which may be shorter than n.
    if (s->fill != lookaheadFill) {
        std::ptrdiff_t r = Stream_refill(s, 0);
        return r > 0 ? std::size_t(r) : 0;
    }
    auto* l = reinterpret_cast<LookaheadStream*>(s);
    if (s->error != 0)
        return 0;
    std::size_t available = std::size_t(s->end - s->cursor);
    if (available >= n)
        return available;

    Stream* inner = l->inner;
    std::size_t collected = 0;
    if (available != 0 && l->inOwn) {
        // Source and target overlap in the same buffer. Moving the bytes to the front before the
        // reallocation also means the old cursor is no longer needed.
        std::memmove(l->own, s->cursor, available);
        collected = available;
    } else {
        // Start again from the inner stream's cursor: its buffer either holds
        // enough bytes to read in place or is where the copy begins.
        lookaheadSyncInner(l);
        std::ptrdiff_t r = Stream_refill(inner, 0);
        // At a plain end the error taken is 0, so the caller sees 0 bytes and no error.
        if (r <= 0) {
            lookaheadTakeInner(l);
            s->error = Stream_takeError(inner);
            return 0;
        }
        if (std::size_t(r) >= n) {
            lookaheadTakeInner(l);
            return std::size_t(r);
        }
    }

    if (l->ownCapacity < n) {
        auto* grown = static_cast<std::uint8_t*>(Heap_realloc(l->own, n));
        if (grown == nullptr) {
            // The inner stream's cursor is already in step; the window empties.
            s->error = Err_outOfMemory;
            l->inOwn = 1;
            s->cursor = s->end = l->own;
            return 0;
        }
        l->own = grown;
        l->ownCapacity = n;
    }
    // The own buffer now carries the window: the bytes taken from the inner
    // stream below are no longer in its buffer.
    l->inOwn = 1;
    // For n = 300 and inner windows of 256 bytes, the first pass copies 256 and the second 44,
    // leaving 212 in the inner buffer for later reads.
    while (collected < n) {
        std::ptrdiff_t r = Stream_refill(inner, 0);
        if (r <= 0) {
            ErrorNumber e = Stream_takeError(inner);
            // An error discards what was gathered, while a plain end returns the shorter count.
            if (e != 0) {
                s->error = e;
                s->cursor = s->end = l->own;
                return 0;
            }
            break;
        }
        std::size_t k = n - collected < std::size_t(r) ? n - collected : std::size_t(r);
        std::memcpy(l->own + collected, inner->cursor, k);
        inner->cursor += k;
        collected += k;
    }
    s->cursor = l->own;
    s->end = l->own + collected;
    return collected;
}

// ---- concatenation ---------------------------------------------------------

namespace {

// Shows the window of the current part as its own and moves once from parts[0] to parts[1], never
// back. The parts are borrowed.
struct ConcatStream {
    Stream base;
    Stream* parts[2];
    int current;
};
static_assert(offsetof(ConcatStream, base) == 0);

int concatFill(Stream* s, int noWait)
{
    auto* c = reinterpret_cast<ConcatStream*>(s);
    Stream* cur = c->parts[c->current];
    // Reads advance only the outer cursor, so the part must catch up before it is used.
    cur->cursor = s->cursor;
    int b = cur->cursor != cur->end ? *cur->cursor++ : cur->fill(cur, noWait);
    if (b == -1) {
        s->error = Stream_takeError(cur);
        // Only a plain end of the first part leads to the second; an error stops the reading
        // there.
        if (s->error == 0 && c->current == 0) {
            c->current = 1;
            cur = c->parts[1];
            // The second part may already have buffered bytes, which must come before a new fill.
            b = cur->cursor != cur->end ? *cur->cursor++ : cur->fill(cur, noWait);
            if (b == -1)
                s->error = Stream_takeError(cur);
        }
    }
    s->cursor = cur->cursor;
    s->end = cur->end;
    return b;
}

ErrorNumber concatControl(Stream* s, int code, void* argument)
{
    auto* c = reinterpret_cast<ConcatStream*>(s);
    Stream* cur = c->parts[c->current];
    cur->cursor = s->cursor;
    return Stream_control(cur, code, argument);
}

void concatClose(Stream* s)
{
    auto* c = reinterpret_cast<ConcatStream*>(s);
    // Leaves the part at its first unread byte, so its owner can read on. Neither part is closed.
    c->parts[c->current]->cursor = s->cursor;
    Heap_free(c);
}

}  // namespace

Stream* Stream_concat(Stream* first, Stream* second)
{
    if (first == nullptr || second == nullptr)
        return nullptr;
    auto* c = static_cast<ConcatStream*>(Heap_calloc(1, sizeof(ConcatStream)));
    if (c == nullptr)
        return nullptr;
    c->parts[0] = first;
    c->parts[1] = second;
    c->base.fill = concatFill;
    c->base.close = concatClose;
    c->base.control = concatControl;
    c->base.cursor = first->cursor;
    c->base.end = first->end;
    return &c->base;
}

// ---- shared readers --------------------------------------------------------

namespace {

constexpr std::size_t k_sharedBufferSize = 256;

// Gives each reader a position and a small buffer of its own over one common stream. The common
// stream may stand anywhere between two fills, since each fill first puts it at this reader's
// position.
struct SharedReader {
    Stream base;
    StreamSharedSource* source;
    std::uint32_t position;  // source position just past the buffered bytes
    std::uint8_t buffer[k_sharedBufferSize];
};
static_assert(offsetof(SharedReader, base) == 0);

PalLock* sourceLock(StreamSharedSource* source)
{
    // The lock of an unlocked source was never initialised, so null is passed in its place.
    return source->locked ? &source->lock : nullptr;
}

int sharedFill(Stream* s, int)
{
    auto* r = reinterpret_cast<SharedReader*>(s);
    if (s->error != 0)
        return -1;
    Stream* src = r->source->stream;
    std::size_t k;
    {
        // Checking the position, seeking and copying form one locked step; otherwise another
        // reader could move the source in between.
        PalLockGuard guard(sourceLock(r->source));
        std::uint32_t at = 0;
        // The seek is skipped when the source still stands where this reader left it. A source
        // that cannot tell its position, such as a memory stream, is sought before each fill.
        if (Stream_control(src, StreamControl_position, &at) != 0 || at != r->position) {
            ErrorNumber e = Stream_seek(src, r->position);
            if (e != 0) {
                s->error = e;
                return -1;
            }
        }
        std::ptrdiff_t available = Stream_refill(src, 0);
        if (available <= 0) {
            s->error = Stream_takeError(src);
            s->cursor = s->end = nullptr;
            return -1;
        }
        k = std::size_t(available) < k_sharedBufferSize ? std::size_t(available) : k_sharedBufferSize;
        // The bytes are copied because another reader may change the source's window once the lock
        // is released.
        std::memcpy(r->buffer, src->cursor, k);
        // Keeps the source in step with position, which can spare the next fill a seek.
        src->cursor += k;
        r->position += std::uint32_t(k);
    }
    // The first byte is the return value, so 256 copied bytes leave 255 in the window.
    s->cursor = r->buffer + 1;
    s->end = r->buffer + k;
    return r->buffer[0];
}

ErrorNumber sharedSeek(Stream* s, std::uint32_t position)
{
    auto* r = reinterpret_cast<SharedReader*>(s);
    PalLockGuard guard(sourceLock(r->source));
    // Seeking the source at once shows whether the position is valid. On failure the reader keeps
    // its window and position.
    ErrorNumber e = Stream_seek(r->source->stream, position);
    if (e != 0)
        return e;
    s->cursor = s->end = nullptr;
    r->position = position;
    return 0;
}

ErrorNumber sharedControl(Stream* s, int code, void* argument)
{
    auto* r = reinterpret_cast<SharedReader*>(s);
    // Answered from this reader's fields, since the source may stand elsewhere: position 512 with
    // 56 unread gives 456.
    if (code == StreamControl_position) {
        if (argument == nullptr)
            return Err_nullArgument;
        *static_cast<std::uint32_t*>(argument) = r->position - std::uint32_t(s->end - s->cursor);
        return 0;
    }
    PalLockGuard guard(sourceLock(r->source));
    Stream* src = r->source->stream;
    ErrorNumber e = Stream_control(src, code, argument);
    // The control call may have made the size known; storing it spares later Stream_size calls the
    // lock.
    if (e == 0 && code == StreamControl_size)
        s->size = src->size;
    return e;
}

void sharedClose(Stream* s)
{
    auto* r = reinterpret_cast<SharedReader*>(s);
    Stream_releaseShared(r->source);
    Heap_free(r);
}

}  // namespace

ErrorNumber Stream_sharedSource(EngineContext* ctx, Stream* stream, int locked, StreamSharedSource** source)
{
    if (source == nullptr)
        return Err_nullArgument;
    *source = nullptr;
    if (stream == nullptr)
        return Err_nullArgument;
    auto* src = static_cast<StreamSharedSource*>(Heap_calloc(1, sizeof(StreamSharedSource)));
    if (src == nullptr) {
        // The stream is taken over even on this failure, so the caller must not close it again.
        Stream_close(stream);
        return Err_outOfMemory;
    }
    if (locked) {
        ErrorNumber e = PalLock_init(ctx, &src->lock);
        if (e != 0) {
            Heap_free(src);
            Stream_close(stream);
            return e;
        }
    }
    src->stream = stream;
    // This first reference belongs to the caller, who gives it up with Stream_releaseShared. Each
    // reader adds one, so the stream may outlive the caller's reference.
    src->references = 1;
    src->locked = locked ? 1 : 0;
    *source = src;
    return 0;
}

ErrorNumber Stream_shared(StreamSharedSource* source, Stream** stream)
{
    if (stream == nullptr)
        return Err_nullArgument;
    *stream = nullptr;
    if (source == nullptr)
        return Err_nullArgument;
    auto* r = static_cast<SharedReader*>(Heap_alloc(sizeof(SharedReader)));
    if (r == nullptr)
        return Err_outOfMemory;
    // Clears only the base, leaving the buffer unset. The null cursor and end send the first read
    // to sharedFill.
    std::memset(&r->base, 0, sizeof r->base);
    r->source = source;
    // Reading starts at source position 0, however far the stream was read before.
    r->position = 0;
    r->base.fill = sharedFill;
    r->base.seek = sharedSeek;
    r->base.close = sharedClose;
    r->base.control = sharedControl;
    {
        // Other readers may be changing the count at this moment. The caller must hold a reference
        // throughout the call.
        PalLockGuard guard(sourceLock(source));
        r->base.size = source->stream->size;
        source->references++;
    }
    *stream = &r->base;
    return 0;
}

void Stream_releaseShared(StreamSharedSource* source)
{
    if (source == nullptr)
        return;
    // The count is carried out of the locked block, because after unlocking another thread may
    // free the source.
    int left;
    {
        PalLockGuard guard(sourceLock(source));
        left = --source->references;
    }
    if (left != 0)
        return;
    // The guard has ended by now, which matters because the lock it held is destroyed and freed
    // here.
    Stream_close(source->stream);
    if (source->locked)
        PalLock_destroy(&source->lock);
    Heap_free(source);
}
