// Engine event intake: copies kept by the listener under the record's own
// lock, drained and dispatched on "App_run" under the application lock.
#include "app/app_events.h"

#include <cstring>
#include <iterator>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/bookmark_store.h"
#include "app/doc_chrome.h"
#include "app/doc_input.h"
#include "app/doc_requests.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/folder_model.h"
#include "app/folder_view.h"
#include "app/pending_load.h"
#include "app/toolbar.h"
#include "engine/engine_api.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/event.h"
#include "runtime/ustr.h"

namespace {

// The event types the intake listens to. Questions of the network layer
// (type 7) go to the prompt queues' own listener, which keeps the question
// and not a copy of its event (a copy would answer it again when released).
constexpr std::uint32_t k_types[] = {EventType_loadResult, EventType_documentNotification, EventType_scriptNotice,
                                     EventType_thumbnailReady, EventType_navigationRequest};

constexpr std::uint32_t k_keptCodes[] = {0, 2, 29, 31, 32, 33, 34, 35, 39, 40, 41, 48, 49, 69, 70};

// Combined statuses that end the loading animation: bit 4 or all finished.
bool loadsSettled(std::uint32_t combined)
{
    return (combined & PendingStatus_updatesDone) != 0 || combined == PendingStatus_finished;
}

// The user's text of a load result of kind (null: the memory box).
std::uint32_t loadResultString(std::uint32_t kind)
{
    switch (kind) {
    case Umo_LoadResult_noImporter: return AppString_unknownType;
    case Umo_LoadResult_failed:
    case Umo_LoadResult_encrypted: return AppString_notDisplayed;
    case Umo_LoadResult_aborted: return AppString_translationFailed;
    case Umo_LoadResult_embedded: return AppString_viewProblem;
    default: return AppString_fault;  // negative kinds and any other
    }
}

// The address of the document a load result is about: its slot's, else
// the document's own (a new URL the caller destroys), or null.
Url* resultUrl(AppObject* app, const Umo_LoadResult* result)
{
    DocumentSet* set = app->documents != nullptr ? app->documents->set : nullptr;
    const std::int32_t slot = DocumentSet_indexOfDocument(set, result->document);
    if (const Url* url = slot >= 0 ? DocumentSet_getUrl(set, slot) : nullptr; url != nullptr)
        return Url_clone(url);
    Url* url = nullptr;
    if (result->document != nullptr && Umo_Document_getUrl(result->document, &url) != Err_none)
        url = nullptr;
    return url;
}

// The message of a load result: the resource text of its kind; for a
// document that could not be displayed, the reason in words on a line of
// its own; with "DisplayVerboseErrors" the event's error text, its
// template filled with the error's number, module and meaning.
void showLoadResult(AppObject* app, const Umo_LoadResult* result)
{
    if (result->kind == Umo_LoadResult_outOfMemory) {
        App_showMessage(app, nullptr);
        return;
    }
    const bool verbose = PalConfig_getInt(app->engine, app->config, nullptr, u"DisplayVerboseErrors", 0) != 0;
    const char16_t* base = App_string(app, loadResultString(result->kind));
    char16_t* reason = nullptr;
    if (result->kind == Umo_LoadResult_failed || result->kind == Umo_LoadResult_encrypted) {
        Url* url = resultUrl(app, result);
        reason = App_loadFailureReason(app->engine, url, result->error);
        Url_destroy(url);
    }
    char16_t* errorText = nullptr;
    if (result->text != nullptr)
        errorText = UStr_findNarrow(result->text, "%1") != nullptr ? App_fillErrorText(result->text, result->error)
                                                                   : UStr_dup(result->text);
    const bool withText = verbose && errorText != nullptr;
    AppTextPart parts[] = {{true, base},
                           {false, reason != nullptr ? "\n" : nullptr},
                           {true, reason},
                           {false, withText ? "\n" : nullptr},
                           {true, withText ? errorText : nullptr}};
    char16_t* text = App_concatTexts(std::size(parts), parts);
    App_showMessage(app, text);  // the memory box when the text could not be made
    app->message.error = result->error;
    Heap_free(text);
    Heap_free(reason);
    if (errorText != nullptr) {
        PalConfig_setString(app->engine, app->config, nullptr, u"ErrorMsgInternal", errorText);
        (void)PalConfig_flush(app->config);
    }
    Heap_free(errorText);
}

void onLoadResult(AppObject* app, const Umo_LoadResult* result)
{
    AppDocuments* docs = app->documents;
    // A notice (the page's character set, a part left out) is no outcome of the load.
    if (Umo_LoadResult_isNotice(result->kind))
        return;
    if (result->kind != Umo_LoadResult_outOfMemory && PendingLoad_find(result->document, &docs->pending) == nullptr)
        return;
    Umo_Document* open = nullptr;
    Umo_Document_acquire(result->document, &open);
    switch (result->kind) {
    case Umo_LoadResult_noImporter:
    case Umo_LoadResult_failed:
    case Umo_LoadResult_encrypted:
    case Umo_LoadResult_aborted:
    case Umo_LoadResult_outOfMemory:
    case Umo_LoadResult_embedded: PendingLoad_setStatus(result->document, PendingStatus_finished, &docs->pending); break;
    default: break;
    }
    std::uint32_t combined = PendingLoad_combined(&docs->pending);
    if (loadsSettled(combined)) {
        Toolbar_setLoading(app, 1);
        if (combined == PendingStatus_finished)
            app->lists->toolbarStateRequest = 1;
    }
    if (app->documents->set == nullptr || DocumentSet_countOpen(app->documents->set) == 0 ||
        DocumentSet_isSecure(app->documents->set, 0) == 0)
        Toolbar_showPadlock(app, 0);
    const bool front = result->document != nullptr && result->document == AppDocuments_front(app);
    const bool failed = result->kind == Umo_LoadResult_noImporter || result->kind == Umo_LoadResult_failed ||
                        result->kind == Umo_LoadResult_encrypted;
    // A failed front document is never recorded as visited (marked before
    // the message, whose OK asks whether a document stays on show).
    if (front && failed)
        if (PendingLoad* e = PendingLoad_find(result->document, &docs->pending); e != nullptr)
            e->failed = true;
    if (!((result->kind == Umo_LoadResult_noImporter || result->kind == Umo_LoadResult_aborted) && !front)) {
        showLoadResult(app, result);
        DocumentViewChrome_refreshDocumentButtons(app, 65535);
    }
    // The reader stays on the document that was on show before.
    if (front && failed && !AppDocuments_frontFailed(app) && result->kind == Umo_LoadResult_noImporter)
        AppDocuments_closeFront(app);
    Umo_Document_close(open);
}

void onNotification(AppObject* app, const Umo_NotificationPayload* n)
{
    AppDocuments* docs = app->documents;
    // A notice posted without a reference (the display manager's render
    // release) may name a document freed since: it is only compared, never
    // opened, and nothing here is for it.
    if (n->documentRef == nullptr)
        return;
    Umo_Document* open = nullptr;
    Umo_Document_acquire(n->documentRef, &open);
    if (open == nullptr)
        return;
    const bool front = n->document == AppDocuments_front(app);
    const std::int32_t slot = DocumentSet_indexOfDocument(docs->set, n->document);
    switch (n->code) {
    case Umo_Notify_loadStarted:
        Toolbar_setLoading(app, 0);
        break;
    case Umo_Notify_pagePut:
        if (front) {
            DocumentViewChrome_refreshDocumentButtons(app, 65535);
            std::int32_t pages = 0;
            if (Umo_PageList_count(n->document, &pages) == Err_none && pages > 1)
                (void)App_callHost(HostCode_morePages, nullptr, app);
        }
        break;
    case Umo_Notify_loadFinished:
        PendingLoad_setStatus(n->document, PendingStatus_loaded, &docs->pending);
        if (front)
            AppDocuments_frontLoaded(app);
        if (slot >= 0) {
            // A reflowed document is never zoomed out below 100 %.
            const DocViewLocks locks{0, DocumentLayout_getMode(docs->layout) == 1 ? 0x10000 : 0};
            DocumentSet_setViewLocks(docs->set, slot, &locks);
        }
        app->lists->viewModeRequest = 1;
        break;
    case Umo_Notify_layoutDone:
        if (slot >= 0)
            DocumentSet_followPageWindow(docs->set, slot);
        if (front) {
            std::uint32_t value = 0;
            if (PendingLoad_getValue(n->document, &value, &docs->pending) != 0 && value == PendingValue_fitWidth) {
                PendingLoad_setValue(n->document, PendingValue_fitted, &docs->pending);
                DocumentSet_showValidPage(docs->set, 0);
                app->lists->toolbarStateRequest = 1;
                Toolbar_setLoading(app, 1);
                DocumentViewChrome_fitWidth(app);
            }
            DocumentViewChrome_refreshDocumentButtons(app, 65535);
        }
        break;
    case Umo_Notify_updatesDone:
    case Umo_Notify_updatesDoneStopped: {
        PendingLoad_setStatus(n->document, PendingStatus_updatesDone, &docs->pending);
        std::uint32_t combined = PendingLoad_combined(&docs->pending);
        if (n->code == Umo_Notify_updatesDoneStopped || loadsSettled(combined))
            app->openPending = 0;
        if (loadsSettled(combined)) {
            Toolbar_setLoading(app, 1);
            if (combined == PendingStatus_finished)
                app->lists->toolbarStateRequest = 1;
            // A front document that has loaded and laid out no page has
            // nothing to show: the reader is told so, once (it is not
            // recorded as visited).
            if (PendingLoad* e = front ? PendingLoad_find(n->document, &docs->pending) : nullptr;
                e != nullptr && !e->failed && DocumentSet_getPageCount(docs->set, 0) == 0) {
                e->failed = true;
                App_showMessage(app, u"The document has no pages to show");
            }
            // The history records the front document, its title now known;
            // a document whose load failed was not visited.
            const PendingLoad* entry = PendingLoad_find(AppDocuments_front(app), &docs->pending);
            if (app->documents->set != nullptr && app->lists->history != nullptr &&
                (entry == nullptr || !entry->failed)) {
                const std::int32_t frontSlot =
                    DocumentSet_indexOfDocument(app->documents->set, AppDocuments_front(app));
                if (frontSlot >= 0)
                    (void)History_add(app, app->lists->history, frontSlot);
                // The panel's document buttons step from the entry now
                // visited.
                DocumentViewChrome_refreshDocumentButtons(app, 65535);
            }
            if (Umo_Document* f = AppDocuments_front(app); f != nullptr) {
                Url* url = nullptr;
                if (Umo_Document_getUrl(f, &url) == Err_none && url != nullptr)
                    Vfs_releaseSource(app->engine, url);
                Url_destroy(url);
            }
            // A document of several pages says where the view is.
            if (docs->chrome != nullptr && docs->pane != nullptr && front) {
                const std::int32_t pages = DocumentSet_getPageCount(docs->set, 0);
                if (pages >= 2)
                    DocumentViewPane_showPageIndicator(docs->pane, DocumentSet_getCurrentPage(docs->set, 0), 1);
            }
        }
        break;
    }
    case Umo_Notify_imageDocument: PendingLoad_setStatus(n->document, PendingStatus_images, &docs->pending); break;
    case Umo_Notify_busyBegan:
        if (PendingLoad_find(n->document, &docs->pending) != nullptr) {
            PendingLoad_setStatus(n->document, PendingStatus_busy, &docs->pending);
            app->lists->toolbarStateRequest = 1;
        }
        break;
    case Umo_Notify_busyEnded:
        PendingLoad_setStatus(n->document, PendingStatus_notBusy, &docs->pending);
        app->lists->toolbarStateRequest = 1;
        break;
    case 48:
    case 49:
        if (app->hostCallback != nullptr) {
            std::uint32_t word = n->code == 48 ? 1 : 0;
            app->hostCallback(HostCode_busyNotice, &word);
        }
        break;
    case Umo_Notify_documentUrlKnown:
        // The address the document settled on (after redirects) is the
        // front slot's.
        if (slot == 0) {
            Url* url = nullptr;
            if (Umo_Document_getUrl(n->document, &url) == Err_none && url != nullptr)
                DocumentSet_setUrl(docs->set, 0, url);
            Url_destroy(url);
        }
        break;
    case Umo_Notify_boxTooDeep:
        if (slot >= 0 && DocumentSet_isLaidOut(docs->set, slot) == 0)
            DocumentSet_setLaidOut(docs->set, slot);
        break;
    default: break;  // 29 and 31: nothing of the application's own
    }
    Umo_Document_close(open);
}

// A page's picture is ready: the first page's becomes the history entry's
// thumbnail, and the document buttons show the new picture.
void onThumbnailReady(AppObject* app, const Umo_ThumbnailReady* ready)
{
    DocumentSet* set = app->documents != nullptr ? app->documents->set : nullptr;
    if (ready == nullptr || ready->document == nullptr || set == nullptr)
        return;
    const std::int32_t slot = DocumentSet_indexOfDocument(set, ready->document);
    if (slot < 0)
        return;
    if (ready->value2 == 0 && ready->value3 == 0 && app->lists != nullptr && app->lists->history != nullptr)
        (void)History_storeSlot(app, app->lists->history, slot, HistoryWhat_thumbnail);
    if (Toolbar_isPanelShown(app) != 0)
        DocumentViewChrome_refreshDocumentButtons(app, 65535);
}

void sendFormRecord(void* argument)
{
    auto* record = static_cast<HostFormRecord*>(argument);
    AppObject* app = reinterpret_cast<AppObject*>(record->word[1]);
    record->word[1] = 0;
    (void)App_callHost(HostCode_formInputPanel, record, app);
    Heap_free(record);
}

// A page's focus request holds a reference on its node, which is so still
// alive; the node is taken (with a reference of its own) only while it is
// still in the document's tree.
Umo_Node* nodeInTree(Umo_Document* document, Umo_Node* wanted)
{
    if (document == nullptr || wanted == nullptr)
        return nullptr;
    Umo_Node* found = nullptr;
    Umo_ReadLockGuard lock(document);
    Umo_Node* root = Umo_Document_root(document);
    for (Umo_Node* n = root; n != nullptr && found == nullptr;) {
        if (n == wanted) {
            found = n;
            break;
        }
        if (Umo_Node_hasChildren(n)) {
            n = Umo_Node_firstChildLink(n);
            continue;
        }
        while (n != nullptr && n != root && Umo_Node_nextLink(n) == nullptr)
            n = Umo_Node_parentLink(n);
        n = n != nullptr && n != root ? Umo_Node_nextLink(n) : nullptr;
    }
    if (found != nullptr && Umo_Node_addRefUnlessDestroying(document, found) != Err_none)
        found = nullptr;
    return found;
}

ErrorNumber onScriptNotice(AppObject* app, const Umo_ScriptNotice* notice)
{
    const auto a = reinterpret_cast<std::uintptr_t>(notice->document);
    const auto b = static_cast<std::uintptr_t>(notice->value1);
    switch (notice->code) {
    case 0: {
        auto* record = static_cast<HostFormRecord*>(Heap_calloc(1, sizeof(HostFormRecord)));
        if (record == nullptr)
            return Err_outOfMemory;
        record->word[0] = a;
        record->word[5] = b;
        // The call finds its application in a word the host never sees.
        record->word[1] = reinterpret_cast<std::uintptr_t>(app);
        ErrorNumber err = DeferredCalls_post(app->deferredCalls, sendFormRecord, record);
        if (err != Err_none)
            Heap_free(record);
        return err;
    }
    case 1: {
        HostFormRecord record{{a, 0, 0, 0, 0, b}};
        (void)App_callHost(HostCode_formNotice, &record, app);
        return Err_none;
    }
    case 3: {
        // A tab-index move or a script asks for the focus on node b.
        // The document is held open while its tree is walked: a close on
        // another thread frees the tree without waiting for readers.
        if (app->docInput == nullptr || notice->document == nullptr)
            return Err_none;
        Umo_Document* opened = nullptr;
        Umo_Document_acquire(notice->document, &opened);
        if (opened == nullptr)
            return Err_none;
        Umo_Node* node = nodeInTree(opened, reinterpret_cast<Umo_Node*>(notice->value1));
        if (node != nullptr || notice->value1 == 0)
            DocInput_setFocusNode(app->docInput, node, opened);
        Umo_Node_release(opened, node);
        Umo_Document_close(opened);
        return Err_none;
    }
    case 4: {
        // The page's request to take the focus off it (a select list offers
        // its options in a dialog of its own): the glue leaves the focused
        // element of document a.
        if (app->docInput == nullptr || notice->document == nullptr || app->documents == nullptr)
            return Err_none;
        Umo_Document* opened = nullptr;
        Umo_Document_acquire(notice->document, &opened);
        if (opened == nullptr)
            return Err_none;
        DocInput_activate(app->docInput, app->documents->display, opened, 0, 19);
        Umo_Document_close(opened);
        return Err_none;
    }
    case 5: {
        // A rectangle of the front document (16.16 inches, y upward) to
        // bring into view: its four words are the notice's from the
        // document word on (that word holds no document for this code).
        const Rect rect{static_cast<std::int32_t>(static_cast<std::intptr_t>(a)),
                        static_cast<std::int32_t>(notice->value1), static_cast<std::int32_t>(notice->value2),
                        static_cast<std::int32_t>(notice->value3)};
        DocumentViewChrome_showRect(app, &rect);
        return Err_none;
    }
    case 10:
    case 11: {
        HostPairRecord record{a, b};
        (void)App_callHost(notice->code == 10 ? HostCode_formNotice10 : HostCode_formNotice11, &record, app);
        return Err_none;
    }
    default: return Err_none;
    }
}

// A file URL that names a folder, for the top-level window: the folder view
// shows it (true); anything else is for a document request.
bool openFolder(AppObject* app, Umo_NavigationRequest* request)
{
    if (request->url == nullptr || Url_getScheme(request->url) != UrlScheme_file ||
        !NodeRef_isKind(&request->target, NodeRef_topLevel))
        return false;
    char16_t* text = Url_toString(request->url, UrlPart_whole);
    const bool folder = text != nullptr && App_openFolderUrl(app, text);
    Heap_free(text);
    if (!folder)
        return false;
    Url_destroy(request->url);
    request->url = nullptr;
    Disposable_release(&request->extra);
    app->openPending = 0;
    // A folder view already shown lists the new folder.
    if (app->currentView == AppView_folder)
        App_refreshFolder(app);
    App_wake(app);
    return true;
}

void onNavigation(AppObject* app, Umo_NavigationRequest* request)
{
    ++app->navigationsHandled;
    if (NodeRef_isKind(&request->target, NodeRef_empty))
        return;
    if (openFolder(app, request))
        return;
    // A request aimed at a frame loads into the frame's document.
    Umo_Document* loaded = nullptr;
    if (Engine_loadFrameRequest(app->engine, request, &loaded) == Err_none && loaded != nullptr)
        return;
    if ((request->flags & 8) != 0)
        return;
    // Bits 1, 2 and 4 of the flags pass on to the request.
    Url* url = request->url;
    Disposable* extra = request->extra;
    request->url = nullptr;
    request->extra = nullptr;
    (void)App_openRequest(app, url, &request->target, request->flags & 7, extra, nullptr);
    app->lists->toolbarStateRequest = 1;
}

}  // namespace

