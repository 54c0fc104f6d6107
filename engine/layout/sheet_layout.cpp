// Sheet grid layout: column and row geometry, merged ranges, free space
// beside cells, cell alignment, the cells' text, the fills and borders
// gathered into a sheet-grid item, and the sheet records' release.
#include "engine/layout/sheet_layout.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <sched.h>

#include "engine/document/node.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/text_style.h"
#include "engine/render/renderer.h"
#include "graphics/fixed_math.h"
#include "graphics/transform.h"
#include "platform/heap.h"

namespace {

// Turns a sheet model into display items, with SheetLayout_layoutSheet running the steps over one
// shared SheetLayoutState. start must come first, as it opens the fonts and sums the column
// positions that the later steps read. After it come fills, the cells' text, borders and makeItem,
// which hands the gathered records to one grid item, and freeState releases what was not handed
// on. A sheet with a row source instead gets an item that keeps its own copy of the geometry and
// makes text in blocks of rows when they are drawn, costed or walked. Rows are stored downwards
// from 0 while items have y upwards, so row positions are negated.
constexpr std::int32_t unboundedLeft = -0x20000000;
// Both bounds lie well inside the 32-bit range, so a cell width can be added to the left one
// without overflow.
constexpr std::int32_t unboundedRight = 0x1FFFFFFF;
// Kept free on each side of a cell's text, so a bounded cell of 3494 or less has no room for text.
constexpr std::int32_t textInset = 1747;
constexpr std::int32_t lineUnit = 1638;
constexpr std::int32_t slantUnit = 819;
constexpr std::uint32_t doubleStyle = 6;
// End code 2 for both ends of a line: 2 | 2 << 2.
constexpr std::uint32_t squareEnds = 10;

// One set of values serves the horizontal alignment, the vertical alignment and the white space of
// a format. They are compared with the stored fields directly, so the numbers must agree with
// those in the model.
enum : std::uint32_t {
    Align_bottom = 43,
    Align_center = 45,
    Align_justify = 79,
    Align_left = 85,
    Align_middle = 97,
    Align_nowrap = 103,
    Align_right = 116,
    Align_top = 145,
    Align_centreAcross = 168,
    Align_leftInternal = 169,
    Align_general = 193,
};

// Sums are made in 64 bits and brought back here, so an oversized sheet sticks at the limit
// instead of wrapping round.
std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// May be null: a sheet can come without a book, and the callers have a fallback for that.
const SheetBook* bookOf(const SheetLayoutState* s)
{
    return s->sheet->book;
}

// The cells laid out now: one made row's, or the sheet's.
const SheetCell* cellsOf(const SheetLayoutState* s, std::uint32_t* count)
{
    // makeBlock points cells at one made row at a time. A cell index is therefore valid only for
    // the array in use at that moment.
    if (s->cells != nullptr) {
        *count = s->cellCount;
        return s->cells;
    }
    *count = s->sheet->cellCount;
    return s->sheet->cells;
}

// A made text item goes to the chain being made, or to the context's list.
void emitItem(SheetLayoutState* s, RenderItem* item)
{
    // The chain is kept through the address of its last next pointer, so the first item needs no
    // special case. A layout that makes a chain has no context, and the list below must not be
    // reached then.
    if (s->tail != nullptr) {
        *s->tail = item;
        s->tail = &item->next;
        return;
    }
    ItemList_append(s->context->items, item);
}

ItemColour paletteColour(const SheetLayoutState* s, std::uint32_t index)
{
    const SheetBook* book = bookOf(s);
    if (book == nullptr)
        return ItemColour_make(0, 0, 0);
    // An index beyond the palette takes entry 0, and a sheet without a book is drawn in black.
    return book->palette[index >= SheetPalette_size ? 0 : index];
}

const SheetFormat* formatOf(const SheetLayoutState* s, std::uint32_t index)
{
    // Static, so that its address can be returned for a sheet without formats. An index out of
    // range takes format 0 of the book instead.
    static const SheetFormat plain{0, Align_general, Align_bottom, 0, 0, 0};
    const SheetBook* book = bookOf(s);
    if (book == nullptr || book->formatCount == 0)
        return &plain;
    return &book->formats[index < book->formatCount ? index : 0];
}

std::int32_t columnX(const SheetLayoutState* s, std::int32_t column)
{
    // The column count itself is allowed and gives the right edge of the last column. With left 10
    // and widths 100, 200, 300, column 2 starts at 310 and column 3, the end, is at 610.
    column = std::clamp(column, 0, s->sheet->columnCount);
    if (s->columnLefts != nullptr)
        return sat(static_cast<std::int64_t>(s->left) + s->columnLefts[column]);
    // The slow way, for a state whose table of column starts has not been made.
    std::int64_t x = s->left;
    for (std::int32_t c = 0; c < column; ++c)
        x += s->sheet->columnWidths[c];
    return sat(x);
}

std::int32_t rowTop(const SheetLayoutState* s, std::int32_t row)
{
    // rowTops holds one value more than there are rows; the last one is the bottom of the grid.
    row = std::clamp(row, 0, s->sheet->rowCount);
    return s->sheet->rowTops[row];
}

std::int32_t mirror(const SheetLayoutState* s, std::int32_t x)
{
    // mirrorWidth is the grid's width plus twice its left edge, so the two edges change places.
    // With left 100 and width 1000 it is 1200, and 100 becomes 1100.
    return s->sheet->rtl != 0 ? sat(static_cast<std::int64_t>(s->mirrorWidth) - x) : x;
}

// The style of a font of the book, or of the first one, or null.
TextStyleEntry* styleOf(const SheetLayoutState* s, std::int32_t font)
{
    const SheetBook* book = bookOf(s);
    if (book == nullptr || book->fontCount == 0 || s->styles == nullptr)
        return nullptr;
    // A negative or too large font number means font 0. The slot found may still be null when that
    // font could not be opened.
    std::uint32_t i = font >= 0 && static_cast<std::uint32_t>(font) < book->fontCount ? static_cast<std::uint32_t>(font)
                                                                                        : 0;
    return s->styles[i];
}

ErrorNumber makeStyles(SheetLayoutState* s, LayoutCache* cache)
{
    const SheetBook* book = bookOf(s);
    if (book == nullptr || book->fontCount == 0)
        return Err_none;
    // Zeroed and as long as the book's fonts, with the same numbering. A failure part of the way
    // leaves null slots, which releaseStyles skips.
    s->styles = static_cast<TextStyleEntry**>(Heap_calloc(book->fontCount, sizeof(TextStyleEntry*)));
    if (s->styles == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < book->fontCount; ++i) {
        const SheetFont& f = book->fonts[i];
        TextStyle style{};
        style.fontFlags = (f.bold != 0 ? 6u : 3u) | (f.italic != 0 ? 1u << 8 : 0u);
        style.runFlags = RunFlag_kerning;
        // A font without a size is taken as size 10, in 16.16.
        style.size = f.size > 0 ? f.size : 10 * 0x10000;
        style.decoration = TextDecoration{1, 0, 1};
        ErrorNumber e = FontCache_open(s->context->engine, cache, f.family, style.fontFlags, &style.instance);
        // Running out of memory ends the layout, while another failure costs only this font: cells
        // that use it show no text.
        if (e == Err_outOfMemory)
            return e;
        if (e != Err_none || style.instance == nullptr)
            continue;  // a missing font leaves its slot empty
        ERR_TRY(TextStyleCache_intern(cache, &style, &s->styles[i]));
    }
    return Err_none;
}

// Needs the book still alive, since the number of slots is the book's font count.
void releaseStyles(SheetLayoutState* s)
{
    const SheetBook* book = bookOf(s);
    if (s->styles == nullptr)
        return;
    for (std::uint32_t i = 0; book != nullptr && i < book->fontCount; ++i)
        if (s->styles[i] != nullptr)
            TextStyleCache_unref(&s->styles[i]->font);
    Heap_free(s->styles);
    s->styles = nullptr;
}

// Measures text as a text item of the style does; *boxOut (may be null)
// gets the measured box.
ErrorNumber measure(const TextStyleEntry* style, const char16_t* text, std::uint32_t length, std::int32_t maxWidth,
                    std::uint32_t* fit, std::int32_t* width, std::int32_t* boxOut = nullptr)
{
    std::int32_t box[4] = {0, 0, 0, 0};
    std::uint32_t n = 0;
    const TextFont& f = style->font;
    // Measures with the font, size and spacing that the text item will point to, so a width found
    // here is the width of the drawn line.
    ERR_TRY(FontEngine_measureText(f.instance, f.size, f.flags, f.decoration, maxWidth, text, length,
                                   f.letterSpacing, f.wordSpacing, &n, box));
    if (fit != nullptr)
        *fit = n;
    *width = box[2] - box[0];
    if (boxOut != nullptr)
        std::copy(box, box + 4, boxOut);
    return Err_none;
}

ErrorNumber start(SheetLayoutState* s)
{
    LayoutCache* cache = static_cast<LayoutCache*>(s->context->layoutCache);
    // A cache found through the document is stored in the context, so the next layout with that
    // context does not look it up again.
    if (cache == nullptr && s->context->document != nullptr)
        cache = LayoutCache_get(s->context->document);
    if (cache == nullptr)
        return Err_outOfMemory;
    s->context->layoutCache = cache;
    s->engine = s->context->engine;
    ERR_TRY(makeStyles(s, cache));
    // The width of an average digit.
    std::int32_t run = 0;
    const SheetBook* book = bookOf(s);
    if (book != nullptr) {
        // Ten digits in the default format's font. When that font has no style, run stays 0 and
        // SheetLayout_charWidthOf returns its fixed value.
        const SheetFormat* f = formatOf(s, book->defaultFormat < book->formatCount ? book->defaultFormat : 0);
        if (const TextStyleEntry* st = styleOf(s, f->font); st != nullptr)
            ERR_TRY(measure(st, u"0123456789", 10, 0x7FFFFFFF, nullptr, &run));
    }
    s->charWidth = SheetLayout_charWidthOf(run);
    s->left = s->context->block.linePosition;
    // Where each column starts: every cell asks for its edges.
    s->columnLefts = static_cast<std::int64_t*>(
        Heap_alloc((static_cast<std::size_t>(s->sheet->columnCount) + 1) * sizeof(std::int64_t)));
    if (s->columnLefts == nullptr)
        return Err_outOfMemory;
    // The running sum is 64 bits wide. Each column stores the sum before its own width, and one
    // further entry holds the total, which is the right edge of the last column.
    std::int64_t width = 0;
    for (std::int32_t c = 0; c < s->sheet->columnCount; ++c) {
        s->columnLefts[c] = width;
        width += s->sheet->columnWidths[c];
    }
    s->columnLefts[s->sheet->columnCount] = width;
    s->width = sat(width);
    // The last entry of rowTops is the depth of the whole grid. bottom is the same value in item
    // coordinates, where y runs upwards.
    s->height = s->sheet->rowCount > 0 ? s->sheet->rowTops[s->sheet->rowCount] : 0;
    s->bottom = -s->height;
    s->rowOrder = true;
    // Stops at the first cell whose row is less than the one before it. SheetLayout_overflow
    // depends on the result: a false true would make it miss neighbours.
    for (std::uint32_t i = 1; i < s->sheet->cellCount && s->rowOrder; ++i)
        s->rowOrder = s->sheet->cells[i - 1].row <= s->sheet->cells[i].row;
    if (s->sheet->rtl != 0)
        s->mirrorWidth = sat(static_cast<std::int64_t>(s->width) + 2 * static_cast<std::int64_t>(s->left));
    return Err_none;
}

// The text span (from the cell's left edge) and clip span of a cell.
struct Alignment {
    // Centring across cells is folded into Align_center here, so the value may differ from the
    // format's.
    std::uint32_t align;
    bool wraps;
    std::int32_t width;
    // from and to say where the text is placed and may be unbounded; the clip values say how much
    // of it stays visible. All four are relative to the cell's left edge.
    std::int32_t from, to;
    std::int32_t clipLeft, clipRight;
};

Alignment alignment(const SheetLayoutState* s, std::uint32_t index)
{
    std::uint32_t count = 0;
    const SheetCell& cell = cellsOf(s, &count)[index];
    const SheetFormat* f = formatOf(s, cell.format);
    Alignment a{};
    a.align = f->textAlign == Align_centreAcross ? Align_center : f->textAlign;
    a.wraps = f->whiteSpace != Align_nowrap;
    Rect r;
    SheetLayout_cellRect(s, &cell, &r);
    a.width = r.x1 - r.x0;
    bool merged = cell.mergeRow >= 0 && cell.mergeColumn >= 0;
    // Indented or wrapping text never uses the space of its neighbours. General alignment still
    // leaves the right side open, so layoutCell makes one line of each paragraph and cuts it at
    // the cell's edge.
    if (f->indent != 0 || a.wraps) {
        a.from = 0;
        a.to = a.align == Align_general ? unboundedRight : a.width;
        a.clipLeft = 0;
        a.clipRight = a.width;
        return a;
    }
    switch (a.align) {
    case Align_center:
        // The two unbounded ends add up to -1, so from + to is the cell's width less one and half
        // of it is the cell's middle. With width 1000 that is 999 / 2 = 499.
        a.from = a.width + unboundedLeft;
        a.to = unboundedRight;
        break;
    case Align_right:
        a.from = unboundedLeft;
        a.to = a.width;
        break;
    case Align_justify:
        a.from = 0;
        a.to = a.width;
        break;
    default:
        a.from = 0;
        a.to = unboundedRight;
    }
    a.clipLeft = 0;
    a.clipRight = a.width;
    // A merged cell keeps to its own rectangle however empty its neighbours are.
    if (!merged) {
        std::int32_t leftFree = 0, rightFree = 0;
        SheetLayout_overflow(s, index, &leftFree, &rightFree);
        if (s->sheet->rtl != 0)
            std::swap(leftFree, rightFree);
        // Only left, right and centred text may run on into free cells. The other alignments keep
        // the clip at the cell's width.
        if (a.align == Align_left) {
            a.clipRight = sat(static_cast<std::int64_t>(a.width) + rightFree);
        } else if (a.align == Align_right) {
            // Free space to the left is a positive amount, while the clip span counts from the
            // cell's left edge, hence the sign.
            a.clipLeft = -leftFree;
        } else if (a.align == Align_center) {
            a.clipLeft = -leftFree;
            a.clipRight = sat(static_cast<std::int64_t>(a.width) + rightFree);
        }
    }
    return a;
}

struct Line {
    // An offset into the text that was broken, and a length that leaves out the space or newline
    // ending the line.
    std::uint32_t start, length;
    std::int32_t width;
    Rect box;      // the measured box of the whole line, when measured
    bool measured;
};

// Breaks the text into lines at spaces (and newlines) within maxWidth
// (0x7FFFFFFF: one line a paragraph).
ErrorNumber breakLines(const TextStyleEntry* style, const char16_t* text, std::uint32_t length, std::int32_t maxWidth,
                       Line* lines, std::uint32_t capacity, std::uint32_t* count)
{
    *count = 0;
    std::uint32_t pos = 0;
    // Text beyond the capacity is dropped without an error. A newline at the very end adds no
    // empty line, but one inside the text does.
    while (pos < length && *count < capacity) {
        std::uint32_t end = pos;
        while (end < length && text[end] != u'\n')
            ++end;
        std::uint32_t n = end - pos;
        std::uint32_t fit = n;
        std::int32_t w = 0;
        std::int32_t box[4] = {0, 0, 0, 0};
        ERR_TRY(measure(style, text + pos, n, maxWidth, &fit, &w, box));
        // Steps over the newline. At the end of the text this lands one past the length, which
        // ends the loop.
        std::uint32_t next = end + 1;
        // A line that fits whole keeps its measure for its text item.
        bool measured = fit >= n;
        // The search starts at the first character that did not fit, so a word ending exactly at
        // the limit stays whole. For "hello world" with 7 characters fitting it goes back to the
        // space at 5, giving "hello" and then "world" from 6.
        if (fit < n) {
            std::uint32_t k = pos + fit;
            while (k > pos && text[k] != u' ')
                --k;
            if (k > pos) {
                n = k - pos;
                next = k + 1;
            } else {
                // A word wider than the line is split where it stops fitting. At least one
                // character is taken, or the loop would never move on.
                n = std::max<std::uint32_t>(fit, 1);
                next = pos + n;
            }
            // The first measure was of a limited run, so the shortened line is measured again for
            // its width. measured stays false, and the text item later measures its own box.
            ERR_TRY(measure(style, text + pos, n, 0x7FFFFFFF, nullptr, &w));
        }
        // The box is shifted to start at x 0. For a shortened line it still describes the earlier
        // run, so it may be read only when measured is set.
        lines[(*count)++] = Line{pos, n, w, Rect{0, box[1], box[2] - box[0], box[3]}, measured};
        pos = next;
    }
    return Err_none;
}

// A text item of a cell's line. The characters are the sheet's own, which
// lives with its node as long as the items laid out from it, so the item
// borrows them. A line measured whole keeps that measure.
ErrorNumber textItem(TextStyleEntry* style, const char16_t* text, const Line& line, ItemColour colour,
                     Umo_Node* node, RenderItem** out)
{
    *out = nullptr;
    auto* item = LayoutItem_new<TextItem>(&TextItem_class);
    if (item == nullptr)
        return Err_outOfMemory;
    // The item points into the shared style, so it takes a use of it. This is done, and the flag
    // set, before the measuring that can fail, so the item is in the same state on each way out.
    style->uses.fetch_add(1);
    item->header.flags |= ItemFlag_sharedStyle;
    item->header.node = node;
    item->font = &style->font;
    item->text = text + line.start;
    item->length = line.length;
    item->colour = colour;
    if (line.measured) {
        item->header.box = line.box;
    } else if (ErrorNumber e = TextItem_measure(item); e != Err_none) {
        LayoutBox_free(&item->header);
        return e;
    }
    *out = &item->header;
    return Err_none;
}

// What a number too wide for its cell shows (items borrow their characters).
constexpr char16_t hashes[] = u"###";

ErrorNumber layoutCell(SheetLayoutState* s, std::uint32_t index)
{
    std::uint32_t cellCount = 0;
    const SheetCell& cell = cellsOf(s, &cellCount)[index];
    // A blank cell makes no item, but its fills and borders come from other records and are drawn
    // all the same.
    if (cell.kind == SheetCell_blank || cell.length == 0 || cell.text == nullptr)
        return Err_none;
    const SheetFormat* f = formatOf(s, cell.format);
    TextStyleEntry* style = styleOf(s, f->font);
    if (style == nullptr)
        return Err_none;
    Rect cr;
    SheetLayout_cellRect(s, &cell, &cr);
    Alignment a = alignment(s, index);
    // The text rectangle: the span, narrowed on both sides.
    bool leftBounded = a.from > unboundedLeft + 0x10000000;
    // The right bound is tested exactly, the left one with a margin of 0x10000000, because centred
    // text has the cell's width added to its unbounded left.
    bool rightBounded = a.to < unboundedRight;
    std::int64_t x0 = static_cast<std::int64_t>(cr.x0) + a.from + textInset;
    std::int64_t x1 = static_cast<std::int64_t>(cr.x0) + a.to - textInset;
    // The insets have used up the whole cell.
    if (leftBounded && rightBounded && x1 <= x0)
        return Err_none;
    std::int32_t indent = f->indent;
    // The width limits the text only when it wraps and both sides are bounded. Otherwise the limit
    // is the largest value and lines end at newlines alone.
    std::int32_t maxWidth = leftBounded && rightBounded && a.wraps ? sat(x1 - x0 - indent) : 0x7FFFFFFF;
    if (maxWidth <= 0)
        return Err_none;
    const SheetBook* book = bookOf(s);
    // The same rule as in styleOf, so the colour comes from the font that the style was made from.
    std::uint32_t fontIndex =
        book != nullptr && f->font >= 0 && static_cast<std::uint32_t>(f->font) < book->fontCount ? f->font : 0;
    ItemColour colour = book != nullptr && book->fontCount > 0 ? paletteColour(s, book->fonts[fontIndex].colour)
                                                               : ItemColour_make(0, 0, 0);
    // Lines past the 64th are not drawn, which lets the array live on the stack.
    constexpr std::uint32_t maxLines = 64;
    Line lines[maxLines];
    std::uint32_t count = 0;
    const char16_t* text = cell.text;
    bool hashed = false;
    if (cell.kind == SheetCell_number) {
        // A number never runs into its neighbours nor onto a second line:
        // one that does not fit its cell shows "###" in its middle instead
        // (fewer "#" when three do not fit).
        const std::int64_t room = static_cast<std::int64_t>(cr.x1) - cr.x0 - 2 * textInset - indent;
        // Room for one line and no width limit: this pass only learns the number's full width. A
        // result shorter than the cell's text means that the number holds a newline, which also
        // counts as not fitting.
        ERR_TRY(breakLines(style, text, cell.length, 0x7FFFFFFF, lines, 1, &count));
        if (count == 1 && (lines[0].length < cell.length || lines[0].width > room)) {
            std::int32_t hash = 0;
            ERR_TRY(measure(style, hashes, 1, 0x7FFFFFFF, nullptr, &hash));
            // With a room of 5000 and a "#" of 1800, two fit. With a room of 1500 none does, and
            // the cell stays empty.
            const std::int64_t fit = hash > 0 && room > 0 ? std::min<std::int64_t>(room / hash, 3) : 0;
            if (fit == 0)
                return Err_none;
            // The width is a multiple of one "#", good enough for placing. The line is left
            // unmeasured, so the item takes its own box from the real characters.
            lines[0] = Line{0, static_cast<std::uint32_t>(fit), static_cast<std::int32_t>(fit * hash), Rect{}, false};
            text = hashes;
            hashed = true;
        } else {
            // The number fits, so it is broken again with the cell's own limit and the full number
            // of lines.
            ERR_TRY(breakLines(style, text, cell.length, maxWidth, lines, maxLines, &count));
        }
    } else {
        ERR_TRY(breakLines(style, text, cell.length, maxWidth, lines, maxLines, &count));
    }
    std::int32_t ascent = 0, descent = 0;
    ERR_TRY(FontEngine_getMetrics(style->font.instance, style->font.size, &ascent, &descent));
    // Brought to a negative value whichever sign the font gives, so the height below is a true
    // sum: ascent 900 and descent -300 make 1200.
    if (descent > 0)
        descent = -descent;
    std::int32_t lineHeight = ascent - descent;
    std::int64_t textHeight = static_cast<std::int64_t>(lineHeight) * count;
    std::int64_t freeHeight = static_cast<std::int64_t>(cr.y1 - cr.y0) - textHeight;
    std::int32_t down = 0;
    // down is the distance from the cell's top to the text. One line of 1200 in a cell of 3000
    // leaves 1800: 900 for the middle, 1800 for the bottom and 0 for the top. Text taller than its
    // cell starts at the top and runs out below.
    if (freeHeight > 0) {
        std::uint32_t v = f->verticalAlign;
        if (v == Align_center || v == Align_middle)
            down = static_cast<std::int32_t>(freeHeight / 2);
        else if (v != Align_justify && v != Align_top)
            down = static_cast<std::int32_t>(freeHeight);
    }
    // Only the sides are bounded. The vertical limits are half the 32-bit range, far beyond a
    // usual sheet, so this rectangle does not cut lines at the cell's top or bottom.
    Rect clip{sat(static_cast<std::int64_t>(cr.x0) + a.clipLeft), INT32_MIN / 2,
              sat(static_cast<std::int64_t>(cr.x0) + a.clipRight), INT32_MAX / 2};
    // Mirroring the sheet also turns the slant round.
    std::int32_t angle = f->angle;
    if (s->sheet->rtl != 0)
        angle = -angle;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Line& l = lines[i];
        RenderItem* item = nullptr;
        // Until emitItem the item belongs to this loop, so each way out before that must free it.
        ERR_TRY(textItem(style, text, l, colour, s->node, &item));
        std::int64_t x;
        if (a.align == Align_center && !(leftBounded && rightBounded)) {
            // Centred on the middle of the span (a span unbounded on both
            // sides is centred on the cell).
            x = cr.x0 + (static_cast<std::int64_t>(a.from) + a.to) / 2 - l.width / 2;
        } else if (leftBounded && rightBounded) {
            // The indent narrows the room from the left whatever the alignment, so right-aligned
            // text still ends at x1 and centred text moves by half the indent.
            std::int64_t room = x1 - x0 - indent;
            x = x0 + indent;
            if (a.align == Align_right)
                x = x0 + indent + room - l.width;
            else if (a.align == Align_center)
                x = x0 + indent + (room - l.width) / 2;
        } else if (leftBounded) {
            x = a.align == Align_center ? (x0 + x1) / 2 - l.width / 2 : x0 + indent;
        } else {
            // Bounded on the right only: the text ends at the inset and grows to the left.
            x = x1 - l.width;
        }
        // Replaces the place found above, so the marks sit in the middle of the cell whatever its
        // alignment.
        if (hashed)
            x = cr.x0 + (static_cast<std::int64_t>(cr.x1) - cr.x0 - l.width) / 2;
        // y runs upwards, so each further line is one line height less. The ascent takes the
        // position from the top of the line to its baseline.
        std::int32_t baseline = sat(static_cast<std::int64_t>(cr.y1) - down - ascent - static_cast<std::int64_t>(lineHeight) * i);
        item->dx = sat(x);
        item->dy = baseline;
        // Turned text is placed by its own rule and skips the cut in the branch below, so it may
        // run out of its cell.
        if (angle != 0) {
            // Rotated text runs from the cell's lower left corner (upper left
            // for a negative angle), shifted by the cell's slant, and moved
            // right by what its letters reach left of their baseline (their
            // ascent turned up, their descent turned down), so that turned
            // text starts inside its cell.
            GfxTransform t;
            GfxTransform_setIdentity(&t);
            GfxTransform_rotate(&t, angle * 0x10000);
            const std::int64_t reach =
                (static_cast<std::int64_t>(angle > 0 ? ascent : descent) * FixedMath_sinDeg(angle)) >> 16;
            // reach is never negative: at 90 degrees it is the whole ascent, and at -90 the
            // negative descent times a negative sine. Half the cell's slant is added to it.
            item->dx = sat(static_cast<std::int64_t>(cr.x0) + textInset +
                           SheetLayout_rotationShift(cr.y1 - cr.y0, angle) / 2 + reach);
            item->dy = angle > 0 ? sat(static_cast<std::int64_t>(cr.y0) - descent) : cr.y1 - ascent;
            ErrorNumber e = LayoutBox_setTransform(s->engine, item, &t);
            if (e != Err_none) {
                LayoutBox_free(item);
                return e;
            }
        } else if (item->dx + static_cast<std::int64_t>(item->box.x0) < clip.x0 ||
                   item->dx + static_cast<std::int64_t>(item->box.x1) > clip.x1 ||
                   item->box.x0 >= item->box.x1) {
            // Text outside the clip span is cut (text inside it stays whole).
            int remaining = 0;
            ErrorNumber e = TextItem_cutToRect(item, &clip, &remaining);
            // Text cut away completely is no error: the item is freed and the next line follows.
            if (e != Err_none || remaining == 0) {
                LayoutBox_free(item);
                ERR_TRY(e);
                continue;
            }
        }
        // Mirrored last, after placing and cutting were done in unmirrored coordinates. The box's
        // width is taken off because dx is the left side: with mirrorWidth 10000, dx 1000 and
        // width 3000 the item moves to 6000 and ends at 9000.
        if (s->sheet->rtl != 0)
            item->dx = sat(static_cast<std::int64_t>(s->mirrorWidth) - item->dx - (item->box.x1 - item->box.x0));
        emitItem(s, item);
    }
    return Err_none;
}

