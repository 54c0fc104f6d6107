// The PDF content interpreter: operand stack, operator table and dispatch
// loop, nested streams, and the handlers of the graphics-state, path,
// clipping, colour, XObject, marked-content, inline-image and text
// operators.
#include "pdf/pdf_interp.h"

#include <cmath>
#include <cstring>

#include "graphics/path.h"
#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_font.h"
#include "pdf/pdf_image.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_paint.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"

namespace {

// ---- States and the operator table ----------------------------------------------

enum : std::uint8_t {
    // Numbering starts at 1 because a 0 in Row::next means the operator leaves the state as it is.
    S_page = 1,
    S_path = 2,
    S_clip = 3,
    S_text = 4,
    S_inline = 5,
};

// The mask bit of a state: S_page (1) gives 2 and S_inline (5) gives 32, so the five states fit
// the eight bits of Row::mask with bit 0 unused.
constexpr std::uint8_t bit(int s)
{
    return static_cast<std::uint8_t>(1u << s);
}
constexpr std::uint8_t PAGE = bit(S_page), PATH = bit(S_path), CLIP = bit(S_clip), TEXT = bit(S_text),
                       INLINE = bit(S_inline);
constexpr std::uint8_t ALL = PAGE | PATH | CLIP | TEXT | INLINE;

// Saved graphics states beyond this many are refused: each q allocates a
// state, and a stream of nothing but q would grow without bound.
constexpr int k_maxSaveDepth = 1024;

using Handler = ErrorNumber (*)(PdfDoc* doc, PdfInterp* interp);

// One operator: the handler runs when mask holds the bit of the current state, and next is the
// state that follows it. An operator met in a state outside its mask is dropped by PdfContent_loop
// without a call.
struct Row {
    const char* name;
    Handler handler;
    std::uint8_t mask;
    std::uint8_t next;  // 0: unchanged
};

// ---- Operands -------------------------------------------------------------------------

PdfObject* pop(PdfInterp* interp)
{
    // The popped object passes to the caller, who must release it; an empty stack gives null,
    // which the callers turn into Err_pdfTooFewOperands.
    return interp->operandCount == 0 ? nullptr : interp->operands[--interp->operandCount];
}

void freeOperands(PdfDoc* doc, PdfInterp* interp)
{
    while (interp->operandCount > 0)
        PdfObject_release(doc, interp->operands[--interp->operandCount]);
}

// Reads the object's kind directly, so an integer 3 and a real 3.0 both give 3.0f. The operand is
// consumed even when it is not a number, and *out is then 0.
ErrorNumber popNumber(PdfDoc* doc, PdfInterp* interp, float* out)
{
    *out = 0;
    PdfObject* o = pop(interp);
    if (o == nullptr)
        return Err_pdfTooFewOperands;
    ErrorNumber e = Err_none;
    if (o->kind == PdfKind_int)
        *out = static_cast<float>(o->value.integer);
    else if (o->kind == PdfKind_real)
        *out = o->value.real;
    else
        e = Err_pdfNotNumber;
    PdfObject_release(doc, o);
    return e;
}

// Like popNumber, but the conversion and its type check are left to PdfObject_getInt; the operand
// is released whatever that returns.
ErrorNumber popInt(PdfDoc* doc, PdfInterp* interp, std::int32_t* out)
{
    *out = 0;
    PdfObject* o = pop(interp);
    if (o == nullptr)
        return Err_pdfTooFewOperands;
    ErrorNumber e = PdfObject_getInt(doc, o, out);
    PdfObject_release(doc, o);
    return e;
}

// Pops n numbers into out[0..n-1] (the last operand into out[n-1]).
ErrorNumber popNumbers(PdfDoc* doc, PdfInterp* interp, float* out, int n)
{
    // The last operand is on top, so the array fills backwards: for "10 20 m", 20 goes to out[1]
    // and then 10 to out[0]. A failure part way returns at once, with the operands popped so far
    // gone and the lower entries of out not written.
    for (int i = n - 1; i >= 0; --i)
        ERR_TRY(popNumber(doc, interp, &out[i]));
    return Err_none;
}

// The name on top; the caller releases *object.
ErrorNumber popName(PdfDoc* doc, PdfInterp* interp, const char** name, PdfObject** object)
{
    *name = nullptr;
    *object = pop(interp);
    if (*object == nullptr)
        return Err_pdfTooFewOperands;
    // The object is handed out along with the name so that the caller can hold it while the name
    // is in use. On failure it is released here and nulled, leaving the caller nothing to free.
    ErrorNumber e = PdfObject_getName(doc, *object, name);
    if (e != Err_none) {
        PdfObject_release(doc, *object);
        *object = nullptr;
    }
    return e;
}

ErrorNumber expectOperands(PdfDoc* doc, PdfInterp* interp, std::uint32_t n)
{
    // The count is taken before the stack is emptied, since freeOperands sets it to 0. With n = 2,
    // three operands give Err_pdfOperandsLeft and one gives Err_pdfTooFewOperands; the stack ends
    // empty in every case.
    std::uint32_t had = interp->operandCount;
    freeOperands(doc, interp);
    return had > n ? Err_pdfOperandsLeft : had < n ? Err_pdfTooFewOperands : Err_none;
}

// ---- Transforms -----------------------------------------------------------------------

// Truncates toward zero, saturating (a float beyond the integer range has no
// defined conversion; NaN gives 0).
std::int32_t toInt(float v)
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, lands
    // here too; v != v then tells it from a value that is too small.
    if (!(v > -2147483648.0f))
        return v != v ? 0 : INT32_MIN;
    // As a float, 2147483647 rounds up to 2147483648, so this catches everything from 2^31 on. The
    // largest float below that is 2147483520, which converts without overflow.
    if (v >= 2147483647.0f)
        return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// User space to the integer units of the paths, 1/65536 inch under the initial transform. Both
// coordinates saturate through toInt, so huge operands cannot cause an undefined conversion.
void devicePoint(const PdfInterp* interp, float x, float y, std::int32_t* dx, std::int32_t* dy)
{
    float tx = 0, ty = 0;
    PdfGState_transformPoint(interp->gstate, x, y, &tx, &ty);
    *dx = toInt(tx);
    *dy = toInt(ty);
}

// The matrix and its class must change together: PdfGState_transformPoint skips the terms whose
// class bit is clear, so a matrix written without reclassifying would lose or keep the wrong
// terms.
void setCtm(PdfGState* g, const float m[6])
{
    std::memcpy(g->ctm, m, sizeof g->ctm);
    g->ctmClass = PdfMatrix_classify(g->ctm);
}

// CTM = m x CTM.
void concat(PdfGState* g, const float m[6])
{
    // o points into the matrix being replaced, so the whole product is built in r before setCtm
    // stores it. Example: m = {1,0,0,1,10,20} on a CTM of {2,0,0,2,5,5} gives an offset of 10*2+5
    // = 25 and 20*2+5 = 45, with the scale still 2.
    const float* o = g->ctm;
    float r[6] = {
        m[0] * o[0] + m[1] * o[2],        m[0] * o[1] + m[1] * o[3],        m[2] * o[0] + m[3] * o[2],
        m[2] * o[1] + m[3] * o[3],        m[4] * o[0] + m[5] * o[2] + o[4], m[4] * o[1] + m[5] * o[3] + o[5],
    };
    setCtm(g, r);
}

// ---- Graphics state ---------------------------------------------------------------------

int saveDepth(const PdfInterp* interp)
{
    // Counts the states under the current one by walking the whole chain, which includes those
    // saved by enclosing streams. The limit in saveState therefore covers nested forms together
    // and not each one separately.
    int n = 0;
    for (const PdfGState* g = interp->gstate->saved; g != nullptr; g = g->saved)
        ++n;
    return n;
}

ErrorNumber saveState(PdfInterp* interp)
{
    if (saveDepth(interp) >= k_maxSaveDepth)
        return Err_pdfNestedTooDeep;
    auto* g = static_cast<PdfGState*>(Heap_alloc(sizeof(PdfGState)));
    if (g == nullptr)
        return Err_outOfMemory;
    *g = *interp->gstate;
    // The copy takes over every setting, the shared font pointer included, but no clips: those
    // opened so far stay counted in the saved state, and are closed when that level is itself
    // restored.
    g->clipCount = 0;
    g->saved = interp->gstate;
    interp->gstate = g;
    return Err_none;
}

ErrorNumber restoreState(PdfDoc* doc, PdfInterp* interp)
{
    PdfGState* g = interp->gstate;
    // Refuses both the outermost state, which has nothing below it, and the state a nested stream
    // started in, so a stray Q inside a form cannot undo the state of the content that called it.
    if (g->saved == nullptr || g == interp->floor)
        return Err_pdfRestoreWithoutSave;
    // Both calls take the interpreter and work on its current state, so they come before g is
    // unlinked and freed. An error from closing the clips is returned, but the state is popped all
    // the same; the unwinding loop in PdfContent_runStream relies on that to make progress.
    ErrorNumber e = PdfPaint_closeClips(doc, interp);
    PdfFont_release(doc, interp);
    interp->gstate = g->saved;
    Heap_free(g);
    return e;
}

ErrorNumber op_q(PdfDoc*, PdfInterp* interp)
{
    return saveState(interp);
}

ErrorNumber op_Q(PdfDoc* doc, PdfInterp* interp)
{
    return restoreState(doc, interp);
}

ErrorNumber op_cm(PdfDoc* doc, PdfInterp* interp)
{
    float m[6];
    ERR_TRY(popNumbers(doc, interp, m, 6));
    concat(interp->gstate, m);
    return Err_none;
}

ErrorNumber op_w(PdfDoc* doc, PdfInterp* interp)
{
    return popNumber(doc, interp, &interp->gstate->lineWidth);
}

// Accepts 0 to 2; anything else leaves cap 0 in the state and reports an error. Shared by J and
// the LC entry of gs, so both apply the same range.
ErrorNumber setCap(PdfGState* g, std::int32_t cap)
{
    g->lineCap = cap;
    if (cap >= 3 || cap < 0) {
        g->lineCap = 0;
        return Err_pdfBadLineCap;
    }
    return Err_none;
}

// Same rule as setCap for the join: 0 to 2 are kept, other values become 0 with an error. Used by
// j and by the LJ entry of gs.
ErrorNumber setJoin(PdfGState* g, std::int32_t join)
{
    g->lineJoin = join;
    if (join >= 3 || join < 0) {
        g->lineJoin = 0;
        return Err_pdfBadLineJoin;
    }
    return Err_none;
}

ErrorNumber op_J(PdfDoc* doc, PdfInterp* interp)
{
    std::int32_t cap = 0;
    ERR_TRY(popInt(doc, interp, &cap));
    return setCap(interp->gstate, cap);
}

ErrorNumber op_j(PdfDoc* doc, PdfInterp* interp)
{
    std::int32_t join = 0;
    ERR_TRY(popInt(doc, interp, &join));
    return setJoin(interp->gstate, join);
}

ErrorNumber op_M(PdfDoc* doc, PdfInterp* interp)
{
    return popNumber(doc, interp, &interp->gstate->miterLimit);
}

ErrorNumber op_i(PdfDoc* doc, PdfInterp* interp)
{
    return popNumber(doc, interp, &interp->gstate->flatness);
}

// Dash patterns are not drawn: every stroke is solid.
ErrorNumber op_d(PdfDoc* doc, PdfInterp* interp)
{
    return expectOperands(doc, interp, 2);
}

// For operators that are accepted but have no effect here: the operands are still counted against
// N and released, so a wrong number of them is an error as it would be for a drawn operator.
template <std::uint32_t N>
ErrorNumber ignored(PdfDoc* doc, PdfInterp* interp)
{
    return expectOperands(doc, interp, N);
}

// Leaves the operand stack alone, so operands written before BX or EX are reported by
// PdfContent_loop as left over.
ErrorNumber nothing(PdfDoc*, PdfInterp*)
{
    return Err_none;
}

// Applies the entries Font, LW, LC, LJ and ML of a named state dictionary in that order, straight
// to the current graphics state. Absent entries leave their setting alone, other keys are not
// looked at, and the first error stops the rest while keeping what was already applied.
ErrorNumber op_gs(PdfDoc* doc, PdfInterp* interp)
{
    const char* name = nullptr;
    PdfObject* object = nullptr;
    ERR_TRY(popName(doc, interp, &name, &object));
    PdfObject* state = nullptr;
    ErrorNumber e = PdfResources_find(doc, "ExtGState", name, &state);
    // Released after the lookup, because name was obtained from this object.
    PdfObject_release(doc, object);
    // A lookup that succeeds without finding a dictionary makes the operator a no-op and not an
    // error.
    if (e != Err_none || state == nullptr)
        return e;
    PdfGState* g = interp->gstate;
    PdfObject* entry = nullptr;
    ERR_TRY(PdfDict_get(doc, "Font", state, &entry));
    if (entry != nullptr) {
        // [font size]: the font replaces the current one.
        PdfObject *font = nullptr, *size = nullptr;
        // Size and font are both fetched before the current font is released, so an array that
        // cannot be read returns with that font still in place.
        ERR_TRY(PdfArray_get(doc, 1, entry, &size));
        ERR_TRY(PdfObject_getReal(doc, size, &g->fontSize));
        ERR_TRY(PdfArray_get(doc, 0, entry, &font));
        PdfFont_release(doc, interp);
        ERR_TRY(PdfFont_load(doc, interp, font));
    }
    ERR_TRY(PdfDict_get(doc, "LW", state, &entry));
    if (entry != nullptr)
        ERR_TRY(PdfObject_getReal(doc, entry, &g->lineWidth));
    std::int32_t v = 0;
    ERR_TRY(PdfDict_get(doc, "LC", state, &entry));
    if (entry != nullptr) {
        ERR_TRY(PdfObject_getInt(doc, entry, &v));
        ERR_TRY(setCap(g, v));
    }
    ERR_TRY(PdfDict_get(doc, "LJ", state, &entry));
    if (entry != nullptr) {
        ERR_TRY(PdfObject_getInt(doc, entry, &v));
        ERR_TRY(setJoin(g, v));
    }
    ERR_TRY(PdfDict_get(doc, "ML", state, &entry));
    if (entry != nullptr)
        ERR_TRY(PdfObject_getReal(doc, entry, &g->miterLimit));
    return Err_none;
}

// ---- Paths ----------------------------------------------------------------------------------

ErrorNumber op_m(PdfDoc* doc, PdfInterp* interp)
{
    float p[2];
    ERR_TRY(popNumbers(doc, interp, p, 2));
    // The current point is kept in user space, apart from the device coordinates given to the
    // path, because v uses it as a control point, which curve then transforms. The start is
    // remembered too, for closeSubpath to return to.
    interp->gstate->x = interp->startX = p[0];
    interp->gstate->y = interp->startY = p[1];
    std::int32_t x, y;
    devicePoint(interp, p[0], p[1], &x, &y);
    return GfxPath_moveTo(interp->path, x, y);
}

ErrorNumber op_l(PdfDoc* doc, PdfInterp* interp)
{
    float p[2];
    ERR_TRY(popNumbers(doc, interp, p, 2));
    interp->gstate->x = p[0];
    interp->gstate->y = p[1];
    std::int32_t x, y;
    devicePoint(interp, p[0], p[1], &x, &y);
    return GfxPath_lineTo(interp->path, x, y);
}

// Shared by c, v and y, which differ in how they fill p: two control points and the end point, as
// x,y pairs in user space. The end point becomes the current point, so a following v starts from
// it.
ErrorNumber curve(PdfInterp* interp, const float* p)
{
    std::int32_t d[6];
    for (int i = 0; i < 3; ++i)
        devicePoint(interp, p[2 * i], p[2 * i + 1], &d[2 * i], &d[2 * i + 1]);
    interp->gstate->x = p[4];
    interp->gstate->y = p[5];
    return GfxPath_curveTo(interp->path, d[0], d[1], d[2], d[3], d[4], d[5]);
}

ErrorNumber op_c(PdfDoc* doc, PdfInterp* interp)
{
    float p[6];
    ERR_TRY(popNumbers(doc, interp, p, 6));
    return curve(interp, p);
}

ErrorNumber op_v(PdfDoc* doc, PdfInterp* interp)
{
    float q[4];
    ERR_TRY(popNumbers(doc, interp, q, 4));
    // v gives no first control point: the current point stands in for it. After "0 0 m", "10 10 20
    // 0 v" draws the same curve as "0 0 10 10 20 0 c".
    float p[6] = {interp->gstate->x, interp->gstate->y, q[0], q[1], q[2], q[3]};
    return curve(interp, p);
}

ErrorNumber op_y(PdfDoc* doc, PdfInterp* interp)
{
    float q[4];
    ERR_TRY(popNumbers(doc, interp, q, 4));
    // y gives no second control point: the end point is used twice. "5 10 20 0 y" is the same
    // curve as "5 10 20 0 20 0 c".
    float p[6] = {q[0], q[1], q[2], q[3], q[2], q[3]};
    return curve(interp, p);
}

// Moves the current point back to the start of the subpath. The path's error is deferred to the
// document and not returned, so the s, b and b* operators still go on to paint.
void closeSubpath(PdfDoc* doc, PdfInterp* interp)
{
    interp->gstate->x = interp->startX;
    interp->gstate->y = interp->startY;
    PdfDoc_deferError(doc, GfxPath_close(interp->path));
}

ErrorNumber op_h(PdfDoc* doc, PdfInterp* interp)
{
    closeSubpath(doc, interp);
    return Err_none;
}

ErrorNumber op_re(PdfDoc* doc, PdfInterp* interp)
{
    float r[4];
    ERR_TRY(popNumbers(doc, interp, r, 4));
    interp->gstate->x = r[0];
    interp->gstate->y = r[1];
    GfxRect rect{};
    // The width and height are turned into the opposite corner before the transform: "10 20 30 40
    // re" transforms (10,20) and (40,60).
    devicePoint(interp, r[0], r[1], &rect.x0, &rect.y0);
    devicePoint(interp, r[0] + r[2], r[1] + r[3], &rect.x1, &rect.y1);
    return GfxPath_addRect(interp->path, &rect);
}

// One body for all the painting operators, chosen by the table. Closing has to come before the
// paint so that the final edge is part of the stroke. Rule is passed as 0 where nothing is filled,
// and n runs it with stroke and fill both off.
template <bool Close, bool Stroke, bool Fill, int Rule>
ErrorNumber paint(PdfDoc* doc, PdfInterp* interp)
{
    if (Close)
        closeSubpath(doc, interp);
    return PdfPaint_path(doc, interp, Stroke, Fill, Rule);
}

// Nothing is clipped yet: the mode is recorded and the table moves to S_clip, where path building,
// the painting operators and BX/EX are what it accepts. The path can thus still grow before an
// operator such as n ends it.
ErrorNumber op_W(PdfDoc*, PdfInterp* interp)
{
    interp->clipMode = PdfClip_nonZero;
    return Err_none;
}

ErrorNumber op_Wstar(PdfDoc*, PdfInterp* interp)
{
    interp->clipMode = PdfClip_evenOdd;
    return Err_none;
}

// ---- Colour -------------------------------------------------------------------------------------

template <bool Stroke>
ErrorNumber op_space(PdfDoc* doc, PdfInterp* interp)
{
    PdfObject* o = pop(interp);
    if (o == nullptr)
        return Err_pdfTooFewOperands;
    PdfColour* c = Stroke ? &interp->gstate->stroke : &interp->gstate->fill;
    ErrorNumber e = PdfColour_parseSpace(doc, c, o);
    PdfObject_release(doc, o);
    return e;
}

// Hands over the whole stack, bottom first, with its count, so the colour code decides how many
// operands are right for the space. The operands are freed here even when it fails.
ErrorNumber popColour(PdfDoc* doc, PdfInterp* interp, PdfColour* colour)
{
    ErrorNumber e = PdfColour_setFromOperands(doc, colour, interp->operandCount, interp->operands);
    freeOperands(doc, interp);
    return e;
}

template <bool Stroke>
ErrorNumber op_components(PdfDoc* doc, PdfInterp* interp)
{
    return popColour(doc, interp, Stroke ? &interp->gstate->stroke : &interp->gstate->fill);
}

template <bool Stroke, int Space>
ErrorNumber op_device(PdfDoc* doc, PdfInterp* interp)
{
    // Indexed by the Space argument in the table: 0 for G and g, 1 for RG and rg, 2 for K and k.
    static constexpr const char* k_names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
    PdfColour* c = Stroke ? &interp->gstate->stroke : &interp->gstate->fill;
    // The space is set, then as many components as there are operands.
    ERR_TRY(PdfColour_setSpaceByName(doc, c, k_names[Space]));
    return popColour(doc, interp, c);
}

// ---- XObjects and inline images --------------------------------------------------------------

ErrorNumber op_Do(PdfDoc* doc, PdfInterp* interp)
{
    const char* name = nullptr;
    PdfObject* object = nullptr;
    ERR_TRY(popName(doc, interp, &name, &object));
    // The form or image is run while the name's object is still held, and the object is released
    // afterwards whatever the outcome. A form runs its content through a nested
    // PdfContent_runStream, so this call can come back into PdfContent_loop.
    ErrorNumber e = PdfXObject_do(doc, interp, name);
    PdfObject_release(doc, object);
    return e;
}

// ID: the inline dictionary's operands become the image's dictionary and
// the image data is read up to its EI, decoded and painted.
ErrorNumber op_ID(PdfDoc* doc, PdfInterp* interp)
{
    // BI emptied the stack, so what lies on it now is the keys and values read since. They share
    // the limit of PdfInterp_maxOperands with ordinary operands, which allows 50 pairs.
    return PdfImage_drawInline(doc, interp);
}

// ---- The table ----------------------------------------------------------------------------------

constexpr Row k_rows[] = {
    {"q", op_q, PAGE | PATH, 0},
    {"Q", op_Q, PAGE, 0},
    {"cm", op_cm, PAGE, 0},
    {"w", op_w, PAGE | PATH | TEXT, 0},
    {"J", op_J, PAGE | TEXT, 0},
    {"j", op_j, PAGE | TEXT, 0},
    {"M", op_M, PAGE | TEXT, 0},
    {"d", op_d, PAGE | TEXT, 0},
    {"ri", ignored<1>, PAGE | TEXT, 0},
    {"i", op_i, PAGE | TEXT, 0},
    {"gs", op_gs, PAGE | TEXT, 0},
    {"m", op_m, PAGE | PATH | CLIP, S_path},
    {"l", op_l, PATH | CLIP, 0},
    {"c", op_c, PATH | CLIP, 0},
    {"v", op_v, PATH | CLIP, 0},
    {"y", op_y, PATH | CLIP, 0},
    {"h", op_h, PATH | CLIP, 0},
    {"re", op_re, PAGE | PATH | CLIP, S_path},
    {"S", paint<false, true, false, 0>, PATH | CLIP, S_page},
    {"s", paint<true, true, false, 0>, PATH | CLIP, S_page},
    {"f", paint<false, false, true, PdfPaint_nonZero>, PATH | CLIP, S_page},
    {"F", paint<false, false, true, PdfPaint_nonZero>, PATH | CLIP, S_page},
    {"f*", paint<false, false, true, PdfPaint_evenOdd>, PATH | CLIP, S_page},
    {"B", paint<false, true, true, PdfPaint_nonZero>, PATH | CLIP, S_page},
    {"B*", paint<false, true, true, PdfPaint_evenOdd>, PATH | CLIP, S_page},
    {"b", paint<true, true, true, PdfPaint_nonZero>, PATH | CLIP, S_page},
    {"b*", paint<true, true, true, PdfPaint_evenOdd>, PATH | CLIP, S_page},
    {"n", paint<false, false, false, 0>, PAGE | PATH | CLIP, S_page},
    {"W", op_W, PAGE | PATH, S_clip},
    {"W*", op_Wstar, PAGE | PATH, S_clip},
    {"CS", op_space<true>, PAGE | PATH | TEXT, 0},
    {"cs", op_space<false>, PAGE | PATH | TEXT, 0},
    {"SC", op_components<true>, PAGE | PATH | TEXT, 0},
    {"SCN", op_components<true>, PAGE | PATH | TEXT, 0},
    {"sc", op_components<false>, PAGE | PATH | TEXT, 0},
    {"scn", op_components<false>, PAGE | TEXT, 0},
    {"G", op_device<true, 0>, PAGE | PATH | TEXT, 0},
    {"g", op_device<false, 0>, PAGE | PATH | TEXT, 0},
    {"RG", op_device<true, 1>, PAGE | PATH | TEXT, 0},
    {"rg", op_device<false, 1>, PAGE | PATH | TEXT, 0},
    {"K", op_device<true, 2>, PAGE | PATH | TEXT, 0},
    {"k", op_device<false, 2>, PAGE | PATH | TEXT, 0},
    {"sh", ignored<1>, PAGE, 0},
    {"BT", PdfText_BT, PAGE, S_text},
    {"ET", PdfText_ET, TEXT, S_page},
    {"Tc", PdfText_Tc, PAGE | TEXT, 0},
    {"Tw", PdfText_Tw, PAGE | TEXT, 0},
    {"Tz", PdfText_Tz, PAGE | TEXT, 0},
    {"TL", PdfText_TL, PAGE | TEXT, 0},
    {"Tf", PdfText_Tf, PAGE | TEXT, 0},
    {"Tr", PdfText_Tr, PAGE | TEXT, 0},
    {"Ts", PdfText_Ts, PAGE | TEXT, 0},
    {"Td", PdfText_Td, TEXT, 0},
    {"TD", PdfText_TD, TEXT, 0},
    {"Tm", PdfText_Tm, TEXT, 0},
    {"T*", PdfText_Tstar, TEXT, 0},
    {"Tj", PdfText_Tj, TEXT, 0},
    {"TJ", PdfText_TJ, TEXT, 0},
    {"'", PdfText_quote, TEXT, 0},
    {"\"", PdfText_quote2, TEXT, 0},
    {"Do", op_Do, PAGE, 0},
    {"BI", ignored<0>, PAGE, S_inline},
    {"ID", op_ID, INLINE, S_page},
    {"BMC", ignored<1>, PAGE | TEXT, 0},
    {"BDC", ignored<2>, PAGE | TEXT, 0},
    {"EMC", ignored<0>, PAGE | TEXT, 0},
    {"MP", ignored<1>, PAGE | TEXT, 0},
    {"DP", ignored<2>, PAGE | TEXT, 0},
    {"BX", nothing, ALL, 0},
    {"EX", nothing, ALL, 0},
    {"d0", ignored<2>, PAGE, 0},
    {"d1", ignored<6>, PAGE, 0},
};
// Row numbers are stored in the int8_t entries of PdfInterp::operatorRow, with -1 for none, so the
// table must not grow beyond 128 rows without widening them.
static_assert(sizeof k_rows / sizeof k_rows[0] == 72);

// Puts the corner of the box that is at the top left after rotation on the origin, with x growing
// to the right from 0 and y running down the page into negative values. For a box of 0 0 612 792
// without rotation, the point (72,720) goes to x = 65536 and y = (720-792)*65536/72 = -65536.
void initialCtm(PdfGState* g, const float box[4], std::int32_t rotate)
{
    // One PDF unit (1/72 inch) in 1/65536 inch.
    const float K = 65536.0f / 72.0f;
    float llx = box[0], lly = box[1], urx = box[2], ury = box[3];
    float m[6] = {0, 0, 0, 0, 0, 0};
    // Each quarter turn is also accepted as its negative equivalent. Values outside these three
    // pairs, such as 0, 360 or 45, take the last branch and give an upright page.
    if (rotate == 90 || rotate == -270) {
        // x' = K*(y-lly) and y' = -K*(x-llx): the lower left corner of the box becomes the top
        // left of the page.
        m[1] = -K;
        m[2] = K;
        m[4] = -K * lly;
        m[5] = K * llx;
    } else if (rotate == 270 || rotate == -90) {
        m[1] = K;
        m[2] = -K;
        m[4] = K * ury;
        m[5] = -K * urx;
    } else if (rotate == 180 || rotate == -180) {
        m[0] = m[3] = -K;
        m[4] = K * urx;
        m[5] = K * lly;
    } else {
        m[0] = m[3] = K;
        m[4] = -K * llx;
        m[5] = -K * ury;
    }
    setCtm(g, m);
}

}  // namespace

