// Style changes patched into laid-out items: a new background colour, text
// colour or visibility of one element moves nothing, so the items that show
// the element and its content take the new value where they are and only
// their rectangles are drawn again. Anything the items cannot take as they
// are asks for a whole pass instead.
#include "engine/layout/update_in_place.h"

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/inline_edges.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/node_box.h"
#include "engine/layout/style_getters.h"
#include "platform/heap.h"

namespace {

// Computed boxes of the changed element and of the elements inside it that
// items were met for, made as a pass makes them (node_box.h: a table cell
// with its column's style).
struct BoxCache {
    Umo_Document* document;
    Umo_Node* element;
    NodeBoxes boxes{};
    ErrorNumber error = Err_none;

    ~BoxCache()
    {
        NodeBoxes_free(&boxes);
    }

    // The box of an element inside the changed one (or of the element
    // itself).
    LayoutBox* boxOf(Umo_Node* node)
    {
        LayoutBox* box = nullptr;
        ErrorNumber e = NodeBoxes_get(&boxes, node, &box);
        if (e != Err_none) {
            error = e;
            return nullptr;
        }
        return box;
    }

    // Whether layout hides the items of node (inside the changed element):
    // its own visibility, else that of the elements around it, inline ones
    // and blocks alike, which is what "inherit" falls back to. -1 when that
    // lies outside the changed element.
    int hiddenOf(Umo_Node* node)
    {
        for (Umo_Node* n = node; n != nullptr; n = Umo_Node_parentLink(n)) {
            bool inside = false;
            for (Umo_Node* a = n; a != nullptr && !inside; a = Umo_Node_parentLink(a))
                inside = a == element;
            if (!inside)
                return -1;
            LayoutBox* box = boxOf(n);
            if (box == nullptr)
                return -1;
            int hidden = LayoutBox_isHidden(box, 0, -1);
            if (hidden >= 0)
                return hidden;
            if (n == element)
                return -1;
        }
        return -1;
    }
};

// The element whose box styles the node's items: the node itself for an
// element, else its parent. Null when the node lies outside element.
Umo_Node* styledElement(Umo_Node* node, Umo_Node* element)
{
    Umo_Node* styled = node != nullptr && Umo_Node_isGroup(node) ? node : Umo_Node_parentLink(node);
    for (Umo_Node* n = styled; n != nullptr; n = Umo_Node_parentLink(n))
        if (n == element)
            return styled;
    return nullptr;
}

bool sheetsChanged(Umo_Document* document)
{
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(document);
    bool changed = false;
    Umo_StyleSheetList_lock(list);
    for (std::uint32_t i = 0; list != nullptr && i < list->count; ++i)
        changed = changed || list->sheets[i]->changed != 0;
    Umo_StyleSheetList_unlock(list);
    return changed;
}

using Patcher = int (*)(RenderItem* item, const LayoutBox* box, BoxCache* boxes);

struct Walk {
    BoxCache* boxes;
    Patcher patcher;
    std::uint32_t propertyId;
    Rect* rects = nullptr;
    std::uint32_t rectCount = 0, rectCapacity = 0;
    std::int32_t* pages = nullptr;  // page and sub-index of each rectangle
    bool refused = false;
    std::uint32_t ownBoxes = 0;  // box items of the element itself
    ErrorNumber error = Err_none;

    ~Walk()
    {
        Heap_free(rects);
        Heap_free(pages);
    }

    void note(const RenderItem* item, std::int32_t page, std::int32_t subIndex)
    {
        if (rectCount == rectCapacity) {
            std::uint32_t grown = rectCapacity == 0 ? 16 : rectCapacity * 2;
            auto* r = static_cast<Rect*>(Heap_realloc(rects, grown * sizeof(Rect)));
            if (r != nullptr)
                rects = r;
            auto* p = static_cast<std::int32_t*>(Heap_realloc(pages, grown * 2 * sizeof(std::int32_t)));
            if (p != nullptr)
                pages = p;
            if (r == nullptr || p == nullptr) {
                error = Err_outOfMemory;
                return;
            }
            rectCapacity = grown;
        }
        rects[rectCount] = Rect{item->box.x0 + item->dx, item->box.y0 + item->dy, item->box.x1 + item->dx,
                                item->box.y1 + item->dy};
        pages[2 * rectCount] = page;
        pages[2 * rectCount + 1] = subIndex;
        ++rectCount;
    }

