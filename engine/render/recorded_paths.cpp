// Recorded paths: the builder, the checked reader, bounds and cell words,
// and the render item class.
#include "engine/render/recorded_paths.h"

#include <algorithm>
#include <cstring>

#include "engine/document/node.h"
#include "engine/render/render_internal.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

namespace {

// Flag word bits.
enum : std::uint32_t {
    // The low bits say which paint words follow. Bits 15 to 22 hold the segment count and bits 23
    // to 31 the word count; a zero in either field means that the count has its own optional word.
    Flag_fill = 1u << 0,
    Flag_stroke = 1u << 1,
    Flag_strokeVisible = 1u << 2,
    Flag_fillRule = 1u << 3,
    Flag_word4 = 1u << 4,
    Flag_word5 = 1u << 8,
    Flag_word6 = 1u << 13,
    Flag_word7 = 1u << 14,
    SegmentShift = 15,
    WordShift = 23,
};

constexpr std::uint32_t emptyLow = 0x7FFFFFFF;
constexpr std::int32_t emptyHigh = INT32_MIN;

bool visible(std::uint32_t colour)
{
    return (colour >> 24) != 0;
}

// The style bits of a flag word (bits 5-7 style bits 0-2, bits 9-12 style
// bits 3-6).
std::uint32_t styleOfFlags(std::uint32_t flags)
{
    // Bits 8, 13 and 14 announce optional words, so the seven style bits are split around bit 8.
    // Style 0x2A has low part 2 and high part 5, stored as 0x40 | 0xA00 = 0xA40; reading gives 2 |
    // 5 << 3 = 0x2A again.
    return ((flags >> 5) & 7u) | (((flags >> 9) & 15u) << 3);
}

std::uint32_t flagsOfStyle(std::uint32_t style)
{
    return (style & 7u) << 5 | ((style >> 3) & 15u) << 9;
}

// Tests style bits 1 and 2 together. The writer drops a changed miter limit when either is set.
bool usesMiter(std::uint32_t style)
{
    return (style & 6u) == 0;
}

// Bits 3-4 and bits 5-6 are two separate fields; the value 3 in either one makes the arrow sizes
// matter.
bool usesArrows(std::uint32_t style)
{
    return ((style >> 3) & 3u) == 3 || ((style >> 5) & 3u) == 3;
}

// The low corner is the largest value and the high corner the smallest, so the first box united
// into it replaces all four sides through plain min and max.
Rect emptyBox()
{
    return Rect{static_cast<std::int32_t>(emptyLow), static_cast<std::int32_t>(emptyLow), emptyHigh, emptyHigh};
}

bool boxEmpty(const Rect& r)
{
    // Edges count as inside: a box with x0 equal to x1 is not empty, so a perfectly vertical or
    // horizontal outline still has bounds.
    return r.x0 > r.x1 || r.y0 > r.y1;
}

void uniteBox(Rect* into, const Rect& r)
{
    // A box inverted on one axis alone would still stretch the other axis, so it must be dropped
    // before the min and max.
    if (boxEmpty(r))
        return;
    into->x0 = std::min(into->x0, r.x0);
    into->y0 = std::min(into->y0, r.y0);
    into->x1 = std::max(into->x1, r.x1);
    into->y1 = std::max(into->y1, r.y1);
}

// The shape bounds of one record: the stroke outline when the stroke shows,
// else the path filled with its rule, under transform. The outline holds the
// whole path, so it bounds the fill too, except for a stroke of no width,
// which outlines nothing: a shown fill then gives the bounds.
ErrorNumber recordBounds(EngineContext* ctx, const RecordedPathView& view, const RecordedPaint& paint,
                         const GfxTransform* transform, Rect* out)
{
    GfxPath path = RecordedPathView_path(&view);
    bool stroke = visible(paint.words[RecordedPaint_stroke]);
    GfxPathGeometry g{&path, 3, transform != nullptr ? transform : GfxTransform_identity(), stroke ? 1 : 0, {}};
    if (stroke)
        g.style = RecordedPaint_strokeStyle(&paint);
    else
        g.style.flags = paint.words[RecordedPaint_fillRule] & 1u;
    // For a fill, bit 0 of the style flags carries the fill rule; for a stroke the same field
    // holds the stroke's own style bits. The retry below therefore clears the whole style before
    // setting the rule.
    GfxRect r;
    ERR_TRY(Gfx_shapeBounds(ctx, &g, 256, &r));
    if (stroke && (r.x0 > r.x1 || r.y0 > r.y1) && visible(paint.words[RecordedPaint_fill])) {
        g.stroke = 0;
        g.style = GfxStrokeStyle{};
        g.style.flags = paint.words[RecordedPaint_fillRule] & 1u;
        ERR_TRY(Gfx_shapeBounds(ctx, &g, 256, &r));
    }
    *out = Rect{r.x0, r.y0, r.x1, r.y1};
    return Err_none;
}

// Maps v to one of 256 columns or rows of the range min to max. With 0 to 1023 the step is 2^31 /
// 1024 = 2^21, so v = 512 gives 2^30 >> 23 = 128 and v = 1023 gives 255.
std::int32_t cellOf(std::int32_t v, std::int32_t min, std::int32_t max)
{
    // The subtraction is done in 64 bits because the difference of two 32-bit coordinates can
    // overflow. An inverted range counts as extent 0, which keeps the divisor below at 1 or more.
    std::int64_t extent = max < min ? 0 : static_cast<std::int64_t>(max) - min;
    std::int64_t step = (std::int64_t{1} << 31) / (extent + 1);
    std::int64_t cell = ((static_cast<std::int64_t>(v) - min) * step) >> 23;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(cell, 0, 255));
}

