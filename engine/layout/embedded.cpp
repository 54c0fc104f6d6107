// Sub-document records and placeholders, and scaling objects to fit.
#include "engine/layout/embedded.h"

#include <algorithm>

#include "engine/document/doc_manager.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/inline_cursor.h"
#include "engine/layout/line_box.h"
#include "engine/layout/item_list.h"
#include "engine/layout/table_layout.h"
#include "engine/layout/layout_box.h"
#include "engine/document/document.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/style_getters.h"
#include "graphics/transform.h"
#include "platform/heap.h"

namespace {

// Narrows a 64-bit result to 32 bits by stopping at the limits, so that an oversized product
// becomes a very large size and does not wrap to a negative one.
std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

}  // namespace

// Makes the width equal to room and the height follow in proportion, enlarging as well as
// shrinking; the caller decides whether scaling is wanted. Width 300 and height 50 in room 100
// give height 16 (16.67 cut off).
void Layout_scaleToFit(std::int32_t room, std::int32_t* width, std::int32_t* height, GfxTransform* transform)
{
    // Guards the division below. Sizes and transform both stay unwritten here, so a caller with an
    // unset transform must check these conditions itself before using it.
    if (*width <= 0 || room <= 0)
        return;
    std::int32_t oldWidth = *width, oldHeight = *height;
    *width = room;
    *height = sat(static_cast<std::int64_t>(oldHeight) * room / oldWidth);
    if (transform != nullptr) {
        *transform = *GfxTransform_identity();
        // The scales are 16.16 factors. For 300 by 50 in room 100 this is 6553600 / 300 = 21845.
        transform->a = sat((static_cast<std::int64_t>(room) << 16) / oldWidth);
        // Taken from the height already cut to a whole number, not from the width's ratio, so it
        // matches the height returned: 16 * 65536 / 50 = 20971 in the same example. A height of
        // zero or less gets the factor 1.
        transform->d = oldHeight > 0 ? sat((static_cast<std::int64_t>(*height) << 16) / oldHeight) : 0x10000;
    }
}

// Picks the size from the first source that has one: the element's own width and height (display
// 174 outside reflow), the child's first page (display 174 or any reflow), the box's lengths, then
// the defaults. Both results are at least 1, so later divisions by them are possible.
void SubDocument_size(LayoutFlow* flow, Umo_Node* node, const LayoutBox* box, std::int32_t available,
                      std::int32_t* width, std::int32_t* height)
{
    std::int32_t w = SubDocument_defaultWidth, h = SubDocument_defaultHeight;
    bool firstPage = box != nullptr && LayoutBox_getKeyword(box, UmoProp_display) == 174;
    if (firstPage && flow->reflow == 0) {
        // A frame whose element was given its cell's size keeps it, however
        // long its page grows (the page scrolls inside the frame).
        std::int32_t fw = 0, fh = 0;
        // Both lengths must be present and positive; with only one of them the choice falls
        // through to the child's page.
        if (LayoutBox_getLength(box, UmoProp_width, &fw) != 0 && LayoutBox_getLength(box, UmoProp_height, &fh) != 0 &&
            fw > 0 && fh > 0) {
            *width = fw;
            *height = fh;
            // Leaves before SubDocument_firstPageSize, so this call sets no layout hook on the
            // child.
            return;
        }
    }
    std::int32_t pageWidth = 0, pageHeight = 0;
    if (firstPage || flow->reflow != 0)
        SubDocument_firstPageSize(node, &pageWidth, &pageHeight);
    // One non-zero side is enough to take the page's size as a whole; a side of 0 is then raised
    // to 1 below and not replaced by the default.
    if (pageWidth != 0 || pageHeight != 0) {
        w = pageWidth;
        h = pageHeight;
    } else if (box != nullptr) {
        std::int32_t v = 0;
        // The height is resolved against the flow's height where that is positive, otherwise
        // against the available width.
        std::int32_t heightBase = flow->height > 0 ? flow->height : available;
        // Each side is decided alone: a box with a positive width but no usable height keeps the
        // default height.
        if (LayoutBox_getLengthOf(box, UmoProp_width, &v, available) != 0 && v > 0)
            w = v;
        if (LayoutBox_getLengthOf(box, UmoProp_height, &v, heightBase) != 0 && v > 0)
            h = v;
    }
    *width = std::max(w, 1);
    *height = std::max(h, 1);
}