ErrorNumber fills(SheetLayoutState* s)
{
    const Sheet* sheet = s->sheet;
    // Made even for a sheet without fills. On a failure here or later the record stays in the
    // state, where freeState finds it.
    s->fills = static_cast<SheetFillRecord*>(Heap_calloc(1, sizeof(SheetFillRecord)));
    if (s->fills == nullptr)
        return Err_outOfMemory;
    if (sheet->fillCount == 0)
        return Err_none;
    s->fills->fills = static_cast<SheetFill*>(Heap_calloc(sheet->fillCount, sizeof(SheetFill)));
    if (s->fills->fills == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < sheet->fillCount; ++i) {
        const SheetFillRange& f = sheet->fills[i];
        Rect r;
        SheetLayout_rangeRect(s, f.range.row1, f.range.column1, f.range.row2, f.range.column2, &r);
        std::int32_t h = r.y1 - r.y0;
        // Slanted cells keep their lower edge and move the upper one: the right corner by the
        // shift for angleTop, the left one by that for angleBottom. With both angles 0 the shape
        // is a plain rectangle.
        std::int32_t top = SheetLayout_rotationShift(h, f.angleTop);
        std::int32_t bottom = SheetLayout_rotationShift(h, f.angleBottom);
        // The count rises with each shape, so it never takes in an entry that has not been
        // reached.
        SheetFill& out = s->fills->fills[s->fills->count++];
        const std::int32_t xs[4] = {r.x0, r.x1, sat(static_cast<std::int64_t>(r.x1) + top),
                                    sat(static_cast<std::int64_t>(r.x0) + bottom)};
        const std::int32_t ys[4] = {r.y0, r.y0, r.y1, r.y1};
        for (int k = 0; k < 4; ++k) {
            // Each corner is mirrored by itself, which keeps the slant right but reverses the
            // direction round the shape.
            out.x[k] = mirror(s, xs[k]);
            out.y[k] = ys[k];
        }
        out.colour = paletteColour(s, f.colour);
        // A pattern is not drawn as such: from 2 on its colour is mixed with the fill's.
        if (f.pattern >= 2)
            out.colour = SheetLayout_blend(out.colour, paletteColour(s, f.patternColour));
    }
    return Err_none;
}

