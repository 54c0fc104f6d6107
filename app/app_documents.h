// The application's documents: the document set shown on the screen's
// page-buffer display, its layout controller, the document view pane and
// the document input glue, and the pending-load list of the loads it starts.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct AppObject;
struct AppTickRecord;
struct Disposable;
struct EngineEvent;
struct Umo_Document;
struct Url;

// The empty AppDocuments record. 1 when memory runs out.
[[nodiscard]] ErrorNumber AppDocuments_create(AppObject* app);
// The screen's page-buffer display (made by AppScreen_createBufferView),
// the document set over it, the layout controller, the input glue and the
// document view pane; Err_appNoView without a display, 1 out of memory.
[[nodiscard]] ErrorNumber AppDocuments_createDisplay(AppObject* app);
// Closes the front document, cancels and clears the pending loads and
// frees the record (the display is the screen's).
void AppDocuments_destroy(AppObject* app);
// Opens url (taken, as is extra) in the front slot of the document set: a
// new document is shown on the display, recorded in the pending-load list
// (status 1, value 1: its first pass fits the page's width) and loaded. The
// document that was on show stays open behind it until the new one has
// loaded (AppDocuments_frontLoaded) or failed (AppDocuments_frontFailed); a
// front document still loading is closed.
[[nodiscard]] ErrorNumber AppDocuments_open(AppObject* app, Url* url, Disposable* extra);
// The front document has loaded: the document kept behind it closes.
void AppDocuments_frontLoaded(AppObject* app);
// The front document's load failed: it is marked never to be recorded as
// visited and, when a document was kept behind it, closed, so that the
// document that was on show is shown again (true then).
bool AppDocuments_frontFailed(AppObject* app);
// Whether the reader has a document to stay on: one kept behind the front
// document, or a front document whose load has not failed.
bool AppDocuments_hasShownDocument(const AppObject* app);
// Closes the front slot: its load is cancelled, its pending entry removed.
void AppDocuments_closeFront(AppObject* app);
// The front document (not referenced), or null.
Umo_Document* AppDocuments_front(const AppObject* app);
// The event handler of the document view: the display repaints when the
// front document has been laid out or has settled.
void AppDocuments_onEvent(AppObject* app, const EngineEvent* event);
// The document view pane's step: gestures, glides, held keys. Asks for the
// 40 ms timer while something moves.
void AppDocuments_tick(AppObject* app, AppTickRecord* record);
