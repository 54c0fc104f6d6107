// Fixed-layout content: items at the positions their importer computed.
#include "engine/layout/fixed_layout.h"

#include <algorithm>
#include <sched.h>

#include "engine/document/node.h"
#include "engine/layout/embedded.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/gradient_paint.h"
#include "engine/layout/item_list.h"
#include "engine/layout/inline_cursor.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/line_box.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/text_style.h"
#include "engine/render/recorded_paths.h"
#include "engine/render/text_stream.h"
#include "fonts/font_engine.h"
#include "graphics/transform.h"
#include "engine/document/page_list.h"
#include "platform/heap.h"

namespace {

// Paint modes of engine property 125.
enum : std::uint32_t {
    PaintFill = 193,
    PaintGradient = 194,
    PaintStroke = 195,
    PaintFillStroke = 196,
    PaintGradientStroke = 197,
    FillRuleWinding = 198,
};

// Stroke defaults: width 0.01 inch, arrow half width and length.
constexpr std::int32_t defaultStrokeWidth = 655;
constexpr std::int32_t defaultArrowHalf = 3276;
constexpr std::int32_t defaultArrowLength = 6553;

std::uint32_t capCode(std::uint32_t keyword)
{
    switch (keyword) {
    case 202: return 1;
    case 204: return 3;
    case 0: return 0;
    default: return 2;  // square
    }
}

// The six words of an item transform (engine property 134), or false.
bool transformOf(const LayoutBox* box, GfxTransform* out)
{
    std::uint32_t type = 0;
    std::intptr_t value[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_engine134, &type, value);
    if (type != UmoType_block || value[0] == 0)
        return false;
    const auto* w = reinterpret_cast<const std::int32_t*>(value[0]);
    *out = GfxTransform{w[0], w[1], w[2], w[3], w[4], w[5]};
    return true;
}

// A path item with its outline in the same block; the path stays the node's.
ErrorNumber makePathItem(const Umo_Node* node, GfxPath* path, const PathOutline& outline, Paint paint,
                         const LayoutBox* box, int hiddenDefault, EngineContext* ctx, RenderItem** out)
{
    *out = nullptr;
    RenderItem* header = LayoutBox_alloc(&PathItem_class, sizeof(PathOutline));
    if (header == nullptr)
        return Err_outOfMemory;
    auto* item = reinterpret_cast<PathItem*>(header);
    auto* own = reinterpret_cast<PathOutline*>(reinterpret_cast<std::uint8_t*>(header) + sizeof(PathItem));
    *own = outline;
    item->path = path;
    item->outline = own;
    item->paint = paint;
    header->node = const_cast<Umo_Node*>(node);
    if (LayoutBox_isHidden(box, 1, hiddenDefault) != 0)
        header->flags |= ItemFlag_hidden;
    ErrorNumber e = LayoutItem_bounds(ctx, header);
    if (e != Err_none || header->box.x0 > header->box.x1 || header->box.y0 > header->box.y1) {
        LayoutBox_free(header);
        return e;
    }
    *out = header;
    return Err_none;
}

// Clip levels whose bounds limit the content bounds; deeper levels still
// clip what is drawn but limit the bounds as the deepest one kept.
constexpr int k_clipBounds = 16;

struct Builder {
    LayoutFlow* flow;
    ItemList* list;
    Rect* bounds;
    std::int32_t x, y;        // the base point, y downward
    std::int32_t offX, offY;  // the last position pair
    int mode;
    std::uint32_t count;
    int clipDepth;            // clip levels open
    Rect clip[k_clipBounds];  // the bounds in force at each level
};

// The transform words of engine property 134 as the style holds them (they
// live as long as the node's style), or null.
const GfxTransform* styleTransform(const LayoutBox* box)
{
    std::uint32_t type = 0;
    std::intptr_t value[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_engine134, &type, value);
    if (type != UmoType_block || value[0] == 0)
        return nullptr;
    static_assert(sizeof(GfxTransform) == 6 * sizeof(std::int32_t));
    return reinterpret_cast<const GfxTransform*>(value[0]);
}

// A clip-path style node opens a clip level (its path under the box's
// transform at the current position) and keyword 205 closes one.
ErrorNumber clipNode(Builder& b, Umo_Node* node, const LayoutBox* box)
{
    const Umo_PropertyValue* p = Umo_Node_propertyPayload(node);
    if (p == nullptr)
        return Err_none;
    bool pop = p->type == ClipValue_pop;
    if (!pop && (p->id != UmoProp_clipPath || (p->type != UmoType_clipPath && p->type != UmoType_clipPathAlt)))
        return Err_none;
    RectPoint at{b.x + b.offX, -(b.y + b.offY)};
    Rect bounds;
    ERR_TRY(Layout_pushClip(b.flow->context->engine, b.list, node, styleTransform(box), at, &bounds));
    if (pop) {
        if (b.clipDepth > 0)
            --b.clipDepth;
        return Err_none;
    }
    if (b.clipDepth < k_clipBounds) {
        if (!LayoutRect_isSet(&bounds))
            bounds = Rect{0, 0, 0, 0};  // an empty path: nothing inside counts
        if (b.clipDepth > 0)
            Rect_intersect(&bounds, &b.clip[b.clipDepth - 1]);
        b.clip[b.clipDepth] = bounds;
    }
    ++b.clipDepth;
    return Err_none;
}

// Appends a placed item and unites its box, within the clip in force, into
// the content bounds.
void appendPlaced(Builder& b, RenderItem* item)
{
    ItemList_append(b.list, item);
    Rect placed = item->box;
    placed.x0 += item->dx;
    placed.x1 += item->dx;
    placed.y0 += item->dy;
    placed.y1 += item->dy;
    if (b.clipDepth > 0)
        Rect_intersect(&placed, &b.clip[std::min(b.clipDepth, k_clipBounds) - 1]);
    if (placed.x0 <= placed.x1 && placed.y0 <= placed.y1)
        LayoutRect_unite(b.bounds, &placed);
}

// Places an item at the current position (or under the box's transform)
// and appends it.
ErrorNumber place(Builder& b, RenderItem* item, const LayoutBox* box)
{
    item->dx = b.x + b.offX;
    item->dy = -(b.y + b.offY);
    GfxTransform m;
    if (transformOf(box, &m)) {
        m.tx += item->dx;
        m.ty += item->dy;
        item->dx = item->dy = 0;
        ErrorNumber e = LayoutBox_setTransform(b.flow->context->engine, item, &m);
        if (e != Err_none) {
            LayoutBox_free(item);
            return e;
        }
    }
    appendPlaced(b, item);
    return Err_none;
}

// A text node (or a page-number field) at the current position, aligned
// by its box's text-align and vertical-align, under the box's transform.
ErrorNumber textItem(Builder& b, Umo_Node* node, const LayoutBox* box)
{
    InlineEntry entry{};
    entry.box = const_cast<LayoutBox*>(box);
    entry.node = node;
    GfxTransform m{};
    bool transformed = transformOf(box, &m);
    RenderItem* item = nullptr;
    ERR_TRY(TextItem_makeGenerated(b.flow->context, &entry, &item, transformed ? &m : nullptr, b.x + b.offX,
                                   b.y + b.offY));
    if (item != nullptr)
        appendPlaced(b, item);
    return Err_none;
}

ErrorNumber textStreamItem(Builder& b, Umo_Node* node, const LayoutBox* box)
{
    auto* raw = reinterpret_cast<Umo_RawNode*>(node);
    if (raw->length == 0)
        return Err_none;
    LayoutContext* ctx = b.flow->context;
    TextStyle style;
    ERR_TRY(TextStyle_fromBox(ctx, box, &style));
    style.runFlags &= ~static_cast<std::uint32_t>(RunFlag_collapseSpace);
    TextStyleEntry* entry = nullptr;
    ERR_TRY(TextStyleCache_intern(b.flow->cache, &style, &entry));
    auto* item = LayoutItem_new<TextStreamItem>(&TextStream_class);
    if (item == nullptr) {
        TextStyleCache_unref(&entry->font);
        return Err_outOfMemory;
    }
    item->font = &entry->font;
    item->header.flags |= ItemFlag_sharedStyle;
    item->colour = LayoutColour_toItem(LayoutBox_getColour(box, UmoProp_color, 0));
    item->bytes = raw->bytes;
    item->length = raw->length;
    item->header.node = node;
    if (LayoutBox_isHidden(box, 1, ctx->hiddenDefault) != 0)
        item->header.flags |= ItemFlag_hidden;
    ErrorNumber e = LayoutItem_bounds(ctx->engine, &item->header);
    if (e != Err_none || item->header.box.x0 > item->header.box.x1) {
        // A stream that does not read to its end shows nothing.
        LayoutBox_free(&item->header);
        return e == Err_renderBadTextStream ? Err_none : e;
    }
    return place(b, &item->header, box);
}

ErrorNumber recordedPathsItem(Builder& b, Umo_Node* node, const LayoutBox* box)
{
    auto* g = reinterpret_cast<Umo_GraphicItemNode*>(node);
    if (g->item == nullptr || g->item->wordCount == 0)
        return Err_none;
    auto* item = LayoutItem_new<RecordedPathsItem>(&RecordedPaths_class);
    if (item == nullptr)
        return Err_outOfMemory;
    item->body = g->item;
    item->header.node = node;
    if (LayoutBox_isHidden(box, 1, b.flow->context->hiddenDefault) != 0)
        item->header.flags |= ItemFlag_hidden;
    ErrorNumber e = LayoutItem_bounds(b.flow->context->engine, &item->header);
    if (e != Err_none || item->header.box.x0 >= item->header.box.x1) {
        LayoutBox_free(&item->header);
        return e == Err_renderBadRecordedPaths ? Err_none : e;
    }
    return place(b, &item->header, box);
}

ErrorNumber imageItem(Builder& b, Umo_Node* node, LayoutBox* box)
{
    InlineEntry entry{};
    entry.box = box;
    entry.node = node;
    RenderItem* item = nullptr;
    LayoutContext* ctx = b.flow->context;
    ErrorNumber e = Umo_Node_getType(node) == Umo_Node_image ? ImageItem_createForImage(ctx, &item, &entry)
                                                             : ImageItem_createForReference(ctx, &item, &entry);
    if (e == Err_layoutNoItem)
        return Err_none;
    ERR_TRY(e);
    GfxTransform m;
    if (!transformOf(box, &m)) {
        e = ImageItem_sizeFromStyle(ctx, box, item, 0, 0);
        if (e != Err_none) {
            LayoutBox_free(item);
            return e == Err_layoutNoItem ? Err_none : e;
        }
    }
    ERR_TRY(place(b, item, box));
    if (b.mode == 1 && item->transform == nullptr)
        item->dy -= item->box.y1 - item->box.y0;
    return Err_none;
}

ErrorNumber build(Builder& b, Umo_Node* group, LayoutBox* box);

// A frame's width or height when the group gives none: unbounded.
constexpr std::int32_t k_frameUnbounded = 0x2AAAAAAA;

// A block-level group inside fixed-layout content is a text frame: a box of
// flowing text at the current position, as wide and high as the group says.
// It is laid out as a block at the origin of a list and a free space of its
// own, anchored by engine property 135 ("bottom" raises the content by its
// height, "middle" by half of it), clipped to the frame when its overflow is
// hidden and the content is higher, turned by the group's transform about
// the anchor point, and appended to the builder's list.
ErrorNumber textFrame(Builder& b, Umo_Node* node, LayoutBox* box)
{
    LayoutFlow* flow = b.flow;
    LayoutContext* ctx = flow->context;
    std::int32_t width = 0, height = 0;
    if (LayoutBox_getLengthOf(box, UmoProp_width, &width, 0) == 0)
        width = k_frameUnbounded;
    if (LayoutBox_getLengthOf(box, UmoProp_height, &height, 0) == 0)
        height = k_frameUnbounded;
    if (width <= 0 || height <= 0)
        return Err_none;
    ItemList* list = ItemList_create();
    FloatManager* floats = nullptr;
    Rect area{0, FloatManager_planeMin, width, 0};
    ErrorNumber e = list == nullptr ? Err_outOfMemory : FloatManager_create(&area, &floats);
    if (e != Err_none) {
        ItemList_free(list);
        return e;
    }
    // What the frame replaces while it is laid out.
    ItemList* savedItems = ctx->items;
    FloatManager* savedFloats = ctx->floats;
    Rect savedContentBox = ctx->contentBox, savedBounds = flow->contentBounds;
    std::int32_t savedLineWidth = ctx->fullLineWidth;
    std::int32_t savedCursor = flow->cursor, savedWidth = flow->width, savedHeight = flow->height;
    std::int32_t savedPaged = flow->paged, savedEmpty = flow->pageEmpty;
    ctx->items = list;
    ctx->floats = floats;
    ctx->contentBox = area;
    ctx->fullLineWidth = width;
    flow->cursor = 0;
    flow->width = width;
    flow->height = 0;
    flow->paged = 0;
    flow->pageEmpty = 1;
    LayoutRect_setEmpty(&flow->contentBounds);
    MarginState margins{0, 0};
    Rect border;
    e = Layout_child(flow, box, node, 0, 0, &margins, 0, &border);
    Rect content = flow->contentBounds;
    std::int32_t bottom = std::min(flow->cursor, 0);
    ctx->items = savedItems;
    ctx->floats = savedFloats;
    ctx->contentBox = savedContentBox;
    ctx->fullLineWidth = savedLineWidth;
    flow->cursor = savedCursor;
    flow->width = savedWidth;
    flow->height = savedHeight;
    flow->paged = savedPaged;
    flow->pageEmpty = savedEmpty;
    flow->contentBounds = savedBounds;
    FloatManager_free(floats);
    if (e != Err_none) {
        ItemList_freeItems(list);
        ItemList_free(list);
        return e;
    }
    if (LayoutRect_isSet(&content))
        bottom = std::min(bottom, content.y0);
    std::int64_t contentHeight = -static_cast<std::int64_t>(bottom) + margins.pending;
    std::int64_t raise = 0;
    std::uint32_t anchor = LayoutBox_getKeyword(box, UmoProp_engine135);
    if (anchor == UmoKw_bottom)
        raise = contentHeight;
    else if (anchor == UmoKw_middle)
        raise = contentHeight / 2;
    if (LayoutBox_clipsOverflow(box) != 0 && contentHeight > height && height != k_frameUnbounded) {
        auto* begin = LayoutItem_new<ClipItem>(&ClipItem_class);
        auto* end = LayoutItem_new<ClipItem>(&ClipItem_class);
        if (begin == nullptr || end == nullptr) {
            LayoutBox_free(reinterpret_cast<RenderItem*>(begin));
            LayoutBox_free(reinterpret_cast<RenderItem*>(end));
            ItemList_freeItems(list);
            ItemList_free(list);
            return Err_outOfMemory;
        }
        begin->kind = ClipItem_begin;
        begin->active = 1;
        begin->rect = Rect{0, -height, width, 0};
        end->kind = ClipItem_end;
        list->current = list->first;
        ItemList_flatten(list);
        ItemList_prepend(list, &begin->header);
        ItemList_append(list, &end->header);
        if (LayoutRect_isSet(&content))
            content.y0 = std::max(content.y0, -height);
    }
    std::int32_t dx = b.x + b.offX;
    std::int32_t dy = static_cast<std::int32_t>(std::clamp<std::int64_t>(-(static_cast<std::int64_t>(b.y) + b.offY) + raise,
                                                                         INT32_MIN, INT32_MAX));
    ItemList_move(list, dx, dy);
    // What the frame shows (a clipped frame's cut content left out).
    Rect placed = content;
    if (LayoutRect_isSet(&placed))
        placed = Rect{placed.x0 + dx, placed.y0 + dy, placed.x1 + dx, placed.y1 + dy};
    GfxTransform m;
    if (transformOf(box, &m)) {
        RectPoint origin{dx, -(b.y + b.offY)};
        e = ItemList_transform(ctx->engine, list, &origin, &m);
        if (e != Err_none) {
            ItemList_freeItems(list);
            ItemList_free(list);
            return e;
        }
        ItemList_bounds(list, &placed);
    }
    ItemList_appendFlat(b.list, list);
    ItemList_free(list);
    if (LayoutRect_isSet(&placed)) {
        if (b.clipDepth > 0)
            Rect_intersect(&placed, &b.clip[std::min(b.clipDepth, k_clipBounds) - 1]);
        if (placed.x0 <= placed.x1 && placed.y0 <= placed.y1)
            LayoutRect_unite(b.bounds, &placed);
    }
    return Err_none;
}

// A sub-document at the position, its top-left corner there: a record of
// kind 3 sized by the node's style (or the child's first page), and the
// hidden placeholder whose offset the record follows when the list moves.
// A transform turns the document around that corner.
ErrorNumber subDocumentItem(Builder& b, Umo_Node* node, const LayoutBox* box)
{
    std::int32_t w = 0, h = 0;
    SubDocument_size(b.flow, node, box, b.flow->width, &w, &h);
    std::int32_t x = b.x + b.offX;
    std::int32_t y = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(-(static_cast<std::int64_t>(b.y) + b.offY), INT32_MIN, INT32_MAX));
    GfxTransform m{};
    bool turned = transformOf(box, &m);
    GfxTransform matrix{m.a, m.b, m.c, m.d, 0, 0};
    if (turned) {
        // The corner goes where the transform takes it.
        auto shifted = [](std::int32_t v, std::int32_t by) {
            return static_cast<std::int32_t>(
                std::clamp<std::int64_t>(static_cast<std::int64_t>(v) + by, INT32_MIN, INT32_MAX));
        };
        x = shifted(x, m.tx);
        y = shifted(y, m.ty);
    }
    Rect rect{x, y - h, x + w, y};
    Umo_Page* record = nullptr;
    ERR_TRY(SubDocument_record(b.flow, node, &rect, turned ? &matrix : nullptr, &record));
    RenderItem* item = nullptr;
    ErrorNumber e = SubDocument_placeholder(node, w, h, record, &item);
    if (e != Err_none)
        return e;  // the record stays with the page and shows nothing amiss
    item->box = Rect{0, -h, w, 0};
    item->dx = x;
    item->dy = y;
    ItemList_append(b.list, item);
    Rect placed = rect;
    if (b.clipDepth > 0)
        Rect_intersect(&placed, &b.clip[std::min(b.clipDepth, k_clipBounds) - 1]);
    if (placed.x0 <= placed.x1 && placed.y0 <= placed.y1)
        LayoutRect_unite(b.bounds, &placed);
    return Err_none;
}