ErrorNumber borders(SheetLayoutState* s)
{
    const Sheet* sheet = s->sheet;
    s->lines = static_cast<SheetLineRecord*>(Heap_calloc(1, sizeof(SheetLineRecord)));
    if (s->lines == nullptr)
        return Err_outOfMemory;
    SheetLineRecord* l = s->lines;
    if (sheet->hBorderCount > 0) {
        l->h = static_cast<SheetHLine*>(Heap_calloc(sheet->hBorderCount, sizeof(SheetHLine)));
        if (l->h == nullptr)
            return Err_outOfMemory;
    }
    if (sheet->vBorderCount > 0) {
        // A vertical border becomes either a straight or a slanted line, so each array has room
        // for all of them.
        l->v = static_cast<SheetVLine*>(Heap_calloc(sheet->vBorderCount, sizeof(SheetVLine)));
        l->s = static_cast<SheetSLine*>(Heap_calloc(sheet->vBorderCount, sizeof(SheetSLine)));
        if (l->v == nullptr || l->s == nullptr)
            return Err_outOfMemory;
    }
    for (std::uint32_t i = 0; i < sheet->hBorderCount; ++i) {
        // Lets other threads run once in 128 borders, which keeps a long sheet from holding the
        // processor.
        if (i % 128 == 127)
            sched_yield();
        const SheetBorder& b = sheet->hBorders[i];
        // Style 0 draws nothing, so the line count may end up below the border count.
        if (b.style == 0)
            continue;
        std::int32_t x0 = columnX(s, b.from);
        // to is the last column covered, so the line ends at the start of the one after it.
        std::int32_t x1 = columnX(s, b.to + 1);
        // The slant needs the height of the row below the edge, and the bottom edge of the grid
        // has no such row.
        if (b.angle != 0 && b.edge < sheet->rowCount) {
            // The top edge of a row of slanted cells moves with the slant.
            std::int32_t shift = SheetLayout_rotationShift(rowTop(s, b.edge + 1) - rowTop(s, b.edge), b.angle);
            x0 = sat(static_cast<std::int64_t>(x0) + shift);
            x1 = sat(static_cast<std::int64_t>(x1) + shift);
        }
        SheetHLine& h = l->h[l->hCount++];
        h.colour = paletteColour(s, b.colour);
        h.x0 = mirror(s, x0);
        h.x1 = mirror(s, x1);
        h.y = -rowTop(s, b.edge);
        // A double line gets twice the unit because SheetLine_halfWidth takes a quarter of it:
        // 3276 / 4 = 819 to each side, 1638 in all, which is split into two lines and a gap of 546
        // each.
        h.width = b.style == doubleStyle ? 2 * lineUnit : lineUnit;
        h.flags = squareEnds | (b.style & 0xFFFu) << 4;
    }
    // Borders in row order give lines down the sheet, which a render of a
    // few rows need not walk whole.
    l->hOrdered = 1;
    // Checked on the finished lines and not assumed from the model, since the render's search
    // would lose lines if the order were wrong. Equal positions are allowed.
    for (std::uint32_t i = 0; i < l->hCount; ++i) {
        l->hWidest = std::max(l->hWidest, l->h[i].width);
        if (i > 0 && l->h[i].y > l->h[i - 1].y)
            l->hOrdered = 0;
    }
    for (std::uint32_t i = 0; i < sheet->vBorderCount; ++i) {
        if (i % 256 == 255)
            sched_yield();
        const SheetBorder& b = sheet->vBorders[i];
        if (b.style == 0)
            continue;
        // Here edge is a column, and from and to are rows, the last one included.
        std::int32_t x = columnX(s, b.edge);
        std::int32_t top = -rowTop(s, b.from);
        std::int32_t bottom = -rowTop(s, b.to + 1);
        if (b.angle != 0) {
            SheetSLine& sl = l->s[l->sCount++];
            sl.colour = paletteColour(s, b.colour);
            sl.x0 = mirror(s, x);
            sl.y0 = bottom;
            // The lower end stays on the column's edge and the upper end moves by the slant over
            // the full height of the border. Mirroring comes after the shift, so the slant is
            // mirrored with it.
            sl.x1 = mirror(s, sat(static_cast<std::int64_t>(x) + SheetLayout_rotationShift(top - bottom, b.angle)));
            sl.y1 = top;
            sl.width = b.style == doubleStyle ? 2 * slantUnit : slantUnit;
            sl.style = b.style;
            continue;
        }
        SheetVLine& v = l->v[l->vCount++];
        v.colour = paletteColour(s, b.colour);
        v.x = mirror(s, x);
        v.y0 = top;
        v.y1 = bottom;
        v.width = b.style == doubleStyle ? 2 * lineUnit : lineUnit;
        v.flags = squareEnds | (b.style & 0xFFFu) << 4;
    }
    return Err_none;
}

