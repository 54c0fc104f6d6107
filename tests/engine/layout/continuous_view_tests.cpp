// The continuous view over hand-built documents: blocks become deferred
// nodes between chunks of inline content, a width change lays blocks out
// again into the same chunk records, a block's background reaches its
// descendants' chunks, and a 10,000-paragraph document scrolls to its end
// and back through the real layout and renderer with the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/layout/chunk_builder.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/line_chunk.h"
#include "engine/layout/continuous_page.h"
#include "engine/render/renderer.h"
#include "graphics/bitmap.h"
#include "graphics/surface.h"
#include "graphics/transform.h"
#include "tests/engine/layout/layout_suite.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"

namespace {

constexpr std::int32_t inch = 0x10000;
constexpr std::int32_t m = ChunkTree_margin;

constexpr char k_suiteName[] = "continuous";

// The document's read lock for a scope (a failed assertion returns early).
struct ReadLocked {
    Umo_Document* document;
    explicit ReadLocked(Umo_Document* d) : document(d) { Umo_readLock(d); }
    ~ReadLocked() { Umo_readUnlock(document); }
    ReadLocked(const ReadLocked&) = delete;
    ReadLocked& operator=(const ReadLocked&) = delete;
};

class ContinuousViewTest : public layouttest::DocumentSuite<k_suiteName> {
protected:
    void TearDown() override
    {
        if (view != nullptr) {
            Umo_readLock(doc);
            ContinuousView_free(view);
            Umo_readUnlock(doc);
        }
        view = nullptr;
        if (surface != nullptr)
            GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        DocumentSuite::TearDown();
    }
    Umo_Node* block(Umo_Node* parent, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0,
                    bool background = false)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &n), 0u);
        held.push_back(n);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        if (background) {
            Umo_Property c{};
            Umo_Property_setValue(&c, UmoProp_backgroundColor, UmoType_colour,
                                  static_cast<std::intptr_t>(r | g << 8 | b << 16 | 0xFFu << 24));
            int changed = 0;
            EXPECT_EQ(Umo_Rule_setProperty(rule, &c, &changed), 0u);
        }
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, n, 2, rule), 0u);
        Umo_writeUnlock(doc);
        return n;
    }
    Umo_Node* flow()
    {
        Umo_Node* f = block(root);
        EXPECT_EQ(Umo_Group_setRuleProperty(doc, f, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
        return f;
    }
    void text(Umo_Node* parent, const std::u16string& s)
    {
        Umo_Node* t = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, s.data(),
                                      static_cast<std::uint32_t>(s.size())),
                  0u);
        held.push_back(t);
    }
    void open(std::int32_t width, std::int32_t height, bool reflowed = false)
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        ErrorNumber e = reflowed ? ContinuousView_createReflowed(doc, width, height, &view)
                                 : ContinuousView_create(doc, width, height, &view);
        Umo_readUnlock(doc);
        ASSERT_EQ(e, 0u);
        ASSERT_NE(view, nullptr);
        tree = ContinuousView_tree(view);
    }
    // The drawing surface and its bitmap go; the next open makes new ones.
    void dropSurface()
    {
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        surface = nullptr;
        bitmap = nullptr;
    }
    void close()
    {
        Umo_readLock(doc);
        ContinuousView_free(view);
        Umo_readUnlock(doc);
        view = nullptr;
        tree = nullptr;
    }
    // A plain-text file's one block: preformatted lines (wrapped in reflow
    // mode), some long, some empty, in text nodes cut in mid-line.
    void textFile(int lines, const std::u16string& after = u"", std::int32_t height = 0)
    {
        Umo_Node* f = flow();
        Umo_Node* b = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, f, Umo_Insert_lastChild, 1, &b), 0u);
        held.push_back(b);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        Umo_Property_set(&p, UmoProp_whiteSpace, UmoKw_pre);
        EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        if (height > 0) {
            // A text file's page height, as the text importer gives it.
            Umo_Property_setLength(&p, UmoProp_height, height);
            EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        }
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, b, 2, rule), 0u);
        Umo_writeUnlock(doc);
        std::u16string all;
        for (int i = 0; i < lines; ++i) {
            std::string line = "Line " + std::to_string(i) + ":";
            for (int w = 0; w < i % 9; ++w)
                line += " some words";
            if (i % 11 == 5)
                line.clear();
            all += std::u16string(line.begin(), line.end()) + u"\n";
        }
        for (std::size_t at = 0; at < all.size(); at += 700)
            text(b, all.substr(at, 700));
        if (!after.empty())
            text(f, after);
    }
    // One long paragraph without a hard break: sentences in text nodes cut
    // in mid-word, as an importer's windows cut them; with a block nested
    // halfway through it when asked, and text in the flow after it.
    void longParagraph(int sentences, bool nestedBlock = false, const std::u16string& after = u"")
    {
        Umo_Node* f = flow();
        Umo_Node* p = block(f);
        std::u16string all;
        for (int i = 0; i < sentences; ++i) {
            std::string s = "Sentence " + std::to_string(i) + " goes on";
            for (int w = 0; w < i % 7; ++w)
                s += " and on";
            s += ". ";
            all += std::u16string(s.begin(), s.end());
        }
        std::size_t half = all.size() / 2;
        for (std::size_t at = 0; at < all.size(); at += 997) {
            if (nestedBlock && at <= half && half < at + 997) {
                text(p, all.substr(at, half - at));
                text(block(p), u"A block in the middle of the paragraph.");
                text(p, all.substr(half, at + 997 - half));
                continue;
            }
            text(p, all.substr(at, 997));
        }
        if (!after.empty())
            text(f, after);
    }
    // Snapshots from the top down in steps of three quarters of the view to
    // the end, with the steps taken.
    std::vector<TestImage> scrollDown(int w, int h, std::vector<std::int32_t>* steps)
    {
        std::vector<TestImage> images{snapshot(w, h)};
        for (std::int32_t step = h * inch / 96 * 3 / 4;;) {
            std::int32_t s = step;
            int cut = clampDelta(&s);
            if (s == 0)
                break;
            EXPECT_EQ(locked(ChunkTree_scrollBy, s), 0u);
            steps->push_back(s);
            images.push_back(snapshot(w, h));
            if (cut != 0 || steps->size() > 10000)
                break;
        }
        return images;
    }
    // The continuation nodes (the rest of a block cut into line chunks)
    // made so far.
    static int continuations(const ChunkNode* block)
    {
        int n = 0;
        for (; block != nullptr && block->children.count > 0; ++n) {
            const ChunkNode* last = block->children.nodes[block->children.count - 1];
            block = last->kind == ChunkNode_block && static_cast<const ChunkSavedState*>(last->data)->resume != nullptr
                        ? last
                        : nullptr;
        }
        return n - 1;
    }
    ErrorNumber locked(ErrorNumber (*op)(ChunkTree*, std::int32_t), std::int32_t amount)
    {
        Umo_readLock(doc);
        ErrorNumber e = op(tree, amount);
        Umo_readUnlock(doc);
        return e;
    }
    int clampDelta(std::int32_t* amount)
    {
        Umo_readLock(doc);
        int r = ChunkTree_clampDelta(tree, amount);
        Umo_readUnlock(doc);
        return r;
    }
    // Lays out everything (from the position on).
    void visitAll()
    {
        Umo_readLock(doc);
        EXPECT_EQ(ChunkTree_visitAll(
                      tree, [](void*, Umo_Page*, std::int32_t) -> ErrorNumber { return Err_none; }, nullptr),
                  0u);
        Umo_readUnlock(doc);
    }

    // Renders the view into a W x H bitmap at 96 dpi.
    struct Render {
        EngineContext* ctx;
        GfxSurface* surface;
        std::int32_t height;  // 16.16 inches
        RenderSettings settings;
    };
    static ErrorNumber drawChunk(void* data, Umo_Page* page, std::int32_t y)
    {
        auto* r = static_cast<Render*>(data);
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        GfxTransform_translate(&t, 0, r->height - y);
        RenderTarget target{r->surface, nullptr, 0, 0};
        return Renderer_renderList(r->ctx, static_cast<RenderItem*>(page->items), nullptr, &t, &target, &r->settings,
                                   nullptr);
    }
    TestImage snapshot(int w, int h)
    {
        if (bitmap == nullptr) {
            EXPECT_EQ(GfxBitmap_create(&bitmap, w, h, PixelFormat_rgb565, 96), 0u);
            EXPECT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
        }
        EXPECT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);
        Render r{ctx, surface, h * inch / 96, RenderSettings_defaults};
        Umo_readLock(doc);
        EXPECT_EQ(ChunkTree_draw(tree, drawChunk, &r), 0u);
        Umo_readUnlock(doc);
        TestImage image;
        image.width = w;
        image.height = h;
        image.rgb.resize(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto p = reinterpret_cast<const std::uint16_t*>(bitmap->pixels + y * bitmap->stride)[x];
                std::uint8_t* o = &image.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                o[0] = static_cast<std::uint8_t>((p >> 11) * 255 / 31);
                o[1] = static_cast<std::uint8_t>((p >> 5 & 63) * 255 / 63);
                o[2] = static_cast<std::uint8_t>((p & 31) * 255 / 31);
            }
        return image;
    }
    std::vector<std::uint32_t> kinds(ChunkNode* block)
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < block->children.count; ++i)
            out.push_back(block->children.nodes[i]->kind);
        return out;
    }

    ContinuousView* view = nullptr;
    ChunkTree* tree = nullptr;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
};

