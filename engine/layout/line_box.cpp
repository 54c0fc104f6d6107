// Inline items and line boxes: extents, vertical alignment, images, form
// controls and runs.
#include "engine/layout/line_box.h"
#include "engine/layout/inline_edges.h"

#include <atomic>

#include "engine/document/group_attrs.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/text_style.h"
#include "fonts/font_engine.h"
#include "graphics/transform.h"
#include "platform/context.h"
#include "platform/heap.h"

namespace {

// The engine's layout services, or null.
const LayoutServices* servicesOf(const LayoutContext* context)
{
    EngineContext* ctx = context != nullptr ? context->engine : nullptr;
    // The acquire load pairs with the release store in LayoutServices_set, so a thread that sees
    // the pointer also sees the table written before it was published. Callers must expect null,
    // since no services may have been set.
    return ctx != nullptr ? __atomic_load_n(&ctx->layoutServices, __ATOMIC_ACQUIRE) : nullptr;
}

std::uint32_t alignmentOf(const RenderItem* item)
{
    // Shifts the line-alignment bits down to a small number: 0 follows the baseline, 1 hangs from
    // the top of the line, 2 stands on its bottom. LineBox_measure compares against these values.
    return (item->flags & ItemFlag_lineMask) >> 5;
}

ItemColour paletteColour(std::uint32_t paletteIndex)
{
    Colour c;
    Colour_fromPalette(&c, paletteIndex);
    return LayoutColour_toItem(c);
}

// The hidden flag and node of a new inline item, then its box from the class.
ErrorNumber finishItem(LayoutContext* context, RenderItem* item, const InlineEntry* entry)
{
    // An entry without a box of its own takes the context's default instead of a computed
    // visibility.
    int hidden = entry->box != nullptr ? LayoutBox_isHidden(entry->box, 1, context->hiddenDefault)
                                       : context->hiddenDefault;
    if (hidden != 0)
        item->flags |= ItemFlag_hidden;
    item->node = entry->node;
    // On failure the item is freed here, so callers leave at once and must not touch it again;
    // their out pointer is still null at that point.
    if (LayoutItem_bounds(context->engine, item) != Err_none) {
        LayoutBox_free(item);
        return Err_layoutNoItem;
    }
    return Err_none;
}

ErrorNumber makeImage(LayoutContext* context, RenderItem** item, const InlineEntry* entry)
{
    return Umo_Node_getType(entry->node) == Umo_Node_reference ? ImageItem_createForReference(context, item, entry)
                                                               : ImageItem_createForImage(context, item, entry);
}

std::int32_t areaWidth(const LayoutContext* context)
{
    // Without floats there is no area to measure, and percentages of the style then resolve
    // against 0.
    if (context->floats == nullptr)
        return 0;
    const Rect* a = FloatManager_area(context->floats);
    return a->x1 - a->x0;
}

}  // namespace

void LayoutServices_set(EngineContext* ctx, const LayoutServices* services)
{
    __atomic_store_n(&ctx->layoutServices, services, __ATOMIC_RELEASE);
}

// ---- Line extents and vertical alignment ----

namespace {

bool isInlineFragment(const RenderItem* item)
{
    // The class is checked first because the creator field exists only in a BoxItem.
    return LayoutItem_is(item, &BoxItem_class) &&
           reinterpret_cast<const BoxItem*>(item)->creator == BoxCreator_inlineFragment;
}

}  // namespace

