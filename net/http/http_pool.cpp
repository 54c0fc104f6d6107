// The HTTP client's connections: the client state (HttpClient_init, _final,
// _proxySetup, _connectTunnel, _acceptCertificate), the pool of kept-alive
// connections with its waiters and purge (ConnectionPool_*), CONNECT tunnels
// and the certificate check of every secure connection.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/http/http_auth.h"
#include "net/http/http_client.h"
#include "net/http/http_prompt.h"
#include "net/vfs_internal.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/socket.h"
#include "runtime/event.h"
#include "runtime/str.h"
#include "runtime/ustr.h"

namespace {

// Used twice: a new pool starts with it before any setting is read, and ConnectionPool_readLimit
// falls back to it when the setting is missing.
constexpr std::uint32_t k_defaultLimit = 64;
// Document notifications (event type 1) that end a document's network use.
constexpr std::uint32_t k_eventDocumentNotification = 1;
constexpr std::uint32_t k_notifyUpdatesDone = 34;
constexpr std::uint32_t k_notifyStopped = 35;

// Without a context or a loaded configuration the fallback is the answer, so callers need no check
// of their own.
std::int32_t settingInt(EngineContext* ctx, const char16_t* section, const char16_t* name, std::int32_t fallback)
{
    if (ctx == nullptr || ctx->config == nullptr)
        return fallback;
    return PalConfig_getInt(ctx, ctx->config, section, name, fallback);
}

// The UTF-8 text of a string setting; null when unset or memory fails.
char* settingUtf8(EngineContext* ctx, const char16_t* name)
{
    if (ctx == nullptr || ctx->config == nullptr)
        return nullptr;
    // PalConfig_getString hands over a text that this function owns and frees. The caller in turn
    // owns the UTF-8 copy and must free it with Heap_free.
    char16_t* text = PalConfig_getString(ctx, ctx->config, nullptr, name, nullptr);
    if (text == nullptr)
        return nullptr;
    char* bytes = PalFile_nameToUtf8(text);
    Heap_free(text);
    return bytes;
}

// Null when the client was never started, was already shut down, or has no pool yet. The pool
// functions start here and handle that case before they touch a lock.
ConnectionPool* poolOf(EngineContext* ctx)
{
    HttpClientState* state = HttpClient_state(ctx);
    return state != nullptr ? state->pool : nullptr;
}

// Must be called with pool->lock held, since it walks the waiter list. A woken waiter stays listed
// until its own thread runs again, so the woken flag makes a second release pick the next waiter
// instead of signalling the same one twice. New waiters join at the tail, so the longest waiting
// one is served first.
void wakeOneWaiter(ConnectionPool* pool)
{
    for (HttpPoolWaiter* w = pool->waiters; w != nullptr; w = w->next) {
        if (!w->woken) {
            w->woken = 1;
            PalSync_signal(&w->event);
            return;
        }
    }
}

// Needs pool->lock held. It only takes the entry out of the list; callers follow it with
// freeEntry.
void unlinkEntry(ConnectionPool* pool, HttpPoolEntry* entry)
{
    for (HttpPoolEntry** p = &pool->entries; *p != nullptr; p = &(*p)->next) {
        if (*p == entry) {
            *p = entry->next;
            return;
        }
    }
}

// Closes the connection together with its record. The entry must be out of the list first, or the
// next walk would read freed memory.
void freeEntry(HttpPoolEntry* entry)
{
    HttpCertInfo_free(entry->cert);
    PalConnection_close(entry->connection);
    Heap_free(entry->host);
    Heap_free(entry);
}

// The pool knows a connection by its pointer alone, so this is the way back from a connection to
// its key, state and certificate. Needs pool->lock held, and the result may be used only while it
// stays held.
HttpPoolEntry* findEntry(ConnectionPool* pool, PalConnection* connection)
{
    for (HttpPoolEntry* e = pool->entries; e != nullptr; e = e->next)
        if (e->connection == connection)
            return e;
    return nullptr;
}

// Closes idle entries; 1 when entries in use remain.
int closeIdle(ConnectionPool* pool)
{
    // Needs pool->lock held. State 2 counts as busy like state 1, because a request still holds
    // that connection and only giving it back may close it.
    int busy = 0;
    // p points at the link that leads to the current entry. Removing an entry rewrites that link
    // and leaves p in place, so the entry that moved up is looked at next; p advances only past
    // entries that stay.
    HttpPoolEntry** p = &pool->entries;
    while (*p != nullptr) {
        HttpPoolEntry* e = *p;
        if (e->state == 0) {
            *p = e->next;
            freeEntry(e);
        } else {
            busy = 1;
            p = &e->next;
        }
    }
    return busy;
}

// Runs as a listener of the main queue. It only asks for a purge, which sets a flag; the
// connections are closed by a later ConnectionPool_get.
void onDocumentNotification(EngineContext* ctx, EngineEvent* event, void*, int*)
{
    // A notification's payload starts with its code.
    if (event == nullptr || event->payload == nullptr)
        return;
    std::uint32_t code = *static_cast<const std::uint32_t*>(event->payload);
    if (code == k_notifyUpdatesDone || code == k_notifyStopped)
        ConnectionPool_requestPurge(ctx);
}

// Takes no lock, so it may run only when no other thread can read or add exceptions, as at client
// shutdown.
void freeExceptions(HttpClientState* state)
{
    while (state->exceptions != nullptr) {
        HttpCertException* e = state->exceptions;
        state->exceptions = e->next;
        Heap_free(e->host);
        Heap_free(e->fingerprint);
        Heap_free(e);
    }
}

// Keeps null as null. A null result for a text that was not null therefore means that memory
// failed, which HttpCertInfo_copy uses to tell the two apart.
char16_t* dupText(const char16_t* text)
{
    return text != nullptr ? UStr_dup(text) : nullptr;
}

// 1 when the user accepted exactly this certificate for host and port.
int isAcceptedException(HttpClientState* state, const char* host, std::uint32_t port, const char16_t* fingerprint)
{
    // Without a fingerprint, or without memory to convert it, the answer is "not accepted", so the
    // user is asked again rather than the certificate let through.
    if (fingerprint == nullptr)
        return 0;
    char* print = PalFile_nameToUtf8(fingerprint);
    if (print == nullptr)
        return 0;
    int found = 0;
    // serverLock guards the exception list. The conversion is done before the lock is taken, so
    // only the comparison runs under it. Port, host (case ignored) and fingerprint (exact) must
    // all match.
    PalLock_enter(&state->serverLock);
    for (HttpCertException* e = state->exceptions; e != nullptr && !found; e = e->next)
        found = e->port == port && Str_compareNoCaseN(e->host, host, static_cast<std::size_t>(-1)) == 0 &&
                std::strcmp(e->fingerprint, print) == 0;
    PalLock_leave(&state->serverLock);
    Heap_free(print);
    return found;
}

// Asks the user about each problem of the certificate, one question per
// problem: unreadable or not accepted (kind 7), wrong name (4), unknown
// issuer (5), outside its validity (6), in that order; all must be accepted,
// else 817. The certificate the user accepted is remembered for this host
// and port by its fingerprint, so a later connection that shows another
// certificate is asked about again.
ErrorNumber askUser(HttpRequest* request, const char16_t* fingerprint)
{
    EngineContext* ctx = request->ctx;
    const HttpCertInfo* cert = request->cert;
    HttpPromptRequest* record = nullptr;
    // From here on the record has to be given up through its release function. The code below
    // therefore collects failures in err and runs on to the release instead of returning early.
    ERR_TRY(HttpPrompt_create(ctx, &record));
    ErrorNumber err = Err_none;
    // Copies one text unless an earlier copy already failed, so the first error is kept and the
    // calls below need no checks between them. A missing text leaves its field as it was.
    auto copy = [&err](char16_t** field, const char16_t* text) {
        if (err == 0 && text != nullptr && (*field = UStr_dup(text)) == nullptr)
            err = Err_outOfMemory;
    };
    copy(&record->problem, cert->problemText);
    for (int i = 0; i < 4; i++)
        copy(&record->details[i], cert->detail[i]);
    copy(&record->commonName, cert->commonName);
    record->notBefore = cert->notBefore;
    record->notAfter = cert->notAfter;
    // Each pass clears the one bit it asks about, so the loop ends and no question comes twice.
    // With problems 12 (8 wrong name plus 4 untrusted) the name question comes first and leaves 4,
    // then the issuer question leaves 0.
    std::uint32_t left = cert->problems;
    while (err == 0 && left != 0) {
        std::uint32_t kind;
        if (left & HttpCert_invalid) {
            left &= ~HttpCert_invalid;
            kind = HttpPrompt_certificateUnreadable;
        } else if (left & HttpCert_nameDiffers) {
            left &= ~HttpCert_nameDiffers;
            kind = HttpPrompt_certificateName;
            if (record->host == nullptr && (record->host = Str_dup(request->host)) == nullptr) {
                err = Err_outOfMemory;
                break;
            }
        } else if (left & HttpCert_untrusted) {
            left &= ~HttpCert_untrusted;
            kind = HttpPrompt_certificateIssuer;
        } else if (left & HttpCert_validity) {
            left &= ~HttpCert_validity;
            kind = HttpPrompt_certificateDates;
        } else {
            break;  // a bit no question is about
        }
        // Checked before each question, so a load that is being stopped does not put up another
        // prompt.
        if ((err = PalThread_stopRequested(ctx)) != 0)
            break;
        int accepted = 0;
        err = HttpPrompt_ask(ctx, record, kind, &accepted);
        if (err == 0 && !accepted)
            err = Err_httpCertRefused;
    }
    record->release(record);
    // Reached with err 0 only after the questions were accepted. A failure to remember the
    // acceptance is returned too, and the caller then gives the connection up.
    if (err == 0 && fingerprint != nullptr) {
        char* print = PalFile_nameToUtf8(fingerprint);
        err = print != nullptr ? HttpClient_acceptCertificate(ctx, request->host, request->port, print)
                               : Err_outOfMemory;
        Heap_free(print);
    }
    return err;
}

// Sends the CONNECT request and reads the proxy's answer. 826 unless 2xx.
ErrorNumber openTunnel(HttpRequest* request)
{
    char line[1024];
    const char* agent = request->userAgent != nullptr ? request->userAgent : "";
    int n = std::snprintf(line, sizeof line, "CONNECT %s:%u HTTP/1.1\r\nUser-Agent: %s\r\nHOST: %s:%u\r\n\r\n",
                          request->host, request->port, agent, request->host, request->port);
    // snprintf returns the length the full text would need, so a value of 1024 or more means the
    // text was cut. Such a request is refused rather than sent without its closing blank line.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof line)
        return Err_httpNoHost;
    if (request->trace != nullptr)
        request->trace(request->traceData, 0, line, static_cast<std::size_t>(n));
    ErrorNumber err = PalConnection_send(request->connection, line, static_cast<std::size_t>(n));
    if (err != 0)
        return err;
    // The proxy's answer is a header block of its own; nothing of the tunnel
    // follows it before our handshake.
    std::size_t length = 0;
    // The proxy's whole header block has to fit here. The array is not NUL-terminated, so it is
    // used only together with length.
    char block[4096];
    for (;;) {
        // Reads a single byte at a time on purpose: a larger read could take bytes behind the
        // blank line off the connection, and those belong to the TLS handshake that follows.
        std::size_t one = 1;
        err = PalConnection_read(request->connection, block + length, &one);
        if (err != 0)
            return err;
        // A read that succeeds with no bytes means the proxy closed the connection before its
        // answer was complete.
        if (one == 0)
            return Err_httpTunnelRefused;
        length++;
        if (length >= 4 && std::memcmp(block + length - 4, "\r\n\r\n", 4) == 0)
            break;
        // Bare line feeds are accepted as a blank line as well, for proxies that leave out the
        // carriage returns.
        if (length >= 2 && std::memcmp(block + length - 2, "\n\n", 2) == 0)
            break;
        // Tested after the end of the block was looked for, so a block of exactly 4096 bytes still
        // passes, while the next read can never write past the array.
        if (length == sizeof block)
            return Err_httpTunnelRefused;
    }
    if (request->trace != nullptr)
        request->trace(request->traceData, 1, block, length);
    // In "HTTP/1.1 200" the version takes offsets 0 to 7, the space is at 8 and the first status
    // digit at 9. Twelve bytes are the least that hold all three digits.
    if (length < 12 || std::memcmp(block, "HTTP/1.", 7) != 0 || block[9] != '2')
        return Err_httpTunnelRefused;
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------
// Client state

HttpClientState* HttpClient_state(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->vfs == nullptr)
        return nullptr;
    return static_cast<HttpClientState*>(ctx->vfs->httpClient);
}

ErrorNumber HttpClient_init(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->vfs == nullptr)
        return Err_nullArgument;
    // A second call is harmless: the state that exists is kept with its pool and exceptions.
    if (ctx->vfs->httpClient != nullptr)
        return Err_none;
    auto* state = static_cast<HttpClientState*>(Heap_calloc(1, sizeof(HttpClientState)));
    if (state == nullptr)
        return Err_outOfMemory;
    // Stored before anything else is made, because ConnectionPool_create and, on failure,
    // HttpClient_final find the state through ctx->vfs.
    ctx->vfs->httpClient = state;
    ErrorNumber err = PalLock_init(ctx, &state->authLock);
    if (err == 0) {
        // The ready flags record which locks exist, so that HttpClient_final destroys only those
        // when a later step fails.
        state->authLockReady = 1;
        err = PalLock_init(ctx, &state->serverLock);
    }
    if (err == 0) {
        state->serverLockReady = 1;
        state->secureSockets = 1;
        // A prompt request nobody answers is refused when its event is
        // released (http_prompt.cpp), so no default handler is installed.
        // The pool is made also without a main queue (tools that open a URL
        // without a whole engine); only its purge listener needs the queue.
        err = ConnectionPool_create(ctx);
    }
    if (err != 0)
        HttpClient_final(ctx);
    return err;
}

