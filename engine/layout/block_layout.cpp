// Block layout: a block's insets and width, its lines stacked down the page
// with leading, child blocks laid out in turn, vertical margins collapsed,
// page breaks, list markers, the stack guard and the box item behind the
// block's content.
#include <algorithm>
#include <memory>
#include <sched.h>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/float_layout.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/float_pages.h"
#include "engine/layout/background_image.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/embedded.h"
#include "engine/layout/gradient_paint.h"
#include "engine/layout/item_list.h"
#include "engine/layout/line_box.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/table_layout.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/mathutil.h"

namespace {

// The least width a list marker takes.
constexpr std::int32_t markerMinWidth = 12288;
// The largest text indent of a reflowed box that has a background image
// (about 1.57 inches; without one it is a 128th of the width).
constexpr std::int32_t reflowIndentLimit = 103082;

// Suppression bits: the left, right, top and bottom margins with the border
// and padding of that side; mode 16 drops only the top margin.
enum : std::uint32_t {
    Suppress_left = 1,
    Suppress_right = 2,
    Suppress_top = 4,
    Suppress_bottom = 8,
    Suppress_firstChild = 16,
};

std::uintptr_t stackPointer()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

std::uint32_t stackUsed(const LayoutFlow* flow)
{
    std::uint32_t used = PalThread_stackUsed(flow->context->engine);
    if (used != 0)
        return used;
    std::uintptr_t sp = stackPointer();
    return sp < flow->stackStart ? static_cast<std::uint32_t>(flow->stackStart - sp) : 0;
}

// Whether the stack in use is past the guard's figure (Layout_frameScale).
bool tooDeep(const LayoutFlow* flow)
{
    const std::int64_t figure = static_cast<std::int64_t>(Layout_stackLimit) +
                                static_cast<std::int64_t>(flow->openTables) * Layout_frameScale.tableBytes;
    return stackUsed(flow) > std::max<std::int64_t>(figure, 0);
}

// Posts the document notification of a block refused for want of stack.
[[gnu::noinline]] void postTooDeep(LayoutFlow* flow)
{
    EngineContext* ctx = flow->context->engine;
    if (ctx == nullptr || ctx->mainQueue == nullptr)
        return;
    Umo_Notification n{Umo_Notify_boxTooDeep, flow->document, nullptr, 0};
    (void)Umo_postEvent(ctx->mainQueue, &n);
}

std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// A list for a line: the table's spare one when it has one.
ItemList* takeLine(LayoutFlow* flow)
{
    if (TableCarry* carry = flow->tableCarry; carry != nullptr && carry->spareLine != nullptr) {
        ItemList* line = carry->spareLine;
        carry->spareLine = nullptr;
        return line;
    }
    return ItemList_create();
}

// Done with a line's list: its items are freed and, in a table, the list is
// kept as its spare when it can serve as a new one.
void dropLine(LayoutFlow* flow, ItemList* line)
{
    if (line == nullptr)
        return;
    ItemList_freeItems(line);
    TableCarry* carry = flow->tableCarry;
    if (carry != nullptr && carry->spareLine == nullptr && ItemList_isFresh(line))
        carry->spareLine = line;
    else
        ItemList_free(line);
}

// A page break asked for by the content: the context's area callback gives
// the next page and block layout goes on in its context (nothing happens
// where there is no next page, as in a continuous flow).
ErrorNumber breakPage(LayoutFlow* flow, MarginState* margins)
{
    Rect area;
    ErrorNumber e = Layout_nextArea(&flow->context, &area, FloatDirection_left, margins);
    return e == Layout_lineFull ? Err_none : e;
}

bool forcesPage(const LayoutBox* box)
{
    std::uint32_t brk = LayoutBox_getKeyword(box, UmoProp_engine112);
    return brk >= 178 && brk <= 183;
}

// What is laid out into a box's own list (floats, positioned and fixed
// boxes, relative boxes, tables) keeps its blocks in place: the continuous
// view defers only blocks of the chunk's own flow. The deferral comes back
// in the context the flow works in by then (a page break moves it).
struct Undeferred {
    LayoutFlow* flow;
    LayoutContentFn saved;
    explicit Undeferred(LayoutFlow* f) : flow(f), saved(f->context->contentLayout)
    {
        f->context->contentLayout = nullptr;
    }
    ~Undeferred() { flow->context->contentLayout = saved; }
    Undeferred(const Undeferred&) = delete;
    Undeferred& operator=(const Undeferred&) = delete;
};

// What laying out one line of a block gives besides its result.
struct LineResult {
    int consumed;
    ErrorNumber fillResult;
    bool placed;
};

// What a block keeps while its lines and children are laid out. It lives on
// the heap (newBlock): each level of nested blocks keeps only small frames
// on the stack.
struct Block {
    LayoutFlow* flow;
    LayoutBox* box;
    Umo_Node* node;
    InlineCursor* cursor;
    MarginState* margins;
    std::int32_t left, right;        // content insets from the page's left and right
    std::int32_t available;
    std::int32_t indent;
    std::int32_t lineHeight;
    bool lineHeightGiven;  // line-height is a length or a factor (0 too), not normal
    const Umo_LineSpacing* spacing;
    RenderItem* marker;
    std::int32_t markerWidth;
    bool markerInside;
    std::uint32_t direction, textAlign, whiteSpace;
    Rect bounds;                     // content placed on the current page
    std::uint32_t serial;            // the page the bounds belong to
    bool anyLine;
    bool contentOnly;                // a table cell's content: no box item of its own
    bool deferred;                   // continuous view: child blocks went to chunks of their own
    bool resumed;                    // continuous view: the rest of a block cut into line chunks
    bool lineAtBreak;                // the last line ended at the break element the cursor holds next
    std::int32_t above;              // and the height of its content in the chunks before
    ItemList* markerList;            // the list and page the marker waits on (flow->markerOwner)
    std::uint32_t markerSerial;
    bool flat;                       // nested too deep: block-level content laid out in these lines
    bool anchoredPlaced;             // its anchored objects are on a page (the per-line hook ran)
    // From the set-up for the end of the block (beginBlock, finishBlock).
    bool bottomEdge, boxed, tracked;
    bool cut;                        // the continuous view cut the block after a line
    std::int32_t contentTop;
    std::int32_t savedWrap;
    std::int32_t givenHeight;
    std::uint32_t topSerial;
    ItemMark start;                  // where the block's box goes in its page's list: before its content
    LineChunks* chunks;
    OpenBlock open;                  // in a paged flow, while the block is open (flow->openBlocks)
    ListCounter counter;             // the list counter scope it opens
    Rect childBounds;                // of the child block just laid out
    InlineEntry child;               // the entry layoutChildren works on
    bool done;                       // layoutChildren: the content is exhausted
    LineResult line;                 // of the last line laid out
    LayoutContentFn savedContent;    // the deferral held off while a child is laid out
};

// Whether the box's width is a percentage.
bool widthInPercent(const LayoutBox* box)
{
    std::uint32_t type = 0;
    std::intptr_t value[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_width, &type, value);
    return type == UmoType_percent;
}

// Whether the cursor's next entry is a block-level element (left unread).
[[gnu::noinline]] ErrorNumber nextIsBlockLevel(InlineCursor* cursor, bool* blockLevel)
{
    InlineEntry next;
    ERR_TRY(InlineCursor_next(cursor, &next));
    *blockLevel = false;
    if (next.node == nullptr)
        return Err_none;
    *blockLevel = Umo_Node_getType(next.node) == Umo_Node_group && LayoutBox_isBlockLevel(next.box) != 0 &&
                  LayoutBox_getPosition(next.box) != UmoKw_absolute && LayoutBox_getPosition(next.box) != UmoKw_fixed;
    InlineCursor_unget(cursor, &next);
    return Err_none;
}

// The list item whose outside marker waits for this line: the first line of
// the block its content starts with, laid out into the item's own list (not
// a float's or a clipping block's; a relative block's moves into it), or
// that of a page it broke onto.
Block* markerHeir(const Block& b, bool firstLine, bool hasItems)
{
    LayoutFlow* flow = b.flow;
    auto* owner = static_cast<Block*>(flow->markerOwner);
    if (!firstLine || !hasItems || owner == nullptr || owner == &b || owner->marker == nullptr)
        return nullptr;
    ItemList* items = flow->context->items;
    // A relatively positioned block draws into a list of its own that is
    // then moved by its offset into the enclosing one: its lines are the
    // item's content as well (a clipping block's are not).
    ItemList* into = items;
    for (const OpenClip* c = flow->openClips; c != nullptr; c = c->outer)
        if (c->shift != 0 && c->own == into)
            into = c->outerItems;
    const bool samePage = owner->markerSerial == flow->pageSerial;
    if (samePage ? into != owner->markerList
                 : flow->pageContext == nullptr || items != flow->pageContext->items)
        return nullptr;
    return owner;
}

void uniteBounds(Block& b, const Rect* r)
{
    if (b.serial != b.flow->pageSerial) {
        LayoutRect_setEmpty(&b.bounds);
        b.serial = b.flow->pageSerial;
    }
    if (LayoutRect_isSet(r))
        LayoutRect_unite(&b.bounds, r);
}

// The extra space above and below a line of height h.
void leading(const Block& b, std::int32_t h, bool hasText, std::int32_t* above, std::int32_t* below)
{
    *above = *below = 0;
    if (b.spacing != nullptr) {
        if (b.spacing->mode == 0) {
            *above = (b.spacing->value - h) / 2;
            *below = b.spacing->value - h - *above;
        } else if (b.spacing->mode == 1) {
            *below = sat(static_cast<std::int64_t>(h) * b.spacing->value / 100 / 0x10000 - h);
        } else if (b.spacing->mode == 2) {
            std::int32_t extra = std::max(b.spacing->value, h) - h;
            *above = extra / 2;
            *below = extra - *above;
        }
        return;
    }
    if ((b.lineHeight > 0 || b.lineHeightGiven) && hasText) {
        *above = (b.lineHeight - h) / 2;
        *below = b.lineHeight - h - *above;
    }
}

// The text height (ascent and descent) of the block's font.
std::int32_t textHeight(const Block& b, std::int32_t* ascent)
{
    TextStyle style;
    std::int32_t a = 0, d = 0;
    if (TextStyle_fromBox(b.flow->context, b.box, &style) == Err_none)
        TextStyle_metrics(&style, &a, &d);
    *ascent = a;
    return a - d;
}

bool isFlowGroup(Umo_Node* node);

// Whether a box draws anything of its own: a visible border, a background
// colour, a gradient or a background picture.
bool drawsBox(const LayoutBox* box)
{
    for (std::uint32_t id : {UmoProp_borderLeftStyle, UmoProp_borderTopStyle, UmoProp_borderBottomStyle,
                             UmoProp_borderRightStyle}) {
        BorderSide side;
        if (LayoutBox_getBorderSide(&side, box, id) != 0)
            return true;
    }
    if (LayoutBox_getColour(box, UmoProp_backgroundColor, 0).a != 0)
        return true;
    std::uint32_t type = 0;
    LayoutBox_getProperty(box, UmoProp_gradient, &type, nullptr);
    if (type == UmoType_gradient)
        return true;
    std::int32_t picture = 0;
    return LayoutBox_getInteger(box, UmoProp_backgroundImageGroup, &picture) != 0 && picture > 0;
}

// Takes the top and/or bottom border off a box item cut at a page break.
void cutBorder(RenderItem* item, bool top, bool bottom)
{
    if (item->cls != &BoxItem_class)
        return;
    auto* b = reinterpret_cast<BoxItem*>(item);
    if (top)
        b->top = BorderSide{0, b->top.colour, 0};
    if (bottom)
        b->bottom = BorderSide{0, b->bottom.colour, 0};
}

// A block that broke across pages adds its part of its box to each held
// page it left (behind what is there: the block's content and that of the
// blocks inside it), the first part without its bottom border and later
// ones without either; each page's hold drops by one.
ErrorNumber addPieces(LayoutFlow* flow, OpenBlock& open)
{
    ErrorNumber e = Err_none;
    bool first = true;
    for (BlockPiece* p = open.pieces; p != nullptr;) {
        LayoutContext* page = p->page;
        if (e == Err_none && page->items != nullptr && p->top > p->bottom && open.x0 < open.x1) {
            Rect r{open.x0, p->bottom, open.x1, p->top};
            RenderItem* item = nullptr;
            e = Layout_makeBoxItem(flow, open.node, open.box, &r, 0, &item);
            if (item != nullptr) {
                cutBorder(item, !first, true);
                ItemList_prepend(page->items, item);
            }
        }
        if (page->descriptor != nullptr)
            --page->descriptor->hold;
        first = false;
        BlockPiece* next = p->next;
        Heap_free(p);
        p = next;
    }
    open.pieces = nullptr;
    open.tail = &open.pieces;
    return e;
}

// Places the floats the cursor has met before its next in-flow content.
[[gnu::noinline]] ErrorNumber placeFloats(Block& b)
{
    for (;;) {
        // Looking for floats reads the next in-flow entry ahead and puts it
        // back; that must not count as a retry of that entry.
        InlineCursor* c = b.cursor;
        std::int32_t ahead = c->read;
        std::int32_t retries = ahead < c->count ? c->entries[ahead].retries : 0;
        InlineEntry e;
        ERR_TRY(InlineCursor_nextFloat(c, &e));
        if (c->read < c->count && c->read == ahead)
            c->entries[ahead].retries = retries;
        if (e.node == nullptr)
            return Err_none;
        LayoutBox_addRef(e.box);
        ErrorNumber r = Err_none;
        {
            Undeferred keep(b.flow);
            r = Layout_outOfFlowChild(b.flow, e.box, e.node, b.left, b.right, b.margins);
        }
        LayoutBox_release(e.box);
        ERR_TRY(r);
        b.flow->pageEmpty = 0;
    }
}

// Places one line's items at the top of the free area; *placedAny when
// the line took room. Layout_lineFull asks the caller to retry on the next
// page (the stream is rewound).
// The drawings anchored in a block go on the page of its first line,
// placed against that line's start (lineX, and lineTop raised by the
// block's space before) before it is filled, so that the line already
// flows around them. A first line that will not
// fit on the page (by its text height) leaves them for the page it moves
// to.
[[gnu::noinline]] ErrorNumber placeAnchored(Block& b, std::int32_t lineX, std::int32_t lineTop)
{
    LayoutFlow* flow = b.flow;
    if (flow->height > 0 && flow->pageEmpty == 0) {
        std::int32_t ascent = 0;
        const std::int64_t need = std::max(textHeight(b, &ascent), b.lineHeight);
        if (static_cast<std::int64_t>(lineTop) - need < -static_cast<std::int64_t>(flow->height) + flow->pageBottom)
            return Err_none;
    }
    b.anchoredPlaced = true;
    // Placed "from the line", they count from the paragraph's top edge, above
    // its own space before (what of it the pending margin holds).
    std::int32_t spaceBefore = 0;
    if (LayoutBox_getLength(b.box, UmoProp_marginTop, &spaceBefore) == 0 || spaceBefore < 0)
        spaceBefore = 0;
    const std::int32_t top = sat(static_cast<std::int64_t>(lineTop) + std::min(spaceBefore, b.margins->pending));
    return flow->context->anchored(flow, b.node, b.box, lineX, top);
}

[[gnu::noinline]] ErrorNumber layoutLine(Block& b, bool firstLine, int* consumed, ErrorNumber* fillResult, bool* placedAny)
{
    LayoutFlow* flow = b.flow;
    *placedAny = false;
    ERR_TRY(placeFloats(b));
    std::int32_t areaTop = Layout_position(static_cast<std::int64_t>(flow->cursor) - b.margins->pending);
    std::int32_t x0 = b.left;
    std::int32_t x1 = flow->width - b.right;
    if (flow->reflow != 0)
        Layout_reflowBand(flow->width, &x0, &x1);
    if (x1 < x0)
        x1 = x0;
    if (firstLine && !b.anchoredPlaced && flow->context->anchored != nullptr)
        ERR_TRY(placeAnchored(b, x0, areaTop));
    // Floats beside the line narrow it; a line that does not fit beside
    // them moves down to where one of them ends.
    FloatManager* floats = flow->context->floats;
    bool aroundFloats = floats != nullptr && FloatManager_isEmpty(floats) == 0;
    std::int32_t estimate = 0;
    if (aroundFloats) {
        std::int32_t ascent = 0;
        estimate = std::max(textHeight(b, &ascent), b.lineHeight);
    }
    ItemList* line = nullptr;
    std::int32_t start = x0, width = x1 - x0;
    ErrorNumber r = Err_none;
    for (int tries = 0;; ++tries) {
        std::int32_t lx0 = x0, lx1 = x1, lower = areaTop;
        if (aroundFloats) {
            Layout_lineArea(floats, x0, x1, areaTop, estimate, &lx0, &lx1, &lower);
            if (lx1 <= lx0 && lower < areaTop && tries < 1000) {
                areaTop = lower;
                continue;
            }
            if (lx1 <= lx0)
                lx0 = x0, lx1 = x1;
        }
        start = lx0;
        width = lx1 - lx0;
        if (firstLine) {
            std::int32_t indent = std::min(b.indent, width);
            if (b.direction != UmoKw_rtl)
                start += indent;
            width -= indent;
            if (width < 0)
                width = 0;
        }
        line = takeLine(flow);
        if (line == nullptr)
            return Err_outOfMemory;
        InlineCursor_mark(b.cursor);
        r = Line_fill(flow, b.cursor, line, start, width, flow->width, b.direction, b.box, consumed);
        *fillResult = r;
        if (r != Err_none && r != Layout_lineEnded && r != Layout_forcedBreak) {
            dropLine(flow, line);
            return r;
        }
        bool narrowed = lx0 != x0 || lx1 != x1;
        std::int32_t taken = b.direction == UmoKw_rtl ? start + width - flow->context->block.lineEnd
                                                      : flow->context->block.linePosition - start;
        if (narrowed && taken > width && lower < areaTop && tries < 1000 && ItemList_hasItems(line) != 0) {
            // Too narrow beside the floats: try again below the next one.
            dropLine(flow, line);
            line = nullptr;
            InlineCursor_restore(b.cursor);
            *consumed = 0;
            areaTop = lower;
            continue;
        }
        break;
    }
    if (areaTop != flow->cursor - b.margins->pending) {
        Layout_useTo(flow, areaTop);
        MarginState_separate(b.margins);
    }
    bool hasItems = ItemList_hasItems(line) != 0;
    bool withMarker = firstLine && b.marker != nullptr && (hasItems || r == Layout_forcedBreak || r == Layout_lineEnded);
    if (withMarker && !hasItems && r == Layout_lineEnded && !b.markerInside) {
        // White space alone before a block makes no line: an outside marker
        // goes on the block's first line instead.
        bool beforeBlock = false;
        ERR_TRY(nextIsBlockLevel(b.cursor, &beforeBlock));
        withMarker = !beforeBlock;
    }
    if (!hasItems && r != Layout_forcedBreak && !withMarker) {
        dropLine(flow, line);
        return Err_none;
    }
    std::int32_t above = 0, below = 0, blockAscent = 0;
    int allText = 1;
    if (hasItems) {
        LineBox_measure(line, &below, &above, &allText);
    } else {
        std::int32_t h = textHeight(b, &blockAscent);
        above = blockAscent;
        below = h - blockAscent;
    }
    if (withMarker) {
        above = std::max(above, b.marker->box.y1);
        below = std::max(below, -b.marker->box.y0);
    }
    Block* heir = markerHeir(b, firstLine, hasItems);
    if (heir != nullptr) {
        above = std::max(above, heir->marker->box.y1);
        below = std::max(below, -heir->marker->box.y0);
    }
    // Saturated: huge fonts far down a long page must not wrap around.
    std::int32_t h = sat(static_cast<std::int64_t>(above) + below);
    std::int32_t top = 0, bottom = 0;
    leading(b, h, hasItems && allText != 0, &top, &bottom);
    std::int32_t lineHeight = sat(static_cast<std::int64_t>(h) + top + bottom);
    // The line must fit with the leading above it; the leading below may
    // reach past the page's cut.
    if (flow->height > 0 &&
        static_cast<std::int64_t>(areaTop) - top - h < -static_cast<std::int64_t>(flow->height) + flow->pageBottom &&
        flow->pageEmpty == 0) {
        // No room left on this page: the line goes to the next one.
        dropLine(flow, line);
        InlineCursor_restore(b.cursor);
        return Layout_lineFull;
    }
    std::int32_t baseline = sat(static_cast<std::int64_t>(areaTop) - top - above);
    std::int32_t used = b.direction == UmoKw_rtl ? start + width - flow->context->block.lineEnd
                                                 : flow->context->block.linePosition - start;
    std::int32_t shift = Layout_alignOffset(b.textAlign, b.whiteSpace, b.direction, width - used);
    ItemList_move(line, shift, baseline);
    if (withMarker) {
        RenderItem* m = b.marker;
        b.marker = nullptr;
        std::int32_t mw = m->box.x1 - m->box.x0;
        if (b.markerInside)
            m->dx = b.direction == UmoKw_rtl ? start + width : start - b.markerWidth;
        else
            m->dx = b.direction == UmoKw_rtl ? x1 + (b.markerWidth - mw) : x0 - b.markerWidth;
        m->dy = baseline;
        ItemList_append(line, m);
    }
    if (heir != nullptr) {
        // The list item's marker hangs before the item's own start edge.
        RenderItem* m = heir->marker;
        heir->marker = nullptr;
        flow->markerOwner = nullptr;
        std::int32_t mw = m->box.x1 - m->box.x0;
        m->dx = heir->direction == UmoKw_rtl ? heir->available - heir->right + (heir->markerWidth - mw)
                                             : heir->left - heir->markerWidth;
        m->dy = baseline;
        ItemList_append(line, m);
    }
    Rect lineRect{x0, sat(static_cast<std::int64_t>(areaTop) - lineHeight), x1, areaTop};
    MarginState_separate(b.margins);
    Layout_useTo(flow, lineRect.y0);
    uniteBounds(b, &lineRect);
    LayoutRect_unite(&flow->contentBounds, &lineRect);
    // Content wider than the line (a long word, preformatted text) widens
    // what the page must show.
    Rect placedItems;
    ItemList_bounds(line, &placedItems);
    if (LayoutRect_isSet(&placedItems) && placedItems.x1 > lineRect.x1) {
        Rect wide{lineRect.x0, lineRect.y0, placedItems.x1, lineRect.y1};
        LayoutRect_unite(&flow->contentBounds, &wide);
    }
    ItemList_appendEach(flow->context->items, line);
    dropLine(flow, line);
    flow->pageEmpty = 0;
    b.anyLine = true;
    *placedAny = true;
    return Err_none;
}

// After a line: lays out the block-level children that follow and handles
// break elements. *done when the content is over.
// The children that leave the flow or are laid out elsewhere, each out of
// layoutChildren's frame (which every level of nested blocks adds to the
// stack). The entry is b.child; each takes its box's reference for the call.

// A positioned style node: the rest of its group is a box at the position
// it gives.
[[gnu::noinline]] ErrorNumber positionedStyleChild(Block& b)
{
    ERR_TRY(placeFloats(b));
    InlineEntry& e = b.child;
    LayoutBox_addRef(e.box);
    ErrorNumber r = Err_none;
    {
        Undeferred keep(b.flow);
        r = Layout_positionedStyleBox(b.flow, b.cursor, e.box, e.node, b.left, b.right);
    }
    LayoutBox_release(e.box);
    return r;
}

// Fixed-layout content: at positions of its own, from the current line down.
[[gnu::noinline]] ErrorNumber fixedGroupChild(Block& b)
{
    InlineEntry& e = b.child;
    LayoutBox_addRef(e.box);
    ErrorNumber r = Err_none;
    {
        Undeferred keep(b.flow);
        r = Layout_fixedGroup(b.flow, e.node, e.box, b.left, b.flow->cursor - b.margins->pending);
    }
    LayoutBox_release(e.box);
    return r;
}

// Out of flow: placed against its containing rectangle, the flow goes on
// where it was.
[[gnu::noinline]] ErrorNumber outOfFlowChild(Block& b)
{
    InlineEntry& e = b.child;
    LayoutBox_addRef(e.box);
    ErrorNumber r = Err_none;
    {
        Undeferred keep(b.flow);
        r = Layout_outOfFlowChild(b.flow, e.box, e.node, b.left, b.right, b.margins);
    }
    LayoutBox_release(e.box);
    return r;
}

// Continuous view: the block is laid out later, when the view reaches it
// (chunk_builder.cpp); its content insets go with it.
[[gnu::noinline]] ErrorNumber deferredChild(Block& b)
{
    InlineEntry& e = b.child;
    LayoutContext* ctx = b.flow->context;
    RectPoint insets{b.left, b.right};
    LayoutBox_addRef(e.box);
    ErrorNumber r = ctx->contentLayout(ctx, e.box, e.node, &insets);
    LayoutBox_release(e.box);
    ERR_TRY(r);
    b.deferred = true;
    MarginState_separate(b.margins);
    return Err_none;
}

// Lays out the block-level children that come before the next line's
// content; b.done when the content is exhausted.
// A drawing of an Office document that the line deals with, though its
// content is fixed-layout: one in the line (engine property 139 "inline",
// with a width and height of its own), which takes its room there, or,
// outside reflow mode, one anchored to be wrapped around, run over or kept
// clear of, which the line leaves to the block's anchored-object pass.
[[gnu::noinline]] bool lineDrawing(const LayoutFlow* flow, const LayoutBox* box)
{
    const std::uint32_t placement = LayoutBox_getKeyword(box, UmoProp_engine139);
    std::int32_t w = 0, h = 0;
    if (placement == UmoKw_inline)
        return LayoutBox_getLength(box, UmoProp_width, &w) != 0 && LayoutBox_getLength(box, UmoProp_height, &h) != 0;
    return placement != 0 && flow->reflow == 0;
}

// Whether the entry layoutChildren works on is fixed-layout content laid
// out here (out of its frame, which every level of nested blocks adds to
// the stack).
[[gnu::noinline]] bool fixedGroupHere(const Block& b)
{
    return Layout_isFixedGroup(b.child.node, b.child.box) && !lineDrawing(b.flow, b.child.box);
}

// Clear before a child block, with the child's own top margin (which
// clearance keeps above its border): out of the frame of the child loop,
// which every level of nested blocks adds to the stack.
[[gnu::noinline]] ErrorNumber clearBeforeChild(LayoutFlow* flow, const LayoutBox* box, std::uint32_t clear,
                                               std::int32_t leftInset, std::int32_t rightInset, MarginState* margins)
{
    EdgeSet childMargins{};
    (void)LayoutBox_getVerticalEdges(box, &childMargins, nullptr, nullptr,
                                     std::max(flow->width - leftInset - rightInset, 0));
    return Layout_applyClear(flow, clear, margins, childMargins.top, box);
}

ErrorNumber layoutChildren(Block& b, bool beforeFirstLine)
{
    LayoutFlow* flow = b.flow;
    InlineEntry& e = b.child;
    b.done = false;
    for (;;) {
        ERR_TRY(InlineCursor_next(b.cursor, &e));
        if (e.node == nullptr) {
            ERR_TRY(placeFloats(b));
            b.done = true;
            return Err_none;
        }
        if (Layout_isPositionedStyleNode(e.node) && LayoutBox_getKeyword(e.box, UmoProp_engine139) == 0) {
            ERR_TRY(positionedStyleChild(b));
            InlineCursor_compact(b.cursor);
            continue;
        }
        if (Umo_Node_getType(e.node) != Umo_Node_group) {
            InlineCursor_unget(b.cursor, &e);
            return Err_none;
        }
        // Floats met before this child go first.
        InlineCursor_unget(b.cursor, &e);
        ERR_TRY(placeFloats(b));
        ERR_TRY(InlineCursor_next(b.cursor, &e));
        if (b.flat && InlineWalker_flattens(e.box)) {
            // The start or end of a block laid out flat: it only ends the line.
            InlineCursor_compact(b.cursor);
            continue;
        }
        if (fixedGroupHere(b)) {
            ERR_TRY(fixedGroupChild(b));
            InlineCursor_compact(b.cursor);
            continue;
        }
        std::uint32_t position = LayoutBox_getPosition(e.box);
        if (LayoutBox_getKeyword(e.box, UmoProp_engine139) != 0 &&
            (LayoutBox_isBlockLevel(e.box) != 0 || position == UmoKw_absolute)) {
            // An inline fixed box of an Office document: the line places it.
            InlineCursor_unget(b.cursor, &e);
            return Err_none;
        }
        if (position == UmoKw_absolute || position == UmoKw_fixed) {
            ERR_TRY(outOfFlowChild(b));
            InlineCursor_compact(b.cursor);
            continue;
        }
        bool blockLevel = LayoutBox_isBlockLevel(e.box) != 0;
        if (blockLevel) {
            if (forcesPage(e.box) && flow->pageEmpty == 0)
                ERR_TRY(breakPage(flow, b.margins));
            if (std::uint32_t clear = LayoutBox_getKeyword(e.box, UmoProp_clear); clear != 0)
                ERR_TRY(clearBeforeChild(flow, e.box, clear, b.left, b.right, b.margins));
            if (flow->context->contentLayout != nullptr && position != UmoKw_relative) {
                ERR_TRY(deferredChild(b));
                InlineCursor_compact(b.cursor);
                continue;
            }
            LayoutBox_addRef(e.box);
            // What is laid out into the child keeps its blocks in place
            // (Undeferred, kept in b rather than in this frame).
            b.savedContent = flow->context->contentLayout;
            flow->context->contentLayout = nullptr;
            std::uint32_t suppression = beforeFirstLine && !b.anyLine ? std::uint32_t{Suppress_firstChild} : 0u;
            // A list item whose content starts with this block: its outside
            // marker goes on the block's first line.
            const bool offer = b.marker != nullptr && !b.markerInside && !b.anyLine && flow->markerOwner == nullptr;
            if (offer) {
                flow->markerOwner = &b;
                b.markerList = flow->context->items;
                b.markerSerial = flow->pageSerial;
            }
            ErrorNumber r = position == UmoKw_relative
                                ? Layout_relativeChild(flow, e.box, e.node, b.left, b.right, b.givenHeight, b.margins,
                                                       suppression, &b.childBounds)
                                : Layout_child(flow, e.box, e.node, b.left, b.right, b.margins, suppression,
                                               &b.childBounds);
            if (offer && flow->markerOwner == &b)
                flow->markerOwner = nullptr;
            flow->context->contentLayout = b.savedContent;
            LayoutBox_release(e.box);
            ERR_TRY(r);
            uniteBounds(b, &b.childBounds);
            InlineCursor_compact(b.cursor);
            continue;
        }
        std::uint32_t brk = LayoutBox_getKeyword(e.box, UmoProp_engine112);
        if (brk >= 178 && brk <= 184 && !b.lineAtBreak) {
            // A break with no line before it (at the block's start, after a
            // block or after another break) ends a line of its own: an
            // empty line of the line's height.
            InlineCursor_unget(b.cursor, &e);
            return Err_none;
        }
        if (brk >= 178 && brk <= 184) {
            b.lineAtBreak = false;
            // A break element: a page break, or (184) a clear, which moves
            // the next line below the floats on both sides.
            if (brk == 184)
                ERR_TRY(Layout_applyClear(flow, UmoKw_both, b.margins, 0, nullptr));
            if (brk <= 183 && flow->pageEmpty == 0)
                ERR_TRY(breakPage(flow, b.margins));
            InlineCursor_compact(b.cursor);
            return Err_none;
        }
        InlineCursor_unget(b.cursor, &e);
        return Err_none;
    }
}

// The set-up of a block before its lines: margin suppression, insets, text
// indent and line height, the list marker, the top edge and, in a paged
// flow, the open block. Kept out of the line loop, whose frame every nested
// block adds to the stack: what the end of the block needs goes into b.
[[gnu::noinline]] ErrorNumber beginBlock(Block& b, std::uint32_t suppression)
{
    LayoutFlow* flow = b.flow;
    LayoutContext* ctx = flow->context;
    LayoutBlockState& s = ctx->block;
    LayoutBox* box = b.box;
    b.available = flow->width;
    std::int32_t contentWidth = b.available - s.insetLeft - s.insetRight;
    if (contentWidth < 0)
        contentWidth = 0;

    // Margin suppression.
    if (suppression == Suppress_firstChild) {
        // A first child keeps its top margin in a continuous flow, except
        // inside a table when only the built-in sheets set it.
        bool inTable = ctx->inTable != nullptr && *ctx->inTable != 0;
        if (flow->paged != 0 || (inTable && LayoutBox_isOwnAboveLowest(box, UmoProp_marginTop) == 0))
            s.margins.top = 0;
    } else {
        if ((suppression & Suppress_left) != 0)
            s.margins.left = s.borders.left = s.paddings.left = 0;
        if ((suppression & Suppress_right) != 0)
            s.margins.right = s.borders.right = s.paddings.right = 0;
        if ((suppression & Suppress_top) != 0)
            s.margins.top = s.borders.top = s.paddings.top = 0;
        if ((suppression & Suppress_bottom) != 0)
            s.margins.bottom = s.borders.bottom = s.paddings.bottom = 0;
    }
    b.bottomEdge = suppression != 15;

    // Width and insets.
    std::int32_t horizontal = s.borders.left + s.paddings.left + s.borders.right + s.paddings.right;
    bool fixed = (s.blockFlags & BlockFlag_hasWidth) != 0 && s.display != UmoKw_table &&
                 s.display != UmoKw_tableCell &&
                 static_cast<std::int64_t>(s.width) + s.margins.left + s.margins.right <= contentWidth;
    std::int64_t left = static_cast<std::int64_t>(s.insetLeft) + s.margins.left + s.borders.left + s.paddings.left;
    std::int64_t right = static_cast<std::int64_t>(s.insetRight) + s.margins.right + s.borders.right + s.paddings.right;
    const bool reflow = flow->reflow != 0;
    if (reflow)
        left = Layout_reflowLeftInset(left, s.insetLeft, contentWidth);
    if (fixed) {
        std::int64_t inner = std::max<std::int64_t>(static_cast<std::int64_t>(s.width) - horizontal, 0);
        std::int64_t rest = b.available - left - inner;
        std::int64_t free = rest - right;
        if (free > 0 && s.alignment == UmoKw_center)
            left += free / 2;
        else if (free > 0 && s.alignment == UmoKw_right)
            left += free;
        right = b.available - left - inner;
        if (right < 0)
            right = 0;
    } else if ((s.blockFlags & BlockFlag_hasWidth) != 0 && s.display != UmoKw_table &&
               s.display != UmoKw_tableCell && flow->paged == 0 && !reflow && !isFlowGroup(b.node) &&
               !widthInPercent(box)) {
        // Over-constrained: the width stands and the margin at the end of
        // the containing block's direction gives way: the right one, and
        // the block overflows on the right, in a left-to-right block (the
        // block's own direction does not count); the left one in a
        // right-to-left block. The flow's own group, as wide as the view,
        // keeps within its margins, and so does a width in percent ("width:
        // 100%" beside margins, which pages set for browsers that read no
        // other rule): it is fitted.
        std::int64_t inner = std::max<std::int64_t>(static_cast<std::int64_t>(s.width) - horizontal, 0);
        const LayoutBox* around = box->parent;
        if (around != nullptr && LayoutBox_getKeyword(around, UmoProp_direction) == UmoKw_rtl)
            left = b.available - right - inner;
        else
            right = b.available - left - inner;
    } else if (b.available - left - right < 0) {
        std::int64_t keep = static_cast<std::int64_t>(b.available) * 5 / 100;
        right = b.available - left - keep;
    }
    b.left = Layout_position(left);
    b.right = Layout_position(right);
    if (b.available - b.left - b.right < 0)
        b.right = b.available - b.left;

    std::int32_t lineWidth = std::max(b.available - b.left - b.right, 0);
    // The children's percentages of width are of this content width (each
    // line sets its own while it is filled and gives this one back).
    ctx->fullLineWidth = lineWidth;
    b.indent = 0;
    std::int32_t indent = 0;
    if (LayoutBox_getLengthOf(box, UmoProp_textIndent, &indent, lineWidth) != 0)
        b.indent = indent;
    if (reflow)
        b.indent = Layout_reflowIndent(b.indent, b.available, LayoutBox_hasNoBackgroundImage(box) != 0);
    b.lineHeight = LayoutBox_getLineHeight(box);
    {
        std::uint32_t type = 0;
        std::intptr_t value[2] = {0, 0};
        LayoutBox_getProperty(box, UmoProp_lineHeight, &type, value);
        b.lineHeightGiven = type == UmoType_length || type == UmoType_integer;
    }
    std::uint32_t spacingType = 0;
    std::intptr_t spacing[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_lineSpacing, &spacingType, spacing);
    b.spacing = spacingType == UmoType_lineSpacing ? reinterpret_cast<const Umo_LineSpacing*>(spacing[0]) : nullptr;
    b.direction = s.direction == UmoKw_rtl ? UmoKw_rtl : UmoKw_ltr;
    b.textAlign = s.textAlign;
    // A table cell whose width is a length was measured to wrap: "nowrap"
    // inside it wraps as "normal" (the flag goes with the block state).
    std::int32_t cellWidth = 0;
    if (s.display == UmoKw_tableCell && LayoutBox_getLength(box, UmoProp_width, &cellWidth) != 0)
        ctx->flags |= ContextFlag_fixedWidthCell;
    b.whiteSpace = LayoutBox_getKeyword(box, UmoProp_whiteSpace);
    if (b.whiteSpace == UmoKw_nowrap && (ctx->flags & ContextFlag_fixedWidthCell) != 0)
        b.whiteSpace = UmoKw_normal;
    b.savedWrap = ctx->word38;
    ctx->word38 = b.whiteSpace == UmoKw_nowrap ? 0 : 1;

    // The marker of a list item (the rest of a block cut into line chunks
    // makes it only for the room it takes).
    b.marker = nullptr;
    if (s.display == UmoKw_listItem) {
        ERR_TRY(ListMarker_make(ctx, box, &b.marker));
        if (b.marker != nullptr) {
            b.marker->node = b.node;  // the list item's, so style patches find it
            b.markerWidth = std::max(b.marker->box.x1 - b.marker->box.x0, markerMinWidth);
            b.markerInside = LayoutBox_getKeyword(box, UmoProp_listStylePosition) == UmoKw_inside;
            if (b.markerInside) {
                b.indent += b.markerWidth;
            } else if (reflow) {
                // The reflowed page has no room left of the text for the
                // marker to hang in: the text moves in by its width.
                std::int32_t room = std::max(b.available - b.left - b.right, 0);
                std::int32_t grow = std::min(b.markerWidth, room);
                if (b.direction == UmoKw_rtl)
                    b.right += grow;
                else
                    b.left += grow;
            }
        }
        if (b.resumed) {
            LayoutBox_free(b.marker);
            b.marker = nullptr;
        }
    }

    // The top edge.
    MarginState& m = *b.margins;
    std::int32_t collapsed = MarginState_with(&m, s.margins.top);
    std::int32_t boxTop = Layout_position(static_cast<std::int64_t>(flow->cursor) - collapsed);
    std::int32_t contentTop =
        Layout_position(static_cast<std::int64_t>(boxTop) - s.borders.top - s.paddings.top);
    b.topSerial = flow->pageSerial;
    b.start = ItemList_mark(ctx->items);
    if (OpenClip* clip = flow->openClips; clip != nullptr && clip->node == b.node && clip->spanSet == 0) {
        // A clipping block: its padding box, for the clip groups of the
        // pages it breaks across.
        clip->x0 = sat(static_cast<std::int64_t>(b.left) - s.paddings.left);
        clip->x1 = sat(static_cast<std::int64_t>(b.available) - b.right + s.paddings.right);
        clip->top = sat(static_cast<std::int64_t>(contentTop) + s.paddings.top);
        clip->spanSet = 1;
    }
    if (b.resumed) {
        // The top edge went with the block's first chunk.
        boxTop = contentTop = flow->cursor;
    } else if (s.borders.top + s.paddings.top != 0) {
        Layout_useTo(flow, contentTop);
        MarginState_separate(&m);
    } else {
        MarginState_set(&m, s.margins.top);
    }
    LayoutRect_setEmpty(&b.bounds);
    b.serial = flow->pageSerial;
    b.anyLine = b.resumed;
    // The flow's own group has the page as its box; a table cell's content
    // and a block whose children went to chunks have none here.
    const bool isFlow = isFlowGroup(b.node);
    b.boxed = !isFlow && !b.contentOnly;

    // In a paged flow a block that draws a box is open while its content is
    // laid out, so that a page break can hold the page for its part.
    // So is one of a given height: its parts on the pages it leaves count
    // against that height.
    OpenBlock& open = b.open;
    std::int32_t givenHeight = 0;
    if (LayoutBox_getHeight(box, &givenHeight, 1, 0) == 0 || givenHeight < 0)
        givenHeight = 0;
    b.givenHeight = givenHeight;
    const bool draws = b.boxed && drawsBox(box);
    b.tracked = b.boxed && flow->paged != 0 && flow->height > 0 && (draws || givenHeight > 0);
    if (b.tracked) {
        open.draws = draws ? 1 : 0;
        open.node = b.node;
        open.box = box;
        open.x0 = sat(static_cast<std::int64_t>(b.left) - s.paddings.left - s.borders.left);
        open.x1 = sat(static_cast<std::int64_t>(b.available) - b.right + s.paddings.right + s.borders.right);
        open.top = boxTop;
        open.tail = &open.pieces;
        open.outer = flow->openBlocks;
        flow->openBlocks = &open;
    }
    b.contentTop = contentTop;
    b.chunks = flow->lineChunks != nullptr && flow->lineChunks->node == b.node && ctx->contentLayout != nullptr
                   ? flow->lineChunks
                   : nullptr;
    return Err_none;
}

// No room left on the page for a line: the context's area callback gives
// the next page, whose context block layout goes on in. Without one the
// line goes in here regardless.
[[gnu::noinline]] ErrorNumber nextPageForLine(Block& b)
{
    Rect area;
    ErrorNumber e = Layout_nextArea(&b.flow->context, &area, FloatDirection_left, b.margins);
    if (e == Layout_lineFull) {
        b.flow->pageEmpty = 1;
        e = Err_none;
    }
    return e;
}

// Nothing could be taken from the stream: drops the next entry rather than
// loop; b.done when the content is exhausted.
[[gnu::noinline]] ErrorNumber dropStuckEntry(Block& b)
{
    InlineEntry skip;
    ErrorNumber e = InlineCursor_next(b.cursor, &skip);
    b.done = e == Err_none && skip.node == nullptr;
    return e;
}

// The continuous view may cut the block after a placed line: b.cut then.
[[gnu::noinline]] ErrorNumber offerLineCut(Block& b, ErrorNumber fillResult)
{
    LineChunks* chunks = b.chunks;
    int cutHere = 0;
    chunks->hardBreak = fillResult == Layout_forcedBreak ? 1 : 0;
    chunks->above = sat(static_cast<std::int64_t>(b.above) + b.contentTop - b.flow->cursor);
    ErrorNumber e = chunks->cut(chunks, b.flow, b.cursor, &cutHere);
    b.cut = cutHere != 0;
    return e;
}

ErrorNumber finishBlock(Block& b, ErrorNumber e, Rect* out);

// Lays out a block: its lines and, between them, its block-level children
// (each a nested call through Layout_child, so this frame and the few
// under it are what every level of nesting costs of the stack).
ErrorNumber layoutBlock(Block& b, std::uint32_t suppression, Rect* out)
{
    ErrorNumber e = beginBlock(b, suppression);
    if (e != Err_none)
        return e;
    LayoutFlow* flow = b.flow;
    bool firstLine = !b.resumed;
    bool beforeFirst = !b.resumed;
    std::uint32_t rounds = 0;
    std::int32_t stuck = 0;
    // The results of the calls below come back in b: a local whose address
    // is taken costs this frame a slot (several under the sanitizers).
    LineResult& line = b.line;
    for (;;) {
        if (++rounds % 256 == 0)
            sched_yield();
        if (beforeFirst) {
            // Block children before any line get the first-child suppression.
            e = layoutChildren(b, true);
            beforeFirst = false;
            if (e != Err_none || b.done)
                break;
        }
        // Past the float plane the rest of the block is left out, as its
        // later blocks are (Layout_child).
        if (flow->cursor < FloatManager_planeMin)
            break;
        line = LineResult{};
        e = layoutLine(b, firstLine, &line.consumed, &line.fillResult, &line.placed);
        if (e == Layout_lineFull) {
            e = nextPageForLine(b);
            if (e != Err_none)
                break;
            continue;
        }
        if (e != Err_none)
            break;
        if (line.placed)
            firstLine = false;
        b.lineAtBreak = line.fillResult == Layout_forcedBreak;
        InlineCursor_compact(b.cursor);
        if (line.consumed == 0 && !line.placed && line.fillResult == Err_none) {
            // Nothing could be taken: drop the entry rather than loop.
            if (++stuck > 2) {
                e = dropStuckEntry(b);
                if (e != Err_none || b.done)
                    break;
                stuck = 0;
            }
        } else {
            stuck = 0;
        }
        e = layoutChildren(b, false);
        if (e != Err_none || b.done)
            break;
        if (b.chunks != nullptr && line.placed) {
            e = offerLineCut(b, line.fillResult);
            if (e != Err_none || b.cut)
                break;
        }
    }
    return finishBlock(b, e, out);
}

// The end of a block after its lines (e the loop's result): the list
// marker, a given height over further pages, the parts left on earlier
// pages, the bottom edge and the box item.
[[gnu::noinline]] ErrorNumber finishBlock(Block& b, ErrorNumber e, Rect* out)
{
    LayoutFlow* flow = b.flow;
    LayoutBox* box = b.box;
    MarginState& m = *b.margins;
    OpenBlock& open = b.open;
    const std::uint32_t topSerial = b.topSerial;
    const bool tracked = b.tracked, boxed = b.boxed, cut = b.cut;
    std::int32_t contentTop = b.contentTop;
    // A page break moved block layout to the new page's context, which holds
    // this block's state again now that its children are done.
    LayoutContext* ctx = flow->context;
    const LayoutBlockState t = ctx->block;
    ctx->word38 = b.savedWrap;
    if (b.marker != nullptr) {
        // A marker of a list item with no line at all still shows.
        if (e == Err_none) {
            const std::int32_t mw = b.marker->box.x1 - b.marker->box.x0;
            b.marker->dx = b.direction == UmoKw_rtl ? b.available - b.right + (b.markerWidth - mw)
                                                    : b.left - b.markerWidth;
            const std::int32_t top = flow->cursor - m.pending;
            b.marker->dy = top - b.marker->box.y1;
            if (!b.anyLine && !b.deferred && topSerial == flow->pageSerial && b.serial == flow->pageSerial &&
                !LayoutRect_isSet(&b.bounds)) {
                // An item with no content at all: the marker is a line of its
                // own, which the next item's goes below.
                Rect lineRect{b.left, sat(static_cast<std::int64_t>(top) - (b.marker->box.y1 - b.marker->box.y0)),
                              b.available - b.right, top};
                MarginState_separate(&m);
                Layout_useTo(flow, lineRect.y0);
                uniteBounds(b, &lineRect);
                LayoutRect_unite(&flow->contentBounds, &lineRect);
                flow->pageEmpty = 0;
            }
            ItemList_append(ctx->items, b.marker);
        } else {
            LayoutBox_free(b.marker);
        }
        b.marker = nullptr;
    }
    if (e == Err_none && tracked && b.bottomEdge && !cut && b.givenHeight > 0) {
        // A given height that reaches below the page's cut goes on over the
        // next pages, each holding what its room gives of it, however little
        // content the block has (its bottom edge goes on the last).
        for (;;) {
            const bool later = topSerial != flow->pageSerial;
            const std::int64_t top = later ? -static_cast<std::int64_t>(flow->pageTop) : contentTop;
            const std::int64_t shown =
                later ? std::max<std::int64_t>(open.shown - t.borders.top - t.paddings.top, 0) : 0;
            const std::int64_t rest = b.givenHeight - b.above - shown;
            const std::int64_t pageCut = -static_cast<std::int64_t>(flow->height) + flow->pageBottom;
            if (rest <= 0 || top - rest - t.paddings.bottom - t.borders.bottom >= pageCut)
                break;
            // What is pending inside the block ends with its height.
            MarginState_separate(&m);
            Rect area;
            e = Layout_nextArea(&flow->context, &area, FloatDirection_left, &m);
            if (e == Layout_lineFull)
                e = Err_none;
            if (e != Err_none || flow->context == ctx)
                break;
            ctx = flow->context;
        }
    }
    if (tracked) {
        // The parts on the pages left behind are added even when the block
        // stopped early (a pass cut at the pages asked for hands them over).
        flow->openBlocks = open.outer;
        ErrorNumber added = addPieces(flow, open);
        if (e == Err_none)
            e = added;
    }
    if (e != Err_none)
        return e;
    if (cut) {
        // The rest of the block, its bottom edge included, follows in later chunks.
        *out = b.bounds;
        if (b.serial != flow->pageSerial)
            LayoutRect_setEmpty(out);
        return Err_none;
    }

    // The content rectangle on the current page: on a page after the first
    // the box goes on from the page's top, without its top edge.
    if (b.serial != flow->pageSerial)
        LayoutRect_setEmpty(&b.bounds);
    const bool continued = topSerial != flow->pageSerial;
    if (continued)
        contentTop = -flow->pageTop;
    std::int32_t contentBottom = LayoutRect_isSet(&b.bounds) ? std::min(b.bounds.y0, contentTop) : contentTop;
    std::int32_t x0 = b.left, x1 = b.available - b.right;
    if (!b.bottomEdge) {
        // Nothing below the content belongs to this box.
    } else {
        // A given height counts from the block's top: the rest of a block
        // cut into line chunks has what its earlier chunks held above it,
        // and the part of a block broken across pages what the pages before
        // showed of its content (its parts there less its top edge).
        std::int64_t before = b.above;
        if (tracked && continued)
            before += std::max<std::int64_t>(open.shown - t.borders.top - t.paddings.top, 0);
        std::int32_t height = 0;
        if (LayoutBox_getHeight(box, &height, 1, 0) != 0 && (height = sat(height - before)) > 0 &&
            static_cast<std::int64_t>(contentTop) - height < contentBottom) {
            // The box ends at its height: the margins pending inside it
            // (its own top margin when it is empty, its last child's bottom
            // margin) end there too and do not reach the content below.
            contentBottom = Layout_position(static_cast<std::int64_t>(contentTop) - height);
            Layout_useTo(flow, contentBottom);
            MarginState_separate(&m);
            // The box (or its part on a page it went on to) takes the page's
            // room: what follows no longer counts as the page's first
            // content, which goes in whether it fits or not.
            flow->pageEmpty = 0;
        }
        if (m.cleared && m.clearBox == box) {
            // A clearing box that ends with its top margin still adjoining
            // (nothing in it took room): its border stays below the floats
            // and the margins after it count from there.
            Layout_useTo(flow, contentBottom);
            MarginState_separate(&m);
        }
        if (t.borders.bottom + t.paddings.bottom != 0) {
            contentBottom = std::min(contentBottom, Layout_position(static_cast<std::int64_t>(flow->cursor) - m.pending));
            Layout_useTo(flow, Layout_position(static_cast<std::int64_t>(contentBottom) - t.paddings.bottom -
                                               t.borders.bottom));
            MarginState_separate(&m);
        }
        MarginState_set(&m, t.margins.bottom);
    }
    Rect border{sat(static_cast<std::int64_t>(x0) - t.paddings.left - t.borders.left),
                Layout_position(static_cast<std::int64_t>(contentBottom) - t.paddings.bottom - t.borders.bottom),
                sat(static_cast<std::int64_t>(x1) + t.paddings.right + t.borders.right),
                continued ? contentTop
                          : Layout_position(static_cast<std::int64_t>(contentTop) + t.paddings.top + t.borders.top)};
    *out = border;

    // The box item, drawn before the content.
    if (boxed && !b.deferred && !b.resumed) {
        RenderItem* item = nullptr;
        ERR_TRY(Layout_makeBoxItem(flow, b.node, box, &border, 0, &item));
        if (item != nullptr) {
            if (continued)
                cutBorder(item, true, false);
            // Drawn with the boxes of the other blocks of its layer, before
            // their text (ItemList_blockBoxesFirst).
            item->flags |= ItemFlag_blockBox;
            // After what the blocks before it drew, under its own content.
            if (continued)
                ItemList_prepend(ctx->items, item);
            else
                ItemList_insertAt(ctx->items, &b.start, item);
        }
    }
    LayoutRect_unite(&flow->contentBounds, &border);
    return Err_none;
}

struct BlockFree {
    void operator()(Block* b) const { Heap_free(b); }
};
using BlockOwner = std::unique_ptr<Block, BlockFree>;

// A zeroed block record on the heap, not in the frames of the nested calls.
BlockOwner newBlock(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, MarginState* margins)
{
    BlockOwner b(static_cast<Block*>(Heap_calloc(1, sizeof(Block))));
    if (b) {
        b->flow = flow;
        b->box = box;
        b->node = node;
        b->margins = margins;
    }
    return b;
}

// Lays a block out with a cursor of its own. Nesting too deep for the stack
// posts the notification and lays the block's content out flat: its
// block-level descendants go into its own lines, each starting and ending a
// line, with no further nesting, so nothing is left out.
[[gnu::always_inline]] inline ErrorNumber blockGuarded(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, MarginState* margins,
                         std::uint32_t suppression, Rect* bounds, bool contentOnly = false)
{
    const bool deep = tooDeep(flow);
    if (deep)
        postTooDeep(flow);
    LayoutContext* ctx = flow->context;
    Block* b = newBlock(flow, box, node, margins).release();
    if (b == nullptr)
        return Err_outOfMemory;
    // Floats come out of the content stream and are placed beside the lines
    // (a table cell's in the cell's own free space).
    ErrorNumber e = InlineCursor_create(&b->cursor, ctx, node, box, deep ? InlineCursor_flat : 0,
                                        flow->tableCarry != nullptr ? &flow->tableCarry->cursors : nullptr);
    if (e == Err_none) {
        b->cursor->seed = flow->tableCarry != nullptr ? &flow->tableCarry->seed : nullptr;
        b->flat = deep;
        bool scope = LayoutBox_getKeyword(box, UmoProp_counterReset) == UmoKw_listItem;
        if (scope) {
            // A list inside a counted list item drops its vertical edges.
            if (ListCounter_current(ctx) != 0)
                suppression = 12;
            ListCounter_push(&b->counter, ctx);
        }
        b->contentOnly = contentOnly;
        e = layoutBlock(*b, suppression, bounds);
        if (scope)
            ListCounter_pop(flow->context);
        InlineCursor_destroy(b->cursor, flow->tableCarry != nullptr ? &flow->tableCarry->cursors : nullptr);
    }
    Heap_free(b);  // (a plain pointer: an owner would take a slot in this frame)
    return e;
}

// Takes the box item of node out of the list (the first found), or null.
RenderItem* takeBoxItem(ItemList* list, const Umo_Node* node)
{
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        for (RenderItem** link = &l->first; *link != nullptr; link = &(*link)->next) {
            RenderItem* item = *link;
            if (item->cls != &BoxItem_class || item->node != node)
                continue;
            *link = item->next;
            if (l->tail == &item->next)
                l->tail = link;
            item->next = nullptr;
            return item;
        }
    }
    return nullptr;
}

