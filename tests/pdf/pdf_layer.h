// Test support: a context started as far as the PDF importer needs it: the
// layers to the image manager (tests/image/image_layer.h), whose fonts,
// renderer and pictures the importer's pages use. The suites drive the
// importer through its own record (PdfImport_register), so no engine and
// no importer registry are started; the executable links the pdf library
// and below.
#pragma once

#include "tests/engine/document/layers_fixture.h"
#include "tests/image/image_layer.h"

// The layers to the image manager with the built-in picture decoders
// registered as the application does (the pages' JPEG images).
inline ErrorNumber PdfLayer_startWithDecoders(EngineContext* ctx)
{
    ERR_TRY(ImageLayer_start(ctx));
    return ImageDecoders_registerBuiltIn(ctx);
}

using PdfFixture = LayersFixture<ImageLayer_start, ImageLayer_stop>;
using PdfDecodersFixture = LayersFixture<PdfLayer_startWithDecoders, ImageLayer_stop>;
