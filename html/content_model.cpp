// The element stack of the HTML parser and the content-model check.
#include "html/content_model.h"

#include <array>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "html/html_tree.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"

namespace {

// ---------------------------------------------------------------------------
// The content-model table, built at compile time from its rows

struct Rule {
    // Both lists end at the first 0, and unused slots are zero-filled, so a tag whose id is 0
    // cannot appear in a rule. A list that fills its whole array needs no terminator, because the
    // loops in fillBlock also stop at the array's end.
    std::uint8_t rows[8];     // tags of the rows, 0-terminated
    std::uint8_t closes[40];  // current tags they close, 0-terminated
};

// The cast narrows the id to 8 bits to fit the Rule lists. A table row has only 15 bytes, so an id
// in a closes list must also stay below 120, or its bit would land in the next tag's row.
#define T(name) static_cast<std::uint8_t>(HtmlTag_##name)
#define HEADINGS T(H1), T(H2), T(H3), T(H4), T(H5), T(H6)

// Rules for start tags. Each rule applies every tag in its second list to every tag in its first:
// the second rule makes "div" and "dl", among others, close an open "p". A tag missing from the
// first lists closes nothing through the table.
constexpr Rule k_startRules[] = {
    {{T(A)}, {T(A)}},
    {{T(Address), T(Blockquote), T(Center), T(Dir), T(Div), T(Dl), T(Fieldset)}, {T(P)}},
    {{HEADINGS}, {T(P)}},
    {{T(Hr), T(Isindex), T(Menu), T(Ol), T(P), T(Pre), T(Ul)}, {T(P)}},
    {{T(Applet)}, {T(Object)}},
    {{T(Body)}, {T(Head), T(Meta)}},
    {{T(Colgroup)}, {T(Colgroup)}},
    {{T(Dd)}, {T(Dd), T(Li), T(P)}},
    {{T(Dt)}, {T(Dd), T(Dt), T(Li), T(P)}},
    {{T(Li)}, {T(Li), T(P)}},
    {{T(Object)}, {T(Object)}},
    {{T(Option)}, {T(Option)}},
    {{T(Select)}, {T(Option)}},
    {{T(Table)}, {T(Table), T(Tr)}},
    {{T(Tbody)}, {T(Col), T(Colgroup), T(Tbody), T(Tfoot), T(Thead)}},
    {{T(Td)},
     {T(B), T(Blockquote), T(Div), T(Font), T(I), T(Ol), T(P), T(Small), T(Span), T(Strike), T(Sub), T(Sup), T(Td),
      T(Th), T(Tt), T(U), T(Ul)}},
    {{T(Tfoot)}, {T(Div), T(Ol), T(Span), T(Tbody), T(Td), T(Tfoot), T(Th), T(Thead), T(Tr), T(Ul)}},
    {{T(Th)}, {T(Div), T(Ol), T(P), T(Span), T(Th), T(Ul)}},
    {{T(Thead)}, {T(Colgroup), T(Div), T(Ol), T(Span), T(Tbody), T(Td), T(Tfoot), T(Th), T(Thead), T(Tr), T(Ul)}},
    {{T(Tr)},
     {T(B), T(Blockquote), T(Col), T(Colgroup), T(Div), T(Font), T(I), T(Ol), T(P), T(Small), T(Span), T(Strike),
      T(Sub), T(Sup), T(Td), T(Th), T(Tr), T(Tt), T(U), T(Ul)}},
};

// Rules for end tags. A formatting tag listed here is closed for good, while one that is not
// listed is closed by check() and queued for re-creation. So "</td>" ends an open "b", but
// "</div>" only interrupts it. Adding or removing such a tag changes which of the two happens.
constexpr Rule k_endRules[] = {
    {{T(EndIf)}, {T(If)}},
    {{T(EndIfComment)}, {T(CondOpen)}},
    {{T(SectionEnd)}, {T(Cdata), T(Ignore), T(Include)}},
    {{T(A)}, {T(Div), T(P), T(Span)}},
    {{T(Blockquote)}, {T(Li), T(P)}},
    {{T(Body)}, {T(Button), T(Object), T(P)}},
    {{T(Button)}, {T(Button), T(P)}},
    {{T(Center), T(Dir), T(Fieldset), T(Hr), T(Pre)}, {T(P)}},
    {{T(Colgroup)}, {T(Colgroup), T(Tbody), T(Td), T(Tfoot), T(Thead), T(Tr)}},
    {{T(Dd)}, {T(Dt), T(Li), T(P)}},
    {{T(Div)}, {T(A), T(Dd), T(Dt), T(Form), T(Ol), T(P)}},
    {{T(Dl)}, {T(Dd), T(Dt), T(Li), T(P)}},
    {{T(Dt)}, {T(Dd), T(Dt), T(P)}},
    {{T(Font)}, {T(Li)}},
    {{T(Form)}, {T(Button)}},
    {{T(Frameset)}, {T(Nimbofh)}},
    // Headings: the other five and "p" (a row's own bit is never consulted).
    {{HEADINGS}, {HEADINGS, T(P)}},
    {{T(Head)}, {T(Meta)}},
    {{T(Html)}, {T(Button), T(Object)}},
    {{T(Iframe)}, {T(Iframe), T(P)}},
    {{T(Input)}, {T(Button), T(Option)}},
    {{T(Isindex)}, {T(Option), T(P)}},
    {{T(Li), T(P)}, {T(Li), T(P)}},
    {{T(Menu)}, {T(Li), T(P)}},
    {{T(Noembed)}, {T(Noembed)}},
    {{T(Noframes)}, {T(Noframes)}},
    {{T(Noscript)}, {T(Noscript)}},
    {{T(Plaintext)}, {T(Plaintext)}},
    {{T(Script)}, {T(Script)}},
    {{T(Small)}, {T(Small)}},
    {{T(Style)}, {T(Style)}},
    {{T(Title)}, {T(Title)}},
    {{T(Xmp)}, {T(Xmp)}},
    {{T(Object)}, {T(Param)}},
    {{T(Ol)}, {T(Dd), T(Li), T(P)}},
    {{T(Option)}, {T(Button), T(Option)}},
    {{T(Select)}, {T(Button), T(Option), T(Select)}},
    {{T(Span)}, {T(Dd), T(Dt), T(Form), T(P)}},
    {{T(Table)},
     {T(B), T(Big), T(Blink), T(Blockquote), T(Center), T(Colgroup), T(Dd), T(Dt), T(Font), T(Form), HEADINGS, T(I),
      T(Li), T(Option), T(P), T(Pre), T(Small), T(Strike), T(Sub), T(Sup), T(Tbody), T(Td), T(Tfoot), T(Th),
      T(Thead), T(Tr), T(Tt), T(U)}},
    {{T(Tbody)},
     {T(B), T(Blockquote), T(Colgroup), T(Dd), T(Dt), T(Font), T(Form), T(I), T(Option), T(Small), T(Strike), T(Sub),
      T(Sup), T(Td), T(Tfoot), T(Thead), T(Tr), T(Tt), T(U)}},
    {{T(Td)},
     {T(A), T(B), T(Big), T(Blink), T(Blockquote), T(Center), T(Cite), T(Dd), T(Div), T(Dt), T(Font), T(Form),
      HEADINGS, T(I), T(Li), T(Nobr), T(Ol), T(Option), T(P), T(Pre), T(Select), T(Small), T(Span), T(Strike),
      T(Sub), T(Sup), T(Tbody), T(Td), T(Tfoot), T(Thead), T(Tt), T(U), T(Ul)}},
    {{T(Textarea)}, {T(Option), T(Textarea)}},
    {{T(Tfoot)},
     {T(A), T(B), T(Blockquote), T(Cite), T(Colgroup), T(Dd), T(Div), T(Dt), T(Font), T(Form), T(I), T(Ol),
      T(Option), T(Small), T(Span), T(Strike), T(Sub), T(Sup), T(Tbody), T(Td), T(Th), T(Thead), T(Tr), T(Tt), T(U),
      T(Ul)}},
    {{T(Th)}, {T(A), T(Cite), T(Dd), T(Div), T(Dt), T(Form), T(Ol), T(Option), T(Span), T(Ul)}},
    {{T(Thead)},
     {T(A), T(B), T(Blockquote), T(Cite), T(Colgroup), T(Dd), T(Div), T(Dt), T(Font), T(Form), T(I), T(Ol),
      T(Option), T(Small), T(Span), T(Strike), T(Sub), T(Sup), T(Tbody), T(Td), T(Tfoot), T(Th), T(Tr), T(Tt), T(U),
      T(Ul)}},
    {{T(Tr)},
     {T(A), T(B), T(Big), T(Blink), T(Blockquote), T(Center), T(Cite), T(Dd), T(Dt), T(Div), T(Font), T(Form),
      HEADINGS, T(I), T(Li), T(Ol), T(Option), T(P), T(Pre), T(Small), T(Span), T(Strike), T(Sub), T(Sup), T(Tbody),
      T(Td), T(Tfoot), T(Th), T(Thead), T(Tt), T(U), T(Ul)}},
    {{T(Ul)}, {T(Li), T(P)}},
};

// Sets the bits of one block, starting at byte base. Bits are only ever added, so a tag may appear
// in several rules and gets the union of their lists.
template <std::size_t N>
constexpr void fillBlock(std::array<std::uint8_t, 2 * HtmlContentModel_blockBytes>& table, std::size_t base,
                         const Rule (&rules)[N])
{
    for (const Rule& rule : rules) {
        for (std::uint8_t row : rule.rows) {
            if (row == 0)
                break;
            for (std::uint8_t k : rule.closes) {
                if (k == 0)
                    break;
                // The tag to be closed selects a byte and a bit within the row: k = 19 gives byte
                // 19 >> 3 = 2 and bit 19 & 7 = 3. HtmlContentModel_closes reads with the same
                // arithmetic, so the two must change together.
                table[base + row * HtmlContentModel_rowBytes + (k >> 3)] |= static_cast<std::uint8_t>(1u << (k & 7));
            }
        }
    }
}

// The lambda runs at compile time, so a rule that writes outside the array stops the build instead
// of corrupting memory at run time.
constexpr std::array<std::uint8_t, 2 * HtmlContentModel_blockBytes> k_table = [] {
    std::array<std::uint8_t, 2 * HtmlContentModel_blockBytes> table{};
    fillBlock(table, 0, k_startRules);
    fillBlock(table, HtmlContentModel_blockBytes, k_endRules);
    // A heading's end tag closes the other five headings, not its own tag.
    for (std::uint32_t h = HtmlTag_H1; h <= HtmlTag_H6; ++h)
        table[HtmlContentModel_blockBytes + h * HtmlContentModel_rowBytes + (h >> 3)] &=
            static_cast<std::uint8_t>(~(1u << (h & 7)));
    return table;
}();

// ---------------------------------------------------------------------------
// Tag sets

// Start tags that close a formatting element around them, and end tags of
// these that close nothing when none is open.
bool isBlockOpener(std::uint32_t t)
{
    switch (t) {
    case HtmlTag_Dd: case HtmlTag_Dir: case HtmlTag_Div: case HtmlTag_Dl: case HtmlTag_Dt:
    case HtmlTag_Iframe: case HtmlTag_Ol: case HtmlTag_P: case HtmlTag_Pre: case HtmlTag_Ul:
        return true;
    default:
        return false;
    }
}

// Tags that mean something only inside a table; check() ignores them when no table is open.
bool isTablePart(std::uint32_t t)
{
    return t == HtmlTag_Tbody || t == HtmlTag_Td || t == HtmlTag_Tfoot || t == HtmlTag_Th || t == HtmlTag_Thead ||
           t == HtmlTag_Tr;
}

// Text-level elements that are not formatting elements: an end tag of a
// block that holds one closes it on the way (a formatting element is closed
// and re-created after the block instead).
bool isPhraseTag(std::uint32_t t)
{
    switch (t) {
    case HtmlTag_A: case HtmlTag_Abbr: case HtmlTag_Acronym: case HtmlTag_Blink: case HtmlTag_Cite:
    case HtmlTag_Code: case HtmlTag_Del: case HtmlTag_Dfn: case HtmlTag_Em: case HtmlTag_Ins: case HtmlTag_Kbd:
    case HtmlTag_Label: case HtmlTag_Q: case HtmlTag_S: case HtmlTag_Samp: case HtmlTag_Span: case HtmlTag_Tt:
    case HtmlTag_Var:
        return true;
    default:
        return false;
    }
}

// Block elements whose end tag closes the text-level elements left open
// inside them, when one of them is open.
bool endClosesPhrases(const HtmlParser* parser, std::uint32_t t)
{
    switch (t) {
    case HtmlTag_Address: case HtmlTag_Blockquote: case HtmlTag_Caption: case HtmlTag_Center: case HtmlTag_Dd:
    case HtmlTag_Dir: case HtmlTag_Div: case HtmlTag_Dl: case HtmlTag_Dt: case HtmlTag_Fieldset: case HtmlTag_Li:
    case HtmlTag_Menu: case HtmlTag_Ol: case HtmlTag_P: case HtmlTag_Pre: case HtmlTag_Table: case HtmlTag_Tbody:
    case HtmlTag_Td: case HtmlTag_Tfoot: case HtmlTag_Th: case HtmlTag_Thead: case HtmlTag_Tr: case HtmlTag_Ul:
        // Without the open count a stray "</li>" would close a link that it has nothing to do
        // with.
        return HtmlParser_openCount(parser, t) > 0;
    // For "<h1><a>x</h2>" the open "h1" makes this true, so the link is closed first; the table
    // then lets "</h2>" close the "h1".
    case HtmlTag_H1: case HtmlTag_H2: case HtmlTag_H3: case HtmlTag_H4: case HtmlTag_H5: case HtmlTag_H6:
        // A heading's end tag ends any open heading.
        for (std::uint32_t h = HtmlTag_H1; h <= HtmlTag_H6; ++h)
            if (HtmlParser_openCount(parser, h) > 0)
                return true;
        return false;
    default:
        return false;
    }
}

// The deepest the check may go: nested closes recurse once per element
// (sanitizer and unoptimised frames are several times larger).
constexpr std::uint32_t k_stackLimit = PalThread_buildScaled(46080, 4, 2);

// Stops at 32767. A wrapped counter would turn negative, and the tests for an open element would
// then report none.
void saturatingAdd(std::int16_t* counter)
{
    if (*counter < INT16_MAX)
        ++*counter;
}

// One more reopening of the formatting tag.
void addReopen(HtmlParser* parser, std::uint32_t tag)
{
    // Both counters move together or not at all, which keeps reopenPending equal to the sum of
    // reopenCounters as far as this function changes them. HtmlParser_reopenFormatting relies on
    // that to know when it is done. The tag is used as an index unchecked, so callers must pass a
    // valid id.
    if (parser->reopenCounters[tag] < INT16_MAX) {
        ++parser->reopenCounters[tag];
        ++parser->reopenPending;
    }
}

// Declared ahead because check() and closeAndCheck() call each other.
ErrorNumber check(EngineContext* ctx, const char16_t* text, std::size_t length, Umo_Document* document,
                  std::uint32_t* tag, HtmlParser* parser, int* endTag);

// Calls the end-tag handler for the current element. *closed tells whether
// the current element changed: when the handler closes nothing the check
// stops instead of asking again forever.
ErrorNumber endCurrent(EngineContext* ctx, HtmlParser* parser, bool* closed)
{
    // The old pointer is only compared after the handler has run, never followed, since the
    // handler may have dropped the node.
    Umo_Node* before = parser->current;
    std::uint32_t cur = parser->currentTag;
    ERR_TRY(parser->hooks->endTag(ctx, parser, nullptr, 0, cur));
    *closed = parser->current != before || parser->currentTag != cur;
    return Err_none;
}

// Closes the current element and runs the whole check again.
ErrorNumber closeAndCheck(EngineContext* ctx, const char16_t* text, std::size_t length, Umo_Document* document,
                          std::uint32_t* tag, HtmlParser* parser, int* endTag)
{
    bool closed = false;
    ERR_TRY(endCurrent(ctx, parser, &closed));
    // Nothing moved, so another round would see the same state and recurse until the stack limit.
    // Success is returned and the caller goes on with the tag.
    if (!closed)
        return Err_none;
    // The element now uncovered may have to close as well, so all rules are applied to it from the
    // start.
    return check(ctx, text, length, document, tag, parser, endTag);
}

ErrorNumber check(EngineContext* ctx, const char16_t* text, std::size_t length, Umo_Document* document,
                  std::uint32_t* tag, HtmlParser* parser, int* endTag)
{
    // The nesting of the page decides how deep this recursion goes, so the depth is tested before
    // any other work. Running out of stack is reported as running out of memory.
    if (PalThread_stackUsed(ctx) > k_stackLimit)
        return Err_outOfMemory;
    Pal_yield(ctx);

    std::uint32_t t = *tag;
    std::uint32_t cur = parser->currentTag;
    // Void elements never become current, so their end tags have nothing to close. The exception
    // is "</br>": clearing *endTag also tells the caller to treat it as a start tag, and the rest
    // of this check then follows the start-tag rules.
    if (*endTag && HtmlParser_isVoidTag(t)) {
        if (t != HtmlTag_Br)
            return Err_none;
        *endTag = 0;  // "</br>" is taken as "<br>"
    }
    // Outside a table a stray "<tr>" would otherwise close the "p", "div" or "span" around it,
    // because its table row lists them.
    if (!HtmlTableStack_isOpen(parser->tableStack) && isTablePart(t))
        return Err_none;
    // With two forms open, the first "</form>" lowers the count from 2 to 1 and *tag becomes
    // unknown, so the caller no longer sees a form end tag. The second finds a count of 1 and
    // takes the normal path.
    if (t == HtmlTag_Form && *endTag && HtmlParser_openCount(parser, HtmlTag_Form) >= 2) {
        // The end of a nested form only counts down; nothing is left to do.
        HtmlParser_countClose(parser, HtmlTag_Form);
        *tag = HtmlTag_unknown;
        return Err_none;
    }
    bool skipSections = false;
    // This must come before the table lookup: the end-tag row of "div" lists "p", so a "</div>"
    // with no "div" open would otherwise close the current paragraph.
    if (isBlockOpener(t) && HtmlParser_openCount(parser, t) == 0) {
        if (*endTag)
            return Err_none;
        skipSections = true;
    }
    if (!skipSections && *endTag) {
        // These pairs also have bits in the end-tag block. Returning before the lookup keeps the
        // section current, so that the handler still finds it.
        if ((cur == HtmlTag_CondOpen && t == HtmlTag_EndIfComment) || (cur == HtmlTag_If && t == HtmlTag_EndIf) ||
            ((cur == HtmlTag_Cdata || cur == HtmlTag_Ignore || cur == HtmlTag_Include) && t == HtmlTag_SectionEnd))
            return Err_none;  // the end-tag handler closes the section
    }
    // The element itself is left for the caller to close; only its saved entry goes. An explicit
    // end means it will not be re-created, whereas the implied closes below keep the entry because
    // its attributes are needed later.
    if (*endTag && t == cur) {
        if (HtmlParser_isFormattingTag(t))
            HtmlParser_popFormatting(parser, t);
        return Err_none;
    }
    // For "</ul>" with a "p" inside an "li" inside the "ul", the row closes the "p", the next
    // round closes the "li", and the round after that finds the "ul" itself current and returns
    // above.
    if (HtmlContentModel_closes(t, cur, *endTag != 0))
        return closeAndCheck(ctx, text, length, document, tag, parser, endTag);

    if (*endTag) {
        // Misnested formatting: in "<i><b>x</i>y" the "</i>" finds "b" current, queues one
        // reopening of it and closes it. The next round finds "i" current and stops.
        // HtmlParser_reopenFormatting later makes a new "b" to hold the "y".
        if (HtmlParser_isFormattingTag(cur)) {
            if (HtmlParser_openCount(parser, cur) == 0)
                return Err_none;
            addReopen(parser, cur);
            return closeAndCheck(ctx, text, length, document, tag, parser, endTag);
        }
        // The end-tag row of "table" already lists "td" and "tr", so in practice this serves "a"
        // and "span". It asks the table stack, not the open counter.
        if (t == HtmlTag_Table && HtmlTableStack_isOpen(parser->tableStack) &&
            (cur == HtmlTag_A || cur == HtmlTag_Span || cur == HtmlTag_Td || cur == HtmlTag_Tr))
            return closeAndCheck(ctx, text, length, document, tag, parser, endTag);
        // "<li><a href=x>text</li>": the end of the block closes the link
        // left open in it, and then the block itself.
        if (isPhraseTag(cur) && endClosesPhrases(parser, t))
            return closeAndCheck(ctx, text, length, document, tag, parser, endTag);
        return Err_none;
    }

    // For "<p><b>" followed by "<div>", the table has no bit for "b", so the loop closes it and
    // queues its reopening. The nested check then sees "p" and closes that through the table. The
    // "b" is re-created afterwards, inside the "div".
    if (isBlockOpener(t)) {
        // Formatting elements around a block are closed and re-created inside it.
        for (std::size_t i = 0; HtmlParser_formattingList[i] != HtmlTag_count;) {
            std::uint32_t f = HtmlParser_formattingList[i];
            // Only the current element can be closed, so the list is searched for the entry that
            // matches it; the others are passed over.
            if (f != cur || HtmlParser_openCount(parser, f) == 0) {
                ++i;
                continue;
            }
            addReopen(parser, f);
            bool closed = false;
            ERR_TRY(endCurrent(ctx, parser, &closed));
            if (!closed)
                return Err_none;
            // Applies all the rules to the element just uncovered, including this loop, so several
            // nested formatting elements are usually closed by the recursion.
            ERR_TRY(check(ctx, text, length, document, tag, parser, endTag));
            // The nested check may have closed more elements, so the local copy is stale. The
            // search restarts at the first entry because the list order has nothing to do with the
            // nesting order.
            cur = parser->currentTag;
            i = 0;
        }
        return Err_none;
    }
    // A cell directly in a table or row group needs a row: "<table><td>" opens a "tr" here, and
    // the caller then goes on with the "td". Cells and groups that had to end first were already
    // closed by the table lookup, so this sees the final current element.
    if ((t == HtmlTag_Td || t == HtmlTag_Th) &&
        (cur == HtmlTag_Table || cur == HtmlTag_Tbody || cur == HtmlTag_Tfoot || cur == HtmlTag_Thead)) {
        static constexpr char16_t k_tr[] = u"tr";
        static constexpr HtmlAttrSpan k_trSpans[2] = {{0, 2, -1, 0}, {-1, 0, -1, 0}};
        return parser->hooks->startTag(ctx, parser, k_tr, 2, HtmlTag_Tr, k_trSpans, 0);
    }
    return Err_none;
}

}  // namespace

