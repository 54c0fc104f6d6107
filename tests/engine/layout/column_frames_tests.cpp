// Column sets and frame contexts: the columns of a text-columns value, lines
// filling column frames and running on to the next page, the frames' own
// free space and item lists handed to the parent over a white marker, and
// a column block that moves below a float when it does not fit beside it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/layout/column_frames.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_item.h"
#include "tests/engine/layout/layout_suite.h"
#include "platform/pal_thread.h"
#include "tests/support/alloc_failure.h"

namespace {

constexpr std::int32_t inch = 0x10000;
constexpr std::int32_t in(double v)
{
    return static_cast<std::int32_t>(v * inch);
}

constexpr char k_suiteName[] = "columns";

// The content of the tests: lines of a fixed height, each a box item over
// the line's rectangle at the top of its frame's free space; a frame too
// short for the next line asks for the next frame.
struct Lines {
    int total = 0;  // every layout of the content starts again from the first line
    int left = 0;
    std::int32_t height = in(1);
    int frames = 0;  // frames asked for
    ErrorNumber failNext = 0;
};
Lines* g_lines = nullptr;

ErrorNumber placeLines(LayoutContext* frame, LayoutBox*, Umo_Node*, RectPoint*)
{
    LayoutContext* f = frame;
    g_lines->left = g_lines->total;
    while (g_lines->left > 0) {
        const Rect* free = nullptr;
        FloatManager_first(f->floats, &free, FloatDirection_left);
        if (free == nullptr || free->y1 - free->y0 < g_lines->height) {
            int got = 0;
            ++g_lines->frames;
            ERR_TRY(f->nextFrame(&f, LayoutContext_nextFrameRequest, &got, nullptr));
            if (got == 0)
                return Err_none;
            continue;
        }
        Rect line{free->x0, free->y1 - g_lines->height, free->x1, free->y1};
        auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
        if (item == nullptr)
            return Err_outOfMemory;
        item->header.box = line;
        item->background = Paint{Paint_solid, ItemColour_make(0, 0, 0)};
        ItemList_append(f->items, &item->header);
        ErrorNumber e = FloatManager_occupy(f->floats, &line);
        if (e != Err_none)
            return e;
        --g_lines->left;
    }
    return Err_none;
}

// A page: a context with its own free space and list; its next frame is a
// fresh page (at most maxPages), kept alive until the test ends.
struct Pages {
    Umo_Document* doc = nullptr;
    std::vector<LayoutContext*> pages;
    Rect rect{0, -in(10), in(6), 0};
    int maxPages = 2;
    int paged = 1;
};
Pages* g_pages = nullptr;

ErrorNumber nextPage(LayoutContext** context, std::int32_t code, int* got, void*);

ErrorNumber newPage(LayoutContext** out)
{
    *out = nullptr;
    LayoutContext* c = LayoutContext_create(g_pages->doc);
    if (c == nullptr)
        return Err_outOfMemory;
    g_pages->pages.push_back(c);
    c->items = ItemList_create();
    if (c->items == nullptr)
        return Err_outOfMemory;
    ERR_TRY(FloatManager_create(&g_pages->rect, &c->floats));
    c->frame = g_pages->rect;
    c->fullLineWidth = g_pages->rect.x1 - g_pages->rect.x0;
    c->pageSettings->paged = g_pages->paged;
    c->mode = g_pages->paged != 0 ? LayoutMode_paged : LayoutMode_continuous;
    c->nextFrame = nextPage;
    c->contentLayout = placeLines;
    *out = c;
    return Err_none;
}

ErrorNumber nextPage(LayoutContext** context, std::int32_t code, int* got, void*)
{
    *got = 0;
    EXPECT_EQ(code, LayoutContext_nextFrameRequest);
    if (static_cast<int>(g_pages->pages.size()) >= g_pages->maxPages)
        return Err_none;
    LayoutContext* next = nullptr;
    ERR_TRY(newPage(&next));
    next->pageSettings->continuations = (*context)->pageSettings->continuations;
    *context = next;
    *got = 1;
    return Err_none;
}

class Columns : public layouttest::DocumentSuite<k_suiteName> {
protected:
    void SetUp() override
    {
        DocumentSuite::SetUp();
        pages.doc = doc;
        g_pages = &pages;
        g_lines = &lines;
    }
    void TearDown() override
    {
        freeAll();
        LayoutBox_release(box);
        box = nullptr;
        g_pages = nullptr;
        g_lines = nullptr;
        DocumentSuite::TearDown();
    }
    void freeAll()
    {
        for (LayoutContext* c : pages.pages) {
            Frames_discardChildren(c);
            if (c->items != nullptr) {
                ItemList_freeItems(c->items);
                ItemList_free(c->items);
            }
            FloatManager_free(c->floats);
            LayoutContext_free(c);
        }
        pages.pages.clear();
    }
    // A box with text columns of the widths and gaps (inches).
    void columnsBox(std::initializer_list<std::pair<double, double>> columns)
    {
        ASSERT_EQ(LayoutBox_createDefault(doc, &box), 0u);
        Umo_Columns* list = nullptr;
        ASSERT_EQ(Umo_Columns_create(&list, static_cast<std::int32_t>(columns.size()), 0, 0), 0u);
        std::int32_t i = 0;
        for (auto [w, g] : columns)
            Umo_Columns_setEntry(list, i++, Umo_Column{in(w), in(g)});
        Umo_PropertyValue p{UmoProp_columns, UmoType_columns, 0, {reinterpret_cast<std::intptr_t>(list), 0}};
        ASSERT_EQ(LayoutBox_setProperty(box, &p), 0u);
        owned = list;
    }
    // The line boxes of a finished page, in drawing order (the markers left out).
    std::vector<Rect> lineBoxes(LayoutContext* page, int* markers)
    {
        std::vector<Rect> out;
        *markers = 0;
        for (ItemLayer* l = page->items->first; l != nullptr; l = l->next)
            for (RenderItem* it = l->first; it != nullptr; it = it->next) {
                auto* b = reinterpret_cast<BoxItem*>(it);
                if (b->background.value == ItemColour_make(255, 255, 255, 255)) {
                    ++*markers;
                    continue;
                }
                out.push_back(it->box);
            }
        return out;
    }

