// PDF text operators, the string painter and the glyph-run emitter.
#include "pdf/pdf_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "fonts/font_engine.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_colour.h"
#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_font.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_paint.h"
#include "pdf/pdf_type3.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// ---- Operands ----

PdfObject* pop(PdfInterp* interp)
{
    // Ownership of the popped object passes to the caller, who must release it. An empty stack
    // gives null instead of an error, so the callers turn null into Err_pdfTooFewOperands
    // themselves.
    return interp->operandCount == 0 ? nullptr : interp->operands[--interp->operandCount];
}

// The target is set to 0 before anything is popped, so a missing or non-numeric operand still
// overwrites it. Operators that pass a graphics-state field directly are left with 0 there; those
// that must keep the old value on failure pop into a local first.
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

ErrorNumber popNumbers(PdfDoc* doc, PdfInterp* interp, float* out, int n)
{
    // The last operand is on top of the stack, so the array is filled from its end: with 3 5
    // pushed, out[1] becomes 5 and then out[0] becomes 3. Operands popped before a failure stay
    // consumed.
    for (int i = n - 1; i >= 0; --i)
        ERR_TRY(popNumber(doc, interp, &out[i]));
    return Err_none;
}

ErrorNumber expectNone(PdfDoc* doc, PdfInterp* interp)
{
    // The count is taken before the loop empties the stack, because it alone decides the result.
    // The stack is empty on return in both cases.
    std::uint32_t had = interp->operandCount;
    while (interp->operandCount > 0)
        PdfObject_release(doc, pop(interp));
    return had > 0 ? ErrorNumber{Err_pdfOperandsLeft} : Err_none;
}

// Truncates to an integer, saturating.
std::int32_t toInt(double v)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here;
    // it becomes 0, while values at or below the minimum saturate.
    if (!(v > -2147483648.0))
        return v != v ? 0 : INT32_MIN;
    // Casting an out-of-range double to an integer is undefined behaviour, so the upper bound is
    // cut off before the cast below.
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

void identity(double m[6])
{
    m[0] = m[3] = 1;
    m[1] = m[2] = m[4] = m[5] = 0;
}

// Tlm moved by (tx, ty) in its own space; Tm = Tlm.
void moveLine(PdfTextState* t, double tx, double ty)
{
    // With tlm = [2 0 0 2 10 20] and a move of (3, 4), the origin becomes 3*2 + 4*0 + 10 = 16 and
    // 3*0 + 4*2 + 20 = 28. The four scale and slant terms stay as they are, so successive moves
    // add up in the same line space.
    double* l = t->tlm;
    l[4] = tx * l[0] + ty * l[2] + l[4];
    l[5] = tx * l[1] + ty * l[3] + l[5];
    std::memcpy(t->tm, t->tlm, sizeof t->tm);
}

// ---- Style nodes ----

ErrorNumber appendStyle(PdfDoc* doc, PdfInterp* interp, std::uint32_t id, std::uint16_t type, std::intptr_t a,
                        std::intptr_t b)
{
    Umo_PropertyValue value{id, type, 0, {a, b}};
    return Umo_Node_createStyle(doc->document, interp->page, Umo_Insert_lastChild, nullptr, &value);
}

// A style node whose value owns payload (a text or a six-word block): the
// node is made empty and takes the payload once it is in place, so that the
// payload is freed exactly once whatever fails.
ErrorNumber appendOwned(PdfDoc* doc, PdfInterp* interp, std::uint32_t id, std::uint16_t type, void* payload,
                        std::intptr_t length)
{
    Umo_PropertyValue value{id, type, 0, {0, length}};
    Umo_Node* made = nullptr;
    ErrorNumber e = Umo_Node_createStyle(doc->document, interp->page, Umo_Insert_lastChild, &made, &value);
    // The reference is wrapped before the error check so that every return path releases it. The
    // lock guard below is declared later and is therefore destroyed first, ending the lock before
    // the reference goes.
    const Umo_NodeRef node(made, Umo_NodeReleaser{doc->document});
    if (e != Err_none) {
        // The payload belongs to this function from the moment of the call, so it is freed here
        // and a caller must not free it after an error.
        Heap_free(payload);
        return e;
    }
    Umo_WriteLockGuard lock;
    lock.lockWait(doc->document);
    Umo_Node_propertyPayload(node.get())->data[0] = reinterpret_cast<std::intptr_t>(payload);
    return Err_none;
}

