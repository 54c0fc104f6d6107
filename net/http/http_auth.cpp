// HTTP authentication: "WWW-Authenticate" parsing, Basic and Digest
// "Authorization" lines, and the cache of credentials a server accepted.
#include "net/http/http_auth.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "net/http/http_prompt.h"
#include "net/mime/mime.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/pal_thread.h"
#include "runtime/md5.h"
#include "runtime/rc4.h"
#include "runtime/str.h"

// Credentials a server challenged for, shared by the requests of one
// (scheme, host, port) through the cache. Reference-counted under the
// client's authentication lock.
struct HttpAuthBlock {
    // Its texts belong to the block: HttpAuth_handleChallenge hands over the parsed challenge by
    // plain struct copy and does not clear its own copy afterwards.
    HttpAuthChallenge challenge;
    char* user;
    // Wiped before it is freed. Null stands for an empty password wherever it is compared or sent.
    char* password;
    char* host;
    std::uint32_t port;
    int secure;
    // One reference for each request whose auth points here, plus one for the cache list while
    // cached is 1.
    int refs;
    // 1 while the block is linked in the client's authCache; HttpAuth_commit sets it, unlinkCached
    // and HttpAuth_final clear it.
    int cached;
    HttpAuthBlock* next;
    int prompted;  // the user answered a prompt for these credentials
    int save;      // remember them in the store (else forget the store's record)
    int stored;    // the store was updated for this block
};