// The hook that SubDocument_firstPageSize sets on a child document; it has the signature the hook
// needs and passes the error code on unchanged.
ErrorNumber SubDocument_relayoutParent(Umo_Document* document)
{
    return Umo_Document_relayoutParent(document);
}

// Reads the rectangle of the child's page 0. Both results stay 0 for a null node, a node of
// another type, a node without child or a page that cannot be had; SubDocument_size takes 0 by 0
// as unknown.
void SubDocument_firstPageSize(Umo_Node* node, std::int32_t* width, std::int32_t* height)
{
    *width = 0;
    *height = 0;
    // The type is tested before the cast, because only a sub-document node has the child field.
    Umo_Document* child = node != nullptr && Umo_Node_getType(node) == Umo_Node_subDocument
                              ? reinterpret_cast<Umo_SubDocumentNode*>(node)->child
                              : nullptr;
    if (child == nullptr)
        return;
    // The size depends on the child's layout: each pass over the child asks
    // for one over this document. A hook that cannot be set (its lock
    // failed) leaves this document with the size it finds now.
    (void)Umo_Document_setLayoutHook(child, SubDocument_relayoutParent);
    Umo_PageEntryHold entry;
    // A failure is not reported: the caller just sees no size and goes on to its next source.
    if (Umo_PageList_get(&entry, child, 0, 0, 0) != Err_none || entry == nullptr)
        return;
    // A reference into the held page, so the numbers are copied out while entry is still in scope.
    const Rect& r = entry->page->rect;
    *width = r.x1 - r.x0;
    *height = r.y1 - r.y0;
}

// Makes the page record of an embedded view and links it into the chain of the flow's page, which
// then owns it; *out is only a borrowed pointer. A flow without page gives Err_none with *out
// null, so callers must not take success as proof of a record.
ErrorNumber SubDocument_record(LayoutFlow* flow, Umo_Node* node, const Rect* rect, const GfxTransform* transform,
                               Umo_Page** out)
{
    *out = nullptr;
    if (flow->page == nullptr)
        return Err_none;
    // Zeroed memory matters: next must be null to end the chain, and block stays null when there
    // is no transform.
    auto* record = static_cast<Umo_Page*>(Heap_calloc(1, sizeof(Umo_Page)));
    if (record == nullptr)
        return Err_outOfMemory;
    // The record outlives the call while the transform may be a local of the caller, as in
    // Layout_frameset, so it gets a heap copy.
    if (transform != nullptr) {
        auto* copy = static_cast<GfxTransform*>(Heap_alloc(sizeof(GfxTransform)));
        if (copy == nullptr) {
            // The record is not linked yet, so nobody else would free it.
            Heap_free(record);
            return Err_outOfMemory;
        }
        *copy = *transform;
        record->block = copy;
    }
    // The record belongs to this document's page (the page list frees it
    // through this document); the child is reached through the node.
    record->document = flow->document;
    record->rect = *rect;
    record->background = 0;  // transparent
    record->kind = Umo_Page_embeddedView;
    record->items = node;
    // Walks to the null link at the end, so the records stand in the order they were made, after
    // the page itself.
    Umo_Page** link = &flow->page->next;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = record;
    *out = record;
    return Err_none;
}

// Makes a hidden box of the given size that carries the record in its view field, null included.
// It is not put in a list here: the caller takes over the item.
ErrorNumber SubDocument_placeholder(Umo_Node* node, std::int32_t width, std::int32_t height, Umo_Page* record,
                                    RenderItem** out)
{
    *out = nullptr;
    auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
    if (item == nullptr)
        return Err_outOfMemory;
    item->header.node = node;
    item->header.box = Rect{0, 0, width, height};
    // Added to the flags the new item already has, not assigned over them.
    item->header.flags |= ItemFlag_hidden;
    item->background = Paint{Paint_solid, 0};
    item->view = record;
    *out = &item->header;
    return Err_none;
}

