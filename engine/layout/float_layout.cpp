// Floats, clear, absolutely positioned and relative boxes.
#include "engine/layout/float_layout.h"

#include <algorithm>

#include "engine/document/node.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/float_pages.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/inline_cursor.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/table_layout.h"
#include "runtime/mathutil.h"

namespace {

bool bounded(std::int32_t y)
{
    return y > FloatManager_planeMin;
}

// The rectangle absolute boxes are placed against: the nearest positioned
// ancestor's, else the page.
Rect containingRect(const LayoutFlow* flow)
{
    if (flow->containingSet != 0)
        return flow->containing;
    return Rect{0, flow->height > 0 ? -flow->height : FloatManager_planeMin, flow->width, 0};
}

// The height of the initial containing block of a flow without a page
// height: the height the flow's box is given (the view's height, which the
// load options give a page's root section), else 0. Percentages of top and
// bottom of a box placed against it are of that height: without it
// "top: -300%" would count as no offset at all and leave a box hidden
// above the page in its place in the flow.
std::int32_t initialContainingHeight(const LayoutFlow* flow)
{
    std::int32_t h = 0;
    if (flow->flowBox == nullptr || LayoutBox_getHeight(flow->flowBox, &h, 0, 0) == 0 || h <= 0)
        return 0;
    return h;
}

// What laying out a box into a private list of its own replaces and
// restores: the page's list and free space, the position on the page and
// the paging (an out-of-flow box is not split across pages).
struct Private {
    LayoutFlow* flow;
    ItemList* items;
    FloatManager* floats;
    std::int32_t cursor, pageEmpty, paged, height, width, fullLineWidth, containingSet;
    Rect contentBounds, contentBox, containing;
    ItemList* list;
    FloatManager* manager;
};

ErrorNumber beginPrivate(Private& p, LayoutFlow* flow, std::int32_t width)
{
    LayoutContext* ctx = flow->context;
    p.flow = flow;
    p.list = ItemList_create();
    Rect area{0, FloatManager_planeMin, width, 0};
    ErrorNumber e = p.list == nullptr ? Err_outOfMemory : FloatManager_create(&area, &p.manager);
    if (e != Err_none) {
        ItemList_free(p.list);
        p.list = nullptr;
        return e;
    }
    p.items = ctx->items;
    p.floats = ctx->floats;
    p.cursor = flow->cursor;
    p.pageEmpty = flow->pageEmpty;
    p.paged = flow->paged;
    p.height = flow->height;
    p.width = flow->width;
    p.fullLineWidth = ctx->fullLineWidth;
    p.contentBounds = flow->contentBounds;
    p.contentBox = ctx->contentBox;
    p.containing = flow->containing;
    p.containingSet = flow->containingSet;
    ctx->items = p.list;
    ctx->floats = p.manager;
    ctx->contentBox = area;
    ctx->fullLineWidth = width;
    flow->cursor = 0;
    flow->pageEmpty = 1;
    flow->paged = 0;
    flow->height = 0;
    flow->width = width;
    ++flow->privateDepth;
    LayoutRect_setEmpty(&flow->contentBounds);
    return Err_none;
}

// Restores the flow; *content gets what the box placed (its own bounds).
void endPrivate(Private& p, Rect* content)
{
    LayoutFlow* flow = p.flow;
    LayoutContext* ctx = flow->context;
    *content = flow->contentBounds;
    ctx->items = p.items;
    ctx->floats = p.floats;
    ctx->contentBox = p.contentBox;
    ctx->fullLineWidth = p.fullLineWidth;
    flow->cursor = p.cursor;
    flow->pageEmpty = p.pageEmpty;
    flow->paged = p.paged;
    flow->height = p.height;
    flow->width = p.width;
    flow->contentBounds = p.contentBounds;
    flow->containing = p.containing;
    flow->containingSet = p.containingSet;
    --flow->privateDepth;
    FloatManager_free(p.manager);
    p.manager = nullptr;
}

void dropPrivateList(Private& p)
{
    if (p.list == nullptr)
        return;
    ItemList_freeItems(p.list);
    ItemList_free(p.list);
    p.list = nullptr;
}

RenderItem* boxItemOf(const ItemList* list, const Umo_Node* node);

// A positioned box with a z-index of its own stacks what is inside it: its
// background and borders go under all of it, boxes of a negative z-index
// included, which the list's layers would otherwise put first.
void stackOwnBox(ItemList* list, const LayoutBox* box, const Umo_Node* node)
{
    if (node == nullptr || LayoutBox_isOwn(box, UmoProp_zIndex) == 0 || LayoutBox_getPosition(box) == UmoKw_static)
        return;
    std::int32_t z = 0;
    if (LayoutBox_getInteger(box, UmoProp_zIndex, &z) == 0)
        return;
    if (RenderItem* item = boxItemOf(list, node); item != nullptr)
        ItemList_putFirst(list, item);
}

// Moves the private list by (dx, dy) and merges it into the page's list in
// the layer of level and z.
ErrorNumber mergeInto(LayoutFlow* flow, Private& p, const LayoutBox* box, const Umo_Node* node, std::int32_t dx,
                      std::int32_t dy, std::int32_t level, std::int32_t z)
{
    ItemList_move(p.list, dx, dy);
    stackOwnBox(p.list, box, node);
    ErrorNumber e = ItemList_setCurrentKey(p.list, level, z);
    if (e == Err_none)
        e = ItemList_merge(flow->context->items, p.list);
    dropPrivateList(p);
    return e;
}

// The box item of node in the list (the background and borders of a box),
// or null.
RenderItem* boxItemOf(const ItemList* list, const Umo_Node* node)
{
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        for (RenderItem* i = l->first; i != nullptr; i = i->next) {
            if (i->cls == &BoxItem_class && i->node == node)
                return i;
        }
    }
    return nullptr;
}

