// The continuous view's chunk tree over a synthetic document: paragraphs
// whose chunk height follows the line width, laid out only when reached;
// drawing from the top margin, scrolling to both ends with clamping, large
// jumps over stale blocks, and resizing that keeps the view's share of its
// chunk (also for views narrower than their margins).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/document/page_list.h"
#include "engine/layout/chunk_tree.h"
#include "tests/engine/layout/layout_suite.h"

namespace {

constexpr std::int32_t inch = 0x10000;
constexpr std::int32_t m = ChunkTree_margin;

constexpr char k_suiteName[] = "chunktree";

// A paragraph: its text covers `area` square units, so its chunk is
// area / line width high at the view width it was laid out for.
struct Chunk {
    int id;
    Rect rect;
};
struct Doc {
    Umo_Document* doc = nullptr;
    ChunkTree* tree = nullptr;
    std::vector<double> areas;
    std::vector<Chunk*> chunks;
    int expansions = 0;  // paragraph layouts, first or again
};

void chunkRect(void* data, Rect* out)
{
    *out = static_cast<Chunk*>(data)->rect;
}

Doc* g_doc = nullptr;

PageHolder* chunkPage(void* data, std::int32_t y0, std::int32_t y1)
{
    auto* c = static_cast<Chunk*>(data);
    Rect r{c->rect.x0, y0, c->rect.x1, y1};
    Umo_Page* page = Umo_Page_create(g_doc->doc, c->id, 0, &r);
    PageHolder* h = nullptr;
    if (page == nullptr || PageHolder_create(Umo_Document_getEngine(g_doc->doc), page, &h) != Err_none)
        return nullptr;
    return h;
}

void noDestroy(void*) {}

ErrorNumber expandParagraph(void* data, ChunkCursor* cursor)
{
    auto id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    ++g_doc->expansions;
    std::int32_t w = ChunkTree_viewWidth(cursor->tree);
    std::int32_t line = w - 2 * m > inch / 10 ? w - 2 * m : inch / 10;
    Rect r{m, -static_cast<std::int32_t>(g_doc->areas[id] * inch * inch / line), w - m, 0};
    auto* existing = static_cast<Chunk*>(ChunkCursor_currentData(cursor));
    if (existing != nullptr) {
        existing->rect = r;  // laid out again: the same chunk, a new rectangle
        return Err_none;
    }
    auto* c = new Chunk{id, r};
    g_doc->chunks.push_back(c);
    return ChunkCursor_addLeaf(cursor, c, chunkPage, chunkRect, noDestroy);
}

// The root: leaf (empty chunk), paragraph, leaf, paragraph, ..., leaf.
ErrorNumber expandRoot(void*, ChunkCursor* cursor)
{
    for (std::size_t i = 0; i <= g_doc->areas.size(); ++i) {
        auto* empty = new Chunk{-1, Rect{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}};
        g_doc->chunks.push_back(empty);
        ERR_TRY(ChunkCursor_addLeaf(cursor, empty, chunkPage, chunkRect, noDestroy));
        ChunkCursor_advance(cursor);
        if (i == g_doc->areas.size())
            break;
        ERR_TRY(ChunkCursor_addBlock(cursor, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), expandParagraph,
                                     noDestroy));
        ChunkCursor_advance(cursor);
    }
    return Err_none;
}

// Blocks laid out by walks on two threads at once: each layout takes a
// while and notes whether another one was running meanwhile.
std::atomic<int> g_layingOut{0};
std::atomic<int> g_overlaps{0};
std::mutex g_chunksLock;

template <ErrorNumber (*Expand)(void*, ChunkCursor*)>
ErrorNumber expandSlowly(void* data, ChunkCursor* cursor)
{
    if (g_layingOut.fetch_add(1) != 0)
        g_overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    ErrorNumber e = Err_none;
    {
        std::lock_guard<std::mutex> g(g_chunksLock);
        e = Expand(data, cursor);
    }
    g_layingOut.fetch_sub(1);
    return e;
}