bool isFlowGroup(Umo_Node* node)
{
    return Umo_Node_parentLink(node) != nullptr && Umo_Node_parentLink(Umo_Node_parentLink(node)) == nullptr;
}

// A block whose overflow is hidden. It is laid out into an item list and a
// free space of its own: floats inside stay inside (the block grows to hold
// them when its height is not given) and the floats around it do not reach
// in (it sits beside them, or below them when the room beside them is
// narrower than its content can be). Its content, floats and positioned
// boxes inside included, then goes between the markers of a clip group cut
// to its padding box, after its box item (background and borders are not
// clipped). A given height holds: what lies below it is cut and the flow
// goes on below the box.
ErrorNumber clippedBlock(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, MarginState* margins,
                         std::uint32_t suppression, Rect* bounds)
{
    LayoutContext* ctx = flow->context;
    LayoutBlockState& s = ctx->block;
    ItemList* outerItems = ctx->items;
    FloatManager* outerFloats = ctx->floats;

    // Beside the floats: the room its margin box needs at least.
    if (outerFloats != nullptr && FloatManager_isEmpty(outerFloats) == 0 && s.floatKeyword != UmoKw_left &&
        s.floatKeyword != UmoKw_right) {
        std::int64_t need = 0;
        if ((s.blockFlags & BlockFlag_hasWidth) != 0) {
            need = s.width;
        } else {
            std::int32_t minimum = 0, maximum = 0;
            ERR_TRY(Layout_measureBlock(flow, node, box, &minimum, &maximum));
            need = static_cast<std::int64_t>(minimum) + s.borders.left + s.borders.right + s.paddings.left +
                   s.paddings.right;
        }
        (void)Layout_besideFloats(flow, sat(std::max<std::int64_t>(need, 1)), s.margins.left, s.margins.right,
                                  &s.insetLeft, &s.insetRight, margins);
    }

    ItemList* own = ItemList_create();
    auto* begin = LayoutItem_new<ClipItem>(&ClipItem_class);
    auto* end = LayoutItem_new<ClipItem>(&ClipItem_class);
    FloatManager* floats = nullptr;
    Rect area = outerFloats != nullptr ? *FloatManager_area(outerFloats)
                                       : Rect{0, FloatManager_planeMin, flow->width, 0};
    ErrorNumber e = own == nullptr || begin == nullptr || end == nullptr ? Err_outOfMemory
                                                                         : FloatManager_create(&area, &floats);
    if (e != Err_none) {
        ItemList_free(own);
        LayoutBox_free(reinterpret_cast<RenderItem*>(begin));
        LayoutBox_free(reinterpret_cast<RenderItem*>(end));
        return e;
    }
    if (outerFloats != nullptr) {
        std::int32_t ml = 0, mr = 0, mt = 0, mb = 0;
        FloatManager_getMargins(outerFloats, &ml, &mr, &mt, &mb);
        FloatManager_setMargins(floats, ml, mr, mt, mb);
    }
    std::int32_t givenHeight = 0;
    bool hasHeight = LayoutBox_getHeight(box, &givenHeight, 1, 0) != 0 && givenHeight >= 0;
    // In a paged flow a block of a given height that a page can hold is not
    // broken: it starts a new page when the rest of this one is too short,
    // and what it cuts off does not make pages of its own. Any other
    // clipping block keeps one clip group per page (float_pages.h).
    bool paged = flow->paged != 0 && flow->height > 0;
    bool whole = false;
    if (paged && hasHeight) {
        std::int64_t need = static_cast<std::int64_t>(MarginState_with(margins, s.margins.top)) + s.borders.top +
                            s.paddings.top + givenHeight + s.paddings.bottom + s.borders.bottom;
        std::int64_t room = static_cast<std::int64_t>(flow->height) - flow->pageTop - flow->pageBottom;
        if (need <= room) {
            whole = true;
            if ((flow->pageEmpty == 0 || flow->cursor < LayoutFlow_freshTop(flow)) &&
                static_cast<std::int64_t>(flow->cursor) - need < -static_cast<std::int64_t>(flow->height) + flow->pageBottom) {
                Rect next;
                e = Layout_nextArea(&flow->context, &next, FloatDirection_left, margins);
                if (e == Layout_lineFull)
                    e = Err_none;
                ctx = flow->context;
                outerItems = ctx->items;
                outerFloats = ctx->floats;
            }
        }
    }
    // A given height is kept as the padding box's: its parts on the pages
    // the block breaks across are cut from that.
    std::int64_t paddingHeight = static_cast<std::int64_t>(s.paddings.top) + givenHeight + s.paddings.bottom;
    OpenClip clip{node, outerItems, outerFloats, own, floats, 0, 0, 0, 0,
                  hasHeight ? sat(std::max<std::int64_t>(paddingHeight, 0)) : -1, 0, flow->openClips, 0, 0, 0, 0};
    const std::uint32_t firstSerial = flow->pageSerial;
    Rect savedBounds = flow->contentBounds;
    std::int32_t savedPaged = flow->paged, savedHeight = flow->height;
    if (e == Err_none) {
        ctx->items = own;
        ctx->floats = floats;
        flow->openClips = &clip;
        if (whole) {
            flow->paged = 0;
            flow->height = 0;
        }
        {
            Undeferred keep(flow);
            e = blockGuarded(flow, box, node, margins, suppression, bounds);
        }
        flow->paged = savedPaged;
        flow->height = savedHeight;
        flow->openClips = clip.outer;
        FloatPages_forgetClip(flow, &clip);
        // A page break may have given the block another list and free space
        // and the enclosing ones of the new page, whose context block layout
        // now works in.
        ctx = flow->context;
        floats = clip.floats;
        outerItems = clip.outerItems;
        outerFloats = clip.outerFloats;
        if (floats != nullptr) {
            ctx->items = outerItems;
            ctx->floats = outerFloats;
        }
    }
    if (e != Err_none || !LayoutRect_isSet(bounds) || floats == nullptr) {
        FloatManager_free(floats);
        ItemList_freeItems(own);
        ItemList_free(own);
        LayoutBox_free(reinterpret_cast<RenderItem*>(begin));
        LayoutBox_free(reinterpret_cast<RenderItem*>(end));
        return e;
    }
    // The block's state as it ended, in the context it ended in.
    const LayoutBlockState t = ctx->block;
    Rect border = *bounds;
    RenderItem* boxItem = takeBoxItem(own, node);
    std::int64_t edgesBelow = static_cast<std::int64_t>(t.paddings.bottom) + t.borders.bottom;
    std::int64_t bottom = border.y0;
    // The part on a later page than the block's first goes on from the
    // page's top without the top border.
    const bool continued = flow->pageSerial != firstSerial;
    const std::int64_t paddingTop = continued ? border.y1 : static_cast<std::int64_t>(border.y1) - t.borders.top;
    if (hasHeight) {
        // The padding box of the given height, less what earlier pages
        // showed of it: the content past it is cut.
        std::int64_t rest = std::max<std::int64_t>(clip.height - clip.consumed, 0);
        bottom = paddingTop - rest - t.borders.bottom;
    } else {
        // The floats inside end inside.
        const Rect* used = nullptr;
        FloatManager_usedBounds(floats, &used);
        if (FloatManager_isEmpty(floats) == 0 && used->x0 < used->x1)
            bottom = std::min<std::int64_t>(bottom, used->y0 - edgesBelow);
    }
    FloatManager_free(floats);
    if (bottom != border.y0) {
        border.y0 = sat(bottom);
        if (boxItem != nullptr)
            boxItem->box.y0 = border.y0 - boxItem->dy;
        flow->cursor = border.y0;
        *margins = MarginState{0, margins->count, 0, 0};
        MarginState_set(margins, std::max(t.margins.bottom, 0));
    }
    *bounds = border;
    flow->contentBounds = savedBounds;
    LayoutRect_unite(&flow->contentBounds, &border);

    begin->kind = ClipItem_begin;
    begin->active = 1;
    begin->rect = Rect{border.x0 + t.borders.left, border.y0 + t.borders.bottom, border.x1 - t.borders.right,
                       sat(paddingTop)};
    end->kind = ClipItem_end;
    if (boxItem != nullptr)
        ItemList_append(outerItems, boxItem);
    ItemList_append(outerItems, &begin->header);
    ItemList_appendFlat(outerItems, own);
    ItemList_free(own);
    ItemList_append(outerItems, &end->header);
    return Err_none;
}

}  // namespace

