// Excel importer: its registration and the sheet body of sheet nodes.
#pragma once

#include "platform/context.h"
#include <cstdint>

#include "platform/error.h"

struct Importer;
struct Sheet;

struct Umo_Document;
struct Umo_Node;
struct VfsHandle;

// Importer entries: 100 for "application/vnd.ms-excel" and
// "application/excel"; a sniff of 100 (kind 25) for a compound file with a
// workbook stream; the load, which builds every visible worksheet into a
// page and closes the stream.
[[nodiscard]] ErrorNumber XlsImport_mimeScore(EngineContext* ctx, Importer* importer, const char16_t* mimeType,
                                              std::int32_t* score);
[[nodiscard]] ErrorNumber XlsImport_sniff(EngineContext* ctx, Importer* importer, VfsHandle* stream,
                                          std::int32_t* score, std::uint32_t* kind);
[[nodiscard]] ErrorNumber XlsImport_load(EngineContext* ctx, Importer* importer, void* loadData, VfsHandle* stream,
                                         Umo_Document* document, Umo_Node* node);
void XlsImport_release(EngineContext* ctx, Importer* importer);
// Importer fill function for Excel workbooks.
[[nodiscard]] ErrorNumber XlsImport_register(EngineContext* ctx, Importer* record, void* reserved);
// Frees the spreadsheet body held by a sheet node. Null accepted.
void Sheet_free(Sheet* sheet);
// Registers the payload class of sheet nodes with the document
// representation; after Umo_Context_create.
[[nodiscard]] ErrorNumber XlsImport_registerPayload(EngineContext* ctx);
