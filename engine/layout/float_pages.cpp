// Floats across pages and clipping blocks across pages (see float_pages.h).
#include "engine/layout/float_pages.h"

#include <algorithm>
#include <cstring>

#include "engine/layout/float_layout.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "platform/heap.h"
#include "runtime/mathutil.h"

namespace {

// The lowest y content may reach on a page: above the flow's bottom margin.
std::int32_t pageBottom(const LayoutFlow* flow)
{
    return MathUtil_saturate32(-static_cast<std::int64_t>(flow->height) + flow->pageBottom);
}

// The room a fresh page offers between its margins.
std::int64_t pageRoom(const LayoutFlow* flow)
{
    return static_cast<std::int64_t>(flow->height) - flow->pageTop - flow->pageBottom;
}

Rect placedBox(const RenderItem* item)
{
    return Rect{MathUtil_saturate32(static_cast<std::int64_t>(item->box.x0) + item->dx),
                MathUtil_saturate32(static_cast<std::int64_t>(item->box.y0) + item->dy),
                MathUtil_saturate32(static_cast<std::int64_t>(item->box.x1) + item->dx),
                MathUtil_saturate32(static_cast<std::int64_t>(item->box.y1) + item->dy)};
}

// A box item that can be cut in two: a plain background and borders.
bool cuttable(const RenderItem* item)
{
    if (item->cls != &BoxItem_class || item->transform != nullptr)
        return false;
    return reinterpret_cast<const BoxItem*>(item)->view == nullptr;
}

bool isClip(const RenderItem* item, std::uint32_t kind)
{
    return item->cls == &ClipItem_class && reinterpret_cast<const ClipItem*>(item)->kind == kind;
}

// One unit of a list that is not cut: an item, or a clip group from its
// begin marker to its end marker. *last is the unit's last item; the
// extent is the item's placed box (a clip group's: its rectangle), or
// false when it has none.
bool unitExtent(const RenderItem* first, const RenderItem** last, Rect* extent)
{
    *last = first;
    if (isClip(first, ClipItem_begin)) {
        int depth = 1;
        const RenderItem* it = first->next;
        for (; it != nullptr; it = it->next) {
            if (isClip(it, ClipItem_begin))
                ++depth;
            else if (isClip(it, ClipItem_end) && --depth == 0)
                break;
        }
        *last = it != nullptr ? it : first;
        if (it == nullptr) {
            // An unclosed group runs to the end of the list.
            for (it = first; it->next != nullptr; it = it->next) {
            }
            *last = it;
        }
        const auto* begin = reinterpret_cast<const ClipItem*>(first);
        if (begin->active == 0)
            return false;
        *extent = Rect{MathUtil_saturate32(static_cast<std::int64_t>(begin->rect.x0) + first->dx),
                       MathUtil_saturate32(static_cast<std::int64_t>(begin->rect.y0) + first->dy),
                       MathUtil_saturate32(static_cast<std::int64_t>(begin->rect.x1) + first->dx),
                       MathUtil_saturate32(static_cast<std::int64_t>(begin->rect.y1) + first->dy)};
        return true;
    }
    if (first->box.x0 >= first->box.x1 || first->box.y0 >= first->box.y1)
        return false;
    *extent = placedBox(first);
    return true;
}

// Every item in the first layer, keyed as a float's.
void oneLayer(ItemList* list)
{
    list->current = list->first;
    ItemList_flatten(list);
    list->first->key = ItemList_key(0, 1);
}

void freeList(ItemList* list)
{
    if (list == nullptr)
        return;
    ItemList_freeItems(list);
    ItemList_free(list);
}

// The first free area from the float's side at least w wide within
// [x0, x1], no higher than top (failing that, one spanning the whole
// block): the float's x there and the area's top and bottom.
bool firstArea(FloatManager* m, bool right, std::int32_t x0, std::int32_t x1, std::int32_t top, std::int32_t w,
               std::int32_t* px, std::int32_t* areaTop, std::int32_t* areaBottom)
{
    const Rect* r = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        for (FloatManager_first(m, &r, right ? FloatDirection_right : FloatDirection_left); r != nullptr;
             FloatManager_next(m, &r)) {
            std::int32_t cx0 = std::max(r->x0, x0), cx1 = std::min(r->x1, x1);
            std::int32_t cy1 = std::min(r->y1, top);
            bool wide = pass == 0 ? static_cast<std::int64_t>(cx1) - cx0 >= w : cx0 == x0 && cx1 == x1;
            if (!wide || cy1 <= r->y0)
                continue;
            *px = right ? MathUtil_saturate32(static_cast<std::int64_t>(cx1) - w) : cx0;
            *areaTop = cy1;
            *areaBottom = r->y0;
            return true;
        }
    }
    return false;
}

