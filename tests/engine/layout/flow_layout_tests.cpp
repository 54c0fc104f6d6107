// The layout pass over hand-built documents: lines, breaks, margins, lists,
// preformatted text with tabs, right-to-left runs, pages of paged flows with
// floats and clipping blocks across their page breaks, positioned style nodes, the
// stack guard and relayout, checked by numbers and by golden text dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/document/umo_event.h"
#include "engine/document/umo_gradient.h"
#include "engine/layout/layout.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/float_pages.h"
#include "engine/layout/layout_dump.h"
#include "engine/layout/embedded.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/gradient_paint.h"
#include "engine/layout/item_list.h"
#include "engine/layout/text_style.h"
#include "engine/render/renderer.h"
#include "graphics/bitmap.h"
#include "graphics/surface.h"
#include "graphics/transform.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/name_dict.h"
#include "tests/engine/layout/layout_suite.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"
#include "runtime/event.h"

namespace {

constexpr std::int32_t inch = 0x10000;
constexpr std::int32_t pt(double points)
{
    return static_cast<std::int32_t>(points * inch / 72 + 0.5);
}

// One declaration of a test style.
struct Decl {
    std::uint32_t id;
    std::uint16_t type;
    std::intptr_t value;
};
Decl kw(std::uint32_t id, std::uint32_t keyword)
{
    return Decl{id, static_cast<std::uint16_t>(keyword), 0};
}
Decl len(std::uint32_t id, std::int32_t length)
{
    return Decl{id, UmoType_length, length};
}
Decl colour(std::uint32_t id, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return Decl{id, UmoType_colour, static_cast<std::intptr_t>(r | g << 8 | b << 16 | 0xFFu << 24)};
}

constexpr char k_suiteName[] = "layout";

class LayoutPass : public layouttest::DocumentSuite<k_suiteName> {
protected:
    // A flow of the box over the context (which gets the document's layout
    // cache), 3 inches wide; paged: in pages 2 inches high, else one
    // continuous page.
    LayoutFlow flowOf(LayoutContext* context, LayoutBox* box, int paged)
    {
        context->layoutCache = LayoutCache_get(doc);
        LayoutFlow fl{};
        fl.context = context;
        fl.document = doc;
        fl.cache = static_cast<LayoutCache*>(context->layoutCache);
        fl.flowBox = box;
        fl.width = 3 * inch;
        fl.height = paged != 0 ? 2 * inch : 0;
        fl.paged = paged;
        LayoutRect_setEmpty(&fl.contentBounds);
        return fl;
    }

    // A group under parent with the declarations as its style attribute.
    Umo_Node* group(Umo_Node* parent, std::initializer_list<Decl> decls)
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        if (decls.size() == 0)
            return g;
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        for (const Decl& d : decls) {
            Umo_Property p{};
            Umo_Property_setValue(&p, d.id, d.type, d.value);
            EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        }
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
        return g;
    }
    // A block (display block) with further declarations.
    Umo_Node* block(Umo_Node* parent, std::initializer_list<Decl> decls = {})
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        for (const Decl& d : decls) {
            Umo_Property q{};
            Umo_Property_setValue(&q, d.id, d.type, d.value);
            int changed = 0;
            EXPECT_EQ(Umo_Rule_setProperty(rule, &q, &changed), 0u);
        }
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
        return g;
    }
    // The flow: a block of the page width (inches) in DejaVu Sans, 12 points.
    Umo_Node* flow(double width, std::initializer_list<Decl> more = {})
    {
        Umo_Node* f = block(root, more);
        setFamily(f, u"DejaVu Sans");
        setProp(f, len(UmoProp_width, static_cast<std::int32_t>(width * inch)));
        setProp(f, len(UmoProp_fontSize, pt(12)));
        return f;
    }
    void setProp(Umo_Node* g, const Decl& d)
    {
        Umo_Property p{};
        Umo_Property_setValue(&p, d.id, d.type, d.value);
        putProperty(g, &p);
    }
    // Engine property 110: line spacing {mode, value} (value 16.16).
    void setLineSpacing(Umo_Node* g, std::int32_t mode, std::int32_t value)
    {
        Umo_LineSpacing* spacing = nullptr;
        ASSERT_EQ(Umo_Property_newLineSpacing(&spacing, mode, value, 0), 0u);
        Umo_Property p{};
        Umo_Property_setLineSpacing(&p, spacing);
        putProperty(g, &p);
        Umo_LineSpacing_free(spacing);  // the rule keeps a copy
    }
    // Sets the property in the group's rule slot 2, made when it has none.
    void putProperty(Umo_Node* g, Umo_Property* p)
    {
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Group_copyRuleSlot(doc, g, 2, &rule), 0u);
        if (rule == nullptr) {
            EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        }
        int changed = 0;
        EXPECT_EQ(Umo_Rule_setProperty(rule, p, &changed), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
    }
    // Runs body(flowBox) with the sheets prepared under the read lock and the
    // boxes of the root and of the flow f made. A failed assertion leaves the
    // body, and the boxes, the sheets and the lock are still given back.
    template <class Body>
    void withFlowBox(Umo_Node* f, Body body)
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        LayoutBox* rootBox = nullptr;
        LayoutBox* flowBox = nullptr;
        [&] {
            int changed = 0;
            ASSERT_EQ(LayoutStyles_prepare(doc, &changed), 0u);
            ASSERT_EQ(LayoutBox_create(doc, &rootBox, nullptr, root), 0u);
            ASSERT_EQ(LayoutBox_create(doc, &flowBox, rootBox, f), 0u);
            body(flowBox);
        }();
        LayoutBox_release(flowBox);
        LayoutBox_release(rootBox);
        LayoutStyles_release(doc);
        Umo_readUnlock(doc);
    }
    void setFamily(Umo_Node* g, const char16_t* family)
    {
        EXPECT_EQ(Umo_Group_setRuleProperty(doc, g, UmoProp_fontFamily, family), 0u);
    }
    Umo_Node* text(Umo_Node* parent, const std::u16string& s)
    {
        Umo_Node* t = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, s.data(),
                                      static_cast<std::uint32_t>(s.size())),
                  0u);
        held.push_back(t);
        return t;
    }

    ErrorNumber layout()
    {
        EXPECT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        return e;
    }
    std::string dump()
    {
        std::string out;
        EXPECT_EQ(LayoutDump_write(
                      doc,
                      [](void* data, const char* line, std::size_t n) {
                          static_cast<std::string*>(data)->append(line, n).push_back('\n');
                      },
                      &out),
                  0u);
        return out;
    }

    struct Run {
        std::u16string text;
        std::int32_t x, y, width;
    };
    // The text items of a page in drawing order.
    std::vector<Run> runs(std::int32_t page = 0, std::int32_t sub = 0, Rect* rect = nullptr)
    {
        std::vector<Run> out;
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, page, sub, 0), 0u);
        if (entry == nullptr)
            return out;
        if (rect != nullptr)
            *rect = entry->page->rect;
        for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (!LayoutItem_is(it, &TextItem_class))
                continue;
            auto* t = reinterpret_cast<TextItem*>(it);
            out.push_back(Run{std::u16string(t->text, t->length), it->dx, it->dy, it->box.x1 - it->box.x0});
        }
        Umo_PageList_release(entry, 0);
        return out;
    }
    std::int32_t pageCount()
    {
        std::int32_t n = 0;
        (void)Umo_PageList_count(doc, &n);
        return n;
    }
    // Compares the dump with testdata/layout/NAME.txt (rewritten with NIMBO_UPDATE_GOLDENS=1).
    void expectGolden(const std::string& name)
    {
        std::string got = dump();
        std::string path = "testdata/layout/" + name + ".txt";
        const char* update = std::getenv("NIMBO_UPDATE_GOLDENS");
        if (update != nullptr && std::string(update) == "1") {
            std::filesystem::create_directories("testdata/layout");
            std::ofstream(path) << got;
            return;
        }
        std::ifstream in(path);
        ASSERT_TRUE(in.good()) << "missing golden " << path << "; got:\n" << got;
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(got, want.str()) << "golden " << path;
    }

};

TEST_F(LayoutPass, ParagraphsWrapAtWordsIntoLinesDownTheContinuousPage)
{
    Umo_Node* f = flow(2.5);
    text(block(f), u"The quick brown fox jumps over the lazy dog and keeps running far away.");
    text(block(f), u"Second paragraph.");
    ASSERT_EQ(layout(), 0u);
    Rect rect{};
    std::vector<Run> r = runs(0, 0, &rect);
    ASSERT_GE(r.size(), 3u);
    // Every line fits the page and starts at its left edge; lines go down.
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].x, 0);
        EXPECT_LE(r[i].width, static_cast<std::int32_t>(2.5 * inch)) << i;
        if (i > 0) {
            EXPECT_LT(r[i].y, r[i - 1].y);
        }
    }
    // No word is cut: the lines put back together give the text.
    std::u16string joined;
    for (std::size_t i = 0; i + 1 < r.size(); ++i)
        joined += r[i].text + u" ";
    EXPECT_EQ(joined, u"The quick brown fox jumps over the lazy dog and keeps running far away. ");
    EXPECT_EQ(r.back().text, u"Second paragraph.");
    // The continuous page is as wide as the flow and ends below the last line.
    EXPECT_EQ(rect.x1, static_cast<std::int32_t>(2.5 * inch));
    EXPECT_EQ(rect.y1, 0);
    EXPECT_LT(rect.y0, r.back().y);
    expectGolden("paragraphs");
}

TEST_F(LayoutPass, WordsBreakAtTheLastOpportunityAndALongWordOverflowsOnlyAnEmptyLine)
{
    // Room for about five characters: "abc def" breaks after "abc".
    Umo_Node* f = flow(0.45);
    text(block(f), u"abc def");
    // A word longer than the line is placed whole on an empty line...
    text(block(f), u"Incomprehensibilities");
    // ...and moves to the next line when the line is partly used.
    text(block(f), u"ab Incomprehensibilities");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].text, u"abc");
    EXPECT_EQ(r[1].text, u"def");
    EXPECT_EQ(r[2].text, u"Incomprehensibilities");
    EXPECT_GT(r[2].width, static_cast<std::int32_t>(0.45 * inch));
    EXPECT_EQ(r[3].text, u"ab");
    EXPECT_EQ(r[4].text, u"Incomprehensibilities");
    EXPECT_LT(r[4].y, r[3].y);
}

// Text placed on a line opened by hand, given a width narrower than the
// line: the line's end is pulled in to it, in either direction; a wider
// width leaves the line as it is.
TEST_F(LayoutPass, TextGivenANarrowerWidthPullsTheLinesEndInToIt)
{
    struct Case {
        const char* id;
        std::uint32_t direction;
        std::int32_t start, lineWidth, given;
        std::int32_t limit;  // the line's end the text keeps within
    };
    const Case cases[] = {
        {"ltr_narrower", UmoKw_ltr, inch / 2, 3 * inch, inch, inch / 2 + inch},
        {"rtl_narrower", UmoKw_rtl, inch / 2, 3 * inch, inch, inch / 2 + inch},
        {"ltr_wider_changes_nothing", UmoKw_ltr, inch / 2, inch, 3 * inch, inch / 2 + inch},
        {"rtl_wider_changes_nothing", UmoKw_rtl, inch / 2, inch, 3 * inch, inch / 2 + inch},
    };
    const std::u16string words = u"aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll mmm nnn ooo ppp";
    std::vector<Umo_Node*> blocks;
    Umo_Node* f = flow(4);
    for (const Case& c : cases) {
        Umo_Node* b = block(f, {kw(UmoProp_direction, c.direction)});
        text(b, words);
        blocks.push_back(b);
    }
    withFlowBox(f, [&](LayoutBox* flowBox) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.id);
            LayoutBox* box = nullptr;
            ASSERT_EQ(LayoutBox_create(doc, &box, flowBox, blocks[i]), 0u);
            LayoutContext* lc = LayoutContext_create(doc);
            ASSERT_NE(lc, nullptr);
            LayoutFlow fl = flowOf(lc, box, 0);
            InlineCursor* cursor = nullptr;
            ASSERT_EQ(InlineCursor_create(&cursor, lc, blocks[i], box, 0), 0u);
            ItemList* line = ItemList_create();
            ASSERT_NE(line, nullptr);
            ASSERT_EQ(Line_open(&fl, cursor, line, c.start, c.lineWidth, 4 * inch, c.direction), 0u);
            InlineEntry e{};
            ASSERT_EQ(InlineCursor_next(cursor, &e), 0u);
            ASSERT_NE(e.node, nullptr);
            bool atStart = true, tabPending = false;
            int consumed = 0;
            ErrorNumber r = Line_placeItem(&fl, cursor, c.start, 4 * inch, &e, c.given, &atStart, &tabPending,
                                           UmoKw_normal, &consumed);
            EXPECT_EQ(Line_close(&fl, r), Layout_lineFull);
            EXPECT_EQ(consumed, 1);
            // One run of whole words, within the narrower of the two widths.
            std::vector<TextItem*> placed;
            for (ItemLayer* layer = line->first; layer != nullptr; layer = layer->next)
                for (RenderItem* it = layer->first; it != nullptr; it = it->next)
                    if (LayoutItem_is(it, &TextItem_class))
                        placed.push_back(reinterpret_cast<TextItem*>(it));
            ASSERT_EQ(placed.size(), 1u);
            RenderItem* it = &placed[0]->header;
            std::u16string shown(placed[0]->text, placed[0]->length);
            EXPECT_EQ(words.substr(0, shown.size()), shown);
            EXPECT_GE(shown.size(), 7u);
            EXPECT_LT(shown.size(), 15u);
            EXPECT_GE(it->dx, c.start);
            EXPECT_LE(it->dx + it->box.x1 - it->box.x0, c.limit);
            if (c.direction == UmoKw_rtl) {
                EXPECT_EQ(it->dx + it->box.x1 - it->box.x0, c.limit) << "right-to-left text starts at the line's end";
            } else {
                EXPECT_EQ(it->dx, c.start);
            }
            ItemList_freeItems(line);
            ItemList_free(line);
            InlineCursor_destroy(cursor);
            LayoutContext_free(lc);
            LayoutBox_release(box);
        }
    });
}

// Text is measured a step of 500 characters at a time. A line holding more
// than a step, whose step ends inside a word, still breaks only between
// words: for every line width around the width of the first step, each
// line holds whole words.
TEST_F(LayoutPass, ALineOfMoreThanAStepOfTextBreaksOnlyBetweenWords)
{
    // Seven characters a word: the 500th character lies inside a word.
    std::u16string words;
    for (int i = 0; i < 143; ++i)
        words += u"abcdef ";
    // The width of the first 500 characters on their own.
    text(block(flow(200)), words.substr(0, 500));
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> first = runs();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].text.size(), 500u);
    for (int step = -2; step <= 12; ++step) {
        SCOPED_TRACE(step);
        closeDocument();
        makeDocument();
        double width = static_cast<double>(first[0].width) / inch + step / 100.0;
        text(block(flow(width)), words);
        ASSERT_EQ(layout(), 0u);
        // The runs of each line, joined from left to right.
        std::map<std::int32_t, std::vector<Run>, std::greater<>> lines;
        for (const Run& r : runs())
            lines[r.y].push_back(r);
        ASSERT_GE(lines.size(), 2u);
        std::u16string all;
        for (auto& [y, line] : lines) {
            std::sort(line.begin(), line.end(), [](const Run& a, const Run& b) { return a.x < b.x; });
            std::u16string joined;
            for (const Run& r : line)
                joined += r.text;
            while (!joined.empty() && joined.back() == u' ')
                joined.pop_back();
            std::u16string want;
            while (want.size() < joined.size())
                want += want.empty() ? u"abcdef" : u" abcdef";
            EXPECT_EQ(joined, want) << "a line of " << joined.size() << " characters";
            all += joined + u" ";
        }
        EXPECT_EQ(all, words);
    }
}

TEST_F(LayoutPass, AdjoiningMarginsCollapseToTheLargerAndABorderBetweenThemKeepsBoth)
{
    // "First", then a block with a top margin of 12 points whose first
    // child has one of 20 points: the gap below "First" grows by the larger
    // margin, or by both and the border when the outer block has a top border.
    auto gapBetween = [&](int mode) {
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(4);
        text(block(f), u"First");
        Umo_Node* outer = mode == 2 ? block(f, {len(UmoProp_marginTop, pt(12)), kw(UmoProp_borderTopStyle, UmoKw_solid),
                                                len(UmoProp_borderTopWidth, pt(1))})
                          : mode == 1 ? block(f, {len(UmoProp_marginTop, pt(12))})
                                      : block(f);
        text(mode == 0 ? outer : block(outer, {len(UmoProp_marginTop, pt(20))}), u"Second");
        EXPECT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        EXPECT_EQ(r.size(), 2u);
        return r.size() == 2 ? r[0].y - r[1].y : 0;
    };
    std::int32_t lineStep = gapBetween(0);
    EXPECT_NEAR(gapBetween(1) - lineStep, pt(20), 2);
    EXPECT_NEAR(gapBetween(2) - lineStep, pt(12) + pt(1) + pt(20), 3);
    // Sibling margins of 12 and 20 points collapse to 20.
    closeDocument();
    makeDocument();
    Umo_Node* f = flow(4);
    text(block(f, {len(UmoProp_marginBottom, pt(12))}), u"First");
    text(block(f, {len(UmoProp_marginTop, pt(20))}), u"Second");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0].y - r[1].y - lineStep, pt(20), 2);
}

TEST_F(LayoutPass, ANegativeMarginCollapsesWithThePositiveOnesAndPullsTheBlockUp)
{
    // "First" with a bottom margin, then "Second" with a top margin: the gap
    // beyond a line step is the largest positive margin plus the most
    // negative one.
    auto gapBetween = [&](std::int32_t bottom, std::int32_t top) {
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(4);
        text(block(f, {len(UmoProp_marginBottom, bottom)}), u"First");
        text(block(f, {len(UmoProp_marginTop, top)}), u"Second");
        EXPECT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        EXPECT_EQ(r.size(), 2u);
        return r.size() == 2 ? r[0].y - r[1].y : 0;
    };
    const std::int32_t lineStep = gapBetween(0, 0);
    const struct {
        std::int32_t bottom, top, gap;
    } cases[] = {
        {0, -pt(6), -pt(6)},        // pulled up over "First"
        {pt(12), -pt(5), pt(7)},     // one of each: their sum
        {-pt(3), -pt(8), -pt(8)},   // two negative: the most negative
        {pt(4), pt(10), pt(10)},     // two positive: the larger, as before
    };
    for (const auto& c : cases)
        EXPECT_NEAR(gapBetween(c.bottom, c.top) - lineStep, c.gap, 2) << c.bottom << " " << c.top;
}

// "A", a block in between and "B": how far B's line stands below where it
// would stand right after A's. An empty block lets the margins around it
// collapse through it with its own (its edges keep them apart); a given
// height ends the margins pending inside the box, its own top margin and
// its last child's bottom margin alike, and its bottom margin follows it.
TEST_F(LayoutPass, MarginsCollapseThroughAnEmptyBlockAndEndAtAGivenHeight)
{
    struct Case {
        const char* name;
        std::int32_t aBottom, bTop;       // the margins of A and B
        std::int32_t top, bottom, height; // the block between them
        std::int32_t border;              // its top border
        std::int32_t childBottom;         // a child "x" inside it with this bottom margin, or -1
        std::int32_t gap;                 // B below A's line
    } cases[] = {
        {"empty", pt(40), pt(10), 0, 0, 0, 0, -1, pt(40)},
        {"empty with margins", pt(10), pt(10), pt(30), pt(30), 0, 0, -1, pt(30)},
        {"empty with a top border", pt(20), pt(20), 0, 0, 0, pt(1), -1, pt(20) + pt(1) + pt(20)},
        {"height and top margin", 0, 0, inch / 2, 0, inch, 0, -1, inch / 2 + inch},
        {"height and bottom margin", 0, 0, 0, inch / 2, inch, 0, -1, inch + inch / 2},
        {"height and a child's bottom margin", 0, 0, inch / 4, inch / 4, inch, 0, inch / 2, inch / 4 + inch + inch / 4},
    };
    auto build = [&](const Case* c) {
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(4);
        text(block(f, {len(UmoProp_marginTop, 0), len(UmoProp_marginBottom, c != nullptr ? c->aBottom : 0)}), u"A");
        if (c != nullptr) {
            Umo_Node* mid = block(f, {len(UmoProp_marginTop, c->top), len(UmoProp_marginBottom, c->bottom)});
            if (c->height != 0)
                setProp(mid, len(UmoProp_height, c->height));
            if (c->border != 0) {
                setProp(mid, kw(UmoProp_borderTopStyle, UmoKw_solid));
                setProp(mid, len(UmoProp_borderTopWidth, c->border));
            }
            if (c->childBottom >= 0)
                text(block(mid, {len(UmoProp_marginTop, 0), len(UmoProp_marginBottom, c->childBottom)}), u"x");
        }
        text(block(f, {len(UmoProp_marginTop, c != nullptr ? c->bTop : 0), len(UmoProp_marginBottom, 0)}), u"B");
        EXPECT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        EXPECT_GE(r.size(), 2u);
        return r.size() >= 2 ? r.front().y - r.back().y : 0;
    };
    const std::int32_t lineStep = build(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(build(&c) - lineStep, c.gap, 3);
    }
}

TEST_F(LayoutPass, NestedListsHangTheirMarkersAndCountInsideEachList)
{
    Umo_Node* f = flow(4);
    Umo_Node* list = block(f, {kw(UmoProp_counterReset, UmoKw_listItem), len(UmoProp_marginLeft, pt(30))});
    for (const char16_t* item : {u"Apples", u"Pears"}) {
        Umo_Node* li = block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal),
                                    kw(UmoProp_listStylePosition, UmoKw_outside)});
        text(li, item);
    }
    Umo_Node* inner = block(list, {kw(UmoProp_counterReset, UmoKw_listItem), len(UmoProp_marginLeft, pt(30))});
    Umo_Node* li = block(inner, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_square),
                                 kw(UmoProp_listStylePosition, UmoKw_outside)});
    text(li, u"Nested");
    Umo_Node* last = block(inner, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_lowerRoman),
                                   kw(UmoProp_listStylePosition, UmoKw_inside)});
    text(last, u"Inside");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 8u);
    // Text then its marker: the outside marker hangs left of the text.
    EXPECT_EQ(r[0].text, u"Apples");
    EXPECT_EQ(r[1].text, u"1. ");
    EXPECT_LT(r[1].x, r[0].x);
    EXPECT_EQ(r[3].text, u"2. ");
    EXPECT_EQ(r[5].text, u"\u25AA");
    EXPECT_GT(r[4].x, r[0].x);  // the nested list is further in
    // Square markers do not count; the inside marker pushes the text right
    // by at least 12288.
    EXPECT_EQ(r[7].text, u"i. ");
    EXPECT_GE(r[6].x - r[7].x, 12288);
    expectGolden("lists");
}

