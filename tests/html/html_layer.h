// Test support: a context started as far as the HTML layer: the layers to
// the image manager (tests/image/image_layer.h: layout, fonts, the
// renderer and pictures), then the main queue's window timer (page
// refreshes), the network client (sockets, the HTTP and archive schemes,
// cookies and the navigator) and an importer registry holding only this
// layer's importers (HTML, MHTML, plain text). The steps keep the order of
// the engine's own start; the teardown runs them back in reverse. No form
// controls and no script host: pages whose controls matter start the same
// steps over the forms layer (HtmlLayer_startOn), and the suites that need
// the script host or frames are the engine's.
#pragma once

#include "engine/document/importer.h"
#include "html/html_import.h"
#include "html/html_load.h"
#include "html/text_import.h"
#include "net/http/cookie.h"
#include "net/http/navigator.h"
#include "net/http/net_http.h"
#include "net/mime/mime_archive.h"
#include "platform/socket.h"
#include "runtime/timer.h"
#include "tests/engine/document/layers_fixture.h"
#include "tests/image/image_layer.h"

// The HTML layer's steps over the layers Below starts.
template <LayersStart Below>
ErrorNumber HtmlLayer_startOn(EngineContext* ctx)
{
    ERR_TRY(Below(ctx));
    ERR_TRY(EngineTimer_startWindowTimer(ctx, ctx->mainQueue));
    ERR_TRY(NetHttp_registerSchemes(ctx));
    ERR_TRY(MimeArchive_registerScheme(ctx));
    ERR_TRY(PalSocket_startup(ctx));
    ERR_TRY(NetHttp_start(ctx));
    ERR_TRY(CookieJar_init(ctx));
    ERR_TRY(Navigator_init(ctx));
    ERR_TRY(Importer_createRegistry(ctx, &ctx->importers));
    ERR_TRY(Importer_register(ctx, HtmlImport_register));
    ERR_TRY(Importer_register(ctx, TextImport_register));
    ERR_TRY(Importer_register(ctx, MhtmlImport_register));
    // The loader's settings read once, as a started engine's modules read
    // theirs: the settings store then holds the product's "Core" section,
    // which the first page load would otherwise write.
    HtmlLoadSettings settings{};
    HtmlLoadSettings_read(ctx, &settings);
    return Err_none;
}

template <LayersStop Below>
void HtmlLayer_stopOn(EngineContext* ctx)
{
    (void)EngineTimer_stopWindowTimer(ctx);
    // The documents go while the network client is still there.
    ImageManager_stopThreads(ctx);
    DocumentLayer_stopServices(ctx);
    ImageManager_joinThreads(ctx);
    Umo_Context_destroy(ctx);
    Importer_destroyRegistry(ctx, ctx->importers);
    ctx->importers = nullptr;
    CookieJar_final(ctx);
    NetHttp_stop(ctx);
    Navigator_final(ctx);
    Below(ctx);
    PalSocket_cleanup(ctx);
}

inline ErrorNumber HtmlLayer_start(EngineContext* ctx)
{
    return HtmlLayer_startOn<ImageLayer_start>(ctx);
}

inline void HtmlLayer_stop(EngineContext* ctx)
{
    HtmlLayer_stopOn<ImageLayer_stop>(ctx);
}

using HtmlLayerFixture = LayersFixture<HtmlLayer_start, HtmlLayer_stop>;
