// Byte streams: the engine's pull-style byte source with its buffer window,
// and the stream kinds that are not decode filters (memory, lookahead,
// concatenation, shared readers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"

struct EngineContext;
struct Stream;

// Control codes (Stream_control).
enum StreamControlCode : int {
    StreamControl_position = 6,      // std::uint32_t* out: position of the cursor
    StreamControl_stopTransfer = 8,  // no argument: ask the URL handle to stop its transfer
    StreamControl_inMemory = 9,      // std::uint32_t* out: 1 when the content is held in memory
    StreamControl_size = 10,         // std::uint64_t* out: total size
    StreamControl_finalUrl = 11,     // Url** out: new copy of the URL the data finally came from
    StreamControl_setCallback = 12,  // StreamDataCallback* in: data-arrival callback of the URL handle
};

// fill returns the next byte (0..255) with the cursor just past it, -1 at the
// end of the data or on an error (then in the error field), or -2 when no
// byte is available yet and noWait was set.
using StreamFillFn = int (*)(Stream* stream, int noWait);
using StreamSeekFn = ErrorNumber (*)(Stream* stream, std::uint32_t position);
using StreamCloseFn = void (*)(Stream* stream);
using StreamControlFn = ErrorNumber (*)(Stream* stream, int code, void* argument);

// The words common to every stream kind; each kind's record begins with it.
struct Stream {
    StreamFillFn fill;
    StreamSeekFn seek;             // null when the stream cannot seek
    std::uint64_t size;            // total size when known, else 0
    ErrorNumber error;             // sticky: once set, fill returns -1
    StreamCloseFn close;
    StreamControlFn control;
    const std::uint8_t* cursor;    // next buffered byte
    const std::uint8_t* end;       // one past the last buffered byte
};

// Argument of StreamControl_setCallback: called as data arrives with
// (data, bytes about to be read, bytes expected), as the URL handle calls it.
struct StreamDataCallback {
    ErrorNumber (*function)(void* data, std::uint64_t aboutToRead, std::uint64_t expected);
    void* data;
};

// One byte: from the buffer window when it holds one, else through fill.
inline int Stream_read(Stream* s)
{
    return s->cursor != s->end ? *s->cursor++ : s->fill(s, 0);
}

// The error field, which is then cleared to 0. 0 for null.
ErrorNumber Stream_takeError(Stream* s);
// Moves to an absolute position: the seek function's result; 16384 when the
// stream has none, Err_nullArgument for null.
[[nodiscard]] ErrorNumber Stream_seek(Stream* s, std::uint32_t position);
// Releases the stream through its close function; null is ignored.
void Stream_close(Stream* s);
// The control function's result (16386 for a stream without one).
[[nodiscard]] ErrorNumber Stream_control(Stream* s, int code, void* argument);
// Makes sure bytes are buffered: returns end - cursor (at least 1) when bytes
// are buffered or fill produced one (which stays buffered), 0 at the end of
// the data or on an error, -2 when noWait is set and no byte is ready yet.
std::ptrdiff_t Stream_refill(Stream* s, int noWait);
// The size field when non-zero, else the answer of control code 10, else 0.
std::uint64_t Stream_size(Stream* s);
std::uint64_t Stream_sizeOf(Stream* s);

// ---- memory stream ---------------------------------------------------------

// A stream over length bytes at data, which must outlive it and is never
// freed by it. Null when out of memory.
Stream* Stream_memory(const void* data, std::size_t length);

// ---- lookahead stream -----------------------------------------------------

// A stream reading in the inner stream's buffer that can make n bytes
// contiguous (Stream_lookaheadEnsure). With closeInner set it closes the
// inner stream when it is closed, and also when it cannot be made. Null when
// out of memory or inner is null.
Stream* Stream_lookahead(Stream* inner, int closeInner);
// Makes at least n bytes contiguous at the cursor of a lookahead stream:
// returns the bytes available there, fewer than n at the end of the data,
// 0 with the error stored on failure (1 when the buffer cannot grow). For
// another kind of stream it only refills (see Stream_refill).
std::size_t Stream_lookaheadEnsure(Stream* s, std::size_t n);

// ---- concatenation ----------------------------------------------------------

// A stream reading first to its end, then second. Closing it closes neither.
// Null when out of memory or either stream is null.
Stream* Stream_concat(Stream* first, Stream* second);

// ---- shared readers ---------------------------------------------------------

// A reference-counted holder of a stream that several readers share, each
// with its own position. With the locked flag every access to the stream
// happens under the holder's lock, so readers may run on different threads.
struct StreamSharedSource {
    Stream* stream;
    int references;  // guarded by lock
    PalLock lock;    // initialised only when locked is set
    int locked;
};

// Makes a holder of stream with one reference; *source is cleared first. On
// failure the stream is closed: 1 out of memory, or the lock's error.
[[nodiscard]] ErrorNumber Stream_sharedSource(EngineContext* ctx, Stream* stream, int locked,
                                              StreamSharedSource** source);
// A new reader over the source starting at position 0; takes a reference.
// *stream is cleared first; 1 when out of memory.
[[nodiscard]] ErrorNumber Stream_shared(StreamSharedSource* source, Stream** stream);
// Drops one reference; the last closes the stream, deletes the lock and frees
// the holder. Null is ignored.
void Stream_releaseShared(StreamSharedSource* source);
