// Word tables: paragraphs marked as in a table become cells, row-end
// paragraphs end rows; cells get their widths, merges, shading and borders
// when their row ends, and column spans once the table's column edges are known.
#include <cstring>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "office/word/doc_convert.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"

namespace {

// The vertical pair is written to UmoProp_engine100 and the horizontal pair to UmoProp_engine101,
// so one cell can carry a merge in both directions.
constexpr std::uint16_t k_kwVerticalMergeFirst = 185;
constexpr std::uint16_t k_kwVerticalMerged = 186;
constexpr std::uint16_t k_kwHorizontalMergeFirst = 187;
constexpr std::uint16_t k_kwHorizontalMerged = 188;

// Even and odd count from the second row of the table, which is band 0 and so Row_even. Row_only
// stands for a row that is first and last at once, and the border choice tests it for both.
enum RowKind : std::uint32_t { Row_first = 1, Row_even = 2, Row_odd = 3, Row_last = 4, Row_only = 5 };

// Thousandths of the fore colour of a shading pattern (the back colour has the rest, or 0 for none).
struct Weights {
    std::uint16_t fore, back;
};

// Patterns 1 to 13 and 35 to 62 have their own weights, 14 to 19 and 20 to 25 share one pair each,
// and the rest get 0 for both colours. Callers handle pattern 0 before they blend, because two
// zero weights give black.
Weights patternWeights(std::uint32_t ipat)
{
    static constexpr Weights k_first[14] = {{0, 0},     {1000, 0},  {50, 950},  {100, 900}, {200, 800},
                                            {250, 750}, {300, 700}, {400, 600}, {500, 500}, {600, 400},
                                            {700, 300}, {750, 250}, {800, 200}, {900, 100}};
    static constexpr std::uint16_t k_fine[28] = {25,  75,  125, 150, 175, 225, 275, 325, 350, 375,
                                                 425, 450, 475, 525, 550, 575, 625, 650, 675, 725,
                                                 775, 825, 850, 875, 925, 950, 975, 970};
    if (ipat <= 13)
        return k_first[ipat];
    if (ipat <= 19)
        return {400, 600};
    if (ipat <= 25)
        return {500, 500};
    // Only the fore weight is stored and the back weight is what remains of 1000: pattern 37 reads
    // entry 2, giving 125 and 875.
    if (ipat >= 35 && ipat <= 62)
        return {k_fine[ipat - 35], std::uint16_t(1000 - k_fine[ipat - 35])};
    return {0, 0};
}

// Table-look shading {icoFore, icoBack, ipat} of a look and a cell kind.
struct LookShade {
    std::uint8_t fore, back, ipat;
};

// The looks the tables of this system distinguish: a header band in dark
// blue or grey, banded bodies; every other look is plain white.
LookShade lookShade(std::uint32_t itl, std::uint32_t kind)
{
    constexpr LookShade white{8, 1, 0};
    switch (itl) {
    case 6:
        return kind <= 3 ? LookShade{9, 8, 1} : LookShade{16, 8, 1};
    case 12:
        if (kind <= 3)
            return {9, 8, 1};
        // Odd and even kinds alternate along a row, so this look bands its body by column.
        return (kind & 1) != 0 ? LookShade{1, 8, 6} : LookShade{4, 8, 5};
    default:
        return white;
    }
}

// Numbers the cell kinds in groups of four: 0 to 3 for a header row, 4 to 7 for even rows, 8 to 11
// for odd rows and 12 to 15 for the last row. In an odd row of five cells the kinds are 8, 9, 10,
// 9, 11. Index 0 is tested first, so a single column counts as the left edge. The bits of grfatl
// can switch the header and edge kinds off, which then mostly fall back to 9.
std::uint32_t lookKind(const DocTap& tap, std::uint32_t index, std::uint32_t rowKind)
{
    const std::uint32_t last = tap.itcMac > 0 ? std::uint32_t(tap.itcMac) - 1 : 0;
    const bool odd = (index & 1) != 0;
    const std::uint16_t g = tap.grfatl;
    switch (rowKind) {
    case Row_first:
    case Row_only:
        if (index == 0)
            return (g & 0x20) != 0 ? 0 : (g & 0x80) != 0 ? 4 : 9;
        if (index == last)
            return (g & 0x20) != 0 ? 3 : (g & 0x100) != 0 ? 7 : 9;
        if ((g & 0x20) == 0)
            return odd ? 9 : 0;
        return odd ? 1 : 2;
    case Row_even:
        if (index == 0)
            return (g & 0x80) != 0 ? 4 : 9;
        if (index == last)
            return (g & 0x100) != 0 ? 7 : 9;
        return odd ? 5 : 6;
    case Row_odd:
        return index == 0 ? 8 : index == last ? 11 : odd ? 9 : 10;
    default:
        return index == 0 ? 12 : index == last ? 15 : odd ? 13 : 14;
    }
}

void shadeColour(const std::uint8_t fore[4], const std::uint8_t back[4], const DocShd& shd, std::uint8_t out[4],
                 bool* none)
{
    *none = false;
    // A pattern mixes both colours. Without one, the index pair decides: 1 behind 8 is opaque
    // white, 0 with 0 is no shading, and other pairs give the plain back colour.
    if (shd.ipat != 0) {
        DocTable_blend(fore, back, shd.ipat, out);
        return;
    }
    if (shd.icoBack == 1 && shd.icoFore == 8) {
        out[0] = out[1] = out[2] = out[3] = 255;
    } else if (shd.icoBack == 0 && shd.icoFore == 0) {
        out[0] = out[1] = out[2] = 255;
        out[3] = 0;
        *none = true;
    } else {
        std::memcpy(out, back, 4);
        out[3] = 255;
    }
}

// Collects the style of cell i from the row's properties. The caller keeps i below itcMac, since
// the cell, its shading and the edge at i + 1 are read without a check. The list stays with the
// caller, who frees it on failure too.
ErrorNumber cellProperties(DocConverter* c, const DocTap& tap, std::uint32_t i, std::uint32_t rowKind,
                           DocPropertyList* list)
{
    ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_display, UmoKw_tableCell));
    // A cell's width is the distance between its two edges, in twips. Edges that run backwards
    // give a negative distance, which is written as 0.
    std::int32_t width = std::int32_t(tap.rgdxaCenter[i + 1]) - tap.rgdxaCenter[i];
    ERR_TRY(DocStyle_addLength(c, list, UmoProp_width, Doc_twips(width > 0 ? width : 0)));
    ERR_TRY(DocStyle_addLength(c, list, UmoProp_paddingLeft, Doc_twips(tap.dxaGapHalf)));
    ERR_TRY(DocStyle_addLength(c, list, UmoProp_paddingRight, Doc_twips(tap.dxaGapHalf)));
    const DocCell& cell = tap.rgtc[i];
    // The start flag is tested before the merged flag, so a cell that has both starts a merge.
    // endRow applies the same order when it keeps the cell.
    if ((cell.flags & 0x40) != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_engine100, k_kwVerticalMergeFirst));
    else if ((cell.flags & 0x20) != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_engine100, k_kwVerticalMerged));
    if ((cell.flags & 0x01) != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_engine101, k_kwHorizontalMergeFirst));
    else if ((cell.flags & 0x02) != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_engine101, k_kwHorizontalMerged));
    std::uint8_t rgba[4];
    bool none = false;
    DocTable_cellShading(tap, i, rowKind, rgba, &none);
    if (!none)
        ERR_TRY(DocStyle_addColour(c, list, UmoProp_backgroundColor, rgba));
    // Table borders: 0 top, 1 left, 2 bottom, 3 right, 4 inside horizontal, 5 inside vertical.
    const std::uint32_t last = tap.itcMac > 0 ? std::uint32_t(tap.itcMac) - 1 : 0;
    const bool firstRow = rowKind == Row_first || rowKind == Row_only;
    const bool lastRow = rowKind == Row_last || rowKind == Row_only;
    // A side uses the cell's own border if it has a type. Otherwise the table's outer border
    // applies on the table's edge, and elsewhere the inside border, if that has a type. If neither
    // has one, the pointer stays on the cell's empty border.
    const DocBrc* top = &cell.borders[0];
    if (top->type == 0)
        top = firstRow ? &tap.borders[0] : tap.borders[4].type != 0 ? &tap.borders[4] : top;
    const DocBrc* left = &cell.borders[1];
    if (left->type == 0)
        left = i == 0 ? &tap.borders[1] : tap.borders[5].type != 0 ? &tap.borders[5] : left;
    const DocBrc* bottom = &cell.borders[2];
    if (bottom->type == 0)
        bottom = lastRow ? &tap.borders[2] : tap.borders[4].type != 0 ? &tap.borders[4] : bottom;
    const DocBrc* right = &cell.borders[3];
    if (right->type == 0)
        right = i == last ? &tap.borders[3] : tap.borders[5].type != 0 ? &tap.borders[5] : right;
    ERR_TRY(DocStyle_addBorder(c, *top, 0, list));
    ERR_TRY(DocStyle_addBorder(c, *left, 1, list));
    ERR_TRY(DocStyle_addBorder(c, *bottom, 2, list));
    return DocStyle_addBorder(c, *right, 3, list);
}

