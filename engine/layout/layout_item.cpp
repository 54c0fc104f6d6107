// Allocation and freeing of the items layout places, layout rectangles and clip records.
#include "engine/layout/layout_item.h"

#include <cstring>

#include "graphics/path.h"
#include "graphics/transform.h"
#include "platform/heap.h"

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

// ---- Items ----

RenderItem* LayoutItem_alloc(const RenderItemClass* cls, std::size_t size)
{
    if (cls == nullptr || size < sizeof(RenderItem) || size > Heap_maxRequest / 2)
        return nullptr;
    auto* item = static_cast<RenderItem*>(Heap_calloc(1, size));
    if (item == nullptr)
        return nullptr;
    item->cls = cls;
    item->flags = ItemFlag_allocated;
    return item;
}

void LayoutItem_free(RenderItem* item)
{
    if (item == nullptr)
        return;
    if (item->cls == &TextItem_class && (item->flags & ItemFlag_ownsChars) != 0)
        Heap_free(const_cast<char16_t*>(reinterpret_cast<TextItem*>(item)->text));
    // Layout gives every item its own transform (LayoutItem_setTransform).
    Heap_free(const_cast<GfxTransform*>(item->transform));
    Heap_free(item);
}

void LayoutItem_freeChain(RenderItem* first)
{
    while (first != nullptr) {
        RenderItem* next = first->next;
        LayoutItem_free(first);
        first = next;
    }
}

ErrorNumber LayoutItem_bounds(EngineContext* ctx, RenderItem* item)
{
    if (item->cls == nullptr || item->cls->bounds == nullptr)
        return Err_none;
    return RenderItem_updateBounds(ctx, item);
}

ErrorNumber LayoutItem_setTransform(EngineContext* ctx, RenderItem* item, const GfxTransform* matrix)
{
    if (matrix == nullptr)
        return Err_none;
    if (item->transform == nullptr) {
        auto* t = static_cast<GfxTransform*>(Heap_alloc(sizeof(GfxTransform)));
        if (t == nullptr)
            return Err_outOfMemory;
        *t = *matrix;
        item->transform = t;
    } else {
        GfxTransform_concat(const_cast<GfxTransform*>(item->transform), matrix);
    }
    ErrorNumber e = LayoutItem_bounds(ctx, item);
    if (e != Err_none) {
        Heap_free(const_cast<GfxTransform*>(item->transform));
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
