// GfxPath: building, the bit-packed compact form, transformation, bounds,
// walks, curve flattening, elliptical arcs and the small vector helpers.
#include "graphics/path.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/heap.h"

namespace {

// Holds a path as one growing array of 32-bit words: an opcode whose low two bits give its number
// of points, then x and y for each point. The building calls append through a shared routine, and
// the state field remembers the last segment so that a segment without a current point is refused.
// GfxPath_compact replaces the words by packed differences, which GfxPath_walk reads directly and
// GfxPath_transform expands again. Flattening and bounds are handler tables run over GfxPath_walk
// and share the two subdivision routines. Arcs are turned into cubic curves and appended like
// other segments.
constexpr std::uint32_t kInitialWords = 256;
// Largest buffer in words the heap can serve.
constexpr std::uint32_t kMaxWords = static_cast<std::uint32_t>(Heap_maxRequest / sizeof(std::int32_t));

// The opcode values must keep this property: moveTo and lineTo carry one point, quadTo two,
// curveTo three, close none. Readers of the array use it to find the next opcode.
inline int pointCount(std::int32_t op)
{
    return op & 3;
}

// Stored opcodes need this test before they are used, since pointCount gives an answer for unknown
// values too.
inline bool validOp(std::int32_t op)
{
    switch (op & 15) {
    case GfxPathOp_end:
    case GfxPathOp_hiddenLine:
    case GfxPathOp_close:
    case GfxPathOp_lineTo:
    case GfxPathOp_quadTo:
    case GfxPathOp_curveTo:
    case GfxPathOp_moveTo: return true;
    default: return false;
    }
}

// Wraps modulo 2^32, so a difference taken with wrapSub and added back here restores the exact
// coordinate. From -2^31 to 2^31 - 1 the difference wraps to -1, and adding -1 wraps back to 2^31
// - 1.
inline std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Valid for both forms, because GfxPath_compact also places writePos behind its last word.
inline std::uint32_t usedWords(const GfxPath* p)
{
    return static_cast<std::uint32_t>(p->writePos - p->buffer);
}

// Moves the buffer to a block of the given capacity (at least the used
// words), keeping the write position and the subpath start on their words.
ErrorNumber resize(GfxPath* p, std::uint32_t words)
{
    // Positions are kept as word offsets because the block may move, after which the old pointers
    // no longer mean anything.
    const std::ptrdiff_t used = p->writePos - p->buffer;
    const std::ptrdiff_t start = p->subpathStart ? p->subpathStart - p->buffer : -1;
    auto* nb = static_cast<std::int32_t*>(Heap_realloc(p->buffer, std::size_t{words} * sizeof(std::int32_t)));
    // Nothing in the path has changed yet, so a failure leaves it as it was.
    if (!nb)
        return Err_outOfMemory;
    p->buffer = nb;
    p->writePos = nb + used;
    p->subpathStart = start >= 0 ? nb + start : nullptr;
    p->capacity = words;
    return 0;
}

// Room for k more words: the capacity doubles, but is at least 256 words.
ErrorNumber ensure(GfxPath* p, std::uint32_t k)
{
    const std::uint32_t used = usedWords(p);
    if (p->capacity - used >= k)
        return 0;
    // Checked before the additions below, so that used + k cannot exceed the limit or wrap.
    if (used > kMaxWords - k)
        return Err_outOfMemory;
    std::uint64_t want = std::uint64_t{p->capacity} * 2;
    if (want < kInitialWords)
        want = kInitialWords;
    if (want < used + k)
        want = used + k;
    // Doubling may pass the limit although the request itself fits; the capacity then stops at the
    // limit.
    if (want > kMaxWords)
        want = kMaxWords;
    return resize(p, static_cast<std::uint32_t>(want));
}

// Common tail of the building calls that add a segment after a point. The space is reserved before
// the first word is written, so running out of memory leaves no half segment. pts may be null for
// an opcode without points.
ErrorNumber appendSegment(GfxPath* p, std::int32_t op, const std::int32_t* pts, std::uint32_t state)
{
    // The state is also empty after a close, so a new moveTo has to come before the next segment.
    if (p->state == GfxPathState_empty)
        return Err_gfxNoCurrentPoint;
    const int n = pointCount(op);
    if (ErrorNumber err = ensure(p, 1 + 2 * n))
        return err;
    *p->writePos++ = op;
    for (int i = 0; i < 2 * n; ++i)
        *p->writePos++ = pts[i];
    p->count++;
    p->state = state;
    return 0;
}

// Drops a moveTo that no segment follows.
void dropLoneMoveTo(GfxPath* p)
{
    if (p->state == GfxPathState_moved) {
        // A moveTo takes three words: its opcode, x and y.
        p->writePos -= 3;
        p->count--;
        p->state = GfxPathState_empty;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

ErrorNumber GfxPath_create(GfxPath** out, std::uint32_t resolution)
{
    *out = nullptr;
    // Zeroed memory gives a count of 0 and a null subpathStart; the remaining fields are set
    // below.
    auto* p = static_cast<GfxPath*>(Heap_calloc(1, sizeof(GfxPath)));
    if (!p)
        return Err_outOfMemory;
    p->buffer = static_cast<std::int32_t*>(Heap_alloc(kInitialWords * sizeof(std::int32_t)));
    if (!p->buffer) {
        Heap_free(p);
        return Err_outOfMemory;
    }
    p->writePos = p->buffer;
    p->capacity = kInitialWords;
    p->resolution = resolution;
    *out = p;
    return 0;
}

void GfxPath_free(GfxPath* path)
{
    if (!path)
        return;
    Heap_free(path->buffer);
    Heap_free(path);
}

// Keeps the buffer and its capacity, so a path that is rebuilt repeatedly does not allocate each
// time.
void GfxPath_reset(GfxPath* path)
{
    path->writePos = path->buffer;
    path->subpathStart = nullptr;
    path->count = 0;
    path->state = GfxPathState_empty;
}

ErrorNumber GfxPath_moveTo(GfxPath* path, std::int32_t x, std::int32_t y)
{
    // A second moveTo in a row overwrites the point of the first, so the array never collects
    // unused moves and count stays the same.
    if (path->state == GfxPathState_moved) {
        path->subpathStart[0] = x;
        path->subpathStart[1] = y;
        return 0;
    }
    if (ErrorNumber err = ensure(path, 3))
        return err;
    *path->writePos++ = GfxPathOp_moveTo;
    // Points at the x word of the move, not at its opcode; the overwrite above relies on that.
    path->subpathStart = path->writePos;
    *path->writePos++ = x;
    *path->writePos++ = y;
    path->count++;
    path->state = GfxPathState_moved;
    return 0;
}

ErrorNumber GfxPath_lineTo(GfxPath* path, std::int32_t x, std::int32_t y)
{
    const std::int32_t pts[2] = {x, y};
    return appendSegment(path, GfxPathOp_lineTo, pts, GfxPathState_line);
}

ErrorNumber GfxPath_lineToVariant(GfxPath* path, std::int32_t x, std::int32_t y)
{
    const std::int32_t pts[2] = {x, y};
    return appendSegment(path, GfxPathOp_hiddenLine, pts, GfxPathState_hiddenLine);
}

ErrorNumber GfxPath_quadTo(GfxPath* path, std::int32_t cx, std::int32_t cy, std::int32_t x, std::int32_t y)
{
    const std::int32_t pts[4] = {cx, cy, x, y};
    return appendSegment(path, GfxPathOp_quadTo, pts, GfxPathState_quad);
}

ErrorNumber GfxPath_curveTo(GfxPath* path, std::int32_t c1x, std::int32_t c1y, std::int32_t c2x, std::int32_t c2y,
                            std::int32_t x, std::int32_t y)
{
    const std::int32_t pts[6] = {c1x, c1y, c2x, c2y, x, y};
    return appendSegment(path, GfxPathOp_curveTo, pts, GfxPathState_curve);
}

// Closing an empty path succeeds and does nothing. After a lone moveTo there is nothing to close,
// so the move is removed instead of leaving a subpath of a single point.
ErrorNumber GfxPath_close(GfxPath* path)
{
    if (path->state == GfxPathState_empty)
        return 0;
    if (path->state == GfxPathState_moved) {
        dropLoneMoveTo(path);
        return 0;
    }
    return appendSegment(path, GfxPathOp_close, nullptr, GfxPathState_empty);
}

// Goes round the corners from (x0, y0) by way of (x1, y0). The first error stops it, and segments
// appended before that stay in the path.
ErrorNumber GfxPath_addRect(GfxPath* path, const GfxRect* r)
{
    ErrorNumber err = GfxPath_moveTo(path, r->x0, r->y0);
    if (!err)
        err = GfxPath_lineTo(path, r->x1, r->y0);
    if (!err)
        err = GfxPath_lineTo(path, r->x1, r->y1);
    if (!err)
        err = GfxPath_lineTo(path, r->x0, r->y1);
    if (!err)
        err = GfxPath_close(path);
    return err;
}

void GfxPath_trim(GfxPath* path)
{
    dropLoneMoveTo(path);
    const std::uint32_t used = usedWords(path);
    // A path without words keeps its buffer, which avoids asking the heap for a block of size
    // zero.
    if (used > 0 && used != path->capacity)
        (void)resize(path, used);  // a failed shrink keeps the old buffer
}

// ---------------------------------------------------------------------------
// Compact form: a stream of 32-bit words filled from the top bit. Each
// segment is an 8-bit code (opcode in bits 0-3, field width / 4 in bits 4-7)
// and, per point, two signed fields of that width holding the difference
// from the previous point. No item straddles two words. Code 0 ends it.

namespace {

// All widths are multiples of 4, so width / 4 (at most 8) fits the upper half of the code byte.
constexpr int kWidths[] = {4, 8, 12, 16, 24, 32};

// Smallest field width that holds v.
int widthFor(std::int32_t v)
{
    // Negative values are mirrored to -1 - v because a signed field reaches one further below zero
    // than above. -8 becomes 7 and fits 4 bits, while 8 needs the next width.
    const std::uint32_t m = static_cast<std::uint32_t>(v < 0 ? -1 - std::int64_t{v} : v);
    for (int w : kWidths)
        if (w == 32 || m < (std::uint32_t{1} << (w - 1)))
            return w;
    return 32;
}

// Packs items from the top bit down. With a null output it goes through the same steps and only
// counts, so the size found beforehand agrees with the later write.
struct BitWriter {
    std::int32_t* out;     // null: only count
    std::uint32_t stored;  // words completed
    std::uint32_t acc;
    int bits;  // bits used in acc

    void put(std::uint32_t value, int width)
    {
        // An item that does not fit in the rest of the word starts a new one and leaves zero bits
        // behind; BitReader skips at the same places.
        if (bits + width > 32)
            flush();
        // A shift by 32 is undefined, so the full width has its own mask.
        const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << width) - 1;
        acc |= (value & mask) << (32 - bits - width);
        bits += width;
    }
    void flush()
    {
        if (out)
            out[stored] = static_cast<std::int32_t>(acc);
        stored++;
        acc = 0;
        bits = 0;
    }
    // Writes out a partly filled word and returns the total number of words.
    std::uint32_t finish()
    {
        if (bits > 0)
            flush();
        return stored;
    }
};

// Mirrors BitWriter: the same widths in the same order give the same values back. count bounds the
// reads, so a stream without an end code stops with false.
struct BitReader {
    const std::int32_t* words;
    std::uint32_t count;  // words available
    std::uint32_t index;
    int bits;  // bits consumed of words[index]

    // False when the stream runs out.
    bool get(int width, std::uint32_t* value)
    {
        // The same test as in BitWriter::put; if one changes, the other has to change with it.
        if (bits + width > 32) {
            index++;
            bits = 0;
        }
        if (index >= count)
            return false;
        const std::uint32_t word = static_cast<std::uint32_t>(words[index]);
        const std::uint32_t v = width == 32 ? word : (word >> (32 - bits - width)) & ((std::uint32_t{1} << width) - 1);
        bits += width;
        *value = v;
        return true;
    }
};

inline std::int32_t signExtend(std::uint32_t v, int width)
{
    if (width == 32)
        return static_cast<std::int32_t>(v);
    // Flipping the sign bit and subtracting it spreads it upwards: for width 4, 15 becomes 7 and
    // then 7 - 8 = -1.
    const std::uint32_t sign = std::uint32_t{1} << (width - 1);
    return static_cast<std::int32_t>((v ^ sign) - sign);
}

// Encodes one segment (absolute points) and advances the previous point.
void encodeSegment(BitWriter* w, std::int32_t op, const std::int32_t* pts, std::int32_t* prev)
{
    const int n = pointCount(op);
    std::int32_t diff[6];
    // All fields of a segment share the width of the largest difference. A line from (100, 100) to
    // (103, 92) has the differences 3 and -8, fits 4-bit fields and takes 16 bits instead of three
    // words.
    int width = 4;
    for (int i = 0; i < n; ++i) {
        diff[2 * i] = wrapSub(pts[2 * i], prev[0]);
        diff[2 * i + 1] = wrapSub(pts[2 * i + 1], prev[1]);
        // Each point becomes the reference for the next one, control points included, so decoding
        // has to add them up in the same order.
        prev[0] = pts[2 * i];
        prev[1] = pts[2 * i + 1];
        for (int k = 0; k < 2; ++k) {
            const int fw = widthFor(diff[2 * i + k]);
            if (fw > width)
                width = fw;
        }
    }
    w->put(static_cast<std::uint32_t>(op & 15) | (n > 0 ? static_cast<std::uint32_t>(width / 4) << 4 : 0), 8);
    for (int i = 0; i < 2 * n; ++i)
        w->put(static_cast<std::uint32_t>(diff[i]), width);
}

// Encodes the built segments of p into w (words may be p's own buffer).
void encodePath(const GfxPath* p, BitWriter* w)
{
    std::int32_t prev[2] = {0, 0};
    std::int32_t seg[7];
    const std::int32_t* r = p->buffer;
    const std::int32_t* end = p->writePos;
    while (r < end) {
        const std::int32_t op = r[0] & 15;
        const int words = 1 + 2 * pointCount(op);
        // An incomplete segment at the end is left out.
        if (end - r < words)
            break;
        // The whole segment is read before any of its bits are written: the
        // written words never pass the words read so far.
        std::memcpy(seg, r, sizeof(std::int32_t) * static_cast<std::size_t>(words));
        r += words;
        encodeSegment(w, op, seg + 1, prev);
    }
    // The end code may need one word more than the built path had, which is why GfxPath_compact
    // can have to enlarge the buffer.
    w->put(0, 8);
}

// Decodes the next segment of a compacted path: *op (0 at the end) and its
// absolute points. False for corrupt data.
bool decodeSegment(BitReader* r, std::int32_t* prev, std::int32_t* op, std::int32_t* pts)
{
    std::uint32_t code;
    // The code byte comes first because it determines how many fields follow and how wide they
    // are.
    if (!r->get(8, &code))
        return false;
    *op = static_cast<std::int32_t>(code & 15);
    if (*op == GfxPathOp_end)
        return true;
    if (!validOp(*op))
        return false;
    const int n = pointCount(*op);
    const int width = static_cast<int>(code >> 4) * 4;
    // Rejects widths the writer cannot have produced, before they reach the shifts in
    // BitReader::get.
    if (n > 0 && (width == 0 || width > 32))
        return false;
    for (int i = 0; i < 2 * n; ++i) {
        std::uint32_t v;
        if (!r->get(width, &v))
            return false;
        // i & 1 picks x for even and y for odd fields. prev keeps the running position from one
        // call to the next, so callers start it at (0, 0) and leave it alone.
        prev[i & 1] = wrapAdd(prev[i & 1], signExtend(v, width));
        pts[i] = prev[i & 1];
    }
    return true;
}

// Words an expanded copy of a compacted path needs; false when corrupt.
bool expandedWords(const GfxPath* p, std::uint64_t* words)
{
    // A compacted path has its exact word count in capacity, so that is the limit for reading.
    BitReader r{p->buffer, p->capacity, 0, 0};
    std::int32_t prev[2] = {0, 0}, op, pts[6];
    *words = 0;
    // Decodes the whole stream, so it also serves as the validity check that GfxPath_transform
    // makes before it changes the destination.
    for (;;) {
        if (!decodeSegment(&r, prev, &op, pts))
            return false;
        if (op == GfxPathOp_end)
            return true;
        *words += 1 + 2 * pointCount(op);
    }
}

// Expands a compacted path into dst's buffer, which holds enough words.
// Sets dst's write position, subpath start and state from the segments.
void expandInto(const GfxPath* src, std::int32_t* dstBuffer, GfxPath* dst)
{
    BitReader r{src->buffer, src->capacity, 0, 0};
    std::int32_t prev[2] = {0, 0}, op, pts[6];
    std::int32_t* w = dstBuffer;
    std::int32_t* start = nullptr;
    // The state is rebuilt from the last segment, so building can go on after expansion as if the
    // path had never been packed.
    std::uint32_t state = GfxPathState_empty;
    while (decodeSegment(&r, prev, &op, pts) && op != GfxPathOp_end) {
        *w++ = op;
        const int n = pointCount(op);
        if (op == GfxPathOp_moveTo)
            start = w;
        std::memcpy(w, pts, sizeof(std::int32_t) * 2 * static_cast<std::size_t>(n));
        w += 2 * n;
        switch (op) {
        case GfxPathOp_moveTo: state = GfxPathState_moved; break;
        case GfxPathOp_hiddenLine: state = GfxPathState_hiddenLine; break;
        case GfxPathOp_lineTo: state = GfxPathState_line; break;
        case GfxPathOp_quadTo: state = GfxPathState_quad; break;
        case GfxPathOp_curveTo: state = GfxPathState_curve; break;
        default: state = GfxPathState_empty; break;
        }
    }
    dst->buffer = dstBuffer;
    dst->writePos = w;
    dst->subpathStart = start;
    dst->state = state;
}

}  // namespace

ErrorNumber GfxPath_compact(GfxPath* path)
{
    // Packing twice would treat packed bits as opcodes, so a path already in this form is returned
    // as it is.
    if (path->state == GfxPathState_compacted)
        return 0;
    dropLoneMoveTo(path);
    // The first pass only measures. The buffer must be large enough before the second pass, which
    // overwrites it while reading from it.
    BitWriter counter{nullptr, 0, 0, 0};
    encodePath(path, &counter);
    const std::uint32_t words = counter.finish();
    if (words > path->capacity)
        if (ErrorNumber err = resize(path, words))
            return err;
    BitWriter w{path->buffer, 0, 0, 0};
    encodePath(path, &w);
    w.finish();
    if (words != path->capacity)
        (void)resize(path, words);  // a failed shrink keeps the larger block
    // Set to the exact count even if the block stayed larger, because the decoders take capacity
    // as the length of the stream.
    path->capacity = words;
    path->writePos = path->buffer + words;
    // The built words are gone, and with them the place this pointer referred to.
    path->subpathStart = nullptr;
    path->state = GfxPathState_compacted;
    return 0;
}

ErrorNumber GfxPath_clone(const GfxPath* path, GfxPath** out)
{
    *out = nullptr;
    const std::uint32_t used = usedWords(path);
    // At least one word, so that an empty path still gets a buffer of its own.
    const std::uint32_t words = used > 0 ? used : 1;
    auto* p = static_cast<GfxPath*>(Heap_alloc(sizeof(GfxPath)));
    if (!p)
        return Err_outOfMemory;
    *p = *path;
    // The structure copied above still points to the original's buffer; from here on the pointers
    // are moved to the new one.
    p->buffer = static_cast<std::int32_t*>(Heap_alloc(std::size_t{words} * sizeof(std::int32_t)));
    if (!p->buffer) {
        Heap_free(p);
        return Err_outOfMemory;
    }
    std::memcpy(p->buffer, path->buffer, std::size_t{used} * sizeof(std::int32_t));
    p->writePos = p->buffer + used;
    p->subpathStart = path->subpathStart ? p->buffer + (path->subpathStart - path->buffer) : nullptr;
    p->capacity = words;
    *out = p;
    return 0;
}

// The number of bytes GfxPath_packInto writes: the structure with the used words directly behind
// it.
std::size_t GfxPath_packedSize(const GfxPath* path)
{
    return sizeof(GfxPath) + std::size_t{usedWords(path)} * sizeof(std::int32_t);
}

// Builds a path inside a block supplied by the caller, which must hold GfxPath_packedSize bytes.
// The result owns no memory of its own, so it must not be given to GfxPath_free, and its buffer
// cannot be resized: the words lie in the middle of the block. Capacity equals the used words, so
// the next append would need a resize.
GfxPath* GfxPath_packInto(void* block, const GfxPath* path)
{
    auto* p = static_cast<GfxPath*>(block);
    auto* words = reinterpret_cast<std::int32_t*>(static_cast<std::uint8_t*>(block) + sizeof(GfxPath));
    const std::uint32_t used = usedWords(path);
    *p = *path;
    std::memcpy(words, path->buffer, std::size_t{used} * sizeof(std::int32_t));
    p->buffer = words;
    p->writePos = words + used;
    p->subpathStart = path->subpathStart ? words + (path->subpathStart - path->buffer) : nullptr;
    p->capacity = used;
    return p;
}

ErrorNumber GfxPath_reserveFor(GfxPath* destination, const GfxPath* source)
{
    std::uint64_t need = usedWords(source);
    // Ten times covers expansion without decoding. The densest coding, a curve in 4-bit fields,
    // packs 8 + 24 bits into one word and expands to seven.
    if (source->state == GfxPathState_compacted)
        need *= 10;
    if (need > kMaxWords)
        return Err_outOfMemory;
    if (need <= destination->capacity)
        return 0;
    return resize(destination, static_cast<std::uint32_t>(need));
}

ErrorNumber GfxPath_transform(GfxPath* destination, const GfxPath* source, const GfxTransform* m)
{
    // A compacted source is expanded first, since the matrix applies to absolute points and not to
    // differences.
    if (source->state == GfxPathState_compacted) {
        std::uint64_t words;
        // The stream is checked in full here, so corrupt data is reported while the destination is
        // still untouched.
        if (!expandedWords(source, &words))
            return Err_gfxUnsupportedSegment;
        if (words > kMaxWords)
            return Err_outOfMemory;
        std::int32_t* buf = nullptr;
        // The destination's own buffer will do only if it is not the one being read; expanding in
        // place would overwrite packed words not yet decoded.
        if (destination != source && words <= destination->capacity) {
            buf = destination->buffer;
        } else {
            buf = static_cast<std::int32_t*>(Heap_alloc(std::size_t{words > 0 ? words : 1} * sizeof(std::int32_t)));
            if (!buf)
                return Err_outOfMemory;
        }
        std::int32_t* old = destination->buffer;
        // expandInto replaces the destination's pointers, so the decoder works from this copy of
        // the structure.
        const GfxPath src = *source;  // destination may be source
        expandInto(&src, buf, destination);
        // The old block is freed only after decoding, because it holds the packed words when
        // source and destination are the same path.
        if (buf != old) {
            Heap_free(old);
            destination->capacity = static_cast<std::uint32_t>(words > 0 ? words : 1);
        }
        destination->count = src.count;
        destination->resolution = src.resolution;
        source = destination;
    } else if (destination != source) {
        const std::uint32_t used = usedWords(source);
        if (used > destination->capacity)
            if (ErrorNumber err = resize(destination, used))
                return err;
        std::memcpy(destination->buffer, source->buffer, std::size_t{used} * sizeof(std::int32_t));
        destination->writePos = destination->buffer + used;
        destination->subpathStart =
            source->subpathStart ? destination->buffer + (source->subpathStart - source->buffer) : nullptr;
        destination->count = source->count;
        destination->resolution = source->resolution;
        destination->state = source->state;
    }
    // Without a matrix the call is a plain copy, or an expansion in place when both paths are the
    // same.
    if (!m)
        return 0;
    std::int32_t* w = destination->buffer;
    std::int32_t* end = destination->writePos;
    while (w < end) {
        const int n = pointCount(*w++);
        if (end - w < 2 * n)
            break;
        // Input and output are the same words, so opcodes and layout stay as they are and only
        // coordinates change.
        GfxTransform_applyPoints(w, n, w, m);
        w += 2 * n;
    }
    return 0;
}

// Expects the built form, since it steps from opcode to opcode. Coordinates wrap on overflow.
void GfxPath_translate(GfxPath* path, std::int32_t dx, std::int32_t dy)
{
    std::int32_t* w = path->buffer;
    std::int32_t* end = path->writePos;
    while (w < end) {
        const int n = pointCount(*w++);
        for (int i = 0; i < n && end - w >= 2; ++i, w += 2) {
            w[0] = wrapAdd(w[0], dx);
            w[1] = wrapAdd(w[1], dy);
        }
    }
}

int GfxPath_currentPoint(const GfxPath* path, GfxPoint* point)
{
    // Relies on the states from moved to curve being numbered without a gap. Empty and closed
    // paths have no current point, so those states are refused.
    if (!path || !point || path->state < GfxPathState_moved || path->state > GfxPathState_curve)
        return 0;
    *point = {path->writePos[-2], path->writePos[-1]};
    return 1;
}

const std::int32_t* GfxPath_data(const GfxPath* path)
{
    return path->buffer;
}

std::uint32_t GfxPath_wordCount(const GfxPath* path)
{
    return usedWords(path);
}

int GfxPath_isEmpty(const GfxPath* path)
{
    // Both tests are needed: a compacted empty path still has one word for its end code, but its
    // count is 0.
    return usedWords(path) == 0 || path->count == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Walks

ErrorNumber GfxPath_walk(const GfxPath* path, const GfxPathSegmentTable* table, void* ctx)
{
    std::int32_t prev[2] = {0, 0}, start[2] = {0, 0};
    bool havePrev = false, haveStart = false;
    const auto visit = [&](std::int32_t op, const std::int32_t* pts) -> ErrorNumber {
        if (!validOp(op) || op == GfxPathOp_end)
            return Err_gfxUnsupportedSegment;
        // A null handler skips the call but not the bookkeeping below, so a table for curves alone
        // still receives correct previous points.
        if (GfxPathHandler h = table->handlers[op & 15])
            if (ErrorNumber err = h(ctx, pts, havePrev ? prev : nullptr, haveStart ? start : nullptr))
                return err;
        const int n = pointCount(op);
        if (n > 0) {
            // The last point of the segment is the new current point. A close changes nothing
            // here, so prev stays at the last point drawn.
            prev[0] = pts[2 * n - 2];
            prev[1] = pts[2 * n - 1];
            havePrev = true;
        }
        if (op == GfxPathOp_moveTo) {
            start[0] = pts[0];
            start[1] = pts[1];
            haveStart = true;
        } else if (n == 0) {
            // The only accepted segment without points is a close, and after it no subpath is
            // open.
            haveStart = false;
        }
        return 0;
    };

    if (path->state == GfxPathState_compacted) {
        BitReader r{path->buffer, path->capacity, 0, 0};
        // pos is the decoder's running position and includes control points; prev in the lambda is
        // what the handlers see.
        std::int32_t pos[2] = {0, 0}, op, pts[6];
        for (;;) {
            if (!decodeSegment(&r, pos, &op, pts))
                return Err_gfxUnsupportedSegment;
            if (op == GfxPathOp_end)
                break;
            if (ErrorNumber err = visit(op, pts))
                return err;
        }
    } else {
        const std::int32_t* w = path->buffer;
        const std::int32_t* end = path->writePos;
        while (w < end) {
            const std::int32_t op = *w++ & 15;
            // The remaining length is tested before the handler is called, so a handler can read
            // all points of its segment.
            if (!validOp(op) || op == GfxPathOp_end || end - w < 2 * pointCount(op))
                return Err_gfxUnsupportedSegment;
            if (ErrorNumber err = visit(op, w))
                return err;
            w += 2 * pointCount(op);
        }
    }
    // Handler 0 is called once at the end if the last subpath was left open. It gets no points,
    // only the previous and the start point.
    if (haveStart && table->handlers[0])
        return table->handlers[0](ctx, nullptr, havePrev ? prev : nullptr, start);
    return 0;
}

// ---------------------------------------------------------------------------
// Flattening

namespace {

// Deepest subdivision; far beyond what any curve of 32-bit coordinates needs
// (each split halves the control polygon), it only bounds the stack.
constexpr int kMaxDepth = 40;

inline std::int32_t mid(std::int32_t a, std::int32_t b)
{
    // The sum is formed in 64 bits because two large coordinates overflow 32. The shift rounds
    // down: the middle of -3 and 0 is -2.
    return static_cast<std::int32_t>((std::int64_t{a} + b) >> 1);
}
inline std::int64_t iabs(std::int64_t v)
{
    return v < 0 ? -v : v;
}

}  // namespace

// Halves the curve until each piece is nearly straight and passes the end point of each piece to
// the sink; the start point is not reported. An explicit stack replaces recursion.
ErrorNumber GfxPath_flattenQuad(const std::int32_t* points, GfxPathLineSink sink, void* ctx)
{
    struct Quad {
        std::int32_t p[6];
        int depth;
    };
    // A split removes one entry and adds two, so at most one waiting half remains per level, which
    // fits within kMaxDepth + 2 entries.
    Quad stack[kMaxDepth + 2];
    int top = 0;
    std::memcpy(stack[0].p, points, sizeof stack[0].p);
    stack[0].depth = 0;
    while (top >= 0) {
        const Quad q = stack[top--];
        const std::int32_t ax = mid(q.p[0], q.p[2]), ay = mid(q.p[1], q.p[3]);
        const std::int32_t bx = mid(q.p[2], q.p[4]), by = mid(q.p[3], q.p[5]);
        const std::int32_t mx = mid(ax, bx), my = mid(ay, by);
        // Apart from rounding, the distance from control point to curve middle equals that from
        // chord middle to curve middle, so it measures the error of a straight line. For (0,0),
        // (80,160), (160,0) the middle is (80,80) and the distance 80, so it splits; both halves
        // measure 20 and give lines to (80,80) and (160,0).
        if (q.depth < kMaxDepth && iabs(std::int64_t{q.p[2]} - mx) + iabs(std::int64_t{q.p[3]} - my) > 40) {
            // Second half below the first so that the first comes out first.
            stack[++top] = {{mx, my, bx, by, q.p[4], q.p[5]}, q.depth + 1};
            stack[++top] = {{q.p[0], q.p[1], ax, ay, mx, my}, q.depth + 1};
            continue;
        }
        // Pieces that end where they start would add lines of length zero and are skipped.
        if (q.p[4] != q.p[0] || q.p[5] != q.p[1])
            if (ErrorNumber err = sink(ctx, q.p[4], q.p[5]))
                return err;
    }
    return 0;
}

ErrorNumber GfxPath_flattenCubic(const std::int32_t* points, GfxPathLineSink sink, void* ctx)
{
    struct Cubic {
        std::int32_t p[8];
        int depth;
    };
    Cubic stack[kMaxDepth + 2];
    int top = 0;
    std::memcpy(stack[0].p, points, sizeof stack[0].p);
    stack[0].depth = 0;
    // Pieces with a chord or control arm outside this range are split without further tests, which
    // keeps the products below small.
    const auto outside = [](std::int64_t v) { return v < -16384 || v > 16383; };
    while (top >= 0) {
        const Cubic c = stack[top--];
        const std::int64_t x0 = c.p[0], y0 = c.p[1], x1 = c.p[2], y1 = c.p[3];
        const std::int64_t x2 = c.p[4], y2 = c.p[5], x3 = c.p[6], y3 = c.p[7];
        bool split;
        if (outside(x0 - x3) || outside(y0 - y3) || outside(x0 - x1) || outside(y0 - y1) || outside(x2 - x3) ||
            outside(y2 - y3)) {
            split = true;
        } else {
            const std::int64_t dx = x3 - x0, dy = y3 - y0;
            const std::uint64_t chord = static_cast<std::uint64_t>(iabs(dx) + iabs(dy));
            // The cross product divided by the chord length is the control point's distance from
            // the chord, so after the shift by 6 the test allows about 64 units. With a level
            // chord of 1000, a height of 100 gives 100000 >> 6 = 1562 and splits; a height of 50
            // gives 781 and passes this test.
            const std::uint64_t cross1 = static_cast<std::uint64_t>(iabs((x1 - x0) * dy - (y1 - y0) * dx)) >> 6;
            const std::uint64_t cross2 = static_cast<std::uint64_t>(iabs((x2 - x3) * dy - (y2 - y3) * dx)) >> 6;
            // The cross products miss control points that lie along the
            // chord but beyond its ends (loops closing on themselves,
            // overshoots); long control arms relative to the chord split too.
            const std::uint64_t arms =
                static_cast<std::uint64_t>(iabs(x1 - x0) + iabs(y1 - y0) + iabs(x2 - x3) + iabs(y2 - y3));
            split = chord < cross1 || chord < cross2 || 2 * chord < arms;
        }
        if (split && c.depth < kMaxDepth) {
            // Repeated midpoints divide the cubic at its middle. Both halves share the point (mx,
            // my), so no gap can open between them.
            const std::int32_t abx = mid(c.p[0], c.p[2]), aby = mid(c.p[1], c.p[3]);
            const std::int32_t bcx = mid(c.p[2], c.p[4]), bcy = mid(c.p[3], c.p[5]);
            const std::int32_t cdx = mid(c.p[4], c.p[6]), cdy = mid(c.p[5], c.p[7]);
            const std::int32_t abcx = mid(abx, bcx), abcy = mid(aby, bcy);
            const std::int32_t bcdx = mid(bcx, cdx), bcdy = mid(bcy, cdy);
            const std::int32_t mx = mid(abcx, bcdx), my = mid(abcy, bcdy);
            // The second half is pushed first, so the first half is taken off next and the points
            // come out in drawing order.
            stack[++top] = {{mx, my, bcdx, bcdy, cdx, cdy, c.p[6], c.p[7]}, c.depth + 1};
            stack[++top] = {{c.p[0], c.p[1], abx, aby, abcx, abcy, mx, my}, c.depth + 1};
            continue;
        }
        if (ErrorNumber err = sink(ctx, c.p[6], c.p[7]))
            return err;
    }
    return 0;
}

namespace {

// Context of the handlers below: the path being appended to and the transform applied before
// flattening.
struct FlattenWalk {
    GfxPath* dst;
    const GfxTransform* m;
};

ErrorNumber flattenLineSink(void* ctx, std::int32_t x, std::int32_t y)
{
    return GfxPath_lineTo(static_cast<FlattenWalk*>(ctx)->dst, x, y);
}

// Maps the previous point and the segment's n points into out.
void mapSegment(const GfxTransform* m, const std::int32_t* prev, const std::int32_t* pts, int n, std::int32_t* out)
{
    // out needs room for 2 * (n + 1) numbers, eight for a cubic. Mapping before subdivision makes
    // the tolerance count in destination units and not in source units.
    GfxTransform_applyPoints(prev, 1, out, m);
    GfxTransform_applyPoints(pts, n, out + 2, m);
}

ErrorNumber flattenMove(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* f = static_cast<FlattenWalk*>(ctx);
    const GfxPoint p = GfxTransform_applyPoint(pts[0], pts[1], f->m);
    return GfxPath_moveTo(f->dst, p.x, p.y);
}
ErrorNumber flattenLine(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* f = static_cast<FlattenWalk*>(ctx);
    const GfxPoint p = GfxTransform_applyPoint(pts[0], pts[1], f->m);
    return GfxPath_lineTo(f->dst, p.x, p.y);
}
ErrorNumber flattenHidden(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* f = static_cast<FlattenWalk*>(ctx);
    const GfxPoint p = GfxTransform_applyPoint(pts[0], pts[1], f->m);
    return GfxPath_lineToVariant(f->dst, p.x, p.y);
}
ErrorNumber flattenQuad(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t*)
{
    auto* f = static_cast<FlattenWalk*>(ctx);
    // A curve needs its start point, which is stored with the segment before it.
    if (!prev)
        return Err_gfxNoCurrentPoint;
    std::int32_t q[6];
    mapSegment(f->m, prev, pts, 2, q);
    return GfxPath_flattenQuad(q, flattenLineSink, f);
}
ErrorNumber flattenCubic(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t*)
{
    auto* f = static_cast<FlattenWalk*>(ctx);
    if (!prev)
        return Err_gfxNoCurrentPoint;
    std::int32_t c[8];
    mapSegment(f->m, prev, pts, 3, c);
    return GfxPath_flattenCubic(c, flattenLineSink, f);
}
ErrorNumber flattenClose(void* ctx, const std::int32_t*, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_close(static_cast<FlattenWalk*>(ctx)->dst);
}

}  // namespace

// Appends to the destination without resetting it, so earlier contents remain. It must be a
// different path from the source: the walk reads the source's buffer while the appends may move
// the destination's. Curves come out as lines, and hidden lines stay hidden.
ErrorNumber GfxPath_flatten(GfxPath* destination, const GfxPath* source, const GfxTransform* transform)
{
    GfxPathSegmentTable table{};
    table.handlers[GfxPathOp_moveTo] = flattenMove;
    table.handlers[GfxPathOp_lineTo] = flattenLine;
    table.handlers[GfxPathOp_hiddenLine] = flattenHidden;
    table.handlers[GfxPathOp_quadTo] = flattenQuad;
    table.handlers[GfxPathOp_curveTo] = flattenCubic;
    table.handlers[GfxPathOp_close] = flattenClose;
    FlattenWalk f{destination, transform};
    return GfxPath_walk(source, &table, &f);
}

// ---------------------------------------------------------------------------
// Bounds

namespace {

// Shared by both passes of GfxPath_bounds. curveSeen tells whether the second pass is needed.
struct BoundsWalk {
    const GfxTransform* m;
    GfxRect* r;
    bool curveSeen;
};

inline void extend(GfxRect* r, std::int32_t x, std::int32_t y)
{
    Rect_extendToPoint(r, x, y);
}
inline bool inside(const GfxRect* r, std::int32_t x, std::int32_t y)
{
    return x >= r->x0 && x <= r->x1 && y >= r->y0 && y <= r->y1;
}

ErrorNumber boundsOnCurve(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* b = static_cast<BoundsWalk*>(ctx);
    const GfxPoint p = GfxTransform_applyPoint(pts[0], pts[1], b->m);
    extend(b->r, p.x, p.y);
    return 0;
}
ErrorNumber boundsCurveEnd(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t* start)
{
    static_cast<BoundsWalk*>(ctx)->curveSeen = true;
    return boundsOnCurve(ctx, pts, prev, start);
}
// The end point follows one control point here and two in the cubic case, hence the offsets of 2
// and 4 words.
ErrorNumber boundsQuadEnd(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t* start)
{
    return boundsCurveEnd(ctx, pts + 2, prev, start);
}
ErrorNumber boundsCubicEnd(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t* start)
{
    return boundsCurveEnd(ctx, pts + 4, prev, start);
}

ErrorNumber boundsSink(void* ctx, std::int32_t x, std::int32_t y)
{
    extend(static_cast<GfxRect*>(ctx), x, y);
    return 0;
}

// N is the number of points stored with the segment, 2 for a quadratic and 3 for a cubic curve.
template <int N>
ErrorNumber boundsCurve(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t*)
{
    auto* b = static_cast<BoundsWalk*>(ctx);
    if (!prev)
        return Err_gfxNoCurrentPoint;
    std::int32_t q[8];
    mapSegment(b->m, prev, pts, N, q);
    bool allInside = true;
    // Only control points are tested, since the first pass has already taken in both ends. A
    // Bézier curve stays within the hull of its points, so with the controls inside as well it
    // cannot extend the rectangle and needs no flattening.
    for (int i = 1; i < N; ++i)
        allInside = allInside && inside(b->r, q[2 * i], q[2 * i + 1]);
    if (allInside)
        return 0;
    return N == 2 ? GfxPath_flattenQuad(q, boundsSink, b->r) : GfxPath_flattenCubic(q, boundsSink, b->r);
}

}  // namespace

ErrorNumber GfxPath_bounds(EngineContext*, const GfxPath* path, const GfxTransform* transform, GfxRect* rect)
{
    *rect = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
             std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
    BoundsWalk b{transform, rect, false};
    GfxPathSegmentTable first{};
    first.handlers[GfxPathOp_moveTo] = boundsOnCurve;
    first.handlers[GfxPathOp_lineTo] = boundsOnCurve;
    first.handlers[GfxPathOp_hiddenLine] = boundsOnCurve;
    first.handlers[GfxPathOp_quadTo] = boundsQuadEnd;
    first.handlers[GfxPathOp_curveTo] = boundsCubicEnd;
    if (ErrorNumber err = GfxPath_walk(path, &first, &b))
        return err;
    if (!b.curveSeen)
        return 0;
    // The second pass must come after the first: with all end points included, most curves can be
    // dismissed by the cheap test. Moves and lines need no handler now.
    GfxPathSegmentTable second{};
    second.handlers[GfxPathOp_quadTo] = boundsCurve<2>;
    second.handlers[GfxPathOp_curveTo] = boundsCurve<3>;
    return GfxPath_walk(path, &second, &b);
}

ErrorNumber GfxPath_rawBounds(EngineContext* ctx, const GfxPath* path, GfxRect* rect)
{
    return GfxPath_bounds(ctx, path, nullptr, rect);
}

// ---------------------------------------------------------------------------
// Vectors

std::uint32_t Gfx_isqrt64(std::uint32_t low, std::uint32_t high)
{
    const std::uint64_t v = std::uint64_t{high} << 32 | low;
    // Starts at the highest bit the root can have: a value below 65536 has a root below 256, so
    // 0x80 is enough.
    std::uint32_t bit = high != 0 ? 0x80000000u : (low >= 0x10000u ? 0x8000u : 0x80u);
    std::uint32_t root = 0;
    for (; bit != 0; bit >>= 1) {
        // Tries bits from high to low and keeps those whose square still fits, which gives the
        // root rounded down. For 10, trial 4 fails, 2 is kept, and 3 is kept because 9 <= 10.
        const std::uint64_t trial = root | bit;
        if (trial * trial <= v)
            root = static_cast<std::uint32_t>(trial);
    }
    return root;
}

// Long division, one bit per step, with the remainder returned in the upper half and the quotient
// in the lower. high must be less than divisor, or the quotient does not fit in 32 bits. For high
// 1 and low 7, the value 4294967303 divided by 10 gives 429496730, remainder 3.
std::uint64_t Gfx_udiv64by32(std::uint32_t low, std::uint32_t high, std::uint32_t divisor)
{
    std::uint64_t rem = high;
    std::uint32_t quotient = 0;
    for (int i = 0; i < 32; ++i) {
        rem = rem << 1 | (low >> 31);
        low <<= 1;
        quotient <<= 1;
        if (rem >= divisor) {
            rem -= divisor;
            quotient |= 1;
        }
    }
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(rem)) << 32 | quotient;
}

std::uint32_t GfxVec_length(std::int32_t x, std::int32_t y)
{
    // Each square is at most 2^62, so the sum fits in 64 bits without overflow.
    const std::uint64_t s =
        static_cast<std::uint64_t>(std::int64_t{x} * x) + static_cast<std::uint64_t>(std::int64_t{y} * y);
    return Gfx_isqrt64(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32));
}

std::uint32_t GfxVec_distance(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    return GfxVec_length(wrapSub(x1, x0), wrapSub(y1, y0));
}

// Turns the second point a quarter turn about the first. With (0,0) and (10,0), a nonzero
// direction gives (0,10) and zero gives (0,-10).
GfxPoint GfxVec_rotate90(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, int direction)
{
    const std::int32_t dx = wrapSub(x1, x0), dy = wrapSub(y1, y0);
    if (direction != 0)
        return {wrapSub(x0, dy), wrapAdd(y0, dx)};
    return {wrapAdd(x0, dy), wrapSub(y0, dx)};
}

namespace {

using i128 = __int128;

// (vx, vy) rescaled to length as GfxVec_scaleTo does, on 64-bit components.
void scaleTo64(std::int64_t vx, std::int64_t vy, std::int64_t length, std::int64_t* ox, std::int64_t* oy)
{
    *ox = 0;
    *oy = 0;
    if (length == 0)
        return;
    const std::int64_t len = length < 0 ? -length : length;
    // The division is done on magnitudes and the sign put back afterwards, so opposite vectors
    // give exactly opposite results.
    const std::int64_t ax = vx < 0 ? -vx : vx, ay = vy < 0 ? -vy : vy;
    constexpr std::int64_t kSmall = std::int64_t{1} << 30;
    if (ax < kSmall && ay < kSmall && len < kSmall) {
        // Every vector of a drawable path: the sum of squares is below 2^61
        // and exact in 64 bits, a double's square root is within one of the
        // floor (the loops correct it), and the products fit in 64 bits; the
        // same results as the wide branch without its long double and
        // 128-bit division, which a stroke pays at every point.
        const std::int64_t sum = ax * ax + ay * ay;
        if (sum == 0)
            return;
        auto norm = static_cast<std::int64_t>(std::sqrt(static_cast<double>(sum)));
        while (norm * norm > sum)
            --norm;
        while ((norm + 1) * (norm + 1) <= sum)
            ++norm;
        // norm is at least 1 here because the zero vector has already returned. (3, 4) scaled to
        // 10 has norm 5 and becomes (6, 8).
        const std::int64_t x = len * ax / norm, y = len * ay / norm;
        *ox = vx < 0 ? -x : x;
        *oy = vy < 0 ? -y : y;
    } else {
        const i128 sum = i128{vx} * vx + i128{vy} * vy;
        if (sum == 0)
            return;
        // floor(sqrt(sum)) for sum < 2^67.
        auto norm = static_cast<std::int64_t>(std::sqrt(static_cast<long double>(sum)));
        while (i128{norm} * norm > sum)
            --norm;
        while (i128{norm + 1} * (norm + 1) <= sum)
            ++norm;
        const i128 x = i128{len} * ax / norm, y = i128{len} * ay / norm;
        *ox = static_cast<std::int64_t>(vx < 0 ? -x : x);
        *oy = static_cast<std::int64_t>(vy < 0 ? -y : y);
    }
    // A negative length turns the vector round.
    if (length < 0) {
        *ox = -*ox;
        *oy = -*oy;
    }
}

inline std::int32_t clamp32(std::int64_t v)
{
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace

void GfxVec_scaleTo(std::int32_t* vector, std::int32_t length)
{
    std::int64_t x, y;
    scaleTo64(vector[0], vector[1], length, &x, &y);
    vector[0] = clamp32(x);
    vector[1] = clamp32(y);
}

GfxPoint GfxPath_pointTowards(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t distance)
{
    const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
    if (dx == 0 && dy == 0)
        return {x0, y0};
    std::int64_t ox, oy;
    // Along an axis the distance is used as it stands, which is exact and needs no square root.
    // From (10,0) towards (10,50) a distance of 20 gives (10,20).
    if (dx == 0) {
        ox = 0;
        // Widened before the sign change, because the smallest 32-bit number has no positive
        // counterpart.
        oy = dy > 0 ? distance : -std::int64_t{distance};
    } else if (dy == 0) {
        ox = dx > 0 ? distance : -std::int64_t{distance};
        oy = 0;
    } else {
        scaleTo64(dx, dy, distance, &ox, &oy);
    }
    return {clamp32(x0 + ox), clamp32(y0 + oy)};
}

// ---------------------------------------------------------------------------
// Elliptical arcs

namespace {

// Arcs are computed as offsets from the centre on a circle whose radius is the longer half axis;
// backX and backY undo the stretch and add the centre.
struct ArcFrame {
    std::int64_t mx, my;  // centre
    double sx, sy;        // factors that make the ellipse a circle
};

inline std::int32_t backX(const ArcFrame& f, double x)
{
    return clamp32(static_cast<std::int64_t>(std::trunc(x / f.sx)) + f.mx);
}
inline std::int32_t backY(const ArcFrame& f, double y)
{
    return clamp32(static_cast<std::int64_t>(std::trunc(y / f.sy)) + f.my);
}

// Only the control and end points are mapped back. This is enough, since stretching and shifting a
// Bézier curve's points does the same to the whole curve.
ErrorNumber arcTo(GfxPath* path, const ArcFrame& f, double c1x, double c1y, double c2x, double c2y, std::int64_t ex,
                  std::int64_t ey)
{
    return GfxPath_curveTo(path, backX(f, c1x), backY(f, c1y), backX(f, c2x), backY(f, c2y),
                           backX(f, static_cast<double>(ex)), backY(f, static_cast<double>(ey)));
}

// Start of the arc: a moveTo without a current point, else a line.
ErrorNumber arcStart(GfxPath* path, std::int32_t x, std::int32_t y)
{
    GfxPoint cur;
    return GfxPath_currentPoint(path, &cur) ? GfxPath_lineTo(path, x, y) : GfxPath_moveTo(path, x, y);
}

// An offset from the centre scaled onto the circle of radius r.
void ontoCircle(double ox, double oy, std::int64_t r, std::int64_t* px, std::int64_t* py)
{
    // Keep the direction within 32 bits before pointing along it.
    const double big = std::fmax(std::fabs(ox), std::fabs(oy));
    if (big > 1073741824.0) {
        // Both parts are divided by the same number, so the direction is kept while the values fit
        // the casts below.
        ox = ox / big * 1073741824.0;
        oy = oy / big * 1073741824.0;
    }
    const GfxPoint p = GfxPath_pointTowards(0, 0, static_cast<std::int32_t>(ox), static_cast<std::int32_t>(oy),
                                            static_cast<std::int32_t>(r));
    *px = p.x;
    *py = p.y;
}

}  // namespace

// Draws from the direction of the start point to that of the end point; neither needs to lie on
// the ellipse, as both are moved onto it along the line from the centre. Equal directions give a
// full ellipse: three quarters and a last piece of 90 degrees.
ErrorNumber GfxPath_addArc(GfxPath* path, const GfxRect* rect, std::int32_t startX, std::int32_t startY,
                           std::int32_t endX, std::int32_t endY)
{
    ArcFrame f;
    f.mx = (std::int64_t{rect->x0} + rect->x1) / 2;
    f.my = (std::int64_t{rect->y0} + rect->y1) / 2;
    std::int64_t rx = (std::int64_t{rect->x1} - rect->x0) / 2, ry = (std::int64_t{rect->y1} - rect->y0) / 2;
    // Taking magnitudes lets a rectangle with swapped corners give the same ellipse.
    if (rx < 0)
        rx = -rx;
    if (ry < 0)
        ry = -ry;
    // A point at the centre has no direction to move along, so it is handled here before
    // ontoCircle is used.
    const bool atCentre = (startX == f.mx && startY == f.my) || (endX == f.mx && endY == f.my);
    if (atCentre || rx == 0 || ry == 0) {
        // No ellipse to follow: straight lines from the start to the end.
        if (ErrorNumber err = arcStart(path, startX, startY))
            return err;
        return GfxPath_lineTo(path, endX, endY);
    }
    const std::int64_t r = rx > ry ? rx : ry;
    // Stretches the shorter axis to the longer one, so both factors are at least 1. For half axes
    // 100 and 50, sy is 2 and an offset of (0, 50) lands at (0, 100) on the circle.
    f.sx = rx > ry ? 1.0 : static_cast<double>(ry) / static_cast<double>(rx);
    f.sy = rx > ry ? static_cast<double>(rx) / static_cast<double>(ry) : 1.0;

    std::int64_t px, py, ex, ey;
    ontoCircle(static_cast<double>(startX - f.mx) * f.sx, static_cast<double>(startY - f.my) * f.sy, r, &px, &py);
    ontoCircle(static_cast<double>(endX - f.mx) * f.sx, static_cast<double>(endY - f.my) * f.sy, r, &ex, &ey);
    if (ErrorNumber err = arcStart(path, backX(f, static_cast<double>(px)), backY(f, static_cast<double>(py))))
        return err;

    constexpr double K = 0.5522847498;  // quarter circle control arm per radius
    // At most three quarters and the final piece: each quarter turns the
    // current point by exactly 90 degrees towards the end.
    for (int piece = 0; piece < 5; ++piece) {
        const i128 dot = i128{ex} * px + i128{ey} * py;
        const i128 cross = i128{px} * ey - i128{py} * ex;  // > 0: end counter-clockwise of P
        // True when the end lies more than 0 and at most 90 degrees ahead, which one cubic can
        // cover. Equal directions have cross 0 and therefore take the quarter turn below first.
        if (dot >= 0 && cross > 0) {
            const double q1 = static_cast<double>(px) * px + static_cast<double>(py) * py;
            const double q2 = q1 + static_cast<double>(dot);
            // The control arm for an angle up to 90 degrees, as a fraction of the radius. At
            // exactly 90 degrees dot is 0 and cross equals q1, so k is 4 * (sqrt(2) - 1) / 3,
            // about 0.5523, the same as K.
            const double k = 4.0 * (std::sqrt(2.0 * q1 * q2) - q2) / (3.0 * static_cast<double>(cross));
            return arcTo(path, f, px - k * py, py + k * px, ex + k * ey, ey - k * ex, ex, ey);
        }
        // A quarter turn merely swaps the integers and changes one sign, so no rounding error
        // builds up from piece to piece.
        const std::int64_t nx = -py, ny = px;
        if (ErrorNumber err = arcTo(path, f, px - K * py, py + K * px, nx + K * ny, ny - K * nx, nx, ny))
            return err;
        px = nx;
        py = ny;
    }
    return 0;
}