// Looks at direct children for a sub-document, image or reference, and one level deeper for a
// drawing. A group with other children only, such as plain text, gives false.
bool ObjectGroup_hasOwnContent(Umo_Node* group)
{
    Umo_Node* n = Umo_Node_firstChildLink(group);
    if (n == nullptr)
        return true;  // an empty box of its size
    for (; n != nullptr; n = Umo_Node_nextLink(n)) {
        std::uint32_t type = Umo_Node_getType(n);
        if (type == Umo_Node_subDocument || type == Umo_Node_image || type == Umo_Node_reference)
            return true;
        // Only the first child of the inner group counts: a path that follows another node is not
        // recognised as a drawing.
        if (type == Umo_Node_group) {
            Umo_Node* first = Umo_Node_firstChildLink(n);
            if (first != nullptr && Umo_Node_getType(first) == Umo_Node_path)
                return true;
        }
    }
    return false;
}

// Turns the path into a fill item styled by the group, flips it, cuts it to rect and appends it to
// target. *placed is borrowed from that list; it stays null with Err_none when there is nothing to
// show, for an empty rect, a group without box, no fill or a fill wholly outside.
ErrorNumber Layout_drawingIntoBox(LayoutFlow* flow, LayoutBox* parentBox, Umo_Node* group, Umo_Node* path,
                                  const Rect* rect, std::int32_t baseWidth, ItemList* target, RenderItem** placed)
{
    *placed = nullptr;
    std::int32_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    if (w <= 0 || h <= 0)
        return Err_none;
    LayoutBox* groupBox = nullptr;
    ErrorNumber e = LayoutBox_create(flow->document, &groupBox, parentBox, group);
    if (e == Err_layoutNotElement)
        return Err_none;
    ERR_TRY(e);
    RenderItem* stroke = nullptr;
    RenderItem* fill = nullptr;
    e = PathItems_make(flow, path, groupBox, &stroke, &fill);
    // The box is needed only while the items are made, so it is released here before the result is
    // tested, which covers the error exit too.
    LayoutBox_release(groupBox);
    // Only the fill is placed; the stroke is dropped ahead of the test below so that no exit leaks
    // it.
    LayoutBox_free(stroke);
    if (e != Err_none || fill == nullptr)
        return e;
    // The drawing's y runs down from the box's top: flipped, then moved up
    // by the box's height.
    std::int32_t sx = baseWidth > 0 && baseWidth != w ? sat((static_cast<std::int64_t>(w) << 16) / baseWidth) : 0x10000;
    // Maps y to h - y, so the drawing's y = 0 lands on the top edge h and y = h on 0. Across, a
    // box 131072 wide with a base width of 65536 gives sx 0x20000, twice as wide.
    GfxTransform m{sx, 0, 0, -0x10000, 0, h};
    e = LayoutBox_setTransform(flow->context->engine, fill, &m);
    if (e != Err_none) {
        LayoutBox_free(fill);
        return e;
    }
    // The cut is made in the box's own coordinates, from 0 to w and h, so it has to come before dx
    // and dy move the item to rect.
    Rect inside{0, 0, w, h};
    Rect_intersect(&fill->box, &inside);
    if (fill->box.x1 <= fill->box.x0 || fill->box.y1 <= fill->box.y0) {
        LayoutBox_free(fill);
        return Err_none;
    }
    fill->dx = rect->x0;
    fill->dy = rect->y0;
    // From here the list owns the item; the exits above had to free it themselves.
    ItemList_append(target, fill);
    *placed = fill;
    return Err_none;
}