namespace {

// Overwrites the text up to its NUL and frees it; null is accepted. The writes go through a
// volatile pointer because the compiler could otherwise drop them as dead stores ahead of the
// free.
void wipeFree(char* text)
{
    if (text != nullptr) {
        volatile char* p = text;
        while (*p != 0)
            *p++ = 0;
        Heap_free(text);
    }
}

void blockFree(HttpAuthBlock* block)
{
    HttpAuthChallenge_clear(&block->challenge);
    Heap_free(block->user);
    wipeFree(block->password);
    Heap_free(block->host);
    Heap_free(block);
}

// Drops one reference; the caller holds the authentication lock.
void blockDrop(HttpAuthBlock* block)
{
    // The count is a plain int, so two threads dropping at once without the lock could both miss
    // zero or free the block twice.
    if (block != nullptr && --block->refs == 0)
        blockFree(block);
}

// Takes the block out of the cache list and drops the list's reference, which frees the block when
// no request holds it. A caller that goes on using the block needs a reference of its own. A block
// that is not in the list is left alone.
void unlinkCached(HttpClientState* state, HttpAuthBlock* block)
{
    // p points at the link itself, first the list head and then the next fields, so removing the
    // first block needs no special case.
    for (HttpAuthBlock** p = reinterpret_cast<HttpAuthBlock**>(&state->authCache); *p != nullptr; p = &(*p)->next)
        if (*p == block) {
            *p = block->next;
            block->cached = 0;
            block->next = nullptr;
            blockDrop(block);
            return;
        }
}

// Matches scheme, port and host, the host without regard to case. The lengths are compared first
// because Str_compareNoCaseN looks at the first n characters: without that, "example.co" would
// match "example.com". Both hosts must be non-null.
bool sameServer(const HttpAuthBlock* block, const HttpRequest* request)
{
    return block->secure == request->secure && block->port == request->port &&
           std::strlen(block->host) == std::strlen(request->host) &&
           Str_compareNoCaseN(block->host, request->host, std::strlen(block->host)) == 0;
}

bool nameIs(const char* name, std::size_t n, const char* want)
{
    return std::strlen(want) == n && Str_compareNoCaseN(name, want, n) == 0;
}

// The realm as the challenge wrote it, between quotes.
char* quotedRealm(const char* realm)
{
    const char* r = realm != nullptr ? realm : "";
    std::size_t n = std::strlen(r);
    // Two quotes and the NUL: the realm Staff (5 characters) takes 8 bytes. A null realm gives
    // just the two quotes, so a challenge without a realm still has a key in the store.
    char* out = static_cast<char*>(Heap_alloc(n + 3));
    if (out != nullptr)
        std::snprintf(out, n + 3, "\"%s\"", r);
    return out;
}

void wipeBytes(std::uint8_t* bytes, std::size_t n)
{
    volatile std::uint8_t* p = bytes;
    for (std::size_t i = 0; i < n; i++)
        p[i] = 0;
}

// The RC4 key of the stored credentials: the setting's 64 characters.
void credentialsKey(EngineContext* ctx, std::uint8_t key[64])
{
    char16_t* text = PalConfig_getString(ctx, ctx != nullptr ? ctx->config : nullptr, nullptr,
                                         u"Torvex_credentialsKey", HttpAuth_defaultCredentialsKey);
    // An empty setting counts as unset, since the i % n below needs at least one character.
    const char16_t* k = text != nullptr && text[0] != 0 ? text : HttpAuth_defaultCredentialsKey;
    std::size_t n = 0;
    while (k[n] != 0)
        n++;
    // A shorter text is repeated until the 64 bytes are full ("abc" gives a, b, c, a, ...), a
    // longer one is cut, and each character keeps its low 8 bits. Reading and writing the store
    // both take the key from here, so a changed setting makes the records already stored
    // unreadable.
    for (std::size_t i = 0; i < 64; i++)
        key[i] = static_cast<std::uint8_t>(k[i % n]);
    Heap_free(text);
}

// The deciphered store: records of four NUL-ended texts (host, realm, user,
// password). Null with 0 for an empty or unreadable store.
std::uint8_t* readStore(EngineContext* ctx, std::size_t* size)
{
    *size = 0;
    char16_t* text = PalConfig_getString(ctx, ctx != nullptr ? ctx->config : nullptr, nullptr, u"Authentication",
                                         nullptr);
    if (text == nullptr)
        return nullptr;
    std::size_t n = 0;
    while (text[n] != 0)
        n++;
    char* latin = static_cast<char*>(Heap_alloc(n + 1));
    std::uint8_t* plain = nullptr;
    if (latin != nullptr) {
        // Base64 is plain ASCII, so a character beyond 8 bits cannot belong to it; '?' is outside
        // the alphabet too and leaves the judgement to the decoder.
        for (std::size_t i = 0; i < n; i++)
            latin[i] = text[i] < 256 ? static_cast<char>(text[i]) : '?';
        plain = n > 0 ? Base64_decode(latin, n, size) : nullptr;
        Heap_free(latin);
    }
    Heap_free(text);
    if (plain == nullptr) {
        *size = 0;
        return nullptr;
    }
    std::uint8_t key[64];
    credentialsKey(ctx, key);
    Rc4 rc4;
    Rc4_init(key, sizeof key, &rc4);
    // RC4 is its own inverse: the same key stream that enciphered the records in
    // HttpAuth_saveCredentials deciphers them here, in place. The caller owns the result and is to
    // wipe its *size bytes before freeing it.
    Rc4_crypt(plain, *size, &rc4);
    wipeBytes(key, sizeof key);
    return plain;
}

// The next record of the store from *at: its four texts, or false at the end
// (a cut record ends the store).
bool nextRecord(const std::uint8_t* store, std::size_t size, std::size_t* at, const char* fields[4])
{
    // Works on a copy of the position, so *at moves on once all four texts are found. With the 8
    // bytes h, NUL, r, NUL, u, NUL, p, NUL the fields start at 0, 2, 4 and 6 and *at becomes 8;
    // the next call finds p equal to size and returns false.
    std::size_t p = *at;
    for (int f = 0; f < 4; f++) {
        const void* nul = p < size ? std::memchr(store + p, 0, size - p) : nullptr;
        if (nul == nullptr)
            return false;
        // The fields point into the store and are valid until the caller wipes it.
        fields[f] = reinterpret_cast<const char*>(store + p);
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - store) + 1;
    }
    *at = p;
    return true;
}

void hex(const std::uint8_t digest[16], char out[33])
{
    // The digits must be lower case: these texts are themselves hashed again in a Digest answer,
    // where "A7" and "a7" would give different results.
    static constexpr char k_digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        out[2 * i] = k_digits[digest[i] >> 4];
        out[2 * i + 1] = k_digits[digest[i] & 15];
    }
    out[32] = 0;
}

// MD5 of the parts joined with ':'. A null part adds no characters but keeps its colon, so user,
// null and password hash as "user::password".
void md5Parts(std::uint8_t digest[16], std::initializer_list<const char*> parts)
{
    Md5 m;
    Md5_init(&m);
    bool first = true;
    for (const char* p : parts) {
        if (!first)
            Md5_update(&m, ":", 1);
        first = false;
        if (p != nullptr)
            Md5_update(&m, p, std::strlen(p));
    }
    Md5_final(digest, &m);
}

}  // namespace

void HttpAuthChallenge_clear(HttpAuthChallenge* challenge)
{
    Heap_free(challenge->realm);
    Heap_free(challenge->nonce);
    Heap_free(challenge->opaque);
    *challenge = HttpAuthChallenge{};
}

