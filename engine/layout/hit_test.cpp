// Item walks over laid-out pages, hit points with character positions,
// picking, node boxes, links and fragment rectangles.
#include "engine/layout/hit_test.h"

#include "engine/layout/continuous_page.h"

#include <cstdlib>

#include "engine/document/doc_nav.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/continuous_page.h"
#include "engine/layout/focus.h"
#include "engine/layout/sheet_layout.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/sheet_layout.h"
#include "fonts/font_engine.h"
#include "graphics/transform.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// Score of a refused candidate. pickVisitor drops it and an empty pick result starts with it, so a
// usable score has to stay below it.
constexpr std::int32_t k_worst = 0x7fffffff;
// Base of the scores beyondScore gives to boxes lying past the area's edge. A box scored by its
// plain distance to an edge ranks ahead of them as long as that distance is under 0x40000000.
constexpr std::int32_t k_beyond = 0x40000000;
// Deeper frames are passed over without an error. The top document has depth 0, so at most nine
// levels are visited, and a document that shows itself cannot recurse without end.
constexpr int k_maxFrameDepth = 8;

// Narrows a 64-bit intermediate by clamping, so a coordinate out of range sticks at the limit
// instead of wrapping round to the opposite sign.
std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// Start value for unite. The edges are reversed extremes, so the first box united replaces all
// four of them, and isEmpty holds for the value as long as nothing was added.
const Rect k_emptyUnion = {0x7fffffff, 0x7fffffff, static_cast<std::int32_t>(0x80000000),
                           static_cast<std::int32_t>(0x80000000)};

// A box without width or height is empty, and so is one whose edges are reversed, which covers an
// untouched k_emptyUnion.
bool isEmpty(const Rect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

// The item's box moved by its own offset and the walk's.
Rect placedBox(const RenderItem* item, const RectPoint* offset)
{
    std::int32_t ox = item->dx + (offset != nullptr ? offset->x : 0);
    std::int32_t oy = item->dy + (offset != nullptr ? offset->y : 0);
    return {item->box.x0 + ox, item->box.y0 + oy, item->box.x1 + ox, item->box.y1 + oy};
}

// Does not test o for emptiness: an empty box would still stretch r towards its position, which is
// why boxVisitor drops such boxes before it gets here.
void unite(Rect* r, const Rect& o)
{
    if (o.x0 < r->x0)
        r->x0 = o.x0;
    if (o.y0 < r->y0)
        r->y0 = o.y0;
    if (o.x1 > r->x1)
        r->x1 = o.x1;
    if (o.y1 > r->y1)
        r->y1 = o.y1;
}

// Runs the visitor over one record's item list until it sets stop or fails. A node that is being
// destroyed costs its own item only, and the walk goes on. The link to the next item is read after
// the visitor returns, so a visitor must not free the item it is given.
ErrorNumber visitChain(RenderItem* first, Umo_ItemVisitor visitor, void* data, Umo_Page* record,
                       const RectPoint* offset, int* stop)
{
    for (RenderItem* it = first; it != nullptr && *stop == 0; it = it->next) {
        ErrorNumber err = visitor(it, data, record, offset, stop);
        if (err != Err_none && err != Err_umoNodeDestroying)
            return err;
    }
    return Err_none;
}

bool carriesLink(Umo_Node* node)
{
    // The group test has to come before the cast below, since the extras are a field of group
    // nodes.
    if (node == nullptr || !Umo_Node_isGroup(node))
        return false;
    Umo_GroupExtras* x = reinterpret_cast<Umo_GroupNode*>(node)->extras;
    return x != nullptr && x->linkUrl != nullptr;
}

// Whether an item standing for itemNode counts for the box of node.
bool takesPart(Umo_Node* itemNode, Umo_Node* node)
{
    if (itemNode == nullptr)
        return false;
    // Items standing for a plain group are left out even when that group is the node asked for.
    // Its box then comes from the items of its descendants; groups of subtype 1 and groups with a
    // link count themselves.
    if (Umo_Node_isGroup(itemNode) && Umo_Node_getSubtype(itemNode) != 1 && !carriesLink(itemNode))
        return false;
    // Climbing from the item's node makes the whole subtree of node count, node itself included.
    for (Umo_Node* n = itemNode; n != nullptr; n = n->parent)
        if (n == node)
            return true;
    return false;
}

// ---- Walk of a document's items with frames ----

struct ItemWalk {
    Umo_ItemVisitor visitor;
    void* data;
    // Position of the one page to walk, counted from 0 in list order; a negative value walks all
    // pages. The same value is applied in each frame document the walk enters.
    std::int32_t pagePosition;
};

// Has the shape of a frame visitor, so it serves Umo_Document_walkFrames for whole frame trees and
// boxOf for a single document. The item visitor runs under the page list's read lock and gets the
// frame's origin as its offset. A document without a view state has no pages to walk and is no
// error.
ErrorNumber walkDocumentPages(Umo_Document* document, const Umo_FramePlace* place, void* data, int* stop)
{
    auto* w = static_cast<ItemWalk*>(data);
    const RectPoint* offset = &place->origin;
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(document, &vs);
    if (vs == nullptr)
        return Err_none;
    Umo_PageList_readLock(document);
    ErrorNumber err = Err_none;
    std::int32_t position = 0;
    // The position advances in the loop header so that pages skipped by the continue are counted
    // too. Stop and errors end the loop rather than the function, which keeps the unlock below on
    // every path.
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr && *stop == 0 && err == Err_none; e = e->next, ++position) {
        if (w->pagePosition >= 0 && position != w->pagePosition)
            continue;
        err = Umo_Page_walkItems(e->page, w->visitor, w->data, stop, offset);
    }
    Umo_PageList_readUnlock(document);
    return err;
}

// State of one box query: the union so far and whether an item contributed. With firstOnly set the
// walk ends at the first item with a non-empty box, so box is that item's box and not the extent
// of the whole node.
struct BoxWalk {
    Umo_Node* node;
    Rect box;
    bool firstOnly;
    bool found;
};

ErrorNumber boxVisitor(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int* stop)
{
    auto* b = static_cast<BoxWalk*>(data);
    if (!takesPart(item->node, b->node))
        return Err_none;
    Rect r = placedBox(item, offset);
    if (isEmpty(r))
        return Err_none;
    unite(&b->box, r);
    b->found = true;
    if (b->firstOnly)
        *stop = 1;
    return Err_none;
}

