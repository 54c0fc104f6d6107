// The focus: setting, measuring and reading it, the highlight on the page's
// overlay list, activation, moves in document order and by tab index, and
// the walk of the items that take part in focus.
#include "engine/layout/focus.h"

#include <atomic>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/node_array.h"
#include "engine/document/node_events.h"
#include "engine/document/page_list.h"
#include "engine/layout/continuous_page.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/spatial_nav.h"
#include "graphics/focus_rect.h"
#include "graphics/path.h"
#include "graphics/stroke.h"
#include "platform/heap.h"

namespace {

// The highlight's margin around each item, and its stroke.
constexpr std::int32_t k_margin = 1820;
constexpr std::int32_t k_strokeWidth = 1820;
constexpr int k_maxFrameDepth = 8;
constexpr int k_maxOrderSteps = 100000;

// A growable array on the engine heap.
template <typename T>
struct HeapArray {
    T* data = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    HeapArray() = default;
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    ~HeapArray() { Heap_free(data); }
    bool push(const T& value)
    {
        if (count == capacity) {
            std::size_t grown = capacity == 0 ? 16 : capacity * 2;
            auto* more = static_cast<T*>(Heap_realloc(data, grown * sizeof(T)));
            if (more == nullptr)
                return false;
            data = more;
            capacity = grown;
        }
        data[count++] = value;
        return true;
    }
};

bool isEmpty(const Rect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

Rect placed(const RenderItem* item, const RectPoint* offset)
{
    std::int32_t ox = item->dx + (offset != nullptr ? offset->x : 0);
    std::int32_t oy = item->dy + (offset != nullptr ? offset->y : 0);
    return {item->box.x0 + ox, item->box.y0 + oy, item->box.x1 + ox, item->box.y1 + oy};
}

bool carriesLink(const Umo_Node* node)
{
    if (node == nullptr || !Umo_Node_isGroup(node))
        return false;
    const Umo_GroupExtras* x = reinterpret_cast<const Umo_GroupNode*>(node)->extras;
    return x != nullptr && x->linkUrl != nullptr;
}

// Whether an item of node draws part of a highlight: nodes that are no
// group, control groups and groups that carry a link.
bool drawsPart(const Umo_Node* node)
{
    return node != nullptr && (!Umo_Node_isGroup(node) || Umo_Node_getSubtype(node) == 1 || carriesLink(node));
}

// The same, and the frame elements that show a document: the focus path
// into a frame outlines the frame in its parent (a frameset's frames have
// no items but their own boxes).
bool drawsPart(Umo_Document* document, Umo_Node* node)
{
    return drawsPart(node) ||
           (node != nullptr && Umo_Node_isGroup(node) && Umo_Group_getSubDocument(document, node) != nullptr);
}

bool within(const Umo_Node* node, const Umo_Node* ancestor)
{
    for (const Umo_Node* n = node; n != nullptr; n = n->parent)
        if (n == ancestor)
            return true;
    return false;
}

// Stores the decided focus state of an undecided item. Item states are
// written only under the page-list write lock (FocusLocks in write mode):
// walks under the read locks look at them (Umo_Item_focusState) and never
// store, so no walk sees a state change half made.
void decide(Umo_Document* document, RenderItem* item)
{
    if ((item->flags & FocusState_mask) != FocusState_undecided)
        return;
    item->flags = (item->flags & ~FocusState_mask) | Umo_Item_focusState(document, item);
}

// The pre-order successor of node within the tree under root.
Umo_Node* nextInOrder(Umo_Node* node, Umo_Node* root)
{
    if (Umo_Node_isGroup(node) && reinterpret_cast<Umo_GroupNode*>(node)->firstChild != nullptr)
        return reinterpret_cast<Umo_GroupNode*>(node)->firstChild;
    for (Umo_Node* n = node; n != nullptr && n != root; n = n->parent)
        if (n->next != nullptr)
            return n->next;
    return nullptr;
}

Umo_ViewState* viewStateOf(Umo_Document* document)
{
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(document, &vs);
    return vs;
}

// The areas a focus change asks to have repainted. They are asked for once
// the focus locks are released: the display's hook takes locks of its own
// (and the view state's lock for thumbnails), and a layout pass calls it
// while it holds them.
struct Repaints {
    HeapArray<Umo_AreaTarget> areas;
    void send()
    {
        for (std::size_t i = 0; i < areas.count; ++i)
            (void)Umo_Document_callAreaHook(areas.data[i].document, 0, 0, &areas.data[i], 0, 0, nullptr);
        areas.count = 0;
    }
};

// The three locks of the focus fields, in their order: the document's read
// lock, the page-list lock, the view state's lock. A change of the focus
// (write) takes the page list's write lock: it writes the focus states of
// laid-out items and the highlight items on the pages, which the walks,
// the hit test and the display read under the read locks; a page put waits
// for it too, so the focus goes on the pages of one list only. A thread
// that holds the page list's read lock must not change the focus.
struct FocusLocks {
    Umo_Document* document;
    Umo_ViewState* vs;
    bool write;
    ErrorNumber error = Err_none;
    Repaints repaints;
    FocusLocks(Umo_Document* d, bool writing) : document(d), vs(viewStateOf(d)), write(writing)
    {
        Umo_readLock(document);
        if (write)
            error = Umo_PageList_writeLock(document);
        else
            Umo_PageList_readLock(document);
        if (error != Err_none) {
            Umo_readUnlock(document);
            return;
        }
        if (vs != nullptr)
            PalLock_enter(&vs->lock);
    }
    ~FocusLocks()
    {
        if (error == Err_none) {
            if (vs != nullptr)
                PalLock_leave(&vs->lock);
            if (write)
                Umo_PageList_writeUnlock(document);
            else
                Umo_PageList_readUnlock(document);
            Umo_readUnlock(document);
        }
        repaints.send();
    }
    FocusLocks(const FocusLocks&) = delete;
    FocusLocks& operator=(const FocusLocks&) = delete;
};

void repaint(Repaints* repaints, Umo_Document* document, const Umo_PageEntry* entry, Rect rect)
{
    Umo_AreaTarget target{};
    target.document = document;
    target.page = entry->pageNumber;
    target.subIndex = entry->subIndex;
    target.rect = {rect.x0 - k_margin, rect.y0 - k_margin, rect.x1 + k_margin, rect.y1 + k_margin};
    // Out of memory the area is not repainted; the focus itself is right.
    (void)repaints->areas.push(target);
}

// The first content record of a page chain.
Umo_Page* contentRecord(Umo_Page* page)
{
    for (Umo_Page* r = page; r != nullptr; r = r->next)
        if (r->kind == Umo_Page_content)
            return r;
    return nullptr;
}

struct ChunkVisit {
    Umo_ItemVisitor visitor;
    void* data;
    int* stop;
    RectPoint offset;
};

ErrorNumber chunkVisit(void* data, Umo_Page* chunkPage, const RectPoint* offset)
{
    auto* c = static_cast<ChunkVisit*>(data);
    if (*c->stop != 0)
        return Err_none;
    RectPoint moved{c->offset.x + offset->x, c->offset.y + offset->y};
    return Umo_Page_walkItems(chunkPage, c->visitor, c->data, c->stop, &moved);
}

// The continuous-view record of a page chain, or null.
Umo_Page* continuousRecord(Umo_Page* page)
{
    for (Umo_Page* r = page; r != nullptr; r = r->next)
        if (r->kind == Umo_Page_content && r->scroller != nullptr)
            return r;
    return nullptr;
}

// Every item of a page chain. The focus moves through the whole of a
// continuous view, not only what it shows: such a page is walked through
// every chunk of its document, laid out as the walk reaches it, each moved
// into the page's coordinates (y = 0 at the view's top). The caller holds
// the document's read lock.
ErrorNumber walkPage(Umo_Page* page, Umo_ItemVisitor visitor, void* data, int* stop,
                     const RectPoint* offset = nullptr)
{
    Umo_Page* continuous = continuousRecord(page);
    if (continuous == nullptr)
        return Umo_Page_walkItems(page, visitor, data, stop, offset);
    ChunkVisit c{visitor, data, stop, offset != nullptr ? *offset : RectPoint{0, 0}};
    return DispmanScroller_forEveryChunk(continuous->scroller, chunkVisit, &c);
}

ErrorNumber unfocusVisitor(RenderItem* item, void*, Umo_Page*, const RectPoint*, int*)
{
    if ((item->flags & FocusState_mask) == FocusState_focused)
        item->flags = (item->flags & ~FocusState_mask) | FocusState_focusable;
    return Err_none;
}

struct ClearWalk {
    Umo_Document* document;
    Umo_PageEntry* entry;
    Repaints* repaints;
};

ErrorNumber clearRecord(Umo_Page* r, void* data, int*)
{
    auto* c = static_cast<ClearWalk*>(data);
    auto** link = reinterpret_cast<RenderItem**>(&r->overlayItems);
    while (*link != nullptr) {
        RenderItem* it = *link;
        if ((it->flags & FocusItem_highlight) == 0) {
            link = &it->next;
            continue;
        }
        *link = it->next;
        repaint(c->repaints, c->document, c->entry, placed(it, nullptr));
        LayoutBox_free(it);
    }
    if (r->kind != Umo_Page_content)
        return Err_none;
    if (r->scroller != nullptr) {
        // The chunks' items; a chunk that cannot be laid out keeps its
        // states, as a page with it would show nothing.
        int stop = 0;
        ChunkVisit v{unfocusVisitor, nullptr, &stop, RectPoint{0, 0}};
        (void)DispmanScroller_forEveryChunk(r->scroller, chunkVisit, &v);
        return Err_none;
    }
    for (auto* it = static_cast<RenderItem*>(r->items); it != nullptr; it = it->next)
        if ((it->flags & FocusState_mask) == FocusState_focused)
            it->flags = (it->flags & ~FocusState_mask) | FocusState_focusable;
    return Err_none;
}

// Takes the highlight items off every page (every record of its item
// tree) and repaints where they were; focused items go back to focusable.
// Under the write locks.
void clearHighlight(Umo_Document* document, Umo_ViewState* vs, Repaints* repaints)
{
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr; e = e->next) {
        ClearWalk c{document, e, repaints};
        // Out of memory inside nested groups, what the walk did not reach
        // keeps its states: the next focus change tries again.
        (void)Umo_ItemTree_forEachRecord(e->page, clearRecord, &c, nullptr);
    }
}

struct Part {
    RenderItem* item;
    Rect rect;  // with the margin
    Umo_PageEntry* entry;
    Umo_Page* record;
    bool kept;
};

// Keeps the parts connected (overlapping or touching, directly or through
// others) to the anchor's parts; nothing changes without an anchor part.
void keepConnected(HeapArray<Part>& parts, const RenderItem* anchor)
{
    bool any = false;
    for (std::size_t i = 0; i < parts.count; ++i) {
        parts.data[i].kept = parts.data[i].item == anchor;
        any = any || parts.data[i].kept;
    }
    if (!any) {
        for (std::size_t i = 0; i < parts.count; ++i)
            parts.data[i].kept = true;
        return;
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < parts.count; ++i) {
            Part& p = parts.data[i];
            if (p.kept)
                continue;
            for (std::size_t j = 0; j < parts.count && !p.kept; ++j) {
                const Part& q = parts.data[j];
                if (q.kept && p.rect.x0 <= q.rect.x1 && q.rect.x0 <= p.rect.x1 && p.rect.y0 <= q.rect.y1 &&
                    q.rect.y0 <= p.rect.y1)
                    p.kept = grew = true;
            }
        }
    }
}

