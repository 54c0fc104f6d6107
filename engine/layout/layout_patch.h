// In-place style updates: patching laid-out items for a change of
// background-color, color or visibility, and the repaint of what changed.
#pragma once

#include <cstdint>

struct LayoutBox;
struct RenderItem;
struct Umo_Document;
struct Umo_ManagerRequest;
struct Umo_Node;

// Gives item the box's new value of a property: 1 patched, 0 refused.
using LayoutPatcher = int (*)(RenderItem* item, const LayoutBox* box, std::uint32_t propertyId, Umo_Node* node);
// Box items with a plain colour background take the box's background-color.
int Item_patchBackground(RenderItem* item, const LayoutBox* box, std::uint32_t propertyId, Umo_Node* node);
// Text items take the box's color (opaque black when it has none); the
// element's box items stay as they are when they draw no border (a border
// may take its colour from color: refused).
int Item_patchColour(RenderItem* item, const LayoutBox* box, std::uint32_t propertyId, Umo_Node* node);
// Any item is hidden for "hidden" and shown for "visible"; another value
// (an inherited one, or "collapse", which the layout pass reads by the kind
// of box) is refused.
int Item_patchVisibility(RenderItem* item, const LayoutBox* box, std::uint32_t propertyId, Umo_Node* node);

// Hands every item of every page of the document whose node is one of
// nodes to the patcher, under the page-list read lock; then asks for a
// repaint of the patched items' rectangles, page by page. False when an
// item refused (nothing is repainted) or memory ran short; patched (may be
// null) counts the items patched.
bool Layout_patchItems(Umo_Document* document, Umo_Node* const* nodes, std::uint32_t nodeCount, const LayoutBox* box,
                       std::uint32_t propertyId, LayoutPatcher patcher, std::uint32_t* patched);
// A manager request of kind 3 (a node's property changed) applied in place:
// 1 when done, 0 when the document needs a whole layout pass.
int Layout_inPlaceUpdate(Umo_Document* document, const Umo_ManagerRequest* request);