    Pages pages;
    Lines lines;
    LayoutBox* box = nullptr;
    Umo_Columns* owned = nullptr;

public:
    ~Columns() override { Umo_Columns_free(owned); }
};

TEST_F(Columns, ColumnsThatDoNotFitTheAreaAreLeftOutAndFitLayoutsCutWideOnes)
{
    columnsBox({{2, 0.25}, {2, 0.25}, {2, 0.25}});
    struct Case {
        double areaWidth;
        int fit;
        std::int32_t count;
        std::int32_t width0;
    } cases[] = {
        {6, 0, 2, in(2)},      // the third column finds only 1.5 inches left
        {1.5, 1, 1, in(1.5)},  // reflow: every width cut to the area; only the first fits
        {1.5, 0, 1, in(2)},    // paged: none fits, the first is kept at its width and sticks out
        {7, 0, 3, in(2)},
    };
    for (const Case& c : cases) {
        Rect area{0, -in(5), in(c.areaWidth), 0};
        ColumnLayout layout;
        ASSERT_EQ(Columns_compute(box, &area, c.fit, &layout), 0u);
        EXPECT_EQ(layout.count, c.count) << c.areaWidth << " fit " << c.fit;
        EXPECT_EQ(layout.widths[0], c.width0) << c.areaWidth;
        if (c.count > 1) {
            EXPECT_EQ(layout.gaps[0], in(0.25));
        }
    }
    // Without a text-columns value: one column over the whole width (1 for an empty area).
    LayoutBox* plain = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(doc, &plain), 0u);
    Rect area{in(1), -in(5), in(4), 0};
    ColumnLayout layout;
    ASSERT_EQ(Columns_compute(plain, &area, 0, &layout), 0u);
    EXPECT_EQ(layout.count, 1);
    EXPECT_EQ(layout.widths[0], in(3));
    Rect empty;
    LayoutRect_setEmpty(&empty);
    ASSERT_EQ(Columns_compute(plain, &empty, 0, &layout), 0u);
    EXPECT_EQ(layout.widths[0], 1);
    LayoutBox_release(plain);
}

TEST_F(Columns, ColumnsStartAtTheLeftOrInARightToLeftFlowAtTheRight)
{
    columnsBox({{2, 0.25}, {2, 0.25}});
    Rect area{in(1), -in(5), in(7), 0};
    ColumnLayout layout;
    ASSERT_EQ(Columns_compute(box, &area, 0, &layout), 0u);
    Rect r;
    Columns_rect(&layout, &area, 0, 0, &r);
    EXPECT_EQ(r.x0, in(1));
    EXPECT_EQ(r.x1, in(3));
    Columns_rect(&layout, &area, 1, 0, &r);
    EXPECT_EQ(r.x0, in(3.25));
    EXPECT_EQ(r.y0, -in(5));
    EXPECT_EQ(r.y1, 0);
    Columns_rect(&layout, &area, 0, 1, &r);
    EXPECT_EQ(r.x1, in(7));
    EXPECT_EQ(r.x0, in(5));
    Columns_rect(&layout, &area, 1, 1, &r);
    EXPECT_EQ(r.x1, in(4.75));
}

