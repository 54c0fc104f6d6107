// The EMF record loop: the header record, then each record decoded and
// handed to the player's shared operations. Coordinates of lines, shapes and
// the 16-bit point records count by their low 16 bits, the points of the
// 32-bit poly records by all 32; window, viewport, text and bitmap values by
// all 32. Every count inside a record is checked against the record.
#include "office/metafile/metafile_internal.h"
#include "platform/heap.h"

namespace {

// The upper half of a 32-bit field is ignored and the lower half sign-extended: 70000 reads as
// 4464, and 0x0000FFFE as -2.
std::int32_t c16(const std::uint8_t* p)
{
    return Metafile_i16(p);
}

// The poly records: 16-bit points (i16 x, i16 y) or 32-bit ones (i32 x,
// i32 y), by type.
bool widePoints(std::uint32_t type)
{
    // Types 2 to 8 hold 8 bytes a point; their 16-bit counterparts, 85 to 91, hold 4.
    return type >= 2 && type <= 8;
}

// The n points at p widened into a new array.
ErrorNumber readPoints(const std::uint8_t* p, std::uint32_t n, bool wide, std::int32_t** out)
{
    *out = static_cast<std::int32_t*>(Heap_alloc(static_cast<std::size_t>(n) * 2 * sizeof(std::int32_t) + 1));
    // The extra byte in the size keeps the request above zero for n = 0, which polyPolyRecord
    // passes when all its figures are empty.
    if (*out == nullptr)
        return Err_outOfMemory;
    // Callers have checked n against the record length, at 4 or 8 bytes a point, so 2 * n does not
    // wrap.
    for (std::uint32_t i = 0; i < 2 * n; ++i)
        (*out)[i] = wide ? Metafile_i32(p + 4 * i) : Metafile_i16(p + 2 * i);
    return Err_none;
}

// EMR_POLYBEZIER, EMR_POLYGON, EMR_POLYLINE, EMR_POLYBEZIERTO,
// EMR_POLYLINETO and their 16-bit forms: bounds (16 bytes), a point count,
// the points; which must fit the record.
ErrorNumber polyRecord(MetafileContext* m, std::uint32_t type, const std::uint8_t* p, std::uint32_t len)
{
    if (len < 20)
        return Err_metaBadRecord;
    const bool wide = widePoints(type);
    std::uint32_t n = Metafile_u32(p + 16);
    // Counted in 64 bits so that a huge n cannot wrap past the test. Three points need 20 + 24 =
    // 44 bytes when wide and 20 + 12 = 32 when not.
    if (20 + (wide ? 8 : 4) * static_cast<std::uint64_t>(n) > len)
        return Err_metaBadRecord;
    if (n <= 1)
        return Err_none;
    std::int32_t* points = nullptr;
    ERR_TRY(readPoints(p + 20, n, wide, &points));
    ErrorNumber e = Err_none;
    // Adding 83 folds the 32-bit types onto the 16-bit numbers: 2 becomes 85 and 6 becomes 89.
    // Case 88 is reached only from type 5, as playRecord sends type 88 itself to bezierToRecord.
    switch (wide ? type + 83 : type) {
    case 85:  // POLYBEZIER
        e = Metafile_polyBezier(m, n, points);
        break;
    case 86:  // POLYGON
        e = Metafile_polygon(m, n, points);
        break;
    case 88:  // POLYBEZIERTO: n / 3 curves from the current position
        // Three points make one curve; one or two left over at the end are ignored.
        for (std::uint32_t i = 0; e == Err_none && i + 3 <= n; i += 3)
            e = Metafile_bezierTo(m, points + 2 * i);
        break;
    default:  // POLYLINE, POLYLINETO
        // The last argument tells the two line-to types (1) from plain polylines (0). It tests the
        // unfolded type, so both numbers are listed.
        e = Metafile_polyline(m, n, points, type == 89 || type == 6 ? 1 : 0);
        break;
    }
    Heap_free(points);
    return e;
}

// The 16-bit form of the curves from the current position. It converts one curve at a time on the
// stack, so unlike polyRecord it needs no heap array.
ErrorNumber bezierToRecord(MetafileContext* m, const std::uint8_t* p, std::uint32_t len)
{
    if (len < 20)
        return Err_metaBadRecord;
    std::uint32_t n = Metafile_u32(p + 16);
    // The 5 stands for the 20 bytes of bounds and count, in units of one 4-byte point.
    if ((static_cast<std::uint64_t>(n) + 5) * 4 > len)
        return Err_metaBadRecord;
    for (std::uint32_t i = 0; i + 3 <= n; i += 3) {
        std::int32_t points[6];
        // Point i starts at 20 + 4 * i, and k steps through the six 16-bit coordinates of three
        // points: the second curve (i = 3) starts at byte 32.
        for (int k = 0; k < 6; ++k)
            points[k] = c16(p + 20 + 4 * i + 2 * k);
        ERR_TRY(Metafile_bezierTo(m, points));
    }
    return Err_none;
}

// EMR_POLYPOLYGON, EMR_POLYPOLYLINE and their 16-bit forms: bounds, the
// figure count, the total (not read), the figures' point counts, the points.
ErrorNumber polyPolyRecord(MetafileContext* m, std::uint32_t type, const std::uint8_t* p, std::uint32_t len)
{
    if (len < 28)
        return Err_metaBadRecord;
    const bool wide = widePoints(type);
    const bool lines = type == 7 || type == 90;
    std::uint32_t count = Metafile_u32(p + 16);
    // The array of counts has to fit before the loop below may read it.
    if (24 + 4 * static_cast<std::uint64_t>(count) > len)
        return Err_metaBadRecord;
    if (count == 0)
        return Err_none;
    // Summed in 64 bits, since the counts come from the file and could wrap a 32-bit sum to a
    // small value.
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        total += Metafile_u32(p + 24 + 4 * i);
    // The points must lie inside the record.
    std::uint64_t at = 24 + 4 * static_cast<std::uint64_t>(count);
    // Two figures of 3 and 4 narrow points start at 24 + 8 = 32 and need 32 + 28 = 60 bytes.
    // Passing this test also makes the cast of total to 32 bits below exact.
    if (at + (wide ? 8 : 4) * total > len)
        return Err_metaBadRecord;
    auto* counts = static_cast<std::uint32_t*>(Heap_alloc(count * sizeof(std::uint32_t)));
    if (counts == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < count; ++i)
        counts[i] = Metafile_u32(p + 24 + 4 * i);
    std::int32_t* points = nullptr;
    ErrorNumber e = readPoints(p + at, static_cast<std::uint32_t>(total), wide, &points);
    if (e == Err_none && !lines) {
        e = Metafile_polyPolygon(m, count, counts, points);
    } else if (e == Err_none) {
        const std::int32_t* figure = points;
        // figure moves on by the current count before i changes, also past figures too short to
        // draw. Counts 3, 1, 4 put the figures at array offsets 0, 6 and 8.
        for (std::uint32_t i = 0; e == Err_none && i < count; figure += 2 * static_cast<std::size_t>(counts[i]), ++i)
            if (counts[i] > 1)
                e = Metafile_polyline(m, counts[i], figure, 0);
    }
    // points is null here when its allocation failed.
    Heap_free(points);
    Heap_free(counts);
    return e;
}

// Reads a logical font that follows the 4-byte handle. The fields sit 4 bytes further on than in
// the LOGFONTW structure: height at 4, escapement at 12, weight at 20, the style bytes and
// character set from 24, the face name at 32.
ErrorNumber createFontRecord(MetafileContext* m, const std::uint8_t* p, std::uint32_t len)
{
    if (len < 99)
        return Err_metaBadRecord;
    char16_t face[33];
    std::uint32_t n = 0;
    // The name ends at a zero, after 32 characters or at the record's end, whichever comes first.
    // No terminator is added; the player gets the length n.
    for (std::uint32_t i = 32; i + 1 < len && n < 32; i += 2) {
        char16_t c = Metafile_u16(p + i);
        if (c == 0)
            break;
        face[n++] = c;
    }
    // An empty name gets a fixed fallback, so the player always receives a face of at least one
    // character.
    if (n == 0) {
        static constexpr char16_t k_times[] = u"Times";
        for (; k_times[n] != 0; ++n)
            face[n] = k_times[n];
    }
    std::int32_t height = Metafile_i32(p + 4);
    // The sign of the height is dropped: -12 and 12 both give 12. INT32_MIN has no positive
    // counterpart, and negating it would overflow, so it becomes INT32_MAX.
    std::int32_t h = height == INT32_MIN ? INT32_MAX : height < 0 ? -height : height;
    return Metafile_createFont(m, static_cast<std::int32_t>(Metafile_u32(p) - 1), face, n, h, Metafile_i32(p + 20),
                               p[24], p[25], p[26], p[27], Metafile_i32(p + 12));
}

// The text's reference point (or the bounds' left edge when text moves the
// current position).
void textPoint(const MetafileContext* m, const std::uint8_t* p, std::int32_t* x, std::int32_t* y)
{
    *y = Metafile_i32(p + 32);
    *x = m->s.updateCp == 0 ? Metafile_i32(p + 28) : Metafile_i32(p);
}

// Both text records share one layout: 68 fixed bytes, with the reference point at 28, the
// character count at 36 and the options at 44, then the characters.
ErrorNumber textRecord(MetafileContext* m, std::uint32_t type, const std::uint8_t* p, std::uint32_t len)
{
    if (len < 68)
        return Err_metaBadRecord;
    std::uint32_t n = Metafile_u32(p + 36);
    // The count is in characters, so the wide form takes two bytes for each.
    std::uint64_t bytes = type == 84 ? 2 * static_cast<std::uint64_t>(n) : n;
    // The characters must lie inside the record.
    if (68 + bytes > len)
        return Err_metaBadRecord;
    std::int32_t x = 0, y = 0;
    textPoint(m, p, &x, &y);
    // The 8-bit text is passed on in place, with its count and no terminator.
    if (type == 83)
        return Metafile_textOut8(m, x, y, p + 68, n);
    if (n == 0)
        return Err_none;
    // One more than n, for the terminator written below. The copy also spares the player unaligned
    // 16-bit reads from the record.
    auto* text = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(n) + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < n; ++i)
        text[i] = Metafile_u16(p + 68 + 2 * i);
    text[n] = 0;
    std::uint8_t options = p[44];
    // 0x80 asks for right-to-left reading and 0x10 says the codes are glyph indices, which turns
    // it off: 0x80 gives 1, 0x90 gives 0. This replaces what setTextAlign stored and stays in the
    // state after the call.
    m->s.rtl = (options & 0x80) != 0 && (options & 0x10) == 0 ? 1 : 0;
    ErrorNumber e = Metafile_drawText(m, x, y, text, n);
    Heap_free(text);
    return e;
}

