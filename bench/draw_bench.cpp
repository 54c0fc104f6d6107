// Drawing speed: fills and strokes of a page of 10,000 glyph-sized paths and
// of full-screen shapes at each anti-aliasing level, against cairo drawing
// the same paths into an RGB16_565 image surface.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <vector>

#include "graphics/surface.h"
#include "platform/context.h"

namespace {

constexpr int kWidth = 1200, kHeight = 1000;
constexpr int kUnits = 16;  // path units per pixel

// A shape as commands in pixels, y downward (the page's convention); the
// same list builds the engine path and the cairo path.
struct Cmd {
    // M and L use the first two numbers, C uses all six (two control points, then the end point)
    // and Z uses none.
    char op;  // M L C Z
    double p[6];
};
using Shape = std::vector<Cmd>;

// Appends a closed ellipse of four curves, starting at its rightmost point. With reverse, d flips
// the vertical direction, so the same outline runs the other way round. An outer ring and a
// reversed inner one then leave a hole under the non-zero winding rule, cairo's default.
void ellipse(Shape& s, double cx, double cy, double rx, double ry, bool reverse)
{
    // The usual control point distance, as a part of the radius, for drawing a quarter circle with
    // one cubic curve.
    const double k = 0.5522847498;
    const double d = reverse ? -1 : 1;
    s.push_back({'M', {cx + rx, cy}});
    s.push_back({'C', {cx + rx, cy + d * k * ry, cx + k * rx, cy + d * ry, cx, cy + d * ry}});
    s.push_back({'C', {cx - k * rx, cy + d * ry, cx - rx, cy + d * k * ry, cx - rx, cy}});
    s.push_back({'C', {cx - rx, cy - d * k * ry, cx - k * rx, cy - d * ry, cx, cy - d * ry}});
    s.push_back({'C', {cx + k * rx, cy - d * ry, cx + rx, cy - d * k * ry, cx + rx, cy}});
    s.push_back({'Z', {}});
}

// Four glyph-like outlines about 8 x 11 pixels at (0, 0).
std::vector<Shape> glyphs()
{
    // The order matters: page() picks a shape by its index, i % 4.
    std::vector<Shape> g(4);
    ellipse(g[0], 4, 6, 3.6, 4.2, false);  // "o"
    ellipse(g[0], 4, 6, 2.2, 2.9, true);
    g[1] = {{'M', {1, 0.5}}, {'L', {3, 0.5}}, {'L', {3, 10}}, {'L', {1, 10}}, {'Z', {}}};  // "l"
    // The inner triangle runs opposite to the outer outline, so it stays open under the non-zero
    // rule, like the inside of the "o".
    g[2] = {{'M', {0.5, 10}},  {'L', {3.5, 0.5}}, {'L', {5, 0.5}}, {'L', {8, 10}},     {'L', {6.4, 10}},
            {'L', {5.6, 7.4}}, {'L', {2.9, 7.4}}, {'L', {2.1, 10}}, {'Z', {}},          {'M', {3.3, 6}},
            {'L', {5.2, 6}},   {'L', {4.25, 2.8}}, {'Z', {}}};  // "A"
    g[3] = {{'M', {7.2, 2.2}},
            {'C', {5.5, -0.2, 0.6, 0.4, 0.6, 5.5}},
            {'C', {0.6, 10.6, 5.5, 11.2, 7.4, 8.6}},
            {'L', {6.2, 7.8}},
            {'C', {4.8, 9.6, 2.2, 9.0, 2.2, 5.5}},
            {'C', {2.2, 2.0, 4.8, 1.4, 6.0, 3.0}},
            {'Z', {}}};  // "c"
    return g;
}

// An ellipse with a five-pointed star inside it. Both turn the same way, so under cairo's default
// fill rule the star opens no hole; it adds long crossing edges to process.
Shape fullScreen()
{
    Shape s;
    ellipse(s, kWidth / 2.0, kHeight / 2.0, kWidth * 0.48, kHeight * 0.47, false);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0, r = kHeight * 0.45;
    for (int i = 0; i < 5; ++i) {
        // Starts at the top and turns 144 degrees each time, to every second corner of a pentagon:
        // -90, 54, 198, 342 and 486 degrees. The lines therefore cross each other.
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        s.push_back({i ? 'L' : 'M', {cx + r * std::cos(a), cy + r * std::sin(a)}});
    }
    s.push_back({'Z', {}});
    return s;
}

// Converts a shape to an engine path at the given pixel offset, or returns null if a call fails.
// The caller owns the path and frees it with GfxPath_free.
GfxPath* toPath(const Shape& s, double dx, double dy)
{
    GfxPath* p = nullptr;
    if (GfxPath_create(&p, 96 * kUnits))
        return nullptr;
    const auto X = [&](double v) { return static_cast<std::int32_t>(std::lround((v + dx) * kUnits)); };
    // Engine paths have y upward, so the vertical axis is mirrored at the page height. For v = 0.5
    // and dy = 2 the result is (1000 - 2.5) * 16 = 15960.
    const auto Y = [&](double v) { return static_cast<std::int32_t>(std::lround((kHeight - v - dy) * kUnits)); };
    for (const Cmd& c : s) {
        ErrorNumber err = 0;
        switch (c.op) {
        case 'M': err = GfxPath_moveTo(p, X(c.p[0]), Y(c.p[1])); break;
        case 'L': err = GfxPath_lineTo(p, X(c.p[0]), Y(c.p[1])); break;
        case 'C': err = GfxPath_curveTo(p, X(c.p[0]), Y(c.p[1]), X(c.p[2]), Y(c.p[3]), X(c.p[4]), Y(c.p[5])); break;
        default: err = GfxPath_close(p); break;
        }
        if (err)
            return nullptr;
    }
    return p;
}

// Adds the shape to cairo's current path without clearing it first, so callers start with
// cairo_new_path or a new context. Cairo's y already runs downward, so the offset is the only
// change.
void toCairo(cairo_t* cr, const Shape& s, double dx, double dy)
{
    for (const Cmd& c : s) {
        switch (c.op) {
        case 'M': cairo_move_to(cr, c.p[0] + dx, c.p[1] + dy); break;
        case 'L': cairo_line_to(cr, c.p[0] + dx, c.p[1] + dy); break;
        case 'C':
            cairo_curve_to(cr, c.p[0] + dx, c.p[1] + dy, c.p[2] + dx, c.p[3] + dy, c.p[4] + dx, c.p[5] + dy);
            break;
        default: cairo_close_path(cr); break;
        }
    }
}

// The page: (shape, dx, dy) for 10,000 glyphs in 12 x 13 pixel cells.
struct Placed {
    int glyph;
    double dx, dy;
};
std::vector<Placed> page()
{
    std::vector<Placed> out;
    // Column i % 100 and row i / 100, at a pitch of 11.9 by 9.9 pixels. The fractions, with 0.037
    // more per row, spread the glyphs over many sub-pixel positions. For i = 250: glyph 2 at x = 2
    // + 595 + 0.074 = 597.074 and y = 21.8. The last glyph starts at about (1183.8, 982.1), so the
    // whole page fits the bitmap.
    for (int i = 0; i < 10000; ++i)
        out.push_back({i % 4, 2.0 + (i % 100) * 11.9 + (i / 100) * 0.037, 2.0 + (i / 100) * 9.9});
    return out;
}

struct Engine {
    EngineContext ctx;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    Engine()
    {
        // The surface is created on the bitmap, and both come after Gfx_init; the destructor
        // undoes the three steps in reverse order.
        if (Gfx_init(&ctx) || GfxBitmap_create(&bitmap, kWidth, kHeight, PixelFormat_rgb565, 96) ||
            GfxSurface_createForBitmap(&ctx, &surface, bitmap))
            std::abort();
    }
    ~Engine()
    {
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        Gfx_final(&ctx);
    }
};

// A one-pixel line with round joins, the same as the width and join that cairoGlyphs sets.
const GfxStrokeStyle kStroke = {GfxStroke_flags(GfxJoin_round, GfxCap_butt, GfxCap_butt), kUnits, 4 * kUnits, 0, 0,
                                nullptr};
// A 20-pixel line with miter joins and butt caps. These are cairo's own defaults, so
// cairoFullScreen has to set only the width.
const GfxStrokeStyle kWideStroke = {GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt), 20 * kUnits,
                                    80 * kUnits, 0, 0, nullptr};

