// Type 3 fonts: reading the font dictionary and showing strings by running
// glyph procedures.
#include "pdf/pdf_type3.h"

#include <cstring>

#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_font.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_text.h"
#include "platform/heap.h"

// Reads a Type 3 font dictionary into a record whose widths and glyph procedures are indexed by
// code minus firstChar, and shows strings by running those procedures through the content
// interpreter. PdfType3_load leaves resources null; PdfType3_readResources fills it, and
// PdfType3_show passes it to each procedure it runs. Showing combines the font matrix, the
// graphics state and the text matrix into one glyph matrix, then moves the interpreter's text
// matrix on after each code in range. Procedure streams and resources are marked kept and remain
// the document's, so PdfType3_free releases just the record and its two arrays.
ErrorNumber PdfType3_load(PdfDoc* doc, PdfObject* dict, PdfType3Font** out)
{
    *out = nullptr;
    PdfObject *first = nullptr, *last = nullptr, *matrix = nullptr, *widths = nullptr, *encoding = nullptr,
              *differences = nullptr, *procs = nullptr;
    std::int32_t a = 0, b = 0;
    float m[6];
    ERR_TRY(PdfDict_get(doc, "FirstChar", dict, &first));
    ERR_TRY(PdfObject_getInt(doc, first, &a));
    ERR_TRY(PdfDict_get(doc, "LastChar", dict, &last));
    ERR_TRY(PdfObject_getInt(doc, last, &b));
    // Holds n below between 1 and 256, so the subtraction and the array sizes need no checks of
    // their own.
    if (a < 0 || b > 255 || a > b || b < 0)
        return Err_pdfMalformed;
    ERR_TRY(PdfDict_get(doc, "FontMatrix", dict, &matrix));
    ERR_TRY(PdfArray_getReals(doc, matrix, 6, m));
    ERR_TRY(PdfDict_get(doc, "Widths", dict, &widths));
    ERR_TRY(PdfDict_get(doc, "Encoding", dict, &encoding));
    ERR_TRY(PdfDict_get(doc, "Differences", encoding, &differences));
    ERR_TRY(PdfDict_get(doc, "CharProcs", dict, &procs));
    if (procs == nullptr || differences == nullptr || widths == nullptr)
        return Err_pdfNoDictionary;
    std::uint32_t n = static_cast<std::uint32_t>(b - a + 1);
    auto* t = static_cast<PdfType3Font*>(Heap_calloc(1, sizeof(PdfType3Font)));
    float* w = static_cast<float*>(Heap_calloc(n, sizeof(float)));
    auto** p = static_cast<PdfObject**>(Heap_calloc(n, sizeof(PdfObject*)));
    ErrorNumber e = t == nullptr || w == nullptr || p == nullptr ? Err_outOfMemory : Err_none;
    if (e == Err_none)
        e = PdfArray_getReals(doc, widths, n, w);
    std::uint32_t count = 0;
    if (e == Err_none)
        e = PdfObject_getCount(doc, differences, &count);
    std::int64_t code = 0;
    // An integer sets the current code; a name is looked up in CharProcs for that code. With
    // firstChar 65, [65 /A /B] puts A's stream at index 0 and B's at index 1.
    for (std::uint32_t i = 0; e == Err_none && i < count; ++i) {
        PdfObject* item = nullptr;
        e = PdfArray_get(doc, i, differences, &item);
        // A null item ends the walk without an error; codes not reached keep a null procedure.
        if (e != Err_none || item == nullptr)
            break;
        if (item->kind == PdfKind_int) {
            code = item->value.integer;
        } else if (item->kind == PdfKind_name) {
            PdfObject* proc = nullptr;
            e = PdfDict_get(doc, item->value.name, procs, &proc);
            if (e == Err_none && proc != nullptr && proc->kind == PdfKind_stream && code >= a && code <= b) {
                // The procedure outlives this page through the font's cache.
                PdfObject_markKept(proc);
                p[code - a] = proc;
            }
            // The code advances even when the name had no stream or fell outside the range, or the
            // names after it would land on the wrong codes.
            ++code;
        } else {
            e = Err_pdfBadDifferences;
        }
    }
    if (e != Err_none) {
        Heap_free(w);
        Heap_free(p);
        Heap_free(t);
        return e;
    }
    t->firstChar = a;
    t->lastChar = b;
    std::memcpy(t->matrix, m, sizeof m);
    t->widths = w;
    t->procedures = p;
    *out = t;
    return Err_none;
}

