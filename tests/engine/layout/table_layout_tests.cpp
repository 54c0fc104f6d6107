// Tables on hand-built documents: content widths, the grid with spans and
// the footer group, column arrays with span spreading, fitting with fixed,
// auto and percentage widths, row heights, vertical alignment, mirroring,
// captions, pages, bounds on spans, the stack guard and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/header_footer.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/document/umo_event.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/node_record.h"
#include "engine/layout/page_decor.h"
#include "engine/layout/table_layout.h"
#include "engine/layout/text_style.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "tests/engine/layout/layout_suite.h"
#include "tests/support/alloc_failure.h"

namespace {

constexpr std::int32_t inch = 0x10000;
constexpr std::int32_t pt(double points)
{
    return static_cast<std::int32_t>(points * inch / 72 + 0.5);
}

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
Decl pct(std::uint32_t id, std::int32_t percent)
{
    return Decl{id, UmoType_percent, static_cast<std::intptr_t>(percent) << 16};
}
Decl integer(std::uint32_t id, std::int32_t v)
{
    return Decl{id, UmoType_integer, v};
}
Decl grey()
{
    return Decl{UmoProp_backgroundColor, UmoType_colour, static_cast<std::intptr_t>(0xFFC0C0C0u)};
}

std::atomic<int> g_tooDeep{0};

void countTooDeep(EngineContext*, EngineEvent* event, void*, int*)
{
    auto* n = static_cast<Umo_NotificationPayload*>(event->payload);
    if (n != nullptr && n->code == Umo_Notify_boxTooDeep)
        ++g_tooDeep;
}

constexpr char k_suiteName[] = "tables";

class Tables : public layouttest::DocumentSuite<k_suiteName> {
protected:
    // Every allocation of a pass over the document fails in turn (more than
    // atLeast of them in all): each failure ends the pass with an error, and
    // the next whole pass gives the runs the first one gave.
    void expectAllocationFailuresEndThePass(long atLeast)
    {
        ASSERT_EQ(layout(), 0u);
        std::size_t want = runs().size();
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
        EXPECT_GT(failed, atLeast);
        ASSERT_EQ(layout(), 0u);
        EXPECT_EQ(runs().size(), want);
    }

    // An element under parent with a display and further declarations.
    Umo_Node* el(Umo_Node* parent, std::uint32_t display, std::initializer_list<Decl> decls = {})
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, static_cast<std::uint16_t>(display));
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
    Umo_Node* text(Umo_Node* parent, const std::u16string& s)
    {
        Umo_Node* t = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, s.data(),
                                      static_cast<std::uint32_t>(s.size())),
                  0u);
        held.push_back(t);
        return t;
    }
    // The flow: a block of the page width (inches) in DejaVu Sans 12 points.
    Umo_Node* flow(double width, std::initializer_list<Decl> more = {})
    {
        Umo_Node* f = el(root, UmoKw_block, more);
        EXPECT_EQ(Umo_Group_setRuleProperty(doc, f, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
        setProp(f, len(UmoProp_width, static_cast<std::int32_t>(width * inch)));
        setProp(f, len(UmoProp_fontSize, pt(12)));
        return f;
    }
    void setProp(Umo_Node* g, const Decl& d)
    {
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Group_copyRuleSlot(doc, g, 2, &rule), 0u);
        if (rule == nullptr) {
            EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        }
        Umo_Property p{};
        Umo_Property_setValue(&p, d.id, d.type, d.value);
        int changed = 0;
        EXPECT_EQ(Umo_Rule_setProperty(rule, &p, &changed), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
    }
    // A table without spacing, paddings or borders unless given.
    Umo_Node* table(Umo_Node* parent, std::initializer_list<Decl> more = {})
    {
        Umo_Node* t = el(parent, UmoKw_table,
                         {len(UmoProp_borderSpacingHorizontal, 0), len(UmoProp_borderSpacingVertical, 0),
                          Decl{UmoProp_backgroundColor, UmoType_colour, static_cast<std::intptr_t>(0xFFF0F0F0u)}});
        for (const Decl& d : more)
            setProp(t, d);
        return t;
    }
    Umo_Node* row(Umo_Node* parent, std::initializer_list<Decl> decls = {})
    {
        return el(parent, UmoKw_tableRow, decls);
    }
    Umo_Node* cell(Umo_Node* parent, std::initializer_list<Decl> decls = {})
    {
        Umo_Node* c = el(parent, UmoKw_tableCell, decls);
        setProp(c, grey());
        return c;
    }

    ErrorNumber layout()
    {
        EXPECT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        return e;
    }

    // Runs fn with a flow over the document's first flow and the box of node.
    void withBox(Umo_Node* node, const std::function<void(LayoutFlow&, LayoutBox*)>& fn)
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        int changed = 0;
        ASSERT_EQ(LayoutStyles_prepare(doc, &changed), 0u);
        std::vector<Umo_Node*> chain;
        for (Umo_Node* n = node; n != nullptr; n = Umo_Node_parentLink(n))
            chain.insert(chain.begin(), n);
        LayoutBox* box = nullptr;
        for (Umo_Node* n : chain) {
            LayoutBox* next = nullptr;
            ASSERT_EQ(LayoutBox_create(doc, &next, box, n), 0u);
            LayoutBox_release(box);
            box = next;
        }
        LayoutContext* lc = LayoutContext_create(doc);
        lc->layoutCache = LayoutCache_get(doc);
        LayoutFlow f{};
        f.context = lc;
        f.document = doc;
        f.cache = static_cast<LayoutCache*>(lc->layoutCache);
        f.width = 8 * inch;
        f.stackStart = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        fn(f, box);
        LayoutContext_free(lc);
        LayoutBox_release(box);
        LayoutStyles_release(doc);
        Umo_readUnlock(doc);
    }

    // The placed box of the first box item of node on a page.
    Rect boxOf(Umo_Node* node, std::int32_t page = 0)
    {
        Rect out{0, 0, 0, 0};
        LayoutRect_setEmpty(&out);
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, page, 0), 0u);
        if (entry == nullptr)
            return out;
        for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (LayoutItem_is(it, &BoxItem_class) && it->node == node) {
                out = Rect{it->box.x0 + it->dx, it->box.y0 + it->dy, it->box.x1 + it->dx, it->box.y1 + it->dy};
                break;
            }
        }
        Umo_PageList_release(entry, 0);
        return out;
    }
    struct Run {
        std::u16string text;
        std::int32_t x, y, width;
    };
    std::vector<Run> runs(std::int32_t page = 0)
    {
        std::vector<Run> out;
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, page, 0), 0u);
        if (entry == nullptr)
            return out;
        for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            if (!LayoutItem_is(it, &TextItem_class))
                continue;
            auto* t = reinterpret_cast<TextItem*>(it);
            out.push_back(Run{std::u16string(t->text, t->length), it->dx, it->dy, it->box.x1 - it->box.x0});
        }
        Umo_PageList_release(entry, 0);
        return out;
    }
    const Run* find(const std::vector<Run>& r, const std::u16string& s)
    {
        for (const Run& x : r)
            if (x.text == s)
                return &x;
        return nullptr;
    }
    std::int32_t pageCount()
    {
        std::int32_t n = 0;
        (void)Umo_PageList_count(doc, &n);
        return n;
    }
    std::int32_t textWidth(Umo_Node* f, const std::u16string& s)
    {
        std::int32_t w = 0;
        withBox(f, [&](LayoutFlow& fl, LayoutBox* box) {
            TextStyle style;
            ASSERT_EQ(TextStyle_fromBox(fl.context, box, &style), 0u);
            std::int32_t mbox[4] = {0, 0, 0, 0};
            ASSERT_EQ(FontEngine_measureText(style.instance, style.size, style.runFlags, &style.decoration, 0x7FFFFFFF,
                                             s.data(), static_cast<std::uint32_t>(s.size()), style.letterSpacing,
                                             style.wordSpacing, nullptr, mbox),
                      0u);
            w = mbox[2] - mbox[0];
        });
        return w;
    }

};

// ---------------------------------------------------------------------------
// Content widths

TEST_F(Tables, ContentWidthsTakeTheLongestWordAsMinimumAndTheWholeLineAsMaximum)
{
    Umo_Node* f = flow(6);
    Umo_Node* normal = el(f, UmoKw_block);
    text(normal, u"a bb ccc");
    Umo_Node* nowrap = el(f, UmoKw_block, {kw(UmoProp_whiteSpace, UmoKw_nowrap)});
    text(nowrap, u"a bb ccc");
    Umo_Node* pre = el(f, UmoKw_block, {kw(UmoProp_whiteSpace, UmoKw_pre)});
    text(pre, u"a bb\nccc dddd");
    Umo_Node* sized = el(f, UmoKw_block, {len(UmoProp_width, 2 * inch), kw(UmoProp_overflow, UmoKw_hidden)});
    text(sized, u"words that are never measured");
    Umo_Node* nested = el(f, UmoKw_block);
    Umo_Node* inner = el(nested, UmoKw_block, {len(UmoProp_marginLeft, inch / 4), len(UmoProp_paddingRight, inch / 8)});
    text(inner, u"ccc");
    Umo_Node* sizedCell = el(f, UmoKw_tableCell, {len(UmoProp_width, inch / 100), kw(UmoProp_whiteSpace, UmoKw_nowrap)});
    text(sizedCell, u"a bb ccc");

    std::int32_t whole = textWidth(f, u"a bb ccc");
    std::int32_t ccc = textWidth(f, u"ccc");
    std::int32_t line1 = textWidth(f, u"a bb"), line2 = textWidth(f, u"ccc dddd");
    struct Case {
        Umo_Node* node;
        std::int32_t minimum, maximum;
    } cases[] = {
        {normal, ccc, whole},
        {nowrap, whole, whole},
        {pre, std::max(line1, line2), std::max(line1, line2)},
        {sized, 2 * inch, 2 * inch},
        {nested, ccc + inch / 4 + inch / 8, ccc + inch / 4 + inch / 8},
        // A cell with a width still breaks nowrap text for its minimum.
        {sizedCell, ccc, whole},
    };
    for (const Case& c : cases) {
        withBox(c.node, [&](LayoutFlow& fl, LayoutBox* box) {
            std::int32_t lo = 0, hi = 0;
            ASSERT_EQ(Layout_measureBlock(&fl, c.node, box, &lo, &hi), 0u);
            EXPECT_NEAR(lo, c.minimum, 2) << "minimum";
            EXPECT_NEAR(hi, c.maximum, 2) << "maximum";
        });
    }
}