const std::uint8_t* const HtmlContentModel_table = k_table.data();

bool HtmlContentModel_closes(std::uint32_t tag, std::uint32_t current, bool endTag)
{
    // Tested before indexing: an id past the last row would read the other block or beyond the
    // table.
    if (tag >= HtmlTag_count || current >= HtmlTag_count)
        return false;
    std::size_t at = (endTag ? HtmlContentModel_blockBytes : 0) + tag * HtmlContentModel_rowBytes + (current >> 3);
    return (k_table[at] >> (current & 7)) & 1;
}

// Must hold the same tags as HtmlParser_isFormattingTag. Start tags are checked against this list
// and end tags against that function, so a tag in only one of them would be handled differently by
// the two. The final HtmlTag_count stops the loop in check().
const std::uint32_t HtmlParser_formattingList[13] = {
    HtmlTag_B,      HtmlTag_Big,   HtmlTag_Font,   HtmlTag_I,    HtmlTag_U,    HtmlTag_Sub,   HtmlTag_Sup,
    HtmlTag_Strike, HtmlTag_Small, HtmlTag_Strong, HtmlTag_Nobr, HtmlTag_Bdo,  HtmlTag_count,
};

bool HtmlParser_isVoidTag(std::uint32_t tag)
{
    switch (tag) {
    case HtmlTag_Doctype: case HtmlTag_Xml: case HtmlTag_Area: case HtmlTag_Base: case HtmlTag_Basefont:
    case HtmlTag_Br: case HtmlTag_Col: case HtmlTag_Embed: case HtmlTag_Frame: case HtmlTag_Hr:
    case HtmlTag_Image: case HtmlTag_Img: case HtmlTag_Input: case HtmlTag_Isindex: case HtmlTag_Link:
    case HtmlTag_Meta: case HtmlTag_Param:
        return true;
    default:
        return false;
    }
}

