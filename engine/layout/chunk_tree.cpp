// The chunk tree of the continuous view: nodes, the cursor the chunk builder
// fills, the scroll walks with their clamping, resizing and drawing, and the
// page holders of chunks.
#include "engine/layout/chunk_tree.h"

#include "engine/document/page_list.h"
#include "platform/heap.h"

namespace {

struct Guard {
    PalLock* lock;
    explicit Guard(PalLock* l) : lock(l) { PalLock_enter(lock); }
    ~Guard() { PalLock_leave(lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// The walks over a whole subtree go without recursion: a long block cut
// into line chunks nests one node per chunk.
void destroyNode(ChunkNode* node)
{
    // Children before their parent, the last child first.
    ChunkNode* top = node;
    while (node != nullptr) {
        if (node->children.count > 0) {
            node = node->children.nodes[--node->children.count];
            continue;
        }
        ChunkNode* parent = node == top ? nullptr : node->parent;
        Heap_free(node->children.nodes);
        if (node->destroy != nullptr)
            node->destroy(node->data);
        Heap_free(node);
        node = parent;
    }
}

// Calls visit on node and every node below it, parents before children.
template <typename Visit>
void walkSubtree(ChunkNode* node, Visit visit)
{
    ChunkNode* top = node;
    while (node != nullptr) {
        visit(node);
        if (node->kind == ChunkNode_block && node->children.count > 0) {
            node = node->children.nodes[0];
            continue;
        }
        for (;;) {
            if (node == top)
                return;
            ChunkNode* parent = node->parent;
            if (node->index + 1 < parent->children.count) {
                node = parent->children.nodes[node->index + 1];
                break;
            }
            node = parent;
        }
    }
}

void markStale(ChunkNode* node)
{
    walkSubtree(node, [](ChunkNode* n) {
        if (n->kind == ChunkNode_block)
            n->laidOut = 0;
    });
}

ChunkNode* childAt(ChunkTree* tree, ChunkNode* block, std::int64_t index)
{
    Guard g(&tree->lock);
    if (block == nullptr || index < 0 || index >= block->children.count)
        return nullptr;
    return block->children.nodes[index];
}

std::uint32_t childCount(ChunkTree* tree, ChunkNode* block)
{
    Guard g(&tree->lock);
    return block != nullptr ? block->children.count : 0;
}

// Runs a block's expand callback. Called under the tree's expand lock.
ErrorNumber layOutBlock(ChunkTree* tree, ChunkNode* block)
{
    if (block->expand == nullptr) {
        block->expanded = block->laidOut = 1;
        return Err_none;
    }
    tree->layouts.fetch_add(1);
    ChunkCursor cursor{tree, 0, block, 0};
    ERR_TRY(block->expand(block->data, &cursor));
    block->expanded = 1;
    block->laidOut = 1;
    return Err_none;
}

// Lays a block out through its expand callback: the first time always, a
// stale block again only when expanding is allowed.
ErrorNumber prepare(ChunkTree* tree, ChunkNode* block, int expand)
{
    if (block == nullptr || block->kind != ChunkNode_block)
        return Err_none;
    // One layout at a time; a walk that waited finds the block laid out.
    Guard laying(&tree->expandLock);
    bool first = block->expanded == 0;
    if (!first && (block->laidOut != 0 || expand == 0))
        return Err_none;
    if (expand != 0) {
        // A stale rest whose start moves with the width resumes where the
        // block before it now ends: the blocks of its chain above it are
        // laid out first, top down, from the nearest one whose start does
        // not move (each places the next again). One at a time, without
        // recursion: a long block nests one node per chunk.
        for (;;) {
            ChunkNode* top = nullptr;
            for (ChunkNode* n = block; n->widthBound != 0 && n->parent != nullptr && n->parent->laidOut == 0;
                 n = n->parent)
                top = n->parent;
            if (top == nullptr)
                break;
            ERR_TRY(layOutBlock(tree, top));
        }
        // Laid out again, the block before it may have put its content
        // elsewhere.
        if (block->hidden != 0 || (block->expanded != 0 && block->laidOut != 0))
            return Err_none;
    }
    return layOutBlock(tree, block);
}

// The leaf's height at the current view width: a leaf of a stale block has
// its old height scaled by the old and new line widths.
std::int32_t leafHeight(ChunkTree* tree, const ChunkNode* leaf, Rect* rectOut = nullptr)
{
    Rect r{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    if (leaf->getRect != nullptr && leaf->hidden == 0)
        leaf->getRect(leaf->data, &r);
    if (rectOut != nullptr)
        *rectOut = r;
    if (r.x0 == INT32_MIN && r.y0 == INT32_MIN && r.x1 == INT32_MIN && r.y1 == INT32_MIN)
        return 0;
    if (leaf->parent != nullptr && leaf->parent->laidOut == 0) {
        // The estimate needs a line width: a view no wider than its two
        // margins keeps the old height.
        double m = r.x0;
        double w = tree->viewWidth;
        if (w - 2 * m > 0) {
            double y0 = static_cast<double>(r.x1 - r.x0) * r.y0 / (w - 2 * m);
            if (y0 < INT32_MIN)
                y0 = INT32_MIN;
            r.y0 = static_cast<std::int32_t>(y0);
            r.x1 = static_cast<std::int32_t>(w - m);
        }
        if (rectOut != nullptr)
            *rectOut = r;
    }
    std::int64_t h = static_cast<std::int64_t>(r.y1) - r.y0;
    return h < 0 ? 0 : h > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(h);
}

// The next leaf at or after (block, index) in document order, descending
// into block nodes (laid out as the rules say) and climbing out of finished
// ones. *leaf null at the end.
ErrorNumber nextLeaf(ChunkTree* tree, ChunkNode*& block, std::int64_t& index, int expand, ChunkNode** leaf)
{
    *leaf = nullptr;
    for (;;) {
        ChunkNode* c = childAt(tree, block, index);
        if (c != nullptr) {
            if (c->hidden != 0) {
                ++index;
                continue;
            }
            if (c->kind == ChunkNode_leaf) {
                *leaf = c;
                return Err_none;
            }
            ERR_TRY(prepare(tree, c, expand));
            block = c;
            index = 0;
            continue;
        }
        if (block == nullptr || block->parent == nullptr)
            return Err_none;
        ChunkNode* from = block;
        block = block->parent;
        // Its chunks after the child are shown next: at the view's width
        // (a last child, such as the rest of a block cut into line chunks,
        // has none after it).
        if (from->index + 1 < childCount(tree, block))
            ERR_TRY(prepare(tree, block, expand));
        index = static_cast<std::int64_t>(from->index) + 1;
    }
}

// The same backward: at or before (block, index).
ErrorNumber previousLeaf(ChunkTree* tree, ChunkNode*& block, std::int64_t& index, int expand, ChunkNode** leaf)
{
    *leaf = nullptr;
    for (;;) {
        ChunkNode* c = childAt(tree, block, index);
        if (c != nullptr) {
            if (c->hidden != 0) {
                --index;
                continue;
            }
            if (c->kind == ChunkNode_leaf) {
                *leaf = c;
                return Err_none;
            }
            ERR_TRY(prepare(tree, c, expand));
            block = c;
            index = static_cast<std::int64_t>(childCount(tree, c)) - 1;
            continue;
        }
        if (block == nullptr || block->parent == nullptr)
            return Err_none;
        ChunkNode* from = block;
        block = block->parent;
        // Laying the parent out again may put the child's content elsewhere
        // (a block cut at another width): what lies before the child is
        // then what the parent now holds before it.
        ERR_TRY(prepare(tree, block, expand));
        index = static_cast<std::int64_t>(from->index) - 1;
    }
}

void setInside(ChunkPosition* p, ChunkNode* leaf, std::int32_t height, std::int32_t offset)
{
    *p = ChunkPosition{ChunkPosition_inside, leaf->parent, leaf->index, height, 1, offset};
}

std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN + 1 ? INT32_MIN + 1 : static_cast<std::int32_t>(v);
}

// Hides a subtree. The nodes stay (walks may hold them); the pages of its
// leaves go at once, as nothing draws a hidden leaf.
void hideSubtree(ChunkNode* node, ChunkDestroyFn dropPage)
{
    walkSubtree(node, [dropPage](ChunkNode* n) {
        if (n->kind == ChunkNode_leaf && n->hidden == 0 && dropPage != nullptr)
            dropPage(n->data);
        n->hidden = 1;
    });
}

// Adds node at the cursor's index. A node of the same kind already there
// is kept (a block only when same says it holds the same content; else it
// takes the new state in place); a node of the other kind moves on by one,
// and so do the positions that name it. Called under the tree's lock.
ErrorNumber addNodeLocked(ChunkCursor* cursor, ChunkNode* node, ChunkSameFn same, void** oldData,
                          ChunkDestroyFn* oldDestroy)
{
    ChunkTree* tree = cursor->tree;
    ChunkNode* block = cursor->block;
    ChunkChildren& ch = block->children;
    if (cursor->index < ch.count) {
        ChunkNode* e = ch.nodes[cursor->index];
        if (e->kind == node->kind) {
            if (e->kind == ChunkNode_leaf || same == nullptr || same(e->data, node->data)) {
                // Laid out again: the node already there stays.
                e->widthBound = node->widthBound;
                if (e->hidden != 0) {
                    e->hidden = 0;
                    e->expanded = e->laidOut = 0;
                }
                *oldData = node->data;
                *oldDestroy = node->destroy;
                Heap_free(node);
                return Err_none;
            }
            // A block that now lays out other content (the rest of a block
            // cut elsewhere): the new state, laid out when next reached;
            // its children are matched again then.
            *oldData = e->data;
            *oldDestroy = e->destroy;
            e->data = node->data;
            e->destroy = node->destroy;
            e->expand = node->expand;
            e->widthBound = node->widthBound;
            e->expanded = e->laidOut = 0;
            e->hidden = 0;
            Heap_free(node);
            return Err_none;
        }
    }
    if (ch.count == ch.capacity) {
        std::uint32_t capacity = ch.capacity == 0 ? 8 : ch.capacity * 2;
        auto* grown = static_cast<ChunkNode**>(Heap_realloc(ch.nodes, sizeof(ChunkNode*) * capacity));
        if (grown == nullptr) {
            *oldData = node->data;
            *oldDestroy = node->destroy;
            Heap_free(node);
            return Err_outOfMemory;
        }
        ch.nodes = grown;
        ch.capacity = capacity;
    }
    std::uint32_t at = cursor->index < ch.count ? cursor->index : ch.count;
    for (std::uint32_t i = ch.count; i > at; --i) {
        ch.nodes[i] = ch.nodes[i - 1];
        ch.nodes[i]->index = i;
    }
    node->parent = block;
    node->index = at;
    ch.nodes[at] = node;
    ++ch.count;
    if (at + 1 < ch.count) {
        for (ChunkPosition* p : {&tree->position, &tree->placedAt})
            if (p->mode == ChunkPosition_inside && p->block == block && p->index >= at)
                ++p->index;
    }
    return Err_none;
}

ErrorNumber addNode(ChunkCursor* cursor, ChunkNode* node, ChunkSameFn same = nullptr)
{
    void* oldData = nullptr;
    ChunkDestroyFn oldDestroy = nullptr;
    ErrorNumber e = Err_none;
    {
        Guard g(&cursor->tree->lock);
        e = addNodeLocked(cursor, node, same, &oldData, &oldDestroy);
    }
    if (oldDestroy != nullptr)
        oldDestroy(oldData);
    return e;
}

ErrorNumber drawFrom(ChunkTree* tree, ChunkDrawFn draw, void* data, bool limited)
{
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    std::int32_t h = ChunkTree_viewHeight(tree);
    if (p.mode == ChunkPosition_after || tree->root == nullptr)
        return Err_none;
    std::int64_t y = -static_cast<std::int64_t>(p.offset);
    if (limited && y >= h)
        return Err_none;
    ChunkNode* block = p.mode == ChunkPosition_inside ? p.block : tree->root;
    std::int64_t index = p.mode == ChunkPosition_inside ? p.index : 0;
    if (p.mode == ChunkPosition_inside && block->laidOut == 0) {
        // The view's own chunk is laid out again for the new width: the
        // view keeps its share of the chunk.
        ChunkNode* leaf = childAt(tree, block, index);
        double share = p.height > 0 ? static_cast<double>(p.offset) / p.height : 0;
        ERR_TRY(prepare(tree, block, 1));
        if (leaf != nullptr) {
            index = leaf->index;
            std::int32_t nh = leafHeight(tree, leaf);
            Guard g(&tree->lock);
            if (tree->position.block == p.block && tree->position.index == leaf->index &&
                tree->position.mode == ChunkPosition_inside) {
                tree->position.height = nh;
                tree->position.offset = static_cast<std::int32_t>(share * nh);
                p = tree->position;
            }
            y = -static_cast<std::int64_t>(p.offset);
        }
    } else {
        ChunkNode* at = childAt(tree, block, index);
        ERR_TRY(prepare(tree, block, 1));
        if (at != nullptr)
            index = at->index;
    }
    for (;;) {
        ChunkNode* leaf = nullptr;
        ERR_TRY(nextLeaf(tree, block, index, 1, &leaf));
        if (leaf == nullptr)
            return Err_none;
        Rect r;
        std::int32_t lh = leafHeight(tree, leaf, &r);
        if (lh > 0 && leaf->getPage != nullptr) {
            PageHolder* holder = leaf->getPage(leaf->data, r.y0, r.y1);
            ErrorNumber e = Err_none;
            if (holder != nullptr && holder->page != nullptr)
                e = draw(data, holder->page, static_cast<std::int32_t>(y));
            PageHolder_release(holder);
            ERR_TRY(e);
        }
        y += lh;
        if (limited && y >= h)
            return Err_none;
        block = leaf->parent;
        index = static_cast<std::int64_t>(leaf->index) + 1;
    }
}

}  // namespace

ErrorNumber PageHolder_create(EngineContext* ctx, Umo_Page* page, PageHolder** out)
{
    *out = nullptr;
    auto* h = static_cast<PageHolder*>(Heap_calloc(1, sizeof(PageHolder)));
    if (h == nullptr) {
        (void)Umo_Page_freeList(page);
        return Err_outOfMemory;
    }
    ErrorNumber e = PalLock_init(ctx, &h->lock);
    if (e != Err_none) {
        Heap_free(h);
        (void)Umo_Page_freeList(page);
        return e;
    }
    h->page = page;
    h->refs.store(1);
    *out = h;
    return Err_none;
}

void PageHolder_addRef(PageHolder* holder)
{
    if (holder != nullptr)
        holder->refs.fetch_add(1);
}

void PageHolder_release(PageHolder* holder)
{
    if (holder == nullptr || holder->refs.fetch_sub(1) != 1)
        return;
    (void)Umo_Page_freeList(holder->page);
    PalLock_destroy(&holder->lock);
    Heap_free(holder);
}

ErrorNumber ChunkTree_create(EngineContext* ctx, ChunkTree** out)
{
    *out = nullptr;
    auto* t = static_cast<ChunkTree*>(Heap_calloc(1, sizeof(ChunkTree)));
    if (t == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = PalLock_init(ctx, &t->lock);
    if (e != Err_none) {
        Heap_free(t);
        return e;
    }
    e = PalLock_init(ctx, &t->expandLock);
    if (e != Err_none) {
        PalLock_destroy(&t->lock);
        Heap_free(t);
        return e;
    }
    t->engine = ctx;
    t->position = ChunkPosition{ChunkPosition_before, nullptr, 0, 0, 0, -ChunkTree_margin};
    t->moreAbove = t->moreBelow = 2;
    *out = t;
    return Err_none;
}

void ChunkTree_free(ChunkTree* tree)
{
    if (tree == nullptr)
        return;
    destroyNode(tree->root);
    PalLock_destroy(&tree->expandLock);
    PalLock_destroy(&tree->lock);
    Heap_free(tree);
}

ErrorNumber ChunkTree_setRoot(ChunkTree* tree, void* state, ChunkExpandFn expand, ChunkDestroyFn destroy)
{
    auto* n = static_cast<ChunkNode*>(Heap_calloc(1, sizeof(ChunkNode)));
    if (n == nullptr) {
        if (destroy != nullptr)
            destroy(state);
        return Err_outOfMemory;
    }
    n->kind = ChunkNode_block;
    n->data = state;
    n->expand = expand;
    n->destroy = destroy;
    ChunkNode* old = nullptr;
    {
        Guard g(&tree->lock);
        old = tree->root;
        tree->root = n;
        tree->position = ChunkPosition{ChunkPosition_before, n, 0, 0, 0, -ChunkTree_margin};
    }
    destroyNode(old);
    return Err_none;
}

void ChunkTree_getPosition(ChunkTree* tree, ChunkPosition* out)
{
    Guard g(&tree->lock);
    *out = tree->position;
}

void ChunkTree_setPosition(ChunkTree* tree, const ChunkPosition* position)
{
    Guard g(&tree->lock);
    tree->position = *position;
}

void ChunkTree_setViewSize(ChunkTree* tree, std::int32_t width, std::int32_t height)
{
    Guard g(&tree->lock);
    tree->viewWidth = width;
    tree->viewHeight = height;
}

std::int32_t ChunkTree_viewWidth(ChunkTree* tree)
{
    Guard g(&tree->lock);
    return tree->viewWidth;
}

std::int32_t ChunkTree_viewHeight(ChunkTree* tree)
{
    Guard g(&tree->lock);
    return tree->viewHeight;
}

void ChunkTree_setScrollFlags(ChunkTree* tree, std::int32_t above, std::int32_t below)
{
    Guard g(&tree->lock);
    tree->moreAbove = above;
    tree->moreBelow = below;
}

void ChunkTree_getScrollFlags(ChunkTree* tree, std::int32_t* above, std::int32_t* below)
{
    Guard g(&tree->lock);
    *above = tree->moreAbove;
    *below = tree->moreBelow;
}

void ChunkTree_resetLaidOut(ChunkTree* tree)
{
    Guard g(&tree->lock);
    markStale(tree->root);
}

ErrorNumber ChunkScroll_forward(ChunkTree* tree, ChunkPosition* p, std::int32_t amount, int expand,
                                std::int32_t* overshoot)
{
    *overshoot = ChunkScroll_noOvershoot;
    std::int64_t t = static_cast<std::int64_t>(p->offset) + amount;
    if (p->mode == ChunkPosition_after) {
        p->offset = sat(t);
        *overshoot = sat(t - ChunkTree_margin);
        return Err_none;
    }
    if (t < 1) {
        p->offset = sat(t);
        return Err_none;
    }
    ChunkNode* block = tree->root;
    std::int64_t index = 0;
    if (p->mode == ChunkPosition_inside && p->block != nullptr) {
        block = p->block;
        index = p->index;
    }
    ChunkNode* at = childAt(tree, block, index);
    ERR_TRY(prepare(tree, block, expand));
    if (at != nullptr)
        index = at->index;  // laying the block out may put nodes before it
    for (;;) {
        ChunkNode* leaf = nullptr;
        ERR_TRY(nextLeaf(tree, block, index, expand, &leaf));
        if (leaf == nullptr)
            break;
        std::int32_t h = leafHeight(tree, leaf);
        if (t < h) {
            setInside(p, leaf, h, static_cast<std::int32_t>(t));
            return Err_none;
        }
        t -= h;
        block = leaf->parent;
        index = static_cast<std::int64_t>(leaf->index) + 1;
    }
    std::uint32_t last = childCount(tree, tree->root);
    *p = ChunkPosition{ChunkPosition_after, tree->root, last > 0 ? last - 1 : 0, 0, 0, sat(t)};
    *overshoot = sat(t - ChunkTree_margin);
    return Err_none;
}

ErrorNumber ChunkScroll_backward(ChunkTree* tree, ChunkPosition* p, std::int32_t amount, int expand,
                                 std::int32_t* overshoot)
{
    *overshoot = ChunkScroll_noOvershoot;
    std::int64_t t = static_cast<std::int64_t>(p->offset) + amount;
    if (t >= 0) {
        p->offset = sat(t);
        return Err_none;
    }
    if (p->mode == ChunkPosition_before || tree->root == nullptr) {
        p->offset = sat(t);
        *overshoot = sat(-ChunkTree_margin - t);
        return Err_none;
    }
    ChunkNode* block = tree->root;
    std::int64_t index = 0;
    if (p->mode == ChunkPosition_inside && p->block != nullptr) {
        block = p->block;
        ChunkNode* at = childAt(tree, block, p->index);
        ERR_TRY(prepare(tree, block, expand));
        index = (at != nullptr ? static_cast<std::int64_t>(at->index) : static_cast<std::int64_t>(p->index)) - 1;
    } else {
        ERR_TRY(prepare(tree, block, expand));
        index = static_cast<std::int64_t>(childCount(tree, block)) - 1;
    }
    for (;;) {
        ChunkNode* leaf = nullptr;
        ERR_TRY(previousLeaf(tree, block, index, expand, &leaf));
        if (leaf == nullptr)
            break;
        std::int32_t h = leafHeight(tree, leaf);
        if (t + h >= 0) {
            setInside(p, leaf, h, static_cast<std::int32_t>(t + h));
            return Err_none;
        }
        t += h;
        block = leaf->parent;
        index = static_cast<std::int64_t>(leaf->index) - 1;
    }
    *p = ChunkPosition{ChunkPosition_before, tree->root, 0, 0, 0, sat(t)};
    *overshoot = sat(-ChunkTree_margin - t);
    return Err_none;
}

ErrorNumber ChunkTree_scrollBy(ChunkTree* tree, std::int32_t amount)
{
    if (amount == 0)
        return Err_none;
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    std::int32_t h = ChunkTree_viewHeight(tree);
    std::int32_t o = 0;
    if (amount > 0)
        ERR_TRY(ChunkScroll_forward(tree, &p, amount, amount < h ? 1 : 0, &o));
    else
        ERR_TRY(ChunkScroll_backward(tree, &p, amount, -static_cast<std::int64_t>(amount) < h ? 1 : 0, &o));
    ChunkTree_setPosition(tree, &p);
    return Err_none;
}

int ChunkTree_clampDelta(ChunkTree* tree, std::int32_t* amount)
{
    std::int32_t d = *amount;
    if (d == 0)
        return 0;
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    std::int32_t h = ChunkTree_viewHeight(tree);
    std::int32_t o = ChunkScroll_noOvershoot;
    if (d < 0) {
        if (ChunkScroll_backward(tree, &p, d, -static_cast<std::int64_t>(d) < h ? 1 : 0, &o) != Err_none)
            return 0;
        if (o < 1)
            return 0;
        std::int64_t cut = static_cast<std::int64_t>(d) + o;
        *amount = cut > 0 ? 0 : static_cast<std::int32_t>(cut);
        return 1;
    }
    if (ChunkScroll_forward(tree, &p, sat(static_cast<std::int64_t>(d) + h), d < h ? 1 : 0, &o) != Err_none)
        return 0;
    if (o < 1)
        return 0;
    std::int64_t cut = static_cast<std::int64_t>(d) - o;
    *amount = cut < 0 ? 0 : static_cast<std::int32_t>(cut);
    return 1;
}

ErrorNumber ChunkTree_clamp(ChunkTree* tree)
{
    std::int32_t h = ChunkTree_viewHeight(tree);
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    std::int64_t e = -static_cast<std::int64_t>(ChunkTree_margin) - p.offset;
    bool atTop = e >= 0;
    std::int32_t o = ChunkScroll_noOvershoot;
    if (e > 0) {
        ERR_TRY(ChunkScroll_forward(tree, &p, sat(e), 1, &o));
        ChunkTree_setPosition(tree, &p);
    }
    ChunkPosition probe = p;
    ERR_TRY(ChunkScroll_forward(tree, &probe, h, 1, &o));
    if (o > 0 && !atTop) {
        ChunkPosition back = p;
        std::int32_t u = ChunkScroll_noOvershoot;
        ERR_TRY(ChunkScroll_backward(tree, &back, -o, 1, &u));
        atTop = u >= 0;
        if (u >= o)
            return Err_none;
        if (u > 0) {
            back = p;
            std::int32_t ignored = 0;
            ERR_TRY(ChunkScroll_backward(tree, &back, -(o - u), 1, &ignored));
        }
        ChunkTree_setPosition(tree, &back);
    }
    ChunkTree_setScrollFlags(tree, atTop ? 0 : 1, o < 0 ? 1 : 0);
    return Err_none;
}

ErrorNumber ChunkTree_updateFlags(ChunkTree* tree)
{
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    std::int32_t offset = p.offset;
    std::int32_t o = ChunkScroll_noOvershoot;
    ERR_TRY(ChunkScroll_forward(tree, &p, ChunkTree_viewHeight(tree), 1, &o));
    ChunkTree_setScrollFlags(tree, offset > -ChunkTree_margin ? 1 : 0, o < 0 ? 1 : 0);
    return Err_none;
}

ErrorNumber ChunkTree_resize(ChunkTree* tree, std::int32_t width, std::int32_t height)
{
    ChunkTree_setViewSize(tree, width, height);
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    double share = p.mode == ChunkPosition_inside && p.height > 0 ? static_cast<double>(p.offset) / p.height : 0;
    ChunkTree_resetLaidOut(tree);
    if (p.mode == ChunkPosition_inside) {
        ChunkNode* leaf = childAt(tree, p.block, p.index);
        if (leaf != nullptr && leaf->kind == ChunkNode_leaf) {
            // The view's own chunk is laid out for the new width at once:
            // the view keeps its share of it.
            ERR_TRY(prepare(tree, p.block, 1));
            std::int32_t h = leafHeight(tree, leaf);
            Guard g(&tree->lock);
            if (tree->position.block == p.block && tree->position.index == leaf->index) {
                tree->position.height = h;
                tree->position.offset = static_cast<std::int32_t>(share * h);
            }
        }
    }
    // A view that grew (a zoom out) may reach past the content's end.
    return ChunkTree_clamp(tree);
}

namespace {

// The search of ChunkTree_seek from a block (taken to hold the place) on.
ErrorNumber seekFrom(ChunkTree* tree, ChunkNode* block, ChunkSeekFn fn, void* data, int* found)
{
    *found = 0;
    if (block == nullptr)
        return Err_none;
    ERR_TRY(prepare(tree, block, 1));
    std::int64_t index = 0;
    for (;;) {
        ChunkNode* c = childAt(tree, block, index);
        if (c == nullptr) {
            if (block->parent == nullptr)
                return Err_none;
            index = static_cast<std::int64_t>(block->index) + 1;
            block = block->parent;
            continue;
        }
        std::int32_t offset = 0;
        if (c->hidden != 0) {
            ++index;
            continue;
        }
        if (c->kind != ChunkNode_leaf) {
            if (fn(data, c, nullptr)) {
                ERR_TRY(prepare(tree, c, 1));
                block = c;
                index = 0;
            } else {
                ++index;
            }
            continue;
        }
        if (!fn(data, c, &offset)) {
            ++index;
            continue;
        }
        // From the chunk's top by the offset, into the chunks around it
        // when the offset leaves this one.
        ChunkPosition p{};
        setInside(&p, c, leafHeight(tree, c), 0);
        std::int32_t overshoot = 0;
        if (offset < 0)
            ERR_TRY(ChunkScroll_backward(tree, &p, offset, 1, &overshoot));
        else
            ERR_TRY(ChunkScroll_forward(tree, &p, offset, 1, &overshoot));
        ChunkTree_setPosition(tree, &p);
        *found = 1;
        return Err_none;
    }
}

}  // namespace

ErrorNumber ChunkTree_seek(ChunkTree* tree, ChunkSeekFn fn, void* data, int* found)
{
    return seekFrom(tree, tree->root, fn, data, found);
}

ErrorNumber ChunkTree_seekNear(ChunkTree* tree, ChunkSeekFn fn, void* data, int* found)
{
    *found = 0;
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    ChunkNode* start = nullptr;
    if (p.mode == ChunkPosition_inside) {
        Guard g(&tree->lock);
        start = p.block;
        // Up past the rests whose start moves with the width, and past what
        // a layout since has hidden.
        while (start != nullptr && start->parent != nullptr && (start->widthBound != 0 || start->hidden != 0))
            start = start->parent;
    }
    if (start != nullptr && start != tree->root) {
        ERR_TRY(seekFrom(tree, start, fn, data, found));
        if (*found != 0)
            return Err_none;
    }
    return ChunkTree_seek(tree, fn, data, found);
}

ErrorNumber ChunkTree_draw(ChunkTree* tree, ChunkDrawFn draw, void* data)
{
    return drawFrom(tree, draw, data, true);
}

ErrorNumber ChunkTree_visitAll(ChunkTree* tree, ChunkDrawFn draw, void* data)
{
    return drawFrom(tree, draw, data, false);
}

namespace {

ErrorNumber drawNothing(void*, Umo_Page*, std::int32_t)
{
    return Err_none;
}

}  // namespace

namespace {

// The next leaf at or after (block, index) among what is laid out already:
// blocks not expanded and hidden nodes are passed over, nothing is laid out.
ChunkNode* nextHeldLeaf(ChunkTree* tree, ChunkNode*& block, std::int64_t& index)
{
    for (;;) {
        ChunkNode* c = childAt(tree, block, index);
        if (c != nullptr) {
            if (c->hidden != 0 || (c->kind == ChunkNode_block && c->expanded == 0)) {
                ++index;
                continue;
            }
            if (c->kind == ChunkNode_leaf)
                return c;
            block = c;
            index = 0;
            continue;
        }
        if (block == nullptr || block->parent == nullptr)
            return nullptr;
        index = static_cast<std::int64_t>(block->index) + 1;
        block = block->parent;
    }
}

// Calls draw for every leaf of the tree, top to bottom, with its distance
// below the view top: all of it laid out at the view's width (layOut), or
// only the leaves laid out at that width already.
ErrorNumber visitLeaves(ChunkTree* tree, ChunkDrawFn draw, void* data, bool layOut)
{
    if (tree == nullptr || tree->root == nullptr)
        return Err_none;
    // The view's own chunks first, as drawing lays them out: a stale chunk
    // under the view top keeps the view's share of it.
    if (layOut)
        ERR_TRY(drawFrom(tree, drawNothing, nullptr, true));
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    // Every leaf with its height, and the distance from the content's top
    // down to the position's leaf.
    struct Leaf {
        ChunkNode* node;
        std::int32_t height;
    };
    Leaf* leaves = nullptr;
    std::size_t count = 0, capacity = 0;
    std::int64_t total = 0, before = 0;
    ChunkNode* block = tree->root;
    std::int64_t index = 0;
    ErrorNumber err = layOut ? prepare(tree, block, 1) : Err_none;
    while (err == Err_none) {
        ChunkNode* leaf = nullptr;
        if (layOut)
            err = nextLeaf(tree, block, index, 1, &leaf);
        else
            leaf = nextHeldLeaf(tree, block, index);
        if (err != Err_none || leaf == nullptr)
            break;
        if (count == capacity) {
            std::size_t grown = capacity == 0 ? 64 : capacity * 2;
            auto* more = static_cast<Leaf*>(Heap_realloc(leaves, grown * sizeof(Leaf)));
            if (more == nullptr) {
                err = Err_outOfMemory;
                break;
            }
            leaves = more;
            capacity = grown;
        }
        if (p.mode == ChunkPosition_inside && leaf->parent == p.block && leaf->index == p.index)
            before = total;
        const std::int32_t h = leafHeight(tree, leaf);
        leaves[count++] = Leaf{leaf, h};
        total += h;
        block = leaf->parent;
        index = static_cast<std::int64_t>(leaf->index) + 1;
    }
    // The distance of the content's top below the view top.
    std::int64_t y = -static_cast<std::int64_t>(p.offset);
    if (p.mode == ChunkPosition_inside)
        y -= before;
    else if (p.mode == ChunkPosition_after)
        y -= total;
    for (std::size_t i = 0; i < count && err == Err_none; ++i) {
        ChunkNode* leaf = leaves[i].node;
        Rect r;
        (void)leafHeight(tree, leaf, &r);
        // A leaf of a block not laid out at this width holds old lines.
        bool current = leaf->parent == nullptr || leaf->parent->laidOut != 0;
        if (leaves[i].height > 0 && leaf->getPage != nullptr && current) {
            PageHolder* holder = leaf->getPage(leaf->data, r.y0, r.y1);
            if (holder != nullptr && holder->page != nullptr)
                err = draw(data, holder->page, sat(y));
            PageHolder_release(holder);
        }
        y += leaves[i].height;
    }
    Heap_free(leaves);
    return err;
}

}  // namespace

ErrorNumber ChunkTree_visitEvery(ChunkTree* tree, ChunkDrawFn draw, void* data)
{
    return visitLeaves(tree, draw, data, true);
}

ErrorNumber ChunkTree_visitLaidOut(ChunkTree* tree, ChunkDrawFn draw, void* data)
{
    return visitLeaves(tree, draw, data, false);
}

void* ChunkCursor_currentData(const ChunkCursor* cursor)
{
    Guard g(&cursor->tree->lock);
    const ChunkChildren& ch = cursor->block->children;
    return cursor->index < ch.count ? ch.nodes[cursor->index]->data : nullptr;
}

void* ChunkCursor_blockData(const ChunkCursor* cursor)
{
    return cursor->block->data;
}

void ChunkCursor_advance(ChunkCursor* cursor)
{
    ++cursor->index;
}

int ChunkCursor_needsExpand(const ChunkCursor* cursor)
{
    return cursor->block->expanded == 0 ? 1 : 0;
}

ErrorNumber ChunkCursor_addBlock(ChunkCursor* cursor, void* state, ChunkExpandFn expand, ChunkDestroyFn destroy)
{
    return ChunkCursor_placeBlock(cursor, state, expand, destroy, nullptr);
}

ErrorNumber ChunkCursor_placeBlock(ChunkCursor* cursor, void* state, ChunkExpandFn expand, ChunkDestroyFn destroy,
                                   ChunkSameFn same)
{
    return ChunkCursor_placeRest(cursor, state, expand, destroy, same, false);
}

ErrorNumber ChunkCursor_placeRest(ChunkCursor* cursor, void* state, ChunkExpandFn expand, ChunkDestroyFn destroy,
                                  ChunkSameFn same, bool widthBound)
{
    auto* n = static_cast<ChunkNode*>(Heap_calloc(1, sizeof(ChunkNode)));
    if (n == nullptr) {
        if (destroy != nullptr)
            destroy(state);
        return Err_outOfMemory;
    }
    n->kind = ChunkNode_block;
    n->data = state;
    n->expand = expand;
    n->destroy = destroy;
    n->widthBound = widthBound ? 1 : 0;
    return addNode(cursor, n, same);
}

int ChunkCursor_reuseLeaf(ChunkCursor* cursor)
{
    Guard g(&cursor->tree->lock);
    const ChunkChildren& ch = cursor->block->children;
    ChunkNode* n = cursor->index < ch.count ? ch.nodes[cursor->index] : nullptr;
    if (n == nullptr || n->kind != ChunkNode_leaf)
        return 0;
    n->hidden = 0;
    return 1;
}

void ChunkCursor_finish(ChunkCursor* cursor, std::uint32_t count)
{
    Guard g(&cursor->tree->lock);
    const ChunkChildren& ch = cursor->block->children;
    for (std::uint32_t i = count; i < ch.count; ++i)
        hideSubtree(ch.nodes[i], cursor->tree->dropPage);
}

ErrorNumber ChunkCursor_addLeaf(ChunkCursor* cursor, void* chunk, ChunkGetPageFn getPage, ChunkGetRectFn getRect,
                                ChunkDestroyFn destroy)
{
    auto* n = static_cast<ChunkNode*>(Heap_calloc(1, sizeof(ChunkNode)));
    if (n == nullptr) {
        if (destroy != nullptr)
            destroy(chunk);
        return Err_outOfMemory;
    }
    n->kind = ChunkNode_leaf;
    n->data = chunk;
    n->getPage = getPage;
    n->getRect = getRect;
    n->destroy = destroy;
    return addNode(cursor, n);
}