// A list item whose content starts with a block (a paragraph, a division
// holding one) shows its outside marker on the first line of that content,
// before the item's start edge: left of it in left-to-right lists, right of
// it in right-to-left ones. An item with no line at all shows it on its
// start side too.
TEST_F(LayoutPass, AListItemsMarkerGoesOnTheFirstLineOfTheBlocksItsContentStartsWith)
{
    struct Case {
        const char* name;
        std::uint32_t direction;
        int depth;    // blocks between the item and its first text
        bool paged;   // the paragraph's first line goes on to the next page
    } cases[] = {
        {"a paragraph", UmoKw_ltr, 1, false},
        {"a paragraph in a division", UmoKw_ltr, 2, false},
        {"right to left", UmoKw_rtl, 1, false},
        {"on the next page", UmoKw_ltr, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument(c.paged ? Umo_DocKind_word : Umo_DocKind_html);
        Umo_Node* f = c.paged ? flow(4, {len(UmoProp_height, 2 * inch)}) : flow(4);
        if (c.paged)
            block(f, {len(UmoProp_height, 2 * inch - inch / 20)});
        Umo_Node* list = block(f, {kw(UmoProp_counterReset, UmoKw_listItem), len(UmoProp_marginLeft, pt(30)),
                                   len(UmoProp_marginRight, pt(30)), kw(UmoProp_direction, c.direction)});
        Umo_Node* li = block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal),
                                    kw(UmoProp_listStylePosition, UmoKw_outside)});
        Umo_Node* inner = li;
        for (int i = 0; i < c.depth; ++i)
            inner = block(inner, {len(UmoProp_marginTop, pt(12)), len(UmoProp_marginBottom, pt(12))});
        text(inner, u"First");
        text(block(li, {len(UmoProp_marginTop, pt(12))}), u"Second");
        text(block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal),
                          kw(UmoProp_listStylePosition, UmoKw_outside)}),
             u"Next");
        ASSERT_EQ(layout(), 0u);
        if (c.paged) {
            ASSERT_EQ(pageCount(), 2);
            EXPECT_TRUE(runs(0, 0).empty()) << "the first line goes on to the next page with the marker";
        }
        std::vector<Run> r = runs(0, c.paged ? 1 : 0);
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[0].text, u"First");
        EXPECT_EQ(r[1].text, u"1. ");
        EXPECT_EQ(r[1].y, r[0].y) << "on the first line";
        if (c.direction == UmoKw_rtl) {
            EXPECT_GE(r[1].x, r[0].x + r[0].width);
        } else {
            EXPECT_LE(r[1].x + r[1].width, r[0].x);
        }
        EXPECT_EQ(r[2].text, u"Second");
        EXPECT_EQ(r[4].text, u"2. ");
        EXPECT_EQ(r[4].y, r[3].y);
    }

    // An item without content: its marker on its start side, on a line of
    // its own above the next item's.
    closeDocument();
    makeDocument();
    Umo_Node* f = flow(4);
    Umo_Node* list = block(f, {kw(UmoProp_counterReset, UmoKw_listItem), len(UmoProp_marginLeft, pt(30)),
                               len(UmoProp_marginRight, pt(30)), kw(UmoProp_direction, UmoKw_rtl)});
    for (int i = 0; i < 2; ++i)
        block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal),
                     kw(UmoProp_listStylePosition, UmoKw_outside)});
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GE(r[0].x, 4 * inch - pt(30));
    EXPECT_EQ(r[1].text, u"2. ");
    EXPECT_LE(r[1].y, r[0].y - pt(12)) << "a line below the first";
}

// A list item whose content starts with a relatively positioned paragraph:
// the marker goes on that paragraph's first line and moves with it, rather
// than below the item, over the next item's marker; so too when that line
// goes on to the next page.
TEST_F(LayoutPass, AListItemsMarkerGoesWithItsRelativelyPositionedFirstParagraph)
{
    for (bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "on the next page" : "on the page");
        closeDocument();
        makeDocument(paged ? Umo_DocKind_word : Umo_DocKind_html);
        Umo_Node* f = paged ? flow(4, {len(UmoProp_height, 2 * inch)}) : flow(4);
        if (paged)
            block(f, {len(UmoProp_height, 2 * inch - inch / 20)});
        Umo_Node* list = block(f, {kw(UmoProp_counterReset, UmoKw_listItem), len(UmoProp_marginLeft, pt(30))});
        Umo_Node* li = block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal),
                                    kw(UmoProp_listStylePosition, UmoKw_outside)});
        text(block(li, {kw(UmoProp_position, UmoKw_relative), len(UmoProp_top, pt(4)), len(UmoProp_left, pt(6))}),
             u"First");
        text(block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal),
                          kw(UmoProp_listStylePosition, UmoKw_outside)}),
             u"Next");
        ASSERT_EQ(layout(), 0u);
        ASSERT_EQ(pageCount(), paged ? 2 : 1);
        std::map<std::u16string, Run> at;
        for (const Run& r : runs(0, paged ? 1 : 0))
            at[r.text] = r;
        ASSERT_EQ(at.size(), 4u);
        const Run first = at[u"First"], one = at[u"1. "], next = at[u"Next"], two = at[u"2. "];
        EXPECT_EQ(one.y, first.y) << "on the paragraph's first line";
        EXPECT_LE(one.x + one.width, first.x);
        EXPECT_EQ(two.y, next.y);
        EXPECT_GT(one.y, two.y) << "above the next item's marker";
    }
}

TEST_F(LayoutPass, PreformattedTextKeepsSpacesBreaksAtNewlinesAndAdvancesToTabStops)
{
    Umo_Node* f = flow(4);
    Umo_Node* pre = block(f, {kw(UmoProp_whiteSpace, UmoKw_pre), len(UmoProp_engine102, inch / 2)});
    text(pre, u"a\tb\r\nlong line  with  spaces that does not wrap at all even past the edge\nc");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].text, u"a");
    // A hidden item stands for the tab, from the end of "a" to the stop.
    EXPECT_EQ(r[1].text, u"\t");
    EXPECT_EQ(r[1].x, r[0].width);
    EXPECT_EQ(r[1].x + r[1].width, inch / 2);
    EXPECT_EQ(r[2].text, u"b");
    EXPECT_EQ(r[2].x, inch / 2);  // the tab stop
    EXPECT_EQ(r[2].y, r[0].y);
    EXPECT_EQ(r[3].text, u"long line  with  spaces that does not wrap at all even past the edge");
    EXPECT_GT(r[3].width, 4 * inch);
    EXPECT_LT(r[3].y, r[2].y);
    EXPECT_EQ(r[4].text, u"c");
    EXPECT_LT(r[4].y, r[3].y);
    // The continuous page widens to show the long line.
    Rect rect{};
    runs(0, 0, &rect);
    EXPECT_EQ(rect.x1, r[3].x + r[3].width);
    expectGolden("preformatted");
}

// A tab whose stop lies beyond the room left takes the line up to a hair
// (72 units) before its end. On an empty line it is consumed and the text
// after it follows on the same line (preformatted text overflows, wrapped
// text moves to the next line); on a used line it ends the line and starts
// the next one, where reflowed text drops it as leading white space.
// Preformatted text, and text that keeps its spaces but wraps (engine
// keyword 206: Office and plain-text documents), keep every space wherever
// their text nodes are cut: a node of spaces only at the start of a line,
// or after a node ending in a space, takes its room as the same spaces
// inside one node do.
TEST_F(LayoutPass, PreformattedSpacesInANodeOfTheirOwnKeepTheirRoom)
{
    std::uint32_t whiteSpace = UmoKw_pre;
    // The end of the last run, with the parts alternating between the
    // block's own text and spans.
    auto endOf = [&](std::initializer_list<const char16_t*> parts) {
        closeDocument();
        makeDocument();
        Umo_Node* pre = block(flow(4), {kw(UmoProp_whiteSpace, whiteSpace)});
        int i = 0;
        for (const char16_t* part : parts)
            text(i++ % 2 == 0 ? pre : group(pre, {}), part);
        EXPECT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        EXPECT_FALSE(r.empty());
        return r.empty() ? 0 : r.back().x + r.back().width;
    };
    struct Case {
        const char* id;
        std::initializer_list<const char16_t*> split;
        const char16_t* whole;
    };
    const Case cases[] = {
        {"spaces_starting_the_line", {u"    ", u"code"}, u"    code"},
        {"spaces_after_a_space", {u"a  ", u"  ", u"b"}, u"a    b"},
        {"spaces_in_a_span_starting_the_next_line", {u"x\n", u"  ", u"b"}, u"x\n  b"},
    };
    for (std::uint32_t ws : {std::uint32_t{UmoKw_pre}, std::uint32_t{LayoutKw_reflowPre}}) {
        whiteSpace = ws;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.id << " white-space " << ws);
            std::int32_t whole = endOf({c.whole});
            EXPECT_GT(whole, 0);
            // Runs measured apart may round a unit away from one run.
            EXPECT_NEAR(endOf(c.split), whole, 4);
            EXPECT_GT(whole, endOf({u"b"})) << "the spaces take room";
        }
    }
}

// Text that keeps its spaces but wraps (engine keyword 206, also outside
// reflow mode): runs of spaces keep their room and a paragraph's leading
// spaces indent its first line, while its long text still wraps at the
// block's edge and the lines it wraps onto start at the edge, the spaces
// of the break left behind. Normal text, beside it, collapses them.
TEST_F(LayoutPass, TextKeepingItsSpacesStillWrapsAndDropsTheSpacesOfAWrap)
{
    auto lines = [&](std::uint32_t ws) {
        closeDocument();
        makeDocument();
        text(block(flow(2), {kw(UmoProp_whiteSpace, ws)}), u"    one  two three four five six seven eight nine ten");
        EXPECT_EQ(layout(), 0u);
        return runs();
    };
    std::vector<Run> kept = lines(LayoutKw_reflowPre);
    std::vector<Run> normal = lines(UmoKw_normal);
    ASSERT_GE(kept.size(), 3u) << "the text wraps";
    EXPECT_EQ(kept[0].text.substr(0, 12), u"    one  two");
    EXPECT_EQ(kept[0].x, 0);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(kept[i].y, kept[i - 1].y);
        EXPECT_EQ(kept[i].x, 0);
        EXPECT_NE(kept[i].text[0], u' ') << "the spaces of a wrap stay behind";
        EXPECT_LE(kept[i].width, 2 * inch);
    }
    ASSERT_FALSE(normal.empty());
    EXPECT_EQ(normal[0].text.substr(0, 3), u"one") << "normal text drops the spaces leading the line";
}

TEST_F(LayoutPass, ATabWiderThanTheRoomTakesTheLineUpToItsEnd)
{
    constexpr std::int32_t gap = 72;
    struct Want {
        std::u16string text;
        std::int32_t x;
        int line;  // 0 the first line with text
    };
    struct Case {
        const char* name;
        std::uint32_t whiteSpace;
        std::u16string text;
        std::vector<Want> want;
    };
    const std::vector<Case> cases = {
        {"preformatted, on an empty line", UmoKw_pre, u"\tX", {{u"X", inch - gap, 0}}},
        {"preformatted, after text", UmoKw_pre, u"ab\tcd", {{u"ab", 0, 0}, {u"cd", inch - gap, 1}}},
        {"wrapped text moves on", UmoKw_normal, u"ab\tcd", {{u"ab", 0, 0}, {u"cd", 0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument(Umo_DocKind_html);
        Umo_Node* f = flow(1);
        text(block(f, {kw(UmoProp_whiteSpace, c.whiteSpace), len(UmoProp_engine102, 2 * inch)}), c.text);
        ASSERT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        ASSERT_EQ(r.size(), c.want.size());
        std::int32_t lineHeight = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r[i].text, c.want[i].text);
            EXPECT_EQ(r[i].x, c.want[i].x);
            if (c.want[i].line == 1)
                lineHeight = r[0].y - r[i].y;
        }
        if (c.want.back().line == 2) {
            EXPECT_LT(r.back().y, r[0].y) << "below the line the tab ended";
        } else if (lineHeight != 0) {
            EXPECT_GT(lineHeight, 0);
            EXPECT_LT(lineHeight, inch / 3) << "on the line right below";
        }
    }
    {
        // Reflowed (tab stops every quarter of the narrow page): the tab
        // after a word that nearly fills the line ends it, and the next line
        // starts with the word after it, not at a tab stop.
        SCOPED_TRACE("reflowed");
        closeDocument();
        makeDocument(Umo_DocKind_html);
        Umo_Node* f = flow(6);
        text(block(f, {kw(UmoProp_whiteSpace, LayoutKw_reflowPre), len(UmoProp_engine102, inch / 2)}),
             u"MMMMMMMMMMMMM\tnext");
        ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
        ASSERT_EQ(Umo_setReflowMode(ctx, doc, 1, 2 * inch), 0u);
        ASSERT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].text, u"MMMMMMMMMMMMM");
        EXPECT_GT(r[0].x + r[0].width, 3 * inch / 2) << "the word ends past the last stop on the line";
        EXPECT_EQ(r[1].text, u"next");
        EXPECT_EQ(r[1].x, r[0].x) << "the tab is dropped at the line's start";
        EXPECT_LT(r[1].y, r[0].y);
    }
}

// The font cache finds a family list by its text and style flags, and the
// record without a family list whatever the flags; FontCache_free closes
// every font and leaves an empty cache that opens fonts again.
TEST_F(LayoutPass, TheFontCacheFindsFamiliesByTextAndFlagsAndFreesEveryRecord)
{
    LayoutCache cache{};
    FontInstance* plain = nullptr;
    FontInstance* again = nullptr;
    FontInstance* bold = nullptr;
    FontInstance* unnamed = nullptr;
    FontInstance* unnamedBold = nullptr;
    ASSERT_EQ(FontCache_open(ctx, &cache, u"'DejaVu Sans', serif", 3, &plain), 0u);
    ASSERT_EQ(FontCache_open(ctx, &cache, u"'DejaVu Sans', serif", 3, &again), 0u);
    ASSERT_EQ(FontCache_open(ctx, &cache, u"'DejaVu Sans', serif", 6, &bold), 0u);
    ASSERT_EQ(FontCache_open(ctx, &cache, nullptr, 3, &unnamed), 0u);
    ASSERT_EQ(FontCache_open(ctx, &cache, nullptr, 6, &unnamedBold), 0u);
    EXPECT_EQ(again, plain);
    EXPECT_NE(bold, plain);
    EXPECT_EQ(unnamedBold, unnamed) << "without a family list the flags are not compared";
    int records = 0;
    for (FontCacheRecord* r = cache.fonts; r != nullptr; r = r->next)
        ++records;
    EXPECT_EQ(records, 3);
    FontCache_clearMarks(&cache);
    for (FontCacheRecord* r = cache.fonts; r != nullptr; r = r->next)
        EXPECT_EQ(r->used, 0u);
    FontCache_free(&cache);
    EXPECT_EQ(cache.fonts, nullptr);
    ASSERT_EQ(FontCache_open(ctx, &cache, u"serif", 3, &plain), 0u);
    EXPECT_NE(plain, nullptr);
    FontCache_free(&cache);
    FontCache_free(nullptr);
}

// Reflowed text whose tab stops were set for a wider page (the last one
// beyond the narrow line) finds them spread evenly over the line: with two
// stops at 3 and 4 inches on a 2-inch line, at 1 and 2 inches, so the text
// after the first tab starts 1 inch in. Laid out in pages of their own width
// the stops stay where they are.
TEST_F(LayoutPass, ReflowedTabStopsBeyondTheLineAreSpreadOverIt)
{
    for (bool reflowed : {false, true}) {
        SCOPED_TRACE(reflowed ? "reflowed" : "in pages");
        closeDocument();
        makeDocument(Umo_DocKind_html);
        Umo_Node* f = flow(6);
        Umo_Node* pre = block(f, {kw(UmoProp_whiteSpace, LayoutKw_reflowPre), len(UmoProp_engine102, inch / 8)});
        Umo_TabStops* stops = nullptr;
        ASSERT_EQ(Umo_TabStops_create(&stops, 2), 0u);
        Umo_TabStops_setEntry(stops, 0, Umo_TabStop{3 * inch, 0});
        Umo_TabStops_setEntry(stops, 1, Umo_TabStop{4 * inch, 0});
        setProp(pre, Decl{UmoProp_tabStops, UmoType_tabStops, reinterpret_cast<std::intptr_t>(stops)});
        Umo_TabStops_free(stops);
        text(pre, u"a\tb");
        if (reflowed) {
            ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
            ASSERT_EQ(Umo_setReflowMode(ctx, doc, 1, 2 * inch), 0u);
        }
        ASSERT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        if (reflowed) {
            ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
        }
        std::vector<Run> shown;
        for (const Run& run : r)
            if (run.text != u"\t")
                shown.push_back(run);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].text, u"b");
        EXPECT_EQ(shown[1].y, shown[0].y);
        EXPECT_EQ(shown[1].x - shown[0].x, reflowed ? inch : 3 * inch);
    }
}

// A document whose import word is set shows its first flow only: a pass
// lays out nothing after it; once the word is cleared the next pass lays
// the second flow out too.
TEST_F(LayoutPass, TheImportWordStopsThePassAfterTheFirstFlow)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    text(block(flow(4, {len(UmoProp_height, 3 * inch)})), u"First flow");
    text(block(flow(4, {len(UmoProp_height, 3 * inch)})), u"Second flow");
    ASSERT_EQ(Umo_Document_setImportWord(doc, 1), 0u);
    ASSERT_EQ(layout(), 0u);
    Rect r{};
    EXPECT_EQ(Umo_PageList_getRect(doc, 0, 0, &r), 0u);
    EXPECT_NE(Umo_PageList_getRect(doc, 1, 0, &r), 0u) << "the second flow is not laid out";
    EXPECT_EQ(pageCount(), 1);
    ASSERT_EQ(Umo_Document_setImportWord(doc, 0), 0u);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(pageCount(), 2);
    std::vector<Run> second = runs(1, 0);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].text, u"Second flow");
}

// Page contexts are children of their flow's context, one per page, each
// owning its page record (over the flow's page rectangle, with the flow
// box's background), item list, free space and a copy of the descriptor
// that names it. Freeing the flow context's page contexts goes depth first
// (a context copied from a page context is freed without the page's
// things), and a failed allocation keeps nothing. The area callback of a
// paged flow's page context hands the page over and names the next page's
// context, which takes the pending margin as its top inset and becomes the
// context the flow works in; asked again from a page that has a successor
// it names that one; asked from the flow's context it names a new page too.
// The flow's own context owns no page. A continuous flow's reports no break.
TEST_F(LayoutPass, PageContextsAreChildrenOfTheFlowContextAndAreFreedDepthFirst)
{
    Umo_Node* f = flow(3, {colour(UmoProp_backgroundColor, 10, 20, 30)});
    withFlowBox(f, [&](LayoutBox* box) {
        LayoutContext* flowContext = LayoutContext_create(doc);
        ASSERT_NE(flowContext, nullptr);
        flowContext->frame = Rect{0, -2 * inch, 3 * inch, 0};
        PageDescriptor d{box, 4, 0, 7, 1, 0, nullptr, nullptr};
        LayoutContext* first = nullptr;
        LayoutContext* second = nullptr;
        ASSERT_EQ(Layout_newPage(flowContext, &first, &d), 0u);
        d.pageNumber = 1;
        d.hold = 5;
        ASSERT_EQ(Layout_newPage(flowContext, &second, &d), 0u);
        ASSERT_NE(flowContext->children, nullptr);
        EXPECT_EQ(flowContext->children->first, first);
        EXPECT_EQ(flowContext->children->last, second);
        for (LayoutContext* pc : {first, second}) {
            ASSERT_NE(pc->descriptor, nullptr);
            EXPECT_EQ(pc->descriptor->pageContext, pc);
            EXPECT_EQ(pc->descriptor->flowIndex, 4);
            EXPECT_EQ(pc->descriptor->pagesBefore, 7);
            EXPECT_EQ(pc->descriptor->hold, 0) << "a new page holds nothing yet";
            ASSERT_NE(pc->page, nullptr);
            EXPECT_EQ(pc->page->rect.y0, -2 * inch);
            EXPECT_EQ(pc->page->rect.x1, 3 * inch);
            EXPECT_EQ(pc->page->background, 0x0A141EFFu);
            EXPECT_NE(pc->items, nullptr);
            EXPECT_NE(pc->floats, nullptr);
            EXPECT_EQ(pc->shared, flowContext->shared) << "saved block states are the flow's";
        }
        EXPECT_EQ(first->descriptor->pageNumber, 0);
        EXPECT_EQ(second->descriptor->pageNumber, 1);
        EXPECT_EQ(second->page->subIndex, 1);
        PageDescriptor_hold(second);
        EXPECT_EQ(second->descriptor->hold, 1);
        // A frame made from a page context (a column) is freed with it.
        LayoutContext* column = nullptr;
        ASSERT_EQ(LayoutContext_addChild(second, &column, second), 0u);
        EXPECT_EQ(column->descriptor, second->descriptor);
        Layout_freeContexts(flowContext);
        EXPECT_EQ(flowContext->children, nullptr);
        Layout_freeContexts(flowContext);  // nothing left: nothing done

        // Each allocation failing in turn: nothing is kept (the leak checker
        // of the sanitizer build sees what would be; the engine's other threads
        // may allocate meanwhile, so the heap's block count is not compared).
        d.pageNumber = 0;
        long failed = AllocFailure_loop(
            [&] {
                LayoutContext* pc = nullptr;
                ErrorNumber e = Layout_newPage(flowContext, &pc, &d);
                EXPECT_EQ(e != Err_none, pc == nullptr);
                if (e != Err_none) {
                    EXPECT_TRUE(flowContext->children == nullptr || flowContext->children->first == nullptr);
                }
                Layout_freeContexts(flowContext);
                return e;
            },
            [](const AllocFailureStep& step) { EXPECT_EQ(step.error, step.injected ? Err_outOfMemory : Err_none); });
        EXPECT_GE(failed, 5);
        LayoutContext_free(flowContext);

        for (int paged = 1; paged >= 0; --paged) {
            SCOPED_TRACE(paged);
            LayoutContext* lc = LayoutContext_create(doc);
            ASSERT_NE(lc, nullptr);
            LayoutFlow fl = flowOf(lc, box, paged);
            ASSERT_EQ(Layout_newPage(&fl), 0u);
            LayoutContext* firstPage = fl.pageContext;
            ASSERT_NE(firstPage, nullptr);
            EXPECT_EQ(lc->descriptor, firstPage->descriptor);
            EXPECT_EQ(fl.context, firstPage) << "the flow works in its page's context";
            EXPECT_EQ(fl.flowContext, lc);
            EXPECT_EQ(lc->items, nullptr) << "the flow's context owns no page";
            EXPECT_EQ(firstPage->parent, lc);
            LayoutContext* c = firstPage;
            int broken = -1;
            MarginState m{pt(10), 0};
            ASSERT_EQ(c->nextFrame(&c, LayoutContext_nextFrameRequest, &broken, &m), 0u);
            if (paged == 0) {
                EXPECT_EQ(broken, 0);
                EXPECT_EQ(c, firstPage);
            } else {
                EXPECT_EQ(broken, 1);
                ASSERT_EQ(c, fl.pageContext);
                EXPECT_EQ(fl.context, c);
                EXPECT_NE(c, firstPage);
                EXPECT_EQ(c->descriptor->pageNumber, 1);
                EXPECT_EQ(firstPage->page, nullptr) << "handed over";
                EXPECT_EQ(fl.cursor, -pt(10)) << "the pending margin is the new page's top inset";
                EXPECT_EQ(m.pending, 0);
                LayoutContext* again = firstPage;
                ASSERT_EQ(firstPage->nextFrame(&again, LayoutContext_nextFrameRequest, &broken, nullptr), 0u);
                EXPECT_EQ(broken, 1);
                EXPECT_EQ(again, c) << "the successor, no new page";
                EXPECT_EQ(fl.pageNumber, 1);
                LayoutContext* w = lc;
                ASSERT_EQ(lc->nextFrame(&w, LayoutContext_nextFrameRequest, &broken, nullptr), 0u);
                EXPECT_EQ(broken, 1);
                EXPECT_EQ(w, fl.pageContext);
                EXPECT_EQ(fl.context, w);
                EXPECT_EQ(w->descriptor->pageNumber, 2);
                EXPECT_EQ(lc->descriptor, w->descriptor);
                EXPECT_EQ(pageCount(), 2);
            }
            ErrorNumber out = Layout_outputPage(&fl.pageContext, Err_none);
            EXPECT_EQ(out, 0u);
            EXPECT_EQ(fl.page, nullptr);
            Layout_freeContexts(lc);
            EXPECT_EQ(lc->children, nullptr);
            EXPECT_EQ(lc->descriptor, nullptr);
            LayoutContext_free(lc);
        }
    });
}

