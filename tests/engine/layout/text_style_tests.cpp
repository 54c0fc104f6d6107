// Text styles and their helpers: text-transform over Latin, Greek and
// Cyrillic text (in place or on a private copy of shared text), tab advances
// on lines with a start and an end in both directions, text styles reaching
// the layout cache through their context, and generated page numbers from
// the context's page.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/document/group_attrs.h"
#include "engine/document/page_list.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/layout/layout.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/inline_cursor.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/text_case.h"
#include "engine/layout/text_style.h"
#include "layout_suite.h"
#include "layout_fixture.h"
#include "tests/support/alloc_failure.h"

namespace {

using layouttest::inch;
using layouttest::setValue;

// ---------------------------------------------------------------------------
// text-transform

struct TransformCase {
    const char* id;
    std::uint32_t mode;  // the text-transform keyword
    const char16_t* in;
    const char16_t* out;
    char16_t before = 0;  // what the text before it in the flow carries over
};

const TransformCase transformCases[] = {
    {"ascii_upper", UmoKw_uppercase, u"hello, World 42!", u"HELLO, WORLD 42!"},
    {"ascii_lower", UmoKw_lowercase, u"Hello, WORLD 42!", u"hello, world 42!"},
    {"latin1_upper", UmoKw_uppercase, u"àéîõüçñøåæþ ÿ", u"ÀÉÎÕÜÇÑØÅÆÞ Ÿ"},
    {"latin1_lower", UmoKw_lowercase, u"ÀÉÎÕÜÇÑØÅÆÞ", u"àéîõüçñøåæþ"},
    {"latin_extended_upper", UmoKw_uppercase, u"łódź ščř őű ĳ ǆ ș ẞ ạ", u"ŁÓDŹ ŠČŘ ŐŰ Ĳ Ǆ Ș ẞ Ạ"},
    {"latin_extended_lower", UmoKw_lowercase, u"ŁÓDŹ ŠČŘ ŐŰ Ĳ Ǆ Ș Ạ", u"łódź ščř őű ĳ ǆ ș ạ"},
    // One unit to one unit only: the sharp s keeps its case (no "SS").
    {"sharp_s_kept", UmoKw_uppercase, u"straße", u"STRAßE"},
    {"dotless_and_dotted_i", UmoKw_uppercase, u"ıi", u"II"},
    {"dotted_capital_i_lower", UmoKw_lowercase, u"İSTANBUL", u"istanbul"},
    // The iota with dialytika and tonos has no one-unit capital: it stays.
    {"greek_upper", UmoKw_uppercase, u"αβγ άέή ωΐ ς", u"ΑΒΓ ΆΈΉ Ωΐ Σ"},
    // A capital sigma ends a word in its final form.
    {"greek_lower_final_sigma", UmoKw_lowercase, u"ΟΔΥΣΣΕΥΣ ΣΟΦΟΣ, Σ", u"οδυσσευς σοφος, σ"},
    {"cyrillic_upper", UmoKw_uppercase, u"привет ёж ґанок їжак", u"ПРИВЕТ ЁЖ ҐАНОК ЇЖАК"},
    {"cyrillic_lower", UmoKw_lowercase, u"ЖЁЛТЫЙ ЄВРО ЂАК Ӂ", u"жёлтый євро ђак ӂ"},
    {"armenian_upper", UmoKw_uppercase, u"բարեւ", u"ԲԱՐԵՒ"},
    {"fullwidth_upper", UmoKw_uppercase, u"ａｂｃ", u"ＡＢＣ"},
    {"uncased_unchanged", UmoKw_uppercase, u"日本語 ٣ אבג 123 ¿?", u"日本語 ٣ אבג 123 ¿?"},
    {"uncased_unchanged_lower", UmoKw_lowercase, u"ไทย 한국어 ½", u"ไทย 한국어 ½"},
    {"capitalize_words", UmoKw_capitalize, u"hello world  again\tand\nagain", u"Hello World  Again\tAnd\nAgain"},
    // Leading punctuation does not take the capital; punctuation inside a
    // word does not start a new one; the rest of a word keeps its case.
    {"capitalize_after_punctuation", UmoKw_capitalize, u"(hello) «bonjour» ¿qué? \"quoted\" —dash",
     u"(Hello) «Bonjour» ¿Qué? \"Quoted\" —Dash"},
    {"capitalize_inside_words", UmoKw_capitalize, u"don't stop-now l'été mIxed UPPER",
     u"Don't Stop-now L'été MIxed UPPER"},
    {"capitalize_digit_first", UmoKw_capitalize, u"3rd place", u"3rd Place"},
    {"capitalize_non_ascii", UmoKw_capitalize, u"élan ñandú αλφα мир ǆemal", u"Élan Ñandú Αλφα Мир ǅemal"},
    {"capitalize_no_break_space", UmoKw_capitalize, u"a\u00A0b\u3000c", u"A\u00A0B\u3000C"},
    {"capitalize_uncased_first", UmoKw_capitalize, u"日本 word", u"日本 Word"},
    {"none", 0, u"Hello World", u"Hello World"},
    // Text that goes on from an earlier run: a word another run began keeps
    // going, one after white space starts; a sigma ends a word begun there.
    {"capitalize_goes_on_with_a_word", UmoKw_capitalize, u"ello world", u"ello World", u'H'},
    {"capitalize_after_a_space", UmoKw_capitalize, u"\u201Cworld\u201D", u"\u201CWorld\u201D", u' '},
    {"capitalize_after_a_digit", UmoKw_capitalize, u"th floor", u"th Floor", u'4'},
    {"lower_final_sigma_after_a_run", UmoKw_lowercase, u"Σ ΣΑ", u"ς σα", u'Ο'},
};

class TextTransform : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TextTransform, changesCaseUnitForUnit)
{
    const TransformCase& c = GetParam();
    LayoutBox* box = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &box), 0u);
    if (c.mode != 0)
        setValue(box, UmoProp_textTransform, static_cast<std::uint16_t>(c.mode));
    std::u16string in(c.in);
    const char16_t* text = in.c_str();
    char16_t* copy = nullptr;
    ASSERT_EQ(Text_transform(box, 1, &text, static_cast<std::uint32_t>(in.size()), &copy, c.before), 0u);
    EXPECT_EQ(std::u16string(text, in.size()), std::u16string(c.out));
    EXPECT_EQ(in, std::u16string(c.in));  // shared text is never written
    EXPECT_EQ(copy != nullptr, c.mode != 0);
    Heap_free(copy);
    LayoutBox_release(box);
}