std::int32_t Layout_alignOffset(std::uint32_t align, std::uint32_t whiteSpace, std::uint32_t direction,
                                std::int32_t free)
{
    if (free < 0 && whiteSpace != UmoKw_nowrap && whiteSpace != UmoKw_pre)
        return 0;
    if (align == UmoKw_center)
        return direction == UmoKw_rtl ? -(free / 2) : free / 2;
    if (align == UmoKw_left && direction == UmoKw_rtl)
        return -free;
    if (align == UmoKw_right && direction != UmoKw_rtl)
        return free;
    return 0;
}

std::int32_t Layout_reflowIndent(std::int32_t indent, std::int32_t available, bool noBackgroundImage)
{
    std::int32_t limit = noBackgroundImage ? available / 128 : reflowIndentLimit;
    if (indent > limit)
        return limit;
    if (indent >= -682665 && indent < 0)
        return 0;
    return indent;
}

std::int64_t Layout_reflowLeftInset(std::int64_t left, std::int32_t offset, std::int32_t contentWidth)
{
    if (left * 10 > static_cast<std::int64_t>(contentWidth) * 7)
        return offset;
    std::int64_t least = -static_cast<std::int64_t>(contentWidth / 128);
    if (left >= -682665 && left < least)
        return least;
    return left;
}

