// TrueType glyph data, read lazily: compact glyph locations (loca), glyph
// outlines (glyf, simple and composite), advances and side bearings (hmtx)
// and kerning pairs (kern).
#include <algorithm>
#include <cstring>

#include "fonts/glyph_outline.h"
#include "fonts/sfnt.h"
#include "fonts/sfnt_internal.h"
#include "platform/heap.h"

namespace {

// Composite glyphs nest at most this deep; deeper nesting (and any cycle of
// components) fails as a self reference.
constexpr int maxCompositeDepth = 16;
// A glyph's points (all components together) stay within a 16-bit count;
// components visited per glyph are bounded as well, so that components
// shared many times over cannot multiply the work.
constexpr std::uint32_t maxGlyphPoints = 0xFFFF;
constexpr std::uint32_t maxComponentVisits = 4096;

// ---------------------------------------------------------------------------
// Compact glyph locations

struct LocationTable {
    std::uint32_t entries;     // offsets kept: glyph count + 1, or 0 when every glyph is empty
    std::uint8_t shift;        // common alignment
    std::uint8_t deltaBytes;   // 1 or 2; 0 = every offset stored whole
    std::uint8_t startBytes;   // 3, or 4 for tables beyond 2^24 << shift
    std::uint32_t exceptionCount;
    std::uint16_t* exceptions; // glyphs whose 1-byte delta reaches 256 (ascending)
    // Holds one of two layouts, with values already shifted right by shift. When deltaBytes is 0,
    // each entry is a whole offset of startBytes. Otherwise the entries go in blocks of 32: the
    // first offset whole, then 31 differences, each from the entry before. A 3-byte start with
    // 1-byte differences makes a block of 34 bytes.
    std::uint8_t* packed;
    ErrorNumber failure;       // the loca table could not be read: every look-up answers this
};

void freeLocations(LocationTable* t)
{
    if (t == nullptr)
        return;
    Heap_free(t->exceptions);
    Heap_free(t->packed);
    Heap_free(t);
}

// Stores the low n bytes, lowest first, and drops the higher ones, so the caller must pick n wide
// enough: 0x012345 with n = 3 becomes 45 23 01.
void putBytes(std::uint8_t* p, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getBytes(const std::uint8_t* p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// The bits needed to hold v: 0 for 0, 8 for 255, 9 for 256.
int bitLength(std::uint32_t v)
{
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Reads loca into a temporary array of byte offsets, measures the gaps between neighbours and
// chooses from them how to store the table: no entries, packed differences or whole offsets. The
// caller owns the result; after a failure *out is null and nothing is left to free.
ErrorNumber buildLocations(Font* font, LocationTable** out)
{
    *out = nullptr;
    LocationTable* t = static_cast<LocationTable*>(Heap_calloc(1, sizeof(LocationTable)));
    if (t == nullptr)
        return Err_outOfMemory;
    // One entry more than there are glyphs, because a glyph ends where the next one starts and the
    // last needs an end too.
    std::uint32_t n = font->glyphCount + 1u;
    if (font->glyphCount == 0) {
        *out = t;
        return 0;
    }
    SfntDirectory* dir = Sfnt_directory(font);
    FontStream* r = font->stream;
    std::uint32_t* offsets = static_cast<std::uint32_t*>(Heap_alloc(n * sizeof(std::uint32_t)));
    if (offsets == nullptr) {
        freeLocations(t);
        return Err_outOfMemory;
    }
    ErrorNumber e = Sfnt_beginTable(font, SfntTable_loca);
    bool wide = dir->indexToLocFormat != 0;
    // A loca table shorter than the glyph count gives the missing glyphs
    // the last offset it holds (they are empty).
    std::uint32_t present = e == 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(n, FontStream_left(r) / (wide ? 4 : 2))) : 0;
    // Short entries store half the byte offset and are doubled on reading. Starting from 0 also
    // covers a loca without entries. With offsets 0, 100, 240 for four glyphs, the array becomes
    // 0, 100, 240, 240, 240.
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; e == 0 && i < n; ++i) {
        if (i < present) {
            if (wide) {
                e = FontStream_readU32(r, &last);
            } else {
                std::uint16_t v;
                e = FontStream_readU16(r, &v);
                last = v * 2u;
            }
        }
        offsets[i] = last;
    }
    FontStream_endWindow(r);
    if (e != 0) {
        Heap_free(offsets);
        freeLocations(t);
        return e;
    }
    // ORing the gaps answers two questions at once: the lowest set bit is the alignment they
    // share, the highest bounds the widest gap. Offsets 0, 100, 240 have gaps 100 and 140, which
    // OR to 236; that gives a shift of 2 with 6 bits left, and the gaps are stored as 25 and 35.
    // Starting from offsets[0] makes the shift hold for the offsets too.
    bool decreasing = false;
    std::uint32_t bits = offsets[0], largest = offsets[0];
    for (std::uint32_t i = 1; i < n; ++i) {
        if (offsets[i] < offsets[i - 1])
            decreasing = true;
        else
            bits |= offsets[i] - offsets[i - 1];
        largest = std::max(largest, offsets[i]);
    }
    // Backward steps were left out of the OR, so the offsets themselves go in; otherwise the shift
    // could cut set bits off an offset that follows such a step.
    if (decreasing)
        for (std::uint32_t i = 0; i < n; ++i)
            bits |= offsets[i];
    if (bits == 0) {  // every glyph empty
        Heap_free(offsets);
        *out = t;
        return 0;
    }
    // The early return above matters here: __builtin_ctz has no defined result for 0.
    int s = __builtin_ctz(bits);
    int b = bitLength(bits >> s);
    t->shift = static_cast<std::uint8_t>(s);
    t->startBytes = (largest >> s) < (1u << 24) ? 3 : 4;
    t->entries = n;
    if (b > 16 || decreasing) {
        // Offsets stored whole; out-of-order offsets only come from broken
        // fonts, whose glyphs then read as empty.
        t->deltaBytes = 0;
        t->packed = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(n) * t->startBytes));
        if (t->packed == nullptr) {
            Heap_free(offsets);
            freeLocations(t);
            return Err_outOfMemory;
        }
        for (std::uint32_t i = 0; i < n; ++i)
            putBytes(t->packed + static_cast<std::size_t>(i) * t->startBytes, offsets[i] >> s, t->startBytes);
        Heap_free(offsets);
        *out = t;
        return 0;
    }
    std::uint32_t large = 0;
    for (std::uint32_t i = 1; i < n; ++i)
        if (i % 32 != 0 && ((offsets[i] - offsets[i - 1]) >> s) >= 256)
            ++large;
    // One byte can serve gaps of up to 9 bits, because a listed exception adds 256 back: a shifted
    // gap of 300 is stored as 44 and its glyph goes in the list. Wider gaps, or more than 256
    // exceptions, switch the whole table to two bytes.
    t->deltaBytes = (b > 9 || large > 256) ? 2 : 1;
    std::uint32_t blocks = (n + 31) / 32;
    std::size_t blockSize = t->startBytes + 31u * t->deltaBytes;
    t->packed = static_cast<std::uint8_t*>(Heap_alloc(blocks * blockSize));
    if (t->deltaBytes == 1 && large != 0)
        t->exceptions = static_cast<std::uint16_t*>(Heap_alloc(large * sizeof(std::uint16_t)));
    if (t->packed == nullptr || (t->deltaBytes == 1 && large != 0 && t->exceptions == nullptr)) {
        Heap_free(offsets);
        freeLocations(t);
        return Err_outOfMemory;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* block = t->packed + (i / 32) * blockSize;
        if (i % 32 == 0) {
            putBytes(block, offsets[i] >> s, t->startBytes);
            continue;
        }
        std::uint32_t delta = (offsets[i] - offsets[i - 1]) >> s;
        std::uint8_t* slot = block + t->startBytes + (i % 32 - 1) * t->deltaBytes;
        if (t->deltaBytes == 2) {
            putBytes(slot, delta, 2);
        } else {
            if (delta >= 256) {
                // This is the test the counting loop used, so the list fills to exactly large
                // entries. Since i rises, the list comes out sorted, which the binary searches in
                // locationOf rely on.
                t->exceptions[t->exceptionCount++] = static_cast<std::uint16_t>(i);
                delta -= 256;
            }
            *slot = static_cast<std::uint8_t>(delta);
        }
    }
    Heap_free(offsets);
    *out = t;
    return 0;
}

