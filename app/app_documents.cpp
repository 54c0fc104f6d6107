// The application's documents: the document set over the screen's
// page-buffer display, its layout controller, the document view pane over
// the whole screen, the document input glue, and the pending loads.
//
// The pane is made here, with the display, rather than by the document
// view chrome: an application without a skin (and so without chrome) still
// shows documents. The chrome takes this pane; its buttons, slider and
// navigator lie in the toolbar's panel over it, not beside it.
#include "app/app_documents.h"

#include "app/app.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/doc_input.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/pending_load.h"
#include "engine/engine_api.h"
#include "engine/dispman/dispman.h"
#include "engine/document/document.h"
#include "engine/document/load_job.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/event.h"

void AppDocuments_closeFront(AppObject* app)
{
    AppDocuments* d = app != nullptr ? app->documents : nullptr;
    Umo_Document* front = AppDocuments_front(app);
    if (front == nullptr)
        return;
    if (PendingLoad* e = PendingLoad_find(front, &d->pending); e != nullptr)
        PendingLoad_remove(e, &d->pending);
    DocumentSet_close(d->set, 0);
}

namespace {

void repaint(AppObject* app)
{
    AppDocuments* d = app->documents;
    if (d->display == nullptr)
        return;
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(d->display)};
    if (Dispman_requestRepaint(app->engine, DispmanKind_full, 1, area) == Err_none)
        d->repaints.fetch_add(1);
}

}  // namespace

ErrorNumber AppDocuments_create(AppObject* app)
{
    if (app == nullptr)
        return Err_appNull;
    auto* d = static_cast<AppDocuments*>(Heap_calloc(1, sizeof(AppDocuments)));
    if (d == nullptr)
        return Err_outOfMemory;
    new (&d->repaints) std::atomic<std::uint32_t>(0);
    app->documents = d;
    return Err_none;
}

ErrorNumber AppDocuments_createDisplay(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return Err_appNull;
    AppDocuments* d = app->documents;
    if (app->screen == nullptr || app->screen->display == nullptr)
        return Err_appNoView;
    d->display = app->screen->display;
    d->host = app->screen->displayDocument;
    d->hostRoot = app->screen->displayRoot;
    const auto ppi = static_cast<std::int32_t>(app->screen->resolution);
    if (d->set == nullptr && (d->set = DocumentSet_create(app->engine, d->display, ppi)) == nullptr)
        return Err_outOfMemory;
    if (d->layout == nullptr &&
        (d->layout = DocumentLayout_create(app->engine, d->set, app->screenWidth, app->screenHeight, ppi)) == nullptr)
        return Err_outOfMemory;
    if (app->docInput == nullptr) {
        std::int32_t attempted = 0;
        if ((app->docInput = DocInput_create(&attempted, app)) == nullptr)
            return Err_outOfMemory;
    }
    if (d->pane == nullptr && app->elements[0] != nullptr) {
        const std::uint32_t flags = app->settings != nullptr ? app->settings->UserFlags : 0;
        DocumentViewPaneSetup setup{0, 0, app->screenWidth, app->screenHeight, 0, (flags & 0x2) != 0 ? 1u : 0u, 1};
        // The host sizes the link tooltip's text after its own (0 keeps
        // the pane's default).
        (void)App_callHost(HostCode_tooltipTextSize, &setup.tooltipTextSize, app);
        // Inside the pen catcher's element once it exists (a double tap on
        // the document closes the toolbar's panel).
        UiElement* parent = app->events != nullptr && app->events->penCatcher != nullptr
                                ? app->events->penCatcher->element
                                : app->elements[0];
        if ((d->pane = DocumentViewPane_create(app, parent, &setup)) == nullptr)
            return Err_outOfMemory;
        UiControl_dropNodeRef(&d->pane->header);
    }
    return Err_none;
}

void AppDocuments_destroy(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return;
    AppDocuments* d = app->documents;
    PendingLoad_cancelAndClear(&d->pending);
    DocumentSet_destroy(d->set);
    d->set = nullptr;
    DocumentLayout_destroy(&d->layout);
    DocumentViewPane_hidePopups(d->pane);
    d->pane = nullptr;  // the scene's
    DocInput_destroy(app->docInput);
    app->docInput = nullptr;
    d->display = nullptr;  // the screen's
    d->repaints.~atomic();
    Heap_free(d);
    app->documents = nullptr;
}

