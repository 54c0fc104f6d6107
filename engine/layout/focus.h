// Focus and activation: the focused node of each document, kept in its view
// state; the highlight (an outline around the laid-out items of the focused
// node, added to its page's overlay list and repainted); activation; moves
// in document order, by tab index and by direction (spatial_nav.h), across
// frame documents; and the walk of the items that take part in focus.
#pragma once

#include <cstdint>

#include "engine/document/engine_events.h"
#include "engine/document/node_focus.h"
#include "engine/render/render_item.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct Umo_Document;
struct Umo_Node;

// Focus states of laid-out items (bits 3 and 4 of the item flags), and the
// flag of the items that draw a highlight.
enum : std::uint32_t {
    FocusState_mask = 24,
    FocusState_none = 0,
    FocusState_undecided = 8,  // the state of a new item
    FocusState_focusable = 16,
    FocusState_focused = 24,
    FocusItem_highlight = 4,
};

// Focuses node (null: nothing) of document with the item through which it
// was reached (null: the whole node) and the entered state. A document
// without a parent (a display's host) takes no focus; a control that is not
// enabled is not focused; the frame element that shows the document is
// focused first in its parent, recursively. When nothing of the node shows
// (4102) its next sibling is tried once; that failing too counts as 0.
[[nodiscard]] ErrorNumber Umo_Focus_setNode(Umo_Document* document, Umo_Node* node, RenderItem* anchor,
                                            std::uint32_t activated);
// Where a tap hit: the page (page, subIndex) of the document and the point
// on it (16.16 inches of the document, y upward).
struct Umo_FocusTap {
    std::int32_t page;
    std::int32_t subIndex;
    RectPoint point;
};
// Umo_Focus_setNode for a node reached by a tap through the anchor item
// hit at tap. A layout pass may have put new pages since the hit test: the
// anchor is checked against the pages in the list, under the same locks as
// the focus is set, and an item of the node under the tap stands for an
// anchor that is gone (none: the whole node).
[[nodiscard]] ErrorNumber Umo_Focus_setNodeAt(Umo_Document* document, Umo_Node* node, RenderItem* anchor,
                                              std::uint32_t activated, const Umo_FocusTap* tap);
// A tap at point on the page (page, subIndex) of document: the focus target
// of the node under the point, focused through the item hit
// (Umo_Focus_setNodeAt). *target gets it with a reference, or null when
// nothing there takes the focus (the focus is then left as it is); may be
// null. 4097 when the page is not laid out.
[[nodiscard]] ErrorNumber Umo_Focus_tapAt(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                          const RectPoint* point, Umo_Node** target);
// The same for this document alone; 4102 when nothing of the node shows.
// Focus states of laid-out items and the highlight are written under the
// page list's write lock (taken after the document's read lock): a thread
// that holds the page list's read lock must not call it.
[[nodiscard]] ErrorNumber Umo_Focus_setLocked(Umo_Document* document, Umo_Node* node, RenderItem* anchor,
                                              std::uint32_t activated);
// The highlight's bounds focusing node would give, changing nothing (rect
// may be null); 4102 when nothing of the node shows.
[[nodiscard]] ErrorNumber Umo_Focus_measure(Umo_Document* document, Umo_Node* node, RenderItem* anchor, Rect* rect);
// The same for an anchor found at tap (checked as Umo_Focus_setNodeAt does).
[[nodiscard]] ErrorNumber Umo_Focus_measureAt(Umo_Document* document, Umo_Node* node, RenderItem* anchor,
                                              const Umo_FocusTap* tap, Rect* rect);

// The document's own focus: the node with a reference (or null), the anchor
// item and the entered state. Null outputs are skipped.
void Umo_Focus_getNode(Umo_Document* document, Umo_Node** node, RenderItem** anchor, std::uint32_t* activated);
// The focus of the innermost focused document reached from document through
// focused frame elements: its page position, the highlight's bounds placed
// by the frames (Umo_Node_getFramePlaceLocked: offsets and zoom), the document (opened; the caller closes it), the node
// (with a reference), the anchor and the entered state. Null outputs are
// skipped; without a focus the document and node are null.
void Umo_Focus_get(Umo_Document* document, std::int32_t* page, Rect* rect, Umo_Document** inner, Umo_Node** node,
                   RenderItem** anchor, std::uint32_t* activated);
void Umo_Focus_getRect(Umo_Document* document, Umo_Document** inner, std::int32_t* page, Rect* rect);
// Whether the document or a frame inside it has a focused node.
bool Umo_Focus_exists(Umo_Document* document);
// The innermost focused document's entered state (0 without a document).
void Umo_Focus_getMode(Umo_Document* document, std::uint32_t* activated);
// Whether node is the focused one and, when both anchors are set, the
// anchors are the same.
bool Umo_Focus_isNode(Umo_Document* document, Umo_Node* node, RenderItem* anchor);

// After a layout pass: the focus is set again, so the highlight follows the
// new pages, through an item of the node inside the old outline when the
// focus had an anchor (a node that no longer shows loses the focus).
// Nothing is done when the pages did not change since the focus was put
// on them.
void Umo_Focus_revalidate(Umo_Document* document);
// Whether the document's pages changed since its focus was last put on
// them: a layout pass puts its pages before it revalidates the focus, and
// meanwhile the pages carry no focused item and no highlight.
bool Umo_Focus_isStale(Umo_Document* document);
// Revalidates every document on the focus path (the document, then the
// child of each focused frame element) whose focus is stale: a focus move
// made while a layout pass runs starts from the focus on the pages shown.
void Umo_Focus_revalidateStale(Umo_Document* document);
// Applies again the focus of the document and of every focused frame inside
// it (a stale one is revalidated first); a node that no longer shows counts
// as success.
[[nodiscard]] ErrorNumber Umo_Focus_refresh(Umo_Document* document);

