// Display-list rendering speed: 10,000 mixed items (boxes with borders and
// backgrounds, 10 pt text runs of DejaVu Sans, filled and stroked paths)
// into a 1280 x 800 RGB565 view at 96 dpi through the renderer, against
// cairo drawing the same shapes and text into an RGB16_565 image surface
// (grey anti-aliasing, no hinting, as the engine draws).
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/render/renderer.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "fonts/sfnt.h"
#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "platform/heap.h"

namespace {

// Times two drawers over one pseudo-random list of shapes. shapes() builds the list once per
// process, and wanted() picks the same subset of it for both sides from the benchmark argument.
// Engine turns the chosen shapes into linked render items in its constructor, so its drawAll only
// clears and renders, while Peer walks the shapes and issues cairo calls on every pass. Shapes are
// in pixels with y down; Engine converts them to 16.16 inches with y up, and Peer uses them as
// they are. Each benchmark sets up and draws once before its timed loop.
const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kWidth = 1280, kHeight = 800, kItems = 10000;
constexpr double kDpi = 96, kPoints = 10;

// shapes() indexes this table with next() % 20, so that number has to change together with the
// count of words.
const char* const kWords[] = {"quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog", "sphinx", "of",
                              "black", "quartz", "judge", "my", "vow", "pack", "box", "with", "five", "dozen"};

// The shared description of one item, in pixels (y down) and 0xRRGGBB.
struct Shape {
    // Not every kind uses every field: text takes x, y as the start of its baseline and ignores w,
    // h, fill and border; a triangle uses only fill for its colour, and a ring only line.
    enum Kind { box, text, triangle, ring } kind;
    double x, y, w, h;
    std::uint32_t fill, line;
    double border;
    std::string words;
};

std::uint32_t g_seed = 12345;
// A linear congruential generator whose unsigned product wraps modulo 2^32. The low 8 bits are
// dropped because they repeat with short periods, leaving 24 bits. From the seed 12345 the first
// state is 87628868 and the first result 342300.
std::uint32_t next()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// The order of the next() calls defines the list: adding, removing or swapping one changes every
// later item, and timings are then no longer comparable with earlier runs. The static local makes
// both sides see identical shapes.
const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all = [] {
        std::vector<Shape> v;
        for (int i = 0; i < kItems; ++i) {
            Shape s{};
            const std::uint32_t k = next() % 10;
            // Of ten values, 0 to 3 give a box, 4 to 7 text, 8 a triangle and 9 a ring. The first
            // draw, 342300 % 10 = 0, makes item 0 a box.
            s.kind = k < 4 ? Shape::box : k < 8 ? Shape::text : k < 9 ? Shape::triangle : Shape::ring;
            // x + w is at most 1179 + 99 = 1278, inside the width, but y + h can reach 759 + 59 =
            // 818, so some shapes are cut by the lower edge.
            s.x = next() % (kWidth - 100);
            s.y = next() % (kHeight - 60) + 20;
            s.w = 20 + next() % 80;
            s.h = 12 + next() % 48;
            s.fill = next() & 0xFFFFFF;
            // The mask keeps each channel at 127 or below, so text, borders and rings stay dark
            // against the white background.
            s.line = next() & 0x7F7F7F;
            // Borders are 1 to 3 pixels; with h at least 12, the inside of a box keeps at least 6
            // pixels of height.
            s.border = 1 + next() % 3;
            if (s.kind == Shape::text) {
                for (int n = 0; n < 4; ++n) {
                    s.words += kWords[next() % 20];
                    s.words += ' ';
                }
            }
            v.push_back(s);
        }
        return v;
    }();
    return all;
}

bool wanted(const Shape& s, int only)
{
    switch (only) {
    case 1: return s.kind == Shape::box;
    case 2: return s.kind == Shape::text;
    case 3: return s.kind == Shape::triangle || s.kind == Shape::ring;
    default: return true;
    }
}

