// Excel importer: its registration and the sheet body of sheet nodes (the importer is built later).
#include "office/xls_import.h"

#include "engine/document/importer.h"

ErrorNumber XlsImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}

void Sheet_free(Sheet*) {}