// Also the undo path of HttpClient_init, so it has to cope with a half-made state. It frees the
// lists without taking their locks and closes connections whatever their state, so no request may
// be running or waiting for a connection when it is called.
void HttpClient_final(EngineContext* ctx)
{
    HttpClientState* state = HttpClient_state(ctx);
    if (state == nullptr)
        return;
    freeExceptions(state);
    if (state->serverLockReady)
        PalLock_destroy(&state->serverLock);
    // Has to come before authLock is destroyed, since that lock belongs to the credentials cache
    // freed here.
    HttpAuth_final(state);
    if (state->authLockReady)
        PalLock_destroy(&state->authLock);
    if (ConnectionPool* pool = state->pool; pool != nullptr) {
        // The listener goes first, so that no document notification can ask for a purge while the
        // pool is being taken down.
        if (pool->listening)
            (void)EventQueue_removeListener(ctx->mainQueue, k_eventDocumentNotification, onDocumentNotification,
                                            nullptr);
        while (pool->entries != nullptr) {
            HttpPoolEntry* e = pool->entries;
            pool->entries = e->next;
            freeEntry(e);
        }
        PalLock_destroy(&pool->lock);
        Heap_free(pool);
    }
    Heap_free(state);
    ctx->vfs->httpClient = nullptr;
}