bool HtmlParser_isFormattingTag(std::uint32_t tag)
{
    switch (tag) {
    case HtmlTag_B: case HtmlTag_Bdo: case HtmlTag_Big: case HtmlTag_Font: case HtmlTag_I: case HtmlTag_Nobr:
    case HtmlTag_Small: case HtmlTag_Strike: case HtmlTag_Strong: case HtmlTag_Sub: case HtmlTag_Sup: case HtmlTag_U:
        return true;
    default:
        return false;
    }
}

bool HtmlParser_isFormTag(std::uint32_t tag) { return tag == HtmlTag_Form; }

// When one allocation fails the other is kept, and HtmlParser_freeElementStack cleans up. The
// saved formatting stacks and the table stack are not set here; they must already be empty,
// because the free function walks them.
ErrorNumber HtmlParser_initElementStack(HtmlParser* parser)
{
    parser->openCounters = static_cast<std::int16_t*>(Heap_calloc(HtmlTag_count, sizeof(std::int16_t)));
    parser->reopenCounters = static_cast<std::int16_t*>(Heap_calloc(HtmlTag_count, sizeof(std::int16_t)));
    parser->reopenPending = 0;
    if (parser->openCounters == nullptr || parser->reopenCounters == nullptr)
        return Err_outOfMemory;
    return Err_none;
}