TEST_F(Columns, LinesFillTheColumnsInTurnAndRunOnIntoTheFirstColumnOfTheNextPage)
{
    columnsBox({{2, 0.5}, {2, 0.5}});
    pages.rect = Rect{0, -in(5), in(6), 0};
    LayoutContext* page = nullptr;
    ASSERT_EQ(newPage(&page), 0u);
    lines.total = 12;  // five lines a column: two columns, then two lines on page 2
    Rect area = pages.rect;
    ColumnLayout layout;
    ASSERT_EQ(Columns_compute(box, &area, 0, &layout), 0u);
    ASSERT_EQ(layout.count, 2);
    Rect bounds;
    LayoutRect_setEmpty(&bounds);
    LayoutContext* context = page;
    ASSERT_EQ(Columns_layout(&context, nullptr, box, nullptr, &area, &bounds, &layout), 0u);
    EXPECT_EQ(lines.left, 0);
    ASSERT_EQ(pages.pages.size(), 2u);
    // The context is the page the columns ended on; one continuation was counted.
    EXPECT_EQ(context, pages.pages[1]);
    EXPECT_EQ(context->pageSettings->continuations, 1);
    // The bounds are the whole column area.
    EXPECT_EQ(bounds.x0, 0);
    EXPECT_EQ(bounds.x1, in(5));
    EXPECT_EQ(bounds.y0, -in(5));

    // Nothing reached the pages before their frames are finished.
    int markers = 0;
    EXPECT_TRUE(lineBoxes(pages.pages[0], &markers).empty());
    ASSERT_EQ(Frames_finishChildren(pages.pages[0]), 0u);
    ASSERT_EQ(Frames_finishChildren(pages.pages[1]), 0u);
    std::vector<Rect> first = lineBoxes(pages.pages[0], &markers);
    EXPECT_EQ(markers, 2);
    ASSERT_EQ(first.size(), 10u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        std::int32_t column = static_cast<std::int32_t>(i / 5);
        EXPECT_EQ(first[i].x0, column * in(2.5)) << i;
        EXPECT_EQ(first[i].x1, column * in(2.5) + in(2)) << i;
        EXPECT_EQ(first[i].y1, -static_cast<std::int32_t>(i % 5) * inch) << i;
    }
    std::vector<Rect> second = lineBoxes(pages.pages[1], &markers);
    EXPECT_EQ(markers, 1);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].x0, 0);
    EXPECT_EQ(second[0].y1, 0);
    EXPECT_EQ(second[1].y1, -inch);
}

