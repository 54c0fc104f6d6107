// Text streams: the builder, the checked reader and the render item class.
#include "engine/render/text_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/document/node.h"
#include "engine/render/render_internal.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

namespace {

// Encodes positioned text as a compact byte stream, decodes it again, and draws, prices or
// measures the decoded runs. The builder writes a move before each run and a spacing opcode when a
// value changes, keeping its pen and spacing equal to what a reader has applied by then. Two
// cursors share one buffer: units counts the 16-bit units taken, and pos is the next byte, either
// at units * 2 or in a half unit left behind. The render item functions set up through setUpWalk,
// then call TextStream_nextRun until it yields a length of 0.
enum : std::uint8_t {
    Op_char = 0,
    Op_run = 1,
    Op_pad = 2,
    Op_wordSpacing2 = 3,
    // TextStream_setSpacing reaches a three-byte opcode by adding 1 to the two-byte one, and the
    // reader tells word from letter spacing by order, so these four values must keep their
    // sequence.
    Op_wordSpacing3 = 4,
    Op_letterSpacing2 = 5,
    Op_letterSpacing3 = 6,
    // A move with no x and no y bytes would also be 16, so the short run can take that value as
    // long as putMove does not produce it.
    Op_shortRun = 16,
    Op_move = 16,  // 16 + x bytes + 4 x y bytes, 17 to 31
    Op_firstChar = 32,
};

// The largest value that fits three signed bytes; the spacing opcodes have no wider form.
constexpr std::int32_t spacingLimit = 0x7FFFFF;

// Writes one byte by the unit rule: at a unit boundary it opens a unit and
// leaves its second half for the next byte; in a half unit it fills it and
// moves on to the next free unit. Room was reserved.
void putByte(TextStream* b, std::uint8_t v)
{
    b->buffer[b->pos] = v;
    if ((b->pos & 1) == 0) {
        ++b->units;
        // The second half holds padding until a later byte takes it, so the units * 2 bytes that
        // TextStream_reserve copies are all set.
        b->buffer[b->pos + 1] = Op_pad;
        ++b->pos;
    } else {
        // The target is units * 2, not pos + 1, because a UTF-16 run may have been laid down after
        // this half unit. With pos 3 and units 3 the byte goes to 3 and the next one to 6.
        b->pos = b->units * 2;
    }
}

// Bytes a signed difference takes in a move: the fewest n with
// (2 x d) / 256^n = 0.
int moveBytes(std::int64_t d)
{
    int n = 0;
    // Doubling d leaves room for the sign bit: 127 gives 254 / 256 = 0 and takes one byte, 128
    // gives 256 / 256 = 1 and takes two. Division truncates toward zero, so -127 takes one byte
    // and -128 two.
    while (n < 4 && (2 * d) / (std::int64_t{1} << (8 * n)) != 0)
        ++n;
    return n;
}

// Within these bounds moveBytes returns at most 3, which is what the two-bit byte counts in a move
// opcode can hold.
bool moveInRange(std::int64_t d)
{
    // The cast drops the upper half of the sum, so the plain comparisons are needed too: d =
    // 0xFFFFFFFF wraps to 0x7FFFFE and would pass the first test alone.
    return static_cast<std::uint32_t>(d + 0x7FFFFF) <= 0xFFFFFDu && d >= -0x7FFFFF && d <= 0x7FFFFE;
}

// Writes the opcode, then the x bytes, then the y bytes, low byte first. For dx = 300 and dy = -5
// the counts are 2 and 1, the opcode is 16 + 2 + 4 = 22, and the bytes are 0x2C, 0x01, 0xFB.
void putMove(TextStream* b, std::int32_t dx, std::int32_t dy)
{
    int nx = moveBytes(dx), ny = moveBytes(dy);
    // A zero move still gets one x byte, giving 17, 0. Opcode 16 would be read as a short run.
    if (nx == 0 && ny == 0)
        nx = 1;
    putByte(b, static_cast<std::uint8_t>(Op_move + nx + 4 * ny));
    for (int i = 0; i < nx; ++i)
        putByte(b, static_cast<std::uint8_t>(static_cast<std::uint32_t>(dx) >> (8 * i)));
    for (int i = 0; i < ny; ++i)
        putByte(b, static_cast<std::uint8_t>(static_cast<std::uint32_t>(dy) >> (8 * i)));
}

std::int32_t signExtend(std::uint32_t v, int bytes)
{
    // With no bytes the shift below would be 32, which is undefined for a 32-bit value.
    if (bytes == 0)
        return 0;
    // Moves the top bit of the value into the sign bit and back down: 0xFB in one byte is shifted
    // by 24 and returns as -5.
    int shift = 32 - 8 * bytes;
    return static_cast<std::int32_t>(v << shift) >> shift;
}

bool isPrintable(const char16_t* text, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        // Characters under 32 cannot go into an 8-bit run, because the reader would take them for
        // opcodes.
        if (text[i] < 32 || text[i] > 127)
            return false;
    }
    return true;
}

