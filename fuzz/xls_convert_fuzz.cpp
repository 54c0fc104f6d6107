// Fuzz target: the Excel importer's load into a document: worksheets into
// pages with their drawings (the drawing group and each sheet's drawing
// joined from their records with OBJ and TXO records, shapes, pictures and
// text boxes drawn at their cell anchors), and chart sheets and embedded
// charts read from their substreams,
// their series read from the worksheets' cells and drawn (frames, value axis,
// titles, line, bar and pie charts, legends). The input is the file itself,
// so real workbooks are seeds; its last byte is also an option byte (a
// compound file's last sector ends in padding):
//   bit 0  one engine heap allocation of this thread fails: the two bytes
//          before it give which, counted from the start
// Every row of every sheet the load made is then made as the layout makes
// a row when it is shown (its cells' values formatted into texts).
// Promises: the load ends (every walk and search advances), a failing
// allocation gives 1 (or is absorbed), and the document closes with
// everything it was given.
#include <cstdint>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/layout/sheet_layout.h"
#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "office/xls_import.h"

namespace {

// Makes every row of a sheet node's sheet through its row source.
ErrorNumber makeRows(Umo_Node* node, int*, int*, void*)
{
    if (Umo_Node_getType(node) != Umo_Node_sheet)
        return Err_none;
    const Sheet* sheet = reinterpret_cast<Umo_SheetNode*>(node)->sheet;
    if (sheet == nullptr || sheet->source.cls == nullptr)
        return Err_none;
    for (std::int32_t row = 0; row < sheet->rowCount; ++row) {
        SheetRowCells made{};
        const ErrorNumber e = sheet->source.cls->makeRow(sheet->source.data, row, &made);
        FUZZ_CHECK(e == 0 || e == Err_outOfMemory);
        for (std::uint32_t i = 0; i < made.count; ++i)
            FUZZ_CHECK(made.cells[i].row == row && made.cells[i].length > 0 && made.cells[i].text != nullptr);
        SheetRowCells_free(&made);
    }
    return Err_none;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engineFailing();
    if (size < 3)
        return 0;
    const bool failOne = (data[size - 1] & 1) != 0;
    const long which = long(data[size - 3]) | long(data[size - 2]) << 8;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &document, &root) != 0)
        return 0;
    VfsHandle* stream = nullptr;
    if (Vfs_openMemory(data, size, 0, VfsOpen_read | VfsOpen_randomAccess, &stream, nullptr, ctx) == 0) {
        Fuzz_failAfter(failOne ? which + 1 : 0);
        const ErrorNumber err = XlsImport_load(ctx, nullptr, nullptr, stream, document, root);
        const bool failed = failOne && Fuzz_failCountdown() == 0;
        Fuzz_failAfter(0);
        FUZZ_CHECK(!failed || err == 0 || err == Err_outOfMemory || err >= 0xE00);
        if (err == 0) {
            int stop = 0;
            (void)Umo_Node_walk(document, makeRows, nullptr, 0, 0, nullptr, &stop, root);
        }
    }
    Umo_Node_release(document, root);
    Umo_Document_close(document);
    return 0;
}