// Each word counts by its own width for the minimum and the whole text's
// width for the maximum, exactly: past the first few words of a text, and
// across texts that go on one line (a text ending with white space adds a
// space, one ending in a word goes on with the next text's first word).
TEST_F(Tables, ContentWidthsAddEachWordAndTheSpaceBetweenTexts)
{
    Umo_Node* f = flow(60);
    std::u16string many;
    for (int i = 0; i < 20; ++i)
        many += i == 18 ? u"extraordinarily " : i % 2 ? u"WAVE " : u"to ";
    many += u"AV";
    Umo_Node* manyWords = el(f, UmoKw_block);
    text(manyWords, many);
    Umo_Node* spaced = el(f, UmoKw_block);
    text(el(spaced, UmoKw_inline), u"ab ");
    text(el(spaced, UmoKw_inline), u"cd");
    Umo_Node* newline = el(f, UmoKw_block);
    text(el(newline, UmoKw_inline), u"ab\n");
    text(el(newline, UmoKw_inline), u"cd");
    Umo_Node* glued = el(f, UmoKw_block);
    text(el(glued, UmoKw_inline), u"wide ab");
    text(el(glued, UmoKw_inline), u"cdef g");
    Umo_Node* nowrap = el(f, UmoKw_block, {kw(UmoProp_whiteSpace, UmoKw_nowrap)});
    text(nowrap, u"To AV");
    text(el(nowrap, UmoKw_inline), u"x");

    auto w = [&](const std::u16string& s) { return textWidth(f, s); };
    const std::int32_t ab = w(u"ab"), cd = w(u"cd"), space = w(u" ");
    struct Case {
        const char* id;
        Umo_Node* node;
        std::int32_t minimum, maximum;
    } cases[] = {
        {"manyWords", manyWords, w(u"extraordinarily"), w(many)},
        {"spaced", spaced, std::max(ab, cd), ab + space + cd},
        {"newline", newline, std::max(ab, cd), ab + space + cd},
        {"glued", glued, w(u"ab") + w(u"cdef"), w(u"wide ab") + w(u"cdef g")},
        {"nowrap", nowrap, w(u"To AV") + w(u"x"), w(u"To AV") + w(u"x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        withBox(c.node, [&](LayoutFlow& fl, LayoutBox* box) {
            std::int32_t lo = 0, hi = 0;
            ASSERT_EQ(Layout_measureBlock(&fl, c.node, box, &lo, &hi), 0u);
            EXPECT_EQ(lo, c.minimum) << "minimum";
            EXPECT_EQ(hi, c.maximum) << "maximum";
        });
    }
}

// ---------------------------------------------------------------------------
// Capitalized text across runs and lines

// "capitalize" starts a word where the text flow starts one, not where a
// run or a line does: a run that goes on with a word another run began
// keeps its first letter as it is, and so does the rest of a word broken
// after a hyphen or cut between two measuring steps; a paragraph, the text
// after a block inside a block and a line break start words.
TEST_F(Tables, CapitalizeStartsWordsWhereTheTextFlowDoes)
{
    std::u16string longRun;
    for (int i = 0; i < 249; ++i)
        longRun += u"a ";
    longRun += u"bcd";  // the second step of at most 500 characters starts at "d"
    std::u16string longShown;
    for (int i = 0; i < 249; ++i)
        longShown += u"A ";
    longShown += u"Bcd";
    struct Case {
        const char* name;
        double width;
        std::function<void(Umo_Node*)> content;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {"a word whose first letter is an element", 6,
         [&](Umo_Node* f) {
             text(el(f, UmoKw_inline), u"h");
             text(f, u"ello world");
         },
         {u"Hello World"}},
        {"a word in an element after a space", 6,
         [&](Umo_Node* f) {
             text(f, u"one ");
             text(el(f, UmoKw_inline), u"two");
         },
         {u"One Two"}},
        {"quotes in front of a word in another run", 6,
         [&](Umo_Node* f) {
             text(f, u"say \u201C");
             text(el(f, UmoKw_inline), u"hi\u201D there");
         },
         {u"Say \u201CHi\u201D There"}},
        // Lines break only at white space: the rest of the word moves to
        // the next line where its element starts.
        {"a word broken after its hyphen", 0.8,
         [&](Umo_Node* f) {
             text(f, u"self-");
             text(el(f, UmoKw_inline), u"contained");
         },
         {u"Self-", u"contained"}},
        {"a word cut between two measuring steps", 6,
         [&](Umo_Node* f) {
             setProp(f, kw(UmoProp_whiteSpace, UmoKw_pre));
             text(f, longRun);
         },
         {longShown}},
        {"paragraphs", 6,
         [&](Umo_Node* f) {
             Umo_Node* p = el(f, UmoKw_block);
             text(p, u"ab ");
             text(el(p, UmoKw_inline), u"cd");
             text(el(f, UmoKw_block), u"ef");
         },
         {u"Ab Cd", u"Ef"}},
        {"text after a block inside a block", 6,
         [&](Umo_Node* f) {
             text(f, u"ab");
             text(el(f, UmoKw_block), u"cd");
             text(f, u"ef");
         },
         {u"Ab", u"Cd", u"Ef"}},
        {"a line break", 6,
         [&](Umo_Node* f) {
             text(f, u"ab");
             el(f, UmoKw_inline, {kw(UmoProp_engine112, 184)});
             text(f, u"cd");
         },
         {u"Ab", u"Cd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(c.width, {kw(UmoProp_textTransform, UmoKw_capitalize)});
        c.content(f);
        ASSERT_EQ(layout(), 0u);
        // The runs of each line (one y) joined in their order.
        std::vector<std::pair<std::int32_t, std::u16string>> lines;
        for (const Run& run : runs()) {
            if (lines.empty() || lines.back().first != run.y)
                lines.emplace_back(run.y, u"");
            lines.back().second += run.text;
        }
        std::vector<std::u16string> shown;
        for (const auto& line : lines)
            shown.push_back(line.second);
        EXPECT_EQ(shown, c.lines);
    }

    // A line that does not fit on its page is laid out again on the next
    // one from where it began: the rest of the word is still its rest,
    // though the first try consumed the space after it.
    closeDocument();
    makeDocument(Umo_DocKind_pdf);  // paged, and long words are not cut
    Umo_Node* f = flow(1.1, {kw(UmoProp_textTransform, UmoKw_capitalize), len(UmoProp_height, inch / 4)});
    text(f, u"self-");
    text(el(f, UmoKw_inline), u"contained ");
    text(el(f, UmoKw_inline), u"words");
    ASSERT_EQ(layout(), 0u);
    ASSERT_GE(pageCount(), 3);
    const std::u16string pages[] = {u"Self-", u"contained ", u"Words"};
    for (std::int32_t page = 0; page < 3; ++page) {
        std::u16string shown;
        for (const Run& run : runs(page))
            shown += run.text;
        EXPECT_EQ(shown, pages[page]) << "page " << page;
    }
}

// A table cell is measured with its text transformed as its line shows it:
// the column is as wide as the capitalized text, which fits it on one line.
TEST_F(Tables, ACellIsAsWideAsItsTextShownCapitalized)
{
    Umo_Node* f = flow(6, {kw(UmoProp_textTransform, UmoKw_capitalize)});
    Umo_Node* c = cell(row(table(f)));
    text(el(c, UmoKw_inline), u"w");
    text(c, u"ww ww");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> shown = runs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text + shown[1].text, u"Www Ww");
    EXPECT_EQ(shown[0].y, shown[1].y);
    Rect box = boxOf(c);
    ASSERT_TRUE(LayoutRect_isSet(&box));
    EXPECT_EQ(shown[0].x, box.x0);
    EXPECT_NEAR(shown[1].x + shown[1].width, box.x1, 2);
    EXPECT_NEAR(box.x1 - box.x0, textWidth(f, u"Www Ww"), 2);
}

// ---------------------------------------------------------------------------
// Grid and columns

// "nowrap" in a table cell whose width is a length wraps as "normal": the
// column was measured with the text broken at its words, so the text keeps
// within the cell, also where "nowrap" comes from a block or an inline
// element inside the cell. In a cell without a width the text stays on one
// line and the column is as wide as the line.
TEST_F(Tables, NowrapTextInACellOfFixedWidthWrapsAtTheCellsWidth)
{
    enum Where { onCell, onBlock, onElement };
    struct Case {
        const char* name;
        bool cellWidth;
        Where where;
        bool wraps;
    };
    const Case cases[] = {
        {"a nowrap cell with a width", true, onCell, true},
        {"a nowrap block in a cell with a width", true, onBlock, true},
        {"a nowrap element in a cell with a width", true, onElement, true},
        {"a nowrap cell without a width", false, onCell, false},
    };
    const std::u16string words = u"one two three four five six";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument();
        Umo_Node* f = flow(6);
        Umo_Node* r = row(table(f));
        Umo_Node* sized = cell(r);
        if (c.cellWidth)
            setProp(sized, len(UmoProp_width, inch));
        text(cell(r), u"Next");
        Umo_Node* holder = sized;
        if (c.where == onCell)
            setProp(sized, kw(UmoProp_whiteSpace, UmoKw_nowrap));
        else
            holder = el(sized, c.where == onBlock ? UmoKw_block : UmoKw_inline, {kw(UmoProp_whiteSpace, UmoKw_nowrap)});
        text(holder, words);
        ASSERT_EQ(layout(), 0u);
        Rect box = boxOf(sized);
        ASSERT_TRUE(LayoutRect_isSet(&box));
        std::vector<std::int32_t> lines;
        std::u16string joined;
        for (const Run& run : runs()) {
            if (run.text == u"Next")
                continue;
            if (lines.empty() || lines.back() != run.y)
                lines.push_back(run.y);
            joined += run.text + u" ";
            EXPECT_LE(run.x + run.width, box.x1) << "within the cell";
        }
        EXPECT_EQ(joined, words + u" ");
        if (c.wraps) {
            EXPECT_GE(lines.size(), 3u) << "broken at its words";
            EXPECT_EQ(box.x1 - box.x0, inch);
        } else {
            EXPECT_EQ(lines.size(), 1u);
            EXPECT_GE(box.x1 - box.x0, textWidth(f, words));
        }
    }
}