// Puts a float's items (top-left at the origin) at (x, y) in the page's
// list and marks the band beside it on its side, from its bottom up, used.
ErrorNumber put(LayoutFlow* flow, ItemList* items, FloatManager* m, ItemList* list, bool right, std::int32_t x,
                std::int32_t y, std::int32_t w, std::int32_t h)
{
    Rect placed{x, MathUtil_saturate32(static_cast<std::int64_t>(y) - h),
                MathUtil_saturate32(static_cast<std::int64_t>(x) + w), y};
    Rect band = right ? Rect{placed.x0, placed.y0, FloatManager_planeMax, FloatManager_planeMax}
                      : Rect{FloatManager_planeMin, placed.y0, placed.x1, FloatManager_planeMax};
    ErrorNumber e = band.x0 < band.x1 && band.y0 < band.y1 ? FloatManager_occupy(m, &band) : Err_none;
    if (e == Err_none) {
        ItemList_move(list, x, y);
        e = ItemList_setCurrentKey(list, 1, 0);
    }
    if (e == Err_none)
        e = ItemList_merge(items, list);
    freeList(list);
    if (e == Err_none) {
        LayoutRect_unite(&flow->contentBounds, &placed);
        flow->pageEmpty = 0;
    }
    return e;
}

enum class Outcome { whole, part, waits };

// Places the waiting float f in items and m, no higher than top. fresh:
// nothing else is on the page, so the float must take something of it.
ErrorNumber placeOnPage(LayoutFlow* flow, WaitingFloat* f, ItemList* items, FloatManager* m, std::int32_t top,
                        bool fresh, Outcome* out)
{
    *out = Outcome::waits;
    bool right = f->right != 0;
    std::int32_t limit = pageBottom(flow);
    // Layout_placeFloat measures an area down to the page's edge; the
    // bottom margin is asked for on top of the float's height.
    std::int32_t margin = std::max(MathUtil_saturate32(static_cast<std::int64_t>(limit) - FloatManager_area(m)->y0), 0);
    Rect placed{};
    ErrorNumber e =
        Layout_placeFloat(m, right, f->x0, f->x1, top, f->width,
                          MathUtil_saturate32(static_cast<std::int64_t>(f->height) + margin), true, &placed);
    if (e == Err_none) {
        ItemList* list = f->list;
        f->list = nullptr;
        *out = Outcome::whole;
        return put(flow, items, m, list, right, placed.x0, placed.y1, f->width, f->height);
    }
    if (e != Err_layoutFull)
        return e;
    if (!fresh && f->height <= pageRoom(flow))
        return Err_none;  // a fresh page takes it whole
    std::int32_t px = 0, areaTop = 0, areaBottom = 0;
    if (!firstArea(m, right, f->x0, f->x1, top, f->width, &px, &areaTop, &areaBottom)) {
        if (!fresh)
            return Err_none;
        px = right ? MathUtil_saturate32(static_cast<std::int64_t>(f->x1) - f->width) : f->x0;
        areaTop = top;
        areaBottom = limit;
    }
    std::int64_t room = static_cast<std::int64_t>(areaTop) - std::max(areaBottom, limit);
    std::int32_t depth = room > 0 ? FloatPages_cutDepth(f->list, MathUtil_saturate32(room)) : 0;
    if (depth <= 0) {
        if (!fresh)
            return Err_none;
        // Nothing fits between lines: what does not fit is cut at the
        // page's bottom, or the whole float overflows a page with no room.
        depth = room > 0 ? MathUtil_saturate32(room) : f->height;
    }
    if (depth >= f->height || ItemList_isClipMode(f->list) != 0) {
        ItemList* list = f->list;
        f->list = nullptr;
        *out = Outcome::whole;
        return put(flow, items, m, list, right, px, areaTop, f->width, f->height);
    }
    ItemList* rest = nullptr;
    ERR_TRY(FloatPages_split(f->list, depth, &rest));
    ItemList* part = f->list;
    f->list = rest;
    f->height -= depth;
    *out = Outcome::part;
    return put(flow, items, m, part, right, px, areaTop, f->width, depth);
}

