// A document shown as one continuous view (reflow mode 3) through a display:
// the layout pass makes one continuous-view page whose scroller the display
// manager sets up and draws; pans scroll the view over the content (the
// horizontal part ignored) and stop at its ends, each pixel-scrolled screen
// equal to a fresh drawing of the same position, to the end and back; the
// item walk finds the nodes of the chunks in view, so a node change queues a
// repaint of its area.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_point.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/layout/chunk_builder.h"
#include "engine/layout/chunk_tree.h"
#include "engine/layout/continuous_fill.h"
#include "engine/layout/continuous_page.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout.h"
#include "engine/render/render_item.h"
#include "engine/render/view_registry.h"
#include "tests/engine/dispman/dispman_layer.h"
#include "tests/engine/layout/layout_suite.h"

namespace {

constexpr std::int32_t k_inch = 0x10000;
// 128 dots per inch: a pixel is 512 units of 16.16 inches.
constexpr std::uint32_t k_dpi = 128;
constexpr std::int32_t k_width = 256, k_height = 192;

constexpr char k_suiteName[] = "continuous-display";

class ContinuousDisplay : public layouttest::DocumentSuite<k_suiteName, DispmanLayer_start, DispmanLayer_stop> {
protected:
    void SetUp() override
    {
        DocumentSuite::SetUp();
        // The tests lay the document out themselves, as its manager would:
        // shown in a view holder the document is a frame, whose manager
        // would run passes of its own on a worker beside theirs.
        Umo_Manager_shutdown(doc);
        pixels.assign(static_cast<std::size_t>(k_width) * k_height, 0);
        ASSERT_EQ(View_create(ctx, &view), 0u);
        view->pixelFormat = PixelFormat_rgb565;
        view->resolution = k_dpi;
        view->width = k_width;
        view->height = k_height;
        view->pixels = pixels.data();
        ASSERT_EQ(Dispman_createDisplay(ctx, &display, view, nullptr, 0xFFD0D0D0u, nullptr), 0u);
        Dispman_getDisplayDocument(display, &host, &hostRoot);
    }
    void TearDown() override
    {
        (void)Dispman_waitIdle(ctx, 10000);
        Umo_Node_release(host, holder);
        Dispman_destroyDisplay(ctx, &display);
        View_destroy(view);
        ASSERT_EQ(Umo_setReflowMode(ctx, nullptr, 0, 0), 0u);
        DocumentSuite::TearDown();
    }
    // A block; sideMargins: its left and right margins (as a text file's).
    Umo_Node* block(Umo_Node* parent, std::uint32_t where = Umo_Insert_lastChild, std::int32_t sideMargins = 0)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, where, 1, &n), 0u);
        held.push_back(n);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        for (std::uint32_t side : {UmoProp_marginLeft, UmoProp_marginRight}) {
            if (sideMargins == 0)
                break;
            Umo_Property m{};
            Umo_Property_setLength(&m, side, sideMargins);
            EXPECT_EQ(Umo_Rule_addProperty(rule, &m), 0u);
        }
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, n, 2, rule), 0u);
        Umo_writeUnlock(doc);
        return n;
    }
    Umo_Node* text(Umo_Node* parent, const std::string& s)
    {
        std::u16string u(s.begin(), s.end());
        Umo_Node* t = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, u.data(),
                                      static_cast<std::uint32_t>(u.size())),
                  0u);
        held.push_back(t);
        return t;
    }
    // A flow of paragraphs, laid out by a pass in reflow mode 3 at the view's
    // width; sideMargins: each paragraph's left and right margins.
    void layOut(int paragraphs, std::int32_t sideMargins = 0)
    {
        flow = block(root);
        EXPECT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
        for (int i = 0; i < paragraphs; ++i)
            paragraphNodes.push_back(
                text(block(flow, Umo_Insert_lastChild, sideMargins),
                     "Paragraph " + std::to_string(i) + " of the continuous document, long enough to wrap."));
        ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
        ASSERT_EQ(Umo_setReflowMode(ctx, doc, 3, k_width * k_inch / static_cast<std::int32_t>(k_dpi)), 0u);
        pass();
    }
    // A new layout pass, as the document manager runs one.
    void pass()
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        ASSERT_EQ(e, 0u);
    }
    // The text node whose line is at the top of the view (the highest text
    // item reaching below the view's top edge, y = 0 of the page).
    Umo_Node* topNode()
    {
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        struct Top {
            Umo_Node* node;
            std::int32_t y;
        } t{nullptr, INT32_MIN};
        EXPECT_EQ(Umo_Page_walkItems(
                      Umo_PageList_pageOf(entry),
                      [](RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int*) -> ErrorNumber {
                          auto* tt = static_cast<Top*>(data);
                          if (item->cls != &TextItem_class || item->box.y0 + item->dy + offset->y >= 0)
                              return Err_none;
                          std::int32_t top = item->box.y1 + item->dy + offset->y;
                          if (top > tt->y) {
                              tt->y = top;
                              tt->node = item->node;
                          }
                          return Err_none;
                      },
                      &t, nullptr, nullptr),
                  0u);
        Umo_PageList_release(entry, 0);
        return t.node;
    }
    // A zoom step and its end around a view pixel. The page stays with its
    // top-left corner at the view's: its scroller says what the view shows.
    void zoom(std::int32_t z, std::int32_t cx, std::int32_t cy)
    {
        ASSERT_EQ(Dispman_requestZoom(ctx, 11, display, host, 0, 0, holder, z, cx, cy), 0u);
        idle();
        EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->xOffset, 0);
        EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->yOffset, 0);
    }
    // The document's page 0 through a view holder over the whole screen.
    void show()
    {
        ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, doc, k_inch, 0, 0, k_inch,
                                             0, 0, 0, 0),
                  0u);
        Rect screen{0, -k_height * k_inch / static_cast<std::int32_t>(k_dpi),
                    k_width * k_inch / static_cast<std::int32_t>(k_dpi), 0};
        Umo_Page* hostPage = Umo_Page_create(host, 0, 0, &screen);
        Umo_Page* holderRecord = Umo_Page_create(host, 0, 0, &screen);
        ASSERT_NE(hostPage, nullptr);
        ASSERT_NE(holderRecord, nullptr);
        hostPage->background = 0xD0D0D0FFu;
        holderRecord->kind = Umo_Page_embeddedView;
        holderRecord->items = holder;
        hostPage->next = holderRecord;
        ASSERT_EQ(Umo_PageList_put(host, 0, 0, 0, hostPage, 0, 0), 0u);
    }
    void idle() { ASSERT_EQ(Dispman_waitIdle(ctx, 20000), 0u); }
    void repaintAll()
    {
        std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
        ASSERT_EQ(Dispman_requestRepaint(ctx, DispmanKind_full, 1, area), 0u);
        idle();
    }
    std::vector<std::uint16_t> fresh()
    {
        std::vector<std::uint16_t> keep = pixels;
        std::fill(pixels.begin(), pixels.end(), 0);
        repaintAll();
        std::vector<std::uint16_t> drawn = pixels;
        pixels = keep;
        return drawn;
    }
    // One whole pan gesture (mode 4): moves and ends.
    void pan(std::int32_t dx, std::int32_t dy)
    {
        ASSERT_EQ(Dispman_requestPan(ctx, 4, display, host, 0, 0, holder, dx, dy), 0u);
        idle();
    }
    DispmanScroller* scroller()
    {
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        DispmanScroller* s = entry != nullptr ? Umo_PageList_pageOf(entry)->scroller : nullptr;
        Umo_PageList_release(entry, 0);
        return s;
    }
    static int differing(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b)
    {
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            n += a[i] != b[i];
        return n;
    }
    int dark() const
    {
        int n = 0;
        for (std::uint16_t p : pixels)
            n += (p >> 11) < 12 ? 1 : 0;
        return n;
    }

    std::vector<std::uint16_t> pixels;
    std::vector<Umo_Node*> paragraphNodes;
    Umo_Node* flow = nullptr;
    View* view = nullptr;
    DispmanDisplay* display = nullptr;
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    Umo_Node* holder = nullptr;
};