// The box walk over one document's pages; the caller holds the read lock.
ErrorNumber boxOf(Umo_Document* document, Umo_Node* node, Rect* rect, bool firstOnly, bool* found)
{
    // Covers all pages of this document but does not enter its frames, as it calls
    // walkDocumentPages directly. When nothing matches, rect receives k_emptyUnion, which callers
    // recognise with isEmpty or through found.
    BoxWalk b{node, k_emptyUnion, firstOnly, false};
    ItemWalk w{boxVisitor, &b, -1};
    int stop = 0;
    Umo_FramePlace origin = Umo_FramePlace_identity();
    ErrorNumber err = walkDocumentPages(document, &origin, &w, &stop);
    *rect = b.box;
    if (found != nullptr)
        *found = b.found;
    return err;
}

// Shared by the whole recursion of walkFramesOf: one stop flag ends the walk in all frames, and
// depth goes up and down with the nesting.
struct FrameWalk {
    Umo_FrameVisitor visitor;
    void* data;
    int* stop;
    int depth;
};

// A frame document met under its parent's read lock, walked once the
// parent's lock is released.
struct FrameChild {
    Umo_Document* child;  // opened
    Umo_FramePlace place;
};

// Collects the visible frames of one document while its lock is held. The array and the open count
// of each child in it belong to walkFramesOf, which closes and frees them.
struct SubDocVisit {
    Umo_Document* document;
    const Umo_FramePlace* place;
    FrameChild* children;
    std::size_t count, capacity;
    bool failed;
};

// Node visitor that turns a displayed sub-document node into an entry of the children array.
// Frames without a box, or without a loaded document, are passed over without an error.
ErrorNumber visitSubDocument(Umo_Node* node, int*, int*, void* data)
{
    auto* s = static_cast<SubDocVisit*>(data);
    if (!Umo_Node_isSubDocument(node))
        return Err_none;
    Umo_FramePlace local{};
    bool shown = false;
    ErrorNumber err = Umo_Node_getFramePlaceLocked(s->document, node, &local, &shown);
    if (err != Err_none || !shown)
        return err;
    Umo_Document* child = nullptr;
    // Takes an open count on the child so that it outlives the release of the parent's lock. From
    // here on the count must be either stored in the array or given back.
    Umo_Document_acquire(Umo_Node_subDocumentPayload(node)->child, &child);
    if (child == nullptr)
        return Err_none;
    // Room grows 4, 8, 16 and so on. If growing fails, the old array stays in place with its
    // entries, so the documents gathered earlier still get closed by walkFramesOf; the one just
    // opened is closed here.
    if (s->count == s->capacity) {
        std::size_t grown = s->capacity == 0 ? 4 : s->capacity * 2;
        auto* more = static_cast<FrameChild*>(Heap_realloc(s->children, grown * sizeof(FrameChild)));
        if (more == nullptr) {
            Umo_Document_close(child);
            s->failed = true;
            return Err_outOfMemory;
        }
        s->children = more;
        s->capacity = grown;
    }
    // The place is stored already combined with the parent's, so it maps the child's coordinates
    // straight to those of the top document, whatever the depth.
    s->children[s->count++] = FrameChild{child, Umo_FramePlace_combine(s->place, &local)};
    return Err_none;
}

// One document is read-locked at a time: the visitor sees the document
// under its lock, which is released before the frame documents it shows
// are walked (kept alive by their open counts meanwhile), in tree order.
ErrorNumber walkFramesOf(Umo_Document* document, const Umo_FramePlace* place, FrameWalk* f)
{
    if (f->depth > k_maxFrameDepth)
        return Err_none;
    ErrorNumber err = Err_none;
    SubDocVisit s{document, place, nullptr, 0, 0, false};
    {
        // The inner scope ends the lock before the children are walked; keeping it longer would
        // hold a parent's lock while a child's is taken.
        Umo_ReadLockGuard lock(document);
        err = f->visitor(document, place, f->data, f->stop);
        // A document whose nodes are going away is treated as visited, so its siblings and its own
        // frames are still walked.
        if (err == Err_umoNodeDestroying)
            err = Err_none;
        if (err == Err_none && *f->stop == 0) {
            int stop = 0;
            err = Umo_Node_walk(nullptr, visitSubDocument, nullptr, 0, 0, &s, &stop, Umo_Document_root(document));
        }
    }
    ++f->depth;
    // The loop runs to its end even after a stop or an error, because each child still holds the
    // open count taken in visitSubDocument. The array no longer grows at this point, so passing
    // the address of a stored place is sound during the recursion.
    for (std::size_t i = 0; i < s.count; ++i) {
        if (err == Err_none && *f->stop == 0)
            err = walkFramesOf(s.children[i].child, &s.children[i].place, f);
        Umo_Document_close(s.children[i].child);
    }
    --f->depth;
    Heap_free(s.children);
    return err;
}

// ---- Character positions ----

std::int32_t textPositionAt(const TextItem* t, std::int32_t x)
{
    const TextFont* f = t->font;
    // The answer -1 means no character position: the item has no usable font or text, measuring
    // failed, or the point lies past the last character.
    if (f == nullptr || f->instance == nullptr || t->text == nullptr || t->length == 0)
        return -1;
    if ((f->flags & RunFlag_rightToLeft) != 0)
        x = (t->header.box.x1 - t->header.box.x0) - x;
    else
        x -= t->header.box.x0;
    // Measures longer and longer prefixes until one is wider than x; the last character of that
    // prefix is the one hit. With three characters 10 wide each and x = 15, the prefixes measure
    // 10 and 20, the loop breaks at n = 2 and the position is 1. Measuring whole prefixes includes
    // the spacing between the characters.
    std::uint32_t n = 1;
    for (; n <= t->length; ++n) {
        std::int32_t box[4] = {0, 0, 0, 0};
        if (FontEngine_measureText(f->instance, f->size, f->flags, f->decoration, 0x7FFFFFFF, t->text, n,
                                   f->letterSpacing, f->wordSpacing, nullptr, box) != Err_none)
            return -1;
        if (box[2] - box[0] > x)
            break;
    }
    if (n > t->length)
        return -1;
    // Characters the item shows straight from its node give their place in
    // the node's text; a copy (transformed text) counts from its own start.
    std::int32_t base = 0;
    Umo_Node* node = t->header.node;
    if (node != nullptr && Umo_Node_isText(node)) {
        const auto* tn = reinterpret_cast<const Umo_TextNode*>(node);
        // Comparing pointers tells whether the item's text lies inside the node's own buffer. An
        // item starting at the node's character 40 and hit on its third character gives 40 + 3 - 1
        // = 42.
        if (t->text >= tn->chars && t->text < tn->chars + tn->length)
            base = static_cast<std::int32_t>(t->text - tn->chars);
    }
    return base + static_cast<std::int32_t>(n) - 1;
}