void HtmlParser_freeElementStack(HtmlParser* parser)
{
    if (parser == nullptr)
        return;
    // Each pop releases a node through parser->document, so the document must still exist at this
    // point.
    for (std::uint32_t tag = 0; tag < HtmlTag_count; ++tag) {
        while (parser->formatting[tag] != nullptr)
            HtmlParser_popFormatting(parser, tag);
    }
    // After this the counting functions must not be called with a valid tag, as they index the
    // counters without testing for null.
    Heap_free(parser->openCounters);
    Heap_free(parser->reopenCounters);
    parser->openCounters = nullptr;
    parser->reopenCounters = nullptr;
    parser->reopenPending = 0;
    HtmlTableStack_free(&parser->tableStack);
}

void HtmlParser_countOpen(HtmlParser* parser, std::uint32_t tag)
{
    if (tag < HtmlTag_count)
        saturatingAdd(parser->openCounters + tag);
}

// Stops at 0, so surplus end tags cannot drive the count negative and hide elements opened later.
void HtmlParser_countClose(HtmlParser* parser, std::uint32_t tag)
{
    if (tag < HtmlTag_count && parser->openCounters[tag] > 0)
        --parser->openCounters[tag];
}

int HtmlParser_openCount(const HtmlParser* parser, std::uint32_t tag)
{
    return tag < HtmlTag_count ? parser->openCounters[tag] : 0;
}

