// JPEG decompressor memory pools (small chunks with slop, large objects, row arrays, virtual arrays)
// and the error manager, which carries message numbers only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/jpeg/jpeg_internal.h"
#include "platform/heap.h"

namespace {

// Caps one heap block, header included. It also lets the 32-bit used and left fields, and their
// sum, hold every size stored in them.
constexpr std::size_t kMaxAlloc = 1000000000;
struct PoolHeader {
    PoolHeader* next;
    std::uint32_t used;  // small chunk: bytes used; large object: its size
    std::uint32_t left;  // small chunk: bytes left; large object: 0
};
constexpr std::size_t kHeader = sizeof(PoolHeader);
constexpr std::size_t kMaxObject = kMaxAlloc - kHeader;
// Spare bytes added to a new small chunk, indexed by pool id: kFirstSlop for a pool's first chunk,
// kExtraSlop for later ones. With an extra slop of 0 the chunk fits just the request that opened
// it.
constexpr std::size_t kFirstSlop[2] = {1600, 16000};
constexpr std::size_t kExtraSlop[2] = {0, 5000};
constexpr std::size_t kMinSlop = 50;

}  // namespace

struct JpegVirtArray {
    void* buffer;  // row pointers, none until realised
    unsigned rowsInArray;
    unsigned width;
    // Largest number of rows a single access may ask for; accessVirt treats more as an error.
    unsigned maxAccess;
    unsigned rowsInMem;
    unsigned rowsPerChunk;
    unsigned curStartRow;
    // Rows from here on have not been written yet. A writer may start at or below this row, not
    // beyond it.
    unsigned firstUndefRow;
    int preZero;
    int dirty;
    int bStoreOpen;
    int isBlocks;
    JpegVirtArray* next;
};

