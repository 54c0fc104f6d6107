// Focus over hand-built pages and the pure parts of spatial navigation:
// which groups can take the focus (handlers in HTML, only links elsewhere),
// the highlight's measure, steps in document order, tab-index moves, and the
// score, cone, corridor and correction of directional moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/document/document_internal.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node_array.h"
#include "engine/document/page_list.h"
#include "engine/document/page_state.h"
#include "engine/layout/focus.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/spatial_nav.h"
#include "graphics/path.h"
#include "layout_suite.h"
#include "layout_fixture.h"
#include "net/url.h"
#include "runtime/event.h"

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
    // Shows the document in a host document, as a display does: a document
    // without a parent takes no focus. Layout passes of its own are left
    // out (the tests put its pages).
    void showInHost()
    {
        doc->frameContent = 1;
        ASSERT_EQ(Umo_Document_create(ctx, &host, &hostRoot), 0u);
        Umo_Node* view = nullptr;
        ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &view, doc, 0x10000, 0, 0, 0x10000,
                                             0, 0, 0, 0),
                  0u);
        Umo_Node_release(host, view);
    }
    // A page 5 inches wide and height inches tall holding one box item per
    // node at its corners in inches, moved right by dx units (as a pass
    // that lays the page out a little differently). Null when memory is
    // short.
    struct PlacedBox {
        Umo_Node* node;
        double x0, y0, x1, y1;
    };
    Umo_Page* pageOfBoxes(double height, std::initializer_list<PlacedBox> boxes, std::int32_t dx = 0)
    {
        RenderItem* items = nullptr;
        RenderItem** end = &items;
        for (const PlacedBox& b : boxes) {
            RenderItem* it = layouttest::boxItem(
                static_cast<std::int32_t>(b.x0 * inch) + dx, static_cast<std::int32_t>(b.y0 * inch),
                static_cast<std::int32_t>(b.x1 * inch) + dx, static_cast<std::int32_t>(b.y1 * inch));
            it->node = b.node;
            *end = it;
            end = &it->next;
        }
        Rect rect{0, static_cast<std::int32_t>(-height * inch), 5 * inch, 0};
        Umo_Page* p = Umo_Page_create(doc, 0, 0, &rect);
        if (p != nullptr)
            p->items = items;
        else
            LayoutItem_freeChain(items);
        return p;
    }
    void TearDown() override
    {
        LayoutItem_freeChain(first);
        if (doc != nullptr)
            (void)Umo_Focus_setLocked(doc, nullptr, nullptr, 0);
        if (host != nullptr) {
            Umo_Node_release(host, hostRoot);
            Umo_Document_close(host);
        }
        DocumentSuite::TearDown();
    }

    RenderItem* first = nullptr;
    RenderItem** tail = &first;
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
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