// Reads the scheme word, then the parameters one by one. On failure out holds no texts; on success
// the caller owns them and frees them with HttpAuthChallenge_clear. The header need not be
// NUL-terminated, as each read is bounded by end.
ErrorNumber HttpAuth_parseChallenge(const char* text, std::size_t length, HttpAuthChallenge* out)
{
    *out = HttpAuthChallenge{};
    const char* p = text;
    const char* end = text + length;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    const char* word = p;
    while (p < end && *p != ' ' && *p != '\t')
        p++;
    std::size_t wordLength = static_cast<std::size_t>(p - word);
    if (nameIs(word, wordLength, "basic"))
        out->scheme = 0;
    else if (nameIs(word, wordLength, "digest"))
        out->scheme = 1;
    else
        return Err_httpAuthFailed;
    // name=value or name="quoted value", separated by commas.
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == ',' || *p == '\r' || *p == '\n'))
            p++;
        const char* name = p;
        while (p < end && *p != '=' && *p != ',' && *p != ' ' && *p != '\t')
            p++;
        std::size_t nameLength = static_cast<std::size_t>(p - name);
        // A word without '=' is skipped up to the next comma, which also guarantees progress when
        // the name is empty. A space before the '=' ends the name too, so such a parameter is
        // skipped.
        if (nameLength == 0 || p >= end || *p != '=') {
            while (p < end && *p != ',')
                p++;
            continue;
        }
        p++;
        const char* value = p;
        std::size_t valueLength = 0;
        if (p < end && *p == '"') {
            value = ++p;
            while (p < end && *p != '"') {
                // Steps over the character after a backslash, so that an escaped quote does not
                // end the value. The backslashes stay in the value's range until the copy below
                // removes them.
                if (*p == '\\' && p + 1 < end)
                    p++;
                p++;
            }
            valueLength = static_cast<std::size_t>(p - value);
            if (p < end)
                p++;
        } else {
            while (p < end && *p != ',' && *p != ' ' && *p != '\t')
                p++;
            valueLength = static_cast<std::size_t>(p - value);
        }
        // Stays null for the parameters that are stored as numbers; the copy at the end of the
        // loop is made for realm, nonce and opaque.
        char** target = nullptr;
        if (nameIs(name, nameLength, "realm"))
            target = &out->realm;
        else if (nameIs(name, nameLength, "nonce"))
            target = &out->nonce;
        else if (nameIs(name, nameLength, "opaque"))
            target = &out->opaque;
        else if (nameIs(name, nameLength, "stale"))
            out->stale = valueLength >= 4 && Str_compareNoCaseN(value, "true", 4) == 0;
        else if (nameIs(name, nameLength, "algorithm")) {
            // An algorithm that cannot be computed fails the whole challenge. Without the
            // parameter the field stays 0, which is computed as MD5 but not echoed in the answer.
            if (nameIs(value, valueLength, "md5-sess"))
                out->algorithm = 2;
            else if (nameIs(value, valueLength, "md5"))
                out->algorithm = 1;
            else
                return HttpAuthChallenge_clear(out), Err_httpAuthFailed;
        } else if (nameIs(name, nameLength, "qop")) {
            // A list: "auth" is preferred, "auth-int" taken when alone.
            for (const char* q = value; q < value + valueLength;) {
                const char* e = q;
                while (e < value + valueLength && *e != ',')
                    e++;
                const char* a = q;
                while (a < e && *a == ' ')
                    a++;
                std::size_t n = static_cast<std::size_t>(e - a);
                while (n > 0 && a[n - 1] == ' ')
                    n--;
                // The order in the list does not matter: for "auth-int, auth" qop becomes 2 and
                // then 1, and for "auth, auth-int" it stays 1. A list with neither word leaves 0,
                // the answer without qop.
                if (nameIs(a, n, "auth"))
                    out->qop = 1;
                else if (nameIs(a, n, "auth-int") && out->qop == 0)
                    out->qop = 2;
                // Steps past the comma, or stops at the end of the value, which ends the loop.
                q = e < value + valueLength ? e + 1 : e;
            }
        }
        // The first value of a repeated parameter wins; replacing it here would leak the earlier
        // copy.
        if (target != nullptr && *target == nullptr) {
            // Quoted pairs lose their backslash.
            char* copy = static_cast<char*>(Heap_alloc(valueLength + 1));
            if (copy == nullptr)
                return HttpAuthChallenge_clear(out), Err_outOfMemory;
            std::size_t k = 0;
            for (std::size_t i = 0; i < valueLength; i++) {
                // The quoted text a\"b has 4 characters and is copied as the 3 characters a"b. The
                // copy can only shrink, so valueLength + 1 bytes are enough.
                if (value[i] == '\\' && i + 1 < valueLength)
                    i++;
                copy[k++] = value[i];
            }
            copy[k] = 0;
            *target = copy;
        }
    }
    // A Digest answer hashes the nonce and prints it; HttpAuth_credentialsLine relies on this
    // check and does not test the nonce for null.
    if (out->scheme == 1 && out->nonce == nullptr)
        return HttpAuthChallenge_clear(out), Err_httpAuthFailed;
    return Err_none;
}

