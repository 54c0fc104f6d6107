// Page headers and footers of paged documents: the section's box names, for
// the first, even and odd pages, the records of the document's header and
// footer table; a new page gets its page node, header and footer laid out,
// and the space they take is kept free of the body.
#include <algorithm>

#include "engine/document/header_footer.h"
#include "engine/document/node.h"
#include "engine/layout/item_list.h"
#include "engine/layout/page_decor.h"
#include "engine/layout/table_layout.h"
#include "runtime/mathutil.h"

namespace {

const Umo_HeaderFooter* findRecord(const Umo_HeaderFooter* table, std::int32_t id)
{
    for (const Umo_HeaderFooter* r = table; r != nullptr; r = r->next)
        if (r->id == id)
            return r;
    return nullptr;
}

// What a decoration's layout changes in the flow, kept and put back.
struct FlowState {
    std::int32_t cursor, height, paged, pageEmpty;
    Rect contentBounds;
    ItemList* items;
    void* markerOwner;
};

FlowState enter(LayoutFlow* flow, ItemList* items)
{
    FlowState s{flow->cursor, flow->height, flow->paged, flow->pageEmpty, flow->contentBounds, flow->context->items,
                flow->markerOwner};
    // Nothing here may start a page: the decoration is laid out on an
    // unbounded page from the top of the page area. A list item's marker
    // waiting for the body's next line is not the decoration's.
    flow->markerOwner = nullptr;
    flow->cursor = 0;
    flow->height = 0;
    flow->paged = 0;
    if (items != nullptr)
        flow->context->items = items;
    return s;
}

void leave(LayoutFlow* flow, const FlowState& s)
{
    flow->cursor = s.cursor;
    flow->height = s.height;
    flow->paged = s.paged;
    flow->pageEmpty = s.pageEmpty;
    flow->contentBounds = s.contentBounds;
    flow->context->items = s.items;
    flow->markerOwner = s.markerOwner;
}

std::int32_t lengthOr0(const LayoutBox* box, std::uint32_t id)
{
    std::int32_t v = 0;
    return LayoutBox_getLength(box, id, &v) != 0 ? v : 0;
}

// Lays node out from the top of the page into items (null: the page's own
// list); *height the depth of what it used below the top. A continuous
// flow's decorations line up with its body: they take the flow's side
// margins besides their own.
ErrorNumber layoutNode(LayoutFlow* flow, Umo_Node* node, ItemList* items, bool withMargins, std::int32_t* height,
                       LayoutBox** boxOut)
{
    *height = 0;
    LayoutBox* box = nullptr;
    ERR_TRY(LayoutBox_createPooled(flow->document, &box, LayoutFlow_stylePool(flow), flow->flowBox, node));
    std::int32_t left = 0, right = 0;
    if (withMargins) {
        left = lengthOr0(box, UmoProp_marginLeft);
        right = lengthOr0(box, UmoProp_marginRight);
        if (flow->paged == 0 && flow->flowBox != nullptr) {
            left = MathUtil_saturate32(static_cast<std::int64_t>(left) +
                                       std::max(0, lengthOr0(flow->flowBox, UmoProp_marginLeft)));
            right = MathUtil_saturate32(static_cast<std::int64_t>(right) +
                                        std::max(0, lengthOr0(flow->flowBox, UmoProp_marginRight)));
        }
        if (flow->reflow != 0) {
            left = std::min(left, flow->width >> 7);
            right = std::min(right, flow->width >> 7);
        }
    }
    FlowState saved = enter(flow, items);
    MarginState margins{0, 0};
    Rect bounds;
    ErrorNumber e = Layout_child(flow, box, node, left, right, &margins, 0, &bounds);
    std::int32_t lowest = flow->cursor;
    if (LayoutRect_isSet(&bounds))
        lowest = std::min(lowest, bounds.y0);
    leave(flow, saved);
    *height = lowest < 0 ? -lowest : 0;
    if (e == Err_none && boxOut != nullptr) {
        *boxOut = box;
        return Err_none;
    }
    LayoutBox_release(box);
    return e;
}

std::int32_t marginOf(const LayoutBox* box, std::uint32_t id)
{
    std::int32_t v = 0;
    if (LayoutBox_getLength(box, id, &v) == 0)
        return 0;
    return v < 0 ? MathUtil_saturate32(-static_cast<std::int64_t>(v)) : v;
}

}  // namespace

