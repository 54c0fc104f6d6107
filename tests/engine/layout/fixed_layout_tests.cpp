// Fixed-layout pages built through the document API as the PDF and Office
// importers will build them: a group positioned by a pair of offsets holding
// text, a path painted with fill and stroke, a byte-coded text stream,
// recorded paths and position style nodes; laid out, each element becomes
// an item at its own position, and a damaged stream shows nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/document/umo_gradient.h"
#include "engine/layout/embedded.h"
#include "engine/layout/layout.h"
#include "engine/layout/float_layout.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "engine/render/recorded_paths.h"
#include "engine/render/text_stream.h"
#include "graphics/path.h"
#include "platform/heap.h"
#include "tests/engine/layout/layout_suite.h"
#include "tests/support/alloc_failure.h"

namespace {

constexpr std::int32_t inch = 0x10000;

class FixedLayout : public ::testing::Test {
protected:
    static layouttest::LayoutSuite suite;
    static EngineContext* ctx;

    static void SetUpTestSuite()
    {
        suite.start("fixed");
        ctx = suite.ctx;
    }
    static void TearDownTestSuite() { suite.stop(); }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    std::vector<Umo_Node*> held;

    void SetUp() override
    {
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
    }
    void TearDown() override
    {
        for (Umo_Node* n : held)
            Umo_Node_release(doc, n);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }

    Umo_Node* group(Umo_Node* parent, std::initializer_list<Umo_Property> props)
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        for (Umo_Property p : props) {
            int changed = 0;
            EXPECT_EQ(Umo_Rule_setProperty(rule, &p, &changed), 0u);
        }
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
        return g;
    }
    static Umo_Property prop(std::uint32_t id, std::uint16_t type, std::intptr_t a = 0, std::intptr_t b = 0)
    {
        Umo_Property p{};
        p.id = id;
        p.type = type;
        p.data0 = a;
        p.data1 = b;
        return p;
    }
    static Umo_Property colour(std::uint32_t id, unsigned r, unsigned g, unsigned b)
    {
        return prop(id, UmoType_colour, static_cast<std::intptr_t>(r | g << 8 | b << 16 | 0xFFu << 24));
    }

    ErrorNumber layout()
    {
        EXPECT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        return e;
    }

    struct Placed {
        const RenderItemClass* cls;
        Umo_Node* node;
        std::int32_t dx, dy;
        Rect box;
    };
    std::vector<Placed> items()
    {
        std::vector<Placed> out;
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        if (entry == nullptr)
            return out;
        for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next)
            out.push_back({it->cls, it->node, it->dx, it->dy, it->box});
        Umo_PageList_release(entry, 0);
        return out;
    }
};
layouttest::LayoutSuite FixedLayout::suite;
EngineContext* FixedLayout::ctx = nullptr;

}  // namespace

TEST_F(FixedLayout, ElementsBecomeItemsAtTheirPositions)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    // A page placed at (1, 2) inches: fill and stroke its paths in red and
    // blue.
    Umo_Node* page = group(flow, {prop(UmoProp_display, UmoKw_inline),
                                  prop(UmoProp_position, UmoType_pair, 1 * inch, 2 * inch),
                                  prop(UmoProp_engine125, 196), colour(UmoProp_color, 200, 0, 0),
                                  colour(UmoProp_engine127, 0, 0, 200)});
    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, page, Umo_Insert_lastChild, &text, u"Fixed", 5), 0u);
    held.push_back(text);

    GfxPath* path = nullptr;
    ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
    GfxRect r{0, 0, inch / 2, inch / 4};
    ASSERT_EQ(GfxPath_addRect(path, &r), 0u);
    Umo_Node* pathNode = nullptr;
    ASSERT_EQ(Umo_Node_createPath(doc, page, Umo_Insert_lastChild, &pathNode, path), 0u);
    held.push_back(pathNode);

    // A position style node replaces the offsets: what follows sits at
    // (0.5, 1) from the base point (the page's top left here).
    Umo_PropertyValue offset{UmoProp_position, UmoType_pair, 0, {inch / 2, inch}};
    Umo_Node* style = nullptr;
    ASSERT_EQ(Umo_Node_createStyle(doc, page, Umo_Insert_lastChild, &style, &offset), 0u);
    held.push_back(style);

    TextStream ts;
    TextStream_init(&ts);
    ASSERT_EQ(TextStream_addText(&ts, 0, 0, u"stream", 6), 0u);
    ASSERT_EQ(TextStream_addRun(&ts, inch, inch / 4, u"\u00e9t\u00e9", 3), 0u);
    ASSERT_EQ(TextStream_makeNode(doc, page, &ts, 1), 0u);
    EXPECT_EQ(TextStream_length(&ts), 0u) << "reset";

    RecordedPaths rp;
    RecordedPaths_init(&rp);
    GfxPath* square = nullptr;
    ASSERT_EQ(GfxPath_create(&square, 0x10000), 0u);
    GfxRect sq{0, 0, inch, inch};
    ASSERT_EQ(GfxPath_addRect(square, &sq), 0u);
    RecordedPaint green = RecordedPaint_default();
    green.words[RecordedPaint_fill] = 0xFF00A000u;
    green.words[RecordedPaint_stroke] = 0;
    ASSERT_EQ(RecordedPaths_addPath(&rp, square, &green), 0u);
    GfxPath_free(square);
    ASSERT_EQ(RecordedPaths_makeNode(ctx, doc, page, &rp, 1), 0u);

    // An empty builder makes no node.
    ASSERT_EQ(TextStream_makeNode(doc, page, &ts, 1), 0u);
    ASSERT_EQ(RecordedPaths_makeNode(ctx, doc, page, &rp, 1), 0u);
    TextStream_free(&ts);
    RecordedPaths_free(&rp);

    ASSERT_EQ(layout(), 0u);
    std::vector<Placed> got = items();
    std::vector<const RenderItemClass*> classes;
    for (const Placed& p : got) {
        if (p.cls != &BoxItem_class)
            classes.push_back(p.cls);
    }
    EXPECT_EQ(classes, (std::vector<const RenderItemClass*>{&TextItem_class, &PathItem_class, &PathItem_class,
                                                            &TextStream_class, &RecordedPaths_class}))
        << "the fill before the stroke, no item for the empty builders";
    for (const Placed& p : got) {
        if (p.cls == &BoxItem_class)
            continue;
        bool moved = p.cls == &TextStream_class || p.cls == &RecordedPaths_class;
        EXPECT_EQ(p.dx, moved ? inch / 2 : inch) << "item of node type " << Umo_Node_getType(p.node);
        EXPECT_EQ(p.dy, moved ? -inch : -2 * inch) << "item of node type " << Umo_Node_getType(p.node);
        EXPECT_LT(p.box.x0, p.box.x1);
    }
    // The recorded paths keep their stored bounds; the stream spans both runs.
    for (const Placed& p : got) {
        if (p.cls == &RecordedPaths_class) {
            EXPECT_NEAR(p.box.x1, inch, 4);
            EXPECT_NEAR(p.box.y1, inch, 4);
        }
        if (p.cls == &TextStream_class) {
            EXPECT_GT(p.box.x1, inch);
        }
    }
}

