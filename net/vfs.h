// The stream layer: opens a Url as a byte stream (a VfsHandle) through one of
// six scheme records and reads it in windows of at most 4096 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/doc_kind.h"
#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"

// Open flags: requested by the caller, reported back by the scheme.
enum VfsOpenFlags : std::uint32_t {
    VfsOpen_read = 1,
    VfsOpen_append = 2,
    VfsOpen_write = 4,
    VfsOpen_directory = 8,
    VfsOpen_randomAccess = 16,
    VfsOpen_readAhead = 32,
    VfsOpen_cachedAsIs = 64,
    VfsOpen_headersOnly = 128,
    VfsOpen_media = 0x400,
    VfsOpen_document = 0x800,
    VfsOpen_windowOut = 0x10000,   // kept by the schemes in the handle's flags
    VfsOpen_network = 0x20000000,  // network data, strictly sequential
    VfsOpen_inMemory = 0x40000000, // the whole content is held in memory
};

// Largest read or write window.
constexpr std::size_t Vfs_maxWindow = 4096;

// Scheme record indexes.
enum VfsSchemeIndex : std::uint32_t {
    VfsScheme_about = 0,
    VfsScheme_file = 1,
    VfsScheme_http = 2,
    VfsScheme_mem = 3,
    VfsScheme_mime = 4,
    VfsScheme_cache = 5,
    VfsScheme_none = 6,
};

// Control codes of Vfs_control.
enum VfsControlCode : std::uint32_t {
    VfsControl_size = 0,          // answer.size: 64-bit size
    VfsControl_mimeType = 1,      // answer.text
    VfsControl_charset = 2,       // answer.text
    VfsControl_modified = 4,      // answer.word: 32-bit time
    VfsControl_entityTag = 5,     // answer.text
    VfsControl_kind = 6,          // answer.value: DocKind
    VfsControl_secure = 7,        // answer.word: flag
    VfsControl_certificate = 8,   // answer.pointer: certificate record
    VfsControl_fullSize = 11,     // answer.size, once the whole stream is fetched
    VfsControl_fileName = 15,     // answer.text: name given by the server
    VfsControl_status = 16,       // answer.word: the HTTP status of the (last) answer; other schemes have none
};

// The answer of a control query: one member per code, as listed above. Texts
// and pointed-to values are owned by the stream.
union VfsAnswer {
    const void* pointer;
    const std::uint64_t* size;
    const char16_t* text;
    const std::uint32_t* word;
    std::uint32_t value;
};

// The certificate record of a secure connection (control code 8), owned by
// the stream: four texts, a field the engine does not read, two values.
struct VfsCertificate {
    const char16_t* text[4];
    const void* spare;
    std::uint32_t value[2];
};

// An open stream.
struct VfsHandle {
    void* state;                // the scheme's private state
    Url* url;                   // the handle's own clone of the opened URL
    const char16_t* mimeType;   // static text; "application/octet-stream" at first
    std::uint32_t schemeIndex;  // VfsSchemeIndex; 6 until the open chooses one
    std::uint32_t flags;        // effective VfsOpenFlags (plus the window flag)
    std::uint32_t kind;         // DocKind; 0 until known
    EngineContext* context;
};

// Called as data arrives: (data, bytes about to be read, bytes expected).
using VfsDataCallback = ErrorNumber (*)(void* data, std::uint64_t aboutToRead, std::uint64_t expected);