// A float or an absolute box without a given height ends below the floats
// inside it, as a block whose overflow is hidden does: they were placed in
// its private free space (p.manager), whose used bounds reach down to the
// lowest of them. Its border box and box item grow by what they lack;
// edgesBelow is its bottom padding and border.
void holdFloats(Private& p, const LayoutBox* box, const Umo_Node* node, std::int64_t edgesBelow, Rect* border)
{
    std::int32_t height = 0;
    if (LayoutBox_getHeight(box, &height, 1, 0) != 0 && height >= 0)
        return;
    const Rect* used = nullptr;
    FloatManager_usedBounds(p.manager, &used);
    if (FloatManager_isEmpty(p.manager) != 0 || used == nullptr || used->x0 >= used->x1)
        return;
    std::int64_t bottom = static_cast<std::int64_t>(used->y0) - edgesBelow;
    if (bottom >= border->y0)
        return;
    border->y0 = MathUtil_saturate32(bottom);
    if (RenderItem* item = boxItemOf(p.list, node); item != nullptr)
        item->box.y0 = border->y0 - item->dy;
}

std::int32_t zIndexOf(const LayoutBox* box)
{
    std::int32_t z = 0;
    if (LayoutBox_getInteger(box, UmoProp_zIndex, &z) == 0)
        z = 0;
    return z;
}

// The border-box width of a box without a width of its own: its content's
// widest line, at most the room, at least its narrowest unbreakable run.
ErrorNumber shrinkWidth(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t room,
                        const EdgeSet& borders, const EdgeSet& paddings, std::int32_t* out)
{
    std::int32_t minimum = 0, maximum = 0;
    ERR_TRY(Layout_measureBlock(flow, node, box, &minimum, &maximum));
    std::int64_t edges = static_cast<std::int64_t>(borders.left) + borders.right + paddings.left + paddings.right;
    std::int64_t content = std::min<std::int64_t>(std::max<std::int64_t>(minimum, room - edges), maximum);
    *out = MathUtil_saturate32(std::max<std::int64_t>(content, 0) + edges);
    return Err_none;
}

}  // namespace

void PositionedEdges_read(const LayoutBox* box, std::int32_t baseWidth, std::int32_t baseHeight, PositionedEdges* out)
{
    *out = PositionedEdges{};
    auto length = [&](std::uint32_t id, std::int32_t base, std::int32_t* v) {
        return !LayoutBox_is(box, id, UmoKw_auto) && LayoutBox_getLengthOf(box, id, v, base) != 0;
    };
    out->hasLeft = length(UmoProp_left, baseWidth, &out->left);
    out->hasRight = length(UmoProp_right, baseWidth, &out->right);
    out->hasTop = length(UmoProp_top, baseHeight, &out->top);
    out->hasBottom = length(UmoProp_bottom, baseHeight, &out->bottom);
    std::int32_t v = 0;
    out->hasWidth = LayoutBox_getWidth(box, &v, 0, baseWidth) != 0;
    out->width = std::abs(v);
    v = 0;
    // The height is a length by now; the base is the paddings', which are
    // of the width even across.
    out->hasHeight = LayoutBox_getHeight(box, &v, 0, baseWidth) != 0;
    out->height = std::max(v, 0);
    EdgeSet margins{}, borders{}, paddings{};
    (void)LayoutBox_getEdges(box, &margins, &borders, &paddings, baseWidth);
    out->marginLeft = margins.left;
    out->marginRight = margins.right;
    out->marginTop = margins.top;
    out->marginBottom = margins.bottom;
}

void Layout_absoluteRect(const Rect* containing, const Rect* a, const PositionedEdges* e, bool absolute, Rect* out)
{
    std::int64_t mLeft = e->marginLeft, mRight = e->marginRight;
    std::int64_t v = static_cast<std::int64_t>(e->marginTop) + e->marginBottom;
    std::int64_t h = e->height;
    if (!absolute) {
        Rect r = *a;
        if (e->hasWidth)
            r.x1 = MathUtil_saturate32(r.x0 + static_cast<std::int64_t>(e->width) + std::max<std::int64_t>(mLeft, 0) +
                                       std::max<std::int64_t>(mRight, 0));
        if (e->hasHeight)
            r.y0 = MathUtil_saturate32(r.y1 - v - h);
        *out = r;
        return;
    }
    std::int64_t x0 = containing->x0, x1 = containing->x1, y0 = containing->y0, y1 = containing->y1;
    if (mLeft < 0) {
        x0 += mLeft;
        mLeft = 0;
    }
    if (mRight < 0) {
        x1 -= mRight;
        mRight = 0;
    }
    std::int64_t hm = mLeft + mRight;
    // Vertically.
    if (!e->hasTop) {
        y1 = a->y1;
        if (e->hasHeight) {
            if (e->hasBottom && bounded(static_cast<std::int32_t>(y0))) {
                y0 += e->bottom;
                y1 = y0 + v + h;
            } else {
                y0 = y1 - v - h;
            }
        } else if (e->hasBottom && bounded(static_cast<std::int32_t>(y0))) {
            y0 += e->bottom;
        }
    } else {
        y1 -= e->top;
        if (e->hasHeight)
            y0 = y1 - v - h;
        else if (e->hasBottom && bounded(static_cast<std::int32_t>(y0)))
            y0 += e->bottom;
    }
    if (y0 >= y1)
        y0 = y1 - v - 1;
    // Horizontally.
    std::int64_t nx0 = e->hasLeft ? x0 + e->left : a->x0;
    std::int64_t nx1 = e->hasRight ? x1 : a->x1;
    if (e->hasLeft) {
        if (e->hasWidth)
            nx1 = nx0 + e->width + hm;
        else if (e->hasRight)
            nx1 = x1 - e->right;
    } else if (e->hasWidth && e->hasRight) {
        nx1 = x1 - e->right;
        nx0 = nx1 - e->width - hm;
    } else if (e->hasWidth) {
        nx1 = nx0 + e->width + hm;
    } else if (e->hasRight) {
        nx1 = x1 - e->right;
    }
    if (nx0 > nx1)
        nx1 = nx0 + hm + 1;
    *out = Rect{MathUtil_saturate32(nx0), MathUtil_saturate32(y0), MathUtil_saturate32(nx1), MathUtil_saturate32(y1)};
}