ErrorNumber HttpClient_acceptCertificate(EngineContext* ctx, const char* host, std::uint32_t port,
                                         const char* fingerprint)
{
    HttpClientState* state = HttpClient_state(ctx);
    if (state == nullptr || host == nullptr || fingerprint == nullptr)
        return Err_nullArgument;
    auto* e = static_cast<HttpCertException*>(Heap_calloc(1, sizeof(HttpCertException)));
    // The record comes zeroed, so after a failed copy the host is either a valid text or null. The
    // fingerprint is copied last and never needs freeing on this path.
    if (e == nullptr || (e->host = Str_dup(host)) == nullptr || (e->fingerprint = Str_dup(fingerprint)) == nullptr) {
        if (e != nullptr)
            Heap_free(e->host);
        Heap_free(e);
        return Err_outOfMemory;
    }
    e->port = port;
    // The record is complete before the lock is taken, so a thread in isAcceptedException never
    // sees one without its host or fingerprint.
    PalLock_enter(&state->serverLock);
    e->next = state->exceptions;
    state->exceptions = e;
    PalLock_leave(&state->serverLock);
    return Err_none;
}

// ---------------------------------------------------------------------------
// Pool

ErrorNumber ConnectionPool_create(EngineContext* ctx)
{
    // The state must already be stored on ctx->vfs. The pool is attached to it only once its lock
    // works, so a failure leaves state->pool null.
    HttpClientState* state = HttpClient_state(ctx);
    if (state == nullptr)
        return Err_nullArgument;
    auto* pool = static_cast<ConnectionPool*>(Heap_calloc(1, sizeof(ConnectionPool)));
    if (pool == nullptr)
        return Err_outOfMemory;
    if (ErrorNumber err = PalLock_init(ctx, &pool->lock); err != 0) {
        Heap_free(pool);
        return err;
    }
    pool->limit = k_defaultLimit;
    state->pool = pool;
    // Listening is optional: without a queue, or when the listener cannot be added, the pool still
    // works but document notifications do not purge it. The flag tells HttpClient_final whether
    // there is a listener to remove.
    if (ctx->mainQueue != nullptr &&
        EventQueue_addListener(ctx, ctx->mainQueue, k_eventDocumentNotification, onDocumentNotification, nullptr) ==
        0)
        pool->listening = 1;
    return Err_none;
}

