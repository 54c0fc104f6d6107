// Focus over hand-built pages and the pure parts of spatial navigation:
// which groups can take the focus (handlers in HTML, only links elsewhere),
// the highlight's measure, steps in document order, tab-index moves, and the
// score, cone, corridor and correction of directional moves.
#include <gtest/gtest.h>

#include <memory>

#include "engine/document/document_internal.h"
#include "engine/document/group_attrs.h"
#include "engine/document/page_list.h"
#include "engine/layout/focus.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/spatial_nav.h"
#include "graphics/path.h"
#include "engine_suite.h"
#include "layout_fixture.h"
#include "net/url.h"

namespace {

using layouttest::inch;

constexpr char k_suite[] = "focus";

class Focus : public layouttest::DocumentSuite<k_suite> {
protected:
    Umo_Node* element(Umo_Node* parent, std::uint32_t tag = 10)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, tag, &n), 0u);
        held.push_back(n);
        return n;
    }
    Umo_Node* link(Umo_Node* parent, std::int32_t tabIndex = 0)
    {
        Umo_Node* n = element(parent, 11);
        Url* url = Url_create(u"http://a.example/");
        EXPECT_EQ(Umo_Group_setLinkUrl(doc, n, url), 0u);
        Url_destroy(url);
        if (tabIndex != 0) {
            EXPECT_EQ(Umo_Group_setTabIndex(doc, n, tabIndex), 0u);
        }
        return n;
    }
    Umo_Node* text(Umo_Node* parent)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &n, u"x", 1), 0u);
        held.push_back(n);
        return n;
    }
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
    bool focusable(Umo_Node* node)
    {
        Umo_readLock(doc);
        bool answer = Umo_Node_isFocusable(doc, node);
        Umo_readUnlock(doc);
        return answer;
    }
    Umo_Node* step(Umo_Node* from, std::uint32_t flags)
    {
        Umo_Node* to = nullptr;
        int found = 0;
        EXPECT_EQ(DocNav_moveFocusDirection(doc, from, &to, flags, &found), 0u);
        EXPECT_EQ(found != 0, to != nullptr);
        if (to != nullptr)
            Umo_Node_release(doc, to);
        return to;
    }
    void TearDown() override
    {
        LayoutItem_freeChain(first);
        DocumentSuite::TearDown();
    }

    RenderItem* first = nullptr;
    RenderItem** tail = &first;
};

TEST_F(Focus, HandlersMakeHtmlGroupsFocusableWhileOtherDocumentsOnlyFocusLinks)
{
    Umo_Node* clickable = element(root, 12);
    ASSERT_EQ(Umo_Group_addHandler(doc, clickable, 20, 0, nullptr, u"go()", 4, 0, 0), 0u);
    Umo_Node* loaded = element(root, 12);  // onload is no focus event
    ASSERT_EQ(Umo_Group_addHandler(doc, loaded, 0, 0, nullptr, u"go()", 4, 0, 0), 0u);
    Umo_Node* plain = element(root, 12);
    Umo_Node* area = element(root, 16);
    Umo_Node* anchor = link(root);
    Umo_Node* inside = text(anchor);
    Umo_Node* words = text(clickable);
    EXPECT_TRUE(focusable(clickable));
    EXPECT_FALSE(focusable(loaded));
    EXPECT_FALSE(focusable(plain));
    EXPECT_TRUE(focusable(area));
    EXPECT_TRUE(focusable(anchor));
    EXPECT_FALSE(focusable(inside));  // only groups
    Umo_readLock(doc);
    EXPECT_EQ(Umo_Node_focusableAncestor(doc, inside), anchor);
    EXPECT_TRUE(Umo_Node_isFocusTarget(doc, inside));
    EXPECT_FALSE(Umo_Node_isFocusTarget(doc, plain));
    // A clickable group's own box takes no part, its text does; a link's
    // group does.
    EXPECT_EQ(Umo_Node_focusableAncestor(doc, words), clickable);
    EXPECT_TRUE(Umo_Node_isFocusTarget(doc, words));
    EXPECT_FALSE(Umo_Node_isFocusTarget(doc, clickable));
    EXPECT_TRUE(Umo_Node_isFocusTarget(doc, anchor));
    Umo_readUnlock(doc);

    closeDocument();
    makeDocument(Umo_DocKind_pdf);
    clickable = element(root, 12);
    ASSERT_EQ(Umo_Group_addHandler(doc, clickable, 20, 0, nullptr, u"go()", 4, 0, 0), 0u);
    area = element(root, 16);
    anchor = link(root);
    EXPECT_FALSE(focusable(clickable));
    EXPECT_FALSE(focusable(area));
    EXPECT_TRUE(focusable(anchor));
}

