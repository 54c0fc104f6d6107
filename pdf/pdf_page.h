// PDF pages as flows: the page tree walk with its inherited attributes, the
// conversion of one page (its page group sized by a rule, its content run
// through the interpreter) and the empty placeholder flows of pages loaded
// on demand.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfObject;
struct PdfResourceCell;

// The page being converted: its boxes {x1, y1, x2, y2} in points, the
// resource stack and the rotation.
struct PdfPageRecord {
    float mediaBox[4];
    float cropBox[4];
    float bleedBox[4];
    float trimBox[4];
    float artBox[4];
    PdfResourceCell* resources;
    std::int32_t rotate;
};

// Page tree nodes nested deeper than this are refused (7272): a Kids array
// that leads back to an ancestor would be walked without end.
constexpr int PdfPages_maxDepth = 32;

// Converts page (1-based) into its flow: the existing placeholder flow of
// that page, else a new group appended under the parent node. Errors of the
// walk, of the page's Type and MediaBox fail the page; errors of its
// content and of its annotations are deferred (the page keeps what was
// drawn before); 46 stands.
[[nodiscard]] ErrorNumber PdfPage_convert(PdfDoc* doc, std::int32_t page);
// An empty flow for a page loaded later: a group (tag 0) appended under the
// parent node, its flow marked unloaded, payload 1.
[[nodiscard]] ErrorNumber PdfPage_addPlaceholder(PdfDoc* doc, std::int32_t page);
// Finds page (1-based) by the Count of the tree's nodes from node, reading
// the inherited attributes on the way; *remaining counts down to 0 at the
// page. 7220, 7194 (a Kids array shorter than Count), 7272, getters'.
[[nodiscard]] ErrorNumber PdfPages_walk(PdfDoc* doc, std::int32_t* remaining, PdfObject* node, PdfObject** page);