    void visit(RenderItem* first, std::int32_t page, std::int32_t subIndex)
    {
        for (RenderItem* item = first; item != nullptr && !refused && error == Err_none; item = item->next) {
            Umo_Node* styled = styledElement(item->node, boxes->element);
            if (styled == nullptr)
                continue;
            // Only the element's own boxes show its background.
            if (propertyId == UmoProp_backgroundColor && item->node != boxes->element)
                continue;
            LayoutBox* box = boxes->boxOf(styled);
            if (box == nullptr) {
                error = boxes->error != Err_none ? boxes->error : Err_layoutNotElement;
                return;
            }
            if (item->node == boxes->element && LayoutItem_is(item, &BoxItem_class))
                ++ownBoxes;
            int patched = patcher(item, box, boxes);
            if (patched < 0) {
                refused = true;
                return;
            }
            if (patched > 0)
                note(item, page, subIndex);
        }
    }
};

// Results of the patchers: 1 patched, 0 nothing to change here, -1 the
// item cannot take the change (a whole pass is needed).
int patchBackground(RenderItem* item, const LayoutBox* box, BoxCache*)
{
    if (!LayoutItem_is(item, &BoxItem_class))
        return 0;
    auto* b = reinterpret_cast<BoxItem*>(item);
    if (b->background.kind != Paint_solid)
        return -1;
    Colour c = LayoutBox_getColour(box, UmoProp_backgroundColor, 0);
    // A box left without background or border is not made at all.
    if (c.a == 0)
        return -1;
    b->background.value = LayoutColour_toItem(c);
    return 1;
}

int patchColour(RenderItem* item, const LayoutBox* box, BoxCache*)
{
    Colour c = LayoutBox_getColour(box, UmoProp_color, 0);
    if (LayoutItem_is(item, &TextItem_class)) {
        reinterpret_cast<TextItem*>(item)->colour = LayoutColour_toItem(c);
        return 1;
    }
    if (!LayoutItem_is(item, &BoxItem_class))
        return 0;
    // Borders without a colour of their own take the text colour.
    auto* b = reinterpret_cast<BoxItem*>(item);
    BorderSide* sides[4] = {&b->left, &b->top, &b->bottom, &b->right};
    const std::uint32_t ids[4] = {UmoProp_borderLeftStyle, UmoProp_borderTopStyle, UmoProp_borderBottomStyle,
                                  UmoProp_borderRightStyle};
    int patched = 0;
    for (int i = 0; i < 4; ++i) {
        if (sides[i]->style == 0)
            continue;
        BorderSide now;
        (void)LayoutBox_getBorderSide(&now, box, ids[i]);
        if (now.colour != sides[i]->colour) {
            sides[i]->colour = now.colour;
            patched = 1;
        }
    }
    return patched;
}

int patchVisibility(RenderItem* item, const LayoutBox* box, BoxCache* boxes)
{
    if (LayoutItem_is(item, &BoxItem_class) &&
        reinterpret_cast<const BoxItem*>(item)->creator == BoxCreator_inlineSpacer)
        return 0;
    (void)box;
    int hidden = boxes->hiddenOf(styledElement(item->node, boxes->element));
    if (hidden < 0)
        return -1;
    item->flags = (item->flags & ~(ItemFlag_hidden | (1u << 4))) | (1u << 3) | (hidden ? ItemFlag_hidden : 0u);
    return 1;
}

}  // namespace

int LayoutUpdate_inPlace(Umo_Document* document, const Umo_ManagerRequest* request)
{
    if (document == nullptr || request == nullptr || request->kind != Umo_Request_nodeStyle ||
        request->node == nullptr)
        return 0;
    Patcher patcher = request->propertyId == UmoProp_backgroundColor ? patchBackground
                      : request->propertyId == UmoProp_color        ? patchColour
                      : request->propertyId == UmoProp_visibility   ? patchVisibility
                                                                     : nullptr;
    if (patcher == nullptr)
        return 0;
    Umo_Node* element = request->node;
    // A sheet that changed since the last pass restyles more than one node.
    if (sheetsChanged(document))
        return 0;
    // The items are patched under the page list's write lock: walks, the
    // focus and the display read them (focus states among them) under its
    // read lock.
    Umo_PageEntryHold entry;
    if (Umo_PageList_getAt(&entry, document, 0, Umo_PageLock_listWrite) != Err_none)
        return 0;
    // The tree is read-locked from here on.
    int result = 0;
    if (Umo_Node_refCount(element) != 0 && Umo_Node_isGroup(element)) {
        BoxCache boxes;
        boxes.document = document;
        boxes.element = element;
        NodeBoxes_init(&boxes.boxes, document);
        if (boxes.boxOf(element) != nullptr) {
            Walk walk{&boxes, patcher, request->propertyId};
            for (Umo_PageEntry* e = entry.get(); e != nullptr && !walk.refused && walk.error == Err_none;
                 e = Umo_PageList_next(e)) {
                for (Umo_Page* page = Umo_PageList_pageOf(e); page != nullptr; page = page->next) {
                    if (page->kind == Umo_Page_content) {
                        walk.visit(static_cast<RenderItem*>(page->items), page->page, e->subIndex);
                        walk.visit(static_cast<RenderItem*>(page->overlayItems), page->page, e->subIndex);
                    }
                }
            }
            result = !walk.refused && walk.error == Err_none ? 1 : 0;
            // A background for an element that had none needs a box made.
            if (request->propertyId == UmoProp_backgroundColor && walk.ownBoxes == 0)
                result = 0;
            entry.reset();
            // Draw the patched rectangles again (also after a refusal: what
            // was patched before it shows until the whole pass ends).
            for (std::uint32_t i = 0; i < walk.rectCount; ++i) {
                Umo_AreaTarget area{document, walk.pages[2 * i], walk.pages[2 * i + 1], walk.rects[i], 0};
                (void)Umo_requestRepaint(&area, 1, 1);
            }
        }
    }
    return result;
}
