// Hit testing over a laid-out page built by hand: which node a point gives
// (edges, the item drawn on top, hidden items, the page's background, off
// the page), node boxes in inches and CSS pixels, fragment rectangles with
// their search for a neighbour that has a box, and the scores of picking.
#include <gtest/gtest.h>

#include "engine/document/group_attrs.h"
#include "engine/document/page_list.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout_item.h"
#include "layout_suite.h"
#include "layout_fixture.h"
#include "net/url.h"
#include "runtime/name_dict.h"
#include "tests/support/alloc_failure.h"

#include <utility>
#include <vector>

namespace {

using layouttest::inch;

constexpr char k_suite[] = "hit-test";

class HitTest : public layouttest::DocumentSuite<k_suite> {
protected:
    void SetUp() override
    {
        DocumentSuite::SetUp();
        NameDict* names = NameDict_create(nullptr);
        ASSERT_NE(names, nullptr);
        ASSERT_EQ(Umo_Document_setNameDict(doc, names), 0u);
    }

    Umo_Node* element(Umo_Node* parent, std::uint32_t tag = 10)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, tag, &n), 0u);
        held.push_back(n);
        return n;
    }
    Umo_Node* text(Umo_Node* parent)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &n, u"x", 1), 0u);
        held.push_back(n);
        return n;
    }
    // A box item for node at {x0, y0, x1, y1} inches, chained after the last.
    RenderItem* item(Umo_Node* node, double x0, double y0, double x1, double y1)
    {
        RenderItem* it = layouttest::boxItem(static_cast<std::int32_t>(x0 * inch), static_cast<std::int32_t>(y0 * inch),
                                             static_cast<std::int32_t>(x1 * inch),
                                             static_cast<std::int32_t>(y1 * inch));
        it->node = node;
        *tail = it;
        tail = &it->next;
        return it;
    }
    // Puts the items made so far on page 0, 5 by 3 inches.
    void putPage()
    {
        Rect rect{0, -3 * inch, 5 * inch, 0};
        Umo_Page* page = Umo_Page_create(doc, 0, 0, &rect);
        ASSERT_NE(page, nullptr);
        page->items = first;
        first = nullptr;
        tail = &first;
        ASSERT_EQ(Umo_PageList_put(doc, 0, 0, 0, page, 0, 0), 0u);
    }
    Umo_Node* hit(double x, double y)
    {
        RectPoint p{static_cast<std::int32_t>(x * inch), static_cast<std::int32_t>(y * inch)};
        Umo_HitResult r{};
        EXPECT_EQ(Umo_Document_hitPoint(doc, 0, 0, &p, &r), 0u);
        if (r.node != nullptr)
            Umo_Node_release(doc, r.node);
        return r.node;
    }
    void TearDown() override
    {
        LayoutItem_freeChain(first);
        DocumentSuite::TearDown();
    }

    RenderItem* first = nullptr;
    RenderItem** tail = &first;
};

TEST_F(HitTest, PointsGiveTheTopItemsNodeWithLeftAndBottomEdgesInside)
{
    Umo_Node* div = element(root);
    Umo_Node* words = text(div);
    Umo_Node* covered = text(div);
    item(div, 0, -2, 4, 0);                                 // the block's box, under its content
    item(words, 1, -1, 2, -0.5);
    item(covered, 3, -1, 3.5, -0.5);
    item(div, 3, -1, 3.5, -0.5)->flags |= RenderItem_skip;  // hidden: never hit
    putPage();
    struct Case {
        double x, y;
        Umo_Node* node;
    };
    const Case cases[] = {
        {1, -1, words},     // left and bottom edges are inside
        {1.5, -0.75, words},
        {2, -0.75, div},    // the right edge is outside
        {1.5, -0.5, div},   // so is the top edge
        {3.2, -0.7, covered},
        {0.5, -1.5, div},
        {4.5, -2.5, root},  // on the page, on no item: the document
        {6, -1, nullptr},   // off the page: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(hit(c.x, c.y), c.node);
    }
}

