// The emitters of a PDF page: opening styles, batched recorded paths, the
// position cache, clips opened and closed by graphics-state level.
#include "pdf/pdf_paint.h"

#include <cmath>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/render/recorded_paths.h"
#include "graphics/path.h"
#include "image/image_manager.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_tables.h"
#include "pdf/pdf_text.h"
#include "platform/heap.h"

namespace {

// A batch above this many words is flushed before the next path joins it.
constexpr std::uint32_t k_batchWords = 32768;
// The keyword that ends the innermost clip.
constexpr std::uint16_t k_clipEnd = 205;

ErrorNumber appendStyle(PdfDoc* doc, PdfInterp* interp, std::uint32_t id, std::uint16_t type, std::intptr_t a,
                        std::intptr_t b)
{
    Umo_PropertyValue value{id, type, 0, {a, b}};
    return Umo_Node_createStyle(doc->document, interp->page, Umo_Insert_lastChild, nullptr, &value);
}

std::uint32_t itemColour(const PdfColour* colour)
{
    std::uint8_t rgba[4];
    PdfColour_toRgba(colour, rgba);
    return std::uint32_t{rgba[3]} << 24 | std::uint32_t{rgba[0]} << 16 | std::uint32_t{rgba[1]} << 8 | rgba[2];
}

// Truncates to an integer, saturating (a float beyond the integer range
// has no defined conversion).
std::int32_t toInt(double v)
{
    if (!(v > -2147483648.0))
        return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

}  // namespace

ErrorNumber PdfPaint_setupPage(PdfDoc* doc, PdfInterp* interp)
{
    ERR_TRY(appendStyle(doc, interp, UmoProp_engine137, UmoKw_hidden, 0, 0));
    return appendStyle(doc, interp, UmoProp_engine138, 192, 0, 0);
}

ErrorNumber PdfPaint_position(PdfDoc* doc, PdfInterp* interp, std::int32_t x, std::int32_t y)
{
    if (interp->positionSet && interp->positionX == x && interp->positionY == y)
        return Err_none;
    ERR_TRY(PdfText_flushRun(doc, interp));
    ERR_TRY(appendStyle(doc, interp, UmoProp_position, UmoType_pair, x, y));
    interp->positionSet = true;
    interp->positionX = x;
    interp->positionY = y;
    return Err_none;
}

ErrorNumber PdfPaint_transform(PdfDoc* doc, PdfInterp* interp, bool enabled, const std::int32_t words[6])
{
    // Text runs and pictures share the one transform node of the page's
    // content, set where the glyph runs are made.
    return PdfText_setTransform(doc, interp, enabled, words);
}

ErrorNumber PdfPaint_image(PdfDoc* doc, PdfInterp* interp, ImageHandle* image, std::int32_t width,
                           std::int32_t height)
{
    ErrorNumber e = PdfPaint_flushPaths(doc, interp);
    if (e == Err_none && (width <= 0 || height <= 0))
        e = Err_pdfMalformed;
    if (e != Err_none) {
        Image_release(image);
        return e;
    }
    // The image is drawn as a 72 dpi picture: one pixel a point, which the
    // transform maps onto the unit square of the current transform.
    const float* m = interp->gstate->ctm;
    const double sx = 72.0 / width, sy = 72.0 / height;
    const std::int32_t words[6] = {toInt(m[0] * sx), toInt(m[1] * sx), toInt(m[2] * sy),
                                   toInt(m[3] * sy), toInt(m[4]),      toInt(m[5])};
    e = PdfPaint_transform(doc, interp, true, words);
    if (e == Err_none)
        e = PdfPaint_position(doc, interp, 0, 0);
    if (e != Err_none) {
        Image_release(image);
        return e;
    }
    return Umo_Node_createImageFromHandle(doc->document, interp->page, Umo_Insert_lastChild, nullptr, image);
}

ErrorNumber PdfPaint_flushPaths(PdfDoc* doc, PdfInterp* interp)
{
    if (interp->paths.used == 0)
        return Err_none;
    // Text shown before the paths stays below them; paths take no transform.
    ErrorNumber e = PdfText_flushRun(doc, interp);
    if (e == Err_none)
        e = PdfPaint_transform(doc, interp, false, nullptr);
    if (e == Err_none)
        e = PdfPaint_position(doc, interp, 0, 0);
    Rect bounds{};
    if (e == Err_none)
        e = RecordedPaths_finish(doc->ctx, interp->paths.buffer, interp->paths.used, &bounds);
    if (e == Err_none) {
        // Equal batches (a form drawn again, the same glyph) share one item
        // through the page's path cache.
        const auto* words = reinterpret_cast<const std::uint32_t*>(interp->paths.buffer);
        std::uint8_t digest[16];
        Umo_Node* cached = PdfItemCache_find(doc, words, interp->paths.used, digest);
        if (cached != nullptr) {
            e = Umo_Node_shareGraphicItem(doc->document, interp->page, Umo_Insert_lastChild, nullptr, cached);
        } else {
            Umo_Node* node = nullptr;
            // The bounds go in with the words: a layout of the pages made
            // so far may read the node as soon as it is inserted.
            e = Umo_Node_createGraphicItem(doc->document, interp->page, Umo_Insert_lastChild, &node, words,
                                           interp->paths.used, &bounds, sizeof bounds);
            if (e == Err_none) {
                // The cache keeps the node's reference and its item's.
                e = PdfItemCache_add(doc, doc->document, node, digest);
            }
        }
    }
    RecordedPaths_free(&interp->paths);
    RecordedPaths_init(&interp->paths);
    return e;
}

ErrorNumber PdfPaint_path(PdfDoc* doc, PdfInterp* interp, bool stroke, bool fill, int rule)
{
    if (interp->paths.used > k_batchWords)
        ERR_TRY(PdfPaint_flushPaths(doc, interp));
    const PdfGState* g = interp->gstate;
    RecordedPaint& p = interp->paint;
    p.words[RecordedPaint_fill] = fill ? itemColour(&g->fill) : 0;
    p.words[RecordedPaint_stroke] = stroke ? itemColour(&g->stroke) : 0;
    GfxPath* clip = nullptr;
    if (interp->clipMode != PdfClip_none)
        ERR_TRY(GfxPath_clone(interp->path, &clip));
    ErrorNumber e = Err_none;
    if (fill || stroke) {
        p.words[RecordedPaint_fillRule] = rule == PdfPaint_evenOdd ? 1 : 0;
        double w = g->lineWidth;
        double sa = std::fabs(g->ctm[0] * w);
        double sb = std::fabs(g->ctm[1] * w);
        if (sa == 0)
            sa = 1.0;
        if (sb == 0)
            sb = 1.0;
        double s = sa > sb ? sa : sb;
        std::uint32_t join = static_cast<std::uint32_t>(g->lineJoin) & 3;
        std::uint32_t cap = static_cast<std::uint32_t>(g->lineCap) & 3;
        p.words[RecordedPaint_style] = (w == 0 ? 1u : 0u) | join << 1 | cap << 3 | cap << 5;
        p.words[RecordedPaint_width] = static_cast<std::uint32_t>(toInt(s + 0.5));
        p.words[RecordedPaint_miterLimit] = static_cast<std::uint32_t>(toInt(g->miterLimit * s));
        p.words[RecordedPaint_arrowHalfWidth] = 1;
        p.words[RecordedPaint_arrowLength] = 1;
        p.words[RecordedPaint_dashes] = 0;
        e = RecordedPaths_addPath(&interp->paths, interp->path, &p);
    } else {
        GfxPath_reset(interp->path);
    }
    if (clip != nullptr) {
        if (e == Err_none)
            return PdfPaint_openClip(doc, interp, clip);
        GfxPath_free(clip);
        interp->clipMode = PdfClip_none;
    }
    return e;
}

ErrorNumber PdfPaint_openClip(PdfDoc* doc, PdfInterp* interp, GfxPath* path)
{
    std::uint16_t type = interp->clipMode == PdfClip_evenOdd ? UmoType_clipPathAlt : UmoType_clipPath;
    interp->clipMode = PdfClip_none;
    if (path == nullptr)
        return Err_pdfMalformed;
    ErrorNumber e = PdfText_flushRun(doc, interp);
    if (e == Err_none)
        e = PdfPaint_flushPaths(doc, interp);
    if (e == Err_none)
        e = PdfPaint_transform(doc, interp, false, nullptr);
    if (e == Err_none)
        e = PdfPaint_position(doc, interp, 0, 0);
    if (e == Err_none) {
        // The node is made without its path, which it owns once it is set:
        // a node that fails to be inserted frees its payload, and the path
        // stays the caller's until then.
        Umo_PropertyValue value{UmoProp_clipPath, type, 0, {0, 0}};
        Umo_Node* made = nullptr;
        e = Umo_Node_createStyle(doc->document, interp->page, Umo_Insert_lastChild, &made, &value);
        const Umo_NodeRef node(made, Umo_NodeReleaser{doc->document});
        if (e == Err_none) {
            Umo_WriteLockGuard lock;
            lock.lockWait(doc->document);
            Umo_Node_propertyPayload(node.get())->data[0] = reinterpret_cast<std::intptr_t>(path);
            ++interp->gstate->clipCount;
            return Err_none;
        }
    }
    GfxPath_free(path);
    return e;
}

ErrorNumber PdfPaint_closeClips(PdfDoc* doc, PdfInterp* interp)
{
    PdfGState* g = interp->gstate;
    if (g->clipCount == 0)
        return Err_none;
    ERR_TRY(PdfText_flushRun(doc, interp));
    ERR_TRY(PdfPaint_flushPaths(doc, interp));
    while (g->clipCount > 0) {
        ERR_TRY(appendStyle(doc, interp, UmoProp_clipPath, k_clipEnd, 0, 0));
        --g->clipCount;
    }
    return Err_none;
}

ErrorNumber PdfPaint_finish(PdfDoc* doc, PdfInterp* interp)
{
    PdfDoc_deferError(doc, PdfText_flushRun(doc, interp));
    return PdfPaint_flushPaths(doc, interp);
}