TEST_F(ContinuousViewTest, BlocksBecomeDeferredNodesBetweenChunksOfInlineContent)
{
    Umo_Node* f = flow();
    text(f, u"First paragraph of the flow itself.");
    text(block(f), u"A block.");
    text(f, u"Second stretch of inline text.");
    text(block(f), u"Another block.");
    text(f, u"Third stretch.");
    open(4 * inch, 2 * inch);
    visitAll();
    ChunkNode* r = tree->root;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kinds(r), (std::vector<std::uint32_t>{ChunkNode_leaf, ChunkNode_block, ChunkNode_leaf, ChunkNode_block,
                                                     ChunkNode_leaf}));
    // Each block holds one chunk; every chunk keeps the side margins and has its top at 0.
    for (std::uint32_t i = 0; i < r->children.count; ++i) {
        ChunkNode* n = r->children.nodes[i];
        ChunkNode* leaf = n->kind == ChunkNode_leaf ? n : n->children.nodes[0];
        ASSERT_EQ(leaf->kind, ChunkNode_leaf);
        Rect rect;
        ChunkRecord_getRect(leaf->data, &rect);
        EXPECT_EQ(rect.x0, m) << i;
        EXPECT_EQ(rect.x1, 4 * inch - m) << i;
        EXPECT_EQ(rect.y1, 0) << i;
        EXPECT_LT(rect.y0, 0) << i;
    }
}