INSTANTIATE_TEST_SUITE_P(TextStyles, TextTransform, ::testing::ValuesIn(transformCases),
                         [](const auto& row) { return std::string(row.param.id); });

// Shared text (a node's) is transformed on a private copy, which replaces
// the text; the caller's own text changes in place without a copy, so it
// needs no memory at all.
TEST(TextStyles, TransformCopiesSharedTextAndChangesOwnTextInPlace)
{
    LayoutBox* box = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &box), 0u);
    setValue(box, UmoProp_textTransform, UmoKw_uppercase);
    char16_t node[] = u"fête";

    const char16_t* text = node;
    char16_t* copy = reinterpret_cast<char16_t*>(1);  // cleared on entry
    ASSERT_EQ(Text_transform(box, 1, &text, 4, &copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(text, copy);
    EXPECT_EQ(std::u16string(copy), u"FÊTE");
    EXPECT_EQ(std::u16string(node), u"fête");
    Heap_free(copy);

    text = node;
    copy = reinterpret_cast<char16_t*>(1);
    ASSERT_EQ(Text_transform(box, 0, &text, 4, &copy), 0u);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(text, node);
    EXPECT_EQ(std::u16string(node), u"FÊTE");

    // Out of memory: shared text reports it and stays as it was; own text
    // needs no allocation.
    char16_t other[] = u"ärger";
    text = other;
    AllocFailure_arm(1, true);
    ErrorNumber sharedError = Text_transform(box, 1, &text, 5, &copy);
    ErrorNumber ownError = Text_transform(box, 0, &text, 5, &copy);
    AllocFailure_disarm();
    EXPECT_EQ(sharedError, 1u);
    EXPECT_EQ(ownError, 0u);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(text, other);
    EXPECT_EQ(std::u16string(other), u"ÄRGER");
    LayoutBox_release(box);
}

// What a text carries over to the next: its last unit that is not
// punctuation in front of a word, or what came before it.
TEST(TextStyles, TextCarriesItsLastLetterOrSpaceOverToTheNext)
{
    struct Case {
        const char16_t* text;
        char16_t before, carried;
    } cases[] = {
        {u"abc", 0, u'c'},       {u"ab ", u'x', u' '},   {u"self-", 0, u'f'},
        {u" \u00AB(", 0, u' '}, {u"\u201C", u'x', u'x'}, {u"", u'q', u'q'},
        {u"3", u' ', u'3'},
    };
    for (const Case& c : cases) {
        std::u16string t(c.text);
        EXPECT_EQ(TextCase_carry(c.before, t.data(), static_cast<std::uint32_t>(t.size())), c.carried)
            << std::string(t.begin(), t.end());
    }
}

TEST(TextStyles, CaseMappingsOfSingleUnits)
{
    struct Case {
        char16_t c, upper, lower, title;
    } cases[] = {
        {u'a', u'A', u'a', u'A'},       {u'Z', u'Z', u'z', u'Z'},
        {u'ÿ', u'Ÿ', u'ÿ', u'Ÿ'},       {u'µ', u'Μ', u'µ', u'Μ'},  // micro sign to capital mu
        {u'ſ', u'S', u'ſ', u'S'},       {u'Ǆ', u'Ǆ', u'ǆ', u'ǅ'},
        {u'ǅ', u'Ǆ', u'ǆ', u'ǅ'},       {u'ǆ', u'Ǆ', u'ǆ', u'ǅ'},
        {u'ß', u'ß', u'ß', u'ß'},       {u'ς', u'Σ', u'ς', u'Σ'},
        {u'Ω', u'Ω', u'ω', u'Ω'},       {u'ё', u'Ё', u'ё', u'Ё'},
        {u'Ӂ', u'Ӂ', u'ӂ', u'Ӂ'},       {u'ა', u'Ა', u'ა', u'ა'},  // Georgian: title case is itself
        {u'1', u'1', u'1', u'1'},       {u'\u00A0', u'\u00A0', u'\u00A0', u'\u00A0'},
        {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(TextCase_upper(c.c), c.upper);
        EXPECT_EQ(TextCase_lower(c.c), c.lower);
        EXPECT_EQ(TextCase_title(c.c), c.title);
    }
    // Upper then lower comes back for every Latin, Greek and Cyrillic
    // letter with a capital, except the variant forms that share another
    // letter's capital (long s, dotless i, final sigma, the Greek symbol
    // forms, the iota subscript) and the title-case digraphs.
    for (char16_t c = 0x00E0; c < 0x0500; ++c) {
        char16_t u = TextCase_upper(c);
        bool variant = c == u'ı' || c == u'ſ' || c == 0x1C5 || c == 0x1C8 || c == 0x1CB || c == 0x1F2 ||
                       c == 0x345 || c == u'ς' || (c >= 0x03D0 && c <= 0x03F5);
        if (u != c && TextCase_lower(u) != c && !variant)
            ADD_FAILURE() << std::hex << static_cast<int>(c) << " upper " << static_cast<int>(u);
    }
}

// ---------------------------------------------------------------------------
// Tab stops

struct TwoStops {
    std::int32_t count;
    std::uint32_t reserved;
    Umo_TabStop entries[2];
};

struct TabCase {
    const char* id;
    std::int32_t interval, origin;
    bool stops;          // stops at 1 and 3 inches (TwoStops below)
    std::uint32_t lastStyle;
    std::int32_t x, lineStart, lineEnd;
    std::int32_t advance;
};

const TabCase tabCases[] = {
    // Intervals and stops count from the line start.
    {"interval_from_line_start", inch / 2, 0, false, 0, inch + inch / 5, inch, 7 * inch, inch / 2 - inch / 5},
    {"on_an_interval_goes_to_the_next", inch / 2, 0, false, 0, 2 * inch, inch, 7 * inch, inch / 2},
    {"before_line_start_goes_to_it", inch / 2, 0, false, 0, inch - 100, inch, 7 * inch, 100},
    {"stop_from_line_start", inch / 2, 0, true, 0, 2 * inch, 2 * inch, 7 * inch, inch},
    {"next_stop", inch / 2, 0, true, 0, 3 * inch, 2 * inch, 7 * inch, 2 * inch},
    {"past_last_stop_interval", inch / 2, 0, true, 0, 5 * inch + inch / 4, 2 * inch, 7 * inch, inch / 4},
    {"aligned_last_stop", inch / 2, 0, true, 1, 4 * inch, 2 * inch, 7 * inch, 4096},
    // A stop beyond the line end is not cut at it: the caller ends the line.
    {"stop_beyond_line_end", inch / 2, 0, true, 0, 4 * inch, 2 * inch, 4 * inch + inch / 2, inch},
    {"interval_beyond_line_end", 2 * inch, 0, false, 0, 2 * inch, 0, 3 * inch, 2 * inch},
    // The origin is a page position (a text document's margin): stops count
    // from it wherever the line starts.
    {"origin_at_line_start", inch / 2, inch + inch / 4, false, 0, inch + inch / 4, inch + inch / 4, 7 * inch, inch / 2},
    {"origin_right_of_line_start", inch / 2, inch + inch / 4, false, 0, inch, inch, 7 * inch, inch / 4},
    {"origin_left_of_line_start", inch / 2, inch / 4, false, 0, inch, inch, 7 * inch, inch / 4},
    {"origin_with_stops", inch / 2, inch + inch / 2, true, 0, inch, inch, 7 * inch, inch + inch / 2},
    // Right-to-left lines start at their right edge and count leftward.
    {"rtl_interval_from_right_edge", inch / 2, 0, false, 0, 7 * inch - inch / 5, 7 * inch, inch, inch / 2 - inch / 5},
    {"rtl_before_line_start", inch / 2, 0, false, 0, 7 * inch + 100, 7 * inch, inch, 100},
    {"rtl_stop_from_right_edge", inch / 2, 0, true, 0, 6 * inch, 7 * inch, inch, 2 * inch},
    {"rtl_ignores_origin", inch / 2, inch + inch / 4, false, 0, 7 * inch, 7 * inch, inch, inch / 2},
    {"tiny_interval_advances_one", 0, 0, false, 0, 10, 0, 7 * inch, 1},
};

class TabAdvance : public ::testing::TestWithParam<TabCase> {};

TEST_P(TabAdvance, countsFromTheLineStart)
{
    const TabCase& c = GetParam();
    TwoStops stops{2, 0, {{inch, 0}, {3 * inch, c.lastStyle}}};
    TabStopsRecord r{c.interval, c.origin, c.stops ? reinterpret_cast<const Umo_TabStops*>(&stops) : nullptr};
    EXPECT_EQ(TabStops_advance(&r, c.x, c.lineStart, c.lineEnd), c.advance);
}

INSTANTIATE_TEST_SUITE_P(TextStyles, TabAdvance, ::testing::ValuesIn(tabCases),
                         [](const auto& row) { return std::string(row.param.id); });

// Reflowed lines: stops made for a wider page, whose last one lies beyond
// the line, are spread evenly over it; the origin is dropped and the
// interval is at most a quarter of the line.
TEST(TextStyles, ReflowedStopsSpreadOverTheLine)
{
    LayoutBox* box = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &box), 0u);
    struct {
        std::int32_t count;
        std::uint32_t reserved;
        Umo_TabStop entries[3];
    } stops{3, 0, {{inch, 0}, {3 * inch, 0}, {6 * inch, 0}}};
    setValue(box, UmoProp_engine102, UmoType_length, 2 * inch);
    setValue(box, UmoProp_engine103, UmoType_length, inch);
    setValue(box, UmoProp_tabStops, UmoType_tabStops, reinterpret_cast<std::intptr_t>(&stops));

    TabStopsRecord page{};
    ASSERT_EQ(TabStops_fromBox(box, &page, 4 * inch, 0), 1);
    EXPECT_EQ(page.origin, inch);
    EXPECT_EQ(TabStops_advance(&page, inch, inch, 5 * inch), inch);  // the first stop, 1 inch from the origin

    TabStopsRecord narrow{};
    ASSERT_EQ(TabStops_fromBox(box, &narrow, 4 * inch, 1), 1);
    EXPECT_EQ(narrow.origin, 0);
    EXPECT_EQ(narrow.interval, inch);
    const std::int32_t third = 4 * inch / 3;
    EXPECT_EQ(TabStops_advance(&narrow, inch, inch, 5 * inch), third);
    EXPECT_EQ(TabStops_advance(&narrow, inch + third, inch, 5 * inch), third);
    EXPECT_EQ(TabStops_advance(&narrow, inch + 3 * third, inch, 5 * inch), inch - (3 * third) % inch);

    // Stops that fit the line keep their places.
    stops.entries[2].position = 4 * inch;
    ASSERT_EQ(TabStops_fromBox(box, &narrow, 4 * inch, 1), 1);
    EXPECT_EQ(TabStops_advance(&narrow, inch + 3 * inch, inch, 5 * inch), inch);
    LayoutBox_release(box);
}