void PdfType3_readResources(PdfDoc* doc, PdfObject* dict, PdfType3Font* font)
{
    PdfObject* resources = nullptr;
    // Resources are optional: a failed lookup or another kind of object is not reported and leaves
    // the field as it was.
    if (PdfDict_get(doc, "Resources", dict, &resources) == Err_none && resources != nullptr &&
        resources->kind == PdfKind_dictionary) {
        PdfObject_markKept(resources);
        font->resources = resources;
    }
}

void PdfType3_free(PdfType3Font* font)
{
    if (font == nullptr)
        return;
    Heap_free(font->widths);
    Heap_free(font->procedures);
    Heap_free(font);
}

ErrorNumber PdfType3_show(PdfDoc* doc, PdfType3Font* font, PdfInterp* interp, const PdfString* string,
                          float adjustment)
{
    PdfTextState* text = &interp->text;
    if (text->type3Depth >= PdfText_maxType3Depth)
        return Err_pdfNestedTooDeep;
    const PdfGState* g = interp->gstate;
    // These are copied before any glyph runs, so a procedure that changes the graphics state
    // cannot alter the scaling of the rest of the string.
    double tfs = g->fontSize, th = g->horizontalScaling, ts = g->rise;
    double tc = g->charSpacing, tw = g->wordSpacing;
    double* tm = text->tm;
    const float* f = font->matrix;
    double A = tm[0] * tfs * th, B = tm[1] * tfs * th, C = tm[2] * tfs, D = tm[3] * tfs;
    double E = ts * tm[2] + tm[4], F = ts * tm[3] + tm[5];
    // Font matrix times text matrix, with size, scaling and rise worked in. A 0.001 font matrix at
    // size 12, with no rise, full scaling and an unrotated text matrix at (100, 200), gives [0.012
    // 0 0 0.012 100 200].
    double M[6] = {f[0] * A + f[1] * C, f[0] * B + f[1] * D, f[2] * A + f[3] * C,
                   f[2] * B + f[3] * D, f[4] * A + f[5] * C + E, f[4] * B + f[5] * D + F};
    ErrorNumber e = Err_none;
    std::uint32_t length = string != nullptr ? string->length : 0;
    const std::uint8_t* bytes = string != nullptr ? PdfString_bytes(string) : nullptr;
    for (std::uint32_t i = 0; e == Err_none && i < length; ++i) {
        std::int32_t c = bytes[i];
        if (c < font->firstChar || c > font->lastChar)
            continue;
        double w = font->widths[c - font->firstChar] * tfs;
        PdfObject* proc = font->procedures[c - font->firstChar];
        double t = 0;
        if (proc != nullptr) {
            float matrix[6];
            for (int k = 0; k < 6; ++k)
                matrix[k] = static_cast<float>(M[k]);
            // A glyph may show text of its own: the text position is the
            // string's again afterwards.
            double saved[12];
            std::memcpy(saved, tm, sizeof(double) * 6);
            std::memcpy(saved + 6, text->tlm, sizeof(double) * 6);
            // Raised just around the run, so a nested PdfType3_show sees it, and lowered again on
            // failure too.
            ++text->type3Depth;
            e = PdfContent_run(doc, proc, interp, matrix, nullptr, font->resources);
            --text->type3Depth;
            std::memcpy(tm, saved, sizeof(double) * 6);
            std::memcpy(text->tlm, saved + 6, sizeof(double) * 6);
            t = tc + w;
        } else {
            t = tw + w;
        }
        t *= th;
        double dx = f[0] * tm[0] * t + f[1] * tm[1] * t;
        double dy = f[2] * tm[0] * t + f[3] * tm[1] * t;
        tm[4] += dx;
        tm[5] += dy;
        // The glyph matrix takes the same step as the text matrix, which saves rebuilding it for
        // the next code.
        M[4] += dx;
        M[5] += dy;
    }
    if (e == Err_none && adjustment != 0) {
        // The adjustment is in thousandths of the font size, and a positive one moves back: 100 at
        // size 12 gives 100 * 12 * 65.536 / 65536 = 1.2 units.
        double a = adjustment * tfs * 65.536;
        tm[4] -= a * tm[0] * th / 65536.0;
        tm[5] -= a * tm[1] * th / 65536.0;
    }
    return e;
}
