// Byte streams over open URL stream handles: the Stream kind that reads a
// VfsHandle, either through the handle's own read windows (sequential) or
// into one growing buffer that can be read again from any position (random).
#pragma once

#include <cstddef>

#include "net/vfs.h"
#include "runtime/stream.h"

// The first allocation of a random-access stream's buffer is sized from the
// size the handle announces, but never above this: an announced size is a
// claim of the file or server, not data, so the buffer grows only as bytes
// really arrive.
constexpr std::size_t StreamVfs_firstBufferCap = 1u << 20;

// Makes *stream (cleared first) read the open handle. With random set the
// caller wants to seek: a handle that seeks itself (open flags with 0x10
// and without 0x20000000) is read sequentially and seeks through the
// handle; any other is read into one buffer holding everything read so far
// (content of unknown size is loaded whole here). Without random the stream
// reads the handle's windows and seeks only as the handle can. With
// closeHandle set, closing the stream (or failing here) closes the handle.
// Only an empty window ends the data. Errors: 1 out of memory, or the
// handle's error (also of loading content of unknown size);
// Err_nullArgument for a null handle or stream pointer.
[[nodiscard]] ErrorNumber Stream_openVfs(VfsHandle* handle, Stream** stream, int random, int closeHandle);