void engineGlyphs(benchmark::State& state, bool stroke)
{
    Engine e;
    const std::vector<Shape> g = glyphs();
    // All 10,000 paths are built before the loop, so the time covers drawing and not path
    // construction.
    std::vector<GfxPath*> paths;
    for (const Placed& p : page())
        paths.push_back(toPath(g[p.glyph], p.dx, p.dy));
    const RenderTarget target = {e.surface, nullptr, 0, 0};
    // This state belongs to the surface and is not freed here. One state serves all paths, and
    // each draw sets its path and colour again.
    GfxDrawState* st = e.surface->drawState;
    const int level = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Clearing the page is part of the timed work, as it is on the cairo side, and every run
        // draws on the same white background.
        if (GfxSurface_fillColour(e.surface, GfxColour_make(255, 255, 255)))
            state.SkipWithError("fill");
        for (GfxPath* p : paths) {
            // A null stroke style means a fill; the path, level and colour are set the same way in
            // both cases.
            GfxDrawState_setPath(st, p, level, nullptr, 0, stroke ? &kStroke : nullptr);
            GfxDrawState_setColour(st, GfxColour_make(20, 20, 40), 255);
            if (Gfx_draw(st, nullptr, nullptr, &target))
                state.SkipWithError("draw");
        }
    }
    for (GfxPath* p : paths)
        GfxPath_free(p);
}