// One highlight item: the outline filled, or stroked, in colour (0xRRGGBBAA).
ErrorNumber makeHighlightItem(EngineContext* ctx, const GfxPath* outline, bool stroke, std::uint32_t colour, RenderItem** out)
{
    *out = nullptr;
    std::size_t size = (LayoutItem_classSize(&PathItem_class) + 15) & ~std::size_t{15};
    RenderItem* item = LayoutBox_alloc(&PathItem_class, size - LayoutItem_classSize(&PathItem_class) +
                                                             sizeof(PathOutline));
    if (item == nullptr)
        return Err_outOfMemory;
    auto* p = reinterpret_cast<PathItem*>(item);
    auto* o = reinterpret_cast<PathOutline*>(reinterpret_cast<char*>(item) + size);
    o->kind = stroke ? 1 : 0;
    o->fillMode = 0;
    o->stroke = GfxStrokeStyle{GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt), k_strokeWidth, 182000, 9100,
                               18200, nullptr};
    p->outline = o;
    p->paint.kind = Paint_solid;
    p->paint.value = ItemColour_make(colour >> 24, colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF);
    ErrorNumber err = GfxPath_clone(outline, &p->path);
    item->flags = FocusItem_highlight;
    if (err == Err_none)
        err = LayoutItem_bounds(ctx, item);
    if (err != Err_none) {
        LayoutBox_free(item);
        return err;
    }
    *out = item;
    return Err_none;
}

struct CoreWalk {
    Umo_Document* document;
    Umo_Node* node;
    HeapArray<Part>* parts;
    Umo_PageEntry* entry;
    // The entry's continuous-view record: it carries the highlight of the
    // items of its chunks.
    Umo_Page* continuous;
    RenderItem* pathItem;
    Umo_PageEntry* pathEntry;
    Umo_Page* pathRecord;
    RectPoint pathOffset;  // of the page (or chunk) of the path item
    bool failed;
    bool setting;  // under the write locks: undecided items are decided
};

ErrorNumber coreVisitor(RenderItem* item, void* data, Umo_Page* record, const RectPoint* offset, int*)
{
    auto* w = static_cast<CoreWalk*>(data);
    if (item->node == nullptr || (item->flags & FocusItem_highlight) != 0 || !within(item->node, w->node) ||
        !drawsPart(w->document, item->node))
        return Err_none;
    if (w->setting)
        decide(w->document, item);
    if ((item->flags & RenderItem_skip) != 0)
        return Err_none;
    if (w->continuous != nullptr)
        record = w->continuous;
    if (item->cls == &PathItem_class) {
        if (w->pathItem == nullptr) {
            w->pathItem = item;
            w->pathEntry = w->entry;
            w->pathRecord = record;
            w->pathOffset = offset != nullptr ? *offset : RectPoint{0, 0};
        }
        return Err_none;
    }
    Rect r = placed(item, offset);
    if (isEmpty(r))
        return Err_none;
    r = {r.x0 - k_margin, r.y0 - k_margin, r.x1 + k_margin, r.y1 + k_margin};
    if (!w->parts->push(Part{item, r, w->entry, record, true}))
        w->failed = true;
    return Err_none;
}

// The outline of the first path item moved by its transform and offset,
// and by the offset of its page (a chunk's in a continuous view).
ErrorNumber pathOutline(const RenderItem* item, const RectPoint& pageOffset, GfxPath** out)
{
    *out = nullptr;
    const auto* p = reinterpret_cast<const PathItem*>(item);
    if (p->path == nullptr)
        return Err_none;
    GfxTransform t = item->transform != nullptr ? *item->transform : *GfxTransform_identity();
    GfxTransform_translate(&t, item->dx + pageOffset.x, item->dy + pageOffset.y);
    GfxPath* path = nullptr;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    ErrorNumber err = GfxPath_transform(path, p->path, &t);
    if (err != Err_none) {
        GfxPath_free(path);
        return err;
    }
    *out = path;
    return Err_none;
}

// Appends every segment of source to destination, as it stands.
struct PathAppend {
    GfxPath* to;
};

ErrorNumber appendMove(void* c, const std::int32_t* p, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_moveTo(static_cast<PathAppend*>(c)->to, p[0], p[1]);
}

ErrorNumber appendLine(void* c, const std::int32_t* p, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_lineTo(static_cast<PathAppend*>(c)->to, p[0], p[1]);
}

ErrorNumber appendHiddenLine(void* c, const std::int32_t* p, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_lineToVariant(static_cast<PathAppend*>(c)->to, p[0], p[1]);
}