void ConnectionPool_readLimit(EngineContext* ctx)
{
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr)
        return;
    std::int32_t limit = settingInt(ctx, nullptr, u"Torvex_maxSockets", static_cast<std::int32_t>(k_defaultLimit));
    PalLock_enter(&pool->lock);
    // Zero and negative settings become 1, since with a limit of 0 and an empty pool a request
    // would wait for a connection that nobody could give back. Lowering the limit closes nothing
    // at once.
    pool->limit = limit >= 1 ? static_cast<std::uint32_t>(limit) : 1;
    PalLock_leave(&pool->lock);
}

// Looks for an idle connection with the same key, else opens one if there is room or an idle entry
// can be dropped, else waits and starts over. The connection belongs to the caller until
// ConnectionPool_giveBack or ConnectionPool_close. A new one is not yet tunnelled or encrypted;
// HttpClient_connectTunnel does that.
ErrorNumber ConnectionPool_get(EngineContext* ctx, const char* connectHost, std::uint32_t connectPort, int secure,
                               const char* keyHost, std::uint32_t keyPort, int* isNew, int noReuse,
                               PalConnection** connection)
{
    ConnectionPool* pool = poolOf(ctx);
    *connection = nullptr;
    *isNew = 1;
    if (pool == nullptr)
        return Err_badArgument;
    PalLockGuard guard(&pool->lock);
    // Carries out a requested purge. With A idle and B in use, A is closed here and purge becomes
    // 2, so B is closed when it is given back. A purge under way is looked at again on each call
    // and ends when no entry is in use.
    if (pool->purge != 0) {
        pool->purge = 0;
        if (closeIdle(pool))
            pool->purge = 2;
    }
    for (;;) {
        // noReuse skips only the search for an idle connection; the limit below still applies to
        // the new one.
        if (!noReuse) {
            for (HttpPoolEntry* e = pool->entries; e != nullptr; e = e->next) {
                if (e->state == 0 && e->port == keyPort && e->secure == static_cast<std::uint32_t>(secure != 0) &&
                    std::strcmp(e->host, keyHost) == 0) {
                    e->useCount++;
                    e->state = 1;
                    *isNew = 0;
                    *connection = e->connection;
                    return Err_none;
                }
            }
        }
        std::uint32_t count = 0;
        HttpPoolEntry* idle = nullptr;
        for (HttpPoolEntry* e = pool->entries; e != nullptr; e = e->next) {
            count++;
            if (e->state == 0 && idle == nullptr)
                idle = e;
        }
        // At the limit an idle connection to some other server is given up to make room. New
        // entries go to the head of the list, so the one dropped is the most recently opened of
        // the idle ones.
        if (count < pool->limit || idle != nullptr) {
            if (count >= pool->limit) {
                unlinkEntry(pool, idle);
                freeEntry(idle);
            }
            break;
        }
        // Every connection is in use: wait outside the lock until one comes back.
        auto* waiter = static_cast<HttpPoolWaiter*>(Heap_calloc(1, sizeof(HttpPoolWaiter)));
        if (waiter == nullptr || PalSync_create(ctx, &waiter->event, 0, 1) != 0) {
            Heap_free(waiter);
            return Err_httpWaiter;
        }
        // Joined while the lock is still held, so a connection given back right after the lock is
        // released finds this waiter and wakes it.
        HttpPoolWaiter** tail = &pool->waiters;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = waiter;
        PalLock_leave(&pool->lock);
        ErrorNumber waited = PalSync_waitOrStop(&waiter->event);
        PalLock_enter(&pool->lock);
        // The list may have changed during the wait, and the link that tail pointed at may be in a
        // waiter already freed. The waiter is therefore searched for again from the head.
        for (HttpPoolWaiter** p = &pool->waiters; *p != nullptr; p = &(*p)->next) {
            if (*p == waiter) {
                *p = waiter->next;
                break;
            }
        }
        PalSync_destroy(&waiter->event);
        Heap_free(waiter);
        // Returned only after the waiter was unlinked and freed. After a plain wake-up the loop
        // starts over, because another thread may have taken the free connection before this one
        // got the lock back.
        if (waited != 0)
            return waited;
    }
    // Connects happen under the pool lock, one at a time.
    PalConnection* made = nullptr;
    ErrorNumber err = PalConnection_open(ctx, connectHost, connectPort, secure, 1, 0, &made);
    if (err != 0)
        return err;
    auto* entry = static_cast<HttpPoolEntry*>(Heap_calloc(1, sizeof(HttpPoolEntry)));
    if (entry == nullptr || (entry->host = Str_dup(keyHost)) == nullptr) {
        Heap_free(entry);
        // The connection is not in the list yet, so it has to be closed directly here.
        PalConnection_close(made);
        return Err_outOfMemory;
    }
    entry->connection = made;
    entry->port = keyPort;
    // Stored as 0 or 1, the same form the search above compares with.
    entry->secure = secure != 0;
    entry->useCount = 1;
    entry->state = 1;
    entry->next = pool->entries;
    pool->entries = entry;
    *connection = made;
    return Err_none;
}