TEST_F(ContinuousDisplay, AReflowModeThreePassMakesOneContinuousViewPage)
{
    layOut(40);
    show();
    std::int32_t count = 0;
    ASSERT_EQ(Umo_PageList_count(doc, &count), 0u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Umo_PageList_getSizeWord(doc, 0, 0), 3u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    Umo_Page* page = Umo_PageList_pageOf(entry);
    EXPECT_TRUE(Umo_Page_hasChunk(page));
    EXPECT_EQ(page->rect.x1, ContinuousPage_width);
    EXPECT_EQ(page->rect.y1, 0);
    Umo_PageList_release(entry, 0);

    // Out of reflow mode 3 the same document is an ordinary page again.
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
    Umo_readLock(doc);
    ASSERT_EQ(Layout_document(doc), 0u);
    Umo_readUnlock(doc);
    EXPECT_EQ(Umo_PageList_getSizeWord(doc, 0, 0), 0u);
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    EXPECT_FALSE(Umo_Page_hasChunk(Umo_PageList_pageOf(entry)));
    Umo_PageList_release(entry, 0);
}

TEST_F(ContinuousDisplay, PansScrollToTheEndAndBackWithThePixelsOfAFreshDrawing)
{
    layOut(60);
    show();
    repaintAll();
    EXPECT_GT(dark(), 300);  // the first paragraphs' text
    ASSERT_EQ(differing(pixels, fresh()), 0);
    // The scroller is looked up each time: a layout pass that the engine
    // runs on its own (after the reflow mode was set) replaces the page,
    // which takes the place and the pixel positions over.
    ASSERT_NE(scroller(), nullptr);
    ASSERT_EQ(scroller()->valid, 1u);
    std::vector<std::vector<std::uint16_t>> frames{pixels};
    std::vector<std::int64_t> moves;
    // Down in steps of 70 pixels; the horizontal part is ignored.
    for (int i = 0; i < 1000; ++i) {
        std::int64_t before = scroller()->pixels;
        pan(i % 3 == 0 ? 25 : 0, 70);
        std::int64_t moved = scroller()->pixels - before;
        if (moved == 0)
            break;
        moves.push_back(moved);
        frames.push_back(pixels);
        // A fresh drawing may place a glyph from the glyph cache made at a
        // slightly different sub-pixel offset: at most a line's worth of
        // anti-aliasing differs, never the content.
        EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30) << "after " << moves.size() << " pans down";
    }
    ASSERT_GT(moves.size(), 10u);
    EXPECT_LT(moves.back(), 70);  // the last pan was cut at the content's end
    EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->xOffset, 0);  // the page itself never moved
    EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->yOffset, 0);
    // At the end nothing moves further down.
    std::vector<std::uint16_t> end = pixels;
    pan(0, 500);
    EXPECT_EQ(differing(pixels, end), 0);
    // Back up through the same positions to the top.
    for (std::size_t k = moves.size(); k > 0; --k) {
        pan(0, static_cast<std::int32_t>(-moves[k - 1]));
        ASSERT_EQ(differing(pixels, frames[k - 1]), 0) << "position " << k - 1;
    }
    EXPECT_EQ(scroller()->pixels, 0);
    // And nothing moves above the top.
    pan(0, -300);
    EXPECT_EQ(differing(pixels, frames[0]), 0);
}