// Pixels to inches in 16.16 fixed point, truncated towards zero: 96 px gives 65536, and 2 px gives
// 1365.
std::int32_t inch(double px)
{
    return static_cast<std::int32_t>(px * 65536 / kDpi);
}

// Adds an opaque alpha byte above the 0xRRGGBB value.
ItemColour colourOf(std::uint32_t rgb)
{
    return 0xFF000000u | rgb;
}

// ---------------------------------------------------------------------------
// The engine

struct Engine {
    EngineContext ctx;
    Font** faces = nullptr;
    std::uint32_t faceCount = 0;
    FontInstance* instance = nullptr;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    // Text items point at font and path items at fill or stroke, all members of this object, so an
    // Engine must stay where it was constructed.
    TextFont font{};
    PathOutline fill{0, 0, {}};
    PathOutline stroke{};
    std::vector<BoxItem> boxes;
    // order and the next links hold raw pointers into these vectors, and text items point at the
    // characters in strings. None of the four may reallocate once an item has been added.
    std::vector<TextItem> texts;
    std::vector<PathItem> paths;
    std::vector<std::u16string> strings;
    std::vector<RenderItem*> order;
    RenderSettings settings = RenderSettings_defaults;

    // only: 0 every item, 1 boxes, 2 text runs, 3 paths.
    explicit Engine(int only = 0)
    {
        // The chain runs left to right and stops at the first non-zero result; later calls use
        // what earlier ones produced, such as faces and bitmap. Only the first face is opened.
        if (Gfx_init(&ctx) || FontEngine_init(&ctx) || FontEngine_setCacheSizes(&ctx, 256, 256) ||
            Renderer_init(&ctx) || Sfnt_openFile(&ctx, kFontPath, &faces, &faceCount) ||
            FontEngine_openFontSet(&ctx, faces, 1, nullptr, &instance) ||
            GfxBitmap_create(&bitmap, kWidth, kHeight, PixelFormat_rgb565, static_cast<std::uint32_t>(kDpi)) ||
            GfxSurface_createForBitmap(&ctx, &surface, bitmap))
            std::abort();
        font = {0, static_cast<std::int32_t>(kPoints * 65536), instance, nullptr, 0, 0};
        stroke = {1, 0, {GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt), inch(2), 0, 0, 0, nullptr}};
        settings.flags |= RenderSettings_noStopPolling;
        const auto& all = shapes();
        // Each shape adds at most one element to each vector, so reserving the full count rules
        // out reallocation, even when only one kind is wanted.
        boxes.reserve(all.size());
        texts.reserve(all.size());
        paths.reserve(all.size());
        strings.reserve(all.size());
        for (const Shape& s : all) {
            if (!wanted(s, only))
                continue;
            // The upper edge measured from the bottom of the view: s.y = 20 gives 780, and the
            // lower edge is then 780 - s.h. For text this is the baseline.
            const double top = kHeight - s.y;  // y up
            if (s.kind == Shape::box) {
                BoxItem b{};
                b.header.cls = &BoxItem_class;
                // The box is the area inside the borders. With x = 100, w = 50 and a border of 2
                // it spans 102 to 148, the same rectangle Peer fills.
                b.header.box = {inch(s.x + s.border), inch(top - s.h + s.border), inch(s.x + s.w - s.border),
                                inch(top - s.border)};
                b.left = b.top = b.right = b.bottom = {BorderStyle_solid, colourOf(s.line), inch(s.border)};
                b.background = {Paint_solid, colourOf(s.fill)};
                boxes.push_back(b);
                order.push_back(&boxes.back().header);
            } else if (s.kind == Shape::text) {
                // The words are plain ASCII, so widening each char gives exactly one UTF-16 unit.
                strings.emplace_back(s.words.begin(), s.words.end());
                TextItem t{};
                t.header.cls = &TextItem_class;
                t.header.dx = inch(s.x);
                t.header.dy = inch(top);
                t.length = static_cast<std::uint32_t>(strings.back().size());
                t.font = &font;
                t.colour = colourOf(s.line);
                t.text = strings.back().data();
                texts.push_back(t);
                order.push_back(&texts.back().header);
            } else {
                GfxPath* p = nullptr;
                if (GfxPath_create(&p, 0x10000))
                    std::abort();
                if (s.kind == Shape::triangle) {
                    (void)GfxPath_moveTo(p, inch(s.x), inch(top - s.h));
                    (void)GfxPath_lineTo(p, inch(s.x + s.w), inch(top - s.h));
                    (void)GfxPath_lineTo(p, inch(s.x + s.w / 2), inch(top));
                    (void)GfxPath_close(p);
                } else {
                    // The arc's start and end are both the middle of the right edge, matching
                    // Peer's ellipse, which runs from angle 0 to 2 pi.
                    const Rect r{inch(s.x), inch(top - s.h), inch(s.x + s.w), inch(top)};
                    (void)GfxPath_addArc(p, &r, r.x1, (r.y0 + r.y1) / 2, r.x1, (r.y0 + r.y1) / 2);
                }
                PathItem item{};
                item.header.cls = &PathItem_class;
                item.path = p;
                item.outline = s.kind == Shape::triangle ? &fill : &stroke;
                item.paint = {Paint_solid, colourOf(s.kind == Shape::triangle ? s.fill : s.line)};
                paths.push_back(item);
                order.push_back(&paths.back().header);
            }
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            // Links the items in drawing order, ending with null. Bounds are computed here once,
            // since the items do not change between passes.
            order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
            if (RenderItem_updateBounds(&ctx, order[i]) != 0)
                std::abort();
        }
    }
    ~Engine()
    {
        // The paths belong to this object, not to their items. After them the surface goes before
        // the bitmap it draws into, and the modules are shut down in the reverse of their start
        // order.
        for (PathItem& p : paths)
            GfxPath_free(p.path);
        FontEngine_closeFont(instance);
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        for (std::uint32_t i = 0; i < faceCount; ++i)
            Font_destroy(faces[i]);
        Heap_free(faces);
        Renderer_final(&ctx);
        FontEngine_final(&ctx);
        Gfx_final(&ctx);
    }
    // Starts from white so every pass does the same work. order.front() needs at least one chosen
    // item.
    void drawAll()
    {
        (void)GfxSurface_fillColour(surface, 0xFFFFFFFFu);
        const RenderTarget target{surface, nullptr, 0, 0};
        if (Renderer_renderList(&ctx, order.front(), nullptr, nullptr, &target, &settings, nullptr) != 0)
            std::abort();
    }
};