TEST_F(ContinuousViewTest, AWidthChangeLaysBlocksOutAgainIntoTheSameChunkRecords)
{
    Umo_Node* f = flow();
    for (int i = 0; i < 3; ++i)
        text(block(f), u"The quick brown fox jumps over the lazy dog and keeps on running for a while.");
    open(4 * inch, 2 * inch);
    visitAll();
    ChunkNode* r = tree->root;
    ASSERT_EQ(r->children.count, 7u);
    ChunkNode* para = r->children.nodes[3];
    ASSERT_EQ(para->kind, ChunkNode_block);
    void* record = para->children.nodes[0]->data;
    Rect before;
    ChunkRecord_getRect(record, &before);
    PageHolder* oldPage = ChunkRecord_getPage(record, 0, 0);

    Umo_readLock(doc);
    ASSERT_EQ(ChunkTree_resize(tree, 2 * inch, 2 * inch), 0u);
    Umo_readUnlock(doc);
    visitAll();
    ASSERT_EQ(para->children.count, 1u);
    EXPECT_EQ(para->children.nodes[0]->data, record);  // the same chunk record
    Rect after;
    ChunkRecord_getRect(record, &after);
    EXPECT_EQ(after.x1, 2 * inch - m);
    EXPECT_LT(after.y0, before.y0);  // narrower lines: a taller chunk
    PageHolder* newPage = ChunkRecord_getPage(record, 0, 0);
    EXPECT_NE(newPage, oldPage);  // a new page; the old one lives while held
    EXPECT_NE(oldPage->page, nullptr);
    PageHolder_release(oldPage);
    PageHolder_release(newPage);
}

TEST_F(ContinuousViewTest, ABlockBackgroundIsDrawnBehindTheChunksOfItsDescendants)
{
    Umo_Node* f = flow();
    Umo_Node* coloured = block(f, 200, 220, 255, true);
    text(block(coloured), u"Inside, first.");
    text(block(block(coloured)), u"Inside, nested.");
    text(block(f), u"Outside.");
    open(4 * inch, 3 * inch);
    visitAll();
    // Every chunk under the coloured block starts with a box of its colour
    // over the chunk's rectangle; the chunk outside has none.
    int coloredChunks = 0, plainChunks = 0;
    std::vector<ChunkNode*> stack{tree->root};
    const ItemColour blue = ItemColour_make(200, 220, 255);
    while (!stack.empty()) {
        ChunkNode* n = stack.back();
        stack.pop_back();
        for (std::uint32_t i = 0; i < n->children.count; ++i) {
            ChunkNode* c = n->children.nodes[i];
            if (c->kind == ChunkNode_block) {
                stack.push_back(c);
                continue;
            }
            Rect rect;
            ChunkRecord_getRect(c->data, &rect);
            if (LayoutRect_isSet(&rect) == 0)
                continue;
            PageHolder* h = ChunkRecord_getPage(c->data, 0, 0);
            ASSERT_NE(h, nullptr);
            auto* first = static_cast<RenderItem*>(h->page->items);
            bool blueBox = first != nullptr && LayoutItem_is(first, &BoxItem_class) &&
                           reinterpret_cast<BoxItem*>(first)->background.value == blue;
            if (blueBox) {
                ++coloredChunks;
                EXPECT_EQ(first->box.y0, rect.y0);
                EXPECT_EQ(first->box.x1, rect.x1);
            } else {
                ++plainChunks;
            }
            PageHolder_release(h);
        }
    }
    EXPECT_EQ(coloredChunks, 2);
    EXPECT_GE(plainChunks, 1);
}

