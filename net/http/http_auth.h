// HTTP authentication: the challenge parser, Basic and Digest credentials
// lines, and the cache of accepted credentials keyed by scheme, host, port
// and realm.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/http/http_client.h"
#include "platform/error.h"

// A 401 that cannot be answered ends the load as a refused answer.
constexpr ErrorNumber Err_httpAuthFailed = Err_httpBadResponse;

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
