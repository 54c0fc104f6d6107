// PDF content: the resource stack through which named resources are found,
// the joined stream of a page's content streams, the running of contents
// (a page's, a Form XObject's, an annotation appearance's) and the Do
// operator.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfInterp;
struct PdfObject;
struct PdfStreamInfo;
struct PdfLexer;
struct Stream;

// One cell of the resource stack of the page being converted.
struct PdfResourceCell {
    PdfObject* resources;
    PdfResourceCell* next;
};

// Pushes a resource dictionary (null ignored). 1 out of memory.
[[nodiscard]] ErrorNumber PdfResources_push(PdfDoc* doc, PdfObject* resources);
void PdfResources_pop(PdfDoc* doc);
void PdfResources_popAll(PdfDoc* doc);
// The value of name in the category dictionary (XObject, ColorSpace,
// ExtGState, Font...) of the innermost resources that hold it; null with 0
// when none does. The getters' errors.
[[nodiscard]] ErrorNumber PdfResources_find(PdfDoc* doc, const char* category, const char* name, PdfObject** out);

// A stream reading the final streams of count segments one after another
// with one space between two, seeking lexer to each segment's data offset
// before reading it. Closing it frees only its record. 1.
[[nodiscard]] ErrorNumber PdfStream_concat(Stream** out, PdfLexer* lexer, PdfStreamInfo* segments,
                                           std::uint32_t count);

// Runs contents (a stream, an array of streams, or none) with the
// interpreter: the streams joined into one, with the matrix, box and
// resources given (each may be null). 7223 contents of another kind, the
// streams' and the interpreter's errors.
[[nodiscard]] ErrorNumber PdfContent_run(PdfDoc* doc, PdfObject* contents, PdfInterp* interp, const float* matrix,
                                         const float* box, PdfObject* resources);
// Runs a Form XObject, fitted into target {x1, y1, x2, y2} when given. A
// FormType other than 1 draws nothing; 7251 without BBox; 7272 a form that
// runs inside itself or more than 32 forms deep.
[[nodiscard]] ErrorNumber PdfForm_run(PdfDoc* doc, PdfInterp* interp, const float* target, PdfObject* form);
// The Do operator on the XObject resource name. 7194 for a name no resource
// holds.
[[nodiscard]] ErrorNumber PdfXObject_do(PdfDoc* doc, PdfInterp* interp, const char* name);