TEST_F(ContinuousDisplay, TheItemWalkFindsNodesOfTheChunksInViewAndANodeChangeIsQueued)
{
    layOut(60);
    show();
    repaintAll();
    // Paragraph 2 is in view; its area lies in the page's coordinates (y
    // down from the view's top), inside the view.
    DispmanTarget page{doc, 0, 0, {}, 0};
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    struct Found {
        Umo_Node* node;
        Rect box;
        bool found;
    } f{paragraphNodes[2], {}, false};
    int stop = 0;
    ASSERT_EQ(Umo_Page_walkItems(
                  Umo_PageList_pageOf(entry),
                  [](RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int* stopped) -> ErrorNumber {
                      auto* ff = static_cast<Found*>(data);
                      if (item->node != ff->node)
                          return Err_none;
                      ff->box = {item->box.x0 + item->dx + offset->x, item->box.y0 + item->dy + offset->y,
                                 item->box.x1 + item->dx + offset->x, item->box.y1 + item->dy + offset->y};
                      ff->found = true;
                      *stopped = 1;
                      return Err_none;
                  },
                  &f, &stop, nullptr),
              0u);
    Umo_PageList_release(entry, 0);
    ASSERT_TRUE(f.found);
    const std::int32_t viewHeight = k_height * k_inch / static_cast<std::int32_t>(k_dpi);
    EXPECT_LT(f.box.y1, 0);
    EXPECT_GT(f.box.y0, -viewHeight);
    // Paragraph 59 lies below the view: no box on the page now.
    EXPECT_EQ(Dispman_onNodeChanged(ctx, &page, paragraphNodes[59], nullptr), 1u);
    // Paragraph 2's change is queued and drawn, around its node handler
    // (hold word 2): phase 0 before, 1 after; the screen stays what a fresh
    // drawing gives.
    std::vector<std::uint32_t> phases;
    constexpr std::uintptr_t key = 0x6E6F6465;
    ASSERT_EQ(Dispman_addHandler(
                  ctx,
                  [](EngineContext*, void* data, std::uint32_t phase) -> ErrorNumber {
                      static_cast<std::vector<std::uint32_t>*>(data)->push_back(phase);
                      return Err_none;
                  },
                  &phases, key),
              0u);
    const std::uintptr_t extra[4] = {2, 0, key, 0};
    EXPECT_EQ(Dispman_onNodeChanged(ctx, &page, paragraphNodes[2], extra), 0u);
    idle();
    Dispman_removeHandler(ctx, key);
    EXPECT_EQ(phases, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(differing(pixels, fresh()), 0);
}

TEST_F(ContinuousDisplay, ANewPassKeepsTheNodeAtTheTopOfTheViewWhereverTheDocumentChanged)
{
    layOut(60);
    show();
    repaintAll();
    for (int i = 0; i < 5; ++i)
        pan(0, 70);
    const std::vector<std::uint16_t> place = pixels;
    Umo_Node* top = topNode();
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top, paragraphNodes[0]);
    const std::int64_t panned = scroller()->pixels;
    ASSERT_NE(panned, 0);

    // The same document laid out again: the same screen, and the new page
    // goes on from the old one's pixel position.
    pass();
    repaintAll();
    EXPECT_EQ(topNode(), top);
    EXPECT_EQ(differing(pixels, place), 0);
    EXPECT_EQ(scroller()->pixels, panned);
    // The document grew at its end, as a loading document does.
    for (int i = 0; i < 20; ++i)
        text(block(flow), "A paragraph that arrived later, long enough to wrap as well.");
    pass();
    repaintAll();
    EXPECT_EQ(topNode(), top);
    EXPECT_EQ(differing(pixels, place), 0);
    // Paragraphs put in above the place move the content down, not the view.
    std::vector<Umo_Node*> inserted;
    for (int i = 0; i < 3; ++i)
        inserted.push_back(text(block(flow, Umo_Insert_firstChild), "Inserted " + std::to_string(i)));
    pass();
    repaintAll();
    EXPECT_EQ(topNode(), top);
    EXPECT_EQ(differing(pixels, place), 0);
    // The restored view pans on as before: up to the new first paragraph.
    pan(0, -100000);
    EXPECT_EQ(topNode(), inserted[2]);
    EXPECT_EQ(differing(pixels, fresh()), 0);
    // A view at the top stays at the top.
    std::vector<std::uint16_t> atTop = pixels;
    pass();
    repaintAll();
    EXPECT_EQ(differing(pixels, atTop), 0);
}