// Splits the GDI alignment word into the player's fields. Vertical: top 0, baseline 1, bottom 2;
// horizontal: left 0, centre 1, right 2. For example 0x1E is baseline (0x18) and centre (0x06), so
// both become 1. Bit 0 sets updateCp, which textPoint reads to pick the x of later texts.
void setTextAlign(MetafileContext* m, std::uint32_t v)
{
    std::uint32_t vertical = v & 0x18;
    m->s.alignV = vertical == 0 ? 0 : vertical == 8 ? 2 : 1;
    std::uint32_t horizontal = v & 0x06;
    m->s.alignH = horizontal == 0 ? 0 : horizontal == 2 ? 2 : 1;
    m->s.updateCp = v & 1;
    m->s.rtl = (v & 0x0100) != 0 ? 1 : 0;
}

// Takes one record without its 8-byte type and size header, so offsets here are 8 less than those
// counted from the record's start. Each case checks len before it reads a field. Any error
// returned ends the playback in Metafile_playEmf.
ErrorNumber playRecord(MetafileContext* m, std::uint32_t type, const std::uint8_t* p, std::uint32_t len)
{
    auto exactly = [len](std::uint32_t n) { return len == n; };
    switch (type) {
    case 9:   // EMR_SETWINDOWEXTEX
    case 10:  // EMR_SETWINDOWORGEX
    case 11:  // EMR_SETVIEWPORTEXTEX
    case 12:  // EMR_SETVIEWPORTORGEX
    {
        if (!exactly(8))
            return Err_metaBadRecord;
        // The four records share one layout, x then y, and differ just in the call.
        std::int32_t x = Metafile_i32(p), y = Metafile_i32(p + 4);
        if (type == 9)
            Metafile_setWindowExt(m, x, y);
        else if (type == 10)
            Metafile_setWindowOrg(m, x, y);
        else if (type == 11)
            Metafile_setViewportExt(m, x, y);
        else
            Metafile_setViewportOrg(m, x, y);
        return Err_none;
    }
    case 17:  // EMR_SETMAPMODE
        if (!exactly(4))
            return Err_metaBadRecord;
        Metafile_setMapMode(m, Metafile_i32(p));
        return Err_none;
    case 19:  // EMR_SETPOLYFILLMODE
        // Just the low 16 bits of the mode are read, so two bytes are enough.
        if (len < 2)
            return Err_metaBadRecord;
        return Metafile_setPolyFillMode(m, Metafile_u16(p));
    case 22:  // EMR_SETTEXTALIGN
        if (len < 2)
            return Err_metaBadRecord;
        setTextAlign(m, Metafile_u16(p));
        return Err_none;
    case 24:  // EMR_SETTEXTCOLOR
        if (len < 4)
            return Err_metaBadRecord;
        Metafile_setTextColour(m, Metafile_u32(p));
        return Err_none;
    case 27:  // EMR_MOVETOEX
        if (!exactly(8))
            return Err_metaBadRecord;
        return Metafile_moveTo(m, c16(p), c16(p + 4));
    case 30:  // EMR_INTERSECTCLIPRECT
        if (!exactly(16))
            return Err_metaBadRecord;
        return Metafile_intersectClipRect(m, c16(p), c16(p + 4), c16(p + 8), c16(p + 12));
    case 31:  // EMR_SCALEVIEWPORTEXTEX
        if (!exactly(16))
            return Err_metaBadRecord;
        // The record has the x numerator and denominator first, then the y pair; the call takes
        // the y pair first.
        Metafile_scaleViewportExt(m, Metafile_u32(p + 8), Metafile_u32(p + 12), Metafile_u32(p), Metafile_u32(p + 4));
        return Err_none;
    case 33:  // EMR_SAVEDC
        return Metafile_saveState(m);
    case 34:  // EMR_RESTOREDC
        if (!exactly(4))
            return Err_metaBadRecord;
        return Metafile_restoreState(m, Metafile_i32(p));
    case 35:  // EMR_SETWORLDTRANSFORM
    case 36:  // EMR_MODIFYWORLDTRANSFORM
    {
        // Six 4-byte matrix elements; the modify record adds a 4-byte mode behind them.
        if (!exactly(type == 35 ? 24 : 28))
            return Err_metaBadRecord;
        // The elements are single-precision floats, handed on as raw bits without conversion.
        std::uint32_t singles[6];
        for (int i = 0; i < 6; ++i)
            singles[i] = Metafile_u32(p + 4 * i);
        if (type == 35)
            Metafile_setWorldTransform(m, singles);
        else
            Metafile_modifyWorldTransform(m, Metafile_u32(p + 24), singles);
        return Err_none;
    }
    case 37:  // EMR_SELECTOBJECT
        if (!exactly(4))
            return Err_metaBadRecord;
        // Handles in the file count from 1 and the player's slots from 0, so handle 3 is slot 2.
        // The create and delete records subtract 1 in the same way and must stay in step with
        // this.
        Metafile_selectObject(m, Metafile_u32(p) - 1);
        return Err_none;
    case 38:  // EMR_CREATEPEN
        if (!exactly(20))
            return Err_metaBadRecord;
        // The width is a point of which x is used; its y at byte 12 is skipped, and the colour
        // follows at 16.
        return Metafile_createPen(m, static_cast<std::int32_t>(Metafile_u32(p) - 1), Metafile_u32(p + 4),
                                  Metafile_i32(p + 8), Metafile_u32(p + 16));
    case 39:  // EMR_CREATEBRUSHINDIRECT
        if (!exactly(16))
            return Err_metaBadRecord;
        return Metafile_createBrush(m, static_cast<std::int32_t>(Metafile_u32(p) - 1), Metafile_u32(p + 4),
                                    Metafile_u32(p + 8), Metafile_u32(p + 12));
    case 40:  // EMR_DELETEOBJECT
        if (!exactly(4))
            return Err_metaBadRecord;
        return Metafile_deleteObject(m, Metafile_u32(p) - 1);
    case 42:  // EMR_ELLIPSE
    case 43:  // EMR_RECTANGLE
        if (!exactly(16))
            return Err_metaBadRecord;
        if (type == 42)
            return Metafile_ellipse(m, c16(p), c16(p + 4), c16(p + 8), c16(p + 12));
        return Metafile_rectangle(m, c16(p), c16(p + 4), c16(p + 8), c16(p + 12));
    case 47:  // EMR_PIE
        if (!exactly(32))
            return Err_metaBadRecord;
        // The bounding box comes first, then the points that give the start and the end of the
        // arc.
        return Metafile_pie(m, c16(p), c16(p + 4), c16(p + 8), c16(p + 12), c16(p + 16), c16(p + 20), c16(p + 24),
                            c16(p + 28));
    case 49:  // EMR_CREATEPALETTE
    case 93:  // EMR_CREATEMONOBRUSH
    case 94:  // EMR_CREATEDIBPATTERNBRUSHPT
    {
        if (len < 4)
            return Err_metaBadRecord;
        auto index = static_cast<std::int32_t>(Metafile_u32(p) - 1);
        // The pattern's DIB (header at offBmi, bits at offBits, both from the
        // record's start): a solid brush of its average colour.
        std::uint32_t colorref = 0;
        // m->objects may be indexed only after both range tests: handle 0 gives index -1, and a
        // large one can exceed objectCount. The order of the conditions matters.
        if (type == 94 && len >= 24 && index >= 0 && index < m->objectCount &&
            m->objects[index].kind == MetafileObject_free) {
            std::uint64_t info = Metafile_u32(p + 8), bits = Metafile_u32(p + 16);
            // p lies 8 bytes into the record, hence the subtractions. With info 32 and bits 72 the
            // header starts at p + 24, and the pixels 40 bytes after it. If a test or the
            // averaging fails, the object goes to Metafile_createOther like a palette.
            if (info >= 8 && bits > info && bits - 8 <= len &&
                Metafile_dibAverage(p + info - 8, static_cast<std::uint32_t>(len - (info - 8)),
                                    static_cast<std::uint32_t>(bits - info), &colorref))
                return Metafile_createBrush(m, index, 0, colorref, 0);
        }
        return Metafile_createOther(m, index);
    }
    case 54:  // EMR_LINETO
        if (!exactly(8))
            return Err_metaBadRecord;
        return Metafile_lineTo(m, c16(p), c16(p + 4));
    case 59:  // EMR_BEGINPATH
        return Metafile_beginPath(m);
    case 60:  // EMR_ENDPATH
        Metafile_endPath(m);
        return Err_none;
    case 61:  // EMR_CLOSEFIGURE
        return Metafile_closeFigure(m);
    case 62:  // EMR_FILLPATH
        return Metafile_fillPath(m);
    case 63:  // EMR_STROKEANDFILLPATH
        return Metafile_strokeAndFillPath(m);
    case 64:  // EMR_STROKEPATH
        return Metafile_strokePath(m);
    case 67:  // EMR_SELECTCLIPPATH
        return Metafile_selectClipPath(m);
    case 76:  // EMR_BITBLT: its fixed part must be there; a source bitmap is not drawn
        if (len < 36)
            return Err_metaBadRecord;
        // The destination's position and size are at 16 to 28, after the bounds, and the raster
        // operation is at 32.
        return Metafile_patBlt(m, Metafile_i32(p + 16), Metafile_i32(p + 20), Metafile_i32(p + 24),
                               Metafile_i32(p + 28), Metafile_u32(p + 32));
    case 81:  // EMR_STRETCHDIBITS
        if (len < 72)
            return Err_metaBadRecord;
        // The destination's size comes late in the record, at 64 and 68, well apart from its
        // position at 16 and 20. The source's size at 32 and 36 is cut to 16 bits, 44 holds the
        // bitmap header's size, and the bitmap is taken from right behind the 72 fixed bytes.
        return Metafile_drawDib(m, Metafile_i32(p + 16), Metafile_i32(p + 20), Metafile_i32(p + 64),
                                Metafile_i32(p + 68), Metafile_i16(p + 32), Metafile_i16(p + 36), Metafile_u32(p + 44),
                                p + 72, len - 72);
    case 82:  // EMR_EXTCREATEFONTINDIRECTW
        return createFontRecord(m, p, len);
    case 83:  // EMR_EXTTEXTOUTA
    case 84:  // EMR_EXTTEXTOUTW
        return textRecord(m, type, p, len);
    case 2:   // EMR_POLYBEZIER
    case 3:   // EMR_POLYGON
    case 4:   // EMR_POLYLINE
    case 5:   // EMR_POLYBEZIERTO
    case 6:   // EMR_POLYLINETO
    case 85:  // EMR_POLYBEZIER16
    case 86:  // EMR_POLYGON16
    case 87:  // EMR_POLYLINE16
    case 89:  // EMR_POLYLINETO16
        return polyRecord(m, type, p, len);
    case 88:  // EMR_POLYBEZIERTO16
        return bezierToRecord(m, p, len);
    case 7:   // EMR_POLYPOLYLINE
    case 8:   // EMR_POLYPOLYGON
    case 90:  // EMR_POLYPOLYLINE16
    case 91:  // EMR_POLYPOLYGON16
        return polyPolyRecord(m, type, p, len);
    case 95:  // EMR_EXTCREATEPEN
        if (len < 36)
            return Err_metaBadRecord;
        // Four bitmap offsets and sizes lie between the handle and the pen style, so the style is
        // at 20, the width at 24 and the colour at 32.
        return Metafile_createPen(m, static_cast<std::int32_t>(Metafile_u32(p) - 1), Metafile_u32(p + 20),
                                  Metafile_i32(p + 24), Metafile_u32(p + 32));
    // Record types not listed are skipped as a success, so the picture plays on without them.
    default:
        return Err_none;
    }
}

}  // namespace

