// TCP client sockets over BSD sockets with poll-based waits that end on the
// calling thread's stop request, TLS over OpenSSL with certificate findings,
// and buffered connections.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"

// One record per engine context, held in ctx->sockets. PalSocket_startup makes it zeroed, so
// sslContext and bioMethod stay null until a secure connection or an extra certificate file needs
// them. Open TLS sessions use bioMethod, so the record must outlive them.
struct PalSocketState {
    PalLock lock;            // guards sslContext, extraCaFile and the TLS set-up
    SSL_CTX* sslContext;     // built on first use and when the trusted set changes
    char* extraCaFile;       // heap copy, or null
    BIO_METHOD* bioMethod;   // socket transport of every TLS session, made with the TLS library's set-up
    // Atomic because PalSocket_connect reads it without taking lock. Each socket copies the value
    // when it connects, so a later change leaves open sockets as they are.
    std::atomic<std::uint32_t> timeoutMs;  // of sockets connected from now on; 0: the default
};

namespace {

// ---------------------------------------------------------------------------
// Texts

constexpr std::size_t k_maxDetailUnits = 1024;
// The longest host name in text form that DNS allows. PalSocket_startTls sizes its local name
// buffer by it, so the length checks there and in PalSocket_connect belong to this value.
constexpr std::size_t k_maxHostLength = 253;

// UTF-8 to a new UTF-16 string of at most maxUnits code units. Malformed
// sequences and NULs become U+FFFD. Null when out of memory.
char16_t* utf16FromUtf8(const char* text, std::size_t length, std::size_t maxUnits)
{
    // Allocates for the longest result at once, whatever the input length, plus one unit for the
    // terminator: 1025 units or 2050 bytes with k_maxDetailUnits. The caller owns the string and
    // releases it with Heap_free.
    auto* out = static_cast<char16_t*>(Heap_alloc((maxUnits + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0, n = 0;
    while (i < length) {
        std::uint32_t c = p[i++];
        if (c >= 0x80) {
            // The number of continuation bytes the lead byte announces: 0xC3 gives 1, 0xE2 gives
            // 2, 0xF0 gives 3. A stray continuation byte such as 0x82 gives 0 and is replaced on
            // its own.
            std::size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
            // The smallest code point that really needs each length. It catches overlong forms: C0
            // AF decodes to 0x2F, which is below 0x80, so it becomes U+FFFD instead of a slash.
            static constexpr std::uint32_t k_least[4] = {0, 0x80, 0x800, 0x10000};
            if (extra == 0) {
                c = 0xFFFD;
            } else {
                // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 further
                // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC, the euro sign.
                c &= 0x3Fu >> extra;
                std::size_t j = 0;
                // Stops in front of the first byte that is no continuation byte without consuming
                // it, so a cut-off sequence costs one U+FFFD and the following character is still
                // decoded.
                while (j < extra && i < length && (p[i] & 0xC0) == 0x80)
                    c = (c << 6) | (p[i++] & 0x3F), j++;
                if (j < extra || c < k_least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                    c = 0xFFFD;
            }
        } else if (c == 0) {
            // A NUL kept as it is would end the string early for anyone reading it up to its
            // terminator, and hide the rest of a certificate name.
            c = 0xFFFD;
        }
        std::size_t units = c >= 0x10000 ? 2 : 1;
        // Checked for the whole character, so a surrogate pair is never split at the limit. With
        // one unit left and a character above U+FFFF, the text ends one unit short.
        if (n + units > maxUnits)
            break;
        if (units == 2) {
            // Splits the character into a surrogate pair. U+1F600 leaves 0xF600: the upper ten
            // bits 0x3D give D83D, the lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    out[n] = 0;
    return out;
}

char16_t* utf16FromText(const char* text)
{
    return utf16FromUtf8(text, std::strlen(text), k_maxDetailUnits);
}

// The memory BIO's contents as a new UTF-16 string; null when out of memory.
char16_t* utf16FromBio(BIO* bio)
{
    // The pointer leads into the BIO's own memory, which carries no terminator, hence the explicit
    // length. The copy has to be made before the BIO is reset or freed.
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    if (length < 0)
        length = 0;
    return utf16FromUtf8(data != nullptr ? data : "", static_cast<std::size_t>(length), k_maxDetailUnits);
}

bool isNumericHost(const char* host)
{
    // Large enough for both families, since an IPv6 address takes 16 bytes and an IPv4 address 4.
    // inet_pton wants all four parts of a dotted address, so a short form such as 127.1 counts as
    // a name here.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// ---------------------------------------------------------------------------
// Waits

// Waits until the wanted conditions hold on fd, the calling thread is asked
// to stop (46), the descriptor fails (error) or limitMs pass without the
// conditions (12564).
ErrorNumber waitSocket(int fd, unsigned conditions, ErrorNumber error, std::uint32_t limitMs)
{
    // Fixed once, before the loop, so that interrupted polls and rounds that meet only one of two
    // conditions do not start the time afresh. With limitMs 0 the wait times out before it polls
    // at all.
    const std::uint64_t deadline = Pal_tickCount64() + limitMs;
    const int stopFd = PalThread_stopDescriptor();
    for (;;) {
        // Conditions are struck off as they are met, so asking for both readable and writable
        // waits until each has been seen, perhaps in different rounds. A call with neither bit
        // returns 0 at once.
        if ((conditions & (PalSocket_readable | PalSocket_writable)) == 0)
            return 0;
        // Comes before the deadline check, so a thread that is both stopped and out of time
        // reports the stop.
        if (PalThread_stopRequested(nullptr) != 0)
            return Err_stopped;
        std::uint64_t now = Pal_tickCount64();
        if (now >= deadline)
            return Err_socketTimeout;
        pollfd fds[2];
        fds[0] = {fd, 0, 0};
        if ((conditions & PalSocket_readable) != 0)
            fds[0].events |= POLLIN;
        if ((conditions & PalSocket_writable) != 0)
            fds[0].events |= POLLOUT;
        nfds_t n = 1;
        // The stop descriptor lets a stop request wake the poll early. When there is none, only
        // the socket is polled, and a stop shows once the poll returns.
        if (stopFd >= 0)
            fds[n++] = {stopFd, POLLIN, 0};
        std::uint64_t left = deadline - now;
        // poll takes a signed int and treats a negative value as no limit. A remainder of
        // 3000000000 ms is therefore polled as 2147483647 first, and the loop then waits for the
        // rest.
        int r = poll(fds, n, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return error;
        }
        if (r == 0)
            continue;  // the deadline check above ends the wait
        // The stop flag is set before a stop shuts the registered socket
        // down, so a socket woken by the stop is seen as stopped here.
        if ((n == 2 && (fds[1].revents & POLLIN) != 0) || PalThread_stopRequested(nullptr) != 0)
            return Err_stopped;
        short rev = fds[0].revents;
        if ((rev & POLLNVAL) != 0)
            return error;
        // A pending socket error ends the wait as a failure only for callers that asked for it.
        // For the others it counts as readiness below, and their next call on the socket fetches
        // the actual error.
        if ((rev & POLLERR) != 0 && (conditions & PalSocket_errorCondition) != 0)
            return error;
        // A hang-up or error also ends the wait for data: the next socket
        // call reports what happened.
        if ((rev & (POLLIN | POLLHUP | POLLERR)) != 0)
            conditions &= ~PalSocket_readable;
        if ((rev & (POLLOUT | POLLHUP | POLLERR)) != 0)
            conditions &= ~PalSocket_writable;
    }
}

// ---------------------------------------------------------------------------
// TLS transport: a BIO over the socket that never raises SIGPIPE.

int bioWrite(BIO* bio, const char* data, int length)
{
    // The BIO's data pointer holds the descriptor number itself, not an address;
    // PalSocket_startTls stores it there. The BIO does not own the descriptor.
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // The retry flag makes SSL_get_error answer SSL_ERROR_WANT_WRITE, on which the callers wait
    // and try again. Without it a full send buffer would look like a broken connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int length)
{
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = recv(fd, data, static_cast<std::size_t>(length), 0);
    while (n < 0 && errno == EINTR);
    // As in bioWrite, the flag turns "no data yet" into SSL_ERROR_WANT_READ, so the caller polls
    // instead of giving up.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    // Remembers that the peer closed its side. bioControl hands this on when the TLS library asks
    // for the end of data, which lets SSL_OP_IGNORE_UNEXPECTED_EOF treat a missing closing alert
    // as a normal end.
    if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(n);
}

long bioControl(BIO* bio, int command, long, void*)
{
    switch (command) {
    // Nothing is buffered here, so there is nothing to flush, but the answer must be 1: the
    // handshake flushes after its messages and does not get past a flush that reports failure.
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:  // tells the end of the data from a failure
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
        return 0;
    }
}

int bioCreate(BIO* bio)
{
    // A BIO that is not marked as initialised refuses reads and writes. The descriptor follows
    // separately through BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
}

// Leaves the descriptor open. PalSocket_close closes it after SSL_free, so closing it here as well
// would close the same number twice.
int bioDestroy(BIO*)
{
    return 1;
}

BIO_METHOD* makeBioMethod()
{
    // The source/sink type says that this BIO ends the chain and has no further BIO below it. The
    // new index keeps its type apart from the library's own.
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nimbo socket");
    if (method == nullptr)
        return nullptr;
    if (BIO_meth_set_write(method, bioWrite) != 1 || BIO_meth_set_read(method, bioRead) != 1 ||
        BIO_meth_set_ctrl(method, bioControl) != 1 || BIO_meth_set_create(method, bioCreate) != 1 ||
        BIO_meth_set_destroy(method, bioDestroy) != 1) {
        BIO_meth_free(method);
        return nullptr;
    }
    return method;
}

// ---------------------------------------------------------------------------
// Certificate verification

std::uint32_t findingOf(int verifyError)
{
    // Folds the library's many error codes into the few finding bits of PalCertResult. Being bits,
    // the findings of several certificates in one chain can be joined with OR.
    switch (verifyError) {
    case X509_V_OK:
        return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return PalCert_validity;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return PalCert_untrusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return PalCert_nameDiffers;
    // Whatever is not named above, such as a bad signature or a key that is too small, lands here.
    // reportFindings adds its message text for this finding only.
    default:
        return PalCert_invalid;
    }
}

// Records every verification failure as a finding and lets the handshake go
// on: whether a connection with findings is used is the caller's decision,
// taken before anything is sent over it.
int verifyCallback(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    // The store context leads to the session and the session to the socket, through the pointer
    // PalSocket_startTls set with SSL_set_app_data before the handshake.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* socket = ssl != nullptr ? static_cast<PalSocket*>(SSL_get_app_data(ssl)) : nullptr;
    // Joined with OR because the library may call back several times in one handshake, once for
    // each problem it meets along the chain.
    if (socket != nullptr)
        socket->verifyFlags |= findingOf(X509_STORE_CTX_get_error(store));
    return 1;
}

// The TLS 1.2 suites offered, in order of preference: elliptic-curve
// Diffie-Hellman before finite-field, GCM and ChaCha20-Poly1305 only.
constexpr const char* k_tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// Builds a context that the caller owns, or returns null when a required setting or the extra file
// fails. It touches no shared state, so PalSocket_setExtraCaFile can run it without holding the
// lock.
SSL_CTX* makeSslContext(const char* extraCaFile)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        return nullptr;
    bool ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
    // TLS 1.2 offers forward-secret suites with authenticated encryption
    // only: no static RSA key exchange, no CBC with SHA-1. The library's
    // security level 2 also refuses keys and groups below 112 bits. TLS 1.3
    // suites are all of that kind already.
    SSL_CTX_set_security_level(context, 2);
    if (ok)
        ok = SSL_CTX_set_cipher_list(context, k_tls12Ciphers) == 1;
    // A missing system store is no error: every chain is then untrusted.
    SSL_CTX_set_default_verify_paths(context);
    // Adds to the system's certificates already in the store rather than replacing them. A named
    // file that cannot be loaded fails the whole context, unlike a missing system store.
    if (ok && extraCaFile != nullptr)
        ok = SSL_CTX_load_verify_locations(context, extraCaFile, nullptr) == 1;
    if (!ok) {
        SSL_CTX_free(context);
        // SSL_get_error looks at the thread's error queue, so entries left over from here could
        // make a later, unrelated TLS call look failed.
        ERR_clear_error();
        return nullptr;
    }
    // With partial writes SSL_write returns once a record is out, instead of holding on until all
    // the data is. PalSocket_send relies on this to advance and to look for a stop request between
    // the pieces.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Servers commonly end without the closing alert; the HTTP layer knows
    // from its framing whether a body is complete.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verifyCallback);
    return context;
}

// Sets up the TLS library and the socket transport of its sessions, once,
// under the state's lock: only a process that makes a secure connection (or
// names extra trusted certificates) pays for loading the library's
// configuration and tables.
bool tlsReadyLocked(PalSocketState* state)
{
    // bioMethod is set last and so doubles as the mark that the set-up is done. After a failure it
    // stays null, and the next caller tries again.
    if (state->bioMethod != nullptr)
        return true;
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    state->bioMethod = makeBioMethod();
    return state->bioMethod != nullptr;
}

// A new reference to the shared TLS context, built on first use.
SSL_CTX* sslContextOf(PalSocketState* state)
{
    PalLockGuard guard(&state->lock);
    if (!tlsReadyLocked(state))
        return nullptr;
    // A build that fails leaves null behind, so the next handshake tries again. After
    // PalSocket_setExtraCaFile the context is already there and this step is skipped.
    if (state->sslContext == nullptr)
        state->sslContext = makeSslContext(state->extraCaFile);
    // The reference is taken while the lock is held. Otherwise PalSocket_setExtraCaFile could free
    // the context between reading the pointer and counting the new user. The caller drops it with
    // SSL_CTX_free.
    if (state->sslContext == nullptr || SSL_CTX_up_ref(state->sslContext) != 1)
        return nullptr;
    return state->sslContext;
}

std::int64_t secondsOf(const ASN1_TIME* time)
{
    tm parts{};
    // A missing or unreadable time gives 0, which cannot be told from 1970-01-01 00:00:00 UTC.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return 0;
    // timegm reads the parts as UTC, as certificates state them; mktime would shift them by the
    // local time zone.
    return static_cast<std::int64_t>(timegm(&parts));
}

// The name to show for a certificate: its (most specific) common name, else
// its first DNS name, else "Unknown Host". Null when out of memory.
char16_t* certificateName(X509* certificate)
{
    X509_NAME* subject = X509_get_subject_name(certificate);
    // Each search goes on after the index it is given, with -1 for the start. Common names at
    // positions 0 and 2 give 0, then 2, then a negative value, which leaves last at 2.
    int index = -1, last = -1;
    while ((index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0)
        last = index;
    if (last >= 0) {
        unsigned char* text = nullptr;
        // The library allocates the converted text, so it goes back through OPENSSL_free and not
        // Heap_free. A negative length means the conversion failed, and the search falls through
        // to the DNS names.
        int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
        if (length >= 0) {
            char16_t* name = utf16FromUtf8(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length),
                                           k_maxDetailUnits);
            OPENSSL_free(text);
            return name;
        }
    }
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    char16_t* result = nullptr;
    // Tells "no DNS name" from "DNS name found, but no memory for its copy". In the second case
    // null must reach the caller instead of being covered by the substitute text.
    bool found = false;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); i++) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        if (entry->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = entry->d.dNSName;
            // The length is passed along because the certificate's bytes may themselves contain
            // NULs.
            result = utf16FromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                   static_cast<std::size_t>(ASN1_STRING_length(dns)), k_maxDetailUnits);
            found = true;
            break;
        }
    }
    GENERAL_NAMES_free(names);
    return found ? result : utf16FromText("Unknown Host");
}

// Fills the detail texts and validity of result from the certificate. 1 when
// out of memory.
ErrorNumber describeCertificate(X509* certificate, PalCertResult* result)
{
    // Each text is stored in result as soon as it exists, so a failure part-way leaves earlier
    // ones there. PalSocket_startTls then releases them with PalCertResult_clear.
    result->notBefore = secondsOf(X509_get0_notBefore(certificate));
    result->notAfter = secondsOf(X509_get0_notAfter(certificate));
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return Err_outOfMemory;
    // Without the MSB escape, letters outside ASCII stay UTF-8, which utf16FromBio can decode.
    // With it, the bytes C3 BC of a u-umlaut would be shown as \C3\BC.
    const unsigned long nameFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    ErrorNumber err = 0;
    if (X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, nameFlags) < 0 ||
        (result->subject = utf16FromBio(bio)) == nullptr)
        err = Err_outOfMemory;
    // Empties the BIO between the two names; otherwise the issuer text would begin with the
    // subject.
    BIO_reset(bio);
    if (err == 0 && (X509_NAME_print_ex(bio, X509_get_issuer_name(certificate), 0, nameFlags) < 0 ||
                     (result->issuer = utf16FromBio(bio)) == nullptr))
        err = Err_outOfMemory;
    BIO_free(bio);
    if (err != 0)
        return err;

    // Serial numbers can be longer than any built-in integer, so the text is made through a big
    // number. It comes out as upper-case hex in whole bytes: 10 becomes 0A.
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    char* hex = serial != nullptr ? BN_bn2hex(serial) : nullptr;
    BN_free(serial);
    if (hex == nullptr)
        return Err_outOfMemory;
    result->serial = utf16FromText(hex);
    OPENSSL_free(hex);
    if (result->serial == nullptr)
        return Err_outOfMemory;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &digestLength) != 1)
        return Err_outOfMemory;
    // Each byte takes at most three characters, a colon and two digits, plus one for the
    // terminator. A SHA-256 digest of 32 bytes fills 95 characters; the bytes 0A FF would read
    // 0A:FF.
    char text[EVP_MAX_MD_SIZE * 3 + 1];
    std::size_t at = 0;
    for (unsigned int i = 0; i < digestLength; i++)
        at += static_cast<std::size_t>(std::snprintf(text + at, sizeof text - at, i ? ":%02X" : "%02X", digest[i]));
    text[at] = 0;
    result->fingerprint = utf16FromText(text);
    return result->fingerprint != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
}

// Whether the certificate names host: subject alternative names (the common
// name only when there are none), wildcards in the leftmost label, letter
// case ignored; IP addresses against IP entries.
bool certificateNamesHost(X509* certificate, const char* host)
{
    // Only 1 means a match. Both library calls use other values for a mismatch and for an internal
    // error, and either counts here as "does not name the host".
    if (isNumericHost(host))
        return X509_check_ip_asc(certificate, host, 0) == 1;
    // The flag lets a wildcard stand only for a whole label: a leftmost label of * can match,
    // while one such as w* cannot.
    return X509_check_host(certificate, host, std::strlen(host), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Fills result from the finished handshake. 1 when out of memory.
ErrorNumber reportFindings(PalSocket* socket, const char* host, PalCertResult* result)
{
    // Starts from what verifyCallback gathered during the handshake and adds the checks made here.
    // The host name belongs to these, because the session is never told which name to verify.
    std::uint32_t flags = socket->verifyFlags;
    // A borrowed pointer that lives as long as the session, so it is not freed here.
    X509* certificate = SSL_get0_peer_certificate(socket->ssl);
    if (certificate == nullptr) {
        flags |= PalCert_invalid;
    } else {
        if (!certificateNamesHost(certificate, host)) {
            flags |= PalCert_nameDiffers;
            if ((result->name = certificateName(certificate)) == nullptr)
                return Err_outOfMemory;
        }
        // X509_cmp_current_time gives a negative value for a past time, a positive one for a
        // future time and 0 when the time cannot be read. The comparisons include 0, so an
        // unreadable date counts as a validity finding.
        if (X509_cmp_current_time(X509_get0_notBefore(certificate)) >= 0 ||
            X509_cmp_current_time(X509_get0_notAfter(certificate)) <= 0)
            flags |= PalCert_validity;
        if (ErrorNumber err = describeCertificate(certificate, result); err != 0)
            return err;
    }
    if ((flags & PalCert_invalid) != 0 && (result->message = utf16FromText("Unknown or invalid certificate")) == nullptr)
        return Err_outOfMemory;
    result->flags = flags;
    return 0;
}

// ---------------------------------------------------------------------------
// Transfers

ErrorNumber setSticky(PalSocket* socket, ErrorNumber err)
{
    // Keeps the first fatal failure with the socket. Later sends and handshakes return it at once,
    // and PalSocket_recv does so when its buffer is used up, since the stream's position is no
    // longer known.
    socket->stickyError = err;
    return err;
}

// One read of up to capacity bytes from the transport, waiting as needed.
// *got is 0 when the peer ended its data.
// The longest wait the socket may make now: its timeout, or less when its
// load's deadline comes first. Err_loadTimeLimit once the deadline passed.
ErrorNumber waitLimit(const PalSocket* socket, std::uint32_t* limitMs)
{
    *limitMs = socket->timeoutMs;
    // Zero means that the load has no deadline and the socket's own timeout alone applies.
    if (socket->loadDeadline == 0)
        return 0;
    // The deadline is a reading of loadClock when one was given, else of the tick count. Both
    // sides of the comparison must come from the same clock.
    const std::uint64_t now = socket->loadClock != nullptr ? socket->loadClock() : Pal_tickCount64();
    if (now >= socket->loadDeadline)
        return Err_loadTimeLimit;
    // With a timeout of 30000 ms and 5000 ms left for the load, the limit is 5000. The cast loses
    // nothing, because the remainder was just found smaller than a 32-bit value.
    if (socket->loadDeadline - now < *limitMs)
        *limitMs = static_cast<std::uint32_t>(socket->loadDeadline - now);
    return 0;
}

// Tries to read first and polls only when nothing is there. This order matters with TLS, where the
// library may already hold decrypted bytes that a poll of the descriptor would not show.
ErrorNumber receiveSome(PalSocket* socket, unsigned char* into, std::size_t capacity, std::size_t* got)
{
    *got = 0;
    // SSL_read takes its length as an int; a larger request is simply served in part.
    if (capacity > INT_MAX)
        capacity = INT_MAX;
    std::uint32_t limit = 0;
    if (ErrorNumber err = waitLimit(socket, &limit); err != 0)
        return err;
    for (;;) {
        unsigned wanted;
        if (socket->ssl != nullptr) {
            ERR_clear_error();
            int n = SSL_read(socket->ssl, into, static_cast<int>(capacity));
            if (n > 0) {
                *got = static_cast<std::size_t>(n);
                return 0;
            }
            // Taken right after the read, because the library calls that follow may change errno
            // before it is needed to recognise a reset.
            int saved = errno;
            int reason = SSL_get_error(socket->ssl, n);
            ERR_clear_error();
            // The peer has ended its data, either with the closing alert or, because of
            // SSL_OP_IGNORE_UNEXPECTED_EOF, by just closing. It is reported as success with *got
            // 0.
            if (reason == SSL_ERROR_ZERO_RETURN) {
                socket->peerEnded = 1;
                return 0;
            }
            if (reason == SSL_ERROR_WANT_READ) {
                wanted = PalSocket_readable;
            } else if (reason == SSL_ERROR_WANT_WRITE) {
                wanted = PalSocket_writable;
            } else if (reason == SSL_ERROR_SYSCALL && (saved == ECONNRESET || saved == ECONNABORTED)) {
                return setSticky(socket, Err_socketReset);
            } else {
                return setSticky(socket, Err_socketReceive);
            }
        } else {
            ssize_t n = recv(socket->fd, into, capacity, 0);
            if (n > 0) {
                *got = static_cast<std::size_t>(n);
                return 0;
            }
            if (n == 0) {
                socket->peerEnded = 1;
                return 0;
            }
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET || errno == ECONNABORTED)
                return setSticky(socket, Err_socketReset);
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return setSticky(socket, Err_socketReceive);
            wanted = PalSocket_readable;
        }
        // Worked out again for each wait, as earlier rounds used up part of the load's time. The
        // socket timeout itself starts anew, so it limits a silence and not the whole transfer.
        if (ErrorNumber err = waitLimit(socket, &limit); err != 0)
            return err;
        // Failures of the wait are returned without being made sticky: no bytes were taken from
        // the stream, so a later receive can go on where this one stopped.
        if (ErrorNumber err = waitSocket(socket->fd, wanted, Err_socketReceive, limit); err != 0)
            return err == Err_socketTimeout && waitLimit(socket, &limit) != 0 ? Err_loadTimeLimit : err;
    }
}

// Maps the failure of a connect (errno value) to an error number.
ErrorNumber connectError(int code)
{
    // Sorts refused and unreachable targets from a reset, a timeout and the remaining failures,
    // which count as set-up errors. It serves both the immediate failure of connect and the code
    // fetched after waiting.
    switch (code) {
    case ECONNRESET:
        return Err_socketReset;
    case ETIMEDOUT:
        return Err_socketTimeout;
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return Err_socketConnectWait;
    default:
        return Err_socketSetup;
    }
}

// Connects a new non-blocking socket to one address. *fd is the socket or -1.
ErrorNumber connectAddress(const addrinfo* address, std::uint32_t timeoutMs, int* fd)
{
    *fd = -1;
    // Non-blocking, so that connect returns at once and waitSocket can watch for the time limit
    // and a stop request. The close-on-exec flag keeps the descriptor out of programs the process
    // starts.
    int s = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return Err_socketSetup;
    int one = 1;
    // Requests go out in whole writes; small ones must not wait for acks.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A stop request of this thread shuts the socket down while it connects.
    PalThread_registerSocket(s);
    ErrorNumber err = 0;
    if (connect(s, address->ai_addr, address->ai_addrlen) != 0) {
        // An interrupted connect carries on in the background just like one in progress, so it is
        // waited for and not called a second time.
        if (errno == EINPROGRESS || errno == EINTR) {
            err = waitSocket(s, PalSocket_writable, Err_socketConnectWait, timeoutMs);
            if (err == 0) {
                int code = 0;
                socklen_t size = sizeof code;
                // A socket becomes writable when the attempt ends, whether it succeeded or not.
                // SO_ERROR holds the outcome, with 0 for connected.
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
                    code = errno;
                if (code != 0)
                    err = connectError(code);
            }
        } else {
            err = connectError(errno);
        }
    }
    // Has to come before close: the system may give the number to another descriptor right away,
    // and a stop request would then shut down the wrong one.
    PalThread_unregisterSocket();
    if (err != 0 && PalThread_stopRequested(nullptr) != 0)
        err = Err_stopped;  // the failure came from the stop's shutdown
    if (err != 0) {
        close(s);
        return err;
    }
    *fd = s;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and end

void PalCertResult_clear(PalCertResult* result)
{
    if (result == nullptr)
        return;
    // The record must be zeroed or filled by an earlier call before it comes here, as its pointers
    // are freed unseen. Afterwards all fields are reset, so clearing it again is harmless.
    Heap_free(result->message);
    Heap_free(result->name);
    Heap_free(result->subject);
    Heap_free(result->issuer);
    Heap_free(result->serial);
    Heap_free(result->fingerprint);
    *result = PalCertResult{};
}

ErrorNumber PalSocket_startup(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    // A repeated start succeeds and changes nothing; the environment variable is not read again.
    if (ctx->sockets != nullptr)
        return 0;
    auto* state = static_cast<PalSocketState*>(Heap_calloc(1, sizeof(PalSocketState)));
    if (state == nullptr)
        return Err_outOfMemory;
    if (ErrorNumber err = PalLock_init(ctx, &state->lock); err != 0) {
        Heap_free(state);
        return err;
    }
    // Set before the certificate file is handled, because PalSocket_setExtraCaFile finds the state
    // through ctx. If the file is refused, PalSocket_cleanup takes the state away again and the
    // whole start fails.
    ctx->sockets = state;
    const char* caFile = Pal_getenv("NIMBO_EXTRA_CA_FILE");
    if (caFile != nullptr && caFile[0] != '\0') {
        if (ErrorNumber err = PalSocket_setExtraCaFile(ctx, caFile); err != 0) {
            PalSocket_cleanup(ctx);
            return err;
        }
    }
    return 0;
}

void PalSocket_cleanup(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->sockets == nullptr)
        return;
    // Sockets with a TLS session must be closed first: their BIOs still point to bioMethod, and
    // freeing a session calls through it. No other thread may be using the state either, since its
    // lock is destroyed here.
    PalSocketState* state = ctx->sockets;
    SSL_CTX_free(state->sslContext);
    BIO_meth_free(state->bioMethod);
    Heap_free(state->extraCaFile);
    PalLock_destroy(&state->lock);
    Heap_free(state);
    ctx->sockets = nullptr;
}

ErrorNumber PalSocket_setExtraCaFile(EngineContext* ctx, const char* path)
{
    if (ctx == nullptr || ctx->sockets == nullptr)
        return Err_socketStartup;
    PalSocketState* state = ctx->sockets;
    // Stays null for a null path, which returns to the system's certificates alone.
    char* copy = nullptr;
    if (path != nullptr) {
        std::size_t length = std::strlen(path);
        if ((copy = static_cast<char*>(Heap_alloc(length + 1))) == nullptr)
            return Err_outOfMemory;
        std::memcpy(copy, path, length + 1);
    }
    // Load now, so that a bad file is reported here and not at a handshake.
    bool ready;
    {
        PalLockGuard guard(&state->lock);
        ready = tlsReadyLocked(state);
    }
    // Reads the certificate files without the lock, so handshakes on other threads are not held
    // up. The old context and path remain in place until the new one is complete, and survive a
    // bad file unchanged.
    SSL_CTX* context = ready ? makeSslContext(copy) : nullptr;
    if (context == nullptr) {
        Heap_free(copy);
        return Err_socketSetup;
    }
    // Context and path are exchanged under one hold of the lock, so they match for whoever takes
    // it next.
    PalLockGuard guard(&state->lock);
    SSL_CTX_free(state->sslContext);  // sessions in use keep their own reference
    state->sslContext = context;
    Heap_free(state->extraCaFile);
    state->extraCaFile = copy;
    return 0;
}

// ---------------------------------------------------------------------------
// Sockets

void PalSocket_setDefaultTimeout(EngineContext* ctx, std::uint32_t milliseconds)
{
    // Relaxed order is enough because the number stands alone and no other data is published with
    // it.
    if (ctx != nullptr && ctx->sockets != nullptr)
        ctx->sockets->timeoutMs.store(milliseconds, std::memory_order_relaxed);
}

ErrorNumber PalSocket_connect(EngineContext* ctx, const char* host, std::uint32_t port, int secure,
                              PalSocket** socket)
{
    if (socket == nullptr)
        return Err_nullArgument;
    *socket = nullptr;
    if (ctx == nullptr || ctx->sockets == nullptr)
        return Err_socketStartup;
    if (host == nullptr)
        return Err_nullArgument;
    if (port == 0 || port > 65535)
        return Err_badArgument;
    // A name that is empty or too long to exist is answered as an unknown host without asking the
    // resolver.
    if (host[0] == '\0' || std::strlen(host) > k_maxHostLength)
        return Err_socketHostNotFound;

    auto* record = static_cast<PalSocket*>(Heap_calloc(1, sizeof(PalSocket)));
    if (record == nullptr)
        return Err_outOfMemory;
    record->ctx = ctx;
    // Zero would be a valid descriptor, and the record comes zeroed; -1 marks "no socket" for the
    // checks of the other functions and for PalSocket_close.
    record->fd = -1;
    std::uint32_t timeoutMs = ctx->sockets->timeoutMs.load(std::memory_order_relaxed);
    record->timeoutMs = timeoutMs != 0 ? timeoutMs : PalSocket_defaultTimeoutMs;

    // A numeric address is taken as is; a name is looked up (hosts file,
    // then the resolver).
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is given in digits, so no service name is looked up, and a numeric host makes no
    // resolver query.
    hints.ai_flags = AI_NUMERICSERV | (isNumericHost(host) ? AI_NUMERICHOST : 0);
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* addresses = nullptr;
    int lookup = getaddrinfo(host, service, &hints, &addresses);
    if (lookup != 0) {
        Heap_free(record);
        return lookup == EAI_MEMORY ? ErrorNumber{Err_outOfMemory} : ErrorNumber{Err_socketHostNotFound};
    }
    ErrorNumber err = Err_socketHostNotFound;
    // Addresses are tried in the resolver's order until one connects. Each gets the full timeout,
    // so two silent addresses at 30000 ms can take 60000 ms. When all fail, the error of the last
    // one is returned.
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        err = connectAddress(address, record->timeoutMs, &record->fd);
        // A stop ends the search, while other errors move on to the next address.
        if (err == 0 || err == Err_stopped)
            break;
    }
    freeaddrinfo(addresses);
    if (err != 0) {
        Heap_free(record);
        return err;
    }
    // Only marks the socket as meant to be secure. No TLS has been spoken yet; PalSocket_startTls
    // makes the handshake and clears the mark if that fails.
    if (secure) {
        record->secureActive = 1;
        if (ErrorNumber stop = PalThread_stopRequested(ctx); stop != 0) {
            PalSocket_close(record);
            return stop;
        }
    }
    *socket = record;
    return 0;
}

ErrorNumber PalSocket_startTls(PalSocket* socket, const char* host, PalCertResult* result)
{
    if (socket == nullptr || socket->fd < 0)
        return Err_socketNone;
    if (socket->stickyError != 0)
        return socket->stickyError;
    PalCertResult_clear(result);
    socket->certResult = result;
    // Allows one handshake per socket, and only with an empty receive buffer, since bytes already
    // taken off the descriptor would be missing from the TLS stream.
    if (host == nullptr || socket->ssl != nullptr || socket->readPos != socket->readEnd)
        return setSticky(socket, Err_socketSetup);
    // The name without the dot of its absolute form, for the server name
    // indication and the certificate check.
    char name[k_maxHostLength + 1];
    std::size_t length = std::strlen(host);
    // Turns "host." into "host", as certificates and the server name indication carry names
    // without the final dot. A lone "." is left as it is.
    if (length > 1 && host[length - 1] == '.')
        length--;
    if (length == 0 || length > k_maxHostLength)
        return setSticky(socket, Err_socketSetup);
    std::memcpy(name, host, length);
    name[length] = 0;
    PalSocketState* state = socket->ctx->sockets;
    if (state == nullptr)
        return setSticky(socket, Err_socketStartup);
    // The first handshake loads the trusted certificates.
    SSL_CTX* context = sslContextOf(state);
    if (context == nullptr)
        return setSticky(socket, Err_socketSetup);
    // Building the context may have read many certificates, so a stop that arrived meanwhile is
    // honoured before the handshake begins.
    if (ErrorNumber stop = PalThread_stopRequested(socket->ctx); stop != 0) {
        SSL_CTX_free(context);
        socket->secureActive = 0;
        return setSticky(socket, stop);
    }
    SSL* ssl = SSL_new(context);
    // The session holds its own reference from SSL_new on, so the one from sslContextOf is dropped
    // here, whether or not SSL_new succeeded.
    SSL_CTX_free(context);
    BIO* bio = ssl != nullptr ? BIO_new(state->bioMethod) : nullptr;
    if (bio == nullptr) {
        SSL_free(ssl);
        ERR_clear_error();
        socket->secureActive = 0;
        return setSticky(socket, Err_socketSetup);
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket->fd)));
    // The same BIO serves both directions and passes into the session's ownership; SSL_free
    // releases it, so it must not be freed separately.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_app_data(ssl, socket);
    SSL_set_connect_state(ssl);
    // Stored before the handshake, so that after a failure PalSocket_close still finds the session
    // and frees it.
    socket->ssl = ssl;
    socket->verifyFlags = 0;
    ErrorNumber err = 0;
    // The server name indication is defined for host names only, so numeric addresses go without
    // it.
    if (!isNumericHost(name) && SSL_set_tlsext_host_name(ssl, name) != 1)
        err = Err_socketSetup;
    // Repeats the handshake step until it completes, waiting in the direction the library names.
    // Each wait has the full timeout anew, so the limit applies to a silent peer and not to the
    // handshake as a whole.
    while (err == 0) {
        ERR_clear_error();
        int r = SSL_do_handshake(ssl);
        if (r == 1)
            break;
        int reason = SSL_get_error(ssl, r);
        if (reason == SSL_ERROR_WANT_READ)
            err = waitSocket(socket->fd, PalSocket_readable, Err_socketSetup, socket->timeoutMs);
        else if (reason == SSL_ERROR_WANT_WRITE)
            err = waitSocket(socket->fd, PalSocket_writable, Err_socketSetup, socket->timeoutMs);
        else
            err = Err_socketSetup;
    }
    ERR_clear_error();
    if (err == 0 && result != nullptr) {
        err = reportFindings(socket, name, result);
        if (err != 0)
            PalCertResult_clear(result);
    }
    if (err != 0) {
        socket->secureActive = 0;
        return setSticky(socket, err);
    }
    socket->secureActive = 1;
    return 0;
}