// Ends the use of a connection that may serve again. It is closed instead when the pool does not
// know it, when it was marked, or when a purge is under way. With purge still 1 it goes idle, and
// the next ConnectionPool_get closes it.
void ConnectionPool_giveBack(EngineContext* ctx, PalConnection* connection)
{
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr) {
        PalConnection_close(connection);
        return;
    }
    PalLockGuard guard(&pool->lock);
    HttpPoolEntry* e = findEntry(pool, connection);
    if (e == nullptr) {
        PalConnection_close(connection);
    } else if (e->state == 2 || pool->purge == 2) {
        unlinkEntry(pool, e);
        freeEntry(e);
    } else {
        e->state = 0;
    }
    // Wakes a waiter also when the entry was closed: the count fell by one, so the waiter can open
    // a connection of its own.
    wakeOneWaiter(pool);
}

// For a connection that must not serve again, after an error or an answer that ended it. The
// pointer is invalid afterwards, whether or not the pool knew it.
void ConnectionPool_close(EngineContext* ctx, PalConnection* connection)
{
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr) {
        PalConnection_close(connection);
        return;
    }
    PalLockGuard guard(&pool->lock);
    if (HttpPoolEntry* e = findEntry(pool, connection); e != nullptr) {
        unlinkEntry(pool, e);
        freeEntry(e);
    } else {
        PalConnection_close(connection);
    }
    wakeOneWaiter(pool);
}