TEST_F(Tables, RowSpansSkipCoveredColumnsAndTheLastFooterGoesAfterTheBody)
{
    Umo_Node* f = flow(6);
    Umo_Node* t = table(f);
    Umo_Node* foot1 = el(t, UmoKw_tableFooterGroup);
    Umo_Node* ignored = cell(row(foot1));
    Umo_Node* body = el(t, UmoKw_tableRowGroup);
    Umo_Node* r0 = row(body);
    Umo_Node* a = cell(r0, {integer(TableProp_rowSpan, 2)});
    Umo_Node* b = cell(r0);
    Umo_Node* c = cell(row(body));
    // A span reaching past the body covers the footer's first column too.
    Umo_Node* r2 = row(body);
    Umo_Node* d = cell(r2, {integer(TableProp_rowSpan, 3)});
    Umo_Node* foot2 = el(t, UmoKw_tableFooterGroup);
    Umo_Node* e = cell(row(foot2));
    Umo_Node* head = el(t, UmoKw_tableHeaderGroup);
    Umo_Node* h = cell(row(head));
    withBox(t, [&](LayoutFlow& fl, LayoutBox* box) {
        TableGrid g{};
        ASSERT_EQ(Table_prepare(&g, &fl, t, box), 0u);
        EXPECT_EQ(g.rows, 5);
        EXPECT_EQ(g.columns, 2);
        auto at = [&](Umo_Node* n) {
            for (std::int32_t k = 0; k < g.cellCount; ++k)
                if (g.cells[k].node == n)
                    return std::pair<int, int>(g.cells[k].row, g.cells[k].column);
            return std::pair<int, int>(-9, -9);
        };
        EXPECT_EQ(at(a), std::make_pair(0, 0));
        EXPECT_EQ(at(b), std::make_pair(0, 1));
        EXPECT_EQ(at(c), std::make_pair(1, 1));
        EXPECT_EQ(at(d), std::make_pair(2, 0));
        // The header group stays in document order; the span covers the
        // first column of the header row and of the footer row after it.
        EXPECT_EQ(at(h), std::make_pair(3, 1));
        EXPECT_EQ(at(e), std::make_pair(4, 1));
        EXPECT_EQ(at(ignored), std::make_pair(-9, -9));
        TableGrid_free(&g);
    });
}

TEST(TableColumns, SpansSpreadInProportionToMaximaWithTheRestOnTheFirstColumnAndKeepOneEntryPerSpan)
{
    ColumnWidths minimum{}, maximum{}, specified{};
    ASSERT_EQ(ColumnWidths_create(&minimum, 3), 0u);
    ASSERT_EQ(ColumnWidths_create(&maximum, 3), 0u);
    ASSERT_EQ(ColumnWidths_create(&specified, 3), 0u);
    const std::int32_t mins[3] = {50, 50, 100}, maxs[3] = {100, 100, 200};
    for (std::int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(ColumnWidths_addCell(&minimum, mins[i], 0, i, 1), 0u);
        ASSERT_EQ(ColumnWidths_addCell(&maximum, maxs[i], 0, i, 1), 0u);
    }
    // Two cells over the same columns: one entry, the larger width and percentage.
    ASSERT_EQ(ColumnWidths_addCell(&minimum, 301, 10, 0, 3), 0u);
    ASSERT_EQ(ColumnWidths_addCell(&minimum, 250, 20, 0, 3), 0u);
    ASSERT_EQ(ColumnWidths_addCell(&minimum, 120, 0, 1, 2), 0u);
    ASSERT_NE(minimum.spans[2], nullptr);
    EXPECT_EQ(minimum.spans[2]->span, 2);  // shorter spans first
    ASSERT_NE(minimum.spans[2]->next, nullptr);
    EXPECT_EQ(minimum.spans[2]->next->span, 3);
    EXPECT_EQ(minimum.spans[2]->next->width, 301);
    EXPECT_EQ(minimum.spans[2]->next->percentage, 20);
    EXPECT_EQ(minimum.spans[2]->next->next, nullptr);
    Layout_tableColumns(&minimum, &maximum, &specified);
    // 301 - 200 = 101 shared 100:100:200 gives 25, 25, 50; the rest of 1 goes to the first.
    EXPECT_EQ(minimum.widths[0], 76);
    EXPECT_EQ(minimum.widths[1], 75);
    EXPECT_EQ(minimum.widths[2], 150);
    EXPECT_EQ(minimum.spans[2], nullptr);
    // 20 percent over three columns without one, by their maxima.
    EXPECT_EQ(minimum.percentages[0], 5);
    EXPECT_EQ(minimum.percentages[2], 10);
    // The minimum raised the maximum where it passed it.
    EXPECT_EQ(maximum.widths[0], 100);
    ColumnWidths_free(&minimum);
    ColumnWidths_free(&maximum);
    ColumnWidths_free(&specified);
}

// A grid of one row of n columns with the given minimum, maximum,
// specified widths and percentages, fitted into available.
std::vector<std::int32_t> fitColumns(std::vector<std::int32_t> mins, std::vector<std::int32_t> maxs,
                                     std::vector<std::int32_t> givenWidths, std::vector<std::int32_t> pcts,
                                     std::int32_t available, std::int32_t tableWidth = 0, std::int32_t* used = nullptr)
{
    TableGrid g{};
    std::int32_t n = static_cast<std::int32_t>(mins.size());
    g.columns = n;
    EXPECT_EQ(ColumnWidths_create(&g.minimum, n), 0u);
    EXPECT_EQ(ColumnWidths_create(&g.maximum, n), 0u);
    EXPECT_EQ(ColumnWidths_create(&g.specified, n), 0u);
    std::int64_t minSum = 0, maxSum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        g.minimum.widths[i] = mins[i];
        g.maximum.widths[i] = maxs[i];
        g.specified.widths[i] = givenWidths[i];
        g.maximum.percentages[i] = pcts[i];
        minSum += mins[i];
        maxSum += givenWidths[i] > 0 ? givenWidths[i] : maxs[i];
    }
    g.minWidth = static_cast<std::int32_t>(minSum);
    g.maxWidth = tableWidth > 0 ? tableWidth : static_cast<std::int32_t>(maxSum);
    g.width = tableWidth;
    LayoutFlow flow{};
    g.flow = &flow;
    std::vector<std::int32_t> final(static_cast<std::size_t>(n));
    std::int32_t u = 0;
    EXPECT_EQ(TableColumns_fit(&g, available, final.data(), &u), 0u);
    if (used != nullptr)
        *used = u;
    TableGrid_free(&g);
    return final;
}

TEST(TableColumns, FittingSharesTheSpaceByPercentagesFixedAndAutoColumns)
{
    // Percentages of 60 and 60 in a 1000-wide table become 60 and 40.
    EXPECT_EQ(fitColumns({10, 10}, {20, 20}, {0, 0}, {60, 60}, 2000, 1000),
              (std::vector<std::int32_t>{600, 400}));
    // Without a width, 30 percent and an auto column of maximum 700: the
    // natural width is the auto base widened so that it takes 70 percent.
    std::int32_t used = 0;
    EXPECT_EQ(fitColumns({10, 10}, {100, 700}, {0, 0}, {30, 0}, 5000, 0, &used),
              (std::vector<std::int32_t>{300, 700}));
    EXPECT_EQ(used, 1000);
    // Auto columns grow to their maxima, then share in proportion to them.
    EXPECT_EQ(fitColumns({10, 20}, {100, 300}, {0, 0}, {0, 0}, 5000), (std::vector<std::int32_t>{100, 300}));
    EXPECT_EQ(fitColumns({10, 20}, {100, 300}, {0, 0}, {0, 0}, 5000, 800), (std::vector<std::int32_t>{200, 600}));
    // A narrow page: what the minima leave goes to the auto columns by their gaps.
    EXPECT_EQ(fitColumns({100, 100}, {300, 500}, {0, 0}, {0, 0}, 400), (std::vector<std::int32_t>{166, 234}));
    // A fixed column gets its width before the auto column grows.
    EXPECT_EQ(fitColumns({10, 10}, {100, 900}, {200, 0}, {0, 0}, 600), (std::vector<std::int32_t>{200, 400}));
    // Narrower than the minima: the minima stand and the table is wider than the space.
    EXPECT_EQ(fitColumns({300, 300}, {400, 400}, {0, 0}, {0, 0}, 100, 0, &used), (std::vector<std::int32_t>{300, 300}));
    EXPECT_EQ(used, 600);
}

// ---------------------------------------------------------------------------
// Layout

std::int32_t heightOf(const Rect& r)
{
    return r.y1 - r.y0;
}
std::int32_t widthOf(const Rect& r)
{
    return r.x1 - r.x0;
}

TEST_F(Tables, RowSpansShareTheirNeedFirstRowsFirstAndASpecifiedHeightGoesToOpenRows)
{
    for (std::int32_t need : {10, 11}) {
        closeDocument();
        makeDocument();
        Umo_Node* t = table(flow(6));
        Umo_Node* r0 = row(t);
        Umo_Node* a = cell(r0, {len(UmoProp_height, 1000)});
        cell(r0, {integer(TableProp_rowSpan, 2), len(UmoProp_height, 2000 + need)});
        Umo_Node* b = cell(row(t), {len(UmoProp_height, 1000)});
        ASSERT_EQ(layout(), 0u);
        EXPECT_EQ(heightOf(boxOf(a)), 1000 + (need + 1) / 2) << need;
        EXPECT_EQ(heightOf(boxOf(b)), 1000 + need / 2) << need;
    }
    // A table taller than its rows: the surplus goes to the row without a height.
    closeDocument();
    makeDocument();
    Umo_Node* t = table(flow(6), {len(UmoProp_height, 5000)});
    Umo_Node* fixedRow = cell(row(t, {len(UmoProp_height, 1000)}));
    Umo_Node* open = cell(row(t));
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(heightOf(boxOf(fixedRow)), 1000);
    EXPECT_EQ(heightOf(boxOf(open)), 4000);
    EXPECT_EQ(heightOf(boxOf(t)), 5000);
}

TEST_F(Tables, CellContentAlignsVerticallyInItsRow)
{
    Umo_Node* t = table(flow(6));
    Umo_Node* r = row(t);
    cell(r, {len(UmoProp_height, 2 * inch)});
    const std::uint32_t aligns[] = {UmoKw_top, UmoKw_middle, UmoKw_bottom, UmoKw_baseline};
    const char16_t* names[] = {u"top", u"middle", u"bottom", u"baseline"};
    for (int i = 0; i < 4; ++i)
        text(cell(r, {kw(UmoProp_verticalAlign, aligns[i])}), names[i]);
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> got = runs();
    const Run* top = find(got, u"top");
    const Run* middle = find(got, u"middle");
    const Run* bottom = find(got, u"bottom");
    const Run* baseline = find(got, u"baseline");
    ASSERT_TRUE(top && middle && bottom && baseline);
    std::int32_t free = top->y - bottom->y;
    EXPECT_GT(free, inch);
    EXPECT_NEAR(top->y - middle->y, free / 2, 1);
    EXPECT_EQ(baseline->y, middle->y);
}

