// The modules the engine's set-up calls that live on other layers. A module
// that is in the tree is called for real; until it is, a placeholder that
// succeeds and leaves its engine word zero keeps the set-up order runnable.
#pragma once

#include "platform/context.h"
#include "platform/error.h"

#if __has_include("graphics/surface.h")
#include "graphics/surface.h"
#else
// Chooses for each module, while compiling, between its real header and inline placeholders with
// the same signatures, so the set-up and tear-down code calls the same names either way. A start
// call returns an ErrorNumber, and the placeholders return Err_none, which lets a chain of start
// calls run through to its end. The matching stop calls do nothing, or clear the pointer the
// module would have kept in the context.
inline ErrorNumber Gfx_init(EngineContext*) { return Err_none; }
inline void Gfx_final(EngineContext*) {}
#endif

#if __has_include("net/url.h")
#include "net/url.h"
#define NIMBO_ENGINE_HAS_URL 1
#else
// Only the name is declared here, so code can pass Url pointers around but cannot look inside one.
struct Url;
inline ErrorNumber Url_init(EngineContext*) { return Err_none; }
inline void Url_final(EngineContext*) {}
// Defined as 0 rather than left undefined, so test it with #if and not with #ifdef.
#define NIMBO_ENGINE_HAS_URL 0
#endif

#if __has_include("net/vfs.h")
#include "net/vfs.h"
#else
inline ErrorNumber Vfs_init(EngineContext*) { return Err_none; }
inline void Vfs_final(EngineContext*) {}
inline ErrorNumber Vfs_applySettings(EngineContext*) { return Err_none; }
#endif

#if __has_include("runtime/inflate.h")
#include "runtime/inflate.h"
#else
inline ErrorNumber Inflater_start(EngineContext*) { return Err_none; }
inline void Inflater_stop(EngineContext*) {}
#endif

#if __has_include("runtime/charset.h")
#include "runtime/charset.h"
#else
inline ErrorNumber Charset_init(EngineContext*) { return Err_none; }
inline void Charset_final(EngineContext*) {}
#endif

#if __has_include("platform/socket.h")
#include "platform/socket.h"
#else
inline ErrorNumber PalSocket_startup(EngineContext*) { return Err_none; }
inline void PalSocket_cleanup(EngineContext*) {}
#endif

#if __has_include("net/cookie_jar.h")
#include "net/cookie_jar.h"
#else
inline ErrorNumber CookieJar_init(EngineContext*) { return Err_none; }
// Dereferences ctx, so unlike the placeholders with an unnamed argument it needs a valid context.
inline void CookieJar_final(EngineContext* ctx) { ctx->cookieJar = nullptr; }
#endif

#if __has_include("net/navigator.h")
#include "net/navigator.h"
#else
inline ErrorNumber Navigator_init(EngineContext*) { return Err_none; }
inline void Navigator_final(EngineContext* ctx) { ctx->navigator = nullptr; }
#endif

#if __has_include("graphics/gradient.h")
#include "graphics/gradient.h"
#else
inline ErrorNumber GradientCache_init(EngineContext*) { return Err_none; }
inline void GradientCache_final(EngineContext* ctx) { ctx->gradientCache = nullptr; }
#endif
