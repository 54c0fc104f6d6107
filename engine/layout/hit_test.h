// Hit testing, item walks and node boxes: walking the laid-out items of a
// page, of a document's pages and of its frame documents; the node (and the
// character inside a text item) under a point; picking the best item near a
// point in a direction; the box of a node as the union of its items, in
// document units and in CSS pixels; a node's link; the rectangle a fragment
// name scrolls to; repainting a node's first item.
#pragma once

#include <cstdint>

#include "engine/render/render_item.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct EngineContext;
struct GfxSurface;
struct GfxTransform;
struct Umo_Document;
struct Umo_Node;
struct Umo_Page;
struct Umo_PageEntry;
struct Url;

// ---- Walks ----
//
// A visitor sees each item with the walk's data, the page record that holds
// it, the offset of the page (frame documents are moved into their
// element's place) and a stop flag it may set. A visitor result of 1550 (a
// node being destroyed) is passed over; any other non-zero result ends the
// walk and is returned.

using Umo_ItemVisitor = ErrorNumber (*)(RenderItem* item, void* data, Umo_Page* record, const RectPoint* offset,
                                        int* stop);

// The items of a tree of item groups (page records, page_list.h) from root
// and its next siblings: depth first over the groups in sibling order, the
// items of a content record in chain order; a continuous-view record is
// walked through its scroller (DispmanScroller_walkItems). The visitor sees
// no offset of a page: (0, 0). Groups inside groups are remembered on a
// stack grown 72 entries at a time: 1 when it cannot grow (the walk ends).
// The caller holds the page's locks; stop may be null.
[[nodiscard]] ErrorNumber Umo_ItemTree_walk(Umo_Page* root, Umo_ItemVisitor visitor, void* data, int* stop);
// Calls fn for every record of the tree from root and its next siblings
// that is not a group (content and view records), depth first in sibling
// order; a result other than 0 and 1550 ends the walk and is returned. The
// group stack as above (1 when it cannot grow). stop may be null.
using Umo_PageRecordFn = ErrorNumber (*)(Umo_Page* record, void* data, int* stop);
[[nodiscard]] ErrorNumber Umo_ItemTree_forEachRecord(Umo_Page* root, Umo_PageRecordFn fn, void* data, int* stop);
// The items of one page: the item tree of its chain (Umo_ItemTree_walk)
// with the page moved by offset (null: (0, 0)).
[[nodiscard]] ErrorNumber Umo_Page_walkItems(Umo_Page* page, Umo_ItemVisitor visitor, void* data, int* stop,
                                             const RectPoint* offset);
// The items of the chunks that the scroller of a continuous-view page holds
// in its view, top to bottom (laying out what the view reaches): each
// chunk's items are walked with point (the page's offset) moved by the
// chunk's distance below the view's top, so that the visitor sees them in
// the page's coordinates. The caller holds the document's read lock; stop
// may be null.
struct DispmanScroller;
[[nodiscard]] ErrorNumber DispmanScroller_walkItems(DispmanScroller* scroller, Umo_ItemVisitor visitor, void* data,
                                                    const RectPoint* point, int* stop);
// The same for entry's page and every page after it.
[[nodiscard]] ErrorNumber Umo_Pages_walkItems(Umo_PageEntry* entry, Umo_ItemVisitor visitor, void* data, int* stop,
                                              const RectPoint* offset);

// Where the pages of a frame's document lie in an outer document: the
// point p of the frame's pages is at origin + p x scale on each axis
// (scales 16.16; Fixed_one when the frame shows its page at its size).
struct Umo_FramePlace {
    RectPoint origin;
    std::int32_t scaleX, scaleY;
};

