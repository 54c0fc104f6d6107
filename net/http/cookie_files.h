// The cookie jar's files in the device folder: the block file "cdata.dat"
// (the magic "Cook" and 76-byte blocks chained into one record per cookie),
// the index "cindex.dat" (20-byte entries of five little-endian words) and
// the policy text "cpolicy.dat". Every file is replaced whole (a temporary
// file renamed over it) with mode 0600. The readers of their bytes are pure
// functions, so that damaged files are refused without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"

constexpr std::uint32_t BlockFile_none = 0xFFFFFFFFu;
constexpr std::uint32_t BlockFile_cookiePayload = 64;
// A chain longer than this is damaged: no cookie text comes near it.
constexpr std::size_t BlockFile_maxRecord = 16384;
// A data file larger than this is refused (300 cookies of the longest
// record fit many times over).
constexpr std::size_t BlockFile_maxFile = 16u << 20;

struct BlockFile;

// Opens the block file at a local path (UTF-8) with payloads of payload
// bytes. A missing file, or one shorter than the magic, counts as holding
// "Cook" alone and is made by the first chain written. Null when the file
// cannot be read, starts with another magic or is larger than
// BlockFile_maxFile.
BlockFile* BlockFile_open(const char* path, std::uint32_t payload, EngineContext* ctx);
// Frees the record (null accepted).
void BlockFile_close(BlockFile* file);
// The first block of a new chain holding length bytes, or BlockFile_none
// (also for length 0). Free blocks are reused first, lowest index first.
std::uint32_t BlockFile_writeChain(BlockFile* file, const void* bytes, std::size_t length);
// The record of the chain from first as a new NUL-terminated text in
// *bytes (*length bytes without the NUL). BlockFile_none gives null and 0.
// 0, -1 when the chain does not read (a block out of the file, a loop, a
// used length over the payload, a record over BlockFile_maxRecord bytes), or
// -2 when memory fails.
int BlockFile_readChain(BlockFile* file, std::uint32_t first, char** bytes, std::size_t* length);
// 1 when the chain reads and holds at least one byte.
int BlockFile_hasData(BlockFile* file, std::uint32_t first);
// Marks the blocks of the chain free; stops at a block out of the file or
// one met before.
void BlockFile_freeChain(BlockFile* file, std::uint32_t first);

// Holds the file's bytes in memory: until BlockFile_letGo, chains are
// written, read and freed there and reach the file only through
// BlockFile_flush, so that many changes cost one write. False (the file
// stays as it was, written at each change) when it cannot be read.
bool BlockFile_hold(BlockFile* file);
// Writes the held bytes as the whole file when they changed. 0, or the
// write's error (the bytes stay held and changed).
[[nodiscard]] ErrorNumber BlockFile_flush(BlockFile* file);
// Writes what is held when it changed, then lets the bytes go: each change
// writes the file again. Null and a file not held are accepted.
void BlockFile_letGo(BlockFile* file);

// The reading of a chain over the bytes of a whole block file.
int BlockFile_chainOfBytes(const std::uint8_t* data, std::size_t size, std::uint32_t payload, std::uint32_t first,
                           char** bytes, std::size_t* length);

// One index entry as it stands in the file.
struct CookieIndexEntry {
    std::uint32_t flags;      // CookieIndex_* bits
    std::uint32_t firstBlock; // BlockFile_none when writing the chain failed
    std::uint32_t serverHash; // of the domain's shared suffix
    std::uint32_t expiry;     // seconds since 1970, UTC
    std::uint32_t lastUse;
};

enum : std::uint32_t {
    CookieIndex_secure = 1,
    CookieIndex_transient = 4,   // held in memory only: never written
    CookieIndex_httpOnly = 128,  // scripts neither read nor replace it
    CookieIndex_hostOnly = 256,  // sent to its host only, not to subdomains
};

// Reads an index file of size bytes into a new array (*count entries; null
// for none). 0 also for an empty file; Err_cookieIndexDamaged when the size
// is not a multiple of 20 (the five bytes "empty" included); Err_outOfMemory.
[[nodiscard]] ErrorNumber CookieIndex_parse(const std::uint8_t* data, std::size_t size, CookieIndexEntry** entries,
                                            std::uint32_t* count);

// Calls visit for each "BLOCK" (1) or "CONFIRM" (2) line of a policy file of
// size bytes, with the host text that follows the word. '#' lines are
// comments; other lines are skipped.
void CookiePolicies_parse(const char* text, std::size_t size,
                          void (*visit)(void* data, int policy, const char* host, std::size_t length), void* data);

// The local path (UTF-8, new text) of one of the cookie files: the folder
// of the "Paths" setting "Cookies" (default "nimbo_dir/") in the device
// folder, and the file name of the "Paths" setting name (defaultName when
// unset). Null on failure.
char* CookieFiles_path(EngineContext* ctx, const char16_t* name, const char16_t* defaultName);
// True when the file at path exists but cannot be a block file: another
// magic, larger than BlockFile_maxFile, or unreadable.
bool CookieFiles_isForeign(const char* path);
// Replaces the file at path whole with size bytes, mode 0600, making its
// folder (mode 0700) when missing. 0 or Err_fileWrite.
[[nodiscard]] ErrorNumber CookieFiles_replace(const char* path, const void* data, std::size_t size);
// The whole file at path in a new buffer (*size bytes, NUL after them): 0
// with null and 0 for a missing file; 786 for a file over limit bytes or a
// short read; Err_outOfMemory.
[[nodiscard]] ErrorNumber CookieFiles_readWhole(const char* path, std::size_t limit, std::uint8_t** data,
                                                std::size_t* size);

// The hash of a domain's shared suffix as the index file keeps it: its last
// two labels under the 14 generic top-level domains, three otherwise.
std::uint32_t Cookie_serverHash(const char* domain);
