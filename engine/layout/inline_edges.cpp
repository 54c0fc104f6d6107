// Edges and backgrounds of inline elements across line breaks: the start and
// end place holders, the fragments of one line and their box items.
#include "engine/layout/inline_edges.h"

#include <algorithm>
#include <climits>

#include "engine/document/node.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/text_style.h"
#include "platform/heap.h"

struct InlineFragment {
    Umo_Node* node;
    const LayoutBox* box;
    std::int32_t depth;  // inline levels from the element out to its block
    bool start, end;     // the element's start (end) edge lies on this line
    bool content;        // something besides its own edges lies on this line
    std::int32_t x0, x1; // extent on the line (after finishing)
    std::int32_t dy;
    bool dySet;
};

struct InlineMember {
    std::uint32_t fragment;
    RenderItem* item;
    bool ownEdge;  // the fragment's own start or end place holder
};

namespace {

// Spacer words kept in the unused border records of its box item.
std::int32_t& spacerMargin(BoxItem* s)
{
    return s->left.width;
}
std::uint32_t& spacerRightSide(BoxItem* s)
{
    return s->right.style;
}
std::uint32_t& spacerEnd(BoxItem* s)
{
    return s->top.style;
}

bool isSpacer(const RenderItem* item)
{
    return LayoutItem_is(item, &BoxItem_class) &&
           reinterpret_cast<const BoxItem*>(item)->creator == BoxCreator_inlineSpacer;
}

bool isInFlowInline(const LayoutBox* box)
{
    return LayoutBox_getKeyword(box, UmoProp_display) == UmoKw_inline &&
           LayoutBox_getPosition(box) == UmoKw_static &&
           LayoutBox_isEither(box, UmoProp_float, UmoKw_left, UmoKw_right) == 0;
}

bool isRtl(const LayoutBox* box)
{
    return LayoutBox_getKeyword(box, UmoProp_direction) == UmoKw_rtl;
}

// Inline levels above an item whose edges reach it, and the most a
// fragment's depth counts. Only hostile pages nest deeper; without the bound
// every line would cost its items times their depth squared.
constexpr std::int32_t k_maxInlineLevels = 100;

std::int32_t depthOf(const LayoutBox* box)
{
    std::int32_t d = 0;
    for (const LayoutBox* b = box; b != nullptr && d < k_maxInlineLevels && isInFlowInline(b); b = b->parent)
        ++d;
    return d;
}

template <typename T>
ErrorNumber grow(T** array, std::uint32_t* capacity, std::uint32_t count)
{
    if (count < *capacity)
        return Err_none;
    std::uint32_t grown = *capacity == 0 ? 8 : *capacity * 2;
    if (grown > 0x100000)
        return Err_outOfMemory;
    auto* p = static_cast<T*>(Heap_realloc(*array, grown * sizeof(T)));
    if (p == nullptr)
        return Err_outOfMemory;
    *array = p;
    *capacity = grown;
    return Err_none;
}

ErrorNumber fragmentOf(InlineFragments* f, Umo_Node* node, const LayoutBox* box, std::uint32_t* index)
{
    // Latest first: an item's ancestors were mostly just looked up for the
    // item before it.
    for (std::uint32_t i = f->count; i-- > 0;) {
        if (f->fragments[i].node == node) {
            *index = i;
            return Err_none;
        }
    }
    ERR_TRY(grow(&f->fragments, &f->capacity, f->count));
    f->fragments[f->count] = InlineFragment{node, box, depthOf(box), false, false, false, 0, 0, 0, false};
    *index = f->count++;
    return Err_none;
}

ErrorNumber addMember(InlineFragments* f, std::uint32_t fragment, RenderItem* item, bool ownEdge)
{
    ERR_TRY(grow(&f->members, &f->memberCapacity, f->memberCount));
    f->members[f->memberCount++] = InlineMember{fragment, item, ownEdge};
    return Err_none;
}

// What of each fragment's element lies on the line: its start edge, its
// end edge, content besides them.
void markFragments(InlineFragments* f)
{
    for (std::uint32_t i = 0; i < f->count; ++i)
        f->fragments[i].start = f->fragments[i].end = f->fragments[i].content = false;
    for (std::uint32_t i = 0; i < f->memberCount; ++i) {
        const InlineMember& m = f->members[i];
        InlineFragment& fr = f->fragments[m.fragment];
        if (!m.ownEdge)
            fr.content = true;
        else if (spacerEnd(reinterpret_cast<BoxItem*>(m.item)) != 0)
            fr.end = true;
        else
            fr.start = true;
    }
}

// The part of a member's item that the fragment covers, in line positions.
void memberExtent(const InlineMember& m, std::int32_t* x0, std::int32_t* x1)
{
    const RenderItem* item = m.item;
    *x0 = item->dx + item->box.x0;
    *x1 = item->dx + item->box.x1;
    if (!m.ownEdge)
        return;
    // The margin lies outside the element's box.
    auto* s = reinterpret_cast<BoxItem*>(const_cast<RenderItem*>(item));
    if (spacerRightSide(s) != 0)
        *x1 -= spacerMargin(s);
    else
        *x0 += spacerMargin(s);
}

// Unlinks every spacer from the line and frees it.
void removeSpacers(ItemList* line)
{
    for (ItemLayer* layer = line->first; layer != nullptr; layer = layer->next) {
        RenderItem** link = &layer->first;
        RenderItem* last = nullptr;
        while (*link != nullptr) {
            RenderItem* item = *link;
            if (isSpacer(item)) {
                *link = item->next;
                item->next = nullptr;
                LayoutBox_free(item);
                continue;
            }
            last = item;
            link = &item->next;
        }
        layer->tail = last != nullptr ? &last->next : &layer->first;
    }
}

void dropSides(BoxItem* item, bool left, bool right)
{
    if (!left)
        item->left = BorderSide{0, 0, 0};
    if (!right)
        item->right = BorderSide{0, 0, 0};
}

}  // namespace