ErrorNumber child(Builder& b, Umo_Node* node, LayoutBox* box)
{
    if (++b.count % 256 == 0)
        sched_yield();
    switch (Umo_Node_getType(node)) {
    case Umo_Node_style: {
        const Umo_PropertyValue* p = Umo_Node_propertyPayload(node);
        if (p != nullptr && p->id == UmoProp_position && p->type == UmoType_pair) {
            b.offX = static_cast<std::int32_t>(p->data[0]);
            b.offY = static_cast<std::int32_t>(p->data[1]);
        }
        return clipNode(b, node, box);
    }
    case Umo_Node_path: {
        RenderItem* stroke = nullptr;
        RenderItem* fill = nullptr;
        ERR_TRY(PathItems_make(b.flow, node, box, &stroke, &fill));
        ErrorNumber e = fill != nullptr ? place(b, fill, box) : Err_none;
        if (e != Err_none) {
            LayoutBox_free(stroke);
            return e;
        }
        return stroke != nullptr ? place(b, stroke, box) : Err_none;
    }
    case Umo_Node_text:
        return textItem(b, node, box);
    case Umo_Node_raw:
        return textStreamItem(b, node, box);
    case Umo_Node_graphicItem:
        return recordedPathsItem(b, node, box);
    case Umo_Node_image:
    case Umo_Node_reference:
        return imageItem(b, node, box);
    case Umo_Node_group: {
        LayoutBox* inner = nullptr;
        ERR_TRY(LayoutBox_create(b.flow->document, &inner, box, node));
        ErrorNumber e = Err_none;
        if (LayoutBox_getKeyword(inner, UmoProp_display) == 0)
            e = Err_none;
        else if (LayoutBox_isBlockLevel(inner) != 0 && !Layout_isFixedGroup(node, inner))
            e = textFrame(b, node, inner);
        else
            e = build(b, node, inner);
        LayoutBox_release(inner);
        return e;
    }
    case Umo_Node_subDocument:
        return subDocumentItem(b, node, box);
    default:
        return Err_none;
    }
}