// A cell spans one column plus one for each known edge strictly between its sides. With edges 0,
// 1000 and 2000, a cell from 0 to 3000 spans 3. The edges are in order of discovery, not sorted,
// so the whole array is scanned.
std::uint32_t spanOf(const DocTableState& t, std::int32_t left, std::int32_t right)
{
    std::uint32_t span = 1;
    bool leftKnown = false;
    for (std::uint32_t e = 0; e < t.edgeCount; ++e) {
        if (t.edges[e] > left && t.edges[e] < right)
            ++span;
        if (t.edges[e] == left)
            leftKnown = true;
    }
    // An edge that found no room in the array was not recorded. If the left side is such an edge,
    // the first inner edge is taken as the cell's start and not counted.
    if (!leftKnown && span > 1)
        --span;
    return span;
}

// Takes over the caller's reference to node and releases it on success and failure alike, so
// callers must not use that reference afterwards. A span of 1 needs no style.
ErrorNumber applySpan(DocConverter* c, const DocTableState& t, Umo_Node* node, std::int32_t left,
                      std::int32_t right)
{
    const std::uint32_t span = spanOf(t, left, right);
    ErrorNumber err = Err_none;
    if (span >= 2) {
        DocPropertyList list{};
        err = DocStyle_addInteger(c, &list, UmoProp_engine97, std::int32_t(span));
        std::uint32_t styleId = 0;
        if (err == Err_none)
            err = DocStyle_idOf(c, &list, &styleId);
        DocStyle_freeList(&list);
        if (err == Err_none)
            err = Umo_Group_addStyleId(c->document, node, styleId);
    }
    Umo_Node_release(c->document, node);
    return err;
}

