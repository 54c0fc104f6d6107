// The HTTP/1.1 client behind the Http scheme: the request record, the client
// state with its connection pool, and the request, response and connection
// operations the scheme and the tests call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct PalConnection;
struct Inflater;

// Certificate problems (bits of HttpCertInfo::problems).
enum : std::uint32_t {
    HttpCert_invalid = 1,
    HttpCert_validity = 2,
    HttpCert_untrusted = 4,
    HttpCert_nameDiffers = 8,
};

// What the handshake of a secure connection found, one per request.
struct HttpCertInfo {
    std::uint32_t problems;
    char16_t* problemText;  // "Unknown or invalid certificate" with problem 1
    char16_t* commonName;   // the certificate's name with problem 8
    char16_t* detail[4];    // subject, issuer, serial, SHA-256 fingerprint
    std::int64_t notBefore;
    std::int64_t notAfter;
};

// The certificate summary handed out by the scheme's control query 8: the
// four detail texts (borrowed from the request), the validity period.
struct HttpCertSummary {
    const char16_t* detail[4];
    const void* spare;
    std::int64_t notBefore;
    std::int64_t notAfter;
};

// One connection of the pool.
struct HttpPoolEntry {
    PalConnection* connection;
    char* host;  // key host (exact bytes)
    std::uint32_t port;
    std::uint32_t secure;
    std::uint32_t useCount;
    std::uint32_t state;  // 0 idle, 1 in use, 2 to be closed when given back
    HttpCertInfo* cert;   // what the handshake of a secure connection found (owned)
    HttpPoolEntry* next;
};

struct HttpPoolWaiter {
    PalSyncObject event;
    int woken;
    HttpPoolWaiter* next;
};

struct ConnectionPool {
    PalLock lock;
    HttpPoolEntry* entries;
    HttpPoolWaiter* waiters;
    std::uint32_t purge;  // 0 none, 1 requested, 2 under way
    std::uint32_t limit;  // "Torvex_maxSockets"
    int listening;        // the purge listener is on the main queue
};

// A certificate the user accepted in spite of its problems: only this host,
// port and certificate (SHA-256 fingerprint text) are let through again.
struct HttpCertException {
    std::uint32_t port;
    char* host;
    char* fingerprint;
    HttpCertException* next;
};

// The client state, one per engine, on the stream layer's state.
struct HttpClientState {
    std::uint32_t nonceCounter;
    std::uint32_t authSequence;
    PalLock serverLock;
    PalLock authLock;
    int serverLockReady;
    int authLockReady;
    HttpCertException* exceptions;
    std::uint32_t secureSockets;  // 1: https allowed
    ConnectionPool* pool;         // null without a main queue
    void* authCache;              // HttpAuthBlock list, newest first, under authLock
    std::uint64_t (*clock)();     // milliseconds of the load time limit; null: Pal_tickCount64
};

// Default of the setting "Torvex_loadTimeLimit": the most seconds one load
// (an open Http handle, from its request to its last byte) may take however
// steadily its bytes come; 0 for no limit. Past it reads give
// Err_loadTimeLimit.
constexpr std::int32_t HttpRequest_defaultLoadTimeLimit = 300;

// Largest header block a response may send.
constexpr std::size_t HttpResponse_maxHeaderBlock = 64 * 1024;
// Longest redirect chain followed whatever the settings say.
constexpr std::int32_t HttpRequest_maxRedirectsCap = 20;
// Most 401 answers one load answers with credentials.
constexpr int HttpRequest_maxAuthAttempts = 8;
// Number of known response header names (HttpResponse_headerName).
constexpr int HttpHeader_count = 15;

