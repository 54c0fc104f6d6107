// Excel importer: its registration (MIME score, sniff, load), which reads a
// workbook and builds each visible worksheet into a page holding a sheet
// node, and the sheet body of sheet nodes.
#include "office/xls_import.h"

#include "engine/document/doc_props.h"
#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "engine/layout/sheet_layout.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/xls_reader.h"
#include "office/excel/xls_sheet.h"

namespace {

constexpr Umo_PayloadClass k_sheetClass = {
    .destroy = [](Umo_Document*, void* payload) { Sheet_free(static_cast<Sheet*>(payload)); },
    .release = nullptr,
    .clone = nullptr,
};

// Compound files begin with these eight bytes.
constexpr std::uint8_t k_compoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Each visible worksheet becomes a page of the document.
ErrorNumber buildSheet(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t number)
{
    if (entry->visibility != 0 || entry->state == nullptr)
        return Err_none;
    Sheet* sheet = nullptr;
    ERR_TRY(XlsImport_buildSheet(state, entry->state, &sheet));
    if (sheet == nullptr)
        return Err_none;  // nothing to show
    return XlsImport_buildPage(static_cast<XlsDocumentBuild*>(data), state, entry->state, sheet, number,
                               entry->name);
}

}  // namespace

ErrorNumber XlsImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "application/vnd.ms-excel");
    if (*score == 0)
        *score = Importer_mimeTypeScore(mimeType, "application/excel");
    return Err_none;
}

ErrorNumber XlsImport_sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    *score = 0;
    *kind = 0;
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Importer_sniffWindow(stream, sizeof k_compoundSignature, &window, &length));
    bool compound = length >= sizeof k_compoundSignature;
    for (std::size_t i = 0; compound && i < sizeof k_compoundSignature; ++i)
        compound = window[i] == k_compoundSignature[i];
    ERR_TRY(Vfs_consume(stream, 0));
    if (!compound)
        return Err_none;
    CompoundFile* file = nullptr;
    ErrorNumber err = CompoundFile_open(stream, &file);
    if (err == Err_none && XlsImport_hasWorkbook(file)) {
        *score = 100;
        *kind = DocKind_excel;
    }
    CompoundFile_close(&file);
    if (err == Err_outOfMemory)
        return err;
    return Vfs_seek(stream, 0, 0);
}

ErrorNumber XlsImport_load(EngineContext* ctx, Importer*, void*, VfsHandle* stream, Umo_Document* document,
                           Umo_Node* node)
{
    CompoundFile* file = nullptr;
    ErrorNumber err = CompoundFile_open(stream, &file);
    if (err == Err_none)
        err = Umo_Document_setKind(document, Umo_DocKind_excel);
    if (err == Err_none)
        err = Umo_Document_takeStreamInfo(document, stream);
    XlsDocumentBuild build{document, node, nullptr, 0};
    const XlsSheetSink sink{&build, buildSheet};
    if (err == Err_none)
        err = XlsImport_read(ctx, file, &sink);
    CompoundFile_close(&file);
    ErrorNumber closed = Vfs_close(stream);
    return err != Err_none ? err : closed;
}

void XlsImport_release(EngineContext*, Importer*) {}

ErrorNumber XlsImport_register(EngineContext*, Importer* record, void*)
{
    record->mimeScore = XlsImport_mimeScore;
    record->sniff = XlsImport_sniff;
    record->load = XlsImport_load;
    record->loadPage = nullptr;
    record->dropState = nullptr;
    record->release = XlsImport_release;
    record->privateData = nullptr;
    record->enabled = 1;
    return Err_none;
}

void Sheet_free(Sheet* sheet)
{
    SheetModel_free(sheet);
}

ErrorNumber XlsImport_registerPayload(EngineContext* ctx)
{
    return Umo_registerPayloadClass(ctx, Umo_Payload_sheet, &k_sheetClass);
}