TEST_F(Focus, MeasureOutlinesTheItemsOfANodeWithAMargin)
{
    Umo_Node* a = link(root);
    Umo_Node* b = link(root);
    Umo_Node* hidden = link(root);
    item(text(a), 1, -1, 2, -0.5);
    item(text(a), 0.5, -1.5, 1.5, -1);  // a second line of the same link
    item(hidden, 3, -1, 4, -0.5)->flags |= RenderItem_skip;
    putPage();
    Rect r{};
    ASSERT_EQ(Umo_Focus_measure(doc, a, nullptr, &r), 0u);
    EXPECT_EQ(r.x0, inch / 2 - 1820);
    EXPECT_EQ(r.y0, -3 * inch / 2 - 1820);
    EXPECT_EQ(r.x1, 2 * inch + 1820);
    EXPECT_EQ(r.y1, -inch / 2 + 1820);
    EXPECT_EQ(Umo_Focus_measure(doc, b, nullptr, &r), Err_layoutNoItem);       // nothing laid out
    EXPECT_EQ(Umo_Focus_measure(doc, hidden, nullptr, &r), Err_layoutNoItem);  // nothing shown
    // A document that is shown nowhere (no parent) takes no focus.
    ASSERT_EQ(Umo_Focus_setNode(doc, a, nullptr, 0), 0u);
    EXPECT_FALSE(Umo_Focus_exists(doc));
    // Set for this document alone, the outline goes on the page's overlay.
    ASSERT_EQ(Umo_Focus_setLocked(doc, a, nullptr, 0), 0u);
    EXPECT_TRUE(Umo_Focus_isNode(doc, a, nullptr));
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    int highlights = 0;
    for (auto* it = static_cast<RenderItem*>(Umo_PageList_pageOf(entry)->overlayItems); it != nullptr; it = it->next)
        highlights += (it->flags & FocusItem_highlight) != 0 ? 1 : 0;
    Umo_PageList_release(entry, 0);
    EXPECT_EQ(highlights, 2);  // the fill and the border
    ASSERT_EQ(Umo_Focus_setLocked(doc, nullptr, nullptr, 0), 0u);
    EXPECT_FALSE(Umo_Focus_exists(doc));
}

TEST_F(Focus, AnOutlineThroughAnItemKeepsToItsPartAcrossLayoutPasses)
{
    Umo_Node* a = link(root);
    item(text(a), 3, -1, 4, -0.5);               // the end of one line
    RenderItem* second = item(text(a), 0.5, -1.5, 1, -1);  // the start of the next
    putPage();
    auto outline = [&] {
        Rect r{};
        Umo_Focus_get(doc, nullptr, &r, nullptr, nullptr, nullptr, nullptr);
        return r;
    };
    ASSERT_EQ(Umo_Focus_setLocked(doc, a, second, 0), 0u);
    Rect r = outline();
    EXPECT_EQ(r.x0, inch / 2 - 1820);  // only the part tapped
    EXPECT_EQ(r.x1, inch + 1820);
    Umo_Focus_revalidate(doc);  // as after a layout pass
    r = outline();
    EXPECT_EQ(r.x0, inch / 2 - 1820);
    EXPECT_EQ(r.x1, inch + 1820);
    ASSERT_EQ(Umo_Focus_setLocked(doc, a, nullptr, 0), 0u);
    EXPECT_EQ(outline().x1, 4 * inch + 1820);  // the whole link
    ASSERT_EQ(Umo_Focus_setLocked(doc, nullptr, nullptr, 0), 0u);
}

