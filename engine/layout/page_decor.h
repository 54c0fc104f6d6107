// Page headers and footers of paged documents (see page_decor.cpp).
#pragma once

#include <cstdint>

#include "engine/layout/flow_layout.h"
#include "platform/error.h"

struct Umo_Node;

// Integer properties of a section's box naming records of the document's
// header and footer table: a whole record, or its header and footer apart,
// for the first page, even pages and odd pages after the first.
enum : std::uint32_t {
    PageDecor_firstRecord = 113,
    PageDecor_evenRecord = 114,
    PageDecor_oddRecord = 115,
    PageDecor_firstHeader = 116,
    PageDecor_evenHeader = 117,
    PageDecor_oddHeader = 118,
    PageDecor_firstFooter = 119,
    PageDecor_evenFooter = 120,
    PageDecor_oddFooter = 121,
};

// Lays out the page node, header and footer of the flow's new page and
// keeps their space free (the flow's cursor starts below the header, the
// body ends above the footer). A continuous flow (unpaged, one page of the
// body's height) gets the header of the record its box names for the first
// page at its top, lined up with the body; its footer waits for
// PageDecor_layoutEnd. Nothing happens without a header and footer table.
// Errors of the layout pass up.
[[nodiscard]] ErrorNumber PageDecor_layout(LayoutFlow* flow);
// The end of a continuous flow's body: its footer goes below the body (after
// the footer's own top margin), and the flow's cursor moves down when the
// footer reaches below the flow's bottom margin. Nothing for paged flows.
[[nodiscard]] ErrorNumber PageDecor_layoutEnd(LayoutFlow* flow);
// A header from the top of the page; *height the depth it takes.
[[nodiscard]] ErrorNumber PageDecor_layoutHeader(std::int32_t* height, LayoutFlow* flow, Umo_Node* node);
// A footer moved down to end its bottom margin above the page's bottom; a
// footer with no room left is dropped (*height 0).
[[nodiscard]] ErrorNumber PageDecor_layoutFooter(std::int32_t* height, LayoutFlow* flow, Umo_Node* node);
// Top: the section's margin-top (negative counts positive), or the header's
// height when that is larger or the margin 0; the bottom likewise with the
// footer. The body's height is what is left.
void PageDecor_reserve(LayoutFlow* flow, std::int32_t headerHeight, std::int32_t footerHeight);
