// Directional focus moves: candidates, scores, the corridor test, the
// correction towards items in line, and the move across frame documents.
#include "engine/layout/spatial_nav.h"

#include <cstdlib>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/layout/hit_test.h"
#include "engine/render/render_item.h"
#include "platform/heap.h"

namespace {

constexpr std::int64_t k_farAway = 0x7fffffff;
constexpr std::int32_t k_margin = 1820;

using Wide = __int128;

bool isEmpty(const Rect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

std::uint32_t directionOf(std::uint32_t flags)
{
    for (std::uint32_t d : {Umo_FocusDir_down, Umo_FocusDir_right, Umo_FocusDir_up, Umo_FocusDir_left})
        if ((flags & d) != 0)
            return d;
    return 0;
}

// One focus item of the walk.
struct Candidate {
    Umo_Document* document;  // no count held while walking
    Umo_Node* node;
    RenderItem* item;
    Rect box;        // page coordinates with frame offsets
    Rect canonical;  // in the direction's frame
    int focused;
    std::int64_t score;
    bool scored;
    std::size_t order;
    bool path;  // a path item (read while walking: the item may go with its page)
    Umo_FocusItemPlace own;  // the item's page and box in its own document
};

struct Collect {
    Candidate* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    std::uint32_t direction = 0;
    bool failed = false;
    ~Collect() { Heap_free(items); }
};

ErrorNumber collectItem(Umo_Document* document, Umo_Node* node, RenderItem* item, const Rect* box,
                        const Umo_FocusItemPlace* own, void* data, int focused, std::int32_t)
{
    auto* c = static_cast<Collect*>(data);
    if (c->count == c->capacity) {
        std::size_t grown = c->capacity == 0 ? 64 : c->capacity * 2;
        auto* more = static_cast<Candidate*>(Heap_realloc(c->items, grown * sizeof(Candidate)));
        if (more == nullptr) {
            c->failed = true;
            return Err_outOfMemory;
        }
        c->items = more;
        c->capacity = grown;
    }
    Candidate& k = c->items[c->count];
    k = Candidate{document, node, item, *box, SpatialNav_canonical(box, c->direction), focused, 0, false,
                  c->count, item->cls == &PathItem_class, *own};
    ++c->count;
    return Err_none;
}

int compareCandidates(const void* a, const void* b)
{
    const auto* x = *static_cast<const Candidate* const*>(a);
    const auto* y = *static_cast<const Candidate* const*>(b);
    if (x->score != y->score)
        return x->score < y->score ? -1 : 1;
    return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

bool overlaps(const Rect& a, const Rect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The side of point (x, y) against the line from (ax, ay) to (bx, by) with
// bx > ax: positive above it, negative below.
Wide side(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by, std::int64_t x, std::int64_t y)
{
    return static_cast<Wide>(bx - ax) * (y - ay) - static_cast<Wide>(by - ay) * (x - ax);
}

}  // namespace

Rect SpatialNav_canonical(const Rect* b, std::uint32_t direction)
{
    switch (direction) {
    case Umo_FocusDir_left: return {-b->x1, b->y0, -b->x0, b->y1};
    case Umo_FocusDir_up: return {b->y0, b->x0, b->y1, b->x1};
    case Umo_FocusDir_down: return {-b->y1, b->x0, -b->y0, b->x1};
    default: return *b;
    }
}

bool SpatialNav_score(const Rect* k, const Rect* b, std::uint32_t direction, std::int64_t* score)
{
    const std::int64_t gap = static_cast<std::int64_t>(b->x0) - k->x1;
    if (gap < 0) {
        if (!(b->x1 > k->x0 && b->y0 < k->y1 && b->y1 > k->y0))
            return false;
        std::int64_t along = (static_cast<std::int64_t>(b->x0) + b->x1) - (static_cast<std::int64_t>(k->x0) + k->x1);
        std::int64_t across = std::llabs((static_cast<std::int64_t>(b->y0) + b->y1) -
                                         (static_cast<std::int64_t>(k->y0) + k->y1));
        if (across > along) {
            if (!(b->x0 > (static_cast<std::int64_t>(k->x0) + k->x1) / 2))
                return false;
        } else if (along == 0) {
            bool ahead = direction == Umo_FocusDir_down || direction == Umo_FocusDir_right ? b->x1 > k->x1
                                                                                          : b->x1 < k->x1;
            if (!ahead)
                return false;
        }
        *score = 2 * gap + across;
        return true;
    }
    if (static_cast<std::int64_t>(k->y0) - b->y1 > gap || static_cast<std::int64_t>(b->y0) - k->y1 > gap)
        return false;
    const std::int64_t m = (static_cast<std::int64_t>(k->y0) + k->y1) / 2;
    std::int64_t cross = 0;
    if (b->y1 < m)
        cross = m - b->y1;
    else if (b->y0 > m)
        cross = b->y0 - m;
    *score = gap + cross;
    return true;
}

int SpatialNav_corridor(const Rect* k, const Rect* b, const Rect* others, std::size_t count)
{
    if (static_cast<std::int64_t>(b->x0) - k->x1 < 1)
        return 0;
    const std::int64_t ax = k->x1, bx = b->x0;
    int result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Rect& r = others[i];
        if (r.x1 <= k->x1 || r.x0 >= b->x0 || overlaps(r, *k) || overlaps(r, *b))
            continue;
        // The part of r's extent along x inside the corridor.
        const std::int64_t lo = r.x0 > ax ? r.x0 : ax, hi = r.x1 < bx ? r.x1 : bx;
        // Spanning: below the lower line and above the upper one at both ends.
        if (side(ax, k->y0, bx, b->y0, lo, r.y0) <= 0 && side(ax, k->y0, bx, b->y0, hi, r.y0) <= 0 &&
            side(ax, k->y1, bx, b->y1, lo, r.y1) >= 0 && side(ax, k->y1, bx, b->y1, hi, r.y1) >= 0)
            return 2;
        // Meeting: some corner above the lower line and some below the upper one.
        bool aboveLower = side(ax, k->y0, bx, b->y0, lo, r.y1) > 0 || side(ax, k->y0, bx, b->y0, hi, r.y1) > 0;
        bool belowUpper = side(ax, k->y1, bx, b->y1, lo, r.y0) < 0 || side(ax, k->y1, bx, b->y1, hi, r.y0) < 0;
        if (aboveLower && belowUpper)
            result = 1;
    }
    return result;
}

bool SpatialNav_isVisible(const Rect* area, const Rect* box)
{
    auto axis = [](std::int64_t lo, std::int64_t hi, std::int64_t alo, std::int64_t ahi) {
        if (hi <= alo || lo >= ahi)
            return false;
        if (lo >= alo && hi <= ahi)
            return true;
        std::int64_t tenth = (ahi - alo) / 10;
        std::int64_t mid = (lo + hi) / 2;
        if (mid >= alo && mid <= ahi)
            return true;
        return (lo < alo && hi - alo >= tenth) || (hi > ahi && ahi - lo >= tenth);
    };
    return axis(box->x0, box->x1, area->x0, area->x1) && axis(box->y0, box->y1, area->y0, area->y1);
}

namespace {

// The search over collected items; the result is an index or -1.
std::ptrdiff_t findIn(Collect& all, const Rect& k, const Rect* area)
{
    const std::uint32_t d = all.direction;
    Candidate** order = static_cast<Candidate**>(Heap_alloc((all.count + 1) * sizeof(Candidate*)));
    Rect* boxes = static_cast<Rect*>(Heap_alloc((all.count + 1) * sizeof(Rect)));
    if (order == nullptr || boxes == nullptr) {
        Heap_free(order);
        Heap_free(boxes);
        all.failed = true;
        return -1;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < all.count; ++i) {
        Candidate& c = all.items[i];
        boxes[i] = c.canonical;
        if (c.focused != 0 || (area != nullptr && !SpatialNav_isVisible(area, &c.box)))
            continue;
        if (SpatialNav_score(&k, &c.canonical, d, &c.score))
            order[n++] = &c;
    }
    std::qsort(order, n, sizeof(Candidate*), compareCandidates);
    Candidate* taken = nullptr;
    Candidate* fallback = nullptr;
    for (std::size_t i = 0; i < n && taken == nullptr; ++i) {
        Candidate* c = order[i];
        if (c->score < 1) {
            taken = c;
            break;
        }
        int corridor = SpatialNav_corridor(&k, &c->canonical, boxes, all.count);
        if (corridor == 0)
            taken = c;
        else if (corridor == 1 && fallback == nullptr)
            fallback = c;
    }
    if (taken == nullptr)
        taken = fallback;
    // A winner that does not lie in line with the current box gives way to
    // the nearest item in line ahead that does not lie beyond it.
    if (taken != nullptr) {
        const Rect t = taken->canonical;
        if (t.y1 <= k.y0 || k.y1 <= t.y0) {
            std::int64_t best = k_farAway;
            Candidate* corrected = taken;
            for (std::size_t i = 0; i < all.count; ++i) {
                Candidate& c = all.items[i];
                const Rect& r = c.canonical;
                if (c.focused != 0 || r.x0 < k.x1 || !(r.y0 < k.y1 && r.y1 > k.y0))
                    continue;
                std::int64_t distance = static_cast<std::int64_t>(r.x0) - k.x1;
                if (distance >= best)
                    continue;
                bool beyond = static_cast<std::int64_t>(r.x1) - t.x1 >= static_cast<std::int64_t>(t.x1) - r.x0 &&
                              static_cast<std::int64_t>(t.x1) - r.x0 <= static_cast<std::int64_t>(r.x0) - t.x0;
                if (beyond)
                    continue;
                corrected = &c;
                best = distance;
            }
            taken = corrected;
        }
    }
    std::ptrdiff_t result = taken != nullptr ? taken - all.items : -1;
    Heap_free(order);
    Heap_free(boxes);
    return result;
}

struct FocusedBox {
    Rect box{0x7fffffff, 0x7fffffff, static_cast<std::int32_t>(0x80000000), static_cast<std::int32_t>(0x80000000)};
};

ErrorNumber uniteFocused(Umo_Document*, Umo_Node*, RenderItem*, const Rect* box, void* data, int focused, std::int32_t)
{
    if (focused == 0)
        return Err_none;
    Rect& u = static_cast<FocusedBox*>(data)->box;
    if (box->x0 < u.x0)
        u.x0 = box->x0;
    if (box->y0 < u.y0)
        u.y0 = box->y0;
    if (box->x1 > u.x1)
        u.x1 = box->x1;
    if (box->y1 > u.y1)
        u.y1 = box->y1;
    return Err_none;
}

// SpatialNav_findNext that also gives the found item's box as the walk
// placed it (page, chunk and frame offsets added), or null, whether it is
// a path item, and its page and box in its own document.
ErrorNumber findNext(Umo_Document* document, std::uint32_t direction, Umo_Document** foundDocument, Umo_Node** node,
                     RenderItem** item, const Rect* current, std::int32_t pagePosition, const Rect* area,
                     Rect* foundBox, bool* pathItem = nullptr, Umo_FocusItemPlace* own = nullptr);

}  // namespace

ErrorNumber SpatialNav_findNext(Umo_Document* document, std::uint32_t direction, Umo_Document** foundDocument,
                                Umo_Node** node, RenderItem** item, const Rect* current, std::int32_t pagePosition,
                                const Rect* area)
{
    return findNext(document, direction, foundDocument, node, item, current, pagePosition, area, nullptr);
}

namespace {

ErrorNumber findNext(Umo_Document* document, std::uint32_t direction, Umo_Document** foundDocument, Umo_Node** node,
                     RenderItem** item, const Rect* current, std::int32_t pagePosition, const Rect* area,
                     Rect* foundBox, bool* pathItem, Umo_FocusItemPlace* own)
{
    if (document == nullptr || foundDocument == nullptr || node == nullptr || item == nullptr || current == nullptr)
        return Err_nullArgument;
    Umo_Node_release(*foundDocument, *node);
    Umo_Document_close(*foundDocument);
    *foundDocument = nullptr;
    *node = nullptr;
    *item = nullptr;
    const std::uint32_t d = directionOf(direction);
    if (d == 0)
        return Err_badArgument;
    Collect all;
    all.direction = d;
    ErrorNumber err = Umo_Document_walkFocusItemsPlaced(document, collectItem, pagePosition, &all);
    if (all.failed)
        return Err_outOfMemory;
    ERR_TRY(err);
    const Rect k = SpatialNav_canonical(current, d);
    std::ptrdiff_t at = findIn(all, k, area);
    if (all.failed)
        return Err_outOfMemory;
    if (at < 0)
        return Err_none;
    Candidate& c = all.items[at];
    // The item's document is open as long as one of its frames holds it;
    // the walk has ended, so take counts and check it is still alive.
    Umo_Document* doc = nullptr;
    Umo_Document_acquire(c.document, &doc);
    if (doc == nullptr)
        return Err_none;
    if (Umo_Node_addRefUnlessDestroying(doc, c.node) != Err_none) {
        Umo_Document_close(doc);
        return Err_none;
    }
    *foundDocument = doc;
    *node = c.node;
    *item = c.item;
    if (foundBox != nullptr)
        *foundBox = c.box;
    if (pathItem != nullptr)
        *pathItem = c.path;
    if (own != nullptr)
        *own = c.own;
    return Err_none;
}

}  // namespace

namespace {

// The place of inner's pages in outer: the places of the frame elements
// between them (their boxes' left and top, their pages' view offsets and
// zoom), combined from the outermost in.
Umo_FramePlace framePlace(Umo_Document* inner, Umo_Document* outer)
{
    Umo_FramePlace place = Umo_FramePlace_identity();
    Umo_Document* doc = nullptr;
    Umo_Document_acquire(inner, &doc);
    for (int depth = 0; doc != nullptr && !Umo_Document_same(doc, outer) && depth < 9; ++depth) {
        Umo_Document* parent = nullptr;
        Umo_Node* element = nullptr;
        if (Umo_Document_getFrameElement(doc, &parent, &element) != Err_none || parent == nullptr) {
            Umo_Node_release(parent, element);
            Umo_Document_close(parent);
            break;
        }
        Umo_FramePlace local{};
        bool shown = false;
        Umo_readLock(parent);
        const ErrorNumber placed = Umo_Node_getFramePlaceLocked(parent, element, &local, &shown);
        Umo_readUnlock(parent);
        if (placed == Err_none && shown)
            place = Umo_FramePlace_combine(&local, &place);
        Umo_Node_release(parent, element);
        Umo_Document_close(doc);
        doc = parent;
    }
    Umo_Document_close(doc);
    return place;
}

}  // namespace

ErrorNumber Umo_Focus_moveSpatial(Umo_Document* document, std::uint32_t flags, const Rect* area,
                                  Umo_FocusCallback callback, void* data, int* last, int setFocus)
{
    if (last != nullptr)
        *last = 2;
    if (document == nullptr)
        return Err_nullArgument;
    const std::uint32_t direction = directionOf(flags);
    if (direction == 0)
        return Err_badArgument;
    // A layout pass that has put its pages but not yet revalidated the
    // focus leaves no focused item to move from.
    Umo_Document* inner = nullptr;
    Umo_Node* focused = nullptr;
    FocusedBox from;
    ErrorNumber err = Err_none;
    // A pass that puts its pages between the revalidation and the walk
    // leaves nothing focused on them again: tried a few times.
    for (int tries = 0; tries < 4; ++tries) {
        Umo_Focus_revalidateStale(document);
        Umo_Node_release(inner, focused);
        Umo_Document_close(inner);
        inner = nullptr;
        focused = nullptr;
        Umo_Focus_get(document, nullptr, nullptr, &inner, &focused, nullptr, nullptr);
        from = FocusedBox{};
        err = Umo_Document_walkFocusItems(document, uniteFocused, -1, &from);
        if (err != Err_none || !isEmpty(from.box) || inner == nullptr || !Umo_Focus_isStale(inner))
            break;
    }
    Rect current = from.box;
    std::int32_t steps = static_cast<std::int32_t>(flags & Umo_FocusDir_steps);
    if (steps == 0)
        steps = 1;
    Umo_Document* foundDoc = nullptr;
    Umo_Node* found = nullptr;
    RenderItem* item = nullptr;
    for (int guard = 0; err == Err_none && !isEmpty(current) && guard < 10000; ++guard) {
        Rect itemBox{};
        bool pathItem = false;
        Umo_FocusItemPlace own{};
        err = findNext(document, direction, &foundDoc, &found, &item, &current, -1, area, &itemBox, &pathItem, &own);
        if (err != Err_none || found == nullptr)
            break;
        Umo_readLock(foundDoc);
        Umo_Node* target = Umo_Node_focusableAncestor(foundDoc, found);
        Umo_readUnlock(foundDoc);
        if (target == nullptr || (target == focused && Umo_Document_same(foundDoc, inner)))
            break;
        const Umo_FramePlace place = framePlace(foundDoc, document);
        // The walk is over: a layout pass may have freed the item since, so
        // only its pointer is kept (as the anchor, compared, never read),
        // with where it lay: the focus, under the locks that keep the pages,
        // takes the part of the node found there for an anchor that a pass
        // has put away (or a new item that took its address).
        if (pathItem)
            item = nullptr;
        const Umo_FocusTap at{own.page, own.subIndex,
                              RectPoint{static_cast<std::int32_t>((std::int64_t{own.box.x0} + own.box.x1) / 2),
                                        static_cast<std::int32_t>((std::int64_t{own.box.y0} + own.box.y1) / 2)}};
        if (--steps > 0) {
            current = itemBox;
            continue;
        }
        int answer = 0;
        if (callback != nullptr) {
            Rect box{};
            if (Umo_Focus_measureAt(foundDoc, target, item, &at, &box) == Err_none)
                box = {box.x0 + k_margin, box.y0 + k_margin, box.x1 - k_margin, box.y1 - k_margin};
            else
                (void)Umo_Node_getBox(foundDoc, found, &box);
            box = Umo_FramePlace_rect(&place, &box);
            answer = callback(document, foundDoc, found, &box, flags, data);
            if (last != nullptr)
                *last = answer;
        }
        if (answer == 1) {
            current = itemBox;
            continue;
        }
        if (answer == 0 && setFocus != 0) {
            (void)Umo_Focus_refresh(document);
            err = Umo_Focus_setNodeAt(foundDoc, target, item, 0, item != nullptr ? &at : nullptr);
        }
        break;
    }
    Umo_Node_release(foundDoc, found);
    Umo_Document_close(foundDoc);
    Umo_Node_release(inner, focused);
    Umo_Document_close(inner);
    return err;
}