namespace {

struct MemManager {
    // Must stay the first member: mm() casts the public pointer in d->mem straight back to
    // MemManager.
    JpegMemoryManager pub;
    PoolHeader* smallList[2];
    PoolHeader* largeList[2];
    JpegVirtArray* virtSampleList;
    JpegVirtArray* virtBlockList;
    std::size_t totalSpaceAllocated;
    // Second result of allocRows, which realizeVirtArrays reads right after its allocation because
    // the next allocRows call overwrites it.
    unsigned lastRowsPerChunk;
};

MemManager* mm(JpegDecompressor* d) { return reinterpret_cast<MemManager*>(d->mem); }

// ---------------------------------------------------------------- memory layer

void* Layer_get(std::size_t size) { return Heap_alloc(size); }
void Layer_free(void* p) { Heap_free(p); }

// Must run before the pool id indexes smallList or largeList, which have two entries each.
void checkPool(JpegDecompressor* d, int pool)
{
    if (pool != JpegPool_permanent && pool != JpegPool_image)
        Jpeg_error(d, JpegMsg_badPoolId, pool);
}

// Takes the first chunk in the pool's list with enough room, or appends a new one. Objects are cut
// off one after another and cannot be freed singly; freePool releases them together.
void* allocSmall(JpegDecompressor* d, int pool, std::size_t size)
{
    MemManager* m = mm(d);
    // Tested before rounding, so that a huge size cannot wrap to a small one. The number passed
    // with each out-of-memory error tells which check or allocation failed.
    if (size > kMaxObject)
        Jpeg_error(d, JpegMsg_outOfMemory, 1);
    // Rounds up to a multiple of 8 so that the next object in the chunk stays aligned: 100 becomes
    // 104, and 104 stays 104.
    size = (size + 7) & ~std::size_t(7);
    checkPool(d, pool);
    PoolHeader* prev = nullptr;
    PoolHeader* chunk = m->smallList[pool];
    while (chunk && chunk->left < size) {
        prev = chunk;
        chunk = chunk->next;
    }
    if (!chunk) {
        // After the search prev is the last chunk of the list, or null when the pool has none yet.
        std::size_t slop = prev ? kExtraSlop[pool] : kFirstSlop[pool];
        if (slop > kMaxAlloc - kHeader - size)
            slop = kMaxAlloc - kHeader - size;
        for (;;) {
            chunk = static_cast<PoolHeader*>(Layer_get(kHeader + size + slop));
            if (chunk)
                break;
            // When the heap refuses, ask again with half the slop: 1600, 800, 400, 200, 100, 50,
            // and then give up. A slop of 0 gets a single try.
            slop /= 2;
            if (slop < kMinSlop)
                Jpeg_error(d, JpegMsg_outOfMemory, 2);
        }
        m->totalSpaceAllocated += kHeader + size + slop;
        chunk->next = nullptr;
        chunk->used = 0;
        // The request itself is still counted as free here; the common code below takes it off. A
        // 104-byte request with slop 1600 starts at 1704 and ends with 1600 left.
        chunk->left = static_cast<std::uint32_t>(size + slop);
        if (prev)
            prev->next = chunk;
        else
            m->smallList[pool] = chunk;
    }
    void* result = reinterpret_cast<char*>(chunk) + kHeader + chunk->used;
    chunk->used += static_cast<std::uint32_t>(size);
    chunk->left -= static_cast<std::uint32_t>(size);
    return result;
}

// Gives each object a heap block of its own, for sizes that would waste space in shared chunks.
// The block is pushed on the front of the pool's list and stays there until freePool.
void* allocLarge(JpegDecompressor* d, int pool, std::size_t size)
{
    MemManager* m = mm(d);
    if (size > kMaxObject)
        Jpeg_error(d, JpegMsg_outOfMemory, 3);
    size = (size + 7) & ~std::size_t(7);
    checkPool(d, pool);
    auto* h = static_cast<PoolHeader*>(Layer_get(size + kHeader));
    if (!h)
        Jpeg_error(d, JpegMsg_outOfMemory, 4);
    m->totalSpaceAllocated += size + kHeader;
    h->next = m->largeList[pool];
    h->used = static_cast<std::uint32_t>(size);
    h->left = 0;
    m->largeList[pool] = h;
    return reinterpret_cast<char*>(h) + kHeader;
}

// Rows of rowBytes each, in as few large chunks as the allocation limit allows.
void** allocRows(JpegDecompressor* d, int pool, std::size_t rowBytes, unsigned rows)
{
    MemManager* m = mm(d);
    // Keeps the division below defined for rows of zero width.
    if (rowBytes == 0)
        rowBytes = 8;
    std::size_t perChunk = kMaxObject / rowBytes;
    if (perChunk < 1)
        Jpeg_error(d, JpegMsg_widthOverflow);
    // Rows per block, at most the number wanted. For 1080 rows of 1920 bytes the limit would allow
    // over 500000, so all 1080 share one block.
    m->lastRowsPerChunk = static_cast<unsigned>(perChunk < rows ? perChunk : rows);
    // The pointer table comes from the small pool and the rows from the large one; both belong to
    // the same pool id, so they go together in freePool.
    auto** result = static_cast<void**>(allocSmall(d, pool, std::size_t(rows) * sizeof(void*)));
    unsigned row = 0;
    while (row < rows) {
        // The last block takes just the rows that remain. Rows are adjacent within a block but not
        // across blocks, so callers must go through the row pointers.
        unsigned n = rows - row < m->lastRowsPerChunk ? rows - row : m->lastRowsPerChunk;
        auto* work = static_cast<char*>(allocLarge(d, pool, std::size_t(n) * rowBytes));
        for (unsigned i = 0; i < n; i++, work += rowBytes)
            result[row++] = work;
    }
    return result;
}

JpegSampleArray allocSampleArray(JpegDecompressor* d, int pool, unsigned width, unsigned rows)
{
    return reinterpret_cast<JpegSampleArray>(allocRows(d, pool, width, rows));
}

JpegBlockArray allocBlockArray(JpegDecompressor* d, int pool, unsigned width, unsigned rows)
{
    return reinterpret_cast<JpegBlockArray>(allocRows(d, pool, std::size_t(width) * sizeof(JpegBlock), rows));
}

// Only records the wanted size. No rows exist until realizeVirtArrays runs, and an access before
// that is an error.
JpegVirtArray* requestVirt(JpegDecompressor* d, int pool, int preZero, unsigned width, unsigned rows,
                           unsigned maxAccess, int isBlocks)
{
    if (pool != JpegPool_image)
        Jpeg_error(d, JpegMsg_badPoolId, pool);
    auto* a = static_cast<JpegVirtArray*>(allocSmall(d, pool, sizeof(JpegVirtArray)));
    // Leaves buffer null, which is how realizeVirtArrays recognises an array that still needs its
    // rows.
    std::memset(a, 0, sizeof *a);
    a->rowsInArray = rows;
    a->width = width;
    a->maxAccess = maxAccess;
    a->preZero = preZero;
    a->isBlocks = isBlocks;
    // The reference lets one push serve both lists. The list also settles the unit of width:
    // samples in one, blocks in the other.
    JpegVirtArray*& list = isBlocks ? mm(d)->virtBlockList : mm(d)->virtSampleList;
    a->next = list;
    list = a;
    return a;
}

JpegVirtArray* requestVirtSampleArray(JpegDecompressor* d, int pool, int preZero, unsigned width, unsigned rows,
                                      unsigned maxAccess)
{
    return requestVirt(d, pool, preZero, width, rows, maxAccess, 0);
}

JpegVirtArray* requestVirtBlockArray(JpegDecompressor* d, int pool, int preZero, unsigned width, unsigned rows,
                                     unsigned maxAccess)
{
    return requestVirt(d, pool, preZero, width, rows, maxAccess, 1);
}

void realizeVirtArrays(JpegDecompressor* d)
{
    // Every array is kept entirely in memory; there is no backing store.
    for (int blocks = 0; blocks < 2; blocks++) {
        for (JpegVirtArray* a = blocks ? mm(d)->virtBlockList : mm(d)->virtSampleList; a; a = a->next) {
            // Arrays realised by an earlier call keep their rows and contents, so this may run
            // again after further requests.
            if (a->buffer)
                continue;
            a->buffer = blocks ? static_cast<void*>(allocBlockArray(d, JpegPool_image, a->width, a->rowsInArray))
                               : static_cast<void*>(allocSampleArray(d, JpegPool_image, a->width, a->rowsInArray));
            a->rowsInMem = a->rowsInArray;
            a->rowsPerChunk = mm(d)->lastRowsPerChunk;
            a->curStartRow = 0;
            a->firstUndefRow = 0;
            a->dirty = 0;
        }
    }
}

// Returns the row pointer table advanced to the first requested row, so the caller's index 0 is
// row first. Rows stay where they are, since the whole array is in memory.
void** accessVirt(JpegDecompressor* d, JpegVirtArray* a, unsigned first, unsigned rows, int writable)
{
    // Widened before adding, so that with a 64-bit size_t a large first plus rows cannot wrap
    // round and pass the range check.
    std::size_t end = std::size_t(first) + rows;
    if (end > a->rowsInArray || rows > a->maxAccess || !a->buffer)
        Jpeg_error(d, JpegMsg_badVirtualAccess);
    if (end > a->rowsInMem)
        Jpeg_error(d, JpegMsg_virtualBug);
    if (a->firstUndefRow < end) {
        unsigned undef = a->firstUndefRow;
        if (undef < first) {
            // First writes must leave no gap. With firstUndefRow at 8, writing rows 8 to 15 moves
            // it to 16; a write that then starts at 24 is an error.
            if (writable)
                Jpeg_error(d, JpegMsg_badVirtualAccess);
            undef = first;
        }
        if (writable)
            a->firstUndefRow = static_cast<unsigned>(end);
        // Pre-zeroed arrays are cleared here, on access, and not when they are realised.
        if (a->preZero) {
            std::size_t rowBytes = a->isBlocks ? std::size_t(a->width) * sizeof(JpegBlock) : a->width;
            auto** rowsPtr = static_cast<void**>(a->buffer);
            for (std::size_t r = undef; r < end; r++)
                std::memset(rowsPtr[r], 0, rowBytes);
            if (!writable)
                a->firstUndefRow = static_cast<unsigned>(end);
        } else if (!writable) {
            // Without pre-zeroing, unwritten rows hold whatever the heap left there, so reading
            // them is an error.
            Jpeg_error(d, JpegMsg_badVirtualAccess);
        }
    }
    if (writable)
        a->dirty = 1;
    return static_cast<void**>(a->buffer) + first;
}

JpegSampleArray accessVirtSampleArray(JpegDecompressor* d, JpegVirtArray* a, unsigned first, unsigned rows,
                                      int writable)
{
    return reinterpret_cast<JpegSampleArray>(accessVirt(d, a, first, rows, writable));
}

JpegBlockArray accessVirtBlockArray(JpegDecompressor* d, JpegVirtArray* a, unsigned first, unsigned rows,
                                    int writable)
{
    return reinterpret_cast<JpegBlockArray>(accessVirt(d, a, first, rows, writable));
}

void freePool(JpegDecompressor* d, int pool)
{
    MemManager* m = mm(d);
    checkPool(d, pool);
    // The virtual array records live in the image pool's small chunks, so both lists must be
    // emptied or they would point into freed memory.
    if (pool == JpegPool_image) {
        m->virtSampleList = nullptr;
        m->virtBlockList = nullptr;
    }
    for (PoolHeader* h = m->largeList[pool]; h;) {
        // The link lives inside the block, so it has to be read before the block is freed.
        PoolHeader* next = h->next;
        m->totalSpaceAllocated -= h->used + kHeader;
        Layer_free(h);
        h = next;
    }
    m->largeList[pool] = nullptr;
    for (PoolHeader* h = m->smallList[pool]; h;) {
        PoolHeader* next = h->next;
        // Used plus left is the full data size of a small chunk, which gives back just what
        // allocSmall added to the total.
        m->totalSpaceAllocated -= h->used + h->left + kHeader;
        Layer_free(h);
        h = next;
    }
    m->smallList[pool] = nullptr;
}

void selfDestruct(JpegDecompressor* d)
{
    freePool(d, JpegPool_image);
    freePool(d, JpegPool_permanent);
    // The manager holds the pool lists, so it can go only after both pools are freed.
    Layer_free(d->mem);
    d->mem = nullptr;
}

}  // namespace