TEST_F(FixedLayout, ADamagedStreamShowsNothing)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    Umo_Node* page = group(flow, {prop(UmoProp_display, UmoKw_inline),
                                  prop(UmoProp_position, UmoType_pair, 0, 0)});
    // A run of 300 UTF-16 characters announced, three bytes present.
    const std::uint8_t bytes[] = {1, 0x2C, 0x01, 0x41, 0x00};
    Umo_Node* raw = nullptr;
    ASSERT_EQ(Umo_Node_createRaw(doc, page, Umo_Insert_lastChild, &raw, bytes, sizeof bytes), 0u);
    held.push_back(raw);
    // A recorded path whose word count runs past its end.
    const std::uint32_t words[] = {1u << 15 | 9u << 23, 0, 5};
    Umo_Node* graphic = nullptr;
    ASSERT_EQ(Umo_Node_createGraphicItem(doc, page, Umo_Insert_lastChild, &graphic, words, 3, nullptr, 0), 0u);
    ASSERT_EQ(Umo_GraphicItem_adjustRef(doc, graphic, -1), 0u);
    held.push_back(graphic);
    ASSERT_EQ(layout(), 0u);
    for (const Placed& p : items()) {
        EXPECT_NE(p.cls, &TextStream_class);
    }
}

// Clip levels: a clip-path style node opens one, keyword 205 closes it. The
// page is handed over as a chain of records, the clipped paths in a record
// of their own with the clip, and the clip limits the page's extent. A path
// painted by gradient (mode 194) fills with the gradient of property 109
// over its own box.
TEST_F(FixedLayout, ClipLevelsSplitThePageAndLimitItsBounds)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    Umo_Gradient* gradient = nullptr;
    ASSERT_EQ(Umo_Gradient_create(&gradient, 2), 0u);
    gradient->kind = 0;
    gradient->geometry[0] = 0;
    gradient->geometry[2] = 0x10000;
    gradient->stops[0] = {0xFF0000FFu, 0};
    gradient->stops[1] = {0xFFFF0000u, 0x10000};
    Umo_Node* page = group(flow, {prop(UmoProp_display, UmoKw_inline),
                                  prop(UmoProp_position, UmoType_pair, inch, inch), prop(UmoProp_engine125, 194),
                                  prop(UmoProp_gradient, UmoType_gradient, reinterpret_cast<std::intptr_t>(gradient))});
    Heap_free(gradient);  // the rule holds a copy
    auto addPath = [&](Rect r) {
        GfxPath* path = nullptr;
        ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
        GfxRect g = r;
        ASSERT_EQ(GfxPath_addRect(path, &g), 0u);
        Umo_Node* n = nullptr;
        ASSERT_EQ(Umo_Node_createPath(doc, page, Umo_Insert_lastChild, &n, path), 0u);
        held.push_back(n);
    };
    auto addStyle = [&](Umo_PropertyValue v) {
        Umo_Node* n = nullptr;
        ASSERT_EQ(Umo_Node_createStyle(doc, page, Umo_Insert_lastChild, &n, &v), 0u);
        held.push_back(n);
    };
    addPath(Rect{0, -inch / 2, inch / 2, 0});
    GfxPath* clip = nullptr;
    ASSERT_EQ(GfxPath_create(&clip, 0x10000), 0u);
    GfxRect c{0, -inch, inch, 0};
    ASSERT_EQ(GfxPath_addRect(clip, &c), 0u);
    addStyle(Umo_PropertyValue{UmoProp_clipPath, UmoType_clipPath, 0, {reinterpret_cast<std::intptr_t>(clip), 0}});
    addPath(Rect{0, -4 * inch, 2 * inch, 0});  // reaches far below the clip
    addStyle(Umo_PropertyValue{UmoProp_clipPath, ClipValue_pop, 0, {0, 0}});
    addPath(Rect{0, -inch / 4, inch / 4, 0});
    ASSERT_EQ(layout(), 0u);

    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    std::vector<std::pair<bool, int>> records;  // clipped, path items
    for (Umo_Page* r = entry->page; r != nullptr; r = r->next) {
        int paths = 0;
        for (auto* it = static_cast<RenderItem*>(r->items); it != nullptr; it = it->next) {
            if (it->cls != &PathItem_class)
                continue;
            ++paths;
            const auto* item = reinterpret_cast<const PathItem*>(it);
            EXPECT_EQ(item->paint.kind, Paint_gradient) << "filled by the gradient";
        }
        records.push_back({r->clipChain != nullptr, paths});
    }
    EXPECT_EQ(records, (std::vector<std::pair<bool, int>>{{false, 1}, {true, 1}, {false, 1}}));
    EXPECT_GT(entry->page->rect.y0, -3 * inch) << "the clipped path does not stretch the page";
    Umo_PageList_release(entry, 0);
}