namespace {

// The handshake findings kept with a pooled secure connection, so that the
// requests that reuse it report them too.
void keepCertificate(EngineContext* ctx, PalConnection* connection, const HttpCertInfo* cert)
{
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr)
        return;
    PalLockGuard guard(&pool->lock);
    if (HttpPoolEntry* e = findEntry(pool, connection); e != nullptr) {
        // The entry owns its own copy, so the request may free or replace its findings while the
        // connection lives on in the pool.
        HttpCertInfo_free(e->cert);
        e->cert = HttpCertInfo_copy(cert);
    }
}

// Hands out a copy the caller must free. Null stands for an unknown connection, one without
// findings and failed memory alike.
HttpCertInfo* keptCertificate(EngineContext* ctx, PalConnection* connection)
{
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr)
        return nullptr;
    PalLockGuard guard(&pool->lock);
    HttpPoolEntry* e = findEntry(pool, connection);
    return e != nullptr ? HttpCertInfo_copy(e->cert) : nullptr;
}

}  // namespace

// Closes nothing itself, as a request may still be using the connection. State 2 keeps
// ConnectionPool_get from handing it out again and makes ConnectionPool_giveBack close it.
void ConnectionPool_markClose(EngineContext* ctx, PalConnection* connection)
{
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr)
        return;
    PalLockGuard guard(&pool->lock);
    if (HttpPoolEntry* e = findEntry(pool, connection); e != nullptr)
        e->state = 2;
}

// Only sets the flag, so it returns without closing connections on the calling thread. A repeated
// request before the next ConnectionPool_get has no further effect.
void ConnectionPool_requestPurge(EngineContext* ctx)
{
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr)
        return;
    PalLockGuard guard(&pool->lock);
    pool->purge = 1;
}

void ConnectionPool_counts(EngineContext* ctx, std::uint32_t* idle, std::uint32_t* inUse)
{
    *idle = *inUse = 0;
    ConnectionPool* pool = poolOf(ctx);
    if (pool == nullptr)
        return;
    PalLockGuard guard(&pool->lock);
    // Entries marked to be closed (state 2) count as in use.
    for (HttpPoolEntry* e = pool->entries; e != nullptr; e = e->next)
        ++*(e->state == 0 ? idle : inUse);
}

// ---------------------------------------------------------------------------
// Proxies