// Room for the expansion of a run of n characters, keeping the first keep
// characters already there. False when out of memory.
bool expansionRoom(TextStreamReader* r, std::uint32_t n, std::uint32_t keep = 0)
{
    if (n <= r->expansionCapacity)
        return true;
    // At least doubles, so a long 8-bit run that asks for one more character at a time is copied
    // seldom: from 256 characters a request for 257 gives 512.
    std::uint64_t cap = std::max<std::uint64_t>(n, std::uint64_t{r->expansionCapacity} * 2);
    if (cap * 2 > Heap_maxRequest)
        return false;
    auto* grown = static_cast<char16_t*>(Heap_alloc(static_cast<std::size_t>(cap * 2)));
    if (grown == nullptr)
        return false;
    std::memcpy(grown, r->expansion, std::size_t{keep} * 2);
    // The first buffer lies inside the reader itself and must not be handed to the heap. Growing
    // moves the expansion, so callers set run only after the last growth.
    if (r->expansion != r->first)
        Heap_free(r->expansion);
    r->expansion = grown;
    r->expansionCapacity = static_cast<std::uint32_t>(cap);
    return true;
}

// Reads n parameter bytes into v, big-endian or little-endian.
ErrorNumber readBytes(TextStreamReader* r, int n, bool bigEndian, std::uint32_t* v)
{
    *v = 0;
    // Parameters go through TextStream_getByte one at a time because they need not be adjacent:
    // one may fill a half unit before a UTF-16 run and the next lie after that run.
    for (int i = 0; i < n; ++i) {
        std::uint8_t byte = 0;
        ERR_TRY(TextStream_getByte(r, &byte));
        if (bigEndian)
            *v = *v << 8 | byte;
        else
            *v |= std::uint32_t{byte} << (8 * i);
    }
    return Err_none;
}