// Works in two passes: the first takes the extents of baseline items and of line-aligned items
// apart, the second moves the aligned ones to the line's edges and lets them enlarge it. The y
// axis points up: a box from -200 to 800 with dy 100 reaches 900 above the baseline and 100 below.
void LineBox_measure(ItemList* list, std::int32_t* below, std::int32_t* above, int* allText)
{
    // A marker for "no item yet" is needed because 0 and negative extents are real: an item wholly
    // above the baseline has a negative extent below it.
    constexpr std::int32_t unset = INT32_MIN;
    std::int32_t up = unset, down = unset, alignedUp = unset, alignedDown = unset;
    bool anyAligned = false;
    *allText = 1;
    for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
        for (RenderItem* it = l->first; it != nullptr; it = it->next) {
            // Backgrounds of inline elements follow the text; they neither
            // size the line nor stop its leading.
            if (isInlineFragment(it))
                continue;
            // Tested before the skip below, so even an excluded or empty item that is not text
            // clears the flag.
            if (!LayoutItem_is(it, &TextItem_class))
                *allText = 0;
            if ((it->flags & (ItemFlag_excluded | ItemFlag_unmeasured)) != 0 || it->box.x0 >= it->box.x1 ||
                it->box.y0 >= it->box.y1)
                continue;
            std::int32_t a = it->dy + it->box.y1;
            std::int32_t b = -(it->dy + it->box.y0);
            if (alignmentOf(it) == 0) {
                up = std::max(up, a);
                down = std::max(down, b);
            } else {
                anyAligned = true;
                alignedUp = std::max(alignedUp, a);
                alignedDown = std::max(alignedDown, b);
            }
        }
    }
    if (anyAligned) {
        // With no baseline item to set the line, the aligned items' own extents become the line's.
        if (up == unset || down == unset) {
            up = alignedUp;
            down = alignedDown;
        }
        for (ItemLayer* l = list->first; l != nullptr; l = l->next) {
            for (RenderItem* it = l->first; it != nullptr; it = it->next) {
                if ((it->flags & ItemFlag_excluded) != 0 || it->box.x0 >= it->box.x1 || it->box.y0 >= it->box.y1 ||
                    isInlineFragment(it))
                    continue;
                // Moved as a whole: a box's background picture goes along.
                if (alignmentOf(it) == 1) {
                    // The move is the difference to the wanted dy, which is up - y1. With up 800
                    // and a box from -900 to 600 at dy 0, the item rises by 200 and the line then
                    // reaches 700 below the baseline.
                    ItemList_moveItem(it, 0, up - it->box.y1 - it->dy);
                    down = std::max(down, -(it->dy + it->box.y0));
                } else if (alignmentOf(it) == 2) {
                    // Puts the lower edge at -down: with down 200 and y0 -100 the item ends at dy
                    // -100, its bottom at -200. A tall item may raise the line's top in turn.
                    ItemList_moveItem(it, 0, -(down + it->box.y0) - it->dy);
                    up = std::max(up, it->dy + it->box.y1);
                }
            }
        }
    }
    *above = up == unset ? 0 : up;
    *below = down == unset ? 0 : down;
}

void InlineItem_parentFontMetrics(LayoutContext* context, const LayoutBox* box, std::int32_t* ascent,
                                  std::int32_t* descent)
{
    *ascent = *descent = 0;
    if (box == nullptr)
        return;
    // The root box has no parent and stands in for it with its own font.
    const LayoutBox* parent = box->parent != nullptr ? box->parent : box;
    const LayoutServices* s = servicesOf(context);
    // When the service is present its answer is final: a failure gives zeros and does not fall
    // through to the cached font record.
    if (s != nullptr && s->fontMetrics != nullptr) {
        if (s->fontMetrics(context, parent, ascent, descent) != Err_none)
            *ascent = *descent = 0;
        return;
    }
    // The parent's font record from the document's layout cache.
    TextStyle style{};
    // On failure both metrics keep the zeros set at the start.
    if (TextStyle_fromBox(context, parent, &style) == Err_none)
        TextStyle_metrics(&style, ascent, descent);
}