TEST_F(ContinuousViewTest, TenThousandParagraphsScrollToTheEndAndBackWithTheSamePixels)
{
    Umo_Node* f = flow();
    for (int i = 0; i < 10000; ++i) {
        std::string s = "Paragraph " + std::to_string(i) + " of the long document.";
        text(block(f), std::u16string(s.begin(), s.end()));
    }
    const int W = 320, H = 160;
    open(W * inch / 96, H * inch / 96);
    const std::int32_t step = H * inch / 96 * 3 / 4;
    std::vector<std::int32_t> steps;
    std::vector<TestImage> images{snapshot(W, H)};
    // Down to the end in steps of three quarters of the view, clamped there.
    for (;;) {
        std::int32_t s = step;
        int cut = clampDelta(&s);
        if (s == 0)
            break;
        ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
        steps.push_back(s);
        images.push_back(snapshot(W, H));
        if (cut != 0)
            break;
        ASSERT_LT(steps.size(), 100000u);
    }
    // The end: the last paragraph is in the view and nothing more can be scrolled.
    std::int32_t more = step;
    EXPECT_EQ(clampDelta(&more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_GT(steps.size(), 500u);  // every paragraph's line is over 0.1 inch high
    // The last paragraph's chunk ends the margin above the view's bottom.
    struct Last {
        Umo_Page* page = nullptr;
        std::int32_t bottom = 0;
    } shown;
    Umo_readLock(doc);
    ASSERT_EQ(ChunkTree_draw(
                  tree,
                  [](void* data, Umo_Page* page, std::int32_t y) -> ErrorNumber {
                      auto* l = static_cast<Last*>(data);
                      l->page = page;
                      l->bottom = y + page->rect.y1 - page->rect.y0;
                      return Err_none;
                  },
                  &shown),
              0u);
    Umo_readUnlock(doc);
    ChunkNode* last = tree->root->children.nodes[tree->root->children.count - 2];
    ASSERT_EQ(last->kind, ChunkNode_block);
    PageHolder* lastPage = ChunkRecord_getPage(last->children.nodes[0]->data, 0, 0);
    EXPECT_EQ(shown.page, lastPage->page);
    PageHolder_release(lastPage);
    EXPECT_EQ(shown.bottom, H * inch / 96 - m);

    // And back up through the same positions.
    for (std::size_t k = steps.size(); k > 0; --k) {
        std::int32_t s = -steps[k - 1];
        EXPECT_EQ(clampDelta(&s), 0) << k;
        ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
        TestImage again = snapshot(W, H);
        ASSERT_EQ(again.rgb, images[k - 1].rgb) << "position " << k - 1;
    }
    ChunkPosition top;
    ChunkTree_getPosition(tree, &top);
    EXPECT_EQ(top.mode, ChunkPosition_before);
    EXPECT_EQ(top.offset, -m);
    // The view is not blank: the first paragraphs' text is drawn.
    int dark = 0;
    for (std::size_t i = 0; i < images[0].rgb.size(); i += 3)
        dark += images[0].rgb[i] < 128 ? 1 : 0;
    EXPECT_GT(dark, 200);
    EXPECT_TRUE(Golden_compare("continuous-top", images[0], "testdata/layout/continuous-top.png", GoldenTolerance{}));
}

TEST_F(ContinuousViewTest, ALongBlockCutIntoLineChunksShowsThePixelsOfTheWholeBlockDownAndBack)
{
    textFile(700);
    const int W = 320, H = 160;
    // The block laid out whole.
    open(W * inch / 96, H * inch / 96, true);
    tree->lineBreaks = 0;
    std::vector<std::int32_t> wholeSteps;
    std::vector<TestImage> whole = scrollDown(W, H, &wholeSteps);
    close();
    ASSERT_GT(wholeSteps.size(), 60u);

    // Cut after every 16 hard breaks: the first screen lays out a chunk or two.
    open(W * inch / 96, H * inch / 96, true);
    tree->lineBreaks = 16;
    TestImage first = snapshot(W, H);
    ChunkNode* blockNode = tree->root->children.nodes[1];
    ASSERT_EQ(blockNode->kind, ChunkNode_block);
    EXPECT_LE(continuations(blockNode), 2);
    std::vector<std::int32_t> steps;
    std::vector<TestImage> images = scrollDown(W, H, &steps);
    EXPECT_GT(continuations(blockNode), 30);  // 700 lines, some of them blank
    // The same steps and the same pixels at the top, all the way down and at the end.
    ASSERT_EQ(steps, wholeSteps);
    ASSERT_EQ(images.size(), whole.size());
    EXPECT_EQ(first.rgb, whole[0].rgb);
    for (std::size_t k = 0; k < images.size(); ++k)
        ASSERT_EQ(images[k].rgb, whole[k].rgb) << "position " << k;
    // And back up through the same positions.
    for (std::size_t k = steps.size(); k > 0; --k) {
        ASSERT_EQ(locked(ChunkTree_scrollBy, -steps[k - 1]), 0u);
        ASSERT_EQ(snapshot(W, H).rgb, whole[k - 1].rgb) << "back at position " << k - 1;
    }
    // Down again to the middle: the chunks made already show the same.
    for (std::size_t k = 0; k < steps.size() / 2; ++k)
        ASSERT_EQ(locked(ChunkTree_scrollBy, steps[k]), 0u);
    EXPECT_EQ(snapshot(W, H).rgb, whole[steps.size() / 2].rgb);
}

TEST_F(ContinuousViewTest, ALongBlockCutIntoLineChunksIsLaidOutAgainAtANewWidthAsAWholeBlockWouldBe)
{
    textFile(400, u"The end of the file, in the flow after its block.");
    const int W = 320, H = 160, narrow = 200;
    open(narrow * inch / 96, H * inch / 96, true);
    tree->lineBreaks = 0;
    std::vector<std::int32_t> wholeSteps;
    std::vector<TestImage> whole = scrollDown(narrow, H, &wholeSteps);
    close();
    dropSurface();

    // Chunked at the wider width, scrolled to the middle and to the end, then narrowed.
    open(W * inch / 96, H * inch / 96, true);
    tree->lineBreaks = 16;
    std::vector<std::int32_t> wide;
    (void)scrollDown(W, H, &wide);
    for (std::size_t k = wide.size(); k > wide.size() / 2; --k)
        ASSERT_EQ(locked(ChunkTree_scrollBy, -wide[k - 1]), 0u);
    dropSurface();
    Umo_readLock(doc);
    ASSERT_EQ(ChunkTree_resize(tree, narrow * inch / 96, H * inch / 96), 0u);
    Umo_readUnlock(doc);
    (void)snapshot(narrow, H);
    // Down to the end: the flow's text after the block, reached by climbing
    // out of the block's last chunk, is laid out at the new width too.
    for (int i = 0; i < 2000; ++i) {
        std::int32_t s = H * inch / 96 / 2;
        int cut = clampDelta(&s);
        if (s == 0)
            break;
        ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
        (void)snapshot(narrow, H);
        if (cut != 0)
            break;
    }
    ChunkNode* tail = tree->root->children.nodes[tree->root->children.count - 1];
    ASSERT_EQ(tail->kind, ChunkNode_leaf);
    Rect tailRect;
    ChunkRecord_getRect(tail->data, &tailRect);
    EXPECT_EQ(tailRect.x1, narrow * inch / 96 - m);
    // Up from the end, through chunks laid out at the old width, to the
    // top, then down the steps of the whole block at the new width.
    for (int i = 0; i < 2000; ++i) {
        std::int32_t s = -(H * inch / 96 / 2);
        int cut = clampDelta(&s);
        if (s == 0)
            break;
        ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
        (void)snapshot(narrow, H);
        if (cut != 0)
            break;
    }
    EXPECT_EQ(snapshot(narrow, H).rgb, whole[0].rgb);
    for (std::size_t k = 0; k < wholeSteps.size(); ++k) {
        ASSERT_EQ(locked(ChunkTree_scrollBy, wholeSteps[k]), 0u);
        ASSERT_EQ(snapshot(narrow, H).rgb, whole[k + 1].rgb) << "position " << k + 1;
    }
}

// A view deep in a text cut into line chunks, laid out again at another
// width, lays out again only from the cut nearest it: a rest that starts
// after a hard break starts a line at any width, while one that starts
// after a wrapped line is laid out after the block before it. There, and
// scrolled up and down from there, it shows what a view laid out from the
// top at the new width shows.
TEST_F(ContinuousViewTest, ANewWidthLaysOutAgainFromTheCutNearestTheView)
{
    textFile(1200, u"The end of the file, in the flow after its block.");
    const int H = 160, wide = 320, narrow = 200;
    const std::int32_t h = H * inch / 96;
    // lines 0: cut after every 16 hard breaks only; 6: mostly after wrapped lines.
    for (std::int32_t lines : {0, 6}) {
        SCOPED_TRACE(lines);
        open(wide * inch / 96, h, true);
        tree->lineBreaks = 16;
        tree->lines = lines;
        for (int i = 0; i < 150; ++i)
            ASSERT_EQ(locked(ChunkTree_scrollBy, h * 3 / 4), 0u);
        (void)snapshot(wide, H);
        dropSurface();
        ChunkNode* text = nullptr;
        for (std::uint32_t i = 0; i < tree->root->children.count && text == nullptr; ++i)
            if (tree->root->children.nodes[i]->kind == ChunkNode_block)
                text = tree->root->children.nodes[i];
        ASSERT_GT(continuations(text), 30);
        ContinuousPlace place;
        {
            ReadLocked r(doc);
            ContinuousTree_place(tree, &place);
        }
        ASSERT_NE(place.node, nullptr);

        tree->layouts = 0;
        {
            ReadLocked r(doc);
            ASSERT_EQ(LineChunk_setViewport(view, narrow * inch / 96, h), 0u);
            ASSERT_EQ(LineChunk_reposition(view), 0u);
        }
        const std::uint32_t layouts = tree->layouts;
        // There, then up and down again.
        std::vector<TestImage> images{snapshot(narrow, H)};
        std::vector<std::int32_t> steps;
        for (int i = 0; i < 30; ++i) {
            std::int32_t s = (i < 10 ? -h : h) / 2;
            (void)clampDelta(&s);
            ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
            steps.push_back(s);
            images.push_back(snapshot(narrow, H));
        }

        // A view laid out from the top at the new width, put at the same place.
        ContinuousView* resized = view;
        view = nullptr;
        open(narrow * inch / 96, h, true);
        tree->lineBreaks = 16;
        tree->lines = lines;
        {
            ReadLocked r(doc);
            ASSERT_EQ(ContinuousTree_seekPlace(tree, &place), 0u);
        }
        const std::uint32_t fromTop = tree->layouts;
        EXPECT_EQ(snapshot(narrow, H).rgb, images[0].rgb);
        for (std::size_t k = 0; k < steps.size(); ++k) {
            ASSERT_EQ(locked(ChunkTree_scrollBy, steps[k]), 0u);
            ASSERT_EQ(snapshot(narrow, H).rgb, images[k + 1].rgb) << "step " << k;
        }
        // From the top the whole text above the place is laid out again.
        EXPECT_GT(fromTop, 25u);
        EXPECT_LT(layouts * 4, fromTop);
        if (lines == 0) {
            EXPECT_LE(layouts, 4u);
        }
        close();
        view = resized;
        close();
        dropSurface();
    }
}

TEST_F(ContinuousViewTest, AllocationFailuresWhileCuttingAndResumingLineChunksLeaveNothingBehind)
{
    textFile(120);
    const int W = 320, H = 160;
    auto run = [&]() -> ErrorNumber {
        ErrorNumber e = Err_none;
        ContinuousView* v = nullptr;
        Umo_readLock(doc);
        e = ContinuousView_createReflowed(doc, W * inch / 96, H * inch / 96, &v);
        if (e == Err_none && v != nullptr) {
            ChunkTree* t = ContinuousView_tree(v);
            t->lineBreaks = 8;
            auto none = [](void*, Umo_Page*, std::int32_t) -> ErrorNumber { return Err_none; };
            e = ChunkTree_draw(t, none, nullptr);
            for (int i = 0; e == Err_none && i < 12; ++i)
                e = ChunkTree_scrollBy(t, H * inch / 96 * 3 / 4);
            if (e == Err_none)
                e = ChunkTree_draw(t, none, nullptr);
            if (e == Err_none)
                e = ChunkTree_resize(t, W * inch / 96 / 2, H * inch / 96);
            for (int i = 0; e == Err_none && i < 6; ++i)
                e = ChunkTree_scrollBy(t, -(H * inch / 96 / 2));
        }
        ContinuousView_free(v);
        Umo_readUnlock(doc);
        return e;
    };
    ASSERT_EQ(run(), 0u);  // fonts and caches settle first
    long failed = AllocFailure_loop(run);
    EXPECT_GT(failed, 50);
}

TEST_F(ContinuousViewTest, AGivenHeightOfABlockCutIntoLineChunksCountsFromTheBlocksTop)
{
    // 100 lines, about 14 inches, in a block 30 inches high: the chunks
    // after the first ones know what lies above them.
    textFile(100, u"After the block.", 30 * inch);
    const int W = 320, H = 160;
    std::vector<TestImage> runs[2];
    std::vector<std::int32_t> steps[2];
    for (int cut = 0; cut < 2; ++cut) {
        open(W * inch / 96, H * inch / 96, true);
        tree->lineBreaks = cut != 0 ? 16 : 0;
        runs[cut] = scrollDown(W, H, &steps[cut]);
        close();
    }
    EXPECT_GT(steps[0].size(), 20u);  // 30 inches in steps of 1.25
    EXPECT_EQ(steps[1], steps[0]);
    ASSERT_EQ(runs[1].size(), runs[0].size());
    for (std::size_t k = 0; k < runs[0].size(); ++k)
        ASSERT_EQ(runs[1][k].rgb, runs[0][k].rgb) << "position " << k;
}

// A paragraph without hard breaks is cut after every few lines too: the
// same pixels as the paragraph laid out whole, down and back, with and
// without a block nested in it.
TEST_F(ContinuousViewTest, ALongParagraphWithoutHardBreaksIsCutIntoLineChunksWithThePixelsOfTheWholeParagraph)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "a block nested in the paragraph" : "text only");
        if (nested) {
            TearDown();
            surface = nullptr;
            bitmap = nullptr;
            SetUp();
        }
        longParagraph(900, nested, u"After the paragraph.");
        const int W = 320, H = 160;
        open(W * inch / 96, H * inch / 96, true);
        tree->lineBreaks = 0;
        std::vector<std::int32_t> wholeSteps;
        std::vector<TestImage> whole = scrollDown(W, H, &wholeSteps);
        close();
        ASSERT_GT(wholeSteps.size(), 60u);

        open(W * inch / 96, H * inch / 96, true);
        tree->lineBreaks = 16;
        tree->lines = 12;
        TestImage first = snapshot(W, H);
        ChunkNode* para = tree->root->children.nodes[1];
        ASSERT_EQ(para->kind, ChunkNode_block);
        EXPECT_LE(continuations(para), 2);  // the first screen lays out a chunk or two
        std::vector<std::int32_t> steps;
        std::vector<TestImage> images = scrollDown(W, H, &steps);
        EXPECT_GT(continuations(para), nested ? 10 : 30);
        ASSERT_EQ(steps, wholeSteps);
        ASSERT_EQ(images.size(), whole.size());
        EXPECT_EQ(first.rgb, whole[0].rgb);
        for (std::size_t k = 0; k < images.size(); ++k)
            ASSERT_EQ(images[k].rgb, whole[k].rgb) << "position " << k;
        for (std::size_t k = steps.size(); k > 0; --k) {
            ASSERT_EQ(locked(ChunkTree_scrollBy, -steps[k - 1]), 0u);
            ASSERT_EQ(snapshot(W, H).rgb, whole[k - 1].rgb) << "back at position " << k - 1;
        }
    }
}