// Starts from the whole offset of the block and adds the differences up to g. For g = 40 that is
// entry 32 plus the slots of 33 to 40; if two of those are exceptions, 512 is added before
// shifting back. A look-up in packed form thus adds at most 31 differences, whatever the size of
// the font.
std::uint32_t locationOf(const LocationTable* t, std::uint32_t g)
{
    // Covers a table without entries as well: a glyph and its successor then both answer 0, which
    // glyphSpan takes as empty.
    if (g >= t->entries)
        return 0;
    if (t->deltaBytes == 0)
        return getBytes(t->packed + static_cast<std::size_t>(g) * t->startBytes, t->startBytes) << t->shift;
    std::size_t blockSize = t->startBytes + 31u * t->deltaBytes;
    const std::uint8_t* block = t->packed + (g / 32) * blockSize;
    std::uint32_t v = getBytes(block, t->startBytes);
    std::uint32_t first = g - g % 32;
    for (std::uint32_t i = first + 1; i <= g; ++i)
        v += getBytes(block + t->startBytes + (i - first - 1) * t->deltaBytes, t->deltaBytes);
    if (t->exceptionCount != 0) {
        const std::uint16_t* lo = std::lower_bound(t->exceptions, t->exceptions + t->exceptionCount, first + 1);
        const std::uint16_t* hi = std::upper_bound(t->exceptions, t->exceptions + t->exceptionCount, g);
        v += 256u * static_cast<std::uint32_t>(hi - lo);
    }
    return v << t->shift;
}

