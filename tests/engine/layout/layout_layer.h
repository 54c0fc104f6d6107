// Test support: an engine context set up only as far as the layout layer:
// the document layer's start (document_fixture.h), then graphics, the font
// engine over the bundled fonts, the gradient cache, the renderer and the
// view registry, and the style matcher and layout registered with the
// document representation. The suites of layout and of the layers that
// build on it without the engine library (display manager, HTML, forms)
// start this; their executables link no library above their own layer.
// The steps keep the order of the engine's own start; the teardown runs
// them back in reverse, each safe on a step that was never made.
#pragma once

#include "css/css_match.h"
#include "engine/layout/layout.h"
#include "engine/render/renderer.h"
#include "engine/render/view_registry.h"
#include "fonts/font_engine.h"
#include "graphics/gradient.h"
#include "graphics/surface.h"
#include "net/url.h"
#include "tests/engine/document/document_fixture.h"

// Fonts from fontsDirectory (a URL; the bundled fonts of the resource
// folder by default). A failed step leaves what it made for
// LayoutLayer_stop.
inline ErrorNumber LayoutLayer_start(EngineContext* ctx, const char16_t* fontsDirectory = u"file://resource/fonts/")
{
    ERR_TRY(DocumentLayer_start(ctx));
    ERR_TRY(Gfx_init(ctx));
    ERR_TRY(FontEngine_init(ctx));
    Url* fonts = Url_create(fontsDirectory);
    if (fonts == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = FontEngine_configure(ctx, fonts);
    Url_destroy(fonts);
    ERR_TRY(err);
    ERR_TRY(GradientCache_init(ctx));
    ERR_TRY(Css_registerMatcher(ctx));
    ERR_TRY(Layout_register(ctx));
    ERR_TRY(Renderer_init(ctx));
    return ViewRegistry_init(ctx);
}

inline void LayoutLayer_stop(EngineContext* ctx)
{
    // The documents' layout records go with the document context, before
    // the caches and fonts they point into.
    DocumentLayer_stopServices(ctx);
    Umo_Context_destroy(ctx);
    GradientCache_final(ctx);
    ViewRegistry_final(ctx);
    Renderer_final(ctx);
    FontEngine_final(ctx);
    Gfx_final(ctx);
    DocumentLayer_stop(ctx);
}