// A UTF-16 run of count characters at the next free unit.
ErrorNumber readWideRun(TextStreamReader* r, std::uint32_t count)
{
    // A count of 0 is refused because a run length of 0 is how TextStream_nextRun signals the end.
    if (count == 0)
        return Err_renderBadTextStream;
    // Worked out in 64 bits so that a large count cannot wrap round and pass the length check.
    std::uint64_t start = std::uint64_t{r->units} * 2;
    if (start + std::uint64_t{count} * 2 > r->length)
        return Err_renderBadTextStream;
    if (!expansionRoom(r, count))
        return Err_outOfMemory;
    const std::uint8_t* p = r->bytes + start;
    for (std::uint32_t i = 0; i < count; ++i)
        r->expansion[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    // When pos is in a half unit it stays there, since the next opcode byte was stored in that
    // gap; otherwise it moves past the run. This mirrors TextStream_addRun.
    bool aligned = r->pos == r->units * 2;
    r->units += count;
    if (aligned)
        r->pos = r->units * 2;
    r->run = r->expansion;
    r->runLength = count;
    return Err_none;
}

// The font of an item and a paint for it.
struct RunWalk {
    EngineContext* ctx;
    RenderItem* item;
    const TextStreamItem* t;
    const TextFont* f;
    bool rtl;
    // Set when the item has no transform; then the pen can be compared with the clip directly.
    bool cull;
    std::int32_t reachTop, reachBottom;  // the digit eight's box: top above, bottom below the baseline
};

ErrorNumber setUpWalk(EngineContext* ctx, RenderItem* item, RunWalk* w)
{
    w->ctx = ctx;
    w->item = item;
    // The cast relies on the RenderItem header being the first member of TextStreamItem, so the
    // item passed in must really be a text stream item.
    w->t = reinterpret_cast<const TextStreamItem*>(item);
    w->f = w->t->font;
    if (w->f == nullptr || w->f->instance == nullptr)
        return Err_nullArgument;
    w->rtl = (w->f->flags & RunFlag_rightToLeft) != 0;
    w->cull = item->transform == nullptr;
    w->reachTop = w->reachBottom = 0;
    if (w->cull) {
        std::int32_t box[4];
        const char16_t eight = u'8';
        // Measured once per walk, so the vertical test in outsideClip needs no measuring for each
        // run.
        ERR_TRY(FontEngine_measureText(w->f->instance, w->f->size, w->f->flags, w->f->decoration, 0x7FFFFFFF, &eight,
                                       1, 0, 0, nullptr, box));
        w->reachTop = box[3];
        w->reachBottom = box[1];
    }
    return Err_none;
}

// Whether the run at the reader's pen lies wholly outside the clip.
ErrorNumber outsideClip(const RunWalk& w, const TextStreamReader& r, const Rect* clip, bool* outside)
{
    *outside = false;
    if (!w.cull || clip == nullptr)
        return Err_none;
    // The y axis points up here: a run is below the clip when penY + reachTop < y0 and above it
    // when penY + reachBottom > y1. With y0 = 1000 and a top reach of 700, a pen at 299 is dropped
    // and one at 300 goes on to the horizontal test.
    if (r.penY < clip->y0 - w.reachTop || r.penY > clip->y1 - w.reachBottom) {
        *outside = true;
        return Err_none;
    }
    const TextFont* f = w.f;
    bool startsRight = r.penX > clip->x1;
    bool startsLeft = r.penX < clip->x0;
    // Left-to-right text starting beyond the right edge can come back into view only through its
    // first character's overhang, so one character is measured. Starting left of the clip, the
    // whole run is measured to find its right end.
    if (!w.rtl && startsRight) {
        std::int32_t box[4];
        ERR_TRY(FontEngine_measureText(f->instance, f->size, f->flags, f->decoration, 0x7FFFFFFF, r.run, 1,
                                       r.letterSpacing, r.wordSpacing, nullptr, box));
        *outside = r.penX + box[0] > clip->x1;
    } else if (!w.rtl && startsLeft) {
        std::int32_t box[4];
        ERR_TRY(FontEngine_measureText(f->instance, f->size, f->flags, f->decoration, 0x7FFFFFFF, r.run, r.runLength,
                                       r.letterSpacing, r.wordSpacing, nullptr, box));
        *outside = r.penX + box[2] < clip->x0;
    } else if (w.rtl && startsLeft) {
        *outside = true;
    } else if (w.rtl && startsRight) {
        // Right-to-left text extends leftward from the pen, so the whole run is measured and
        // dropped only if its left end is still beyond the right edge.
        std::int32_t box[4];
        ERR_TRY(FontEngine_measureText(f->instance, f->size, f->flags, f->decoration, 0x7FFFFFFF, r.run, r.runLength,
                                       r.letterSpacing, r.wordSpacing, nullptr, box));
        *outside = r.penX + box[0] > clip->x1;
    }
    return Err_none;
}

GfxTransform runTransform(const RenderItem* item, std::int32_t x, std::int32_t y)
{
    // Works on a copy, so the item's own transform stays the same for the next run.
    GfxTransform m = item->transform != nullptr ? *item->transform : *GfxTransform_identity();
    GfxTransform_translate(&m, x, y);
    return m;
}

}  // namespace

void TextStream_init(TextStream* b)
{
    // The buffer points into the struct itself, so a builder must not be copied or moved bytewise
    // while it uses first.
    b->buffer = b->first;
    b->capacity = TextStream_inlineBytes;
    b->penX = b->penY = 0;
    b->wordSpacing = b->letterSpacing = 0;
    b->pos = 0;
    b->units = 0;
}

void TextStream_free(TextStream* b)
{
    if (b == nullptr)
        return;
    if (b->buffer != b->first)
        Heap_free(b->buffer);
    // Makes a second free harmless, but pos and units keep their old values, so TextStream_init
    // must come before the builder is used again.
    b->buffer = b->first;
    b->capacity = TextStream_inlineBytes;
}