void Layout_reflowBand(std::int32_t pageWidth, std::int32_t* x0, std::int32_t* x1)
{
    *x0 = std::clamp(*x0, 0, std::max(pageWidth, 0));
    *x1 = std::clamp(*x1, *x0, std::max(pageWidth, *x0));
}

void MarginState_set(MarginState* state, std::int32_t margin)
{
    state->positive = std::max(state->positive, margin);
    state->negative = std::min(state->negative, margin);
    state->pending = MarginState_with(state, 0);
}

std::int32_t MarginState_with(const MarginState* state, std::int32_t margin)
{
    std::int64_t positive = std::max({state->positive, margin, 0});
    std::int64_t negative = std::min({state->negative, margin, 0});
    if (!state->cleared)
        return static_cast<std::int32_t>(positive + negative);
    // The border stays below the floats; it moves further down only when
    // the margins collapsed with those above the clearing box reach further
    // than the clearance did.
    std::int64_t all = std::max<std::int64_t>(positive, state->clearPositive) +
                       std::min<std::int64_t>(negative, state->clearNegative);
    return MathUtil_saturate32(std::max<std::int64_t>(state->clearOwn, state->clearShift + all));
}

void MarginState_separate(MarginState* state)
{
    state->pending = 0;
    state->positive = 0;
    state->negative = 0;
    state->cleared = false;
    ++state->count;
}