// A tap's hit test and the focus it gives are apart: a layout pass between
// them frees the item hit. The focus keeps to the part of the link under
// the tap on the pass's page, not the whole link.
TEST_F(Focus, ATapKeepsToThePartItHitThoughAPassPutsNewPagesInBetween)
{
    showInHost();
    Umo_Node* a = link(root);
    Umo_Node* lineEnd = text(a);
    Umo_Node* lineStart = text(a);
    auto layOut = [&] {
        item(lineEnd, 3, -1, 4, -0.5);
        item(lineStart, 0.5, -1.5, 1, -1);
        putPage();
    };
    auto outline = [&] {
        Rect r{};
        Umo_Focus_get(doc, nullptr, &r, nullptr, nullptr, nullptr, nullptr);
        return r;
    };
    layOut();
    const RectPoint onSecondLine{3 * inch / 4, -5 * inch / 4};
    Umo_HitResult hit{};
    ASSERT_EQ(Umo_Document_hitPoint(doc, 0, 0, &onSecondLine, &hit), 0u);
    ASSERT_NE(hit.item, nullptr);
    EXPECT_EQ(hit.node, lineStart);
    Umo_Node_release(doc, hit.node);
    layOut();  // the pass: the item hit is gone
    const Umo_FocusTap tap{0, 0, onSecondLine};
    ASSERT_EQ(Umo_Focus_setNodeAt(doc, a, hit.item, 0, &tap), 0u);
    EXPECT_EQ(outline().x0, inch / 2 - 1820);
    EXPECT_EQ(outline().x1, inch + 1820) << "only the line tapped";
    RenderItem* anchor = nullptr;
    Umo_Focus_getNode(doc, nullptr, &anchor, nullptr);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    bool onPage = false;
    for (auto* it = static_cast<RenderItem*>(Umo_PageList_pageOf(entry)->items); it != nullptr; it = it->next)
        onPage = onPage || it == anchor;
    Umo_PageList_release(entry, 0);
    EXPECT_TRUE(onPage) << "the anchor is an item of the page in the list";
    // The tap in one call, and a tap where nothing takes the focus.
    ASSERT_EQ(Umo_Focus_setLocked(doc, nullptr, nullptr, 0), 0u);
    Umo_Node* target = nullptr;
    ASSERT_EQ(Umo_Focus_tapAt(doc, 0, 0, &onSecondLine, &target), 0u);
    EXPECT_EQ(target, a);
    Umo_Node_release(doc, target);
    EXPECT_EQ(outline().x1, inch + 1820);
    const RectPoint nowhere{2 * inch, -2 * inch};
    ASSERT_EQ(Umo_Focus_tapAt(doc, 0, 0, &nowhere, &target), 0u);
    EXPECT_EQ(target, nullptr);
    EXPECT_TRUE(Umo_Focus_isNode(doc, a, nullptr)) << "the focus stays";
}

struct PassBeforeFocus {
    std::function<void()> pass;
    int calls = 0;
};

int passThenAccept(Umo_Document*, Umo_Document*, Umo_Node*, const Rect*, std::uint32_t, void* data)
{
    auto* p = static_cast<PassBeforeFocus*>(data);
    ++p->calls;
    p->pass();
    return 0;
}

// A spatial move finds an item, then focuses its node through it: a layout
// pass in between puts new pages and frees the item found. The focus keeps
// to the part of the link found, where it lay, not the whole link.
TEST_F(Focus, ASpatialMoveKeepsToThePartItFoundThoughAPassPutsNewPagesBeforeTheFocus)
{
    showInHost();
    Umo_Node* a = link(root);
    Umo_Node* b = link(root);
    Umo_Node* lineEnd = text(a);
    Umo_Node* lineStart = text(a);
    Umo_Node* below = text(b);
    auto layOut = [&] {
        item(lineEnd, 3, -1, 4, -0.5);
        item(lineStart, 0.5, -1.5, 1, -1);
        item(below, 0.5, -2.5, 1.5, -2);
        putPage();
    };
    layOut();
    ASSERT_EQ(Umo_Focus_setLocked(doc, b, nullptr, 0), 0u);
    PassBeforeFocus between{[&] {
        layOut();
        Umo_Focus_revalidate(doc);
    }};
    int last = 0;
    ASSERT_EQ(Umo_Focus_moveSpatial(doc, Umo_FocusDir_up, nullptr, passThenAccept, &between, &last, 1), 0u);
    EXPECT_EQ(between.calls, 1);
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(Umo_Focus_isNode(doc, a, nullptr));
    Rect r{};
    Umo_Focus_get(doc, nullptr, &r, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.x0, inch / 2 - 1820);
    EXPECT_EQ(r.x1, inch + 1820) << "only the line found, not the whole link";
    RenderItem* anchor = nullptr;
    Umo_Focus_getNode(doc, nullptr, &anchor, nullptr);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    bool onPage = false;
    for (auto* it = static_cast<RenderItem*>(Umo_PageList_pageOf(entry)->items); it != nullptr; it = it->next)
        onPage = onPage || (it == anchor && it->node == lineStart);
    Umo_PageList_release(entry, 0);
    EXPECT_TRUE(onPage) << "the anchor is the found line's item on the page in the list";
}

