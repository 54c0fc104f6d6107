// Allocation and freeing of the items layout places, layout rectangles and clip records.
#include "engine/layout/layout_item.h"

#include "engine/layout/gradient_paint.h"

#include "engine/layout/sheet_grid_item.h"
#include "engine/layout/sheet_layout.h"
#include "engine/layout/text_style.h"

#include <algorithm>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/item_list.h"
#include "engine/render/recorded_paths.h"
#include "engine/render/text_stream.h"
#include "fonts/font_engine.h"
#include "graphics/bitmap.h"
#include "graphics/path.h"
#include "graphics/transform.h"
#include "image/image_manager.h"
#include "platform/heap.h"

// ---- Rectangles ----

void LayoutRect_setEmpty(Rect* r)
{
    r->x0 = r->y0 = r->x1 = r->y1 = LayoutRect_unset;
}

// A rectangle counts as empty only when all four words are LayoutRect_unset. {0, 0, 0, 0} is
// therefore set, and uniting it pulls the other rectangle out to the origin.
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
    // Copied and not merged, since the INT32_MIN words of an empty r would otherwise be taken for
    // real coordinates.
    if (!LayoutRect_isSet(r)) {
        *r = *o;
        return;
    }
    Rect_union(r, o);
}

// ---- Items ----

std::size_t LayoutItem_classSize(const RenderItemClass* cls)
{
    if (cls == &TextItem_class)
        return sizeof(TextItem);
    if (cls == &PathItem_class)
        return sizeof(PathItem);
    if (cls == &ImageItem_class)
        return sizeof(ImageItem);
    if (cls == &CachedImageItem_class)
        return sizeof(CachedImageItem);
    if (cls == &FormControlItem_class)
        return sizeof(FormControlItem);
    if (cls == &RecordedPaths_class)
        return sizeof(RecordedPathsItem);
    if (cls == &TextStream_class)
        return sizeof(TextStreamItem);
    if (cls == &SheetGridItem_class)
        return sizeof(SheetGridItem);
    if (cls == &SheetCellsItem_class)
        return sizeof(SheetCellsItem);
    if (cls == &ClipItem_class)
        return sizeof(ClipItem);
    // The fallback for BoxItem_class and for every class not listed above. A new class with a
    // larger record needs its own test here, or LayoutBox_alloc reserves too few bytes for it.
    return sizeof(BoxItem);
}

std::size_t LayoutBox_itemSize(const RenderItem* item)
{
    return LayoutItem_classSize(item->cls);
}

RenderItem* LayoutBox_alloc(const RenderItemClass* cls, std::size_t extra)
{
    // The limit on extra keeps the sum below from wrapping round to a small block.
    if (cls == nullptr || extra > Heap_maxRequest / 2)
        return nullptr;
    // The extra bytes follow the record in the same block, so they are released together with the
    // item and need no flag of their own.
    auto* item = static_cast<RenderItem*>(Heap_calloc(1, LayoutItem_classSize(cls) + extra));
    if (item == nullptr)
        return nullptr;
    item->cls = cls;
    item->flags = ItemFlag_allocated;
    return item;
}

namespace {

void freeText(TextItem* text)
{
    std::uint32_t flags = text->header.flags;
    if ((flags & ItemFlag_ownsStyle) != 0 && text->font != nullptr) {
        // The instance is closed first, because its pointer is read from the record freed next.
        FontEngine_closeFont(text->font->instance);
        Heap_free(const_cast<TextFont*>(text->font));
    }
    // A shared font record is an entry of the text-style cache: one use fewer.
    if ((flags & ItemFlag_sharedStyle) != 0 && (flags & ItemFlag_ownsStyle) == 0)
        TextStyleCache_unref(text->font);
    // Either flag makes the characters the item's own, so ItemFlag_ownsStyle must not be set on an
    // item whose text is borrowed.
    if ((flags & (ItemFlag_ownsChars | ItemFlag_ownsStyle)) != 0)
        Heap_free(const_cast<char16_t*>(text->text));
}

void freeBox(BoxItem* box)
{
    if (box->background.kind == Paint_gradient) {
        // For gradients and images the paint's value is a pointer to a heap record. What the
        // record refers to is released before the record itself.
        GradientPaintRecord* g = reinterpret_cast<GradientPaintRecord*>(box->background.value);
        if (g != nullptr)
            GfxBitmap_release(g->ramp);
        Heap_free(g);
    } else if (box->background.kind == Paint_image) {
        auto* record = reinterpret_cast<ImagePaintRecord*>(box->background.value);
        if (record != nullptr && record->image != nullptr)
            Image_release(record->image);
        Heap_free(record);
    }
    // Leaves no pointer behind, so LayoutItem_freeBackground can be followed by LayoutBox_free, or
    // called twice, without freeing the record again.
    box->background = Paint{Paint_solid, 0};
}

}  // namespace