// Style nodes of text (colour, font, size, decoration, alignment against
// the position, direction, transform: a PDF's or a metafile's text) change
// their property for the children after them: a private copy of the group's
// box takes them.
bool textStyleNode(Umo_Node* n)
{
    if (Umo_Node_getType(n) != Umo_Node_style)
        return false;
    const Umo_PropertyValue* p = Umo_Node_propertyPayload(n);
    if (p == nullptr)
        return false;
    switch (p->id) {
    case UmoProp_color:
    case UmoProp_fontFamily:
    case UmoProp_fontSize:
    case UmoProp_fontStyle:
    case UmoProp_fontVariant:
    case UmoProp_fontWeight:
    case UmoProp_textDecoration:
    case UmoProp_textAlign:
    case UmoProp_verticalAlign:
    case UmoProp_direction:
    case UmoProp_engine134:
    // The paint of the drawing shapes' paths: each shape's run of style
    // nodes styles the path nodes after it.
    case UmoProp_gradient:
    case UmoProp_engine125:
    case UmoProp_engine126:
    case UmoProp_engine127:
    case UmoProp_engine128:
    case UmoProp_engine129:
    case UmoProp_engine130:
    case UmoProp_engine131:
    case UmoProp_engine132:
    case UmoProp_engine133:
        return true;
    default:
        return false;
    }
}