// The list and free space a waiting float goes into: its clipping block's
// when that is still open, else the page's.
void targetOf(LayoutFlow* flow, const WaitingFloat* f, ItemList** items, FloatManager** m)
{
    if (f->clip != nullptr) {
        *items = f->clip->own;
        *m = f->clip->floats;
        return;
    }
    const OpenClip* outermost = flow->openClips;
    while (outermost != nullptr && outermost->outer != nullptr)
        outermost = outermost->outer;
    *items = outermost != nullptr ? outermost->outerItems : flow->context->items;
    *m = outermost != nullptr ? outermost->outerFloats : flow->context->floats;
}

// The list the rest of a waiting box goes into: its block's own when that
// is still open, else the page's.
ItemList* boxTarget(LayoutFlow* flow, const WaitingBox* w)
{
    if (w->clip != nullptr)
        return w->clip->own;
    const OpenClip* outermost = flow->openClips;
    while (outermost != nullptr && outermost->outer != nullptr)
        outermost = outermost->outer;
    return outermost != nullptr ? outermost->outerItems : flow->context->items;
}

// Puts part of a positioned box (top-left at the origin) at (x, y) in items.
ErrorNumber putBox(LayoutFlow* flow, ItemList* items, ItemList* list, std::int32_t x, std::int32_t y, std::int32_t z)
{
    ItemList_move(list, x, y);
    Rect placed;
    ItemList_bounds(list, &placed);
    ErrorNumber e = ItemList_isClipMode(list) != 0 ? ItemList_appendClipped(items, list) : ItemList_setCurrentKey(list, 2, z);
    if (e == Err_none && ItemList_isClipMode(list) == 0)
        e = ItemList_merge(items, list);
    freeList(list);
    if (e == Err_none && LayoutRect_isSet(&placed))
        LayoutRect_unite(&flow->contentBounds, &placed);
    return e;
}

// Places what is left of w at (w->x, y) in items: whole when it fits above
// the page's bottom margin, else the part that does (w->list then holds
// the rest). fresh: the top of a page, where something must be taken.
ErrorNumber placeBoxOnPage(LayoutFlow* flow, WaitingBox* w, ItemList* items, std::int32_t y, bool fresh)
{
    std::int64_t room = static_cast<std::int64_t>(y) - pageBottom(flow);
    if (w->height <= room || ItemList_isClipMode(w->list) != 0 || (fresh && room <= 0)) {
        ItemList* list = w->list;
        w->list = nullptr;
        return putBox(flow, items, list, w->x, y, w->z);
    }
    std::int32_t depth = room > 0 ? FloatPages_cutDepth(w->list, MathUtil_saturate32(room)) : 0;
    if (depth <= 0) {
        if (!fresh)
            return Err_none;  // nothing fits here: the whole box goes on the next page
        depth = MathUtil_saturate32(room);  // a unit taller than a page is cut through
    }
    ItemList* rest = nullptr;
    ERR_TRY(FloatPages_split(w->list, depth, &rest));
    ItemList* part = w->list;
    w->list = rest;
    w->height -= depth;
    return putBox(flow, items, part, w->x, y, w->z);
}

