// PDF pages as top-level flows of the document: the conversion of one page
// and the empty placeholder flows of pages loaded on demand.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct PdfDoc;

// Converts page (1-based) into its flow: the existing placeholder flow of
// that page, else a new group appended under the parent node.
// XXX: the page tree walk, the page size rule, content streams and link
// annotations come with the PDF page module (and the content interpreter
// and painting after it). Until then the flow stays empty and the page
// defers 7270 (page content is not converted yet), so the load reports it
// after all pages instead of showing empty pages as success.
[[nodiscard]] ErrorNumber PdfPage_convert(PdfDoc* doc, std::int32_t page);
// An empty flow for a page loaded later: a group (tag 0) appended under the
// parent node, its flow marked unloaded, payload 1.
[[nodiscard]] ErrorNumber PdfPage_addPlaceholder(PdfDoc* doc, std::int32_t page);