// The keyword travels in the value's type field, with both data words 0. The cache holds the last
// keyword emitted and changes only after the node exists, so a failed attempt is made again next
// time.
ErrorNumber emitKeyword(PdfDoc* doc, PdfInterp* interp, std::uint32_t id, std::int32_t keyword, std::int32_t* cache)
{
    if (*cache == keyword)
        return Err_none;
    // Characters already gathered belong to the old style, so their node has to be appended before
    // the style node. Every style change in the text code keeps this order.
    ERR_TRY(PdfText_flushRun(doc, interp));
    ERR_TRY(appendStyle(doc, interp, id, static_cast<std::uint16_t>(keyword), 0, 0));
    *cache = keyword;
    return Err_none;
}

ErrorNumber emitFamily(PdfDoc* doc, PdfInterp* interp, const char16_t* name)
{
    PdfTextState* t = &interp->text;
    // Two equal names end here. A null name always goes on: it clears the remembered family and
    // closes the open run, but appends no style node.
    if (t->family != nullptr && name != nullptr && UStr_compare(t->family, name) == 0)
        return Err_none;
    char16_t* copy = nullptr;
    if (name != nullptr) {
        // The new copy is made before the old family is freed, so running out of memory leaves the
        // remembered name intact.
        copy = UStr_dup(name);
        if (copy == nullptr)
            return Err_outOfMemory;
    }
    Heap_free(t->family);
    t->family = copy;
    ERR_TRY(PdfText_flushRun(doc, interp));
    if (name == nullptr)
        return Err_none;
    // The node owns its text.
    char16_t* value = UStr_dup(name);
    // This second copy goes to the node, while t->family keeps the first for later comparisons.
    // Sharing one buffer would free it twice.
    if (value == nullptr)
        return Err_outOfMemory;
    return appendOwned(doc, interp, UmoProp_fontFamily, UmoType_text, value,
                       static_cast<std::intptr_t>(UStr_len(value)));
}

ErrorNumber emitFontStyles(PdfDoc* doc, PdfInterp* interp)
{
    PdfTextState* t = &interp->text;
    const PdfFont* font = interp->gstate->font;
    // A shortcut by pointer: while the same font object stays selected, none of its four styles is
    // compared again. The font must not be null here; PdfText_showString turns away a missing font
    // before any drawing starts.
    if (font == t->styledFont)
        return Err_none;
    t->styledFont = font;
    ERR_TRY(emitFamily(doc, interp, font->families));
    ERR_TRY(emitKeyword(doc, interp, UmoProp_fontWeight, font->weightKeyword, &t->weightKeyword));
    ERR_TRY(emitKeyword(doc, interp, UmoProp_fontVariant, font->variantKeyword, &t->variantKeyword));
    return emitKeyword(doc, interp, UmoProp_fontStyle, font->styleKeyword, &t->styleKeyword);
}

// The text run: colour, size, font styles, transform, spacing, position,
// then the characters at (x, y) (y downward).
ErrorNumber emitRun(PdfDoc* doc, PdfInterp* interp, const char16_t* text, std::uint32_t length, double size,
                    bool transformed, const std::int32_t* transform, double letterSpacing, double wordSpacing,
                    double x, double y)
{
    PdfTextState* t = &interp->text;
    // Pending paths go into the page before any text style or run, which keeps the painting order
    // of the content stream.
    ERR_TRY(PdfPaint_flushPaths(doc, interp));
    std::uint8_t rgba[4];
    PdfColour_toRgba(&interp->gstate->fill, rgba);
    // colourSet is needed beside the comparison because the remembered colour starts as four zero
    // bytes, which would otherwise pass for a colour already emitted.
    if (!t->colourSet || std::memcmp(rgba, t->colour, 4) != 0) {
        ERR_TRY(PdfText_flushRun(doc, interp));
        // The word starts at 0 because only four bytes are copied in; on a platform with 8-byte
        // pointers the rest would be indeterminate.
        std::intptr_t word = 0;
        std::memcpy(&word, rgba, 4);
        ERR_TRY(appendStyle(doc, interp, UmoProp_color, UmoType_colour, word, 0));
        std::memcpy(t->colour, rgba, 4);
        t->colourSet = true;
    }
    // Compared as the untruncated double, although the node receives the integer, so two sizes
    // that differ only in their fraction still close the run.
    if (size != t->fontSize) {
        ERR_TRY(PdfText_flushRun(doc, interp));
        ERR_TRY(appendStyle(doc, interp, UmoProp_fontSize, UmoType_length, toInt(size), 0));
        t->fontSize = size;
    }
    ERR_TRY(emitFontStyles(doc, interp));
    ERR_TRY(PdfText_setTransform(doc, interp, transformed, transform));
    ERR_TRY(TextStream_setSpacing(&t->run, toInt(wordSpacing), toInt(letterSpacing)));
    ERR_TRY(PdfPaint_position(doc, interp, 0, 0));
    // Set only after all the steps above, since any of them that calls PdfText_flushRun clears the
    // flag. Without it the characters added next would never be turned into a node.
    t->runOpen = true;
    return TextStream_addText(&t->run, toInt(x), toInt(y), text, length);
}

