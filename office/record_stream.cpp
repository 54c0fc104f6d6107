// Record streams over memory buffers and compound-file streams.
#include "office/record_stream.h"

#include <cstring>

#include "office/compound_file.h"

// Gives record readers one way to tell, seek, read and check what is left over two kinds of
// source. An init call has to come first: it resets the stream and sets its type, and each later
// operation tests that type and hands the work to the memory reader or to the compound file. The
// position lives in the source itself, so checking what is left doesn't move it. A compound-file
// stream whose file is null is treated like a stream of no type.
void MemoryReader_init(MemoryReader* reader, const void* buffer, std::uint32_t size)
{
    reader->buffer = static_cast<const std::uint8_t*>(buffer);
    reader->position = 0;
    reader->size = size;
}

std::uint32_t MemoryReader_tell(const MemoryReader* reader)
{
    return reader->position;
}

ErrorNumber MemoryReader_seek(MemoryReader* reader, std::uint32_t offset, int whence)
{
    // With whence 1 the 32-bit sum wraps, which is how a step back works: from position 4 an
    // offset of 0xFFFFFFFE gives 2. With whence 2 the offset plays no part.
    std::uint32_t position = reader->position;
    if (whence == 0)
        position = offset;
    else if (whence == 1)
        position += offset;
    else if (whence == 2)
        position = reader->size;
    else
        return Err_badArgument;
    // A position equal to the size is allowed: it is the end, where only a read of 0 bytes
    // succeeds.
    if (position > reader->size)
        return Err_memReaderBounds;
    reader->position = position;
    return Err_none;
}

ErrorNumber MemoryReader_read(MemoryReader* reader, void* buffer, std::uint32_t n)
{
    // The sum is taken in 64 bits: at position 8 a request for 0xFFFFFFFF bytes would wrap to 7 in
    // 32 bits and pass the test.
    if (std::uint64_t(reader->position) + n > reader->size)
        return Err_memReaderBounds;
    if (n > 0)
        std::memcpy(buffer, reader->buffer + reader->position, n);
    reader->position += n;
    return Err_none;
}

void RecordStream_initMemory(RecordStream* stream, const void* buffer, std::uint32_t size)
{
    *stream = RecordStream{};
    stream->type = RecordStream_memory;
    MemoryReader_init(&stream->memory, buffer, size);
}

void RecordStream_initCompoundFile(RecordStream* stream, CompoundFileStream* file)
{
    *stream = RecordStream{};
    stream->type = RecordStream_compoundFile;
    stream->file = file;
}

void RecordStream_initNone(RecordStream* stream)
{
    *stream = RecordStream{};
    stream->type = RecordStream_none;
}

std::uint32_t RecordStream_tell(const RecordStream* stream)
{
    if (stream->type == RecordStream_memory)
        return MemoryReader_tell(&stream->memory);
    if (stream->type == RecordStream_compoundFile && stream->file != nullptr)
        return CompoundFile_tell(stream->file);
    return 0;
}

ErrorNumber RecordStream_seek(RecordStream* stream, std::uint32_t offset, int whence)
{
    if (stream->type == RecordStream_memory)
        return MemoryReader_seek(&stream->memory, offset, whence);
    if (stream->type == RecordStream_compoundFile && stream->file != nullptr)
        return CompoundFile_seek(stream->file, offset, whence);
    return Err_artNoStream;
}

ErrorNumber RecordStream_read(RecordStream* stream, void* buffer, std::uint32_t n)
{
    if (stream->type == RecordStream_memory)
        return MemoryReader_read(&stream->memory, buffer, n);
    if (stream->type == RecordStream_compoundFile && stream->file != nullptr)
        return CompoundFile_readExact(stream->file, buffer, n);
    return Err_artNoStream;
}

ErrorNumber RecordStream_checkLeft(const RecordStream* stream, std::uint32_t n)
{
    if (stream->type == RecordStream_memory)
        return std::uint64_t(stream->memory.position) + n > stream->memory.size ? Err_memReaderBounds : Err_none;
    if (stream->type == RecordStream_compoundFile && stream->file != nullptr)
        return std::uint64_t(CompoundFile_tell(stream->file)) + n > CompoundFile_size(stream->file)
                   ? Err_cfbReadPastEnd
                   : Err_none;
    return Err_artNoStream;
}