void JpegMem_init(JpegDecompressor* d)
{
    // Cleared first so that a failed allocation reaches the error handler with a null pointer, not
    // a stale one. The handler in d->err must be set up before this call.
    d->mem = nullptr;
    auto* m = static_cast<MemManager*>(Layer_get(sizeof(MemManager)));
    if (!m)
        Jpeg_error(d, JpegMsg_outOfMemory, 0);
    std::memset(m, 0, sizeof *m);
    m->pub = JpegMemoryManager{
        .allocSmall = allocSmall,
        .allocLarge = allocLarge,
        .allocSampleArray = allocSampleArray,
        .allocBlockArray = allocBlockArray,
        .requestVirtSampleArray = requestVirtSampleArray,
        .requestVirtBlockArray = requestVirtBlockArray,
        .realizeVirtArrays = realizeVirtArrays,
        .accessVirtSampleArray = accessVirtSampleArray,
        .accessVirtBlockArray = accessVirtBlockArray,
        .freePool = freePool,
        .selfDestruct = selfDestruct,
        .maxMemoryToUse = 0,
        .maxAllocChunk = static_cast<long>(kMaxAlloc),
    };
    m->totalSpaceAllocated = sizeof(MemManager);
    d->mem = &m->pub;
}

// ---------------------------------------------------------------- error manager