// State of one point query. The walk never stops early: each matching item overwrites the result,
// and last keeps the item that finally won for the work done after the walk.
struct HitWalk {
    EngineContext* ctx;
    RectPoint point;
    GfxSurface* surface;
    const GfxTransform* transform;
    Umo_HitResult* result;
    RenderItem* last;
    // Clip groups (ClipItem) open in the current record: how deep, and the
    // depth of the outermost one the point lies outside of (0: none).
    Umo_Page* record;
    std::int32_t clipDepth, outsideFrom;
};

// Follows the clip groups of the walk; true when the item is a clip item.
bool followClips(HitWalk* h, RenderItem* item, Umo_Page* record, const RectPoint* offset)
{
    // Clip nesting does not carry over from one record to the next, so a group left open in one
    // cannot hide the items of another.
    if (record != h->record) {
        h->record = record;
        h->clipDepth = h->outsideFrom = 0;
    }
    if (item->cls != &ClipItem_class)
        return false;
    const auto* c = reinterpret_cast<const ClipItem*>(item);
    if (c->kind == ClipItem_end) {
        if (h->clipDepth > 0) {
            // Only the end of the group that first excluded the point lifts the exclusion. If
            // group 1 excludes it and group 2 opens inside, outsideFrom stays 1; the first end
            // brings the depth from 2 to 1, and the second end finds 1 == 1 and clears it.
            if (h->outsideFrom == h->clipDepth)
                h->outsideFrom = 0;
            --h->clipDepth;
        }
        return true;
    }
    // Inactive clip groups are counted as well, since their end items lower the depth like the
    // others. Inside an excluded group the rectangle is not tested, as nothing in there can be hit
    // anyway.
    ++h->clipDepth;
    if (h->outsideFrom == 0 && c->active != 0) {
        std::int64_t x = std::int64_t{h->point.x} - offset->x - item->dx;
        std::int64_t y = std::int64_t{h->point.y} - offset->y - item->dy;
        if (x < c->rect.x0 || x >= c->rect.x1 || y < c->rect.y0 || y >= c->rect.y1)
            h->outsideFrom = h->clipDepth;
    }
    return true;
}

ErrorNumber hitVisitor(RenderItem* item, void* data, Umo_Page* record, const RectPoint* offset, int* stop)
{
    auto* h = static_cast<HitWalk*>(data);
    // Clip items have to be followed even while the point is excluded; otherwise the end that
    // lifts the exclusion would be missed.
    if (followClips(h, item, record, offset) || h->outsideFrom != 0)
        return Err_none;
    if ((item->flags & RenderItem_skip) != 0 || item->node == nullptr)
        return Err_none;
    Rect r = placedBox(item, offset);
    // The right and top edges are exclusive, so a point on the border shared by two adjoining
    // boxes belongs to one of them only.
    if (h->point.x < r.x0 || h->point.x >= r.x1 || h->point.y < r.y0 || h->point.y >= r.y1)
        return Err_none;
    RectPoint local{h->point.x - item->dx - offset->x, h->point.y - item->dy - offset->y};
    Umo_Node* node = item->node;
    // A path's box is just a first filter. With a surface and a transform the outline is tested at
    // the point converted to device pixels; without them, or when the test fails with an error,
    // the box decides.
    if (item->cls == &PathItem_class && h->surface != nullptr && h->transform != nullptr) {
        GfxPoint p = GfxTransform_applyPoint(h->point.x, h->point.y, h->transform);
        std::int64_t res = h->surface->resolution;
        int hit = 0;
        if (PathItem_hitTest(h->ctx, item, h->transform, h->surface, static_cast<std::int32_t>(p.x * res >> 16),
                             static_cast<std::int32_t>(p.y * res >> 16), &hit) == Err_none &&
            hit == 0)
            return Err_none;
    } else if (item->cls == &FormControlItem_class) {
        int hit = 0;
        Umo_Node* control = nullptr;
        RectPoint at{};
        ErrorNumber err = FormControlItem_hitTest(h->ctx, item, local.x, local.y, &control, &at, &hit);
        if (err == Err_none && hit == 0)
            return Err_none;
        if (err == Err_none) {
            node = control;
            local = at;
        }
    }
    // The result is overwritten without comparing, and the position found for an earlier item is
    // reset; Umo_hitPoint works it out for the final item alone.
    h->result->node = node;
    h->result->local = local;
    h->result->item = item;
    // Later items are drawn over earlier ones (a block's box comes before
    // the text inside it), so the last item that holds the point wins.
    h->result->textPosition = -1;
    h->last = item;
    (void)stop;
    return Err_none;
}

// ---- Picking ----

std::int32_t absolute(std::int64_t v)
{
    // Works on the 64-bit difference, so the sign change cannot overflow, and the result is capped
    // at k_worst.
    v = v < 0 ? -v : v;
    return v > k_worst ? k_worst : static_cast<std::int32_t>(v);
}

// A main distance beyond an edge plus the cross distance, saturated.
std::int32_t beyondScore(std::int64_t main, std::int64_t cross)
{
    std::int64_t m = main < 0 ? -main : main;
    if (m + k_beyond > k_worst)
        return k_worst;
    // Being off to the side costs a sixteenth of being further away. A box 10 past the edge and 16
    // off sideways scores 0x40000000 + 10 + 1, ahead of one 12 past the edge and exactly level.
    std::int64_t sum = m + k_beyond + (cross < 0 ? -cross : cross) / 16;
    return sum > k_worst ? k_worst : static_cast<std::int32_t>(sum);
}

// Visible in the area on each axis: overlapping it, and when sticking out on
// a side still reaching a tenth of the area into it or having its middle
// inside.
bool visibleOnAxis(std::int32_t lo, std::int32_t hi, std::int32_t alo, std::int32_t ahi)
{
    if (hi <= alo || lo >= ahi)
        return false;
    if (lo >= alo && hi <= ahi)
        return true;
    // For an area of 0 to 100 a tenth is 10. An item from -50 to 10 has its middle outside but
    // reaches 10 into the area and passes; one from -50 to 9 does not.
    std::int64_t tenth = (static_cast<std::int64_t>(ahi) - alo) / 10;
    std::int64_t mid = (static_cast<std::int64_t>(lo) + hi) / 2;
    if (mid >= alo && mid <= ahi)
        return true;
    if (lo < alo && static_cast<std::int64_t>(hi) - alo >= tenth)
        return true;
    if (hi > ahi && static_cast<std::int64_t>(ahi) - lo >= tenth)
        return true;
    return false;
}