// A cell's content waits for its row either as a plain run of items or, when
// it made a layer of its own (a positioned child with a z-index), in its own
// list; both kinds side by side keep every text once, aligned in its row, and
// the lists one cell leaves behind carry nothing into the next.
TEST_F(Tables, CellsWithAndWithoutLayersOfTheirOwnKeepTheirTextAndAlignment)
{
    Umo_Node* t = table(flow(6));
    Umo_Node* r0 = row(t);
    text(cell(r0, {kw(UmoProp_verticalAlign, UmoKw_bottom)}), u"plain");
    Umo_Node* layered = cell(r0, {kw(UmoProp_verticalAlign, UmoKw_bottom)});
    text(el(layered, UmoKw_block, {kw(UmoProp_position, UmoKw_relative), integer(UmoProp_zIndex, 2)}), u"raised");
    text(cell(r0, {len(UmoProp_height, inch)}), u"tall");
    text(cell(r0), u"top");
    Umo_Node* r1 = row(t);
    text(cell(r1), u"next");
    text(el(cell(r1), UmoKw_block, {kw(UmoProp_position, UmoKw_relative), integer(UmoProp_zIndex, 1)}), u"up");
    cell(r1);
    text(cell(r1, {kw(UmoProp_verticalAlign, UmoKw_middle)}), u"mid");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> got = runs();
    std::vector<std::u16string> texts;
    for (const Run& x : got)
        texts.push_back(x.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"mid", u"next", u"plain", u"raised", u"tall", u"top", u"up"}));
    const Run* plainRun = find(got, u"plain");
    const Run* raised = find(got, u"raised");
    const Run* top = find(got, u"top");
    const Run* next = find(got, u"next");
    const Run* up = find(got, u"up");
    const Run* mid = find(got, u"mid");
    ASSERT_TRUE(plainRun && raised && top && next && up && mid);
    EXPECT_GT(top->y - plainRun->y, inch / 4) << "at the bottom of the tall row";
    EXPECT_EQ(plainRun->y, raised->y);
    EXPECT_LT(next->y, plainRun->y) << "the second row below the first";
    EXPECT_EQ(next->y, up->y);
    EXPECT_EQ(next->y, mid->y) << "one line high, the row has no room to share";
}

TEST_F(Tables, PercentagesOverAHundredAreCutAndFixedLayoutReadsOnlyTheFirstRow)
{
    Umo_Node* f = flow(7);
    Umo_Node* t = table(f, {len(UmoProp_width, 4 * inch)});
    Umo_Node* r = row(t);
    Umo_Node* sixty = cell(r, {pct(UmoProp_width, 60)});
    Umo_Node* rest = cell(r, {pct(UmoProp_width, 60)});

    const std::u16string word = u"Pneumonoultramicroscopicsilicovolcanoconiosis";
    Umo_Node* fixed = table(f, {len(UmoProp_width, 3 * inch), kw(UmoProp_tableLayout, UmoKw_fixed)});
    Umo_Node* f0 = row(fixed);
    cell(f0, {len(UmoProp_width, inch)});
    cell(f0, {len(UmoProp_width, 2 * inch)});
    Umo_Node* fixedWide = cell(row(fixed));
    text(fixedWide, word);

    Umo_Node* automatic = table(f, {len(UmoProp_width, 3 * inch)});
    Umo_Node* a0 = row(automatic);
    cell(a0, {len(UmoProp_width, inch)});
    cell(a0, {len(UmoProp_width, 2 * inch)});
    Umo_Node* autoWide = cell(row(automatic));
    text(autoWide, word);
    ASSERT_EQ(layout(), 0u);

    EXPECT_EQ(widthOf(boxOf(sixty)), 4 * inch * 60 / 100);
    EXPECT_EQ(widthOf(boxOf(rest)), 4 * inch - 4 * inch * 60 / 100);
    EXPECT_EQ(widthOf(boxOf(fixedWide)), inch);
    EXPECT_GE(widthOf(boxOf(autoWide)), textWidth(f, word));
}

// Fixed layout takes the first row's widths whatever the content, and needs
// the table's own width: without one the columns are measured from their
// content as in automatic layout.
TEST_F(Tables, FixedLayoutKeepsItsWidthsOverContentAndNeedsATableWidth)
{
    Umo_Node* f = flow(7);
    const std::u16string word = u"Pneumonoultramicroscopicsilicovolcanoconiosis";
    Umo_Node* fixed = table(f, {len(UmoProp_width, 3 * inch), kw(UmoProp_tableLayout, UmoKw_fixed)});
    Umo_Node* first = row(fixed);
    Umo_Node* narrow = cell(first, {len(UmoProp_width, inch / 2)});
    text(narrow, word);
    Umo_Node* rest = cell(first);
    Umo_Node* noWidth = table(f, {kw(UmoProp_tableLayout, UmoKw_fixed)});
    Umo_Node* measured = cell(row(noWidth), {len(UmoProp_width, inch / 2)});
    text(measured, word);
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(widthOf(boxOf(narrow)), inch / 2);
    EXPECT_GT(widthOf(boxOf(rest)), 2 * inch);
    EXPECT_GE(widthOf(boxOf(measured)), textWidth(f, word));
}

TEST_F(Tables, EmptyCellsTakeTheSpacingAndTheirBordersAndEveryCellGetsItsBox)
{
    Umo_Node* t = table(flow(6), {len(UmoProp_borderSpacingVertical, 1000), len(UmoProp_borderSpacingHorizontal, 500)});
    Umo_Node* r = row(t);
    Umo_Node* plain = cell(r);
    Umo_Node* bordered = cell(r, {kw(UmoProp_borderTopStyle, UmoKw_solid), len(UmoProp_borderTopWidth, 300),
                                  kw(UmoProp_borderBottomStyle, UmoKw_solid), len(UmoProp_borderBottomWidth, 200)});
    ASSERT_EQ(layout(), 0u);
    Rect p = boxOf(plain), b = boxOf(bordered);
    ASSERT_TRUE(LayoutRect_isSet(&p));
    ASSERT_TRUE(LayoutRect_isSet(&b));
    // The row is as high as the spacing and the larger border pair; the
    // boxes stand below the spacing.
    EXPECT_EQ(heightOf(b), 500);
    EXPECT_EQ(heightOf(p), 500);
    EXPECT_EQ(heightOf(boxOf(t)), 1000 + 1500 + 0);
    EXPECT_EQ(p.x0 - boxOf(t).x0, 500);
}

TEST_F(Tables, CaptionsTakeTheTablesWidthAboveOrBelowItAndRightToLeftTablesMirror)
{
    Umo_Node* f = flow(7);
    Umo_Node* t = table(f);
    Umo_Node* caption = el(t, UmoKw_tableCaption);
    text(caption, u"A caption with many words, much wider than the narrow table, and Incomprehensibilities");
    Umo_Node* r = row(t);
    Umo_Node* first = cell(r, {len(UmoProp_width, inch)});
    Umo_Node* second = cell(r, {len(UmoProp_width, inch / 2)});

    Umo_Node* below = table(f, {kw(UmoProp_direction, UmoKw_rtl)});
    text(el(below, UmoKw_tableCaption, {kw(UmoProp_captionSide, UmoKw_bottom)}), u"Under");
    Umo_Node* rr = row(below);
    Umo_Node* rtlFirst = cell(rr, {len(UmoProp_width, inch)});
    Umo_Node* rtlSecond = cell(rr, {len(UmoProp_width, inch / 2)});
    ASSERT_EQ(layout(), 0u);

    Rect table1 = boxOf(t);
    EXPECT_EQ(widthOf(table1), 3 * inch / 2);
    std::vector<Run> got = runs();
    std::int32_t lines = 0, lastY = 1;
    bool longWord = false;
    for (const Run& run : got) {
        if (run.y >= table1.y1) {
            if (run.y != lastY)
                ++lines;
            lastY = run.y;
            // Every word wraps within the table's width but the one longer than it.
            if (run.text.find(u"Incomprehensibilities") != std::u16string::npos)
                longWord = true;
            else
                EXPECT_LE(run.x + run.width, table1.x1 + 2) << std::string(run.text.begin(), run.text.end());
        }
    }
    EXPECT_GT(lines, 3);
    EXPECT_TRUE(longWord);
    EXPECT_LT(boxOf(first).x0, boxOf(second).x0);

    Rect table2 = boxOf(below);
    const Run* under = find(got, u"Under");
    ASSERT_NE(under, nullptr);
    EXPECT_LT(under->y, table2.y0);
    // The first column of a right-to-left table is at the right.
    EXPECT_EQ(boxOf(rtlFirst).x1, table2.x1);
    EXPECT_EQ(boxOf(rtlSecond).x0, table2.x0);
}

// ---------------------------------------------------------------------------
// What one cell's measuring and layout leave for the next ones

// A cell's text is measured for the column widths and again on its line;
// the first measure stands for the second only for the same text in the
// same font that fits. Each cell's runs must be those of a block of the
// same style and text, and lines must break where the column ends.
TEST_F(Tables, CellsLayTheirTextOutAsBlocksOfTheSameStyleAndWrapAtTheirColumn)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<Decl> decls;
        bool boldAfter;  // the same characters again in bold, right after
    };
    const Case cases[] = {
        {"a word", u"Plain", {}, false},
        {"a word and the same in bold", u"Same", {}, true},
        {"a larger font", u"Bigger", {len(UmoProp_fontSize, pt(20))}, false},
        {"letter spacing", u"Spaced", {len(UmoProp_letterSpacing, pt(2))}, false},
        {"word spacing", u"two words", {len(UmoProp_wordSpacing, pt(3))}, false},
        {"preformatted", u"kept  spaces", {kw(UmoProp_whiteSpace, UmoKw_pre)}, false},
        {"underlined", u"Lined", {kw(UmoProp_textDecoration, UmoKw_underline)}, false},
    };
    Umo_Node* f = flow(7);
    Umo_Node* t = table(f);
    Umo_Node* r = row(t);
    auto fill = [&](Umo_Node* holder, const Case& c) {
        for (const Decl& d : c.decls)
            setProp(holder, d);
        text(holder, c.text);
        if (c.boldAfter)
            text(el(holder, UmoKw_inline, {kw(UmoProp_fontWeight, UmoKw_bold)}), c.text);
    };
    for (const Case& c : cases)
        fill(cell(r), c);
    for (const Case& c : cases)
        fill(el(f, UmoKw_block), c);
    // Text too wide for its column of one inch: broken at its words.
    Umo_Node* narrow = cell(row(t), {len(UmoProp_width, inch)});
    text(narrow, u"alpha beta gamma delta");
    ASSERT_EQ(layout(), 0u);

    std::vector<Run> got = runs();
    const Rect tableBox = boxOf(t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> inCell, inBlock;
        for (const Run& x : got) {
            if (x.text != c.text)
                continue;
            (x.y > tableBox.y0 ? inCell : inBlock).push_back(x.width);
        }
        std::sort(inCell.begin(), inCell.end());
        std::sort(inBlock.begin(), inBlock.end());
        EXPECT_EQ(inCell.size(), c.boldAfter ? 2u : 1u);
        EXPECT_EQ(inCell, inBlock);
        if (c.boldAfter && inCell.size() == 2) {
            EXPECT_LT(inCell[0], inCell[1]) << "the bold run is wider";
        }
    }
    Rect column = boxOf(narrow);
    std::set<std::int32_t> lines;
    std::u16string joined;
    for (const Run& x : got) {
        if (x.y > column.y1 || x.y < column.y0)
            continue;
        lines.insert(x.y);
        joined += x.text + u" ";
        EXPECT_LE(x.x + x.width, column.x1);
        EXPECT_EQ(x.width, textWidth(narrow, x.text));
    }
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(joined, u"alpha beta gamma delta ");
}