// Draws decoded text at the text position.
ErrorNumber draw(PdfDoc* doc, PdfInterp* interp, const char16_t* text, std::uint32_t length)
{
    const PdfGState* g = interp->gstate;
    const double* tm = interp->text.tm;
    const float* m = g->ctm;
    // The class bits tell which CTM terms matter, so the others are not read. r becomes the 2x2
    // part of the text matrix times that of the CTM: r[0] = tm[0]*m[0] + tm[1]*m[2], for instance,
    // with the second product added only under the rotation bit.
    std::uint32_t cls = g->ctmClass;
    double r[4] = {0, 0, 0, 0};
    if (cls & PdfMatrix_scale) {
        r[0] = tm[0] * m[0];
        r[1] = tm[1] * m[3];
        r[2] = tm[2] * m[0];
        r[3] = tm[3] * m[3];
    } else if (cls & PdfMatrix_unitScale) {
        r[0] = tm[0];
        r[1] = tm[1];
        r[2] = tm[2];
        r[3] = tm[3];
    }
    if (cls & PdfMatrix_rotation) {
        r[0] += tm[1] * m[2];
        r[1] += tm[0] * m[1];
        r[2] += tm[3] * m[2];
        r[3] += tm[2] * m[1];
    }
    // Horizontal scaling affects only the first row, the direction along the line. The rise below
    // uses the second row and is therefore untouched by it.
    double tz = g->horizontalScaling;
    r[0] *= tz;
    r[1] *= tz;
    double x = r[2] * g->rise, y = r[3] * g->rise;
    // The origin is the rise offset plus the text position mapped through the CTM, gathered term
    // by term under the same class bits as r.
    if (cls & PdfMatrix_translation) {
        x += m[4];
        y += m[5];
    }
    if (cls & PdfMatrix_rotation) {
        x += tm[5] * m[2];
        y += tm[4] * m[1];
    }
    if (cls & PdfMatrix_scale) {
        x += tm[4] * m[0];
        y += tm[5] * m[3];
    } else if (cls & PdfMatrix_unitScale) {
        x += tm[4];
        y += tm[5];
    }
    double tfs = g->fontSize;
    // Upright text with equal positive scale on both axes needs no transform. An identity text
    // matrix under a CTM scale of 2 gives r = (2, 0, 0, 2), so size 12 is emitted as 24 with
    // spacings doubled. A horizontal scaling of 0.5 makes r[0] differ from r[3] and takes the
    // transform route, as does a mirrored axis.
    bool uniform = r[1] == 0 && r[2] == 0 && r[0] == r[3] && r[0] > 0;
    if (uniform)
        return emitRun(doc, interp, text, length, r[0] * tfs, false, nullptr, r[0] * g->charSpacing,
                       r[0] * g->wordSpacing, x, -y);
    // Turned, slanted or unevenly scaled text: the glyphs are drawn at one
    // document unit per 16.16 unit of the run's transform, which carries
    // the text matrix (with Tz) times the CTM and the font size but not the
    // origin, so that each run turns about its own origin.
    std::int32_t words[6] = {toInt(r[0] * tfs), toInt(r[1] * tfs), toInt(r[2] * tfs), toInt(r[3] * tfs), 0, 0};
    // The font size is already inside the transform, so spacings are converted to fractions of
    // that size at 65536 per em: size 12 and character spacing 3 give 3 * 65536 / 12 = 16384, a
    // quarter of an em. Size 0 would divide by zero, hence the guard.
    double perUnit = tfs != 0 ? 65536.0 / tfs : 0;
    return emitRun(doc, interp, text, length, 65536.0, true, words, g->charSpacing * perUnit,
                   g->wordSpacing * perUnit, x, -y);
}

