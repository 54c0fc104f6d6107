// Inline items and line boxes: extents with mixed vertical alignment, the
// alignment keywords, image sizing and deferral to the next line, form
// controls through the forms service, and runs placed by direction.
#include <gtest/gtest.h>

#include "engine/layout/float_manager.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/line_box.h"
#include "fonts/font_engine.h"
#include "layout_fixture.h"
#include "platform/context.h"
#include "tests/support/alloc_failure.h"

namespace {

using layouttest::boxItem;
using layouttest::inch;
using layouttest::setValue;

// A font with ascent 8 and descent -2 (in layout units), for every box.
ErrorNumber testMetrics(LayoutContext*, const LayoutBox*, std::int32_t* ascent, std::int32_t* descent)
{
    *ascent = 8;
    *descent = -2;
    return Err_none;
}

// Sets up what inline placement needs without a document: a services record, a context with an
// item list and a float area 4 inches wide, a default box and an empty block element. Tests add
// children to block, walk them with a cursor and place the entries on a line described by line().
class Line : public ::testing::Test {
protected:
    void SetUp() override
    {
        services.fontMetrics = testMetrics;
        services.referencePicture = layouttest::referencePicture;
        // Some tests fill in services.formItem after this registration and expect it to be used,
        // so the engine has to see this very record, not a snapshot of it.
        LayoutServices_set(&engine, &services);
        c = LayoutContext_create(nullptr);
        ASSERT_NE(c, nullptr);
        c->engine = &engine;  // no document: the services' engine by hand
        c->items = ItemList_create();
        Rect area{0, -10 * inch, 4 * inch, 0};
        ASSERT_EQ(FloatManager_create(&area, &c->floats), 0u);
        ASSERT_EQ(LayoutBox_createDefault(nullptr, &base), 0u);
        block = tree.element();
    }
    void TearDown() override
    {
        // Tests that make no cursor arrive here with a null one. The items are freed before the
        // list that links them, and the context goes after the lists and floats, which are reached
        // through it.
        InlineCursor_destroy(cursor);
        ItemList_freeItems(c->items);
        ItemList_free(c->items);
        FloatManager_free(c->floats);
        LayoutContext_free(c);
        LayoutBox_release(base);
    }
    // Describes a partly filled line: the room left is end minus position, and full is the width
    // of the whole line. For example, line(3 * inch / 2, 2 * inch, 2 * inch) leaves half an inch.
    void line(std::int32_t position, std::int32_t end, std::int32_t full)
    {
        c->block.linePosition = position;
        c->block.lineEnd = end;
        c->fullLineWidth = full;
    }
    // Call this at most once per test, because it overwrites the fixture's cursor, and TearDown
    // destroys only the last one. The checks are EXPECT because the ASSERT macros need a function
    // that returns void.
    InlineEntry imageEntry(layouttest::ImageRecord* record)
    {
        tree.reference(block, record);
        EXPECT_EQ(InlineCursor_create(&cursor, c, block, base, 0), 0u);
        InlineEntry e{};
        EXPECT_EQ(InlineCursor_next(cursor, &e), 0u);
        return e;
    }
    // Counts over every layer of the list. Several placement calls return Err_layoutFull both when
    // they placed an item and when they deferred it, so this count is what tells the two apart.
    int placed() const
    {
        int n = 0;
        for (ItemLayer* l = c->items->first; l != nullptr; l = l->next)
            for (RenderItem* it = l->first; it != nullptr; it = it->next)
                ++n;
        return n;
    }

