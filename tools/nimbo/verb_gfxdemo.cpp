// nimbo gfxdemo OUT.png [LEVEL]: draws the demo sheet of fills, strokes,
// dashes and masks and writes it as a PNG file for people to look at.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "tools/nimbo/gfx_sheet.h"
#include "tools/nimbo/verbs.h"

namespace {

const char kSheet[] =
#include "demo_sheet.inc"
    ;

}  // namespace

int Verb_gfxdemo(int argc, char** argv)
{
    if (argc < 1 || argc > 2) {
        std::fprintf(stderr, "usage: nimbo gfxdemo OUT.png [LEVEL 0-3]\n");
        return 2;
    }
    const int level = argc == 2 ? std::atoi(argv[1]) : -1;
    if (argc == 2 && (level < 0 || level > 3)) {
        std::fprintf(stderr, "nimbo gfxdemo: LEVEL must be 0 to 3\n");
        return 2;
    }
    EngineContext ctx;
    if (Gfx_init(&ctx) != 0) {
        std::fprintf(stderr, "nimbo gfxdemo: out of memory\n");
        return 1;
    }
    GfxBitmap* sheet = nullptr;
    std::string message;
    ErrorNumber err = GfxSheet_draw(&ctx, kSheet, level, &sheet, &message);
    if (err)
        std::fprintf(stderr, "nimbo gfxdemo: error %u (%s)\n", err, message.c_str());
    else if ((err = GfxBitmap_writePng(&ctx, sheet, argv[0])) != 0)
        std::fprintf(stderr, "nimbo gfxdemo: cannot write %s (error %u)\n", argv[0], err);
    GfxBitmap_release(sheet);
    Gfx_final(&ctx);
    return err ? 1 : 0;
}