// Reads back the box that RecordedPaths_makeNode stored as the body's header. It is in the
// stream's own coordinates, before the item's offset and transform.
Rect bodyBounds(const Umo_GraphicItem* body)
{
    Rect r;
    std::memcpy(&r, body->header, sizeof r);
    return r;
}

// The clip in cells of the item's box, for an item drawn without a
// transform of its own; false when every record is to be drawn.
struct CellClip {
    std::int32_t x0, x1, y0, y1;
};

bool cellClip(const RenderItem* item, const Rect& b, const Rect* clip, CellClip* out)
{
    // Cells are measured in the untransformed box, so a clip cannot be compared with them once the
    // item has its own transform.
    if (item->transform != nullptr || clip == nullptr)
        return false;
    // The clip in the body's own coordinates.
    Rect c{clip->x0 - item->dx, clip->y0 - item->dy, clip->x1 - item->dx, clip->y1 - item->dy};
    // A clip that covers the whole box cannot exclude a record, so the per-record test is switched
    // off.
    if (c.x0 <= b.x0 && c.y0 <= b.y0 && c.x1 >= b.x1 && c.y1 >= b.y1)
        return false;
    std::int64_t w = (static_cast<std::int64_t>(b.x1) - b.x0 + 1) / 256;
    std::int64_t h = (static_cast<std::int64_t>(b.y1) - b.y0 + 1) / 256;
    if (w <= 0)
        w = 1;
    if (h <= 0)
        h = 1;
    // The limits lie one cell outside the 0 to 255 that records use. A clip ending well before the
    // box yields -1, which is below every record's first cell, so each record is skipped.
    auto cell = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -1, 256)); };
    // Only a clip side that cuts into the box is converted; a side at or beyond the box edge takes
    // the outermost cell.
    out->x0 = c.x0 > b.x0 ? cell((static_cast<std::int64_t>(c.x0) - b.x0) / w) : 0;
    out->x1 = c.x1 < b.x1 ? cell((static_cast<std::int64_t>(c.x1) - b.x0) / w) : 255;
    out->y0 = c.y0 > b.y0 ? cell((static_cast<std::int64_t>(c.y0) - b.y0) / h) : 0;
    out->y1 = c.y1 < b.y1 ? cell((static_cast<std::int64_t>(c.y1) - b.y0) / h) : 255;
    return true;
}