// Keeps the edges distinct, since a duplicate would be counted twice by spanOf. Once the array is
// full, further edges are dropped.
void addEdge(DocTableState& t, std::int32_t edge)
{
    for (std::uint32_t e = 0; e < t.edgeCount; ++e)
        if (t.edges[e] == edge)
            return;
    if (t.edgeCount < DocTable_maxEdges)
        t.edges[t.edgeCount++] = edge;
}

// Finishes the open row: styles its cells, moves them to the kept cells for the spans, then styles
// and releases the row. It reads rowTap, the copy made at the row end, because t.tap may by then
// belong to the next row. After an error it goes on, so that references are still handed over or
// released, and returns the first cell error ahead of a row error.
ErrorNumber endRow(DocStory* story, bool tableEnds)
{
    DocConverter* c = story->converter;
    DocTableState& t = story->table;
    t.rowEndPending = 0;
    if (t.row == nullptr)
        return Err_none;
    const DocTap& tap = t.rowTap;
    std::uint32_t rowKind = 0;
    if (tableEnds) {
        rowKind = t.rowNumber == 1 ? Row_only : Row_last;
    } else if (t.rowNumber == 1) {
        rowKind = Row_first;
    } else {
        // Bands start at row 2. Look 25 bands rows in pairs: rows 2 and 3 are even, 4 and 5 odd.
        // Other looks alternate row by row, with 2 even and 3 odd.
        const std::uint32_t band = tap.itl == 25 ? (t.rowNumber - 2) / 2 : t.rowNumber - 2;
        rowKind = (band & 1) != 0 ? Row_odd : Row_even;
    }
    ErrorNumber first = Err_none;
    const std::uint32_t cellLimit = tap.itcMac > 0 ? std::uint32_t(tap.itcMac) : 0;
    // Cells beyond the row's declared count have no properties to read. They stay in the row but
    // get no style here.
    for (std::uint32_t i = 0; i < t.cellCount; ++i) {
        if (t.cells[i] == nullptr || i >= cellLimit)
            continue;
        DocPropertyList list{};
        ErrorNumber err = cellProperties(c, tap, i, rowKind, &list);
        std::uint32_t styleId = 0;
        if (err == Err_none)
            err = DocStyle_idOf(c, &list, &styleId);
        DocStyle_freeList(&list);
        if (err == Err_none)
            err = Umo_Group_addStyleId(c->document, t.cells[i], styleId);
        if (first == Err_none)
            first = err;
    }
    // Column spans: cells wait for the table's end while there is room to keep them.
    for (std::uint32_t i = 0; i < t.cellCount; ++i) {
        Umo_Node* node = t.cells[i];
        // The slot is emptied before the node is passed on, so the cleanup in DocTable_end cannot
        // release the same reference again.
        t.cells[i] = nullptr;
        const std::int32_t left = i < DocTap_maxCells ? tap.rgdxaCenter[i] : 0;
        const std::int32_t right = i < DocTap_maxCells ? tap.rgdxaCenter[i + 1] : 0;
        if (t.keptCount < DocTable_maxKeptCells) {
            // The left edge is recorded even when the slot has no node, as it still marks a column
            // for the other rows.
            addEdge(t, left);
            if (node == nullptr)
                continue;
            if (t.kept == nullptr)
                t.kept = static_cast<DocKeptCell*>(Heap_alloc(DocTable_maxKeptCells * sizeof(DocKeptCell)));
            // Without the buffer no later cell can wait either. The loop releases the slots still
            // filled; the current node has already left its slot and is released separately.
            if (t.kept == nullptr) {
                for (std::uint32_t j = i; j < t.cellCount; ++j) {
                    if (t.cells[j] != nullptr)
                        Umo_Node_release(c->document, t.cells[j]);
                    t.cells[j] = nullptr;
                }
                Umo_Node_release(c->document, node);
                if (first == Err_none)
                    first = Err_outOfMemory;
                break;
            }
            const std::uint32_t flags = i < cellLimit ? tap.rgtc[i].flags : 0;
            const std::uint8_t merge = (flags & 0x40) != 0   ? DocMerge_first
                                       : (flags & 0x20) != 0 ? DocMerge_merged
                                                             : DocMerge_none;
            t.kept[t.keptCount++] = DocKeptCell{node, left, right, t.rowNumber, merge};
        } else if (node != nullptr) {
            // With the buffer full, the span comes from the edges known so far, and the cell takes
            // no part in the row spans, which are worked out from kept cells only.
            ErrorNumber err = applySpan(c, t, node, left, right);
            if (first == Err_none)
                first = err;
        }
    }
    t.cellCount = 0;
    t.cellEnded = 0;
    DocPropertyList list{};
    ErrorNumber err = DocStyle_addLength(c, &list, UmoProp_marginLeft, Doc_twips(tap.rgdxaCenter[0]));
    // A negative height is exact: its magnitude becomes the height and the overflow is hidden, so
    // -400 gives 400 twips with clipping. Zero writes no height at all.
    if (err == Err_none && tap.dyaRowHeight < 0)
        err = DocStyle_addKeyword(c, &list, UmoProp_overflow, UmoKw_hidden);
    if (err == Err_none && tap.dyaRowHeight != 0)
        err = DocStyle_addLength(c, &list, UmoProp_height,
                                 Doc_twips(tap.dyaRowHeight < 0 ? -std::int64_t(tap.dyaRowHeight) : tap.dyaRowHeight));
    std::uint32_t styleId = 0;
    if (err == Err_none)
        err = DocStyle_idOf(c, &list, &styleId);
    DocStyle_freeList(&list);
    if (err == Err_none)
        err = Umo_Group_addStyleId(c->document, t.row, styleId);
    Umo_Node_release(c->document, t.row);
    t.row = nullptr;
    return first != Err_none ? first : err;
}