ErrorNumber appendQuad(void* c, const std::int32_t* p, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_quadTo(static_cast<PathAppend*>(c)->to, p[0], p[1], p[2], p[3]);
}

ErrorNumber appendCurve(void* c, const std::int32_t* p, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_curveTo(static_cast<PathAppend*>(c)->to, p[0], p[1], p[2], p[3], p[4], p[5]);
}

ErrorNumber appendClose(void* c, const std::int32_t*, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_close(static_cast<PathAppend*>(c)->to);
}

ErrorNumber appendPath(GfxPath* destination, const GfxPath* source)
{
    GfxPathSegmentTable table{};
    table.handlers[GfxPathOp_moveTo] = appendMove;
    table.handlers[GfxPathOp_lineTo] = appendLine;
    table.handlers[GfxPathOp_hiddenLine] = appendHiddenLine;
    table.handlers[GfxPathOp_quadTo] = appendQuad;
    table.handlers[GfxPathOp_curveTo] = appendCurve;
    table.handlers[GfxPathOp_close] = appendClose;
    PathAppend c{destination};
    return GfxPath_walk(source, &table, &c);
}

Rect unite(const Rect& a, const Rect& b)
{
    return {a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
            a.y1 > b.y1 ? a.y1 : b.y1};
}

bool hasPart(const HeapArray<Part>& parts, const RenderItem* item)
{
    for (std::size_t i = 0; i < parts.count; ++i)
        if (parts.data[i].item == item)
            return true;
    return false;
}

// The anchor a tap gave, checked against the pages now in the list: a
// layout pass between the tap's hit test and the focus puts new items in
// the place of the one hit. The anchor stands when it is a part of the node
// on the tapped page that holds the point; otherwise the last part there
// that holds the point (the one drawn on top, as the hit test takes it)
// stands for it; none: the whole node.
RenderItem* tappedAnchor(const HeapArray<Part>& parts, RenderItem* anchor, const Umo_FocusTap& tap)
{
    RenderItem* found = nullptr;
    for (std::size_t i = 0; i < parts.count; ++i) {
        const Part& p = parts.data[i];
        if (p.entry->pageNumber != tap.page || p.entry->subIndex != tap.subIndex)
            continue;
        const Rect r{p.rect.x0 + k_margin, p.rect.y0 + k_margin, p.rect.x1 - k_margin, p.rect.y1 - k_margin};
        if (tap.point.x < r.x0 || tap.point.x >= r.x1 || tap.point.y < r.y0 || tap.point.y >= r.y1)
            continue;
        if (p.item == anchor)
            return anchor;
        found = p.item;
    }
    return found;
}

// The core of setting and measuring; the caller holds the three locks (the
// page list's write lock when setting). tap, when given, is where the
// anchor was hit.
ErrorNumber focusCore(Umo_Document* document, Umo_ViewState* vs, Umo_Node* node, RenderItem* anchor,
                      std::uint32_t activated, bool setting, Rect* request, Repaints* repaints,
                      const Umo_FocusTap* tap = nullptr)
{
    if (setting) {
        // Set on the pages in the list (they cannot change under the page
        // list's read lock), the focus is no longer stale.
        std::atomic_ref<std::uint32_t>(vs->focusStale).store(0);
        clearHighlight(document, vs, repaints);
        Umo_Node* old = vs->focusedNode;
        vs->focusedNode = nullptr;
        vs->anchorItem = nullptr;
        vs->activated = 0;
        vs->focusRect = Rect{0, 0, 0, 0};
        vs->focusPage = -1;
        if (old != nullptr)
            Umo_Node_releaseNoLock(document, old);
    }
    if (node == nullptr)
        return Err_none;
    HeapArray<Part> parts;
    CoreWalk w{document, node, &parts, nullptr, nullptr, nullptr, nullptr, nullptr, RectPoint{0, 0}, false, setting};
    int stop = 0;
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr; e = e->next) {
        w.entry = e;
        w.continuous = continuousRecord(e->page);
        ERR_TRY(walkPage(e->page, coreVisitor, &w, &stop));
    }
    if (w.failed)
        return Err_outOfMemory;
    if (anchor != nullptr && tap != nullptr && anchor != w.pathItem)
        anchor = tappedAnchor(parts, anchor, *tap);
    // An anchor that is no part of the node on these pages (an item of
    // pages a pass has put away since it was found) is not kept: the whole
    // node is outlined, and the focus keeps no pointer into freed pages.
    if (anchor != nullptr && anchor != w.pathItem && !hasPart(parts, anchor))
        anchor = nullptr;
    if (anchor != nullptr)
        keepConnected(parts, anchor);
    FocusRectList* list = nullptr;
    ERR_TRY(FocusRectList_create(&list));
    ErrorNumber err = Err_none;
    Umo_PageEntry* pageEntry = nullptr;
    Umo_Page* pageRecord = nullptr;
    for (std::size_t i = 0; i < parts.count && err == Err_none; ++i) {
        const Part& p = parts.data[i];
        if (!p.kept)
            continue;
        err = FocusRectList_add(list, 0, p.rect.x0, p.rect.y0, p.rect.x1, p.rect.y1);
        pageEntry = p.entry;
        pageRecord = p.record;
    }
    GfxPath* outline = nullptr;
    Rect bounds{0, 0, 0, 0};
    if (err == Err_none && pageEntry != nullptr) {
        err = FocusRectList_outline(list, &outline);
        FocusRectList_bounds(list, &bounds);
    }
    // The node's first path item draws its own shape into the outline, with
    // the boxes of its other items when it has some on the same page.
    if (err == Err_none && w.pathItem != nullptr && (outline == nullptr || w.pathEntry == pageEntry)) {
        GfxPath* shape = nullptr;
        err = pathOutline(w.pathItem, w.pathOffset, &shape);
        if (err == Err_none && shape != nullptr) {
            const Rect shapeBounds = placed(w.pathItem, &w.pathOffset);
            if (outline == nullptr) {
                outline = shape;
                shape = nullptr;
                bounds = shapeBounds;
                pageEntry = w.pathEntry;
                pageRecord = w.pathRecord;
            } else {
                err = appendPath(outline, shape);
                bounds = unite(bounds, shapeBounds);
            }
        }
        GfxPath_free(shape);
    }
    FocusRectList_free(&list);
    if (err == Err_none && outline == nullptr)
        err = Err_layoutNoItem;
    if (err != Err_none) {
        GfxPath_free(outline);
        return err;
    }
    if (request != nullptr)
        *request = bounds;
    if (!setting) {
        GfxPath_free(outline);
        return Err_none;
    }
    for (std::size_t i = 0; i < parts.count; ++i)
        if (parts.data[i].kept && (parts.data[i].item->flags & FocusState_mask) == FocusState_focusable)
            parts.data[i].item->flags |= FocusState_focused;
    if (w.pathItem != nullptr && (w.pathItem->flags & FocusState_mask) == FocusState_focusable)
        w.pathItem->flags |= FocusState_focused;
    vs->measuredRect = bounds;
    Umo_Node_addRef(document, node);
    vs->focusedNode = node;
    vs->anchorItem = anchor;
    vs->activated = activated;
    vs->focusRect = bounds;
    std::int32_t position = 0;
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr && e != pageEntry; e = e->next)
        ++position;
    vs->focusPage = position;
    std::uint32_t fill = activated != 0 ? vs->activeFillColour : vs->focusFillColour;
    std::uint32_t border = activated != 0 ? vs->activeBorderColour : vs->focusBorderColour;
    RenderItem* fillItem = nullptr;
    RenderItem* strokeItem = nullptr;
    EngineContext* ctx = Umo_Document_getEngine(document);
    err = makeHighlightItem(ctx, outline, false, fill, &fillItem);
    if (err == Err_none)
        err = makeHighlightItem(ctx, outline, true, border, &strokeItem);
    GfxPath_free(outline);
    if (err != Err_none || pageRecord == nullptr) {
        LayoutBox_free(fillItem);
        LayoutBox_free(strokeItem);
        return err;
    }
    Umo_Page* record = contentRecord(pageRecord);
    if (record == nullptr)
        record = pageRecord;
    fillItem->next = strokeItem;
    strokeItem->next = static_cast<RenderItem*>(record->overlayItems);
    record->overlayItems = fillItem;
    repaint(repaints, document, pageEntry, bounds);
    return Err_none;
}