// ---------------------------------------------------------------------------
// Styles and generated text through a layout context

constexpr char k_suiteName[] = "textstyles";

class TextStyleContext : public layouttest::DocumentSuite<k_suiteName> {
protected:
    LayoutBox* makeBox()
    {
        LayoutBox* box = nullptr;
        EXPECT_EQ(LayoutBox_createDefault(doc, &box), 0u);
        return box;
    }
    // A page-number field shown in the given list style: its box, its text
    // node and the inline entry, in a fresh context over the document's
    // cache. The test frees the context and releases the box.
    struct Field {
        LayoutBox* box = nullptr;
        LayoutContext* context = nullptr;
        InlineEntry entry{};
    };
    void pageNumberField(std::uint32_t listStyle, Field* f)
    {
        f->box = makeBox();
        ASSERT_NE(f->box, nullptr);
        setValue(f->box, UmoProp_engine123, listStyle);
        Umo_Node* text = nullptr;
        ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &text, u"#", 1), 0u);
        held.push_back(text);
        f->context = LayoutContext_create(doc);
        ASSERT_NE(f->context, nullptr);
        f->context->layoutCache = LayoutCache_get(doc);
        f->entry.box = f->box;
        f->entry.node = text;
    }
};

// The font comes from the context's layout cache, or from the document's
// when the context names none; the context alone is enough.
TEST_F(TextStyleContext, StyleReachesTheCacheThroughTheContext)
{
    LayoutBox* box = makeBox();
    ASSERT_NE(box, nullptr);
    setValue(box, UmoProp_fontSize, UmoType_length, inch / 4);  // 18 points
    LayoutContext* context = LayoutContext_create(doc);
    ASSERT_NE(context, nullptr);

    LayoutCache* own = LayoutCache_create();
    ASSERT_NE(own, nullptr);
    context->layoutCache = own;
    TextStyle style{};
    ASSERT_EQ(TextStyle_fromBox(context, box, &style), 0u);
    EXPECT_EQ(style.size, 18 * 0x10000);
    ASSERT_NE(own->fonts, nullptr);
    EXPECT_EQ(style.instance, own->fonts->instance);

    context->layoutCache = nullptr;
    TextStyle fromDocument{};
    ASSERT_EQ(TextStyle_fromBox(context, box, &fromDocument), 0u);
    LayoutCache* documentCache = LayoutCache_get(doc);
    ASSERT_NE(documentCache, nullptr);
    ASSERT_NE(documentCache->fonts, nullptr);
    EXPECT_EQ(fromDocument.instance, documentCache->fonts->instance);
    EXPECT_EQ(own->fonts->next, nullptr);  // nothing more went to the context's cache

    LayoutContext_free(context);
    LayoutCache_free(own);
    LayoutBox_release(box);
}