// Gives up the request's reference. A cached block lives on through the list's own reference; an
// uncached one is freed with its last request.
void HttpAuth_release(HttpRequest* request)
{
    auto* block = static_cast<HttpAuthBlock*>(request->auth);
    if (block == nullptr)
        return;
    HttpClientState* state = HttpClient_state(request->ctx);
    PalLockGuard guard(state != nullptr ? &state->authLock : nullptr);
    blockDrop(block);
    request->auth = nullptr;
}

// Attaches accepted credentials before the request is sent, so that the server need not challenge
// first. No challenge is known yet, so the realm is not compared: the first match in the list is
// taken, which is the block committed last.
void HttpAuth_findCached(HttpRequest* request)
{
    // Done before the lock is taken below, because HttpAuth_release takes the same lock.
    HttpAuth_release(request);
    HttpClientState* state = HttpClient_state(request->ctx);
    if (state == nullptr || request->host == nullptr)
        return;
    PalLockGuard guard(&state->authLock);
    for (auto* b = static_cast<HttpAuthBlock*>(state->authCache); b != nullptr; b = b->next)
        if (sameServer(b, request) &&
            (request->user == nullptr ||
             (b->user != nullptr && std::strcmp(b->user, request->user) == 0 &&
              std::strcmp(b->password != nullptr ? b->password : "",
                          request->password != nullptr ? request->password : "") == 0))) {
            // A URL naming its own user and password is not answered with others.
            b->refs++;
            request->auth = b;
            return;
        }
}