ErrorNumber build(Builder& b, Umo_Node* group, LayoutBox* box)
{
    LayoutBox* own = nullptr;
    ErrorNumber e = Err_none;
    for (Umo_Node* n = Umo_Node_firstChildLink(group); e == Err_none && n != nullptr; n = Umo_Node_nextLink(n)) {
        if (textStyleNode(n)) {
            if (own == nullptr) {
                LayoutBox_addRef(box);
                own = box;
                e = LayoutBox_makeOwn(&own);
                if (e != Err_none) {
                    LayoutBox_release(own);
                    return e;
                }
            }
            e = LayoutBox_setProperty(own, Umo_Node_propertyPayload(n));
        }
        if (e == Err_none)
            e = child(b, n, own != nullptr ? own : box);
    }
    if (own != nullptr)
        LayoutBox_release(own);
    return e;
}

}  // namespace

bool Layout_isFixedGroup(Umo_Node* group, const LayoutBox* box)
{
    std::uint32_t type = 0;
    std::intptr_t value[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_position, &type, value);
    if (type == UmoType_pair)
        return true;
    Umo_Node* first = group != nullptr ? Umo_Node_firstChildLink(group) : nullptr;
    if (first == nullptr || Umo_Node_getType(first) != Umo_Node_style)
        return false;
    const Umo_PropertyValue* p = Umo_Node_propertyPayload(first);
    return p != nullptr && p->id == UmoProp_position && p->type == UmoType_pair;
}