// Sets dy relative to the baseline, or only marks the item when its place depends on the finished
// line. Items with no box or a block-level one stay on the baseline.
void InlineItem_alignVertically(LayoutContext* context, const LayoutBox* box, RenderItem* item)
{
    // Both are cleared first, so that aligning an item again does not keep a shift or an edge flag
    // from an earlier call.
    item->dy = 0;
    item->flags &= ~ItemFlag_lineMask;
    if (box == nullptr || LayoutBox_isBlockLevel(box) != 0)
        return;
    // The type receives either a keyword or the kind of value; value[0] is read only for a length.
    std::intptr_t value[2];
    std::uint32_t type = 0;
    LayoutBox_getProperty(box, UmoProp_verticalAlign, &type, value);
    // Only text has a font to ask, so a picture or a box with super or sub stays on the baseline.
    // The result is an upward distance, hence the minus sign for sub.
    auto scriptShift = [&](std::int32_t kind) -> std::int32_t {
        if (!LayoutItem_is(item, &TextItem_class))
            return 0;
        const TextFont* font = reinterpret_cast<const TextItem*>(item)->font;
        return font != nullptr ? FontEngine_scriptMetric(font->instance, kind, font->size) : 0;
    };
    std::int32_t ascent = 0, descent = 0;
    switch (type) {
    case UmoKw_super:
        item->dy = scriptShift(3);
        break;
    case UmoKw_sub:
        item->dy = -scriptShift(1);
        break;
    case UmoKw_textBottom:
        InlineItem_parentFontMetrics(context, box, &ascent, &descent);
        // Brings the item's lower edge to the parent's descent, which is a position on the same
        // upward axis: descent -200 and y0 -50 give dy -150.
        item->dy = descent - item->box.y0;
        break;
    case UmoKw_textTop:
        InlineItem_parentFontMetrics(context, box, &ascent, &descent);
        // Likewise brings the upper edge to the parent's ascent.
        item->dy = ascent - item->box.y1;
        break;
    case UmoKw_top:
        // Only a mark, with dy left at 0: the line's height is not known until its items are
        // gathered, and LineBox_measure does the move then.
        item->flags |= ItemFlag_lineTop;
        break;
    case UmoKw_bottom:
        item->flags |= ItemFlag_lineBottom;
        break;
    case UmoType_length:
        item->dy = static_cast<std::int32_t>(value[0]);
        break;
    case UmoType_percent: {
        std::int32_t lineHeight = 0;
        // The percentage is taken of the line height; when no length can be had for that, the item
        // stays on the baseline.
        if (LayoutBox_getLength(box, UmoProp_lineHeight, &lineHeight) != 0)
            (void)LayoutBox_getLengthOf(box, UmoProp_verticalAlign, &item->dy, lineHeight);
        break;
    }
    case UmoKw_middle: {
        InlineItem_parentFontMetrics(context, box, &ascent, &descent);
        // Matches the item's centre to the centre of the parent's font: ascent 800, descent -200
        // and a box from 0 to 1000 sum to -400, so dy is -200 and the item spans -200 to 800. The
        // 64-bit sum keeps the four terms from overflowing before the halving.
        std::int64_t sum = static_cast<std::int64_t>(ascent) + descent - item->box.y0 - item->box.y1;
        item->dy = static_cast<std::int32_t>(sum / 2);
        break;
    }
    default:
        break;
    }
}

// ---- Image items ----

ErrorNumber ImageItem_createForReference(LayoutContext* context, RenderItem** out, const InlineEntry* entry)
{
    *out = nullptr;
    // The cast relies on makeImage, which comes here only for a node of the reference type.
    auto* ref = reinterpret_cast<Umo_ReferenceNode*>(entry->node);
    const LayoutServices* s = servicesOf(context);
    if (s == nullptr || s->referencePicture == nullptr)
        return Err_layoutNoItem;
    GfxBitmap* bitmap = nullptr;
    std::uint32_t resolution = 0;
    // A successful call that yields no bitmap counts as no picture too, so the item below has a
    // bitmap whenever it exists.
    if (s->referencePicture(ref->record, ref->value2, &bitmap, &resolution) != Err_none || bitmap == nullptr)
        return Err_layoutNoItem;
    auto* item = LayoutItem_new<ImageItem>(&ImageItem_class);
    if (item == nullptr)
        return Err_outOfMemory;
    item->bitmap = bitmap;
    item->resolution = resolution;
    item->colour = paletteColour(Palette_black);
    // finishItem has already freed the item when it fails, so leaving here needs no cleanup.
    ERR_TRY(finishItem(context, &item->header, entry));
    *out = &item->header;
    return Err_none;
}