// The next area comes through the area callback of the context block
// layout works in (request code 178): on a paged flow the context pointer
// then names the new page's context, which holds the block state of the one
// left (the block's edges and insets, its alignment, the wrap flag and the
// visibility default), the margin record separates (its pending margin
// being the new page's top inset) and the new page's first free area comes
// back. Where the callback reports no break (a continuous flow) the answer
// is that there is no room, and nothing moves.
TEST_F(LayoutPass, TheNextAreaComesThroughTheContextsAreaCallback)
{
    Umo_Node* f = flow(3);
    static int calls;
    static std::int32_t code;
    withFlowBox(f, [&](LayoutBox* box) {
        for (int paged = 1; paged >= 0; --paged) {
            SCOPED_TRACE(paged);
            LayoutContext* lc = LayoutContext_create(doc);
            ASSERT_NE(lc, nullptr);
            LayoutFlow fl = flowOf(lc, box, paged);
            ASSERT_EQ(Layout_newPage(&fl), 0u);
            LayoutContext* first = fl.context;
            ASSERT_EQ(first, fl.pageContext);
            first->block.insetLeft = pt(30);
            first->block.margins.bottom = pt(7);
            first->block.textAlign = UmoKw_center;
            first->word38 = 0;
            first->hiddenDefault = 1;
            calls = 0;
            code = 0;
            // The page's callback, counted.
            const LayoutNextFrameFn pagedCallback = [](LayoutContext** c, std::int32_t k, int* broken, void* m) {
                ++calls;
                code = k;
                return Layout_nextPage(c, k, broken, m);
            };
            const LayoutNextFrameFn continuousCallback = [](LayoutContext** c, std::int32_t k, int* broken, void* m) {
                ++calls;
                code = k;
                return Layout_noNextPage(c, k, broken, m);
            };
            first->nextFrame = paged != 0 ? pagedCallback : continuousCallback;
            MarginState m{pt(10), 3};
            Rect area{};
            ErrorNumber e = Layout_nextArea(&fl.context, &area, FloatDirection_left, &m);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(code, LayoutContext_nextFrameRequest);
            if (paged == 0) {
                EXPECT_EQ(e, Layout_lineFull);
                EXPECT_EQ(fl.context, first);
                EXPECT_EQ(m.pending, pt(10));
                EXPECT_EQ(m.count, 3);
            } else {
                ASSERT_EQ(e, 0u);
                LayoutContext* next = fl.context;
                EXPECT_NE(next, first);
                EXPECT_EQ(next, fl.pageContext);
                ASSERT_NE(next->descriptor, nullptr);
                EXPECT_EQ(next->descriptor->pageNumber, 1);
                EXPECT_EQ(next->block.insetLeft, pt(30));
                EXPECT_EQ(next->block.margins.bottom, pt(7));
                EXPECT_EQ(next->block.textAlign, UmoKw_center);
                EXPECT_EQ(next->word38, 0);
                EXPECT_EQ(next->hiddenDefault, 1);
                EXPECT_EQ(next->items, fl.context->items);
                EXPECT_NE(next->items, nullptr);
                EXPECT_EQ(first->page, nullptr) << "the page left was handed over";
                EXPECT_EQ(m.pending, 0);
                EXPECT_GT(m.count, 3);
                EXPECT_EQ(fl.cursor, -pt(10)) << "the pending margin is the new page's top inset";
                EXPECT_EQ(area.x0, 0);
                EXPECT_EQ(area.x1, 3 * inch);
                EXPECT_EQ(area.y1, 0);
                EXPECT_EQ(area.y0, -2 * inch);
                EXPECT_EQ(pageCount(), 1);
            }
            EXPECT_EQ(Layout_outputPage(&fl.pageContext, Err_none), 0u);
            Layout_freeContexts(lc);
            LayoutContext_free(lc);
        }
    });
}

// Handing a page to the page list sets the document's new-page word; a
// repaint request the display cannot take clears it again without failing
// the pass.
TEST_F(LayoutPass, AHandedOverPageSetsTheNewPageWordAndAFailedRepaintClearsIt)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(3, {len(UmoProp_height, 2 * inch)});
    text(block(f), u"One page");
    EXPECT_EQ(Umo_Document_getNewPageWord(doc), 0u) << "no page yet";
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(Umo_Document_getNewPageWord(doc), 1u);
    const Umo_AreaHook refuse = [](void*, std::uint32_t kind, std::uint32_t, const void*, std::uint32_t,
                                   std::uint32_t, const std::uintptr_t*) -> ErrorNumber {
        return kind == 3 ? Err_outOfMemory : Err_none;
    };
    {
        PalLockGuard guard(&doc->hookLock);
        doc->areaHook = refuse;
    }
    text(block(f), u"An edit");
    EXPECT_EQ(layout(), 0u) << "the pass does not fail";
    EXPECT_EQ(Umo_Document_getNewPageWord(doc), 0u);
    {
        PalLockGuard guard(&doc->hookLock);
        doc->areaHook = nullptr;
    }
    text(block(f), u"Another edit");
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(Umo_Document_getNewPageWord(doc), 1u);
}

// A frame that takes the size of its document's first page sets that
// document's layout hook when the frame is laid out; a later pass over the
// framed document calls the hook, which asks the framing document for a new
// pass, and that pass gives the frame the size of the page just made.
TEST_F(LayoutPass, APassOverAFramedDocumentLaysItsFrameOutAgainAtItsFirstPagesSize)
{
    closeDocument();
    ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
    Umo_Node* f = flow(6);
    Umo_Node* p = block(f);
    text(p, u"Before ");
    Umo_Node* frame = group(p, {kw(UmoProp_display, 174)});
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
    ASSERT_EQ(Umo_Document_setKind(child, Umo_DocKind_html), 0u);
    Umo_Node* sub = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(doc, frame, Umo_Insert_lastChild, &sub, child, 0x10000, 0, 0, 0x10000, 0, 0,
                                         0, 0),
              0u);
    held.push_back(sub);
    Umo_Document_setParentLinks(child, doc, sub);

    auto frameSize = [&](std::int32_t* w, std::int32_t* h) {
        *w = *h = 0;
        Umo_PageEntry* entry = nullptr;
        if (Umo_PageList_get(&entry, doc, 0, 0, 0) != 0 || entry == nullptr)
            return;
        for (const Umo_Page* rec = entry->page->next; rec != nullptr; rec = rec->next) {
            if (rec->kind == Umo_Page_embeddedView) {
                *w = rec->rect.x1 - rec->rect.x0;
                *h = rec->rect.y1 - rec->rect.y0;
            }
        }
        Umo_PageList_release(entry, 0);
    };
    // Before the framed document has a page the frame has the default size,
    // and the framed document now tells its parent of its passes.
    ASSERT_EQ(layout(), 0u);
    std::int32_t w = 0, h = 0;
    frameSize(&w, &h);
    EXPECT_EQ(w, SubDocument_defaultWidth);
    EXPECT_EQ(h, SubDocument_defaultHeight);
    Umo_LayoutHook hook = nullptr;
    Umo_Document_getLayoutHook(child, &hook);
    EXPECT_EQ(hook, &SubDocument_relayoutParent);

    // The framed document: a page 3 inches wide and as high as its content.
    Umo_Node* childFlow = nullptr;
    ASSERT_EQ(Umo_Node_create(child, childRoot, Umo_Insert_lastChild, 1, &childFlow), 0u);
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    for (const Decl& d : {kw(UmoProp_display, UmoKw_block), len(UmoProp_width, 3 * inch), len(UmoProp_height, inch)}) {
        Umo_Property q{};
        Umo_Property_setValue(&q, d.id, d.type, d.value);
        ASSERT_EQ(Umo_Rule_addProperty(rule, &q), 0u);
    }
    ASSERT_EQ(Umo_writeLock(child), 0u);
    ASSERT_EQ(Umo_Group_putRuleSlot(child, childFlow, 2, rule), 0u);
    Umo_writeUnlock(child);
    ASSERT_EQ(Umo_Document_propagateChanges(child), 0u);
    Umo_readLock(child);
    ASSERT_EQ(Layout_document(child), 0u);
    Umo_readUnlock(child);

    // The framing document's manager lays it out again on its own.
    for (int i = 0; i < 500 && w != 3 * inch; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frameSize(&w, &h);
    }
    EXPECT_EQ(w, 3 * inch);
    EXPECT_EQ(h, inch);

    Umo_Document_setParentLinks(child, nullptr, nullptr);
    closeDocument();
    Umo_Node_release(child, childFlow);
    Umo_Node_release(child, childRoot);
    Umo_Document_close(child);
}

std::u16string numbered(const char16_t* prefix, int i);

// The continuous page's height: the content's, a given height being its
// least; a negative height is the page's height exactly, however much
// content there is.
TEST_F(LayoutPass, AGivenHeightIsTheLeastOfAContinuousPageAndANegativeOneItsHeight)
{
    struct Case {
        const char* name;
        std::int32_t height;  // 0 none
        int lines;
        std::int32_t bottom;  // the page's, or 0: below the content
    };
    const Case cases[] = {
        {"taller than the content", 3 * inch, 2, -3 * inch},
        {"shorter than the content", inch / 2, 10, 0},
        {"negative: exactly", -inch / 2, 10, -inch / 2},
        {"negative, taller than the content", -3 * inch, 2, -3 * inch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument(Umo_DocKind_html);
        Umo_Node* f = flow(4, {len(UmoProp_height, c.height)});
        for (int i = 1; i <= c.lines; ++i)
            text(block(f), numbered(u"Line ", i));
        ASSERT_EQ(layout(), 0u);
        Rect rect{};
        std::vector<Run> r = runs(0, 0, &rect);
        ASSERT_EQ(r.size(), static_cast<std::size_t>(c.lines));
        if (c.bottom != 0) {
            EXPECT_EQ(rect.y0, c.bottom);
        } else {
            EXPECT_LT(rect.y0, r.back().y) << "the page holds all its lines";
        }
    }
}

// The empty page of a flow whose content is not loaded (pages on demand)
// does not take over the picture cached for the page it replaces, which
// showed content; the page of a flow laid out again with its content does.
// A continuous page on which nothing is placed is a sheet's height (11.69
// inches), in either mode and whatever margins its blocks have; a block of
// a given height is content, and so is its top border.
TEST_F(LayoutPass, AContinuousPageWithNothingPlacedIsASheetsHeightWhateverItsMargins)
{
    constexpr std::int32_t sheet = -766306;
    struct Case {
        const char* name;
        std::uint32_t quirks;
        std::int32_t height, border;  // of a block with margins of 20 points
        std::int32_t bottom;          // the page's
    };
    const Case cases[] = {
        {"margins only", 0, 0, 0, sheet},
        {"margins only, quirks", 1, 0, 0, sheet},
        {"a given height", 0, inch / 2, 0, -(pt(20) + inch / 2)},
        {"a top border", 1, 0, pt(2), -(pt(20) + pt(2) + pt(20))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument(Umo_DocKind_html);
        ASSERT_EQ(Umo_Document_setQuirksMode(doc, c.quirks), 0u);
        Umo_Node* f = flow(4);
        Umo_Node* b = block(f, {len(UmoProp_marginTop, pt(20)), len(UmoProp_marginBottom, pt(20))});
        if (c.height != 0)
            setProp(b, len(UmoProp_height, c.height));
        if (c.border != 0) {
            setProp(b, kw(UmoProp_borderTopStyle, UmoKw_solid));
            setProp(b, len(UmoProp_borderTopWidth, c.border));
        }
        ASSERT_EQ(layout(), 0u);
        Rect rect{};
        runs(0, 0, &rect);
        EXPECT_NEAR(rect.y0, c.bottom, 3);
    }
}

TEST_F(LayoutPass, TheEmptyPageOfAnUnloadedFlowDoesNotTakeTheOldPagesPicture)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(4, {len(UmoProp_height, 3 * inch)});
    text(block(f), u"Loaded");
    auto cachePicture = [&] {
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        Rect size{};
        ASSERT_TRUE(Umo_Page_thumbSize(ctx, entry->page, &size));
        GfxBitmap* picture = nullptr;
        ASSERT_EQ(GfxBitmap_create(&picture, size.x1, size.y1, PixelFormat_rgb565, 0), 0u);
        GfxBitmap_release(entry->page->raster);
        entry->page->raster = picture;
        Umo_PageList_release(entry, 0);
    };
    auto hasPicture = [&] {
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        if (entry == nullptr)
            return false;
        bool has = entry->page->raster != nullptr;
        Umo_PageList_release(entry, 0);
        return has;
    };
    ASSERT_EQ(layout(), 0u);
    cachePicture();
    setProp(f, colour(UmoProp_backgroundColor, 250, 250, 240));
    ASSERT_EQ(layout(), 0u);
    EXPECT_TRUE(hasPicture()) << "a page with content takes the old picture";
    ASSERT_EQ(Umo_Document_setFlowUnloaded(doc, 0, 1), 0u);
    ASSERT_EQ(layout(), 0u);
    EXPECT_TRUE(runs(0, 0).empty());
    EXPECT_FALSE(hasPicture()) << "the empty page of an unloaded flow does not";
}

TEST_F(LayoutPass, RightToLeftBlocksAlignRightAndRunsOfTheOtherDirectionMoveAsAWhole)
{
    Umo_Node* f = flow(4);
    Umo_Node* rtl = block(f, {kw(UmoProp_direction, UmoKw_rtl), kw(UmoProp_textAlign, UmoKw_right)});
    text(rtl, u"\u05E9\u05DC\u05D5\u05DD");
    Umo_Node* mixed = block(f);
    text(mixed, u"left ");
    Umo_Node* span = group(mixed, {kw(UmoProp_direction, UmoKw_rtl)});
    text(span, u"\u05D0\u05D1 ");
    text(span, u"\u05D2\u05D3");
    text(mixed, u" right");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 5u);
    // The right-to-left paragraph ends at the right edge.
    EXPECT_EQ(r[0].x + r[0].width, 4 * inch);
    // The Hebrew run sits after "left ", its first part to the right of its second.
    EXPECT_EQ(r[1].text, u"left ");
    EXPECT_EQ(r[2].text, u"\u05D0\u05D1 ");
    EXPECT_EQ(r[3].text, u"\u05D2\u05D3");
    EXPECT_GT(r[2].x, r[3].x);
    EXPECT_EQ(r[3].x, r[1].x + r[1].width);
    EXPECT_EQ(r[4].x, r[2].x + r[2].width);
    expectGolden("bidi");
}

// White space in a text node of its own (as an importer writes the space
// between a Hebrew word and the Latin text after it) keeps its place: inside
// a run of the other direction it widens the run, between words; after the
// run it comes after it, not before it.
TEST_F(LayoutPass, WhiteSpaceInANodeOfItsOwnStaysOnItsSideOfARunOfTheOtherDirection)
{
    Umo_Node* mixed = block(flow(4));
    text(mixed, u"left ");
    Umo_Node* span = group(mixed, {kw(UmoProp_direction, UmoKw_rtl)});
    text(span, u"\u05D0\u05D1");
    text(span, u" ");
    text(span, u"\u05D2\u05D3");
    text(mixed, u" ");
    text(mixed, u"right");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].text, u"\u05D0\u05D1");
    EXPECT_EQ(r[2].text, u"\u05D2\u05D3");
    EXPECT_EQ(r[2].x, r[0].x + r[0].width) << "the run starts after \"left \"";
    const std::int32_t inside = r[1].x - (r[2].x + r[2].width);
    const std::int32_t after = r[3].x - (r[1].x + r[1].width);
    EXPECT_GT(inside, 0) << "a space between the Hebrew words";
    EXPECT_NEAR(after, inside, 4) << "a space between the run and \"right\"";
}

TEST_F(LayoutPass, PagedFlowsCutPagesOfTheirHeightWithTheSameInsets)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(3, {len(UmoProp_height, 2 * inch), len(UmoProp_paddingLeft, inch / 4)});
    for (int i = 0; i < 30; ++i)
        text(block(f, {len(UmoProp_marginBottom, pt(6))}), u"Paragraph " + std::u16string(1, u'A' + i % 26));
    ASSERT_EQ(layout(), 0u);
    std::int32_t pages = pageCount();
    ASSERT_GE(pages, 2);
    std::int32_t seen = 0;
    for (std::int32_t p = 0; p < pages; ++p) {
        Rect rect{};
        std::vector<Run> r = runs(0, p, &rect);
        EXPECT_EQ(rect.y0, -2 * inch) << p;
        EXPECT_EQ(rect.x1, 3 * inch);
        for (const Run& run : r) {
            EXPECT_EQ(run.x, inch / 4);
            EXPECT_GT(run.y, -2 * inch);
        }
        seen += static_cast<std::int32_t>(r.size());
    }
    EXPECT_EQ(seen, 30);
}

// An empty block of a given height takes its page's room: a line that does
// not fit below it goes on the next page, not past the page's bottom.
TEST_F(LayoutPass, ALineThatDoesNotFitBelowABlockOfAGivenHeightGoesOnTheNextPage)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(3, {len(UmoProp_height, 2 * inch)});
    block(f, {len(UmoProp_height, 2 * inch - inch / 20)});
    text(block(f), u"Below");
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 2);
    EXPECT_TRUE(runs(0, 0).empty());
    std::vector<Run> r = runs(0, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GT(r[0].y, -2 * inch);
}

// Line spacing (engine property 110) sets the step from line to line: an
// exact length (the line centred in it), a percentage of the line's height
// (the extra below it) or a least length.
TEST_F(LayoutPass, LineSpacingSetsTheStepFromLineToLine)
{
    auto layoutLines = [&](std::int32_t mode, std::int32_t value) {
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(3);
        for (int i = 0; i < 3; ++i) {
            Umo_Node* p = block(f);
            text(p, numbered(u"Line ", i + 1));
            if (mode >= 0)
                setLineSpacing(p, mode, value);
        }
        EXPECT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        EXPECT_EQ(r.size(), 3u);
        return r;
    };
    const std::vector<Run> plain = layoutLines(-1, 0);
    ASSERT_EQ(plain.size(), 3u);
    const std::int32_t h = plain[0].y - plain[1].y;
    const std::int32_t ascent = -plain[0].y;
    struct Case {
        const char* name;
        std::int32_t mode, value;
        std::int32_t step, firstBaseline;
    } cases[] = {
        {"exactly half an inch", 0, inch / 2, inch / 2, -((inch / 2 - h) / 2 + ascent)},
        {"200 %", 1, 200 << 16, 2 * h, -ascent},
        {"at least a tenth of the line", 2, h / 10, h, -ascent},
        {"at least half an inch", 2, inch / 2, inch / 2, -((inch / 2 - h) / 2 + ascent)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Run> r = layoutLines(c.mode, c.value);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_NEAR(r[0].y - r[1].y, c.step, 2);
        EXPECT_NEAR(r[1].y - r[2].y, c.step, 2);
        EXPECT_NEAR(r[0].y, c.firstBaseline, 2);
    }
}

// Line spacing of 300 % puts twice the line's height below it. A line goes
// on the page when its text fits there; the space below it may reach past
// the page's cut.
TEST_F(LayoutPass, ALineGoesOnThePageWhenItsTextFitsWhateverItsSpacingBelow)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(3, {len(UmoProp_height, 2 * inch)});
    for (int i = 0; i < 12; ++i) {
        Umo_Node* p = block(f);
        text(p, numbered(u"Line ", i + 1));
        setLineSpacing(p, 1, 300 << 16);
    }
    ASSERT_EQ(layout(), 0u);
    ASSERT_GE(pageCount(), 2);
    std::vector<Run> first = runs(0, 0);
    ASSERT_GE(first.size(), 2u);
    const std::int32_t pitch = first[0].y - first[1].y;
    const std::int32_t h = pitch / 3;
    // Line k's text spans k pitches down to k pitches and h.
    const std::size_t fit = static_cast<std::size_t>((2 * inch - h) / pitch) + 1;
    ASSERT_GT(static_cast<std::int64_t>(fit) * pitch, 2 * inch) << "the last line's spacing crosses the cut";
    EXPECT_EQ(first.size(), fit);
}

// The margin pending at a page break (the larger of the bottom margin of
// the paragraph before and the top margin of the one that moves on) is the
// next page's top inset: the first line there stands that far below the
// page's top, where the first page's first line (the flow's own text, so
// that the paragraphs after it keep their top margins) stands at the top.
// A forced break keeps the bottom margin of the paragraph before it
// likewise.
TEST_F(LayoutPass, TheMarginPendingAtAPageBreakIsTheNextPagesTopInset)
{
    struct Case {
        std::int32_t top, bottom;  // the paragraphs' margins
        bool forced;               // the last paragraph starts a new page
    } cases[] = {{pt(18), pt(6), false}, {pt(4), pt(30), false}, {0, 0, false}, {0, pt(20), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << " " << c.bottom << " " << c.forced);
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(3, {len(UmoProp_height, 2 * inch)});
        text(f, u"First line");
        const int count = c.forced ? 2 : 20;
        for (int i = 0; i < count; ++i) {
            Umo_Node* p = block(f, {len(UmoProp_marginTop, c.top), len(UmoProp_marginBottom, c.bottom)});
            if (c.forced && i == count - 1)
                setProp(p, kw(UmoProp_engine112, 178));
            text(p, numbered(u"Paragraph ", i + 1));
        }
        ASSERT_EQ(layout(), 0u);
        ASSERT_GE(pageCount(), 2);
        std::vector<Run> first = runs(0, 0), second = runs(0, 1);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second[0].y, first[0].y - std::max(c.top, c.bottom)) << "the pending margin above the first line";
    }
}