ErrorNumber PalSocket_wait(int fd, unsigned conditions, ErrorNumber error)
{
    // For descriptors without a PalSocket around them: neither a socket's own timeout nor a load
    // deadline applies, just the default limit.
    return waitSocket(fd, conditions, error, PalSocket_defaultTimeoutMs);
}

ErrorNumber PalSocket_recv(PalSocket* socket, void* buffer, std::size_t* count)
{
    if (count == nullptr)
        return Err_nullArgument;
    // *count is the wanted length on entry and the received length on return. It is cleared first
    // so that the error returns below report no bytes.
    std::size_t wanted = *count;
    *count = 0;
    if (socket == nullptr)
        return Err_socketNone;
    if (wanted == 0)
        return 0;
    if (buffer == nullptr)
        return Err_nullArgument;
    // Buffered bytes are handed out before any state is looked at, so data that arrived ahead of
    // an error or the peer's end is not lost.
    if (socket->readPos == socket->readEnd) {
        if (socket->fd < 0)
            return Err_socketNone;
        // Success with a count of 0 is how the end of the peer's data shows, here and on each
        // later call.
        if (socket->peerEnded)
            return 0;
        if (socket->stickyError != 0)
            return socket->stickyError;
        // Large requests skip the receive buffer.
        if (wanted >= PalSocket_bufferSize)
            return receiveSome(socket, static_cast<unsigned char*>(buffer), wanted, count);
        std::size_t got = 0;
        if (ErrorNumber err = receiveSome(socket, socket->buffer, PalSocket_bufferSize, &got); err != 0)
            return err;
        socket->readPos = 0;
        socket->readEnd = static_cast<std::uint32_t>(got);
        if (got == 0)
            return 0;
    }
    // Gives what the buffer holds, even if that is less than asked: with 100 bytes held and 300
    // wanted the call returns 100 and does not touch the socket. PalSocket_recvAll is there for
    // callers that need the full length.
    std::size_t n = socket->readEnd - socket->readPos;
    if (n > wanted)
        n = wanted;
    std::memcpy(buffer, socket->buffer + socket->readPos, n);
    socket->readPos += static_cast<std::uint32_t>(n);
    *count = n;
    return 0;
}