// Unpacks the bytes in the order RecordedPaths_finish packs them: x0, x1, y0, y1 from the low end.
// Ranges that share even one cell overlap, so the record is drawn.
bool skipped(const CellClip& clip, std::uint32_t cells)
{
    std::int32_t x0 = cells & 0xFF, x1 = (cells >> 8) & 0xFF, y0 = (cells >> 16) & 0xFF, y1 = cells >> 24;
    return clip.x0 > x1 || clip.x1 < x0 || clip.y0 > y1 || clip.y1 < y0;
}

RecordedPathsCursor cursorOf(const Umo_GraphicItem* body)
{
    const auto* words = reinterpret_cast<const std::int32_t*>(body->words);
    return RecordedPathsCursor{words, words + body->wordCount};
}

}  // namespace

// Writer and readers must start from the same values, because the first record stores only its
// differences from them. Changing a default here changes the meaning of streams already built.
RecordedPaint RecordedPaint_default()
{
    RecordedPaint p{};
    p.words[RecordedPaint_fill] = 0xFF000000u;
    p.words[RecordedPaint_stroke] = 0xFF000000u;
    p.words[RecordedPaint_miterLimit] = 0x10000;
    return p;
}

GfxStrokeStyle RecordedPaint_strokeStyle(const RecordedPaint* paint)
{
    GfxStrokeStyle s{};
    s.flags = paint->words[RecordedPaint_style];
    s.width = static_cast<std::int32_t>(paint->words[RecordedPaint_width]);
    s.miterLimit = static_cast<std::int32_t>(paint->words[RecordedPaint_miterLimit]);
    s.arrowHalfWidth = static_cast<std::int32_t>(paint->words[RecordedPaint_arrowHalfWidth]);
    s.arrowLength = static_cast<std::int32_t>(paint->words[RecordedPaint_arrowLength]);
    s.dashes = nullptr;
    return s;
}

// The path borrows the view's words and is marked full, with its write position at its capacity.
// The const_cast exists because GfxPath holds a mutable pointer; the words must not be written
// through it.
GfxPath RecordedPathView_path(const RecordedPathView* view)
{
    GfxPath p{};
    p.buffer = const_cast<std::int32_t*>(view->words);
    p.writePos = p.buffer + view->wordCount;
    p.capacity = view->wordCount;
    p.count = view->segmentCount;
    p.resolution = 0x10000;
    p.state = GfxPathState_compacted;
    return p;
}

// Drops any buffer pointer without freeing it, so a builder in use goes through RecordedPaths_free
// first.
void RecordedPaths_init(RecordedPaths* builder)
{
    builder->paint = RecordedPaint_default();
    builder->used = 0;
    builder->capacity = 0;
    builder->buffer = nullptr;
}

// The running paint is left as it was. Call RecordedPaths_init before recording again, or the new
// first record would be encoded against a paint its readers do not start from.
void RecordedPaths_free(RecordedPaths* builder)
{
    if (builder == nullptr)
        return;
    Heap_free(builder->buffer);
    builder->buffer = nullptr;
    builder->used = builder->capacity = 0;
}

