// The engine heap: seven pools for records of up to 64 bytes, a best-fit
// general heap in 64 KB regions with its free blocks indexed by size and by
// address, and system blocks for 16 KB and more (mappings of their own from
// 256 KB); growth respects the "MemLeftAside" reserve.
#include "platform/heap.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/heap_internal.h"

namespace {

constexpr std::size_t kHeader = HeapCore_headerSize;
constexpr std::size_t kMinBlock = HeapCore_minBlock;
constexpr std::size_t kThreshold = HeapCore_systemThreshold;
constexpr std::size_t kRegionBlock = HeapCore_regionBlock;
constexpr std::uint64_t kPoolFlag = HeapCore_poolFlag;

// Region memory: a 64 KB block of the system aligned to 64 KB. Its first
// word points to the region's record (kept apart), and the region's block
// starts right after it, 8 bytes past a 16-byte boundary, so the record of any
// block is one load away: the word at the block's address rounded down to
// 64 KB. The region's block ends before the next 64 KB boundary.
constexpr std::size_t kRegionAlign = 65536;
constexpr std::size_t kRegionLead = 8;
// Only as much as the block needs, not the whole 64 KB: the system allocator
// then serves an aligned request from its heap instead of mapping fresh pages
// for each region and unmapping them when the region is given back.
constexpr std::size_t kRegionAlloc = kRegionLead + kRegionBlock;
constexpr std::size_t kRegionSlots = kRegionBlock / HeapCore_alignment;  // 16-byte steps

static_assert(kRegionBlock % HeapCore_alignment == 0 && kRegionBlock >= 65408 + kHeader);
static_assert(kRegionLead + kRegionBlock <= kRegionAlign);
static_assert((kRegionLead + kHeader) % HeapCore_alignment == 0);

std::atomic<int> g_outOfMemory{0};
std::atomic<HeapFailHook> g_failHook{nullptr};

void* failed()
{
    g_outOfMemory.store(1, std::memory_order_relaxed);
    return nullptr;
}

// The test hook's verdict on an allocation of n bytes.
bool injectedFailure(std::size_t n)
{
    HeapFailHook hook = g_failHook.load(std::memory_order_acquire);
    return hook != nullptr && hook(n) != 0;
}

// count * size when it is at most the largest request, else 0 (overflow
// included). A multiplication that reports overflow, not a division: calloc
// runs for most records.
std::size_t productOrZero(std::size_t count, std::size_t size)
{
    std::size_t n;
    return !__builtin_mul_overflow(count, size, &n) && n <= Heap_maxRequest ? n : 0;
}

constexpr std::size_t roundUp16(std::size_t n)
{
    return (n + 15) & ~std::size_t(15);
}

// Whole general block size for a request of n bytes (n below 2^31).
constexpr std::size_t generalSize(std::size_t n)
{
    return std::max(roundUp16(n + kHeader), kMinBlock);
}

// Whole system allocation for a request of n bytes.
constexpr std::size_t systemSize(std::size_t n)
{
    return roundUp16(n) + HeapCore_systemPrefix;
}

std::uint64_t& headerOf(void* p)
{
    return static_cast<std::uint64_t*>(p)[-1];
}

std::uint64_t monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

// ---------------------------------------------------------------- locks
//
// The arenas' and the pools' lock: one word, taken with one compare-and-swap
// when free and given back with one exchange, all inline. Every allocation,
// reallocation and free of the general heap takes an arena lock once, and the
// system's mutex spent more instructions on its calls and kind checks than
// the two locked instructions themselves. A thread that finds the lock taken
// spins briefly, then sleeps on the word until the holder wakes it.

namespace {

struct HeapMutex {
    std::atomic<std::uint32_t> word{0};  // 0 free, 1 taken, 2 taken with sleepers possible
};
static_assert(sizeof(HeapMutex) == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);

[[gnu::noinline]] void lockSlow(HeapMutex& m)
{
    for (int i = 0; i < 100; i++) {
        __builtin_ia32_pause();
        std::uint32_t c = m.word.load(std::memory_order_relaxed);
        if (c == 0 && m.word.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (c == 2)
            break;
    }
    while (m.word.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, &m.word, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

inline void lock(HeapMutex& m)
{
    std::uint32_t c = 0;
    if (!m.word.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
        lockSlow(m);
}

inline void unlock(HeapMutex& m)
{
    if (m.word.exchange(0, std::memory_order_release) == 2)
        syscall(SYS_futex, &m.word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// ---------------------------------------------------------------- growth

namespace {

std::atomic<Heap_ReserveReader> g_reserveReader{nullptr};
std::atomic<std::uint64_t (*)()> g_availableReader{nullptr};

// Reading /proc/meminfo costs tens of microseconds, so a reading is kept for
// a short while and what was granted since is taken off it. One thread
// refreshes a stale reading; the others go on with the last one.
constexpr std::uint64_t kMemStatusMs = 100;
constexpr std::uint64_t kNever = ~std::uint64_t(0);

struct MemStatus {
    pthread_mutex_t refresh = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<std::uint64_t> readAtMs{kNever};  // kNever: no reading yet
    std::atomic<std::uint64_t> available{0};
    // Added to by every thread at each grant: on a line of its own, so that
    // the reading, which changes ten times a second, stays in every cache.
    alignas(64) std::atomic<std::uint64_t> granted{0};
};
constinit MemStatus g_mem;

// MemAvailable from /proc/meminfo (free memory plus what the kernel can
// reclaim); sysinfo's free and buffer memory when that cannot be read. Uses no
// heap: it runs while an arena lock is held.
std::uint64_t systemAvailable()
{
    int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[2048];
        ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got > 0) {
            text[got] = '\0';
            if (const char* at = std::strstr(text, "MemAvailable:")) {
                at += 13;
                while (*at == ' ')
                    at++;
                std::uint64_t kb = 0;
                while (*at >= '0' && *at <= '9')
                    kb = kb * 10 + std::uint64_t(*at++ - '0');
                return kb * 1024u;
            }
        }
    }
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    return (std::uint64_t(info.freeram) + info.bufferram) * info.mem_unit;
}

}  // namespace

int Heap_canGrow(std::size_t n)
{
    std::uint64_t reserve = 0;
    Heap_ReserveReader reader = g_reserveReader.load(std::memory_order_acquire);
    bool hasReserve = reader != nullptr && reader(&reserve) != 0;

    std::uint64_t available;
    if (auto test = g_availableReader.load(std::memory_order_acquire)) {
        available = test();
        return n <= available && (!hasReserve || available - n >= reserve);
    }
    std::uint64_t now = monotonicMs();
    std::uint64_t readAt = g_mem.readAtMs.load(std::memory_order_acquire);
    if (readAt == kNever || now - readAt >= kMemStatusMs) {
        // The first reading is waited for; a stale one is refreshed by one thread.
        bool locked = readAt == kNever ? pthread_mutex_lock(&g_mem.refresh) == 0
                                       : pthread_mutex_trylock(&g_mem.refresh) == 0;
        if (locked) {
            readAt = g_mem.readAtMs.load(std::memory_order_acquire);
            if (readAt == kNever || now - readAt >= kMemStatusMs) {
                g_mem.available.store(systemAvailable(), std::memory_order_relaxed);
                g_mem.granted.store(0, std::memory_order_relaxed);
                g_mem.readAtMs.store(now, std::memory_order_release);
            }
            pthread_mutex_unlock(&g_mem.refresh);
        }
    }
    std::uint64_t total = g_mem.available.load(std::memory_order_relaxed);
    std::uint64_t granted = g_mem.granted.load(std::memory_order_relaxed);
    available = total > granted ? total - granted : 0;
    if (n > available || (hasReserve && available - n < reserve))
        return 0;
    g_mem.granted.fetch_add(n, std::memory_order_relaxed);
    return 1;
}

namespace {

// Memory the heap gave back to the system: it counts no more against what
// was granted since the last reading (a block freed and taken again within
// one reading would otherwise count at every turn).
void memoryReturned(std::uint64_t n)
{
    std::uint64_t granted = g_mem.granted.load(std::memory_order_relaxed);
    while (!g_mem.granted.compare_exchange_weak(granted, granted > n ? granted - n : 0, std::memory_order_relaxed))
        ;
}

}  // namespace

void Heap_setReserveReader(Heap_ReserveReader reader)
{
    g_reserveReader.store(reader, std::memory_order_release);
}

void HeapCore_setAvailableMemoryReader(std::uint64_t (*reader)())
{
    g_availableReader.store(reader, std::memory_order_release);
    g_mem.readAtMs.store(kNever, std::memory_order_release);
}

// ---------------------------------------------------------------- free-block indexes
//
// Free general blocks are indexed twice: by (size, address) for best fit, and
// by address for finding the neighbours to merge with. The size index is a
// top-down splay tree per exact size, ordered by address and built inside the
// free memory itself, under a bitmap of the sizes present: best fit is a bit
// scan and a step into a tree that mostly holds a few blocks, instead of a
// descent through every free block with a cache miss at each node. Sizes up to
// 256 bytes keep a list instead of a tree (see SizeIndex). The address index
// is a bitmap of free block starts in each region (see Region).

namespace {

struct FreeBlock {
    std::uint64_t size;  // the header word
    FreeBlock* sizeLeft;
    FreeBlock* sizeRight;
};
static_assert(sizeof(FreeBlock) <= kMinBlock);

std::uintptr_t addressOf(const FreeBlock* b)
{
    return reinterpret_cast<std::uintptr_t>(b);
}

// The blocks of one size, ordered by address.
struct BinTree {
    using Key = std::uintptr_t;
    static FreeBlock*& left(FreeBlock* b) { return b->sizeLeft; }
    static FreeBlock*& right(FreeBlock* b) { return b->sizeRight; }
    static Key key(const FreeBlock* b) { return addressOf(b); }
    static Key maxKey() { return ~std::uintptr_t(0); }
    static int compare(Key k, const FreeBlock* b)
    {
        return k < addressOf(b) ? -1 : (k > addressOf(b) ? 1 : 0);
    }
};

// Brings the node of key k, or the last node on its search path (its
// in-order neighbour), to the root.
template <class T>
FreeBlock* splay(FreeBlock* t, const typename T::Key& k)
{
    if (t == nullptr)
        return nullptr;
    FreeBlock side{};  // left tree hangs on side.right, right tree on side.left
    FreeBlock* l = &side;
    FreeBlock* r = &side;
    for (;;) {
        int c = T::compare(k, t);
        if (c < 0) {
            FreeBlock* y = T::left(t);
            if (y == nullptr)
                break;
            if (T::compare(k, y) < 0) {  // zig-zig: rotate right
                T::left(t) = T::right(y);
                T::right(y) = t;
                t = y;
                if (T::left(t) == nullptr)
                    break;
            }
            T::left(r) = t;  // link right
            r = t;
            t = T::left(t);
        } else if (c > 0) {
            FreeBlock* y = T::right(t);
            if (y == nullptr)
                break;
            if (T::compare(k, y) > 0) {  // zag-zag: rotate left
                T::right(t) = T::left(y);
                T::left(y) = t;
                t = y;
                if (T::right(t) == nullptr)
                    break;
            }
            T::right(l) = t;  // link left
            l = t;
            t = T::right(t);
        } else {
            break;
        }
    }
    T::right(l) = T::left(t);
    T::left(r) = T::right(t);
    T::left(t) = T::right(&side);
    T::right(t) = T::left(&side);
    return t;
}

template <class T>
FreeBlock* insert(FreeBlock* root, FreeBlock* x)
{
    if (root == nullptr) {
        T::left(x) = T::right(x) = nullptr;
        return x;
    }
    root = splay<T>(root, T::key(x));
    if (T::compare(T::key(x), root) < 0) {
        T::left(x) = T::left(root);
        T::right(x) = root;
        T::left(root) = nullptr;
    } else {
        T::right(x) = T::right(root);
        T::left(x) = root;
        T::right(root) = nullptr;
    }
    return x;
}

template <class T>
FreeBlock* join(FreeBlock* l, FreeBlock* r)
{
    if (l == nullptr)
        return r;
    l = splay<T>(l, T::maxKey());
    T::right(l) = r;
    return l;
}

template <class T>
FreeBlock* remove(FreeBlock* root, FreeBlock* x)
{
    root = splay<T>(root, T::key(x));
    return join<T>(T::left(root), T::right(root));
}

}  // namespace

// ---------------------------------------------------------------- general heap
//
// The general heap is split into arenas, each with its own lock, regions and
// free-block indexes; a thread allocates from the arena it was given on first
// use, so threads do not queue on one lock. A block is freed or resized in the
// arena it came from, named in its header; regions never change arena.

namespace {

constexpr int kArenas = 8;
constexpr int kArenaShift = 48;
constexpr std::uint64_t kSizeMask = (std::uint64_t(1) << kArenaShift) - 1;

struct Arena;

// A region's record; bit i of freeAt is set when a free block starts i
// 16-byte steps into the region's block (the address index: it finds a
// block's free neighbours without a search).
struct Region {
    Region* prev;
    Region* next;
    Arena* arena;
    char* memory;  // the 64 KB-aligned system block
    std::uint64_t freeAt[(kRegionSlots + 63) / 64];
    // Bit w set when word w of freeAt is not zero: the free block before a
    // given one is found in two steps, not by a scan over the words between.
    std::uint64_t freeWords;
};
static_assert((kRegionSlots + 63) / 64 <= 64);

// Size index of an arena: a tree per exact size (free sizes are multiples of
// 16 up to a whole region) and a two-level bitmap of the sizes that have one.
constexpr std::size_t kBinShift = 4;
constexpr std::size_t kBins = 4096;
constexpr std::size_t kBinWords = kBins / 64;
static_assert((kRegionBlock >> kBinShift) < kBins && kBinWords <= 64);
static_assert(HeapCore_alignment == std::size_t(1) << kBinShift);

// Sizes up to kListBinMax steps (256 bytes) keep their blocks in a doubly
// linked list instead, last freed first (sizeLeft: previous, sizeRight: next):
// small records come and go in such numbers that a tree of thousands of
// blocks of one size, ordered by address, costs a cache miss at every level
// of each insertion and removal, while a list costs a few at most and hands
// out a block still in the cache.
constexpr std::size_t kListBinMax = 256 >> kBinShift;

// Each arena's index and record start on a cache line of their own: one
// thread's frees and allocations write its arena's lock, lists and counts at
// every step, and a line shared with the next arena made the other threads'
// caches lose it at each of them.
struct alignas(64) SizeIndex {
    std::uint64_t summary;           // bit w: word w of used has a bit set
    std::uint64_t used[kBinWords];   // bit i: bins[i] holds blocks
    FreeBlock* bins[kBins];          // a tree per size, a list for small sizes
};
// Kept apart from the arenas so that the zero-filled index costs no file space.
constinit SizeIndex g_sizeIndex[kArenas] = {};

// Small general blocks freed lately, kept whole (their headers as in use)
// in a short last-in first-out list per size, so that churn of small records
// reuses a block still in the cache instead of merging it into the indexes
// and taking the lowest-addressed fit, both of which touch cold memory.
// The lists are emptied into the indexes before the arena grows, and by the
// checker, the trim and the end of the pools. Blocks of up to 128 bytes (most
// records) are kept in larger numbers than the larger sizes, up to 512 bytes,
// which mostly serve buffers made and dropped again at once.
constexpr std::size_t kRecentMaxSize = 512;
constexpr std::size_t kRecentSizes = (kRecentMaxSize - kMinBlock) / HeapCore_alignment + 1;
constexpr std::size_t kRecordMaxSize = 128;

// Index of the recent list (and of the threads' cached lists) of blocks of
// s bytes (kMinBlock to kRecentMaxSize).
constexpr std::size_t recentIndex(std::size_t s)
{
    return (s - kMinBlock) / HeapCore_alignment;
}

constexpr bool recordSize(std::size_t c)
{
    return c <= recentIndex(kRecordMaxSize);
}

// How many blocks of the size of index c an arena's recent list, and a
// thread's cache, keep: records (up to kRecordMaxSize) are made and freed by
// the thousand, larger buffers a few at a time.
constexpr std::uint32_t recentLimit(std::size_t c)
{
    return recordSize(c) ? 32 : 8;
}

struct alignas(64) Arena {
    HeapMutex lock;
    Region* regions = nullptr;
    std::size_t regionCount = 0;
    std::uint64_t tag = 0;  // arena number in place for headers (set once, at start)
    FreeBlock* recent[kRecentSizes] = {};  // linked through the payload's first word
    std::uint32_t recentCount[kRecentSizes] = {};
};

struct Arenas {
    Arena arena[kArenas];
    constexpr Arenas()
    {
        for (int i = 0; i < kArenas; i++)
            arena[i].tag = std::uint64_t(i) << kArenaShift;
    }
};
// Statically initialised: first use needs no set-up step and is thread safe.
constinit Arenas g_arenas;
// Threads using each arena; a thread joins the least used one on first use
// and leaves it when it ends.
std::atomic<int> g_arenaThreads[kArenas];
constinit thread_local int t_arena [[gnu::tls_model("initial-exec")]] = 0;  // arena + 1
pthread_key_t g_arenaKey;
pthread_once_t g_arenaKeyOnce = PTHREAD_ONCE_INIT;
bool g_arenaKeyMade = false;

void threadLeavesArena(void* value)
{
    g_arenaThreads[reinterpret_cast<std::intptr_t>(value) - 1].fetch_sub(1, std::memory_order_relaxed);
    t_arena = 0;
}

void makeArenaKey()
{
    g_arenaKeyMade = pthread_key_create(&g_arenaKey, threadLeavesArena) == 0;
}

Arena& threadArena()
{
    if (t_arena == 0) {
        int best = 0;
        for (int i = 1; i < kArenas; i++)
            if (g_arenaThreads[i].load(std::memory_order_relaxed) < g_arenaThreads[best].load(std::memory_order_relaxed))
                best = i;
        g_arenaThreads[best].fetch_add(1, std::memory_order_relaxed);
        t_arena = best + 1;
        pthread_once(&g_arenaKeyOnce, makeArenaKey);
        if (g_arenaKeyMade)
            pthread_setspecific(g_arenaKey, reinterpret_cast<void*>(std::intptr_t(t_arena)));
    }
    return g_arenas.arena[t_arena - 1];
}

int arenaIndexOf(std::uint64_t header)
{
    return int((header & ~kPoolFlag) >> kArenaShift);
}

SizeIndex& sizesOf(const Arena& a)
{
    return g_sizeIndex[a.tag >> kArenaShift];
}

// Adds the free block b (its size set) to the size index: at the head of a
// small size's list, into a larger size's tree.
void sizeInsert(Arena& a, FreeBlock* b)
{
    SizeIndex& x = sizesOf(a);
    std::size_t i = b->size >> kBinShift;
    if (i <= kListBinMax) {
        FreeBlock* head = x.bins[i];
        b->sizeLeft = nullptr;
        b->sizeRight = head;
        if (head != nullptr)
            head->sizeLeft = b;
        x.bins[i] = b;
    } else {
        x.bins[i] = insert<BinTree>(x.bins[i], b);
    }
    x.used[i / 64] |= std::uint64_t(1) << (i % 64);
    x.summary |= std::uint64_t(1) << (i / 64);
}

// Takes the free block b (its size unchanged since it was added) out of the
// size index.
void sizeRemove(Arena& a, FreeBlock* b)
{
    SizeIndex& x = sizesOf(a);
    std::size_t i = b->size >> kBinShift;
    if (i <= kListBinMax) {
        if (b->sizeLeft != nullptr)
            b->sizeLeft->sizeRight = b->sizeRight;
        else
            x.bins[i] = b->sizeRight;
        if (b->sizeRight != nullptr)
            b->sizeRight->sizeLeft = b->sizeLeft;
    } else if (x.bins[i] == b) {
        // At the root already (a size's only block, or the one best fit just
        // splayed up): its subtrees join without a search for it.
        x.bins[i] = join<BinTree>(b->sizeLeft, b->sizeRight);
    } else {
        x.bins[i] = remove<BinTree>(x.bins[i], b);
    }
    if (x.bins[i] == nullptr) {
        x.used[i / 64] &= ~(std::uint64_t(1) << (i % 64));
        if (x.used[i / 64] == 0)
            x.summary &= ~(std::uint64_t(1) << (i / 64));
    }
}

// Smallest free block of at least w bytes: among equals the lowest address,
// or for a small size the last one freed.
FreeBlock* findFitLocked(Arena& a, std::size_t w)
{
    SizeIndex& x = sizesOf(a);
    std::size_t i = (w + (std::size_t(1) << kBinShift) - 1) >> kBinShift;
    if (i >= kBins)
        return nullptr;
    std::size_t word = i / 64;
    std::uint64_t bits = x.used[word] & (~std::uint64_t(0) << (i % 64));
    if (bits == 0) {
        std::uint64_t words = word + 1 < 64 ? x.summary & (~std::uint64_t(0) << (word + 1)) : 0;
        if (words == 0)
            return nullptr;
        word = std::size_t(__builtin_ctzll(words));
        bits = x.used[word];
    }
    i = word * 64 + std::size_t(__builtin_ctzll(bits));
    // A small size's list gives its last block freed; a larger size's tree
    // brings its lowest address to the root.
    if (i > kListBinMax)
        x.bins[i] = splay<BinTree>(x.bins[i], 0);
    return x.bins[i];
}

class ArenaLock {
public:
    explicit ArenaLock(Arena& a) : a_(a) { lock(a_.lock); }
    ~ArenaLock() { unlock(a_.lock); }
    ArenaLock(const ArenaLock&) = delete;
    ArenaLock& operator=(const ArenaLock&) = delete;

private:
    Arena& a_;
};

FreeBlock* regionBlock(const Region* r)
{
    return reinterpret_cast<FreeBlock*>(r->memory + kRegionLead);
}

// The region holding the block at b.
Region* regionOf(const FreeBlock* b)
{
    return *reinterpret_cast<Region* const*>(addressOf(b) & ~std::uintptr_t(kRegionAlign - 1));
}

// Step of the block at b within the block of its region.
std::size_t slotOf(const FreeBlock* b)
{
    return ((addressOf(b) & (kRegionAlign - 1)) - kRegionLead) / HeapCore_alignment;
}

FreeBlock* blockAtSlot(Region* r, std::size_t slot)
{
    return reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(regionBlock(r)) + slot * HeapCore_alignment);
}

bool slotFree(const Region* r, std::size_t slot)
{
    return ((r->freeAt[slot / 64] >> (slot % 64)) & 1) != 0;
}

void markFree(FreeBlock* b)
{
    Region* r = regionOf(b);
    std::size_t slot = slotOf(b);
    r->freeAt[slot / 64] |= std::uint64_t(1) << (slot % 64);
    r->freeWords |= std::uint64_t(1) << (slot / 64);
}

void markTaken(FreeBlock* b)
{
    Region* r = regionOf(b);
    std::size_t slot = slotOf(b);
    r->freeAt[slot / 64] &= ~(std::uint64_t(1) << (slot % 64));
    if (r->freeAt[slot / 64] == 0)
        r->freeWords &= ~(std::uint64_t(1) << (slot / 64));
}

// Takes a region from the system and adds its block to both indexes. Its
// memory is not cleared: no general block promises zeroed contents
// (Heap_calloc clears what it hands out), and clearing 64 KB at every new
// region cost more than the blocks later carved from it.
bool addRegionLocked(Arena& a)
{
    if (!Heap_canGrow(kRegionAlloc))
        return false;
    auto* r = static_cast<Region*>(std::calloc(1, sizeof(Region)));
    if (r == nullptr)
        return false;
    void* memory = nullptr;
    if (posix_memalign(&memory, kRegionAlign, kRegionAlloc) != 0) {
        std::free(r);
        return false;
    }
    r->memory = static_cast<char*>(memory);
    *reinterpret_cast<Region**>(r->memory) = r;
    r->prev = nullptr;
    r->next = a.regions;
    r->arena = &a;
    if (a.regions != nullptr)
        a.regions->prev = r;
    a.regions = r;
    a.regionCount++;
    FreeBlock* b = regionBlock(r);
    b->size = kRegionBlock;
    markFree(b);
    sizeInsert(a, b);
    return true;
}

// Gives back a region whose whole block is free and out of both indexes.
void releaseRegionLocked(Arena& a, FreeBlock* b)
{
    Region* r = regionOf(b);
    if (r->prev != nullptr)
        r->prev->next = r->next;
    else
        a.regions = r->next;
    if (r->next != nullptr)
        r->next->prev = r->prev;
    a.regionCount--;
    std::free(r->memory);
    std::free(r);
}

bool flushRecentLocked(Arena& a);

// Best fit for a block of w bytes, adding a region once when nothing fits
// (after the recently freed blocks went back into the indexes). A block of
// 16384 or more is only taken when it leaves a free tail, so no general
// block handed out reaches the system-block sizes.
FreeBlock* bestFitLocked(Arena& a, std::size_t w)
{
    bool grown = false;
    for (;;) {
        FreeBlock* b = findFitLocked(a, w);
        if (b == nullptr) {
            if (flushRecentLocked(a))
                continue;
            if (grown || !addRegionLocked(a))
                return nullptr;
            grown = true;
            continue;
        }
        if (b->size >= kThreshold && b->size - w < kMinBlock) {
            w += kMinBlock;
            continue;
        }
        return b;
    }
}

// Puts neu, of size newSize, in the place of the free block victim in both
// indexes; no free block may lie between them. neu's fields may overlap
// victim's: victim leaves the indexes before neu is written.
void replaceBothLocked(Arena& a, FreeBlock* victim, FreeBlock* neu, std::uint64_t newSize)
{
    sizeRemove(a, victim);
    markTaken(victim);
    neu->size = newSize;
    markFree(neu);
    sizeInsert(a, neu);
}

// Takes the free block b out of both indexes.
void unlinkLocked(Arena& a, FreeBlock* b)
{
    sizeRemove(a, b);
    markTaken(b);
}

// Adds the free block b (its size set) to both indexes.
void linkLocked(Arena& a, FreeBlock* b)
{
    markFree(b);
    sizeInsert(a, b);
}

// Takes the free block b out of the indexes for a block of s bytes, splitting
// off a tail of the minimum block or more, which stays free. Writes the block's header (size and arena).
void takeBlockLocked(Arena& a, FreeBlock* b, std::size_t s)
{
    if (b->size - s >= kMinBlock) {
        auto* tail = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(b) + s);
        replaceBothLocked(a, b, tail, b->size - s);
        b->size = s;
    } else {
        unlinkLocked(a, b);
    }
    b->size |= a.tag;
}

FreeBlock*& recentLink(FreeBlock* b)
{
    return *reinterpret_cast<FreeBlock**>(reinterpret_cast<char*>(b) + kHeader);
}

// Payload of a general block of s bytes (s below the threshold), or null.
void* generalAllocLocked(Arena& a, std::size_t s)
{
    if (s <= kRecentMaxSize) {
        std::size_t c = recentIndex(s);
        if (FreeBlock* b = a.recent[c]; b != nullptr) {
            a.recent[c] = recentLink(b);
            a.recentCount[c]--;
            return reinterpret_cast<char*>(b) + kHeader;
        }
    }
    FreeBlock* b = bestFitLocked(a, s);
    if (b == nullptr)
        return nullptr;
    takeBlockLocked(a, b, s);
    return reinterpret_cast<char*>(b) + kHeader;
}

// Up to want general blocks of s bytes (a size of the recent lists) side by
// side, cut from the best fit for one: a chain linked as the recent lists,
// headers as in use, its length in *got. Null when nothing fits. Fresh
// records mostly come from the large free block at the end of the arena's
// newest region, and cutting several at once takes it out of the size index
// and puts its tail back once instead of at every block.
FreeBlock* cutLocked(Arena& a, std::size_t s, std::size_t want, std::size_t* got)
{
    *got = 0;
    FreeBlock* b = bestFitLocked(a, s);
    if (b == nullptr)
        return nullptr;
    std::size_t have = b->size;
    std::size_t k = std::max<std::size_t>(std::min(want, have / s), 1);
    // What is left must be nothing or a whole free block.
    while (k > 1 && have - k * s != 0 && have - k * s < kMinBlock)
        k--;
    if (k == 1) {
        takeBlockLocked(a, b, s);
        recentLink(b) = nullptr;
        *got = 1;
        return b;
    }
    takeBlockLocked(a, b, k * s);
    char* at = reinterpret_cast<char*>(b);
    FreeBlock* chain = nullptr;
    for (std::size_t i = k; i-- > 0;) {
        auto* x = reinterpret_cast<FreeBlock*>(at + i * s);
        x->size = s | a.tag;
        recentLink(x) = chain;
        chain = x;
    }
    *got = k;
    return chain;
}

// The free block a block of s bytes that grows moves to: room for two more
// growths by half (9/4 of its size), but no more than the largest general
// block (a block that grows past it becomes a system block anyway). More room
// saved little copying and split so many large free blocks that the heap
// took a third more regions in a mix of growing blocks (a sixth with this).
constexpr std::size_t roomToGrow(std::size_t s)
{
    return std::min(s * 9 / 4, kThreshold - HeapCore_alignment);
}

struct Neighbours {
    FreeBlock* prev;  // free block ending where the block starts
    FreeBlock* next;  // free block starting where the block ends
};

// The free block starting where the block at b of the given size ends, or
// null, from the map of free block starts of b's region.
FreeBlock* nextFreeLocked(const FreeBlock* b, std::size_t size)
{
    Region* r = regionOf(b);
    std::size_t after = slotOf(b) + size / HeapCore_alignment;
    return after < kRegionSlots && slotFree(r, after) ? blockAtSlot(r, after) : nullptr;
}

// The free block ending where the block at b starts, or null: the nearest
// free block before b in its region's map, when it reaches b.
FreeBlock* prevFreeLocked(const FreeBlock* b)
{
    Region* r = regionOf(b);
    std::size_t slot = slotOf(b);
    std::size_t word = slot / 64;
    std::uint64_t bits = r->freeAt[word] & ((std::uint64_t(1) << (slot % 64)) - 1);
    if (bits == 0) {
        std::uint64_t words = r->freeWords & ((std::uint64_t(1) << word) - 1);
        if (words == 0)
            return nullptr;
        word = 63 - std::size_t(__builtin_clzll(words));
        bits = r->freeAt[word];
    }
    FreeBlock* before = blockAtSlot(r, word * 64 + 63 - std::size_t(__builtin_clzll(bits)));
    return addressOf(before) + before->size == addressOf(b) ? before : nullptr;
}

// The free neighbours of the block at b of the given size.
Neighbours neighboursLocked(const FreeBlock* b, std::size_t size)
{
    return Neighbours{prevFreeLocked(b), nextFreeLocked(b, size)};
}

// Frees the general block b of arena a, of the given size, whose free
// neighbours are n, merging it with them; a region that becomes wholly free
// goes back to the system.
void mergeFreeLocked(Arena& a, FreeBlock* b, std::size_t size, Neighbours n)
{
    b->size = size;
    std::size_t total = size + (n.prev ? n.prev->size : 0) + (n.next ? n.next->size : 0);
    if (total == kRegionBlock) {
        // The whole region is free: out of both indexes and back to the system.
        FreeBlock* first = n.prev != nullptr ? n.prev : b;
        for (FreeBlock* x : {n.prev, n.next})
            if (x != nullptr)
                unlinkLocked(a, x);
        releaseRegionLocked(a, first);
        return;
    }
    if (n.prev != nullptr) {
        if (n.next != nullptr)
            unlinkLocked(a, n.next);
        // The previous neighbour keeps its place by address and changes size.
        sizeRemove(a, n.prev);
        n.prev->size = total;
        sizeInsert(a, n.prev);
    } else if (n.next != nullptr) {
        replaceBothLocked(a, n.next, b, total);
    } else {
        linkLocked(a, b);
    }
}

// Frees the general block b into the indexes, merging it with its free
// neighbours.
void releaseLocked(Arena& a, FreeBlock* b)
{
    std::size_t size = b->size & kSizeMask;
    mergeFreeLocked(a, b, size, neighboursLocked(b, size));
}

// Frees the general block b: a small one goes on its size's list of recent
// blocks while that has room, any other into the indexes.
void freeLocked(Arena& a, FreeBlock* b)
{
    std::size_t size = b->size & kSizeMask;
    if (size <= kRecentMaxSize) {
        std::size_t c = recentIndex(size);
        if (a.recentCount[c] < recentLimit(c)) {
            b->size = size | a.tag;  // a block handed back by the pools has its general header again
            recentLink(b) = a.recent[c];
            a.recent[c] = b;
            a.recentCount[c]++;
            return;
        }
    }
    mergeFreeLocked(a, b, size, neighboursLocked(b, size));
}

// Puts the recent blocks of arena a into its indexes. Whether there were any.
bool flushRecentLocked(Arena& a)
{
    bool any = false;
    for (std::size_t c = 0; c < kRecentSizes; c++) {
        while (FreeBlock* b = a.recent[c]) {
            a.recent[c] = recentLink(b);
            releaseLocked(a, b);
            any = true;
        }
        a.recentCount[c] = 0;
    }
    return any;
}

FreeBlock* blockOf(void* payload)
{
    return reinterpret_cast<FreeBlock*>(static_cast<char*>(payload) - kHeader);
}

// Resizes the general block of p to s bytes (both below the threshold) in
// its arena. Grows or shrinks into the run of p and its free neighbours when
// that fits (the payload moves to the run's start), else moves to a best-fit
// block. Null when nothing fits; p is then unchanged.
void* generalReallocLocked(Arena& a, void* p, std::size_t s)
{
    FreeBlock* b = blockOf(p);
    std::size_t old = b->size & kSizeMask;
    std::size_t keep = std::min(old, s) - kHeader;
    // The previous neighbour is only looked for when the block cannot stay
    // where it is: reading it costs a cache miss on memory nobody uses.
    Neighbours n{nullptr, nextFreeLocked(b, old)};
    std::size_t here = old + (n.next ? n.next->size : 0);
    if (here >= s && (here - s >= kMinBlock || here < kThreshold)) {
        // The block stays where it is, growing into or shrinking towards its
        // free next neighbour: no byte of the payload moves, even when a free
        // previous neighbour would also have made room (a free block before
        // it stays as it is).
        if (here - s >= kMinBlock) {
            auto* tail = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(b) + s);
            if (n.next != nullptr) {
                replaceBothLocked(a, n.next, tail, here - s);
            } else {
                tail->size = here - s;
                linkLocked(a, tail);
            }
            b->size = s | a.tag;
        } else {
            if (n.next != nullptr)
                unlinkLocked(a, n.next);
            b->size = here | a.tag;
        }
        return p;
    }
    n.prev = prevFreeLocked(b);
    std::size_t total = here + (n.prev ? n.prev->size : 0);
    if (total >= s && (total - s >= kMinBlock || total < kThreshold)) {
        if (n.prev != nullptr)
            unlinkLocked(a, n.prev);
        if (n.next != nullptr)
            unlinkLocked(a, n.next);
        FreeBlock* run = n.prev != nullptr ? n.prev : b;
        char* payload = reinterpret_cast<char*>(run) + kHeader;
        if (run != b)
            std::memmove(payload, p, keep);
        if (total - s >= kMinBlock) {
            // The tail borders no free block: the run took both neighbours.
            auto* tail = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(run) + s);
            tail->size = total - s;
            run->size = s | a.tag;
            linkLocked(a, tail);
        } else {
            run->size = total | a.tag;
        }
        return payload;
    }
    // A growing block moves to the start of a free block with room for more
    // growths behind it, so that those stay in place instead of copying the
    // payload again (a block that grows once mostly grows on). Without such a
    // block, best fit as for any request.
    FreeBlock* f = s > old ? findFitLocked(a, roomToGrow(s)) : nullptr;
    if (f == nullptr || f->size - s < kMinBlock)
        f = bestFitLocked(a, s);
    if (f == nullptr)
        return nullptr;
    takeBlockLocked(a, f, s);
    char* payload = reinterpret_cast<char*>(f) + kHeader;
    std::memcpy(payload, p, keep);
    // The search may have put recently freed blocks back into the indexes,
    // merging some with b's neighbours: they are found again.
    mergeFreeLocked(a, b, old, neighboursLocked(b, old));
    return payload;
}

// ---------------------------------------------------------------- system blocks

// System blocks of kMapMin bytes or more are mappings of their own: fresh
// pages come zeroed from the system, so such a block is handed out without
// clearing it, and grows by moving its pages (mremap) instead of copying its
// contents and clearing the added bytes. The word before the header (the
// prefix's first) keeps the mapping's length in pages and the block's "clean
// from" mark: every byte of the mapping from that offset on is known to be
// zero. Only the bytes below it that the growth adds are cleared (those a
// shrink left behind). Smaller system blocks come from the system allocator
// and are cleared as usual.
//
// A mapping that must grow takes half its length again or more, so a block
// grown step by step moves its pages a few times, not at every step. A freed
// mapping of up to kCachedLength bytes is kept (kCachedMappings of them at
// most) for the next large block instead of going back to the system: below
// its clean mark, the few pages it holds (kKeptResident at most) are cleared
// and kept and the others dropped (MADV_DONTNEED), or when it holds more, all
// are dropped, so a kept mapping holds at most 256 KB, zero, and reads zero
// when taken again. The pools' trim (once a
// second) and the final give the kept mappings back.
constexpr std::size_t kMapMin = std::size_t(256) * 1024;
constexpr std::size_t kPage = 4096;
constexpr int kCachedMappings = 4;
constexpr std::size_t kCachedLength = std::size_t(64) << 20;
constexpr std::size_t kKeptResident = 64;  // pages a kept mapping may hold, cleared
constexpr int kLengthShift = 40;
constexpr std::uint64_t kCleanMask = (std::uint64_t(1) << kLengthShift) - 1;

bool mapped(std::size_t s)
{
    return s >= kMapMin;
}

constexpr std::size_t pagesFor(std::size_t s)
{
    return (s + kPage - 1) & ~(kPage - 1);
}

std::uint64_t& mapWordOf(char* base)
{
    return reinterpret_cast<std::uint64_t*>(base)[0];
}

std::uint64_t cleanFromOf(char* base)
{
    return mapWordOf(base) & kCleanMask;
}

std::size_t mappedLengthOf(char* base)
{
    return static_cast<std::size_t>(mapWordOf(base) >> kLengthShift) * kPage;
}

void setMapWord(char* base, std::size_t length, std::uint64_t cleanFrom)
{
    mapWordOf(base) = std::uint64_t(length / kPage) << kLengthShift | cleanFrom;
}

struct MappingCache {
    HeapMutex lock;
    int count = 0;
    char* base[kCachedMappings] = {};
    std::size_t length[kCachedMappings] = {};
};

constinit MappingCache g_mappings;

// The smallest kept mapping of at least length bytes, taken out of the
// cache; null when none.
char* takeKeptMapping(std::size_t length, std::size_t* got)
{
    lock(g_mappings.lock);
    int best = -1;
    for (int i = 0; i < g_mappings.count; i++)
        if (g_mappings.length[i] >= length && (best < 0 || g_mappings.length[i] < g_mappings.length[best]))
            best = i;
    char* base = nullptr;
    if (best >= 0) {
        base = g_mappings.base[best];
        *got = g_mappings.length[best];
        g_mappings.count--;
        g_mappings.base[best] = g_mappings.base[g_mappings.count];
        g_mappings.length[best] = g_mappings.length[g_mappings.count];
    }
    unlock(g_mappings.lock);
    return base;
}

// Keeps a freed mapping whose bytes from cleanFrom on are zero, or gives it
// back to the system when it is too long or the cache is full.
// Makes [base, base + dirty) read zero. The pages the process holds there
// (the written ones) are cleared in place when there are at most
// kKeptResident of them, so that the next block takes no page faults there;
// the rest of the range is dropped (MADV_DONTNEED), which also clears a
// written page the system has swapped out. With more pages held, or when the
// system cannot tell, the whole range is dropped.
void clearDirtyPages(char* base, std::size_t dirty)
{
    constexpr std::size_t kWindow = 4096;  // pages asked about at a time
    std::size_t found[kKeptResident];
    std::size_t count = 0;
    unsigned char flags[kWindow];
    bool few = true;
    for (std::size_t at = 0; few && at < dirty; at += kWindow * kPage) {
        const std::size_t bytes = std::min(kWindow * kPage, dirty - at);
        if (mincore(base + at, bytes, flags) != 0) {
            few = false;
            break;
        }
        for (std::size_t i = 0; i < (bytes + kPage - 1) / kPage; i++) {
            if ((flags[i] & 1) == 0)
                continue;
            if (count == kKeptResident) {
                few = false;
                break;
            }
            found[count++] = at + i * kPage;
        }
    }
    if (!few) {
        madvise(base, dirty, MADV_DONTNEED);
        return;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; i++) {
        std::memset(base + found[i], 0, kPage);
        if (found[i] > from)
            madvise(base + from, found[i] - from, MADV_DONTNEED);
        from = found[i] + kPage;
    }
    if (dirty > from)
        madvise(base + from, dirty - from, MADV_DONTNEED);
}

void keepOrUnmap(char* base, std::size_t length, std::uint64_t cleanFrom)
{
    const std::size_t dirty = std::min(pagesFor(cleanFrom), length);
    memoryReturned(dirty);
    bool kept = false;
    if (length <= kCachedLength) {
        clearDirtyPages(base, dirty);
        lock(g_mappings.lock);
        if (g_mappings.count < kCachedMappings) {
            g_mappings.base[g_mappings.count] = base;
            g_mappings.length[g_mappings.count] = length;
            g_mappings.count++;
            kept = true;
        }
        unlock(g_mappings.lock);
    }
    if (!kept)
        munmap(base, length);
}

void releaseKeptMappings()
{
    char* base[kCachedMappings];
    std::size_t length[kCachedMappings];
    lock(g_mappings.lock);
    const int count = g_mappings.count;
    for (int i = 0; i < count; i++) {
        base[i] = g_mappings.base[i];
        length[i] = g_mappings.length[i];
    }
    g_mappings.count = 0;
    unlock(g_mappings.lock);
    for (int i = 0; i < count; i++)
        munmap(base[i], length[i]);
}

// A zero-filled mapping for a system block of s bytes, or null.
char* mapBlock(std::size_t s)
{
    std::size_t length = pagesFor(s);
    char* base = takeKeptMapping(length, &length);
    if (base == nullptr) {
        void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
        base = static_cast<char*>(m);
    }
    setMapWord(base, length, s);  // the owner may write anywhere below s
    return base;
}

// Memory for a system block of s bytes: zero-filled when zeroed is set.
char* systemMemory(std::size_t s, bool zeroed)
{
    if (mapped(s))
        return mapBlock(s);
    return static_cast<char*>(zeroed ? std::calloc(1, s) : std::malloc(s));
}

void* systemAlloc(std::size_t n)
{
    std::size_t s = systemSize(n);
    if (!Heap_canGrow(s))
        return failed();
    char* base = systemMemory(s, true);
    if (base == nullptr)
        return failed();
    void* p = base + HeapCore_systemPrefix;
    headerOf(p) = s;
    return p;
}

// A system block for n bytes starting with the copy bytes at src and zero
// after them (a mapping is zero already; other memory is cleared after the
// copied bytes only).
void* systemAllocCopy(std::size_t n, const void* src, std::size_t copy)
{
    std::size_t s = systemSize(n);
    if (!Heap_canGrow(s))
        return failed();
    char* base = systemMemory(s, false);
    if (base == nullptr)
        return failed();
    char* p = base + HeapCore_systemPrefix;
    headerOf(p) = s;
    std::memcpy(p, src, copy);
    if (!mapped(s))
        std::memset(p + copy, 0, s - HeapCore_systemPrefix - copy);
    return p;
}

void systemFree(void* p)
{
    char* base = static_cast<char*>(p) - HeapCore_systemPrefix;
    std::size_t s = headerOf(p);
    if (mapped(s))
        keepOrUnmap(base, mappedLengthOf(base), cleanFromOf(base));
    else
        std::free(base);
}

// Resizes the system block at base from old to s bytes (both mapped sizes):
// within the mapping's length nothing moves; a mapping that must grow moves
// its pages (none is copied); one that shrinks by pages gives them back. The
// added bytes are zero.
char* remapBlock(char* base, std::size_t old, std::size_t s)
{
    std::size_t length = mappedLengthOf(base);
    std::size_t want = pagesFor(s);
    std::uint64_t cleanFrom = cleanFromOf(base);
    if (want > length) {
        std::size_t roomy = std::max(want, pagesFor(length + length / 2));
        void* m = mremap(base, length, roomy, MREMAP_MAYMOVE);
        if (m == MAP_FAILED && roomy > want)
            m = mremap(base, length, roomy = want, MREMAP_MAYMOVE);
        if (m == MAP_FAILED)
            return nullptr;
        base = static_cast<char*>(m);
        length = roomy;
    } else if (s < old && want < length) {
        void* m = mremap(base, length, want, 0);
        if (m == MAP_FAILED)
            return nullptr;
        if (cleanFrom > want)
            memoryReturned(std::min<std::uint64_t>(pagesFor(cleanFrom), length) - want);
        length = want;
        cleanFrom = std::min<std::uint64_t>(cleanFrom, want);  // dropped pages come back zeroed
    }
    if (s > old && cleanFrom > old)
        std::memset(base + old, 0, std::min<std::uint64_t>(cleanFrom, s) - old);
    setMapWord(base, length, std::max<std::uint64_t>(cleanFrom, s));
    return base;
}

void* systemRealloc(void* p, std::size_t n)
{
    std::uint64_t old = headerOf(p);
    std::size_t s = systemSize(n);
    if (s == old)
        return p;
    if (s > old && !Heap_canGrow(s - old))
        return failed();
    char* base = static_cast<char*>(p) - HeapCore_systemPrefix;
    if (mapped(old) && mapped(s)) {
        base = remapBlock(base, old, s);
        if (base == nullptr)
            return failed();
    } else if (mapped(old) || mapped(s)) {
        // Between a mapping and the system allocator: a new block and the
        // smaller payload copied. Only a block that grows gets a mapping,
        // which is zero after the copy already.
        char* fresh = systemMemory(s, false);
        if (fresh == nullptr)
            return failed();
        std::memcpy(fresh + HeapCore_systemPrefix, p, std::min<std::size_t>(old, s) - HeapCore_systemPrefix);
        systemFree(p);
        base = fresh;
    } else {
        base = static_cast<char*>(std::realloc(base, s));
        if (base == nullptr)
            return failed();
        if (s > old)
            std::memset(base + old, 0, s - old);
    }
    void* q = base + HeapCore_systemPrefix;
    headerOf(q) = s;
    return q;
}

// A general block of s bytes from the calling thread's arena or, when that
// cannot grow, from any other; null when none can serve it.
void* generalAlloc(std::size_t s)
{
    Arena& own = threadArena();
    {
        ArenaLock lock(own);
        if (void* p = generalAllocLocked(own, s))
            return p;
    }
    for (int i = 0; i < kArenas; i++) {
        Arena& a = g_arenas.arena[i];
        if (&a == &own)
            continue;
        ArenaLock lock(a);
        if (void* p = generalAllocLocked(a, s))
            return p;
    }
    return nullptr;
}

// The calling thread's cache of small general blocks (see the pools' thread
// cache below): a block of s bytes from it or its refill, a freed block kept
// in it, and its blocks given back to their arenas.
inline void* smallCachePop(std::size_t c);
inline bool smallCachePush(FreeBlock* b, std::size_t size);
void* smallCacheRefill(std::size_t s);
bool smallCacheFree(FreeBlock* b, std::size_t size);
bool dropSmallCache();

// allocGeneralSized past the calling thread's cached blocks.
[[gnu::noinline]] void* allocGeneralSlow(std::size_t n, std::size_t s)
{
    if (s >= kThreshold)
        return systemAlloc(n);
    if (s <= kRecentMaxSize) {
        if (void* p = smallCacheRefill(s))
            return p;
    }
    void* p = generalAlloc(s);
    if (p == nullptr && dropSmallCache())
        p = generalAlloc(s);
    return p != nullptr ? p : failed();
}

// A general block or a system block for n bytes (1 to 2^31 - 1). Before a
// failure the calling thread's cached small blocks go back to their arenas
// and the search runs again. The common case, a block from the thread's
// cache, is inline and saves no registers.
inline void* allocGeneralSized(std::size_t n)
{
    std::size_t s = generalSize(n);
    if (s <= kRecentMaxSize) {
        if (void* p = smallCachePop(recentIndex(s)))
            return p;
    }
    return allocGeneralSlow(n, s);
}

// Puts every arena's recently freed blocks into its indexes.
void flushRecent()
{
    for (Arena& a : g_arenas.arena) {
        ArenaLock lock(a);
        flushRecentLocked(a);
    }
}

[[gnu::noinline]] void generalFreeSlow(void* p)
{
    std::uint64_t h = headerOf(p);
    if ((h & kSizeMask) <= kRecentMaxSize && smallCacheFree(blockOf(p), h & kSizeMask))
        return;
    Arena& a = g_arenas.arena[arenaIndexOf(h)];
    ArenaLock lock(a);
    freeLocked(a, blockOf(p));
}

// Frees a general block: inline when it goes into the calling thread's
// cache with room to spare.
inline void generalFree(void* p)
{
    std::uint64_t h = headerOf(p);
    if ((h & kSizeMask) <= kRecentMaxSize && smallCachePush(blockOf(p), h & kSizeMask))
        return;
    generalFreeSlow(p);
}

}  // namespace

// ---------------------------------------------------------------- pools
//
// Each class keeps a shared free list under the pool lock. In front of it
// every thread keeps a small cache per class, filled and emptied in batches,
// so the common allocation and free take no lock. Blocks in a thread's cache
// count as in use for the class's limit. The pools' epoch goes up each time
// the pools switch on or off (odd: on); a cache whose blocks belong to an
// earlier epoch gives them back to the general heap.

namespace {

struct PoolClass {
    void* freeHead[kArenas];  // per arena of the blocks; linked through their first word
    std::size_t classSize;
    std::size_t freeCount;
    std::size_t inUse;
    std::size_t limit;
    std::size_t prefill;
    std::size_t reused, fresh, refused, trimmed;
};

constexpr std::size_t kClassSize[HeapCore_poolClasses] = {4, 8, 16, 24, 32, 48, 64};
constexpr std::size_t kClassLimit[HeapCore_poolClasses] = {4096, 4096, 4096, 4096, 4096, 3072, 3072};
constexpr std::size_t kPrefill = 1024;
// Class of a request of n bytes (1 to 64), indexed by (n - 1) / 4.
constexpr std::uint8_t kClassOf[16] = {0, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};

constexpr std::size_t poolBlockSize(int c)
{
    return generalSize(kClassSize[c]);
}

struct Pools {
    HeapMutex lock;
    PoolClass classes[HeapCore_poolClasses] = {};
};
constinit Pools g_pools;
// Set while a class refuses (its shared list empty and its limit reached),
// so that a thread whose cache is empty skips the pool lock and goes to the
// general heap; cleared, under the pool lock, when blocks come back. Quick
// refusals are counted apart and added to the class's refusals.
constinit std::atomic<bool> g_classFull[HeapCore_poolClasses] = {};
constinit std::atomic<std::size_t> g_quickRefused[HeapCore_poolClasses] = {};

// Even: off. Starts at 2 so that no thread cache (epoch 0) matches it.
alignas(64) std::atomic<std::uint64_t> g_poolEpoch{2};

constexpr std::uint64_t kCacheNone = 0;
constexpr std::uint64_t kCacheDead = 1;  // thread ending: no caching any more
constexpr std::uint32_t kCacheCapacity = 64;
constexpr std::uint32_t kCacheBatch = 32;

// Small general blocks (48 to 512 bytes) freed by the thread, and the rest of
// a batch cut for it, are also kept in its cache, whole and with their
// headers as in use, per size, and handed out again without the arena lock:
// once the pools of a class have reached
// their limit every record of that size is a general block, and a free and
// an allocation that each take a lock cost more than the rest of the work
// together (a locked instruction also waits for the cache misses before it).
// Such blocks count as free for the checker (each thread publishes how many
// it holds), go back to their arenas in batches when a size's list is full,
// and all of them when the thread ends, before an allocation fails, and at
// the checker, the trim and the end of the pools on the calling thread.
constexpr std::uint32_t smallBatch(std::size_t c)
{
    return recentLimit(c) / 2;
}

struct ThreadCache {
    void* head[HeapCore_poolClasses];
    std::uint32_t count[HeapCore_poolClasses];
    std::uint64_t epoch;
    bool registered;
    bool listed;  // on the list of caches holding small general blocks
    FreeBlock* small[kRecentSizes];  // linked as the arenas' recent lists
    std::uint32_t smallCount[kRecentSizes];
    std::atomic<std::uint32_t> smallHeld;  // written by the owner only
    ThreadCache* prevListed;
    ThreadCache* nextListed;
};
constinit thread_local ThreadCache t_cache [[gnu::tls_model("initial-exec")]] = {};

// The caches holding small general blocks, for the checker's figures.
constinit pthread_mutex_t g_listedLock = PTHREAD_MUTEX_INITIALIZER;
constinit ThreadCache* g_listed = nullptr;

class PoolLock {
public:
    PoolLock() { lock(g_pools.lock); }
    ~PoolLock() { unlock(g_pools.lock); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

void*& linkOf(void* p)
{
    return *static_cast<void**>(p);
}

int classIndex(std::size_t n)
{
    return kClassOf[(n - 1) >> 2];
}

std::size_t poolClassSize(std::uint64_t header)
{
    return header & 0xFFFFFFFFu;
}

// Size of the general block holding a pool block (best fit may have given
// a little more than the class asked for).
std::size_t poolHoldingSize(std::uint64_t header)
{
    return (header >> 32) & 0xFFFFu;
}

// A pool block freed to the general heap gets its general header back.
void freePoolBlock(void* p)
{
    std::uint64_t h = headerOf(p);
    Arena& a = g_arenas.arena[arenaIndexOf(h)];
    ArenaLock lock(a);
    headerOf(p) = poolHoldingSize(h) | a.tag;
    freeLocked(a, blockOf(p));
}

void releaseSmallChain(FreeBlock* chain);

// Gives the pool blocks of the chain head (linked through their first
// words) to the general heap with their general headers back, sorted so that
// blocks side by side merge at once.
void freePoolChain(void* head)
{
    FreeBlock* chain = nullptr;
    while (void* p = head) {
        head = linkOf(p);
        std::uint64_t h = headerOf(p);
        FreeBlock* b = blockOf(p);
        b->size = poolHoldingSize(h) | (h & ~kPoolFlag & ~kSizeMask);
        recentLink(b) = chain;
        chain = b;
    }
    releaseSmallChain(chain);
}

// Up to want fresh pool blocks of class c from arena a (its lock held),
// chained through their first words onto *head; how many. Recently freed
// general blocks of the size go first, then blocks cut side by side.
std::uint32_t freshPoolBlocksLocked(Arena& a, int c, std::uint32_t want, void** head)
{
    std::size_t s = poolBlockSize(c);
    std::size_t r = recentIndex(s);
    std::uint32_t k = 0;
    auto add = [&](FreeBlock* b) {
        void* p = reinterpret_cast<char*>(b) + kHeader;
        headerOf(p) = kPoolFlag | a.tag | ((b->size & kSizeMask) << 32) | kClassSize[c];
        linkOf(p) = *head;
        *head = p;
        k++;
    };
    while (k < want && a.recent[r] != nullptr) {
        FreeBlock* b = a.recent[r];
        a.recent[r] = recentLink(b);
        a.recentCount[r]--;
        add(b);
    }
    while (k < want) {
        std::size_t got;
        FreeBlock* b = cutLocked(a, s, want - k, &got);
        if (b == nullptr)
            break;
        while (b != nullptr) {
            FreeBlock* next = recentLink(b);
            add(b);
            b = next;
        }
    }
    return k;
}

// Gives every block of the calling thread's cache to the general heap.
void dropCache(ThreadCache& tc)
{
    for (int c = 0; c < HeapCore_poolClasses; c++) {
        while (tc.head[c] != nullptr) {
            void* p = tc.head[c];
            tc.head[c] = linkOf(p);
            freePoolBlock(p);
        }
        tc.count[c] = 0;
    }
}

// The class's free list is kept in one part per arena, so that a thread
// gets back blocks of its own arena and threads do not share cache lines.
void pushFree(PoolClass& pc, void* p)
{
    void*& head = pc.freeHead[arenaIndexOf(headerOf(p))];
    linkOf(p) = head;
    head = p;
    pc.freeCount++;
}

// A free block of the class, from the preferred arena when it has one.
void* popFree(PoolClass& pc, int preferred)
{
    if (pc.freeCount == 0)
        return nullptr;
    int i = preferred;
    while (pc.freeHead[i] == nullptr)
        i = (i + 1) % kArenas;
    void* p = pc.freeHead[i];
    pc.freeHead[i] = linkOf(p);
    pc.freeCount--;
    return p;
}

// Returns count blocks of the chain head to class c's shared list (pool
// lock held, pools on in the chain's epoch).
void returnChainLocked(int c, void* head, std::uint32_t count)
{
    PoolClass& pc = g_pools.classes[c];
    while (head != nullptr) {
        void* p = head;
        head = linkOf(p);
        pushFree(pc, p);
    }
    pc.inUse -= std::min<std::size_t>(pc.inUse, count);
    g_classFull[c].store(false, std::memory_order_relaxed);
}

// Empties the calling thread's cache into the shared lists, or into the
// general heap when its epoch is over.
void flushCache(ThreadCache& tc)
{
    bool current;
    {
        PoolLock lock;
        current = tc.epoch == g_poolEpoch.load(std::memory_order_relaxed);
        if (current) {
            for (int c = 0; c < HeapCore_poolClasses; c++) {
                if (tc.head[c] != nullptr)
                    returnChainLocked(c, tc.head[c], tc.count[c]);
                tc.head[c] = nullptr;
                tc.count[c] = 0;
            }
        }
    }
    if (!current)
        dropCache(tc);
}

pthread_key_t g_cacheKey;
pthread_once_t g_cacheKeyOnce = PTHREAD_ONCE_INIT;

void unlistCache(ThreadCache& tc);

void threadEnds(void* arg)
{
    auto& tc = *static_cast<ThreadCache*>(arg);
    flushCache(tc);
    tc.epoch = kCacheDead;
    dropSmallCache();
    unlistCache(tc);
}

void makeCacheKey()
{
    if (pthread_key_create(&g_cacheKey, threadEnds) != 0)
        g_cacheKey = pthread_key_t(-1);
}

// Makes the thread's end give its cache back; false when that cannot be set.
bool registerCache(ThreadCache& tc)
{
    if (!tc.registered) {
        pthread_once(&g_cacheKeyOnce, makeCacheKey);
        if (g_cacheKey == pthread_key_t(-1) || pthread_setspecific(g_cacheKey, &tc) != 0)
            return false;
        tc.registered = true;
    }
    return true;
}

// Makes the cache follow epoch e (odd); false when the thread is ending or
// its cache cannot be flushed at thread end.
bool adoptEpoch(ThreadCache& tc, std::uint64_t e)
{
    if (tc.epoch == e)
        return true;
    if (tc.epoch == kCacheDead)
        return false;
    if (tc.epoch != kCacheNone)
        dropCache(tc);
    tc.epoch = kCacheNone;
    if (!registerCache(tc))
        return false;
    tc.epoch = e;
    return true;
}

// ---------------------------------------------------------------- small general blocks in the thread cache

void listCache(ThreadCache& tc)
{
    pthread_mutex_lock(&g_listedLock);
    tc.prevListed = nullptr;
    tc.nextListed = g_listed;
    if (g_listed != nullptr)
        g_listed->prevListed = &tc;
    g_listed = &tc;
    tc.listed = true;
    pthread_mutex_unlock(&g_listedLock);
}

void unlistCache(ThreadCache& tc)
{
    if (!tc.listed)
        return;
    pthread_mutex_lock(&g_listedLock);
    if (tc.prevListed != nullptr)
        tc.prevListed->nextListed = tc.nextListed;
    else
        g_listed = tc.nextListed;
    if (tc.nextListed != nullptr)
        tc.nextListed->prevListed = tc.prevListed;
    tc.listed = false;
    pthread_mutex_unlock(&g_listedLock);
}

// Whether the calling thread may keep small general blocks: not while it
// ends, and only once its cache is given back at its end and the checker
// can count what it holds.
bool smallCacheUsable(ThreadCache& tc)
{
    if (tc.listed)
        return true;
    if (tc.epoch == kCacheDead || !registerCache(tc))
        return false;
    listCache(tc);
    return true;
}

void setSmallHeld(ThreadCache& tc, std::int32_t change)
{
    tc.smallHeld.store(tc.smallHeld.load(std::memory_order_relaxed) + std::uint32_t(change),
                       std::memory_order_relaxed);
}

// Gives the chain to the blocks' arenas, taking each arena's lock once for
// a stretch of its blocks. Consecutive blocks of the chain that lie side by
// side, in either order, go into the indexes as one free block merged once
// with its neighbours; a lone block goes back as freeLocked does. Blocks cut
// in a batch lie side by side and often die together (a closing document
// frees its records in about the order they were made, and a thread's cache
// gives them back last freed first), so a batch mostly needs one merge
// instead of one for each block.
void releaseSmallChain(FreeBlock* chain)
{
    Arena* locked = nullptr;
    while (chain != nullptr) {
        FreeBlock* low = chain;
        std::size_t total = low->size & kSizeMask;
        std::uintptr_t end = addressOf(low) + total;
        std::size_t count = 1;
        chain = recentLink(chain);
        while (chain != nullptr) {
            std::size_t size = chain->size & kSizeMask;
            if (addressOf(chain) == end)
                end += size;
            else if (addressOf(chain) + size == addressOf(low))
                low = chain;
            else
                break;
            total += size;
            count++;
            chain = recentLink(chain);
        }
        Arena& a = g_arenas.arena[arenaIndexOf(low->size)];
        if (&a != locked) {
            if (locked != nullptr)
                unlock(locked->lock);
            lock(a.lock);
            locked = &a;
        }
        if (count == 1)
            freeLocked(a, low);
        else
            mergeFreeLocked(a, low, total, neighboursLocked(low, total));
    }
    if (locked != nullptr)
        unlock(locked->lock);
}

}  // namespace

namespace {

// Payload of a small general block of s bytes for the calling thread, whose
// cache of that size is empty: a batch is cut, one block handed out and the
// others kept in the cache. Null when nothing fits.
void* carveLocked(Arena& a, ThreadCache& tc, std::size_t c, std::size_t s)
{
    std::size_t k;
    FreeBlock* first = cutLocked(a, s, smallBatch(c), &k);
    if (first == nullptr)
        return nullptr;
    tc.small[c] = recentLink(first);
    tc.smallCount[c] = std::uint32_t(k - 1);
    setSmallHeld(tc, std::int32_t(k) - 1);
    return reinterpret_cast<char*>(first) + kHeader;
}

// A cached block of the size of index c, or null.
inline void* smallCachePop(std::size_t c)
{
    ThreadCache& tc = t_cache;
    FreeBlock* b = tc.small[c];
    if (b == nullptr)
        return nullptr;
    tc.small[c] = recentLink(b);
    tc.smallCount[c]--;
    setSmallHeld(tc, -1);
    return reinterpret_cast<char*>(b) + kHeader;
}

// Keeps b in the calling thread's cache when it is open and the size's list
// has room; false otherwise (smallCacheFree does the rest).
inline bool smallCachePush(FreeBlock* b, std::size_t size)
{
    ThreadCache& tc = t_cache;
    std::size_t c = recentIndex(size);
    if (!tc.listed || tc.smallCount[c] >= recentLimit(c))
        return false;
    recentLink(b) = tc.small[c];
    tc.small[c] = b;
    tc.smallCount[c]++;
    setSmallHeld(tc, 1);
    return true;
}

// A block of s bytes for the calling thread, whose cache of that size is
// empty, refilling the cache; null when the thread keeps no cache or the
// arena has nothing that fits.
void* smallCacheRefill(std::size_t s)
{
    ThreadCache& tc = t_cache;
    std::size_t c = recentIndex(s);
    if (!smallCacheUsable(tc))
        return nullptr;
    // Refill: a batch of the arena's recently freed blocks of the size, one
    // handed out and the rest kept; none there: the arena's usual search.
    Arena& a = threadArena();
    ArenaLock lock(a);
    FreeBlock* first = a.recent[c];
    if (first == nullptr)
        return carveLocked(a, tc, c, s);
    FreeBlock* last = first;
    std::uint32_t k = 1;
    while (k < smallBatch(c) && recentLink(last) != nullptr) {
        last = recentLink(last);
        k++;
    }
    a.recent[c] = recentLink(last);
    a.recentCount[c] -= k;
    recentLink(last) = nullptr;
    tc.small[c] = recentLink(first);
    tc.smallCount[c] = k - 1;
    setSmallHeld(tc, std::int32_t(k) - 1);
    return reinterpret_cast<char*>(first) + kHeader;
}

bool smallCacheFree(FreeBlock* b, std::size_t size)
{
    ThreadCache& tc = t_cache;
    if (!smallCacheUsable(tc))
        return false;
    std::size_t c = recentIndex(size);
    if (tc.smallCount[c] >= recentLimit(c)) {
        // The older half goes back to the arenas.
        FreeBlock* keep = tc.small[c];
        for (std::uint32_t i = 1; i < recentLimit(c) - smallBatch(c); i++)
            keep = recentLink(keep);
        FreeBlock* chain = recentLink(keep);
        recentLink(keep) = nullptr;
        tc.smallCount[c] -= smallBatch(c);
        setSmallHeld(tc, -std::int32_t(smallBatch(c)));
        releaseSmallChain(chain);
    }
    recentLink(b) = tc.small[c];
    tc.small[c] = b;
    tc.smallCount[c]++;
    setSmallHeld(tc, 1);
    return true;
}

// Gives the calling thread's small general blocks back to their arenas.
// Whether it held any.
bool dropSmallCache()
{
    ThreadCache& tc = t_cache;
    bool any = false;
    for (std::size_t c = 0; c < kRecentSizes; c++) {
        if (tc.small[c] == nullptr)
            continue;
        FreeBlock* chain = tc.small[c];
        tc.small[c] = nullptr;
        tc.smallCount[c] = 0;
        releaseSmallChain(chain);
        any = true;
    }
    tc.smallHeld.store(0, std::memory_order_relaxed);
    return any;
}

// Small general blocks held by every thread's cache.
std::size_t smallBlocksCached()
{
    std::size_t n = 0;
    pthread_mutex_lock(&g_listedLock);
    for (ThreadCache* tc = g_listed; tc != nullptr; tc = tc->nextListed)
        n += tc->smallHeld.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&g_listedLock);
    return n;
}

// Takes up to want blocks of class c (pool lock held): from the shared list
// when it has any, else fresh ones while the class stays within its limit.
// Returns the chain and its length.
void* takeBlocksLocked(int c, std::uint32_t want, std::uint32_t* got)
{
    PoolClass& pc = g_pools.classes[c];
    void* head = nullptr;
    std::uint32_t k = 0;
    Arena& a = threadArena();
    if (pc.freeCount != 0) {
        int own = int(&a - g_arenas.arena);
        while (k < want) {
            void* p = popFree(pc, own);
            if (p == nullptr)
                break;
            linkOf(p) = head;
            head = p;
            k++;
        }
        pc.reused += k;
    } else if (pc.inUse < pc.limit) {
        ArenaLock lock(a);
        k = freshPoolBlocksLocked(a, c, std::min<std::size_t>(want, pc.limit - pc.inUse), &head);
        pc.fresh += k;
    }
    if (k == 0) {
        pc.refused++;
        g_classFull[c].store(true, std::memory_order_relaxed);
    }
    pc.inUse += k;
    *got = k;
    return head;
}

[[gnu::noinline]] void* poolAllocSlow(int c, std::uint64_t e)
{
    ThreadCache& tc = t_cache;
    bool caching = adoptEpoch(tc, e);
    PoolLock lock;
    if (g_poolEpoch.load(std::memory_order_relaxed) != e)
        return nullptr;
    std::uint32_t got;
    void* head = takeBlocksLocked(c, caching ? kCacheBatch : 1, &got);
    if (head == nullptr)
        return nullptr;
    if (caching) {
        tc.head[c] = linkOf(head);
        tc.count[c] = got - 1;
    }
    return head;
}

// A block of class c from the calling thread's cache or the shared list;
// null when the pools are off or the class refuses.
inline void* poolAlloc(int c)
{
    ThreadCache& tc = t_cache;
    std::uint64_t e = g_poolEpoch.load(std::memory_order_acquire);
    if (tc.epoch == e && tc.count[c] != 0) {
        void* p = tc.head[c];
        tc.head[c] = linkOf(p);
        tc.count[c]--;
        return p;
    }
    if ((e & 1) == 0)
        return nullptr;
    if (g_classFull[c].load(std::memory_order_relaxed)) {
        // A plain load and store, not a locked add: a locked instruction
        // waits for every cache miss before it (here the free that came
        // before and the caller's last write), which in churn over a large
        // live set costs more than the refusal itself. Refusals that race on
        // several threads may go uncounted; the figure is a statistic.
        g_quickRefused[c].store(g_quickRefused[c].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return nullptr;
    }
    return poolAllocSlow(c, e);
}

void poolFreeSlow(void* p, int c, std::uint64_t e)
{
    ThreadCache& tc = t_cache;
    if ((e & 1) != 0 && adoptEpoch(tc, e)) {
        if (tc.count[c] >= kCacheCapacity) {
            // Hand the older half of the cache to the shared list.
            void* keep = tc.head[c];
            for (std::uint32_t i = 1; i < kCacheCapacity - kCacheBatch; i++)
                keep = linkOf(keep);
            void* chain = linkOf(keep);
            linkOf(keep) = nullptr;
            tc.count[c] -= kCacheBatch;
            PoolLock lock;
            if (g_poolEpoch.load(std::memory_order_relaxed) == e) {
                returnChainLocked(c, chain, kCacheBatch);
            } else {
                while (chain != nullptr) {
                    void* q = chain;
                    chain = linkOf(q);
                    freePoolBlock(q);
                }
            }
        }
        linkOf(p) = tc.head[c];
        tc.head[c] = p;
        tc.count[c]++;
        return;
    }
    {
        PoolLock lock;
        if ((e & 1) != 0 && g_poolEpoch.load(std::memory_order_relaxed) == e) {
            linkOf(p) = nullptr;
            returnChainLocked(c, p, 1);
            return;
        }
    }
    // Pools off: the surrounding general block is freed.
    freePoolBlock(p);
}

inline void poolFree(void* p, std::uint64_t header)
{
    int c = classIndex(poolClassSize(header));
    ThreadCache& tc = t_cache;
    std::uint64_t e = g_poolEpoch.load(std::memory_order_acquire);
    if (tc.epoch == e && tc.count[c] < kCacheCapacity) {
        linkOf(p) = tc.head[c];
        tc.head[c] = p;
        tc.count[c]++;
        return;
    }
    poolFreeSlow(p, c, e);
}

}  // namespace

// ---------------------------------------------------------------- core entry points

void* HeapCore_alloc(std::size_t n)
{
    if (n - 1 < 64) {
        if (void* p = poolAlloc(classIndex(n)))
            return p;
    } else if (n == 0) {
        return nullptr;
    } else if (n > Heap_maxRequest) {
        return failed();
    }
    return allocGeneralSized(n);
}

void* HeapCore_allocGeneral(std::size_t n)
{
    if (n == 0)
        return nullptr;
    if (n > Heap_maxRequest)
        return failed();
    return allocGeneralSized(n);
}

void* HeapCore_calloc(std::size_t count, std::size_t size)
{
    std::size_t n = productOrZero(count, size);
    if (n == 0)
        return failed();
    void* p = HeapCore_alloc(n);
    if (p == nullptr)
        return nullptr;
    std::uint64_t h = headerOf(p);
    if ((h & kPoolFlag) != 0 || (h & kSizeMask) < kThreshold)  // system blocks come zeroed
        std::memset(p, 0, n);
    return p;
}

void HeapCore_free(void* p)
{
    if (p == nullptr)
        return;
    std::uint64_t h = headerOf(p);
    if ((h & kPoolFlag) != 0)
        poolFree(p, h);
    else if ((h & kSizeMask) >= kThreshold)
        systemFree(p);
    else
        generalFree(p);
}

void* HeapCore_realloc(void* p, std::size_t n)
{
    if (p == nullptr)
        return HeapCore_alloc(n);
    if (n == 0) {
        HeapCore_free(p);
        return nullptr;
    }
    if (n > Heap_maxRequest)
        return failed();
    std::uint64_t h = headerOf(p);
    if ((h & kPoolFlag) != 0) {
        // A pool block always moves to the general heap.
        void* q = HeapCore_allocGeneral(n);
        if (q == nullptr)
            return nullptr;
        std::memcpy(q, p, std::min(poolClassSize(h), n));
        poolFree(p, h);
        return q;
    }
    std::size_t s = generalSize(n);
    std::size_t old = h & kSizeMask;
    if (old >= kThreshold) {
        if (s >= kThreshold)
            return systemRealloc(p, n);
        void* q = HeapCore_alloc(n);
        if (q == nullptr)
            return nullptr;
        std::memcpy(q, p, n);
        systemFree(p);
        return q;
    }
    if (s >= kThreshold) {
        void* q = systemAllocCopy(n, p, old - kHeader);
        if (q == nullptr)
            return nullptr;
        generalFree(p);
        return q;
    }
    if (s == old)
        return p;
    void* q;
    {
        Arena& a = g_arenas.arena[arenaIndexOf(h)];
        ArenaLock lock(a);
        q = generalReallocLocked(a, p, s);
    }
    if (q == nullptr) {
        // The block's arena cannot grow: move to any arena that can.
        q = generalAlloc(s);
        if (q == nullptr)
            return failed();
        std::memcpy(q, p, std::min(old, s) - kHeader);
        generalFree(p);
    }
    return q;
}

void HeapCore_initPools()
{
    PoolLock lock;
    std::uint64_t e = g_poolEpoch.load(std::memory_order_relaxed);
    if ((e & 1) != 0)
        return;
    for (int c = 0; c < HeapCore_poolClasses; c++) {
        PoolClass& pc = g_pools.classes[c];
        pc = PoolClass{};
        g_classFull[c].store(false, std::memory_order_relaxed);
        g_quickRefused[c].store(0, std::memory_order_relaxed);
        pc.classSize = kClassSize[c];
        pc.limit = kClassLimit[c];
        pc.prefill = kPrefill;
        Arena& a = threadArena();
        ArenaLock arenaLock(a);
        void* head = nullptr;
        freshPoolBlocksLocked(a, c, std::uint32_t(pc.prefill), &head);
        while (void* p = head) {
            head = linkOf(p);
            pushFree(pc, p);
        }
    }
    g_poolEpoch.store(e + 1, std::memory_order_release);
}

void HeapCore_trimPools()
{
    releaseKeptMappings();
    dropSmallCache();
    flushRecent();
    PoolLock lock;
    if ((g_poolEpoch.load(std::memory_order_relaxed) & 1) == 0)
        return;
    std::size_t released = 0;
    for (int c = HeapCore_poolClasses - 1; c >= 0 && released < 100; c--) {
        PoolClass& pc = g_pools.classes[c];
        if (pc.freeCount <= pc.prefill)
            continue;
        std::size_t surplus = pc.freeCount - pc.prefill;
        std::size_t release = surplus;
        std::size_t h = pc.limit / 2;
        for (int i = 0; i < 3; i++, h /= 2) {
            if (surplus > h) {
                release = surplus - h;
                break;
            }
        }
        for (std::size_t i = 0; i < release; i++)
            freePoolBlock(popFree(pc, 0));
        pc.trimmed += release;
        released += release;
    }
}

void HeapCore_final()
{
    releaseKeptMappings();
    {
        PoolLock lock;
        std::uint64_t e = g_poolEpoch.load(std::memory_order_relaxed);
        if ((e & 1) == 0) {
            dropSmallCache();
            flushRecent();
            return;
        }
        g_poolEpoch.store(e + 1, std::memory_order_release);
        for (int c = 0; c < HeapCore_poolClasses; c++) {
            PoolClass& pc = g_pools.classes[c];
            void* chain = nullptr;
            while (void* p = popFree(pc, 0)) {
                linkOf(p) = chain;
                chain = p;
            }
            freePoolChain(chain);
            pc.freeCount = pc.inUse = 0;
            pc.reused = pc.fresh = pc.refused = pc.trimmed = 0;
            g_classFull[c].store(false, std::memory_order_relaxed);
            g_quickRefused[c].store(0, std::memory_order_relaxed);
        }
    }
    // Other threads' caches follow when they next use the pools or end.
    ThreadCache& tc = t_cache;
    if (tc.epoch != kCacheNone && tc.epoch != kCacheDead) {
        dropCache(tc);
        tc.epoch = kCacheNone;
    }
    dropSmallCache();
    flushRecent();
}

void HeapCore_flushThreadCache()
{
    ThreadCache& tc = t_cache;
    if (tc.epoch != kCacheNone && tc.epoch != kCacheDead)
        flushCache(tc);
    dropSmallCache();
}

// ---------------------------------------------------------------- checker

namespace {

// In-order walk without a stack (threads the tree and restores it); visit
// must not stop the walk.
template <class T, class F>
void walkInOrder(FreeBlock* cur, F&& visit)
{
    while (cur != nullptr) {
        if (T::left(cur) == nullptr) {
            visit(cur);
            cur = T::right(cur);
            continue;
        }
        FreeBlock* pre = T::left(cur);
        while (T::right(pre) != nullptr && T::right(pre) != cur)
            pre = T::right(pre);
        if (T::right(pre) == nullptr) {
            T::right(pre) = cur;
            cur = T::left(cur);
        } else {
            T::right(pre) = nullptr;
            visit(cur);
            cur = T::right(cur);
        }
    }
}

// The regions of one arena by the address of their memory, for the checker:
// a block the index under check names may be a stray address, so its region
// is looked up here before anything is read through it.
struct RegionSet {
    Region** sorted = nullptr;  // system memory: the checker runs under the heap's locks
    std::size_t count = 0;
    const Arena* arena = nullptr;