// Turns a challenge into credentials for another attempt. They are looked for in this order: the
// old ones when just the nonce went stale, the cache for this realm, the user and password of the
// URL, and last the prompt. With *retry 1 a new block hangs on the request; on an error *retry
// stays 0.
ErrorNumber HttpAuth_handleChallenge(HttpRequest* request, const char* header, std::size_t length, int* retry)
{
    *retry = 0;
    HttpClientState* state = HttpClient_state(request->ctx);
    if (state == nullptr)
        return Err_httpAuthFailed;
    if (header == nullptr)
        return Err_httpAuthFailed;
    HttpAuthChallenge challenge;
    // Parsed before the old block is touched, so a header that cannot be parsed leaves
    // request->auth as it was.
    ERR_TRY(HttpAuth_parseChallenge(header, length, &challenge));
    auto* old = static_cast<HttpAuthBlock*>(request->auth);
    char* user = nullptr;
    char* password = nullptr;
    char* previousUser = nullptr;
    char* previousPassword = nullptr;
    {
        // Held for this scope alone. What is needed is copied out, so that the prompt below does
        // not keep other requests waiting on the lock.
        PalLockGuard guard(&state->authLock);
        if (old != nullptr) {
            // The server refused these credentials (unless only the nonce
            // went stale): they pre-fill the prompt that follows.
            previousUser = old->user != nullptr ? Str_dup(old->user) : nullptr;
            previousPassword = old->password != nullptr ? Str_dup(old->password) : nullptr;
            if (challenge.stale) {
                // Ownership moves to user and password; the sources are nulled so that the
                // wipeFree calls below do not free the same text twice.
                user = previousUser, previousUser = nullptr;
                password = previousPassword, previousPassword = nullptr;
            }
            // Refused credentials must leave the cache, or other requests would go on picking them
            // up. The request still holds its reference here, so the block outlives the unlinking
            // until the blockDrop that follows.
            if (old->cached)
                unlinkCached(state, old);
            blockDrop(old);
            request->auth = nullptr;
        } else if (request->user == nullptr) {
            // This realm of this server already accepted credentials.
            for (auto* b = static_cast<HttpAuthBlock*>(state->authCache); b != nullptr; b = b->next)
                if (sameServer(b, request) && b->challenge.realm != nullptr && challenge.realm != nullptr &&
                    std::strcmp(b->challenge.realm, challenge.realm) == 0 && b->user != nullptr) {
                    user = Str_dup(b->user);
                    password = b->password != nullptr ? Str_dup(b->password) : nullptr;
                    break;
                }
        }
    }
    // The flag keeps a refused URL password from being sent over and over: the next refusal finds
    // it set and goes on to the prompt.
    if (user == nullptr && request->user != nullptr && !request->urlCredentialsUsed) {
        // The URL's own user and password, once per request.
        request->urlCredentialsUsed = 1;
        user = Str_dup(request->user);
        password = request->password != nullptr ? Str_dup(request->password) : nullptr;
    }
    int prompted = 0, save = 0;
    if (user == nullptr) {
        // The user is asked, with the refused credentials pre-filled.
        ErrorNumber err = HttpAuth_promptCredentials(request, challenge.realm, challenge.scheme, previousUser,
                                                     previousPassword, &user, &password, &save);
        prompted = 1;
        if (err != 0) {
            wipeFree(previousUser);
            wipeFree(previousPassword);
            HttpAuthChallenge_clear(&challenge);
            return err;
        }
    }
    wipeFree(previousUser);
    wipeFree(previousPassword);
    if (user == nullptr) {
        wipeFree(password);
        HttpAuthChallenge_clear(&challenge);
        return Err_httpAuthFailed;
    }
    auto* block = static_cast<HttpAuthBlock*>(Heap_alloc(sizeof(HttpAuthBlock)));
    char* host = Str_dup(request->host);
    if (block == nullptr || host == nullptr) {
        Heap_free(block);
        Heap_free(host);
        Heap_free(user);
        wipeFree(password);
        HttpAuthChallenge_clear(&challenge);
        return Err_outOfMemory;
    }
    *block = HttpAuthBlock{challenge, user, password, host, request->port, request->secure, 1, 0, nullptr,
                           prompted, save, 0};
    // The request holds the block's one reference. The block stays out of the cache until
    // HttpAuth_commit, so credentials that are still untested do not reach other requests.
    request->auth = block;
    *retry = 1;
    return Err_none;
}

// Puts the request's block into the cache for other requests to use, and brings the stored
// credentials up to date after an answered prompt. A block already in the cache is left as it is,
// so repeated calls do no harm to the count or the list.
void HttpAuth_commit(HttpRequest* request)
{
    auto* block = static_cast<HttpAuthBlock*>(request->auth);
    HttpClientState* state = HttpClient_state(request->ctx);
    if (block == nullptr || state == nullptr)
        return;
    PalLockGuard guard(&state->authLock);
    if (block->cached)
        return;
    // One block per (scheme, host, port, realm): the new one replaces it.
    for (auto* b = static_cast<HttpAuthBlock*>(state->authCache); b != nullptr;) {
        // Read before the unlinking, which clears b->next and may free b.
        HttpAuthBlock* next = b->next;
        if (sameServer(b, request) && ((b->challenge.realm == nullptr && block->challenge.realm == nullptr) ||
                                       (b->challenge.realm != nullptr && block->challenge.realm != nullptr &&
                                        std::strcmp(b->challenge.realm, block->challenge.realm) == 0)))
            unlinkCached(state, b);
        b = next;
    }
    block->cached = 1;
    // The list's own reference, dropped again by unlinkCached or HttpAuth_final.
    block->refs++;
    block->next = static_cast<HttpAuthBlock*>(state->authCache);
    state->authCache = block;
    state->authSequence++;
    if (block->prompted && !block->stored) {
        // Once per answered prompt: remembered, or the store's record for
        // this host and realm forgotten.
        block->stored = 1;
        // The store is keyed by the realm with its quotes, the form HttpAuth_promptCredentials
        // uses for its lookup; the bare realm would not match. The authentication lock is held
        // here, so HttpAuth_saveCredentials must not take it.
        char* realm = quotedRealm(block->challenge.realm);
        if (realm != nullptr) {
            if (block->save)
                HttpAuth_saveCredentials(request->ctx, block->host, realm, block->user,
                                         block->password != nullptr ? block->password : "");
            else
                HttpAuth_saveCredentials(request->ctx, block->host, realm, nullptr, nullptr);
        }
        Heap_free(realm);
    }
}