// Moves the text position down the column of vertical text by dy text
// space units (positive: downwards, along the text matrix's second row).
void moveDown(PdfTextState* t, double dy)
{
    // With an identity text matrix, dy = 9 lowers tm[5] by 9. The line matrix is not touched, so
    // the next line move still starts from the top of the column.
    t->tm[4] -= dy * t->tm[2];
    t->tm[5] -= dy * t->tm[3];
}

// The vertical presentation forms of the punctuation and brackets that
// turn or move in a column, by the character of their horizontal form.
constexpr char16_t k_verticalForms[][2] = {
    {0x2013, 0xFE32}, {0x2014, 0xFE31}, {0x2025, 0xFE30}, {0x2026, 0xFE19}, {0x3001, 0xFE11}, {0x3002, 0xFE12},
    {0x3008, 0xFE3F}, {0x3009, 0xFE40}, {0x300A, 0xFE3D}, {0x300B, 0xFE3E}, {0x300C, 0xFE41}, {0x300D, 0xFE42},
    {0x300E, 0xFE43}, {0x300F, 0xFE44}, {0x3010, 0xFE3B}, {0x3011, 0xFE3C}, {0x3014, 0xFE39}, {0x3015, 0xFE3A},
    {0x3016, 0xFE17}, {0x3017, 0xFE18}, {0xFF01, 0xFE15}, {0xFF08, 0xFE35}, {0xFF09, 0xFE36}, {0xFF0C, 0xFE10},
    {0xFF1A, 0xFE13}, {0xFF1B, 0xFE14}, {0xFF1F, 0xFE16}, {0xFF3B, 0xFE47}, {0xFF3D, 0xFE48}, {0xFF3F, 0xFE33},
    {0xFF5B, 0xFE37}, {0xFF5D, 0xFE38},
};

// A character of a column as drawn: text decoded to Unicode (no program of
// the font's own to choose vertical glyphs by CID) takes the vertical form
// of its punctuation and brackets.
char16_t verticalForm(const PdfFont* font, char16_t c)
{
    if (font->native == nullptr || font->native->encoding != PdfEncoding_cmapUnicode)
        return c;
    const auto* end = k_verticalForms + sizeof k_verticalForms / sizeof k_verticalForms[0];
    // The binary search relies on the table being sorted by its first column; a new pair has to be
    // inserted in order.
    const auto* at = std::lower_bound(k_verticalForms, end, c,
                                      [](const char16_t (&pair)[2], char16_t key) { return pair[0] < key; });
    // The search yields the first key not below c, which need not be c itself: 0x3003 lands on the
    // entry for 0x3008 and is returned unchanged, while 0x3001 becomes 0xFE11.
    return at != end && (*at)[0] == c ? (*at)[1] : c;
}

// Word spacing applies to the single-byte code 32 alone: the character it
// decodes to, when the font's CMap has such a code; 0 when it has none.
ErrorNumber oneByteSpace(const PdfFont* font, char16_t* out)
{
    *out = 0;
    const PdfNativeFont* n = font->native;
    if (n == nullptr || n->cmap == nullptr)
        return Err_none;
    const std::uint8_t window[6] = {32, 0, 0, 0, 0, 0};
    std::uint32_t cid = 0, length = 0;
    PdfCmap_lookup(n->cmap, window, &cid, &length);
    // A matched length other than 1 means that byte 32 is not a complete code in this CMap, so no
    // character may receive word spacing.
    if (length != 1)
        return Err_none;
    char16_t* text = nullptr;
    std::uint32_t count = 0;
    ErrorNumber e = PdfCmap_decode(n->cmap, n->encoding == PdfEncoding_cmapUnicode ? 1 : 0, window, 1, &text, &count);
    if (e == Err_none && count == 1)
        *out = text[0];
    Heap_free(text);
    // Only exhausted memory is passed on. Any other decoding failure just means there is no such
    // space, and the text is still shown.
    return e == Err_outOfMemory ? e : Err_none;
}