TEST_F(Columns, AFrameHasItsOwnFreeSpaceAndListAndHandsItsItemsOverAboveAWhiteMarker)
{
    LayoutContext* page = nullptr;
    ASSERT_EQ(newPage(&page), 0u);
    Rect r{in(1), -in(4), in(3), -in(1)};
    LayoutContext* frame = nullptr;
    ASSERT_EQ(ColumnFrame_create(page, &frame, &r), 0u);
    EXPECT_EQ(frame->parent, page);
    EXPECT_NE(frame->floats, page->floats);
    EXPECT_NE(frame->items, page->items);
    EXPECT_EQ(frame->fullLineWidth, in(2));
    EXPECT_EQ(frame->nextFrame, &ColumnFrame_next);
    EXPECT_EQ(frame->finishFrame, &ColumnFrame_finish);
    // Space taken in the frame stays free in the page.
    Rect taken{in(1), -in(2), in(3), -in(1)};
    ASSERT_EQ(FloatManager_occupy(frame->floats, &taken), 0u);
    EXPECT_EQ(FloatManager_isEmpty(page->floats), 1);
    lines.total = 1;
    ASSERT_EQ(placeLines(frame, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(Frames_finishChildren(page), 0u);
    EXPECT_EQ(page->children, nullptr);
    // The marker comes first, over the frame's area, drawn white without borders.
    RenderItem* first = ItemList_firstItem(page->items);
    ASSERT_NE(first, nullptr);
    auto* marker = reinterpret_cast<BoxItem*>(first);
    EXPECT_EQ(marker->background.value, ItemColour_make(255, 255, 255, 255));
    EXPECT_EQ(marker->left.width, 0);
    EXPECT_EQ(first->box.x0, in(1));
    EXPECT_EQ(first->box.y1, -in(1));
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->box.y1, -in(2));  // the line went below the taken space
    EXPECT_EQ(first->next->next, nullptr);

    // A region frame of a flow that is not paged offers no next frame.
    pages.paged = 0;
    LayoutContext* flow = nullptr;
    ASSERT_EQ(newPage(&flow), 0u);
    LayoutContext* region = nullptr;
    ASSERT_EQ(RegionFrame_create(flow, &region, &r), 0u);
    int got = 1;
    LayoutContext* c = region;
    ASSERT_EQ(region->nextFrame(&c, LayoutContext_nextFrameRequest, &got, nullptr), 0u);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(c, region);
}

TEST_F(Columns, AColumnBlockTooWideBesideAFloatMovesToTheFreeSpaceBelowIt)
{
    columnsBox({{4, 0.5}});
    LayoutContext* page = nullptr;
    ASSERT_EQ(newPage(&page), 0u);
    // A float takes the top left: beside it 3 inches are free, below it 6.
    Rect floatBox{0, -in(2), in(3), 0};
    ASSERT_EQ(FloatManager_occupy(page->floats, &floatBox), 0u);
    Rect pageBounds;
    LayoutRect_setEmpty(&pageBounds);
    page->bounds = &pageBounds;
    lines.total = 3;
    LayoutContext* context = page;
    ASSERT_EQ(ColumnBlock_layout(&context, box, nullptr, nullptr), 0u);
    EXPECT_EQ(context, page);
    ASSERT_EQ(Frames_finishChildren(page), 0u);
    int markers = 0;
    std::vector<Rect> placed = lineBoxes(page, &markers);
    EXPECT_EQ(markers, 2);  // the region's and its column's
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].x0, 0);
    EXPECT_EQ(placed[0].x1, in(4));
    EXPECT_EQ(placed[0].y1, -in(2));
    // The block's bounds joined the page's and are taken in its free space.
    EXPECT_LE(pageBounds.y1, -in(2));
    const Rect* free = nullptr;
    for (FloatManager_first(page->floats, &free, FloatDirection_left); free != nullptr;
         FloatManager_next(page->floats, &free))
        EXPECT_TRUE(free->y1 <= pageBounds.y0 || free->y0 >= pageBounds.y1);

    // The same block fits beside a narrower float and stays there.
    freeAll();
    ASSERT_EQ(newPage(&page), 0u);
    Rect narrow{0, -in(2), in(1), 0};
    ASSERT_EQ(FloatManager_occupy(page->floats, &narrow), 0u);
    lines.total = 1;
    context = page;
    ASSERT_EQ(ColumnBlock_layout(&context, box, nullptr, nullptr), 0u);
    ASSERT_EQ(Frames_finishChildren(page), 0u);
    placed = lineBoxes(page, &markers);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].x0, in(1));
    EXPECT_EQ(placed[0].y1, 0);
}

TEST_F(Columns, AllocationFailuresWhileLayingOutColumnsLeakNothing)
{
    columnsBox({{2, 0.5}, {2, 0.5}});
    pages.rect = Rect{0, -in(3), in(6), 0};
    AllocFailure_loop(
        [&]() -> ErrorNumber {
            freeAll();
            lines.total = 8;
            LayoutContext* page = nullptr;
            ErrorNumber e = newPage(&page);
            if (e != Err_none)
                return e;
            LayoutContext* context = page;
            e = ColumnBlock_layout(&context, box, nullptr, nullptr);
            for (LayoutContext* p : pages.pages) {
                ErrorNumber f = Frames_finishChildren(p);
                if (e == Err_none)
                    e = f;
            }
            return e;
        },
        [](const AllocFailureStep& step) {
            if (step.injected) {
                // Sorting free space that cannot grow hands out no
                // rectangle, which ends the content early but well.
                EXPECT_TRUE(step.error == Err_outOfMemory || step.error == Err_none) << step.n;
            } else {
                EXPECT_EQ(step.error, 0u);
            }
        });
    freeAll();
}

TEST_F(Columns, AStopRequestRefusesNewFramesWith46)
{
    LayoutContext* page = nullptr;
    ASSERT_EQ(newPage(&page), 0u);
    struct Run {
        LayoutContext* page;
        LayoutContext* frame = nullptr;
        ErrorNumber result = 0;
    } run{page};
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  ctx, &thread, 1,
                  [](void* arg) {
                      auto* r = static_cast<Run*>(arg);
                      (void)PalThread_stop(PalThread_current(r->page->engine));
                      Rect rect{0, -inch, inch, 0};
                      r->result = RegionFrame_create(r->page, &r->frame, &rect);
                      (void)PalThread_clearStop(r->page->engine);
                  },
                  &run, "frameStop"),
              0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(run.result, Err_stopped);
    EXPECT_EQ(run.frame, nullptr);
    EXPECT_EQ(page->children, nullptr);
}

}  // namespace