ErrorNumber PalSocket_recvAll(PalSocket* socket, void* buffer, std::size_t* count)
{
    if (count == nullptr)
        return Err_nullArgument;
    std::size_t wanted = *count;
    *count = 0;
    auto* into = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < wanted) {
        std::size_t n = wanted - total;
        ErrorNumber err = PalSocket_recv(socket, into + total, &n);
        // Counted before the error is looked at, so *count covers the bytes that did arrive before
        // a failure.
        total += n;
        if (err != 0) {
            *count = total;
            return err;
        }
        // The peer ended its data early. This is no error here; the caller sees it by a count
        // below what it asked for.
        if (n == 0)
            break;
    }
    *count = total;
    return 0;
}

ErrorNumber PalSocket_send(PalSocket* socket, const void* data, std::size_t length)
{
    if (socket == nullptr || socket->fd < 0)
        return Err_socketNone;
    if (socket->stickyError != 0)
        return socket->stickyError;
    if (data == nullptr && length != 0)
        return Err_nullArgument;
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        unsigned wanted;
        if (socket->ssl != nullptr) {
            ERR_clear_error();
            int n = SSL_write(socket->ssl, p, length > INT_MAX ? INT_MAX : static_cast<int>(length));
            if (n > 0) {
                p += n;
                length -= static_cast<std::size_t>(n);
                if (ErrorNumber stop = PalThread_stopRequested(socket->ctx); stop != 0)
                    return stop;
                continue;
            }
            int saved = errno;
            int reason = SSL_get_error(socket->ssl, n);
            ERR_clear_error();
            // p and length stay as they are for the next round, because OpenSSL requires an
            // interrupted SSL_write to be repeated with the same data.
            if (reason == SSL_ERROR_WANT_WRITE)
                wanted = PalSocket_writable;
            else if (reason == SSL_ERROR_WANT_READ)
                wanted = PalSocket_readable;
            else if (reason == SSL_ERROR_SYSCALL && (saved == EPIPE || saved == ECONNRESET || saved == ECONNABORTED))
                return setSticky(socket, Err_socketReset);
            else
                return setSticky(socket, Err_socketSend);
        } else {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise the SIGPIPE
            // signal would by default end the process.
            ssize_t n = ::send(socket->fd, p, length, MSG_NOSIGNAL);
            if (n >= 0) {
                p += n;
                length -= static_cast<std::size_t>(n);
                if (ErrorNumber stop = PalThread_stopRequested(socket->ctx); stop != 0)
                    return stop;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EPIPE || errno == ECONNRESET || errno == ECONNABORTED)
                return setSticky(socket, Err_socketReset);
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return setSticky(socket, Err_socketSend);
            wanted = PalSocket_writable;
        }
        // Part of the data may be out: a failed wait leaves the stream unusable.
        std::uint32_t limit = 0;
        ErrorNumber err = waitLimit(socket, &limit);
        // As in receiveSome, a timeout counts as the load's limit when the load's deadline has
        // passed by then.
        if (err == 0 && (err = waitSocket(socket->fd, wanted, Err_socketSend, limit)) == Err_socketTimeout &&
            waitLimit(socket, &limit) != 0)
            err = Err_loadTimeLimit;
        if (err != 0)
            return setSticky(socket, err);
    }
    return 0;
}