bool App_keepsNotification(std::uint32_t code)
{
    for (std::uint32_t kept : k_keptCodes)
        if (kept == code)
            return true;
    return false;
}

ErrorNumber App_createEngineEvents(AppObject* app, AppEngineEvents** events)
{
    if (events == nullptr)
        return Err_appNull;
    *events = nullptr;
    if (app == nullptr)
        return Err_appNull;
    auto* record = static_cast<AppEngineEvents*>(Heap_calloc(1, sizeof(AppEngineEvents)));
    if (record == nullptr)
        return Err_outOfMemory;
    record->app = app;
    record->lock = static_cast<PalLock*>(Heap_calloc(1, sizeof(PalLock)));
    ErrorNumber err = record->lock == nullptr ? Err_outOfMemory : PalLock_init(app->engine, record->lock);
    if (err != Err_none) {
        Heap_free(record->lock);
        Heap_free(record);
        return err;
    }
    for (std::size_t i = 0; i < std::size(k_types) && err == Err_none; ++i) {
        err = Engine_addEventListener(app->engine, k_types[i], App_engineEventListener, record);
        if (err != Err_none)
            for (std::size_t j = 0; j < i; ++j)
                (void)Engine_removeEventListener(app->engine, k_types[j], App_engineEventListener, record);
    }
    if (err != Err_none) {
        PalLock_destroy(record->lock);
        Heap_free(record->lock);
        Heap_free(record);
        return err;
    }
    *events = record;
    return Err_none;
}