// Each pass measures what the text holds then: characters changed in place
// (the same node, storage and length) between two passes give new widths.
TEST_F(Tables, TextChangedBetweenTwoPassesIsMeasuredAgain)
{
    Umo_Node* f = flow(6);
    Umo_Node* r = row(table(f));
    Umo_Node* c = cell(r);
    Umo_Node* t = text(c, u"iiii");
    text(cell(r), u"next");
    ASSERT_EQ(layout(), 0u);
    const std::int32_t narrow = boxOf(c).x1 - boxOf(c).x0;
    EXPECT_EQ(narrow, textWidth(c, u"iiii"));
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    auto* node = reinterpret_cast<Umo_TextNode*>(t);
    for (std::uint32_t i = 0; i < node->length; ++i)
        node->chars[i] = u'W';
    Umo_writeUnlock(doc);
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> got = runs();
    const Run* wide = find(got, u"WWWW");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->width, textWidth(c, u"WWWW"));
    EXPECT_EQ(boxOf(c).x1 - boxOf(c).x0, textWidth(c, u"WWWW"));
    EXPECT_GT(wide->width, narrow);
}

// The cells of a table are laid out one after another in free spaces of
// their own: a float in one cell does not push the text of the cell laid out
// after it, and cells sharing a style that draws nothing leave a cell of
// another style its box.
TEST_F(Tables, AFloatInOneCellLeavesTheNextCellsLinesAndBoxesAlone)
{
    Umo_Node* f = flow(6);
    Umo_Node* t = table(f);
    Umo_Node* first = el(row(t), UmoKw_tableCell);
    Umo_Node* floated = el(first, UmoKw_block,
                           {kw(UmoProp_float, UmoKw_left), len(UmoProp_width, inch / 2),
                            len(UmoProp_height, inch), grey()});
    text(floated, u"F");
    text(first, u"beside");
    Umo_Node* second = el(row(t), UmoKw_tableCell);
    text(second, u"below");
    Umo_Node* third = el(row(t), UmoKw_tableCell);
    text(third, u"plain");
    Umo_Node* coloured = cell(row(t));
    text(coloured, u"grey");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> got = runs();
    const Run* beside = find(got, u"beside");
    const Run* below = find(got, u"below");
    const Run* plainRun = find(got, u"plain");
    ASSERT_TRUE(beside && below && plainRun);
    EXPECT_GE(beside->x, inch / 2) << "beside the float";
    EXPECT_EQ(below->x, plainRun->x) << "the next cell starts at its own edge";
    EXPECT_LT(below->x, inch / 2);
    Rect none = boxOf(second);
    EXPECT_FALSE(LayoutRect_isSet(&none)) << "a style without a background draws no box";
    Rect grey = boxOf(coloured);
    EXPECT_TRUE(LayoutRect_isSet(&grey));
}

TEST_F(Tables, CentredTablesMoveIntoTheFreeWidthAndCollapsedRowsTakeNoRoom)
{
    Umo_Node* f = flow(7);
    Umo_Node* centred = table(f, {len(UmoProp_width, 3 * inch), kw(UmoProp_textAlign, UmoKw_center)});
    cell(row(centred));
    Umo_Node* floated = table(f, {len(UmoProp_width, 3 * inch), kw(UmoProp_textAlign, UmoKw_center),
                                  kw(UmoProp_float, UmoKw_left)});
    cell(row(floated));
    Umo_Node* collapsing = table(f);
    text(cell(row(collapsing)), u"Shown");
    text(cell(row(collapsing, {kw(UmoProp_visibility, UmoKw_collapse)})), u"Collapsed");
    text(cell(row(collapsing)), u"Also");
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(boxOf(centred).x0, 2 * inch);
    EXPECT_EQ(boxOf(floated).x0, 0);
    std::vector<Run> got = runs();
    EXPECT_EQ(find(got, u"Collapsed"), nullptr);
    const Run* shown = find(got, u"Shown");
    const Run* also = find(got, u"Also");
    ASSERT_TRUE(shown && also);
    EXPECT_LT(shown->y - also->y, inch / 3);
}

TEST_F(Tables, RowsThatDoNotFitMoveToTheNextPageOfAPagedFlow)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);
    Umo_Node* f = flow(4, {len(UmoProp_height, 2 * inch)});
    text(el(f, UmoKw_block), u"Above");
    Umo_Node* t = table(f);
    std::vector<Umo_Node*> cells;
    for (int i = 0; i < 30; ++i) {
        Umo_Node* r = row(t);
        Umo_Node* c = cell(r, {len(UmoProp_height, inch / 4)});
        cells.push_back(c);
        if (i == 10)
            cell(r, {integer(TableProp_rowSpan, 3)});
    }
    ASSERT_EQ(layout(), 0u);
    std::int32_t pages = pageCount();
    EXPECT_GE(pages, 4);
    std::int32_t seen = 0;
    for (std::int32_t p = 0; p < pages; ++p) {
        for (Umo_Node* c : cells) {
            Rect b = boxOf(c, p);
            if (!LayoutRect_isSet(&b))
                continue;
            ++seen;
            EXPECT_GE(b.y0, -2 * inch) << "page " << p;
            EXPECT_LE(b.y1, 0) << "page " << p;
        }
    }
    EXPECT_EQ(seen, 30);
    // The rows bound by the span stay on one page.
    for (std::int32_t p = 0; p < pages; ++p) {
        Rect b10 = boxOf(cells[10], p);
        Rect b12 = boxOf(cells[12], p);
        if (LayoutRect_isSet(&b10)) {
            EXPECT_TRUE(LayoutRect_isSet(&b12));
        }
    }
}

// A row taller than a page runs on over the pages it needs: every line of
// its cells shows once, each on a page and inside it, and the cells' and the
// table's boxes are drawn on every page the row reaches. Cases: one cell,
// and a tall cell beside a short one with a row after them.
TEST_F(Tables, ARowTallerThanAPageRunsOnOverThePagesItNeeds)
{
    struct Case {
        const char* name;
        bool besideAndAfter;
    };
    for (const Case& k : {Case{"one cell", false}, Case{"beside and after", true}}) {
        SCOPED_TRACE(k.name);
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(4, {len(UmoProp_height, 2 * inch)});
        text(el(f, UmoKw_block), u"Above");
        Umo_Node* t = table(f);
        Umo_Node* r = row(t);
        Umo_Node* tall = cell(r);
        std::vector<std::u16string> lines;
        for (int i = 0; i < 30; ++i) {
            lines.push_back(u"Line" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                            std::u16string(1, static_cast<char16_t>(u'a' + i / 26)));
            text(el(tall, UmoKw_block), lines.back().c_str());
        }
        Umo_Node* shortCell = nullptr;
        if (k.besideAndAfter) {
            shortCell = cell(r, {kw(UmoProp_verticalAlign, UmoKw_middle)});
            text(el(shortCell, UmoKw_block), u"Beside");
            text(el(cell(row(t)), UmoKw_block), u"After");
            lines.push_back(u"Beside");
            lines.push_back(u"After");
        }
        ASSERT_EQ(layout(), 0u);
        std::int32_t pages = pageCount();
        EXPECT_GE(pages, 3);
        std::map<std::u16string, int> seen;
        std::int32_t lastPage = -1, lastY = 0;
        for (std::int32_t p = 0; p < pages; ++p) {
            for (const Run& run : runs(p)) {
                ++seen[run.text];
                EXPECT_LE(run.y, 0) << "page " << p;
                EXPECT_GE(run.y, -2 * inch) << "page " << p;
                // The lines go on in order, down each page and over the pages.
                if (run.text.rfind(u"Line", 0) == 0) {
                    EXPECT_TRUE(p > lastPage || run.y < lastY) << "page " << p;
                    lastPage = p;
                    lastY = run.y;
                }
            }
            // The tall cell's box on every page the row reaches, inside the
            // page, and the table's box around it.
            Rect b = boxOf(tall, p);
            if (p >= 1 && p + 1 < pages) {
                EXPECT_TRUE(LayoutRect_isSet(&b)) << "page " << p;
            }
            if (LayoutRect_isSet(&b)) {
                EXPECT_GE(b.y0, -2 * inch) << "page " << p;
                EXPECT_LE(b.y1, 0) << "page " << p;
                Rect tb = boxOf(t, p);
                ASSERT_TRUE(LayoutRect_isSet(&tb)) << "page " << p;
                EXPECT_LE(tb.y0, b.y0);
                EXPECT_GE(tb.y1, b.y1);
            }
        }
        for (const std::u16string& line : lines)
            EXPECT_EQ(seen[line], 1) << std::string(line.begin(), line.end());
        EXPECT_GE(lastPage, 2);
        if (k.besideAndAfter) {
            // The short cell's box reaches down the first page with the row,
            // its text at the row's top there whatever its alignment; the
            // next row starts below the row's end on the last page.
            Rect s0 = boxOf(shortCell, 0);
            ASSERT_TRUE(LayoutRect_isSet(&s0));
            EXPECT_LT(s0.y0, -3 * inch / 2);
            std::vector<Run> first = runs(0);
            const Run* beside = find(first, u"Beside");
            ASSERT_NE(beside, nullptr);
            EXPECT_GT(beside->y, s0.y1 - inch / 2);
            std::int32_t afterPage = -1;
            for (std::int32_t p = 0; p < pages; ++p)
                if (find(runs(p), u"After") != nullptr)
                    afterPage = p;
            EXPECT_EQ(afterPage, lastPage);
            std::vector<Run> last = runs(afterPage);
            EXPECT_LT(find(last, u"After")->y, lastY);
        }
    }
}