ErrorNumber expandRootSlowly(void*, ChunkCursor* cursor)
{
    for (std::size_t i = 0; i < g_doc->areas.size(); ++i) {
        ERR_TRY(ChunkCursor_addBlock(cursor, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)),
                                     expandSlowly<expandParagraph>, noDestroy));
        ChunkCursor_advance(cursor);
    }
    return Err_none;
}

struct Drawn {
    int id;
    std::int32_t y;
    std::int32_t height;
};

ErrorNumber record(void* data, Umo_Page* page, std::int32_t y)
{
    static_cast<std::vector<Drawn>*>(data)->push_back(Drawn{page->page, y, page->rect.y1 - page->rect.y0});
    return Err_none;
}

class ChunkTreeTest : public layouttest::DocumentSuite<k_suiteName> {
protected:
    void SetUp() override
    {
        DocumentSuite::SetUp();
        d.doc = doc;
        g_doc = &d;
        ASSERT_EQ(ChunkTree_create(ctx, &d.tree), 0u);
    }
    void TearDown() override
    {
        ChunkTree_free(d.tree);
        for (Chunk* c : d.chunks)
            delete c;
        g_doc = nullptr;
        DocumentSuite::TearDown();
    }
    // n paragraphs of one square inch each in a view w x h inches.
    void make(int n, double w, double h, double area = 1)
    {
        d.areas.assign(static_cast<std::size_t>(n), area);
        ChunkTree_setViewSize(d.tree, static_cast<std::int32_t>(w * inch), static_cast<std::int32_t>(h * inch));
        ASSERT_EQ(ChunkTree_setRoot(d.tree, nullptr, expandRoot, nullptr), 0u);
    }
    std::vector<Drawn> draw()
    {
        std::vector<Drawn> out;
        EXPECT_EQ(ChunkTree_draw(d.tree, record, &out), 0u);
        return out;
    }
    ChunkPosition position()
    {
        ChunkPosition p;
        ChunkTree_getPosition(d.tree, &p);
        return p;
    }
    // Scrolls by amount in clamped steps smaller than the view; the total moved.
    std::int64_t scroll(std::int64_t amount, std::int32_t step)
    {
        std::int64_t moved = 0;
        while (moved != amount) {
            std::int64_t left = amount - moved;
            std::int32_t s = static_cast<std::int32_t>(left > 0 ? std::min<std::int64_t>(left, step)
                                                                : std::max<std::int64_t>(left, -step));
            std::int32_t d0 = s;
            int cut = ChunkTree_clampDelta(d.tree, &s);
            EXPECT_EQ(ChunkTree_scrollBy(d.tree, s), 0u);
            moved += s;
            if (cut != 0 && s != d0)
                break;
        }
        return moved;
    }

    Doc d;
};

TEST_F(ChunkTreeTest, ANewTreeDrawsItsFirstChunkBelowTheTopMarginAndLaysOutOnlyWhatItShows)
{
    // Line width 2 inches: every paragraph is half an inch high.
    make(100, 2 + 2.0 * m / inch, 3);
    std::vector<Drawn> shown = draw();
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(shown[0].id, 0);
    EXPECT_EQ(shown[0].y, m);
    EXPECT_EQ(shown[0].height, inch / 2);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].id, static_cast<int>(i));
        EXPECT_EQ(shown[i].y, shown[i - 1].y + inch / 2);
    }
    EXPECT_LT(shown.back().y, 3 * inch);
    EXPECT_GE(shown.back().y + shown.back().height, 3 * inch);
    EXPECT_LE(d.expansions, 8);
}

