// The line builder: takes a block's inline entries and places them on one
// line — text runs measured and broken at the line-break rules, tabs,
// newlines of preformatted text, images, form controls, and runs of the
// other direction moved into place as a whole.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/embedded.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/inline_edges.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/line_box.h"
#include "engine/layout/sheet_layout.h"
#include "engine/layout/float_layout.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/text_case.h"
#include "fonts/line_break.h"
#include "graphics/transform.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

// A place in the text of a line: a text node and an offset in its characters.
struct TextPlace {
    Umo_Node* node;
    std::int32_t offset;
};

// The state of the line being filled.
struct LineFill {
    LayoutFlow* flow;
    LayoutContext* context;  // block.linePosition and lineEnd are the running x and end
    InlineCursor* cursor;
    ItemList* list;
    std::int32_t start;      // the line's left edge
    std::int32_t lineWidth;
    std::int32_t bandWidth;
    std::uint32_t direction;
    ItemList* run;           // items of the other direction, placed from 0 in their own direction
    std::uint32_t runDirection;
    std::int32_t runPosition;
    std::int32_t runWidth;
    bool atStart;
    bool wrapStart;          // the line goes on with the text of a line that wrapped
    bool tabPending;
    bool placed;             // something moved the position
    // The line holds one word so far, without a break opportunity, that
    // text starting with a letter or a no-break space would continue: such
    // text does not go to the next line apart from it.
    bool wholeWord;
    // The line ends in letters or no-break spaces that text starting with
    // one would continue (joinedTail): the run of them starts at joinedStart
    // (a text node and the offset of its first character there), and
    // joinedAfterContent tells whether the line holds something before it.
    // Text that goes on from such a run and does not fit takes the run with
    // it to the next line (backTo: where the line is filled again up to).
    bool joinedTail;
    bool joinedAfterContent;
    TextPlace joinedStart;
    TextPlace backTo;        // node null: the line stands as filled
    TextPlace stopAt;        // node null: no limit; else the line ends there
    std::uint32_t lastTotal; // the length of the text of the last text entry
    InlineFragments fragments; // inline elements with edges or backgrounds on this line
    // Start edges placed since the last content: when the line fills before
    // any of their elements' content lies on it, they go to the next line
    // with it (an edge never ends a line apart from what it borders).
    struct {
        InlineEntry first;       // the entry of the outermost edge
        RenderItem* spacers[16];
        std::uint32_t count;     // 0: none pending
        std::int32_t x, end;     // the line position before the first
        std::int32_t room;       // the room left before the first
        bool lost;               // more edges than kept: they stay
    } edges;
    ItemList* pageItems;     // the context's item list while the line takes its items
    std::int32_t blockWidth; // the context's full line width before the line (the block's content width)
    LineFill* outer;         // the line being filled when this one started, or null
};