// Empties the cache. A block that a request still holds survives until its HttpAuth_release. The
// lock is not taken here, so no other thread may be using the cache at this time.
void HttpAuth_final(HttpClientState* state)
{
    auto* b = static_cast<HttpAuthBlock*>(state->authCache);
    state->authCache = nullptr;
    while (b != nullptr) {
        HttpAuthBlock* next = b->next;
        b->cached = 0;
        blockDrop(b);
        b = next;
    }
}

// Base64 on one line, as a new text that the caller frees; null when memory fails.
char* HttpAuth_base64(const void* data, std::size_t length)
{
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const std::uint8_t*>(data);
    // Four characters for every started group of three bytes, and the NUL: 1 byte needs 5, 4 bytes
    // need 9.
    char* out = static_cast<char*>(Heap_alloc((length + 2) / 3 * 4 + 1));
    if (out == nullptr)
        return nullptr;
    std::size_t k = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        // Three bytes make 24 bits, read as four 6-bit indexes; missing bytes count as zero and
        // show as '='. The single byte 0x4D gives v = 0x4D0000, the indexes 19 and 16, and so
        // "TQ==".
        std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16;
        if (i + 1 < length)
            v |= static_cast<std::uint32_t>(in[i + 1]) << 8;
        if (i + 2 < length)
            v |= in[i + 2];
        out[k++] = k_alphabet[(v >> 18) & 63];
        out[k++] = k_alphabet[(v >> 12) & 63];
        out[k++] = i + 1 < length ? k_alphabet[(v >> 6) & 63] : '=';
        out[k++] = i + 2 < length ? k_alphabet[v & 63] : '=';
    }
    out[k] = 0;
    return out;
}

// Builds the value of the "Authorization" line as a new text for the caller, or null without a
// block or memory. The block is read without the lock: the request's reference keeps it alive, and
// its challenge, user and password do not change once it is built.
char* HttpAuth_credentialsLine(HttpRequest* request)
{
    const auto* block = static_cast<const HttpAuthBlock*>(request->auth);
    if (block == nullptr)
        return nullptr;
    const char* user = block->user != nullptr ? block->user : "";
    const char* password = block->password != nullptr ? block->password : "";
    if (block->challenge.scheme == 0) {
        std::size_t n = std::strlen(user), m = std::strlen(password);
        // Room for the colon and the NUL. The NUL is not encoded, hence n + 1 + m below.
        char* plain = static_cast<char*>(Heap_alloc(n + m + 2));
        if (plain == nullptr)
            return nullptr;
        std::snprintf(plain, n + m + 2, "%s:%s", user, password);
        char* encoded = HttpAuth_base64(plain, n + 1 + m);
        wipeFree(plain);
        if (encoded == nullptr)
            return nullptr;
        std::size_t e = std::strlen(encoded);
        char* line = static_cast<char*>(Heap_alloc(e + 7));
        if (line != nullptr)
            std::snprintf(line, e + 7, "Basic %s", encoded);
        wipeFree(encoded);
        return line;
    }
    const HttpAuthChallenge& c = block->challenge;
    // A fresh client nonce for every request.
    char cnonce[17];
    {
        std::random_device random;
        std::snprintf(cnonce, sizeof cnonce, "%08x%08x", random(), random());
    }
    std::uint32_t count = 0;
    if (HttpClientState* state = HttpClient_state(request->ctx); state != nullptr) {
        PalLockGuard guard(&state->authLock);
        // One counter serves all requests of the client and is raised under the lock, so requests
        // running at the same time get different counts.
        count = ++state->nonceCounter;
    }
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", count);
    // The method and target hashed here must be the ones the request is sent with, or the server
    // computes another digest.
    const char* method = request->head ? "HEAD" : request->postHeaders != nullptr ? "POST" : "GET";
    const char* target = request->target != nullptr ? request->target : "/";
    std::uint8_t digest[16];
    char ha1[33], ha2[33], response[33];
    // The first hash covers user:realm:password. For MD5-sess its hex text is hashed once more
    // together with the nonce and the client nonce.
    md5Parts(digest, {user, c.realm, password});
    if (c.algorithm == 2) {
        hex(digest, ha1);
        md5Parts(digest, {ha1, c.nonce, cnonce});
    }
    hex(digest, ha1);
    if (c.qop == 2) {
        Md5 m;
        Md5_init(&m);
        // For auth-int the second hash also covers the body; a request without one uses the MD5 of
        // zero bytes.
        if (request->postBody != nullptr)
            Md5_update(&m, request->postBody, request->postLength);
        std::uint8_t body[16];
        Md5_final(body, &m);
        char bodyHex[33];
        hex(body, bodyHex);
        md5Parts(digest, {method, target, bodyHex});
    } else {
        md5Parts(digest, {method, target});
    }
    hex(digest, ha2);
    const char* qop = c.qop == 1 ? "auth" : "auth-int";
    // With qop the response also covers the count and the client nonce, so both must be sent in
    // the line; without qop they are neither hashed nor sent.
    if (c.qop != 0)
        md5Parts(digest, {ha1, c.nonce, nc, cnonce, qop, ha2});
    else
        md5Parts(digest, {ha1, c.nonce, ha2});
    hex(digest, response);
    // The 200 covers everything of fixed length. With each optional field present and the longest
    // words (MD5-sess, auth-int) that is 176 characters and the NUL. A new field in the line needs
    // this sum checked again, since n is used as an offset without a test for truncation.
    std::size_t size = 200 + std::strlen(user) + (c.realm != nullptr ? std::strlen(c.realm) : 0) +
                       std::strlen(c.nonce) + std::strlen(target) + (c.opaque != nullptr ? std::strlen(c.opaque) : 0);
    char* line = static_cast<char*>(Heap_alloc(size));
    if (line == nullptr)
        return nullptr;
    int n = std::snprintf(line, size, "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\"", user,
                          c.realm != nullptr ? c.realm : "", c.nonce, target);
    if (c.opaque != nullptr)
        n += std::snprintf(line + n, size - static_cast<std::size_t>(n), ", opaque=\"%s\"", c.opaque);
    if (c.algorithm != 0)
        n += std::snprintf(line + n, size - static_cast<std::size_t>(n), ", algorithm=%s",
                           c.algorithm == 2 ? "MD5-sess" : "MD5");
    if (c.qop != 0)
        n += std::snprintf(line + n, size - static_cast<std::size_t>(n), ", qop=%s, cnonce=\"%s\", nc=%s", qop,
                           cnonce, nc);
    std::snprintf(line + n, size - static_cast<std::size_t>(n), ", response=\"%s\"", response);
    return line;
}