bool isControlDisabled(Umo_Document* document, Umo_Node* node)
{
    return node != nullptr && Umo_Node_getSubtype(node) == 1 && (UmoForms_controlFlags(document, node) & 0x200) == 0;
}

// The child document a node shows, when it is a frame element.
Umo_Document* childOf(Umo_Document* document, Umo_Node* node)
{
    if (node == nullptr)
        return nullptr;
    if (Umo_Node_isSubDocument(node))
        return Umo_Node_subDocumentPayload(node) != nullptr ? Umo_Node_subDocumentPayload(node)->child : nullptr;
    if (Umo_Node_isGroup(node))
        return Umo_Group_getSubDocument(document, node);
    return nullptr;
}

// The document's parent and the frame element showing it, when the parent
// is a document of the page (not a display's host).
bool frameParent(Umo_Document* document, Umo_Document** parent, Umo_Node** element)
{
    *parent = nullptr;
    *element = nullptr;
    // The element is the frame node's parent group. It is taken unless it
    // is being destroyed: a group of the tree that nothing references has
    // a count of 0, which the node references of links take for a dead one.
    Umo_Node* frame = nullptr;
    Umo_Document_getParent(document, parent);
    if (*parent == nullptr)
        return false;
    (void)Umo_Document_getFrameNode(document, &frame);
    if (frame != nullptr) {
        Umo_readLock(*parent);
        Umo_Node* group = Umo_Node_parentLink(frame);
        if (group != nullptr && Umo_Node_addRefUnlessDestroying(*parent, group) == Err_none)
            *element = group;
        Umo_readUnlock(*parent);
        Umo_Node_release(*parent, frame);
    }
    if (*element == nullptr) {
        Umo_Document_close(*parent);
        *parent = nullptr;
        return false;
    }
    if (Umo_Document_isDisplay(*parent) != 0) {
        Umo_Node_release(*parent, *element);
        Umo_Document_close(*parent);
        *parent = nullptr;
        *element = nullptr;
        return false;
    }
    return true;
}

}  // namespace

// ---- Setting and reading ----

namespace {

ErrorNumber setLockedAt(Umo_Document* document, Umo_Node* node, RenderItem* anchor, std::uint32_t activated,
                        const Umo_FocusTap* tap)
{
    if (document == nullptr)
        return Err_nullArgument;
    // A focus that leaves a frame element takes the frame's own focus (and
    // its highlight) with it, once this document's locks are released: only
    // the frames on the focus path keep one.
    Umo_Document* left = nullptr;
    ErrorNumber err = Err_none;
    {
        FocusLocks locks(document, true);
        if (locks.error != Err_none)
            return locks.error;
        if (locks.vs == nullptr)
            return Err_none;
        Umo_Node* old = locks.vs->focusedNode;
        if (old != nullptr && old != node)
            Umo_Document_acquire(childOf(document, old), &left);
        err = focusCore(document, locks.vs, node, anchor, activated, true, nullptr, &locks.repaints, tap);
    }
    if (left != nullptr && Umo_Focus_exists(left))
        (void)Umo_Focus_setLocked(left, nullptr, nullptr, 0);
    Umo_Document_close(left);
    return err;
}

}  // namespace

ErrorNumber Umo_Focus_setLocked(Umo_Document* document, Umo_Node* node, RenderItem* anchor, std::uint32_t activated)
{
    return setLockedAt(document, node, anchor, activated, nullptr);
}

ErrorNumber Umo_Focus_measure(Umo_Document* document, Umo_Node* node, RenderItem* anchor, Rect* rect)
{
    return Umo_Focus_measureAt(document, node, anchor, nullptr, rect);
}

ErrorNumber Umo_Focus_measureAt(Umo_Document* document, Umo_Node* node, RenderItem* anchor, const Umo_FocusTap* tap,
                                Rect* rect)
{
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    FocusLocks locks(document, false);
    if (locks.vs == nullptr)
        return Err_layoutNoItem;
    Rect r{};
    ErrorNumber err = focusCore(document, locks.vs, node, anchor, 0, false, &r, &locks.repaints, tap);
    if (err == Err_none && rect != nullptr)
        *rect = r;
    return err;
}

ErrorNumber Umo_Focus_setNode(Umo_Document* document, Umo_Node* node, RenderItem* anchor, std::uint32_t activated)
{
    return Umo_Focus_setNodeAt(document, node, anchor, activated, nullptr);
}

ErrorNumber Umo_Focus_setNodeAt(Umo_Document* document, Umo_Node* node, RenderItem* anchor, std::uint32_t activated,
                                const Umo_FocusTap* tap)
{
    if (document == nullptr)
        return Err_nullArgument;
    Umo_Document* parent = nullptr;
    Umo_Document_getParent(document, &parent);
    if (parent == nullptr)
        return Err_none;
    Umo_Document_close(parent);
    Umo_ViewState* vs = viewStateOf(document);
    if (vs == nullptr)
        return Err_none;
    if (anchor == nullptr) {
        PalLock_enter(&vs->lock);
        bool same = vs->focusedNode == node && vs->anchorItem == nullptr && (vs->activated != 0) == (activated != 0);
        PalLock_leave(&vs->lock);
        // A frame keeps its focus when the parent's moves elsewhere: the
        // node is the focused one only while the parent's focus is on the
        // frame element, else the path from the parent is set again.
        Umo_Document* outer = nullptr;
        Umo_Node* element = nullptr;
        if (same && node != nullptr && frameParent(document, &outer, &element)) {
            same = Umo_Focus_isNode(outer, element, nullptr);
            Umo_Node_release(outer, element);
            Umo_Document_close(outer);
        }
        if (same)
            return Err_none;
    }
    Umo_readLock(document);
    bool disabled = isControlDisabled(document, node);
    Umo_readUnlock(document);
    if (disabled)
        return Err_none;
    (void)Umo_Focus_refresh(document);
    ErrorNumber err = Err_none;
    Umo_Document* outer = nullptr;
    Umo_Node* element = nullptr;
    if (node != nullptr && frameParent(document, &outer, &element)) {
        err = Umo_Focus_setNode(outer, element, nullptr, 0);
        Umo_Node_release(outer, element);
        Umo_Document_close(outer);
    }
    if (err == Err_none)
        err = setLockedAt(document, node, anchor, activated, tap);
    if (err == Err_layoutNoItem && node != nullptr) {
        Umo_readLock(document);
        Umo_Node* sibling = node->next;
        if (sibling != nullptr)
            Umo_Node_addRef(document, sibling);
        Umo_readUnlock(document);
        err = sibling != nullptr ? Umo_Focus_setLocked(document, sibling, nullptr, 0) : Err_none;
        Umo_Node_release(document, sibling);
        if (err == Err_layoutNoItem)
            err = Err_none;
    }
    return err;
}

ErrorNumber Umo_Focus_tapAt(Umo_Document* document, std::int32_t page, std::int32_t subIndex, const RectPoint* point,
                            Umo_Node** target)
{
    if (target != nullptr)
        *target = nullptr;
    if (document == nullptr || point == nullptr)
        return Err_nullArgument;
    Umo_HitResult hit{};
    ERR_TRY(Umo_Document_hitPoint(document, page, subIndex, point, &hit));
    Umo_readLock(document);
    Umo_Node* focus = hit.node != nullptr ? Umo_Node_focusableAncestor(document, hit.node) : nullptr;
    if (focus != nullptr)
        Umo_Node_addRef(document, focus);
    Umo_readUnlock(document);
    Umo_Node_release(document, hit.node);
    if (focus == nullptr)
        return Err_none;
    // The item hit is only compared from here on: a pass may free it.
    const Umo_FocusTap tap{page, subIndex, *point};
    ErrorNumber err = Umo_Focus_setNodeAt(document, focus, hit.item, 0, &tap);
    if (err != Err_none || target == nullptr)
        Umo_Node_release(document, focus);
    else
        *target = focus;
    return err;
}

