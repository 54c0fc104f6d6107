// Fuzz target: the Excel workbook reader over a compound file (globals,
// shared strings across CONTINUE records, worksheets with their cells, rows,
// formulas, embedded substreams, and drawings with their OBJ and TXO
// records), and every cell formatted through its
// cell format's number format, as the sheet would show it; then each
// worksheet built into its sheet record (grid, lines, fills, cell texts and
// styles), whose parts must all lie inside its grid; once the load is over
// (the book and the reader's hold on the cells gone), the rows of each sheet
// are made as the layout makes them, and must lie inside the grid too.
#include <cstdint>

#include "engine/layout/sheet_layout.h"
#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/number_format.h"
#include "office/excel/xls_reader.h"
#include "office/excel/xls_sheet.h"
#include "office/xls_import.h"
#include "platform/context.h"
#include "platform/heap.h"

namespace {

// The sheets built during a load, whose rows are made after it.
struct Kept {
    Sheet* sheets[8];
    std::uint32_t count;
};

void makeRows(Sheet* sheet)
{
    if (sheet->source.cls == nullptr)
        return;
    // The first rows: a long sheet makes the same rows over and over.
    const std::int32_t rows = sheet->rowCount < 512 ? sheet->rowCount : 512;
    for (std::int32_t r = -1; r <= rows; ++r) {
        SheetRowCells made{};
        if (sheet->source.cls->makeRow(sheet->source.data, r, &made) == 0) {
            FUZZ_CHECK(made.count == 0 || (r >= 0 && r < sheet->rowCount));
            for (std::uint32_t i = 0; i < made.count; ++i) {
                const SheetCell& c = made.cells[i];
                FUZZ_CHECK(c.row == r && c.column >= 0 && c.column < sheet->columnCount);
                FUZZ_CHECK(i == 0 || made.cells[i - 1].column < c.column);
                FUZZ_CHECK(c.length > 0 && c.text[c.length] == 0);
                FUZZ_CHECK(c.format < sheet->book->formatCount);
            }
        } else {
            FUZZ_CHECK(made.cells == nullptr && made.count == 0);
        }
        SheetRowCells_free(&made);
    }
}

ErrorNumber formatCells(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t)
{
    const XlsSheetState* sheet = entry->state;
    FUZZ_CHECK(sheet != nullptr);
    for (std::uint32_t i = 0; i < sheet->rowCount; ++i) {
        const XlsRow* row = sheet->rows[i];
        FUZZ_CHECK(i == 0 || sheet->rows[i - 1]->row < row->row);
        if (row->cells == nullptr)
            continue;
        FUZZ_CHECK(row->capacity <= Xls_maxColumns);
        for (std::uint32_t c = 0; c < row->capacity; ++c) {
            const XlsCell& cell = row->cells[c];
            std::uint32_t kind = SheetValue_none;
            switch (cell.kind) {
            case XlsCell_boolean: kind = SheetValue_boolean; break;
            case XlsCell_integer: kind = SheetValue_integer; break;
            case XlsCell_number: kind = SheetValue_number; break;
            case XlsCell_error: kind = SheetValue_text; break;
            case XlsCell_string:
                if (cell.value.string == nullptr)
                    continue;
                kind = SheetValue_string;
                break;
            default: continue;
            }
            const void* value = kind == SheetValue_string ? static_cast<const void*>(cell.value.string) : &cell.value;
            const SheetCellFormat* xf = XlsImport_cellFormat(state, cell.xf);
            for (const char* locale : {"en-us", "ja-jp"}) {
                SheetString out{};
                (void)SheetFormat_formatValue(xf != nullptr ? xf->numberFormat : 0, xf != nullptr ? xf->code : nullptr,
                                              kind, value, 3, &out, nullptr, 2048, locale);
                if (kind != SheetValue_string)
                    Heap_free(out.text);
            }
        }
    }
    Sheet* built = nullptr;
    if (XlsImport_buildSheet(state, sheet, &built) == 0 && built != nullptr) {
        FUZZ_CHECK(built->rowCount >= 30 && built->columnCount >= 10 && built->columnCount <= 256);
        for (std::int32_t r = 0; r < built->rowCount; ++r)
            FUZZ_CHECK(built->rowTops[r] <= built->rowTops[r + 1]);
        for (std::uint32_t i = 0; i < built->cellCount; ++i) {
            const SheetCell& c = built->cells[i];
            FUZZ_CHECK(c.row < built->rowCount && c.column < built->columnCount);
            FUZZ_CHECK(i == 0 || built->cells[i - 1].row <= c.row);
            FUZZ_CHECK(c.format < built->book->formatCount);
            FUZZ_CHECK(built->book->formats[c.format].font >= 0 &&
                       std::uint32_t(built->book->formats[c.format].font) < built->book->fontCount);
        }
        for (std::uint32_t i = 0; i < built->hBorderCount; ++i)
            FUZZ_CHECK(built->hBorders[i].edge <= built->rowCount && built->hBorders[i].to < built->columnCount &&
                       built->hBorders[i].colour < SheetPalette_size);
        for (std::uint32_t i = 0; i < built->vBorderCount; ++i)
            FUZZ_CHECK(built->vBorders[i].edge <= built->columnCount && built->vBorders[i].to < built->rowCount &&
                       built->vBorders[i].colour < SheetPalette_size);
        for (std::uint32_t i = 0; i < built->fillCount; ++i)
            FUZZ_CHECK(built->fills[i].colour < SheetPalette_size && built->fills[i].patternColour < SheetPalette_size);
    }
    auto* kept = static_cast<Kept*>(data);
    if (built != nullptr && kept->count < 8)
        kept->sheets[kept->count++] = built;
    else
        Sheet_free(built);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static EngineContext ctx;
    VfsHandle* loader = nullptr;
    if (Vfs_openMemory(data, size, 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr, &ctx) != 0)
        return 0;
    CompoundFile* file = nullptr;
    if (CompoundFile_open(loader, &file) == 0) {
        Kept kept{};
        const XlsSheetSink sink{&kept, formatCells, nullptr, nullptr};
        (void)XlsImport_read(&ctx, file, &sink);
        for (std::uint32_t i = 0; i < kept.count; ++i) {
            makeRows(kept.sheets[i]);
            Sheet_free(kept.sheets[i]);
        }
    }
    CompoundFile_close(&file);
    (void)Vfs_close(loader);
    return 0;
}
