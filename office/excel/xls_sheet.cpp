// Worksheets into the document: grid geometry, lines as runs, fills, cell
// texts through the number formatter, cell styles, and the page of each
// sheet with its header and footer.
#include "office/excel/xls_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/header_footer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/sheet_layout.h"
#include "graphics/fixed_math.h"
#include "office/excel/number_format.h"
#include "platform/heap.h"
#include "platform/lang.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"
#include "runtime/name_dict.h"

namespace {

template <typename T>
bool grow(T** items, std::uint32_t count, std::uint32_t* capacity, std::uint32_t need, std::uint32_t first = 16)
{
    if (count + need <= *capacity)
        return true;
    std::uint32_t wanted = *capacity == 0 ? first : *capacity * 2;
    while (wanted < count + need)
        wanted *= 2;
    auto* grown = static_cast<T*>(Heap_realloc(*items, std::size_t(wanted) * sizeof(T)));
    if (grown == nullptr)
        return false;
    *items = grown;
    *capacity = wanted;
    return true;
}

// Most lines of a sheet are one run or a few: a long sheet has a
// horizontal line per row, so they start small.
constexpr std::uint32_t k_firstRuns = 2;

constexpr XlsLineEntry k_noLine{0, 0, {0, 0}};
constexpr XlsLineEntry k_gridLine{XlsLine_gridColour, XlsLine_gridStyle, {0, 0}};

bool sameEntry(const XlsLineEntry& a, const XlsLineEntry& b)
{
    return a.colour == b.colour && a.style == b.style && a.slant[0] == b.slant[0] && a.slant[1] == b.slant[1];
}

// Room for need more runs: a line's first run takes its slot in the shared
// block; more move it to a block of the line's own.
bool growLine(XlsLine* line, std::uint32_t need)
{
    const std::uint32_t room = line->capacity > 0 ? line->capacity : line->runs != nullptr ? 1 : 0;
    if (line->count + need <= room)
        return true;
    std::uint32_t wanted = std::max(k_firstRuns, 2 * line->capacity);
    while (wanted < line->count + need)
        wanted *= 2;
    auto* grown = static_cast<XlsLineRun*>(Heap_alloc(std::size_t(wanted) * sizeof(XlsLineRun)));
    if (grown == nullptr)
        return false;
    if (line->count > 0)
        std::memcpy(grown, line->runs, std::size_t(line->count) * sizeof(XlsLineRun));
    if (line->capacity > 0)
        Heap_free(line->runs);
    line->runs = grown;
    line->capacity = wanted;
    return true;
}

// Appends entries for positions up to `position` (the line's runs end just
// before it), merging with the last run when equal.
bool appendEntry(XlsLine* line, std::uint32_t position, const XlsLineEntry& entry)
{
    if (line->count > 0) {
        XlsLineRun& last = line->runs[line->count - 1];
        if (last.last + 1 == position && sameEntry(last.entry, entry)) {
            last.last = position;
            return true;
        }
    }
    if (!growLine(line, 1))
        return false;
    line->runs[line->count++] = XlsLineRun{position, position, entry};
    return true;
}

// Stores a whole line of entries as its runs (replacing any).
bool compressLine(XlsLine* line, const XlsLineEntry* entries, std::uint32_t count)
{
    line->count = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!appendEntry(line, i, entries[i]))
            return false;
    return true;
}

// Extends a line with `entry` from its end up to position end - 1.
bool fillLine(XlsLine* line, std::uint32_t end, const XlsLineEntry& entry)
{
    std::uint32_t from = line->count > 0 ? line->runs[line->count - 1].last + 1 : 0;
    if (from >= end)
        return true;
    if (line->count > 0 && sameEntry(line->runs[line->count - 1].entry, entry)) {
        line->runs[line->count - 1].last = end - 1;
        return true;
    }
    if (!growLine(line, 1))
        return false;
    line->runs[line->count++] = XlsLineRun{from, end - 1, entry};
    return true;
}

const SheetCellFormat* formatOfCell(const XlsImportState* state, const XlsCell& cell)
{
    // XlsImport_cellFormat, here where every cell of a sheet asks it.
    const SheetWorkbook* book = state->book;
    if (cell.kind == XlsCell_hiddenResult || book == nullptr || cell.xf >= book->cellFormatCount)
        return nullptr;
    return &book->cellFormats[cell.xf];
}

std::int16_t rotationOf(const XlsImportState* state, const SheetCellFormat* f)
{
    return f != nullptr ? Xls_textRotation(state->version, f->alignment) : 0;
}

XlsLineEntry sideEntry(const SheetCellFormat* f, int side, const std::int16_t* slant)
{
    // borders: bottom, top, left, right; colours 3..6 the same order.
    XlsLineEntry e{f->colours[3 + side], std::uint8_t(f->borders[side]), {0, 0}};
    if (slant != nullptr && e.style != 0) {
        e.slant[0] = slant[0];
        e.slant[1] = slant[1];
    }
    return e;
}

bool anySideBorder(const SheetCellFormat* f)
{
    return f->borders[0] != 0 || f->borders[1] != 0 || f->borders[2] != 0 || f->borders[3] != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rotation, merged ranges, slants

std::int16_t Xls_textRotation(std::uint16_t version, std::uint16_t alignment)
{
    std::uint32_t r;
    if (version == Xls_biff8) {
        r = alignment >> 8 & 0xFF;
    } else {
        switch (alignment >> 8 & 3) {
        case 1: r = 255; break;
        case 2: r = 90; break;
        case 3: r = 180; break;
        default: r = 0;
        }
    }
    if (r == 0 || r == 255)
        return 0;
    if (r <= 90)
        return std::int16_t(r);
    return std::int16_t(90 - std::int32_t(r));
}

std::uint32_t XlsMerge_find(const XlsRange* ranges, std::uint32_t count, std::uint32_t row, std::uint32_t column)
{
    for (std::uint32_t i = 0; i < count && i < 0xFFFF; ++i)
        if (row >= ranges[i].firstRow && row <= ranges[i].lastRow && column >= ranges[i].firstColumn &&
            column <= ranges[i].lastColumn)
            return i;
    return 0xFFFF;
}

bool XlsImport_cellSlant(const XlsImportState* state, const XlsSheetState* sheet, std::uint32_t row,
                         std::uint32_t column, std::int16_t slant[2])
{
    slant[0] = slant[1] = 0;
    const XlsCell cell = XlsSheetState_cellAt(sheet, row, column);
    const std::int16_t r = rotationOf(state, formatOfCell(state, cell));
    if (r == 90 || r == -90)
        return false;
    std::int16_t s = r;
    const XlsCell next = XlsSheetState_cellAt(sheet, row, column + 1);
    if (const std::int16_t n = rotationOf(state, formatOfCell(state, next)); n != 0)
        s = n;
    if (r == 0 && s == 0)
        return false;
    slant[0] = r;
    slant[1] = s;
    return true;
}

// ---------------------------------------------------------------------------
// Lines

XlsLineEntry XlsLine_at(const XlsLine* line, std::uint32_t position)
{
    std::uint32_t low = 0, high = line->count;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (line->runs[middle].last < position)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < line->count && line->runs[low].first <= position)
        return line->runs[low].entry;
    return k_noLine;
}

void XlsLines_free(XlsLines* lines)
{
    if (lines == nullptr)
        return;
    for (std::uint32_t i = 0; lines->h != nullptr && i < lines->hCount; ++i)
        if (lines->h[i].capacity > 0)
            Heap_free(lines->h[i].runs);
    for (std::uint32_t i = 0; lines->v != nullptr && i < lines->vCount; ++i)
        if (lines->v[i].capacity > 0)
            Heap_free(lines->v[i].runs);
    Heap_free(lines->h);
    Heap_free(lines->v);
    Heap_free(lines->slots);
    *lines = XlsLines{};
}