// Places the control through FormItem_place and learns its rectangle by lending the context a
// local bounds record. A width or height that is missing or negative is passed as 0. *bounds stays
// empty when no item was placed.
ErrorNumber Layout_formControl(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, Rect* bounds)
{
    LayoutRect_setEmpty(bounds);
    LayoutContext* ctx = flow->context;
    std::int32_t w = 0, h = 0;
    if (LayoutBox_getLength(box, UmoProp_width, &w) == 0 || w < 0)
        w = 0;
    if (LayoutBox_getLength(box, UmoProp_height, &h) == 0 || h < 0)
        h = 0;
    InlineEntry entry{};
    entry.box = box;
    entry.node = group;
    // The control's rectangle is caught through the context's bounds.
    Rect placed;
    LayoutRect_setEmpty(&placed);
    Rect* outer = ctx->bounds;
    ctx->bounds = &placed;
    ErrorNumber e = FormItem_place(ctx, nullptr, &entry, nullptr, w, h);
    // Restored before any return, errors included; otherwise the context would keep a pointer to a
    // local that is gone.
    ctx->bounds = outer;
    // No item is a normal outcome: the page's used height and its empty mark stay untouched.
    if (e == Err_layoutNoItem)
        return Err_none;
    ERR_TRY(e);
    if (!LayoutRect_isSet(&placed))
        return Err_none;
    *bounds = placed;
    // The outer bounds saw nothing of the control during the swap, so its rectangle is added by
    // hand.
    if (outer != nullptr)
        LayoutRect_unite(outer, &placed);
    // Positions fall as the page fills, so y0 is the control's lower edge and the page is used
    // down to there.
    Layout_useTo(flow, placed.y0);
    flow->pageEmpty = 0;
    return Err_none;
}

// True only for display 173 with a sub-document among the direct children, at any position; a null
// group or box gives false.
bool ObjectGroup_showsDocument(Umo_Node* group, const LayoutBox* box)
{
    if (group == nullptr || box == nullptr || LayoutBox_getKeyword(box, UmoProp_display) != 173)
        return false;
    for (Umo_Node* n = Umo_Node_firstChildLink(group); n != nullptr; n = Umo_Node_nextLink(n))
        if (Umo_Node_isSubDocument(n))
            return true;
    return false;
}

// Builds a transparent box with the node's borders around a content area of width by height, and
// reports the border widths in edges as left, bottom, right, top. With 10 on each side, 1000 by
// 500 gives a box of 1020 by 520. The caller takes over the item; without a visible border *out is
// null and edges are zero.
ErrorNumber SubDocument_borderBox(Umo_Node* node, const LayoutBox* box, std::int32_t width, std::int32_t height,
                                  RenderItem** out, Rect* edges)
{
    *out = nullptr;
    *edges = Rect{0, 0, 0, 0};
    if (box == nullptr)
        return Err_none;
    BorderSide left{}, top{}, right{}, bottom{};
    bool any = false;
    // A side that is missing or has no width is reset whole, so that it adds nothing to the box's
    // size or to edges.
    auto side = [&](BorderSide* s, std::uint32_t id) {
        if (LayoutBox_getBorderSide(s, box, id) != 0 && s->width > 0)
            any = true;
        else
            *s = BorderSide{};
    };
    side(&top, 14);
    side(&right, 15);
    side(&bottom, 16);
    side(&left, 17);
    if (!any)
        return Err_none;
    auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
    // Edges are still zero at this point, so a failed call does not report borders that no item
    // draws.
    if (item == nullptr)
        return Err_outOfMemory;
    *edges = Rect{left.width, bottom.width, right.width, top.width};
    item->header.node = node;
    item->header.box = Rect{0, 0, sat(static_cast<std::int64_t>(width) + left.width + right.width),
                            sat(static_cast<std::int64_t>(height) + bottom.width + top.width)};
    item->left = left;
    item->top = top;
    item->right = right;
    item->bottom = bottom;
    item->background = Paint{Paint_solid, 0};
    *out = &item->header;
    return Err_none;
}

namespace {

// The frame border around a sub-document: a box of the frame's four
// borders over a transparent background.
ErrorNumber frameBox(LayoutFlow* flow, Umo_Node* node, const Rect& rect, const BorderSide& border)
{
    auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
    if (item == nullptr)
        return Err_outOfMemory;
    item->header.node = node;
    item->header.box = rect;
    // One border serves all four sides, since Layout_frameset reads a single side of the frame's
    // style.
    item->left = item->top = item->bottom = item->right = border;
    item->background = Paint{Paint_solid, 0};
    ItemList_append(flow->context->items, &item->header);
    return Err_none;
}

// Tests the first child only, unlike ObjectGroup_showsDocument: a sub-document behind another node
// gives null.
Umo_Node* firstSubDocument(Umo_Node* group)
{
    Umo_Node* first = Umo_Node_firstChildLink(group);
    return first != nullptr && Umo_Node_isSubDocument(first) ? first : nullptr;
}

}  // namespace