ErrorNumber ImageItem_createForImage(LayoutContext* context, RenderItem** out, const InlineEntry* entry)
{
    *out = nullptr;
    auto* image = reinterpret_cast<Umo_ImageNode*>(entry->node);
    if (image == nullptr || image->handle == nullptr)
        return Err_layoutNoItem;
    // The node's own numbers serve when no service can tell the picture's size. The service
    // overwrites only these locals, so the later test for a declared size still reads the node.
    std::int32_t width = image->width, height = image->height, resolution = image->resolution;
    const LayoutServices* s = servicesOf(context);
    if (s != nullptr && s->imageInfo != nullptr)
        ERR_TRY(s->imageInfo(image->handle, &width, &height, &resolution));
    auto* item = LayoutItem_new<CachedImageItem>(&CachedImageItem_class);
    if (item == nullptr)
        return Err_outOfMemory;
    item->image = image->handle;
    item->colour = paletteColour(Palette_black);
    item->width = width;
    item->height = height;
    item->resolution = static_cast<std::uint32_t>(resolution);
    Umo_Node* parent = Umo_Node_parentLink(entry->node);
    if (Umo_Node_getType(parent) == Umo_Node_group) {
        const Umo_GroupExtras* extras = reinterpret_cast<Umo_GroupNode*>(parent)->extras;
        if (extras != nullptr)
            item->altText = extras->altText;
    }
    // A picture without a declared size that failed shows its alternate
    // text in its placeholder, not only the broken-picture icon.
    if (item->altText != nullptr && image->width == 0 && image->height == 0 && s != nullptr &&
        s->imageSizeKnown != nullptr)
        item->altRoom = s->imageSizeKnown(image->handle) == 0 ? 1u : 0u;
    ERR_TRY(finishItem(context, &item->header, entry));
    *out = &item->header;
    return Err_none;
}

// Scales the item to the asked size, where a side of 0 or less means "not asked". The box must
// still be at its natural size with its origin at 0, since x1 and y1 are used as width and height.
ErrorNumber ImageItem_scaleTo(EngineContext* ctx, RenderItem* item, std::int32_t width, std::int32_t height)
{
    if (width <= 0 && height <= 0)
        return Err_none;
    // Each asked side is divided by its natural extent, which therefore has to be positive.
    if ((width > 0 && item->box.x1 <= 0) || (height > 0 && item->box.y1 <= 0))
        return Err_layoutNoItem;
    // Scales rounded up: the picture's natural extent times its scale
    // (truncated again where it is drawn) reaches the size asked, not a
    // pixel short of it.
    auto scale = [](std::int32_t to, std::int32_t from) {
        // A 16.16 factor. For 300 scaled to 100 it gives 21846, and 300 times that truncates to
        // 100; rounding down would give 21845, which truncates to 99.
        return ((static_cast<std::int64_t>(to) << 16) + from - 1) / from;
    };
    std::int64_t sx = width > 0 ? scale(width, item->box.x1) : 0;
    std::int64_t sy = height > 0 ? scale(height, item->box.y1) : 0;
    // A side that was not asked for takes the other's factor, which keeps the proportions.
    if (width <= 0)
        sx = sy;
    if (height <= 0)
        sy = sx;
    // A factor of 32768 or more does not fit the signed 16.16 field of the transform.
    if (sx > INT32_MAX || sy > INT32_MAX)
        return Err_layoutNoItem;
    GfxTransform m{static_cast<std::int32_t>(sx), 0, 0, static_cast<std::int32_t>(sy), 0, 0};
    ERR_TRY(LayoutBox_setTransform(ctx, item, &m));
    // The asked sides are stored exactly, so that the rounding of the factor does not show in the
    // layout; the other side keeps what the transform gave.
    if (width > 0)
        item->box.x1 = width;
    if (height > 0)
        item->box.y1 = height;
    return item->box.x1 <= 0 || item->box.y1 <= 0 ? ErrorNumber{Err_layoutNoItem} : ErrorNumber{Err_none};
}

// Turns the style's width and height into a call of ImageItem_scaleTo. With absoluteOnly set,
// lengths are read without a base for percentages; a positive maximumWidth becomes the width
// itself, not just a limit, so callers pass it only for a picture that has to be fitted.
ErrorNumber ImageItem_sizeFromStyle(LayoutContext* context, const LayoutBox* box, RenderItem* item,
                                    std::int32_t maximumWidth, int absoluteOnly)
{
    // Besides refusing empty pictures, this keeps the divisor below from being 0.
    if (item->box.x1 < 1 || item->box.y1 < 1)
        return Err_layoutNoItem;
    std::int32_t w = 0, h = 0;
    if (absoluteOnly != 0) {
        (void)LayoutBox_getLength(box, UmoProp_width, &w);
        (void)LayoutBox_getLength(box, UmoProp_height, &h);
    } else {
        std::int32_t base = areaWidth(context);
        (void)LayoutBox_getLengthOf(box, UmoProp_width, &w, base);
        (void)LayoutBox_getLengthOf(box, UmoProp_height, &h, base);
    }
    // Negative lengths count as not given, the same as 0.
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (maximumWidth > 0) {
        // The height follows the proportions of the styled size, with natural sides filling in for
        // missing ones. A 400 by 200 picture without style and a maximum of 100 becomes 100 by 50;
        // styled 300 by 100 it becomes 100 by 33.
        std::int64_t num = h != 0 ? h : item->box.y1;
        std::int64_t den = w != 0 ? w : item->box.x1;
        std::int64_t scaled = static_cast<std::int64_t>(maximumWidth) * num / den;
        h = static_cast<std::int32_t>(std::min<std::int64_t>(scaled, INT32_MAX));
        w = maximumWidth;
    }
    return ImageItem_scaleTo(context->engine, item, w, h);
}