// Text frames: a block-level group inside fixed-layout content flows its
// text within its width at the current position. Anchored "bottom" its
// content ends at the position (the anchor line); with overflow "hidden" a
// frame lower than its content clips it to the frame.
TEST_F(FixedLayout, TextFramesFlowAtTheirPositionAndClipOrAnchor)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    Umo_Node* page = group(flow, {prop(UmoProp_display, UmoKw_inline), prop(UmoProp_position, UmoType_pair, 0, 0)});
    const char16_t words[] = u"Words that flow over more than one line of a narrow frame.";
    auto frame = [&](std::int32_t x, std::int32_t y, std::initializer_list<Umo_Property> props) {
        Umo_PropertyValue at{UmoProp_position, UmoType_pair, 0, {x, y}};
        Umo_Node* style = nullptr;
        EXPECT_EQ(Umo_Node_createStyle(doc, page, Umo_Insert_lastChild, &style, &at), 0u);
        held.push_back(style);
        Umo_Node* g = group(page, props);
        Umo_Node* text = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, g, Umo_Insert_lastChild, &text, words, std::char_traits<char16_t>::length(words)), 0u);
        held.push_back(text);
        return text;
    };
    Umo_Node* anchored = frame(inch, 2 * inch, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 2 * inch),
                                               prop(UmoProp_engine135, UmoKw_bottom)});
    Umo_Node* clipped = frame(4 * inch, 3 * inch, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, inch),
                                                  prop(UmoProp_height, UmoType_length, inch / 8),
                                                  prop(UmoProp_overflow, UmoKw_hidden)});
    ASSERT_EQ(layout(), 0u);

    Rect anchoredText, clippedText;
    LayoutRect_setEmpty(&anchoredText);
    LayoutRect_setEmpty(&clippedText);
    int anchoredLines = 0;
    std::vector<Rect> clips;
    for (const Placed& p : items()) {
        Rect r{p.box.x0 + p.dx, p.box.y0 + p.dy, p.box.x1 + p.dx, p.box.y1 + p.dy};
        if (p.cls == &TextItem_class && p.node == anchored) {
            LayoutRect_unite(&anchoredText, &r);
            ++anchoredLines;
        }
        if (p.cls == &TextItem_class && p.node == clipped)
            LayoutRect_unite(&clippedText, &r);
    }
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (it->cls == &ClipItem_class && reinterpret_cast<ClipItem*>(it)->kind == ClipItem_begin) {
            const Rect& c = reinterpret_cast<ClipItem*>(it)->rect;
            clips.push_back(Rect{c.x0 + it->dx, c.y0 + it->dy, c.x1 + it->dx, c.y1 + it->dy});
        }
    }
    std::int32_t pageBottom = entry->page->rect.y0;
    Umo_PageList_release(entry, 0);

    EXPECT_GE(anchoredLines, 2);
    EXPECT_GE(anchoredText.x0, inch);
    EXPECT_LE(anchoredText.x1, 3 * inch);
    // Anchored at its bottom: the text ends at the anchor line, above y -2.
    EXPECT_NEAR(anchoredText.y0, -2 * inch, inch / 16);
    EXPECT_GT(anchoredText.y1, -2 * inch + inch / 8);
    // Clipped: the frame is an eighth of an inch high from y -3 down.
    ASSERT_FALSE(clips.empty());
    bool frameClip = false;
    for (const Rect& c : clips)
        frameClip |= c.x0 == 4 * inch && c.x1 == 5 * inch && c.y1 == -3 * inch && c.y0 == -3 * inch - inch / 8;
    EXPECT_TRUE(frameClip);
    EXPECT_LT(clippedText.y0, -3 * inch - inch / 8) << "the text runs on below the frame";
    EXPECT_GE(pageBottom, -3 * inch - inch / 4) << "what is cut off does not stretch the page";
}

