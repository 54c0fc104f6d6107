// Embedded Type 1 font programs: the charstring interpreter, the eexec
// decryption stream and the program scan that picks out the Encoding, the
// Subrs and the CharStrings.
#include "pdf/pdf_type1.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_outline.h"
#include "pdf/pdf_glyph_names.h"
#include "pdf/pdf_tokens.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// ---------------------------------------------------------------------------
// Charstrings

constexpr std::uint16_t k_charstringKey = 4330;
// The start value of the running key. Its high byte masks the data, so the first cipher byte is
// XORed with 55665 >> 8, which is 217.
constexpr std::uint16_t k_eexecKey = 55665;
// These are unsigned 32-bit values so that the key update cannot overflow a signed int: (255 +
// 65535) * 52845 is 3476672550, above the signed range. The result is then cut to 16 bits.
constexpr std::uint32_t k_c1 = 52845, k_c2 = 22719;

// Decrypting reader over one charstring.
struct CharstringReader {
    // Borrowed; the reader neither copies nor frees them.
    const std::uint8_t* bytes;
    std::uint32_t length, position;
    // The running key. It depends on the cipher bytes read so far, so the bytes must be taken in
    // order from the first one.
    std::uint16_t r;
    // Set when lenIV is negative: the bytes are then returned unchanged.
    bool plain;

    bool more() const { return position < length; }
    int next()
    {
        if (position >= length)
            return -1;
        std::uint8_t c = bytes[position++];
        if (plain)
            return c;
        std::uint8_t p = static_cast<std::uint8_t>(c ^ (r >> 8));
        // The key advances with the cipher byte c, not with the decrypted byte p.
        r = static_cast<std::uint16_t>((c + r) * k_c1 + k_c2);
        return p;
    }
};

// Adds through unsigned arithmetic, so coordinates from a damaged font wrap round instead of
// causing signed overflow: 2147483647 + 1 gives -2147483648.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The outline takes offsets from the last point handed to it, which can differ from the current
// point: hsbw sets x without emitting anything. With a side bearing of 50 and a first rmoveto of
// 10 20, x becomes 60 and the offset passed on is 60, as lastX is still 0.
ErrorNumber emitMove(Type1State* s)
{
    ERR_TRY(GlyphOutline_moveTo(s->outline, wrapAdd(s->x, -s->lastX), wrapAdd(s->y, -s->lastY)));
    s->lastX = s->x;
    s->lastY = s->y;
    return Err_none;
}

ErrorNumber emitLine(Type1State* s, std::int32_t dx, std::int32_t dy)
{
    s->x = wrapAdd(s->x, dx);
    s->y = wrapAdd(s->y, dy);
    ERR_TRY(GlyphOutline_lineTo(s->outline, wrapAdd(s->x, -s->lastX), wrapAdd(s->y, -s->lastY)));
    s->lastX = s->x;
    s->lastY = s->y;
    return Err_none;
}

// A curve through three absolute points; the last becomes the current point.
ErrorNumber emitCurve(Type1State* s, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                      std::int32_t x3, std::int32_t y3)
{
    // The first offset is counted from the last emitted point, the second from the first control
    // point and the third from the second control point.
    ERR_TRY(GlyphOutline_curveTo(s->outline, wrapAdd(x1, -s->lastX), wrapAdd(y1, -s->lastY), wrapAdd(x2, -x1),
                                 wrapAdd(y2, -y1), wrapAdd(x3, -x2), wrapAdd(y3, -y2)));
    s->x = s->lastX = x3;
    s->y = s->lastY = y3;
    return Err_none;
}

// The end of a flex: 17 values below the top (already removed) give the
// reference offset, six point offsets and three values that are not used.
ErrorNumber endFlex(Type1State* s)
{
    if (s->count < 17)
        return Err_t1FewArguments;
    // The values are taken from the top of the stack, where seven moves of two values each and the
    // three closing values make up the 17.
    const std::int32_t* a = s->stack + s->count - 17;
    // The reference point is not drawn; it is just the base of the first point offset. From x =
    // 100, a reference offset of 50 and a point offset of -40 put the first control point at x =
    // 110.
    std::int32_t px = wrapAdd(s->x, a[0]), py = wrapAdd(s->y, a[1]);
    std::int32_t p[12];
    for (int i = 0; i < 6; ++i) {
        px = wrapAdd(px, a[2 + 2 * i]);
        py = wrapAdd(py, a[3 + 2 * i]);
        p[2 * i] = px;
        p[2 * i + 1] = py;
    }
    ERR_TRY(emitCurve(s, p[0], p[1], p[2], p[3], p[4], p[5]));
    ERR_TRY(emitCurve(s, p[6], p[7], p[8], p[9], p[10], p[11]));
    // The moves of a flex leave their operands on the stack, so it is emptied here, and later
    // moves draw again once the flag is off.
    s->count = 0;
    s->flex = false;
    return Err_none;
}