ErrorNumber RecordedPaths_addPath(RecordedPaths* b, GfxPath* path, const RecordedPaint* paint)
{
    if (path == nullptr || GfxPath_isEmpty(path) != 0) {
        if (path != nullptr)
            GfxPath_reset(path);
        return Err_none;
    }
    GfxPath* copy = nullptr;
    const GfxPath* source = path;
    // Records hold compacted words only. The work is done on a clone, which has to be freed on
    // each way out below.
    if (path->state != GfxPathState_compacted) {
        ErrorNumber e = GfxPath_clone(path, &copy);
        if (e == Err_none)
            e = GfxPath_compact(copy);
        if (e != Err_none) {
            GfxPath_free(copy);
            GfxPath_reset(path);
            return Err_outOfMemory;
        }
        source = copy;
    }
    const std::int32_t* pathWords = GfxPath_data(source);
    std::uint32_t wordCount = GfxPath_wordCount(source);
    std::uint32_t segments = source->count;
    // Checked again after compaction: a record of no words would be refused by
    // RecordedPaths_nextRecord and make the whole stream unreadable.
    if (wordCount == 0 || GfxPath_isEmpty(source) != 0) {
        GfxPath_free(copy);
        GfxPath_reset(path);
        return Err_none;
    }

    // The flag word and the optional words, against the running paint.
    const RecordedPaint& run = b->paint;
    const std::uint32_t* w = paint->words;
    std::uint32_t flags = 0;
    // Eight slots cover the worst case: two colours, width, miter limit, arrow length, arrow half
    // width, segment count and word count.
    std::uint32_t optional[8];
    std::uint32_t n = 0;
    // Changes collect in a copy that replaces the running paint only after the record is written,
    // so a failed allocation leaves the builder's paint matching its stream.
    RecordedPaint next = run;
    if (w[RecordedPaint_fill] != run.words[RecordedPaint_fill]) {
        flags |= Flag_fill;
        optional[n++] = w[RecordedPaint_fill];
    }
    if (w[RecordedPaint_stroke] != run.words[RecordedPaint_stroke]) {
        flags |= Flag_stroke;
        optional[n++] = w[RecordedPaint_stroke];
    }
    next.words[RecordedPaint_fill] = w[RecordedPaint_fill];
    next.words[RecordedPaint_stroke] = w[RecordedPaint_stroke];
    if (visible(w[RecordedPaint_fill]) && (w[RecordedPaint_fillRule] & 1u) != 0)
        flags |= Flag_fillRule;
    // The rule of an invisible fill is not recorded, so the running rule stays put.
    // RecordedPaths_nextRecord makes the same choice; the two must agree or later differences are
    // taken against different paints.
    if (visible(w[RecordedPaint_fill]))
        next.words[RecordedPaint_fillRule] = w[RecordedPaint_fillRule] & 1u;
    // With an invisible stroke, none of its style words are written or carried into the running
    // paint. A later visible stroke is then compared with what a reader really holds.
    if (visible(w[RecordedPaint_stroke])) {
        std::uint32_t style = w[RecordedPaint_style] & 0x7Fu;
        flags |= Flag_strokeVisible | flagsOfStyle(style);
        next.words[RecordedPaint_style] = (run.words[RecordedPaint_style] & ~0x7Fu) | style;
        if (w[RecordedPaint_width] != run.words[RecordedPaint_width]) {
            flags |= Flag_word4;
            optional[n++] = w[RecordedPaint_width];
            next.words[RecordedPaint_width] = w[RecordedPaint_width];
        }
        // A limit the style does not use is left out and the running one kept, so a later style
        // that needs it still writes the word if it differs.
        if (usesMiter(style) && w[RecordedPaint_miterLimit] != run.words[RecordedPaint_miterLimit]) {
            flags |= Flag_word5;
            optional[n++] = w[RecordedPaint_miterLimit];
            next.words[RecordedPaint_miterLimit] = w[RecordedPaint_miterLimit];
        }
        if (usesArrows(style)) {
            // Arrow length goes before arrow half width, the reverse of their paint indices. The
            // reader takes them in this same order.
            if (w[RecordedPaint_arrowLength] != run.words[RecordedPaint_arrowLength]) {
                flags |= Flag_word7;
                optional[n++] = w[RecordedPaint_arrowLength];
                next.words[RecordedPaint_arrowLength] = w[RecordedPaint_arrowLength];
            }
            if (w[RecordedPaint_arrowHalfWidth] != run.words[RecordedPaint_arrowHalfWidth]) {
                flags |= Flag_word6;
                optional[n++] = w[RecordedPaint_arrowHalfWidth];
                next.words[RecordedPaint_arrowHalfWidth] = w[RecordedPaint_arrowHalfWidth];
            }
        }
        next.words[RecordedPaint_dashes] = 0;
    }
    // Eight bits hold up to 255. A path of 3 segments sets 3 << 15 = 0x18000; one of 300 leaves
    // the field zero and writes 300 as an optional word.
    if (segments >= 1 && segments <= 255)
        flags |= segments << SegmentShift;
    else
        optional[n++] = segments;
    // Nine bits hold up to 511 words. This count must come last among the optional words, directly
    // before the path.
    if (wordCount >= 1 && wordCount <= 511)
        flags |= wordCount << WordShift;
    else
        optional[n++] = wordCount;

    // Room for the record.
    std::uint64_t size = 2 + static_cast<std::uint64_t>(n) + wordCount;
    // The sum is kept in 64 bits so it cannot wrap before it is compared with the capacity.
    std::uint64_t need = b->used + size;
    if (need > b->capacity) {
        // Starts at 16384 words, then doubles the words in use rather than the capacity: with
        // 16000 used and a record of 500, need is 16500 and the new capacity 32000.
        std::uint64_t cap = b->used != 0 ? std::uint64_t{b->used} * 2 : 16384;
        while (cap < need)
            cap *= 2;
        void* grown = cap * 4 > Heap_maxRequest ? nullptr : Heap_realloc(b->buffer, static_cast<std::size_t>(cap * 4));
        if (grown == nullptr) {
            GfxPath_free(copy);
            GfxPath_reset(path);
            return Err_outOfMemory;
        }
        b->buffer = static_cast<std::int32_t*>(grown);
        b->capacity = static_cast<std::uint32_t>(cap);
    }
    // The zero written after the flag word is the cell word's place. It can be filled only by
    // RecordedPaths_finish, once the bounds of the whole stream are known.
    std::int32_t* out = b->buffer + b->used;
    *out++ = static_cast<std::int32_t>(flags);
    *out++ = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        *out++ = static_cast<std::int32_t>(optional[i]);
    std::memcpy(out, pathWords, std::size_t{wordCount} * 4);
    b->used = static_cast<std::uint32_t>(need);
    b->paint = next;
    GfxPath_free(copy);
    GfxPath_reset(path);
    return Err_none;
}

