// Registration of the Http and Cache scheme records, the HTTP client's start
// and stop.
#include "net/http/net_http.h"

#include "net/http/http_client.h"
#include "net/http/http_scheme.h"
#include "net/vfs.h"

namespace {

// XXX: the Cache scheme gains its operations with the cache manager (issue 45).
constexpr VfsScheme k_cacheScheme = {.name = "Cache", .flags = 0};

}  // namespace

ErrorNumber NetHttp_registerSchemes()
{
    ERR_TRY(Vfs_registerScheme(VfsScheme_http, HttpScheme_record()));
    return Vfs_registerScheme(VfsScheme_cache, &k_cacheScheme);
}

ErrorNumber NetHttp_start(EngineContext* ctx)
{
    ERR_TRY(HttpClient_init(ctx));
    ConnectionPool_readLimit(ctx);
    return Err_none;
}

void NetHttp_stop(EngineContext* ctx)
{
    HttpClient_final(ctx);
}
