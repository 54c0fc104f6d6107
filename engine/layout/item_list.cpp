// Item lists and layers: z keys, clip groups, merging, clipping and page splits.
#include "engine/layout/item_list.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/layout_item.h"
#include "fonts/font_engine.h"
#include "graphics/transform.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// The record comes zeroed, so it has no items, clip or neighbours. tail points at the layer's own
// first field, which lets an append write through tail without asking whether the layer is empty;
// for that reason a layer must not be copied by value. Null when out of memory.
ItemLayer* newLayer(std::int32_t key)
{
    auto* l = static_cast<ItemLayer*>(Heap_calloc(1, sizeof(ItemLayer)));
    if (l == nullptr)
        return nullptr;
    l->tail = &l->first;
    l->key = key;
    return l;
}

// Frees the record and its clip chain but not its items: callers move or free those first. Null
// accepted.
void freeLayer(ItemLayer* l)
{
    if (l == nullptr)
        return;
    ClipChain_free(l->clip);
    Heap_free(l);
}

bool isEmpty(const ItemLayer* l)
{
    return l->first == nullptr;
}

// Moves every item of from to the end of to.
void appendItems(ItemLayer* to, ItemLayer* from)
{
    // An empty layer's tail is the address of its own first field; taking it over would leave to's
    // tail pointing into from.
    if (from->first == nullptr)
        return;
    *to->tail = from->first;
    to->tail = from->tail;
    from->first = nullptr;
    // Without this reset, from's tail would still point into the chain that now belongs to to, and
    // the next append to from would land there.
    from->tail = &from->first;
    to->changed |= from->changed;
}

// Moves every item of from to the start of to.
void prependItems(ItemLayer* to, ItemLayer* from)
{
    if (from->first == nullptr)
        return;
    *from->tail = to->first;
    // A filled layer keeps its last item when others go in front, so its tail stays right. An
    // empty one has to take over from's.
    if (to->first == nullptr)
        to->tail = from->tail;
    to->first = from->first;
    from->first = nullptr;
    from->tail = &from->first;
    to->changed |= from->changed;
}

void freeLayerItems(ItemLayer* l)
{
    LayoutItem_freeChain(l->first);
    l->first = nullptr;
    l->tail = &l->first;
}

// Merges every layer into the first, which loses its key: the list becomes
// one layer in drawing order.
void toClipMode(ItemList* list)
{
    // A list already in this mode may have layers with different clips, which must not be merged.
    if (list->clipMode != 0)
        return;
    // ItemList_flatten merges only what follows the current layer, so the first layer has to be
    // current to catch them all.
    list->current = list->first;
    ItemList_flatten(list);
    list->first->key = 0;
    list->clipMode = 1;
}

void placedBox(const RenderItem* item, Rect* r)
{
    *r = Rect{item->box.x0 + item->dx, item->box.y0 + item->dy, item->box.x1 + item->dx, item->box.y1 + item->dy};
}

bool hasRtlText(const ItemLayer* layer)
{
    for (const RenderItem* it = layer->first; it != nullptr; it = it->next) {
        if (!LayoutItem_is(it, &TextItem_class))
            continue;
        const auto* chars = reinterpret_cast<const TextItem*>(it)->text;
        auto count = static_cast<std::size_t>(reinterpret_cast<const TextItem*>(it)->length);
        if (chars != nullptr && UStr_hasRtl(chars, count) != 0)
            return true;
    }
    return false;
}

}  // namespace

// Spaces the z values eight keys apart, so levels 0 to 7 of one z stay below the next z: z 0 level
// 0 gives 4, z 0 level 7 gives 11, z 1 level 0 gives 12, z -1 level 0 gives -4.
std::int32_t ItemList_key(std::int32_t z, std::int32_t level)
{
    z = std::clamp(z, ItemList_zMin, ItemList_zMax);
    return level + 8 * z + 4;
}

// A list has at least one layer from here on, and current is never null; the other functions rely
// on both. The first layer's key is 4, the one ItemList_key gives for z 0 and level 0.
ItemList* ItemList_create()
{
    auto* list = static_cast<ItemList*>(Heap_calloc(1, sizeof(ItemList)));
    if (list == nullptr)
        return nullptr;
    ItemLayer* l = newLayer(4);
    if (l == nullptr) {
        Heap_free(list);
        return nullptr;
    }
    list->first = list->last = list->current = l;
    return list;
}