// The place of a document in itself: origin (0, 0), scales 1.
Umo_FramePlace Umo_FramePlace_identity();
// A point or rectangle of the frame's pages in the outer document
// (saturated).
RectPoint Umo_FramePlace_point(const Umo_FramePlace* place, std::int32_t x, std::int32_t y);
Rect Umo_FramePlace_rect(const Umo_FramePlace* place, const Rect* rect);
// The place in outer's document of pages placed by inner in a document
// that outer places.
Umo_FramePlace Umo_FramePlace_combine(const Umo_FramePlace* outer, const Umo_FramePlace* inner);
// The place, in document, of the pages of the document that the frame node
// (a sub-document node or an element linked to one) shows: the left and
// top edges of the frame's box moved by the node's view offsets (a page
// scrolled inside its frame), the page's zoom in the frame as the scales.
// *shown false (place: the identity) when the node shows no document or its
// box is empty. The caller holds document's read lock.
[[nodiscard]] ErrorNumber Umo_Node_getFramePlaceLocked(Umo_Document* document, Umo_Node* node, Umo_FramePlace* place,
                                                       bool* shown);

// Called with a document (under its read lock) and the place of its pages
// in the document the walk started from.
using Umo_FrameVisitor = ErrorNumber (*)(Umo_Document* document, const Umo_FramePlace* place, void* data,
                                         int* stop);
// The visitor for document, then, unless stopped, for the child document of
// every sub-document node whose box is not empty, placed by the node
// (Umo_Node_getFramePlaceLocked) inside its parent's place. Frames nest at
// most eight deep. Only one document is read-locked at a time: a parent's
// lock is released before its frames are walked (their documents are kept
// open meanwhile), so a frame's visitor may not rely on the parent's lock.
[[nodiscard]] ErrorNumber Umo_Document_walkFrames(Umo_FrameVisitor visitor, void* data, Umo_Document* document);
// Every item of the document's pages (or of the page at pagePosition in the
// page list when it is not -1) and of all pages of its frame documents; the
// offset is the origin of the frame's place. The items of a frame whose
// page is zoomed keep their own size: a visitor that needs them in the
// outer document's units walks the frames (Umo_Document_walkFrames).
[[nodiscard]] ErrorNumber Umo_Document_walkItems(Umo_Document* document, Umo_ItemVisitor visitor, void* data,
                                                 std::int32_t pagePosition);

// ---- Points ----

struct Umo_HitResult {
    Umo_Node* node;             // null when nothing is under the point
    RectPoint local;            // the point relative to the item's origin
    std::int32_t textPosition;  // the character under the point in the node's text, or -1
    RenderItem* item;           // the item hit, null for a page's background
};

// The node under point (16.16 inches of the page's document) on a page
// whose locks the caller holds: the last item in walk order (the one drawn
// on top: a block's box is listed before the content over it) whose placed
// box holds the point (left and bottom edges inside, right and top edges
// outside), that is not hidden and that stands for a node; a path item only
// where its shape covers the point (when surface and transform, document to
// target inches, are given), a form-control item only where its control
// says so. A text item gives the character under the point: its width is
// measured one character more at a time until it passes the point (from
// the right edge for right-to-left text). A point on the page but on no item
// gives the page's document root. Outside the page: node null. No
// reference is taken on the node.
[[nodiscard]] ErrorNumber Umo_hitPoint(EngineContext* ctx, Umo_Page* page, const RectPoint* point,
                                       Umo_HitResult* result, GfxSurface* surface, const GfxTransform* transform);
// Umo_hitPoint on the page (page, subIndex) of document under its locks; the
// node carries a reference the caller releases (none when it is being
// destroyed: node null). 4097 when the page is not laid out.
[[nodiscard]] ErrorNumber Umo_Document_hitPoint(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                                const RectPoint* point, Umo_HitResult* result);

// Pick flags.
enum : std::uint32_t {
    Umo_Pick_focusOnly = 1,
    Umo_Pick_directionMask = 14,
    Umo_Pick_left = 8,
    Umo_Pick_right = 10,
    Umo_Pick_up = 12,
    Umo_Pick_down = 14,
    Umo_Pick_strict = 32,
    Umo_Pick_within = 64,
    Umo_Pick_refuseAll = 128,
    Umo_Pick_onePage = 0x100,
};

struct Umo_PickResult {
    Umo_Node* node;  // no reference taken
    RenderItem* item;
    std::int32_t score;
};