// A scheme record of operation slots (null when the scheme lacks one). The
// slot order is the record's: the comments give the slot numbers.
struct VfsScheme {
    const char* name = nullptr;       // 0
    std::uint32_t flags = 0;          // 1: 1 when the scheme reaches the network
    ErrorNumber (*makeDirectory)(const Url* url, EngineContext* ctx) = nullptr;                          // 2
    ErrorNumber (*open)(VfsHandle* handle, const Url* url, std::uint32_t flags, std::uint32_t* effective,
                        EngineContext* ctx) = nullptr;                                                   // 3
    ErrorNumber (*close)(VfsHandle* handle) = nullptr;                                                   // 4
    ErrorNumber (*read)(VfsHandle* handle, std::size_t maximum, const std::uint8_t** window,
                        std::size_t* length) = nullptr;                                                  // 5
    ErrorNumber (*consume)(VfsHandle* handle, std::size_t count) = nullptr;                              // 6
    ErrorNumber (*reserved)(VfsHandle* handle, std::uintptr_t* out) = nullptr;                           // 7
    ErrorNumber (*write)(VfsHandle* handle, std::size_t maximum, std::uint8_t** window,
                         std::size_t* room) = nullptr;                                                   // 8
    ErrorNumber (*commit)(VfsHandle* handle, std::size_t count) = nullptr;                               // 9
    ErrorNumber (*readDir)(VfsHandle* handle, const char16_t** name) = nullptr;                          // 10
    ErrorNumber (*tell)(VfsHandle* handle, std::uint64_t* position) = nullptr;                           // 11
    ErrorNumber (*seek)(VfsHandle* handle, std::uint32_t low, std::uint32_t high) = nullptr;             // 12
    ErrorNumber (*control)(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer) = nullptr;          // 13
    ErrorNumber (*setOption)(VfsHandle* handle, std::uint32_t code, std::uintptr_t value) = nullptr;     // 14
    ErrorNumber (*remove)(EngineContext* ctx, const Url* url) = nullptr;                                 // 15
    ErrorNumber (*rename)(EngineContext* ctx, const Url* url, const Url* newUrl) = nullptr;              // 16
    ErrorNumber (*duplicate)(VfsHandle* old, VfsHandle* copy) = nullptr;                                 // 17
    ErrorNumber (*header)(VfsHandle* handle, const char* name, const char** value) = nullptr;            // 18
    ErrorNumber (*openWithData)(VfsHandle* handle, const Url* url, std::uint32_t flags, std::uint32_t* effective,
                                EngineContext* ctx, std::uintptr_t a, std::uintptr_t b,
                                std::uintptr_t c) = nullptr;                                             // 19
    ErrorNumber (*attributes)(const Url* url, std::uint32_t kind, std::uint32_t* value,
                              EngineContext* ctx) = nullptr;                                             // 20
    ErrorNumber (*boundUrl)(UrlBinding* binding, const Url** url) = nullptr;                             // 21
    void (*releaseSource)(UrlBinding* binding) = nullptr;                                                // 22
    // 23 (fetch to end) is reached by no operation of the layer.
    ErrorNumber (*copy)(EngineContext* ctx, const Url* url, const Url* target) = nullptr;                // 24
    ErrorNumber (*dataCallback)(VfsHandle* handle, VfsDataCallback function, void* data) = nullptr;      // 25
    // 26 to 28 (state callback, bytes available, state bits) belong to the cache.
};

// The engine's six records, indexed by VfsSchemeIndex (a context without a
// stream layer has this layer's own About, File and Mem only).
const VfsScheme* Vfs_scheme(const EngineContext* ctx, std::uint32_t index);
// Puts record (static, kept by reference) at its fixed index of the engine's
// stream layer (after Vfs_init): the modules above it register Http, Mime and
// Cache this way while the engine starts. 0 also when record is already
// there; 15 when another record holds the index, 8 for any other index, 16
// for null, 19 before Vfs_init.
[[nodiscard]] ErrorNumber Vfs_registerScheme(EngineContext* ctx, std::uint32_t index, const VfsScheme* record);

// ---------------------------------------------------------------------------
// Start and stop

// Hangs the zeroed layer state on ctx->vfs and starts the file layer. 0 or 1.
[[nodiscard]] ErrorNumber Vfs_init(EngineContext* ctx);
// Undoes Vfs_init; safe on a partly started layer.
void Vfs_final(EngineContext* ctx);
// Reads the cache budget and creates the connection pool (nothing to do yet). 0.
ErrorNumber Vfs_readSettings(EngineContext* ctx);
inline ErrorNumber Vfs_applySettings(EngineContext* ctx)
{
    return Vfs_readSettings(ctx);
}