// A document's cache serves layouts on several threads at once (a pass
// and the display's lazy layout of a continuous view): fonts and styles
// opened together all go in, once each, and a purge beside them frees
// only unused styles.
TEST_F(TextStyleContext, ThreadsSharingTheDocumentsCacheKeepEveryFontAndStyle)
{
    LayoutCache* cache = LayoutCache_get(doc);
    ASSERT_NE(cache, nullptr);
    const char16_t* families[] = {u"serif", u"sans-serif", u"monospace", u"DejaVu Sans", u"DejaVu Serif",
                                  u"cursive"};
    constexpr int k_threads = 4;
    std::vector<FontInstance*> opened[k_threads];
    std::vector<TextStyleEntry*> interned[k_threads];
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&, t] {
            ASSERT_EQ(LayoutCache_get(doc), cache);
            for (int round = 0; round < 20; ++round) {
                for (std::uint32_t flags = 0; flags < 2; ++flags)
                    for (const char16_t* family : families) {
                        FontInstance* font = nullptr;
                        ASSERT_EQ(FontCache_open(ctx, cache, family, flags, &font), 0u);
                        TextStyle style{};
                        style.instance = font;
                        style.size = (10 + t) * 0x10000;
                        TextStyleEntry* entry = nullptr;
                        ASSERT_EQ(TextStyleCache_intern(cache, &style, &entry), 0u);
                        if (round == 0) {
                            opened[t].push_back(font);
                            interned[t].push_back(entry);
                        } else {
                            TextStyleCache_unref(&entry->font);
                        }
                    }
                TextStyleCache_purge(cache);
            }
        });
    for (std::thread& t : threads)
        t.join();
    const std::size_t kinds = 2 * std::size(families);
    std::size_t fonts = 0;
    for (FontCacheRecord* r = cache->fonts; r != nullptr; r = r->next)
        ++fonts;
    EXPECT_EQ(fonts, kinds);
    std::size_t styles = 0;
    for (TextStyleEntry* e = cache->styles; e != nullptr; e = e->next)
        ++styles;
    // Each thread's size makes styles of its own; those it still holds stay.
    EXPECT_EQ(styles, k_threads * kinds);
    for (int t = 0; t < k_threads; ++t) {
        EXPECT_EQ(opened[t], opened[0]);  // one instance per family and flags
        for (TextStyleEntry* e : interned[t])
            TextStyleCache_unref(&e->font);
    }
    TextStyleCache_purge(cache);
    EXPECT_EQ(cache->styles, nullptr);
}