// One HTTP exchange of an open Http handle (the fields the request, the
// response and the connection code share). Offsets are 64-bit stream offsets.
struct HttpRequest {
    EngineContext* ctx;
    Url** url;  // the handle's URL word, replaced by redirects
    char* user;
    char* password;
    char* host;
    std::uint32_t port;
    char* target;     // path and query, "/" first
    char* userAgent;  // null: no User-Agent line
    std::uint8_t* postBody;
    std::uint32_t postLength;
    char* postHeaders;
    const char* referrer;  // borrowed from the URL
    PalConnection* connection;
    std::int64_t contentEnd;      // -1 unknown
    std::int64_t consumed;        // offset of body bytes taken off the connection
    std::int64_t readerPosition;  // offset the caller reads next
    std::int64_t streamPosition;  // offset of the next delivered byte; -1 no response under way
    int rangeRestartAllowed;
    int head;
    int headerComplete;
    char* headers;  // the header block, NUL-terminated
    std::size_t headerLength;
    std::size_t headerCapacity;
    std::size_t indexedLength;
    const char* headerIndex[HttpHeader_count];
    int chunked;
    std::uint64_t chunkRemainder;
    int chunkSizeLine;  // 1 while the next bytes are a chunk-size line
    int bodyEnded;
    int viaProxy;
    char* proxyHost;
    std::uint32_t proxyPort;
    int secure;
    std::uint32_t boundedRangeMode;
    int boundedRangeRequest;
    std::uint32_t rangeCount;
    std::int64_t* ranges;  // pairs {start, length}
    std::uint32_t rangeIndex;
    std::int64_t rangeRead;
    std::int64_t remainingContent;
    int multipart;  // the answer carries the ranges as parts (multipart/byteranges)
    int partOpen;   // the current part's header block has been read
    std::int32_t redirectCount;
    Inflater* inflater;
    std::uint8_t gzipInput[512];
    std::size_t gzipHeld;
    int gzipExhausted;
    void* auth;  // the HttpAuthBlock whose credentials the request sends (http_auth.cpp)
    int urlCredentialsUsed;
    int authAttempts;  // 401 answers met by this request  // the URL's user and password answered a challenge already
    std::int64_t ifModifiedSince;  // -1 none
    const char* ifNoneMatch;       // borrowed while the conditional request is sent
    std::uint32_t modified;        // 0 after 304 or 412
    HttpCertInfo* cert;
    int status;          // status of the last header block, -1 none
    int closeAfter;      // the answer said "Connection: close"
    int downgraded;      // a redirect led from https to http
    std::uint32_t poolPort;  // pool key of the held connection
    int poolSecure;
    char* poolHost;
    // Trace of the exchange for "nimbo cat -v": request and response header
    // blocks, written while set.
    void (*trace)(void* data, int response, const char* text, std::size_t length);
    void* traceData;
    std::uint64_t loadDeadline;  // the client clock's time the load must end by; 0 none
};

// ---------------------------------------------------------------------------
// Client state and pool (http_pool.cpp)

// Makes the client state on ctx->vfs (the stream layer must be started):
// locks, the secure-sockets flag and, with a main queue, the pool. 16 without
// the stream layer, 1, 37; any failure undoes what was made.
[[nodiscard]] ErrorNumber HttpClient_init(EngineContext* ctx);
// Closes every pooled connection and frees the state; safe when never made.
void HttpClient_final(EngineContext* ctx);
HttpClientState* HttpClient_state(EngineContext* ctx);
// Replaces the clock of the load time limit (milliseconds) for requests
// created afterwards, for tests; null restores the tick count.
void HttpClient_setClock(EngineContext* ctx, std::uint64_t (*clock)());

[[nodiscard]] ErrorNumber ConnectionPool_create(EngineContext* ctx);
// The pool limit from "Torvex_maxSockets" (default 64, at least 1).
void ConnectionPool_readLimit(EngineContext* ctx);
// A connection for the key (keyHost, keyPort, secure), opened to connectHost
// and connectPort when none is idle. *isNew 1 for a new connection. 8 without
// pool, 12574 when a waiter cannot be made, 45/46 waiting, connect errors.
[[nodiscard]] ErrorNumber ConnectionPool_get(EngineContext* ctx, const char* connectHost, std::uint32_t connectPort,
                                             int secure, const char* keyHost, std::uint32_t keyPort, int* isNew,
                                             int noReuse, PalConnection** connection);
void ConnectionPool_giveBack(EngineContext* ctx, PalConnection* connection);
void ConnectionPool_close(EngineContext* ctx, PalConnection* connection);
void ConnectionPool_markClose(EngineContext* ctx, PalConnection* connection);
void ConnectionPool_requestPurge(EngineContext* ctx);
// Counts of (idle, in use) entries, for tests.
void ConnectionPool_counts(EngineContext* ctx, std::uint32_t* idle, std::uint32_t* inUse);

// Chooses the proxy of the request from the settings and the environment.
// 802 a proxy text without host, 1.
[[nodiscard]] ErrorNumber HttpClient_proxySetup(HttpRequest* request);
// Gives the request a ready connection: pool, CONNECT tunnel, TLS and the
// certificate check. 826 tunnel refused, 817 certificate problems not
// accepted, 1, socket errors.
[[nodiscard]] ErrorNumber HttpClient_connectTunnel(HttpRequest* request, int noReuse);
// Certificate status (0 plain, 1 sound, 2 problems) and summary (allocated
// when *summary is null; freed and cleared for a plain request). 1.
[[nodiscard]] ErrorNumber HttpRequest_certificateInfo(HttpRequest* request, std::uint32_t* status,
                                                      HttpCertSummary** summary);
// Remembers that the user accepted the certificate with this fingerprint for
// host and port (the certificate question's accept path). 1 out of memory.
[[nodiscard]] ErrorNumber HttpClient_acceptCertificate(EngineContext* ctx, const char* host, std::uint32_t port,
                                                       const char* fingerprint);
// The request gives its connection up: back to the pool when reusable, else
// closed. Clears request->connection.
void HttpRequest_releaseConnection(HttpRequest* request, int reusable);
void HttpCertInfo_free(HttpCertInfo* cert);
// A new deep copy; null when memory fails or for null.
HttpCertInfo* HttpCertInfo_copy(const HttpCertInfo* cert);

