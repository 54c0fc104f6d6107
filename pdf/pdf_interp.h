// The content-stream interpreter of one PDF page: the operand stack, the
// state machine of legal operators, the graphics state with its save
// chain, the current path, and the dispatch of every content operator to
// its handler (graphics state, paths and clips, colour, XObjects, text).
// What the handlers paint goes under the page node through the emitters of
// pdf_paint.h and pdf_text.h.
#pragma once

#include <cstdint>

#include "engine/render/recorded_paths.h"
#include "pdf/pdf_colour.h"
#include "pdf/pdf_text.h"
#include "platform/error.h"

struct GfxPath;
struct PdfDoc;
struct PdfFont;
struct PdfLexer;
struct PdfObject;
struct Umo_Node;

constexpr std::uint32_t PdfInterp_maxOperands = 100;
// Form XObjects run inside one another at most this deep.
constexpr int PdfInterp_maxFormDepth = 32;

// Bits of a transform's class.
enum : std::uint32_t {
    PdfMatrix_translation = 2,
    PdfMatrix_rotation = 8,
    PdfMatrix_unitScale = 16,
    PdfMatrix_scale = 32,
};

// Pending clip modes.
enum : int {
    PdfClip_none = 0,
    PdfClip_evenOdd = 1,
    PdfClip_nonZero = 2,
};

struct PdfGState {
    float ctm[6];
    std::uint32_t ctmClass;
    float x, y;                 // current point, user space
    PdfColour fill;
    PdfColour stroke;
    float lineWidth;
    std::int32_t lineCap;
    std::int32_t lineJoin;
    float miterLimit;
    float flatness;
    float charSpacing, wordSpacing, horizontalScaling, leading, fontSize, rise;
    std::int32_t renderMode;
    PdfFont* font;              // shared with the saved state until Tf or gs replaces it
    std::uint32_t clipCount;    // clips this level opened
    PdfGState* saved;
};

struct PdfInterp {
    PdfObject* operands[PdfInterp_maxOperands];
    std::uint32_t operandCount;
    PdfGState* gstate;
    RecordedPaths paths;        // the page's paths, batched
    RecordedPaint paint;        // the paint of the next path
    // Style caches: a style node is appended only when its value changes.
    bool transformSet;
    std::int32_t transform[6];
    bool positionSet;
    std::int32_t positionX, positionY;
    GfxPath* path;              // the current path, document units
    float startX, startY;       // start of the current subpath, user space
    int clipMode;
    PdfLexer* lexer;            // the content being run
    Umo_Node* page;             // nodes are appended under it
    PdfGState* floor;           // the state a nested stream started in: its Q stops there
    int formDepth;
    PdfObject* forms[PdfInterp_maxFormDepth];  // the forms running, outermost first
    std::uint64_t contentBytes;                // content bytes run so far: page, forms and all (PdfContent_run)
    std::int8_t operatorRow[114];              // keyword index to row of the operator table, -1 none
    PdfTextState text;                         // text matrices, the glyph run and its style caches
};

// A new interpreter for the page node (borrowed), its initial transform
// from the box {llx, lly, urx, ury} and the rotation, the page's opening
// style nodes appended. 1 out of memory (nothing left allocated).
[[nodiscard]] ErrorNumber PdfInterp_create(PdfDoc* doc, Umo_Node* page, const float box[4], std::int32_t rotate,
                                           PdfInterp** out);
// Flushes what is pending into the page (its errors become the document's
// deferred error) and frees everything; null ignored.
void PdfInterp_destroy(PdfDoc* doc, PdfInterp* interp);
// Runs one content stream read by lexer: with a matrix or a box inside a
// saved state (the box a clip), with the resources (or none) pushed. The
// first error of the run, else that of the closing restore.
[[nodiscard]] ErrorNumber PdfContent_runStream(PdfLexer* lexer, PdfDoc* doc, PdfInterp* interp, const float* matrix,
                                               const float* box, PdfObject* resources);
// The dispatch loop over the interpreter's lexer. Yields every 32
// operators and ends with 46 once the thread is asked to stop.
[[nodiscard]] ErrorNumber PdfContent_loop(PdfDoc* doc, PdfInterp* interp);

// The class bits of a transform.
std::uint32_t PdfMatrix_classify(const float m[6]);
// The point transformed by the state's transform, through its class bits.
void PdfGState_transformPoint(const PdfGState* state, float x, float y, float* outX, float* outY);