TEST_F(LayoutPass, EachLineOfAnInlineElementWithABackgroundGetsOneBoxBehindItsRuns)
{
    Umo_Node* f = flow(1.2);
    Umo_Node* p = block(f);
    text(p, u"Plain ");
    Umo_Node* span = group(p, {colour(UmoProp_backgroundColor, 255, 255, 0)});
    text(span, u"marked words that wrap");
    Umo_Node* inner = group(span, {});
    text(inner, u" and an inner run");
    ASSERT_EQ(layout(), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    struct Box {
        std::int32_t x0, x1, dy;
    };
    std::vector<Box> boxes;
    int marked = 0;
    for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (LayoutItem_is(it, &BoxItem_class) && it->node == span) {
            EXPECT_EQ(reinterpret_cast<const BoxItem*>(it)->background.value, ItemColour_make(255, 255, 0, 255));
            boxes.push_back(Box{it->dx + it->box.x0, it->dx + it->box.x1, it->dy});
        }
        if (LayoutItem_is(it, &TextItem_class) && it->node != nullptr &&
            (Umo_Node_parentLink(it->node) == span || Umo_Node_parentLink(it->node) == inner)) {
            ++marked;
            // A box of the same line, drawn before it, covers the run.
            int covering = 0;
            for (const Box& b : boxes)
                covering += b.dy == it->dy && b.x0 <= it->dx + it->box.x0 && b.x1 >= it->dx + it->box.x1 ? 1 : 0;
            EXPECT_EQ(covering, 1) << marked;
        }
    }
    Umo_PageList_release(entry, 0);
    EXPECT_GE(marked, 3);
    // One box per line: the lines differ.
    EXPECT_GE(boxes.size(), 2u);
    for (std::size_t i = 1; i < boxes.size(); ++i)
        EXPECT_NE(boxes[i].dy, boxes[i - 1].dy);
}

// The text of an inline element stands in the element's line height: its
// box, and the element's background around it, grow by half of what the
// line height adds to the text's height above it and half below (a line
// height below the text's height shrinks nothing), and the line grows to
// hold it.
TEST_F(LayoutPass, AnInlineElementsTextAndBackgroundTakeHalfTheLeadingAboveAndHalfBelow)
{
    struct Case {
        const char* name;
        std::int32_t lineHeight;  // 0: none given
    };
    const Case cases[] = {
        {"no line height", 0},
        {"half an inch", inch / 2},
        {"less than the text", inch / 20},
    };
    std::int32_t plainY = 0, nextY = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(4);
        Umo_Node* p = block(f);
        text(p, u"Plain ");
        Umo_Node* span = group(p, {kw(UmoProp_display, UmoKw_inline), colour(UmoProp_backgroundColor, 255, 255, 0)});
        if (c.lineHeight != 0)
            setProp(span, len(UmoProp_lineHeight, c.lineHeight));
        Umo_Node* marked = text(span, u"Marked");
        text(block(f), u"Next");
        ASSERT_EQ(layout(), 0u);
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        ASSERT_NE(entry, nullptr);
        const RenderItem* background = nullptr;
        const RenderItem* plain = nullptr;
        const RenderItem* run = nullptr;
        const RenderItem* next = nullptr;
        for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (LayoutItem_is(it, &BoxItem_class) && it->node == span)
                background = it;
            if (!LayoutItem_is(it, &TextItem_class))
                continue;
            auto* t = reinterpret_cast<const TextItem*>(it);
            std::u16string s(t->text, t->length);
            if (it->node == marked)
                run = it;
            else if (s == u"Plain ")
                plain = it;
            else if (s == u"Next")
                next = it;
        }
        Umo_PageList_release(entry, 0);
        ASSERT_NE(background, nullptr);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(run, nullptr);
        ASSERT_NE(next, nullptr);
        const std::int32_t height = plain->box.y1 - plain->box.y0;
        const std::int32_t extra = std::max(c.lineHeight - height, 0);
        EXPECT_EQ(run->dy, plain->dy) << "one baseline";
        EXPECT_EQ(run->box.y1, plain->box.y1 + extra / 2) << "the text's box, above";
        EXPECT_EQ(run->box.y0, plain->box.y0 - (extra - extra / 2)) << "the text's box, below";
        EXPECT_EQ(background->dy + background->box.y1, run->dy + run->box.y1) << "the background, above";
        EXPECT_EQ(background->dy + background->box.y0, run->dy + run->box.y0) << "the background, below";
        if (c.lineHeight == 0) {
            plainY = plain->dy;
            nextY = next->dy;
            continue;
        }
        EXPECT_EQ(plain->dy, plainY - extra / 2) << "the line's baseline moves down by the half above";
        EXPECT_EQ(next->dy, nextY - extra) << "the next line moves down by the whole leading";
    }
}

// An inline element's start edge (margin, border and padding) never ends a
// line apart from the content it borders: when the content does not fit
// after it, the edge moves to the next line with it; a line that holds
// nothing else keeps its edges, and a word too wide for any line overflows
// beside them.
TEST_F(LayoutPass, AStartEdgeAtTheEndOfAFullLineMovesToTheNextLineWithItsContent)
{
    const std::int32_t edge = static_cast<std::int32_t>(0.4 * inch) + pt(3);
    struct Case {
        const char16_t* before;  // plain text in front of the element
        int depth;               // nested elements with edges
        const char16_t* content;
        int line;                // the line of the content's first run
    };
    const Case cases[] = {
        {u"Word ", 1, u"Longerword more", 1},
        {u"Word ", 2, u"Longerword", 1},
        {u"Word ", 1, u"Averyveryverylongwordthatoverflows", 1},
        {u"", 1, u"Averyveryverylongwordthatoverflows", 0},
        {u"Word ", 1, u"ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content, c.content + std::char_traits<char16_t>::length(c.content)));
        Umo_Node* p = block(flow(1.8));
        if (c.before[0] != 0)
            text(p, c.before);
        Umo_Node* parent = p;
        std::vector<Umo_Node*> spans;
        for (int i = 0; i < c.depth; ++i) {
            parent = group(parent, {len(UmoProp_paddingLeft, static_cast<std::int32_t>(0.4 * inch)),
                                    len(UmoProp_borderLeftWidth, pt(3)), kw(UmoProp_borderLeftStyle, UmoKw_solid)});
            spans.push_back(parent);
        }
        Umo_Node* content = text(parent, c.content);
        ASSERT_EQ(layout(), 0u);
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        ASSERT_NE(entry, nullptr);
        std::vector<std::int32_t> lines;  // the dy of each line, top first
        const RenderItem* first = nullptr;
        for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (!LayoutItem_is(it, &TextItem_class))
                continue;
            if (lines.empty() || lines.back() != it->dy)
                lines.push_back(it->dy);
            if (it->node == content && first == nullptr)
                first = it;
        }
        ASSERT_NE(first, nullptr);
        std::size_t line = 0;
        while (line < lines.size() && lines[line] != first->dy)
            ++line;
        EXPECT_EQ(line, static_cast<std::size_t>(c.line));
        if (c.line == 1 || c.before[0] == 0) {
            EXPECT_EQ(first->dx + first->box.x0, c.depth * edge) << "the edges stand before the first run";
        }
        // Each element's box on the run's line has its left border; none is
        // left on an earlier line.
        for (Umo_Node* span : spans) {
            int withBorder = 0, earlier = 0;
            for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
                if (!LayoutItem_is(it, &BoxItem_class) || it->node != span)
                    continue;
                if (it->dy == first->dy && reinterpret_cast<const BoxItem*>(it)->left.width > 0)
                    ++withBorder;
                if (it->dy > first->dy)
                    ++earlier;
            }
            EXPECT_EQ(withBorder, 1);
            EXPECT_EQ(earlier, 0);
        }
        Umo_PageList_release(entry, 0);
        // The next case starts from a new document.
        closeDocument();
        makeDocument();
    }
}

// The boxes of a flow's content come from one pool: blocks and the parts of
// many small tables, one after another, reuse the boxes of those laid out
// before them, so the number of boxes made stays near the most alive at a
// time rather than growing with the document.
std::atomic<long> g_boxAllocations{0};
int countBoxes(std::size_t n)
{
    if (n == sizeof(LayoutBox))
        ++g_boxAllocations;
    return 0;
}

TEST_F(LayoutPass, BoxesOfBlocksAndTablePartsAreReusedFromTheFlowsPool)
{
    Umo_Node* f = flow(4);
    constexpr int tables = 60;
    for (int i = 0; i < tables; ++i) {
        Umo_Node* p = block(f);
        text(p, u"Paragraph");
        Umo_Node* table = block(f, {kw(UmoProp_display, UmoKw_table)});
        Umo_Node* row = block(table, {kw(UmoProp_display, UmoKw_tableRow)});
        for (int k = 0; k < 2; ++k)
            text(block(row, {kw(UmoProp_display, UmoKw_tableCell)}), u"cell");
    }
    g_boxAllocations = 0;
    Heap_setFailHook(countBoxes);
    ErrorNumber e = layout();
    Heap_setFailHook(nullptr);
    ASSERT_EQ(e, 0u);
    EXPECT_EQ(runs().size(), static_cast<std::size_t>(tables * 3));
    // 300 elements; far fewer boxes.
    EXPECT_LT(g_boxAllocations.load(), 60) << "boxes made for " << tables * 5 << " elements";
}

// visibility "hidden" reaches everything inside the element, through any
// number of inline elements, until an element says "visible" again; blocks
// inside an inline element take it too.
TEST_F(LayoutPass, HiddenInlineElementsHideTheContentOfTheElementsInsideThem)
{
    struct Case {
        const char* name;
        std::uint32_t outer, middle, inner;  // visibility keywords (0: none given)
        bool blockInside;                    // the innermost element is a block
        bool hidden;
    };
    const Case cases[] = {
        {"hidden span, two levels", UmoKw_hidden, 0, 0, false, true},
        {"hidden span, visible b", UmoKw_hidden, UmoKw_visible, 0, false, false},
        {"visible again further in", UmoKw_hidden, 0, UmoKw_visible, false, false},
        {"hidden further in", 0, 0, UmoKw_hidden, false, true},
        {"block inside a hidden span", UmoKw_hidden, 0, 0, true, true},
        {"nothing hidden", 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umo_Node* p = block(flow(4));
        text(p, u"Before ");
        auto vis = [](std::uint32_t k) {
            return k != 0 ? kw(UmoProp_visibility, k) : len(UmoProp_textIndent, 0);
        };
        Umo_Node* outer = group(p, {vis(c.outer)});
        Umo_Node* middle = group(outer, {vis(c.middle)});
        Umo_Node* inner = c.blockInside ? block(middle, {vis(c.inner)}) : group(middle, {vis(c.inner)});
        Umo_Node* content = text(inner, u"inside");
        ASSERT_EQ(layout(), 0u);
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        ASSERT_NE(entry, nullptr);
        int seen = 0;
        for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (!LayoutItem_is(it, &TextItem_class) || it->node == nullptr)
                continue;
            if (it->node == content) {
                ++seen;
                EXPECT_EQ((it->flags & ItemFlag_hidden) != 0, c.hidden);
            } else {
                EXPECT_EQ(it->flags & ItemFlag_hidden, 0u) << "text outside the elements shows";
            }
        }
        EXPECT_EQ(seen, 1);
        Umo_PageList_release(entry, 0);
        // The next case starts from a new document.
        closeDocument();
        makeDocument();
    }
}

// A gradient fill (engine property 109) paints a block's box and the line
// boxes of an inline element instead of their colours, over each box.
TEST_F(LayoutPass, GradientFillsPaintBlockAndInlineBoxes)
{
    Umo_Gradient* gradient = nullptr;
    ASSERT_EQ(Umo_Gradient_create(&gradient, 2), 0u);
    gradient->kind = 0;
    gradient->geometry[2] = inch;  // left to right
    gradient->stops[0] = Umo_GradientStop{0xFF0000FFu, 0};
    gradient->stops[1] = Umo_GradientStop{0xFFFF0000u, inch};
    Umo_Node* f = flow(2);
    Umo_Node* p = block(f, {colour(UmoProp_backgroundColor, 0, 255, 0)});
    text(p, u"Words ");
    Umo_Node* span = group(p, {});
    text(span, u"in a span long enough to wrap onto the next line");
    for (Umo_Node* g : {p, span}) {
        Umo_Property fill{};
        Umo_Gradient* copy = nullptr;
        ASSERT_EQ(Umo_Gradient_copy(&copy, gradient), 0u);
        Umo_Property_setGradient(&fill, copy);
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        Umo_Rule* rule = nullptr;
        ASSERT_EQ(Umo_Group_copyRuleSlot(doc, g, 2, &rule), 0u);
        if (rule == nullptr) {
            ASSERT_EQ(Umo_Rule_create(&rule), 0u);
        }
        ASSERT_EQ(Umo_Rule_addProperty(rule, &fill), 0u);
        ASSERT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
        Umo_Property_free(&fill);
    }
    Heap_free(gradient);
    ASSERT_EQ(layout(), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    int blockBoxes = 0, spanBoxes = 0;
    for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (!LayoutItem_is(it, &BoxItem_class) || (it->node != p && it->node != span))
            continue;
        const auto* box = reinterpret_cast<const BoxItem*>(it);
        ASSERT_EQ(box->background.kind, Paint_gradient);
        const auto* paint = reinterpret_cast<const GradientPaintRecord*>(box->background.value);
        ASSERT_NE(paint, nullptr);
        EXPECT_NE(paint->ramp, nullptr);
        // The ramp spans the box: four times its width along x.
        EXPECT_EQ(paint->transform.a, 4 * (it->box.x1 - it->box.x0));
        (it->node == p ? blockBoxes : spanBoxes) += 1;
    }
    Umo_PageList_release(entry, 0);
    EXPECT_EQ(blockBoxes, 1);
    EXPECT_GE(spanBoxes, 2);
}

TEST_F(LayoutPass, TextStylesComeFromTheBoxAndTheBodyKeepsItsParentsSizeForEm)
{
    NameDict* names = NameDict_create(nullptr);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(Umo_Document_setNameDict(doc, names), 0u);  // the document owns it
    ASSERT_EQ(NameDict_add(names, u"div"), 1u);  // the tag of the test's blocks
    std::uint16_t bodyId = NameDict_add(names, u"body");
    ASSERT_NE(bodyId, 0u);
    Umo_Node* f = flow(4);
    Umo_Node* body = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, f, Umo_Insert_lastChild, bodyId, &body), 0u);
    held.push_back(body);
    setProp(body, kw(UmoProp_display, UmoKw_block));
    setProp(body, Decl{UmoProp_fontSize, UmoType_em, 2 * inch});
    text(body, u"Body text");
    Umo_Node* big = block(f, {Decl{UmoProp_fontSize, UmoType_em, 2 * inch}, kw(UmoProp_fontWeight, UmoKw_bold),
                              kw(UmoProp_textDecoration, UmoKw_underline)});
    text(big, u"Twice");
    Umo_Node* small = block(f, {len(UmoProp_fontSize, 0)});
    text(small, u"Zero");
    ASSERT_EQ(layout(), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    std::vector<const TextItem*> items;
    for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next)
        if (LayoutItem_is(it, &TextItem_class))
            items.push_back(reinterpret_cast<const TextItem*>(it));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_NEAR(items[0]->font->size, 12 * inch, 64);  // the body: its parent's 12 points
    EXPECT_NEAR(items[1]->font->size, 24 * inch, 64);
    EXPECT_NE(items[1]->font->flags & RunFlag_underline, 0u);
    EXPECT_EQ(items[2]->font->size, 8 * inch);        // a size of 0 gives 8 points
    EXPECT_NE(items[0]->font, items[1]->font);
    EXPECT_NE((items[0]->header.flags & ItemFlag_sharedStyle), 0u);
    Umo_PageList_release(entry, 0);
}

TEST_F(LayoutPass, AllocationFailuresEndThePassWithAnErrorAndTheNextPassRecovers)
{
    Umo_Node* f = flow(2);
    text(block(f, {len(UmoProp_marginBottom, pt(6))}), u"A paragraph long enough to wrap onto a second line.");
    Umo_Node* list = block(f, {kw(UmoProp_counterReset, UmoKw_listItem)});
    text(block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal)}), u"Item");
    // An item whose marker goes on the first line of its paragraph.
    text(block(block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal)})),
         u"Paragraph");
    text(block(f, {kw(UmoProp_whiteSpace, UmoKw_pre), len(UmoProp_engine102, inch / 2)}), u"x\ty\nz");
    ASSERT_EQ(layout(), 0u);
    const std::string want = dump();
    long failed = AllocFailure_loop(
        [&] {
            Umo_readLock(doc);
            ErrorNumber e = Layout_document(doc);
            Umo_readUnlock(doc);
            return e;
        },
        [](const AllocFailureStep& step) {
            // A failed allocation ends the pass with an error; nothing crashes.
            if (step.injected) {
                EXPECT_NE(step.error, 0u) << "allocation " << step.n;
            }
        });
    EXPECT_GT(failed, 10);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(dump(), want);
}

std::atomic<int> g_tooDeep{0};

void countTooDeep(EngineContext*, EngineEvent* event, void*, int*)
{
    auto* n = static_cast<Umo_NotificationPayload*>(event->payload);
    if (n != nullptr && n->code == Umo_Notify_boxTooDeep)
        ++g_tooDeep;
}

// 250 nested blocks lay out as nested blocks in every build (the stack
// guard is scaled for this build's frames): each level's padding moves the
// text in, and no block is refused.
TEST_F(LayoutPass, TwoHundredFiftyNestedBlocksLayOutNested)
{
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification, countTooDeep, nullptr), 0u);
    g_tooDeep = 0;
    constexpr int levels = 250;
    constexpr std::int32_t step = inch / 128;
    Umo_Node* f = flow(4);
    Umo_Node* parent = f;
    for (int i = 0; i < levels; ++i)
        parent = block(parent, {len(UmoProp_paddingLeft, step)});
    text(parent, u"Deepest");
    text(block(f), u"After");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, u"Deepest");
    EXPECT_EQ(r[0].x - r[1].x, levels * step);
    EventQueue_drain(ctx->mainQueue);
    EXPECT_EQ(g_tooDeep.load(), 0);
    EXPECT_EQ(EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, countTooDeep, nullptr), 0u);
}

// Every build lays the same depth out nested before the stack guard lays
// the rest out flat: the guard's figure is scaled for this build's frames
// on the block path and on the table path, so a sanitizer or unoptimised
// build shows a page as a release build does. Each level moves its content
// in by a step (a block's padding, a table cell's), which the levels laid
// out flat no longer do, so the text's indent counts the levels laid out
// nested. (The depths printed are those the figures were measured with.)
TEST_F(LayoutPass, EveryBuildLaysOutTheSameDepthNested)
{
    struct Case {
        const char* id;
        bool tables;
        int depth;  // the levels a release build lays out nested
    };
    const Case cases[] = {{"blocks", false, 317}, {"tables", true, 74}};
    constexpr std::int32_t step = inch / 128;
    for (const Case& c : cases) {
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(6);
        Umo_Node* parent = f;
        for (int i = 0; i < 600; ++i) {
            if (c.tables) {
                Umo_Node* row = block(block(parent, {kw(UmoProp_display, UmoKw_table)}),
                                      {kw(UmoProp_display, UmoKw_tableRow)});
                parent = block(row, {kw(UmoProp_display, UmoKw_tableCell), len(UmoProp_paddingLeft, step)});
            } else {
                parent = block(parent, {len(UmoProp_paddingLeft, step)});
            }
        }
        text(parent, u"Deepest");
        text(block(f), u"After");
        // On a thread of the engine's, as a pass runs, whose stack is
        // measured from its entry (the test runner's own stack starts at a
        // place that moves from run to run).
        struct Pass {
            decltype(this) test;
            ErrorNumber result;
        } pass{this, Err_outOfMemory};
        PalThread* thread = nullptr;
        ASSERT_EQ(PalThread_create(
                      ctx, &thread, 1, [](void* arg) {
                          auto* p = static_cast<Pass*>(arg);
                          p->result = p->test->layout();
                      },
                      &pass, "deepPass"),
                  0u);
        ASSERT_EQ(PalThread_join(thread), 0u);
        ASSERT_EQ(pass.result, 0u) << c.id;
        std::vector<Run> r = runs();
        ASSERT_EQ(r.size(), 2u) << c.id;
        const std::int32_t depth = (r[0].x - r[1].x) / step;
        std::printf("%s: %d levels laid out nested\n", c.id, depth);
        EXPECT_NEAR(depth, c.depth, 4) << c.id;
    }
}

// Nesting past the stack guard posts one notification for the block it
// reaches and lays that block's content out flat: the deeper blocks, floats,
// positioned boxes and tables put their text in its lines, each starting
// and ending a line, so nothing is lost and the flow goes on after it.
TEST_F(LayoutPass, DeepNestingPastTheStackGuardIsLaidOutFlatWithANotification)
{
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification, countTooDeep, nullptr), 0u);
    g_tooDeep = 0;
    Umo_Node* f = flow(4);
    text(block(f), u"Top");
    Umo_Node* parent = f;
    for (int i = 0; i < 10000; ++i) {
        parent = block(parent);
        if (i == 5000)
            text(parent, u"Middle");
    }
    text(parent, u"Deepest");
    text(block(parent, {kw(UmoProp_float, UmoKw_left)}), u"Floated");
    text(block(parent, {kw(UmoProp_position, UmoKw_absolute)}), u"Placed");
    Umo_Node* table = block(parent, {kw(UmoProp_display, UmoKw_table)});
    text(block(block(table, {kw(UmoProp_display, UmoKw_tableRow)}), {kw(UmoProp_display, UmoKw_tableCell)}),
         u"Cell");
    text(parent, u"Last");
    text(block(f), u"After");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    std::vector<std::u16string> texts;
    for (const Run& run : r)
        texts.push_back(run.text);
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"Top", u"Middle", u"Deepest", u"Floated", u"Placed", u"Cell",
                                                   u"Last", u"After"}));
    for (std::size_t i = 1; i < r.size(); ++i)
        EXPECT_LT(r[i].y, r[i - 1].y) << "line " << i << " below the one before";
    EventQueue_drain(ctx->mainQueue);
    EXPECT_EQ(g_tooDeep.load(), 1);
    EXPECT_EQ(EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, countTooDeep, nullptr), 0u);

    // Inline elements nest without deepening the stack: the text is laid out.
    closeDocument();
    makeDocument();
    Umo_Node* inlineParent = block(flow(4));
    for (int i = 0; i < 10000; ++i)
        inlineParent = group(inlineParent, {});
    text(inlineParent, u"Deep inline");
    ASSERT_EQ(layout(), 0u);
    r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, u"Deep inline");
}

