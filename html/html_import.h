// HTML, plain-text and MHTML importers (their registration; the importers are built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Importer;

// Importer fill functions for HTML, plain text and MHTML documents.
[[nodiscard]] ErrorNumber HtmlImport_register(EngineContext* ctx, Importer* record, void* reserved);
[[nodiscard]] ErrorNumber TextImport_register(EngineContext* ctx, Importer* record, void* reserved);
[[nodiscard]] ErrorNumber MhtmlImport_register(EngineContext* ctx, Importer* record, void* reserved);