namespace {

// At most this many characters are measured in one step.
constexpr std::uint32_t stepLimit = 500;
// What a tab wider than the room leaves of the line.
constexpr std::int32_t tabEndGap = 72;

using Line = LineFill;

// How far right of the page's left edge unwrapped text is drawn (16,384 inches).
constexpr std::int32_t unwrappedLimit = 0x40000000;

std::int32_t& lineX(Line& l)
{
    return l.context->block.linePosition;
}
std::int32_t& lineEnd(Line& l)
{
    return l.context->block.lineEnd;
}
std::int32_t room(Line& l)
{
    return lineEnd(l) - lineX(l) - l.runWidth;
}
bool lineUsed(Line& l)
{
    return room(l) < l.lineWidth;
}
// Whether something besides start edges still waiting for their content
// uses the line: a word too wide for any line overflows beside its edges
// rather than leaving them alone on a line.
bool usedBeforeEdges(Line& l)
{
    if (l.edges.count > 0 && !l.placed)
        return l.edges.room < l.lineWidth;
    return lineUsed(l);
}

// Something the line may break after was placed (a tab, a picture, a
// control): text after it starts a word of its own.
void endWord(Line& l)
{
    l.wholeWord = false;
    l.joinedTail = false;
}

// Notes the run of joined characters at the end of the line after text
// [0, consumed) of node from offset was placed (its last characters that
// LineBreak_joins holds together; all of text that does not wrap, unless it
// ends in white space); before: whether the line held something before
// that text.
void noteJoinedRun(Line& l, Umo_Node* node, std::int32_t offset, const char16_t* text, std::uint32_t consumed,
                   bool wraps, bool before)
{
    std::uint32_t k = consumed;
    if (!wraps)
        k = UStr_isSpace(text[consumed - 1]) ? consumed : 0;
    while (k > 0 && LineBreak_joins(text[k - 1]))
        --k;
    if (k == consumed) {
        l.joinedTail = false;  // the text ends where a line may break
        return;
    }
    if (k > 0 || !l.joinedTail) {
        bool shown = false;
        for (std::uint32_t i = 0; i < k && !shown; ++i)
            shown = !UStr_isSpace(text[i]);
        l.joinedStart = TextPlace{node, offset + static_cast<std::int32_t>(k)};
        l.joinedAfterContent = before || shown;
    }
    l.joinedTail = true;
}

// Notes a start edge's place holder just placed in the line's direction.
void noteStartEdge(Line& l, const InlineEntry& e, RenderItem* spacer, std::int32_t x, std::int32_t end,
                   std::int32_t roomBefore)
{
    if (l.edges.count > 0 && l.placed)
        l.edges.count = 0;  // content came between: the earlier edges stay
    if (l.edges.count == 0) {
        l.edges.first = e;
        l.edges.x = x;
        l.edges.end = end;
        l.edges.room = roomBefore;
        l.edges.lost = false;
        l.placed = false;
    }
    if (l.edges.count < sizeof l.edges.spacers / sizeof l.edges.spacers[0])
        l.edges.spacers[l.edges.count++] = spacer;
    else
        l.edges.lost = true;
}

// The line is full: start edges that still wait for their content (and
// anything after them that took room without showing, such as white space)
// are taken back and handed out again on the next line. Only a line that
// holds something else before them gives them up.
void moveTrailingEdges(Line& l)
{
    if (l.edges.count == 0 || l.placed || l.edges.lost || l.edges.room >= l.lineWidth || l.run != nullptr)
        return;
    for (std::uint32_t i = 0; i < l.edges.count; ++i)
        InlineFragments_dropSpacer(&l.fragments, l.list, l.edges.spacers[i]);
    lineX(l) = l.edges.x;
    lineEnd(l) = l.edges.end;
    InlineCursor_unget(l.cursor, &l.edges.first);
    l.edges.count = 0;
}

// Moves a pending run of the other direction to the current position.
void flushRun(Line& l)
{
    if (l.run == nullptr)
        return;
    if (l.direction == UmoKw_rtl) {
        // A left-to-right run inside right-to-left text: its items lie in [0, runWidth).
        lineEnd(l) -= l.runWidth;
        ItemList_appendEach(l.list, l.run, lineEnd(l));
    } else {
        // A right-to-left run: its items lie in [-runWidth, 0).
        ItemList_appendEach(l.list, l.run, lineX(l) + l.runWidth);
        lineX(l) += l.runWidth;
    }
    ItemList_free(l.run);
    l.run = nullptr;
    l.runWidth = 0;
    l.runPosition = 0;
}

// Places an item of width w (its box from 0 to w) in direction dir, with
// an item drawn behind it at the same place (null accepted).
ErrorNumber placeItem(Line& l, RenderItem* item, std::int32_t w, std::uint32_t dir, RenderItem* behind = nullptr)
{
    bool other = (dir == UmoKw_rtl) != (l.direction == UmoKw_rtl);
    if (!other) {
        flushRun(l);
        if (l.direction == UmoKw_rtl) {
            lineEnd(l) -= w;
            item->dx = lineEnd(l);
        } else {
            item->dx = lineX(l);
            lineX(l) += w;
        }
        if (behind != nullptr) {
            behind->dx = item->dx;
            ItemList_append(l.list, behind);
        }
        ItemList_append(l.list, item);
        return Err_none;
    }
    if (l.run == nullptr) {
        l.run = ItemList_create();
        if (l.run == nullptr) {
            LayoutBox_free(item);
            LayoutBox_free(behind);
            return Err_outOfMemory;
        }
        l.runPosition = 0;
        l.runWidth = 0;
    }
    if (dir == UmoKw_rtl) {
        l.runPosition -= w;
        item->dx = l.runPosition;
    } else {
        item->dx = l.runPosition;
        l.runPosition += w;
    }
    l.runWidth += w;
    if (behind != nullptr) {
        behind->dx = item->dx;
        ItemList_append(l.run, behind);
    }
    ItemList_append(l.run, item);
    return Err_none;
}

// Advances the position by w without an item (white space, tabs).
void advance(Line& l, std::int32_t w)
{
    if (l.direction == UmoKw_rtl)
        lineEnd(l) -= w;
    else
        lineX(l) += w;
}

// Places an image or form control with place, which puts it at the line
// position and moves that on, left to right. In a right-to-left line it is
// made into a list of its own and moved before the line's end instead, so
// it keeps its place among the text around it. A pending run of the other
// direction goes first.
template <typename Place>
ErrorNumber placeObject(Line& l, Place place)
{
    flushRun(l);
    std::uint32_t flowRtl = l.context->rtl;
    l.context->rtl = 0;
    if (l.direction != UmoKw_rtl) {
        ErrorNumber r = place();
        l.context->rtl = flowRtl;
        return r;
    }
    ItemList* own = ItemList_create();
    if (own == nullptr) {
        l.context->rtl = flowRtl;
        return Err_outOfMemory;
    }
    ItemList* lineItems = l.context->items;
    l.context->items = own;
    std::int32_t before = lineX(l);
    ErrorNumber r = place();
    std::int32_t w = lineX(l) - before;
    lineX(l) = before;
    lineEnd(l) -= w;
    l.context->items = lineItems;
    l.context->rtl = flowRtl;
    ItemList_appendEach(l.list, own, lineEnd(l) - before);
    ItemList_free(own);
    return r;
}

ErrorNumber Line_makeTextItem(Line& l, const InlineEntry* e, const TextStyle* style, const char16_t* text,
                         std::uint32_t count, bool copy, const std::int32_t box[4], RenderItem** out)
{
    *out = nullptr;
    TextStyleEntry* entry = nullptr;
    ERR_TRY(TextStyleCache_intern(l.flow->cache, style, &entry));
    auto* item = LayoutItem_new<TextItem>(&TextItem_class);
    if (item == nullptr) {
        TextStyleCache_unref(&entry->font);
        return Err_outOfMemory;
    }
    item->font = &entry->font;
    item->header.flags |= ItemFlag_sharedStyle;
    if (copy) {
        auto* chars = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(count) + 1) * sizeof(char16_t)));
        if (chars == nullptr) {
            LayoutBox_free(&item->header);
            return Err_outOfMemory;
        }
        std::memcpy(chars, text, count * sizeof(char16_t));
        chars[count] = 0;
        text = chars;
        item->header.flags |= ItemFlag_ownsChars;
    }
    item->text = text;
    item->length = count;
    item->colour = LayoutColour_toItem(LayoutBox_getColour(e->box, UmoProp_color, 0));
    item->header.node = e->node;
    item->header.box = Rect{0, box[1], box[2] - box[0], box[3]};
    if (LayoutBox_isHidden(e->box, 0, l.context->hiddenDefault) != 0)
        item->header.flags |= ItemFlag_hidden;
    InlineItem_alignVertically(l.context, e->box, &item->header);
    // The text of an inline element takes half of the leading its line
    // height leaves above it and half below (its background goes around
    // that box, InlineFragments_finish).
    std::int32_t above = 0, below = 0;
    InlineEdges_halfLeading(e->box, box[3] - box[1], &above, &below);
    item->header.box.y1 += above;
    item->header.box.y0 -= below;
    *out = &item->header;
    return Err_none;
}

