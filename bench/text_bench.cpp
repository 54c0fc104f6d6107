// Text drawing speed: 100,000 characters of 10 pt DejaVu Sans at 96 dpi
// (1,000 lines of 100) into an RGB565 surface, with the glyph caches cold
// (emptied before each pass) and warm, against FreeType with cairo drawing
// the same lines into an RGB16_565 image surface (no hinting, grey
// anti-aliasing, as the engine draws), with a fresh face for the cold pass
// whose opening is not timed.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "fonts/sfnt.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "platform/heap.h"

namespace {

// Both sides open this one file, so the engine and FreeType draw the same outlines. A failed open
// aborts the run instead of timing nothing.
const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Derived numbers used below: kHeight / kLineHeight is 40, so the drawing loops cycle through 39
// baselines, and kLines * kLineLength is the 100,000 characters reported for each pass.
constexpr int kWidth = 800, kHeight = 600, kLineHeight = 15, kLines = 1000, kLineLength = 100;
// 10 points at 96 dpi is 10 / 72 * 96 = 13.33 pixels. The engine gets the size in points, cairo in
// pixels.
constexpr double kPoints = 10, kDpi = 96;

// Plain ASCII on purpose of both consumers: Engine widens each char to one UTF-16 unit and cairo
// reads the same bytes as UTF-8. A non-ASCII character here would make the two sides draw
// different text.
const char kProse[] =
    "The quick brown fox jumps over the lazy dog, while pack my box with five dozen liquor jugs "
    "sits on the shelf; sphinx of black quartz, judge my vow! Amazingly few discotheques provide "
    "jukeboxes (1234567890). How vexingly quick daft zebras jump? Waltz, bad nymph, for quick jigs vex. ";

// 1,000 lines of 100 characters cut from the prose.
const std::vector<std::string>& lines()
{
    // Built on the first call and then shared, so every benchmark draws the same strings and later
    // passes pay nothing for making them.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        const std::string prose = kProse;
        // Lives outside the loop: each line goes on where the one before stopped, so lines start
        // at different places in the prose.
        std::size_t at = 0;
        for (int i = 0; i < kLines; ++i) {
            std::string line;
            while (line.size() < kLineLength) {
                line.push_back(prose[at]);
                at = (at + 1) % prose.size();
            }
            v.push_back(line);
        }
        return v;
    }();
    return all;
}

// ---------------------------------------------------------------------------
// The engine

struct Engine {
    // Held by value and set up first. The other handles are made through it, so the destructor
    // finalises it last.
    EngineContext ctx;
    // The array comes from Sfnt_openFile and has two layers to free: each face with Font_destroy,
    // then the array itself with Heap_free.
    Font** faces = nullptr;
    std::uint32_t faceCount = 0;
    FontInstance* instance = nullptr;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    TextPaint paint;
    // UTF-16 copies of lines(), made once in the constructor so that the conversion stays out of
    // the timed passes.
    std::vector<std::u16string> text;

