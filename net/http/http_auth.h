// HTTP authentication: the challenge parser, Basic and Digest credentials
// lines, and the cache of accepted credentials keyed by scheme, host, port
// and realm.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/http/http_client.h"
#include "platform/error.h"

// A 401 that cannot be answered ends the load with Err_httpAuthFailed, a
// number of its own: a refused login is no malformed answer.

// A parsed "WWW-Authenticate" challenge. Texts are owned engine-heap copies.
struct HttpAuthChallenge {
    int scheme = 0;      // 0 Basic, 1 Digest
    char* realm = nullptr;   // without quotes
    char* nonce = nullptr;
    char* opaque = nullptr;
    int algorithm = 0;   // 0 not named, 1 "MD5", 2 "MD5-sess"
    int qop = 0;         // 0 none, 1 "auth", 2 "auth-int"
    int stale = 0;
};

void HttpAuthChallenge_clear(HttpAuthChallenge* challenge);

// Parses the value of a "WWW-Authenticate" header of length bytes (a pure
// function of bytes). Err_httpAuthFailed for an unknown scheme or algorithm,
// Err_outOfMemory.
[[nodiscard]] ErrorNumber HttpAuth_parseChallenge(const char* text, std::size_t length, HttpAuthChallenge* out);

// Sets the request's block from the cache (the newest one of the same
// scheme, host and port), dropping the one it had. Called at every preparation.
void HttpAuth_findCached(HttpRequest* request);
// Answers a 401 whose "WWW-Authenticate" value is header (null when
// absent) of length bytes: 0 with *retry 1 when the request should be sent again with
// new credentials; Err_httpAuthFailed when there are none (no challenge, an
// unknown scheme, or credentials already refused), Err_outOfMemory.
[[nodiscard]] ErrorNumber HttpAuth_handleChallenge(HttpRequest* request, const char* header,
                                                   std::size_t length, int* retry);
// After an answer other than 401: keeps the request's block in the cache.
void HttpAuth_commit(HttpRequest* request);
// Drops the request's block.
void HttpAuth_release(HttpRequest* request);
// Frees the cache (client stop).
void HttpAuth_final(HttpClientState* state);

// The value of the "Authorization" line for the request as a new text, or
// null without credentials or memory. Digest draws a fresh client nonce.
char* HttpAuth_credentialsLine(HttpRequest* request);

// Base64 of length bytes (standard alphabet, '=' padding) as a new text.
char* HttpAuth_base64(const void* data, std::size_t length);

// The RC4 key of the stored credentials when the setting
// "Torvex_credentialsKey" (product key) does not give one: 64 characters.
inline constexpr char16_t HttpAuth_defaultCredentialsKey[] =
    u"Nimbo:stored-credentials/8f3a61c0d94e2b7a5c1f0e9d8b7a6c5d4e3f2a1b";

// Asks the user for credentials for the request's host and realm (without
// quotes): the previous ones pre-fill the question, else the stored ones
// (which also set the remember choice). 0 with new texts in *user and
// *password and *save 1 when they are to be remembered; Err_httpAuthFailed
// when refused, 46 on a stop request, Err_outOfMemory.
[[nodiscard]] ErrorNumber HttpAuth_promptCredentials(HttpRequest* request, const char* realm, int scheme,
                                                     const char* previousUser, const char* previousPassword,
                                                     char** user, char** password, int* save);

// The stored credentials (setting "Authentication": base64 of an RC4 cipher
// of records {host, realm with its quotes, user, password}). Load: the first
// record of the host (case ignored) and realm (exact); new texts, false when
// none. Save: replaces the record of host and realm by {user, password}, or
// removes it when user is null; a null host empties the store.
bool HttpAuth_loadCredentials(EngineContext* ctx, const char* host, const char* realm, char** user, char** password);
void HttpAuth_saveCredentials(EngineContext* ctx, const char* host, const char* realm, const char* user,
                              const char* password);
