// Free-space manager: maximal free rectangles, their ordered iteration and clearing.
#include "engine/layout/float_manager.h"

#include <algorithm>
#include <cstdlib>

#include "platform/heap.h"

namespace {

// Leaves the clipped rectangle in out even when the answer is false. The strict comparisons reject
// a rectangle that merely touches the usable area along an edge.
bool clipToUsable(const FloatManager* m, const Rect* r, Rect* out)
{
    *out = *r;
    Rect_intersect(out, &m->usable);
    return out->x0 < out->x1 && out->y0 < out->y1;
}

// Adds r unless an existing free rectangle holds it. 1 out of memory.
ErrorNumber addFree(FloatManager* m, const Rect& r)
{
    // Dropping r here loses no space, even while FloatManager_occupy still has to cut e. r already
    // lies wholly to one side of the occupied box, so the piece of e on that side will hold it.
    for (std::uint32_t i = 0; i < m->count; ++i) {
        const Rect* e = m->rects[i];
        if (e != nullptr && r.x0 >= e->x0 && r.y0 >= e->y0 && r.x1 <= e->x1 && r.y1 <= e->y1)
            return Err_none;
    }
    if (m->count == m->capacity) {
        // Keeps the doubling within 32 bits: 0x3FFFFFFF slots still double to 0x7FFFFFFE.
        if (m->capacity > 0x3FFFFFFF)
            return Err_outOfMemory;
        auto* grown = static_cast<Rect**>(Heap_realloc(m->rects, 2 * m->capacity * sizeof(Rect*)));
        if (grown == nullptr)
            return Err_outOfMemory;
        m->rects = grown;
        m->capacity *= 2;
    }
    auto* block = static_cast<Rect*>(Heap_alloc(sizeof(Rect)));
    if (block == nullptr)
        return Err_outOfMemory;
    *block = r;
    m->rects[m->count++] = block;
    return Err_none;
}

// Highest top first, then leftmost, then widest. Null slots order last. y0 takes no part, so
// rectangles that differ only in their bottoms compare equal.
int compareLeft(const void* a, const void* b)
{
    const Rect* r = *static_cast<Rect* const*>(a);
    const Rect* s = *static_cast<Rect* const*>(b);
    if (r == nullptr || s == nullptr)
        return (r == nullptr) - (s == nullptr);
    if (r->y1 != s->y1)
        return r->y1 > s->y1 ? -1 : 1;
    if (r->x0 != s->x0)
        return r->x0 < s->x0 ? -1 : 1;
    if (r->x1 != s->x1)
        return r->x1 > s->x1 ? -1 : 1;
    return 0;
}

int compareRight(const void* a, const void* b)
{
    const Rect* r = *static_cast<Rect* const*>(a);
    const Rect* s = *static_cast<Rect* const*>(b);
    if (r == nullptr || s == nullptr)
        return (r == nullptr) - (s == nullptr);
    if (r->y1 != s->y1)
        return r->y1 > s->y1 ? -1 : 1;
    if (r->x1 != s->x1)
        return r->x1 > s->x1 ? -1 : 1;
    if (r->x0 != s->x0)
        return r->x0 < s->x0 ? -1 : 1;
    return 0;
}

// The order key of the top group: x0 from the left, minus x1 from the right.
std::int64_t pickKey(const FloatManager* m, std::int32_t i)
{
    // The key is widened before the sign changes, so negating x1 cannot overflow. Negated right
    // edges let one ascending search serve both directions.
    const Rect* r = m->rects[i];
    return m->direction == FloatDirection_right ? -static_cast<std::int64_t>(r->x1) : r->x0;
}

// The next index of the top group after the last pick: equal keys from the
// higher index to the lower, then ascending keys. -1 when none is left.
std::int32_t nextTopPick(const FloatManager* m, std::int32_t lastPick)
{
    // With keys 5, 0, 5 at indices 0, 1, 2 the picks are 1, then 2, then 0, then -1. The slot of
    // lastPick is read again here, so it must still hold its rectangle: after an occupation, start
    // over with FloatManager_first.
    if (lastPick >= 0) {
        std::int64_t lastKey = pickKey(m, lastPick);
        for (std::int32_t j = lastPick - 1; j >= 0; --j) {
            if (m->rects[j] != nullptr && pickKey(m, j) == lastKey)
                return j;
        }
    }
    std::int32_t best = -1;
    std::int64_t bestKey = 0;
    for (std::int32_t j = 0; j < m->topGroup; ++j) {
        if (m->rects[j] == nullptr)
            continue;
        std::int64_t k = pickKey(m, j);
        if (lastPick >= 0 && k <= pickKey(m, lastPick))
            continue;
        if (best < 0 || k < bestKey || (k == bestKey && j > best)) {
            best = j;
            bestKey = k;
        }
    }
    return best;
}

bool lessLeft(const Rect* a, const Rect* b)
{
    return compareLeft(&a, &b) < 0;
}

bool lessRight(const Rect* a, const Rect* b)
{
    return compareRight(&a, &b) < 0;
}

// Sorts the slots (null slots dropped). After occupations in the same
// direction only the rectangles added since the last sort are out of order:
// they are sorted alone and merged in, so a long list is not sorted again
// from scratch after every float.
void sortRects(FloatManager* m, std::uint32_t direction)
{
    auto less = direction == FloatDirection_right ? lessRight : lessLeft;
    // Slots below sortedCount stay in order between sorts, because an occupation only nulls slots
    // and appends new ones. Another direction makes that order useless, so everything is sorted.
    std::uint32_t prefix = direction == m->direction ? std::min(m->sortedCount, m->count) : 0;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < m->count; ++i) {
        // Compaction moves the boundary too: for A, null, B, C with sortedCount 3, it becomes 2
        // when i reaches C, and C alone is sorted before the merge.
        if (i == prefix)
            prefix = kept;  // where the unsorted part now starts
        if (m->rects[i] != nullptr)
            m->rects[kept++] = m->rects[i];
    }
    // When every slot was in the sorted part, the loop never meets the boundary, which may then
    // lie past the slots kept.
    if (prefix > kept)
        prefix = kept;
    m->count = kept;
    std::sort(m->rects + prefix, m->rects + kept, less);
    std::inplace_merge(m->rects, m->rects + prefix, m->rects + kept, less);
    m->sorted = 1;
    m->sortedCount = m->count;
    m->direction = direction;
    m->topGroup = -1;
}

}  // namespace