// ---------------------------------------------------------------------------
// Glyph outlines

struct Point {
    std::int32_t x, y;
    std::uint8_t flags;  // GlyphPoint_onCurve, GlyphPoint_endContour
};

struct PointList {
    Point* points;
    std::uint32_t count, capacity;
};

void freePoints(PointList* list)
{
    Heap_free(list->points);
    *list = {};
}

// Makes room without changing count. The sum is taken in 64 bits so that it cannot wrap past the
// limit. The array may move, so pointers into it must be taken after the call. Growth at least
// doubles: a capacity of 16 asked for 20 becomes 48.
ErrorNumber reservePoints(PointList* list, std::uint32_t more)
{
    if (static_cast<std::uint64_t>(list->count) + more > maxGlyphPoints)
        return Err_fontPointOverrun;
    std::uint32_t need = list->count + more;
    if (need <= list->capacity)
        return 0;
    std::uint32_t capacity = std::max<std::uint32_t>(need, list->capacity * 2 + 16);
    Point* grown = static_cast<Point*>(Heap_realloc(list->points, capacity * sizeof(Point)));
    if (grown == nullptr)
        return Err_outOfMemory;
    list->points = grown;
    list->capacity = capacity;
    return 0;
}

// One of these serves a whole outline and is passed down the recursion, so visits adds up over all
// components rather than per level.
struct GlyphLoad {
    Font* font;
    std::uint32_t glyfLength;
    std::uint32_t visits;
};

// Success with length 0 means an empty glyph. A glyph that runs past the end of glyf is cut, not
// refused: locations 900 and 1200 in a table of 1000 bytes give a length of 100.
ErrorNumber glyphSpan(GlyphLoad* load, std::uint32_t glyph, std::uint32_t* start, std::uint32_t* length)
{
    *start = *length = 0;
    std::uint32_t a, b;
    ERR_TRY(Sfnt_glyphLocation(load->font, glyph, &a));
    ERR_TRY(Sfnt_glyphLocation(load->font, glyph + 1, &b));
    // Equal locations are an empty glyph; so is a location outside glyf or
    // one after its successor.
    if (a == b || a >= load->glyfLength || b < a)
        return 0;
    *start = a;
    *length = std::min(b, load->glyfLength) - a;
    return 0;
}