// Looks up the first stored record for a host (in any case) and a quoted realm (exact). On true
// the caller owns both texts and wipes them; on false both are null.
bool HttpAuth_loadCredentials(EngineContext* ctx, const char* host, const char* realm, char** user, char** password)
{
    *user = nullptr;
    *password = nullptr;
    std::size_t size = 0;
    std::uint8_t* store = readStore(ctx, &size);
    bool found = false;
    const char* f[4];
    for (std::size_t at = 0; store != nullptr && !found && nextRecord(store, size, &at, f);) {
        if (std::strlen(f[0]) == std::strlen(host) && Str_compareNoCaseN(f[0], host, std::strlen(host)) == 0 &&
            std::strcmp(f[1], realm) == 0) {
            *user = Str_dup(f[2]);
            *password = Str_dup(f[3]);
            // Both copies or none: a caller is not left with a user lacking the password because
            // memory ran out.
            found = *user != nullptr && *password != nullptr;
            if (!found) {
                wipeFree(*user);
                wipeFree(*password);
                *user = *password = nullptr;
            }
        }
    }
    if (store != nullptr) {
        wipeBytes(store, size);
        Heap_free(store);
    }
    return found;
}

// Rewrites the store with the record for this host and realm replaced. A null user forgets that
// record, and a null host empties the whole store. The outcome is not reported to the caller.
void HttpAuth_saveCredentials(EngineContext* ctx, const char* host, const char* realm, const char* user,
                              const char* password)
{
    PalConfig* config = ctx != nullptr ? ctx->config : nullptr;
    if (host == nullptr) {
        PalConfig_setString(ctx, config, nullptr, u"Authentication", u"");
        return;
    }
    std::size_t size = 0;
    std::uint8_t* store = readStore(ctx, &size);
    std::string kept;  // the records that stay, then the new one
    bool same = false;
    const char* f[4];
    for (std::size_t at = 0; store != nullptr && nextRecord(store, size, &at, f);) {
        const bool match = std::strlen(f[0]) == std::strlen(host) &&
                           Str_compareNoCaseN(f[0], host, std::strlen(host)) == 0 && std::strcmp(f[1], realm) == 0;
        if (match && user != nullptr && std::strcmp(f[2], user) == 0 && std::strcmp(f[3], password) == 0)
            same = true;
        // A matching record is left out whatever its user, so a host and realm keep at most one.
        if (match)
            continue;
        for (const char* t : f)
            kept.append(t, std::strlen(t) + 1);
    }
    if (store != nullptr) {
        wipeBytes(store, size);
        Heap_free(store);
    }
    // Nothing is written when the same record is already there, or when there was none to forget
    // (every byte was kept). A cut record at the end of the store makes kept shorter than size, so
    // forgetting then rewrites the store without it.
    if (same || (user == nullptr && kept.size() == size)) {
        wipeBytes(reinterpret_cast<std::uint8_t*>(kept.data()), kept.size());
        return;  // no change
    }
    if (user != nullptr) {
        for (const char* t : {host, realm, user, password != nullptr ? password : ""})
            kept.append(t, std::strlen(t) + 1);
    }
    if (kept.empty()) {
        PalConfig_setString(ctx, config, nullptr, u"Authentication", u"");
        return;
    }
    std::uint8_t key[64];
    credentialsKey(ctx, key);
    Rc4 rc4;
    Rc4_init(key, sizeof key, &rc4);
    // Enciphered in place, so kept no longer holds the plain texts when it is destroyed.
    Rc4_crypt(reinterpret_cast<std::uint8_t*>(kept.data()), kept.size(), &rc4);
    wipeBytes(key, sizeof key);
    char* text = Base64_encodeLines(kept.data(), kept.size(), nullptr, 0);
    char16_t* wide = text != nullptr ? PalFile_nameToUtf16(text, std::strlen(text)) : nullptr;
    // When the encoding or the conversion fails, the setting keeps its former value.
    if (wide != nullptr)
        PalConfig_setString(ctx, config, nullptr, u"Authentication", wide);
    Heap_free(wide);
    Heap_free(text);
}

