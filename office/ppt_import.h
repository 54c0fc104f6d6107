// PowerPoint importer (its registration; the importer is built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Importer;

// Importer fill function for PowerPoint presentations.
[[nodiscard]] ErrorNumber PptImport_register(EngineContext* ctx, Importer* record, void* reserved);
