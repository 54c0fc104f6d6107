// PDF text: the text state of the interpreter, the handlers of the text
// operators, the string painter (decode, place, emit, advance) and the
// glyph-run emitter that turns shown text into text-stream nodes under the
// page with the style nodes they need.
#pragma once

#include <cstdint>

#include "engine/render/text_stream.h"
#include "platform/error.h"

struct PdfDoc;
struct PdfFont;
struct PdfInterp;
struct PdfString;

// Type 3 glyphs that show Type 3 text nest at most this deep.
constexpr int PdfText_maxType3Depth = 32;

struct PdfTextState {
    double tm[6];   // text matrix
    double tlm[6];  // text line matrix
    // The glyph run being built and whether one is open.
    TextStream run;
    bool runOpen;
    // Style caches: a style node is appended only when its value changes.
    bool colourSet;
    std::uint8_t colour[4];
    double fontSize;            // starts at 1.0
    char16_t* family;           // the last family emitted, or null
    std::int32_t weightKeyword, variantKeyword, styleKeyword;
    const PdfFont* styledFont;  // the font whose styles were emitted last
    int type3Depth;             // Type 3 glyph procedures running
};

// Sets the text state up for a new interpreter (nothing allocated).
void PdfText_init(PdfTextState* text);
// Frees what the text state holds.
void PdfText_free(PdfTextState* text);

// Ends the open glyph run as a node under the page.
[[nodiscard]] ErrorNumber PdfText_flushRun(PdfDoc* doc, PdfInterp* interp);
// The transform style (six 16.16 words; disabled when not enabled), unless
// the cache holds it already.
[[nodiscard]] ErrorNumber PdfText_setTransform(PdfDoc* doc, PdfInterp* interp, bool enabled,
                                               const std::int32_t* words);

// Shows a string (or none) with a TJ adjustment.
[[nodiscard]] ErrorNumber PdfText_showString(PdfDoc* doc, PdfInterp* interp, const PdfString* string,
                                             float adjustment);
// Moves the text matrix by the width of text (or none) and the adjustment.
[[nodiscard]] ErrorNumber PdfText_advance(PdfDoc* doc, PdfInterp* interp, const char16_t* text,
                                          std::uint32_t length, float adjustment);

// Operator handlers.
ErrorNumber PdfText_BT(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_ET(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tc(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tw(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tz(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_TL(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tf(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tr(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Ts(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Td(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_TD(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tm(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tstar(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_Tj(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_TJ(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_quote(PdfDoc* doc, PdfInterp* interp);
ErrorNumber PdfText_quote2(PdfDoc* doc, PdfInterp* interp);