ErrorNumber Layout_placeFloat(FloatManager* m, bool rightSide, std::int32_t x0, std::int32_t x1, std::int32_t top,
                              std::int32_t w, std::int32_t h, bool needTall, Rect* out)
{
    if (top < FloatManager_planeMax) {
        Rect above{FloatManager_planeMin, top, FloatManager_planeMax, FloatManager_planeMax};
        ERR_TRY(FloatManager_occupy(m, &above));
    }
    const Rect* r = nullptr;
    bool found = false;
    Rect place{};
    if (w <= 0) {
        // A margin box of no width across (negative margins pull the float
        // back): it needs no room and goes beside the floats of its side
        // at its top; where no free space reaches that top, floats fill
        // the line and it goes at the block's right edge (the far end of
        // left floats, where a right float starts).
        std::int32_t edge = x1;
        bool any = false;
        for (FloatManager_first(m, &r, rightSide ? FloatDirection_right : FloatDirection_left); r != nullptr;
             FloatManager_next(m, &r)) {
            std::int32_t cx0 = std::max(r->x0, x0), cx1 = std::min(r->x1, x1);
            if (cx1 <= cx0 || r->y0 >= top || r->y1 < top)
                continue;
            edge = !any ? (rightSide ? cx1 : cx0) : rightSide ? std::max(edge, cx1) : std::min(edge, cx0);
            any = true;
        }
        std::int32_t px = rightSide ? MathUtil_saturate32(static_cast<std::int64_t>(edge) - w) : edge;
        place = Rect{px, MathUtil_saturate32(static_cast<std::int64_t>(top) - h),
                     MathUtil_saturate32(static_cast<std::int64_t>(px) + w), top};
        found = true;
    }
    // The first area wide enough; failing that (a float wider than the
    // block) the first one that spans the whole block, which the float
    // overflows on its far side.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (FloatManager_first(m, &r, rightSide ? FloatDirection_right : FloatDirection_left); r != nullptr;
             FloatManager_next(m, &r)) {
            std::int32_t cx0 = std::max(r->x0, x0), cx1 = std::min(r->x1, x1);
            std::int32_t cy1 = std::min(r->y1, top);
            bool wide = pass == 0 ? static_cast<std::int64_t>(cx1) - cx0 >= w : cx0 == x0 && cx1 == x1;
            bool tall = !needTall || static_cast<std::int64_t>(cy1) - r->y0 >= h;
            if (!wide || !tall || cy1 <= r->y0)
                continue;
            std::int32_t px = rightSide ? MathUtil_saturate32(static_cast<std::int64_t>(cx1) - w) : cx0;
            place = Rect{px, MathUtil_saturate32(static_cast<std::int64_t>(cy1) - h),
                         MathUtil_saturate32(static_cast<std::int64_t>(px) + w), cy1};
            found = true;
            break;
        }
    }
    if (!found)
        return Err_layoutFull;
    Rect band = rightSide ? Rect{place.x0, place.y0, FloatManager_planeMax, FloatManager_planeMax}
                          : Rect{FloatManager_planeMin, place.y0, place.x1, FloatManager_planeMax};
    if (band.x0 < band.x1 && band.y0 < band.y1)
        ERR_TRY(FloatManager_occupy(m, &band));
    *out = place;
    return Err_none;
}

std::int32_t Layout_clearTop(FloatManager* m, std::uint32_t side, std::int32_t top)
{
    const Rect* area = FloatManager_area(m);
    bool left = side != UmoKw_right;
    bool right = side != UmoKw_left;
    const Rect* r = nullptr;
    std::int32_t best = FloatManager_planeMin;
    for (FloatManager_first(m, &r, FloatDirection_left); r != nullptr; FloatManager_next(m, &r)) {
        if ((left && r->x0 > area->x0) || (right && r->x1 < area->x1))
            continue;
        best = std::max(best, std::min(r->y1, top));
    }
    return best == FloatManager_planeMin ? top : best;
}

void Layout_lineArea(FloatManager* m, std::int32_t x0, std::int32_t x1, std::int32_t top, std::int32_t height,
                     std::int32_t* areaX0, std::int32_t* areaX1, std::int32_t* lower)
{
    *areaX0 = x0;
    *areaX1 = x0;
    *lower = top;
    std::int32_t bottom = MathUtil_saturate32(static_cast<std::int64_t>(top) - std::max(height, 1));
    std::int64_t best = -1;
    std::int32_t next = FloatManager_planeMin;
    const Rect* r = nullptr;
    for (FloatManager_first(m, &r, FloatDirection_left); r != nullptr; FloatManager_next(m, &r)) {
        std::int32_t cx0 = std::max(r->x0, x0), cx1 = std::min(r->x1, x1);
        // Free space wholly above the band (ending at its top or higher)
        // does not reach it.
        if (cx1 <= cx0 || r->y0 >= top)
            continue;
        if (r->y1 < top) {
            next = std::max(next, r->y1);
            continue;
        }
        if (r->y0 > bottom) {
            // The free run ends inside the band: below its end the space changes.
            next = std::max(next, std::min(r->y0, top - 1));
            continue;
        }
        if (cx1 - cx0 > best) {
            best = cx1 - cx0;
            *areaX0 = cx0;
            *areaX1 = cx1;
        }
    }
    if (next != FloatManager_planeMin && next < top)
        *lower = next;
}