namespace {

// Does not return. Jpeg_destroy runs first, while the decompressor is still usable.
void errorExit(JpegDecompressor* d)
{
    d->err->outputMessage(d);
    Jpeg_destroy(d);
    std::abort();
}

void outputMessage(JpegDecompressor* d)
{
    // The size must match the limit of 200 that formatMessage passes to snprintf.
    char buffer[200];
    d->err->formatMessage(d, buffer);  // the text goes nowhere
}

void formatMessage(JpegDecompressor* d, char* buffer)
{
    if (!buffer)
        return;
    int code = d && d->err ? d->err->msgCode : -1;
    std::snprintf(buffer, 200, "JPEG error %d", code);
}

// A negative level is a warning, others are trace levels. Every warning is counted, but only the
// first is output unless traceLevel is 3 or more.
void emitMessage(JpegDecompressor* d, int level)
{
    JpegErrorManager* err = d->err;
    if (level < 0) {
        if (err->numWarnings == 0 || err->traceLevel >= 3)
            err->outputMessage(d);
        err->numWarnings++;
    } else if (err->traceLevel >= level) {
        err->outputMessage(d);
    }
}

void resetErrorManager(JpegDecompressor* d)
{
    d->err->numWarnings = 0;
    d->err->msgCode = 0;
}

}  // namespace

// Fills in storage the caller owns and returns the same pointer. The caller may then replace
// single handlers.
JpegErrorManager* Jpeg_stdErrorManager(JpegErrorManager* err)
{
    err->errorExit = errorExit;
    err->emitMessage = emitMessage;
    err->outputMessage = outputMessage;
    err->formatMessage = formatMessage;
    err->resetErrorManager = resetErrorManager;
    err->traceLevel = 0;
    err->numWarnings = 0;
    err->msgCode = 0;
    err->messageTable = nullptr;
    err->lastMessage = 0;
    err->addonMessageTable = nullptr;
    err->firstAddonMessage = 0;
    err->lastAddonMessage = 0;
    return err;
}

// Never returns to its caller, and code in these files relies on that by carrying on after the
// call without a return. A replacement errorExit has to leave by a throw or a long jump, or the
// process aborts.
void Jpeg_error(JpegDecompressor* d, int code, int p1, int p2, int p3, int p4)
{
    d->err->msgCode = code;
    d->err->msgParm.i[0] = p1;
    d->err->msgParm.i[1] = p2;
    d->err->msgParm.i[2] = p3;
    d->err->msgParm.i[3] = p4;
    d->err->errorExit(d);
    std::abort();  // an exit that returns breaks the contract
}

// Unlike Jpeg_error this returns, so the caller must be able to go on with the damaged data. The
// message fields are overwritten by the next message.
void Jpeg_warn(JpegDecompressor* d, int code, int p1, int p2)
{
    d->err->msgCode = code;
    d->err->msgParm.i[0] = p1;
    d->err->msgParm.i[1] = p2;
    d->err->emitMessage(d, -1);
}

void Jpeg_trace(JpegDecompressor* d, int level, int code, int p1, int p2, int p3, int p4)
{
    if (d->err->traceLevel < level)
        return;  // nothing would be output; keep the hot paths cheap
    d->err->msgCode = code;
    d->err->msgParm.i[0] = p1;
    d->err->msgParm.i[1] = p2;
    d->err->msgParm.i[2] = p3;
    d->err->msgParm.i[3] = p4;
    d->err->emitMessage(d, level);
}