// Copies of the query plus the best candidate so far, which pickVisitor keeps directly in the
// caller's result.
struct PickWalk {
    RectPoint point;
    Rect area;
    std::uint32_t flags;
    int directional;
    Umo_PickResult* result;
};

// Filters an item, scores its placed box and keeps it if the score is lower than the best one. It
// never asks for a stop, since a later item can still be better.
ErrorNumber pickVisitor(RenderItem* item, void* data, Umo_Page* record, const RectPoint* offset, int*)
{
    auto* p = static_cast<PickWalk*>(data);
    if (item->node == nullptr || (p->flags & Umo_Pick_refuseAll) != 0)
        return Err_none;
    if ((p->flags & Umo_Pick_focusOnly) != 0) {
        // Looked at, not stored: item states change under the page list's
        // write lock only, and the pick runs under its read lock.
        if ((Umo_Item_focusState(record->document, item) & FocusState_focusable) == 0 ||
            (item->flags & FocusItem_highlight) != 0)
            return Err_none;
    } else if (Umo_Node_isGroup(item->node) && Umo_Node_hasChildren(item->node)) {
        return Err_none;
    }
    Rect box = placedBox(item, offset);
    std::int32_t score = Umo_Pick_score(&box, &p->point, &p->area, p->flags, p->directional);
    if (score == k_worst)
        return Err_none;
    bool within = (p->flags & Umo_Pick_within) != 0 && p->directional != 0;
    bool down = (p->flags & Umo_Pick_directionMask) == Umo_Pick_down;
    // On equal scores the earlier item is kept, except for a directional downward pick within the
    // area, where the later item in walk order replaces it.
    if (p->result->node == nullptr || score < p->result->score || (score == p->result->score && within && down)) {
        p->result->node = item->node;
        p->result->item = item;
        p->result->score = score;
    }
    return Err_none;
}

}  // namespace

namespace {

// Carries a page walk through the scroller's callback, together with the offset of the page the
// chunks belong to.
struct ChunkItems {
    Umo_ItemVisitor visitor;
    void* data;
    int* stop;
    RectPoint offset;
};

ErrorNumber chunkItems(void* data, Umo_Page* chunkPage, const RectPoint* offset)
{
    auto* c = static_cast<ChunkItems*>(data);
    // The scroller's loop has no stop flag of its own, so after a stop the remaining chunks are
    // answered here without being walked.
    if (*c->stop != 0)
        return Err_none;
    // The chunk's offset inside the view is added to the page's offset, so a visitor gets one
    // total shift and need not know that the item came from a chunk.
    RectPoint moved{c->offset.x + offset->x, c->offset.y + offset->y};
    return Umo_Page_walkItems(chunkPage, c->visitor, c->data, c->stop, &moved);
}

}  // namespace

// ---- Walks ----

ErrorNumber DispmanScroller_walkItems(DispmanScroller* scroller, Umo_ItemVisitor visitor, void* data,
                                      const RectPoint* point, int* stop)
{
    int localStop = 0;
    // The flag is read in chunkItems and in the walks below it, so a caller without interest in it
    // gets a local one.
    if (stop == nullptr)
        stop = &localStop;
    ChunkItems c{visitor, data, stop, point != nullptr ? *point : RectPoint{0, 0}};
    return DispmanScroller_forAllLines(scroller, chunkItems, &c);
}

namespace {

// The groups still to walk after the one being walked, innermost last.
struct GroupStack {
    Umo_Page** groups = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    GroupStack() = default;
    // The stack owns its array and frees it in the destructor; a copy would free the same array
    // twice.
    GroupStack(const GroupStack&) = delete;
    GroupStack& operator=(const GroupStack&) = delete;
    ~GroupStack() { Heap_free(groups); }
    [[nodiscard]] ErrorNumber push(Umo_Page* group)
    {
        if (count == capacity) {
            // The new block goes through a separate pointer, so that after a failed growth the old
            // array is still owned and freed by the destructor.
            void* more = Heap_realloc(groups, (capacity + 72) * sizeof(Umo_Page*));
            if (more == nullptr)
                return Err_outOfMemory;
            groups = static_cast<Umo_Page**>(more);
            capacity += 72;
        }
        groups[count++] = group;
        return Err_none;
    }
};

struct TreeWalk {
    Umo_ItemVisitor visitor;
    void* data;
    const RectPoint* offset;
};

// Visits the items of one content record and ignores other kinds. A record without a scroller has
// its items in a plain chain; one with a scroller gets them from chunks, each of which is walked
// again as a page of its own.
ErrorNumber walkRecord(Umo_Page* r, void* data, int* stop)
{
    auto* w = static_cast<TreeWalk*>(data);
    if (r->kind != Umo_Page_content)
        return Err_none;
    if (r->scroller == nullptr)
        return visitChain(static_cast<RenderItem*>(r->items), w->visitor, w->data, r, w->offset, stop);
    // A continuous-view page: the chunks in its view, each moved into the
    // page's coordinates (laying out reads the tree).
    Umo_readLock(r->document);
    ErrorNumber err = DispmanScroller_walkItems(r->scroller, w->visitor, w->data, w->offset, stop);
    Umo_readUnlock(r->document);
    return err;
}

ErrorNumber walkTree(Umo_Page* root, Umo_ItemVisitor visitor, void* data, int* stop, const RectPoint* offset)
{
    // Replaces a null offset with zero, so visitors reached through this walk may use the offset
    // without a test.
    RectPoint origin{0, 0};
    TreeWalk w{visitor, data, offset != nullptr ? offset : &origin};
    return Umo_ItemTree_forEachRecord(root, walkRecord, &w, stop);
}

}  // namespace

// Visits the records depth first, in list order, with a stack of its own instead of recursion.
// Groups are entered but not handed to fn. For a group holding A and B followed by C, C is pushed,
// A and B are visited, the chain ends and C is popped.
ErrorNumber Umo_ItemTree_forEachRecord(Umo_Page* root, Umo_PageRecordFn fn, void* data, int* stop)
{
    int localStop = 0;
    if (stop == nullptr)
        stop = &localStop;
    GroupStack later;
    Umo_Page* r = root;
    while (*stop == 0) {
        // The end of a chain is either the end of a group, where the walk resumes at the sibling
        // saved last, or the end of the tree when nothing is saved.
        if (r == nullptr) {
            if (later.count == 0)
                break;
            r = later.groups[--later.count];
            continue;
        }
        if (r->kind == Umo_Page_group) {
            // Into the group; its next sibling comes after its records.
            if (r->items != nullptr) {
                if (r->next != nullptr)
                    ERR_TRY(later.push(r->next));
                r = static_cast<Umo_Page*>(r->items);
                continue;
            }
        } else {
            ErrorNumber err = fn(r, data, stop);
            if (err != Err_none && err != Err_umoNodeDestroying)
                return err;
        }
        // Also reached for an empty group, which is just passed by. The link is read after fn has
        // run, so fn must not free its record.
        r = r->next;
    }
    return Err_none;
}