ErrorNumber FloatManager_create(const Rect* area, FloatManager** out)
{
    *out = nullptr;
    auto* m = static_cast<FloatManager*>(Heap_calloc(1, sizeof(FloatManager)));
    if (m == nullptr)
        return Err_outOfMemory;
    m->rects = static_cast<Rect**>(Heap_calloc(8, sizeof(Rect*)));
    if (m->rects == nullptr) {
        Heap_free(m);
        return Err_outOfMemory;
    }
    m->capacity = 8;
    m->area = *area;
    m->usable = *area;
    m->used = Rect{0, 0, 0, 0};
    // FloatManager_free copes with a failure here, since count is still 0 and the slot array is
    // set.
    if (addFree(m, Rect{FloatManager_planeMin, FloatManager_planeMin, FloatManager_planeMax, FloatManager_planeMax}) !=
        Err_none) {
        FloatManager_free(m);
        return Err_outOfMemory;
    }
    m->sorted = 1;
    m->sortedCount = 1;
    m->direction = FloatDirection_left;
    m->topGroup = 0;
    m->lastPick = -1;
    m->frameEmpty = 1;
    *out = m;
    return Err_none;
}

void FloatManager_free(FloatManager* manager)
{
    if (manager == nullptr)
        return;
    for (std::uint32_t i = 0; i < manager->count; ++i)
        Heap_free(manager->rects[i]);
    Heap_free(manager->rects);
    Heap_free(manager);
}

// The capacity is not compared: a slot array that has grown does not change how the manager
// behaves. Even one FloatManager_first call makes the answer false, as it advances handedOut.
bool FloatManager_isFresh(const FloatManager* m, const Rect* area)
{
    auto same = [](const Rect& a, const Rect& b) {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    };
    const Rect plane{FloatManager_planeMin, FloatManager_planeMin, FloatManager_planeMax, FloatManager_planeMax};
    return m->count == 1 && m->rects[0] != nullptr && same(*m->rects[0], plane) && same(m->area, *area) &&
           same(m->usable, *area) && same(m->used, Rect{0, 0, 0, 0}) && m->sorted == 1 && m->sortedCount == 1 &&
           m->direction == FloatDirection_left && m->handedOut == 0 && m->topGroup == 0 && m->lastPick == -1 &&
           same(m->out, Rect{0, 0, 0, 0}) && m->frameEmpty == 1;
}

const Rect* FloatManager_area(const FloatManager* manager)
{
    return &manager->area;
}

std::int32_t FloatManager_usableWidth(const FloatManager* manager)
{
    return manager->usable.x1 - manager->usable.x0;
}