// ---- Public entries ---------------------------------------------------------------------

std::uint32_t PdfMatrix_classify(const float m[6])
{
    // The float epsilon, 2^-23: a smaller entry counts as zero, and its term is then skipped when
    // points are transformed.
    const float t = 1.1920929e-7f;
    std::uint32_t c = 0;
    // The unit bit needs both diagonal entries to be 1, otherwise the general scale bit is set,
    // and never both. Example: {1,0,0,1,5,0} gives 16+2 = 18, {2,0,0,1,0,0} gives 32, and a pure
    // quarter turn has a zero diagonal and gives 8 alone.
    if (std::fabs(m[0]) > t || std::fabs(m[3]) > t)
        c |= std::fabs(m[0] - 1) < t && std::fabs(m[3] - 1) < t ? PdfMatrix_unitScale : PdfMatrix_scale;
    if (std::fabs(m[1]) > t || std::fabs(m[2]) > t)
        c |= PdfMatrix_rotation;
    if (std::fabs(m[4]) > t || std::fabs(m[5]) > t)
        c |= PdfMatrix_translation;
    return c;
}

void PdfGState_transformPoint(const PdfGState* g, float x, float y, float* outX, float* outY)
{
    const float* m = g->ctm;
    // The sum is built from the parts the class names. The rotation terms are added to the scale
    // terms and do not replace them, so a skewed matrix with all four entries in use comes out
    // whole.
    float rx = 0, ry = 0;
    if (g->ctmClass & PdfMatrix_translation) {
        rx = m[4];
        ry = m[5];
    }
    if (g->ctmClass & PdfMatrix_scale) {
        rx += m[0] * x;
        ry += m[3] * y;
    } else if (g->ctmClass & PdfMatrix_unitScale) {
        rx += x;
        ry += y;
    }
    if (g->ctmClass & PdfMatrix_rotation) {
        rx += m[2] * y;
        ry += m[1] * x;
    }
    *outX = rx;
    *outY = ry;
}