TEST_F(HitTest, NodeBoxesUniteTextsAndLinksButNotPlainGroups)
{
    Umo_Node* div = element(root);
    Umo_Node* words = text(div);
    Umo_Node* link = element(div, 11);
    Url* url = Url_create(u"http://a.example/");
    ASSERT_EQ(Umo_Group_setLinkUrl(doc, link, url), 0u);
    Url_destroy(url);
    Umo_Node* plain = element(div, 12);
    item(div, 0, -3, 5, 0);  // a plain group adds nothing of its own
    item(words, 1, -2, 3, -1);
    item(link, 3.5, -1.5, 4, -1.25);
    item(plain, 0.5, -2.5, 4.5, -0.25);
    putPage();
    Rect box;
    ASSERT_EQ(Umo_Node_getBox(doc, div, &box), 0u);
    EXPECT_EQ(box.x0, 1 * inch);
    EXPECT_EQ(box.y0, -2 * inch);
    EXPECT_EQ(box.x1, 4 * inch);
    EXPECT_EQ(box.y1, -1 * inch);
    ASSERT_EQ(Umo_Node_getBox(doc, plain, &box), 0u);
    EXPECT_GE(box.x0, box.x1);  // nothing laid out that takes part

    // The first item in CSS pixels: one inch from the left and below the top is 96.
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(Umo_Node_boundingBox(doc, words, &x, &y, &w, &h), 0u);
    EXPECT_EQ(x, 96);
    EXPECT_EQ(y, 96);
    EXPECT_EQ(w, 192);
    EXPECT_EQ(h, 96);
    EXPECT_EQ(Umo_Node_boundingBox(doc, plain, &x, &y, &w, &h), Err_pageNotFound);

    // The link of a node is that of the nearest group at or above it.
    Umo_Node* inner = text(link);
    Url* found = nullptr;
    ASSERT_EQ(Umo_Node_getLink(doc, inner, &found), 0u);
    ASSERT_NE(found, nullptr);
    Url_destroy(found);
    ASSERT_EQ(Umo_Node_getLink(doc, words, &found), 0u);
    EXPECT_EQ(found, nullptr);
}

TEST_F(HitTest, FragmentsScrollToTheElementOrTheNearestNeighbourWithABox)
{
    Umo_Node* before = element(root);
    Umo_Node* gap = element(root);   // an empty anchor: no box
    Umo_Node* after = element(root);
    Umo_Node* last = element(root);  // nothing after it
    ASSERT_EQ(Umo_Group_setIdText(doc, gap, u"gap", 3), 0u);
    ASSERT_EQ(Umo_Group_setName(doc, last, u"end", 3), 0u);
    ASSERT_EQ(Umo_Group_setName(doc, before, u"top", 3), 0u);
    item(text(before), -0.5, -1, 1, 0.25);
    item(text(after), 1, -2.5, 2, -2);
    putPage();
    Rect r;
    ASSERT_EQ(DocNav_getAnchorRect(doc, u"gap", &r), 0u);
    EXPECT_EQ(r.x0, 1 * inch);
    EXPECT_EQ(r.y1, -2 * inch);
    // Nothing follows: the search goes backwards.
    ASSERT_EQ(DocNav_getAnchorRect(doc, u"end", &r), 0u);
    EXPECT_EQ(r.x0, 1 * inch);
    // The left edge is raised to 0 and the top edge lowered to 0.
    ASSERT_EQ(DocNav_getAnchorRect(doc, u"top", &r), 0u);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.y0, -1 * inch);
    // An empty name: the first page; an unknown name: an empty rectangle.
    ASSERT_EQ(DocNav_getAnchorRect(doc, u"", &r), 0u);
    EXPECT_EQ(r.y0, -3 * inch);
    EXPECT_EQ(r.x1, 5 * inch);
    ASSERT_EQ(DocNav_getAnchorRect(doc, u"missing", &r), 0u);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(DocNav_getAnchorRect(doc, nullptr, &r), Err_badArgument);
}

Rect inches(double x0, double y0, double x1, double y1)
{
    return {static_cast<std::int32_t>(x0 * inch), static_cast<std::int32_t>(y0 * inch),
            static_cast<std::int32_t>(x1 * inch), static_cast<std::int32_t>(y1 * inch)};
}