// Hands the fills and lines to a new item. Whatever happens after that, the state's pointers are
// cleared, or freeState would free the records a second time.
ErrorNumber makeItem(SheetLayoutState* s)
{
    auto* item = LayoutItem_new<SheetGridItem>(&SheetGridItem_class);
    if (item == nullptr)
        return Err_outOfMemory;
    item->fills = s->fills;
    item->lines = s->lines;
    item->header.node = s->node;
    // Must come before the box is read below for the line position.
    ErrorNumber e = LayoutItem_bounds(s->context->engine, &item->header);
    if (e != Err_none) {
        // The records go with the item.
        LayoutBox_free(&item->header);
        s->fills = nullptr;
        s->lines = nullptr;
        return e;
    }
    s->fills = nullptr;
    s->lines = nullptr;
    ItemList* list = s->context->items;
    // Just below the flow's layer, so the cells' text is drawn over it.
    e = ItemList_isClipMode(list) == 0 ? ItemList_selectLayer(list, -1) : Err_none;
    if (e != Err_none) {
        LayoutBox_free(&item->header);
        return e;
    }
    // The list holds the item from here on, so a failure to go back to the layer is returned
    // without freeing it.
    ItemList_append(list, &item->header);
    // Back to the flow's layer, or the items appended after this one would also land below it.
    if (ItemList_isClipMode(list) == 0)
        e = ItemList_selectLayer(list, 0);
    // A grid with nothing to draw still takes the sheet's width.
    const Rect& box = item->header.box;
    s->context->block.linePosition =
        box.x0 <= box.x1 ? box.x1 : sat(static_cast<std::int64_t>(s->left) + s->width);
    return e;
}