// True when the list is as ItemList_create leaves it: one empty layer without clip, under key 4.
// The changed mark doesn't count, since it can outlive the items that set it, and is cleared on
// success.
bool ItemList_isFresh(ItemList* list)
{
    const ItemLayer* l = list->first;
    if (list->clipMode != 0 || l == nullptr || l != list->last || l != list->current || l->first != nullptr ||
        l->tail != &l->first || l->next != nullptr || l->enclosing != nullptr || l->key != 4 || l->clip != nullptr)
        return false;
    list->first->changed = 0;
    return true;
}

// Frees the layers and their clips, not the items. Items still in the list have to be freed with
// ItemList_freeItems or handed on before this call.
void ItemList_free(ItemList* list)
{
    if (list == nullptr)
        return;
    for (ItemLayer* l = list->first; l != nullptr;) {
        ItemLayer* next = l->next;
        freeLayer(l);
        l = next;
    }
    Heap_free(list);
}

// Puts item at the end of the current layer in constant time. Its next field is overwritten, so it
// must not be linked in another chain.
void ItemList_append(ItemList* list, RenderItem* item)
{
    ItemLayer* l = list->current;
    item->next = nullptr;
    *l->tail = item;
    l->tail = &item->next;
    l->changed = 1;
}

void ItemList_prepend(ItemList* list, RenderItem* item)
{
    ItemLayer* l = list->current;
    item->next = l->first;
    // The first item of an empty layer is also its last, so the tail has to leave the layer's own
    // field.
    if (l->first == nullptr)
        l->tail = &item->next;
    l->first = item;
    l->changed = 1;
}

ItemMark ItemList_mark(const ItemList* list)
{
    const ItemLayer* l = list->current;
    RenderItem* last = nullptr;
    // The tail is the address of the last item's next field, so stepping back by that field's
    // offset gives the item itself. In an empty layer it lies in the layer, not in an item, and
    // the mark keeps a null item.
    if (l->tail != &l->first)
        last = reinterpret_cast<RenderItem*>(reinterpret_cast<char*>(l->tail) - offsetof(RenderItem, next));
    return ItemMark{list, l, last};
}

// Puts item right behind the marked one: with a, b, c in the layer and the mark on b, the result
// is a, b, item, c. A mark from another list, from a layer no longer current or from an empty
// layer puts the item first instead. The marked item is read, so it must not have been freed.
void ItemList_insertAt(ItemList* list, const ItemMark* mark, RenderItem* item)
{
    ItemLayer* l = list->current;
    if (mark == nullptr || mark->list != list || mark->layer != l || mark->after == nullptr) {
        ItemList_prepend(list, item);
        return;
    }
    // The marked item must still be in the layer: it reaches the layer's end.
    // Only what was added after the mark is walked.
    RenderItem* at = mark->after;
    RenderItem* i = at;
    while (i->next != nullptr)
        i = i->next;
    if (&i->next != l->tail) {
        ItemList_prepend(list, item);
        return;
    }
    item->next = at->next;
    if (at->next == nullptr)
        l->tail = &item->next;
    at->next = item;
    l->changed = 1;
}

// Moves an item that is already in the list to the front of the first layer, or of the second when
// the first is the bottom layer and another follows. An item found in no layer changes nothing.
void ItemList_putFirst(ItemList* list, RenderItem* item)
{
    ItemLayer* to = list->first;
    if (list->clipMode == 0 && to->key == ItemList_bottomKey && to->next != nullptr)
        to = to->next;
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        RenderItem** at = &l->first;
        while (*at != nullptr && *at != item)
            at = &(*at)->next;
        if (*at == nullptr)
            continue;
        *at = item->next;
        // When the item was the last one, the layer now ends at the link that led to it, which may
        // be the layer's own first field.
        if (l->tail == &item->next)
            l->tail = at;
        l->changed = 1;
        item->next = to->first;
        // Tested after the unlinking: if item was the only one in this layer, the layer is empty
        // by now and its tail must be set again.
        if (to->first == nullptr)
            to->tail = &item->next;
        to->first = item;
        to->changed = 1;
        return;
    }
}

