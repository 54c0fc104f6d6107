// The WMF record loop: the header, then each record decoded and handed to
// the player's shared operations. Only the low byte of a record's function
// selects the action; records the player does not draw are skipped by their
// size. Every count inside a record is checked against the record.
#include "office/metafile/metafile_internal.h"
#include "platform/heap.h"

namespace {

// The n points (i16 x, i16 y) at p widened into a new array.
ErrorNumber readPoints(const std::uint8_t* p, std::uint32_t n, std::int32_t** out)
{
    *out = static_cast<std::int32_t*>(Heap_alloc(static_cast<std::size_t>(n) * 2 * sizeof(std::int32_t) + 1));
    // The extra byte in the request keeps it above zero when n is 0. On success the caller owns
    // the array.
    if (*out == nullptr)
        return Err_outOfMemory;
    // Nothing is checked here: the caller must have made sure that 4 * n bytes can be read at p.
    for (std::uint32_t i = 0; i < 2 * n; ++i)
        (*out)[i] = Metafile_i16(p + 2 * i);
    return Err_none;
}

// The record is a 16-bit count followed by the points, four bytes each. Polygon and polyline share
// it and differ only in the final call.
ErrorNumber polyRecord(MetafileContext* m, const std::uint8_t* p, std::uint32_t len, bool polygon)
{
    if (len < 2)
        return Err_metaBadRecord;
    std::uint32_t n = Metafile_u16(p);
    // Three points need 14 bytes. The count has 16 bits, so the product stays far below the 32-bit
    // limit.
    if (len < 4 * n + 2)
        return Err_metaBadRecord;
    // One point makes no line, so the record is passed over without an error.
    if (n <= 1)
        return Err_none;
    std::int32_t* points = nullptr;
    ERR_TRY(readPoints(p + 2, n, &points));
    ErrorNumber e = polygon ? Metafile_polygon(m, n, points) : Metafile_polyline(m, n, points, 0);
    Heap_free(points);
    return e;
}

// The record holds the number of polygons, then a point count for each, then the points of all of
// them in one run.
ErrorNumber polyPolygonRecord(MetafileContext* m, const std::uint8_t* p, std::uint32_t len)
{
    if (len < 2)
        return Err_metaBadRecord;
    std::uint32_t n = Metafile_u16(p);
    if (len < 2 + 2 * n)
        return Err_metaBadRecord;
    // Summed in 64 bits, because 65535 counts of 65535 points, taken four bytes each, would wrap
    // in 32 bits and slip past the length test.
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        total += Metafile_u16(p + 2 + 2 * i);
    // The points must lie inside the record.
    if (2 + 2 * static_cast<std::uint64_t>(n) + 4 * total > len)
        return Err_metaBadRecord;
    if (n == 0 || total == 0)
        return Err_none;
    auto* counts = static_cast<std::uint32_t*>(Heap_alloc(n * sizeof(std::uint32_t)));
    if (counts == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < n; ++i)
        counts[i] = Metafile_u16(p + 2 + 2 * i);
    std::int32_t* points = nullptr;
    // The total can be narrowed here because the test above bounds 4 * total by the 32-bit record
    // length.
    ErrorNumber e = readPoints(p + 2 + 2 * n, static_cast<std::uint32_t>(total), &points);
    if (e == Err_none)
        e = Metafile_polyPolygon(m, n, counts, points);
    // Points is still null if its allocation failed; both arrays remain ours after the polygon
    // call.
    Heap_free(points);
    Heap_free(counts);
    return e;
}

ErrorNumber createFontRecord(MetafileContext* m, const std::uint8_t* p, std::uint32_t len)
{
    // The face name starts at byte 18, behind the fixed fields.
    if (len < 20)
        return Err_metaBadRecord;
    char16_t face[33];
    std::uint32_t n = 0;
    // Each byte becomes one UTF-16 unit, without regard to the font's charset. The name ends at a
    // zero, at the record's end or after 32 bytes; it gets no terminator, so its length has to
    // travel with it.
    for (std::uint32_t i = 18; i < len && n < 32 && p[i] != 0; ++i)
        face[n++] = p[i];
    if (n == 0) {
        static constexpr char16_t k_times[] = u"Times";
        for (; k_times[n] != 0; ++n)
            face[n] = k_times[n];
    }
    // The sign of the height is dropped, so -12 and 12 give the same size. The -1 in the call
    // below stands where an object index would go, as a WMF create record names none.
    std::int32_t height = Metafile_i16(p);
    return Metafile_createFont(m, -1, face, n, height < 0 ? -height : height, Metafile_i16(p + 8), p[10], p[11],
                               p[12], p[13], Metafile_i16(p + 4));
}

// Splits the alignment word into the codes the text code uses. A value of 0x19 has vertical bits
// 0x18, giving 1 for baseline, horizontal bits 0, giving left, and the lowest bit set, so text
// follows the current position. Horizontal 2 is right and 6 is centre.
void setTextAlign(MetafileContext* m, std::uint32_t v)
{
    std::uint32_t vertical = v & 0x18;
    m->s.alignV = vertical == 0 ? 0 : vertical == 8 ? 2 : 1;
    std::uint32_t horizontal = v & 0x06;
    m->s.alignH = horizontal == 0 ? 0 : horizontal == 2 ? 2 : 1;
    m->s.updateCp = v & 1;
}

// Here fixed is the number of bytes before the DIB. Callers must have checked that len is at least
// that, or the subtraction would wrap. The offset of 0 makes Metafile_drawDib find the pixel bits
// itself.
ErrorNumber dibRecord(MetafileContext* m, const std::uint8_t* p, std::uint32_t len, std::uint32_t fixed,
                      std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sw,
                      std::int32_t sh)
{
    return Metafile_drawDib(m, x, y, w, h, sw, sh, 0, p + fixed, len - fixed);
}

// A text record's string at (x, y), or at the current position when the text
// alignment says text follows it (TA_UPDATECP): such a picture moves to each
// text's place and writes it at (0, 0), which the record's point then holds.
ErrorNumber textRecord(MetafileContext* m, std::int32_t x, std::int32_t y, const std::uint8_t* bytes,
                       std::uint32_t count)
{
    // The current position is used as a mapped point, so it goes to the variant that does not map
    // again.
    if (m->s.updateCp != 0)
        return Metafile_textOut8At(m, m->current, bytes, count);
    return Metafile_textOut8(m, x, y, bytes, count);
}

// The parameters in p exclude the six bytes of size and function. WMF stores them in reverse order
// of the drawing call, which is why x is read from a higher offset than y. An error returned here
// ends playback, so a record without a case returns Err_none.
ErrorNumber playRecord(MetafileContext* m, std::uint32_t function, const std::uint8_t* p, std::uint32_t len)
{
    switch (function & 0xFF) {
    case 0x03:  // META_SETMAPMODE
        if (len != 2)
            return Err_metaBadRecord;
        Metafile_setMapMode(m, Metafile_i16(p));
        return Err_none;
    case 0x06:  // META_SETPOLYFILLMODE
        if (len < 2)
            return Err_metaBadRecord;
        return Metafile_setPolyFillMode(m, Metafile_u16(p));
    case 0x09:  // META_SETTEXTCOLOR
        if (len < 4)
            return Err_metaBadRecord;
        Metafile_setTextColour(m, Metafile_u32(p));
        return Err_none;
    case 0x0B:  // META_SETWINDOWORG
    case 0x0C:  // META_SETWINDOWEXT
    case 0x0D:  // META_SETVIEWPORTORG
    case 0x0E:  // META_SETVIEWPORTEXT
    {
        // The length must match exactly here, as for the map mode and the viewport scale, while
        // most other cases accept surplus bytes.
        if (len != 4)
            return Err_metaBadRecord;
        std::int32_t x = Metafile_i16(p + 2), y = Metafile_i16(p);
        switch (function & 0xFF) {
        case 0x0B: Metafile_setWindowOrg(m, x, y); break;
        case 0x0C: Metafile_setWindowExt(m, x, y); break;
        case 0x0D: Metafile_setViewportOrg(m, x, y); break;
        default: Metafile_setViewportExt(m, x, y); break;
        }
        return Err_none;
    }
    case 0x12:  // META_SCALEVIEWPORTEXT
        if (len != 8)
            return Err_metaBadRecord;
        Metafile_scaleViewportExt(m, Metafile_u16(p + 2), Metafile_u16(p), Metafile_u16(p + 6), Metafile_u16(p + 4));
        return Err_none;
    case 0x13:  // META_LINETO
        if (len < 4)
            return Err_metaBadRecord;
        return Metafile_lineTo(m, Metafile_i16(p + 2), Metafile_i16(p));
    case 0x14:  // META_MOVETO
        if (len < 4)
            return Err_metaBadRecord;
        return Metafile_moveTo(m, Metafile_i16(p + 2), Metafile_i16(p));
    case 0x16:  // META_INTERSECTCLIPRECT
        if (len < 8)
            return Err_metaBadRecord;
        // Stored as bottom, right, top, left; read backwards, this gives left, top, right, bottom.
        // The ellipse, the rectangle and the pie's box follow the same pattern.
        return Metafile_intersectClipRect(m, Metafile_i16(p + 6), Metafile_i16(p + 4), Metafile_i16(p + 2),
                                          Metafile_i16(p));
    case 0x18:  // META_ELLIPSE
        if (len < 8)
            return Err_metaBadRecord;
        return Metafile_ellipse(m, Metafile_i16(p + 6), Metafile_i16(p + 4), Metafile_i16(p + 2), Metafile_i16(p));
    case 0x1A:  // META_PIE
        if (len < 16)
            return Err_metaBadRecord;
        return Metafile_pie(m, Metafile_i16(p + 14), Metafile_i16(p + 12), Metafile_i16(p + 10), Metafile_i16(p + 8),
                            Metafile_i16(p + 6), Metafile_i16(p + 4), Metafile_i16(p + 2), Metafile_i16(p));
    case 0x1B:  // META_RECTANGLE
        if (len < 8)
            return Err_metaBadRecord;
        return Metafile_rectangle(m, Metafile_i16(p + 6), Metafile_i16(p + 4), Metafile_i16(p + 2), Metafile_i16(p));
    case 0x1D:  // META_PATBLT
        if (len < 12)
            return Err_metaBadRecord;
        // The raster operation takes the first four bytes, followed by height, width, y and x.
        return Metafile_patBlt(m, Metafile_i16(p + 10), Metafile_i16(p + 8), Metafile_i16(p + 6), Metafile_i16(p + 4),
                               Metafile_u32(p));
    case 0x1E:  // META_SAVEDC
        return Metafile_saveState(m);
    case 0x21:  // META_TEXTOUT
    {
        if (len < 2)
            return Err_metaBadRecord;
        std::int32_t n = Metafile_i16(p);
        if (n < 0 || len < static_cast<std::uint32_t>(n) + 6)
            return Err_metaBadRecord;
        // The string is padded to an even length, and y and x come after it. Reading them from the
        // record's end avoids working out the padding: with 3 characters the record has 10 bytes,
        // y at 6 and x at 8.
        return textRecord(m, Metafile_i16(p + len - 2), Metafile_i16(p + len - 4), p + 2,
                          static_cast<std::uint32_t>(n));
    }
    case 0x24:  // META_POLYGON
        return polyRecord(m, p, len, true);
    case 0x25:  // META_POLYLINE
        return polyRecord(m, p, len, false);
    case 0x27:  // META_RESTOREDC
        if (len < 2)
            return Err_metaBadRecord;
        return Metafile_restoreState(m, Metafile_i16(p));
    case 0x2D:  // META_SELECTOBJECT
        if (len < 2)
            return Err_metaBadRecord;
        Metafile_selectObject(m, Metafile_u16(p));
        return Err_none;
    case 0x2E:  // META_SETTEXTALIGN
        if (len < 2)
            return Err_metaBadRecord;
        // All the alignment bits in use lie in the low byte, so the first byte is enough.
        setTextAlign(m, p[0]);
        return Err_none;
    case 0x32:  // META_EXTTEXTOUT
    {
        if (len < 8)
            return Err_metaBadRecord;
        std::int32_t n = Metafile_i16(p + 4);
        // When the options say that the text has an opaque or clipping rectangle, its eight bytes
        // stand before the string and move it from 8 to 16. Character spacing behind the string is
        // not read.
        std::uint32_t at = (Metafile_u16(p + 6) & 0x0006) != 0 ? 16 : 8;
        if (n < 0 || static_cast<std::uint64_t>(at) + static_cast<std::uint32_t>(n) > len)
            return Err_metaBadRecord;
        return textRecord(m, Metafile_i16(p + 2), Metafile_i16(p), p + at, static_cast<std::uint32_t>(n));
    }
    case 0x38:  // META_POLYPOLYGON
        return polyPolygonRecord(m, p, len);
    case 0x40:  // META_DIBBITBLT
        // The record comes in two layouts. A non-zero word at 8 is taken as the height of the one
        // with a bitmap, whose DIB starts at 16. If it is zero, the later fields are read one word
        // further on.
        if (len >= 16 && Metafile_u16(p + 8) != 0)
            return dibRecord(m, p, len, 16, Metafile_i16(p + 14), Metafile_i16(p + 12), Metafile_i16(p + 10),
                             Metafile_i16(p + 8), Metafile_i16(p + 10), Metafile_i16(p + 8));
        if (len < 18)
            return Err_metaBadRecord;
        // A record of just these 18 bytes leaves a DIB of length 0, which Metafile_drawDib skips.
        return dibRecord(m, p, len, 18, Metafile_i16(p + 16), Metafile_i16(p + 14), Metafile_i16(p + 12),
                         Metafile_i16(p + 10), Metafile_i16(p + 12), Metafile_i16(p + 10));
    case 0x41:  // META_DIBSTRETCHBLT
        if (len < 20)
            return Err_metaBadRecord;
        // The destination fields lie at 12 to 18 and the source size at 8 and 10. Metafile_drawDib
        // ignores the source size, so the whole bitmap is drawn.
        return dibRecord(m, p, len, 20, Metafile_i16(p + 18), Metafile_i16(p + 16), Metafile_i16(p + 14),
                         Metafile_i16(p + 12), Metafile_i16(p + 10), Metafile_i16(p + 8));
    case 0x42:  // META_DIBCREATEPATTERNBRUSH
    {
        // Style and colour usage, then the pattern's DIB: a solid brush of
        // the pattern's average colour.
        std::uint32_t colorref = 0;
        if (len > 4 && Metafile_dibAverage(p + 4, len - 4, 0, &colorref))
            return Metafile_createBrush(m, -1, 0, colorref, 0);
        // An object is created even when no colour could be found. Later records name objects by
        // number, so leaving one out would shift those that follow.
        return Metafile_createOther(m, -1);
    }
    case 0xF7:  // META_CREATEPALETTE
    case 0xF9:  // META_CREATEPATTERNBRUSH
        return Metafile_createOther(m, -1);
    case 0x43:  // META_STRETCHDIB
        if (len < 22)
            return Err_metaBadRecord;
        // Same order as META_DIBSTRETCHBLT, but a colour usage word after the raster operation
        // moves each field and the DIB by two bytes.
        return dibRecord(m, p, len, 22, Metafile_i16(p + 20), Metafile_i16(p + 18), Metafile_i16(p + 16),
                         Metafile_i16(p + 14), Metafile_i16(p + 8), Metafile_i16(p + 6));
    case 0xF0:  // META_DELETEOBJECT
        if (len < 2)
            return Err_metaBadRecord;
        return Metafile_deleteObject(m, Metafile_u16(p));
    case 0xFA:  // META_CREATEPENINDIRECT
        if (len < 10)
            return Err_metaBadRecord;
        // The width is stored as a point; its y part at offset 4 is skipped, so the colour is read
        // at 6.
        return Metafile_createPen(m, -1, Metafile_u16(p), Metafile_u16(p + 2), Metafile_u32(p + 6));
    case 0xFB:  // META_CREATEFONTINDIRECT
        return createFontRecord(m, p, len);
    case 0xFC:  // META_CREATEBRUSHINDIRECT
        if (len < 8)
            return Err_metaBadRecord;
        return Metafile_createBrush(m, -1, Metafile_u16(p), Metafile_u32(p + 2), Metafile_u16(p + 6));
    case 0xFF:  // META_CREATEREGION
        return Metafile_createRegion(m, -1);
    default:
        return Err_none;
    }
}

}  // namespace