namespace {

// The values an inline box's edges are read from. Border widths and colours
// are read only for a side whose style is set.
constexpr std::uint32_t edgeIds[] = {
    UmoProp_backgroundColor,   UmoProp_gradient,        UmoProp_borderTopStyle, UmoProp_borderRightStyle,
    UmoProp_borderBottomStyle, UmoProp_borderLeftStyle, UmoProp_marginLeft,     UmoProp_marginRight,
    UmoProp_paddingTop,        UmoProp_paddingRight,    UmoProp_paddingBottom,  UmoProp_paddingLeft,
};

// Whether the box's own background, border, margins or padding (see
// edgeIds) set it off from its line.
bool ownEdges(const LayoutBox* box)
{
    if (LayoutBox_getColour(box, UmoProp_backgroundColor, 0).a != 0)
        return true;
    std::uint32_t type = 0;
    LayoutBox_getProperty(box, UmoProp_gradient, &type, nullptr);
    if (type == UmoType_gradient)
        return true;
    // Most inline elements have no border: its style is read first, its
    // width and colour only for a side that has one.
    for (std::uint32_t side : {UmoProp_borderTopStyle, UmoProp_borderRightStyle, UmoProp_borderBottomStyle,
                               UmoProp_borderLeftStyle}) {
        BorderSide s;
        if (LayoutBox_getBorderStyle(box, side) != 0 && LayoutBox_getBorderSide(&s, box, side) != 0)
            return true;
    }
    for (std::uint32_t id : {UmoProp_marginLeft, UmoProp_marginRight, UmoProp_paddingTop, UmoProp_paddingRight,
                             UmoProp_paddingBottom, UmoProp_paddingLeft}) {
        std::int32_t v = 0;
        if (LayoutBox_getLengthOf(box, id, &v, 0x10000) != 0 && v != 0)
            return true;
    }
    return false;
}

// Whether every value the edges are read from is the engine default's
// (the very slot): the answer is then the default box's. Most inline
// elements (links, emphasis, code) set none of them, and a line asks about
// each of its items and each of their levels.
bool defaultEdgeValues(const LayoutBox* box)
{
    const LayoutBox* d = LayoutBox_defaults();
    if (box->overrideRule != nullptr)
        return false;
    for (std::uint32_t id : edgeIds) {
        if (box->slots[id] != d->slots[id])
            return false;
    }
    return true;
}

}  // namespace