// Makes the layer with this key current and creates it at its sorted place when there is none.
// Layers stand in rising key order, which is their drawing order. In clip mode keys select nothing
// and the current layer stays.
static ErrorNumber selectKey(ItemList* list, std::int32_t key)
{
    ItemLayer* cur = list->current;
    if (list->clipMode != 0 || cur->key == key)
        return Err_none;
    // A lone empty layer just takes the new key, so no empty layer is left behind. The bottom key
    // is excepted and gets a layer of its own.
    if (key != ItemList_bottomKey && list->first == list->last && isEmpty(list->first)) {
        list->first->key = key;
        list->current = list->first;
        return Err_none;
    }
    ItemLayer* prev = nullptr;
    ItemLayer* l = list->first;
    // A higher key can only stand behind the current layer, so the search starts there; a lower
    // one starts at the front. With layers 4, 12, 20 and 12 current, key 16 stops at 20 and is
    // linked between 12 and 20.
    if (key > cur->key) {
        prev = cur;
        l = cur->next;
    }
    while (l != nullptr && l->key < key) {
        prev = l;
        l = l->next;
    }
    if (l != nullptr && l->key == key) {
        list->current = l;
        return Err_none;
    }
    ItemLayer* n = newLayer(key);
    if (n == nullptr)
        return Err_outOfMemory;
    n->next = l;
    if (prev != nullptr)
        prev->next = n;
    else
        list->first = n;
    if (l == nullptr)
        list->last = n;
    list->current = n;
    return Err_none;
}

// The added 4 matches ItemList_key for z 0, so n is a level within z 0.
ErrorNumber ItemList_selectLayer(ItemList* list, std::int32_t n)
{
    return selectKey(list, n + 4);
}

ErrorNumber ItemList_selectBottom(ItemList* list)
{
    // Without keys there is no bottom layer to find; the first layer, drawn before the others,
    // takes its place.
    if (list->clipMode != 0) {
        list->current = list->first;
        return Err_none;
    }
    return selectKey(list, ItemList_bottomKey);
}

// Moves the block boxes of the in-flow layer in front of its other items, both groups keeping
// their order: text1, boxA, text2, boxB becomes boxA, boxB, text1, text2. Other layers are left
// alone.
void ItemList_blockBoxesFirst(ItemList* list)
{
    if (list->clipMode != 0)
        return;
    const std::int32_t inFlow = ItemList_key(0, 0);
    ItemLayer* l = list->first;
    while (l != nullptr && l->key != inFlow)
        l = l->next;
    if (l == nullptr || l->first == nullptr)
        return;
    // Two chains, boxes and the rest, rebuilt in one walk.
    RenderItem* boxes = nullptr;
    RenderItem** boxTail = &boxes;
    RenderItem* rest = nullptr;
    RenderItem** restTail = &rest;
    // Counts the open clip groups. Boxes inside a group stay where they are, since moving them
    // would take them out from between its markers. An end marker without a begin leaves the count
    // at 0.
    std::int32_t depth = 0;
    bool moved = false;
    for (RenderItem* it = l->first; it != nullptr;) {
        RenderItem* next = it->next;
        if (LayoutItem_is(it, &ClipItem_class)) {
            if (reinterpret_cast<const ClipItem*>(it)->kind == ClipItem_begin)
                ++depth;
            else if (depth > 0)
                --depth;
        }
        if (depth == 0 && (it->flags & ItemFlag_blockBox) != 0) {
            // Only a box that passes an item of the other chain changes the order; a layer already
            // in order is not marked changed.
            moved = moved || rest != nullptr;
            *boxTail = it;
            boxTail = &it->next;
        } else {
            *restTail = it;
            restTail = &it->next;
        }
        it = next;
    }
    *restTail = nullptr;
    *boxTail = rest;
    l->first = boxes;
    // With no other items, restTail still points at the local variable rest, so the layer must end
    // at the last box. With no boxes, the line above has already put rest into boxes.
    l->tail = rest != nullptr ? restTail : boxTail;
    if (moved)
        l->changed = 1;
}

