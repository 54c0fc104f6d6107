// In-place style updates: a change of background-color, color or
// visibility that moves nothing is patched into the items already laid out
// (Layout_patchItems with one patcher per property), and the rectangles of
// the patched items are drawn again; any change these cannot cover exactly
// is refused, so that the document manager runs a whole pass instead.
#include <algorithm>

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/property.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/layout_patch.h"
#include "engine/layout/style_getters.h"
#include "platform/heap.h"

namespace {

constexpr std::uint32_t k_patchRequest = 3;  // manager request kind: a property of a node changed

// The rectangle an item covers on its page.
Rect itemRect(const RenderItem* item)
{
    return {item->box.x0 + item->dx, item->box.y0 + item->dy, item->box.x1 + item->dx, item->box.y1 + item->dy};
}

struct Collected {
    Umo_AreaTarget* areas;
    std::uint32_t count;
    std::uint32_t capacity;
};

bool collect(Collected* c, Umo_Document* document, const Umo_Page* page, const Rect& rect)
{
    for (std::uint32_t i = 0; i < c->count; ++i) {
        Umo_AreaTarget& a = c->areas[i];
        if (a.page == page->page && a.subIndex == page->subIndex) {
            Rect_union(&a.rect, &rect);
            return true;
        }
    }
    if (c->count == c->capacity) {
        std::uint32_t capacity = c->capacity == 0 ? 8 : c->capacity * 2;
        void* grown = Heap_realloc(c->areas, capacity * sizeof(Umo_AreaTarget));
        if (grown == nullptr)
            return false;
        c->areas = static_cast<Umo_AreaTarget*>(grown);
        c->capacity = capacity;
    }
    c->areas[c->count++] = Umo_AreaTarget{document, page->page, page->subIndex, rect, 0};
    return true;
}

// The computed box of node, built down from the root as a layout pass
// builds it. 1 out of memory, the box's error for a node that is not an element.
ErrorNumber boxOf(Umo_Document* document, Umo_Node* node, LayoutBox** out)
{
    *out = nullptr;
    std::uint32_t depth = 0;
    for (Umo_Node* n = node; n != nullptr; n = Umo_Node_parentLink(n))
        ++depth;
    auto** chain = static_cast<Umo_Node**>(Heap_alloc(depth * sizeof(Umo_Node*)));
    if (chain == nullptr)
        return Err_outOfMemory;
    std::uint32_t i = depth;
    for (Umo_Node* n = node; n != nullptr; n = Umo_Node_parentLink(n))
        chain[--i] = n;
    LayoutBox* box = nullptr;
    ErrorNumber err = Err_none;
    for (i = 0; i < depth && err == Err_none; ++i) {
        LayoutBox* child = nullptr;
        err = LayoutBox_create(document, &child, box, chain[i]);
        LayoutBox_release(box);
        box = child;
    }
    Heap_free(chain);
    if (err != Err_none) {
        LayoutBox_release(box);
        return err;
    }
    *out = box;
    return Err_none;
}

}  // namespace

int Item_patchBackground(RenderItem* item, const LayoutBox* box, std::uint32_t, Umo_Node*)
{
    if (item->cls != &BoxItem_class)
        return 0;
    auto* b = reinterpret_cast<BoxItem*>(item);
    if (b->background.kind != Paint_solid)
        return 0;
    b->background.value = LayoutColour_toItem(LayoutBox_getColour(box, UmoProp_backgroundColor, 0));
    return 1;
}

int Item_patchColour(RenderItem* item, const LayoutBox* box, std::uint32_t, Umo_Node*)
{
    if (item->cls == &BoxItem_class) {
        // The element's own box keeps its look unless a border is drawn,
        // whose colour may come from color.
        const auto* b = reinterpret_cast<const BoxItem*>(item);
        for (const BorderSide* side : {&b->left, &b->top, &b->bottom, &b->right})
            if (side->style != 0 && side->width > 0)
                return 0;
        return 1;
    }
    if (item->cls != &TextItem_class)
        return 0;
    reinterpret_cast<TextItem*>(item)->colour = LayoutColour_toItem(LayoutBox_getColour(box, UmoProp_color, 0));
    return 1;
}