void PalSocket_setLoadDeadline(PalSocket* socket, std::uint64_t deadline, std::uint64_t (*clock)())
{
    if (socket == nullptr)
        return;
    // The deadline is a point in time on the given clock, or on Pal_tickCount64 when clock is
    // null, and not a duration. Zero lifts it.
    socket->loadDeadline = deadline;
    socket->loadClock = clock;
}

void PalSocket_setTimeout(PalSocket* socket, std::uint32_t milliseconds)
{
    // Taken as it is: 0 makes the next wait time out at once, whereas 0 in
    // PalSocket_setDefaultTimeout selects the default.
    if (socket != nullptr)
        socket->timeoutMs = milliseconds;
}

void PalSocket_close(PalSocket* socket)
{
    if (socket == nullptr)
        return;
    if (socket->ssl != nullptr) {
        // Best effort closing alert; the socket never blocks here.
        if (socket->stickyError == 0 && SSL_is_init_finished(socket->ssl))
            SSL_shutdown(socket->ssl);
        // Frees the BIO along with the session. The descriptor is closed only after this, since
        // the closing alert still travels over it.
        SSL_free(socket->ssl);
        ERR_clear_error();
    }
    if (socket->fd >= 0)
        close(socket->fd);
    Heap_free(socket);
}

// ---------------------------------------------------------------------------
// Connections

