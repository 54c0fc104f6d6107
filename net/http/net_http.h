// The network half of URL access, above the stream layer: the Http and Cache
// scheme records, the cookie jar and the navigator. Fonts and everything else
// that only reads local URLs link the stream layer without this library.
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Registers the Http and Cache scheme records at their fixed indexes in the
// stream layer (process-wide, idempotent). Vfs_registerScheme's errors.
[[nodiscard]] ErrorNumber NetHttp_registerSchemes();

// XXX: the HTTP client, the cookie jar and the navigator are built later. Until
// then the scheme records open nothing (769) and these leave their engine
// words null.
[[nodiscard]] ErrorNumber CookieJar_init(EngineContext* ctx);
void CookieJar_final(EngineContext* ctx);
[[nodiscard]] ErrorNumber Navigator_init(EngineContext* ctx);
void Navigator_final(EngineContext* ctx);