ErrorNumber HtmlParser_pushFormatting(HtmlParser* parser, std::uint32_t tag, Umo_Node* node)
{
    if (tag >= HtmlTag_count)
        return Err_badArgument;
    Umo_Node* held = nullptr;
    // The reference is taken before the entry is allocated, so a dead node fails with nothing to
    // undo, and a failed allocation only has to give the reference back.
    ERR_TRY(Umo_Node_addRefWhenAlive(parser->document, node, &held));
    auto* entry = static_cast<HtmlFormattingEntry*>(Heap_alloc(sizeof(HtmlFormattingEntry)));
    if (entry == nullptr) {
        Umo_Node_release(parser->document, held);
        return Err_outOfMemory;
    }
    entry->node = held;
    // The newest entry becomes the head, so a re-created element takes its attributes from the
    // most recently saved one.
    entry->next = parser->formatting[tag];
    parser->formatting[tag] = entry;
    return Err_none;
}

void HtmlParser_popFormatting(HtmlParser* parser, std::uint32_t tag)
{
    if (tag >= HtmlTag_count || parser->formatting[tag] == nullptr)
        return;
    HtmlFormattingEntry* entry = parser->formatting[tag];
    // Unlinked before the node is released and the entry freed, so the stack never points to freed
    // memory.
    parser->formatting[tag] = entry->next;
    Umo_Node_release(parser->document, entry->node);
    Heap_free(entry);
}