// ---------------------------------------------------------------------------
// Rows made on demand

}  // namespace

// A block of rows: its text items, once made, and the cells they show.
struct SheetRowBlock {
    // The items borrow their characters from rows, so they must be freed before those.
    RenderItem* first;
    SheetRowCells* rows;  // SheetRows_perBlock, owned once made
    // Set only when the whole block has succeeded. It tells a block without text, where first is
    // null too, from one not made yet.
    std::uint32_t made;
};

// Lives in memory from the heap, but the mutex needs construction: makeCellsItem builds it in
// place and freeCellsState runs the destructor before freeing the memory.
struct SheetCellsState {
    std::mutex lock;                 // one maker at a time; held while the made items are drawn
    SheetLayoutState layout;         // the sheet's geometry and styles (its own references), no context
    std::uint32_t styleCount;        // of layout.styles: freeing the item reads nothing of the sheet
    std::uint32_t blockCount;
    SheetRowBlock* blocks;           // owned
    std::uint32_t madeRows;
};

namespace {

// The unit in which rows are made and kept. A sheet of 100 rows has four blocks, the last with 4
// rows.
constexpr std::int32_t SheetRows_perBlock = 32;

// Leaves the block as if it had never been made, so a block that failed can be tried again at the
// next draw.
void freeBlock(SheetRowBlock* block)
{
    LayoutItem_freeChain(block->first);
    block->first = nullptr;
    if (block->rows != nullptr)
        for (std::int32_t k = 0; k < SheetRows_perBlock; ++k)
            SheetRowCells_free(&block->rows[k]);
    Heap_free(block->rows);
    block->rows = nullptr;
    block->made = 0;
}

// Also used on a state built only in part, so each array is tested before it is walked. The style
// count is the state's own, because the book may be gone by now.
void freeCellsState(SheetCellsState* st)
{
    if (st == nullptr)
        return;
    for (std::uint32_t b = 0; st->blocks != nullptr && b < st->blockCount; ++b)
        freeBlock(&st->blocks[b]);
    Heap_free(st->blocks);
    for (std::uint32_t i = 0; st->layout.styles != nullptr && i < st->styleCount; ++i)
        if (st->layout.styles[i] != nullptr)
            TextStyleCache_unref(&st->layout.styles[i]->font);
    Heap_free(st->layout.styles);
    Heap_free(st->layout.columnLefts);
    st->~SheetCellsState();
    Heap_free(st);
}

// Makes the text items of block b's rows, unless made; nothing stays of a
// block that fails.
ErrorNumber makeBlock(SheetCellsState* st, std::uint32_t b)
{
    // The caller holds the state's lock, as blocks and madeRows are changed without further
    // protection.
    SheetRowBlock& block = st->blocks[b];
    if (block.made != 0)
        return Err_none;
    const Sheet* sheet = st->layout.sheet;
    block.rows = static_cast<SheetRowCells*>(Heap_calloc(SheetRows_perBlock, sizeof(SheetRowCells)));
    if (block.rows == nullptr)
        return Err_outOfMemory;
    // A working copy: the chain's tail and the current row change in it, while the arrays it
    // points to stay the item's and are not freed here.
    SheetLayoutState s = st->layout;
    s.tail = &block.first;
    // layoutCell sees the cells of one row at a time, so they are in row order by nature.
    s.rowOrder = true;
    ErrorNumber e = Err_none;
    std::uint32_t rows = 0;
    for (std::int32_t k = 0; e == Err_none && k < SheetRows_perBlock; ++k) {
        const std::int64_t row = static_cast<std::int64_t>(b) * SheetRows_perBlock + k;
        if (row >= sheet->rowCount)
            break;
        ++rows;
        SheetRowCells& made = block.rows[k];
        // The made cells stay in the block after layout, since the text items point into their
        // characters.
        e = sheet->source.cls->makeRow(sheet->source.data, static_cast<std::int32_t>(row), &made);
        if (e != Err_none || made.count == 0)
            continue;
        s.cells = made.cells;
        s.cellCount = made.count;
        for (std::uint32_t i = 0; e == Err_none && i < made.count; ++i)
            e = layoutCell(&s, i);
    }
    // Rows already laid out in this block are thrown away too, so a block is either complete or
    // empty.
    if (e != Err_none) {
        freeBlock(&block);
        return e;
    }
    block.made = 1;
    st->madeRows += rows;
    return Err_none;
}

// The blocks to draw for the rows that local (the item's own coordinates;
// null: all) reaches, in order: one block more on each side for text
// running over a row's edge, and the blocks of merged ranges that open above
// and reach down into them. *count of them in out (capacity: blockCount).
void blocksFor(const SheetCellsState* st, const Rect* local, std::uint32_t* out, std::uint32_t* count)
{
    const Sheet* sheet = st->layout.sheet;
    *count = 0;
    if (st->blockCount == 0)
        return;
    std::int32_t r0 = 0, r1 = sheet->rowCount - 1;
    if (local != nullptr) {
        // Rows run down from 0: row r spans -rowTops[r + 1] to -rowTops[r].
        const std::int32_t* tops = sheet->rowTops;
        // Negated in 64 bits, as the lowest 32-bit value has no positive counterpart.
        const std::int64_t down0 = -static_cast<std::int64_t>(local->y1);  // the top of what is seen
        const std::int64_t down1 = -static_cast<std::int64_t>(local->y0);
        // The first row whose bottom reaches the top of the view. With tops 0, 100, 200, 300 and a
        // view from 150 to 250 down, the bottoms 100, 200, 300 give row 1; below, the last row
        // starting at or before 250 is row 2.
        r0 = static_cast<std::int32_t>(std::lower_bound(tops + 1, tops + sheet->rowCount + 1, down0,
                                                        [](std::int32_t t, std::int64_t v) { return t < v; }) -
                                       (tops + 1));
        r1 = static_cast<std::int32_t>(std::upper_bound(tops, tops + sheet->rowCount, down1,
                                                        [](std::int64_t v, std::int32_t t) { return v < t; }) -
                                       tops) - 1;
        // A view wholly outside the grid still ends on its first or last row, so the indexes stay
        // valid.
        r0 = std::clamp(r0, 0, sheet->rowCount - 1);
        r1 = std::clamp(r1, r0, sheet->rowCount - 1);
    }
    std::uint32_t b0 = static_cast<std::uint32_t>(r0 / SheetRows_perBlock);
    std::uint32_t b1 = static_cast<std::uint32_t>(r1 / SheetRows_perBlock);
    b0 = b0 > 0 ? b0 - 1 : 0;
    b1 = std::min(b1 + 1, st->blockCount - 1);
    for (std::uint32_t i = 0; i < sheet->mergeCount; ++i) {
        const SheetRange& m = sheet->merges[i];
        // Wanted are ranges that start above the first visible row and reach at least down to it.
        // Their text belongs to the row they open in, which may be many blocks away.
        if (m.row1 >= r0 || m.row2 < r0 || m.row1 < 0)
            continue;
        const auto b = static_cast<std::uint32_t>(m.row1 / SheetRows_perBlock);
        // Blocks from b0 on are added below anyway, and several ranges can open in one block.
        // Leaving out both kinds of repeat keeps the list within blockCount.
        if (b < b0 && std::find(out, out + *count, b) == out + *count)
            out[(*count)++] = b;
    }
    // The blocks found so far are all before b0, so sorting them and then adding the run puts the
    // whole list in order.
    std::sort(out, out + *count);
    for (std::uint32_t b = b0; b <= b1; ++b)
        out[(*count)++] = b;
}

// The item's placing (its transform, then its offset) before transform;
// *local gets visible in the item's own coordinates, false when only all
// rows will do (no visible rectangle, or a transform on the item).
bool placing(const RenderItem* item, const Rect* visible, const GfxTransform* transform, GfxTransform* m,
             Rect* local)
{
    GfxTransform_setIdentity(m);
    if (item->transform != nullptr)
        *m = *item->transform;
    m->tx = sat(static_cast<std::int64_t>(m->tx) + item->dx);
    m->ty = sat(static_cast<std::int64_t>(m->ty) + item->dy);
    if (transform != nullptr)
        GfxTransform_concat(m, transform);
    // The matrix is complete even when this returns false, but local is left as it was. The caller
    // must then pass no rectangle on.
    if (visible == nullptr || item->transform != nullptr)
        return false;
    *local = Rect{sat(static_cast<std::int64_t>(visible->x0) - item->dx),
                  sat(static_cast<std::int64_t>(visible->y0) - item->dy),
                  sat(static_cast<std::int64_t>(visible->x1) - item->dx),
                  sat(static_cast<std::int64_t>(visible->y1) - item->dy)};
    return true;
}

// Runs fn(block's first item, clip) over the made blocks that visible needs.
template <typename Fn>
ErrorNumber eachVisibleBlock(RenderItem* item, const Rect* visible, const GfxTransform* transform, Fn fn)
{
    // Nothing to run over when the state is gone or the sheet has no rows.
    SheetCellsState* st = reinterpret_cast<SheetCellsItem*>(item)->state;
    if (st == nullptr || st->blockCount == 0)
        return Err_none;
    GfxTransform m;
    Rect local{};
    const bool bounded = placing(item, visible, transform, &m, &local);
    auto* list = static_cast<std::uint32_t*>(Heap_alloc(std::size_t(st->blockCount) * sizeof(std::uint32_t)));
    if (list == nullptr)
        return Err_outOfMemory;
    // Held until fn has run for the last block, so no other thread makes a block meanwhile. The
    // mutex is not recursive: fn must not call back into a function of the same item that takes
    // it.
    std::lock_guard<std::mutex> hold(st->lock);
    std::uint32_t count = 0;
    blocksFor(st, bounded ? &local : nullptr, list, &count);
    ErrorNumber e = Err_none;
    for (std::uint32_t i = 0; e == Err_none && i < count; ++i) {
        // A block made here stays until the item is freed, so scrolling back does not make it
        // again.
        e = makeBlock(st, list[i]);
        if (e == Err_none && st->blocks[list[i]].first != nullptr)
            e = fn(st->blocks[list[i]].first, bounded ? &local : nullptr, &m);
    }
    Heap_free(list);
    return e;
}

ErrorNumber cellsRender(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                        const RenderTarget* target, const RenderSettings* settings, std::uint32_t* reducedQuality)
{
    // The clip is in the item's own coordinates, as are the block's text items, and the matrix
    // already holds the item's place.
    return eachVisibleBlock(item, visible, transform,
                            [&](RenderItem* first, const Rect* clip, const GfxTransform* m) {
                                return Renderer_renderList(ctx, first, clip, m, target, settings, reducedQuality);
                            });
}

ErrorNumber cellsCost(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                      const RenderTarget* target, const RenderSettings* settings, std::uint32_t* out)
{
    std::uint32_t sum = 0;
    // Estimating makes the visible blocks just as drawing does, so the first estimate may be the
    // slow call and the draw after it finds them ready.
    ErrorNumber e = eachVisibleBlock(item, visible, transform,
                                     [&](RenderItem* first, const Rect* clip, const GfxTransform* m) {
                                         std::uint32_t one = 0;
                                         ErrorNumber r =
                                             Renderer_estimateCost(ctx, first, clip, m, target, settings, &one);
                                         // Tests the room left before adding, so the sum stays at
                                         // the highest value instead of wrapping to a small one.
                                         sum = one > 0xFFFFFFFFu - sum ? 0xFFFFFFFFu : sum + one;
                                         return r;
                                     });
    *out = sum;
    return e;
}

// Uses the grid's stored size, so asking for the bounds makes no rows.
ErrorNumber cellsBounds(EngineContext*, RenderItem* item, Rect* out)
{
    const SheetCellsState* st = reinterpret_cast<SheetCellsItem*>(item)->state;
    if (st == nullptr) {
        *out = Rect{0, 0, 0, 0};
        return Err_none;
    }
    // The grid's rectangle: the rows' text keeps to it but where it runs
    // over the last column.
    const SheetLayoutState& s = st->layout;
    *out = Rect{s.left, s.bottom, sat(static_cast<std::int64_t>(s.left) + s.width), 0};
    return Err_none;
}

// Appends the item that makes the rows' text when they are shown.
ErrorNumber makeCellsItem(SheetLayoutState* s)
{
    const Sheet* sheet = s->sheet;
    auto* raw = static_cast<SheetCellsState*>(Heap_calloc(1, sizeof(SheetCellsState)));
    if (raw == nullptr)
        return Err_outOfMemory;
    SheetCellsState* st = new (raw) SheetCellsState{};
    // Takes the geometry over by value. The pointers that belong to the running layout are cleared
    // at once, since freeCellsState would otherwise free them on a failure below.
    st->layout = *s;
    st->layout.context = nullptr;
    st->layout.styles = nullptr;
    st->layout.columnLefts = nullptr;
    st->layout.fills = nullptr;
    st->layout.lines = nullptr;
    st->layout.tail = nullptr;
    // Rounded up, so a last block that is not full still counts: (100 + 31) / 32 = 4.
    st->blockCount = sheet->rowCount > 0
                         ? static_cast<std::uint32_t>((sheet->rowCount + SheetRows_perBlock - 1) / SheetRows_perBlock)
                         : 0;
    const SheetBook* book = bookOf(s);
    const std::size_t columns = static_cast<std::size_t>(sheet->columnCount) + 1;
    st->layout.columnLefts = static_cast<std::int64_t*>(Heap_alloc(columns * sizeof(std::int64_t)));
    if (st->blockCount > 0)
        st->blocks = static_cast<SheetRowBlock*>(Heap_calloc(st->blockCount, sizeof(SheetRowBlock)));
    if (s->styles != nullptr && book != nullptr) {
        st->layout.styles = static_cast<TextStyleEntry**>(Heap_calloc(book->fontCount, sizeof(TextStyleEntry*)));
        st->styleCount = st->layout.styles != nullptr ? book->fontCount : 0;
    }
    // The allocations are checked together, and a missing one sends the partly built state to
    // freeCellsState.
    if (st->layout.columnLefts == nullptr || (st->blockCount > 0 && st->blocks == nullptr) ||
        (s->styles != nullptr && book != nullptr && st->layout.styles == nullptr)) {
        freeCellsState(st);
        return Err_outOfMemory;
    }
    std::copy(s->columnLefts, s->columnLefts + columns, st->layout.columnLefts);
    // The item holds a use of each style for as long as it may make text.
    for (std::uint32_t i = 0; st->layout.styles != nullptr && i < book->fontCount; ++i) {
        // Copied in the book's order, null slots included, so font numbers mean the same in the
        // item as in the sheet.
        st->layout.styles[i] = s->styles[i];
        if (s->styles[i] != nullptr)
            s->styles[i]->uses.fetch_add(1);
    }
    auto* item = LayoutItem_new<SheetCellsItem>(&SheetCellsItem_class);
    if (item == nullptr) {
        freeCellsState(st);
        return Err_outOfMemory;
    }
    // From here the state goes with the item, so a failure below frees the item alone.
    item->state = st;
    item->header.node = s->node;
    ErrorNumber e = LayoutItem_bounds(s->engine, &item->header);
    if (e != Err_none) {
        LayoutBox_free(&item->header);
        return e;
    }
    ItemList_append(s->context->items, &item->header);
    return Err_none;
}

// Runs after success and failure alike. Records already handed to the grid item are null by now
// and are left alone.
void freeState(SheetLayoutState* s)
{
    releaseStyles(s);
    Heap_free(s->columnLefts);
    s->columnLefts = nullptr;
    SheetFillRecord_free(s->fills);
    SheetLineRecord_free(s->lines);
    s->fills = nullptr;
    s->lines = nullptr;
}

}  // namespace