TEST(PickScore, DirectionsEdgesAndVisibility)
{
    const Rect area = inches(0, -10, 10, 0);
    const RectPoint p{5 * inch, -5 * inch};
    const std::int32_t worst = 0x7fffffff;
    struct Case {
        const char* what;
        Rect box;
        std::uint32_t flags;
        int directional;
        std::int64_t low, high;  // the score lies in [low, high]
    };
    const Case cases[] = {
        {"nearest: distance of the centre", inches(6, -7, 8, -5), 0, 0, 3 * inch, 3 * inch},
        {"down, inside the area: distance from the bottom edge", inches(4, -8, 6, -7), Umo_Pick_down, 0, 2 * inch,
         2 * inch},
        {"down, below the area: beyond the edge", inches(4, -12, 6, -11), Umo_Pick_down, 0, 0x40000000L + inch,
         0x40000000L + inch},
        {"down, beyond and off to the side: a sixteenth of the offset", inches(6, -12, 8, -11), Umo_Pick_down, 0,
         0x40000000L + inch + 2 * inch / 16, 0x40000000L + inch + 2 * inch / 16},
        {"down, outside the area's band", inches(12, -8, 14, -7), Umo_Pick_down, 0, worst, worst},
        {"strict refuses what lies inside", inches(4, -8, 6, -7), Umo_Pick_down | Umo_Pick_strict, 0, worst, worst},
        {"right, beyond the edge", inches(11, -6, 12, -4), Umo_Pick_right, 0, 0x40000000L + inch,
         0x40000000L + inch},
        {"within, a tenth in and the middle out: not visible", inches(9.5, -6, 12, -4),
         Umo_Pick_within | Umo_Pick_right, 1, worst, worst},
        {"within, more than a tenth in: visible", inches(8.5, -6, 12, -4), Umo_Pick_within | Umo_Pick_right, 1,
         0x40000000L, worst - 1},
        {"within while not directional: only what lies inside", inches(8.5, -6, 12, -4), Umo_Pick_within, 0, worst,
         worst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t s = Umo_Pick_score(&c.box, &p, &area, c.flags, c.directional);
        EXPECT_GE(s, c.low);
        EXPECT_LE(s, c.high);
    }
}

TEST_F(HitTest, EqualPickScoresKeepTheFirstExceptWithinGoingDown)
{
    Umo_Node* a = text(root);
    Umo_Node* b = text(root);
    item(a, 1, -3, 2, -2);
    item(b, 3, -3, 4, -2);
    putPage();
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    Umo_Page* page = Umo_PageList_pageOf(entry);
    const Rect area = inches(0, -3, 5, 0);
    const RectPoint p{static_cast<std::int32_t>(2.5 * inch), -1 * inch};
    Umo_PickResult r{};
    Umo_pickItem(page, &p, &area, 0, 0, &r);
    EXPECT_EQ(r.node, a);
    Umo_pickItem(page, &p, &area, Umo_Pick_within | Umo_Pick_down, 1, &r);
    EXPECT_EQ(r.node, b);
    Umo_pickItem(page, &p, &area, Umo_Pick_refuseAll, 0, &r);
    EXPECT_EQ(r.node, nullptr);
    Umo_PageList_release(entry, 0);
}

}  // namespace

namespace {

// A record of a page's item tree: a content record holding items, or a
// group holding child records.
Umo_Page* record(Umo_Document* doc, std::uint32_t kind, void* items, Umo_Page* next)
{
    Rect rect{0, -3 * inch, 5 * inch, 0};
    Umo_Page* r = Umo_Page_create(doc, 0, 0, &rect);
    EXPECT_NE(r, nullptr);
    r->kind = kind;
    r->items = items;
    r->next = next;
    return r;
}

struct Visit {
    std::vector<std::pair<Umo_Node*, Umo_Page*>> seen;  // the item's node and its record
    std::vector<RectPoint> offsets;
    Umo_Node* stopAt = nullptr;
    Umo_Node* failAt = nullptr;
    Umo_Node* destroyingAt = nullptr;
};

ErrorNumber visitItem(RenderItem* item, void* data, Umo_Page* record, const RectPoint* offset, int* stop)
{
    auto* v = static_cast<Visit*>(data);
    v->seen.emplace_back(item->node, record);
    v->offsets.push_back(*offset);
    if (item->node == v->stopAt)
        *stop = 1;
    if (item->node == v->failAt)
        return Err_badArgument;
    if (item->node == v->destroyingAt)
        return Err_umoNodeDestroying;
    return Err_none;
}

}  // namespace