// Anchored objects of a line: each is built at its anchor and keeps the
// free space its wrap asks for: the whole band of its height (210), the
// plane right of its left edge (square, side 213); one in front (209) keeps
// nothing free and is drawn after everything, one behind (208) keeps
// nothing free either.
TEST_F(FixedLayout, AnchoredObjectsKeepTheirWrapRegionsFree)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    Umo_Node* line = group(flow, {prop(UmoProp_display, UmoKw_inline)});
    std::vector<Umo_Node*> paths;
    auto object = [&](std::uint32_t wrap, std::uint32_t side, std::uint32_t anchor, std::int32_t left,
                      std::int32_t top) {
        Umo_Node* g = group(line, {prop(UmoProp_display, UmoKw_inline), prop(UmoProp_engine139, wrap),
                                   prop(UmoProp_engine140, side), prop(UmoProp_engine141, anchor),
                                   prop(UmoProp_engine142, anchor), prop(UmoProp_left, UmoType_length, left),
                                   prop(UmoProp_top, UmoType_length, top),
                                   prop(UmoProp_width, UmoType_length, inch),
                                   prop(UmoProp_height, UmoType_length, inch / 2), colour(UmoProp_color, 0, 0, 200)});
        GfxPath* path = nullptr;
        ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
        GfxRect r{0, -inch / 2, inch, 0};
        ASSERT_EQ(GfxPath_addRect(path, &r), 0u);
        Umo_Node* n = nullptr;
        ASSERT_EQ(Umo_Node_createPath(doc, g, Umo_Insert_lastChild, &n, path), 0u);
        held.push_back(n);
        paths.push_back(n);
    };
    object(AnchorWrap_topBottom, 0, 216, inch / 2, inch);   // from the page: 1 to 1.5 inches down
    object(UmoKw_square, 213, 218, inch / 2, 0);             // from the line's point (1, -2)
    object(AnchorWrap_inFront, 0, 216, 0, 4 * inch);
    object(AnchorWrap_behind, 0, 216, 0, 5 * inch);
    object(UmoKw_bold, 0, 216, 0, 6 * inch);                 // not anchored: left alone
    ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);

    Umo_readLock(doc);
    LayoutContext* lc = LayoutContext_create(doc);
    ASSERT_NE(lc, nullptr);
    lc->engine = ctx;
    lc->items = ItemList_create();
    Rect area{0, FloatManager_planeMin, 6 * inch, 0};
    ASSERT_EQ(FloatManager_create(&area, &lc->floats), 0u);
    LayoutFlow f{};
    f.context = lc;
    f.document = doc;
    f.width = 6 * inch;
    LayoutRect_setEmpty(&f.contentBounds);
    LayoutBox* box = nullptr;
    ASSERT_EQ(LayoutBox_create(doc, &box, nullptr, line), 0u);
    EXPECT_EQ(Layout_anchoredObjects(&f, line, box, inch, -2 * inch), 0u);
    LayoutBox_release(box);
    Umo_readUnlock(doc);

    std::int32_t x0 = 0, x1 = 0, lower = 0;
    Layout_lineArea(lc->floats, 0, 6 * inch, -inch, inch / 10, &x0, &x1, &lower);
    EXPECT_EQ(x1 - x0, 0) << "no text beside a top-and-bottom object";
    Layout_lineArea(lc->floats, 0, 6 * inch, -inch - inch / 2, inch / 10, &x0, &x1, &lower);
    EXPECT_EQ(x1 - x0, 6 * inch) << "free again below it";
    Layout_lineArea(lc->floats, 0, 6 * inch, -2 * inch, inch / 10, &x0, &x1, &lower);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, inch + inch / 2) << "square, side 213: free only left of the object";
    for (std::int32_t y : {-4, -5, -6}) {
        Layout_lineArea(lc->floats, 0, 6 * inch, y * inch - inch / 10, inch / 10, &x0, &x1, &lower);
        EXPECT_EQ(x1 - x0, 6 * inch) << "nothing kept free at " << y;
    }
    // Items: four objects (not the fifth); the one in front comes last.
    std::vector<Umo_Node*> drawn;
    for (ItemLayer* l = lc->items->first; l != nullptr; l = l->next)
        for (RenderItem* it = l->first; it != nullptr; it = it->next)
            drawn.push_back(it->node);
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn.back(), paths[2]);
    EXPECT_LE(f.contentBounds.y0, -5 * inch - inch / 2);
    ItemList_freeItems(lc->items);
    ItemList_free(lc->items);
    FloatManager_free(lc->floats);
    LayoutContext_free(lc);
}

// ---------------------------------------------------------------------------
// Sub-documents and paths inside lines

TEST(ScaleToFit, KeepsTheProportions)
{
    std::int32_t w = 200 * inch, h = 50 * inch;
    GfxTransform t{};
    Layout_scaleToFit(100 * inch, &w, &h, &t);
    EXPECT_EQ(w, 100 * inch);
    EXPECT_EQ(h, 25 * inch);
    EXPECT_EQ(t.a, 0x8000);
    EXPECT_EQ(t.d, 0x8000);
    EXPECT_EQ(t.b, 0);
    w = 3 * inch;
    h = 1 * inch;
    Layout_scaleToFit(6 * inch, &w, &h, nullptr);
    EXPECT_EQ(w, 6 * inch);
    EXPECT_EQ(h, 2 * inch);
}

