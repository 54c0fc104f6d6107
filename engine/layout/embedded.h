// Inline content that is not text: sub-documents (a child document shown
// inside a page, such as an inline frame) and inline paths. Layout never
// draws a sub-document: it reserves its place in the line with a hidden
// placeholder box and chains a record of kind 3 after the page's record,
// which the display manager follows to show the child document there.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "runtime/rect.h"

struct GfxTransform;
struct ItemList;
struct LayoutBox;
struct LayoutFlow;
struct RenderItem;
struct Umo_Document;
struct Umo_Node;
struct Umo_Page;

// Size of a sub-document or object without a width and height: 3.125 by
// 1.5625 inches.
constexpr std::int32_t SubDocument_defaultWidth = 204800;
constexpr std::int32_t SubDocument_defaultHeight = 102400;

// Tries after which an object that does not fit a partly filled line is
// placed there anyway.
constexpr std::int32_t Embedded_maxTries = 50;

// Scales (width, height) to the room's width keeping the proportions; with
// a transform, sets it to the scale that does so (16.16).
void Layout_scaleToFit(std::int32_t room, std::int32_t* width, std::int32_t* height, GfxTransform* transform);

// The size a sub-document node asks for: its box's width and height
// (percentages of the available width and of the page height), else the
// size of the child document's first page when it is laid out and the box
// asks for it (engine display 174), else the default size.
void SubDocument_size(LayoutFlow* flow, Umo_Node* node, const LayoutBox* box, std::int32_t available,
                      std::int32_t* width, std::int32_t* height);

// The width and height of the first page of a sub-document node's child
// document (0 and 0 when it has none or none is laid out yet). The child's
// layout hook becomes SubDocument_relayoutParent first, so that the page
// holding the node is laid out again when the child's pages change.
void SubDocument_firstPageSize(Umo_Node* node, std::int32_t* width, std::int32_t* height);
// The layout hook of a document shown by a sub-document node: asks its
// parent for a new pass. Umo_Document_relayoutParent's result.
[[nodiscard]] ErrorNumber SubDocument_relayoutParent(Umo_Document* document);

// A record of kind 3 of the flow's document for the sub-document node (its
// items word) over rect (with an owned
// copy of transform when given), chained at the end of the current page's
// records. 1 out of memory.
[[nodiscard]] ErrorNumber SubDocument_record(LayoutFlow* flow, Umo_Node* node, const Rect* rect,
                                             const GfxTransform* transform, Umo_Page** out);

// The hidden box that keeps a sub-document's place in a line: transparent,
// no borders, the node, and the record, whose rectangle follows the box
// when the item is moved. 1 out of memory.
[[nodiscard]] ErrorNumber SubDocument_placeholder(Umo_Node* node, std::int32_t width, std::int32_t height,
                                                  Umo_Page* record, RenderItem** out);

// The border the element showing a sub-document draws around it (the frame
// border of an inline frame or of an object showing a page; box is the
// element's): a box item of those borders over a transparent background
// around width by height, and in *edges the widths of its left (x0),
// bottom (y0), right (x1) and top (y1) borders. Without borders *out is
// null and *edges all 0. 1 out of memory.
[[nodiscard]] ErrorNumber SubDocument_borderBox(Umo_Node* node, const LayoutBox* box, std::int32_t width,
                                                std::int32_t height, RenderItem** out, Rect* edges);

// An object group (engine display 173) that shows a child document: its
// other content (the object's fallback) is not laid out.
bool ObjectGroup_showsDocument(Umo_Node* group, const LayoutBox* box);

// Whether an object group (engine displays 173 and 174) shows content of
// its own: a sub-document, a picture, a drawing (a group whose first child
// is a path, such as the regions of an image map), or nothing at all (an
// empty box). Such a group is handed to the line whole and placed by
// Layout_objectGroup; any other object (one whose kind showed nothing, with
// only its fallback content) lets that content flow as ordinary content.
bool ObjectGroup_hasOwnContent(Umo_Node* group);

// The state of the line being filled (line_fill.cpp).
struct LineFill;
struct InlineEntry;

// An object group in the line (line_fill.cpp): its children in order, from
// the entry's offset (children already placed on an earlier line):
// sub-documents as inline sub-documents (an object showing a document
// shows only its documents), pictures as image items with the retry rule,
// drawings drawn into a box of the object's width and height over what the
// object placed (Layout_drawingIntoBox), parameters and fallback content
// skipped; a form-control group ends the walk. A childless object is an
// empty box of its width and height. Nothing placed and no room: the entry
// goes back to the stream with its offset at the child that waits, and
// the result is Err_layoutFull; *consumed as the line builder counts it.
[[nodiscard]] ErrorNumber Layout_objectGroup(LineFill* line, InlineEntry* entry, int* consumed);

// The fill item of the path node of group (whose box is made under
// parentBox) drawn into rect (16.16 inches, placed): scaled horizontally
// by the rectangle's width / baseWidth when baseWidth is given and differs,
// flipped so that the path's y runs down from the rectangle's top, cut to
// the rectangle and appended to target. The stroke is not used. 1 out of
// memory.
[[nodiscard]] ErrorNumber Layout_drawingIntoBox(LayoutFlow* flow, LayoutBox* parentBox, Umo_Node* group,
                                                Umo_Node* path, const Rect* rect, std::int32_t baseWidth,
                                                ItemList* target, RenderItem** placed);
// Framesets (engine displays 171 rows and 172 columns; every frameset is
// rows in reflow mode) from position (the top-left corner): each frame whose
// first child is a sub-document gets a sub-document record sized by the
// child document's first page, inset by the frame's border, and a box of
// that border around it; nested framesets are laid out in place. *size gets
// the frameset's width and height. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_frameset(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, RectPoint* position,
                                          RectPoint* size, std::int32_t depth);
// A form control laid out as a block (engine display 175: a floated or
// positioned control): the control's items at the first free rectangle of
// the context, with the control's width and height (0 when they are not
// lengths: the control sizes itself); *bounds gets its rectangle (empty
// for a control with nothing to show, such as a hidden input).
[[nodiscard]] ErrorNumber Layout_formControl(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, Rect* bounds);
