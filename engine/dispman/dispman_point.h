// Point queries on a display: what lies under a screen point (node,
// document, document coordinates), the link or image address there, and
// events sent to the node under it. Each maps the point through the
// display transform and the chain of view-holder records into the innermost
// shown document and asks that document's hit test.
#pragma once

#include <cstdint>

#include "engine/dispman/dispman.h"
#include "engine/document/engine_events.h"
#include "graphics/transform.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct Url;
struct Umo_Document;
struct Umo_Node;

// Query flags.
enum : std::uint32_t {
    DispmanHit_focusable = 1,      // the node's focusable ancestor instead
    DispmanHit_pickMask = 0x0E,    // pick a node in a direction (Umo_pickItem flags 8..14)
    DispmanHit_centreMask = 0x70,  // use the centre of the visible rectangle, not (x, y)
};

// The shown page under a point of the host's coordinates.
struct DispmanPointTarget {
    Umo_Document* document;
    std::int32_t page;
    std::int32_t subIndex;
    RectPoint point;         // in the document's coordinates
    GfxTransform transform;  // the document's inches to the display's
};

// Point mode of the sub-document search: from the host page chain, through
// every view-holder record whose shown page holds the point, to the
// innermost document. point is in host inches (already through the inverse
// of the display transform). The host document when no holder holds it.
void Dispman_findSubDocumentAt(DispmanDisplay* display, Umo_Page* hostPage, const RectPoint* point,
                               DispmanPointTarget* target);

// The node under screen pixel (x, y) of display (y upward, as the surface
// is addressed); node carries a reference the caller releases
// (Umo_Node_release with document). document (when asked and bits 1 to 3 of
// flags are clear) gets an open count the caller closes. point: the point in
// the document's coordinates; part: the text position inside a text item
// (-1 none); transform: the document's inches to the display's. Nothing
// found (no host page, a point off every page, a node being destroyed):
// node null and 0.
[[nodiscard]] ErrorNumber Dispman_hitTest(Umo_Node** node, Umo_Document** document, RectPoint* point,
                                          std::int32_t* part, GfxTransform* transform, std::uintptr_t* extra,
                                          DispmanDisplay* display, std::int32_t x, std::int32_t y,
                                          std::uint32_t flags);

// Focuses what lies under (x, y) in the document shown by the display (the
// engine's focus of document is refreshed against its pages first): the
// node found with flags (DispmanHit_focusable for its focusable ancestor; a
// pick in a direction from the visible rectangle's centre with the pick and
// centre bits, x and y then unused) takes the focus of its own document,
// keep being its entered state. Nothing found: the focus stays as it is.
void Dispman_activateAt(DispmanDisplay* display, Umo_Document* document, std::int32_t x, std::int32_t y,
                        std::uint32_t flags, std::uint32_t keep);

// 1 when the node under (x, y) is its document's focused node; then an
// event given is posted to it as a node event with words 5 and 6 the point
// in document coordinates.
int Dispman_sendEventAt(DispmanDisplay* display, std::int32_t x, std::int32_t y, const Umo_InputRecord* event,
                        GfxTransform* transform);

// The link under (x, y): mode 0 the node's link address as text; mode 1 a
// copy of the node's string property 142. *text null when there is none;
// the caller frees it.
[[nodiscard]] ErrorNumber Dispman_linkAt(std::uint32_t mode, char16_t** text, DispmanDisplay* display,
                                         std::int32_t x, std::int32_t y);

// 1 with a new copy of the address of the image node under (x, y) in *url
// (the caller destroys it); else 0 and null.
int Dispman_imageUrlAt(DispmanDisplay* display, std::int32_t x, std::int32_t y, Url** url);