// One step of a text entry: places what fits from the entry's offset,
// with the white-space ws. Returns 0 (continue), Layout_lineFull,
// Layout_forcedBreak or an error; *e's offset is moved past what was
// consumed.
ErrorNumber Line_placeText(Line& l, InlineEntry* e, std::uint32_t ws)
{
    auto* node = reinterpret_cast<Umo_TextNode*>(e->node);
    const LayoutBox* box = e->box;
    // Preformatted text keeps its spaces and its line breaks, and its lines
    // stay whole. LayoutKw_reflowPre (preformatted text in reflow mode, the
    // text of Office documents and of plain-text files) keeps them too but
    // wraps like normal text: the spaces that lead a line are kept where a
    // paragraph or a line break starts it (indentation, centring by spaces)
    // and dropped where the text wrapped.
    bool reflow = l.flow->reflow != 0;
    bool pre = ws == UmoKw_pre;
    bool keepSpaces = pre || ws == LayoutKw_reflowPre;
    bool nowrap = ws == UmoKw_nowrap;
    bool newlineBreaks = ws != UmoKw_normal && ws != UmoKw_nowrap && ws != 0;
    bool wrap = !pre && !nowrap && l.context->word38 != 0;

    char16_t* generated = nullptr;
    const char16_t* all = node->chars;
    std::uint32_t total = node->length;
    if (LayoutBox_getKeyword(box, UmoProp_engine123) != 0) {
        // A page-number field shows the page's number instead of its text.
        ERR_TRY(TextItem_pageNumberText(l.flow->pagesBefore + l.flow->pageNumber + 1, box, &generated, &total));
        all = generated;
    }
    l.lastTotal = all != nullptr ? total : 0;
    struct Guard {
        char16_t* p;
        ~Guard() { Heap_free(p); }
    } generatedGuard{generated};
    const char16_t* s = nullptr;
    std::uint32_t n = 0;
    if (generated == nullptr) {
        (void)TextNode_text(e, nullptr, &s, &n, nullptr);
    } else if (static_cast<std::uint32_t>(e->offset) < total) {
        s = generated + e->offset;
        n = total - static_cast<std::uint32_t>(e->offset);
    }
    // What the characters this step consumes carry over to the next text
    // of the flow (a word of another run or of the next line goes on or
    // starts after them), for text-transform.
    struct CaseCarry {
        InlineCursor* cursor;
        const char16_t* all;
        std::uint32_t total;
        std::uint32_t start;
        const InlineEntry* entry;
        std::uint32_t upTo(std::int32_t offset) const
        {
            return std::min(static_cast<std::uint32_t>(std::max(offset, 0)), total);
        }
        char16_t before(std::int32_t offset) const
        {
            std::uint32_t end = upTo(offset);
            return end > start ? TextCase_carry(cursor->caseBefore, all + start, end - start) : cursor->caseBefore;
        }
        ~CaseCarry()
        {
            if (cursor != nullptr && all != nullptr)
                cursor->caseBefore = before(entry->offset);
        }
    } caseCarry{l.cursor, all, total, 0, e};
    caseCarry.start = caseCarry.upTo(e->offset);
    if (n == 0) {
        e->offset = static_cast<std::int32_t>(total);
        return Err_none;
    }

    TabStopsRecord tabs{};
    bool hasTabs = TabStops_fromBox(box, &tabs, l.bandWidth, l.flow->reflow) != 0;

    // Leading white space at the start of a line (text that keeps its
    // spaces drops them only where it wrapped, before anything else).
    if (l.atStart && !pre && (!keepSpaces || l.wrapStart)) {
        std::uint32_t skip = 0;
        while (skip < n && UStr_isSpace(s[skip])) {
            char16_t c = s[skip];
            bool waiting = l.tabPending || (e->node == l.flow->pendingTabNode &&
                                            e->offset + static_cast<std::int32_t>(skip) == l.flow->pendingTabOffset);
            if (c == u'\t' && hasTabs && !waiting)
                break;
            if ((c == u'\r' || c == u'\n') && newlineBreaks)
                break;
            ++skip;
        }
        e->offset += static_cast<std::int32_t>(skip);
        s += skip;
        n -= skip;
        if (n == 0)
            return Err_none;
    }
    if (newlineBreaks && (s[0] == u'\r' || s[0] == u'\n')) {
        std::uint32_t k = n > 1 && (s[1] == u'\r' || s[1] == u'\n') && s[1] != s[0] ? 2 : 1;
        // Reflowed text breaks once where it had several line breaks.
        while (reflow && k < n && (s[k] == u'\r' || s[k] == u'\n'))
            ++k;
        e->offset += static_cast<std::int32_t>(k);
        return Layout_forcedBreak;
    }
    if (s[0] == u'\t' && hasTabs) {
        // A right-to-left line starts at its right edge and fills from its end.
        std::int32_t lineLeft = l.start, lineRight = l.start + l.lineWidth;
        std::int32_t adv = l.direction == UmoKw_rtl ? TabStops_advance(&tabs, lineEnd(l), lineRight, lineLeft)
                                                    : TabStops_advance(&tabs, lineX(l), lineLeft, lineRight);
        if (adv > room(l)) {
            // The tab takes the line up to a hair before its end. On a line
            // already used it ends the line and starts the next one (reflowed
            // text drops it there as leading white space); on an empty line
            // it is consumed and what follows goes on after it (preformatted
            // text overflows the line as it would anyway, wrapped text finds
            // no room and moves to the next line).
            bool used = lineUsed(l);
            if (room(l) > tabEndGap)
                advance(l, room(l) - tabEndGap);
            if (used) {
                if (reflow) {
                    l.atStart = true;
                    l.tabPending = true;
                    l.flow->pendingTabNode = e->node;
                    l.flow->pendingTabOffset = e->offset;
                }
                return Layout_lineFull;
            }
            e->offset += 1;
            return Err_none;
        }
        // A hidden item one tab wide stands for the tab character.
        TextStyle tabStyle;
        ERR_TRY(TextStyle_fromBox(l.context, box, &tabStyle));
        std::int32_t tabBox[4] = {0, 0, adv, 0};
        TextStyle_metrics(&tabStyle, &tabBox[3], &tabBox[1]);
        RenderItem* tab = nullptr;
        ERR_TRY(Line_makeTextItem(l, e, &tabStyle, s, 1, false, tabBox, &tab));
        tab->flags |= ItemFlag_hidden;
        ERR_TRY(placeItem(l, tab, adv, l.direction));
        e->offset += 1;
        l.atStart = true;
        endWord(l);
        l.tabPending = false;
        l.placed = true;
        return Err_none;
    }

    // The run: up to the next tab or line-breaking newline, at most one step.
    std::uint32_t len = 0;
    while (len < n && len < stepLimit && !(hasTabs && s[len] == u'\t') &&
           !(newlineBreaks && (s[len] == u'\r' || s[len] == u'\n')))
        ++len;
    // Bidirectional text: a step holds text of one direction. Inside text
    // of the box's direction, a run of the other (Latin words in a
    // right-to-left paragraph, Hebrew in a left-to-right one) is drawn in
    // its own direction, unless the box overrides it.
    const std::uint32_t boxDirection =
        LayoutBox_getKeyword(box, UmoProp_direction) == UmoKw_rtl ? UmoKw_rtl : UmoKw_ltr;
    bool opposite = false;
    if (len > 0 && LayoutBox_getKeyword(box, UmoProp_unicodeBidi) != UmoKw_bidiOverride)
        len = LineBreak_directionRun(s, len, boxDirection == UmoKw_rtl,
                                     l.run != nullptr && boxDirection == l.direction, &opposite);
    if (wrap && len == stepLimit && len < n) {
        // A step cut inside a word ends before it instead: the next step
        // starts with the whole word, which can still move to the next line.
        std::uint32_t cut = len;
        if (LineBreak_previous(s, &cut) != 0 && cut > 0)
            len = cut;
    }
    // A line filled again after it went too far ends where the words that
    // did not fit start.
    bool atStop = false;
    if (l.stopAt.node == e->node && l.stopAt.node != nullptr) {
        std::int32_t limit = l.stopAt.offset - e->offset;
        if (limit <= 0)
            return Layout_lineFull;
        if (len >= static_cast<std::uint32_t>(limit)) {
            len = static_cast<std::uint32_t>(limit);
            atStop = true;
        }
    }

    char16_t* copy = nullptr;
    const char16_t* text = s;
    ERR_TRY(Text_transform(box, generated == nullptr, &text, len, &copy,
                           l.cursor != nullptr ? caseCarry.before(e->offset) : 0));
    struct CopyGuard {
        char16_t* p;
        ~CopyGuard() { Heap_free(p); }
    } copyGuard{copy};

    TextStyle style;
    ERR_TRY(InlineCursor_textStyle(l.cursor, l.context, e->box, &style));
    if (keepSpaces)
        style.runFlags &= ~static_cast<std::uint32_t>(RunFlag_collapseSpace);
    // A run against the box's direction is drawn in its own; it goes into
    // the line as the other direction's items do, or, inside an embedding
    // of the direction opposite the line's, as one piece of that embedding.
    std::uint32_t placeDirection = boxDirection;
    if (opposite) {
        style.runFlags ^= static_cast<std::uint32_t>(RunFlag_rightToLeft);
        if (boxDirection == l.direction)
            placeDirection = boxDirection == UmoKw_rtl ? UmoKw_ltr : UmoKw_rtl;
    }

    // Reflowed text always has only the room left on the line.
    bool unlimited = !reflow && (pre || l.context->word38 == 0 || (nowrap && !lineUsed(l)));
    std::int32_t left = room(l);
    // Unwrapped text is drawn up to a fixed distance from the page's left
    // edge only: positions stay within 32 bits, and what lies further right,
    // off any page, is passed over up to the line's end.
    std::int32_t maxWidth = left > 0 ? left : 0;
    if (unlimited)
        maxWidth = lineX(l) < unwrappedLimit ? unwrappedLimit - std::max(lineX(l), 0) : 0;
    std::uint32_t fit = 0;
    std::int32_t mbox[4] = {0, 0, 0, 0};
    ERR_TRY(FontEngine_measureText(style.instance, style.size, style.runFlags, &style.decoration, maxWidth, text, len,
                                   style.letterSpacing, style.wordSpacing, &fit, mbox));
    std::uint32_t consumed = fit;
    std::uint32_t count = fit;
    bool full = false;
    if (fit < len && unlimited) {
        consumed = len;
    } else if (fit < len) {
        full = true;
        if (!wrap) {
            consumed = count = 0;
        } else {
            std::uint32_t idx = fit;
            if (LineBreak_previous(text, &idx) != 0 && idx > 0) {
                consumed = count = idx;
            } else if (l.flow->emergencyBreak != 0 && fit > 0) {
                consumed = count = fit;
            } else if (usedBeforeEdges(l) && !(l.wholeWord && LineBreak_joins(text[0]))) {
                // Text that goes on from the words at the line's end takes
                // them with it when something before them can stay.
                if (l.joinedTail && l.joinedAfterContent && LineBreak_joins(text[0]) && l.stopAt.node == nullptr)
                    l.backTo = l.joinedStart;
                consumed = count = 0;
            } else {
                // An empty line takes the whole word and overflows.
                idx = 0;
                if (LineBreak_next(text, len, &idx) == 0)
                    idx = len;
                if (idx == 0)
                    idx = 1;
                consumed = count = idx;
            }
            while (count > 0 && UStr_isSpace(text[count - 1]))
                --count;
        }
    } else if (atStop) {
        full = true;
        while (count > 0 && UStr_isSpace(text[count - 1]))
            --count;
    }
    if (consumed == 0)
        return full ? Layout_lineFull : Err_none;
    // The line is still one word when it was empty or one word this text
    // continues, and the text consumed holds no break opportunity.
    const bool usedBefore = usedBeforeEdges(l);
    bool oneWord = !usedBefore || (l.wholeWord && LineBreak_joins(text[0]));
    for (std::uint32_t i = 0; i < consumed && oneWord; ++i)
        oneWord = LineBreak_joins(text[i]);

    bool allWhite = true;
    for (std::uint32_t i = 0; i < count && allWhite; ++i)
        allWhite = UStr_isSpace(text[i]);
    if (count != fit || (allWhite && count > 0))
        ERR_TRY(FontEngine_measureText(style.instance, style.size, style.runFlags, &style.decoration, 0x7FFFFFFF,
                                       text, count, style.letterSpacing, style.wordSpacing, nullptr, mbox));
    std::int32_t width = mbox[2] - mbox[0];
    if (count > 0 && allWhite) {
        // White space takes its room unless it leads the line; text that
        // keeps its spaces keeps it there too, whatever node it comes in.
        // Within a run of the other direction it widens the run; in the
        // line's direction it goes after that run.
        if (!l.atStart || keepSpaces) {
            const bool other = (LayoutBox_getKeyword(box, UmoProp_direction) == UmoKw_rtl) !=
                               (l.direction == UmoKw_rtl);
            if (other && l.run != nullptr) {
                l.runPosition += l.direction == UmoKw_rtl ? width : -width;
                l.runWidth += width;
            } else {
                flushRun(l);
                advance(l, width);
            }
        }
    } else if (count > 0) {
        if (width <= 0 || mbox[3] <= mbox[1]) {
            e->offset += static_cast<std::int32_t>(consumed);
            return Layout_nothing;
        }
        RenderItem* item = nullptr;
        ERR_TRY(Line_makeTextItem(l, e, &style, text, count, copy != nullptr || generated != nullptr, mbox, &item));
        ERR_TRY(placeItem(l, item, width, placeDirection));
        // The backgrounds of the inline elements around the run are made
        // when the line is finished.
        ERR_TRY(InlineFragments_add(&l.fragments, item, Umo_Node_parentLink(e->node), box));
        l.placed = true;
        l.wrapStart = false;
    }
    noteJoinedRun(l, e->node, e->offset, text, consumed, wrap, usedBefore);
    e->offset += static_cast<std::int32_t>(consumed);
    l.atStart = UStr_isSpace(text[consumed - 1]);
    l.wholeWord = oneWord && !allWhite;
    return full ? Layout_lineFull : Err_none;
}