// A pass that lays the page out again while the reader pans keeps the
// pans: the page it puts shows where the view is when the page goes in, not
// where it was when the pass began. A view deep in the document makes each
// pass seek through many blocks, so that pans land while it runs.
TEST_F(ContinuousDisplay, PansMadeWhileAPassLaysThePageOutAgainAreKept)
{
    layOut(300);
    show();
    repaintAll();
    pan(0, 3000);
    std::int64_t expected = scroller()->pixels;
    ASSERT_EQ(expected, 3000);
    int pansDuringPasses = 0;
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        std::atomic<bool> done{false};
        ErrorNumber passError = Err_none;
        std::thread passThread([&] {
            Umo_readLock(doc);
            passError = Layout_document(doc);
            Umo_readUnlock(doc);
            done = true;
        });
        // At most 200 pans a round, so that however slowly a loaded machine
        // runs the pass, the view stays well above the document's end.
        int pans = 0;
        do {
            pan(0, 7);
            expected += 7;
            pansDuringPasses += done.load() ? 0 : 1;
        } while (!done.load() && ++pans < 200);
        passThread.join();
        ASSERT_EQ(passError, 0u);
        idle();
        ASSERT_EQ(scroller()->pixels, expected) << "round " << round;
    }
    RecordProperty("pansDuringPasses", pansDuringPasses);
    EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30);
}

TEST_F(ContinuousDisplay, ZoomingKeepsThePlaceAndThePanLimitsAndSurvivesTheZoomLimits)
{
    layOut(60);
    show();
    repaintAll();
    for (int i = 0; i < 4; ++i)
        pan(0, 70);
    Umo_Node* top = topNode();
    ASSERT_NE(top, nullptr);
    const std::vector<std::uint16_t> before = pixels;
    // In, around a point of the view: the same paragraph at the top,
    // drawn larger, and what is on the screen is what a fresh drawing gives.
    zoom(2 * k_inch, k_width / 3, k_height / 3);
    EXPECT_EQ(topNode(), top);
    EXPECT_GT(differing(pixels, before), 0);
    EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30);
    // The pan limits at once: to the end (a cut leaving less than a pixel
    // moves one more), nothing further, and back to the top.
    pan(0, 100000);
    pan(0, 1);
    std::vector<std::uint16_t> end = pixels;
    EXPECT_EQ(topNode() != top, true);
    pan(0, 300);
    EXPECT_EQ(differing(pixels, end), 0);
    EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30);
    // The top is a limit like the end: the zoom (or a pass that restored
    // the place at this zoom) may leave it a fraction of a pixel off the
    // pixel positions, and a cut leaving less than a pixel moves one more.
    pan(0, -100000);
    pan(0, -1);
    EXPECT_EQ(topNode(), paragraphNodes[0]);
    std::vector<std::uint16_t> start = pixels;
    pan(0, -300);
    EXPECT_EQ(differing(pixels, start), 0);
    // Out again at the end of the content: the view stays on the content.
    pan(0, 100000);
    zoom(k_inch / 2, k_width / 2, k_height / 2);
    EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30);
    pan(0, 1);
    end = pixels;
    pan(0, 300);
    EXPECT_EQ(differing(pixels, end), 0);
    EXPECT_GT(dark(), 300);
    // The zoom limits (and past them): drawn, panned, no failure.
    for (std::int32_t z : {0x1000000, 0x7FFFFFFF, 4096, 1, k_inch}) {
        zoom(z, k_width / 2, k_height / 2);
        EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30) << z;
        // A continuous view zooms to just under 32 at most: zoomed further
        // its page would not fit the host document's coordinates.
        EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->zoom,
                  std::clamp(z, 4096, ContinuousPage_zoomMax));
        pan(0, 200);
        pan(0, -50);
        EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30) << z;
    }
    EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->zoom, k_inch);
}

TEST_F(ContinuousDisplay, AViewZoomedFarInStillShowsTheContent)
{
    // Zoomed in far, the view is narrower than the chunks' usual margins on
    // both sides of their least width: the content moves closer to the edge
    // and is laid out at what width there is, so the view shows it. The
    // paragraphs have a text file's side margins (1.25 inches): once the
    // view is too narrow for what the loose reflow limits leave of them,
    // the tight limits apply.
    layOut(3, 5 * k_inch / 4);
    show();
    repaintAll();
    ASSERT_GT(dark(), 0);
    for (std::int32_t z : {2 * k_inch, 8 * k_inch, 16 * k_inch, 20 * k_inch, 24 * k_inch, ContinuousPage_zoomMax}) {
        zoom(z, 0, 0);
        pan(0, -100000);
        int most = dark();
        for (int step = 0; step < 12 && most == 0; ++step) {
            pan(0, k_height / 2);
            most = std::max(most, dark());
        }
        EXPECT_GT(most, 0) << "zoom " << z / 65536.0;
        EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30) << z;
    }
}

TEST_F(ContinuousDisplay, AResizeKeepsTheNodeAtTheTopOfTheView)
{
    // One long paragraph of many sentences (one chunk of many text nodes)
    // among short ones.
    layOut(4);
    Umo_Node* paragraph = block(flow);
    std::vector<Umo_Node*> sentences;
    for (int i = 0; i < 80; ++i)
        sentences.push_back(text(paragraph, "Sentence " + std::to_string(i) + " runs on. "));
    for (int i = 0; i < 10; ++i)
        text(block(flow), "A closing paragraph, long enough to wrap once or twice.");
    pass();
    show();
    repaintAll();
    View* narrow = nullptr;
    ASSERT_EQ(View_create(ctx, &narrow), 0u);
    narrow->pixelFormat = view->pixelFormat;
    narrow->resolution = view->resolution;
    narrow->width = k_width / 2;
    narrow->height = k_height;
    narrow->pixels = pixels.data();
    // At several places inside the paragraph a narrower view over the same
    // pixels (a rotated or resized window) lays the content out again at
    // its width with the same sentence at the top, and so does the whole
    // width again.
    auto inParagraph = [&](Umo_Node* n) { return std::find(sentences.begin(), sentences.end(), n) != sentences.end(); };
    for (int i = 0; i < 40 && !inParagraph(topNode()); ++i)
        pan(0, 20);
    for (int step = 0; step < 6; ++step) {
        pan(0, 37);
        Umo_Node* top = topNode();
        ASSERT_TRUE(inParagraph(top)) << step;
        const std::vector<std::uint16_t> before = pixels;
        ASSERT_EQ(Dispman_retargetDisplay(ctx, display, narrow, nullptr), 0u);
        repaintAll();
        EXPECT_EQ(topNode(), top) << "narrow, step " << step;
        ASSERT_EQ(Dispman_retargetDisplay(ctx, display, view, nullptr), 0u);
        repaintAll();
        EXPECT_EQ(topNode(), top) << "wide, step " << step;
        // Laid out at the old width again, at the old place: the old screen.
        EXPECT_EQ(differing(pixels, before), 0) << step;
        EXPECT_EQ(differing(pixels, fresh()), 0);
    }
    View_destroy(narrow);
}

