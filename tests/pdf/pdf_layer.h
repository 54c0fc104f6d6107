// Test support: a context started as far as the PDF importer needs it: the
// layers to the image manager (tests/image/image_layer.h), whose fonts,
// renderer and pictures the importer's pages use. The suites drive the
// importer through its own record (PdfImport_register), so no engine and
// no importer registry are started; the executable links the pdf library
// and below.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/document/importer.h"
#include "net/vfs.h"
#include "pdf/pdf_import.h"
#include "platform/heap.h"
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

// Loads the bytes of a PDF file into doc through the importer's own load
// slot, from a memory stream that owns a copy of them.
inline ErrorNumber PdfLayer_loadBytes(EngineContext* ctx, Umo_Document* doc, const std::string& bytes)
{
    void* copy = Heap_alloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    VfsHandle* handle = nullptr;
    EXPECT_EQ(Vfs_openMemory(copy, bytes.size(), 1, 1, &handle, nullptr, ctx), 0u);
    Importer record{};
    EXPECT_EQ(PdfImport_register(ctx, &record, nullptr), 0u);
    return record.load(ctx, &record, nullptr, handle, doc, nullptr);
}