// A node drawn partly by a path (a shape) and partly by boxes (its text) is
// outlined around both: the path's own shape, unmargined, beside the boxes.
TEST_F(Focus, TheOutlineOfANodeJoinsItsPathToTheBoxesOfItsOtherItems)
{
    Umo_Node* a = link(root);
    item(text(a), 1, -1, 2, -0.5);
    GfxPath* triangle = nullptr;
    ASSERT_EQ(GfxPath_create(&triangle, 0x10000), 0u);
    // Laid-out path items share their node's path: the test keeps this one.
    std::unique_ptr<GfxPath, void (*)(GfxPath*)> kept(triangle, GfxPath_free);
    ASSERT_EQ(GfxPath_moveTo(triangle, 3 * inch, -2 * inch), 0u);
    ASSERT_EQ(GfxPath_lineTo(triangle, 4 * inch, -2 * inch), 0u);
    ASSERT_EQ(GfxPath_lineTo(triangle, 7 * inch / 2, -3 * inch / 2), 0u);
    ASSERT_EQ(GfxPath_close(triangle), 0u);
    auto* shape = LayoutItem_new<PathItem>(&PathItem_class);
    ASSERT_NE(shape, nullptr);
    shape->path = triangle;
    shape->header.box = Rect{3 * inch, -2 * inch, 4 * inch, -3 * inch / 2};
    shape->header.node = a;
    *tail = &shape->header;
    tail = &shape->header.next;
    putPage();
    Rect r{};
    ASSERT_EQ(Umo_Focus_measure(doc, a, nullptr, &r), 0u);
    EXPECT_EQ(r.x0, inch - 1820);
    EXPECT_EQ(r.y0, -2 * inch);
    EXPECT_EQ(r.x1, 4 * inch);
    EXPECT_EQ(r.y1, -inch / 2 + 1820);
    // Set, the outline drawn on the page has both parts and the path item
    // is focused with the text.
    ASSERT_EQ(Umo_Focus_setLocked(doc, a, nullptr, 0), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    Umo_Page* page = Umo_PageList_pageOf(entry);
    const RenderItem* fill = static_cast<RenderItem*>(page->overlayItems);
    ASSERT_NE(fill, nullptr);
    GfxRect drawn{};
    ASSERT_EQ(GfxPath_rawBounds(ctx, reinterpret_cast<const PathItem*>(fill)->path, &drawn), 0u);
    EXPECT_EQ(drawn.x0, inch - 1820);
    EXPECT_GE(drawn.x1, 4 * inch - 1);
    EXPECT_EQ(drawn.y0, -2 * inch);
    EXPECT_EQ(shape->header.flags & FocusState_mask, FocusState_focused);
    Umo_PageList_release(entry, 0);
    ASSERT_EQ(Umo_Focus_setLocked(doc, nullptr, nullptr, 0), 0u);
}

// What the display is asked to repaint: the page and area of each request.
struct Repaints {
    std::vector<std::pair<std::int32_t, Rect>> areas;
};

ErrorNumber recordRepaint(void* context, std::uint32_t, std::uint32_t, const void* area, std::uint32_t, std::uint32_t,
                          const std::uintptr_t*)
{
    const auto* target = static_cast<const Umo_AreaTarget*>(area);
    static_cast<Repaints*>(context)->areas.emplace_back(target->page, target->rect);
    return Err_none;
}

// A layout pass puts new pages in the place of the old ones, then
// revalidates the focus: the outline goes on the page now in the list (not
// the one it replaced), moved with its node, and the display is asked to
// repaint it there.
TEST_F(Focus, RevalidationOutlinesTheNewPageAndAsksForItsRepaint)
{
    Repaints repaints;
    {
        PalLockGuard guard(&doc->hookLock);
        doc->hookContext = &repaints;
        doc->areaHook = recordRepaint;
    }
    Umo_Node* a = link(root);
    Umo_Node* words = text(a);
    item(words, 1, -1, 2, -0.5);
    putPage();
    ASSERT_EQ(Umo_Focus_setLocked(doc, a, nullptr, 0), 0u);
    // The pass lays the link out half an inch lower on a page of its own.
    item(words, 1, -1.5, 2, -1);
    putPage();
    repaints.areas.clear();
    Umo_Focus_revalidate(doc);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    const auto* fill = static_cast<const RenderItem*>(Umo_PageList_pageOf(entry)->overlayItems);
    ASSERT_NE(fill, nullptr) << "the new page carries the outline";
    EXPECT_NE(fill->flags & FocusItem_highlight, 0u);
    Umo_PageList_release(entry, 0);
    Rect r{};
    Umo_Focus_get(doc, nullptr, &r, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.y0, -3 * inch / 2 - 1820);
    ASSERT_FALSE(repaints.areas.empty());
    const Rect& last = repaints.areas.back().second;
    EXPECT_EQ(repaints.areas.back().first, 0);
    EXPECT_LE(last.y0, r.y0);
    EXPECT_GE(last.y1, r.y1);
    ASSERT_EQ(Umo_Focus_setLocked(doc, nullptr, nullptr, 0), 0u);
    PalLockGuard guard(&doc->hookLock);
    doc->areaHook = nullptr;
}

int recordFound(Umo_Document*, Umo_Document*, Umo_Node* node, const Rect*, std::uint32_t, void* data)
{
    *static_cast<Umo_Node**>(data) = node;
    return 2;  // only looks
}

// A layout pass puts its pages before it revalidates the focus; meanwhile
// the new pages carry no focused item and no outline. A move by direction
// made in that window starts from the focus all the same, and re-applying
// the focus keeps to the part it was anchored to.
TEST_F(Focus, MovesBetweenAPassPuttingItsPagesAndRevalidatingStartFromTheFocus)
{
    Umo_Node* a = link(root);
    Umo_Node* b = link(root);
    Umo_Node* lineEnd = text(a);
    Umo_Node* lineStart = text(a);
    Umo_Node* below = text(b);
    auto layOut = [&] {
        item(lineEnd, 3, -1, 4, -0.5);  // the end of one line
        RenderItem* anchor = item(lineStart, 0.5, -1.5, 1, -1);  // the start of the next
        item(below, 0.5, -2.5, 1.5, -2);
        putPage();
        return anchor;
    };
    RenderItem* tapped = layOut();
    ASSERT_EQ(Umo_Focus_setLocked(doc, a, tapped, 0), 0u);
    EXPECT_FALSE(Umo_Focus_isStale(doc));
    layOut();  // the pass's new page, not yet revalidated
    EXPECT_TRUE(Umo_Focus_isStale(doc));
    Umo_Node* found = nullptr;
    int last = 0;
    ASSERT_EQ(Umo_Focus_moveSpatial(doc, Umo_FocusDir_down, nullptr, recordFound, &found, &last, 0), 0u);
    EXPECT_EQ(found, below);
    EXPECT_FALSE(Umo_Focus_isStale(doc));
    // Re-applied on the pass's pages, the focus keeps to the tapped part.
    layOut();
    ASSERT_EQ(Umo_Focus_refresh(doc), 0u);
    Rect r{};
    Umo_Focus_get(doc, nullptr, &r, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.x0, inch / 2 - 1820);
    EXPECT_EQ(r.x1, inch + 1820);
    ASSERT_EQ(Umo_Focus_setLocked(doc, nullptr, nullptr, 0), 0u);
}

TEST_F(Focus, StepsInDocumentOrderFollowTheTreeNotThePage)
{
    Umo_Node* a = link(root);
    Umo_Node* b = link(root);
    Umo_Node* c = link(root);
    Umo_Node* plain = element(root);
    // Laid out in the order c, a, b: steps still go a, b, c.
    item(text(c), 1, -1, 2, -0.5);
    item(text(a), 1, -2, 2, -1.5);
    item(text(plain), 3, -2, 4, -1.5);
    item(text(b), 3, -1, 4, -0.5);
    putPage();
    struct Case {
        Umo_Node* from;
        std::uint32_t flags;
        Umo_Node* to;
    };
    const Case cases[] = {
        {nullptr, Umo_FocusDir_right, a},      // from nothing: the first
        {nullptr, Umo_FocusDir_left, c},       // or the last
        {a, Umo_FocusDir_down, b},
        {a, Umo_FocusDir_right | 2, c},        // two steps
        {c, Umo_FocusDir_right, nullptr},      // off the end
        {a, Umo_FocusDir_up, nullptr},
        {c, Umo_FocusDir_left | 2, a},
        {plain, Umo_FocusDir_right, a},        // not a target: from the first
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << k.flags);
        EXPECT_EQ(step(k.from, k.flags), k.to);
    }
}

