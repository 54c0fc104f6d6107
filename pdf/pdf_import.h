// The PDF importer: its record registered with the engine (MIME score,
// sniff, load, page on demand, drop kept state, release) and the load of a
// file into a document, converting its pages or keeping its state for
// pages loaded on demand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct Umo_Document;
struct Umo_Node;
struct VfsHandle;

// Fills the importer record and registers the two PDF image decoders
// (sample data and CCITT fax) with the image manager when there is one:
// the first registration error.
[[nodiscard]] ErrorNumber PdfImport_register(EngineContext* ctx, Importer* record, void* reserved);

// 100 for "application/pdf" (any case), else 0.
[[nodiscard]] ErrorNumber PdfImport_mimeScore(EngineContext* ctx, Importer* record, const char16_t* mimeType,
                                              std::int32_t* score);
// Score 50 and kind 18 when the first window (at most 1024 bytes, given
// back unconsumed) holds a PDF header, else 0 and 0.
[[nodiscard]] ErrorNumber PdfImport_sniff(EngineContext* ctx, Importer* record, VfsHandle* stream,
                                          std::int32_t* score, std::uint32_t* kind);
// The sniff verdict of bytes: "%PDF-#.#" or "%!PS-Adobe-#.# PDF-#.#" at
// any '%' of the window.
bool PdfImport_sniffBytes(const std::uint8_t* bytes, std::size_t length);
// The load slot: document flag 4 (pages may load on demand), then the load.
// Closes the stream in every case.
[[nodiscard]] ErrorNumber PdfImport_loadSlot(EngineContext* ctx, Importer* record, void* loadData, VfsHandle* stream,
                                             Umo_Document* document, Umo_Node* node);
// Kind 226, stream information, open, pages; keeps the PdfDoc with the
// document when its pages load on demand.
[[nodiscard]] ErrorNumber PdfImport_load(EngineContext* ctx, Importer* record, void* loadData, VfsHandle* stream,
                                         Umo_Document* document, Umo_Node* node);
// Converts the page of flow index (0-based) from the kept state.
[[nodiscard]] ErrorNumber PdfImport_loadPage(Umo_Document* document, std::int32_t flow);
// Frees the kept state, if any.
void PdfImport_dropState(Umo_Document* document);
void PdfImport_release(EngineContext* ctx, Importer* record);
