// Record streams: one small reader that the Office importers and the drawing
// reader use for their records, over either a memory buffer or a stream of a
// compound file.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct CompoundFileStream;

// The memory reader: a window on bytes the caller keeps.
struct MemoryReader {
    const std::uint8_t* buffer;  // not owned
    std::uint32_t position;
    std::uint32_t size;
};

enum RecordStreamType : std::uint32_t {
    RecordStream_memory = 0,        // a MemoryReader
    RecordStream_compoundFile = 1,  // a CompoundFileStream, not owned
    RecordStream_none = 2,          // no stream
};

// A record stream: the type selects the reader. Any type other than the
// three above fails every operation but tell with 15872.
struct RecordStream {
    std::uint32_t type;
    MemoryReader memory;
    CompoundFileStream* file;
};

void MemoryReader_init(MemoryReader* reader, const void* buffer, std::uint32_t size);
std::uint32_t MemoryReader_tell(const MemoryReader* reader);
// whence 0 from the start, 1 from the position (modulo 2^32), 2 to the end.
// 16128 beyond the size, the position unchanged.
[[nodiscard]] ErrorNumber MemoryReader_seek(MemoryReader* reader, std::uint32_t offset, int whence);
// Exactly n bytes, or 16128 with nothing read when they pass the size.
[[nodiscard]] ErrorNumber MemoryReader_read(MemoryReader* reader, void* buffer, std::uint32_t n);

void RecordStream_initMemory(RecordStream* stream, const void* buffer, std::uint32_t size);
void RecordStream_initCompoundFile(RecordStream* stream, CompoundFileStream* file);
void RecordStream_initNone(RecordStream* stream);
// The position; 0 for a stream of no usable type.
std::uint32_t RecordStream_tell(const RecordStream* stream);
// As MemoryReader_seek, or CompoundFile_seek (3601 beyond the end); 15872
// for a stream of no usable type.
[[nodiscard]] ErrorNumber RecordStream_seek(RecordStream* stream, std::uint32_t offset, int whence);
// Exactly n bytes: CompoundFile_readExact or MemoryReader_read; 15872 for a
// stream of no usable type.
[[nodiscard]] ErrorNumber RecordStream_read(RecordStream* stream, void* buffer, std::uint32_t n);
// Checks, before anything is allocated for them, that n more bytes lie
// between the position and the end: 0, or the error a read of them would
// give (16128, 3599, 15872).
[[nodiscard]] ErrorNumber RecordStream_checkLeft(const RecordStream* stream, std::uint32_t n);