TEST_F(FixedLayout, SubDocumentsAndPathsTakeTheirPlaceInLines)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);

    // An inline frame without a size in the middle of a line.
    Umo_Node* p1 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* t1 = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, p1, Umo_Insert_lastChild, &t1, u"Before ", 7), 0u);
    held.push_back(t1);
    Umo_Node* frame = group(p1, {prop(UmoProp_display, UmoKw_inline)});
    Umo_Node* sub = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(doc, frame, Umo_Insert_lastChild, &sub, child, 0x10000, 0, 0, 0x10000, 0, 0,
                                         0, 0),
              0u);
    held.push_back(sub);
    // A frame five inches wide after text: it waits for the next line.
    Umo_Node* p2 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* t2 = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, p2, Umo_Insert_lastChild, &t2, u"Some words first", 16), 0u);
    held.push_back(t2);
    Umo_Node* wide = group(p2, {prop(UmoProp_display, UmoKw_inline), prop(UmoProp_width, UmoType_length, 5 * inch),
                                prop(UmoProp_height, UmoType_length, inch)});
    Umo_Node* sub2 = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(doc, wide, Umo_Insert_lastChild, &sub2, child, 0x10000, 0, 0, 0x10000, 0, 0,
                                         0, 0),
              0u);
    held.push_back(sub2);
    // A path of 1 by 0.5 inches after text.
    Umo_Node* p3 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* t3 = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, p3, Umo_Insert_lastChild, &t3, u"Path:", 5), 0u);
    held.push_back(t3);
    Umo_Node* drawing = group(p3, {prop(UmoProp_display, UmoKw_inline), prop(UmoProp_engine125, 196),
                                   colour(UmoProp_color, 0, 120, 0)});
    GfxPath* path = nullptr;
    ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
    GfxRect r{0, 0, inch, inch / 2};
    ASSERT_EQ(GfxPath_addRect(path, &r), 0u);
    Umo_Node* pathNode = nullptr;
    ASSERT_EQ(Umo_Node_createPath(doc, drawing, Umo_Insert_lastChild, &pathNode, path), 0u);
    held.push_back(pathNode);

    ASSERT_EQ(layout(), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    std::vector<const RenderItem*> holders, paths;
    const RenderItem* before = nullptr;
    const RenderItem* some = nullptr;
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (it->cls == &BoxItem_class && it->node != nullptr && Umo_Node_getType(it->node) == Umo_Node_subDocument)
            holders.push_back(it);
        if (it->cls == &PathItem_class)
            paths.push_back(it);
        if (it->cls == &TextItem_class && it->node == t1)
            before = it;
        if (it->cls == &TextItem_class && it->node == t2)
            some = it;
    }
    ASSERT_EQ(holders.size(), 2u);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(some, nullptr);
    // The default size, after the text, hidden.
    EXPECT_EQ(holders[0]->box.x1 - holders[0]->box.x0, SubDocument_defaultWidth);
    EXPECT_EQ(holders[0]->box.y1 - holders[0]->box.y0, SubDocument_defaultHeight);
    EXPECT_NE(holders[0]->flags & RenderItem_skip, 0u);
    EXPECT_GT(holders[0]->dx, before->dx);
    // The wide frame went below the text of its paragraph, at the line start.
    EXPECT_EQ(holders[1]->dx, some->dx);
    EXPECT_LT(holders[1]->dy, some->dy);
    // The page's record chain holds one record of kind 3 per frame, over
    // the placeholder's placed box.
    std::vector<const Umo_Page*> records;
    for (const Umo_Page* rec = entry->page->next; rec != nullptr; rec = rec->next)
        records.push_back(rec);
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i]->kind, Umo_Page_embeddedView);
        EXPECT_EQ(records[i]->document, doc);
        EXPECT_EQ(reinterpret_cast<Umo_SubDocumentNode*>(records[i]->items)->child, child);
        EXPECT_EQ(records[i]->items, holders[i]->node);
        EXPECT_EQ(records[i]->rect.x0, holders[i]->box.x0 + holders[i]->dx);
        EXPECT_EQ(records[i]->rect.y1, holders[i]->box.y1 + holders[i]->dy);
    }
    // The path's fill and stroke share one place after "Path:".
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0]->dx, paths[1]->dx);
    EXPECT_EQ(paths[0]->dy, paths[1]->dy);
    EXPECT_GT(paths[0]->dx, 0);
    Umo_PageList_release(entry, 0);
    Umo_Node_release(child, childRoot);
    Umo_Document_close(child);
}

