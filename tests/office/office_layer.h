// Test support: a context started as far as the office importers need it:
// the layers to the image manager (tests/image/image_layer.h: layout,
// fonts, the renderer and pictures), then the compound-file and metafile
// modules and the payload classes of Word references and Excel sheets, as
// the engine's start registers them. The suites drive the importers and
// converters through their own calls, so no engine and no importer
// registry are started; the executables link the office library and below.
#pragma once

#include "office/compound_file.h"
#include "office/doc_import.h"
#include "office/metafile.h"
#include "office/xls_import.h"
#include "tests/engine/document/layers_fixture.h"
#include "tests/image/image_layer.h"

inline ErrorNumber OfficeLayer_start(EngineContext* ctx)
{
    ERR_TRY(ImageLayer_start(ctx));
    ERR_TRY(CompoundFile_moduleInit());
    ERR_TRY(Metafile_moduleInit());
    ERR_TRY(DocImport_registerPayload(ctx));
    return XlsImport_registerPayload(ctx);
}

inline void OfficeLayer_stop(EngineContext* ctx)
{
    ImageLayer_stop(ctx);
    Metafile_moduleFinal();
    CompoundFile_moduleFinal();
}

using OfficeFixture = LayersFixture<OfficeLayer_start, OfficeLayer_stop>;
