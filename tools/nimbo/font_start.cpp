// The fonts every nimbo verb that lays out or draws text starts with (see
// font_start.h).
#include "tools/nimbo/font_start.h"

#include "fonts/font_engine.h"
#include "fonts/font_map.h"
#include "net/url.h"

ErrorNumber NimboFonts_scanSystem(EngineContext* ctx)
{
    return FontEngine_scanSystemFonts(ctx);
}

ErrorNumber NimboFonts_configure(EngineContext* ctx)
{
    Url* directory = Url_create(u"file://resource/fonts/");
    ErrorNumber err = directory != nullptr ? FontEngine_configure(ctx, directory) : ErrorNumber{Err_outOfMemory};
    Url_destroy(directory);
    return err != 0 ? err : NimboFonts_scanSystem(ctx);
}