ErrorNumber Layout_applyClear(LayoutFlow* flow, std::uint32_t side, MarginState* margins, std::int32_t topMargin,
                              const LayoutBox* box)
{
    // A float on that side still waits for room on a later page: the
    // context's area callback moves on to the next page, where it goes
    // first. Every new page takes at least part of the first waiting
    // float, so the pages run out of waiting floats on that side.
    while (FloatPages_waitsOnSide(flow, side)) {
        Rect area;
        ErrorNumber e = Layout_nextArea(&flow->context, &area, FloatDirection_left, margins);
        if (e == Layout_lineFull)
            break;
        ERR_TRY(e);
    }
    FloatManager* m = flow->context->floats;
    if (m == nullptr || FloatManager_isEmpty(m) != 0)
        return Err_none;
    // Where the box's top border would be without clear: its top margin
    // collapsed with the margins pending above it. Already below the floats,
    // it stays there and the margins collapse as usual.
    std::int32_t top =
        MathUtil_saturate32(static_cast<std::int64_t>(flow->cursor) - MarginState_with(margins, topMargin));
    std::int32_t y = Layout_clearTop(m, side, top);
    if (y >= top)
        return Err_none;
    // Clearance: the top border goes just below the floats and the margins
    // above no longer collapse with the box's own, which the box then puts
    // above its border, out of the space beside the floats.
    const std::int32_t before = flow->cursor;
    Layout_useTo(flow, MathUtil_saturate32(static_cast<std::int64_t>(y) + topMargin));
    if (box != nullptr)
        MarginState_clear(margins, static_cast<std::int64_t>(flow->cursor) - before, topMargin, box);
    else
        MarginState_separate(margins);
    return Err_none;
}