void App_destroyEngineEvents(AppObject* app, AppEngineEvents** events)
{
    if (events == nullptr || *events == nullptr)
        return;
    AppEngineEvents* record = *events;
    EngineContext* ctx = app != nullptr ? app->engine : record->app->engine;
    for (std::uint32_t type : k_types)
        (void)Engine_removeEventListener(ctx, type, App_engineEventListener, record);
    for (std::uint32_t i = 0; i < record->count; ++i)
        EngineEvent_release(record->events[i]);
    Heap_free(record->events);
    PalLock_destroy(record->lock);
    Heap_free(record->lock);
    Heap_free(record);
    *events = nullptr;
}

void App_engineEventListener(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* record = static_cast<AppEngineEvents*>(data);
    if (record == nullptr || event == nullptr)
        return;
    if (event->type == EventType_documentNotification) {
        const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
        if (n == nullptr || !App_keepsNotification(n->code))
            return;
    }
    bool kept = false;
    {
        PalLockGuard guard(record->lock);
        if (record->count == record->capacity) {
            std::uint32_t capacity = record->capacity + 1;
            auto* grown = static_cast<EngineEvent**>(Heap_realloc(record->events, capacity * sizeof(EngineEvent*)));
            if (grown == nullptr)
                return;  // dropped silently
            record->events = grown;
            record->capacity = capacity;
        }
        EngineEvent* copy = nullptr;
        if (EngineEvent_copy(event, &copy) == Err_none) {
            record->events[record->count++] = copy;
            kept = true;
        }
    }
    if (kept)
        App_wake(record->app);
}