void LayoutItem_freeBackground(BoxItem* box)
{
    if (box != nullptr)
        freeBox(box);
}

// The item is not unlinked: a caller that frees one out of a list has to mend the neighbours'
// links itself, or use LayoutItem_freeChain for the whole list.
void LayoutBox_free(RenderItem* item)
{
    if (item == nullptr)
        return;
    if (item->cls == &TextItem_class) {
        freeText(reinterpret_cast<TextItem*>(item));
    } else if (item->cls == &BoxItem_class) {
        freeBox(reinterpret_cast<BoxItem*>(item));
    } else if (item->cls == &PathItem_class && reinterpret_cast<PathItem*>(item)->paint.kind == Paint_gradient) {
        // A gradient fill of a fixed-layout path is the item's own record.
        auto* path = reinterpret_cast<PathItem*>(item);
        GradientPaint_free(reinterpret_cast<GradientPaintRecord*>(path->paint.value));
        path->paint = Paint{Paint_solid, 0};
    } else if (item->cls == &TextStream_class && (item->flags & ItemFlag_sharedStyle) != 0) {
        TextStyleCache_unref(reinterpret_cast<TextStreamItem*>(item)->font);
    } else if (item->cls == &SheetGridItem_class) {
        SheetGridItem_freeRecords(item);
    } else if (item->cls == &SheetCellsItem_class) {
        SheetCellsItem_freeRecords(item);
    } else if (item->cls == &PathItem_class && (item->flags & ItemFlag_ownsPath) != 0) {
        GfxPath_free(reinterpret_cast<PathItem*>(item)->path);
    } else if (item->cls == &CachedImageItem_class && (item->flags & ItemFlag_ownsStyle) != 0) {
        Image_release(reinterpret_cast<CachedImageItem*>(item)->image);
    }
    // Done for every class, so two items must not point at the same transform.
    Heap_free(const_cast<GfxTransform*>(item->transform));
    Heap_free(item);
}

void LayoutItem_freeChain(RenderItem* first)
{
    while (first != nullptr) {
        // Read before the item is freed, as the link lies inside it.
        RenderItem* next = first->next;
        LayoutBox_free(first);
        first = next;
    }
}

bool LayoutItem_straddles(const RenderItem* item, std::int64_t y)
{
    if ((item->flags & (ItemFlag_blockBox | ItemFlag_excluded)) != 0 || item->box.y0 >= item->box.y1)
        return false;
    // Both comparisons are strict, so an item that only touches the break is not cut: with a box
    // from 0 to 100 and dy 500, y = 550 straddles, while 500 and 600 do not. The sums are 64-bit
    // because box and offset together can exceed 32 bits.
    return static_cast<std::int64_t>(item->box.y0) + item->dy < y &&
           y < static_cast<std::int64_t>(item->box.y1) + item->dy;
}

ErrorNumber LayoutItem_bounds(EngineContext* ctx, RenderItem* item)
{
    // Without a bounds function the box stays as its maker set it, and that is no error.
    if (item->cls == nullptr || item->cls->bounds == nullptr)
        return Err_none;
    return RenderItem_updateBounds(ctx, item);
}

ErrorNumber LayoutBox_setTransform(EngineContext* ctx, RenderItem* item, const GfxTransform* matrix)
{
    if (matrix == nullptr)
        return Err_none;
    if (item->transform == nullptr) {
        // The item gets its own copy, so the caller's matrix may be temporary.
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
        // Drops the whole transform, including what earlier calls had concatenated into it, and
        // not just the matrix of this call.
        Heap_free(const_cast<GfxTransform*>(item->transform));
        item->transform = nullptr;
    }
    return e;
}

void LayoutBox_unitePlaced(Rect* rect, const RenderItem* item, Rect* placed, const Rect* clip)
{
    Rect r = item->box;
    // An unset clip has to be passed over: its INT32_MIN would win both std::min calls and ruin
    // the box.
    if (clip != nullptr && LayoutRect_isSet(clip)) {
        r.x0 = std::max(r.x0, clip->x0);
        r.y0 = std::max(r.y0, clip->y0);
        r.x1 = std::min(r.x1, clip->x1);
        r.y1 = std::min(r.y1, clip->y1);
    }
    // Clipping comes before the move because clip is in the item's own coordinates: a box from 0
    // to 100 clipped to 20 to 60 with dx 500 is placed at 520 to 560.
    r = Rect{r.x0 + item->dx, r.y0 + item->dy, r.x1 + item->dx, r.y1 + item->dy};
    if (placed != nullptr)
        *placed = r;
    LayoutRect_unite(rect, &r);
}