ErrorNumber PathItems_make(LayoutFlow* flow, Umo_Node* pathNode, const LayoutBox* box, RenderItem** stroke,
                           RenderItem** fill)
{
    *stroke = *fill = nullptr;
    GfxPath* path = reinterpret_cast<Umo_PathNode*>(pathNode)->path;
    if (path == nullptr || GfxPath_isEmpty(path) != 0)
        return Err_none;
    LayoutContext* ctx = flow->context;
    std::uint32_t mode = LayoutBox_getKeyword(box, UmoProp_engine125);
    if (mode == 0)
        mode = PaintFill;
    if (mode == PaintStroke || mode == PaintFillStroke || mode == PaintGradientStroke) {
        PathOutline o{};
        o.kind = 1;
        std::int32_t width = defaultStrokeWidth;
        if (LayoutBox_getLength(box, UmoProp_engine128, &width) == 0)
            width = defaultStrokeWidth;
        std::uint32_t join = LayoutBox_getKeyword(box, UmoProp_engine129);
        std::uint32_t flags = (join == 201 ? 2u : join == 202 ? 1u : 0u) << 1;
        flags |= capCode(LayoutBox_getKeyword(box, UmoProp_engine130)) << 3;
        flags |= capCode(LayoutBox_getKeyword(box, UmoProp_engine131)) << 5;
        std::int32_t half = defaultArrowHalf, length = defaultArrowLength;
        if (LayoutBox_getLength(box, UmoProp_engine132, &half) == 0)
            half = defaultArrowHalf;
        if (LayoutBox_getLength(box, UmoProp_engine133, &length) == 0)
            length = defaultArrowLength;
        o.stroke = GfxStrokeStyle{flags, width, 0x10000, half, length, nullptr};
        Paint paint{Paint_solid, LayoutColour_toItem(LayoutBox_getColour(box, UmoProp_engine127, 0))};
        ERR_TRY(makePathItem(pathNode, path, o, paint, box, ctx->hiddenDefault, ctx->engine, stroke));
    }
    if (mode == PaintFill || mode == PaintFillStroke || mode == PaintGradient || mode == PaintGradientStroke) {
        PathOutline o{};
        o.kind = 0;
        // Keyword 198 (the default) fills by the non-zero winding rule, any
        // other (199) by the even-odd rule.
        const std::uint32_t rule = LayoutBox_getKeyword(box, UmoProp_engine126);
        o.fillMode = rule == 0 || rule == FillRuleWinding ? 0 : 1;
        Paint paint{Paint_solid, LayoutColour_toItem(LayoutBox_getColour(box, UmoProp_color, 0))};
        ErrorNumber e = makePathItem(pathNode, path, o, paint, box, ctx->hiddenDefault, ctx->engine, fill);
        if (e == Err_none && *fill != nullptr && (mode == PaintGradient || mode == PaintGradientStroke)) {
            // The gradient of engine property 109 spans the path's own box;
            // without one the colour stands in.
            std::uint32_t type = 0;
            std::intptr_t value[2] = {0, 0};
            LayoutBox_getProperty(box, UmoProp_gradient, &type, value);
            if (type == UmoType_gradient && value[0] != 0) {
                auto* item = reinterpret_cast<PathItem*>(*fill);
                e = Gradient_makePaint(&item->paint, reinterpret_cast<const Umo_Gradient*>(value[0]),
                                       &item->header.box);
                if (e != Err_none) {
                    item->paint = paint;
                    LayoutBox_free(*fill);
                    *fill = nullptr;
                }
            }
        }
        if (e != Err_none) {
            LayoutBox_free(*stroke);
            *stroke = nullptr;
            return e;
        }
    }
    return Err_none;
}

