// URLs: the parsed record, parsing of written and typed text, resolution,
// comparison, hashing and printing by part mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

// Scheme ids. 0 no scheme; 11 any other scheme (its text kept in schemeText).
enum UrlSchemeId : std::uint32_t {
    UrlScheme_none = 0,
    UrlScheme_about = 1,
    UrlScheme_cid = 2,
    UrlScheme_file = 3,
    UrlScheme_ftp = 4,
    UrlScheme_http = 5,
    UrlScheme_https = 6,
    UrlScheme_javascript = 7,
    UrlScheme_mailto = 8,
    UrlScheme_mms = 9,
    UrlScheme_resource = 10,
    UrlScheme_other = 11,
};

// Part bits of every part operation.
enum UrlPart : std::uint32_t {
    UrlPart_scheme = 1,
    UrlPart_authority = 2,
    UrlPart_path = 4,
    UrlPart_query = 8,
    UrlPart_fragment = 16,
    UrlPart_whole = 31,
    UrlPart_body = 32,         // request body (parts present, post data)
    UrlPart_extraSlashes = 64, // Url_toString: "//" after the authority
};

// Cache validation modes of loadFlags.
enum : std::uint32_t {
    UrlLoad_normal = 0,
    UrlLoad_cachedAsIs = 1,
    UrlLoad_revalidate = 2,
    UrlLoad_modeMask = 3,
    // Set by the stream layer on a URL of an archive document that the
    // archive does not hold: its request sends and stores no cookies.
    UrlLoad_noCookies = 4,
};

// An object that serves the URLs bound to it (a MIME archive). A URL holds one
// reference.
struct UrlBinding {
    void (*addRef)(UrlBinding* binding);
    void (*release)(UrlBinding* binding);
    std::uint32_t schemeIndex;  // stream-layer scheme serving bound URLs
};

// One parsed URL. Created and freed only by this module; owns every string.
struct Url {
    UrlBinding* binding;       // a reference is held; null when unbound
    char16_t* schemeText;      // only for schemeId 11
    char16_t* authority;       // null when the text had no "//"
    char16_t* path;            // never null after a parse; may be empty
    char16_t* query;           // without the '?'
    char16_t* fragment;        // without the '#'
    char* referrer;            // whole referring URL, Latin-1
    char* postType;            // content type of the request body
    std::uint8_t* postBody;
    std::uint32_t postLength;
    std::uint32_t schemeId;    // UrlSchemeId
    std::uint32_t loadFlags;   // UrlLoad_*
    std::uint32_t hash;        // schemeId + code units of authority, path, query
};

// ---------------------------------------------------------------------------
// Module

// Registers the print conversion 'U' (a Url as Latin-1 text) for the engine;
// the engines of the process share it and the last Url_final removes it. 1
// when it cannot be registered (another function holds the letter), 16 for
// a null engine.
[[nodiscard]] ErrorNumber Url_init(EngineContext* ctx);
void Url_final(EngineContext* ctx);
// The 'U' conversion: new Latin-1 text of the whole URL (the caller frees it);
// null for a null URL or when memory fails.
char* Url_formatConversion(const void* url);

// ---------------------------------------------------------------------------
// Creation (results are new records owned by the caller; null when memory fails)

// Parses text (null gives a URL with only an empty path). opaque keeps the rest
// of a non-hierarchical URL whole as its path; lenient accepts "\\host\path".
Url* Url_createWithFlags(const char16_t* text, int opaque, int lenient);
// Url_createWithFlags with opaque 1 and lenient 0.
Url* Url_create(const char16_t* text);
// Parses text a person typed: bare host names and host:port, "www..." and
// "ftp..." hosts become http or ftp URLs.
Url* Url_createFromUserText(const char16_t* text);
// Deep copy: parts, referrer, request body, binding (a new reference), flags, hash.
Url* Url_clone(const Url* url);
// New URL for a reference relative to base (neither changes).
Url* Url_resolve(const Url* base, const Url* relative);
// Url_create of text resolved against base; the referrer is set from base and
// the load flags copied from it. ctx goes to the Latin-1 conversion.
Url* Url_resolveText(EngineContext* ctx, const char16_t* text, const Url* base);
// URL of a device path: "file://localhost/" followed by the UTF-8 path with
// '%', '?' and '#' escaped. With allowUrls, texts beginning "http:", "https:"
// or "file:" are taken as URLs ("file:" ones escaped the same way).
// 0, 1 out of memory; *out is null on failure.
[[nodiscard]] ErrorNumber Url_fromPath(const char* path, Url** out, int allowUrls);
[[nodiscard]] ErrorNumber Url_fromPathW(const char16_t* path, Url** out, int allowUrls);
// URL of a path of this system's file system: "file://root" followed by the
// absolute UTF-8 path with '%', '?' and '#' escaped. A relative path is taken
// from the current folder. 0, 1 out of memory, 8 for an empty path.
[[nodiscard]] ErrorNumber Url_fromSystemPath(const char* path, Url** out);
// Frees every string, the body and type, releases the binding, zeroes the record.
void Url_reset(Url* url);
// Url_reset and free; null is accepted.
void Url_destroy(Url* url);