int Item_patchVisibility(RenderItem* item, const LayoutBox* box, std::uint32_t, Umo_Node*)
{
    // Only the two values whose meaning is the same wherever the item lies:
    // an inherited value depends on the parent, and the layout pass reads
    // "collapse" by the kind of box; both ask for a whole pass.
    switch (LayoutBox_getKeyword(box, UmoProp_visibility)) {
    case UmoKw_hidden: item->flags |= RenderItem_skip; return 1;
    case UmoKw_visible: item->flags &= ~std::uint32_t{RenderItem_skip}; return 1;
    default: return 0;
    }
}

bool Layout_patchItems(Umo_Document* document, Umo_Node* const* nodes, std::uint32_t nodeCount, const LayoutBox* box,
                       std::uint32_t propertyId, LayoutPatcher patcher, std::uint32_t* patched)
{
    if (patched != nullptr)
        *patched = 0;
    Umo_PageEntry* first = nullptr;
    if (Umo_PageList_getAt(&first, document, 0, 0) != Err_none)
        return Umo_PageList_hasPages(document) ? false : true;
    Collected areas{};
    bool whole = true;
    std::uint32_t count = 0;
    // Every page of the document: a change patched on one page only would
    // leave the others showing the old value.
    for (Umo_PageEntry* entry = first; entry != nullptr && whole; entry = Umo_PageList_next(entry)) {
        for (Umo_Page* page = Umo_PageList_pageOf(entry); page != nullptr && whole; page = page->next) {
            if (page->kind != Umo_Page_content)
                continue;
            for (auto* item = static_cast<RenderItem*>(page->items); item != nullptr; item = item->next) {
                if (std::find(nodes, nodes + nodeCount, item->node) == nodes + nodeCount)
                    continue;
                if (patcher(item, box, propertyId, item->node) == 0 ||
                    !collect(&areas, document, page, itemRect(item))) {
                    whole = false;
                    break;
                }
                ++count;
            }
        }
    }
    Umo_PageList_release(first, 0);
    if (whole)
        for (std::uint32_t i = 0; i < areas.count; ++i)
            (void)Umo_requestRepaint(&areas.areas[i], 1, 1);
    Heap_free(areas.areas);
    if (patched != nullptr)
        *patched = count;
    return whole;
}

int Layout_inPlaceUpdate(Umo_Document* document, const Umo_ManagerRequest* request)
{
    if (document == nullptr || request == nullptr || request->kind != k_patchRequest || request->node == nullptr)
        return 0;
    LayoutPatcher patcher = nullptr;
    switch (request->propertyId) {
    case UmoProp_backgroundColor: patcher = Item_patchBackground; break;
    case UmoProp_color: patcher = Item_patchColour; break;
    case UmoProp_visibility: patcher = Item_patchVisibility; break;
    default: return 0;
    }
    Umo_Node* node = request->node;
    Umo_readLock(document);
    if (Umo_Node_refCount(node) == 0 || !Umo_Node_isGroup(node)) {
        Umo_readUnlock(document);
        return 0;
    }
    // The items to patch: the element's own boxes, and for the inherited
    // properties the text directly inside it. An element child would
    // inherit the change too, which only a whole pass follows.
    std::uint32_t count = 0, capacity = 8;
    auto** nodes = static_cast<Umo_Node**>(Heap_alloc(capacity * sizeof(Umo_Node*)));
    bool ok = nodes != nullptr;
    if (ok)
        nodes[count++] = node;
    bool inherited = request->propertyId != UmoProp_backgroundColor;
    for (Umo_Node* c = Umo_Node_firstChildLink(node); ok && inherited && c != nullptr; c = Umo_Node_nextLink(c)) {
        if (!Umo_Node_isText(c)) {
            ok = false;
            break;
        }
        if (count == capacity) {
            capacity *= 2;
            void* grown = Heap_realloc(nodes, capacity * sizeof(Umo_Node*));
            if (grown == nullptr) {
                ok = false;
                break;
            }
            nodes = static_cast<Umo_Node**>(grown);
        }
        nodes[count++] = c;
    }
    LayoutBox* box = nullptr;
    if (ok)
        ok = boxOf(document, node, &box) == Err_none;
    std::uint32_t patched = 0;
    if (ok)
        ok = Layout_patchItems(document, nodes, count, box, request->propertyId, patcher, &patched);
    // A background with no box item to carry it needs a box made by a pass.
    if (ok && request->propertyId == UmoProp_backgroundColor && patched == 0)
        ok = false;
    LayoutBox_release(box);
    Heap_free(nodes);
    Umo_readUnlock(document);
    return ok ? 1 : 0;
}
