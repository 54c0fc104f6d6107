// Word importer: its registration and the reference record that reference nodes own (the importer is built later).
#include "office/doc_import.h"

#include "engine/document/importer.h"

ErrorNumber DocImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}