std::uint16_t alignKeyword(std::uint32_t jc)
{
    switch (jc) {
    case 0: return UmoKw_left;
    case 1: return UmoKw_center;
    case 2: return UmoKw_right;
    default: return 0;
    }
}

}  // namespace

void DocTable_blend(const std::uint8_t fore[4], const std::uint8_t back[4], std::uint32_t ipat, std::uint8_t out[4])
{
    const Weights w = patternWeights(ipat);
    for (int k = 0; k < 3; ++k) {
        // Each product is divided by 1000 on its own and truncated: fore 0 and back 255 with
        // pattern 5 give 0 + 191. The fourth byte is not blended; the result is opaque.
        const std::uint32_t v = std::uint32_t(fore[k]) * w.fore / 1000 + std::uint32_t(back[k]) * w.back / 1000;
        out[k] = std::uint8_t(v > 255 ? 255 : v);
    }
    out[3] = 255;
}

// Tries the table look first, then the nil shading, then the cell's own colours. When none is set,
// the caller must ignore rgba, because one of those paths leaves it unwritten.
void DocTable_cellShading(const DocTap& tap, std::uint32_t index, std::uint32_t rowKind, std::uint8_t rgba[4],
                          bool* none)
{
    *none = false;
    // Looks outside 1 to 42 are treated as 0, which means no look and leaves the cell's own
    // shading in charge.
    std::uint32_t itl = tap.itl >= 43 || tap.itl < 0 ? 0 : std::uint32_t(tap.itl);
    bool fullColour = tap.fullColour != 0;
    const DocShd& own = tap.rgshd[index];
    if (itl != 0) {
        fullColour = false;
        if ((tap.grfatl & 0x0002) == 0) {
            *none = true;
            return;
        }
        // The look replaces only a cell whose own indices are the pair 1 and 8. Other cells keep
        // their own shading, though under a look it is read from the colour indices and not from
        // the full colours.
        if ((tap.grfatl & 0x0008) == 0 && own.icoFore == 1 && own.icoBack == 8) {
            const LookShade look = lookShade(itl, lookKind(tap, index, rowKind));
            std::uint8_t fore[4], back[4];
            Doc_icoColour(look.fore, fore);
            Doc_icoColour(look.back, back);
            shadeColour(fore, back, DocShd{look.fore, look.back, look.ipat}, rgba, none);
            // Look shading comes out as grey, the truncated mean of the three channels: 0, 0, 128
            // gives 42. The alpha byte stays as it was.
            const std::uint8_t grey = std::uint8_t((std::uint32_t(rgba[0]) + rgba[1] + rgba[2]) / 3);
            rgba[0] = rgba[1] = rgba[2] = grey;
            return;
        }
    }
    // The nil shading (0xFFFF: every bit of both indices and the pattern
    // set), which writers give cells without shading, shades nothing; read
    // as a pattern it would weigh both colours at 0 and paint the cell black.
    if (own.icoFore == 31 && own.icoBack == 31 && own.ipat == 63) {
        rgba[0] = rgba[1] = rgba[2] = 255;
        rgba[3] = 0;
        *none = true;
        return;
    }
    std::uint8_t fore[4], back[4];
    if (fullColour) {
        const DocCellColour& full = tap.colours[index];
        std::memcpy(fore, full.fore, 4);
        std::memcpy(back, full.back, 4);
        if ((fore[0] | fore[1] | fore[2] | fore[3]) == 0)
            fore[0] = fore[1] = fore[2] = 0;
        // Four zero bytes count as a back colour that was not set and become white. Black with a
        // nonzero fourth byte stays black, so this test must come before the alpha bytes are
        // overwritten.
        if ((back[0] | back[1] | back[2] | back[3]) == 0)
            back[0] = back[1] = back[2] = 255;
    } else {
        Doc_icoColour(own.icoFore, fore);
        if (own.icoBack == 0)
            back[0] = back[1] = back[2] = 255;
        else
            Doc_icoColour(own.icoBack, back);
    }
    fore[3] = back[3] = 255;
    shadeColour(fore, back, own, rgba, none);
}