namespace {

struct LinePass {
    XlsImportState* state;
    const XlsSheetState* sheet;
    XlsLines* lines;
    XlsLineEntry* above;     // the line above the current row
    XlsLineEntry* below;     // the pending line below it
    XlsLineEntry* vertical;  // the current row's entries of every vertical line
    std::uint32_t vRowsDone; // rows already appended to the vertical lines
    // The last row worked out, for a row just like it: the format of each
    // of its cells (0xFFFF none) and the pending line it met; its own
    // lines are those in above, below and vertical, its horizontal line
    // h[lastRow], and the cells it counted.
    std::uint16_t* lastFormats;
    XlsLineEntry* lastBelow;
    std::uint32_t lastEnd;
    std::int64_t lastRow;
    std::uint32_t lastFormatted, lastFilled;
    bool lastLike;  // the last row was like the one before: the pending line is the one it met
};

std::uint16_t lineFormatOf(const XlsImportState* state, const XlsCell& cell)
{
    return formatOfCell(state, cell) != nullptr ? cell.xf : 0xFFFF;
}

// True when row meets the pending line the last row met and its cells have
// the last row's formats: its lines are the last row's. Without merged
// ranges only (those depend on the row's number).
bool likeLastRow(const LinePass* p, const XlsRow* row, std::uint32_t end)
{
    if (p->lastRow < 0 || p->sheet->mergeCount > 0 || end != p->lastEnd)
        return false;
    // A row like the last leaves the pending line as it found it.
    for (std::uint32_t c = 0; !p->lastLike && c <= p->lines->columns; ++c)
        if (!sameEntry(p->below[c], p->lastBelow[c]))
            return false;
    for (std::uint32_t c = 0; c < end; ++c)
        if (lineFormatOf(p->state, row->cells[c]) != p->lastFormats[c])
            return false;
    return true;
}

// A copy of line from's runs into an empty line.
bool copyLine(XlsLine* to, const XlsLine* from)
{
    if (!growLine(to, from->count))
        return false;
    std::memcpy(to->runs, from->runs, std::size_t(from->count) * sizeof(XlsLineRun));
    to->count = from->count;
    return true;
}

ErrorNumber storeVerticalRow(LinePass* p, std::uint32_t row)
{
    XlsLines* l = p->lines;
    for (std::uint32_t c = 0; c <= l->columns; ++c) {
        if (!fillLine(&l->v[c], row, k_gridLine) || !appendEntry(&l->v[c], row, p->vertical[c]))
            return Err_outOfMemory;
    }
    return Err_none;
}

ErrorNumber linesOfRow(LinePass* p, const XlsRow* row)
{
    XlsLines* l = p->lines;
    const XlsImportState* state = p->state;
    const XlsSheetState* sheet = p->sheet;
    const std::uint32_t r = row->row;
    const std::uint32_t columns = l->columns;
    const std::uint32_t end = std::min<std::uint32_t>(row->cells != nullptr ? row->capacity : 0, columns);
    if (likeLastRow(p, row, end)) {
        // The same lines again: above, below and vertical stand as the last
        // row left them.
        l->formatted += p->lastFormatted;
        l->filled += p->lastFilled;
        if (!copyLine(&l->h[r], &l->h[p->lastRow]))
            return Err_outOfMemory;
        const bool next = r == p->lastRow + 1;
        p->lastRow = r;
        p->lastLike = true;
        if (next) {
            // Each vertical line's last run is this row's entry up to the
            // row before: it reaches one row further.
            for (std::uint32_t c = 0; c <= columns; ++c)
                l->v[c].runs[l->v[c].count - 1].last = r;
            return Err_none;
        }
        return storeVerticalRow(p, r);
    }
    const std::uint32_t formattedBefore = l->formatted, filledBefore = l->filled;
    std::copy(p->below, p->below + columns + 1, p->lastBelow);
    for (std::uint32_t c = 0; c < end; ++c)
        p->lastFormats[c] = lineFormatOf(state, row->cells[c]);
    for (std::uint32_t c = 0; c < columns; ++c)
        p->above[c] = k_gridLine;
    for (std::uint32_t c = 0; c <= columns; ++c)
        p->vertical[c] = k_gridLine;
    const SheetCellFormat* left = nullptr;  // the format of the cell to the left
    bool leftFilled = false, leftMerged = false;
    std::int16_t leftSlantWords[2] = {0, 0};
    const std::int16_t* leftSlant = nullptr;
    for (std::uint32_t c = 0; c < end; ++c) {
        const SheetCellFormat* f = formatOfCell(state, row->cells[c]);
        const bool merged = XlsMerge_find(sheet->merges, sheet->mergeCount, r, c) != 0xFFFF;
        std::int16_t slantWords[2] = {0, 0};
        const std::int16_t* slant = nullptr;
        const std::int16_t rotation = rotationOf(state, f);
        if (f != nullptr && rotation != 0 && !merged && XlsImport_cellSlant(state, sheet, r, c, slantWords))
            slant = slantWords;
        const bool filled = f != nullptr && f->colours[0] != 0;
        if (f != nullptr) {
            ++l->formatted;
            p->vertical[c] = sideEntry(f, 2, leftMerged ? nullptr : slant);
            if (c == columns - 1)
                p->vertical[c + 1] = sideEntry(f, 3, nullptr);
        }
        if (c > 0 && (f == nullptr || f->borders[2] == 0))
            p->vertical[c] = left != nullptr ? sideEntry(left, 3, leftSlant) : k_noLine;
        if (f != nullptr) {
            if (filled)
                ++l->filled;
            if (f->borders[1] != 0)
                p->above[c] = sideEntry(f, 1, slant);
            else if (rotation == 0)
                p->above[c] = p->below[c];
            p->below[c] = sideEntry(f, 0, nullptr);
            if (!filled) {
                if (p->above[c].style == 0)
                    p->above[c] = k_gridLine;
                if (p->below[c].style == 0)
                    p->below[c] = k_gridLine;
                if (p->vertical[c].style == 0 && !leftFilled)
                    p->vertical[c] = k_gridLine;
                if (f->borders[3] == 0)
                    p->vertical[c + 1] = k_gridLine;
            }
        } else {
            p->above[c] = p->below[c];
            p->below[c] = k_gridLine;
        }
        left = f;
        // A rotated cell's right border leans with it, as its left one does.
        leftSlant = slant != nullptr ? leftSlantWords : nullptr;
        if (slant != nullptr) {
            leftSlantWords[0] = slant[0];
            leftSlantWords[1] = slant[1];
        }
        leftFilled = filled;
        leftMerged = merged;
    }
    for (std::uint32_t c = end; c < columns; ++c)
        p->below[c] = k_gridLine;
    if (!compressLine(&l->h[r], p->above, columns))
        return Err_outOfMemory;
    p->lastEnd = end;
    p->lastRow = r;
    p->lastLike = false;
    p->lastFormatted = l->formatted - formattedBefore;
    p->lastFilled = l->filled - filledBefore;
    return storeVerticalRow(p, r);
}

}  // namespace

ErrorNumber XlsGrid_buildLines(XlsImportState* state, const XlsSheetState* sheet, std::uint32_t rows,
                               std::uint32_t columns, XlsLines* out)
{
    *out = XlsLines{};
    out->rows = rows;
    out->columns = columns;
    out->hCount = rows + 1;
    out->vCount = columns + 1;
    out->h = static_cast<XlsLine*>(Heap_calloc(out->hCount, sizeof(XlsLine)));
    out->v = static_cast<XlsLine*>(Heap_calloc(out->vCount, sizeof(XlsLine)));
    out->slots = static_cast<XlsLineRun*>(Heap_alloc((std::size_t(out->hCount) + out->vCount) * sizeof(XlsLineRun)));
    if (out->h != nullptr && out->v != nullptr && out->slots != nullptr) {
        for (std::uint32_t k = 0; k < out->hCount; ++k)
            out->h[k].runs = &out->slots[k];
        for (std::uint32_t k = 0; k < out->vCount; ++k)
            out->v[k].runs = &out->slots[out->hCount + k];
    }
    LinePass p{state, sheet, out, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, -1, 0, 0, false};
    p.above = static_cast<XlsLineEntry*>(Heap_alloc(std::size_t(columns + 1) * sizeof(XlsLineEntry)));
    p.below = static_cast<XlsLineEntry*>(Heap_alloc(std::size_t(columns + 1) * sizeof(XlsLineEntry)));
    p.vertical = static_cast<XlsLineEntry*>(Heap_alloc(std::size_t(columns + 1) * sizeof(XlsLineEntry)));
    p.lastBelow = static_cast<XlsLineEntry*>(Heap_alloc(std::size_t(columns + 1) * sizeof(XlsLineEntry)));
    p.lastFormats = static_cast<std::uint16_t*>(Heap_alloc(std::size_t(columns + 1) * sizeof(std::uint16_t)));
    ErrorNumber e = Err_none;
    if (out->h == nullptr || out->v == nullptr || out->slots == nullptr || p.above == nullptr || p.below == nullptr ||
        p.vertical == nullptr || p.lastBelow == nullptr || p.lastFormats == nullptr)
        e = Err_outOfMemory;
    if (e == Err_none)
        for (std::uint32_t c = 0; c <= columns; ++c)
            p.below[c] = k_gridLine;
    std::int64_t previous = -1;
    for (std::uint32_t i = 0; e == Err_none && i < sheet->rowCount; ++i) {
        const XlsRow* row = sheet->rows[i];
        if (row->row >= rows)
            break;
        if (previous >= 0 && row->row != previous + 1) {
            // A gap of rows without records: the pending line closes the
            // previous row and the next one starts from grid lines.
            if (!compressLine(&out->h[previous + 1], p.below, columns))
                e = Err_outOfMemory;
            for (std::uint32_t c = 0; c <= columns; ++c)
                p.below[c] = k_gridLine;
            p.lastRow = -1;
        }
        if (e == Err_none)
            e = linesOfRow(&p, row);
        previous = row->row;
        if (e == Err_none)
            e = PalThread_stopRequested(state->ctx);
        Pal_yield(state->ctx);
    }
    if (e == Err_none && previous >= 0 && !compressLine(&out->h[previous + 1], p.below, columns))
        e = Err_outOfMemory;
    for (std::uint32_t k = 0; e == Err_none && k < out->hCount; ++k)
        if (out->h[k].count == 0 && !fillLine(&out->h[k], columns, k_gridLine))
            e = Err_outOfMemory;
    for (std::uint32_t k = 0; e == Err_none && k < out->vCount; ++k)
        if (!fillLine(&out->v[k], rows, k_gridLine))
            e = Err_outOfMemory;
    Heap_free(p.above);
    Heap_free(p.below);
    Heap_free(p.vertical);
    Heap_free(p.lastBelow);
    Heap_free(p.lastFormats);
    for (std::uint32_t i = 0; e == Err_none && i < sheet->mergeCount; ++i) {
        const XlsRange& m = sheet->merges[i];
        e = XlsGrid_clearInsideRange(state, out, m.firstRow, m.firstColumn, m.lastRow, m.lastColumn);
    }
    if (e != Err_none)
        XlsLines_free(out);
    return e;
}