// A sub-document in the line: its place kept by a hidden box, its record
// chained after the page's. Layout_lineFull when it waits for the next line.
ErrorNumber placeSubDocument(Line& l, InlineEntry* e)
{
    std::int32_t w = 0, h = 0;
    SubDocument_size(l.flow, e->node, e->box, l.lineWidth, &w, &h);
    // The element's border (an inline frame's) goes around the document.
    RenderItem* border = nullptr;
    Rect edges{};
    ERR_TRY(SubDocument_borderBox(e->node, e->box, w, h, &border, &edges));
    std::int32_t across = edges.x0 + edges.x1;
    GfxTransform scale;
    bool scaled = false;
    if (w + across > room(l)) {
        if (lineUsed(l) && e->retries < Embedded_maxTries) {
            LayoutBox_free(border);
            InlineCursor_unget(l.cursor, e);
            return Layout_lineFull;
        }
        if (l.flow->reflow != 0) {
            Layout_scaleToFit(std::max(room(l) - across, 1), &w, &h, &scale);
            scaled = true;
            if (border != nullptr)
                border->box = Rect{0, 0, w + across, h + edges.y0 + edges.y1};
        }
    }
    Rect rect{0, 0, w, h};
    Umo_Page* record = nullptr;
    ErrorNumber err = SubDocument_record(l.flow, e->node, &rect, scaled ? &scale : nullptr, &record);
    RenderItem* item = nullptr;
    if (err == Err_none)
        err = SubDocument_placeholder(e->node, w, h, record, &item);
    if (err != Err_none) {
        LayoutBox_free(border);
        return err;
    }
    // The placeholder sits inside the border; the record follows it.
    item->box = Rect{edges.x0, edges.y0, edges.x0 + w, edges.y0 + h};
    ERR_TRY(placeItem(l, item, w + across, l.direction, border));
    if (record != nullptr)
        record->rect = Rect{item->dx + item->box.x0, item->dy + item->box.y0, item->dx + item->box.x1,
                            item->dy + item->box.y1};
    l.placed = true;
    l.atStart = false;
    return Err_none;
}

// A path node in the line: its fill and stroke items at the current
// position, the stroke sharing the fill's offset.
ErrorNumber placeInlinePath(Line& l, InlineEntry* e)
{
    RenderItem* stroke = nullptr;
    RenderItem* fill = nullptr;
    ERR_TRY(PathItems_make(l.flow, e->node, e->box, &stroke, &fill));
    RenderItem* lead = fill != nullptr ? fill : stroke;
    if (lead == nullptr)
        return Err_none;
    std::int32_t w = lead->box.x1 - lead->box.x0;
    if (w > room(l) && lineUsed(l) && e->retries < Embedded_maxTries) {
        LayoutBox_free(fill);
        LayoutBox_free(stroke);
        InlineCursor_unget(l.cursor, e);
        return Layout_lineFull;
    }
    RenderItem* other = lead == fill ? stroke : nullptr;
    ErrorNumber r = placeItem(l, lead, w, l.direction);
    if (r != Err_none) {
        LayoutBox_free(other);
        return r;
    }
    lead->dx -= lead->box.x0;
    if (other != nullptr) {
        other->dx = lead->dx;
        other->dy = lead->dy;
        ItemList_append(l.list, other);
    }
    l.placed = true;
    l.atStart = false;
    return Err_none;
}