ErrorNumber RecordedPaths_nextRecord(RecordedPathsCursor* cursor, RecordedPathView* view, RecordedPaint* paint)
{
    const std::int32_t* p = cursor->pos;
    const std::int32_t* end = cursor->end;
    // The flag and cell words must both be there before either is read.
    if (p == nullptr || end - p < 2)
        return Err_renderBadRecordedPaths;
    auto flags = static_cast<std::uint32_t>(p[0]);
    std::uint32_t cells = static_cast<std::uint32_t>(p[1]);
    std::uint32_t segments = (flags >> SegmentShift) & 0xFFu;
    std::uint32_t words = flags >> WordShift;
    std::uint32_t optional = 0;
    // Counts the announced words first, so one check against the end covers all the reads that
    // follow.
    for (std::uint32_t bit : {Flag_fill, Flag_stroke, Flag_word4, Flag_word5, Flag_word7, Flag_word6})
        optional += (flags & bit) != 0 ? 1 : 0;
    optional += segments == 0 ? 1 : 0;
    optional += words == 0 ? 1 : 0;
    if (static_cast<std::uint64_t>(end - p) < 2 + std::uint64_t{optional})
        return Err_renderBadRecordedPaths;
    const std::int32_t* o = p + 2;
    // Decoding goes into a copy; paint, view and cursor are written only after the last check, so
    // a refused record leaves all three unchanged.
    RecordedPaint next = *paint;
    auto take = [&](std::uint32_t bit, std::uint32_t index) {
        if ((flags & bit) != 0)
            next.words[index] = static_cast<std::uint32_t>(*o++);
    };
    // The order of these calls is the stream's format and must match the order in which
    // RecordedPaths_addPath appends.
    take(Flag_fill, RecordedPaint_fill);
    take(Flag_stroke, RecordedPaint_stroke);
    take(Flag_word4, RecordedPaint_width);
    take(Flag_word5, RecordedPaint_miterLimit);
    take(Flag_word7, RecordedPaint_arrowLength);
    take(Flag_word6, RecordedPaint_arrowHalfWidth);
    if (segments == 0)
        segments = static_cast<std::uint32_t>(*o++);
    if (words == 0)
        words = static_cast<std::uint32_t>(*o++);
    // The count is unsigned, so a negative word in a damaged stream becomes a huge length and
    // fails here. Refusing zero also means each accepted record moves the cursor by at least three
    // words, so reading loops end.
    if (words == 0 || static_cast<std::uint64_t>(end - o) < words)
        return Err_renderBadRecordedPaths;
    if (visible(next.words[RecordedPaint_fill]))
        next.words[RecordedPaint_fillRule] = (flags & Flag_fillRule) != 0 ? 1 : 0;
    if ((flags & Flag_strokeVisible) != 0) {
        next.words[RecordedPaint_style] = (next.words[RecordedPaint_style] & ~0x7Fu) | styleOfFlags(flags);
        next.words[RecordedPaint_dashes] = 0;
    }
    *paint = next;
    view->words = o;
    view->wordCount = words;
    view->segmentCount = segments;
    view->cells = cells;
    cursor->pos = o + words;
    return Err_none;
}