// Fits the picture into what is left of the line after its edges. If nothing is left, the maximum
// is not positive and ImageItem_sizeFromStyle applies the style's size alone.
ErrorNumber ImageItem_refit(LayoutContext* context, RenderItem* item, const LayoutBox* box, const EdgeSet* edges)
{
    std::int32_t available = context->block.lineEnd - context->block.linePosition;
    if (edges != nullptr)
        available -= edges->right + edges->left;
    // The old scale has to go and the natural bounds be computed again first, because
    // ImageItem_scaleTo measures its factor from the natural size.
    Heap_free(const_cast<GfxTransform*>(item->transform));
    item->transform = nullptr;
    ERR_TRY(LayoutItem_bounds(context->engine, item));
    return ImageItem_sizeFromStyle(context, box, item, available, 0);
}

// Builds, sizes and places one picture at the line position. A picture that cannot be made is
// skipped with Err_none, so the rest of the line goes on without it.
ErrorNumber ImageItem_placeInline(LayoutContext* context, InlineCursor* cursor, const InlineEntry* entry)
{
    RenderItem* item = nullptr;
    ErrorNumber e = makeImage(context, &item, entry);
    if (e == Err_layoutNoItem)
        return Err_none;
    ERR_TRY(e);
    e = ImageItem_sizeFromStyle(context, entry->box, item, 0, 0);
    if (e != Err_none) {
        LayoutBox_free(item);
        return e == Err_layoutNoItem ? Err_none : e;
    }
    ErrorNumber result = Err_none;
    std::int32_t remaining = context->block.lineEnd - context->block.linePosition;
    if (remaining < item->box.x1 - item->box.x0) {
        // The line is already partly used, so the entry goes back to the cursor to be tried on
        // another line. The retry limit keeps an entry that never fits from going round for ever.
        if (remaining < context->fullLineWidth && entry->retries < InlineCursor_maxRetries) {
            InlineCursor_unget(cursor, entry);
            LayoutBox_free(item);
            return Err_layoutFull;
        }
        if (context->mode != LayoutMode_paged) {
            // A line narrower than a pixel (a box of almost no width, such as
            // a picture document's page) cannot show the picture at any size:
            // shrunk to it, a square or tall picture would be a dot and a wide
            // one nothing. It overflows at its own size instead.
            constexpr std::int32_t k_onePixel = 65536 / 96;
            e = context->fullLineWidth < k_onePixel ? ErrorNumber{Err_layoutNoItem}
                                                    : ImageItem_refit(context, item, entry->box, nullptr);
            // No fitted size was possible: the transform is dropped and the picture is sized again
            // from its style, without a maximum.
            if (e == Err_layoutNoItem) {
                Heap_free(const_cast<GfxTransform*>(item->transform));
                item->transform = nullptr;
                e = LayoutItem_bounds(context->engine, item);
                if (e == Err_none)
                    e = ImageItem_sizeFromStyle(context, entry->box, item, 0, 0);
            }
            if (e != Err_none) {
                LayoutBox_free(item);
                return e == Err_layoutNoItem ? Err_layoutFull : e;
            }
        } else {
            // In paged mode the picture is still placed below at its full size. Err_layoutFull
            // from this function therefore does not by itself mean that nothing was appended.
            result = Err_layoutFull;
        }
    }
    item->dx = context->block.linePosition;
    InlineItem_alignVertically(context, entry->box, item);
    context->block.linePosition += item->box.x1 - item->box.x0;
    e = ItemList_selectLayer(context->items, 0);
    if (e != Err_none) {
        LayoutBox_free(item);
        return e;
    }
    // From here the list owns the item; each earlier failure had to free it.
    ItemList_append(context->items, item);
    return result;
}

