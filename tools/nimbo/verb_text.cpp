// nimbo text "STRING" OUT.png: draws a run of text at a few sizes through the
// font engine's fallback chain and writes the picture as a PNG file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_engine.h"
#include "fonts/font_map.h"
#include "fonts/glyph_run.h"
#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

constexpr std::uint32_t kDpi = 96;
constexpr std::int32_t kSizes[] = {10, 14, 20, 32};  // points
constexpr int kMargin = 8;

struct Run {
    EngineContext ctx;
    FontInstance* instance = nullptr;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    ~Run()
    {
        FontEngine_closeFont(instance);
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        FontEngine_final(&ctx);
        Gfx_final(&ctx);
        Vfs_final(&ctx);
        Pal_final(&ctx);
    }
};

// The engine's fonts as the program reads them (its font map and the
// system font folders) and an instance of the default family: its face,
// then the fallback families matching found, then the spaces font.
ErrorNumber openChain(Run* run)
{
    EngineContext* ctx = &run->ctx;
    ErrorNumber e = Pal_init(ctx);
    if (e == 0)
        e = Vfs_init(ctx);
    if (e == 0)
        e = Gfx_init(ctx);
    if (e == 0)
        e = FontEngine_init(ctx);
    if (e != 0)
        return e;
    e = NimboFonts_configure(ctx);
    if (e != 0)
        return e;
    const char16_t* families[] = {u"sans-serif"};
    return FontEngine_openFont(ctx, families, 1, FontStyle_regular, nullptr, &run->instance);
}

std::int32_t toPixels(std::int64_t inch16)
{
    return static_cast<std::int32_t>((inch16 * kDpi + 65535) / 65536);
}

}  // namespace

int Verb_text(int argc, char** argv)
{
    if (argc != 2)
        return NimboArg_bad("text", "takes a STRING and OUT.png");
    if (argv[0][0] == '\0')
        return NimboArg_bad("text", "STRING is empty: nothing to draw");
    const std::u16string text = NimboText_toUtf16(argv[0]);
    const auto length = static_cast<std::uint32_t>(text.size());
    Run run;
    ErrorNumber e = openChain(&run);
    if (e != 0)
        return NimboError_report("text", "opening the default font and its fallbacks", e);
    // Measure every line first: the picture is as wide as the widest.
    std::int32_t width = 1, height = kMargin;
    std::int32_t tops[std::size(kSizes)], bottoms[std::size(kSizes)];
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        std::int32_t box[4];
        e = FontEngine_measureText(run.instance, kSizes[i] * 65536, 0, nullptr, 0x7FFFFFFF, text.data(), length, 0,
                                   0, nullptr, box);
        if (e != 0)
            return NimboError_report("text", "measuring the text", e);
        width = std::max(width, toPixels(box[2]));
        tops[i] = toPixels(box[3]);
        bottoms[i] = toPixels(-box[1]);
        height += tops[i] + bottoms[i] + kMargin;
    }
    width += 2 * kMargin;
    if ((e = GfxBitmap_create(&run.bitmap, width, height, PixelFormat_rgb565, kDpi)) != 0 ||
        (e = GfxSurface_createForBitmap(&run.ctx, &run.surface, run.bitmap)) != 0 ||
        (e = GfxSurface_fillColour(run.surface, 0xFFFFFFFFu)) != 0)
        return NimboError_report("text", "making the picture", e);
    TextPaint paint;
    TextPaint_setSolid(&paint, run.surface, 0xFF000000u, 255);
    std::int32_t y = height - kMargin;  // pixels from the bottom
    for (std::size_t i = 0; i < std::size(kSizes) && e == 0; ++i) {
        y -= tops[i];
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        t.tx = static_cast<std::int32_t>(std::int64_t{kMargin} * 65536 / kDpi);
        t.ty = static_cast<std::int32_t>(std::int64_t{y} * 65536 / kDpi);
        e = FontEngine_drawText(run.instance, kSizes[i] * 65536, RunFlag_kerning, nullptr, text.data(), length, 0, 0,
                                &t, nullptr, &paint);
        y -= bottoms[i] + kMargin;
    }
    if (e != 0)
        return NimboError_report("text", "drawing the text", e);
    if ((e = GfxBitmap_writePng(&run.ctx, run.bitmap, argv[1])) != 0)
        return NimboOutput_reportWrite("text", argv[1], e);
    return 0;
}