// The words of a box's text style: the size in points (16 without a
// font-size length, 8 for a size of 0 or below, however far below), the
// weight step, slant and variant flags, the run flags of the
// decorations, direction and engine properties 95 and 137, the decoration
// record and the spacing.
TEST_F(TextStyleContext, TheStyleOfABoxTakesItsWordsFromTheBox)
{
    struct Value {
        std::uint32_t id;
        std::uint16_t type;
        std::intptr_t data;
    };
    constexpr std::uint32_t base = RunFlag_kerning | RunFlag_collapseSpace;
    constexpr std::int32_t pt = 0x10000;
    constexpr std::int32_t any = -1;  // the size is not looked at
    struct Case {
        const char* name;
        std::vector<Value> values;
        std::int32_t size;
        std::uint32_t fontFlags, runFlags, underlines, continuous;
        std::int32_t letterSpacing;
    } cases[] = {
        {"no font-size length", {{UmoProp_fontSize, 0, 0}}, 16 * pt, 3, base, 1, 1, 0},
        {"a quarter inch", {{UmoProp_fontSize, UmoType_length, inch / 4}}, 18 * pt, 3, base, 1, 1, 0},
        {"size 0", {{UmoProp_fontSize, UmoType_length, 0}}, 8 * pt, 3, base, 1, 1, 0},
        {"a negative size past 32 bits", {{UmoProp_fontSize, UmoType_length, -0x3FFFFFFF}}, 8 * pt, 3, base, 1, 1, 0},
        {"a size past 32 bits", {{UmoProp_fontSize, UmoType_length, 0x3FFFFFFF}}, INT32_MAX, 3, base, 1, 1, 0},
        {"bold italic", {{UmoProp_fontWeight, UmoKw_bold, 0}, {UmoProp_fontStyle, UmoKw_italic, 0}}, any,
         6 | 1u << 8, base, 1, 1, 0},
        {"100 oblique small-caps",
         {{UmoProp_fontWeight, UmoKw_w100, 0}, {UmoProp_fontStyle, UmoKw_oblique, 0},
          {UmoProp_fontVariant, UmoKw_smallCaps, 0}},
         any, 0 | 1u << 9 | 3u << 4, base, 1, 1, 0},
        {"900, engine variant and face", {{UmoProp_fontWeight, UmoKw_w900, 0}, {UmoProp_fontVariant, 191, 0},
                                          {UmoProp_engine138, 192, 0}},
         any, 8 | 2u << 4 | 1u << 12, base, 1, 1, 0},
        {"overline, right to left, hidden glyphs",
         {{UmoProp_textDecoration, UmoKw_overline, 0}, {UmoProp_direction, UmoKw_rtl, 0},
          {UmoProp_engine137, UmoKw_hidden, 0}},
         any, 3, base | RunFlag_overline | RunFlag_rightToLeft | RunFlag_skipUnmapped, 1, 1, 0},
        {"double underline", {{UmoProp_engine95, UmoKw_double, 0}}, any, 3, base | RunFlag_underline, 2, 1, 0},
        {"engine underline 160", {{UmoProp_engine95, 160, 0}}, any, 3, base | RunFlag_underline, 1, 0, 0},
        {"line-through and spacing",
         {{UmoProp_textDecoration, UmoKw_lineThrough, 0}, {UmoProp_letterSpacing, UmoType_length, inch / 50}},
         any, 3, base | RunFlag_lineThrough, 1, 1, inch / 50},
    };
    LayoutContext* context = LayoutContext_create(doc);
    ASSERT_NE(context, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutBox* box = makeBox();
        ASSERT_NE(box, nullptr);
        for (const Value& v : c.values)
            setValue(box, v.id, v.type, v.data);
        TextStyle style{};
        ASSERT_EQ(TextStyle_fromBox(context, box, &style), 0u);
        if (c.size != any) {
            EXPECT_EQ(style.size, c.size);
        }
        EXPECT_EQ(style.fontFlags, c.fontFlags);
        EXPECT_EQ(style.runFlags, c.runFlags);
        EXPECT_EQ(style.decoration.underlineCount, c.underlines);
        EXPECT_EQ(style.decoration.thickness, 0);
        EXPECT_EQ(style.decoration.continuous, c.continuous);
        EXPECT_EQ(style.letterSpacing, c.letterSpacing);
        EXPECT_NE(style.instance, nullptr);
        LayoutBox_release(box);
    }
    LayoutContext_free(context);
}