void Umo_Focus_getNode(Umo_Document* document, Umo_Node** node, RenderItem** anchor, std::uint32_t* activated)
{
    if (node != nullptr)
        *node = nullptr;
    if (anchor != nullptr)
        *anchor = nullptr;
    if (activated != nullptr)
        *activated = 0;
    Umo_ViewState* vs = viewStateOf(document);
    if (vs == nullptr)
        return;
    PalLock_enter(&vs->lock);
    if (node != nullptr && vs->focusedNode != nullptr) {
        Umo_Node_addRef(document, vs->focusedNode);
        *node = vs->focusedNode;
    }
    if (anchor != nullptr)
        *anchor = static_cast<RenderItem*>(vs->anchorItem);
    if (activated != nullptr)
        *activated = vs->activated;
    PalLock_leave(&vs->lock);
}

void Umo_Focus_get(Umo_Document* document, std::int32_t* page, Rect* rect, Umo_Document** inner, Umo_Node** node,
                   RenderItem** anchor, std::uint32_t* activated)
{
    if (page != nullptr)
        *page = -1;
    if (rect != nullptr)
        *rect = Rect{0, 0, 0, 0};
    if (inner != nullptr)
        *inner = nullptr;
    if (node != nullptr)
        *node = nullptr;
    if (anchor != nullptr)
        *anchor = nullptr;
    if (activated != nullptr)
        *activated = 0;
    Umo_Document* current = nullptr;
    Umo_Document_acquire(document, &current);
    Umo_FramePlace place = Umo_FramePlace_identity();
    // One document is locked at a time: the focus of this one is read under
    // its locks, with the child of a focused frame element opened and its
    // place; whether the child has a focus of its own is asked afterwards.
    for (int depth = 0; current != nullptr && depth <= k_maxFrameDepth; ++depth) {
        Umo_ViewState* vs = viewStateOf(current);
        if (vs == nullptr)
            break;
        Umo_readLock(current);
        PalLock_enter(&vs->lock);
        Umo_Node* focused = vs->focusedNode;
        if (focused != nullptr)
            Umo_Node_addRef(current, focused);
        const std::int32_t focusPage = vs->focusPage;
        const Rect focusRect = vs->focusRect;
        auto* anchorItem = static_cast<RenderItem*>(vs->anchorItem);
        const std::uint32_t entered = vs->activated;
        PalLock_leave(&vs->lock);
        Umo_Document* child = nullptr;
        Umo_FramePlace frame{};
        if (focused != nullptr)
            Umo_Document_acquire(childOf(current, focused), &child);
        if (child != nullptr) {
            bool shown = false;
            if (Umo_Node_getFramePlaceLocked(current, focused, &frame, &shown) != Err_none || !shown) {
                Umo_Document_close(child);
                child = nullptr;
            }
        }
        Umo_readUnlock(current);
        if (child != nullptr && Umo_Focus_exists(child)) {
            Umo_Node_release(current, focused);
            place = Umo_FramePlace_combine(&place, &frame);
            Umo_Document_close(current);
            current = child;
            continue;
        }
        Umo_Document_close(child);
        Umo_Document* holder = current;
        if (focused != nullptr) {
            if (page != nullptr)
                *page = focusPage;
            if (rect != nullptr)
                *rect = Umo_FramePlace_rect(&place, &focusRect);
            if (anchor != nullptr)
                *anchor = anchorItem;
            if (activated != nullptr)
                *activated = entered;
            if (node != nullptr) {
                *node = focused;
                focused = nullptr;
            }
            if (inner != nullptr) {
                *inner = current;
                current = nullptr;
            }
        }
        Umo_Node_release(holder, focused);
        break;
    }
    Umo_Document_close(current);
}

void Umo_Focus_getRect(Umo_Document* document, Umo_Document** inner, std::int32_t* page, Rect* rect)
{
    Umo_Focus_get(document, page, rect, inner, nullptr, nullptr, nullptr);
}

bool Umo_Focus_exists(Umo_Document* document)
{
    Umo_ViewState* vs = viewStateOf(document);
    if (vs == nullptr)
        return false;
    PalLock_enter(&vs->lock);
    bool focused = vs->focusedNode != nullptr;
    PalLock_leave(&vs->lock);
    return focused;
}

void Umo_Focus_getMode(Umo_Document* document, std::uint32_t* activated)
{
    *activated = 0;
    Umo_Document* inner = nullptr;
    Umo_Focus_get(document, nullptr, nullptr, &inner, nullptr, nullptr, activated);
    Umo_Document_close(inner);
}

bool Umo_Focus_isNode(Umo_Document* document, Umo_Node* node, RenderItem* anchor)
{
    Umo_ViewState* vs = viewStateOf(document);
    if (vs == nullptr || node == nullptr)
        return false;
    PalLock_enter(&vs->lock);
    bool same = vs->focusedNode == node && (anchor == nullptr || vs->anchorItem == nullptr || vs->anchorItem == anchor);
    PalLock_leave(&vs->lock);
    return same;
}

namespace {

struct AnchorSearch {
    Umo_Document* document;
    Umo_Node* node;
    Rect box;
    RenderItem* found;
};

ErrorNumber anchorVisitor(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int* stop)
{
    auto* a = static_cast<AnchorSearch*>(data);
    const Rect r = placed(item, offset);
    const std::uint32_t passed = static_cast<std::uint32_t>(FocusItem_highlight) | RenderItem_skip;
    if ((item->flags & passed) == 0 && item->node != nullptr && within(item->node, a->node) &&
        drawsPart(a->document, item->node) && !isEmpty(r) && r.x0 - k_margin >= a->box.x0 && r.y0 - k_margin >= a->box.y0 &&
        r.x1 + k_margin <= a->box.x1 && r.y1 + k_margin <= a->box.y1) {
        a->found = item;
        *stop = 1;
    }
    return Err_none;
}

}  // namespace

void Umo_Focus_revalidate(Umo_Document* document)
{
    Umo_ViewState* vs = viewStateOf(document);
    if (vs == nullptr)
        return;
    // Every layout pass ends here: without a focus, or with pages that have
    // not changed since it was put on them, the page list is not
    // write-locked at all (its readers, the display among them, go on).
    if (std::atomic_ref<std::uint32_t>(vs->focusStale).load() == 0 || !Umo_Focus_exists(document))
        return;
    FocusLocks locks(document, true);
    if (locks.error != Err_none)
        return;  // still stale: the next move or refresh revalidates
    // The page list is write-locked: no page comes in before the focus is
    // back on the pages. Pages unchanged since the focus was put on them
    // (a move made during the pass revalidated already) keep it as it is.
    if (std::atomic_ref<std::uint32_t>(vs->focusStale).exchange(0) == 0)
        return;
    Umo_Node* node = vs->focusedNode;
    if (node == nullptr)
        return;
    // The anchor item may have gone with the old pages: an item of the node
    // inside the old outline stands for it (the same connected part when the
    // layout kept its place); without one the whole node is outlined.
    AnchorSearch search{document, node, vs->focusRect, nullptr};
    int stop = 0;
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr && vs->anchorItem != nullptr && stop == 0; e = e->next)
        (void)walkPage(e->page, anchorVisitor, &search, &stop);
    Umo_Node_addRef(document, node);
    std::uint32_t activated = vs->activated;
    if (focusCore(document, vs, node, search.found, activated, true, nullptr, &locks.repaints) != Err_none)
        (void)focusCore(document, vs, nullptr, nullptr, 0, true, nullptr, &locks.repaints);
    Umo_Node_releaseNoLock(document, node);
}

bool Umo_Focus_isStale(Umo_Document* document)
{
    Umo_ViewState* vs = viewStateOf(document);
    return vs != nullptr && std::atomic_ref<std::uint32_t>(vs->focusStale).load() != 0;
}