// Cut by lines, a paragraph is cut elsewhere at another width: laid out
// again from the middle, the end and the top, it shows what the whole
// paragraph shows at the new width, and the rests left over are hidden.
TEST_F(ContinuousViewTest, ALongParagraphCutByLinesIsLaidOutAgainAtANewWidthAsTheWholeParagraphWouldBe)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "a block nested in the paragraph" : "text only");
        if (nested) {
            TearDown();
            surface = nullptr;
            bitmap = nullptr;
            SetUp();
        }
        longParagraph(500, nested, u"The end of the text, in the flow after the paragraph.");
        const int H = 160;
        for (auto [from, to] : {std::pair{320, 200}, std::pair{200, 320}}) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            open(to * inch / 96, H * inch / 96, true);
            tree->lineBreaks = 0;
            std::vector<std::int32_t> wholeSteps;
            std::vector<TestImage> whole = scrollDown(to, H, &wholeSteps);
            close();
            dropSurface();

            open(from * inch / 96, H * inch / 96, true);
            tree->lineBreaks = 64;
            tree->lines = 10;
            std::vector<std::int32_t> old;
            (void)scrollDown(from, H, &old);
            for (std::size_t k = old.size(); k > old.size() / 2; --k)
                ASSERT_EQ(locked(ChunkTree_scrollBy, -old[k - 1]), 0u);
            dropSurface();
            Umo_readLock(doc);
            ASSERT_EQ(ChunkTree_resize(tree, to * inch / 96, H * inch / 96), 0u);
            Umo_readUnlock(doc);
            (void)snapshot(to, H);
            // Down to the end, up to the top, then down the whole paragraph's steps.
            for (int dir : {1, -1}) {
                for (int i = 0; i < 4000; ++i) {
                    std::int32_t s = dir * (H * inch / 96 / 2);
                    int cut = clampDelta(&s);
                    if (s == 0)
                        break;
                    ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
                    (void)snapshot(to, H);
                    if (cut != 0)
                        break;
                }
            }
            ASSERT_EQ(snapshot(to, H).rgb, whole[0].rgb);
            for (std::size_t k = 0; k < wholeSteps.size(); ++k) {
                ASSERT_EQ(locked(ChunkTree_scrollBy, wholeSteps[k]), 0u);
                ASSERT_EQ(snapshot(to, H).rgb, whole[k + 1].rgb) << "position " << k + 1;
            }
            std::int32_t more = H * inch / 96;
            EXPECT_EQ(clampDelta(&more), 1);
            EXPECT_EQ(more, 0);  // the end where the whole paragraph's ends
            close();
            dropSurface();
        }
    }
}

