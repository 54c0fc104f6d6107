// PowerPoint importer (its registration; the importer is built later).
#include "office/ppt_import.h"

#include "engine/document/importer.h"

ErrorNumber PptImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}