void Umo_Focus_revalidateStale(Umo_Document* document)
{
    Umo_Document* current = nullptr;
    Umo_Document_acquire(document, &current);
    for (int depth = 0; current != nullptr && depth <= k_maxFrameDepth; ++depth) {
        if (Umo_Focus_isStale(current))
            Umo_Focus_revalidate(current);
        Umo_Node* node = nullptr;
        Umo_Focus_getNode(current, &node, nullptr, nullptr);
        Umo_Document* child = nullptr;
        if (node != nullptr) {
            Umo_readLock(current);
            Umo_Document_acquire(childOf(current, node), &child);
            Umo_readUnlock(current);
            Umo_Node_release(current, node);
        }
        Umo_Document_close(current);
        current = child;
    }
    Umo_Document_close(current);
}

ErrorNumber Umo_Focus_refresh(Umo_Document* document)
{
    Umo_Document* current = nullptr;
    Umo_Document_acquire(document, &current);
    ErrorNumber err = Err_none;
    for (int depth = 0; current != nullptr && depth <= k_maxFrameDepth && err == Err_none; ++depth) {
        // Pages put since the focus was set leave its anchor item behind:
        // the focus is found again on them as after a layout pass.
        if (Umo_Focus_isStale(current))
            Umo_Focus_revalidate(current);
        Umo_Node* node = nullptr;
        RenderItem* anchor = nullptr;
        std::uint32_t activated = 0;
        Umo_Focus_getNode(current, &node, &anchor, &activated);
        if (node == nullptr)
            break;
        err = Umo_Focus_setLocked(current, node, anchor, activated);
        if (err == Err_layoutNoItem)
            err = Err_none;
        Umo_Document* child = nullptr;
        Umo_readLock(current);
        Umo_Document_acquire(childOf(current, node), &child);
        Umo_readUnlock(current);
        Umo_Node_release(current, node);
        Umo_Document_close(current);
        current = child;
    }
    Umo_Document_close(current);
    return err;
}

// ---- Activation and events ----

namespace {

// The highlight of a record in other colours (0xRRGGBBAA), repainted.
struct Recolour {
    Umo_Document* document;
    Umo_PageEntry* entry;
    Repaints* repaints;
    std::uint32_t fill, border;
};

ErrorNumber recolourRecord(Umo_Page* r, void* data, int*)
{
    auto* c = static_cast<Recolour*>(data);
    for (auto* it = static_cast<RenderItem*>(r->overlayItems); it != nullptr; it = it->next) {
        if ((it->flags & FocusItem_highlight) == 0 || it->cls != &PathItem_class)
            continue;
        auto* p = reinterpret_cast<PathItem*>(it);
        std::uint32_t colour = p->outline != nullptr && p->outline->kind == 1 ? c->border : c->fill;
        p->paint.value = ItemColour_make(colour >> 24, colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF);
        repaint(c->repaints, c->document, c->entry, placed(it, nullptr));
    }
    return Err_none;
}

}  // namespace

ErrorNumber Umo_Focus_activate(Umo_Document* document, std::uint32_t on)
{
    Umo_Document* inner = nullptr;
    Umo_Node* node = nullptr;
    Umo_Focus_get(document, nullptr, nullptr, &inner, &node, nullptr, nullptr);
    if (inner == nullptr)
        return Err_none;
    ErrorNumber err = Err_none;
    Umo_readLock(inner);
    bool takes = Umo_Node_takesActivation(inner, node);
    Umo_readUnlock(inner);
    Umo_ViewState* vs = viewStateOf(inner);
    if (takes || on == 0) {
        // The highlight items are recoloured under the write locks: the
        // display draws them under the read locks.
        FocusLocks locks(inner, true);
        if (locks.error != Err_none) {
            Umo_Node_release(inner, node);
            Umo_Document_close(inner);
            return locks.error;
        }
        Recolour recolour{inner, nullptr, &locks.repaints, on != 0 ? vs->activeFillColour : vs->focusFillColour,
                          on != 0 ? vs->activeBorderColour : vs->focusBorderColour};
        for (Umo_PageEntry* e = vs->firstEntry; e != nullptr; e = e->next) {
            recolour.entry = e;
            (void)Umo_ItemTree_forEachRecord(e->page, recolourRecord, &recolour, nullptr);
        }
        vs->activated = on;
    } else {
        // A control that takes no activation is entered as by the Tab key;
        // its key input reaches it while it is entered.
        PalLock_enter(&vs->lock);
        vs->activated = on;
        PalLock_leave(&vs->lock);
        Umo_InputRecord input{};
        input.word[Umo_Input_class] = Umo_InputClass_key;
        input.word[4] = 9;
        for (std::uint32_t code = 12; code <= 14 && err == Err_none; ++code) {
            input.word[Umo_Input_code] = code;
            err = Umo_postNodeEvent(inner, node, input);
        }
    }
    Umo_Node_release(inner, node);
    Umo_Document_close(inner);
    return err;
}

ErrorNumber Umo_Focus_sendEvent(Umo_Document* document, const Umo_InputRecord* input)
{
    if (input == nullptr)
        return Err_nullArgument;
    Umo_Document* inner = nullptr;
    Umo_Node* node = nullptr;
    Umo_Focus_get(document, nullptr, nullptr, &inner, &node, nullptr, nullptr);
    ErrorNumber err = Err_none;
    if (inner != nullptr && node != nullptr) {
        Umo_InputRecord copy = *input;
        copy.word[Umo_Input_hasRef] = 0;
        err = Umo_postNodeEvent(inner, node, copy);
    }
    Umo_Node_release(inner, node);
    Umo_Document_close(inner);
    return err;
}

// ---- Document order ----