ErrorNumber Layout_outOfFlowChild(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                                  std::int32_t rightInset, const MarginState* margins)
{
    LayoutContext* ctx = flow->context;
    if (LayoutBox_getKeyword(box, UmoProp_display) == 0)
        return Err_none;
    std::uint32_t position = LayoutBox_getPosition(box);
    bool absolute = position == UmoKw_absolute || position == UmoKw_fixed;
    bool rightSide = LayoutBox_getKeyword(box, UmoProp_float) == UmoKw_right;
    std::int32_t bx0 = leftInset;
    std::int32_t bx1 = std::max(flow->width - rightInset, bx0);
    std::int32_t top = flow->cursor - margins->pending;
    Rect containing = containingRect(flow);
    // A fixed box is placed against the view (the initial containing block),
    // not against a positioned ancestor. Inside a box being laid out into a
    // list of its own, whose place on the page is not known yet, the
    // nearest containing rectangle stands in.
    const bool againstView = LayoutBox_getKeyword(box, UmoProp_position) == UmoKw_fixed && flow->privateDepth == 0;
    if (againstView)
        containing = Rect{0, flow->height > 0 ? -flow->height : FloatManager_planeMin, flow->width, 0};
    std::int32_t room = bx1 - bx0;
    // The box's own percentages (width, margins, paddings) are of its
    // containing block: the positioned ancestor's padding box for an
    // absolute box, the block it floats in for a float.
    const std::int32_t ownWidthBase =
        absolute ? MathUtil_saturate32(static_cast<std::int64_t>(containing.x1) - containing.x0) : room;

    EdgeSet m{}, borders{}, paddings{};
    (void)LayoutBox_getEdges(box, &m, &borders, &paddings, ownWidthBase);
    PositionedEdges edges;
    Rect rect{};
    std::int32_t marginWidth = 0;
    // A float's margin box across, which negative margins narrow (to 0 or
    // less: a float pulled back over the float before it), and its border
    // box's width.
    std::int32_t outerWidth = 0, borderWidth = 0;
    if (absolute) {
        std::int32_t baseHeight = bounded(containing.y0) ? containing.y1 - containing.y0 : 0;
        if (baseHeight == 0 && (flow->containingSet == 0 || againstView))
            baseHeight = initialContainingHeight(flow);
        PositionedEdges_read(box, containing.x1 - containing.x0, baseHeight, &edges);
        Rect a{bx0, FloatManager_planeMin, bx1, top};
        Layout_absoluteRect(&containing, &a, &edges, true, &rect);
        marginWidth = rect.x1 - rect.x0;
        if (!edges.hasWidth && !(edges.hasLeft && edges.hasRight)) {
            // Shrink to fit: as wide as the content wants, at most the room
            // the rectangle gives; with only right given the box keeps to
            // the right edge.
            std::int32_t outer = std::max(m.left, 0) + std::max(m.right, 0);
            std::int32_t w = 0;
            ERR_TRY(shrinkWidth(flow, box, node, MathUtil_saturate32(static_cast<std::int64_t>(marginWidth) - outer),
                                borders, paddings, &w));
            std::int32_t shrunk = MathUtil_saturate32(static_cast<std::int64_t>(w) + outer);
            if (shrunk < marginWidth) {
                if (!edges.hasLeft && edges.hasRight)
                    rect.x0 = MathUtil_saturate32(static_cast<std::int64_t>(rect.x1) - shrunk);
                else
                    rect.x1 = MathUtil_saturate32(static_cast<std::int64_t>(rect.x0) + shrunk);
                marginWidth = shrunk;
            }
        }
    } else {
        std::int32_t w = 0;
        if (LayoutBox_getWidth(box, &w, 0, room) != 0)
            w = std::abs(w);
        else
            ERR_TRY(shrinkWidth(flow, box, node, room - std::max(m.left, 0) - std::max(m.right, 0), borders,
                                paddings, &w));
        marginWidth = MathUtil_saturate32(static_cast<std::int64_t>(w) + std::max(m.left, 0) + std::max(m.right, 0));
        outerWidth = MathUtil_saturate32(static_cast<std::int64_t>(w) + m.left + m.right);
        borderWidth = w;
        if (LayoutBox_getKeyword(box, UmoProp_clear) != 0) {
            FloatManager* fm = ctx->floats;
            if (fm != nullptr && FloatManager_isEmpty(fm) == 0)
                top = Layout_clearTop(fm, LayoutBox_getKeyword(box, UmoProp_clear), top);
        }
    }

    // Lay the box out at the origin of a list of its own.
    Private p{};
    ERR_TRY(beginPrivate(p, flow, std::max(marginWidth, 1)));
    if (absolute) {
        // What is positioned inside it is placed against its padding box:
        // inside its margins and borders (the list's origin is the margin
        // box's top left corner).
        const std::int64_t inTop = static_cast<std::int64_t>(m.top) + borders.top;
        const std::int64_t inBottom = static_cast<std::int64_t>(m.bottom) + borders.bottom;
        const std::int32_t x0 = Layout_position(static_cast<std::int64_t>(m.left) + borders.left);
        const std::int32_t x1 =
            std::max(x0, Layout_position(static_cast<std::int64_t>(marginWidth) - m.right - borders.right));
        const std::int32_t y1 = Layout_position(-inTop);
        const std::int32_t y0 =
            bounded(rect.y0)
                ? std::min(y1, Layout_position(static_cast<std::int64_t>(rect.y0) - rect.y1 + inBottom))
                : FloatManager_planeMin;
        flow->containing = Rect{x0, y0, x1, y1};
        flow->containingSet = 1;
    }
    MarginState own{0, 0};
    Rect border;
    // Laid out in a list as wide as its margin box, the box still takes its
    // own percentages of its containing block.
    const LayoutBox* ownBox = ctx->ownBox;
    std::int32_t ownBase = ctx->ownBase;
    ctx->ownBox = box;
    ctx->ownBase = ownWidthBase;
    ErrorNumber e = Layout_child(flow, box, node, 0, 0, &own, 0, &border);
    ctx->ownBox = ownBox;
    ctx->ownBase = ownBase;
    if (e == Err_none && LayoutRect_isSet(&border))
        holdFloats(p, box, node, paddings.bottom + borders.bottom, &border);
    Rect content;
    endPrivate(p, &content);
    if (e != Err_none || !LayoutRect_isSet(&border)) {
        dropPrivateList(p);
        return e;
    }
    // The margin box: from the origin down to the border box's bottom and
    // its bottom margin.
    std::int32_t height = MathUtil_saturate32(-(static_cast<std::int64_t>(border.y0) - std::max(m.bottom, 0)));

    if (absolute) {
        std::int32_t dx = rect.x0;
        std::int32_t dy = rect.y1;
        std::int32_t wanted = bounded(rect.y0) ? rect.y1 - rect.y0 : 0;
        if (!edges.hasHeight && edges.hasTop && edges.hasBottom && wanted > height) {
            // Spanning from top to bottom: the box grows to the span.
            if (RenderItem* item = boxItemOf(p.list, node); item != nullptr)
                item->box.y0 -= wanted - height;
            height = wanted;
        } else if (!edges.hasTop && edges.hasBottom && !edges.hasHeight && bounded(rect.y0)) {
            dy = rect.y0 + height;
        }
        if (flow->paged != 0 && flow->height > 0) {
            // A page of fixed height: what reaches below its bottom goes on
            // at the top of the next pages.
            std::int32_t depth = height;
            if (LayoutRect_isSet(&content))
                depth = std::max(depth, MathUtil_saturate32(-static_cast<std::int64_t>(content.y0)));
            if (static_cast<std::int64_t>(dy) - depth < -static_cast<std::int64_t>(flow->height) + flow->pageBottom) {
                ItemList* list = p.list;
                p.list = nullptr;
                return FloatPages_placeBox(flow, list, dx, dy, depth, zIndexOf(box));
            }
        }
        if (LayoutRect_isSet(&content)) {
            // Boxes nested deep at extreme offsets: a box moves no further
            // than keeps what it holds within the positions' range.
            auto keep = [](std::int32_t d, std::int32_t lo, std::int32_t hi) {
                std::int64_t v = std::max<std::int64_t>(d, -static_cast<std::int64_t>(Layout_farthest) - lo);
                return static_cast<std::int32_t>(std::min<std::int64_t>(v, Layout_farthest - static_cast<std::int64_t>(hi)));
            };
            dx = keep(dx, content.x0, content.x1);
            dy = keep(dy, content.y0, content.y1);
        }
        Rect placed{dx, Layout_position(static_cast<std::int64_t>(dy) - height),
                    Layout_position(static_cast<std::int64_t>(dx) + marginWidth), dy};
        if (LayoutRect_isSet(&content)) {
            Rect moved{content.x0 + dx, content.y0 + dy, content.x1 + dx, content.y1 + dy};
            LayoutRect_unite(&placed, &moved);
        }
        LayoutRect_unite(&flow->contentBounds, &placed);
        return mergeInto(flow, p, box, node, dx, dy, 2, zIndexOf(box));
    }

    FloatManager* fm = ctx->floats;
    if (fm != nullptr && flow->paged != 0 && flow->height > 0) {
        // A page of fixed height: what does not fit waits for the next page.
        ItemList* list = p.list;
        p.list = nullptr;
        return FloatPages_place(flow, list, rightSide, bx0, bx1, top, marginWidth, height);
    }
    Rect placed{};
    e = fm != nullptr ? Layout_placeFloat(fm, rightSide, bx0, bx1, top, outerWidth, height, flow->height > 0, &placed)
                      : Err_layoutFull;
    if (e == Err_layoutFull) {
        // No room in the free space: the float goes at the current position
        // and overflows.
        e = Err_none;
        std::int32_t px = rightSide ? MathUtil_saturate32(static_cast<std::int64_t>(bx1) - outerWidth) : bx0;
        placed = Rect{px, top - height, MathUtil_saturate32(static_cast<std::int64_t>(px) + outerWidth), top};
        if (fm != nullptr) {
            Rect band = rightSide ? Rect{placed.x0, placed.y0, FloatManager_planeMax, FloatManager_planeMax}
                                  : Rect{FloatManager_planeMin, placed.y0, placed.x1, FloatManager_planeMax};
            e = FloatManager_occupy(fm, &band);
        }
    }
    if (e != Err_none) {
        dropPrivateList(p);
        return e;
    }
    // The list holds the border box at its left margin from the origin,
    // which is the margin box's left edge: where a negative margin pulls
    // the float, it is drawn outside the margin box.
    const std::int32_t originX = placed.x0;
    const std::int32_t borderX0 = MathUtil_saturate32(static_cast<std::int64_t>(originX) + m.left);
    placed =
        Rect{std::min(placed.x0, borderX0), placed.y0,
             std::max(placed.x1, MathUtil_saturate32(static_cast<std::int64_t>(borderX0) + borderWidth)), placed.y1};
    LayoutRect_unite(&flow->contentBounds, &placed);
    if (LayoutBox_getPosition(box) == UmoKw_relative) {
        // A relatively positioned float: what it draws is shifted by its
        // offsets, the room it takes stays where it was placed, and it is
        // drawn among the positioned boxes by its z-index.
        PositionedEdges offsets;
        PositionedEdges_read(box, room, 0, &offsets);
        std::int32_t dx = offsets.hasLeft ? offsets.left : offsets.hasRight ? -offsets.right : 0;
        std::int32_t dy = offsets.hasTop ? -offsets.top : offsets.hasBottom ? offsets.bottom : 0;
        Rect moved{MathUtil_saturate32(static_cast<std::int64_t>(placed.x0) + dx),
                   MathUtil_saturate32(static_cast<std::int64_t>(placed.y0) + dy),
                   MathUtil_saturate32(static_cast<std::int64_t>(placed.x1) + dx),
                   MathUtil_saturate32(static_cast<std::int64_t>(placed.y1) + dy)};
        LayoutRect_unite(&flow->contentBounds, &moved);
        return mergeInto(flow, p, box, node, MathUtil_saturate32(static_cast<std::int64_t>(originX) + dx), moved.y1, 2,
                         zIndexOf(box));
    }
    return mergeInto(flow, p, box, node, originX, placed.y1, 1, 0);
}