// Takes the subroutine number from the top of the stack and runs its bytes on the same state.
// During a flex, numbers 0 and 2 are handled here without running their charstrings: 2 marks a
// point whose offsets the move has already left on the stack, and 0 draws the two curves.
ErrorNumber callSubr(Type1State* s)
{
    if (s->count < 1)
        return Err_t1FewArguments;
    std::int32_t n = s->stack[--s->count];
    if (s->flex && n == 0)
        return endFlex(s);
    if (s->flex && n == 2)
        return Err_none;
    // An entry without bytes counts as missing; an empty subroutine does have a block, because
    // readBinary allocates at least one byte.
    if (s->subrs == nullptr || n < 0 || static_cast<std::uint32_t>(n) >= s->subrs->count ||
        s->subrs->items[n].bytes == nullptr)
        return Err_t1Subr;
    if (s->depth >= PdfType1_maxDepth)
        return Err_t1SubrDepth;
    // Counts the nesting, which bounds the recursion through PdfType1_runCharstring; the return
    // operator lowers the count again.
    ++s->depth;
    return PdfType1_runCharstring(s, s->subrs->items[n].bytes, s->subrs->items[n].length);
}

// The top of the stack holds the procedure number k and below it the argument count n. Both and
// the n arguments are removed, but their values remain in the array above the new top, where the
// pop operator can pick them up again.
ErrorNumber callOtherSubr(Type1State* s)
{
    if (s->count < 2)
        return Err_t1FewArguments;
    std::int32_t k = s->stack[s->count - 1];
    std::int32_t n = s->stack[s->count - 2];
    // The argument count must lie within what the stack holds below it.
    if (n < 0 || n > s->count - 2)
        return Err_t1OtherSubr;
    s->count -= 2 + n;
    // Procedures 0 and 2 are refused: during a flex, callSubr answers subroutines 0 and 2 itself,
    // without running a body that would call them.
    if (k == 0 || k == 2)
        return Err_t1OtherSubr;
    // From here on, move operators collect their offsets on the stack instead of moving, until
    // endFlex clears the flag.
    if (k == 1)
        s->flex = true;
    else if (k == 3)
        s->stack[s->count] = 3;  // found by the pop that follows
    return Err_none;
}

// Runs the operator that follows a byte 12. The hint operators and seac just empty the stack,
// while div and pop work at its top and leave the rest alone.
ErrorNumber runEscape(Type1State* s, int op)
{
    std::int32_t* a = s->stack;
    switch (op) {
    case 0:  // dotsection
    case 1:  // vstem3
    case 2:  // hstem3
    case 6:  // seac: accented glyphs stay empty
        s->count = 0;
        return Err_none;
    case 7:  // sbw
        // Three operands are enough here, as a fourth one, the vertical width, is not read.
        if (s->count < 3)
            return Err_t1FewArguments;
        s->sbx = a[0];
        s->x = a[0];
        s->y = a[1];
        s->wx = a[2];
        s->sideBearingSet = s->widthSet = true;
        s->count = 0;
        return Err_none;
    case 12: {  // div
        if (s->count < 2)
            return Err_t1FewArguments;
        // The division is done in 64 bits because -2147483648 / -1 does not fit in 32. The
        // quotient is cut towards zero, so 7 2 div leaves 3.
        std::int64_t num = a[s->count - 2], den = a[s->count - 1];
        if (den == 0)
            return Err_t1DivideByZero;
        a[s->count - 2] = static_cast<std::int32_t>(num / den);
        --s->count;
        return Err_none;
    }
    case 16:
        return callOtherSubr(s);
    case 17:  // pop
        // Nothing is written: raising the count uncovers the value that callOtherSubr left just
        // above the top. For the operands 4 1 3, it drops all three and stores 3 in the first
        // slot; pop then makes 3 the operand of the next callsubr, so subroutine 3 runs instead of
        // 4.
        if (s->count >= PdfType1_stackSize)
            return Err_t1BadCharstring;
        ++s->count;
        return Err_none;
    case 33:  // setcurrentpoint
        // There is nothing to set, since endFlex already leaves the current point at the end of
        // its second curve.
        return Err_none;
    default:
        return Err_t1BadCharstring;
    }
}

}  // namespace