ErrorNumber App_drainEngineEvents(AppEngineEvents* events)
{
    if (events == nullptr)
        return Err_none;
    AppObject* app = events->app;
    ErrorNumber result = Err_none;
    for (;;) {
        EngineEvent* event = nullptr;
        {
            PalLockGuard guard(events->lock);
            if (events->count == 0)
                break;
            event = events->events[0];
            std::memmove(events->events, events->events + 1, (events->count - 1) * sizeof(EngineEvent*));
            --events->count;
        }
        // The document set sees every event first (a load result clears its
        // slot's secure flag).
        if (app->documents != nullptr)
            DocumentSet_onLoadResult(app->documents->set, event);
        if (event->type == EventType_documentNotification) {
            const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
            if (n->code == Umo_Notify_updatesDone) {
                char16_t* title = App_currentTitle(app);
                HostTitleRecord record{title};
                (void)App_callHost(HostCode_documentTitle, &record, app);
                Heap_free(title);
            }
        }
        switch (event->type) {
        case EventType_loadResult: onLoadResult(app, static_cast<const Umo_LoadResult*>(event->payload)); break;
        case EventType_documentNotification:
            onNotification(app, static_cast<const Umo_NotificationPayload*>(event->payload));
            break;
        case EventType_scriptNotice: result = onScriptNotice(app, static_cast<const Umo_ScriptNotice*>(event->payload)); break;
        case EventType_navigationRequest: onNavigation(app, static_cast<Umo_NavigationRequest*>(event->payload)); break;
        case EventType_thumbnailReady: onThumbnailReady(app, static_cast<const Umo_ThumbnailReady*>(event->payload)); break;
        default: break;
        }
        AppDocuments_onEvent(app, event);
        EngineEvent_release(event);
    }
    return result;
}
