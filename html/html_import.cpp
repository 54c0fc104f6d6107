// HTML, plain-text and MHTML importers (their registration; the importers are built later).
#include "html/html_import.h"

#include "engine/document/importer.h"

ErrorNumber HtmlImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}

ErrorNumber TextImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}

ErrorNumber MhtmlImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}