int InlineEdges_has(const LayoutBox* box)
{
    if (box == nullptr || !isInFlowInline(box))
        return 0;
    static const bool defaultHas = ownEdges(LayoutBox_defaults());
    if (!defaultHas && defaultEdgeValues(box))
        return 0;
    return ownEdges(box) ? 1 : 0;
}

void InlineEdges_halfLeading(const LayoutBox* box, std::int32_t height, std::int32_t* above, std::int32_t* below)
{
    *above = *below = 0;
    if (box == nullptr || !isInFlowInline(box))
        return;
    std::int64_t extra = static_cast<std::int64_t>(LayoutBox_getLineHeight(box)) - height;
    if (extra <= 0 || extra > INT32_MAX / 2)
        return;
    *above = static_cast<std::int32_t>(extra / 2);
    *below = static_cast<std::int32_t>(extra - extra / 2);
}

ErrorNumber InlineEdges_spacer(Umo_Node* element, const LayoutBox* box, int end, std::int32_t base,
                               RenderItem** out, std::int32_t* width)
{
    *out = nullptr;
    *width = 0;
    EdgeSet margins{}, borders{}, paddings{};
    (void)LayoutBox_getHorizontalEdges(box, &margins, &borders, &paddings, base);
    bool right = isRtl(box) != (end != 0);
    std::int32_t margin = right ? margins.right : margins.left;
    std::int64_t w = static_cast<std::int64_t>(margin) + (right ? borders.right + paddings.right
                                                                : borders.left + paddings.left);
    if (w <= 0 || w > INT32_MAX / 4)
        return Err_none;
    auto* s = LayoutItem_new<BoxItem>(&BoxItem_class);
    if (s == nullptr)
        return Err_outOfMemory;
    s->creator = BoxCreator_inlineSpacer;
    s->header.node = element;
    s->header.flags |= ItemFlag_hidden;
    s->header.box = Rect{0, 0, static_cast<std::int32_t>(w), 0};
    spacerMargin(s) = std::max(margin, 0);
    spacerRightSide(s) = right ? 1 : 0;
    spacerEnd(s) = end != 0 ? 1 : 0;
    *out = &s->header;
    *width = static_cast<std::int32_t>(w);
    return Err_none;
}

ErrorNumber InlineFragments_add(InlineFragments* f, RenderItem* item, Umo_Node* element, const LayoutBox* box)
{
    bool spacer = isSpacer(item);
    bool first = true;
    for (std::int32_t level = 0; level < k_maxInlineLevels && element != nullptr && box != nullptr &&
                                 Umo_Node_isGroup(element) && isInFlowInline(box);
         ++level, element = Umo_Node_parentLink(element), box = box->parent, first = false) {
        bool ownEdge = spacer && first;
        if (!ownEdge && InlineEdges_has(box) == 0)
            continue;
        std::uint32_t index = 0;
        ERR_TRY(fragmentOf(f, element, box, &index));
        ERR_TRY(addMember(f, index, item, ownEdge));
    }
    return Err_none;
}

