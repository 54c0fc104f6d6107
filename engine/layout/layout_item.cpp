// Items, their registered classes, layout rectangles and clip records.
#include "engine/layout/layout_item.h"

#include <atomic>
#include <cstring>

#include "graphics/path.h"
#include "graphics/transform.h"
#include "platform/heap.h"

namespace {

// Item classes are constant records registered once by the renderer; the
// table is process-wide like the other class registries of the engine.
std::atomic<const LayoutItemClass*> g_classes[ItemKind_count];

}  // namespace

// ---- Rectangles ----

void LayoutRect_setEmpty(Rect* r)
{
    r->x0 = r->y0 = r->x1 = r->y1 = LayoutRect_unset;
}

int LayoutRect_isSet(const Rect* r)
{
    return r->x0 == LayoutRect_unset && r->y0 == LayoutRect_unset && r->x1 == LayoutRect_unset &&
                   r->y1 == LayoutRect_unset
               ? 0
               : 1;
}

void LayoutRect_unite(Rect* r, const Rect* o)
{
    if (!LayoutRect_isSet(o))
        return;
    if (!LayoutRect_isSet(r)) {
        *r = *o;
        return;
    }
    Rect_union(r, o);
}

// ---- Classes and items ----

void ItemClass_register(LayoutItemKind kind, const LayoutItemClass* itemClass)
{
    if (kind < ItemKind_count)
        g_classes[kind].store(itemClass);
}

const LayoutItemClass* ItemClass_get(LayoutItemKind kind)
{
    return kind < ItemKind_count ? g_classes[kind].load() : nullptr;
}

LayoutItem* LayoutBox_alloc(const LayoutItemClass* itemClass, std::size_t extra)
{
    if (itemClass == nullptr || itemClass->payloadWords > 4096 || extra > Heap_maxRequest / 2)
        return nullptr;
    std::size_t size = sizeof(LayoutItem) + itemClass->payloadWords * sizeof(std::intptr_t) + extra;
    auto* item = static_cast<LayoutItem*>(Heap_calloc(1, size));
    if (item == nullptr)
        return nullptr;
    item->itemClass = itemClass;
    item->flags = ItemFlag_allocated;
    return item;
}

void LayoutBox_free(LayoutItem* item)
{
    if (item == nullptr)
        return;
    if (item->itemClass != nullptr && item->itemClass->freePayload != nullptr)
        item->itemClass->freePayload(item);
    Heap_free(item->transform);
    Heap_free(item);
}

void LayoutBox_freeChain(LayoutItem* first)
{
    while (first != nullptr) {
        LayoutItem* next = first->next;
        LayoutBox_free(first);
        first = next;
    }
}

ErrorNumber LayoutItem_bounds(EngineContext* ctx, LayoutItem* item)
{
    if (item->itemClass == nullptr || item->itemClass->bounds == nullptr)
        return Err_none;
    return item->itemClass->bounds(ctx, item);
}

ErrorNumber LayoutItem_setTransform(EngineContext* ctx, LayoutItem* item, const GfxTransform* matrix)
{
    if (matrix == nullptr)
        return Err_none;
    if (item->transform == nullptr) {
        item->transform = static_cast<GfxTransform*>(Heap_alloc(sizeof(GfxTransform)));
        if (item->transform == nullptr)
            return Err_outOfMemory;
        *item->transform = *matrix;
    } else {
        GfxTransform_concat(item->transform, matrix);
    }
    ErrorNumber e = LayoutItem_bounds(ctx, item);
    if (e != Err_none) {
        Heap_free(item->transform);
        item->transform = nullptr;
    }
    return e;
}

// ---- Clip records ----

ErrorNumber ClipRecord_chain(ClipRecord** out, const ClipRecord* chain, const ClipRecord* extra)
{
    *out = nullptr;
    std::size_t n = extra != nullptr ? 1 : 0;
    for (const ClipRecord* c = chain; c != nullptr; c = c->next)
        ++n;
    if (n == 0)
        return Err_none;
    auto* array = static_cast<ClipRecord*>(Heap_calloc(n, sizeof(ClipRecord)));
    if (array == nullptr)
        return Err_outOfMemory;
    std::size_t i = 0;
    for (const ClipRecord* c = chain; c != nullptr; c = c->next)
        array[i++] = *c;
    if (extra != nullptr)
        array[i++] = *extra;
    // Only the first record of an array owns anything: the others share
    // their source's transform and path.
    for (std::size_t k = 0; k < n; ++k) {
        array[k].next = k + 1 < n ? &array[k + 1] : nullptr;
        if (k > 0)
            array[k].owned = 0;
    }
    if (array[0].transform != nullptr) {
        auto* t = static_cast<GfxTransform*>(Heap_alloc(sizeof(GfxTransform)));
        if (t == nullptr) {
            Heap_free(array);
            return Err_outOfMemory;
        }
        *t = *array[0].transform;
        array[0].transform = t;
    }
    array[0].owned = 0;
    *out = array;
    return Err_none;
}

void ClipRecord_free(ClipRecord* chain)
{
    if (chain == nullptr)
        return;
    Heap_free(chain->transform);
    if (chain->owned != 0)
        GfxPath_free(chain->path);
    Heap_free(chain);
}

ErrorNumber ClipRecord_bounds(EngineContext* ctx, const ClipRecord* chain, Rect* out)
{
    *out = Rect{0, 0, 0, 0};
    if (chain == nullptr)
        return Err_none;
    LayoutRect_setEmpty(out);
    for (const ClipRecord* c = chain; c != nullptr; c = c->next) {
        if (c->path == nullptr)
            continue;
        GfxRect g{};
        ERR_TRY(GfxPath_bounds(ctx, c->path, c->transform, &g));
        if (g.x0 > g.x1 || g.y0 > g.y1)
            continue;
        Rect r{g.x0 + c->x, g.y0 + c->y, g.x1 + c->x, g.y1 + c->y};
        LayoutRect_unite(out, &r);
    }
    return Err_none;
}