// Merges every layer except the bottom one into a single layer and gives it the key of level and
// z. The order of these two parameters is the reverse of ItemList_key's. In clip mode nothing
// happens.
ErrorNumber ItemList_setCurrentKey(ItemList* list, std::int32_t level, std::int32_t z)
{
    if (list->clipMode != 0)
        return Err_none;
    // Has to come before the merge: it finds the in-flow layer by its key and needs the block box
    // flags, and both are gone afterwards.
    ItemList_blockBoxesFirst(list);
    ItemLayer* bottom = list->first->key == ItemList_bottomKey ? list->first : nullptr;
    bool bottomCurrent = bottom != nullptr && list->current == bottom;
    ItemLayer* work = bottom != nullptr ? bottom->next : list->first;
    // Only the bottom layer exists, so the layer to carry the key has to be made; its key is set
    // below.
    if (work == nullptr) {
        work = newLayer(0);
        if (work == nullptr)
            return Err_outOfMemory;
        bottom->next = work;
        list->last = work;
    }
    for (ItemLayer* l = work->next; l != nullptr;) {
        ItemLayer* next = l->next;
        appendItems(work, l);
        freeLayer(l);
        l = next;
    }
    work->next = nullptr;
    list->last = work;
    // The list is drawn whole at its own level now (a float, a positioned
    // box): its block boxes keep their places wherever it goes.
    for (RenderItem* it = work->first; it != nullptr; it = it->next)
        it->flags &= ~ItemFlag_blockBox;
    work->key = ItemList_key(z, level);
    // The layer that was current may have been merged and freed, so current is set anew.
    list->current = bottomCurrent ? bottom : work;
    return Err_none;
}

// Switched on, takes the items now in the list out of ItemList_move, ItemList_transform and
// ItemList_bounds; items appended later still take part. Switching on also marks the layers
// changed, which is how switching off finds the ones to clear and skips the rest.
void ItemList_setExcluded(ItemList* list, int on)
{
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        if (on != 0) {
            for (RenderItem* it = l->first; it != nullptr; it = it->next)
                it->flags |= ItemFlag_excluded;
            l->changed = 1;
        } else if (l->changed != 0) {
            for (RenderItem* it = l->first; it != nullptr; it = it->next)
                it->flags &= ~ItemFlag_excluded;
            l->changed = 0;
        }
    }
}

// Shifts the item's offset and leaves its box as it is, since the two are added wherever the
// item's place is needed. What a box item keeps in page coordinates has to be shifted along.
void ItemList_moveItem(RenderItem* it, std::int32_t dx, std::int32_t dy)
{
    it->dx += dx;
    it->dy += dy;
    if (!LayoutItem_is(it, &BoxItem_class))
        return;
    auto* boxItem = reinterpret_cast<BoxItem*>(it);
    if (it->node != nullptr && Umo_Node_getType(it->node) == Umo_Node_subDocument) {
        // A sub-document's placeholder: its record's rectangle follows it.
        auto* record = static_cast<Umo_Page*>(boxItem->view);
        if (record != nullptr)
            record->rect = Rect{it->box.x0 + it->dx, it->box.y0 + it->dy, it->box.x1 + it->dx, it->box.y1 + it->dy};
    }
    if (boxItem->background.kind == Paint_image) {
        // The picture's origin is in page coordinates: it follows the box,
        // unless it is fixed to the page (background-attachment: fixed).
        auto* paint = reinterpret_cast<ImagePaintRecord*>(boxItem->background.value);
        if (paint != nullptr && paint->fixed == 0) {
            paint->dx += dx;
            paint->dy += dy;
        }
    }
}

void ItemList_move(ItemList* list, std::int32_t dx, std::int32_t dy)
{
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        for (RenderItem* it = l->first; it != nullptr; it = it->next) {
            if ((it->flags & ItemFlag_excluded) == 0)
                ItemList_moveItem(it, dx, dy);
        }
        // The clip has to travel with the layer's items, or they would be cut at their old place.
        if (list->clipMode != 0 && l->clip != nullptr) {
            l->clip->x += dx;
            l->clip->y += dy;
        }
    }
}