// Reads the header record, sets up the player from it and then feeds the remaining records to
// playRecord until the byte count runs out, a record does not fit or one fails. headerBounds 0
// keeps the bounds already in the state.
ErrorNumber Metafile_playEmf(MetafileContext* m, int headerBounds)
{
    // Set before any record is played, together with the default mapping mode 1 (MM_TEXT).
    m->emf = 1;
    Metafile_setMapMode(m, 1);
    const std::uint8_t* r = Metafile_take(m, 8);
    std::uint32_t headerSize = r != nullptr ? Metafile_u32(r + 4) : 0;
    // Testing for 8 first keeps headerSize - 8 from wrapping to a huge length.
    const std::uint8_t* p = r != nullptr && headerSize >= 8 ? Metafile_take(m, headerSize - 8) : nullptr;
    // The header's fields up to the handle count must be inside the record.
    if (p == nullptr || headerSize < 8 + 50) {
        Metafile_end(m);
        return Err_none;
    }
    if (headerBounds != 0) {
        for (int i = 0; i < 4; ++i)
            m->s.bounds[i] = Metafile_i32(p + 4 * i);
    }
    // Comes after the bounds are stored, so that the transform is worked out from the header's
    // values.
    Metafile_updateTransform(m);
    // Passes the header's handle count, before any record can create an object.
    ErrorNumber e = Metafile_begin(m, Metafile_u16(p + 48));
    // The header's byte count covers the whole metafile, header included: 1000 bytes with a header
    // of 108 leave 892. Signed 64-bit, so a count below the header size goes negative and the loop
    // does not run.
    std::int64_t remaining = static_cast<std::int64_t>(Metafile_u32(p + 40)) - headerSize;
    while (e == Err_none && remaining >= 1) {
        const std::uint8_t* h = Metafile_take(m, 8);
        if (h == nullptr)
            break;
        std::int32_t size = Metafile_i32(h + 4);
        // The size includes the record's own 8 bytes, so a smaller one could not advance the loop;
        // negative values are caught here too. A bad size ends the playback without an error, and
        // what was played so far is still flushed.
        if (size < 8 || size > remaining)
            break;
        remaining -= size;
        // A record of size 24 has 16 bytes of parameters.
        std::uint32_t len = static_cast<std::uint32_t>(size) - 8;
        const std::uint8_t* params = Metafile_take(m, len);
        if (params == nullptr)
            break;
        e = playRecord(m, Metafile_u32(h), params, len);
    }
    // After a failed record the flush is skipped, but Metafile_end still runs.
    if (e == Err_none)
        e = Metafile_flush(m);
    Metafile_end(m);
    return e;
}