// The best-scoring item of the page chain for a reference point, an area
// (the visible area) and the flags; directional is the engine's spatial
// navigation mode bit 0. The caller holds the page's locks. node null when
// no item qualifies.
void Umo_pickItem(Umo_Page* page, const RectPoint* point, const Rect* area, std::uint32_t flags, int directional,
                  Umo_PickResult* result);
// The score of one placed box (x0, y0, x1, y1) for the pick: 0x7fffffff
// when the item is refused.
std::int32_t Umo_Pick_score(const Rect* box, const RectPoint* point, const Rect* area, std::uint32_t flags,
                            int directional);

// ---- Node boxes ----

// Under the read locks: the union of the placed boxes of every laid-out
// item of node and of its descendants that take part (nodes that are no
// group, form-control groups, groups that carry a link). The empty start
// value {0x7fffffff, 0x7fffffff, 0x80000000, 0x80000000} when nothing is
// laid out.
[[nodiscard]] ErrorNumber Umo_Node_getBox(Umo_Document* document, Umo_Node* node, Rect* rect);
// The same for callers that hold the document's read lock.
[[nodiscard]] ErrorNumber Umo_Node_getBoxLocked(Umo_Document* document, Umo_Node* node, Rect* rect);
// The box a frame shows its document in: node is the sub-document node or
// the frame element (the group) that holds it. The box of the node's items
// (an inline frame's placeholder), else the rectangle of the page record
// that shows the frame's view (a frameset's frames have no item of their
// own); empty when neither is laid out. The caller holds the read lock.
[[nodiscard]] ErrorNumber Umo_Node_getFrameBoxLocked(Umo_Document* document, Umo_Node* node, Rect* rect);
// The box of the node's first item in CSS pixels (96 per inch; x the left
// edge, y the distance of the top edge below the page's top, rounded by
// adding 32768 before dividing by 65536); null outputs are skipped. 4097
// when the node has no item.
[[nodiscard]] ErrorNumber Umo_Node_boundingBox(Umo_Document* document, Umo_Node* node, std::int32_t* x,
                                               std::int32_t* y, std::int32_t* width, std::int32_t* height);
// CSS pixels of a box (the rounding of Umo_Node_boundingBox).
void Umo_Rect_toCssPixels(const Rect* box, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                          std::int32_t* height);

using Umo_NodeItemFn = ErrorNumber (*)(RenderItem* item, Umo_Page* record, void* data);
// callback for the first item of node on the page chain (every item with
// all set); *done 1 when one was found.
[[nodiscard]] ErrorNumber Umo_Node_forEachItem(Umo_Page* page, Umo_Node* node, Umo_NodeItemFn callback, void* data,
                                               int* done, int all);

// Asks for a repaint of the area of node's first laid-out item on the
// document's pages, through the document's area hook with kind and
// interrupts. 0 also when the node shows nowhere.
[[nodiscard]] ErrorNumber Umo_hitTest(Umo_Document* document, Umo_Node* node, std::uint32_t kind,
                                      std::uint32_t interrupts);

// ---- Links and fragments ----

// A clone of the link URL of the nearest group at or above node that carries
// one (a non-group node counts as its parent), or null. The caller destroys it.
[[nodiscard]] ErrorNumber Umo_Node_getLink(Umo_Document* document, Umo_Node* node, Url** url);
// Umo_Node_getLink with the subtype of the node (a non-group node counts
// as its parent) and its position among the focusable nodes of the
// document in document order (-1 when it is not one).
[[nodiscard]] ErrorNumber Umo_Node_getLinkInfo(Umo_Document* document, Umo_Node* node, Url** url,
                                               std::uint32_t* subtype, std::int32_t* focusIndex);

// The rectangle a fragment name scrolls to: page 0's for an empty name; the
// element's box, else the box of the nearest node after it (then before
// it) in document order that has one; left raised to at least 0, top
// lowered to at most 0. 8 for null arguments; a name nobody has gives 0 and
// an empty rectangle.
[[nodiscard]] ErrorNumber DocNav_getAnchorRect(Umo_Document* document, const char16_t* name, Rect* rect);