    explicit RegionSet(const Arena& a) : arena(&a)
    {
        sorted = static_cast<Region**>(std::malloc(std::max<std::size_t>(a.regionCount, 1) * sizeof(Region*)));
        if (sorted == nullptr)
            return;
        for (Region* r = a.regions; r != nullptr && count < a.regionCount; r = r->next)
            sorted[count++] = r;
        std::sort(sorted, sorted + count, [](Region* x, Region* y) { return x->memory < y->memory; });
    }
    ~RegionSet() { std::free(sorted); }
    RegionSet(const RegionSet&) = delete;
    RegionSet& operator=(const RegionSet&) = delete;

    // The region whose block holds b, or null.
    Region* holding(const FreeBlock* b) const
    {
        auto inside = [b](const Region* r) {
            return addressOf(regionBlock(r)) <= addressOf(b) && addressOf(b) < addressOf(regionBlock(r)) + kRegionBlock;
        };
        if (sorted == nullptr) {  // no memory for the table: a search
            for (Region* r = arena->regions; r != nullptr; r = r->next)
                if (inside(r))
                    return r;
            return nullptr;
        }
        auto* base = reinterpret_cast<const char*>(addressOf(b) & ~std::uintptr_t(kRegionAlign - 1));
        Region** at = std::lower_bound(sorted, sorted + count, base,
                                       [](const Region* r, const char* m) { return r->memory < m; });
        return at != sorted + count && (*at)->memory == base && inside(*at) ? *at : nullptr;
    }
};

}  // namespace

bool HeapCore_check(HeapCoreReport* report, char* why, std::size_t whySize)
{
    HeapCoreReport r{};
    const char* fault = nullptr;
    std::uintptr_t faultAt = 0;
    auto fail = [&](const char* text, std::uintptr_t at) {
        if (fault == nullptr) {
            fault = text;
            faultAt = at;
        }
    };
    auto saneSize = [](std::uint64_t s) {
        return s % HeapCore_alignment == 0 && s >= kMinBlock && s <= kRegionBlock;
    };

    // The calling thread's cached small blocks are free: they go back to
    // their arenas first; other threads' are counted below.
    dropSmallCache();
    PoolLock poolLock;
    for (Arena& a : g_arenas.arena)
        lock(a.lock);
    // Recently freed blocks are free: they go into the indexes first.
    for (Arena& a : g_arenas.arena)
        flushRecentLocked(a);
    r.poolsOn = (g_poolEpoch.load(std::memory_order_relaxed) & 1) != 0;

    for (Arena& a : g_arenas.arena) {
        r.regions += a.regionCount;

        // Regions: tiled exactly by blocks of known kinds, all of this
        // arena; their maps mark exactly the free blocks, no two touching.
        std::size_t regionFree = 0, regionFreeBytes = 0, regionCount = 0;
        for (Region* region = a.regions; region != nullptr; region = region->next) {
            regionCount++;
            if (region->arena != &a)
                fail("region of another arena", reinterpret_cast<std::uintptr_t>(region));
            if (*reinterpret_cast<Region* const*>(region->memory) != region)
                fail("region's memory does not lead to its record", reinterpret_cast<std::uintptr_t>(region));
            std::size_t marked = 0, tiledFree = 0;
            std::uint64_t nonZeroWords = 0;
            for (std::size_t w = 0; w < std::size(region->freeAt); w++) {
                marked += std::size_t(__builtin_popcountll(region->freeAt[w]));
                if (region->freeAt[w] != 0)
                    nonZeroWords |= std::uint64_t(1) << w;
            }
            if (nonZeroWords != region->freeWords)
                fail("region's word summary out of step with its map", reinterpret_cast<std::uintptr_t>(region));
            char* at = reinterpret_cast<char*>(regionBlock(region));
            char* end = at + kRegionBlock;
            bool prevFree = false;
            while (at < end) {
                auto atAddress = reinterpret_cast<std::uintptr_t>(at);
                std::uint64_t h = *reinterpret_cast<std::uint64_t*>(at);
                bool isFree = slotFree(region, slotOf(reinterpret_cast<FreeBlock*>(at)));
                std::uint64_t size = h & kSizeMask;
                if (isFree && (h & ~kSizeMask) != 0) {
                    fail("free block with a used block's header", atAddress);
                    break;
                }
                if (!isFree && (h & ~kPoolFlag & ~kSizeMask) != a.tag) {
                    fail("block header names another arena", atAddress);
                    break;
                }
                if ((h & kPoolFlag) != 0) {
                    std::size_t cs = poolClassSize(h);
                    size = poolHoldingSize(h);
                    if (cs == 0 || cs > 64 || kClassSize[classIndex(cs)] != cs ||
                        size < poolBlockSize(classIndex(cs)) ||
                        size >= poolBlockSize(classIndex(cs)) + kMinBlock) {
                        fail("bad pool header", atAddress);
                        break;
                    }
                    r.pools[classIndex(cs)].inRegions++;
                }
                if (!saneSize(size) || size > std::uint64_t(end - at)) {
                    fail("block of bad size in region", atAddress);
                    break;
                }
                if (isFree) {
                    tiledFree++;
                    regionFreeBytes += size;
                    if (size == kRegionBlock)
                        fail("wholly free region kept", atAddress);
                    if (prevFree)
                        fail("two free blocks adjacent", atAddress);
                } else {
                    r.usedBlocks++;
                }
                prevFree = isFree;
                at += size;
            }
            if (marked != tiledFree)
                fail("region map marks a free block where no block starts", reinterpret_cast<std::uintptr_t>(region));
            regionFree += tiledFree;
        }
        if (regionCount != a.regionCount)
            fail("region count wrong", 0);

        // Size index: each size's tree ascending by address and holding
        // free blocks of that size only, its bitmap bits exactly where
        // trees are, the same blocks as the regions' maps.
        std::size_t sizeCount = 0, sizeBytes = 0;
        const SizeIndex& x = sizesOf(a);
        const RegionSet regionSet(a);
        for (std::size_t w = 0; w < kBinWords; w++)
            if (((x.summary >> w) & 1) != (x.used[w] != 0 ? 1u : 0u))
                fail("size bitmap summary wrong", w);
        for (std::size_t i = 0; i < kBins; i++) {
            if (((x.used[i / 64] >> (i % 64)) & 1) != (x.bins[i] != nullptr ? 1u : 0u))
                fail("size bitmap wrong", i);
            const FreeBlock* last = nullptr;
            auto visit = [&](FreeBlock* b) {
                sizeCount++;
                sizeBytes += b->size;
                if ((b->size >> kBinShift) != i)
                    fail("free block filed under another size", addressOf(b));
                if (i > kListBinMax && last != nullptr && addressOf(last) >= addressOf(b))
                    fail("size tree out of order", addressOf(b));
                if (i <= kListBinMax && b->sizeLeft != last)
                    fail("size list link back wrong", addressOf(b));
                Region* in = regionSet.holding(b);
                if (in == nullptr || !slotFree(in, slotOf(b)))
                    fail("size index block not marked free in its region", addressOf(b));
                last = b;
            };
            if (i <= kListBinMax) {
                // The regions' maps bound the blocks a sound list can hold.
                for (FreeBlock* b = x.bins[i]; b != nullptr && sizeCount <= regionFree; b = b->sizeRight)
                    visit(b);
            } else {
                walkInOrder<BinTree>(x.bins[i], visit);
            }
        }
        if (sizeCount != regionFree || sizeBytes != regionFreeBytes)
            fail("size index and region maps hold different blocks", 0);
        r.freeBlocks += regionFree;
        r.freeBytes += regionFreeBytes;
    }

    // Pools.
    for (int c = 0; c < HeapCore_poolClasses; c++) {
        const PoolClass& pc = g_pools.classes[c];
        HeapCorePoolStats& s = r.pools[c];
        s.classSize = kClassSize[c];
        s.blockSize = poolBlockSize(c);
        s.freeCount = pc.freeCount;
        s.inUse = pc.inUse;
        s.limit = pc.limit;
        s.prefill = pc.prefill;
        s.reused = pc.reused;
        s.fresh = pc.fresh;
        s.refused = pc.refused + g_quickRefused[c].load(std::memory_order_relaxed);
        s.trimmed = pc.trimmed;
        std::size_t listed = 0;
        for (int i = 0; i < kArenas; i++) {
            for (void* p = pc.freeHead[i]; p != nullptr && listed <= pc.freeCount; p = linkOf(p)) {
                listed++;
                if ((headerOf(p) & kPoolFlag) == 0 || poolClassSize(headerOf(p)) != kClassSize[c] ||
                    arenaIndexOf(headerOf(p)) != i)
                    fail("pool list block of wrong kind", reinterpret_cast<std::uintptr_t>(p));
            }
        }
        if (listed != pc.freeCount)
            fail("pool list length differs from its count", c);
        if (r.poolsOn && pc.freeCount + pc.inUse > pc.limit && pc.freeCount + pc.inUse > pc.prefill)
            fail("pool class above its limit", c);
    }

    // Blocks other threads hold in their caches are free, not in use.
    r.usedBlocks -= std::min(r.usedBlocks, smallBlocksCached());
    for (Arena& a : g_arenas.arena)
        unlock(a.lock);
    if (report != nullptr)
        *report = r;
    if (fault != nullptr && why != nullptr && whySize > 0)
        std::snprintf(why, whySize, "%s (at %#lx)", fault, static_cast<unsigned long>(faultAt));
    return fault == nullptr;
}

// ---------------------------------------------------------------- entry points

#if NIMBO_SYSTEM_HEAP

// Sanitizer builds: every block is a system allocation so the sanitizers see
// each one; refusals, the flag and the reserve behave as in the engine heap.
// The entry points count the blocks they hand out and take back, so that the
// tests' leak checks (blocks in use before and after an operation) work here
// as they do with the engine heap.

namespace {
std::atomic<std::size_t> g_systemLiveBlocks{0};
}  // namespace

std::size_t Heap_systemLiveBlocks()
{
    return g_systemLiveBlocks.load(std::memory_order_relaxed);
}

void* Heap_alloc(std::size_t n)
{
    if (n == 0)
        return nullptr;
    if (n > Heap_maxRequest || injectedFailure(n) || (n >= kThreshold && !Heap_canGrow(n)))
        return failed();
    // Blocks of system size come zeroed, as from the engine heap.
    void* p = generalSize(n) >= kThreshold ? std::calloc(1, n) : std::malloc(n);
    if (p == nullptr)
        return failed();
    g_systemLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* Heap_allocGeneral(std::size_t n)
{
    return Heap_alloc(n);
}

void* Heap_calloc(std::size_t count, std::size_t size)
{
    std::size_t n = productOrZero(count, size);
    if (n == 0)
        return failed();
    if (injectedFailure(n) || (n >= kThreshold && !Heap_canGrow(n)))
        return failed();
    void* p = std::calloc(count, size);
    if (p == nullptr)
        return failed();
    g_systemLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* Heap_realloc(void* p, std::size_t n)
{
    if (p == nullptr)
        return Heap_alloc(n);
    if (n == 0) {
        Heap_free(p);
        return nullptr;
    }
    if (n > Heap_maxRequest || injectedFailure(n) || (n >= kThreshold && !Heap_canGrow(n)))
        return failed();
    std::size_t had = malloc_usable_size(p);
    void* q = std::realloc(p, n);
    if (q == nullptr)
        return failed();
    // A block that grows to system size reads zero past what it held, as
    // from the engine heap.
    if (generalSize(n) >= kThreshold && n > had)
        std::memset(static_cast<char*>(q) + had, 0, n - had);
    return q;
}

void Heap_free(void* p)
{
    if (p == nullptr)
        return;
    g_systemLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

void Heap_initPools() {}
void Heap_trimPools() {}
void Heap_final() {}

#else

void* Heap_alloc(std::size_t n)
{
    if (n != 0 && injectedFailure(n))
        return failed();
    return HeapCore_alloc(n);
}

void* Heap_allocGeneral(std::size_t n)
{
    if (n != 0 && injectedFailure(n))
        return failed();
    return HeapCore_allocGeneral(n);
}

void* Heap_calloc(std::size_t count, std::size_t size)
{
    if (count != 0 && size != 0 && injectedFailure(productOrZero(count, size)))
        return failed();
    return HeapCore_calloc(count, size);
}

void* Heap_realloc(void* p, std::size_t n)
{
    if (n != 0 && injectedFailure(n))
        return failed();
    return HeapCore_realloc(p, n);
}

void Heap_free(void* p)
{
    HeapCore_free(p);
}

void Heap_initPools()
{
    HeapCore_initPools();
}

void Heap_trimPools()
{
    HeapCore_trimPools();
}

void Heap_final()
{
    HeapCore_final();
}

std::size_t Heap_systemLiveBlocks()
{
    return 0;
}

#endif

void Heap_setFailHook(HeapFailHook hook)
{
    g_failHook.store(hook, std::memory_order_release);
}

int Heap_takeOutOfMemoryFlag()
{
    return g_outOfMemory.exchange(0, std::memory_order_relaxed);
}