// A paged flow laid out again with less content hands over fewer pages,
// and the pages of the old layout past them go.
TEST_F(LayoutPass, APagedFlowLaidOutAgainShorterDropsItsLaterPages)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(3, {len(UmoProp_height, 2 * inch)});
    std::vector<Umo_Node*> paragraphs;
    for (int i = 0; i < 30; ++i) {
        paragraphs.push_back(block(f));
        text(paragraphs.back(), numbered(u"Paragraph ", i + 1));
    }
    ASSERT_EQ(layout(), 0u);
    ASSERT_GE(pageCount(), 3);

    ASSERT_EQ(Umo_writeLock(doc), 0u);
    for (std::size_t i = 2; i < paragraphs.size(); ++i)
        EXPECT_EQ(Umo_Node_remove(doc, paragraphs[i]), 0u);
    Umo_writeUnlock(doc);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(pageCount(), 1);
    std::vector<Run> r = runs(0, 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].text, u"Paragraph 2");
}

TEST_F(LayoutPass, ARelayoutAfterAnEditGivesTheDumpOfAFreshLayout)
{
    auto build = [&](bool withEdit) {
        Umo_Node* f = flow(2);
        Umo_Node* p = block(f, {len(UmoProp_marginTop, pt(10))});
        text(p, u"Some words to wrap around the narrow page.");
        if (withEdit)
            text(block(f), u"Added later, also wrapping somewhere.");
        return f;
    };
    Umo_Node* f = build(false);
    ASSERT_EQ(layout(), 0u);
    text(block(f), u"Added later, also wrapping somewhere.");
    ASSERT_EQ(layout(), 0u);
    std::string edited = dump();
    closeDocument();
    makeDocument();
    build(true);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(dump(), edited);
    // Laying out again without a change hands over the same pages.
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(dump(), edited);
}

TEST_F(LayoutPass, PagedFlowsStopAfterThePagesAskedForAndGoOnWhenMoreAreAsked)
{
    auto build = [&](std::uint32_t kind) {
        closeDocument();
        makeDocument(kind);
        Umo_Node* f = flow(3, {len(UmoProp_height, inch)});
        for (int i = 0; i < 60; ++i) {
            std::u16string number;
            for (int n = i + 1; n > 0; n /= 10)
                number.insert(number.begin(), static_cast<char16_t>(u'0' + n % 10));
            text(block(f), u"Paragraph " + number + u" of the long document");
        }
    };
    // What every page holds when the whole flow is laid out.
    auto pageTexts = [&](std::int32_t count) {
        std::vector<std::u16string> out;
        for (std::int32_t p = 0; p < count; ++p) {
            std::u16string all;
            for (const Run& r : runs(0, p))
                all += r.text + u"@" + static_cast<char16_t>(u'0' + (-r.y / (inch / 8)) % 40) + u"|";
            out.push_back(all);
        }
        return out;
    };
    build(Umo_DocKind_word);
    ASSERT_EQ(layout(), 0u);
    const std::int32_t total = pageCount();
    ASSERT_GE(total, 8);
    const std::vector<std::u16string> whole = pageTexts(total);

    build(Umo_DocKind_word);
    ASSERT_EQ(Layout_requestPages(doc, 2), 0u);
    ASSERT_EQ(layout(), 0u);
    // The two pages asked for and the next one, which shows the second whole.
    ASSERT_EQ(pageCount(), 3);
    EXPECT_FALSE(Umo_Document_pagesShort(doc));
    for (std::int32_t p = 0; p < 3; ++p)
        EXPECT_EQ(pageTexts(3)[p], whole[p]) << p;
    ASSERT_EQ(Layout_requestPages(doc, 5), 0u);
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 6);
    EXPECT_EQ(pageTexts(6), std::vector<std::u16string>(whole.begin(), whole.begin() + 6));
    // A smaller number later does not take pages away.
    ASSERT_EQ(Layout_requestPages(doc, 1), 0u);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(pageCount(), 6);
    // Asking beyond the end lays the whole flow out; the pass notes that it
    // made fewer pages than wanted (more content may be on its way).
    ASSERT_EQ(Layout_requestPages(doc, total + 10), 0u);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(pageCount(), total);
    EXPECT_TRUE(Umo_Document_pagesShort(doc));
    EXPECT_EQ(pageTexts(total), whole);

    // A continuous flow is one page whatever is asked for.
    build(Umo_DocKind_html);
    ASSERT_EQ(layout(), 0u);
    Rect full{};
    (void)runs(0, 0, &full);
    build(Umo_DocKind_html);
    ASSERT_EQ(Layout_requestPages(doc, 1), 0u);
    ASSERT_EQ(layout(), 0u);
    Rect asked{};
    EXPECT_EQ(runs(0, 0, &asked).size(), 60u);
    EXPECT_EQ(asked.y0, full.y0);
    EXPECT_EQ(pageCount(), 1);
}

// Items of every page of a paged flow.
struct PageItem {
    std::int32_t page;
    RenderItem* item;
    Rect placed;
};

// Calls of the counting area callback below.
int g_areaCalls = 0;

// A paged flow's area callback that counts its calls and stays the
// callback of every page it moves on to.
ErrorNumber countedNextPage(LayoutContext** context, std::int32_t code, int* broken, void* margins)
{
    ++g_areaCalls;
    ErrorNumber e = Layout_nextPage(context, code, broken, margins);
    if (e == Err_none && *broken != 0 && *context != nullptr)
        (*context)->nextFrame = &countedNextPage;
    return e;
}

class PagedFloats : public LayoutPass {
protected:
    // Lays paged flow f (4 inches wide, 3 high) out by hand as the pass
    // does (content, then what still waits at its end, then the last
    // pages), with the counting area callback on its first page. Sets
    // g_areaCalls; the pages go to the page list.
    void layoutCountingAreaCalls(Umo_Node* f)
    {
        g_areaCalls = 0;
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        LayoutBox* rootBox = nullptr;
        LayoutContext* lc = nullptr;
        StylePool* pool = nullptr;
        LayoutBox* box = nullptr;
        // A failed assertion leaves the lambda, and everything is still given back.
        [&] {
            int changed = 0;
            ASSERT_EQ(LayoutStyles_prepare(doc, &changed), 0u);
            ASSERT_EQ(LayoutBox_create(doc, &rootBox, nullptr, root), 0u);
            lc = LayoutContext_create(doc);
            ASSERT_NE(lc, nullptr);
            lc->word38 = 1;
            pool = StylePool_create();
            ASSERT_NE(pool, nullptr);
            lc->stylePool = pool;
            ASSERT_EQ(LayoutBox_createPooled(doc, &box, pool, rootBox, f), 0u);
            LayoutFlow fl = flowOf(lc, box, 1);
            fl.width = 4 * inch;
            fl.height = 3 * inch;
            fl.emergencyBreak = 1;
            fl.stackStart = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            lc->pageSettings->root = box;
            lc->pageSettings->paged = 1;
            lc->pageSettings->bodyHeight = fl.height;
            lc->mode = LayoutMode_paged;
            ASSERT_EQ(Layout_newPage(&fl), 0u);
            fl.context->nextFrame = &countedNextPage;
            MarginState m{0, 0};
            Rect bounds;
            EXPECT_EQ(Layout_child(&fl, box, f, 0, 0, &m, 12, &bounds), 0u);
            EXPECT_EQ(Layout_placeWaitingOnNextPages(&fl, &m), 0u);
            EXPECT_EQ(Layout_outputHeldPages(&fl, Err_none), 0u);
            EXPECT_EQ(Layout_outputPage(&fl.pageContext, Err_none), 0u);
            Layout_freeContexts(lc);
            fl.context = lc;
            fl.pageContext = nullptr;
            FloatPages_dropWaiting(&fl);
        }();
        if (lc != nullptr) {
            Layout_freeContexts(lc);
            LayoutContext_free(lc);
        }
        LayoutBox_release(box);
        StylePool_free(pool);
        LayoutBox_release(rootBox);
        LayoutStyles_release(doc);
        Umo_readUnlock(doc);
    }
    // Lays the document out once, then again with each allocation failing
    // in turn: a failure either ends the pass with an error or is absorbed
    // (a repaint request of a page handed over is not asked again), and then
    // the pages are whole; a pass after the loop gives the same pages.
    void expectAllocationFailuresLeaveWholePages()
    {
        ASSERT_EQ(layout(), 0u);
        const std::string want = dump();
        long failed = AllocFailure_loop(
            [&] {
                Umo_readLock(doc);
                ErrorNumber e = Layout_document(doc);
                Umo_readUnlock(doc);
                return e;
            },
            [&](const AllocFailureStep& step) {
                if (step.injected && step.error == 0) {
                    EXPECT_EQ(dump(), want) << "allocation " << step.n;
                } else if (step.injected) {
                    EXPECT_EQ(step.error, Err_outOfMemory) << "allocation " << step.n;
                }
            });
        EXPECT_GT(failed, 10);
        ASSERT_EQ(layout(), 0u);
        EXPECT_EQ(dump(), want);
    }

    // Every item of every page (valid until the next layout).
    std::vector<PageItem> items()
    {
        std::vector<PageItem> out;
        for (std::int32_t p = 0; p < pageCount(); ++p) {
            Umo_PageEntry* entry = nullptr;
            EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, p, 0), 0u);
            if (entry == nullptr)
                continue;
            for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next)
                out.push_back(PageItem{p, it,
                                       Rect{it->box.x0 + it->dx, it->box.y0 + it->dy, it->box.x1 + it->dx,
                                            it->box.y1 + it->dy}});
            Umo_PageList_release(entry, 0);
        }
        return out;
    }
    // The box items of node: page and placed rectangle.
    std::vector<PageItem> boxesOf(Umo_Node* node)
    {
        std::vector<PageItem> out;
        for (const PageItem& i : items()) {
            if (LayoutItem_is(i.item, &BoxItem_class) && i.item->node == node)
                out.push_back(i);
        }
        return out;
    }
    // A paged flow 4 inches wide and 3 high with a spacer of the given
    // height at its top.
    Umo_Node* pagedFlow(double spacer)
    {
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(4, {len(UmoProp_height, 3 * inch)});
        block(f, {len(UmoProp_height, static_cast<std::int32_t>(spacer * inch))});
        return f;
    }
    Umo_Node* floatBox(Umo_Node* parent, std::uint32_t side, double width, double height)
    {
        Umo_Node* g = block(parent, {kw(UmoProp_float, side), len(UmoProp_width, static_cast<std::int32_t>(width * inch)),
                                     colour(UmoProp_backgroundColor, 200, 220, 255)});
        if (height > 0)
            setProp(g, len(UmoProp_height, static_cast<std::int32_t>(height * inch)));
        return g;
    }
};

std::u16string numbered(const char16_t* prefix, int i)
{
    std::u16string number;
    for (int n = i; n > 0; n /= 10)
        number.insert(number.begin(), static_cast<char16_t>(u'0' + n % 10));
    return prefix + number;
}

// A float that fits in what is left of the page goes there; one that does
// not waits for the next page, at its top, and floats met after it queue
// behind it; the text after them stays on the page.
// A relative box with a z-index and no offset is drawn in its layer among
// the positioned boxes: over an absolute sibling of lower z-index and under
// one of higher, as a shifted one is.
TEST_F(PagedFloats, ARelativeBoxWithoutOffsetIsDrawnInItsZIndexLayer)
{
    for (std::int32_t shift : {0, inch / 8}) {
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(4);
        auto box = [&](std::uint32_t position, std::int32_t z) {
            Umo_Node* g = block(f, {kw(UmoProp_position, position), Decl{UmoProp_zIndex, UmoType_integer, z},
                                    len(UmoProp_width, inch), len(UmoProp_height, inch),
                                    colour(UmoProp_backgroundColor, 0, 0, 255)});
            if (position == UmoKw_relative && shift != 0)
                setProp(g, len(UmoProp_left, shift));
            return g;
        };
        Umo_Node* low = box(UmoKw_absolute, 1);
        Umo_Node* high = box(UmoKw_absolute, 5);
        Umo_Node* relative = box(UmoKw_relative, 3);
        ASSERT_EQ(layout(), 0u);
        std::vector<PageItem> drawn = items();
        auto order = [&](Umo_Node* node) {
            for (std::size_t i = 0; i < drawn.size(); ++i)
                if (LayoutItem_is(drawn[i].item, &BoxItem_class) && drawn[i].item->node == node)
                    return static_cast<int>(i);
            return -1;
        };
        ASSERT_GE(order(low), 0);
        EXPECT_LT(order(low), order(relative)) << "shift " << shift;
        EXPECT_LT(order(relative), order(high)) << "shift " << shift;
    }
}

// A float, and an absolute box, without a given height holds the floats
// inside it: its box reaches down to the inner float's bottom (and its own
// padding and border below that).
TEST_F(PagedFloats, AnOutOfFlowBoxHoldsTheFloatsInsideIt)
{
    for (Decl outOfFlow : {kw(UmoProp_float, UmoKw_left), kw(UmoProp_position, UmoKw_absolute)}) {
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(4);
        Umo_Node* outer = block(f, {outOfFlow, len(UmoProp_paddingBottom, inch / 16),
                                    colour(UmoProp_backgroundColor, 255, 255, 0)});
        Umo_Node* inner = floatBox(outer, UmoKw_left, 1, 0.5);
        ASSERT_EQ(layout(), 0u);
        std::vector<PageItem> box = boxesOf(outer), inside = boxesOf(inner);
        ASSERT_EQ(box.size(), 1u) << "property " << outOfFlow.id;
        ASSERT_EQ(inside.size(), 1u);
        EXPECT_EQ(box[0].placed.y0, inside[0].placed.y0 - inch / 16) << "property " << outOfFlow.id;
    }
}

TEST_F(PagedFloats, FloatsThatDoNotFitWaitForTheNextPage)
{
    struct Want {
        std::int32_t page;
        double x0, y0, x1, y1;
    };
    struct Case {
        const char* name;
        double spacer;
        std::vector<std::pair<std::uint32_t, double>> floats;  // side, height (1 inch wide)
        std::vector<Want> want;
        std::int32_t pages;
    };
    const std::vector<Case> cases = {
        {"fits below the spacer", 2.5, {{UmoKw_left, 0.4}}, {{0, 0, -2.9, 1, -2.5}}, 1},
        {"taller than the rest: the next page", 2.5, {{UmoKw_left, 1}}, {{1, 0, -1, 1, 0}}, 2},
        {"a right float waits at the right edge", 2.5, {{UmoKw_right, 1}}, {{1, 3, -1, 4, 0}}, 2},
        {"a float that would fit queues behind a waiting one", 2.5, {{UmoKw_left, 1}, {UmoKw_left, 0.2}},
         {{1, 0, -1, 1, 0}, {1, 1, -0.2, 2, 0}}, 2},
        {"on an empty page a float fits as it is", 0, {{UmoKw_left, 2.9}}, {{0, 0, -2.9, 1, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umo_Node* f = pagedFlow(c.spacer);
        Umo_Node* p = block(f);
        std::vector<Umo_Node*> floats;
        for (auto [side, h] : c.floats)
            floats.push_back(floatBox(p, side, 1, h));
        text(p, u"After");
        ASSERT_EQ(layout(), 0u);
        EXPECT_EQ(pageCount(), c.pages);
        for (std::size_t i = 0; i < floats.size(); ++i) {
            std::vector<PageItem> b = boxesOf(floats[i]);
            ASSERT_EQ(b.size(), 1u) << i;
            const Want& w = c.want[i];
            EXPECT_EQ(b[0].page, w.page) << i;
            EXPECT_EQ(b[0].placed.x0, static_cast<std::int32_t>(w.x0 * inch)) << i;
            EXPECT_EQ(b[0].placed.x1, static_cast<std::int32_t>(w.x1 * inch)) << i;
            EXPECT_EQ(b[0].placed.y0, static_cast<std::int32_t>(w.y0 * inch)) << i;
            EXPECT_EQ(b[0].placed.y1, static_cast<std::int32_t>(w.y1 * inch)) << i;
        }
        // The text stays on the first page, below the spacer.
        std::vector<Run> r = runs(0, 0);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].text, u"After");
        EXPECT_LT(r[0].y, -static_cast<std::int32_t>(c.spacer * inch));
    }
}

// A float taller than a page is cut between its lines: what fits above the
// page's bottom stays beside the text, the rest goes on at the top of the
// next pages; its box is cut with it (no border at the cuts), every line is
// drawn once and inside its page's part.
TEST_F(PagedFloats, AFloatTallerThanAPageGoesOnOverTheNextPages)
{
    Umo_Node* f = pagedFlow(2);
    Umo_Node* p = block(f);
    Umo_Node* fl = floatBox(p, UmoKw_left, 2, 0);
    for (const Decl& d : {kw(UmoProp_borderTopStyle, UmoKw_solid), kw(UmoProp_borderBottomStyle, UmoKw_solid),
                          len(UmoProp_borderTopWidth, pt(2)), len(UmoProp_borderBottomWidth, pt(2))})
        setProp(fl, d);
    const int lines = 30;
    for (int i = 1; i <= lines; ++i)
        text(block(fl), numbered(u"Line ", i));
    text(p, u"Beside");
    ASSERT_EQ(layout(), 0u);

    std::vector<PageItem> parts = boxesOf(fl);
    ASSERT_GE(parts.size(), 3u);
    std::int32_t total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const PageItem& part = parts[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(part.page, static_cast<std::int32_t>(i));
        EXPECT_EQ(part.placed.x0, 0);
        EXPECT_EQ(part.placed.x1, 2 * inch);
        EXPECT_EQ(part.placed.y1, i == 0 ? -2 * inch : 0) << "each part starts at the top of what is free";
        EXPECT_GE(part.placed.y0, -3 * inch) << "no part reaches past the page";
        const auto* box = reinterpret_cast<const BoxItem*>(part.item);
        EXPECT_EQ(box->top.width > 0, i == 0);
        EXPECT_EQ(box->bottom.width > 0, i + 1 == parts.size());
        total += part.placed.y1 - part.placed.y0;
    }
    // Every line once, in order, inside the part of its page.
    int next = 1;
    std::int32_t linesHeight = 0;
    for (const PageItem& i : items()) {
        if (!LayoutItem_is(i.item, &TextItem_class))
            continue;
        auto* t = reinterpret_cast<TextItem*>(i.item);
        std::u16string s(t->text, t->length);
        if (s == u"Beside") {
            EXPECT_EQ(i.page, 0);
            EXPECT_GE(i.placed.x0, 2 * inch) << "beside the float";
            continue;
        }
        ASSERT_EQ(s, numbered(u"Line ", next));
        ++next;
        const PageItem& part = parts[static_cast<std::size_t>(i.page)];
        EXPECT_LE(i.placed.y1, part.placed.y1) << "line " << next - 1;
        EXPECT_GE(i.placed.y0, part.placed.y0) << "line " << next - 1;
        linesHeight = std::max(linesHeight, i.placed.y1 - i.placed.y0);
    }
    EXPECT_EQ(next, lines + 1);
    // The parts together are the float: its lines and its two borders.
    EXPECT_GT(total, lines * linesHeight * 9 / 10);
    EXPECT_LT(total, lines * linesHeight * 3 / 2);
}

// A block whose overflow is hidden draws each page's part of its content
// between the markers of a clip group of its own, cut at the page's bottom;
// one of a given height that a page holds is not broken: it moves to the
// next page whole and what it cuts off makes no pages.
TEST_F(PagedFloats, ClippingBlocksKeepOneClipGroupPerPage)
{
    struct Clip {
        std::int32_t page;
        Rect rect;
        std::vector<std::u16string> inside;
    };
    auto clips = [&] {
        std::vector<Clip> out;
        Clip* open = nullptr;
        for (const PageItem& i : items()) {
            if (LayoutItem_is(i.item, &ClipItem_class)) {
                const auto* c = reinterpret_cast<const ClipItem*>(i.item);
                if (c->kind == ClipItem_begin) {
                    out.push_back(Clip{i.page, c->rect, {}});
                    open = &out.back();
                } else {
                    open = nullptr;
                }
            } else if (open != nullptr && LayoutItem_is(i.item, &TextItem_class)) {
                auto* t = reinterpret_cast<TextItem*>(i.item);
                EXPECT_EQ(i.page, open->page);
                open->inside.emplace_back(t->text, t->length);
            }
        }
        return out;
    };
    {
        SCOPED_TRACE("broken across pages");
        Umo_Node* f = pagedFlow(2);
        Umo_Node* c = block(f, {kw(UmoProp_overflow, UmoKw_hidden), len(UmoProp_marginLeft, inch / 2),
                                len(UmoProp_paddingLeft, inch / 4)});
        const int lines = 20;
        for (int i = 1; i <= lines; ++i)
            text(block(c), numbered(u"Clip ", i));
        ASSERT_EQ(layout(), 0u);
        std::vector<Clip> groups = clips();
        ASSERT_GE(groups.size(), 2u);
        int seen = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            SCOPED_TRACE(g);
            EXPECT_EQ(groups[g].page, static_cast<std::int32_t>(g));
            EXPECT_EQ(groups[g].rect.x0, inch / 2) << "the padding box";
            EXPECT_EQ(groups[g].rect.x1, 4 * inch);
            EXPECT_EQ(groups[g].rect.y1, g == 0 ? -2 * inch : 0);
            if (g + 1 < groups.size()) {
                EXPECT_EQ(groups[g].rect.y0, -3 * inch) << "cut at the page's bottom";
            }
            for (const std::u16string& s : groups[g].inside)
                EXPECT_EQ(s, numbered(u"Clip ", ++seen));
        }
        EXPECT_EQ(seen, lines) << "every line inside a clip group";
    }
    {
        SCOPED_TRACE("a given height a page holds");
        Umo_Node* f = pagedFlow(2.5);
        Umo_Node* c = block(f, {kw(UmoProp_overflow, UmoKw_hidden), len(UmoProp_height, inch)});
        for (int i = 1; i <= 40; ++i)
            text(block(c), numbered(u"Cut ", i));
        text(block(f), u"Below");
        ASSERT_EQ(layout(), 0u);
        EXPECT_EQ(pageCount(), 2) << "the content cut off makes no pages";
        std::vector<Clip> groups = clips();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].page, 1);
        EXPECT_EQ(groups[0].rect.y1, 0);
        EXPECT_EQ(groups[0].rect.y0, -inch);
        std::vector<Run> r = runs(0, 1);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().text, u"Below");
        EXPECT_LT(r.back().y, -inch) << "the flow goes on below the box";
        EXPECT_GT(r.back().y, -inch - inch / 2);
    }
}