// Builds the picture only to learn its width for the column, and frees it again. The size comes
// from absolute lengths because the column has no width yet for percentages to refer to.
ErrorNumber ImageItem_measureForTable(TableMeasureState* state, const InlineEntry* entry)
{
    RenderItem* item = nullptr;
    ErrorNumber e = makeImage(state->context, &item, entry);
    if (e == Err_layoutNoItem)
        return Err_none;
    ERR_TRY(e);
    e = ImageItem_sizeFromStyle(state->context, entry->box, item, 0, 1);
    if (e == Err_none) {
        // The picture's margins, borders and paddings lie beside it in the
        // line (percentages count as nothing here).
        EdgeSet borders{}, paddings{};
        const LayoutBox* box = entry->box;
        if (box != nullptr && LayoutBox_getKeyword(box, UmoProp_display) == LayoutKw_objectGroup)
            (void)LayoutBox_getHorizontalEdges(box, nullptr, &borders, &paddings, LayoutBox_noBase);
        std::int32_t ml = 0, mr = 0;
        (void)LayoutBox_getLength(entry->box, UmoProp_marginLeft, &ml);
        (void)LayoutBox_getLength(entry->box, UmoProp_marginRight, &mr);
        std::int32_t width = item->box.x1 - item->box.x0 + ml + mr + borders.left + borders.right + paddings.left +
                             paddings.right;
        // A picture cannot be broken, so its minimum and maximum width are the same: 300 wide with
        // margins of 10 and borders of 2 on both sides counts as 324.
        MaxCounter_raise(state->minimum, width);
        MaxCounter_raise(state->maximum, width);
    }
    LayoutBox_free(item);
    return e == Err_layoutNoItem ? Err_none : e;
}

// ---- Form controls ----

ErrorNumber FormItem_create(LayoutContext* context, Umo_Node* element, const LayoutBox* box, Rect* placed,
                            std::int32_t availableWidth, std::int32_t availableHeight, ItemList* target,
                            int forcedWidth)
{
    const LayoutServices* s = servicesOf(context);
    if (s == nullptr || s->formItem == nullptr)
        return Err_layoutNoItem;
    ERR_TRY(ItemList_selectLayer(target, 0));
    // Gives the service a rectangle to write to even when the caller does not want the result.
    Rect scratch{};
    return s->formItem(context, element, box, placed != nullptr ? placed : &scratch, availableWidth,
                       availableHeight, target, forcedWidth);
}

ErrorNumber FormItem_createTree(LayoutContext* context, Umo_Node* element, const LayoutBox* box, Rect* placed,
                                std::int32_t availableWidth, std::int32_t availableHeight, ItemList* target,
                                int forcedWidth)
{
    return FormItem_create(context, element, box, placed, availableWidth, availableHeight, target, forcedWidth);
}