void MarginState_clear(MarginState* state, std::int64_t shift, std::int32_t own, const void* box)
{
    const std::int32_t above = state->positive, below = state->negative;
    MarginState_separate(state);
    state->cleared = true;
    state->clearOwn = own;
    state->clearShift = shift;
    state->clearPositive = above;
    state->clearNegative = below;
    state->clearBox = box;
}

void Layout_useTo(LayoutFlow* flow, std::int32_t y)
{
    y = Layout_position(y);
    if (y < flow->cursor)
        flow->cursor = y;
}

namespace {

// A form control, a table or a frameset: out of Layout_child's frame, which
// every level of nested blocks adds to the stack.
[[gnu::noinline]] ErrorNumber otherChild(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::uint32_t display,
                                         std::int32_t leftInset, std::int32_t rightInset, MarginState* margins,
                                         Rect* bounds)
{
    if (display == 175)
        return Layout_formControl(flow, node, box, bounds);
    if (display == UmoKw_table || display == UmoKw_inlineTable) {
        Undeferred keep(flow);
        return Table_layoutBlock(flow, box, node, leftInset, rightInset, margins, bounds);
    }
    RectPoint at{leftInset, flow->cursor}, size{0, 0};
    ErrorNumber e = Layout_frameset(flow, node, box, &at, &size, 0);
    if (e == Err_none) {
        *bounds = Rect{at.x, at.y - size.y, at.x + size.x, at.y};
        Layout_useTo(flow, at.y - size.y);
        flow->pageEmpty = 0;
    }
    return e;
}

}  // namespace