void FloatManager_usedBounds(const FloatManager* manager, const Rect** out)
{
    *out = &manager->used;
}

// Changes just the flag; the free rectangles and the used bounds stay. The next occupation clears
// it again.
void FloatManager_setEmpty(FloatManager* manager, int flag)
{
    manager->frameEmpty = flag != 0 ? 1 : 0;
}

int FloatManager_isEmpty(const FloatManager* manager)
{
    return manager->frameEmpty != 0 ? 1 : 0;
}

void FloatManager_setMargins(FloatManager* m, std::int32_t left, std::int32_t right, std::int32_t top,
                             std::int32_t bottom)
{
    auto width = static_cast<std::uint32_t>(m->area.x1 - m->area.x0);
    auto w95 = static_cast<std::int64_t>((static_cast<std::uint64_t>(width) * 62259) >> 16);
    std::int64_t l = left, r = right;
    // For an area 1000 wide the limit is 949. Margins of 1100 and 9 exceed it by 160 and become
    // 1020 and -71; the negative one is then taken from the other side, giving 949 and 0.
    if (l + r > w95) {
        std::int64_t excess = l + r - w95;
        l -= excess / 2;
        r -= excess / 2;
    }
    if (l < 0) {
        r += l;
        l = 0;
    }
    if (r < 0) {
        l += r;
        r = 0;
    }
    m->usable = Rect{m->area.x0 + static_cast<std::int32_t>(l), m->area.y0 + bottom,
                     m->area.x1 - static_cast<std::int32_t>(r), m->area.y1 - top};
    // The top group is counted against usable.y1, which has just changed. The sort order compares
    // unclipped rectangles and remains valid.
    m->topGroup = -1;
}

void FloatManager_getMargins(const FloatManager* m, std::int32_t* left, std::int32_t* right, std::int32_t* top,
                             std::int32_t* bottom)
{
    *left = m->usable.x0 - m->area.x0;
    *right = m->area.x1 - m->usable.x1;
    *top = m->area.y1 - m->usable.y1;
    *bottom = m->usable.y0 - m->area.y0;
}

ErrorNumber FloatManager_occupy(FloatManager* m, const Rect* o)
{
    // The count is fixed before the loop: the pieces appended meanwhile lie outside o and need no
    // visit.
    std::uint32_t n = m->count;
    for (std::uint32_t i = 0; i < n; ++i) {
        Rect* r = m->rects[i];
        if (r == nullptr || !(o->x0 < r->x1 && r->x0 < o->x1 && o->y0 < r->y1 && r->y0 < o->y1))
            continue;
        // The slot is emptied before the pieces are added; otherwise addFree would find each piece
        // inside r and drop it.
        m->rects[i] = nullptr;
        m->sorted = 0;
        ErrorNumber e = Err_none;
        // Up to four pieces, overlapping at the corners, each spanning r's full height or width.
        // Cutting 4..6 by 4..6 out of 0..10 by 0..10 leaves x 0..4 and x 6..10 at full height, and
        // y 0..4 and y 6..10 at full width.
        if (r->x0 < o->x0)
            e = addFree(m, Rect{r->x0, r->y0, o->x0, r->y1});
        if (e == Err_none && r->x1 > o->x1)
            e = addFree(m, Rect{o->x1, r->y0, r->x1, r->y1});
        if (e == Err_none && r->y0 < o->y0)
            e = addFree(m, Rect{r->x0, r->y0, r->x1, o->y0});
        if (e == Err_none && r->y1 > o->y1)
            e = addFree(m, Rect{r->x0, o->y1, r->x1, r->y1});
        Heap_free(r);
        // Stopping here leaves the cut half done: rectangles visited earlier are already split,
        // later ones are untouched, and the used bounds do not include o.
        if (e != Err_none)
            return e;
    }
    Rect placed = *o;
    Rect_intersect(&placed, &m->area);
    if (placed.x0 < placed.x1 && placed.y0 < placed.y1) {
        // The first box replaces the empty bounds, since a union with the zero rectangle would
        // draw in the origin.
        if (m->used.x0 >= m->used.x1)
            m->used = placed;
        else
            Rect_union(&m->used, &placed);
    }
    // Cleared even when o lies wholly outside the area.
    m->frameEmpty = 0;
    return Err_none;
}