    Engine()
    {
        // The chain stops at the first call that returns non-zero, and each call relies on those
        // before it: the contexts come before the font, the font before its instance, the bitmap
        // before its surface. Only the first face of the file is opened.
        if (Gfx_init(&ctx) || FontEngine_init(&ctx) || FontEngine_setCacheSizes(&ctx, 256, 256) ||
            Sfnt_openFile(&ctx, kFontPath, &faces, &faceCount) ||
            FontEngine_openFontSet(&ctx, faces, 1, nullptr, &instance) ||
            GfxBitmap_create(&bitmap, kWidth, kHeight, PixelFormat_rgb565, static_cast<std::uint32_t>(kDpi)) ||
            GfxSurface_createForBitmap(&ctx, &surface, bitmap))
            std::abort();
        (void)GfxSurface_fillColour(surface, 0xFFFFFFFFu);
        // Opaque black on the white ground, the same colours as Peer uses.
        TextPaint_setSolid(&paint, surface, 0xFF000000u, 255);
        for (const std::string& line : lines())
            text.emplace_back(line.begin(), line.end());
    }
    // Tears down from the users to the used: the run before the font instance it was built with,
    // the instance before its faces, the surface before its bitmap, and the two contexts at the
    // end.
    ~Engine()
    {
        FontEngine_releaseMeasuredRun(&run);
        FontEngine_closeFont(instance);
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        for (std::uint32_t i = 0; i < faceCount; ++i)
            Font_destroy(faces[i]);
        Heap_free(faces);
        FontEngine_final(&ctx);
        Gfx_final(&ctx);
    }
    // One pass over all lines with a single transform whose ty alone changes, so a pass measures
    // text drawing and hardly anything else.
    void drawAll()
    {
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        // Positions are 16.16 fixed-point inches, so a pixel is 65536 / 96 units: the 4 pixel left
        // margin becomes 2730 after truncation.
        t.tx = static_cast<std::int32_t>(4 * 65536 / kDpi);
        for (int i = 0; i < kLines; ++i) {
            const int y = kHeight - kLineHeight * (1 + i % (kHeight / kLineHeight - 1));
            t.ty = static_cast<std::int32_t>(y * 65536 / kDpi);
            // The size is 16.16 points, 10 * 65536 = 655360. An error aborts, since a pass that
            // draws nothing would look very fast.
            if (FontEngine_drawText(instance, static_cast<std::int32_t>(kPoints * 65536), 0, nullptr,
                                    text[i].data(), kLineLength, 0, 0, &t, nullptr, &paint) != 0)
                std::abort();
        }
    }
    // As a line layout does: each line measured against the width, then drawn.
    void measureAndDrawAll()
    {
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        t.tx = static_cast<std::int32_t>(4 * 65536 / kDpi);
        const std::int32_t size = static_cast<std::int32_t>(kPoints * 65536);
        // 800 pixels less a 4 pixel margin on both sides: 792 * 65536 / 96 = 540672 in 16.16
        // inches.
        const std::int32_t width = static_cast<std::int32_t>((kWidth - 8) * 65536 / kDpi);
        for (int i = 0; i < kLines; ++i) {
            const int y = kHeight - kLineHeight * (1 + i % (kHeight / kLineHeight - 1));
            t.ty = static_cast<std::int32_t>(y * 65536 / kDpi);
            std::uint32_t fit = 0;
            std::int32_t box[4];
            // The order matters: measuring fills fit, and the draw then takes only that many
            // characters. The || keeps the draw from running with an unset fit after a failed
            // measure.
            if (FontEngine_measureText(instance, size, 0, nullptr, width, text[i].data(), kLineLength, 0, 0, &fit,
                                       box) != 0 ||
                FontEngine_drawText(instance, size, 0, nullptr, text[i].data(), fit, 0, 0, &t, nullptr, &paint) != 0)
                std::abort();
        }
    }
    // Does the work of measureAndDrawAll, but the text goes in once, into run, and both the
    // measuring and the drawing read from there.
    void measuredRunAll()
    {
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        t.tx = static_cast<std::int32_t>(4 * 65536 / kDpi);
        const TextRunStyle style = {static_cast<std::int32_t>(kPoints * 65536), 0, nullptr, 0, 0};
        const std::int32_t width = static_cast<std::int32_t>((kWidth - 8) * 65536 / kDpi);
        for (int i = 0; i < kLines; ++i) {
            const int y = kHeight - kLineHeight * (1 + i % (kHeight / kLineHeight - 1));
            t.ty = static_cast<std::int32_t>(y * 65536 / kDpi);
            std::uint32_t fit = 0;
            std::int32_t box[4];
            // Build, measure, draw: each step uses what the one before it left in run or fit, and
            // the chain stops at the first error.
            if (FontEngine_buildMeasuredRun(instance, &style, text[i].data(), kLineLength, &run) != 0 ||
                FontEngine_measureRun(&run, width, &fit, box) != 0 ||
                FontEngine_drawMeasuredRun(&run, fit, &t, nullptr, &paint) != 0)
                std::abort();
        }
    }
    // A member so that all lines and passes reuse the same run, which the destructor releases
    // once. It starts zeroed because the destructor releases it even in benchmarks that build no
    // run.
    MeasuredRun run = {};
};

// The pass before the loop fills the glyph caches untimed, so the timed passes find them warm.
void BM_EngineTextWarm(benchmark::State& state)
{
    Engine e;
    e.drawAll();
    for (auto _ : state)
        e.drawAll();
    // One item is one character, so the reported items per second are characters per second.
    state.SetItemsProcessed(state.iterations() * kLines * kLineLength);
}
BENCHMARK(BM_EngineTextWarm)->Unit(benchmark::kMillisecond);

void BM_EngineTextCold(benchmark::State& state)
{
    Engine e;
    for (auto _ : state) {
        // Setting the same sizes as the constructor did is what empties the caches. It sits inside
        // the timed loop, so its cost counts towards the cold figure.
        if (FontEngine_setCacheSizes(&e.ctx, 256, 256) != 0)
            std::abort();
        e.drawAll();
    }
    state.SetItemsProcessed(state.iterations() * kLines * kLineLength);
}
BENCHMARK(BM_EngineTextCold)->Unit(benchmark::kMillisecond);

