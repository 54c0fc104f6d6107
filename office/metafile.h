// Metafile player: module set-up and end, and the WMF/EMF importer registration (built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Importer;

// Set up and tear down the metafile player; it keeps no engine word.
[[nodiscard]] ErrorNumber Metafile_moduleInit();
void Metafile_moduleFinal();
// Importer fill function for WMF/EMF metafiles.
[[nodiscard]] ErrorNumber MetafileImport_register(EngineContext* ctx, Importer* record, void* reserved);