ErrorNumber Metafile_playWmf(MetafileContext* m)
{
    m->emf = 0;
    Metafile_setMapMode(m, 1);
    const std::uint8_t* header = Metafile_take(m, 18);
    if (header == nullptr) {
        // Metafile_end runs on this path as well, although Metafile_begin has not been called yet.
        Metafile_end(m);
        return Err_metaHeader;
    }
    MetafileState& s = m->s;
    // Turns the bounds from two corners into an origin and a size: 100, 200, 500, 800 gives a
    // window origin of 100, 200 and bounds of 0, 0, 400, 600. The first two values are cleared
    // last because the lines before still need them.
    s.windowOrg[0] = s.bounds[0];
    s.windowOrg[1] = s.bounds[1];
    s.bounds[2] = static_cast<std::int32_t>(static_cast<std::int64_t>(s.bounds[2]) - s.bounds[0]);
    s.bounds[3] = static_cast<std::int32_t>(static_cast<std::int64_t>(s.bounds[3]) - s.bounds[1]);
    s.bounds[0] = s.bounds[1] = 0;
    // The window origin was set directly in the state, so the transform has to be worked out again
    // before a record uses it.
    Metafile_updateTransform(m);

    // The header counts in 16-bit words, itself included. A file of 1000 words with a header of 9
    // leaves 1982 bytes of records.
    std::int64_t remaining = (static_cast<std::int64_t>(Metafile_u32(header + 6)) - Metafile_u16(header + 2)) * 2;
    ErrorNumber e = Metafile_begin(m, Metafile_u16(header + 10));
    while (e == Err_none && remaining > 0) {
        const std::uint8_t* r = Metafile_take(m, 6);
        // Running out of data leaves e at Err_none, so a picture cut short keeps what was drawn so
        // far and still counts as played.
        if (r == nullptr)
            break;
        std::int64_t size = static_cast<std::int64_t>(Metafile_u32(r)) * 2;
        remaining -= size;
        // The size covers the six bytes already taken, so the smallest record of 3 words has no
        // parameters. A smaller size gives a negative length and ends the loop.
        std::int64_t len = size - 6;
        if (len < 0 || len > UINT32_MAX)
            break;
        const std::uint8_t* p = Metafile_take(m, static_cast<std::uint32_t>(len));
        if (p == nullptr)
            break;
        e = playRecord(m, Metafile_u16(r + 4), p, static_cast<std::uint32_t>(len));
    }
    // Drawing still pending is written out only after success, while Metafile_end runs in either
    // case.
    if (e == Err_none)
        e = Metafile_flush(m);
    Metafile_end(m);
    return e;
}