ErrorNumber Layout_buildBoxes(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, std::int32_t x, std::int32_t y,
                              int mode, ItemList* list, Rect* bounds)
{
    Builder b{flow, list, bounds, x, y, 0, 0, mode, 0, 0, {}};
    std::uint32_t type = 0;
    std::intptr_t value[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_position, &type, value);
    if (type == UmoType_pair) {
        b.offX = static_cast<std::int32_t>(value[0]);
        b.offY = static_cast<std::int32_t>(value[1]);
    }
    return build(b, group, box);
}

ErrorNumber Layout_buildBoxesFrom(LayoutFlow* flow, Umo_Node* group, Umo_Node* first, LayoutBox* box,
                                  std::int32_t x, std::int32_t y, int mode, ItemList* list, Rect* bounds)
{
    Builder b{flow, list, bounds, x, y, 0, 0, mode, 0, 0, {}};
    (void)group;
    for (Umo_Node* n = first; n != nullptr; n = Umo_Node_nextLink(n))
        ERR_TRY(child(b, n, box));
    return Err_none;
}

ErrorNumber Layout_fixedGroup(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, std::int32_t leftInset,
                              std::int32_t top)
{
    ItemList* list = ItemList_create();
    if (list == nullptr)
        return Err_outOfMemory;
    Rect bounds;
    LayoutRect_setEmpty(&bounds);
    ErrorNumber e = Layout_buildBoxes(flow, group, box, leftInset, -top, 0, list, &bounds);
    if (e == Err_none && ItemList_isClipMode(list) != 0) {
        // Clip levels: the page's list keeps its clip groups in drawing
        // order, and the page is split by them when it is handed over.
        e = ItemList_appendClipped(flow->context->items, list);
    } else {
        if (e == Err_none)
            e = ItemList_setCurrentKey(list, 1, 0);
        if (e == Err_none)
            e = ItemList_merge(flow->context->items, list);
    }
    ItemList_freeItems(list);
    ItemList_free(list);
    if (e == Err_none && LayoutRect_isSet(&bounds)) {
        LayoutRect_unite(&flow->contentBounds, &bounds);
        flow->pageEmpty = 0;
    }
    return e;
}

