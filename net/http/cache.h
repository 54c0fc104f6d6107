// The memory cache in front of the Http scheme: the cache manager with its
// entries, budgets and least-recently-used list, the freshness facts of an
// answer and the conditional revalidation of a stale entry, and the Cache
// scheme record through which Vfs_openCached reads a URL.
//
// Nothing of the cache survives a run. Entries are charged to the memory
// budget ("Torvex_CacheMaxSize", 1 MiB by default) only while no stream
// reads them. An evicted entry moves to a spill file ("File.cache" of
// "Paths", a hexadecimal counter and ".dat") when it fits the file budget,
// whose limit is 0: only empty entries move, and their files go with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct CacheEntry;
struct CacheManager;
struct CacheStream;
struct HttpCertSummary;

// Default of the memory budget's limit.
constexpr std::uint32_t CacheManager_defaultMaxSize = 0x100000;
// Fills read ahead of the reader to the next multiple of this.
constexpr std::size_t CacheScheme_readStep = 1024;

// A budget that entries are charged to while unreferenced.
struct CacheBudget {
    std::uint64_t used;   // sum of the charges of its unreferenced entries
    std::uint64_t limit;
    // Gives the entry a buffer of size bytes (at least minimum). 1.
    ErrorNumber (*reserve)(CacheEntry* entry, std::size_t size, std::size_t minimum);
    void (*releaseStorage)(CacheEntry* entry);
    // Stores count bytes at the entry's used size (capacity already there).
    ErrorNumber (*append)(CacheEntry* entry, const std::uint8_t* data, std::size_t count);
    // The bytes a stream sees from its position; at most count when the entry
    // is shared. 1.
    ErrorNumber (*window)(CacheEntry* entry, CacheStream* stream, std::size_t count, std::size_t* length,
                          const std::uint8_t** data);
    void (*freeWindow)(CacheEntry* entry);
    void (*evict)(CacheEntry* entry);
    // Evicts unreferenced entries, oldest first, until *amount bytes are
    // freed (the kept entry is spared); *amount gets what was freed.
    void (*trim)(CacheManager* manager, std::uint64_t* amount, CacheEntry* kept);
};

// The operations shared by every entry of a manager, in slot order.
struct CacheEntryOps {
    void (*init)(CacheEntry* entry);
    void (*destroyHook)(CacheEntry* entry);
    ErrorNumber (*openSource)(CacheEntry* entry);
    ErrorNumber (*finishOpen)(CacheEntry** entry, ErrorNumber openResult);
    ErrorNumber (*prepareWindow)(CacheEntry* entry);
    ErrorNumber (*fill)(CacheEntry* entry, std::uint64_t wanted, int toEnd);
    void (*closeSource)(CacheEntry* entry);
    CacheEntry* (*entryOfWindow)(CacheEntry* entry);
    ErrorNumber (*setDataCallback)(CacheEntry* entry, VfsDataCallback function, void* data);
    ErrorNumber (*declaredSize)(CacheEntry* entry, std::uint64_t* size);
    std::uint32_t (*stateBits)(CacheEntry* entry);
};

// Results of an entry's source open.
enum : std::uint32_t {
    CacheSource_failed = 0,
    CacheSource_newData = 1,
    CacheSource_notModified = 2,
};