void engineFullScreen(benchmark::State& state, bool stroke)
{
    Engine e;
    GfxPath* p = toPath(fullScreen(), 0, 0);
    const RenderTarget target = {e.surface, nullptr, 0, 0};
    GfxDrawState* st = e.surface->drawState;
    const int level = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (GfxSurface_fillColour(e.surface, GfxColour_make(255, 255, 255)))
            state.SkipWithError("fill");
        GfxDrawState_setPath(st, p, level, nullptr, 0, stroke ? &kWideStroke : nullptr);
        GfxDrawState_setColour(st, GfxColour_make(200, 40, 40), 255);
        if (Gfx_draw(st, nullptr, nullptr, &target))
            state.SkipWithError("draw");
    }
    GfxPath_free(p);
}

struct Cairo {
    cairo_surface_t* surface;
    cairo_t* cr;
    Cairo()
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kWidth, kHeight);
        cr = cairo_create(surface);
    }
    // Destroys the context before the surface it draws on.
    ~Cairo()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void clear()
    {
        // Painting uses the context's source colour, so clear() leaves it white. Callers must set
        // their drawing colour after clear(), or they would draw white on white.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
};

cairo_antialias_t cairoAntialias(int level)
{
    // Equal quality: our 4x4 samples (level 2) against cairo's fast mode, our
    // 8x8 (level 3) against its default analytic coverage.
    return level == 0 ? CAIRO_ANTIALIAS_NONE : level <= 2 ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_DEFAULT;
}

void cairoGlyphs(benchmark::State& state, bool stroke)
{
    Cairo c;
    const std::vector<Shape> g = glyphs();
    std::vector<cairo_path_t*> paths;
    for (const Placed& p : page()) {
        // Drops the glyph before, so that each copied path holds one glyph only.
        cairo_new_path(c.cr);
        toCairo(c.cr, g[p.glyph], p.dx, p.dy);
        paths.push_back(cairo_copy_path(c.cr));
    }
    // Without this the last glyph would still be in the current path and be drawn together with
    // the first one in the loop.
    cairo_new_path(c.cr);
    cairo_set_antialias(c.cr, cairoAntialias(static_cast<int>(state.range(0))));
    cairo_set_line_width(c.cr, 1);
    cairo_set_line_join(c.cr, CAIRO_LINE_JOIN_ROUND);
    for (auto _ : state) {
        c.clear();
        cairo_set_source_rgb(c.cr, 20 / 255.0, 20 / 255.0, 40 / 255.0);
        // Each glyph is a draw call of its own, as in engineGlyphs. Both cairo_fill and
        // cairo_stroke clear the current path, so the next append starts from an empty one.
        for (cairo_path_t* p : paths) {
            cairo_append_path(c.cr, p);
            if (stroke)
                cairo_stroke(c.cr);
            else
                cairo_fill(c.cr);
        }
    }
    cairo_surface_flush(c.surface);
    for (cairo_path_t* p : paths)
        cairo_path_destroy(p);
}

void cairoFullScreen(benchmark::State& state, bool stroke)
{
    Cairo c;
    toCairo(c.cr, fullScreen(), 0, 0);
    cairo_path_t* p = cairo_copy_path(c.cr);
    // The shape now lives in the copy; leaving it in the context would make the first run draw it
    // twice.
    cairo_new_path(c.cr);
    cairo_set_antialias(c.cr, cairoAntialias(static_cast<int>(state.range(0))));
    cairo_set_line_width(c.cr, 20);
    for (auto _ : state) {
        c.clear();
        cairo_set_source_rgb(c.cr, 200 / 255.0, 40 / 255.0, 40 / 255.0);
        cairo_append_path(c.cr, p);
        if (stroke)
            cairo_stroke(c.cr);
        else
            cairo_fill(c.cr);
    }
    cairo_path_destroy(p);
}

void BM_EngineGlyphFill(benchmark::State& s) { engineGlyphs(s, false); }
void BM_EngineGlyphStroke(benchmark::State& s) { engineGlyphs(s, true); }
void BM_EngineScreenFill(benchmark::State& s) { engineFullScreen(s, false); }
void BM_EngineScreenStroke(benchmark::State& s) { engineFullScreen(s, true); }
// Cairo has no sample-count levels: 0 is its aliased mode, 2 its fast mode
// and 3 its default (analytic coverage).
void BM_CairoGlyphFill(benchmark::State& s) { cairoGlyphs(s, false); }
void BM_CairoGlyphStroke(benchmark::State& s) { cairoGlyphs(s, true); }
void BM_CairoScreenFill(benchmark::State& s) { cairoFullScreen(s, false); }
void BM_CairoScreenStroke(benchmark::State& s) { cairoFullScreen(s, true); }

}  // namespace

// Runs the engine at levels 0, 1, 2 and 3. Cairo skips level 1 because cairoAntialias maps it to
// the same fast mode as level 2.
BENCHMARK(BM_EngineGlyphFill)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoGlyphFill)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineGlyphStroke)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoGlyphStroke)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScreenFill)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoScreenFill)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScreenStroke)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoScreenStroke)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