// ---------------------------------------------------------------------------
// Reading (nothing copied unless said)

std::uint32_t Url_getScheme(const Url* url);
void Url_getBinding(const Url* url, UrlBinding** binding);
const char* Url_getReferrer(const Url* url);
std::uint32_t Url_getLoadFlags(const Url* url);  // 0 for null
// The three request-body fields, not copied. 1, or 0 for a part other than 32.
int Url_getPostData(const Url* url, std::uint32_t part, const char** type, const std::uint8_t** body,
                    std::uint32_t* length);
// New copy of one part (1, 2, 4, 8 or 16) in *text, which is null when the part
// is absent. The path of a file URL comes back percent-decoded.
// 1, or 0 when memory fails or for another part value.
[[nodiscard]] int Url_getPart(const Url* url, std::uint32_t part, char16_t** text);
// Mask of the parts present: 1 scheme, 2/4/8/16 non-empty authority, path,
// query, fragment, 32 a request body.
std::uint32_t Url_partsPresent(const Url* url);
// Splits the authority into new texts (any output may be null) and the port
// (0 when none). 0, 1 out of memory, 1280 for a port text that is not 1..65535.
[[nodiscard]] ErrorNumber Url_getAuthority(const Url* url, char16_t** user, char16_t** password, char16_t** host,
                                           std::uint16_t* port);
// New text of the parts in mask; null when memory fails.
char16_t* Url_toString(const Url* url, std::uint32_t mask);
// The same as UTF-8.
char* Url_toUtf8(const Url* url, std::uint32_t mask);
// Part-by-part comparison over mask: negative, 0 or positive.
int Url_compare(const Url* a, const Url* b, std::uint32_t mask);
// 1 when the hashes are equal and the URLs compare equal over mask 15.
int Url_equals(const Url* a, const Url* b);

// ---------------------------------------------------------------------------
// Changing

// Replaces part 1, 2, 4, 8 or 16 with a copy of text (null removes it) and
// rehashes. 1, or 0 when memory fails or for another part value.
[[nodiscard]] int Url_setPart(Url* url, std::uint32_t part, const char16_t* text);
// Rebuilds the authority; a null argument keeps the current component; a
// password without a user is dropped. 0, 1, or 1280 for a bad current port.
[[nodiscard]] ErrorNumber Url_setAuthority(Url* url, const char16_t* user, const char16_t* password,
                                           const char16_t* host, const char16_t* port);
void Url_setBinding(Url* url, UrlBinding* binding);
// The URL takes over type and body (heap blocks). The body is kept only when
// length is not 0 (else it is freed); the previous values are overwritten, not
// freed. 1, or 0 for a part other than 32.
int Url_setPostData(Url* url, std::uint32_t part, char* type, std::uint8_t* body, std::uint32_t length);
// The referrer becomes the Latin-1 text of the whole base URL. 0, 1 out of memory.
ErrorNumber Url_setReferrer(Url* url, const Url* base, EngineContext* ctx);
// 0, 16 for a null argument, 1 out of memory.
[[nodiscard]] ErrorNumber Url_copyReferrer(Url* to, const Url* from);
void Url_setLoadFlags(Url* url, std::uint32_t flags);

// ---------------------------------------------------------------------------
// Helpers shared with the schemes

// Removes "." and ".." segments from a path in place.
void Url_removeDotSegments(char16_t* path);
// Table name of scheme ids 1 to 10, null otherwise.
const char* Url_schemeName(std::uint32_t schemeId);
// 1 for the hierarchical schemes file, ftp, http, https and mms.
int Url_isHierarchical(std::uint32_t schemeId);