TEST_F(ChunkTreeTest, ScrollingStopsAtBothEndsWithTheMarginsAtTheViewEdges)
{
    make(40, 2 + 2.0 * m / inch, 3);  // 20 inches of content
    const std::int32_t H = 3 * inch;
    // Beyond the end in one unclamped scroll: the position lies after the last chunk.
    ChunkPosition p = position();
    std::int32_t o = 0;
    ASSERT_EQ(ChunkScroll_forward(d.tree, &p, 30 * inch, 1, &o), 0u);
    EXPECT_EQ(p.mode, ChunkPosition_after);
    EXPECT_EQ(o, 30 * inch - m - 20 * inch - m);  // past the bottom margin

    // Clamped steps stop when the last chunk's bottom and the margin meet the view bottom.
    std::int64_t moved = scroll(40 * inch, inch);
    EXPECT_EQ(moved, 20 * inch + 2 * m - H);
    std::vector<Drawn> shown = draw();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().id, 39);
    EXPECT_EQ(shown.back().y + shown.back().height, H - m);
    std::int32_t more = inch;
    EXPECT_EQ(ChunkTree_clampDelta(d.tree, &more), 1);
    EXPECT_EQ(more, 0);
    // And back to the top: the view top is the margin above the first chunk.
    moved = scroll(-40 * inch, inch);
    EXPECT_EQ(moved, -(20 * inch + 2 * m - H));
    EXPECT_EQ(position().mode, ChunkPosition_before);
    EXPECT_EQ(position().offset, -m);
    EXPECT_EQ(draw()[0].y, m);

    // Past the top without clamping, then clamped back onto the content.
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, -inch), 0u);
    EXPECT_EQ(position().offset, -m - inch);
    ASSERT_EQ(ChunkTree_clamp(d.tree), 0u);
    EXPECT_EQ(position().offset, -m);
    std::int32_t above = 0, below = 0;
    ChunkTree_getScrollFlags(d.tree, &above, &below);
    EXPECT_EQ(above, 0);
    EXPECT_EQ(below, 1);
    // Past the bottom, clamped back: the last chunk's bottom plus the margin at the view bottom.
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, 25 * inch), 0u);
    ASSERT_EQ(ChunkTree_clamp(d.tree), 0u);
    shown = draw();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().id, 39);
    EXPECT_EQ(shown.back().y + shown.back().height, H - m);
    ChunkTree_getScrollFlags(d.tree, &above, &below);
    EXPECT_EQ(above, 1);
    EXPECT_EQ(below, 0);
}

TEST_F(ChunkTreeTest, AResizeKeepsTheViewsShareOfItsChunkAndLargeJumpsSkipStaleBlocks)
{
    make(40, 2 + 2.0 * m / inch, 3);
    // The view top 30 percent into paragraph 4 (half an inch high).
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, m + 4 * inch / 2 + 3 * inch / 20), 0u);
    ChunkPosition p = position();
    ASSERT_EQ(p.mode, ChunkPosition_inside);
    EXPECT_EQ(p.offset, 3 * inch / 20);
    // Half the line width: the view's own chunk is laid out again at once
    // (twice as high) and the view keeps its share of it.
    int before = d.expansions;
    ASSERT_EQ(ChunkTree_resize(d.tree, inch + 2 * m, 3 * inch), 0u);
    EXPECT_GT(d.expansions, before);
    p = position();
    EXPECT_EQ(p.height, inch);
    EXPECT_NEAR(static_cast<double>(p.offset) / p.height, 0.3, 0.001);
    std::vector<Drawn> shown = draw();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].id, 4);
    EXPECT_EQ(shown[0].height, inch);
    EXPECT_NEAR(-static_cast<double>(shown[0].y) / shown[0].height, 0.3, 0.001);

    // Stale blocks: a jump of a screen or more goes over them with their
    // heights estimated, without laying them out.
    std::vector<Drawn> all;
    ASSERT_EQ(ChunkTree_visitAll(d.tree, record, &all), 0u);
    EXPECT_EQ(all.back().id, 39);
    ASSERT_EQ(ChunkTree_resize(d.tree, 2 * inch + 2 * m, 3 * inch), 0u);
    before = d.expansions;
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, 5 * inch), 0u);
    EXPECT_EQ(d.expansions, before);
    // Small steps lay out what they reach.
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, inch), 0u);
    EXPECT_GT(d.expansions, before);

    // A view no wider than its two margins keeps the old heights instead of
    // dividing by a width of zero or less.
    ASSERT_EQ(ChunkTree_resize(d.tree, 2 * m, 3 * inch), 0u);
    p = position();
    EXPECT_GT(p.height, 0);
    ASSERT_EQ(ChunkTree_resize(d.tree, m, 3 * inch), 0u);
    p = position();
    EXPECT_GT(p.height, 0);
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, 4 * inch), 0u);
}