ErrorNumber Umo_ItemTree_walk(Umo_Page* root, Umo_ItemVisitor visitor, void* data, int* stop)
{
    return walkTree(root, visitor, data, stop, nullptr);
}

// Starts at the given record and also takes the records chained after it, so the argument is the
// head of a page's record list.
ErrorNumber Umo_Page_walkItems(Umo_Page* page, Umo_ItemVisitor visitor, void* data, int* stop, const RectPoint* offset)
{
    return walkTree(page, visitor, data, stop, offset);
}

ErrorNumber Umo_Pages_walkItems(Umo_PageEntry* entry, Umo_ItemVisitor visitor, void* data, int* stop,
                                const RectPoint* offset)
{
    int localStop = 0;
    if (stop == nullptr)
        stop = &localStop;
    // Walks from the given entry to the end of the list, not just one page. The shared flag lets a
    // stop inside one page end the pages after it too.
    for (Umo_PageEntry* e = entry; e != nullptr && *stop == 0; e = Umo_PageList_next(e))
        ERR_TRY(Umo_Page_walkItems(Umo_PageList_pageOf(e), visitor, data, stop, offset));
    return Err_none;
}

ErrorNumber Umo_Document_walkFrames(Umo_FrameVisitor visitor, void* data, Umo_Document* document)
{
    if (visitor == nullptr || document == nullptr)
        return Err_nullArgument;
    // The flag lives here and is not reported, so a caller cannot tell a stopped walk from a
    // complete one by the return value.
    int stop = 0;
    FrameWalk f{visitor, data, &stop, 0};
    Umo_FramePlace origin = Umo_FramePlace_identity();
    return walkFramesOf(document, &origin, &f);
}

ErrorNumber Umo_Document_walkItems(Umo_Document* document, Umo_ItemVisitor visitor, void* data,
                                   std::int32_t pagePosition)
{
    if (visitor == nullptr || document == nullptr)
        return Err_nullArgument;
    ItemWalk w{visitor, data, pagePosition};
    // Two visitors are stacked: the frame walk calls walkDocumentPages for each document, which
    // calls the caller's visitor for each item. Coordinates passed on are shifted to the top
    // document's by the frame origin.
    return Umo_Document_walkFrames(walkDocumentPages, &w, document);
}

// ---- Points ----

ErrorNumber Umo_hitPoint(EngineContext* ctx, Umo_Page* page, const RectPoint* point, Umo_HitResult* result,
                         GfxSurface* surface, const GfxTransform* transform)
{
    *result = Umo_HitResult{nullptr, {0, 0}, -1, nullptr};
    if (page == nullptr || point == nullptr)
        return Err_nullArgument;
    HitWalk h{ctx, *point, surface, transform, result, nullptr, nullptr, 0, 0};
    int stop = 0;
    ERR_TRY(Umo_Page_walkItems(page, hitVisitor, &h, &stop, nullptr));
    // This and the text step below come after the walk because they are costly and matter for the
    // winning item alone.
    if (h.last != nullptr && h.last->cls == &SheetCellsItem_class) {
        // A sheet's text is made a block of rows at a time: the text item
        // under the point among the rows there stands for it.
        struct Find {
            RectPoint at;
            const RenderItem* text;
        } find{result->local, nullptr};
        const std::int32_t x = result->local.x + h.last->dx, y = result->local.y + h.last->dy;
        const Rect spot{x, y, x + 1, y + 1};
        // Rows that cannot be made leave the sheet node as what was hit.
        const ErrorNumber made = SheetCellsItem_walkVisible(h.last, &spot, [](const RenderItem* text, void* data) {
            auto* f = static_cast<Find*>(data);
            const std::int64_t tx = std::int64_t{f->at.x} - text->dx, ty = std::int64_t{f->at.y} - text->dy;
            if (text->transform == nullptr && tx >= text->box.x0 && tx < text->box.x1 && ty >= text->box.y0 &&
                ty < text->box.y1)
                f->text = text;
        }, &find);
        if (made == Err_none && find.text != nullptr) {
            h.last = const_cast<RenderItem*>(find.text);
            result->item = h.last;
            result->local = RectPoint{find.at.x - find.text->dx, find.at.y - find.text->dy};
        }
    }
    // Also covers a text item found among the sheet's rows just above, whose local point was
    // recomputed against that item.
    if (h.last != nullptr && h.last->cls == &TextItem_class)
        result->textPosition = textPositionAt(reinterpret_cast<const TextItem*>(h.last), result->local.x);
    // A point on the page that hits no item still gives the document's root node, with the point
    // in page coordinates and no item. Outside the page's rectangle the result stays empty.
    if (result->node == nullptr && Rect_containsPoint(&page->rect, point->x, point->y) != 0) {
        result->node = Umo_Document_root(page->document);
        result->local = *point;
    }
    return Err_none;
}

ErrorNumber Umo_Document_hitPoint(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                  const RectPoint* point, Umo_HitResult* result)
{
    *result = Umo_HitResult{nullptr, {0, 0}, -1, nullptr};
    // The holder keeps the page entry for the length of the hit test and lets go of it on return.
    Umo_PageEntryHold entry;
    ERR_TRY(Umo_PageList_get(&entry, document, page, subIndex, 0));
    // Without a surface and a transform, path items are matched by their boxes here.
    ErrorNumber err = Umo_hitPoint(Umo_Document_getEngine(document), Umo_PageList_pageOf(entry.get()), point, result,
                                   nullptr, nullptr);
    // The caller receives a reference on the node and has to release it. A node already being
    // destroyed cannot be handed out, so the result turns into a miss while the call still
    // succeeds.
    if (err == Err_none && result->node != nullptr &&
        Umo_Node_addRefUnlessDestroying(document, result->node) != Err_none)
        *result = Umo_HitResult{nullptr, {0, 0}, -1, nullptr};
    return err;
}