// Decrypts and runs one charstring, either a glyph or a subroutine. The reader is local to the
// call, so a subroutine starts with a fresh key, while the stack, the current point and the flex
// flag live in the shared state and carry over in both directions.
ErrorNumber PdfType1_runCharstring(Type1State* s, const std::uint8_t* bytes, std::uint32_t length)
{
    CharstringReader in{bytes, length, 0, k_charstringKey, s->lenIV < 0};
    if (s->lenIV >= 0) {
        if (length < static_cast<std::uint32_t>(s->lenIV))
            return Err_t1BadCharstring;
        // The leading bytes have to be decrypted, not merely stepped over, because each one
        // advances the key for the bytes after it.
        for (std::int32_t i = 0; i < s->lenIV; ++i)
            in.next();
    }
    std::int32_t* a = s->stack;
    while (in.more()) {
        int v = in.next();
        if (v >= 32) {
            std::int32_t value;
            if (v <= 246) {
                // One byte covers -107 to 107; byte 139 is 0.
                value = v - 139;
            } else if (v <= 254) {
                int w = in.next();
                if (w < 0)
                    return Err_t1BadCharstring;
                // Two bytes cover 108 to 1131 and the same range below zero: 247 0 is 108, 250 255
                // is 768 + 255 + 108 = 1131, and 251 0 is -108.
                value = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
            } else {
                // Byte 255 introduces a 32-bit number, highest byte first.
                std::uint32_t u = 0;
                for (int i = 0; i < 4; ++i) {
                    int b = in.next();
                    if (b < 0)
                        return Err_t1BadCharstring;
                    u = u << 8 | static_cast<std::uint32_t>(b);
                }
                value = static_cast<std::int32_t>(u);
            }
            if (s->count >= PdfType1_stackSize)
                return Err_t1BadCharstring;
            a[s->count++] = value;
            continue;
        }
        // The drawing operators read their operands from the bottom of the stack and then empty
        // it, so surplus values are ignored.
        switch (v) {
        case 1:  // hstem
        case 3:  // vstem
            s->count = 0;
            break;
        case 13:  // hsbw
            if (s->count < 2)
                return Err_t1FewArguments;
            s->sbx = a[0];
            s->wx = a[1];
            s->x = a[0];
            // The side bearing becomes the starting x on the baseline; nothing is emitted until
            // the first move or drawing operator.
            s->y = 0;
            s->sideBearingSet = s->widthSet = true;
            s->count = 0;
            break;
        case 21:  // rmoveto
            if (s->count < 2)
                return Err_t1FewArguments;
            // Within a flex the two offsets simply stay on the stack for endFlex, and the current
            // point does not move.
            if (!s->flex) {
                s->x = wrapAdd(s->x, a[0]);
                s->y = wrapAdd(s->y, a[1]);
                ERR_TRY(emitMove(s));
                s->count = 0;
            }
            break;
        case 22:  // hmoveto
            if (s->count < 1)
                return Err_t1FewArguments;
            if (s->flex) {
                if (s->count >= PdfType1_stackSize)
                    return Err_t1BadCharstring;
                // A flex needs x and y for every point, so the missing vertical offset is added as
                // 0.
                a[s->count++] = 0;
            } else {
                s->x = wrapAdd(s->x, a[0]);
                ERR_TRY(emitMove(s));
                s->count = 0;
            }
            break;
        case 4:  // vmoveto
            if (s->count < 1)
                return Err_t1FewArguments;
            if (s->flex) {
                if (s->count >= PdfType1_stackSize)
                    return Err_t1BadCharstring;
                // The value on top is the vertical offset, so a 0 is slipped in below it as x: an
                // operand of 5 becomes 0 5.
                a[s->count] = a[s->count - 1];
                a[s->count - 1] = 0;
                ++s->count;
            } else {
                s->y = wrapAdd(s->y, a[0]);
                ERR_TRY(emitMove(s));
                s->count = 0;
            }
            break;
        case 5:  // rlineto
            if (s->count < 2)
                return Err_t1FewArguments;
            ERR_TRY(emitLine(s, a[0], a[1]));
            s->count = 0;
            break;
        case 6:  // hlineto
            if (s->count < 1)
                return Err_t1FewArguments;
            ERR_TRY(emitLine(s, a[0], 0));
            s->count = 0;
            break;
        case 7:  // vlineto
            if (s->count < 1)
                return Err_t1FewArguments;
            ERR_TRY(emitLine(s, 0, a[0]));
            s->count = 0;
            break;
        case 8: {  // rrcurveto
            if (s->count < 6)
                return Err_t1FewArguments;
            std::int32_t x1 = wrapAdd(s->x, a[0]), y1 = wrapAdd(s->y, a[1]);
            std::int32_t x2 = wrapAdd(x1, a[2]), y2 = wrapAdd(y1, a[3]);
            ERR_TRY(emitCurve(s, x1, y1, x2, y2, wrapAdd(x2, a[4]), wrapAdd(y2, a[5])));
            s->count = 0;
            break;
        }
        case 30: {  // vhcurveto
            if (s->count < 4)
                return Err_t1FewArguments;
            // The curve starts vertically and ends horizontally. From (0,0) the operands 10 20 30
            // 40 give the points (0,10), (20,40) and (60,40).
            std::int32_t y1 = wrapAdd(s->y, a[0]);
            std::int32_t x2 = wrapAdd(s->x, a[1]), y2 = wrapAdd(y1, a[2]);
            ERR_TRY(emitCurve(s, s->x, y1, x2, y2, wrapAdd(x2, a[3]), y2));
            s->count = 0;
            break;
        }
        case 31: {  // hvcurveto
            if (s->count < 4)
                return Err_t1FewArguments;
            // The curve starts horizontally and ends vertically. From (0,0) the operands 10 20 30
            // 40 give the points (10,0), (30,30) and (30,70).
            std::int32_t x1 = wrapAdd(s->x, a[0]);
            std::int32_t x2 = wrapAdd(x1, a[1]), y2 = wrapAdd(s->y, a[2]);
            ERR_TRY(emitCurve(s, x1, s->y, x2, y2, x2, wrapAdd(y2, a[3])));
            s->count = 0;
            break;
        }
        case 9:  // closepath
            // The current point stays where it is, so the next move is relative to the last point
            // drawn and not to the start of the contour.
            ERR_TRY(GlyphOutline_close(s->outline));
            s->count = 0;
            break;
        case 10:  // callsubr
            // The stack is not emptied, because the subroutine may take operands from it and leave
            // results on it.
            ERR_TRY(callSubr(s));
            break;
        case 11:  // return
            // A return is valid only inside a subroutine; at the level of the glyph itself the
            // depth is 0.
            if (s->depth < 1)
                return Err_t1Return;
            --s->depth;
            return Err_none;
        case 14:  // endchar: what follows still runs
            s->count = 0;
            break;
        case 15:
            // Accepted without effect; even the stack is left as it is.
            break;
        case 12: {
            int op = in.next();
            if (op < 0)
                return Err_t1BadCharstring;
            ERR_TRY(runEscape(s, op));
            break;
        }
        default:
            return Err_t1BadCharstring;
        }
    }
    return Err_none;
}