// Vertical text: each character is drawn with its horizontal origin offset
// from the pen by minus its vertical origin (half its width across and DW2
// or W2 up), then the pen moves by its vertical advance and the character
// spacing; Tz does not apply. Without drawn text only the adjustment moves
// the pen (downwards for a positive TJ number); a font size of 0 moves
// nothing.
ErrorNumber showVertical(PdfDoc* doc, PdfInterp* interp, const char16_t* text, std::uint32_t length,
                         float adjustment)
{
    const PdfGState* g = interp->gstate;
    const PdfFont* font = g->font;
    PdfTextState* t = &interp->text;
    double tfs = g->fontSize;
    double size = tfs * 4718592.0;
    // The negated test also catches NaN and negative sizes. Returning here skips the final
    // adjustment too.
    if (!(size >= 1))
        return Err_none;
    char16_t space = 0;
    if (length > 0 && g->wordSpacing != 0)
        ERR_TRY(oneByteSpace(font, &space));
    for (std::uint32_t i = 0; i < length; ++i) {
        PdfVerticalMetric m;
        PdfFont_verticalMetric(font->native, text[i], &m);
        // Only drawing and measuring use the substituted form. The metric lookup and the
        // word-space test keep the decoded character, because that is what they are keyed by.
        const char16_t shown = verticalForm(font, text[i]);
        double vx = m.originX / 1000.0 * tfs;
        // PdfFont_halfWidth is a marker and not a distance: the font gave no horizontal origin, so
        // the glyph is measured and half its width taken, replacing the value computed just above.
        if (m.originX == PdfFont_halfWidth) {
            std::int32_t box[4] = {0, 0, 0, 0};
            ERR_TRY(FontEngine_measureText(font->instance, toInt(size), 0, nullptr, 0x7FFFFFFF, &shown, 1, 0, 0,
                                           nullptr, box));
            vx = (static_cast<double>(box[2]) - box[0]) / 65536.0 / 2;
        }
        double vy = m.originY / 1000.0 * tfs;
        // draw reads its position from the text matrix, so the origin offset is written there for
        // one call and then undone. At size 10, an origin of (500, 880) gives vx = 5 and vy = 8.8,
        // and under an identity matrix the glyph is placed 5 left of and 8.8 below the pen.
        double at[2] = {t->tm[4], t->tm[5]};
        t->tm[4] -= vx * t->tm[0] + vy * t->tm[2];
        t->tm[5] -= vx * t->tm[1] + vy * t->tm[3];
        ErrorNumber e = draw(doc, interp, &shown, 1);
        t->tm[4] = at[0];
        t->tm[5] = at[1];
        // Checked only after the pen is restored, so a failed draw does not leave the offset in
        // the text matrix.
        ERR_TRY(e);
        const double spacing = g->charSpacing + (space != 0 && text[i] == space ? g->wordSpacing : 0);
        // The advance is signed along the upward axis. At size 10, an advance of -1000 with
        // character spacing 1 gives -(-10 + 1) = 9, a move of 9 units down.
        moveDown(t, -(m.advance / 1000.0 * tfs + spacing));
    }
    // Applied once, after the last character: at size 10 an adjustment of 200 moves the pen 2
    // units down.
    moveDown(t, tfs * adjustment / 1000.0);
    return Err_none;
}

bool isVertical(const PdfFont* font)
{
    // A null font is accepted because PdfText_TJ asks before any font need have been selected; it
    // counts as horizontal.
    return font != nullptr && font->native != nullptr && font->native->vertical != 0;
}

// On success the caller owns *out and must keep it until it has finished with the string. On
// failure the object is already released and *out is null, so there is nothing to clean up.
ErrorNumber popString(PdfDoc* doc, PdfInterp* interp, PdfObject** out, PdfString** string)
{
    *out = pop(interp);
    if (*out == nullptr)
        return Err_pdfTooFewOperands;
    ErrorNumber e = PdfObject_getString(doc, *out, string);
    if (e != Err_none) {
        PdfObject_release(doc, *out);
        *out = nullptr;
    }
    return e;
}

ErrorNumber showTop(PdfDoc* doc, PdfInterp* interp)
{
    PdfObject* o = nullptr;
    PdfString* s = nullptr;
    ERR_TRY(popString(doc, interp, &o, &s));
    ErrorNumber e = PdfText_showString(doc, interp, s, 0);
    PdfObject_release(doc, o);
    return e;
}

}  // namespace

// ---- State ----

void PdfText_init(PdfTextState* t)
{
    // Clearing comes first because the later lines build on it: the run is closed, no colour is
    // remembered and no font has been styled. The size and keywords set below count as already in
    // force, so no style node appears until a font differs from them.
    std::memset(t, 0, sizeof *t);
    identity(t->tm);
    identity(t->tlm);
    TextStream_init(&t->run);
    t->fontSize = 1.0;
    t->weightKeyword = 25;
    t->variantKeyword = PdfFont_keywordNormal;
    t->styleKeyword = PdfFont_keywordNormal;
}

