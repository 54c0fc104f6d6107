// The front slot: one document shown full-size on the screen's page-buffer
// display, from which the frame painter paints the screen.
//
// XXX: the document set and layout controller (document set module) replace
// the front slot with the most-recently-used set, its view settings, fits,
// pans and zooms.
#include "app/app_documents.h"

#include "app/app.h"
#include "app/app_screen.h"
#include "app/pending_load.h"
#include "engine/engine_api.h"
#include "engine/dispman/dispman.h"
#include "engine/document/document.h"
#include "engine/document/load_job.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/render/view_registry.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/event.h"

void AppDocuments_closeFront(AppObject* app)
{
    AppDocuments* d = app != nullptr ? app->documents : nullptr;
    if (d == nullptr || d->front == nullptr)
        return;
    if (PendingLoad* e = PendingLoad_find(d->front, &d->pending); e != nullptr) {
        Umo_Document* open = nullptr;
        Umo_Document_acquire(d->front, &open);
        if (open != nullptr) {
            (void)Umo_Document_cancelLoad(open);
            Umo_Document_close(open);
        }
        PendingLoad_remove(e, &d->pending);
    }
    if (d->holder != nullptr) {
        (void)Umo_Node_remove(d->host, d->holder);  // drops the holder's reference
        d->holder = nullptr;
    }
    Umo_Node_release(d->front, d->frontRoot);
    d->frontRoot = nullptr;
    Engine_closeDocument(d->front);
    d->front = nullptr;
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
    return Err_none;
}

void AppDocuments_destroy(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return;
    AppDocuments* d = app->documents;
    PendingLoad_cancelAndClear(&d->pending);
    AppDocuments_closeFront(app);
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
    ErrorNumber err = d->display == nullptr ? AppDocuments_createDisplay(app) : Err_none;
    AppDocuments_closeFront(app);
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    if (err == Err_none)
        err = Umo_Document_createForApp(app->engine, &document, &root);
    PendingLoad* entry = nullptr;
    if (err == Err_none)
        err = PendingLoad_create(&entry, document);
    if (err == Err_none && Engine_createDocumentView(app->engine, d->host, d->hostRoot, &d->holder, document, 0, 0,
                                                     0x10000, 0, 0) != 0)
        err = Err_appNoView;  // the engine posted the load result (kind 7)
    if (err != Err_none) {
        PendingLoad_remove(entry, &d->pending);
        Umo_Node_release(document, root);
        Engine_closeDocument(document);
        Url_destroy(url);
        Disposable_release(&extra);
        return err;
    }
    // XXX: the layout controller (document set module) lays the display's
    // document out for the view's size (its screen size and host page);
    // until then the holder shows the page in the engine's default box of
    // 300 x 150 pixels at the view's top left.
    entry->status = PendingStatus_loading;
    entry->value = PendingValue_fitWidth;
    PendingLoad_append(entry, &d->pending);
    d->front = document;
    d->frontRoot = root;
    d->firstOpen = 0;
    Engine_loadDocument(app->engine, document, root, url, extra);
    return Err_none;
}

Umo_Document* AppDocuments_front(const AppObject* app)
{
    return app != nullptr && app->documents != nullptr ? app->documents->front : nullptr;
}

void AppDocuments_onEvent(AppObject* app, const EngineEvent* event)
{
    if (app == nullptr || app->documents == nullptr || event == nullptr ||
        event->type != EventType_documentNotification)
        return;
    const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
    if (n == nullptr || n->document != app->documents->front)
        return;
    if (n->code == Umo_Notify_layoutDone || n->code == Umo_Notify_updatesDone ||
        n->code == Umo_Notify_updatesDoneStopped)
        repaint(app);
}