namespace {

// Sets positions from..to of a line to no line, run by run (a line of a
// long sheet is not expanded for a small range).
ErrorNumber clearLine(XlsLine* line, std::uint32_t length, std::uint32_t from, std::uint32_t to)
{
    if (from > to || from >= length)
        return Err_none;
    to = std::min(to, length - 1);
    XlsLine out{};
    bool ok = true;
    auto put = [&](std::uint32_t first, std::uint32_t last, const XlsLineEntry& entry) {
        if (!ok || first > last)
            return;
        if (out.count > 0 && out.runs[out.count - 1].last + 1 == first && sameEntry(out.runs[out.count - 1].entry, entry)) {
            out.runs[out.count - 1].last = last;
            return;
        }
        if (!growLine(&out, 1)) {
            ok = false;
            return;
        }
        out.runs[out.count++] = XlsLineRun{first, last, entry};
    };
    bool cleared = false;
    for (std::uint32_t i = 0; i < line->count; ++i) {
        const XlsLineRun& run = line->runs[i];
        if (run.last < from || run.first > to) {
            if (run.first > to && !cleared) {
                put(from, to, k_noLine);
                cleared = true;
            }
            put(run.first, run.last, run.entry);
            continue;
        }
        if (run.first < from)
            put(run.first, from - 1, run.entry);
        if (!cleared) {
            put(from, to, k_noLine);
            cleared = true;
        }
        if (run.last > to)
            put(to + 1, run.last, run.entry);
    }
    if (!cleared)
        put(from, to, k_noLine);
    if (!ok) {
        if (out.capacity > 0)
            Heap_free(out.runs);
        return Err_outOfMemory;
    }
    if (line->capacity > 0)
        Heap_free(line->runs);
    *line = out;
    return Err_none;
}

}  // namespace

ErrorNumber XlsGrid_clearInsideRange(XlsImportState* state, XlsLines* lines, std::uint32_t firstRow,
                                     std::uint32_t firstColumn, std::uint32_t lastRow, std::uint32_t lastColumn)
{
    if (lines->rows == 0 || lines->columns == 0)
        return Err_none;
    lastRow = std::min(lastRow, lines->rows - 1);
    lastColumn = std::min(lastColumn, lines->columns - 1);
    if (firstRow > lastRow || firstColumn > lastColumn)
        return Err_none;
    for (std::uint32_t c = firstColumn + 1; c <= lastColumn; ++c) {
        ERR_TRY(clearLine(&lines->v[c], lines->rows, firstRow, lastRow));
        ERR_TRY(PalThread_stopRequested(state->ctx));
        Pal_yield(state->ctx);
    }
    for (std::uint32_t r = firstRow + 1; r <= lastRow; ++r) {
        ERR_TRY(clearLine(&lines->h[r], lines->columns, firstColumn, lastColumn));
        ERR_TRY(PalThread_stopRequested(state->ctx));
        Pal_yield(state->ctx);
    }
    return Err_none;
}

void XlsGrid_hideGridLines(XlsLines* lines)
{
    for (std::uint32_t k = 0; k < lines->hCount; ++k)
        for (std::uint32_t i = 0; i < lines->h[k].count; ++i) {
            XlsLineEntry& e = lines->h[k].runs[i].entry;
            if (e.style != XlsLine_gridStyle)
                continue;
            if (k == 0)
                e.colour = SheetBook_fixedColours + 1;  // white
            else
                e.style = 0;
        }
    for (std::uint32_t k = 0; k < lines->vCount; ++k)
        for (std::uint32_t i = 0; i < lines->v[k].count; ++i)
            if (lines->v[k].runs[i].entry.style == XlsLine_gridStyle)
                lines->v[k].runs[i].entry.style = 0;
}

// ---------------------------------------------------------------------------
// Grid geometry

void XlsGrid_columnWidths(std::int32_t* out, const std::uint16_t* widths, std::int32_t d, std::uint32_t count,
                          std::int64_t* total)
{
    *total = 0;
    const std::int64_t unit = std::int64_t(d) * 96;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (unit == 0) {
            out[i] = 0;
            continue;
        }
        const std::int64_t n = widths[i] / 256;
        std::int64_t x = n * unit;
        x = (x + 524287) & ~std::int64_t(0x7FFFF);
        const std::uint64_t q = std::uint64_t(x) * 65536 / std::uint64_t(unit);
        const std::uint64_t width = ((q * std::uint64_t(d)) >> 16 & 0xFFFFFFFFu) + 3494;
        out[i] = std::int32_t(std::min<std::uint64_t>(width, 0x7FFFFFFF));
        *total += out[i];
    }
}

