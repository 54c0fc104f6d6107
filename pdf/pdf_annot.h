// PDF annotations of a page: their normal appearances drawn as forms
// fitted into their rectangles, and URI and GoToR link annotations turned
// into link groups that carry a URL.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfInterp;
struct PdfObject;
struct Url;

// Each annotation of the page's Annots in order: hidden ones (F bits 1, 2,
// 32) skipped, the normal appearance drawn, then the link. The first error.
[[nodiscard]] ErrorNumber PdfPage_annotations(PdfDoc* doc, PdfObject* page, PdfInterp* interp);
// The link of an annotation with an action and a rectangle: URI takes the
// action's URI, GoToR its file resolved against the document's URL. Only
// http, https and mailto targets are kept (javascript:, data:, file: and
// the rest make no link). 7180 a missing target text, 1.
[[nodiscard]] ErrorNumber PdfAnnot_link(PdfDoc* doc, PdfObject* annotation, PdfInterp* interp);
// Whether a link may carry url: http, https or mailto.
bool PdfAnnot_isAllowedTarget(const Url* url);