// A page's records form a tree of item groups: the walk goes depth first
// over the groups in sibling order and through each content record's items
// in chain order, whatever the nesting; a stop ends it, a node being
// destroyed is passed over and another error ends it and is returned. The
// hit test finds items inside groups, and the page frees its whole tree.
TEST_F(HitTest, ItemTreesAreWalkedDepthFirstOverGroupsInSiblingOrder)
{
    Umo_Node* n[6];
    for (Umo_Node*& node : n)
        node = text(root);
    auto items = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            item(n[i], i * 0.5, -1, i * 0.5 + 0.25, -0.5);
        RenderItem* chain = first;
        first = nullptr;
        tail = &first;
        return chain;
    };
    // content(0, 1) -> group[content(2) -> group[content(3)] -> content(4)] -> content(5)
    Umo_Page* c5 = record(doc, Umo_Page_content, items(5, 5), nullptr);
    Umo_Page* c4 = record(doc, Umo_Page_content, items(4, 4), nullptr);
    Umo_Page* c3 = record(doc, Umo_Page_content, items(3, 3), nullptr);
    Umo_Page* inner = record(doc, Umo_Page_group, c3, c4);
    Umo_Page* c2 = record(doc, Umo_Page_content, items(2, 2), inner);
    Umo_Page* outer = record(doc, Umo_Page_group, c2, c5);
    Umo_Page* page = record(doc, Umo_Page_content, items(0, 1), outer);
    Umo_Page* const expectedRecord[6] = {page, page, c2, c3, c4, c5};

    Visit all;
    ASSERT_EQ(Umo_ItemTree_walk(page, visitItem, &all, nullptr), 0u);
    ASSERT_EQ(all.seen.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(all.seen[i].first, n[i]) << i;
        EXPECT_EQ(all.seen[i].second, expectedRecord[i]) << i;
    }
    struct Case {
        const char* name;
        Umo_Node* Visit::*field;
        int at;
        ErrorNumber result;
        std::size_t seen;
    };
    const Case cases[] = {
        {"stop", &Visit::stopAt, 3, Err_none, 4},
        {"error", &Visit::failAt, 2, Err_badArgument, 3},
        {"destroying", &Visit::destroyingAt, 3, Err_none, 6},
    };
    for (const Case& c : cases) {
        Visit v;
        v.*c.field = n[c.at];
        int stop = 0;
        EXPECT_EQ(Umo_ItemTree_walk(page, visitItem, &v, &stop), c.result) << c.name;
        EXPECT_EQ(v.seen.size(), c.seen) << c.name;
    }
    // The page walk moves everything by the page's offset.
    Visit moved;
    const RectPoint offset{inch, -2 * inch};
    ASSERT_EQ(Umo_Page_walkItems(page, visitItem, &moved, nullptr, &offset), 0u);
    ASSERT_EQ(moved.offsets.size(), 6u);
    EXPECT_EQ(moved.offsets[3].x, inch);
    EXPECT_EQ(moved.offsets[3].y, -2 * inch);

    ASSERT_EQ(Umo_PageList_put(doc, 0, 0, 0, page, 0, 0), 0u);
    EXPECT_EQ(hit(1.6, -0.75), n[3]) << "an item two groups down";
    EXPECT_EQ(hit(2.6, -0.75), n[5]);
}

// Groups nested deeper than the stack's first 72 entries grow it; when it
// cannot grow the walk ends with 1 and leaves nothing behind.
TEST_F(HitTest, DeepItemTreesGrowTheGroupStackAndFailCleanly)
{
    constexpr int k_depth = 100;
    Umo_Node* deepest = text(root);
    Umo_Node* side = text(root);
    item(deepest, 0, -1, 1, 0);
    Umo_Page* tree = record(doc, Umo_Page_content, first, nullptr);
    first = nullptr;
    tail = &first;
    // Each group holds the one inside it and is followed by a content record.
    for (int depth = 0; depth < k_depth; ++depth) {
        item(side, depth * 0.01, -2, depth * 0.01 + 0.005, -1);
        Umo_Page* after = record(doc, Umo_Page_content, first, nullptr);
        first = nullptr;
        tail = &first;
        tree = record(doc, Umo_Page_group, tree, after);
    }
    Visit v;
    ASSERT_EQ(Umo_ItemTree_walk(tree, visitItem, &v, nullptr), 0u);
    ASSERT_EQ(v.seen.size(), static_cast<std::size_t>(k_depth + 1));
    EXPECT_EQ(v.seen.front().first, deepest);
    EXPECT_EQ(v.seen.back().first, side);
    long failed = AllocFailure_loop([&] {
        Visit w;
        ErrorNumber err = Umo_ItemTree_walk(tree, visitItem, &w, nullptr);
        EXPECT_TRUE(err != Err_none || w.seen.size() == static_cast<std::size_t>(k_depth + 1));
        return err;
    }, [](const AllocFailureStep& step) {
        // The engine's own threads may still free what an earlier test's
        // document left, so the heap can only shrink across a walk.
        SCOPED_TRACE(testing::Message() << "allocation " << step.n);
        EXPECT_EQ(step.error, step.injected ? ErrorNumber{Err_outOfMemory} : ErrorNumber{0});
        EXPECT_LE(step.blocksAfter, step.blocksBefore);
    });
    EXPECT_EQ(failed, 2) << "the stack grew twice: 72, then 144 entries";
    ASSERT_EQ(Umo_Page_freeList(tree), 0u);
}