void PdfText_free(PdfTextState* t)
{
    // Characters still in the run are dropped, since no document is at hand to make a node from.
    // PdfText_flushRun has to come first if they are wanted.
    TextStream_free(&t->run);
    Heap_free(t->family);
    t->family = nullptr;
}

ErrorNumber PdfText_flushRun(PdfDoc* doc, PdfInterp* interp)
{
    PdfTextState* t = &interp->text;
    if (!t->runOpen)
        return Err_none;
    // Cleared before the node is made, so a failure is reported once and the same run is not
    // submitted again by the next flush.
    t->runOpen = false;
    return TextStream_makeNode(doc->document, interp->page, &t->run, 1);
}

ErrorNumber PdfText_setTransform(PdfDoc* doc, PdfInterp* interp, bool enabled, const std::int32_t* words)
{
    // Turning the transform off emits an empty property only if one was in force; words is not
    // read on this path and may be null.
    if (!enabled) {
        if (!interp->transformSet)
            return Err_none;
        ERR_TRY(PdfText_flushRun(doc, interp));
        interp->transformSet = false;
        return appendStyle(doc, interp, UmoProp_engine134, UmoType_block, 0, 0);
    }
    // An identical transform keeps the run open, so successive strings with the same six words can
    // share one node.
    if (interp->transformSet && std::memcmp(interp->transform, words, sizeof interp->transform) == 0)
        return Err_none;
    ERR_TRY(PdfText_flushRun(doc, interp));
    auto* block = static_cast<std::int32_t*>(Heap_alloc(Umo_blockSize));
    if (block == nullptr)
        return Err_outOfMemory;
    std::memcpy(block, words, Umo_blockSize);
    ERR_TRY(appendOwned(doc, interp, UmoProp_engine134, UmoType_block, block, 0));
    // Remembered only once the node owns its block, so after a failure the next call emits the
    // transform again.
    std::memcpy(interp->transform, words, sizeof interp->transform);
    interp->transformSet = true;
    return Err_none;
}

// ---- Painter ----

ErrorNumber PdfText_showString(PdfDoc* doc, PdfInterp* interp, const PdfString* s, float adjustment)
{
    const PdfGState* g = interp->gstate;
    const PdfFont* font = g->font;
    // Tested first, because a Type 3 font is shown by its own painter, which also receives the
    // adjustment.
    if (font != nullptr && font->type3 != nullptr)
        return PdfType3_show(doc, font->type3, interp, s, adjustment);
    if (font == nullptr || font->instance == nullptr)
        return PdfText_advance(doc, interp, nullptr, 0, adjustment);
    char16_t* text = nullptr;
    std::uint32_t length = 0;
    if (s != nullptr && s->length > 0)
        ERR_TRY(PdfFont_textToUtf16(doc, interp, s, &text, &length));
    ErrorNumber e = Err_none;
    // A zero first character marks text that could not be decoded, and render mode 3 is invisible
    // text.
    bool drawn = length > 0 && text[0] != 0 && g->renderMode != 3;
    if (isVertical(font)) {
        // showVertical moves the pen itself, so PdfText_advance must not follow; length 0 leaves
        // only the adjustment.
        e = showVertical(doc, interp, text, drawn ? length : 0, adjustment);
    } else if (drawn) {
        e = draw(doc, interp, text, length);
        // The pen moves only after drawing, because draw places the text at the current position.
        if (e == Err_none)
            e = PdfText_advance(doc, interp, text, length, adjustment);
    } else {
        // Invisible and undecodable text does not move by its width.
        e = PdfText_advance(doc, interp, nullptr, 0, adjustment);
    }
    Heap_free(text);
    return e;
}

