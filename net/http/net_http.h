// The network half of URL access, above the stream layer: the Http and Cache
// scheme records, the HTTP client's start and stop, and the cookie jar's
// entry points the client calls.
#pragma once

#include "net/http/navigator.h"
#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"

// Registers the Http and Cache scheme records at their fixed indexes in the
// stream layer (process-wide, idempotent). Vfs_registerScheme's errors.
[[nodiscard]] ErrorNumber NetHttp_registerSchemes();

// Starts the HTTP client on a started stream layer (HttpClient_init) and
// reads the pool limit. Errors of HttpClient_init.
[[nodiscard]] ErrorNumber NetHttp_start(EngineContext* ctx);
// Stops the client; safe when it never started.
void NetHttp_stop(EngineContext* ctx);

// XXX: the cookie jar comes with the cookie module (issue 44). Until then
// these keep no cookies: the jar's engine word stays null, requests carry no
// "Cookie" line and the "Set-Cookie" lines of answers are dropped.
[[nodiscard]] ErrorNumber CookieJar_init(EngineContext* ctx);
void CookieJar_final(EngineContext* ctx);
// The "Cookie" header value for url (new text in *value, null for none).
[[nodiscard]] ErrorNumber CookieJar_header(EngineContext* ctx, const Url* url, int secure, int ask, char** value);
// Takes one "Set-Cookie:" line of an answer to url.
[[nodiscard]] ErrorNumber CookieJar_storeResponse(EngineContext* ctx, const Url* url, const char* line, int ask);