ErrorNumber RecordedPaths_finish(EngineContext* ctx, std::int32_t* words, std::uint32_t count, Rect* bounds)
{
    *bounds = emptyBox();
    RecordedPathsCursor c{words, words + count};
    RecordedPaint paint = RecordedPaint_default();
    Rect* boxes = nullptr;
    std::int32_t** cellWords = nullptr;
    std::uint32_t n = 0, capacity = 0;
    ErrorNumber e = Err_none;
    while (c.pos < c.end) {
        // Taken before the cursor moves past the record; the cell word is its second word.
        std::int32_t* cellWord = const_cast<std::int32_t*>(c.pos) + 1;
        RecordedPathView view;
        e = RecordedPaths_nextRecord(&c, &view, &paint);
        if (e != Err_none)
            break;
        // The path's own words are checked once here, where the stream is
        // made: a path that does not decode to its end marker is refused.
        GfxPath path = RecordedPathView_path(&view);
        // A table without callbacks makes the walk a pure check of the words.
        static const GfxPathSegmentTable none{};
        e = GfxPath_walk(&path, &none, nullptr);
        if (e != Err_none)
            break;
        Rect r;
        // No transform is passed: boxes and cells are in the stream's own coordinates, as cellClip
        // expects.
        e = recordBounds(ctx, view, paint, nullptr, &r);
        if (e != Err_none) {
            // Paint words the stroker refuses (a join or cap it does not
            // know) make a damaged stream, like bad counts.
            if (e != Err_outOfMemory)
                e = Err_renderBadRecordedPaths;
            break;
        }
        if (n == capacity) {
            std::uint32_t grown = capacity + 64;
            auto* nb = static_cast<Rect*>(Heap_realloc(boxes, std::size_t{grown} * sizeof(Rect)));
            // Stored at once, because the old block may be gone after a successful realloc. If the
            // second allocation then fails, the cleanup below still frees the right block.
            if (nb != nullptr)
                boxes = nb;
            auto* nc = nb == nullptr ? nullptr
                                     : static_cast<std::int32_t**>(
                                           Heap_realloc(cellWords, std::size_t{grown} * sizeof(std::int32_t*)));
            if (nc == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            cellWords = nc;
            capacity = grown;
        }
        boxes[n] = r;
        cellWords[n] = cellWord;
        ++n;
        uniteBox(bounds, r);
    }
    // A second pass is needed because each cell is relative to the final union. After an error no
    // cell word is written.
    if (e == Err_none) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const Rect& r = boxes[i];
            std::uint32_t cell = 0;
            // A record without bounds gets cell word 0, which places it in the first column and
            // row.
            if (!boxEmpty(r)) {
                cell = static_cast<std::uint32_t>(cellOf(r.x0, bounds->x0, bounds->x1)) |
                       static_cast<std::uint32_t>(cellOf(r.x1, bounds->x0, bounds->x1)) << 8 |
                       static_cast<std::uint32_t>(cellOf(r.y0, bounds->y0, bounds->y1)) << 16 |
                       static_cast<std::uint32_t>(cellOf(r.y1, bounds->y0, bounds->y1)) << 24;
            }
            *cellWords[i] = static_cast<std::int32_t>(cell);
        }
    }
    Heap_free(boxes);
    Heap_free(cellWords);
    return e;
}

