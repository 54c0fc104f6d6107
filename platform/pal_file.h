// Files and directory listings of the platform layer over POSIX. Only the File
// URL scheme uses it; every file the engine reads or writes goes through that scheme.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

// Open modes (the low four bits of the mode argument).
enum : std::uint32_t {
    PalFile_modeRead = 1,       // an existing file, others may read it too
    PalFile_modeAppend = 2,     // open or create, positioned at the end
    PalFile_modeWrite = 4,      // truncate an existing file, else create it
    PalFile_modeDirectory = 8,  // list the entries of a directory
};

// Attribute bits answered by PalFile_attributes.
enum : std::uint32_t {
    PalFile_attrDirectory = 2,
    PalFile_attrSystem = 32,    // not a regular file or directory (device, socket, pipe)
    PalFile_attrReadOnly = 128, // the caller may not write it
};

// An open file or directory listing. Private to the file layer.
struct PalFile;

// Start hook of the stream layer: 0.
[[nodiscard]] ErrorNumber PalFile_start(void* vfsState);
// Stop hook of the stream layer: does nothing.
void PalFile_emptyHook(void* vfsState);

// Opens path (UTF-16; '\' counts as '/') with mode & 15. A file opened for
// reading must not be a directory. *file is null on failure: 780 when the path
// cannot be opened (any mode other than 1, 2, 4 and 8 included), 1 out of memory.
[[nodiscard]] ErrorNumber PalFile_open(EngineContext* owner, PalFile** file, const char16_t* path,
                                       std::uint32_t mode);
// Closes the file or listing and frees the record; null is accepted. 0.
ErrorNumber PalFile_close(PalFile* file);

// Reads up to *count bytes, filling the request unless the file ends; *count
// gets the number read (0 at the end). 782 on failure, else the calling
// thread's stop state (0 or 46).
[[nodiscard]] ErrorNumber PalFile_read(PalFile* file, void* buffer, std::size_t* count);
// Reads up to *count bytes at offset without moving the file's position,
// filling the request unless the file ends. 782 on failure (also for a file
// that cannot seek, such as a pipe), else the calling thread's stop state.
[[nodiscard]] ErrorNumber PalFile_readAt(PalFile* file, std::uint64_t offset, void* buffer, std::size_t* count);
// Writes n bytes. 783 when the write fails or writes fewer, else the stop state.
[[nodiscard]] ErrorNumber PalFile_write(PalFile* file, const void* data, std::size_t n);
// Current 64-bit position. 788 when it cannot be had.
[[nodiscard]] ErrorNumber PalFile_tell(PalFile* file, std::uint64_t* position);
// Moves to position (high << 32 | low) from the start. 788 on failure.
[[nodiscard]] ErrorNumber PalFile_seek(PalFile* file, std::uint32_t low, std::uint32_t high);
// Size of the open file. 786 when it cannot be had.
[[nodiscard]] ErrorNumber PalFile_size(PalFile* file, std::uint64_t* size);

// Next entry name of a listing, "." and ".." included, in the order the system
// gives them; null once the listing has ended. The name is owned by the listing
// and valid until the next call. 787 when the listing fails, 1 out of memory.
[[nodiscard]] ErrorNumber PalFile_nextEntry(PalFile* listing, const char16_t** name);
// PalFile_nextEntry, skipping "." and "..".
[[nodiscard]] ErrorNumber PalFile_nextEntrySkipDots(PalFile* listing, const char16_t** name);
// Kind of the open object: 0 a file, 1 a directory listing, 2 a system
// directory (never given here: the platform has no such marks). 0.
[[nodiscard]] ErrorNumber PalFile_entryKind(PalFile* file, std::uint32_t* kind);

// Attribute bits of path (2 directory, 32 system, 128 read-only).
// 19 when the path does not exist, 780 when it cannot be examined.
[[nodiscard]] ErrorNumber PalFile_attributes(const char16_t* path, std::uint32_t* attributes);
// Deletes a file (not a directory). 790 on failure.
[[nodiscard]] ErrorNumber PalFile_delete(EngineContext* ctx, const char16_t* path);
// Moves a file, replacing an existing target. 791 on failure.
[[nodiscard]] ErrorNumber PalFile_rename(EngineContext* ctx, const char16_t* path, const char16_t* newPath);
// Copying is not supported: 792.
[[nodiscard]] ErrorNumber PalFile_copy(EngineContext* ctx, const char16_t* path, const char16_t* newPath);
// Directories are made by the File scheme's callers elsewhere: 769.
[[nodiscard]] ErrorNumber PalFile_makeDirectory(const char16_t* path, std::uint32_t flags);
// Creates path and its missing parents with mode 0700. 0, 780 on failure.
[[nodiscard]] ErrorNumber PalFile_makeDirectories(const char* path);

// The same for a system path in bytes, for the modules that hold one (font
// files, image files written by tools and tests). Errors as PalFile_open.
[[nodiscard]] ErrorNumber PalFile_openPath(EngineContext* owner, PalFile** file, const char* path,
                                           std::uint32_t mode);
// Whether path (bytes) names an existing regular file.
bool PalFile_isRegularFile(const char* path);
// The current directory in bytes, a new heap text (Heap_free); null on failure.
char* PalFile_currentDirectory();
// Appends n bytes to the file at path (bytes), creating it readable by its
// owner only. Uses no engine heap, so that a debug log works when memory is
// short. False when the file cannot be opened or written whole.
bool PalFile_appendPath(const char* path, const void* data, std::size_t n);

// Replaces the file at path (bytes) with n bytes, readable by its owner only
// (mode 0600): written to a temporary file beside it, flushed to the disk and
// renamed over it, so a reader sees the old or the new bytes, never a part.
// 0, or 783 when any step fails (the old file then stays as it was).
[[nodiscard]] ErrorNumber PalFile_replaceWhole(const char* path, const void* data, std::size_t n);

// Writes the file at path (bytes) whole or not at all, for outputs such as
// pictures a tool writes: the n bytes go to a new file beside it (named
// after it and this process), which is then renamed over path, so that a
// failure at any step leaves no partial file under the name (an older file
// there stays as it was). Created as any new file (0666 less the umask); no
// flush to the disk. 0; 780 when the file cannot be created beside path;
// 783 when writing or renaming fails; 1 when out of memory.
[[nodiscard]] ErrorNumber PalFile_writeWhole(const char* path, const void* data, std::size_t n);

// Replaces the file at path (bytes) with n bytes through the named
// temporary file tempPath beside it: the bytes are written there, flushed
// to the disk, the file is renamed over path and the folder flushed, so a
// crash at any moment leaves the old or the new file whole at path (and at
// worst a stale tempPath). Mode 0600. 0, or 783 when any step fails (the
// old file then stays as it was).
[[nodiscard]] ErrorNumber PalFile_replaceThrough(const char* path, const char* tempPath, const void* data,
                                                 std::size_t n);
// Fault injection for crash tests: hook(step) is called by
// PalFile_replaceThrough at each step (0 the temporary file opened, 1 its
// bytes written, 2 it is flushed and closed, 3 it is renamed); null removes it.
void PalFile_setReplaceStepHook(void (*hook)(int step));

// File names are bytes on this system. Names that are not UTF-8 survive the
// round trip: each byte that is not part of a valid UTF-8 sequence becomes the
// lone code unit 0xDC00 + byte, which the way back turns into the byte again.
// Other lone surrogates become U+FFFD. New heap texts, null when memory fails.
char16_t* PalFile_nameToUtf16(const char* bytes, std::size_t length);
char* PalFile_nameToUtf8(const char16_t* text);