ErrorNumber PalConnection_createCustom(EngineContext* ctx, PalReadFunction read, void* context, int buffered,
                                       std::uint32_t bufferSize, PalConnection** connection)
{
    if (connection == nullptr)
        return Err_nullArgument;
    *connection = nullptr;
    auto* record = static_cast<PalConnection*>(Heap_calloc(1, sizeof(PalConnection)));
    if (record == nullptr)
        return Err_outOfMemory;
    // Without buffering, buffer stays null, and PalConnection_read takes that as the sign to read
    // straight into the caller's memory.
    if (buffered) {
        if (bufferSize == 0) {
            // Only a size of 0 consults the configuration. A setting of zero or less gives the
            // default and one above the maximum is cut to it; a size passed by the caller is used
            // unchanged.
            std::int32_t setting = PalConfig_getInt(ctx, ctx != nullptr ? ctx->config : nullptr, nullptr,
                                                    u"Torvex_tcpBufferSize", PalConnection_defaultBufferSize);
            bufferSize = setting <= 0 ? PalConnection_defaultBufferSize
                                      : static_cast<std::uint32_t>(setting) < PalConnection_maxBufferSize
                                          ? static_cast<std::uint32_t>(setting)
                                          : PalConnection_maxBufferSize;
        }
        record->bufferSize = bufferSize;
        if ((record->buffer = static_cast<unsigned char*>(Heap_alloc(record->bufferSize))) == nullptr) {
            Heap_free(record);
            return Err_outOfMemory;
        }
    }
    record->read = read;
    record->readContext = context;
    *connection = record;
    return 0;
}

