// Load jobs: the worker task "f" that opens a URL through the stream layer,
// chooses the importer, lets it build the document, and reports the outcome
// as an engine event; and the short jobs that load pages on demand.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "engine/document/engine_events.h"
#include "platform/error.h"

struct Disposable;
struct Importer;
struct Url;
struct Umo_Document;
struct Umo_Node;
struct VfsHandle;

// Sources below this many bytes from the network are kept with the document.
constexpr std::uint64_t Umo_keptSourceLimit = 204800;

struct Umo_LoadJob {
    EngineContext* ctx;
    Url* url;                // owned; null for a page-on-demand job
    Umo_Document* document;
    Umo_Node* node;          // referenced by the job
    Disposable* loadData;    // owned, handed to the importer's load
    std::uint32_t started;
    Importer* importer;
    VfsHandle* stream;       // until the importer takes it
    const char16_t* mimeType;  // static text of the importer choice
    std::uint32_t openClass;
    char16_t* pathText;      // owned
    ErrorNumber result;
    std::int32_t failedPage;  // the page whose conversion failed, else -1
};

// Starts a load of url into document below node. Takes url and loadData in
// every case. A load that cannot start is reported as a load result; a second
// load of a document that a load owns is dropped silently.
void Umo_load(EngineContext* ctx, Umo_Document* document, Umo_Node* node, Url* url, Disposable* loadData);
// Counts the load for the manager and starts the task "f". 0, or the pool's
// error (nothing counted or left then).
[[nodiscard]] ErrorNumber Umo_submitDocumentTask(Umo_Document* document, void (*entry)(void*), void* data,
                                                 void (*cancel)(void*));
// 1 when no load owned the document (it does now), 0 when one does.
int Umo_Document_claimLoad(Umo_Document* document);
void Umo_Document_unclaimLoad(Umo_Document* document);
// Takes the load task handle out, releases it and frees loadBusy. 0.
ErrorNumber Umo_Document_detachLoadTask(Umo_Document* document);
// Cancels the running load and stops the document's images. 0.
ErrorNumber Umo_Document_cancelLoad(Umo_Document* document);

// The task body and its cancel function (called once, after the body or in
// its place), which reports and frees the job. A document in pages on
// demand is free for the next load before the outcome is posted, and a
// page asked for after the body's last look at the request is loaded by a
// job of its own, started here, so that no request is lost between them.
void Umo_LoadJob_run(void* job);
void Umo_LoadJob_done(void* job);
// Posts the job's outcome: code 32 on success, else a load result.
ErrorNumber Umo_LoadJob_report(Umo_LoadJob* job);
[[nodiscard]] ErrorNumber Importer_loadDocument(Umo_LoadJob* job);
[[nodiscard]] ErrorNumber Importer_convertPendingPages(Umo_LoadJob* job);

// Pages on demand.
bool Umo_Document_isPagedOnDemand(Umo_Document* document);
ErrorNumber Umo_Document_requestPage(Umo_Document* document, Umo_Node* node, std::int32_t page);

// Page bookkeeping, each under the document's lock.
ErrorNumber Umo_Document_setImporter(Umo_Document* document, Importer* importer);
Importer* Umo_Document_getImporter(Umo_Document* document);
void Umo_Document_setImporterState(Umo_Document* document, void* state);
void* Umo_Document_getImporterState(Umo_Document* document);
// Hands the document what its pages use after the importer's state is gone
// (fonts the importer registered): release(resources) runs when the
// document closes, after the importer's dropState. Resources given before
// are released at once.
void Umo_Document_setImporterResources(Umo_Document* document, void* resources, void (*release)(void* resources));
std::int32_t Umo_Document_getCurrentPage(Umo_Document* document);
ErrorNumber Umo_Document_setRequestedPage(Umo_Document* document, std::int32_t page);
std::int32_t Umo_Document_getRequestedPage(Umo_Document* document);