// Argument: 0 the whole list, 1 its boxes, 2 its text runs, 3 its paths.
void BM_RendererMixedList(benchmark::State& state)
{
    Engine e(static_cast<int>(state.range(0)));
    // An untimed pass keeps first-use work, such as filling glyph caches, out of the loop and
    // leaves a finished picture to write out.
    e.drawAll();
    // RENDER_BENCH_OUT=DIR keeps both pictures of the whole list for a look.
    const char* out = std::getenv("RENDER_BENCH_OUT");
    if (out != nullptr && state.range(0) == 0)
        (void)GfxBitmap_writePng(&e.ctx, e.bitmap, (std::string(out) + "/renderer.png").c_str());
    for (auto _ : state)
        e.drawAll();
    // Counts the items actually chosen, so the rate stays per item for every argument.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(e.order.size()));
}
BENCHMARK(BM_RendererMixedList)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_RendererCostEstimate(benchmark::State& state)
{
    Engine e;
    e.drawAll();
    // The highest 32-bit value, so no cost that fits the result can exceed the limit.
    e.settings.costLimit = 0xFFFFFFFF;
    const RenderTarget target{e.surface, nullptr, 0, 0};
    for (auto _ : state) {
        std::uint32_t cost = 0;
        if (Renderer_estimateCost(&e.ctx, e.order.front(), nullptr, nullptr, &target, &e.settings, &cost) != 0)
            std::abort();
        benchmark::DoNotOptimize(cost);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RendererCostEstimate)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// cairo

struct Peer {
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_font_face_t* face = nullptr;

    Peer()
    {
        if (FT_Init_FreeType(&library) || FT_New_Face(library, kFontPath, 0, &ft))
            std::abort();
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kWidth, kHeight);
        cr = cairo_create(surface);
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, o);
        cairo_font_options_destroy(o);
        face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        cairo_set_font_face(cr, face);
        // Converts points to pixels: 10 / 72 * 96 = 13.33, the size the engine gets from 10 points
        // at 96 dpi.
        cairo_set_font_size(cr, kPoints / 72 * kDpi);
    }
    ~Peer()
    {
        cairo_destroy(cr);
        cairo_font_face_destroy(face);
        cairo_surface_destroy(surface);
        // cairo can keep scaled fonts cached after their last reference is dropped, and those
        // still use the FT_Face. Clearing the caches must therefore come after all cairo objects
        // are destroyed and before FT_Done_Face.
        cairo_debug_reset_static_data();
        FT_Done_Face(ft);
        FT_Done_FreeType(library);
    }
    void colour(std::uint32_t rgb)
    {
        cairo_set_source_rgb(cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    }
    void drawAll(int only)
    {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Shape& s : shapes()) {
            if (!wanted(s, only))
                continue;
            switch (s.kind) {
            case Shape::box:
                colour(s.fill);
                cairo_rectangle(cr, s.x + s.border, s.y + s.border, s.w - 2 * s.border, s.h - 2 * s.border);
                cairo_fill(cr);
                colour(s.line);
                // Even-odd leaves the inner rectangle unpainted, as it lies inside both outlines.
                // Under the winding rule the two would add up and the border colour would cover
                // the fill. The rule persists in the context, so it is set back afterwards.
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                cairo_rectangle(cr, s.x, s.y, s.w, s.h);
                cairo_rectangle(cr, s.x + s.border, s.y + s.border, s.w - 2 * s.border, s.h - 2 * s.border);
                cairo_fill(cr);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                break;
            case Shape::text:
                colour(s.line);
                cairo_move_to(cr, s.x, s.y);
                cairo_show_text(cr, s.words.c_str());
                cairo_new_path(cr);
                break;
            case Shape::triangle:
                colour(s.fill);
                cairo_move_to(cr, s.x, s.y + s.h);
                cairo_line_to(cr, s.x + s.w, s.y + s.h);
                cairo_line_to(cr, s.x + s.w / 2, s.y);
                cairo_close_path(cr);
                cairo_fill(cr);
                break;
            case Shape::ring:
                colour(s.line);
                cairo_new_path(cr);  // show_text leaves a current point the arc would join
                cairo_save(cr);
                cairo_translate(cr, s.x + s.w / 2, s.y + s.h / 2);
                cairo_scale(cr, s.w / 2, s.h / 2);
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                // The path keeps its scaled shape, but the pen follows the matrix in force at the
                // stroke. Restoring first gives an even 2 pixel line; for w = 40 and h = 20 the
                // scale would otherwise stretch it to 40 by 20.
                cairo_restore(cr);
                cairo_set_line_width(cr, 2);
                cairo_stroke(cr);
                break;
            }
        }
        // Completes any drawing cairo has put off, so it counts in this pass.
        cairo_surface_flush(surface);
    }
};

void BM_CairoMixedList(benchmark::State& state)
{
    Peer p;
    const int only = static_cast<int>(state.range(0));
    p.drawAll(only);
    const char* out = std::getenv("RENDER_BENCH_OUT");
    if (out != nullptr && only == 0)
        cairo_surface_write_to_png(p.surface, (std::string(out) + "/cairo.png").c_str());
    for (auto _ : state)
        p.drawAll(only);
}
BENCHMARK(BM_CairoMixedList)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
