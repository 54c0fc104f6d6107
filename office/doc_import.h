// Word importer: its registration (MIME score, sniff, load) and the reference record that reference nodes own.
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

struct Umo_Document;
struct Umo_Node;
struct VfsHandle;

// 100 for "application/msword", else 0.
[[nodiscard]] ErrorNumber DocImport_mimeScore(EngineContext* ctx, Importer* importer, const char16_t* mimeType,
                                              std::int32_t* score);
// Score 100 and kind 6 for a compound file with a Word main stream of a known
// version; the stream is then sought back to its start. 1 out of memory.
[[nodiscard]] ErrorNumber DocImport_sniff(EngineContext* ctx, Importer* importer, VfsHandle* stream,
                                          std::int32_t* score, std::uint32_t* kind);
// Converts the whole document under node; the stream is closed in every case.
// The reader's errors (3844 encrypted), the conversion's, 46 when stopped.
[[nodiscard]] ErrorNumber DocImport_load(EngineContext* ctx, Importer* importer, void* loadData, VfsHandle* stream,
                                         Umo_Document* document, Umo_Node* node);
void DocImport_release(EngineContext* ctx, Importer* importer);

// Importer fill function for Word documents.
[[nodiscard]] ErrorNumber DocImport_register(EngineContext* ctx, Importer* record, void* reserved);