TEST_F(Tables, SpansAndCountsFromTheDocumentAreBounded)
{
    Umo_Node* f = flow(6);
    Umo_Node* t = table(f);
    Umo_Node* r = row(t);
    cell(r, {integer(TableProp_columnSpan, 0x7FFFFFFF), integer(TableProp_rowSpan, 1000000000)});
    text(cell(r), u"beyond");
    cell(row(t), {integer(TableProp_columnSpan, -5)});
    withBox(t, [&](LayoutFlow& fl, LayoutBox* box) {
        TableGrid g{};
        ASSERT_EQ(Table_prepare(&g, &fl, t, box), 0u);
        EXPECT_EQ(g.columns, Table_maxColumns);
        EXPECT_EQ(g.rows, Table_maxRows);
        // The cell after a span to the limit finds no column and is dropped;
        // the negative span counts as one.
        EXPECT_EQ(g.cellCount, 1);
        TableGrid_free(&g);
    });
    ASSERT_EQ(layout(), 0u);
    EXPECT_EQ(find(runs(), u"beyond"), nullptr);
}

TEST_F(Tables, TwoThousandRowsLayOutDownOnePage)
{
    Umo_Node* t = table(flow(7));
    for (int i = 0; i < 2000; ++i) {
        Umo_Node* r = row(t);
        for (int j = 0; j < 3; ++j)
            text(cell(r), j == 0 ? u"row" : u"x");
    }
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> got = runs();
    EXPECT_EQ(got.size(), 6000u);
    std::int32_t lowest = 0;
    for (const Run& run : got)
        lowest = std::min(lowest, run.y);
    EXPECT_LT(lowest, -2000 * pt(12));
}

// Tables nested past the stack guard post the notification and are laid
// out as blocks, flat: their text still shows.
TEST_F(Tables, DeeplyNestedTablesAreLaidOutFlatPastTheStackGuardWithANotification)
{
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification, countTooDeep, nullptr), 0u);
    g_tooDeep = 0;
    Umo_Node* f = flow(6);
    text(el(f, UmoKw_block), u"Top");
    Umo_Node* parent = f;
    for (int i = 0; i < 3000; ++i)
        parent = cell(row(table(parent)));
    text(parent, u"Deepest");
    ASSERT_EQ(layout(), 0u);
    std::vector<Run> got = runs();
    EXPECT_NE(find(got, u"Top"), nullptr);
    EXPECT_NE(find(got, u"Deepest"), nullptr);
    EventQueue_drain(ctx->mainQueue);
    EXPECT_GE(g_tooDeep.load(), 1);

    // Groups nested deep inside a table give no cells past a fixed depth;
    // inline elements nested deep inside a cell stop its measuring at the
    // guard, and its text is still laid out.
    closeDocument();
    makeDocument();
    g_tooDeep = 0;
    Umo_Node* t = table(flow(6));
    Umo_Node* group = t;
    for (int i = 0; i < 2000; ++i)
        group = el(group, UmoKw_tableRowGroup);
    text(cell(row(group)), u"Buried");
    Umo_Node* inlineParent = cell(row(t));
    for (int i = 0; i < 3000; ++i)
        inlineParent = el(inlineParent, UmoKw_inline);
    text(inlineParent, u"Deep inline");
    ASSERT_EQ(layout(), 0u);
    got = runs();
    EXPECT_EQ(find(got, u"Buried"), nullptr);
    // Measured as nothing, the cell is narrow and its words go on lines of their own.
    EXPECT_NE(find(got, u"Deep"), nullptr);
    EXPECT_NE(find(got, u"inline"), nullptr);
    EventQueue_drain(ctx->mainQueue);
    EXPECT_GE(g_tooDeep.load(), 1);
    EXPECT_EQ(EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, countTooDeep, nullptr), 0u);
}

TEST_F(Tables, AllocationFailuresEndThePassWithAnErrorAndTheNextPassRecovers)
{
    Umo_Node* f = flow(5);
    Umo_Node* t = table(f, {len(UmoProp_borderSpacingHorizontal, 700)});
    text(el(t, UmoKw_tableCaption), u"Caption");
    Umo_Node* r = row(t);
    text(cell(r, {integer(TableProp_rowSpan, 2)}), u"Spanning cell");
    text(cell(r, {pct(UmoProp_width, 30)}), u"One two");
    Umo_Node* r2 = row(t);
    Umo_Node* c = cell(r2);
    text(cell(row(table(c))), u"Nested");
    // More words than a cell's measure holds in place, in a text longer
    // than its copy on the stack.
    text(cell(r2), u"a bb ccc dddd a bb ccc dddd a bb ccc dddd a bb ccc dddd a bb ccc dddd a bb ccc dddd");
    expectAllocationFailuresEndThePass(20);
}

// ---------------------------------------------------------------------------
// Column styles and the cells' layout records

// Cells alike in their edges and alignment hold one look between them (a
// grid holds a record for every cell while its table is laid out, so that
// record stays small); a cell whose paddings, borders or alignment differ
// keeps its own, and the cell after it goes back to values of its own too.
TEST_F(Tables, CellsAlikeInTheirEdgesShareOneLookAndACellOfOtherEdgesKeepsItsOwn)
{
    Umo_Node* f = flow(6);
    Umo_Node* t = table(f);
    Umo_Node* rw = row(t);
    text(cell(rw), u"a");
    text(cell(rw, {kw(UmoProp_textAlign, UmoKw_right)}), u"b");
    text(cell(rw, {len(UmoProp_paddingLeft, inch / 2)}), u"c");
    text(cell(rw, {kw(UmoProp_verticalAlign, UmoKw_bottom)}), u"d");
    text(cell(rw), u"e");
    withBox(t, [&](LayoutFlow& fl, LayoutBox* box) {
        TableGrid g{};
        ASSERT_EQ(Table_prepare(&g, &fl, t, box), 0u);
        ASSERT_EQ(g.cellCount, 5);
        EXPECT_EQ(g.cells[1].look, g.cells[0].look);  // another box, the same edges
        EXPECT_EQ(g.cells[2].look->paddings.left, inch / 2);
        EXPECT_EQ(g.cells[3].look->paddings.left, 0);
        EXPECT_EQ(g.cells[3].look->verticalAlign, UmoKw_bottom);
        EXPECT_EQ(g.cells[4].look->paddings.left, 0);
        EXPECT_EQ(g.cells[4].look->verticalAlign, g.cells[0].look->verticalAlign);
        TableGrid_free(&g);
    });
    ASSERT_EQ(layout(), 0u);
    auto rs = runs();
    const Run* b = find(rs, u"b");
    const Run* c = find(rs, u"c");
    ASSERT_TRUE(b != nullptr && c != nullptr);
    EXPECT_GE(c->x, b->x + b->width + inch / 2);  // its padding before it
}

// A cell takes from its column element's own rules what it does not set
// itself (never the column's span); the table's record keeps one style per
// column slot, the group's first and last marked.
// Cells of one style hold one box (a box is over a kilobyte, and a table
// holds its cells' boxes while it is laid out); a cell of another style
// keeps its own, and each is laid out with its own values.
TEST_F(Tables, CellsOfOneStyleShareABoxAndACellOfAnotherStyleKeepsItsOwn)
{
    Umo_Node* f = flow(6);
    Umo_Node* t = table(f, {len(UmoProp_width, 6 * inch)});
    const std::u16string words[9] = {u"a0", u"a1", u"a2", u"a3", u"Right", u"a5", u"a6", u"a7", u"a8"};
    for (int r = 0, k = 0; r < 3; ++r) {
        Umo_Node* rw = row(t);
        for (int c = 0; c < 3; ++c, ++k)
            text(cell(rw, {kw(UmoProp_textAlign, k == 4 ? UmoKw_right : UmoKw_left)}), words[k]);
    }
    withBox(t, [&](LayoutFlow& fl, LayoutBox* box) {
        TableGrid g{};
        ASSERT_EQ(Table_prepare(&g, &fl, t, box), 0u);
        ASSERT_EQ(g.cellCount, 9);
        std::set<const LayoutBox*> boxes;
        for (std::int32_t k = 0; k < g.cellCount; ++k) {
            boxes.insert(g.cells[k].box);
            EXPECT_EQ(LayoutBox_getKeyword(g.cells[k].box, UmoProp_textAlign) == UmoKw_right, k == 4) << k;
        }
        EXPECT_EQ(g.cells[1].box, g.cells[0].box);
        EXPECT_EQ(g.cells[3].box, g.cells[0].box);  // across rows too
        EXPECT_NE(g.cells[4].box, g.cells[3].box);
        EXPECT_EQ(g.cells[8].box, g.cells[5].box);
        EXPECT_EQ(boxes.size(), 3u);
        TableGrid_free(&g);
    });
    ASSERT_EQ(layout(), 0u);
    auto rs = runs();
    const Run* above = find(rs, u"a1");
    const Run* right = find(rs, u"Right");
    const Run* below = find(rs, u"a7");
    ASSERT_TRUE(above != nullptr && right != nullptr && below != nullptr);
    EXPECT_EQ(below->x, above->x);
    EXPECT_GT(right->x, above->x + inch);  // the column is 2 inches wide
}

