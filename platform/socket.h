// TCP client sockets with stop-aware waits and TLS (OpenSSL), and the
// buffered connections the HTTP client reads and writes through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct ssl_st;

// Certificate findings of a handshake (bits of PalCertResult::flags).
enum : std::uint32_t {
    PalCert_invalid = 1,      // no usable certificate, or the chain failed for another reason
    PalCert_validity = 2,     // a certificate of the chain is outside its validity period
    PalCert_untrusted = 4,    // issuer unknown: the chain does not end at a trusted root
    PalCert_nameDiffers = 8,  // the certificate does not name the host
};

// What a handshake found out about the server's certificate. The caller owns
// the record and zeroes it before its first use; PalSocket_startTls frees any
// texts it holds before filling it. Texts are new engine-heap UTF-16 strings,
// null when absent; PalCertResult_clear frees them.
struct PalCertResult {
    std::uint32_t flags;
    char16_t* message;      // "Unknown or invalid certificate" when PalCert_invalid is set
    char16_t* name;         // the certificate's name when PalCert_nameDiffers is set
    char16_t* subject;      // details: subject and issuer (RFC 2253 form),
    char16_t* issuer;       //   serial number (hex) and SHA-256 fingerprint
    char16_t* serial;       //   (hex pairs separated by ':')
    char16_t* fingerprint;
    std::int64_t notBefore;  // validity, seconds since 1970 UTC (0 when unknown)
    std::int64_t notAfter;
};

// Frees the texts and zeroes the record; null ignored.
void PalCertResult_clear(PalCertResult* result);

// Wait conditions of PalSocket_wait.
enum : unsigned {
    PalSocket_readable = 1,
    PalSocket_writable = 2,
    PalSocket_errorCondition = 4,
};

constexpr std::size_t PalSocket_bufferSize = 2048;
constexpr std::uint32_t PalSocket_defaultTimeoutMs = 120000;

// One TCP client socket with its receive buffer. One thread uses it at a time.
struct PalSocket {
    EngineContext* ctx;
    int secureActive;          // 1 for a secure socket, cleared when its handshake fails
    int peerEnded;             // 1 once the peer ended its data
    int fd;                    // -1 when none
    unsigned char buffer[PalSocket_bufferSize];
    std::uint32_t readPos;     // unread bytes are buffer[readPos, readEnd)
    std::uint32_t readEnd;
    ErrorNumber stickyError;   // returned at once by every later send or receive
    ssl_st* ssl;               // the TLS session once PalSocket_startTls ran
    std::uint32_t verifyFlags; // findings gathered while the chain is verified
    PalCertResult* certResult; // caller's record of the last PalSocket_startTls
    std::uint32_t timeoutMs;   // longest wait without progress before 12564
    std::uint64_t loadDeadline;  // clock time at which a wait gives Err_loadTimeLimit; 0 none
    std::uint64_t (*loadClock)();  // the clock of loadDeadline; null: Pal_tickCount64
};

// Starts the socket layer and hangs its state on ctx->sockets. Reads the
// extra CA file from the environment name NIMBO_EXTRA_CA_FILE when set.
// 0 when already started; 1 out of memory, 37 lock, 12545 when TLS cannot start.
[[nodiscard]] ErrorNumber PalSocket_startup(EngineContext* ctx);
// Frees the socket layer's state; safe when it never started.
void PalSocket_cleanup(EngineContext* ctx);
// Trusts the certificates of the PEM file path (null: none) beside the
// system store for later handshakes. 12545 when not started, 1 out of
// memory, 12554 when the file cannot be loaded (the previous setting stays).
[[nodiscard]] ErrorNumber PalSocket_setExtraCaFile(EngineContext* ctx, const char* path);

// Longest wait without progress (connect, handshake, send, receive) of the
// sockets connected after this call; 0 restores PalSocket_defaultTimeoutMs.
// Ignored when the socket layer has not started.
void PalSocket_setDefaultTimeout(EngineContext* ctx, std::uint32_t milliseconds);

// Connects to host (a name or a numeric address) and port. A secure socket
// gets its TLS session from PalSocket_startTls (the handshake is deferred so
// that a proxy tunnel can be set up in clear first). Each address the name
// has is tried in turn. *socket is the new socket, or null on failure:
// 12545 not started, 16 null host, 8 bad port, 1 out of memory, 12552 host
// not found, 12554 socket setup, 12555 refused or unreachable, 12564 timed
// out, 12565 reset, 46 stop request.
[[nodiscard]] ErrorNumber PalSocket_connect(EngineContext* ctx, const char* host, std::uint32_t port, int secure,
                                            PalSocket** socket);