TEST_F(ContinuousDisplay, AScrollToMovesTheViewOverTheContentNotThePage)
{
    layOut(60);
    show();
    repaintAll();
    auto scrollTo = [&](std::int32_t y) {
        ASSERT_EQ(Dispman_requestScrollTo(ctx, 2, display, host, 0, 0, holder, 0, y), 0u);
        idle();
        EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->xOffset, 0);
        EXPECT_EQ(Umo_Node_subDocumentPayload(holder)->yOffset, 0);
    };
    // Two inches further down: 256 pixels at 128 dots per inch.
    scrollTo(2 * k_inch);
    EXPECT_EQ(scroller()->pixels, 256);
    EXPECT_NE(topNode(), paragraphNodes[0]);
    EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30);
    // Far past the end: the view stops at the content's end.
    scrollTo(1000 * k_inch);
    pan(0, 1);  // the last part of a pixel, when the scroll left one
    std::vector<std::uint16_t> end = pixels;
    std::int64_t atEnd = scroller()->pixels;
    pan(0, 300);
    EXPECT_EQ(scroller()->pixels, atEnd);
    EXPECT_EQ(differing(pixels, end), 0);
    EXPECT_GT(dark(), 300);
}

// A view holder that moves the page on the screen at the same zoom (the
// page is drawn through a moved transform): the chunk scrolls by the move,
// so the content moves with the page and the lines that come into the view
// are drawn, as a pan of the same pixels shows them; item walks and hit
// tests keep finding what is drawn where.
TEST_F(ContinuousDisplay, APageMovedOnTheScreenScrollsItsViewByTheMove)
{
    layOut(60);
    show();
    repaintAll();
    const std::vector<std::uint16_t> atTop = pixels;
    // A screen point on the view's fourth line (y counts up from the bottom).
    const auto nodeAt = [&](std::int32_t x, std::int32_t y) {
        Umo_Node* node = nullptr;
        EXPECT_EQ(Dispman_hitTest(&node, nullptr, nullptr, nullptr, nullptr, nullptr, display, x, y, 0), 0u);
        if (node != nullptr)
            Umo_Node_release(doc, node);
        return node;
    };
    for (std::int32_t up : {40, 100}) {
        pan(0, up);
        const std::vector<std::uint16_t> panned = pixels;
        Umo_Node* hit = nodeAt(20, k_height - 10);
        ASSERT_NE(hit, nullptr);
        pan(0, -up);
        ASSERT_EQ(differing(pixels, atTop), 0);
        ASSERT_EQ(scroller()->pixels, 0);

        // The page moves up by the same pixels.
        Umo_Node_subDocumentPayload(holder)->yOffset = up * k_inch / static_cast<std::int32_t>(k_dpi);
        repaintAll();
        EXPECT_EQ(differing(pixels, panned), 0) << up;
        EXPECT_EQ(scroller()->pixels, up);
        EXPECT_EQ(nodeAt(20, k_height - 10), hit) << up;
        // The content kept its place on the page: the page's top edge, now
        // above the view, still has the first paragraph.
        EXPECT_EQ(topNode(), paragraphNodes[0]) << up;
        // Pans go on from there as from the panned screen.
        pan(0, 70);
        EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30);
        pan(0, -70);
        EXPECT_EQ(differing(pixels, panned), 0) << up;

        // And back down: the first screen again.
        Umo_Node_subDocumentPayload(holder)->yOffset = 0;
        repaintAll();
        EXPECT_EQ(differing(pixels, atTop), 0) << up;
        EXPECT_EQ(scroller()->pixels, 0);
    }
}

