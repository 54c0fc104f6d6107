// Focus rectangle lists and the union outline tracer.
#include "graphics/focus_rect.h"

#include "platform/heap.h"

ErrorNumber FocusRectList_create(FocusRectList** list)
{
    if (list == nullptr) return Err_nullArgument;
    *list = static_cast<FocusRectList*>(Heap_calloc(1, sizeof(FocusRectList)));
    if (*list == nullptr) return Err_outOfMemory;
    return 0;
}

// The first entry keeps its address and is zeroed, so the caller's list pointer stays valid and
// the next add fills that entry again.
void FocusRectList_clear(FocusRectList** list)
{
    if (list == nullptr || *list == nullptr) return;
    FocusRectList* first = *list;
    FocusRectList* e = first->next;
    while (e != nullptr) {
        // The link is read before its entry is freed.
        FocusRectList* n = e->next;
        Heap_free(e);
        e = n;
    }
    *first = FocusRectList{};
}

void FocusRectList_free(FocusRectList** list)
{
    if (list == nullptr || *list == nullptr) return;
    // The chain hangs off the first entry, so the rest must go before it does.
    FocusRectList_clear(list);
    Heap_free(*list);
    *list = nullptr;
}

ErrorNumber FocusRectList_add(FocusRectList* list, std::uint32_t kind, std::int32_t x0, std::int32_t y0,
                              std::int32_t x1, std::int32_t y1)
{
    if (list == nullptr) return Err_nullArgument;
    FocusRectList* e = list;
    if (list->used) {
        e = static_cast<FocusRectList*>(Heap_calloc(1, sizeof(FocusRectList)));
        // Nothing has been linked yet, so a failed add leaves the list as it was.
        if (e == nullptr) return Err_outOfMemory;
        // The tail is found by walking the chain, so the cost of an add grows with the length of
        // the list.
        FocusRectList* last = list;
        while (last->next != nullptr) last = last->next;
        last->next = e;
        e->previous = last;
    }
    e->x0 = x0;
    e->y0 = y0;
    e->x1 = x1;
    e->y1 = y1;
    e->mark = 0;
    e->used = 1;
    e->kind = kind;
    return 0;
}

void FocusRectList_bounds(const FocusRectList* list, GfxRect* bounds)
{
    if (bounds == nullptr) return;
    *bounds = GfxRect{0, 0, 0, 0};
    // The first entry counts even when unused; create and clear leave it zeroed, so an empty list
    // yields a zero box.
    if (list == nullptr) return;
    *bounds = GfxRect{list->x0, list->y0, list->x1, list->y1};
    for (const FocusRectList* e = list->next; e != nullptr; e = e->next) {
        if (e->x0 < bounds->x0) bounds->x0 = e->x0;
        if (e->y0 < bounds->y0) bounds->y0 = e->y0;
        if (e->x1 > bounds->x1) bounds->x1 = e->x1;
        if (e->y1 > bounds->y1) bounds->y1 = e->y1;
    }
}

std::int32_t FocusRectList_forEach(FocusRectList* list, FocusRectCallback callback, void* argument)
{
    if (callback == nullptr) return 0;
    for (FocusRectList* e = list; e != nullptr; e = e->next) {
        if (!e->used) continue;
        // The link to the next entry is read after the callback returns, so the callback must not
        // free the entry it is given.
        std::int32_t r = callback(e, e->kind, argument, e->used);
        if (r != 0) return r;
    }
    return 0;
}

// Works in three steps: mark the entries of the kind, spread the marks to touching entries until
// nothing changes, then unlink and free what is unmarked. *list can move to another entry, so
// copies of the old first pointer may no longer be valid.
void FocusRectList_keepConnected(FocusRectList** list, std::uint32_t kind)
{
    if (list == nullptr || *list == nullptr) return;
    bool any = false;
    for (FocusRectList* e = *list; e != nullptr; e = e->next) {
        // Assigning to every entry also wipes marks left by an earlier call.
        e->mark = e->used && e->kind == kind;
        any = any || e->mark;
    }
    // Without this return a kind that is not in the list would empty it.
    if (!any) return;
    // One pass is not enough when a link comes late in the list: with A marked, B touching A and C
    // touching B, the order C, B, A marks B in the first pass and C in the second.
    for (bool grew = true; grew;) {
        grew = false;
        for (FocusRectList* e = *list; e != nullptr; e = e->next) {
            if (e->mark || !e->used) continue;
            for (FocusRectList* o = *list; o != nullptr; o = o->next) {
                // The comparisons include equality, so boxes that merely share an edge or a corner
                // are connected.
                if (o->mark && e->x0 <= o->x1 && e->x1 >= o->x0 && e->y0 <= o->y1 && e->y1 >= o->y0) {
                    e->mark = 1;
                    grew = true;
                    break;
                }
            }
        }
    }
    FocusRectList* e = *list;
    while (e != nullptr) {
        FocusRectList* n = e->next;
        if (!e->mark) {
            if (e->previous != nullptr) e->previous->next = n;
            if (n != nullptr) n->previous = e->previous;
            // When the first entry goes, the head moves to its successor.
            if (e == *list) *list = n;
            Heap_free(e);
        }
        e = n;
    }
}

