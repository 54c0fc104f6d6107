// Item lists: layer keys and selection, merging by key, clip groups, moving,
// bounds, clipping to a page with its tolerance, and page splits.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/document/page_list.h"
#include "engine/layout/item_list.h"
#include "layout_fixture.h"

namespace {

using layouttest::boxItem;
using layouttest::inch;

// Exercises a list of layers, each holding a chain of items, that layout fills and a page takes
// over at the end. Items go into the current layer, so a test first selects a layer or opens a
// clip and then appends; drawing order is the walk over the layers and, inside each, over its
// items. Merging, appending one list to another, splitting and finishing a page move items out of
// their list. The fixture therefore frees just what its own list still holds, while a test that
// makes a second list or receives a page's chain frees that itself. Clipping to a page runs from a
// table, on a new list for each row.
class ItemListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use the list
        // without checking it again.
        list = ItemList_create();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // The items go first, while the list that leads to them still exists. Tests that moved or
        // freed everything leave an empty list here, which is also accepted.
        ItemList_freeItems(list);
        ItemList_free(list);
    }

    // The items in drawing order, by their tag (x0 of the box).
    static std::vector<int> order(const ItemList* l)
    {
        // The tag is read from the box alone, without dx, so it tells which item this is and not
        // where it is placed. Empty layers leave no trace in the result.
        std::vector<int> out;
        for (const ItemLayer* layer = l->first; layer != nullptr; layer = layer->next) {
            for (const RenderItem* it = layer->first; it != nullptr; it = it->next)
                out.push_back(it->box.x0);
        }
        return out;
    }
    static std::vector<std::int32_t> keys(const ItemList* l)
    {
        // Unlike order(), this counts empty layers too, so comparing the whole vector also shows
        // that no unexpected layer was added.
        std::vector<std::int32_t> out;
        for (const ItemLayer* layer = l->first; layer != nullptr; layer = layer->next)
            out.push_back(layer->key);
        return out;
    }
    // The box is one unit wide and high, so the tag can sit in x0 without making the rectangle
    // empty.
    static RenderItem* tagged(int tag) { return boxItem(tag, 0, tag + 1, 1); }

    ItemList* list = nullptr;
};

TEST_F(ItemListTest, keysClampTheZIndex)
{
    // A key is 8 times the z-index, plus 4, plus the second argument: 8 * 0 + 4 - 1 = 3 and 8 * 1
    // + 4 = 12. Small negative offsets thus sort below the flow of the same z-index but above the
    // next lower one.
    EXPECT_EQ(ItemList_key(0, 0), 4);
    EXPECT_EQ(ItemList_key(1, 0), 12);
    EXPECT_EQ(ItemList_key(0, -1), 3);
    // Without the clamp, 8 * INT32_MAX would not fit in 32 bits.
    EXPECT_EQ(ItemList_key(INT32_MAX, 0), 8 * ItemList_zMax + 4);
    EXPECT_EQ(ItemList_key(INT32_MIN, 0), 8 * ItemList_zMin + 4);
    // The bottom key must lie under the lowest key a z-index can give, here 8 * ItemList_zMin + 3,
    // or the bottom layer would not sort first.
    EXPECT_GT(ItemList_key(INT32_MIN, -1), ItemList_bottomKey);
}