ErrorNumber InlineFragments_finish(InlineFragments* f, LayoutFlow* flow, ItemList* line, std::int32_t base)
{
    if (f->count == 0) {
        removeSpacers(line);
        return Err_none;
    }
    markFragments(f);
    for (std::uint32_t i = 0; i < f->count; ++i) {
        f->fragments[i].x0 = INT32_MAX;
        f->fragments[i].x1 = INT32_MIN;
    }
    for (std::uint32_t i = 0; i < f->memberCount; ++i) {
        const InlineMember& m = f->members[i];
        InlineFragment& fr = f->fragments[m.fragment];
        std::int32_t x0 = 0, x1 = 0;
        memberExtent(m, &x0, &x1);
        fr.x0 = std::min(fr.x0, x0);
        fr.x1 = std::max(fr.x1, x1);
        if (!m.ownEdge && !isSpacer(m.item) && !fr.dySet) {
            fr.dy = m.item->dy;
            fr.dySet = true;
        }
    }
    // Outer elements are drawn first: the chain below ends up innermost
    // first, and each is put in front of the line in that order.
    std::stable_sort(f->fragments, f->fragments + f->count, [](const InlineFragment& a, const InlineFragment& b) {
        return a.depth < b.depth;
    });
    RenderItem* made = nullptr;
    ErrorNumber e = Err_none;
    for (std::uint32_t i = 0; i < f->count && e == Err_none; ++i) {
        InlineFragment& fr = f->fragments[i];
        // An edge without content (content pushed to the next line, or a
        // block in between) shows nothing, unless it is the whole element.
        if ((!fr.content && !(fr.start && fr.end)) || fr.x0 > fr.x1)
            continue;
        EdgeSet margins{}, borders{}, paddings{};
        (void)LayoutBox_getVerticalEdges(fr.box, &margins, &borders, &paddings, base);
        TextStyle style;
        e = TextStyle_fromBox(flow->context, fr.box, &style);
        if (e != Err_none)
            break;
        std::int32_t ascent = 0, descent = 0;
        TextStyle_metrics(&style, &ascent, &descent);
        // The element's text box, grown to its line height, within its
        // paddings and borders.
        std::int32_t above = 0, below = 0;
        InlineEdges_halfLeading(fr.box, ascent - descent, &above, &below);
        Rect r{fr.x0, descent - below - paddings.bottom - borders.bottom, fr.x1,
               ascent + above + paddings.top + borders.top};
        RenderItem* item = nullptr;
        e = Layout_makeBoxItem(flow, fr.node, fr.box, &r, 0, &item);
        if (e != Err_none || item == nullptr)
            continue;
        auto* boxItem = reinterpret_cast<BoxItem*>(item);
        bool rtl = isRtl(fr.box);
        dropSides(boxItem, rtl ? fr.end : fr.start, rtl ? fr.start : fr.end);
        boxItem->creator = BoxCreator_inlineFragment;
        // Raised or lowered with its content: a background picture placed
        // in the box moves with it.
        ItemList_moveItem(item, 0, fr.dy - item->dy);
        item->next = made;
        made = item;
    }
    removeSpacers(line);
    if (e != Err_none) {
        LayoutItem_freeChain(made);
        return e;
    }
    while (made != nullptr) {
        RenderItem* next = made->next;
        made->next = nullptr;
        ItemList_prepend(line, made);
        made = next;
    }
    return Err_none;
}

void InlineFragments_dropSpacer(InlineFragments* f, ItemList* line, RenderItem* spacer)
{
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < f->memberCount; ++i)
        if (f->members[i].item != spacer)
            f->members[kept++] = f->members[i];
    f->memberCount = kept;
    for (ItemLayer* layer = line->first; layer != nullptr; layer = layer->next) {
        for (RenderItem** link = &layer->first; *link != nullptr; link = &(*link)->next) {
            if (*link != spacer)
                continue;
            *link = spacer->next;
            if (layer->tail == &spacer->next)
                layer->tail = link;
            spacer->next = nullptr;
            LayoutBox_free(spacer);
            return;
        }
    }
}

void InlineFragments_free(InlineFragments* f)
{
    if (f == nullptr)
        return;
    Heap_free(f->fragments);
    Heap_free(f->members);
    *f = InlineFragments{};
}