void SheetModel_free(Sheet* sheet)
{
    if (sheet == nullptr)
        return;
    if (SheetBook* book = sheet->book; book != nullptr) {
        for (std::uint32_t i = 0; book->fonts != nullptr && i < book->fontCount; ++i)
            Heap_free(book->fonts[i].family);
        Heap_free(book->fonts);
        Heap_free(book->formats);
        Heap_free(book);
    }
    // With a shared block in texts the cells only point into it and must not be freed one by one.
    // Without it each cell owns its characters.
    for (std::uint32_t i = 0; sheet->texts == nullptr && sheet->cells != nullptr && i < sheet->cellCount; ++i)
        Heap_free(sheet->cells[i].text);
    Heap_free(sheet->texts);
    Heap_free(sheet->cells);
    Heap_free(sheet->columnWidths);
    Heap_free(sheet->rowTops);
    Heap_free(sheet->merges);
    Heap_free(sheet->fills);
    Heap_free(sheet->hBorders);
    Heap_free(sheet->vBorders);
    // The source is optional, and so is its free function.
    if (sheet->source.cls != nullptr && sheet->source.cls->free != nullptr)
        sheet->source.cls->free(sheet->source.data);
    Heap_free(sheet);
}

// Resets the row as well, so freeing it again does nothing.
void SheetRowCells_free(SheetRowCells* row)
{
    if (row == nullptr)
        return;
    Heap_free(row->cells);
    Heap_free(row->texts);
    *row = SheetRowCells{};
}

