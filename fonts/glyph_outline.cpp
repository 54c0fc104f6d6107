// Glyph outlines: writing the point-coded and byte-coded forms, converting
// outlines to paths, and Forge fonts built glyph by glyph from outlines.
#include "fonts/glyph_outline.h"

#include <algorithm>
#include <cstring>

#include "fonts/font_engine.h"
#include "graphics/path.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

namespace {

// Picks between the two record forms: values of one signed byte each, or of two bytes each. 127
// still takes the short form, 128 needs the long one.
bool fitsByte(std::int32_t v)
{
    return v >= -128 && v <= 127;
}

// Stores the low 16 bits, low byte first, whatever the byte order of the host. A coordinate has to
// lie in -32768..32767 for get16 to give it back unchanged.
void put16(std::uint8_t* p, std::int32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The cast to a signed 16-bit type restores negative values: the bytes FE FF make 0xFFFE, which
// reads as -2. Character codes in an accented record are unsigned, so forgeOutline assembles those
// without this function.
std::int32_t get16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

// Room for n more bytes after the last record: 1024 at first, then doubling.
ErrorNumber grow(GlyphOutline* o, std::uint32_t n)
{
    // The end of the last record is the end of the used bytes. The sum is made in 64 bits so that
    // it cannot wrap before the limit is tested.
    std::uint64_t need = static_cast<std::uint64_t>(o->lastStart) + o->lastSize + n;
    if (need <= o->capacity)
        return 0;
    // With need held to 31 bits, doubling stops below twice that, so the new capacity still fits
    // the 32-bit field.
    if (need > 0x7FFFFFFF)
        return Err_outOfMemory;
    // After GlyphOutline_finish the capacity is the exact used size, so doubling may start from a
    // small odd number: from 9 bytes with 12 needed it goes to 18.
    std::uint64_t capacity = o->capacity != 0 ? o->capacity : 1024;
    while (capacity < need)
        capacity *= 2;
    std::uint8_t* data = static_cast<std::uint8_t*>(Heap_realloc(o->data, static_cast<std::size_t>(capacity)));
    // On failure the old block and capacity stay in the outline, which remains valid and still has
    // to be freed by its owner.
    if (data == nullptr)
        return Err_outOfMemory;
    o->data = data;
    o->capacity = static_cast<std::uint32_t>(capacity);
    return 0;
}

// Appends one record of opcode with the values (short or long form).
ErrorNumber appendRecord(GlyphOutline* o, std::uint8_t opcode, const std::int32_t* values, int n)
{
    // One wide value makes the whole record long, because the opcode byte has a single flag for
    // all its values. A move by (256, 0) therefore takes 1 + 2 * 2 = 5 bytes, though the 0 alone
    // would fit a byte.
    bool isShort = true;
    for (int i = 0; i < n; ++i)
        isShort = isShort && fitsByte(values[i]);
    std::uint32_t size = 1 + static_cast<std::uint32_t>(n) * (isShort ? 1 : 2);
    ERR_TRY(grow(o, size));
    // Computed after grow, which may have moved the block.
    std::uint8_t* p = o->data + o->lastStart + o->lastSize;
    *p++ = static_cast<std::uint8_t>(opcode | (isShort ? 0 : GlyphOp_long));
    for (int i = 0; i < n; ++i) {
        if (isShort) {
            *p++ = static_cast<std::uint8_t>(values[i]);
        } else {
            put16(p, values[i]);
            p += 2;
        }
    }
    // The former last record is stepped over and the new one becomes the last. In a new outline
    // both fields are 0, so the first record lands at offset 0. This happens after the bytes are
    // written, and a failed grow leaves the outline as it was.
    o->lastStart += o->lastSize;
    o->lastSize = size;
    return 0;
}

// Size of the byte-coded record at p (0 for an unknown opcode).
std::uint32_t recordSize(std::uint8_t op)
{
    bool isLong = op & GlyphOp_long;
    // The low four bits hold the opcode; the long flag is tested apart from them. Sizes count the
    // opcode byte, so a long curve is 1 + 6 * 2 = 13. The readers take 0 as an error, since a step
    // of 0 would never end their loops.
    switch (op & 15) {
    case GlyphOp_move:
    case GlyphOp_line:
        return isLong ? 5 : 3;
    case GlyphOp_curve:
        return isLong ? 13 : 7;
    case GlyphOp_close:
    case GlyphOp_end:
    case GlyphOp_origin:
        return 1;
    // The opcode followed by four 16-bit fields, as GlyphOutline_setAccented writes them. There is
    // no short form.
    case GlyphOp_accented:
        return 9;
    default:
        return 0;
    }
}

// Reads value i of the record at p.
std::int32_t recordValue(const std::uint8_t* p, int i)
{
    return (p[0] & GlyphOp_long) ? get16(p + 1 + 2 * i) : static_cast<std::int8_t>(p[1 + i]);
}

// ---------------------------------------------------------------------------
// Path conversion

struct PathPoint {
    std::int32_t x, y;
    // True for a point the outline passes through, false for the control point of a quadratic
    // curve.
    bool on;
};

// Draws one closed contour of n points. It first settles on a start that lies on the curve, then
// walks the other points cyclically, holding back each off-curve point in q until the next point
// tells where its curve ends.
ErrorNumber contourToPath(GfxPath* path, const PathPoint* p, std::uint32_t n)
{
    if (n == 0)
        return 0;
    // Two off-curve points in a row imply an on-curve point halfway between them. The division
    // truncates toward zero, so the middle of -3 and 0 is -1.
    auto mid = [](const PathPoint& a, const PathPoint& b) {
        return PathPoint{(a.x + b.x) / 2, (a.y + b.y) / 2, true};
    };
    PathPoint start;
    std::uint32_t first;  // first point after the start
    std::uint32_t steps;  // points walked, the closing ones included
    if (p[0].on) {
        start = p[0];
        first = 1;
        steps = n - 1;
    } else if (n > 1 && p[1].on) {
        // The walk begins at p[2] and wraps round to the skipped p[0]. With n = 4 the indices are
        // 2, 3, 0, which is n - 1 steps.
        start = p[1];
        first = 2;
        steps = n - 1;
    } else if (n > 1) {
        // Neither of the first two points can start the contour, so their implied middle does.
        // That point is not in the array, hence all n points are walked: with n = 3 the indices
        // are 1, 2, 0, and p[0] ends up pending for the closing curve.
        start = mid(p[0], p[1]);
        first = 1;
        steps = n;
    } else {
        return 0;  // a lone off-curve point draws nothing
    }
    ERR_TRY(GfxPath_moveTo(path, start.x, start.y));
    bool pending = false;
    PathPoint q = {};
    for (std::uint32_t k = 0; k < steps; ++k) {
        const PathPoint& c = p[(first + k) % n];
        if (c.on) {
            if (pending)
                ERR_TRY(GfxPath_quadTo(path, q.x, q.y, c.x, c.y));
            else
                ERR_TRY(GfxPath_lineTo(path, c.x, c.y));
            pending = false;
        } else {
            if (pending) {
                // The held control point gets its curve up to the implied middle, and the new
                // point is then held in its place.
                PathPoint m = mid(q, c);
                ERR_TRY(GfxPath_quadTo(path, q.x, q.y, m.x, m.y));
            }
            q = c;
            pending = true;
        }
    }
    if (pending) {
        // The last control point bends back to the start. Without this the final curve of the
        // contour would be lost.
        ERR_TRY(GfxPath_quadTo(path, q.x, q.y, start.x, start.y));
    } else {
        GfxPoint current;
        // Adds the closing edge as a line of its own, unless the walk already ended on the start,
        // where it would have no length.
        if (GfxPath_currentPoint(path, &current) && (current.x != start.x || current.y != start.y))
            ERR_TRY(GfxPath_lineTo(path, start.x, start.y));
    }
    return GfxPath_close(path);
}

// Decodes point records of a flag byte and two coordinates, gathers them into a buffer until a
// contour ends, and passes each contour to contourToPath. Errors leave the loop instead of
// returning, so that the buffer is freed in one place.
ErrorNumber pointsToPath(const GlyphOutline* o, GfxPath* path)
{
    std::uint32_t length = GlyphOutline_length(o);
    PathPoint* points = nullptr;
    std::uint32_t count = 0, capacity = 0;
    // The position carries over from one contour to the next: a relative first point counts from
    // the last point of the contour before.
    std::int32_t x = 0, y = 0;
    ErrorNumber e = 0;
    for (std::uint32_t i = 0; i < length && e == 0;) {
        std::uint8_t flags = o->data[i];
        std::uint32_t size = (flags & GlyphPoint_long) ? 5 : 3;
        // A record cut off by the end of the data is an error, and the points gathered for the
        // current contour are not drawn.
        if (i + size > length) {
            e = Err_fontPointOverrun;
            break;
        }
        std::int32_t px = (flags & GlyphPoint_long) ? get16(o->data + i + 1) : static_cast<std::int8_t>(o->data[i + 1]);
        std::int32_t py = (flags & GlyphPoint_long) ? get16(o->data + i + 3) : static_cast<std::int8_t>(o->data[i + 2]);
        if (flags & GlyphPoint_absolute) {
            x = px;
            y = py;
        } else {
            x += px;
            y += py;
        }
        if (count == capacity) {
            capacity = capacity != 0 ? capacity * 2 : 64;
            PathPoint* grown = static_cast<PathPoint*>(Heap_realloc(points, capacity * sizeof(PathPoint)));
            if (grown == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            points = grown;
        }
        points[count++] = {x, y, (flags & GlyphPoint_onCurve) != 0};
        i += size;
        // Running out of data closes the contour just as the last flag does, so an outline that
        // was never finished still converts whole.
        bool last = (flags & GlyphPoint_last) || i >= length;
        if ((flags & GlyphPoint_endContour) || last) {
            e = contourToPath(path, points, count);
            // The buffer is kept and refilled by the next contour.
            count = 0;
        }
        if (flags & GlyphPoint_last)
            break;
    }
    Heap_free(points);
    return e;
}

// Replays the records as path calls while tracking the pen position, as every coordinate is stored
// relative to the point before it. A close leaves the pen where it was, so a following move counts
// from the last point drawn, not from the start of the closed contour.
ErrorNumber bytesToPath(const GlyphOutline* o, GfxPath* path)
{
    std::uint32_t length = GlyphOutline_length(o);
    std::int32_t x = 0, y = 0;
    for (std::uint32_t i = 0; i < length;) {
        const std::uint8_t* p = o->data + i;
        std::uint32_t size = recordSize(p[0]);
        if (size == 0 || i + size > length)
            return Err_fontPointOverrun;
        switch (p[0] & 15) {
        case GlyphOp_move:
            x += recordValue(p, 0);
            y += recordValue(p, 1);
            ERR_TRY(GfxPath_moveTo(path, x, y));
            break;
        case GlyphOp_line:
            x += recordValue(p, 0);
            y += recordValue(p, 1);
            ERR_TRY(GfxPath_lineTo(path, x, y));
            break;
        case GlyphOp_curve: {
            // The three points are chained: the second control point is relative to the first, and
            // the end point to the second. From (10, 10) the values 5, 0, 5, 5, 0, 5 give (15,
            // 10), (20, 15) and (20, 20).
            std::int32_t c1x = x + recordValue(p, 0), c1y = y + recordValue(p, 1);
            std::int32_t c2x = c1x + recordValue(p, 2), c2y = c1y + recordValue(p, 3);
            x = c2x + recordValue(p, 4);
            y = c2y + recordValue(p, 5);
            ERR_TRY(GfxPath_curveTo(path, c1x, c1y, c2x, c2y, x, y));
            break;
        }
        case GlyphOp_close:
            ERR_TRY(GfxPath_close(path));
            break;
        case GlyphOp_origin:
            // Lets the next record count from (0, 0) again. forgeOutline puts this between base
            // and accent, so the accent's place does not depend on where the base ended.
            x = y = 0;
            break;
        case GlyphOp_end:
            // Whatever follows the end record is not read.
            return 0;
        default:  // accented records are composed before conversion
            break;
        }
        i += size;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Forge fonts

struct ForgeCode {
    // The code comes first because the table is sorted and searched by it. The glyph is the index
    // in the outlines array and does not change when entries are sorted.
    std::uint16_t code, glyph;
};

// Sorted and searched by glyph. Both measures are in 1/16384 of the em, the scale to16 produces.
struct ForgeAdvance {
    std::uint16_t glyph, advance;
    std::int16_t sideBearing;
};

// Tables of one font. The three arrays have the same capacity and get an entry each per added
// glyph. Their first count entries are ready for binary search; the pending ones behind them are
// in order of addition and wait for ForgeFont_finish.
struct ForgeTables {
    std::uint32_t capacity;
    std::uint32_t count;    // entries seen by lookups (at the last finishing)
    std::uint32_t pending;  // added since
    ForgeCode* codes;
    ForgeAdvance* advances;
    // Indexed by glyph and never sorted. The table owns the outlines, the pending ones included.
    GlyphOutline** outlines;
};

// The kind is tested before the cast, since outlineTable is untyped. The public functions rely on
// the null result to turn away a missing font or one of another kind.
ForgeTables* forge(const Font* font)
{
    return font != nullptr && font->kind == FontKind_forge ? static_cast<ForgeTables*>(font->outlineTable) : nullptr;
}

// Frees the tables and then the font record itself. The tables are null when their allocation
// failed in Font_createForge.
void forgeDestroy(Font* font)
{
    ForgeTables* t = static_cast<ForgeTables*>(font->outlineTable);
    if (t != nullptr) {
        for (std::uint32_t i = 0; i < t->count + t->pending; ++i)
            GlyphOutline_free(t->outlines[i]);
        Heap_free(t->codes);
        Heap_free(t->advances);
        Heap_free(t->outlines);
        Heap_free(t);
    }
    Heap_free(font);
}

ErrorNumber forgeGrow(ForgeTables* t)
{
    std::uint32_t used = t->count + t->pending;
    if (used < t->capacity)
        return 0;
    // Capacities run 8, 16, 32 and so on up to 65536, the number of different 16-bit glyph ids. At
    // that size the clamp leaves no gain over used, and the test below refuses another glyph.
    std::uint32_t capacity = std::max<std::uint32_t>(8, t->capacity * 2);
    if (capacity > 0x10000)
        capacity = 0x10000;
    if (capacity <= used)
        return Err_badArgument;  // a font holds at most 65536 glyphs
    ForgeCode* codes = static_cast<ForgeCode*>(Heap_realloc(t->codes, capacity * sizeof(ForgeCode)));
    if (codes == nullptr)
        return Err_outOfMemory;
    // Each array's new address is stored at once, because the old block is gone after a successful
    // realloc. If a later one fails, the larger arrays are still valid and capacity keeps the old,
    // smaller value.
    t->codes = codes;
    ForgeAdvance* advances = static_cast<ForgeAdvance*>(Heap_realloc(t->advances, capacity * sizeof(ForgeAdvance)));
    if (advances == nullptr)
        return Err_outOfMemory;
    t->advances = advances;
    GlyphOutline** outlines = static_cast<GlyphOutline**>(Heap_realloc(t->outlines, capacity * sizeof(GlyphOutline*)));
    if (outlines == nullptr)
        return Err_outOfMemory;
    t->outlines = outlines;
    t->capacity = capacity;
    return 0;
}

// Converts design units to 1/16384 of the em: 1024 at 2048 units per em gives 8192. The product is
// made in 64 bits as it can exceed 32. A negative side bearing passes through the unsigned type
// and is cast back in forgeAdd: -100 at 1000 units gives -1638, carried as 63898.
std::uint16_t to16(const Font* font, std::int32_t v)
{
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(v) * 16384 / font->unitsPerEm);
}

// Finds the glyph of a code among the finished entries, 0 when there is none. If a code was added
// twice the first addition wins, because lower_bound stops at the first match and the sort in
// ForgeFont_finish keeps equal codes in order.
std::uint16_t forgeGlyphOf(const ForgeTables* t, std::uint32_t c)
{
    const ForgeCode* begin = t->codes;
    const ForgeCode* end = t->codes + t->count;
    const ForgeCode* p = std::lower_bound(begin, end, c, [](const ForgeCode& a, std::uint32_t k) { return a.code < k; });
    return p != end && p->code == c ? p->glyph : 0;
}

// Fills in glyphs for characters that have none yet, so that several fonts can be tried in turn
// over the same arrays. remaining counts the characters still without a glyph and ends the loop
// early at 0.
ErrorNumber forgeMap(Font* font, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                     std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining)
{
    const ForgeTables* t = forge(font);
    for (std::uint32_t i = 0; i < count && *remaining != 0; ++i) {
        if (glyphs[i] != 0)
            continue;
        std::uint16_t g = forgeGlyphOf(t, characters[i]);
        if (g != 0) {
            glyphs[i] = g;
            // The font index takes the low three bits; the upper five belong to other data and are
            // kept.
            fontIndexBytes[i] = static_cast<std::uint8_t>((fontIndexBytes[i] & ~7u) | (fontIndex & 7u));
            --*remaining;
        }
    }
    return 0;
}

// Writes measures for the glyphs whose low three index bits name this font and leaves the other
// positions untouched. A removed glyph, or one not in the finished table, gets zeros.
ErrorNumber forgeAdvance(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                         const std::uint8_t* fontIndexBytes, std::int16_t* sideBearings, std::uint16_t* advances)
{
    const ForgeTables* t = forge(font);
    const ForgeAdvance* begin = t->advances;
    const ForgeAdvance* end = t->advances + t->count;
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((fontIndexBytes[i] & 7u) != fontIndex)
            continue;
        sideBearings[i] = 0;
        advances[i] = 0;
        if (glyphs[i] == Glyph_removed)
            continue;
        const ForgeAdvance* p = std::lower_bound(begin, end, static_cast<std::uint32_t>(glyphs[i]),
                                                 [](const ForgeAdvance& a, std::uint32_t k) { return a.glyph < k; });
        if (p != end && p->glyph == glyphs[i]) {
            sideBearings[i] = p->sideBearing;
            advances[i] = p->advance;
        }
    }
    return 0;
}

// The stored outline of glyph (finished glyphs only), or null.
const GlyphOutline* forgeStored(const ForgeTables* t, std::uint32_t glyph)
{
    return glyph < t->count + t->pending && glyph < t->count ? t->outlines[glyph] : nullptr;
}

// Copies a byte-coded outline's records up to its end record (excluded).
ErrorNumber appendBody(GlyphOutline* out, const GlyphOutline* in, bool shiftFirst, std::int32_t dx, std::int32_t dy)
{
    std::uint32_t length = GlyphOutline_length(in);
    bool first = shiftFirst;
    for (std::uint32_t i = 0; i < length;) {
        const std::uint8_t* p = in->data + i;
        std::uint32_t size = recordSize(p[0]);
        if (size == 0 || i + size > length)
            return Err_fontPointOverrun;
        std::uint8_t op = p[0] & 15;
        // Leaving out the end record lets more be appended; bytesToPath would otherwise stop after
        // the base and never reach the accent.
        if (op == GlyphOp_end)
            break;
        if (op == GlyphOp_move || op == GlyphOp_line || op == GlyphOp_curve) {
            int n = op == GlyphOp_curve ? 6 : 2;
            std::int32_t values[6];
            for (int k = 0; k < n; ++k)
                values[k] = recordValue(p, k);
            // Coordinates are relative, so shifting the first drawing record moves everything that
            // follows it by the same amount.
            if (first) {
                values[0] += dx;
                values[1] += dy;
                first = false;
            }
            ERR_TRY(appendRecord(out, op, values, n));
        } else if (op == GlyphOp_close || op == GlyphOp_origin) {
            ERR_TRY(appendRecord(out, op, nullptr, 0));
        }
        i += size;
    }
    return 0;
}

// Gives the caller an outline of its own to free: a copy of the stored one, a fresh composition
// for an accented glyph, or an empty outline for a glyph that is unknown or blank.
ErrorNumber forgeOutline(Font* font, std::uint32_t glyph, GlyphOutline** out)
{
    *out = nullptr;
    const ForgeTables* t = forge(font);
    const GlyphOutline* stored = forgeStored(t, glyph);
    if (stored == nullptr || GlyphOutline_length(stored) == 0)
        return GlyphOutline_create(out, stored != nullptr ? stored->kind : GlyphOutline_bytes);
    if (stored->kind != GlyphOutline_bytes || (stored->data[0] & 15) != GlyphOp_accented)
        return GlyphOutline_copy(stored, out);
    // An accented character: base and accent glyphs by their codes. Their
    // own outlines are taken as they are stored; an accented glyph used as a
    // component draws nothing, so composition never nests.
    const std::uint8_t* p = stored->data;
    std::uint32_t baseCode = static_cast<std::uint32_t>(p[1] | p[2] << 8);
    std::uint32_t accentCode = static_cast<std::uint32_t>(p[3] | p[4] << 8);
    // The accent's shift, signed, in the same units as the outline coordinates.
    std::int32_t dx = get16(p + 5), dy = get16(p + 7);
    // A code that is not mapped yields glyph 0 here, so the outline of glyph 0 takes the place of
    // the missing component.
    const GlyphOutline* base = forgeStored(t, forgeGlyphOf(t, baseCode));
    const GlyphOutline* accent = forgeStored(t, forgeGlyphOf(t, accentCode));
    // Composition works on byte-coded records, so a component of another kind is left out, as is
    // an empty one.
    auto usable = [](const GlyphOutline* o) {
        return o != nullptr && o->kind == GlyphOutline_bytes && GlyphOutline_length(o) != 0 &&
               (o->data[0] & 15) != GlyphOp_accented;
    };
    GlyphOutline* result;
    ERR_TRY(GlyphOutline_create(&result, GlyphOutline_bytes));
    ErrorNumber e = 0;
    if (usable(base))
        e = appendBody(result, base, false, 0, 0);
    if (e == 0 && usable(accent)) {
        e = appendRecord(result, GlyphOp_origin, nullptr, 0);
        if (e == 0)
            e = appendBody(result, accent, true, dx, dy);
    }
    // Writes the end record the two bodies were copied without. If neither component was usable
    // the result stays empty, which is still a success.
    if (e == 0)
        e = GlyphOutline_finish(result);
    if (e != 0) {
        GlyphOutline_free(result);
        return e;
    }
    *out = result;
    return 0;
}

// The default box glyph.
ErrorNumber makeBoxGlyph(GlyphOutline** out)
{
    GlyphOutline* o;
    ERR_TRY(GlyphOutline_create(&o, GlyphOutline_bytes));
    // The outer rectangle runs from (256, 0) to (1280, 1280), and the pen is at (1280, 0) when it
    // closes.
    ErrorNumber e = GlyphOutline_moveTo(o, 256, 0);
    if (e == 0)
        e = GlyphOutline_lineTo(o, 0, 1280);
    if (e == 0)
        e = GlyphOutline_lineTo(o, 1024, 0);
    if (e == 0)
        e = GlyphOutline_lineTo(o, 0, -1280);
    if (e == 0)
        e = GlyphOutline_close(o);
    // Counted from (1280, 0) this lands on (288, 32). The inner rectangle reaches (1248, 1248),
    // leaving a border 32 units wide. It runs round the opposite way from the outer one, so the
    // middle stays hollow under the nonzero rule as well as the even-odd rule.
    if (e == 0)
        e = GlyphOutline_moveTo(o, -992, 32);
    if (e == 0)
        e = GlyphOutline_lineTo(o, 960, 0);
    if (e == 0)
        e = GlyphOutline_lineTo(o, 0, 1216);
    if (e == 0)
        e = GlyphOutline_lineTo(o, -960, 0);
    if (e == 0)
        e = GlyphOutline_close(o);
    if (e == 0)
        e = GlyphOutline_finish(o);
    if (e != 0) {
        GlyphOutline_free(o);
        return e;
    }
    *out = o;
    return 0;
}

// Appends or replaces a glyph; advance and side bearing in font units.
ErrorNumber forgeAdd(Font* font, std::uint16_t code, GlyphOutline* outline, std::uint16_t sideBearing,
                     std::uint16_t advance)
{
    // On success the table takes over the outline; on an error it still belongs to the caller, who
    // has to free it.
    ForgeTables* t = forge(font);
    if (t == nullptr)
        return Err_badArgument;
    std::uint32_t used = t->count + t->pending;
    // Code 0 stands for glyph 0. The first such call, from Font_createForge, appends it; later
    // ones replace its outline and measures in place, without adding to pending.
    if (code == 0 && used != 0) {
        GlyphOutline_free(t->outlines[0]);
        t->outlines[0] = outline;
        // Glyph 0's advance entry: the first by glyph once finished.
        for (std::uint32_t i = 0; i < used; ++i)
            if (t->advances[i].glyph == 0) {
                t->advances[i].advance = advance;
                t->advances[i].sideBearing = static_cast<std::int16_t>(sideBearing);
            }
        return 0;
    }
    ERR_TRY(forgeGrow(t));
    std::uint16_t glyph = static_cast<std::uint16_t>(used);
    // All three entries go to the same index. The new glyph is not found by lookups until
    // ForgeFont_finish moves it from pending into count.
    t->codes[used] = {code, glyph};
    t->advances[used] = {glyph, advance, static_cast<std::int16_t>(sideBearing)};
    t->outlines[used] = outline;
    ++t->pending;
    // The font's field has 16 bits, so the count stops at 65535 even when the table holds 65536
    // glyphs.
    font->glyphCount = static_cast<std::uint16_t>(std::min<std::uint32_t>(used + 1, 0xFFFF));
    font->glyphSlots = font->glyphCount;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Outlines

ErrorNumber GlyphOutline_create(GlyphOutline** out, std::int32_t kind)
{
    *out = nullptr;
    // The zeroed record is what the appending functions start from: no data, capacity 0, and a
    // last record of size 0 at offset 0.
    GlyphOutline* o = static_cast<GlyphOutline*>(Heap_calloc(1, sizeof(GlyphOutline)));
    if (o == nullptr)
        return Err_outOfMemory;
    o->kind = kind;
    if (kind == GlyphOutline_path) {
        ErrorNumber e = GfxPath_create(&o->path, 0x10000);
        if (e != 0) {
            Heap_free(o);
            return e;
        }
    }
    *out = o;
    return 0;
}

void GlyphOutline_free(GlyphOutline* outline)
{
    if (outline == nullptr)
        return;
    // The path is null for the other kinds, and also once GlyphOutline_toPath has handed it over.
    GfxPath_free(outline->path);
    Heap_free(outline->data);
    Heap_free(outline);
}

// Counts the used bytes, not the capacity. It is 0 for a null outline and for one of path kind,
// which keeps no records.
std::uint32_t GlyphOutline_length(const GlyphOutline* outline)
{
    return outline != nullptr && outline->data != nullptr ? outline->lastStart + outline->lastSize : 0;
}

ErrorNumber GlyphOutline_moveTo(GlyphOutline* outline, std::int32_t dx, std::int32_t dy)
{
    const std::int32_t v[2] = {dx, dy};
    return appendRecord(outline, GlyphOp_move, v, 2);
}

ErrorNumber GlyphOutline_lineTo(GlyphOutline* outline, std::int32_t dx, std::int32_t dy)
{
    // A line needs a point to start from, so an outline that opens with one gets a move to the
    // origin first. GlyphOutline_curveTo does the same.
    if (GlyphOutline_length(outline) == 0)
        ERR_TRY(GlyphOutline_moveTo(outline, 0, 0));
    const std::int32_t v[2] = {dx, dy};
    ErrorNumber e = appendRecord(outline, GlyphOp_line, v, 2);
    return e;
}

ErrorNumber GlyphOutline_curveTo(GlyphOutline* outline, std::int32_t dx1, std::int32_t dy1, std::int32_t dx2,
                                 std::int32_t dy2, std::int32_t dx3, std::int32_t dy3)
{
    if (GlyphOutline_length(outline) == 0)
        ERR_TRY(GlyphOutline_moveTo(outline, 0, 0));
    const std::int32_t v[6] = {dx1, dy1, dx2, dy2, dx3, dy3};
    return appendRecord(outline, GlyphOp_curve, v, 6);
}

ErrorNumber GlyphOutline_close(GlyphOutline* outline)
{
    return appendRecord(outline, GlyphOp_close, nullptr, 0);
}

// Makes the outline a single accented record, written at offset 0 over whatever records it had.
// The components are named by character code and looked up when forgeOutline composes the glyph,
// so they may be added to the font later than this one.
ErrorNumber GlyphOutline_setAccented(GlyphOutline* outline, std::uint16_t baseCode, std::uint16_t accentCode,
                                     std::int16_t dx, std::int16_t dy)
{
    if (outline->capacity < 9) {
        std::uint8_t* data = static_cast<std::uint8_t*>(Heap_realloc(outline->data, 1024));
        if (data == nullptr)
            return Err_outOfMemory;
        outline->data = data;
        outline->capacity = 1024;
    }
    std::uint8_t* p = outline->data;
    p[0] = GlyphOp_accented;
    put16(p + 1, baseCode);
    put16(p + 3, accentCode);
    put16(p + 5, dx);
    put16(p + 7, dy);
    outline->lastStart = 0;
    outline->lastSize = 9;
    return 0;
}

ErrorNumber GlyphOutline_addPoint(GlyphOutline* outline, std::uint8_t flags, std::int32_t x, std::int32_t y)
{
    // A caller can ask for the long form by passing the long flag even when both values would fit
    // a byte.
    bool isShort = fitsByte(x) && fitsByte(y) && !(flags & GlyphPoint_long);
    if (!isShort)
        flags |= GlyphPoint_long;
    std::uint32_t size = isShort ? 3 : 5;
    ERR_TRY(grow(outline, size));
    std::uint8_t* p = outline->data + outline->lastStart + outline->lastSize;
    // The previous point is no longer the last.
    if (outline->lastSize != 0)
        outline->data[outline->lastStart] &= static_cast<std::uint8_t>(~GlyphPoint_last);
    p[0] = flags;
    if (isShort) {
        p[1] = static_cast<std::uint8_t>(x);
        p[2] = static_cast<std::uint8_t>(y);
    } else {
        put16(p + 1, x);
        put16(p + 3, y);
    }
    outline->lastStart += outline->lastSize;
    outline->lastSize = size;
    return 0;
}

// Marks the end of the records and trims the block to the used size. An empty outline stays empty,
// without an end record, which is how forgeOutline recognises a blank glyph. For byte-coded
// outlines this comes after the last drawing call, since records behind the end are not read.
ErrorNumber GlyphOutline_finish(GlyphOutline* outline)
{
    if (outline == nullptr || GlyphOutline_length(outline) == 0)
        return 0;
    if (outline->kind == GlyphOutline_bytes && (outline->data[outline->lastStart] & 15) != GlyphOp_accented)
        ERR_TRY(appendRecord(outline, GlyphOp_end, nullptr, 0));
    else if (outline->kind == GlyphOutline_points)
        outline->data[outline->lastStart] |= GlyphPoint_last;
    else if (outline->kind == GlyphOutline_path)
        return 0;
    std::uint32_t used = GlyphOutline_length(outline);
    std::uint8_t* data = static_cast<std::uint8_t*>(Heap_realloc(outline->data, used));
    // A failed trim is no error: the old block is still in place with its larger capacity.
    if (data != nullptr) {
        outline->data = data;
        outline->capacity = used;
    }
    return 0;
}

ErrorNumber GlyphOutline_copy(const GlyphOutline* outline, GlyphOutline** out)
{
    *out = nullptr;
    GlyphOutline* o;
    // Asking for the bytes kind keeps GlyphOutline_create from making a path, which the clone
    // below would overwrite and leak. The real kind is set straight afterwards.
    ERR_TRY(GlyphOutline_create(&o, outline->kind == GlyphOutline_path ? GlyphOutline_bytes : outline->kind));
    o->kind = outline->kind;
    std::uint32_t used = GlyphOutline_length(outline);
    if (used != 0) {
        o->data = static_cast<std::uint8_t*>(Heap_alloc(used));
        if (o->data == nullptr) {
            GlyphOutline_free(o);
            return Err_outOfMemory;
        }
        std::memcpy(o->data, outline->data, used);
        o->capacity = used;
        // With the place of the last record copied too, the copy can be extended or finished like
        // the source.
        o->lastStart = outline->lastStart;
        o->lastSize = outline->lastSize;
    }
    if (outline->path != nullptr) {
        ErrorNumber e = GfxPath_clone(outline->path, &o->path);
        if (e != 0) {
            GlyphOutline_free(o);
            return e;
        }
    }
    *out = o;
    return 0;
}

// Gives the caller a path to own. A path-kind outline hands over its own path and keeps none, so a
// second call on it returns an empty path; the other kinds are converted and stay unchanged. A
// null outline also gives an empty path.
ErrorNumber GlyphOutline_toPath(GlyphOutline* outline, GfxPath** out)
{
    *out = nullptr;
    if (outline != nullptr && outline->kind == GlyphOutline_path && outline->path != nullptr) {
        *out = outline->path;
        outline->path = nullptr;
        return 0;
    }
    GfxPath* path;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    ErrorNumber e = 0;
    if (outline != nullptr && outline->kind == GlyphOutline_points)
        e = pointsToPath(outline, path);
    else if (outline != nullptr && outline->kind == GlyphOutline_bytes)
        e = bytesToPath(outline, path);
    if (e != 0) {
        GfxPath_free(path);
        return e;
    }
    *out = path;
    return 0;
}

// ---------------------------------------------------------------------------
// Forge fonts

ErrorNumber Font_createForge(EngineContext* ctx, void*, std::uint32_t unitsPerEm, std::int32_t fillRule, Font** out)
{
    *out = nullptr;
    // The value has to fit the 16-bit field, and 0 would make to16 divide by zero.
    if (unitsPerEm == 0 || unitsPerEm > 0xFFFF)
        return Err_badArgument;
    Font* font;
    ERR_TRY(Font_create(ctx, FontKind_forge, fillRule, nullptr, &font));
    font->unitsPerEm = static_cast<std::uint16_t>(unitsPerEm);
    font->destroy = forgeDestroy;
    ForgeTables* t = static_cast<ForgeTables*>(Heap_calloc(1, sizeof(ForgeTables)));
    if (t == nullptr) {
        Font_destroy(font);
        return Err_outOfMemory;
    }
    font->outlineTable = t;
    char name[64];
    // The font's address in the name tells apart Forge fonts that exist at the same time.
    Format_snprintf(name, sizeof name, "%s:Forge:%p", "torvexEmbedded", static_cast<void*>(font));
    char16_t* wide = UStr_dupNarrow(name);
    ErrorNumber e = wide != nullptr ? Font_setNames(font, wide) : Err_outOfMemory;
    Heap_free(wide);
    GlyphOutline* box = nullptr;
    if (e == 0)
        e = makeBoxGlyph(&box);
    if (e == 0)
        e = forgeAdd(font, 0, box, 0, 12744);
    if (e != 0) {
        // forgeAdd is the last step that can fail, so on this path the box has not been taken over
        // by the table and is freed here, before the font.
        GlyphOutline_free(box);
        Font_destroy(font);
        return e;
    }
    font->ascent = 14600;
    font->descent = -3536;
    font->underlinePosition = -1784;
    font->lineThickness = 800;
    font->overlinePosition = 14600;
    font->map = forgeMap;
    font->advance = forgeAdvance;
    font->outline = forgeOutline;
    Font_completeMetrics(font);
    *out = font;
    return 0;
}

// Adds a glyph under the engine lock, with measures in design units. The outline belongs to the
// font after success and to the caller after an error. Code 0 replaces glyph 0; another code needs
// ForgeFont_finish before it can be looked up.
ErrorNumber ForgeFont_addGlyph(Font* font, std::uint16_t code, GlyphOutline* outline, std::int32_t sideBearing,
                               std::int32_t advance)
{
    // Tested before locking, because the lock is reached through the font.
    if (forge(font) == nullptr)
        return Err_badArgument;
    FontEngine_lock(font->ctx);
    ErrorNumber e = forgeAdd(font, code, outline, to16(font, sideBearing), to16(font, advance));
    FontEngine_unlock(font->ctx);
    return e;
}

// Replaces the box of glyph 0 by an outline that draws nothing, with the given measures.
ErrorNumber ForgeFont_setNotdef(Font* font, std::int32_t sideBearing, std::int32_t advance)
{
    ForgeTables* t = forge(font);
    if (t == nullptr)
        return Err_badArgument;
    GlyphOutline* empty;
    ERR_TRY(GlyphOutline_create(&empty, GlyphOutline_bytes));
    FontEngine_lock(font->ctx);
    ErrorNumber e = forgeAdd(font, 0, empty, to16(font, sideBearing), to16(font, advance));
    FontEngine_unlock(font->ctx);
    if (e != 0)
        GlyphOutline_free(empty);
    return e;
}

// Makes the added glyphs visible to lookups. It can be called again after further additions, as
// the whole tables are sorted each time.
ErrorNumber ForgeFont_finish(Font* font)
{
    ForgeTables* t = forge(font);
    if (t == nullptr)
        return Err_badArgument;
    t->count += t->pending;
    t->pending = 0;
    // Codes 66 and 65 added in that order get glyphs 1 and 2, and the table becomes (0, 0), (65,
    // 2), (66, 1). The outlines stay in glyph order. The stable sort is what lets the first
    // addition of a repeated code win.
    std::stable_sort(t->codes, t->codes + t->count, [](const ForgeCode& a, const ForgeCode& b) { return a.code < b.code; });
    std::stable_sort(t->advances, t->advances + t->count,
                     [](const ForgeAdvance& a, const ForgeAdvance& b) { return a.glyph < b.glyph; });
    return 0;
}

// Counts finished entries, with code 0 of glyph 0 and repeated codes included; -1 tells a font of
// another kind from one with nothing finished yet.
std::int32_t ForgeFont_mappedCodeCount(const Font* font)
{
    const ForgeTables* t = forge(font);
    return t != nullptr ? static_cast<std::int32_t>(t->count) : -1;
}

// Codes come in ascending order, so index 0 holds code 0 once the font is finished. An index out
// of range also gives 0, so callers bound the index by ForgeFont_mappedCodeCount.
std::uint32_t ForgeFont_mappedCodeAt(const Font* font, std::uint32_t index)
{
    const ForgeTables* t = forge(font);
    return t != nullptr && index < t->count ? t->codes[index].code : 0;
}