// Asks for a user and password and hands them out as new UTF-8 texts. Once the record exists, each
// step runs only while err is 0 and all paths end in the same cleanup. A refusal by the user is
// reported as Err_httpAuthFailed.
ErrorNumber HttpAuth_promptCredentials(HttpRequest* request, const char* realm, int scheme, const char* previousUser,
                                       const char* previousPassword, char** user, char** password, int* save)
{
    *user = nullptr;
    *password = nullptr;
    *save = 0;
    EngineContext* ctx = request->ctx;
    HttpPromptRequest* record = nullptr;
    ERR_TRY(HttpPrompt_create(ctx, &record));
    char* storedUser = nullptr;
    char* storedPassword = nullptr;
    record->realm = quotedRealm(realm);
    record->host = Str_dup(request->host != nullptr ? request->host : "");
    record->scheme = scheme;
    ErrorNumber err = record->realm != nullptr && record->host != nullptr ? Err_none : Err_outOfMemory;
    bool fromStore = false;
    // The store is consulted only when no refused credentials came in; those are what the user
    // should see and correct.
    if (err == 0 && previousUser == nullptr &&
        HttpAuth_loadCredentials(ctx, record->host, record->realm, &storedUser, &storedPassword)) {
        fromStore = true;
        // Borrowed from storedUser and storedPassword, which therefore stay allocated until the
        // end of the function.
        previousUser = storedUser;
        previousPassword = storedPassword;
    }
    record->remember = fromStore ? 1 : 0;
    if (err == 0 && previousUser != nullptr)
        err = HttpPrompt_setText(record->userField, previousUser);
    if (err == 0 && previousPassword != nullptr)
        err = HttpPrompt_setText(record->passwordField, previousPassword);
    int accepted = 0;
    if (err == 0)
        err = HttpPrompt_ask(ctx, record, HttpPrompt_credentials, &accepted);
    if (err == 0 && accepted) {
        *user = PalFile_nameToUtf8(record->user != nullptr ? record->user : u"");
        *password = PalFile_nameToUtf8(record->password != nullptr ? record->password : u"");
        // An accepted prompt with an empty field gives an empty text, not null, so null here means
        // that the conversion failed.
        if (*user == nullptr || *password == nullptr) {
            wipeFree(*user);
            wipeFree(*password);
            *user = *password = nullptr;
            err = Err_outOfMemory;
        } else {
            const bool changed = !fromStore || std::strcmp(*user, storedUser) != 0 ||
                                 std::strcmp(*password, storedPassword) != 0;
            *save = record->remember != 0 && changed ? 1 : 0;
        }
    } else if (err == 0) {
        err = Err_httpAuthFailed;  // refused
    }
    wipeFree(storedUser);
    wipeFree(storedPassword);
    record->release(record);
    return err;
}