ErrorNumber Layout_relativeChild(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                                 std::int32_t rightInset, std::int32_t containingHeight, MarginState* margins,
                                 std::uint32_t suppression, Rect* bounds)
{
    LayoutContext* ctx = flow->context;
    PositionedEdges edges;
    PositionedEdges_read(box, flow->width - leftInset - rightInset, std::max(containingHeight, 0), &edges);
    std::int32_t dx = edges.hasLeft ? edges.left : edges.hasRight ? -edges.right : 0;
    std::int32_t dy = edges.hasTop ? -edges.top : edges.hasBottom ? edges.bottom : 0;
    // The box is the containing rectangle of absolute boxes inside it.
    Rect savedContaining = flow->containing;
    std::int32_t savedSet = flow->containingSet;
    std::int32_t top = flow->cursor - MarginState_with(margins, edges.marginTop);
    // A given width gives its right edge (where automatic margins put the
    // box), a given height its bottom, so that an absolute box inside with
    // only a right or bottom offset sits that far inside them (without a
    // height it stays at its place in the flow).
    std::int32_t x0 = leftInset + std::max(edges.marginLeft, 0);
    std::int32_t x1 = flow->width - rightInset - std::max(edges.marginRight, 0);
    if (edges.hasWidth && edges.width > 0 && edges.width < static_cast<std::int64_t>(x1) - x0) {
        std::int32_t free = x1 - x0 - edges.width;
        if (LayoutBox_is(box, UmoProp_marginLeft, UmoKw_auto) != 0)
            x0 += LayoutBox_is(box, UmoProp_marginRight, UmoKw_auto) != 0 ? free / 2 : free;
        x1 = x0 + edges.width;
    }
    std::int32_t bottom = edges.hasHeight && edges.height > 0
                              ? MathUtil_saturate32(static_cast<std::int64_t>(top) - edges.height)
                              : FloatManager_planeMin;
    // Absolute boxes inside are placed against its padding box, inside its
    // borders.
    EdgeSet borders{};
    (void)LayoutBox_getEdges(box, nullptr, &borders, nullptr, LayoutBox_noBase);
    x0 = MathUtil_saturate32(static_cast<std::int64_t>(x0) + borders.left);
    x1 = std::max(x0, MathUtil_saturate32(static_cast<std::int64_t>(x1) - borders.right));
    const std::int32_t innerTop = MathUtil_saturate32(static_cast<std::int64_t>(top) - borders.top);
    if (bottom != FloatManager_planeMin)
        bottom = std::min(innerTop, MathUtil_saturate32(static_cast<std::int64_t>(bottom) + borders.bottom));
    flow->containing = Rect{x0, bottom, x1, innerTop};
    flow->containingSet = 1;
    ItemList* list = ItemList_create();
    if (list == nullptr)
        return Err_outOfMemory;
    // Shifted content goes into a list of its own, shifted into the page's
    // after layout, and so does a box with a z-index of its own, which the
    // list's key places among the positioned boxes (an unshifted one too:
    // a sibling of lower z-index is drawn under it). In a paged flow it
    // breaks across pages as any block does: each page's part is shifted
    // into that page (float_pages.h).
    OpenClip shift{};
    shift.own = list;
    shift.outerItems = ctx->items;
    shift.outerFloats = ctx->floats;
    shift.floats = ctx->floats;
    shift.height = -1;
    shift.outer = flow->openClips;
    shift.shift = 1;
    shift.dx = dx;
    shift.dy = dy;
    shift.z = zIndexOf(box);
    bool shifted = dx != 0 || dy != 0 || shift.z != 0;
    std::int32_t pageTop = flow->pageTop, pageBottom = flow->pageBottom;
    if (shifted) {
        ctx->items = list;
        flow->openClips = &shift;
        // Each page's part is shifted after it is laid out: a box shifted
        // down breaks higher by the shift, one shifted up starts its later
        // pages lower by it, so that no part is shifted off its page.
        std::int64_t extra = dy < 0 ? -static_cast<std::int64_t>(dy) : dy;
        std::int64_t room = static_cast<std::int64_t>(flow->height) - pageTop - pageBottom;
        if (flow->paged != 0 && flow->height > 0 && room - extra >= flow->height / 10) {
            if (dy < 0)
                flow->pageBottom = MathUtil_saturate32(pageBottom + extra);
            else
                flow->pageTop = MathUtil_saturate32(pageTop + extra);
        }
    }
    ErrorNumber e = Layout_child(flow, box, node, leftInset, rightInset, margins, suppression, bounds);
    flow->pageTop = pageTop;
    flow->pageBottom = pageBottom;
    flow->containing = savedContaining;
    flow->containingSet = savedSet;
    if (!shifted) {
        ItemList_free(list);
        return e;
    }
    flow->openClips = shift.outer;
    FloatPages_forgetClip(flow, &shift);
    // A page break may have given the box the enclosing list of a new page,
    // whose context block layout now works in.
    ItemList* pageItems = shift.outerItems;
    ctx = flow->context;
    ctx->items = pageItems;
    if (e == Err_none) {
        ItemList_move(list, dx, dy);
        stackOwnBox(list, box, node);
        e = ItemList_setCurrentKey(list, 2, zIndexOf(box));
        if (e == Err_none)
            e = ItemList_merge(pageItems, list);
        if (LayoutRect_isSet(bounds)) {
            Rect moved{bounds->x0 + dx, bounds->y0 + dy, bounds->x1 + dx, bounds->y1 + dy};
            LayoutRect_unite(&flow->contentBounds, &moved);
        }
    }
    ItemList_freeItems(list);
    ItemList_free(list);
    return e;
}