ErrorNumber PageDecor_layoutHeader(std::int32_t* height, LayoutFlow* flow, Umo_Node* node)
{
    return layoutNode(flow, node, nullptr, true, height, nullptr);
}

ErrorNumber PageDecor_layoutFooter(std::int32_t* height, LayoutFlow* flow, Umo_Node* node)
{
    *height = 0;
    ItemList* items = ItemList_create();
    if (items == nullptr)
        return Err_outOfMemory;
    std::int32_t used = 0;
    LayoutBox* box = nullptr;
    ErrorNumber e = layoutNode(flow, node, items, true, &used, &box);
    if (e == Err_none) {
        std::int32_t area = flow->height;
        std::int64_t d = static_cast<std::int64_t>(area) - marginOf(box, UmoProp_marginBottom) - used;
        if (d > 0) {
            // The footer moves down so that it ends its margin above the bottom.
            ItemList_move(items, 0, MathUtil_saturate32(-d));
            ItemList_appendEach(flow->context->items, items);
            *height = MathUtil_saturate32(area - d);
        }
    }
    LayoutBox_release(box);
    ItemList_freeItems(items);
    ItemList_free(items);
    return e;
}

void PageDecor_reserve(LayoutFlow* flow, std::int32_t headerHeight, std::int32_t footerHeight)
{
    const LayoutBox* section = flow->flowBox;
    std::int32_t top = marginOf(section, UmoProp_marginTop);
    if (top == 0 || top < headerHeight)
        top = headerHeight;
    std::int32_t bottom = marginOf(section, UmoProp_marginBottom);
    if (bottom == 0 || bottom < footerHeight)
        bottom = footerHeight;
    // A tenth of the page stays for the body whatever the decorations take.
    std::int64_t room = static_cast<std::int64_t>(flow->height) * 9 / 10;
    if (static_cast<std::int64_t>(top) + bottom > room) {
        std::int64_t keepTop = std::min<std::int64_t>(top, room);
        bottom = static_cast<std::int32_t>(room - keepTop);
        top = static_cast<std::int32_t>(keepTop);
    }
    flow->pageTop = top;
    flow->pageBottom = bottom;
    flow->cursor = -top;
    flow->context->pageSettings->bodyHeight = flow->height - top - bottom;
}

namespace {

// The header and footer of a continuous flow's one page: the record its box
// names for a first page.
void continuousDecor(const LayoutFlow* flow, Umo_Node** header, Umo_Node** footer)
{
    *header = nullptr;
    *footer = nullptr;
    const Umo_HeaderFooter* table = Umo_Document_headerFooters(flow->document);
    std::int32_t id = 0;
    if (table == nullptr || flow->flowBox == nullptr ||
        LayoutBox_getInteger(flow->flowBox, PageDecor_firstRecord, &id) == 0)
        return;
    const Umo_HeaderFooter* r = findRecord(table, id);
    if (r == nullptr)
        return;
    if (r->header != nullptr && Umo_Node_getType(r->header) == Umo_Node_group)
        *header = r->header;
    if (r->footer != nullptr && Umo_Node_getType(r->footer) == Umo_Node_group)
        *footer = r->footer;
}

// A continuous page has no bottom to hold a footer: its header goes at its
// top, inside the flow's top margin as far as it fits (the body moves down
// by what it does not), and its footer follows the body (PageDecor_layoutEnd).
ErrorNumber layoutContinuousHeader(LayoutFlow* flow)
{
    Umo_Node* header = nullptr;
    Umo_Node* footer = nullptr;
    continuousDecor(flow, &header, &footer);
    if (header == nullptr)
        return Err_none;
    std::int32_t height = 0;
    ERR_TRY(PageDecor_layoutHeader(&height, flow, header));
    std::int64_t below = static_cast<std::int64_t>(height) - std::max(0, lengthOr0(flow->flowBox, UmoProp_marginTop));
    if (below > 0)
        flow->cursor = MathUtil_saturate32(static_cast<std::int64_t>(flow->cursor) - below);
    return Err_none;
}

}  // namespace