// Runs a glyph on a fresh state, starting at (0,0) with an empty stack. A caller that passes a
// pointer for the side bearing or the width makes that value mandatory: a charstring that never
// sets it fails, even though its outline was already drawn.
ErrorNumber PdfType1_runGlyph(GlyphOutline* outline, const PdfType1Subrs* subrs, const std::uint8_t* bytes,
                              std::uint32_t length, std::int32_t* sideBearing, std::int32_t* width,
                              std::int32_t lenIV)
{
    Type1State s{};
    s.outline = outline;
    s.subrs = subrs;
    s.lenIV = lenIV;
    ERR_TRY(PdfType1_runCharstring(&s, bytes, length));
    if (sideBearing != nullptr) {
        if (!s.sideBearingSet)
            return Err_t1NoSideBearing;
        *sideBearing = s.sbx;
    }
    if (width != nullptr) {
        if (!s.widthSet)
            return Err_t1NoWidth;
        *width = s.wx;
    }
    return Err_none;
}

namespace {

// ---------------------------------------------------------------------------
// The eexec decryption stream

constexpr std::size_t k_eexecBlock = 1024;

// A stream that decrypts another one block by block. The stream functions see the base, whose
// cursor and end point into the plain buffer.
struct EexecStream {
    Stream base;
    // Borrowed: closing this stream leaves it open.
    Stream* inner;
    std::uint8_t ahead[4];  // the bytes read to tell hexadecimal from binary
    int aheadCount, aheadPosition;
    bool hex;
    // The running key, kept from one block to the next.
    std::uint16_t r;
    bool started;
    std::uint8_t plain[k_eexecBlock];
    int discard;  // plain bytes still to drop
};
// eexecFill casts the Stream pointer back to EexecStream and eexecClose frees through it, so the
// base must come first.
static_assert(offsetof(EexecStream, base) == 0);

bool isSpace(int c)
{
    return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes read ahead for the format test are data too and must be delivered before the inner
// stream is read again.
int cipherByte(EexecStream* s)
{
    if (s->aheadPosition < s->aheadCount)
        return s->ahead[s->aheadPosition++];
    return Stream_read(s->inner);
}

// The next cipher byte of hexadecimal data; -1 at its end.
int hexCipherByte(EexecStream* s)
{
    int high = -1;
    for (;;) {
        int c = cipherByte(s);
        if (c < 0)
            return -1;
        if (isSpace(c))
            continue;
        int v = hexDigit(c);
        if (v < 0)
            return -1;
        if (high < 0) {
            high = v;
        } else {
            return high << 4 | v;
        }
    }
}

// Runs once, before the first block. White space is skipped, then up to four bytes are read: if
// all four are hexadecimal digits the data is taken as hexadecimal, otherwise, or with fewer than
// four bytes, as binary.
void eexecStart(EexecStream* s)
{
    s->started = true;
    int c = Stream_read(s->inner);
    while (c >= 0 && isSpace(c))
        c = Stream_read(s->inner);
    int n = 0;
    while (c >= 0) {
        s->ahead[n++] = static_cast<std::uint8_t>(c);
        if (n == 4)
            break;
        c = Stream_read(s->inner);
    }
    s->aheadCount = n;
    s->hex = n == 4;
    for (int i = 0; i < n; ++i)
        s->hex = s->hex && hexDigit(s->ahead[i]) >= 0;
    if (!s->hex && n > 0 && s->ahead[0] == 0x80) {
        // A PFB segment header: its six bytes are skipped.
        for (int i = n; i < 6; ++i)
            (void)Stream_read(s->inner);
        // The bytes read ahead were part of the header and are dropped. With four of them held,
        // the loop above read the other two.
        s->aheadCount = 0;
    }
}

// Decrypts up to 1024 bytes, returns the first usable one and leaves the rest between cursor and
// end. Returns -1 at the end of the data, passing on an error of the inner stream.
int eexecFill(Stream* stream, int)
{
    auto* s = reinterpret_cast<EexecStream*>(stream);
    if (stream->error != Err_none)
        return -1;
    if (!s->started)
        eexecStart(s);
    for (;;) {
        std::size_t n = 0;
        while (n < k_eexecBlock) {
            int c = s->hex ? hexCipherByte(s) : cipherByte(s);
            if (c < 0)
                break;
            s->plain[n++] = static_cast<std::uint8_t>(c ^ (s->r >> 8));
            s->r = static_cast<std::uint16_t>((c + s->r) * k_c1 + k_c2);
        }
        if (n == 0) {
            // The inner error is looked at only when a block comes out empty, so bytes decrypted
            // before it are still delivered.
            ErrorNumber e = Stream_takeError(s->inner);
            if (e != Err_none)
                stream->error = e;
            return -1;
        }
        std::size_t skip = 0;
        while (s->discard > 0 && skip < n) {
            ++skip;
            --s->discard;
        }
        // A short block may consist entirely of bytes to discard; the loop then decrypts another
        // one rather than report an end.
        if (skip == n)
            continue;
        // The byte at skip is the return value, so the cursor starts one further on: in a full
        // first block, plain[4] is returned and the cursor points to plain[5].
        stream->cursor = s->plain + skip + 1;
        stream->end = s->plain + n;
        return s->plain[skip];
    }
}

void eexecClose(Stream* stream)
{
    Heap_free(stream);
}

Stream* eexecOpen(Stream* inner)
{
    auto* s = static_cast<EexecStream*>(Heap_calloc(1, sizeof(EexecStream)));
    if (s == nullptr)
        return nullptr;
    s->base.fill = eexecFill;
    s->base.close = eexecClose;
    s->inner = inner;
    s->r = k_eexecKey;
    s->discard = 4;
    return &s->base;
}

// ---------------------------------------------------------------------------
// The program scan

struct CharStringEntry {
    CharStringEntry* next;
    char* name;
    // The bytes stay as they are in the program, still encrypted; they are decrypted when the
    // glyph is run.
    PdfCharstring data;
};

struct PdfType1 {
    // Once eexec is met this stream is owned and closed by freeProgram; before that it is the
    // caller's.
    Stream* input;       // the program, or the eexec stream over it
    Stream* underlying;  // the program while the eexec stream is in use
    PsTokenReader* reader;
    bool ended;          // closefile, the end of the data or an error
    bool sawFontName;
    PdfType1Subrs subrs;
    bool sawSubrs;
    CharStringEntry* charStrings;
    bool sawCharStrings;
    // Glyph names by character code, null where the program assigns none.
    char** encoding;
    std::uint32_t encodingSize;
    bool standardEncoding, sawEncoding;
    // The number of leading bytes to drop from a charstring, or -1 when the charstrings are not
    // encrypted.
    std::int32_t lenIV;
    std::int32_t unitsPerEm;
    // The first error met; later ones do not replace it.
    ErrorNumber error;
};

void freeProgram(PdfType1* t)
{
    PsTokenReader_free(t->reader);
    // Only the eexec stream belongs to the program. While underlying is null, input is the
    // caller's stream and must stay open.
    if (t->underlying != nullptr)
        Stream_close(t->input);
    for (std::uint32_t i = 0; i < t->subrs.count; ++i)
        Heap_free(t->subrs.items[i].bytes);
    Heap_free(t->subrs.items);
    for (CharStringEntry* e = t->charStrings; e != nullptr;) {
        CharStringEntry* next = e->next;
        Heap_free(e->name);
        Heap_free(e->data.bytes);
        Heap_free(e);
        e = next;
    }
    for (std::uint32_t i = 0; i < t->encodingSize; ++i)
        Heap_free(t->encoding[i]);
    Heap_free(t->encoding);
}

// Ending the scan along with setting the error makes nextToken return null from then on, so the
// nested readers all unwind.
bool fail(PdfType1* t, ErrorNumber e)
{
    if (t->error == Err_none)
        t->error = e;
    t->ended = true;
    return false;
}

// The next token, switching to the decrypted data at eexec; null at
// closefile, at the end of the data or on an error (then in t->error).
PsToken* nextToken(PdfType1* t)
{
    while (!t->ended) {
        PsToken* token = PsTokenReader_next(t->reader);
        if (token == nullptr) {
            ErrorNumber e = PsTokenReader_error(t->reader);
            if (e != Err_none)
                fail(t, e);
            t->ended = true;
            return nullptr;
        }
        if (token->kind == PsToken_name && PsToken_is(token, "closefile")) {
            PsToken_free(token);
            t->ended = true;
            return nullptr;
        }
        if (token->kind != PsToken_name || !PsToken_is(token, "eexec"))
            return token;
        PsToken_free(token);
        // Just one encrypted part is supported; a second eexec is an error.
        if (t->underlying != nullptr) {
            fail(t, Err_t1Eexec);
            return nullptr;
        }
        Stream* decrypted = eexecOpen(t->input);
        PsTokenReader* reader = nullptr;
        if (decrypted == nullptr || PsTokenReader_create(decrypted, &reader) != Err_none) {
            Stream_close(decrypted);
            fail(t, Err_outOfMemory);
            return nullptr;
        }
        // The delimiter after eexec is white space in front of the
        // encrypted part.
        PsTokenReader_free(t->reader);
        // The new reader works on the decrypted stream, while the old input is remembered as
        // underlying, which also tells freeProgram that there is a stream to close.
        t->reader = reader;
        t->underlying = t->input;
        t->input = decrypted;
    }
    return nullptr;
}

// The next raw byte after a token (the delimiter the reader kept first).
int rawByte(PdfType1* t)
{
    // The token reader reads one byte too far to find the end of a token. That byte must be taken
    // first, or binary data would start one byte late.
    if (t->reader->pushed >= 0) {
        int c = t->reader->pushed;
        t->reader->pushed = -1;
        return c;
    }
    return Stream_read(t->input);
}

// A charstring or subroutine is a PostScript string: at most 65535 bytes.
constexpr std::uint32_t k_maxCharstring = 65535;

// Reads length raw bytes after "RD": exactly one space byte, then the data.
bool readBinary(PdfType1* t, std::uint32_t length, PdfCharstring* out, ErrorNumber ended)
{
    out->bytes = nullptr;
    out->length = 0;
    // The length comes from the program and can be as high as 4294967295, so it is checked before
    // it is used to allocate memory.
    if (length > k_maxCharstring)
        return fail(t, ended);
    (void)rawByte(t);
    // Zero bytes still get a block, since a null pointer marks a subroutine that is missing.
    auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(length != 0 ? length : 1));
    if (bytes == nullptr)
        return fail(t, Err_outOfMemory);
    for (std::uint32_t i = 0; i < length; ++i) {
        int c = rawByte(t);
        if (c < 0) {
            Heap_free(bytes);
            // A stream error is reported as such; the caller's code stands for data that simply
            // stopped.
            ErrorNumber e = Stream_takeError(t->input);
            return fail(t, e != Err_none ? e : ended);
        }
        bytes[i] = static_cast<std::uint8_t>(c);
    }
    out->bytes = bytes;
    out->length = length;
    return true;
}

bool isName(const PsToken* token, const char* text)
{
    return token != nullptr && token->kind == PsToken_name && PsToken_is(token, text);
}

// The two customary names for the procedure that reads binary data; the program's own definition
// of it is not looked at.
bool isReadData(const PsToken* token)
{
    return isName(token, "RD") || isName(token, "-|");
}

// A token owned for the rest of the scope.
struct TokenGuard {
    PsToken* token;
    explicit TokenGuard(PsToken* t) : token(t) {}
    ~TokenGuard() { PsToken_free(token); }
    TokenGuard(const TokenGuard&) = delete;
    TokenGuard& operator=(const TokenGuard&) = delete;
    // The new token has already been read when the old one is freed, so no pointer into the old
    // token may be kept across a reset.
    void reset(PsToken* t)
    {
        PsToken_free(token);
        token = t;
    }
};

// A signed decimal integer token (lenIV may be -1).
bool signedInteger(const PsToken* token, std::int32_t* out)
{
    if (token == nullptr)
        return false;
    if (token->kind == PsToken_integer) {
        *out = token->value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(token->value);
        return true;
    }
    // At most ten characters means at most nine digits, so the value stays within 999999999 and
    // cannot overflow. Positive numbers arrive as integer tokens and are capped at 0x7FFFFFFF.
    if (token->kind != PsToken_name || token->length < 2 || token->length > 10 || token->text[0] != '-')
        return false;
    std::int32_t v = 0;
    for (std::uint32_t i = 1; i < token->length; ++i) {
        char c = token->text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = -v;
    return true;
}

// Derives the units per em from the first matrix element; the other elements are passed over by
// scan. Anything unreadable leaves the default of 1000 in place and is not an error.
void readFontMatrix(PdfType1* t)
{
    TokenGuard open(nextToken(t));
    if (!isName(open.token, "["))
        return;
    TokenGuard first(nextToken(t));
    if (first.token == nullptr || (first.token->kind != PsToken_name && first.token->kind != PsToken_integer))
        return;
    const char* p = first.token->text;
    // An optional minus sign and point must be followed by a digit, which keeps out words that
    // strtod would accept as numbers, such as "inf" and "nan".
    const char* q = p;
    if (*q == '-')
        ++q;
    if (*q == '.')
        ++q;
    if (*q < '0' || *q > '9')
        return;
    double a = std::strtod(first.token->text, nullptr);
    if (a != 0 && std::isfinite(a)) {
        // 1 / 0.001 is 1000 whatever the last bit of the decimal says.
        double units = 1 / a;
        // The conversion below cuts off the fraction, so a result of 999.9999999 would become 999
        // if it were not rounded first.
        double nearest = std::nearbyint(units);
        if (std::fabs(units - nearest) < 1e-6)
            units = nearest;
        // Limited before the cast, because converting a double outside the range of the integer is
        // undefined. Values out of range for a font are rejected later by buildFont.
        t->unitsPerEm = units >= 2147483647.0    ? 2147483647
                        : units <= -2147483647.0 ? -2147483647
                                                 : static_cast<std::int32_t>(units);
    }
}

// Accepts either the name StandardEncoding or an array filled by entries such as "dup 65 /A put".
// An incomplete header is an error, but a malformed entry just ends the reading and the names
// collected so far are kept.
void readEncoding(PdfType1* t)
{
    if (t->sawEncoding) {
        fail(t, Err_t1SecondEncoding);
        return;
    }
    t->sawEncoding = true;
    TokenGuard token(nextToken(t));
    if (isName(token.token, "StandardEncoding")) {
        t->standardEncoding = true;
        return;
    }
    if (token.token == nullptr || token.token->kind != PsToken_integer || token.token->value == 0 ||
        token.token->value > 0x10000) {
        fail(t, Err_t1Encoding);
        return;
    }
    std::uint32_t n = token.token->value;
    token.reset(nextToken(t));
    if (!isName(token.token, "array")) {
        fail(t, Err_t1Encoding);
        return;
    }
    t->encoding = static_cast<char**>(Heap_calloc(n, sizeof(char*)));
    if (t->encoding == nullptr) {
        fail(t, Err_outOfMemory);
        return;
    }
    t->encodingSize = n;
    for (;;) {
        // Skip to the next dup or def.
        for (;;) {
            // Looking for the names dup and def steps over the usual loop that fills the array
            // with /.notdef, so those codes stay null.
            token.reset(nextToken(t));
            if (token.token == nullptr) {
                fail(t, Err_t1Encoding);
                return;
            }
            if (isName(token.token, "def"))
                return;
            if (isName(token.token, "dup"))
                break;
        }
        TokenGuard code(nextToken(t));
        if (code.token == nullptr || code.token->kind != PsToken_integer || code.token->value >= n)
            return;
        TokenGuard name(nextToken(t));
        if (name.token == nullptr || name.token->kind != PsToken_literal)
            return;
        TokenGuard put(nextToken(t));
        if (!isName(put.token, "put"))
            return;
        // A code assigned twice keeps its last name, and the earlier one has to be freed.
        Heap_free(t->encoding[code.token->value]);
        t->encoding[code.token->value] = name.token->text;
        // The array owns the name now; without this the guard would free it at the end of the
        // round.
        name.token->text = nullptr;
    }
}

// Reads entries of the form "dup 0 15 RD", the 15 bytes and a closing "NP", "|", "|-" or "noaccess
// put". The numbers must run from 0 upwards without gaps, and a deviation fails the whole font.
void readSubrs(PdfType1* t)
{
    if (t->sawSubrs) {
        fail(t, Err_t1SecondSubrs);
        return;
    }
    t->sawSubrs = true;
    TokenGuard token(nextToken(t));
    if (token.token == nullptr || token.token->kind != PsToken_integer || token.token->value == 0 ||
        token.token->value > 0x10000) {
        fail(t, Err_t1Subrs);
        return;
    }
    std::uint32_t count = token.token->value;
    token.reset(nextToken(t));
    if (!isName(token.token, "array")) {
        fail(t, Err_t1Subrs);
        return;
    }
    t->subrs.items = static_cast<PdfCharstring*>(Heap_calloc(count, sizeof(PdfCharstring)));
    if (t->subrs.items == nullptr) {
        fail(t, Err_outOfMemory);
        return;
    }
    // Set as soon as the zeroed array exists, so freeProgram can walk all entries even if the
    // reading stops halfway.
    t->subrs.count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        token.reset(nextToken(t));
        if (!isName(token.token, "dup")) {
            fail(t, Err_t1Subrs);
            return;
        }
        token.reset(nextToken(t));
        if (token.token == nullptr || token.token->kind != PsToken_integer || token.token->value != i) {
            fail(t, Err_t1Subrs);
            return;
        }
        token.reset(nextToken(t));
        if (token.token == nullptr || token.token->kind != PsToken_integer) {
            fail(t, Err_t1Subrs);
            return;
        }
        std::uint32_t length = token.token->value;
        token.reset(nextToken(t));
        if (!isReadData(token.token)) {
            fail(t, Err_t1Subrs);
            return;
        }
        if (!readBinary(t, length, &t->subrs.items[i], Err_t1CharStrings))
            return;
        token.reset(nextToken(t));
        if (isName(token.token, "noaccess")) {
            token.reset(nextToken(t));
            if (!isName(token.token, "put")) {
                fail(t, Err_t1Subrs);
                return;
            }
        } else if (!isName(token.token, "NP") && !isName(token.token, "|") && !isName(token.token, "|-")) {
            fail(t, Err_t1Subrs);
            return;
        }
    }
}

// Collects the glyphs between "begin" and "end", each given as a name, a length, the binary data
// and a closing word. The dictionary size in front of "begin" is skipped, as the list grows entry
// by entry.
void readCharStrings(PdfType1* t)
{
    if (t->sawCharStrings) {
        fail(t, Err_t1SecondCharStrings);
        return;
    }
    t->sawCharStrings = true;
    TokenGuard token(nullptr);
    do {
        token.reset(nextToken(t));
        if (token.token == nullptr) {
            fail(t, Err_t1CharStrings);
            return;
        }
    } while (!isName(token.token, "begin"));
    for (;;) {
        TokenGuard name(nextToken(t));
        if (isName(name.token, "end"))
            return;
        if (name.token == nullptr || name.token->kind != PsToken_literal) {
            fail(t, Err_t1CharStrings);
            return;
        }
        token.reset(nextToken(t));
        if (token.token == nullptr || token.token->kind != PsToken_integer) {
            fail(t, Err_t1CharStrings);
            return;
        }
        std::uint32_t length = token.token->value;
        token.reset(nextToken(t));
        if (!isReadData(token.token)) {
            fail(t, Err_t1CharStrings);
            return;
        }
        auto* entry = static_cast<CharStringEntry*>(Heap_calloc(1, sizeof(CharStringEntry)));
        if (entry == nullptr) {
            fail(t, Err_outOfMemory);
            return;
        }
        entry->name = name.token->text;
        name.token->text = nullptr;
        // The entry is linked before its data is read, so freeProgram releases it if readBinary
        // fails. Adding at the head leaves the list in reverse order of the program.
        entry->next = t->charStrings;
        t->charStrings = entry;
        if (!readBinary(t, length, &entry->data, Err_t1CharStrings))
            return;
        token.reset(nextToken(t));
        if (!isName(token.token, "ND") && !isName(token.token, "|") && !isName(token.token, "|-")) {
            fail(t, Err_t1CharStrings);
            return;
        }
    }
}

// Reacts to the literal names it knows and ignores all other tokens. Glyphs are not run here, so
// lenIV and FontMatrix take effect wherever they stand in relation to the charstrings.
void scan(PdfType1* t)
{
    for (;;) {
        TokenGuard token(nextToken(t));
        if (token.token == nullptr)
            return;
        if (token.token->kind != PsToken_literal)
            continue;
        const PsToken* k = token.token;
        if (PsToken_is(k, "FontName")) {
            // Later FontName entries are ignored; the first must be followed by a literal name,
            // though the name itself is not kept.
            if (t->sawFontName)
                continue;
            t->sawFontName = true;
            TokenGuard name(nextToken(t));
            if (name.token == nullptr || name.token->kind != PsToken_literal) {
                fail(t, Err_t1FontName);
                return;
            }
        } else if (PsToken_is(k, "lenIV")) {
            // -1 marks charstrings that are not encrypted.
            TokenGuard value(nextToken(t));
            std::int32_t v = 0;
            if (signedInteger(value.token, &v) && v >= -1)
                t->lenIV = v;
        } else if (PsToken_is(k, "FontMatrix")) {
            readFontMatrix(t);
        } else if (PsToken_is(k, "Encoding")) {
            readEncoding(t);
        } else if (PsToken_is(k, "Subrs")) {
            readSubrs(t);
        } else if (PsToken_is(k, "CharStrings")) {
            readCharStrings(t);
        }
        if (t->error != Err_none)
            return;
    }
}

// Turns the collected charstrings into a font registered with the engine. On failure the font is
// destroyed and out is not written.
ErrorNumber buildFont(PdfType1* t, EngineContext* ctx, PdfGlyphNameTable* names, Font** out)
{
    if (t->unitsPerEm <= 0 || t->unitsPerEm > 0xFFFF)
        return Err_t1UnitsPerEm;
    Font* font = nullptr;
    ERR_TRY(Font_createForge(ctx, nullptr, static_cast<std::uint32_t>(t->unitsPerEm), 1, &font));
    ErrorNumber e = Err_none;
    for (CharStringEntry* entry = t->charStrings; entry != nullptr && e == Err_none; entry = entry->next) {
        std::uint16_t key = 0;
        e = PdfGlyphName_lookup(names, entry->name, 1, &key);
        // Key 0 means there is nothing to file the glyph under, so it is skipped; a lookup error
        // ends the loop and fails the font.
        if (e != Err_none || key == 0)
            continue;
        GlyphOutline* outline = nullptr;
        e = GlyphOutline_create(&outline, GlyphOutline_bytes);
        if (e != Err_none)
            break;
        std::int32_t sb = 0, wx = 0;
        ErrorNumber g = PdfType1_runGlyph(outline, &t->subrs, entry->data.bytes, entry->data.length, &sb, &wx,
                                          t->lenIV);
        if (g == Err_none)
            g = GlyphOutline_finish(outline);
        if (g == Err_none)
            g = ForgeFont_addGlyph(font, key, outline, sb, wx);
        // The outline is freed here only if one of the steps failed; after a successful add it is
        // left to the font.
        if (g != Err_none)
            GlyphOutline_free(outline);
        // A glyph that fails is left out, unless memory ran out.
        if (g == Err_outOfMemory)
            e = g;
    }
    if (e == Err_none)
        e = FontEngine_registerFont(ctx, font);
    if (e != Err_none) {
        Font_destroy(font);
        return e;
    }
    *out = font;
    return Err_none;
}

}  // namespace