// Applies matrix about origin to every item not excluded: the origin is subtracted, the matrix
// applied and the origin added back. Doubling about x 100 takes an offset of 110 to 120.
ErrorNumber ItemList_transform(EngineContext* ctx, ItemList* list, const RectPoint* origin, const GfxTransform* matrix)
{
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        for (RenderItem* it = l->first; it != nullptr; it = it->next) {
            if ((it->flags & ItemFlag_excluded) != 0)
                continue;
            GfxPoint p = GfxTransform_applyPoint(it->dx - origin->x, it->dy - origin->y, matrix);
            it->dx = p.x + origin->x;
            it->dy = p.y + origin->y;
            // The matrix's own translation is carried by the offset.
            GfxTransform linear = *matrix;
            // The translation is already in the new offset; left in the matrix it would count
            // twice.
            linear.tx = linear.ty = 0;
            ERR_TRY(LayoutBox_setTransform(ctx, it, &linear));
        }
        if (list->clipMode != 0 && l->clip != nullptr) {
            ClipRecord* c = l->clip;
            GfxPoint p = GfxTransform_applyPoint(c->x - origin->x, c->y - origin->y, matrix);
            c->x = p.x + origin->x;
            c->y = p.y + origin->y;
            GfxTransform linear = *matrix;
            linear.tx = linear.ty = 0;
            // A clip without a transform gets its own copy of the matrix, which is freshly
            // allocated; a later call is combined with what is there.
            if (c->transform == nullptr) {
                c->transform = static_cast<GfxTransform*>(Heap_alloc(sizeof(GfxTransform)));
                if (c->transform == nullptr)
                    return Err_outOfMemory;
                *c->transform = linear;
            } else {
                GfxTransform_concat(c->transform, &linear);
            }
        }
    }
    return Err_none;
}

// Frees the items but keeps the layers, so the list can be filled again. In clip mode the clip
// chains go too, and their pointers are cleared so that freeing the layer later doesn't free them
// twice.
void ItemList_freeItems(ItemList* list)
{
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        freeLayerItems(l);
        if (list->clipMode != 0) {
            ClipChain_free(l->clip);
            l->clip = nullptr;
        }
    }
}

// In clip mode only the current layer is looked at; otherwise the first item in drawing order is
// returned, past any empty layers.
RenderItem* ItemList_firstItem(const ItemList* list)
{
    if (list->clipMode != 0)
        return list->current->first;
    for (const ItemLayer* l = list->first; l != nullptr; l = l->next) {
        if (l->first != nullptr)
            return l->first;
    }
    return nullptr;
}

int ItemList_hasItems(const ItemList* list)
{
    for (const ItemLayer* l = list->first; l != nullptr; l = l->next) {
        if (l->first != nullptr)
            return 1;
    }
    return 0;
}

int ItemList_isClipMode(const ItemList* list)
{
    return list->clipMode != 0 ? 1 : 0;
}

void ItemList_bounds(const ItemList* list, Rect* out)
{
    LayoutRect_setEmpty(out);
    for (const ItemLayer* l = list->first; l != nullptr; l = l->next) {
        for (const RenderItem* it = l->first; it != nullptr; it = it->next) {
            // Boxes without width or height don't count, so an empty item far off doesn't stretch
            // the result.
            if ((it->flags & ItemFlag_excluded) != 0 || it->box.x0 >= it->box.x1 || it->box.y0 >= it->box.y1)
                continue;
            Rect r;
            placedBox(it, &r);
            LayoutRect_unite(out, &r);
        }
    }
}

// Merges the layers behind the current one into it, in order. Layers before it stay, so callers
// that want a single layer make the first one current beforehand. The clips of merged layers are
// freed with them.
void ItemList_flatten(ItemList* list)
{
    ItemLayer* cur = list->current;
    for (ItemLayer* l = cur->next; l != nullptr;) {
        ItemLayer* next = l->next;
        appendItems(cur, l);
        freeLayer(l);
        l = next;
    }
    cur->next = nullptr;
    list->last = cur;
}

// Moves the source's items into the target's layers of the same key, behind what is there, and
// links in layers for keys the target lacks. With keys 4 and 20 in the target and 4 and 12 in the
// source, the target ends with 4, 12, 20. The source is left with its current layer, empty, even
// on failure, when the items not yet moved are freed.
ErrorNumber ItemList_merge(ItemList* target, ItemList* source)
{
    ItemLayer* s = source->first;
    // The source's bottom items join the start of its next layer, so they stay behind the source's
    // own content but are not put into the target's bottom layer.
    if (s->key == ItemList_bottomKey && !isEmpty(s) && s->next != nullptr)
        prependItems(s->next, s);
    ItemLayer* prevT = nullptr;
    ItemLayer* t = target->first;
    ErrorNumber err = Err_none;
    while (s != nullptr) {
        ItemLayer* nextS = s->next;
        if (err != Err_none) {
            freeLayerItems(s);
        } else if (!isEmpty(s)) {
            // Both lists are sorted by key, so the target position only moves forward and one pass
            // is enough.
            while (t != nullptr && t->key < s->key) {
                prevT = t;
                t = t->next;
            }
            if (t != nullptr && t->key == s->key) {
                appendItems(t, s);
            } else {
                ItemLayer* moved = s;
                if (s == source->current) {
                    // The source keeps its current layer: a new record takes the items.
                    moved = newLayer(s->key);
                    if (moved == nullptr) {
                        err = Err_outOfMemory;
                        freeLayerItems(s);
                        s = nextS;
                        continue;
                    }
                    appendItems(moved, s);
                }
                moved->next = t;
                moved->enclosing = nullptr;
                if (prevT != nullptr)
                    prevT->next = moved;
                else
                    target->first = moved;
                if (t == nullptr)
                    target->last = moved;
                prevT = moved;
                if (moved == s) {
                    // The record itself now belongs to the target, so it must skip the freeing
                    // below.
                    s = nextS;
                    continue;
                }
            }
        }
        if (s != source->current)
            freeLayer(s);
        s = nextS;
    }
    source->first = source->last = source->current;
    source->current->next = nullptr;
    return err;
}