// Each of the three takes the state from the item. Drawing and costing may make rows, bounds does
// not.
const RenderItemClass SheetCellsItem_class = {cellsRender, cellsCost, cellsBounds};

// The state's own arrays, styles and made blocks go here, and the pointer is cleared so that later
// calls take the item as empty.
void SheetCellsItem_freeRecords(RenderItem* item)
{
    auto* cells = reinterpret_cast<SheetCellsItem*>(item);
    freeCellsState(cells->state);
    cells->state = nullptr;
}

ErrorNumber SheetCellsItem_walk(RenderItem* item, void (*visit)(const RenderItem* text, void* data), void* data)
{
    SheetCellsState* st = reinterpret_cast<SheetCellsItem*>(item)->state;
    if (st == nullptr)
        return Err_none;
    std::lock_guard<std::mutex> hold(st->lock);
    for (std::uint32_t b = 0; b < st->blockCount; ++b) {
        // Walking makes every row of the sheet that has not been made yet. A failure ends the
        // walk, with the items of earlier blocks already visited.
        ERR_TRY(makeBlock(st, b));
        for (const RenderItem* it = st->blocks[b].first; it != nullptr; it = it->next)
            visit(it, data);
    }
    return Err_none;
}

ErrorNumber SheetCellsItem_walkVisible(RenderItem* item, const Rect* visible,
                                      void (*visit)(const RenderItem* text, void* data), void* data)
{
    // Works in whole blocks, so visit also gets text beside or somewhat outside visible. It runs
    // under the item's lock and must not call back into the walk functions.
    return eachVisibleBlock(item, visible, nullptr, [&](RenderItem* first, const Rect*, const GfxTransform*) {
        for (const RenderItem* it = first; it != nullptr; it = it->next)
            visit(it, data);
        return Err_none;
    });
}

std::uint32_t SheetCellsItem_madeRows(const RenderItem* item)
{
    const SheetCellsState* st = reinterpret_cast<const SheetCellsItem*>(item)->state;
    return st != nullptr ? st->madeRows : 0;
}