TEST_F(Focus, TabIndexesMoveToTheNearestIndexCyclically)
{
    Umo_Node* three = link(root, 3);
    Umo_Node* one = link(root, 1);
    Umo_Node* two = link(root, 2);
    Umo_Node* plain = element(root);
    (void)three;
    // Forward from 1 there is 2, from 2 there is 3, and from 3 nothing is
    // greater; backward from 1 nothing is smaller.
    EXPECT_EQ(DocNav_nextByTabIndex(doc, one), 0u);
    EXPECT_EQ(DocNav_nextByTabIndex(doc, two), 0u);
    EXPECT_EQ(DocNav_nextByTabIndex(doc, three), Err_umoNullNode);
    EXPECT_EQ(DocNav_previousByTabIndex(doc, two), 0u);
    EXPECT_EQ(DocNav_previousByTabIndex(doc, one), Err_umoNullNode);
    EXPECT_EQ(DocNav_nextByTabIndex(doc, plain), Err_umoNullNode);  // not focusable
    // Values above 32767 are stored as 0.
    ASSERT_EQ(Umo_Group_setTabIndex(doc, one, 40000), 0u);
    EXPECT_EQ(Umo_Group_tabIndexRaw(one), 0);
}

Rect box(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    return {x0, y0, x1, y1};
}