// Adds the source's layers behind the target's with their clips, after bringing both lists into
// clip mode. The source ends with one empty layer. When memory runs out, its remaining items and
// clips are freed.
ErrorNumber ItemList_appendClipped(ItemList* target, ItemList* source)
{
    toClipMode(target);
    toClipMode(source);
    ErrorNumber err = Err_none;
    ItemLayer* keep = source->first;
    for (ItemLayer* s = source->first; s != nullptr;) {
        ItemLayer* next = s->next;
        if (err != Err_none || isEmpty(s)) {
            freeLayerItems(s);
            ClipChain_free(s->clip);
            // Only two layers without clips can share a record, since a clip applies to all of its
            // layer's items.
            s->clip = nullptr;
        } else if (target->last->clip == nullptr && s->clip == nullptr) {
            appendItems(target->last, s);
        } else {
            ItemLayer* n = newLayer(0);
            if (n == nullptr) {
                err = Err_outOfMemory;
                freeLayerItems(s);
                ClipChain_free(s->clip);
                s->clip = nullptr;
            } else {
                // The clip chain changes owner; clearing the source's pointer keeps freeLayer from
                // freeing it.
                n->clip = s->clip;
                s->clip = nullptr;
                appendItems(n, s);
                target->last->next = n;
                target->last = n;
            }
        }
        if (s != keep)
            freeLayer(s);
        s = next;
    }
    keep->next = nullptr;
    keep->enclosing = nullptr;
    source->first = source->last = source->current = keep;
    return err;
}

// Links the items of all layers into one chain at *tail, empties the layers and returns the
// chain's new end. That end can be passed to the next call to join several lists; *tail is written
// even when the list has no items.
RenderItem** ItemList_takeChain(ItemList* list, RenderItem** tail)
{
    for (ItemLayer* layer = list->first; layer != nullptr; layer = layer->next) {
        *tail = layer->first;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        layer->first = nullptr;
        layer->tail = &layer->first;
    }
    return tail;
}

// Puts all the source's items, in drawing order, into the target's current layer, whatever their
// keys were. The source stays usable with one empty layer.
void ItemList_appendFlat(ItemList* target, ItemList* source)
{
    source->current = source->first;
    ItemList_flatten(source);
    appendItems(target->current, source->first);
}

void ItemList_appendEach(ItemList* target, ItemList* source, std::int32_t dx)
{
    for (ItemLayer* layer = source->first; layer != nullptr; layer = layer->next) {
        RenderItem* item = layer->first;
        layer->first = nullptr;
        layer->tail = &layer->first;
        while (item != nullptr) {
            // Read before the append, which overwrites the item's next field.
            RenderItem* next = item->next;
            item->next = nullptr;
            item->dx += dx;
            ItemList_append(target, item);
            item = next;
        }
    }
}

