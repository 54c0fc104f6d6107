// Type 3 fonts: glyphs drawn by running small content streams (glyph
// procedures) through the content interpreter under the glyph matrix.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfInterp;
struct PdfObject;
struct PdfString;

struct PdfType3Font {
    std::int32_t firstChar, lastChar;  // 0 to 255, first not above last
    float matrix[6];                   // FontMatrix
    float* widths;                     // lastChar - firstChar + 1, glyph space
    PdfObject** procedures;            // one stream per code, or null (the document's)
    PdfObject* resources;              // the font's Resources, or null
};

// Reads a Type 3 font dictionary. 7251 a bad FirstChar/LastChar; the
// getters' errors for missing or wrong entries; 1.
[[nodiscard]] ErrorNumber PdfType3_load(PdfDoc* doc, PdfObject* dict, PdfType3Font** out);
// Reads "Resources" into the record.
void PdfType3_readResources(PdfDoc* doc, PdfObject* dict, PdfType3Font* font);
void PdfType3_free(PdfType3Font* font);
// Shows a string by running the glyph procedure of each code, then the TJ
// adjustment. 7272 when glyphs showing Type 3 text nest more than 32 deep.
[[nodiscard]] ErrorNumber PdfType3_show(PdfDoc* doc, PdfType3Font* font, PdfInterp* interp, const PdfString* string,
                                        float adjustment);
