// Registration of the Http and Cache scheme records, the HTTP client's start
// and stop.
#include "net/http/net_http.h"

#include "net/http/cache.h"
#include "net/http/http_client.h"
#include "net/http/http_scheme.h"
#include "net/vfs.h"

ErrorNumber NetHttp_registerSchemes(EngineContext* ctx)
{
    ERR_TRY(Vfs_registerScheme(ctx, VfsScheme_http, HttpScheme_record()));
    return Vfs_registerScheme(ctx, VfsScheme_cache, CacheScheme_record());
}

ErrorNumber NetHttp_start(EngineContext* ctx)
{
    ERR_TRY(HttpClient_init(ctx));
    ConnectionPool_readLimit(ctx);
    if (ErrorNumber err = CacheManager_build(ctx); err != 0) {
        HttpClient_final(ctx);
        return err;
    }
    CacheManager_setMaxSize(ctx);
    return Err_none;
}

void NetHttp_stop(EngineContext* ctx)
{
    // Entries hold Http handles: they go before the client.
    CacheManager_destroy(ctx);
    HttpClient_final(ctx);
}