// Object groups (the engine's display 173: img, object, iframe, embed)
// are handed to the line whole: an empty object is a box of its size; the
// drawings of an object (an image map's regions) lie over the object's box
// from its top-left corner (in a right-to-left line the object lies
// before the line's end) and take no room of their own; a document
// object shows only its document, waits for the next line when it does
// not fit, and lets nothing of its fallback through; an object that shows
// nothing of its own lets its fallback content flow.
TEST_F(FixedLayout, ObjectGroupsPlaceTheirOwnContentInTheLine)
{
    constexpr std::uint32_t objectDisplay = 173;
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
    auto text = [&](Umo_Node* parent, const std::u16string& s) {
        Umo_Node* t = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, s.c_str(), s.size()), 0u);
        held.push_back(t);
        return t;
    };
    auto path = [&](Umo_Node* parent, std::int32_t w, std::int32_t h) {
        GfxPath* p = nullptr;
        EXPECT_EQ(GfxPath_create(&p, 0x10000), 0u);
        GfxRect r{0, 0, w, h};
        EXPECT_EQ(GfxPath_addRect(p, &r), 0u);
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_createPath(doc, parent, Umo_Insert_lastChild, &n, p), 0u);
        held.push_back(n);
        return n;
    };
    auto subDocument = [&](Umo_Node* parent) {
        Umo_Node* sub = nullptr;
        EXPECT_EQ(Umo_Node_createSubDocument(doc, parent, Umo_Insert_lastChild, &sub, child, 0x10000, 0, 0, 0x10000,
                                             0, 0, 0, 0),
                  0u);
        held.push_back(sub);
        return sub;
    };

    // 1. An empty object of 1 by 0.5 inches between two words.
    Umo_Node* p1 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* a1 = text(p1, u"ab ");
    Umo_Node* empty = group(p1, {prop(UmoProp_display, objectDisplay), prop(UmoProp_width, UmoType_length, inch),
                                 prop(UmoProp_height, UmoType_length, inch / 2)});
    Umo_Node* b1 = text(p1, u"cd");
    // 2. An object of 2 by 1 inches holding only drawings: a region of 0.5
    // by 0.25 inches at its top-left corner and one over the whole object.
    Umo_Node* p2 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* a2 = text(p2, u"map ");
    Umo_Node* mapped = group(p2, {prop(UmoProp_display, objectDisplay), prop(UmoProp_width, UmoType_length, 2 * inch),
                                  prop(UmoProp_height, UmoType_length, inch)});
    Umo_Node* corner = group(mapped, {prop(UmoProp_display, UmoKw_inline), prop(UmoProp_engine125, 193)});
    Umo_Node* cornerPath = path(corner, inch / 2, inch / 4);
    Umo_Node* whole = group(mapped, {prop(UmoProp_display, UmoKw_inline), prop(UmoProp_engine125, 193)});
    Umo_Node* wholePath = path(whole, 2 * inch, inch);
    Umo_Node* b2 = text(p2, u"after");
    // 3. A document object five inches wide after words, with fallback text.
    Umo_Node* p3 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* a3 = text(p3, u"Some words first");
    Umo_Node* docObject = group(p3, {prop(UmoProp_display, objectDisplay),
                                     prop(UmoProp_width, UmoType_length, 5 * inch),
                                     prop(UmoProp_height, UmoType_length, inch)});
    Umo_Node* fallback3 = text(docObject, u"not shown");
    Umo_Node* sub3 = subDocument(docObject);
    // 4. An object that shows nothing of its own: its fallback flows.
    Umo_Node* p4 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* nothing = group(p4, {prop(UmoProp_display, objectDisplay)});
    Umo_Node* fallback4 = text(nothing, u"fallback");
    // 5. An object seven inches wide alone on its line overflows there.
    Umo_Node* p5 = group(flow, {prop(UmoProp_display, UmoKw_block)});
    Umo_Node* tooWide = group(p5, {prop(UmoProp_display, objectDisplay), prop(UmoProp_width, UmoType_length, 7 * inch),
                                   prop(UmoProp_height, UmoType_length, inch / 4)});
    Umo_Node* sub5 = subDocument(tooWide);
    // 6. In a right-to-left paragraph, an object of 2 by 1 inches with a
    // region over its whole box lies before the line's end.
    Umo_Node* p6 = group(flow, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_direction, UmoKw_rtl)});
    Umo_Node* mapped6 = group(p6, {prop(UmoProp_display, objectDisplay), prop(UmoProp_width, UmoType_length, 2 * inch),
                                   prop(UmoProp_height, UmoType_length, inch)});
    Umo_Node* region6 = group(mapped6, {prop(UmoProp_display, UmoKw_inline), prop(UmoProp_engine125, 193)});
    Umo_Node* regionPath6 = path(region6, 2 * inch, inch);

    ASSERT_EQ(layout(), 0u);
    std::vector<Placed> got = items();
    auto find = [&](Umo_Node* node, const RenderItemClass* cls) -> const Placed* {
        for (const Placed& p : got)
            if (p.node == node && p.cls == cls)
                return &p;
        return nullptr;
    };
    auto placedBox = [](const Placed* p) {
        return Rect{p->box.x0 + p->dx, p->box.y0 + p->dy, p->box.x1 + p->dx, p->box.y1 + p->dy};
    };

    const Placed* ab = find(a1, &TextItem_class);
    const Placed* box = find(empty, &BoxItem_class);
    const Placed* cd = find(b1, &TextItem_class);
    ASSERT_TRUE(ab != nullptr && box != nullptr && cd != nullptr);
    Rect r = placedBox(box);
    EXPECT_EQ(r.x1 - r.x0, inch);
    EXPECT_EQ(r.y1 - r.y0, inch / 2);
    EXPECT_GT(r.x0, ab->dx);
    EXPECT_GE(cd->dx, r.x1) << "the empty box takes its width in the line";

    const Placed* mapText = find(a2, &TextItem_class);
    const Placed* cornerItem = find(cornerPath, &PathItem_class);
    const Placed* wholeItem = find(wholePath, &PathItem_class);
    const Placed* after = find(b2, &TextItem_class);
    ASSERT_TRUE(mapText != nullptr && cornerItem != nullptr && wholeItem != nullptr && after != nullptr);
    Rect c = placedBox(cornerItem), w = placedBox(wholeItem);
    EXPECT_EQ(w.x1 - w.x0, 2 * inch);
    EXPECT_EQ(w.y1 - w.y0, inch);
    EXPECT_EQ(w.y1, after->dy + inch) << "the object stands on the baseline";
    EXPECT_EQ(c.x0, w.x0) << "regions start at the object's left edge";
    EXPECT_EQ(c.y1, w.y1) << "and run down from its top";
    EXPECT_EQ(c.x1 - c.x0, inch / 2);
    EXPECT_EQ(c.y1 - c.y0, inch / 4);
    EXPECT_EQ(after->dx, w.x0) << "drawings take no room in the line";
    EXPECT_EQ(find(corner, &PathItem_class), nullptr);

    const Placed* some = find(a3, &TextItem_class);
    const Placed* holder3 = find(sub3, &BoxItem_class);
    ASSERT_TRUE(some != nullptr && holder3 != nullptr);
    EXPECT_EQ(holder3->dx, some->dx) << "the wide document object went to the next line's start";
    EXPECT_LT(holder3->dy, some->dy);
    EXPECT_EQ(find(fallback3, &TextItem_class), nullptr) << "a document object hides its fallback";

    EXPECT_NE(find(fallback4, &TextItem_class), nullptr) << "an object showing nothing lets its fallback flow";

    const Placed* holder5 = find(sub5, &BoxItem_class);
    ASSERT_NE(holder5, nullptr);
    EXPECT_EQ(holder5->box.x1 - holder5->box.x0, 7 * inch) << "alone on its line, it is placed and overflows";

    const Placed* region = find(regionPath6, &PathItem_class);
    ASSERT_NE(region, nullptr);
    Rect rr = placedBox(region);
    EXPECT_EQ(rr.x1, 6 * inch) << "a right-to-left line's object ends at the line's end";
    EXPECT_EQ(rr.x1 - rr.x0, 2 * inch);

    // Every failed allocation ends the pass with an error and leaks nothing;
    // the next pass places the same items.
    long failed = AllocFailure_loop(
        [&] {
            Umo_readLock(doc);
            ErrorNumber e = Layout_document(doc);
            Umo_readUnlock(doc);
            return e;
        },
        [](const AllocFailureStep& step) {
            if (step.injected) {
                EXPECT_NE(step.error, 0u) << "allocation " << step.n;
            }
        });
    EXPECT_GT(failed, 10);
    ASSERT_EQ(layout(), 0u);
    std::vector<Placed> again = items();
    ASSERT_EQ(again.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(again[i].cls, got[i].cls);
        EXPECT_EQ(again[i].node, got[i].node);
    }

    Umo_Node_release(child, childRoot);
    Umo_Document_close(child);
}