// Enters (on 1) or leaves the focused node of the innermost focused
// document: the highlight takes the active colours (or the focus colours
// again). A focused control that takes no activation is entered with a Tab
// key (key down, press and up, value 9) instead of a colour change.
[[nodiscard]] ErrorNumber Umo_Focus_activate(Umo_Document* document, std::uint32_t on);
// Raises input on the focused node of the innermost focused document; 0
// when nothing is focused.
[[nodiscard]] ErrorNumber Umo_Focus_sendEvent(Umo_Document* document, const Umo_InputRecord* input);

// The application's focus step: by direction when the engine's navigation
// mode asks for it (limited to what is visible in area when given), else in
// document order (forward for down and right, backward for up and left).
[[nodiscard]] ErrorNumber Umo_Focus_moveNext(Umo_Document* document, std::uint32_t flags, const Rect* area);

// A found node offered to a move's callback: 0 focus it, 1 look further,
// anything else stop without focusing.
using Umo_FocusCallback = int (*)(Umo_Document* start, Umo_Document* found, Umo_Node* node, const Rect* box,
                                  std::uint32_t flags, void* data);
// Moves the focus in document order from the innermost focused node (from
// the beginning, without wrapping, when nothing is focused). *last gets the
// last callback result (2 when none ran); may be null.
[[nodiscard]] ErrorNumber Umo_Focus_moveInOrder(Umo_Document* document, std::uint32_t flags,
                                                Umo_FocusCallback callback, void* data, int* last);
// Non-zero takes a candidate without asking whether it shows.
using Umo_FocusFilter = int (*)(void* data, Umo_Document* document, Umo_Node* node);
// The next node in document order from start (null: the beginning) that
// shows, going into frames and out of them, wrapping at the end of the
// outermost document unless flags has 0x1000: its document (opened), node
// (with a reference) and, when asked, its box. Both null when there is none.
[[nodiscard]] ErrorNumber Umo_Focus_findInOrder(void* data, Umo_Document* document, Umo_Node* start,
                                                std::uint32_t flags, Umo_FocusFilter filter,
                                                Umo_Document** foundDocument, Umo_Node** found, Rect* box);

// One step (the low byte's count, at least one) among the focus targets of
// the document's laid-out items in document order, forward or backward from
// current (from the first or last when current is not among them); *node
// gets a reference and *found 1, or null and 0 past either end.
[[nodiscard]] ErrorNumber DocNav_moveFocusDirection(Umo_Document* document, Umo_Node* current, Umo_Node** node,
                                                    std::uint32_t flags, int* found);
// The focusable node with the nearest tab index after (forward) or before
// current's, visited cyclically from current; asks the application to focus
// it (DocNav_requestFocus). 1545 when current is not focusable or there is
// no candidate.
[[nodiscard]] ErrorNumber DocNav_moveFocusByTabIndex(Umo_Document* document, Umo_Node* current, int forward);
[[nodiscard]] ErrorNumber DocNav_nextByTabIndex(Umo_Document* document, Umo_Node* current);
[[nodiscard]] ErrorNumber DocNav_previousByTabIndex(Umo_Document* document, Umo_Node* current);

// Called for each laid-out item that takes part in focus: its document
// (under its read lock), its node (no reference taken), the item, its box
// with page and frame offsets, whether it is focused, and its page position.
using Umo_FocusItemFn = ErrorNumber (*)(Umo_Document* document, Umo_Node* node, RenderItem* item, const Rect* box,
                                        void* data, int focused, std::int32_t pagePosition);
// Every item of the document's pages (or of the page at pagePosition when
// it is not -1) and of its frame documents that takes part in focus; an
// undecided item is decided first.
[[nodiscard]] ErrorNumber Umo_Document_walkFocusItems(Umo_Document* document, Umo_FocusItemFn callback,
                                                      std::int32_t pagePosition, void* data);
// Where a focus item lies in its own document: the key of its page and its
// box there (page and chunk offsets added, no frame's).
struct Umo_FocusItemPlace {
    std::int32_t page;
    std::int32_t subIndex;
    Rect box;
};
using Umo_FocusItemPlacedFn = ErrorNumber (*)(Umo_Document* document, Umo_Node* node, RenderItem* item,
                                              const Rect* box, const Umo_FocusItemPlace* place, void* data,
                                              int focused, std::int32_t pagePosition);
// Umo_Document_walkFocusItems that also gives each item's own place.
[[nodiscard]] ErrorNumber Umo_Document_walkFocusItemsPlaced(Umo_Document* document, Umo_FocusItemPlacedFn callback,
                                                            std::int32_t pagePosition, void* data);
// The focus state of a laid-out item (FocusState_none, _focusable or
// _focused); an undecided one is decided (focusable when it is not hidden,
// its box is not empty and its node takes part in focus) without storing
// it: walks under the read locks look, and only a focus change, under the
// page list's write lock, stores states. The caller holds the read lock.
std::uint32_t Umo_Item_focusState(Umo_Document* document, const RenderItem* item);
// The position of node among the focusable nodes of the document in
// document order, or -1. The caller holds the read lock.
std::int32_t Umo_Focus_indexOf(Umo_Document* document, Umo_Node* node);
