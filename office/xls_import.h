// Excel importer: its registration and the sheet body of sheet nodes (the importer is built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct Sheet;

// Importer fill function for Excel workbooks.
[[nodiscard]] ErrorNumber XlsImport_register(EngineContext* ctx, Importer* record, void* reserved);
// Frees the spreadsheet body held by a sheet node. Null accepted.
void Sheet_free(Sheet* sheet);
// Registers the payload class of sheet nodes with the document
// representation; after Umo_Context_create.
[[nodiscard]] ErrorNumber XlsImport_registerPayload(EngineContext* ctx);