namespace {

// ---------------------------------------------------------------------------
// Cell styles: the layout's fonts and formats, one format per used style slot

struct StyleTable {
    std::uint32_t n;        // cell formats of the book
    std::uint32_t* slots;   // 3n: format index + 1, 0 until made
    SheetBook* book;
};

std::uint32_t layoutColour(std::uint8_t entry)
{
    return std::uint32_t(entry) + 1;
}

std::int32_t fontIndexOf(const XlsImportState* state, const SheetCellFormat* f)
{
    for (std::uint32_t i = 0; f->font != nullptr && i < state->fontCount; ++i)
        if (state->fonts[i] == f->font)
            return std::int32_t(i);
    return 0;
}

ErrorNumber buildFonts(const XlsImportState* state, SheetBook* book)
{
    const std::uint32_t count = std::max<std::uint32_t>(state->fontCount, 1);
    book->fonts = static_cast<SheetFont*>(Heap_calloc(count, sizeof(SheetFont)));
    if (book->fonts == nullptr)
        return Err_outOfMemory;
    book->fontCount = count;
    for (std::uint32_t i = 0; i < state->fontCount; ++i) {
        const XlsFont* x = state->fonts[i];
        SheetFont& f = book->fonts[i];
        if (x->name != nullptr && x->name[0] != 0) {
            std::size_t n = 0;
            while (x->name[n] != 0)
                ++n;
            f.family = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
            if (f.family == nullptr)
                return Err_outOfMemory;
            std::memcpy(f.family, x->name, (n + 1) * sizeof(char16_t));
        }
        // Whole points, as the sheet measures its rows and columns.
        f.size = std::int32_t(x->height / 20) << 16;
        f.bold = x->weight >= 600 ? 1 : 0;
        f.italic = (x->flags & 2) != 0 ? 1 : 0;
        f.colour = layoutColour(x->colour);
    }
    if (state->fontCount == 0)
        book->fonts[0].size = 10 << 16;
    return Err_none;
}

// A font like font index i in colour (appended unless one exists).
ErrorNumber colouredFont(SheetBook* book, std::uint32_t i, std::uint32_t colour, std::uint32_t* capacity,
                         std::int32_t* out)
{
    const SheetFont& base = book->fonts[i];
    auto sameFamily = [](const char16_t* a, const char16_t* b) {
        if (a == nullptr || b == nullptr)
            return a == b;
        while (*a != 0 && *a == *b)
            ++a, ++b;
        return *a == *b;
    };
    for (std::uint32_t k = 0; k < book->fontCount; ++k) {
        const SheetFont& f = book->fonts[k];
        if (f.colour == colour && f.size == base.size && f.bold == base.bold && f.italic == base.italic &&
            sameFamily(f.family, base.family)) {
            *out = std::int32_t(k);
            return Err_none;
        }
    }
    if (*capacity < book->fontCount)
        *capacity = book->fontCount;
    if (!grow(&book->fonts, book->fontCount, capacity, 1))
        return Err_outOfMemory;
    SheetFont copy = book->fonts[i];
    copy.colour = colour;
    if (copy.family != nullptr) {
        std::size_t n = 0;
        while (copy.family[n] != 0)
            ++n;
        auto* family = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (family == nullptr)
            return Err_outOfMemory;
        std::memcpy(family, copy.family, (n + 1) * sizeof(char16_t));
        copy.family = family;
    }
    book->fonts[book->fontCount] = copy;
    *out = std::int32_t(book->fontCount++);
    return Err_none;
}

SheetFormat formatOf(const XlsImportState* state, const SheetCellFormat* f)
{
    // General alignment keeps text to the left, running on over empty cells
    // (numbers and booleans get their own slot); fill alignment (193) stays
    // inside its cell.
    static constexpr std::uint32_t k_horizontal[8] = {85, 85, 45, 116, 193, 79, 168, 116};
    static constexpr std::uint32_t k_vertical[4] = {145, 45, 43, 79};
    SheetFormat out{};
    out.font = fontIndexOf(state, f);
    const std::int16_t r = Xls_textRotation(state->version, f->alignment);
    if (r != 0)
        out.textAlign = r == 90 || (r < 0 && r != -90) ? 116u : 85u;
    else
        out.textAlign = k_horizontal[f->alignment & 7];
    const std::uint32_t vertical = f->alignment >> 4 & 7;
    out.verticalAlign = vertical < 4 ? k_vertical[vertical] : 43;
    out.indent = std::int32_t(f->indent) * 256;
    out.whiteSpace = (f->alignment & 8) != 0 || vertical == 3 ? 206 : 103;
    out.angle = r;
    return out;
}

struct ColourName {
    const char16_t* name;
    std::uint8_t entry;  // a fixed colour
};

constexpr ColourName k_colourNames[8] = {
    {u"[Red]", 2}, {u"[Green]", 3}, {u"[Blue]", 4}, {u"[Yellow]", 5},
    {u"[Black]", 0}, {u"[Cyan]", 7}, {u"[Magenta]", 6}, {u"[White]", 1},
};

// The fixed colour named first in a format code, or -1.
int codeColour(const char16_t* code)
{
    if (code == nullptr)
        return -1;
    for (const ColourName& c : k_colourNames) {
        for (const char16_t* p = code; *p != 0; ++p) {
            std::size_t k = 0;
            while (c.name[k] != 0 && p[k] == c.name[k])
                ++k;
            if (c.name[k] == 0)
                return c.entry;
        }
    }
    return -1;
}

// The layout format of a cell of format index f and value kind, made on
// first use: the plain slot, the general-alignment slot of non-strings, or
// the colour slot of numbers whose format chose a colour.
ErrorNumber cellStyle(const XlsImportState* state, StyleTable* table, std::uint32_t f, std::uint32_t kind,
                      bool colour, std::uint32_t* formatCapacity, std::uint32_t* fontCapacity, std::uint32_t* out)
{
    const SheetCellFormat* format = XlsImport_cellFormat(state, f);
    const std::uint32_t n = table->n;
    std::uint32_t slot = f;
    enum { plain, general, coloured } which = plain;
    if (colour && (kind == SheetValue_integer || kind == SheetValue_number)) {
        slot = 2 * n + f;
        which = coloured;
    } else if ((format->alignment & 7) == 0 && kind != SheetValue_string) {
        slot = kind == SheetValue_boolean ? n : n + f;
        which = general;
    }
    if (table->slots[slot] == 0) {
        SheetBook* book = table->book;
        SheetFormat made = formatOf(state, format);
        if (which == coloured) {
            if (const int c = codeColour(format->code); c >= 0) {
                made.textAlign = 116;
                ERR_TRY(colouredFont(book, std::uint32_t(made.font) < book->fontCount ? made.font : 0,
                                     layoutColour(std::uint8_t(SheetBook_fixedColours + c)), fontCapacity,
                                     &made.font));
            }
        } else if (which == general) {
            made.textAlign = kind == SheetValue_boolean ? 45 : 116;
        }
        if (!grow(&book->formats, book->formatCount, formatCapacity, 1))
            return Err_outOfMemory;
        book->formats[book->formatCount] = made;
        table->slots[slot] = ++book->formatCount;
    }
    *out = table->slots[slot] - 1;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Cell texts and fills

// What a sheet keeps to make a row's texts when the row is shown: the
// worksheet as read (its rows and cells, held by a reference, not copied),
// the book's shared strings (held the same way: the book goes with the
// load), the spans of merged and centred cells, the number formats, and the
// layout formats chosen at load for every cell format and value kind met.
struct SourceSpan {
    std::uint32_t row, column;
    std::int32_t lastRow, lastColumn;  // the far corner
};

struct SourceFormat {
    std::uint16_t numberFormat;
    std::uint16_t alignment;
    const char16_t* code;  // into the source's code pool once the pass ends, or null
};

struct RowSource {
    XlsSheetState* sheet;       // one reference
    SheetStringTable* strings;  // one reference, or null
    std::uint32_t rowCount;     // rows of the grid
    std::uint32_t columns;      // columns of the grid
    SourceSpan* spans;          // in row and column order
    std::uint32_t spanCount, spanCapacity;
    SourceFormat* formats;      // one per cell format of the book
    std::uint32_t formatCount;
    std::uint32_t* slots;       // 3 x formatCount: layout format + 1, 0 none (see cellStyle)
    char16_t* strings16;        // the pool of format codes
    std::size_t stringsUsed, stringsCapacity;
    std::uint32_t flags;
    EngineContext* ctx;
    char locale[32];
};

void freeSource(void* data)
{
    auto* src = static_cast<RowSource*>(data);
    if (src == nullptr)
        return;
    XlsSheetState_release(src->sheet);
    SheetStringTable_release(src->strings);
    Heap_free(src->spans);
    Heap_free(src->formats);
    Heap_free(src->slots);
    Heap_free(src->strings16);
    Heap_free(src);
}

// Appends length characters and a NUL to the source's pool; *offset gets
// where they start. False when memory runs out.
bool poolText(RowSource* src, const char16_t* text, std::size_t length, std::size_t* offset)
{
    const std::size_t need = length + 1;
    if (src->stringsCapacity - src->stringsUsed < need) {
        std::size_t wanted = src->stringsCapacity == 0 ? 256 : src->stringsCapacity;
        while (wanted - src->stringsUsed < need) {
            if (wanted > Heap_maxRequest / (2 * sizeof(char16_t)))
                return false;
            wanted *= 2;
        }
        auto* grown = static_cast<char16_t*>(Heap_realloc(src->strings16, wanted * sizeof(char16_t)));
        if (grown == nullptr)
            return false;
        src->strings16 = grown;
        src->stringsCapacity = wanted;
    }
    std::memcpy(src->strings16 + src->stringsUsed, text, length * sizeof(char16_t));
    src->strings16[src->stringsUsed + length] = 0;
    *offset = src->stringsUsed;
    src->stringsUsed += need;
    return true;
}

// The layout format of a cell of format xf, value kind and colour choice
// among the slots made at load (the plain slot when that one was not made).
std::uint32_t slotOf(const RowSource* src, std::uint32_t xf, std::uint32_t kind, bool colour)
{
    const std::uint32_t n = src->formatCount;
    std::uint32_t slot = xf;
    if (colour && (kind == SheetValue_integer || kind == SheetValue_number))
        slot = 2 * n + xf;
    else if ((src->formats[xf].alignment & 7) == 0 && kind != SheetValue_string)
        slot = kind == SheetValue_boolean ? n : n + xf;
    if (src->slots[slot] == 0)
        slot = xf;
    return src->slots[slot] > 0 ? src->slots[slot] - 1 : 0;
}

// A cell's value for the formatter: its kind (SheetValue_none for a cell
// that shows nothing) and where the value lies. A string cell that borrows
// a shared string reads it from strings.
struct CellValue {
    std::uint32_t kind;
    const void* value;
    std::uint32_t boolean;
};

CellValue valueOf(const XlsCell& cell, const SheetStringTable* strings)
{
    CellValue v{SheetValue_none, nullptr, 0};
    switch (cell.kind) {
    case XlsCell_boolean: v.kind = SheetValue_boolean; v.boolean = cell.value.boolean; break;
    case XlsCell_integer: v.kind = SheetValue_integer; v.value = &cell.value.integer; break;
    case XlsCell_number: v.kind = SheetValue_number; v.value = &cell.value.number; break;
    case XlsCell_error: v.kind = SheetValue_text; v.value = &cell.value.error; break;
    case XlsCell_string: {
        const SheetString* string = cell.value.string;
        if (cell.owner >= 0)
            string = strings != nullptr && std::uint32_t(cell.owner) < strings->count ? &strings->entries[cell.owner]
                                                                                       : nullptr;
        if (string != nullptr && string->text != nullptr) {
            v.kind = SheetValue_string;
            v.value = string;
        }
        break;
    }
    default: break;
    }
    return v;
}

// Formats a cell's value: *text (the caller frees it when *owned) and the
// colour choice of its format.
ErrorNumber formatValue(const RowSource* src, const CellValue& v, std::uint16_t xf, std::uint16_t width,
                        const char16_t* code, SheetString* text, bool* owned)
{
    const void* value = v.kind == SheetValue_boolean ? &v.boolean : v.value;
    const SourceFormat& f = src->formats[xf];
    *text = SheetString{};
    ERR_TRY(SheetFormat_formatValue(f.numberFormat, code, v.kind, value, src->flags, text, src->ctx, width,
                                    src->locale));
    *owned = v.kind != SheetValue_string || text->text != static_cast<const SheetString*>(v.value)->text;
    if (text->runCount > 0 && *owned)
        Heap_free(text->runs);
    text->runs = nullptr;
    text->runCount = 0;
    return Err_none;
}

// The formatter's width of a cell: its column's, or its merged range's
// columns' together (1/256 character); 2048 beyond the used columns.
std::uint16_t formatterWidth(const XlsSheetState* s, std::uint32_t row, std::uint32_t column)
{
    if (column >= s->columnEnd || s->columnWidths == nullptr)
        return 2048;
    const std::uint32_t m = XlsMerge_find(s->merges, s->mergeCount, row, column);
    if (m == 0xFFFF)
        return s->columnWidths[column];
    std::uint32_t sum = 0;
    for (std::uint32_t c = s->merges[m].firstColumn; c <= s->merges[m].lastColumn && c < s->columnEnd; ++c)
        sum += s->columnWidths[c];
    return std::uint16_t(std::min<std::uint32_t>(sum, 0xFFFF));
}

// True when the cell of a row shows a text of its own: it has a cell format
// and a value, and lies outside merged ranges or opens one.
bool cellShows(const RowSource* src, std::uint32_t row, std::uint32_t column, const XlsCell& cell, CellValue* v)
{
    if (cell.kind == XlsCell_hiddenResult || cell.xf >= src->formatCount)
        return false;
    *v = valueOf(cell, src->strings);
    if (v->kind == SheetValue_none)
        return false;
    const XlsSheetState* sheet = src->sheet;
    const std::uint32_t m = XlsMerge_find(sheet->merges, sheet->mergeCount, row, column);
    return m == 0xFFFF || (sheet->merges[m].firstRow == row && sheet->merges[m].firstColumn == column);
}

const SourceSpan* spanOf(const RowSource* src, std::uint32_t row, std::uint32_t column)
{
    const SourceSpan* begin = src->spans;
    const SourceSpan* end = src->spans + src->spanCount;
    const SourceSpan* span = std::lower_bound(begin, end, std::make_pair(row, column),
                                              [](const SourceSpan& s, std::pair<std::uint32_t, std::uint32_t> k) {
                                                  return s.row < k.first || (s.row == k.first && s.column < k.second);
                                              });
    return span != end && span->row == row && span->column == column ? span : nullptr;
}

// The row source's maker: the cells of row with their texts, as the layout
// lays them out.
ErrorNumber makeRow(void* data, std::int32_t row, SheetRowCells* out)
{
    const RowSource* src = static_cast<const RowSource*>(data);
    *out = SheetRowCells{};
    if (row < 0 || static_cast<std::uint32_t>(row) >= src->rowCount)
        return Err_none;
    const XlsSheetState* sheet = src->sheet;
    const XlsRow* record = XlsRows_find(sheet->rows, sheet->rowCount, std::uint32_t(row));
    if (record == nullptr || record->cells == nullptr)
        return Err_none;
    const std::uint32_t end = std::min(record->capacity, src->columns);
    if (end == 0)
        return Err_none;
    SheetCell* cells = nullptr;
    char16_t* texts = nullptr;
    std::size_t used = 0, capacity = 0;
    std::uint32_t count = 0;
    ErrorNumber e = Err_none;
    for (std::uint32_t column = 0; e == Err_none && column < end; ++column) {
        const XlsCell& c = record->cells[column];
        CellValue v{};
        if (!cellShows(src, std::uint32_t(row), column, c, &v))
            continue;
        if (cells == nullptr) {
            cells = static_cast<SheetCell*>(Heap_alloc(std::size_t(end - column) * sizeof(SheetCell)));
            if (cells == nullptr)
                return Err_outOfMemory;
        }
        SheetString text{};
        bool owned = false;
        e = formatValue(src, v, c.xf, formatterWidth(sheet, std::uint32_t(row), column), src->formats[c.xf].code,
                        &text, &owned);
        if (e != Err_none)
            break;
        std::size_t length = 0;
        while (text.text != nullptr && text.text[length] != 0)
            ++length;
        // Each text ends with a NUL.
        if (length > 0 && capacity - used < length + 1) {
            std::size_t wanted = capacity == 0 ? 256 : capacity;
            while (wanted - used < length + 1 && wanted <= Heap_maxRequest / (4 * sizeof(char16_t)))
                wanted *= 2;
            auto* grown = wanted - used >= length + 1
                              ? static_cast<char16_t*>(Heap_realloc(texts, wanted * sizeof(char16_t)))
                              : nullptr;
            if (grown == nullptr) {
                e = Err_outOfMemory;
            } else {
                texts = grown;
                capacity = wanted;
            }
        }
        if (e == Err_none && length > 0) {
            std::memcpy(texts + used, text.text, length * sizeof(char16_t));
            texts[used + length] = 0;
            SheetCell& cell = cells[count++];
            // The text's offset until the block stops moving.
            const bool number = v.kind == SheetValue_integer || v.kind == SheetValue_number;
            cell = SheetCell{row, std::int32_t(column), number ? SheetCell_number : SheetCell_text, nullptr,
                             std::uint32_t(length),
                             slotOf(src, c.xf, v.kind, text.colour != 0), -1, -1};
            cell.text = reinterpret_cast<char16_t*>(used);
            if (src->spanCount > 0)
                if (const SourceSpan* span = spanOf(src, std::uint32_t(row), column); span != nullptr) {
                    cell.mergeRow = span->lastRow;
                    cell.mergeColumn = span->lastColumn;
                }
            used += length + 1;
        }
        if (owned)
            Heap_free(text.text);
    }
    if (e != Err_none || count == 0) {
        Heap_free(cells);
        Heap_free(texts);
        return e;
    }
    for (std::uint32_t k = 0; k < count; ++k)
        cells[k].text = texts + reinterpret_cast<std::uintptr_t>(cells[k].text);
    *out = SheetRowCells{cells, count, texts};
    return Err_none;
}

constexpr SheetRowSourceClass k_rowSource = {makeRow, freeSource};

struct CellPass {
    XlsImportState* state;
    const XlsSheetState* sheet;
    Sheet* out;
    XlsLines* lines;
    StyleTable table;
    std::uint32_t fillCapacity, formatCapacity, fontCapacity;
    std::uint32_t flags;
    const char* locale;
    RowSource* source;
    // Per cell format: bit 0 its code may choose a colour, bit 1 that is known.
    std::uint8_t* coloured;
};

ErrorNumber addFill(CellPass* p, std::uint32_t row, std::uint32_t column, const SheetCellFormat* f, bool merged,
                    const XlsRange* extent)
{
    Sheet* out = p->out;
    if (!grow(&out->fills, out->fillCount, &p->fillCapacity, 1))
        return Err_outOfMemory;
    SheetFillRange& fill = out->fills[out->fillCount++];
    fill = SheetFillRange{};
    fill.range = SheetRange{std::int32_t(row), std::int32_t(column), std::int32_t(row), std::int32_t(column)};
    if (extent != nullptr) {
        fill.range.row2 = extent->lastRow;
        fill.range.column2 = extent->lastColumn;
    }
    fill.pattern = f->colours[0];
    fill.colour = layoutColour(f->colours[1]);
    fill.patternColour = layoutColour(f->colours[2]);
    std::int16_t slant[2] = {0, 0};
    if (!merged && anySideBorder(f) && XlsImport_cellSlant(p->state, p->sheet, row, column, slant)) {
        // The cell's own rotation slants its left edge, the next cell's its right.
        fill.angleBottom = slant[0];
        fill.angleTop = slant[1];
    }
    return Err_none;
}

// True when a format code may choose a colour section.
bool mayColour(const char16_t* code)
{
    for (const char16_t* c = code; c != nullptr && *c != 0; ++c)
        if (*c == u'[')
            return true;
    return false;
}

// Makes ready a cell of a row for its text to be made when the row is
// shown: its fill, the layout formats it may take, and its span.
ErrorNumber keepCell(CellPass* p, const XlsRow* row, std::uint32_t column, std::uint32_t columns)
{
    const XlsImportState* state = p->state;
    const XlsSheetState* sheet = p->sheet;
    const XlsCell& cell = row->cells[column];
    const SheetCellFormat* f = formatOfCell(state, cell);
    if (f == nullptr)
        return Err_none;
    const std::uint32_t r = row->row;
    const std::uint32_t m = sheet->mergeCount > 0 ? XlsMerge_find(sheet->merges, sheet->mergeCount, r, column) : 0xFFFF;
    const XlsRange* merge = m != 0xFFFF ? &sheet->merges[m] : nullptr;
    const bool opens = merge != nullptr && merge->firstRow == r && merge->firstColumn == column;
    // Inside a merged range only its first cell shows, with the range's fill.
    if (merge != nullptr && !opens)
        return Err_none;
    if (f->colours[0] != 0)
        ERR_TRY(addFill(p, r, column, f, merge != nullptr, opens ? merge : nullptr));
    RowSource* src = p->source;
    const CellValue v = valueOf(cell, src->strings);
    const std::uint32_t kind = v.kind;
    if (kind == SheetValue_none)
        return Err_none;
    // The layout formats the cell may take once its text is made.
    std::uint32_t index = 0;
    const std::uint32_t n = p->table.n;
    const std::uint32_t plainSlot =
        (f->alignment & 7) == 0 && kind != SheetValue_string ? (kind == SheetValue_boolean ? n : n + cell.xf) : cell.xf;
    if (p->table.slots[plainSlot] == 0)
        ERR_TRY(cellStyle(state, &p->table, cell.xf, kind, false, &p->formatCapacity, &p->fontCapacity, &index));
    if (kind == SheetValue_integer || kind == SheetValue_number) {
        std::uint8_t& known = p->coloured[cell.xf];
        if ((known & 2) == 0)
            known = std::uint8_t(2 | (mayColour(f->code) ? 1 : 0));
        if ((known & 1) != 0)
            ERR_TRY(cellStyle(state, &p->table, cell.xf, kind, true, &p->formatCapacity, &p->fontCapacity, &index));
    }
    SourceSpan span{r, column, -1, -1};
    if (opens) {
        span.lastRow = merge->lastRow;
        span.lastColumn = merge->lastColumn;
    } else if ((f->alignment & 7) == 6 && merge == nullptr) {
        // Centre across selection: the blank cells to the right that are
        // centred across too join the span of a cell that shows a text.
        SheetString text{};
        bool owned = false;
        ERR_TRY(formatValue(src, v, cell.xf, formatterWidth(sheet, r, column), f->code, &text, &owned));
        const bool shows = text.text != nullptr && text.text[0] != 0;
        if (owned)
            Heap_free(text.text);
        std::uint32_t last = column;
        const std::uint32_t end = std::min<std::uint32_t>(row->capacity, columns);
        while (shows && last + 1 < end && last + 1 < columns - 1) {
            const XlsCell& next = row->cells[last + 1];
            const SheetCellFormat* nf = formatOfCell(state, next);
            if (next.kind != XlsCell_blank || nf == nullptr || (nf->alignment & 7) != 6 ||
                XlsMerge_find(sheet->merges, sheet->mergeCount, r, last + 1) != 0xFFFF)
                break;
            ++last;
        }
        if (last > column) {
            span.lastRow = std::int32_t(r);
            span.lastColumn = std::int32_t(last);
            ERR_TRY(XlsGrid_clearInsideRange(p->state, p->lines, r, column, r, last));
        }
    }
    if (span.lastRow >= 0) {
        if (!grow(&src->spans, src->spanCount, &src->spanCapacity, 1))
            return Err_outOfMemory;
        src->spans[src->spanCount++] = span;
    }
    return Err_none;
}

// True when a row asks nothing of the cell pass that the last row it
// worked through did not: the same cell formats and value kinds column by
// column, where that row made no fill, no span and no string that shows
// nothing (the layout formats of its cells are made already). Without
// merged ranges only.
bool likeLastCells(const XlsRow* row, const XlsRow* last, std::uint32_t end, std::uint32_t lastEnd)
{
    if (last == nullptr || end != lastEnd)
        return false;
    for (std::uint32_t c = 0; c < end; ++c)
        if (row->cells[c].xf != last->cells[c].xf || row->cells[c].kind != last->cells[c].kind)
            return false;
    return true;
}

// A row that makes nothing but layout formats already made, and has no
// centred cell whose span would depend on its text.
bool plainRow(const CellPass* p, const XlsRow* row, std::uint32_t end)
{
    const SheetWorkbook* book = p->state->book;
    for (std::uint32_t c = 0; c < end; ++c) {
        const XlsCell& cell = row->cells[c];
        if (cell.kind == XlsCell_hiddenResult || cell.xf >= book->cellFormatCount)
            continue;
        if ((book->cellFormats[cell.xf].alignment & 7) == 6)
            return false;
        if (cell.kind == XlsCell_string && valueOf(cell, p->source->strings).kind == SheetValue_none)
            return false;
    }
    return true;
}

ErrorNumber keepCells(CellPass* p, std::uint32_t rows, std::uint32_t columns)
{
    const XlsSheetState* sheet = p->sheet;
    const XlsRow* last = nullptr;  // the last row worked through, when a row like it may be skipped
    std::uint32_t lastEnd = 0;
    for (std::uint32_t i = 0; i < sheet->rowCount; ++i) {
        const XlsRow* row = sheet->rows[i];
        if (row->row >= rows || row->cells == nullptr)
            continue;
        // Polled once a row: a row has at most 256 cells.
        ERR_TRY(PalThread_stopRequested(p->state->ctx));
        Pal_yield(p->state->ctx);
        const std::uint32_t end = std::min<std::uint32_t>(row->capacity, columns);
        if (likeLastCells(row, last, end, lastEnd))
            continue;
        const std::uint32_t fills = p->out->fillCount, spans = p->source->spanCount;
        for (std::uint32_t c = 0; c < end; ++c)
            ERR_TRY(keepCell(p, row, c, columns));
        const bool plain = sheet->mergeCount == 0 && p->out->fillCount == fills && p->source->spanCount == spans &&
                           plainRow(p, row, end);
        last = plain ? row : nullptr;
        lastEnd = end;
    }
    return Err_none;
}

// The row source of a sheet: a reference to its cells and to the book's
// shared strings, and what formatting them needs, taken from the book now
// (the book goes with the load).
ErrorNumber makeSource(CellPass* p, std::uint32_t rows, std::uint32_t columns)
{
    const XlsImportState* state = p->state;
    auto* src = static_cast<RowSource*>(Heap_calloc(1, sizeof(RowSource)));
    if (src == nullptr)
        return Err_outOfMemory;
    p->source = src;
    // The worksheet state is read-only once read; the reference keeps it.
    src->sheet = XlsSheetState_retain(const_cast<XlsSheetState*>(p->sheet));
    src->strings = SheetStringTable_retain(state->book->stringTable);
    src->rowCount = rows;
    src->columns = columns;
    src->flags = p->flags;
    src->ctx = state->ctx;
    if (p->locale != nullptr)
        std::snprintf(src->locale, sizeof src->locale, "%s", p->locale);
    src->formatCount = state->book->cellFormatCount;
    p->coloured = static_cast<std::uint8_t*>(Heap_calloc(std::max<std::uint32_t>(src->formatCount, 1), 1));
    if (p->coloured == nullptr)
        return Err_outOfMemory;
    if (src->formatCount > 0) {
        src->formats = static_cast<SourceFormat*>(Heap_calloc(src->formatCount, sizeof(SourceFormat)));
        if (src->formats == nullptr)
            return Err_outOfMemory;
    }
    // The codes go to the pool as offsets (the pool moves as it grows).
    for (std::uint32_t i = 0; i < src->formatCount; ++i) {
        const SheetCellFormat& f = state->book->cellFormats[i];
        SourceFormat& out = src->formats[i];
        out.numberFormat = f.numberFormat;
        out.alignment = f.alignment;
        if (f.code != nullptr) {
            std::size_t length = 0, offset = 0;
            while (f.code[length] != 0)
                ++length;
            if (!poolText(src, f.code, length, &offset))
                return Err_outOfMemory;
            out.code = reinterpret_cast<const char16_t*>(offset + 1);
        }
    }
    return Err_none;
}

// Points the kept format codes into the pool once it has stopped growing;
// the slot table goes to the source.
void finishSource(CellPass* p)
{
    RowSource* src = p->source;
    for (std::uint32_t i = 0; i < src->formatCount; ++i)
        if (src->formats[i].code != nullptr)
            src->formats[i].code = src->strings16 + (reinterpret_cast<std::uintptr_t>(src->formats[i].code) - 1);
    src->slots = p->table.slots;
    p->table.slots = nullptr;
}

// The lines' runs as the layout's border segments (no-line runs dropped).
ErrorNumber bordersOf(const XlsLines* lines, SheetBorder** out, std::uint32_t* count, bool horizontal)
{
    *out = nullptr;
    *count = 0;
    const XlsLine* set = horizontal ? lines->h : lines->v;
    const std::uint32_t n = horizontal ? lines->hCount : lines->vCount;
    std::uint32_t total = 0;
    for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t i = 0; i < set[k].count; ++i)
            total += set[k].runs[i].entry.style != 0 ? 1 : 0;
    if (total == 0)
        return Err_none;
    *out = static_cast<SheetBorder*>(Heap_alloc(std::size_t(total) * sizeof(SheetBorder)));
    if (*out == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t i = 0; i < set[k].count; ++i) {
            const XlsLineRun& run = set[k].runs[i];
            if (run.entry.style == 0)
                continue;
            (*out)[(*count)++] = SheetBorder{std::int32_t(k), std::int32_t(run.first), std::int32_t(run.last),
                                             run.entry.style, layoutColour(run.entry.colour), run.entry.slant[0]};
        }
    return Err_none;
}

ErrorNumber buildGrid(const XlsImportState* state, const XlsSheetState* sheet, Sheet* out, std::uint32_t* rowsOut,
                      std::uint32_t* columnsOut)
{
    const std::uint32_t rows = std::max<std::uint32_t>(sheet->rowEnd, 30);
    const std::uint32_t columns = std::min<std::uint32_t>(std::max<std::uint32_t>(sheet->columnExtent, 10),
                                                          Xls_maxColumns);
    *rowsOut = rows;
    *columnsOut = columns;
    const SheetCellFormat* f15 = XlsImport_cellFormat(state, 15);
    if (f15 == nullptr || f15->font == nullptr)
        return Err_xlsNoCellFormats;
    const std::int32_t points = f15->font->height / 20;
    const std::int32_t d = points * 506;
    if (d == 0)
        return Err_xlsNoCellFormats;
    out->rowCount = std::int32_t(rows);
    out->columnCount = std::int32_t(columns);
    out->rowTops = static_cast<std::int32_t*>(Heap_alloc((std::size_t(rows) + 1) * sizeof(std::int32_t)));
    out->columnWidths = static_cast<std::int32_t*>(Heap_alloc(std::size_t(columns) * sizeof(std::int32_t)));
    auto* widths = static_cast<std::uint16_t*>(Heap_alloc(std::size_t(columns) * sizeof(std::uint16_t)));
    if (out->rowTops == nullptr || out->columnWidths == nullptr || widths == nullptr) {
        Heap_free(widths);
        return Err_outOfMemory;
    }
    std::uint64_t sum = 0;  // height words: twips in the upper 16 bits
    out->rowTops[0] = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t word = r < sheet->rowEnd && sheet->rowHeights != nullptr ? sheet->rowHeights[r]
                                                                                      : 255u << 16;
        sum += word;
        out->rowTops[r + 1] = std::int32_t(std::min<std::uint64_t>(sum / 1440, 0x7FFFFFFF));
    }
    for (std::uint32_t c = 0; c < columns; ++c)
        widths[c] = c < sheet->columnEnd && sheet->columnWidths != nullptr ? sheet->columnWidths[c] : 2048;
    std::int64_t total = 0;
    XlsGrid_columnWidths(out->columnWidths, widths, d, columns, &total);
    Heap_free(widths);
    return Err_none;
}

