// nimbo gfxdemo OUT.png [LEVEL]: draws the demo sheet of fills, strokes,
// dashes and masks and writes it as a PNG file for people to look at.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "tools/nimbo/gfx_sheet.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

const char kSheet[] =
#include "demo_sheet.inc"
    ;

}  // namespace

int Verb_gfxdemo(int argc, char** argv)
{
    if (argc < 1 || argc > 2)
        return NimboArg_bad("gfxdemo", "takes OUT.png and an optional LEVEL");
    long long level = -1;
    if (argc == 2 && !NimboArg_integer("gfxdemo", "LEVEL", argv[1], 0, 3, &level))
        return 2;
    EngineContext ctx;
    if (ErrorNumber err = Gfx_init(&ctx); err != 0)
        return NimboError_report("gfxdemo", "starting the graphics layer", err);
    GfxBitmap* sheet = nullptr;
    std::string message;
    ErrorNumber err = GfxSheet_draw(&ctx, kSheet, static_cast<int>(level), &sheet, &message);
    if (err)
        NimboError_report("gfxdemo", ("drawing the sheet (" + message + ")").c_str(), err);
    else if ((err = GfxBitmap_writePng(&ctx, sheet, argv[0])) != 0)
        NimboOutput_reportWrite("gfxdemo", argv[0], err);
    GfxBitmap_release(sheet);
    Gfx_final(&ctx);
    return err ? 1 : 0;
}