// Gives a candidate box b its rank for a pick from point p in area a: lower is better, k_worst is
// refused. A first stage refuses boxes by their position relative to the area, a second turns the
// remaining ones into a distance that depends on the direction.
std::int32_t Umo_Pick_score(const Rect* b, const RectPoint* p, const Rect* a, std::uint32_t flags, int directional)
{
    // Widened to 64 bits so that the sums and differences below cannot overflow for extreme
    // coordinates.
    const std::int64_t x0 = b->x0, y0 = b->y0, x1 = b->x1, y1 = b->y1;
    const std::int64_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const std::int64_t px = p->x, py = p->y;
    const bool strict = (flags & Umo_Pick_strict) != 0;
    // Masked values below 8 are no direction and fall to the default case, which ranks by distance
    // to the point.
    const std::uint32_t dir = (flags & Umo_Pick_directionMask) >= 8 ? flags & Umo_Pick_directionMask : 0;
    const bool withinMode = (flags & Umo_Pick_within) != 0 && directional != 0;
    // A directional pick within the area accepts boxes that are partly visible, by the rule of
    // visibleOnAxis on both axes.
    if (withinMode) {
        if (!visibleOnAxis(b->x0, b->x1, a->x0, a->x1) || !visibleOnAxis(b->y0, b->y1, a->y0, a->y1))
            return k_worst;
    } else {
        switch (dir) {
        case Umo_Pick_left:
            // The box must be level with the area, judged by its centre, and must not stick out on
            // the side opposite to the direction. The other directions apply the same rule with
            // their own axis and edge.
            if (!(a->y0 <= cy && cy <= a->y1 && x1 <= a->x1))
                return k_worst;
            break;
        case Umo_Pick_right:
            if (!(a->y0 <= cy && cy <= a->y1 && x0 >= a->x0))
                return k_worst;
            break;
        case Umo_Pick_up:
            if (!(a->x0 <= cx && cx <= a->x1 && y0 >= a->y0))
                return k_worst;
            break;
        case Umo_Pick_down:
            if (!(a->x0 <= cx && cx <= a->x1 && y1 <= a->y1))
                return k_worst;
            break;
        default:
            break;
        }
        // Reached with the within flag only when the pick is not directional; then the box has to
        // lie in the area completely.
        if ((flags & Umo_Pick_within) != 0 && !(x0 >= a->x0 && x1 <= a->x1 && y0 >= a->y0 && y1 <= a->y1))
            return k_worst;
    }
    switch (dir) {
    case Umo_Pick_left:
        // A box past the left edge and left of the point gets a score from 0x40000000 up. Others
        // are ranked by how close their left edge is to the area's, or refused in strict mode. For
        // an area from x = 0, a box from -30 to -10 is 10 beyond, while one from 5 to 20 scores 5.
        if (x0 < a->x0 && x1 < px)
            return beyondScore(a->x0 - x1, cy - py);
        return strict ? k_worst : absolute(x0 - a->x0);
    case Umo_Pick_right:
        if (x1 > a->x1 && x0 > px)
            return beyondScore(x0 - a->x1, cy - py);
        return strict ? k_worst : absolute(a->x1 - x1);
    case Umo_Pick_up:
        // Up means growing y here: the box has to start above the point and reach past the area's
        // larger y edge.
        if (y1 > a->y1 && y0 > py)
            return beyondScore(y0 - a->y1, cx - px);
        return strict ? k_worst : absolute(a->y1 - y1);
    case Umo_Pick_down:
        if (y0 < a->y0 && y1 < py)
            return beyondScore(a->y0 - y1, cx - px);
        return strict ? k_worst : absolute(y0 - a->y0);
    default: {
        std::int64_t s = (px > cx ? px - cx : cx - px) + (py > cy ? py - cy : cy - py);
        // Sum of the horizontal and vertical distances between centre and point. It is capped one
        // below k_worst, so a far box is ranked last but not refused.
        return s >= k_worst ? k_worst - 1 : static_cast<std::int32_t>(s);
    }
    }
}

void Umo_pickItem(Umo_Page* page, const RectPoint* point, const Rect* area, std::uint32_t flags, int directional,
                  Umo_PickResult* result)
{
    *result = Umo_PickResult{nullptr, nullptr, k_worst};
    // Missing input leaves the empty result: no node, no item and the score k_worst.
    if (page == nullptr || point == nullptr || area == nullptr)
        return;
    PickWalk p{*point, *area, flags, directional, result};
    int stop = 0;
    (void)Umo_Page_walkItems(page, pickVisitor, &p, &stop, nullptr);
}

// ---- Node boxes ----

ErrorNumber Umo_Node_getBoxLocked(Umo_Document* document, Umo_Node* node, Rect* rect)
{
    *rect = k_emptyUnion;
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    // Takes no document lock itself; the caller must hold the read lock, unlike with
    // Umo_Node_getBox, which takes it.
    return boxOf(document, node, rect, false, nullptr);
}

ErrorNumber Umo_Node_getFrameBoxLocked(Umo_Document* document, Umo_Node* node, Rect* rect)
{
    *rect = k_emptyUnion;
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    // Accepts the sub-document node itself or a group that refers to one. Any other node leaves
    // the empty rectangle and is no error.
    Umo_Node* sub = Umo_Node_isSubDocument(node) ? node : Umo_Group_subDocumentLink(node);
    if (sub == nullptr)
        return Err_none;
    ERR_TRY(boxOf(document, sub, rect, false, nullptr));
    if (!isEmpty(*rect))
        return Err_none;
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(document, &vs);
    if (vs == nullptr)
        return Err_none;
    Umo_PageList_readLock(document);
    // A frame without a box among the items may be present as an embedded-view record of a page.
    // The first such record with a non-empty rectangle supplies the box. boxOf has released the
    // page list by now, so the lock is taken anew.
    for (Umo_PageEntry* e = vs->firstEntry; e != nullptr && isEmpty(*rect); e = e->next)
        for (Umo_Page* r = e->page; r != nullptr; r = r->next)
            if (r->kind == Umo_Page_embeddedView && r->items == sub) {
                *rect = r->rect;
                break;
            }
    Umo_PageList_readUnlock(document);
    return Err_none;
}

// ---- Frame places ----

namespace {

// v x scale (16.16), saturated.
std::int64_t scaled(std::int64_t v, std::int32_t scale)
{
    return scale == Fixed_one ? v : v * scale / Fixed_one;
}

std::int32_t scaleOf(std::int64_t a, std::int64_t b)
{
    // The product of two 16.16 factors carries 32 fraction bits, and the division takes 16 off:
    // 2.0 times 0.5 is 131072 * 32768 / 65536 = 65536, which is 1.0.
    return sat(a * b / Fixed_one);
}

}  // namespace

Umo_FramePlace Umo_FramePlace_identity()
{
    return Umo_FramePlace{{0, 0}, Fixed_one, Fixed_one};
}

