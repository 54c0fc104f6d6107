// FontStream: the windowed reader of font files. Every table is read through
// one table window (start and length in the file) with big- or
// little-endian values, from the stream layer's read windows over the font
// file's URL, or straight from data already in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Url;
struct VfsHandle;

enum : std::int32_t {
    FontStream_littleEndian = 23,
    FontStream_bigEndian = 24,
};

struct FontStream {
    Url* url;                  // the font file (owned), or null for data in memory
    EngineContext* context;
    int isOpen;
    VfsHandle* handle;         // the open font file, null when closed
    std::int32_t byteOrder;
    std::uint64_t fileSize;
    std::uint64_t windowStart, windowLength;  // the current table window in the file
    std::uint64_t windowPos;                  // read position within the window
    // The read window held: bytes [readStart, readStart + readLength) of the
    // file at readData (the handle's window, or the data in memory).
    const std::uint8_t* readData;
    std::uint64_t readStart;
    std::size_t readLength;
    std::uint64_t handlePos;     // the handle's read position while no window is held
    const std::uint8_t* memory;  // data in memory (not owned unless wholeFile), or null
    int readWhole;               // read the whole file into memory at the next open
    std::uint8_t* wholeFile;     // the whole file once read (owned)
    std::uint8_t scratch[4];     // a value that straddles two read windows
};

// A reader over the font file at url (opened once with flags 17 to learn
// its size, then closed; the reader keeps a copy of the URL) or, when url is
// null, over length bytes at memory (which must outlive the reader). Errors:
// 1 out of memory, the stream layer's open or query error (780 for a file
// that does not exist). The caller frees it with FontStream_destroy.
[[nodiscard]] ErrorNumber FontStream_createUrl(EngineContext* ctx, const Url* url, const void* memory,
                                               std::uint64_t length, std::int32_t byteOrder, FontStream** out);
// FontStream_createUrl over the file URL of path (a path of this system),
// or over memory when path is null.
[[nodiscard]] ErrorNumber FontStream_create(EngineContext* ctx, const char* path, const void* memory,
                                            std::uint64_t length, std::int32_t byteOrder, FontStream** out);
// Marks a file reader to read its whole file into memory the next time it
// is opened; the tables are then read from memory. A file too large for
// memory is read through its windows as before.
void FontStream_setReadWhole(FontStream* reader);
// Closes and frees; null accepted.
void FontStream_destroy(FontStream* reader);
// Opens the file again when closed (a memory reader is only marked open).
// The stream layer's open error when the file cannot be opened.
[[nodiscard]] ErrorNumber FontStream_open(FontStream* reader);
// Closes the file; the reader can be opened again.
void FontStream_close(FontStream* reader);
// Ends any window, opens the reader and starts a table window; 2312 when it
// reaches beyond the end of the file.
[[nodiscard]] ErrorNumber FontStream_beginWindow(FontStream* reader, std::uint64_t start, std::uint64_t length);
// Changes the window's length; 2312 when it reaches beyond the file.
[[nodiscard]] ErrorNumber FontStream_setWindowLength(FontStream* reader, std::uint64_t length);
// Values at the read position, which moves past them. 2313 beyond the
// window, 2319 when the file delivers fewer bytes, or the stream layer's
// read or seek error.
[[nodiscard]] ErrorNumber FontStream_readU8(FontStream* reader, std::uint8_t* value);
[[nodiscard]] ErrorNumber FontStream_readU16(FontStream* reader, std::uint16_t* value);
[[nodiscard]] ErrorNumber FontStream_readU32(FontStream* reader, std::uint32_t* value);
// Copies n bytes.
[[nodiscard]] ErrorNumber FontStream_read(FontStream* reader, void* destination, std::size_t n);
// Moves the read position on by n bytes; 2311 beyond the window.
[[nodiscard]] ErrorNumber FontStream_skip(FontStream* reader, std::uint64_t n);
// Moves the read position to offset within the window; 2311 beyond it.
[[nodiscard]] ErrorNumber FontStream_seekInWindow(FontStream* reader, std::uint64_t offset);
// Ends the window.
void FontStream_endWindow(FontStream* reader);
// Bytes left in the window.
std::uint64_t FontStream_left(const FontStream* reader);
