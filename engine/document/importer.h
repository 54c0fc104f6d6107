// Importer records and the engine's importer registry: every document format
// enters the engine through one Importer, registered at engine start.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct Umo_Document;
struct Umo_Node;
struct VfsHandle;

// The table of one document format. mimeScore, sniff, load and release are
// required; the others may be null.
struct Importer {
    ErrorNumber (*mimeScore)(EngineContext* ctx, Importer* importer, const char16_t* mimeType, std::int32_t* score);
    ErrorNumber (*sniff)(EngineContext* ctx, Importer* importer, VfsHandle* stream, std::int32_t* score,
                         std::uint32_t* kind);
    ErrorNumber (*load)(EngineContext* ctx, Importer* importer, void* loadData, VfsHandle* stream,
                        Umo_Document* document, Umo_Node* node);
    ErrorNumber (*loadPage)(Umo_Document* document, std::int32_t page);
    void (*dropState)(Umo_Document* document);
    ErrorNumber (*serialiseGroup)(EngineContext* ctx, Importer* importer, Umo_Document* document, Umo_Node* group,
                                  char16_t** text);
    ErrorNumber (*serialiseContent)(EngineContext* ctx, Importer* importer, Umo_Document* document,
                                    Umo_Node* group, char16_t** text);
    ErrorNumber (*parseInto)(EngineContext* ctx, Importer* importer, Umo_Document* document, Umo_Node* group,
                             const char16_t* text, std::uint32_t length);
    ErrorNumber (*setText)(EngineContext* ctx, Importer* importer, Umo_Document* document, Umo_Node* group,
                           const char16_t* text, std::uint32_t length);
    ErrorNumber (*attribute)(Umo_Document* document, Umo_Node* group, const char16_t* name, std::uint32_t flags,
                             char16_t** value);
    // An element of tag that a script made is styled as one from the
    // markup: the format's default style for the tag joins the document.
    ErrorNumber (*prepareElement)(EngineContext* ctx, Importer* importer, Umo_Document* document, std::uint32_t tag);
    void (*release)(EngineContext* ctx, Importer* importer);
    void* privateData;
    std::uint32_t enabled;
};

// The score of an importer that handles the one MIME type handled: 100 when
// mimeType is it (ASCII case ignored), else 0 (also for null).
std::int32_t Importer_mimeTypeScore(const char16_t* mimeType, const char* handled);
// The first bytes of the stream for a sniff, at most `most` of them (the
// stream's window may hold more); the caller consumes nothing of them.
[[nodiscard]] ErrorNumber Importer_sniffWindow(VfsHandle* stream, std::size_t most, const std::uint8_t** window,
                                               std::size_t* length);

// Fill function of an importer: fills a zeroed record.
using ImporterFillFn = ErrorNumber (*)(EngineContext* ctx, Importer* record, void* reserved);

// The registry's records are in importer_internal.h.
struct ImporterRegistry;

// A new empty registry in *slot. 1 when out of memory, or the lock's error.
[[nodiscard]] ErrorNumber Importer_createRegistry(EngineContext* ctx, ImporterRegistry** slot);
// Calls every entry's release in registration order, frees the entries and
// the registry. Null accepted.
void Importer_destroyRegistry(EngineContext* ctx, ImporterRegistry* registry);
// fill(ctx, &record, null) on a zeroed record, then a copy appended to the
// registry. The fill error passes up; 8 when a required slot is missing (its
// release is called when set); 1 when out of memory; 16 without a registry.
[[nodiscard]] ErrorNumber Importer_register(EngineContext* ctx, ImporterFillFn fill);

// Default of the setting "Torvex_maxDocumentText": the most bytes of text
// (after the transfer's decompression) an importer reads into one document.
// Past it the importer ends the document as if the text ended there, so
// what was read stays, and the load fails with Err_loadDecodedTooLarge.
constexpr std::int32_t Importer_defaultMaxDocumentText = 64 << 20;
// The setting's value (the default when unset, or not above 0).
std::uint64_t Importer_maxDocumentText(EngineContext* ctx);

// Fills the four required slots of an importer whose format is not read yet:
// it scores 0 for every type and stream and refuses every load with 8.
void Importer_fillPlaceholder(Importer* record);

// True when record was filled by Importer_fillPlaceholder: its format is not
// read yet. False for null.
bool Importer_isPlaceholder(const Importer* record);

// The importer registered last (the registry's, not owned), or null.
Importer* Importer_last(EngineContext* ctx);

// Chooses the importer of an open stream: the sniff pass over the enabled
// importers in registration order (highest score wins, an earlier importer
// keeps a tie, 100 ends the pass), then the stream's MIME type, then the
// type that the extension of its file name gives. On success *importer is the
// registry's entry (not owned) and *mimeType the static MIME type of the
// sniffed kind (null when the kind has none). 21762 when no importer takes
// it, *mimeType then the stream's (or the name's) type; 21761 when nothing
// was recognised and the stream has no MIME type; 21760 when the stream
// cannot be asked; the error of the stream when its first window (read once,
// then shared by every sniff) cannot be read; 46 when the thread was asked to
// stop; 1 out of memory.
[[nodiscard]] ErrorNumber Importer_choose(EngineContext* ctx, VfsHandle* stream, const char16_t** mimeType,
                                          Importer** importer);
// The MIME pass of the choice: every importer (enabled or not) scores
// mimeType; a score above *bestScore takes the lead in *best. Stops at 100.
// 46 and 1 end the pass; other importer errors skip the importer.
[[nodiscard]] ErrorNumber Importer_scoreMime(EngineContext* ctx, const char16_t* mimeType, Importer** best,
                                             std::int32_t* bestScore);