bool Layout_besideFloats(LayoutFlow* flow, std::int32_t need, std::int32_t marginLeft, std::int32_t marginRight,
                         std::int32_t* leftInset, std::int32_t* rightInset, MarginState* margins)
{
    FloatManager* m = flow->context->floats;
    if (m == nullptr || FloatManager_isEmpty(m) != 0)
        return false;
    const std::int32_t mLeft = std::max(marginLeft, 0), mRight = std::max(marginRight, 0);
    const std::int32_t x0 = *leftInset;
    const std::int32_t x1 = std::max(MathUtil_saturate32(static_cast<std::int64_t>(flow->width) - *rightInset), x0);
    // The border box's span where its margins put it.
    const std::int32_t bx0 = std::min(MathUtil_saturate32(static_cast<std::int64_t>(x0) + mLeft), x1);
    const std::int32_t bx1 = std::max(MathUtil_saturate32(static_cast<std::int64_t>(x1) - mRight), bx0);
    std::int32_t start = MathUtil_saturate32(static_cast<std::int64_t>(flow->cursor) - margins->pending);
    std::int32_t top = start;
    std::int32_t ax0 = bx0, ax1 = bx1;
    for (int tries = 0;; ++tries) {
        std::int32_t lower = top;
        Layout_lineArea(m, bx0, bx1, top, 1, &ax0, &ax1, &lower);
        bool whole = ax0 <= bx0 && ax1 >= bx1;
        if (whole || (ax1 > ax0 && static_cast<std::int64_t>(ax1) - ax0 >= need))
            break;
        if (lower >= top || tries >= 1000) {
            // Nothing wide enough lies lower down among the floats: below
            // all of them the whole span is free.
            top = Layout_clearTop(m, UmoKw_both, top);
            ax0 = bx0;
            ax1 = bx1;
            break;
        }
        top = lower;
    }
    bool narrowed = ax0 != bx0 || ax1 != bx1;
    if (top < start) {
        Layout_useTo(flow, top);
        MarginState_separate(margins);
    }
    if (narrowed) {
        // The margins stay outside the free run the border box got.
        *leftInset = MathUtil_saturate32(static_cast<std::int64_t>(ax0) - mLeft);
        *rightInset = MathUtil_saturate32(static_cast<std::int64_t>(flow->width) - ax1 - mRight);
    }
    return narrowed || top < start;
}

bool Layout_isPositionedStyleNode(Umo_Node* node)
{
    if (node == nullptr || Umo_Node_getType(node) != Umo_Node_style || Umo_Node_parentLink(node) == nullptr)
        return false;
    const Umo_PropertyValue* p = Umo_Node_propertyPayload(node);
    return p != nullptr && p->id == UmoProp_position && (p->type == UmoKw_absolute || p->type == UmoType_pair);
}