// A sub-document inside fixed-layout content: a record of kind 3 whose
// top-left corner is the position, sized by its style, with a hidden
// placeholder that keeps the record in step when the content moves.
TEST_F(FixedLayout, SubDocumentsSitAtTheirPositionInFixedContent)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
    Umo_Node* page = group(flow, {prop(UmoProp_display, UmoKw_inline),
                                  prop(UmoProp_position, UmoType_pair, 1 * inch, 2 * inch),
                                  prop(UmoProp_width, UmoType_length, 3 * inch),
                                  prop(UmoProp_height, UmoType_length, inch)});
    Umo_Node* sub = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(doc, page, Umo_Insert_lastChild, &sub, child, 0x10000, 0, 0, 0x10000, 0, 0,
                                         0, 0),
              0u);
    held.push_back(sub);
    ASSERT_EQ(layout(), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    const RenderItem* holder = nullptr;
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next)
        if (it->node == sub && it->cls == &BoxItem_class)
            holder = it;
    const Umo_Page* record = nullptr;
    for (const Umo_Page* rec = entry->page->next; rec != nullptr; rec = rec->next)
        if (rec->kind == Umo_Page_embeddedView && rec->items == sub)
            record = rec;
    // Checked with the page released (a failed check must not keep its lock).
    bool found = holder != nullptr && record != nullptr;
    std::uint32_t hidden = found ? holder->flags & RenderItem_skip : 0;
    Rect rect = found ? record->rect : Rect{};
    Rect placed = found ? Rect{holder->box.x0 + holder->dx, holder->box.y0 + holder->dy, 0, 0} : Rect{};
    Umo_PageList_release(entry, 0);
    // The frame walk gives the child's pages at the frame's corner, moved by
    // the view's offsets once the frame's page is scrolled.
    struct Seen {
        Umo_Document* child;
        std::vector<RectPoint> at;
    } seen{child, {}};
    auto visit = [](Umo_Document* d, const Umo_FramePlace* place, void* data, int*) -> ErrorNumber {
        auto* s = static_cast<Seen*>(data);
        if (d == s->child)
            s->at.push_back(place->origin);
        return Err_none;
    };
    EXPECT_EQ(Umo_Document_walkFrames(visit, &seen, doc), 0u);
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    Umo_Node_subDocumentPayload(sub)->yOffset = inch / 2;  // the page pulled half an inch up
    Umo_writeUnlock(doc);
    EXPECT_EQ(Umo_Document_walkFrames(visit, &seen, doc), 0u);
    ASSERT_EQ(seen.at.size(), 2u);
    EXPECT_EQ(seen.at[0].x, inch);
    EXPECT_EQ(seen.at[0].y, -2 * inch);
    EXPECT_EQ(seen.at[1].x, inch);
    EXPECT_EQ(seen.at[1].y, -2 * inch + inch / 2);
    Umo_Node_release(child, childRoot);
    Umo_Document_close(child);
    ASSERT_TRUE(found) << "a placeholder and a record for the sub-document";
    EXPECT_NE(hidden, 0u);
    EXPECT_EQ(rect.x0, inch);
    EXPECT_EQ(rect.y1, -2 * inch);
    EXPECT_EQ(rect.x1 - rect.x0, 3 * inch);
    EXPECT_EQ(rect.y1 - rect.y0, inch);
    EXPECT_EQ(rect.x0, placed.x0);
    EXPECT_EQ(rect.y0, placed.y0);
}