ErrorNumber Layout_child(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                         std::int32_t rightInset, MarginState* margins, std::uint32_t suppression, Rect* bounds)
{
    LayoutRect_setEmpty(bounds);
    LayoutContext* ctx = flow->context;
    ERR_TRY(PalThread_stopRequested(ctx->engine));
    std::uint32_t display = LayoutBox_getKeyword(box, UmoProp_display);
    if (display == 0)
        return Err_none;
    // A flow run down past the float plane (over 20000 inches of content)
    // leaves the rest out: positions further down would not fit 16.16.
    if (flow->cursor < FloatManager_planeMin)
        return Err_none;
    if (flow->reflow != 0 && LayoutBox_isEither(box, UmoProp_position, UmoKw_absolute, UmoKw_fixed) != 0 &&
        LayoutBox_is(box, UmoProp_visibility, UmoKw_hidden) != 0) {
        // The reflowed page lays positioned boxes out in the flow; a hidden
        // one (a menu waiting to pop up) would only leave a gap.
        return Err_none;
    }
    ERR_TRY(LayoutContext_saveBlock(ctx));
    LayoutContext_beginBlock(ctx, nullptr, box);
    ctx->block.insetLeft = leftInset;
    ctx->block.insetRight = rightInset;
    std::int32_t count = margins->count;
    bool collapsesThrough = false;
    ErrorNumber e = Err_none;
    if (display == UmoKw_listItem) {
        std::uint32_t type = LayoutBox_getKeyword(box, UmoProp_listStyleType);
        if (type != UmoKw_disc && type != UmoKw_circle && type != UmoKw_square)
            ListCounter_increment(ctx);
    }
    const bool table = display == UmoKw_table || display == UmoKw_inlineTable;
    // An object group that is a flow of its own (the group of a document
    // view, a child of its document's root) has no line around it to place
    // it: its content is laid out as a block's, where the document it shows
    // takes the group's size.
    const bool objectFlow = display == 173 && box == flow->flowBox;
    bool asBlock = (display != 173 || objectFlow) && display != 175 && display != 171 && display != 172 &&
                   (!table || tooDeep(flow));
    if (display == 173 && !objectFlow) {
        // An object group has nothing of its own here: its content is
        // placed in lines (Layout_objectGroup).
    } else if (!asBlock) {
        e = otherChild(flow, box, node, display, leftInset, rightInset, margins, bounds);
        // A table the stack guard refuses is laid out by the block function
        // (flat, too deep for nesting), so its content is never lost.
        asBlock = table && e == Err_layoutFull;
        if (asBlock)
            e = Err_none;
    }
    if (asBlock) {
        // XXX: the engine's display 170 is laid out as a plain block until
        // the layout of its module exists.
        bool shrink = (ctx->flags & ContextFlag_shrinkToFit) != 0;
        if (display == UmoKw_table)
            ctx->flags &= ~ContextFlag_shrinkToFit;
        bool clipped = (ctx->block.blockFlags & BlockFlag_clips) != 0 && !isFlowGroup(node);
        collapsesThrough = !clipped;
        e = clipped ? clippedBlock(flow, box, node, margins, suppression, bounds)
                    : blockGuarded(flow, box, node, margins, suppression, bounds);
        ctx = flow->context;  // a page break moved block layout to the new page's context
        if (shrink)
            ctx->flags |= ContextFlag_shrinkToFit;
    }
    ctx = flow->context;
    // A child that separated nothing stands between the margins above and
    // below it, except a block with no content, edges or height of its
    // own: the margins above collapse through it with its own.
    if (margins->count == count && !collapsesThrough && ctx->block.position != UmoKw_absolute)
        MarginState_separate(margins);
    ctx->flags &= ~ContextFlag_shrinkToFit;
    LayoutContext_restoreBlock(ctx);
    return e;
}