ErrorNumber AppDocuments_open(AppObject* app, Url* url, Disposable* extra)
{
    if (app == nullptr || app->documents == nullptr || url == nullptr) {
        Url_destroy(url);
        Disposable_release(&extra);
        return Err_appNull;
    }
    AppDocuments* d = app->documents;
    ErrorNumber err = d->set == nullptr ? AppDocuments_createDisplay(app) : Err_none;
    if (err != Err_none) {
        Url_destroy(url);
        Disposable_release(&extra);
        return err;
    }
    // The front slot's old load leaves the pending list with its document.
    // A front document that has loaded stays open behind the new one (in a
    // new slot, brought to the front); one still loading or failed, or one
    // in front of a document kept already, is replaced.
    Umo_Document* old = AppDocuments_front(app);
    std::int32_t slot = 0;
    if (old != nullptr) {
        PendingLoad* e = PendingLoad_find(old, &d->pending);
        const bool shown = e == nullptr || (!e->failed && (e->status & ~PendingStatus_busy) >= PendingStatus_finished);
        if (shown && DocumentSet_countOpen(d->set) == 1)
            slot = -1;
        if (e != nullptr)
            PendingLoad_remove(e, &d->pending);
    }
    Url* address = Url_clone(url);
    err = DocumentSet_openWithData(d->set, &slot, url, extra, nullptr, FitMode_width);
    Umo_Document* document = DocumentSet_getDocument(d->set, 0);
    PendingLoad* entry = nullptr;
    if (err == Err_none && document != nullptr)
        err = PendingLoad_create(&entry, document);
    Url_destroy(address);
    if (err != Err_none)
        return err;
    entry->status = PendingStatus_loading;
    entry->value = PendingValue_fitWidth;
    PendingLoad_append(entry, &d->pending);
    d->firstOpen = 0;
    return Err_none;
}

void AppDocuments_frontLoaded(AppObject* app)
{
    DocumentSet* set = app != nullptr && app->documents != nullptr ? app->documents->set : nullptr;
    for (std::int32_t i = DocumentSet_countOpen(set) - 1; i >= 1; --i)
        DocumentSet_close(set, i);
}

bool AppDocuments_frontFailed(AppObject* app)
{
    Umo_Document* front = AppDocuments_front(app);
    if (front == nullptr)
        return false;
    AppDocuments* d = app->documents;
    if (PendingLoad* e = PendingLoad_find(front, &d->pending); e != nullptr)
        e->failed = true;
    if (DocumentSet_countOpen(d->set) < 2)
        return false;
    // The kept document takes the front slot's view back, then the failed
    // one closes behind it.
    if (PendingLoad* e = PendingLoad_find(front, &d->pending); e != nullptr)
        PendingLoad_remove(e, &d->pending);
    DocumentSet_bringToFront(d->set, 1);
    DocumentSet_close(d->set, DocumentSet_indexOfDocument(d->set, front));
    app->openPending = 0;
    return true;
}

bool AppDocuments_hasShownDocument(const AppObject* app)
{
    Umo_Document* front = AppDocuments_front(app);
    if (front == nullptr)
        return false;
    if (DocumentSet_countOpen(app->documents->set) >= 2)
        return true;
    const PendingLoad* e = PendingLoad_find(front, &app->documents->pending);
    return e == nullptr || !e->failed;
}

Umo_Document* AppDocuments_front(const AppObject* app)
{
    return app != nullptr && app->documents != nullptr ? DocumentSet_getDocument(app->documents->set, 0) : nullptr;
}

void AppDocuments_onEvent(AppObject* app, const EngineEvent* event)
{
    if (app == nullptr || app->documents == nullptr || event == nullptr ||
        event->type != EventType_documentNotification)
        return;
    AppDocuments* d = app->documents;
    DocumentLayout_onDocumentEvent(d->layout, event, &d->pending);
    const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
    if (n == nullptr || n->document != AppDocuments_front(app))
        return;
    if (n->code == Umo_Notify_layoutDone || n->code == Umo_Notify_updatesDone ||
        n->code == Umo_Notify_updatesDoneStopped)
        repaint(app);
}

void AppDocuments_tick(AppObject* app, AppTickRecord* record)
{
    if (app == nullptr || app->documents == nullptr || app->documents->pane == nullptr)
        return;
    if (DocumentViewPane_tick(app->documents->pane, record->elapsed) != 0 && record->waitMode == 2)
        record->waitMode = 1;  // keep stepping while something moves
}