// The focus walks go through the whole view: every chunk, above the view
// (negative distances) and below it, in order, each laid out at the view's
// width; the position's own chunk at minus the position's offset, wherever
// the view stands (inside, before the first chunk, after the last one).
TEST_F(ChunkTreeTest, EveryChunkIsVisitedInOrderWithItsDistanceFromTheViewTop)
{
    make(40, 2 + 2.0 * m / inch, 3);  // paragraphs half an inch high
    auto check = [&](std::int32_t firstY) {
        std::vector<Drawn> all;
        ASSERT_EQ(ChunkTree_visitEvery(d.tree, record, &all), 0u);
        ASSERT_EQ(all.size(), 40u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].id, static_cast<int>(i));
            EXPECT_EQ(all[i].height, inch / 2);
            EXPECT_EQ(all[i].y, firstY + static_cast<std::int32_t>(i) * (inch / 2)) << "chunk " << i;
        }
    };
    // At the top: the first chunk below the margin.
    check(m);
    // Inside paragraph 10, 0.15 inch below its top.
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, m + 10 * inch / 2 + 3 * inch / 20), 0u);
    ASSERT_EQ(position().mode, ChunkPosition_inside);
    check(-(10 * inch / 2 + 3 * inch / 20));
    // Half the width: every paragraph laid out again, twice as high.
    ASSERT_EQ(ChunkTree_resize(d.tree, inch + 2 * m, 3 * inch), 0u);
    std::vector<Drawn> all;
    ASSERT_EQ(ChunkTree_visitEvery(d.tree, record, &all), 0u);
    ASSERT_EQ(all.size(), 40u);
    const ChunkPosition p = position();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].height, inch);
        if (static_cast<int>(i) == 10) {
            EXPECT_EQ(all[i].y, -p.offset);
        }
    }
    EXPECT_EQ(all[11].y, all[10].y + inch);
    // Past the end, unclamped: the content's bottom lies the offset above the view top.
    ASSERT_EQ(ChunkTree_resize(d.tree, 2 * inch + 2 * m, 3 * inch), 0u);
    ASSERT_EQ(ChunkTree_scrollBy(d.tree, 40 * inch), 0u);
    ASSERT_EQ(position().mode, ChunkPosition_after);
    all.clear();
    ASSERT_EQ(ChunkTree_visitEvery(d.tree, record, &all), 0u);
    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(all.back().y + all.back().height, -position().offset);
}

TEST_F(ChunkTreeTest, WalksOnTwoThreadsLayEachBlockOutOnceAndNeverTwoAtOnce)
{
    // The display updater draws a continuous view while a focus walk goes
    // through every chunk of it: both lay out what they reach.
    constexpr int k_paragraphs = 150;
    d.areas.assign(k_paragraphs, 1);
    ChunkTree_setViewSize(d.tree, 2 * inch + 2 * m, 3 * inch);
    ASSERT_EQ(ChunkTree_setRoot(d.tree, nullptr, expandSlowly<expandRootSlowly>, nullptr), 0u);
    g_overlaps = 0;
    std::atomic<int> failed{0};
    auto walk = [&] {
        std::vector<Drawn> seen;
        if (ChunkTree_visitEvery(d.tree, record, &seen) != Err_none || seen.size() != k_paragraphs)
            failed.fetch_add(1);
    };
    std::thread other(walk);
    walk();
    other.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(g_overlaps.load(), 0) << "two block layouts of one tree ran at once";
    EXPECT_EQ(d.expansions, k_paragraphs) << "a block was laid out twice";
}

}  // namespace