// A clipping block of a given height taller than the room a page offers
// is broken: its first part has its top border and padding, the part on the
// next page goes on from the page's top without them, and the two parts
// together show exactly the given height (the block's bottom and the text
// after it do not move by the top edge); each part's clip group is its
// padding box on that page.
TEST_F(PagedFloats, AClippingBlockOfAGivenHeightGoesOnOverTheNextPageWithoutItsTopEdge)
{
    const std::int32_t border = pt(6), padding = pt(12), height = 2 * inch + 3 * inch / 4;
    Umo_Node* f = pagedFlow(2);
    Umo_Node* c = block(f, {kw(UmoProp_overflow, UmoKw_hidden), len(UmoProp_height, height),
                            colour(UmoProp_backgroundColor, 255, 240, 200)});
    for (std::uint32_t side : {UmoProp_borderTopStyle, UmoProp_borderBottomStyle, UmoProp_borderLeftStyle,
                               UmoProp_borderRightStyle})
        setProp(c, kw(side, UmoKw_solid));
    for (std::uint32_t side : {UmoProp_borderTopWidth, UmoProp_borderBottomWidth, UmoProp_borderLeftWidth,
                               UmoProp_borderRightWidth})
        setProp(c, len(side, border));
    for (std::uint32_t side : {UmoProp_paddingTop, UmoProp_paddingBottom, UmoProp_paddingLeft, UmoProp_paddingRight})
        setProp(c, len(side, padding));
    const int lines = 8;
    for (int i = 1; i <= lines; ++i)
        text(block(c), numbered(u"Clip ", i));
    text(block(f), u"Below");
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 2);

    // The padding box shown on the first page runs from below the top
    // border down to the page's bottom; the rest of the given height follows
    // on the second page from its top.
    const std::int32_t firstTop = -2 * inch - border;
    const std::int32_t shown = firstTop + 3 * inch;
    const std::int32_t secondBottom = -(padding + height + padding - shown);
    std::vector<PageItem> parts = boxesOf(c);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].page, 0);
    EXPECT_EQ(parts[0].placed.y1, -2 * inch);
    EXPECT_EQ(parts[0].placed.y0, -3 * inch);
    EXPECT_EQ(parts[1].page, 1);
    EXPECT_EQ(parts[1].placed.y1, 0);
    EXPECT_EQ(parts[1].placed.y0, secondBottom - border);
    EXPECT_GT(reinterpret_cast<const BoxItem*>(parts[0].item)->top.width, 0);
    EXPECT_EQ(reinterpret_cast<const BoxItem*>(parts[1].item)->top.width, 0) << "no top border where it goes on";

    struct Group {
        std::int32_t page;
        Rect rect;
    };
    std::vector<Group> groups;
    int seen = 0;
    bool open = false;
    for (const PageItem& i : items()) {
        if (LayoutItem_is(i.item, &ClipItem_class)) {
            const auto* clip = reinterpret_cast<const ClipItem*>(i.item);
            open = clip->kind == ClipItem_begin;
            if (open)
                groups.push_back(Group{i.page, clip->rect});
            continue;
        }
        if (!LayoutItem_is(i.item, &TextItem_class))
            continue;
        auto* t = reinterpret_cast<TextItem*>(i.item);
        std::u16string s(t->text, t->length);
        if (s == u"Below") {
            EXPECT_FALSE(open);
            EXPECT_EQ(i.page, 1);
            EXPECT_LT(i.placed.y1, secondBottom - border + 1) << "the text after the block starts below it";
            EXPECT_GT(i.placed.y1, secondBottom - border - inch / 8) << "right below it";
            continue;
        }
        ASSERT_TRUE(open) << "every line inside a clip group";
        EXPECT_EQ(s, numbered(u"Clip ", ++seen));
        const Rect& r = groups.back().rect;
        EXPECT_LE(i.placed.y1, r.y1) << "line " << seen << " shows whole inside its page's part";
        EXPECT_GE(i.placed.y0, r.y0) << "line " << seen;
    }
    EXPECT_EQ(seen, lines);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].page, 0);
    EXPECT_EQ(groups[0].rect.y1, firstTop);
    EXPECT_EQ(groups[0].rect.y0, -3 * inch);
    EXPECT_EQ(groups[1].page, 1);
    EXPECT_EQ(groups[1].rect.y1, 0) << "the padding box goes on from the page's top";
    EXPECT_EQ(groups[1].rect.y0, secondBottom);
    EXPECT_EQ(groups[1].rect.x0, border);
    EXPECT_EQ(groups[1].rect.x1, 4 * inch - border);
    expectGolden("clip-broken-height");
    // Running out of memory anywhere in the pass leaves the same two pages.
    expectAllocationFailuresLeaveWholePages();
}

// An ordinary block of a given height broken across pages: the part on the
// next page goes on from the page's top without its top edge and takes only
// what the first page left of the height, so the block ends, and the text
// after it follows, where the two parts together give the height.
TEST_F(PagedFloats, AnOrdinaryBlockOfAGivenHeightGoesOnOverTheNextPageWithWhatIsLeftOfIt)
{
    const std::int32_t border = pt(6), padding = pt(12), height = 2 * inch + 3 * inch / 4;
    Umo_Node* f = pagedFlow(2);
    Umo_Node* c = block(f, {len(UmoProp_height, height), colour(UmoProp_backgroundColor, 255, 240, 200)});
    for (std::uint32_t side : {UmoProp_borderTopStyle, UmoProp_borderBottomStyle, UmoProp_borderLeftStyle,
                               UmoProp_borderRightStyle})
        setProp(c, kw(side, UmoKw_solid));
    for (std::uint32_t side : {UmoProp_borderTopWidth, UmoProp_borderBottomWidth, UmoProp_borderLeftWidth,
                               UmoProp_borderRightWidth})
        setProp(c, len(side, border));
    for (std::uint32_t side : {UmoProp_paddingTop, UmoProp_paddingBottom, UmoProp_paddingLeft, UmoProp_paddingRight})
        setProp(c, len(side, padding));
    const int lines = 8;
    for (int i = 1; i <= lines; ++i)
        text(block(c), numbered(u"Line ", i));
    text(block(f), u"Below");
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 2);

    // The first page shows the content from below the top edge down to the
    // page's bottom; the rest of the height follows from the second page's top.
    const std::int32_t contentTop = -2 * inch - border - padding;
    const std::int32_t shown = contentTop + 3 * inch;
    const std::int32_t contentBottom = -(height - shown);
    std::vector<PageItem> parts = boxesOf(c);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].page, 0);
    EXPECT_EQ(parts[0].placed.y1, -2 * inch);
    EXPECT_EQ(parts[0].placed.y0, -3 * inch);
    EXPECT_EQ(parts[1].page, 1);
    EXPECT_EQ(parts[1].placed.y1, 0);
    EXPECT_EQ(parts[1].placed.y0, contentBottom - padding - border) << "only what is left of the height";
    EXPECT_EQ(reinterpret_cast<const BoxItem*>(parts[1].item)->top.width, 0);
    EXPECT_GT(reinterpret_cast<const BoxItem*>(parts[1].item)->bottom.width, 0);
    int seen = 0;
    for (const PageItem& i : items()) {
        if (!LayoutItem_is(i.item, &TextItem_class))
            continue;
        auto* t = reinterpret_cast<TextItem*>(i.item);
        std::u16string s(t->text, t->length);
        if (s == u"Below") {
            EXPECT_EQ(i.page, 1);
            EXPECT_LE(i.placed.y1, contentBottom - padding - border) << "the text after the block starts below it";
            EXPECT_GT(i.placed.y1, contentBottom - padding - border - inch / 8) << "right below it";
            continue;
        }
        EXPECT_EQ(s, numbered(u"Line ", ++seen));
        EXPECT_GE(i.placed.y0, parts[i.page].placed.y0) << "line " << seen << " inside its page's part";
    }
    EXPECT_EQ(seen, lines);
    expectGolden("broken-height");
    expectAllocationFailuresLeaveWholePages();
}

// A block of a given height taller than the rest of its page, even than a
// page, with little content does not run off its page: what a page's room
// does not hold of the height goes on over the next pages, one part of its
// box on each (the top edge on the first, the bottom edge on the last,
// neither between), and the text after it follows right below its last
// part. A height that ends exactly at a page's bottom leaves the text for
// the next page.
TEST_F(PagedFloats, AGivenHeightTallerThanAPageWithLittleContentGoesOnOverTheNextPages)
{
    struct Case {
        const char* name;
        double height;  // inches
        bool drawn;     // background and a 6-point border
        std::int32_t pages;
        bool clips;     // overflow "hidden"
    };
    const Case cases[] = {
        {"over three pages, drawn", 4.5, true, 3, false},
        {"over two pages, not drawn", 2.5, false, 2, false},
        {"ending at a page's bottom", 7, false, 4, false},
        {"over three pages, drawn and clipping", 4.5, true, 3, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::int32_t border = k.drawn ? pt(6) : 0;
        const std::int32_t height = static_cast<std::int32_t>(k.height * inch);
        Umo_Node* f = pagedFlow(2);
        Umo_Node* c = block(f, {len(UmoProp_height, height)});
        if (k.drawn) {
            setProp(c, colour(UmoProp_backgroundColor, 255, 240, 200));
            for (std::uint32_t side : {UmoProp_borderTopStyle, UmoProp_borderBottomStyle, UmoProp_borderLeftStyle,
                                       UmoProp_borderRightStyle})
                setProp(c, kw(side, UmoKw_solid));
            for (std::uint32_t side : {UmoProp_borderTopWidth, UmoProp_borderBottomWidth, UmoProp_borderLeftWidth,
                                       UmoProp_borderRightWidth})
                setProp(c, len(side, border));
        }
        if (k.clips)
            setProp(c, kw(UmoProp_overflow, UmoKw_hidden));
        text(c, u"Tall");
        text(block(f), u"Below");
        ASSERT_EQ(layout(), 0u);
        EXPECT_EQ(pageCount(), k.pages);

        // The first page holds the content from below the top border down
        // to its bottom; each later page as much as its room takes.
        std::int64_t rest = height - (3 * inch - 2 * inch - border);
        std::int32_t lastPage = 1;
        while (rest + border > 3 * inch) {
            rest -= 3 * inch;
            ++lastPage;
        }
        const std::int32_t bottom = static_cast<std::int32_t>(-rest - border);
        ASSERT_EQ(lastPage + 1 + (bottom == -3 * inch ? 1 : 0), k.pages);
        for (const PageItem& i : items()) {
            if (!LayoutItem_is(i.item, &TextItem_class))
                continue;
            auto* t = reinterpret_cast<TextItem*>(i.item);
            std::u16string s(t->text, t->length);
            if (s == u"Tall") {
                EXPECT_EQ(i.page, 0);
                continue;
            }
            ASSERT_EQ(s, u"Below");
            if (bottom == -3 * inch) {
                EXPECT_EQ(i.page, lastPage + 1) << "no room left below the block";
                EXPECT_GT(i.placed.y1, -inch / 8);
            } else {
                EXPECT_EQ(i.page, lastPage);
                EXPECT_LE(i.placed.y1, bottom) << "the text after the block starts below it";
                EXPECT_GT(i.placed.y1, bottom - inch / 8) << "right below it";
            }
        }
        if (!k.drawn)
            continue;
        std::vector<PageItem> parts = boxesOf(c);
        ASSERT_EQ(parts.size(), static_cast<std::size_t>(lastPage + 1));
        for (std::size_t p = 0; p < parts.size(); ++p) {
            SCOPED_TRACE(p);
            const auto* item = reinterpret_cast<const BoxItem*>(parts[p].item);
            const bool first = p == 0, last = p + 1 == parts.size();
            EXPECT_EQ(parts[p].page, static_cast<std::int32_t>(p));
            EXPECT_EQ(parts[p].placed.y1, first ? -2 * inch : 0);
            EXPECT_EQ(parts[p].placed.y0, last ? bottom : -3 * inch);
            EXPECT_EQ(item->top.width > 0, first);
            EXPECT_EQ(item->bottom.width > 0, last);
        }
        if (k.clips)
            continue;
        expectGolden("tall-height");
        // Running out of memory anywhere in the pass leaves the same pages.
        expectAllocationFailuresLeaveWholePages();
    }
}

// After a page break block layout goes on in the next page's context: the
// rest of a block that crosses the break, a float inside it after the
// break and the line beside that float land in the next page's record,
// placed against that page's top and its free space, and the block's box
// has one part on each page.
TEST_F(PagedFloats, BlockLayoutGoesOnInTheNextPagesContextAfterABreak)
{
    Umo_Node* f = pagedFlow(2);
    Umo_Node* outer = block(f, {colour(UmoProp_backgroundColor, 230, 230, 230),
                                kw(UmoProp_borderBottomStyle, UmoKw_solid), len(UmoProp_borderBottomWidth, pt(6))});
    const int lines = 6;
    for (int i = 1; i <= lines; ++i)
        text(block(outer), numbered(u"Line ", i));
    Umo_Node* fl = floatBox(outer, UmoKw_left, 1, 0.5);
    text(block(outer), u"Beside");
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 2);

    std::int32_t lastLineBottom = 0;
    int seen = 0;
    const PageItem* beside = nullptr;
    std::vector<PageItem> all = items();
    for (const PageItem& i : all) {
        if (!LayoutItem_is(i.item, &TextItem_class))
            continue;
        auto* t = reinterpret_cast<TextItem*>(i.item);
        std::u16string s(t->text, t->length);
        if (s == u"Beside") {
            beside = &i;
            continue;
        }
        ++seen;
        EXPECT_EQ(s, numbered(u"Line ", seen));
        EXPECT_EQ(i.page, seen < lines ? 0 : 1) << "line " << seen;
        EXPECT_LT(i.placed.y0, 0);
        EXPECT_GT(i.placed.y0, -3 * inch) << "line " << seen << " inside its page";
        if (seen == lines) {
            EXPECT_GT(i.placed.y1, -inch / 4) << "the last line at the next page's top";
            lastLineBottom = i.placed.y0;
        }
    }
    EXPECT_EQ(seen, lines);
    std::vector<PageItem> floats = boxesOf(fl);
    ASSERT_EQ(floats.size(), 1u);
    EXPECT_EQ(floats[0].page, 1);
    EXPECT_EQ(floats[0].placed.x0, 0);
    EXPECT_LE(floats[0].placed.y1, lastLineBottom + inch / 16) << "below the line before it";
    EXPECT_GT(floats[0].placed.y1, -inch / 2) << "near the next page's top";
    EXPECT_EQ(floats[0].placed.y1 - floats[0].placed.y0, inch / 2);
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(beside->page, 1);
    EXPECT_GE(beside->placed.x0, inch) << "beside the float, in the new page's free space";
    EXPECT_LE(beside->placed.y1, floats[0].placed.y1);
    EXPECT_GE(beside->placed.y0, floats[0].placed.y0);
    std::vector<PageItem> parts = boxesOf(outer);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].page, 0);
    EXPECT_EQ(parts[1].page, 1);
    EXPECT_EQ(parts[1].placed.y1, 0);
    EXPECT_LE(parts[1].placed.y0, beside->placed.y0 - pt(6)) << "the box goes on down to the block's last line";
    EXPECT_EQ(reinterpret_cast<const BoxItem*>(parts[1].item)->bottom.width, pt(6)) << "its bottom edge on its last part";

    // The block's state goes on with it: a block whose own lines cross the
    // break ends on the next page with its bottom padding and border.
    Umo_Node* f2 = pagedFlow(2.5);
    Umo_Node* para = block(f2, {len(UmoProp_paddingBottom, pt(12)), kw(UmoProp_borderBottomStyle, UmoKw_solid),
                                len(UmoProp_borderBottomWidth, pt(6)), colour(UmoProp_backgroundColor, 230, 230, 230)});
    text(para, u"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
               u"seventeen eighteen nineteen twenty twenty-one twenty-two twenty-three twenty-four");
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 2);
    std::int32_t textBottom = 0;
    int onSecond = 0;
    for (const PageItem& i : items()) {
        if (LayoutItem_is(i.item, &TextItem_class) && i.page == 1) {
            ++onSecond;
            textBottom = std::min(textBottom, i.placed.y0);
        }
    }
    EXPECT_GT(onSecond, 0) << "the paragraph's lines go on over the break";
    parts = boxesOf(para);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].page, 1);
    EXPECT_EQ(reinterpret_cast<const BoxItem*>(parts[1].item)->bottom.width, pt(6));
    EXPECT_LE(parts[1].placed.y0, textBottom - pt(18)) << "padding and border below the last line";
    EXPECT_GT(parts[1].placed.y0, textBottom - pt(18) - inch / 8);
}

// Style nodes that position the rest of their group: position "absolute"
// and the style nodes after it (left, top, width, height) make a box from
// the containing rectangle's top left; a box of no width shows nothing; a
// pair of offsets lays the group out as fixed-layout content. The flow
// goes on as if the box were not there.
TEST_F(LayoutPass, PositionedStyleNodesMakeABoxOfTheRestOfTheirGroup)
{
    struct Case {
        const char* name;
        std::vector<Umo_PropertyValue> styles;
        bool shown;
        double x, top;  // where the text's run starts, and the box's top
    };
    const auto length = [](std::uint32_t id, double v) {
        return Umo_PropertyValue{id, UmoType_length, 0, {static_cast<std::intptr_t>(v * inch), 0}};
    };
    const Umo_PropertyValue absolute{UmoProp_position, static_cast<std::uint16_t>(UmoKw_absolute), 0, {0, 0}};
    const std::vector<Case> cases = {
        {"left, top and width", {absolute, length(UmoProp_left, 1), length(UmoProp_top, 0.5), length(UmoProp_width, 2)},
         true, 1, 0.5},
        {"a percentage of the containing width",
         {absolute, Umo_PropertyValue{UmoProp_left, UmoType_percent, 0, {25 * 65536, 0}}, length(UmoProp_top, 1)},
         true, 1, 1},
        {"no width: nothing", {absolute, length(UmoProp_left, 1), length(UmoProp_width, 0)}, false, 0, 0},
        {"a pair of offsets: fixed-layout content",
         {Umo_PropertyValue{UmoProp_position, UmoType_pair, 0, {inch * 3 / 2, inch / 4}}}, true, 1.5, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument(Umo_DocKind_html);
        Umo_Node* f = flow(4);
        Umo_Node* g = block(f);
        for (const Umo_PropertyValue& v : c.styles) {
            Umo_Node* s = nullptr;
            ASSERT_EQ(Umo_Node_createStyle(doc, g, Umo_Insert_lastChild, &s, &v), 0u);
            held.push_back(s);
        }
        text(g, u"Boxed");
        text(block(f), u"After");
        ASSERT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        const Run* boxed = nullptr;
        const Run* after = nullptr;
        for (const Run& run : r) {
            if (run.text == u"Boxed")
                boxed = &run;
            if (run.text == u"After")
                after = &run;
        }
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->x, 0);
        EXPECT_GT(after->y, -inch / 4) << "the flow does not make room for the box";
        ASSERT_EQ(boxed != nullptr, c.shown);
        if (boxed == nullptr)
            continue;
        EXPECT_EQ(boxed->x, static_cast<std::int32_t>(c.x * inch));
        EXPECT_LT(boxed->y, -static_cast<std::int32_t>(c.top * inch) + 1);
        EXPECT_GT(boxed->y, -static_cast<std::int32_t>(c.top * inch) - inch / 4);
    }
}

// Running out of memory while floats are cut across pages and clipping
// blocks, relative and absolute boxes break: nothing crashes or leaks (a page the page list could not
// take was freed twice before: the list frees it itself), and the next pass
// gives the same pages.
TEST_F(PagedFloats, AllocationFailuresAcrossPageBreaksOfFloatsAndClips)
{
    Umo_Node* f = pagedFlow(2);
    Umo_Node* p = block(f);
    Umo_Node* fl = floatBox(p, UmoKw_left, 2, 0);
    for (int i = 1; i <= 24; ++i)
        text(block(fl), numbered(u"Line ", i));
    floatBox(p, UmoKw_right, 1, 0.5);
    text(p, u"Beside");
    Umo_Node* c = block(f, {kw(UmoProp_overflow, UmoKw_hidden)});
    for (int i = 1; i <= 20; ++i)
        text(block(c), numbered(u"Clip ", i));
    // A relative box across a page break, and an absolute one inside it
    // whose rest goes on over the next page.
    Umo_Node* rel = block(f, {kw(UmoProp_position, UmoKw_relative), len(UmoProp_top, inch / 4)});
    for (int i = 1; i <= 12; ++i)
        text(block(rel), numbered(u"Shifted ", i));
    Umo_Node* abs = block(rel, {kw(UmoProp_position, UmoKw_absolute), len(UmoProp_left, inch), len(UmoProp_top, inch),
                                len(UmoProp_width, 2 * inch)});
    for (int i = 1; i <= 16; ++i)
        text(block(abs), numbered(u"Placed ", i));
    expectAllocationFailuresLeaveWholePages();
}