namespace {

// Anchor keywords of engine properties 141 and 142, and the wrap sides of 140.
enum : std::uint32_t {
    Anchor_page = 216,
    Anchor_margin = 217,
    Anchor_line = 218,
    Anchor_lineAlso = 220,
    WrapSide_both = 212,
    WrapSide_right = 213,
    WrapSide_left = 214,
    WrapSide_largest = 215,
};

std::int32_t satAdd(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

ErrorNumber anchoredObject(LayoutFlow* flow, Umo_Node* node, LayoutBox* box, std::uint32_t wrap, std::int32_t lineX,
                           std::int32_t lineY)
{
    LayoutContext* ctx = flow->context;
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    if (LayoutBox_getLength(box, UmoProp_left, &left) == 0)
        left = 0;
    if (LayoutBox_getLength(box, UmoProp_top, &top) == 0)
        top = 0;
    if (LayoutBox_getLength(box, UmoProp_width, &width) == 0 || width < 0)
        width = 0;
    if (LayoutBox_getLength(box, UmoProp_height, &height) == 0 || height < 0)
        height = 0;
    if (top < 0 && wrap != AnchorWrap_inFront)
        top = 0;
    std::uint32_t across = LayoutBox_getKeyword(box, UmoProp_engine141);
    std::uint32_t down = LayoutBox_getKeyword(box, UmoProp_engine142);
    // From the margins (217): the page's left margin (the flow box's) and
    // the top margin every page keeps; an object placed from them keeps
    // its offsets as one placed from the page does.
    std::int32_t marginLeft = 0;
    if (flow->flowBox == nullptr || LayoutBox_getLength(flow->flowBox, UmoProp_marginLeft, &marginLeft) == 0)
        marginLeft = 0;
    std::int64_t x = across == Anchor_page                                   ? left
                     : across == Anchor_margin                               ? std::int64_t{marginLeft} + left
                     : across == Anchor_line || across == Anchor_lineAlso ? std::int64_t{lineX} + left
                                                                           : lineX;
    std::int64_t y = down == Anchor_page                                 ? -std::int64_t{top}
                     : down == Anchor_margin                             ? -std::int64_t{flow->pageTop} - top
                     : down == Anchor_line || down == Anchor_lineAlso ? std::int64_t{lineY} - top
                                                                       : lineY;
    ItemList* list = ItemList_create();
    if (list == nullptr)
        return Err_outOfMemory;
    Rect bounds;
    LayoutRect_setEmpty(&bounds);
    // The builder counts y downward and adds the object's position pair.
    ErrorNumber e = Layout_buildBoxes(flow, node, box, satAdd(x), satAdd(-y), 1, list, &bounds);
    std::uint32_t type = 0;
    std::intptr_t pair[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_position, &type, pair);
    if (type == UmoType_pair) {
        x += static_cast<std::int32_t>(pair[0]);
        y -= static_cast<std::int32_t>(pair[1]);
    }
    Rect object{satAdd(x), satAdd(y - height), satAdd(x + width), satAdd(y)};
    if ((width == 0 || height == 0) && LayoutRect_isSet(&bounds))
        object = bounds;
    // In front: above everything; behind: below the page's content (its
    // text and boxes, at z 0); the others just above the text.
    if (e == Err_none)
        e = ItemList_setCurrentKey(list, wrap == AnchorWrap_inFront ? 3 : wrap == AnchorWrap_behind ? 0 : 1,
                                   wrap == AnchorWrap_inFront ? ItemList_zMax
                                   : wrap == AnchorWrap_behind ? -1
                                                               : 0);
    if (e == Err_none)
        e = ItemList_merge(ctx->items, list);
    ItemList_freeItems(list);
    ItemList_free(list);
    ERR_TRY(e);
    if (LayoutRect_isSet(&bounds))
        LayoutRect_unite(&flow->contentBounds, &bounds);
    FloatManager* m = ctx->floats;
    if (m == nullptr || wrap == AnchorWrap_inFront || wrap == AnchorWrap_behind || object.y0 >= object.y1)
        return Err_none;
    Rect used = object;
    if (wrap == AnchorWrap_topBottom) {
        used.x0 = FloatManager_planeMin;
        used.x1 = FloatManager_planeMax;
    } else {
        std::uint32_t side = LayoutBox_getKeyword(box, UmoProp_engine140);
        if (side == WrapSide_right)
            used.x1 = FloatManager_planeMax;
        else if (side == WrapSide_left)
            used.x0 = FloatManager_planeMin;
    }
    if (used.x0 >= used.x1)
        return Err_none;
    return FloatManager_occupy(m, &used);
}

// Inline groups nested deeper than this are not searched for anchored
// objects (the walk recurses once per level).
constexpr int k_anchoredDepth = 16;

// Whether an anchored object may sit inside group: an inline group of the
// line's content (not a block, which has lines of its own, nor anchored,
// fixed-layout, hidden or a text frame).
bool holdsAnchored(Umo_Node* group, const LayoutBox* box)
{
    return LayoutBox_getKeyword(box, UmoProp_display) != 0 && LayoutBox_isBlockLevel(box) == 0 &&
           LayoutBox_getKeyword(box, UmoProp_engine139) == 0 && LayoutBox_getKeyword(box, UmoProp_engine135) == 0 &&
           !Layout_isFixedGroup(group, box);
}

ErrorNumber anchoredIn(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, std::int32_t lineX, std::int32_t lineY,
                       int depth)
{
    for (Umo_Node* n = Umo_Node_firstChildLink(group); n != nullptr; n = Umo_Node_nextLink(n)) {
        if (Umo_Node_getType(n) != Umo_Node_group)
            continue;
        LayoutBox* inner = nullptr;
        ERR_TRY(LayoutBox_create(flow->document, &inner, box, n));
        std::uint32_t wrap = LayoutBox_getKeyword(inner, UmoProp_engine139);
        ErrorNumber e = Err_none;
        if (wrap == UmoKw_square || (wrap >= AnchorWrap_tight && wrap <= AnchorWrap_through))
            e = anchoredObject(flow, n, inner, wrap, lineX, lineY);
        else if (depth < k_anchoredDepth && holdsAnchored(n, inner))
            e = anchoredIn(flow, n, inner, lineX, lineY, depth + 1);
        LayoutBox_release(inner);
        ERR_TRY(e);
    }
    return Err_none;
}

}  // namespace

ErrorNumber Layout_anchoredObjects(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, std::int32_t lineX,
                                   std::int32_t lineY)
{
    return anchoredIn(flow, group, box, lineX, lineY, 0);
}
