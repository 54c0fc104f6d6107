// What a line holds besides plain text: vertical alignment of inline items,
// line-box extents with top- and bottom-aligned items, image and form-control
// items (made, sized, scaled, deferred to the next line), and runs of
// laid-out items placed at the running edge of a line.
#pragma once

#include <cstdint>

#include "engine/layout/inline_cursor.h"
#include "engine/layout/layout_item.h"

struct EngineContext;
struct EdgeSet;
struct ImageHandle;
struct GfxBitmap;
struct ItemList;
struct LayoutContext;
struct MaxCounter;

// Services of modules above or beside layout that these pieces call; each
// module installs its slots at start-up (null slots: see each).
struct LayoutServices {
    // Ascent and descent of the box's font. Null: the box's text style from
    // the document's layout cache (TextStyle_fromBox, TextStyle_metrics).
    ErrorNumber (*fontMetrics)(LayoutContext* context, const LayoutBox* box, std::int32_t* ascent,
                               std::int32_t* descent);
    // The image manager's size of a picture (Image_layoutInfo). Null: the
    // image node's own width, height and resolution.
    ErrorNumber (*imageInfo)(ImageHandle* handle, std::int32_t* width, std::int32_t* height,
                             std::int32_t* resolution);
    // XXX: the Word importer: the picture of a reference record (borrowed
    // for the item's life) and its resolution (0: the bitmap's). Null: the
    // reference is skipped (4102).
    ErrorNumber (*referencePicture)(void* record, std::intptr_t value, GfxBitmap** bitmap,
                                    std::uint32_t* resolution);
    // The forms module's form-control item for an element (FormCtl_layoutItem:
    // styled, sized within the available width and height, or forced to the
    // width), appended to the target list; its box in *box. Null: 4102 (the
    // control is skipped).
    ErrorNumber (*formItem)(LayoutContext* context, Umo_Node* element, const LayoutBox* box, Rect* placed,
                            std::int32_t availableWidth, std::int32_t availableHeight, ItemList* target,
                            int forcedWidth);
    // Whether the picture's size came from its own data (the image
    // manager's Image_layoutSizeKnown); 0 for a picture that failed or is
    // not decoded yet, whose placeholder makes room for its alternate text.
    // Null: taken as 1.
    int (*imageSizeKnown)(ImageHandle* handle);
};
// Installs the services on the engine (null removes them); a started
// engine always has them.
void LayoutServices_set(EngineContext* ctx, const LayoutServices* services);

// The vertical extents of a line's items (below and above the baseline),
// placing top- and bottom-aligned items; *allText 1 when every item is text.
void LineBox_measure(ItemList* list, std::int32_t* below, std::int32_t* above, int* allText);
// Ascent and descent of the font of the box's parent.
void InlineItem_parentFontMetrics(LayoutContext* context, const LayoutBox* box, std::int32_t* ascent,
                                  std::int32_t* descent);
// Sets the item's dy or line-alignment bits from vertical-align.
void InlineItem_alignVertically(LayoutContext* context, const LayoutBox* box, RenderItem* item);

// Image items for a reference node and an image node. 4102 when the item
// cannot be made (no class, no image, no bounds); 1 out of memory.
[[nodiscard]] ErrorNumber ImageItem_createForReference(LayoutContext* context, RenderItem** out,
                                                       const InlineEntry* entry);
[[nodiscard]] ErrorNumber ImageItem_createForImage(LayoutContext* context, RenderItem** out,
                                                   const InlineEntry* entry);
// Scales the item to width and/or height (0: not given). 4102 when nothing is left.
[[nodiscard]] ErrorNumber ImageItem_scaleTo(EngineContext* ctx, RenderItem* item, std::int32_t width,
                                            std::int32_t height);
[[nodiscard]] ErrorNumber ImageItem_sizeFromStyle(LayoutContext* context, const LayoutBox* box, RenderItem* item,
                                                  std::int32_t maximumWidth, int absoluteOnly);
[[nodiscard]] ErrorNumber ImageItem_refit(LayoutContext* context, RenderItem* item, const LayoutBox* box,
                                          const EdgeSet* edges);
// Places an image entry on the current line: 0 placed or skipped; 4099 when
// the line is full (the entry was pushed back, or placed regardless).
[[nodiscard]] ErrorNumber ImageItem_placeInline(LayoutContext* context, InlineCursor* cursor,
                                                const InlineEntry* entry);

// The minimum and maximum accumulators of a table's measuring state (table_widths.cpp).
struct TableMeasureState {
    LayoutContext* context;
    MaxCounter* minimum;
    MaxCounter* maximum;
};
[[nodiscard]] ErrorNumber ImageItem_measureForTable(TableMeasureState* state, const InlineEntry* entry);

// A form-control item for an element, appended to target at layer 0; with a
// size asked for (placed not null) its box is returned there. 4102 without
// the forms service; its errors pass up.
// Styling the control, its preferred size and the shared font record are the
// forms module's, reached through the services' formItem slot.
[[nodiscard]] ErrorNumber FormItem_create(LayoutContext* context, Umo_Node* element, const LayoutBox* box,
                                          Rect* placed, std::int32_t availableWidth, std::int32_t availableHeight,
                                          ItemList* target, int forcedWidth);
// The same for an element and the controls inside it that are not embedded
// in their parent's.
// XXX: forms: the control flags (bit 2: the control has an item of its own)
// and whether a child's control is embedded in its parent's are the forms
// module's, which LayoutServices has no slot for yet; until then the
// element's own item is made and no child control is visited.
[[nodiscard]] ErrorNumber FormItem_createTree(LayoutContext* context, Umo_Node* element, const LayoutBox* box,
                                              Rect* placed, std::int32_t availableWidth,
                                              std::int32_t availableHeight, ItemList* target, int forcedWidth);

// Form-control items through the forms service. With a cursor, placed on
// the current line (deferred like images, at most 50 times); without one,
// at the first free rectangle from the left.
[[nodiscard]] ErrorNumber FormItem_place(LayoutContext* context, InlineCursor* cursor, const InlineEntry* entry,
                                         const InlineEntry* rewindTo, std::int32_t availableWidth,
                                         std::int32_t availableHeight);

// Moves a run of laid-out items to the running start (ltr) or end (rtl) of
// the line and appends it to target; the run list is freed and *run cleared.
[[nodiscard]] ErrorNumber LineBox_appendRun(ItemList* target, ItemList** run, std::uint32_t direction,
                                            std::int32_t* start, std::int32_t* end);