ErrorNumber PdfInterp_create(PdfDoc* doc, Umo_Node* page, const float box[4], std::int32_t rotate, PdfInterp** out)
{
    *out = nullptr;
    // Zeroed memory supplies the starting values not set below: empty operand stack, no floor, no
    // pending clip, no form running, style caches unset. The graphics state relies on the same for
    // its null font, null saved link and clip count.
    auto* interp = static_cast<PdfInterp*>(Heap_calloc(1, sizeof(PdfInterp)));
    if (interp == nullptr)
        return Err_outOfMemory;
    auto* g = static_cast<PdfGState*>(Heap_calloc(1, sizeof(PdfGState)));
    // The path is created only once the state exists, so a single check covers both allocations
    // and the cleanup has just g and interp to free.
    ErrorNumber e = g == nullptr ? Err_outOfMemory : GfxPath_create(&interp->path, 0x10000);
    if (e != Err_none) {
        Heap_free(g);
        Heap_free(interp);
        return e;
    }
    g->fill = g->stroke = PdfColour_defaultGray();
    g->lineWidth = 1.0f;
    g->miterLimit = 10.0f;
    g->flatness = 1.0f;
    g->horizontalScaling = 1.0f;
    initialCtm(g, box, rotate);
    interp->gstate = g;
    interp->page = page;
    RecordedPaths_init(&interp->paths);
    interp->paint = RecordedPaint_default();
    interp->paint.words[RecordedPaint_fill] = 0xFFFFFFFFu;
    interp->paint.words[RecordedPaint_stroke] = 0xFFFFFFFFu;
    interp->paint.words[RecordedPaint_width] = 0x10000;
    // 0xA0000 is 10 times 65536, matching the miterLimit of 10 set in the graphics state above.
    interp->paint.words[RecordedPaint_miterLimit] = 0xA0000;
    PdfText_init(&interp->text);
    // Filling bytes with -1 works because the entries are int8_t; each keyword without a row keeps
    // that value and is treated as out of place by the loop.
    std::memset(interp->operatorRow, -1, sizeof interp->operatorRow);
    for (std::size_t i = 0; i < sizeof k_rows / sizeof k_rows[0]; ++i) {
        // The lexer already turns an operator into a keyword index, so the names are matched once
        // here and each dispatch is then an array lookup. A name the lexer does not know, or an
        // index past the array, gets no entry.
        int k = PdfLexer_lookupKeyword(k_rows[i].name, std::strlen(k_rows[i].name));
        if (k >= 0 && k < static_cast<int>(sizeof interp->operatorRow))
            interp->operatorRow[k] = static_cast<std::int8_t>(i);
    }
    // Runs last because it works on the interpreter with its state, path and paint in place.
    e = PdfPaint_setupPage(doc, interp);
    if (e != Err_none) {
        GfxPath_free(interp->path);
        Heap_free(g);
        Heap_free(interp);
        return e;
    }
    *out = interp;
    return Err_none;
}