namespace {

// Bounds both the steps of one walk and the number of walks in one outline.
constexpr int Outline_limit = 500;

// A rectangle as the tracer sees it. r points into the caller's list; active is cleared for
// rectangles covered by another one, and visited stops a new walk from starting at a rectangle
// that an earlier walk has used.
struct Node {
    const FocusRectList* r;
    bool active;
    bool visited;
};

struct Pt {
    std::int32_t x, y;
    bool operator==(const Pt&) const = default;
};

// Corners run counter-clockwise from (x0, y0), so edge d goes from corner d to corner d + 1. The
// mask wraps, which makes corner 0 the end of edge 3.
Pt corner(const FocusRectList* r, int c)
{
    switch (c & 3) {
    case 0: return {r->x0, r->y0};
    case 1: return {r->x1, r->y0};
    case 2: return {r->x1, r->y1};
    default: return {r->x0, r->y1};
    }
}

// Traces one closed walk from the start entry; 1 when it closed, 0 when the
// round limit was passed, an error of the path builders otherwise.
ErrorNumber walk(Node* nodes, int count, int start, GfxPath* path, int* closed)
{
    *closed = 0;
    int cur = start;
    int dir = 0;
    const Pt startPt = corner(nodes[start].r, 0);
    Pt p = startPt;
    ErrorNumber e = GfxPath_moveTo(path, p.x, p.y);
    if (e != 0) return e;
    nodes[cur].visited = true;
    for (int round = 0; round < Outline_limit; round++) {
        // Direction 0 is right, 1 up, 2 left and 3 down. The current rectangle's edge is followed
        // from p, which may lie in its middle, to this corner.
        const Pt end = corner(nodes[cur].r, dir + 1);
        int best = -1;
        std::int32_t bestV = 0;
        for (int i = 0; i < count; i++) {
            if (i == cur || !nodes[i].active) continue;
            const FocusRectList* f = nodes[i].r;
            switch (dir) {
            case 0:
                // Moving right, the edge is cut by a rectangle whose left side lies between p and
                // the corner and whose height spans p.y. The smallest x0 is met first; the other
                // directions apply the same test to the side that faces them.
                if (f->x0 >= p.x && f->x0 <= end.x && f->y0 <= p.y && p.y <= f->y1 && (best < 0 || f->x0 < bestV)) {
                    best = i;
                    bestV = f->x0;
                }
                break;
            case 1:
                if (f->y0 >= p.y && f->y0 <= end.y && f->x0 <= p.x && p.x <= f->x1 && (best < 0 || f->y0 < bestV)) {
                    best = i;
                    bestV = f->y0;
                }
                break;
            case 2:
                // Moving left the right sides are met, so the largest x1 is the nearest.
                if (f->x1 <= p.x && f->x1 >= end.x && f->y0 <= p.y && p.y <= f->y1 && (best < 0 || f->x1 > bestV)) {
                    best = i;
                    bestV = f->x1;
                }
                break;
            default:
                if (f->y1 <= p.y && f->y1 >= end.y && f->x0 <= p.x && p.x <= f->x1 && (best < 0 || f->y1 > bestV)) {
                    best = i;
                    bestV = f->y1;
                }
                break;
            }
        }
        if (best >= 0) {
            // The crossing keeps the coordinate across the movement and takes the other from the
            // side that was hit.
            const Pt q = (dir == 0 || dir == 2) ? Pt{bestV, p.y} : Pt{p.x, bestV};
            if (q == startPt) {
                *closed = 1;
                return GfxPath_close(path);
            }
            // A crossing at p itself changes rectangle without adding a zero-length line.
            if (!(q == p)) {
                e = GfxPath_lineTo(path, q.x, q.y);
                if (e != 0) return e;
            }
            p = q;
            cur = best;
            // Turns right onto the side of the rectangle just met. With boxes (0,0,10,10) and
            // (5,-5,15,5) the walk goes right from (0,0) to (5,0), then down the second box's left
            // side to (5,-5).
            dir = (dir + 3) & 3;
        } else {
            // Nothing cuts the edge, so the walk goes on to the corner and turns left, staying on
            // the same rectangle.
            dir = (dir + 1) & 3;
            const Pt q = corner(nodes[cur].r, dir);
            if (q == startPt) {
                *closed = 1;
                return GfxPath_close(path);
            }
            if (!(q == p)) {
                e = GfxPath_lineTo(path, q.x, q.y);
                if (e != 0) return e;
            }
            p = q;
        }
        nodes[cur].visited = true;
    }
    // The step limit is no error here; *closed stays 0 and FocusRectList_outline falls back to the
    // union box.
    return 0;
}

bool inside(const FocusRectList* a, const FocusRectList* b)
{
    return a->x0 >= b->x0 && a->y0 >= b->y0 && a->x1 <= b->x1 && a->y1 <= b->y1;
}

bool same(const FocusRectList* a, const FocusRectList* b)
{
    return a->x0 == b->x0 && a->y0 == b->y0 && a->x1 == b->x1 && a->y1 == b->y1;
}

}  // namespace

