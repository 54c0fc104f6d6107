// Embedded CFF font programs: INDEXes, DICTs, charsets, encodings and
// FDSelect, the Type 2 charstring interpreter, and the load that turns every
// glyph into an outline of a Forge font.
#include "pdf/pdf_cff.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_outline.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_glyph_names.h"
#include "platform/heap.h"

namespace {

// Row type for the glyph list table; it has to be complete before the include below it.
struct GlyphListRow {
    const char* name;
    std::uint16_t unicode;
};

#include "pdf/pdf_glyph_list.inc"

// String ids below this number stand for predefined names; the font's own String INDEX starts
// here, so id 391 is its item 0 and id 395 its item 4.
constexpr std::uint32_t k_standardStrings = 391;

// Adds through unsigned arithmetic, because font data can push coordinates past the 32-bit range
// and signed overflow would be undefined. The sum wraps: 2147483647 + 1 gives -2147483648.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// ---------------------------------------------------------------------------
// Type 2 charstrings

// Emits the point (x, y) in charstring units through the font matrix.
void transform(const Type2State* s, std::int32_t x, std::int32_t y, std::int32_t* X, std::int32_t* Y)
{
    // Applies the matrix in the usual order a b c d e f: x uses entries 0, 2 and 4, y uses entries
    // 1, 3 and 5. The entries are already normalised by parseTop, so an ordinary font has the
    // identity here.
    const float* m = s->info->matrix;
    float fx = m[0] * static_cast<float>(x) + m[2] * static_cast<float>(y) + m[4];
    float fy = m[1] * static_cast<float>(x) + m[3] * static_cast<float>(y) + m[5];
    // Converting a float outside the integer range is undefined, so the value is limited first.
    // 2147483520 is the largest float below 2 to the 31st. The limits are symmetric, which lets
    // the callers negate a result without overflow.
    auto clamp = [](float v) -> std::int32_t {
        // Written as a negated comparison so that NaN lands here too; it becomes 0, while a value
        // that is too small becomes the lower limit.
        if (!(v > -2147483520.0f))
            return v != v ? 0 : -2147483520;
        if (v > 2147483520.0f)
            return 2147483520;
        return static_cast<std::int32_t>(v);
    };
    *X = clamp(fx);
    *Y = clamp(fy);
}

// Starts a contour at the current point, which the caller has already advanced. The outline takes
// offsets, so the difference from the last emitted point is passed and that point is then
// remembered in lastX and lastY.
ErrorNumber moveTo(Type2State* s)
{
    std::int32_t X, Y;
    transform(s, s->x, s->y, &X, &Y);
    ERR_TRY(GlyphOutline_moveTo(s->outline, wrapAdd(X, -s->lastX), wrapAdd(Y, -s->lastY)));
    s->lastX = X;
    s->lastY = Y;
    return Err_none;
}

// Advances the current point in charstring units and emits the difference of two transformed
// absolute points. Transforming the offsets themselves would add up rounding: at scale 0.5 three
// steps of 1 end at 1 this way, but each step alone would truncate to 0.
ErrorNumber lineBy(Type2State* s, std::int32_t dx, std::int32_t dy)
{
    s->x = wrapAdd(s->x, dx);
    s->y = wrapAdd(s->y, dy);
    std::int32_t X, Y;
    transform(s, s->x, s->y, &X, &Y);
    ERR_TRY(GlyphOutline_lineTo(s->outline, wrapAdd(X, -s->lastX), wrapAdd(Y, -s->lastY)));
    s->lastX = X;
    s->lastY = Y;
    return Err_none;
}

// A curve by three relative offsets, each from the point before.
ErrorNumber curveBy(Type2State* s, std::int32_t dx1, std::int32_t dy1, std::int32_t dx2, std::int32_t dy2,
                    std::int32_t dx3, std::int32_t dy3)
{
    // The absolute control points are built first, in charstring units, and then transformed one
    // by one. The outline gets each as an offset from the transformed point before it, so
    // truncation errors do not accumulate along the curve.
    std::int32_t x1 = wrapAdd(s->x, dx1), y1 = wrapAdd(s->y, dy1);
    std::int32_t x2 = wrapAdd(x1, dx2), y2 = wrapAdd(y1, dy2);
    std::int32_t x3 = wrapAdd(x2, dx3), y3 = wrapAdd(y2, dy3);
    std::int32_t X1, Y1, X2, Y2, X3, Y3;
    transform(s, x1, y1, &X1, &Y1);
    transform(s, x2, y2, &X2, &Y2);
    transform(s, x3, y3, &X3, &Y3);
    ERR_TRY(GlyphOutline_curveTo(s->outline, wrapAdd(X1, -s->lastX), wrapAdd(Y1, -s->lastY), wrapAdd(X2, -X1),
                                 wrapAdd(Y2, -Y1), wrapAdd(X3, -X2), wrapAdd(Y3, -Y2)));
    // The current point and the last emitted point move together, and just after the outline has
    // accepted the curve; the next operator is relative to both.
    s->x = x3;
    s->y = y3;
    s->lastX = X3;
    s->lastY = Y3;
    return Err_none;
}

// The width rule: the first operator that finds the extra argument takes it.
void takeWidth(Type2State* s, bool extra)
{
    // Callers pass extra when the operand count is one more than the operator needs. The width is
    // the bottom operand, as a difference from nominalWidthX: with a nominal width of 500, the
    // operands 50 100 before hmoveto give width 550 and leave 100.
    if (!extra || s->widthTaken || s->count < 1)
        return;
    s->width = wrapAdd(s->info->nominalWidthX, s->stack[0]);
    // Closes the gap so that the operator finds its own operands from index 0 on; callers must
    // therefore take the width before they read the stack.
    std::memmove(s->stack, s->stack + 1, static_cast<std::size_t>(s->count - 1) * sizeof(std::int32_t));
    --s->count;
    s->widthTaken = true;
}

// Only the first width candidate counts, wherever it comes.
void noWidthAfter(Type2State* s)
{
    // Called after takeWidth by the stem, mask, move and endchar operators. Without it, a later
    // operator with a surplus operand would have that operand read as a width and override the
    // default.
    s->widthTaken = true;
}

// Subroutine numbers are stored with a bias so that the frequent ones fit short operands. The bias
// depends on the number of subroutines in the INDEX called, so local and global calls each work
// out their own.
std::int32_t subrBias(std::uint32_t count)
{
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

// Runs a subroutine on the same state: the operands below the popped number stay on the stack for
// it, and whatever it leaves there goes back to the caller. Path, stem count and width carry
// through in the same way.
ErrorNumber callSubr(Type2State* s, const CffItemArray* subrs)
{
    if (s->count < 1)
        return Err_t2FewArguments;
    // The sum is taken in 64 bits so that an extreme operand cannot wrap into the valid range.
    // With 300 subroutines the bias is 107, so operand -100 calls item 7.
    std::int64_t n = static_cast<std::int64_t>(s->stack[--s->count]) + subrBias(subrs != nullptr ? subrs->count : 0);
    if (subrs == nullptr || n < 0 || n >= subrs->count || subrs->items[n] == nullptr)
        return Err_t2Subr;
    // Limits the recursion between this function and PdfCff_runCharstring; a subroutine that calls
    // itself ends here with an error instead of exhausting the native stack.
    if (s->depth >= PdfCff_maxDepth)
        return Err_t2SubrDepth;
    ++s->depth;
    ErrorNumber e = PdfCff_runCharstring(s, subrs->items[n], subrs->lengths[n]);
    // The depth is restored on failure as well as on success, since the return operator checks it
    // to know whether a call is active.
    --s->depth;
    return e;
}

// vvcurveto (vertical first) and hhcurveto with the axes exchanged.
ErrorNumber straightCurves(Type2State* s, bool vertical)
{
    std::int32_t* a = s->stack;
    // Each curve takes four operands and one more may lead them, so the remainder must be 0 or 1.
    // Five operands are one curve with a leading offset, six are an error.
    if (s->count < 4 || s->count % 4 > 1)
        return Err_t2FewArguments;
    // The optional first operand is the start tangent's offset across the main direction. It
    // applies to the first curve alone, hence the reset to 0 at the end of the loop body.
    std::int32_t i = 0, offset = 0;
    if (s->count % 4 == 1)
        offset = a[i++];
    for (; i + 4 <= s->count; i += 4) {
        // Both tangents follow the main axis: the first control point moves along it (plus the
        // offset), the middle offset is free, and the last offset is along the axis again.
        if (vertical)
            ERR_TRY(curveBy(s, offset, a[i], a[i + 1], a[i + 2], 0, a[i + 3]));
        else
            ERR_TRY(curveBy(s, a[i], offset, a[i + 1], a[i + 2], a[i + 3], 0));
        offset = 0;
    }
    s->count = 0;
    return Err_none;
}

// vhcurveto and hvcurveto: curves alternately starting vertically and
// horizontally; an extra last argument bends the end of the last one.
ErrorNumber alternatingCurves(Type2State* s, bool vertical)
{
    std::int32_t* a = s->stack;
    if (s->count < 4 || s->count % 4 > 1)
        return Err_t2FewArguments;
    // Integer division leaves out the optional last operand. Nine operands make two groups, and
    // a[8] is the extra one, used by the second group.
    std::int32_t groups = s->count / 4;
    // The start direction flips after each curve, because a curve that starts vertically ends
    // horizontally and the next continues that tangent.
    for (std::int32_t g = 0; g < groups; ++g, vertical = !vertical) {
        const std::int32_t* p = a + 4 * g;
        // Just the last curve may end off its axis; for the others the cross offset is 0, which
        // keeps the end tangent straight.
        std::int32_t extra = g == groups - 1 && s->count % 4 == 1 ? a[s->count - 1] : 0;
        if (vertical)
            ERR_TRY(curveBy(s, 0, p[0], p[1], p[2], p[3], extra));
        else
            ERR_TRY(curveBy(s, p[0], 0, p[1], p[2], extra, p[3]));
    }
    s->count = 0;
    return Err_none;
}

// Runs a two-byte operator, given its second byte. Arithmetic operators work at the top of the
// stack and write the result over their deepest operand; flex operators take the whole stack from
// the bottom and empty it. On an error the stack is left as it stands, since the glyph is given
// up.
ErrorNumber runEscape(Type2State* s, int op)
{
    std::int32_t* a = s->stack;
    // A reference, so changes to n change the operand count of the state directly.
    std::int32_t& n = s->count;
    auto need = [&](std::int32_t k) { return n >= k; };
    switch (op) {
    case 0:  // dotsection
        return Err_none;
    case 3:
    case 4:
    case 15:
        if (!need(2))
            return Err_t2FewArguments;
        // Logical and, logical or, and equality; the result is 1 or 0 in place of the two
        // operands.
        a[n - 2] = op == 3 ? (a[n - 2] != 0 && a[n - 1] != 0) : op == 4 ? (a[n - 2] != 0 || a[n - 1] != 0)
                                                                      : a[n - 2] == a[n - 1];
        --n;
        return Err_none;
    case 5:  // not
        if (!need(1))
            return Err_t2FewArguments;
        a[n - 1] = a[n - 1] == 0;
        return Err_none;
    case 9:  // abs
        if (!need(1))
            return Err_t2FewArguments;
        // Negated as unsigned, since the smallest integer has no positive counterpart; it stays as
        // it is instead of causing undefined behaviour.
        if (a[n - 1] < 0)
            a[n - 1] = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a[n - 1]));
        return Err_none;
    case 10:
    case 11:
    case 24: {
        if (!need(2))
            return Err_t2FewArguments;
        // Add, subtract and multiply wrap modulo 2 to the 32nd; unsigned operands make that well
        // defined, and the low 32 bits are the same as for signed ones.
        std::uint32_t x = static_cast<std::uint32_t>(a[n - 2]), y = static_cast<std::uint32_t>(a[n - 1]);
        a[n - 2] = static_cast<std::int32_t>(op == 10 ? x + y : op == 11 ? x - y : x * y);
        --n;
        return Err_none;
    }
    case 12: {  // div
        if (!need(2))
            return Err_t2FewArguments;
        if (a[n - 1] == 0)
            return Err_t2DivideByZero;
        // Divides in 64 bits because the smallest integer divided by -1 does not fit in 32. The
        // fraction is dropped towards zero, so -7 divided by 2 is -3.
        a[n - 2] = static_cast<std::int32_t>(static_cast<std::int64_t>(a[n - 2]) / a[n - 1]);
        --n;
        return Err_none;
    }
    case 14:  // neg
        if (!need(1))
            return Err_t2FewArguments;
        a[n - 1] = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a[n - 1]));
        return Err_none;
    case 18:  // drop
        if (!need(1))
            return Err_t2FewArguments;
        --n;
        return Err_none;
    case 20: {  // put
        if (!need(2))
            return Err_t2FewArguments;
        // Taken as unsigned, so a negative index becomes a huge one and the single comparison with
        // 32 rejects both kinds.
        std::uint32_t i = static_cast<std::uint32_t>(a[n - 1]);
        if (i >= 32)
            return Err_t2Transient;
        s->transient[i] = a[n - 2];
        n -= 2;
        return Err_none;
    }
    case 21: {  // get
        if (!need(1))
            return Err_t2FewArguments;
        std::uint32_t i = static_cast<std::uint32_t>(a[n - 1]);
        if (i >= 32)
            return Err_t2Transient;
        // The value replaces its index. A slot that was never written reads as 0, because
        // PdfCff_runGlyph zero-fills the state.
        a[n - 1] = s->transient[i];
        return Err_none;
    }
    case 22:  // ifelse
        if (!need(4))
            return Err_t2FewArguments;
        // Keeps the first value when the third operand is not greater than the fourth, otherwise
        // the second: 10 20 1 2 leaves 10, and 10 20 2 1 leaves 20.
        a[n - 4] = a[n - 2] > a[n - 1] ? a[n - 3] : a[n - 4];
        n -= 3;
        return Err_none;
    case 23:  // random
        if (n >= PdfCff_stackSize)
            return Err_t2StackFull;
        // A constant in place of a random number, so a glyph comes out the same on each run.
        a[n++] = 1;
        return Err_none;
    case 26:  // sqrt: the integer square root of a value that is not negative
        if (!need(1))
            return Err_t2FewArguments;
        // The root is truncated, so 10 gives 3. Zero and negative values are left unchanged and
        // never reach the square root.
        if (a[n - 1] > 0)
            a[n - 1] = static_cast<std::int32_t>(std::sqrt(static_cast<double>(a[n - 1])));
        return Err_none;
    case 27:  // dup
        if (!need(1))
            return Err_t2FewArguments;
        if (n >= PdfCff_stackSize)
            return Err_t2StackFull;
        a[n] = a[n - 1];
        ++n;
        return Err_none;
    case 28:  // exch
        if (!need(2))
            return Err_t2FewArguments;
        std::swap(a[n - 2], a[n - 1]);
        return Err_none;
    case 29: {  // index
        if (!need(2))
            return Err_t2FewArguments;
        if (n >= PdfCff_stackSize)
            return Err_t2StackFull;
        // The index counts down from the operand just below it, 0 being the nearest. For 5 6 7 1
        // the result is 5 6 7 6. Negative indexes act as 0, and those past the bottom are cut to
        // the lowest operand.
        std::int32_t i = a[n - 1];
        if (i < 0)
            i = 0;
        if (i > n - 2)
            i = n - 2;
        a[n - 1] = a[n - 2 - i];
        return Err_none;
    }
    case 30: {  // roll
        if (!need(2))
            return Err_t2FewArguments;
        if (n >= PdfCff_stackSize)
            return Err_t2StackFull;
        std::int32_t count = a[n - 2], j = a[n - 1];
        if (count < 0)
            return Err_t2Roll;
        if (n < count + 2)
            return Err_t2FewArguments;
        n -= 2;
        if (count == 0)
            return Err_none;
        // The remainder takes the sign of j, so a negative one is raised by count to give the same
        // rotation as a positive shift: with count 3, j = -1 becomes 2.
        std::int32_t shift = j % count;
        if (shift < 0)
            shift += count;
        // Rotates through a copy, since the elements overwrite each other. A positive shift moves
        // values towards the top and the top ones wrap to the bottom: 1 2 3 rolled by 1 becomes 3
        // 1 2. The count fits the buffer because the operands were counted above.
        std::int32_t tmp[PdfCff_stackSize];
        std::int32_t* base = a + n - count;
        for (std::int32_t i = 0; i < count; ++i)
            tmp[(i + shift) % count] = base[i];
        std::memcpy(base, tmp, static_cast<std::size_t>(count) * sizeof(std::int32_t));
        return Err_none;
    }
    case 34: {  // hflex
        if (n != 7)
            return Err_t2FewArguments;
        // The starting height is saved because the second curve must come back to it. Its middle
        // offset is whatever undoes the rise of the first: if a[2] was 20, the second curve gets
        // -20.
        std::int32_t y0 = s->y;
        ERR_TRY(curveBy(s, a[0], 0, a[1], a[2], a[3], 0));
        ERR_TRY(curveBy(s, a[4], 0, a[5], wrapAdd(y0, -s->y), a[6], 0));
        n = 0;
        return Err_none;
    }
    case 35:  // flex
        if (n != 13)
            return Err_t2FewArguments;
        // Twelve operands are two plain curves. The thirteenth, the flex depth, is required by the
        // count but not used: the shape is drawn as curves at any size.
        ERR_TRY(curveBy(s, a[0], a[1], a[2], a[3], a[4], a[5]));
        ERR_TRY(curveBy(s, a[6], a[7], a[8], a[9], a[10], a[11]));
        n = 0;
        return Err_none;
    case 36: {  // hflex1
        if (n != 9)
            return Err_t2FewArguments;
        std::int32_t y0 = s->y;
        ERR_TRY(curveBy(s, a[0], a[1], a[2], a[3], a[4], 0));
        // The last vertical offset is derived: after the first curve and a[7], it is what remains
        // to return to the starting height. The arguments use s->y as the first curve left it.
        ERR_TRY(curveBy(s, a[5], 0, a[6], a[7], a[8], wrapAdd(y0, -wrapAdd(s->y, a[7]))));
        n = 0;
        return Err_none;
    }
    case 37: {  // flex1
        if (n != 11)
            return Err_t2FewArguments;
        std::int32_t x0 = s->x, y0 = s->y;
        // Sums the first five offsets to find the main direction of the flex; in 64 bits, so that
        // the sums and their absolute values cannot overflow.
        std::int64_t dx = 0, dy = 0;
        for (int i = 0; i < 10; i += 2) {
            dx += a[i];
            dy += a[i + 1];
        }
        ERR_TRY(curveBy(s, a[0], a[1], a[2], a[3], a[4], a[5]));
        // The second control point of the second curve, which is where the last offset starts
        // from. It is worked out after the first curve, when the current point is the joint.
        std::int32_t x2 = wrapAdd(wrapAdd(s->x, a[6]), a[8]);
        std::int32_t y2 = wrapAdd(wrapAdd(s->y, a[7]), a[9]);
        std::int32_t ex, ey;
        // The last operand is the offset along the main direction; across it the curve returns to
        // the starting coordinate. Sums of 100 and 20 make it horizontal, so a[10] is the x offset
        // and y goes back to y0. Equal sums count as vertical.
        if ((dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy)) {
            ex = a[10];
            ey = wrapAdd(y0, -y2);
        } else {
            ex = wrapAdd(x0, -x2);
            ey = a[10];
        }
        ERR_TRY(curveBy(s, a[6], a[7], a[8], a[9], ex, ey));
        n = 0;
        return Err_none;
    }
    default:
        return Err_t2BadCharstring;
    }
}

}  // namespace