// Text of fixed-layout content stands at its point (the group's position)
// shifted by text-align (center: half its width back, right: its width back)
// and vertical-align (top: its box's top at the point, bottom: its bottom,
// middle: midway between them); a page-number field
// (engine property 123) shows its page's number in the field's counting
// style, in characters the item owns.
TEST_F(FixedLayout, TextAlignsToItsPointAndPageNumberFieldsShowTheirPage)
{
    Umo_Node* flow = group(root, {prop(UmoProp_display, UmoKw_block), prop(UmoProp_width, UmoType_length, 6 * inch)});
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    struct Case {
        const char16_t* text;
        std::uint32_t align, valign, field;
    } cases[] = {
        {u"plain", 0, 0, 0},
        {u"centred", UmoKw_center, 0, 0},
        {u"right", UmoKw_right, 0, 0},
        {u"top", 0, UmoKw_top, 0},
        {u"middle", 0, UmoKw_middle, 0},
        {u"bottom", 0, UmoKw_bottom, 0},
        {u"ignored", 0, 0, UmoKw_upperRoman},
    };
    std::vector<Umo_Node*> texts;
    for (const Case& c : cases) {
        std::vector<Umo_Property> props = {prop(UmoProp_display, UmoKw_inline),
                                           prop(UmoProp_position, UmoType_pair, 1 * inch, 2 * inch)};
        if (c.align != 0)
            props.push_back(prop(UmoProp_textAlign, static_cast<std::uint16_t>(c.align)));
        if (c.valign != 0)
            props.push_back(prop(UmoProp_verticalAlign, static_cast<std::uint16_t>(c.valign)));
        if (c.field != 0)
            props.push_back(prop(UmoProp_engine123, static_cast<std::uint16_t>(c.field)));
        Umo_Node* g = nullptr;
        ASSERT_EQ(Umo_Node_create(doc, flow, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        Umo_Rule* rule = nullptr;
        ASSERT_EQ(Umo_Rule_create(&rule), 0u);
        for (const Umo_Property& p : props) {
            int changed = 0;
            ASSERT_EQ(Umo_Rule_setProperty(rule, &p, &changed), 0u);
        }
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        ASSERT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
        Umo_Node* t = nullptr;
        ASSERT_EQ(Umo_Node_createText(doc, g, Umo_Insert_lastChild, &t, c.text,
                                      static_cast<std::uint32_t>(std::u16string(c.text).size())), 0u);
        held.push_back(t);
        texts.push_back(t);
    }
    ASSERT_EQ(layout(), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    std::vector<const TextItem*> found(texts.size(), nullptr);
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next)
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (it->cls == &TextItem_class && it->node == texts[i])
                found[i] = reinterpret_cast<const TextItem*>(it);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        const TextItem* t = found[i];
        ASSERT_NE(t, nullptr);
        const Rect& b = t->header.box;
        const std::int32_t width = b.x1 - b.x0;
        EXPECT_GT(width, 0);
        EXPECT_EQ(b.x0, 0);
        EXPECT_NE(t->header.flags & ItemFlag_sharedStyle, 0u);
        const Case& c = cases[i];
        const std::int32_t dx = c.align == UmoKw_center ? inch - width / 2 : c.align == UmoKw_right ? inch - width : inch;
        const std::int32_t dy = c.valign == UmoKw_top      ? -2 * inch - b.y1
                                : c.valign == UmoKw_bottom ? -2 * inch - b.y0
                                : c.valign == UmoKw_middle ? -2 * inch - (b.y0 + b.y1) / 2
                                                           : -2 * inch;
        EXPECT_EQ(t->header.dx, dx);
        EXPECT_EQ(t->header.dy, dy);
        if (c.field != 0) {
            EXPECT_EQ(std::u16string(t->text, t->length), u"I") << "the first page, in upper-case roman numerals";
            EXPECT_NE(t->header.flags & ItemFlag_ownsChars, 0u);
        } else {
            EXPECT_EQ(std::u16string(t->text, t->length), c.text);
        }
    }
    Umo_PageList_release(entry, 0);
}