// ---- Clip records ----

ErrorNumber ClipChain_copy(ClipRecord** out, const ClipRecord* chain, const ClipRecord* extra)
{
    *out = nullptr;
    // Counted first so that all records fit one block, which ClipChain_free can release at once. A
    // chain of two plus extra makes three records, with extra last.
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
        // The copied next still points into the source chain, so each link is set anew to the
        // following array element, and the last one to null.
        array[k].next = k + 1 < n ? &array[k + 1] : nullptr;
        if (k > 0)
            array[k].owned = 0;
    }
    // The first record needs a transform of its own because ClipChain_free frees it. The paths,
    // and the transforms of later records, stay the source's and must outlive the copy.
    if (array[0].transform != nullptr) {
        auto* t = static_cast<GfxTransform*>(Heap_alloc(sizeof(GfxTransform)));
        if (t == nullptr) {
            // Only the array is freed, as every pointer in it still belongs to the source at this
            // point.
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

// Takes the head of an array from ClipChain_copy. Later records lie in the same block and own
// nothing, so the chain is not walked; records allocated one by one would leak here.
void ClipChain_free(ClipRecord* chain)
{
    if (chain == nullptr)
        return;
    Heap_free(chain->transform);
    if (chain->owned != 0)
        GfxPath_free(chain->path);
    Heap_free(chain);
}

ErrorNumber ClipChain_bounds(EngineContext* ctx, const ClipRecord* chain, Rect* out)
{
    *out = Rect{0, 0, 0, 0};
    if (chain == nullptr)
        return Err_none;
    // From here on a chain that yields no bounds gives the unset rectangle, unlike a null chain,
    // whose four zeros count as set.
    LayoutRect_setEmpty(out);
    for (const ClipRecord* c = chain; c != nullptr; c = c->next) {
        if (c->path == nullptr)
            continue;
        GfxRect g{};
        ERR_TRY(GfxPath_bounds(ctx, c->path, c->transform, &g));
        // Inverted bounds enclose nothing and would distort the union.
        if (g.x0 > g.x1 || g.y0 > g.y1)
            continue;
        Rect r{g.x0 + c->x, g.y0 + c->y, g.x1 + c->x, g.y1 + c->y};
        // This is a union, so the result covers the area of each record and not just their
        // overlap.
        LayoutRect_unite(out, &r);
    }
    return Err_none;
}

ErrorNumber Layout_pushClip(EngineContext* ctx, ItemList* list, const Umo_Node* node, const GfxTransform* transform,
                            RectPoint offset, Rect* bounds)
{
    // Set before any return, so a closing node, a node without a clip and a failed
    // ItemList_beginClip all leave the bounds empty.
    LayoutRect_setEmpty(bounds);
    // Only a style node has the layout the cast below relies on.
    if (Umo_Node_getType(node) != Umo_Node_style)
        return Err_none;
    const Umo_PropertyValue& value = reinterpret_cast<const Umo_StyleNode*>(node)->property;
    // Tested on the type alone, before the property id is looked at.
    if (value.type == ClipValue_pop)
        return ItemList_endClip(list);
    if (value.id != UmoProp_clipPath || (value.type != UmoType_clipPath && value.type != UmoType_clipPathAlt))
        return Err_none;
    // The record borrows both transform and path; the last field, owned, is 0, so the path remains
    // with the node's value.
    ClipRecord record{value.type == UmoType_clipPathAlt ? 1u : 0u,
                      const_cast<GfxTransform*>(transform),
                      offset.x,
                      offset.y,
                      nullptr,
                      reinterpret_cast<GfxPath*>(value.data[0]),
                      0};
    ERR_TRY(ItemList_beginClip(list, &record));
    return ClipChain_bounds(ctx, &record, bounds);
}

// ---- Page records ----

ErrorNumber PageRecord_copy(Umo_Page** copy, const Umo_Page* page)
{
    *copy = nullptr;
    auto* c = static_cast<Umo_Page*>(Heap_alloc(sizeof(Umo_Page)));
    if (c == nullptr)
        return Err_outOfMemory;
    *c = *page;
    // What the original owns stays with it: each of these is freed with
    // the record that holds it.
    c->background = 0;
    // Without these resets both records would free the same objects. The kind is kept while items
    // becomes null, so the copy of a group reads as an empty group until it is filled.
    c->raster = nullptr;
    c->clipChain = nullptr;
    c->block = nullptr;
    c->scroller = nullptr;
    c->items = nullptr;
    c->overlayItems = nullptr;
    // The copy starts outside the original's chain, and the caller links it where it belongs.
    c->next = nullptr;
    *copy = c;
    return Err_none;
}