// Reads bytes in a loop: numbers are pushed on the stack, operators consume it and change the
// state. Subroutines come back in through callSubr with the same state, so nothing about the glyph
// may be kept in local variables. Running out of bytes ends this level without an error.
ErrorNumber PdfCff_runCharstring(Type2State* s, const std::uint8_t* bytes, std::uint32_t length)
{
    std::int32_t* a = s->stack;
    std::uint32_t i = 0;
    while (i < length) {
        int v = bytes[i++];
        // Numbers are the bytes from 32 up and byte 28; the other values below 32 are operators.
        if (v >= 32 || v == 28) {
            std::int32_t value;
            if (v == 28) {
                if (length - i < 2)
                    return Err_t2BadCharstring;
                // The cast to 16 bits restores the sign: bytes FF FE are -2.
                value = static_cast<std::int16_t>(bytes[i] << 8 | bytes[i + 1]);
                i += 2;
            } else if (v <= 246) {
                // One byte covers -107 to 107, byte 139 being 0.
                value = v - 139;
            } else if (v <= 254) {
                if (i >= length)
                    return Err_t2BadCharstring;
                int w = bytes[i++];
                // Two bytes continue where one byte ends: 247 0 is 108, 250 255 is 1131, 251 0 is
                // -108 and 254 255 is -1131.
                value = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
            } else {
                if (length - i < 4)
                    return Err_t2BadCharstring;
                std::int32_t fixed = static_cast<std::int32_t>(std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                                                               std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
                i += 4;
                // A 16.16 fixed number is cut to its integer part towards zero. A plain shift
                // rounds down, so negative values are raised by 65535 first: -1.5 is stored as
                // -98304, which becomes -32769 and shifts to -1.
                value = fixed < 0 ? static_cast<std::int32_t>((static_cast<std::int64_t>(fixed) + 65535) >> 16)
                                  : fixed >> 16;
            }
            // Checked before each push, as the operand array has a fixed size.
            if (s->count >= PdfCff_stackSize)
                return Err_t2BadCharstring;
            a[s->count++] = value;
            continue;
        }
        switch (v) {
        case 1:
        case 3:
        case 18:
        case 23:  // stems
            // Stem operands come in pairs, so an odd count means that a width leads them.
            takeWidth(s, s->count % 2 == 1);
            noWidthAfter(s);
            // The hints themselves are not used, but their number must be exact: it sets the
            // length of the mask bytes after hintmask and cntrmask.
            s->stems += s->count / 2;
            s->count = 0;
            break;
        case 19:
        case 20: {  // hintmask, cntrmask
            takeWidth(s, s->count % 2 == 1);
            noWidthAfter(s);
            // Operands waiting before a mask operator are stems whose own operator was left out,
            // so they must be counted before the mask length is worked out.
            s->stems += s->count / 2;
            s->count = 0;
            // One bit for each stem, rounded up to whole bytes: 10 stems have a 2-byte mask.
            // Skipping too few or too many would make mask bytes run as operators.
            std::uint32_t skip = static_cast<std::uint32_t>(s->stems + 7) / 8;
            // A mask cut off by the end of the data ends the charstring instead of moving the
            // position past it.
            i = length - i < skip ? length : i + skip;
            break;
        }
        case 21:  // rmoveto
            if (s->count < 2)
                return Err_t2FewArguments;
            // The width has to go first: it shifts the stack down, and a[0] and a[1] are the
            // move's operands just after that.
            takeWidth(s, s->count == 3);
            noWidthAfter(s);
            s->x = wrapAdd(s->x, a[0]);
            s->y = wrapAdd(s->y, a[1]);
            ERR_TRY(moveTo(s));
            s->count = 0;
            break;
        case 22:  // hmoveto
        case 4:   // vmoveto
            if (s->count < 1)
                return Err_t2FewArguments;
            // A single operand is the offset; with two, the lower one is the width.
            takeWidth(s, s->count == 2);
            noWidthAfter(s);
            if (v == 22)
                s->x = wrapAdd(s->x, a[0]);
            else
                s->y = wrapAdd(s->y, a[0]);
            ERR_TRY(moveTo(s));
            s->count = 0;
            break;
        case 5:  // rlineto
            if (s->count == 0 || s->count % 2 != 0)
                return Err_t2FewArguments;
            for (std::int32_t k = 0; k < s->count; k += 2)
                ERR_TRY(lineBy(s, a[k], a[k + 1]));
            s->count = 0;
            break;
        case 6:
        case 7: {  // hlineto, vlineto
            if (s->count < 1)
                return Err_t2FewArguments;
            bool horizontal = v == 6;
            // The operands alternate between the axes, so three operands after hlineto draw a
            // horizontal, a vertical and a horizontal line.
            for (std::int32_t k = 0; k < s->count; ++k, horizontal = !horizontal)
                ERR_TRY(horizontal ? lineBy(s, a[k], 0) : lineBy(s, 0, a[k]));
            s->count = 0;
            break;
        }
        case 8:  // rrcurveto
            if (s->count == 0 || s->count % 6 != 0)
                return Err_t2FewArguments;
            for (std::int32_t k = 0; k < s->count; k += 6)
                ERR_TRY(curveBy(s, a[k], a[k + 1], a[k + 2], a[k + 3], a[k + 4], a[k + 5]));
            s->count = 0;
            break;
        case 24: {  // rcurveline
            // Whole curves of six operands and a closing line of two: 8, 14, 20 and so on. The
            // loop stops with exactly the line's pair left.
            if (s->count < 8 || s->count % 6 != 2)
                return Err_t2FewArguments;
            std::int32_t k = 0;
            for (; k + 2 < s->count; k += 6)
                ERR_TRY(curveBy(s, a[k], a[k + 1], a[k + 2], a[k + 3], a[k + 4], a[k + 5]));
            ERR_TRY(lineBy(s, a[k], a[k + 1]));
            s->count = 0;
            break;
        }
        case 25: {  // rlinecurve
            // Lines of two operands and a closing curve of six, so the count is even and at least
            // 8. With 10 operands, k takes 0 and 2 for the lines and the curve starts at a[4].
            if (s->count < 8 || s->count % 2 != 0)
                return Err_t2FewArguments;
            std::int32_t k = 0;
            for (; k + 6 < s->count; k += 2)
                ERR_TRY(lineBy(s, a[k], a[k + 1]));
            ERR_TRY(curveBy(s, a[k], a[k + 1], a[k + 2], a[k + 3], a[k + 4], a[k + 5]));
            s->count = 0;
            break;
        }
        case 26:
            ERR_TRY(straightCurves(s, true));
            break;
        case 27:
            ERR_TRY(straightCurves(s, false));
            break;
        case 30:
            ERR_TRY(alternatingCurves(s, true));
            break;
        case 31:
            ERR_TRY(alternatingCurves(s, false));
            break;
        case 10:
            ERR_TRY(callSubr(s, &s->info->localSubrs));
            break;
        case 29:
            ERR_TRY(callSubr(s, s->info->globalSubrs));
            break;
        case 11:  // return
            // Leaves one subroutine level. The operands stay for the caller, and at the outermost
            // level there is nothing to return to.
            if (s->depth < 1)
                return Err_t2Return;
            return Err_none;
        case 14:  // endchar
            // Endchar takes no operands, or four for an accented character; a fifth, or a lone
            // one, is the width.
            takeWidth(s, s->count == 1 || s->count == 5);
            noWidthAfter(s);
            // The accented form: the offset of the accent, then the codes of the base and the
            // accent in the Standard encoding, which the table turns into characters. The range
            // checks guard both the table access and the casts to 16 bits.
            if (s->count == 4) {
                std::int32_t adx = a[0], ady = a[1], bchar = a[2], achar = a[3];
                if (bchar < 0 || bchar > 255 || achar < 0 || achar > 255 || adx < -32768 || adx > 32767 ||
                    ady < -32768 || ady > 32767)
                    return Err_t2FewArguments;
                ERR_TRY(GlyphOutline_setAccented(s->outline, k_cffStandardEncoding[bchar], k_cffStandardEncoding[achar],
                                                 static_cast<std::int16_t>(adx), static_cast<std::int16_t>(ady)));
            }
            break;
        case 12: {
            if (i >= length)
                return Err_t2BadCharstring;
            ERR_TRY(runEscape(s, bytes[i++]));
            break;
        }
        default:
            return Err_t2BadCharstring;
        }
    }
    return Err_none;
}

// Runs one glyph's charstring on a fresh state. The width is the default one unless the charstring
// carries its own, and it is also the default when the run fails. The outline still belongs to the
// caller in either case.
ErrorNumber PdfCff_runGlyph(GlyphOutline* outline, const std::uint8_t* bytes, std::uint32_t length,
                            const CffFontInfo* info, std::int32_t* width)
{
    *width = info->defaultWidthX;
    // Zero-filled, which the interpreter relies on: an empty stack, no stems, depth 0, no width
    // taken, and both the current and the last emitted point at the origin.
    auto* s = static_cast<Type2State*>(Heap_calloc(1, sizeof(Type2State)));
    if (s == nullptr)
        return Err_outOfMemory;
    s->outline = outline;
    s->info = info;
    s->width = info->defaultWidthX;
    ErrorNumber e = PdfCff_runCharstring(s, bytes, length);
    if (e == Err_none)
        *width = s->width;
    Heap_free(s);
    return e;
}

namespace {

// ---------------------------------------------------------------------------
// INDEXes

struct Data {
    // Points into the caller's buffer without owning it; positions in the other structures are
    // offsets from here.
    const std::uint8_t* bytes;
    std::uint32_t length;
};

// Where the parts of one INDEX lie: a count, an offset size, count + 1 offsets, then the items.
// Offsets are counted from 1, which is why base is one byte before the first item.
struct CffIndex {
    std::uint32_t start;
    std::uint32_t offSize;
    std::uint32_t count;
    std::uint32_t offsets;  // the offset array
    std::int64_t base;      // the byte before the data, -1 when empty
    // The first byte after the INDEX, where the next one starts when several follow each other.
    std::uint32_t end;
};

// Reads a big-endian number of n bytes, at most 4 for the result to hold it. The bounds are the
// caller's to check.
std::uint32_t readN(const std::uint8_t* p, std::uint32_t n)
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

ErrorNumber openIndex(const Data& d, std::uint32_t start, CffIndex* x)
{
    *x = CffIndex{start, 0, 0, 0, -1, start};
    if (static_cast<std::uint64_t>(start) + 2 > d.length)
        return Err_cffIndexOutside;
    x->count = readN(d.bytes + start, 2);
    // An empty INDEX is the two count bytes alone, with no offset size or offsets. Its base stays
    // -1, and indexItem rejects each item number before using it.
    if (x->count == 0) {
        x->end = start + 2;
        return Err_none;
    }
    if (start + 3 > d.length)
        return Err_cffIndexCount;
    x->offSize = d.bytes[start + 2];
    if (x->offSize < 1 || x->offSize > 4)
        return Err_cffOffSize;
    x->offsets = start + 3;
    // For an INDEX at 4 with two items and 1-byte offsets, the offsets are bytes 7 to 9 and base
    // is 9, so offset 1 is byte 10. The sums use 64 bits, as the parts come from the file.
    std::uint64_t base = std::uint64_t{start} + 3 + (std::uint64_t{x->count} + 1) * x->offSize - 1;
    std::uint64_t last = std::uint64_t{x->offsets} + std::uint64_t{x->count} * x->offSize;
    if (last + x->offSize > d.length)
        return Err_cffIndexOffsets;
    // The last offset points just past the last item. Checking it against the data here lets
    // indexItem compare items with the end alone.
    std::uint64_t end = base + readN(d.bytes + last, x->offSize);
    if (end > d.length)
        return Err_cffIndexOutside;
    x->base = static_cast<std::int64_t>(base);
    x->end = static_cast<std::uint32_t>(end);
    return Err_none;
}

// Finds an item from its own offset and the next one. With base 9, offsets 1 and 4 give start 10
// and length 3. An empty, reversed or overlong item gives Err_cffItem, which callers treat
// differently from a number out of range (Err_cffItemNumber).
ErrorNumber indexItem(const Data& d, const CffIndex& x, std::uint32_t i, std::uint32_t* start, std::uint32_t* length)
{
    *start = *length = 0;
    if (i >= x.count)
        return Err_cffItemNumber;
    const std::uint8_t* p = d.bytes + x.offsets + std::uint64_t{i} * x.offSize;
    std::uint64_t a = static_cast<std::uint64_t>(x.base) + readN(p, x.offSize);
    std::uint64_t b = static_cast<std::uint64_t>(x.base) + readN(p + x.offSize, x.offSize);
    if (a >= b || b > x.end)
        return Err_cffItem;
    *start = static_cast<std::uint32_t>(a);
    *length = static_cast<std::uint32_t>(b - a);
    return Err_none;
}

// Frees the two arrays but not the item bytes, which are part of the font data. The reset to an
// empty array keeps a later call from freeing them twice.
void freeItems(CffItemArray* a)
{
    Heap_free(a->items);
    Heap_free(a->lengths);
    *a = CffItemArray{};
}

// Every item of an INDEX (subroutines): an empty one is an error.
ErrorNumber copyItems(const Data& d, const CffIndex& x, CffItemArray* out)
{
    *out = CffItemArray{};
    if (x.count == 0)
        return Err_none;
    out->items = static_cast<const std::uint8_t**>(Heap_calloc(x.count, sizeof(std::uint8_t*)));
    out->lengths = static_cast<std::uint32_t*>(Heap_calloc(x.count, sizeof(std::uint32_t)));
    if (out->items == nullptr || out->lengths == nullptr) {
        freeItems(out);
        return Err_outOfMemory;
    }
    out->count = x.count;
    for (std::uint32_t i = 0; i < x.count; ++i) {
        std::uint32_t start = 0, length = 0;
        ErrorNumber e = indexItem(d, x, i, &start, &length);
        if (e != Err_none) {
            freeItems(out);
            return e;
        }
        // Items are pointers into the font data, not copies, so the data must outlive the array.
        out->items[i] = d.bytes + start;
        out->lengths[i] = length;
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// DICTs

struct Operand {
    bool real;
    std::int32_t integer;
    float value;
};

struct Dict {
    Operand operands[48];
    std::int32_t count;
};

// A real number in nibbles from p (within end); *p moves past it.
ErrorNumber readReal(const std::uint8_t** p, const std::uint8_t* end, float* out)
{
    // Bits for what has been read: 1 negative exponent, 2 minus sign, 4 decimal point, 8 exponent,
    // 16 end. Their order carries the grammar: comparing flags with 4, 8 or 2 rejects a repeated
    // mark, or one that comes after a later part of the number.
    std::uint32_t flags = 0;
    std::int64_t mantissa = 0;
    std::int32_t exponent = 0, adjust = 0;
    for (;;) {
        if (*p >= end)
            return Err_cffDictEnded;
        std::uint8_t byte = *(*p)++;
        // Both halves are examined even when the first is the end mark, so a digit after the end
        // is still caught.
        for (int half = 0; half < 2; ++half) {
            int nibble = half == 0 ? byte >> 4 : byte & 15;
            if (nibble <= 9) {
                if (flags & 16)
                    return Err_cffReal;
                if (flags & 8) {
                    std::int64_t e = std::int64_t{exponent} * 10 + nibble;
                    if (e > 0x7FFFFFFF)
                        return Err_cffReal;
                    exponent = static_cast<std::int32_t>(e);
                } else {
                    std::int64_t m = mantissa * 10 + nibble;
                    // Digits that no longer fit the mantissa are dropped. Before the decimal point
                    // each dropped digit raises the power of ten instead: 3000000000 is kept as
                    // 300000000 with adjust 1. After the point it changes nothing that matters.
                    if (m > 0x7FFFFFFF) {
                        if (!(flags & 4))
                            ++adjust;
                    } else {
                        mantissa = m;
                        // Each digit kept after the point lowers the power by one. The bytes E2 A2
                        // 5F are -2.25: mantissa 225, adjust -2 and the minus flag.
                        if (flags & 4)
                            --adjust;
                    }
                }
            } else if (nibble == 0xA) {
                if (flags >= 4)
                    return Err_cffReal;
                flags |= 4;
            } else if (nibble == 0xB || nibble == 0xC) {
                if (flags >= 8)
                    return Err_cffReal;
                if (nibble == 0xC)
                    flags |= 1;
                flags |= 8;
            } else if (nibble == 0xD) {
            } else if (nibble == 0xE) {
                if (flags >= 2)
                    return Err_cffReal;
                flags |= 2;
            } else {
                flags |= 16;
            }
        }
        if (flags & 16)
            break;
    }
    // Zero returns early, whatever the exponent, so that it is never multiplied by an infinite
    // scale, which would give NaN.
    if (mantissa == 0) {
        *out = 0;
        return Err_none;
    }
    float v = static_cast<float>(flags & 2 ? -mantissa : mantissa);
    std::int64_t power = std::int64_t{adjust} + (flags & 1 ? -std::int64_t{exponent} : exponent);
    float base = power < 0 ? 0.1f : 10.0f;
    std::uint64_t k = static_cast<std::uint64_t>(power < 0 ? -power : power);
    float scale = 1;
    // Raises the base by repeated squaring, one step for each bit of the power. For -3 the scale
    // goes from 0.1 to 0.1 * 0.01 = 0.001. It stops early once the scale has become 0 or infinite.
    while (k != 0 && scale != 0 && std::isfinite(scale)) {
        if (k & 1)
            scale *= base;
        base *= base;
        k >>= 1;
    }
    *out = v * scale;
    return Err_none;
}

// Calls handle(op, dict) for each operator of [start, start + length).
template <typename Handler>
ErrorNumber parseDict(const Data& d, std::uint64_t start, std::uint64_t length, Handler handle)
{
    // The sum is in 64 bits, so an offset that was negative in the file, now a huge unsigned
    // number, fails here too.
    if (start + length > d.length)
        return Err_cffDictEnded;
    const std::uint8_t* p = d.bytes + start;
    const std::uint8_t* end = p + length;
    Dict dict{};
    while (p < end) {
        int b = *p++;
        Operand o{false, 0, 0};
        if (b >= 32 && b <= 246) {
            o.integer = b - 139;
        } else if (b >= 247 && b <= 254) {
            if (p >= end)
                return Err_cffDictEnded;
            int w = *p++;
            o.integer = b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108;
        } else if (b == 28) {
            if (end - p < 2)
                return Err_cffDictEnded;
            o.integer = static_cast<std::int16_t>(p[0] << 8 | p[1]);
            p += 2;
        } else if (b == 29) {
            if (end - p < 4)
                return Err_cffDictEnded;
            o.integer = static_cast<std::int32_t>(readN(p, 4));
            p += 4;
        } else if (b == 30) {
            o.real = true;
            ERR_TRY(readReal(&p, end, &o.value));
        } else {
            // The bytes left over are operators. A two-byte operator is numbered 256 plus its
            // second byte, so one switch in the handler covers both kinds: 12 7 becomes 263.
            int op = b;
            if (b == 12) {
                if (p >= end)
                    return Err_cffDictEnded;
                op = 256 + *p++;
            }
            ERR_TRY(handle(op, dict));
            // Operands belong to the operator that follows them, so the list starts again after
            // each one.
            dict.count = 0;
            continue;
        }
        // The float is filled in for integers too, so a handler that accepts either kind, such as
        // the one for FontMatrix, can read value alone.
        if (!o.real)
            o.value = static_cast<float>(o.integer);
        if (dict.count >= 48)
            return Err_cffDictOperands;
        dict.operands[dict.count++] = o;
    }
    return Err_none;
}

// count integer operands.
bool integers(const Dict& dict, std::int32_t count)
{
    // The count must match exactly, and a real is refused even when its value is whole.
    if (dict.count != count)
        return false;
    for (std::int32_t i = 0; i < count; ++i)
        if (dict.operands[i].real)
            return false;
    return true;
}

// What the charstrings need from a Private DICT. The subrs INDEX is meaningful only when hasSubrs
// is set, and present tells a parsed DICT from a missing one.
struct PrivateDict {
    bool present;
    bool hasSubrs;
    CffIndex subrs;
    std::int32_t defaultWidthX, nominalWidthX;
};

// Serves for the Top DICT and for the Font DICTs of an FDArray alike. Offsets are counted from the
// start of the font data, and each one counts only when its flag is set.
struct TopDict {
    PrivateDict priv;
    bool hasCharStrings, hasFdArray, hasFdSelect, hasCharset, hasEncoding, hasRos;
    std::uint32_t charStringsOffset, fdArrayOffset, fdSelectOffset, charsetOffset, encodingOffset;
    std::uint32_t privateOffset, privateSize;
    bool hasPrivate;
    std::int32_t orderingSid;
    CffIndex charStrings, fdArray;
    std::int32_t unitsPerEm;
    float matrix[6];
};

ErrorNumber parsePrivate(const Data& d, std::uint32_t offset, std::uint32_t size, PrivateDict* p)
{
    *p = PrivateDict{};
    p->present = true;
    std::uint32_t subrs = 0;
    ERR_TRY(parseDict(d, offset, size, [&](int op, const Dict& dict) -> ErrorNumber {
        switch (op) {
        case 6: case 7: case 8: case 9: case 10: case 11:
        case 256 + 9: case 256 + 10: case 256 + 11: case 256 + 12: case 256 + 13: case 256 + 14: case 256 + 15:
        case 256 + 17: case 256 + 18: case 256 + 19:
            // Hinting entries are accepted without looking at their operands, since the outlines
            // do not use them; an operator that is not listed is an error.
            return Err_none;
        case 19:
        case 20:
        case 21:
            if (!integers(dict, 1))
                return Err_cffDictArguments;
            if (op == 19) {
                p->hasSubrs = true;
                subrs = static_cast<std::uint32_t>(dict.operands[0].integer);
            } else if (op == 20) {
                p->defaultWidthX = dict.operands[0].integer;
            } else {
                p->nominalWidthX = dict.operands[0].integer;
            }
            return Err_none;
        default:
            return Err_cffPrivateOperator;
        }
    }));
    if (p->hasSubrs) {
        // The offset of the local subroutines is relative to the Private DICT, not to the font
        // data: a DICT at 2000 with Subrs 50 has them at 2050.
        std::uint64_t at = std::uint64_t{offset} + subrs;
        if (at > 0xFFFFFFFFu)
            return Err_cffIndexOutside;
        ERR_TRY(openIndex(d, static_cast<std::uint32_t>(at), &p->subrs));
    }
    return Err_none;
}

ErrorNumber parseTop(const Data& d, std::uint32_t start, std::uint32_t length, TopDict* t)
{
    *t = TopDict{};
    // The values for a DICT without a FontMatrix: 1000 units to the em and the identity, the same
    // result as a FontMatrix of 0.001 0 0 0.001 0 0.
    t->unitsPerEm = 1000;
    t->matrix[0] = t->matrix[3] = 1;
    ERR_TRY(parseDict(d, start, length, [&](int op, const Dict& dict) -> ErrorNumber {
        // Stores the single integer operand of an offset operator and sets its flag. A negative
        // offset turns into a huge one and fails the bounds check where it is used.
        auto one = [&](std::uint32_t* where, bool* flag) -> ErrorNumber {
            if (!integers(dict, 1))
                return Err_cffDictArguments;
            *where = static_cast<std::uint32_t>(dict.operands[0].integer);
            *flag = true;
            return Err_none;
        };
        switch (op) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 13: case 14:
        case 256 + 0: case 256 + 1: case 256 + 2: case 256 + 3: case 256 + 4: case 256 + 5: case 256 + 6:
        case 256 + 8: case 256 + 20: case 256 + 21: case 256 + 22: case 256 + 23:
        case 256 + 31: case 256 + 32: case 256 + 33: case 256 + 34: case 256 + 35: case 256 + 38:
            return Err_none;
        case 15:
            return one(&t->charsetOffset, &t->hasCharset);
        case 16:
            return one(&t->encodingOffset, &t->hasEncoding);
        case 17:
            return one(&t->charStringsOffset, &t->hasCharStrings);
        case 18:
            if (!integers(dict, 2))
                return Err_cffDictArguments;
            t->privateSize = static_cast<std::uint32_t>(dict.operands[0].integer);
            t->privateOffset = static_cast<std::uint32_t>(dict.operands[1].integer);
            t->hasPrivate = true;
            return Err_none;
        case 256 + 7: {  // FontMatrix
            if (dict.count != 6)
                return Err_none;
            float m = 0;
            for (int i = 0; i < 6; ++i)
                m = std::max(m, std::fabs(dict.operands[i].value));
            // A matrix of zeros, or one that is not finite, has no usable scale, so the defaults
            // stay in place; the same goes for a wrong operand count.
            if (!(m > 0) || !std::isfinite(m))
                return Err_none;
            // 1 / 0.001 is 1000 whatever the last bit of the float says.
            float units = 1 / m;
            float nearest = std::nearbyint(units);
            if (std::fabs(units - nearest) < 1e-3f)
                units = nearest;
            // The cap keeps the cast in range, and 65536 is still refused later by PdfCff_load. A
            // largest entry well above 1 truncates to 0 units, which the users of unitsPerEm check
            // for.
            t->unitsPerEm = units >= 65536.0f ? 65536 : static_cast<std::int32_t>(units);
            // The scale moves into unitsPerEm and the matrix keeps the shape alone, with 1 as its
            // largest absolute entry: 0.0005 0 0 0.0005 becomes 2000 units and the identity.
            for (int i = 0; i < 6; ++i)
                t->matrix[i] = dict.operands[i].value / m;
            return Err_none;
        }
        case 256 + 30:
            if (!integers(dict, 3))
                return Err_cffDictArguments;
            // This operator marks a CID-keyed font: charset entries are then CIDs instead of
            // string ids. The second operand is the string id of the ordering name.
            t->hasRos = true;
            t->orderingSid = dict.operands[1].integer;
            return Err_none;
        case 256 + 36:
            return one(&t->fdArrayOffset, &t->hasFdArray);
        case 256 + 37:
            return one(&t->fdSelectOffset, &t->hasFdSelect);
        default:
            return Err_cffTopOperator;
        }
    }));
    // The parts the DICT points to are opened after all of it has been read, so the order of its
    // operators does not matter.
    if (t->hasPrivate)
        ERR_TRY(parsePrivate(d, t->privateOffset, t->privateSize, &t->priv));
    if (t->hasCharStrings) {
        ERR_TRY(openIndex(d, t->charStringsOffset, &t->charStrings));
    } else {
        // Without charstrings there is no glyph count, and both tables are read against that
        // count.
        t->hasFdSelect = t->hasCharset = false;
    }
    if (t->hasFdArray)
        ERR_TRY(openIndex(d, t->fdArrayOffset, &t->fdArray));
    if (!t->hasCharset)
        t->hasEncoding = false;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Charsets, encodings and FDSelect

// The SID (or CID) of every glyph.
ErrorNumber readCharset(const Data& d, const TopDict& t, std::uint32_t glyphs, std::uint16_t* sids)
{
    // Offsets 0, 1 and 2 cannot be real positions, as the header is there; they select the
    // predefined charsets, and a missing entry counts as 0.
    std::uint32_t offset = t.hasCharset ? t.charsetOffset : 0;
    if (offset <= 2) {
        // In charset 0 glyph and string id are the same number. Glyphs beyond the end of an expert
        // table get 0, the id of the missing glyph.
        for (std::uint32_t g = 0; g < glyphs; ++g) {
            if (offset == 0)
                sids[g] = static_cast<std::uint16_t>(g);
            else if (offset == 1)
                sids[g] = g < 166 ? k_cffExpertCharset[g] : 0;
            else
                sids[g] = g < 87 ? k_cffExpertSubsetCharset[g] : 0;
        }
        return Err_none;
    }
    if (offset >= d.length)
        return Err_cffCharsetEnded;
    const std::uint8_t* p = d.bytes + offset + 1;
    const std::uint8_t* end = d.bytes + d.length;
    int format = d.bytes[offset];
    // Glyph 0 is not stored in the table, so reading starts at glyph 1. Both callers have refused
    // a font without glyphs, so the entry exists.
    sids[0] = 0;
    std::uint32_t g = 1;
    if (format == 0) {
        for (; g < glyphs; ++g, p += 2) {
            if (end - p < 2)
                return Err_cffCharsetEnded;
            sids[g] = static_cast<std::uint16_t>(readN(p, 2));
        }
    } else if (format == 1 || format == 2) {
        // The two range formats differ in the size of the count after the first id: one byte in
        // format 1, two in format 2.
        std::uint32_t size = format == 1 ? 3 : 4;
        while (g < glyphs) {
            if (static_cast<std::uint32_t>(end - p) < size)
                return Err_cffCharsetEnded;
            std::uint32_t first = readN(p, 2);
            std::uint32_t left = readN(p + 2, size - 2);
            p += size;
            // The count excludes the first id: first 100 with left 3 gives 100 to 103. A last
            // range that is too long is cut off at the glyph count, which keeps writes inside the
            // array.
            for (std::uint32_t k = 0; k <= left && g < glyphs; ++k)
                sids[g++] = static_cast<std::uint16_t>(first + k);
        }
    } else {
        return Err_cffCharsetFormat;
    }
    return Err_none;
}

// The code of every glyph of a custom encoding (0 for none).
ErrorNumber readEncoding(const Data& d, std::uint32_t offset, std::uint32_t glyphs, std::uint8_t* codes)
{
    if (offset >= d.length)
        return Err_cffEncodingEnded;
    const std::uint8_t* p = d.bytes + offset + 1;
    const std::uint8_t* end = d.bytes + d.length;
    // The high bit announces supplementary codes and is not part of the format number.
    int format = d.bytes[offset] & 0x7F;
    if (format == 0) {
        if (p >= end)
            return Err_cffEncodingEnded;
        std::uint32_t n = *p++;
        // The codes belong to glyphs 1 to n, since glyph 0 has none, so n + 1 glyphs are needed.
        if (n + 1 > glyphs)
            return Err_cffEncodingCount;
        if (static_cast<std::uint32_t>(end - p) < n)
            return Err_cffEncodingEnded;
        for (std::uint32_t i = 0; i < n; ++i)
            codes[i + 1] = p[i];
    } else if (format == 1) {
        if (p >= end)
            return Err_cffEncodingEnded;
        std::uint32_t ranges = *p++;
        std::uint32_t g = 1;
        for (std::uint32_t r = 0; r < ranges; ++r, p += 2) {
            if (end - p < 2)
                return Err_cffEncodingEnded;
            std::uint32_t first = p[0], left = p[1];
            // g + left is the last glyph of the range and must exist. With 5 glyphs, a range from
            // glyph 3 may have left 1 but not 2.
            if (g + left >= glyphs)
                return Err_cffEncodingCount;
            for (std::uint32_t k = 0; k <= left; ++k)
                codes[g++] = static_cast<std::uint8_t>(first + k);
        }
    } else {
        return Err_cffEncodingFormat;
    }
    return Err_none;
}

// Fills in the Font DICT number of every glyph, from one byte each (format 0) or from ranges
// (format 3). Whether such a DICT exists is checked later, when PdfCff_load picks the glyph's
// parameters.
ErrorNumber readFdSelect(const Data& d, std::uint32_t offset, std::uint32_t glyphs, std::uint8_t* fds)
{
    if (offset >= d.length)
        return Err_cffFdSelectEnded;
    const std::uint8_t* p = d.bytes + offset + 1;
    const std::uint8_t* end = d.bytes + d.length;
    int format = d.bytes[offset];
    if (format == 0) {
        if (static_cast<std::uint64_t>(end - p) < glyphs)
            return Err_cffFdSelectEnded;
        std::memcpy(fds, p, glyphs);
        return Err_none;
    }
    if (format != 3)
        return Err_cffFdSelectFormat;
    if (end - p < 2)
        return Err_cffFdSelectEnded;
    std::uint32_t ranges = readN(p, 2);
    p += 2;
    // Each range has 3 bytes and a 2-byte sentinel follows the last, so reading the next range's
    // first glyph stays within the data for the last range too.
    if (static_cast<std::uint64_t>(end - p) < std::uint64_t{ranges} * 3 + 2)
        return Err_cffFdSelectEnded;
    if (ranges == 0)
        return Err_cffFdSelectRanges;
    for (std::uint32_t r = 0; r < ranges; ++r) {
        std::uint32_t first = readN(p + 3 * r, 2);
        std::uint32_t next = readN(p + 3 * r + 3, 2);  // the next range's first, or the sentinel
        // Ranges must start at glyph 0 and ascend, so they leave no gaps. With 10 glyphs, ranges
        // at 0 and 4 and the sentinel 10 cover glyphs 0 to 3 and 4 to 9.
        if ((r == 0 && first != 0) || next <= first || next > glyphs)
            return Err_cffFdSelectRanges;
        std::memset(fds + first, p[3 * r + 2], next - first);
    }
    // The sentinel must equal the glyph count, otherwise the last glyphs would have no entry.
    if (readN(p + 3 * ranges, 2) != glyphs)
        return Err_cffFdSelectRanges;
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------
// The program

struct PdfCff {
    // Refers to the bytes given to PdfCff_open; they are not copied and must stay valid as long as
    // this object.
    Data data;
    CffIndex names, topDicts, strings, globalSubrIndex;
    CffItemArray globalSubrs;
    // False until PdfCff_load has read the Top DICT; it describes the font loaded last.
    bool cidKeyed;
};

// Opens the four INDEXes that follow the header and resolves the global subroutines, which all
// fonts of the program share. The DICTs are not read until a font index is given.
ErrorNumber PdfCff_open(const std::uint8_t* bytes, std::size_t length, PdfCff** out)
{
    *out = nullptr;
    // The upper limit keeps 32-bit sums of a position and a small number from wrapping.
    if (length < 4 || length > 0x7FFFFFFF)
        return Err_cffHeader;
    auto* cff = static_cast<PdfCff*>(Heap_calloc(1, sizeof(PdfCff)));
    if (cff == nullptr)
        return Err_outOfMemory;
    cff->data = Data{bytes, static_cast<std::uint32_t>(length)};
    const Data& d = cff->data;
    // Byte 2 is the header's own size, so longer headers are skipped properly. The INDEXes follow
    // without gaps, so each one is found from the end of the one before and the order of these
    // calls is fixed.
    ErrorNumber e = openIndex(d, bytes[2], &cff->names);
    if (e == Err_none)
        e = openIndex(d, cff->names.end, &cff->topDicts);
    if (e == Err_none)
        e = openIndex(d, cff->topDicts.end, &cff->strings);
    if (e == Err_none)
        e = openIndex(d, cff->strings.end, &cff->globalSubrIndex);
    if (e == Err_none)
        e = copyItems(d, cff->globalSubrIndex, &cff->globalSubrs);
    if (e != Err_none) {
        // Works on a half-built object because the allocation was zero-filled.
        PdfCff_free(cff);
        return e;
    }
    *out = cff;
    return Err_none;
}

void PdfCff_free(PdfCff* cff)
{
    if (cff == nullptr)
        return;
    freeItems(&cff->globalSubrs);
    Heap_free(cff);
}

// Gives a useful answer after PdfCff_load alone; null counts as not CID-keyed.
bool PdfCff_isCidKeyed(const PdfCff* cff)
{
    return cff != nullptr && cff->cidKeyed;
}

namespace {

// A string of the String INDEX as a new NUL-terminated copy.
ErrorNumber readString(const PdfCff* cff, std::uint32_t sid, char** out)
{
    *out = nullptr;
    // The predefined strings are not in the font, so their text cannot be returned; nameKey looks
    // those ids up in a table before it comes here.
    if (sid < k_standardStrings)
        return Err_cffStandardSid;
    if (sid - k_standardStrings >= cff->strings.count)
        return Err_cffSidRange;
    std::uint32_t start = 0, length = 0;
    ErrorNumber e = indexItem(cff->data, cff->strings, sid - k_standardStrings, &start, &length);
    if (e != Err_none)
        return e == Err_cffItem ? ErrorNumber{Err_cffStringEnded} : e;
    char* s = static_cast<char*>(Heap_alloc(length + 1));
    if (s == nullptr)
        return Err_outOfMemory;
    std::memcpy(s, cff->data.bytes + start, length);
    s[length] = 0;
    *out = s;
    return Err_none;
}

// The character of the glyph name of sid.
ErrorNumber nameKey(const PdfCff* cff, PdfGlyphNameTable* names, std::uint32_t sid, std::uint16_t* key)
{
    *key = 0;
    if (sid < k_standardStrings) {
        *key = k_cffStandardStrings[sid];
        return Err_none;
    }
    // The copy is needed just for the lookup and is freed on both outcomes.
    char* name = nullptr;
    ErrorNumber e = readString(cff, sid, &name);
    if (e == Err_none)
        e = PdfGlyphName_lookup(names, name, 1, key);
    Heap_free(name);
    return e;
}

// Everything PdfCff_load allocates on the way, apart from the font and the outlines. The
// destructor frees it on every return, so the load can leave at any step; whatever is handed to
// the caller must be taken out first.
struct LoadState {
    TopDict top;
    TopDict* fonts;  // Font DICTs
    CffFontInfo* infos;
    std::uint32_t infoCount;
    std::uint16_t* sids;
    std::uint8_t* codes;
    std::uint8_t* fds;
    std::uint16_t* cidToUnicode;
    std::uint16_t* map;

    ~LoadState()
    {
        // Infos that were never filled in are zero and hold no subroutines, so a load that failed
        // halfway is freed the same way.
        for (std::uint32_t i = 0; infos != nullptr && i < infoCount; ++i)
            freeItems(&infos[i].localSubrs);
        Heap_free(infos);
        Heap_free(fonts);
        Heap_free(sids);
        Heap_free(codes);
        Heap_free(fds);
        PdfCmap_freeTable(cidToUnicode);
        Heap_free(map);
    }
};

// Gathers what the interpreter needs for the glyphs of one DICT. The global subroutines are shared
// by pointer with the PdfCff, while the local array is owned by the info and freed by LoadState.
// Without local subroutines it stays empty and a local call fails.
ErrorNumber makeInfo(const PdfCff* cff, const TopDict& dict, const float* matrix, CffFontInfo* info)
{
    info->defaultWidthX = dict.priv.defaultWidthX;
    info->nominalWidthX = dict.priv.nominalWidthX;
    std::memcpy(info->matrix, matrix, sizeof info->matrix);
    info->globalSubrs = &cff->globalSubrs;
    if (dict.priv.hasSubrs)
        return copyItems(cff->data, dict.priv.subrs, &info->localSubrs);
    return Err_none;
}

ErrorNumber buildInfos(PdfCff* cff, LoadState* st)
{
    const Data& d = cff->data;
    TopDict& top = st->top;
    // With both tables present, the font has one set of parameters for each Font DICT; otherwise a
    // single set comes from the Top DICT's own Private DICT.
    if (top.hasFdSelect && top.hasFdArray) {
        std::uint32_t n = top.fdArray.count;
        if (n == 0)
            return Err_cffFontDictPrivate;
        st->fonts = static_cast<TopDict*>(Heap_calloc(n, sizeof(TopDict)));
        st->infos = static_cast<CffFontInfo*>(Heap_calloc(n, sizeof(CffFontInfo)));
        if (st->fonts == nullptr || st->infos == nullptr)
            return Err_outOfMemory;
        st->infoCount = n;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t start = 0, length = 0;
            ERR_TRY(indexItem(d, top.fdArray, i, &start, &length));
            TopDict& fd = st->fonts[i];
            ERR_TRY(parseTop(d, start, length, &fd));
            if (!fd.priv.present)
                return Err_cffFontDictPrivate;
            // Guards the division that follows; a Font DICT matrix with a large entry can truncate
            // to 0 units.
            if (fd.unitsPerEm <= 0)
                return Err_cffUnitsPerEm;
            // Brings the glyphs of this DICT to the units of the whole font: with 1000 units on
            // top and 2048 in the Font DICT, the coordinates shrink by 1000 / 2048, about 0.488.
            float scale = static_cast<float>(top.unitsPerEm) / static_cast<float>(fd.unitsPerEm);
            float m[6];
            for (int k = 0; k < 6; ++k)
                m[k] = fd.matrix[k] * scale;
            ERR_TRY(makeInfo(cff, fd, m, &st->infos[i]));
        }
        return Err_none;
    }
    if (!top.priv.present)
        return Err_cffNoPrivate;
    st->infos = static_cast<CffFontInfo*>(Heap_calloc(1, sizeof(CffFontInfo)));
    if (st->infos == nullptr)
        return Err_outOfMemory;
    st->infoCount = 1;
    return makeInfo(cff, top, top.matrix, &st->infos[0]);
}

}  // namespace

// Returns the charset of one font, indexed by glyph: CIDs for a CID-keyed font, string ids
// otherwise. It neither needs nor changes the state left by PdfCff_load, and the caller takes over
// the array.
ErrorNumber PdfCff_glyphIds(PdfCff* cff, std::uint32_t fontIndex, std::uint16_t** ids, std::uint32_t* count)
{
    *ids = nullptr;
    *count = 0;
    std::uint32_t start = 0, length = 0;
    ERR_TRY(indexItem(cff->data, cff->topDicts, fontIndex, &start, &length));
    TopDict top{};
    ERR_TRY(parseTop(cff->data, start, length, &top));
    if (!top.hasCharStrings || top.charStrings.count == 0)
        return Err_cffNoCharStrings;
    std::uint32_t glyphs = top.charStrings.count;
    auto* list = static_cast<std::uint16_t*>(Heap_calloc(glyphs, sizeof(std::uint16_t)));
    if (list == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = readCharset(cff->data, top, glyphs, list);
    if (e != Err_none) {
        Heap_free(list);
        return e;
    }
    *ids = list;
    *count = glyphs;
    return Err_none;
}

// Builds a Forge font from one font of the program. It reads the tables of the Top DICT, prepares
// the interpreter parameters, runs each charstring into an outline stored under a key, and
// registers the font last. On an error the caller gets no font and no map.
ErrorNumber PdfCff_load(PdfCff* cff, std::uint32_t fontIndex, EngineContext* ctx, PdfGlyphNameTable* names,
                        Font** font, std::uint16_t** codeMap, std::int32_t keyMode, const std::uint16_t* cidKeys)
{
    *font = nullptr;
    if (codeMap != nullptr)
        *codeMap = nullptr;
    const Data& d = cff->data;
    std::uint32_t start = 0, length = 0;
    // The name is not used, but it must exist and not be empty; start and length are overwritten
    // by the Top DICT right after.
    ErrorNumber e = indexItem(d, cff->names, fontIndex, &start, &length);
    if (e != Err_none)
        return e == Err_cffItem ? ErrorNumber{Err_cffHeader} : e;
    ERR_TRY(indexItem(d, cff->topDicts, fontIndex, &start, &length));
    LoadState st{};
    ERR_TRY(parseTop(d, start, length, &st.top));
    TopDict& top = st.top;
    if (!top.hasCharStrings)
        return Err_cffNoCharStrings;
    if (top.unitsPerEm <= 0 || top.unitsPerEm > 0xFFFF)
        return Err_cffUnitsPerEm;
    cff->cidKeyed = top.hasRos;
    std::uint32_t glyphs = top.charStrings.count;
    if (glyphs == 0)
        return Err_cffNoCharStrings;
    st.sids = static_cast<std::uint16_t*>(Heap_calloc(glyphs, sizeof(std::uint16_t)));
    if (st.sids == nullptr)
        return Err_outOfMemory;
    ERR_TRY(readCharset(d, top, glyphs, st.sids));
    if (top.hasFdSelect) {
        st.fds = static_cast<std::uint8_t*>(Heap_calloc(glyphs, 1));
        if (st.fds == nullptr)
            return Err_outOfMemory;
        ERR_TRY(readFdSelect(d, top.fdSelectOffset, glyphs, st.fds));
    }
    // Encoding offsets 0 and 1 select predefined encodings, so a larger one is a table in the
    // font. CID-keyed fonts have no codes of their own.
    bool custom = !cff->cidKeyed && top.hasEncoding && top.encodingOffset > 1;
    if (custom) {
        st.codes = static_cast<std::uint8_t*>(Heap_calloc(glyphs, 1));
        if (st.codes == nullptr)
            return Err_outOfMemory;
        ERR_TRY(readEncoding(d, top.encodingOffset, glyphs, st.codes));
    }
    // Keys by name need a character for each CID, which depends on the ordering. If the ordering
    // or its table cannot be had, cidToUnicode stays null and the CID itself becomes the key;
    // running out of memory while the table loads ends the load.
    if (cff->cidKeyed && keyMode == PdfCffKeys_byName) {
        char* ordering = nullptr;
        if (readString(cff, static_cast<std::uint32_t>(top.orderingSid), &ordering) == Err_none) {
            e = PdfCmap_loadCidToUnicode(ctx, ordering, &st.cidToUnicode);
            Heap_free(ordering);
            if (e == Err_outOfMemory)
                return e;
        }
    }
    if (!cff->cidKeyed && names == nullptr && keyMode == PdfCffKeys_byName)
        return Err_cffNoNameTable;
    ERR_TRY(buildInfos(cff, &st));
    // Finds the parameters of a glyph through its FDSelect entry, or the single set when there is
    // no FDSelect. The entry is checked against the number of sets, as readFdSelect accepts any
    // byte.
    auto pickInfo = [&](std::uint32_t g, const CffFontInfo** info) -> ErrorNumber {
        std::uint32_t fd = st.fds != nullptr && st.infoCount > 1 ? st.fds[g] : 0;
        if (st.fds != nullptr && st.fds[g] >= st.infoCount)
            return Err_cffFdSelectFont;
        *info = &st.infos[fd];
        return Err_none;
    };
    Font* f = nullptr;
    // From here on an error must not return directly: it is kept in e, so that the end of the
    // function can destroy the font.
    ERR_TRY(Font_createForge(ctx, nullptr, static_cast<std::uint32_t>(top.unitsPerEm), 1, &f));
    const CffFontInfo* info = nullptr;
    e = pickInfo(0, &info);
    // Glyph 0 stands for missing characters. Its charstring is not run; it gets the default width
    // of its parameters, and the loop starts at glyph 1.
    if (e == Err_none)
        e = ForgeFont_setNotdef(f, 0, info->defaultWidthX);
    for (std::uint32_t g = 1; g < glyphs && e == Err_none; ++g) {
        e = indexItem(d, top.charStrings, g, &start, &length);
        if (e == Err_cffItem) {  // an empty charstring: no glyph
            e = Err_none;
            continue;
        }
        if (e != Err_none)
            break;
        e = pickInfo(g, &info);
        if (e != Err_none)
            break;
        std::uint32_t sid = st.sids[g];
        std::uint16_t key = 0;
        // Key 0 means no key, so the choice here also decides whether the glyph is kept.
        if (cff->cidKeyed) {
            if (keyMode == PdfCffKeys_byNumber && cidKeys != nullptr)
                key = cidKeys[sid];
            else if (keyMode == PdfCffKeys_byNumber)
                key = static_cast<std::uint16_t>(sid + 1 > 65535 ? 65535 : sid + 1);
            else
                key = st.cidToUnicode != nullptr ? st.cidToUnicode[sid] : static_cast<std::uint16_t>(sid);
        } else if (keyMode == PdfCffKeys_byNumber) {
            key = static_cast<std::uint16_t>(sid);
        } else {
            e = nameKey(cff, names, sid, &key);
            if (e != Err_none)
                break;
        }
        GlyphOutline* outline = nullptr;
        // Each glyph gets its own outline. An error in one charstring stops the loop and fails the
        // whole load.
        e = GlyphOutline_create(&outline, GlyphOutline_bytes);
        if (e != Err_none)
            break;
        std::int32_t width = 0;
        e = PdfCff_runGlyph(outline, d.bytes + start, length, info, &width);
        if (e == Err_none)
            e = GlyphOutline_finish(outline);
        // A glyph without a key (a name the glyph list lacks once the private
        // keys are used up) cannot be reached: it is left out.
        if (e == Err_none && key != 0)
            e = ForgeFont_addGlyph(f, key, outline, 0, width);
        else
            GlyphOutline_free(outline), outline = nullptr;
        // After a failed run the outline has been freed and set to null above; after a refused
        // addGlyph it is still ours and is released here. On success it is left to the font.
        if (e != Err_none)
            GlyphOutline_free(outline);
    }
    // The map leads from a character code to a glyph key, 0 meaning none. It is built just for
    // fonts that are not CID-keyed, and when the caller asked for it.
    if (e == Err_none && !cff->cidKeyed && codeMap != nullptr) {
        st.map = static_cast<std::uint16_t*>(Heap_calloc(256, sizeof(std::uint16_t)));
        if (st.map == nullptr)
            e = Err_outOfMemory;
        // A font without an Encoding entry is treated as having the Standard encoding, number 0.
        std::uint32_t encoding = top.hasEncoding ? top.encodingOffset : 0;
        if (e == Err_none && encoding == 0) {
            std::memcpy(st.map, k_cffStandardEncoding, sizeof k_cffStandardEncoding);
        } else if (e == Err_none && custom) {
            for (std::uint32_t g = 1; g < glyphs && e == Err_none; ++g) {
                // The array was zero-filled, so 0 marks a glyph that has no code.
                if (st.codes[g] == 0)
                    continue;
                std::uint16_t key = 0;
                // The key is chosen by the same rule as in the glyph loop, so that the code leads
                // to the glyph stored under it. If two glyphs claim a code, the later one keeps
                // it.
                if (keyMode == PdfCffKeys_byNumber)
                    key = st.sids[g];
                else
                    e = nameKey(cff, names, st.sids[g], &key);
                st.map[st.codes[g]] = key;
            }
        }
        // The Expert encoding (predefined encoding 1) maps no code: the
        // generated tables do not carry it.
    }
    // Registered last, so the engine never sees a font whose glyphs or map failed to load.
    if (e == Err_none)
        e = FontEngine_registerFont(ctx, f);
    if (e != Err_none) {
        Font_destroy(f);
        return e;
    }
    *font = f;
    if (codeMap != nullptr) {
        *codeMap = st.map;
        // The map now belongs to the caller; clearing the pointer keeps the destructor of
        // LoadState from freeing it.
        st.map = nullptr;
    }
    return Err_none;
}