void FloatManager_first(FloatManager* m, const Rect** out, std::uint32_t direction)
{
    if (direction != m->direction)
        m->sorted = 0;
    if (m->sorted == 0)
        sortRects(m, direction);
    // Rectangles reaching the usable top or beyond all clip to the same top, so their unclipped
    // heights must not decide the order. With a usable top of 10, tops of 12 and 10 rank equal and
    // the side decides. They lead the list because tops descend. A group of one needs no such
    // ordering and is stored as 0.
    if (m->topGroup < 0) {
        std::int32_t n = 0;
        while (static_cast<std::uint32_t>(n) < m->count && m->rects[n] != nullptr && m->rects[n]->y1 >= m->usable.y1)
            ++n;
        m->topGroup = n == 1 ? 0 : n;
    }
    m->handedOut = 0;
    m->lastPick = -1;
    FloatManager_next(m, out);
}

void FloatManager_next(FloatManager* m, const Rect** out)
{
    *out = nullptr;
    for (;;) {
        const Rect* r = nullptr;
        if (m->handedOut < m->topGroup) {
            std::int32_t pick = nextTopPick(m, m->lastPick);
            // Null slots in the group can exhaust the picks early; the walk then jumps to the
            // slots after it.
            if (pick < 0) {
                m->handedOut = m->topGroup;
                continue;
            }
            m->lastPick = pick;
            r = m->rects[pick];
        } else {
            // Past the group, handedOut serves as the slot index, which works because it equals
            // topGroup once the group is done.
            if (static_cast<std::uint32_t>(m->handedOut) >= m->count)
                return;
            r = m->rects[m->handedOut];
        }
        ++m->handedOut;
        // Rectangles lying entirely in the margins are skipped. The result points into the
        // manager, so the next call overwrites it.
        if (r != nullptr && clipToUsable(m, r, &m->out)) {
            *out = &m->out;
            return;
        }
    }
}

int FloatManager_hasSpaceBeside(const FloatManager* m, const Rect* b)
{
    auto beside = [&](const Rect* r) {
        Rect c;
        if (r == nullptr || !clipToUsable(m, r, &c) || c.y1 < b->y1)
            return false;
        // Direction is that of the last sort. A rectangle that only touches the box's side does
        // not count.
        return m->direction == FloatDirection_right ? c.x1 < b->x0 : c.x0 > b->x1;
    };
    // Still to come: the top group's rectangles not picked yet, then every
    // rectangle from the count handed out on.
    if (m->handedOut < m->topGroup) {
        // Walks the remaining picks with a local index, so the caller's iteration is not
        // disturbed.
        for (std::int32_t j = m->lastPick; (j = nextTopPick(m, j)) >= 0;) {
            if (beside(m->rects[j]))
                return 1;
        }
    }
    std::uint32_t from = static_cast<std::uint32_t>(std::max(m->handedOut, m->topGroup));
    for (std::uint32_t i = from; i < m->count; ++i) {
        if (beside(m->rects[i]))
            return 1;
    }
    return 0;
}

ErrorNumber FloatManager_clear(FloatManager* m, int side)
{
    // The extreme values switch off the test for the side that does not matter: with side 1, every
    // left edge passes.
    std::int32_t needLeft = side == 1 ? INT32_MAX : m->area.x0;
    std::int32_t needRight = side == 0 ? INT32_MIN : m->area.x1;
    Rect saved = m->usable;
    // The margins are lifted for the search, because rectangles clipped to them would stop short
    // of the area's edges. The caller's margins return below, on failure too.
    m->usable = m->area;
    m->topGroup = -1;
    const Rect* r = nullptr;
    ErrorNumber e = Err_none;
    for (FloatManager_first(m, &r, FloatDirection_left); r != nullptr; FloatManager_next(m, &r)) {
        // Clipped tops come in descending order, so the first match is the highest. If a left
        // float fills y 15..20 of an area 20 high, side 0 matches at 15 and everything above is
        // occupied. Without a match nothing is occupied.
        if (r->x0 <= needLeft && r->x1 >= needRight) {
            Rect above{INT32_MIN, r->y1, INT32_MAX, INT32_MAX};
            e = FloatManager_occupy(m, &above);
            break;
        }
    }
    m->usable = saved;
    m->topGroup = -1;
    return e;
}

void FloatManager_dropFirst(FloatManager* m)
{
    if (m->count == 0)
        return;
    // Slot 0 is first in the sort order, which within a top group need not be the first rectangle
    // handed out.
    Heap_free(m->rects[0]);
    for (std::uint32_t i = 1; i < m->count; ++i)
        m->rects[i - 1] = m->rects[i];
    --m->count;
    // Closing the gap keeps the order, so the sorted part just becomes one shorter.
    if (m->sortedCount > 0)
        --m->sortedCount;
}