ErrorNumber HttpClient_proxySetup(HttpRequest* request)
{
    EngineContext* ctx = request->ctx;
    // Drops the result of an earlier call, because a redirect can change the host or the scheme.
    // viaProxy is set again only at the very end, so any error leaves it 0.
    Heap_free(request->proxyHost);
    request->proxyHost = nullptr;
    request->viaProxy = 0;
    request->proxyPort = 80;
    char* proxy = nullptr;
    char* exceptions = nullptr;
    bool found = false;
    if (settingInt(ctx, nullptr, u"HttpProxyEnable", 0) != 0) {
        proxy = settingUtf8(ctx, request->secure ? u"Torvex_httpsProxy" : u"HttpProxy");
        if (proxy != nullptr) {
            // A setting that is present but empty means a direct connection and keeps the
            // environment from being asked. Only a missing setting, or HttpProxyEnable 0, leads on
            // to the environment.
            found = true;
            if (proxy[0] == 0) {
                Heap_free(proxy);
                proxy = nullptr;
            } else {
                exceptions = settingUtf8(ctx, u"NoProxyFor");
            }
        }
    }
    if (!found) {
        // A secure request prefers https_proxy and falls back to http_proxy when that is unset or
        // empty; a plain request looks at http_proxy alone.
        const char* env = request->secure ? Pal_getenv("https_proxy") : nullptr;
        if (env == nullptr || env[0] == 0)
            env = Pal_getenv("http_proxy");
        if (env != nullptr && env[0] != 0) {
            if ((proxy = Str_dup(env)) == nullptr)
                return Err_outOfMemory;
            const char* none = Pal_getenv("no_proxy");
            if (none != nullptr && none[0] != 0 && (exceptions = Str_dup(none)) == nullptr) {
                Heap_free(proxy);
                return Err_outOfMemory;
            }
        }
    }
    if (proxy != nullptr && exceptions != nullptr) {
        // Any token that ends the host (bytes compared from the end) sends the request direct.
        std::size_t hostLength = std::strlen(request->host);
        for (char* token = exceptions; *token != 0;) {
            std::size_t n = std::strcspn(token, " ;,");
            // For host "files.corp" (10 bytes) and token "corp" (4 bytes) the comparison starts at
            // offset 6 and matches. The test n > 0 matters: two separators in a row give an empty
            // token, which would otherwise match every host.
            if (n > 0 && n <= hostLength && std::memcmp(request->host + hostLength - n, token, n) == 0) {
                Heap_free(proxy);
                proxy = nullptr;
                break;
            }
            // Steps over the token and one separator, but never past the closing NUL, where the
            // loop ends.
            token += n;
            if (*token != 0)
                token++;
        }
    }
    Heap_free(exceptions);
    if (proxy == nullptr)
        return Err_none;
    // The proxy text is an address a person typed: "host", "host:port" or a URL.
    char16_t* wide = UStr_dupNarrow(proxy);
    Heap_free(proxy);
    Url* url = wide != nullptr ? Url_createFromUserText(wide) : nullptr;
    Heap_free(wide);
    if (url == nullptr)
        return Err_outOfMemory;
    char16_t* host = nullptr;
    std::uint16_t port = 0;
    ErrorNumber err = Url_getAuthority(url, nullptr, nullptr, &host, &port);
    Url_destroy(url);
    if (err == 0 && (host == nullptr || host[0] == 0))
        err = Err_httpNoHost;
    if (err == 0 && (request->proxyHost = PalFile_nameToUtf8(host)) == nullptr)
        err = Err_outOfMemory;
    Heap_free(host);
    if (err != 0)
        return err;
    // Port 0 means that the text named none, and the default of 80 set at the start stays.
    if (port != 0)
        request->proxyPort = port;
    request->viaProxy = 1;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Connecting

void HttpCertInfo_free(HttpCertInfo* cert)
{
    if (cert == nullptr)
        return;
    Heap_free(cert->problemText);
    Heap_free(cert->commonName);
    for (char16_t* d : cert->detail)
        Heap_free(d);
    Heap_free(cert);
}

// Gives the request and the pool entry findings of their own, so either can be freed without the
// other.
HttpCertInfo* HttpCertInfo_copy(const HttpCertInfo* cert)
{
    if (cert == nullptr)
        return nullptr;
    auto* copy = static_cast<HttpCertInfo*>(Heap_calloc(1, sizeof(HttpCertInfo)));
    if (copy == nullptr)
        return nullptr;
    *copy = *cert;
    // The assignment above also copied the pointers of the original. All six texts are replaced
    // before any failure is acted on; otherwise freeing the copy would free texts the original
    // still owns.
    copy->problemText = dupText(cert->problemText);
    copy->commonName = dupText(cert->commonName);
    for (int i = 0; i < 4; i++)
        copy->detail[i] = dupText(cert->detail[i]);
    bool failed = (cert->problemText != nullptr && copy->problemText == nullptr) ||
                  (cert->commonName != nullptr && copy->commonName == nullptr);
    for (int i = 0; i < 4; i++)
        failed = failed || (cert->detail[i] != nullptr && copy->detail[i] == nullptr);
    if (failed) {
        HttpCertInfo_free(copy);
        return nullptr;
    }
    return copy;
}

void HttpClient_setClock(EngineContext* ctx, std::uint64_t (*clock)())
{
    if (HttpClientState* state = HttpClient_state(ctx); state != nullptr)
        state->clock = clock;
}

void HttpRequest_releaseConnection(HttpRequest* request, int reusable)
{
    if (request->connection == nullptr)
        return;
    // The load's deadline stays with the load, not with the connection.
    PalSocket_setLoadDeadline(request->connection->socket, 0, nullptr);
    // closeAfter overrides the caller's wish: a server that announced the close will not answer
    // another request on this connection.
    if (reusable && !request->closeAfter)
        ConnectionPool_giveBack(request->ctx, request->connection);
    else
        ConnectionPool_close(request->ctx, request->connection);
    request->connection = nullptr;
}

// May be called with a connection already held, which is then kept. For a new secure connection
// the order is fixed: the CONNECT exchange in plain text, then TLS through the tunnel, then the
// certificate check, and only then are the findings stored with the pool entry.
ErrorNumber HttpClient_connectTunnel(HttpRequest* request, int noReuse)
{
    EngineContext* ctx = request->ctx;
    int isNew = 1;
    if (request->connection == nullptr) {
        const char* connectHost = request->viaProxy ? request->proxyHost : request->host;
        std::uint32_t connectPort = request->viaProxy ? request->proxyPort : request->port;
        // A plain request through a proxy is keyed by the proxy, so requests for different servers
        // can share the connection. A tunnel leads to one server and is keyed by it: for server a
        // on 443 through proxy p on 3128 the connect goes to p:3128 but the key is a:443.
        const char* keyHost = request->viaProxy && !request->secure ? request->proxyHost : request->host;
        std::uint32_t keyPort = request->viaProxy && !request->secure ? request->proxyPort : request->port;
        ErrorNumber err = ConnectionPool_get(ctx, connectHost, connectPort, request->secure, keyHost, keyPort, &isNew,
                                             noReuse, &request->connection);
        if (err != 0)
            return err;
        // The flag came from an answer on an earlier connection; left set, it would have this one
        // closed after its first use.
        request->closeAfter = 0;
        // Set before the tunnel and the handshake, so the time these take counts against the
        // load's limit as well.
        if (request->loadDeadline != 0 && request->connection->socket != nullptr) {
            HttpClientState* state = HttpClient_state(ctx);
            PalSocket_setLoadDeadline(request->connection->socket, request->loadDeadline,
                                      state != nullptr ? state->clock : nullptr);
        }
    } else {
        isNew = 0;
    }
    if (!request->secure)
        return Err_none;
    if (!isNew) {
        // A reused connection was checked by its own handshake.
        HttpCertInfo_free(request->cert);
        request->cert = keptCertificate(ctx, request->connection);
        // A secure connection without findings cannot be reported on, so a missing copy is an
        // error rather than an empty certificate.
        return request->cert != nullptr ? Err_none : Err_outOfMemory;
    }
    HttpCertInfo_free(request->cert);
    request->cert = static_cast<HttpCertInfo*>(Heap_calloc(1, sizeof(HttpCertInfo)));
    ErrorNumber err = request->cert != nullptr ? Err_none : Err_outOfMemory;
    if (err == 0 && request->viaProxy)
        err = openTunnel(request);
    PalCertResult result{};
    if (err == 0)
        err = PalConnection_startTls(request->connection, request->host, &result);
    if (err == 0) {
        HttpCertInfo* cert = request->cert;
        cert->problems = result.flags;
        cert->problemText = dupText(result.message);
        cert->commonName = dupText(result.name);
        cert->detail[0] = dupText(result.subject);
        cert->detail[1] = dupText(result.issuer);
        cert->detail[2] = dupText(result.serial);
        cert->detail[3] = dupText(result.fingerprint);
        cert->notBefore = result.notBefore;
        cert->notAfter = result.notAfter;
        // Every handshake is verified; a certificate with problems goes on
        // only when the user accepted this very certificate for this server.
        if (cert->problems != 0 &&
            !isAcceptedException(HttpClient_state(ctx), request->host, request->port, result.fingerprint))
            err = askUser(request, result.fingerprint);
    }
    // Comes after the question to the user, which still reads the fingerprint from result. It runs
    // on the error paths too, since a failed handshake may have filled in some texts.
    PalCertResult_clear(&result);
    if (err == 0)
        keepCertificate(ctx, request->connection, request->cert);
    // Closes rather than pools the connection, so one whose certificate was refused or whose
    // handshake failed is never handed to another request.
    if (err != 0)
        HttpRequest_releaseConnection(request, 0);
    return err;
}

// On success summary may point to null (a new record is made) or to an earlier record, which is
// filled again. The caller frees the record but not its detail texts: they belong to request->cert
// and end with it.
ErrorNumber HttpRequest_certificateInfo(HttpRequest* request, std::uint32_t* status, HttpCertSummary** summary)
{
    *status = 0;
    if (!request->secure || request->cert == nullptr) {
        if (summary != nullptr && *summary != nullptr) {
            Heap_free(*summary);
            *summary = nullptr;
        }
        return Err_none;
    }
    const HttpCertInfo* cert = request->cert;
    // The validity period is compared with the current time again, so a certificate that was sound
    // at the handshake but has run out since then gives status 2.
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    *status = (cert->problems != 0 || now < cert->notBefore || now > cert->notAfter) ? 2 : 1;
    if (summary == nullptr)
        return Err_none;
    if (*summary == nullptr &&
        (*summary = static_cast<HttpCertSummary*>(Heap_calloc(1, sizeof(HttpCertSummary)))) == nullptr)
        return Err_outOfMemory;
    for (int i = 0; i < 4; i++)
        (*summary)->detail[i] = cert->detail[i];
    (*summary)->notBefore = cert->notBefore;
    (*summary)->notAfter = cert->notAfter;
    return Err_none;
}