ErrorNumber PdfText_advance(PdfDoc*, PdfInterp* interp, const char16_t* text, std::uint32_t length,
                            float adjustment)
{
    const PdfGState* g = interp->gstate;
    double tfs = g->fontSize;
    double w = 0;
    if (text != nullptr) {
        double size = tfs * 4718592.0;
        // Text at a size this small returns before the adjustment is applied; a call without text
        // skips the test and still adjusts.
        if (!(size >= 1))
            return Err_none;
        const PdfFont* font = g->font;
        if (font == nullptr || font->instance == nullptr)
            return Err_none;
        std::int32_t box[4] = {0, 0, 0, 0};
        // Both spacings are handed to the measurement, in 16.16 units, so they are not added to
        // the width again.
        ERR_TRY(FontEngine_measureText(font->instance, toInt(size), 0, nullptr, 0x7FFFFFFF, text, length,
                                       toInt(g->charSpacing * 65536.0), toInt(g->wordSpacing * 65536.0), nullptr,
                                       box));
        w = static_cast<double>(box[2]) - box[0];
    }
    if (adjustment != 0)
        w -= tfs * 65.536 * adjustment;
    double* tm = interp->text.tm;
    double tz = g->horizontalScaling;
    // The move follows the first row of the text matrix. A net width of 4 units with a horizontal
    // scaling of 0.5 shifts tm[4] by 2 under an identity matrix.
    tm[4] += tm[0] * tz / 65536.0 * w;
    tm[5] += tm[1] * tz / 65536.0 * w;
    return Err_none;
}

// ---- Operators ----

ErrorNumber PdfText_BT(PdfDoc* doc, PdfInterp* interp)
{
    identity(interp->text.tm);
    identity(interp->text.tlm);
    return expectNone(doc, interp);
}

ErrorNumber PdfText_ET(PdfDoc* doc, PdfInterp* interp)
{
    // The open run is not flushed here, so text of the next text object can join it if no style
    // changes in between.
    return expectNone(doc, interp);
}

ErrorNumber PdfText_Tc(PdfDoc* doc, PdfInterp* interp)
{
    return popNumber(doc, interp, &interp->gstate->charSpacing);
}

ErrorNumber PdfText_Tw(PdfDoc* doc, PdfInterp* interp)
{
    return popNumber(doc, interp, &interp->gstate->wordSpacing);
}

ErrorNumber PdfText_Tz(PdfDoc* doc, PdfInterp* interp)
{
    // Popped into a local so that a bad operand leaves the current scaling alone. The operand is a
    // percentage: 150 is stored as 1.5.
    float scale = 0;
    ERR_TRY(popNumber(doc, interp, &scale));
    interp->gstate->horizontalScaling = static_cast<float>(static_cast<double>(scale) / 100.0);
    return Err_none;
}

ErrorNumber PdfText_TL(PdfDoc* doc, PdfInterp* interp)
{
    return popNumber(doc, interp, &interp->gstate->leading);
}

ErrorNumber PdfText_Ts(PdfDoc* doc, PdfInterp* interp)
{
    return popNumber(doc, interp, &interp->gstate->rise);
}

ErrorNumber PdfText_Tr(PdfDoc* doc, PdfInterp* interp)
{
    PdfObject* o = pop(interp);
    if (o == nullptr)
        return Err_pdfTooFewOperands;
    ErrorNumber e = PdfObject_getInt(doc, o, &interp->gstate->renderMode);
    PdfObject_release(doc, o);
    return e;
}

ErrorNumber PdfText_Tf(PdfDoc* doc, PdfInterp* interp)
{
    float size = 0;
    // The size was pushed after the name, so it comes off first.
    ERR_TRY(popNumber(doc, interp, &size));
    PdfObject* nameObject = pop(interp);
    if (nameObject == nullptr)
        return Err_pdfTooFewOperands;
    const char* name = nullptr;
    PdfObject* dict = nullptr;
    ErrorNumber e = PdfObject_getName(doc, nameObject, &name);
    if (e == Err_none)
        e = PdfResources_find(doc, "Font", name, &dict);
    PdfObject_release(doc, nameObject);
    ERR_TRY(e);
    if (dict == nullptr)
        return Err_pdfMalformed;
    // The graphics state changes only from here on; an unknown font name returns earlier and keeps
    // the old font and size.
    interp->gstate->fontSize = size;
    PdfFont_release(doc, interp);
    return PdfFont_load(doc, interp, dict);
}

ErrorNumber PdfText_Td(PdfDoc* doc, PdfInterp* interp)
{
    float t[2];
    ERR_TRY(popNumbers(doc, interp, t, 2));
    moveLine(&interp->text, t[0], t[1]);
    return Err_none;
}

ErrorNumber PdfText_TD(PdfDoc* doc, PdfInterp* interp)
{
    float t[2];
    ERR_TRY(popNumbers(doc, interp, t, 2));
    // The leading is the downward distance, so the sign is turned: 0 -14 TD stores 14, and a later
    // T* moves down by another 14.
    interp->gstate->leading = -t[1];
    moveLine(&interp->text, t[0], t[1]);
    return Err_none;
}