// Boxes alike in every value their text style is made from share a style
// (a line takes the style of one for the other): any value of any property
// that leaves two boxes alike leaves their styles the same, a difference in
// one the style is made from keeps them apart, and so does the reflow flag.
TEST_F(TextStyleContext, BoxesAlikeInTheirTextValuesHaveOneStyle)
{
    struct Value {
        std::uint16_t type;
        std::intptr_t data;
    };
    static const char16_t serif[] = u"serif";
    const Value values[] = {
        {UmoType_length, inch / 3}, {UmoKw_bold, 0},      {UmoKw_italic, 0}, {UmoKw_smallCaps, 0},
        {192, 0},                   {UmoKw_underline, 0}, {UmoKw_double, 0}, {UmoKw_hidden, 0},
        {UmoKw_rtl, 0},             {UmoKw_super, 0},     {UmoType_text, reinterpret_cast<std::intptr_t>(serif)},
    };
    LayoutContext* context = LayoutContext_create(doc);
    ASSERT_NE(context, nullptr);
    LayoutBox* plain = makeBox();
    ASSERT_NE(plain, nullptr);
    TextStyle plainStyle{};
    ASSERT_EQ(TextStyle_fromBox(context, plain, &plainStyle), 0u);
    int apart = 0;
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        for (const Value& v : values) {
            LayoutBox* box = makeBox();
            ASSERT_NE(box, nullptr);
            setValue(box, id, v.type, v.data);
            TextStyle style{};
            ASSERT_EQ(TextStyle_fromBox(context, box, &style), 0u);
            const bool same = style.fontFlags == plainStyle.fontFlags && style.runFlags == plainStyle.runFlags &&
                              style.size == plainStyle.size && style.instance == plainStyle.instance &&
                              style.letterSpacing == plainStyle.letterSpacing &&
                              style.wordSpacing == plainStyle.wordSpacing &&
                              style.decoration.underlineCount == plainStyle.decoration.underlineCount &&
                              style.decoration.continuous == plainStyle.decoration.continuous;
            if (TextStyle_sameSource(plain, box)) {
                EXPECT_TRUE(same) << "property " << id << ", value type " << v.type;
            } else {
                ++apart;
            }
            LayoutBox_release(box);
        }
    }
    EXPECT_GT(apart, 12);  // at least one value of each property the style reads

    // Alike in values held apart (each box's own copy), and a reflowed box.
    LayoutBox* a = makeBox();
    LayoutBox* b = makeBox();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (LayoutBox* box : {a, b}) {
        setValue(box, UmoProp_fontSize, UmoType_length, inch / 5);
        setValue(box, UmoProp_fontWeight, UmoKw_bold);
        setValue(box, UmoProp_fontFamily, UmoType_text, reinterpret_cast<std::intptr_t>(serif));
    }
    EXPECT_NE(a->slots[UmoProp_fontSize], b->slots[UmoProp_fontSize]);
    EXPECT_TRUE(TextStyle_sameSource(a, b));
    b->flags |= LayoutBoxFlag_reflow;
    EXPECT_FALSE(TextStyle_sameSource(a, b));
    EXPECT_FALSE(TextStyle_sameSource(a, nullptr));
    LayoutBox_release(a);
    LayoutBox_release(b);
    LayoutBox_release(plain);
    LayoutContext_free(context);
}

// In a pass that holds its sheets the pool keeps the fonts its styles
// opened by family text and flags: every style made through it has the
// font a style made without it has, for each family, weight and slant
// asked in any order, however their kept places collide.
TEST_F(TextStyleContext, APassKeepsTheFontOfEachFamilyAndFlags)
{
    static const char16_t* const families[] = {u"serif", u"sans-serif", u"monospace", u"DejaVu Sans",
                                               u"DejaVu Serif", u"cursive", u"fantasy", u"Liberation Mono",
                                               u"Liberation Serif", u"no such face"};
    struct Weight {
        std::uint32_t weight, style;
    };
    const Weight weights[] = {{UmoKw_normal, UmoKw_normal}, {UmoKw_bold, UmoKw_normal}, {UmoKw_normal, UmoKw_italic},
                              {UmoKw_bold, UmoKw_italic}};
    LayoutContext* plain = LayoutContext_create(doc);
    LayoutContext* pooled = LayoutContext_create(doc);
    StylePool* pool = StylePool_create();
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(pooled, nullptr);
    ASSERT_NE(pool, nullptr);
    int sheets = 0;
    pool->sheetsHeld = &sheets;
    pooled->stylePool = pool;
    for (int round = 0; round < 3; ++round) {
        // Each family in all its weights in turn, then the families mixed.
        for (std::size_t k = 0; k < std::size(families) * std::size(weights); ++k) {
            const std::size_t at =
                round < 2 ? k : (k * 7 + 3) % (std::size(families) * std::size(weights));
            const char16_t* family = families[at / std::size(weights)];
            const Weight& w = weights[(at + static_cast<std::size_t>(round)) % std::size(weights)];
            LayoutBox* box = makeBox();
            ASSERT_NE(box, nullptr);
            setValue(box, UmoProp_fontFamily, UmoType_text, reinterpret_cast<std::intptr_t>(family));
            setValue(box, UmoProp_fontWeight, w.weight);
            setValue(box, UmoProp_fontStyle, w.style);
            TextStyle want{}, got{};
            ASSERT_EQ(TextStyle_fromBox(plain, box, &want), 0u);
            ASSERT_EQ(TextStyle_fromBox(pooled, box, &got), 0u);
            EXPECT_EQ(got.instance, want.instance) << round << " " << at;
            EXPECT_EQ(got.fontFlags, want.fontFlags);
            LayoutBox_release(box);
        }
    }
    pooled->stylePool = nullptr;
    StylePool_free(pool);
    LayoutContext_free(pooled);
    LayoutContext_free(plain);
}