ErrorNumber PageDecor_layoutEnd(LayoutFlow* flow)
{
    if (flow->paged != 0 || flow->height > 0 || flow->context == nullptr || flow->context->items == nullptr)
        return Err_none;
    Umo_Node* header = nullptr;
    Umo_Node* footer = nullptr;
    continuousDecor(flow, &header, &footer);
    if (footer == nullptr)
        return Err_none;
    std::int32_t bottom = flow->cursor;
    if (LayoutRect_isSet(&flow->contentBounds))
        bottom = std::min(bottom, flow->contentBounds.y0);
    ItemList* items = ItemList_create();
    if (items == nullptr)
        return Err_outOfMemory;
    std::int32_t used = 0;
    ErrorNumber e = layoutNode(flow, footer, items, true, &used, nullptr);
    if (e == Err_none) {
        ItemList_move(items, 0, bottom);
        ItemList_appendEach(flow->context->items, items);
        // The page ends its bottom margin below the body or the footer,
        // whichever reaches lower.
        std::int64_t end = static_cast<std::int64_t>(bottom) - used +
                           std::max(0, lengthOr0(flow->flowBox, UmoProp_marginBottom));
        if (end < flow->cursor)
            flow->cursor = MathUtil_saturate32(end);
    }
    ItemList_freeItems(items);
    ItemList_free(items);
    return e;
}

ErrorNumber PageDecor_layout(LayoutFlow* flow)
{
    if (flow->paged == 0 && flow->height <= 0)
        return layoutContinuousHeader(flow);
    if (flow->paged == 0 || flow->height <= 0)
        return Err_none;
    const Umo_HeaderFooter* table = Umo_Document_headerFooters(flow->document);
    if (table == nullptr)
        return Err_none;
    const LayoutBox* section = flow->flowBox;
    std::int32_t p = flow->pageNumber + 1;
    std::uint32_t wholeId = p == 1 ? PageDecor_firstRecord : p % 2 == 1 ? PageDecor_oddRecord : PageDecor_evenRecord;
    std::uint32_t headerId = p == 1 ? PageDecor_firstHeader : p % 2 == 1 ? PageDecor_oddHeader : PageDecor_evenHeader;
    std::uint32_t footerId = p == 1 ? PageDecor_firstFooter : p % 2 == 1 ? PageDecor_oddFooter : PageDecor_evenFooter;
    Umo_Node* header = nullptr;
    Umo_Node* footer = nullptr;
    Umo_Node* page = nullptr;
    std::int32_t id = 0;
    if (LayoutBox_getInteger(section, wholeId, &id) != 0) {
        const Umo_HeaderFooter* r = findRecord(table, id);
        if (r != nullptr) {
            header = r->header;
            footer = r->footer;
            page = r->page;
        }
    } else {
        if (LayoutBox_getInteger(section, headerId, &id) != 0) {
            const Umo_HeaderFooter* r = findRecord(table, id);
            if (r != nullptr)
                header = r->header;
        }
        if (LayoutBox_getInteger(section, footerId, &id) != 0) {
            const Umo_HeaderFooter* r = findRecord(table, id);
            if (r != nullptr)
                footer = r->footer;
        }
    }
    std::int32_t headerHeight = 0, footerHeight = 0;
    if (page != nullptr && Umo_Node_getType(page) == Umo_Node_group) {
        std::int32_t unused = 0;
        ERR_TRY(layoutNode(flow, page, nullptr, false, &unused, nullptr));
    }
    if (header != nullptr && Umo_Node_getType(header) == Umo_Node_group)
        ERR_TRY(PageDecor_layoutHeader(&headerHeight, flow, header));
    if (footer != nullptr && Umo_Node_getType(footer) == Umo_Node_group)
        ERR_TRY(PageDecor_layoutFooter(&footerHeight, flow, footer));
    PageDecor_reserve(flow, headerHeight, footerHeight);
    return Err_none;
}
