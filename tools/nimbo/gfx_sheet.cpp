// Sheet description: one line per item, '#' starts a comment.
//   sheet WIDTH HEIGHT
//   fill nz|eo COLOUR : PATH
//   mask COLOUR : PATH                      (coverage mask, non-zero)
//   stroke WIDTH JOIN CAP [miter=L] [dash=a,b,...] [arrow=HALF,LENGTH] COLOUR : PATH
// JOIN miter|round|bevel; CAP butt|round|square|arrow or START/END;
// COLOUR #rrggbb. PATH commands with pixel coordinates, y downward:
// M x y, L x y, Q cx cy x y, C c1x c1y c2x c2y x y, Z, R x y w h, O cx cy rx ry.
#include "tools/nimbo/gfx_sheet.h"

#include <memory>
#include <sstream>
#include <vector>

#include "graphics/surface.h"

namespace {

// Turns the text of a sheet into a bitmap, one line at a time. The sheet line makes the bitmap and
// its surface and must come before the items; each later line is read into a style, a colour and a
// path, then drawn at once, so later items land on top of earlier ones. Lengths are given in
// pixels and scaled by this factor into whole path units, so a width of 2.5 becomes 40. The first
// bad line or engine error ends the drawing and is reported with its line number.
constexpr int kUnits = 16;  // path units per pixel
constexpr std::uint32_t kDpi = 96;

// One deleter with an overload for each engine type, so every unique_ptr here frees its object on
// all return paths.
struct Deleter {
    void operator()(GfxPath* p) const { GfxPath_free(p); }
    void operator()(GfxSurface* s) const { GfxSurface_destroy(s); }
    void operator()(GfxMask* m) const { GfxMask_free(m); }
};

// An unknown word clears *ok, and a known one leaves it alone. Callers can therefore run several
// of these parsers on one flag and test it once, as a later success cannot hide an earlier
// failure.
std::uint32_t joinOf(const std::string& s, bool* ok)
{
    if (s == "miter")
        return GfxJoin_miter;
    if (s == "round")
        return GfxJoin_round;
    if (s == "bevel")
        return GfxJoin_bevel;
    *ok = false;
    return 0;
}

std::uint32_t capOf(const std::string& s, bool* ok)
{
    if (s == "butt")
        return GfxCap_butt;
    if (s == "round")
        return GfxCap_round;
    if (s == "square")
        return GfxCap_square;
    if (s == "arrow")
        return GfxCap_arrow;
    *ok = false;
    return 0;
}

bool parseColour(const std::string& s, GfxColour* c)
{
    // Exactly six digits are needed, so the short form "#fff" is refused.
    if (s.size() != 7 || s[0] != '#')
        return false;
    // "#3366cc" gives 0x3366cc, which the shifts split into 0x33, 0x66 and 0xcc.
    const unsigned long v = std::stoul(s.substr(1), nullptr, 16);
    *c = GfxColour_make((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return true;
}

// Reads commands up to the end of the line. Bad syntax clears *ok but returns 0, while an engine
// failure returns its error, so the caller has to check both.
ErrorNumber parsePath(std::istringstream& in, int height, GfxPath* path, bool* ok)
{
    // The cast truncates toward zero, so the half is added away from zero to round both signs
    // alike: -1.03 pixels is -16.48 units and becomes -16.
    const auto X = [](double v) { return static_cast<std::int32_t>(v * kUnits + (v >= 0 ? 0.5 : -0.5)); };
    // Sheets count y downward but the path counts it upward. On a sheet 100 pixels high, y 30
    // becomes 70 * 16 = 1120.
    const auto Y = [&](double v) { return X(height - v); };
    std::string cmd;
    while (in >> cmd) {
        double a[6] = {};
        const int n = cmd == "M" || cmd == "L" ? 2 : cmd == "Q" || cmd == "R" || cmd == "O" ? 4 : cmd == "C" ? 6 : 0;
        // Z takes no numbers, so a count of 0 alone does not mark an unknown command.
        if (n == 0 && cmd != "Z") {
            *ok = false;
            return 0;
        }
        for (int i = 0; i < n; ++i)
            if (!(in >> a[i])) {
                *ok = false;
                return 0;
            }
        ErrorNumber err = 0;
        if (cmd == "M")
            err = GfxPath_moveTo(path, X(a[0]), Y(a[1]));
        else if (cmd == "L")
            err = GfxPath_lineTo(path, X(a[0]), Y(a[1]));
        else if (cmd == "Q")
            err = GfxPath_quadTo(path, X(a[0]), Y(a[1]), X(a[2]), Y(a[3]));
        else if (cmd == "C")
            err = GfxPath_curveTo(path, X(a[0]), Y(a[1]), X(a[2]), Y(a[3]), X(a[4]), Y(a[5]));
        else if (cmd == "Z")
            err = GfxPath_close(path);
        else if (cmd == "R") {
            // The flip turns the lower edge on the page, y + h, into the smaller path value, so it
            // goes before the top edge.
            const GfxRect r = {X(a[0]), Y(a[1] + a[3]), X(a[0] + a[2]), Y(a[1])};
            err = GfxPath_addRect(path, &r);
        } else {  // O: four cubics, counter-clockwise on the page
            // k places the control points so that a cubic closely follows a quarter of an ellipse.
            // "O 50 50 20 10" runs from (70,50) through (50,60), (30,50) and (50,40) back to its
            // start.
            const double k = 0.5522847498, cx = a[0], cy = a[1], rx = a[2], ry = a[3];
            err = GfxPath_moveTo(path, X(cx + rx), Y(cy));
            if (!err)
                err = GfxPath_curveTo(path, X(cx + rx), Y(cy + k * ry), X(cx + k * rx), Y(cy + ry), X(cx), Y(cy + ry));
            if (!err)
                err = GfxPath_curveTo(path, X(cx - k * rx), Y(cy + ry), X(cx - rx), Y(cy + k * ry), X(cx - rx), Y(cy));
            if (!err)
                err = GfxPath_curveTo(path, X(cx - rx), Y(cy - k * ry), X(cx - k * rx), Y(cy - ry), X(cx), Y(cy - ry));
            if (!err)
                err = GfxPath_curveTo(path, X(cx + k * rx), Y(cy - ry), X(cx + rx), Y(cy - k * ry), X(cx + rx), Y(cy));
            if (!err)
                err = GfxPath_close(path);
        }
        if (err)
            return err;
    }
    return 0;
}

}  // namespace

ErrorNumber GfxSheet_draw(EngineContext* ctx, const std::string& text, int level, GfxBitmap** out,
                          std::string* message)
{
    *out = nullptr;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    GfxBitmap* bitmap = nullptr;
    std::unique_ptr<GfxSurface, Deleter> surface;
    // Every failure after this point goes through here, which releases the bitmap; *out is still
    // null then. Callers pass 0 for faults in the text, which becomes Err_badArgument.
    const auto fail = [&](ErrorNumber err, const char* what) {
        *message = "line " + std::to_string(lineNo) + ": " + what;
        GfxBitmap_release(bitmap);
        return err ? err : ErrorNumber{Err_badArgument};
    };
    while (std::getline(lines, line)) {
        ++lineNo;
        // Only a '#' in the first column makes a comment.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "sheet") {
            int w = 0, h = 0;
            in >> w >> h;
            // A second sheet line is refused, since it would replace the bitmap already drawn on.
            if (bitmap || w <= 0 || h <= 0)
                return fail(0, "bad sheet line");
            if (ErrorNumber err = GfxBitmap_create(&bitmap, w, h, PixelFormat_rgb565, kDpi))
                return fail(err, "cannot make the bitmap");
            GfxSurface* s = nullptr;
            if (ErrorNumber err = GfxSurface_createForBitmap(ctx, &s, bitmap))
                return fail(err, "cannot make the surface");
            surface.reset(s);
            if (ErrorNumber err = GfxSurface_fillColour(s, GfxColour_make(255, 255, 255)))
                return fail(err, "cannot fill");
            continue;
        }
        if (!bitmap)
            return fail(0, "item before the sheet line");
        GfxStrokeStyle style{};
        std::vector<std::int32_t> dashes;
        int rule = 0;
        bool ok = true, stroke = kind == "stroke", mask = kind == "mask";
        std::string word;
        if (kind == "fill") {
            in >> word;
            rule = word == "eo";
            ok = word == "eo" || word == "nz";
        } else if (stroke) {
            double width;
            std::string join, cap;
            in >> width >> join >> cap;
            style.width = static_cast<std::int32_t>(width * kUnits);
            // "butt/arrow" gives a different cap for each end. Without a slash, substr takes the
            // whole word and both ends share it.
            const std::size_t slash = cap.find('/');
            const std::uint32_t c0 = capOf(cap.substr(0, slash), &ok);
            const std::uint32_t c1 = slash == std::string::npos ? c0 : capOf(cap.substr(slash + 1), &ok);
            style.flags = GfxStroke_flags(joinOf(join, &ok), c0, c1);
            // A default of four times the width, which a later miter= option replaces. That option
            // is a length in pixels, not a ratio: miter=6 stores 96.
            style.miterLimit = static_cast<std::int32_t>(width * 4 * kUnits);  // ratio 4
        } else if (!mask) {
            ok = false;
        }
        GfxColour colour = 0;
        // Options and colour may come in any order before the colon. Any word that is not an
        // option is tried as a colour, so a misspelt option makes the item bad.
        while (ok && in >> word && word != ":") {
            if (word.rfind("miter=", 0) == 0) {
                style.miterLimit = static_cast<std::int32_t>(std::stod(word.substr(6)) * kUnits);
            } else if (word.rfind("dash=", 0) == 0) {
                std::istringstream d(word.substr(5));
                std::string v;
                while (std::getline(d, v, ','))
                    dashes.push_back(static_cast<std::int32_t>(std::stod(v) * kUnits));
                // Ends the list, so dash=4,2 is stored as 64, 32, -1. The pointer is taken after
                // this last push, because growing the vector may move its data.
                dashes.push_back(-1);
                style.dashes = dashes.data();
            } else if (word.rfind("arrow=", 0) == 0) {
                const std::string v = word.substr(6);
                const std::size_t comma = v.find(',');
                style.arrowHalfWidth = static_cast<std::int32_t>(std::stod(v.substr(0, comma)) * kUnits);
                style.arrowLength = static_cast<std::int32_t>(std::stod(v.substr(comma + 1)) * kUnits);
            } else {
                ok = parseColour(word, &colour);
            }
        }
        // If the line ends without a colon, word still holds the last word read, and the item is
        // refused.
        if (!ok || word != ":")
            return fail(0, "bad item");
        GfxPath* raw = nullptr;
        // The path's resolution is 96 * 16 = 1536 units to the inch, which matches the scaled
        // coordinates.
        if (ErrorNumber err = GfxPath_create(&raw, kDpi * kUnits))
            return fail(err, "cannot make the path");
        std::unique_ptr<GfxPath, Deleter> path(raw);
        if (ErrorNumber err = parsePath(in, bitmap->height, path.get(), &ok))
            return fail(err, "cannot build the path");
        if (!ok)
            return fail(0, "bad path");
        // The surface's one draw state is reused for every item, so path, rule, style and colour
        // are set anew each time.
        GfxDrawState* state = surface->drawState;
        GfxDrawState_setPath(state, path.get(), level >= 0 ? level : Gfx_defaultAntiAliasLevel, nullptr, rule,
                             stroke ? &style : nullptr);
        GfxDrawState_setColour(state, colour, 255);
        std::unique_ptr<GfxMask, Deleter> coverage;
        if (mask) {
            GfxMask* m = nullptr;
            // Built from the path in the draw state, so GfxDrawState_setPath has to run first.
            // coverage keeps the mask alive until Gfx_draw has used it.
            if (ErrorNumber err = GfxMask_createFromPath(&m, &state->path, surface.get()))
                return fail(err, "cannot make the mask");
            coverage.reset(m);
            state->kind = GfxDraw_mask;
            state->mask = {m, static_cast<std::int32_t>(kDpi), 0, 0};
        }
        const RenderTarget target = {surface.get(), nullptr, 0, 0};
        if (ErrorNumber err = Gfx_draw(state, nullptr, nullptr, &target))
            return fail(err, "drawing failed");
    }
    // Reached with no bitmap when the text holds nothing but empty lines and comments.
    if (!bitmap)
        return fail(0, "no sheet line");
    *out = bitmap;
    return 0;
}