std::int32_t SheetLayout_charWidthOf(std::int32_t runWidth)
{
    // Rounds to the nearest tenth of the run: 72817 gives 7282. An unmeasured run of 0 gives the
    // fixed width instead, so the result is above 0 for a run of 5 or more.
    return runWidth > 0 ? (runWidth + 5) / 10 : 10922;
}

ItemColour SheetLayout_blend(ItemColour a, ItemColour b)
{
    std::uint32_t out = 0;
    // Each of the three lower bytes becomes the mean of the two, rounded down: 16 and 49 give 32.
    // The bytes are taken apart first, so no carry reaches the next one.
    for (int shift = 0; shift < 24; shift += 8)
        out |= (((a >> shift & 0xFFu) + (b >> shift & 0xFFu)) >> 1) << shift;
    out |= (((a >> 24) + (b >> 24)) >> 2) << 24;
    return out;
}

std::int32_t SheetLayout_rotationShift(std::int32_t length, std::int32_t angle)
{
    auto a = static_cast<std::int16_t>(angle);
    // An upright cell or one turned a quarter has no slant, and the limits keep the tangent below
    // away from 90 degrees.
    if (a == 0 || a >= 90 || a < -89)
        return 0;
    // The slant is measured from the vertical, so 60 degrees becomes -30 and the shift is length
    // times tan 30. At 45 degrees a length of 1000 moves by 1000 to the right, at -45 by as much
    // to the left.
    std::int32_t d = a > 0 ? a - 90 : a + 90;
    std::int32_t t = d < 0 ? -FixedMath_tanDeg(-d) : FixedMath_tanDeg(d);
    return sat(-((static_cast<std::int64_t>(length) * t) >> 16));
}

void SheetLayout_rangeRect(const SheetLayoutState* s, std::int32_t row1, std::int32_t column1, std::int32_t row2,
                           std::int32_t column2, Rect* out)
{
    const Sheet* sheet = s->sheet;
    // Row and column ends are included in the range, and a range reaching past the grid is cut
    // back to its last row and column.
    column2 = std::min(column2, sheet->columnCount - 1);
    row2 = std::min(row2, sheet->rowCount - 1);
    out->x0 = columnX(s, column1);
    out->x1 = columnX(s, column2 + 1);
    out->y1 = -rowTop(s, row1);
    out->y0 = -rowTop(s, row2 + 1);
}

void SheetLayout_cellRect(const SheetLayoutState* s, const SheetCell* cell, Rect* out)
{
    // The merge fields name the last row and column of the range, with a negative value for none.
    // Each is looked at by itself.
    std::int32_t r2 = cell->mergeRow >= 0 ? cell->mergeRow : cell->row;
    std::int32_t c2 = cell->mergeColumn >= 0 ? cell->mergeColumn : cell->column;
    SheetLayout_rangeRect(s, cell->row, cell->column, r2, c2, out);
}

void SheetLayout_overflow(const SheetLayoutState* s, std::uint32_t index, std::int32_t* left, std::int32_t* right)
{
    const Sheet* sheet = s->sheet;
    std::uint32_t cellCount = 0;
    const SheetCell* cells = cellsOf(s, &cellCount);
    const SheetCell& cell = cells[index];
    Rect cr;
    SheetLayout_cellRect(s, &cell, &cr);
    // The nearest occupied column on each side: non-blank cells of the row
    // and merged ranges covering the row.
    std::int32_t leftEdge = s->left;     // the right edge of what lies to the left
    // INT32_MAX stands for nothing found, which makes the right side unbounded, while the left
    // side can never be freer than the grid's own edge. With columns of 100 from 0, a cell in
    // column 2 and neighbours in 0 and 5, the edges are 100 and 500, leaving 100 free on the left
    // and 200 on the right.
    std::int32_t rightEdge = INT32_MAX;  // the left edge of what lies to the right
    std::int32_t lastColumn = cell.mergeColumn >= 0 ? cell.mergeColumn : cell.column;
    // Cells in row order have their row's other cells beside them; other
    // sheets are searched whole.
    std::uint32_t from = 0, to = cellCount;
    // Widens from the cell itself to both ends of its row, so the work depends on the row's length
    // and not on the sheet's.
    if (s->rowOrder) {
        from = index;
        while (from > 0 && cells[from - 1].row == cell.row)
            --from;
        to = index + 1;
        while (to < cellCount && cells[to].row == cell.row)
            ++to;
    }
    for (std::uint32_t i = from; i < to; ++i) {
        const SheetCell& o = cells[i];
        // The text of a blank cell is no obstacle, so neighbours may run across it.
        if (i == index || o.row != cell.row || o.kind == SheetCell_blank)
            continue;
        // Only the neighbour's near edge counts: its right edge (the far
        // column of its range, inside the grid) or its left edge.
        if (o.column < cell.column) {
            // A merged neighbour counts with its last column: one from column 0 to 1 puts the edge
            // at the start of column 2.
            std::int32_t far = std::min(o.mergeColumn >= 0 ? o.mergeColumn : o.column, sheet->columnCount - 1);
            leftEdge = std::max(leftEdge, columnX(s, far + 1));
        } else if (o.column > lastColumn) {
            rightEdge = std::min(rightEdge, columnX(s, o.column));
        }
    }
    for (std::uint32_t i = 0; i < sheet->mergeCount; ++i) {
        const SheetRange& m = sheet->merges[i];
        // Covered rows count even when the range opens higher up, since its cell is then not among
        // those of this row.
        if (cell.row < m.row1 || cell.row > m.row2)
            continue;
        // A range that includes the cell's own column fits neither test and limits nothing.
        if (m.column2 < cell.column)
            leftEdge = std::max(leftEdge, columnX(s, m.column2 + 1));
        else if (m.column1 > lastColumn)
            rightEdge = std::min(rightEdge, columnX(s, m.column1));
    }
    *left = cell.column == 0 ? 0 : std::max(cr.x0 - leftEdge, 0);
    *right = rightEdge == INT32_MAX || lastColumn >= sheet->columnCount - 1 ? unboundedRight
                                                                             : std::max(rightEdge - cr.x1, 0);
}

ErrorNumber SheetLayout_layoutSheet(LayoutContext* context, const Sheet* sheet, Umo_Node* node)
{
    // A model that cannot be laid out, or a context without a list, gives no items and no error.
    if (sheet == nullptr || sheet->rowCount < 0 || sheet->columnCount < 0 ||
        (sheet->rowCount > 0 && sheet->rowTops == nullptr) ||
        (sheet->columnCount > 0 && sheet->columnWidths == nullptr) || context->items == nullptr)
        return Err_none;
    SheetLayoutState s{};
    s.sheet = sheet;
    s.node = node;
    s.context = context;
    // Even when this fails the state may hold styles, so each way out from here leads through
    // freeState.
    ErrorNumber e = start(&s);
    if (e == Err_none)
        e = fills(&s);
    // A sheet that keeps its values has its rows made when they are shown.
    if (e == Err_none && sheet->source.cls != nullptr)
        e = makeCellsItem(&s);
    // Cells of a sheet with a row source are skipped here, as makeCellsItem has already taken
    // their place.
    for (std::uint32_t i = 0; e == Err_none && sheet->source.cls == nullptr && i < sheet->cellCount; ++i) {
        // Let other threads in now and then: a yield per cell costs a
        // large sheet more than its layout.
        if (i % 64 == 63)
            sched_yield();
        e = layoutCell(&s, i);
    }
    if (e == Err_none)
        e = borders(&s);
    if (e == Err_none)
        e = makeItem(&s);
    freeState(&s);
    return e;
}

ErrorNumber SheetLayout_layout(LayoutContext* context, Umo_Node* sheetNode)
{
    // Other node types are passed over without an error, and the cast below is valid only after
    // this test.
    if (sheetNode == nullptr || Umo_Node_getType(sheetNode) != Umo_Node_sheet)
        return Err_none;
    return SheetLayout_layoutSheet(context, reinterpret_cast<Umo_SheetNode*>(sheetNode)->sheet, sheetNode);
}
