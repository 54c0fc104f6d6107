// The renderer's items as layout makes and frees them: sizes by class,
// freeing what each class owns, placed boxes narrowed to a clip, and clip
// levels opened and closed by style nodes.
#include <gtest/gtest.h>

#include "engine/document/doc_props.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_gradient.h"
#include "engine/layout/gradient_paint.h"
#include "engine/layout/item_list.h"
#include "graphics/bitmap.h"
#include "graphics/path.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "layout_fixture.h"

namespace {

using layouttest::inch;

struct SizeCase {
    const RenderItemClass* cls;
    std::size_t size;
};

TEST(ItemRecord, allocationTakesTheClassRecordPlusExtraZeroed)
{
    static const RenderItemClass unknown{};
    const SizeCase cases[] = {
        {&TextItem_class, sizeof(TextItem)},           {&BoxItem_class, sizeof(BoxItem)},
        {&PathItem_class, sizeof(PathItem)},           {&ImageItem_class, sizeof(ImageItem)},
        {&CachedImageItem_class, sizeof(CachedImageItem)}, {&FormControlItem_class, sizeof(FormControlItem)},
        {&unknown, sizeof(BoxItem)},  // a class layout does not fill gets a box's room
    };
    for (const SizeCase& c : cases) {
        RenderItem* item = LayoutBox_alloc(c.cls, 16);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(LayoutBox_itemSize(item), c.size);
        EXPECT_EQ(item->cls, c.cls);
        EXPECT_EQ(item->flags, ItemFlag_allocated);
        EXPECT_EQ(item->transform, nullptr);
        EXPECT_EQ(item->next, nullptr);
        const auto* bytes = reinterpret_cast<const unsigned char*>(item);
        for (std::size_t i = sizeof(RenderItem); i < c.size + 16; ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        LayoutBox_free(item);
    }
    EXPECT_EQ(LayoutBox_alloc(nullptr, 0), nullptr);
    // A record type larger than its class's room is refused.
    EXPECT_EQ(LayoutItem_new<BoxItem>(&TextItem_class), nullptr);
    {
        layouttest::HeapCounter fail(1);
        EXPECT_EQ(LayoutBox_alloc(&BoxItem_class, 0), nullptr);
    }
}

// A handle of no engine, which Image_release just frees.
ImageHandle* looseHandle()
{
    return static_cast<ImageHandle*>(Heap_calloc(1, sizeof(ImageHandle)));
}

// Under the address sanitizer a leak or a double free of what the items own
// fails this test: the handles an item holds are released with it (else
// leaked), a borrowed one is not (else freed twice).
TEST(ItemRecord, freeingReleasesWhatEachClassOwns)
{
    // Text with its own characters.
    auto* chars = static_cast<char16_t*>(Heap_alloc(4 * sizeof(char16_t)));
    auto* text = reinterpret_cast<TextItem*>(layouttest::textItem(chars, 4, nullptr));
    text->header.flags |= ItemFlag_ownsChars;
    LayoutBox_free(&text->header);

    // A box with a gradient background (the record and its ramp).
    Umo_Gradient* gradient = nullptr;
    ASSERT_EQ(Umo_Gradient_create(&gradient, 2), 0u);
    gradient->stops[1].position = inch;
    auto* box = reinterpret_cast<BoxItem*>(layouttest::boxItem(0, -inch, inch, 0));
    Rect r{0, -inch, inch, 0};
    ASSERT_EQ(Gradient_makePaint(&box->background, gradient, &r), 0u);
    LayoutBox_free(&box->header);
    Heap_free(gradient);

    // A box with an image background: the record freed, its handle released.
    auto* pictured = reinterpret_cast<BoxItem*>(layouttest::boxItem(0, -inch, inch, 0));
    auto* paint = static_cast<ImagePaintRecord*>(Heap_calloc(1, sizeof(ImagePaintRecord)));
    paint->image = looseHandle();
    pictured->background = Paint{Paint_image, reinterpret_cast<std::uintptr_t>(paint)};
    LayoutBox_free(&pictured->header);

    // Cached images give their handle back only when they hold it.
    auto* held = LayoutItem_new<CachedImageItem>(&CachedImageItem_class);
    held->image = looseHandle();
    held->header.flags |= ItemFlag_ownsStyle;
    auto* borrowed = LayoutItem_new<CachedImageItem>(&CachedImageItem_class);
    ImageHandle* lent = looseHandle();
    borrowed->image = lent;
    LayoutBox_free(&held->header);
    LayoutBox_free(&borrowed->header);
    Image_release(lent);  // still the lender's
    LayoutBox_free(nullptr);
}

// A page record copied for a further clipped segment keeps where the page
// is and what it is, and takes nothing the original owns.
TEST(ItemRecord, aCopiedPageRecordKeepsThePlaceAndOwnsNothing)
{
    int marks[8] = {};
    Umo_Page page{};
    page.document = reinterpret_cast<Umo_Document*>(&marks[0]);
    page.page = 3;
    page.subIndex = 2;
    page.rect = Rect{0, -11 * inch, 8 * inch, 0};
    page.background = 0xFFFFFFFFu;
    page.raster = reinterpret_cast<GfxBitmap*>(&marks[1]);
    page.clipChain = &marks[2];
    page.kind = Umo_Page_content;
    page.block = &marks[3];
    page.scroller = reinterpret_cast<DispmanScroller*>(&marks[4]);
    page.items = &marks[5];
    page.overlayItems = &marks[6];
    page.next = &page;
    Umo_Page* copy = nullptr;
    ASSERT_EQ(PageRecord_copy(&copy, &page), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->document, page.document);
    EXPECT_EQ(copy->page, 3);
    EXPECT_EQ(copy->subIndex, 2);
    EXPECT_EQ(copy->rect.y0, -11 * inch);
    EXPECT_EQ(copy->rect.x1, 8 * inch);
    EXPECT_EQ(copy->kind, static_cast<std::uint32_t>(Umo_Page_content));
    EXPECT_EQ(copy->background, 0u);  // transparent
    EXPECT_EQ(copy->raster, nullptr);
    EXPECT_EQ(copy->clipChain, nullptr);
    EXPECT_EQ(copy->block, nullptr);
    EXPECT_EQ(copy->scroller, nullptr);
    EXPECT_EQ(copy->items, nullptr);
    EXPECT_EQ(copy->overlayItems, nullptr);
    EXPECT_EQ(copy->next, nullptr);
    Heap_free(copy);
    {
        layouttest::HeapCounter fail(1);
        copy = &page;
        EXPECT_EQ(PageRecord_copy(&copy, &page), Err_outOfMemory);
        EXPECT_EQ(copy, nullptr);
    }
}

TEST(ItemRecord, placedBoxIsNarrowedToTheClipThenMoved)
{
    RenderItem* item = layouttest::boxItem(0, -2 * inch, 2 * inch, 0);
    item->dx = inch;
    item->dy = -inch;
    Rect all;
    LayoutRect_setEmpty(&all);
    Rect placed{};
    LayoutBox_unitePlaced(&all, item, &placed, nullptr);
    EXPECT_EQ(placed.x0, inch);
    EXPECT_EQ(placed.y0, -3 * inch);
    EXPECT_EQ(placed.x1, 3 * inch);
    EXPECT_EQ(placed.y1, -inch);
    EXPECT_EQ(all.x0, placed.x0);  // the empty rectangle took the first box whole
    // The clip is in the item's own coordinates.
    Rect clip{inch / 2, -inch, 4 * inch, inch};
    LayoutBox_unitePlaced(&all, item, &placed, &clip);
    EXPECT_EQ(placed.x0, inch + inch / 2);
    EXPECT_EQ(placed.y0, -2 * inch);
    EXPECT_EQ(placed.x1, 3 * inch);
    EXPECT_EQ(placed.y1, -inch);
    EXPECT_EQ(all.y0, -3 * inch);  // the union kept the larger first box
    // An empty clip does not narrow.
    Rect none;
    LayoutRect_setEmpty(&none);
    LayoutBox_unitePlaced(&all, item, &placed, &none);
    EXPECT_EQ(placed.x0, inch);
    LayoutBox_free(item);
}

TEST(ItemRecord, clipPathStyleNodesOpenAndCloseClipLevels)
{
    GfxPath* path = nullptr;
    ASSERT_EQ(GfxPath_create(&path, 0), 0u);
    GfxRect square{0, -inch, inch, 0};
    ASSERT_EQ(GfxPath_addRect(path, &square), 0u);
    Umo_StyleNode open{};
    open.header.flags.store(Umo_Node_style);
    open.property = Umo_PropertyValue{UmoProp_clipPath, UmoType_clipPathAlt, 0, {reinterpret_cast<std::intptr_t>(path), 0}};
    Umo_StyleNode close{};
    close.header.flags.store(Umo_Node_style);
    close.property = Umo_PropertyValue{UmoProp_clipPath, ClipValue_pop, 0, {0, 0}};
    Umo_StyleNode other{};
    other.header.flags.store(Umo_Node_style);
    other.property = Umo_PropertyValue{UmoProp_color, UmoType_colour, 0, {0, 0}};

    ItemList* list = ItemList_create();
    ASSERT_NE(list, nullptr);
    Rect bounds{};
    ASSERT_EQ(Layout_pushClip(nullptr, list, &other.header, nullptr, RectPoint{0, 0}, &bounds), 0u);
    EXPECT_EQ(ItemList_isClipMode(list), 0);
    EXPECT_EQ(LayoutRect_isSet(&bounds), 0);

    ASSERT_EQ(Layout_pushClip(nullptr, list, &open.header, nullptr, RectPoint{inch, -inch}, &bounds), 0u);
    EXPECT_EQ(ItemList_isClipMode(list), 1);
    ASSERT_NE(list->current->clip, nullptr);
    EXPECT_EQ(list->current->clip->kind, 1u);  // the alternative fill rule
    EXPECT_EQ(list->current->clip->path, path);
    EXPECT_EQ(list->current->clip->owned, 0u);
    EXPECT_EQ(bounds.x0, inch);
    EXPECT_EQ(bounds.y0, -2 * inch);
    EXPECT_EQ(bounds.x1, 2 * inch);
    EXPECT_EQ(bounds.y1, -inch);
    ItemList_append(list, layouttest::boxItem(0, 0, inch, inch));

    ASSERT_EQ(Layout_pushClip(nullptr, list, &close.header, nullptr, RectPoint{0, 0}, &bounds), 0u);
    EXPECT_EQ(list->current->clip, nullptr);
    EXPECT_EQ(LayoutRect_isSet(&bounds), 0);
    ItemList_freeItems(list);
    ItemList_free(list);
    GfxPath_free(path);
}

}  // namespace