ErrorNumber PdfText_Tm(PdfDoc* doc, PdfInterp* interp)
{
    float m[6];
    ERR_TRY(popNumbers(doc, interp, m, 6));
    // The operands replace both matrices instead of being multiplied into them. They were all read
    // into m beforehand, so a short operand list changes neither matrix.
    for (int i = 0; i < 6; ++i)
        interp->text.tlm[i] = interp->text.tm[i] = m[i];
    return Err_none;
}

ErrorNumber PdfText_Tstar(PdfDoc* doc, PdfInterp* interp)
{
    moveLine(&interp->text, 0, -static_cast<double>(interp->gstate->leading));
    return expectNone(doc, interp);
}

ErrorNumber PdfText_Tj(PdfDoc* doc, PdfInterp* interp)
{
    return showTop(doc, interp);
}

ErrorNumber PdfText_quote(PdfDoc* doc, PdfInterp* interp)
{
    // The line move comes before the string is popped, so it stands even when the string turns out
    // to be missing.
    moveLine(&interp->text, 0, -static_cast<double>(interp->gstate->leading));
    return showTop(doc, interp);
}

ErrorNumber PdfText_quote2(PdfDoc* doc, PdfInterp* interp)
{
    // The operands arrive as word spacing, character spacing, string, with the string on top.
    // Swapping the first and third lets the pops below run in order: 2 1 (ab) becomes (ab) 1 2,
    // giving word spacing 2, character spacing 1 and then the string for showTop. With fewer than
    // three nothing is swapped, and the pops report the error.
    if (interp->operandCount >= 3) {
        PdfObject** o = &interp->operands[interp->operandCount - 3];
        PdfObject* first = o[0];
        o[0] = o[2];
        o[2] = first;
    }
    ERR_TRY(popNumber(doc, interp, &interp->gstate->wordSpacing));
    ERR_TRY(popNumber(doc, interp, &interp->gstate->charSpacing));
    moveLine(&interp->text, 0, -static_cast<double>(interp->gstate->leading));
    return showTop(doc, interp);
}

ErrorNumber PdfText_TJ(PdfDoc* doc, PdfInterp* interp)
{
    PdfObject* o = pop(interp);
    if (o == nullptr)
        return Err_pdfTooFewOperands;
    ErrorNumber e = Err_none;
    if (o->kind != PdfKind_array) {
        e = Err_pdfNotArray;
    } else if (o->value.array != nullptr) {
        // The items are borrowed from the array, so the object stays unreleased until the loop is
        // over.
        PdfObject* items = PdfArray_items(o->value.array);
        std::uint32_t n = o->value.array->count;
        for (std::uint32_t i = 0; e == Err_none && i < n; ++i) {
            const PdfObject& item = items[i];
            auto number = [](const PdfObject& x) {
                return x.kind == PdfKind_int ? static_cast<double>(x.value.integer) : static_cast<double>(x.value.real);
            };
            if (item.kind == PdfKind_int || item.kind == PdfKind_real) {
                const PdfGState* g = interp->gstate;
                // Only a number without a string directly before it gets here, such as a leading
                // one or the second of two in a row; the string branch consumes the others.
                if (isVertical(g->font)) {
                    // Down the column for a positive number.
                    moveDown(&interp->text, number(item) / 1000.0 * g->fontSize);
                    continue;
                }
                // Despite its name this is the distance along the line: 500 at size 10 and scaling
                // 1 gives -5, a move back towards the start.
                double y = number(item) / -1000.0 * g->fontSize * g->horizontalScaling;
                interp->text.tm[4] += interp->text.tm[0] * y;
                interp->text.tm[5] += interp->text.tm[1] * y;
            } else if (item.kind == PdfKind_string) {
                float adjustment = 0;
                // The number after a string is handed over with it and skipped by the extra
                // increment, so it is not applied twice. In [(A) 120 (B)], A is shown with
                // adjustment 120 and B with 0.
                if (i + 1 < n && (items[i + 1].kind == PdfKind_int || items[i + 1].kind == PdfKind_real)) {
                    adjustment = static_cast<float>(number(items[i + 1]));
                    ++i;
                }
                e = PdfText_showString(doc, interp, item.value.string, adjustment);
            } else {
                e = Err_pdfBadTextArray;
            }
        }
    }
    PdfObject_release(doc, o);
    return e;
}