ErrorNumber Layout_resumeChild(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                               std::int32_t rightInset, InlineCursor* cursor, std::int32_t counter,
                               std::int32_t above, MarginState* margins, Rect* bounds)
{
    LayoutRect_setEmpty(bounds);
    LayoutContext* ctx = flow->context;
    ERR_TRY(PalThread_stopRequested(ctx->engine));
    BlockOwner b = newBlock(flow, box, node, margins);
    if (!b)
        return Err_outOfMemory;
    if (tooDeep(flow)) {
        // Too deep: the rest goes on flat (blockGuarded).
        postTooDeep(flow);
        InlineCursor_setFlat(cursor);
        b->flat = true;
    }
    ERR_TRY(LayoutContext_saveBlock(ctx));
    LayoutContext_beginBlock(ctx, nullptr, box);
    ctx->block.insetLeft = leftInset;
    ctx->block.insetRight = rightInset;
    ListCounter own{};
    bool scope = LayoutBox_getKeyword(box, UmoProp_counterReset) == UmoKw_listItem;
    if (scope)
        ListCounter_push(&own, ctx);
    if (*ctx->counters != nullptr)
        (*ctx->counters)->count = counter;
    b->cursor = cursor;
    b->resumed = true;
    b->above = above;
    ErrorNumber e = layoutBlock(*b, 0, bounds);
    ctx = flow->context;
    if (scope)
        ListCounter_pop(ctx);
    ctx->flags &= ~ContextFlag_shrinkToFit;
    LayoutContext_restoreBlock(ctx);
    return e;
}