namespace {

int comparePointers(const void* a, const void* b)
{
    auto x = reinterpret_cast<std::uintptr_t>(*static_cast<Umo_Node* const*>(a));
    auto y = reinterpret_cast<std::uintptr_t>(*static_cast<Umo_Node* const*>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

bool containsSorted(const HeapArray<Umo_Node*>& sorted, Umo_Node* node)
{
    std::size_t lo = 0, hi = sorted.count;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (sorted.data[mid] == node)
            return true;
        if (reinterpret_cast<std::uintptr_t>(sorted.data[mid]) < reinterpret_cast<std::uintptr_t>(node))
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

struct TargetWalk {
    Umo_Document* document;
    HeapArray<Umo_Node*>* targets;
    bool failed;
};

ErrorNumber targetVisitor(RenderItem* item, void* data, Umo_Page*, const RectPoint*, int*)
{
    auto* w = static_cast<TargetWalk*>(data);
    if (item->node == nullptr || (item->flags & FocusItem_highlight) != 0)
        return Err_none;
    if ((Umo_Item_focusState(w->document, item) & FocusState_focusable) == 0)
        return Err_none;
    Umo_Node* target = Umo_Node_focusableAncestor(w->document, item->node);
    if (target != nullptr && !w->targets->push(target))
        w->failed = true;
    return Err_none;
}

// A frame element of the document and the document it shows: whether
// that document has pages is asked with the element's document unlocked.
struct FrameShown {
    Umo_Node* element;  // with a reference
    Umo_Document* child;  // opened
    bool laidOut;
};

void releaseFrames(Umo_Document* document, HeapArray<FrameShown>* frames)
{
    for (std::size_t i = 0; i < frames->count; ++i) {
        Umo_Node_release(document, frames->data[i].element);
        Umo_Document_close(frames->data[i].child);
    }
    frames->count = 0;
}

// The frame elements of the document that show a document with pages. The
// elements keep a reference (none of them is freed and its place taken by
// another node before releaseFrames).
ErrorNumber laidOutFrames(Umo_Document* document, HeapArray<FrameShown>* frames)
{
    bool failed = false;
    {
        Umo_ReadLockGuard lock(document);
        Umo_Node* root = Umo_Document_root(document);
        for (Umo_Node* n = root; n != nullptr && !failed; n = nextInOrder(n, root)) {
            Umo_Document* child = Umo_Node_isGroup(n) ? childOf(document, n) : nullptr;
            if (child == nullptr || Umo_Node_addRefUnlessDestroying(document, n) != Err_none)
                continue;
            FrameShown f{n, nullptr, false};
            Umo_Document_acquire(child, &f.child);
            if (!frames->push(f)) {
                Umo_Document_close(f.child);
                Umo_Node_releaseNoLock(document, n);
                failed = true;
            }
        }
    }
    // Each frame's document locked on its own.
    for (std::size_t i = 0; i < frames->count; ++i)
        frames->data[i].laidOut = frames->data[i].child != nullptr && Umo_PageList_hasPages(frames->data[i].child);
    return failed ? Err_outOfMemory : Err_none;
}

bool isLaidOutFrame(const HeapArray<FrameShown>& frames, const Umo_Node* node)
{
    for (std::size_t i = 0; i < frames.count; ++i)
        if (frames.data[i].element == node)
            return frames.data[i].laidOut;
    return false;
}

// The focus targets of the document's laid-out items in document order,
// each once (with a node reference), with the frame elements in frames that
// show pages. The caller holds the read lock.
ErrorNumber orderedTargets(Umo_Document* document, const HeapArray<FrameShown>& frames, NodeArray* ordered)
{
    Umo_ViewState* vs = viewStateOf(document);
    if (vs == nullptr)
        return Err_none;
    HeapArray<Umo_Node*> targets;
    TargetWalk w{document, &targets, false};
    Umo_PageList_readLock(document);
    ErrorNumber err = Err_none;
    int stop = 0;
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr && err == Err_none; e = e->next)
        err = walkPage(e->page, targetVisitor, &w, &stop);
    Umo_PageList_readUnlock(document);
    ERR_TRY(err);
    if (w.failed)
        return Err_outOfMemory;
    if (targets.count > 0)
        std::qsort(targets.data, targets.count, sizeof(Umo_Node*), comparePointers);
    // A frame element showing a laid-out document is met in order too,
    // though it takes no focus of its own: the search goes into its document.
    Umo_Node* root = Umo_Document_root(document);
    for (Umo_Node* n = root; n != nullptr; n = nextInOrder(n, root)) {
        if (!isLaidOutFrame(frames, n) && !containsSorted(targets, n))
            continue;
        err = NodeArray_append(document, ordered, n);
        if (err != Err_none && err != Err_umoNodeDestroying)
            return err;
    }
    return Err_none;
}

}  // namespace

ErrorNumber DocNav_moveFocusDirection(Umo_Document* document, Umo_Node* current, Umo_Node** node,
                                      std::uint32_t flags, int* found)
{
    *node = nullptr;
    *found = 0;
    if (document == nullptr)
        return Err_nullArgument;
    HeapArray<FrameShown> frames;
    ErrorNumber err = laidOutFrames(document, &frames);
    // The candidates are kept in the page state until the next step.
    NodeArray* ordered = NodeArray_create();
    if (ordered == nullptr && err == Err_none)
        err = Err_outOfMemory;
    Umo_readLock(document);
    if (err == Err_none)
        err = orderedTargets(document, frames, ordered);
    if (err == Err_none && ordered->count > 0) {
        std::int64_t steps = (flags & Umo_FocusDir_steps) != 0 ? (flags & Umo_FocusDir_steps) : 1;
        bool forward = (flags & Umo_FocusDir_forward) != 0;
        std::int64_t at = -1;
        for (std::uint32_t i = 0; i < ordered->count && current != nullptr; ++i)
            if (ordered->items[i] == current)
                at = static_cast<std::int64_t>(i);
        std::int64_t to = 0;
        if (at < 0)
            to = forward ? steps - 1 : static_cast<std::int64_t>(ordered->count) - steps;
        else
            to = forward ? at + steps : at - steps;
        if (to >= 0 && to < static_cast<std::int64_t>(ordered->count)) {
            *node = ordered->items[to];
            Umo_Node_addRef(document, *node);
            *found = 1;
        }
    }
    Umo_readUnlock(document);
    if (err != Err_none) {
        Umo_NodeArray_destroy(document, ordered);
        ordered = nullptr;
    }
    Umo_NodeArray_destroy(document, Umo_Document_replaceFocusCandidates(document, ordered));
    releaseFrames(document, &frames);
    return err;
}

ErrorNumber Umo_Focus_findInOrder(void* data, Umo_Document* document, Umo_Node* start, std::uint32_t flags,
                                  Umo_FocusFilter filter, Umo_Document** foundDocument, Umo_Node** found, Rect* box)
{
    *foundDocument = nullptr;
    *found = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    std::uint32_t stepFlags = (flags & (Umo_FocusDir_forward | Umo_FocusDir_backward)) != 0
                                  ? flags & (Umo_FocusDir_forward | Umo_FocusDir_backward)
                                  : Umo_FocusDir_right;
    Umo_Document* doc = nullptr;
    Umo_Document_acquire(document, &doc);
    Umo_Node* current = start;
    if (current != nullptr)
        Umo_Node_addRef(doc, current);
    Umo_Document* firstDoc = nullptr;
    Umo_Node* firstNode = nullptr;
    ErrorNumber err = Err_none;
    bool wrapped = false;
    int depth = 0;
    for (int guard = 0; doc != nullptr && guard < k_maxOrderSteps && err == Err_none; ++guard) {
        Umo_Node* candidate = nullptr;
        int any = 0;
        err = DocNav_moveFocusDirection(doc, current, &candidate, stepFlags | 1, &any);
        if (err != Err_none)
            break;
        if (candidate != nullptr) {
            Umo_Node_release(doc, current);
            current = candidate;
            Umo_Document* child = nullptr;
            Umo_readLock(doc);
            Umo_Document_acquire(childOf(doc, candidate), &child);
            Umo_readUnlock(doc);
            if (child != nullptr && depth < k_maxFrameDepth && Umo_PageList_hasPages(child)) {
                // Into the frame, from its beginning (or its end going back).
                Umo_Node_release(doc, current);
                current = nullptr;
                Umo_Document_close(doc);
                doc = child;
                ++depth;
                continue;
            }
            Umo_Document_close(child);
            if (firstNode == nullptr) {
                firstNode = candidate;
                Umo_Document_refInto(&firstDoc, doc);
            } else if (firstNode == candidate && Umo_Document_same(firstDoc, doc)) {
                break;
            }
            Umo_readLock(doc);
            bool disabled = isControlDisabled(doc, candidate);
            Umo_readUnlock(doc);
            if (disabled)
                continue;
            Rect r{};
            ErrorNumber m = Err_none;
            if (filter == nullptr || filter(data, doc, candidate) == 0)
                m = Umo_Focus_measure(doc, candidate, nullptr, &r);
            else if (box != nullptr)
                (void)Umo_Node_getBox(doc, candidate, &r);
            if (m == Err_layoutNoItem)
                continue;
            if (m != Err_none) {
                err = m;
                break;
            }
            *foundDocument = doc;
            *found = current;
            if (box != nullptr)
                *box = r;
            doc = nullptr;
            current = nullptr;
            break;
        }
        // Nothing more here: out of the frame, after its element.
        Umo_Document* outer = nullptr;
        Umo_Node* element = nullptr;
        // (Also when the search began inside the frame.)
        if (frameParent(doc, &outer, &element)) {
            Umo_Node_release(doc, current);
            Umo_Document_close(doc);
            doc = outer;
            current = element;
            if (depth > 0)
                --depth;
            continue;
        }
        if ((flags & Umo_FocusDir_noWrap) != 0 || wrapped)
            break;
        // The outermost document starts again from its beginning.
        wrapped = true;
        Umo_Node_release(doc, current);
        current = nullptr;
    }
    if (doc != nullptr) {
        Umo_Node_release(doc, current);
        Umo_Document_close(doc);
    }
    Umo_Document_release(firstDoc);
    return err;
}

ErrorNumber Umo_Focus_moveInOrder(Umo_Document* document, std::uint32_t flags, Umo_FocusCallback callback,
                                  void* data, int* last)
{
    if (last != nullptr)
        *last = 2;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_Document* from = nullptr;
    Umo_Node* node = nullptr;
    Umo_Focus_get(document, nullptr, nullptr, &from, &node, nullptr, nullptr);
    if (from == nullptr) {
        Umo_Document_acquire(document, &from);
        flags |= Umo_FocusDir_noWrap;
    }
    ErrorNumber err = Err_none;
    bool focused = false;
    for (int guard = 0; guard < k_maxOrderSteps && from != nullptr; ++guard) {
        Umo_Document* foundDoc = nullptr;
        Umo_Node* found = nullptr;
        Rect box{};
        err = Umo_Focus_findInOrder(nullptr, from, node, flags, nullptr, &foundDoc, &found, &box);
        Umo_Node_release(from, node);
        Umo_Document_close(from);
        from = foundDoc;
        node = found;
        if (err != Err_none || found == nullptr)
            break;
        int answer = 0;
        if (callback != nullptr) {
            answer = callback(document, foundDoc, found, &box, flags, data);
            if (last != nullptr)
                *last = answer;
        }
        if (answer == 1)
            continue;
        if (answer == 0) {
            err = Umo_Focus_setNode(foundDoc, found, nullptr, 0);
            focused = true;
        }
        break;
    }
    Umo_Node_release(from, node);
    Umo_Document_close(from);
    if (!focused && err == Err_none)
        err = Umo_Focus_refresh(document);
    return err;
}

ErrorNumber Umo_Focus_moveNext(Umo_Document* document, std::uint32_t flags, const Rect* area)
{
    if (document == nullptr)
        return Err_nullArgument;
    if ((SpatialNav_getMode(Umo_Document_getEngine(document)) & SpatialNav_directional) != 0) {
        int last = 0;
        return Umo_Focus_moveSpatial(document, flags, area, nullptr, nullptr, &last, 1);
    }
    return Umo_Focus_moveInOrder(document, flags, nullptr, nullptr, nullptr);
}

// ---- Tab index ----

ErrorNumber DocNav_moveFocusByTabIndex(Umo_Document* document, Umo_Node* current, int forward)
{
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    HeapArray<Umo_Node*> nodes;
    bool failed = false;
    Umo_Node* root = Umo_Document_root(document);
    for (Umo_Node* n = root; n != nullptr && !failed; n = nextInOrder(n, root))
        if (Umo_Node_isFocusable(document, n) && !nodes.push(n))
            failed = true;
    std::size_t at = nodes.count;
    for (std::size_t i = 0; i < nodes.count; ++i)
        if (nodes.data[i] == current)
            at = i;
    Umo_Node* best = nullptr;
    Umo_NodeRef target(nullptr, Umo_NodeReleaser{document});
    if (!failed && at < nodes.count) {
        std::int64_t index = Umo_Group_tabIndexRaw(current);
        std::int64_t nearest = INT64_MAX;
        for (std::size_t k = 1; k < nodes.count; ++k) {
            std::size_t i = forward != 0 ? (at + k) % nodes.count : (at + nodes.count - k) % nodes.count;
            std::int64_t other = Umo_Group_tabIndexRaw(nodes.data[i]);
            std::int64_t distance = forward != 0 ? other - index : index - other;
            if (distance < 0 || distance >= nearest)
                continue;
            nearest = distance;
            best = nodes.data[i];
        }
    }
    // The target is handed on after the read lock is left: a writer may
    // remove it meanwhile, so it goes with a reference taken while it is
    // still in the tree (the focus request keeps one of its own).
    if (best != nullptr) {
        Umo_Node_addRef(document, best);
        target.reset(best);
    }
    Umo_readUnlock(document);
    if (failed)
        return Err_outOfMemory;
    if (target == nullptr)
        return Err_umoNullNode;
    return DocNav_requestFocus(document, target.get());
}

ErrorNumber DocNav_nextByTabIndex(Umo_Document* document, Umo_Node* current)
{
    return DocNav_moveFocusByTabIndex(document, current, 1);
}

ErrorNumber DocNav_previousByTabIndex(Umo_Document* document, Umo_Node* current)
{
    return DocNav_moveFocusByTabIndex(document, current, 0);
}

std::int32_t Umo_Focus_indexOf(Umo_Document* document, Umo_Node* node)
{
    if (document == nullptr || node == nullptr)
        return -1;
    std::int32_t index = 0;
    Umo_Node* root = Umo_Document_root(document);
    for (Umo_Node* n = root; n != nullptr; n = nextInOrder(n, root)) {
        if (!Umo_Node_isFocusable(document, n))
            continue;
        if (n == node)
            return index;
        ++index;
    }
    return -1;
}

std::uint32_t Umo_Item_focusState(Umo_Document* document, const RenderItem* item)
{
    const std::uint32_t state = item->flags & FocusState_mask;
    if (state != FocusState_undecided)
        return state;
    const bool part = (item->flags & RenderItem_skip) == 0 && !isEmpty(item->box) && item->node != nullptr &&
                      Umo_Node_isFocusTarget(document, item->node);
    return part ? FocusState_focusable : FocusState_none;
}

// ---- The walk of focus items ----

namespace {

struct FocusWalk {
    Umo_FocusItemPlacedFn callback;
    void* data;
    std::int32_t pagePosition;
    Umo_Document* document;  // of the page being walked
    std::int32_t position;
    const Umo_PageEntry* entry;  // of the page being walked
    const Umo_FramePlace* place;  // of the page being walked
};

// One item of a walked page: decided first, then offered when it takes part.
ErrorNumber focusItemVisitor(RenderItem* it, void* data, Umo_Page*, const RectPoint* offset, int*)
{
    auto* w = static_cast<FocusWalk*>(data);
    if (it->node == nullptr || (it->flags & FocusItem_highlight) != 0)
        return Err_none;
    const std::uint32_t state = Umo_Item_focusState(w->document, it);
    if (state != FocusState_focusable && state != FocusState_focused)
        return Err_none;
    const Umo_FocusItemPlace own{w->entry->pageNumber, w->entry->subIndex, placed(it, offset)};
    Rect box = Umo_FramePlace_rect(w->place, &own.box);
    ErrorNumber err = w->callback(w->document, it->node, it, &box, &own, w->data,
                                  state == FocusState_focused ? 1 : 0, w->position);
    return err == Err_umoNodeDestroying ? Err_none : err;
}

// The plain walk's callback, without the item's own place.
struct PlainWalk {
    Umo_FocusItemFn callback;
    void* data;
};

ErrorNumber plainFocusItem(Umo_Document* document, Umo_Node* node, RenderItem* item, const Rect* box,
                           const Umo_FocusItemPlace*, void* data, int focused, std::int32_t pagePosition)
{
    auto* p = static_cast<PlainWalk*>(data);
    return p->callback(document, node, item, box, p->data, focused, pagePosition);
}

ErrorNumber focusPagesOf(Umo_Document* document, const Umo_FramePlace* place, void* data, int* stop)
{
    auto* w = static_cast<FocusWalk*>(data);
    w->place = place;
    Umo_ViewState* vs = viewStateOf(document);
    if (vs == nullptr)
        return Err_none;
    Umo_PageList_readLock(document);
    ErrorNumber err = Err_none;
    std::int32_t position = 0;
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr && *stop == 0 && err == Err_none; e = e->next, ++position) {
        if (w->pagePosition >= 0 && position != w->pagePosition)
            continue;
        w->document = document;
        w->position = position;
        w->entry = e;
        err = walkPage(e->page, focusItemVisitor, w, stop);
    }
    Umo_PageList_readUnlock(document);
    return err;
}

}  // namespace

ErrorNumber Umo_Document_walkFocusItems(Umo_Document* document, Umo_FocusItemFn callback, std::int32_t pagePosition,
                                        void* data)
{
    if (document == nullptr || callback == nullptr)
        return Err_nullArgument;
    PlainWalk plain{callback, data};
    return Umo_Document_walkFocusItemsPlaced(document, plainFocusItem, pagePosition, &plain);
}

ErrorNumber Umo_Document_walkFocusItemsPlaced(Umo_Document* document, Umo_FocusItemPlacedFn callback,
                                              std::int32_t pagePosition, void* data)
{
    if (document == nullptr || callback == nullptr)
        return Err_nullArgument;
    FocusWalk w{callback, data, pagePosition, nullptr, 0, nullptr, nullptr};
    return Umo_Document_walkFrames(focusPagesOf, &w, document);
}