// Expects the stream just after the glyph header and follows the stored order: contour ends,
// instructions (skipped), flags, all x, then all y. The new points go behind those already in out,
// whose count is raised only at the end, so a failure leaves it as it was.
ErrorNumber readSimple(FontStream* r, std::int16_t contours, PointList* out)
{
    if (contours == 0)
        return 0;
    std::uint32_t first = out->count;
    std::uint16_t* ends = static_cast<std::uint16_t*>(Heap_alloc(contours * sizeof(std::uint16_t)));
    if (ends == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = 0;
    // Strictly rising ends make the last one the largest, so the n derived from it covers each
    // index used to mark contour ends below.
    for (int i = 0; e == 0 && i < contours; ++i) {
        e = FontStream_readU16(r, &ends[i]);
        if (e == 0 && i > 0 && ends[i] <= ends[i - 1])
            e = Err_fontPointOverrun;
    }
    std::uint32_t n = e == 0 ? ends[contours - 1] + 1u : 0;
    std::uint16_t instructionLength = 0;
    if (e == 0)
        e = FontStream_readU16(r, &instructionLength);
    if (e == 0)
        e = FontStream_skip(r, instructionLength);
    if (e == 0)
        e = reservePoints(out, n);
    if (e != 0) {
        Heap_free(ends);
        return e;
    }
    Point* p = out->points + first;
    std::uint32_t i = 0;
    while (e == 0 && i < n) {
        std::uint8_t flag, repeat = 0;
        e = FontStream_readU8(r, &flag);
        // Flag bit 8 announces a byte of extra copies: a repeat of 3 fills four points. The check
        // that follows refuses a run that would go past n, and with it past the reserved slots.
        if (e == 0 && (flag & 8))
            e = FontStream_readU8(r, &repeat);
        if (e == 0 && i + 1u + repeat > n)
            e = Err_fontPointOverrun;
        for (std::uint32_t k = 0; e == 0 && k <= repeat; ++k)
            p[i++].flags = flag;
    }
    for (int axis = 0; axis < 2 && e == 0; ++axis) {
        // Coordinates are running sums. With the short bit, one byte holds the size and the same
        // bit its sign: a byte of 20 moves by +20 when the bit is set, by -20 when clear. Without
        // the short bit, a set same bit means no movement and no bytes, a clear one a signed
        // 16-bit difference. At most 65535 steps of at most 32768 keep v within 32 bits.
        std::uint8_t shortBit = axis == 0 ? 2 : 4, sameBit = axis == 0 ? 16 : 32;
        std::int32_t v = 0;
        for (i = 0; e == 0 && i < n; ++i) {
            std::uint8_t f = p[i].flags;
            if (f & shortBit) {
                std::uint8_t d;
                e = FontStream_readU8(r, &d);
                v += (f & sameBit) ? d : -static_cast<std::int32_t>(d);
            } else if (!(f & sameBit)) {
                std::uint16_t d;
                e = FontStream_readU16(r, &d);
                v += static_cast<std::int16_t>(d);
            }
            (axis == 0 ? p[i].x : p[i].y) = v;
        }
    }
    if (e == 0) {
        for (i = 0; i < n; ++i)
            p[i].flags = static_cast<std::uint8_t>(p[i].flags & 1 ? GlyphPoint_onCurve : 0);
        for (int c = 0; c < contours; ++c)
            p[ends[c]].flags |= GlyphPoint_endContour;
        out->count = first + n;
    }
    Heap_free(ends);
    return e;
}

// Multiplies by a 16.16 factor, in 64 bits, rounding toward zero: half (0x8000) of -3 gives -1,
// where a right shift would give -2.
std::int32_t productToZero(std::int32_t scale, std::int32_t v)
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(scale) * v / 65536);
}

ErrorNumber loadGlyph(GlyphLoad* load, std::uint32_t glyph, int depth, PointList* out, std::int16_t* xMin,
                      bool* composite);