ErrorNumber reopen(LayoutFlow* flow, OpenClip* clip)
{
    if (clip->outer != nullptr)
        ERR_TRY(reopen(flow, clip->outer));
    LayoutContext* ctx = flow->context;
    if (clip->shift != 0) {
        clip->outerItems = ctx->items;
        clip->outerFloats = ctx->floats;
        clip->floats = ctx->floats;
        ctx->items = clip->own;
        return Err_none;
    }
    FloatManager* floats = nullptr;
    Rect area = ctx->floats != nullptr ? *FloatManager_area(ctx->floats) : ctx->frame;
    ERR_TRY(FloatManager_create(&area, &floats));
    if (ctx->floats != nullptr) {
        std::int32_t ml = 0, mr = 0, mt = 0, mb = 0;
        FloatManager_getMargins(ctx->floats, &ml, &mr, &mt, &mb);
        FloatManager_setMargins(floats, ml, mr, mt, mb);
    }
    clip->outerItems = ctx->items;
    clip->outerFloats = ctx->floats;
    clip->floats = floats;
    clip->top = -flow->pageTop;  // the block goes on where the page's content starts
    ctx->items = clip->own;
    ctx->floats = floats;
    return Err_none;
}

}  // namespace

std::int32_t FloatPages_cutDepth(const ItemList* list, std::int32_t depth)
{
    if (list == nullptr || ItemList_isClipMode(list) != 0 || depth <= 0)
        return 0;
    std::int64_t cut = depth;
    // Each pass moves the cut up to the top of a unit it runs through;
    // every move passes at least one unit.
    for (int pass = 0; pass < 100000; ++pass) {
        bool moved = false;
        for (const ItemLayer* l = list->first; l != nullptr; l = l->next) {
            for (const RenderItem* it = l->first; it != nullptr;) {
                const RenderItem* last = it;
                Rect r{};
                bool has = unitExtent(it, &last, &r);
                if (has && !cuttable(it) && r.y1 > -cut && r.y0 < -cut) {
                    cut = -static_cast<std::int64_t>(r.y1);
                    moved = true;
                }
                it = last->next;
            }
        }
        if (!moved || cut <= 0)
            break;
    }
    return cut > 0 ? MathUtil_saturate32(cut) : 0;
}

ErrorNumber FloatPages_split(ItemList* list, std::int32_t depth, ItemList** rest)
{
    *rest = nullptr;
    ItemList* lower = ItemList_create();
    if (lower == nullptr)
        return Err_outOfMemory;
    lower->first->key = list->first->key;
    const std::int32_t y = -depth;
    // The lower halves of the boxes across the cut, made first so that
    // running out of memory leaves the list as it was.
    RenderItem* copies = nullptr;  // chained through next, in list order
    RenderItem** copiesTail = &copies;
    for (RenderItem* it = list->first->first; it != nullptr;) {
        const RenderItem* last = it;
        Rect r{};
        bool has = unitExtent(it, &last, &r);
        RenderItem* unit = it;
        it = last->next;
        if (!has || !cuttable(unit) || r.y1 <= y || r.y0 >= y)
            continue;
        RenderItem* copy = LayoutBox_alloc(&BoxItem_class, 0);
        if (copy == nullptr) {
            LayoutItem_freeChain(copies);
            ItemList_free(lower);
            return Err_outOfMemory;
        }
        std::memcpy(copy, unit, std::min(LayoutBox_itemSize(unit), LayoutBox_itemSize(copy)));
        auto* box = reinterpret_cast<BoxItem*>(copy);
        // A gradient or a picture belongs to the upper half.
        if (box->background.kind != Paint_solid)
            box->background = Paint{Paint_solid, 0};
        box->top = BorderSide{0, box->top.colour, 0};
        copy->box.y1 = y - copy->dy;
        copy->next = nullptr;
        *copiesTail = copy;
        copiesTail = &copy->next;
    }
    ItemLayer* layer = list->first;
    RenderItem* chain = layer->first;
    layer->first = nullptr;
    layer->tail = &layer->first;
    for (RenderItem* it = chain; it != nullptr;) {
        const RenderItem* lastConst = it;
        Rect r{};
        bool has = unitExtent(it, &lastConst, &r);
        RenderItem* last = const_cast<RenderItem*>(lastConst);
        RenderItem* after = last->next;
        last->next = nullptr;
        bool above = !has || r.y1 > y;
        ItemLayer* to = above ? layer : lower->first;
        if (has && cuttable(it) && r.y1 > y && r.y0 < y) {
            // Cut in two: the upper half stays, the lower goes on.
            auto* box = reinterpret_cast<BoxItem*>(it);
            box->bottom = BorderSide{0, box->bottom.colour, 0};
            it->box.y0 = y - it->dy;
            RenderItem* copy = copies;
            copies = copy->next;
            copy->next = nullptr;
            *lower->first->tail = copy;
            lower->first->tail = &copy->next;
        }
        *to->tail = it;
        to->tail = &last->next;
        it = after;
    }
    ItemList_move(lower, 0, depth);
    *rest = lower;
    return Err_none;
}