ErrorNumber PalConnection_create(EngineContext* ctx, int buffered, std::uint32_t bufferSize,
                                 PalConnection** connection)
{
    // The result has neither a read function nor a socket yet, so reads and sends return
    // Err_connectionNoSocket until a socket is put in, as PalConnection_open does.
    return PalConnection_createCustom(ctx, nullptr, nullptr, buffered, bufferSize, connection);
}

ErrorNumber PalConnection_open(EngineContext* ctx, const char* host, std::uint32_t port, int secure, int buffered,
                               std::uint32_t bufferSize, PalConnection** connection)
{
    if (connection == nullptr)
        return Err_nullArgument;
    *connection = nullptr;
    PalConnection* record = nullptr;
    if (ErrorNumber err = PalConnection_create(ctx, buffered, bufferSize, &record); err != 0)
        return err;
    // With secure set, the connection still needs PalConnection_startTls before protected data can
    // flow. On failure the socket pointer is null, which PalConnection_close copes with.
    if (ErrorNumber err = PalSocket_connect(ctx, host, port, secure, &record->socket); err != 0) {
        PalConnection_close(record);
        return err;
    }
    *connection = record;
    return 0;
}

namespace {

// One read from the connection's transport.
ErrorNumber transportRead(PalConnection* connection, void* buffer, std::size_t* count)
{
    // A custom read function takes precedence over the socket. It must follow the contract of
    // PalSocket_recv: *count is the capacity on entry and the bytes delivered on return, with 0
    // for the end.
    if (connection->read != nullptr)
        return connection->read(connection->readContext, buffer, count);
    return PalSocket_recv(connection->socket, buffer, count);
}

}  // namespace