TEST_F(ItemListTest, aLayerBelowTheFlowDrawsFirst)
{
    for (int i = 1; i <= 3; ++i)
        ItemList_append(list, tagged(i));
    // The argument is an offset from the flow's key 4, so -1 selects key 3. The list already has
    // items, so a new layer is put in front instead of the old one being given another key.
    ASSERT_EQ(ItemList_selectLayer(list, -1), 0u);
    ItemList_prepend(list, tagged(9));
    EXPECT_EQ(order(list), (std::vector<int>{9, 1, 2, 3}));
    EXPECT_EQ(keys(list), (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(ItemList_firstItem(list)->box.x0, 9);
}

// A list emptied of its items serves again as a new one only when nothing
// but its items changed: a layer chosen or added keeps it from doing so.
TEST_F(ItemListTest, onlyAListLikeANewOneServesAgainAsOne)
{
    // The step brings a new list into some state, and fresh is the answer then expected from
    // ItemList_isFresh.
    struct Case {
        const char* name;
        std::function<void(ItemList*)> step;
        bool fresh;
    };
    const Case cases[] = {
        {"untouched", [](ItemList*) {}, true},
        {"its items moved out",
         [](ItemList* l) {
             // The items leave through a second list and are freed there, so l ends up empty again
             // with its first layer and key as they were.
             ItemList_append(l, tagged(1));
             ItemList* other = ItemList_create();
             ASSERT_NE(other, nullptr);
             ItemList_appendEach(other, l);
             ItemList_freeItems(other);
             ItemList_free(other);
         },
         true},
        {"holding an item", [](ItemList* l) { ItemList_append(l, tagged(1)); }, false},
        {"its layer keyed anew", [](ItemList* l) { ASSERT_EQ(ItemList_selectLayer(l, 8), 0u); }, false},
        {"a layer added", [](ItemList* l) { ASSERT_EQ(ItemList_selectBottom(l), 0u); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemList* l = ItemList_create();
        ASSERT_NE(l, nullptr);
        // An ASSERT that fails inside a step returns from that lambda alone; the checks below
        // still run for the case.
        c.step(l);
        EXPECT_EQ(ItemList_isFresh(l), c.fresh);
        if (c.fresh) {
            EXPECT_EQ(l->first->changed, 0u) << "its change mark is cleared";
            // And it works as a new list.
            ItemList_append(l, tagged(2));
            // Finding 2 alone shows that nothing is left of the item that was moved out before.
            EXPECT_EQ(order(l), (std::vector<int>{2}));
        }
        ItemList_freeItems(l);
        ItemList_free(l);
    }
}

TEST_F(ItemListTest, selectingAKeyOnALoneEmptyLayerRekeysIt)
{
    // The lone layer has no items that depend on its key, so it changes from 4 to 12 in place and
    // the list still has one layer.
    ASSERT_EQ(ItemList_selectLayer(list, 8), 0u);
    EXPECT_EQ(keys(list), (std::vector<std::int32_t>{12}));
    // The bottom key is never given to the lone layer: it gets its own.
    ASSERT_EQ(ItemList_selectBottom(list), 0u);
    EXPECT_EQ(keys(list), (std::vector<std::int32_t>{ItemList_bottomKey, 12}));
    // With two layers present, an unknown key gets a new layer at its sorted place: 4 goes between
    // the bottom and 12, and 104 at the end. The second selection of key 4 finds the existing
    // layer, so there are four keys and not five.
    ASSERT_EQ(ItemList_selectLayer(list, 0), 0u);
    ASSERT_EQ(ItemList_selectLayer(list, 100), 0u);
    ASSERT_EQ(ItemList_selectLayer(list, 0), 0u);
    EXPECT_EQ(keys(list), (std::vector<std::int32_t>{ItemList_bottomKey, 4, 12, 104}));
    EXPECT_EQ(list->current->key, 4);
    // The last layer is the one with the highest key, whichever layer is current.
    EXPECT_EQ(list->last->key, 104);
}

// Key 4 exists in both lists, so its items join as 40, 41 with the target's own first. Key 3
// exists in the source alone and becomes a new layer in front; key 20 stays as it was.
TEST_F(ItemListTest, mergingByKeyKeepsTargetItemsFirst)
{
    ItemList_append(list, tagged(40));
    ASSERT_EQ(ItemList_selectLayer(list, 16), 0u);
    ItemList_append(list, tagged(200));
    ItemList* source = ItemList_create();
    ASSERT_NE(source, nullptr);
    ItemList_append(source, tagged(41));
    ASSERT_EQ(ItemList_selectLayer(source, -1), 0u);
    ItemList_append(source, tagged(30));
    ASSERT_EQ(ItemList_merge(list, source), 0u);
    EXPECT_EQ(keys(list), (std::vector<std::int32_t>{3, 4, 20}));
    EXPECT_EQ(order(list), (std::vector<int>{30, 40, 41, 200}));
    // The source keeps one empty current layer.
    EXPECT_EQ(source->first, source->current);
    EXPECT_EQ(source->first->next, nullptr);
    EXPECT_EQ(ItemList_hasItems(source), 0);
    // No items are freed here: they now belong to the target and go with it in TearDown.
    ItemList_free(source);
}

// The bottom item is appended after the flow item, so the order 1, 2 can come from the layers
// alone and not from the order of the calls.
TEST_F(ItemListTest, mergingPutsTheSourceBottomInFrontOfItsFlow)
{
    ItemList* source = ItemList_create();
    ItemList_append(source, tagged(2));
    ASSERT_EQ(ItemList_selectBottom(source), 0u);
    ItemList_append(source, tagged(1));
    ASSERT_EQ(ItemList_merge(list, source), 0u);
    EXPECT_EQ(order(list), (std::vector<int>{1, 2}));
    ItemList_free(source);
}

TEST_F(ItemListTest, mergeOutOfMemoryFreesTheSourceItems)
{
    ItemList* source = ItemList_create();
    // This changes the source's lone layer to key 12. The target has just key 4, so the merge
    // cannot reuse a layer and has to allocate one.
    ASSERT_EQ(ItemList_selectLayer(source, 8), 0u);
    ItemList_append(source, tagged(5));
    ItemList_append(source, tagged(6));
    ErrorNumber e;
    {
        // The counter lives in its own block, so the heap works normally again before the checks
        // and the clean-up.
        layouttest::HeapCounter fail(1);
        e = ItemList_merge(list, source);
    }
    // The source's current layer needs a new record in the target: that
    // allocation fails and its items are freed (the leak checker sees any left).
    EXPECT_EQ(e, Err_outOfMemory);
    EXPECT_EQ(ItemList_hasItems(source), 0);
    EXPECT_EQ(ItemList_hasItems(list), 0);
    ItemList_free(source);
}

TEST_F(ItemListTest, settingTheCurrentKeyMergesAboveTheBottom)
{
    ASSERT_EQ(ItemList_selectBottom(list), 0u);
    ItemList_append(list, tagged(1));
    ASSERT_EQ(ItemList_selectLayer(list, 0), 0u);
    ItemList_append(list, tagged(2));
    ASSERT_EQ(ItemList_selectLayer(list, 8), 0u);
    ItemList_append(list, tagged(3));
    ASSERT_EQ(ItemList_selectBottom(list), 0u);
    // The arguments are the offset and then the z-index: 8 * 5 + 4 + 1 = 45. The layers with keys
    // 4 and 12 become one layer with that key, holding 2 and then 3, while the bottom layer keeps
    // its key and its item although it is the current one.
    ASSERT_EQ(ItemList_setCurrentKey(list, 1, 5), 0u);
    EXPECT_EQ(keys(list), (std::vector<std::int32_t>{ItemList_bottomKey, 45}));
    EXPECT_EQ(order(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list->current, list->first);
}

TEST_F(ItemListTest, excludedItemsAreNotMovedOrMeasured)
{
    ItemList_append(list, boxItem(0, 0, inch, inch));
    // The mark covers the item already in the list; the one appended afterwards is not excluded.
    ItemList_setExcluded(list, 1);
    ItemList_append(list, boxItem(2 * inch, 0, 3 * inch, inch));
    ItemList_move(list, inch, -inch);
    Rect b;
    ItemList_bounds(list, &b);
    // The second box goes from x 2..3 inches to 3..4 and from y 0..1 to -1..0. Were the first box
    // measured, x0 would be 0.
    Rect want{3 * inch, -inch, 4 * inch, 0};
    EXPECT_TRUE(Rect_equal(&b, &want));
    EXPECT_EQ(list->first->first->dx, 0);
    ItemList_setExcluded(list, 0);
    ItemList_bounds(list, &b);
    // With the mark cleared both count: the first box, still at 0..1 inch, joined with the moved
    // one.
    Rect all{0, -inch, 4 * inch, inch};
    EXPECT_TRUE(Rect_equal(&b, &all));
    ItemList_freeItems(list);
    ItemList_bounds(list, &b);
    // An empty list gives the unset rectangle, so callers must test for it before using the
    // coordinates.
    EXPECT_EQ(LayoutRect_isSet(&b), 0);
}

TEST_F(ItemListTest, movingCarriesViewRecordsAndImagePaints)
{
    Umo_SubDocumentNode sub{};
    sub.header.flags.store(Umo_Node_subDocument);
    // A sub-document's placeholder carries its page record along.
    Umo_Page view{};
    // The box owns its background record (freed with the item).
    auto* paint = static_cast<ImagePaintRecord*>(Heap_calloc(1, sizeof(ImagePaintRecord)));
    paint->dx = 10;
    paint->dy = 20;
    RenderItem* a = boxItem(0, 0, inch, inch);
    a->node = &sub.header;
    reinterpret_cast<BoxItem*>(a)->view = &view;
    RenderItem* b = boxItem(0, 0, inch, inch);
    reinterpret_cast<BoxItem*>(b)->background = Paint{Paint_image, reinterpret_cast<std::uintptr_t>(paint)};
    ItemList_append(list, a);
    ItemList_append(list, b);
    ItemList_move(list, 5, 7);
    // The record gets the placed box, which is the item's box plus its new offset of 5, 7.
    EXPECT_EQ(view.rect.x0, 5);
    EXPECT_EQ(view.rect.y0, 7);
    EXPECT_EQ(view.rect.x1, inch + 5);
    EXPECT_EQ(view.rect.y1, inch + 7);
    EXPECT_EQ(view.document, nullptr) << "nothing but the rectangle is written";
    EXPECT_EQ(view.page, 0);
    // The picture's own offset grows by the same step as its box: 10 + 5 = 15 and 20 + 7 = 27.
    EXPECT_EQ(paint->dx, 15);
    EXPECT_EQ(paint->dy, 27);
    // A picture fixed to the page stays where it is while its box moves.
    paint->fixed = 1;
    ItemList_move(list, 5, 7);
    EXPECT_EQ(b->dx, 10);
    EXPECT_EQ(paint->dx, 15);
    EXPECT_EQ(paint->dy, 27);
}

TEST_F(ItemListTest, transformingMapsOffsetsAboutTheOrigin)
{
    ItemList_append(list, boxItem(0, 0, inch, inch));
    list->first->first->dx = 2 * inch;
    // Factors are fixed point with the value of inch standing for 1.0, so this doubles both axes.
    GfxTransform twice{2 * inch, 0, 0, 2 * inch, 0, 0};
    RectPoint origin{inch, 0};
    ASSERT_EQ(ItemList_transform(nullptr, list, &origin, &twice), 0u);
    RenderItem* it = list->first->first;
    // The offset lies one inch right of the origin; doubled, that distance is two inches, and 1 +
    // 2 = 3. The scale itself is kept in the item's transform.
    EXPECT_EQ(it->dx, 3 * inch);
    ASSERT_NE(it->transform, nullptr);
    EXPECT_EQ(it->transform->a, 2 * inch);
}

// One row of the clip table. The box is given where it ends up on the page, offsets included, with
// y running from 0 at the top down to negative values. The class matters because a box may be cut
// to the page, while an image either stays whole or is removed. With force set, the tolerance for
// images does not apply.
struct ClipCase {
    const char* id;
    bool isBox;  // a box item, else an image item
    Rect box;       // placed
    int force;
    bool stays;
};

// A 10-inch page: overflow of the top or bottom up to 1.5625 inches stays.
const ClipCase clipCases[] = {
    {"inside", false, {inch, -9 * inch, 2 * inch, -inch}, 0, true},
    {"bottom_by_1_5", false, {inch, -23 * inch / 2, 2 * inch, -inch}, 0, true},
    {"bottom_by_1_6", false, {inch, -(10 * inch + 16 * inch / 10), 2 * inch, -inch}, 0, false},
    {"bottom_by_1_5_forced", false, {inch, -23 * inch / 2, 2 * inch, -inch}, 1, false},
    {"top_by_1_5", false, {inch, -inch, 2 * inch, 3 * inch / 2}, 0, true},
    {"top_by_1_6", false, {inch, -inch, 2 * inch, 16 * inch / 10}, 0, false},
    {"exactly_the_tolerance", false, {inch, -(10 * inch + 102400), 2 * inch, -inch}, 0, true},
    {"past_the_tolerance_by_one", false, {inch, -(10 * inch + 102401), 2 * inch, -inch}, 0, false},
    {"sideways_image", false, {-inch, -2 * inch, inch, -inch}, 0, false},
    {"sideways_box_is_cut", true, {-inch, -2 * inch, inch, -inch}, 0, true},
    {"box_wholly_outside", true, {9 * inch, -2 * inch, 10 * inch, -inch}, 0, false},
    {"box_below_forced_is_cut", true, {0, -11 * inch, inch, -9 * inch}, 1, true},
};

class ClipToPage : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipToPage, toleratesOverflowUpToTheLimit)
{
    const ClipCase& c = GetParam();
    ItemList* l = ItemList_create();
    // Every row starts from a box record; for images just the class pointer is changed, and the
    // clip decides by that class.
    RenderItem* it = boxItem(0, 0, 0, 0);
    if (!c.isBox)
        it->cls = &ImageItem_class;
    // Offsets carry part of the position, as on a laid-out page.
    it->dx = inch / 4;
    it->dy = -inch / 8;
    // Taking the offset off makes box plus offset equal the row's rectangle: a placed x0 of 1 inch
    // is stored as 0.75 with dx 0.25. A clip that compared the bare box with the page would fail
    // the rows close to the limit.
    it->box = Rect{c.box.x0 - it->dx, c.box.y0 - it->dy, c.box.x1 - it->dx, c.box.y1 - it->dy};
    ItemList_append(l, it);
    ItemList_append(l, boxItem(inch, -2 * inch, 2 * inch, -inch));  // a neighbour that stays
    Rect page{0, -10 * inch, 8 * inch, 0};
    ASSERT_EQ(ItemList_clipToRect(l, &page, c.force), 0u);
    int n = 0;
    bool found = false;
    for (RenderItem* p = l->first->first; p != nullptr; p = p->next) {
        ++n;
        found = found || p == it;
        if (p == it && c.isBox) {
            // A box that stays must have been cut, so its placed edges are checked against the
            // page again with the offsets added.
            Rect placed{p->box.x0 + p->dx, p->box.y0 + p->dy, p->box.x1 + p->dx, p->box.y1 + p->dy};
            EXPECT_GE(placed.x0, page.x0);
            EXPECT_LE(placed.x1, page.x1);
            EXPECT_GE(placed.y0, page.y0);
        }
    }
    EXPECT_EQ(found, c.stays);
    // The neighbour lies inside the page and must survive in every row, so the count is 2 or 1.
    EXPECT_EQ(n, c.stays ? 2 : 1);
    // The tail was repaired: appending lands at the end.
    RenderItem* last = boxItem(0, 0, 1, 1);
    ItemList_append(l, last);
    RenderItem* p = l->first->first;
    while (p->next != nullptr)
        p = p->next;
    EXPECT_EQ(p, last);
    ItemList_freeItems(l);
    ItemList_free(l);
}

// The id becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ItemList, ClipToPage, ::testing::ValuesIn(clipCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST_F(ItemListTest, rightToLeftTextWidensTheTolerance)
{
    // Static, because the text item points to these characters until TearDown frees it, after the
    // body has returned.
    static const char16_t hebrew[] = u"\u05E9\u05DC\u05D5\u05DD";
    RenderItem* text = layouttest::textItem(hebrew, 4, nullptr);
    text->box = Rect{inch, -2 * inch, 2 * inch, -inch};
    ItemList_append(list, text);
    RenderItem* tall = boxItem(0, 0, 0, 0);
    tall->cls = &ImageItem_class;
    // Three inches is well over the 1.5625 allowed in the table above, so the image would be
    // removed if the list held no right-to-left text.
    tall->box = Rect{inch, -13 * inch, 2 * inch, -inch};  // 3 inches below a 10-inch page
    ItemList_append(list, tall);
    Rect page{0, -10 * inch, 8 * inch, 0};
    ASSERT_EQ(ItemList_clipToRect(list, &page, 0), 0u);
    EXPECT_EQ(list->first->first->next, tall);
}

// The items end up in five layers: 1 without a clip, 2 in a, 3 in a and b, 4 in a again, and 5
// without a clip. A layer's clip chain runs from the outermost clip inwards, so b follows a.
TEST_F(ItemListTest, clipGroupsNestAndEnd)
{
    ItemList_append(list, tagged(1));
    ClipRecord a{0, nullptr, 0, 0, nullptr, nullptr, 0};
    ClipRecord b{1, nullptr, 5, 5, nullptr, nullptr, 0};
    ASSERT_EQ(ItemList_beginClip(list, &a), 0u);
    EXPECT_EQ(ItemList_isClipMode(list), 1);
    ItemList_append(list, tagged(2));
    ItemLayer* outer = list->current;
    ASSERT_EQ(ItemList_beginClip(list, &b), 0u);
    ItemList_append(list, tagged(3));
    ASSERT_NE(list->current->clip, nullptr);
    EXPECT_EQ(list->current->clip->kind, 0u);
    ASSERT_NE(list->current->clip->next, nullptr);
    EXPECT_EQ(list->current->clip->next->kind, 1u);
    EXPECT_EQ(list->current->clip->next->next, nullptr);
    ASSERT_EQ(ItemList_endClip(list), 0u);
    // Ending b leaves the current layer at the same nesting as the one that held 2, so item 4 is
    // clipped by a alone yet still drawn after 3.
    EXPECT_EQ(list->current->enclosing, outer->enclosing);
    ASSERT_NE(list->current->clip, nullptr);
    EXPECT_EQ(list->current->clip->next, nullptr);
    ItemList_append(list, tagged(4));
    ASSERT_EQ(ItemList_endClip(list), 0u);
    EXPECT_EQ(list->current->clip, nullptr);
    ItemList_append(list, tagged(5));
    EXPECT_EQ(order(list), (std::vector<int>{1, 2, 3, 4, 5}));
    // Clip points move with the list.
    ItemList_move(list, 1, 1);
    // The third layer's first clip is a, which began at x 0. A result of 1 means that it moved
    // exactly once, although several layers lie inside it.
    EXPECT_EQ(list->first->next->next->clip->x, 1);
}

TEST_F(ItemListTest, appendingClippedKeepsClipsApart)
{
    ItemList_append(list, tagged(1));
    ItemList* run = ItemList_create();
    ItemList_append(run, tagged(2));
    ClipRecord a{0, nullptr, 0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(ItemList_beginClip(run, &a), 0u);
    ItemList_append(run, tagged(3));
    ASSERT_EQ(ItemList_endClip(run), 0u);  // an empty layer: its clip is given back
    ASSERT_EQ(ItemList_appendClipped(list, run), 0u);
    EXPECT_EQ(order(list), (std::vector<int>{1, 2, 3}));
    // Items 1 and 2 share the unclipped layer and 3 has its clipped one; the run's empty last
    // layer adds none.
    int layers = 0;
    for (ItemLayer* l = list->first; l != nullptr; l = l->next)
        ++layers;
    EXPECT_EQ(layers, 2);
    EXPECT_EQ(ItemList_hasItems(run), 0);
    ItemList_free(run);
}

// The caller's page becomes the first record and takes item 1; the clipped 2 and the unclipped 3
// follow in chained records, since a record has one clip chain for all its items.
TEST_F(ItemListTest, splittingAPageMakesOneRecordPerClipLayer)
{
    ItemList_append(list, tagged(1));
    ClipRecord a{0, nullptr, 0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(ItemList_beginClip(list, &a), 0u);
    ItemList_append(list, tagged(2));
    ASSERT_EQ(ItemList_endClip(list), 0u);
    ASSERT_EQ(ItemList_beginClip(list, &a), 0u);  // empty: dropped
    ASSERT_EQ(ItemList_endClip(list), 0u);
    ItemList_append(list, tagged(3));
    Umo_Page page{};
    page.rect = Rect{0, -11 * inch, 8 * inch, 0};
    page.background = 0xFFFFFFFFu;
    ASSERT_EQ(ItemList_splitPages(nullptr, list, &page), 0u);
    std::vector<int> firsts;
    int records = 0;
    for (Umo_Page* p = &page; p != nullptr; p = p->next) {
        ++records;
        // This reads the first item without a check, so it relies on no record being made for an
        // empty layer.
        firsts.push_back(static_cast<RenderItem*>(p->items)->box.x0);
        if (p != &page) {
            // The later records lie over the same rectangle, so a background other than
            // transparent would cover what the earlier ones drew.
            EXPECT_EQ(p->background, 0u);
            EXPECT_TRUE(Rect_equal(&p->rect, &page.rect));  // path-less clips keep the page rectangle
        }
    }
    EXPECT_EQ(records, 3);
    EXPECT_EQ(firsts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list->first->next, nullptr);
    for (Umo_Page* p = &page; p != nullptr;) {
        // The link is read before the record is freed. Items and clip chain are freed for each
        // record, but the first record is a local variable and must not go to Heap_free.
        Umo_Page* next = p->next;
        LayoutItem_freeChain(static_cast<RenderItem*>(p->items));
        ClipChain_free(static_cast<ClipRecord*>(p->clipChain));
        if (p != &page)
            Heap_free(p);
        p = next;
    }
}

TEST_F(ItemListTest, finishingAPageHandsOverTheItemsInOrder)
{
    ItemList_append(list, tagged(2));
    ASSERT_EQ(ItemList_selectLayer(list, -1), 0u);
    ItemList_append(list, tagged(1));
    Umo_Page page{};
    // The layers are joined into one chain by key, so 1 from key 3 comes before 2 from key 4
    // although it was appended later. The chain then belongs to the page, and the test frees it.
    ItemList_finishPage(list, &page);
    auto* first = static_cast<RenderItem*>(page.items);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->box.x0, 1);
    EXPECT_EQ(first->next->box.x0, 2);
    EXPECT_EQ(ItemList_hasItems(list), 0);
    LayoutItem_freeChain(first);
}

}  // namespace