ErrorNumber buildBook(const XlsImportState* state, SheetBook** out)
{
    auto* book = static_cast<SheetBook*>(Heap_calloc(1, sizeof(SheetBook)));
    if (book == nullptr)
        return Err_outOfMemory;
    *out = book;
    book->palette[0] = ItemColour_make(0, 0, 0);
    for (std::uint32_t i = 0; i < SheetBook_paletteEntries && i + 1 < SheetPalette_size; ++i) {
        const std::uint8_t* c = state->book->palette[i];
        book->palette[i + 1] = ItemColour_make(c[0], c[1], c[2]);
    }
    return buildFonts(state, book);
}

}  // namespace

ErrorNumber XlsImport_buildSheet(XlsImportState* state, const XlsSheetState* sheet, Sheet** out)
{
    *out = nullptr;
    if (sheet->rowEnd <= sheet->firstRow || sheet->rowCount == 0 || sheet->rowHeights == nullptr ||
        sheet->columnWidths == nullptr)
        return Err_none;  // an empty sheet shows nothing
    auto* made = static_cast<Sheet*>(Heap_calloc(1, sizeof(Sheet)));
    if (made == nullptr)
        return Err_outOfMemory;
    std::uint32_t rows = 0, columns = 0;
    ErrorNumber e = buildGrid(state, sheet, made, &rows, &columns);
    XlsLines lines{};
    if (e == Err_none)
        e = XlsGrid_buildLines(state, sheet, rows, columns, &lines);
    if (e == Err_none && (sheet->windowFlags & 2) == 0)
        XlsGrid_hideGridLines(&lines);
    made->rtl = (sheet->windowFlags & 0x40) != 0 ? 1 : 0;
    if (e == Err_none)
        e = buildBook(state, &made->book);
    CellPass p{};
    p.state = state;
    p.sheet = sheet;
    p.out = made;
    p.lines = &lines;
    p.flags = (sheet->windowFlags & 0x10) != 0 ? std::uint32_t(SheetFormat_showZeros) : 0u;
    if (state->date1904 != 0)
        p.flags |= SheetFormat_date1904;
    p.locale = Pal_localeName();
    p.table.n = state->book->cellFormatCount;
    p.table.book = made->book;
    p.fontCapacity = made->book != nullptr ? made->book->fontCount : 0;
    if (e == Err_none) {
        p.table.slots = static_cast<std::uint32_t*>(Heap_calloc(std::size_t(p.table.n) * 3, sizeof(std::uint32_t)));
        if (p.table.slots == nullptr)
            e = Err_outOfMemory;
    }
    if (e == Err_none) {
        // The default style: the plain slot of cell format 15.
        std::uint32_t index = 0;
        e = cellStyle(state, &p.table, 15, SheetValue_string, false, &p.formatCapacity, &p.fontCapacity, &index);
        made->book->defaultFormat = index;
    }
    if (e == Err_none && (lines.formatted > 0 || lines.filled > 0)) {
        // The cells keep their values; a row's texts are made when the row
        // is shown. At most one fill a filled cell: that array is made once
        // at its size instead of growing by copies.
        if (lines.filled > 0 && !grow(&made->fills, 0, &p.fillCapacity, lines.filled, lines.filled))
            e = Err_outOfMemory;
        if (e == Err_none)
            e = makeSource(&p, rows, columns);
        if (e == Err_none)
            e = keepCells(&p, rows, columns);
        if (e == Err_none) {
            finishSource(&p);
            made->source = SheetRowSource{&k_rowSource, p.source};
            p.source = nullptr;
        }
        freeSource(p.source);
        Heap_free(p.coloured);
    }
    Heap_free(p.table.slots);
    if (e == Err_none && sheet->mergeCount > 0) {
        made->merges = static_cast<SheetRange*>(Heap_alloc(std::size_t(sheet->mergeCount) * sizeof(SheetRange)));
        if (made->merges == nullptr)
            e = Err_outOfMemory;
        for (std::uint32_t i = 0; e == Err_none && i < sheet->mergeCount; ++i) {
            const XlsRange& m = sheet->merges[i];
            if (m.firstRow >= rows || m.firstColumn >= columns)
                continue;
            made->merges[made->mergeCount++] =
                SheetRange{m.firstRow, m.firstColumn, std::min<std::int32_t>(m.lastRow, std::int32_t(rows) - 1),
                           std::min<std::int32_t>(m.lastColumn, std::int32_t(columns) - 1)};
        }
    }
    if (e == Err_none)
        e = bordersOf(&lines, &made->hBorders, &made->hBorderCount, true);
    if (e == Err_none)
        e = bordersOf(&lines, &made->vBorders, &made->vBorderCount, false);
    XlsLines_free(&lines);
    if (e != Err_none) {
        SheetModel_free(made);
        return e;
    }
    *out = made;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Pages, headers and footers

namespace {

ErrorNumber addRule(Umo_StyleSheet* sheet, std::uint32_t styleId, const Umo_Property* properties,
                    std::uint32_t count)
{
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = Umo_Rule_addIdPart(rule, styleId);
    for (std::uint32_t i = 0; e == Err_none && i < count; ++i)
        e = Umo_Rule_addProperty(rule, &properties[i]);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    return e;
}

ErrorNumber buildBaseStyles(XlsDocumentBuild* build, EngineContext* ctx, std::int32_t top)
{
    // The header and footer table spans the page's printable width (its
    // band's width), a third for each section, whatever the page's size.
    Umo_Property whole{};
    Umo_Property_setValue(&whole, UmoProp_width, UmoType_percent, 100 << 16);
    constexpr std::intptr_t third = (100 << 16) / 3;
    NameDict* dict = NameDict_create("document\0");
    if (dict == nullptr)
        return Err_outOfMemory;
    if (ErrorNumber e = Umo_Document_setNameDict(build->document, dict); e != Err_none) {
        NameDict_destroy(dict);
        return e;
    }
    Umo_StyleSheet* sheet = nullptr;
    ERR_TRY(Umo_StyleSheet_create(ctx, 2, &sheet));
    if (ErrorNumber e = Umo_Document_addStyleSheet(build->document, sheet); e != Err_none) {
        Umo_StyleSheet_release(sheet);
        return e;
    }
    const Umo_Property page[] = {Umo_Property_keyword(UmoProp_display, UmoKw_block)};
    const Umo_Property band[] = {Umo_Property_keyword(UmoProp_display, UmoKw_block),
                                 Umo_Property_length(UmoProp_marginTop, top / 3)};
    const Umo_Property table[] = {Umo_Property_keyword(UmoProp_display, UmoKw_table), whole};
    const Umo_Property row[] = {Umo_Property_keyword(UmoProp_display, UmoKw_tableRow)};
    auto cell = [&](std::uint16_t align, Umo_Property* out) {
        out[0] = Umo_Property_keyword(UmoProp_display, UmoKw_tableCell);
        out[1] = Umo_Property_keyword(UmoProp_textAlign, align);
        out[2] = Umo_Property_keyword(UmoProp_verticalAlign, UmoKw_top);
        Umo_Property_setValue(&out[3], UmoProp_width, UmoType_percent, third);
    };
    Umo_Property left[4]{}, centre[4]{}, right[4]{};
    cell(UmoKw_left, left);
    cell(UmoKw_center, centre);
    cell(UmoKw_right, right);
    ERR_TRY(addRule(sheet, XlsStyle_page, page, 1));
    ERR_TRY(addRule(sheet, XlsStyle_footer, band, 2));
    ERR_TRY(addRule(sheet, XlsStyle_header, band, 2));
    ERR_TRY(addRule(sheet, XlsStyle_table, table, 2));
    ERR_TRY(addRule(sheet, XlsStyle_row, row, 1));
    ERR_TRY(addRule(sheet, XlsStyle_leftCell, left, 4));
    ERR_TRY(addRule(sheet, XlsStyle_centreCell, centre, 4));
    ERR_TRY(addRule(sheet, XlsStyle_rightCell, right, 4));
    build->base = sheet;
    build->nextStyleId = XlsStyle_firstFree;
    return Err_none;
}

ErrorNumber appendStyle(XlsDocumentBuild* build, Umo_Node* parent, std::uint32_t id, std::uint16_t type,
                        std::intptr_t word)
{
    Umo_PropertyValue value{id, type, 0, {word, 0}};
    return Umo_Node_createStyle(build->document, parent, Umo_Insert_lastChild, nullptr, &value);
}

ErrorNumber appendText(XlsDocumentBuild* build, Umo_Node* parent, const char16_t* text, std::uint32_t length)
{
    if (length == 0)
        return Err_none;
    return Umo_Node_createText(build->document, parent, Umo_Insert_lastChild, nullptr, text, length);
}

// A style node whose value owns a text (the node frees it).
ErrorNumber appendFamily(XlsDocumentBuild* build, Umo_Node* parent, const char16_t* text, std::uint32_t length)
{
    if (length == 0)
        return Err_none;
    auto* copy = static_cast<char16_t*>(Heap_alloc((std::size_t(length) + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return Err_outOfMemory;
    std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    Umo_PropertyValue value{UmoProp_fontFamily, UmoType_text, 0,
                            {reinterpret_cast<std::intptr_t>(copy), std::intptr_t(length)}};
    ErrorNumber e = Umo_Node_createStyle(build->document, parent, Umo_Insert_lastChild, nullptr, &value);
    if (e != Err_none)
        Heap_free(copy);
    return e;
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// One section of a header text from *position (just past its "&L", "&C" or
// "&R") to the next section code or the end.
ErrorNumber parseSection(XlsDocumentBuild* build, XlsImportState* state, Umo_Node* cell, const char16_t* text,
                         std::uint32_t* position, std::uint32_t number, const char16_t* name)
{
    if (const SheetCellFormat* f = XlsImport_cellFormat(state, 15); f != nullptr && f->font != nullptr) {
        std::uint32_t n = 0;
        while (f->font->name != nullptr && f->font->name[n] != 0)
            ++n;
        ERR_TRY(appendFamily(build, cell, f->font->name, n));
        ERR_TRY(appendStyle(build, cell, UmoProp_fontSize, UmoType_length, std::intptr_t(f->font->height) * 45));
    }
    bool bold = false, italic = false, underline = false, strike = false;
    std::uint32_t i = *position;
    while (text[i] != 0) {
        if (text[i] != u'&') {
            std::uint32_t end = i;
            while (text[end] != 0 && text[end] != u'&')
                ++end;
            ERR_TRY(appendText(build, cell, text + i, end - i));
            i = end;
            continue;
        }
        const char16_t code = text[i + 1];
        if (code == 0) {
            ++i;
            break;
        }
        if (code == u'L' || code == u'C' || code == u'R')
            break;
        i += 2;
        switch (code) {
        case u'&': ERR_TRY(appendText(build, cell, u"&", 1)); break;
        case u'A': {
            std::uint32_t n = 0;
            while (name != nullptr && name[n] != 0)
                ++n;
            ERR_TRY(appendText(build, cell, name, n));
            break;
        }
        case u'P': {
            std::int32_t page = std::int32_t(number);
            if ((text[i] == u'+' || text[i] == u'-') && isDigit(text[i + 1])) {
                const bool minus = text[i] == u'-';
                std::int32_t v = 0;
                ++i;
                while (isDigit(text[i])) {
                    v = std::min(v * 10 + (text[i] - u'0'), 99999);
                    ++i;
                }
                page += minus ? -v : v;
            }
            char digits[16];
            const int n = std::snprintf(digits, sizeof digits, "%d", page);
            char16_t wide[2];
            const int shown = std::min(n, 2);
            for (int k = 0; k < shown; ++k)
                wide[k] = char16_t(digits[k]);
            ERR_TRY(appendText(build, cell, wide, std::uint32_t(shown)));
            break;
        }
        case u'B':
            bold = !bold;
            ERR_TRY(appendStyle(build, cell, UmoProp_fontWeight, bold ? UmoKw_bold : UmoKw_normal, 0));
            break;
        case u'I':
            italic = !italic;
            ERR_TRY(appendStyle(build, cell, UmoProp_fontStyle, italic ? UmoKw_italic : UmoKw_normal, 0));
            break;
        case u'U':
            underline = !underline;
            ERR_TRY(appendStyle(build, cell, UmoProp_engine95, underline ? std::uint16_t(UmoKw_solid) : std::uint16_t(UmoType_none), 0));
            break;
        case u'S':
            strike = !strike;
            ERR_TRY(appendStyle(build, cell, UmoProp_textDecoration, strike ? std::uint16_t(UmoKw_lineThrough) : std::uint16_t(UmoType_none), 0));
            break;
        case u'E': case u'X': case u'Y':  // double underline, superscript, subscript: not shown
        case u'D': case u'T': case u'F': case u'N':  // date, time, file name, page count: not shown
            break;
        case u'"': {
            const std::uint32_t start = i;
            while (text[i] != 0 && text[i] != u'"')
                ++i;
            const std::uint32_t end = i;
            if (text[i] == u'"')
                ++i;
            std::uint32_t comma = end;
            for (std::uint32_t k = start + 1; k < end; ++k)
                if (text[k] == u',')
                    comma = k;
            if (comma < end) {
                ERR_TRY(appendFamily(build, cell, text + start, comma - start));
                bool b = false, it = false;
                for (std::uint32_t k = comma + 1; k + 1 < end; ++k) {
                    if (text[k] == u'l' && text[k + 1] == u'd')
                        b = true;
                    if (text[k] == u'l' && text[k + 1] == u'i')
                        it = true;
                }
                ERR_TRY(appendStyle(build, cell, UmoProp_fontWeight, b ? UmoKw_bold : UmoKw_normal, 0));
                ERR_TRY(appendStyle(build, cell, UmoProp_fontStyle, it ? UmoKw_italic : UmoKw_normal, 0));
            }
            break;
        }
        default:
            if (isDigit(code)) {
                std::int32_t size = code - u'0';
                while (isDigit(text[i])) {
                    size = std::min(size * 10 + (text[i] - u'0'), 999);
                    ++i;
                }
                ERR_TRY(appendStyle(build, cell, UmoProp_fontSize, UmoType_length, std::intptr_t(size) * 910));
            } else {
                ERR_TRY(appendText(build, cell, &code, 1));
            }
        }
    }
    *position = i;
    return Err_none;
}

ErrorNumber makeGroup(XlsDocumentBuild* build, Umo_Node* parent, std::uint32_t styleId, Umo_Node** out)
{
    ERR_TRY(Umo_Node_create(build->document, parent, Umo_Insert_lastChild, 0, out));
    return Umo_Group_addStyleId(build->document, *out, styleId);
}

ErrorNumber pageRule(XlsDocumentBuild* build, std::uint32_t number, const std::int32_t margins[4],
                     std::uint32_t* styleId)
{
    Umo_Property background{};
    const std::uint8_t white[4] = {255, 255, 255, 255};
    Umo_Property_setColour(&background, UmoProp_backgroundColor, white);
    Umo_Property key{};
    Umo_Property_setInteger(&key, UmoProp_engine113, std::int32_t(number));
    const Umo_Property properties[] = {
        background,
        Umo_Property_keyword(UmoProp_display, UmoKw_block),
        key,
        Umo_Property_length(UmoProp_marginTop, margins[2]),
        Umo_Property_length(UmoProp_marginBottom, margins[3]),
        Umo_Property_length(UmoProp_marginLeft, margins[0]),
        Umo_Property_length(UmoProp_marginRight, margins[1]),
    };
    const std::uint32_t id = build->nextStyleId;
    ERR_TRY(addRule(build->base, id, properties, sizeof properties / sizeof properties[0]));
    ++build->nextStyleId;
    *styleId = id;
    return Err_none;
}

ErrorNumber headerGroup(XlsDocumentBuild* build, XlsImportState* state, std::uint32_t number, std::uint32_t kind,
                        const char16_t* text, const char16_t* name)
{
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Document_getNamedGroups(build->document, number, kind, &group));
    if (group == nullptr)
        return Err_none;
    ErrorNumber e = Umo_Group_addStyleId(build->document, group, kind == 0 ? XlsStyle_header : XlsStyle_footer);
    if (e == Err_none && text != nullptr)
        e = XlsHeader_build(build, state, group, text, number, name);
    Umo_Node_release(build->document, group);
    return e;
}

// Names the sheet's header and footer groups in the document's header and
// footer table under the sheet number, the record the page rule's key
// (property 113, a first page's record) makes layout place around the page.
ErrorNumber registerDecor(XlsDocumentBuild* build, std::uint32_t number)
{
    Umo_Node* header = nullptr;
    Umo_Node* footer = nullptr;
    ErrorNumber e = Umo_Document_getNamedGroups(build->document, number, 0, &header);
    if (e == Err_none)
        e = Umo_Document_getNamedGroups(build->document, number, 1, &footer);
    if (Umo_WriteLockGuard lock; e == Err_none && (e = lock.lock(build->document)) == Err_none)
        e = Umo_Document_addHeaderFooter(build->document, std::int32_t(number), header, footer, nullptr);
    // The document keeps its hidden groups for its life: the table borrows them.
    Umo_Node_release(build->document, header);
    Umo_Node_release(build->document, footer);
    return e;
}

}  // namespace

ErrorNumber XlsHeader_build(XlsDocumentBuild* build, XlsImportState* state, Umo_Node* group, const char16_t* text,
                            std::uint32_t number, const char16_t* name)
{
    Umo_Node* table = nullptr;
    Umo_Node* row = nullptr;
    Umo_Node* cells[3] = {nullptr, nullptr, nullptr};
    ErrorNumber e = makeGroup(build, group, XlsStyle_table, &table);
    if (e == Err_none)
        e = makeGroup(build, table, XlsStyle_row, &row);
    if (e == Err_none)
        e = makeGroup(build, row, XlsStyle_leftCell, &cells[0]);
    if (e == Err_none)
        e = makeGroup(build, row, XlsStyle_centreCell, &cells[1]);
    if (e == Err_none)
        e = makeGroup(build, row, XlsStyle_rightCell, &cells[2]);
    std::uint32_t i = 0;
    while (e == Err_none && text[i] != 0) {
        if (text[i] == u'&' && (text[i + 1] == u'L' || text[i + 1] == u'C' || text[i + 1] == u'R')) {
            const int section = text[i + 1] == u'L' ? 0 : text[i + 1] == u'C' ? 1 : 2;
            i += 2;
            e = parseSection(build, state, cells[section], text, &i, number, name);
            continue;
        }
        // Text before the first section and other codes between sections
        // are passed over.
        i += text[i] == u'&' && text[i + 1] != 0 ? 2 : 1;
    }
    for (Umo_Node* node : cells)
        Umo_Node_release(build->document, node);
    Umo_Node_release(build->document, row);
    Umo_Node_release(build->document, table);
    return e;
}

ErrorNumber XlsImport_buildPage(XlsDocumentBuild* build, XlsImportState* state, const XlsSheetState* sheetState,
                                Sheet* sheet, std::uint32_t number, const char16_t* name, Umo_Node** pageOut)
{
    if (pageOut != nullptr)
        *pageOut = nullptr;
    std::int32_t margins[4];  // left, right, top, bottom
    for (int k = 0; k < 4; ++k) {
        const double inches = sheetState->margins[k];
        const double units = inches * 65536.0;
        std::int32_t v = units >= 0x7FFFFFFF ? 0x7FFFFFFF : units > 0 ? std::int32_t(units) : 0;
        margins[k] = std::max(v, 7000);
    }
    ErrorNumber e = Err_none;
    if (build->base == nullptr)
        e = buildBaseStyles(build, state->ctx, margins[2]);
    std::uint32_t pageStyle = 0;
    if (e == Err_none)
        e = pageRule(build, number, margins, &pageStyle);
    if (e == Err_none)
        e = Umo_Group_addStyleId(build->document, build->root, XlsStyle_page);
    Umo_Node* page = nullptr;
    if (e == Err_none)
        e = makeGroup(build, build->root, pageStyle, &page);
    if (e == Err_none)
        e = headerGroup(build, state, number, 0, sheetState->header, name);
    if (e != Err_none) {
        Umo_Node_release(build->document, page);
        if (sheet != nullptr)
            SheetModel_free(sheet);
        return e;
    }
    // From here on the node owns the sheet (it frees it when it cannot be made).
    if (sheet != nullptr)
        e = Umo_Node_createSheet(build->document, page, Umo_Insert_lastChild, nullptr, sheet);
    if (e == Err_none)
        e = headerGroup(build, state, number, 1, sheetState->footer, name);
    if (e == Err_none && (sheetState->header != nullptr || sheetState->footer != nullptr))
        e = registerDecor(build, number);
    // The sheet's drawing and its charts are the caller's to add.
    if (e == Err_none && pageOut != nullptr) {
        *pageOut = page;
        return Err_none;
    }
    Umo_Node_release(build->document, page);
    return e;
}