// Family lists split into names without surrounding white space or quotes:
// quoted names keep their spaces, a list quoted as a whole loses its outer
// quotes, and a list whose first and last names are quoted keeps the names
// whole. Empty names are dropped and at most eight are kept.
TEST(TextStyles, FamilyListsSplitIntoTrimmedUnquotedNames)
{
    struct Case {
        const char16_t* list;
        std::vector<std::u16string> names;
    } cases[] = {
        {u" Arial, 'Times New Roman' ,, serif ", {u"Arial", u"Times New Roman", u"serif"}},
        {u"\"Segoe UI\",\"Helvetica Neue\"", {u"Segoe UI", u"Helvetica Neue"}},
        {u"'Open Sans', 'Arial'", {u"Open Sans", u"Arial"}},
        {u" \"Arial, Helvetica\" ", {u"Arial", u"Helvetica"}},
        {u",, 'DejaVu Sans'", {u"DejaVu Sans"}},
        {u"'a\"", {u"'a\""}},
        {u"a,b,c,d,e,f,g,h,i,j", {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"}},
        {u" , ,", {}},
    };
    for (const Case& c : cases) {
        std::u16string list(c.list);
        std::vector<char16_t> buffer(list.size() + 1);
        const char16_t* names[8];
        std::uint32_t n = FontCache_splitFamilies(c.list, buffer.data(), names);
        std::vector<std::u16string> got(names, names + n);
        EXPECT_EQ(got, c.names) << std::string(list.begin(), list.end());
    }
}

TEST(TextStyles, TabsAdvanceToTheNextStopThenToIntervalsFromTheOrigin)
{
    struct Stops {
        std::int32_t count;
        std::uint32_t reserved;
        Umo_TabStop entries[2];
    } stops{2, 0, {{inch, 0}, {3 * inch, 0}}};
    TabStopsRecord r{inch / 2, 0, reinterpret_cast<const Umo_TabStops*>(&stops)};
    struct Case {
        std::int32_t x, advance;
    } cases[] = {
        {0, inch},                 // to the first stop
        {inch, 2 * inch},          // exactly on a stop: the next one
        {3 * inch, inch / 2},      // past the last stop: the interval
        {3 * inch + 1, inch / 2 - 1},
        {-100, 100},               // before the line start: back to it
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabStops_advance(&r, c.x, 0, 8 * inch), c.advance) << c.x;
    stops.entries[1].style = 1;  // an aligned last stop
    EXPECT_EQ(TabStops_advance(&r, 2 * inch, 0, 8 * inch), 4096);
    TabStopsRecord none{0, inch / 4, nullptr};
    EXPECT_EQ(TabStops_advance(&none, 10, 0, 8 * inch), 1);  // an interval below 1 counts as 1
    // An origin right of x: the next multiple of the interval from the
    // origin that lies beyond x, also when x sits on one.
    TabStopsRecord shifted{inch / 2, inch, nullptr};
    EXPECT_EQ(TabStops_advance(&shifted, 0, 0, 8 * inch), inch / 2);
    EXPECT_EQ(TabStops_advance(&shifted, inch / 4, 0, 8 * inch), inch / 4);
    EXPECT_EQ(TabStops_advance(&shifted, inch / 2, 0, 8 * inch), inch / 2);
}

}  // namespace

namespace {

// The narrow reflow layout (the engine's reflow mode 1 with a width) of a
// reflowable document: pages of the reflow width whatever the flow's own,
// text sizes kept near the engine's text size, wide margins limited,
// preformatted text wrapped with its line breaks kept (several in a row
// count once) and a word wider than the page cut; leaving the mode lays the
// document out at its own width again.
TEST_F(LayoutPass, ReflowModeOneLaysTheDocumentOutNarrowWithTheReflowRules)
{
    Umo_Node* f = flow(6.0);
    Umo_Node* heading = text(block(f, {len(UmoProp_fontSize, pt(40))}), u"Big heading");
    Umo_Node* margined = text(block(f, {len(UmoProp_marginLeft, 3 * inch)}),
                              u"A paragraph with a wide left margin that wraps.");
    Umo_Node* pre = text(block(f, {kw(UmoProp_whiteSpace, UmoKw_pre)}),
                         u"preformatted line that is much longer than the narrow page\n\n\nsecond line");
    Umo_Node* word = text(block(f), u"Averyveryveryverylongwordwithoutanybreakopportunityatallthatmustbecut");
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    const std::int32_t width = 2 * inch;
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 1, width), 0u);
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 1);
    EXPECT_EQ(Umo_PageList_getSizeWord(doc, 0, 0), 1u);

    struct Line {
        Umo_Node* node;
        std::u16string text;
        std::int32_t x, y, width, size;
    };
    auto lines = [&]() {
        std::vector<Line> out;
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (!LayoutItem_is(it, &TextItem_class))
                continue;
            auto* t = reinterpret_cast<TextItem*>(it);
            out.push_back(Line{it->node, std::u16string(t->text, t->length), it->dx + it->box.x0, it->dy,
                               it->box.x1 - it->box.x0, t->font != nullptr ? t->font->size : 0});
        }
        Umo_PageList_release(entry, 0);
        return out;
    };
    Rect rect{};
    (void)runs(0, 0, &rect);
    EXPECT_EQ(rect.x1, width);
    std::vector<Line> all = lines();
    int preLines = 0, wordLines = 0;
    std::int32_t preGap = 0, wrapGap = 0, lastPreY = 0;
    for (const Line& l : all) {
        // Inside the page, a 128th of its width in from each side.
        EXPECT_GE(l.x, width / 128) << std::string(l.text.begin(), l.text.end());
        EXPECT_LE(l.x + l.width, width - width / 128) << std::string(l.text.begin(), l.text.end());
        if (l.node == heading) {
            // 40 points over the medium text size of 8: 8 + log2(32) = 13.
            EXPECT_EQ(l.size, 13 * 0x10000);
        }
        if (l.node == margined) {
            // The 3-inch margin is limited to what reflow allows.
            EXPECT_LE(l.x, 103082 + width / 128);
        }
        if (l.node == pre) {
            if (preLines > 0) {
                (l.text == u"second line" ? preGap : wrapGap) = lastPreY - l.y;
            }
            lastPreY = l.y;
            ++preLines;
        }
        wordLines += l.node == word ? 1 : 0;
    }
    EXPECT_GE(preLines, 3);  // wrapped, then the second line
    EXPECT_GT(wrapGap, 0);
    EXPECT_EQ(preGap, wrapGap);  // three newlines gave one break
    EXPECT_GE(wordLines, 2);     // the word was cut to the page

    // Out of the mode: the flow's own 6 inches and sizes again.
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
    ASSERT_EQ(layout(), 0u);
    (void)runs(0, 0, &rect);
    EXPECT_GE(rect.x1, 6 * inch);  // and wider where the long word sticks out
    EXPECT_EQ(Umo_PageList_getSizeWord(doc, 0, 0), 0u);
    for (const Line& l : lines()) {
        if (l.node == heading) {
            EXPECT_EQ(l.size, pt(40) * 72);
        }
    }
    // A new reflow width lays it out again at that width.
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 1, 3 * inch), 0u);
    ASSERT_EQ(layout(), 0u);
    (void)runs(0, 0, &rect);
    EXPECT_EQ(rect.x1, 3 * inch);
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
}

}  // namespace

namespace {

// A page that the page list cannot take (no memory for its entry) is freed
// by the page list alone: with every allocation of a first pass failing in
// turn, in pages and as one continuous view, nothing is freed twice and the
// next pass lays the page out.
TEST_F(LayoutPass, APageThePageListCannotTakeIsFreedOnce)
{
    Umo_Node* f = flow(2);
    text(block(f), u"A paragraph long enough to wrap onto a second line.");
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    ASSERT_EQ(layout(), 0u);
    const std::string want = dump();
    for (std::uint32_t mode : {0u, 3u}) {
        ASSERT_EQ(Umo_setReflowMode(ctx, doc, mode, mode != 0 ? 2 * inch : 0), 0u);
        long failed = AllocFailure_loop(
            [&] {
                // Each try is a first pass: the page is new to the page list.
                EXPECT_EQ(Umo_PageList_put(doc, 0, 0, 0, nullptr, 0, 0), 0u);
                Umo_readLock(doc);
                ErrorNumber e = Layout_document(doc);
                Umo_readUnlock(doc);
                return e;
            },
            // Some allocations (a repaint request) may fail without failing
            // the pass; none may free a page twice.
            [](const AllocFailureStep&) {});
        EXPECT_GT(failed, 3);
    }
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
    ASSERT_EQ(Umo_PageList_put(doc, 0, 0, 0, nullptr, 0, 0), 0u);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(dump(), want);
}

// A block that clears floats comes after a float on its side that waits
// for the next page: it starts on that page below the float. A clear of the
// other side does not wait for it.
TEST_F(PagedFloats, ClearGoesBelowAFloatWaitingForTheNextPage)
{
    struct Case {
        const char* name;
        std::uint32_t side, clear;
        std::int32_t page;  // where the cleared text goes
        bool below;         // below the float's bottom on that page
    };
    const std::vector<Case> cases = {
        {"clear left after a waiting left float", UmoKw_left, UmoKw_left, 1, true},
        {"clear both after a waiting right float", UmoKw_right, UmoKw_both, 1, true},
        {"clear right does not wait for a left float", UmoKw_left, UmoKw_right, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umo_Node* f = pagedFlow(2.5);
        Umo_Node* p = block(f);
        Umo_Node* fl = floatBox(p, c.side, 1, 1);
        text(block(p, {kw(UmoProp_clear, c.clear)}), u"Cleared");
        ASSERT_EQ(layout(), 0u);
        std::vector<PageItem> b = boxesOf(fl);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].page, 1) << "the float waits";
        bool found = false;
        for (std::int32_t page = 0; page < pageCount(); ++page) {
            for (const Run& r : runs(0, page)) {
                if (r.text != u"Cleared")
                    continue;
                found = true;
                EXPECT_EQ(page, c.page);
                if (c.below) {
                    EXPECT_LT(r.y, b[0].placed.y0);
                } else {
                    EXPECT_LT(r.y, -static_cast<std::int32_t>(2.5 * inch));
                }
            }
        }
        EXPECT_TRUE(found);
    }
}

// A table whose rows break onto the page that takes a waiting float puts
// them below the float, not over it (its columns keep their places, so the
// rows do not move beside it).
TEST_F(PagedFloats, TableRowsOnThePageOfAWaitingFloatGoBelowIt)
{
    Umo_Node* f = pagedFlow(2.3);
    Umo_Node* p = block(f);
    Umo_Node* fl = floatBox(p, UmoKw_left, 1, 1);
    Umo_Node* table = block(p, {kw(UmoProp_display, UmoKw_table), len(UmoProp_width, 3 * inch)});
    for (int i = 1; i <= 8; ++i) {
        Umo_Node* row = block(table, {kw(UmoProp_display, UmoKw_tableRow)});
        text(block(row, {kw(UmoProp_display, UmoKw_tableCell)}), numbered(u"Row ", i));
    }
    ASSERT_EQ(layout(), 0u);
    std::vector<PageItem> b = boxesOf(fl);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].page, 1) << "the float waits";
    int onFloatPage = 0;
    for (const Run& r : runs(0, 1)) {
        if (r.text.rfind(u"Row ", 0) != 0)
            continue;
        ++onFloatPage;
        EXPECT_LT(r.y, b[0].placed.y0) << "under the float";
    }
    EXPECT_GT(onFloatPage, 0);
    EXPECT_FALSE(runs(0, 0).empty()) << "the first rows stay on the first page";
}

// Every page after a paged flow's first comes through the area callback
// of the context layout works in: when a clear waits for a float on the
// next page, when table rows break onto the next page, and when floats
// still wait for room at the flow's end. Each case breaks once, by that
// path alone.
TEST_F(PagedFloats, EveryNextPageComesThroughTheContextsAreaCallback)
{
    struct Case {
        const char* name;
        std::function<void(Umo_Node* p)> content;
    };
    const std::vector<Case> cases = {
        {"a clear waits for a float on the next page",
         [this](Umo_Node* p) {
             floatBox(p, UmoKw_left, 1, 1);
             text(block(p, {kw(UmoProp_clear, UmoKw_left)}), u"Cleared");
         }},
        {"table rows break onto the next page",
         [this](Umo_Node* p) {
             Umo_Node* table = block(p, {kw(UmoProp_display, UmoKw_table), len(UmoProp_width, 3 * inch)});
             for (int i = 1; i <= 8; ++i) {
                 Umo_Node* row = block(table, {kw(UmoProp_display, UmoKw_tableRow)});
                 text(block(row, {kw(UmoProp_display, UmoKw_tableCell)}), numbered(u"Row ", i));
             }
         }},
        {"a float still waits at the flow's end",
         [this](Umo_Node* p) { floatBox(p, UmoKw_left, 1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umo_Node* f = pagedFlow(2.5);
        c.content(block(f));
        layoutCountingAreaCalls(f);
        EXPECT_EQ(pageCount(), 2);
        EXPECT_EQ(g_areaCalls, pageCount() - 1);
    }
}

// A positioned style node that makes an empty box skips the rest of its
// group: a float inside it is not placed either.
TEST_F(LayoutPass, FloatsOfASkippedPositionedGroupAreNotPlaced)
{
    Umo_Node* f = flow(4);
    Umo_Node* g = block(f);
    const Umo_PropertyValue styles[] = {
        {UmoProp_position, static_cast<std::uint16_t>(UmoKw_absolute), 0, {0, 0}},
        {UmoProp_left, UmoType_length, 0, {inch, 0}},
        {UmoProp_width, UmoType_length, 0, {0, 0}},
    };
    for (const Umo_PropertyValue& v : styles) {
        Umo_Node* s = nullptr;
        ASSERT_EQ(Umo_Node_createStyle(doc, g, Umo_Insert_lastChild, &s, &v), 0u);
        held.push_back(s);
    }
    text(g, u"Boxed");
    text(block(g, {kw(UmoProp_float, UmoKw_left), len(UmoProp_width, inch)}), u"Floated");
    text(g, u"Tail");
    text(block(f), u"After");
    ASSERT_EQ(layout(), 0u);
    std::vector<std::u16string> shown;
    for (const Run& r : runs())
        shown.push_back(r.text);
    EXPECT_EQ(shown, std::vector<std::u16string>{u"After"});
}

// Inline fixed boxes of Office documents (engine property 139 "inline" on a
// block or absolute group, or on an inline group with a width and height of
// its own: a picture): the line places the group's content as fixed-layout
// boxes standing on the baseline and goes on after its width; one wider
// than the room left waits for the next line; in reflow mode one wider than
// the line is scaled down to it.
TEST_F(LayoutPass, InlineFixedBoxesSitInTheLine)
{
    struct Case {
        const char* name;
        double width;
        std::uint32_t position;  // UmoType_pair: a position style node gives the box
        bool nextLine;  // the box and the text after it start a new line
    };
    const std::vector<Case> cases = {
        {"a block box in the line", 1, 0, false},
        {"an absolute box in the line", 1, UmoKw_absolute, false},
        {"wider than the room left: the next line", 3.5, 0, true},
        {"a position style node and its size nodes", 1, UmoType_pair, false},
        {"a position style node too wide for the room left", 3.5, UmoType_pair, true},
        {"an inline group with a size of its own (a picture)", 1, UmoKw_inline, false},
        {"an inline picture too wide for the room left", 3.5, UmoKw_inline, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(4);
        Umo_Node* p = block(f);
        text(p, u"Before ");
        if (c.position == UmoType_pair) {
            Umo_Node* g = group(p, {kw(UmoProp_display, UmoKw_inline), kw(UmoProp_engine139, UmoKw_inline)});
            const Umo_PropertyValue styles[] = {
                {UmoProp_position, static_cast<std::uint16_t>(UmoKw_absolute), 0, {0, 0}},
                {UmoProp_width, UmoType_length, 0, {static_cast<std::intptr_t>(c.width * inch), 0}},
                {UmoProp_height, UmoType_length, 0, {inch / 2, 0}},
            };
            for (const Umo_PropertyValue& v : styles) {
                Umo_Node* sn = nullptr;
                ASSERT_EQ(Umo_Node_createStyle(doc, g, Umo_Insert_lastChild, &sn, &v), 0u);
                held.push_back(sn);
            }
            text(g, u"Fixed");
        } else if (c.position == UmoKw_inline) {
            Umo_Node* picture = group(p, {kw(UmoProp_display, UmoKw_inline), kw(UmoProp_engine139, UmoKw_inline),
                                          len(UmoProp_width, static_cast<std::int32_t>(c.width * inch)),
                                          len(UmoProp_height, inch / 2)});
            text(picture, u"Fixed");
        } else {
            Umo_Node* box = block(p, {kw(UmoProp_engine139, UmoKw_inline),
                                      len(UmoProp_width, static_cast<std::int32_t>(c.width * inch)),
                                      len(UmoProp_height, inch / 2)});
            if (c.position != 0)
                setProp(box, kw(UmoProp_position, c.position));
            text(box, u"Fixed");
        }
        text(p, u" after");
        ASSERT_EQ(layout(), 0u);
        const Run* before = nullptr;
        const Run* fixed = nullptr;
        const Run* after = nullptr;
        std::vector<Run> r = runs();
        for (const Run& run : r) {
            if (run.text == u"Before ")
                before = &run;
            else if (run.text == u"Fixed")
                fixed = &run;
            else if (run.text == u" after")
                after = &run;
        }
        ASSERT_NE(before, nullptr);
        ASSERT_NE(fixed, nullptr) << "the box's content is drawn";
        ASSERT_NE(after, nullptr);
        if (!c.nextLine) {
            EXPECT_EQ(fixed->x, before->width) << "the box follows the text";
            EXPECT_EQ(after->x, before->width + inch) << "the text goes on after the box's width";
            EXPECT_EQ(after->y, before->y) << "on the same line";
            EXPECT_LT(before->y, -inch / 2) << "the line is as tall as the box";
        } else {
            EXPECT_EQ(fixed->x, 0);
            EXPECT_LT(after->y, before->y - inch / 2);
        }
    }
}

// Drawings anchored in a paragraph of a Word document: the paragraph's
// first line places each one once, before it is filled, at its anchor
// (from the line: the paragraph's top and start; from the margins: the
// page's left margin), found also inside an inline group of the
// paragraph; the lines beside it keep clear of it by its wrap, or run over
// it ("behind"), or (210) go on below it, the first line too.
TEST_F(LayoutPass, AnchoredDrawingsOfAParagraphArePlacedOnceAndWrappedAround)
{
    struct Case {
        const char* name;
        std::uint32_t wrap;
        std::uint32_t anchor;   // engine properties 141 and 142
        bool inSpan;            // the drawing sits in an inline group of the paragraph
        std::int32_t drawnX;    // where the drawing's content starts
        std::int32_t lineEnd;   // beside the drawing lines end here (0: they run over it)
        bool below;             // the lines after the first go below the drawing
        bool second = false;    // the paragraph follows another one
    };
    const std::int32_t margin = inch / 2;
    const std::vector<Case> cases = {
        {"square, from the line", UmoKw_square, 218, false, margin + 2 * inch, margin + 2 * inch, false},
        {"tight, in a span", AnchorWrap_tight, 220, true, margin + 2 * inch, margin + 2 * inch, false},
        {"square, from the margins", UmoKw_square, 217, false, margin + 2 * inch, margin + 2 * inch, false},
        {"square, from the page", UmoKw_square, 216, false, 2 * inch, 2 * inch, false},
        {"behind the text", AnchorWrap_behind, 218, false, margin + 2 * inch, 0, false},
        {"top and bottom", AnchorWrap_topBottom, 218, false, margin + 2 * inch, 0, true},
        {"top and bottom, a paragraph down", AnchorWrap_topBottom, 218, false, margin + 2 * inch, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(4.5, {len(UmoProp_marginLeft, margin)});
        if (c.second)
            text(block(f), u"First");
        Umo_Node* p = block(f);
        text(p, u"Start ");
        Umo_Node* holder = c.inSpan ? group(p, {kw(UmoProp_display, UmoKw_inline)}) : p;
        Umo_Node* drawing =
            group(holder, {kw(UmoProp_display, UmoKw_inline), kw(UmoProp_engine139, c.wrap),
                           kw(UmoProp_engine140, 213), kw(UmoProp_engine141, c.anchor), kw(UmoProp_engine142, c.anchor),
                           len(UmoProp_left, 2 * inch), len(UmoProp_top, 0), len(UmoProp_width, inch),
                           len(UmoProp_height, inch)});
        text(drawing, u"Drawn");
        std::u16string words;
        for (int i = 0; i < 60; ++i)
            words += u"word ";
        text(p, words);
        ASSERT_EQ(layout(), 0u);
        std::vector<Run> r = runs();
        int drawn = 0;
        const Run* start = nullptr;
        for (const Run& run : r) {
            if (run.text == u"Drawn") {
                ++drawn;
                EXPECT_EQ(run.x, c.drawnX) << "at its anchor";
            } else if (run.text == u"Start ") {
                start = &run;
            }
        }
        EXPECT_EQ(drawn, 1) << "placed once";
        ASSERT_NE(start, nullptr);
        // The paragraph starts at the page's top, as do the margins: the
        // drawing spans from there down an inch, and (wrap side 213) keeps
        // the plane right of its left edge free.
        int beside = 0, after = 0;
        // A paragraph down, it starts below the first line: the band the
        // drawing keeps free starts there, and the lines go below it
        // however much free space lies above the band.
        const std::int32_t bandBottom = c.second ? -inch - pt(12) : -inch;
        for (const Run& run : r) {
            if (run.text == u"Drawn" || run.text == u"First")
                continue;
            if (c.below) {
                EXPECT_LT(run.y, bandBottom) << "below the drawing";
                continue;
            }
            if (run.y < -inch - pt(3))
                continue;
            ++beside;
            if (c.lineEnd != 0) {
                EXPECT_LE(run.x + run.width, c.lineEnd) << "clear of the drawing";
            } else if (run.x + run.width > c.drawnX + inch) {
                ++after;
            }
        }
        if (!c.below) {
            EXPECT_GT(beside, 2) << "lines beside the drawing";
        }
        if (c.lineEnd == 0 && !c.below) {
            EXPECT_GT(after, 0) << "lines run over the drawing";
        }
    }
}

// A paragraph whose first line does not fit at the bottom of a page takes
// its anchored drawing along to the next page, where that line goes.
TEST_F(LayoutPass, AnAnchoredDrawingGoesToThePageOfItsParagraphsFirstLine)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(4, {len(UmoProp_height, 2 * inch)});
    block(f, {len(UmoProp_height, 2 * inch - inch / 20)});
    Umo_Node* p = block(f);
    Umo_Node* drawing = group(p, {kw(UmoProp_display, UmoKw_inline), kw(UmoProp_engine139, AnchorWrap_topBottom),
                                  kw(UmoProp_engine141, 218), kw(UmoProp_engine142, 218), len(UmoProp_width, inch),
                                  len(UmoProp_height, inch / 2)});
    text(drawing, u"Drawn");
    text(p, u"The paragraph");
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 2);
    for (const Run& run : runs(0, 0))
        EXPECT_NE(run.text, u"Drawn") << "nothing of the paragraph on the first page";
    const Run* drawn = nullptr;
    const Run* line = nullptr;
    std::vector<Run> second = runs(0, 1);
    for (const Run& run : second) {
        if (run.text == u"Drawn")
            drawn = &run;
        else if (run.text == u"The paragraph")
            line = &run;
    }
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_LT(line->y, -inch / 2) << "the line goes below the drawing on its page";
}

// A group anchored otherwise than in the line (engine property 139 other
// than "inline": a drawing that text wraps around or runs over, placed by
// the document's own pass) or anchored as a text frame (engine property
// 135) stays out of the line with everything inside it: its text, its
// background, the elements and floats it holds. The text around it runs on
// as if it were not there. Placed "inline", or on a reflowed page, it
// stays in the line.
TEST_F(LayoutPass, GroupsAnchoredOutOfTheLineAreSkippedWithTheirWholeSubtree)
{
    struct Case {
        const char* name;
        Decl mark;
        bool reflowed;
        bool shown;
        bool background = true;  // without one an inline group has no edges
    };
    const std::vector<Case> cases = {
        {"wrapped around it (square)", kw(UmoProp_engine139, UmoKw_square), false, false},
        {"in front of the text (209)", kw(UmoProp_engine139, 209), false, false},
        {"a text frame (135 bottom)", kw(UmoProp_engine135, UmoKw_bottom), false, false},
        {"a text frame without edges (135 top)", kw(UmoProp_engine135, UmoKw_top), false, false, false},
        {"placed in the line", kw(UmoProp_engine139, UmoKw_inline), false, true},
        {"wrapped around it, reflowed", kw(UmoProp_engine139, UmoKw_square), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(4);
        Umo_Node* p = block(f);
        text(p, u"Before ");
        Umo_Node* g = c.background
                          ? group(p, {kw(UmoProp_display, UmoKw_inline), c.mark, colour(UmoProp_backgroundColor, 200, 0, 0)})
                          : group(p, {kw(UmoProp_display, UmoKw_inline), c.mark});
        text(g, u"Anchored ");
        Umo_Node* inner = group(g, {kw(UmoProp_display, UmoKw_inline), colour(UmoProp_backgroundColor, 0, 200, 0)});
        text(inner, u"Inner");
        text(block(g, {kw(UmoProp_float, UmoKw_left), len(UmoProp_width, inch)}), u"Floated");
        text(p, u"after");
        if (c.reflowed) {
            ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
            ASSERT_EQ(Umo_setReflowMode(ctx, doc, 1, 4 * inch), 0u);
        }
        ASSERT_EQ(layout(), 0u);
        if (c.reflowed) {
            ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
        }
        std::vector<std::u16string> shown;
        const Run* before = nullptr;
        const Run* after = nullptr;
        std::vector<Run> r = runs();
        for (const Run& run : r) {
            shown.push_back(run.text);
            if (run.text == u"Before ")
                before = &run;
            else if (run.text == u"after")
                after = &run;
        }
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        int boxes = 0;
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        ASSERT_NE(entry, nullptr);
        for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next)
            boxes += LayoutItem_is(it, &BoxItem_class) && (it->node == g || it->node == inner) ? 1 : 0;
        Umo_PageList_release(entry, 0);
        if (c.shown) {
            EXPECT_EQ(std::vector<std::u16string>(shown.begin(), shown.begin() + std::min<std::size_t>(shown.size(), 3)),
                      (std::vector<std::u16string>{u"Before ", u"Anchored ", u"Inner"}));
            EXPECT_NE(std::find(shown.begin(), shown.end(), u"Floated"), shown.end()) << "the float inside is laid out";
            EXPECT_EQ(boxes, 2) << "both backgrounds";
            continue;
        }
        EXPECT_EQ(shown, (std::vector<std::u16string>{u"Before ", u"after"}));
        EXPECT_EQ(boxes, 0) << "no background of the skipped elements";
        EXPECT_EQ(after->y, before->y) << "the text runs on in the same line";
        EXPECT_EQ(after->x, before->x + before->width);
    }
}

// Positioned boxes taller than the rest of their page go on over the next
// pages: a relative box breaks as any block and each page's part is shifted
// by its offsets; an absolute box keeps on its page what fits above the
// bottom and the rest goes on at the top of the next page at the same x,
// while the flow after it stays where it was. Every line is drawn once.
TEST_F(PagedFloats, PositionedBoxesGoOnOverTheNextPages)
{
    struct Case {
        const char* name;
        std::uint32_t position;
        std::int32_t pagesAtLeast;
        double x;  // where the box's lines start on every page
    };
    const std::vector<Case> cases = {
        {"relative", UmoKw_relative, 2, 0.5},
        {"absolute", UmoKw_absolute, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umo_Node* f = pagedFlow(1.5);
        Umo_Node* p = block(f);
        Umo_Node* box = block(p, {kw(UmoProp_position, c.position), len(UmoProp_left, c.position == UmoKw_relative ? inch / 2 : inch),
                                  len(UmoProp_top, inch / 4), len(UmoProp_width, 2 * inch)});
        const int lines = 20;
        for (int i = 1; i <= lines; ++i)
            text(block(box), numbered(u"Line ", i));
        text(block(p), u"After");
        ASSERT_EQ(layout(), 0u);
        EXPECT_GE(pageCount(), c.pagesAtLeast);
        int next = 1;
        std::int32_t afterPage = -1;
        for (std::int32_t page = 0; page < pageCount(); ++page) {
            for (const Run& r : runs(0, page)) {
                if (r.text == u"After") {
                    afterPage = page;
                    continue;
                }
                ASSERT_EQ(r.text, numbered(u"Line ", next));
                EXPECT_EQ(r.x, static_cast<std::int32_t>(c.x * inch)) << "line " << next;
                EXPECT_LT(r.y, 0) << "line " << next;
                EXPECT_GT(r.y, -3 * inch) << "line " << next << " inside its page";
                ++next;
            }
        }
        EXPECT_EQ(next, lines + 1) << "every line once";
        // The flow after a relative box follows it; after an absolute box
        // it goes on where the box started.
        EXPECT_EQ(afterPage, c.position == UmoKw_relative ? pageCount() - 1 : 0);
        if (c.position == UmoKw_absolute)
            expectGolden("paged-absolute");
    }
}

}  // namespace

namespace {

// A block that breaks across the pages of a paged flow draws its part of
// its background and borders on every page it reaches: the part on a page
// it leaves runs down to the page's cut without a bottom border, the part
// on a page it goes on to starts at the page's top without a top border.
// Pages it spans are held until it ends; what the page list gets is the
// same as a page handed over at once.
class BrokenBlocks : public PagedFloats {
protected:
    Umo_Node* outer = nullptr;
    Umo_Node* inner = nullptr;
    // A paged flow 3 by 2 inches: a bordered box, a bordered box inside it
    // holding numbered lines, and a last line in the outer box.
    void build(int lines)
    {
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(3, {len(UmoProp_height, 2 * inch)});
        text(block(f), u"Before the boxes");
        outer = block(f, {colour(UmoProp_backgroundColor, 255, 230, 200), len(UmoProp_paddingLeft, pt(6)),
                          len(UmoProp_paddingTop, pt(6)), len(UmoProp_paddingBottom, pt(6))});
        for (std::uint32_t side : {UmoProp_borderTopStyle, UmoProp_borderBottomStyle, UmoProp_borderLeftStyle,
                                   UmoProp_borderRightStyle})
            setProp(outer, kw(side, UmoKw_solid));
        for (std::uint32_t side : {UmoProp_borderTopWidth, UmoProp_borderBottomWidth, UmoProp_borderLeftWidth,
                                   UmoProp_borderRightWidth})
            setProp(outer, len(side, pt(3)));
        inner = block(outer, {colour(UmoProp_backgroundColor, 200, 230, 255), len(UmoProp_marginLeft, inch / 4),
                              len(UmoProp_marginRight, inch / 4), kw(UmoProp_borderTopStyle, UmoKw_dashed),
                              len(UmoProp_borderTopWidth, pt(2)), kw(UmoProp_borderBottomStyle, UmoKw_dashed),
                              len(UmoProp_borderBottomWidth, pt(2))});
        for (int i = 1; i <= lines; ++i)
            text(block(inner), numbered(u"Line ", i));
        text(block(outer), u"After the inner box");
    }
    static const BoxItem* boxOf(const PageItem& i) { return reinterpret_cast<const BoxItem*>(i.item); }
};

TEST_F(BrokenBlocks, EveryPageShowsItsPartOfTheBoxWithoutEdgesAtTheCuts)
{
    struct Case {
        int lines;
        std::int32_t pages;  // pages the outer box reaches
    } cases[] = {{3, 1}, {12, 2}, {30, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        build(c.lines);
        ASSERT_EQ(layout(), 0u);
        ASSERT_EQ(pageCount(), c.pages);
        std::vector<PageItem> outerBoxes = boxesOf(outer), innerBoxes = boxesOf(inner);
        ASSERT_EQ(static_cast<std::int32_t>(outerBoxes.size()), c.pages);
        ASSERT_EQ(static_cast<std::int32_t>(innerBoxes.size()), c.pages);
        for (std::int32_t p = 0; p < c.pages; ++p) {
            const PageItem& o = outerBoxes[p];
            const PageItem& in = innerBoxes[p];
            EXPECT_EQ(o.page, p);
            EXPECT_EQ(in.page, p);
            bool first = p == 0, last = p == c.pages - 1;
            // Top edges only where the box begins, bottom edges only where it ends.
            EXPECT_EQ(boxOf(o)->top.width != 0, first) << p;
            EXPECT_EQ(boxOf(o)->bottom.width != 0, last) << p;
            EXPECT_EQ(boxOf(in)->top.width != 0, first) << p;
            EXPECT_EQ(boxOf(in)->bottom.width != 0, last) << p;
            EXPECT_EQ(boxOf(o)->left.width, pt(3));
            // A part on a page left behind reaches the page's bottom; one on
            // a page the box went on to starts at its top.
            if (!last) {
                EXPECT_EQ(o.placed.y0, -2 * inch) << p;
                EXPECT_EQ(in.placed.y0, -2 * inch) << p;
            }
            if (!first) {
                EXPECT_EQ(o.placed.y1, 0) << p;
                EXPECT_EQ(in.placed.y1, 0) << p;
            }
            // The same horizontal span on every page; the inner box inside the outer.
            EXPECT_EQ(o.placed.x0, outerBoxes[0].placed.x0);
            EXPECT_EQ(o.placed.x1, outerBoxes[0].placed.x1);
            EXPECT_GT(in.placed.x0, o.placed.x0);
            EXPECT_LT(in.placed.x1, o.placed.x1);
        }
        // Each page draws the outer box first, then the inner one, then the
        // text, all of it inside the outer box's part.
        std::vector<PageItem> all = items();
        for (std::int32_t p = 0; p < c.pages; ++p) {
            int order = 0;
            for (const PageItem& i : all) {
                if (i.page != p)
                    continue;
                if (i.item->node == outer && LayoutItem_is(i.item, &BoxItem_class)) {
                    EXPECT_EQ(order, 0) << p;
                    order = 1;
                } else if (i.item->node == inner && LayoutItem_is(i.item, &BoxItem_class)) {
                    EXPECT_EQ(order, 1) << p;
                    order = 2;
                } else if (LayoutItem_is(i.item, &TextItem_class)) {
                    auto* t = reinterpret_cast<TextItem*>(i.item);
                    if (std::u16string(t->text, t->length) == u"Before the boxes")
                        continue;
                    EXPECT_EQ(order, 2) << p;
                    EXPECT_GE(i.item->dy, outerBoxes[p].placed.y0) << p;
                    EXPECT_LE(i.item->dy, outerBoxes[p].placed.y1) << p;
                }
            }
        }
    }
    expectGolden("broken-block");
    // A relayout after an edit gives the pages of a fresh layout.
    text(block(outer), u"Added later");
    ASSERT_EQ(layout(), 0u);
    const std::string edited = dump();
    build(30);
    text(block(outer), u"Added later");
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(dump(), edited);
}

// The pages side by side at 96 dots per inch: the outer box's orange
// background and solid border run from the first page's box top to its
// bottom edge, open at the cut, and go on at the top of the second page
// with its sides and bottom; the inner blue box with its dashed top and
// bottom likewise.
TEST_F(BrokenBlocks, TheTwoPartsOfABrokenBoxRenderOnTheirPages)
{
    build(12);
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 2);
    const int pageW = 3 * 96, pageH = 2 * 96, gap = 8;
    const int w = 2 * pageW + gap, h = pageH;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    ASSERT_EQ(GfxBitmap_create(&bitmap, w, h, PixelFormat_rgb565, 96), 0u);
    ASSERT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
    EXPECT_EQ(GfxSurface_fillColour(surface, GfxColour_make(120, 120, 120)), 0u);
    for (std::int32_t p = 0; p < 2; ++p) {
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, p, 0), 0u);
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        GfxTransform_translate(&t, p * (pageW + gap) * inch / 96, 2 * inch);
        RenderTarget target{surface, nullptr, 0, 0};
        RenderSettings settings = RenderSettings_defaults;
        EXPECT_EQ(Renderer_renderList(ctx, static_cast<RenderItem*>(entry->page->items), nullptr, &t, &target,
                                      &settings, nullptr),
                  0u);
        Umo_PageList_release(entry, 0);
    }
    TestImage image;
    image.width = w;
    image.height = h;
    image.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto px = reinterpret_cast<const std::uint16_t*>(bitmap->pixels + y * bitmap->stride)[x];
            std::uint8_t* o = &image.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            o[0] = static_cast<std::uint8_t>((px >> 11) * 255 / 31);
            o[1] = static_cast<std::uint8_t>((px >> 5 & 63) * 255 / 63);
            o[2] = static_cast<std::uint8_t>((px & 31) * 255 / 31);
        }
    GfxSurface_destroy(surface);
    GfxBitmap_release(bitmap);
    EXPECT_TRUE(Golden_compare("broken-block", image, "testdata/layout/broken-block.png", GoldenTolerance{}));
}

TEST_F(BrokenBlocks, PagesCutAtThePagesAskedForStillShowTheirParts)
{
    build(60);
    ASSERT_EQ(layout(), 0u);
    const std::int32_t total = pageCount();
    ASSERT_GE(total, 5);
    std::vector<PageItem> whole = boxesOf(outer);
    ASSERT_EQ(static_cast<std::int32_t>(whole.size()), total);
    build(60);
    ASSERT_EQ(Layout_requestPages(doc, 2), 0u);
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(pageCount(), 3);
    std::vector<PageItem> cut = boxesOf(outer);
    ASSERT_EQ(cut.size(), 3u);
    for (std::size_t p = 0; p < cut.size(); ++p) {
        EXPECT_EQ(cut[p].placed.y0, whole[p].placed.y0) << p;
        EXPECT_EQ(cut[p].placed.y1, whole[p].placed.y1) << p;
        EXPECT_EQ(boxOf(cut[p])->bottom.width, 0) << p;
    }
}

TEST_F(BrokenBlocks, AllocationFailuresWhileBlocksHoldPages)
{
    build(30);
    expectAllocationFailuresLeaveWholePages();
}

}  // namespace