// A page-number field counts the pages of the earlier flows and the page of
// the context's descriptor; a context without a page shows page 1.
TEST_F(TextStyleContext, GeneratedPageNumberComesFromTheContextsPage)
{
    Field field;
    ASSERT_NO_FATAL_FAILURE(pageNumberField(UmoKw_upperRoman, &field));
    LayoutBox* box = field.box;
    LayoutContext* context = field.context;
    InlineEntry& entry = field.entry;

    struct Case {
        bool page;
        std::int32_t pagesBefore, pageNumber;
        const char16_t* shown;
    } cases[] = {{false, 0, 0, u"I"}, {true, 0, 0, u"I"}, {true, 2, 1, u"IV"}, {true, 5, 3, u"IX"}};
    for (const Case& c : cases) {
        PageDescriptor page{};
        page.pagesBefore = c.pagesBefore;
        page.pageNumber = c.pageNumber;
        context->descriptor = c.page ? &page : nullptr;
        RenderItem* item = nullptr;
        ASSERT_EQ(TextItem_makeGenerated(context, &entry, &item, nullptr, inch, inch), 0u);
        ASSERT_NE(item, nullptr);
        const auto* t = reinterpret_cast<const TextItem*>(item);
        EXPECT_EQ(std::u16string(t->text, t->length), std::u16string(c.shown));
        EXPECT_NE(item->flags & ItemFlag_ownsChars, 0u);
        EXPECT_EQ(item->dx, inch);
        EXPECT_EQ(item->dy, -inch);
        LayoutBox_free(item);
    }
    context->descriptor = nullptr;
    LayoutContext_free(context);
    LayoutBox_release(box);
}

// Out of memory while making a generated item leaves nothing behind: no
// item, no text buffer and no extra use of the interned style.
TEST_F(TextStyleContext, GeneratedItemFailsCleanly)
{
    Field field;
    ASSERT_NO_FATAL_FAILURE(pageNumberField(UmoKw_decimal, &field));
    LayoutBox* box = field.box;
    LayoutContext* context = field.context;
    InlineEntry& entry = field.entry;
    // A first item opens the font and interns the style: the cache keeps them.
    RenderItem* item = nullptr;
    ASSERT_EQ(TextItem_makeGenerated(context, &entry, &item, nullptr, 0, 0), 0u);
    ASSERT_NE(item, nullptr);
    const auto* style = reinterpret_cast<const TextStyleEntry*>(reinterpret_cast<const TextItem*>(item)->font);
    ASSERT_EQ(style->uses.load(), 1);

    long failed = AllocFailure_loop(
        [&] {
            RenderItem* made = nullptr;
            ErrorNumber e = TextItem_makeGenerated(context, &entry, &made, nullptr, 0, 0);
            if (e != Err_none) {
                EXPECT_EQ(made, nullptr);
            }
            LayoutBox_free(made);
            return e;
        },
        [&](const AllocFailureStep& step) {
            if (step.injected) {
                EXPECT_EQ(step.error, 1u) << step.n;
            } else {
                EXPECT_EQ(step.error, 0u);
            }
            EXPECT_LE(step.blocksAfter, step.blocksBefore) << step.n;
            EXPECT_EQ(style->uses.load(), 1) << step.n;
        });
    EXPECT_GE(failed, 2);  // the page number's text and the item
    LayoutBox_free(item);
    LayoutContext_free(context);
    LayoutBox_release(box);
}

}  // namespace

namespace {

// Through a layout pass: a node's text is shown transformed while the node
// keeps its own, and a page-number field's generated text is transformed
// too.
TEST_F(TextStyleContext, LinesShowTransformedTextAndLeaveTheNodeAlone)
{
    auto group = [&](Umo_Node* parent, std::initializer_list<Umo_PropertyValue> values) {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        for (Umo_PropertyValue v : values) {
            Umo_Property p{};
            Umo_Property_setValue(&p, v.id, v.type, v.data[0]);
            int changed = 0;
            EXPECT_EQ(Umo_Rule_setProperty(rule, &p, &changed), 0u);
        }
        EXPECT_EQ(Umo_writeLock(doc), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
        return g;
    };
    auto text = [&](Umo_Node* parent, const std::u16string& s) {
        Umo_Node* t = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, s.data(),
                                      static_cast<std::uint32_t>(s.size())),
                  0u);
        held.push_back(t);
        return t;
    };
    Umo_Node* flow = group(root, {{UmoProp_display, UmoKw_block, 0, {0, 0}},
                                  {UmoProp_width, UmoType_length, 0, {6 * inch, 0}}});
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    Umo_Node* upper = group(flow, {{UmoProp_display, UmoKw_block, 0, {0, 0}},
                                   {UmoProp_textTransform, UmoKw_uppercase, 0, {0, 0}}});
    Umo_Node* words = text(upper, u"ärger straße мир");
    Umo_Node* field = group(upper, {{UmoProp_display, UmoKw_inline, 0, {0, 0}},
                                    {UmoProp_engine123, UmoKw_lowerRoman, 0, {0, 0}}});
    Umo_Node* number = text(field, u"#");
    Umo_Node* capital = group(flow, {{UmoProp_display, UmoKw_block, 0, {0, 0}},
                                     {UmoProp_textTransform, UmoKw_capitalize, 0, {0, 0}}});
    Umo_Node* title = text(capital, u"«élan» vital");

    ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
    Umo_readLock(doc);
    ErrorNumber e = Layout_document(doc);
    Umo_readUnlock(doc);
    ASSERT_EQ(e, 0u);