// An inline fixed box of an Office document (a group with engine property
// 139 that would otherwise end the line): its content is built as
// fixed-layout boxes standing on the baseline, as wide as the box says.
// It waits for the next line when something is on this one and it is wider
// than the room left; in reflow mode a box wider than the room is scaled
// down to it. A box taller than a page is dropped.
//
// Given by a position style node, the box is the rest of the style node's
// group: the width and height style nodes after it give its size, and the
// cursor goes on after the group.
ErrorNumber placeInlineFixed(Line& l, InlineEntry* e)
{
    std::int32_t width = 0, height = 0;
    Umo_Node* scope = nullptr;
    if (Umo_Node_getType(e->node) == Umo_Node_style) {
        scope = Umo_Node_parentLink(e->node);
        for (;;) {
            InlineEntry next;
            ERR_TRY(InlineCursor_next(l.cursor, &next));
            if (next.node == nullptr)
                break;
            const Umo_PropertyValue* p = Umo_Node_getType(next.node) == Umo_Node_style &&
                                                 Umo_Node_parentLink(next.node) == scope
                                             ? Umo_Node_propertyPayload(next.node)
                                             : nullptr;
            if (p == nullptr || (p->id != UmoProp_width && p->id != UmoProp_height && p->id != UmoProp_left &&
                                 p->id != UmoProp_top)) {
                InlineCursor_unget(l.cursor, &next);
                break;
            }
            bool length = p->type == UmoType_length || p->type == UmoType_inches;
            if (p->id == UmoProp_width && length)
                width = std::max(static_cast<std::int32_t>(p->data[0]), 0);
            else if (p->id == UmoProp_height && length)
                height = std::max(static_cast<std::int32_t>(p->data[0]), 0);
        }
    } else {
        if (LayoutBox_getLength(e->box, UmoProp_width, &width) == 0 || width < 0)
            width = 0;
        if (LayoutBox_getLength(e->box, UmoProp_height, &height) == 0 || height < 0)
            height = 0;
    }
    if (scope != nullptr && (l.flow->height <= 0 || height <= l.flow->height) && lineUsed(l) &&
        width > room(l) && e->retries < InlineCursor_maxRetries) {
        InlineCursor_unget(l.cursor, e);
        return Layout_lineFull;
    }
    if (scope != nullptr) {
        // The rest of the group belongs to the box (its floats too).
        Umo_Node* saved = l.cursor->scope;
        l.cursor->scope = scope;
        ErrorNumber skipped = Err_none;
        for (;;) {
            InlineEntry rest;
            skipped = InlineCursor_next(l.cursor, &rest);
            if (skipped != Err_none || rest.node == nullptr)
                break;
        }
        if (l.cursor->floatRead < l.cursor->read)
            l.cursor->floatRead = l.cursor->read;
        l.cursor->scope = saved;
        ERR_TRY(skipped);
    }
    if (l.flow->height > 0 && height > l.flow->height)
        return Err_none;
    flushRun(l);
    std::int32_t left = room(l);
    if (scope == nullptr && lineUsed(l) && width > left && e->retries < InlineCursor_maxRetries) {
        InlineCursor_unget(l.cursor, e);
        return Layout_lineFull;
    }
    ItemList* list = ItemList_create();
    if (list == nullptr)
        return Err_outOfMemory;
    bool rtl = l.direction == UmoKw_rtl;
    bool scaled = l.flow->reflow != 0 && width > left && left > 0;
    std::int32_t taken = scaled ? left : width;
    std::int32_t x = rtl ? lineEnd(l) - taken : lineX(l);
    Rect bounds;
    LayoutRect_setEmpty(&bounds);
    ErrorNumber r = scope != nullptr
                        ? Layout_buildBoxesFrom(l.flow, scope, Umo_Node_nextLink(e->node), e->box, x, -height, 1, list,
                                                &bounds)
                        : Layout_buildBoxes(l.flow, e->node, e->box, x, -height, 1, list, &bounds);
    if (r == Err_none && scaled) {
        GfxTransform m{static_cast<std::int32_t>((static_cast<std::int64_t>(left) << 16) / width), 0, 0,
                       static_cast<std::int32_t>((static_cast<std::int64_t>(left) << 16) / width), 0, 0};
        RectPoint origin{x, 0};
        r = ItemList_transform(l.context->engine, list, &origin, &m);
    }
    if (r == Err_none && ItemList_isClipMode(list) == 0) {
        list->current = list->first;
        ItemList_flatten(list);
        ItemList_appendFlat(l.list, list);
    } else if (r == Err_none) {
        // Clip levels stay out of a line: what they hold is drawn unclipped.
        for (ItemLayer* layer = list->first; layer != nullptr; layer = layer->next) {
            while (RenderItem* item = layer->first) {
                layer->first = item->next;
                item->next = nullptr;
                if (item->cls == &ClipItem_class)
                    LayoutBox_free(item);
                else
                    ItemList_append(l.list, item);
            }
            layer->tail = &layer->first;
        }
    }
    ItemList_freeItems(list);
    ItemList_free(list);
    ERR_TRY(r);
    if (rtl)
        lineEnd(l) -= taken;
    else
        lineX(l) += taken;
    l.placed = true;
    l.atStart = false;
    return Err_none;
}

// A picture of an element (an img) is a box of its own: its margins,
// borders and paddings lie around it in the line, its background and
// borders are drawn behind it, its bottom margin edge stands where the
// picture alone would, and a relatively positioned one is drawn shifted by
// its offsets while its place in the line stays (a hidden box keeps it for
// the line's measure).
ErrorNumber placePicture(Line& l, InlineEntry* c, Umo_Node* group, LayoutBox* box)
{
    EdgeSet margins{}, borders{}, paddings{};
    (void)LayoutBox_getEdges(box, &margins, &borders, &paddings, l.bandWidth);
    const std::int32_t before = margins.left + borders.left + paddings.left;
    const std::int32_t after = margins.right + borders.right + paddings.right;
    const std::int32_t below = margins.bottom + borders.bottom + paddings.bottom;
    std::int32_t shiftX = 0, shiftY = 0;
    if (LayoutBox_getPosition(box) == UmoKw_relative) {
        PositionedEdges edges{};
        PositionedEdges_read(box, l.bandWidth, 0, &edges);
        shiftX = edges.hasLeft ? edges.left : edges.hasRight ? -edges.right : 0;
        shiftY = edges.hasTop ? -edges.top : edges.hasBottom ? edges.bottom : 0;
    }
    const bool framed = borders.left > 0 || borders.top > 0 || borders.right > 0 || borders.bottom > 0 ||
                        paddings.left > 0 || paddings.top > 0 || paddings.right > 0 || paddings.bottom > 0 ||
                        LayoutBox_getColour(box, UmoProp_backgroundColor, 0).a != 0;
    if (!framed && before == 0 && after == 0 && below == 0 && shiftX == 0 && shiftY == 0)
        return ImageItem_placeInline(l.context, l.cursor, c);
    LayoutContext* context = l.context;
    ERR_TRY(ItemList_selectLayer(context->items, 0));
    const ItemMark mark = ItemList_mark(context->items);
    const std::int32_t start = context->block.linePosition;
    context->block.linePosition += before;
    context->block.lineEnd -= after;
    ErrorNumber r = ImageItem_placeInline(context, l.cursor, c);
    context->block.lineEnd += after;
    RenderItem* picture = mark.after != nullptr ? mark.after->next : ItemList_firstItem(context->items);
    if (context->block.linePosition == start + before || picture == nullptr) {
        context->block.linePosition = start;  // not placed
        return r;
    }
    context->block.linePosition += after;
    picture->dy += below;
    const Rect frame{picture->dx + picture->box.x0 - borders.left - paddings.left,
                     picture->dy + picture->box.y0 - borders.bottom - paddings.bottom,
                     picture->dx + picture->box.x1 + borders.right + paddings.right,
                     picture->dy + picture->box.y1 + borders.top + paddings.top};
    RenderItem* back = nullptr;
    if (framed)
        ERR_TRY(Layout_makeBoxItem(l.flow, group, box, &frame, 0, &back));
    if (back != nullptr)
        ItemList_insertAt(context->items, &mark, back);
    if (shiftX == 0 && shiftY == 0)
        return r;
    auto* place = LayoutItem_new<BoxItem>(&BoxItem_class);
    if (place == nullptr)
        return Err_outOfMemory;
    place->header.box = Rect{frame.x0, frame.y0 - margins.bottom, frame.x1, frame.y1 + margins.top};
    place->header.flags |= ItemFlag_hidden;
    ItemList_append(context->items, &place->header);
    for (RenderItem* it : {back, picture}) {
        if (it == nullptr)
            continue;
        it->dx += shiftX;
        it->dy += shiftY;
        it->flags |= ItemFlag_unmeasured;
    }
    return r;
}

}  // namespace