ErrorNumber PalConnection_read(PalConnection* connection, void* buffer, std::size_t* count)
{
    if (count == nullptr)
        return Err_nullArgument;
    std::size_t wanted = *count;
    *count = 0;
    if (connection == nullptr || (connection->socket == nullptr && connection->read == nullptr))
        return Err_connectionNoSocket;
    if (wanted == 0)
        return 0;
    if (buffer == nullptr)
        return Err_nullArgument;
    if (connection->buffer == nullptr) {
        *count = wanted;
        // A custom source is asked once and may deliver less than wanted, while the socket path
        // goes on until the length is reached, the data ends or an error occurs.
        if (connection->read != nullptr)
            return connection->read(connection->readContext, buffer, count);
        return PalSocket_recvAll(connection->socket, buffer, count);
    }
    auto* into = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    // Example with an 8-byte buffer holding 3 bytes and 20 wanted: 3 are copied, the 17 left are
    // read directly, say 10 arrive, and the last 7 go through the buffer, which may keep a byte
    // for the next call.
    for (;;) {
        std::size_t held = connection->readEnd - connection->readPos;
        std::size_t n = held < wanted - total ? held : wanted - total;
        std::memcpy(into + total, connection->buffer + connection->readPos, n);
        connection->readPos += static_cast<std::uint32_t>(n);
        total += n;
        // Going on past this point means that all held bytes were copied, so the buffer is empty.
        // Both reads below depend on it: the direct one to keep the order, the other to overwrite
        // nothing unread.
        if (total == wanted)
            break;
        std::size_t got;
        ErrorNumber err;
        if (wanted - total >= connection->bufferSize) {
            // What is left would not fit the buffer: read straight into place.
            got = wanted - total;
            err = transportRead(connection, into + total, &got);
            total += got;
        } else {
            got = connection->bufferSize;
            err = transportRead(connection, connection->buffer, &got);
            connection->readPos = 0;
            // Set even when the read failed, so bytes delivered together with an error stay in the
            // buffer for the next call.
            connection->readEnd = static_cast<std::uint32_t>(got);
        }
        if (err != 0) {
            *count = total;
            return err;
        }
        // End of the data: success with a count below the wanted length.
        if (got == 0)
            break;
    }
    *count = total;
    return 0;
}

ErrorNumber PalConnection_send(PalConnection* connection, const void* data, std::size_t length)
{
    // A connection fed by a custom read function has no socket of its own making, so it can be
    // read but not sent on.
    if (connection == nullptr || connection->socket == nullptr)
        return Err_connectionNoSocket;
    return PalSocket_send(connection->socket, data, length);
}

ErrorNumber PalConnection_startTls(PalConnection* connection, const char* host, PalCertResult* result)
{
    if (connection == nullptr || connection->socket == nullptr)
        return Err_connectionNoSocket;
    // Bytes read in clear before the handshake would be taken as protected data.
    if (connection->readPos != connection->readEnd)
        return Err_socketSetup;
    return PalSocket_startTls(connection->socket, host, result);
}

void PalConnection_close(PalConnection* connection)
{
    if (connection == nullptr)
        return;
    // The connection owns its socket and buffer. The context given for a custom read function
    // stays with the caller and is not released.
    PalSocket_close(connection->socket);
    Heap_free(connection->buffer);
    Heap_free(connection);
}