// The same race with threads: passes that lay the page out again as it was
// race moves up from the link below onto the second line of a link that
// starts on the line above. Each move outlines that line alone.
TEST_F(Focus, SpatialMovesRacingLayoutPassesKeepToThePartFound)
{
    showInHost();
    Umo_Node* a = link(root);
    Umo_Node* b = link(root);
    Umo_Node* lineEnd = text(a);
    Umo_Node* lineStart = text(a);
    Umo_Node* below = text(b);
    auto page = [&] {
        return pageOfBoxes(3, {{lineEnd, 3, -1, 4, -0.5}, {lineStart, 0.5, -1.5, 1, -1}, {below, 0.5, -2.5, 1.5, -2}});
    };
    Umo_Page* firstPage = page();
    ASSERT_NE(firstPage, nullptr);
    ASSERT_EQ(Umo_PageList_put(doc, 0, 0, 0, firstPage, 0, 0), 0u);

    constexpr int k_moves = 300;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, wide{0}, moves{0};
    std::thread passes([&] {
        while (!done.load()) {
            Umo_Page* p = page();
            Umo_readLock(doc);
            if (p == nullptr || Umo_PageList_put(doc, 0, 0, 0, p, 0, 0) != Err_none)
                failures.fetch_add(1);
            Umo_readUnlock(doc);
            std::this_thread::yield();
            Umo_Focus_revalidate(doc);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int i = 0; i < k_moves && std::chrono::steady_clock::now() < deadline; ++i) {
        if (Umo_Focus_setNode(doc, b, nullptr, 0) != Err_none)
            failures.fetch_add(1);
        int last = 0;
        if (Umo_Focus_moveSpatial(doc, Umo_FocusDir_up, nullptr, nullptr, nullptr, &last, 1) != Err_none)
            failures.fetch_add(1);
        Rect r{};
        Umo_Node* focused = nullptr;
        Umo_Focus_get(doc, nullptr, &r, nullptr, &focused, nullptr, nullptr);
        if (focused == a && r.x1 > inch + 1820)
            wide.fetch_add(1);
        Umo_Node_release(doc, focused);
        moves.fetch_add(1);
    }
    done.store(true);
    passes.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(moves.load(), 100);
    EXPECT_EQ(wide.load(), 0) << "moves that outlined the whole link";
}

// Layout passes (new pages put under the read lock, then the focus
// revalidated) race focus moves, taps through items of old pages and walks
// of the focus items and picks. No walk sees the items of two nodes
// focused, no page carries more than one outline, and afterwards the focus
// is on the pages in the list alone.
TEST_F(Focus, MovesRacingLayoutPassesLeaveOneFocusedNodeOnThePagesInTheList)
{
    showInHost();
    Umo_Node* a = link(root);
    Umo_Node* b = link(root);
    Umo_Node* c = link(root);
    Umo_Node* aEnd = text(a);
    Umo_Node* aStart = text(a);
    Umo_Node* bText = text(b);
    Umo_Node* cText = text(c);
    // One pass's page; the layout moves a little from pass to pass.
    auto page = [&](int pass) {
        return pageOfBoxes(5,
                           {{aEnd, 3, -1, 4, -0.5},
                            {aStart, 0.5, -1.5, 1, -1},
                            {bText, 0.5, -2.5, 1.5, -2},
                            {cText, 0.5, -3.5, 1.5, -3}},
                           (pass % 3) * inch / 16);
    };
    Umo_Page* firstPage = page(0);
    ASSERT_NE(firstPage, nullptr);
    ASSERT_EQ(Umo_PageList_put(doc, 0, 0, 0, firstPage, 0, 0), 0u);
    ASSERT_EQ(Umo_Focus_setLocked(doc, b, nullptr, 0), 0u);

    // At least this many passes, moves and walks, each kind racing the
    // others (within a minute at most).
    constexpr int k_rounds = 300;
    std::atomic<bool> done{false};
    std::atomic<int> worstNodes{0}, worstOutlines{0}, walks{0}, moved{0}, failures{0};
    auto targetOf = [&](Umo_Node* node) {
        for (Umo_Node* n = node; n != nullptr; n = n->parent)
            if (n == a || n == b || n == c)
                return n;
        return static_cast<Umo_Node*>(nullptr);
    };
    std::thread passes([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (int i = 1; i <= k_rounds || walks.load() < k_rounds || moved.load() < k_rounds; ++i) {
            if (std::chrono::steady_clock::now() > deadline)
                break;
            Umo_Page* p = page(i);
            Umo_readLock(doc);
            if (p == nullptr || Umo_PageList_put(doc, 0, 0, 0, p, 0, 0) != Err_none)
                failures.fetch_add(1);
            Umo_readUnlock(doc);
            if (i % 2 == 0)
                std::this_thread::yield();  // a move may come before the revalidation
            Umo_Focus_revalidate(doc);
        }
        done.store(true);
    });
    std::thread moves([&] {
        const RectPoint onSecondLine{3 * inch / 4 + inch / 32, -5 * inch / 4};
        for (int i = 0; !done.load(); ++i) {
            int last = 0;
            ErrorNumber err = Err_none;
            switch (i % 5) {
            case 0: err = Umo_Focus_moveSpatial(doc, Umo_FocusDir_down, nullptr, nullptr, nullptr, &last, 1); break;
            case 1: err = Umo_Focus_moveSpatial(doc, Umo_FocusDir_up, nullptr, nullptr, nullptr, &last, 1); break;
            case 2: err = Umo_Focus_tapAt(doc, 0, 0, &onSecondLine, nullptr); break;
            case 3: err = Umo_Focus_moveInOrder(doc, Umo_FocusDir_right, nullptr, nullptr, nullptr); break;
            default: err = Umo_Focus_refresh(doc); break;
            }
            if (err != Err_none)
                failures.fetch_add(1);
            moved.fetch_add(1);
        }
    });
    std::thread walker([&] {
        while (!done.load()) {
            struct Seen {
                std::set<Umo_Node*> focused;
                std::function<Umo_Node*(Umo_Node*)> targetOf;
            } seen{{}, targetOf};
            (void)Umo_Document_walkFocusItems(
                doc,
                [](Umo_Document*, Umo_Node* node, RenderItem*, const Rect*, void* data, int focused,
                   std::int32_t) -> ErrorNumber {
                    auto* s = static_cast<Seen*>(data);
                    if (focused != 0)
                        s->focused.insert(s->targetOf(node));
                    return Err_none;
                },
                -1, &seen);
            int nodes = static_cast<int>(seen.focused.size());
            for (int w = worstNodes.load(); nodes > w && !worstNodes.compare_exchange_weak(w, nodes);) {
            }
            Umo_PageEntry* entry = nullptr;
            if (Umo_PageList_get(&entry, doc, 0, 0, 0) == Err_none) {
                Umo_Page* p = Umo_PageList_pageOf(entry);
                int outlines = 0;
                for (auto* it = static_cast<RenderItem*>(p->overlayItems); it != nullptr; it = it->next)
                    outlines += (it->flags & FocusItem_highlight) != 0 ? 1 : 0;
                for (int w = worstOutlines.load(); outlines > w && !worstOutlines.compare_exchange_weak(w, outlines);) {
                }
                const RectPoint from{2 * inch, -inch};
                const Rect area{0, -5 * inch, 5 * inch, 0};
                Umo_PickResult pick{};
                Umo_pickItem(p, &from, &area, Umo_Pick_focusOnly | Umo_Pick_down, 1, &pick);
                Umo_PageList_release(entry, 0);
            }
            walks.fetch_add(1);
        }
    });
    passes.join();
    moves.join();
    walker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(walks.load(), k_rounds);
    EXPECT_GE(moved.load(), k_rounds);
    EXPECT_LE(worstNodes.load(), 1) << "the items of two nodes focused at once";
    EXPECT_LE(worstOutlines.load(), 2) << "two outlines (a fill and a border each) on the page";

    // Settled: the focused node's items alone are focused, its outline is
    // on the page in the list, and the anchor is one of that page's items.
    Umo_Focus_revalidate(doc);
    Umo_Node* focused = nullptr;
    RenderItem* anchor = nullptr;
    Umo_Focus_getNode(doc, &focused, &anchor, nullptr);
    ASSERT_NE(focused, nullptr);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    Umo_Page* p = Umo_PageList_pageOf(entry);
    int focusedItems = 0, strayItems = 0, outlines = 0;
    bool anchorOnPage = anchor == nullptr;
    for (auto* it = static_cast<RenderItem*>(p->items); it != nullptr; it = it->next) {
        anchorOnPage = anchorOnPage || it == anchor;
        if ((it->flags & FocusState_mask) != FocusState_focused)
            continue;
        ++(targetOf(it->node) == focused ? focusedItems : strayItems);
    }
    for (auto* it = static_cast<RenderItem*>(p->overlayItems); it != nullptr; it = it->next)
        outlines += (it->flags & FocusItem_highlight) != 0 ? 1 : 0;
    Umo_PageList_release(entry, 0);
    Umo_Node_release(doc, focused);
    EXPECT_GT(focusedItems, 0);
    EXPECT_EQ(strayItems, 0);
    EXPECT_EQ(outlines, 2);
    EXPECT_TRUE(anchorOnPage);
}

// Frame walks read-lock one document at a time: while a frame's document
// is walked, its parent is not locked. Moves in document order still go
// into the frame.
TEST_F(Focus, FrameWalksLockOneDocumentAtATime)
{
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
    ASSERT_EQ(Umo_Document_setKind(child, Umo_DocKind_html), 0u);
    child->frameContent = 1;  // its pages are the test's
    Umo_Node* before = link(root);
    Umo_Node* frame = element(root, 12);
    Umo_Node* sub = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(doc, frame, Umo_Insert_lastChild, &sub, child, 0x10000, 0, 0, 0x10000, 0, 0,
                                         0, 0),
              0u);
    held.push_back(sub);
    item(text(before), 0.5, -1, 1.5, -0.5);
    item(sub, 0.5, -3, 4.5, -1.5);
    putPage();
    // The frame's page: one link.
    Umo_Node* inner = nullptr;
    ASSERT_EQ(Umo_Node_create(child, childRoot, Umo_Insert_lastChild, 11, &inner), 0u);
    Url* url = Url_create(u"http://b.example/");
    ASSERT_EQ(Umo_Group_setLinkUrl(child, inner, url), 0u);
    Url_destroy(url);
    Umo_Node* innerText = nullptr;
    ASSERT_EQ(Umo_Node_createText(child, inner, Umo_Insert_lastChild, &innerText, u"y", 1), 0u);
    RenderItem* innerItem = layouttest::boxItem(inch / 4, -inch, inch, -inch / 2);
    innerItem->node = innerText;
    Rect rect{0, -inch, 4 * inch, 0};
    Umo_Page* childPage = Umo_Page_create(child, 0, 0, &rect);
    ASSERT_NE(childPage, nullptr);
    childPage->items = innerItem;
    ASSERT_EQ(Umo_PageList_put(child, 0, 0, 0, childPage, 0, 0), 0u);

    // Nothing else locks the documents here: a reader of the parent while
    // its frame is walked is the walk itself.
    struct Probe {
        Umo_Document* parent;
        Umo_Document* child;
        int childVisits = 0;
        int parentLocked = 0;
        void visit()
        {
            ++childVisits;
            if (parent->treeLock.readers != 0 || child->treeLock.readers != 1)
                ++parentLocked;
        }
    } probe{doc, child};
    ASSERT_EQ(Umo_Document_walkFrames(
                  [](Umo_Document* d, const Umo_FramePlace*, void* data, int*) -> ErrorNumber {
                      auto* p = static_cast<Probe*>(data);
                      if (d == p->child)
                          p->visit();
                      return Err_none;
                  },
                  &probe, doc),
              0u);
    ASSERT_EQ(Umo_Document_walkFocusItems(
                  doc,
                  [](Umo_Document* d, Umo_Node*, RenderItem*, const Rect*, void* data, int,
                     std::int32_t) -> ErrorNumber {
                      auto* p = static_cast<Probe*>(data);
                      if (d == p->child)
                          p->visit();
                      return Err_none;
                  },
                  -1, &probe),
              0u);
    EXPECT_EQ(probe.childVisits, 2) << "the frame's document and its link";
    EXPECT_EQ(probe.parentLocked, 0) << "the parent read-locked while its frame is walked";
    // After the link, document order goes into the frame's document.
    EXPECT_EQ(step(before, Umo_FocusDir_right), frame);
    Umo_Document* foundDoc = nullptr;
    Umo_Node* found = nullptr;
    ASSERT_EQ(Umo_Focus_findInOrder(nullptr, doc, before, Umo_FocusDir_right, nullptr, &foundDoc, &found, nullptr), 0u);
    EXPECT_EQ(foundDoc, child);
    EXPECT_EQ(found, inner);
    Umo_Node_release(foundDoc, found);
    Umo_Document_close(foundDoc);
    Umo_Node_release(child, innerText);
    Umo_Node_release(child, inner);
    Umo_Node_release(child, childRoot);
    Umo_Document_close(child);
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
    // The last step's candidates stay with the page state, in document
    // order, each holding a reference (given back with the document).
    const NodeArray* kept = doc->pageState->focusCandidates;
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->count, 3u);
    EXPECT_EQ(kept->items[0], a);
    EXPECT_EQ(kept->items[1], b);
    EXPECT_EQ(kept->items[2], c);
    EXPECT_EQ(Umo_Node_refCount(b), 2u) << "the test's and the candidates'";
    EXPECT_EQ(Umo_Node_refCount(plain), 1u);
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

// Reads a focus request as an application does, once the test lets it:
// it keeps the named node while it acts on it (a reference, when alive)
// and asks whether the node is still in the tree.
struct FocusRequestReader {
    Umo_Document* document = nullptr;
    std::promise<void> removed;
    std::promise<std::pair<ErrorNumber, bool>> read;
    std::atomic<bool> seen{false};

    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* r = static_cast<FocusRequestReader*>(data);
        const auto* n = static_cast<const Umo_ScriptNotice*>(event->payload);
        if (n->code != 3 || n->document != r->document || r->seen.exchange(true))
            return;
        r->removed.get_future().wait();
        Umo_Node* kept = nullptr;
        ErrorNumber err = Umo_Node_addRefWhenAlive(n->document, reinterpret_cast<Umo_Node*>(n->value1), &kept);
        bool inTree = false;
        if (kept != nullptr) {
            Umo_ReadLockGuard guard(n->document);
            inTree = Umo_Node_parentLink(kept) != nullptr;
        }
        Umo_Node_release(n->document, kept);
        r->read.set_value({err, inTree});
    }
};