struct CacheEntry {
    CacheManager* manager;
    std::uint32_t shared;      // a second stream reads it
    std::uint32_t superseded;  // not kept once unreferenced
    std::int64_t ifModifiedSince;  // validators a revalidating entry sends; -1 none
    char* ifNoneMatch;
    std::uint32_t sourceResult;  // CacheSource_*
    const CacheEntryOps* ops;
    CacheEntry* next;      // towards the newest end; the entry itself while not listed
    CacheEntry* previous;  // towards the oldest end
    std::uint32_t references;
    // Freshness facts, seconds since 1970 UTC; -1 unknown.
    std::int64_t requestTime;
    std::int64_t responseTime;
    std::int64_t date;
    std::int64_t lastModified;
    std::int64_t ageAtResponse;
    std::int64_t lifetime;
    std::uint32_t noCache;
    char* entityTag;
    std::uint64_t charged;  // what the entry adds to its budget while unreferenced
    PalLock lock;
    VfsHandle* source;      // the open stream the data comes from, or null
    CacheEntry* older;      // the entry this one revalidates (a reference)
    std::uint32_t useOlder;
    std::uint32_t stop;     // a stop was asked while a window was out
    Url* url;               // the final URL after redirects
    std::uint8_t* data;
    std::uint8_t* readCopy;
    std::size_t capacity;
    std::size_t used;
    std::uint64_t declaredSize;  // 0 while unknown
    CacheBudget* budget;
    Url* spillFile;
    void (*evict)(CacheEntry* entry);
    CacheStream* streams;
    char16_t* mimeType;
    char16_t* charset;
    char16_t* fileName;
    std::uint32_t certStatus;
    HttpCertSummary* certSummary;  // owned copy, texts included
    // Beyond the record above:
    std::uint32_t lastModifiedWord;  // control 4's answer
    std::uint32_t sentValidators;    // the source was opened with a conditional request
    std::uint32_t status;            // the answer's HTTP status, 0 when not HTTP
    ErrorNumber endError;            // given after the last byte (827), else 0
};

struct CacheStream {
    CacheEntry* entry;  // a reference
    std::uint64_t position;
    std::uint8_t* windowCopy;  // 4096 bytes, made on first use when the entry is shared
    std::uint32_t openFlags;
    void (*stateCallback)(std::uint32_t state, void* data, std::uint32_t bit);
    void* stateData;
    std::uint32_t stateMask;
    CacheStream* next;
    VfsDataCallback dataCallback;
    void* dataCallbackData;
};

struct CacheManager {
    EngineContext* ctx;
    const CacheEntryOps* ops;
    PalLock lock;  // LRU and pending lists, reference counts, both budgets
    CacheEntry* oldest;
    CacheEntry* newest;
    CacheEntry* pending;  // detached entries, destroyed outside the lock (linked through next)
    CacheBudget memory;
    CacheBudget file;
    std::uint32_t spillCounter;
    void (*chooseBudget)(CacheEntry* entry);
    // The clock of freshness decisions (seconds since 1970 UTC); tests move it.
    std::int64_t (*now)();
};

// ---------------------------------------------------------------------------
// Manager (cache_manager.cpp)

// Makes the manager with its budgets (memory limit 1 MiB) and hangs it on the
// stream layer's state. 16 without a stream layer, 1, 37.
[[nodiscard]] ErrorNumber CacheManager_build(EngineContext* ctx);
// Destroys every entry of the list and the manager; safe when never built.
void CacheManager_destroy(EngineContext* ctx);
CacheManager* CacheManager_of(EngineContext* ctx);
// The memory limit from the setting "Torvex_CacheMaxSize" (default 1 MiB).
void CacheManager_setMaxSize(EngineContext* ctx);
// Among the listed entries whose URL equals url, the one with the latest Date;
// null for a URL with post data. The caller holds the manager lock.
CacheEntry* CacheManager_findEntry(CacheManager* manager, const Url* url);
// Counts of listed entries and of the memory budget's used bytes (tests).
void CacheManager_counts(CacheManager* manager, std::uint32_t* listed, std::uint64_t* charged);

[[nodiscard]] ErrorNumber CacheEntry_create(CacheManager* manager, const Url* url, CacheEntry** entry,
                                            const CacheEntryOps* ops);
// Under the manager lock.
void CacheEntry_addRef(CacheEntry* entry);
// Takes the manager lock; files, charges or destroys the entry at 0.
void CacheEntry_release(CacheEntry* entry);
// Reads the source until wanted bytes are held (or to its end with toEnd).
// Only an empty window of the source ends it. Errors of the source, 1.
[[nodiscard]] ErrorNumber CacheEntry_fill(CacheEntry* entry, std::uint64_t wanted, int toEnd);
// 827 after storing what fits the declared size.
[[nodiscard]] ErrorNumber CacheEntry_append(CacheEntry* entry, const std::uint8_t* data, std::size_t count);
void CacheEntry_trim(CacheEntry* entry);
// Closes the source: what is held is the whole entry. With keep 0 the entry
// is not kept once unreferenced (a stopped or overlong fetch).
void CacheEntry_endSource(CacheEntry* entry, int keep);