TEST_F(ContinuousDisplay, ALongOneBlockTextScrollsThroughItsLineChunksAndKeepsItsPlaceAcrossPassesAndResizes)
{
    // A plain-text file: one preformatted block of 400 lines (cut into line
    // chunks every 64 hard breaks), in text nodes cut in mid-line.
    flow = block(root);
    EXPECT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    Umo_Node* file = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, flow, Umo_Insert_lastChild, 1, &file), 0u);
    held.push_back(file);
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    Umo_Property p{};
    Umo_Property_set(&p, UmoProp_display, UmoKw_block);
    EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
    Umo_Property_set(&p, UmoProp_whiteSpace, UmoKw_pre);
    EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    ASSERT_EQ(Umo_Group_putRuleSlot(doc, file, 2, rule), 0u);
    Umo_writeUnlock(doc);
    std::string all;
    for (int i = 0; i < 400; ++i) {
        all += "Line " + std::to_string(i);
        for (int w = 0; w < i % 6; ++w)
            all += " and more";
        all += "\n";
    }
    for (std::size_t at = 0; at < all.size(); at += 700)
        text(file, all.substr(at, 700));
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 3, k_width * k_inch / static_cast<std::int32_t>(k_dpi)), 0u);
    pass();
    show();
    repaintAll();
    EXPECT_GT(dark(), 300);
    std::vector<std::vector<std::uint16_t>> frames{pixels};
    std::vector<std::int64_t> moves;
    for (int i = 0; i < 1000; ++i) {
        std::int64_t before = scroller()->pixels;
        pan(0, 150);
        std::int64_t moved = scroller()->pixels - before;
        if (moved == 0)
            break;
        moves.push_back(moved);
        // A pan draws only what it uncovers, with glyphs of the glyph cache
        // that may sit a sub-pixel apart: each place is compared as drawn
        // whole.
        EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30) << "after " << moves.size() << " pans down";
        repaintAll();
        frames.push_back(pixels);
    }
    ASSERT_GT(moves.size(), 20u);
    for (std::size_t k = moves.size(); k > 0; --k) {
        pan(0, static_cast<std::int32_t>(-moves[k - 1]));
        repaintAll();
        ASSERT_EQ(differing(pixels, frames[k - 1]), 0) << "position " << k - 1;
    }
    // Two thirds down, several chunks into the block.
    for (std::size_t k = 0; k < moves.size() * 2 / 3; ++k)
        pan(0, static_cast<std::int32_t>(moves[k]));
    const std::vector<std::uint16_t> place = pixels;
    Umo_Node* top = topNode();
    ASSERT_NE(top, nullptr);
    // Laid out again: the same lines at the same place.
    pass();
    repaintAll();
    EXPECT_EQ(topNode(), top);
    EXPECT_EQ(differing(pixels, place), 0);
    // Lines put in at the file's start move the content down, not the view.
    Umo_Node* added = nullptr;
    std::u16string first = u"A line put in at the start.\nAnd a second one.\n";
    ASSERT_EQ(Umo_Node_createText(doc, file, Umo_Insert_firstChild, &added, first.data(),
                                  static_cast<std::uint32_t>(first.size())),
              0u);
    held.push_back(added);
    pass();
    repaintAll();
    EXPECT_EQ(topNode(), top);
    EXPECT_EQ(differing(pixels, place), 0);
    // A narrower view and back: the same place again.
    View* narrow = nullptr;
    ASSERT_EQ(View_create(ctx, &narrow), 0u);
    narrow->pixelFormat = view->pixelFormat;
    narrow->resolution = view->resolution;
    narrow->width = k_width / 2;
    narrow->height = k_height;
    narrow->pixels = pixels.data();
    ASSERT_EQ(Dispman_retargetDisplay(ctx, display, narrow, nullptr), 0u);
    repaintAll();
    EXPECT_EQ(topNode(), top);
    ASSERT_EQ(Dispman_retargetDisplay(ctx, display, view, nullptr), 0u);
    repaintAll();
    EXPECT_EQ(topNode(), top);
    EXPECT_EQ(differing(pixels, place), 0);
    EXPECT_EQ(differing(pixels, fresh()), 0);
    View_destroy(narrow);
}

// A pan that the content's end cuts to less than a pixel still moves one
// pixel down, after which nothing moves; a pixel back up shows again what
// the whole pixel position showed. The horizontal part is dropped.
TEST_F(ContinuousDisplay, APanCutToLessThanAPixelStillMovesOnePixel)
{
    layOut(60);
    show();
    repaintAll();
    pan(0, 100000);
    const std::int64_t cut = scroller()->pixels;
    const std::vector<std::uint16_t> atCut = pixels;
    // What the content has left below the view, in page inches: less than
    // a pixel's worth (512 at 128 dots per inch) and, for this document,
    // more than nothing.
    std::int32_t rest = INT32_MAX / 2;
    Umo_readLock(doc);
    (void)ChunkTree_clampDelta(ContinuousView_tree(scroller()->chunk), &rest);
    Umo_readUnlock(doc);
    ASSERT_GT(rest, 0);
    ASSERT_LT(rest, k_inch / static_cast<std::int32_t>(k_dpi));
    std::int32_t dx = 9, dy = 3;
    DispmanScroller_extent(scroller(), doc, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 1);
    pan(0, 3);
    EXPECT_EQ(scroller()->pixels, cut + 1);
    EXPECT_LE(differing(pixels, fresh()), k_width * k_height / 30);
    dy = 3;
    DispmanScroller_extent(scroller(), doc, &dx, &dy);
    EXPECT_EQ(dy, 0);
    pan(0, 3);
    EXPECT_EQ(scroller()->pixels, cut + 1);
    pan(0, -1);
    EXPECT_EQ(scroller()->pixels, cut);
    EXPECT_EQ(differing(pixels, atCut), 0);
}