TEST_F(Tables, ColumnStylesGiveTheirCellsWhatTheCellsLeaveUnset)
{
    Umo_Node* f = flow(5);
    Umo_Node* t = table(f, {len(UmoProp_width, 4 * inch)});
    Umo_Node* group = el(t, UmoKw_tableColumnGroup);
    el(group, UmoKw_tableColumn,
       {kw(UmoProp_textAlign, UmoKw_right), integer(TableProp_columnSpan, 2),
        Decl{UmoProp_backgroundColor, UmoType_colour, static_cast<std::intptr_t>(0xFF00C000u)}});
    el(group, UmoKw_tableColumn, {kw(UmoProp_verticalAlign, UmoKw_bottom)});
    Umo_Node* r = row(t, {len(UmoProp_height, inch)});
    Umo_Node* a = el(r, UmoKw_tableCell);
    text(a, u"Right");
    Umo_Node* b = el(r, UmoKw_tableCell, {kw(UmoProp_textAlign, UmoKw_left)});
    text(b, u"Left");
    Umo_Node* c = el(r, UmoKw_tableCell);
    text(c, u"Low");
    withBox(t, [&](LayoutFlow& fl, LayoutBox* box) {
        TableGrid g{};
        ASSERT_EQ(Table_prepare(&g, &fl, t, box), 0u);
        ASSERT_EQ(g.cellCount, 3);
        EXPECT_EQ(g.columns, 3);
        EXPECT_EQ(g.cells[0].columnSpan, 1);
        EXPECT_EQ(g.cells[2].column, 2);
        EXPECT_EQ(LayoutBox_getKeyword(g.cells[0].box, UmoProp_textAlign), UmoKw_right);
        EXPECT_EQ(LayoutBox_getKeyword(g.cells[1].box, UmoProp_textAlign), UmoKw_left);
        std::intptr_t v[2] = {0, 0};
        std::uint32_t type = 0;
        LayoutBox_getProperty(g.cells[1].box, UmoProp_backgroundColor, &type, v);
        EXPECT_EQ(type, UmoType_colour);
        EXPECT_EQ(static_cast<std::uint32_t>(v[0]), 0xFF00C000u);  // the first column spans two slots
        EXPECT_EQ(g.cells[2].look->verticalAlign, UmoKw_bottom);
        EXPECT_EQ(LayoutBox_isOwn(g.cells[2].box, UmoProp_backgroundColor), 0);
        TableGrid_free(&g);
    });
    ASSERT_EQ(layout(), 0u);
    ASSERT_EQ(LayoutNodeRecord_entryCount(t), 3u);
    std::uint32_t type = 0, flags = 0;
    LayoutNodeRecord_entryProperty(t, 0, UmoProp_textAlign, &type, nullptr, &flags);
    EXPECT_EQ(type, UmoKw_right);
    EXPECT_EQ(flags, LayoutNodeEntry_firstOfGroup);
    LayoutNodeRecord_entryProperty(t, 1, UmoProp_textAlign, &type, nullptr, &flags);
    EXPECT_EQ(type, UmoKw_right);
    EXPECT_EQ(flags, 0u);
    LayoutNodeRecord_entryProperty(t, 2, UmoProp_verticalAlign, &type, nullptr, &flags);
    EXPECT_EQ(type, UmoKw_bottom);
    EXPECT_EQ(flags, LayoutNodeEntry_lastOfGroup);
    // Laid out: the right-aligned word ends at its cell's right edge, past
    // the left-aligned one's cell; the bottom-aligned one sits below the
    // others.
    auto rs = runs();
    const Run* right = find(rs, u"Right");
    const Run* left = find(rs, u"Left");
    const Run* low = find(rs, u"Low");
    ASSERT_TRUE(right != nullptr && left != nullptr && low != nullptr);
    EXPECT_GT(right->x, inch / 2);
    EXPECT_GE(left->x, right->x + right->width);
    EXPECT_LT(left->x, right->x + right->width + inch / 10);
    EXPECT_LT(low->y, left->y - inch / 4);
}

// A column's em width and padding are lengths of each cell's own font size
// when the cells are laid out: the cell in 6 points is 10 em = 60 points
// wide with its text 2 em = 12 points in; the next cell, in the flow's 12
// points, takes no column style.
TEST_F(Tables, AColumnsEmValuesAreLengthsOfTheCellsFontSize)
{
    Umo_Node* f = flow(6);
    Umo_Node* t = table(f);
    el(t, UmoKw_tableColumn, {Decl{UmoProp_width, UmoType_em, 10 * inch}, Decl{UmoProp_paddingLeft, UmoType_em, 2 * inch}});
    Umo_Node* r = row(t);
    Umo_Node* a = cell(r, {len(UmoProp_fontSize, pt(6))});
    text(a, u"A");
    Umo_Node* b = cell(r);
    text(b, u"B");
    ASSERT_EQ(layout(), 0u);
    Rect boxA = boxOf(a), boxB = boxOf(b);
    ASSERT_TRUE(LayoutRect_isSet(&boxA) && LayoutRect_isSet(&boxB));
    auto rs = runs();
    const Run* runA = find(rs, u"A");
    const Run* runB = find(rs, u"B");
    ASSERT_TRUE(runA != nullptr && runB != nullptr);
    EXPECT_NEAR(runA->x - boxA.x0, pt(12), 2);
    EXPECT_NEAR(boxA.x1 - boxA.x0, pt(60) + pt(12), 4);  // the width and the padding
    EXPECT_NEAR(boxB.x0, boxA.x1, 2);
    EXPECT_LT(runB->x - boxB.x0, pt(2));
}

// Once a table is laid out the layout records of everything inside it go
// (the nested table's column styles with them; its cells' measured widths
// stay in the grid and make none), and only the outer table keeps its own.
TEST_F(Tables, RecordsInsideATableGoOnceItIsLaidOut)
{
    Umo_Node* f = flow(6);
    Umo_Node* t = table(f);
    el(t, UmoKw_tableColumn, {kw(UmoProp_textAlign, UmoKw_right)});
    Umo_Node* r = row(t);
    Umo_Node* a = cell(r);
    text(a, u"Several short words in one cell");
    Umo_Node* b = cell(r);
    Umo_Node* inner = table(b);
    el(inner, UmoKw_tableColumn, {kw(UmoProp_textAlign, UmoKw_center)});
    Umo_Node* c = cell(row(inner));
    text(c, u"Nested words");
    ASSERT_EQ(layout(), 0u);
    for (Umo_Node* n : {a, b, c, r, inner})
        EXPECT_EQ(LayoutNodeRecord_get(n), nullptr);
    EXPECT_EQ(LayoutNodeRecord_entryCount(t), 1u);
    // A table measured as the content of another's cell drops its cells'
    // records too: a second pass leaves none.
    ASSERT_EQ(layout(), 0u);
    for (Umo_Node* n : {a, c, inner})
        EXPECT_EQ(LayoutNodeRecord_get(n), nullptr);
}

// Every nested table's record goes, however many there are (they are
// dropped a batch at a time).
TEST_F(Tables, TheRecordsOfManyNestedTablesAllGo)
{
    Umo_Node* t = table(flow(6));
    std::vector<Umo_Node*> inner;
    for (int i = 0; i < 150; ++i) {
        inner.push_back(table(cell(row(t))));
        el(inner.back(), UmoKw_tableColumn, {kw(UmoProp_textAlign, UmoKw_center)});
        text(cell(row(inner.back())), u"x");
    }
    ASSERT_EQ(layout(), 0u);
    for (Umo_Node* n : inner)
        ASSERT_EQ(LayoutNodeRecord_get(n), nullptr);
}

// The box the document layer gets for a cell (Umo_Node_findLayoutBox, as
// in-place updates and hit tests make it) is the one the table's grid gives
// the cell in a pass: its column's style merged in, the column found past a
// row span, the cell's own values first.
TEST_F(Tables, ABoxFoundForACellCarriesItsColumnsStyleAsInAPass)
{
    Umo_Node* f = flow(5);
    Umo_Node* t = table(f);
    el(t, UmoKw_tableColumn,
       {kw(UmoProp_textAlign, UmoKw_right), Decl{UmoProp_color, UmoType_colour, static_cast<std::intptr_t>(0xFF0000C0u)}});
    el(t, UmoKw_tableColumn,
       {kw(UmoProp_textAlign, UmoKw_center), kw(UmoProp_verticalAlign, UmoKw_bottom),
        Decl{UmoProp_backgroundColor, UmoType_colour, static_cast<std::intptr_t>(0xFF00C000u)}});
    Umo_Node* r1 = row(t);
    Umo_Node* tall = el(r1, UmoKw_tableCell, {integer(TableProp_rowSpan, 2)});
    text(tall, u"Tall");
    Umo_Node* own = el(r1, UmoKw_tableCell, {kw(UmoProp_textAlign, UmoKw_left)});
    Umo_Node* inside = el(own, UmoKw_block);
    text(inside, u"Own");
    Umo_Node* r2 = row(t);
    Umo_Node* second = el(r2, UmoKw_tableCell);  // in the second column: the first is spanned
    Umo_Node* deep = el(second, UmoKw_block);
    text(deep, u"Second");
    ASSERT_EQ(layout(), 0u);
    const std::uint32_t ids[] = {UmoProp_textAlign, UmoProp_verticalAlign, UmoProp_backgroundColor, UmoProp_color};
    withBox(t, [&](LayoutFlow& fl, LayoutBox* box) {
        TableGrid g{};
        ASSERT_EQ(Table_prepare(&g, &fl, t, box), 0u);
        ASSERT_EQ(g.cellCount, 3);
        EXPECT_EQ(g.cells[2].column, 1);
        for (std::int32_t k = 0; k < g.cellCount; ++k) {
            LayoutBox* found = nullptr;
            ASSERT_EQ(Umo_Node_findLayoutBox(doc, g.cells[k].node, &found), 0u);
            ASSERT_NE(found, nullptr);
            for (std::uint32_t id : ids) {
                std::uint32_t want = 0, got = 0;
                std::intptr_t wv[2], gv[2];
                LayoutBox_getProperty(g.cells[k].box, id, &want, wv);
                LayoutBox_getProperty(found, id, &got, gv);
                EXPECT_EQ(got, want) << "cell " << k << " property " << id;
                EXPECT_EQ(gv[0], wv[0]) << "cell " << k << " property " << id;
            }
            LayoutBox_release(found);
        }
        TableGrid_free(&g);
    });
    LayoutBox* found = nullptr;
    ASSERT_EQ(Umo_Node_findLayoutBox(doc, second, &found), 0u);
    EXPECT_EQ(LayoutBox_getKeyword(found, UmoProp_textAlign), UmoKw_center);
    EXPECT_EQ(LayoutBox_getKeyword(found, UmoProp_verticalAlign), UmoKw_bottom);
    LayoutBox_release(found);
    // What is inside a cell inherits from the merged box.
    ASSERT_EQ(Umo_Node_findLayoutBox(doc, inside, &found), 0u);
    EXPECT_EQ(LayoutBox_getKeyword(found, UmoProp_textAlign), UmoKw_left);
    LayoutBox_release(found);
    ASSERT_EQ(Umo_Node_findLayoutBox(doc, deep, &found), 0u);
    EXPECT_EQ(LayoutBox_getKeyword(found, UmoProp_textAlign), UmoKw_center);
    LayoutBox_release(found);
    ASSERT_EQ(Umo_Node_findLayoutBox(doc, tall, &found), 0u);
    EXPECT_EQ(LayoutBox_getKeyword(found, UmoProp_textAlign), UmoKw_right);
    EXPECT_EQ(LayoutBox_getColour(found, UmoProp_color, 0).r, 0xC0);
    LayoutBox_release(found);
    found = reinterpret_cast<LayoutBox*>(1);
    EXPECT_EQ(Umo_Node_findLayoutBox(doc, nullptr, &found), 0u);
    EXPECT_EQ(found, nullptr);
}