ErrorNumber RecordedPaths_makeNode(EngineContext* ctx, Umo_Document* document, Umo_Node* parent,
                                   RecordedPaths* builder, int reset)
{
    if (builder->used == 0)
        return Err_none;
    Rect bounds;
    // Writes the cell words into the builder's own buffer, so it must run before the words are
    // handed to the node.
    ERR_TRY(RecordedPaths_finish(ctx, builder->buffer, builder->used, &bounds));
    Umo_Node* node = nullptr;
    // The bounds go in with the words: once inserted the node is the
    // layout's to read.
    ERR_TRY(Umo_Node_createGraphicItem(document, parent, Umo_Insert_lastChild, &node,
                                       reinterpret_cast<const std::uint32_t*>(builder->buffer), builder->used,
                                       &bounds, sizeof bounds));
    // Asking for the node took a reference of its item as well.
    (void)Umo_GraphicItem_adjustRef(document, node, -1);
    Umo_Node_release(document, node);
    // Both calls are needed: one releases the buffer, the other restores the default paint for the
    // next stream. An error above returns earlier and leaves the builder's records in place.
    if (reset != 0) {
        RecordedPaths_free(builder);
        RecordedPaths_init(builder);
    }
    return Err_none;
}

int RecordedPaths_equal(const std::int32_t* a, const std::int32_t* b, std::uint32_t count)
{
    RecordedPathsCursor ca{a, a + count}, cb{b, b + count};
    RecordedPaint pa = RecordedPaint_default(), pb = RecordedPaint_default();
    // Both streams are decoded in step just to find where records begin and end. If one finishes
    // before the other, its next read fails and the streams count as different.
    while (ca.pos < ca.end || cb.pos < cb.end) {
        const std::int32_t* sa = ca.pos;
        const std::int32_t* sb = cb.pos;
        RecordedPathView va, vb;
        if (RecordedPaths_nextRecord(&ca, &va, &pa) != Err_none || RecordedPaths_nextRecord(&cb, &vb, &pb) != Err_none)
            return 1;
        // Flag word, then everything after the cell word.
        if (sa[0] != sb[0] || ca.pos - sa != cb.pos - sb)
            return 1;
        if (std::memcmp(sa + 2, sb + 2, static_cast<std::size_t>(ca.pos - sa - 2) * 4) != 0)
            return 1;
    }
    return 0;
}