    LayoutServices services{};
    EngineContext engine{};  // holds only the services
    layouttest::Tree tree;
    Umo_Node* block = nullptr;
    LayoutContext* c = nullptr;
    LayoutBox* base = nullptr;
    InlineCursor* cursor = nullptr;
};

struct ExtentItem {
    std::int32_t y0, y1;
    // Stored in the item's flags from bit 5 upwards, which is where LineBox_measure looks for it.
    std::uint32_t align;  // 0 baseline, 1 top, 2 bottom
    bool excluded;
};
struct ExtentCase {
    const char* id;
    std::vector<ExtentItem> items;
    // Both extents are distances from the baseline, so below is positive although the item's y0 is
    // negative: an item from -2 to 8 gives below 2 and above 8.
    std::int32_t below, above;
    std::vector<std::int32_t> dy;
};

// Baseline items fix the line first, then top-aligned and bottom-aligned ones extend it. In
// top_and_bottom the first item gives 2 below and 8 above. The 12-high top item hangs from 8 down
// to -4, so dy is -4 and below grows to 4. The 20-high bottom item then stands on -4 and reaches
// 16. The top item keeps its -4, although the line has since grown above it.
const ExtentCase extentCases[] = {
    {"empty", {}, 0, 0, {}},
    {"baseline_only", {{-2, 8, 0, false}, {-3, 5, 0, false}}, 3, 8, {0, 0}},
    {"only_top_aligned", {{-2, 10, 1, false}}, 2, 10, {0}},
    {"top_aligned_taller_than_line", {{-2, 8, 0, false}, {0, 12, 1, false}}, 4, 8, {0, -4}},
    {"bottom_aligned_taller_than_line", {{-2, 8, 0, false}, {0, 12, 2, false}}, 2, 10, {0, -2}},
    {"top_and_bottom", {{-2, 8, 0, false}, {0, 12, 1, false}, {0, 20, 2, false}}, 4, 16, {0, -4, -4}},
    {"excluded_is_ignored", {{-2, 8, 0, false}, {-50, 50, 0, true}}, 2, 8, {0, 0}},
};

class Extents : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(Extents, resolveTopAndBottomAlignedItems)
{
    const ExtentCase& ec = GetParam();
    ItemList* l = ItemList_create();
    std::vector<RenderItem*> made;
    for (const ExtentItem& i : ec.items) {
        RenderItem* it = boxItem(0, i.y0, inch, i.y1);
        it->flags |= i.align << 5;
        if (i.excluded)
            it->flags |= ItemFlag_excluded;
        ItemList_append(l, it);
        made.push_back(it);
    }
    // Starting from -1 shows that the results are written even for an empty list, where 0, 0 and
    // allText 1 are expected.
    std::int32_t below = -1, above = -1;
    int allText = -1;
    LineBox_measure(l, &below, &above, &allText);
    EXPECT_EQ(below, ec.below);
    EXPECT_EQ(above, ec.above);
    EXPECT_EQ(allText, ec.items.empty() ? 1 : 0);
    for (std::size_t k = 0; k < made.size(); ++k)
        EXPECT_EQ(made[k]->dy, ec.dy[k]) << k;
    ItemList_freeItems(l);
    ItemList_free(l);
}

INSTANTIATE_TEST_SUITE_P(LineBox, Extents, ::testing::ValuesIn(extentCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST_F(Line, verticalAlignmentKeywords)
{
    // The box runs from 0 to 12 against a font from -2 to 8. Middle puts its centre, 6, on the
    // font's centre, 3, so dy is -3. Text-top brings 12 down to 8, which is -4, and text-bottom
    // brings 0 down to -2.
    RenderItem* image = boxItem(0, 0, 12, 12);
    struct Case {
        std::uint16_t type;
        std::intptr_t value;
        std::int32_t dy;
        std::uint32_t align;
    } cases[] = {
        {UmoKw_middle, 0, -3, 0},        {UmoKw_textTop, 0, -4, 0},    {UmoKw_textBottom, 0, -2, 0},
        {UmoKw_top, 0, 0, 1},            {UmoKw_bottom, 0, 0, 2},      {UmoType_length, 5, 5, 0},
        {UmoKw_baseline, 0, 0, 0},       {UmoKw_super, 0, 0, 0},       {UmoType_percent, 50 * inch, 0, 0},
    };
    for (const Case& k : cases) {
        setValue(base, UmoProp_verticalAlign, k.type, k.value);
        // A leftover value that no case expects, so the cases with dy 0 prove that the offset is
        // really written.
        image->dy = 99;
        InlineItem_alignVertically(c, base, image);
        EXPECT_EQ(image->dy, k.dy) << k.type;
        // Top and bottom cannot be resolved until the line's extents are known, so they only leave
        // a mark in the flags for LineBox_measure and keep dy at 0.
        EXPECT_EQ((image->flags & ItemFlag_lineMask) >> 5, k.align) << k.type;
    }
    // A percentage is of a line-height given as a length.
    setValue(base, UmoProp_lineHeight, UmoType_length, inch);
    setValue(base, UmoProp_verticalAlign, UmoType_percent, 50 * inch);
    InlineItem_alignVertically(c, base, image);
    // Exactly half an inch would be 32768; the percentage arithmetic comes out 18 units short, and
    // the test pins that result.
    EXPECT_EQ(image->dy, 32750);
    // Block-level boxes are not aligned.
    setValue(base, UmoProp_display, UmoKw_block);
    InlineItem_alignVertically(c, base, image);
    EXPECT_EQ(image->dy, 0);
    // This item was never put in a list, so the test has to free it itself.
    LayoutBox_free(image);
}

TEST_F(Line, superAndSubUseTheTextItemsFont)
{
    // The text item only borrows this font record, so the record must outlive it. The empty text
    // does not matter, because the offset depends on the font size alone.
    TextFont style{0, 12 * inch, nullptr, nullptr, 0, 0};
    RenderItem* text = layouttest::textItem(u"", 0, &style);
    text->box = Rect{0, -2, 10, 8};
    setValue(base, UmoProp_verticalAlign, UmoKw_super);
    InlineItem_alignVertically(c, base, text);
    EXPECT_EQ(text->dy, FontEngine_scriptMetric(nullptr, 3, 12 * inch));
    // Guards against the comparison above passing only because both sides are 0.
    EXPECT_GT(text->dy, 0);
    setValue(base, UmoProp_verticalAlign, UmoKw_sub);
    InlineItem_alignVertically(c, base, text);
    EXPECT_EQ(text->dy, -FontEngine_scriptMetric(nullptr, 1, 12 * inch));
    LayoutBox_free(text);
}

TEST_F(Line, wideImageOnAnEmptyPagedLineIsPlacedAndEndsTheLine)
{
    layouttest::ImageRecord record{3 * inch, inch};
    InlineEntry e = imageEntry(&record);
    line(0, 2 * inch, 2 * inch);
    // Err_layoutFull does not mean failure here. The image was placed at its full 3 inches, since
    // an empty line offers no better chance later, and the code tells the caller to end the line.
    // The position ends up beyond the line's end.
    EXPECT_EQ(ImageItem_placeInline(c, cursor, &e), Err_layoutFull);
    ASSERT_EQ(placed(), 1);
    RenderItem* it = ItemList_firstItem(c->items);
    EXPECT_EQ(it->box.x1, 3 * inch);
    EXPECT_EQ(c->block.linePosition, 3 * inch);
    EXPECT_EQ(it->node, e.node);
}

TEST_F(Line, wideImageInAShrinkingModeIsScaledToTheLine)
{
    layouttest::ImageRecord record{3 * inch, inch};
    InlineEntry e = imageEntry(&record);
    line(0, 2 * inch, 2 * inch);
    c->mode = 1;
    EXPECT_EQ(ImageItem_placeInline(c, cursor, &e), 0u);
    RenderItem* it = ItemList_firstItem(c->items);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->box.x1, 2 * inch);
    // The height shrinks in the same ratio as the width: 3 by 1 inches becomes 2 by 2/3. The
    // tolerance of 2 units allows for rounding.
    EXPECT_NEAR(it->box.y1, 2 * inch / 3, 2);
}

TEST_F(Line, imageThatDoesNotFitIsDeferredFiftyTimesThenPlaced)
{
    layouttest::ImageRecord record{inch, inch};
    InlineEntry e = imageEntry(&record);
    // The line is already filled to 1.5 of its 2 inches, so the 1-inch image never fits in the
    // remaining half. The position is not reset between tries, so only the retry count can change
    // the outcome.
    line(3 * inch / 2, 2 * inch, 2 * inch);
    int deferred = 0;
    for (;;) {
        ErrorNumber r = ImageItem_placeInline(c, cursor, &e);
        ASSERT_EQ(r, Err_layoutFull);
        if (placed() != 0)
            break;
        ++deferred;
        // A deferred entry is handed out again by the cursor, with its retries carried along.
        // Without this call the next round would not be a retry.
        ASSERT_EQ(InlineCursor_next(cursor, &e), 0u);
        ASSERT_NE(e.node, nullptr);
        // Ends the loop if the limit on retries ever stops working.
        ASSERT_LE(deferred, 60);
    }
    EXPECT_EQ(deferred, 50);
    EXPECT_EQ(e.retries, 50);
}

TEST_F(Line, percentageWidthScalesTheHeightAlike)
{
    layouttest::ImageRecord record{inch, inch};
    InlineEntry e = imageEntry(&record);
    // The entry's box is the base box here: give it the width.
    setValue(base, UmoProp_width, UmoType_percent, 50 * inch);
    // The whole line is free, so the image is placed at once and the percentage is taken of the
    // full 4 inches.
    line(0, 4 * inch, 4 * inch);
    ASSERT_EQ(ImageItem_placeInline(c, cursor, &e), 0u);
    RenderItem* it = ItemList_firstItem(c->items);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->box.x1, 131000);  // 50% of the 4-inch area: 1.99890 inches
    // Only the width was given, so the height follows it and the square picture stays square. The
    // transform carries the scale from the natural 1 inch.
    EXPECT_EQ(it->box.y1, 131000);
    ASSERT_NE(it->transform, nullptr);
}

TEST_F(Line, imagesThatCannotBeShownAreSkipped)
{
    Umo_ImageNode image{};
    image.header.flags.store(Umo_Node_image);
    InlineEntry e{base, &image.header, 0, 0, 0, 0, 0, 0};
    line(0, 4 * inch, 4 * inch);
    // Success without an item lets the caller go on with the rest of the line, so placed() has to
    // show that nothing was added.
    EXPECT_EQ(ImageItem_placeInline(c, nullptr, &e), 0u);  // no handle: 4102, skipped
    EXPECT_EQ(placed(), 0);
    layouttest::ImageRecord zero{0, inch};
    InlineEntry z = imageEntry(&zero);
    EXPECT_EQ(ImageItem_placeInline(c, cursor, &z), 0u);  // nothing to size
    EXPECT_EQ(placed(), 0);
}

TEST_F(Line, cachedImageTakesTheNodeSizeAndParentAltText)
{
    static char16_t alt[] = u"a cat";
    Umo_Node* parent = tree.element(block);
    // This block does not come from the tree's own allocator, so the tree will not free it; the
    // test does so at its end.
    reinterpret_cast<Umo_GroupNode*>(parent)->extras =
        static_cast<Umo_GroupExtras*>(std::calloc(1, sizeof(Umo_GroupExtras)));
    reinterpret_cast<Umo_GroupNode*>(parent)->extras->altText = alt;
    Umo_ImageNode image{};
    image.header.flags.store(Umo_Node_image);
    image.header.parent = parent;
    image.handle = reinterpret_cast<ImageHandle*>(&image);  // any non-null handle
    image.width = 192;
    image.height = 96;
    setValue(base, UmoProp_visibility, UmoKw_hidden);
    InlineEntry e{base, &image.header, 0, 0, 0, 0, 0, 0};
    RenderItem* item = nullptr;
    ASSERT_EQ(ImageItem_createForImage(c, &item, &e), 0u);
    // The node's size is in pixels at 96 to the inch, so 192 by 96 gives 2 by 1 inches.
    EXPECT_EQ(item->box.x1, 2 * inch);
    EXPECT_EQ(item->box.y1, inch);
    // The pointers themselves are compared: the item refers to the parent's text without copying
    // it, so that text must outlive the item.
    EXPECT_EQ(reinterpret_cast<CachedImageItem*>(item)->altText, alt);
    // A hidden image still gets an item of full size; it keeps its room on the line and is only
    // marked as not shown.
    EXPECT_NE(item->flags & ItemFlag_hidden, 0u);
    LayoutBox_free(item);
    std::free(reinterpret_cast<Umo_GroupNode*>(parent)->extras);
}

TEST_F(Line, tableMeasuringAddsMargins)
{
    layouttest::ImageRecord record{inch, inch};
    InlineEntry e = imageEntry(&record);
    setValue(base, UmoProp_marginLeft, UmoType_length, inch / 4);
    setValue(base, UmoProp_marginRight, UmoType_length, inch / 4);
    setValue(base, UmoProp_width, UmoType_percent, 50 * inch);  // ignored: absolute lengths only
    MaxCounter minimum{}, maximum{};
    TableMeasureState state{c, &minimum, &maximum};
    ASSERT_EQ(ImageItem_measureForTable(&state, &e), 0u);
    // 1 inch of picture plus two margins of a quarter inch make 1.5 inches. An image cannot be
    // broken, so the minimum and the maximum are the same.
    EXPECT_EQ(MaxCounter_max(&minimum), 3 * inch / 2);
    EXPECT_EQ(MaxCounter_max(&maximum), 3 * inch / 2);
    // Measuring must not leave its item in the context's list, or the image would appear a second
    // time when the table is laid out.
    EXPECT_EQ(placed(), 0);
}

// A form control that is as wide as asked when forced, else 2 inches.
ErrorNumber testFormItem(LayoutContext*, Umo_Node* element, const LayoutBox*, Rect* placedBox, std::int32_t available,
                         std::int32_t, ItemList* target, int forced)
{
    // The two widths let a test tell from the item alone whether placement asked for a forced one.
    std::int32_t width = forced != 0 ? available : 2 * inch;
    RenderItem* it = boxItem(0, 0, 0, 0);
    if (it == nullptr)
        return Err_outOfMemory;
    it->box = Rect{0, 0, width, inch / 4};
    it->node = element;
    // From here on the target list owns the item.
    ItemList_append(target, it);
    *placedBox = it->box;
    return Err_none;
}

TEST_F(Line, formControlsAreDeferredThenForcedToTheLine)
{
    services.formItem = testFormItem;
    Umo_Node* control = tree.element(block);
    tree.set(control, UmoProp_display, 175);  // the engine's form-control display
    ASSERT_EQ(InlineCursor_create(&cursor, c, block, base, 0), 0u);
    InlineEntry e{};
    ASSERT_EQ(InlineCursor_next(cursor, &e), 0u);
    ASSERT_EQ(e.node, control);
    line(inch, 2 * inch, 2 * inch);
    // The control wants 2 inches and the line has 1 left. The item made for the attempt must not
    // stay in the context's list, which the count below checks.
    EXPECT_EQ(FormItem_place(c, cursor, &e, &e, 0, 0), Err_layoutFull);
    EXPECT_EQ(placed(), 0);
    // On an empty line it is made again, forced to the line's width.
    ASSERT_EQ(InlineCursor_next(cursor, &e), 0u);
    // The line is now empty but only 1 inch wide, narrower than the control's own 2 inches, so a
    // width of 1 inch can only come from the forced call.
    line(0, inch, inch);
    ASSERT_EQ(FormItem_place(c, cursor, &e, &e, 0, 0), 0u);
    ASSERT_EQ(placed(), 1);
    EXPECT_EQ(ItemList_firstItem(c->items)->box.x1, inch);
    EXPECT_EQ(c->block.linePosition, inch);
}

TEST_F(Line, formControlsBesideFloatsGoToTheFirstFreeRectangle)
{
    services.formItem = testFormItem;
    // The float takes the top left square inch of the 4-inch area, so the first free place at the
    // top starts at 1 inch.
    Rect flt{0, -inch, inch, 0};
    ASSERT_EQ(FloatManager_occupy(c->floats, &flt), 0u);
    Umo_Node* control = tree.element(block);
    InlineEntry e{base, control, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(FormItem_place(c, nullptr, &e, nullptr, 0, 0), 0u);
    RenderItem* it = ItemList_firstItem(c->items);
    ASSERT_NE(it, nullptr);
    // The item's box stays at the origin and its offsets carry the position: 1 inch across, with
    // its upper edge at height 0.
    EXPECT_EQ(it->dx, inch);
    EXPECT_EQ(it->dy + it->box.y1, 0);
    EXPECT_EQ(c->bounds->x0, inch);
}

TEST_F(Line, formControlsWithoutTheServiceAreSkipped)
{
    InlineEntry e{base, tree.element(block), 0, 0, 0, 0, 0, 0};
    // services.formItem is still null here. Unlike an image that cannot be shown, a control
    // without the service reports Err_layoutNoItem, so the caller has to treat this code as a
    // skip.
    EXPECT_EQ(FormItem_place(c, nullptr, &e, nullptr, 0, 0), Err_layoutNoItem);
}

// Placed in a line being filled, an image or a form control sits at the
// line's start side in its direction (whatever the flow's direction), moves
// the position on, and ends the start of the line (white space after it is
// kept).
TEST_F(Line, imagesAndFormControlsInALineTakeTheLinesDirectionAndEndItsStart)
{
    services.formItem = testFormItem;
    layouttest::ImageRecord record{inch, inch};
    struct Case {
        const char* id;
        bool form;
        std::uint32_t direction;
        std::uint32_t flowRtl;
    };
    // The flow's direction is set against the line's in form_ltr_in_rtl_flow and in image_rtl, so
    // a placement that followed the flow would land on the wrong side.
    const Case cases[] = {
        {"image_ltr", false, UmoKw_ltr, 0},         {"image_rtl", false, UmoKw_rtl, 0},
        {"image_rtl_in_rtl_flow", false, UmoKw_rtl, 1}, {"form_ltr", true, UmoKw_ltr, 0},
        {"form_rtl", true, UmoKw_rtl, 0},           {"form_ltr_in_rtl_flow", true, UmoKw_ltr, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        InlineCursor_destroy(cursor);
        // Cleared at once, so that an assertion failing before the new cursor exists does not make
        // TearDown destroy the old one twice.
        cursor = nullptr;
        // A new block per case keeps the cursor from meeting the items of earlier cases; the tree
        // holds the old blocks until the fixture goes.
        block = tree.element();
        if (k.form)
            tree.set(tree.element(block), UmoProp_display, 175);
        else
            tree.reference(block, &record);
        ASSERT_EQ(InlineCursor_create(&cursor, c, block, base, 0), 0u);
        InlineEntry e{};
        ASSERT_EQ(InlineCursor_next(cursor, &e), 0u);
        ASSERT_NE(e.node, nullptr);
        c->rtl = k.flowRtl;
        LayoutFlow flow{};
        flow.context = c;
        ItemList* line = ItemList_create();
        ASSERT_NE(line, nullptr);
        // The line runs from 1 to 4 inches, 3 inches in all.
        ASSERT_EQ(Line_open(&flow, cursor, line, inch, 3 * inch, 4 * inch, k.direction), 0u);
        bool atStart = true, tabPending = false;
        int consumed = 0;
        ErrorNumber r = Line_placeItem(&flow, cursor, inch, 4 * inch, &e, 3 * inch, &atStart, &tabPending,
                                       UmoKw_normal, &consumed);
        // Read while the line is still open, because the checks below concern its two running
        // edges.
        std::int32_t position = c->block.linePosition, end = c->block.lineEnd;
        EXPECT_EQ(Line_close(&flow, r), 0u);
        EXPECT_EQ(consumed, 1);
        EXPECT_FALSE(atStart);
        // The line works in its own direction, but the flow's direction must be back in the
        // context once the line is closed.
        EXPECT_EQ(c->rtl, k.flowRtl);
        RenderItem* it = ItemList_firstItem(line);
        ASSERT_NE(it, nullptr);
        std::int32_t w = it->box.x1 - it->box.x0;
        EXPECT_GT(w, 0);
        // Only the edge on the start side moves. The 1-inch image sits at 3 inches in a
        // right-to-left line and pulls the end in to 3, leaving the position at 1; left to right
        // it sits at 1 and moves the position to 2.
        if (k.direction == UmoKw_rtl) {
            EXPECT_EQ(it->dx + it->box.x0, 4 * inch - w);
            EXPECT_EQ(position, inch);
            EXPECT_EQ(end, 4 * inch - w);
        } else {
            EXPECT_EQ(it->dx + it->box.x0, inch);
            EXPECT_EQ(position, inch + w);
            EXPECT_EQ(end, 4 * inch);
        }
        ItemList_freeItems(line);
        ItemList_free(line);
    }
}

// Out of memory while an image is placed in a right-to-left line: each
// failed step gives 1 and leaves nothing behind.
TEST_F(Line, anImageInARightToLeftLineFailsCleanlyOutOfMemory)
{
    layouttest::ImageRecord record{inch, inch};
    tree.reference(block, &record);
    // The picture is made once and kept by its record.
    GfxBitmap* picture = nullptr;
    std::uint32_t resolution = 0;
    // Done before the loop so that the picture's own allocation is not among the failing steps and
    // each round makes the same requests.
    ASSERT_EQ(layouttest::referencePicture(&record, 0, &picture, &resolution), 0u);
    long failed = AllocFailure_loop(
        [&]() -> ErrorNumber {
            InlineCursor* own = nullptr;
            // If this first step fails there is nothing to free yet, so returning early is fine.
            // Later failures are kept in r instead, so that they reach the clean-up at the end.
            ERR_TRY(InlineCursor_create(&own, c, block, base, 0));
            InlineEntry e{};
            ErrorNumber r = InlineCursor_next(own, &e);
            ItemList* line = r == Err_none ? ItemList_create() : nullptr;
            if (r == Err_none && line == nullptr)
                r = Err_outOfMemory;
            LayoutFlow flow{};
            flow.context = c;
            if (r == Err_none)
                r = Line_open(&flow, own, line, 0, 4 * inch, 4 * inch, UmoKw_rtl);
            if (r == Err_none) {
                bool atStart = true, tabPending = false;
                int consumed = 0;
                r = Line_placeItem(&flow, own, 0, 4 * inch, &e, 4 * inch, &atStart, &tabPending, UmoKw_normal,
                                   &consumed);
                // A line that was opened has to be closed even when placing failed; the close
                // takes the earlier result and passes it on. The flow must not keep a pointer to
                // the line, which is freed below.
                r = Line_close(&flow, r);
                EXPECT_EQ(flow.line, nullptr);
                if (r == Err_none) {
                    RenderItem* it = ItemList_firstItem(line);
                    // Right to left, the image's right edge touches the line's end at 4 inches.
                    EXPECT_TRUE(it != nullptr && it->dx + it->box.x1 == 4 * inch);
                }
            }
            if (line != nullptr) {
                ItemList_freeItems(line);
                ItemList_free(line);
            }
            InlineCursor_destroy(own);
            return r;
        },
        [](const AllocFailureStep& step) { AllocFailure_expectClean(step); });
    // Makes sure the loop really reached several allocations; with none failing, the checks for
    // each step would have proved nothing.
    EXPECT_GT(failed, 2);
}

TEST_F(Line, runsGoToTheRunningEdgeByDirection)
{
    ItemList* run = ItemList_create();
    ItemList_append(run, boxItem(inch, 0, 2 * inch, inch));
    ItemList_append(run, boxItem(2 * inch, 0, 3 * inch, inch));
    // Both edges are passed in and updated: a left-to-right run moves start forward, a
    // right-to-left run moves end back.
    std::int32_t start = inch / 2, end = 6 * inch;
    ASSERT_EQ(LineBox_appendRun(c->items, &run, UmoKw_ltr, &start, &end), 0u);
    // The run's items now belong to the target list, and the caller's pointer is cleared so that
    // the run is not freed twice.
    EXPECT_EQ(run, nullptr);
    EXPECT_EQ(start, inch / 2 + 2 * inch);
    RenderItem* first = ItemList_firstItem(c->items);
    // The run's first box began at 1 inch, so the whole run is shifted by -0.5 to begin at the
    // running start. Its width of 2 inches then moves start to 2.5.
    EXPECT_EQ(first->box.x0 + first->dx, inch / 2);
    run = ItemList_create();
    ItemList_append(run, boxItem(0, 0, inch, inch));
    end = 6 * inch;
    ASSERT_EQ(LineBox_appendRun(c->items, &run, UmoKw_rtl, &start, &end), 0u);
    EXPECT_EQ(end, 5 * inch);
    EXPECT_EQ(placed(), 3);
    // An empty run is freed and moves nothing.
    run = ItemList_create();
    ASSERT_EQ(LineBox_appendRun(c->items, &run, UmoKw_ltr, &start, &end), 0u);
    EXPECT_EQ(end, 5 * inch);
}

}  // namespace
