// nimbo xlscells FILE-OR-URL|- [SHEET]: the cells of an Excel workbook's
// worksheet (BIFF5 or BIFF8) as the sheet shows them, formatted by their
// number formats: one line per row, the cells separated by tabs, from the
// first row and column to the last that hold a value. SHEET is a worksheet's
// name or its number (from 1, hidden ones counted); the first visible
// worksheet without it.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "net/url.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/number_format.h"
#include "office/excel/xls_reader.h"
#include "platform/heap.h"
#include "platform/lang.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

constexpr const char* k_verb = "xlscells";

// State that printSheet keeps between worksheets, reached through the sink's data pointer. The
// text gathers in out and is written only after the whole read succeeded, so a failed read leaves
// no partial output.
struct Printer {
    EngineContext* ctx;
    const char* wanted;       // name or number, or null for the first worksheet
    std::uint32_t worksheet;  // worksheets seen so far
    bool printed;
    std::u16string out;
};

// Decides whether this worksheet is the one to print. It counts as it goes, so it must be called
// exactly once per worksheet, in order.
bool chosen(Printer* printer, const XlsSheetEntry* entry)
{
    ++printer->worksheet;
    // After one match the rest are refused, so the first of several matching sheets wins.
    if (printer->printed)
        return false;
    if (printer->wanted == nullptr)
        return entry->visibility == 0;
    char* end = nullptr;
    // SHEET is a number only if all of it parses as one: "2" means the second worksheet, while "2
    // b" stops at the space and is compared as a name. A sheet named "2024" is therefore reached
    // by its position, not its name.
    const unsigned long number = std::strtoul(printer->wanted, &end, 10);
    if (end != printer->wanted && *end == 0)
        return number == printer->worksheet;
    return NimboText_toUtf16(printer->wanted) == std::u16string(entry->name);
}

// The text of one cell, or an error.
ErrorNumber cellText(Printer* printer, XlsImportState* state, const XlsSheetState* sheet, const XlsCell& cell,
                     std::uint32_t column, std::u16string* text)
{
    text->clear();
    std::uint32_t kind = SheetValue_none;
    const void* value = nullptr;
    std::uint32_t boolean = 0;
    switch (cell.kind) {
    // The flag is copied to a local declared outside the switch, so the pointer is still good at
    // the formatting call.
    case XlsCell_boolean: kind = SheetValue_boolean; boolean = cell.value.boolean; value = &boolean; break;
    case XlsCell_integer: kind = SheetValue_integer; value = &cell.value.integer; break;
    case XlsCell_number: kind = SheetValue_number; value = &cell.value.number; break;
    case XlsCell_error: kind = SheetValue_text; value = &cell.value.error; break;
    case XlsCell_string:
        // A string cell without text gives an empty field, in line with shows(), which does not
        // count it.
        if (cell.value.string == nullptr || cell.value.string->text == nullptr)
            return Err_none;
        kind = SheetValue_string;
        value = cell.value.string;
        break;
    default: return Err_none;
    }
    const SheetCellFormat* xf = XlsImport_cellFormat(state, cell.xf);
    // A column without a width of its own gets the sheet's default, scaled by 256: a default of 8
    // becomes 2048.
    const std::uint16_t width = column < sheet->columnEnd && sheet->columnWidths != nullptr
                                    ? sheet->columnWidths[column]
                                    : std::uint16_t(sheet->defaultColumnWidth * 256u);
    std::uint32_t flags = (sheet->windowFlags & 0x10) != 0 ? std::uint32_t(SheetFormat_showZeros) : 0u;
    // In the 1904 date system the same serial number means a later day than in the 1900 one, so
    // the formatter must be told.
    if (state->date1904 != 0)
        flags |= SheetFormat_date1904;
    SheetString out{};
    // A cell whose format is not found is formatted with number format 0 and no format code.
    ERR_TRY(SheetFormat_formatValue(xf != nullptr ? xf->numberFormat : 0, xf != nullptr ? xf->code : nullptr, kind,
                                    value, flags, &out, printer->ctx, width, Pal_localeName()));
    // Tabs and line breaks separate cells and rows in the output, so inside a cell each becomes a
    // space.
    if (out.text != nullptr)
        for (const char16_t* c = out.text; *c != 0; ++c)
            *text += *c == u'\t' || *c == u'\n' || *c == u'\r' ? u' ' : *c;
    // Who frees the text depends on the kind: the result for a string cell must not be freed here,
    // the others must.
    if (kind != SheetValue_string)
        Heap_free(out.text);
    return Err_none;
}