ErrorNumber RecordedPaths_render(EngineContext* ctx, RenderItem* item, const Rect* clip, const GfxTransform* transform,
                                 const RenderTarget* target, const RenderSettings* settings, std::uint32_t*)
{
    const auto* it = reinterpret_cast<const RecordedPathsItem*>(item);
    if (it->body == nullptr)
        return Err_nullArgument;
    // The order is the item's own transform, then its offset, then the list's transform.
    GfxTransform local = item->transform != nullptr ? *item->transform : *GfxTransform_identity();
    GfxTransform_translate(&local, item->dx, item->dy);
    const GfxTransform m = Render_compose(&local, transform);
    CellClip cells{};
    bool test = cellClip(item, bodyBounds(it->body), clip, &cells);
    // Scales quality 0-15 to level 0-3 with integer division: 4 gives 0, 5 gives 1, 15 gives 3. A
    // fast pass uses level 1 whatever the quality.
    std::int32_t level = (settings->flags & RenderSettings_fastPass) != 0
                             ? 1
                             : static_cast<std::int32_t>(settings->qualityPath * 3 / 15);
    GfxDrawState* state = target->surface->drawState;
    RecordedPathsCursor c = cursorOf(it->body);
    RecordedPaint paint = RecordedPaint_default();
    std::uint32_t index = 0;
    while (c.pos < c.end) {
        RecordedPathView view;
        ERR_TRY(RecordedPaths_nextRecord(&c, &view, &paint));
        // The stop request is polled on every 16th record. Skipped records count too, so a long
        // run outside the clip can still be interrupted.
        if (++index % 16 == 0 && PalThread_stopRequested(ctx) == Err_stopped)
            return Err_stopped;
        // The skip comes after decoding, because later records depend on the paint words this one
        // may change.
        if (test && skipped(cells, view.cells))
            continue;
        GfxPath path = RecordedPathView_path(&view);
        std::uint32_t fill = paint.words[RecordedPaint_fill];
        std::uint32_t stroke = paint.words[RecordedPaint_stroke];
        // The fill is drawn before the stroke, so the outline lies on top of it.
        if (visible(fill)) {
            GfxDrawState_setPath(state, &path, level, &m, static_cast<std::int32_t>(paint.words[RecordedPaint_fillRule] & 1u),
                                 nullptr);
            // The alpha goes in as a separate argument, and the colour itself is made opaque so
            // that it is not applied through both.
            GfxDrawState_setColour(state, ItemColour_toGfx(fill) | 0xFF000000u, fill >> 24);
            ERR_TRY(Gfx_draw(state, nullptr, nullptr, target));
        }
        if (visible(stroke)) {
            GfxStrokeStyle style = RecordedPaint_strokeStyle(&paint);
            GfxDrawState_setPath(state, &path, level, &m, 0, &style);
            GfxDrawState_setColour(state, ItemColour_toGfx(stroke) | 0xFF000000u, stroke >> 24);
            ERR_TRY(Gfx_draw(state, nullptr, nullptr, target));
        }
    }
    return Err_none;
}

ErrorNumber RecordedPaths_cost(EngineContext*, RenderItem* item, const Rect* clip, const GfxTransform*,
                               const RenderTarget*, const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = 0;
    const auto* it = reinterpret_cast<const RecordedPathsItem*>(item);
    if (it->body == nullptr)
        return Err_nullArgument;
    CellClip cells{};
    bool test = cellClip(item, bodyBounds(it->body), clip, &cells);
    RecordedPathsCursor c = cursorOf(it->body);
    RecordedPaint paint = RecordedPaint_default();
    // Summed in 64 bits and capped at 0xFFFFFFFF on return, so a huge stream reports the highest
    // cost instead of wrapping to a small one.
    std::uint64_t total = 0;
    while (c.pos < c.end) {
        RecordedPathView view;
        ERR_TRY(RecordedPaths_nextRecord(&c, &view, &paint));
        // The same test as in RecordedPaths_render, so the records counted are those that would be
        // drawn for this clip.
        if (test && skipped(cells, view.cells))
            continue;
        if (visible(paint.words[RecordedPaint_fill]))
            total += settings->costPath;
        if (visible(paint.words[RecordedPaint_stroke]))
            total += settings->costPathStroked;
    }
    *cost = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
    return Err_none;
}

ErrorNumber RecordedPaths_bounds(EngineContext* ctx, RenderItem* item, Rect* rect)
{
    const auto* it = reinterpret_cast<const RecordedPathsItem*>(item);
    if (it->body == nullptr)
        return Err_nullArgument;
    // Without a transform the stored box is the answer and no record is decoded. The item's offset
    // is not added in either case.
    if (item->transform == nullptr) {
        *rect = bodyBounds(it->body);
        return Err_none;
    }
    Rect out = emptyBox();
    RecordedPathsCursor c = cursorOf(it->body);
    RecordedPaint paint = RecordedPaint_default();
    // The stored box cannot serve here: each record's shape is measured again under the transform
    // and the results united.
    while (c.pos < c.end) {
        RecordedPathView view;
        ERR_TRY(RecordedPaths_nextRecord(&c, &view, &paint));
        Rect r;
        ERR_TRY(recordBounds(ctx, view, paint, item->transform, &r));
        uniteBox(&out, r);
    }
    *rect = out;
    return Err_none;
}

// The entries are positional and follow RenderItemClass: render, cost, bounds.
const RenderItemClass RecordedPaths_class = {RecordedPaths_render, RecordedPaths_cost, RecordedPaths_bounds};