// ---------------------------------------------------------------------------
// Opening (on failure *handle is null and nothing is left allocated)

// Opens url through the scheme of its binding, else the one Vfs_pickScheme
// chooses. *effective (may be null) gets the flags the scheme reports.
[[nodiscard]] ErrorNumber Vfs_open(const Url* url, std::uint32_t flags, VfsHandle** handle,
                                   std::uint32_t* effective, EngineContext* ctx);
// The loaders' open: an unbound URL goes through the cache (the Cache scheme)
// when the context has a cache manager, else through Vfs_open. The cache
// mode is the URL's load flags (1 with open flag 64); cacheMode is not used.
[[nodiscard]] ErrorNumber Vfs_openCached(const Url* url, std::uint32_t flags, VfsHandle** handle,
                                         std::uint32_t* effective, EngineContext* ctx, std::uint32_t cacheMode);
// Vfs_open through the scheme's open-with-request-data slot (769 without it).
[[nodiscard]] ErrorNumber Vfs_openWithData(const Url* url, std::uint32_t flags, VfsHandle** handle,
                                           std::uint32_t* effective, EngineContext* ctx, std::uintptr_t a,
                                           std::uintptr_t b, std::uintptr_t c);
// A read-only stream over length bytes at data. With owned set, the stream
// frees data (a heap block) at its last close, and also when the open fails.
// 769 for flags outside read, random access, read ahead and the class bits.
[[nodiscard]] ErrorNumber Vfs_openMemory(const void* data, std::size_t length, int owned, std::uint32_t flags,
                                         VfsHandle** handle, std::uint32_t* effective, EngineContext* ctx);
// A second reader of the same data. 769 without the slot, 778 when the handle
// is not open for reading.
[[nodiscard]] ErrorNumber Vfs_duplicate(VfsHandle* handle, VfsHandle** copy);
// Closes and frees the handle (whatever the scheme answers); null gives 0.
// The scheme's answer: 776 when a window was still out, a pending write error.
ErrorNumber Vfs_close(VfsHandle* handle);

// ---------------------------------------------------------------------------
// Windows. After a read window the caller consumes (any count up to its length,
// 0 allowed) before the next read, tell, seek or close. A window may hold more
// or fewer bytes than asked; only an empty window means the end of the stream.

// 769 without the slot, 778 without read mode, 773 for maximum over 4096.
[[nodiscard]] ErrorNumber Vfs_read(VfsHandle* handle, std::size_t maximum, const std::uint8_t** window,
                                   std::size_t* length);
// Test hook of an engine: when set, sees every window Vfs_read is about to
// hand out for the engine's handles and may
// shorten it (lower *length, never to 0 unless it was 0) or fail the read with
// a non-zero result, the window then being given back unconsumed. Lets tests
// play a scheme that delivers short windows or breaks off. Null removes it.
using VfsReadHook = ErrorNumber (*)(VfsHandle* handle, std::size_t maximum, std::size_t* length);
void Vfs_setReadHook(EngineContext* ctx, VfsReadHook hook);
[[nodiscard]] ErrorNumber Vfs_consume(VfsHandle* handle, std::size_t count);
// Needs append or write mode. The window has room for at least maximum bytes.
[[nodiscard]] ErrorNumber Vfs_write(VfsHandle* handle, std::size_t maximum, std::uint8_t** window,
                                    std::size_t* room);
[[nodiscard]] ErrorNumber Vfs_commit(VfsHandle* handle, std::size_t count);
// Next entry of a directory stream (flag 8), null at the end; owned by the
// stream until the next call.
[[nodiscard]] ErrorNumber Vfs_readDir(VfsHandle* handle, const char16_t** name);
[[nodiscard]] ErrorNumber Vfs_tell(VfsHandle* handle, std::uint64_t* position);
[[nodiscard]] ErrorNumber Vfs_seek(VfsHandle* handle, std::uint32_t low, std::uint32_t high);

