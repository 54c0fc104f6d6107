// The engine heap's own allocator (pools, general heap, system blocks) under
// the names HeapCore_*. The Heap_* entry points use it unless the build routes
// them to the system allocator (NIMBO_SYSTEM_HEAP); tests call it directly in
// every build so that its pools and trees stay under test with sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- geometry
//
// Every block starts with a pointer-sized header word; payloads are 16-byte
// aligned (blocks start 8 bytes past a 16-byte boundary and have sizes that
// are multiples of 16).
//   general block: whole size, header included, below 16384, in bits 0-47;
//                  the block's arena in bits 48-62 (0 for the first arena).
//   system block:  whole size of the system allocation (16384 or more); the
//                  payload follows a 16-byte prefix. From 256 KB the block is
//                  a mapping of its own and the prefix's first word its
//                  clean-from mark (bytes from there on are zero).
//   pool block:    a general block whose header has the top bit set, the
//                  arena in bits 48-62, the size of the general block in bits
//                  32-47 and the class size in bits 0-31 (0x8000005000000040
//                  for the 64-byte class in the first arena).
// The general heap has several arenas (each with its lock, regions and
// indexes of free blocks: by size, and by address through a map of free block
// starts in each region); a thread allocates from the arena it is given on
// first use. A free general block holds its size and two links: of the tree
// of its size, or of the list of its size for blocks of up to 256 bytes; the
// smallest block is 48 bytes (smaller tails stay with the block they would be
// split from). Each thread also keeps a few small general blocks (up to 512
// bytes) it freed or had cut for it in a batch (headers as in use); the
// checker leaves them out of the blocks in use.

constexpr std::size_t HeapCore_headerSize = 8;
constexpr std::size_t HeapCore_alignment = 16;
constexpr std::size_t HeapCore_minBlock = 48;
constexpr std::size_t HeapCore_systemThreshold = 16384;
// A region: 65408 bytes of payload plus the header, rounded to the alignment;
// its block lies in system memory aligned to 64 KB whose first word names the
// region's record, so a block's region is read from its address.
constexpr std::size_t HeapCore_regionBlock = 65424;
constexpr std::size_t HeapCore_systemPrefix = 16;
constexpr std::uint64_t HeapCore_poolFlag = std::uint64_t(1) << 63;
constexpr int HeapCore_poolClasses = 7;

void* HeapCore_alloc(std::size_t n);
void* HeapCore_allocGeneral(std::size_t n);
void* HeapCore_calloc(std::size_t count, std::size_t size);
void* HeapCore_realloc(void* p, std::size_t n);
void HeapCore_free(void* p);
void HeapCore_initPools();
void HeapCore_trimPools();
void HeapCore_final();

// Gives the calling thread's cached pool blocks back to their classes (the
// pools keep a small per-thread cache in front of the pool lock).
void HeapCore_flushThreadCache();

// The header word of a block returned by HeapCore_alloc and its family.
inline std::uint64_t HeapCore_header(const void* p)
{
    return static_cast<const std::uint64_t*>(p)[-1];
}

// Class size of a pool block's header, 0 for other blocks.
inline std::size_t HeapCore_poolClass(std::uint64_t header)
{
    return (header & HeapCore_poolFlag) != 0 ? header & 0xFFFFFFFFu : 0;
}

// Whole size of the block of p (for a pool block, of its general block).
inline std::size_t HeapCore_blockSize(const void* p)
{
    std::uint64_t h = HeapCore_header(p);
    return (h & HeapCore_poolFlag) != 0 ? (h >> 32) & 0xFFFFu : h & 0xFFFFFFFFFFFFu;
}

// Arena of the block of p (0 for system blocks).
inline int HeapCore_arenaOf(const void* p)
{
    return int((HeapCore_header(p) & ~HeapCore_poolFlag) >> 48);
}

struct HeapCorePoolStats {
    std::size_t classSize;
    std::size_t blockSize;   // general block that holds one pool block
    std::size_t freeCount;   // on the class's shared free list
    std::size_t inUse;       // handed out, per-thread caches included
    std::size_t limit;
    std::size_t prefill;
    std::size_t reused, fresh, refused, trimmed;
    std::size_t inRegions;   // pool blocks of the class found in the regions
};

struct HeapCoreReport {
    bool poolsOn;
    std::size_t regions;
    std::size_t freeBlocks;
    std::size_t freeBytes;
    std::size_t usedBlocks;  // general blocks in use, pool blocks included, thread-cached small blocks not
    HeapCorePoolStats pools[HeapCore_poolClasses];
};

// Checks every invariant of the general heap and the pools under both locks:
// both indexes ordered and holding the same free blocks, sizes sane, no two free
// blocks adjacent, no whole free region kept, regions tiled exactly by their
// blocks, pool lists of the right length and kind. Fills report (may be null).
// Returns true when sound; otherwise false with a reason in why.
bool HeapCore_check(HeapCoreReport* report, char* why, std::size_t whySize);

// Replaces the available-memory reading (bytes) Heap_canGrow uses; null
// restores the system's figure. For tests.
void HeapCore_setAvailableMemoryReader(std::uint64_t (*reader)());

// Blocks the Heap_* entry points handed out and not yet took back when they
// pass requests to the system allocator (NIMBO_SYSTEM_HEAP); 0 otherwise,
// where HeapCore_check's usedBlocks gives the figure. For the tests' leak
// checks.
std::size_t Heap_systemLiveBlocks();