// Builds the control in a temporary list, so that it can be measured, thrown away and built again
// before anything reaches the context. With a cursor it goes into the line; without one it is set
// against the first left float.
ErrorNumber FormItem_place(LayoutContext* context, InlineCursor* cursor, const InlineEntry* entry,
                           const InlineEntry* rewindTo, std::int32_t availableWidth, std::int32_t availableHeight)
{
    const LayoutServices* s = servicesOf(context);
    if (s == nullptr || s->formItem == nullptr)
        return Err_layoutNoItem;
    ItemList* temp = ItemList_create();
    if (temp == nullptr)
        return Err_outOfMemory;
    // Covers every return below, the early ones of ERR_TRY included: whatever the list still holds
    // is freed along with it.
    struct Guard {
        ItemList* list;
        ~Guard()
        {
            if (list != nullptr)
                ItemList_freeItems(list);
            ItemList_free(list);
        }
    } guard{temp};
    Rect box{};
    ERR_TRY(FormItem_createTree(context, entry->node, entry->box, &box, availableWidth, availableHeight, temp, 0));
    std::int32_t width = box.x1 - box.x0;
    if (cursor != nullptr) {
        std::int32_t remaining = context->block.lineEnd - context->block.linePosition;
        if (width > remaining) {
            // The same list is used for the next attempt, so the items of this one must go first
            // or both would be placed.
            ItemList_freeItems(temp);
            if (remaining < context->fullLineWidth && entry->retries < InlineCursor_maxRetries) {
                // The caller may name an earlier entry to resume from, so that what precedes the
                // control is laid out again with it.
                InlineCursor_unget(cursor, rewindTo != nullptr ? rewindTo : entry);
                return Err_layoutFull;
            }
            // Second attempt, with the rest of the line as available width. If the result is still
            // too wide, a third one forces the width: with 500 left, a control of 700 is rebuilt
            // for 500, and should it still come out at 600, it is forced.
            ERR_TRY(FormItem_createTree(context, entry->node, entry->box, &box, remaining, availableHeight, temp, 0));
            width = box.x1 - box.x0;
            if (width > remaining) {
                ItemList_freeItems(temp);
                ERR_TRY(FormItem_createTree(context, entry->node, entry->box, &box, remaining, availableHeight, temp, 1));
                width = box.x1 - box.x0;
            }
        }
        if (context->rtl != 0) {
            // Right to left, the line is used up from its end: with the end at 1000 and a width of
            // 300, the end moves to 700 and the control's left edge goes there.
            context->block.lineEnd -= width;
            ItemList_move(temp, context->block.lineEnd - box.x0, 0);
        } else {
            ItemList_move(temp, context->block.linePosition - box.x0, 0);
            context->block.linePosition += width;
        }
    } else {
        if (context->floats == nullptr)
            return Err_none;
        const Rect* r = nullptr;
        FloatManager_first(context->floats, &r, FloatDirection_left);
        if (r == nullptr)
            return Err_none;
        // The control is aligned to the float's right edge in right-to-left text and to its left
        // edge otherwise, with the tops level in both cases.
        std::int32_t dx = context->rtl != 0 ? r->x1 - box.x1 : r->x0 - box.x0;
        std::int32_t dy = r->y1 - box.y1;
        ItemList_move(temp, dx, dy);
        Rect placed{box.x0 + dx, box.y0 + dy, box.x1 + dx, box.y1 + dy};
        if (context->bounds != nullptr)
            LayoutRect_unite(context->bounds, &placed);
    }
    // Needed because the hand-over below walks the first layer only.
    ItemList_flatten(temp);
    // The items move to the current list; the guard frees only the record.
    RenderItem* first = temp->first->first;
    // Emptied before the items are appended, with the tail back at the empty head; otherwise the
    // guard would free items that the context now owns.
    temp->first->first = nullptr;
    temp->first->tail = &temp->first->first;
    for (RenderItem* it = first; it != nullptr;) {
        // Read before the append, which links the item into another list and may change its next
        // pointer.
        RenderItem* next = it->next;
        ItemList_append(context->items, it);
        it = next;
    }
    return Err_none;
}

// ---- Runs ----

ErrorNumber LineBox_appendRun(ItemList* target, ItemList** run, std::uint32_t direction, std::int32_t* start,
                              std::int32_t* end)
{
    // Takes the run over from the caller, whose pointer is cleared so that it cannot be used or
    // freed twice.
    ItemList* list = *run;
    *run = nullptr;
    if (list == nullptr)
        return Err_none;
    Rect bounds;
    ItemList_bounds(list, &bounds);
    // A run without visible width is freed and leaves start and end untouched.
    if (!ItemList_hasItems(list) || !LayoutRect_isSet(&bounds) || bounds.x0 >= bounds.x1) {
        ItemList_freeItems(list);
        ItemList_free(list);
        return Err_none;
    }
    std::int32_t w = bounds.x1 - bounds.x0;
    // Right to left, the run is placed against the end and both positions drop by its width: start
    // 0, end 1000 and width 300 put it at 700 and leave -300 and 700. Left to right, it is placed
    // at start and both positions grow by the width.
    if (direction == UmoKw_rtl) {
        *end -= w;
        ItemList_move(list, *end - bounds.x0, 0);
        *start -= w;
    } else {
        ItemList_move(list, *start - bounds.x0, 0);
        *start += w;
        *end += w;
    }
    ErrorNumber e = ItemList_appendClipped(target, list);
    // The emptied record is released whatever the append returned, and the error is passed on
    // afterwards.
    ItemList_free(list);
    return e;
}
