// Word importer: its registration and the reference record that reference nodes own (the importer is built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

#include <cstdint>

struct Importer;

// The Word importer's reference record owned by a reference node; the engine
// reads data and ownsData only.
struct WordReference {
    void* word0;
    void* word1;
    void* word2;
    void* data;              // heap block, freed with the record when ownsData is set
    std::uint32_t ownsData;
};

// Registers the payload class of reference nodes (their WordReference)
// with the document representation; after Umo_Context_create.
[[nodiscard]] ErrorNumber DocImport_registerPayload(EngineContext* ctx);

// Importer fill function for Word documents.
[[nodiscard]] ErrorNumber DocImport_register(EngineContext* ctx, Importer* record, void* reserved);
