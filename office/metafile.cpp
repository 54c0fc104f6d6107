// Metafile player: module set-up and end, and the WMF/EMF importer registration (built later).
#include "office/metafile.h"

#include "engine/document/importer.h"

ErrorNumber Metafile_moduleInit()
{
    return Err_none;
}

void Metafile_moduleFinal() {}

ErrorNumber MetafileImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}