RectPoint Umo_FramePlace_point(const Umo_FramePlace* place, std::int32_t x, std::int32_t y)
{
    // Scales first, then moves, so the origin is in the outer document's units. The sums are
    // formed in 64 bits and clamped by sat.
    return {sat(place->origin.x + scaled(x, place->scaleX)), sat(place->origin.y + scaled(y, place->scaleY))};
}

Rect Umo_FramePlace_rect(const Umo_FramePlace* place, const Rect* rect)
{
    RectPoint a = Umo_FramePlace_point(place, rect->x0, rect->y0);
    RectPoint b = Umo_FramePlace_point(place, rect->x1, rect->y1);
    return {a.x, a.y, b.x, b.y};
}

Umo_FramePlace Umo_FramePlace_combine(const Umo_FramePlace* outer, const Umo_FramePlace* inner)
{
    // The inner origin is a point of the outer frame and goes through its scale as well. With an
    // outer origin of 100 and scale 2, an inner origin of 10 lands at 120, and an inner scale of
    // 0.5 gives a total of 1.
    return {Umo_FramePlace_point(outer, inner->origin.x, inner->origin.y), scaleOf(outer->scaleX, inner->scaleX),
            scaleOf(outer->scaleY, inner->scaleY)};
}

ErrorNumber Umo_Node_getFramePlaceLocked(Umo_Document* document, Umo_Node* node, Umo_FramePlace* place, bool* shown)
{
    *place = Umo_FramePlace_identity();
    *shown = false;
    // Success with shown still false means that the node has no loaded frame document or no box on
    // a page; the place is then the identity and must not be used as a position.
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    Umo_Node* sub = Umo_Node_isSubDocument(node) ? node : Umo_Group_subDocumentLink(node);
    Umo_SubDocumentNode* payload = sub != nullptr ? Umo_Node_subDocumentPayload(sub) : nullptr;
    if (payload == nullptr || payload->child == nullptr)
        return Err_none;
    Rect box;
    ERR_TRY(Umo_Node_getFrameBoxLocked(document, sub, &box));
    if (isEmpty(box))
        return Err_none;
    // The page is drawn in its frame through the node's matrix: zoomed by
    // its scales, then moved by its view offsets (a frame scrolled by a pan
    // or a scroll request), which are in the frame document's units. A
    // matrix never set shows the page at its size.
    const Umo_ViewMatrix m = Umo_SubDocument_matrix(payload);
    // The test needs all four matrix entries to be zero, so a matrix with zero scales but other
    // entries set is taken as it is.
    std::int32_t sx = m.a, sy = m.d;
    if (sx == 0 && sy == 0 && m.b == 0 && m.c == 0)
        sx = sy = Fixed_one;
    *place = {{sat(static_cast<std::int64_t>(box.x0) + m.tx), sat(static_cast<std::int64_t>(box.y1) + m.ty)},
              sx, sy};
    *shown = true;
    return Err_none;
}

ErrorNumber Umo_Node_getBox(Umo_Document* document, Umo_Node* node, Rect* rect)
{
    *rect = k_emptyUnion;
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    ErrorNumber err = boxOf(document, node, rect, false, nullptr);
    Umo_readUnlock(document);
    return err;
}

void Umo_Rect_toCssPixels(const Rect* b, std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height)
{
    // 65536 units make 96 pixels. Half a pixel is added before the division, so 342 units (0.501
    // pixels) become 1 and 341 units (0.4995) become 0.
    auto px = [](std::int64_t v) { return static_cast<std::int32_t>((v * 96 + 32768) / 65536); };
    if (x != nullptr)
        *x = px(b->x0);
    if (y != nullptr)
        *y = px(-static_cast<std::int64_t>(b->y1));
    if (width != nullptr)
        *width = px(static_cast<std::int64_t>(b->x1) - b->x0);
    if (height != nullptr)
        *height = px(static_cast<std::int64_t>(b->y1) - b->y0);
}

ErrorNumber Umo_Node_boundingBox(Umo_Document* document, Umo_Node* node, std::int32_t* x, std::int32_t* y,
                                 std::int32_t* width, std::int32_t* height)
{
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    Rect box;
    bool found = false;
    Umo_readLock(document);
    // Asks for the first non-empty item box, so a node split over several lines or pages is
    // reported by its first piece and not by the union.
    ErrorNumber err = boxOf(document, node, &box, true, &found);
    Umo_readUnlock(document);
    ERR_TRY(err);
    // Nothing laid out for the node is an error here, whereas Umo_Node_getBox reports it as
    // success with an empty rectangle.
    if (!found)
        return Err_pageNotFound;
    Umo_Rect_toCssPixels(&box, x, y, width, height);
    return Err_none;
}

namespace {

struct EachItem {
    Umo_Node* node;
    Umo_NodeItemFn callback;
    void* data;
    int* done;
    int all;
};

// Matches the node itself and not its descendants, unlike boxVisitor. The stop flag is set before
// the callback runs, so with all equal to 0 one call is made whatever the callback returns.
ErrorNumber eachVisitor(RenderItem* item, void* data, Umo_Page* record, const RectPoint*, int* stop)
{
    auto* e = static_cast<EachItem*>(data);
    if (item->node != e->node)
        return Err_none;
    *e->done = 1;
    if (e->all == 0)
        *stop = 1;
    return e->callback(item, record, e->data);
}

// The first item of a node, placed in its page's coordinates (items of a
// continuous-view page lie in their chunks' coordinates).
struct FirstPlaced {
    Umo_Node* node;
    Rect box;
    bool found;
};

ErrorNumber firstPlacedVisitor(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int* stop)
{
    auto* f = static_cast<FirstPlaced*>(data);
    if (item->node != f->node)
        return Err_none;
    f->box = placedBox(item, offset);
    f->found = true;
    *stop = 1;
    return Err_none;
}

}  // namespace

ErrorNumber Umo_Node_forEachItem(Umo_Page* page, Umo_Node* node, Umo_NodeItemFn callback, void* data, int* done,
                                 int all)
{
    // done is cleared before the arguments are checked and becomes 1 once an item of the node was
    // met, also when the callback then fails.
    int ignored = 0;
    if (done == nullptr)
        done = &ignored;
    *done = 0;
    if (callback == nullptr)
        return Err_nullArgument;
    EachItem e{node, callback, data, done, all};
    int stop = 0;
    return Umo_Page_walkItems(page, eachVisitor, &e, &stop, nullptr);
}