// Performs the TLS handshake with host as the server name (SNI) and the name
// the certificate must carry, verifies the chain against the system store and
// the extra CA file, and fills result (may be null) with the findings. The
// handshake goes on whatever the findings: the caller decides whether to use
// the connection. 12560 no socket, 12554 handshake failed (also when bytes
// are still buffered or TLS already runs), 12564 timeout, 46 stop request,
// 1 out of memory; an error becomes the socket's sticky error.
[[nodiscard]] ErrorNumber PalSocket_startTls(PalSocket* socket, const char* host, PalCertResult* result);
// Waits until every wanted condition (readable, writable) holds on fd: 0;
// 46 on a stop request of the calling thread; error when the descriptor
// reports an error and PalSocket_errorCondition is wanted; 12564 after
// PalSocket_defaultTimeoutMs without the conditions.
[[nodiscard]] ErrorNumber PalSocket_wait(int fd, unsigned conditions, ErrorNumber error);
// Reads up to *count bytes; *count is the number read, 0 at the end of the
// data. 12560 no socket, 12561 receive failed, 12565 reset (both sticky),
// 12564 timeout, 46 stop request.
[[nodiscard]] ErrorNumber PalSocket_recv(PalSocket* socket, void* buffer, std::size_t* count);
// Reads until *count bytes arrived or the data ended; *count is the total.
// Errors as PalSocket_recv (with *count the bytes read before it).
[[nodiscard]] ErrorNumber PalSocket_recvAll(PalSocket* socket, void* buffer, std::size_t* count);
// Sends all length bytes. 12560 no socket, 12562 send failed, 12565 reset,
// 12564 timeout, 46 stop request (errors of a blocked send stay sticky).
[[nodiscard]] ErrorNumber PalSocket_send(PalSocket* socket, const void* data, std::size_t length);
// Longest wait without progress before an operation gives 12564.
void PalSocket_setTimeout(PalSocket* socket, std::uint32_t milliseconds);
// The moment (milliseconds of clock, null for Pal_tickCount64) after which
// every receive or send of the socket gives Err_loadTimeLimit, however
// steadily bytes arrive: a whole load's time limit. 0 removes it. Null
// socket ignored.
void PalSocket_setLoadDeadline(PalSocket* socket, std::uint64_t deadline, std::uint64_t (*clock)());
// Closes the socket (sending the TLS closing alert when it can) and frees the
// record; null ignored.
void PalSocket_close(PalSocket* socket);

// A transport read function of a custom connection: delivers up to *count
// bytes into buffer and sets *count to the number delivered (0 at the end).
using PalReadFunction = ErrorNumber (*)(void* context, void* buffer, std::size_t* count);

constexpr std::uint32_t PalConnection_defaultBufferSize = 8192;
constexpr std::uint32_t PalConnection_maxBufferSize = 16u << 20;  // cap of the buffer-size setting

// A socket, or a custom transport, with an optional read buffer.
struct PalConnection {
    unsigned char* buffer;  // null when unbuffered
    PalSocket* socket;      // null until connected
    std::uint32_t bufferSize;
    std::uint32_t readPos;  // buffered bytes are buffer[readPos, readEnd)
    std::uint32_t readEnd;
    PalReadFunction read;   // transport read function, or null
    void* readContext;
};

// A connection without socket; buffered ones get a buffer of bufferSize
// bytes, or when it is 0 of the setting "Torvex_tcpBufferSize" (default
// PalConnection_defaultBufferSize, at most PalConnection_maxBufferSize).
// 1 out of memory.
[[nodiscard]] ErrorNumber PalConnection_create(EngineContext* ctx, int buffered, std::uint32_t bufferSize,
                                               PalConnection** connection);
// As PalConnection_create, reading through read(context, ...) instead of a socket.
[[nodiscard]] ErrorNumber PalConnection_createCustom(EngineContext* ctx, PalReadFunction read, void* context,
                                                     int buffered, std::uint32_t bufferSize,
                                                     PalConnection** connection);
// Creates a connection and connects its socket (PalSocket_connect); on
// failure nothing is left open, *connection is null and the error returned.
[[nodiscard]] ErrorNumber PalConnection_open(EngineContext* ctx, const char* host, std::uint32_t port, int secure,
                                             int buffered, std::uint32_t bufferSize, PalConnection** connection);
// Reads *count bytes, or fewer when the data ends; *count is the number
// delivered (0: the peer closed). A buffered connection serves what it holds
// first and refills from the transport; a one-byte request is served from the
// buffer without touching the socket. On an error *count holds the bytes
// delivered before it. 12575 without socket or transport; socket errors.
[[nodiscard]] ErrorNumber PalConnection_read(PalConnection* connection, void* buffer, std::size_t* count);
// Sends all bytes. 12575 for null or without socket; else PalSocket_send.
[[nodiscard]] ErrorNumber PalConnection_send(PalConnection* connection, const void* data, std::size_t length);
// Starts TLS on the connection's socket. 12575 for null or without socket;
// 12554 when the read buffer still holds bytes; else PalSocket_startTls.
[[nodiscard]] ErrorNumber PalConnection_startTls(PalConnection* connection, const char* host,
                                                 PalCertResult* result);
// Closes the socket, frees the buffer and the record; null ignored.
void PalConnection_close(PalConnection* connection);