// ---------------------------------------------------------------------------
// Requests (http_request.cpp)

// Creates and prepares the request of a handle whose URL word is *url. 780
// when HTTP is disabled or for another scheme, 802, 819, 1.
[[nodiscard]] ErrorNumber HttpRequest_create(Url** url, std::uint32_t openFlags, std::uint32_t* infoFlags,
                                             EngineContext* ctx, HttpRequest** request);
// Takes post data, server, target and proxy from the URL. 818, 780, 819, 802, 1.
[[nodiscard]] ErrorNumber HttpRequest_prepare(HttpRequest* request);
// Null accepted.
void HttpRequest_destroy(HttpRequest* request);
// Writes and sends the request text. Socket errors, 46, 1.
[[nodiscard]] ErrorNumber HttpClient_buildRequest(HttpRequest* request, std::size_t wanted);
// The request text as it would be sent now, for tests (the caller frees it
// with Heap_free); null when memory fails. Moves no state except the range
// bookkeeping the real build does.
char* HttpRequest_text(HttpRequest* request, std::size_t wanted, std::size_t* length);
// The target text of a URL: path and query, "/" first, bytes below 0x21, 0x7F
// and above percent-encoded. New heap text, null when memory fails.
char* HttpRequest_encodeTarget(const char16_t* text);
// 1 when a header value may be sent: no CR, LF or NUL.
int HttpRequest_headerValueSafe(const char* value);

// ---------------------------------------------------------------------------
// Responses (http_response.cpp)

// Sends the request when none is under way, reads the header block, acts on
// the status and reads up to wanted body bytes into buffer (*count gets the
// number delivered). wanted 0 only gets the response as far as its headers.
[[nodiscard]] ErrorNumber HttpClient_readResponse(HttpRequest* request, std::uint8_t* buffer, std::size_t wanted,
                                                  std::size_t* count);
// Body read of the scheme: *count in, delivered count out. 823 after 304/412.
[[nodiscard]] ErrorNumber HttpRequest_read(HttpRequest* request, std::uint8_t* buffer, std::size_t* count);
void HttpRequest_resetResponse(HttpRequest* request, int giveUpConnection);
// Size, MIME type, charset, file name, Last-Modified, entity tag of the
// response (texts new on the heap; the caller frees them). 1 and read errors.
[[nodiscard]] ErrorNumber HttpResponse_parseHeaders(HttpRequest* request, std::uint64_t* size, char16_t** mimeType,
                                                    char16_t** charset, char16_t** fileName,
                                                    std::int64_t* lastModified, char** entityTag);
// New text of a known header's value ("Date:" ...); null when absent or
// unknown. 1 and read errors.
[[nodiscard]] ErrorNumber HttpResponse_getHeader(HttpRequest* request, const char* name, char** value);
[[nodiscard]] ErrorNumber HttpRequest_setOption(HttpRequest* request, std::uint32_t code, std::uintptr_t value);
void HttpRequest_seek(HttpRequest* request, std::uint64_t position);
std::uint64_t HttpRequest_tell(const HttpRequest* request);
// Creates a conditional request and reads its header block at once; *modified
// 0 when the server answered 304 or 412.
[[nodiscard]] ErrorNumber HttpRequest_createConditional(HttpRequest** request, Url** url, std::uint32_t openFlags,
                                                        std::uint32_t* infoFlags, EngineContext* ctx,
                                                        std::int64_t ifModifiedSince, const char* ifNoneMatch,
                                                        std::uint32_t* modified);
// Reads the value of a chunk-size line (the bytes before CR LF): leading hex
// digits up to ";", a space or a tab. 0 with *size; 8 without digits, with
// other bytes in the digits or on overflow of 64 bits.
[[nodiscard]] ErrorNumber HttpResponse_parseChunkSize(const char* line, std::size_t length, std::uint64_t* size);
// Transfer codings of a "Transfer-Encoding" value, as bits.
enum : int {
    HttpCoding_chunked = 1,
    HttpCoding_gzip = 2,
};
// Reads a "Transfer-Encoding" value of length bytes (a comma list, applied
// in order) into HttpCoding_* bits. 0; Err_httpUnsupportedCoding for a coding
// other than chunked, gzip, x-gzip and identity, gzip twice, or chunked
// before another coding (identity alone is no coding: 0 bits). Without
// chunked the body ends with the connection.
[[nodiscard]] ErrorNumber HttpResponse_parseTransferCodings(const char* value, std::size_t length, int* codings);
// The status of a header block's first line of length bytes: "HTTP/1." and
// a digit, one space, three digits from 100 to 999, then the end of the line
// or a space before the reason; -1 for any other line (more digits, letters
// glued to the number, a missing space).
int HttpResponse_parseStatusLine(const char* block, std::size_t length);