// Failures while column styles are made and cells measured end the pass
// with an error and leave no record half-made (the sanitizer sees every
// record freed with its node).
TEST_F(Tables, AllocationFailuresAmongColumnStylesAndCellRecordsLeaveNothingBehind)
{
    Umo_Node* f = flow(5);
    Umo_Node* t = table(f);
    Umo_Node* group = el(t, UmoKw_tableColumnGroup, {integer(TableProp_columnSpan, 3)});
    el(group, UmoKw_tableColumn, {kw(UmoProp_textAlign, UmoKw_right)});
    el(t, UmoKw_tableColumn, {kw(UmoProp_textAlign, UmoKw_center), integer(TableProp_columnSpan, 2)});
    Umo_Node* r = row(t);
    for (int i = 0; i < 5; ++i)
        text(el(r, UmoKw_tableCell), u"Cell words");
    expectAllocationFailuresEndThePass(10);
    EXPECT_EQ(LayoutNodeRecord_entryCount(t), 5u);
}

// ---------------------------------------------------------------------------
// Text columns of a paged flow (the flow driver's column frames)

// A paged flow whose box has two text columns lays its paragraphs down the
// first column, then the second, then on into the first column of the next
// page: every paragraph once, in reading order, each in one of the two
// columns inside the page. A column break ends its column: the next
// paragraph starts the next one. With one column the flow is laid out as a
// block.
TEST_F(Tables, AFlowWithTextColumnsFillsThemInTurnOverItsPages)
{
    struct Case {
        const char* name;
        std::int32_t count;
        int breakAfter;  // the paragraph ending in a column break, or -1
    };
    for (const Case& k : {Case{"two columns", 2, -1}, Case{"a column break", 2, 4}, Case{"one column", 1, -1}}) {
        SCOPED_TRACE(k.name);
        closeDocument();
        makeDocument(Umo_DocKind_word);
        Umo_Node* f = flow(8, {len(UmoProp_height, 2 * inch), len(UmoProp_marginLeft, inch / 2),
                               len(UmoProp_marginRight, inch / 2)});
        Umo_Columns* list = nullptr;
        ASSERT_EQ(Umo_Columns_create(&list, k.count, 1, 0), 0u);
        for (std::int32_t i = 0; i < k.count; ++i)
            Umo_Columns_setEntry(list, i, Umo_Column{13 * inch / 4, i + 1 < k.count ? inch / 2 : 0});
        setProp(f, Decl{UmoProp_columns, UmoType_columns, reinterpret_cast<std::intptr_t>(list)});
        Umo_Columns_free(list);  // the rule keeps a copy
        std::vector<std::u16string> names;
        for (int i = 0; i < 40; ++i) {
            names.push_back(u"Para" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                            std::u16string(1, static_cast<char16_t>(u'a' + i / 26)));
            Umo_Node* p = el(f, UmoKw_block);
            text(p, names.back().c_str());
            if (i == k.breakAfter)
                el(p, UmoKw_inline, {kw(UmoProp_engine112, 179)});
        }
        ASSERT_EQ(layout(), 0u);
        const std::int32_t left = inch / 2, second = inch / 2 + 13 * inch / 4 + inch / 2;
        std::vector<std::u16string> order;
        std::set<std::int32_t> columnsOnFirstPage;
        std::u16string secondColumnFirst;
        for (std::int32_t p = 0; p < pageCount(); ++p) {
            std::vector<Run> page = runs(p);
            for (std::int32_t x : {left, second})
                for (const Run& r : page) {
                    EXPECT_TRUE(r.x == left || (k.count == 2 && r.x == second)) << "page " << p << " x " << r.x;
                    EXPECT_LE(r.y, 0) << "page " << p;
                    EXPECT_GE(r.y, -2 * inch) << "page " << p;
                    if (r.x != x)
                        continue;
                    order.push_back(r.text);
                    if (p == 0)
                        columnsOnFirstPage.insert(x);
                    if (p == 0 && x == second && secondColumnFirst.empty())
                        secondColumnFirst = r.text;
                }
        }
        EXPECT_EQ(order, names);
        EXPECT_EQ(columnsOnFirstPage.size(), static_cast<std::size_t>(k.count));
        EXPECT_GE(pageCount(), k.count == 2 ? 2 : 3);
        if (k.breakAfter >= 0) {
            EXPECT_EQ(std::string(secondColumnFirst.begin(), secondColumnFirst.end()),
                      std::string(names[k.breakAfter + 1].begin(), names[k.breakAfter + 1].end()));
        }
    }
}

// ---------------------------------------------------------------------------
// Page headers and footers

class PageDecor : public Tables {
protected:
    // A hidden group for the decorations, outside the flows.
    Umo_Node* hidden()
    {
        if (group_ == nullptr) {
            std::uint32_t number = 0;
            EXPECT_EQ(Umo_Document_getNumberedGroup(doc, &number, &group_), 0u);
        }
        return group_;
    }
    Umo_Node* decoration(const std::u16string& s, std::initializer_list<Decl> decls = {})
    {
        if (s.empty())
            return nullptr;
        Umo_Node* n = el(hidden(), UmoKw_block, decls);
        EXPECT_EQ(Umo_Group_setRuleProperty(doc, n, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
        text(n, s);
        return n;
    }
    void record(std::int32_t id, Umo_Node* header, Umo_Node* footer)
    {
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Document_addHeaderFooter(doc, id, header, footer, nullptr), 0u);
        Umo_writeUnlock(doc);
    }
    void dropGroup()
    {
        if (group_ != nullptr)
            Umo_Node_release(doc, group_);
        group_ = nullptr;
    }
    // A new paged document.
    void fresh()
    {
        dropGroup();
        closeDocument();
        makeDocument(Umo_DocKind_word);
    }
    void TearDown() override
    {
        dropGroup();
        Tables::TearDown();
    }
    Umo_Node* group_ = nullptr;
};

TEST_F(PageDecor, FirstEvenAndOddPagesTakeTheirRecordsAndTheBodyFlowsBetween)
{
    fresh();
    record(1, decoration(u"First header"), decoration(u"First footer"));
    record(2, decoration(u"Even header"), nullptr);
    record(3, decoration(u"Odd header"), decoration(u"Odd footer"));
    Umo_Node* f = flow(4, {len(UmoProp_height, 3 * inch), integer(PageDecor_firstHeader, 1), integer(PageDecor_evenHeader, 2),
                           integer(PageDecor_oddHeader, 3), integer(PageDecor_firstFooter, 1),
                           integer(PageDecor_evenFooter, 2), integer(PageDecor_oddFooter, 3)});
    for (int i = 0; i < 80; ++i)
        text(el(f, UmoKw_block), u"Body line");
    ASSERT_EQ(layout(), 0u);
    ASSERT_GE(pageCount(), 4);
    const char16_t* headers[] = {u"First header", u"Even header", u"Odd header", u"Even header"};
    const char16_t* footers[] = {u"First footer", nullptr, u"Odd footer", nullptr};
    for (std::int32_t p = 0; p < 4; ++p) {
        std::vector<Run> got = runs(p);
        const Run* h = find(got, headers[p]);
        ASSERT_NE(h, nullptr) << p;
        const Run* foot = footers[p] != nullptr ? find(got, footers[p]) : nullptr;
        if (footers[p] != nullptr) {
            ASSERT_NE(foot, nullptr) << p;
            EXPECT_GT(foot->y, -3 * inch);
        }
        for (const Run& r : got) {
            if (r.text != u"Body line")
                continue;
            EXPECT_LT(r.y, h->y) << p;
            if (foot != nullptr) {
                EXPECT_GT(r.y, foot->y) << p;
            }
        }
    }
}

TEST_F(PageDecor, TheLargerOfTheMarginAndTheHeaderIsKeptAndATooTallFooterIsDropped)
{
    for (std::int32_t margin : {inch / 2, inch}) {
        fresh();
        record(1, decoration(u"Header", {len(UmoProp_height, inch * 8 / 10)}),
               decoration(u"Too tall footer", {len(UmoProp_height, 5 * inch)}));
        Umo_Node* f = flow(4, {len(UmoProp_height, 3 * inch), len(UmoProp_marginTop, margin),
                               integer(PageDecor_firstRecord, 1), integer(PageDecor_firstHeader, 7)});
        text(el(f, UmoKw_block), u"Body");
        ASSERT_EQ(layout(), 0u);
        std::vector<Run> got = runs(0);
        const Run* body = find(got, u"Body");
        ASSERT_NE(body, nullptr);
        std::int32_t reserved = std::max(margin, inch * 8 / 10);
        EXPECT_LT(body->y, -reserved) << margin;
        EXPECT_GT(body->y, -reserved - inch / 3) << margin;
        EXPECT_NE(find(got, u"Header"), nullptr);
        EXPECT_EQ(find(got, u"Too tall footer"), nullptr);
    }
}

// A header laid out when a list item's first paragraph moves on to the next
// page is not the item's content: the item's marker goes with the
// paragraph's first line, not on the header's.
TEST_F(PageDecor, AListItemsMarkerStaysOffTheHeaderOfThePageItsParagraphMovesTo)
{
    fresh();
    record(1, decoration(u"Header"), nullptr);
    Umo_Node* f = flow(4, {len(UmoProp_height, 2 * inch), integer(PageDecor_firstHeader, 1),
                           integer(PageDecor_evenHeader, 1), integer(PageDecor_oddHeader, 1)});
    el(f, UmoKw_block, {len(UmoProp_height, inch)});
    Umo_Node* li = el(f, UmoKw_listItem,
                      {kw(UmoProp_listStyleType, UmoKw_decimal), kw(UmoProp_listStylePosition, UmoKw_outside),
                       len(UmoProp_marginLeft, pt(30))});
    // The paragraph starts with a page break of its own child.
    Umo_Node* p = el(li, UmoKw_block);
    text(el(p, UmoKw_block, {kw(UmoProp_engine112, 178)}), u"First");
    ASSERT_EQ(layout(), 0u);
    ASSERT_GE(pageCount(), 2);
    std::vector<Run> got = runs(1);
    const Run* first = find(got, u"First");
    const Run* header = find(got, u"Header");
    const Run* marker = find(got, u"1. ");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->y, first->y);
    EXPECT_NE(marker->y, header->y);
}

}  // namespace