ErrorNumber FloatPages_place(LayoutFlow* flow, ItemList* list, bool right, std::int32_t x0, std::int32_t x1,
                             std::int32_t top, std::int32_t w, std::int32_t h)
{
    auto* f = static_cast<WaitingFloat*>(Heap_calloc(1, sizeof(WaitingFloat)));
    if (f == nullptr) {
        freeList(list);
        return Err_outOfMemory;
    }
    if (ItemList_isClipMode(list) == 0)
        oneLayer(list);
    *f = WaitingFloat{list, w, h, x0, x1, right ? 1 : 0, flow->openClips, nullptr};
    if (flow->waitingFloats == nullptr) {
        Outcome outcome = Outcome::waits;
        // Fresh: nothing has taken room on the page yet.
        bool fresh = flow->pageEmpty != 0 && flow->cursor >= LayoutFlow_freshTop(flow);
        ErrorNumber e = placeOnPage(flow, f, flow->context->items, flow->context->floats, top, fresh, &outcome);
        if (e != Err_none || outcome == Outcome::whole) {
            freeList(f->list);
            Heap_free(f);
            return e;
        }
    }
    WaitingFloat** tail = &flow->waitingFloats;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = f;
    return Err_none;
}

ErrorNumber FloatPages_placeWaiting(LayoutFlow* flow)
{
    bool fresh = true;
    while (flow->waitingFloats != nullptr) {
        WaitingFloat* f = flow->waitingFloats;
        ItemList* items = nullptr;
        FloatManager* m = nullptr;
        targetOf(flow, f, &items, &m);
        if (items == nullptr || m == nullptr)
            return Err_none;
        Outcome outcome = Outcome::waits;
        ERR_TRY(placeOnPage(flow, f, items, m, flow->cursor, fresh, &outcome));
        fresh = false;
        if (outcome != Outcome::whole)
            return Err_none;
        flow->waitingFloats = f->next;
        freeList(f->list);
        Heap_free(f);
    }
    return Err_none;
}

void FloatPages_dropWaiting(LayoutFlow* flow)
{
    while (flow->waitingBoxes != nullptr) {
        WaitingBox* w = flow->waitingBoxes;
        flow->waitingBoxes = w->next;
        freeList(w->list);
        Heap_free(w);
    }
    while (flow->waitingFloats != nullptr) {
        WaitingFloat* f = flow->waitingFloats;
        flow->waitingFloats = f->next;
        freeList(f->list);
        Heap_free(f);
    }
}

ErrorNumber FloatPages_closeClips(LayoutFlow* flow)
{
    LayoutContext* ctx = flow->context;
    std::int32_t limit = pageBottom(flow);
    for (OpenClip* c = flow->openClips; c != nullptr; c = c->outer) {
        if (c->floats == nullptr)
            continue;  // already closed
        if (c->shift != 0) {
            // A relative box: this page's part, shifted, in a layer of its own.
            ItemList_move(c->own, c->dx, c->dy);
            ErrorNumber e = ItemList_setCurrentKey(c->own, 2, c->z);
            if (e == Err_none)
                e = ItemList_merge(c->outerItems, c->own);
            ERR_TRY(e);
            c->floats = nullptr;
            ctx->items = c->outerItems;
            ctx->floats = c->outerFloats;
            continue;
        }
        auto* begin = LayoutItem_new<ClipItem>(&ClipItem_class);
        auto* end = LayoutItem_new<ClipItem>(&ClipItem_class);
        if (begin == nullptr || end == nullptr) {
            LayoutBox_free(reinterpret_cast<RenderItem*>(begin));
            LayoutBox_free(reinterpret_cast<RenderItem*>(end));
            return Err_outOfMemory;
        }
        std::int64_t bottom = limit;
        if (c->height >= 0)
            bottom = std::max<std::int64_t>(bottom, c->top - std::max<std::int64_t>(c->height - c->consumed, 0));
        bottom = std::min<std::int64_t>(bottom, c->top);
        begin->kind = ClipItem_begin;
        begin->active = 1;
        begin->rect = c->spanSet != 0 ? Rect{c->x0, MathUtil_saturate32(bottom), c->x1, c->top}
                                      : Rect{0, MathUtil_saturate32(bottom), flow->width, c->top};
        end->kind = ClipItem_end;
        ItemList_append(c->outerItems, &begin->header);
        ItemList_appendFlat(c->outerItems, c->own);
        ItemList_append(c->outerItems, &end->header);
        c->consumed += c->top - bottom;
        FloatManager_free(c->floats);
        c->floats = nullptr;
        ctx->items = c->outerItems;
        ctx->floats = c->outerFloats;
    }
    return Err_none;
}