// Places the frames of a group from position, its upper left corner, and calls itself for nested
// framesets. Children side by side add their widths and take the greatest height, stacked ones the
// reverse: 300 by 200 and 100 by 250 give 400 by 250 as columns and 300 by 450 as rows.
ErrorNumber Layout_frameset(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, RectPoint* position,
                            RectPoint* size, std::int32_t depth)
{
    *size = RectPoint{0, 0};
    // Too deep a nesting is no error: the group is left out with size 0 by 0, so the frames around
    // it are still laid out.
    if (depth > 32 || Layout_stackGuard(flow))
        return Err_none;
    Umo_Document* doc = flow->document;
    // In reflow the columns are stacked like rows.
    bool columns = LayoutBox_getKeyword(box, UmoProp_display) == 172 && flow->reflow == 0;
    std::int32_t x = position->x, y = position->y;
    std::int32_t width = 0, height = 0;
    // Decides only whether border boxes are drawn; the room for the borders is taken in either
    // case.
    bool own = Umo_Document_isDisplay(doc) == 0;
    for (Umo_Node* child = Umo_Node_firstChildLink(group); child != nullptr; child = Umo_Node_nextLink(child)) {
        if (!Umo_Node_isGroup(child))
            continue;
        LayoutBox* childBox = nullptr;
        ErrorNumber err = LayoutBox_create(doc, &childBox, box, child);
        // A child that gets no box takes no room and does not move the ones after it.
        if (err == Err_layoutNotElement)
            continue;
        ERR_TRY(err);
        BorderSide border{};
        if (LayoutBox_getBorderSide(&border, childBox, UmoProp_borderTopStyle) == 0)
            border = BorderSide{};
        std::int32_t b = border.width > 0 ? border.width : 0;
        std::uint32_t display = LayoutBox_getKeyword(childBox, UmoProp_display);
        std::int32_t w = 0, h = 0;
        Umo_Node* sub = nullptr;
        if (display == 171 || display == 172) {
            // A copy of the current corner, so the nested call cannot disturb x and y; they
            // advance below by the size it returns.
            RectPoint at{x, y}, got{0, 0};
            err = Layout_frameset(flow, child, childBox, &at, &got, depth + 1);
            w = got.x;
            h = got.y;
        } else if ((sub = firstSubDocument(child)) != nullptr) {
            SubDocument_size(flow, sub, childBox, flow->width, &w, &h);
            GfxTransform scale;
            bool scaled = false;
            // Only shrinks, and only in reflow. The test also ensures that Layout_scaleToFit
            // really fills in scale.
            if (flow->reflow != 0 && w > flow->width && flow->width > 0) {
                Layout_scaleToFit(flow->width, &w, &h, &scale);
                scaled = true;
            }
            // Set in by the border, with y falling: at corner 0, 0 a 300 by 200 frame with border
            // 10 gives {10, -210, 310, -10}.
            Rect inner{x + b, y - b - h, x + b + w, y - b};
            Umo_Page* record = nullptr;
            // Scale is uninitialised unless the frame was shrunk, so it is passed only then.
            err = SubDocument_record(flow, sub, &inner, scaled ? &scale : nullptr, &record);
            if (err == Err_none)
                LayoutRect_unite(&flow->contentBounds, &inner);
            // The border joins the size only after the inner rectangle is made; the 300 by 200
            // frame now advances by 320 by 220, and its border box is {0, -220, 320, 0}.
            w += 2 * b;
            h += 2 * b;
            if (err == Err_none && own && b > 0)
                err = frameBox(flow, child, Rect{x, y - h, x + w, y}, border);
        }
        // Released before the error test, so a failing child does not leak its box.
        LayoutBox_release(childBox);
        ERR_TRY(err);
        if (columns) {
            x += w;
            width += w;
            height = std::max(height, h);
        } else {
            // The next row starts at the lower edge of this one, while x stays at the group's left
            // edge.
            y -= h;
            height += h;
            width = std::max(width, w);
        }
    }
    *size = RectPoint{width, height};
    return Err_none;
}