ErrorNumber Layout_objectGroup(LineFill* line, InlineEntry* entry, int* consumed)
{
    Line& l = *line;
    Umo_Node* group = entry->node;
    LayoutBox* box = entry->box;
    Umo_Node* first = Umo_Node_firstChildLink(group);
    if (first == nullptr) {
        // An empty object: a box of its width and height, when both are given.
        *consumed = 1;
        std::int32_t w = 0, h = 0;
        if (LayoutBox_getLengthOf(box, UmoProp_width, &w, l.lineWidth) == 0 ||
            LayoutBox_getLengthOf(box, UmoProp_height, &h, l.lineWidth) == 0 || w <= 0 || h <= 0)
            return Err_none;
        if (w > room(l) && lineUsed(l) && entry->retries < Embedded_maxTries) {
            InlineCursor_unget(l.cursor, entry);
            *consumed = 0;
            return Layout_lineFull;
        }
        RenderItem* item = nullptr;
        Rect rect{0, 0, w, h};
        ERR_TRY(Layout_makeBoxItem(l.flow, group, box, &rect, 0, &item));
        if (item == nullptr) {
            advance(l, w);
        } else {
            InlineItem_alignVertically(l.context, box, item);
            ERR_TRY(placeItem(l, item, w, l.direction));
        }
        l.placed = true;
        l.atStart = false;
        return Err_none;
    }
    bool document = false;
    for (Umo_Node* n = first; n != nullptr && !document; n = Umo_Node_nextLink(n))
        document = Umo_Node_isSubDocument(n);
    std::int32_t startX = lineX(l), startEnd = lineEnd(l);
    bool any = false, full = false, drawn = false;
    Rect drawBox{};
    std::int32_t index = 0;
    for (Umo_Node* child = first; child != nullptr; child = Umo_Node_nextLink(child), ++index) {
        if (index < entry->offset)
            continue;  // placed on an earlier line
        std::uint32_t type = Umo_Node_getType(child);
        if (document && type != Umo_Node_subDocument)
            continue;  // an object showing a document shows only that
        InlineEntry c = *entry;
        c.node = child;
        c.offset = 0;
        c.edgeEnd = 0;
        if (any)
            c.retries = Embedded_maxTries;  // the rest of a placed object follows it
        std::int32_t before = lineX(l), beforeEnd = lineEnd(l);
        ErrorNumber r = Err_none;
        if (type == Umo_Node_subDocument) {
            flushRun(l);
            r = placeSubDocument(l, &c);
        } else if (type == Umo_Node_image || type == Umo_Node_reference) {
            r = placeObject(l, [&] { return placePicture(l, &c, group, box); });
        } else if (type == Umo_Node_group) {
            LayoutBox* childBox = nullptr;
            ErrorNumber made = LayoutBox_create(l.flow->document, &childBox, box, child);
            if (made == Err_layoutNotElement)
                continue;
            ERR_TRY(made);
            std::uint32_t display = LayoutBox_getKeyword(childBox, UmoProp_display);
            LayoutBox_release(childBox);
            if (display == 175)
                break;  // a form control ends what the object shows
            Umo_Node* path = Umo_Node_firstChildLink(child);
            if (path == nullptr || Umo_Node_getType(path) != Umo_Node_path)
                continue;  // parameters and fallback content
            if (!drawn) {
                // The drawings of an object share one box of its width and
                // height over what it placed, from where it starts.
                std::int32_t w = 0, h = 0;
                if (LayoutBox_getLengthOf(box, UmoProp_width, &w, l.lineWidth) == 0 ||
                    LayoutBox_getLengthOf(box, UmoProp_height, &h, l.lineWidth) == 0 || w <= 0 || h <= 0)
                    continue;
                RenderItem probe{};
                probe.box = Rect{0, 0, w, h};
                InlineItem_alignVertically(l.context, box, &probe);
                // A right-to-left line places the object before its end.
                std::int32_t x0 = l.direction == UmoKw_rtl ? startEnd - w : startX;
                drawBox = Rect{x0, probe.dy, x0 + w, probe.dy + h};
                drawn = true;
            }
            RenderItem* placed = nullptr;
            ERR_TRY(Layout_drawingIntoBox(l.flow, box, child, path, &drawBox, 0, l.list, &placed));
            continue;
        } else {
            continue;  // fallback content beside the object's own picture
        }
        bool moved = lineX(l) != before || lineEnd(l) != beforeEnd;
        if (moved) {
            any = true;
            l.placed = true;
            l.atStart = false;
        }
        if (r == Layout_lineFull) {
            if (!moved) {
                // Not placed: the object goes on from this child on the next line.
                InlineEntry back = *entry;
                back.offset = index;
                InlineCursor_unget(l.cursor, &back);
                *consumed = any || entry->retries >= Embedded_maxTries ? 1 : 0;
                return Layout_lineFull;
            }
            full = true;  // placed, overflowing: the line ends after it
            continue;
        }
        ERR_TRY(r);
    }
    *consumed = 1;
    return full ? Layout_lineFull : Err_none;
}