// Laid out again at several widths, a paragraph cut by lines leaves rests
// over that are hidden: their chunks' pages go at once (the nodes stay for
// the walks that hold them), and a layout that shows such a chunk again
// fills it anew, with the whole paragraph's pixels.
TEST_F(ContinuousViewTest, ChunksHiddenByALayoutAtAnotherWidthDropTheirPages)
{
    longParagraph(500, true, u"The end of the text, in the flow after the paragraph.");
    const int H = 160;
    open(200 * inch / 96, H * inch / 96, true);
    tree->lineBreaks = 0;
    std::vector<std::int32_t> wholeSteps;
    std::vector<TestImage> whole = scrollDown(200, H, &wholeSteps);
    close();
    dropSurface();

    // The leaves of the whole tree, hidden ones too: (hidden, with a page).
    struct Count {
        int hidden = 0, hiddenWithPage = 0, shownWithPage = 0;
    };
    const auto count = [](const ChunkNode* top) {
        Count c;
        std::vector<const ChunkNode*> stack{top};
        while (!stack.empty()) {
            const ChunkNode* n = stack.back();
            stack.pop_back();
            for (std::uint32_t i = 0; i < n->children.count; ++i)
                stack.push_back(n->children.nodes[i]);
            if (n->kind != ChunkNode_leaf)
                continue;
            const bool page = static_cast<const ChunkRecord*>(n->data)->holder != nullptr;
            c.hidden += n->hidden != 0 ? 1 : 0;
            c.hiddenWithPage += n->hidden != 0 && page ? 1 : 0;
            c.shownWithPage += n->hidden == 0 && page ? 1 : 0;
        }
        return c;
    };
    open(200 * inch / 96, H * inch / 96, true);
    tree->lineBreaks = 64;
    tree->lines = 10;
    std::vector<std::int32_t> steps;
    (void)scrollDown(200, H, &steps);
    int hiddenSeen = 0;
    for (int width : {480, 320, 640, 200}) {
        SCOPED_TRACE(width);
        dropSurface();
        Umo_readLock(doc);
        ASSERT_EQ(ChunkTree_resize(tree, width * inch / 96, H * inch / 96), 0u);
        Umo_readUnlock(doc);
        // Up to the top and down to the end, laying out every rest again.
        for (int dir : {-1, 1}) {
            for (int i = 0; i < 4000; ++i) {
                std::int32_t s = dir * (H * inch / 96);
                int cut = clampDelta(&s);
                if (s == 0)
                    break;
                ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
                (void)snapshot(width, H);
                if (cut != 0)
                    break;
            }
        }
        Count c = count(tree->root);
        hiddenSeen += c.hidden;
        EXPECT_EQ(c.hiddenWithPage, 0);
        EXPECT_GT(c.shownWithPage, 10);
    }
    EXPECT_GT(hiddenSeen, 0);
    // Back at the first width: from the top, the whole paragraph's screens.
    for (int i = 0; i < 4000; ++i) {
        std::int32_t s = -(H * inch / 96);
        int cut = clampDelta(&s);
        if (s == 0)
            break;
        ASSERT_EQ(locked(ChunkTree_scrollBy, s), 0u);
        if (cut != 0)
            break;
    }
    ASSERT_EQ(snapshot(200, H).rgb, whole[0].rgb);
    for (std::size_t k = 0; k < wholeSteps.size(); ++k) {
        ASSERT_EQ(locked(ChunkTree_scrollBy, wholeSteps[k]), 0u);
        ASSERT_EQ(snapshot(200, H).rgb, whole[k + 1].rgb) << "position " << k + 1;
    }
}