TEST(SpatialNav, CanonicalBoxesTurnEveryDirectionIntoGrowingX)
{
    const Rect b = box(1, 2, 3, 4);
    struct Case {
        std::uint32_t direction;
        Rect expected;
    };
    const Case cases[] = {
        {Umo_FocusDir_right, box(1, 2, 3, 4)},
        {Umo_FocusDir_left, box(-3, 2, -1, 4)},
        {Umo_FocusDir_up, box(2, 1, 4, 3)},
        {Umo_FocusDir_down, box(-4, 1, -2, 3)},
    };
    for (const Case& c : cases) {
        Rect r = SpatialNav_canonical(&b, c.direction);
        EXPECT_EQ(r.x0, c.expected.x0);
        EXPECT_EQ(r.y0, c.expected.y0);
        EXPECT_EQ(r.x1, c.expected.x1);
        EXPECT_EQ(r.y1, c.expected.y1);
    }
}

TEST(SpatialNav, ScoresPreferItemsStraightAheadInsideTheCone)
{
    const Rect k = box(0, 0, 10, 10);
    struct Case {
        const char* what;
        Rect b;
        bool candidate;
        std::int64_t score;
    };
    const Case cases[] = {
        {"straight ahead, near", box(20, 0, 30, 10), true, 10},
        {"straight ahead, far", box(50, 0, 60, 10), true, 40},
        {"diagonal inside the cone", box(20, 15, 30, 25), true, 10 + 10},
        {"further across than ahead", box(20, 25, 30, 35), false, 0},
        {"behind", box(-30, 0, -20, 10), false, 0},
        // Overlapping: an inner box counts only when it starts beyond the middle.
        {"inner box past the middle", box(6, 2, 9, 8), true, 2 * (6 - 10) + 0},
        {"inner box before the middle", box(2, 3, 4, 9), false, 0},
        {"same box", box(0, 0, 10, 10), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t score = -1;
        bool is = SpatialNav_score(&k, &c.b, Umo_FocusDir_right, &score);
        EXPECT_EQ(is, c.candidate);
        if (c.candidate) {
            EXPECT_EQ(score, c.score);
        }
    }
}

TEST(SpatialNav, TheCorridorTellsWhatLiesBetween)
{
    const Rect k = box(0, 0, 10, 10);
    const Rect b = box(40, 0, 50, 10);
    struct Case {
        const char* what;
        Rect r;
        int result;
    };
    const Case cases[] = {
        {"nothing between", box(20, 30, 25, 40), 0},
        {"a wall across the whole corridor", box(20, -5, 25, 15), 2},
        {"in the corridor's upper half", box(20, 6, 25, 20), 1},
        {"touching the corridor's upper side", box(20, 10, 25, 20), 0},
        {"overlapping the current box", box(5, 2, 15, 8), 0},
        {"overlapping the candidate", box(35, 2, 45, 8), 0},
        {"not past the far edge", box(-5, 2, 10, 8), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SpatialNav_corridor(&k, &b, &c.r, 1), c.result);
    }
    // Touching boxes have no corridor.
    const Rect next = box(10, 0, 20, 10);
    const Rect wall = box(10, -5, 15, 15);
    EXPECT_EQ(SpatialNav_corridor(&k, &next, &wall, 1), 0);
}

TEST(SpatialNav, VisibilityNeedsATenthOrTheMiddleInside)
{
    const Rect area = box(0, 0, 100, 100);
    const Rect inside = box(10, 10, 20, 20);
    const Rect sliver = box(-50, 10, 5, 20);    // 5 of 100 in, middle outside
    const Rect reaching = box(-50, 10, 12, 20); // more than a tenth in
    const Rect outside = box(-50, 10, 0, 20);
    EXPECT_TRUE(SpatialNav_isVisible(&area, &inside));
    EXPECT_FALSE(SpatialNav_isVisible(&area, &sliver));
    EXPECT_TRUE(SpatialNav_isVisible(&area, &reaching));
    EXPECT_FALSE(SpatialNav_isVisible(&area, &outside));
}

}  // namespace