// Finds the node a paragraph goes into, opening the table, row group, row and cell as needed. A
// paragraph outside a table closes an open one first and goes into the story's group. The cell
// handed out is the one held in t.cells, with no reference added here for the caller.
ErrorNumber DocTable_parentOf(DocParagraph* paragraph, Umo_Node** parent)
{
    *parent = nullptr;
    DocStory* story = paragraph->story;
    DocConverter* c = story->converter;
    DocTableState& t = story->table;
    if (paragraph->pap.fInTable == 0) {
        ERR_TRY(DocTable_end(story));
        *parent = story->group;
        return Err_none;
    }
    if (t.table == nullptr) {
        ERR_TRY(Umo_Node_create(c->document, story->group, Umo_Insert_lastChild, DocTag_table, &t.table));
        t.rowNumber = 0;
    }
    if (t.rowGroup == nullptr)
        ERR_TRY(Umo_Node_create(c->document, t.table, Umo_Insert_lastChild, DocTag_tableRowGroup, &t.rowGroup));
    // The row end waits until now because only another table paragraph shows that the row was not
    // the last one. DocTable_end handles the other case, and the two give the row different kinds.
    if (t.rowEndPending != 0)
        ERR_TRY(endRow(story, false));
    if (t.row == nullptr) {
        // Cell flags, shading and row height must not leak from the row before. The other table
        // properties, among them the edges, carry over until they are set again.
        std::memset(t.tap.rgtc, 0, sizeof t.tap.rgtc);
        std::memset(t.tap.rgshd, 0, sizeof t.tap.rgshd);
        ++t.rowNumber;
        t.tap.dyaRowHeight = 0;
        ERR_TRY(Umo_Node_create(c->document, t.rowGroup, Umo_Insert_lastChild, DocTag_tableRow, &t.row));
        t.cellCount = 0;
        t.cellEnded = 0;
    }
    // A cell opens at the start of a row or after a cell end. At the cell limit no new one opens
    // and further paragraphs go into the last cell, so the index below stays within the array.
    if ((t.cellCount == 0 || t.cellEnded != 0) && t.cellCount < DocTap_maxCells) {
        ++t.cellCount;
        t.cellEnded = 0;
    }
    Umo_Node*& cell = t.cells[t.cellCount - 1];
    if (cell == nullptr)
        ERR_TRY(Umo_Node_create(c->document, t.row, Umo_Insert_lastChild, DocTag_tableCell, &cell));
    *parent = cell;
    return Err_none;
}

