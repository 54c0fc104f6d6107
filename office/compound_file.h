// Compound files: the structured-storage container of Word, Excel and
// PowerPoint files. Opens one over a loader stream (a VfsHandle) that may still
// be arriving and cannot go back, and reads its streams by name. The FAT, the
// mini FAT and each stream's sector chain are learnt only as far as the reads
// need them; over a stream that cannot seek, the sectors passed on the way to
// a wanted one are kept, over a seekable one almost nothing is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct VfsHandle;
struct CompoundFileSectors;

// Special sector numbers.
constexpr std::uint32_t CompoundFile_difSect = 0xFFFFFFFC;
constexpr std::uint32_t CompoundFile_fatSect = 0xFFFFFFFD;
constexpr std::uint32_t CompoundFile_endOfChain = 0xFFFFFFFE;
constexpr std::uint32_t CompoundFile_freeSect = 0xFFFFFFFF;

// Directory object types the reader keeps.
enum CompoundFileObjectType : std::uint8_t {
    CompoundFileObject_storage = 1,
    CompoundFileObject_stream = 2,
    CompoundFileObject_root = 5,
};

// One directory entry kept by the directory walk (storages, streams, the root).
struct CompoundFileEntry {
    std::uint32_t index;        // number in the directory (0 is the root)
    char16_t name[33];          // at most 32 code units, NUL-terminated
    std::uint8_t objectType;    // CompoundFileObjectType
    std::uint8_t regular;       // 1: data in regular sectors, 0: in the mini stream
    std::uint32_t parentIndex;  // the storage that holds it (0 for the root and its children)
    std::uint32_t startSector;
    std::uint32_t sectorCount;  // 0 for a storage; else size / sectorSize rounded up
    std::uint32_t sectorSize;   // regular or mini sector size, as the data lies
    std::uint32_t size;         // the low half of the entry's size
    // The sector chain as far as it is learnt: chain[0] is the start sector,
    // chain[j] for j < chainKnown are known. Allocated on first use and grown
    // as the chain is learnt, never beyond the sectors the file can hold.
    std::uint32_t* chain;
    std::uint32_t chainKnown;
    std::uint32_t chainCapacity;
};

struct CompoundFileStream;

// One open compound file.
struct CompoundFile {
    VfsHandle* loader;             // not owned, not closed with the file
    std::uint16_t minorVersion;
    std::uint16_t majorVersion;
    std::uint8_t bigEndian;        // the byte-order mark said 0xFEFF
    CompoundFileEntry* entries;    // in the order the directory walk added them
    std::uint32_t entryCount;
    CompoundFileStream* streams;   // open streams, newest first
    CompoundFileSectors* sectors;  // the sector store
};

// One open stream of a compound file.
struct CompoundFileStream {
    CompoundFile* file;
    std::uint32_t entryIndex;  // directory index of the stream
    std::uint32_t position;
    CompoundFileEntry* entry;
    CompoundFileStream* next;  // the next open stream of the same file
};

// Set up and tear down the compound-file module; it keeps no engine word.
[[nodiscard]] ErrorNumber CompoundFile_moduleInit();
void CompoundFile_moduleFinal();

// Reads the header, the FAT-sector list and the directory of the compound file
// that loader (at position 0) holds. *file is the caller's to close; on failure
// it is null and nothing stays allocated. The loader stays the caller's.
// Errors: the compound-file block (3584...), 1, and the stream layer's.
[[nodiscard]] ErrorNumber CompoundFile_open(VfsHandle* loader, CompoundFile** file);
// Whether the stream starts with a compound file's signature, for an
// importer's sniff: the bytes looked at are given back to the stream.
[[nodiscard]] ErrorNumber CompoundFile_sniff(VfsHandle* stream, bool* isCompound);
// Closes every stream still open on the file, frees the file and sets *file to
// null; null (or a null *file) is accepted. The loader is left open.
void CompoundFile_close(CompoundFile** file);

// The directory entry with that directory index, or null.
const CompoundFileEntry* CompoundFile_findEntry(const CompoundFile* file, std::uint32_t index);
// The entry named name (exactly, code unit by code unit) directly under the
// storage of directory index storage (0: the root), or null.
const CompoundFileEntry* CompoundFile_findChild(const CompoundFile* file, std::uint32_t storage,
                                                const char16_t* name);

// Opens the stream named name (exactly, code unit by code unit) directly under
// the storage of directory index storage (0: the root) at position 0. 3586
// when there is none, 1.
[[nodiscard]] ErrorNumber CompoundFile_openStream(CompoundFile* file, CompoundFileStream** stream,
                                                  std::uint32_t storage, const char16_t* name);
// Opens the stream of directory index index at position 0 (a storage reads
// as empty). 3585 when the directory holds no such entry, 1.
[[nodiscard]] ErrorNumber CompoundFile_openIndex(CompoundFile* file, CompoundFileStream** stream,
                                                 std::uint32_t index);
// Unlinks and frees *stream and sets it to null. 0 for null; 3600 when the
// stream is not in its file's list (nothing freed).
ErrorNumber CompoundFile_closeStream(CompoundFileStream** stream);

// Reads up to n bytes at the position into buffer, advancing by *count. When
// fewer than n are left, reads what is left and returns 3599.
[[nodiscard]] ErrorNumber CompoundFile_read(CompoundFileStream* stream, std::uint32_t n, std::uint32_t* count,
                                            void* buffer);
// Sets the position to offset (3601 beyond the size) and reads as above.
[[nodiscard]] ErrorNumber CompoundFile_readAt(CompoundFileStream* stream, std::uint32_t offset, std::uint32_t n,
                                              std::uint32_t* count, void* buffer);
// Reads exactly n bytes: the read's error, else 3603 when fewer came.
[[nodiscard]] ErrorNumber CompoundFile_readExact(CompoundFileStream* stream, void* buffer, std::uint32_t n);
[[nodiscard]] ErrorNumber CompoundFile_read2(CompoundFileStream* stream, void* buffer);
// whence 0: to offset; 1: by offset (modulo 2^32, so a two's complement moves
// back); 2: to the size. 3601 beyond the size, the position unchanged.
[[nodiscard]] ErrorNumber CompoundFile_seek(CompoundFileStream* stream, std::uint32_t offset, int whence);
std::uint32_t CompoundFile_tell(const CompoundFileStream* stream);
// The stream's size in bytes.
std::uint32_t CompoundFile_size(const CompoundFileStream* stream);