bool Layout_stackGuard(LayoutFlow* flow)
{
    if (!tooDeep(flow))
        return false;
    postTooDeep(flow);
    return true;
}

namespace {

// Starts a block with no margins, borders or paddings of its own and no
// given width, between the insets (the block state is saved first; the
// caller restores it).
ErrorNumber beginBareBlock(LayoutContext* ctx, LayoutBox* box, std::int32_t leftInset, std::int32_t rightInset)
{
    ERR_TRY(PalThread_stopRequested(ctx->engine));
    ERR_TRY(LayoutContext_saveBlock(ctx));
    LayoutContext_beginBareBlock(ctx, box);
    LayoutBlockState& s = ctx->block;
    s.blockFlags &= ~static_cast<std::uint32_t>(BlockFlag_hasWidth);
    s.insetLeft = leftInset;
    s.insetRight = rightInset;
    return Err_none;
}

}  // namespace

ErrorNumber Layout_blockContent(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                                std::int32_t rightInset, Rect* bounds)
{
    LayoutRect_setEmpty(bounds);
    LayoutContext* ctx = flow->context;
    ERR_TRY(beginBareBlock(ctx, box, leftInset, rightInset));
    MarginState margins{0, 0};
    ErrorNumber e = blockGuarded(flow, box, node, &margins, 0, bounds, true);
    ctx = flow->context;
    ctx->flags &= ~ContextFlag_shrinkToFit;
    LayoutContext_restoreBlock(ctx);
    return e;
}

ErrorNumber Layout_cursorBlock(LayoutFlow* flow, LayoutBox* box, Umo_Node* scope, InlineCursor* cursor,
                               std::int32_t leftInset, std::int32_t rightInset, Rect* bounds)
{
    LayoutRect_setEmpty(bounds);
    MarginState margins{0, 0};
    BlockOwner b = newBlock(flow, box, scope, &margins);
    if (!b)
        return Err_outOfMemory;
    if (Layout_stackGuard(flow)) {
        // Too deep: the rest goes on flat (blockGuarded).
        InlineCursor_setFlat(cursor);
        b->flat = true;
    }
    LayoutContext* ctx = flow->context;
    ERR_TRY(beginBareBlock(ctx, box, leftInset, rightInset));
    Umo_Node* savedScope = cursor->scope;
    cursor->scope = scope;
    b->cursor = cursor;
    b->contentOnly = true;
    ErrorNumber e = layoutBlock(*b, 0, bounds);
    cursor->scope = savedScope;
    ctx = flow->context;
    ctx->flags &= ~ContextFlag_shrinkToFit;
    LayoutContext_restoreBlock(ctx);
    return e;
}

ErrorNumber Layout_makeBoxItem(LayoutFlow* flow, Umo_Node* node, const LayoutBox* box, const Rect* rect, int pageBox,
                               RenderItem** out)
{
    *out = nullptr;
    BorderSide sides[4];
    const std::uint32_t ids[4] = {UmoProp_borderLeftStyle, UmoProp_borderTopStyle, UmoProp_borderBottomStyle,
                                  UmoProp_borderRightStyle};
    bool anyBorder = false;
    std::int32_t widths[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const bool drawn = LayoutBox_getBorderSide(&sides[i], box, ids[i]) != 0;
        anyBorder |= drawn;
        widths[i] = drawn ? std::max(sides[i].width, 0) : 0;
    }
    Colour bg = LayoutBox_getColour(box, UmoProp_backgroundColor, 0);
    if (pageBox != 0 && bg.a == 0)
        bg = Colour{255, 255, 255, 255};
    // The html element whose colour the canvas took paints it only there.
    if (node != nullptr && node == flow->canvasNode)
        bg = Colour{};
    // A gradient fill (engine property 109) paints instead of the colour;
    // otherwise a background picture (engine property 144) paints over it,
    // inside the padding box.
    std::uint32_t fillType = 0;
    std::intptr_t fill[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_gradient, &fillType, fill);
    const auto* gradient = fillType == UmoType_gradient ? reinterpret_cast<const Umo_Gradient*>(fill[0]) : nullptr;
    Paint picture{Paint_solid, 0};
    int hasPicture = 0;
    if (gradient == nullptr) {
        const Rect inner{rect->x0 + widths[0], rect->y0 + widths[2], rect->x1 - widths[3], rect->y1 - widths[1]};
        const Rect view = BackgroundImage_view(flow);
        ERR_TRY(BackgroundImage_paint(flow->document, box, &inner, &view, LayoutColour_toItem(bg), &picture,
                                      &hasPicture));
    }
    if (!anyBorder && bg.a == 0 && gradient == nullptr && hasPicture == 0) {
        std::int32_t v = 0;
        bool sized = LayoutBox_getLengthOf(box, UmoProp_width, &v, 0x10000) != 0 &&
                     LayoutBox_getLengthOf(box, UmoProp_height, &v, 0x10000) != 0;
        if (!sized || node == nullptr || !Umo_Node_isGroup(node) || Umo_Group_startsWithObject(node))
            return Err_none;
    }
    auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
    if (item == nullptr) {
        if (hasPicture != 0) {
            BoxItem temp{};
            temp.background = picture;
            LayoutItem_freeBackground(&temp);
        }
        return Err_outOfMemory;
    }
    item->left = sides[0];
    item->top = sides[1];
    item->bottom = sides[2];
    item->right = sides[3];
    item->background = hasPicture != 0 ? picture : Paint{Paint_solid, LayoutColour_toItem(bg)};
    if (gradient != nullptr) {
        ErrorNumber e = Gradient_makePaint(&item->background, gradient, rect);
        if (e != Err_none) {
            LayoutBox_free(&item->header);
            return e;
        }
    }
    item->header.node = node;
    item->header.box = *rect;
    if (LayoutBox_isHidden(box, 0, flow->context->hiddenDefault) != 0)
        item->header.flags |= ItemFlag_hidden;
    *out = &item->header;
    return Err_none;
}