namespace {

// A length of a style node's value: lengths as they are, percentages of base.
bool styleLength(const Umo_PropertyValue* p, std::int32_t base, std::int32_t* out)
{
    if (p->type == UmoType_length || p->type == UmoType_inches) {
        *out = static_cast<std::int32_t>(p->data[0]);
        return true;
    }
    if (p->type == UmoType_percent) {
        *out = MathUtil_saturate32(static_cast<std::int64_t>(base) * static_cast<std::int32_t>(p->data[0]) /
                                   (100 * 65536));
        return true;
    }
    return false;
}

// Takes every entry of the cursor inside scope.
ErrorNumber skipScope(InlineCursor* cursor, Umo_Node* scope)
{
    Umo_Node* saved = cursor->scope;
    cursor->scope = scope;
    ErrorNumber e = Err_none;
    for (std::uint32_t n = 0; e == Err_none; ++n) {
        InlineEntry entry;
        e = InlineCursor_next(cursor, &entry);
        if (e != Err_none || entry.node == nullptr)
            break;
        if (n % 256 == 255)
            InlineCursor_compact(cursor);
    }
    // The floats of the skipped content are skipped with it (those before
    // it were placed before the box was met).
    if (cursor->floatRead < cursor->read)
        cursor->floatRead = cursor->read;
    cursor->scope = saved;
    return e;
}

}  // namespace

ErrorNumber Layout_positionedStyleBox(LayoutFlow* flow, InlineCursor* cursor, LayoutBox* box, Umo_Node* node,
                                      std::int32_t leftInset, std::int32_t rightInset)
{
    (void)rightInset;
    Umo_Node* scope = Umo_Node_parentLink(node);
    const Umo_PropertyValue* position = Umo_Node_propertyPayload(node);
    Rect containing = containingRect(flow);
    std::int32_t baseWidth = MathUtil_saturate32(static_cast<std::int64_t>(containing.x1) - containing.x0);
    std::int32_t baseHeight =
        bounded(containing.y0) ? MathUtil_saturate32(static_cast<std::int64_t>(containing.y1) - containing.y0) : 0;
    bool hasWidth = false, hasHeight = false;
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    // The style nodes that follow give the box.
    for (;;) {
        InlineEntry e;
        ERR_TRY(InlineCursor_next(cursor, &e));
        if (e.node == nullptr)
            break;
        const Umo_PropertyValue* p =
            Umo_Node_getType(e.node) == Umo_Node_style && Umo_Node_parentLink(e.node) == scope
                ? Umo_Node_propertyPayload(e.node)
                : nullptr;
        std::int32_t v = 0;
        if (p == nullptr) {
            InlineCursor_unget(cursor, &e);
            break;
        }
        if (p->id == UmoProp_left && styleLength(p, baseWidth, &v)) {
            left = v;
        } else if (p->id == UmoProp_top && styleLength(p, baseHeight, &v)) {
            top = v;
        } else if (p->id == UmoProp_width && styleLength(p, baseWidth, &v)) {
            hasWidth = true;
            width = v;
        } else if (p->id == UmoProp_height && styleLength(p, baseHeight, &v)) {
            hasHeight = true;
            height = v;
        } else if (p->id != UmoProp_left && p->id != UmoProp_top && p->id != UmoProp_width &&
                   p->id != UmoProp_height) {
            InlineCursor_unget(cursor, &e);
            break;
        }
    }
    if (position->type == UmoType_pair) {
        // Offsets of fixed-layout content: the group's items at their
        // places from the current line.
        ERR_TRY(skipScope(cursor, scope));
        return Layout_fixedGroup(flow, scope, box, leftInset, flow->cursor);
    }
    if ((hasWidth && width <= 0) || (hasHeight && height <= 0))
        return skipScope(cursor, scope);
    std::int64_t x0 = static_cast<std::int64_t>(containing.x0) + left;
    std::int64_t x1 = hasWidth ? x0 + width : std::max<std::int64_t>(containing.x1, x0 + 1);
    std::int32_t y1 = MathUtil_saturate32(static_cast<std::int64_t>(containing.y1) - top);
    std::int32_t boxWidth = MathUtil_saturate32(x1 - x0);
    Private p{};
    ERR_TRY(beginPrivate(p, flow, boxWidth));
    // The box is the containing rectangle of what is positioned inside it.
    flow->containing = Rect{0, hasHeight ? -height : FloatManager_planeMin, boxWidth, 0};
    flow->containingSet = 1;
    Rect border;
    ErrorNumber e = Layout_cursorBlock(flow, box, scope, cursor, 0, 0, &border);
    Rect content;
    endPrivate(p, &content);
    if (e != Err_none) {
        dropPrivateList(p);
        return e;
    }
    Rect placed{MathUtil_saturate32(x0), hasHeight ? MathUtil_saturate32(static_cast<std::int64_t>(y1) - height) : y1,
                MathUtil_saturate32(x1), y1};
    if (LayoutRect_isSet(&content)) {
        Rect moved{MathUtil_saturate32(static_cast<std::int64_t>(content.x0) + x0),
                   MathUtil_saturate32(static_cast<std::int64_t>(content.y0) + y1),
                   MathUtil_saturate32(static_cast<std::int64_t>(content.x1) + x0),
                   MathUtil_saturate32(static_cast<std::int64_t>(content.y1) + y1)};
        LayoutRect_unite(&placed, &moved);
    }
    LayoutRect_unite(&flow->contentBounds, &placed);
    return mergeInto(flow, p, box, nullptr, MathUtil_saturate32(x0), y1, 2, 0);
}