// Reads count bytes into buffer through windows of at most 4096 bytes,
// consuming exactly what it takes; *got says how many arrived (fewer at the
// end of the stream). Stops at the first error, which it returns.
[[nodiscard]] ErrorNumber Vfs_readFully(VfsHandle* handle, std::size_t count, void* buffer, std::size_t* got);
// Writes count bytes through windows of at most 4096 bytes. A window with
// less room than the piece gives 1, nothing of that piece committed.
[[nodiscard]] ErrorNumber Vfs_writeFully(VfsHandle* handle, std::size_t count, const void* bytes);
// The whole resource in a new heap buffer (NUL after the last byte; the
// caller frees it). A resource that cannot be opened counts as empty (null,
// size 0, result 0); 786 when fewer bytes arrive than its size.
[[nodiscard]] ErrorNumber Vfs_readWholeUrl(EngineContext* ctx, const Url* url, std::uint8_t** buffer,
                                           std::size_t* size);

// ---------------------------------------------------------------------------
// Information

// Code 11 that the scheme does not know is asked again as code 0.
[[nodiscard]] ErrorNumber Vfs_control(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer);
[[nodiscard]] ErrorNumber Vfs_setOption(VfsHandle* handle, std::uint32_t code, std::uintptr_t value);
[[nodiscard]] ErrorNumber Vfs_getHeader(VfsHandle* handle, const char* name, const char** value);
// The handle's URL, brought up to date; owned by the handle. 0.
ErrorNumber Vfs_getFinalUrl(VfsHandle* handle, const Url** url);
// The handle's effective flags. 0.
ErrorNumber Vfs_getOpenFlags(VfsHandle* handle, std::uint32_t* flags);
[[nodiscard]] ErrorNumber Vfs_setCallback(VfsHandle* handle, VfsDataCallback function, void* data);
// MIME type (static) and kind of the handle, guessed from the extension of the
// URL's path while unknown. Either output may be null. 0, 1 out of memory.
[[nodiscard]] ErrorNumber Vfs_mimeTypeOf(VfsHandle* handle, const char16_t** mimeType, std::uint32_t* kind);

// ---------------------------------------------------------------------------
// URLs without opening

// Scheme record index for url: 10 without scheme or a needed part, 768 for a
// scheme no record serves.
[[nodiscard]] ErrorNumber Vfs_pickScheme(const Url* url, std::uint32_t* index);
[[nodiscard]] ErrorNumber Vfs_getAttributes(EngineContext* ctx, const Url* url, std::uint32_t kind,
                                            std::uint32_t* value);
[[nodiscard]] ErrorNumber Vfs_delete(EngineContext* ctx, const Url* url);
// New UTF-16 file system path of an unbound "file:" URL (the caller frees it),
// for readers that need the file itself (font files). 10 for another scheme
// or a bound URL, 801 unknown host, 803 outside its host's folder, 1.
[[nodiscard]] ErrorNumber Vfs_localPath(EngineContext* ctx, const Url* url, char16_t** path);
[[nodiscard]] ErrorNumber Vfs_rename(EngineContext* ctx, const Url* url, const Url* newUrl);
// URL of the object behind a bound URL (owned by it); null for an unbound URL.
[[nodiscard]] ErrorNumber Vfs_getBoundUrl(EngineContext* ctx, const Url* url, const Url** boundUrl);
void Vfs_releaseSource(EngineContext* ctx, const Url* url);
// The picked scheme's network flag (1 for http and https); 0 for a bound URL
// or one no scheme serves.
std::uint32_t Vfs_isNetworkUrl(EngineContext* ctx, const Url* url);
// 1 for a network URL of scheme https.
std::uint32_t Vfs_isSecureNetworkUrl(EngineContext* ctx, const Url* url);
// Hook for configured placeholder paths: leaves the text unchanged. 0.
ErrorNumber Vfs_adjustConfiguredPath(char16_t** path, EngineContext* ctx);

// Whether a document may open a resource: a file URL only from a document that
// is itself a file URL, or with no document (a person's own request). Every
// other resource is allowed here. 1 allowed, 0 refused.
int Vfs_mayOpenFromDocument(const Url* documentUrl, const Url* resourceUrl);
