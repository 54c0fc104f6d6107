// Excel importer: its registration and the sheet body of sheet nodes (the importer is built later).
#include "office/xls_import.h"

#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "engine/layout/sheet_layout.h"

namespace {

constexpr Umo_PayloadClass k_sheetClass = {
    .destroy = [](Umo_Document*, void* payload) { Sheet_free(static_cast<Sheet*>(payload)); },
    .release = nullptr,
    .clone = nullptr,
};

}  // namespace

ErrorNumber XlsImport_register(EngineContext*, Importer* record, void*)
{
    // XXX: the record stays the placeholder until the sheet module builds the
    // worksheets that XlsImport_read (office/excel/xls_reader.h) reads into
    // sheet nodes; a workbook loaded now would show nothing.

    Importer_fillPlaceholder(record);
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