ErrorNumber HtmlParser_checkContentModel(EngineContext* ctx, const char16_t* text, std::size_t length,
                                         Umo_Document* document, std::uint32_t* tag, HtmlParser* parser, int* endTag)
{
    // Such an id has no counter and no table row; *tag and *endTag stay as they are.
    if (*tag >= HtmlTag_count)
        return Err_none;
    return check(ctx, text, length, document, tag, parser, endTag);
}

// Walks the tags in ascending id order, not in the order they were nested before. Each new element
// becomes the current one, so the elements end up inside each other.
ErrorNumber HtmlParser_reopenFormatting(EngineContext*, HtmlParser* parser)
{
    // Called before every tag and text: nearly always nothing waits.
    for (std::uint32_t tag = 0; parser->reopenPending > 0 && tag < HtmlTag_count; ++tag) {
        while (parser->reopenCounters[tag] > 0) {
            Umo_Node* node = nullptr;
            ERR_TRY(Umo_Node_create(parser->document, parser->current, Umo_Insert_lastChild, tag, &node));
            // The old current node is the parent of the new one, so its reference can be dropped
            // only after the creation. The reference returned in node passes to parser->current.
            Umo_Node_release(parser->document, parser->current);
            parser->current = node;
            parser->currentTag = tag;
            if (HtmlParser_isFormattingTag(tag) && parser->formatting[tag] != nullptr)
                ERR_TRY(Umo_Group_copyAttributes(parser->document, parser->formatting[tag]->node, node));
            // Both counters drop for each element made; the outer loop ends as soon as
            // reopenPending reaches 0.
            --parser->reopenCounters[tag];
            --parser->reopenPending;
            // A re-created element counts as open like any other, so that a later end tag or
            // implied close finds it.
            HtmlParser_countOpen(parser, tag);
        }
    }
    return Err_none;
}