namespace {

bool isBreakElement(const LayoutBox* box)
{
    std::uint32_t brk = LayoutBox_getKeyword(box, UmoProp_engine112);
    return brk >= 178 && brk <= 184;
}

// Places an inline fixed box of the line's entry. Layout_lineFull when the
// line has no room for it: it waits for the next line, unless it has been
// tried there already, when it is given up (consumed) so it cannot stall
// the flow.
ErrorNumber placeFixedEntry(Line& l, InlineEntry* e, int* consumed)
{
    std::int32_t retries = e->retries;
    endWord(l);
    ErrorNumber r = placeInlineFixed(l, e);
    if (r != Layout_lineFull || retries >= InlineCursor_maxRetries)
        *consumed = 1;
    return r;
}

// The white-space in force for an entry: "nowrap" wraps as "normal" in a
// table cell whose width is a length (its column was measured so).
std::uint32_t whiteSpaceOf(const Line& l, const LayoutBox* box)
{
    std::uint32_t ws = LayoutBox_getKeyword(box, UmoProp_whiteSpace);
    if (ws == UmoKw_nowrap && (l.context->flags & ContextFlag_fixedWidthCell) != 0)
        return UmoKw_normal;
    return ws;
}

// Whether an entry stays out of the line together with its whole subtree:
// outside reflow mode, a group anchored otherwise than in the line (engine
// property 139 other than "inline": a drawing that text wraps around, run
// over or kept clear of, placed by the document's anchored-object pass)
// or anchored as a text frame (engine property 135). Reflowed pages have
// no room to wrap around such a drawing: it stays in the line there.
bool skippedWithSubtree(const Line& l, const InlineEntry& e)
{
    if (l.flow->reflow != 0 || Umo_Node_getType(e.node) != Umo_Node_group)
        return false;
    std::uint32_t placement = LayoutBox_getKeyword(e.box, UmoProp_engine139);
    return (placement != 0 && placement != UmoKw_inline) || LayoutBox_getKeyword(e.box, UmoProp_engine135) != 0;
}

// Whether an entry is a picture of an Office document anchored in the line
// (engine property 139 "inline" on an inline group with a width and a
// height of its own): the group is one box of that size, standing on the
// baseline, its content built inside it. Without a size of its own the
// group's content flows in the line as any inline content does.
[[gnu::noinline]] bool inlinePicture(const InlineEntry& e)
{
    std::int32_t w = 0, h = 0;
    return Umo_Node_getType(e.node) == Umo_Node_group && LayoutBox_getKeyword(e.box, UmoProp_engine139) == UmoKw_inline &&
           LayoutBox_isBlockLevel(e.box) == 0 && LayoutBox_getPosition(e.box) != UmoKw_absolute &&
           LayoutBox_getLength(e.box, UmoProp_width, &w) != 0 && LayoutBox_getLength(e.box, UmoProp_height, &h) != 0;
}

ErrorNumber fill(Line& l, int* consumed)
{
    for (;;) {
        InlineEntry e;
        ERR_TRY(InlineCursor_next(l.cursor, &e));
        if (e.node == nullptr)
            return Layout_lineEnded;
        if (skippedWithSubtree(l, e)) {
            ERR_TRY(InlineCursor_skipSubtree(l.cursor, e.node));
            *consumed = 1;
            continue;
        }
        if (inlinePicture(e)) {
            // It takes its room in the line like a character; its content
            // is built with it and not met again.
            ErrorNumber r = placeFixedEntry(l, &e, consumed);
            if (r == Layout_lineFull)
                return Err_none;
            ERR_TRY(r);
            ERR_TRY(InlineCursor_skipSubtree(l.cursor, e.node));
            continue;
        }
        std::uint32_t type = Umo_Node_getType(e.node);
        if (type == Umo_Node_group) {
            bool outOfLine = LayoutBox_isBlockLevel(e.box) != 0 || LayoutBox_getPosition(e.box) == UmoKw_absolute;
            if (outOfLine && LayoutBox_getKeyword(e.box, UmoProp_engine139) != 0) {
                ErrorNumber r = placeFixedEntry(l, &e, consumed);
                if (r == Layout_lineFull)
                    return Err_none;
                ERR_TRY(r);
                continue;
            }
            if (outOfLine || isBreakElement(e.box) || Layout_isFixedGroup(e.node, e.box)) {
                InlineCursor_unget(l.cursor, &e);
                return isBreakElement(e.box) && LayoutBox_isBlockLevel(e.box) == 0 ? Layout_forcedBreak
                                                                                      : Layout_lineEnded;
            }
        } else if (Layout_isPositionedStyleNode(e.node)) {
            if (LayoutBox_getKeyword(e.box, UmoProp_engine139) == 0) {
                // The rest of the group is a positioned box: block layout takes it.
                InlineCursor_unget(l.cursor, &e);
                return Layout_lineEnded;
            }
            // An inline fixed box of an Office document.
            ErrorNumber r = placeFixedEntry(l, &e, consumed);
            if (r == Layout_lineFull)
                return Err_none;
            ERR_TRY(r);
            continue;
        }
        ErrorNumber r = Line_placeItem(l.flow, l.cursor, l.start, l.bandWidth, &e, l.lineWidth, &l.atStart,
                                       &l.tabPending, whiteSpaceOf(l, e.box), consumed);
        if (r == Layout_lineFull)
            return Err_none;
        ERR_TRY(r);
    }
}

ErrorNumber placeEntry(Line& l, InlineEntry& e, std::uint32_t whiteSpace, int* consumed)
{
    std::uint32_t type = Umo_Node_getType(e.node);
    // Pictures, controls and embedded content stand between words; the
    // edges of inline elements do not.
    if (type != Umo_Node_text &&
        (type != Umo_Node_group || LayoutBox_getKeyword(e.box, UmoProp_display) != UmoKw_inline))
        endWord(l);
    if (type == Umo_Node_group) {
        std::uint32_t display = LayoutBox_getKeyword(e.box, UmoProp_display);
        if (display == LayoutKw_objectGroup || display == 174) {
            int placedAny = 0;
            ErrorNumber r = Layout_objectGroup(&l, &e, &placedAny);
            if (placedAny != 0)
                *consumed = 1;
            return r;
        }
        *consumed = 1;
        if (display == 175) {
            std::int32_t x = lineX(l), end = lineEnd(l);
            ErrorNumber r =
                placeObject(l, [&] { return FormItem_place(l.context, l.cursor, &e, &e, l.lineWidth, 0); });
            if (lineX(l) != x || lineEnd(l) != end) {
                l.placed = true;
                l.atStart = false;
            }
            if (r == Err_layoutFull)
                return Layout_lineFull;
            if (r != Err_none && r != Err_layoutNoItem)
                return r;
        } else if (display == UmoKw_inline && InlineEdges_has(e.box) != 0) {
            // The start or end of an inline element's content: its
            // margin, border and padding on that side take room.
            RenderItem* spacer = nullptr;
            std::int32_t w = 0;
            ERR_TRY(InlineEdges_spacer(e.node, e.box, e.edgeEnd, l.bandWidth, &spacer, &w));
            if (spacer != nullptr) {
                std::uint32_t dir = LayoutBox_getKeyword(e.box, UmoProp_direction);
                bool sameDirection = (dir == UmoKw_rtl) == (l.direction == UmoKw_rtl);
                std::int32_t x = lineX(l), end = lineEnd(l), roomBefore = room(l);
                ERR_TRY(placeItem(l, spacer, w, dir));
                ERR_TRY(InlineFragments_add(&l.fragments, spacer, e.node, e.box));
                if (e.edgeEnd == 0 && sameDirection)
                    noteStartEdge(l, e, spacer, x, end, roomBefore);
                else
                    l.placed = true;  // an end edge completes its element
            }
        }
        return Err_none;
    }
    if (type == Umo_Node_text) {
        // Text given a width narrower than the line ends there: the line's
        // end is pulled in (and stays so for the rest of the line).
        std::int64_t end = static_cast<std::int64_t>(l.start) + std::max(l.lineWidth, 0);
        if (end < lineEnd(l))
            lineEnd(l) = static_cast<std::int32_t>(end);
        std::int32_t before = e.offset;
        ErrorNumber r = Line_placeText(l, &e, whiteSpace);
        if (e.offset != before)
            *consumed = 1;
        if (static_cast<std::uint32_t>(e.offset) < l.lastTotal)
            InlineCursor_unget(l.cursor, &e);
        // A run measured without area ends the line as a full one does.
        return r == Layout_nothing ? Layout_lineFull : r;
    }
    if (type == Umo_Node_image || type == Umo_Node_reference) {
        std::int32_t x = lineX(l), end = lineEnd(l);
        std::int32_t retries = e.retries;
        ErrorNumber r = placeObject(l, [&] { return ImageItem_placeInline(l.context, l.cursor, &e); });
        bool moved = lineX(l) != x || lineEnd(l) != end;
        if (moved) {
            l.placed = true;
            l.atStart = false;
        }
        if (r == Err_layoutFull) {
            if (moved || retries >= InlineCursor_maxRetries)
                *consumed = 1;
            return Layout_lineFull;
        }
        *consumed = 1;
        return r;
    }
    if (type == Umo_Node_subDocument || type == Umo_Node_path) {
        flushRun(l);
        std::int32_t before = lineX(l);
        std::int32_t retries = e.retries;
        ErrorNumber r = type == Umo_Node_path ? placeInlinePath(l, &e) : placeSubDocument(l, &e);
        if (r == Layout_lineFull) {
            if (lineX(l) != before || retries >= Embedded_maxTries)
                *consumed = 1;
            return Layout_lineFull;
        }
        *consumed = 1;
        return r;
    }
    if (type == Umo_Node_sheet) {
        // A sheet sits on the line as one object from the line position,
        // hanging below the line's top.
        flushRun(l);
        ERR_TRY(SheetLayout_layout(l.context, e.node));
        l.placed = true;
        l.atStart = false;
        *consumed = 1;
        return Err_none;
    }
    // Raw and graphic items (and style nodes) show nothing outside
    // fixed-layout content.
    *consumed = 1;
    return Err_none;
}

}  // namespace