ErrorNumber FocusRectList_outline(const FocusRectList* list, GfxPath** path)
{
    if (path == nullptr) return Err_nullArgument;
    *path = nullptr;
    if (list == nullptr) return 0;
    // A lone entry that is unused or all zeros counts as empty: the call succeeds with a null
    // path.
    if (list->next == nullptr && (!list->used || (list->x0 == 0 && list->y0 == 0 && list->x1 == 0 && list->y1 == 0))) {
        return 0;
    }
    int count = 0;
    for (const FocusRectList* e = list; e != nullptr; e = e->next) count += e->used ? 1 : 0;
    // At least one node is requested, so that a null result can be taken as out of memory.
    auto* nodes = static_cast<Node*>(Heap_calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(Node)));
    if (nodes == nullptr) return Err_outOfMemory;
    int n = 0;
    for (const FocusRectList* e = list; e != nullptr; e = e->next) {
        if (e->used) nodes[n++] = Node{e, true, false};
    }
    // An entry inside another adds nothing; of identical entries the first
    // one stays.
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            // nodes[j] need not be active itself: if it was dropped, whatever contains it contains
            // nodes[i] as well.
            if (i == j || !inside(nodes[i].r, nodes[j].r)) continue;
            if (!same(nodes[i].r, nodes[j].r) || j < i) {
                nodes[i].active = false;
                break;
            }
        }
    }
    GfxPath* p = nullptr;
    ErrorNumber e = GfxPath_create(&p, 0x10000);
    bool overLimit = false;
    for (int round = 0; e == 0; round++) {
        if (round >= Outline_limit) {
            overLimit = true;
            break;
        }
        int start = -1;
        std::int32_t bx = 0x7FFFFFFF, by = 0x7FFFFFFF;
        for (int i = 0; i < n; i++) {
            // Both coordinates must be smaller for a new pick, so no unvisited active rectangle
            // begins both left of and below the final one. Its starting corner is therefore not
            // strictly inside any of those.
            if (nodes[i].active && !nodes[i].visited && nodes[i].r->x0 < bx && nodes[i].r->y0 < by) {
                start = i;
                bx = nodes[i].r->x0;
                by = nodes[i].r->y0;
            }
        }
        if (start < 0) break;
        int closed = 0;
        e = walk(nodes, n, start, p, &closed);
        if (e == 0 && !closed) {
            overLimit = true;
            break;
        }
    }
    if (e == 0 && overLimit) {
        // Contours already traced are discarded, as the box is to replace them and not join them.
        // A box without area adds nothing and leaves the path empty.
        GfxPath_reset(p);
        GfxRect box;
        FocusRectList_bounds(list, &box);
        if (box.x1 > box.x0 && box.y1 > box.y0) e = GfxPath_addRect(p, &box);
    }
    // The nodes are released before the error test so that both outcomes pass here.
    Heap_free(nodes);
    if (e != 0) {
        GfxPath_free(p);
        return e;
    }
    *path = p;
    return 0;
}