// Scans the program first and builds the font afterwards, from what was collected. All failures
// meet at the end, where the map and the program data are released; the caller's stream stays
// open.
ErrorNumber PdfType1_load(Stream* stream, EngineContext* ctx, PdfGlyphNameTable* names, Font** font,
                          std::uint16_t** codeMap)
{
    *font = nullptr;
    if (codeMap != nullptr)
        *codeMap = nullptr;
    PdfType1 t{};
    t.input = stream;
    t.lenIV = 4;
    t.unitsPerEm = 1000;
    // A PFB segment header in front of the clear text.
    if (Stream_refill(stream, 0) > 0 && *stream->cursor == 0x80) {
        // The test above looks at the byte under the cursor without reading it, so the 0x80 is
        // among the six bytes dropped here.
        for (int i = 0; i < 6; ++i)
            (void)Stream_read(stream);
    }
    ErrorNumber e = PsTokenReader_create(stream, &t.reader);
    if (e == Err_none) {
        scan(&t);
        e = t.error;
    }
    if (e == Err_none && !t.standardEncoding && t.encoding == nullptr)
        e = Err_t1NoEncoding;
    if (e == Err_none && !t.sawCharStrings)
        e = Err_t1NoCharStrings;
    std::uint16_t* map = nullptr;
    // With StandardEncoding there is no array to translate, so the caller's map pointer stays
    // null.
    if (e == Err_none && codeMap != nullptr && t.encoding != nullptr) {
        // Allocated before the font is built, so that running out of memory here cannot leave a
        // registered font behind.
        map = static_cast<std::uint16_t*>(Heap_calloc(256, sizeof(std::uint16_t)));
        if (map == nullptr)
            e = Err_outOfMemory;
    }
    if (e == Err_none)
        e = buildFont(&t, ctx, names, font);
    if (e == Err_none && map != nullptr) {
        // The map has 256 entries, while the array may declare up to 65536; higher codes are
        // ignored. A failed lookup does not fail the load.
        for (std::uint32_t i = 0; i < t.encodingSize && i < 256; ++i)
            (void)PdfGlyphName_lookup(names, t.encoding[i], 0, &map[i]);
        *codeMap = map;
        // The caller owns the map now, so the release below must not touch it.
        map = nullptr;
    }
    Heap_free(map);
    freeProgram(&t);
    return e;
}