[[nodiscard]] ErrorNumber CacheStream_create(CacheEntry* entry, std::uint32_t openFlags, CacheStream** stream);
void CacheStream_destroy(CacheStream* stream);
[[nodiscard]] ErrorNumber CacheStream_entry(CacheStream* stream, CacheEntry** entry);

// ---------------------------------------------------------------------------
// Freshness and revalidation (cache_freshness.cpp)

// Cache modes: the URL's load flags, or 1 with open flag 64.
// fresh: usable as it is; usable: may serve as the base of a conditional request.
void CacheEntry_checkFresh(CacheManager* manager, CacheEntry* entry, int* fresh, int* usable, std::uint32_t mode);
// Makes older (whose reference passes over) the base of entry's revalidation.
[[nodiscard]] ErrorNumber CacheEntry_setValidators(CacheManager* manager, CacheEntry* older, CacheEntry* entry,
                                                   int usable);
[[nodiscard]] ErrorNumber CacheEntry_openSource(CacheEntry* entry);
// Rules on the open: *entry may become the older entry (a 304 kept its data).
[[nodiscard]] ErrorNumber CacheEntry_finishOpen(CacheEntry** entry, ErrorNumber openResult);
// Copies the source's facts into the entry and computes its freshness.
[[nodiscard]] ErrorNumber HttpFreshness(EngineContext* ctx, CacheEntry* entry, VfsHandle* source);

// The header facts of an answer, as read from its header values.
struct HttpFreshnessHeaders {
    std::int64_t date;     // -1 absent or unreadable (then the current time counts)
    std::int64_t expires;  // -1 absent, 0 unreadable
    std::int64_t age;      // -1 absent
    std::int64_t maxAge;   // -1 none
    std::uint32_t noCache;
};
// Reads the values (each may be null: absent) of "Date", "Expires", "Age",
// "Cache-Control" and "Pragma". Never fails; any bytes are accepted.
void HttpFreshness_readHeaders(const char* date, const char* expires, const char* age, const char* cacheControl,
                               const char* pragma, HttpFreshnessHeaders* out);
// The freshness lifetime from max-age, Expires, Last-Modified and the query
// flag (the entry's Date and no-cache flag are used and set). heuristic 0
// gives 0 where only a guess would give a lifetime (answers other than 200,
// 203, 300, 301 and 410).
void HttpFreshness_lifetime(CacheEntry* entry, std::int64_t maxAge, std::int64_t expires, std::int64_t lastModified,
                            int hasQuery, int heuristic);

// ---------------------------------------------------------------------------
// The Cache scheme (cache_scheme.cpp)

const VfsScheme* CacheScheme_record();
// The open of Vfs_openCached: finds or fetches the entry and gives the
// handle a stream. 769 for flags other than read (with 16, 32, 64, 0x100000).
[[nodiscard]] ErrorNumber CacheManager_open(VfsHandle* handle, const Url* url, std::uint32_t flags,
                                            std::uint32_t* infoFlags, EngineContext* ctx);
// Slots the stream layer never calls: fill to the end (776 with a window
// out), state callback, bytes available (786 while the size is unknown),
// state bits (15).
[[nodiscard]] ErrorNumber CacheScheme_fetchToEnd(VfsHandle* handle);
[[nodiscard]] ErrorNumber CacheScheme_setStateCallback(VfsHandle* handle,
                                                       void (*function)(std::uint32_t, void*, std::uint32_t),
                                                       void* data, std::uint32_t mask);
[[nodiscard]] ErrorNumber CacheScheme_bytesAvailable(VfsHandle* handle, std::uint64_t* count);
std::uint32_t CacheScheme_stateBits(VfsHandle* handle);
// The entry behind a Cache handle (tests); null for another handle.
CacheEntry* CacheScheme_entry(VfsHandle* handle);
