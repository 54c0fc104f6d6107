// PowerPoint importer: its registration (MIME score, sniff, load, slides on
// demand) for PowerPoint 97-2003 presentations.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct Umo_Document;
struct Umo_Node;
struct VfsHandle;

// 100 for "application/powerpoint" and "application/vnd.ms-powerpoint".
[[nodiscard]] ErrorNumber PptImport_mimeScore(EngineContext* ctx, Importer* importer, const char16_t* mimeType,
                                              std::int32_t* score);
// Score 100 and kind 20 for a compound file whose current user names an
// unencrypted presentation of a known version; the stream is sought back.
[[nodiscard]] ErrorNumber PptImport_sniff(EngineContext* ctx, Importer* importer, VfsHandle* stream,
                                          std::int32_t* score, std::uint32_t* kind);
// Asks for slides on demand, then loads.
[[nodiscard]] ErrorNumber PptImport_loadSlot(EngineContext* ctx, Importer* importer, void* loadData,
                                             VfsHandle* stream, Umo_Document* document, Umo_Node* node);
// Reads the presentation and converts its slides (only the first when slides
// load on demand: the state then stays with the document). The stream is the
// importer's: closed here, or kept with the state. 7424 malformed, 7425
// encrypted, 7426 and 7427 missing streams, 7428 bad master list.
[[nodiscard]] ErrorNumber PptImport_load(EngineContext* ctx, Importer* importer, void* loadData, VfsHandle* stream,
                                         Umo_Document* document, Umo_Node* node);
// Converts slide index into its flow.
[[nodiscard]] ErrorNumber PptImport_loadPage(Umo_Document* document, std::int32_t index);
void PptImport_dropState(Umo_Document* document);
void PptImport_release(EngineContext* ctx, Importer* importer);

// Importer fill function for PowerPoint presentations.
[[nodiscard]] ErrorNumber PptImport_register(EngineContext* ctx, Importer* record, void* reserved);