    std::u16string shown[3];
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (it->cls != &TextItem_class)
            continue;
        const auto* t = reinterpret_cast<const TextItem*>(it);
        int which = it->node == words ? 0 : it->node == number ? 1 : it->node == title ? 2 : -1;
        if (which >= 0)
            shown[which] += std::u16string(t->text, t->length);
    }
    Umo_PageList_release(entry, 0);
    EXPECT_EQ(shown[0], u"ÄRGER STRAßE МИР");
    EXPECT_EQ(shown[1], u"I");
    EXPECT_EQ(shown[2], u"«Élan» Vital");
    const auto* node = reinterpret_cast<const Umo_TextNode*>(words);
    EXPECT_EQ(std::u16string(node->chars, node->length), u"ärger straße мир");
}

}  // namespace

namespace {

// A tab in a right-to-left preformatted line advances to the stop counted
// from the line's right edge: the text after it ends one interval left of
// where the line starts, whatever the first run's width; in a left-to-right
// line it starts one interval right of the line's start.
TEST_F(TextStyleContext, TabsOfRightToLeftLinesCountFromTheRightEdge)
{
    struct Line {
        std::uint32_t direction;
        const char16_t* text;
        std::int32_t start, afterTab;  // found below: the line's start and where the text after the tab stands
    } lines[] = {{UmoKw_rtl, u"\u05D0\u05D0\t\u05D1", 0, 0}, {UmoKw_ltr, u"aa\tb", 0, 0}};
    std::vector<Umo_Node*> texts;
    Umo_Node* flow = nullptr;
    {
        Umo_Rule* rule = nullptr;
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &flow), 0u);
        held.push_back(flow);
        ASSERT_EQ(Umo_Rule_create(&rule), 0u);
        for (Umo_PropertyValue v : {Umo_PropertyValue{UmoProp_display, UmoKw_block, 0, {0, 0}},
                                    Umo_PropertyValue{UmoProp_width, UmoType_length, 0, {6 * inch, 0}}}) {
            Umo_Property p{};
            Umo_Property_setValue(&p, v.id, v.type, v.data[0]);
            int changed = 0;
            ASSERT_EQ(Umo_Rule_setProperty(rule, &p, &changed), 0u);
        }
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        ASSERT_EQ(Umo_Group_putRuleSlot(doc, flow, 2, rule), 0u);
        Umo_writeUnlock(doc);
        ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
    }
    for (const Line& line : lines) {
        Umo_Node* g = nullptr;
        ASSERT_EQ(Umo_Node_create(doc, flow, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        Umo_Rule* rule = nullptr;
        ASSERT_EQ(Umo_Rule_create(&rule), 0u);
        for (Umo_PropertyValue v : {Umo_PropertyValue{UmoProp_display, UmoKw_block, 0, {0, 0}},
                                    Umo_PropertyValue{UmoProp_whiteSpace, UmoKw_pre, 0, {0, 0}},
                                    Umo_PropertyValue{UmoProp_direction, static_cast<std::uint16_t>(line.direction), 0, {0, 0}},
                                    Umo_PropertyValue{UmoProp_engine102, UmoType_length, 0, {inch, 0}}}) {
            Umo_Property p{};
            Umo_Property_setValue(&p, v.id, v.type, v.data[0]);
            int changed = 0;
            ASSERT_EQ(Umo_Rule_setProperty(rule, &p, &changed), 0u);
        }
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        ASSERT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
        std::u16string s(line.text);
        Umo_Node* t = nullptr;
        ASSERT_EQ(Umo_Node_createText(doc, g, Umo_Insert_lastChild, &t, s.data(), static_cast<std::uint32_t>(s.size())),
                  0u);
        held.push_back(t);
        texts.push_back(t);
    }
    ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
    Umo_readLock(doc);
    ErrorNumber e = Layout_document(doc);
    Umo_readUnlock(doc);
    ASSERT_EQ(e, 0u);

    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    bool seenFirst[2] = {false, false}, seenAfter[2] = {false, false};
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (it->cls != &TextItem_class)
            continue;
        const auto* t = reinterpret_cast<const TextItem*>(it);
        for (std::size_t i = 0; i < 2; ++i) {
            if (it->node != texts[i] || t->length == 0)
                continue;
            bool rtl = lines[i].direction == UmoKw_rtl;
            std::int32_t x0 = it->dx + it->box.x0, x1 = it->dx + it->box.x1;
            if (t->text[0] == lines[i].text[0]) {
                lines[i].start = rtl ? x1 : x0;  // the first run stands at the line's start
                seenFirst[i] = true;
            } else if (t->text[0] == lines[i].text[3]) {
                lines[i].afterTab = rtl ? x1 : x0;
                seenAfter[i] = true;
            }
        }
    }
    Umo_PageList_release(entry, 0);
    ASSERT_TRUE(seenFirst[0] && seenAfter[0] && seenFirst[1] && seenAfter[1]);
    EXPECT_EQ(lines[0].afterTab, lines[0].start - inch);
    EXPECT_EQ(lines[1].afterTab, lines[1].start + inch);
}

}  // namespace