void PdfInterp_destroy(PdfDoc* doc, PdfInterp* interp)
{
    if (interp == nullptr)
        return;
    // Comes before anything is freed, since flushing still needs the batched paths, the text run
    // and the graphics state. There is no return value to carry its error, so it is deferred to
    // the document.
    PdfDoc_deferError(doc, PdfPaint_finish(doc, interp));
    RecordedPaths_free(&interp->paths);
    GfxPath_free(interp->path);
    // Frees the whole chain, including states left by a q without its Q. Each level is made
    // current in turn because PdfFont_release acts on the interpreter's current state.
    while (interp->gstate != nullptr) {
        PdfGState* g = interp->gstate;
        PdfFont_release(doc, interp);
        interp->gstate = g->saved;
        Heap_free(g);
    }
    PdfText_free(&interp->text);
    freeOperands(doc, interp);
    Heap_free(interp);
}

ErrorNumber PdfContent_loop(PdfDoc* doc, PdfInterp* interp)
{
    // Local to this call: a nested stream starts in S_page, and the state of the stream that
    // called it is untouched when it returns. The operand stack, in contrast, belongs to the
    // interpreter and is shared.
    int state = S_page;
    std::uint32_t n = 0;
    for (;;) {
        PdfObject* object = nullptr;
        ERR_TRY(PdfObject_read(doc, interp->lexer, &object));
        // No object and no error is the normal end of the content. Operands still waiting for an
        // operator are freed by PdfContent_runStream.
        if (object == nullptr)
            return Err_none;
        if (object->kind != PdfKind_operator) {
            // The object is not on the stack yet, so it has to be released here; those already
            // stacked are freed by PdfContent_runStream.
            if (interp->operandCount >= PdfInterp_maxOperands) {
                PdfObject_release(doc, object);
                return Err_pdfOperandStackFull;
            }
            interp->operands[interp->operandCount++] = object;
            continue;
        }
        int k = object->value.integer;
        int rowIndex = k >= 0 && k < static_cast<int>(sizeof interp->operatorRow) ? interp->operatorRow[k] : -1;
        ErrorNumber result = Err_none;
        // Example: l has the mask PATH | CLIP = 4+8 = 12, and in S_page the bit is 2, so 12 & 2 is
        // 0 and a line without a preceding m is dropped. Keywords without a row take the same way
        // out.
        if (rowIndex >= 0 && (k_rows[rowIndex].mask & bit(state)) != 0) {
            const Row& row = k_rows[rowIndex];
            result = row.handler(doc, interp);
            if (row.next != 0)
                state = row.next;
            // Leftover operands are an error even when the handler succeeded: "1 2 3 m" uses 2 and
            // 3 and leaves 1. The handler's own result goes to the deferred error first, as the
            // returned code is replaced.
            if (interp->operandCount > 0) {
                PdfDoc_deferError(doc, result);
                freeOperands(doc, interp);
                result = Err_pdfOperandsLeft;
            }
        } else {
            // An operator out of place is dropped with its operands.
            freeOperands(doc, interp);
            // Whatever the state was, it falls back to S_page, and this is not an error: the
            // stream goes on with the next operator.
            state = S_page;
        }
        PdfObject_release(doc, object);
        // n counts operators, not operands, so the thread yields at the first one and then at the
        // 33rd, the 65th and so on.
        if (n % 32 == 0)
            Pal_yield(doc->ctx);
        ++n;
        // Asked after each operator, but only when it succeeded, so that a stop request does not
        // hide a real error.
        if (result == Err_none)
            result = PalThread_stopRequested(doc->ctx);
        // The first error ends this stream; the rest of its content is not read.
        if (result != Err_none)
            return result;
    }
}

