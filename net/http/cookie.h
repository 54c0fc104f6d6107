// The cookie jar: parsing "Set-Cookie" lines, the domain, path, secure and
// expiry rules, limits with least-recently-used eviction, per-host policies
// and the "Cookie" request header. The parsers are pure functions of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"

// One parsed cookie. Texts are engine-heap copies owned by the record.
struct CookieRecord {
    char* name = nullptr;
    char* value = nullptr;    // null when the item had no '='
    char* domain = nullptr;   // lower case, no leading dot; null when absent
    char* path = nullptr;     // null when absent
    std::uint32_t expiry = 0; // seconds since 1970 (UTC); 0 for a session cookie
    std::uint8_t secure = 0;
    std::uint8_t httpOnly = 0;
    std::uint8_t hostOnly = 0; // set by the jar: the domain must equal the host
};

// Policies of CookieJar_getPolicy / CookieJar_setPolicy.
enum CookiePolicy : int {
    CookiePolicy_accept = 0,
    CookiePolicy_block = 1,   // "BLOCK"
    CookiePolicy_confirm = 2, // "CONFIRM": asks the user; the default answer refuses
};

constexpr std::size_t Cookie_maxValue = 4096;

// Frees the texts of a record (null accepted) and clears it.
void CookieRecord_clear(CookieRecord* record);

// Parses one header line (an optional "Set-Cookie:" prefix is skipped) of
// length bytes, now being the clock in seconds. 0 with *out filled (the
// caller clears it), Err_cookieRefused for "Set-Cookie2:", a NUL byte, no
// name, a value over Cookie_maxValue bytes or a VERSION other than 1,
// Err_outOfMemory.
[[nodiscard]] ErrorNumber Cookie_parseSetCookie(const char* text, std::size_t length, std::uint32_t now,
                                                CookieRecord* out);

// Reads a cookie date of length bytes as UTC: tokens in any order between
// delimiters, of which the first time ("h:m:s"), day (one or two digits),
// month (its first three letters) and year (two to four digits; 70-99 are
// 19xx, 0-69 20xx) count and the rest (weekday, zone) are skipped. 0 when it
// cannot be read (a part missing or out of range, a day the month lacks, a
// year before 1601), 1 for any moment at or before the start of 1970 (an
// expired cookie), seconds otherwise (clamped to the 32-bit range).
std::uint32_t Cookie_parseDate(const char* text, std::size_t length);

// True when a Domain attribute (lower case, no leading dot) names a suffix
// that many owners share ("com", "co.uk"), which no host may set cookies for.
bool Cookie_isPublicSuffix(const char* domain);

// True when host (lower case) domain-matches domain: equal, or host ends with
// "." domain and is not an address.
bool Cookie_domainMatches(const char* host, const char* domain);

// True when a request's path (the URL's whole path, "/" when it has none)
// path-matches a cookie's path: equal, or the cookie's path is a prefix of
// it that ends with '/' or is followed in it by '/'. Bytes compare exactly,
// so "/app" goes to "/app" and "/app/x" but not to "/applesauce".
bool Cookie_pathMatches(const char* requestPath, const char* cookiePath);

// Creates the jar on ctx->cookieJar. 16 for a null context, 1 or a lock error.
[[nodiscard]] ErrorNumber CookieJar_init(EngineContext* ctx);
// Frees the jar and every cookie; safe without a jar.
void CookieJar_final(EngineContext* ctx);

// Takes one "Set-Cookie:" line of an answer to url (ask 1 for HTTP answers,
// 0 for scripts, which may not set or replace HttpOnly cookies). A
// "CONFIRM" policy asks the user in both cases. 0 also when a policy
// refuses it; 16, Err_cookieRefused, Err_outOfMemory.
[[nodiscard]] ErrorNumber CookieJar_storeResponse(EngineContext* ctx, const Url* url, const char* line, int ask);

// Default of the setting "Torvex_cookieSaveInterval": the least time in
// milliseconds between two saves of the cookie files that batches of changes
// make (0: every batch saves).
constexpr std::int32_t CookieJar_defaultSaveIntervalMs = 2000;

// A batch of changes, such as the "Set-Cookie" lines of one answer: the
// cookie files are saved once, when the last batch ends, and not again
// within the save interval; changes made then wait for the next save (at
// the end of a later batch or the next "Cookie" header after the interval,
// CookieJar_flush, or CookieJar_final). Batches nest; a change outside any
// batch is saved at once. A save is crash-safe: the new cookie texts, then
// the index, then the removed texts freed.
void CookieJar_beginChanges(EngineContext* ctx);
void CookieJar_endChanges(EngineContext* ctx);
// Saves whatever changes wait for their save (outside any batch).
void CookieJar_flush(EngineContext* ctx);
// The saves of the cookie files made since the jar started.
std::uint32_t CookieJar_saveCount(EngineContext* ctx);
// Replaces the jar's clock (milliseconds, monotonic) for tests; null
// restores the tick count.
void CookieJar_setClock(EngineContext* ctx, std::uint64_t (*clock)());

// The "Cookie" header value for url as a new text in *value (null for none):
// name=value pairs joined by "; ". secure is 1 for a request over TLS; ask 0
// (scripts) leaves HttpOnly cookies out. A "CONFIRM" policy asks the user
// about each cookie in both cases. 0 or Err_outOfMemory.
[[nodiscard]] ErrorNumber CookieJar_header(EngineContext* ctx, const Url* url, int secure, int ask, char** value);

// The policy of a UTF-16 host (null: the default one); 1 without a jar.
int CookieJar_getPolicy(EngineContext* ctx, const char16_t* host);
// Sets the policy of a host (null: "default"). 16, Err_cookieBadPolicy for a
// host shorter than four characters or when memory fails.
[[nodiscard]] ErrorNumber CookieJar_setPolicy(EngineContext* ctx, const char16_t* host, int policy);

// Removes every cookie (host null) or those whose domain begins the given
// text, compared case-insensitively over the domain's length.
void CookieJar_clear(EngineContext* ctx, const char16_t* host);

// Calls visit for every cookie in the jar (expired ones included), under the
// jar's lock; visit must not call back into the jar.
void CookieJar_forEach(EngineContext* ctx, void (*visit)(void* data, const CookieRecord* cookie), void* data);