// Tells whether a cell counts towards the printed area. An error value counts; a blank, a hidden
// result or a string without text does not.
bool shows(const XlsCell& cell)
{
    return cell.kind != XlsCell_blank && cell.kind != XlsCell_hiddenResult &&
           !(cell.kind == XlsCell_string && (cell.value.string == nullptr || cell.value.string->text == nullptr));
}

// Called back by XlsImport_read. A first pass over the stored rows finds the extent, a second
// writes the full rectangle. An error returned here becomes the result of the read.
ErrorNumber printSheet(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t)
{
    auto* printer = static_cast<Printer*>(data);
    if (!chosen(printer, entry))
        return Err_none;
    // Set before the cells are looked at, so a chosen but empty sheet counts as found and the verb
    // succeeds with no output.
    printer->printed = true;
    const XlsSheetState* sheet = entry->state;
    std::uint32_t lastRow = 0, columns = 0;
    bool any = false;
    for (std::uint32_t i = 0; i < sheet->rowCount; ++i) {
        const XlsRow* row = sheet->rows[i];
        if (row->cells == nullptr)
            continue;
        for (std::uint32_t c = 0; c < row->capacity; ++c)
            if (shows(row->cells[c])) {
                any = true;
                // This keeps the row number of the last stored row with a shown cell, which relies
                // on the rows being stored in ascending order.
                lastRow = row->row;
                if (c + 1 > columns)
                    columns = c + 1;
            }
    }
    // Without this return the loop below would still run for row 0 and print an empty line.
    if (!any)
        return Err_none;
    std::u16string text;
    // Counting from 0 keeps leading and inner gaps in place. If only B2 holds a value, lastRow is
    // 1 and columns is 2, giving a line with just a tab, then a tab and the value.
    for (std::uint32_t r = 0; r <= lastRow; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            if (c > 0)
                printer->out += u'\t';
            const XlsCell cell = XlsSheetState_cellAt(sheet, r, c);
            ERR_TRY(cellText(printer, state, sheet, cell, c, &text));
            printer->out += text;
        }
        printer->out += u'\n';
    }
    return Err_none;
}

}  // namespace

int Verb_xlscells(int argc, char** argv)
{
    const char* input = nullptr;
    const char* sheetArg = nullptr;
    for (int i = 0; i < argc; ++i) {
        // A lone "-" is not an option but passes as the input.
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return NimboArg_bad(k_verb, "unknown option '%s'", argv[i]);
        else if (input == nullptr)
            input = argv[i];
        else if (sheetArg == nullptr)
            sheetArg = argv[i];
        else
            return NimboArg_bad(k_verb, "takes one FILE and one SHEET, not also '%s'", argv[i]);
    }
    if (input == nullptr)
        return NimboArg_bad(k_verb, "give an Excel workbook (.xls)");
    EngineContext ctx;
    if (ErrorNumber err = NimboStreams_start(&ctx); err != 0) {
        NimboStreams_stop(&ctx);
        return NimboError_report(k_verb, "starting the stream layer", err);
    }
    const std::uint32_t flags = VfsOpen_read | VfsOpen_randomAccess;
    VfsHandle* loader = nullptr;
    // Declared at this level so that whatever the open call puts in it lasts until the loader is
    // closed.
    std::string piped;
    if (int status = NimboInput_open(&ctx, k_verb, input, flags, &piped, &loader); status != 0) {
        NimboStreams_stop(&ctx);
        return status;
    }
    ErrorNumber err = 0;
    CompoundFile* file = nullptr;
    Printer printer{&ctx, sheetArg, 0, false, {}};
    const XlsSheetSink sink{&printer, printSheet, nullptr, nullptr};
    err = CompoundFile_open(loader, &file);
    if (err == 0)
        err = XlsImport_read(&ctx, file, &sink);
    // Closed in reverse order of opening, whether or not the read worked, and before err is looked
    // at so that no return skips it.
    CompoundFile_close(&file);
    (void)Vfs_close(loader);
    NimboStreams_stop(&ctx);
    if (err != 0)
        return NimboError_report(k_verb, (std::string("reading ") + input).c_str(), err);
    // Without a SHEET this is reached when no worksheet is visible.
    if (!printer.printed)
        return NimboArg_bad(k_verb, sheetArg != nullptr ? "the workbook has no worksheet '%s'"
                                                        : "the workbook has no worksheet%s", sheetArg != nullptr ? sheetArg : "");
    const std::string text = NimboText_toUtf8(printer.out.c_str(), printer.out.size());
    // Output is buffered, so a write error may show only at the flush; both are checked before
    // reporting success.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return NimboError_report(k_verb, "writing standard output", Err_fileWrite);
    return 0;
}