// The scroller's item walk gives each chunk's items in the page's
// coordinates moved by the point, as the page's walk does, and stops when
// a visitor says so.
TEST_F(ContinuousDisplay, TheScrollersItemWalkMovesTheChunksItemsByThePoint)
{
    layOut(60);
    show();
    repaintAll();
    pan(0, 140);
    struct Found {
        Umo_Node* node;
        Rect box;
        int items;
        bool stopAtFirst;
    };
    const auto visit = [](RenderItem* item, void* data, Umo_Page*, const RectPoint* offset,
                          int* stop) -> ErrorNumber {
        auto* f = static_cast<Found*>(data);
        ++f->items;
        if (f->stopAtFirst)
            *stop = 1;
        if (item->node == f->node && f->box.x0 >= f->box.x1)
            f->box = {item->box.x0 + item->dx + offset->x, item->box.y0 + item->dy + offset->y,
                      item->box.x1 + item->dx + offset->x, item->box.y1 + item->dy + offset->y};
        return Err_none;
    };
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    Found page{paragraphNodes[5], {}, 0, false};
    ASSERT_EQ(Umo_Page_walkItems(Umo_PageList_pageOf(entry), visit, &page, nullptr, nullptr), 0u);
    Umo_PageList_release(entry, 0);
    ASSERT_LT(page.box.x0, page.box.x1);
    const RectPoint point{5 * k_inch, -7 * k_inch};
    Found moved{paragraphNodes[5], {}, 0, false};
    Found first{nullptr, {}, 0, true};
    int stop = 0;
    Umo_readLock(doc);
    ErrorNumber walked = DispmanScroller_walkItems(scroller(), visit, &moved, &point, nullptr);
    ErrorNumber stopped = DispmanScroller_walkItems(scroller(), visit, &first, nullptr, &stop);
    Umo_readUnlock(doc);
    ASSERT_EQ(walked, 0u);
    ASSERT_EQ(stopped, 0u);
    EXPECT_EQ(moved.items, page.items);
    EXPECT_EQ(moved.box.x0, page.box.x0 + point.x);
    EXPECT_EQ(moved.box.y0, page.box.y0 + point.y);
    EXPECT_EQ(moved.box.y1, page.box.y1 + point.y);
    EXPECT_EQ(first.items, 1);
    EXPECT_EQ(stop, 1);
}

// A plain-text file as its import makes it: one preformatted block whose
// text arrives in windows (text nodes cut in mid-line), each followed by a
// layout pass as the document manager runs them while the file loads. The
// passes ask to follow the load closely until a line starts below the
// view's bottom; the screen shown then is the final one, and the last pass
// lays the whole file out as a load in one piece does.
namespace {

struct TextRun {
    std::u16string text;
    std::int32_t x, y;
    bool operator==(const TextRun&) const = default;
};

// The text items of every chunk of the document's continuous view, in
// view coordinates.
std::vector<TextRun> everyRun(Umo_Document* d)
{
    std::vector<TextRun> runs;
    Umo_PageEntry* entry = nullptr;
    EXPECT_EQ(Umo_PageList_get(&entry, d, 0, 0, 0), 0u);
    if (entry == nullptr)
        return runs;
    Umo_readLock(d);
    ErrorNumber e = DispmanScroller_forEveryChunk(
        Umo_PageList_pageOf(entry)->scroller,
        [](void* data, Umo_Page* chunk, const RectPoint* offset) -> ErrorNumber {
            return Umo_Page_walkItems(
                chunk,
                [](RenderItem* item, void* found, Umo_Page*, const RectPoint* at, int*) -> ErrorNumber {
                    if (item->cls != &TextItem_class)
                        return Err_none;
                    const auto* t = reinterpret_cast<const TextItem*>(item);
                    static_cast<std::vector<TextRun>*>(found)->push_back(
                        TextRun{std::u16string(t->text, t->length), item->box.x0 + item->dx + at->x,
                                item->box.y1 + item->dy + at->y});
                    return Err_none;
                },
                data, nullptr, offset);
        },
        &runs);
    Umo_readUnlock(d);
    Umo_PageList_release(entry, 0);
    EXPECT_EQ(e, 0u);
    return runs;
}

// The file block of a text document (white space kept) in a flow block.
Umo_Node* textFile(Umo_Document* d, Umo_Node* r, std::vector<Umo_Node*>& held)
{
    Umo_Node* nodes[2] = {};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Umo_Node_create(d, i == 0 ? r : nodes[0], Umo_Insert_lastChild, 1, &nodes[i]), 0u);
        held.push_back(nodes[i]);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        if (i == 1) {
            Umo_Property_set(&p, UmoProp_whiteSpace, UmoKw_pre);
            EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        }
        EXPECT_EQ(Umo_writeLock(d), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(d, nodes[i], 2, rule), 0u);
        Umo_writeUnlock(d);
    }
    EXPECT_EQ(Umo_Group_setRuleProperty(d, nodes[0], UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    return nodes[1];
}

void appendText(Umo_Document* d, Umo_Node* file, const std::string& s)
{
    std::u16string u(s.begin(), s.end());
    ASSERT_EQ(Umo_Node_createText(d, file, Umo_Insert_lastChild, nullptr, u.data(),
                                  static_cast<std::uint32_t>(u.size())),
              0u);
}

}  // namespace

