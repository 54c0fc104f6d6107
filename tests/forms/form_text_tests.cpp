// The text element of the form controls: editing and selection (surrogate
// pairs and combining marks included), the 16-bit length bound, one-line
// and wrapped layout, the password mask, scrolling, hit testing and carets.
#include <gtest/gtest.h>

#include <string>

#include "fonts/font_engine.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms_fixture.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace formtest {
namespace {

// Drives the text element through its C-style calls and checks the state it leaves behind. A case
// builds a TextBox, sets multi-line or mask options, lays the text out with a style, then edits,
// scrolls, hit-tests or asks for a caret, and reads the text and layout fields directly. Layout
// has to come before the calls that depend on lines. Lengths count 0x10000 units to the inch, so
// inch / 4 is 16384, and y grows upward, which is why points on a line have a negative y.
constexpr std::int32_t inch = 0x10000;

// A visual whose content is a text element over text, in rect.
struct TextBox {
    FormVisual* visual = nullptr;
    // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. The text is passed with its length, so an empty string works too.
    TextBox(const std::u16string& text, Rect rect = {0, 0, 4 * inch, inch / 2})
    {
        EXPECT_EQ(FormVisual_create(&visual), 0u);
        EXPECT_EQ(FormVisual_setText(visual, UStr_dupN(text.data(), text.size())), 0u);
        FormVisual_setRect(visual, &rect);
    }
    // Gives up the visual made in the constructor. Keep a box as a local and do not copy it, since
    // a copy would release the same visual again.
    ~TextBox() { FormVisual_release(visual); }
    FormText* t() const { return FormText_of(visual); }
    // Built from the stored length, not from the terminator, so a wrong length shows up as a wrong
    // string.
    std::u16string text() const { return std::u16string(t()->text, t()->length); }
    // Sets the start first, then the end. Equal values give a plain caret, and start may lie after
    // end: 3, 1 selects the same range as 1, 3.
    void select(std::uint32_t start, std::uint32_t end)
    {
        FormText_setSelectionStart(visual, start);
        FormText_setSelectionEnd(visual, end);
    }
};

class Text : public Forms {
protected:
    // Everything except font and size stays zero, flags included. The size is 16.16 fixed point,
    // so 12 is stored as 786432.
    FormTextStyle style()
    {
        FormTextStyle s{};
        EXPECT_EQ(FormCtl_getDefaultFont(ctx(), &s.font), 0u);
        s.size = 12 << 16;
        return s;
    }
    // Measures with the same engine and style as the layout, so expected positions and box widths
    // follow the font in use and no metrics are hard-coded. The result is the right edge minus the
    // left edge.
    std::int32_t width(const FormTextStyle& s, const std::u16string& text)
    {
        std::int32_t box[4];
        EXPECT_EQ(FontEngine_measureText(s.font, s.size, s.flags, &s.options, 0x7FFFFFFF, text.data(),
                                         static_cast<std::uint32_t>(text.size()), 0, 0, nullptr, box),
                  0u);
        return box[2] - box[0];
    }
};

// ---- Editing ----

enum Op { Insert, Backspace, Delete };

struct EditCase {
    const char* name;
    std::u16string text;
    // Indices count UTF-16 units, so an emoji takes two places and a combining mark one.
    std::uint32_t selStart, selEnd;
    Op op;
    std::u16string inserted;
    std::u16string expected;
    // Expected for both selection ends, because every edit must collapse the selection.
    std::uint16_t caret;
};

// Example: inserting two units at 1 in "abc" gives "aXYbc" with the caret at 1 + 2 = 3. Backspace
// at 3 in a, emoji, b removes units 1 and 2 and lands on 1. The two directions treat marks
// differently: backspace after e plus accent removes just the accent, while delete before the e
// takes the base and both its marks, three units in all.
const EditCase k_edits[] = {
    {"insertTwoAtOne", u"abc", 1, 1, Insert, u"XY", u"aXYbc", 3},
    {"replaceRange", u"abcd", 1, 3, Insert, u"X", u"aXd", 2},
    {"reversedSelection", u"abcd", 3, 1, Insert, u"X", u"aXd", 2},
    {"insertIntoEmpty", u"", 0, 0, Insert, u"hi", u"hi", 2},
    {"emptyInsertChangesNothing", u"abc", 1, 1, Insert, u"", u"abc", 1},
    {"backspaceAtStart", u"abc", 0, 0, Backspace, u"", u"abc", 0},
    {"deleteAtEnd", u"abc", 3, 3, Delete, u"", u"abc", 3},
    {"backspaceMiddle", u"abc", 2, 2, Backspace, u"", u"ac", 1},
    {"backspaceSelectionOnly", u"abcd", 1, 3, Backspace, u"", u"ad", 1},
    {"deleteSelectionOnly", u"abcd", 1, 3, Delete, u"", u"ad", 1},
    {"backspaceTakesTheWholePair", u"a\U0001F600b", 3, 3, Backspace, u"", u"ab", 1},
    {"deleteTakesTheWholePair", u"a\U0001F600b", 1, 1, Delete, u"", u"ab", 1},
    {"backspaceTakesOnlyTheMark", u"e\u0301x", 2, 2, Backspace, u"", u"ex", 1},
    {"deleteTakesBaseAndMarks", u"e\u0301\u0302x", 0, 0, Delete, u"", u"x", 0},
    {"insertPairBeforeMark", u"ab", 1, 1, Insert, u"\U0001F600", u"a\U0001F600b", 3},
};

class Edit : public Text, public ::testing::WithParamInterface<EditCase> {};

// Runs one table row: select, apply the edit, then compare the text, its terminator and the
// collapsed caret.
TEST_P(Edit, ChangesTextAndCaret)
{
    const EditCase& c = GetParam();
    TextBox box(c.text);
    box.select(c.selStart, c.selEnd);
    switch (c.op) {
    case Insert:
        ASSERT_EQ(FormText_replaceSelectionN(box.visual, c.inserted.data(), static_cast<std::uint32_t>(c.inserted.size())),
                  0u);
        break;
    // The second argument picks the direction: 6 removes what is before the caret, 5 what is after
    // it. With a range selected, both remove just the range.
    case Backspace: ASSERT_EQ(FormText_deleteChar(box.visual, 6), 0u); break;
    case Delete: ASSERT_EQ(FormText_deleteChar(box.visual, 5), 0u); break;
    }
    EXPECT_EQ(box.text(), c.expected);
    EXPECT_EQ(box.t()->text[box.t()->length], 0) << "the buffer stays terminated";
    EXPECT_EQ(FormText_getSelectionStart(box.visual), c.caret);
    EXPECT_EQ(FormText_getSelectionEnd(box.visual), c.caret);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Edit, ::testing::ValuesIn(k_edits),
                         [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

TEST_F(Text, SelectionNeverSplitsAPairAndStaysWithinTheText)
{
    // The text is four units long with the pair at 1 and 2. A start of 2 falls inside the pair and
    // moves back to 1; an end of 99 is clamped to 4.
    TextBox box(u"a\U0001F600b");
    FormText_setSelectionStart(box.visual, 2);
    FormText_setSelectionEnd(box.visual, 99);
    EXPECT_EQ(FormText_getSelectionStart(box.visual), 1);
    EXPECT_EQ(FormText_getSelectionEnd(box.visual), 4);
}

// ---- The 16-bit bound ----

TEST_F(Text, PastingSeventyThousandCharactersKeepsTheBufferConsistent)
{
    TextBox box(u"ab", {0, 0, 3 * inch, inch / 4});
    FormTextStyle s = style();
    // Laid out before the paste and not again by the test, so the line count checked below shows
    // that the edit itself refreshes the layout.
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    box.select(1, 1);
    const std::u16string paste(70000, u'x');
    // Two characters are already there, so 65535 - 2 = 65533 units of the paste fit and the rest
    // is dropped without an error. The x run fills 1 to 65533, b moves to 65534, the terminator
    // sits at 65535 and the caret ends at 1 + 65533 = 65534.
    ASSERT_EQ(FormText_replaceSelectionN(box.visual, paste.data(), 70000), 0u);
    FormText* t = box.t();
    ASSERT_EQ(t->length, FormText_maxLength);
    EXPECT_EQ(t->text[0], u'a');
    EXPECT_EQ(t->text[65534], u'b');
    EXPECT_EQ(t->text[65535], 0);
    EXPECT_EQ(std::u16string(t->text + 1, 65533), std::u16string(65533, u'x'));
    EXPECT_EQ(t->selStart, 65534);
    EXPECT_EQ(t->selEnd, 65534);
    // The layout saw the whole text.
    ASSERT_EQ(t->layout->lineCount, 1);
    EXPECT_EQ(t->layout->first->count, FormText_maxLength);
    // A full text takes nothing more.
    ASSERT_EQ(FormText_replaceSelection(box.visual, u"more"), 0u);
    EXPECT_EQ(t->length, FormText_maxLength);
    EXPECT_EQ(t->text[65534], u'b');
    // The caret is brought into view at once.
    ASSERT_EQ(FormText_scrollToCaret(box.visual, t->selStart), 0u);
    // The caret must lie between the first and last visible characters, both ends included.
    EXPECT_LE(t->layout->firstChar, t->selStart);
    EXPECT_GE(t->layout->lastChar, t->selStart);
    // Deleting still works on the full text.
    box.select(0, 65535);
    // The selection covers the whole text, so one delete call empties it.
    ASSERT_EQ(FormText_deleteChar(box.visual, 6), 0u);
    EXPECT_EQ(t->length, 0);
    EXPECT_EQ(t->text[0], 0);
}

TEST_F(Text, ACutNeverLeavesHalfASurrogatePair)
{
    TextBox box(u"");
    // 65534 units plus a pair make 65536, one over the bound. A plain cut would keep the first
    // half of the pair, so the whole pair is dropped and the length stays 65534.
    std::u16string paste(65534, u'x');
    paste += u"\U0001F600";
    ASSERT_EQ(FormText_replaceSelectionN(box.visual, paste.data(), static_cast<std::uint32_t>(paste.size())), 0u);
    EXPECT_EQ(box.t()->length, 65534);
    EXPECT_EQ(box.t()->text[65533], u'x');
    EXPECT_EQ(box.t()->text[65534], 0);
}

// ---- Layout ----

TEST_F(Text, LineBreaksOfEveryKindEndALine)
{
    TextBox box(u"a\r\nb\rc\nd", {0, 0, 4 * inch, 2 * inch});
    // Has to precede the layout call, which decides there whether breaks and wrapping make new
    // lines.
    FormText_setMultiLine(box.visual, 1);
    FormTextStyle s = style();
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    FormTextLayout* layout = box.t()->layout;
    ASSERT_EQ(layout->lineCount, 4);
    // The break characters belong to no line's count: a is at 0, CR LF at 1 and 2 counts as one
    // break, b is at 3, c at 5 and d at 7.
    const std::uint16_t starts[] = {0, 3, 5, 7};
    int i = 0;
    for (FormTextLine* l = layout->first; l != nullptr; l = l->next, ++i) {
        EXPECT_EQ(l->start, starts[i]);
        EXPECT_EQ(l->count, 1);
        // A row spans the full width of the rect, not just the width of its text.
        EXPECT_EQ(l->row.x1 - l->row.x0, 4 * inch);
        if (l->next != nullptr) {
            // y1 is the upper edge and y0 the lower, so the next row's top meets this row's
            // bottom.
            EXPECT_EQ(l->next->row.y1, l->row.y0) << "rows follow each other down";
        }
    }
    EXPECT_GE(layout->visibleLines, 4);
}

TEST_F(Text, AnEmptyLineTakesTheHeightOfA)
{
    // The breaks are at 1, 2 and 4, so lines start at 0, 2, 3 and 5. The last start equals the
    // text length.
    TextBox box(u"a\n\nb\n", {0, 0, 4 * inch, 2 * inch});
    FormText_setMultiLine(box.visual, 1);
    FormTextStyle s = style();
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    FormTextLayout* layout = box.t()->layout;
    ASSERT_EQ(layout->lineCount, 4) << "the text's last break opens an empty last line";
    std::int32_t a[4];
    // An empty line has no glyphs to measure, so its row height is compared with that of a capital
    // A in the same style.
    ASSERT_EQ(FontEngine_measureText(s.font, s.size, 0, &s.options, 0x7FFFFFFF, u"A", 1, 0, 0, nullptr, a), 0u);
    FormTextLine* empty = layout->first->next;
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(empty->start, 2);
    EXPECT_EQ(empty->row.y1 - empty->row.y0, a[3] - a[1]);
    EXPECT_EQ(layout->last->start, 5);
    EXPECT_EQ(layout->last->count, 0);
}

TEST_F(Text, LongLinesWrapAfterSpacesAndNeverInsideAPair)
{
    FormTextStyle s = style();
    // The width fits exactly "alpha beta ", so the first line takes 11 units, with the trailing
    // space staying on the line it ends.
    TextBox box(u"alpha beta gamma delta", {0, 0, width(s, u"alpha beta "), inch});
    FormText_setMultiLine(box.visual, 1);
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    FormTextLayout* layout = box.t()->layout;
    // A lower bound, because how the remaining words wrap depends on the font.
    ASSERT_GE(layout->lineCount, 2);
    EXPECT_EQ(layout->first->count, 11);
    for (FormTextLine* l = layout->first->next; l != nullptr; l = l->next)
        EXPECT_NE(box.t()->text[l->start], u' ') << "a line starts with a word";

    std::u16string pairs;
    for (int i = 0; i < 12; ++i)
        pairs += u"\U0001F600";
    // Room for three emoji plus one unit of slack, so twelve of them must wrap.
    TextBox emoji(pairs, {0, 0, width(s, u"\U0001F600\U0001F600\U0001F600") + 1, inch});
    FormText_setMultiLine(emoji.visual, 1);
    ASSERT_EQ(FormText_layout(emoji.visual, &s), 0u);
    // The text is made of pairs alone, so every pair begins at an even index and an odd line start
    // would mean a split pair.
    for (FormTextLine* l = emoji.t()->layout->first; l != nullptr; l = l->next)
        EXPECT_EQ(l->start % 2, 0) << "line at " << l->start;
}

TEST_F(Text, APasswordLaysOutAndMeasuresOnlyMaskCharacters)
{
    TextBox box(u"secret", {0, 0, 3 * inch, inch / 4});
    // Set before layout, since layout builds the masked copy that the line then points to.
    FormText_setMaskChar(box.visual, u'*');
    FormTextStyle s = style();
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    FormText* t = box.t();
    ASSERT_NE(t->masked, nullptr);
    EXPECT_EQ(std::u16string(t->masked), u"******");
    // Compares pointers, not contents: the line must refer to the masked buffer itself.
    EXPECT_EQ(t->layout->first->text, t->masked) << "the line shows the masked copy";
    EXPECT_EQ(t->layout->first->box.x1 - t->layout->first->box.x0, width(s, u"******"));
    RectPoint top, bottom;
    ASSERT_EQ(FormText_caretPosition(box.visual, 6, &top, &bottom, 0), 0u);
    EXPECT_EQ(top.x, width(s, u"******"));
    std::uint32_t index = 0;
    // The point is 10 units right of the third asterisk, so the nearest boundary is 3. Measuring
    // the real letters would give other positions.
    ASSERT_EQ(FormText_hitTest(box.visual, &index, {width(s, u"***") + 10, -inch / 16}), 0u);
    EXPECT_EQ(index, 3u);
}

TEST_F(Text, ALowBoxShrinksTheFontAndAFlatOneGivesNoLines)
{
    FormTextStyle s = style();
    // The box is only 2048 units high, too low for the requested size. The reduced size goes into
    // the layout's own style, and the caller's style stays as passed.
    TextBox box(u"Hello", {0, 0, 3 * inch, inch / 32});
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    FormTextLayout* layout = box.t()->layout;
    EXPECT_LT(layout->style.size, s.size);
    EXPECT_GT(layout->style.size, 0);
    EXPECT_EQ(s.size, 12 << 16) << "the caller's style keeps its size";
    EXPECT_EQ(layout->lineCount, 1);

    TextBox flat(u"Hello", {0, 0, 3 * inch, 0});
    // Zero height is not an error: layout succeeds and yields no lines.
    ASSERT_EQ(FormText_layout(flat.visual, &s), 0u);
    EXPECT_EQ(flat.t()->layout->lineCount, 0);
}

TEST_F(Text, AOneLineFieldScrollsAFewCharactersAtATime)
{
    FormTextStyle s = style();
    TextBox box(u"abcdefghijklmnopqrstuvwxyz0123456789", {0, 0, width(s, u"abcdefgh"), inch / 4});
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    // Fetched once and reused, because scrolling updates this layout in place.
    FormTextLayout* layout = box.t()->layout;
    ASSERT_EQ(layout->firstChar, 0);
    // The last visible index depends on the font. The bounds checked next keep the later steps
    // within the 36 characters.
    const std::uint16_t G = layout->lastChar;
    ASSERT_GT(G, 4);
    ASSERT_LT(G, 12);
    box.select(G + 1u, G + 1u);
    // One character past the right edge moves the view by exactly one.
    ASSERT_EQ(FormText_scrollToCaret(box.visual, G + 1u), 0u);
    EXPECT_EQ(layout->firstChar, 1);
    const std::uint16_t G2 = layout->lastChar;
    box.select(G2 + 5u, G2 + 5u);
    ASSERT_EQ(FormText_scrollToCaret(box.visual, G2 + 5u), 0u);
    EXPECT_GT(layout->firstChar, 1);
    // Starting from 1, a caret 5 past the edge may scroll by those 5 plus up to 3 more, so 9 is
    // the limit.
    EXPECT_LE(layout->firstChar, 1 + 5 + 3) << "a move past the edge scrolls by what it went past";
    box.select(layout->lastChar + 2u, layout->lastChar + 2u);
    // Must be read before the scroll call, which changes firstChar.
    const std::uint16_t F0 = layout->firstChar;
    ASSERT_EQ(FormText_scrollToCaret(box.visual, layout->lastChar + 2u), 0u);
    EXPECT_EQ(layout->firstChar, F0 + 2) << "at most three characters per small move";
    box.select(30, 30);
    ASSERT_EQ(FormText_scrollToCaret(box.visual, 30), 0u);
    EXPECT_LE(layout->firstChar, 30);
    EXPECT_GE(layout->lastChar, 30) << "a jump brings the caret into view";
    const std::uint16_t F = layout->firstChar;
    box.select(F, F);
    ASSERT_EQ(FormText_scrollToCaret(box.visual, F), 0u);
    // A caret on the first visible character scrolls back three, so that some text before it comes
    // into view.
    EXPECT_EQ(layout->firstChar, F - 3);
    box.select(0, 0);
    ASSERT_EQ(FormText_scrollToCaret(box.visual, 0), 0u);
    EXPECT_EQ(layout->firstChar, 0) << "the caret at the start shows the start";
}

// ---- Hit testing and carets ----

struct HitCase {
    const char* name;
    const char* prefix;  // the point is put relative to this prefix's right edge
    // Units, not pixels: 200 is about 0.003 inch, small enough to stay in the same half of a
    // letter.
    std::int32_t dx;     // ... moved by this many units
    std::int32_t y;
    std::uint32_t expected;
};

// The nearer edge of a letter wins: 200 units into the H gives 0, 200 units short of its right
// edge gives 1. Points above or below the line ignore x and give the text length, 5.
const HitCase k_hits[] = {
    {"leftOfTheText", "", -inch / 8, -inch / 16, 0},
    {"leftHalfOfTheFirst", "", 200, -inch / 16, 0},
    {"rightHalfOfTheFirst", "H", -200, -inch / 16, 1},
    {"justAfterThird", "Hel", 50, -inch / 16, 3},
    {"beyondTheEnd", "Hello", inch, -inch / 16, 5},
    {"belowTheLine", "He", 0, -inch, 5},
    {"aboveTheLine", "He", 0, inch, 5},
};

class Hit : public Text, public ::testing::WithParamInterface<HitCase> {};

TEST_P(Hit, FindsTheNearestBoundary)
{
    const HitCase& c = GetParam();
    FormTextStyle s = style();
    TextBox box(u"Hello", {0, 0, 3 * inch, inch / 4});
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    // Starts at a value that no row expects, so a call that succeeds without writing the index
    // still fails the test.
    std::uint32_t index = 99;
    const std::u16string prefix = u16(c.prefix);
    // An empty prefix stands for the left edge of the text, so nothing is measured.
    const std::int32_t x = prefix.empty() ? 0 : width(s, prefix);
    ASSERT_EQ(FormText_hitTest(box.visual, &index, {x + c.dx, c.y}), 0u);
    EXPECT_EQ(index, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Hit, ::testing::ValuesIn(k_hits),
                         [](const ::testing::TestParamInfo<HitCase>& i) { return std::string(i.param.name); });

TEST_F(Text, HitsLandOnlyOnCharacterBoundaries)
{
    FormTextStyle s = style();
    struct {
        std::u16string text;
        // The indices a caret may take: in the first case 2 is missing because it lies inside the
        // pair, in the second 1 and 3 because they separate a letter from its accent.
        std::vector<std::uint32_t> boundaries;
    } cases[] = {
        {u"a\U0001F600b", {0, 1, 3, 4}},
        {u"e\u0301e\u0301", {0, 2, 4}},
    };
    for (auto& c : cases) {
        TextBox box(c.text, {0, 0, 3 * inch, inch / 4});
        ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
        const std::int32_t w = width(s, c.text);
        std::vector<bool> seen(c.text.size() + 1);
        // Sweeps from left of the text to beyond its end in steps much narrower than a letter, so
        // each boundary gets hit.
        for (std::int32_t x = -100; x < w + 200; x += 97) {
            std::uint32_t index = 99;
            ASSERT_EQ(FormText_hitTest(box.visual, &index, {x, -inch / 16}), 0u);
            // Has to stop the test here, since the index is used below to address seen, which has
            // size + 1 entries.
            ASSERT_LE(index, c.text.size());
            EXPECT_NE(std::find(c.boundaries.begin(), c.boundaries.end(), index), c.boundaries.end())
                << "x " << x << " gave " << index;
            seen[index] = true;
        }
        // The loop above rules out wrong indices; this one rules out a hit test that returns only
        // some of the right ones.
        for (std::uint32_t b : c.boundaries)
            EXPECT_TRUE(seen[b]) << "boundary " << b << " is reachable";
    }
}

TEST_F(Text, CaretsRunLeftToRightAndAreZeroWhereNoLineHoldsThem)
{
    FormTextStyle s = style();
    // The rect starts one inch to the right, which shows that caret positions include the rect's
    // left edge.
    TextBox box(u"Hello", {inch, 0, 4 * inch, inch / 4});
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    std::int32_t previous = -1;
    for (std::uint32_t i = 0; i <= 5; ++i) {
        RectPoint top, bottom;
        ASSERT_EQ(FormText_caretPosition(box.visual, i, &top, &bottom, 0), 0u);
        EXPECT_GT(top.x, previous) << "index " << i;
        EXPECT_EQ(top.x, bottom.x);
        EXPECT_GT(top.y, bottom.y);
        previous = top.x;
    }
    RectPoint top, bottom;
    ASSERT_EQ(FormText_caretPosition(box.visual, 5, &top, &bottom, 0), 0u);
    EXPECT_EQ(top.x, inch + width(s, u"Hello"));
    // Index 6 is past the end of the text. The call still succeeds and sets the points to zero,
    // overwriting the values left by the call before.
    ASSERT_EQ(FormText_caretPosition(box.visual, 6, &top, &bottom, 0), 0u);
    EXPECT_EQ(top.x, 0);
    EXPECT_EQ(bottom.y, 0);
    // Index 0 is valid here, yet empty text also gives a zero position.
    TextBox empty(u"");
    ASSERT_EQ(FormText_layout(empty.visual, &s), 0u);
    ASSERT_EQ(FormText_caretPosition(empty.visual, 0, &top, &bottom, 0), 0u);
    EXPECT_EQ(top.x, 0);
    EXPECT_EQ(top.y, 0);
}

TEST_F(Text, ABoundaryOfWrappedLinesBelongsToEitherLineByTheTieBreak)
{
    FormTextStyle s = style();
    // The width fits just "alpha ", so index 6 is both the end of the first line and the start of
    // the second.
    TextBox box(u"alpha beta", {0, 0, width(s, u"alpha "), inch});
    FormText_setMultiLine(box.visual, 1);
    ASSERT_EQ(FormText_layout(box.visual, &s), 0u);
    ASSERT_EQ(box.t()->layout->lineCount, 2);
    RectPoint endTop, endBottom, startTop, startBottom;
    ASSERT_EQ(FormText_caretPosition(box.visual, 6, &endTop, &endBottom, 0), 0u);
    // The last argument breaks the tie: 0 puts the caret at the end of the upper line, 1 at the
    // start of the lower one.
    ASSERT_EQ(FormText_caretPosition(box.visual, 6, &startTop, &startBottom, 1), 0u);
    EXPECT_EQ(endTop.x, width(s, u"alpha "));
    EXPECT_EQ(startTop.x, 0);
    EXPECT_LT(startTop.y, endTop.y) << "the next line lies lower";
    std::uint32_t index = 0;
    // Two inches down is outside the one-inch box, so the result is the length, 10, whatever the
    // x.
    ASSERT_EQ(FormText_hitTest(box.visual, &index, {2 * inch, -2 * inch}), 0u);
    EXPECT_EQ(index, 10u) << "a point below the last line gives the length";
}

}  // namespace
}  // namespace formtest