// Reads component records until one lacks flag 32. Each component is loaded through loadGlyph into
// a list of its own, since point matching needs its coordinates before the transform, then
// transformed and appended to out. Nested composites arrive here already flattened into plain
// points.
ErrorNumber readComposite(GlyphLoad* load, std::uint32_t glyph, std::uint32_t ownStart, int depth, PointList* out)
{
    FontStream* r = load->font->stream;
    std::uint16_t flags;
    do {
        std::uint16_t component;
        ERR_TRY(FontStream_readU16(r, &flags));
        ERR_TRY(FontStream_readU16(r, &component));
        std::int32_t arg1, arg2;
        // Flag 1 picks 16-bit arguments over 8-bit ones. Flag 2 makes them signed x and y offsets;
        // without it they are unsigned point numbers, so the byte 0xFF means -1 in one case and
        // 255 in the other.
        if (flags & 1) {
            std::uint16_t a, b;
            ERR_TRY(FontStream_readU16(r, &a));
            ERR_TRY(FontStream_readU16(r, &b));
            arg1 = (flags & 2) ? static_cast<std::int16_t>(a) : a;
            arg2 = (flags & 2) ? static_cast<std::int16_t>(b) : b;
        } else {
            std::uint8_t a, b;
            ERR_TRY(FontStream_readU8(r, &a));
            ERR_TRY(FontStream_readU8(r, &b));
            arg1 = (flags & 2) ? static_cast<std::int8_t>(a) : a;
            arg2 = (flags & 2) ? static_cast<std::int8_t>(b) : b;
        }
        std::int32_t xx = 0x10000, xy = 0, yx = 0, yy = 0x10000;  // x' = xx x + yx y, y' = xy x + yy y
        // From 2.14 to 16.16: a stored 0x4000 times 4 is 0x10000, which is 1.
        auto f2dot14 = [r](std::int32_t* v) -> ErrorNumber {
            std::uint16_t w;
            ERR_TRY(FontStream_readU16(r, &w));
            *v = static_cast<std::int16_t>(w) * 4;
            return 0;
        };
        if (flags & 8) {
            ERR_TRY(f2dot14(&xx));
            yy = xx;
        } else if (flags & 64) {
            ERR_TRY(f2dot14(&xx));
            ERR_TRY(f2dot14(&yy));
        } else if (flags & 128) {
            ERR_TRY(f2dot14(&xx));
            ERR_TRY(f2dot14(&xy));
            ERR_TRY(f2dot14(&yx));
            ERR_TRY(f2dot14(&yy));
        }
        // Loading a component moves the window of the shared stream to that component's data, so
        // the place in this glyph's records has to be kept.
        std::uint64_t resume = r->windowPos;
        std::uint64_t windowStart = r->windowStart, windowLength = r->windowLength;
        std::uint32_t start, length;
        ERR_TRY(glyphSpan(load, component, &start, &length));
        // Comparing data starts rather than glyph numbers also catches another glyph number with
        // the same data. The length test is needed because an empty component reports start 0,
        // which may equal ownStart. Longer cycles end at the limits in loadGlyph.
        if (length != 0 && start == ownStart)
            return Err_fontSelfReference;
        PointList part = {};
        std::int16_t partMin;
        bool partComposite;
        ErrorNumber e = loadGlyph(load, component, depth + 1, &part, &partMin, &partComposite);
        // Back to this glyph's own data.
        if (e == 0)
            e = FontStream_beginWindow(r, windowStart, windowLength);
        if (e == 0)
            e = FontStream_seekInWindow(r, resume);
        std::int32_t dx = 0, dy = 0;
        if (e == 0 && !(flags & 2)) {
            // Point matching: the built outline's point arg1 meets the
            // component's point arg2.
            if (out->count == 0)
                e = Err_fontNoComponentData;
            else if (static_cast<std::uint32_t>(arg1) >= out->count || static_cast<std::uint32_t>(arg2) >= part.count)
                e = Err_fontPointOverrun;
            else {
                const Point& a = out->points[arg1];
                const Point& b = part.points[arg2];
                // Solves for the offset that puts the transformed b on a: with a.x = 500, b.x =
                // 100 and a scale of one half, dx is 450. The products are rounded just as in the
                // copying loop, so the two points meet exactly.
                dx = a.x - (productToZero(xx, b.x) + productToZero(yx, b.y));
                dy = a.y - (productToZero(xy, b.x) + productToZero(yy, b.y));
            }
        } else {
            // The offsets are added after the transform and are not scaled by it.
            dx = arg1;
            dy = arg2;
        }
        if (e == 0)
            e = reservePoints(out, part.count);
        if (e == 0) {
            for (std::uint32_t i = 0; i < part.count; ++i) {
                const Point& p = part.points[i];
                out->points[out->count++] = {productToZero(xx, p.x) + productToZero(yx, p.y) + dx,
                                             productToZero(xy, p.x) + productToZero(yy, p.y) + dy, p.flags};
            }
        }
        freePoints(&part);
        ERR_TRY(e);
    } while (flags & 32);
    (void)glyph;
    return 0;
}

// Appends the points of one glyph of either kind to out. Both results are set before the first
// return, so an empty glyph succeeds with xMin 0 and no points. The window stays open on return:
// readComposite goes back to its own, and TrueType_outline closes the last.
ErrorNumber loadGlyph(GlyphLoad* load, std::uint32_t glyph, int depth, PointList* out, std::int16_t* xMin,
                      bool* composite)
{
    *xMin = 0;
    *composite = false;
    if (depth > maxCompositeDepth || ++load->visits > maxComponentVisits)
        return Err_fontSelfReference;
    std::uint32_t start, length;
    // Must come before the glyf window is opened: the first look-up builds the location table and
    // uses the same stream for loca.
    ERR_TRY(glyphSpan(load, glyph, &start, &length));
    if (length == 0)
        return 0;
    Font* font = load->font;
    SfntDirectory* dir = Sfnt_directory(font);
    FontStream* r = font->stream;
    ERR_TRY(FontStream_beginWindow(r, static_cast<std::uint64_t>(dir->offset[SfntTable_glyf]) + start, length));
    std::uint16_t contours, x;
    ERR_TRY(FontStream_readU16(r, &contours));
    ERR_TRY(FontStream_readU16(r, &x));
    ERR_TRY(FontStream_skip(r, 6));
    *xMin = static_cast<std::int16_t>(x);
    // A negative contour count marks a composite glyph.
    if (static_cast<std::int16_t>(contours) >= 0)
        return readSimple(r, static_cast<std::int16_t>(contours), out);
    *composite = true;
    return readComposite(load, glyph, start, depth, out);
}

