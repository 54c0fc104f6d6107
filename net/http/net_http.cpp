// The Http and Cache scheme records and the stand-ins of the cookie jar and
// the navigator.
#include "net/http/net_http.h"

#include "net/vfs.h"

namespace {

// Http reaches the network (flags 1); both gain their operations with the
// HTTP client and the cache manager.
constexpr VfsScheme k_httpScheme = {.name = "Http", .flags = 1};
constexpr VfsScheme k_cacheScheme = {.name = "Cache", .flags = 0};

}  // namespace

ErrorNumber NetHttp_registerSchemes()
{
    ERR_TRY(Vfs_registerScheme(VfsScheme_http, &k_httpScheme));
    return Vfs_registerScheme(VfsScheme_cache, &k_cacheScheme);
}

ErrorNumber CookieJar_init(EngineContext*)
{
    return Err_none;
}

void CookieJar_final(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->cookieJar = nullptr;
}

ErrorNumber Navigator_init(EngineContext*)
{
    return Err_none;
}

void Navigator_final(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->navigator = nullptr;
}