ErrorNumber PdfContent_runStream(PdfLexer* lexer, PdfDoc* doc, PdfInterp* interp, const float* matrix,
                                 const float* box, PdfObject* resources)
{
    // The lexer and the floor belong to the stream that is calling. Both are put back before
    // returning, as its loop goes on reading through interp->lexer.
    PdfLexer* outer = interp->lexer;
    interp->lexer = lexer;
    PdfGState* outerFloor = interp->floor;
    PdfGState* base = nullptr;
    // From here on errors are carried in e and not returned early, so that the steps at the end,
    // which undo the resources, the states and the lexer, run on every path.
    ErrorNumber e = Err_none;
    // With neither matrix nor box no state is saved: the stream works directly on the caller's
    // state, its changes remain afterwards, and the floor stays that of the caller.
    if (matrix != nullptr || box != nullptr) {
        e = saveState(interp);
        if (e == Err_none)
            base = interp->gstate;
        // The matrix is applied before the box is transformed, so the box is taken in the stream's
        // own coordinates.
        if (e == Err_none && matrix != nullptr)
            concat(interp->gstate, matrix);
        if (e == Err_none && box != nullptr) {
            // The box clips what the stream draws: a path of its own, made
            // and consumed while the current path and clip mode wait.
            GfxPath* keptPath = interp->path;
            int keptMode = interp->clipMode;
            GfxPath* clip = nullptr;
            e = GfxPath_create(&clip, 0x10000);
            if (e == Err_none) {
                GfxRect rect{};
                devicePoint(interp, box[0], box[1], &rect.x0, &rect.y0);
                devicePoint(interp, box[2], box[3], &rect.x1, &rect.y1);
                e = GfxPath_addRect(clip, &rect);
            }
            if (e == Err_none) {
                // For a single rectangle the even-odd and non-zero rules cover the same area.
                interp->clipMode = PdfClip_evenOdd;
                e = PdfPaint_openClip(doc, interp, clip);
            } else {
                // Reached when the path was never handed to PdfPaint_openClip, which otherwise
                // takes it over.
                GfxPath_free(clip);
            }
            interp->path = keptPath;
            interp->clipMode = keptMode;
        }
    }
    bool pushed = false;
    if (e == Err_none) {
        e = PdfResources_push(doc, resources);
        // Null resources need no matching pop, so the flag is set only when something was really
        // pushed.
        pushed = e == Err_none && resources != nullptr;
    }
    if (e == Err_none) {
        // The stream's Q cannot restore past the state it started in.
        if (base != nullptr)
            interp->floor = base;
        e = PdfContent_loop(doc, interp);
        // Must be reset before the unwinding below: restoreState refuses to pop the floor and
        // would leave the current state as it is, so the loop down to base->saved would never end.
        interp->floor = outerFloor;
    }
    if (pushed)
        PdfResources_pop(doc);
    // Also clears what an error or a trailing operand left, so that it does not reach the next
    // operator of the calling stream.
    freeOperands(doc, interp);
    if (base != nullptr) {
        // Back to the state before the stream, closing the clips of every
        // level it left open (a stream with more q than Q) and its own.
        ErrorNumber back = Err_none;
        const PdfGState* below = base->saved;
        // Example: after "q q Q" one state lies above base, so the loop runs twice, once for that
        // state and once for base itself.
        while (interp->gstate != below) {
            ErrorNumber r = restoreState(doc, interp);
            if (back == Err_none)
                back = r;
        }
        // An error of the stream itself takes precedence; one from closing the clips is reported
        // only when the run succeeded.
        if (e == Err_none)
            e = back;
    }
    interp->lexer = outer;
    return e;
}