ErrorNumber Line_placeItem(LayoutFlow* flow, InlineCursor* cursor, std::int32_t x, std::int32_t bandWidth,
                           InlineEntry* entry, std::int32_t width, bool* atLineStart, bool* tabPending,
                           std::uint32_t whiteSpace, int* consumed)
{
    if (flow == nullptr || flow->line == nullptr)
        return Layout_nothing;
    // The arguments are the line's: what the entry's placing reads and
    // updates of them goes back to the caller.
    Line& l = *flow->line;
    l.cursor = cursor;
    l.start = x;
    l.bandWidth = bandWidth;
    l.lineWidth = width;
    l.atStart = *atLineStart;
    l.tabPending = *tabPending;
    ErrorNumber r = placeEntry(l, *entry, whiteSpace, consumed);
    if (!l.atStart)
        l.wrapStart = false;  // something shows before what follows
    *atLineStart = l.atStart;
    *tabPending = l.tabPending;
    return r;
}

namespace {

// Starts the line l on flow: items go to list, placed between x and
// x + width; the line becomes the flow's (the one being filled stays
// outer, a fixed box's text frame filling its lines inside it).
void beginLine(Line& l, LayoutFlow* flow, InlineCursor* cursor, ItemList* list, std::int32_t x, std::int32_t width,
               std::int32_t bandWidth, std::uint32_t direction)
{
    LayoutContext* context = flow->context;
    l.flow = flow;
    l.context = context;
    l.cursor = cursor;
    l.list = list;
    l.start = x;
    l.lineWidth = width;
    l.bandWidth = bandWidth;
    l.direction = direction == UmoKw_rtl ? UmoKw_rtl : UmoKw_ltr;
    l.atStart = true;
    l.wrapStart = cursor != nullptr && cursor->wrapped;
    l.wholeWord = false;
    l.joinedTail = false;
    l.backTo = TextPlace{};
    l.stopAt = TextPlace{};
    l.pageItems = context->items;
    context->items = list;  // image and form-control items go to the line
    context->block.linePosition = x;
    context->block.lineEnd = x + width;
    l.blockWidth = context->fullLineWidth;
    context->fullLineWidth = width;
    l.outer = flow->line;
    flow->line = &l;
}

// Ends the line l with the result r of filling it: start edges left
// waiting at the end of a full line go back to the cursor, a pending run
// of the other direction is moved into place and the inline elements'
// backgrounds are made. The first error.
ErrorNumber endLine(Line& l, ErrorNumber r)
{
    l.flow->line = l.outer;
    l.context->fullLineWidth = l.blockWidth;
    // A line break or block-level content ends the words before it.
    if ((r == Layout_lineEnded || r == Layout_forcedBreak) && l.cursor != nullptr)
        l.cursor->caseBefore = 0;
    // Filling ends without error where the line is full: its text goes on.
    if (l.cursor != nullptr)
        l.cursor->wrapped = r == Err_none;
    if (r == Err_none)
        moveTrailingEdges(l);
    flushRun(l);
    ErrorNumber finished = InlineFragments_finish(&l.fragments, l.flow, l.list, l.bandWidth);
    InlineFragments_free(&l.fragments);
    if (finished != Err_none && (r == Err_none || r == Layout_lineEnded || r == Layout_forcedBreak))
        r = finished;
    l.context->items = l.pageItems;
    if (l.run != nullptr) {
        ItemList_freeItems(l.run);
        ItemList_free(l.run);
        l.run = nullptr;
    }
    return r;
}

}  // namespace

ErrorNumber Line_fill(LayoutFlow* flow, InlineCursor* cursor, ItemList* line, std::int32_t x, std::int32_t width,
                      std::int32_t bandWidth, std::uint32_t direction, const LayoutBox*, int* consumed)
{
    Line l{};
    *consumed = 0;
    beginLine(l, flow, cursor, line, x, width, bandWidth, direction);
    ErrorNumber r = fill(l, consumed);
    const TextPlace back = l.backTo;
    if (r != Err_none || back.node == nullptr || cursor == nullptr || cursor->markRead < 0)
        return endLine(l, r);
    // Text that did not fit went on from the words at the line's end: the
    // line is filled again from its start (where the caller marked the
    // cursor) up to where those words start, and they go to the next line.
    ERR_TRY(endLine(l, r));
    ItemList_freeItems(line);
    InlineCursor_restore(cursor);
    Line again{};
    *consumed = 0;
    beginLine(again, flow, cursor, line, x, width, bandWidth, direction);
    again.stopAt = back;
    return endLine(again, fill(again, consumed));
}

ErrorNumber Line_open(LayoutFlow* flow, InlineCursor* cursor, ItemList* line, std::int32_t x, std::int32_t width,
                      std::int32_t bandWidth, std::uint32_t direction)
{
    auto* l = static_cast<Line*>(Heap_alloc(sizeof(Line)));
    if (l == nullptr)
        return Err_outOfMemory;
    new (l) Line{};
    beginLine(*l, flow, cursor, line, x, width, bandWidth, direction);
    return Err_none;
}

ErrorNumber Line_close(LayoutFlow* flow, ErrorNumber result)
{
    if (flow == nullptr || flow->line == nullptr)
        return result;
    Line* l = flow->line;
    ErrorNumber r = endLine(*l, result);
    l->~Line();
    Heap_free(l);
    return r;
}