// Records what the closed paragraph ended, for the next DocTable_parentOf or DocTable_end to act
// on. A row end also ends its cell.
ErrorNumber DocTable_paragraphClosed(DocParagraph* paragraph)
{
    DocStory* story = paragraph->story;
    DocTableState& t = story->table;
    if (paragraph->pap.fInTable == 0 && paragraph->pap.fTtp == 0)
        return DocTable_end(story);
    if (paragraph->cellEnd != 0 || paragraph->pap.fTtp != 0)
        t.cellEnded = 1;
    if (paragraph->pap.fTtp != 0) {
        t.rowEndPending = 1;
        // The properties are copied now, since t.tap can change before endRow runs.
        t.rowTap = t.tap;
    }
    return Err_none;
}

// Closes the table in a fixed order: last row, row spans, column spans, references, table style,
// then the state. With no table open it only clears the pending mark, so repeated calls do no
// harm. An error does not stop the cleanup; the first one is returned.
ErrorNumber DocTable_end(DocStory* story)
{
    DocTableState& t = story->table;
    if (t.table == nullptr) {
        t.rowEndPending = 0;
        return Err_none;
    }
    DocConverter* c = story->converter;
    ErrorNumber err = Err_none;
    if (t.row != nullptr) {
        if (t.rowEndPending == 0)
            t.rowTap = t.tap;  // a table cut short: its row takes the properties seen so far
        err = endRow(story, true);
    }
    // A vertical merge becomes a row span: the cell it starts with spans the
    // rows below whose cells at the same place are merged into it, and those
    // cells leave the table.
    for (std::uint32_t k = 0; k < t.keptCount; ++k) {
        DocKeptCell& first = t.kept[k];
        if (first.merge != DocMerge_first)
            continue;
        std::uint32_t rows = 1;
        // Kept cells are in row order, so the scan can stop past the next expected row. For a
        // start in row 2 with merged cells in rows 3 and 4, rows grows from 1 to 3. A row without
        // a cell at the same left edge ends the span, as does an unmerged cell there.
        for (std::uint32_t m = k + 1; m < t.keptCount && t.kept[m].row <= first.row + rows; ++m) {
            DocKeptCell& below = t.kept[m];
            if (below.row != first.row + rows || below.left != first.left)
                continue;
            if (below.merge != DocMerge_merged)
                break;
            ErrorNumber removed = Umo_Node_remove(c->document, below.node);
            if (err == Err_none)
                err = removed;
            // The null node makes the column span loop below pass over the removed cell.
            below.node = nullptr;
            ++rows;
        }
        if (rows > 1) {
            DocPropertyList list{};
            ErrorNumber spanErr = DocStyle_addInteger(c, &list, UmoProp_engine98, std::int32_t(rows));
            std::uint32_t styleId = 0;
            if (spanErr == Err_none)
                spanErr = DocStyle_idOf(c, &list, &styleId);
            DocStyle_freeList(&list);
            if (spanErr == Err_none)
                spanErr = Umo_Group_addStyleId(c->document, first.node, styleId);
            if (err == Err_none)
                err = spanErr;
        }
    }
    // Runs after the last row has ended, when the column edges have been gathered. applySpan also
    // gives up the reference held by each kept cell.
    for (std::uint32_t k = 0; k < t.keptCount; ++k) {
        if (t.kept[k].node == nullptr)
            continue;
        ErrorNumber spanErr = applySpan(c, t, t.kept[k].node, t.kept[k].left, t.kept[k].right);
        if (err == Err_none)
            err = spanErr;
    }
    for (std::uint32_t i = 0; i < DocTap_maxCells; ++i)
        if (t.cells[i] != nullptr)
            Umo_Node_release(c->document, t.cells[i]);
    if (t.rowGroup != nullptr)
        Umo_Node_release(c->document, t.rowGroup);
    DocPropertyList list{};
    ErrorNumber styled = DocStyle_addKeyword(c, &list, UmoProp_textAlign, alignKeyword(t.tap.jc));
    std::uint32_t styleId = 0;
    if (styled == Err_none)
        styled = DocStyle_idOf(c, &list, &styleId);
    DocStyle_freeList(&list);
    if (styled == Err_none)
        styled = Umo_Group_addStyleId(c->document, t.table, styleId);
    Umo_Node_release(c->document, t.table);
    DocKeptCell* kept = t.kept;
    const DocTap tap = t.tap;
    // Clearing resets the pointers, counts and edges for the next table. The kept buffer is put
    // back, as its pointer would otherwise be lost and endRow would allocate another; the
    // properties are put back so that they carry over.
    std::memset(&t, 0, sizeof t);
    t.kept = kept;
    t.tap = tap;
    return err != Err_none ? err : styled;
}