TEST_F(ContinuousDisplay, ATextStillLoadingShowsItsFinalFirstScreenOnceALineStartsBelowTheView)
{
    std::string all;
    for (int i = 0; i < 300; ++i) {
        all += "Line " + std::to_string(i);
        for (int w = 0; w < i % 5; ++w)
            all += " and more";
        all += "\n";
    }
    constexpr std::size_t k_windowChars = 60;
    const std::int32_t viewHeight = k_height * k_inch / static_cast<std::int32_t>(k_dpi);
    Umo_Node* file = textFile(doc, root, held);
    // The importer marks the text reflowable before its first window.
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 3, k_width * k_inch / static_cast<std::int32_t>(k_dpi)), 0u);
    ASSERT_EQ(Layout_requestPages(doc, 1), 0u);
    pass();
    show();
    repaintAll();
    std::vector<std::uint16_t> early;
    std::size_t filledAt = 0;
    for (std::size_t at = 0; at < all.size(); at += k_windowChars) {
        appendText(doc, file, all.substr(at, k_windowChars));
        pass();
        repaintAll();
        bool filled = false;
        ASSERT_EQ(ContinuousPage_documentFillsView(doc, viewHeight, &filled), 0u);
        if (early.empty() && !Umo_Document_pagesShort(doc)) {
            // The pass's own guess of the view (twice its height) is full,
            // and so is the view itself.
            EXPECT_TRUE(filled) << "window at " << at;
            early = pixels;
            filledAt = at + k_windowChars;
        }
        if (early.empty()) {
            EXPECT_TRUE(Umo_Document_pagesShort(doc)) << "window at " << at;
        }
    }
    // The first screen filled with a small part of the file, not its end,
    // and not with its first window.
    ASSERT_FALSE(early.empty());
    EXPECT_GT(filledAt, 2 * k_windowChars);
    EXPECT_LT(filledAt, all.size() / 4);
    EXPECT_GT(dark(), 300);
    EXPECT_EQ(differing(pixels, early), 0);
    const std::vector<TextRun> grown = everyRun(doc);
    ASSERT_GT(grown.size(), 250u);

    // The same file in one piece, laid out by one pass.
    std::vector<Umo_Node*> wholeHeld;
    Umo_Document* whole = nullptr;
    Umo_Node* wholeRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &whole, &wholeRoot), 0u);
    ASSERT_EQ(Umo_Document_setKind(whole, Umo_DocKind_html), 0u);
    Umo_Node* wholeFile = textFile(whole, wholeRoot, wholeHeld);
    for (std::size_t at = 0; at < all.size(); at += k_windowChars)
        appendText(whole, wholeFile, all.substr(at, k_windowChars));
    ASSERT_EQ(Umo_Document_setFlags(whole, Umo_DocFlag_reflowable), 0u);
    ASSERT_EQ(Umo_Document_propagateChanges(whole), 0u);
    Umo_readLock(whole);
    ErrorNumber e = Layout_document(whole);
    Umo_readUnlock(whole);
    EXPECT_EQ(e, 0u);
    EXPECT_FALSE(Umo_Document_pagesShort(whole));
    EXPECT_EQ(everyRun(whole), grown);
    for (Umo_Node* n : wholeHeld)
        Umo_Node_release(whole, n);
    Umo_Node_release(whole, wholeRoot);
    Umo_Document_close(whole);
}

// A text that ends inside the view never fills it: the check goes to the
// content's end and says so; a page without a scroller counts as filled.
TEST_F(ContinuousDisplay, AShortTextDoesNotFillTheView)
{
    Umo_Node* file = textFile(doc, root, held);
    appendText(doc, file, "One line.\nAnd a second.\n");
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 3, k_width * k_inch / static_cast<std::int32_t>(k_dpi)), 0u);
    pass();
    show();
    repaintAll();
    EXPECT_TRUE(Umo_Document_pagesShort(doc));
    bool filled = true;
    ASSERT_EQ(ContinuousPage_documentFillsView(doc, k_inch, &filled), 0u);
    EXPECT_FALSE(filled);
    // A line starts a tenth of an inch down: a view that high is filled.
    ASSERT_EQ(ContinuousPage_documentFillsView(doc, k_inch / 10, &filled), 0u);
    EXPECT_TRUE(filled);
    ASSERT_EQ(ContinuousPage_fillsView(nullptr, k_inch, &filled), 0u);
    EXPECT_TRUE(filled);
}

// A page no display has shown yet is judged by the tallest registered view:
// a screen that fills twice the view's width is not final for a view far
// taller than it is wide.
TEST_F(ContinuousDisplay, APageNeverShownIsJudgedFilledByTheTallestRegisteredView)
{
    Umo_Node* file = textFile(doc, root, held);
    std::string lines;
    for (int i = 0; i < 40; ++i)
        lines += "Line " + std::to_string(i) + "\n";
    appendText(doc, file, lines);
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    // Half an inch wide: 40 lines reach far below twice that.
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 3, k_inch / 2), 0u);
    pass();
    EXPECT_FALSE(Umo_Document_pagesShort(doc));
    // A view sixteen times as tall as it is wide, registered as the host's
    // drivers are: the same text no longer fills a page never shown.
    View* tall = nullptr;
    ASSERT_EQ(View_create(ctx, &tall), 0u);
    tall->width = 64;
    tall->height = 64 * 16;
    tall->resolution = k_dpi;
    ASSERT_EQ(ViewRegistry_add(ctx, tall), 0u);
    const std::int32_t guessed = ContinuousPage_guessViewHeight(ctx, k_inch / 2);
    pass();
    const bool shortWithTall = Umo_Document_pagesShort(doc);
    // Lines down to more than twice that height fill it.
    std::string more;
    for (int i = 40; i < 400; ++i)
        more += "Line " + std::to_string(i) + "\n";
    appendText(doc, file, more);
    pass();
    const bool shortWithMore = Umo_Document_pagesShort(doc);
    ViewRegistry_remove(ctx, tall);
    View_destroy(tall);
    EXPECT_EQ(guessed, 8 * k_inch);
    EXPECT_TRUE(shortWithTall);
    EXPECT_FALSE(shortWithMore);
    // Views wider than tall do not lower the guess below the width.
    EXPECT_EQ(ContinuousPage_guessViewHeight(ctx, k_inch), k_inch);
    show();  // the repaints the passes asked for find the display's page
}

}  // namespace
