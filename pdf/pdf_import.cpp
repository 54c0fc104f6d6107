// PDF importer (its registration; the importer is built later).
#include "pdf/pdf_import.h"

#include "engine/document/importer.h"

ErrorNumber PdfImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}
