// The network half of URL access, above the stream layer: the Http and Cache
// scheme records, the HTTP client's start and stop; the cookie jar's entry
// points the client calls come from cookie.h.
#pragma once

#include "net/http/cookie.h"
#include "net/http/navigator.h"
#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"

// Registers the Http and Cache scheme records at their fixed indexes in the
// engine's stream layer (idempotent). Vfs_registerScheme's errors.
[[nodiscard]] ErrorNumber NetHttp_registerSchemes(EngineContext* ctx);

// Starts the HTTP client on a started stream layer (HttpClient_init), reads
// the pool limit, and builds the cache manager with its memory budget from
// the settings. Errors of HttpClient_init and CacheManager_build.
[[nodiscard]] ErrorNumber NetHttp_start(EngineContext* ctx);
// Destroys the cache and stops the client; safe when they never started.
void NetHttp_stop(EngineContext* ctx);