// The target of a tab-index move is handed on after the tree's read lock is
// left: a writer that removes it, and the update pass that frees removed
// nodes, may run before the request is read. The request keeps the node
// alive until then (reading a freed node fails under the address sanitizer).
TEST_F(Focus, ATabIndexTargetRemovedBeforeItsRequestIsReadStaysAlive)
{
    Umo_Node* one = link(root, 1);
    Umo_Node* two = link(root, 2);
    FocusRequestReader reader;
    reader.document = doc;
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_scriptNotice, FocusRequestReader::listener,
                                     &reader),
              0u);
    std::future<std::pair<ErrorNumber, bool>> read = reader.read.get_future();
    EXPECT_EQ(DocNav_nextByTabIndex(doc, one), 0u);
    held.erase(std::find(held.begin(), held.end(), two));
    EXPECT_EQ(Umo_Node_remove(doc, two), 0u);
    Umo_Node* freed = nullptr;
    EXPECT_EQ(Umo_Document_collectDiscarded(doc, &freed), 0u);
    Umo_Node_destroyList(doc, freed);
    reader.removed.set_value();
    const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    (void)EventQueue_removeListener(ctx->mainQueue, EventType_scriptNotice, FocusRequestReader::listener, &reader);
    ASSERT_TRUE(answered);
    const auto [err, inTree] = read.get();
    EXPECT_EQ(err, 0u) << "the request's node was alive";
    EXPECT_FALSE(inTree);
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