bool TextStream_reserve(TextStream* b, std::uint32_t bytes)
{
    // Counts from the end of the units in use, not from pos, so a free half unit is not included.
    std::uint64_t need = std::uint64_t{bytes} + std::uint64_t{b->units} * 2;
    if (b->capacity >= need)
        return true;
    // Grows by the request and rounds up to 512 bytes: capacity 512 with 100 more gives 612,
    // rounded to 1024.
    std::uint64_t cap = (std::uint64_t{b->capacity} + bytes + 511) & ~std::uint64_t{511};
    if (cap < need)
        cap = (need + 511) & ~std::uint64_t{511};
    if (cap > Heap_maxRequest)
        return false;
    auto* grown = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(cap)));
    if (grown == nullptr)
        return false;
    std::memcpy(grown, b->buffer, std::size_t{b->units} * 2);
    if (b->buffer != b->first)
        Heap_free(b->buffer);
    b->buffer = grown;
    b->capacity = static_cast<std::uint32_t>(cap);
    return true;
}

ErrorNumber TextStream_addRun(TextStream* b, std::int32_t x, std::int32_t y, const char16_t* text,
                              std::uint32_t count)
{
    // The difference of two 32-bit positions may not fit in 32 bits, so it is taken in 64.
    std::int64_t dx = static_cast<std::int64_t>(x) - b->penX;
    std::int64_t dy = static_cast<std::int64_t>(y) - b->penY;
    // A dropped run leaves pen and stream as they were, so the next move is still measured from
    // the last run written. The limit of 65535 is what the two-byte count can express.
    if (count == 0 || count > 65535 || !moveInRange(dx) || !moveInRange(dy))
        return Err_none;
    // A move, the opcode with its count, the characters, and the half
    // units the bytes may open.
    if (!TextStream_reserve(b, 2 * count + 16))
        return Err_outOfMemory;
    putMove(b, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
    if (count == 1) {
        putByte(b, Op_char);
    } else if (count <= 255) {
        putByte(b, Op_shortRun);
        putByte(b, static_cast<std::uint8_t>(count));
    } else {
        // The count goes low byte first: 256 characters are written as 1, 0, 1.
        putByte(b, Op_run);
        putByte(b, static_cast<std::uint8_t>(count));
        putByte(b, static_cast<std::uint8_t>(count >> 8));
    }
    // If the opcode bytes ended in a half unit, pos stays there. A single character 5 to the right
    // in a new stream writes 17, 5, 0 at bytes 0 to 2 and the character at 4 and 5; the next
    // opcode then goes to byte 3.
    bool aligned = b->pos == b->units * 2;
    std::uint8_t* p = b->buffer + std::size_t{b->units} * 2;
    for (std::uint32_t i = 0; i < count; ++i) {
        p[2 * i] = static_cast<std::uint8_t>(text[i]);
        p[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    b->units += count;
    if (aligned)
        b->pos = b->units * 2;
    // The pen is the start of the run, not its end; the reader does not advance it over the text
    // either.
    b->penX = x;
    b->penY = y;
    return Err_none;
}

ErrorNumber TextStream_addText(TextStream* b, std::int32_t x, std::int32_t y, const char16_t* text,
                               std::uint32_t count)
{
    if (count == 0)
        return Err_none;
    if (!isPrintable(text, count))
        return TextStream_addRun(b, x, y, text, count);
    std::int64_t dx = static_cast<std::int64_t>(x) - b->penX;
    std::int64_t dy = static_cast<std::int64_t>(y) - b->penY;
    if (!moveInRange(dx) || !moveInRange(dy))
        return Err_none;
    // The bound on count keeps count + 16 from wrapping round.
    if (count > 0x7FFFFFF0u || !TextStream_reserve(b, count + 16))
        return Err_outOfMemory;
    // The move is written even when the pen stays put: its opcode is below 32 and so ends an 8-bit
    // run before it, which would otherwise merge with this one.
    putMove(b, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
    for (std::uint32_t i = 0; i < count; ++i)
        putByte(b, static_cast<std::uint8_t>(text[i]));
    b->penX = x;
    b->penY = y;
    return Err_none;
}

ErrorNumber TextStream_setSpacing(TextStream* b, std::int32_t w, std::int32_t l)
{
    // A value that three signed bytes cannot hold is replaced by 0, not cut to the limit.
    if (w > spacingLimit || w < -spacingLimit)
        w = 0;
    if (l > spacingLimit || l < -spacingLimit)
        l = 0;
    if (w == b->wordSpacing && l == b->letterSpacing)
        return Err_none;
    if (!TextStream_reserve(b, 16))
        return Err_outOfMemory;
    auto put = [&](std::int32_t v, std::uint8_t shortOp) {
        auto u = static_cast<std::uint32_t>(v);
        // High byte first, unlike moves: 300 is written as opcode, 0x01, 0x2C. 40000 needs the
        // three-byte form 0x00, 0x9C, 0x40, since as two bytes 0x9C40 would read back negative.
        if (v > -32768 && v < 32768) {
            putByte(b, shortOp);
            putByte(b, static_cast<std::uint8_t>(u >> 8));
            putByte(b, static_cast<std::uint8_t>(u));
        } else {
            putByte(b, static_cast<std::uint8_t>(shortOp + 1));
            putByte(b, static_cast<std::uint8_t>(u >> 16));
            putByte(b, static_cast<std::uint8_t>(u >> 8));
            putByte(b, static_cast<std::uint8_t>(u));
        }
    };
    // Only changed values are written. This works because a reader also starts with both spacings
    // at 0.
    if (w != b->wordSpacing) {
        put(w, Op_wordSpacing2);
        b->wordSpacing = w;
    }
    if (l != b->letterSpacing) {
        put(l, Op_letterSpacing2);
        b->letterSpacing = l;
    }
    return Err_none;
}

void TextStream_pad(TextStream* b)
{
    // Acts only when a run lies beyond the free half unit: pos 3 with units 3 is filled and pos
    // becomes 6. With pos 1 and units 1 nothing follows, and the length simply ends at the odd
    // byte.
    if (b->pos != b->units * 2 && b->pos + 1 != b->units * 2)
        putByte(b, Op_pad);
}

const std::uint8_t* TextStream_bytes(const TextStream* b)
{
    // The pointer goes stale when the builder next grows or is freed.
    return b->buffer;
}

std::uint32_t TextStream_length(const TextStream* b)
{
    // Without padding first, pos may still sit in a half unit before the last run, and this length
    // would cut that run off.
    return b->pos;
}

ErrorNumber TextStream_makeNode(Umo_Document* document, Umo_Node* parent, TextStream* b, int reset)
{
    if (b->units == 0)
        return Err_none;
    TextStream_pad(b);
    ERR_TRY(Umo_Node_createRaw(document, parent, Umo_Insert_lastChild, nullptr, b->buffer, b->pos));
    // The new stream starts again with pen and spacing at 0, so a caller wanting spacing must set
    // it again. Without a reset, later text is appended to the content already put in this node.
    if (reset != 0) {
        TextStream_free(b);
        TextStream_init(b);
    }
    return Err_none;
}

void TextStreamReader_init(TextStreamReader* r, const std::uint8_t* bytes, std::uint32_t length, std::int32_t x,
                           std::int32_t y)
{
    // A null stream is read as an empty one, so the first TextStream_nextRun reports the end. The
    // bytes are borrowed and must outlive the reader.
    r->length = bytes != nullptr ? length : 0;
    r->bytes = bytes;
    r->pos = r->units = 0;
    r->penX = x;
    r->penY = y;
    r->run = nullptr;
    r->runLength = 0;
    r->expansion = r->first;
    r->expansionCapacity = TextStream_inlineBytes / 2;
    r->wordSpacing = r->letterSpacing = 0;
}

void TextStreamReader_free(TextStreamReader* r)
{
    if (r == nullptr)
        return;
    if (r->expansion != r->first)
        Heap_free(r->expansion);
    r->expansion = r->first;
    r->expansionCapacity = TextStream_inlineBytes / 2;
}

ErrorNumber TextStream_getByte(TextStreamReader* r, std::uint8_t* byte)
{
    if (r->pos >= r->length)
        return Err_renderBadTextStream;
    *byte = r->bytes[r->pos];
    // Reading an even byte takes a whole unit, so a UTF-16 run that follows starts after it. An
    // odd byte finishes its unit and jumps to the next free one, over any run in between.
    if ((r->pos & 1) == 0) {
        ++r->units;
        ++r->pos;
    } else {
        r->pos = r->units * 2;
    }
    return Err_none;
}

ErrorNumber TextStream_nextRun(TextStreamReader* r)
{
    // Cleared first, so that both the end of the stream and an error leave a length of 0. The
    // previous run's characters may be overwritten from here on.
    r->run = nullptr;
    r->runLength = 0;
    for (;;) {
        // The end is accepted only between opcodes; running out inside parameters or a UTF-16 run
        // is an error.
        if (r->pos >= r->length)
            return Err_none;
        std::uint8_t op = 0;
        ERR_TRY(TextStream_getByte(r, &op));
        std::uint32_t v = 0;
        switch (op) {
        case Op_char:
            return readWideRun(r, 1);
        case Op_run:
            ERR_TRY(readBytes(r, 2, false, &v));
            return readWideRun(r, v);
        case Op_shortRun:
            ERR_TRY(readBytes(r, 1, false, &v));
            return readWideRun(r, v);
        case Op_wordSpacing2:
        case Op_letterSpacing2:
        case Op_wordSpacing3:
        case Op_letterSpacing3: {
            int n = op == Op_wordSpacing2 || op == Op_letterSpacing2 ? 2 : 3;
            ERR_TRY(readBytes(r, n, true, &v));
            std::int32_t s = signExtend(v, n);
            if (op <= Op_wordSpacing3)
                r->wordSpacing = s;
            else
                r->letterSpacing = s;
            continue;
        }
        default:
            break;
        }
        if (op < Op_shortRun)
            continue;  // padding and unused opcodes
        if (op < Op_firstChar) {
            // For opcode 22 the low bits give two x bytes and the next pair one y byte.
            int nx = op & 3, ny = (op >> 2) & 3;
            std::uint32_t x = 0, y = 0;
            ERR_TRY(readBytes(r, nx, false, &x));
            ERR_TRY(readBytes(r, ny, false, &y));
            // Added as unsigned so that a hostile or very long series of moves wraps instead of
            // overflowing a signed value.
            r->penX = static_cast<std::int32_t>(static_cast<std::uint32_t>(r->penX) +
                                                static_cast<std::uint32_t>(signExtend(x, nx)));
            r->penY = static_cast<std::int32_t>(static_cast<std::uint32_t>(r->penY) -
                                                static_cast<std::uint32_t>(signExtend(y, ny)));
            continue;
        }
        // An 8-bit run: this byte and the following ones of 32 or more.
        std::uint32_t n = 0;
        for (;;) {
            if (!expansionRoom(r, n + 1, n))
                return Err_outOfMemory;
            r->expansion[n++] = op;
            if (r->pos >= r->length)
                break;
            // Looks one byte ahead. If it is an opcode, both cursors go back, because
            // TextStream_getByte may have advanced units as well as pos.
            std::uint32_t pos = r->pos, units = r->units;
            ERR_TRY(TextStream_getByte(r, &op));
            if (op < Op_firstChar) {
                r->pos = pos;
                r->units = units;
                break;
            }
        }
        r->run = r->expansion;
        r->runLength = n;
        return Err_none;
    }
}

ErrorNumber TextStream_render(EngineContext* ctx, RenderItem* item, const Rect* visible,
                              const GfxTransform* transform, const RenderTarget* target, const RenderSettings*,
                              std::uint32_t*)
{
    RunWalk w;
    ERR_TRY(setUpWalk(ctx, item, &w));
    const TextFont* f = w.f;
    TextPaint paint;
    // The colour is made opaque and its alpha passed separately: 0x80FF0000 gives an alpha of 128.
    TextPaint_setSolid(&paint, target->surface, ItemColour_toGfx(w.t->colour) | 0xFF000000u, w.t->colour >> 24);
    paint.target = *target;
    paint.extra = transform;
    TextStreamReader r;
    TextStreamReader_init(&r, w.t->bytes, w.t->length, item->dx, item->dy);
    std::uint32_t sincePoll = 0;
    ErrorNumber e = Err_none;
    // Once the reader exists, errors leave by break rather than by returning, so that its
    // expansion buffer is freed below.
    for (;;) {
        e = TextStream_nextRun(&r);
        if (e != Err_none || r.runLength == 0)
            break;
        bool outside = false;
        e = outsideClip(w, r, visible, &outside);
        if (e != Err_none)
            break;
        if (outside)
            continue;
        // Polls for a stop by characters drawn, not by runs: with runs of 60 the first poll comes
        // before the third, at 120. Runs outside the clip add nothing.
        if (sincePoll >= 100) {
            sincePoll = 0;
            if (PalThread_stopRequested(ctx) == Err_stopped) {
                e = Err_stopped;
                break;
            }
        }
        GfxTransform m = runTransform(item, r.penX, r.penY);
        e = FontEngine_drawText(f->instance, f->size, f->flags, f->decoration, r.run, r.runLength, r.letterSpacing,
                                r.wordSpacing, &m, visible, &paint);
        if (e != Err_none)
            break;
        sincePoll += r.runLength;
    }
    TextStreamReader_free(&r);
    return e;
}

ErrorNumber TextStream_cost(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                            const RenderTarget* target, const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = 0xFFFFFFFFu;
    RunWalk w;
    ERR_TRY(setUpWalk(ctx, item, &w));
    const TextFont* f = w.f;
    TextPaint paint;
    TextPaint_setSolid(&paint, target->surface, 0xFF000000u, 255);
    paint.target = *target;
    paint.extra = transform;
    const std::int32_t costs[2] = {static_cast<std::int32_t>(settings->costGlyph),
                                   static_cast<std::int32_t>(settings->costGlyphUncached)};
    TextStreamReader r;
    TextStreamReader_init(&r, w.t->bytes, w.t->length, item->dx, item->dy);
    std::int64_t total = 0;
    ErrorNumber e = Err_none;
    for (;;) {
        e = TextStream_nextRun(&r);
        if (e != Err_none || r.runLength == 0)
            break;
        bool outside = false;
        // Skips the same runs as TextStream_render does for the same visible rectangle, so text
        // that is not drawn costs nothing.
        e = outsideClip(w, r, visible, &outside);
        if (e != Err_none)
            break;
        if (outside)
            continue;
        GfxTransform m = runTransform(item, r.penX, r.penY);
        std::int64_t run = 0;
        e = FontEngine_estimateTextCost(f->instance, f->size, f->flags, f->decoration, r.run, r.runLength,
                                        r.letterSpacing, r.wordSpacing, &m, nullptr, &paint, costs, &run);
        if (e != Err_none)
            break;
        total += run;
    }
    TextStreamReader_free(&r);
    // A real total is capped one below 0xFFFFFFFF, which remains in cost when the estimate fails.
    if (e == Err_none)
        *cost = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, 0xFFFFFFFE));
    return e;
}

ErrorNumber TextStream_bounds(EngineContext* ctx, RenderItem* item, Rect* rect)
{
    RunWalk w;
    ERR_TRY(setUpWalk(ctx, item, &w));
    const TextFont* f = w.f;
    TextStreamReader r;
    // Starts at 0, 0 instead of the item's dx and dy, so the rectangle is relative to the item's
    // offset.
    TextStreamReader_init(&r, w.t->bytes, w.t->length, 0, 0);
    // Starts inside out so that the first box replaces all four edges. With no usable box it is
    // returned that way, x0 greater than x1.
    Rect out{0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN};
    ErrorNumber e = Err_none;
    for (;;) {
        e = TextStream_nextRun(&r);
        if (e != Err_none || r.runLength == 0)
            break;
        std::int32_t box[4];
        if (item->transform != nullptr) {
            // Here the pen is already part of the matrix; in the other branch the box is relative
            // to the pen, which is added afterwards.
            GfxTransform m = runTransform(item, r.penX, r.penY);
            e = FontEngine_textBounds(f->instance, f->size, f->flags, f->decoration, r.run, r.runLength,
                                      r.letterSpacing, r.wordSpacing, &m, box);
        } else {
            e = FontEngine_measureText(f->instance, f->size, f->flags, f->decoration, 0x7FFFFFFF, r.run, r.runLength,
                                       r.letterSpacing, r.wordSpacing, nullptr, box);
            box[0] += r.penX;
            box[2] += r.penX;
            box[1] += r.penY;
            box[3] += r.penY;
        }
        if (e != Err_none)
            break;
        // An inverted box covers nothing and would otherwise stretch the union.
        if (box[0] > box[2] || box[1] > box[3])
            continue;
        out.x0 = std::min(out.x0, box[0]);
        out.y0 = std::min(out.y0, box[1]);
        out.x1 = std::max(out.x1, box[2]);
        out.y1 = std::max(out.y1, box[3]);
    }
    TextStreamReader_free(&r);
    if (e == Err_none)
        *rect = out;
    return e;
}

const RenderItemClass TextStream_class = {TextStream_render, TextStream_cost, TextStream_bounds};