void BM_EngineTextMeasureAndDraw(benchmark::State& state)
{
    Engine e;
    // Untimed warm-up, so that the result can be set beside BM_EngineTextWarm and the difference
    // read as the cost of measuring.
    e.measureAndDrawAll();
    for (auto _ : state)
        e.measureAndDrawAll();
    state.SetItemsProcessed(state.iterations() * kLines * kLineLength);
}
BENCHMARK(BM_EngineTextMeasureAndDraw)->Unit(benchmark::kMillisecond);

// The same lines, each built once into a measured run that is measured and
// then drawn.
void BM_EngineTextMeasuredRun(benchmark::State& state)
{
    Engine e;
    e.measuredRunAll();
    for (auto _ : state)
        e.measuredRunAll();
    state.SetItemsProcessed(state.iterations() * kLines * kLineLength);
}
BENCHMARK(BM_EngineTextMeasuredRun)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// FreeType with cairo

struct Peer {
    FT_Library library = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_font_face_t* face = nullptr;

    Peer()
    {
        if (FT_Init_FreeType(&library))
            std::abort();
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kWidth, kHeight);
        cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_font_options_t* o = cairo_font_options_create();
        // Without hinting and with grey anti-aliasing cairo does the kind of work the engine does.
        // The context keeps its own copy of the options, so they can be destroyed right after
        // being set.
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, o);
        cairo_font_options_destroy(o);
        // Needs library and cr, so it comes last.
        newFace();
    }
    ~Peer()
    {
        cairo_destroy(cr);
        cairo_font_face_destroy(face);
        cairo_surface_destroy(surface);
        // Cairo's caches can still hold scaled fonts, and through them the face. Dropping them
        // here lets FT_Done_Face run while the library is still alive, so this must stay before
        // FT_Done_FreeType.
        cairo_debug_reset_static_data();
        FT_Done_FreeType(library);
    }
    // A new face: its scaled fonts start with empty glyph caches. The face
    // goes with the cairo face that holds it.
    void newFace()
    {
        FT_Face ft;
        if (FT_New_Face(library, kFontPath, 0, &ft))
            std::abort();
        cairo_font_face_t* next = cairo_ft_font_face_create_for_ft_face(ft, 0);
        // Cairo identifies user data by the address of the key, so the key must be static; its
        // content is unused.
        static const cairo_user_data_key_t key{};
        // Ties the FreeType face to the cairo face: it is closed when cairo drops the last
        // reference, which can be later than the destroy call below if a scaled font still uses
        // it.
        cairo_font_face_set_user_data(next, &key, ft, [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); });
        cairo_set_font_face(cr, next);
        // Cairo's unit here is the pixel: 10 / 72 * 96 = 13.33.
        cairo_set_font_size(cr, kPoints / 72 * kDpi);
        // The context has already switched to the new face, so the old one can go. On the first
        // call face is null, which cairo accepts.
        cairo_font_face_destroy(face);
        face = next;
    }
    void drawAll()
    {
        for (int i = 0; i < kLines; ++i) {
            const int y = kLineHeight * (1 + i % (kHeight / kLineHeight - 1));
            cairo_move_to(cr, 4, y);
            cairo_show_text(cr, lines()[i].c_str());
        }
        // Finishes any pending drawing, so that it is counted in the pass that asked for it.
        cairo_surface_flush(surface);
    }
};

void BM_CairoTextWarm(benchmark::State& state)
{
    Peer p;
    p.drawAll();
    for (auto _ : state)
        p.drawAll();
    state.SetItemsProcessed(state.iterations() * kLines * kLineLength);
}
BENCHMARK(BM_CairoTextWarm)->Unit(benchmark::kMillisecond);

void BM_CairoTextCold(benchmark::State& state)
{
    Peer p;
    for (auto _ : state) {
        // Opening and parsing the font file is not timed: the engine's cold
        // pass keeps its parsed font and only empties its glyph caches.
        state.PauseTiming();
        p.newFace();
        state.ResumeTiming();
        p.drawAll();
    }
    state.SetItemsProcessed(state.iterations() * kLines * kLineLength);
}
BENCHMARK(BM_CairoTextCold)->Unit(benchmark::kMillisecond);

}  // namespace