// Opens a clip: items appended from now on go to a new layer whose clip chain is made from the
// current layer's and entry. On failure no layer is added.
ErrorNumber ItemList_beginClip(ItemList* list, const ClipRecord* entry)
{
    toClipMode(list);
    ItemLayer* n = newLayer(0);
    if (n == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = ClipChain_copy(&n->clip, list->current->clip, entry);
    if (e != Err_none) {
        freeLayer(n);
        return e;
    }
    n->enclosing = list->current;
    // Linked at the list's end, because in clip mode the order of the layers is the drawing order.
    list->last->next = n;
    list->last = n;
    list->current = n;
    return Err_none;
}

// Closes the innermost clip by starting another layer with the enclosing layer's clip. Going back
// to the enclosing layer itself would draw later items before the clipped ones. From A, a begin
// makes B and the end makes C, with A's clip and A's enclosing layer, so nested clips unwind.
// Without an open clip nothing happens.
ErrorNumber ItemList_endClip(ItemList* list)
{
    ItemLayer* enclosing = list->current->enclosing;
    if (enclosing == nullptr)
        return Err_none;
    ItemLayer* n = newLayer(0);
    if (n == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = ClipChain_copy(&n->clip, enclosing->clip, nullptr);
    if (e != Err_none) {
        freeLayer(n);
        return e;
    }
    n->enclosing = enclosing->enclosing;
    list->last->next = n;
    list->last = n;
    list->current = n;
    return Err_none;
}

// Shortens a text item to the characters that fit between the rectangle's left and right edges.
// *remaining is 0 when none is left, or when the item has no font or characters, and
// ItemLayer_clipToRect then removes the item.
ErrorNumber TextItem_cutToRect(RenderItem* item, const Rect* rect, int* remaining)
{
    *remaining = 0;
    auto* text = reinterpret_cast<TextItem*>(item);
    std::uint32_t count = text->length;
    const TextFont* style = text->font;
    auto* chars = const_cast<char16_t*>(text->text);
    if (style == nullptr || chars == nullptr)
        return Err_none;
    std::int32_t box[4];
    if (item->dx + item->box.x0 < rect->x0 && count > 0) {
        std::int64_t before = static_cast<std::int64_t>(rect->x0) - (item->dx + item->box.x0);
        // Counts the characters that fit into the strip left of the edge; these are dropped. With
        // characters 10 wide, a run starting at 0 and an edge at 25, two go, and the third, which
        // crosses the edge, is kept and moved to start at 25.
        std::uint32_t fit = 0;
        ERR_TRY(FontEngine_measureText(style->instance, style->size, style->flags, nullptr,
                                       static_cast<std::int32_t>(std::min<std::int64_t>(before, 0x7FFFFFFE)), chars,
                                       count, 0, 0, &fit, box));
        // Keep at least one character: a run wholly left of the edge is
        // reduced to its last one.
        std::uint32_t drop = fit >= count ? count - 1 : fit;
        if (drop > 0) {
            // An owned buffer has to keep its start address to be freed later, so the characters
            // move down inside it. Borrowed characters must not be written to, so only the pointer
            // advances.
            if ((item->flags & ItemFlag_ownsChars) != 0) {
                std::memmove(chars, chars + drop, (count - drop) * sizeof(char16_t));
            } else {
                chars += drop;
                text->text = chars;
            }
            count -= drop;
        }
        item->dx = rect->x0 - item->box.x0;
    }
    if (count == 0)
        return Err_none;
    std::uint32_t fit = 0;
    ERR_TRY(FontEngine_measureText(style->instance, style->size, style->flags, nullptr, rect->x1 - rect->x0, chars, count,
                                   0, 0, &fit, box));
    // When not even one character fits, the length becomes 0 and *remaining stays 0.
    text->length = fit;
    if (fit > 0) {
        item->box = Rect{box[0], box[1], box[2], box[3]};
        *remaining = 1;
    }
    return Err_none;
}

// Removes or trims the items that reach outside rect. Text too wide is cut by characters, boxes
// are cut to the overlap, and other kinds are removed whole. Vertically an overhang up to a
// tolerance is let pass, unless force is set.
ErrorNumber ItemLayer_clipToRect(ItemLayer* layer, const Rect* rect, int force)
{
    std::int64_t h = static_cast<std::int64_t>(rect->y1) - rect->y0;
    // The overhang allowed is 20/128 of the height, or half of it when the layer has right-to-left
    // text: for a height of 128 that is 20 or 64. The height is 64 bits wide so that the product
    // can't overflow.
    std::int64_t tolerance = hasRtlText(layer) ? h >> 1 : (20 * h) >> 7;
    bool degenerate = rect->x0 >= rect->x1 || rect->y0 >= rect->y1;
    // link is the pointer that leads to the current item, so the first item is removed like any
    // other. The tail is rebuilt on the way and follows the last item kept.
    RenderItem** link = &layer->first;
    layer->tail = &layer->first;
    while (*link != nullptr) {
        RenderItem* it = *link;
        if (LayoutItem_is(it, &ClipItem_class)) {
            // The markers of a clip group stay paired whatever they enclose.
            link = &it->next;
            layer->tail = link;
            continue;
        }
        Rect r;
        placedBox(it, &r);
        bool sideways = r.x0 < rect->x0 || r.x1 > rect->x1;
        std::int64_t above = static_cast<std::int64_t>(r.y1) - rect->y1;
        std::int64_t below = static_cast<std::int64_t>(rect->y0) - r.y0;
        bool vertical = (above > 0 && (force != 0 || above > tolerance)) ||
                        (below > 0 && (force != 0 || below > tolerance));
        bool keep = !sideways && !vertical;
        // Text can only be shortened sideways; a run that overhangs too far vertically is removed
        // whole.
        if (!keep && LayoutItem_is(it, &TextItem_class) && !vertical && !degenerate) {
            int remaining = 0;
            ERR_TRY(TextItem_cutToRect(it, rect, &remaining));
            keep = remaining != 0;
        } else if (!keep && LayoutItem_is(it, &BoxItem_class)) {
            Rect_intersect(&r, rect);
            if (r.x0 < r.x1 && r.y0 < r.y1) {
                // The overlap is in placed coordinates, so the offset is taken off again. A box
                // from 0 to 100 with offset 50, cut at 120, is placed at 50 to 120 and stored as 0
                // to 70.
                it->box = Rect{r.x0 - it->dx, r.y0 - it->dy, r.x1 - it->dx, r.y1 - it->dy};
                keep = true;
            }
        }
        if (keep) {
            link = &it->next;
            layer->tail = link;
        } else {
            *link = it->next;
            LayoutBox_free(it);
        }
    }
    return Err_none;
}

ErrorNumber ItemList_clipToRect(ItemList* list, const Rect* rect, int force)
{
    for (ItemLayer* l = list->first; l != nullptr; l = l->next)
        ERR_TRY(ItemLayer_clipToRect(l, rect, force));
    return Err_none;
}

// Hands all items to the page as one chain in drawing order and leaves the list empty. page->items
// is overwritten, so the page must not hold items yet.
void ItemList_finishPage(ItemList* list, Umo_Page* page)
{
    // Must run before the layers are merged, while the in-flow items still have a layer of their
    // own.
    ItemList_blockBoxesFirst(list);
    list->current = list->first;
    ItemList_flatten(list);
    page->items = list->first->first;
    list->first->first = nullptr;
    list->first->tail = &list->first->first;
}

// Gives the first layer's items to page and each later layer that has items a copy of page, with
// that layer's clip. The copies go behind the last page already linked, in layer order, so they
// keep the drawing order.
ErrorNumber ItemList_splitPages(EngineContext* ctx, ItemList* list, Umo_Page* page)
{
    ItemLayer* first = list->first;
    page->items = first->first;
    first->first = nullptr;
    first->tail = &first->first;
    Umo_Page* lastPage = page;
    while (lastPage->next != nullptr)
        lastPage = lastPage->next;
    // Stays at the first layer throughout, since every later layer is unlinked in its turn.
    ItemLayer* prev = first;
    for (ItemLayer* l = first->next; l != nullptr;) {
        ItemLayer* next = l->next;
        if (!isEmpty(l)) {
            Umo_Page* copy = nullptr;
            ERR_TRY(PageRecord_copy(&copy, page));
            if (l->clip != nullptr) {
                Rect bounds;
                ErrorNumber e = ClipChain_bounds(ctx, l->clip, &bounds);
                if (e != Err_none) {
                    // The copy isn't linked and holds no items yet, so freeing the record is
                    // enough; the layer still owns its items and clip.
                    Heap_free(copy);
                    return e;
                }
                if (LayoutRect_isSet(&bounds))
                    copy->rect = bounds;
            }
            copy->items = l->first;
            copy->clipChain = l->clip;
            l->first = nullptr;
            l->tail = &l->first;
            // The page owns the clip chain now; freeLayer below would free it otherwise.
            l->clip = nullptr;
            lastPage->next = copy;
            lastPage = copy;
        }
        // Layers whose items went to a page (or that had none) are unlinked.
        prev->next = next;
        // The list must not keep pointers to the layer about to be freed.
        if (list->last == l)
            list->last = prev;
        if (list->current == l)
            list->current = first;
        freeLayer(l);
        l = next;
    }
    return Err_none;
}