TEST_F(ContinuousViewTest, AllocationFailuresWhileCuttingAParagraphByLinesAndLayingItOutAgainLeaveNothingBehind)
{
    longParagraph(120, true);
    const int W = 320, H = 160;
    auto run = [&]() -> ErrorNumber {
        ErrorNumber e = Err_none;
        ContinuousView* v = nullptr;
        Umo_readLock(doc);
        e = ContinuousView_createReflowed(doc, W * inch / 96, H * inch / 96, &v);
        if (e == Err_none && v != nullptr) {
            ChunkTree* t = ContinuousView_tree(v);
            t->lines = 6;
            auto none = [](void*, Umo_Page*, std::int32_t) -> ErrorNumber { return Err_none; };
            e = ChunkTree_draw(t, none, nullptr);
            for (int i = 0; e == Err_none && i < 8; ++i)
                e = ChunkTree_scrollBy(t, H * inch / 96 * 3 / 4);
            if (e == Err_none)
                e = ChunkTree_resize(t, W * inch / 96 / 2, H * inch / 96);
            for (int i = 0; e == Err_none && i < 6; ++i)
                e = ChunkTree_scrollBy(t, -(H * inch / 96 / 2));
            if (e == Err_none)
                e = ChunkTree_resize(t, W * inch / 96, H * inch / 96);
            for (int i = 0; e == Err_none && i < 10; ++i)
                e = ChunkTree_scrollBy(t, H * inch / 96 / 2);
        }
        ContinuousView_free(v);
        Umo_readUnlock(doc);
        return e;
    };
    ASSERT_EQ(run(), 0u);
    long failed = AllocFailure_loop(run);
    EXPECT_GT(failed, 50);
}

// The line chunk's clamp: an amount is cut to what keeps the content's
// ends at the view's edges, and one that would turn back (the view already
// beyond an end, as after a zoom out) becomes 0, not a move the other way.
TEST_F(ContinuousViewTest, TheLineChunksClampCutsAScrollAtTheEndsAndNeverTurnsItBack)
{
    longParagraph(60);
    const std::int32_t W = 320 * inch / 96, H = 160 * inch / 96;
    open(W, H, true);
    ReadLocked locked(doc);
    std::int32_t up = -inch;
    EXPECT_EQ(LineChunk_clampScroll(view, &up), 1);
    EXPECT_EQ(up, 0);  // at the top
    std::int32_t down = inch / 2;
    EXPECT_EQ(LineChunk_clampScroll(view, &down), 0);
    EXPECT_EQ(down, inch / 2);
    std::int32_t far = 1000 * inch;
    EXPECT_EQ(LineChunk_clampScroll(view, &far), 1);
    ASSERT_GT(far, 0);
    ASSERT_LT(far, 1000 * inch);
    ASSERT_EQ(LineChunk_scrollBy(view, far), 0u);
    std::int32_t more = 1;
    EXPECT_EQ(LineChunk_clampScroll(view, &more), 1);
    EXPECT_EQ(more, 0);  // at the end
    // Beyond the end by half a view, and beyond the top by half a view.
    ChunkPosition at;
    ChunkTree_getPosition(tree, &at);
    ASSERT_EQ(LineChunk_scrollBy(view, H / 2), 0u);
    std::int32_t small = inch / 10;
    EXPECT_EQ(LineChunk_clampScroll(view, &small), 1);
    EXPECT_EQ(small, 0);  // not -H/2 + inch/10
    std::int32_t back = -inch / 10;
    EXPECT_EQ(LineChunk_clampScroll(view, &back), 0);  // going back towards the content stands
    ChunkPosition top{ChunkPosition_before, tree->root, 0, 0, 0, -ChunkTree_margin - H / 2};
    ChunkTree_setPosition(tree, &top);
    std::int32_t smallUp = -inch / 10;
    EXPECT_EQ(LineChunk_clampScroll(view, &smallUp), 1);
    EXPECT_EQ(smallUp, 0);
    std::int32_t smallDown = inch / 10;
    EXPECT_EQ(LineChunk_clampScroll(view, &smallDown), 0);
    EXPECT_EQ(smallDown, inch / 10);
    // Refreshed and repositioned, the view is pulled back to the top.
    ASSERT_EQ(LineChunk_reposition(view), 0u);
    ChunkTree_getPosition(tree, &at);
    EXPECT_EQ(at.mode, ChunkPosition_before);
    EXPECT_EQ(at.offset, -ChunkTree_margin);
    ASSERT_EQ(LineChunk_refresh(view), 0u);
    std::int32_t above = 2, below = 2;
    ChunkTree_getScrollFlags(tree, &above, &below);
    EXPECT_EQ(above, 0);
    EXPECT_EQ(below, 1);
}