ErrorNumber Umo_hitTest(Umo_Document* document, Umo_Node* node, std::uint32_t kind, std::uint32_t interrupts)
{
    // Finds the first page that has an item of the node and passes that item's box to the
    // document's area hook. Missing arguments, an empty page list and a node without items all end
    // quietly with success.
    if (document == nullptr || node == nullptr)
        return Err_none;
    Umo_PageEntryHold first;
    if (Umo_PageList_getAt(&first, document, 0, 0) != Err_none)
        return Err_none;
    Umo_AreaTarget target{};
    bool found = false;
    for (Umo_PageEntry* e = first.get(); e != nullptr && !found; e = Umo_PageList_next(e)) {
        // Fresh state for each page. A page whose walk fails is treated like one without the node,
        // and the search goes on.
        FirstPlaced f{node, {}, false};
        int stop = 0;
        if (Umo_Page_walkItems(Umo_PageList_pageOf(e), firstPlacedVisitor, &f, &stop, nullptr) != Err_none ||
            !f.found)
            continue;
        // XXX: forms: with "update controls" each chained control item would
        // update itself through its class before the repaint, and a cached
        // image whose size no longer matches its item would be passed over;
        // this entry takes no such argument and the form-control item class
        // has no update slot yet.
        target.document = document;
        target.page = e->pageNumber;
        target.subIndex = e->subIndex;
        target.rect = f.box;
        found = true;
    }
    // The target holds copies of the page's numbers and of the box, so the page entry can be let
    // go before the hook runs.
    first.reset();
    if (!found)
        return Err_none;
    return Umo_Document_callAreaHook(document, kind, 0, &target, 0, interrupts, nullptr);
}

// ---- Links and fragments ----

ErrorNumber Umo_Node_getLink(Umo_Document* document, Umo_Node* node, Url** url)
{
    *url = nullptr;
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    Umo_ReadLockGuard lock(document);
    // The nearest enclosing group with a link wins. A node that is not a group starts at its
    // parent, since links are kept on groups. The caller owns the copied URL; without a link it
    // stays null and the call succeeds.
    for (Umo_Node* n = Umo_Node_isGroup(node) ? node : node->parent; n != nullptr; n = n->parent) {
        if (carriesLink(n))
            return Umo_Group_copyLinkUrl(document, n, url);
    }
    return Err_none;
}

ErrorNumber Umo_Node_getLinkInfo(Umo_Document* document, Umo_Node* node, Url** url, std::uint32_t* subtype,
                                 std::int32_t* focusIndex)
{
    if (url != nullptr)
        *url = nullptr;
    if (subtype != nullptr)
        *subtype = 0;
    if (focusIndex != nullptr)
        *focusIndex = -1;
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    Umo_Node* group = Umo_Node_isGroup(node) ? node : node->parent;
    if (subtype != nullptr)
        *subtype = Umo_Node_getSubtype(group);
    // The lock is taken for the focus index alone and released again, as Umo_Node_getLink below
    // takes it for itself.
    if (focusIndex != nullptr) {
        Umo_readLock(document);
        *focusIndex = Umo_Focus_indexOf(document, group);
        Umo_readUnlock(document);
    }
    // Gives Umo_Node_getLink a place for its copy when the caller wants no URL; that copy is
    // destroyed right after.
    Url* ignored = nullptr;
    ErrorNumber err = Umo_Node_getLink(document, node, url != nullptr ? url : &ignored);
    Url_destroy(ignored);
    return err;
}

namespace {

// The next node in document order that is not inside node: its next
// sibling, else the next sibling of the nearest ancestor that has one.
Umo_Node* following(Umo_Node* node)
{
    // Children are deliberately not entered: a box query for the node has already covered its
    // whole subtree.
    for (Umo_Node* n = node; n != nullptr; n = n->parent)
        if (n->next != nullptr)
            return n->next;
    return nullptr;
}

Umo_Node* previousSibling(Umo_Node* node)
{
    Umo_Node* parent = node->parent;
    if (parent == nullptr || !Umo_Node_isGroup(parent))
        return nullptr;
    Umo_Node* prev = nullptr;
    // Siblings are chained forwards only in this search, so the previous one is found by scanning
    // from the first child; the first child yields null.
    for (Umo_Node* c = reinterpret_cast<Umo_GroupNode*>(parent)->firstChild; c != nullptr && c != node; c = c->next)
        prev = c;
    return prev;
}

// Mirror of following: the previous sibling of the node, or of the nearest ancestor that has one.
// The sibling is returned as a whole, and a box query for it covers its contents.
Umo_Node* preceding(Umo_Node* node)
{
    for (Umo_Node* n = node; n != nullptr; n = n->parent) {
        Umo_Node* prev = previousSibling(n);
        if (prev != nullptr)
            return prev;
    }
    return nullptr;
}

}  // namespace

// Finds where to scroll for a named anchor. An unknown name or a document without any box gives
// success with the zero rectangle, so a caller has to look at the rectangle and not just at the
// error.
ErrorNumber DocNav_getAnchorRect(Umo_Document* document, const char16_t* name, Rect* rect)
{
    if (document == nullptr || name == nullptr || rect == nullptr)
        return Err_badArgument;
    *rect = Rect{0, 0, 0, 0};
    // An empty name stands for the start of the document and gives the rectangle of its first
    // page.
    if (name[0] == 0) {
        std::int32_t page = 0, subIndex = 0;
        if (Umo_PageList_keyAt(&page, &subIndex, document, 0) != Err_none)
            return Err_none;
        return Umo_PageList_getRect(document, page, subIndex, rect);
    }
    Umo_Node* element = nullptr;
    ERR_TRY(DocNav_findByIdOrName(document, &element, 0, name, 0));
    if (element == nullptr)
        return Err_none;
    Rect box;
    ErrorNumber err = Err_none;
    {
        Umo_ReadLockGuard lock(document);
        err = boxOf(document, element, &box, false, nullptr);
        // An anchor is often an element without a visible box. The nodes after it are tried first,
        // so the view lands on the content that follows; the nodes before it are the fallback for
        // an anchor at the very end.
        for (Umo_Node* n = element; err == Err_none && isEmpty(box) && (n = following(n)) != nullptr;)
            err = boxOf(document, n, &box, false, nullptr);
        for (Umo_Node* n = element; err == Err_none && isEmpty(box) && (n = preceding(n)) != nullptr;)
            err = boxOf(document, n, &box, false, nullptr);
    }
    // The reference obtained from the lookup is given back once the lock is released, and before
    // the error check, so that a failed box query does not keep it.
    Umo_Node_release(document, element);
    ERR_TRY(err);
    if (isEmpty(box))
        return Err_none;
    // Keeps the target from starting left of the page or above its top, which is y = 0 with
    // content at negative y.
    if (box.x0 < 0)
        box.x0 = 0;
    if (box.y1 > 0)
        box.y1 = 0;
    *rect = box;
    return Err_none;
}