ErrorNumber FloatPages_reopenClips(LayoutFlow* flow)
{
    return flow->openClips != nullptr ? reopen(flow, flow->openClips) : Err_none;
}

void FloatPages_forgetClip(LayoutFlow* flow, OpenClip* clip)
{
    for (WaitingFloat* f = flow->waitingFloats; f != nullptr; f = f->next) {
        if (f->clip == clip)
            f->clip = clip->outer;
    }
    for (WaitingBox* w = flow->waitingBoxes; w != nullptr; w = w->next) {
        if (w->clip == clip)
            w->clip = clip->outer;
    }
}

ErrorNumber FloatPages_placeBox(LayoutFlow* flow, ItemList* list, std::int32_t x, std::int32_t y,
                                std::int32_t height, std::int32_t z)
{
    auto* w = static_cast<WaitingBox*>(Heap_calloc(1, sizeof(WaitingBox)));
    if (w == nullptr) {
        freeList(list);
        return Err_outOfMemory;
    }
    if (ItemList_isClipMode(list) == 0)
        oneLayer(list);
    *w = WaitingBox{list, x, std::max(height, 0), z, flow->openClips, nullptr};
    ErrorNumber e = placeBoxOnPage(flow, w, flow->context->items, y, false);
    if (e != Err_none || w->list == nullptr) {
        freeList(w->list);
        Heap_free(w);
        return e;
    }
    WaitingBox** tail = &flow->waitingBoxes;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = w;
    return Err_none;
}

ErrorNumber FloatPages_placeWaitingBoxes(LayoutFlow* flow)
{
    for (WaitingBox** link = &flow->waitingBoxes; *link != nullptr;) {
        WaitingBox* w = *link;
        ItemList* items = boxTarget(flow, w);
        if (items == nullptr)
            return Err_none;
        ERR_TRY(placeBoxOnPage(flow, w, items, -flow->pageTop, true));
        if (w->list != nullptr) {
            link = &w->next;
            continue;
        }
        *link = w->next;
        Heap_free(w);
    }
    return Err_none;
}

bool FloatPages_waitsOnSide(const LayoutFlow* flow, std::uint32_t side)
{
    if (flow->paged == 0 || flow->height <= 0)
        return false;
    for (const WaitingFloat* f = flow->waitingFloats; f != nullptr; f = f->next) {
        if (f->clip != flow->openClips)
            continue;
        bool onSide = side == UmoKw_left ? f->right == 0 : side == UmoKw_right ? f->right != 0 : true;
        if (onSide)
            return true;
    }
    return false;
}

std::int32_t FloatPages_spanTop(FloatManager* manager, std::int32_t x0, std::int32_t x1, std::int32_t top,
                                std::int32_t height)
{
    if (manager == nullptr || FloatManager_isEmpty(manager) != 0 || x1 <= x0)
        return top;
    std::int32_t y = top;
    for (int tries = 0; tries < 1000; ++tries) {
        std::int32_t ax0 = x0, ax1 = x0, lower = y;
        Layout_lineArea(manager, x0, x1, y, std::max(height, 1), &ax0, &ax1, &lower);
        if (ax0 <= x0 && ax1 >= x1)
            return y;
        if (lower >= y)
            break;
        y = lower;
    }
    // Below every float the whole width is free.
    return Layout_clearTop(manager, UmoKw_both, y);
}