// A new viewport width keeps the content's relative position: the
// character at the view's top stays in its top line; a new height keeps
// the top where it was.
TEST_F(ContinuousViewTest, TheLineChunksViewportChangeKeepsTheTextAtTheViewsTop)
{
    longParagraph(900);
    const std::int32_t H = 160 * inch / 96;
    open(320 * inch / 96, H, true);
    tree->lines = 10;
    ReadLocked locked(doc);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(LineChunk_scrollBy(view, H * 3 / 4), 0u);
    ASSERT_EQ(LineChunk_refresh(view), 0u);
    // A place as a character of the paragraph's whole text.
    auto inParagraph = [](const ContinuousPlace& p) -> std::int64_t {
        if (p.node == nullptr || p.character < 0 || Umo_Node_getType(p.node) != Umo_Node_text)
            return -1;
        std::int64_t at = p.character;
        for (Umo_Node* n = Umo_Node_previousLink(p.node); n != nullptr; n = Umo_Node_previousLink(n))
            at += Umo_Node_getType(n) == Umo_Node_text ? reinterpret_cast<Umo_TextNode*>(n)->length : 0;
        return at;
    };
    ContinuousPlace before;
    ContinuousTree_place(tree, &before);
    const std::int64_t top = inParagraph(before);
    ASSERT_GT(top, 3000);
    for (std::int32_t width : {200 * inch / 96, 480 * inch / 96, 320 * inch / 96}) {
        SCOPED_TRACE(width);
        ASSERT_EQ(LineChunk_setViewport(view, width, H), 0u);
        ASSERT_EQ(LineChunk_reposition(view), 0u);
        EXPECT_EQ(ChunkTree_viewWidth(tree), width);
        ContinuousPlace after;
        ContinuousTree_place(tree, &after);
        // The top line starts at the character or less than a line before it.
        EXPECT_LE(inParagraph(after), top);
        EXPECT_GT(inParagraph(after), top - 120);
    }
    ChunkPosition p0;
    ChunkTree_getPosition(tree, &p0);
    ASSERT_EQ(LineChunk_setViewport(view, 320 * inch / 96, H * 2), 0u);
    ChunkPosition p1;
    ChunkTree_getPosition(tree, &p1);
    EXPECT_EQ(p1.block, p0.block);
    EXPECT_EQ(p1.index, p0.index);
    EXPECT_EQ(p1.offset, p0.offset);
    EXPECT_EQ(ChunkTree_viewHeight(tree), H * 2);
}

// Every line the chunk holds, above the view (negative positions) and in
// it, and nothing it has not laid out: the visible walk is a part of it.
TEST_F(ContinuousViewTest, TheLineChunksWalkOverAllLinesVisitsWhatIsLaidOutWithoutLayingOutMore)
{
    longParagraph(900, false, u"After the paragraph.");
    const std::int32_t H = 160 * inch / 96;
    open(320 * inch / 96, H, true);
    tree->lines = 10;
    struct Seen {
        std::vector<std::pair<Umo_Page*, std::int32_t>> lines;
    };
    auto collect = [](Umo_Page* line, std::int32_t position, void* data) -> ErrorNumber {
        static_cast<Seen*>(data)->lines.emplace_back(line, position);
        return Err_none;
    };
    ReadLocked locked(doc);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(LineChunk_scrollBy(view, H * 3 / 4), 0u);
    Seen visible, all;
    ASSERT_EQ(LineChunk_forVisibleLines(view, collect, &visible), 0u);
    int before = continuations(tree->root->children.nodes[1]);
    ASSERT_EQ(LineChunk_forAllLines(view, collect, &all), 0u);
    EXPECT_EQ(continuations(tree->root->children.nodes[1]), before);  // nothing more laid out
    ASSERT_FALSE(visible.lines.empty());
    ASSERT_GT(all.lines.size(), visible.lines.size());
    EXPECT_LT(all.lines.front().second, -H);  // the first line, well above the view
    for (std::size_t i = 1; i < all.lines.size(); ++i)
        EXPECT_GT(all.lines[i].second, all.lines[i - 1].second) << i;
    for (const auto& v : visible.lines) {
        bool found = false;
        for (const auto& a : all.lines)
            found = found || a == v;
        EXPECT_TRUE(found) << v.second;
    }
    // A failure ends the walk and is returned.
    int calls = 0;
    auto fail = [](Umo_Page*, std::int32_t, void* data) -> ErrorNumber {
        ++*static_cast<int*>(data);
        return Err_outOfMemory;
    };
    EXPECT_EQ(LineChunk_forAllLines(view, fail, &calls), Err_outOfMemory);
    EXPECT_EQ(calls, 1);
}

}  // namespace