std::int16_t clamp16(std::int32_t v)
{
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// Writes the points as point records: relative for simple glyphs, absolute
// for composites (and wherever a delta does not fit 16 bits).
ErrorNumber encodePoints(const PointList* list, bool absolute, GlyphOutline* outline)
{
    // The previous point is kept in its clamped form, so relative records add up to the written
    // positions. From -30000 to 30000 the difference is 60000, which does not fit, and that point
    // is written absolute.
    std::int32_t px = 0, py = 0;
    for (std::uint32_t i = 0; i < list->count; ++i) {
        const Point& p = list->points[i];
        std::int32_t x = clamp16(p.x), y = clamp16(p.y);
        std::int32_t dx = x - px, dy = y - py;
        bool abs = absolute || dx != clamp16(dx) || dy != clamp16(dy);
        std::uint8_t flags = static_cast<std::uint8_t>(p.flags | GlyphPoint_long | (abs ? GlyphPoint_absolute : 0));
        if (i + 1 == list->count)
            flags |= GlyphPoint_last;
        ERR_TRY(GlyphOutline_addPoint(outline, flags, abs ? x : dx, abs ? y : dy));
        px = x;
        py = y;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Advances

struct Metrics {
    std::uint32_t pairs;  // numberOfHMetrics actually held
    std::uint32_t count;  // side bearings held (glyph count or more)
    std::uint16_t* advances;
    std::int16_t* sideBearings;
};

void freeMetrics(Metrics* m)
{
    if (m == nullptr)
        return;
    Heap_free(m->advances);
    Heap_free(m->sideBearings);
    Heap_free(m);
}

ErrorNumber loadMetrics(Font* font, Metrics** out)
{
    *out = nullptr;
    SfntDirectory* dir = Sfnt_directory(font);
    Metrics* m = static_cast<Metrics*>(Heap_calloc(1, sizeof(Metrics)));
    if (m == nullptr)
        return Err_outOfMemory;
    m->pairs = dir->numberOfHMetrics;
    m->count = std::max<std::uint32_t>(m->pairs, font->glyphCount);
    // The extra element keeps the size above zero even for a font without pairs.
    m->advances = static_cast<std::uint16_t*>(Heap_alloc((m->pairs + 1) * sizeof(std::uint16_t)));
    m->sideBearings = static_cast<std::int16_t*>(Heap_alloc((m->count + 1) * sizeof(std::int16_t)));
    ErrorNumber e = m->advances != nullptr && m->sideBearings != nullptr ? ErrorNumber{0} : Err_outOfMemory;
    if (e == 0)
        e = Sfnt_beginTable(font, SfntTable_hmtx);
    FontStream* r = font->stream;
    // The table is read whole and decoded here: a font of thousands of
    // glyphs took two stream reads for each, and every text face a page
    // uses is read so on its first use. A table shorter than its glyphs
    // fails the read, as it failed the read of the first missing value.
    const std::size_t bytes = static_cast<std::size_t>(m->pairs) * 4 + static_cast<std::size_t>(m->count - m->pairs) * 2;
    auto* data = e == 0 ? static_cast<std::uint8_t*>(Heap_alloc(bytes + 1)) : nullptr;
    if (e == 0 && data == nullptr)
        e = Err_outOfMemory;
    if (e == 0)
        e = FontStream_read(r, data, bytes);
    // The bytes were read raw, not through the stream's 16-bit reader, so the byte order must be
    // applied here.
    const bool little = r->byteOrder == FontStream_littleEndian;
    auto u16 = [little](const std::uint8_t* p) {
        return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    };
    const std::uint8_t* p = data;
    for (std::uint32_t g = 0; e == 0 && g < m->count; ++g) {
        // With 3 pairs and 5 glyphs, the first 12 bytes hold advances with their bearings and the
        // last 4 hold two bearings alone.
        std::uint16_t advance = 0;
        if (g < m->pairs) {
            advance = u16(p);
            p += 2;
        }
        const std::uint16_t lsb = u16(p);
        p += 2;
        // Scaling can outgrow 16 bits: an advance of 5000 at 1000 units per em becomes 81920 and
        // is held at 65535.
        if (g < m->pairs)
            m->advances[g] = static_cast<std::uint16_t>(std::min<std::int32_t>(Sfnt_toFontUnits(font, advance), 0xFFFF));
        m->sideBearings[g] = clamp16(Sfnt_toFontUnits(font, static_cast<std::int16_t>(lsb)));
    }
    Heap_free(data);
    FontStream_endWindow(r);
    if (e != 0) {
        freeMetrics(m);
        return e;
    }
    *out = m;
    return 0;
}

// ---------------------------------------------------------------------------
// Kerning

struct KernPair {
    // Left glyph in the high 16 bits, right glyph in the low 16, the same form TrueType_kerning
    // builds for its search.
    std::uint32_t key;
    std::int32_t value;
};

struct KernTable {
    std::uint32_t count;
    KernPair pairs[1];
};

ErrorNumber loadKerning(Font* font, KernTable** out)
{
    *out = nullptr;
    SfntDirectory* dir = Sfnt_directory(font);
    FontStream* r = font->stream;
    std::uint64_t start = static_cast<std::uint64_t>(dir->offset[SfntTable_kern]) + dir->kernOffset;
    // Cut to what the kern table holds from kernOffset on: in a table of 1000 bytes, an offset of
    // 18 and a length of 2000 give 982. An offset past the end gives 0.
    std::uint32_t length = std::min(dir->kernLength, dir->length[SfntTable_kern] - std::min(dir->kernOffset, dir->length[SfntTable_kern]));
    ERR_TRY(FontStream_beginWindow(r, start, length));
    std::uint16_t stored;
    ERR_TRY(FontStream_readU16(r, &stored));
    // Eight bytes of header, then six per pair: a length of 68 holds 10 pairs. The count stored in
    // the font must agree.
    std::uint32_t n = length >= 8 ? (length - 8) / 6 : 0;
    if (n != stored)
        return Err_fontKernSize;
    ERR_TRY(FontStream_skip(r, 6));
    KernTable* t = static_cast<KernTable*>(Heap_alloc(sizeof(KernTable) + n * sizeof(KernPair)));
    if (t == nullptr)
        return Err_outOfMemory;
    t->count = n;
    bool sorted = true;
    ErrorNumber e = 0;
    for (std::uint32_t i = 0; e == 0 && i < n; ++i) {
        std::uint16_t left = 0, right = 0, value = 0;
        e = FontStream_readU16(r, &left);
        if (e == 0)
            e = FontStream_readU16(r, &right);
        if (e == 0)
            e = FontStream_readU16(r, &value);
        if (e != 0)
            break;
        t->pairs[i] = {static_cast<std::uint32_t>(left) << 16 | right, Sfnt_toFontUnits(font, static_cast<std::int16_t>(value))};
        if (i > 0 && t->pairs[i].key < t->pairs[i - 1].key)
            sorted = false;
    }
    FontStream_endWindow(r);
    if (e != 0) {
        Heap_free(t);
        return e;
    }
    // TrueType_kerning uses a binary search, so the order must hold even for a font that stores
    // its pairs unsorted.
    if (!sorted)
        std::sort(t->pairs, t->pairs + n, [](const KernPair& a, const KernPair& b) { return a.key < b.key; });
    *out = t;
    return 0;
}

}  // namespace

// The first call builds the table and moves the window of the stream to do so; a caller that has a
// window open must open it again.
ErrorNumber Sfnt_glyphLocation(Font* font, std::uint32_t glyph, std::uint32_t* location)
{
    *location = 0;
    if (font->locationTable == nullptr) {
        LocationTable* t;
        ErrorNumber e = buildLocations(font, &t);
        if (e != 0) {
            // A table that cannot be read stays unreadable: remember that
            // rather than reading it again for every glyph. Memory may come
            // back and a stopped read may be asked again, so neither a
            // shortage nor a stop is remembered.
            if (e != Err_outOfMemory && e != Err_stopped) {
                t = static_cast<LocationTable*>(Heap_calloc(1, sizeof(LocationTable)));
                if (t != nullptr) {
                    t->failure = e;
                    font->locationTable = t;
                }
            }
            return e;
        }
        font->locationTable = t;
    }
    const auto* t = static_cast<const LocationTable*>(font->locationTable);
    if (t->failure != 0)
        return t->failure;
    *location = locationOf(t, glyph);
    return 0;
}

// Collects the glyph's points, components included, in font units, moves them to the side bearing,
// then encodes them into a new outline that the caller owns. An empty glyph still yields an
// outline, just without points.
ErrorNumber TrueType_outline(Font* font, std::uint32_t glyph, GlyphOutline** out)
{
    *out = nullptr;
    SfntDirectory* dir = Sfnt_directory(font);
    GlyphLoad load = {font, dir->length[SfntTable_glyf], 0};
    PointList points = {};
    std::int16_t xMin;
    bool composite;
    ErrorNumber e = loadGlyph(&load, glyph, 0, &points, &xMin, &composite);
    // Closed whatever the outcome, and before font->advance, which may need the stream for hmtx.
    FontStream_endWindow(font->stream);
    if (e == 0 && points.count != 0 && !(font->headFlags & 2)) {
        // Place the outline by the side bearing of hmtx.
        std::uint16_t g = static_cast<std::uint16_t>(glyph), advance;
        std::uint8_t index = 0;
        std::int16_t lsb;
        e = font->advance(font, &g, 1, 0, &index, &lsb, &advance);
        std::int32_t minUnits = Sfnt_toFontUnits(font, xMin);
        if (e == 0 && lsb != minUnits) {
            // Bearings are in 16384ths of an em but points in the font's own units. At 2048 units
            // per em, an xMin of 100 is 800; a bearing of 960 then moves the points by 160 x 2048
            // / 16384 = 20.
            std::int32_t shift = static_cast<std::int32_t>(static_cast<std::int64_t>(lsb - minUnits) * font->unitsPerEm / 16384);
            for (std::uint32_t i = 0; i < points.count; ++i)
                points.points[i].x += shift;
        }
    }
    GlyphOutline* outline = nullptr;
    if (e == 0)
        e = GlyphOutline_create(&outline, GlyphOutline_points);
    if (e == 0)
        e = encodePoints(&points, composite, outline);
    if (e == 0)
        e = GlyphOutline_finish(outline);
    freePoints(&points);
    if (e != 0) {
        GlyphOutline_free(outline);
        return e;
    }
    *out = outline;
    return 0;
}

// Fills the entries whose low three bits in fontIndexBytes equal fontIndex and leaves the rest
// alone, so text in several fonts can be measured font by font over the same arrays: a byte of
// 0x0A belongs to font 2. The metrics are loaded on the first call and kept with the font.
ErrorNumber TrueType_advance(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                             const std::uint8_t* fontIndexBytes, std::int16_t* sideBearings,
                             std::uint16_t* advances)
{
    if (font->metricsTable == nullptr) {
        Metrics* m;
        ERR_TRY(loadMetrics(font, &m));
        font->metricsTable = m;
    }
    const Metrics* m = static_cast<const Metrics*>(font->metricsTable);
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((fontIndexBytes[i] & 7u) != fontIndex)
            continue;
        std::uint32_t g = glyphs[i];
        if (g == Glyph_removed || g >= font->glyphCount) {
            sideBearings[i] = 0;
            advances[i] = 0;
        } else if (g < m->pairs) {
            sideBearings[i] = m->sideBearings[g];
            advances[i] = m->advances[g];
        } else {
            sideBearings[i] = m->sideBearings[g];
            // Glyphs past the last pair share its advance, so a font of fixed width can do with a
            // single pair.
            advances[i] = m->pairs != 0 ? m->advances[m->pairs - 1] : 0;
        }
    }
    return 0;
}

// Adds a pair's value to the advance of its left glyph, so the advances must be filled in first.
// Pairs across two fonts are left alone, and a removed glyph is not looked past: its neighbours
// are not kerned with each other.
ErrorNumber TrueType_kerning(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                             const std::uint8_t* fontIndexBytes, std::uint16_t* advances)
{
    if (font->kerningTable == nullptr) {
        KernTable* t;
        ERR_TRY(loadKerning(font, &t));
        font->kerningTable = t;
    }
    const KernTable* t = static_cast<const KernTable*>(font->kerningTable);
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        if ((fontIndexBytes[i] & 7u) != fontIndex || (fontIndexBytes[i + 1] & 7u) != fontIndex)
            continue;
        if (glyphs[i] == Glyph_removed || glyphs[i + 1] == Glyph_removed)
            continue;
        std::uint32_t key = static_cast<std::uint32_t>(glyphs[i]) << 16 | glyphs[i + 1];
        const KernPair* p = std::lower_bound(t->pairs, t->pairs + t->count, key,
                                             [](const KernPair& a, std::uint32_t k) { return a.key < k; });
        // The sum is held between 0 and 65535: an advance of 100 with a value of -150 becomes 0.
        if (p != t->pairs + t->count && p->key == key)
            advances[i] = static_cast<std::uint16_t>(std::clamp<std::int32_t>(advances[i] + p->value, 0, 0xFFFF));
    }
    return 0;
}

// A shallow copy does not free the tables it points to. Clearing the pointers lets the next use
// load them afresh, including a loca whose failure had been remembered.
void TrueType_freeTables(Font* font)
{
    if (font->flags & FontFlag_shallowCopy)
        return;
    freeMetrics(static_cast<Metrics*>(font->metricsTable));
    freeLocations(static_cast<LocationTable*>(font->locationTable));
    Heap_free(font->kerningTable);
    font->metricsTable = font->locationTable = font->kerningTable = nullptr;
}