namespace {

// The reflow limits of block layout, case by case.
// A line's shift by text-align within its free width.
TEST(AlignOffset, CentreRightAndLeftByDirectionAndOverflowOnlyWhenUnwrapped)
{
    struct Case {
        std::uint32_t align, whiteSpace, direction;
        std::int32_t free, shift;
    } cases[] = {
        {UmoKw_center, UmoKw_normal, UmoKw_ltr, 100, 50},
        {UmoKw_center, UmoKw_normal, UmoKw_rtl, 100, -50},
        {UmoKw_right, UmoKw_normal, UmoKw_ltr, 100, 100},
        {UmoKw_right, UmoKw_normal, UmoKw_rtl, 100, 0},
        {UmoKw_left, UmoKw_normal, UmoKw_ltr, 100, 0},
        {UmoKw_left, UmoKw_normal, UmoKw_rtl, 100, -100},
        {UmoKw_justify, UmoKw_normal, UmoKw_ltr, 100, 0},
        {0, UmoKw_normal, UmoKw_ltr, 100, 0},
        // Overflowing lines keep their start unless they do not wrap.
        {UmoKw_center, UmoKw_normal, UmoKw_ltr, -100, 0},
        {UmoKw_right, UmoKw_normal, UmoKw_ltr, -100, 0},
        {UmoKw_center, UmoKw_nowrap, UmoKw_ltr, -100, -50},
        {UmoKw_right, UmoKw_pre, UmoKw_ltr, -100, -100},
        {UmoKw_left, UmoKw_pre, UmoKw_rtl, -100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.align << " " << c.whiteSpace << " " << c.direction << " " << c.free);
        EXPECT_EQ(Layout_alignOffset(c.align, c.whiteSpace, c.direction, c.free), c.shift);
    }
}

TEST(ReflowLimits, IndentsLeftInsetsAndBandsStayWithinTheNarrowPage)
{
    const std::int32_t width = 2 * inch;  // a 128th: 1024
    struct IndentCase {
        std::int32_t indent;
        bool noImage;
        std::int32_t want;
    } indents[] = {
        {inch, true, 1024},       // limited to a 128th of the width
        {inch * 2, false, 103082},  // with a background image: about 1.57 inches
        {inch, false, inch},
        {1000, true, 1000},       // within the limit
        {1024, true, 1024},
        {-1, true, 0},            // small negative indents are dropped
        {-682665, false, 0},
        {-682666, true, -682666}, // a hanging indent far off the page stays
        {0, true, 0},
    };
    for (const IndentCase& c : indents)
        EXPECT_EQ(Layout_reflowIndent(c.indent, width, c.noImage), c.want) << c.indent << " " << c.noImage;

    struct InsetCase {
        std::int64_t left;
        std::int32_t offset, content;
        std::int64_t want;
    } insets[] = {
        {100000, 1024, 2 * inch, 1024},   // above 70 % of the content width: only the offset
        {91750, 1024, 2 * inch, 91750},   // 70 % exactly (91750.4) stays
        {91751, 1024, 2 * inch, 1024},
        {5000, 1024, 2 * inch, 5000},
        {-5000, 0, 2 * inch, -1024},      // negative: at least minus a 128th of the content width
        {-1024, 0, 2 * inch, -1024},
        {-500, 0, 2 * inch, -500},
        {-682665, 0, 2 * inch, -1024},
        {-682666, 0, 2 * inch, -682666},  // far off the page: left as it is
    };
    for (const InsetCase& c : insets)
        EXPECT_EQ(Layout_reflowLeftInset(c.left, c.offset, c.content), c.want) << c.left;

    struct BandCase {
        std::int32_t x0, x1, want0, want1;
    } bands[] = {
        {1024, width - 1024, 1024, width - 1024},  // within the page
        {-3000, width - 1024, 0, width - 1024},    // pulled in from the left
        {1024, width + 3000, 1024, width},         // and from the right
        {width + 10, width + 20, width, width},    // off the page: an empty band at its edge
        {-20, -10, 0, 0},
    };
    for (const BandCase& c : bands) {
        std::int32_t x0 = c.x0, x1 = c.x1;
        Layout_reflowBand(width, &x0, &x1);
        EXPECT_EQ(x0, c.want0) << c.x0 << ".." << c.x1;
        EXPECT_EQ(x1, c.want1) << c.x0 << ".." << c.x1;
    }
}

// The same rules in a reflowed pass: where each paragraph's first line
// starts, and where a list item's marker and text go.
TEST_F(LayoutPass, ReflowedBlocksKeepIndentsInsetsAndMarkersOnThePage)
{
    Umo_Node* f = flow(6.0);
    const Decl image{UmoProp_backgroundImage, UmoType_integer, 1};
    struct Case {
        const char16_t* text;
        std::initializer_list<Decl> decls;
        std::int32_t want;  // the first line's x; the page's inset is 1024
    };
    const Case cases[] = {
        {u"Indented", {len(UmoProp_textIndent, inch)}, 1024 + 1024},
        {u"Pic", {len(UmoProp_textIndent, 2 * inch), image}, 1024 + 103082},
        {u"Hanging", {len(UmoProp_textIndent, -inch / 2)}, 1024},
        {u"Wide margin", {len(UmoProp_marginLeft, inch * 3 / 2), image}, 1024},
        {u"Far left", {len(UmoProp_marginLeft, -11 * inch)}, 0},
        {u"Plain", {}, 1024},
    };
    std::vector<Umo_Node*> nodes;
    for (const Case& c : cases) {
        Umo_Node* b = block(f, c.decls);
        nodes.push_back(text(b, c.text));
    }
    // A hidden positioned box (a menu waiting to pop up) leaves no gap; a
    // shown one is laid out in the flow.
    text(block(f, {kw(UmoProp_position, UmoKw_absolute), kw(UmoProp_visibility, UmoKw_hidden)}), u"Menu");
    text(block(f, {kw(UmoProp_position, UmoKw_absolute), len(UmoProp_left, 3 * inch)}), u"Shown");
    Umo_Node* list = block(f, {kw(UmoProp_counterReset, UmoKw_listItem)});
    Umo_Node* li = block(list, {kw(UmoProp_display, UmoKw_listItem), kw(UmoProp_listStyleType, UmoKw_decimal),
                                kw(UmoProp_listStylePosition, UmoKw_outside)});
    Umo_Node* item = text(li, u"Item");
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 1, 2 * inch), 0u);
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> r = runs();
    auto find = [&](const std::u16string& s) {
        for (const Run& run : r) {
            if (run.text == s)
                return run;
        }
        ADD_FAILURE() << "no run " << std::string(s.begin(), s.end());
        return Run{};
    };
    for (const Case& c : cases)
        EXPECT_EQ(find(c.text).x, c.want) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // The outside marker has no room left of the page: the text moves in by
    // the marker's width and the marker hangs in front of it on the page.
    Run text = find(u"Item"), marker = find(u"1. ");
    EXPECT_GE(marker.x, 1024);
    EXPECT_GE(text.x - marker.x, 12288);
    EXPECT_GE(text.x, marker.x + marker.width);
    EXPECT_EQ(find(u"Shown").x, 1024);
    EXPECT_LT(find(u"Shown").y, find(u"Plain").y);
    for (const Run& run : r)
        EXPECT_NE(run.text, u"Menu");
    (void)nodes;
    (void)item;
    ASSERT_EQ(Umo_setReflowMode(ctx, doc, 0, 0), 0u);
}

}  // namespace

// Block boxes paint in document order and all before the text of their
// stacking level: a block pulled up by a negative margin covers the box
// above but not its text. The boxes inside a clipping block stay inside its
// clip group; an absolutely positioned box draws after the flow's text, its
// own blocks' boxes before its own text.
TEST_F(LayoutPass, BlockBackgroundsPaintInDocumentOrder)
{
    {
        Umo_Node* f = flow(3);
        Umo_Node* a = block(f, {colour(UmoProp_backgroundColor, 255, 0, 0)});
        Umo_Node* aText = text(a, u"Above");
        Umo_Node* b = block(f, {colour(UmoProp_backgroundColor, 0, 0, 255), len(UmoProp_marginTop, -pt(10))});
        Umo_Node* inner = block(b, {colour(UmoProp_backgroundColor, 0, 255, 0)});
        Umo_Node* innerText = text(inner, u"Inner");
        Umo_Node* bText = text(b, u"Below");
        ASSERT_EQ(layout(), 0u);
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        std::vector<Umo_Node*> order;
        Rect aBox{}, bBox{};
        for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (LayoutItem_is(it, &BoxItem_class) && (it->node == a || it->node == b || it->node == inner)) {
                order.push_back(it->node);
                Rect r{it->box.x0 + it->dx, it->box.y0 + it->dy, it->box.x1 + it->dx, it->box.y1 + it->dy};
                (it->node == a ? aBox : it->node == b ? bBox : r) = r;
            } else if (LayoutItem_is(it, &TextItem_class) && it->node != nullptr) {
                order.push_back(it->node);
            }
        }
        Umo_PageList_release(entry, 0);
        const std::vector<Umo_Node*> want{a, b, inner, aText, innerText, bText};
        EXPECT_EQ(order, want);
        // B's box reaches up over A's (y grows upwards).
        EXPECT_GT(bBox.y1, aBox.y0);
    }
    {
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(3);
        Umo_Node* a = block(f, {colour(UmoProp_backgroundColor, 255, 0, 0)});
        Umo_Node* aText = text(a, u"Above");
        Umo_Node* clip = block(f, {colour(UmoProp_backgroundColor, 0, 0, 255), kw(UmoProp_overflow, UmoKw_hidden)});
        Umo_Node* clipped = block(clip, {colour(UmoProp_backgroundColor, 0, 255, 0)});
        Umo_Node* clippedText = text(clipped, u"Clipped");
        Umo_Node* abs = block(f, {colour(UmoProp_backgroundColor, 0, 0, 0), kw(UmoProp_position, UmoKw_absolute),
                                  len(UmoProp_top, 0), len(UmoProp_left, 0)});
        Umo_Node* absInner = block(abs, {colour(UmoProp_backgroundColor, 9, 9, 9)});
        Umo_Node* absText = text(absInner, u"Positioned");
        Umo_Node* last = block(f, {colour(UmoProp_backgroundColor, 1, 1, 1)});
        Umo_Node* lastText = text(last, u"Last");
        ASSERT_EQ(layout(), 0u);
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        std::vector<Umo_Node*> order;
        Umo_Node* const begin = nullptr;  // stands for a clip group's begin in the order
        for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (LayoutItem_is(it, &ClipItem_class) && reinterpret_cast<const ClipItem*>(it)->kind == ClipItem_begin)
                order.push_back(begin);
            else if ((LayoutItem_is(it, &BoxItem_class) || LayoutItem_is(it, &TextItem_class)) &&
                     it->node != nullptr && it->node != f)
                order.push_back(it->node);
        }
        Umo_PageList_release(entry, 0);
        const std::vector<Umo_Node*> want{a,           clip, last, aText,  begin,     clipped, clippedText,
                                          lastText,    abs,  absInner, absText};
        EXPECT_EQ(order, want);
    }
}
